#include "RemoteRig.h"

#include <gtest/gtest.h>

using namespace remotetest;

namespace queueaddbatchtest
{
struct QueueChangeCounter : PlaybackStateListener
{
    void onQueueChanged() override { ++changes; }
    int changes = 0;
};

// A long list of ids added into a large queue: the route answers in time, the list lands in
// its order at the position, the current entry moves past it, and the queue changes once
// (each change rebuilds every queue view and tells every remote client).
TEST (QueueAddBatch, ALongListGoesIntoALargeQueueAsOneChange)
{
    RemoteRig rig;
    auto& engine = rig.rig.engine;
    const int queued = 60000, added = 2000, at = 30000, current = 40000;

    juce::Array<MusicFile> queue;
    queue.ensureStorageAllocated (queued);
    for (int i = 0; i < queued; ++i)
    {
        MusicFile f;
        f.filePath = "/nowhere/music/some artist/some album/queued track " + juce::String (i) + ".flac";
        f.title = "Queued " + juce::String (i);
        queue.add (f);
    }
    engine.setCurrentPlaybackFiles (queue);
    engine.currentIndex.store (current);
    drainMessageThread();

    juce::StringArray ids;
    for (int i = 0; i < added; ++i)
        ids.add ("\"" + rig.idOf (i % 3) + "\"");
    const auto body = "{\"trackIds\":[" + ids.joinIntoString (",") + "],\"position\":" + juce::String (at) + "}";

    QueueChangeCounter counter;
    engine.addPlaybackListener (&counter);
    const auto reply = send (rig.port(), "POST", "/api/v1/player/queue/add", body.toStdString());
    drainMessageThread();
    engine.removePlaybackListener (&counter);

    EXPECT_EQ (reply.status, 200) << reply.body;
    EXPECT_EQ (counter.changes, 1);
    ASSERT_EQ (engine.playbackFiles.size(), queued + added);
    EXPECT_EQ (engine.playbackFiles[at - 1].title, "Queued " + juce::String (at - 1));
    const char* titles[] = { "Song A", "Song B", "Song C" };
    int misplaced = 0;
    for (int i = 0; i < added; ++i)
        misplaced += engine.playbackFiles[at + i].title == titles[i % 3] ? 0 : 1;
    EXPECT_EQ (misplaced, 0);
    EXPECT_EQ (engine.playbackFiles[at + added].title, "Queued " + juce::String (at));
    EXPECT_EQ (engine.currentIndex.load(), current + added);
}
} // namespace queueaddbatchtest
