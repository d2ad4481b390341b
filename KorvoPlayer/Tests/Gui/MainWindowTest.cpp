/*
 * Builds the real MainComponent and drives it through key presses, URL commands, clock ticks and
 * resizes, then checks the engine state, layout, settings and theme colours that result. The
 * fixture points the data folder at a temporary directory, waits for the window to report its
 * library loaded and then stores three silent tracks. Tests start playback through the window;
 * what it does at once is checked straight away, and what it posts is awaited by running the
 * message loop. Settings, theme colours, toasts and the online cover provider outlive a window, so
 * the order of closing a window, changing a setting and opening the next one matters throughout.
 * The shortcut table and the seek step rule are also tested without a window.
 */
#include <gtest/gtest.h>
#include "Audio/StreamServer.h"
#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Support/KeptFiles.h"
#include "Support/TestUtil.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/HotkeyManager.h"
#include "UI/PageManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Theme/Theme.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

using korvotest::TempDir;
using korvotest::runMessageLoopUntil;

namespace
{
// Borrowed pointer: the shared application properties own the file. SetUp and TearDown test it for
// null before use.
juce::PropertiesFile* settings() { return SharedSettings::getAppProperties().getUserSettings(); }

// Keeps the paths in order of arrival, so a test can check both how many notices came and for
// which file. An instance lives on the test's stack while the engine lives until TearDown, so it
// has to be removed from the engine before the test returns.
struct FinishedCounter : public PlaybackStateListener
{
    void onTrackFinished (const MusicFile& f) override { finished.add (f.filePath); }
    juce::StringArray finished;
};

// A main window over a library of three one-minute tracks. Without a sound card the transport
// is prepared by hand and does not move, so positions read exactly what was asked.
class MainWindowComponent : public ::testing::Test
{
protected:
    // The data folder is redirected before the window exists, so that the window starts from the
    // temporary one. The stored shortcuts are dropped before that too, because the key tests count
    // on the built-in table.
    void SetUp() override
    {
        previousData = AppPaths::getDataFolder();
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        if (auto* s = settings())
            s->removeValue (HotkeyManager::settingsKey);
        makeWindow();

        // Playback opens these files, so they have to exist on disk and not just as library rows.
        // A low sample rate keeps a minute small: 60 s at 8000 Hz is 480,000 samples.
        for (const char* name : { "a", "b", "c" })
        {
            const auto f = tmp.file (juce::String (name) + ".wav");
            korvotest::writeSilentWav (f, 60.0, 8000.0, 1);
            MusicFile m;
            m.filePath = f.getFullPathName();
            m.fileName = f.getFileName();
            m.title = juce::String ("Title ") + name;
            m.artist = "Artist";
            m.duration = 60.0;
            tracks.add (m);
        }
        // The tracks are stored before the playlist items and the view are refreshed, so that the
        // refresh can find them.
        auto& lib = mc->getMusicLibrary();
        ASSERT_TRUE (lib.database->upsertTracks (tracks));
        lib.rebuildPlaylistItems();
        lib.updateViewPlaylist (0);
    }

    // Also called in the middle of a test to open a second window. It does not clear the stored
    // settings, which lets a test see what the previous window left there. A failed ASSERT_ leaves
    // this function but not the caller; the failure is still recorded.
    void makeWindow()
    {
        mc = std::make_unique<MainComponent>();
        bool loaded = false;
        mc->onLibraryLoaded = [&loaded] { loaded = true; };
        // Ten seconds is the limit, not a delay: the wait ends as soon as the load is reported.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return loaded; }, 10000));
        // A JUCE transport with no sample rate reports a length and position of 0. Without this
        // call the seeks in the tests could not be read back on a machine with no output device.
        if (! engine().hasOutputDevice())
            engine().transportSource.prepareToPlay (512, 44100.0);
    }

    // The window goes first because it saves its shortcut table while closing; if the key were
    // removed earlier, that save would put it back for the next test. The data folder is switched
    // back last, when the window is done with it.
    void TearDown() override
    {
        mc.reset();
        if (auto* s = settings())
            s->removeValue (HotkeyManager::settingsKey);
        // The manager is a singleton, so toasts left here would still be there when the next test
        // counts them.
        NotificationManager::getInstance().shutdown();
        AppPaths::setDataFolderOverride (previousData);
    }

    PlaybackEngine& engine() { return mc->getPlaybackEngine(); }

    // Starts the list through the window and confirms the start, so that later checks do not run
    // on an engine that never played.
    void playList (const juce::Array<MusicFile>& list, int index)
    {
        mc->playFileAtIndex (list, index);
        ASSERT_EQ (engine().currentIndex.load(), index);
        ASSERT_TRUE (engine().isPlaying.load());
    }

    // The transport has stopped by itself this far before the end while the engine still plays.
    void endTrack (double secondsBeforeEnd = 0.3)
    {
        // On a 60-second track the default lands at 59.7 s, within the last second that the clock
        // accepts as an end. Passing 5.0 lands at 55 s, which it takes as an early stop.
        engine().seekToPosition (engine().getTransportLengthSeconds() - secondsBeforeEnd);
        // Without a sound card no audio callback has played from the transport: its stop takes
        // effect at once.
        engine().transportSource.stop();
        ASSERT_FALSE (engine().transportSource.isPlaying());
        ASSERT_TRUE (engine().isPlaying.load());
    }

    // Calls the handler directly, so neither keyboard focus nor a native key event is needed. The
    // result tells whether the window used the key.
    bool press (int code, juce::ModifierKeys mods = {}) { return mc->keyPressed (juce::KeyPress (code, mods, 0)); }

    // Members are destroyed in reverse order, so the directory, declared first, is removed after
    // everything that may refer to its files.
    TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
    juce::Array<MusicFile> tracks;
};
} // namespace

//==================================================================================================
// Shortcut table

TEST (HotkeyManager, RestoreFromTheStoredTable)
{
    // The table is stored in a properties file of its own, apart from the application's settings.
    TempDir tmp;
    juce::PropertiesFile::Options o;
    o.applicationName = "hotkeys";
    o.filenameSuffix = "settings";
    o.folderName = tmp.file ("cfg").getFullPathName();
    juce::PropertiesFile store (o);

    // Never restored, so it supplies the expected code for every action that a case does not list
    // as changed.
    const HotkeyManager builtIn;
    const int space = juce::KeyPress::spaceKey;
    struct Case
    {
        const char* label;
        const char* stored; // null: no value
        std::vector<std::pair<int, int>> changed; // index, key code
    };
    // Bad entries are skipped one at a time and leave the built-in code standing. The element with
    // keyCode 70 has no index: were that read as 0, action 0 would become 70 and the case would
    // fail. "x9" converts to the number 0, which is then ignored like any other zero code.
    const Case cases[] = {
        { "nothing stored", nullptr, {} },
        { "not XML", "<Hotkeys><Key index=", {} },
        { "codes applied", "<Hotkeys><Key index=\"0\" keyCode=\"80\"/><Key index=\"6\" keyCode=\"77\"/></Hotkeys>", { { 0, 80 }, { 6, 77 } } },
        { "index 10 and -1 ignored", "<Hotkeys><Key index=\"10\" keyCode=\"80\"/><Key index=\"-1\" keyCode=\"81\"/></Hotkeys>", {} },
        { "code 0 and missing code ignored", "<Hotkeys><Key index=\"1\" keyCode=\"0\"/><Key index=\"2\"/><Key keyCode=\"70\"/></Hotkeys>", {} },
        { "tag names do not matter", "<Anything><Other index=\"3\" keyCode=\"72\"/></Anything>", { { 3, 72 } } },
        { "later element wins", "<Hotkeys><Key index=\"5\" keyCode=\"70\"/><Key index=\"5\" keyCode=\"71\"/></Hotkeys>", { { 5, 71 } } },
        { "text not starting with digits reads 0", "<Hotkeys><Key index=\"4\" keyCode=\"x9\"/></Hotkeys>", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        if (c.stored == nullptr)
            store.removeValue (HotkeyManager::settingsKey);
        else
            store.setValue (HotkeyManager::settingsKey, c.stored);
        // A new table for each case, so that codes applied by an earlier case cannot show up in
        // this one.
        HotkeyManager table;
        table.restoreHotkeys (&store);
        // Stops here on a wrong size, because the loop below indexes ten actions.
        ASSERT_EQ (table.getActions().size(), 10);
        for (int i = 0; i < 10; ++i)
        {
            // For "codes applied", action 0 is expected to be 80, action 6 to be 77 and the other
            // eight to equal the built-in table.
            int expected = builtIn.getActions()[i].keyCode;
            for (auto [index, code] : c.changed)
                if (index == i)
                    expected = code;
            EXPECT_EQ (table.getActions()[i].keyCode, expected) << "action " << i;
        }
    }
    // The loop compares against the built-in table itself and would not notice if that table
    // changed, so a few of its codes are pinned here.
    EXPECT_EQ (builtIn.getActions()[0].keyCode, space);
    EXPECT_EQ (builtIn.getActions()[6].keyCode, 'm');
    EXPECT_EQ (builtIn.getActions()[7].keyCode, juce::KeyPress::numberPad0);

    // What is saved comes back.
    HotkeyManager edited;
    // getReference edits the action inside the table; a copy of the element would leave nothing
    // changed to save.
    edited.getActions().getReference (2).keyCode = 'F';
    edited.saveHotkeys (&store);
    HotkeyManager restored;
    restored.restoreHotkeys (&store);
    EXPECT_EQ (restored.getActions()[2].keyCode, 'F');
    EXPECT_EQ (restored.getActions()[2].name, "Forward 10s");
}

TEST (HotkeyManager, LettersMatchWithoutRegardToCase)
{
    // The bracket and at-sign pairs lie 32 apart, just like the two cases of a letter: '[' is 91
    // and '{' is 123, '@' is 64 and '`' is 96. A comparison that merely ignored that one bit would
    // match them, so folding has to be limited to letters.
    const struct { int stored, pressed; bool match; } cases[] = {
        { 'm', 'M', true }, { 'M', 'm', true }, { 'm', 'm', true }, { 'm', 'N', false },
        { '[', '{', false }, { '@', '`', false }, { 32, 32, true }, { juce::KeyPress::numberPad0, juce::KeyPress::numberPad1, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (HotkeyManager::keyCodesMatch (c.stored, c.pressed), c.match) << c.stored << " " << c.pressed;
}

//==================================================================================================
// Keys

TEST_F (MainWindowComponent, EveryBuiltInKeyDrivesTheEngine)
{
    auto& e = engine();
    playList (tracks, 1);
    // Halfway through the track the arrows have room on both sides: one step right gives 40, two
    // steps left give 20, and neither end of the track cuts a step short.
    e.seekToPosition (30.0);

    EXPECT_TRUE (press (juce::KeyPress::spaceKey));
    EXPECT_FALSE (e.isPlaying.load());
    EXPECT_TRUE (press (juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier)); // modifiers are not compared
    EXPECT_TRUE (e.isPlaying.load());

    EXPECT_TRUE (press (juce::KeyPress::rightKey));
    EXPECT_DOUBLE_EQ (e.transportSource.getCurrentPosition(), 40.0);
    EXPECT_TRUE (press (juce::KeyPress::leftKey));
    EXPECT_TRUE (press (juce::KeyPress::leftKey));
    EXPECT_DOUBLE_EQ (e.transportSource.getCurrentPosition(), 20.0);

    // The built-in Mute holds "m"; key presses report letters upper-case.
    const float level = e.volumeLinear;
    EXPECT_TRUE (press ('M'));
    EXPECT_TRUE (e.isMuted.load());
    EXPECT_TRUE (press ('M', juce::ModifierKeys::ctrlModifier));
    EXPECT_FALSE (e.isMuted.load());
    EXPECT_FLOAT_EQ (e.volumeLinear, level);

    // Sequential comes last on purpose: the next and previous checks below need plain list order,
    // going from index 1 to 2 and back to 1.
    const struct { int key; int mode; } modes[] = {
        { juce::KeyPress::numberPad0, PlaybackEngine::Random },
        { juce::KeyPress::numberPad2, PlaybackEngine::RepeatOne },
        { juce::KeyPress::numberPad1, PlaybackEngine::Sequential },
    };
    for (const auto& m : modes)
    {
        EXPECT_TRUE (press (m.key));
        EXPECT_EQ (e.playbackMode, m.mode) << m.key;
    }

    // "Next" advances in the sequential order (it used to restart only in repeat-one).
    EXPECT_TRUE (press (juce::KeyPress::downKey));
    EXPECT_EQ (e.currentIndex.load(), 2);
    EXPECT_EQ (e.currentFile.filePath, tracks[2].filePath);
    EXPECT_TRUE (press (juce::KeyPress::upKey));
    EXPECT_EQ (e.currentIndex.load(), 1);

    EXPECT_TRUE (press (juce::KeyPress::escapeKey));
    EXPECT_FALSE (e.isPlaying.load());

    // Returning false for a key with no action lets JUCE offer it to other handlers.
    EXPECT_FALSE (press ('Q'));
    EXPECT_FALSE (press (juce::KeyPress::returnKey)); // no playlist panel is open
}

TEST_F (MainWindowComponent, StoredShortcutsAreAppliedAndSavedAtQuit)
{
    auto& table = mc->getHotkeyManager();
    // The live table is edited in place and no save is called here, so the new codes can reach the
    // next window just through the save made on closing.
    table.getActions().getReference (HotkeyManager::mute).keyCode = 'K';
    table.getActions().getReference (HotkeyManager::playPause).keyCode = 'P';
    mc.reset(); // the window saves its table on the way out

    makeWindow();
    auto& e = engine();
    EXPECT_EQ (mc->getHotkeyManager().getActions()[HotkeyManager::mute].keyCode, 'K');
    playList (tracks, 0);
    // The stored code is 'K' and the pressed one 'k': the folding of letter case also applies to
    // codes that came from the settings.
    EXPECT_TRUE (press ('k'));
    EXPECT_TRUE (e.isMuted.load());
    // A new code replaces the built-in one instead of being added beside it, so the old key must
    // come back unused.
    EXPECT_FALSE (press ('M')); // no longer bound
    EXPECT_TRUE (press ('P'));
    EXPECT_FALSE (e.isPlaying.load());
    EXPECT_FALSE (press (juce::KeyPress::spaceKey));
}

TEST (MainWindowKeys, VisualisationArrowsSeekFurtherInLongRecordings)
{
    // The step depends on the length: 10 s below 300 s, 15 s from 300 s and 30 s from 1800 s, with
    // each boundary value belonging to the longer step. The target is then held between 0 and the
    // length: 5 - 10 gives 0, and 235 + 10 gives 240. A length of 0 therefore yields 0 wherever
    // the position was.
    const struct { double position, duration; bool forward; double target; } cases[] = {
        { 100, 240, true, 110 },     // 4 minutes: 10 s
        { 100, 1200, true, 115 },    // 20 minutes: 15 s
        { 100, 2400, false, 70 },    // 40 minutes: 30 s
        { 100, 299.9, true, 110 },
        { 100, 300, true, 115 },
        { 100, 1800, true, 130 },
        { 5, 240, false, 0 },        // not below the start
        { 235, 240, true, 240 },     // not past the end
        { 50, 0, true, 0 },          // unknown length
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (MainComponent::adaptiveSeekTarget (c.position, c.duration, c.forward), c.target)
            << c.position << " of " << c.duration;
}

//==================================================================================================
// URL commands

TEST_F (MainWindowComponent, UrlCommands)
{
    auto& e = engine();
    // The space in the name is what makes the two encodings tried further down differ.
    const auto spaced = tmp.file ("a b.wav");
    korvotest::writeSilentWav (spaced, 2.0, 8000.0, 1);

    struct Case
    {
        const char* url;
        double startAt;                 // position before the command
        // A closure, because it has to read the engine after the command has run, not when the
        // table is built.
        std::function<bool()> check;
    };
    // The small tolerance allows for positions being converted between seconds and samples.
    const auto at = [&e] (double s) { return [&e, s] { return std::abs (e.transportSource.getCurrentPosition() - s) < 1.0e-6; }; };
    const auto playing = [&e] (bool p) { return [&e, p] { return e.isPlaying.load() == p; }; };
    const auto index = [&e] (int i) { return [&e, i] { return e.currentIndex.load() == i; }; };

    // The cases run in order on one engine, and just the position is set anew for each. Playing
    // state and index carry over: the first row pauses, the second resumes; "next" moves 0 to 1,
    // "prev" moves 1 to 0 and "previous" wraps 0 to 2. A row added or moved changes what the rows
    // after it start from.
    playList (tracks, 0);
    // Seek: a negative position is refused and leaves 12, text without a number reads as 0, 90 is
    // cut to the length of 60, and "7.5s" keeps its leading number. Rewind uses 10 s when no
    // amount is given and also when it is 0, so 30 becomes 20 in both rows. Command and parameter
    // names match in either case, and unknown parameters are passed over.
    const Case cases[] = {
        { "korvoplayer://PLAY", 0, playing (false) },         // the toggle: while playing it pauses
        { "korvoplayer://play", 0, playing (true) },
        { "korvoplayer://toggle", 0, playing (false) },
        { "korvoplayer://play", 0, playing (true) },
        { "korvoplayer://pause", 0, playing (false) },
        { "  korvoplayer://Seek?POS=30  ", 0, at (30) },
        { "korvoplayer://seek", 12, at (0) },
        { "korvoplayer://seek?pos=-5", 12, at (12) },
        { "korvoplayer://seek?pos=abc", 12, at (0) },
        { "korvoplayer://seek?pos=90", 12, at (60) },
        { "korvoplayer://seek?pos=7.5s", 12, at (7.5) },
        { "korvoplayer://rewind", 30, at (20) },
        { "korvoplayer://rewind?seconds=0", 30, at (20) },
        { "korvoplayer://rewind?seconds=15", 30, at (15) },
        { "korvoplayer://rewind?seconds=15", 4, at (0) },
        { "korvoplayer://forward?seconds=600", 30, at (60) },
        { "korvoplayer://forward?foo=1&SECONDS=5", 30, at (35) },
        { "korvoplayer://play/", 30, at (30) },               // not a command
        { "korvoplayer:/next", 30, index (0) },               // no "://"
        { "other://next", 0, index (1) },                     // the scheme is not checked
        { "korvoplayer://prev", 0, index (0) },
        { "korvoplayer://previous", 0, index (2) },           // wraps to the last
        { "korvoplayer://stop", 0, playing (false) },
    };
    for (const auto& c : cases)
    {
        // The start position doubles as evidence: a command that is not recognised leaves it
        // untouched, which is how "play/" is shown to do nothing.
        e.seekToPosition (c.startAt);
        mc->handleUrlScheme (c.url);
        EXPECT_TRUE (c.check()) << c.url << " (position " << e.transportSource.getCurrentPosition() << ", index "
                                << e.currentIndex.load() << ")";
    }

    // Three shuffles bring the order back.
    const int mode = e.playbackMode;
    mc->handleUrlScheme ("korvoplayer://shuffle");
    // A command that did nothing would also end on the starting mode after three calls, so the
    // first step is checked to have changed it.
    EXPECT_NE (e.playbackMode, mode);
    mc->handleUrlScheme ("korvoplayer://shuffle");
    mc->handleUrlScheme ("korvoplayer://shuffle");
    EXPECT_EQ (e.playbackMode, mode);

    // The favourite command takes no path and acts on the current track, so a known one is started
    // first. The second call must undo the first.
    playList (tracks, 1);
    mc->handleUrlScheme ("korvoplayer://favorite");
    EXPECT_TRUE (mc->getMusicLibrary().isFavorite (tracks[1].filePath));
    mc->handleUrlScheme ("korvoplayer://favorite");
    EXPECT_FALSE (mc->getMusicLibrary().isFavorite (tracks[1].filePath));

    // Open: percent escapes and "+" decode; a path cut at an unencoded "=" names nothing.
    const auto encoded = juce::URL::addEscapeChars (spaced.getFullPathName(), false);
    for (const auto& url : { "korvoplayer://open?path=" + encoded, "korvoplayer://open?path=" + spaced.getFullPathName().replace (" ", "+") })
    {
        // Stops and blanks the current file, so that the second address cannot pass on the result
        // of the first.
        e.stop();
        e.currentFile = MusicFile();
        mc->handleUrlScheme (url);
        // Opening finishes later through the message loop, hence the wait. The refusals below need
        // none, as nothing has been started by the time the call returns.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return e.currentFile.filePath == spaced.getFullPathName(); }, 20000)) << url;
    }
    const auto before = e.currentFile.filePath;
    mc->handleUrlScheme ("korvoplayer://open?path=" + tmp.file ("x=y.wav").getFullPathName());
    mc->handleUrlScheme ("korvoplayer://open?path=" + tmp.get().getFullPathName()); // a folder
    EXPECT_FALSE (mc->isOpeningFile());
    EXPECT_EQ (e.currentFile.filePath, before);
}

TEST_F (MainWindowComponent, SeekCommandsNeedAKnownLength)
{
    auto& e = engine();
    // The fixture fills the library but starts no track, so the transport has no length yet. With
    // a loaded track the two commands below would move the position, and the test would mean
    // nothing.
    ASSERT_LE (e.getTransportLengthSeconds(), 0.0);
    mc->handleUrlScheme ("korvoplayer://seek?pos=5");
    mc->handleUrlScheme ("korvoplayer://forward");
    EXPECT_DOUBLE_EQ (e.transportSource.getCurrentPosition(), 0.0);
}

//==================================================================================================
// Playback clock

TEST_F (MainWindowComponent, EndOfTrackAdvancesFromTheCurrentPlaceInTheList)
{
    auto& e = engine();
    FinishedCounter counter;
    e.addPlaybackListener (&counter);

    struct Case
    {
        const char* label;
        juce::Array<MusicFile> list;
        int start;
        // Each end starts from the track that the previous one started, so the values form a chain
        // and not separate cases.
        std::vector<int> expected; // indices played by the following ends
    };
    const auto& a = tracks[0];
    const auto& b = tracks[1];
    const auto& c = tracks[2];
    // In the first case the list starts at its second "a", index 2. The ends lead to 3, wrap to 0
    // and go on to 1. A search for the current file by path would find "a" at index 0 and go to 1
    // instead of 3, so the place in the list has to come from the index.
    const Case cases[] = {
        // A file listed twice: from its second place the list goes on, it does not go back.
        { "file listed twice", { a, b, a, c }, 2, { 3, 0, 1 } },
        { "first of three", { a, b, c }, 0, { 1, 2, 0 } },
        { "single item", { b }, 0, { 0 } },
    };
    for (const auto& cs : cases)
    {
        SCOPED_TRACE (cs.label);
        playList (cs.list, cs.start);
        for (int expected : cs.expected)
        {
            // The engine's playing flag stays set while its transport has stopped; the tick that
            // follows takes that difference, close to the end, as the end of the track.
            endTrack();
            mc->onPlaybackTick();
            EXPECT_EQ (e.currentIndex.load(), expected);
            EXPECT_EQ (e.currentFile.filePath, cs.list[expected].filePath);
            EXPECT_TRUE (e.isPlaying.load());
        }
    }

    // A transport that stopped more than a second before the end starts nothing.
    playList ({ a, b }, 0);
    endTrack (5.0);
    mc->onPlaybackTick();
    EXPECT_EQ (e.currentIndex.load(), 0);
    e.removePlaybackListener (&counter);
}

TEST_F (MainWindowComponent, RepeatOneRestartsAndNotifiesOncePerTrack)
{
    auto& e = engine();
    FinishedCounter counter;
    e.addPlaybackListener (&counter);
    playList (tracks, 1);
    e.setPlaybackMode (PlaybackEngine::RepeatOne);

    // Three rounds, so that one notice for each restart would show up as three entries in the
    // counter instead of one.
    for (int round = 0; round < 3; ++round)
    {
        endTrack();
        mc->onPlaybackTick();
        // The same item must be really running again from the start, not merely marked as playing.
        EXPECT_DOUBLE_EQ (e.transportSource.getCurrentPosition(), 0.0);
        EXPECT_TRUE (e.transportSource.isPlaying());
        EXPECT_EQ (e.currentIndex.load(), 1);
    }
    // Notices are posted and reach the listener when messages run, so they are delivered before
    // the count is read.
    ASSERT_TRUE (korvotest::runPostedMessages (2)); // the engine's notices
    EXPECT_EQ (counter.finished, juce::StringArray { tracks[1].filePath });

    // An early stop clears the finished mark: the next end notifies again.
    endTrack (5.0);
    mc->onPlaybackTick();
    endTrack();
    mc->onPlaybackTick();
    // The count is cumulative: one notice from the three rounds above and one from this end.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return counter.finished.size() == 2; }, 5000));
    e.removePlaybackListener (&counter);
}

TEST_F (MainWindowComponent, TheClockPostsProgressOnEvenTicksAndStopsWithoutASource)
{
    struct Progress : public PlaybackStateListener
    {
        void onPlaybackProgress (double p, double len) override { seen.push_back ({ p, len }); }
        std::vector<std::pair<double, double>> seen;
    } progress;
    auto& e = engine();
    e.addPlaybackListener (&progress);
    playList (tracks, 0);
    e.seekToPosition (12.0);
    // The order matters: deliver the start notices, stop the timer, deliver what its last tick
    // posted, and then empty the list. Otherwise entries from the start or from the real clock
    // would mix with those of the four ticks below.
    ASSERT_TRUE (korvotest::runPostedMessages (3)); // the start notifications
    mc->stopTimer (MainComponent::levelTimerId);     // the ticks are driven here
    ASSERT_TRUE (korvotest::runPostedMessages (2));  // and what the clock's last tick posted
    progress.seen.clear();
    const int first = mc->getProgressTickCount();
    // Four ticks in a row hold exactly two even counts whatever the counter started at, so the
    // expected number of posts does not depend on how long the real clock ran before.
    for (int i = 0; i < 4; ++i)
        mc->onPlaybackTick();
    EXPECT_EQ (mc->getProgressTickCount(), first + 4);
    ASSERT_TRUE (korvotest::runPostedMessages (2));
    ASSERT_EQ (progress.seen.size(), 2u);
    EXPECT_DOUBLE_EQ (progress.seen[0].first, 12.0);
    EXPECT_DOUBLE_EQ (progress.seen[0].second, 60.0);

    e.stopAndClearPlayback();
    mc->timerCallback (MainComponent::levelTimerId);
    EXPECT_FALSE (mc->isTimerRunning (MainComponent::levelTimerId));
    e.removePlaybackListener (&progress);
}

// The spectrum analyser (an FFT every 1024 samples on the audio thread) runs only while
// something shows it: the now-playing page, the DSP page, or a remote client that read it lately.
TEST_F (MainWindowComponent, TheClockRunsTheSpectrumAnalyserOnlyWhileSomethingShowsIt)
{
    auto& e = engine();
    auto& analyser = e.fftAnalyzer;
    playList (tracks, 0);
    // Lets the messages caused by starting the track run out before the clock is taken over by
    // hand.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    mc->stopTimer (MainComponent::levelTimerId); // the ticks are driven here
    // The starting page must be one that shows no spectrum, or the first check below would be
    // meaningless.
    ASSERT_EQ (mc->getCurrentView(), MainView::Favorites);

    // Runs one tick and reads the flag at once: switching a page or noting a read is followed by a
    // tick before the change is expected.
    const auto afterTick = [&] { mc->onPlaybackTick(); return analyser.enabled.load(); };
    EXPECT_FALSE (afterTick()) << "nothing shows the spectrum";
    mc->getPageManager()->showNowPlayingPage();
    EXPECT_TRUE (afterTick());
    mc->getPageManager()->showPageForView (MainView::Dsp);
    EXPECT_TRUE (afterTick());
    mc->getPageManager()->showPageForView (MainView::Favorites);
    EXPECT_FALSE (afterTick());
    // The favourites page is still in front, so the analyser can be switched on here by nothing
    // but the remote read.
    analyser.noteRemoteRead();
    EXPECT_TRUE (afterTick()) << "a remote client reads it";

    // The remote read is still recent, yet pausing must win over it.
    e.pause();
    EXPECT_FALSE (afterTick()) << "nothing plays";
}

//==================================================================================================
// Layout inside the real window

TEST_F (MainWindowComponent, WindowPlacesItsPartsAndCollapsesTheSidebar)
{
    // The bottom bar is 74 high, so it starts at 972 - 74 = 898.
    mc->setSize (1728, 972);
    EXPECT_EQ (mc->getTitleBar()->getBounds(), juce::Rectangle<int> (0, 0, 1728, 48));
    EXPECT_EQ (mc->getBottomBar().getBounds(), juce::Rectangle<int> (0, 898, 1728, 74));
    // The sidebar's 4-point divider stands at the column's right edge, beside the list; eight
    // rows of 30, the selected one of 36 and 2 to spare.
    EXPECT_EQ (mc->getNavList().getBounds(), juce::Rectangle<int> (0, 60, 296, 278));
    // A square of 50 centred in the bar's height of 74 leaves 12 above and below: 898 + 12 = 910.
    EXPECT_EQ (mc->getCoverHotspot(), juce::Rectangle<int> (24, 910, 50, 50));
    // The first scan ends on the favourites page and its entry.
    EXPECT_EQ (mc->getNavList().getSelectedRow(), 5);
    EXPECT_EQ (mc->getCurrentView(), MainView::Favorites);
    EXPECT_EQ (mc->getNavModel().getNumRows(), 9);

    // The reference width is the first one the layout saw (1280 at construction): threshold 900.
    mc->setSize (900, 700);
    // The threshold is inclusive: a width of exactly 900 collapses the sidebar, and 1000 opens it
    // again.
    EXPECT_TRUE (mc->getSidebarState().collapsed);
    EXPECT_TRUE (mc->getNavModel().compact);
    EXPECT_EQ (mc->getNavList().getWidth(), 64);
    mc->setSize (1000, 700);
    EXPECT_FALSE (mc->getNavModel().compact);
    EXPECT_EQ (mc->getNavList().getWidth(), 296);

    // Dragging the window edge: the layout waits for the button to be let go.
    bool held = true;
    // Takes the place of the real mouse button state, so the test decides when the drag ends.
    mc->leftButtonProbe = [&held] { return held; };
    mc->setSize (1600, 900);
    EXPECT_TRUE (mc->isLayoutPending());
    // Still the place for the old height, 700 - 74, although the window is already 900 high. Once
    // the button is up, the bar moves to 900 - 74 = 826.
    EXPECT_EQ (mc->getBottomBar().getY(), 626);
    // The animation timer is what checks the button again. Its callback is called by hand, once
    // with the button held and once after it is let go.
    mc->timerCallback (MainComponent::uiAnimationTimerId);
    EXPECT_TRUE (mc->isLayoutPending());
    held = false;
    mc->timerCallback (MainComponent::uiAnimationTimerId);
    EXPECT_FALSE (mc->isLayoutPending());
    EXPECT_EQ (mc->getBottomBar().getBounds(), juce::Rectangle<int> (0, 826, 1600, 74));
    // The probe refers to a local variable, while the window lives on until TearDown.
    mc->leftButtonProbe = nullptr;
}

TEST_F (MainWindowComponent, BottomBarSlidesHidesAtOnceAndLetsClicksThroughWhenFaint)
{
    mc->setSize (1200, 800);
    auto& bar = mc->getBottomBar();

    // A target this close to 0 counts as hidden and takes effect within the call: visibility reads
    // 0 rather than 0.0005, and the opacity is back at 1 for the next time the bar is shown.
    mc->animateBottomBarTo (0.0005f);
    EXPECT_FALSE (bar.isVisible());
    EXPECT_FLOAT_EQ (bar.getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (mc->getBottomBarVisibility(), 0.0f);
    // The sidebar list belongs to the window and not to the bar, so hiding the bar must not take
    // it along.
    EXPECT_EQ (mc->getNavList().getParentComponent(), mc.get());

    mc->animateBottomBarTo (0.05f);
    EXPECT_TRUE (bar.isVisible());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (mc->getBottomBarVisibility() - 0.05f) < 1.0e-6f; }, 5000));
    // Both start as true, so a false afterwards can have come from the bar alone.
    bool self = true, children = true;
    bar.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self); // at 0.05 or less every click goes through

    mc->animateBottomBarTo (0.3f);
    mc->animateBottomBarTo (1.0f); // replaces the running slide
    // Compared exactly: the slide has to finish on its target, not merely near it.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return mc->getBottomBarVisibility() == 1.0f; }, 5000));
    bar.getInterceptsMouseClicks (self, children);
    EXPECT_TRUE (self);
    EXPECT_FLOAT_EQ (bar.getAlpha(), 1.0f);
}

TEST_F (MainWindowComponent, TransportStripAndShareFollowTheCurrentFile)
{
    auto& bar = mc->getBottomBar();
    EXPECT_TRUE (bar.getTitle().isEmpty());
    playList (tracks, 2);
    // The strip learns of the new track through posted notices, so its title is awaited; artist
    // and duration are read once the title has arrived.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return bar.getTitle() == "Title c"; }, 5000));
    EXPECT_EQ (bar.getArtist(), "Artist");
    EXPECT_DOUBLE_EQ (bar.getTrackDuration(), 60.0);

    // A marker text: here it must be overwritten, and in the second half it must survive.
    juce::SystemClipboard::copyTextToClipboard ("before");
    auto& notes = NotificationManager::getInstance();
    // Later checks are relative to this count. As toasts are indexed from 0, the old count is also
    // the index of the new one.
    const int toasts = notes.getNumVisibleToasts();
    mc->shareCurrentTrackViaSystem();
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "Title c - Artist\n" + tracks[2].filePath);
    // The window says it was copied, over itself.
    ASSERT_EQ (notes.getNumVisibleToasts(), toasts + 1);
    EXPECT_EQ (notes.getVisibleToast (toasts)->getParentComponent(), mc.get());
    EXPECT_EQ (notes.getVisibleToast (toasts)->getTitle(), TRANS ("Share"));

    // A file that is gone (or a stream) shares nothing.
    juce::SystemClipboard::copyTextToClipboard ("before");
    // Title and artist stay filled in, so the refusal must come from the path leading to no file.
    engine().currentFile.filePath = tmp.file ("gone.wav").getFullPathName();
    mc->shareCurrentTrackViaSystem();
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "before");
    EXPECT_EQ (notes.getNumVisibleToasts(), toasts + 1);
    // Drops the toast while the window it sits on still exists. TearDown calls this again, so
    // repeated calls have to be harmless.
    notes.shutdown();
}

TEST_F (MainWindowComponent, MuteToggleKeepsTheLevelAndNotifiesTwice)
{
    struct Mute : public PlaybackStateListener
    {
        void onMuteStateChanged (bool m) override { seen.push_back (m); }
        std::vector<bool> seen;
    } mute;
    auto& e = engine();
    e.addPlaybackListener (&mute);
    // A level other than full or silent, so that a mute which wrote to the volume would show.
    e.setVolumeLinear (0.4f);
    mc->toggleMute();
    EXPECT_TRUE (e.isMuted.load());
    EXPECT_FLOAT_EQ (e.volumeLinear, 0.4f);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return mute.seen.size() == 2; }, 5000));
    // One toggle delivers the same value twice, so a listener must treat it as a state and not
    // flip something on each call. The outer parentheses keep the commas of the initialiser from
    // splitting the macro's arguments.
    EXPECT_EQ (mute.seen, (std::vector<bool> { true, true }));
    e.removePlaybackListener (&mute);
}

TEST_F (MainWindowComponent, MutedFastExitStoresThePreMuteLevelAndTheShortcuts)
{
    auto& e = engine();
    playList (tracks, 0);
    e.setVolumeLinear (0.35f);
    mc->toggleMute();
    // Changed just before the exit and read back while the window is still alive, so the save must
    // come from prepareForFastExit and not from the destructor.
    mc->getHotkeyManager().getActions().getReference (HotkeyManager::next).keyCode = 'N';
    mc->prepareForFastExit();

    auto* s = settings();
    ASSERT_NE (s, nullptr);
    // The fallback of -1 makes a missing value fail. The tolerance is needed because 0.35f widened
    // to double is not exactly 0.35.
    EXPECT_NEAR (s->getDoubleValue ("lastVolumeLinear", -1.0), 0.35, 1.0e-6);
    const auto table = s->getXmlValue (HotkeyManager::settingsKey);
    ASSERT_NE (table, nullptr);
    // Finds the element by its place among the children, so this relies on the table being written
    // in action order; restoring goes by the index attribute instead.
    EXPECT_EQ (table->getChildElement (HotkeyManager::next)->getIntAttribute ("keyCode"), 'N');
    EXPECT_FALSE (e.isPlaying.load());
    EXPECT_FALSE (mc->isTimerRunning (MainComponent::levelTimerId));
}

TEST_F (MainWindowComponent, SidebarInkHooksActWhileTheWindowLives)
{
    // The split lies between grey 0x7F and 0x80, that is 127 and 128 of 255. Opacity does not
    // decide it: partly transparent black still counts as dark.
    const struct { juce::uint32 colour; bool dark; } brightness[] = {
        { 0xFFFFFFFF, false }, { 0xE6000000, true }, { 0xFF7F7F7F, true }, { 0xFF808080, false }, { 0xFF8A8A8A, false },
    };
    for (const auto& c : brightness)
        EXPECT_EQ (MainComponent::isDarkInk (juce::Colour (c.colour)), c.dark) << std::hex << c.colour;

    // The hooks are kept beyond the life of the window that made them, so they must find out for
    // themselves whether it still exists.
    auto hooks = mc->makeSidebarInkHooks();
    EXPECT_TRUE (hooks.setInk (true));
    EXPECT_EQ (Theme::Colours::sidebarText, juce::Colour (0xE6000000u));
    EXPECT_EQ (Theme::Colours::sidebarHoverBg, juce::Colour (0x14000000u));
    EXPECT_EQ (Theme::Colours::sidebarSeparator, juce::Colour (0x40000000u));
    EXPECT_TRUE (hooks.isInkDark());
    // Back to white before the window closes. The call after the reset asks for dark ink, so a
    // hook that still acted would be seen in the colour.
    EXPECT_TRUE (hooks.setInk (false));
    EXPECT_EQ (Theme::Colours::sidebarText, juce::Colours::white);
    EXPECT_FALSE (hooks.isInkDark());

    mc.reset();
    EXPECT_FALSE (hooks.setInk (true)); // the window is gone: nothing changes
    EXPECT_EQ (Theme::Colours::sidebarText, juce::Colours::white);
    // Has no result to check; it just has to return with the window gone.
    hooks.refreshInk();
}

// The window owns the cover service, hands it to the engine and installs the online catalogue
// named by its setting; an empty or unusable address leaves online covers off.
TEST_F (MainWindowComponent, OnlineCoverCatalogueFollowsItsSetting)
{
    // A local server plays both the search service and the picture host. It is local to the test,
    // so the last window is closed below while it is still alive.
    korvotest::StreamServer server;
    ASSERT_TRUE (server.start());
    // Called on the spot: the constant holds the finished JPEG bytes, not a function.
    const auto art = [] {
        juce::Image img (juce::Image::RGB, 100, 100, true);
        img.clear (img.getBounds(), juce::Colours::red);
        juce::MemoryOutputStream out;
        juce::JPEGImageFormat().writeImageToStream (img, out);
        return out.getMemoryBlock();
    }();
    const auto route = [] (juce::MemoryBlock body) {
        korvotest::StreamRoute r;
        r.body = std::move (body);
        r.statusLine = "HTTP/1.1 200 OK";
        r.contentType = "application/octet-stream";
        r.sendContentLength = true;
        return r;
    };
    // One search hit whose picture address leads back to this same server. The first raw literal
    // ends with the quote that opens the address and the second begins with the one that closes
    // it.
    const juce::String answer = R"({"resultCount":1,"results":[{"collectionName":"Album","artworkUrl100":")"
                                + server.url ("/art/100x100bb.jpg") + R"("}]})";
    // The byte count leaves out the terminating null, so the body is pure JSON text.
    server.setRoute ("/search", route (juce::MemoryBlock (answer.toRawUTF8(), answer.getNumBytesAsUTF8())));
    server.setRoute ("/art/100x100bb.jpg", route (art));

    const juce::String loopback = "http://127.0.0.1:" + juce::String (server.getPort());
    // Null stands for the loopback address, whose port is known at run time alone. That case has
    // to stay last: the window it opens, with the catalogue installed, is the one used after the
    // loop.
    const struct { const char* stored; bool online; } cases[] = {
        { "", false }, { "ftp://127.0.0.1/", false }, { "not an address", false }, { "http://", false }, { nullptr, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored != nullptr ? c.stored : "loopback");
        // The old window is closed before the setting changes and the new one opened after it,
        // since the address is taken up when a window is built.
        mc.reset();
        EXPECT_EQ (CoverManager::getItunesProvider(), nullptr) << "a closed window leaves no catalogue behind";
        settings()->setValue (SettingsKeys::itunesSearchBaseUrl, c.stored != nullptr ? juce::String (c.stored) : loopback);
        makeWindow();
        EXPECT_EQ (CoverManager::getItunesProvider() != nullptr, c.online);
    }

    // A track with no picture of its own gets the catalogue's cover through the window's engine.
    MusicFile track = tracks[0];
    // The same name as collectionName in the prepared answer, so the search hit fits the track.
    track.album = "Album";
    engine().loadAlbumArt (juce::File (track.filePath), &track);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().getCurrentAlbumArt().isValid(); }, 60000));
    // The served picture is 100 wide, and the request count below shows that the search was really
    // asked.
    EXPECT_EQ (engine().getCurrentAlbumArt().getWidth(), 100);
    EXPECT_GT (server.requestCount ("/search"), 0);

    // The setting outlives the window and TearDown clears just the shortcut table, so it is
    // removed here; otherwise later windows would look for a server that is gone.
    mc.reset();
    settings()->removeValue (SettingsKeys::itunesSearchBaseUrl);
    EXPECT_EQ (CoverManager::getItunesProvider(), nullptr);
}
