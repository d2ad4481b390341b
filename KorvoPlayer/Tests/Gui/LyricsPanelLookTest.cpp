#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/LyricsViewPanel.h"
#include "UI/Settings/LyricsSettingsPanel.h"
#include "Utils/SharedSettings.h"

namespace lyricspanellook
{
using korvotest::runMessageLoopUntil;

class LyricsPanelWindow : public korvotest::SettingsOverLoadedWindow
{
};

// The lyrics panel of the main window draws with the stored look from its first showing, and
// what the lyrics sheet changes while it is open shows at once (before, the colours never
// reached it and the sheet's sizes only after a restart).
TEST_F (LyricsPanelWindow, TakesTheStoredLookAndFollowsTheSheet)
{
    // Left by an earlier run.
    SharedSettings::save ("lyricsActiveColour", "ffff2020");
    SharedSettings::save ("lyricsInactiveColour", "ff20ff20");
    SharedSettings::save ("lyricsPlainColour", "ff2020ff");
    SharedSettings::save ("lyricsSyncedFontSize", 0.6);

    mc->toggleLyricsPanel();
    auto* panel = mc->getLyricsPanel();
    ASSERT_NE (panel, nullptr);
    ASSERT_TRUE (panel->isOpen());
    auto& view = panel->getView();
    EXPECT_EQ (view.getActiveColour(), juce::Colour (0xffff2020u));
    EXPECT_EQ (view.getInactiveColour(), juce::Colour (0xff20ff20u));
    EXPECT_EQ (view.getPlainColour(), juce::Colour (0xff2020ffu));
    EXPECT_FLOAT_EQ (view.getSyncedFontScale(), 0.6f);

    auto* sheet = mc->getLyricsSettingsPanel();
    ASSERT_NE (sheet, nullptr);
    mc->showLyricsSettings();

    // A colour as the selector of a picker reports it while the user drags.
    const auto pick = [] (LyricsSettingsPanel::ColourPickerButton& picker, juce::Colour c)
    {
        juce::ColourSelector selector;
        selector.setCurrentColour (c, juce::dontSendNotification);
        picker.changeListenerCallback (&selector);
    };
    struct Case
    {
        const char* name;
        std::function<void()> edit;
        std::function<bool()> shown;
    };
    const Case cases[] = {
        { "synced size", [&] { sheet->syncedFontSizeSlider.setValue (1.7, juce::sendNotificationSync); },
          [&] { return std::abs (view.getSyncedFontScale() - 1.7f) < 1.0e-4f; } },
        { "plain size", [&] { sheet->plainFontSizeSlider.setValue (31.0, juce::sendNotificationSync); },
          [&] { return view.getPlainFontSize() == 31.0f; } },
        { "line height", [&] { sheet->plainLineHeightSlider.setValue (83.0, juce::sendNotificationSync); },
          [&] { return view.getPlainLineHeight() == 83.0f && view.getPlainList().getRowHeight() == 83; } },
        { "inactive opacity", [&] { sheet->inactiveOpacitySlider.setValue (0.8, juce::sendNotificationSync); },
          [&] { return std::abs (view.getInactiveOpacity() - 0.8f) < 1.0e-4f; } },
        { "active colour", [&] { pick (sheet->activeColourPicker, juce::Colour (0xff10a0b0u)); },
          [&] { return view.getActiveColour() == juce::Colour (0xff10a0b0u); } },
        { "inactive colour", [&] { pick (sheet->inactiveColourPicker, juce::Colour (0x80c0d0e0u)); },
          [&] { return view.getInactiveColour() == juce::Colour (0x80c0d0e0u); } },
        { "plain colour", [&] { pick (sheet->plainColourPicker, juce::Colour (0xff405060u)); },
          [&] { return view.getPlainColour() == juce::Colour (0xff405060u) && view.getPlainModel().colour == juce::Colour (0xff405060u); } },
    };
    for (const auto& c : cases)
    {
        c.edit();
        EXPECT_TRUE (runMessageLoopUntil (c.shown, 10000)) << c.name;
    }
}
// Opened with nothing to play, the panel says so in the user's language.
TEST_F (LyricsPanelWindow, WithoutATrackItSaysSoInTheUsersLanguage)
{
    korvotest::ShippedLanguages languages;
    ASSERT_EQ (languages.choose (10), "Russian");
    ASSERT_TRUE (mc->getPlaybackEngine().currentFile.filePath.isEmpty());

    mc->toggleLyricsPanel();
    auto* panel = mc->getLyricsPanel();
    ASSERT_NE (panel, nullptr);
    ASSERT_TRUE (panel->isOpen());
    EXPECT_EQ (panel->getState(), LyricsPanel::State::noTrack);
    const auto said = juce::translate ("NoTrackPlaying");
    ASSERT_NE (said, "NoTrackPlaying");
    EXPECT_EQ (panel->getStatusText(), said);
}
} // namespace lyricspanellook
