/*
 * Exercises the command table of a real main window, checking the ids it lists, the names, keys,
 * ticks and enabled flags it reports, and what running a command changes. The shared fixture
 * builds the window over a temporary data folder and registers it with a command manager. From
 * there a test either performs a command on the table directly, invokes it through the manager, or
 * reads the menus built from the same commands. Effects show up in the engine, in counters fed by
 * hooks and listeners, in the notification list or in the shared settings. The settings and the
 * notification list outlive a window, so the fixture clears them around each test. Engine
 * notifications are posted, so the message loop has to run before their counters are read.
 */
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/HotkeyManager.h"
#include "UI/Shell/ImportManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Settings/LyricsSettingsPanel.h"
#include "UI/Shell/MainMenuModel.h"
#include "UI/Shell/ToolsManager.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/Shell/SessionManager.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/Shell/VisualizationManager.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

using korvotest::TempDir;
using korvotest::runMessageLoopUntil;
using Cmd = MenuCommandManager;

namespace
{
// Looked up on each call instead of cached. The result is a plain pointer that forgetKeptState()
// tests for null before use, while the tests dereference it directly.
juce::PropertiesFile* settings() { return SharedSettings::getAppProperties().getUserSettings(); }

// Registered with the engine by SetUp() and removed by TearDown(). Its callbacks come through the
// message loop, so call drain() before reading either member.
struct DspCounter : public PlaybackStateListener
{
    void onDspStateChanged() override { ++dspChanges; }
    void onFavoriteStateChanged (const juce::String& path, bool favourite) override { favourites[path] = favourite; }
    int dspChanges = 0;
    // Keeps the last announced value for each path. Test with count() before reading with [],
    // because [] inserts false for a path that was never announced.
    std::map<juce::String, bool> favourites;
};

// A flat copy of one menu item that is easy to compare. A separator becomes the text "---" and
// keeps the defaults below, so it has id 0 and counts as enabled.
struct MenuEntry
{
    juce::String text;
    int id = 0;
    bool ticked = false, enabled = true;
    // Borrowed from the menu the entry was read from. It dangles once that PopupMenu is destroyed
    // or reassigned, so a test that follows it must keep the popup in a variable.
    juce::PopupMenu* subMenu = nullptr;
};

// Reads one level only; submenus are reached through the pointer in each entry. Separators take up
// a position, so they count in sizes and indexes.
std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> out;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        auto& item = it.getItem();
        if (item.isSeparator)
            out.push_back ({ "---" });
        else
            out.push_back ({ item.text, item.itemID, item.isTicked, item.isEnabled, item.subMenu.get() });
    }
    return out;
}

// Returns copied strings and drops the submenu pointers, so it can be given a temporary menu.
juce::StringArray textsOf (const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    for (const auto& e : entriesOf (menu))
        texts.add (e.text);
    return texts;
}

// Returns the first entry whose text matches exactly, or null. The pointer refers into the given
// vector, which must outlive it and stay unmodified.
const MenuEntry* findEntry (const std::vector<MenuEntry>& entries, const juce::String& text)
{
    for (const auto& e : entries)
        if (e.text == text)
            return &e;
    return nullptr;
}

// A main window over three one-minute tracks, registered with a command manager the way the
// application registers it.
class CommandTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The current folder is saved before the override replaces it, and both the override and
        // the cleared settings must be in place before the window is built, or it would start from
        // state kept outside this test.
        previousData = AppPaths::getDataFolder();
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        forgetKeptState();
        mc = korvotest::makeLoadedMainComponent();
        ASSERT_NE (mc, nullptr);
        korvotest::dropLanguageTable(); // the names are checked as their keys
        tracks = korvotest::addSilentTracks (mc->getMusicLibrary(), tmp.file ("music"), { "a", "b", "c" }, 60.0);
        mc->getMusicLibrary().rebuildPlaylistItems();

        // Registration asks the window for its ids and a record of each command. Making it the
        // first target sends invocations straight to it, without a search for a focused component.
        commands.registerAllCommandsForTarget (mc.get());
        commands.setFirstCommandTarget (mc.get());
        mc->onMenuStateChanged = [this] { ++menuRefreshes; };
        // The engine is handed a raw pointer to the counter. Being declared after the window, the
        // counter would be destroyed before it, so TearDown() has to remove it explicitly.
        engine().addPlaybackListener (&counter);
    }

    void TearDown() override
    {
        // The order matters here: the listener goes while the engine still exists, the window goes
        // while the temporary data folder is still set, and the settings are cleared after the
        // window is gone so that nothing written until then reaches the next test.
        engine().removePlaybackListener (&counter);
        mc.reset();
        NotificationManager::getInstance().shutdown();
        forgetKeptState();
        AppPaths::setDataFolderOverride (previousData);
    }

    // What a window keeps for the next one: the play order too, or a test that cycled it starts
    // the next window in that order.
    static void forgetKeptState()
    {
        // Removing a key, unlike storing an empty value, lets the next window fall back to its
        // defaults.
        if (auto* s = settings())
            for (const auto* key : { SessionManager::recentAudioKey, SessionManager::recentWallpaperKey, SessionManager::playbackModeKey, "keepScreenOn" })
                s->removeValue (key);
    }

    // The engine belongs to the window, so this reference is valid only until TearDown() resets
    // it.
    PlaybackEngine& engine() { return mc->getPlaybackEngine(); }
    // Performing on this table skips the command manager. Tests that want the whole route from
    // manager to window call commands.invokeDirectly() instead.
    Cmd& table() { return *mc->getMenuCommandManager(); }

    // Asks the window afresh each time. The manager's own record dates from registration and would
    // not show a name or tick that has changed since.
    juce::ApplicationCommandInfo infoFor (int id)
    {
        juce::ApplicationCommandInfo info (id);
        mc->getCommandInfo (id, info);
        return info;
    }

    // Used as a baseline: tests compare the count before and after a command instead of expecting
    // an absolute number.
    size_t warningsSoFar() const { return NotificationManager::getInstance().getRecentMessages().size(); }

    // Lets posted engine notifications arrive.
    void drain() { runMessageLoopUntil ([] { return false; }, 30); }

    TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
    juce::Array<MusicFile> tracks;
    juce::ApplicationCommandManager commands;
    DspCounter counter;
    int menuRefreshes = 0;
};
} // namespace

TEST_F (CommandTable, ListsEveryCommandOnceInDisjointRanges)
{
    // The 62 ids are checked by position: 0 to 22 are fixed, 23 to 38 effect switches, 39 the
    // visualisation toggle and 40 to 54 the effects. The last seven are covered only by the total
    // and the uniqueness check.
    juce::Array<juce::CommandID> ids;
    table().getAllCommands (ids);
    // 23 fixed playback/window ids, 16 effect switches, the visualisation toggle, 15 effects and
    // the seven 0x320x commands.
    EXPECT_EQ (ids.size(), 62);
    // A set drops duplicates, so equal sizes prove that no id is listed twice.
    std::set<int> unique (ids.begin(), ids.end());
    EXPECT_EQ ((int) unique.size(), ids.size());

    // List order is not numeric order: 0x3208 sits between 0x2106 and 0x2107. The 22 ids from
    // 0x2100 to 0x2115 plus this one make up the 23 fixed entries.
    const juce::Array<int> expectedStart { 0x2100, 0x2101, 0x2102, 0x2103, 0x2104, 0x2105, 0x2106, 0x3208, 0x2107 };
    for (int i = 0; i < expectedStart.size(); ++i)
        EXPECT_EQ (ids[i], expectedStart[i]) << i;

    // The effect switches follow the engine's order, in their own range.
    const juce::Array<int> toggleIds { 0, 8, 9, 3, 5, 4, 7, 1, 18, 2, 11, 10, 6, 12, 17, 19 };
    // The switches are listed in the order above, not by number, and 13 to 16 do not occur. For
    // example, i = 8 expects switch 18 at ids[31], and i = 15 expects switch 19 at ids[38].
    for (int i = 0; i < toggleIds.size(); ++i)
        EXPECT_EQ (ids[23 + i], Cmd::effectToggleCommand (toggleIds[i])) << i;
    EXPECT_EQ (ids[39], Cmd::toggleVisualisation);
    for (int n = 0; n < 15; ++n)
        EXPECT_EQ (ids[40 + n], Cmd::visualisationEffectCommand (n));

    // Every registered command has a name of its own: no id stands for two commands.
    for (auto id : ids)
        EXPECT_TRUE (infoFor (id).shortName.isNotEmpty()) << juce::String::toHexString (id);
    // The manager keeps one entry per id, so a total of 62 also shows that registration lost none
    // of them.
    EXPECT_EQ (commands.getNumCommands(), 62);
}

TEST_F (CommandTable, NamesKeysAndFlagsOfTheFixedCommands)
{
    // commandModifier is the Command key on macOS and Ctrl elsewhere, so the same rows hold on
    // each platform.
    const int cmdMod = juce::ModifierKeys::commandModifier, shiftMod = juce::ModifierKeys::shiftModifier;
    // A keyCode of 0 means that the command must have no default key at all.
    struct Row
    {
        int id;
        const char* shortName;
        const char* description;
        int keyCode, modifiers;
    };
    // With the language table dropped, the expected names are the untranslated keys. The
    // description repeats the short name except for 0x3201 and 0x3208, which have separate texts.
    const Row rows[] = {
        { 0x2100, "OpenAudioFile", "OpenAudioFile", 'O', cmdMod },
        { 0x2101, "OpenFolder", "OpenFolder", 'O', cmdMod | shiftMod },
        { 0x2102, "CloseWindow", "CloseWindow", 'W', cmdMod },
        { 0x2103, "Settings", "Settings", ',', cmdMod },
        { 0x2104, "About", "About", 0, 0 },
        { 0x2105, "ToggleFullScreen", "ToggleFullScreen", juce::KeyPress::F11Key, 0 },
        { 0x2106, "MiniPlayer", "MiniPlayer", 'M', cmdMod | shiftMod },
        { 0x2107, "Mute", "Mute", 0, 0 },
        { 0x2108, "Play", "Play", 0, 0 },
        { 0x2109, "NextTrack", "NextTrack", 0, 0 },
        { 0x210A, "PreviousTrack", "PreviousTrack", 0, 0 },
        { 0x210B, "Stop", "Stop", 0, 0 },
        { 0x210C, "Minimize", "Minimize", 'M', cmdMod },
        { 0x210D, "BringAllToFront", "BringAllToFront", 0, 0 },
        { 0x210E, "AppHelp", "AppHelp", 0, 0 },
        { 0x210F, "Rewind10", "Rewind10", 0, 0 },
        { 0x2110, "Forward10", "Forward10", 0, 0 },
        { 0x2111, "ToggleFavorite", "ToggleFavorite", 0, 0 },
        { 0x2112, "CyclePlaybackMode", "CyclePlaybackMode", 0, 0 },
        { 0x2113, "VolumeUp", "VolumeUp", 0, 0 },
        { 0x2114, "VolumeDown", "VolumeDown", 0, 0 },
        { 0x2115, "ClearQueue", "ClearQueue", 0, 0 },
        { 0x3001, "EnterVisualization", "EnterVisualization", 0, 0 },
        { 0x3201, "Direct", "DirectThroughTooltip", 0, 0 },
        { 0x3202, "Open DSP", "Open DSP", 0, 0 },
        { 0x3203, "DownloadLyrics", "DownloadLyrics", 0, 0 },
        { 0x3204, "LyricsSettings", "LyricsSettings", 0, 0 },
        { 0x3205, "RescanAllFolders", "RescanAllFolders", 0, 0 },
        { 0x3206, "KeepScreenOn", "KeepScreenOn", 0, 0 },
        { 0x3207, "EnableWallpaper", "EnableWallpaper", 0, 0 },
        { 0x3208, "NotchMiniPlayer", "NotchMiniPlayerSub", 0, 0 },
    };

    for (const auto& row : rows)
    {
        // Adds the id in hex to a failure message, since the loop would otherwise not show which
        // row failed.
        SCOPED_TRACE (juce::String::toHexString (row.id).toStdString());
        const auto info = infoFor (row.id);
        EXPECT_EQ (info.shortName, row.shortName);
        EXPECT_EQ (info.description, row.description);
        EXPECT_EQ (info.categoryName, "General");
        // Nothing plays, nothing is current: no command is ticked, only lyrics are unavailable.
        EXPECT_EQ ((info.flags & juce::ApplicationCommandInfo::isTicked) != 0, false);
        // 0x3203 is the lyrics download, which needs a current track, and this test has not played
        // one.
        EXPECT_EQ ((info.flags & juce::ApplicationCommandInfo::isDisabled) != 0, row.id == 0x3203);
        if (row.keyCode == 0)
        {
            EXPECT_TRUE (info.defaultKeypresses.isEmpty());
        }
        else
        {
            // A fatal check, because the next line reads element 0.
            ASSERT_EQ (info.defaultKeypresses.size(), 1);
            EXPECT_EQ (info.defaultKeypresses[0], juce::KeyPress (row.keyCode, juce::ModifierKeys (row.modifiers), 0));
        }
    }

    // Outside the table the record is left as it was and nothing runs.
    for (int id : { 0x2000, 0x2116, 0x3000 + 0x100 * 5, 0x330F, 0x5000 })
    {
        // 0x2116 is one above the last fixed id, 0x2115, and 0x3000 + 0x100 * 5 is 0x3500. The
        // marker text shows whether the window wrote to a record it should have left alone.
        juce::ApplicationCommandInfo info (id);
        info.shortName = "untouched";
        mc->getCommandInfo (id, info);
        EXPECT_EQ (info.shortName, "untouched") << id;
        // An unknown id must be refused without a menu refresh, whereas a handled command asks for
        // one even when it could do nothing.
        const int refreshesBefore = menuRefreshes;
        EXPECT_FALSE (table().perform (id)) << id;
        EXPECT_EQ (menuRefreshes, refreshesBefore);
    }
}

TEST_F (CommandTable, StateFollowsTheEngineAndWindow)
{
    // Starts the second track, so the favourite row below has a current file to act on, and the
    // lyrics command becomes enabled.
    mc->playFileAtIndex (tracks, 1);
    ASSERT_TRUE (engine().isPlaying.load());
    EXPECT_EQ (infoFor (Cmd::playPause).shortName, "Pause");
    EXPECT_EQ (infoFor (Cmd::downloadLyrics).flags & juce::ApplicationCommandInfo::isDisabled, 0);

    struct Row
    {
        int id;
        // Reads live state each time it is called: first for the value before the command, then
        // for the value after it.
        std::function<bool()> stateAfter;
    };
    // Each row pairs a command with the state its tick must mirror. The play order counts as
    // ticked for any mode but 0, so the row relies on the cleared settings: going from 0 to 1
    // flips the tick, going from 1 to 2 would not. The effect rows negate bypassed, as a switch is
    // on when its effect is not bypassed.
    const Row rows[] = {
        { Cmd::mute, [&] { return engine().isMuted.load(); } },
        { Cmd::toggleFavourite, [&] { return mc->getMusicLibrary().isFavorite (tracks[1].filePath); } },
        { Cmd::cyclePlaybackMode, [&] { return engine().playbackMode != 0; } },
        { Cmd::keepScreenOn, [&] { return mc->getShellManager()->keepScreenOn; } },
        { Cmd::effectToggleCommand (1), [&] { return ! engine().psychoacousticEQ.bypassed.load(); } },
        { Cmd::effectToggleCommand (19), [&] { return ! engine().zavivDsp.bypassed.load(); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String::toHexString (row.id).toStdString());
        const bool before = row.stateAfter();
        EXPECT_EQ ((infoFor (row.id).flags & juce::ApplicationCommandInfo::isTicked) != 0, before);
        // The false asks for a synchronous call, so the new state can be read on the next line.
        EXPECT_TRUE (commands.invokeDirectly (row.id, false));
        EXPECT_NE (row.stateAfter(), before);
        EXPECT_EQ ((infoFor (row.id).flags & juce::ApplicationCommandInfo::isTicked) != 0, ! before);
    }
    // The engine state changed at once, but the listener hears of it only after the message loop
    // has run.
    drain();
    ASSERT_TRUE (counter.favourites.count (tracks[1].filePath));
    EXPECT_TRUE (counter.favourites[tracks[1].filePath]);
    // A lower bound, because the two effect switches account for two announcements and other
    // commands in the table may add more.
    EXPECT_GE (counter.dspChanges, 2);

    EXPECT_TRUE (commands.invokeDirectly (Cmd::playPause, false));
    EXPECT_FALSE (engine().isPlaying.load());
    EXPECT_EQ (infoFor (Cmd::playPause).shortName, "Play");
}

TEST_F (CommandTable, VolumeAndPlayOrderStayInRange)
{
    struct Row
    {
        int id;
        float start, expected;
    };
    // The step is 0.05 and the result is clamped: 0.98 up would be 1.03 and becomes 1, 0.03 down
    // would be -0.02 and becomes 0. The two rows from 0.5 show the plain step in each direction.
    for (const auto& row : { Row { Cmd::volumeUp, 0.98f, 1.0f }, Row { Cmd::volumeDown, 0.03f, 0.0f },
                             Row { Cmd::volumeUp, 0.5f, 0.55f }, Row { Cmd::volumeDown, 0.5f, 0.45f } })
    {
        engine().setVolumeLinear (row.start);
        EXPECT_TRUE (table().perform (row.id));
        // The tolerance allows for float rounding in the step.
        EXPECT_NEAR (engine().volumeLinear, row.expected, 1.0e-6) << row.start;
    }

    // Modes run 0, 1, 2 and back to 0, and a value outside that range restarts at 0. Plain (mode +
    // 1) % 3 would not do: 7 would give 2, and -3 would give -2.
    for (const auto& [start, expected] : std::vector<std::pair<int, int>> { { 0, 1 }, { 1, 2 }, { 2, 0 }, { 7, 0 }, { -3, 0 } })
    {
        engine().playbackMode = start;
        EXPECT_TRUE (table().perform (Cmd::cyclePlaybackMode));
        EXPECT_EQ (engine().playbackMode, expected) << start;
    }
}

TEST_F (CommandTable, SharedIdsReachOneCommandEach)
{
    // The visualisation toggle leaves the Psycho EQ switch alone, and the Psycho EQ command
    // reaches the switch.
    int enters = 0, rescans = 0;
    // Replaces the window's own hooks, so visualisation is not entered and no folder is scanned.
    // The counters are captured by reference, so these hooks may run only within this test body.
    table().hooks.enterVisualisation = [&] { ++enters; };
    table().hooks.rescanAllFolders = [&] { ++rescans; };
    const bool psychoBefore = engine().psychoacousticEQ.bypassed.load();

    EXPECT_TRUE (table().perform (Cmd::toggleVisualisation));
    EXPECT_EQ (enters, 1);
    EXPECT_EQ (engine().psychoacousticEQ.bypassed.load(), psychoBefore);
    EXPECT_EQ (infoFor (Cmd::effectToggleCommand (1)).shortName, "Psycho EQ");

    // 0x3205 rescans; effect 5 has its own id and is selected by it.
    auto* vis = mc->getVisualizationManager();
    // Remembered so that the rescan can be shown not to select an effect as well.
    const int effectBefore = vis->currentEffect;
    EXPECT_TRUE (table().perform (Cmd::rescanAllFolders));
    EXPECT_EQ (rescans, 1);
    EXPECT_EQ (vis->currentEffect, effectBefore);

    // Takes both ends of the range and some values between. Each must become the current effect,
    // carry the name of its key and be ticked straight afterwards.
    for (int n : { 0, 1, 5, 8, 9, 14 })
    {
        EXPECT_TRUE (table().perform (Cmd::visualisationEffectCommand (n)));
        EXPECT_EQ (vis->currentEffect, n);
        const auto info = infoFor (Cmd::visualisationEffectCommand (n));
        EXPECT_EQ (info.shortName, Cmd::visualisationEffectKey (n));
        EXPECT_NE (info.flags & juce::ApplicationCommandInfo::isTicked, 0);
    }
    EXPECT_EQ (Cmd::visualisationEffectKey (5), "Vinly");
    // The effects run from 0 to 14, so 15 is the first number without a key and must give an empty
    // string.
    EXPECT_TRUE (Cmd::visualisationEffectKey (15).isEmpty());

    // A switch id the engine does not have: no name, still handled, still announced.
    const int before = counter.dspChanges;
    // 0x50 is 80, which is not among the engine's switch numbers. The count below is compared
    // exactly, so no earlier step in this test may leave an effect announcement waiting.
    const auto info = infoFor (Cmd::effectToggleCommand (0x50));
    EXPECT_TRUE (info.shortName.isEmpty());
    EXPECT_EQ (info.categoryName, "General");
    EXPECT_TRUE (table().perform (Cmd::effectToggleCommand (0x50)));
    drain();
    EXPECT_EQ (counter.dspChanges, before + 1);
}

TEST_F (CommandTable, CommandsWhoseWindowIsMissingSaySo)
{
    // Without the window behind it a command is still handled, and the user is told rather
    // than left with nothing happening. The shell fills the players' hooks and the main window the
    // settings and wallpaper ones: empty them here.
    table().hooks.showSettings = nullptr;
    table().hooks.setWallpaperEnabled = nullptr;
    table().hooks.toggleMiniPlayer = nullptr;
    table().hooks.showLyricsSettings = nullptr;
    table().hooks.toggleNotchMiniPlayer = nullptr;
    for (int id : { (int) Cmd::settingsCommand, (int) Cmd::miniPlayer, (int) Cmd::lyricsSettings,
                    (int) Cmd::notchMiniPlayer, (int) Cmd::desktopWallpaper })
    {
        // Taken again for each id, as every pass adds one warning and one refresh.
        const auto before = warningsSoFar();
        const int refreshesBefore = menuRefreshes;
        // True means that the command was recognised, not that a window opened.
        EXPECT_TRUE (table().perform (id)) << id;
        // A fatal check, because back() on the next line needs at least one message.
        ASSERT_EQ (warningsSoFar(), before + 1) << id;
        EXPECT_EQ (NotificationManager::getInstance().getRecentMessages().back().type, NotificationToast::Style::Warning);
        EXPECT_EQ (menuRefreshes, refreshesBefore + 1);
    }

    // Once filled, the hook runs instead.
    int shown = 0;
    table().hooks.showDspPanel = [&] { ++shown; };
    const auto before = warningsSoFar();
    EXPECT_TRUE (table().perform (Cmd::openDsp));
    EXPECT_EQ (shown, 1);
    EXPECT_EQ (warningsSoFar(), before);

    // No track: lyrics do nothing and say nothing.
    juce::String searched;
    // Records the path it is handed, so an empty string afterwards means that the hook was not
    // called.
    table().hooks.searchLyrics = [&] (const MusicFile& f) { searched = f.filePath; };
    EXPECT_TRUE (table().perform (Cmd::downloadLyrics));
    EXPECT_TRUE (searched.isEmpty());
    // The same command now finds a current track and passes it to the hook.
    mc->playFileAtIndex (tracks, 0);
    EXPECT_TRUE (table().perform (Cmd::downloadLyrics));
    EXPECT_EQ (searched, tracks[0].filePath);
}

TEST_F (CommandTable, OpenDialogPlaysAndRemembersWhatExists)
{
    const auto folder = tmp.file ("folder");
    ASSERT_TRUE (folder.createDirectory());
    const auto missing = tmp.file ("gone.wav");
    // Stands in for the file dialog and answers at once. It offers two tracks, a folder, a path
    // that does not exist and a web address; only the first three may reach the recent list.
    table().hooks.chooseAudioFiles = [&] (auto onChosen)
    {
        onChosen ({ juce::URL (juce::File (tracks[2].filePath)), juce::URL (juce::File (tracks[0].filePath)), juce::URL (folder),
                    juce::URL (missing), juce::URL ("http://127.0.0.1/x.mp3") });
    };
    EXPECT_TRUE (table().perform (Cmd::openAudioFile));

    auto& recent = mc->getSessionManager()->recentAudioFiles;
    // Entries are added in the order chosen and the newest comes first, so the folder, chosen
    // third, is at index 0 and the first track at index 2. That first track is also the one that
    // plays.
    ASSERT_EQ (recent.getNumFiles(), 3);
    EXPECT_EQ (recent.getFile (0), folder);
    EXPECT_EQ (recent.getFile (1).getFullPathName(), tracks[0].filePath);
    EXPECT_EQ (recent.getFile (2).getFullPathName(), tracks[2].filePath);
    EXPECT_EQ (engine().currentFile.filePath, tracks[2].filePath);
    // The list is stored as one path per line, newest first. Nothing here calls save, so opening
    // the files must have written it already.
    EXPECT_EQ (settings()->getValue (SessionManager::recentAudioKey).upToFirstOccurrenceOf ("\n", false, false),
               folder.getFullPathName());

    // A cancelled dialog changes nothing.
    table().hooks.chooseAudioFiles = [] (auto onChosen) { onChosen ({}); };
    // An empty choice still counts as handled.
    EXPECT_TRUE (table().perform (Cmd::openAudioFile));
    EXPECT_EQ (recent.getNumFiles(), 3);
}

TEST_F (CommandTable, RecentListsKeepTenNewestExactPaths)
{
    auto& session = *mc->getSessionManager();
    auto& list = session.recentAudioFiles;
    // Starts from an empty list, so the exact contents can be compared below.
    list.clear();
    list.addFile (juce::File ("/music/a.flac"));
    list.addFile (juce::File ("/music/b.flac"));
    list.addFile (juce::File ("/music/a.flac"));
    list.addFile (juce::File ("/music/A.flac"));
    // Adding a path again moves it to the front instead of repeating it: a, then b a, then a b.
    // Paths are compared by case, so A.flac becomes a third entry.
    EXPECT_EQ (list.getAllFilenames(), juce::StringArray ({ "/music/A.flac", "/music/a.flac", "/music/b.flac" }));

    for (int i = 0; i < 11; ++i)
        list.addFile (juce::File ("/music/t" + juce::String (i) + ".flac"));
    // Three entries plus eleven make fourteen, of which the ten newest stay: t10 down to t1. t0
    // and the three earlier ones fall off the end.
    EXPECT_EQ (list.getNumFiles(), 10);
    EXPECT_EQ (list.getFile (0).getFileName(), "t10.flac");
    EXPECT_EQ (list.getFile (9).getFileName(), "t1.flac");

    // The middle line is not an absolute path and must be dropped on loading, while the lines
    // around it keep their order.
    settings()->setValue (SessionManager::recentAudioKey, "/x/a\nnot/absolute\n/x/b");
    settings()->setValue (SessionManager::recentWallpaperKey, "");
    session.loadRecentFilesLists();
    // Loading replaces the ten entries from above rather than adding to them.
    EXPECT_EQ (list.getAllFilenames(), juce::StringArray ({ "/x/a", "/x/b" }));
    EXPECT_EQ (session.recentWallpaperFiles.getNumFiles(), 0);
    session.saveRecentFilesLists();
    EXPECT_EQ (settings()->getValue (SessionManager::recentAudioKey), "/x/a\n/x/b");

    // A folder entry goes to the folder import; a vanished entry does nothing and stays.
    juce::File opened;
    session.onOpenFolder = [&] (const juce::File& f) { opened = f; };
    // The temporary folder exists, so it is passed to the hook. "/x/a" is expected not to exist,
    // which is why nothing plays and both entries remain.
    session.openRecentAudioFile (tmp.get().getFullPathName());
    EXPECT_EQ (opened, tmp.get());
    session.openRecentAudioFile ("/x/a");
    EXPECT_TRUE (engine().currentFile.filePath.isEmpty());
    EXPECT_EQ (list.getNumFiles(), 2);

    // Without that hook the folder goes to the window's own import, which lists it first.
    session.onOpenFolder = nullptr;
    const auto imported = tmp.file ("imported");
    ASSERT_TRUE (imported.createDirectory());
    // The folder joins the library and the recent list before the import ends, so both are checked
    // without waiting.
    session.openRecentAudioFile (imported.getFullPathName());
    EXPECT_TRUE (mc->getMusicLibrary().getLibraryFolders().contains (imported));
    EXPECT_EQ (list.getFile (0), imported);
    // The import goes on in the message loop. Waiting for its overlay to close lets it finish
    // before TearDown() destroys the window.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! mc->getImportManager()->isOverlayShown(); }, 60000));
}

TEST_F (CommandTable, MenuBarHasSixMenusWithLiveState)
{
    // The host connects the model to this window's live state. Menus are built on each call, so
    // one model can be asked again after the state has changed.
    MainMenuModel model (commands, mc->makeMenuModelHost());
    EXPECT_EQ (model.getMenuBarNames(), juce::StringArray ({ "File", "View", "Playback", "Settings", "Tools", "Help" }));
    // The six menus have indexes 0 to 5, so 6 is the first one out of range and must give an empty
    // menu.
    EXPECT_TRUE (textsOf (model.getMenuForIndex (6, {})).isEmpty());

    EXPECT_EQ (textsOf (model.getMenuForIndex (0, {})),
               juce::StringArray ({ "OpenAudioFile", "OpenFolder", "OpenRecent", "ClearRecentFiles", "RescanAllFolders", "---", "CloseWindow" }));
    EXPECT_EQ (textsOf (model.getMenuForIndex (1, {})),
               juce::StringArray ({ "EnterFullScreen", "EnterMiniPlayer", "NotchMiniPlayer", "EnableKeepScreenOn", "EnableWallpaper",
                                    "RecentWallpapers", "---", "VisualizationMode", "---", "Minimize", "BringAllToFront" }));
    EXPECT_EQ (textsOf (model.getMenuForIndex (2, {})),
               juce::StringArray ({ "Play", "NextTrack", "PreviousTrack", "Stop", "---", "Rewind10", "Forward10", "---", "AddToFavorites",
                                    "EnableRepeat", "---", "VolumeUp", "VolumeDown", "ClearQueue" }));
    // Menu labels are not always the command's short name: the entry here is "OpenDSP", while
    // command 0x3202 is named "Open DSP".
    EXPECT_EQ (textsOf (model.getMenuForIndex (3, {})),
               juce::StringArray ({ "Settings", "---", "OpenDSP", "DSPEffects", "---", "LyricsSettings" }));
    EXPECT_EQ (textsOf (model.getMenuForIndex (4, {})),
               juce::StringArray ({ "AIAssistant", "---", "Demucs", "Audiogram", "LibrarySync", "---", "PluginMarketplace" }));
    EXPECT_EQ (textsOf (model.getMenuForIndex (5, {})), juce::StringArray ({ "AppHelp" }));

    // Live state: playing, favourite, repeat, keep-awake, a switched-on effect.
    mc->playFileAtIndex (tracks, 0);
    // Each of these starts from its off state, so one call switches it on.
    table().perform (Cmd::toggleFavourite);
    table().perform (Cmd::cyclePlaybackMode);
    table().perform (Cmd::keepScreenOn);
    table().perform (Cmd::effectToggleCommand (1));

    // The popup is a temporary here, which is fine as only copied text, ids and ticks are read,
    // not submenu pointers.
    const auto playback = entriesOf (model.getMenuForIndex (2, {}));
    EXPECT_EQ (playback[0].text, "Pause");
    EXPECT_EQ (playback[0].id, Cmd::playPause);
    // The label names what a click would do next, while the tick shows the present state, so a
    // favourite track reads "RemoveFromFavorites" and is ticked.
    ASSERT_NE (findEntry (playback, "RemoveFromFavorites"), nullptr);
    EXPECT_TRUE (findEntry (playback, "RemoveFromFavorites")->ticked);
    ASSERT_NE (findEntry (playback, "DisableRepeat"), nullptr);
    EXPECT_TRUE (findEntry (playback, "DisableRepeat")->ticked);

    const auto view = entriesOf (model.getMenuForIndex (1, {}));
    ASSERT_NE (findEntry (view, "DisableKeepScreenOn"), nullptr);
    EXPECT_TRUE (findEntry (view, "DisableKeepScreenOn")->ticked);

    // The effect switches carry their own ids: Psycho EQ is no longer the visualisation toggle.
    const auto settingsPopup = model.getMenuForIndex (3, {});
    // The popup above is kept in a variable because the DSPEffects submenu pointer refers into it.
    const auto settingsMenu = entriesOf (settingsPopup);
    const auto* dsp = findEntry (settingsMenu, "DSPEffects");
    ASSERT_NE (dsp, nullptr);
    ASSERT_NE (dsp->subMenu, nullptr);
    const auto effects = entriesOf (*dsp->subMenu);
    // Direct, a separator and the sixteen effect switches.
    ASSERT_EQ (effects.size(), 18u);
    EXPECT_EQ (effects[0].text, "Direct");
    EXPECT_EQ (effects[0].id, Cmd::directMode);
    const auto* psycho = findEntry (effects, "Psycho EQ");
    ASSERT_NE (psycho, nullptr);
    EXPECT_EQ (psycho->id, Cmd::effectToggleCommand (1));
    EXPECT_NE (psycho->id, (int) Cmd::toggleVisualisation);
    EXPECT_TRUE (psycho->ticked);
    // Clearing the low byte of an id leaves the start of its block of 256. Switch 19, for example,
    // is the base plus 0x13, so it stays in the block and cannot meet the ids of other commands.
    for (const auto& e : effects)
        if (e.text != "---" && e.text != "Direct")
            EXPECT_EQ (e.id & ~0xFF, Cmd::effectToggleBase) << e.text;

    // Invoking the item's id through the command manager reaches the same switch.
    EXPECT_TRUE (commands.invokeDirectly (psycho->id, false));
    // The effect was switched on earlier in this test, so this second toggle must bypass it again.
    EXPECT_TRUE (engine().psychoacousticEQ.bypassed.load());
}

TEST_F (CommandTable, RecentAndVisualisationSubmenus)
{
    MainMenuModel model (commands, mc->makeMenuModelHost());
    // Returns the entries of a named submenu, or an empty vector if the entry is missing or has no
    // submenu.
    auto submenu = [&] (int menu, const juce::String& name) -> std::vector<MenuEntry>
    {
        // Static, so that nested submenu pointers in the returned entries still work after the
        // lambda returns. They last only until the next call, which replaces the menu.
        static juce::PopupMenu keep;
        keep = model.getMenuForIndex (menu, {});
        const auto entries = entriesOf (keep);
        const auto* e = findEntry (entries, name);
        if (e == nullptr || e->subMenu == nullptr)
            return {};
        return entriesOf (*e->subMenu);
    };
    // True only if the entry exists, is enabled and has its own item id.
    auto clearEnabled = [&]
    {
        const auto entries = entriesOf (model.getMenuForIndex (0, {}));
        const auto* e = findEntry (entries, "ClearRecentFiles");
        return e != nullptr && e->enabled && e->id == MainMenuModel::clearRecentFilesItem;
    };

    auto recent = submenu (0, "OpenRecent");
    // An empty list shows one disabled placeholder instead of an empty submenu.
    ASSERT_EQ (recent.size(), 1u);
    EXPECT_EQ (recent[0].text, "NoRecentFiles");
    EXPECT_FALSE (recent[0].enabled);
    EXPECT_FALSE (clearEnabled());

    auto& session = *mc->getSessionManager();
    session.recentWallpaperFiles.addFile (tmp.file ("wall.png"));
    // One entry in either list is enough to enable clearing; here it is a wallpaper, while the
    // audio list is still empty.
    EXPECT_TRUE (clearEnabled());

    const auto folderA = tmp.file ("A");
    ASSERT_TRUE (folderA.createDirectory());
    session.recentAudioFiles.addFile (folderA.getChildFile ("b.flac"));
    recent = submenu (0, "OpenRecent");
    ASSERT_EQ (recent.size(), 1u);
    // The label is the file name followed by its parent folder's name. The file itself was never
    // created, so building the menu does not drop entries that are missing on disk.
    EXPECT_EQ (recent[0].text, "b.flac  -  A");

    // Clearing empties both lists and asks for a menu refresh.
    juce::PopupMenu file = model.getMenuForIndex (0, {});
    // The entry carries its own action, so it is called directly instead of through the command
    // manager.
    for (juce::PopupMenu::MenuItemIterator it (file); it.next();)
        if (it.getItem().itemID == MainMenuModel::clearRecentFilesItem)
            it.getItem().action();
    // Neither count can be negative, so a sum of 0 means that both lists are empty.
    EXPECT_EQ (session.recentAudioFiles.getNumFiles() + session.recentWallpaperFiles.getNumFiles(), 0);
    EXPECT_GE (menuRefreshes, 1);

    // Visualisation: six effects without high definition; static backgrounds only on effect 14.
    auto* vis = mc->getVisualizationManager();
    // The window starts on the remembered effect, and tests before this one choose effects.
    vis->currentEffect = vis->audioEffect = 2;
    auto modes = submenu (1, "VisualizationMode");
    juce::StringArray names;
    for (const auto& e : modes)
        names.add (e.text);
    EXPECT_EQ (names, juce::StringArray ({ "UniverseWithin", "AmbientFlow", "CyberGrid", "SpectrumBars", "Fractal", "Vinly", "StaticBackground" }));
    // The entry is still listed with another effect selected, but disabled. The tick on CyberGrid
    // follows from effect 2, set above.
    EXPECT_FALSE (findEntry (modes, "StaticBackground")->enabled);
    EXPECT_TRUE (findEntry (modes, "CyberGrid")->ticked);

    EXPECT_EQ (findEntry (modes, "SuperResolution"), nullptr);

    // High definition adds the video effects and, in a submenu of their own, the two upscalers.
    vis->highDefinition = true;
    modes = submenu (1, "VisualizationMode");
    EXPECT_EQ (modes.size(), 14u);
    EXPECT_EQ (findEntry (modes, "AdaptiveSharpen"), nullptr);
    const auto* upscalers = findEntry (modes, "SuperResolution");
    ASSERT_NE (upscalers, nullptr);
    ASSERT_NE (upscalers->subMenu, nullptr);
    EXPECT_EQ (textsOf (*upscalers->subMenu), juce::StringArray ({ "AdaptiveSharpen", "FSRCNNX" }));
    // The submenu belongs to the menu kept by the lambda, so it must be walked before submenu() is
    // called again.
    for (juce::PopupMenu::MenuItemIterator it (*upscalers->subMenu); it.next();)
        if (it.getItem().text == "FSRCNNX")
            it.getItem().action();
    EXPECT_EQ (vis->currentEffect, 8);
    modes = submenu (1, "VisualizationMode"); // the menus are built afresh: the chosen upscaler is ticked
    EXPECT_TRUE (entriesOf (*findEntry (modes, "SuperResolution")->subMenu)[1].ticked);

    // Choosing a static style remembers it and switches to the static background.
    const auto* statics = findEntry (modes, "StaticBackground");
    // Both the entry and its submenu come from the latest submenu() call. Fetching modes again
    // further down invalidates them.
    ASSERT_NE (statics->subMenu, nullptr);
    const auto styles = entriesOf (*statics->subMenu);
    ASSERT_EQ (styles.size(), 31u);
    EXPECT_EQ (styles[0].text, "StaticStyleAuto");
    // The automatic entry takes position 0, so a style's position is its number plus one: Jazz is
    // at 3 and is stored as style 2.
    EXPECT_EQ (styles[3].text, "StaticStyleJazz");
    for (juce::PopupMenu::MenuItemIterator it (*statics->subMenu); it.next();)
        if (it.getItem().text == "StaticStyleJazz")
            it.getItem().action();
    EXPECT_EQ (vis->currentEffect, 14);
    EXPECT_EQ (vis->staticStyle, 2);
    // Fetched again because the earlier entries are copies and would still show the old tick and
    // enabled state.
    modes = submenu (1, "VisualizationMode");
    EXPECT_TRUE (findEntry (modes, "StaticBackground")->enabled);
    EXPECT_TRUE (entriesOf (*findEntry (modes, "StaticBackground")->subMenu)[3].ticked);
}

TEST_F (CommandTable, WindowInformationDecidesTickAndEnabled)
{
    juce::PopupMenu menu;
    // The menu passes enabled; the window says lyrics need a track.
    MainMenuModel::addCommandItemWithIcon (menu, commands, mc.get(), Cmd::downloadLyrics, nullptr, true, {});
    // Without a window the given tick stands.
    MainMenuModel::addCommandItemWithIcon (menu, commands, nullptr, Cmd::mute, nullptr, true, "Own label");
    const auto entries = entriesOf (menu);
    ASSERT_EQ (entries.size(), 2u);
    // With no label given, the item takes the command's short name, and a given label replaces it.
    EXPECT_EQ (entries[0].text, "DownloadLyrics");
    EXPECT_FALSE (entries[0].enabled);
    EXPECT_FALSE (entries[0].ticked);
    EXPECT_EQ (entries[1].text, "Own label");
    EXPECT_TRUE (entries[1].ticked);

    // With an empty host the menus must still build. Parts that need a window shrink to a disabled
    // placeholder, as with the effects, or are left out, as with the recent entries and the whole
    // Tools menu.
    MainMenuModel lonely (commands, {});
    const auto lonelyPopup = lonely.getMenuForIndex (3, {});
    const auto settingsMenu = entriesOf (lonelyPopup);
    const auto* dsp = findEntry (settingsMenu, "DSPEffects");
    ASSERT_TRUE (dsp != nullptr && dsp->subMenu != nullptr);
    const auto effects = entriesOf (*dsp->subMenu);
    ASSERT_EQ (effects.size(), 3u);
    EXPECT_EQ (effects[2].text, "NoEffects");
    EXPECT_EQ (effects[2].id, MainMenuModel::noEffectsItem);
    EXPECT_FALSE (effects[2].enabled);
    EXPECT_EQ (textsOf (lonely.getMenuForIndex (0, {})),
               juce::StringArray ({ "OpenAudioFile", "OpenFolder", "RescanAllFolders", "---", "CloseWindow" }));
    EXPECT_TRUE (textsOf (lonely.getMenuForIndex (4, {})).isEmpty());
}

TEST_F (CommandTable, ToolsMenuOpensEveryToolWindow)
{
    juce::StringArray unavailable;
    // Collects the name of any tool that could not open, so the failure message below can list
    // them.
    mc->getToolsManager()->reportUnavailable = [&] (const juce::String& name) { unavailable.add (name); };
    // The marketplace opens and asks for the registry: nowhere but loopback.
    korvotest::ScopedEnv raw ("KORVO_TOOL_REGISTRY_URL", "http://127.0.0.1:1/registry.json");
    korvotest::ScopedEnv mirror ("KORVO_TOOL_REGISTRY_MIRROR_URL", "http://127.0.0.1:1/registry.json");
    MainMenuModel model (commands, mc->makeMenuModelHost());
    // Kept in a variable because the loop below walks it while the actions run.
    const auto tools = model.getMenuForIndex (4, {});
    juce::Array<int> ids;
    for (juce::PopupMenu::MenuItemIterator it (tools); it.next();)
        if (! it.getItem().isSeparator)
        {
            ids.add (it.getItem().itemID);
            EXPECT_NE (it.getItem().image, nullptr) << it.getItem().text;
            it.getItem().action();
        }
    // The ids are consecutive in menu order, with the separator skipped.
    EXPECT_EQ (ids, juce::Array<int> ({ 0x4c0f, 0x4c10, 0x4c11, 0x4c12, 0x4c13 }));
    EXPECT_TRUE (unavailable.isEmpty()) << unavailable.joinIntoString (",");
    EXPECT_NE (mc->getToolsManager()->getAIChatWindow(), nullptr);
    EXPECT_NE (mc->getToolsManager()->getDemucsWindow(), nullptr);
    EXPECT_NE (mc->getToolsManager()->getAudiogramWindow(), nullptr);
    // These two windows are not read through a getter here, so they are looked for by name among
    // the visible top-level windows.
    bool marketplaceShown = false, syncShown = false;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = juce::TopLevelWindow::getTopLevelWindow (i); w->isVisible())
        {
            marketplaceShown = marketplaceShown || w->getName() == "Plugin Marketplace";
            syncShown = syncShown || w->getName() == juce::translate ("LibrarySync");
        }
    EXPECT_TRUE (marketplaceShown);
    EXPECT_TRUE (syncShown);

    // The separator before the marketplace comes from its kind.
    const auto collected = mc->getToolsManager()->collectTools();
    // Four tools against five menu entries, since the assistant that heads the menu is not in this
    // list. The step from section 0 to 1 is where the separator goes.
    ASSERT_EQ (collected.size(), 4);
    EXPECT_EQ (collected[2].section, 0);
    EXPECT_EQ (collected[3].section, 1);
}

TEST_F (CommandTable, EscapeHotkeyLeavesVisualisationOnlyWhenActive)
{
    int exits = 0;
    table().hooks.exitVisualisation = [&] { ++exits; };
    // Callbacks are called directly, without a key press. Each is found by its enum value, so the
    // array order must match the enum.
    auto& actions = mc->getHotkeyManager().getActions();
    actions.getReference (HotkeyManager::stopOrExitVisualization).callback();
    EXPECT_EQ (exits, 0);
    // Set by hand, without entering visualisation, and put back below so that the window is not
    // torn down with the flag still on.
    mc->getVisualizationManager()->active = true;
    actions.getReference (HotkeyManager::stopOrExitVisualization).callback();
    EXPECT_EQ (exits, 1);
    mc->getVisualizationManager()->active = false;

    const bool muted = engine().isMuted.load();
    actions.getReference (HotkeyManager::mute).callback();
    EXPECT_NE (engine().isMuted.load(), muted);
    EXPECT_EQ (mc->getHotkeyManager().engine, &engine());
}

TEST_F (CommandTable, RecentWallpapersApplyOrOfferRemoval)
{
    auto& session = *mc->getSessionManager();
    // The kind comes from the extension alone, in either case: .MP4, .webm and .mov give 1, .exe
    // gives 2, and .png or no extension gives 0.
    const std::pair<const char*, int> kinds[] = { { "/w/a.MP4", 1 }, { "/w/b.webm", 1 }, { "/w/c.exe", 2 }, { "/w/d.png", 0 },
                                                  { "/w/e", 0 }, { "/w/f.mov", 1 } };
    for (const auto& [path, kind] : kinds)
        EXPECT_EQ (SessionManager::wallpaperKindFor (path), kind) << path;

    const auto there = tmp.file ("clip.mkv");
    // The file has to exist for the wallpaper to be applied at once, but its content does not
    // matter, so a .mkv holding one letter still counts as kind 1.
    ASSERT_TRUE (there.replaceWithText ("x"));
    juce::String applied;
    int appliedKind = -1;
    session.onApplyWallpaper = [&] (const juce::String& p, int k)
    {
        applied = p;
        appliedKind = k;
    };
    session.openRecentWallpaper (there.getFullPathName());
    EXPECT_EQ (applied, there.getFullPathName());
    EXPECT_EQ (appliedKind, 1);

    // Ends the test here on a machine without a display; the checks above have run by then.
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "the removal offer is a box";

    const auto gone = tmp.file ("gone.png");
    session.recentWallpaperFiles.addFile (gone);
    session.recentWallpaperFiles.addFile (there);
    // Cancel must come first, since the second pass needs the entry still in the list in order to
    // remove it.
    for (int answer : { 0, 1 })
    {
        // Returns before the box has been answered, so the message loop has to run for it to
        // appear.
        session.openRecentWallpaper (gone.getFullPathName());
        ASSERT_TRUE (runMessageLoopUntil ([] { return korvotest::findVisibleAlert() != nullptr; }, 5000));
        EXPECT_EQ (korvotest::findVisibleAlert()->getName(), "WallpaperNotFound");
        korvotest::findVisibleAlert()->exitModalState (answer);
        // Waiting for the box to close lets the answer take effect and keeps the next pass from
        // finding the old box.
        ASSERT_TRUE (runMessageLoopUntil ([] { return korvotest::findVisibleAlert() == nullptr; }, 5000));
        // Cancel keeps the entry; Delete removes it and asks for a menu refresh.
        EXPECT_EQ (session.recentWallpaperFiles.getAllFilenames().contains (gone.getFullPathName()), answer == 0);
    }
    EXPECT_EQ (session.recentWallpaperFiles.getAllFilenames(), juce::StringArray (there.getFullPathName()));
    // The removal is saved as well, without a separate save call.
    EXPECT_EQ (settings()->getValue (SessionManager::recentWallpaperKey), there.getFullPathName());
}

// The lyrics look sheet slides in over the window from its right edge; asked again while open, it
// stays the one sheet. Its notch switch reaches the shell's notch player.
TEST_F (CommandTable, LyricsSettingsOpensTheSheetOverTheWindow)
{
    // A fixed size, because the bounds checked below are worked out from 1200 by 800.
    mc->setSize (1200, 800);
    const auto before = warningsSoFar();
    EXPECT_TRUE (table().perform (Cmd::lyricsSettings));
    // No new warning means that the hook for this sheet was filled, unlike in the test that
    // empties it.
    EXPECT_EQ (warningsSoFar(), before);

    auto* sheet = mc->getLyricsSettingsPanel();
    ASSERT_NE (sheet, nullptr);
    EXPECT_EQ (sheet->getParentComponent(), mc.get());
    EXPECT_TRUE (sheet->isVisible());
    // It slides in below the title bar, whose window buttons stay in reach.
    ASSERT_NE (mc->getTitleBar(), nullptr);
    const int top = mc->getTitleBar()->getBottom();
    // Without this, a title bar of no height would let a sheet that starts at the very top pass
    // the next check.
    EXPECT_GT (top, 0);
    // The sheet is 400 wide and its left edge is at 1200, just outside the window. No message loop
    // has run yet, so the slide is still at its first position.
    EXPECT_EQ (sheet->getBounds(), juce::Rectangle<int> (1200, top, 400, 800 - top));
    // A higher child index lies further in front, so the overlay is directly behind the sheet and
    // above the rest of the window.
    EXPECT_EQ (mc->getIndexOfChildComponent (sheet->getOverlay()) + 1, mc->getIndexOfChildComponent (sheet));

    const int children = mc->getNumChildComponents();
    EXPECT_TRUE (table().perform (Cmd::lyricsSettings));
    // An unchanged child count shows that the second call added neither another sheet nor another
    // overlay.
    EXPECT_EQ (mc->getNumChildComponents(), children);

    // A made-up single click, passed straight to the switch as both the event's component and its
    // originator.
    sheet->showMiniPlayerSwitch.mouseDown ({ juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                             &sheet->showMiniPlayerSwitch, &sheet->showMiniPlayerSwitch, juce::Time(), {}, juce::Time(), 1,
                                             false });
    ASSERT_NE (mc->getShellManager(), nullptr);
    // Compares the two states with each other rather than with a fixed value, so the check does
    // not depend on how the switch started.
    EXPECT_EQ (mc->getShellManager()->notchLyricsShown, sheet->showMiniPlayerSwitch.isOn());
}
