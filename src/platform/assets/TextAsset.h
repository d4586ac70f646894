#pragma once
// Text assets (any file taken as it is: .txt, .bytes, .json, .lua, ...) and fonts (.ttf/.otf bytes).
#include <atomic>
#include <mutex>

#include "platform/Bytes.h"
#include "platform/assets/Asset.h"

namespace keel {

class TextAsset final : public Asset {
public:
    static constexpr AssetKind kKind = AssetKind::TextAsset;

    TextAsset(std::string name, Bytes bytes, std::string resourcePath = {})
        : Asset(kKind, std::move(name), std::move(resourcePath)), bytes_(std::move(bytes)) {}

    const Bytes& bytes() const { return bytes_; }
    std::string text() const { return ToString(bytes_); }

private:
    void ReleaseData() override { Bytes().swap(bytes_); }
    Bytes bytes_;
};

class Font final : public Asset {
public:
    static constexpr AssetKind kKind = AssetKind::Font;

    Font(std::string name, Bytes bytes, std::string resourcePath = {})
        : Asset(kKind, std::move(name), std::move(resourcePath)), bytes_(std::move(bytes)) {
        read_.test_and_set();
    }
    // A font file on disk, read when its bytes are first asked for: a game registers its fonts at
    // start, and the first text drawn may come much later, or never.
    struct FromFile {
        std::string path;
    };
    Font(std::string name, FromFile file) : Asset(kKind, std::move(name), {}), file_(std::move(file.path)) {}

    // The font file (TrueType or OpenType); empty when a file read on first use has gone.
    const Bytes& bytes() const;
    // True when the bytes start like a TrueType, OpenType or collection file.
    static bool LooksLikeFont(ByteSpan b);

private:
    void ReleaseData() override;
    mutable std::mutex mutex_;
    mutable std::atomic_flag read_;  // set once bytes_ holds the font
    mutable Bytes bytes_;
    std::string file_;
};

inline bool Font::LooksLikeFont(ByteSpan b) {
    if (b.size() < 12) return false;
    const std::string_view tag(reinterpret_cast<const char*>(b.data()), 4);
    return tag == std::string_view("\x00\x01\x00\x00", 4) || tag == "OTTO" || tag == "true" || tag == "ttcf";
}

}  // namespace keel
