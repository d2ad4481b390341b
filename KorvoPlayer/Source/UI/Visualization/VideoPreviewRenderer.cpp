#include "UI/Visualization/VideoPreviewRenderer.h"

#include <thread>
#include "Platform/CpuCount.h"
#include "UI/Visualization/ShaderVisualizationGL.h"

namespace korvohdr
{
Rgb toneMapMaxRgb (Rgb x, float maxInput, float maxOutput) noexcept
{
    if (maxInput <= maxOutput)
        return x;
    const float a = maxOutput / (maxInput * maxInput);
    const float b = 1.0f / maxOutput;
    const float m = std::max ({ x.r, x.g, x.b });
    const float k = (1.0f + a * m) / (1.0f + b * m);
    return { x.r * k, x.g * k, x.b * k };
}

float eotfPq (float x) noexcept
{
    constexpr float c1 = 107.0f / 128.0f, c2 = 2413.0f / 128.0f, c3 = 2392.0f / 128.0f;
    constexpr float m1 = 1305.0f / 8192.0f, m2 = 2523.0f / 32.0f;
    const float p = std::pow (std::max (x, 0.0f), 1.0f / m2);
    return 10000.0f * std::pow (std::max (p - c1, 0.0f) / (c2 - c3 * p), 1.0f / m1);
}

Rgb toneMapPq (Rgb x, float edrHeadroom) noexcept
{
    const Rgb linear { eotfPq (x.r) / 203.0f, eotfPq (x.g) / 203.0f, eotfPq (x.b) / 203.0f };
    return toneMapMaxRgb (linear, 10000.0f / 203.0f, edrHeadroom);
}

float invOetfHlg (float v) noexcept
{
    constexpr float a = 0.17883277f;
    constexpr float b = 1.0f - 4.0f * a;
    const float c = 0.5f - a * std::log (4.0f * a);
    return v <= 0.5f ? v * v / 3.0f : (std::exp ((v - c) / a) + b) / 12.0f;
}

Rgb ootfHlg (Rgb y, float peakNits) noexcept
{
    const float gamma = 1.2f + 0.42f * std::log10 (peakNits / 1000.0f);
    auto f = [gamma] (float v) { v = std::max (v, 0.0f); return std::pow (v, gamma - 1.0f) * v; };
    return { f (y.r), f (y.g), f (y.b) };
}

Rgb toneMapHlg (Rgb x, float edrHeadroom) noexcept
{
    auto v = ootfHlg ({ invOetfHlg (x.r), invOetfHlg (x.g), invOetfHlg (x.b) }, 1000.0f);
    v = { v.r * 10.0f, v.g * 10.0f, v.b * 10.0f };
    return toneMapMaxRgb (v, 10.0f, edrHeadroom);
}

float linearToSrgb (float c) noexcept
{
    c = juce::jlimit (0.0f, 1.0f, c);
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow (c, 1.0f / 2.4f) - 0.055f;
}

juce::Point<float> rotateUv (juce::Point<float> t, int ccwDegrees) noexcept
{
    switch (ccwDegrees)
    {
        case 180: return { 1.0f - t.x, 1.0f - t.y };
        case 90:  return { 1.0f - t.y, t.x };
        case 270: return { t.y, 1.0f - t.x };
        default:  return t;
    }
}

float halfToFloat (juce::uint16 h) noexcept
{
    const uint32_t sign = (uint32_t) (h & 0x8000u) << 16;
    const int exponent = (h >> 10) & 0x1f;
    const uint32_t mantissa = h & 0x3ffu;
    float value;
    if (exponent == 0)
        value = std::ldexp ((float) mantissa, -24);
    else if (exponent == 31)
        value = mantissa == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
    else
        value = std::ldexp ((float) (mantissa | 0x400u), exponent - 25);
    return sign != 0 ? -value : value;
}

int counterClockwiseRotation (const VideoFrame& frame) noexcept
{
    int cw = frame.rotation % 360;
    if (cw < 0)
        cw += 360;
    return (360 - cw) % 360;
}
}

//==============================================================================
namespace
{
    // Shared by every renderer: at most one line per path every 2 s.
    std::atomic<double> lastGpuLogMs { -1.0e9 }, lastCpuLogMs { -1.0e9 };

    bool logDue (std::atomic<double>& stamp)
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        double last = stamp.load();
        while (now - last >= 2000.0)
            if (stamp.compare_exchange_weak (last, now))
                return true;
        return false;
    }

    struct Texel { float r, g, b; };

    // Every half float's value, looked up instead of decoded per texel.
    const std::vector<float>& halfTable()
    {
        static const std::vector<float> table = []
        {
            std::vector<float> t (65536);
            for (size_t i = 0; i < t.size(); ++i)
                t[i] = korvohdr::halfToFloat ((juce::uint16) i);
            return t;
        }();
        return table;
    }

    // Clamp-to-edge bilinear sampler over pixel-buffer rows, as a linear GPU sampler reads them.
    struct BufferSampler
    {
        const juce::uint8* rows;
        int w, h, stride;
        bool half;

        Texel texel (int x, int y) const noexcept
        {
            x = juce::jlimit (0, w - 1, x);
            y = juce::jlimit (0, h - 1, y);
            const juce::uint8* p = rows + (size_t) y * (size_t) stride;
            if (half)
            {
                const auto* q = reinterpret_cast<const juce::uint16*> (p) + (size_t) x * 4;
                const auto& h = halfTable();
                return { h[q[0]], h[q[1]], h[q[2]] };
            }
            p += (size_t) x * 4; // BGRA
            return { p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f };
        }

        Texel sample (float u, float v) const noexcept
        {
            const float fx = u * (float) w - 0.5f, fy = v * (float) h - 0.5f;
            const int x0 = (int) std::floor (fx), y0 = (int) std::floor (fy);
            const float tx = fx - (float) x0, ty = fy - (float) y0;
            auto lerp = [] (Texel a, Texel b, float t) { return Texel { a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t }; };
            return lerp (lerp (texel (x0, y0), texel (x0 + 1, y0), tx), lerp (texel (x0, y0 + 1), texel (x0 + 1, y0 + 1), tx), ty);
        }
    };

    // The curves over 0..1 with linear interpolation, for pictures sampled between texels (a
    // large frame drawn small): 4096 steps keep the result within one 8-bit step of the formulas.
    struct CurveTable
    {
        static constexpr int size = 4096;
        std::array<float, size + 1> v {};

        template <typename Fn>
        explicit CurveTable (Fn fn)
        {
            for (int i = 0; i <= size; ++i)
                v[(size_t) i] = fn ((float) i / (float) size);
        }

        float operator() (float x) const noexcept
        {
            const float p = juce::jlimit (0.0f, 1.0f, x) * (float) size;
            const int i = std::min ((int) p, size - 1);
            const float t = p - (float) i;
            return v[(size_t) i] + (v[(size_t) i + 1] - v[(size_t) i]) * t;
        }
    };

    struct SampledCurves
    {
        CurveTable pq { [] (float x) { return korvohdr::eotfPq (x) / 203.0f; } };
        CurveTable hlg { [] (float x) { return korvohdr::ootfHlg ({ korvohdr::invOetfHlg (x), 0, 0 }, 1000.0f).r * 10.0f; } };
        CurveTable srgb { [] (float x) { return korvohdr::linearToSrgb (x); } };

        static const SampledCurves& get()
        {
            static const SampledCurves tables;
            return tables;
        }
    };

    // The HDR path per texel, from the half float's bits to the display byte, without a power or
    // exponential: the per-channel curve (PQ or HLG, linear relative to reference white) for
    // every half value, and the sRGB encoding over 0..1 in 16384 steps (within one 8-bit step
    // of the formula; its steepest part, near black, moves 0.2 of a step per table step).
    struct HdrTables
    {
        static constexpr int srgbSteps = 16383;
        std::vector<float> pq, hlg;
        std::vector<juce::uint8> srgb;

        HdrTables() : pq (65536), hlg (65536), srgb ((size_t) srgbSteps + 1 + 16, 255)
        {
            for (size_t i = 0; i < 65536; ++i)
            {
                float x = korvohdr::halfToFloat ((juce::uint16) i);
                x = std::isnan (x) ? 0.0f : juce::jlimit (0.0f, 1.0f, x);
                pq[i] = korvohdr::eotfPq (x) / 203.0f;
                hlg[i] = korvohdr::ootfHlg ({ korvohdr::invOetfHlg (x), 0, 0 }, 1000.0f).r * 10.0f;
            }
            for (int i = 0; i <= srgbSteps; ++i)
                srgb[(size_t) i] = (juce::uint8) std::lround (korvohdr::linearToSrgb ((float) i / (float) srgbSteps) * 255.0f);
        }

        static const HdrTables& get()
        {
            static const HdrTables tables;
            return tables;
        }
    };

    // Tone-maps rows [y0, y1) of a half-float RGBA picture into 8-bit BGRA at the same size
    // (toneMapPq / toneMapHlg at headroom 1, then sRGB). Three passes over a row so that the
    // arithmetic in the middle runs as vector code between the two table look-ups.
    void toneMapRows (const juce::uint8* src, int srcStride, int w, int y0, int y1, bool hlg, juce::uint8* dst, int dstStride)
    {
        const auto& t = HdrTables::get();
        const float* curve = hlg ? t.hlg.data() : t.pq.data();
        const float maxInput = hlg ? 10.0f : 10000.0f / 203.0f;
        // toneMapMaxRgb with maxOutput 1: k = (1 + a m) / (1 + m), a = 1 / maxInput².
        const float a = 1.0f / (maxInput * maxInput);
        const float steps = (float) HdrTables::srgbSteps;
        std::vector<float> r ((size_t) w), g ((size_t) w), b ((size_t) w);
        std::vector<int> ir ((size_t) w), ig ((size_t) w), ib ((size_t) w);
        for (int y = y0; y < y1; ++y)
        {
            const auto* q = reinterpret_cast<const juce::uint16*> (src + (size_t) y * (size_t) srcStride);
            for (int x = 0; x < w; ++x)
            {
                r[(size_t) x] = curve[q[4 * x]];
                g[(size_t) x] = curve[q[4 * x + 1]];
                b[(size_t) x] = curve[q[4 * x + 2]];
            }
            float* __restrict rp = r.data();
            float* __restrict gp = g.data();
            float* __restrict bp = b.data();
            int* __restrict irp = ir.data();
            int* __restrict igp = ig.data();
            int* __restrict ibp = ib.data();
            // No clamps (they keep the loop from vector code): the curves give 0..maxInput, which
            // k maps into 0..1, and the table has room for a rounding step past its end.
            for (int x = 0; x < w; ++x)
            {
                const float m = std::max (rp[x], std::max (gp[x], bp[x]));
                const float s = steps * (1.0f + a * m) / (1.0f + m);
                irp[x] = (int) (rp[x] * s + 0.5f);
                igp[x] = (int) (gp[x] * s + 0.5f);
                ibp[x] = (int) (bp[x] * s + 0.5f);
            }
            auto* d = dst + (size_t) y * (size_t) dstStride;
            for (int x = 0; x < w; ++x)
            {
                d[4 * x] = t.srgb[(size_t) ibp[x]];
                d[4 * x + 1] = t.srgb[(size_t) igp[x]];
                d[4 * x + 2] = t.srgb[(size_t) irp[x]];
                d[4 * x + 3] = 255;
            }
        }
    }

    // Runs rows(y0, y1) over [0, h): a large picture split over the cores this process may use
    // (at most four), a small one on the calling thread.
    template <typename Rows>
    void forRowBands (int h, long long pixels, Rows&& rows)
    {
        const int bands = pixels >= 200000 ? juce::jlimit (1, 4, korvo::usableCpuCount()) : 1;
        if (bands == 1)
        {
            rows (0, h);
            return;
        }
        std::vector<std::thread> helpers;
        for (int i = 1; i < bands; ++i)
            helpers.emplace_back ([&rows, h, i, bands] { rows (h * i / bands, h * (i + 1) / bands); });
        rows (0, h / bands);
        for (auto& t : helpers)
            t.join();
    }

    juce::uint8 toByte (float v) noexcept { return (juce::uint8) std::lround (juce::jlimit (0.0f, 1.0f, v) * 255.0f); }
}

// The common case, an upright 8-bit frame: the same bilinear sampling at pixel centres, in
// separable integer arithmetic (8-bit weights) instead of floats per output pixel.
static juce::Image fitUpright8Bit (const VideoFrame& frame, int stride, juce::Rectangle<int> fit, int W, int H)
{
    if (fit.getWidth() == frame.width && fit.getHeight() == frame.height)
    {
        // Already the size it is shown at (the decoder scaled it): the rows are copied once.
        juce::Image out (juce::Image::ARGB, W, H, false);
        if (fit.getWidth() != W || fit.getHeight() != H)
            out.clear (out.getBounds(), juce::Colours::black);
        juce::Image::BitmapData to (out, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < frame.height; ++y)
        {
            auto* d = to.getLinePointer (fit.getY() + y) + (size_t) fit.getX() * 4;
            std::memcpy (d, frame.pixelBuffer->data() + (size_t) y * (size_t) stride, (size_t) frame.width * 4);
            for (int x = 0; x < frame.width; ++x)
                d[(size_t) x * 4 + 3] = 255; // opaque, whatever the fourth byte held
        }
        return out;
    }
    juce::Image source (juce::Image::ARGB, frame.width, frame.height, false);
    {
        juce::Image::BitmapData bd (source, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < frame.height; ++y)
            std::memcpy (bd.getLinePointer (y), frame.pixelBuffer->data() + (size_t) y * (size_t) stride, (size_t) frame.width * 4);
    }
    juce::Image picture (juce::Image::ARGB, fit.getWidth(), fit.getHeight(), false);
    ShaderVisualizationGL::upscaleBilinear (source, picture);
    juce::Image out (juce::Image::ARGB, W, H, false);
    out.clear (out.getBounds(), juce::Colours::black);
    {
        const juce::Image::BitmapData from (picture, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to (out, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < fit.getHeight(); ++y)
        {
            auto* d = to.getLinePointer (fit.getY() + y) + (size_t) fit.getX() * 4;
            std::memcpy (d, from.getLinePointer (y), (size_t) fit.getWidth() * 4);
            for (int x = 0; x < fit.getWidth(); ++x)
                d[(size_t) x * 4 + 3] = 255; // opaque, whatever the fourth byte held
        }
    }
    return out;
}

// A turned 8-bit frame the decoder made the size it is shown at: the sampling at pixel centres
// then picks one texel per pixel, so the texels are copied in their turned places (the general
// path sampled and rotated every pixel of the window on the message thread).
static juce::Image turnExact8Bit (const VideoFrame& frame, int stride, int ccw, juce::Rectangle<int> fit, int W, int H)
{
    const int w = frame.width, h = frame.height;
    juce::Image out (juce::Image::ARGB, W, H, false);
    if (fit.getWidth() != W || fit.getHeight() != H)
        out.clear (out.getBounds(), juce::Colours::black);
    juce::Image::BitmapData to (out, juce::Image::BitmapData::writeOnly);
    const auto* src = frame.pixelBuffer->data();
    auto texel = [src, stride] (int x, int y)
    {
        juce::uint32 v;
        std::memcpy (&v, src + (size_t) y * (size_t) stride + (size_t) x * 4, 4);
        return v | 0xff000000u; // opaque, whatever the fourth byte held
    };
    forRowBands (fit.getHeight(), (long long) w * h, [&] (int y0, int y1)
    {
        for (int y = y0; y < y1; ++y)
        {
            auto* d = to.getLinePointer (fit.getY() + y) + (size_t) fit.getX() * 4;
            for (int x = 0; x < fit.getWidth(); ++x)
            {
                // rotateUv at the pixel's centre, times the frame's size.
                const juce::uint32 v = ccw == 90 ? texel (w - 1 - y, x) : ccw == 270 ? texel (y, h - 1 - x) : texel (w - 1 - x, h - 1 - y);
                std::memcpy (d + (size_t) x * 4, &v, 4);
            }
        }
    });
    return out;
}

bool VideoPreviewRenderer::initialize (void*)
{
    initialised = true;
    return true;
}

juce::Rectangle<int> VideoPreviewRenderer::fitRect (int w, int h, int W, int H) noexcept
{
    if (w < 1 || h < 1 || W < 1 || H < 1)
        return {};
    // The scale is min(H / h, W / w); sizes are computed exactly from the integers so that a
    // half (112.5) rounds to even as the formula's value, not a float's neighbour of it.
    int dw, dh;
    if ((long long) H * w <= (long long) W * h)
    {
        dh = H;
        dw = (int) std::nearbyint ((double) w * (double) H / (double) h);
    }
    else
    {
        dw = W;
        dh = (int) std::nearbyint ((double) h * (double) W / (double) w);
    }
    dw = std::max (dw, 1);
    dh = std::max (dh, 1);
    return { (W - dw) / 2, (H - dh) / 2, dw, dh };
}

juce::Image VideoPreviewRenderer::renderFrame (const VideoFrame& frame, int W, int H)
{
    if (! initialised || W < 1 || H < 1)
        return {};
    const int ccw = korvohdr::counterClockwiseRotation (frame);

    if (frame.hasPixelBuffer && frame.pixelBuffer != nullptr)
    {
        const bool hdr = frame.pixelFormat == VideoFrame::pixelFormatRGBAHalf;
        if (logDue (lastGpuLogMs))
            juce::Logger::writeToLog ("[Preview] buffer path: hdr=" + juce::String ((int) hdr) + " rotation=" + juce::String (ccw)
                                      + " dst=" + juce::String (W) + "x" + juce::String (H));
        const int w = frame.width, h = frame.height;
        if (w < 1 || h < 1)
            return {};
        const int stride = frame.bytesPerRow > 0 ? frame.bytesPerRow : w * (hdr ? 8 : 4);
        if (frame.pixelBuffer->size() < (size_t) stride * (size_t) (h - 1) + (size_t) w * (hdr ? 8 : 4))
            return {};

        const bool sideways = ccw == 90 || ccw == 270;
        const auto fit = fitRect (sideways ? h : w, sideways ? w : h, W, H);
        if (! hdr && ccw == 0)
            return fitUpright8Bit (frame, stride, fit, W, H);
        if (! hdr && fit.getWidth() == (sideways ? h : w) && fit.getHeight() == (sideways ? w : h))
            return turnExact8Bit (frame, stride, ccw, fit, W, H);
        const bool hlg = frame.hdrKind == 2;
        if (hdr && (long long) w * h * 2 <= (long long) fit.getWidth() * fit.getHeight() * 3)
        {
            // Not much larger than it is shown (the decoder shrank it): tone-mapped texel for
            // texel at its own size, then fitted as an 8-bit frame. Per output pixel (the
            // window's size) with a sample and the curves each, this took most of a frame's time.
            if (ccw == 0 && fit.getWidth() == w && fit.getHeight() == h)
            {
                // Shown at exactly its size: mapped straight into its place in the image.
                juce::Image out (juce::Image::ARGB, W, H, false);
                if (w != W || h != H)
                    out.clear (out.getBounds(), juce::Colours::black);
                juce::Image::BitmapData to (out, juce::Image::BitmapData::writeOnly);
                auto* origin = to.getLinePointer (fit.getY()) + (size_t) fit.getX() * 4;
                forRowBands (h, (long long) w * h, [&] (int y0, int y1)
                             { toneMapRows (frame.pixelBuffer->data(), stride, w, y0, y1, hlg, origin, to.lineStride); });
                return out;
            }
            VideoFrame mapped = frame;
            mapped.pixelFormat = VideoFrame::pixelFormatBGRA;
            mapped.isHdr = false;
            mapped.hdrKind = 0;
            mapped.bytesPerRow = w * 4;
            mapped.pixelBuffer = std::make_shared<std::vector<juce::uint8>> ((size_t) w * (size_t) h * 4);
            forRowBands (h, (long long) w * h, [&] (int y0, int y1)
                         { toneMapRows (frame.pixelBuffer->data(), stride, w, y0, y1, hlg, mapped.pixelBuffer->data(), w * 4); });
            return renderFrame (mapped, W, H);
        }
        const BufferSampler src { frame.pixelBuffer->data(), w, h, stride, hdr };
        const auto& tables = SampledCurves::get();

        juce::Image out (juce::Image::ARGB, W, H, false);
        juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);
        auto rows = [&] (int yBegin, int yEnd)
        {
            for (int y = yBegin; y < yEnd; ++y)
            {
                auto* line = dst.getLinePointer (y);
                for (int x = 0; x < W; ++x)
                {
                    auto* p = line + (size_t) x * 4;
                    if (! fit.contains (x, y))
                    {
                        p[0] = p[1] = p[2] = 0;
                        p[3] = 255;
                        continue;
                    }
                    const juce::Point<float> t { ((float) (x - fit.getX()) + 0.5f) / (float) fit.getWidth(),
                                                 ((float) (y - fit.getY()) + 0.5f) / (float) fit.getHeight() };
                    const auto uv = korvohdr::rotateUv (t, ccw);
                    const auto c = src.sample (uv.x, uv.y);
                    korvohdr::Rgb rgb { c.r, c.g, c.b };
                    if (hdr)
                    {
                        // toneMapPq / toneMapHlg at headroom 1, with the curves from the tables.
                        const auto& curve = hlg ? tables.hlg : tables.pq;
                        rgb = korvohdr::toneMapMaxRgb ({ curve (rgb.r), curve (rgb.g), curve (rgb.b) }, hlg ? 10.0f : 10000.0f / 203.0f, 1.0f);
                        rgb = { tables.srgb (rgb.r), tables.srgb (rgb.g), tables.srgb (rgb.b) };
                    }
                    p[0] = toByte (rgb.b);
                    p[1] = toByte (rgb.g);
                    p[2] = toByte (rgb.r);
                    p[3] = 255;
                }
            }
        };
        forRowBands (H, (long long) W * H, rows);
        return out;
    }

    if (frame.pixels != nullptr && ! frame.pixels->empty())
    {
        if (logDue (lastCpuLogMs))
            juce::Logger::writeToLog ("[Preview] CPU path: rotation=" + juce::String (ccw));
        const int w = frame.width, h = frame.height;
        if (w < 1 || h < 1)
            return {};
        const int stride = frame.bytesPerRow >= 1 ? frame.bytesPerRow : w * 4;
        const size_t rowBytes = (size_t) std::min (4 * w, stride);
        if (frame.pixels->size() < (size_t) stride * (size_t) (h - 1) + rowBytes)
            return {};

        juce::Image image (juce::Image::ARGB, w, h, true);
        {
            juce::Image::BitmapData bd (image, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < h; ++y)
                std::memcpy (bd.getLinePointer (y), frame.pixels->data() + (size_t) y * (size_t) stride, rowBytes);
        }

        // Turned clockwise on screen by the complement of the counter-clockwise angle.
        const int a = (720 - ccw) % 360;
        if (a != 0)
        {
            const bool sideways = a == 90 || a == 270;
            juce::Image turned (juce::Image::ARGB, sideways ? h : w, sideways ? w : h, true);
            juce::Graphics g (turned);
            const auto t = juce::AffineTransform::rotation (juce::MathConstants<float>::pi * (float) a / 180.0f, (float) w * 0.5f, (float) h * 0.5f)
                               .translated ((float) (turned.getWidth() - w) * 0.5f, (float) (turned.getHeight() - h) * 0.5f);
            g.drawImageTransformed (image, t, false);
            image = turned;
        }

        if (image.getWidth() == W && image.getHeight() == H)
            return image;
        juce::Image out (juce::Image::ARGB, W, H, true);
        juce::Graphics g (out);
        g.fillAll (juce::Colours::black);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        const auto fit = fitRect (image.getWidth(), image.getHeight(), W, H);
        g.drawImage (image, fit.toFloat(), juce::RectanglePlacement::stretchToFit);
        return out;
    }
    return {};
}
