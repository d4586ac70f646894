#pragma once
// A fresh temporary directory of its own (mkdtemp), removed with everything in it when the
// object goes. Benchmarks of several people run on one machine at once; a fixed name would be
// shared between them.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace keel::bench {

class TempDir {
public:
    explicit TempDir(const std::string& stem = "keel-bench") {
        std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

}  // namespace keel::bench
