/*
 * Feeds fixed loudness results to the popup and checks its row texts, its colours, its place on
 * screen and how it opens and closes. refresh() turns a result into eight rows, two readings
 * followed by six targets, which paint() then draws. Placement is computed from plain rectangles,
 * so it is tested without a real display. The window test does need one: there showPopup() opens
 * the popup and lays an overlay across the window, and a press on that overlay closes both.
 */
#include <gtest/gtest.h>

#include "UI/LoudnessPopup.h"
#include "UI/Theme/Theme.h"

using Result = AudioLoudnessAnalyzer::Result;

namespace
{
// Joins the target rows into one string, so a single comparison covers texts, order and flags.
// Rows 0 and 1 are the readings and are skipped; a flagged row ends in "!", as in "-16 LUFS
// (+2.0)!".
juce::String details (const std::vector<LoudnessPopup::Row>& rows)
{
    juce::StringArray out;
    for (size_t i = 2; i < rows.size(); ++i)
        out.add (rows[i].value + rows[i].detail + (rows[i].flagged ? "!" : ""));
    return out.joinIntoString ("|");
}
} // namespace

TEST (LoudnessPopupRows, ValuesDifferencesAndFlags)
{
    struct Case { Result r; const char* lufs; const char* peak; bool peakRed; const char* targets; };
    // Differences are reading minus target, taken before rounding: -14.04 against -14 gives
    // "-0.0", where the displayed -14.0 would give "+0.0". The peak turns red above -1.0, so -0.9
    // is red and -1.0 is not. A peak of -100.0 reads "N/A" while -99.9 is still a number. The
    // default result has no readings, so its targets carry neither difference nor flag.
    const Case cases[] = {
        { { true, -14.0, -1.0 }, "-14.0 LUFS", "-1.0 dBTP", false,
          "-14 LUFS (+0.0)|-16 LUFS (+2.0)!|-14 LUFS (+0.0)|-14 LUFS (+0.0)|-11 LUFS (-3.0)!|-14 LUFS (+0.0)" },
        { { true, -13.24, -0.9 }, "-13.2 LUFS", "-0.9 dBTP", true,
          "-14 LUFS (+0.8)|-16 LUFS (+2.8)!|-14 LUFS (+0.8)|-14 LUFS (+0.8)|-11 LUFS (-2.2)!|-14 LUFS (+0.8)" },
        { { true, -15.0, -100.0 }, "-15.0 LUFS", "N/A", false, // exactly 1 off is not flagged
          "-14 LUFS (-1.0)|-16 LUFS (+1.0)|-14 LUFS (-1.0)|-14 LUFS (-1.0)|-11 LUFS (-4.0)!|-14 LUFS (-1.0)" },
        { { true, -12.95, -99.9 }, "-12.9 LUFS", "-99.9 dBTP", false, // 1.05 is
          "-14 LUFS (+1.1)!|-16 LUFS (+3.1)!|-14 LUFS (+1.1)!|-14 LUFS (+1.1)!|-11 LUFS (-1.9)!|-14 LUFS (+1.1)!" },
        { { true, -14.04, -3.0 }, "-14.0 LUFS", "-3.0 dBTP", false,
          "-14 LUFS (-0.0)|-16 LUFS (+2.0)!|-14 LUFS (-0.0)|-14 LUFS (-0.0)|-11 LUFS (-3.0)!|-14 LUFS (-0.0)" },
        { {}, "LufsNA", "LufsNA", false, "-14 LUFS|-16 LUFS|-14 LUFS|-14 LUFS|-11 LUFS|-14 LUFS" },
    };
    for (auto& c : cases)
    {
        LoudnessPopup p;
        p.refresh (c.r);
        // Must stop the test on failure, since the next lines index the rows directly.
        ASSERT_EQ (p.rows.size(), 8u);
        EXPECT_EQ (p.rows[0].value, c.lufs) << c.lufs;
        EXPECT_EQ (p.rows[1].value, c.peak) << c.lufs;
        EXPECT_EQ (LoudnessPopup::valueColour (p.rows[1]) == Theme::Colours::notificationRed, c.peakRed) << c.lufs;
        EXPECT_EQ (LoudnessPopup::valueColour (p.rows[0]), Theme::Colours::dialogTextPrimary) << c.lufs;
        EXPECT_EQ (details (p.rows), c.targets) << c.lufs;
        // The popup keeps the exact reading, -13.24 for instance, though its row shows -13.2.
        EXPECT_EQ (p.integratedLufs, c.r.integratedLufs);
        EXPECT_EQ (p.truePeak, c.r.truePeak);
    }
}

TEST (LoudnessPopupRows, PaintsTheHotPeakAndFlaggedDifferencesRed)
{
    // Counts clearly red pixels; the loose thresholds also accept text edges blended with the
    // background.
    auto redPixels = [] (const juce::Image& img, juce::Rectangle<int> r)
    {
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
            {
                const auto c = img.getPixelAt (x, y);
                n += (c.getRed() > 180 && c.getGreen() < 120 && c.getBlue() < 120) ? 1 : 0;
            }
        return n;
    };
    const std::pair<Result, bool> cases[] = { { { true, -14.0, -0.9 }, true }, { { true, -14.0, -1.0 }, false } };
    for (auto& [r, red] : cases)
    {
        LoudnessPopup p;
        p.refresh (r);
        p.setSize (360, 232);
        juce::Image img (juce::Image::ARGB, 360, 232, true);
        juce::Graphics g (img);
        p.paint (g);
        // Rows start at y 28 and are 26 high, so row 1, the peak, begins at 54.
        const int peakY = 28 + 26;
        EXPECT_EQ (redPixels (img, { 140, peakY, 360 - 154, 22 }) > 0, red) << r.truePeak;
        const int appleY = 28 + 26 * 3; // flagged (+2.0)
        const int spotifyY = 28 + 26 * 2; // (+0.0)
        // Both cases have a loudness of -14.0, so these two checks hold whatever the peak is.
        EXPECT_GT (redPixels (img, { 360 - 78, appleY, 64, 22 }), 0);
        EXPECT_EQ (redPixels (img, { 360 - 78, spotifyY, 64, 22 }), 0);
    }
}

TEST (PopupPlacement, AboveTheAnchorInsideTheUserArea)
{
    const std::vector<popup::DisplayArea> two = {
        { { 0, 0, 1920, 1080 }, { 0, 30, 1920, 1000 } },
        { { 1920, 0, 1280, 800 }, { 1920, 25, 1280, 775 } },
    };
    struct Case { const char* name; juce::Rectangle<int> anchor; std::vector<popup::DisplayArea> displays; juce::Rectangle<int> expected; };
    // The popup is centred on the anchor and ends 8 px above it, then is pushed into the user
    // area. First case: x = 860 - 180 = 680, y = 1000 - 8 - 232 = 760. At the left edge 40 - 180 =
    // -140 becomes 0. The anchor at 1900 has 80 of its 100 px on the second display, so x = 1770
    // becomes 1920.
    const Case cases[] = {
        { "middle of the bar", { 800, 1000, 120, 26 }, two, { 680, 760, 360, 232 } },
        { "near the left edge", { 10, 1000, 60, 26 }, two, { 0, 760, 360, 232 } },
        { "near the right edge of the second", { 3150, 700, 40, 26 }, two, { 2840, 460, 360, 232 } },
        { "mostly on the second", { 1900, 600, 100, 26 }, two, { 1920, 360, 360, 232 } },
        { "near the top overlaps the anchor", { 800, 100, 120, 26 }, two, { 680, 30, 360, 232 } },
        { "no displays: clamped into the anchor itself", { 500, 500, 100, 20 }, {}, { 500, 500, 360, 232 } },
    };
    for (auto& c : cases)
        EXPECT_EQ (popup::placeAboveAnchor (c.anchor, 360, 232, c.displays), c.expected) << c.name;

    // Equal overlap: the later display wins.
    const std::vector<popup::DisplayArea> tie = { { { 0, 0, 100, 100 }, { 0, 0, 100, 100 } }, { { 100, 0, 100, 100 }, { 100, 10, 100, 90 } } };
    EXPECT_EQ (popup::displayFor ({ 90, 0, 20, 20 }, tie)->user, juce::Rectangle<int> (100, 10, 100, 90));
}

TEST (LoudnessPopupWindow, OverlayCatchesTheClickAndIsReused)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "needs a display";

    struct Window : juce::Component
    {
        Window()
        {
            addAndMakeVisible (button);
            addAndMakeVisible (badge);
            setSize (1000, 600);
            button.setBounds (20, 20, 200, 40);
            badge.setBounds (400, 540, 120, 26);
            button.onClick = [this] { ++clicks; };
        }
        juce::TextButton button { "under" };
        juce::Label badge { {}, "-14.0 LUFS" };
        int clicks = 0;
    } window;
    // Leaves room above the badge: it sits at screen y 840, so the popup spans 600 to 832. On a
    // display where it had to be clamped, the exact position checks below would fail.
    window.setTopLeftPosition (100, 300);
    window.addToDesktop (0);
    window.setVisible (true);

    LoudnessPopup p;
    int closed = 0;
    p.onClose = [&] { ++closed; };
    p.refresh ({ true, -14.0, -1.0 });
    p.showPopup (window, window.badge);
    ASSERT_TRUE (p.isOnDesktop());
    EXPECT_TRUE (p.isVisible());
    EXPECT_EQ (p.getHeight(), 232);
    EXPECT_EQ (p.getWidth(), 360);
    const auto anchor = window.badge.getScreenBounds();
    EXPECT_EQ (p.getScreenBounds().getBottom(), anchor.getY() - 8);
    EXPECT_EQ (p.getScreenX(), anchor.getCentreX() - 180);

    // Kept to compare after reopening; it is also used after the close, so closing must hide the
    // overlay, not delete it.
    auto* overlay = p.overlay.get();
    ASSERT_NE (overlay, nullptr);
    EXPECT_EQ (overlay->getBounds(), window.getLocalBounds());
    // A click on the button lands on the overlay, which closes the popup; the button never sees it.
    EXPECT_EQ (window.getComponentAt (window.button.getBounds().getCentre()), overlay);
    const auto& mouse = juce::Desktop::getInstance().getMainMouseSource();
    // Called directly, so the popup has closed by the next line without running the message loop.
    overlay->mouseDown (juce::MouseEvent (mouse, {}, {}, 1.0f, 0, 0, 0, 0, overlay, overlay, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false));
    EXPECT_FALSE (p.isVisible());
    EXPECT_FALSE (p.isOnDesktop());
    EXPECT_FALSE (overlay->isVisible());
    EXPECT_EQ (closed, 1);
    EXPECT_EQ (window.clicks, 0);
    EXPECT_EQ (window.getComponentAt (window.button.getBounds().getCentre()), &window.button);

    // Reopening reuses the overlay, in front again and sized to the window as it is now.
    window.setSize (900, 500);
    p.refresh ({});
    p.showPopup (window, window.badge);
    EXPECT_EQ (p.overlay.get(), overlay);
    EXPECT_TRUE (overlay->isVisible());
    EXPECT_EQ (overlay->getBounds(), window.getLocalBounds());
    // The last child is the frontmost one.
    EXPECT_EQ (window.getIndexOfChildComponent (overlay), window.getNumChildComponents() - 1);
    p.close();
    window.removeFromDesktop();
}
