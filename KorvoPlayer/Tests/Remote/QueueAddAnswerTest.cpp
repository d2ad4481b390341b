/*
 * Posts queue requests and judges them by the reply and by how far the engine's queue grew. The
 * first test covers adds that succeed and uses the reply to a queue clear as the model for theirs;
 * the second covers bodies that are refused and must add nothing. Both take the queue size just
 * before each request, so a row does not depend on what earlier rows added.
 */
#include "RemoteRig.h"

#include <gtest/gtest.h>

using namespace remotetest;

// A queue add is acknowledged like every other queue edit: an empty "data" object, whatever was
// added; what it did is read from the queue itself.
TEST (QueueAddAnswer, AnAddIsAcknowledgedWithAnEmptyObjectLikeTheOtherQueueEdits)
{
    RemoteRig rig;
    auto& engine = rig.rig.engine;
    const auto a = rig.idOf (0), b = rig.idOf (1), c = rig.idOf (2);
    // "grows" counts the tracks found, not the ids sent: the list of five ids with two known ones
    // grows the queue by 2.
    struct Case { const char* what; juce::String body; int grows; };
    const Case cases[] = {
        { "one id", "{\"trackId\":\"" + a + "\"}", 1 },
        { "a list, inserted at the front", "{\"trackIds\":[\"" + b + "\",\"" + c + "\"],\"position\":0}", 2 },
        { "after the current entry", "{\"trackId\":\"" + c + "\",\"position\":-2}", 1 },
        { "a list with ids that match no track: those are skipped",
          "{\"trackIds\":[\"ffffffffffff\",\"" + a + "\",\"\",\"nothex!\",\"" + b + "\"]}", 2 },
        { "a \"trackIds\" that is no list: the \"trackId\" is added", "{\"trackIds\":\"x\",\"trackId\":\"" + a + "\"}", 1 },
    };
    // Sent first for two reasons: it empties the queue, and its body is what each add's reply is
    // compared with.
    const auto clear = send (rig.port(), "POST", "/api/v1/player/queue/clear", "{}");
    ASSERT_EQ (clear.status, 200) << clear.body;
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        // From an empty queue the rows bring the size to 1, 3, 4, 6 and 7.
        const int before = engine.playbackFiles.size();
        const auto reply = send (rig.port(), "POST", "/api/v1/player/queue/add", k.body.toStdString());
        ASSERT_EQ (reply.status, 200) << reply.body;
        const auto data = reply.data();
        ASSERT_NE (data.getDynamicObject(), nullptr) << reply.body;
        EXPECT_EQ (data.getDynamicObject()->getProperties().size(), 0) << reply.body;
        // Comparing the whole body also covers whatever surrounds "data".
        EXPECT_EQ (reply.body, clear.body);
        EXPECT_EQ (engine.playbackFiles.size(), before + k.grows);
    }
}

// Ids that resolve to nothing are refused only when none resolves; a body without ids names
// what is missing.
TEST (QueueAddAnswer, AListWithoutAnyKnownTrackOrWithoutIdsIsRefusedByName)
{
    RemoteRig rig;
    auto& engine = rig.rig.engine;
    struct Case { const char* route; const char* body; int status; const char* message; };
    // The shape of the value decides the status. For queue/add, a list or a string counts as ids
    // given, even when empty, and ends in 404 if no track is found; a number, an object or no
    // field at all gives 400. For playTracks a string in "trackIds" is already a 400.
    const Case cases[] = {
        { "queue/add", R"({"trackIds":["ffffffffffff","nothex!"]})", 404, "No valid tracks found" },
        { "queue/add", R"({"trackIds":[]})", 404, "No valid tracks found" },
        { "queue/add", R"({"trackId":""})", 404, "No valid tracks found" },
        { "queue/add", R"({"trackId":123})", 400, "Missing trackId(s)" },
        { "queue/add", R"({"trackIds":{"a":1}})", 400, "Missing trackId(s)" },
        { "queue/add", "{}", 400, "Missing trackId(s)" },
        { "playTracks", R"({"trackIds":["ffffffffffff"]})", 404, "No valid tracks found" },
        { "playTracks", R"({"trackIds":"x"})", 400, "Missing trackIds array" },
        { "playTracks", "{}", 400, "Missing trackIds array" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (std::string (k.route) + " " + k.body);
        const int before = engine.playbackFiles.size();
        const auto reply = send (rig.port(), "POST", std::string ("/api/v1/player/") + k.route, k.body);
        EXPECT_EQ (reply.status, k.status) << reply.body;
        EXPECT_EQ (reply.message(), k.message);
        // The queue is not cleared in this test, so the size is compared with the one before the
        // request and not with zero.
        EXPECT_EQ (engine.playbackFiles.size(), before);
    }
}
