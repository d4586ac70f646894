// File and directory operations.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "util/FileFilter.h"
#include "util/Utf8.h"
#include "util/Util.h"

namespace fs = std::filesystem;

namespace keel {

namespace {

// Reads, writes, copies, deletes and filters files and directories. Both writers go through
// ReplaceFile, which makes the parent directory, fills a temporary file and renames it into place.
// Text reading loads the whole file with ReadWhole and then picks a conversion to UTF-8 by the
// byte-order mark. Errors are thrown as IoError through two ThrowIo forms, one for errno values
// and one for the error codes of std::filesystem.
[[noreturn]] void ThrowIo(const std::string& what, const std::string& path, int err) {
    throw IoError(what + " '" + path + "': " + std::strerror(err));
}

[[noreturn]] void ThrowIo(const std::string& what, const std::string& path, const std::error_code& ec) {
    throw IoError(what + " '" + path + "': " + ec.message());
}

// The last component is taken as a file name and is not created: "a/b/c.txt" makes a/b. A bare
// file name has an empty parent and needs nothing. Directories that already exist are no error.
void CreateParent(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (parent.empty()) return;
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) ThrowIo("Could not create directory", parent.string(), ec);
}

// Writes to a new sibling, flushes it to the disk and renames it over the target, so the target
// is always either the old file or the whole new one.
void ReplaceFile(const std::string& path, const void* data, std::size_t size) {
    const fs::path target(path);
    CreateParent(target);
    // The temporary file must share the target's directory, because rename cannot move a file
    // across file systems.
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::random_device rd;
    fs::path temp;
    int fd = -1;
    // Only a name collision is retried, with a new random suffix. Attempts count from 0, so the
    // tenth collision in a row (attempt 9) throws, as does any other error at once.
    for (int attempt = 0; fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%d.%08x.tmp", static_cast<int>(::getpid()), rd());
        // A leading "." keeps a leftover from a crash out of packing and listings.
        std::string name = ".";
        name += target.filename().string();
        name += suffix;
        temp = dir / name;
        // O_EXCL makes open fail on an existing name instead of writing into a file that another
        // writer is using.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 8)) ThrowIo("Could not write file", path, errno);
    }
    // Valid only while fd is open. The error number comes in by value because close and unlink may
    // overwrite errno.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        ThrowIo("Could not write file", path, err);
    };
    const auto* p = static_cast<const char*>(data);
    std::size_t left = size;
    // write may take fewer bytes than offered: if 10 are left and it returns 6, the next pass
    // offers the last 4. With size 0 the loop is skipped and the target becomes an empty file.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Must come before the rename; otherwise a crash could leave the target's name on a file whose
    // data never reached the disk.
    if (::fsync(fd) != 0) fail(errno);
    // Does not use fail, which would close the descriptor a second time and might hit one that
    // another thread has just opened.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        ThrowIo("Could not write file", path, err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        ThrowIo("Could not write file", path, err);
    }
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) ThrowIo("Could not read file", path, errno ? errno : ENOENT);
    std::ostringstream ss;
    // An empty file inserts no characters and sets the fail bit of ss, yet str() still returns ""
    // as wanted.
    ss << in.rdbuf();
    if (in.bad()) ThrowIo("Could not read file", path, EIO);
    return std::move(ss).str();
}

// UTF-16 or UTF-32 code units (after the byte-order mark) to UTF-8.
std::string FromWide(std::string_view s, int unit, bool bigEndian) {
    // Builds one unit, most significant byte first. For the little-endian bytes 3D D8 it reads
    // index 1, then index 0, giving 0xD83D.
    const auto at = [&](std::size_t i) {
        std::uint32_t v = 0;
        for (int k = 0; k < unit; ++k) {
            const std::uint8_t b = static_cast<std::uint8_t>(s[i + static_cast<std::size_t>(bigEndian ? k : unit - 1 - k)]);
            v = v << 8 | b;
        }
        return v;
    };
    std::string out;
    out.reserve(s.size());
    const std::size_t u = static_cast<std::size_t>(unit);
    std::size_t i = 0;
    for (; i + u <= s.size(); i += u) {
        std::uint32_t cp = at(i);
        // Joins a UTF-16 surrogate pair when a whole second unit remains. 0xD83D 0xDE00 becomes
        // 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i skips the low half.
        if (unit == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 2 * u <= s.size()) {
            const std::uint32_t lo = at(i + u);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                i += u;
            }
        }
        // Catches surrogates left without a partner, surrogates in UTF-32 input and values past
        // the Unicode range, none of which UTF-8 may encode.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = utf8::kReplacement;
        utf8::Append(out, cp);
    }
    if (i < s.size()) utf8::Append(out, utf8::kReplacement);  // a cut-off last unit
    return out;
}

}  // namespace

namespace detail {

// The dot test looks at the start of the whole path, not at the file name, so "a/.x" passes here
// and is left to IsHiddenFile. The other marks match anywhere, even inside a longer name such as
// "my.metadata".
bool IgnoredPath(std::string_view path) {
    return path.starts_with('.') || path.find(".idea") != std::string_view::npos ||
           path.find(".meta") != std::string_view::npos || path.find(".vscode") != std::string_view::npos;
}

bool IsHiddenFile(const std::string& path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    // The status can say that nothing exists without setting ec, so a code is supplied for the
    // message.
    if (ec || !fs::exists(st)) ThrowIo("Could not find file", path, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    return fs::path(path).filename().string().starts_with('.');
}

}  // namespace detail

std::int64_t Util::fileSize(const std::string& file) {
    std::error_code ec;
    const auto n = fs::file_size(file, ec);
    if (ec) ThrowIo("Could not get the size of", file, ec);
    return static_cast<std::int64_t>(n);
}

// The four-byte marks must be tested before the two-byte ones: FF FE 00 00 also starts with FF FE
// and would be read as UTF-16. Without a mark the bytes are taken as UTF-8.
std::string Util::GetFileText(const std::string& path) {
    const std::string raw = ReadWhole(path);
    const std::string_view s(raw);
    // substr clips at the end, so a file shorter than the mark compares unequal instead of being
    // read past its end.
    const auto starts = [&](std::string_view bom) { return s.substr(0, bom.size()) == bom; };
    using namespace std::string_view_literals;
    if (starts("\xEF\xBB\xBF"sv)) return utf8::Sanitize(AsSpan(s.substr(3)));
    if (starts("\xFF\xFE\x00\x00"sv)) return FromWide(s.substr(4), 4, false);
    if (starts("\x00\x00\xFE\xFF"sv)) return FromWide(s.substr(4), 4, true);
    if (starts("\xFF\xFE"sv)) return FromWide(s.substr(2), 2, false);
    if (starts("\xFE\xFF"sv)) return FromWide(s.substr(2), 2, true);
    return utf8::Sanitize(AsSpan(s));
}

void Util::WriteFile(const std::string& path, ByteSpan bytes) { ReplaceFile(path, bytes.data(), bytes.size()); }

void Util::WriteTextFile(const std::string& path, std::string_view content) {
    ReplaceFile(path, content.data(), content.size());
}

void Util::EnsureHaveDir(const std::string& path) { CreateParent(fs::path(path)); }

// A path that is not an existing directory returns quietly, so deleting twice is no error.
void Util::DeleteDir(const std::string& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return;
    fs::remove_all(path, ec);
    if (ec) ThrowIo("Could not delete directory", path, ec);
}

// Lists the source fully before creating the destination, so a new destination directly inside the
// source does not turn up in that listing. Files are copied before the subdirectories are entered.
void Util::DirectoryCopy(const std::string& sourceDirName, const std::string& destDirName) {
    std::error_code ec;
    if (!fs::is_directory(sourceDirName, ec))
        throw IoError("Source directory does not exist or could not be found: " + sourceDirName);
    std::vector<fs::directory_entry> dirs, files;
    for (auto it = fs::directory_iterator(sourceDirName, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kindEc;
        // The separate error code keeps a failed type check from ending the loop. Such an entry is
        // treated as a file, and copy_file then reports the problem.
        if (it->is_directory(kindEc)) dirs.push_back(*it);
        else files.push_back(*it);
    }
    if (ec) ThrowIo("Could not list directory", sourceDirName, ec);
    fs::create_directories(destDirName, ec);
    if (ec) ThrowIo("Could not create directory", destDirName, ec);
    for (const auto& f : files) {
        const fs::path to = fs::path(destDirName) / f.path().filename();
        // With no options an existing destination file is an error, so a clash stops the copy and
        // leaves what was copied before it.
        fs::copy_file(f.path(), to, fs::copy_options::none, ec);
        // ThrowIo puts one pair of quotes around its path, so the quotes inside this text close
        // and reopen them: 'from' to 'to'.
        if (ec) ThrowIo("Could not copy file", f.path().string() + "' to '" + to.string(), ec);
    }
    for (const auto& d : dirs) DirectoryCopy(d.path().string(), destDirName + "/" + d.path().filename().string());
}

// A match on the path text alone decides without touching the disk. Otherwise the path must exist,
// or IsHiddenFile throws.
bool Util::IsIgnoreFile(const std::string& path) { return detail::IgnoredPath(path) || detail::IsHiddenFile(path); }

}  // namespace keel
