// The picture a shown effect tab is kept as: frames painted through it must equal frames painted
// directly, whatever moved, however the changed areas fall on its tiles.
#include <gtest/gtest.h>
#include "UI/DspWindow/TabPicture.h"
#include "WindowTestKit.h"

namespace
{
const juce::Colour bare { 0xFF111214u };

// An opaque component with a bare background and a few shapes on it.
struct Shapes : juce::Component
{
    Shapes() { setOpaque (true); }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (bare);
        for (auto& [area, colour] : blocks)
        {
            g.setColour (colour);
            g.fillRect (area);
        }
        g.setColour (juce::Colours::orange);
        g.fillEllipse (dot);
    }
    std::vector<std::pair<juce::Rectangle<int>, juce::Colour>> blocks;
    juce::Rectangle<float> dot { 150.5f, 20.25f, 9.5f, 7.0f };
};

// One frame of a parent holding `c` at its origin, over a red image, optionally through a clip:
// a component's picture is used when its parent paints it.
juce::Image frameOf (juce::Component& parent, juce::Rectangle<int> clip = {})
{
    juce::Image image (juce::Image::ARGB, parent.getWidth(), parent.getHeight(), true);
    image.clear (image.getBounds(), juce::Colours::red);
    juce::Graphics g (image);
    if (! clip.isEmpty())
        g.reduceClipRegion (clip);
    parent.paintEntireComponent (g, true);
    return image;
}

juce::Image directFrameOf (const Shapes& c, juce::Rectangle<int> clip = {})
{
    Shapes copy;
    copy.blocks = c.blocks;
    copy.dot = c.dot;
    juce::Component parent;
    parent.setSize (c.getWidth(), c.getHeight());
    parent.addAndMakeVisible (copy);
    copy.setSize (c.getWidth(), c.getHeight());
    return frameOf (parent, clip);
}

juce::int64 areaOf (const juce::RectangleList<int>& list)
{
    juce::int64 sum = 0;
    for (auto& r : list)
        sum += (juce::int64) r.getWidth() * r.getHeight();
    return sum;
}
} // namespace

TEST (DspTabPicture, FramesEqualDirectPaintsAsShapesMoveAcrossTiles)
{
    Shapes c;
    juce::Component parent;
    parent.setSize (203, 117);
    parent.addAndMakeVisible (c);
    c.setSize (203, 117); // partial tiles on the right and at the bottom
    c.blocks = { { { 5, 5, 30, 20 }, juce::Colours::white }, { { 100, 61, 17, 9 }, juce::Colours::skyblue } };
    auto* picture = new TabPicture (c, bare);
    c.setCachedComponentImage (picture);

    auto check = [&] (const char* step, juce::Rectangle<int> clip = {})
    {
        SCOPED_TRACE (step);
        EXPECT_TRUE (korvotest::samePixels (directFrameOf (c, clip), frameOf (parent, clip)));
    };
    check ("first frame");
    // Most of it is bare background, filled rather than copied.
    EXPECT_GT (areaOf (picture->getBackgroundArea()), 203 * 117 / 2);
    check ("nothing changed");

    // A block moves from one place to another, over tile edges; only the two places are marked.
    auto move = [&] (int index, juce::Rectangle<int> to)
    {
        c.repaint (c.blocks[(size_t) index].first);
        c.blocks[(size_t) index].first = to;
        c.repaint (to);
    };
    move (0, { 40, 14, 33, 3 });
    check ("block moved onto bare tiles");
    move (1, { 190, 110, 13, 7 });
    check ("block moved into the partial corner tile");
    // A colour one level from the background is content, not background.
    c.blocks.push_back ({ { 64, 80, 16, 16 }, juce::Colour (0xFF121214u) });
    c.repaint (c.blocks.back().first);
    check ("nearly bare block");
    c.repaint (c.dot.getSmallestIntegerContainer());
    c.dot = c.dot.translated (-90.25f, 60.0f);
    c.repaint (c.dot.getSmallestIntegerContainer());
    check ("anti-aliased dot moved");
    c.blocks.clear();
    c.repaint();
    check ("everything removed");
    EXPECT_GT (areaOf (picture->getBackgroundArea()), 203 * 117 * 3 / 4);
    c.blocks = { { { 0, 0, 203, 117 }, juce::Colours::darkgrey } };
    c.repaint();
    check ("no bare tile left");
    EXPECT_EQ (0, areaOf (picture->getBackgroundArea()));
    c.blocks.clear();
    c.repaint();
    check ("clipped frame", { 30, 20, 70, 50 });
    parent.setSize (150, 90);
    c.setSize (150, 90);
    check ("resized");
}

namespace
{
// A tab at an offset in a larger parent, with an opaque sibling over part of it: the frame's clip
// for the tab is then a list of rectangles with a hole.
struct Scene
{
    explicit Scene (bool withPicture, float parentAlpha)
    {
        parent.setSize (260, 170);
        parent.setAlpha (parentAlpha);
        parent.addAndMakeVisible (tab);
        tab.setBounds (37, 21, 203, 117);
        tab.blocks = { { { 5, 5, 30, 20 }, juce::Colours::white }, { { 100, 61, 17, 9 }, juce::Colours::skyblue } };
        cover.setOpaque (true);
        parent.addAndMakeVisible (cover);
        cover.setBounds (90, 50, 40, 30);
        if (withPicture)
            tab.setCachedComponentImage (new TabPicture (tab, bare));
    }

    struct Cover : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::green); }
    };

    juce::Component parent;
    Shapes tab;
    Cover cover;
};

struct Target
{
    const char* name;
    juce::Image::PixelFormat format;
    float parentAlpha;
    enum { none, path, twoAreas } clip;
    juce::Point<int> origin;
};

juce::Image frameOf (Scene& s, const Target& t)
{
    juce::Image image (t.format, s.parent.getWidth() + 20, s.parent.getHeight() + 10, true);
    image.clear (image.getBounds(), juce::Colours::red);
    juce::Graphics g (image);
    g.setOrigin (t.origin);
    if (t.clip == Target::twoAreas)
    {
        // Two areas marked as changed, as a window repaints them: nothing between them is touched.
        juce::RectangleList<int> areas ({ 20, 10, 60, 50 });
        areas.addWithoutMerging ({ 150, 70, 80, 60 });
        g.reduceClipRegion (areas);
    }
    if (t.clip == Target::path)
    {
        // Whole pixels, so no edge is blended twice in a direct paint; the clip is still a path.
        juce::Path p;
        p.addRectangle (10.0f, 5.0f, 150.0f, 150.0f);
        p.addRectangle (160.0f, 40.0f, 70.0f, 60.0f);
        g.reduceClipRegion (p);
    }
    s.parent.paintEntireComponent (g, false);
    return image;
}
} // namespace

// However the frame reaches the tab (moved, clipped round a sibling, through a transparency layer,
// a path clip or into another pixel format), its picture paints what the tab paints.
TEST (DspTabPicture, FramesEqualDirectPaintsThroughEveryKindOfTarget)
{
    const Target targets[] = {
        { "ARGB", juce::Image::ARGB, 1.0f, Target::none, { 0, 0 } },
        { "ARGB moved", juce::Image::ARGB, 1.0f, Target::none, { 13, 7 } },
        { "two changed areas", juce::Image::ARGB, 1.0f, Target::twoAreas, { 3, 0 } },
        { "RGB", juce::Image::RGB, 1.0f, Target::none, { 0, 0 } },
        { "path clip", juce::Image::ARGB, 1.0f, Target::path, { 0, 0 } },
        { "half-transparent parent", juce::Image::ARGB, 0.5f, Target::none, { 5, 3 } },
    };
    for (const auto& t : targets)
    {
        SCOPED_TRACE (t.name);
        Scene direct (false, t.parentAlpha), cached (true, t.parentAlpha);
        auto check = [&] (const char* step)
        {
            SCOPED_TRACE (step);
            EXPECT_TRUE (korvotest::samePixels (frameOf (direct, t), frameOf (cached, t)));
        };
        check ("first frame");
        for (auto* s : { &direct, &cached })
        {
            s->tab.repaint (s->tab.blocks[0].first);
            s->tab.blocks[0].first = { 120, 40, 60, 50 }; // partly under the sibling
            s->tab.repaint (s->tab.blocks[0].first);
        }
        check ("block moved under the sibling");
        for (auto* s : { &direct, &cached })
            s->cover.setVisible (false);
        check ("sibling gone");
    }
}

// A sparse blend must leave the same pixels as the framework's own drawImageAt at the same
// opacity: over a patterned background, through rectangle and path clips, into ARGB and RGB
// images, with the picture partly off every edge.
TEST (DspTabPicture, SparseBlendsEqualDrawImageAt)
{
    // Transparent gaps, half-transparent and opaque pixels, a one-pixel dot, a transparent
    // pixel inside a drawn run.
    juce::Image picture (juce::Image::ARGB, 90, 50, true);
    {
        juce::Graphics p (picture);
        p.setColour (juce::Colour (0xFF3080C0u));
        p.fillRect (5, 4, 30, 20);
        p.setColour (juce::Colour (0x80FF2000u));
        p.fillRoundedRectangle (40.0f, 10.0f, 40.0f, 30.0f, 6.0f);
        p.setColour (juce::Colour (0x20FFFFFFu));
        p.fillRect (0, 44, 90, 6);
        p.setColour (juce::Colours::white);
        p.drawText ("Ab", 8, 26, 30, 16, juce::Justification::centredLeft);
    }
    picture.setPixelAt (89, 0, juce::Colour (0xFF00FF00u));
    picture.setPixelAt (20, 10, juce::Colours::transparentBlack);

    struct Clip
    {
        const char* name;
        juce::RectangleList<int> rects;
        bool path;
    };
    const Clip clips[] = {
        { "none", {}, false },
        { "rectangle", juce::RectangleList<int> ({ 10, 6, 70, 40 }), false },
        { "two rectangles", [] { juce::RectangleList<int> r ({ 0, 0, 40, 60 }); r.add ({ 60, 20, 60, 30 }); return r; }(), false },
        { "path", {}, true },
    };
    const float opacities[] = { 0.0f, 1.0f / 255.0f, 0.3f, 0.5f, 252.0f / 255.0f, 253.0f / 255.0f, 254.0f / 255.0f, 1.0f };
    const juce::Point<int> places[] = { { 15, 8 }, { -30, -20 }, { 60, 35 }, { -5, 30 }, { 200, 0 } };

    for (auto format : { juce::Image::ARGB, juce::Image::RGB })
        for (const auto& clip : clips)
            for (auto opacity : opacities)
                for (auto at : places)
                {
                    SCOPED_TRACE (juce::String (format == juce::Image::ARGB ? "ARGB " : "RGB ") + clip.name + " opacity " + juce::String (opacity)
                                  + " at " + at.toString());
                    auto draw = [&] (bool sparse)
                    {
                        juce::Image image (format, 120, 70, true);
                        juce::Graphics g (image);
                        g.setGradientFill (juce::ColourGradient (juce::Colour (0xC0204060u), 0.0f, 0.0f, juce::Colour (0xFFE0C0A0u), 120.0f, 70.0f, false));
                        g.fillAll();
                        // Drawn through a component-like origin, as a child paints.
                        g.setOrigin (3, 2);
                        if (! clip.rects.isEmpty())
                            g.reduceClipRegion (clip.rects);
                        if (clip.path)
                        {
                            juce::Path round;
                            round.addEllipse (5.0f, 3.0f, 100.0f, 60.0f);
                            g.reduceClipRegion (round);
                        }
                        // Half the cases with the gradient still set: an image is drawn at the
                        // opacity whatever the fill.
                        if (at.y != 8)
                            g.setColour (juce::Colours::black);
                        g.setOpacity (opacity);
                        if (sparse)
                            TabPicture::blendSparse (g, picture, at.x, at.y);
                        else
                            g.drawImageAt (picture, at.x, at.y);
                        return image;
                    };
                    const auto sparse = draw (true);
                    EXPECT_TRUE (korvotest::samePixels (sparse, draw (false)));
                    if (opacity >= 0.3f && at.x == 15)
                    {
                        const juce::Image bare (format, 120, 70, true);
                        EXPECT_GT (korvotest::largestPixelDifference (sparse, [&] {
                            auto image = bare.createCopy();
                            juce::Graphics g (image);
                            g.setGradientFill (juce::ColourGradient (juce::Colour (0xC0204060u), 0.0f, 0.0f, juce::Colour (0xFFE0C0A0u), 120.0f, 70.0f, false));
                            g.fillAll();
                            return image;
                        }()), 20);
                    }
                }
}

namespace
{
struct TurnCase
{
    float angle, scale;
    juce::Point<float> at;
};

// `picture` turned and scaled about its centre and moved, drawn by `ours` and by `theirs` onto a
// gradient page of either pixel format, through one or two clip rectangles, at three opacities;
// `check` gets the number of pixels where the two differ and where the framework drew anything.
template <typename Ours, typename Theirs, typename Check>
void forEachTransformedDraw (const juce::Image& picture, std::initializer_list<TurnCase> cases, Ours ours, Theirs theirs, Check check)
{
    const float opacities[] = { 1.0f, 0.5f, 0.05f };
    auto paintPage = [] (juce::Graphics& g)
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF204060u), 0.0f, 0.0f, juce::Colour (0xFFE0C0A0u), 140.0f, 110.0f, false));
        g.fillAll();
    };
    const auto half = picture.getBounds().toFloat().getCentre();
    for (auto format : { juce::Image::ARGB, juce::Image::RGB })
        for (bool twoRects : { false, true })
            for (const auto& c : cases)
                for (auto opacity : opacities)
                {
                    SCOPED_TRACE (juce::String (format == juce::Image::ARGB ? "ARGB" : "RGB") + " angle " + juce::String (c.angle) + " scale "
                                  + juce::String (c.scale) + " opacity " + juce::String (opacity) + (twoRects ? " two rectangles" : ""));
                    const auto transform = juce::AffineTransform::translation (-half).scaled (c.scale).rotated (c.angle).translated (c.at + half);
                    auto draw = [&] (bool byUs)
                    {
                        juce::Image image (format, 140, 110, true);
                        juce::Graphics g (image);
                        paintPage (g);
                        g.setOrigin (3, 2);
                        if (twoRects)
                        {
                            juce::RectangleList<int> r ({ 0, 0, 60, 120 });
                            r.add ({ 75, 10, 60, 50 });
                            g.reduceClipRegion (r);
                        }
                        g.setOpacity (opacity);
                        if (byUs)
                            ours (g, picture, transform);
                        else
                            theirs (g, picture, transform);
                        return image;
                    };
                    const auto a = draw (true), b = draw (false);
                    juce::Image page (format, 140, 110, true);
                    {
                        juce::Graphics g (page);
                        paintPage (g);
                    }
                    int differing = 0, drawn = 0;
                    for (int y = 0; y < a.getHeight(); ++y)
                        for (int x = 0; x < a.getWidth(); ++x)
                        {
                            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
                            drawn += b.getPixelAt (x, y) != page.getPixelAt (x, y) ? 1 : 0;
                        }
                    check (c, twoRects, differing, drawn);
                }
}
} // namespace

// Rows of every length up to a few wide loops and their tails (the wide loops take eight or four
// pixels at a time), at opacities from the faintest to full: each pixel as the framework's own
// pixel blend gives it, transparent, opaque and saturating sources included.
TEST (DspTabPicture, RowBlendsEqualTheFrameworksPixelBlend)
{
    juce::Random random (37);
    for (juce::uint32 e : { 1u, 2u, 77u, 128u, 200u, 255u, 256u })
        for (int n = 0; n <= 37; ++n)
        {
            SCOPED_TRACE ("e " + juce::String ((int) e) + " pixels " + juce::String (n));
            std::vector<juce::uint32> src ((size_t) n), dst ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                const auto kind = random.nextInt (4);
                const auto alpha = (juce::uint8) (kind == 0 ? 0 : kind == 1 ? 255 : random.nextInt (256));
                juce::PixelARGB p (alpha, (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256));
                p.premultiply();
                src[(size_t) i] = p.getNativeARGB();
                juce::PixelARGB d ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                   (juce::uint8) random.nextInt (256));
                d.premultiply();
                dst[(size_t) i] = d.getNativeARGB();
            }
            auto expected = dst;
            for (int i = 0; i < n; ++i)
            {
                auto& d = *reinterpret_cast<juce::PixelARGB*> (&expected[(size_t) i]);
                d.blend (*reinterpret_cast<const juce::PixelARGB*> (&src[(size_t) i]), e);
            }
            TabPicture::blendRow (dst.data(), src.data(), n, e);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (dst[(size_t) i], expected[(size_t) i]) << "pixel " << i;
        }
}

// A turned, scaled and moved picture with a transparent edge, drawn by the nearest-pixel copy,
// gives what the framework's low-quality transformed draw gives: the same pixels but for the odd
// sample that falls the other side of a pixel edge (the two start a row's stepping at different
// pixels). The angles include ones close to zero, where the framework is slowest.
TEST (DspTabPicture, NearestTransformedBlendsMatchTheFrameworksLowQualityDraw)
{
    juce::Image picture (juce::Image::ARGB, 80, 80, true);
    {
        juce::Graphics p (picture);
        p.setGradientFill (juce::ColourGradient (juce::Colour (0xFF3080C0u), 4.0f, 4.0f, juce::Colour (0xFFE0A020u), 76.0f, 76.0f, false));
        p.fillEllipse (4.0f, 4.0f, 72.0f, 72.0f);
        p.setColour (juce::Colour (0x80FFFFFFu));
        p.fillRect (20, 30, 40, 8);
        p.setColour (juce::Colours::white);
        p.drawText ("Rock", 10, 44, 60, 16, juce::Justification::centred);
    }
    forEachTransformedDraw (
        picture,
        { { 0.0f, 1.0f, { 20.5f, 10.25f } }, { 0.004f, 0.99f, { 30.0f, 12.0f } }, { -0.02f, 0.97f, { 25.3f, 8.7f } },
          { 0.35f, 0.6f, { 40.0f, 20.0f } }, { -0.6f, 0.12f, { 60.0f, 30.0f } }, { 0.6f, 1.0f, { -20.0f, -15.0f } } },
        [] (juce::Graphics& g, const juce::Image& p, const juce::AffineTransform& t) { TabPicture::blendTransformedNearest (g, p, t); },
        [] (juce::Graphics& g, const juce::Image& p, const juce::AffineTransform& t)
        {
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            g.drawImageTransformed (p, t);
        },
        [] (const TurnCase& c, bool twoRects, int differing, int drawn)
        {
            if (! twoRects)
                EXPECT_GT (drawn, c.scale < 0.2f ? 20 : 400);
            // The odd pixel whose sample falls across a pixel edge: a thin part of the rim.
            EXPECT_LE (differing, drawn / 25 + 8);
        });
}

// The bilinear copy gives exactly the framework's medium-quality transformed draw: the same edge
// table, samples and blends, for a picture that is opaque to its edges (a collage tile), turned,
// scaled up and down, partly outside the target, through one or two clip rectangles.
TEST (DspTabPicture, BilinearTransformedBlendsEqualTheFrameworksDraw)
{
    juce::Image picture (juce::Image::ARGB, 90, 60, true);
    {
        juce::Graphics p (picture);
        p.setGradientFill (juce::ColourGradient (juce::Colour (0xFF3080C0u), 0.0f, 0.0f, juce::Colour (0xFFE0A020u), 90.0f, 60.0f, false));
        p.fillAll();
        p.setColour (juce::Colour (0x80FFFFFFu));
        p.fillEllipse (10.0f, 8.0f, 40.0f, 30.0f);
        p.setColour (juce::Colours::white);
        p.drawText ("Miles", 30, 30, 60, 16, juce::Justification::centred);
        p.setColour (juce::Colour (0x00000000u));
        p.fillRect (0, 0, 6, 6); // one transparent corner
    }
    forEachTransformedDraw (
        picture,
        { { 0.05f, 0.8f, { 20.5f, 10.25f } }, { -0.004f, 0.99f, { 30.0f, 12.0f } }, { 0.3f, 0.31f, { 50.0f, 30.0f } },
          { -0.2f, 1.3f, { 10.0f, 5.0f } }, { 0.6f, 1.0f, { -30.0f, -20.0f } }, { 0.0f, 0.5f, { 40.3f, 20.7f } } },
        [] (juce::Graphics& g, const juce::Image& p, const juce::AffineTransform& t) { TabPicture::blendTransformedBilinear (g, p, t); },
        [] (juce::Graphics& g, const juce::Image& p, const juce::AffineTransform& t) { g.drawImageTransformed (p, t); },
        [] (const TurnCase&, bool, int differing, int drawn)
        {
            EXPECT_GT (drawn, 100);
            EXPECT_EQ (differing, 0);
        });
}
