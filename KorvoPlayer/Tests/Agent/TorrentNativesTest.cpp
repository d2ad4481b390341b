// The torrent natives on a fake download manager and a loopback HTTP server: source kinds, the
// .torrent file names, the 16 MiB fetch cap, a cancel while fetching, the 65th record, the
// page's "bt-N" reaching the manager as its task id, and the two call forms.
#include "Agent/AgentTestSupport.h"
#include "Audio/StreamServer.h"
#include "Web/AgentToolNatives.h"

namespace
{
namespace W = WebViewPageSetup;

using FakeService = agenttest::FakeTorrentService;

// Puts the bridge between a fake manager and a list that stands in for the page. The script sink
// keeps a pointer to the rig, so a rig must not be copied or moved once it is built.
struct TorrentRig
{
    korvotest::TempDir root;
    std::shared_ptr<FakeService> fake = std::make_shared<FakeService>();
    std::shared_ptr<W::TorrentDownloadBridge> bridge;
    juce::StringArray scripts;
    W::AgentOptions options;

    TorrentRig()
    {
        W::TorrentDownloadBridge::Config config;
        config.service = fake;
        // The folder is copied into the resolver because the bridge keeps that function beyond the
        // constructor.
        const auto base = root.get();
        // The first parameter, the name of the root, is ignored, so any name does in the request
        // form. A refusal is an empty File together with an error text, and the natives pass that
        // text on to the page.
        config.resolvePath = [base] (const juce::String&, const juce::String& path, juce::String& error)
        {
            if (path.startsWithChar ('/') || path.contains (".."))
            {
                error = "path escapes workspace root";
                return juce::File();
            }
            return base.getChildFile (path);
        };
        bridge = std::make_shared<W::TorrentDownloadBridge> (config);
        W::TorrentNativeContext ctx;
        ctx.bridge = bridge;
        ctx.scriptSink = [this] (const juce::String& s) { scripts.add (s); };
        options = W::withTorrentNatives ({}, ctx);
    }

    // The answer starts as undefined, which differs from void: a void result means that the native
    // answered with nothing, an undefined one that it has not answered yet. The completion shares
    // ownership of the result, so an answer that comes after the test let go of it still has
    // somewhere to go.
    std::shared_ptr<juce::var> call (const char* name, const juce::Array<juce::var>& args)
    {
        auto result = std::make_shared<juce::var> (juce::var::undefined());
        options.getNativeFunctions().at (name) (args, [result] (juce::var v) { *result = v; });
        return result;
    }
    // Reads the answer as soon as the native returns, so it suits only calls that complete before
    // returning, as the direct forms do here.
    juce::var direct (const char* name, const juce::Array<juce::var>& args) { return *call (name, args); }
    juce::var lastPush() const
    {
        // Cuts the JSON out of the latest script by taking what follows "__llmRpcResult(" and
        // dropping the closing bracket: __llmRpcResult({"id":"r5"}) becomes {"id":"r5"}. With no
        // script yet the result is void.
        return scripts.isEmpty() ? juce::var() : juce::JSON::parse (scripts[scripts.size() - 1].fromFirstOccurrenceOf ("__llmRpcResult(", false, false).dropLastCharacters (1));
    }
    juce::var status (const juce::String& key) { return direct ("llmTorrentStatus", { key }); }
};

juce::Array<juce::var> args (std::initializer_list<juce::var> a)
{
    return juce::Array<juce::var> (a);
}

TEST (TorrentNatives, SourceKinds)
{
    TorrentRig rig;
    agenttest::writeText (rig.root.file ("t/a.torrent"), "d4:infod4:name1:aee");
    struct Case
    {
        juce::var source;
        juce::String error;       // empty: a task key is answered
        const char* kind;         // what reached the manager
    };
    // The source is trimmed, then judged by its prefix. The magnet prefix is matched with its
    // case, so MAGNET: is looked up as a workspace path and not found. A folder such as t is no
    // torrent file either, and an absolute path is turned down by the resolver before anything is
    // looked up.
    const std::vector<Case> cases {
        { "magnet:?xt=urn:btih:1", "", "magnet" },
        { "  magnet:?xt=urn:btih:2  ", "", "magnet" },
        { "MAGNET:?xt=urn:btih:3", "torrent file not found in workspace: MAGNET:?xt=urn:btih:3", "" },
        { "t/a.torrent", "", "file" },
        { "t/missing.torrent", "torrent file not found in workspace: t/missing.torrent", "" },
        { "t", "torrent file not found in workspace: t", "" },
        { "/etc/passwd", "path escapes workspace root", "" },
        { "   ", "empty source", "" },
    };
    for (const auto& c : cases)
    {
        // The count before the call shows whether the manager was reached: one more start for an
        // accepted source, none for a refused one.
        const auto before = rig.fake->starts.size();
        const auto r = rig.direct ("llmTorrentDownload", args ({ "dl/deep", c.source, true }));
        if (c.error.isEmpty())
        {
            EXPECT_TRUE ((bool) r["ok"]) << c.source.toString() << ": " << juce::JSON::toString (r, true);
            // An ASSERT, because back() on an empty list would be undefined behaviour.
            ASSERT_EQ (rig.fake->starts.size(), before + 1);
            EXPECT_EQ (rig.fake->starts.back().kind, c.kind);
            EXPECT_EQ (rig.fake->starts.back().folder, rig.root.file ("dl/deep"));
            EXPECT_EQ (rig.fake->starts.back().wait, juce::String (c.kind) == "magnet") << "waiting applies to magnet links only";
        }
        else
        {
            EXPECT_EQ (r["error"].toString(), c.error) << c.source.toString();
            EXPECT_EQ (rig.fake->starts.size(), before);
        }
    }
    EXPECT_TRUE (rig.root.file ("dl/deep").isDirectory()) << "the destination is made with its parents";
    // The destination goes through the same resolver as the source, so it cannot leave the
    // workspace either.
    EXPECT_EQ (rig.direct ("llmTorrentDownload", args ({ "../out", "magnet:?x" }))["error"].toString(), "path escapes workspace root");
    // A single argument fits neither call form, and the answer names both of them.
    EXPECT_EQ (rig.direct ("llmTorrentDownload", args ({ "x" }))["error"].toString(),
               "expected (requestId, root, destDir, source) or (destDir, source[, waitForSelection])");

    // The source is fine this time and the manager itself declines. The bridge has to turn that
    // into an error instead of handing out a key.
    rig.fake->refuse = true;
    EXPECT_EQ (rig.direct ("llmTorrentDownload", args ({ "dl", "magnet:?xt=4" }))["error"].toString(), "download could not be started (output directory missing?)");
}

TEST (TorrentNatives, FileNamesFromUrls)
{
    // The name comes from the end of the URL, and characters such as =, % and blanks are dropped,
    // not decoded: id=5 becomes id5 and "a b%20c" becomes ab20c. The .torrent ending is added only
    // where it is lacking. When nothing usable remains, as with a trailing slash or two dots, the
    // name is download.torrent.
    const std::vector<std::pair<const char*, const char*>> cases {
        { "http://h/a/disc.iso.torrent", "disc.iso.torrent" }, { "http://h/get.php?id=5", "id5.torrent" },
        { "http://h/dir/", "download.torrent" },                { "https://h/x.TORRENT#frag", "frag.torrent" },
        { "http://h/a b%20c.torrent", "ab20c.torrent" },         { "http://h/..", "download.torrent" },
    };
    for (const auto& [url, name] : cases)
        EXPECT_EQ (W::TorrentDownloadBridge::torrentFileNameForUrl (url), juce::String (name)) << url;
}

TEST (TorrentNatives, FetchedTorrentsCapAndCancel)
{
    TorrentRig rig;
    korvotest::StreamServer server;
    ASSERT_TRUE (server.start());
    // Links reach a loopback server only as a service the user configured.
    const korvotest::ScopedEnv configured ("KORVO_AUDIODB_BASE_URL", server.url (""));
    // The other routes start as copies of this one and change only the body or the pace.
    korvotest::StreamRoute small;
    small.body = juce::MemoryBlock ("d8:announce0:e", 14);
    small.contentType = "application/x-bittorrent";
    small.sendContentLength = true;
    server.setRoute ("/get.php", small);
    korvotest::StreamRoute big = small;
    // The body is 1024 bytes over 16 MiB, 16778240 in all, so it passes the cap by a small margin.
    big.body.setSize (16777216 + 1024, true);
    server.setRoute ("/big.torrent", big);
    korvotest::StreamRoute slow = small;
    // 6000 bytes at 3000 a second take about two seconds. That is long enough to cancel in the
    // middle and short enough for the 3.5 s wait below to outlast it.
    slow.body.setSize (6000, true);
    slow.bytesPerSecond = 3000;
    server.setRoute ("/slow.torrent", slow);
    server.setRoute ("/missing.torrent", korvotest::jsonRoute ("{}", "HTTP/1.0 404 Not Found"));

    // A request-form download resolves empty at once and pushes the key.
    const auto pending = rig.call ("llmTorrentDownload", args ({ "r1", "ws", "dl", "HTTPS://127.0.0.1:1/never" }));
    // The answer here is void, not undefined: the call has completed and the outcome travels by
    // script. The key exists before the fetch has succeeded, so even a link that leads nowhere
    // gets one. The scheme is recognised in capitals, unlike that of a magnet link.
    EXPECT_TRUE (pending->isVoid());
    EXPECT_EQ (rig.lastPush()["data"]["taskId"].toString(), "bt-1");

    const auto key = rig.direct ("llmTorrentDownload", args ({ "dl", server.url ("/get.php?id=5") }))["taskId"].toString();
    EXPECT_EQ (rig.status (key)["state"].toString(), "fetching");
    // The state leaves "fetching" for "resolving" once the body is stored and the manager has been
    // started.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.status (key)["state"].toString() == "resolving"; }, 20000))
        << juce::JSON::toString (rig.status (key), true);
    const auto written = rig.root.file ("dl/id5.torrent");
    EXPECT_EQ (written.loadFileAsString(), "d8:announce0:e");
    ASSERT_FALSE (rig.fake->starts.empty());
    // The manager is given the path of the stored file, not the link.
    EXPECT_EQ (rig.fake->starts.back().source, written.getFullPathName());

    const auto bigKey = rig.direct ("llmTorrentDownload", args ({ "dl", server.url ("/big.torrent") }))["taskId"].toString();
    const auto missingKey = rig.direct ("llmTorrentDownload", args ({ "dl", server.url ("/missing.torrent") }))["taskId"].toString();
    // Both fetches run side by side, and the wait ends when the slower one has failed too.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.status (bigKey)["state"].toString() == "failed"
                                                             && rig.status (missingKey)["state"].toString() == "failed"; }, 30000));
    EXPECT_TRUE (rig.status (bigKey)["error"].toString().startsWith ("cannot fetch .torrent: HTTP ")) << rig.status (bigKey)["error"].toString();
    EXPECT_FALSE (rig.root.file ("dl/big.torrent").exists()) << "nothing past 16 MiB is written";
    // The first 31 characters end right after the status code, so whatever follows it is left
    // open.
    EXPECT_EQ (rig.status (missingKey)["error"].toString().substring (0, 31), "cannot fetch .torrent: HTTP 404");

    // Cancelled mid-fetch: "cancelled" at once, and the late body starts nothing.
    const auto starts = rig.fake->starts.size();
    const auto slowKey = rig.direct ("llmTorrentDownload", args ({ "dl", server.url ("/slow.torrent") }))["taskId"].toString();
    // Waiting for the request to reach the server makes sure that the cancel lands during the
    // fetch and not before it.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return server.requestCount ("/slow.torrent") == 1; }, 10000));
    EXPECT_TRUE ((bool) rig.direct ("llmTorrentCancel", args ({ slowKey }))["ok"]);
    EXPECT_EQ (rig.status (slowKey)["state"].toString(), "cancelled");
    korvotest::runMessageLoopUntil ([] { return false; }, 3500); // the body has arrived by now
    EXPECT_EQ (rig.status (slowKey)["state"].toString(), "cancelled");
    EXPECT_FALSE (rig.root.file ("dl/slow.torrent").exists());
    // The count was taken before this download, so an equal count means that the late body never
    // reached the manager.
    EXPECT_EQ (rig.fake->starts.size(), starts);
}

// A .torrent whose server trickles a few hundred bytes a second fails as a silent one does, and
// lets go of its connection; it stayed "fetching" (and held a fetch worker) for as long as the
// server kept trickling, since only a pace below 100 B/s ended it.
TEST (TorrentNatives, ATricklingTorrentFetchFails)
{
    TorrentRig rig;
    korvotest::StreamServer server;
    ASSERT_TRUE (server.start());
    // Links reach a loopback server only as a service the user configured.
    const korvotest::ScopedEnv configured ("KORVO_AUDIODB_BASE_URL", server.url (""));
    korvotest::StreamRoute trickle;
    trickle.body = juce::MemoryBlock ("d8:announce0:e", 14);
    trickle.contentType = "application/x-bittorrent";
    // The 14-byte body is repeated up to 4000000 bytes, the length the header announces. At 300
    // bytes a second that would take more than three and a half hours, so only a verdict on the
    // pace can end the fetch within the 90 seconds allowed below.
    trickle.repeatBodyTo = 4000000;
    trickle.extraHeaders.add ("Content-Length: 4000000");
    trickle.bytesPerSecond = 300;
    server.setRoute ("/slow.torrent", trickle);

    const auto key = rig.direct ("llmTorrentDownload", args ({ "dl", server.url ("/slow.torrent") }))["taskId"].toString();
    // The pace is judged over 10 s; the rest is room for a loaded machine.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.status (key)["state"].toString() == "failed"; }, 90000))
        << juce::JSON::toString (rig.status (key), true);
    EXPECT_EQ (rig.status (key)["error"].toString(), "cannot fetch .torrent: HTTP 0 - connection failed");
    // The record alone could read failed while the transfer went on, so the server's side is
    // checked as well.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return server.openConnections() == 0; }, 30000));
    EXPECT_FALSE (rig.root.file ("dl/slow.torrent").exists());
    EXPECT_TRUE (rig.fake->starts.empty());
}

TEST (TorrentNatives, RecordsKeysAndListener)
{
    TorrentRig rig;
    // The keys count up from bt-1 in the order of the calls. 65 is one more than the 64 records
    // that pruning aims for, but only finished records may be dropped and none is finished yet.
    for (int i = 1; i <= 65; ++i)
        EXPECT_EQ (rig.direct ("llmTorrentDownload", args ({ "dl", "magnet:?xt=" + juce::String (i) }))["taskId"].toString(), "bt-" + juce::String (i));
    EXPECT_EQ (rig.bridge->recordCount(), 65) << "none finished: all are kept";

    // The listener moves a record; finished ones are pruned oldest first.
    auto& l3 = rig.fake->listeners[2];
    // Listeners are stored in the order of the starts, so index 2 belongs to bt-3. The id "x"
    // passed here matches no task; the record is found through the listener itself.
    l3.onMetadata ("x", "Album", 3000, { TorrentFileEntry { "a.flac", 1000, 0, 0, 0.0, true, false }, TorrentFileEntry { "b.flac", 2000, 0, 0, 0.0, false, false } });
    l3.onFileProgress ("x", { TorrentFileEntry { "a.flac", 1000, 0, 1000, 0.0, true, false } }, 4, 12);
    l3.onProgress ("x", 1000, 0, 512.0);
    auto st = rig.status ("bt-3");
    EXPECT_EQ (st["state"].toString(), "downloading");
    EXPECT_EQ (st["name"].toString(), "Album");
    EXPECT_EQ ((juce::int64) st["bytesTotal"], 3000);
    EXPECT_EQ ((int) st["piecesDone"], 4);
    // The two files from the metadata are replaced by the one in the later file report, not merged
    // with it. The total of 3000 stays as the metadata gave it.
    EXPECT_EQ (st["files"].size(), 1);
    EXPECT_EQ ((juce::int64) st["files"][0]["bytesDone"], 1000);
    l3.onCompleted ("x", rig.root.file ("dl/Album"));
    l3.onProgress ("x", 1, 0, 0.0);
    EXPECT_EQ (rig.status ("bt-3")["state"].toString(), "completed") << "progress never reopens a finished record";
    // Index 6 is bt-7. It becomes the second finished record, and the manager's text is passed on
    // as it is.
    rig.fake->listeners[6].onFailed ("x", "tracker said no");
    EXPECT_EQ (rig.status ("bt-7")["error"].toString(), "tracker said no");

    // 66 records: the finished ones go, oldest first, down to 64.
    rig.direct ("llmTorrentDownload", args ({ "dl", "magnet:?xt=66" }));
    EXPECT_EQ (rig.status ("bt-3")["error"].toString(), "unknown task") << "the oldest finished record went";
    EXPECT_EQ (rig.status ("bt-7")["error"].toString(), "unknown task");
    // Pruning happens when a download is added: 66 records are two over the mark, and bt-3 and
    // bt-7 are the two that may go. The next download makes 65 again, with nothing finished left
    // to drop.
    EXPECT_EQ (rig.bridge->recordCount(), 64);
    rig.direct ("llmTorrentDownload", args ({ "dl", "magnet:?xt=67" }));
    EXPECT_EQ (rig.bridge->recordCount(), 65) << "with none finished, nothing is dropped";

    // The page's key reaches the manager as the record's task id.
    EXPECT_TRUE ((bool) rig.direct ("llmTorrentPause", args ({ "bt-1", true }))["ok"]);
    // The page knows bt-1 while the manager knows fake-1, and the bridge translates between them.
    // The page's own key must not show up in the manager's calls.
    EXPECT_EQ (rig.fake->calls[rig.fake->calls.size() - 1], "pause fake-1 on");
    EXPECT_EQ (rig.status ("bt-1")["state"].toString(), "paused");
    // No listener call is made here, so "selecting" comes from asking the manager at the time of
    // the status call.
    rig.fake->awaiting = "fake-2";
    EXPECT_EQ (rig.status ("bt-2")["state"].toString(), "selecting");
    EXPECT_TRUE ((bool) rig.direct ("llmTorrentSelect", args ({ "bt-2", juce::Array<juce::var> { 0, 1 } }))["ok"]);
    // The fake notes how many indices it got, here 2, and not which ones.
    EXPECT_EQ (rig.fake->calls[rig.fake->calls.size() - 1], "select fake-2 2");
    EXPECT_TRUE ((bool) rig.direct ("llmTorrentCancel", args ({ "bt-4" }))["ok"]);
    EXPECT_EQ (rig.fake->calls[rig.fake->calls.size() - 1], "cancel fake-4");
    EXPECT_FALSE ((bool) rig.direct ("llmTorrentCancel", args ({ "bt-999" }))["ok"]);

    // Argument counts decide the form.
    rig.call ("llmTorrentSelect", args ({ "r5", "bt-1", juce::Array<juce::var>() }));
    // Three arguments make this the request form, with r5 as the request id. An empty selection is
    // refused, and the error object sits under the error key of the pushed result, hence the
    // double lookup.
    EXPECT_EQ (rig.lastPush()["id"].toString(), "r5");
    EXPECT_EQ (rig.lastPush()["error"]["error"].toString(), "expected (taskId, indices)");
    const auto list = rig.call ("llmTorrentResumeList", args ({ "r6" }));
    EXPECT_TRUE (list->isVoid());
    EXPECT_EQ (rig.lastPush()["data"][0]["infoHash"].toString(), "abc");
    // The time stamp is in milliseconds and does not fit in 32 bits, so it is read as a 64-bit
    // number.
    EXPECT_EQ ((juce::int64) rig.lastPush()["data"][0]["savedAt"], 1700000000123);
    // The operation is compared with its case, so "Resume" is unknown. A resume that works answers
    // with the manager's own task id.
    EXPECT_EQ (rig.direct ("llmTorrentResumeAction", args ({ "Resume", "abc" }))["error"].toString(), "unknown op (resume|forget)");
    EXPECT_EQ (rig.direct ("llmTorrentResumeAction", args ({ "resume", "abc" }))["taskId"].toString(), "fake-resumed");
    EXPECT_TRUE (rig.direct ("llmTorrentResumeAction", args ({ "r7", "forget", "abc" })).isVoid());
    EXPECT_TRUE ((bool) rig.lastPush()["data"]["ok"]);

    // The view's destructor cancels every download.
    rig.bridge->cancelAllTasks();
    // A loose lower bound: 65 records were counted above, and bt-4 had been cancelled already.
    EXPECT_GE (rig.fake->calls.size(), 60);

    // Without a bridge the natives are still registered and answer with an error, so a page that
    // calls them gets a reply. The answer is captured by reference, which works because the call
    // completes before it returns.
    W::TorrentNativeContext none;
    juce::var answer;
    W::withTorrentNatives ({}, none).getNativeFunctions().at ("llmTorrentStatus") ({ "bt-1" }, [&answer] (juce::var v) { answer = v; });
    EXPECT_EQ (answer["error"].toString(), "torrent bridge unavailable");
}
} // namespace
