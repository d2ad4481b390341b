#include "RemoteRig.h"

#include <gtest/gtest.h>

using namespace remotetest;

namespace queuechangesnapshot
{
// The rig's first three tracks played from the first, through the remote's route.
int playFirstThree (RemoteRig& rig)
{
    const auto ids = "[\"" + rig.idOf (0) + "\",\"" + rig.idOf (1) + "\",\"" + rig.idOf (2) + "\"]";
    return send (rig.port(), "POST", "/api/v1/player/playTracks", ("{\"trackIds\":" + ids + ",\"startIndex\":0}").toStdString()).status;
}

// Each queue edit the remote offers, made through its route on the queue of playFirstThree: each is
// answered, leaves the queue at its size, and a socket message after it is `told`; `after` checks
// more once it was told.
void editTheQueueEachWay (RemoteRig& rig, WsClient& ws, const std::function<bool (const juce::var&)>& told, const char* missing,
                          const std::function<void (const char* what)>& after = {})
{
    struct Case { const char* what; std::string route, body; int size; };
    const std::vector<Case> cases {
        { "add", "add", "{\"trackId\":\"" + rig.idOf (1).toStdString() + "\"}", 4 },
        { "remove", "remove", "{\"index\":1}", 3 },
        { "move", "move", "{\"from\":2,\"to\":1}", 3 },
    };
    for (auto& c : cases)
    {
        const auto from = ws.messages().size();
        const auto reply = send (rig.port(), "POST", "/api/v1/player/queue/" + c.route, c.body);
        ASSERT_EQ (reply.status, 200) << c.what << ": " << reply.body;
        EXPECT_EQ (rig.rig.engine.playbackFiles.size(), c.size) << c.what;
        EXPECT_TRUE (ws.waitFor (told, from, 5000)) << c.what << missing;
        if (after)
            after (c.what);
    }
}
} // namespace queuechangesnapshot

using namespace queuechangesnapshot;

// A queue edit leaves the now-playing object as it was when playback is paused (same track, same
// position), yet a client following the socket must hear of it to read the queue again.
TEST (QueueChangeSnapshot, EveryQueueEditWhilePausedBringsASnapshot)
{
    RemoteRig rig;
    WsClient ws (rig.port(), "/api/v1/player/nowplaying/ws");
    ASSERT_TRUE (ws.connected());

    ASSERT_EQ (playFirstThree (rig), 200);
    ASSERT_EQ (send (rig.port(), "POST", "/api/v1/player/pause").status, 200);
    auto isSnapshot = [] (const juce::var& m) { return m["status"] == "ok" && m["data"].hasProperty ("track"); };
    ASSERT_TRUE (ws.waitFor ([] (const juce::var& m) { return m["data"]["isPaused"] == juce::var (true) && m["data"]["track"]["title"] == "Song A"; }));

    ASSERT_NO_FATAL_FAILURE (editTheQueueEachWay (rig, ws, isSnapshot, " brought no snapshot",
                                                  [&] (const char* what) { EXPECT_FALSE (rig.rig.engine.isPlaying.load()) << what; }));
}

// While playing, an edit's snapshot differs from progress only by when it comes, and a progress
// refresh built before it is sent replaces it: each edit is also told as a "queueChanged" event,
// which no refresh replaces.
TEST (QueueChangeSnapshot, EveryQueueEditWhilePlayingBringsAQueueEvent)
{
    RemoteRig rig;
    WsClient ws (rig.port(), "/api/v1/player/nowplaying/ws");
    ASSERT_TRUE (ws.connected());

    ASSERT_EQ (playFirstThree (rig), 200);
    ASSERT_TRUE (ws.waitFor ([] (const juce::var& m) { return m["data"]["isPlaying"] == juce::var (true) && m["data"]["track"]["title"] == "Song A"; }));
    auto isQueueEvent = [] (const juce::var& m) { return m["status"] == "ok" && m["data"]["event"] == "queueChanged"; };

    ASSERT_NO_FATAL_FAILURE (editTheQueueEachWay (rig, ws, isQueueEvent, " brought no queue event"));

    // Playing on without an edit tells of none.
    const auto from = ws.messages().size();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        const auto all = ws.messages();
        return std::count_if (all.begin() + (long) from, all.end(), [] (const std::string& m)
                              { return juce::JSON::parse (juce::String (m))["data"].hasProperty ("track"); }) >= 3;
    }, 10000));
    for (auto i = from; i < ws.messages().size(); ++i)
        EXPECT_FALSE (isQueueEvent (juce::JSON::parse (juce::String (ws.messages()[i])))) << ws.messages()[i];
    EXPECT_TRUE (rig.rig.engine.isPlaying.load());
}
