#pragma once
// The screen stand-in: size in pixels, density, safe area, soft-keyboard area and sleep timeout.
// Nothing is drawn; the values are what a device would report, set by the client program, a
// script or a test.
#include "platform/Engine.h"
#include "platform/Math.h"

namespace keel {

class Screen : public EngineService {
public:
    static constexpr int NeverSleep = -1;
    static constexpr int SystemSetting = -2;
    static constexpr int kDefaultWidth = 1334;
    static constexpr int kDefaultHeight = 750;

    explicit Screen(Engine& engine);

    int width() const { return width_; }
    int height() const { return height_; }
    // ArgumentError unless both are positive. A safe area that was never set follows the size.
    void SetSize(int w, int h);

    float dpi() const { return dpi_; }
    void SetDpi(float dpi);

    // The part of the screen not covered by cut-outs, in pixels from the bottom-left corner.
    // Full screen until SetSafeArea is called.
    Rect safeArea() const;
    void SetSafeArea(Rect area);
    void ResetSafeArea() { safeAreaSet_ = false; }

    // Seconds of inactivity before the device dims, or NeverSleep, or SystemSetting.
    int sleepTimeout() const { return sleepTimeout_; }
    // ArgumentError for values below SystemSetting.
    void SetSleepTimeout(int timeout);

    // The area covered by the on-screen keyboard, in pixels; empty while it is hidden.
    Rect keyboardArea() const { return keyboardArea_; }
    void SetKeyboardArea(Rect area) { keyboardArea_ = area; }
    bool keyboardVisible() const { return keyboardArea_.width > 0 && keyboardArea_.height > 0; }

private:
    int width_ = kDefaultWidth;
    int height_ = kDefaultHeight;
    float dpi_ = 320;
    Rect safeArea_{};
    bool safeAreaSet_ = false;
    int sleepTimeout_ = SystemSetting;
    Rect keyboardArea_{};
};

}  // namespace keel
