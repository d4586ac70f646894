// gzip streams, stream copies and zip packing.
#include "util/ArchiveApi.h"
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>

#include "util/FileFilter.h"
#include "util/Utf8.h"
#include "util/Util.h"

namespace fs = std::filesystem;

namespace keel {

namespace {

constexpr int kGzipWindow = 15 + 16;  // 32 KiB window, gzip wrapper

[[noreturn]] void BadGzip(const std::string& why) { throw FormatError("The data is not a valid gzip stream: " + why); }
[[noreturn]] void TooLarge(std::size_t limit) {
    throw OverflowError("The gzip stream inflates to more than " + std::to_string(limit) + " bytes, its limit.");
}

struct InflateStream {
    z_stream z{};
    InflateStream() {
        if (inflateInit2(&z, kGzipWindow) != Z_OK) throw std::bad_alloc();
    }
    ~InflateStream() { inflateEnd(&z); }
};

struct DeflateStream {
    z_stream z{};
    DeflateStream() {
        if (deflateInit2(&z, 6, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    }
    ~DeflateStream() { deflateEnd(&z); }
};

bool IsGzipMagic(const std::uint8_t* p, std::size_t n) { return n >= 2 && p[0] == 0x1F && p[1] == 0x8B; }

// The uncompressed size from a stream's trailer (size mod 2^32 of its last member), trusted only
// as far as deflate can expand data (about 1032:1), so a forged trailer cannot force a huge
// allocation.
std::size_t SizeHint(ByteSpan in) {
    if (in.size() < 18) return 256;
    const std::uint8_t* t = in.data() + in.size() - 4;
    const std::size_t isize = std::size_t(t[0]) | std::size_t(t[1]) << 8 | std::size_t(t[2]) << 16 | std::size_t(t[3]) << 24;
    const std::size_t ceiling = in.size() * 1032;
    if (isize == 0 || isize > ceiling) return std::min<std::size_t>(ceiling, in.size() * 4);
    return isize;
}

// After a member ends at `at`: true when another member follows (gzip joins them). Zero padding
// up to the end, as gzip itself accepts, ends the stream; any other trailing byte is an error.
bool NextMember(ByteSpan in, std::size_t at) {
    if (at == in.size()) return false;
    if (IsGzipMagic(in.data() + at, in.size() - at)) return true;
    if (std::all_of(in.begin() + static_cast<std::ptrdiff_t>(at), in.end(), [](std::uint8_t b) { return b == 0; }))
        return false;
    BadGzip("unexpected data after the stream");
}

}  // namespace

Bytes Util::Zip(std::string_view str) {
    DeflateStream d;
    Bytes out;
    out.reserve(str.size() / 2 + 32);
    std::array<std::uint8_t, 512> buf;
    std::size_t pos = 0;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const std::size_t take = std::min<std::size_t>(str.size() - pos, buf.size());
        d.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(str.data() + pos));
        d.z.avail_in = static_cast<uInt>(take);
        pos += take;
        flush = pos == str.size() ? Z_FINISH : Z_NO_FLUSH;
        int ret;
        do {
            d.z.next_out = buf.data();
            d.z.avail_out = static_cast<uInt>(buf.size());
            ret = deflate(&d.z, flush);
            if (ret == Z_STREAM_ERROR) throw IoError("gzip compression failed");
            out.insert(out.end(), buf.data(), buf.data() + (buf.size() - d.z.avail_out));
        } while (d.z.avail_out == 0);
        if (flush == Z_FINISH && ret != Z_STREAM_END) throw IoError("gzip compression did not finish");
    }
    return out;
}

Bytes Util::UnzipBytes(ByteSpan in, std::size_t limit) {
    if (!IsGzipMagic(in.data(), in.size())) BadGzip("missing gzip header");
    InflateStream s;
    // Never more than the limit is allocated, whatever the trailer claims.
    Bytes out(std::min(SizeHint(in), limit));
    std::size_t produced = 0, consumed = 0;
    for (;;) {
        if (produced == out.size() && out.size() < limit)
            out.resize(std::min(std::max<std::size_t>(out.size() * 2, 256), limit));
        // At the limit the stream may still end; one byte more is too much.
        std::uint8_t probe;
        const bool full = produced == out.size();
        const std::size_t inLeft = in.size() - consumed;
        s.z.next_in = const_cast<Bytef*>(in.data() + consumed);
        s.z.avail_in = static_cast<uInt>(std::min<std::size_t>(inLeft, UINT_MAX));
        s.z.next_out = full ? &probe : out.data() + produced;
        s.z.avail_out = full ? 1 : static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
        const uInt availIn = s.z.avail_in, availOut = s.z.avail_out;
        const int ret = inflate(&s.z, Z_NO_FLUSH);
        consumed += availIn - s.z.avail_in;
        if (full && s.z.avail_out == 0) TooLarge(limit);
        if (!full) produced += availOut - s.z.avail_out;
        if (ret == Z_STREAM_END) {
            if (!NextMember(in, consumed)) break;
            inflateReset(&s.z);
            continue;
        }
        if (ret == Z_OK) continue;
        if (ret == Z_BUF_ERROR) {
            if (s.z.avail_out == 0) continue;  // the output grows on the next turn
            BadGzip("the stream is truncated");
        }
        if (ret == Z_MEM_ERROR) throw std::bad_alloc();
        BadGzip(s.z.msg ? s.z.msg : "corrupt data");
    }
    out.resize(produced);
    return out;
}

std::string Util::Unzip(ByteSpan bytes, std::size_t limit) { return utf8::Sanitize(UnzipBytes(bytes, limit)); }

void Util::CopyTo(std::istream& src, std::ostream& dest) {
    std::array<char, 4096> buf;
    for (;;) {
        src.read(buf.data(), buf.size());
        const std::streamsize n = src.gcount();
        if (n <= 0) break;
        dest.write(buf.data(), n);
        if (!dest) throw IoError("CopyTo: writing to the destination stream failed");
    }
    if (src.bad()) throw IoError("CopyTo: reading from the source stream failed");
}

namespace {

// Closes and frees the writer on every path; the first failure is reported.
struct ZipWriter {
    archive* a = Archive().write_new();
    ~ZipWriter() {
        if (a) Archive().write_free(a);
    }
    [[noreturn]] void Fail(const std::string& what) const {
        const char* err = a ? Archive().error_string(a) : nullptr;
        throw IoError(what + (err ? ": " + std::string(err) : std::string()));
    }
    void Check(int r, const std::string& what) const {
        if (r < ARCHIVE_WARN) Fail(what);
    }
};

void AddFile(ZipWriter& w, const fs::path& file, const std::string& name) {
    std::ifstream in(file, std::ios::binary);
    struct stat st {};
    if (!in || ::stat(file.c_str(), &st) != 0) throw IoError("PackZip: cannot read " + file.string());
    std::unique_ptr<archive_entry, decltype(Archive().entry_free)> entry(Archive().entry_new(), Archive().entry_free);
    Archive().entry_set_pathname_utf8(entry.get(), name.c_str());
    Archive().entry_set_filetype(entry.get(), AE_IFREG);
    Archive().entry_set_perm(entry.get(), 0644);
    Archive().entry_set_size(entry.get(), st.st_size);
    Archive().entry_set_mtime(entry.get(), st.st_mtime, 0);
    w.Check(Archive().write_header(w.a, entry.get()), "PackZip: cannot add " + name);
    std::array<char, 64 * 1024> buf;
    while (in) {
        in.read(buf.data(), buf.size());
        const std::streamsize n = in.gcount();
        if (n <= 0) break;
        if (Archive().write_data(w.a, buf.data(), static_cast<std::size_t>(n)) < 0) w.Fail("PackZip: cannot write " + name);
    }
    if (in.bad()) throw IoError("PackZip: cannot read " + file.string());
    w.Check(Archive().write_finish_entry(w.a), "PackZip: cannot finish " + name);
}

}  // namespace

void Util::PackZip(const std::string& source, const std::string& target) {
    std::error_code ec;
    fs::remove(target, ec);
    if (ec) throw IoError("PackZip: cannot replace " + target + ": " + ec.message());

    ZipWriter w;
    if (!w.a) throw std::bad_alloc();
    w.Check(Archive().write_set_format_zip(w.a), "PackZip");
    w.Check(Archive().write_zip_set_compression_deflate(w.a), "PackZip");
    w.Check(Archive().write_open_filename(w.a, target.c_str()), "PackZip: cannot create " + target);

    // Entry names are relative to source, also when it is given with a trailing separator.
    std::string root = source;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const fs::path targetPath(target);
    try {
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_regular_file()) continue;
            const std::string full = it->path().string();
            std::string name = full.substr(std::min(full.size(), root.size() + 1));
            // The archive being written may lie inside the tree.
            if (fs::equivalent(it->path(), targetPath, ec)) continue;
            // The name tests look at the path below source, so the folders above it do not count.
            if (detail::IgnoredPath(name) || detail::IsHiddenFile(full)) continue;
            AddFile(w, it->path(), name);
        }
    } catch (const fs::filesystem_error& e) {
        Archive().write_close(w.a);
        throw IoError(std::string("PackZip: ") + e.what());
    } catch (...) {
        Archive().write_close(w.a);
        throw;
    }
    w.Check(Archive().write_close(w.a), "PackZip: cannot finish " + target);
}

}  // namespace keel
