#include <gtest/gtest.h>
#include "KorvoPch.h"
#include "Gui/VideoEffectReference.h"
#include "Shaders/AudioSceneShaders.h"
#include "Shaders/VideoEffectShaders.h"
#include "UI/Visualization/GlBackend.h"
#include "UI/Visualization/ShaderVisualizationGL.h"
#include "UI/Visualization/VideoPreviewRenderer.h"

namespace videoeffects_test
{
using namespace ShaderVisualizationCommon;
using shaderref::V2;
using shaderref::V3;

// A frame with edges, flat areas, saturated and dark parts: every branch of the grades sees use.
juce::Image testPicture (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            auto r = (juce::uint8) (x * 255 / (w - 1)), g = (juce::uint8) (y * 255 / (h - 1)), b = (juce::uint8) 90;
            if (x > w / 2 && y < h / 2)
                r = g = b = (juce::uint8) (((x / 3 + y / 3) & 1) ? 230 : 30); // a hard checker
            if (x < w / 4 && y > h / 2)
                r = g = b = 128;                                              // flat grey
            image.setPixelAt (x, y, juce::Colour (r, g, b));
        }
    return image;
}

shaderref::Inputs inputsFor (int w, int h, std::initializer_list<float> params)
{
    auto in = shaderref::fixedUniforms (w, h, 1.0f);
    int i = 0;
    for (float p : params)
        in.c.uParams[i++] = p;
    in.background.image = testPicture (w, h);
    return in;
}

V3 pixel (const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt (x, y);
    return { c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue() };
}

float diff (V3 a, V3 b) { return std::max ({ std::abs (a.x - b.x), std::abs (a.y - b.y), std::abs (a.z - b.z) }); }

juce::Image renderPass (const char* body, const char* entry, const shaderref::Inputs& in, juce::String& error)
{
    static korvogl::OffscreenShaderRunner runner;
    static bool ready = runner.init (error);
    if (! ready)
        return {};
    const juce::String source = juce::String (KorvoShaders::prelude) + KorvoShaders::videoCommon + body;
    return runner.render (source, entry, in.c, in.background.image, (int) in.c.uResolution[0], (int) in.c.uResolution[1], error);
}

struct PassCase
{
    const char* name;
    const char* body;
    const char* entry;
    V3 (*reference) (const shaderref::Inputs&, V2);
    std::initializer_list<float> params;
    bool onPassOne = false; // input is the first sharpening pass's own output
};

class VideoEffectSpotPixels : public ::testing::TestWithParam<PassCase> {};

// Every pixel of the frame against the formulas: only float rounding may differ.
TEST_P (VideoEffectSpotPixels, MatchTheFormulas)
{
    const auto& pc = GetParam();
    auto in = inputsFor (64, 36, pc.params);
    juce::String error;
    if (pc.onPassOne)
    {
        in.background.image = renderPass (KorvoShaders::adaptiveSharpenBody, "as_pass1", in, error);
        ASSERT_TRUE (in.background.image.isValid()) << error;
    }
    const auto image = renderPass (pc.body, pc.entry, in, error);
    ASSERT_TRUE (image.isValid()) << error;

    int mismatched = 0;
    float worst = 0, sum = 0;
    juce::String worstAt;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x)
        {
            const float d = diff (pixel (image, x, y), pc.reference (in, { (x + 0.5f) / 64.0f, (y + 0.5f) / 36.0f }));
            sum += d;
            if (d > 4.0f / 255.0f)
                ++mismatched;
            if (d > worst) { worst = d; worstAt = juce::String (x) + "," + juce::String (y); }
        }
    ::testing::Test::RecordProperty ("figures", (juce::String (pc.name) + ": " + juce::String (mismatched) + " of " + juce::String (64 * 36)
                                                 + " pixels over 4 steps, worst " + juce::String (worst * 255.0f, 2) + " steps at " + worstAt + ", mean "
                                                 + juce::String (sum / (64 * 36) * 255.0f, 3)).toStdString());
    // Band edges (Anime's floor of 4V, AMV's rounding) may flip on a last-bit difference.
    EXPECT_LE (mismatched, 64 * 36 / 100) << pc.name << ": worst " << worst * 255 << " steps at " << worstAt;
    EXPECT_LT (sum / (64 * 36), 1.0f / 255.0f) << pc.name;
}

const PassCase passCases[] = {
    { "AMV", KorvoShaders::amvBody, "fs_main", &shaderref::amv, { 1.2f, 0.8f, 1.5f, 0.6f } },
    { "AMVNoScanlines", KorvoShaders::amvBody, "fs_main", &shaderref::amv, { 2.0f, 2.5f, 2.0f, 0.0f } },
    // Grain is a sin hash of a large argument: GPU and CPU sines part at the fifth digit, so the
    // grain's pattern cannot be compared; its amount is checked with the edge cases.
    { "Vintage", KorvoShaders::vintageBody, "fs_main", &shaderref::vintage, { 1.3f, 0.4f, 0.3f, 0.0f } },
    { "Cinematic", KorvoShaders::cinematicBody, "fs_main", &shaderref::cinematic, { 1.2f, 1.5f, 1.4f, 0.1f } },
    { "Fuji", KorvoShaders::fujiBody, "fs_main", &shaderref::fuji, { 1.6f, 1.4f, 1.8f, 0.7f } },
    { "Anime", KorvoShaders::animeBody, "fs_main", &shaderref::anime, { 1.2f, 1.1f, 1.5f, 0.8f } },
    { "AdaptiveSharpenPass1", KorvoShaders::adaptiveSharpenBody, "as_pass1", &shaderref::adaptiveSharpenPass1, { 1.5f, 0.7f } },
    { "AdaptiveSharpenPass2", KorvoShaders::adaptiveSharpenBody, "as_pass2", &shaderref::adaptiveSharpenPass2, { 1.5f, 0.7f }, true },
};

INSTANTIATE_TEST_SUITE_P (VideoEffects, VideoEffectSpotPixels, ::testing::ValuesIn (passCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The renderer with a picture as its effect input, one frame drawn and read back.
juce::Image renderEffect (EffectType effect, const juce::Image& picture, std::initializer_list<float> params, int w, int h)
{
    ShaderVisualizationGL r (effect);
    r.setSize (w, h);
    r.renderScale = 1.0f;
    r.softwareRenderScale = 1.0f;
    r.setBackgroundImage (picture);
    VideoEffectParams p;
    int i = 0;
    for (float v : params)
        p.values[(size_t) i++] = v;
    r.setEffectParams (p);
    r.initialiseRenderer();
    // The first frame after a size change is not copied; the second copies the first.
    for (int k = 0; k < 3; ++k)
        if (! r.renderFrameNow())
            return {};
    return r.getReadbackImage();
}

TEST (VideoEffectPipelines, FsrcnnxMatchesTheFormulasAtTwiceTheSize)
{
    const auto in = inputsFor (32, 18, { 1.4f, 1.2f });
    const auto image = renderEffect (FSRCNNX, in.background.image, { 1.4f, 1.2f }, 32, 18);
    ASSERT_TRUE (image.isValid()) << "no GL here";
    ASSERT_EQ (image.getWidth(), 64);
    ASSERT_EQ (image.getHeight(), 36);
    int mismatched = 0;
    float sum = 0;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x)
        {
            const float d = diff (pixel (image, x, y), shaderref::fsrcnnx (in, { (x + 0.5f) / 64.0f, (y + 0.5f) / 36.0f }));
            sum += d;
            mismatched += d > 6.0f / 255.0f ? 1 : 0;
        }
    ::testing::Test::RecordProperty ("figures", (juce::String (mismatched) + " of " + juce::String (64 * 36) + " pixels over 6 steps, mean "
                                                 + juce::String (sum / (64 * 36) * 255.0f, 3)).toStdString());
    // Half-float intermediates: a little more rounding than the 8-bit passes.
    EXPECT_LE (mismatched, 64 * 36 / 50);
    EXPECT_LT (sum / (64 * 36), 1.5f / 255.0f);
}

TEST (VideoEffectPipelines, EdgeCasesOfTheParameters)
{
    const auto picture = testPicture (48, 28);
    juce::Image grey (juce::Image::ARGB, 48, 28, false);
    grey.clear (grey.getBounds(), juce::Colour (0xff707070));
    juce::Image teal (juce::Image::ARGB, 48, 28, false);
    teal.clear (teal.getBounds(), juce::Colour (40, 140, 120));

    struct Case
    {
        const char* what;
        EffectType effect;
        const juce::Image* input;
        std::initializer_list<float> params;
        std::function<V3 (V3 source, int x, int y)> expected;
        int outScale = 1;
    };
    auto same = [] (V3 s, int, int) { return s; };
    auto lift104 = [] (V3 s, int, int) { return shaderref::clamp3 (shaderref::mix3 (shaderref::splat (shaderref::luma709 (s)), s, 1.04f)); };
    const Case cases[] = {
        { "Vintage with everything at 0 is the source", Vintage, &picture, { 0, 0, 0, 0 }, same },
        { "Vintage grain stays within 0.06 of the grainless grade", Vintage, &picture, { 0, 0, 0, 0.5f },
          [] (V3 s, int, int) { return s; } },
        { "Fuji at strength 0 is the source", Fuji, &picture, { 0, 1.5f, 1.7f, 0.9f }, same },
        { "Cinematic bars of 0.2 black out the top and bottom fifths", Cinematic, &grey, { 0, 0, 0, 0.2f },
          [] (V3 s, int, int y) { const float v = (y + 0.5f) / 28.0f; return v < 0.2f || v > 0.8f ? V3 {} : shaderref::clamp3 (s * 1.04f + 0.015f); } },
        { "Cinematic without bars draws none", Cinematic, &grey, { 0, 0, 0, 0 },
          [] (V3 s, int, int) { return shaderref::clamp3 (s * 1.04f + 0.015f); } },
        { "AdaptiveSharpen on a flat picture lifts saturation only", AdaptiveSharpen, &teal, { 2, 2 }, lift104 },
        { "FSRCNNX on flat grey changes nothing", FSRCNNX, &grey, { 2, 2 }, [] (V3 s, int, int) { return s; }, 2 },
        { "AMV with silent levels shows 1.2 times the frame", AMVEffect, &picture, { 1, 1, 1, 0 },
          [] (V3 s, int, int) { return shaderref::clamp3 (s * 1.2f); } },
    };
    juce::String figures;
    for (const auto& c : cases)
    {
        ShaderVisualizationGL r (c.effect);
        r.setSize (48, 28);
        r.renderScale = 1.0f;
        r.softwareRenderScale = 1.0f;
        r.setBackgroundImage (*c.input);
        VideoEffectParams p;
        int i = 0;
        for (float v : c.params)
            p.values[(size_t) i++] = v;
        r.setEffectParams (p);
        if (c.effect == AMVEffect)
            r.clearAudioFeed();
        r.initialiseRenderer();
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE (r.renderFrameNow()) << c.what;
        const auto image = r.getReadbackImage();
        ASSERT_EQ (image.getWidth(), 48 * c.outScale) << c.what;
        float worst = 0;
        juce::String at;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const V3 source = pixel (*c.input, x / c.outScale, y / c.outScale);
                const float d = diff (pixel (image, x, y), c.expected (source, x / c.outScale, y / c.outScale));
                if (d > worst)
                {
                    worst = d;
                    at = juce::String (x) + "," + juce::String (y) + " is " + image.getPixelAt (x, y).toDisplayString (true);
                }
            }
        figures << c.what << ": worst " << juce::String (worst * 255.0f, 2) << " steps; ";
        const bool grain = c.effect == Vintage && p.values[3] > 0;
        // Grain moves pixels by up to 0.06 × 0.5 either way; and it must move some.
        EXPECT_LE (worst, grain ? 0.03f + 1.5f / 255.0f : 1.5f / 255.0f) << c.what << ": " << worst * 255 << " steps at " << at;
        if (grain)
            EXPECT_GT (worst, 0.02f) << c.what;
    }
    ::testing::Test::RecordProperty ("figures", figures.toStdString());
}
}
