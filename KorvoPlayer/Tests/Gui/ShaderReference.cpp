#include "Gui/ShaderReference.h"

namespace shaderref
{
namespace shaderref_detail
{
    float segmentDistance (V2 p, V2 a, V2 b)
    {
        const V2 pa = p - a, ba = b - a;
        const float h = clampf (dot2 (pa, ba) / std::max (dot2 (ba, ba), 1e-6f), 0, 1);
        return len2 (pa - ba * h);
    }

    float line (V2 q, V2 a, V2 b)
    {
        const float l = len2 (a - b);
        const float fade = 0.8f * (smooth (1.5f, 0.5f, l) + smooth (0.05f, 0.02f, std::abs (l - 0.75f)));
        return smooth (0.015f, 0.003f, segmentDistance (q, a, b)) * fade;
    }

    float net (V2 q, float n, float t, float level)
    {
        const V2 id = floor2 (q) + n;
        q = fract (q) - 0.5f;
        V2 pts[9];
        int k = 0;
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x)
            {
                const V2 off { (float) x, (float) y };
                const float h = hash21 (id + off);
                const float a = t + h;
                pts[k++] = off + V2 { std::sin (a * fract (10 * h)), std::cos (a * fract (100 * h)) } * 0.4f;
            }
        float m = 0, sparkle = 0;
        for (int i = 0; i < 9; ++i)
        {
            m += line (q, pts[4], pts[i]);
            const float d = len2 (pts[i] - q);
            const float pulse = std::sin ((fract (pts[i].x) + fract (pts[i].y) + t) * 5) * 0.4f + 0.6f;
            sparkle += 0.005f / std::max (d * d, 1e-6f) * smooth (1, 0.7f, d) * std::pow (pulse, 20.0f);
        }
        m += line (q, pts[1], pts[3]) + line (q, pts[1], pts[5]) + line (q, pts[7], pts[5]) + line (q, pts[7], pts[3]);
        const float phase = ((std::sin (t + n) + std::sin (0.1f * t)) * 0.25f + 0.5f + 5 * std::pow (std::sin (0.1f * t) * 0.5f + 0.5f, 50.0f))
                          * (0.7f + 0.4f * level);
        return m + sparkle * phase;
    }

    V2 flowWarp (V2 q, float t, float amp)
    {
        const V2 w { std::sin (2.1f * q.y + 0.9f * t) + 0.55f * std::sin (4.3f * q.y - 1.4f * t + 1.7f * q.x + 1.7f),
                     std::sin (1.9f * q.x - 0.8f * t) + 0.55f * std::sin (3.7f * q.x + 1.2f * t - 2.3f * q.y + 4.1f) };
        return q + w * amp;
    }

    float valueNoise (V2 q)
    {
        const V2 i = floor2 (q);
        V2 f = fract (q);
        f = f * f * (V2 { 3, 3 } - f * 2.0f);
        const float a = hashV (i), b = hashV (i + V2 { 1, 0 }), c = hashV (i + V2 { 0, 1 }), d = hashV (i + V2 { 1, 1 });
        return mixf (mixf (a, b, f.x), mixf (c, d, f.x), f.y);
    }

    float fbm (V2 q)
    {
        float sum = 0, amp = 0.5f;
        for (int i = 0; i < 6; ++i)
        {
            sum += amp * valueNoise (q);
            q = V2 { 0.8f * q.x + 0.6f * q.y, -0.6f * q.x + 0.8f * q.y } * 2.0f;
            amp *= 0.5f;
        }
        return sum;
    }

    V3 gridPal (float x) { return cosPalette (x, { 1, 1, 1 }, { 0, 0.10f, 0.20f }); }
    V3 barPal (float x) { return cosPalette (x, { 1, 1, 1 }, { 0, 0.33f, 0.67f }); }
    V3 barPal2 (float x) { return cosPalette (x, { 1, 0.5f, 1 }, { 0.8f, 0.9f, 0.3f }); }
}

using namespace shaderref_detail;

V3 universeWithin (const Inputs& in, V2 uv)
{
    const V2 p = in.centred (uv);
    const float t = in.c.uTime * 0.1f, s = std::sin (t), c = std::cos (t);
    const V2 st { c * p.x + s * p.y, -s * p.x + c * p.y };
    const V3 bg = in.background.sample ({ 1 - uv.x, uv.y });
    V3 col = bg * 0.6f;
    float m = 0;
    for (int layer = 0; layer < 4; ++layer)
    {
        const float i = (float) layer * 0.25f;
        const float z = fract (t * 0.5f + i);
        const float size = mixf (15, 1, z);
        const float fade = smooth (0, 0.6f, z) * smooth (1, 0.8f, z);
        m += fade * net (st * size, i, t, in.freq ((int) std::floor (i * 128)));
    }
    const float energy = in.energy();
    V3 base = V3 { s, std::cos (0.2f * t), -std::sin (0.12f * t) } * 0.4f + 0.6f;
    base = mix3 (base, { 1, 0.5f, 0.3f }, in.c.uBass * 0.5f);
    base = mix3 (base, { 0.3f, 0.8f, 1.0f }, in.c.uHigh * 0.3f);
    col += base * (m * energy);
    const float v = 1 - 0.5f * len2 (uv - 0.5f);
    col = pow3 (col * (v * v), 0.85f);
    return clamp3 (mix3 (bg, col, 0.5f + 0.2f * energy));
}

V3 ambientFlow (const Inputs& in, V2 uv)
{
    const V2 p = in.centred (uv);
    const float aspect = in.c.uResolution[0] / std::max (in.c.uResolution[1], 1.0f);
    const float t = in.c.uTime * 0.22f, energy = in.energy();
    const float zoom = 1 + 0.06f * std::sin (0.55f * t) + 0.04f * in.c.uBass;
    V2 q = flowWarp (p * zoom, t, 0.22f + 0.06f * energy);
    q = flowWarp (q, 1.6f * t + 7.3f, 0.12f + 0.04f * energy);
    V2 r = rotCcw (q, 0.45f * t) + V2 { 0.05f, -0.032f } * t;
    V2 w = r / V2 { aspect, 1 } + 0.5f;
    w = V2 { 1 - std::abs (modf2 (w.x, 2) - 1), 1 - std::abs (modf2 (w.y, 2) - 1) };
    const V2 g = w * 8.0f - 0.5f;
    const V2 cell = floor2 (g);
    V2 f = g - cell;
    f = f * f * (V2 { 3, 3 } - f * 2.0f);
    const auto at = [&] (float dx, float dy) { return in.background.sample ((cell + V2 { dx, dy }) * (1.0f / 8)); };
    V3 col = mix3 (mix3 (at (0.5f, 0.5f), at (1.5f, 0.5f), f.x), mix3 (at (0.5f, 1.5f), at (1.5f, 1.5f), f.x), f.y);
    const V3 pastel = V3 { 0.36f, 0.42f, 0.58f } + V3 { std::sin (3.1f * t), std::sin (2.3f * t + 2.1f), std::sin (2.7f * t + 4.2f) } * 0.10f;
    col = mix3 (col, pastel, 1 - smooth (0, 0.06f, luma (col)));
    const float l = luma (col);
    col = max0 (mix3 ({ l, l, l }, col, 1.14f));
    col = col / (col * 0.22f + 1.0f);
    col = pow3 (col, 0.92f) * 0.94f;
    const V2 res { in.c.uResolution[0], in.c.uResolution[1] };
    col = col + 0.012f * (hash21 (uv * res + fract (t) * 17) - 0.5f);
    return clamp3 (col);
}

namespace
{
V2 cyberGridParticle (const Inputs& in, int i)
{
    const float t = in.c.uTime, fi = (float) i, seed = 127.1f * fi + 0.5f * t;
    const V2 pos = V2 { fract (std::sin (seed) * 43758.5453f) - 0.5f, fract (std::sin (seed + 12.9f) * 43758.5453f) - 0.5f } * 1.5f;
    return rotCcw (pos, 2 * t * (0.2f + 0.3f * fract (std::sin (3.1f * seed) * 1234.5f)));
}

// The grid's warped position of a pixel (rings, arcs and the pulse use its distance before the warp).
V2 cyberGridWarped (const Inputs& in, V2 uv)
{
    const float t = in.c.uTime, energy = in.energy();
    const V2 p = in.centred (uv) * (1 + 0.5f * in.c.uBass);
    const float warp = fbm (p * 2.0f + (0.3f * t + energy)) * (0.5f + 1.5f * energy);
    return rotCcw (p + warp * 0.1f, 0.15f * t + 0.3f * in.c.uMid);
}
} // namespace

std::array<V2, 30> cyberGridParticles (const Inputs& in)
{
    std::array<V2, 30> places;
    for (int i = 0; i < 30; ++i)
        places[(size_t) i] = cyberGridParticle (in, i);
    return places;
}

float cyberGridParticleCover (const Inputs& in, const std::array<V2, 30>& places, V2 uv, int& which)
{
    const V2 wp = cyberGridWarped (in, uv);
    float cover = 0;
    for (int i = 0; i < 30; ++i)
        if (const float c = smooth (0.003f + 0.005f * in.c.uBass, 0, len2 (wp - places[(size_t) i])); c > cover)
        {
            cover = c;
            which = i;
        }
    return cover;
}

V3 cyberGrid (const Inputs& in, V2 uv) { return cyberGrid (in, uv, true); }

V3 cyberGrid (const Inputs& in, V2 uv, bool particles)
{
    const float t = in.c.uTime, energy = in.energy(), bass = in.c.uBass, mid = in.c.uMid, high = in.c.uHigh;
    V2 p = in.centred (uv);
    V2 bp = p * 0.35f + 0.5f;
    bp.x += std::sin (25 * p.y + 3 * t) * (0.008f + 0.012f * energy) + std::sin (50 * p.x + 5 * t) * smooth (0.5f, 1, bass) * 0.015f;
    bp.y += std::cos (30 * p.x + 2.5f * t) * 0.005f;
    const V3 bg = in.background.sample ({ clampf (bp.x, 0, 1), clampf (bp.y, 0, 1) });
    const V3 tint = mix3 (bg * 0.4f, bg * V3 { 0.3f, 0.6f, 0.8f }, 0.5f * high) + V3 { 0, 0.1f, 0.15f } * (energy * (1 - luma (bg)));
    V3 col = tint * 0.7f;

    p = p * (1 + 0.5f * bass);
    const float angle = std::atan2 (p.y, p.x), dist = len2 (p);
    const V2 wp = cyberGridWarped (in, uv);

    const V2 gq = wp * 40.0f, cell = floor2 (gq), fr = fract (gq) - 0.5f;
    const float level = in.freq ((int) modf2 (cell.x + cell.y + 2 * t, 128));
    float grid = std::max (smooth (0.45f, 0.4f, std::abs (fr.x)) * (0.1f + 0.8f * level), smooth (0.45f, 0.4f, std::abs (fr.y)) * (0.1f + 0.6f * level));
    grid *= 0.3f + 0.7f * bass;
    col += gridPal (0.1f * t + 0.5f * dist + level) * (grid * 0.4f);

    for (int i = 0; i < 5; ++i)
    {
        const float fi = (float) i;
        const float radius = 0.15f + 0.12f * fi + 0.02f * std::sin (2 * t + 1.5f * fi + 3 * bass);
        const float width = 0.003f + 0.005f * level;
        const float ring = smooth (2 * width, 0, std::abs (dist - radius) - width);
        const float seg = TAU / (16 + 8 * fi);
        const float segment = smooth (0.1f, 0, std::abs (std::abs (modf2 (angle, seg) - seg / 2) / seg - 0.5f));
        const float f = in.freq ((int) modf2 (25 * fi + 3 * t, 128));
        col += gridPal (0.4f * f + 0.08f * t + 0.2f * fi) * (ring * segment * (0.5f + 2 * f));
    }
    for (int i = 0; i < 128; ++i)
    {
        const float a = (float) i / 128 * TAU;
        const V2 dir { std::cos (a), std::sin (a) };
        const float f = in.freq (i);
        const float s = (std::abs (dot2 (wp, dir)) - 0.25f) / std::max (f * 0.4f, 1e-5f);
        if (s < 0 || s > 1)
            continue;
        const float perp = std::abs (dot2 (wp, { -dir.y, dir.x }));
        col += gridPal (0.35f * f + 0.05f * t) * (smooth (0.002f, 0, perp) * smooth (0, 0.1f, s) * smooth (1, 0.9f, s) * f * (0.8f + 2 * f));
        if (f > 0.7f)
            col += gridPal (0.3f * f + 0.15f) * (smooth (0.02f, 0, perp) * (f - 0.7f) * 3 * 0.5f);
    }
    col += V3 { 0, 1, 0.8f } * (std::pow (std::sin (200 * wp.y + 10 * t) * 0.5f + 0.5f, 8.0f) * 0.15f * (1 - bass));
    const V2 hq = fract (wp * 30.0f) - 0.5f;
    col += V3 { 0, 0.8f, 1 } * (smooth (0.48f, 0.45f, std::max (std::abs (hq.x), 1.732f * std::abs (hq.y))) * 0.05f * (0.3f + energy));
    for (int i = 0; i < (particles ? 30 : 0); ++i)
    {
        const float fi = (float) i;
        const V2 pos = cyberGridParticle (in, i);
        const float f = in.freq ((int) modf2 (4.3f * fi + 2 * t, 128));
        col += gridPal (0.4f * f + 0.1f * t) * (smooth (0.003f + 0.005f * bass, 0, len2 (wp - pos)) * f * 0.6f);
    }
    col += gridPal (0.08f * t + 0.5f) * ((smooth (0.4f, 0, dist) * (0.2f + 0.8f * bass) + smooth (0.2f, 0, dist) * 1.5f * bass) * 0.5f);
    const V2 dq = wp * 20.0f, dc = floor2 (dq);
    const float v = hash1 (100 * dc.x + dc.y + std::floor (5 * t));
    const float row = fract (0.1f * dc.y + 2 * t + v);
    col += V3 { 0, 1, 0.9f } * (smooth (0.05f, 0, row) * smooth (0.02f, 0, std::abs (dq.x - dc.x - 0.5f)) * v * 0.3f * (0.5f + 0.5f * mid));
    col += V3 { 0, 1, 1 } * (smooth (0.008f, 0, std::abs (dist - (0.35f + 0.05f * std::sin (3 * t))) - 0.002f) * (0.3f + 0.7f * energy));
    float arcs = 0;
    for (int i = 0; i < 8; ++i)
    {
        const float fi = (float) i, radius = 0.3f + 0.05f * fi;
        const float w = 0.002f + 0.004f * in.freq ((int) modf2 (16 * fi, 128));
        const float shape = smooth (2 * w, 0, std::abs (dist - radius) - w);
        const float start = hash1 (50 * fi) * TAU + (0.5f + 0.1f * fi) * t;
        const float len = 0.3f + 0.7f * hash1 (75 * fi + t);
        const float rel = modf2 (angle - start, TAU);
        arcs += shape * smooth (0, 0.05f, rel) * smooth (len, len - 0.05f, rel) * in.freq ((int) modf2 (16 * fi + t, 128)) * 0.8f;
    }
    col += V3 { 0, 0.9f, 1 } * arcs;
    const float vig = 1 - 0.7f * len2 (uv - 0.5f);
    col = pow3 (col * (vig * vig), 0.85f) * (0.98f + 0.02f * std::sin (50 * t));
    const float edgeFade = smooth (0, 0.1f, std::min (std::min (uv.x, 1 - uv.x), std::min (uv.y, 1 - uv.y)));
    const float k = clampf (0.5f + 0.15f * smooth (0.15f, 0.6f, col.x + col.y + col.z) + 0.05f * energy, 0, 1);
    return clamp3 (mix3 (tint * edgeFade, col, k));
}

V3 spectrumBars (const Inputs& in, V2 uv)
{
    const float t = in.c.uTime, energy = in.energy();
    const V2 p = in.centred (uv);
    const float dist = len2 (p), angle = std::atan2 (p.y, p.x);
    const V3 bg = in.background.sample (uv);
    V3 col = bg * 0.6f;
    for (int k = 0; k < 5; ++k)
    {
        V2 q = p * (3 + 2 * energy);
        q = { q.x + 0.5f * std::sin (q.y + 0.5f * t), q.y + 0.5f * std::cos (q.x + 0.3f * t) };
        const float n = std::sin (2 * q.x) * std::sin (2 * q.y);
        col += barPal2 (0.3f * n + 0.08f * t + 0.2f * (float) k) * (std::abs (n) * 0.05f * in.freq ((int) modf2 (30.0f * (float) k, 128)));
    }
    const float spacing = (1.6f - 96 * 0.015f) / 96;
    for (int b = 0; b < 96; ++b)
    {
        const float fb = (float) b;
        const float x = (fb / 96 - 0.5f) * 1.8f + fb * spacing * 0.5f;
        const float f = in.freq ((int) std::floor (fb * 128 / 96)), h = 0.5f * f;
        const float shape = smooth (0.0075f, 0, std::abs (p.x - x)) * smooth (-0.48f, -0.48f + h, p.y) * smooth (-0.2f, -0.48f + h, p.y);
        const V3 barCol = barPal (0.5f * f + 0.15f * t + 0.01f * fb);
        col += barCol * (shape * (0.3f + 0.8f * f));
        for (int j = 0; j < 3; ++j)
        {
            const float y = -0.48f - 0.02f * (float) j - 0.08f * (1 - f);
            col += barPal2 (0.4f * f + 0.1f * t) * (smooth (0.003f, 0, len2 (p - V2 { x, y })) * f * 0.3f);
        }
        // The faint reflection: under the bar, below the baseline.
        if (p.y <= -0.48f)
            col += barCol * (smooth (0.01f, 0, std::abs (p.x - x)) * smooth (-0.48f - 0.15f * h, -0.48f, p.y) * f * 0.1f);
        if (f > 0.75f)
            col += V3 { 1, 0.9f, 0.8f } * (std::exp (-40 * std::abs (p.y - (-0.48f + h))) * (f - 0.75f));
    }
    col += V3 { 0.3f, 0.8f, 1 } * (smooth (0.015f, 0, std::abs (p.y + 0.48f)) * energy * 0.2f);
    for (int r = 0; r < 4; ++r)
    {
        const float fr = (float) r;
        const float radius = 0.25f + 0.1f * fr + 0.005f * std::sin (2 * t + 1.5f * fr);
        const float f = in.freq ((int) modf2 (32 * fr, 128));
        const float seg = TAU / (48 + 24 * fr);
        const float off = modf2 (angle - (0.3f + 0.05f * fr) * t, seg) - seg * 0.5f;
        const float segment = smooth (0.4f, 0.35f, std::abs (off) / seg);
        const float ln = smooth (0.003f, 0, std::abs (dist - radius) - 0.001f);
        col += barPal (0.35f * f + 0.08f * t + 0.25f * fr) * (ln * segment * 1.5f * f + std::exp (-50 * std::abs (dist - radius)) * f * 0.3f);
    }
    for (int k = 0; k < 40; ++k)
    {
        const float fk = (float) k, seed = 127.1f * fk;
        const V2 base { hash1 (seed) * 1.8f - 0.9f, hash1 (seed + 31.7f) * 0.6f - 0.3f };
        const float speed = hash1 (seed + 67.3f) * 1.5f + 0.5f;
        const float f = in.freq ((int) std::floor (hash1 (seed + 13.7f) * 128));
        const V2 pos = base + V2 { 0.1f * std::sin (speed * t), 0.05f * std::cos (0.7f * speed * t) };
        const float d = len2 (p - pos);
        col += barPal (0.4f * f + 0.1f * t + 0.02f * fk) * ((smooth (0.002f + 0.006f * f, 0, d) + 0.4f * std::exp (-40 * d) * f) * f * 0.6f);
    }
    const float vig = 1 - 0.4f * len2 (uv - 0.5f);
    col = pow3 (col * (vig * vig), 0.85f) + 0.02f * std::sin (300 * uv.y + 8 * t);
    return clamp3 (mix3 (bg, col, 0.5f));
}

V3 fractal (const Inputs& in, V2 uv)
{
    const V2 res { in.c.uResolution[0], in.c.uResolution[1] };
    const float bass = clampf ((in.freq (1) - 0.5f) * 2, 0, 1);
    const V2 C = uv * res;
    V2 mouse {};
    if (in.c.uMousePos[0] > 0)
        mouse = (V2 { in.c.uMousePos[0], in.c.uMousePos[1] } - res * 0.5f) * (0.4f / res.y);
    const V2 xy = (C - res * 0.5f + 2 * bass) * (1.0f / res.y) + mouse;
    const V3 d = normalise ({ xy.x, xy.y, 1 });
    const V3 axis = normalise ({ 1, 2, 3 });
    const float r = in.c.uTime * 0.3f;
    V3 col {};
    float g = 0;
    for (int i = 0; i < 99; ++i)
    {
        V3 q = d * g;
        q.z -= 0.6f;
        q = mix3 (axis * dot3 (q, axis), q, std::cos (r)) + cross3 (q, axis) * std::sin (r);
        float s = 4, e = 0;
        for (int j = 0; j < 8; ++j)
        {
            q = { std::abs (q.x), std::abs (q.y), std::abs (q.z) };
            q = q.x < q.y ? V3 { q.z, q.x, q.y } : V3 { q.z, q.y, q.x };
            e = 1.8f / std::min (dot3 (q, q), 1.3f);
            s *= e;
            q = q * e - V3 { 12, 3, 3 } + 2 * in.freq (juce::jlimit (0, 127, (int) (e / 99 * 128)));
        }
        e = len2 ({ q.x, q.z }) / s;
        g += e;
        const float h = std::log (s);
        const V3 hue { std::cos (6.3f * h) * 0.5f + 0.5f, std::cos (6.3f * h + 23) * 0.5f + 0.5f, std::cos (6.3f * h + 21) * 0.5f + 0.5f };
        col += mix3 ({ 1, 1, 1 }, hue, 0.7f) * (0.08f * std::exp (-(float) i * (float) i * e));
    }
    col = col * col * (1 - 0.5f * len2 (uv - 0.5f));
    return clamp3 (col);
}

float vinlyDistance (const Inputs& in, V2 uv)
{
    const float w = in.c.uResolution[0], h = in.c.uResolution[1];
    V2 q = uv * 2.0f - 1.0f;
    if (w > h)
        q.x *= w / h;
    else
        q.y *= h / w;
    q = q * 1.05f;
    const float r = len2 (q);
    float d = std::min (std::max (r - 1, -(r - 0.34f)), r - 0.04f);
    const float band = std::floor ((r - 0.37f) / (0.94f - 0.37f) * 12);
    if (band >= 0 && band < 12)
    {
        const float bw = 0.57f / 12, start = 0.37f + bw * (band + 0.25f);
        const float e = std::sqrt (in.freq (juce::jlimit (0, 127, (int) ((1 - band / 12) * 127))));
        const float a = 0.03f + 0.45f * e, reach = start + bw * (0.5f + 0.3f * e);
        q = rotCcw (q, -a * 0.25f * std::sin (band + in.c.uTime));
        q = { std::abs (q.x), std::abs (q.y) };
        const V2 rq = rotCcw (q, -a * PI / 2);
        const float mid = (reach + start) * 0.5f, half = (reach - start) * 0.5f;
        float arc = std::max (std::abs (len2 (q) - mid) - half, rq.y);
        arc = std::min (arc, len2 (rq - V2 { mid, 0 }) - half);
        d = std::max (d, -arc);
    }
    return d;
}

V3 vinly (const Inputs& in, V2 uv)
{
    // Away from edges the anti-aliasing step is 0 inside and 1 outside.
    const float inside = vinlyDistance (in, uv) > 0 ? 1.0f : 0.0f;
    const V3 col = mix3 (in.background.sample (uv) * 0.4f, { 1, 1, 1 }, 0.3f * (1 - inside) + 0.7f * inside);
    return clamp3 (col * (1 - 0.3f * len2 (uv - 0.5f)));
}

V3 staticBackground (const Inputs& in, V2 uv)
{
    return in.background.sample (uv) * (1 - 0.3f * len2 (uv - 0.5f));
}
}
