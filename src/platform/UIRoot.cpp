/*
 * Converts between screen pixels and design units for the UI. The scale is worked out from the
 * current screen size on every call and never cached, and width() and height() divide by it.
 */
#include "platform/UIRoot.h"

#include <algorithm>
#include <string>

#include "platform/Error.h"
#include "platform/Screen.h"

namespace keel {

UIRoot::UIRoot(Engine& engine) : screen_(engine.service<Screen>()) {}

const char* UIRoot::MatchModeName(ScreenMatchMode mode) {
    switch (mode) {
        case ScreenMatchMode::MatchWidthOrHeight: return "MatchWidthOrHeight";
        case ScreenMatchMode::MatchWidth: return "MatchWidth";
        case ScreenMatchMode::MatchHeight: return "MatchHeight";
    }
    return "MatchWidthOrHeight";
}

void UIRoot::SetContentScaleFactor(int designWidth, int designHeight, ScreenMatchMode mode) {
    // Checked before anything is stored, so a throw leaves the earlier settings intact and
    // contentScaleFactor() never divides by zero.
    if (designWidth <= 0 || designHeight <= 0)
        throw ArgumentError("Design size must be positive, got " + std::to_string(designWidth) + " x " +
                            std::to_string(designHeight) + ".");
    designWidth_ = designWidth;
    designHeight_ = designHeight;
    mode_ = mode;
    scaled_ = true;
}

float UIRoot::contentScaleFactor() const {
    if (!scaled_) return 1.0f;
    const float sx = static_cast<float>(screen_.width()) / static_cast<float>(designWidth_);
    const float sy = static_cast<float>(screen_.height()) / static_cast<float>(designHeight_);
    switch (mode_) {
        case ScreenMatchMode::MatchWidth: return sx;
        case ScreenMatchMode::MatchHeight: return sy;
        // A 1000 x 1000 design on a 2000 x 1500 screen has scales 2 and 1.5; 1.5 wins, and the
        // root is about 1333 x 1000 units.
        case ScreenMatchMode::MatchWidthOrHeight: return std::min(sx, sy);
    }
    return 1.0f;
}

float UIRoot::width() const { return static_cast<float>(screen_.width()) / contentScaleFactor(); }

float UIRoot::height() const { return static_cast<float>(screen_.height()) / contentScaleFactor(); }

}  // namespace keel
