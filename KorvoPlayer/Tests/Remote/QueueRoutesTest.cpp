#include "RemoteRig.h"

#include <gtest/gtest.h>

using namespace remotetest;

namespace
{
// The rig's server with a queue of n entries titled Q0, Q1, ... (the three files in turn).
struct QueueRig
{
    void queueOf (int n, int current)
    {
        juce::Array<MusicFile> queue;
        for (int i = 0; i < n; ++i)
        {
            auto m = korvotest::trackFor (rig.files[i % 3]);
            m.title = "Q" + juce::String (i);
            queue.add (m);
        }
        engine().setCurrentPlaybackFiles (queue);
        engine().currentIndex = current;
    }

    PlaybackEngine& engine() { return rig.rig.engine; }

    juce::String queueTitles()
    {
        juce::StringArray titles;
        for (auto& f : engine().playbackFiles)
            titles.add (f.title);
        return titles.joinIntoString (" ");
    }

    Reply post (const std::string& route, const juce::String& body)
    {
        return send (rig.port(), "POST", "/api/v1/player/queue/" + route, body.toStdString());
    }

    RemoteRig rig;
};

juce::String titlesOf (const juce::var& tracks)
{
    juce::StringArray titles;
    if (auto* list = tracks.getArray())
        for (auto& t : *list)
            titles.add (t["title"].toString());
    return titles.joinIntoString (" ");
}

juce::String firstTitles (int n)
{
    juce::StringArray titles;
    for (int i = 0; i < n; ++i)
        titles.add ("Q" + juce::String (i));
    return titles.joinIntoString (" ");
}
} // namespace

TEST (QueueRoutes, ListingPagesWithLimitAndOffset)
{
    QueueRig q;
    q.queueOf (10, 4);
    struct Case { std::string query; int limit, offset; juce::String titles; };
    const Case cases[] = {
        { "", 50, 0, firstTitles (10) },
        { "?limit=2&offset=3", 2, 3, "Q3 Q4" },
        { "?limit=0", 1, 0, "Q0" },
        { "?limit=1000", 500, 0, firstTitles (10) },
        { "?offset=8&limit=5", 5, 8, "Q8 Q9" },
        { "?offset=20", 50, 20, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.query);
        auto reply = get (q.rig.port(), "/api/v1/player/queue" + c.query);
        ASSERT_EQ (reply.status, 200) << reply.body;
        const auto page = reply.json()["pagination"];
        EXPECT_EQ ((int) page["limit"], c.limit);
        EXPECT_EQ ((int) page["offset"], c.offset);
        EXPECT_EQ ((int) page["total"], 10);
        EXPECT_EQ (titlesOf (reply.data()["tracks"]), c.titles);
        // The current entry is counted from the start of the queue, whatever the page.
        EXPECT_EQ ((int) reply.data()["currentIndex"], 4);
    }
}

TEST (QueueRoutes, AddAtMinusTwoGoesRightAfterTheCurrentEntry)
{
    QueueRig q;
    const auto a = q.rig.idOf (0), b = q.rig.idOf (1);
    struct Case { const char* what; int current; juce::String body; juce::String queue; int currentAfter; };
    const Case cases[] = {
        { "after the third entry", 2, "{\"trackId\":\"" + a + "\",\"position\":-2}", "Q0 Q1 Q2 Song A Q3 Q4", 2 },
        { "nothing current: at the front", -1, "{\"trackId\":\"" + a + "\",\"position\":-2}", "Song A Q0 Q1 Q2 Q3 Q4", -1 },
        { "after the last entry", 4, "{\"trackId\":\"" + a + "\",\"position\":-2}", "Q0 Q1 Q2 Q3 Q4 Song A", 4 },
        { "two in their order", 1, "{\"trackIds\":[\"" + a + "\",\"" + b + "\"],\"position\":-2}", "Q0 Q1 Song A Song B Q2 Q3 Q4", 1 },
        { "at the front, the current entry moves on", 2, "{\"trackIds\":[\"" + a + "\",\"" + b + "\"],\"position\":0}", "Song A Song B Q0 Q1 Q2 Q3 Q4", 4 },
        { "-1 appends", 2, "{\"trackId\":\"" + a + "\",\"position\":-1}", "Q0 Q1 Q2 Q3 Q4 Song A", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        q.queueOf (5, c.current);
        auto reply = q.post ("add", c.body);
        EXPECT_EQ (reply.status, 200) << reply.body;
        EXPECT_EQ (q.queueTitles(), c.queue);
        EXPECT_EQ (q.engine().currentIndex.load(), c.currentAfter);
    }
}

TEST (QueueRoutes, MoveTakesTheSizeAsTheEndAndBadIndexesAre400)
{
    QueueRig q;
    q.queueOf (4, 0);
    struct Case { std::string route; juce::String body; int status; juce::String message, queue; };
    const Case cases[] = {
        { "move", "{\"from\":1,\"to\":4}", 200, {}, "Q0 Q2 Q3 Q1" },
        { "move", "{\"from\":0,\"to\":5}", 400, "Invalid to index", "Q0 Q2 Q3 Q1" },
        { "move", "{\"from\":1,\"to\":-1}", 400, "Invalid to index", "Q0 Q2 Q3 Q1" },
        { "move", "{\"from\":4,\"to\":0}", 400, "Invalid from index", "Q0 Q2 Q3 Q1" },
        { "move", "{\"from\":-1,\"to\":0}", 400, "Invalid from index", "Q0 Q2 Q3 Q1" },
        { "move", "{\"from\":2,\"to\":2}", 200, {}, "Q0 Q2 Q3 Q1" },
        { "play", "{\"index\":4}", 400, "Invalid queue index", "Q0 Q2 Q3 Q1" },
        { "remove", "{\"index\":-1}", 400, "Invalid queue index", "Q0 Q2 Q3 Q1" },
        { "remove", "{\"index\":4}", 400, "Invalid queue index", "Q0 Q2 Q3 Q1" },
        { "remove", "{\"index\":3}", 200, {}, "Q0 Q2 Q3" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.route + " " + c.body.toStdString());
        auto reply = q.post (c.route, c.body);
        EXPECT_EQ (reply.status, c.status) << reply.body;
        if (c.status != 200)
            EXPECT_EQ (reply.message(), c.message);
        EXPECT_EQ (q.queueTitles(), c.queue);
    }
}
