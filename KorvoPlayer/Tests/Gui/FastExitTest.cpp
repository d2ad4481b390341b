#include <gtest/gtest.h>
#include "PlayerProcess.h"
#include "Support/FakeXfconf.h"
#include "Support/KeptFiles.h"
#include "Library/LibraryDatabase.h"

#include <fcntl.h>

using korvotest::PlayerProcess;
using korvotest::TempDir;
using korvotest::DummyJack;

namespace fastexittest
{
bool hasDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

// The built player on a display of its own and a dummy JACK server to play on.
class FastExit : public ::testing::Test
{
protected:
    DummyJack jack;

    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
        if (! jack.ready)
            GTEST_SKIP() << "needs jackd and jack_lsp (package jackd2)";
    }
};

// The system asks the player to quit while a track plays: it ends at once with status 0 and
// everything that must survive is on disk (listening event, queue, shortcuts, volume, device
// profile), with the listening history cut to the newest 5,000 events in order.
TEST_F (FastExit, SigtermWhilePlayingSavesEverythingAndEndsWithStatusZero)
{

    TempDir tmp;
    const auto data = PlayerProcess::configFolderOf (tmp.get());
    ASSERT_TRUE (data.createDirectory() && PlayerProcess::dataFolderOf (tmp.get()).createDirectory());
    const auto profiles = data.getChildFile ("output_device_profiles.xml");
    ASSERT_TRUE (korvotest::writeJackDeviceProfile (profiles));
    const auto seededProfiles = profiles.loadFileAsString();
    // A stored volume and a rebound shortcut: both must be written back.
    ASSERT_TRUE (data.getChildFile ("KorvoPlayer.settings")
                     .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                       "  <VALUE name=\"lastVolumeLinear\" val=\"0.6\"/>\n"
                                       "  <VALUE name=\"hotkeys\" val=\"&lt;Hotkeys&gt;&lt;Key index=&quot;6&quot; keyCode=&quot;75&quot;/&gt;&lt;/Hotkeys&gt;\"/>\n"
                                       "</PROPERTIES>\n"));

    // 12,000 older listening events.
    constexpr int older = 12000;
    {
        LibraryDatabase db;
        ASSERT_TRUE (db.open (PlayerProcess::dataFolderOf (tmp.get()).getChildFile ("library.db")));
        const juce::ScopedLock sl (db.mutex);
        ASSERT_TRUE (db.connection.beginTransaction());
        for (int i = 1; i <= older; ++i)
            ASSERT_TRUE (db.executeLocked ("INSERT INTO listening_events (file_path, timestamp, duration_listened, track_duration, genre, artist, album)"
                                           " VALUES ('/old/e" + juce::String (i) + ".flac', " + juce::String (i) + ", 10, 20, '', '', '');"));
        ASSERT_TRUE (db.connection.commit());
    }

    const auto track = tmp.file ("tone.wav");
    korvotest::writeSilentWav (track, 40.0, 48000.0, 1);

    PlayerProcess player (tmp.get());
    juce::StringPairArray env;
    env.set ("JACK_DEFAULT_SERVER", jack.name);
    env.set ("JACK_NO_START_SERVER", "1");
    const pid_t pid = player.start ({ track.getFullPathName() }, env);
    ASSERT_GT (pid, 0);
    const bool playing = player.waitForLog ("[Playback] playing " + track.getFullPathName(), 60000);
    if (! playing)
        ::kill (pid, SIGKILL);
    ASSERT_TRUE (playing) << player.runLog();
    const auto started = juce::Time::getMillisecondCounterHiRes();

    // Five seconds of playing is the scenario, not a wait for something to happen.
    juce::Thread::sleep (5000);
    const double elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    const auto signalled = juce::Time::getMillisecondCounterHiRes();
    ASSERT_EQ (::kill (pid, SIGTERM), 0);
    const int status = PlayerProcess::waitForExit (pid, 30000);
    const double exitMs = juce::Time::getMillisecondCounterHiRes() - signalled;
    std::cout << "[FastExit] exit status " << status << " after " << exitMs << " ms\n";
    ASSERT_EQ (status, 0) << player.runLog();

    // The listening history: the newest 5,000 in time order, the track just heard last.
    {
        LibraryDatabase db;
        ASSERT_TRUE (db.open (PlayerProcess::dataFolderOf (tmp.get()).getChildFile ("library.db")));
        const juce::ScopedLock sl (db.mutex);
        std::vector<juce::int64> stamps;
        juce::String lastPath;
        double listened = 0, length = 0;
        db.connection.query ("SELECT file_path, timestamp, duration_listened, track_duration FROM listening_events ORDER BY id;",
                             [&] (SqliteUtil::Statement& s)
                             {
                                 stamps.push_back (s.getInt64 (1));
                                 lastPath = s.getString (0);
                                 listened = s.getDouble (2);
                                 length = s.getDouble (3);
                             });
        ASSERT_EQ (stamps.size(), 5000u);
        EXPECT_EQ (stamps.front(), older - 4999 + 1); // 7002: 4,999 old ones and the new one
        for (size_t i = 1; i + 1 < stamps.size(); ++i)
            ASSERT_EQ (stamps[i], stamps[i - 1] + 1) << i;
        EXPECT_EQ (lastPath, track.getFullPathName());
        EXPECT_DOUBLE_EQ (length, 40.0);
        std::cout << "[FastExit] listened " << listened << " s after " << elapsed << " s of playing\n";
        // The device may take a moment to start after the play request: a wide lower bound.
        EXPECT_GT (listened, elapsed - 3.5);
        EXPECT_LT (listened, elapsed + 1.0);
    }

    EXPECT_EQ (player.queuedPaths(), juce::StringArray { track.getFullPathName() });
    auto settings = juce::parseXML (data.getChildFile ("KorvoPlayer.settings"));
    ASSERT_NE (settings, nullptr);
    juce::String volume;
    std::unique_ptr<juce::XmlElement> table;
    for (auto* v : settings->getChildIterator())
    {
        if (v->getStringAttribute ("name") == "lastVolumeLinear")
            volume = v->getStringAttribute ("val");
        // The store keeps an XML value as a child element (or as text in "val").
        if (v->getStringAttribute ("name") == "hotkeys")
            table = v->getFirstChildElement() != nullptr ? std::make_unique<juce::XmlElement> (*v->getFirstChildElement())
                                                         : juce::parseXML (v->getStringAttribute ("val"));
    }
    EXPECT_NEAR (volume.getDoubleValue(), 0.6, 1.0e-6);
    ASSERT_NE (table, nullptr) << data.getChildFile ("KorvoPlayer.settings").loadFileAsString();
    EXPECT_EQ (table->getNumChildElements(), 10); // the whole table is written, the rebinding kept
    EXPECT_EQ (table->getChildElement (6)->getIntAttribute ("keyCode"), 75);
    EXPECT_NE (profiles.loadFileAsString(), seededProfiles); // the device profile was saved
    EXPECT_TRUE (profiles.loadFileAsString().contains ("JACK"));
}

// The system asks the player to quit while the wallpaper has the desktop icons hidden: the
// user's icons come back, the wallpaper settings are written, and the player still ends with
// status 0.
TEST_F (FastExit, SigtermWithTheDesktopIconsHiddenPutsThemBackAndSavesTheWallpaper)
{

    korvotest::FakeXfconf xfconf (2, false); // the user's style: icons on files
    TempDir tmp;
    const auto data = PlayerProcess::configFolderOf (tmp.get());
    ASSERT_TRUE (data.createDirectory() && PlayerProcess::dataFolderOf (tmp.get()).createDirectory());
    ASSERT_TRUE (data.getChildFile ("KorvoPlayer.settings")
                     .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                       "  <VALUE name=\"wallpaperEnabled\" val=\"1\"/>\n"
                                       "  <VALUE name=\"wallpaperHideIcons\" val=\"1\"/>\n"
                                       "</PROPERTIES>\n"));

    PlayerProcess player (tmp.get());
    juce::StringPairArray env;
    env.set ("JACK_DEFAULT_SERVER", jack.name);
    env.set ("JACK_NO_START_SERVER", "1");
    env.set ("PATH", xfconf.searchPath());
    const pid_t pid = player.start ({}, env);
    ASSERT_GT (pid, 0);
    // The start-up restore switches the wallpaper on and hides the icons.
    const auto until = juce::Time::getMillisecondCounter() + 60000;
    while (xfconf.writes() != juce::StringArray ("0") && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (50);
    if (xfconf.writes() != juce::StringArray ("0"))
        ::kill (pid, SIGKILL);
    ASSERT_EQ (xfconf.writes(), juce::StringArray ("0")) << player.runLog();
    EXPECT_EQ (xfconf.value.loadFileAsString().trim(), "0");

    ASSERT_EQ (::kill (pid, SIGTERM), 0);
    const int status = PlayerProcess::waitForExit (pid, 30000);
    EXPECT_EQ (status, 0) << player.runLog();
    EXPECT_EQ (xfconf.writes(), juce::StringArray ({ "0", "2" })) << "the user's own style is put back once";
    EXPECT_EQ (xfconf.value.loadFileAsString().trim(), "2");

    // The wallpaper's settings were written on the way out (the page name is only ever written
    // by the save), still on and still hiding the icons for the next start.
    auto settings = juce::parseXML (data.getChildFile ("KorvoPlayer.settings"));
    ASSERT_NE (settings, nullptr);
    juce::StringPairArray values;
    for (auto* v : settings->getChildIterator())
        values.set (v->getStringAttribute ("name"), v->getStringAttribute ("val"));
    EXPECT_EQ (values["wallpaperEnabled"], "1");
    EXPECT_EQ (values["wallpaperHideIcons"], "1");
    EXPECT_EQ (values["wallpaperWebPage"], "audio_visualizer") << data.getChildFile ("KorvoPlayer.settings").loadFileAsString();
}

namespace
{
// A process counts as ended once it is gone or only its zombie is left (its parent is gone).
bool processRuns (pid_t pid)
{
    if (::kill (pid, 0) != 0)
        return false;
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return ! stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('Z');
}
} // namespace

// The system asks the player to quit while an application is the wallpaper: the application
// ends with the player, not later.
TEST_F (FastExit, SigtermEndsTheApplicationWallpaperWithThePlayer)
{
    TempDir tmp;
    const auto pidFile = tmp.file ("app.pid");
    const auto app = tmp.file ("bin/wallpaper-app");
    ASSERT_TRUE (app.create());
    ASSERT_TRUE (app.replaceWithText ("#!/bin/sh\necho $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\nexec sleep 600\n", false, false, "\n"));
    ASSERT_TRUE (app.setExecutePermission (true));
    const auto data = PlayerProcess::configFolderOf (tmp.get());
    ASSERT_TRUE (data.createDirectory() && PlayerProcess::dataFolderOf (tmp.get()).createDirectory());
    ASSERT_TRUE (data.getChildFile ("KorvoPlayer.settings")
                     .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                       "  <VALUE name=\"wallpaperEnabled\" val=\"1\"/>\n"
                                       "  <VALUE name=\"wallpaperType\" val=\"1\"/>\n"
                                       "  <VALUE name=\"wallpaperAppPath\" val=\"" + app.getFullPathName() + "\"/>\n"
                                       "  <VALUE name=\"wallpaperAppArgs\" val=\"" + pidFile.getFullPathName() + "\"/>\n"
                                       "</PROPERTIES>\n"));

    PlayerProcess player (tmp.get());
    juce::StringPairArray env;
    env.set ("JACK_DEFAULT_SERVER", jack.name);
    env.set ("JACK_NO_START_SERVER", "1");
    const pid_t pid = player.start ({}, env);
    ASSERT_GT (pid, 0);
    // The start-up restore starts the application.
    auto until = juce::Time::getMillisecondCounter() + 60000;
    while (! pidFile.existsAsFile() && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (50);
    if (! pidFile.existsAsFile())
        ::kill (pid, SIGKILL);
    ASSERT_TRUE (pidFile.existsAsFile()) << player.runLog();
    const auto appPid = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
    ASSERT_GT (appPid, 0);
    ASSERT_TRUE (processRuns (appPid));

    ASSERT_EQ (::kill (pid, SIGTERM), 0);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 30000), 0) << player.runLog();
    until = juce::Time::getMillisecondCounter() + 10000;
    while (processRuns (appPid) && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (20);
    const bool outlived = processRuns (appPid);
    if (outlived)
        ::kill (appPid, SIGKILL);
    EXPECT_FALSE (outlived) << "the application outlived the player";
}
} // namespace fastexittest
