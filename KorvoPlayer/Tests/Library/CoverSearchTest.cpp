// Online cover search against a loopback catalogue: requests, answers, downloads that fail in
// every way a network fails, teardown, and the cover manager's one-at-a-time fetches.

#include "Audio/StreamServer.h"
#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Support/TestUtil.h"
#include "Utils/ImageUtil.h"

#include <gtest/gtest.h>

using korvotest::StreamRoute;
using korvotest::StreamServer;
using juce::Image;
using juce::String;

namespace
{
// Encodes a diagonal gradient from c in the top left corner to white in the bottom right, so the
// server has real JPEG data of a known size to send.
juce::MemoryBlock jpegOf (int w, int h, juce::Colour c)
{
    Image img (Image::RGB, w, h, true);
    juce::Graphics g (img);
    g.setGradientFill (juce::ColourGradient (c, 0, 0, juce::Colours::white, (float) w, (float) h, false));
    g.fillAll();
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (img, out);
    return out.getMemoryBlock();
}

// The byte count leaves out the terminating zero, so the announced length is exactly that of the
// JSON text.
StreamRoute answer (const String& json)
{
    StreamRoute r;
    r.body = juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8());
    r.contentType = "application/json";
    r.statusLine = "HTTP/1.1 200 OK";
    r.sendContentLength = true;
    return r;
}

// Sending the length matters for the failure cases built on this route: a client that was told the
// full size can notice a body that ends early. Callers change the copy they get back, for example
// its status line or the point where it stalls.
StreamRoute file (juce::MemoryBlock body, const String& type = "image/jpeg")
{
    StreamRoute r;
    r.body = std::move (body);
    r.contentType = type;
    r.statusLine = "HTTP/1.1 200 OK";
    r.sendContentLength = true;
    return r;
}

// Both values are pasted into the JSON unescaped, so neither may contain a quotation mark or a
// backslash.
String albumAnswer (const String& artworkUrl, const String& album = "Night Songs")
{
    return R"({"resultCount":1,"results":[{"collectionId":1234567890,"artistName":"Some Artist","collectionName":")"
           + album + R"(","artworkUrl100":")" + artworkUrl + R"("}]})";
}

// A provider pointed at the fake, with short limits, and a fresh cover cache folder.
struct SearchRig
{
    korvotest::TempDir cache;
    StreamServer server;
    std::shared_ptr<ITunesCoverProvider> provider;

    // The server has to be running before the provider is made, because the provider's base
    // address contains the port. EXPECT is used since the ASSERT macros can't be used in a
    // constructor.
    SearchRig()
    {
        CoverProvider::getConfig().cacheDirectory = cache.get().getFullPathName();
        CoverManager::getFullCoverCacheStatic().clear();
        EXPECT_TRUE (server.start());
        provider = std::make_shared<ITunesCoverProvider> ("http://127.0.0.1:" + String (server.getPort()));
        // These limits decide how the failure tests end: a server that stops sending is given up
        // after 8 seconds, and a picture may have at most 256 * 1024 = 262144 bytes.
        CoverProvider::NetworkLimits limits;
        limits.connectTimeoutMs = 1000;
        limits.requestTimeoutMs = 8000;
        limits.maxImageBytes = 256 * 1024;
        provider->setNetworkLimits (limits);
    }

    // The fetch tests hand the provider to CoverManager, which then shares ownership. That
    // reference is dropped first, then the rig's own, so the provider is gone before the server
    // and the cache folder are destroyed with the members.
    ~SearchRig()
    {
        CoverManager::shutdownItunesProvider();
        provider.reset();
        CoverProvider::getConfig().cacheDirectory = {};
    }

    // Keeps what follows the port, for example
    // "/search?term=Night%20Songs%20Some%20Artist&media=music&entity=album&limit=1", which is the
    // form in which the server lists requests. A route set with it answers one order of the words
    // and not the other.
    String searchTarget (const String& first, const String& second)
    {
        return provider->buildSearchUrl (first, second).fromFirstOccurrenceOf (String (server.getPort()), false, false);
    }

    // Runs one album search to its callback; false when no callback came in time.
    bool search (const String& album, const String& artist, Image& result)
    {
        // A flag of its own is needed because a null image is a proper answer: result alone
        // couldn't tell "nothing found" from "no callback yet".
        bool called = false;
        provider->searchAlbumCover (album, artist, [&] (const Image& img)
                                    {
                                        called = true;
                                        result = img;
                                    });
        return korvotest::runMessageLoopUntil ([&] { return called; }, 60000);
    }

    // Builds the path by hand instead of asking getCachedCoverFile, which deletes files it
    // rejects. The tests thus see what is really in the folder.
    juce::File cacheFile (const String& album, const String& artist)
    {
        return cache.get().getChildFile (CoverProvider::createCacheKey (album, artist, "itunes") + ".jpg");
    }
};
} // namespace

TEST (ITunesProvider, RequestsAnswersAndArtworkUrls)
{
    // The base address ends in a slash, and the search address below still has a single one before
    // "search".
    ITunesCoverProvider p ("https://catalogue.test/");
    EXPECT_EQ (p.getProviderPrefix(), "itunes");
    EXPECT_EQ (p.buildSearchUrl ("Night Songs", "Some Artist"),
               "https://catalogue.test/search?term=Night%20Songs%20Some%20Artist&media=music&entity=album&limit=1");
    EXPECT_EQ (p.buildSearchUrl ("Night Songs", ""), p.buildSearchUrl ("Night Songs", {}));
    // The space between the two terms is added whenever the second isn't empty, even with nothing
    // before it, so this term starts with %20. With an empty second term, as in the next check, no
    // space trails.
    EXPECT_TRUE (p.buildSearchUrl ("", "Night Songs").contains ("term=%20Night%20Songs&"));
    // The accented letter becomes its two UTF-8 bytes, %C3%A9. A bare & would end the parameter
    // and a bare + could be read as a space, so both are escaped, while - _ . and ~ pass
    // unchanged.
    EXPECT_TRUE (p.buildSearchUrl (juce::CharPointer_UTF8 ("Caf\xc3\xa9 & R&B/+x_-.~"), "")
                     .contains ("term=Caf%C3%A9%20%26%20R%26B%2F%2Bx_-.~&"));

    // Both places that name the size are changed, whatever extension follows them.
    EXPECT_EQ (ITunesCoverProvider::getArtworkUrlResized ("http://a/x/100x100bb.jpg/y/100x100bb.png", 600),
               "http://a/x/600x600bb.jpg/y/600x600bb.png");
    EXPECT_EQ (ITunesCoverProvider::getArtworkUrlResized ("http://a/100x100bb.jpg", 300), "http://a/300x300bb.jpg");
    // An address without the size part is returned as it is, so the large picture is then looked
    // for at the address of the small one.
    EXPECT_EQ (p.buildHighResUrl ("http://a/other.jpg"), "http://a/other.jpg");
    EXPECT_EQ (p.buildHighResUrl (""), "");

    struct Case
    {
        const char* what;
        const char* json;
        int count;
        const char* firstAlbum;
        const char* firstId;
    };
    // The count decides first: as a number or as text it must be above zero, or the results are
    // ignored. In the row with a count of 3, an entry without artwork, a bare 7 and an entry
    // without a name are passed over, which leaves one result, "C", that is also the first. The
    // last row has no text here because its JSON is built in the loop.
    const std::vector<Case> cases {
        { "number id kept as digits", R"({"resultCount":1,"results":[{"collectionId":1440857781,"artistName":"A","collectionName":"B","artworkUrl100":"u"}]})", 1, "B", "1440857781" },
        { "count as text", R"({"resultCount":"1","results":[{"collectionName":"B","artworkUrl100":"u"}]})", 1, "B", "" },
        { "zero count hides results", R"({"resultCount":0,"results":[{"collectionName":"B","artworkUrl100":"u"}]})", 0, "", "" },
        { "missing count", R"({"results":[{"collectionName":"B","artworkUrl100":"u"}]})", 0, "", "" },
        { "results without name or artwork skipped", R"({"resultCount":3,"results":[{"collectionName":"B"},7,{"artworkUrl100":"u"},{"collectionName":"C","artworkUrl100":"v"}]})", 1, "C", "" },
        { "results not an array", R"({"resultCount":1,"results":{"collectionName":"B"}})", 0, "", "" },
        { "not an object", "[1,2]", 0, "", "" },
        { "not JSON", "<html>busy</html>", 0, "", "" },
        { "empty", "", 0, "", "" },
        { "nested far too deep", nullptr, 0, "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // 100000 opening brackets would exhaust the stack of a parser that recursed without a
        // limit; the call has to return with no results instead.
        const String json = c.json != nullptr ? String (c.json)
                                              : "{\"resultCount\":1,\"results\":" + String::repeatedString ("[", 100000) + "]}";
        const auto results = p.parseSearchResults (json);
        EXPECT_EQ (results.size(), c.count);
        // When nothing usable is found the first result has empty fields, so the same comparisons
        // serve for the rows that fail.
        const auto first = p.parseFirstResult (json);
        EXPECT_EQ (first.album, c.firstAlbum);
        EXPECT_EQ (first.collectionId, c.firstId);
    }
}

TEST (CoverSearch, FindsDownloadsCachesAndThenServesFromDisk)
{
    SearchRig rig;
    // A route set by path alone answers whatever query follows it, so this one serves either order
    // of the words.
    rig.server.setRoute ("/search", answer (albumAnswer (rig.server.url ("/art/100x100bb.jpg"))));
    rig.server.setRoute ("/art/100x100bb.jpg", file (jpegOf (100, 100, juce::Colours::red)));

    Image found;
    ASSERT_TRUE (rig.search ("Night Songs", "Some Artist", found));
    ASSERT_TRUE (found.isValid());
    EXPECT_EQ (found.getWidth(), 100);
    EXPECT_TRUE (rig.cacheFile ("Night Songs", "Some Artist").existsAsFile());
    const auto requests = rig.server.requests();
    // One search and one picture: the first order found a cover, so the swapped order wasn't
    // asked.
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].target, rig.searchTarget ("Night Songs", "Some Artist"));

    // Same album again, spelled with underscores: the cache answers, nothing goes online.
    Image again;
    // Keys are in lower case with underscores for spaces, so this spelling leads to the file
    // stored by the first search.
    ASSERT_TRUE (rig.search ("night_songs", "some artist", again));
    EXPECT_TRUE (again.isValid());
    EXPECT_EQ (rig.server.requests().size(), 2u);

    // An empty album asks nobody and still calls back, with nothing.
    Image none = found;
    ASSERT_TRUE (rig.search ("", "Some Artist", none));
    EXPECT_FALSE (none.isValid());
    EXPECT_EQ (rig.server.requests().size(), 2u);
}

TEST (CoverSearch, SwappedOrderIsTriedAndItsFindIsStoredUnderTheCallersKey)
{
    SearchRig rig;
    // The two orders of the same words get different answers. The given order finds an album whose
    // picture has no route on the server, so finding an album isn't enough: the search must go on
    // when the download fails.
    rig.server.setRoute (rig.searchTarget ("Night Songs", "Some Artist"), answer (albumAnswer (rig.server.url ("/gone.jpg"))));
    rig.server.setRoute (rig.searchTarget ("Some Artist", "Night Songs"), answer (albumAnswer (rig.server.url ("/art.jpg"))));
    rig.server.setRoute ("/art.jpg", file (jpegOf (64, 64, juce::Colours::blue)));

    Image found;
    ASSERT_TRUE (rig.search ("Night Songs", "Some Artist", found));
    EXPECT_TRUE (found.isValid());
    // The cover was found with the words swapped but is filed in the caller's order. Otherwise the
    // next search for this album would miss it and go online again.
    EXPECT_TRUE (rig.cacheFile ("Night Songs", "Some Artist").existsAsFile());
    // A picture that failed isn't asked for a second time within the search.
    EXPECT_EQ (rig.server.requestCount ("/gone.jpg"), 1);
    EXPECT_EQ (rig.server.requestCount ("/art.jpg"), 1);
}

// Every way a download can go wrong ends the search with a null cover, within the limits,
// with nothing in the cache; and the next search works.
TEST (CoverSearch, FailedDownloadsCacheNothingAndEndInTime)
{
    SearchRig rig;
    const auto good = jpegOf (300, 300, juce::Colours::green);

    // A JPEG cut at half its length still decodes to a picture: only the transfer can tell.
    juce::MemoryBlock half (good.getData(), good.getSize() / 2);
    // Checks the premise of the two half-way cases: if half the data didn't decode, they would
    // fail as bad pictures and say nothing about the transfer.
    ASSERT_TRUE (ImageUtil::decodeImage (half.getData(), half.getSize()).isValid());

    // The full length is announced but the connection closes after half of it, so the shortfall
    // can be noticed at once. The stalled route sends the same half and stays open, which leaves
    // the time limit to end it.
    auto cut = file (good);
    cut.closeAfterBytes = (juce::int64) good.getSize() / 2;
    auto stalled = file (good);
    stalled.stallAfterBytes = (juce::int64) good.getSize() / 2;
    auto silent = file (good);
    silent.stallAfterBytes = 0;
    // No length is announced, so the client can learn of the excess only by counting what arrives:
    // 1048576 bytes against a cap of 262144.
    auto huge = file (juce::MemoryBlock (1024 * 1024, true));
    huge.sendContentLength = false;
    auto hugeJpeg = file (jpegOf (100, 100, juce::Colours::red));
    hugeJpeg.body.append (juce::MemoryBlock (400 * 1024, true).getData(), 400 * 1024); // decodable, but over the cap
    // Each route redirects to the other, so a client that followed redirects without a limit would
    // never finish.
    StreamRoute loopA, loopB;
    loopA.redirectTo = rig.server.url ("/loopB");
    loopB.redirectTo = rig.server.url ("/loopA");
    rig.server.setRoute ("/loopA", loopA);
    rig.server.setRoute ("/loopB", loopB);

    struct Case
    {
        const char* what;
        String path;
        std::optional<StreamRoute> route;
    };
    // Without a route in the row nothing is set in the loop: "/missing.jpg" stays unknown to the
    // server, and "/loopA" was set above. The error status comes with a perfectly good picture, so
    // the status itself has to be respected.
    const std::vector<Case> cases {
        { "404", "/missing.jpg", std::nullopt },
        { "error status with an image body", "/err.jpg", [&] { auto r = file (good); r.statusLine = "HTTP/1.1 500 Oops"; return r; }() },
        { "not an image", "/text.jpg", file (juce::MemoryBlock ("hello", 5), "text/plain") },
        { "connection cut half-way", "/cut.jpg", cut },
        { "server stalls half-way", "/stalled.jpg", stalled },
        { "server says nothing", "/silent.jpg", silent },
        { "endless body", "/huge.jpg", huge },
        { "image over the size cap", "/hugejpeg.jpg", hugeJpeg },
        { "redirect loop", "/loopA", std::nullopt },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new album name gives a new cache key, so no case can be answered by the one before. n
        // also counts the cases for the request check at the end of the loop.
        const String album = "Album " + String (++n);
        if (c.route)
            rig.server.setRoute (c.path, *c.route);
        rig.server.setRoute ("/search", answer (albumAnswer (rig.server.url (c.path), album)));

        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Valid beforehand, so that the null cover must come from the callback.
        Image found (Image::RGB, 1, 1, true);
        ASSERT_TRUE (rig.search (album, "Some Artist", found));
        EXPECT_FALSE (found.isValid());
        // A stalled picture can use up the 8 second limit once for each order of the words, about
        // 16 seconds together, which leaves a wide margin on a slow machine.
        EXPECT_LT ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0, 45.0);
        EXPECT_FALSE (rig.cacheFile (album, "Some Artist").exists());
        // Given and swapped order both tried: each one download.
        EXPECT_EQ (rig.server.requestCount ("/search"), 2 * n);
    }
    // Directories are counted too, so a partial download left behind under another name would be
    // noticed.
    EXPECT_EQ (rig.cache.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // The same bytes that were cut, stalled and refused above are accepted here, so it was the
    // transfer that failed those cases and not the picture.
    rig.server.setRoute ("/ok.jpg", file (good));
    rig.server.setRoute ("/search", answer (albumAnswer (rig.server.url ("/ok.jpg"))));
    Image found;
    ASSERT_TRUE (rig.search ("Night Songs", "Some Artist", found));
    EXPECT_TRUE (found.isValid());
}

// Teardown with a search hanging on a silent server: the destructor interrupts it at once,
// and no callback is posted afterwards.
TEST (CoverSearch, TeardownInterruptsAStalledSearch)
{
    SearchRig rig;
    auto silent = answer ("{}");
    silent.stallAfterBytes = 0;
    rig.server.setRoute ("/search", silent);
    auto limits = rig.provider->getNetworkLimits();
    // Ten minutes each, so a time-out can't be what ends the searches within the 10 seconds
    // allowed below.
    limits.connectTimeoutMs = 600000;
    limits.requestTimeoutMs = 600000;
    rig.provider->setNetworkLimits (limits);

    bool called = false;
    rig.provider->searchAlbumCover ("Night Songs", "Some Artist", [&] (const Image&) { called = true; });
    rig.provider->searchHighResCover ("Night Songs", "Some Artist", [&] (const Image&) { called = true; });
    // Waits until both searches have reached the server. Otherwise the provider might be destroyed
    // before a request was under way, and there would be nothing to interrupt.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.server.requestCount ("/search") >= 2; }, 30000));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // This provider was never given to CoverManager, so the rig holds the last reference and the
    // destructor runs right here.
    rig.provider.reset();
    EXPECT_LT ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0, 10.0);
    // The condition is never true, so this simply runs the message loop for 200 ms and gives a
    // callback posted by mistake the time to arrive.
    korvotest::runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_FALSE (called);
}

TEST (CoverManagerFetch, OneAtATimeNeverTheSameAlbumTwiceInARow)
{
    SearchRig rig;
    CoverManager manager;
    MusicFile t;

    // No provider: fails at once.
    int failed = 0, loaded = 0;
    // A null image adds 100 instead of 1, so the later check for exactly 1 also proves that the
    // cover was valid.
    const auto onLoaded = [&] (const Image& img) { loaded += img.isValid() ? 1 : 100; };
    const auto onFailed = [&] { ++failed; };
    t.filePath = "/music/a.mp3";
    t.album = "Night Songs";
    t.artist = "Some Artist";
    manager.fetchNetworkCover (t, onLoaded, onFailed);
    // Checked without running the message loop: the failure is reported from inside the call.
    EXPECT_EQ (failed, 1);

    CoverManager::setItunesProvider (rig.provider);
    rig.server.setRoute ("/search", answer (albumAnswer (rig.server.url ("/art.jpg"))));
    auto slow = file (jpegOf (50, 50, juce::Colours::red));
    rig.server.setRoute ("/art.jpg", slow);

    // The same track as in the failed attempt above. That attempt must not have been remembered as
    // the last album, or this one would be ignored.
    manager.fetchNetworkCover (t, onLoaded, onFailed);
    EXPECT_TRUE (manager.isNetworkFetchInFlight());
    MusicFile other = t;
    other.filePath = "/music/b.mp3";
    other.album = "Other Album";
    manager.fetchNetworkCover (other, onLoaded, onFailed); // ignored while the first runs
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return loaded > 0; }, 60000));
    EXPECT_EQ (loaded, 1);
    // The flag is already down once the callback has run, so a new fetch can be started from then
    // on.
    EXPECT_FALSE (manager.isNetworkFetchInFlight());
    EXPECT_TRUE (CoverManager::getFullCoverCacheStatic().get ("/music/a.mp3").isValid());

    // Another track of the same album right after: ignored, nothing asked.
    const int searches = rig.server.requestCount ("/search");
    // Another path but the same album and artist, which shows that repeats are recognised by album
    // and not by file.
    MusicFile sibling = t;
    sibling.filePath = "/music/a2.mp3";
    manager.fetchNetworkCover (sibling, onLoaded, onFailed);
    EXPECT_FALSE (manager.isNetworkFetchInFlight());
    EXPECT_EQ (rig.server.requestCount ("/search"), searches);

    // Nothing to search for: fails at once; the same again is ignored.
    MusicFile blank;
    blank.filePath = "/music/blank";
    failed = 0;
    manager.fetchNetworkCover (blank, onLoaded, onFailed);
    manager.fetchNetworkCover (blank, onLoaded, onFailed);
    EXPECT_EQ (failed, 1);

    // A title alone is searched as the album, with no artist; then the first album is allowed again.
    MusicFile titled;
    titled.filePath = "/music/t.mp3";
    titled.title = "Lonely Song";
    // Both orders need a route of their own that finds nothing. The general "/search" route would
    // otherwise answer with the picture of the first album, and the fetch would succeed.
    rig.server.setRoute (rig.searchTarget ("Lonely Song", ""), answer (R"({"resultCount":0})"));
    rig.server.setRoute (rig.searchTarget ("", "Lonely Song"), answer (R"({"resultCount":0})"));
    manager.fetchNetworkCover (titled, onLoaded, onFailed);
    // Continues from the one failure of the blank track.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return failed == 2; }, 60000));
    EXPECT_TRUE (rig.cacheFile ("Night Songs", "Some Artist").existsAsFile());
    // The sibling's own fetch was ignored, yet it has a cover: the disk cache goes by album and
    // artist, so the file fetched for the first track serves it too.
    EXPECT_TRUE (CoverManager::lookupProviderDiskCache (sibling).isValid());
}

// The fetch flag is cleared by a stalled server's time-out, so covers keep coming afterwards.
TEST (CoverManagerFetch, StalledServersDoNotBlockLaterFetches)
{
    SearchRig rig;
    CoverManager::setItunesProvider (rig.provider);
    CoverManager manager;
    auto silent = answer ("{}");
    silent.stallAfterBytes = 0;
    rig.server.setRoute ("/search", silent);

    int failed = 0, loaded = 0;
    MusicFile t;
    t.filePath = "/music/a.mp3";
    t.album = "Stalled";
    manager.fetchNetworkCover (t, [&] (const Image&) { ++loaded; }, [&] { ++failed; });
    // A second provider search (as another page would start) stalls too.
    bool otherDone = false;
    // Goes straight to the provider, so the manager's rule of one fetch at a time doesn't hold it
    // back. Any callback counts as done, a null cover included.
    rig.provider->searchAlbumCover ("Also Stalled", "", [&] (const Image&) { otherDone = true; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return failed == 1 && otherDone; }, 60000));
    EXPECT_FALSE (manager.isNetworkFetchInFlight());

    rig.server.setRoute ("/search", answer (albumAnswer (rig.server.url ("/art.jpg"))));
    rig.server.setRoute ("/art.jpg", file (jpegOf (40, 40, juce::Colours::red)));
    // The album has to change, since asking for the same one twice in a row is ignored.
    t.album = "Fine";
    manager.fetchNetworkCover (t, [&] (const Image&) { ++loaded; }, [&] { ++failed; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return loaded == 1; }, 60000));
}

TEST (CoverManagerFetch, HighResolutionCoverIsKeptApartAndOnlyReplacesSmallerCovers)
{
    SearchRig rig;
    CoverManager::setItunesProvider (rig.provider);
    CoverManager manager;
    // The catalogue names the 100 pixel picture, but the server has just the 600 pixel one. The
    // download can succeed only if the address was rewritten to the larger size.
    rig.server.setRoute ("/search", answer (albumAnswer (rig.server.url ("/a/100x100bb.jpg"))));
    rig.server.setRoute ("/a/600x600bb.jpg", file (jpegOf (600, 600, juce::Colours::red)));

    MusicFile t;
    t.filePath = "/music/a.mp3";
    t.album = "Night Songs";
    t.artist = "Some Artist";

    struct Case
    {
        int cachedSide;
        bool replaced;
    };
    // A side of 0 means that nothing is in memory. The 600 pixel download replaces 300, but an
    // equal 600 stays, so a cover has to be strictly smaller to be replaced. All four rounds use
    // one track: repeats in a row aren't ignored here as they are for normal covers.
    for (const auto c : { Case { 0, true }, Case { 300, true }, Case { 600, false }, Case { 900, false } })
    {
        SCOPED_TRACE (c.cachedSide);
        auto& full = CoverManager::getFullCoverCacheStatic();
        full.clear();
        if (c.cachedSide > 0)
            full.set (t.filePath, Image (Image::RGB, c.cachedSide, c.cachedSide, true), 20);
        // Removes the file stored by the round before, which could otherwise answer in place of a
        // download.
        rig.cache.get().getChildFile (CoverProvider::createCacheKey (t.album, t.artist, "itunes") + "_highres.jpg").deleteFile();

        Image result;
        bool called = false;
        manager.startHighResCoverDownload (t, [&] (const Image& img) { result = img; called = true; });
        EXPECT_TRUE (manager.isHighResFetchInFlight());
        // Dropped without a callback while the first download runs; if its callback did run, the
        // test would fail.
        manager.startHighResCoverDownload (t, [&] (const Image&) { ADD_FAILURE() << "second search started"; });
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return called; }, 60000));
        EXPECT_EQ (result.getWidth(), 600);
        // Comparing two images asks whether they share the same pixel data, not whether they look
        // alike. True therefore means that the cache now holds the very picture the callback
        // received.
        EXPECT_EQ (full.get (t.filePath) == result, c.replaced);
        EXPECT_TRUE (rig.cache.get().getChildFile (CoverProvider::createCacheKey (t.album, t.artist, "itunes") + "_highres.jpg").existsAsFile());
        // The large picture is filed under the key with the suffix alone. The normal name stays
        // free, so a later normal search isn't answered with it by mistake.
        EXPECT_FALSE (rig.cacheFile (t.album, t.artist).exists());
    }
}
