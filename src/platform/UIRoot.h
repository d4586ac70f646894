#pragma once
// The UI toolkit's root: its size in design units and the content scale that maps design units
// to screen pixels. The size follows the Screen service, so a later change of screen size is
// seen at once.
#include "platform/Engine.h"

namespace keel {

class Screen;

enum class ScreenMatchMode { MatchWidthOrHeight, MatchWidth, MatchHeight };

class UIRoot : public EngineService {
public:
    explicit UIRoot(Engine& engine);

    // "MatchWidthOrHeight", "MatchWidth", "MatchHeight".
    static const char* MatchModeName(ScreenMatchMode mode);

    // The root's size in design units: screen size divided by the content scale (the screen
    // size itself until a scale is set).
    float width() const;
    float height() const;

    // MatchWidth: designWidth units fill the screen width. MatchHeight: designHeight units fill
    // the screen height. MatchWidthOrHeight: the smaller of the two scales, so the whole design
    // size fits. ArgumentError unless both design sizes are positive.
    void SetContentScaleFactor(int designWidth, int designHeight, ScreenMatchMode mode);
    float contentScaleFactor() const;
    ScreenMatchMode matchMode() const { return mode_; }
    int designWidth() const { return designWidth_; }
    int designHeight() const { return designHeight_; }

private:
    Screen& screen_;
    bool scaled_ = false;
    int designWidth_ = 0;
    int designHeight_ = 0;
    ScreenMatchMode mode_ = ScreenMatchMode::MatchWidthOrHeight;
};

}  // namespace keel
