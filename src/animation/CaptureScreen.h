#pragma once
// The screen-capture component (on the scene object "capture_screen"): Capture waits for the end
// of the frame, reads the rendered screen into a new 24-bit RGB texture and hands it to a
// function. The read draws the frame's picture if nothing has yet (frames are drawn on demand).
// Without pictures (no display, or the renderer's back end off) the texture is black and the
// reason is logged.
#include <functional>

#include "lua/bind/LuaEnv.h"
#include "platform/Component.h"
#include "platform/Task.h"
#include "platform/assets/Texture2D.h"

namespace keel {

class CaptureScreen final : public Component {
    KEEL_COMPONENT(CaptureScreen, Component)
public:
    CaptureScreen() = default;
    unsigned callbacks() const override { return 0; }

    // The read covers the rectangle of width x height pixels at the screen's bottom-left corner
    // (parts beyond the screen stay black). The function's results are ignored; an error it
    // raises ends the capture (the engine logs it).
    void Capture(int width, int height, lua::LuaFunction call);
    void Capture(int width, int height, std::function<void(Ref<Texture2D>)> call);

    // Makes sure the renderer exists (it opens its device only when a picture is asked for).
    void Awake() override;

private:
    Task<void> Run(int width, int height, std::function<void(Ref<Texture2D>)> call);
};

}  // namespace keel
