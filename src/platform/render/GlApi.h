/*
 * Declares two tables of function pointers, one for GL and one for EGL, each generated from a
 * macro list so that the members and the code binding them cannot drift apart. A list applies the
 * macro it is given, X, to each pair of pointer type and name: here X declares a member, while the
 * loading code passes an X that looks the function up. Names are listed without their gl or egl
 * prefix, which the binding macros put back. The pointers start out null, so call through a table
 * only after its loading has succeeded.
 */
#pragma once
// The OpenGL ES 3 and EGL functions the renderer calls, bound at run time: EGL is opened on first
// use (a machine without it runs without pictures), GL functions come from the window system's
// lookup (eglGetProcAddress, or SDL's for a window). Internal to platform/render.
#define GL_GLES_PROTOTYPES 0
// Both switches have to be defined before the headers below are included. At 0 they leave out the
// function prototypes, so a direct call such as glClear fails to compile instead of adding a
// link-time dependency on the GL library. The types, constants and PFN pointer types are still
// declared.
#define EGL_EGL_PROTOTYPES 0
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <string>

namespace keel::gl {

// To use another GL function, add its pointer type and its unprefixed name here; the member and
// the lookup both follow from the entry. The two columns must agree, because Load casts the
// address it finds to the type given here and the compiler cannot notice a wrong one. Every entry
// is required: a single missing function makes Load fail, so optional extension functions do not
// belong in this list. List order is also lookup order and decides which missing name gets
// reported.
#define KEEL_GL_FUNCTIONS(X)                                                    \
    X(PFNGLGETSTRINGPROC, GetString)                                            \
    X(PFNGLGETERRORPROC, GetError)                                              \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                        \
    X(PFNGLVIEWPORTPROC, Viewport)                                              \
    X(PFNGLSCISSORPROC, Scissor)                                                \
    X(PFNGLENABLEPROC, Enable)                                                  \
    X(PFNGLDISABLEPROC, Disable)                                                \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                          \
    X(PFNGLCLEARDEPTHFPROC, ClearDepthf)                                        \
    X(PFNGLCLEARPROC, Clear)                                                    \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                            \
    X(PFNGLBLENDEQUATIONPROC, BlendEquation)                                    \
    X(PFNGLDEPTHMASKPROC, DepthMask)                                            \
    X(PFNGLDEPTHFUNCPROC, DepthFunc)                                            \
    X(PFNGLCULLFACEPROC, CullFace)                                              \
    X(PFNGLFRONTFACEPROC, FrontFace)                                            \
    X(PFNGLCREATESHADERPROC, CreateShader)                                      \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                      \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                    \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                        \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                              \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                      \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                    \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                      \
    X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation)                          \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                        \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                      \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                            \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                    \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                          \
    X(PFNGLGETACTIVEUNIFORMPROC, GetActiveUniform)                              \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                          \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                                            \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                            \
    X(PFNGLUNIFORM2FPROC, Uniform2f)                                            \
    X(PFNGLUNIFORM3FPROC, Uniform3f)                                            \
    X(PFNGLUNIFORM4FPROC, Uniform4f)                                            \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                              \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                          \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                    \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                          \
    X(PFNGLBUFFERDATAPROC, BufferData)                                          \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData)                                    \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                          \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                        \
    X(PFNGLDRAWELEMENTSPROC, DrawElements)                                      \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                        \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                  \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                                        \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                    \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                          \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                    \
    X(PFNGLGENERATEMIPMAPPROC, GenerateMipmap)                                  \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                        \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                          \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)                \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                  \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                              \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                        \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                              \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                        \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                                \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                          \
    X(PFNGLFINISHPROC, Finish)

// The functions act on the context that is current on the calling thread, so having the pointers
// bound is not enough to make a call.
struct Api {
// The entry X(PFNGLCLEARPROC, Clear) becomes the member "PFNGLCLEARPROC Clear = nullptr;".
#define KEEL_GL_MEMBER(type, name) type name = nullptr;
    KEEL_GL_FUNCTIONS(KEEL_GL_MEMBER)
#undef KEEL_GL_MEMBER
    // Binds every function with `lookup`; false with the first missing name.
    bool Load(void* (*lookup)(const char*), std::string& missing);
};

// These entries are looked up in the EGL library itself, with GetError found as eglGetError.
// GetError and other names may appear in the GL list too without clashing, since each list fills
// its own struct.
#define KEEL_EGL_FUNCTIONS(X)                                                   \
    X(PFNEGLQUERYSTRINGPROC, QueryString)                                       \
    X(PFNEGLGETERRORPROC, GetError)                                             \
    X(PFNEGLINITIALIZEPROC, Initialize)                                         \
    X(PFNEGLTERMINATEPROC, Terminate)                                           \
    X(PFNEGLBINDAPIPROC, BindAPI)                                               \
    X(PFNEGLCHOOSECONFIGPROC, ChooseConfig)                                     \
    X(PFNEGLCREATECONTEXTPROC, CreateContext)                                   \
    X(PFNEGLDESTROYCONTEXTPROC, DestroyContext)                                 \
    X(PFNEGLMAKECURRENTPROC, MakeCurrent)                                       \
    X(PFNEGLRELEASETHREADPROC, ReleaseThread)

// Two members stand outside the list because they are bound differently. GetProcAddress has to be
// loaded first, as it is the way to reach extension functions. GetPlatformDisplayEXT is such a
// function and is obtained through it; it may stay null on a working EGL, so test it before
// calling.
struct EglApi {
    PFNEGLGETPROCADDRESSPROC GetProcAddress = nullptr;
// The helper macro can reuse its name because Api undefines it after use, as this struct does too.
#define KEEL_GL_MEMBER(type, name) type name = nullptr;
    KEEL_EGL_FUNCTIONS(KEEL_GL_MEMBER)
#undef KEEL_GL_MEMBER
    PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplayEXT = nullptr;
};

// "GL_INVALID_ENUM", "EGL_NOT_INITIALIZED", ...
std::string ErrorName(GLenum e);
// Expects a value from eglGetError. That call resets the stored error as it reads it, so fetch the
// code once, straight after the call that failed.
std::string EglErrorName(EGLint e);

}  // namespace keel::gl
