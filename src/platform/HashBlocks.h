#pragma once
// The 64-byte block buffering of the Merkle–Damgård hashes we carry (MD5, SHA-256): whole blocks
// of the input go to the block function where they lie, a partial one waits in the buffer, and
// the end pads with 0x80, zeros to 56 bytes of the last block and the bit length, written in
// the hash's own byte order by the caller.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace keel::detail {

class HashBlocks {
public:
    static constexpr std::size_t kBlock = 64;

    // block(const std::uint8_t*) runs the block function on 64 bytes.
    template <class Block>
    void Feed(const void* data, std::size_t n, Block&& block) {
        if (n == 0) return;  // data may be null then
        const auto* p = static_cast<const std::uint8_t*>(data);
        total_ += n;
        if (used_ > 0) {
            const std::size_t take = std::min(n, kBlock - used_);
            std::memcpy(buf_ + used_, p, take);
            used_ += take;
            p += take;
            n -= take;
            if (used_ < kBlock) return;
            block(buf_);
            used_ = 0;
        }
        for (; n >= kBlock; p += kBlock, n -= kBlock) block(p);
        std::memcpy(buf_, p, n);
        used_ = n;
    }

    // The input's length in bits, for the caller to write in its order.
    std::uint64_t Bits() const { return total_ * 8; }

    // Pads and runs the last block or two; `length` is Bits() in the hash's byte order.
    template <class Block>
    void Finish(const std::uint8_t (&length)[8], Block&& block) {
        buf_[used_++] = 0x80;
        if (used_ > kBlock - 8) {
            std::memset(buf_ + used_, 0, kBlock - used_);
            block(buf_);
            used_ = 0;
        }
        std::memset(buf_ + used_, 0, kBlock - 8 - used_);
        std::memcpy(buf_ + kBlock - 8, length, 8);
        block(buf_);
        used_ = 0;
    }

private:
    std::uint8_t buf_[kBlock];
    std::size_t used_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace keel::detail
