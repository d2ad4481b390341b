/*
 * Drives the sliding settings sheets on a hand-moved clock, and the lyrics settings panel against
 * a settings store in a temporary folder. The sheet tests show and hide panels on a bare host
 * component, step the clock by whole chunks of milliseconds and compare exact bounds, alpha and
 * child order. The lyrics tests change a control, then read the settings file through a second
 * store, so a value counts as saved only once it is on disk. Both kinds replace process-wide
 * state, the animation clock or the data folder, and put it back when they end.
 */
#include <gtest/gtest.h>

#include "Support/TestUtil.h"
#include "UI/Settings/LyricsSettingsPanel.h"
#include "UI/Settings/SettingsPanelWindow.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace settingssheet_test
{
// Holds the animation time for as long as it lives. The installed source captures this object, so
// each test declares it first: it is then destroyed last, after the sheets that may still be
// animating.
struct SheetClock
{
    double now = 1000.0;
    SheetClock() { korvo::anim::Clock::setSourceForTesting ([this] { return now; }); }
    ~SheetClock() { korvo::anim::Clock::setSourceForTesting (nullptr); }
    // Moves time on and then ticks the animators once. One call is therefore a single jump to the
    // state at the new time, with no frames in between.
    void advance (double ms)
    {
        now += ms;
        korvo::anim::AnimatorUpdater::updateAllForTesting();
    }
};

// A settings store of its own in a temporary data folder.
class StoreFixture : public ::testing::Test
{
protected:
    // The shared store is shut down before the override is set, so the next access opens one in
    // the temporary folder instead of going on with a store opened earlier.
    void SetUp() override
    {
        previous = AppPaths::getDataFolder();
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (temp.file ("data"));
    }
    void TearDown() override
    {
        // The store goes first, while its folder is still the temporary one. The folder itself
        // outlives this call, since temp is a member of the fixture.
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (previous);
    }
    // The reference is good only until the next shutdown of the shared settings, so fetch it anew
    // rather than keeping it.
    juce::PropertiesFile& store() { return *SharedSettings::getAppProperties().getUserSettings(); }
    // What the file on disk holds, read by a second store.
    juce::String onDisk (const juce::String& key)
    {
        // A fresh file object has nothing cached from the shared store, so a value that was set
        // but not yet saved does not show up here. The fallback text tells an absent key from an
        // empty value.
        juce::PropertiesFile file (SharedSettings::makeOptions());
        return file.getValue (key, "<missing>");
    }

    TempDir temp;
    juce::File previous;
};

// Calls mouseDown directly, without hit testing, so the press reaches the given component even if
// another one lies in front of it.
void clickSheet (juce::Component& c, juce::ModifierKeys mods)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> at (5.0f, 5.0f);
    const auto now = juce::Time::getCurrentTime();
    c.mouseDown (juce::MouseEvent (source, at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1, false));
}

// Child order is z-order: index 0 is at the back and the last index in front.
int sheetIndexOf (juce::Component& parent, juce::Component* child) { return parent.getIndexOfChildComponent (child); }
} // namespace settingssheet_test

using namespace settingssheet_test;

// Sheets are 400 wide and stack leftwards from the host's right edge, so in a 1200 wide host the
// first rests at x 800 and the second at 400.
TEST (SlideInSheet, OpensStacksClosesRanksAndLeavesTheHost)
{
    SheetClock clock;
    juce::Component host;
    host.setSize (1200, 800);
    juce::Component other;
    host.addAndMakeVisible (other);
    SettingsPanelWindow first ("First"), second ("Second");

    first.showPanel (host);
    ASSERT_EQ (first.getParentComponent(), &host);
    ASSERT_NE (first.getOverlay(), nullptr);
    EXPECT_EQ (first.getOverlay()->getBounds(), host.getLocalBounds());
    // The overlay sits directly behind its sheet, so it covers whatever else is in the host but
    // never the sheet.
    EXPECT_EQ (sheetIndexOf (host, first.getOverlay()) + 1, sheetIndexOf (host, &first));
    // The slide starts just outside the right edge, at x 1200, fully transparent.
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (1200, 0, 400, 800));
    EXPECT_EQ (first.getAlpha(), 0.0f);
    clock.advance (150);
    EXPECT_GT (first.getX(), 800);
    EXPECT_LT (first.getX(), 1200);
    EXPECT_GT (first.getAlpha(), 0.0f);
    // 350 ms in total, by which time the opening slide must have ended.
    clock.advance (200);
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (800, 0, 400, 800));
    EXPECT_EQ (first.getAlpha(), 1.0f);
    EXPECT_FALSE (first.isSliding());

    // Showing an open sheet only raises it.
    other.toFront (false);
    // Overlay and sheet must be raised together. Raising the sheet alone would leave the other
    // component between the two.
    first.showPanel (host);
    EXPECT_FALSE (first.isSliding());
    EXPECT_EQ (sheetIndexOf (host, &first), host.getNumChildComponents() - 1);
    EXPECT_EQ (sheetIndexOf (host, first.getOverlay()) + 1, sheetIndexOf (host, &first));

    second.showPanel (host);
    // The start is the host's 1200 plus the 400 taken by the sheet that is already open.
    EXPECT_EQ (second.getX(), 1600);
    clock.advance (400);
    EXPECT_EQ (second.getBounds(), juce::Rectangle<int> (400, 0, 400, 800));

    // Closing the right one: it slides out, the other closes ranks in 250 ms.
    first.hidePanel();
    // 260 ms lies between the two durations: the move of the remaining sheet is over, while the
    // closing slide still runs until some time before 360 ms.
    clock.advance (260);
    EXPECT_EQ (second.getX(), 800);
    EXPECT_TRUE (first.isSliding());
    clock.advance (100);
    EXPECT_EQ (first.getParentComponent(), nullptr);
    EXPECT_FALSE (first.isVisible());
    // The overlay object outlives the closing and is only taken out of the host, which is why it
    // can still be asked for its parent.
    EXPECT_EQ (first.getOverlay()->getParentComponent(), nullptr);
    EXPECT_EQ (second.getParentComponent(), &host);

    // Without a parent hiding does nothing.
    first.hidePanel();
    EXPECT_FALSE (first.isSliding());
}

TEST (SlideInSheet, OverlayClicksCloseAndAHalfwaySlideTurnsBack)
{
    SheetClock clock;
    juce::Component host;
    host.setSize (1000, 600);
    SettingsPanelWindow sheet ("Sheet");

    for (auto mods : { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier) })
    {
        // The same sheet is opened again on the second pass, so this also covers reuse after a
        // full close.
        sheet.showPanel (host);
        clock.advance (400);
        clickSheet (sheet, mods); // the sheet itself ignores clicks
        EXPECT_FALSE (sheet.isSliding());
        clickSheet (*sheet.getOverlay(), mods);
        EXPECT_TRUE (sheet.isSliding());
        clock.advance (400);
        EXPECT_EQ (sheet.getParentComponent(), nullptr);
    }

    sheet.showPanel (host);
    // The slide runs from x 1000 to 600, so after 100 ms the sheet must be strictly between the
    // two.
    clock.advance (100);
    const int x = sheet.getX();
    ASSERT_GT (x, 600);
    ASSERT_LT (x, 1000);
    sheet.hidePanel();
    // Closing starts from where the sheet stands, without a jump to the open position. Alpha is 1
    // as soon as the closing begins and reaches 0 at its end.
    EXPECT_EQ (sheet.getX(), x);
    EXPECT_EQ (sheet.getAlpha(), 1.0f);
    clock.advance (400);
    EXPECT_EQ (sheet.getParentComponent(), nullptr);
    EXPECT_EQ (sheet.getAlpha(), 0.0f);
}

// A host that keeps its top 40 pixels (a title bar) for itself: sheets and overlay stay below
// them, stacked against the right edge, and follow the host's size while open or sliding.
TEST (SlideInSheet, HostAreaKeepsTheTopFreeAndSheetsFollowTheHostSize)
{
    SheetClock clock;
    juce::Component host, bar;
    host.setSize (1200, 800);
    host.setVisible (true); // hit tests find only shown components
    host.addAndMakeVisible (bar);
    bar.setBounds (0, 0, 1200, 40);
    SettingsPanelWindow first ("First"), second ("Second");
    for (auto* sheet : { &first, &second })
        sheet->hostArea = [] (const juce::Component& h) { return h.getLocalBounds().withTrimmedTop (40); };

    first.showPanel (host);
    EXPECT_EQ (first.getOverlay()->getBounds(), juce::Rectangle<int> (0, 40, 1200, 760));
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (1200, 40, 400, 760));
    clock.advance (400);
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (800, 40, 400, 760));
    // The bar's right end, where window buttons sit, is the bar's own.
    EXPECT_EQ (host.getComponentAt (1190, 20), &bar);
    // The point is 390, 20 within the sheet, where the close button lies. The hit test returns the
    // deepest component, so a descendant of the sheet counts too.
    auto* below = host.getComponentAt (1190, 60);
    EXPECT_TRUE (below == &first || first.isParentOf (below));
    second.showPanel (host);
    clock.advance (400);
    EXPECT_EQ (second.getBounds(), juce::Rectangle<int> (400, 40, 400, 760));
    EXPECT_EQ (host.getComponentAt (1190, 20), &bar);

    struct Step
    {
        int width, height;
        juce::Rectangle<int> first, second;
    };
    // Expected x is the width minus 400 for the first sheet and minus 800 for the second, and the
    // height loses the 40 of the bar: 1400 by 900 gives 1000, 600 and 860.
    const Step steps[] = { { 1400, 900, { 1000, 40, 400, 860 }, { 600, 40, 400, 860 } },
                           { 1000, 600, { 600, 40, 400, 560 }, { 200, 40, 400, 560 } } };
    for (const auto& step : steps)
    {
        host.setSize (step.width, step.height);
        EXPECT_EQ (first.getOverlay()->getBounds(), juce::Rectangle<int> (0, 40, step.width, step.height - 40));
        EXPECT_EQ (second.getOverlay()->getBounds(), juce::Rectangle<int> (0, 40, step.width, step.height - 40));
        EXPECT_EQ (first.getBounds(), step.first);
        EXPECT_EQ (second.getBounds(), step.second);
    }

    // A resize mid-slide: the slide ends where the new size puts it.
    first.hidePanel();
    clock.advance (100);
    host.setSize (1100, 700);
    clock.advance (300);
    EXPECT_EQ (first.getParentComponent(), nullptr);
    EXPECT_EQ (second.getBounds(), juce::Rectangle<int> (700, 40, 400, 660));
    second.hidePanel();
    clock.advance (400);
    EXPECT_EQ (second.getParentComponent(), nullptr);

    // Closed sheets no longer follow the host.
    host.setSize (900, 500);
    // The sheet took its 660 from the 700 high host while sliding out. Had it gone on following,
    // it would now be 460 high.
    EXPECT_EQ (first.getBounds().getHeight(), 660);
}

// The cache is filled by painting and dropped by a change of size, so a sheet that was never
// painted has none.
TEST (SlideInSheet, BackgroundIsCachedPerSize)
{
    SettingsPanelWindow sheet ("Sheet");
    sheet.setSize (400, 500);
    EXPECT_FALSE (sheet.hasBackgroundCache());
    const auto shot = sheet.createComponentSnapshot (sheet.getLocalBounds());
    EXPECT_TRUE (sheet.hasBackgroundCache());
    EXPECT_NE (shot.getPixelAt (200, 20), shot.getPixelAt (200, 480)); // the vertical gradient
    sheet.setSize (400, 600);
    EXPECT_FALSE (sheet.hasBackgroundCache());
    // The button keeps 8 pixels from the right edge: 400 - 32 - 8 = 360. The viewport starts at y
    // 64 with margins of 16: 400 - 32 = 368 wide and 600 - 64 - 16 = 520 high.
    EXPECT_EQ (sheet.getCloseButton().getBounds(), juce::Rectangle<int> (360, 8, 32, 32));
    EXPECT_EQ (sheet.getViewport().getBounds(), juce::Rectangle<int> (16, 64, 368, 520));
}

using LyricsSheet = StoreFixture;

TEST_F (LyricsSheet, DefaultsLayoutAndSavedEdits)
{
    LyricsSettingsPanel panel;
    panel.setSize (400, 700); // a new size: the sheet lays itself out
    EXPECT_FALSE (panel.showMiniPlayerSwitch.isOn());
    EXPECT_DOUBLE_EQ (panel.syncedFontSizeSlider.getValue(), 1.0);
    EXPECT_DOUBLE_EQ (panel.plainFontSizeSlider.getValue(), 24.0);
    EXPECT_DOUBLE_EQ (panel.plainLineHeightSlider.getValue(), 50.0);
    EXPECT_DOUBLE_EQ (panel.inactiveOpacitySlider.getValue(), 0.5);
    EXPECT_EQ (panel.activeColourPicker.colour, juce::Colour (0xf2ffffffu));
    EXPECT_EQ (panel.inactiveColourPicker.colour, juce::Colour (0x80ffffffu));
    EXPECT_EQ (panel.plainColourPicker.colour, juce::Colour (0xd9ffffffu));
    EXPECT_EQ (panel.getContentComponent().getBounds(), juce::Rectangle<int> (0, 0, 368, 532));
    EXPECT_EQ (panel.pickerLabels[2]->getBounds(), juce::Rectangle<int> (0, 464, 368, 20));
    EXPECT_EQ (panel.showMiniPlayerSwitch.getBounds(), juce::Rectangle<int> (320, 10, 48, 24));
    EXPECT_EQ (panel.plainColourPicker.getButtonText(), panel.pickerLabels[2]->getText());

    int fontChanges = 0;
    panel.onPlainFontSizeChanged = [&] { ++fontChanges; };
    // The synchronous notification runs the panel's handler before setValue returns, so the count
    // and the file can be checked without a message loop.
    panel.plainFontSizeSlider.setValue (30.0, juce::sendNotificationSync);
    EXPECT_EQ (fontChanges, 1);
    EXPECT_EQ (onDisk ("lyricsPlainFontSize"), "30.0");

    bool shown = false;
    panel.onShowMiniPlayerChanged = [&] (bool on) { shown = on; };
    // The switch reacts to the press itself, so no mouseUp is needed to turn it on.
    panel.showMiniPlayerSwitch.mouseDown ({ juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                            &panel.showMiniPlayerSwitch, &panel.showMiniPlayerSwitch, juce::Time(), {}, juce::Time(), 1, false });
    EXPECT_TRUE (shown);
    EXPECT_EQ (onDisk ("lyricsShowMiniPlayer"), "1");

    // The wheel scrolls the sheet, never a value.
    for (auto* slider : { &panel.syncedFontSizeSlider, &panel.plainFontSizeSlider, &panel.plainLineHeightSlider, &panel.inactiveOpacitySlider })
        EXPECT_FALSE (slider->isScrollWheelEnabled());
}

// A stored value other than the slider's minimum is re-saved and reported once, shortly after
// the sheet is built, so views that install their handlers right away pick it up.
TEST_F (LyricsSheet, StoredValuesComeBackAndReportOnceAfterBuilding)
{
    // The values must be in the store before the panel is built, because it reads them while being
    // constructed.
    store().setValue ("lyricsSyncedFontSize", 1.5);
    store().setValue ("lyricsInactiveOpacity", 0.2);
    store().setValue ("lyricsShowMiniPlayer", true);
    LyricsSettingsPanel panel;
    int synced = 0, opacity = 0;
    panel.onSyncedFontSizeChanged = [&] { ++synced; };
    panel.onInactiveOpacityChanged = [&] { ++opacity; };
    // The report arrives through the message loop, which is what leaves time to install the
    // handlers after construction.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return synced > 0; }, 5000));
    EXPECT_EQ (synced, 1);
    EXPECT_EQ (opacity, 0); // at the minimum: no change to report
    EXPECT_DOUBLE_EQ (panel.syncedFontSizeSlider.getValue(), 1.5);
    EXPECT_TRUE (panel.showMiniPlayerSwitch.isOn());
}

TEST_F (LyricsSheet, ColoursRoundTrip)
{
    // Colours are stored as ARGB in hex without leading zeros, so 0x0f00ff00 becomes the seven
    // digits f00ff00 and must still read back with alpha 0x0f.
    const struct
    {
        juce::uint32 argb;
        const char* stored;
    } cases[] = {
        { 0xff123456u, "ff123456" },
        { 0x80ffffffu, "80ffffff" },
        { 0x0f00ff00u, "f00ff00" }, // low alpha: fewer digits
        { 0x00000001u, "1" },
        { 0x00000000u, "0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        {
            LyricsSettingsPanel panel;
            int reported = 0;
            panel.onColoursChanged = [&] { ++reported; };
            // The selector reports while the user drags: each change message is saved at once.
            juce::ColourSelector selector (juce::ColourSelector::showAlphaChannel | juce::ColourSelector::showSliders);
            selector.addChangeListener (&panel.inactiveColourPicker);
            // The change message is asynchronous, hence the message loop before anything is
            // checked.
            selector.setCurrentColour (juce::Colour (c.argb), juce::sendNotificationAsync);
            ASSERT_TRUE (runMessageLoopUntil ([&] { return reported > 0; }, 5000));
            selector.removeChangeListener (&panel.inactiveColourPicker);
            EXPECT_EQ (onDisk ("lyricsInactiveColour"), c.stored);
            // Only the picker that changed is written. The store lasts through all cases, so a
            // stray write in one of them would show in the later ones too.
            EXPECT_EQ (onDisk ("lyricsActiveColour"), "<missing>");
        }
        // The first panel is gone by now, so the colour can only come from the store.
        LyricsSettingsPanel again;
        EXPECT_EQ (again.inactiveColourPicker.colour, juce::Colour (c.argb));
    }

    store().setValue ("lyricsPlainColour", "zzz");
    // Text without hex digits reads as 0, transparent black, and not as the default passed in,
    // which stands for a key that is absent.
    EXPECT_EQ (LyricsSettingsPanel::readColour ("lyricsPlainColour", "d9ffffff"), juce::Colour (0x00000000u));
    EXPECT_EQ (LyricsSettingsPanel::ColourPickerButton::textColourFor (juce::Colour (0x20ffffffu)), juce::Colours::black);
    EXPECT_EQ (LyricsSettingsPanel::ColourPickerButton::textColourFor (juce::Colour (0xff202060u)), juce::Colours::white);
}
