#include <gtest/gtest.h>
#include "KorvoPch.h"
#include "Gui/RenderLockProbe.h"
#include "Gui/ShaderReference.h"
#include "Shaders/AudioSceneShaders.h"
#include "UI/Visualization/GlBackend.h"
#include "UI/Visualization/ShaderVisualizationCommon.h"
#include "UI/Visualization/ShaderVisualizationGL.h"
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

namespace visrenderer_test
{
using namespace ShaderVisualizationCommon;
using shaderref::V2;
using shaderref::V3;

VideoEffectParams params (std::initializer_list<float> values)
{
    VideoEffectParams p;
    size_t i = 0;
    for (float v : values)
        p.values[i++] = v;
    return p;
}

//==============================================================================
TEST (EffectCatalogue, PresetMatchingUsesEveryValueAndApproximateEquality)
{
    struct Case { EffectType effect; VideoEffectParams values; int expected; };
    const Case cases[] = {
        { Vintage, params ({ 1, 0, 0.15f, 0 }), 0 },
        { Cinematic, params ({ 1, 1, 1, 0.085f }), 0 },
        { Cinematic, params ({ 1, 1, 1, 0.085f, 0, 0.001f }), -1 },           // slots 4..7 count too
        { Cinematic, params ({ 1.1f, 1.1f, 0.9f, 0 }), 4 },
        { AdaptiveSharpen, params ({ 1, 1 }), 0 },
        { FSRCNNX, params ({ 1.4f, 1.35f }), 2 },
        { FSRCNNX, params ({ 0.55f, 1.2f }), -1 },                            // AdaptiveSharpen's "Light", not FSRCNNX's
        { Anime, params ({ 0.7f, 0.75f, 0.55f, 0.45f }), 4 },
        // A value through the settings' text form and back still matches.
        { Fuji, params ({ juce::String (0.55f).getFloatValue(), 0.9f, juce::String (0.65f).getFloatValue(), 0.15f }), 4 },
        { Fuji, params ({ 0.55f + 1.0e-4f, 0.9f, 0.65f, 0.15f }), -1 },
        { Video, params ({}), -1 },
        { StaticBackground, params ({}), -1 },
        { CyberGrid, params ({}), -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (VideoEffectPresets::findMatchingPreset (c.effect, c.values), c.expected) << "effect " << (int) c.effect;

    EXPECT_FALSE (VideoEffectPresets::approximatelyEqual (std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()));
    EXPECT_TRUE (VideoEffectPresets::approximatelyEqual (std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()));
    EXPECT_TRUE (VideoEffectPresets::approximatelyEqual (0.0f, 1.0e-39f));
}

TEST (EffectCatalogue, NamesTablesAndFamilies)
{
    EXPECT_EQ (getEffectName ((EffectType) 15), juce::String());
    EXPECT_EQ (getEffectName ((EffectType) -1), juce::String());
    EXPECT_EQ (getEffectName (Vinly), juce::translate ("Vinly"));
    EXPECT_EQ (findEffectByKey ("StaticBackground"), 14);
    EXPECT_EQ (findEffectByKey ("Vinyl"), -1);

    const int rows[numEffects] = { 0, 0, 0, 0, 0, 0, 0, 2, 2, 4, 4, 4, 4, 4, 0 };
    const int presets[numEffects] = { 0, 0, 0, 0, 0, 0, 0, 4, 4, 5, 5, 5, 5, 5, 0 };
    for (int e = 0; e < numEffects; ++e)
    {
        const auto infos = VideoEffectPresets::getParamInfos ((EffectType) e);
        EXPECT_EQ (infos.size(), rows[e]) << e;
        EXPECT_EQ (VideoEffectPresets::getPresets ((EffectType) e).size(), presets[e]) << e;
        for (int i = 0; i < infos.size(); ++i)
        {
            EXPECT_EQ (infos[i].paramIndex, i);
            EXPECT_EQ (infos[i].minValue, 0.0f);
            const bool barHeight = e == Cinematic && i == 3;
            EXPECT_EQ (infos[i].step, barHeight ? 0.005f : 0.01f);
            if (barHeight)
                EXPECT_EQ (infos[i].maxValue, 0.2f);
        }
    }
    EXPECT_EQ (getSuperResolutionEffects(), (juce::Array<EffectType> { AdaptiveSharpen, FSRCNNX }));

    const std::pair<int, bool> video[] = { { -1, false }, { 5, false }, { 6, true }, { 13, true }, { 14, false }, { -2147483647, false } };
    for (auto [e, inFamily] : video)
        EXPECT_EQ (isVideoFamily (e), inFamily) << e;
    EXPECT_EQ (VideoEffectParams().get (8), 0.0f);
}

//==============================================================================
TEST (VisualizationAudioFeed, PeakNormalisedRootsAndBandMeans)
{
    ShaderVisualizationGL r (CyberGrid);
    std::vector<float> m (512, 0.0f), w (512, 1.0f);
    m[3] = 4.0f;   // the peak
    m[10] = 1.0f;  // a quarter of it: root 0.5
    m[100] = 0.04f;
    w[100] = 100.0f; // weighted, bin 100 is the loudest
    r.writeAudioFeed (m.data(), w.data(), 512);

    EXPECT_FLOAT_EQ (r.getSpectrumLevel (3), 1.0f);
    EXPECT_FLOAT_EQ (r.getSpectrumLevel (10), 0.5f);
    EXPECT_FLOAT_EQ (r.getSpectrumLevel (100), 0.1f);
    EXPECT_FLOAT_EQ (r.getWeightedLevel (100), 1.0f);
    EXPECT_FLOAT_EQ (r.getWeightedLevel (3), 1.0f);
    EXPECT_FLOAT_EQ (r.getLevel (0), 1.0f / 8.0f);
    EXPECT_FLOAT_EQ (r.getLevel (1), 0.5f / 56.0f);
    EXPECT_FLOAT_EQ (r.getLevel (2), 0.1f / 448.0f);

    // Silence stays 0 (the 0.001 floor), never NaN.
    std::fill (m.begin(), m.end(), 0.0f);
    r.writeAudioFeed (m.data(), w.data(), 512);
    EXPECT_EQ (r.getSpectrumLevel (3), 0.0f);
    EXPECT_EQ (r.getLevel (0), 0.0f);

    // One bin only: its mean divides by 1.
    m[0] = 0.5f;
    r.writeAudioFeed (m.data(), w.data(), 1);
    EXPECT_FLOAT_EQ (r.getLevel (0), 1.0f);
    EXPECT_EQ (r.getLevel (1), 0.0f);
}

//==============================================================================
// The fixed uniforms and background of the pixel checks.
shaderref::Inputs fixedInputs (int w, int h)
{
    auto in = shaderref::fixedUniforms (w, h, 0.0f);
    juce::Image bg (juce::Image::ARGB, 64, 36, false);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x)
            bg.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 4), (juce::uint8) (y * 7), (juce::uint8) 128));
    in.background.image = bg;
    return in;
}

struct RenderedScene
{
    juce::Image image;
    juce::String error;
};

RenderedScene renderScene (const juce::String& source, const shaderref::Inputs& in, int w, int h)
{
    korvogl::OffscreenShaderRunner runner;
    RenderedScene out;
    if (! runner.init (out.error))
        return out;
    out.image = runner.render (source, "fs_main", in.c, in.background.image, w, h, out.error);
    return out;
}

V3 pixel (const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt (x, y);
    return { c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue() };
}

float maxChannelDifference (V3 a, V3 b)
{
    return std::max ({ std::abs (a.x - b.x), std::abs (a.y - b.y), std::abs (a.z - b.z) });
}

struct SceneCase
{
    const char* name;
    const char* body;
    V3 (*reference) (const shaderref::Inputs&, V2);
    int width, height;
    float mismatchShare = 0.01f;
};

class SceneSpotPixels : public ::testing::TestWithParam<SceneCase> {};

// Every pixel of a 48×27 grid across the frame must match the formulas' value: the shaders
// differ only by the GPU's float rounding (a few 8-bit steps at most).
TEST_P (SceneSpotPixels, MatchTheFormulas)
{
    const auto& sc = GetParam();
    auto in = fixedInputs (sc.width, sc.height);
    const juce::String source = juce::String (KorvoShaders::prelude) + sc.body;
    const auto rendered = renderScene (source, in, sc.width, sc.height);
    ASSERT_TRUE (rendered.image.isValid()) << rendered.error;

    int checked = 0, mismatched = 0;
    float worst = 0.0f, sum = 0.0f;
    juce::String worstAt;
    for (int gy = 0; gy < 27; ++gy)
        for (int gx = 0; gx < 48; ++gx)
        {
            const int x = (gx * sc.width) / 48 + 1, y = (gy * sc.height) / 27 + 1;
            const V2 uv { ((float) x + 0.5f) / (float) sc.width, ((float) y + 0.5f) / (float) sc.height };
            if (sc.reference == &shaderref::vinly && std::abs (shaderref::vinlyDistance (in, uv)) < 0.03f)
                continue; // the anti-aliased edge depends on screen derivatives
            const float diff = maxChannelDifference (pixel (rendered.image, x, y), sc.reference (in, uv));
            ++checked;
            sum += diff;
            if (diff > 6.0f / 255.0f)
                ++mismatched;
            if (diff > worst)
            {
                worst = diff;
                worstAt = juce::String (x) + "," + juce::String (y);
            }
        }
    EXPECT_GT (checked, 1000);
    ::testing::Test::RecordProperty ("figures", (juce::String (sc.name) + ": " + juce::String (checked) + " pixels, " + juce::String (mismatched)
                                                 + " over 6 steps, worst " + juce::String (worst * 255.0f, 2) + " steps at " + worstAt + ", mean "
                                                 + juce::String (sum / (float) checked * 255.0f, 3)).toStdString());
    // Hash-placed details (particles, glints, UniverseWithin's hair-thin lines) sit where a
    // fused multiply-add moves a hash: they may land elsewhere at a few spots, so a share of
    // pixels may differ while the frame as a whole must agree.
    EXPECT_LE ((float) mismatched, sc.mismatchShare * (float) checked) << sc.name << ": worst " << worst * 255.0f << " steps at " << worstAt;
    EXPECT_LT (sum / (float) checked, 1.5f / 255.0f) << sc.name;
}

const SceneCase sceneCases[] = {
    { "UniverseWithin", KorvoShaders::universeWithinBody, &shaderref::universeWithin, 160, 90, 0.05f },
    { "AmbientFlow", KorvoShaders::ambientFlowBody, &shaderref::ambientFlow, 160, 90 },
    { "CyberGrid", KorvoShaders::cyberGridBody, &shaderref::cyberGrid, 160, 90 },
    { "SpectrumBars", KorvoShaders::spectrumBarsBody, &shaderref::spectrumBars, 160, 90 },
    { "Fractal", KorvoShaders::fractalBody, &shaderref::fractal, 160, 90 },
    { "Vinly", KorvoShaders::vinlyBody, &shaderref::vinly, 160, 90 },
    { "VinlyPortrait", KorvoShaders::vinlyBody, &shaderref::vinly, 90, 160 },
    { "StaticBackground", KorvoShaders::staticBody, &shaderref::staticBackground, 160, 90 },
};

INSTANTIATE_TEST_SUITE_P (Scenes, SceneSpotPixels, ::testing::ValuesIn (sceneCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (SceneShaders, EdgeCases)
{
    // Silence: UniverseWithin is the mirrored, vignetted background and nothing else.
    auto quiet = fixedInputs (160, 90);
    quiet.c.uBass = quiet.c.uMid = quiet.c.uHigh = 0.0f;
    std::fill (std::begin (quiet.c.uFreqs), std::end (quiet.c.uFreqs), 0.0f);
    {
        const auto r = renderScene (juce::String (KorvoShaders::prelude) + KorvoShaders::universeWithinBody, quiet, 160, 90);
        ASSERT_TRUE (r.image.isValid()) << r.error;
        for (auto [x, y] : { std::pair { 2, 2 }, { 10, 10 }, { 80, 45 }, { 150, 80 }, { 40, 70 }, { 157, 87 } })
        {
            const V2 uv { (x + 0.5f) / 160.0f, (y + 0.5f) / 90.0f };
            const V3 bg = quiet.background.sample ({ 1 - uv.x, uv.y });
            const float v = 1 - 0.5f * shaderref::len2 (uv - 0.5f);
            const V3 expected = shaderref::mix3 (bg, shaderref::pow3 (bg * 0.6f * (v * v), 0.85f), 0.5f);
            EXPECT_LT (maxChannelDifference (pixel (r.image, x, y), expected), 1.5f / 255.0f) << x << "," << y;
        }
        // Mirrored: the left edge shows the background's right side (red ramp high).
        EXPECT_GT (pixel (r.image, 2, 45).x, pixel (r.image, 157, 45).x);
    }

    // The 1×1 black placeholder: AmbientFlow flows in its pastel fallback, not black.
    {
        auto black = quiet;
        black.background.image = juce::Image (juce::Image::ARGB, 1, 1, true);
        black.background.image.setPixelAt (0, 0, juce::Colours::black);
        const auto r = renderScene (juce::String (KorvoShaders::prelude) + KorvoShaders::ambientFlowBody, black, 160, 90);
        ASSERT_TRUE (r.image.isValid()) << r.error;
        const V3 c = pixel (r.image, 80, 45);
        EXPECT_GT (c.x + c.y + c.z, 0.9f);
        EXPECT_GT (c.z, c.x); // blue-leaning pastel
    }

    // Fractal follows the pointer only while its x is above 0.
    {
        auto at = [&] (float mx, float my)
        {
            auto in = fixedInputs (96, 54);
            in.c.uMousePos[0] = mx;
            in.c.uMousePos[1] = my;
            return renderScene (juce::String (KorvoShaders::prelude) + KorvoShaders::fractalBody, in, 96, 54).image;
        };
        const auto outside = at (-1, -1), zero = at (0, 30), inside = at (90, 10);
        ASSERT_TRUE (outside.isValid() && zero.isValid() && inside.isValid());
        float same = 0, moved = 0;
        for (int y = 0; y < 54; y += 3)
            for (int x = 0; x < 96; x += 3)
            {
                same += maxChannelDifference (pixel (outside, x, y), pixel (zero, x, y));
                moved += maxChannelDifference (pixel (outside, x, y), pixel (inside, x, y));
            }
        EXPECT_EQ (same, 0.0f);
        EXPECT_GT (moved, 1.0f);
    }

    // Silence still draws CyberGrid's grid lines (0.1 × 0.3 strength): frames differ from the
    // same formulas without them.
    {
        const auto r = renderScene (juce::String (KorvoShaders::prelude) + KorvoShaders::cyberGridBody, quiet, 160, 90);
        ASSERT_TRUE (r.image.isValid()) << r.error;
        float lit = 0, dark = 1;
        for (int x = 60; x < 100; ++x)
        {
            lit = std::max (lit, pixel (r.image, x, 45).y);
            dark = std::min (dark, pixel (r.image, x, 45).y);
        }
        EXPECT_GT (lit - dark, 2.0f / 255.0f);
    }
}

// Scenes leave out of their loops what cannot light a pixel: CyberGrid visits only the bars
// near the pixel's direction, the particles on circles near the pixel's and the rings and arcs
// near its distance; SpectrumBars draws the bodies, dots and reflections of only the bars nearest
// the pixel's x. Their frames must be those of the same scene drawing everything, at every pixel:
// bright bars whose neighbours differ (CyberGrid's all with their glow, SpectrumBars' tall enough
// to put their dots in the frame, and short ones), the largest particles, at times that put bars
// across the angle where CyberGrid's lookup wraps.
TEST (SceneShaders, SkippingWhatCannotLightAPixelDrawsTheSame)
{
    struct Case
    {
        const char* name;
        const char* body;
        const char* drawEverything;
        float levels[3];
        int width, height;
        // CyberGrid adds what it draws in the full loops' order, but a loop of all five rings is
        // unrolled with constants the compiler rounds its own way; SpectrumBars adds its bars'
        // parts in another order. Either may move a sum by a rounding step.
        float worstSteps;
    };
    const Case cases[] = {
        { "CyberGrid", KorvoShaders::cyberGridBody, "#define CYBERGRID_NO_SKIPS\n", { 1.0f, 0.85f, 0.72f }, 480, 270, 1.0f },
        { "SpectrumBars", KorvoShaders::spectrumBarsBody, "#define SPECTRUMBARS_NO_SKIPS\n", { 1.0f, 0.95f, 0.9f }, 960, 540, 1.0f },
        // Short bars: nothing of theirs saturates the frame around their reflections and dots.
        { "SpectrumBars, short bars", KorvoShaders::spectrumBarsBody, "#define SPECTRUMBARS_NO_SKIPS\n", { 0.35f, 0.2f, 0.1f }, 960, 540, 1.0f },
    };
    for (const auto& sc : cases)
        for (float time : { 0.0f, 3.7f, 11.3f, 20.9f })
        {
            const int w = sc.width, h = sc.height;
            auto in = fixedInputs (w, h);
            in.c.uTime = time;
            in.c.uBass = 1.0f;
            for (int i = 0; i < 128; ++i)
                in.c.uFreqs[i] = sc.levels[i % 3];
            const auto skipping = renderScene (juce::String (KorvoShaders::prelude) + sc.body, in, w, h);
            const auto every = renderScene (juce::String (KorvoShaders::prelude) + sc.drawEverything + sc.body, in, w, h);
            ASSERT_TRUE (skipping.image.isValid() && every.image.isValid()) << sc.name << ": " << skipping.error << every.error;
            int differing = 0;
            float worst = 0.0f;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    const float diff = maxChannelDifference (pixel (skipping.image, x, y), pixel (every.image, x, y));
                    worst = std::max (worst, diff);
                    differing += diff > 0.0f ? 1 : 0;
                }
            EXPECT_LE (worst * 255.0f, sc.worstSteps + 1.0e-3f) << sc.name << " at time " << time << ": " << differing << " pixels differ, by up to " << worst * 255.0f << " steps";
        }
}

// SpectrumBars' bars each cast a faint reflection under themselves, beyond the baseline. On the
// other side, the frame between the bars keeps its dark background: 96 reflections summed over
// the whole frame would wash it out.
TEST (SceneShaders, SpectrumBarsReflectionsLieUnderTheirBars)
{
    const int w = 960, h = 540;
    auto in = fixedInputs (w, h);
    in.background.image = juce::Image (juce::Image::ARGB, 1, 1, true);
    in.background.image.setPixelAt (0, 0, juce::Colours::black);
    in.c.uBass = in.c.uMid = in.c.uHigh = 0.3f;
    std::fill (std::begin (in.c.uFreqs), std::end (in.c.uFreqs), 0.4f); // short bars, no peak glows
    // Bars 4 and 80 take bins 5 and 106, which nothing else of the scene reads: silenced, only
    // what those bars draw changes.
    auto silenced = in;
    silenced.c.uFreqs[5] = silenced.c.uFreqs[106] = 0.0f;
    const auto source = juce::String (KorvoShaders::prelude) + KorvoShaders::spectrumBarsBody;
    const auto lit = renderScene (source, in, w, h), dark = renderScene (source, silenced, w, h);
    ASSERT_TRUE (lit.image.isValid() && dark.image.isValid()) << lit.error << dark.error;
    const float aspect = (float) w / (float) h, step = 1.8f / 96.0f + 0.5f * (1.6f - 96.0f * 0.015f) / 96.0f;
    auto at = [&] (const juce::Image& image, float x, float y)
    {
        return pixel (image, juce::roundToInt ((x / aspect + 0.5f) * (float) w - 0.5f), juce::roundToInt ((y + 0.5f) * (float) h - 0.5f));
    };
    auto brightest = [] (V3 c) { return std::max ({ c.x, c.y, c.z }); };
    // The baseline is y = -0.48, near the top edge (v = 0 is the top): the bars hang from it, and
    // their reflections lie between it and the edge.
    for (int bar : { 4, 80 })
    {
        const float x = -0.9f + (float) bar * step, between = x + 0.5f * step;
        EXPECT_LT (brightest (at (lit.image, between, 0.1f)), 0.25f) << "bar " << bar << ": the frame beyond the bars is washed out";
        EXPECT_GT (maxChannelDifference (at (lit.image, x, -0.485f), at (dark.image, x, -0.485f)), 2.0f / 255.0f)
            << "bar " << bar << ": no reflection under the bar";
        EXPECT_LE (maxChannelDifference (at (lit.image, between, -0.485f), at (dark.image, between, -0.485f)), 1.0f / 255.0f)
            << "bar " << bar << ": a reflection beside the bar";
    }
}

// CyberGrid's particles are placed once per frame, not per pixel: they must still light the
// pixels their formulas put them on. The GPU's sine differs from the processor's in its last
// bits and the hash multiplies that by 43,758: a particle may sit a little or far off, so only
// most particles must be found.
TEST (SceneShaders, CyberGridsParticlesLightWhereTheirFormulasPlaceThem)
{
    const int w = 960, h = 540;
    int particles = 0, found = 0;
    for (float time : { 3.7f, 11.3f, 20.9f, 41.5f, 77.7f, 130.1f })
    {
        auto in = fixedInputs (w, h);
        in.c.uTime = time;
        in.c.uBass = 1.0f; // the largest particles
        const auto r = renderScene (juce::String (KorvoShaders::prelude) + KorvoShaders::cyberGridBody, in, w, h);
        ASSERT_TRUE (r.image.isValid()) << r.error;
        const auto places = shaderref::cyberGridParticles (in);
        int covered[30] = {}, matching[30] = {};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const V2 uv { ((float) x + 0.5f) / (float) w, ((float) y + 0.5f) / (float) h };
                int which = 0;
                if (shaderref::cyberGridParticleCover (in, places, uv, which) < 0.5f)
                    continue;
                // Only where the particle shows: a faint one is within the tolerance without it.
                const V3 expected = shaderref::cyberGrid (in, uv, true);
                if (maxChannelDifference (expected, shaderref::cyberGrid (in, uv, false)) <= 18.0f / 255.0f)
                    continue;
                ++covered[which];
                matching[which] += maxChannelDifference (pixel (r.image, x, y), expected) <= 6.0f / 255.0f ? 1 : 0;
            }
        for (int i = 0; i < 30; ++i)
            if (covered[i] > 0)
            {
                ++particles;
                found += 2 * matching[i] >= covered[i] ? 1 : 0;
            }
    }
    ASSERT_GE (particles, 20) << "too few particles in the frames to tell";
    EXPECT_GE ((float) found, 0.6f * (float) particles) << found << " of " << particles << " particles where their formulas place them";
}

TEST (SceneShaders, LetterboxCopiesTheSourceOpaque)
{
    auto in = fixedInputs (64, 36);
    korvogl::OffscreenShaderRunner runner;
    juce::String error;
    ASSERT_TRUE (runner.init (error)) << error;
    const auto image = runner.render (juce::String (KorvoShaders::prelude) + KorvoShaders::letterboxCopyBody, "fs_letterbox",
                                      in.c, in.background.image, 64, 36, error);
    ASSERT_TRUE (image.isValid()) << error;
    for (auto [x, y] : { std::pair { 0, 0 }, { 63, 0 }, { 20, 30 }, { 63, 35 } })
    {
        EXPECT_EQ (image.getPixelAt (x, y).getARGB(), in.background.image.getPixelAt (x, y).getARGB()) << x << "," << y;
    }
    // A missing entry point is a failed build, not a black pass.
    EXPECT_FALSE (runner.render (juce::String (KorvoShaders::prelude), "fs_main", in.c, {}, 8, 8, error).isValid());
    EXPECT_TRUE (error.isNotEmpty());
}

//==============================================================================
// The renderer component, headless: frames on its own thread, read back and painted.
struct RendererRig
{
    explicit RendererRig (EffectType effect, int w = 64, int h = 36) : renderer (effect)
    {
        renderer.setSize (w, h);
        // These tests check the scale rules themselves, on whatever GL there is.
        renderer.softwareRenderScale = 1.0f;
    }

    void showAndPlay()
    {
        renderer.setVisible (true);
        renderer.onPlaybackStarted ({});
    }

    ShaderVisualizationGL renderer;
};

// An error an earlier call left set is not the allocation's own: the texture is made all the same
// (the renderer dropped frames, and effects drew without their passes, each time one was left).
TEST (ShaderRenderer, ATextureIsMadeWhateverErrorAnEarlierCallLeft)
{
    juce::String error;
    auto context = korvogl::Context::createCurrent (error);
    if (context == nullptr)
        GTEST_SKIP() << "no GL here: " << error;
    glBindTexture (GL_TEXTURE_2D, 0x7fffffff); // a name never made: GL_INVALID_OPERATION stays set
    korvogl::Texture texture;
    EXPECT_TRUE (texture.create (16, 16, korvogl::Format::BGRA8, true));
    EXPECT_TRUE (texture.isValid());
}

TEST (ShaderRenderer, FramesAreReadBackOneBehindAndPainted)
{
    RendererRig rig (StaticBackground);
    juce::Image red (juce::Image::ARGB, 8, 8, false);
    red.clear (red.getBounds(), juce::Colour (0xffff0000));
    rig.renderer.setBackgroundImage (red);
    rig.showAndPlay();
    ASSERT_TRUE (rig.renderer.isInitialised());
    EXPECT_EQ (rig.renderer.getDisplayLinkHz(), 30);

    // The first frame copies the other, still black texture; the next one shows the first.
    ASSERT_TRUE (rig.renderer.waitForCompletedFrames (3, 20000));
    const auto frame = rig.renderer.getReadbackImage();
    ASSERT_TRUE (frame.isValid());
    EXPECT_EQ (frame.getWidth(), 32);
    EXPECT_EQ (frame.getHeight(), 18);
    const auto centre = frame.getPixelAt (16, 9);
    EXPECT_GT (centre.getRed(), 240);
    EXPECT_LT (centre.getGreen(), 5);
    const auto corner = frame.getPixelAt (0, 0);
    EXPECT_LT (corner.getRed(), centre.getRed()); // the vignette

    const auto painted = rig.renderer.createComponentSnapshot (rig.renderer.getLocalBounds());
    EXPECT_GT (painted.getPixelAt (32, 18).getRed(), 240);
}

TEST (ShaderRenderer, RenderSizeFollowsScaleWithRoundingAndFallback)
{
    struct Case { int w, h; float scale; int expectW, expectH; };
    const Case cases[] = {
        { 1, 40, 0.5f, 1, 40 },   // 0.5 × 1 rounds to 0: the full size is used
        { 5, 40, 0.5f, 2, 20 },   // 2.5 rounds to even
        { 7, 41, 0.5f, 4, 20 },   // 3.5 → 4, 20.5 → 20
        { 64, 36, 1.0f, 64, 36 },
    };
    RendererRig rig (StaticBackground);
    rig.renderer.setVisible (true);
    ASSERT_TRUE (rig.renderer.isInitialised());
    for (const auto& c : cases)
    {
        rig.renderer.setSize (c.w, c.h);
        rig.renderer.renderScale = c.scale;
        ASSERT_TRUE (rig.renderer.renderFrameNow());
        const auto image = rig.renderer.getReadbackImage();
        EXPECT_EQ (image.getWidth(), c.expectW) << c.w << "x" << c.h << " at " << c.scale;
        EXPECT_EQ (image.getHeight(), c.expectH) << c.w << "x" << c.h << " at " << c.scale;
    }
}

TEST (ShaderRenderer, SoftwareGlRendersAtAtMostTheSoftwareScale)
{
    struct NameCase { const char* name; bool software; };
    const NameCase names[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
        { "softpipe", true },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
        { "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false },
        { "", false },
    };
    for (const auto& c : names)
        EXPECT_EQ (ShaderVisualizationGL::isSoftwareRendererName (c.name), c.software) << c.name;

    struct ScaleCase { float requested; bool software; float cap; float expected; };
    const ScaleCase scales[] = {
        { 0.5f, true, 0.25f, 0.25f },
        { 1.0f, true, 0.25f, 0.25f },   // "HD" visualisation too
        { 0.2f, true, 0.25f, 0.2f },    // a lower request stands
        { 0.5f, false, 0.25f, 0.5f },
        { 0.5f, true, 0.0f, 0.5f },     // no cap set
    };
    for (const auto& c : scales)
        EXPECT_FLOAT_EQ (ShaderVisualizationGL::effectiveRenderScale (c.requested, c.software, c.cap), c.expected)
            << c.requested << (c.software ? " software" : " hardware");

    // The renderer as shipped, on this machine's GL.
    ShaderVisualizationGL renderer (Fractal);
    renderer.setSize (400, 200);
    renderer.setVisible (true);
    ASSERT_TRUE (renderer.isInitialised()) << "no GL context here";
    EXPECT_EQ (renderer.isSoftwareRenderer(), ShaderVisualizationGL::isSoftwareRendererName (renderer.getRendererName()));
    // The first frame after a size change is not copied; the second shows the first.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE (renderer.renderFrameNow());
    const auto image = renderer.getReadbackImage();
    EXPECT_EQ (image.getWidth(), renderer.isSoftwareRenderer() ? 100 : 200) << renderer.getRendererName();
    EXPECT_EQ (image.getHeight(), renderer.isSoftwareRenderer() ? 50 : 100);
    // The cut-down march still draws the scene, not a black frame.
    int lit = 0;
    for (int y = 0; y < image.getHeight(); y += 5)
        for (int x = 0; x < image.getWidth(); x += 5)
            lit += image.getPixelAt (x, y).getBrightness() > 0.1f ? 1 : 0;
    EXPECT_GT (lit, 20);
}

TEST (ShaderRenderer, PaintEnlargesTheFrameBilinearly)
{
    // Opaque pixels from a fixed pattern, so every channel differs from its neighbours.
    auto pattern = [] (int w, int h)
    {
        juce::Image image (juce::Image::ARGB, w, h, false);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixelAt (x, y, juce::Colour ((uint8_t) (x * 53 + y * 17), (uint8_t) (x * 11 + y * 71), (uint8_t) ((x + y) * 97), (uint8_t) 255));
        return image;
    };
    auto reference = [] (const juce::Image& src, int dw, int dh, int x, int y, int channel)
    {
        auto coord = [] (int d, int from, int to) { return juce::jlimit (0.0, (double) (from - 1), ((double) d + 0.5) * from / to - 0.5); };
        const double fx = coord (x, src.getWidth(), dw), fy = coord (y, src.getHeight(), dh);
        const int x0 = (int) fx, y0 = (int) fy;
        const int x1 = std::min (x0 + 1, src.getWidth() - 1), y1 = std::min (y0 + 1, src.getHeight() - 1);
        auto at = [&] (int px, int py)
        {
            const auto c = src.getPixelAt (px, py);
            return (double) (channel == 0 ? c.getRed() : channel == 1 ? c.getGreen() : channel == 2 ? c.getBlue() : c.getAlpha());
        };
        const double top = at (x0, y0) + (at (x1, y0) - at (x0, y0)) * (fx - x0);
        const double bottom = at (x0, y1) + (at (x1, y1) - at (x0, y1)) * (fx - x0);
        return top + (bottom - top) * (fy - y0);
    };

    struct Case { int sw, sh, dw, dh; };
    const Case cases[] = {
        { 4, 3, 16, 12 },   // the software scale's 4x
        { 8, 5, 16, 10 },   // the default 2x
        { 3, 2, 7, 5 },     // odd ratios
        { 1, 1, 5, 3 },     // one pixel fills the window
        { 6, 4, 6, 4 },     // same size: a copy
        { 9, 1, 4, 4 },     // narrower and taller at once
    };
    for (const auto& c : cases)
        for (const auto format : { juce::Image::ARGB, juce::Image::RGB })
        {
            const auto src = pattern (c.sw, c.sh);
            juce::Image dst (format, c.dw, c.dh, true);
            ShaderVisualizationGL::upscaleBilinear (src, dst);
            double worst = 0.0;
            const int channels = format == juce::Image::RGB ? 3 : 4;
            for (int y = 0; y < c.dh; ++y)
                for (int x = 0; x < c.dw; ++x)
                {
                    const auto p = dst.getPixelAt (x, y);
                    const int got[] = { p.getRed(), p.getGreen(), p.getBlue(), p.getAlpha() };
                    for (int ch = 0; ch < channels; ++ch)
                        worst = std::max (worst, std::abs (got[ch] - reference (src, c.dw, c.dh, x, y, ch)));
                }
            EXPECT_LE (worst, 1.01) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << (channels == 3 ? " RGB" : " ARGB");
        }

    // The painted component shows the enlarged frame, edge to edge.
    RendererRig rig (StaticBackground, 64, 36);
    juce::Image green (juce::Image::ARGB, 8, 8, false);
    green.clear (green.getBounds(), juce::Colour (0xff00ff00));
    rig.renderer.setBackgroundImage (green);
    rig.renderer.setVisible (true);
    ASSERT_TRUE (rig.renderer.isInitialised());
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE (rig.renderer.renderFrameNow());
    const auto painted = rig.renderer.createComponentSnapshot (rig.renderer.getLocalBounds());
    EXPECT_GT (painted.getPixelAt (32, 18).getGreen(), 240);
    EXPECT_GT (painted.getPixelAt (63, 35).getGreen(), 100);  // vignetted, but drawn
    EXPECT_EQ (painted.getPixelAt (32, 18).getRed(), 0);
}

TEST (ShaderRenderer, EffectsWithoutAShaderOfTheirOwnUseUniverseWithin)
{
    RendererRig rig (UniverseWithin);
    rig.renderer.setVisible (true);
    ASSERT_TRUE (rig.renderer.isInitialised()) << "no GL context here";
    EXPECT_TRUE (rig.renderer.hasPipeline (UniverseWithin));
    for (int e : { 20, (int) AMVEffect, (int) AdaptiveSharpen })
    {
        rig.renderer.ensureEffectInitialised ((EffectType) e);
        EXPECT_TRUE (rig.renderer.hasPipeline (e)) << e;
    }
    rig.renderer.ensureEffectInitialised (Video);
    EXPECT_FALSE (rig.renderer.hasPipeline (Video));
}

TEST (ShaderRenderer, LoopRateFollowsEffectPlaybackAndVisibility)
{
    RendererRig rig (CyberGrid);
    auto& r = rig.renderer;
    struct Step { const char* what; std::function<void()> action; int hz; bool paused; };
    const Step steps[] = {
        { "visible, not playing", [&] { r.setVisible (true); }, 30, false },
        { "playing", [&] { r.onPlaybackStarted ({}); }, 30, false },
        { "video effect", [&] { r.setCurrentEffect (AMVEffect); }, 60, false },
        { "same effect again", [&] { r.setCurrentEffect (AMVEffect); }, 60, false },
        { "paused", [&] { r.onPlaybackPaused(); }, 0, true },
        { "resumed", [&] { r.onPlaybackResumed(); }, 60, false },
        { "plain video", [&] { r.setCurrentEffect (Video); }, 0, true },
        { "static background", [&] { r.setCurrentEffect (StaticBackground); }, 30, false },
        { "hidden", [&] { r.setVisible (false); }, 0, true },
        { "shown", [&] { r.setVisible (true); }, 30, false },
        { "stopped", [&] { r.onPlaybackStopped(); }, 0, true },
    };
    for (const auto& s : steps)
    {
        s.action();
        EXPECT_EQ (r.getDisplayLinkHz(), s.hz) << s.what;
        EXPECT_EQ (r.isPaused(), s.paused) << s.what;
    }
}

TEST (ShaderRenderer, RateChangeWhileHoldingTheRenderLockDoesNotWaitForTheRenderThread)
{
    RendererRig rig (CyberGrid);
    auto& r = rig.renderer;
    rig.showAndPlay();
    ASSERT_EQ (r.getDisplayLinkHz(), 30);
    ASSERT_TRUE (r.waitForCompletedFrames (1, 20000));

    korvotest::changeWhileTheRenderThreadWaits (r, [&] { r.setCurrentEffect (AMVEffect); }, // 30 → 60 Hz
                                                "setCurrentEffect waited for the render thread while holding renderLock");

    // The retarget was queued and runs once the lock is free.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (r.getDisplayLinkHz() != 60 && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::yield();
    EXPECT_EQ (r.getDisplayLinkHz(), 60);
    const int frames = r.getCompletedFrames();
    EXPECT_TRUE (r.waitForCompletedFrames (frames + 2, 20000));
}
}
