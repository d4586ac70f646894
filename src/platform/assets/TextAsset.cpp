/*
 * Reads a font file on the first request and keeps the result; a flag and a mutex make concurrent
 * callers share one read.
 */
#include "platform/assets/TextAsset.h"

#include <fstream>

namespace keel {

const Bytes& Font::bytes() const {
    if (read_.test(std::memory_order_acquire)) return bytes_;
    std::lock_guard lock(mutex_);
    // Tested again under the lock, as another thread may have read the file meanwhile.
    if (!read_.test(std::memory_order_relaxed)) {
        std::ifstream f(file_, std::ios::binary | std::ios::ate);
        Bytes bytes;
        if (f) {
            bytes.resize(static_cast<std::size_t>(f.tellg()));
            f.seekg(0);
            if (!f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())) ||
                !LooksLikeFont(bytes))
                bytes.clear();
        }
        bytes_ = std::move(bytes);
        // Set after a failed read too, so the file is not tried again.
        read_.test_and_set(std::memory_order_release);
    }
    return bytes_;
}

void Font::ReleaseData() {
    std::lock_guard lock(mutex_);
    Bytes().swap(bytes_);
    // Released is released: nothing is read again afterwards.
    read_.test_and_set(std::memory_order_release);
}

}  // namespace keel
