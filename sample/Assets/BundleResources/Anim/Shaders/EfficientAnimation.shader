// The sample's sprite-sheet shader: the frame advances here, from the quad's vertex channels,
// so players cost nothing per frame on the main thread.
//
// Channels: UV0 corner (u, v); UV1 first column + 0.5, first row + 0.5, frames - 1, frames per
// second; UV2 0 looping / 1 once, loop offset, start time, once offset; UV3 offset (xy) and scale
// (zw) of the page's texture coordinates; UV4 effect start time and the object's world position
// then; colour the tint.
// Page values (property block): _MainTex, _ColNum, _RowNum, and _ColBlank, _RowBlank: the parts
// of the page's width and height right of and below the grid that hold no cells. Cells are
// numbered row by row from the top-left.
// Effects (keywords of the effect materials): EFFECT_GRAY, EFFECT_DISSIPATION (fades out over
// _EffectTime), EFFECT_FLASH (a flash of _FlashColor fading over _EffectTime), EFFECT_SCALE (the
// quad swells by _ScaleAmount and back over _EffectTime, about its position at the start).
// _PREVIEWMODE shows the whole page, for materials seen without a player.
#pragma name "Keel/EfficientAnimation"
#pragma queue 3000
#pragma blend alpha
#pragma zwrite off
#pragma cull off
#pragma keywords _PREVIEWMODE EFFECT_GRAY EFFECT_DISSIPATION EFFECT_FLASH EFFECT_SCALE

#ifdef VERTEX
in vec3 a_position;
in vec4 a_uv0;
in vec4 a_uv1;
in vec4 a_uv2;
in vec4 a_uv3;
in vec4 a_uv4;
in vec4 a_color;
uniform mat4 _ObjectToWorld;
uniform mat4 _MatrixVP;
uniform vec4 _Time;
uniform float _ColNum;
uniform float _RowNum;
uniform float _ColBlank;
uniform float _RowBlank;
uniform float _EffectTime;
uniform float _ScaleAmount;
out vec2 v_uv;
out vec4 v_color;
out float v_progress;

// The remainder with the sign of x, as the player computes it.
float rem(float x, float n) { return x - n * trunc(x / n); }

// The frame shown now: the player's GetFrameNow.
float frameNow() {
    float t = _Time.y;
    if (a_uv2.x < 0.5) return trunc(rem(a_uv2.y + t * a_uv1.w, a_uv1.z + 1.0));
    return trunc(clamp(a_uv2.w + (t - a_uv2.z) * a_uv1.w, 0.0, a_uv1.z));
}

void main() {
    vec4 world = _ObjectToWorld * vec4(a_position, 1.0);
    float progress = _EffectTime > 0.0 ? clamp((_Time.y - a_uv4.x) / _EffectTime, 0.0, 1.0) : 1.0;
#ifdef EFFECT_SCALE
    float s = 1.0 + _ScaleAmount * sin(3.14159265 * progress);
    world.xyz = a_uv4.yzw + (world.xyz - a_uv4.yzw) * s;
#endif
#ifdef _PREVIEWMODE
    vec2 uv = a_uv0.xy;
#else
    float cell = floor(a_uv1.y) * _ColNum + floor(a_uv1.x) + frameNow();
    float row = floor((cell + 0.5) / _ColNum);
    float col = cell - row * _ColNum;
    vec2 size = vec2((1.0 - _ColBlank) / _ColNum, (1.0 - _RowBlank) / _RowNum);
    vec2 uv = vec2((col + a_uv0.x) * size.x, 1.0 - (row + 1.0 - a_uv0.y) * size.y);
#endif
    v_uv = a_uv3.xy + uv * a_uv3.zw;
    v_color = a_color;
    v_progress = progress;
    gl_Position = _MatrixVP * world;
}
#endif

#ifdef FRAGMENT
in vec2 v_uv;
in vec4 v_color;
in float v_progress;
uniform sampler2D _MainTex;
uniform vec4 _FlashColor;
out vec4 fragColor;

void main() {
    vec4 c = texture(_MainTex, v_uv);
#ifdef EFFECT_GRAY
    c.rgb = vec3(dot(c.rgb, vec3(0.299, 0.587, 0.114)));
#endif
    c *= v_color;
#ifdef EFFECT_FLASH
    c.rgb = mix(c.rgb, _FlashColor.rgb, (1.0 - v_progress) * _FlashColor.a);
#endif
#ifdef EFFECT_DISSIPATION
    c.a *= 1.0 - v_progress;
#endif
    fragColor = c;
}
#endif
