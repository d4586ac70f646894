#pragma once
// Settings of the UI toolkit that the game sets at start and that live for the process.
#include <functional>
#include <memory>
#include <string>

namespace keel {

class UIEmojiTable;

struct UIConfig {
    static UIConfig& Get();

    // Text that names no font, and text whose font is not registered, uses this one; a system
    // sans-serif stands in when it is not registered either.
    std::string defaultFont;
    // Removing a package unloads its bundles (the toolkit then owns them).
    bool packagesUnloadBundles = false;
    // The table rich text and text inputs read emoji from (null: none).
    std::shared_ptr<UIEmojiTable> emojies;
    // The custom easing of tweens: (curve name, time fraction) -> eased fraction. Tweens with a
    // custom ease and no hook move linearly.
    std::function<float(const std::string& name, float t)> customEase;
    // Seconds between caret blinks.
    float caretBlinkRate = 0.5f;
};

}  // namespace keel
