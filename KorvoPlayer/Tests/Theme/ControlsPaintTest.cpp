/*
 * Paints controls, menus and look-and-feel parts into off-screen ARGB images, then checks single
 * pixels, the bounding box of what was drawn and the layout getters. Tests that need fonts or
 * pictures hold a LoadedAssets for their whole body, because it fills state shared by the program
 * and empties it again at the end. Look-and-feel tests call the drawing methods directly with
 * hand-made arguments, while most component tests go through themetest::paintInto. Animations are
 * stepped by hand, with a FakeClock or by calling tick, so no test waits for real time.
 */
#include "Theme/ThemeTestUtil.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/CachedText.h"
#include "UI/Controls/Labels.h"
#include "UI/Controls/PaintHelpers.h"
#include "UI/Controls/RoundedImageComponent.h"
#include "UI/Controls/SeekBars.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include <gtest/gtest.h>

using themetest::FakeClock;
using themetest::inkBounds;
using themetest::sameColour;

namespace
{
// Loads the fonts and the empty-state picture once for the painting tests.
struct LoadedAssets
{
    // A member is built before the constructor body and destroyed after the destructor body, so
    // the folder exists for the whole time the assets are loaded.
    themetest::AssetsTree tree;
    LoadedAssets()
    {
        auto& a = AssetsManager::getInstance();
        // Emptied first, so that assets left by an earlier test cannot mix with the ones loaded
        // here. The fonts come last because they are filled from what loadFrom has read.
        a.cleanup();
        a.loadFrom (tree.exeFolder);
        Theme::Fonts::fillFromAssets();
    }
    ~LoadedAssets()
    {
        // The reverse of the loading order: the fonts go before the manager they were filled from
        // is emptied.
        Theme::Fonts::releaseAll();
        AssetsManager::getInstance().cleanup();
    }
};

juce::Image blank (int w, int h)
{
    // The last argument clears the image to transparent, so a pixel with any alpha was put there
    // by the code under test.
    return juce::Image (juce::Image::ARGB, w, h, true);
}
} // namespace

// The end positions follow from the 48 x 24 size: a thumb 20 wide with a gap of 2 sits at x = 2
// when off and at 48 - 20 - 2 = 26 when on.
TEST (ControlPaint, ToggleSwitchThumbAndColoursOffOnAndMidway)
{
    FakeClock clock;
    ToggleSwitch sw;
    ASSERT_EQ (sw.getWidth(), 48);
    ASSERT_EQ (sw.getHeight(), 24);

    struct Case
    {
        const char* name;
        bool on;
        double atMs;
        float thumbX, thumbD;
        // The thumb pixel is the thumb's centre (2 + 10 = 12, or 26 + 10 = 36). The track pixel
        // lies at the opposite end, where the thumb does not cover it.
        juce::Point<int> thumbPixel, trackPixel;
        bool trackIsOffGrey;
    };
    const Case cases[] = {
        { "off", false, 0, 2.0f, 20.0f, { 12, 12 }, { 40, 12 }, true },
        { "on", true, 200, 26.0f, 20.0f, { 36, 12 }, { 8, 12 }, false },
    };
    for (const auto& c : cases)
    {
        // The state changes before the clock moves, so the 200 ms of the second case count from
        // the change. By then the thumb must have reached its end and be back at its resting
        // width.
        sw.setOn (c.on);
        clock.advanceTo (c.atMs);
        const auto thumb = sw.getThumbBounds();
        EXPECT_FLOAT_EQ (thumb.getX(), c.thumbX) << c.name;
        EXPECT_FLOAT_EQ (thumb.getWidth(), c.thumbD) << c.name;
        const auto image = themetest::paintInto (sw);
        EXPECT_EQ (image.getPixelAt (c.thumbPixel.x, c.thumbPixel.y), juce::Colours::white) << c.name;
        const auto track = image.getPixelAt (c.trackPixel.x, c.trackPixel.y);
        // The off colour is compared exactly. For the on colour only the red channel is bounded,
        // above 0xC8 = 200, so its exact shade may change without failing here.
        if (c.trackIsOffGrey)
            EXPECT_TRUE (sameColour (track, Theme::Colours::sliderTrackAlt)) << c.name;
        else
            EXPECT_GT (track.getRed(), 0xC8) << c.name;
        // Border: scrimBlack20 over grey when off, scrimBlack40 when on, so the top edge darkens.
        EXPECT_LT (image.getPixelAt (24, 0).getBrightness(), track.getBrightness()) << c.name;
    }

    // Midway back towards off: the thumb sits between the ends and is swollen.
    sw.setOn (false);
    // Starting values that fail the checks below: if the loop never meets a position near the
    // middle, x stays at -1 and the test cannot pass by accident.
    float x = -1.0f, d = 0.0f;
    // Steps of 1 ms, starting just after the 200 ms the clock already shows, so that the narrow
    // window round 0.5 is not jumped over.
    for (double t = 201; t < 400; t += 1)
    {
        clock.advanceTo (t);
        if (sw.getPosition() > 0.45f && sw.getPosition() < 0.55f)
        {
            x = sw.getThumbBounds().getCentreX();
            d = sw.getThumbBounds().getWidth();
            break;
        }
    }
    // The centre travels from 36 back to 12, so half way is 24. The bounds allow 4 pixels on
    // either side of that.
    EXPECT_GT (x, 20.0f);
    EXPECT_LT (x, 28.0f);
    // At rest the thumb is 20 wide, so anything above 21.5 can only be the swelling during the
    // move.
    EXPECT_GT (d, 21.5f);
    const auto image = themetest::paintInto (sw);
    EXPECT_EQ (image.getPixelAt ((int) x, 12), juce::Colours::white);

    // An odd height keeps the integer corner radius and a thumb two smaller than the height.
    clock.advanceTo (600);
    sw.setSize (48, 25);
    // The move is over by 600 ms, so this is the resting width: 25 less a gap of 2 above and 2
    // below.
    EXPECT_FLOAT_EQ (sw.getThumbBounds().getWidth(), 21.0f);
}

// Track and thumb must share the middle of the slider. In 10 rows the first and last row add up to
// 9 for both (3 + 6 and 1 + 8); in 40 rows they add up to 39 (17 + 22 and 13 + 26).
TEST (ControlPaint, MainSliderTrackAndThumbAtTenAndFortyPixels)
{
    LoadedAssets assets;
    MainLookAndFeel laf;
    struct Case
    {
        int height;
        int trackTop, trackBottom; // rows covered by the track (inclusive)
        int thumbTop, thumbBottom; // rows covered by the thumb (inclusive)
    };
    const Case cases[] = { { 10, 3, 6, 1, 8 }, { 40, 17, 22, 13, 26 } };
    for (const auto& c : cases)
    {
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&laf);
        slider.setSize (200, c.height);
        // Switched on here so that the check after drawing proves something: drawLinearSlider
        // itself turns the wheel off on the slider it is given.
        slider.setScrollWheelEnabled (true);
        auto image = blank (200, c.height);
        {
            // The inner block ends the Graphics before the image is read, so all drawing has
            // reached the pixels by then.
            juce::Graphics g (image);
            // The slider position is 50 within limits 0 and 200. Column 20 therefore shows the
            // value fill, column 50 the middle of the thumb, and column 150 the bare track.
            laf.drawLinearSlider (g, 0, 0, 200, c.height, 50.0f, 0.0f, 200.0f, juce::Slider::LinearHorizontal, slider);
        }
        EXPECT_FALSE (slider.isScrollWheelEnabled());

        // Far from the thumb and its glow: only the track, in the track colour, exactly t rows thick.
        for (int y = 0; y < c.height; ++y)
        {
            const auto p = image.getPixelAt (150, y);
            const bool inTrack = y >= c.trackTop && y <= c.trackBottom;
            // The check works both ways: rows of the track must be fully opaque, and rows outside
            // it must not be. A track one row too thick fails as surely as one too thin.
            EXPECT_EQ (p.getAlpha() == 255, inTrack) << "height " << c.height << " row " << y;
            if (inTrack)
                EXPECT_TRUE (sameColour (p, Theme::Colours::sliderTrackAlt));
            const auto filled = image.getPixelAt (20, y);
            if (inTrack)
                EXPECT_TRUE (sameColour (filled, Theme::Colours::sliderTrack)) << "value fill row " << y;
        }

        // The thumb: white rows through its centre column span exactly its size.
        int top = -1, bottom = -1;
        // Only nearly white and mostly opaque pixels count as thumb, which leaves out the track
        // colour and faint edges. The last match overwrites bottom, so it ends on the lowest white
        // row.
        for (int y = 0; y < c.height; ++y)
            if (image.getPixelAt (50, y).getBrightness() > 0.9f && image.getPixelAt (50, y).getAlpha() > 200)
            {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        EXPECT_EQ (top, c.thumbTop) << c.height;
        EXPECT_EQ (bottom, c.thumbBottom) << c.height;
        slider.setLookAndFeel (nullptr);
    }
}

TEST (ControlPaint, MenuSeparatorHighlightTickAndSubMenuRectangles)
{
    LoadedAssets assets;
    DspLookAndFeel dark;
    LightDialogLookAndFeel light;

    int w = 0, h = 0;
    // The sizes start at 0, so the values must come from the call. A separator with no standard
    // height gets 24 rows, while a normal item keeps the standard height of 30 it is given.
    dark.getIdealPopupMenuItemSize ("x", true, 0, w, h);
    EXPECT_EQ (w, 180);
    EXPECT_EQ (h, 24);
    dark.getIdealPopupMenuItemSize ("x", false, 30, w, h);
    EXPECT_EQ (h, 30);

    // Both look-and-feels go through the same geometry checks by way of the base pointer, so a
    // change to the rectangles of one must hold for the other as well.
    for (DspLookAndFeel* laf : { &dark, static_cast<DspLookAndFeel*> (&light) })
    {
        // Separator in (0, 100, 180, 24): exactly the line (8, 100, 164, 1).
        auto sep = blank (180, 130);
        {
            juce::Graphics g (sep);
            // The five flags are, in order: separator, active, highlighted, ticked, has a
            // sub-menu. The area starts at y = 100 so that drawing from the image's origin instead
            // of the area's would show up.
            laf->drawPopupMenuItem (g, { 0, 100, 180, 24 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
        }
        // The line takes the area's top row and keeps 8 clear on both sides: 8 + 164 + 8 = 180.
        EXPECT_EQ (inkBounds (sep, 0), juce::Rectangle<int> (8, 100, 164, 1));

        // Highlighted, ticked, with a sub-menu: highlight, tick column, label start and triangle.
        auto item = blank (180, 24);
        {
            juce::Graphics g (item);
            laf->drawPopupMenuItem (g, { 0, 0, 180, 24 }, false, true, true, true, true, "Label", {}, nullptr, nullptr);
        }
        // The highlight is inset from the row. Row 0 is clear and row 1 is drawn, column 1 is
        // still clear, and column 177 of 180 is drawn.
        EXPECT_EQ (item.getPixelAt (90, 0).getAlpha(), 0);
        EXPECT_GT (item.getPixelAt (90, 1).getAlpha(), 0);
        EXPECT_EQ (item.getPixelAt (1, 12).getAlpha(), 0);
        EXPECT_GT (item.getPixelAt (177, 12).getAlpha(), 0);

        // One image for each feature: the label, the tick and the triangle would otherwise share
        // one bounding box and could not be measured apart.
        auto plain = blank (180, 24);
        auto ticked = blank (180, 24);
        auto sub = blank (180, 24);
        {
            juce::Graphics g1 (plain), g2 (ticked), g3 (sub);
            laf->drawPopupMenuItem (g1, { 0, 0, 180, 24 }, false, true, false, false, false, "Label", {}, nullptr, nullptr);
            laf->drawPopupMenuItem (g2, { 0, 0, 180, 24 }, false, true, false, true, false, "", {}, nullptr, nullptr);
            laf->drawPopupMenuItem (g3, { 0, 0, 180, 24 }, false, true, false, false, true, "", {}, nullptr, nullptr);
        }
        // The label's area begins at 28. Up to 2 more pixels are allowed, because a glyph's ink
        // starts a little to the right of its origin.
        const auto label = inkBounds (plain);
        EXPECT_GE (label.getX(), 28);
        EXPECT_LE (label.getX(), 30);
        const auto tick = inkBounds (ticked);
        // The tick's column runs from 10 to 23, so it ends before the label's start at 28 and the
        // two can never overlap.
        EXPECT_TRUE (juce::Rectangle<int> (10, 2, 14, 20).contains (tick)) << tick.toString();
        EXPECT_FALSE (tick.isEmpty());
        const auto triangle = inkBounds (sub, 64);
        EXPECT_TRUE (juce::Rectangle<int> (167, 6, 8, 13).contains (triangle)) << triangle.toString();
        // A nearly opaque pixel close to the left side of the allowed box: the triangle is filled
        // and reaches that far, not just a speck somewhere inside the box.
        EXPECT_GT (sub.getPixelAt (169, 12).getAlpha(), 200);
    }

    // The default look-and-feel's separator: a hairline in scrimBlack20 at mid-height, inset 12.
    MainLookAndFeel main;
    auto sep = blank (180, 24);
    {
        juce::Graphics g (sep);
        main.drawPopupMenuItem (g, { 0, 0, 180, 24 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
    }
    EXPECT_EQ (inkBounds (sep, 0), juce::Rectangle<int> (12, 12, 156, 1));
    EXPECT_TRUE (sameColour (sep.getPixelAt (90, 12), Theme::Colours::scrimBlack20));

    // Highlighted but inactive: no highlight.
    auto inactive = blank (180, 24);
    {
        juce::Graphics g (inactive);
        // Active is false and highlighted is true. The text is empty, so any ink at all would have
        // to be the highlight.
        main.drawPopupMenuItem (g, { 0, 0, 180, 24 }, false, false, true, false, false, {}, {}, nullptr, nullptr);
    }
    EXPECT_TRUE (inkBounds (inactive).isEmpty());
}

TEST (ControlPaint, ComboBoxWithATransparentColourFillsTheInputColour)
{
    LoadedAssets assets;
    MainLookAndFeel laf;
    juce::ComboBox box;
    box.setSize (120, 30);
    // A transparent background set on the box itself must not leave the field see-through: the
    // look-and-feel fills it with inputBg instead.
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    auto image = blank (120, 30);
    {
        juce::Graphics g (image);
        laf.drawComboBox (g, 120, 30, false, 90, 0, 30, 30, box);
    }
    EXPECT_TRUE (sameColour (image.getPixelAt (40, 15), Theme::Colours::inputBg));
    // The button part is 30 wide from x = 90, so 105 is its middle, while 40 lies in the text
    // part.
    EXPECT_TRUE (sameColour (image.getPixelAt (105, 15), juce::Colours::white));

    // The dark combo box's chevron runs (84, 9.5) - (88, 14.5) - (92, 9.5) in a 100 x 24 box.
    DspLookAndFeel dark;
    juce::ComboBox small;
    small.setSize (100, 24);
    auto chevron = blank (100, 24);
    {
        juce::Graphics g (chevron);
        // The button rectangle is passed as all zeros, so the chevron's place has to come from the
        // box's own size, not from these arguments.
        dark.drawComboBox (g, 100, 24, false, 0, 0, 0, 0, small);
    }
    // (88, 14) is at the chevron's lowest point and (88, 6) is bare box above it. Only the
    // relation between the two is checked, not the exact colours.
    EXPECT_GT (chevron.getPixelAt (88, 14).getBrightness(), chevron.getPixelAt (88, 6).getBrightness());
    juce::Label label;
    dark.positionComboBoxText (small, label);
    // The text label leaves a border of 1 pixel free all round: 100 - 2 = 98 and 24 - 2 = 22.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (1, 1, 98, 22));
}

TEST (ControlPaint, DepthButtonIsBlankAtElevenPixels)
{
    LoadedAssets assets;
    DepthButton button ("PlayAll", nullptr, 16.0f, juce::Colours::orange);
    for (int h : { 8, 11 })
    {
        // The same button is resized each time, so the last step to 16 also shows that it draws
        // again after having been blank.
        button.setSize (100, h);
        EXPECT_TRUE (inkBounds (themetest::paintInto (button), 0).isEmpty()) << h;
    }
    button.setSize (100, 16);
    EXPECT_FALSE (inkBounds (themetest::paintInto (button)).isEmpty());
}

TEST (ControlPaint, EmptyStateIllustrationSquare)
{
    LoadedAssets assets;
    // Stops here if the picture did not load, since the ink checks below compare against drawing
    // it.
    ASSERT_TRUE (AssetsManager::getInstance().bearImage.isValid());
    EmptyStateComponent empty;
    struct Case
    {
        int w, h;
        // Both squares are centred across (900 - 280 = 620, half of it 310) and have their centre
        // 40 above the middle of the height: 160 + 100 = 260 = 300 - 40, and 270 + 140 = 410 = 450
        // - 40.
        juce::Rectangle<int> square;
    };
    for (const auto& c : { Case { 300, 600, { 50, 160, 200, 200 } }, Case { 900, 900, { 310, 270, 280, 280 } } })
    {
        empty.setSize (c.w, c.h);
        EXPECT_EQ (empty.getIllustrationSquare(), c.square);
        const auto ink = inkBounds (themetest::paintInto (empty));
        EXPECT_FALSE (ink.isEmpty());
        // One pixel of slack, because smoothing may tint the pixels just outside the square.
        EXPECT_TRUE (c.square.expanded (1).contains (ink)) << ink.toString();
        // The picture fitted, centred, into exactly that square.
        auto expected = blank (c.w, c.h);
        {
            juce::Graphics g (expected);
            g.drawImageWithin (AssetsManager::getInstance().bearImage, c.square.getX(), c.square.getY(), c.square.getWidth(),
                               c.square.getHeight(), juce::RectanglePlacement::centred);
        }
        // The ink of a reference drawing is compared, not the square itself: a picture that is not
        // square, or has clear margins, fills only part of it.
        const auto want = inkBounds (expected);
        EXPECT_NEAR (ink.getX(), want.getX(), 1);
        EXPECT_NEAR (ink.getY(), want.getY(), 1);
        EXPECT_NEAR (ink.getRight(), want.getRight(), 1);
        EXPECT_NEAR (ink.getBottom(), want.getBottom(), 1);
        // The title begins 100 below the middle. At 900 x 900 that is 550, exactly where the
        // illustration ends (270 + 280), so a larger or lower picture would run into the title.
        EXPECT_EQ (empty.titleLabel.getBounds(), juce::Rectangle<int> (0, c.h / 2 + 100, c.w, 30));
    }
}

TEST (ControlPaint, CjkLabelDrawsRealGlyphsNotMissingGlyphBoxes)
{
    LoadedAssets assets;
    MainLookAndFeel laf;
    // Each text gets a label of its own with identical font, colour and size, so two images can
    // differ only through their glyphs.
    const auto drawn = [&] (const juce::String& text)
    {
        EllipsisLabel label;
        label.setLookAndFeel (&laf);
        label.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 28.0f));
        label.setColour (juce::Label::textColourId, juce::Colours::black);
        label.setText (text, juce::dontSendNotification);
        label.setSize (60, 40);
        auto image = themetest::paintInto (label);
        label.setLookAndFeel (nullptr);
        return image;
    };

    // Inter has none of these: drawn with Inter they would all be the same missing-glyph box.
    const auto sun = drawn (juce::CharPointer_UTF8 ("\xe6\x97\xa5"));   // 日
    const auto book = drawn (juce::CharPointer_UTF8 ("\xe6\x9c\xac"));  // 本
    const auto han = drawn (juce::CharPointer_UTF8 ("\xed\x95\x9c"));   // 한
    EXPECT_FALSE (inkBounds (sun).isEmpty());
    EXPECT_FALSE (inkBounds (han).isEmpty());
    // Two missing-glyph boxes would match pixel for pixel. More than 20 differing pixels means the
    // two characters were drawn with different shapes.
    int differing = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            differing += sun.getPixelAt (x, y) != book.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 20);

    RoundedLabel badge;
    badge.setText (juce::CharPointer_UTF8 ("\xe6\x97\xa5\xe6\x9c\xac"));
    EXPECT_GT (badge.getPreferredWidth(), 2 * badge.horizontalPadding + 10);
    // With no text only the padding on both sides is left. The characters above had to add more
    // than 10 to that, so they were measured with a real width.
    badge.setText ({});
    EXPECT_EQ (badge.getPreferredWidth(), 2 * badge.horizontalPadding);
}

TEST (ControlPaint, ProgressBarLayoutFillAndCompactMode)
{
    ProgressBar bar;
    bar.setSize (200, 32);
    // At 200 wide the track keeps 16 free at both ends: 200 - 2 * 16 = 168.
    auto l = bar.getLayout (true);
    EXPECT_FLOAT_EQ (l.knobRoom, 10.0f);
    EXPECT_FLOAT_EQ (l.left, 16.0f);
    EXPECT_FLOAT_EQ (l.trackLength, 168.0f);
    // (100 - 16) / 168 = 0.5, the middle of the bar. A position left of the track is held at 0, so
    // dragging past the end never gives a negative fraction.
    EXPECT_DOUBLE_EQ (bar.fractionAt (100), (100.0 - 16.0) / 168.0);
    EXPECT_DOUBLE_EQ (bar.fractionAt (-50), 0.0);

    bar.setProgress (0.5);
    const auto image = themetest::paintInto (bar);
    // At 0.5 the fill ends at x = 16 + 84 = 100, so 60 lies inside the fill and 150 on the empty
    // part.
    EXPECT_TRUE (sameColour (image.getPixelAt (60, 16), Theme::Colours::sliderTrack));
    EXPECT_FALSE (sameColour (image.getPixelAt (150, 16), Theme::Colours::sliderTrack));

    bar.setSize (12, 32);
    l = bar.getLayout (false);
    // At 12 wide the left margin is held at half the width, which leaves a track of length 0.
    // fractionAt must then return 0 and not divide by that length.
    EXPECT_FLOAT_EQ (l.left, 6.0f);
    EXPECT_FLOAT_EQ (l.trackLength, 0.0f);
    EXPECT_DOUBLE_EQ (bar.fractionAt (10), 0.0);
}

// A progress step redraws only where the fill's end moved: the bar painted at the old value
// and then painted again inside that area only looks as the bar painted whole at the new value,
// and a small step covers a few pixels of the track.
TEST (ControlPaint, ProgressBarStepsChangeOnlyTheAreaTheyRepaint)
{
    const auto background = juce::Colour (0xFF20242Au);
    // Sets the value, then paints within the clip only. The ground is filled again first, because
    // the bar's translucent layers would otherwise add up over the ones already there.
    auto paintAt = [&] (ProgressBar& bar, double p, juce::Image& image, juce::Rectangle<int> clip)
    {
        bar.setProgress (p);
        juce::Graphics g (image);
        g.reduceClipRegion (clip);
        g.fillAll (background);
        bar.paint (g);
    };
    // The steps cover a move of less than a third of a pixel (0.0005 of under 600), leaving 0,
    // arriving at 1, going backwards, a low bar and a very narrow one.
    const struct { int w, h; double from, to; } steps[] = {
        { 600, 32, 0.5, 0.5005 }, { 600, 32, 0.0, 0.004 }, { 600, 32, 0.004, 0.013 }, { 600, 32, 0.3, 0.62 },
        { 600, 32, 0.62, 0.3 }, { 600, 32, 0.998, 1.0 }, { 600, 10, 0.25, 0.2513 }, { 30, 32, 0.1, 0.9 },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (juce::String (s.w) + "x" + juce::String (s.h) + " " + juce::String (s.from) + " -> " + juce::String (s.to));
        ProgressBar bar;
        bar.setSize (s.w, s.h);
        juce::Image whole (juce::Image::ARGB, s.w, s.h, true), stepped (juce::Image::ARGB, s.w, s.h, true);
        paintAt (bar, s.to, whole, bar.getLocalBounds());
        paintAt (bar, s.from, stepped, bar.getLocalBounds());
        // The area is the bar's own answer for this step. If it were too small, remains of the old
        // value would stay in the stepped image and show up as a difference below.
        const auto area = bar.areaChangedBy (s.from, s.to);
        paintAt (bar, s.to, stepped, area);
        // The framework's renderer gives a clip's last column a little less coverage (a level or
        // two on each translucent layer): every other pixel is the same.
        int worstInside = 0, worstAtEdge = 0;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
            {
                const auto a = whole.getPixelAt (x, y), b = stepped.getPixelAt (x, y);
                // The clip's last column is counted apart, so its small tolerance cannot hide a
                // fault in any other column.
                auto& worst = x == area.getRight() - 1 ? worstAtEdge : worstInside;
                for (auto d : { a.getRed() - b.getRed(), a.getGreen() - b.getGreen(), a.getBlue() - b.getBlue(), a.getAlpha() - b.getAlpha() })
                    worst = juce::jmax (worst, std::abs (d));
            }
        EXPECT_EQ (worstInside, 0) << area.toString();
        EXPECT_LE (worstAtEdge, 2) << area.toString();
        // The widest of the small steps is 0.009, at most 5.4 pixels of 600. The rest of the 16 is
        // margin round the fill's end, so a small step must not repaint the whole bar.
        if (s.w == 600 && std::abs (s.to - s.from) < 0.01)
            EXPECT_LE (area.getWidth(), 16) << area.toString();
    }
}

TEST (PaintHelpers, HoverRowsEaseAndSnapAndLeave)
{
    TrackRowHoverAnimator rows;
    rows.animateRow (7, 1.0f);
    // Each tick covers a fifth of the distance left: 0.2, then 0.2 + 0.2 * 0.8 = 0.36, then 0.36 +
    // 0.2 * 0.64 = 0.488.
    const float expected[] = { 0.2f, 0.36f, 0.488f };
    for (auto e : expected)
    {
        const auto r = rows.tick();
        EXPECT_NEAR (rows.getValue (7), e, 1e-5f);
        EXPECT_TRUE (r.stillAnimating);
        EXPECT_TRUE (r.rowsToRepaint.contains (7));
    }
    TrackRowHoverAnimator::TickResult last;
    // Easing by a fifth only creeps towards 1, so reaching it exactly needs the final snap. The
    // limit of 100 ticks turns a missing snap into a failure instead of an endless loop.
    for (int i = 0; i < 100 && rows.getValue (7) != 1.0f; ++i)
        last = rows.tick();
    EXPECT_EQ (rows.getValue (7), 1.0f);
    // The tick that snaps must itself report the end of the animation, so that a caller can stop
    // ticking at once.
    EXPECT_FALSE (last.stillAnimating);

    rows.animateRow (7, 0.0f);
    // A row that has faded out is removed altogether, so rows do not pile up as the mouse moves
    // over a long list. Asking for an unknown row gives 0.
    for (int i = 0; i < 100 && rows.hasRow (7); ++i)
        rows.tick();
    EXPECT_FALSE (rows.hasRow (7));
    EXPECT_EQ (rows.getValue (7), 0.0f);
}

TEST (PaintHelpers, EasedEdgeWashFallsOffQuadratically)
{
    auto image = blank (160, 4);
    {
        juce::Graphics g (image);
        BannerPaintHelpers::drawEasedLeftEdgeGradient (g, { 0.0f, 0.0f, 160.0f, 4.0f }, juce::Colours::white, 1.0f);
    }
    // t = 0.5 of the 60 % span is x = 48: alpha 0.25 * 255.
    EXPECT_NEAR (image.getPixelAt (48, 2).getAlpha(), 64, 3);
    // Pixel 1 is about 1.5 / 96 along the span, so its alpha is near 0.984 * 0.984 * 255 = 247.
    // The wash ends at 96, so nothing may be left at 120.
    EXPECT_GT (image.getPixelAt (1, 2).getAlpha(), 245);
    EXPECT_EQ (image.getPixelAt (120, 2).getAlpha(), 0);

    auto none = blank (160, 4);
    {
        juce::Graphics g (none);
        // An alpha of 0 must draw nothing, and so must a collage cell with an empty image and a
        // rectangle of no size.
        BannerPaintHelpers::drawEasedLeftEdgeGradient (g, { 0.0f, 0.0f, 160.0f, 4.0f }, juce::Colours::white, 0.0f);
        BannerPaintHelpers::drawCollageCell (g, {}, { 100, 0, 0, 0 }, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    EXPECT_TRUE (inkBounds (none, 0).isEmpty());
}

TEST (RoundedImage, CoverPlacementCropsAndClicksNeedStillness)
{
    RoundedImageComponent view;
    view.tileRevealEnabled = false;
    view.setSize (100, 50);
    // The scale is 100 / 40 = 2.5, giving 100 x 100, of which 25 rows are cut at the top and
    // bottom. The seam at row 50 thus lands on y = 25, between the two rows probed below.
    juce::Image wide (juce::Image::ARGB, 40, 40, true);
    wide.clear ({ 0, 0, 40, 20 }, juce::Colours::red);
    wide.clear ({ 0, 20, 40, 20 }, juce::Colours::blue);
    view.setImage (wide);
    const auto image = themetest::paintInto (view);
    // Scaled to 100 x 100 and centred: the middle rows show the seam, the outer quarters are cropped.
    EXPECT_EQ (image.getPixelAt (50, 10), juce::Colours::red);
    EXPECT_EQ (image.getPixelAt (50, 40), juce::Colours::blue);
    // The corner pixel stays clear because the picture is clipped to rounded corners.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);

    view.setImage ({});
    // With no image the view still paints, filling its middle with textPrimary, and no trace of
    // the previous picture may remain.
    EXPECT_TRUE (sameColour (themetest::paintInto (view).getPixelAt (50, 25), Theme::Colours::textPrimary));

    int clicks = 0, drags = 0;
    view.onClick = [&] { ++clicks; };
    view.onDrag = [&] (int, int) { ++drags; };
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // Builds events by hand with the press fixed at (10, 10), one click and the dragged flag
    // false. The flag is the same for both gestures below, so it cannot be what separates a click
    // from a drag.
    const auto event = [&] (int x, int y)
    {
        return juce::MouseEvent (source, { (float) x, (float) y }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &view, &view, juce::Time(),
                                 { 10.0f, 10.0f }, juce::Time(), 1, false);
    };
    view.mouseDown (event (10, 10));
    // Moving by (5, 5) still counts as a click although the distance is about 7.1, while (6, 0)
    // below is a drag at a distance of only 6. The limit therefore applies to each axis by itself,
    // not to the distance.
    view.mouseDrag (event (15, 15));
    view.mouseUp (event (15, 15));
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (drags, 0);
    view.mouseDown (event (10, 10));
    view.mouseDrag (event (16, 10));
    view.mouseUp (event (16, 10));
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (drags, 1);
}

// The cover is kept at the component's size between paints: a new image or a new size is drawn
// anew, and a paint through a scale (a zoomed window) shows the picture at that scale.
TEST (RoundedImage, ANewImageOrSizeIsDrawnAnewAndScaledPaintsFollow)
{
    RoundedImageComponent view;
    view.tileRevealEnabled = false;
    view.cornerRadius = 0.0f;
    const auto halves = [] (juce::Colour top, juce::Colour bottom)
    {
        juce::Image image (juce::Image::ARGB, 40, 40, true);
        image.clear ({ 0, 0, 40, 20 }, top);
        image.clear ({ 0, 20, 40, 20 }, bottom);
        return image;
    };
    view.setSize (100, 50);
    view.setImage (halves (juce::Colours::red, juce::Colours::blue));
    EXPECT_EQ (themetest::paintInto (view).getPixelAt (50, 10), juce::Colours::red);

    // The size is unchanged here, so a kept picture that was looked up by size alone would still
    // show red and blue.
    view.setImage (halves (juce::Colours::lime, juce::Colours::yellow));
    auto image = themetest::paintInto (view);
    EXPECT_EQ (image.getPixelAt (50, 10), juce::Colours::lime);
    EXPECT_EQ (image.getPixelAt (50, 40), juce::Colours::yellow);

    // Tall now: scaled to 100 x 100, the left and right quarters cropped.
    view.setSize (50, 100);
    // The new shape crops the other way: a picture kept from the 100 x 50 size would be cut at the
    // top and bottom and put the colours in the wrong rows.
    image = themetest::paintInto (view);
    EXPECT_EQ (image.getPixelAt (25, 10), juce::Colours::lime);
    EXPECT_EQ (image.getPixelAt (25, 90), juce::Colours::yellow);

    juce::Image doubled (juce::Image::ARGB, 100, 200, true);
    {
        juce::Graphics g (doubled);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        view.paint (g);
    }
    // (90, 20) in the image is (45, 10) in the view, and (90, 180) is (45, 90). Drawn without the
    // scale, the picture would end at x = 50 and leave both pixels clear.
    EXPECT_EQ (doubled.getPixelAt (90, 20), juce::Colours::lime);
    EXPECT_EQ (doubled.getPixelAt (90, 180), juce::Colours::yellow);
}

// Menu texts begin with emoji the desktop has no font for: the menu draws the line icon in their
// place and the words after it, as they would stand without the emoji, 24 px further right.
TEST (ControlPaint, MenuEmojiAreDrawnAsLineIcons)
{
    LoadedAssets assets;
    MainLookAndFeel main;
    // Draws one active row that is neither highlighted nor ticked, so its only ink is the text
    // and, where there is one, the icon.
    const auto paint = [&] (const juce::String& text)
    {
        auto image = blank (260, 24);
        juce::Graphics g (image);
        main.drawPopupMenuItem (g, { 0, 0, 260, 24 }, false, true, false, false, false, text, {}, nullptr, nullptr);
        return image;
    };
    const auto words = paint ("Account");
    // The same words without an emoji are the reference for each row below.
    const auto wordsInk = inkBounds (words);
    ASSERT_FALSE (wordsInk.isEmpty());

    // The account menu's emoji: coin, bust, palette, picture, door.
    for (const char* emoji : { "\xf0\x9f\xaa\x99", "\xf0\x9f\x91\xa4", "\xf0\x9f\x8e\xa8", "\xf0\x9f\x96\xbc", "\xf0\x9f\x9a\xaa" })
    {
        const auto text = juce::String::fromUTF8 (emoji) + " Account";
        SCOPED_TRACE (text);
        EXPECT_EQ (SvgIcons::leadingIconEmoji (text), juce::String::fromUTF8 (emoji));
        const auto row = paint (text);
        // Only the first 36 columns are searched, so the words to the right cannot widen the
        // icon's box. The icon has to stay within 16 x 16 at (12, 4).
        const auto icon = inkBounds (row.getClippedImage ({ 0, 0, 36, 24 }));
        EXPECT_TRUE (juce::Rectangle<int> (12, 4, 16, 16).contains (icon)) << icon.toString();
        // A box of more than 40 square pixels rules out a stray dot or a single thin line passing
        // for the icon.
        EXPECT_GT (icon.getWidth() * icon.getHeight(), 40);
        int differing = 0;
        // Each pixel from column 36 on is compared with the one 24 to its left in the plain row:
        // 36 against 12, 37 against 13. An exact match is possible because the shift is a whole
        // number of pixels.
        for (int y = 0; y < 24; ++y)
            for (int x = 36; x < 260; ++x)
                differing += row.getPixelAt (x, y) != words.getPixelAt (x - 24, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }

    // No icon for the emoji, or no space after it: the text is drawn as it stands.
    for (const char* text : { "\xf0\x9f\xa6\x84 Account", "\xf0\x9f\x91\xa4", "Account \xf0\x9f\x91\xa4" })
        EXPECT_TRUE (SvgIcons::leadingIconEmoji (juce::String::fromUTF8 (text)).isEmpty()) << text;
}

// The user's name heads the account menu: dark on the white menu, not the framework's light text.
TEST (ControlPaint, MenuSectionHeaderIsDarkOnTheWhiteMenu)
{
    LoadedAssets assets;
    MainLookAndFeel main;
    auto image = blank (200, 24);
    {
        juce::Graphics g (image);
        // The background goes first: the header is judged by its contrast on the white menu, and
        // on a clear image the darkness would mean nothing.
        main.drawPopupMenuBackgroundWithOptions (g, 200, 24, juce::PopupMenu::Options());
        main.drawPopupMenuSectionHeader (g, { 0, 0, 200, 24 }, "Ada Lovelace");
    }
    // Looks for the darkest pixel, leaving out 2 rows and 8 columns at each edge so that a dark
    // menu border cannot pass for text. Light text would keep the minimum high and fail.
    float darkest = 1.0f;
    for (int y = 2; y < 22; ++y)
        for (int x = 8; x < 192; ++x)
            darkest = juce::jmin (darkest, image.getPixelAt (x, y).getPerceivedBrightness());
    EXPECT_LT (darkest, 0.3f);
}

// Text from the picture cache looks as the framework draws it: over an opaque ground, at scale
// 1 and 2, for each way rows and cards lay text out (cards off the pixel grid); a second draw
// (from the cache) gives the same.
TEST (CachedText, DrawsTheFrameworksPixels)
{
    struct Case
    {
        const char* what;
        juce::String text;
        juce::Font font;
        juce::Colour colour;
        juce::Rectangle<float> area;
        juce::Justification justification;
        // Any other value is the largest number of lines handed to the fitted-text call.
        int fittedLines; // 0: one curtailed line, as drawText
        // How far the fitted text may be squeezed sideways before it is cut. The card cases give
        // 1.0, so their text is never narrowed, only shortened.
        float minimumScale = 0.7f;
    };
    const auto secondary = juce::Colour (0xff595959u);
    const Case cases[] = {
        { "plain", "01 Opening.flac", juce::Font (12.5f), secondary, { 70, 3, 300, 18 }, juce::Justification::centredLeft, 0 },
        // The plain case's text in another colour: a picture is never drawn in the wrong one.
        { "translucent", "01 Opening.flac", juce::Font (12.5f), secondary.withAlpha ((juce::uint8) 0x59), { 71, 2, 300, 18 },
          juce::Justification::centredLeft, 0 },
        { "right", "1.2 MB / 4.0 MB", juce::Font (12.5f), secondary, { 40, 5, 158, 18 }, juce::Justification::centredRight, 0 },
        { "cut with dots", "A very long torrent name that does not fit into its column at all", juce::Font (13.0f), secondary,
          { 5, 0, 120, 34 }, juce::Justification::centredLeft, 0 },
        { "bold centred", "AUD", juce::Font (12.0f, juce::Font::bold), juce::Colour (0xf5ffffffu), { 10, 10, 40, 40 },
          juce::Justification::centred, 0 },
        { "fitted", "Concert 12.mkv", juce::Font (15.0f, juce::Font::bold), juce::Colour (0xff262626u), { 0, 0, 400, 38 },
          juce::Justification::centredLeft, 2 },
        { "fitted narrow", "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", juce::Font (15.0f, juce::Font::bold),
          juce::Colour (0xff262626u), { 0, 0, 260, 38 }, juce::Justification::centredLeft, 2 },
        { "empty", "", juce::Font (12.5f), secondary, { 0, 0, 100, 18 }, juce::Justification::centredLeft, 0 },
        { "card title off the grid", "Summer Compilation", juce::Font (13.0f, juce::Font::bold), juce::Colour (0xff262626u),
          { 8.0f, 3.4f, 150.0f, 17.0f }, juce::Justification::centred, 1, 1.0f },
        { "card line cut off the grid", "A Singer With A Long Name  15 tracks", juce::Font (11.0f), secondary, { 66.5f, 21.67f, 140.0f, 15.0f },
          juce::Justification::centredLeft, 1, 1.0f },
        { "genre name cut off the grid", "Progressive Psychedelic Rock", juce::Font (20.0f, juce::Font::bold), juce::Colour (0xffffffffu).withAlpha (0.8f),
          { 14.25f, 10.5f, 170.0f, 26.0f }, juce::Justification::bottomLeft, 0 },
    };
    // The whole list runs at scale 1 and then again at scale 2, so a picture kept from the first
    // round must not turn up, stretched, in the second.
    for (const float scale : { 1.0f, 2.0f })
        for (const auto& c : cases)
        {
            const auto draw = [&] (bool cached)
            {
                juce::Image image (juce::Image::ARGB, (int) (460 * scale), (int) (60 * scale), true);
                juce::Graphics g (image);
                g.addTransform (juce::AffineTransform::scale (scale));
                g.fillAll (juce::Colour (0xfffafafau));
                // An area is on the grid if rounding leaves it unchanged. The card title's y of
                // 3.4 rounds to 3, so that case takes the off-grid function, and each case reaches
                // exactly one of the four cached functions.
                const bool onGrid = c.area == c.area.toNearestInt().toFloat();
                if (cached && c.fittedLines == 0 && onGrid)
                    drawCachedText (g, c.text, c.font, c.colour, c.area.toNearestInt(), c.justification, true);
                else if (cached && c.fittedLines == 0)
                    drawCachedTextOffGrid (g, c.text, c.font, c.colour, c.area, c.justification, true);
                else if (cached && onGrid)
                    drawCachedFittedText (g, c.text, c.font, c.colour, c.area.toNearestInt(), c.justification, c.fittedLines, c.minimumScale);
                else if (cached)
                    drawCachedFittedTextOffGrid (g, c.text, c.font, c.colour, c.area, c.justification, c.fittedLines, c.minimumScale);
                else
                {
                    g.setColour (c.colour);
                    g.setFont (c.font);
                    if (c.fittedLines == 0)
                        g.drawText (c.text, c.area, c.justification, true);
                    else if (onGrid)
                        g.drawFittedText (c.text, c.area.toNearestInt(), c.justification, c.fittedLines, c.minimumScale);
                    else
                    {
                        // What drawFittedText does, at the area's own position.
                        juce::GlyphArrangement glyphs;
                        glyphs.addFittedText (c.font, c.text, c.area.getX(), c.area.getY(), c.area.getWidth(), c.area.getHeight(),
                                              c.justification, c.fittedLines, c.minimumScale);
                        glyphs.draw (g);
                    }
                }
                return image;
            };
            // The order counts: the second draw can fill the cache and the third can then take its
            // picture from it. The first never touches the cache and is the reference.
            const auto direct = draw (false), first = draw (true), again = draw (true);
            int worst = 0, inked = 0;
            for (int y = 0; y < direct.getHeight(); ++y)
                for (int x = 0; x < direct.getWidth(); ++x)
                {
                    const auto a = direct.getPixelAt (x, y), b = first.getPixelAt (x, y);
                    // Counts the pixels that differ from the ground, so that two blank images
                    // cannot pass as equal: there must be ink exactly when the text is not empty.
                    inked += a != juce::Colour (0xfffafafau) ? 1 : 0;
                    worst = std::max ({ worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                        std::abs (a.getBlue() - b.getBlue()) });
                    // The two cached draws must agree exactly, while the framework's drawing may
                    // differ by 2 levels in a channel. The assertion ends the test at the first
                    // mismatch, which avoids a message for each pixel.
                    ASSERT_EQ (b, again.getPixelAt (x, y)) << c.what << " at " << x << "," << y;
                }
            EXPECT_LE (worst, 2) << c.what << " at scale " << scale;
            EXPECT_EQ (inked == 0, c.text.isEmpty()) << c.what;
        }
}
