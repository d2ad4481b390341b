/*
 * Small float vectors, shading helpers and a bilinear texture reader, from which the scene
 * functions declared at the end work out the colour of one pixel. A caller fills an Inputs, for
 * instance with fixedUniforms, adds a background image where one is sampled, and passes it with a
 * uv position to a scene function. The vector operators work component by component as in GLSL, so
 * formulas can be written out almost unchanged.
 */
#pragma once

// C++ evaluations of the visualisation scenes' formulas, one pixel at a time, to check the GLSL
// ports against: float arithmetic written out from the formulas, not from the shader text.
#include "KorvoPch.h"
#include "UI/Visualization/PerFrameConstants.h"

#include <array>

namespace shaderref
{
struct V2 { float x = 0, y = 0; };
struct V3 { float x = 0, y = 0, z = 0; };

inline V2 operator+ (V2 a, V2 b) { return { a.x + b.x, a.y + b.y }; }
inline V2 operator- (V2 a, V2 b) { return { a.x - b.x, a.y - b.y }; }
// Multiplies component by component, as GLSL does; the dot product is dot2.
inline V2 operator* (V2 a, V2 b) { return { a.x * b.x, a.y * b.y }; }
inline V2 operator/ (V2 a, V2 b) { return { a.x / b.x, a.y / b.y }; }
inline V2 operator* (V2 a, float s) { return { a.x * s, a.y * s }; }
inline V2 operator+ (V2 a, float s) { return { a.x + s, a.y + s }; }
inline V2 operator- (V2 a, float s) { return { a.x - s, a.y - s }; }
inline V3 operator+ (V3 a, V3 b) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
inline V3 operator- (V3 a, V3 b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
inline V3 operator* (V3 a, V3 b) { return { a.x * b.x, a.y * b.y, a.z * b.z }; }
inline V3 operator* (V3 a, float s) { return { a.x * s, a.y * s, a.z * s }; }
inline V3 operator/ (V3 a, V3 b) { return { a.x / b.x, a.y / b.y, a.z / b.z }; }
inline V3 operator+ (V3 a, float s) { return { a.x + s, a.y + s, a.z + s }; }
inline V3 operator- (V3 a, float s) { return { a.x - s, a.y - s, a.z - s }; }
inline V3& operator+= (V3& a, V3 b) { a = a + b; return a; }

// Rounds down rather than toward zero, so negative input also lands in 0 to 1: fract (-0.25) is
// 0.75.
inline float fract (float v) { return v - std::floor (v); }
inline V2 fract (V2 v) { return { fract (v.x), fract (v.y) }; }
inline V3 fract (V3 v) { return { fract (v.x), fract (v.y), fract (v.z) }; }
inline V2 floor2 (V2 v) { return { std::floor (v.x), std::floor (v.y) }; }
inline float clampf (float v, float lo, float hi) { return std::min (std::max (v, lo), hi); }
inline V3 clamp3 (V3 v) { return { clampf (v.x, 0, 1), clampf (v.y, 0, 1), clampf (v.z, 0, 1) }; }
inline float mixf (float a, float b, float t) { return a + (b - a) * t; }
inline V3 mix3 (V3 a, V3 b, float t) { return a + (b - a) * t; }
// The edges must differ, as their difference is the divisor. They may be given in falling order,
// which turns the ramp round: smooth (1, 0, 0.25) has t = 0.75 and gives 0.84375.
inline float smooth (float e0, float e1, float v) { const float t = clampf ((v - e0) / (e1 - e0), 0, 1); return t * t * (3 - 2 * t); }
inline float dot2 (V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
inline float dot3 (V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float len2 (V2 a) { return std::sqrt (dot2 (a, a)); }
inline float len3 (V3 a) { return std::sqrt (dot3 (a, a)); }
// Needs a vector of non-zero length; a zero vector comes out as NaN.
inline V3 normalise (V3 a) { return a * (1.0f / len3 (a)); }
inline V3 cross3 (V3 a, V3 b) { return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x }; }
// The result takes the sign of b, unlike std::fmod: modf2 (-0.5, 2) is 1.5, where fmod gives -0.5.
// Repeating patterns therefore continue unbroken across zero.
inline float modf2 (float a, float b) { return a - b * std::floor (a / b); }
inline V2 mod2 (V2 a, float b) { return { modf2 (a.x, b), modf2 (a.y, b) }; }
// A negative component with a fractional exponent gives NaN; max0 can cut such components off
// first.
inline V3 pow3 (V3 a, float e) { return { std::pow (a.x, e), std::pow (a.y, e), std::pow (a.z, e) }; }
inline V3 max0 (V3 a) { return { std::max (a.x, 0.0f), std::max (a.y, 0.0f), std::max (a.z, 0.0f) }; }
inline float luma (V3 c) { return dot3 (c, { 0.299f, 0.587f, 0.114f }); }
inline V2 rotCcw (V2 q, float a) { return { q.x * std::cos (a) - q.y * std::sin (a), q.x * std::sin (a) + q.y * std::cos (a) }; }
// Each channel is a cosine wave over x, with c as its frequency and d as its phase, kept within 0
// to 1. Where c * x + d is a whole number the channel is 1, and halfway between two whole numbers
// it is 0.
inline V3 cosPalette (float x, V3 c, V3 d)
{
    const float tau = 6.28318530718f;
    return { 0.5f + 0.5f * std::cos (tau * (c.x * x + d.x)), 0.5f + 0.5f * std::cos (tau * (c.y * x + d.y)), 0.5f + 0.5f * std::cos (tau * (c.z * x + d.z)) };
}

constexpr float PI = 3.14159265359f;
constexpr float TAU = 6.28318530718f;

// The linear, clamp-to-edge sampler over an 8-bit image.
struct Texture
{
    // Must hold at least one pixel before texel or sample is called, as the coordinate limits are
    // taken from its size.
    juce::Image image;

    V3 texel (int x, int y) const
    {
        x = juce::jlimit (0, image.getWidth() - 1, x);
        y = juce::jlimit (0, image.getHeight() - 1, y);
        const auto c = image.getPixelAt (x, y);
        return { c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue() };
    }

    V3 sample (V2 uv) const
    {
        // Texel centres lie at half positions, hence the 0.5. In an image 4 wide, uv.x = 0.375
        // gives fx = 1, which is texel 1 alone; uv.x = 0 gives -0.5, an even mix of texels -1 and
        // 0, both read as the edge texel.
        const float fx = uv.x * (float) image.getWidth() - 0.5f, fy = uv.y * (float) image.getHeight() - 0.5f;
        // A plain cast would turn -0.5 into 0 and make the weight below negative, so the floor
        // comes first.
        const int x0 = (int) std::floor (fx), y0 = (int) std::floor (fy);
        const float tx = fx - (float) x0, ty = fy - (float) y0;
        return mix3 (mix3 (texel (x0, y0), texel (x0 + 1, y0), tx), mix3 (texel (x0, y0 + 1), texel (x0 + 1, y0 + 1), tx), ty);
    }
};

struct Inputs
{
    PerFrameConstants c;
    Texture background;

    float freq (int i) const { return c.uFreqs[juce::jlimit (0, 127, i)]; }
    float energy() const { return 0.6f * c.uBass + 0.3f * c.uMid + 0.1f * c.uHigh; }
    // Only x is scaled, so a unit is equally long both ways and the height spans -0.5 to 0.5. At
    // 1600 by 800, uv (1, 0.5) becomes (1, 0).
    V2 centred (V2 uv) const { return (uv - 0.5f) * V2 { c.uResolution[0] / c.uResolution[1], 1.0f }; }
};

// The uniforms the pixel checks render with, no background yet: a fixed time, band levels and
// a smooth spectrum (starting at `spectrumPhase`), and no mouse.
inline Inputs fixedUniforms (int w, int h, float spectrumPhase)
{
    Inputs in;
    in.c.uResolution[0] = (float) w;
    in.c.uResolution[1] = (float) h;
    in.c.uMousePos[0] = in.c.uMousePos[1] = -1.0f;
    in.c.uTime = 3.7f;
    in.c.uBass = 0.6f;
    in.c.uMid = 0.4f;
    in.c.uHigh = 0.3f;
    // The sine is shifted and halved to stay within 0 to 1; one wave takes about 17 bands.
    for (int i = 0; i < 128; ++i)
        in.c.uFreqs[i] = 0.5f + 0.5f * std::sin ((float) i * 0.37f + spectrumPhase);
    return in;
}

inline float hash21 (V2 q)
{
    V3 a = fract (V3 { q.x, q.y, q.x } * V3 { 213.897f, 653.453f, 253.098f });
    const float d = dot3 (a, V3 { a.y, a.z, a.x } + 79.76f);
    // Adding the same sum to all three components makes each depend on both coordinates before the
    // final product.
    a = a + d;
    return fract ((a.x + a.y) * a.z);
}
// The large factor magnifies the last bits of the sine, so even a tiny difference in how a
// platform rounds it can change the result completely.
inline float hashV (V2 q) { return fract (std::sin (dot2 (q, { 127.1f, 311.7f })) * 43758.5453f); }
inline float hash1 (float n) { return fract (std::sin (n) * 43758.5453f); }

V3 universeWithin (const Inputs& in, V2 uv);
V3 ambientFlow (const Inputs& in, V2 uv);
V3 cyberGrid (const Inputs& in, V2 uv);
V3 cyberGrid (const Inputs& in, V2 uv, bool particles);
// CyberGrid's particles, and how much of a pixel they cover (0 to 1) with the one that covers most.
std::array<V2, 30> cyberGridParticles (const Inputs& in);
// The places come from cyberGridParticles, which takes no uv, so one array can serve all pixels of
// the same Inputs. The index goes out through which.
float cyberGridParticleCover (const Inputs& in, const std::array<V2, 30>& places, V2 uv, int& which);
V3 spectrumBars (const Inputs& in, V2 uv);
V3 fractal (const Inputs& in, V2 uv);
// Vinly's distance before anti-aliasing (negative inside the disc's shapes).
float vinlyDistance (const Inputs& in, V2 uv);
V3 vinly (const Inputs& in, V2 uv);
V3 staticBackground (const Inputs& in, V2 uv);
}
