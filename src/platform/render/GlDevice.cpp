/*
 * Opens the renderer's single GL ES 3 device, either headless on a surfaceless EGL display or in
 * an SDL window, and closes it again. Both libraries are loaded at run time, so a machine without
 * them gets false and a reason. Each path makes its context current, then lets FinishOpen bind the
 * GL table through that path's own lookup, and sets kind_ last. Swapping, measuring and event
 * polling test kind_ and have no window to work on until then.
 */
#include "platform/render/GlDevice.h"

#include <SDL2/SDL.h>

#include "platform/LazyLibrary.h"

namespace keel::gl {

namespace {

EglApi& Egl() {
    static EglApi api;
    return api;
}

// libEGL, opened on first use; false with a reason when it or one of its functions is missing.
bool LoadEgl(std::string& why) {
    // The first outcome is kept, failure included, so later calls return the same answer and
    // reason without searching for the library again.
    static bool tried = false, ok = false;
    static std::string error;
    if (tried) {
        why = error;
        return ok;
    }
    tried = true;
    static LazyLibrary lib("libEGL.so.1");
    try {
        EglApi& e = Egl();
        // This must be bound before the extension lookup below, which calls through it.
        e.GetProcAddress = lib.Function<PFNEGLGETPROCADDRESSPROC>("eglGetProcAddress");
#define KEEL_EGL_BIND(type, name) e.name = lib.Function<type>("egl" #name);
        KEEL_EGL_FUNCTIONS(KEEL_EGL_BIND)
#undef KEEL_EGL_BIND
        e.GetPlatformDisplayEXT =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(e.GetProcAddress("eglGetPlatformDisplayEXT"));
        // A null GetPlatformDisplayEXT does not count as a failure here; OpenHeadless tests for
        // it.
        ok = true;
    } catch (const std::exception& ex) {
        error = ex.what();
    }
    why = error;
    return ok;
}

// Gives eglGetProcAddress the plain signature that Api::Load takes.
void* EglLookup(const char* name) { return reinterpret_cast<void*>(Egl().GetProcAddress(name)); }

// SDL2, opened only for a window.
struct SdlApi {
    // decltype reads each signature from SDL's header without calling the function or linking
    // against it.
    decltype(&SDL_Init) Init;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_GetError) GetError;
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_GL_SetAttribute) GL_SetAttribute;
    decltype(&SDL_CreateWindow) CreateWindow;
    decltype(&SDL_DestroyWindow) DestroyWindow;
    decltype(&SDL_GL_CreateContext) GL_CreateContext;
    decltype(&SDL_GL_DeleteContext) GL_DeleteContext;
    decltype(&SDL_GL_GetProcAddress) GL_GetProcAddress;
    decltype(&SDL_GL_SwapWindow) GL_SwapWindow;
    decltype(&SDL_GL_SetSwapInterval) GL_SetSwapInterval;
    decltype(&SDL_GL_GetDrawableSize) GL_GetDrawableSize;
    decltype(&SDL_PollEvent) PollEvent;
    decltype(&SDL_GetKeyName) GetKeyName;
};

SdlApi* Sdl(std::string& why) {
    static LazyLibrary lib("libSDL2-2.0.so.0");
    static SdlApi api;
    static bool loaded = false;
    // Only success is remembered, unlike in LoadEgl: after a failure the next call tries the
    // binding again.
    if (loaded) return &api;
    try {
#define KEEL_SDL_BIND(name) api.name = lib.Function<decltype(api.name)>("SDL_" #name);
        KEEL_SDL_BIND(Init)
        KEEL_SDL_BIND(QuitSubSystem)
        KEEL_SDL_BIND(GetError)
        KEEL_SDL_BIND(SetHint)
        KEEL_SDL_BIND(GL_SetAttribute)
        KEEL_SDL_BIND(CreateWindow)
        KEEL_SDL_BIND(DestroyWindow)
        KEEL_SDL_BIND(GL_CreateContext)
        KEEL_SDL_BIND(GL_DeleteContext)
        KEEL_SDL_BIND(GL_GetProcAddress)
        KEEL_SDL_BIND(GL_SwapWindow)
        KEEL_SDL_BIND(GL_SetSwapInterval)
        KEEL_SDL_BIND(GL_GetDrawableSize)
        KEEL_SDL_BIND(PollEvent)
        KEEL_SDL_BIND(GetKeyName)
#undef KEEL_SDL_BIND
    } catch (const std::exception& e) {
        why = e.what();
        return nullptr;
    }
    loaded = true;
    return &api;
}

// Api::Load takes a plain function pointer that cannot carry state, so SdlLookup reaches SDL
// through this global. OpenWindow sets it before anything else uses it.
SdlApi* g_sdl = nullptr;
void* SdlLookup(const char* name) { return g_sdl->GL_GetProcAddress(name); }

}  // namespace

Device& Device::Get() {
    static Device d;
    return d;
}

// The process is ending: the context and the driver are left as they are. Terminating the display
// would unload Mesa's driver while a few of its own allocations are still held, which the leak
// checker then reports as lost.
Device::~Device() = default;

// Needs the new context to be current, since GetString answers for the current context.
bool Device::FinishOpen(void* (*lookup)(const char*), std::string& why) {
    std::string missing;
    if (!api_.Load(lookup, missing)) {
        why = "the GL ES 3 function " + missing + " is missing";
        return false;
    }
    auto str = [&](GLenum e) {
        const GLubyte* s = api_.GetString(e);
        // GetString can return null, from which a std::string must not be built.
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("?");
    };
    description_ = str(GL_VERSION) + " (" + str(GL_RENDERER) + ")";
    return true;
}

bool Device::OpenHeadless(std::string& why) {
    if (isOpen()) return true;
    // A failed attempt is not repeated; later calls get the stored reason.
    if (headlessTried_) {
        why = headlessError_;
        return false;
    }
    headlessTried_ = true;
    // Callers build the reason, including any GetError code, before this runs Close, whose own EGL
    // calls would replace that code. Close then releases whatever display_ and context_ hold so
    // far.
    auto fail = [&](std::string reason) {
        headlessError_ = std::move(reason);
        why = headlessError_;
        Close();
        return false;
    };
    std::string reason;
    if (!LoadEgl(reason)) return fail(reason);
    EglApi& e = Egl();
    // Asked without a display, EGL lists its client extensions, or returns null if it does not
    // support the query.
    const char* ext = e.QueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!e.GetPlatformDisplayEXT || !ext || std::string(ext).find("EGL_MESA_platform_surfaceless") == std::string::npos)
        return fail("EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)");
    display_ = e.GetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY) return fail("no EGL display (" + EglErrorName(e.GetError()) + ")");
    EGLint major = 0, minor = 0;
    if (!e.Initialize(display_, &major, &minor)) {
        // Cleared so that Close does not terminate a display that never initialised.
        display_ = EGL_NO_DISPLAY;
        return fail("the EGL display does not initialise (" + EglErrorName(e.GetError()) + ")");
    }
    // The bound API decides which kind of context CreateContext makes, so this comes first.
    if (!e.BindAPI(EGL_OPENGL_ES_API)) return fail("EGL has no OpenGL ES (" + EglErrorName(e.GetError()) + ")");
    const char* dext = e.QueryString(display_, EGL_EXTENSIONS);
    if (!dext || std::string(dext).find("EGL_KHR_surfaceless_context") == std::string::npos)
        return fail("the EGL display has no surfaceless contexts");
    // The picture lives in a framebuffer object, so the context needs no config.
    const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
    context_ = e.CreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    if (context_ == EGL_NO_CONTEXT)
        return fail("no OpenGL ES 3 context (" + EglErrorName(e.GetError()) + ")");
    // Binding a context with neither a draw nor a read surface relies on the surfaceless context
    // extension checked above.
    if (!e.MakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_))
        return fail("the context cannot be made current (" + EglErrorName(e.GetError()) + ")");
    if (!FinishOpen(&EglLookup, reason)) return fail(reason);
    kind_ = DeviceKind::Headless;
    return true;
}

bool Device::OpenWindow(int w, int h, const std::string& title, std::string& why) {
    if (kind_ == DeviceKind::Window) return true;
    // The device holds one kind at a time, so a headless one has to be closed before a window can
    // open.
    if (kind_ == DeviceKind::Headless) {
        why = "the headless device is already open";
        return false;
    }
    SdlApi* sdl = Sdl(why);
    if (!sdl) return false;
    g_sdl = sdl;
    // EGL under X11 too, so the context is the same kind as the headless one.
    sdl->SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    if (sdl->Init(SDL_INIT_VIDEO) != 0) {
        why = std::string("SDL cannot open the display: ") + sdl->GetError();
        return false;
    }
    // SDL reads these attributes when it creates the window and the context, so they must be set
    // before both.
    sdl->GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    sdl->GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    sdl->GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    sdl->GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* win = sdl->CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!win) {
        // The message is fetched before the cleanup, which could change SDL's last error.
        why = std::string("SDL cannot open a window: ") + sdl->GetError();
        sdl->QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_GLContext ctx = sdl->GL_CreateContext(win);
    if (!ctx) {
        why = std::string("SDL has no OpenGL ES 3 context: ") + sdl->GetError();
        // The members hold nothing yet, so window and subsystem are released by hand here. Once
        // they are stored below, Close does it.
        sdl->DestroyWindow(win);
        sdl->QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    window_ = win;
    sdlContext_ = ctx;
    // Kept for the flip of y in PollEvents. It is in window units like SDL's mouse positions,
    // which need not match the drawable size in pixels.
    windowHeight_ = h;
    sdl->GL_SetSwapInterval(0);  // the frame loop paces itself
    if (!FinishOpen(&SdlLookup, why)) {
        Close();
        return false;
    }
    kind_ = DeviceKind::Window;
    return true;
}

void Device::Swap() {
    if (kind_ == DeviceKind::Window) g_sdl->GL_SwapWindow(static_cast<SDL_Window*>(window_));
}

void Device::DrawableSize(int& w, int& h) const {
    // Without a window both sizes come back as 0.
    w = h = 0;
    if (kind_ == DeviceKind::Window) g_sdl->GL_GetDrawableSize(static_cast<SDL_Window*>(window_), &w, &h);
}

void Device::PollEvents(const std::function<void(const WindowEvent&)>& sink) {
    if (kind_ != DeviceKind::Window) return;
    SDL_Event ev;
    while (g_sdl->PollEvent(&ev)) {
        WindowEvent out;
        // Quit is preset, so the SDL_QUIT case only has to break; the other cases that reach the
        // sink overwrite it.
        out.kind = WindowEvent::Kind::Quit;
        // SDL counts left, middle and right as 1, 2 and 3, which become 0, 2 and 1. Further
        // buttons move down by one, so 4 becomes 3.
        auto button = [](Uint8 b) { return b == SDL_BUTTON_LEFT ? 0 : b == SDL_BUTTON_RIGHT ? 1 : b == SDL_BUTTON_MIDDLE ? 2 : b - 1; };
        switch (ev.type) {
            case SDL_QUIT: break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                out.kind = ev.type == SDL_MOUSEBUTTONDOWN ? WindowEvent::Kind::PointerDown : WindowEvent::Kind::PointerUp;
                out.button = button(ev.button.button);
                out.x = static_cast<float>(ev.button.x);
                // SDL measures y downwards from the top, while events carry it upwards from the
                // bottom: in a window 600 high, 0 becomes 599 and 599 becomes 0.
                out.y = static_cast<float>(windowHeight_ - 1 - ev.button.y);
                break;
            case SDL_MOUSEMOTION:
                out.kind = WindowEvent::Kind::PointerMove;
                out.x = static_cast<float>(ev.motion.x);
                out.y = static_cast<float>(windowHeight_ - 1 - ev.motion.y);
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                // This continues the while loop and so skips the sink: a key held down is reported
                // once, not at the repeat rate.
                if (ev.key.repeat) continue;
                out.kind = ev.type == SDL_KEYDOWN ? WindowEvent::Kind::KeyDown : WindowEvent::Kind::KeyUp;
                out.key = g_sdl->GetKeyName(ev.key.keysym.sym);
                break;
            default:
                continue;
        }
        sink(out);
    }
}

// Copes with a half-opened device, because each release depends on the member that holds the
// resource. The members are cleared afterwards, so a second call releases nothing twice.
void Device::Close() {
    if (context_ != EGL_NO_CONTEXT || display_ != EGL_NO_DISPLAY) {
        EglApi& e = Egl();
        // The context is detached first, as EGL puts off destroying one that is still current.
        if (display_ != EGL_NO_DISPLAY) e.MakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context_ != EGL_NO_CONTEXT) e.DestroyContext(display_, context_);
        if (display_ != EGL_NO_DISPLAY) e.Terminate(display_);
        e.ReleaseThread();
        context_ = EGL_NO_CONTEXT;
        display_ = EGL_NO_DISPLAY;
    }
    if (window_) {
        // Released in reverse order of creation: context, window, then the video subsystem.
        if (sdlContext_) g_sdl->GL_DeleteContext(static_cast<SDL_GLContext>(sdlContext_));
        g_sdl->DestroyWindow(static_cast<SDL_Window*>(window_));
        g_sdl->QuitSubSystem(SDL_INIT_VIDEO);
        window_ = sdlContext_ = nullptr;
    }
    kind_ = DeviceKind::None;
}

}  // namespace keel::gl
