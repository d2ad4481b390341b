// One visualisation frame as the window shows it, at the main window's size (1728 x 972): the
// render thread draws the effect at the render scale and reads the frame back, then paint()
// enlarges it into the window's image. Software GL (llvmpipe) when there is no GPU; the renderer,
// the cores usable and LP_NUM_THREADS are printed before the first frame benchmark. Rows with the
// overlay argument 1 paint the overlay (cover, texts, seek bar, controls) over the frame, as the
// window does while its controls show. KORVO_BENCH_SOFTWARE_SCALE sets the software-GL scale cap
// (0: none), to weigh the cap against the scale asked for.
#include "KorvoPch.h"
#include "UI/Visualization/ShaderVisualizationGL.h"
#include "UI/Visualization/VisualizationOverlay.h"
#include "UI/Visualization/VideoPreviewRenderer.h"
#include <benchmark/benchmark.h>
#include "FrameSamples.h"
#include "Platform/CpuCount.h"

namespace
{
juce::Image makeCover()
{
    juce::Image cover (juce::Image::ARGB, 600, 600, false);
    juce::Graphics g (cover);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a3f8f), 0, 0, juce::Colour (0xffe07a3c), 600, 600, false));
    g.fillAll();
    return cover;
}

// The overlay as the window shows it over a frame while its controls show.
struct ShownOverlay
{
    VisualizationOverlay overlay;
    ShownOverlay()
    {
        overlay.setBounds (0, 0, 1728, 972);
        MusicFile file;
        file.title = "Night Drive";
        file.artist = "The Testers";
        file.album = "Overlay Sessions";
        file.format = "FLAC";
        file.sampleRate = 44100;
        overlay.onCurrentFileChanged (file, 0);
        overlay.onAlbumArtLoaded (makeCover());
        overlay.onPlaybackProgress (42.0, 180.0);
    }
};

void applySoftwareScaleCap (ShaderVisualizationGL& renderer)
{
    if (const char* v = std::getenv ("KORVO_BENCH_SOFTWARE_SCALE"); v != nullptr && *v != 0)
        renderer.softwareRenderScale = (float) std::atof (v);
}

// The renderer, the cores this process may use and LP_NUM_THREADS, once per run. Printed, as the
// benchmark library's context lines are written before any benchmark has made a GL context.
void describeOnce (const ShaderVisualizationGL& renderer)
{
    static bool described = false;
    if (std::exchange (described, true))
        return;
    const char* lp = std::getenv ("LP_NUM_THREADS");
    std::printf ("GL_RENDERER: %s; cores usable: %d of %d; LP_NUM_THREADS: %s\n", renderer.getRendererName().toRawUTF8(),
                 korvo::usableCpuCount(), juce::SystemStats::getNumCpus(), lp != nullptr ? lp : "(unset)");
    std::fflush (stdout);
}

void BM_VisualizationFrame (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI init;
    const auto effect = (ShaderVisualizationCommon::EffectType) state.range (0);
    ShaderVisualizationGL renderer (effect);
    renderer.setSize (1728, 972);
    renderer.renderScale = (float) state.range (1) / 100.0f;
    applySoftwareScaleCap (renderer);
    renderer.setBackgroundImage (makeCover());
    renderer.setVisible (true);
    std::unique_ptr<ShownOverlay> overlay;
    if (state.range (2) != 0)
        overlay = std::make_unique<ShownOverlay>();
    if (! renderer.isInitialised())
    {
        state.SkipWithError ("no GL context");
        return;
    }
    describeOnce (renderer);

    // A moving spectrum, as while music plays.
    std::vector<float> magnitudes (512), weights (512, 1.0f);
    juce::Image window (juce::Image::ARGB, 1728, 972, true);
    std::vector<double> frameMs;
    int n = 0;
    // One frame untimed: the first one builds the effect's shaders (seconds on software GL).
    renderer.writeAudioFeed (magnitudes.data(), weights.data(), 512);
    renderer.renderFrameNow();
    for (auto _ : state)
    {
        for (int j = 0; j < 512; ++j)
            magnitudes[(size_t) j] = 0.5f + 0.5f * std::sin ((float) (j + n) * 0.11f);
        ++n;
        renderer.writeAudioFeed (magnitudes.data(), weights.data(), 512);

        const auto start = std::chrono::steady_clock::now();
        const bool drawn = renderer.renderFrameNow();
        {
            juce::Graphics g (window);
            renderer.paintEntireComponent (g, true);
            if (overlay != nullptr)
                overlay->overlay.paintEntireComponent (g, true);
        }
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        if (! drawn)
        {
            state.SkipWithError ("no frame drawn");
            return;
        }
        state.SetIterationTime (ms / 1000.0);
        frameMs.push_back (ms);
        benchmark::DoNotOptimize (window.getPixelData());
    }
    std::sort (frameMs.begin(), frameMs.end());
    auto percentile = [&frameMs] (double p) { return frameMs[(size_t) std::min ((double) frameMs.size() - 1, p * (double) frameMs.size())]; };
    if (! frameMs.empty())
    {
        state.counters["p50_ms"] = percentile (0.50);
        state.counters["p95_ms"] = percentile (0.95);
    }
    // On software GL the renderer lowers the scale itself: the scale the frame was drawn at.
    state.counters["drawn_scale"] = ShaderVisualizationGL::effectiveRenderScale (renderer.renderScale.load(), renderer.isSoftwareRenderer(),
                                                                                renderer.softwareRenderScale.load());
    state.SetLabel (std::string (ShaderVisualizationCommon::getEffectKey ((int) effect)) + (overlay != nullptr ? " +overlay" : ""));
}

void effectsAndScales (benchmark::internal::Benchmark* b)
{
    for (int effect : { 0, 1, 2, 3, 4, 5, 14 })
        for (int scale : { 50, 100 })
            for (int overlay : { 0, 1 })
                b->Args ({ effect, scale, overlay });
}
// A decoded 1920 x 1080 frame as the decoder hands it to the renderer: BGRA rows, or half-float
// PQ-coded RGBA for HDR (a colour ramp either way).
VideoFrame makeVideoFrame (bool hdr, int width = 1920, int height = 1080)
{
    VideoFrame f;
    f.width = width;
    f.height = height;
    f.hasPixelBuffer = true;
    f.bytesPerRow = f.width * (hdr ? 8 : 4);
    f.pixelBuffer = std::make_shared<std::vector<juce::uint8>> ((size_t) f.bytesPerRow * (size_t) f.height);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
        {
            auto* row = f.pixelBuffer->data() + (size_t) y * (size_t) f.bytesPerRow;
            if (hdr)
            {
                auto* q = reinterpret_cast<juce::uint16*> (row) + (size_t) x * 4;
                // Half floats of 0.25..0.75: exponent 14 (0.5..1) or 13 (0.25..0.5), mantissa from x.
                const auto m = (juce::uint16) ((x * 1023) / f.width);
                q[0] = (juce::uint16) ((14 << 10) | m);
                q[1] = (juce::uint16) ((13 << 10) | (juce::uint16) ((y * 1023) / f.height));
                q[2] = (juce::uint16) ((13 << 10) | 512);
                q[3] = (juce::uint16) (15 << 10);
            }
            else
            {
                auto* p = row + (size_t) x * 4;
                p[0] = (juce::uint8) (x * 255 / f.width);
                p[1] = (juce::uint8) (y * 255 / f.height);
                p[2] = 128;
                p[3] = 255;
            }
        }
    if (hdr)
    {
        f.pixelFormat = VideoFrame::pixelFormatRGBAHalf;
        f.isHdr = true;
        f.hdrKind = 1;
    }
    return f;
}

// One video frame as seen at 1728 x 972: the hand-over (upright, fitted, tone-mapped image),
// then the effect's frame with its read-back and paint. Plain Video paints the image itself.
// The fourth argument 1: the frame comes as the player's decoder delivers it, already shrunk to
// the size it is handed over at; 0: a full 1920 x 1080 frame.
void BM_VideoFrame (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI init;
    const auto effect = (ShaderVisualizationCommon::EffectType) state.range (0);
    const bool hdr = state.range (2) != 0;
    ShaderVisualizationGL renderer (effect);
    renderer.setSize (1728, 972);
    renderer.renderScale = (float) state.range (1) / 100.0f;
    applySoftwareScaleCap (renderer);
    renderer.setVisible (true);
    if (! renderer.isInitialised())
    {
        state.SkipWithError ("no GL context");
        return;
    }
    describeOnce (renderer);
    std::unique_ptr<ShownOverlay> overlay;
    if (state.range (4) != 0)
        overlay = std::make_unique<ShownOverlay>();
    // The effect as the user first meets it: its first preset (Vintage's grain included).
    if (const auto presets = VideoEffectPresets::getPresets (effect); ! presets.isEmpty())
        renderer.setEffectParams (presets.getReference (0).params);
    // With KORVO_BENCH_FRAMES set the shaders' time stands still, so that the frame written at
    // the end can be compared with another build's.
    const bool writeFrame = juce::SystemStats::getEnvironmentVariable ("KORVO_BENCH_FRAMES", {}).isNotEmpty();
    if (writeFrame)
        renderer.fixedShaderTime = 1.25;
    const bool shrunk = state.range (3) != 0;
    const auto size = shrunk ? renderer.handOverSize (1920, 1080) : juce::Point<int> (1920, 1080);
    auto frame = makeVideoFrame (hdr, size.x, size.y);
    juce::Image window (juce::Image::ARGB, 1728, 972, true);
    std::vector<double> frameMs, handOverMs;
    // One frame untimed: the first one builds the effect's shaders (seconds on software GL).
    renderer.setVideoFrame (frame);
    renderer.pauseRendering();
    if (effect != ShaderVisualizationCommon::Video)
        renderer.renderFrameNow();
    for (auto _ : state)
    {
        frame.timestamp += 1.0 / 30.0;
        const auto start = std::chrono::steady_clock::now();
        renderer.setVideoFrame (frame);
        renderer.pauseRendering(); // the benchmark draws its own frames
        const auto handedOver = std::chrono::steady_clock::now();
        bool drawn = true;
        if (effect != ShaderVisualizationCommon::Video)
            drawn = renderer.renderFrameNow();
        {
            juce::Graphics g (window);
            renderer.paintEntireComponent (g, true);
            if (overlay != nullptr)
                overlay->overlay.paintEntireComponent (g, true);
        }
        const auto end = std::chrono::steady_clock::now();
        if (! drawn)
        {
            state.SkipWithError ("no frame drawn");
            return;
        }
        const double ms = std::chrono::duration<double, std::milli> (end - start).count();
        state.SetIterationTime (ms / 1000.0);
        frameMs.push_back (ms);
        handOverMs.push_back (std::chrono::duration<double, std::milli> (handedOver - start).count());
    }
    auto percentile = [] (std::vector<double>& v, double p)
    {
        std::sort (v.begin(), v.end());
        return v[(size_t) std::min ((double) v.size() - 1, p * (double) v.size())];
    };
    if (! frameMs.empty())
    {
        state.counters["p50_ms"] = percentile (frameMs, 0.50);
        state.counters["p95_ms"] = percentile (frameMs, 0.95);
        state.counters["handover_p50_ms"] = percentile (handOverMs, 0.50);
    }
    state.SetLabel (std::string (ShaderVisualizationCommon::getEffectKey ((int) effect)) + (hdr ? " PQ" : " SDR")
                    + (shrunk ? " " + std::to_string (size.x) + "x" + std::to_string (size.y) : std::string())
                    + (overlay != nullptr ? " +overlay" : ""));
    if (writeFrame)
        korvobench::writeFrameIfAsked ("video_" + juce::String ((int) effect) + "_" + juce::String ((int) state.range (1)) + "_"
                                           + juce::String ((int) state.range (2)) + "_" + juce::String ((int) state.range (3)),
                                       window);
}

void videoEffectsAndScales (benchmark::internal::Benchmark* b)
{
    for (int effect = 6; effect <= 13; ++effect)
        for (int scale : { 50, 100 })
            b->Args ({ effect, scale, 0, 0, 0 });
    b->Args ({ 6, 50, 1, 0, 0 });
    b->Args ({ 10, 50, 1, 0, 0 });
    // As the player's decoder delivers frames, without and with the overlay on top.
    for (int effect = 6; effect <= 13; ++effect)
        for (int scale : { 50, 100 })
            for (int hdr : { 0, 1 })
                for (int overlay : { 0, 1 })
                    if (hdr == 0 || effect == 6 || effect == 10)
                        b->Args ({ effect, scale, hdr, 1, overlay });
}

// The overlay as the window composes it over a frame: cover, text, seek bar and controls.
void BM_VisualizationOverlayPaint (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI init;
    ShownOverlay shown;
    auto& overlay = shown.overlay;
    juce::Image window (juce::Image::ARGB, 1728, 972, true);
    std::vector<double> ms;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        {
            juce::Graphics g (window);
            overlay.paintEntireComponent (g, true);
        }
        const double t = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (t / 1000.0);
        ms.push_back (t);
        benchmark::DoNotOptimize (window.getPixelData());
    }
    std::sort (ms.begin(), ms.end());
    if (! ms.empty())
    {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min (ms.size() - 1, ms.size() * 95 / 100)];
    }
}
BENCHMARK (BM_VisualizationOverlayPaint)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (1.0);

BENCHMARK (BM_VideoFrame)->Apply (videoEffectsAndScales)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_VisualizationFrame)->Apply (effectsAndScales)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
} // namespace
