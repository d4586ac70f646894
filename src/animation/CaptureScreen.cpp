/*
 * Checks the requested size at once, then leaves the picture to a coroutine that resumes at the
 * end of the frame, fills a texture from the screen and hands it over. The Lua form only wraps its
 * function and forwards to the native form, so both share the size check and the task.
 */
#include "animation/CaptureScreen.h"

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/assets/ImageCodec.h"
#include "platform/Log.h"
#include "platform/render/Graphics.h"

namespace keel {

KEEL_REGISTER_COMPONENT(CaptureScreen)

void CaptureScreen::Awake() { engine().service<Graphics>(); }

void CaptureScreen::Capture(int width, int height, lua::LuaFunction call) {
    Capture(width, height, [call](Ref<Texture2D> tex) {
        if (call) call.Call(lua::LuaValues{lua::LuaValue(lua::LuaObject{tex, "Texture2D"})});
    });
}

void CaptureScreen::Capture(int width, int height, std::function<void(Ref<Texture2D>)> call) {
    // Refused here, where the caller sees it, rather than at the end of the frame.
    if (width < 1 || height < 1 || width > image::kMaxTextureSize || height > image::kMaxTextureSize)
        throw ArgumentError("CaptureScreen: a capture of " + std::to_string(width) + " x " + std::to_string(height) +
                            " pixels is out of range (1 to " + std::to_string(image::kMaxTextureSize) + " each way)");
    // The renderer installs the screen reader that ReadPixels uses.
    engine().service<Graphics>();
    // The function is moved into the coroutine's own parameter, so it outlives this call while Run
    // waits for the frame to end.
    StartTask(Run(width, height, std::move(call)));
}

Task<void> CaptureScreen::Run(int width, int height, std::function<void(Ref<Texture2D>)> call) {
    co_await EndOfFrame();
    auto tex = Texture2D::Create(width, height, TextureFormat::RGB24, false, "capture");
    std::string why;
    // A failed read is no error: the function below still receives the texture.
    if (!tex->ReadPixels(Rect{0, 0, static_cast<float>(width), static_cast<float>(height)}, 0, 0, &why))
        Log::Warning("CaptureScreen: the " + std::to_string(width) + " x " + std::to_string(height) +
                     " capture is black: " + why);
    tex->Apply();
    if (call) call(tex);
}

}  // namespace keel
