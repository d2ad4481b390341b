#include "Gui/VideoEffectReference.h"

namespace shaderref
{
namespace
{
    float p (const Inputs& in, int i) { return in.c.uParams[i]; }
    float level (const Inputs& in, float x) { return in.freq ((int) (clampf (x, 0, 1) * 127.0f)); }
    V3 smooth3 (float e0, float e1, V3 v) { return { smooth (e0, e1, v.x), smooth (e0, e1, v.y), smooth (e0, e1, v.z) }; }
    V3 clamp01 (V3 v) { return clamp3 (v); }

    // Hexcone HSV, written from its definition.
    V3 toHsv (V3 c)
    {
        const float mx = std::max ({ c.x, c.y, c.z }), mn = std::min ({ c.x, c.y, c.z });
        const float d = mx - mn;
        float h = 0;
        if (d > 1.0e-10f)
        {
            if (mx == c.x)      h = (c.y - c.z) / d;
            else if (mx == c.y) h = 2.0f + (c.z - c.x) / d;
            else                h = 4.0f + (c.x - c.y) / d;
            h /= 6.0f;
            if (h < 0) h += 1.0f;
        }
        return { h, mx > 1.0e-10f ? d / mx : 0.0f, mx };
    }

    V3 fromHsv (V3 hsv)
    {
        auto channel = [&] (float k) { const float q = std::abs (fract (hsv.x + k) * 6.0f - 3.0f); return clampf (q - 1.0f, 0, 1); };
        const V3 pure { channel (1.0f), channel (2.0f / 3.0f), channel (1.0f / 3.0f) };
        return mix3 (splat (1.0f), pure, hsv.y) * hsv.z;
    }

    float sobelMagnitude (const Neighbourhood& nb)
    {
        auto l = [&] (int i) { return luma709 (nb.v[i]); };
        const float gx = (l (2) + 2 * l (5) + l (8)) - (l (0) + 2 * l (3) + l (6));
        const float gy = (l (6) + 2 * l (7) + l (8)) - (l (0) + 2 * l (1) + l (2));
        return std::sqrt (gx * gx + gy * gy);
    }

    V2 pixelOf (const Inputs& in) { return { 1.0f / in.c.uResolution[0], 1.0f / in.c.uResolution[1] }; }
}

Neighbourhood neighbourhood (const Texture& t, V2 uv, V2 px)
{
    Neighbourhood nb;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            nb.v[(dy + 1) * 3 + dx + 1] = t.sample (uv + V2 { (float) dx * px.x, (float) dy * px.y });
    return nb;
}

V3 amv (const Inputs& in, V2 v)
{
    const float intensityParam = p (in, 0), speed = p (in, 1), chroma = p (in, 2), scan = p (in, 3);
    const float val = clampf (level (in, 0.3f) * 0.6f * intensityParam, 0, 0.4f);
    const V2 uv = v - (v - 0.5f) * (val * len2 (v - V2 { 0.5f, 0.5f }));
    const float inside = uv.x >= 0 && uv.x <= 1 && uv.y >= 0 && uv.y <= 1 ? 1.0f : 0.0f;
    const V3 c4 = in.background.sample (uv) * val;
    float glow = 0;
    for (V2 off : { V2 { 0, 0 }, V2 { -0.5f, 0 }, V2 { 0, -0.5f }, V2 { -0.5f, -0.5f } })
    {
        const V3 s = in.background.sample (uv + off * 0.00002f);
        glow += maxOf ({ 1 - std::round (s.x), 1 - std::round (s.y), 1 - std::round (s.z) });
    }
    glow *= clampf (level (in, 1.0f), 0, 0.6f) * 0.2f;
    const float mean = in.freq (0); // all 50 positions lie below 0
    const float intensity = clampf (4 * mean * mean * mean, 0, 0.8f) * intensityParam;
    const float wobble = std::sin (6 * in.c.uTime * speed) * 0.5f + 0.5f;
    const float axis = mixf (1, 2 * wobble - 1, clampf (speed, 0, 1));
    const float shift = intensity * chroma * axis;
    const V3 rgb { in.background.sample (v + V2 { 0.01f * shift, 0 }).x, in.background.sample (v).y,
                   in.background.sample (v + V2 { 0.02f * shift, 0 }).z };
    V3 result = rgb * 0.6f + in.background.sample (uv) * (inside * 0.6f) + glow * 0.4f + c4 * 0.4f;
    if (scan > 0)
    {
        const float lines = std::sin (v.y * in.c.uResolution[1] * PI) * 0.5f + 0.5f;
        result = result * mixf (1, 0.55f + 0.45f * lines, scan);
    }
    return clamp01 (result);
}

V3 vintage (const Inputs& in, V2 uv)
{
    const float w = p (in, 0), fade = p (in, 1), desat = p (in, 2), grain = p (in, 3);
    V3 c = in.background.sample (uv);
    c = { std::pow (c.x, mixf (1, 0.85f, w)) * mixf (1, 1.15f, w), std::pow (c.y, mixf (1, 0.95f, w)),
          std::pow (c.z, mixf (1, 1.10f, w)) * mixf (1, 0.95f, w) };
    c = clamp01 (mix3 (c, splat (luma (c)), desat));
    c = c * (1 - 0.35f * fade) + 0.12f * fade;
    if (grain > 0)
    {
        const V2 q = uv * (0.1f * in.c.uTime + 1.0f);
        c = c + (fract (std::sin (dot2 (q, { 12.9898f, 78.233f })) * 43758.5453f) - 0.5f) * 0.12f * grain;
    }
    return clamp01 (c);
}

V3 cinematic (const Inputs& in, V2 uv)
{
    const float contrast = p (in, 0), amount = p (in, 1), vignette = p (in, 2), bar = p (in, 3);
    const V3 c = in.background.sample (uv);
    V3 colour = mix3 (c, smooth3 (0.05f, 0.95f, c), contrast);
    const float l = luma709 (colour);
    colour = colour * mix3 (splat (1), { 0.94f, 0.98f, 1.05f }, (1 - smooth (0, 0.35f, l)) * amount);
    colour = colour * mix3 (splat (1), { 1.04f, 0.98f, 0.91f }, smooth (0.55f, 1, l) * amount);
    colour = colour * 1.04f + 0.015f;
    const V2 d = uv - 0.5f;
    colour = colour * smooth (0.25f, 1, 1 - dot2 (d, d) * 0.65f * vignette);
    if (bar > 0 && (uv.y < bar || uv.y > 1 - bar))
        colour = {};
    return clamp01 (colour);
}

V3 fuji (const Inputs& in, V2 uv)
{
    const float strength = p (in, 0), warmth = p (in, 1), contrast = p (in, 2), lift = p (in, 3);
    const V3 source = in.background.sample (uv);
    V3 colour = source + (splat (1) - smooth3 (0, 0.4f, source)) * (lift * 0.12f);
    colour = clamp01 ((colour - 0.5f) * (1 + 0.10f * (contrast - 1)) + 0.5f);
    const V3 inv = splat (1) - colour;
    colour = mix3 (colour, splat (1) - inv * inv, 0.5f);
    const float l = luma709 (colour);
    const float shadow = 1 - smooth (0, 0.45f, l), highlight = smooth (0.55f, 1, l);
    colour = colour * mix3 (splat (1), mix3 (splat (1), { 1.05f, 1.02f, 0.93f }, warmth), shadow);
    colour = colour * mix3 (splat (1), mix3 (splat (1), { 0.98f, 1.00f, 1.04f }, warmth), highlight);
    colour.y += shadow * 0.015f * warmth;
    colour = mix3 (splat (luma709 (colour)), colour, mixf (0.92f, 1, l));
    return clamp01 (mix3 (source, colour, strength));
}

V3 anime (const Inputs& in, V2 uv)
{
    const float sharpen = p (in, 0), saturation = p (in, 1), lineDark = p (in, 2), bloom = p (in, 3);
    const V2 px = pixelOf (in);
    const auto nb = neighbourhood (in.background, uv, px);
    const V3 hsv = toHsv (nb.c());
    const float t = clampf (std::floor (4 * hsv.z) / 4 + smooth (0, 0.06f, fract (4 * hsv.z)) * 0.25f, 0, 1);
    float sat = std::floor (3 * hsv.y) / 3;
    sat = clampf (sat * (1 + 0.35f * saturation) + 0.08f * saturation, 0, 1);
    const float shadowW = 1 - smooth (0, 0.28f, t), highW = smooth (0.58f, 1, t);
    const V3 tone = mix3 (mix3 ({ 1.00f, 0.98f, 0.95f }, { 0.72f, 0.78f, 0.98f }, shadowW), { 1.08f, 1.02f, 0.80f }, highW);
    V3 colour = fromHsv ({ hsv.x, sat, t }) * tone;
    colour = colour + V3 { 1.08f, 1.02f, 0.80f } * (t * t * t * 0.22f);
    const float lo = mixf (0.18f, 0.04f, clampf (sharpen / 2, 0, 1)), hi = mixf (0.40f, 0.16f, clampf (sharpen / 2, 0, 1));
    colour = mix3 (colour, { 0.015f, 0.02f, 0.04f }, clampf (smooth (lo, hi, sobelMagnitude (nb)) * 0.68f * lineDark, 0, 1));
    if (bloom > 0)
    {
        V3 blur {};
        for (V2 d : { V2 { -2.5f, -2.5f }, V2 { 2.5f, -2.5f }, V2 { -2.5f, 2.5f }, V2 { 2.5f, 2.5f } })
            blur += in.background.sample (uv + d * px);
        blur = blur * 0.25f;
        colour = colour + max0 (blur - 0.6f) * (2 * bloom);
    }
    return clamp01 (colour);
}

V3 adaptiveSharpenPass1 (const Inputs& in, V2 uv)
{
    const auto nb = neighbourhood (in.background, uv, pixelOf (in));
    const V3 c = nb.c();
    const V3 blur = (c * 4 + (nb.n() + nb.s() + nb.w() + nb.e()) * 2 + (nb.nw() + nb.ne() + nb.sw() + nb.se())) * (1.0f / 16.0f);
    V3 mn = c, mx = c;
    for (const auto& v : nb.v) { mn = min3 (mn, v); mx = max3 (mx, v); }
    const V3 range = mx - mn;
    const float contrast = maxOf (range);
    const float amount = 1.35f * p (in, 0) * smooth (0.015f, 0.06f, contrast) * (1 - smooth (0.25f, 0.55f, contrast));
    const V3 o = range * (0.25f * p (in, 1));
    return clamp01 (clampV (c + (c - blur) * amount, mn - o, mx + o));
}

V3 adaptiveSharpenPass2 (const Inputs& in, V2 uv)
{
    const auto nb = neighbourhood (in.background, uv, pixelOf (in));
    const V3 c = nb.c();
    V3 sum {}, sumSq {}, mn = c, mx = c;
    for (const auto& v : nb.v) { sum += v; sumSq += v * v; mn = min3 (mn, v); mx = max3 (mx, v); }
    const V3 mean = sum * (1.0f / 9.0f);
    const float variance = maxOf (sumSq * (1.0f / 9.0f) - mean * mean);
    const float gate = smooth (0.0003f, 0.003f, variance);
    V3 sharp = clampV (c + (c * 4 - (nb.n() + nb.s() + nb.w() + nb.e())) * (0.12f * gate * p (in, 0)), mn, mx);
    sharp = mix3 (splat (luma709 (sharp)), sharp, 1.04f);
    return clamp01 (sharp);
}

V3 fsrcnnx (const Inputs& in, V2 uvOut)
{
    const float W = in.c.uResolution[0], H = in.c.uResolution[1];
    const V2 px { 1 / W, 1 / H };
    const auto& src = in.background;

    // Features at any point (the 1× target is read bilinearly, like every texture).
    struct Feature { float a, gx, gy, range; };
    auto featureAtTexel = [&] (int x, int y)
    {
        const V2 uv { ((float) x + 0.5f) / W, ((float) y + 0.5f) / H };
        const auto nb = neighbourhood (src, uv, px);
        float l[9], mn = 1e9f, mx = -1e9f;
        for (int i = 0; i < 9; ++i) { l[i] = luma709 (nb.v[i]); mn = std::min (mn, l[i]); mx = std::max (mx, l[i]); }
        return Feature { l[4], (l[2] + 2 * l[5] + l[8]) - (l[0] + 2 * l[3] + l[6]), (l[6] + 2 * l[7] + l[8]) - (l[0] + 2 * l[1] + l[2]), mx - mn };
    };
    auto featureAt = [&] (V2 uv)
    {
        const float fx = uv.x * W - 0.5f, fy = uv.y * H - 0.5f;
        const int x0 = (int) std::floor (fx), y0 = (int) std::floor (fy);
        const float tx = fx - (float) x0, ty = fy - (float) y0;
        auto at = [&] (int x, int y) { return featureAtTexel (juce::jlimit (0, (int) W - 1, x), juce::jlimit (0, (int) H - 1, y)); };
        auto lerp = [] (Feature a, Feature b, float t) { return Feature { mixf (a.a, b.a, t), mixf (a.gx, b.gx, t), mixf (a.gy, b.gy, t), mixf (a.range, b.range, t) }; };
        return lerp (lerp (at (x0, y0), at (x0 + 1, y0), tx), lerp (at (x0, y0 + 1), at (x0 + 1, y0 + 1), tx), ty);
    };
    auto up = [&] (V2 uv)
    {
        const V2 cc { uv.x * W - 0.5f, uv.y * H - 0.5f };
        const V2 base = floor2 (cc), f = cc - base;
        const auto feat = featureAt (uv);
        const float len = std::sqrt (feat.gx * feat.gx + feat.gy * feat.gy);
        const V2 dir = len > 1e-5f ? V2 { feat.gx / len, feat.gy / len } : V2 { 1, 0 };
        const float k = 8 * clampf (4 * feat.range, 0, 1) * (0.4f + 0.6f * p (in, 0));
        V3 sum {};
        float total = 0;
        for (V2 q : { V2 { 0, 0 }, V2 { 1, 0 }, V2 { 0, 1 }, V2 { 1, 1 } })
        {
            const float bw = (q.x > 0 ? f.x : 1 - f.x) * (q.y > 0 ? f.y : 1 - f.y);
            const float d = dot2 (q - f, dir);
            const float wgt = bw * std::exp (-k * d * d);
            sum += src.sample ((base + q + 0.5f) / V2 { W, H }) * wgt;
            total += wgt;
        }
        return sum * (1.0f / std::max (total, 1e-5f));
    };
    // The 2× target, read bilinearly at the refine pass's taps.
    const float W2 = 2 * W, H2 = 2 * H;
    auto upTexel = [&] (int x, int y) { return up ({ ((float) juce::jlimit (0, (int) W2 - 1, x) + 0.5f) / W2, ((float) juce::jlimit (0, (int) H2 - 1, y) + 0.5f) / H2 }); };
    // Output pixel centres land on texel centres of the 2× target: the taps are whole texels.
    const int ox = (int) std::floor (uvOut.x * W2), oy = (int) std::floor (uvOut.y * H2);
    const V3 c = upTexel (ox, oy), n = upTexel (ox, oy - 1), s = upTexel (ox, oy + 1), w = upTexel (ox - 1, oy), e = upTexel (ox + 1, oy);
    const V3 nn = upTexel (ox, oy - 2), ss = upTexel (ox, oy + 2), ww = upTexel (ox - 2, oy), ee = upTexel (ox + 2, oy);
    const V3 blur = (n + s + w + e) * 0.25f;
    const V3 mn4 = min3 (min3 (n, s), min3 (w, e)), mx4 = max3 (max3 (n, s), max3 (w, e));
    const V3 range = mx4 - mn4;
    const float weight = 0.5f + 0.5f * clampf (1 - 2.5f * maxOf (range), 0, 1);
    V3 result = c + (c - blur) * (2 * weight * p (in, 0));
    result = clampV (result, min3 (mn4, c) - range * 0.25f, max3 (mx4, c) + range * 0.25f);
    const V3 blur5 = (c * 6 + (n + s + w + e) * 4 + (nn + ss + ww + ee) * 2) * (1.0f / 30.0f);
    result = result + (c - blur5) * (1.2f * weight * p (in, 1));
    result = clampV (result, min3 (mn4, c) - range * 0.3f, max3 (mx4, c) + range * 0.3f);
    return clamp01 (mix3 (splat (luma709 (result)), result, 1.1f));
}
}
