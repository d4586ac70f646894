/*
 * Fills the GL function table through a lookup the caller supplies, and turns GL and EGL error
 * codes into text for messages.
 */
#include "platform/render/GlApi.h"

namespace keel::gl {

// Stops at the first name the lookup cannot resolve. Entries before it are already bound by then,
// so a table whose Load returned false must not be used.
bool Api::Load(void* (*lookup)(const char*), std::string& missing) {
#define KEEL_GL_BIND(type, name)                                   \
    name = reinterpret_cast<type>(lookup("gl" #name));             \
    if (!name) {                                                   \
        missing = "gl" #name;                                      \
        return false;                                              \
    }
    // Expands to one lookup and null check per list entry, in list order; GetString, for example,
    // is looked up as glGetString.
    KEEL_GL_FUNCTIONS(KEEL_GL_BIND)
#undef KEEL_GL_BIND
    return true;
}

std::string ErrorName(GLenum e) {
    switch (e) {
        case GL_NO_ERROR: return "GL_NO_ERROR";
        case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    }
    // Other codes are printed in decimal, so 0x0507 reads "GL error 1287".
    return "GL error " + std::to_string(e);
}

std::string EglErrorName(EGLint e) {
    switch (e) {
        case EGL_SUCCESS: return "EGL_SUCCESS";
        case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
        case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
        case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
        case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
        case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
        case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
        case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
        case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
        case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
        case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    }
    return "EGL error " + std::to_string(e);
}

}  // namespace keel::gl
