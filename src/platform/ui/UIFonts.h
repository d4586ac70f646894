#pragma once
// The UI toolkit's font manager: fonts known to UI text by alias.
#include <map>
#include <string>
#include <string_view>

#include "platform/Engine.h"
#include "platform/assets/TextAsset.h"

namespace keel {

// A font wrapped for the UI toolkit under an alias.
class DynamicFont final : public Object {
public:
    DynamicFont(std::string alias, Ref<Font> font) : Object(alias), font_(std::move(font)) {}
    std::string_view KindName() const override { return "DynamicFont"; }
    const Ref<Font>& font() const { return font_; }

private:
    Ref<Font> font_;
};

class UIFontManager final : public EngineService {
public:
    explicit UIFontManager(Engine&) {}
    void RegisterFont(Ref<DynamicFont> font, const std::string& alias) { fonts_[alias] = std::move(font); }
    Ref<DynamicFont> GetFont(std::string_view alias) const {
        auto it = fonts_.find(alias);
        return it == fonts_.end() ? nullptr : it->second;
    }
    std::size_t count() const { return fonts_.size(); }

private:
    std::map<std::string, Ref<DynamicFont>, std::less<>> fonts_;
};

}  // namespace keel
