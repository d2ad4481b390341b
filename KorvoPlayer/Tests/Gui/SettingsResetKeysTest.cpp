// The settings window's Reset and Import reach the running player's shortcuts and recent lists:
// they live in the settings file the two replace, and the quit and the next recent entry write
// what the player holds.

#include "Gui/WindowTestKit.h"
#include "UI/HotkeyManager.h"
#include "UI/Shell/SessionManager.h"

namespace settingsresetkeystest
{
class SettingsResetKeys : public korvotest::SettingsOverLoadedWindow
{
protected:
    // The quit (which writes what the player holds) and the next start on the same folder.
    bool restart (SettingsPanel& panel)
    {
        panel.setVisible (false);
        mc.reset();
        SharedSettings::shutdown();
        mc = korvotest::makeLoadedMainComponent();
        return mc != nullptr;
    }
};

TEST_F (SettingsResetKeys, ResetBringsBackTheBuiltInKeysAndEmptyRecentListsForGood)
{
    SettingsPanel::systemHooks().confirm = [] (const juce::String&, const juce::String&, std::function<void (bool)> done) { done (true); };
    // What a user made their own: P for play and pause, X for mute, a recent file and wallpaper.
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

    ASSERT_TRUE (restart (*panel));
    EXPECT_EQ (builtIn(), juce::String()) << "the next start came back with the keys the user had set";
    EXPECT_EQ (mc->getSessionManager()->recentAudioFiles.getNumFiles(), 0);
    EXPECT_EQ (mc->getSessionManager()->recentWallpaperFiles.getNumFiles(), 0);
}
TEST_F (SettingsResetKeys, AnImportedBackupsKeysAndRecentFilesOutliveTheQuit)
{
    // Another machine's backup: P plays and pauses, one recent file.
    juce::XmlElement root ("KorvoPlayerSettings");
    const auto recent = tmp.file ("elsewhere/song.flac").getFullPathName();
    for (const auto& [key, value] : { std::pair<const char*, juce::String> { "hotkeys", "<Hotkeys><Key index=\"0\" keyCode=\"80\"/></Hotkeys>" },
                                      std::pair<const char*, juce::String> { "recentAudioFiles", recent } })
    {
        auto* e = root.createNewChildElement ("VALUE");
        e->setAttribute ("name", key);
        e->setAttribute ("val", value);
    }
    const auto backup = tmp.file ("backup.settings");
    ASSERT_TRUE (root.writeTo (backup));
    SettingsPanel::systemHooks().chooseFile = [&] (bool, const juce::String&, const juce::File&, std::function<void (const juce::File&)> done) { done (backup); };

    auto* panel = openSettings();
    ASSERT_NE (panel, nullptr);
    auto* import = textButtonOf (*panel, TRANS ("Import"));
    ASSERT_NE (import, nullptr);
    import->onClick();
    EXPECT_EQ (mc->getHotkeyManager().getActions()[HotkeyManager::playPause].keyCode, 'P');
    EXPECT_EQ (mc->getSessionManager()->recentAudioFiles.getAllFilenames().joinIntoString ("\n"), recent);

    ASSERT_TRUE (restart (*panel));
    EXPECT_EQ (mc->getHotkeyManager().getActions()[HotkeyManager::playPause].keyCode, 'P') << "the quit wrote the old keys over the backup's";
    EXPECT_EQ (mc->getSessionManager()->recentAudioFiles.getAllFilenames().joinIntoString ("\n"), recent);
}
} // namespace settingsresetkeystest
