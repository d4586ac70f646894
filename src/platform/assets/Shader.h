#pragma once
// Shaders: GLSL ES 3.00 source kept as an asset, compiled by the renderer on first use.
//
// A shader file (".shader") holds both stages in one source. The renderer compiles it twice,
// once with VERTEX defined and once with FRAGMENT defined, after a "#version 300 es" line and
// default precisions that it writes itself (the file must not have a #version line). Directive
// lines, each "#pragma" followed by one of these words, describe the shader; they are blanked
// out before compiling, so line numbers in compile errors stay those of the file:
//
//   #pragma name "Sprites/Default"   the name materials use (default: the resource path without
//                                    its extension)
//   #pragma queue 3000               render queue of materials whose queue is -1 (default 2000)
//   #pragma blend off|alpha|premultiplied|additive|multiply      (default off)
//   #pragma zwrite on|off                                         (default on)
//   #pragma ztest less|lequal|equal|gequal|greater|notequal|always|never   (default lequal)
//   #pragma cull back|front|off                                   (default back)
//   #pragma keywords A B ...         the keywords the shader reacts to; a material keyword in
//                                    this list is compiled in as "#define A 1", others are ignored
//
// Other #pragma lines are GLSL's own and stay. What the renderer hands every program:
//   attributes  in vec3 a_position; in vec4 a_uv0 .. a_uv4; in vec4 a_color;
//               (a channel a mesh does not have reads as 0, a missing colour as white)
//   uniforms    mat4 _ObjectToWorld, _MatrixVP; vec4 _Time (t / 20, t, 2t, 3t: t the shader time
//               in seconds), vec4 _ScreenParams (width, height, 1 + 1 / width, 1 + 1 / height);
//               any other uniform is a property: the renderer's property block first, then the
//               material, then the global properties (float and int uniforms from float
//               properties, vec4 from vector or colour properties, sampler2D from textures, a
//               missing texture is white). "<texture>_TexelSize" is (1 / w, 1 / h, w, h).
#include <string>
#include <string_view>
#include <vector>

#include "platform/assets/Asset.h"

namespace keel {

enum class BlendMode { Off, Alpha, Premultiplied, Additive, Multiply };
enum class DepthTest { Less, LessEqual, Equal, GreaterEqual, Greater, NotEqual, Always, Never };
enum class CullMode { Back, Front, Off };

struct ShaderState {
    int queue = 2000;
    BlendMode blend = BlendMode::Off;
    bool zwrite = true;
    DepthTest ztest = DepthTest::LessEqual;
    CullMode cull = CullMode::Back;
};

class Shader final : public Asset {
public:
    static constexpr AssetKind kKind = AssetKind::Shader;

    // Parses the directives of a shader file; false with a reason (naming the line) when one is
    // malformed or the source has no VERTEX and FRAGMENT parts. `defaultName` is used when the
    // file has no name directive.
    static Ref<Shader> Parse(std::string_view source, std::string defaultName, std::string resourcePath = {},
                             std::string* reason = nullptr);
    static bool Check(std::string_view source, std::string& reason);

    const std::string& shaderName() const { return shaderName_; }
    const ShaderState& state() const { return state_; }
    const std::vector<std::string>& keywords() const { return keywords_; }
    bool DeclaresKeyword(std::string_view k) const;
    // The source with the directive lines blanked.
    const std::string& body() const { return body_; }

    Shader(std::string shaderName, std::string resourcePath);

private:
    void ReleaseData() override;

    std::string shaderName_;
    ShaderState state_;
    std::vector<std::string> keywords_;
    std::string body_;
};

}  // namespace keel
