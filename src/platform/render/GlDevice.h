#pragma once
// The process's GL device: an EGL context on Mesa's surfaceless platform (headless; the picture
// lives in the renderer's framebuffer), or an SDL2 window with its own context. Opened on first
// use, once per process, and kept current on the main thread. Internal to platform/render.
#include <functional>
#include <string>

#include "platform/render/GlApi.h"

namespace keel::gl {

enum class DeviceKind { None, Headless, Window };

// What the window reports, translated from SDL's events.
struct WindowEvent {
    enum class Kind { Quit, PointerDown, PointerUp, PointerMove, KeyDown, KeyUp, Resized } kind = Kind::Quit;
    int button = 0;       // 0 primary, 1 secondary, 2 middle
    float x = 0, y = 0;   // pixels from the window's bottom-left
    std::string key;      // the key's name ("A", "Escape", "Return", ...)
};

class Device {
public:
    static Device& Get();
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Opens the headless device; a device that is already open (of either kind) serves. The
    // first failure is remembered: later calls answer it again without retrying.
    bool OpenHeadless(std::string& why);
    // Opens a window of w x h pixels with a GL ES 3 context (SDL2; needs a display server).
    bool OpenWindow(int w, int h, const std::string& title, std::string& why);

    bool isOpen() const { return kind_ != DeviceKind::None; }
    DeviceKind kind() const { return kind_; }
    const Api& api() const { return api_; }
    // "OpenGL ES 3.2 Mesa 22.3.6 (llvmpipe (LLVM 15.0.6, 256 bits))"
    const std::string& description() const { return description_; }

    // Window only: shows the default framebuffer, reads the window's events.
    void Swap();
    void PollEvents(const std::function<void(const WindowEvent&)>& sink);
    void DrawableSize(int& w, int& h) const;

private:
    Device() = default;
    bool FinishOpen(void* (*lookup)(const char*), std::string& why);
    void Close();

    DeviceKind kind_ = DeviceKind::None;
    bool headlessTried_ = false;
    std::string headlessError_;
    Api api_;
    std::string description_;
    // EGL
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    // SDL (opaque here; SDL's types stay in the .cpp)
    void* window_ = nullptr;
    void* sdlContext_ = nullptr;
    int windowHeight_ = 0;
};

}  // namespace keel::gl
