/*
 * Plays single items, stations and whole queues, inserts into the queue and asks for the
 * now-playing report, with a fake Apple Music server and a scripted player on the other side. An
 * export takes a callback and a context pointer and answers through the message loop, so a test
 * starts the call, pumps the loop until its slot has counted an answer, and then compares the JSON
 * text, the songs handed to the player and the records in the queue cache. The coordinator, the
 * queue cache and the title index are shared by the whole process, which is why tests compare the
 * generation with a value read just before and why table rows reset the cache or swap the player.
 */
#include <gtest/gtest.h>

#include "Core/AppleMusicFake.h"
#include "Core/AppleMusicScriptablePlayer.h"
#include "Online/MusicKitPlayback.h"
#include "Support/TestUtil.h"

using namespace korvo::applemusic;
using korvotest::AppleMusicFake;
using korvotest::ManualScheduler;
using korvotest::ScriptablePlayer;

namespace am_play_items_test
{
// Target of one callback. Answers are counted rather than flagged, so that a second answer to the
// same call can be noticed.
struct Slot
{
    int answers = 0;
    std::string text;
};

// The text has to be copied before TBMusicKitFreeString releases it, and the count goes up after
// the copy, so a loop that waits for the count finds the text in place.
void receive (const char* json, void* ctx)
{
    auto* slot = static_cast<Slot*> (ctx);
    slot->text = json;
    ++slot->answers;
    TBMusicKitFreeString (json);
}

// Gives one song resource as JSON text. With streamable false only the "url" attribute is left
// out, which is how these tests make a local file; name, artist, album, duration and artwork stay.
// The {w}x{h} in the artwork address is literal, a size template. Id, name and artist go in
// unescaped, so they must not contain quotes or backslashes.
std::string song (const std::string& id, const std::string& name, const std::string& artist = "Artist", bool streamable = true)
{
    return R"({"id":")" + id + R"(","type":"songs","attributes":{"name":")" + name + R"(","artistName":")" + artist
         + R"(","albumName":"Album )" + name + R"(","durationInMillis":200000,"artwork":{"url":"https://img.example/)" + id
         + R"(/{w}x{h}bb.jpg"})" + (streamable ? R"(,"url":"https://music.apple.com/us/song/)" + id + R"(")" : std::string()) + "}}";
}

// Wraps the items as {"data":[...]}. An empty list gives {"data":[]}, a successful reply that
// knows no song, which is something else than a failed request.
std::string data (std::initializer_list<std::string> items)
{
    std::string out = R"({"data":[)";
    bool first = true;
    for (const auto& i : items)
    {
        out += (first ? "" : ",") + i;
        first = false;
    }
    return out + "]}";
}

// Builds the expected text with the production description(), so the tests fix the code and the
// message but not how the two are put together. The message is read as UTF-8 because some of them
// contain a dash written as three bytes.
std::string codeError (int code, const char* message)
{
    return ApiError { "TBMusicKit", code, juce::CharPointer_UTF8 (message) }.description().toStdString();
}

// A reply without an "error" property gives an empty string here, so comparing with a non-empty
// expected text also proves that the call was refused.
juce::String errorOf (const std::string& reply) { return juce::JSON::parse (juce::String (reply))["error"].toString(); }

struct PlayItems : ::testing::Test
{
    AppleMusicFake fake;
    std::shared_ptr<ScriptablePlayer> player = std::make_shared<ScriptablePlayer>();
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();

    // Both song routes start with an empty list, so an id that a test has not registered counts as
    // not found in either place. PlayOneItem calls this again for each row, to take back the
    // routes of the row before and to install the current player.
    void SetUp() override
    {
        clearArtworkCachesForTests();
        korvotest::connectProviderWithTokens (fake);
        fake.answer ("GET /v1/catalog/us/songs", 200, data ({}));
        fake.answer ("GET /v1/me/library/songs", 200, data ({}));
        korvotest::installPlayerForTest (player, clock);
    }

    void TearDown() override { korvotest::restoreProductionPlayer(); }

    // Runs one export to its answer. The slot lives in this stack frame, so the wait has to come
    // before the return.
    std::string call (const std::function<void (TBMusicKitCallback, void*)>& exportCall)
    {
        Slot slot;
        exportCall (receive, &slot);
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return slot.answers > 0; }, 20000));
        // The condition is never true, so this only pumps the loop a little longer and gives a
        // wrong second answer the chance to arrive before the count is compared with 1.
        korvotest::runMessageLoopUntil ([] { return false; }, 5);
        EXPECT_EQ (slot.answers, 1);
        return slot.text;
    }

    std::string play (const char* id, const char* kind) { return call ([&] (auto cb, auto ctx) { TBMusicKitPlay (id, kind, cb, ctx); }); }
    // By default the queue starts at its first song and shuffle is -1, which leaves a fresh player
    // with shuffle off.
    std::string queue (const char* ids, int start = 0, int shuffle = -1)
    {
        return call ([&] (auto cb, auto ctx) { TBMusicKitPlayQueue (ids, start, shuffle, cb, ctx); });
    }
    std::string insert (const char* ids, int position) { return call ([&] (auto cb, auto ctx) { TBMusicKitQueueInsert (ids, position, cb, ctx); }); }
    // Reads just the queue that was set last. The emptiness check is needed because back() on an
    // empty vector is undefined; no queue at all gives an empty list.
    juce::StringArray queuedSongIds() const
    {
        juce::StringArray out;
        if (! player->queuesSet.empty())
            for (const auto& item : player->queuesSet.back())
                out.add (item.songId);
        return out;
    }
};

//==============================================================================
TEST_F (PlayItems, PlayOneItem)
{
    // One row of the table: the routes replace the empty answers from SetUp, and the rest is what
    // the reply and the player must show afterwards.
    struct Case
    {
        const char* name;
        const char* id;
        const char* kind;
        std::vector<std::pair<std::string, std::string>> routes;
        std::string error;  // "" when the answer is {"ok":true}
        const char* queued; // the one song id handed to the player, "" for none
    };
    // The catalog is asked first and the library can fill the gap. For i.Map the library entry
    // names catalogId 777, the catalog knows 777, and so 777 is queued instead of i.Map. A missing
    // url is no obstacle for the library id i.AbC, but the catalog song 1442 without one is
    // refused with code 6. An empty kind and "Song" are both handled as a song.
    const Case cases[] = {
        { "catalog song", "1440", "song", { { "GET /v1/catalog/us/songs", data ({ song ("1440", "Catalog Song") }) } }, "", "1440" },
        { "catalog misses, library has it", "1441", "song", { { "GET /v1/me/library/songs", data ({ song ("1441", "Lib Song") }) } }, "", "1441" },
        { "library id", "i.AbC", "", { { "GET /v1/me/library/songs", data ({ song ("i.AbC", "Upload", "A", false) }) } }, "", "i.AbC" },
        { "library id through the mapping", "i.Map", "Song",
          { { "GET /v1/me/library/songs/i.Map", R"({"data":[{"id":"i.Map","type":"library-songs","attributes":{"playParams":{"catalogId":"777"}}}]})" },
            { "GET /v1/catalog/us/songs", data ({ song ("777", "Mapped") }) } }, "", "777" },
        { "nowhere", "i.none", "song", {}, codeError (2, "track not found in catalog or library"), "" },
        { "local file", "1442", "song", { { "GET /v1/catalog/us/songs", data ({ song ("1442", "Local", "A", false) }) } },
          codeError (6, "local file \xe2\x80\x94 not playable via Apple Music streaming"), "" },
        { "empty id", "", "song", {}, codeError (1, "empty item id"), "" },
        { "music video", "mv1", "music-video", {}, "music-video needs the Apple Music app", "" },
        { "station missing", "ra.0", "station", {}, codeError (2, "station not found in catalog"), "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Without this the catalog would still answer with song 1440 while the next row expects it
        // to miss.
        SetUp();
        for (const auto& [route, body] : c.routes)
            fake.answer (route, 200, body);
        const auto before = AMPlaybackCoordinator::shared.generation;
        const auto reply = play (c.id, c.kind);
        if (c.error.empty())
            EXPECT_EQ (reply, R"({"ok":true})");
        else
        {
            EXPECT_EQ (errorOf (reply).toStdString(), c.error);
            EXPECT_FALSE ((bool) juce::JSON::parse (juce::String (reply))["ok"]);
        }
        // A refused play takes a request id too, even the one with an empty item id, so the
        // generation grows by exactly one in each row.
        EXPECT_EQ (AMPlaybackCoordinator::shared.generation, before + 1);
        // Tests for the terminator, that is for an empty string: this row must not have reached
        // the player.
        if (*c.queued == 0)
        {
            EXPECT_TRUE (player->queuesSet.empty());
            continue;
        }
        EXPECT_EQ (queuedSongIds(), juce::StringArray (c.queued));
        auto& cache = AMQueueInfoCache::shared();
        ASSERT_TRUE (cache.lastQueued.has_value());
        EXPECT_EQ (cache.lastQueued->songId, juce::String (c.queued));
        EXPECT_FALSE (cache.stationContext.has_value());
        // The player's one entry is on record under its id.
        ASSERT_EQ (cache.info.size(), 1u);
        // The record is stored under the id the player gave its entry, not under the song id; the
        // song id is inside the record.
        EXPECT_EQ (cache.info.begin()->first, player->queue.front().id);
        EXPECT_EQ (cache.info.begin()->second.songId, juce::String (c.queued));
        // This player has a queue now, and a later refusal expects none. The next round's SetUp
        // installs the new one; a refused row leaves its player untouched, so it can serve again.
        player = std::make_shared<ScriptablePlayer>();
    }
}

// A station is fetched by its own path and queued as a single item under its own id. It is
// recorded twice, as the last queued item and as the station context, while the song rows above
// must leave the station context empty.
TEST_F (PlayItems, PlayAStation)
{
    fake.answer ("GET /v1/catalog/us/stations/ra.99", 200,
                 R"({"data":[{"id":"ra.99","type":"stations","attributes":{"name":"Chill Radio","url":"https://music.apple.com/st/ra.99","artwork":{"url":"https://img/st/{w}x{h}.jpg"}}}]})");
    // Stands for an insertion from before the play. Starting something new has to empty that list,
    // or the old record could still be matched against the station's entries.
    AMQueueInfoCache::shared().inserted.push_back (AMCachedTrack { {}, "old", "Old", "", "", {}, "" });
    EXPECT_EQ (play ("ra.99", "station"), R"({"ok":true})");
    auto& cache = AMQueueInfoCache::shared();
    ASSERT_TRUE (cache.stationContext && cache.lastQueued);
    EXPECT_EQ (cache.stationContext->songId, juce::String ("ra.99"));
    EXPECT_EQ (cache.stationContext->title, juce::String ("Chill Radio"));
    EXPECT_TRUE (cache.stationContext->artist.isEmpty());
    EXPECT_EQ (cache.lastQueued->songId, juce::String ("ra.99"));
    EXPECT_TRUE (cache.inserted.empty());
    EXPECT_EQ (queuedSongIds(), juce::StringArray ("ra.99"));
}

// Both exports are started before the loop runs, so the second request has taken the newer id by
// the time the first one could reach the player. The first then gives up without an error: two
// answers with ok, but one queue set. The call helper would not do here, as it waits for the first
// answer before the second play could start.
TEST_F (PlayItems, SecondPlayWinsTheFirstAnswersQuietly)
{
    fake.answer ("GET /v1/catalog/us/songs", 200, data ({ song ("1", "One") }));
    Slot first, second;
    TBMusicKitPlay ("1", "song", receive, &first);
    TBMusicKitPlay ("1", "song", receive, &second);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return first.answers && second.answers; }, 20000));
    EXPECT_EQ (first.text, R"({"ok":true})");
    EXPECT_EQ (second.text, R"({"ok":true})");
    EXPECT_EQ (player->queuesSet.size(), 1u);
}

// The player may fill its queue in late: the answer does not wait, the entry ids are taken
// 900 ms later, and only by the request that still owns the player.
TEST_F (PlayItems, EntriesFilledInLateAreRecordedAfter900Ms)
{
    fake.answer ("GET /v1/catalog/us/songs", 200, data ({ song ("1", "One"), song ("2", "Two"), song ("3", "Three") }));
    auto& cache = AMQueueInfoCache::shared();
    // Shows how many entries the player admits to at first, whether a newer request comes in
    // during the wait, and how many records exist when the answer arrives and after the follow-up.
    struct Case { const char* name; int shownAtFirst; bool supersede; size_t recordsAtAnswer, recordsAfter; };
    const Case cases[] = {
        { "one song, no entry yet", 0, false, 0, 1 },
        { "one song, no entry yet, a newer request meanwhile", 0, true, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The cache outlives the round. Without the reset the second row would start with the
        // record of the first and not with none.
        cache.resetForTests();
        player = std::make_shared<ScriptablePlayer>();
        setPlayerForTests (player);
        player->entriesShownAtFirst = c.shownAtFirst;
        std::vector<int> followUps;
        // The scheduler calls this when code asks it to sleep, so the 900 ms cost no real time.
        // Sleeps of another length are ignored. The entries are shown in both rows, so when the
        // second row ends without a record, the reason is the lost ownership and not an empty
        // queue.
        clock->onSleep = [&] (int ms)
        {
            if (ms != 900)
                return;
            followUps.push_back (ms);
            if (c.supersede)
                AMPlaybackCoordinator::shared.takeRequestId();
            player->showAllEntries();
        };
        // A value no row expects, so a callback that never wrote it makes the comparison fail.
        size_t recordsAtAnswer = 99;
        Slot slot;
        // The callback is a plain function pointer and cannot capture, so both targets travel
        // through the one context pointer as a pair.
        std::pair<Slot*, size_t*> answerAndRecords { &slot, &recordsAtAnswer };
        TBMusicKitPlay ("1", "song", [] (const char* json, void* ctx)
        {
            auto* pair = static_cast<std::pair<Slot*, size_t*>*> (ctx);
            *pair->second = AMQueueInfoCache::shared().info.size();
            // Comes after the cache size was read, because it raises the count the loop below is
            // waiting for.
            receive (json, pair->first);
        }, &answerAndRecords);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return slot.answers > 0; }, 20000));
        korvotest::runMessageLoopUntil ([] { return false; }, 20);
        EXPECT_EQ (slot.text, R"({"ok":true})");
        EXPECT_EQ (followUps, std::vector<int> { 900 });
        EXPECT_EQ (recordsAtAnswer, c.recordsAtAnswer);
        EXPECT_EQ (cache.info.size(), c.recordsAfter);
        if (c.recordsAfter == 1)
            EXPECT_EQ (cache.info.begin()->first, player->queue.front().id);
        // The hook refers to locals of this round and must be gone before they are.
        clock->onSleep = nullptr;
    }

    // A queue of three whose first reading shows one entry: that one is recorded at once, all
    // three after the follow-up.
    cache.resetForTests();
    player = std::make_shared<ScriptablePlayer>();
    setPlayerForTests (player);
    player->entriesShownAtFirst = 1;
    size_t recordsBeforeFollowUp = 99;
    clock->onSleep = [&] (int ms)
    {
        if (ms == 900)
        {
            // Read before the other entries appear, so this is the state left by the first
            // reading: one record, for the one entry shown.
            recordsBeforeFollowUp = cache.info.size();
            player->showAllEntries();
        }
    };
    EXPECT_EQ (queue (R"(["1","2","3"])"), R"({"dropped":0,"ok":true,"queueCount":3})");
    korvotest::runMessageLoopUntil ([] { return false; }, 20);
    EXPECT_EQ (recordsBeforeFollowUp, 1u);
    ASSERT_EQ (cache.info.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (cache.info[player->queue[i].id].songId, juce::String ((int) i + 1));
    clock->onSleep = nullptr;
}

//==============================================================================
TEST_F (PlayItems, PlayAQueue)
{
    // The catalog answers in the order 3, 1, L, 2, which none of the rows asks for, so a right
    // queue order can only come from the requested ids.
    fake.answer ("GET /v1/catalog/us/songs", 200, data ({ song ("3", "Three"), song ("1", "One"), song ("L", "Local", "A", false), song ("2", "Two") }));
    // In startAt the index counts in the queue the player got, after songs were left out, while
    // start is the number passed to the export.
    struct Case
    {
        const char* ids;
        int start, shuffle;
        std::string reply;
        juce::StringArray queued;
        int startAt;
        std::optional<AMShuffle> shuffleAfter;
    };
    // With L, 1, 3 and start 2, L has no url and is dropped, and song 3 moves to index 1. An
    // unknown id such as x is left out but not counted as dropped; start 1 then falls on 3. With
    // 2, 1, 2 and start 2 the song is 2, and its first entry, index 0, is taken. A start of -5 or
    // past the end gives 0. Of these shuffle values only 1 switches it on.
    const Case cases[] = {
        { R"(["1","2","3"])", 0, -1, R"({"dropped":0,"ok":true,"queueCount":3})", { "1", "2", "3" }, 0, AMShuffle::off },
        { R"(["2","1","2"])", 2, 1, R"({"dropped":0,"ok":true,"queueCount":3})", { "2", "1", "2" }, 0, AMShuffle::songs },
        { R"(["L","1","3"])", 2, 0, R"({"dropped":1,"ok":true,"queueCount":2})", { "1", "3" }, 1, AMShuffle::off },
        { R"(["1","x","3"])", 1, -1, R"({"dropped":0,"ok":true,"queueCount":2})", { "1", "3" }, 1, AMShuffle::off },
        { R"(["1","2"])", -5, 7, R"({"dropped":0,"ok":true,"queueCount":2})", { "1", "2" }, 0, AMShuffle::off },
        { R"(["1","2"])", 2, -1, R"({"dropped":0,"ok":true,"queueCount":2})", { "1", "2" }, 0, AMShuffle::off },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ids);
        player = std::make_shared<ScriptablePlayer>();
        setPlayerForTests (player);
        AMQueueInfoCache::shared().resetForTests();
        EXPECT_EQ (queue (c.ids, c.start, c.shuffle), c.reply);
        EXPECT_EQ (queuedSongIds(), c.queued);
        ASSERT_TRUE (player->current.has_value());
        EXPECT_EQ (player->current->id, player->queue[(size_t) c.startAt].id);
        EXPECT_EQ (player->shuffle, c.shuffleAfter);
        // Every entry is on record with its song.
        auto& cache = AMQueueInfoCache::shared();
        ASSERT_EQ (cache.info.size(), player->queue.size());
        for (size_t i = 0; i < player->queue.size(); ++i)
            EXPECT_EQ (cache.info[player->queue[i].id].songId, c.queued[(int) i]);
        // Despite its name this record is the song that playback starts with, not the final one in
        // the queue.
        EXPECT_EQ (cache.lastQueued->songId, c.queued[c.startAt]);
    }
}

// The list of ids is checked before a request id is taken and before anything is asked of the
// server, so a malformed call cannot supersede a running one. In this it differs from a single
// play with an empty id.
TEST_F (PlayItems, PlayAQueueRefusals)
{
    const auto bad = juce::String (codeError (3, "ids must be a non-empty JSON array"));
    // One number among the strings spoils the whole list; it is not skipped. The cast gives the
    // null the same type as the other elements, which the deduced list needs.
    for (const char* ids : { "[]", R"({"a":1})", R"(["1",2])", "not json", "", static_cast<const char*> (nullptr) })
    {
        SCOPED_TRACE (ids == nullptr ? "null" : ids);
        const auto before = AMPlaybackCoordinator::shared.generation;
        EXPECT_EQ (errorOf (queue (ids)), bad);
        EXPECT_EQ (AMPlaybackCoordinator::shared.generation, before);
    }
    EXPECT_EQ (fake.requests().size(), 0u);

    // Code 4 means that neither place knew one of the ids, code 6 that songs were found but none
    // of them can be streamed.
    EXPECT_EQ (errorOf (queue (R"(["9","8"])")), juce::String (codeError (4, "no playable tracks found \xe2\x80\x94 likely local files (no cloud identifier)")));
    fake.answer ("GET /v1/catalog/us/songs", 200, data ({ song ("L", "Local", "A", false) }));
    EXPECT_EQ (errorOf (queue (R"(["L"])")), juce::String (codeError (6, "local file only \xe2\x80\x94 nothing playable via Apple Music streaming")));
    EXPECT_TRUE (player->queuesSet.empty());
}

// Titles are compared without regard to case and repeated blanks. Entry e1 fits songs 1 and 2, and
// the artist y decides for 2; e2 has no artist and gets song 1.
TEST_F (PlayItems, CacheMatchesEntriesByTitle)
{
    const auto songs = juce::JSON::parse (juce::String (data ({ song ("1", "Song A", "X"), song ("2", "Song A", "Y"), song ("3", "Other") })))["data"];
    const std::vector<AMQueueEntry> entries { ScriptablePlayer::entry ("e1", "song  a", "y"), ScriptablePlayer::entry ("e2", "SONG A"),
                                              ScriptablePlayer::entry ("e3", "Renamed") };
    // The last argument maps song ids to artwork addresses that take precedence over the song's
    // own, here for song 3.
    auto records = buildCache (entries, *songs.getArray(), { { "3", "https://override/3.jpg" } });
    ASSERT_EQ (records.size(), 3u);
    EXPECT_EQ (records[0].songId, juce::String ("2"));
    EXPECT_EQ (records[1].songId, juce::String ("1"));
    // As many entries as songs and one song left: it goes to the unmatched entry.
    EXPECT_EQ (records[2].songId, juce::String ("3"));
    EXPECT_EQ (records[2].artworkUrl, juce::String ("https://override/3.jpg"));
    EXPECT_EQ (records[2].entryId, juce::String ("e3"));

    // Fewer entries than songs: an unmatched one gets an empty record.
    records = buildCache ({ ScriptablePlayer::entry ("e9", "Renamed", "Z") }, *songs.getArray(), {});
    EXPECT_TRUE (records[0].songId.isEmpty());
    EXPECT_EQ (records[0].artist, juce::String ("Z"));
}

//==============================================================================
// The report never waits for artwork: a current entry without any starts one search per key,
// and a later report carries what it found.
TEST_F (PlayItems, NowPlayingFetchesMissingArtworkOncePerKey)
{
    fake.answer ("GET /v1/catalog/us/search", 200, R"({"results":{"songs":{"data":[{"attributes":{"artwork":{"url":"https://np/{w}x{h}.jpg"}}}]}}})");
    // Holds the search back so that the three reports below come in while it is still running;
    // that is when a second search could wrongly start.
    fake.fixedDelay (400);
    player->queue = { ScriptablePlayer::entry ("e1", "Song", "Artist"), ScriptablePlayer::entry ("e2", "", "Nobody") };
    player->current = player->queue[0];
    auto report = [this] { return juce::JSON::parse (juce::String (call ([] (auto cb, auto ctx) { TBMusicKitNowPlaying (cb, ctx); }))); };

    // While nothing is known the report itself carries an empty artworkUrl, but a queue row leaves
    // the property out.
    for (int i = 0; i < 3; ++i)
    {
        const auto v = report();
        EXPECT_TRUE (v.hasProperty ("artworkUrl"));
        EXPECT_EQ (v["artworkUrl"].toString(), juce::String());
        EXPECT_FALSE (v["queue"][0].hasProperty ("artworkUrl"));
    }
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return AMArtTitleIndex::shared().lookup ("Song", "Artist").has_value(); }, 10000));
    // The same template is filled with 1200x1200 for the current entry and 300x300 for its queue
    // row.
    const auto v = report();
    EXPECT_EQ (v["artworkUrl"].toString(), juce::String ("https://np/1200x1200.jpg"));
    EXPECT_EQ (v["queue"][0]["artworkUrl"].toString(), juce::String ("https://np/300x300.jpg"));
    EXPECT_EQ (fake.count ("/v1/catalog/us/search"), 1u);

    // A current entry without a title asks for nothing.
    player->current = player->queue[1];
    report();
    // Gives a search that should not have started the time to show up in the count.
    korvotest::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (fake.count ("/v1/catalog/us/search"), 1u);
}

//==============================================================================
TEST_F (PlayItems, InsertIntoTheQueue)
{
    fake.answer ("GET /v1/catalog/us/songs", 200, data ({ song ("1", "One"), song ("2", "Two"), song ("L", "Local", "A", false) }));
    player->queue = { ScriptablePlayer::entry ("a", "A"), ScriptablePlayer::entry ("b", "B") };
    player->current = player->queue[0];

    // Position 0 inserts right after the current entry; 1, 2 and -1 all append. From two entries
    // the queue grows to 3, 5, 6 and 7: the third row adds one song, as x is unknown and L is
    // local.
    struct Case { const char* ids; int position; const char* call; int queueCount; };
    const Case cases[] = { { R"(["1"])", 0, "insert next", 3 }, { R"(["2","2"])", 1, "insert tail", 5 },
                           { R"(["1","x","L"])", -1, "insert tail", 6 }, { R"(["2"])", 2, "insert tail", 7 } };
    size_t records = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ids);
        player->calls.clear();
        EXPECT_EQ (insert (c.ids, c.position), R"({"ok":true,"queueCount":)" + std::to_string (c.queueCount) + "}");
        EXPECT_EQ (player->calls, juce::StringArray (c.call));
        records = AMQueueInfoCache::shared().inserted.size();
    }
    EXPECT_EQ (player->queue[1].title, juce::String ("One")); // right after the current entry
    EXPECT_EQ (records, 5u);                                  // 1 + 2 + 1 + 1, the local one dropped

    // Refusals: 3 before any request, 4 nothing resolved, 6 nothing streamable.
    fake.clear();
    EXPECT_EQ (errorOf (insert ("[]", 0)), juce::String (codeError (3, "ids must be a non-empty JSON array")));
    EXPECT_EQ (errorOf (insert (R"(["1",2])", 0)), juce::String (codeError (3, "ids must be a non-empty JSON array")));
    EXPECT_EQ (fake.requests().size(), 0u);
    EXPECT_EQ (errorOf (insert (R"(["zz"])", 0)), juce::String (codeError (4, "no playable tracks found \xe2\x80\x94 likely local files (no cloud identifier)")));
    // Same code as for a queue of local files, but with the wording used for a single item.
    EXPECT_EQ (errorOf (insert (R"(["L"])", 0)), juce::String (codeError (6, "local file \xe2\x80\x94 not playable via Apple Music streaming")));

    // A failed insertion keeps the records it made.
    player->insertErrors = { "queue is locked" };
    EXPECT_EQ (insert (R"(["1"])", 0), R"({"error":"queue is locked","ok":false})");
    EXPECT_EQ (AMQueueInfoCache::shared().inserted.size(), records + 1);
}

TEST_F (PlayItems, ResolutionOrderAndLookups)
{
    fake.answer ("GET /v1/catalog/us/songs", 200, data ({ song ("b", "B"), song ("a", "A") }));
    fake.answer ("GET /v1/me/library/songs", 200, data ({ song ("a", "A again"), song ("i.lib", "Lib") }));
    // Stays empty until the completion has run, which tells "not answered yet" from "answered with
    // no songs".
    std::optional<juce::StringArray> got;
    // The catalog gives a and b, and the library is asked because of i.lib. Its reply also
    // contains an a, named "A again"; had that copy won, the titles would show it.
    resolveSongIds ({ "a", "i.lib", "b", "a" }, [&] (juce::Array<juce::var> songs, std::map<juce::String, juce::var>)
    {
        juce::StringArray titles;
        for (const auto& s : songs)
            titles.add (rawAttr (s)["name"].toString());
        got = titles;
    });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return got.has_value(); }, 20000));
    // Request order with duplicates; the library's copy of a catalog song is not taken again.
    EXPECT_EQ (*got, juce::StringArray ({ "A", "Lib", "B", "A" }));
    // Although a is requested twice, one request to each place is enough.
    EXPECT_EQ (fake.count ("/v1/catalog/us/songs"), 1u);
    EXPECT_EQ (fake.count ("/v1/me/library/songs"), 1u);

    // All in the catalog: nothing asked of the library.
    fake.clear();
    got.reset();
    // Just signals completion with the number of songs; the point of this part is the request
    // count that follows.
    resolveSongIds ({ "a", "b" }, [&] (juce::Array<juce::var> songs, std::map<juce::String, juce::var>) { got = juce::StringArray { juce::String (songs.size()) }; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return got.has_value(); }, 20000));
    EXPECT_EQ (fake.count ("/v1/me/library"), 0u);
}
} // namespace am_play_items_test
