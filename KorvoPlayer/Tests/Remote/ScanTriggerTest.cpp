#include "RemoteRig.h"

#include "Library/LibraryFiles.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <thread>

namespace scantriggertest
{
using namespace remotetest;

// A remote client that starts a rescan sees it running until it ends, and cannot start a
// second one on top of it.
TEST (ScanTrigger, AScanStartedRemotelyShowsAsRunningAndIsNotStartedTwice)
{
    RemoteRig rig;
    // A file move holds the library's writes, so the scan waits at its start for as long as
    // this test needs.
    juce::WaitableEvent held, release;
    std::thread mover ([&]
    {
        rig.library->moveTrackFile ("/nowhere/a.wav", "/nowhere/b.wav", [&]
        {
            held.signal();
            release.wait (60000);
            return false;
        });
    });
    ASSERT_TRUE (held.wait (10000));

    const auto first = send (rig.port(), "POST", "/api/v1/system/scan/trigger", "{}");
    EXPECT_EQ (first.status, 200) << first.body;
    const auto state = get (rig.port(), "/api/v1/system/scan");
    ASSERT_EQ (state.status, 200) << state.body;
    EXPECT_TRUE ((bool) state.data()["scanning"]) << state.body;
    const auto second = send (rig.port(), "POST", "/api/v1/system/scan/trigger", "{}");
    EXPECT_EQ (second.status, 409) << second.body;
    EXPECT_EQ (second.message(), "Scan already in progress");

    release.signal();
    mover.join();
    bool ended = false;
    korvotest::runMessageLoopUntil ([&]
    {
        ended = ! (bool) get (rig.port(), "/api/v1/system/scan").data()["scanning"];
        return ended;
    }, 60000);
    EXPECT_TRUE (ended);
}
// The scan state names the library's counts and the scan's counters as a client of the reference
// reads them (before, the route answered them as "tracks", "completed" and so on).
TEST (ScanTrigger, TheScanStateNamesItsFiguresAsTheReferenceDoes)
{
    RemoteRig rig;
    const auto state = get (rig.port(), "/api/v1/system/scan");
    ASSERT_EQ (state.status, 200) << state.body;
    const auto data = state.data();
    const auto stats = rig.library->getStats();
    ASSERT_GT (stats.trackCount, 0);
    EXPECT_EQ ((int) data["totalTracks"], stats.trackCount) << state.body;
    EXPECT_EQ ((int) data["totalAlbums"], stats.albumCount) << state.body;
    EXPECT_EQ ((int) data["totalArtists"], stats.artistCount) << state.body;
    EXPECT_TRUE (data["scanning"].isBool()) << state.body;
    for (auto* counter : { "scanCompleted", "scanTotal" })
        EXPECT_TRUE (data.hasProperty (counter) && data[counter].isInt()) << counter << " in " << state.body;
    for (auto* old : { "tracks", "albums", "artists", "completed", "total" })
        EXPECT_FALSE (data.hasProperty (old)) << old << " in " << state.body;
}

// Folders open only once the test quits, then slowly: the listing of a big tree is under way
// when the library goes.
juce::WaitableEvent quitStarted (true);
std::atomic<int> foldersOpened { 0 };
DIR* openOnceQuitting (const char* path)
{
    ++foldersOpened;
    quitStarted.wait (60000);
    juce::Thread::sleep (2);
    return ::opendir (path);
}

// A quit right after a remote rescan request: the library goes without a crash, without
// waiting for the listing of the whole tree, and its database keeps every track.
TEST (ScanTrigger, AQuitRightAfterARemoteRescanNeitherCrashesNorWaitsForTheListing)
{
    RemoteRig rig;
    const auto music = rig.files[0].getParentDirectory();
    const int folders = 1 + 40 + 40 * 25;
    for (int a = 0; a < 40; ++a)
        for (int b = 0; b < 25; ++b)
            ASSERT_TRUE (music.getChildFile ("A" + juce::String (a) + "/B" + juce::String (b)).createDirectory().wasOk());
    struct Opener
    {
        Opener() { MusicLibraryDetail::setFolderOpenerForTesting (openOnceQuitting); }
        ~Opener() { MusicLibraryDetail::setFolderOpenerForTesting (nullptr); }
    } opener;
    quitStarted.reset();
    foldersOpened = 0;

    const auto r = send (rig.port(), "POST", "/api/v1/system/scan/trigger", "{}");
    ASSERT_EQ (r.status, 200) << r.body;

    // The teardown's order: the server stops, then the library goes.
    rig.server.stop();
    rig.rig.engine.musicLibrary = nullptr;
    rig.rig.engine.libraryDatabase = nullptr;
    rig.rig.engine.playbackHistory = nullptr;
    rig.history.setDatabase (nullptr);
    quitStarted.signal();
    rig.library.reset();
    EXPECT_LT (foldersOpened.load(), folders);

    MusicLibrary again;
    ASSERT_TRUE (again.openDatabase (rig.dbFile()));
    EXPECT_EQ (again.database->getTrackCount ({}), rig.files.size());
}
} // namespace scantriggertest
