/*
 * Holds the GLSL text of filters that work on a picture in srcTex. videoCommon relies on the
 * prelude's vUV, uResolution and freq(), and the bodies rely on both, so the order is prelude,
 * videoCommon, body. Single-pass filters define fs_main; the sharpening and upscaling texts hold
 * one function per pass, and data moves between passes only through textures. Settings come from
 * param(), and the same index means something different in each body.
 */
#include "Shaders/VideoEffectShaders.h"

namespace KorvoShaders
{
const char* const videoCommon = R"GLSL(
float luma709 (vec3 c) { return dot (c, vec3 (0.2126, 0.7152, 0.0722)); }
vec2 onePixel() { return 1.0 / uResolution; }
vec3 tap (sampler2D t, vec2 uv) { return texture (t, uv).rgb; }
// The input's texel at an offset (in texels) from this pixel's own, clamped to the edge: what the
// linear sampler gives at a texel's centre, from one fetch instead of the filter's four. For
// inputs of the pass's own size, whose texel centres the neighbourhood taps sit on.
vec3 texel (sampler2D t, ivec2 offset)
{
    ivec2 size = textureSize (t, 0);
    return texelFetch (t, clamp (ivec2 (vUV * vec2 (size)) + offset, ivec2 (0), size - 1), 0).rgb;
}
float maxOf (vec3 c) { return max (c.r, max (c.g, c.b)); }
// Levels across the spectrum: position 0..1 onto the 128 bins.
float levelAt (float x) { return freq (int (clamp (x, 0.0, 1.0) * 127.0)); }
)GLSL";

// The first pass adds back the difference from a 3 by 3 blur whose weights sum to 16. The amount
// is zero below a contrast of 0.015, so flat areas and faint noise stay as they are, and above
// 0.55, where hard edges would ring; at 0.4 with param (0) = 1 it is 0.675. The clamp lets the
// result pass the neighbours' extremes by a quarter of their range at param (1) = 1. The second
// pass gates on variance, the mean of squares less the squared mean, and allows no overshoot. Its
// saturation gain of 1.04 applies even when param (0) is 0.
const char* const adaptiveSharpenBody = R"GLSL(
vec4 as_pass1()
{
    vec3 c = texel (srcTex, ivec2 (0, 0));
    vec3 n = texel (srcTex, ivec2 (0, -1)), s = texel (srcTex, ivec2 (0, 1));
    vec3 w = texel (srcTex, ivec2 (-1, 0)), e = texel (srcTex, ivec2 (1, 0));
    vec3 nw = texel (srcTex, ivec2 (-1, -1)), ne = texel (srcTex, ivec2 (1, -1));
    vec3 sw = texel (srcTex, ivec2 (-1, 1)), se = texel (srcTex, ivec2 (1, 1));
    vec3 blur = (4.0 * c + 2.0 * (n + s + w + e) + (nw + ne + sw + se)) / 16.0;
    vec3 detail = c - blur;
    vec3 mn = min (min (min (min (c, n), min (s, w)), min (min (e, nw), min (ne, sw))), se);
    vec3 mx = max (max (max (max (c, n), max (s, w)), max (max (e, nw), max (ne, sw))), se);
    vec3 range = mx - mn;
    float contrast = maxOf (range);
    float amount = 1.35 * param (0) * smoothstep (0.015, 0.06, contrast) * (1.0 - smoothstep (0.25, 0.55, contrast));
    vec3 o = range * 0.25 * param (1);
    vec3 sharp = clamp (c + detail * amount, mn - o, mx + o);
    return vec4 (sharp, 1.0);
}

vec4 as_pass2()
{
    vec3 c = texel (srcTex, ivec2 (0, 0));
    vec3 n = texel (srcTex, ivec2 (0, -1)), s = texel (srcTex, ivec2 (0, 1));
    vec3 w = texel (srcTex, ivec2 (-1, 0)), e = texel (srcTex, ivec2 (1, 0));
    vec3 nw = texel (srcTex, ivec2 (-1, -1)), ne = texel (srcTex, ivec2 (1, -1));
    vec3 sw = texel (srcTex, ivec2 (-1, 1)), se = texel (srcTex, ivec2 (1, 1));
    vec3 sum = c + n + s + w + e + nw + ne + sw + se;
    vec3 sumSq = c * c + n * n + s * s + w * w + e * e + nw * nw + ne * ne + sw * sw + se * se;
    float variance = maxOf (sumSq / 9.0 - (sum / 9.0) * (sum / 9.0));
    float gate = smoothstep (0.0003, 0.003, variance);
    vec3 mn = min (min (min (min (c, n), min (s, w)), min (min (e, nw), min (ne, sw))), se);
    vec3 mx = max (max (max (max (c, n), max (s, w)), max (max (e, nw), max (ne, sw))), se);
    vec3 sharp = clamp (c + (4.0 * c - (n + s + w + e)) * 0.12 * gate * param (0), mn, mx);
    sharp = mix (vec3 (luma709 (sharp)), sharp, 1.04);
    return vec4 (sharp, 1.0);
}
)GLSL";

const char* const fsrcnnxBody = R"GLSL(
vec4 fsx_feat()
{
    float c = luma709 (texel (srcTex, ivec2 (0, 0)));
    float n = luma709 (texel (srcTex, ivec2 (0, -1))), s = luma709 (texel (srcTex, ivec2 (0, 1)));
    float w = luma709 (texel (srcTex, ivec2 (-1, 0))), e = luma709 (texel (srcTex, ivec2 (1, 0)));
    float nw = luma709 (texel (srcTex, ivec2 (-1, -1))), ne = luma709 (texel (srcTex, ivec2 (1, -1)));
    float sw = luma709 (texel (srcTex, ivec2 (-1, 1))), se = luma709 (texel (srcTex, ivec2 (1, 1)));
    float gx = (ne + 2.0 * e + se) - (nw + 2.0 * w + sw);
    float gy = (sw + 2.0 * s + se) - (nw + 2.0 * n + ne);
    float mn = min (min (min (min (c, n), min (s, w)), min (min (e, nw), min (ne, sw))), se);
    float mx = max (max (max (max (c, n), max (s, w)), max (max (e, nw), max (ne, sw))), se);
    return vec4 (c, gx, gy, mx - mn);
}

vec4 fsx_up()
{
    vec2 cc = vUV * uResolution - 0.5;
    vec2 base = floor (cc);
    vec2 f = cc - base;
    // The four texel centres around the position, fetched as they are (the sampler gives the
    // same there), clamped to the edge.
    ivec2 last = textureSize (uTex0, 0) - 1, b = ivec2 (base);
    vec3 t00 = texelFetch (uTex0, clamp (b, ivec2 (0), last), 0).rgb;
    vec3 t10 = texelFetch (uTex0, clamp (b + ivec2 (1, 0), ivec2 (0), last), 0).rgb;
    vec3 t01 = texelFetch (uTex0, clamp (b + ivec2 (0, 1), ivec2 (0), last), 0).rgb;
    vec3 t11 = texelFetch (uTex0, clamp (b + ivec2 (1, 1), ivec2 (0), last), 0).rgb;
    vec4 feat = texture (uTex1, vUV);
    vec2 g = feat.yz;
    float len = length (g);
    vec2 dir = len > 1e-5 ? g / len : vec2 (1.0, 0.0);
    float k = 8.0 * clamp (4.0 * feat.w, 0.0, 1.0) * (0.4 + 0.6 * param (0));
    float d00 = dot (vec2 (0.0, 0.0) - f, dir), d10 = dot (vec2 (1.0, 0.0) - f, dir);
    float d01 = dot (vec2 (0.0, 1.0) - f, dir), d11 = dot (vec2 (1.0, 1.0) - f, dir);
    float w00 = (1.0 - f.x) * (1.0 - f.y) * exp (-k * d00 * d00);
    float w10 = f.x * (1.0 - f.y) * exp (-k * d10 * d10);
    float w01 = (1.0 - f.x) * f.y * exp (-k * d01 * d01);
    float w11 = f.x * f.y * exp (-k * d11 * d11);
    vec3 sum = t00 * w00 + t10 * w10 + t01 * w01 + t11 * w11;
    return vec4 (sum / max (w00 + w10 + w01 + w11, 1e-5), 1.0);
}

vec4 fsx_refine()
{
    // Its pixel is 1 / (2 x uResolution): one texel of the 2x input it reads.
    vec3 c = texel (srcTex, ivec2 (0, 0));
    vec3 n = texel (srcTex, ivec2 (0, -1)), s = texel (srcTex, ivec2 (0, 1));
    vec3 w = texel (srcTex, ivec2 (-1, 0)), e = texel (srcTex, ivec2 (1, 0));
    vec3 nn = texel (srcTex, ivec2 (0, -2)), ss = texel (srcTex, ivec2 (0, 2));
    vec3 ww = texel (srcTex, ivec2 (-2, 0)), ee = texel (srcTex, ivec2 (2, 0));
    vec3 blur = (n + s + w + e) / 4.0;
    vec3 mn4 = min (min (n, s), min (w, e)), mx4 = max (max (n, s), max (w, e));
    vec3 range = mx4 - mn4;
    float peak = maxOf (range);
    float weight = 0.5 + 0.5 * clamp (1.0 - 2.5 * peak, 0.0, 1.0);
    vec3 result = c + (c - blur) * 2.0 * weight * param (0);
    result = clamp (result, min (mn4, c) - 0.25 * range, max (mx4, c) + 0.25 * range);
    vec3 blur5 = (6.0 * c + 4.0 * (n + s + w + e) + 2.0 * (nn + ss + ww + ee)) / 30.0;
    result += (c - blur5) * 1.2 * weight * param (1);
    result = clamp (result, min (mn4, c) - 0.3 * range, max (mx4, c) + 0.3 * range);
    result = mix (vec3 (luma709 (result)), result, 1.1);
    return vec4 (result, 1.0);
}
)GLSL";

// Bin 38 pulls the picture towards the centre, by val of at most 0.4. Bin 0 drives the colour
// split through a cube, so quiet beats hardly show: 0.5 gives 0.5, and the cap of 0.8 is met near
// 0.58. Red and blue shift by different amounts while green stays put; speed 0 holds the split
// steady and speed 1 swings it from side to side. With all levels at 0 and no scan lines the
// result is 1.2 times the source. At pixel centres the sine alternates between 1 and -1, so every
// other row is darkened, to 0.55 at full strength.
const char* const amvBody = R"GLSL(
vec4 fs_main()
{
    float intensityParam = param (0), speed = param (1), chroma = param (2), scanline = param (3);
    float val = clamp (levelAt (0.3) * 0.6 * intensityParam, 0.0, 0.4);
    vec2 v = vUV;
    vec2 uv = v - (v - 0.5) * val * length (v - vec2 (0.5, 0.5));
    float inside = (uv.x >= 0.0 && uv.x <= 1.0 && uv.y >= 0.0 && uv.y <= 1.0) ? 1.0 : 0.0;
    vec3 c4 = tap (srcTex, uv) * val;

    float glow = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        vec2 off = vec2 ((i & 1) != 0 ? -0.5 : 0.0, (i & 2) != 0 ? -0.5 : 0.0) * 0.00002;
        glow += maxOf (1.0 - floor (tap (srcTex, uv + off) + 0.5));
    }
    glow *= clamp (levelAt (1.0), 0.0, 0.6) * 0.2;

    // The beat: the mean of 50 levels at -1 + k x 0.0002, positions that all clamp to 0, so the
    // mean is that one level (read once, not 50 times per pixel).
    float mean = levelAt (0.0);
    float intensity = clamp (4.0 * mean * mean * mean, 0.0, 0.8) * intensityParam;

    float wobble = sin (6.0 * uTime * speed) * 0.5 + 0.5;
    float axis = mix (1.0, 2.0 * wobble - 1.0, clamp (speed, 0.0, 1.0));
    float red = tap (srcTex, v - vec2 (-0.01, 0.0) * intensity * chroma * axis).r;
    float green = texel (srcTex, ivec2 (0, 0)).g;
    float blue = tap (srcTex, v + vec2 (0.02, 0.0) * intensity * chroma * axis).b;

    vec3 result = vec3 (red, green, blue) * 0.6 + inside * tap (srcTex, uv) * 0.6 + glow * 0.4 + c4 * 0.4;
    if (scanline > 0.0)
    {
        float lines = sin (vUV.y * uResolution.y * PI) * 0.5 + 0.5;
        result *= mix (1.0, 0.55 + 0.45 * lines, scanline);
    }
    return vec4 (result, 1.0);
}
)GLSL";

// With all four settings at 0 the picture passes through unchanged. warm bends each channel by its
// own exponent and gain: at 1, a grey of 0.5 becomes about 0.64 red, 0.52 green and 0.44 blue.
// fade then squeezes 0..1 into 0.12..0.77 at full strength, so black turns grey. Grain comes last,
// at most 0.06 either way, and its seed includes uTime so the pattern changes as time runs; the
// final clamp catches what it pushes out of range.
const char* const vintageBody = R"GLSL(
float grainRand (vec2 q) { return fract (sin (dot (q, vec2 (12.9898, 78.233))) * 43758.5453); }
vec4 fs_main()
{
    float warm = param (0), fade = param (1), desat = param (2), grain = param (3);
    vec3 c = texel (srcTex, ivec2 (0, 0));
    c.r = pow (c.r, mix (1.0, 0.85, warm)) * mix (1.0, 1.15, warm);
    c.g = pow (c.g, mix (1.0, 0.95, warm));
    c.b = pow (c.b, mix (1.0, 1.10, warm)) * mix (1.0, 0.95, warm);
    c = clamp (mix (c, vec3 (luma601 (c)), desat), 0.0, 1.0);
    c = c * (1.0 - 0.35 * fade) + 0.12 * fade;
    if (grain > 0.0)
        c += (grainRand (vUV * (0.1 * uTime + 1.0)) - 0.5) * 0.12 * grain;
    return vec4 (clamp (c, 0.0, 1.0), 1.0);
}
)GLSL";

// Tints by luma: shadows below 0.35 turn cooler and highlights above 0.55 warmer, with the middle
// left alone. l is measured once before both tints, so the first cannot shift the second. The gain
// of 1.04 and lift of 0.015 apply at any setting, so zero settings still change the picture. At
// vignette 1 a corner keeps about 0.6 of its light. bar is a share of the height for each strip,
// and comes last so the strips stay black.
const char* const cinematicBody = R"GLSL(
vec4 fs_main()
{
    float contrast = param (0), amount = param (1), vignette = param (2), bar = param (3);
    vec3 c = texel (srcTex, ivec2 (0, 0));
    vec3 colour = mix (c, smoothstep (0.05, 0.95, c), contrast);
    float l = luma709 (colour);
    colour *= mix (vec3 (1.0), vec3 (0.94, 0.98, 1.05), (1.0 - smoothstep (0.0, 0.35, l)) * amount);
    colour *= mix (vec3 (1.0), vec3 (1.04, 0.98, 0.91), smoothstep (0.55, 1.0, l) * amount);
    colour = colour * 1.04 + 0.015;
    vec2 d = vUV - 0.5;
    colour *= smoothstep (0.25, 1.0, 1.0 - dot (d, d) * 0.65 * vignette);
    if (bar > 0.0 && (vUV.y < bar || vUV.y > 1.0 - bar))
        colour = vec3 (0.0);
    return vec4 (clamp (colour, 0.0, 1.0), 1.0);
}
)GLSL";

// contrast is neutral at 1, not 0: the slope about mid grey is 1.1 at 2 and 0.9 at 0. The clamp
// has to come before the half-strength screen blend, whose square would turn values above 1 back
// down; 0.5 becomes 0.625 there. Shadows are then warmed and highlights cooled, both judged by the
// luma after that blend, and dark tones lose up to 8 percent of their saturation. The last mix
// starts from the untouched source, so strength 0 switches the whole look off.
const char* const fujiBody = R"GLSL(
vec4 fs_main()
{
    float strength = param (0), warmth = param (1), contrast = param (2), lift = param (3);
    vec3 source = texel (srcTex, ivec2 (0, 0));
    vec3 colour = source;
    colour += lift * (1.0 - smoothstep (0.0, 0.4, colour)) * 0.12;
    colour = clamp ((colour - 0.5) * (1.0 + 0.10 * (contrast - 1.0)) + 0.5, 0.0, 1.0);
    colour = mix (colour, 1.0 - (1.0 - colour) * (1.0 - colour), 0.5);
    float l = luma709 (colour);
    float shadow = 1.0 - smoothstep (0.0, 0.45, l);
    float highlight = smoothstep (0.55, 1.0, l);
    colour *= mix (vec3 (1.0), mix (vec3 (1.0), vec3 (1.05, 1.02, 0.93), warmth), shadow);
    colour *= mix (vec3 (1.0), mix (vec3 (1.0), vec3 (0.98, 1.00, 1.04), warmth), highlight);
    colour.g += shadow * 0.015 * warmth;
    colour = mix (vec3 (luma709 (colour)), colour, mix (0.92, 1.0, l));
    return vec4 (clamp (mix (source, colour, strength), 0.0, 1.0), 1.0);
}
)GLSL";

const char* const animeBody = R"GLSL(
vec3 toHsv (vec3 c)
{
    vec4 K = vec4 (0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix (vec4 (c.bg, K.wz), vec4 (c.gb, K.xy), step (c.b, c.g));
    vec4 q = mix (vec4 (p.xyw, c.r), vec4 (c.r, p.yzx), step (p.x, c.r));
    float d = q.x - min (q.w, q.y);
    float e = 1.0e-10;
    return vec3 (abs (q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}
vec3 fromHsv (vec3 c)
{
    vec4 K = vec4 (1.0, 2.0 / 3.0, 1.0 / 3.0, 3.0);
    vec3 p = abs (fract (c.xxx + K.xyz) * 6.0 - K.www);
    return c.z * mix (K.xxx, clamp (p - K.xxx, 0.0, 1.0), c.y);
}
vec4 fs_main()
{
    float sharpen = param (0), saturation = param (1), lineDark = param (2), bloom = param (3);
    vec2 px = onePixel();
    vec3 c = texel (srcTex, ivec2 (0, 0));
    vec3 hsv = toHsv (c);
    float t = clamp (floor (4.0 * hsv.z) / 4.0 + smoothstep (0.0, 0.06, fract (4.0 * hsv.z)) * 0.25, 0.0, 1.0);
    float sat = floor (3.0 * hsv.y) / 3.0;
    sat = clamp (sat * (1.0 + 0.35 * saturation) + 0.08 * saturation, 0.0, 1.0);
    float shadowW = 1.0 - smoothstep (0.0, 0.28, t);
    float highW = smoothstep (0.58, 1.0, t);
    vec3 tone = mix (mix (vec3 (1.00, 0.98, 0.95), vec3 (0.72, 0.78, 0.98), shadowW), vec3 (1.08, 1.02, 0.80), highW);
    vec3 colour = fromHsv (vec3 (hsv.x, sat, t)) * tone;
    float tc = clamp (t, 0.0, 1.0);
    colour += tc * tc * tc * 0.22 * vec3 (1.08, 1.02, 0.80);

    float n = luma709 (texel (srcTex, ivec2 (0, -1))), s = luma709 (texel (srcTex, ivec2 (0, 1)));
    float w = luma709 (texel (srcTex, ivec2 (-1, 0))), e = luma709 (texel (srcTex, ivec2 (1, 0)));
    float nw = luma709 (texel (srcTex, ivec2 (-1, -1))), ne = luma709 (texel (srcTex, ivec2 (1, -1)));
    float sw = luma709 (texel (srcTex, ivec2 (-1, 1))), se = luma709 (texel (srcTex, ivec2 (1, 1)));
    float gx = (ne + 2.0 * e + se) - (nw + 2.0 * w + sw);
    float gy = (sw + 2.0 * s + se) - (nw + 2.0 * n + ne);
    float edge = sqrt (gx * gx + gy * gy);
    float lo = mix (0.18, 0.04, clamp (sharpen / 2.0, 0.0, 1.0));
    float hi = mix (0.40, 0.16, clamp (sharpen / 2.0, 0.0, 1.0));
    colour = mix (colour, vec3 (0.015, 0.02, 0.04), clamp (smoothstep (lo, hi, edge) * 0.68 * lineDark, 0.0, 1.0));

    if (bloom > 0.0)
    {
        vec3 blur = (tap (srcTex, vUV + vec2 (-2.5, -2.5) * px) + tap (srcTex, vUV + vec2 (2.5, -2.5) * px)
                     + tap (srcTex, vUV + vec2 (-2.5, 2.5) * px) + tap (srcTex, vUV + vec2 (2.5, 2.5) * px)) / 4.0;
        colour += max (blur - 0.6, 0.0) * 2.0 * bloom;
    }
    return vec4 (clamp (colour, 0.0, 1.0), 1.0);
}
)GLSL";
}
