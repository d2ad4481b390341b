/*
 * Drives the Apple Music natives through a fake page against a scripted player and a fake web API,
 * and tests AppleMusicLibraryStore on temporary files. In the first half a native is called, the
 * message loop runs until an answer or another condition arrives, and then the reply, the player's
 * recorded calls or the requests the fake received are compared. The player and the provider's
 * configuration are shared by the process, so tests that replace them put them back. The store
 * tests compare the list in memory with the file on disk, and the last one kills a separate writer
 * process to see what a broken-off write leaves.
 */
#include "Core/AppleMusicFake.h"
#include "Core/AppleMusicScriptablePlayer.h"
#include "Online/MusicKitProvider.h"
#include "Online/AppleMusicJson.h"
#include "Web/AppleMusicLibraryStore.h"
#include "Web/WebTestSupport.h"
#include "Support/FileSizeLimit.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace W = WebViewPageSetup;
using korvotest::callNative;
using korvotest::ScriptablePlayer;
using namespace korvo::applemusic;

namespace am_natives_test
{
// The reply as the bridge writes it: keys sorted, compact.
std::string compact (const juce::var& v) { return jsonString (v).toStdString(); }

// A page host and the natives it registered, as the home and radio hosts do.
struct FakePage
{
    // Owned here so that a test can destroy it while a call is still running; the natives are
    // handed just a SafePointer, which turns null when that happens.
    std::unique_ptr<juce::Component> host = std::make_unique<juce::Component>();
    // Counts how often the natives reported that playback started.
    int started = 0;
    W::Options options;

    FakePage()
    {
        // The callback keeps a pointer to this object, so a page must stay where it was built and
        // outlive the calls made through it.
        host->setVisible (true);
        options = W::withAppleMusicNatives (W::Options(), juce::Component::SafePointer<juce::Component> (host.get()), [this] { ++started; });
    }

    // Calls a native and runs the message loop until the page got its answer.
    juce::var call (const char* name, const juce::Array<juce::var>& args = {})
    {
        // 10000 is the limit of the wait. Without an answer the expectation fails under the
        // native's name, but the test goes on with whatever value is there.
        const auto a = callNative (options, name, args, 10000);
        EXPECT_TRUE (a.answered) << name;
        return a.value;
    }

    // Calls a native whose answer must not reach the page; waits for `settled` instead.
    bool callUnanswered (const char* name, const std::function<bool()>& settled)
    {
        // The lambda below writes to this local by reference, so an answer has to arrive before
        // this method returns.
        bool answered = false;
        options.getNativeFunctions().at (name) ({}, [&] (juce::var) { answered = true; });
        korvotest::runMessageLoopUntil (settled, 10000);
        // The condition is never true, so the loop runs its full 20: an answer that comes just
        // after `settled` is still noticed.
        korvotest::runMessageLoopUntil ([] { return false; }, 20);
        return answered;
    }
};

// Puts a fresh scripted player in place for each test, since GoogleTest builds a new fixture per
// test. Tests set the player's state and read its `calls` through this member.
struct Natives : ::testing::Test
{
    std::shared_ptr<ScriptablePlayer> player = std::make_shared<ScriptablePlayer>();
    void SetUp() override { setPlayerForTests (player); }
    void TearDown() override
    {
        // Messages still queued run while the test's player is in place. Removing the player first
        // would let them run without it.
        korvotest::runMessageLoopUntil ([] { return false; }, 10);
        setPlayerForTests (nullptr);
        W::setAppleMusicUrlOpenerForTests ({});
    }
};

TEST_F (Natives, AllFortyThreeAreRegistered)
{
    FakePage page;
    // The total catches a native registered without being in the name list, the loop below catches
    // a listed name that was not registered. Adding a native means changing the number here.
    EXPECT_EQ (page.options.getNativeFunctions().size(), 43u);
    for (const auto* name : W::appleMusicNativeNames())
        EXPECT_EQ (page.options.getNativeFunctions().count (name), 1u) << name;
}

// A default only stands in for a missing argument; a null one is converted (to 0 or "").
TEST_F (Natives, ArgumentDefaultsMissingVersusNull)
{
    FakePage page;
    // `calls` is the complete, ordered record expected from the player, so one extra call fails
    // the case too.
    struct Case { const char* native; juce::Array<juce::var> args; juce::StringArray calls; };
    // A skip without arguments goes forward, but a null one becomes 0 and goes back, as -4 does. A
    // seek to -3 is clamped to 0. With only the first argument given, the mode native still sets
    // repeat, to its default "none".
    const Case cases[] = {
        { "appleMusicSkip", {}, { "next" } },
        { "appleMusicSkip", { juce::var() }, { "previous" } },
        { "appleMusicSkip", { -4 }, { "previous" } },
        { "appleMusicSeek", {}, { "seek 0" } },
        { "appleMusicSeek", { 12.5 }, { "seek 12.5" } },
        { "appleMusicSeek", { -3 }, { "seek 0" } },
        { "appleMusicSetMode", {}, { "shuffle off", "repeat none" } },
        { "appleMusicSetMode", { 1, 2 }, { "shuffle songs", "repeat all" } },
        { "appleMusicSetMode", { 1 }, { "shuffle songs", "repeat none" } },
        { "stopAppleMusic", {}, { "pause" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.native) + " " + juce::JSON::toString (juce::var (c.args), true));
        // The player is shared by the cases; without this the calls of the one before would still
        // be in the list.
        player->calls.clear();
        EXPECT_EQ (compact (page.call (c.native, c.args)), R"({"ok":true})");
        EXPECT_EQ (player->calls, c.calls);
    }

    // The queue natives' default ids text is "[]": the bridge refuses it with its own error.
    for (const auto* native : { "playAppleMusicQueue", "appleMusicQueueInsert" })
    {
        const auto reply = page.call (native);
        EXPECT_FALSE ((bool) reply["ok"]) << native;
        EXPECT_TRUE (reply["error"].toString().contains ("ids must be a non-empty JSON array")) << native;
    }
    // The entry native passes its id on; a missing one is empty.
    player->queue = { ScriptablePlayer::entry ("q1", "One") };
    // With "q1" as the one entry in the queue, the call without an argument looks for an empty id
    // and finds nothing, while the call with "q1" succeeds.
    player->prepared = true;
    EXPECT_EQ (compact (page.call ("appleMusicPlayQueueEntry")), R"({"error":"entry not found","ok":false})");
    EXPECT_EQ (compact (page.call ("appleMusicPlayQueueEntry", { "q1" })), R"({"ok":true})");
}

// The catalog natives fill in their defaults only for a missing argument; the requests that
// reach the web API fake show what the bridge was asked.
TEST_F (Natives, CatalogDefaultsReachTheBridge)
{
    korvotest::AppleMusicFake fake;
    // This changes the shared provider, not just this test's objects, so the configuration has to
    // be replaced again at the end.
    korvotest::connectProviderWithTokens (fake);
    fake.answer ("GET /v1/catalog/us/search", 200, R"({"results":{}})");
    fake.answer ("GET /v1/me/history/heavy-rotation", 200, R"({"data":[]})");
    fake.answer ("GET /v1/catalog/us/songs", 200, R"({"data":[]})");
    fake.answer ("GET /v1/me/library/songs", 200, R"({"data":[]})");

    FakePage page;
    // An empty `limit` means that the parameter must be absent from the request, not that it is
    // sent empty.
    struct Case { const char* native; juce::Array<juce::var> args; const char* path; const char* limit; };
    const Case cases[] = {
        { "searchAppleMusic", { juce::var ("abba") }, "/v1/catalog/us/search", "24" },
        { "searchAppleMusic", { juce::var ("abba"), juce::var() }, "/v1/catalog/us/search", "" }, // null: 0, no limit sent
        { "searchAppleMusic", { juce::var ("abba"), juce::var (5) }, "/v1/catalog/us/search", "5" },
        { "getAppleMusicHistory", {}, "/v1/me/history/heavy-rotation", "10" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.native) + " " + juce::JSON::toString (juce::var (c.args), true));
        // Drops the requests of the case before, so that the count of one below belongs to this
        // call.
        fake.clear();
        page.call (c.native, c.args);
        // Stops here if the request is missing; the loop below would otherwise find nothing to
        // compare and pass silently.
        ASSERT_EQ (fake.count (c.path), 1u);
        for (const auto& r : fake.requests())
            if (r.path == c.path)
            {
                EXPECT_EQ (r.param ("limit"), std::string (c.limit));
                // Tells a missing parameter from one sent with an empty value, which the
                // comparison above cannot do.
                EXPECT_EQ (r.params.count ("limit"), *c.limit != 0 ? 1u : 0u);
            }
    }

    // One argument plays the id as a song: songs are looked up, no station.
    fake.clear();
    // The catalog and library song lookups both have empty answers, so the id is found in neither.
    // The count of catalog lookups is a lower bound, as the number of tries is not what is tested.
    const auto reply = page.call ("playAppleMusic", { juce::var ("1440") });
    EXPECT_TRUE (reply["error"].toString().contains ("track not found in catalog or library"));
    EXPECT_GE (fake.count ("/v1/catalog/us/songs"), 1u);
    EXPECT_EQ (fake.count ("/v1/catalog/us/stations"), 0u);

    // Back to a bridge without tokens for the tests that follow.
    MusicKitProvider::shared().setConfigSource ([] { return WebApiConfig(); });
}

TEST_F (Natives, StartedChecksOnOkAndState)
{
    // `status` is the player's state before the toggle. From paused or interrupted the toggle
    // resumes and counts one start; from playing or stopped it counts none.
    struct Case { AMStatus status; int started; };
    for (const auto& c : { Case { AMStatus::paused, 1 }, Case { AMStatus::interrupted, 1 }, Case { AMStatus::playing, 0 }, Case { AMStatus::stopped, 0 } })
    {
        // A new page per case starts its counter at 0 again.
        FakePage page;
        player->setStatus (c.status);
        page.call ("appleMusicTogglePlay");
        EXPECT_EQ (page.started, c.started) << statusName (c.status);
    }

    // "ok" false (here: nothing to play) starts nothing.
    FakePage page;
    // An empty id and the default empty queue are both refused, so neither may count as a start.
    EXPECT_FALSE ((bool) page.call ("playAppleMusic", { "" })["ok"]);
    EXPECT_FALSE ((bool) page.call ("playAppleMusicQueue")["ok"]);
    EXPECT_EQ (page.started, 0);
    EXPECT_TRUE (W::appleMusicReplyStartsPlayback ("playAppleMusicQueue", R"({"ok":true,"queueCount":2,"dropped":0})"));
    // For a toggle "ok" alone is not enough: the state is looked at too, and this spelling with a
    // capital letter does not count as a start.
    EXPECT_FALSE (W::appleMusicReplyStartsPlayback ("appleMusicTogglePlay", R"({"ok":true,"state":"Playing"})"));
}

// A list of ids 100,000 levels deep, or longer than a list of ids ever is, is refused before it is
// read, with the reason for the page and the log; nothing of it reaches the service.
TEST_F (Natives, IdListsPastTheirBoundsAreRefusedWithTheReason)
{
    korvotest::AppleMusicFake fake;
    korvotest::connectProviderWithTokens (fake);
    // As many closing as opening brackets, so the text is well formed and the depth is the reason
    // to refuse it.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    juce::StringArray many;
    // Each id is 12 characters, 14 with its quotes. With 79,999 commas and the two outer brackets,
    // 80,000 of them make 1,200,001 characters, more than the 1,048,576 of a megabyte.
    for (int i = 0; i < 80000; ++i)
        many.add ("\"i." + juce::String (i).paddedLeft ('0', 10) + "\"");
    const auto tooLong = "[" + many.joinIntoString (",") + "]"; // valid, over a megabyte

    // `argsBefore` holds the arguments that come ahead of the ids in that native; the ids text is
    // appended as the last one.
    struct Native { const char* name; juce::Array<juce::var> argsBefore; };
    const Native natives[] = {
        { "playAppleMusicQueue", {} },
        { "appleMusicQueueInsert", {} },
        { "addAppleMusicToPlaylist", { "p.1" } },
        { "createAppleMusicPlaylist", { "Mix", "" } },
        { "getAppleMusicRatings", { "songs" } },
    };
    struct Text { const char* name; juce::String ids; const char* reason; };
    const Text texts[] = { { "100,000 levels deep", deep, "nested deeper than" }, { "over a megabyte", tooLong, "over the limit of" } };

    FakePage page;
    for (const auto& n : natives)
        for (const auto& t : texts)
        {
            SCOPED_TRACE (juce::String (n.name) + ", " + t.name);
            fake.clear();
            // A copy, because the same native is run again with the other text.
            auto args = n.argsBefore;
            args.add (t.ids);
            // Created per case, so a message logged for an earlier case cannot satisfy the check
            // below.
            korvotest::MemoryLog log;
            const auto reply = page.call (n.name, args);
            // The default of true makes a reply that lacks "ok" fail here instead of passing as a
            // refusal.
            EXPECT_FALSE ((bool) reply.getProperty ("ok", true));
            const auto error = reply["error"].toString();
            EXPECT_TRUE (error.contains ("ids refused") && error.contains (t.reason)) << error;
            EXPECT_TRUE (log.take().contains ("ids refused"));
            // Shows that the refusal came before the service was contacted, not from the service's
            // reply.
            EXPECT_EQ (fake.requests().size(), 0u);
        }
    // Within the bounds the same natives go on to the service.
    fake.answer ("GET /v1/me/ratings/songs", 200, R"({"data":[]})");
    fake.clear();
    page.call ("getAppleMusicRatings", { "songs", R"(["1","2"])" });
    // The counterpart to the refusals: a short list does lead to a request, so the zero counts
    // above are not due to a native that never sends one.
    EXPECT_EQ (fake.count ("/v1/me/ratings/songs"), 1u);

    MusicKitProvider::shared().setConfigSource ([] { return WebApiConfig(); });
}

// The started check reads the bridge's answer within the bounds an answer of its keeps to.
TEST_F (Natives, AnAnswerPastItsBoundsStartsNothing)
{
    // Both replies say "ok":true, and differ from an accepted one in depth or in size: 100,000
    // levels, or a padding of 17,825,792 characters.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    const auto pad = juce::String::repeatedString ("x", 17 * 1024 * 1024);
    for (const auto& reply : { R"({"ok":true,"deep":)" + deep + "}", R"({"ok":true,"pad":")" + pad + "\"}" })
        EXPECT_FALSE (W::appleMusicReplyStartsPlayback ("playAppleMusic", reply)) << reply.substring (0, 40);
    // The same shape as the oversized reply with 1,000 characters of padding is accepted, so the
    // extra property itself is not what stops the others.
    EXPECT_TRUE (W::appleMusicReplyStartsPlayback ("playAppleMusic", R"({"ok":true,"pad":")" + juce::String::repeatedString ("x", 1000) + "\"}"));
}

// The natives look at whether the host still exists, not at whether it is visible. Without a host
// the answer is dropped, while the check for started playback goes on.
TEST_F (Natives, HiddenHostStillAnsweredDestroyedHostDropped)
{
    FakePage page;
    page.host->setVisible (false);
    EXPECT_EQ (compact (page.call ("appleMusicSkip")), R"({"ok":true})");

    // Gone before the bridge answered: no answer, no crash, the started check still runs.
    player->setStatus (AMStatus::paused);
    bool answered = false;
    // Called directly, because `call` would wait for an answer and fail when none came.
    page.options.getNativeFunctions().at ("appleMusicTogglePlay") ({}, [&] (juce::var) { answered = true; });
    // No message loop has run since the call, so the host is gone before an answer could be
    // delivered through it.
    page.host.reset();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return page.started == 1; }, 10000));
    // Leaves time for a wrongly delivered answer before the flag is read.
    korvotest::runMessageLoopUntil ([] { return false; }, 20);
    EXPECT_FALSE (answered);
    // Here the host is already missing when the native is called, not just when its answer is due.
    EXPECT_FALSE (page.callUnanswered ("appleMusicSkip", [&] { return player->calls.contains ("next"); }));
}

TEST_F (Natives, OpenUrlOnlyForTheServiceAndPrivacyIsFalse)
{
    // xdg-open is found on PATH: a stub records its arguments, one line each.
    korvotest::TempDir dir;
    const auto log = dir.file ("args.txt");
    const auto stub = dir.file ("xdg-open");
    // Each argument gets a line of its own, so a link split in two would show as two lines. END is
    // written last and tells the test that the stub has finished.
    stub.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.getFullPathName() + "'; done\nprintf 'END\\n' >> '"
                          + log.getFullPathName() + "'\n", false, false, "\n");
    // A file without the execute permission would be passed over in the search of PATH.
    stub.setExecutePermission (true);
    // The stub's directory comes first and so wins over an installed xdg-open; the rest of PATH
    // stays usable behind it.
    korvotest::ScopedEnv path ("PATH", dir.get().getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {}));

    FakePage page;
    // The service's name in the path, as the start of another domain, with plain http, then a
    // local file and an empty text. The reply is true for these as well, so it does not tell
    // whether a link was opened; the stub's log does.
    for (const auto* other : { "https://example.com/music.apple.com/", "https://music.apple.com.evil.example/x", "http://music.apple.com/us/album/1",
                               "file:///etc/passwd", "" })
        EXPECT_EQ (page.call ("openAppleMusicUrl", { other }), juce::var (true)) << other;
    // Scheme and host are matched regardless of case. The space, the semicolon and the $( ) would
    // be changed or split if the link passed through a shell.
    const juce::String wanted = "HTTPS://MUSIC.APPLE.COM/us/album/a b;$(touch x)/1440";
    EXPECT_EQ (page.call ("openAppleMusicUrl", { wanted }), juce::var (true));
    // The opener runs as another process, so its output is waited for, not expected as soon as the
    // native has answered.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return log.loadFileAsString().contains ("END"); }, 10000));
    // Only the service's link, as one argument, untouched by any shell.
    EXPECT_EQ (log.loadFileAsString(), wanted + "\nEND\n");

    EXPECT_EQ (page.call ("openAppleMusicPrivacySettings"), juce::var (false));
}

TEST_F (Natives, SavedItemsNativeWantsAnObject)
{
    FakePage page;
    // Parsed and written again so that the keys are in the same sorted order as in the reply.
    const auto required = compact (juce::JSON::parse (R"({"ok":false,"error":"item required"})"));
    // No argument, a text and an array: an array is not accepted as an item either.
    for (const auto& args : { juce::Array<juce::var> {}, juce::Array<juce::var> { "text" }, juce::Array<juce::var> { juce::var (juce::Array<juce::var> { 1 }) } })
        EXPECT_EQ (compact (page.call ("addAppleMusicSaved", args)), required);
}

//==============================================================================
juce::var item (const char* id, const char* title)
{
    // The returned var takes over the new object and counts its references, so nobody deletes it
    // by hand. A null `id` leaves the property out, while "" sets an empty one; the store tests
    // use both.
    auto* o = new juce::DynamicObject();
    if (id != nullptr)
        o->setProperty ("id", id);
    o->setProperty ("title", title);
    return juce::var (o);
}

// Keeps the order of the list, which the tests compare. An entry without an id yields an empty
// text, so it still takes up a place.
juce::StringArray ids (const juce::Array<juce::var>& list)
{
    juce::StringArray out;
    for (const auto& v : list)
        out.add (v["id"].toString());
    return out;
}

// Reads the disk, not the store's memory. The placeholder keeps a file that holds no array from
// passing as an empty list.
juce::StringArray idsInFile (const juce::File& f)
{
    const auto v = juce::JSON::parse (f.loadFileAsString());
    return v.isArray() ? ids (*v.getArray()) : juce::StringArray { "<not an array>" };
}

// Newest items come first, an id is held once, and adding it again changes nothing about the entry
// already there.
TEST (AppleMusicSaved, OrderDuplicatesAndRemovals)
{
    korvotest::TempDir dir;
    const auto file = dir.file ("data/applemusic_library.json");
    {
        AppleMusicLibraryStore store (file);
        // Opening a store creates the missing "data" directory but no file; the file appears with
        // the first item.
        EXPECT_TRUE (store.items().isEmpty());
        EXPECT_FALSE (file.exists());
        EXPECT_TRUE (file.getParentDirectory().isDirectory());

        store.add (item ("A", "a"));
        store.add (item ("B", "b"));
        auto withOwnTime = item ("C", "c");
        // An item's own time of 5 must be replaced by the store's clock, which the comparison with
        // `before` shows.
        withOwnTime.getDynamicObject()->setProperty ("addedAt", 5);
        const auto before = juce::Time::currentTimeMillis();
        store.add (withOwnTime);
        EXPECT_EQ (ids (store.items()), juce::StringArray ({ "C", "B", "A" }));
        EXPECT_EQ (idsInFile (file), juce::StringArray ({ "C", "B", "A" }));
        EXPECT_GE ((juce::int64) store.items()[0]["addedAt"], before);

        // The second "B" is ignored: the entry keeps its place in the middle, its title "b" and
        // its first time, and does not move to the front.
        const auto addedAtOfB = store.items()[1]["addedAt"];
        const auto list = store.add (item ("B", "newer"));
        EXPECT_EQ (ids (list), juce::StringArray ({ "C", "B", "A" }));
        EXPECT_EQ (list[1]["title"].toString(), juce::String ("b"));
        EXPECT_EQ (list[1]["addedAt"], addedAtOfB);

        // Items without an id, or with an empty one, are not taken, so the size stays at 3.
        EXPECT_EQ (store.add (item (nullptr, "no id")).size(), 3);
        EXPECT_EQ (store.add (item ("", "empty id")).size(), 3);

        // Removing a missing id rewrites nothing.
        file.setLastModificationTime (juce::Time (2001, 0, 1, 0, 0));
        // Read back from the file, not taken from the value just set, as a file system may store
        // times more coarsely.
        const auto stamp = file.getLastModificationTime();
        EXPECT_EQ (store.remove ("nope").size(), 3);
        EXPECT_EQ (file.getLastModificationTime(), stamp);
        EXPECT_EQ (ids (store.remove ("B")), juce::StringArray ({ "C", "A" }));
    }
    // A numeric id matches its text; the list comes back from the file.
    file.replaceWithText (R"([{"title":"no id"},{"id":123,"title":"n"}])");
    AppleMusicLibraryStore again (file);
    // Entries read from a file are kept even without an id, though `add` would refuse them.
    EXPECT_EQ (again.items().size(), 2);
    EXPECT_EQ (again.remove ("123").size(), 1);
    // An entry without an id reads as empty text, so removing "" takes it out. The list goes from
    // 2 to 1 to 0.
    EXPECT_EQ (again.remove ("").size(), 0);
}

// Content that was read but is no list is moved aside under a new name and the store starts empty.
// A file that cannot be read is not touched, and the store then keeps its items in memory.
TEST (AppleMusicSaved, DamagedFileKeptAsideUnreadableFileLeftAlone)
{
    struct Case { const char* name; const char* content; };
    // The first text breaks off in the middle; the second is valid JSON but not an array, and is
    // treated the same way.
    for (const auto& c : { Case { "invalid JSON", R"([{"id":"A")" }, Case { "an object", R"({"id":"A"})" } })
    {
        SCOPED_TRACE (c.name);
        korvotest::TempDir dir;
        const auto file = dir.file ("applemusic_library.json");
        file.replaceWithText (c.content);
        AppleMusicLibraryStore store (file);
        EXPECT_TRUE (store.items().isEmpty());
        juce::Array<juce::File> aside;
        dir.get().findChildFiles (aside, juce::File::findFiles, false, "applemusic_library.json.damaged-*");
        // Must hold before `aside[0]` is used below.
        ASSERT_EQ (aside.size(), 1);
        EXPECT_EQ (aside[0].loadFileAsString(), juce::String (c.content));
        // With the old content set aside, the name is free again and new items are written to it.
        store.add (item ("N", "new"));
        EXPECT_EQ (idsInFile (file), juce::StringArray ({ "N" }));
    }

    // A name that cannot be followed (a link to itself) cannot be read by anyone, root included.
    {
        korvotest::TempDir dir;
        const auto file = dir.file ("applemusic_library.json");
        // The link's target is its own name, so opening it fails with a loop of links.
        ASSERT_EQ (::symlink ("applemusic_library.json", file.getFullPathName().toRawUTF8()), 0);
        AppleMusicLibraryStore store (file);
        // Items are still accepted in this state, but not saved.
        EXPECT_FALSE (store.writesToFile());
        store.add (item ("N", "new"));
        EXPECT_EQ (ids (store.items()), juce::StringArray ({ "N" }));
        EXPECT_TRUE (file.isSymbolicLink());
        EXPECT_EQ (file.getLinkedTarget(), dir.file ("applemusic_library.json"));
        juce::Array<juce::File> others;
        // Directories are searched for too, so that nothing the store might leave beside the link
        // goes unnoticed; the link itself is the one entry expected.
        dir.get().findChildFiles (others, juce::File::findFiles | juce::File::findDirectories, false);
        ASSERT_EQ (others.size(), 1) << "nothing set aside, nothing written beside it";
        EXPECT_EQ (others[0], file);
    }

    // For root the permissions set below would not make the file unreadable, and the store would
    // load it.
    if (::geteuid() == 0)
        return; // root reads a file without permissions
    korvotest::TempDir dir;
    const auto file = dir.file ("applemusic_library.json");
    file.replaceWithText (R"([{"id":"keep"}])");
    file.setReadOnly (true);
    ::chmod (file.getFullPathName().toRawUTF8(), 0);
    {
        // The store lives in this block so that it is destroyed before the permissions are given
        // back; whatever it does on closing is covered as well.
        AppleMusicLibraryStore store (file);
        EXPECT_FALSE (store.writesToFile());
        store.add (item ("N", "new"));
        EXPECT_EQ (ids (store.items()), juce::StringArray ({ "N" }));
    }
    ::chmod (file.getFullPathName().toRawUTF8(), 0600);
    // The item added in memory did not reach the file, and the old list is intact.
    EXPECT_EQ (idsInFile (file), juce::StringArray ({ "keep" }));
}

// The writer the kill test runs in a process of its own: adds and removes until killed.
TEST (AppleMusicSaved, WriterChild)
{
    // In a normal run the variable is unset and the test is skipped. This matters because the loop
    // below has no end of its own.
    const auto path = juce::SystemStats::getEnvironmentVariable ("KORVO_TEST_SAVED_WRITER", {});
    if (path.isEmpty())
        GTEST_SKIP() << "run by KillDuringWritesLeavesAWholeList";
    AppleMusicLibraryStore store { juce::File (path) };
    // Ids start at 0 again in each process while the list is read back from the file. The first
    // adds of a later round may therefore be duplicates, until the counter reaches an id that is
    // not in the list.
    for (int i = 0;; ++i)
    {
        auto big = item (juce::String (i).toRawUTF8(), "x");
        // Thirty such items make a file of over 600,000 characters, so that a write takes long
        // enough for the kill to fall into it.
        big.getDynamicObject()->setProperty ("pad", juce::String::repeatedString ("p", 20000));
        store.add (big);
        // The last entry is the oldest. Removing it holds the list at 30 and adds a second kind of
        // write to the ones being interrupted.
        if (store.items().size() > 30)
            store.remove (store.items().getLast()["id"].toString());
    }
}

// A writer killed at any moment leaves the old list or the new one, never a torn file.
TEST (AppleMusicSaved, KillDuringWritesLeavesAWholeList)
{
    korvotest::TempDir dir;
    const auto file = dir.file ("applemusic_library.json");
    // Set before the fork, so the child inherits it and the writer test finds its path.
    korvotest::ScopedEnv writer ("KORVO_TEST_SAVED_WRITER", file.getFullPathName());
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    // The file stays from round to round, so each later writer starts from what a killed one left
    // behind.
    for (int round = 0; round < 10; ++round)
    {
        // Without this the list of the round before would already look like a write by the new
        // child.
        const auto before = file.existsAsFile() ? file.loadFileAsString() : juce::String();
        const auto pid = ::fork();
        ASSERT_GE (pid, 0);
        // The child replaces itself with a fresh run of this program, limited to the writer test.
        // Its own process group lets the kill below reach processes it may have started. If the
        // program cannot be run, _exit leaves without the exit handlers inherited from the parent.
        if (pid == 0)
        {
            ::setpgid (0, 0);
            ::execl (self.c_str(), self.c_str(), "--gtest_filter=AppleMusicSaved.WriterChild", (char*) nullptr);
            ::_exit (127);
        }
        // Killed once it has replaced the file at least once.
        const bool wrote = korvotest::runMessageLoopUntil ([&] { return file.existsAsFile() && file.loadFileAsString() != before; }, 20000);
        ::kill (-pid, SIGKILL);
        ::kill (pid, SIGKILL);
        // Waiting reaps the child and makes sure it is gone before the file is read. The check of
        // `wrote` comes after this, so a failed round leaves no endless writer running.
        int status = 0;
        ::waitpid (pid, &status, 0);
        ASSERT_TRUE (wrote) << "round " << round;
        const auto v = juce::JSON::parse (file.loadFileAsString());
        ASSERT_TRUE (v.isArray()) << "round " << round;
        EXPECT_GT (v.size(), 0);
    }
    // A store sets a file aside when it cannot parse it, so a damaged copy here would mean that a
    // later round had started from a torn file.
    juce::Array<juce::File> leftovers;
    dir.get().findChildFiles (leftovers, juce::File::findFiles, false, "*.damaged-*");
    EXPECT_TRUE (leftovers.isEmpty());
}
} // namespace am_natives_test
