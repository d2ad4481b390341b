#include "RemoteRig.h"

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
} // namespace scantriggertest
