// The renderer's built-in shaders, the ones materials find without a bundle.
#include "platform/render/BuiltinShaders.h"

namespace keel::render_detail {

namespace {

// Texture times vertex colour, alpha blended, for sprites and the overlay.
constexpr const char* kSpritesDefault = R"(#pragma name "Sprites/Default"
#pragma queue 3000
#pragma blend alpha
#pragma zwrite off
#pragma cull off
#ifdef VERTEX
in vec3 a_position;
in vec4 a_uv0;
in vec4 a_color;
uniform mat4 _ObjectToWorld;
uniform mat4 _MatrixVP;
out vec2 v_uv;
out vec4 v_color;
void main() {
    v_uv = a_uv0.xy;
    v_color = a_color;
    gl_Position = _MatrixVP * (_ObjectToWorld * vec4(a_position, 1.0));
}
#endif
#ifdef FRAGMENT
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D _MainTex;
out vec4 fragColor;
void main() {
    fragColor = texture(_MainTex, v_uv) * v_color;
}
#endif
)";

// One colour from the "_Color" property, opaque.
constexpr const char* kUnlitColor = R"(#pragma name "Unlit/Color"
#ifdef VERTEX
in vec3 a_position;
uniform mat4 _ObjectToWorld;
uniform mat4 _MatrixVP;
void main() {
    gl_Position = _MatrixVP * (_ObjectToWorld * vec4(a_position, 1.0));
}
#endif
#ifdef FRAGMENT
uniform vec4 _Color;
out vec4 fragColor;
void main() {
    fragColor = _Color;
}
#endif
)";

// The texture, opaque.
constexpr const char* kUnlitTexture = R"(#pragma name "Unlit/Texture"
#ifdef VERTEX
in vec3 a_position;
in vec4 a_uv0;
uniform mat4 _ObjectToWorld;
uniform mat4 _MatrixVP;
out vec2 v_uv;
void main() {
    v_uv = a_uv0.xy;
    gl_Position = _MatrixVP * (_ObjectToWorld * vec4(a_position, 1.0));
}
#endif
#ifdef FRAGMENT
in vec2 v_uv;
uniform sampler2D _MainTex;
out vec4 fragColor;
void main() {
    fragColor = vec4(texture(_MainTex, v_uv).rgb, 1.0);
}
#endif
)";

}  // namespace

std::vector<Ref<Shader>> BuiltinShaders() {
    std::vector<Ref<Shader>> out;
    for (const char* src : {kSpritesDefault, kUnlitColor, kUnlitTexture}) out.push_back(Shader::Parse(src, ""));
    // The overlay's default is the sprite shader under the name the UI looks for.
    std::string ui = kSpritesDefault;
    ui.replace(ui.find("Sprites/Default"), 15, "UI/Default");
    out.push_back(Shader::Parse(ui, ""));
    return out;
}

}  // namespace keel::render_detail
