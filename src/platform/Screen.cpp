/*
 * Checks and stores the reported screen values; a setter that rejects its argument throws before
 * assigning anything, so the previous values stay.
 */
#include "platform/Screen.h"

#include <cmath>
#include <string>

#include "platform/Error.h"

namespace keel {

Screen::Screen(Engine&) {}

void Screen::SetSize(int w, int h) {
    if (w <= 0 || h <= 0)
        throw ArgumentError("Screen size must be positive, got " + std::to_string(w) + " x " + std::to_string(h) + ".");
    width_ = w;
    height_ = h;
}

void Screen::SetDpi(float dpi) {
    // Negating the comparison also catches NaN, for which dpi > 0 is false; isfinite then rejects
    // infinity.
    if (!(dpi > 0) || !std::isfinite(dpi)) throw ArgumentError("Screen dpi must be a positive number.");
    dpi_ = dpi;
}

Rect Screen::safeArea() const {
    if (safeAreaSet_) return safeArea_;
    return Rect{0, 0, static_cast<float>(width_), static_cast<float>(height_)};
}

void Screen::SetSafeArea(Rect area) {
    safeArea_ = area;
    safeAreaSet_ = true;
}

void Screen::SetSleepTimeout(int timeout) {
    // NeverSleep is -1 and SystemSetting -2, so -3 is the first value refused.
    if (timeout < SystemSetting)
        throw ArgumentError("Invalid sleep timeout " + std::to_string(timeout) +
                            ": use seconds, Screen::NeverSleep or Screen::SystemSetting.");
    sleepTimeout_ = timeout;
}

}  // namespace keel
