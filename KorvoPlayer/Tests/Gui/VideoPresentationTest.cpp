#include <gtest/gtest.h>
#include "KorvoPch.h"
#include "Gui/RenderLockProbe.h"
#include "Support/TestUtil.h"
#include "UI/Visualization/ShaderVisualizationGL.h"
#include "UI/Visualization/VideoPreviewRenderer.h"

#include <thread>

namespace videopresentation_test
{
using namespace ShaderVisualizationCommon;

juce::uint16 toHalf (float v)
{
    // Exact for the values used here (0, 1, and 10-bit fractions).
    if (v == 0.0f)
        return 0;
    int e;
    const float m = std::frexp (v, &e); // v = m × 2^e, m in [0.5, 1)
    const auto mantissa = (juce::uint16) std::lround ((m * 2.0f - 1.0f) * 1024.0f);
    return (juce::uint16) (((e - 1 + 15) << 10) | mantissa);
}

// A w x h BGRA frame whose four quadrants are red, green, blue and white (top-left, top-right,
// bottom-left, bottom-right), as memory or pixel-buffer rows with a padded stride.
VideoFrame quadrantFrame (int w, int h, bool buffer, int rotationCw = 0, int stride = 0)
{
    VideoFrame f;
    f.width = w;
    f.height = h;
    f.bytesPerRow = stride;
    f.rotation = rotationCw;
    const int rowBytes = stride > 0 ? stride : w * 4;
    auto bytes = std::make_shared<std::vector<juce::uint8>> ((size_t) rowBytes * (size_t) h, (juce::uint8) 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const bool right = x >= w / 2, bottom = y >= h / 2;
            const juce::uint8 r = (! right && ! bottom) || (right && bottom) ? 255 : 0;
            const juce::uint8 g = (right && ! bottom) || (right && bottom) ? 255 : 0;
            const juce::uint8 b = (! right && bottom) || (right && bottom) ? 255 : 0;
            auto* p = bytes->data() + (size_t) y * (size_t) rowBytes + (size_t) x * 4;
            p[0] = b; p[1] = g; p[2] = r; p[3] = 255;
        }
    if (buffer)
    {
        f.pixelBuffer = bytes;
        f.hasPixelBuffer = true;
    }
    else
        f.pixels = bytes;
    return f;
}

VideoFrame flatHdrFrame (int w, int h, float code, int kind)
{
    VideoFrame f;
    f.width = w;
    f.height = h;
    f.bytesPerRow = w * 8;
    f.pixelFormat = VideoFrame::pixelFormatRGBAHalf;
    f.isHdr = true;
    f.hdrKind = kind;
    f.hasPixelBuffer = true;
    f.pixelBuffer = std::make_shared<std::vector<juce::uint8>> ((size_t) w * (size_t) h * 8);
    auto* q = reinterpret_cast<juce::uint16*> (f.pixelBuffer->data());
    for (size_t i = 0; i < (size_t) w * (size_t) h; ++i)
    {
        q[i * 4] = q[i * 4 + 1] = q[i * 4 + 2] = toHalf (code);
        q[i * 4 + 3] = toHalf (1.0f);
    }
    return f;
}

juce::uint32 rgb (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB() & 0xffffffu; }

// A 64 x 36 renderer drawing at full scale, even on software GL, with neutral parameters; true
// when it has a GL context.
bool initialiseAtFullScale (ShaderVisualizationGL& r)
{
    r.setSize (64, 36);
    r.renderScale = 1.0f;
    r.softwareRenderScale = 1.0f;
    r.setEffectParams ({});
    r.initialiseRenderer();
    return r.isInitialised();
}

//==============================================================================
TEST (VideoPreview, FitsRotatesAndCentresOnBlack)
{
    struct FitCase { int w, h, W, H; juce::Rectangle<int> expected; };
    const FitCase fits[] = {
        { 3840, 2160, 356, 356, { 0, 78, 356, 200 } },
        { 1080, 1920, 200, 200, { 44, 0, 112, 200 } }, // 112.5 rounds half to even
        { 100, 100, 50, 20, { 15, 0, 20, 20 } },
        { 1, 1000, 16, 16, { 7, 0, 1, 16 } },          // never narrower than one pixel
    };
    for (const auto& c : fits)
        EXPECT_EQ (VideoPreviewRenderer::fitRect (c.w, c.h, c.W, c.H), c.expected) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;

    VideoPreviewRenderer r;
    ASSERT_TRUE (r.initialize (nullptr));
    // Turned a quarter counter-clockwise for display (the decoder says 270 clockwise): the
    // stored top-right (green) shows at the top-left, the top-left (red) at the bottom-left.
    struct TurnCase { int rotationCw; juce::uint32 topLeft, topRight, bottomLeft, bottomRight; };
    const TurnCase turns[] = {
        { 0, 0xff0000, 0x00ff00, 0x0000ff, 0xffffff },
        { 270, 0x00ff00, 0xffffff, 0xff0000, 0x0000ff },
        { 90, 0x0000ff, 0xff0000, 0xffffff, 0x00ff00 },
        { 180, 0xffffff, 0x0000ff, 0x00ff00, 0xff0000 },
    };
    for (bool buffer : { true, false })
        for (const auto& t : turns)
        {
            const auto frame = quadrantFrame (64, 32, buffer, t.rotationCw, buffer ? 64 * 4 + 16 : 0);
            const auto image = r.renderFrame (frame, 100, 100);
            ASSERT_TRUE (image.isValid());
            ASSERT_EQ (image.getWidth(), 100);
            const bool sideways = t.rotationCw % 180 != 0;
            // Landscape: 100 x 50 at y = 25; portrait: 50 x 100 at x = 25.
            const int x0 = sideways ? 25 : 0, y0 = sideways ? 0 : 25, x1 = sideways ? 74 : 99, y1 = sideways ? 99 : 74;
            const juce::String what = juce::String (buffer ? "buffer " : "memory ") + juce::String (t.rotationCw);
            EXPECT_EQ (rgb (image, x0 + 3, y0 + 3), t.topLeft) << what;
            EXPECT_EQ (rgb (image, x1 - 3, y0 + 3), t.topRight) << what;
            EXPECT_EQ (rgb (image, x0 + 3, y1 - 3), t.bottomLeft) << what;
            EXPECT_EQ (rgb (image, x1 - 3, y1 - 3), t.bottomRight) << what;
            // Black, opaque bars outside the picture.
            const auto bar = image.getPixelAt (sideways ? 10 : 50, sideways ? 50 : 10);
            EXPECT_EQ (bar.getARGB(), 0xff000000u) << what;
        }
}

// A turned frame the decoder made the size it is shown at: each pixel is the texel the
// rotation formula names at the pixel's centre, opaque whatever the fourth byte held; bars black.
TEST (VideoPreview, TurnedFramesAtTheirShownSizeTakeTheTexelTheFormulaNames)
{
    VideoPreviewRenderer r;
    ASSERT_TRUE (r.initialize (nullptr));
    const int w = 24, h = 10, stride = w * 4 + 12;
    for (int rotationCw : { 90, 180, 270 })
    {
        VideoFrame f;
        f.width = w;
        f.height = h;
        f.bytesPerRow = stride;
        f.rotation = rotationCw;
        f.hasPixelBuffer = true;
        f.pixelBuffer = std::make_shared<std::vector<juce::uint8>> ((size_t) stride * (size_t) h, (juce::uint8) 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                auto* p = f.pixelBuffer->data() + (size_t) y * (size_t) stride + (size_t) x * 4;
                p[0] = (juce::uint8) (7 * x + 3 * y); p[1] = (juce::uint8) (10 * y); p[2] = (juce::uint8) (10 * x); p[3] = 0;
            }
        const bool sideways = rotationCw != 180;
        const int fw = sideways ? h : w, fh = sideways ? w : h;
        // Bars on two sides: the picture fills the other way exactly.
        const int W = sideways ? fw + 6 : fw, H = sideways ? fh : fh + 4;
        const auto image = r.renderFrame (f, W, H);
        ASSERT_TRUE (image.isValid()) << rotationCw;
        const auto fit = VideoPreviewRenderer::fitRect (fw, fh, W, H);
        ASSERT_EQ (fit.getWidth(), fw);
        ASSERT_EQ (fit.getHeight(), fh);
        const int ccw = korvohdr::counterClockwiseRotation (f);
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                juce::uint32 expected = 0xff000000u;
                if (fit.contains (x, y))
                {
                    const auto uv = korvohdr::rotateUv ({ ((float) (x - fit.getX()) + 0.5f) / (float) fw, ((float) (y - fit.getY()) + 0.5f) / (float) fh }, ccw);
                    const int sx = (int) (uv.x * (float) w), sy = (int) (uv.y * (float) h);
                    const auto* p = f.pixelBuffer->data() + (size_t) sy * (size_t) stride + (size_t) sx * 4;
                    expected = 0xff000000u | (juce::uint32) p[2] << 16 | (juce::uint32) p[1] << 8 | p[0];
                }
                wrong += image.getPixelAt (x, y).getARGB() != expected ? 1 : 0;
            }
        EXPECT_EQ (wrong, 0) << rotationCw;
    }
}

TEST (VideoPreview, StridesExactSizeAndUnusableFrames)
{
    VideoPreviewRenderer r;
    ASSERT_TRUE (r.initialize (nullptr));
    // bytesPerRow 0 is read as width x 4; a frame of exactly the output size comes back as is.
    const auto tight = quadrantFrame (40, 20, false, 0, 0);
    const auto same = r.renderFrame (tight, 40, 20);
    ASSERT_TRUE (same.isValid());
    for (auto [x, y, c] : { std::tuple { 0, 0, 0xff0000u }, { 39, 0, 0x00ff00u }, { 0, 19, 0x0000ffu }, { 39, 19, 0xffffffu } })
        EXPECT_EQ (rgb (same, x, y), c) << x << "," << y;

    VideoFrame empty;
    EXPECT_FALSE (r.renderFrame (empty, 32, 32).isValid());
    auto shortBuffer = quadrantFrame (40, 20, true);
    shortBuffer.pixelBuffer->resize (100); // fewer bytes than its rows need
    EXPECT_FALSE (r.renderFrame (shortBuffer, 32, 32).isValid());
    VideoPreviewRenderer unprepared;
    EXPECT_FALSE (unprepared.renderFrame (tight, 32, 32).isValid());
}

TEST (VideoPreview, HdrFramesAreToneMappedIntoSdr)
{
    // Reference points of the curves, written from their standards.
    EXPECT_NEAR (korvohdr::eotfPq (1.0f), 10000.0f, 1.0f);
    EXPECT_NEAR (korvohdr::eotfPq (0.5f), 92.25f, 0.1f);
    EXPECT_NEAR (korvohdr::eotfPq (0.0f), 0.0f, 1e-6f);
    EXPECT_NEAR (korvohdr::invOetfHlg (0.5f), 1.0f / 12.0f, 1e-6f);
    EXPECT_NEAR (korvohdr::invOetfHlg (1.0f), 1.0f, 1e-4f);
    EXPECT_NEAR (korvohdr::linearToSrgb (0.5f), 0.7354f, 1e-3f);
    EXPECT_NEAR (korvohdr::linearToSrgb (0.002f), 0.02584f, 1e-5f);
    // The compression: the peak lands on the output maximum; inputs that fit stay as they are.
    const auto peak = korvohdr::toneMapMaxRgb ({ 49.26f, 10.0f, 0.0f }, 49.26f, 1.0f);
    EXPECT_NEAR (peak.r, 1.0f, 1e-4f);
    const auto fits = korvohdr::toneMapMaxRgb ({ 0.7f, 0.2f, 0.1f }, 1.0f, 1.0f);
    EXPECT_EQ (fits.r, 0.7f);

    auto expectByte = [] (float linear) { return (int) std::lround (korvohdr::linearToSrgb (linear) * 255.0f); };
    const float white203 = 0.58069f; // the PQ code of 203 nits
    struct Case { const char* what; float code; int kind; int expected; };
    const Case cases[] = {
        { "PQ peak of 10000 nits into 1.0", 1.0f, 1, 255 },
        { "PQ reference white", white203, 1, expectByte (korvohdr::toneMapPq ({ white203, white203, white203 }, 1.0f).r) },
        { "PQ 92 nits", 0.5f, 1, expectByte (korvohdr::toneMapPq ({ 0.5f, 0.5f, 0.5f }, 1.0f).r) },
        { "HLG peak", 1.0f, 2, 255 },
        { "HLG mid", 0.5f, 2, expectByte (korvohdr::toneMapHlg ({ 0.5f, 0.5f, 0.5f }, 1.0f).r) },
        { "black", 0.0f, 1, 0 },
    };
    VideoPreviewRenderer r;
    ASSERT_TRUE (r.initialize (nullptr));
    for (const auto& c : cases)
    {
        const auto image = r.renderFrame (flatHdrFrame (32, 18, c.code, c.kind), 32, 18);
        ASSERT_TRUE (image.isValid()) << c.what;
        EXPECT_NEAR ((int) image.getPixelAt (16, 9).getRed(), c.expected, 1) << c.what;
    }
    // Tone-mapped, not clipped: 92 nits and 203 nits are distinct, and reference white (linear 1)
    // is compressed to (1 + 1/49.26²) / 2 ≈ 0.5002, sRGB 0.7356, 188, because the peak needs room.
    const auto mid = r.renderFrame (flatHdrFrame (16, 16, 0.5f, 1), 16, 16).getPixelAt (8, 8).getRed();
    const auto white = r.renderFrame (flatHdrFrame (16, 16, white203, 1), 16, 16).getPixelAt (8, 8).getRed();
    EXPECT_LT (mid, white);
    EXPECT_NEAR ((int) white, 188, 1);

    // A small picture shown large: tone-mapped, then enlarged; every row the same tone-mapped
    // white, the bars around it black.
    const auto large = r.renderFrame (flatHdrFrame (64, 36, white203, 1), 800, 480);
    ASSERT_TRUE (large.isValid());
    const auto fit = VideoPreviewRenderer::fitRect (64, 36, 800, 480);
    for (int y = 0; y < 480; y += 7)
    {
        const bool inside = y >= fit.getY() && y < fit.getBottom();
        EXPECT_NEAR ((int) large.getPixelAt (400, y).getRed(), inside ? (int) white : 0, 1) << "row " << y;
        EXPECT_EQ (large.getPixelAt (400, y).getAlpha(), 255) << "row " << y;
    }
}

// A picture the decoder already shrank is tone-mapped texel for texel (through tables and split
// over the cores for a large one): every pixel as the formulas give it, within an 8-bit step,
// upright or turned, PQ and HLG.
TEST (VideoPreview, HdrPicturesAtTheirShownSizeFollowTheFormulasEverywhere)
{
    struct Case { const char* what; int w, h, rotationCw, kind; };
    const Case cases[] = {
        { "PQ 640x360 upright, in bands", 640, 360, 0, 1 },
        { "HLG 640x360 upright, in bands", 640, 360, 0, 2 },
        { "PQ 96x54 turned a quarter", 96, 54, 90, 1 },
        { "PQ 50x30 turned half", 50, 30, 180, 1 },
    };
    // Half floats between 0 and 1.0 (0x3c00), varied across the picture and between channels.
    auto code = [] (int x, int y, int channel) { return (juce::uint16) (((x * 131 + y * 71) * (channel + 3) + channel * 977) % 0x3c01); };
    VideoPreviewRenderer r;
    ASSERT_TRUE (r.initialize (nullptr));
    for (const auto& c : cases)
    {
        VideoFrame f;
        f.width = c.w;
        f.height = c.h;
        f.rotation = c.rotationCw;
        f.bytesPerRow = c.w * 8;
        f.pixelFormat = VideoFrame::pixelFormatRGBAHalf;
        f.isHdr = true;
        f.hdrKind = c.kind;
        f.hasPixelBuffer = true;
        f.pixelBuffer = std::make_shared<std::vector<juce::uint8>> ((size_t) c.w * (size_t) c.h * 8);
        auto* q = reinterpret_cast<juce::uint16*> (f.pixelBuffer->data());
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
            {
                auto* p = q + ((size_t) y * (size_t) c.w + (size_t) x) * 4;
                for (int ch = 0; ch < 3; ++ch)
                    p[ch] = code (x, y, ch);
                p[3] = 0x3c00;
            }
        const bool sideways = c.rotationCw % 180 != 0;
        const int W = sideways ? c.h : c.w, H = sideways ? c.w : c.h;
        const auto image = r.renderFrame (f, W, H);
        ASSERT_TRUE (image.isValid()) << c.what;
        ASSERT_EQ (image.getWidth(), W) << c.what;
        int worst = 0, badPixels = 0;
        for (int Y = 0; Y < H; ++Y)
            for (int X = 0; X < W; ++X)
            {
                // The stored texel shown at (X, Y) for a clockwise turn.
                int x = X, y = Y;
                if (c.rotationCw == 90) { x = Y; y = c.h - 1 - X; }
                else if (c.rotationCw == 180) { x = c.w - 1 - X; y = c.h - 1 - Y; }
                const korvohdr::Rgb in { korvohdr::halfToFloat (code (x, y, 0)), korvohdr::halfToFloat (code (x, y, 1)),
                                         korvohdr::halfToFloat (code (x, y, 2)) };
                const auto mapped = c.kind == 2 ? korvohdr::toneMapHlg (in, 1.0f) : korvohdr::toneMapPq (in, 1.0f);
                const auto pixel = image.getPixelAt (X, Y);
                const int got[3] = { pixel.getRed(), pixel.getGreen(), pixel.getBlue() };
                const float want[3] = { mapped.r, mapped.g, mapped.b };
                bool bad = pixel.getAlpha() != 255;
                for (int ch = 0; ch < 3; ++ch)
                {
                    const int d = std::abs (got[ch] - (int) std::lround (korvohdr::linearToSrgb (want[ch]) * 255.0f));
                    worst = std::max (worst, d);
                    bad = bad || d > 1;
                }
                badPixels += bad ? 1 : 0;
            }
        EXPECT_EQ (badPixels, 0) << c.what << ": largest difference " << worst;
    }
}

TEST (VideoPreview, OneLogLinePerPathWithinTwoSeconds)
{
    struct Capture : juce::Logger
    {
        void logMessage (const juce::String& m) override { if (m.startsWith ("[Preview] buffer path")) ++lines; }
        int lines = 0;
    } capture;
    juce::Logger::setCurrentLogger (&capture);
    VideoPreviewRenderer a, b;
    a.initialize (nullptr);
    b.initialize (nullptr);
    const auto frame = quadrantFrame (16, 16, true);
    const double start = juce::Time::getMillisecondCounterHiRes();
    a.renderFrame (frame, 16, 16);
    b.renderFrame (frame, 16, 16);
    const double took = juce::Time::getMillisecondCounterHiRes() - start;
    juce::Logger::setCurrentLogger (nullptr);
    if (took < 2000.0)
        EXPECT_LE (capture.lines, 1);
}

//==============================================================================
TEST (VideoFramePresentation, FramesStoredSizedAndIgnored)
{
    ShaderVisualizationGL r (Video);
    r.setSize (160, 90);

    struct Case { const char* what; VideoFrame frame; bool stored; juce::Point<int> display; };
    auto noPixels = quadrantFrame (64, 32, false);
    noPixels.pixels = nullptr;
    auto zeroHeight = quadrantFrame (64, 32, false);
    zeroHeight.height = 0;
    auto zeroWidthBuffer = quadrantFrame (64, 32, true);
    zeroWidthBuffer.width = 0;
    const Case cases[] = {
        { "memory frame", quadrantFrame (64, 32, false), true, { 64, 32 } },
        { "quarter turn swaps the display size", quadrantFrame (64, 32, true, 90), true, { 32, 64 } },
        { "no pixels: ignored, previous stays", noPixels, false, { 32, 64 } },
        { "no height: ignored", zeroHeight, false, { 32, 64 } },
        { "buffer without width: ignored", zeroWidthBuffer, false, { 32, 64 } },
        { "stride 0 read as width x 4", quadrantFrame (40, 20, false, 0, 0), true, { 40, 20 } },
    };
    for (const auto& c : cases)
    {
        const auto before = r.getVideoImage();
        r.setVideoFrame (c.frame);
        EXPECT_TRUE (r.isVideoFrameReady()) << c.what;
        EXPECT_EQ (r.getVideoDisplaySize(), c.display) << c.what;
        const auto after = r.getVideoImage();
        if (! c.stored)
            EXPECT_TRUE (after == before) << c.what;
        else
        {
            ASSERT_TRUE (after.isValid()) << c.what;
            // Made at the size it is shown in the component: the picture's aspect, upright.
            const auto fit = ShaderVisualizationGL::letterboxRect (c.display.x, c.display.y, 160, 90);
            EXPECT_EQ (after.getWidth(), fit.getWidth()) << c.what;
            EXPECT_EQ (after.getHeight(), fit.getHeight()) << c.what;
        }
    }
    // The last frame (40 x 20, 2:1) painted fitted on black: 160 x 80 at y = 5.
    const auto painted = r.createComponentSnapshot (r.getLocalBounds());
    EXPECT_EQ (rgb (painted, 80, 2), 0x000000u);
    EXPECT_EQ (rgb (painted, 10, 10), 0xff0000u);
    EXPECT_EQ (rgb (painted, 150, 80), 0xffffffu);

    // Hidden: stored, but the loop is not started and nothing repaints.
    EXPECT_FALSE (r.isVisible());
    EXPECT_EQ (r.getDisplayLinkHz(), 0);
    EXPECT_EQ (r.getVideoRepaintCount(), 0);

    r.clearVideoFrame();
    EXPECT_FALSE (r.isVideoFrameReady());
    EXPECT_EQ (r.getVideoDisplaySize(), juce::Point<int> ());
    EXPECT_FALSE (r.getVideoImage().isValid());
    // With nothing shown, clearing again does nothing, not even a repaint.
    r.setVisible (true);
    const int repaints = r.getVideoRepaintCount();
    r.clearVideoFrame();
    EXPECT_EQ (r.getVideoRepaintCount(), repaints);
}

// On software GL a tick draws a still picture under a static effect once and then only reads it
// back; an effect that moves with the sound (AMV) is drawn at every tick. A new picture or new
// parameters are drawn at once.
TEST (VideoFramePresentation, OnSoftwareGlAStillPictureIsDrawnOnce)
{
    struct Case { EffectType effect; bool reused; };
    for (const auto& c : { Case { Cinematic, true }, Case { Vintage, true }, Case { AMVEffect, false } })
    {
        const juce::String what (getEffectKey ((int) c.effect));
        ShaderVisualizationGL r (c.effect);
        r.setSize (64, 36);
        r.setEffectParams ({});
        r.initialiseRenderer();
        ASSERT_TRUE (r.isInitialised()) << "no GL here";
        if (! r.isSoftwareRenderer())
            GTEST_SKIP() << "the rule is software GL's";
        // Not shown: no display link runs, the test ticks itself.
        const int base = r.getFramesDrawn();
        auto frame = quadrantFrame (48, 36, false);
        frame.timestamp = 1.0;
        r.setVideoFrame (frame);
        juce::Image window (juce::Image::ARGB, 64, 36, true);
        auto paint = [&] { juce::Graphics g (window); r.paintEntireComponent (g, true); };

        ASSERT_TRUE (r.renderFrameNow (true)) << what;
        for (int k = 0; k < 4; ++k)
            r.renderFrameNow (true);
        paint();
        EXPECT_EQ (r.getShownVideoTimestamp(), 1.0) << what << ": the frame drawn is read back and shown";
        EXPECT_EQ (r.getFramesDrawn() - base, c.reused ? 1 : 5) << what;

        frame.timestamp = 1.04;
        r.setVideoFrame (frame);
        ASSERT_TRUE (r.renderFrameNow (true)) << what;
        r.renderFrameNow (true);
        paint();
        EXPECT_EQ (r.getShownVideoTimestamp(), 1.04) << what;
        EXPECT_EQ (r.getFramesDrawn() - base, c.reused ? 2 : 7) << what;

        VideoEffectParams changed;
        changed.values[0] = 0.5f;
        r.setEffectParams (changed);
        r.renderFrameNow (true);
        EXPECT_EQ (r.getFramesDrawn() - base, c.reused ? 3 : 8) << what;
    }
}

// On software GL a video effect's frame is read back as soon as it is drawn: the tick that draws
// a new picture is the one that shows it, not the tick after (which showed every picture a
// display period late).
TEST (VideoFramePresentation, OnSoftwareGlTheTickThatDrawsAPictureShowsIt)
{
    for (auto effect : { Vintage, AMVEffect, AdaptiveSharpen })
    {
        const juce::String what (getEffectKey ((int) effect));
        ShaderVisualizationGL r (effect);
        r.setSize (64, 36);
        r.setEffectParams ({});
        r.initialiseRenderer();
        ASSERT_TRUE (r.isInitialised()) << "no GL here";
        if (! r.isSoftwareRenderer())
            GTEST_SKIP() << "the rule is software GL's";
        juce::Image window (juce::Image::ARGB, 64, 36, true);
        for (double t : { 1.0, 1.04, 1.08 })
        {
            auto frame = quadrantFrame (48, 36, false);
            frame.timestamp = t;
            r.setVideoFrame (frame);
            ASSERT_TRUE (r.renderFrameNow (true)) << what << " at " << t;
            juce::Graphics g (window);
            r.paintEntireComponent (g, true);
            EXPECT_EQ (r.getShownVideoTimestamp(), t) << what;
        }
    }
}

// On screen, a picture handed over to plain Video is painted then, not at the window's next
// refresh (which showed it up to a refresh period late, by an amount no lead can make up). A
// paint still on its way to the X server defers it to that refresh, so not every one can be.
TEST (VideoFramePresentation, APictureOnScreenIsPaintedWhenItIsHandedOver)
{
    ShaderVisualizationGL r (Video);
    r.setSize (160, 90);
    r.addToDesktop (0);
    r.setVisible (true);
    int atOnce = 0;
    for (int k = 0; k < 10; ++k)
    {
        auto frame = quadrantFrame (160, 90, false);
        frame.timestamp = 1.0 + 0.04 * k;
        r.setVideoFrame (frame);
        atOnce += r.getShownVideoTimestamp() == frame.timestamp ? 1 : 0;
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.getShownVideoTimestamp() == frame.timestamp; }, 10000)) << k;
        // The next picture a frame period (25 fps) after this one, as a video brings them.
        const auto next = juce::Time::getMillisecondCounterHiRes() + 40.0;
        korvotest::runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounterHiRes() >= next; }, 1000);
    }
    EXPECT_GT (atOnce, 0);
    r.removeFromDesktop();
}

// The decoder's lead is the delay of the way the picture takes: plain Video's paint, or an
// effect's draw and read-back first. Each keeps its own, so an effect switch does not leave the
// other's lead in force for a while; an effect not measured yet starts from plain Video's.
TEST (VideoFramePresentation, PlainVideoAndTheEffectsKeepTheirOwnPresentationDelay)
{
    ShaderVisualizationGL r (Video);
    ASSERT_TRUE (initialiseAtFullScale (r)) << "no GL here";
    // The delay counts from the decoder's hand-out: one far ahead counts as 0, one long ago as
    // the 250 ms cap, whatever the time taken here.
    const double soon = juce::Time::getMillisecondCounterHiRes() + 1.0e9, longAgo = 1.0;
    double t = 1.0;
    auto show = [&] (double handedOutMs, bool throughEffect)
    {
        auto frame = quadrantFrame (48, 36, false);
        frame.timestamp = (t += 0.04);
        frame.timing.handedOutMs = handedOutMs;
        r.setVideoFrame (frame);
        if (throughEffect)
            for (int k = 0; k < (r.isSoftwareRenderer() ? 1 : 2); ++k) // read back at once on software GL, a frame behind elsewhere
                ASSERT_TRUE (r.renderFrameNow());
        juce::Image window (juce::Image::ARGB, 64, 36, true);
        juce::Graphics g (window);
        r.paintEntireComponent (g, true);
        ASSERT_EQ (r.getShownVideoTimestamp(), t);
    };

    show (soon, false);
    show (soon, false);
    EXPECT_EQ (r.getPresentationDelay(), 0.0);
    r.setCurrentEffect (Vintage);
    EXPECT_EQ (r.getPresentationDelay(), 0.0) << "not measured yet: plain Video's";
    // The effect's first frame also makes its targets: slow once, so it does not count.
    show (longAgo, true);
    EXPECT_EQ (r.getPresentationDelay(), 0.0) << "a frame slowed by one-off work sets no delay";
    show (longAgo, true);
    EXPECT_DOUBLE_EQ (r.getPresentationDelay(), 0.25) << "the effect's first usual picture sets its delay";
    show (longAgo, true);
    EXPECT_DOUBLE_EQ (r.getPresentationDelay(), 0.25);
    r.setSize (r.getWidth() + 16, r.getHeight());
    show (soon, true);
    EXPECT_DOUBLE_EQ (r.getPresentationDelay(), 0.25) << "a resize makes new targets: that frame is left out too";
    r.setCurrentEffect (Video);
    EXPECT_EQ (r.getPresentationDelay(), 0.0) << "plain Video's own, untouched by the effect's pictures";
    r.setCurrentEffect (Cinematic);
    EXPECT_DOUBLE_EQ (r.getPresentationDelay(), 0.25);
}

// A video's effects are built with its first picture, not when one is chosen: building one then
// held that picture up (on software GL tens of milliseconds, seen as a picture behind its sound).
TEST (VideoFramePresentation, TheEffectsAreBuiltWithTheVideosFirstPicture)
{
    ShaderVisualizationGL r (Video);
    ASSERT_TRUE (initialiseAtFullScale (r)) << "no GL here";
    for (int e = AdaptiveSharpen; ShaderVisualizationCommon::isVideoFamily (e); ++e)
        EXPECT_FALSE (r.hasPipeline (e)) << e;
    r.setVideoFrame (quadrantFrame (48, 36, false));
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.hasPipeline (Anime); }, 20000));
    for (int e = AdaptiveSharpen; ShaderVisualizationCommon::isVideoFamily (e); ++e)
        EXPECT_EQ (r.hasPipeline (e), ! (e == FSRCNNX && r.isSoftwareRenderer())) << e << " (not offered on software GL: not built)";
}

// Switched from plain Video to an effect (or to another effect), the window shows the picture
// itself until the new effect's first frame is read back: neither black nor the frame of an
// effect shown before.
TEST (VideoFramePresentation, AnEffectSwitchShowsThePictureUntilTheEffectsFirstFrame)
{
    ShaderVisualizationGL r (Video);
    ASSERT_TRUE (initialiseAtFullScale (r)) << "no GL here";
    // Not shown: no display link runs, the test draws the frames.
    r.setVideoFrame (quadrantFrame (48, 36, false));
    auto snapshot = [&]
    {
        juce::Image window (juce::Image::ARGB, 64, 36, true);
        juce::Graphics g (window);
        r.paintEntireComponent (g, true);
        return window;
    };
    EXPECT_EQ (rgb (snapshot(), 12, 4), 0xff0000u);

    for (auto effect : { Vintage, Cinematic })
    {
        const juce::String what (getEffectKey ((int) effect));
        r.setCurrentEffect (effect);
        r.setVideoFrame (quadrantFrame (48, 36, false));
        // Nothing of this effect drawn yet: the picture as it is.
        EXPECT_EQ (rgb (snapshot(), 12, 4), 0xff0000u) << what;
        EXPECT_EQ (rgb (snapshot(), 51, 31), 0xffffffu) << what;
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE (r.renderFrameNow()) << what;
        // Now the effect's own frame, which is what the read-back image holds.
        const auto shown = snapshot();
        EXPECT_EQ (rgb (shown, 12, 4), rgb (r.getReadbackImage(), 12, 4)) << what;
    }
}

// The window never steps back to an older picture: an effect's frame drawn from a picture older
// than the one shown as it is meanwhile (just after a switch) waits until the effect has drawn
// one as new. A seek back, which moves further, shows the effect's frame at once.
TEST (VideoFramePresentation, AnEffectsFrameOfAnOlderPictureIsNotShownAfterANewerOne)
{
    ShaderVisualizationGL r (Video);
    ASSERT_TRUE (initialiseAtFullScale (r)) << "no GL here";
    r.setEffectParams (VideoEffectPresets::getPresets (Vintage).getReference (0).params);
    auto hand = [&] (double t)
    {
        auto frame = quadrantFrame (48, 36, false);
        frame.timestamp = t;
        r.setVideoFrame (frame);
    };
    auto shownPixel = [&]
    {
        juce::Image window (juce::Image::ARGB, 64, 36, true);
        juce::Graphics g (window);
        r.paintEntireComponent (g, true);
        return rgb (window, 12, 4);
    };
    auto drawAndReadBack = [&]
    {
        for (int k = 0; k < 2; ++k) // read back at once on software GL, a frame behind elsewhere
            ASSERT_TRUE (r.renderFrameNow());
    };
    const juce::uint32 plain = 0xff0000u;

    r.setCurrentEffect (Vintage);
    hand (1.0);
    drawAndReadBack();
    const juce::uint32 graded = rgb (r.getReadbackImage(), 12, 4);
    ASSERT_NE (graded, plain) << "the preset must change the picture for this test to tell the two apart";
    EXPECT_EQ (shownPixel(), graded);
    EXPECT_EQ (r.getShownVideoTimestamp(), 1.0);

    // Switched away and back before anything was drawn: the read-back frame is Vintage's again,
    // but of the picture before the one now on screen.
    r.setCurrentEffect (Cinematic);
    hand (1.04);
    EXPECT_EQ (shownPixel(), plain);
    EXPECT_EQ (r.getShownVideoTimestamp(), 1.04);
    r.setCurrentEffect (Vintage);
    EXPECT_EQ (shownPixel(), plain) << "not Vintage's frame of 1.0";
    EXPECT_EQ (r.getShownVideoTimestamp(), 1.04);

    drawAndReadBack();
    EXPECT_EQ (shownPixel(), graded) << "Vintage's frame of 1.04";
    EXPECT_EQ (r.getShownVideoTimestamp(), 1.04);

    hand (0.2); // a seek back
    drawAndReadBack();
    EXPECT_EQ (shownPixel(), graded);
    EXPECT_EQ (r.getShownVideoTimestamp(), 0.2);
}

// A picture the decoder handed out before a seek (on its way when the seek came) is not shown
// after it: the picture on screen stays until one of the new position comes, plain or enlarged
// from an effect's reduced frame; told of the seek, or seeing the sound's clock jump first. Also
// when the effect was just chosen and the picture on screen is still the plain one.
TEST (VideoFramePresentation, APictureHandedOutBeforeASeekIsNotShownAfterIt)
{
    // told: the seek's notice comes before the next paint; paintedBetween: a paint comes before
    // the new position's first picture (none: that picture is the first paint after the seek).
    struct Case { bool told, paintedBetween; };
    for (const bool switched : { false, true })
    for (auto effect : { Video, Vintage })
        for (const auto c : { Case { true, true }, Case { false, true }, Case { true, false } })
        {
            if (switched && effect == Video)
                continue;
            const bool told = c.told;
            const juce::String what = juce::String (getEffectKey ((int) effect)) + (switched ? " just chosen" : "")
                                      + (told ? " told" : " clock") + (c.paintedBetween ? "" : " no paint between");
            // Just chosen: the first picture is shown plain, the effect's first frame is of the
            // picture on its way when the seek came.
            ShaderVisualizationGL r (switched ? Video : effect);
            ASSERT_TRUE (initialiseAtFullScale (r)) << "no GL here";
            r.renderScale = 0.5f;
            r.softwareRenderScale = 0.5f;
            double clock = 61.9;
            r.audioOutputClock = [&clock] { return clock; };
            auto hand = [&] (double t, juce::Colour colour, double handedOutMs)
            {
                auto frame = quadrantFrame (64, 36, false);
                for (size_t i = 0; i < frame.pixels->size(); i += 4)
                {
                    (*frame.pixels)[i] = colour.getBlue();
                    (*frame.pixels)[i + 1] = colour.getGreen();
                    (*frame.pixels)[i + 2] = colour.getRed();
                    (*frame.pixels)[i + 3] = 255;
                }
                frame.timestamp = t;
                frame.timing.handedOutMs = handedOutMs;
                r.setVideoFrame (frame);
                if (r.getCurrentEffect() != Video)
                    for (int k = 0; k < 2; ++k)
                        ASSERT_TRUE (r.renderFrameNow());
            };
            auto shown = [&]
            {
                juce::Image window (juce::Image::ARGB, 64, 36, true);
                juce::Graphics g (window);
                r.paintEntireComponent (g, true);
                return rgb (window, 32, 18);
            };
            auto nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
            hand (61.9, juce::Colours::red, nowMs() - 100.0);
            const auto before = shown();
            EXPECT_EQ (r.getShownVideoTimestamp(), 61.9) << what;
            if (switched)
                r.setCurrentEffect (effect);

            hand (61.933, juce::Colours::lime, nowMs());
            clock = 20.0;
            if (told)
                r.onSeeked (20.0);
            if (c.paintedBetween)
            {
                EXPECT_EQ (shown(), before) << what << ": the old position's picture on its way";
                EXPECT_EQ (r.getShownVideoTimestamp(), 61.9) << what;
            }

            hand (20.0, juce::Colours::blue, nowMs() + 1.0);
            EXPECT_NE (shown(), before) << what;
            EXPECT_EQ (r.getShownVideoTimestamp(), 20.0) << what;
        }
}

TEST (VideoFramePresentation, EffectsReadTheLetterboxedFrame)
{
    // A 4:3 frame in a 16:9 window under the identity Vintage grade: the effect's input is the
    // frame pillarboxed at its own aspect, not stretched.
    ShaderVisualizationGL r (Vintage);
    ASSERT_TRUE (initialiseAtFullScale (r)) << "no GL here";
    r.setVisible (true);
    r.setVideoFrame (quadrantFrame (48, 36, false));
    EXPECT_EQ (r.getDisplayLinkHz(), 60);
    r.onPlaybackPaused(); // the test draws its own frames
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE (r.renderFrameNow());
    const auto image = r.getReadbackImage();
    ASSERT_EQ (image.getWidth(), 64);
    // 48 x 36 at x = 8.
    EXPECT_EQ (rgb (image, 3, 18), 0x000000u);
    EXPECT_EQ (rgb (image, 60, 18), 0x000000u);
    EXPECT_EQ (rgb (image, 12, 4), 0xff0000u);
    EXPECT_EQ (rgb (image, 51, 4), 0x00ff00u);
    EXPECT_EQ (rgb (image, 12, 31), 0x0000ffu);
    EXPECT_EQ (rgb (image, 51, 31), 0xffffffu);

    // Cleared: the effect reads the black placeholder, not the last frame.
    r.clearVideoFrame();
    for (int k = 0; k < 2; ++k)
        ASSERT_TRUE (r.renderFrameNow());
    EXPECT_EQ (rgb (r.getReadbackImage(), 32, 18), 0x000000u);
}

// Paused, the loop draws nothing; a window made wider then must not show the frame drawn for the
// old shape stretched over the new one (a paused video pulled wide, a scene's circles squashed).
TEST (VideoFramePresentation, AWindowResizedWhilePausedShowsTheFrameDrawnForItsNewShape)
{
    struct Case { EffectType effect; bool withPicture; };
    for (const auto& c : { Case { Vintage, true }, Case { CyberGrid, false } })
    {
        SCOPED_TRACE (c.effect);
        ShaderVisualizationGL r (c.effect);
        ASSERT_TRUE (initialiseAtFullScale (r)) << "no GL here";
        r.setVisible (true);
        if (c.withPicture)
            r.setVideoFrame (quadrantFrame (64, 36, false)); // fills the 64 x 36 window
        r.onPlaybackPaused();
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE (r.renderFrameNow());
        ASSERT_EQ (r.getDisplayLinkHz(), 0);
        const int before = r.getCompletedFrames();

        r.setSize (96, 36);
        ASSERT_TRUE (r.waitForCompletedFrames (before + 2, 20000)) << "no frame drawn for the new size";
        const auto image = r.getReadbackImage();
        EXPECT_EQ (image.getWidth(), 96);
        EXPECT_EQ (image.getHeight(), 36);
        if (! c.withPicture)
            continue;
        // The 16:9 picture pillarboxed at x = 16 in the 8:3 window, painted as drawn.
        const auto shot = r.createComponentSnapshot (r.getLocalBounds());
        EXPECT_EQ (rgb (shot, 6, 18), 0x000000u);
        EXPECT_EQ (rgb (shot, 89, 18), 0x000000u);
        EXPECT_EQ (rgb (shot, 22, 4), 0xff0000u);
        EXPECT_EQ (rgb (shot, 73, 4), 0x00ff00u);
        EXPECT_EQ (rgb (shot, 22, 31), 0x0000ffu);
        EXPECT_EQ (rgb (shot, 73, 31), 0xffffffu);
    }
}

// Paused, a slider moved in the tuning panel or another effect chosen must show on the paused
// picture at once, not only when playback resumes.
TEST (VideoFramePresentation, AChangeWhilePausedShowsOnThePausedPicture)
{
    struct Case
    {
        const char* what;
        std::function<void (ShaderVisualizationGL&)> change;
        juce::Point<int> at;
        juce::uint32 expected; // within 2 per channel
    };
    const Case cases[] = {
        { "Vintage desaturated", [] (ShaderVisualizationGL& r)
          {
              VideoEffectParams p;
              p.values[2] = 1.0f;
              r.setEffectParams (p);
          }, { 12, 10 }, 0x4c4c4cu }, // the red quadrant's luma
        { "Cinematic's bars", [] (ShaderVisualizationGL& r)
          {
              r.setCurrentEffect (Cinematic);
              VideoEffectParams p;
              p.values[3] = 0.2f;
              r.setEffectParams (p);
          }, { 12, 2 }, 0x000000u },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ShaderVisualizationGL r (Vintage);
        ASSERT_TRUE (initialiseAtFullScale (r)) << "no GL here";
        r.setVisible (true);
        r.setVideoFrame (quadrantFrame (64, 36, false));
        r.onPlaybackPaused();
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE (r.renderFrameNow());
        ASSERT_EQ (rgb (r.getReadbackImage(), c.at.x, c.at.y), 0xff0000u);

        c.change (r);
        // Drawn again, once or more as the changes come: the frame painted last shows them.
        const auto want = juce::Colour (0xff000000u | c.expected);
        auto near = [&want] (juce::Colour x)
        {
            return std::abs (x.getRed() - want.getRed()) <= 2 && std::abs (x.getGreen() - want.getGreen()) <= 2
                   && std::abs (x.getBlue() - want.getBlue()) <= 2;
        };
        for (int seen = r.getCompletedFrames();; seen = r.getCompletedFrames())
        {
            const auto shown = r.createComponentSnapshot (r.getLocalBounds()).getPixelAt (c.at.x, c.at.y);
            if (near (shown))
                break;
            ASSERT_TRUE (r.waitForCompletedFrames (seen + 1, 20000))
                << "the paused picture still shows " << shown.toDisplayString (false);
        }
    }
}

// Paused before a newly chosen effect drew its first frame (a video gave way to a file that then
// failed to play): what stays on screen is that effect, not the video's last picture.
TEST (VideoFramePresentation, PausedBeforeTheNewEffectDrewShowsThatEffect)
{
    ShaderVisualizationGL r (Vintage);
    ASSERT_TRUE (initialiseAtFullScale (r)) << "no GL here";
    r.fixedShaderTime = 1.0;
    r.setVisible (true);
    r.setVideoFrame (quadrantFrame (64, 36, false));
    r.onPlaybackPaused();
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE (r.renderFrameNow());
    const auto video = r.createComponentSnapshot (r.getLocalBounds());
    ASSERT_EQ (rgb (video, 12, 4), 0xff0000u);

    r.onPlaybackStarted ({});
    {
        // No tick draws in between: it finds the renderer paused once the lock is free.
        const ShaderVisualizationGL::ScopedRenderLock hold (r.renderLock);
        r.clearVideoFrame();
        r.setCurrentEffect (CyberGrid);
        r.onPlaybackPaused();
    }
    auto showsTheVideo = [&video] (const juce::Image& shot)
    {
        for (const auto p : { juce::Point<int> (12, 4), { 51, 4 }, { 12, 31 }, { 51, 31 } })
            if (rgb (shot, p.x, p.y) != rgb (video, p.x, p.y))
                return false;
        return true;
    };
    for (int seen = r.getCompletedFrames();; seen = r.getCompletedFrames())
    {
        if (! showsTheVideo (r.createComponentSnapshot (r.getLocalBounds())))
            break;
        ASSERT_TRUE (r.waitForCompletedFrames (seen + 1, 20000)) << "the video's last picture stays";
    }
}

// A 16:9 video shrunk by the decoder to even sizes (388 x 218 for a quarter of 1555 x 875) is a
// pixel off its own aspect: its effect input must still reach every edge, the last row too.
TEST (VideoFramePresentation, AShrunkPictureFillsTheEffectInputToItsEdges)
{
    ShaderVisualizationGL r (Vintage);
    r.setSize (1555, 875);
    r.renderScale = 0.25f;
    r.softwareRenderScale = 0.25f;
    r.setEffectParams ({});
    r.initialiseRenderer();
    ASSERT_TRUE (r.isInitialised()) << "no GL here";
    r.setVisible (true);
    r.setVideoFrame (quadrantFrame (388, 218, false));
    r.onPlaybackPaused(); // the test draws its own frames
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE (r.renderFrameNow());
    const auto image = r.getReadbackImage();
    ASSERT_EQ (image.getWidth(), 389);
    ASSERT_EQ (image.getHeight(), 219);
    EXPECT_EQ (rgb (image, 0, 0), 0xff0000u);
    EXPECT_EQ (rgb (image, 388, 0), 0x00ff00u);
    EXPECT_EQ (rgb (image, 0, 218), 0x0000ffu);
    EXPECT_EQ (rgb (image, 388, 218), 0xffffffu);
    EXPECT_EQ (rgb (image, 200, 218), 0xffffffu);
}

TEST (VideoFramePresentation, AFrameWhileTheRenderThreadWaitsForTheLockDoesNotDeadlock)
{
    ShaderVisualizationGL r (CyberGrid);
    r.setSize (64, 36);
    r.softwareRenderScale = 1.0f;
    r.setVisible (true);
    r.onPlaybackStarted ({});
    ASSERT_TRUE (r.waitForCompletedFrames (1, 20000));
    r.setCurrentEffect (Vintage); // 60 Hz, and it takes video frames

    korvotest::changeWhileTheRenderThreadWaits (r, [&] { r.setCurrentEffect (AdaptiveSharpen); },
                                                "a video effect change waited for the render thread while holding renderLock");
    // Frames keep coming with the new effect, fed with video frames from this thread.
    const int frames = r.getCompletedFrames();
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (r.getCompletedFrames() < frames + 3 && juce::Time::getMillisecondCounter() < deadline)
    {
        r.setVideoFrame (quadrantFrame (64, 36, true));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    EXPECT_GE (r.getCompletedFrames(), frames + 3);
}

// The render thread holds its lock for a whole frame (on software GL tens of milliseconds): a
// video frame is handed over without waiting for it. Had it waited here, the holder below would
// never let go (it waits for the hand-over), and the watchdog ends the run.
TEST (VideoFramePresentation, AFrameIsHandedOverWhileTheRenderThreadHoldsItsLock)
{
    ShaderVisualizationGL r (Vintage);
    r.setSize (160, 90);
    juce::WaitableEvent held, handedOver;
    std::thread holder ([&]
    {
        const ShaderVisualizationGL::ScopedRenderLock l (r.renderLock);
        held.signal();
        handedOver.wait (20000);
    });
    ASSERT_TRUE (held.wait (10000));
    std::atomic<bool> done { false };
    std::thread watchdog ([&]
    {
        for (int i = 0; i < 1000 && ! done.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (! done.load())
        {
            std::fprintf (stderr, "setVideoFrame waited for the render thread's lock\n");
            std::abort();
        }
    });
    auto frame = quadrantFrame (64, 32, false);
    frame.timestamp = 2.5;
    r.setVideoFrame (frame);
    done = true;
    handedOver.signal();
    holder.join();
    watchdog.join();
    EXPECT_TRUE (r.isVideoFrameReady());
    EXPECT_EQ (r.getVideoDisplaySize(), juce::Point<int> (64, 32));
}

// The hand-over size: plain Video gets the picture's letterbox in the component, an effect that
// at its render scale (it never reads more); a frame the decoder already made that size, to a
// pixel, is taken as it is and copied centred. The paint names the picture's time.
TEST (VideoFramePresentation, HandOverSizesAndThePaintedPicturesTime)
{
    ShaderVisualizationGL r (Video);
    r.setSize (320, 180);
    r.renderScale = 0.5f;
    EXPECT_EQ (r.handOverSize (1920, 1080), juce::Point<int> (320, 180));
    EXPECT_EQ (r.handOverSize (1080, 1920), juce::Point<int> (101, 180));
    r.setCurrentEffect (Vintage);
    const float scale = ShaderVisualizationGL::effectiveRenderScale (0.5f, r.isSoftwareRenderer(), r.softwareRenderScale.load());
    EXPECT_EQ (r.handOverSize (1920, 1080), juce::Point<int> ((int) std::nearbyint (320 * scale), (int) std::nearbyint (180 * scale)));
    r.setCurrentEffect (Video);

    struct Case { int w, h, storedW, storedH; };
    const Case cases[] = { { 321, 180, 321, 180 }, { 320, 181, 318, 180 }, { 640, 360, 320, 180 }, { 322, 182, 318, 180 } };
    double t = 1.0;
    for (const auto& c : cases)
    {
        auto frame = quadrantFrame (c.w, c.h, true);
        frame.timestamp = (t += 0.04);
        r.setVideoFrame (frame);
        const auto image = r.getVideoImage();
        EXPECT_EQ (image.getWidth(), c.storedW) << c.w << "x" << c.h;
        EXPECT_EQ (image.getHeight(), c.storedH) << c.w << "x" << c.h;
        const auto painted = r.createComponentSnapshot (r.getLocalBounds());
        EXPECT_DOUBLE_EQ (r.getShownVideoTimestamp(), t) << c.w << "x" << c.h;
        // Quadrants in place, whether copied or scaled.
        EXPECT_EQ (rgb (painted, 40, 20), 0xff0000u) << c.w << "x" << c.h;
        EXPECT_EQ (rgb (painted, 280, 160), 0xffffffu) << c.w << "x" << c.h;
    }
}

// The presentation delay the decoder's lead is built from counts the hand-over's own conversion
// (an HDR frame's tone map), not only the wait for the paint after it.
TEST (VideoFramePresentation, ThePresentationDelayIncludesTheConversion)
{
    ShaderVisualizationGL r (Video);
    r.setSize (1728, 972);
    auto frame = flatHdrFrame (1728, 972, 0.5f, 1);
    frame.timestamp = 3.0;
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    r.setVideoFrame (frame);
    const double converted = juce::Time::getMillisecondCounterHiRes() - t0;
    juce::Image window (juce::Image::ARGB, 1728, 972, true);
    {
        juce::Graphics g (window);
        r.paintEntireComponent (g, true);
    }
    ASSERT_EQ (r.getShownVideoTimestamp(), 3.0);
    // (The measured delay is capped at 250 ms; an instrumented build converts that slowly.)
    EXPECT_GE (r.getPresentationDelay() * 1000.0, std::min (0.5 * converted, 250.0)) << "conversion took " << converted << " ms";
}
}
