#include "WebTestSupport.h"
#include "Audio/StreamServer.h"
#include "Support/DataFolderOverride.h"

#include <unistd.h>

namespace W = WebViewPageSetup;
using korvotest::StreamRoute;

namespace
{
class WebArtCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.start());
        // Artwork comes from the loopback fake only as a service the user configured.
        configured = std::make_unique<korvotest::ScopedEnv> ("KORVO_AUDIODB_BASE_URL", server.url (""));
    }

    W::ArtCache makeCache (int attemptTimeoutMs = 15000)
    {
        return W::ArtCache ({ temp.file ("artcache"), [this] { return now.load(); }, attemptTimeoutMs });
    }

    void serve (const juce::String& path, const juce::MemoryBlock& body, const char* status = "HTTP/1.1 200 OK")
    {
        StreamRoute r;
        if (! body.isEmpty()) // the framework's block assignment passes memcpy a null pointer for an empty one
            r.body = body;
        r.statusLine = status;
        r.contentType = "image/jpeg";
        r.sendContentLength = true;
        server.setRoute (path, r);
    }

    static juce::MemoryBlock image (int size, char fill)
    {
        juce::MemoryBlock b ((size_t) size);
        b.fillWith ((juce::uint8) fill);
        return b;
    }

    static juce::MemoryBlock bodyOf (const juce::var& reply)
    {
        juce::MemoryOutputStream out;
        juce::Base64::convertFromBase64 (out, reply["body"].toString());
        return out.getMemoryBlock();
    }

    korvotest::TempDir temp;
    korvotest::StreamServer server;
    std::unique_ptr<korvotest::ScopedEnv> configured;
    std::atomic<juce::uint32> now { 1000 };
};
} // namespace

TEST_F (WebArtCache, DownloadsSmallerVariantsAndAnswersFromTheFileAfterwards)
{
    auto cache = makeCache();
    serve ("/art/800x800bb.jpg", image (3000, 'b'));
    const auto url = server.url ("/art/1200x1200bb.jpg");

    auto reply = cache.fetch ("  " + url + " ", {});
    EXPECT_EQ (korvotest::json (reply).upToFirstOccurrenceOf ("\"body\"", false, false), "{\"ok\": true, \"cached\": false, ");
    EXPECT_EQ (bodyOf (reply), image (3000, 'b'));
    EXPECT_EQ (server.requestCount ("/art/1200x1200bb.jpg"), 1);
    EXPECT_EQ (server.requestCount ("/art/600x600bb.jpg"), 0) << "stops at the first variant that answers";
    EXPECT_TRUE (temp.file ("artcache").getChildFile (W::artCacheFileName (url)).existsAsFile()) << "kept under the requested URL";

    // The same URL, with or without blanks, now comes from the file.
    reply = cache.fetch (url, {});
    EXPECT_TRUE ((bool) reply["cached"]);
    EXPECT_EQ (bodyOf (reply), image (3000, 'b'));
    EXPECT_EQ (server.requestCount ("/art/800x800bb.jpg"), 1);
}

TEST_F (WebArtCache, EmptyAnswersAndEmptyFilesAreMisses)
{
    auto cache = makeCache();
    serve ("/e/600x600.jpg", {});            // 200 with an empty body counts as failed
    serve ("/e/400x400.jpg", image (10, 'c'));
    auto reply = cache.fetch (server.url ("/e/600x600.jpg"), {});
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (bodyOf (reply), image (10, 'c'));

    // A zero-byte cache file is deleted and the image fetched again.
    serve ("/z.jpg", image (7, 'z'));
    const auto file = temp.file ("artcache").getChildFile (W::artCacheFileName (server.url ("/z.jpg")));
    file.create();
    reply = cache.fetch (server.url ("/z.jpg"), {});
    EXPECT_FALSE ((bool) reply["cached"]);
    EXPECT_EQ (bodyOf (reply), image (7, 'z'));
    EXPECT_EQ (file.getSize(), 7);
}

TEST_F (WebArtCache, UnreachableUrlsAreRememberedForTenMinutes)
{
    auto cache = makeCache();
    const juce::String unreachable = "http://127.0.0.1:1/cover/1200x1200.jpg";

    auto reply = cache.fetch (unreachable, {});
    EXPECT_EQ (korvotest::json (reply), "{\"ok\": false, \"status\": 0, \"error\": \"download failed\"}");
    EXPECT_EQ (cache.failureCount(), 1);

    const struct
    {
        juce::uint32 advance;
        const char* error;
    } steps[] = {
        { 0, "connection failed recently - retry later" },
        { 599999, "connection failed recently - retry later" },
        { 2, "download failed" }, // 600,001 ms later: tried again
        { 1000, "connection failed recently - retry later" },
    };
    for (const auto& s : steps)
    {
        now += s.advance;
        EXPECT_EQ (cache.fetch (unreachable, {})["error"].toString(), juce::String (s.error)) << s.advance;
    }

    // HTTP errors are not remembered: every call tries again and reports the status.
    const auto missing = server.url ("/none/300x300.jpg");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (korvotest::json (cache.fetch (missing, {})), "{\"ok\": false, \"status\": 404, \"error\": \"download failed\"}");
    EXPECT_EQ (server.requestCount ("/none/300x300.jpg"), 2);
    EXPECT_EQ (cache.failureCount(), 1);

    EXPECT_EQ (korvotest::json (cache.fetch ("ftp://x/y.jpg", {})), "{\"ok\": false, \"status\": 0, \"error\": \"only http/https URLs can be cached\"}");
    EXPECT_EQ (korvotest::json (cache.fetch ("HTTP://x/y.jpg", {})), "{\"ok\": false, \"status\": 0, \"error\": \"only http/https URLs can be cached\"}");
}

TEST_F (WebArtCache, AHangingServerCostsOneWaitPerCandidate)
{
    auto cache = makeCache (300);
    StreamRoute stalled;
    stalled.body = image (100, 's');
    stalled.stallAfterBytes = 0;
    stalled.statusLine = "HTTP/1.1 200 OK";
    server.setRoute ("/hang.jpg", stalled);

    const auto reply = cache.fetch (server.url ("/hang.jpg"), {});
    EXPECT_EQ (reply["error"].toString(), "download failed");
    EXPECT_EQ ((int) reply["status"], 0);
    EXPECT_EQ (cache.fetch (server.url ("/hang.jpg"), {})["error"].toString(), "connection failed recently - retry later");
    server.stop(); // releases the worker still waiting on the stalled answer
}

TEST_F (WebArtCache, FillingPast64MiBTrimsTheOldestTo48MiB)
{
    auto cache = makeCache();
    const auto folder = temp.file ("artcache");
    folder.createDirectory();

    // 21 files of 3 MiB (63 MiB), oldest first.
    juce::Array<juce::File> old;
    const auto base = juce::Time::getCurrentTime() - juce::RelativeTime::days (10);
    for (int i = 0; i < 21; ++i)
    {
        const auto f = folder.getChildFile ("old" + juce::String (i) + ".art");
        f.create();
        ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), 3 * 1024 * 1024), 0);
        f.setLastModificationTime (base + juce::RelativeTime::hours (i));
        old.add (f);
    }

    serve ("/big.jpg", image (2 * 1024 * 1024, 'n'));
    const auto reply = cache.fetch (server.url ("/big.jpg"), {});
    ASSERT_TRUE ((bool) reply["ok"]);

    juce::int64 total = 0;
    for (const auto& e : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        total += e.getFile().getSize();
    EXPECT_LE (total, W::artCacheLowWater);
    EXPECT_GT (total, W::artCacheLowWater - 3 * 1024 * 1024) << "only as many as needed are deleted";
    EXPECT_TRUE (folder.getChildFile (W::artCacheFileName (server.url ("/big.jpg"))).existsAsFile());

    // Deleted from the oldest on: whatever survived is newer than whatever went.
    int firstKept = -1;
    for (int i = 0; i < old.size(); ++i)
        if (old[i].existsAsFile() && firstKept < 0)
            firstKept = i;
    ASSERT_GT (firstKept, 0);
    for (int i = firstKept; i < old.size(); ++i)
        EXPECT_TRUE (old[i].existsAsFile()) << i;
}

TEST_F (WebArtCache, PageNativeAnswersOnlyAVisibleHost)
{
    juce::Component host;
    host.setVisible (true);
    const auto options = W::withArtCache ({}, &host);
    // Generous: a loaded machine can take long to run the worker and post the answer back.
    EXPECT_EQ (korvotest::json (korvotest::callNative (options, "artFetchUrl", {}, 120000).value),
               "{\"ok\": false, \"status\": 0, \"error\": \"only http/https URLs can be cached\"}");

    host.setVisible (false);
    bool answered = false;
    options.getNativeFunctions().at ("artFetchUrl") ({}, [&] (juce::var) { answered = true; });
    korvotest::runMessageLoopUntil ([&] { return answered; }, 1500);
    EXPECT_FALSE (answered);
}

namespace
{
// A page whose cover hosts hang (as dead favicon hosts of a station list do) still gets what the
// cache folder holds at once: the cached answer comes before any of the hanging ones.
TEST_F (WebArtCache, ACachedImageIsAnsweredWhileDownloadsHang)
{
    korvotest::DataFolderOverride data (temp.file ("data"));
    StreamRoute stalled;
    stalled.body = image (100, 's');
    stalled.stallAfterBytes = 0;
    stalled.statusLine = "HTTP/1.1 200 OK";
    for (int i = 0; i <= W::artWorkerCount; ++i)
        server.setRoute ("/hang" + juce::String (i) + ".jpg", stalled);
    const auto cachedUrl = server.url ("/kept.jpg");
    W::artCacheDir().createDirectory();
    ASSERT_TRUE (W::artCacheDir().getChildFile (W::artCacheFileName (cachedUrl)).replaceWithData ("JPEG", 4));

    juce::Component host;
    host.setVisible (true);
    const auto options = W::withArtCache ({}, &host);
    const auto& native = options.getNativeFunctions().at ("artFetchUrl");
    // Who answered, in order (shared: answers may come after the test).
    auto order = std::make_shared<juce::StringArray>();
    for (int i = 0; i <= W::artWorkerCount; ++i)
        native ({ server.url ("/hang" + juce::String (i) + ".jpg") }, [order] (juce::var) { order->add ("hanging"); });
    native ({ cachedUrl }, [order] (juce::var reply) { order->add ((bool) reply["cached"] ? "cached" : "other"); });

    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return order->contains ("cached"); }, 60000));
    EXPECT_EQ (order->indexOf ("cached"), 0) << order->joinIntoString (",");
    host.setVisible (false); // the answers still to come are not wanted
    server.stop();           // releases the downloads waiting on the stalled answers
}
} // namespace
