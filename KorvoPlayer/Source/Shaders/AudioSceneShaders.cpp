/*
 * Holds the GLSL text of the audio-driven scenes as string constants. A fragment shader starts
 * with prelude, which declares the uniform block, samplers and shared helpers; the body after it
 * defines a function that returns the pixel's colour but no main, so neither compiles into a
 * shader alone. Sound reaches a body as the uBass, uMid and uHigh bands, which energyLevel()
 * blends, and as 128 levels through freq(), which clamps its index. Nothing is kept between
 * frames: motion comes from uTime. Bodies reuse names such as fs_main and rotCcw, so one shader
 * can take only one body.
 */
#include "Shaders/AudioSceneShaders.h"

// The uniform block is std140: float arrays would pad every element to 16 bytes, so the 128
// levels are 32 vec4 and the 8 parameters 2 vec4, which keeps the block at 576 bytes and lets the
// C++ side fill it as plain float arrays.
namespace KorvoShaders
{
// One triangle that covers the screen, drawn upside down so that row 0 of every target is the
// top (v = 0), as images are stored: uploads, passes reading earlier passes and the read-back
// then need no flips.
#define KORVO_SCREEN_TRIANGLE                                                                      \
    "void screenTriangle()\n"                                                                       \
    "{\n"                                                                                           \
    "    vec2 pos = vec2 (gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"          \
    "    vUV = vec2 (pos.x * 0.5 + 0.5, -pos.y * 0.5 + 0.5);\n"                                      \
    "    gl_Position = vec4 (pos.x, -pos.y, 0.0, 1.0);\n"                                            \
    "}\n"

// A body may have a vertex stage of its own (vs_main, under KORVO_VERTEX_STAGE): the renderer
// then builds the vertex shader from the same source, for what is the same at every pixel.
const char* const prelude = R"GLSL(#version 330 core
layout(std140) uniform PerFrameConstants
{
    vec2 uResolution;
    vec2 uMousePos;
    float uTime;
    float uBass;
    float uMid;
    float uHigh;
    vec4 uFreqs[32];
    vec4 uParams[2]; // the eight VideoEffectParams values
};
uniform sampler2D uTex0;
uniform sampler2D uTex1;
uniform sampler2D uTex2;
#define uBackground uTex0
#define srcTex uTex0
#ifdef KORVO_VERTEX_STAGE
out vec2 vUV;
)GLSL" KORVO_SCREEN_TRIANGLE R"GLSL(
#else
in vec2 vUV;
out vec4 fragColor;
#endif
const float PI = 3.14159265359;
const float TAU = 6.28318530718;
float freq (int i) { i = clamp (i, 0, 127); return uFreqs[i >> 2][i & 3]; }
float param (int i) { return uParams[i >> 2][i & 3]; }
float luma601 (vec3 c) { return dot (c, vec3 (0.299, 0.587, 0.114)); }
vec2 centredPos() { return (vUV - 0.5) * vec2 (uResolution.x / uResolution.y, 1.0); }
float energyLevel() { return 0.6 * uBass + 0.3 * uMid + 0.1 * uHigh; }
float hash21 (vec2 q)
{
    vec3 a = fract (vec3 (q.x, q.y, q.x) * vec3 (213.897, 653.453, 253.098));
    a += dot (a, a.yzx + 79.76);
    return fract ((a.x + a.y) * a.z);
}
float hash (vec2 q) { return fract (sin (dot (q, vec2 (127.1, 311.7))) * 43758.5453); }
float hash1 (float n) { return fract (sin (n) * 43758.5453); }
)GLSL";

// A complete shader that does not use the prelude, so it carries its own version line and declares
// vUV itself; the name and type must match the prelude's input. It needs no vertex attributes,
// only a draw of three vertices: ids 0, 1 and 2 land at (-1, 1), (3, 1) and (-1, -3) with vUV (0,
// 1), (2, 1) and (0, -1), so the visible part runs from 0 to 1 on both axes. The negated y also
// makes the winding clockwise, which back-face culling would drop under GL's default front face.
const char* const vertexSource = "#version 330 core\nout vec2 vUV;\n" KORVO_SCREEN_TRIANGLE "void main() { screenTriangle(); }\n";

// Four layers of a moving net grow towards the viewer: z runs from 0 to 1 and wraps, while size
// falls from 15 cells to 1. The fade is zero at both ends of z, which hides the wrap. The layers
// take bins 0, 32, 64 and 96. In net, a point's place comes from a hash of its own cell, so
// neighbouring cells agree on it and lines meet at cell borders. The centre point joins all nine
// points, itself included, and there the 1e-6 in segDist prevents a division by zero. Four more
// lines join the side neighbours, since those can cut this cell's corners.
const char* const universeWithinBody = R"GLSL(
float segDist (vec2 p, vec2 a, vec2 b)
{
    vec2 pa = p - a, ba = b - a;
    float h = clamp (dot (pa, ba) / max (dot (ba, ba), 1e-6), 0.0, 1.0);
    return length (pa - ba * h);
}
float netLine (vec2 q, vec2 a, vec2 b)
{
    float len = length (a - b);
    float fade = 0.8 * (smoothstep (1.5, 0.5, len) + smoothstep (0.05, 0.02, abs (len - 0.75)));
    return smoothstep (0.015, 0.003, segDist (q, a, b)) * fade;
}
float net (vec2 q, float n, float t, float level)
{
    vec2 id = floor (q) + n;
    q = fract (q) - 0.5;
    vec2 pts[9];
    int k = 0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            vec2 off = vec2 (float (x), float (y));
            float h = hash21 (id + off);
            float a = t + h;
            pts[k++] = off + vec2 (sin (a * fract (10.0 * h)), cos (a * fract (100.0 * h))) * 0.4;
        }
    float m = 0.0;
    float sparkle = 0.0;
    for (int i = 0; i < 9; ++i)
    {
        m += netLine (q, pts[4], pts[i]);
        float d = length (pts[i] - q);
        float pulse = sin ((fract (pts[i].x) + fract (pts[i].y) + t) * 5.0) * 0.4 + 0.6;
        sparkle += 0.005 / max (d * d, 1e-6) * smoothstep (1.0, 0.7, d) * pow (pulse, 20.0);
    }
    m += netLine (q, pts[1], pts[3]) + netLine (q, pts[1], pts[5]) + netLine (q, pts[7], pts[5]) + netLine (q, pts[7], pts[3]);
    float phase = ((sin (t + n) + sin (0.1 * t)) * 0.25 + 0.5 + 5.0 * pow (sin (0.1 * t) * 0.5 + 0.5, 50.0)) * (0.7 + 0.4 * level);
    return m + sparkle * phase;
}
vec4 fs_main()
{
    vec2 p = centredPos();
    float t = uTime * 0.1;
    float s = sin (t), c = cos (t);
    vec2 st = vec2 (c * p.x + s * p.y, -s * p.x + c * p.y);
    vec3 bg = texture (uBackground, vec2 (1.0 - vUV.x, vUV.y)).rgb;
    vec3 col = bg * 0.6;
    float m = 0.0;
    for (int layer = 0; layer < 4; ++layer)
    {
        float i = float (layer) * 0.25;
        float z = fract (t * 0.5 + i);
        float size = mix (15.0, 1.0, z);
        float fade = smoothstep (0.0, 0.6, z) * smoothstep (1.0, 0.8, z);
        m += fade * net (st * size, i, t, freq (int (floor (i * 128.0))));
    }
    float energy = energyLevel();
    vec3 base = vec3 (s, cos (0.2 * t), -sin (0.12 * t)) * 0.4 + 0.6;
    base = mix (base, vec3 (1.0, 0.5, 0.3), uBass * 0.5);
    base = mix (base, vec3 (0.3, 0.8, 1.0), uHigh * 0.3);
    col += base * m * energy;
    float v = 1.0 - 0.5 * length (vUV - 0.5);
    col *= v * v;
    col = pow (col, vec3 (0.85));
    col = mix (bg, col, 0.5 + 0.2 * energy);
    return vec4 (clamp (col, 0.0, 1.0), 1.0);
}
)GLSL";

// Bends the position twice, the second time at another speed and phase, then rotates and drifts
// it. The drift leaves 0..1, so mod and abs fold it back like a mirror without a seam: 1.2 becomes
// 0.8 and -0.3 becomes 0.3. The background is read only at the centres of an 8 by 8 grid and
// blended with eased weights, which leaves soft patches of colour: uv.x = 0.5 gives g = 3.5 and
// reads at 0.4375 and 0.5625. Near uv = 0 the cell is -1, so that read relies on the sampler's
// wrap mode. Below a luma of 0.06 the pastel takes over, so a black background still shows colour.
const char* const ambientFlowBody = R"GLSL(
vec2 flowWarp (vec2 q, float t, float amp)
{
    vec2 w;
    w.x = sin (2.1 * q.y + 0.9 * t) + 0.55 * sin (4.3 * q.y - 1.4 * t + 1.7 * q.x + 1.7);
    w.y = sin (1.9 * q.x - 0.8 * t) + 0.55 * sin (3.7 * q.x + 1.2 * t - 2.3 * q.y + 4.1);
    return q + amp * w;
}
vec4 fs_main()
{
    vec2 p = centredPos();
    float aspect = uResolution.x / max (uResolution.y, 1.0);
    float t = uTime * 0.22;
    float energy = energyLevel();
    float zoom = 1.0 + 0.06 * sin (0.55 * t) + 0.04 * uBass;
    vec2 q = flowWarp (p * zoom, t, 0.22 + 0.06 * energy);
    q = flowWarp (q, 1.6 * t + 7.3, 0.12 + 0.04 * energy);
    float a = 0.45 * t;
    vec2 r = vec2 (q.x * cos (a) - q.y * sin (a), q.x * sin (a) + q.y * cos (a));
    r += vec2 (0.05, -0.032) * t;
    vec2 uv = r / vec2 (aspect, 1.0) + 0.5;
    uv = 1.0 - abs (mod (uv, 2.0) - 1.0);
    vec2 g = uv * 8.0 - 0.5;
    vec2 cell = floor (g);
    vec2 f = g - cell;
    f = f * f * (3.0 - 2.0 * f);
    vec3 c00 = texture (uBackground, (cell + vec2 (0.5, 0.5)) / 8.0).rgb;
    vec3 c10 = texture (uBackground, (cell + vec2 (1.5, 0.5)) / 8.0).rgb;
    vec3 c01 = texture (uBackground, (cell + vec2 (0.5, 1.5)) / 8.0).rgb;
    vec3 c11 = texture (uBackground, (cell + vec2 (1.5, 1.5)) / 8.0).rgb;
    vec3 col = mix (mix (c00, c10, f.x), mix (c01, c11, f.x), f.y);
    vec3 pastel = vec3 (0.36, 0.42, 0.58) + 0.10 * vec3 (sin (3.1 * t), sin (2.3 * t + 2.1), sin (2.7 * t + 4.2));
    col = mix (col, pastel, 1.0 - smoothstep (0.0, 0.06, luma601 (col)));
    col = mix (vec3 (luma601 (col)), col, 1.14);
    col = max (col, 0.0); // the saturation step can leave a channel below 0, where pow is undefined
    col = col / (1.0 + 0.22 * col);
    col = pow (col, vec3 (0.92)) * 0.94;
    col += 0.012 * (hash21 (vUV * uResolution + fract (t) * 17.0) - 0.5);
    return vec4 (clamp (col, 0.0, 1.0), 1.0);
}
)GLSL";

// Stages add onto col in turn, so a part that adds zero can be left out; whoever changes a radius,
// wobble or width must change the matching reach too, or lit pixels are cut. For rings at level 0
// the reach is 0.03: dist 0.27 visits ring 1 alone, while dist 0.33 gives first 2 and last 1, so
// the loop is empty. For bars, c = 0 gives first = 2 and the order 0, 1, 2, 62 to 66, 126, 127.
// Particles are taken by lowest set bit: mask 40 yields 3, then 5, which is particles[2].zw.
const char* const cyberGridBody = R"GLSL(
vec2 rotCcw (vec2 q, float a) { return vec2 (cos (a) * q.x - sin (a) * q.y, sin (a) * q.x + cos (a) * q.y); }
// The 30 particles' places depend on the time alone: worked out per vertex, not per pixel, and
// handed on two to a vector (15 vectors and the coordinates fit the fewest outputs GL 3.3 has).
vec2 particlePlace (int i)
{
    float seed = 127.1 * float (i) + 0.5 * uTime;
    vec2 pos = vec2 (fract (sin (seed) * 43758.5453) - 0.5, fract (sin (seed + 12.9) * 43758.5453) - 0.5) * 1.5;
    return rotCcw (pos, 2.0 * uTime * (0.2 + 0.3 * fract (sin (3.1 * seed) * 1234.5)));
}
#ifdef KORVO_VERTEX_STAGE
flat out vec4 vParticles[15];
void vs_main()
{
    screenTriangle();
    for (int i = 0; i < 15; ++i)
        vParticles[i] = vec4 (particlePlace (2 * i), particlePlace (2 * i + 1));
}
#else
flat in vec4 vParticles[15];
vec3 gridPalette (float x) { return 0.5 + 0.5 * cos (TAU * (x + vec3 (0.0, 0.10, 0.20))); }
float valueNoise (vec2 q)
{
    vec2 i = floor (q), f = fract (q);
    f = f * f * (3.0 - 2.0 * f);
    float a = hash (i), b = hash (i + vec2 (1.0, 0.0)), c = hash (i + vec2 (0.0, 1.0)), d = hash (i + vec2 (1.0, 1.0));
    return mix (mix (a, b, f.x), mix (c, d, f.x), f.y);
}
float fbm (vec2 q)
{
    float sum = 0.0, amp = 0.5;
    for (int i = 0; i < 6; ++i)
    {
        sum += amp * valueNoise (q);
        q = 2.0 * vec2 (0.8 * q.x + 0.6 * q.y, -0.6 * q.x + 0.8 * q.y);
        amp *= 0.5;
    }
    return sum;
}
vec4 fs_main()
{
    float t = uTime;
    float energy = energyLevel();
    vec2 p = centredPos();

    vec2 bp = p * 0.35 + 0.5;
    bp.x += sin (25.0 * p.y + 3.0 * t) * (0.008 + 0.012 * energy) + sin (50.0 * p.x + 5.0 * t) * smoothstep (0.5, 1.0, uBass) * 0.015;
    bp.y += cos (30.0 * p.x + 2.5 * t) * 0.005;
    vec3 bg = texture (uBackground, clamp (bp, 0.0, 1.0)).rgb;
    vec3 tint = mix (bg * 0.4, bg * vec3 (0.3, 0.6, 0.8), 0.5 * uHigh) + vec3 (0.0, 0.1, 0.15) * energy * (1.0 - luma601 (bg));
    vec3 col = tint * 0.7;

    p *= 1.0 + 0.5 * uBass;
    float angle = atan (p.y, p.x);
    float dist = length (p);

    float warp = fbm (2.0 * p + 0.3 * t + energy) * (0.5 + 1.5 * energy);
    vec2 wp = rotCcw (p + 0.1 * warp, 0.15 * t + 0.3 * uMid);

    vec2 gq = wp * 40.0;
    vec2 cell = floor (gq);
    vec2 fr = fract (gq) - 0.5;
    float level = freq (int (mod (cell.x + cell.y + 2.0 * t, 128.0)));
    float grid = max (smoothstep (0.45, 0.4, abs (fr.x)) * (0.1 + 0.8 * level),
                      smoothstep (0.45, 0.4, abs (fr.y)) * (0.1 + 0.6 * level));
    grid *= 0.3 + 0.7 * uBass;
    col += gridPalette (0.1 * t + 0.5 * dist + level) * grid * 0.4;

    // A ring lights only within three widths of its radius, which stays within 0.02 of
    // 0.15 + 0.12 i: only rings that near this pixel's distance are visited, in order (the others
    // add exactly nothing). CYBERGRID_NO_SKIPS visits all five (tests).
#ifdef CYBERGRID_NO_SKIPS
    int ringFirst = 0, ringLast = 4;
#else
    float ringReach = 3.0 * (0.003 + 0.005 * level) + 0.02 + 1.0e-3;
    int ringFirst = max (0, int (ceil ((dist - 0.15 - ringReach) / 0.12)));
    int ringLast = min (4, int (floor ((dist - 0.15 + ringReach) / 0.12)));
#endif
    for (int i = ringFirst; i <= ringLast; ++i)
    {
        float fi = float (i);
        float radius = 0.15 + 0.12 * fi + 0.02 * sin (2.0 * t + 1.5 * fi + 3.0 * uBass);
        float width = 0.003 + 0.005 * level;
        float ring = smoothstep (2.0 * width, 0.0, abs (dist - radius) - width);
        float seg = TAU / (16.0 + 8.0 * fi);
        float segment = smoothstep (0.1, 0.0, abs (abs (mod (angle, seg) - seg / 2.0) / seg - 0.5));
        float f = freq (int (mod (25.0 * fi + 3.0 * t, 128.0)));
        col += gridPalette (0.4 * f + 0.08 * t + 0.2 * fi) * ring * segment * (0.5 + 2.0 * f);
    }

    // A bar lies on the line through the centre at its angle, from 0.25 out, and lights at most
    // 0.02 beside it: within 1.63 bar spacings of its angle. Only the bar nearest this pixel's
    // direction and two each side of it, and the same five across the centre (64 on), can add
    // anything. Only those are visited, in the order of their numbers, which is the order the
    // full loop adds them in. CYBERGRID_NO_SKIPS visits all 128 (tests).
#ifdef CYBERGRID_NO_SKIPS
    for (int i = 0; i < 128; ++i)
    {
#else
    int c = (int (floor (atan (wp.y, wp.x) / (TAU / 128.0) + 0.5)) + 128) & 127;
    int first = max (0, 2 - c) + (c >= 62 ? min (5, 130 - c) + clamp (66 - c, 0, 5) : 0);
    for (int n = 0; n < (length (wp) >= 0.25 ? 10 : 0); ++n)
    {
        int j = (n + first) % 10;
        int i = (c + 126 + (j < 5 ? j : j + 59)) & 127;
#endif
        float a = float (i) / 128.0 * TAU;
        vec2 dir = vec2 (cos (a), sin (a));
        float f = freq (i);
        float along = abs (dot (wp, dir));
        float perp = abs (dot (wp, vec2 (-dir.y, dir.x)));
        float s = (along - 0.25) / max (f * 0.4, 1e-5);
        if (s < 0.0 || s > 1.0)
            continue;
        float value = smoothstep (0.002, 0.0, perp) * smoothstep (0.0, 0.1, s) * smoothstep (1.0, 0.9, s);
        col += gridPalette (0.35 * f + 0.05 * t) * value * f * (0.8 + 2.0 * f);
        if (f > 0.7)
            col += gridPalette (0.3 * f + 0.15) * smoothstep (0.02, 0.0, perp) * (f - 0.7) * 3.0 * 0.5;
    }

    col += vec3 (0.0, 1.0, 0.8) * pow (sin (200.0 * wp.y + 10.0 * t) * 0.5 + 0.5, 8.0) * 0.15 * (1.0 - uBass);

    vec2 hq = fract (wp * 30.0) - 0.5;
    float hx = max (abs (hq.x), 1.732 * abs (hq.y));
    col += vec3 (0.0, 0.8, 1.0) * smoothstep (0.48, 0.45, hx) * 0.05 * (0.3 + energy);

    // A particle lights a pixel only within its radius: only one on a circle within that radius
    // of this pixel's (with room for rounding) can. The first loop finds those, the second draws
    // only them, in their order. CYBERGRID_NO_SKIPS draws all 30 (tests).
    vec4 particles[15] = vParticles;
#ifdef CYBERGRID_NO_SKIPS
    int nearParticles = (1 << 30) - 1;
#else
    int nearParticles = 0;
    for (int i = 0; i < 30; ++i)
    {
        vec2 pos = (i & 1) == 0 ? particles[i >> 1].xy : particles[i >> 1].zw;
        float radius = 0.003 + 0.005 * uBass;
        if (radius <= 0.0 || abs (length (wp) - length (pos)) < radius + 1.0e-4)
            nearParticles |= 1 << i;
    }
#endif
    while (nearParticles != 0)
    {
        int i = int (log2 (float (nearParticles & -nearParticles)) + 0.5);
        nearParticles &= nearParticles - 1;
        float fi = float (i);
        vec2 pos = (i & 1) == 0 ? particles[i >> 1].xy : particles[i >> 1].zw;
        float radius = 0.003 + 0.005 * uBass;
        float f = freq (int (mod (4.3 * fi + 2.0 * t, 128.0)));
        col += gridPalette (0.4 * f + 0.1 * t) * smoothstep (radius, 0.0, length (wp - pos)) * f * 0.6;
    }

    col += (smoothstep (0.4, 0.0, dist) * (0.2 + 0.8 * uBass) + smoothstep (0.2, 0.0, dist) * 1.5 * uBass) * 0.5 * gridPalette (0.08 * t + 0.5);

    vec2 dq = wp * 20.0;
    vec2 dc = floor (dq);
    float v = hash1 (100.0 * dc.x + dc.y + floor (5.0 * t));
    float row = fract (0.1 * dc.y + 2.0 * t + v);
    col += vec3 (0.0, 1.0, 0.9) * smoothstep (0.05, 0.0, row) * smoothstep (0.02, 0.0, abs (dq.x - dc.x - 0.5)) * v * 0.3 * (0.5 + 0.5 * uMid);

    float pulseRadius = 0.35 + 0.05 * sin (3.0 * t);
    col += vec3 (0.0, 1.0, 1.0) * smoothstep (0.008, 0.0, abs (dist - pulseRadius) - 0.002) * (0.3 + 0.7 * energy);

    // An arc lights only within three widths of its radius, 0.3 + 0.05 i: the same for the arcs.
#ifdef CYBERGRID_NO_SKIPS
    int arcFirst = 0, arcLast = 7;
#else
    float arcWidest = 0.0;
    for (int i = 0; i < 8; ++i)
        arcWidest = max (arcWidest, 0.002 + 0.004 * freq (int (mod (16.0 * float (i), 128.0))));
    float arcReach = 3.0 * arcWidest + 1.0e-3;
    int arcFirst = max (0, int (ceil ((dist - 0.3 - arcReach) / 0.05)));
    int arcLast = min (7, int (floor ((dist - 0.3 + arcReach) / 0.05)));
#endif
    // Each arc's start is a constant the compiler works out (exactly) in a loop of eight; a
    // loop from a pixel's first arc would work it out on the fly, less exactly.
    float arcStartHash[8] = float[8] (hash1 (0.0), hash1 (50.0), hash1 (100.0), hash1 (150.0), hash1 (200.0), hash1 (250.0),
                                      hash1 (300.0), hash1 (350.0));
    float arcs = 0.0;
    for (int i = arcFirst; i <= arcLast; ++i)
    {
        float fi = float (i);
        float radius = 0.3 + 0.05 * fi;
        float w = 0.002 + 0.004 * freq (int (mod (16.0 * fi, 128.0)));
        float shape = smoothstep (2.0 * w, 0.0, abs (dist - radius) - w);
        float start = arcStartHash[i] * TAU + (0.5 + 0.1 * fi) * t;
        float len = 0.3 + 0.7 * hash1 (75.0 * fi + t);
        float rel = mod (angle - start, TAU);
        float arc = smoothstep (0.0, 0.05, rel) * smoothstep (len, len - 0.05, rel);
        arcs += shape * arc * freq (int (mod (16.0 * fi + t, 128.0))) * 0.8;
    }
    col += vec3 (0.0, 0.9, 1.0) * arcs;

    float vig = 1.0 - 0.7 * length (vUV - 0.5);
    col *= vig * vig;
    col = pow (col, vec3 (0.85));
    col *= 0.98 + 0.02 * sin (50.0 * t);
    vec2 e = min (vUV, 1.0 - vUV);
    float edgeFade = smoothstep (0.0, 0.1, min (e.x, e.y));
    float k = clamp (0.5 + 0.15 * smoothstep (0.15, 0.6, col.r + col.g + col.b) + 0.05 * energy, 0.0, 1.0);
    col = mix (tint * edgeFade, col, k);
    return vec4 (clamp (col, 0.0, 1.0), 1.0);
}
#endif
)GLSL";

// Spreads 96 bars over 128 bins, so every fourth bin goes unread: bars 0 to 3 take bins 0, 1, 2
// and 4. Bars stand 0.01958 apart, and nearest inverts barX: p.x = 0 gives 45.96, so bar 46, whose
// line is at 0.0008. A reflection reaches 0.01, just over half that spacing, so both neighbours
// are tried too; body and dots reach less and need one bar. Peaks depend on height alone, so they
// still loop over all 96. A change to barX or to these widths must be carried into the nearest-bar
// branch. The signed scan-line term comes after pow, which is undefined for a negative base.
const char* const spectrumBarsBody = R"GLSL(
vec3 barPalette (float x) { return 0.5 + 0.5 * cos (TAU * (x + vec3 (0.0, 0.33, 0.67))); }
// Bar b's place, level and colour, as the bars' loop works them out.
const float barSpacing = (1.6 - 96.0 * 0.015) / 96.0;
float barX (float fb) { return (fb / 96.0 - 0.5) * 1.8 + fb * barSpacing * 0.5; }
float barLevel (float fb) { return freq (int (floor (fb * 128.0 / 96.0))); }
vec3 barColour (float fb, float f) { return barPalette (0.5 * f + 0.15 * uTime + 0.01 * fb); }
// A bar's faint reflection: under the bar, below the baseline, fading over 0.15 of its height.
float barReflection (float beside, float y, float h)
{
    return smoothstep (0.01, 0.0, beside) * smoothstep (-0.48 - 0.15 * h, -0.48, y) * step (y, -0.48);
}
float barShape (vec2 p, float x, float h)
{
    return smoothstep (0.0075, 0.0, abs (p.x - x)) * smoothstep (-0.48, -0.48 + h, p.y) * smoothstep (-0.2, -0.48 + h, p.y);
}
vec3 barPalette2 (float x) { return 0.5 + 0.5 * cos (TAU * (vec3 (1.0, 0.5, 1.0) * x + vec3 (0.8, 0.9, 0.3))); }
void addBarDots (inout vec3 col, vec2 p, float x, float f)
{
    for (int j = 0; j < 3; ++j)
    {
        float y = -0.48 - 0.02 * float (j) - 0.08 * (1.0 - f);
        col += barPalette2 (0.4 * f + 0.1 * uTime) * smoothstep (0.003, 0.0, length (p - vec2 (x, y))) * f * 0.3;
    }
}
void addBarPeak (inout vec3 col, float y, float f)
{
    if (f > 0.75)
        col += vec3 (1.0, 0.9, 0.8) * exp (-40.0 * abs (y - (-0.48 + 0.5 * f))) * (f - 0.75);
}
vec4 fs_main()
{
    float t = uTime;
    float energy = energyLevel();
    vec2 p = centredPos();
    float dist = length (p);
    float angle = atan (p.y, p.x);
    vec3 bg = texture (uBackground, vUV).rgb;
    vec3 col = bg * 0.6;

    for (int k = 0; k < 5; ++k)
    {
        vec2 q = p * (3.0 + 2.0 * energy);
        q = vec2 (q.x + 0.5 * sin (q.y + 0.5 * t), q.y + 0.5 * cos (q.x + 0.3 * t));
        float n = sin (2.0 * q.x) * sin (2.0 * q.y);
        col += barPalette2 (0.3 * n + 0.08 * t + 0.2 * float (k)) * abs (n) * 0.05 * freq (int (mod (30.0 * float (k), 128.0)));
    }

#ifdef SPECTRUMBARS_NO_SKIPS
    // Every part of every bar at every pixel (tests).
    for (int b = 0; b < 96; ++b)
    {
        float fb = float (b);
        float x = barX (fb);
        float f = barLevel (fb);
        vec3 barCol = barColour (fb, f);
        col += barCol * barShape (p, x, 0.5 * f) * (0.3 + 0.8 * f);
        addBarDots (col, p, x, f);
        col += barReflection (abs (p.x - x), p.y, 0.5 * f) * barCol * f * 0.1;
        addBarPeak (col, p.y, f);
    }
#else
    // The bars stand about 0.02 apart: a bar's body (0.0075 beside its line), its dots (0.003)
    // and its reflection (0.01) reach only the bars nearest this pixel's x. The rest adds the same
    // in another order, which may move a sum by a rounding step.
    float nearest = clamp (floor ((p.x + 0.9) / (1.8 / 96.0 + barSpacing * 0.5) + 0.5), 0.0, 95.0);
    if (p.y <= -0.48)
        for (int k = -1; k <= 1; ++k)
        {
            float fb = nearest + float (k);
            float beside = abs (p.x - barX (fb));
            if (fb < 0.0 || fb > 95.0 || beside >= 0.01)
                continue;
            float f = barLevel (fb);
            col += barReflection (beside, p.y, 0.5 * f) * barColour (fb, f) * f * 0.1;
        }
    {
        float x = barX (nearest);
        float f = barLevel (nearest);
        float shape = barShape (p, x, 0.5 * f);
        if (shape != 0.0)
            col += barColour (nearest, f) * shape * (0.3 + 0.8 * f);
        addBarDots (col, p, x, f);
    }
    for (int b = 0; b < 96; ++b)
        addBarPeak (col, p.y, barLevel (float (b)));
#endif

    col += vec3 (0.3, 0.8, 1.0) * smoothstep (0.015, 0.0, abs (p.y + 0.48)) * energy * 0.2;

    for (int r = 0; r < 4; ++r)
    {
        float fr = float (r);
        float radius = 0.25 + 0.1 * fr + 0.005 * sin (2.0 * t + 1.5 * fr);
        float f = freq (int (mod (32.0 * fr, 128.0)));
        float seg = TAU / (48.0 + 24.0 * fr);
        float off = mod (angle - (0.3 + 0.05 * fr) * t, seg) - seg * 0.5;
        float segment = smoothstep (0.4, 0.35, abs (off) / seg);
        float line = smoothstep (0.003, 0.0, abs (dist - radius) - 0.001);
        col += barPalette (0.35 * f + 0.08 * t + 0.25 * fr) * (line * segment * 1.5 * f + exp (-50.0 * abs (dist - radius)) * f * 0.3);
    }

    for (int k = 0; k < 40; ++k)
    {
        float fk = float (k);
        float seed = 127.1 * fk;
        vec2 base = vec2 (hash1 (seed) * 1.8 - 0.9, hash1 (seed + 31.7) * 0.6 - 0.3);
        float speed = hash1 (seed + 67.3) * 1.5 + 0.5;
        float f = freq (int (floor (hash1 (seed + 13.7) * 128.0)));
        vec2 pos = base + vec2 (0.1 * sin (speed * t), 0.05 * cos (0.7 * speed * t));
        float d = length (p - pos);
        float dotv = smoothstep (0.002 + 0.006 * f, 0.0, d);
        col += barPalette (0.4 * f + 0.1 * t + 0.02 * fk) * (dotv + 0.4 * exp (-40.0 * d) * f) * f * 0.6;
    }

    float vig = 1.0 - 0.4 * length (vUV - 0.5);
    col *= vig * vig;
    col = pow (col, vec3 (0.85));
    col += 0.02 * sin (300.0 * vUV.y + 8.0 * t);
    col = mix (bg, col, 0.5);
    return vec4 (clamp (col, 0.0, 1.0), 1.0);
}
)GLSL";

// Marches a ray through a folded fractal. g is the distance travelled; e is first the scale of
// each fold and then, as length(q.xz) / s, the next step. s gathers the scales, and without it the
// step would be far too long. Each step adds light weighted by exp(-i * i * e), so late steps
// count only very close to the surface: i = 10 with e = 0.01 gives 0.37. The cost is FRACTAL_STEPS
// times 8 folds per pixel, and the count can be defined ahead of this text. rotAxis needs a unit
// axis. A uMousePos.x of 0 or less leaves the view centred.
const char* const fractalBody = R"GLSL(
#ifndef FRACTAL_STEPS
#define FRACTAL_STEPS 99
#endif
vec3 rotAxis (vec3 q, vec3 axis, float r) { return mix (axis * dot (q, axis), q, cos (r)) + sin (r) * cross (q, axis); }
vec3 hue (float h) { return cos (6.3 * h + vec3 (0.0, 23.0, 21.0)) * 0.5 + 0.5; }
vec4 fs_main()
{
    float bass = clamp ((freq (1) - 0.5) * 2.0, 0.0, 1.0);
    vec2 C = vUV * uResolution;
    vec2 mouseOffset = vec2 (0.0);
    if (uMousePos.x > 0.0)
        mouseOffset = (uMousePos - uResolution / 2.0) / uResolution.y * 0.4;
    vec3 d = normalize (vec3 ((C - uResolution / 2.0 + 2.0 * bass) / uResolution.y + mouseOffset, 1.0));
    vec3 axis = normalize (vec3 (1.0, 2.0, 3.0));
    vec3 col = vec3 (0.0);
    float g = 0.0;
    for (int i = 0; i < FRACTAL_STEPS; ++i)
    {
        vec3 q = g * d;
        q.z -= 0.6;
        q = rotAxis (q, axis, uTime * 0.3);
        float s = 4.0;
        float e;
        for (int j = 0; j < 8; ++j)
        {
            q = abs (q);
            q = q.x < q.y ? q.zxy : q.zyx;
            e = 1.8 / min (dot (q, q), 1.3);
            s *= e;
            q = q * e - vec3 (12.0, 3.0, 3.0) + 2.0 * freq (clamp (int (e / 99.0 * 128.0), 0, 127));
        }
        e = length (q.xz) / s;
        g += e;
        float fi = float (i);
        col += mix (vec3 (1.0), hue (log (s)), 0.7) * 0.08 * exp (-fi * fi * e);
    }
    col = col * col;
    col *= 1.0 - 0.5 * length (vUV - 0.5);
    return vec4 (clamp (col, 0.0, 1.0), 1.0);
}
)GLSL";

// Builds a signed distance d, negative on the shape: a ring from 0.34 to 1 joined by min with a
// centre disc of 0.04. Between 0.37 and 0.94 lie twelve bands, each cutting out a round-ended arc
// through max(d, -arc); r = 0.5 falls in band 2 and reads bin 105. Band 0, the innermost, reads
// bin 127 and band 11 reads bin 10. abs(uv) mirrors one arc to the left and right, and a louder
// bin lengthens it. d jumps between bands, so the 0.01 cap keeps fwidth from smearing there.
// inside is 1 where d is positive, which is off the shape.
const char* const vinlyBody = R"GLSL(
vec2 rotCcw (vec2 q, float a) { return vec2 (q.x * cos (a) - q.y * sin (a), q.x * sin (a) + q.y * cos (a)); }
vec4 fs_main()
{
    vec2 uv = vUV * 2.0 - 1.0;
    if (uResolution.x > uResolution.y)
        uv.x *= uResolution.x / uResolution.y;
    else
        uv.y *= uResolution.y / uResolution.x;
    uv *= 1.05;

    float r = length (uv);
    float d = max (r - 1.0, -(r - 0.34));
    d = min (d, r - 0.04);

    float band = floor ((r - 0.37) / (0.94 - 0.37) * 12.0);
    if (band >= 0.0 && band < 12.0)
    {
        float w = 0.57 / 12.0;
        float start = 0.37 + w * (band + 0.25);
        int index = clamp (int ((1.0 - band / 12.0) * 127.0), 0, 127);
        float e = sqrt (freq (index));
        float a = 0.03 + 0.45 * e;
        float reach = start + w * (0.5 + 0.3 * e);
        uv = rotCcw (uv, -a * 0.25 * sin (band + uTime));
        uv = abs (uv);
        vec2 rq = rotCcw (uv, -a * PI / 2.0);
        float mid = (reach + start) * 0.5;
        float halfWidth = (reach - start) * 0.5;
        float arc = max (abs (length (uv) - mid) - halfWidth, rq.y);
        arc = min (arc, length (rq - vec2 (mid, 0.0)) - halfWidth);
        d = max (d, -arc);
    }

    float aa = min (fwidth (d), 0.01);
    float inside = smoothstep (-aa, aa, d);
    vec3 bg = texture (uBackground, vUV).rgb;
    vec3 col = mix (bg * 0.4, vec3 (1.0), 0.3 * (1.0 - inside) + 0.7 * inside);
    col *= 1.0 - 0.3 * length (vUV - 0.5);
    return vec4 (clamp (col, 0.0, 1.0), 1.0);
}
)GLSL";

// Uses neither sound nor time, so the picture stands still as long as the background does. The
// factor runs from 1 at the centre to about 0.79 in the corners, where the distance is 0.707; it
// never exceeds 1 or drops below 0, so no clamp is needed.
const char* const staticBody = R"GLSL(
vec4 fs_main()
{
    return vec4 (texture (uBackground, vUV).rgb * (1.0 - 0.3 * length (vUV - 0.5)), 1.0);
}
)GLSL";

// The function is called fs_letterbox, not fs_main, so the entry point added for this pass must
// call that name. It draws no bars itself: vUV runs from 0 to 1 across the viewport, so the whole
// source is stretched over whatever rectangle is set, and bars are what lies outside it. Reading
// through the sampler rather than by texel lets source and target differ in size. Alpha is forced
// to 1, whatever the source holds.
const char* const letterboxCopyBody = R"GLSL(
vec4 fs_letterbox()
{
    return vec4 (texture (srcTex, vUV).rgb, 1.0);
}
)GLSL";
}
