#pragma once

// C++ evaluations of the video effects' formulas (one pixel at a time, from the formulas rather
// than the shader text), to check the GLSL passes against.
#include "Gui/ShaderReference.h"

namespace shaderref
{
inline float luma709 (V3 c) { return dot3 (c, { 0.2126f, 0.7152f, 0.0722f }); }
inline float maxOf (V3 c) { return std::max ({ c.x, c.y, c.z }); }
inline V3 min3 (V3 a, V3 b) { return { std::min (a.x, b.x), std::min (a.y, b.y), std::min (a.z, b.z) }; }
inline V3 max3 (V3 a, V3 b) { return { std::max (a.x, b.x), std::max (a.y, b.y), std::max (a.z, b.z) }; }
inline V3 clampV (V3 v, V3 lo, V3 hi) { return min3 (max3 (v, lo), hi); }
inline V3 splat (float v) { return { v, v, v }; }
inline V3 mixV (V3 a, V3 b, V3 t) { return { mixf (a.x, b.x, t.x), mixf (a.y, b.y, t.y), mixf (a.z, b.z, t.z) }; }

// The 3×3 neighbourhood at one pixel of the render size; index 4 is the centre, rows north first.
struct Neighbourhood
{
    V3 v[9];
    V3 c() const { return v[4]; }
    V3 n() const { return v[1]; }
    V3 s() const { return v[7]; }
    V3 w() const { return v[3]; }
    V3 e() const { return v[5]; }
    V3 nw() const { return v[0]; }
    V3 ne() const { return v[2]; }
    V3 sw() const { return v[6]; }
    V3 se() const { return v[8]; }
};
Neighbourhood neighbourhood (const Texture& t, V2 uv, V2 px);

V3 amv (const Inputs& in, V2 uv);
V3 vintage (const Inputs& in, V2 uv);
V3 cinematic (const Inputs& in, V2 uv);
V3 fuji (const Inputs& in, V2 uv);
V3 anime (const Inputs& in, V2 uv);
V3 adaptiveSharpenPass1 (const Inputs& in, V2 uv);
V3 adaptiveSharpenPass2 (const Inputs& in, V2 uv); // `background` holds the pass-1 image
// FSRCNNX end to end at an output pixel (the output is 2× the render size); float intermediates.
V3 fsrcnnx (const Inputs& in, V2 uvOut);
}
