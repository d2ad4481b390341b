// The settings window's Reset also gives the running player's shortcuts and recent lists back
// their defaults: they live in the settings file the reset clears, and the quit and the next
// recent entry write what the player holds.

#include "Gui/WindowTestKit.h"
#include "UI/HotkeyManager.h"
#include "UI/Shell/SessionManager.h"


namespace settingsresetkeystest
{
class SettingsResetKeys : public korvotest::SettingsOverLoadedWindow
{
};

TEST_F (SettingsResetKeys, ResetBringsBackTheBuiltInKeysAndEmptyRecentListsForGood)
{
    SettingsPanel::systemHooks().confirm = [] (const juce::String&, const juce::String&, std::function<void (bool)> done) { done (true); };
    // What a user made their own: P for play and pause, M+shift for mute, a recent file and wallpaper.
    auto* session = mc->getSessionManager();
    ASSERT_NE (session, nullptr);
    auto& actions = mc->getHotkeyManager().getActions();
    actions.getReference (HotkeyManager::playPause).keyCode = 'P';
    actions.getReference (HotkeyManager::mute).keyCode = 'X';
    session->recentAudioFiles.addFile (tmp.file ("song.flac"));
    session->recentWallpaperFiles.addFile (tmp.file ("picture.png"));
    session->saveRecentFilesLists();

    auto* panel = openSettings();
    ASSERT_NE (panel, nullptr);
    auto* reset = textButtonOf (*panel, TRANS ("Reset"));
    ASSERT_NE (reset, nullptr);
    reset->onClick();

    const auto builtIn = [&]
    {
        const HotkeyManager fresh;
        juce::String differing;
        for (int i = 0; i < fresh.getActions().size(); ++i)
            if (mc->getHotkeyManager().getActions()[i].keyCode != fresh.getActions()[i].keyCode)
                differing << fresh.getActions()[i].name << " ";
        return differing;
    };
    EXPECT_EQ (builtIn(), juce::String()) << "the reset left these keys as the user set them";
    EXPECT_EQ (session->recentAudioFiles.getNumFiles(), 0);
    EXPECT_EQ (session->recentWallpaperFiles.getNumFiles(), 0);

    // The quit writes what the player holds; the next start reads the defaults back.
    panel->setVisible (false);
    mc.reset();
    SharedSettings::shutdown();
    mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    EXPECT_EQ (builtIn(), juce::String()) << "the next start came back with the keys the user had set";
    EXPECT_EQ (mc->getSessionManager()->recentAudioFiles.getNumFiles(), 0);
    EXPECT_EQ (mc->getSessionManager()->recentWallpaperFiles.getNumFiles(), 0);
}
} // namespace settingsresetkeystest
