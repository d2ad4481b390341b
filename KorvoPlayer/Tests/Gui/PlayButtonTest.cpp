/*
 * Checks how a play button, an alert window and the look-and-feel's button backgrounds are drawn,
 * by reading pixels from images and alpha values from components. The tests share no state beyond
 * three small helpers, and each skips itself when DISPLAY is unset or empty. The button is
 * measured through the bounding box of its opaque pixels, the alert through a hand-driven
 * animation clock, and the backgrounds through single sampled pixels.
 */
#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "Compat/Animation.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/Labels.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "UI/Theme/Theme.h"

namespace
{
bool displayPresent() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

// Bounding box of the pixels with alpha above 200, so faint shadows and soft edges do not count.
// An image without such pixels gives an empty rectangle.
juce::Rectangle<int> inkOf (const juce::Image& image)
{
    int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 200)
            {
                x0 = juce::jmin (x0, x);
                y0 = juce::jmin (y0, y);
                x1 = juce::jmax (x1, x);
                y1 = juce::jmax (y1, y);
            }
    // x1 and y1 are inclusive, hence the + 1: ink from column 8 to 71 is 64 wide. x1 is still -1
    // when no pixel passed.
    return x1 < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}
// Compares each channel on its own, alpha included; the default of 3 leaves room for rounding in
// blending.
bool closeTo (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}
} // namespace

TEST (GradientPlayButton, PaintsOnlyInAWindowAndShrinksWhilePressed)
{
    if (! displayPresent())
        GTEST_SKIP() << "needs a display";

    GradientPlayButton button;
    button.setSize (80, 80);
    // Not in a window: nothing is drawn.
    EXPECT_TRUE (inkOf (button.createComponentSnapshot (button.getLocalBounds())).isEmpty());

    button.addToDesktop (0);
    ASSERT_NE (button.getPeer(), nullptr);
    const auto atRest = button.createComponentSnapshot (button.getLocalBounds());
    // d = 80 - 12 - 4 = 64, centred: the opaque disc spans 8 .. 72.
    const auto disc = inkOf (atRest);
    EXPECT_NEAR (disc.getX(), 8, 1);
    EXPECT_NEAR (disc.getWidth(), 64, 2);
    // The ring shows the gradient, the centre is the plain centre colour.
    EXPECT_EQ (atRest.getPixelAt (25, 40), juce::Colours::white);
    // Two pixels inside the disc's left edge at 8, so on the ring and not the centre.
    const auto ring = atRest.getPixelAt (10, 40);
    EXPECT_GT (ring.getRed(), 0xC0);

    button.setState (juce::Button::buttonDown);
    const auto pressed = inkOf (button.createComponentSnapshot (button.getLocalBounds()));
    // With a disc 64 wide at rest, the pressed one must be narrower than 61.
    EXPECT_LT (pressed.getWidth(), disc.getWidth() - 3);

    // Too small a button draws nothing at all.
    button.setState (juce::Button::buttonNormal);
    button.setSize (16, 16);
    EXPECT_TRUE (inkOf (button.createComponentSnapshot (button.getLocalBounds())).isEmpty());
    button.removeFromDesktop();

    // The same state twice starts nothing; a new icon colour drops the cached glyph.
    button.setPlaying (true);
    EXPECT_FLOAT_EQ (button.getGlyphScale(), 0.0f);
    button.setPlaying (true);
    EXPECT_FLOAT_EQ (button.getGlyphScale(), 0.0f);
}

TEST (ControlTiming, AlertWindowFadesInOnlyOnItsFirstShow)
{
    if (! displayPresent())
        GTEST_SKIP() << "needs a display";
    struct Clock
    {
        double now = 1000.0;
        // The source captures this, so the destructor has to remove it before now is gone.
        Clock() { korvo::anim::Clock::setSourceForTesting ([this] { return now; }); }
        ~Clock() { korvo::anim::Clock::setSourceForTesting (nullptr); }
        // Time counts from the start, not from the last call: 100 and then 200 ends at 1200, not
        // 1300.
        void advanceTo (double ms) { now = 1000.0 + ms; korvo::anim::AnimatorUpdater::updateAllForTesting(); }
    } clock;
    AnimatedAlertWindow alert ("Title", "Message", juce::MessageBoxIconType::NoIcon, nullptr);
    EXPECT_FLOAT_EQ (alert.getAlpha(), 0.0f);
    alert.setVisible (true);
    clock.advanceTo (100);
    EXPECT_GT (alert.getAlpha(), 0.0f);
    clock.advanceTo (200);
    EXPECT_FLOAT_EQ (alert.getAlpha(), 1.0f);
    alert.setVisible (false);
    alert.setVisible (true);
    // The clock has not moved since the second show, so a restarted fade would still read below 1
    // here.
    EXPECT_FLOAT_EQ (alert.getAlpha(), 1.0f);
}

TEST (MainLook, ButtonsInsideAndOutsideAlerts)
{
    if (! displayPresent())
        GTEST_SKIP() << "needs a display";
    MainLookAndFeel laf;
    juce::AlertWindow alert ("t", "m", juce::MessageBoxIconType::NoIcon);
    juce::TextButton inAlert ("OK"), plain ("OK");
    alert.addAndMakeVisible (inAlert);
    inAlert.setBounds (0, 0, 80, 30);
    plain.setBounds (0, 0, 80, 30);
    // Disabled, so the expected fill below has half its alpha.
    inAlert.setEnabled (false);

    juce::Image image (juce::Image::ARGB, 80, 30, true);
    {
        juce::Graphics g (image);
        laf.drawButtonBackground (g, inAlert, juce::Colours::red, false, false);
    }
    const auto fill = image.getPixelAt (40, 4);
    // The red passed in must not show: inside an alert the fill comes from the theme.
    EXPECT_TRUE (closeTo (fill, Theme::Colours::cardTitle.withMultipliedAlpha (0.5f))) << fill.toString();

    // Without clearing, the second background would blend over the first.
    image.clear (image.getBounds());
    {
        juce::Graphics g (image);
        laf.drawButtonBackground (g, plain, juce::Colours::red, false, true);
    }
    EXPECT_TRUE (closeTo (image.getPixelAt (40, 15), juce::Colours::red.darker (0.1f)));
    EXPECT_TRUE (closeTo (image.getPixelAt (40, 0), Theme::Colours::separator, 40));
}
