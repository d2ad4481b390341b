// The bands a scrolled canvas is kept as: frames painted through them must equal the canvas
// painted straight, after scrolls, marked changes, a child's repaint, a resize and a fade.
#include <gtest/gtest.h>

#include "FrameCompare.h"
#include "UI/Controls/BandedPicture.h"

#include <functional>

namespace
{
// A tall see-through canvas of translucent rows with text, and a child on it.
struct Rows : juce::Component
{
    // Lies at y 1010 to 1040, inside the view of the step that scrolls to 900, so its own repaint
    // must reach a band that is already kept.
    struct Badge : juce::Component
    {
        juce::Colour colour = juce::Colours::cyan;
        void paint (juce::Graphics& g) override
        {
            g.setColour (colour.withAlpha (0.7f));
            g.fillEllipse (getLocalBounds().toFloat());
        }
    };

    Rows()
    {
        for (int i = 0; i < 100; ++i)
            labels.add ("Row " + juce::String (i) + " of the canvas");
        addAndMakeVisible (badge);
        badge.setBounds (200, 1010, 30, 30);
    }

    void paint (juce::Graphics& g) override
    {
        for (int i = 0; i < labels.size(); ++i)
        {
            const juce::Rectangle<float> r (8.0f, (float) i * 40.0f + 4.0f, (float) getWidth() - 16.0f, 32.0f);
            g.setColour (juce::Colours::white.withAlpha (i == selected ? 0.5f : 0.12f));
            g.fillRoundedRectangle (r, 6.0f);
            g.setColour (juce::Colours::yellow.withAlpha (0.9f));
            g.setFont (14.0f);
            g.drawText (labels[i], r.reduced (8.0f, 0.0f), juce::Justification::centredLeft, true);
        }
    }

    // The full 40 pixel strip of a row: the painted part is 32 high with 4 free above and below,
    // so marking this area covers all that a selection changes.
    juce::Rectangle<int> rowArea (int i) const { return { 0, i * 40, getWidth(), 40 }; }

    juce::StringArray labels;
    int selected = -1;
    Badge badge;
};

// A window with a viewport over the canvas; the canvas kept as bands or painted straight.
struct Rig
{
    juce::Component window;
    juce::Viewport viewport;
    Rows rows;
    // Owned by the canvas once setCachedComponentImage has it; this pointer is only for asking it
    // questions, and stays null when the canvas is painted straight.
    BandedPicture* picture = nullptr;
    bool direct = false;

    explicit Rig (bool banded)
    {
        rows.setSize (300, 4000);
        viewport.setViewedComponent (&rows, false);
        viewport.setScrollBarsShown (false, false);
        window.setSize (320, 300);
        viewport.setBounds (10, 0, 300, 300);
        window.addAndMakeVisible (viewport);
        if (banded)
        {
            // The last argument is the number of bands the first test holds the picture to,
            // however far it scrolls.
            picture = new BandedPicture (rows, 64, 8);
            picture->paintDirectly = [this] { return direct; };
            rows.setCachedComponentImage (picture);
        }
    }

    juce::Image frame()
    {
        juce::Image image (juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
        // An opaque ground under translucent rows: a band drawn twice, or over its old content,
        // would come out in another colour.
        image.clear (image.getBounds(), juce::Colour (0xFF20304Au));
        juce::Graphics g (image);
        window.paintEntireComponent (g, true);
        return image;
    }
};

} // namespace

TEST (BandedPicture, FramesEqualTheCanvasPaintedStraightThroughScrollsAndChanges)
{
    Rig banded (true), straight (false);
    struct Step
    {
        const char* what;
        std::function<void (Rig&)> apply;
    };
    // The steps build on each other, as each starts from the scroll place and the content the last
    // one left. The changed rows lie in view: row 25 covers 1000 to 1040 in the view from 900 to
    // 1200, and rows 14 to 16 cover 560 to 680 in the view from 500 to 800. "Kept again" marks
    // nothing itself, so the selection changed while painting straight must already count as a
    // change for the bands.
    const Step steps[] = {
        { "first frame", [] (Rig&) {} },
        { "scrolled part of a band", [] (Rig& r) { r.viewport.setViewPosition (0, 37); } },
        { "scrolled far", [] (Rig& r) { r.viewport.setViewPosition (0, 2011); } },
        { "to the end", [] (Rig& r) { r.viewport.setViewPosition (0, 3700); } },
        { "back over the child", [] (Rig& r) { r.viewport.setViewPosition (0, 900); } },
        { "a row selected, its area marked", [] (Rig& r) { r.rows.selected = 25; r.rows.repaint (r.rows.rowArea (25)); } },
        { "a label changed, all marked", [] (Rig& r) { r.rows.labels.set (26, "Renamed"); r.rows.repaint(); } },
        { "the child repainted", [] (Rig& r) { r.rows.badge.colour = juce::Colours::magenta; r.rows.badge.repaint(); } },
        { "scrolled and changed at once", [] (Rig& r)
          {
              r.viewport.setViewPosition (0, 500);
              r.rows.selected = 14;
              r.rows.repaint();
          } },
        { "narrower", [] (Rig& r) { r.rows.setSize (260, 4000); } },
        { "faded", [] (Rig& r) { r.rows.setAlpha (0.5f); } },
        { "opaque again", [] (Rig& r) { r.rows.setAlpha (1.0f); } },
        { "painted straight while animating", [] (Rig& r) { r.direct = true; r.rows.selected = 15; r.rows.repaint(); } },
        { "a change in the last straight frame", [] (Rig& r) { r.rows.selected = 16; r.rows.repaint (r.rows.rowArea (16)); } },
        { "kept again", [] (Rig& r) { r.direct = false; } },
        { "bands released", [] (Rig& r)
          {
              // The straight rig has no picture to release, but must still make the same scroll.
              if (r.picture != nullptr)
                  r.picture->releaseResources();
              r.viewport.setViewPosition (0, 520);
          } },
    };
    for (const auto& step : steps)
    {
        step.apply (banded);
        step.apply (straight);
        // Compared after every step, so a failure names the step that broke the picture and not
        // just the end result. Up to 8 differing pixels pass.
        EXPECT_LE (korvotest::countDifferingPixels (banded.frame(), straight.frame(), 4), 8) << step.what;
    }
    EXPECT_LE (banded.picture->getNumBands(), 8);
}

TEST (BandedPicture, ScrollingBackOverKeptBandsDrawsNothingAndAMarkDrawsAgain)
{
    Rig rig (true);
    rig.viewport.setViewPosition (0, 100);
    rig.frame();
    const int afterFirst = rig.picture->getNumBandPaints();
    EXPECT_EQ (afterFirst, 1); // the view in one pass, whatever bands it spans

    // The view moves from 100-400 to 130-430, so only 400 to 430 is new and costs one pass.
    rig.viewport.setViewPosition (0, 130);
    rig.frame();
    EXPECT_EQ (rig.picture->getNumBandPaints(), afterFirst + 1) << "the 30 rows that came into view";
    rig.viewport.setViewPosition (0, 100);
    rig.frame();
    // 120 to 420 lies within the 100 to 430 painted so far.
    rig.viewport.setViewPosition (0, 120);
    rig.frame();
    EXPECT_EQ (rig.picture->getNumBandPaints(), afterFirst + 1) << "nothing new came into view";

    // Row 5 covers 200 to 240, inside the view, so its mark costs a pass. Marking the whole canvas
    // afterwards costs one pass too, not one for each band.
    rig.rows.repaint (rig.rows.rowArea (5));
    rig.frame();
    EXPECT_EQ (rig.picture->getNumBandPaints(), afterFirst + 2);
    rig.rows.repaint();
    rig.frame();
    EXPECT_EQ (rig.picture->getNumBandPaints(), afterFirst + 3);
}

TEST (BandedPicture, HidingTheCanvasGivesBackEveryPictureAndShowingPaintsItAgain)
{
    Rig banded (true), straight (false);
    banded.viewport.setViewPosition (0, 700);
    straight.viewport.setViewPosition (0, 700);
    // The pictures only come into being with a frame; without this one there would be nothing to
    // give back.
    banded.frame();
    ASSERT_TRUE (banded.picture->holdsPictures());

    // A page that leaves hides its part of the window; what it kept for its frames goes with it.
    banded.viewport.setVisible (false);
    // Only the viewport was hidden, not the canvas itself, and no frame was painted since: the
    // picture must notice a hidden parent and let go at once.
    EXPECT_FALSE (banded.picture->holdsPictures());
    EXPECT_EQ (banded.picture->getNumBands(), 0);

    banded.viewport.setVisible (true);
    EXPECT_LE (korvotest::countDifferingPixels (banded.frame(), straight.frame(), 4), 8);
    EXPECT_TRUE (banded.picture->holdsPictures());
}
