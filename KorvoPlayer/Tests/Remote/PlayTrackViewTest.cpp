/*
 * Posts track ids to the playTrack route and checks what the engine then holds as its queue, index
 * and source. ViewRig adds a video to the rig's library and opens the AllMusic playlist as the
 * view. A track in that view brings the whole view into the queue, while a track outside it is
 * queued alone. The next and previous test builds on this: it has neighbours to step to because
 * its first request queued all three songs.
 */
#include "RemoteRig.h"

#include <gtest/gtest.h>

using namespace remotetest;

namespace
{
// The rig's three songs plus one video: the All Music view holds the songs, not the video.
struct ViewRig
{
    ViewRig()
    {
        auto f = rig.dir.file ("Music").getChildFile ("clip.wav");
        // 44100 * 4 samples at 44100 Hz last 4 seconds, which matches the duration set on the
        // record below.
        korvotest::writePositionWav (f, 44100 * 4, 44100.0);
        auto m = korvotest::trackFor (f);
        m.title = "Clip";
        m.folder = f.getParentDirectory().getFullPathName();
        m.isVideo = true;
        m.duration = 4.0;
        m.sampleRate = 44100;
        rig.library->commitTrackWrites ("test", { m }, {});
        rig.library->rebuildSummaries();
        rig.library->rebuildPlaylistItems();
        video = remote::trackId (f.getFullPathName());

        // The view is opened by its position in this list, so the list is read after the rebuild
        // above and searched by type.
        const auto items = rig.library->getPlaylistItems();
        for (int i = 0; i < items.size(); ++i)
            if (items.getReference (i).type == PlaylistItemType::AllMusic)
                allMusic = i;
        rig.library->updateViewPlaylist (allMusic);
    }

    PlaybackEngine& engine() { return rig.rig.engine; }

    juce::String queueTitles()
    {
        juce::StringArray titles;
        for (auto& f : engine().playbackFiles)
            titles.add (f.title);
        return titles.joinIntoString (",");
    }

    Reply play (const juce::String& id)
    {
        return send (rig.port(), "POST", "/api/v1/player/playTrack", ("{\"trackId\":\"" + id + "\"}").toStdString());
    }

    RemoteRig rig;
    juce::String video;
    // Stays -1 when no item has the AllMusic type; the first test stops on that before it plays
    // anything.
    int allMusic = -1;
};
} // namespace

TEST (PlayTrackView, TrackOfTheOpenViewPlaysWithinTheViewAndOtherTracksAlone)
{
    ViewRig v;
    ASSERT_GE (v.allMusic, 0);
    auto& e = v.engine();

    struct Case
    {
        const char* what;
        std::function<juce::String()> id;
        juce::String queue;
        int index;
        int sourceKind;
    };
    // All rows run on one engine, so the last one starts from the one-entry queue "Clip" and has
    // to bring the three songs back.
    const Case cases[] = {
        { "second song of the view", [&] { return v.rig.idOf (1); }, "Song A,Song B,Song C", 1, 2 },
        { "first song of the view", [&] { return v.rig.idOf (0); }, "Song A,Song B,Song C", 0, 2 },
        { "a track outside the view", [&] { return v.video; }, "Clip", 0, 1 },
        { "back into the view", [&] { return v.rig.idOf (2); }, "Song A,Song B,Song C", 2, 2 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Counted before the request so that exactly one new play request can be demanded; the
        // getLast() below then belongs to this row.
        const auto requests = v.rig.rig.requests.size();
        ASSERT_EQ (v.play (c.id()).status, 200);
        EXPECT_EQ (v.queueTitles(), c.queue);
        ASSERT_EQ (v.rig.rig.requests.size(), requests + 1);
        EXPECT_EQ (v.rig.rig.requests.getLast(), c.index);
        EXPECT_EQ (e.currentIndex.load(), c.index);
        EXPECT_EQ (e.playbackSourceKind, c.sourceKind);
        if (c.sourceKind == 2)
            EXPECT_EQ (e.currentPlaylistIndex, v.allMusic);
    }
}

TEST (PlayTrackView, NextAndPreviousWalkTheView)
{
    ViewRig v;
    auto& e = v.engine();
    ASSERT_EQ (v.play (v.rig.idOf (1)).status, 200);
    ASSERT_EQ (e.currentFile.title, "Song B");

    ASSERT_EQ (send (v.rig.port(), "POST", "/api/v1/player/next").status, 200);
    // The new track is waited for, as the reply alone does not show that the engine has switched.
    ASSERT_TRUE (v.rig.rig.runUntil ([&] { return e.currentFile.title == "Song C"; }));
    EXPECT_EQ (e.currentIndex.load(), 2);

    ASSERT_EQ (send (v.rig.port(), "POST", "/api/v1/player/previous").status, 200);
    ASSERT_TRUE (v.rig.rig.runUntil ([&] { return e.currentFile.title == "Song B"; }));
    EXPECT_EQ (e.currentIndex.load(), 1);
    e.pause();
}
