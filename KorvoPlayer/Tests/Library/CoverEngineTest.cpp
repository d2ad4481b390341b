// The playback engine's current-track covers: source order, notifications, the large cover,
// and results that arrive after the next track started.

#include "Audio/StreamServer.h"
#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Support/TestUtil.h"
#include "TagWriterSupport.h"
#include "Utils/Engine/PlaybackEngine.h"

#include <atomic>
#include <memory>

using namespace tagfixtures;
using namespace tagwritertest;
using korvotest::StreamRoute;
using korvotest::StreamServer;
using juce::Image;
using juce::String;

namespace
{
juce::MemoryBlock jpeg (int side, juce::Colour c)
{
    Image img (Image::RGB, side, side, true);
    img.clear (img.getBounds(), c);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (img, out);
    return out.getMemoryBlock();
}

StreamRoute served (juce::MemoryBlock body)
{
    StreamRoute r;
    r.body = std::move (body);
    r.statusLine = "HTTP/1.1 200 OK";
    r.contentType = "application/octet-stream";
    r.sendContentLength = true;
    return r;
}

StreamRoute json (const String& text) { return served (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8())); }

struct Notifications : PlaybackStateListener
{
    std::vector<int> albumArt, highRes; // widths, 0 for a null image
    void onAlbumArtLoaded (const Image& i) override { albumArt.push_back (i.isValid() ? i.getWidth() : 0); }
    void onHighResCoverLoaded (const Image& i) override { highRes.push_back (i.isValid() ? i.getWidth() : 0); }
};

struct EngineCoverRig
{
    korvotest::TempDir dir;
    StreamServer server;
    std::shared_ptr<ITunesCoverProvider> provider;
    CoverManager manager;
    PlaybackEngine engine;
    Notifications seen;

    EngineCoverRig()
    {
        CoverProvider::getConfig().cacheDirectory = dir.get().getChildFile ("cache").getFullPathName();
        dir.get().getChildFile ("cache").createDirectory();
        CoverManager::clearAllCaches();
        EXPECT_TRUE (server.start());
        provider = std::make_shared<ITunesCoverProvider> ("http://127.0.0.1:" + String (server.getPort()));
        CoverProvider::NetworkLimits limits;
        limits.connectTimeoutMs = 2000;
        provider->setNetworkLimits (limits);
        CoverManager::setItunesProvider (provider);
        engine.setCoverManager (&manager);
        engine.addPlaybackListener (&seen);
        server.setRoute ("/search", json (R"({"resultCount":1,"results":[{"collectionName":"X","artworkUrl100":")"
                                          + server.url ("/art/100x100bb.jpg") + R"("}]})"));
    }

    ~EngineCoverRig()
    {
        engine.removePlaybackListener (&seen);
        CoverManager::shutdownItunesProvider();
        CoverManager::clearAllCaches();
        CoverProvider::getConfig().cacheDirectory = {};
    }

    // A FLAC file with the given cover embedded (none when side is 0), and its track record.
    MusicFile track (const String& name, const String& album, int coverSide = 0)
    {
        auto bytes = Bytes().str ("fLaC");
        if (coverSide > 0)
        {
            const auto picture = pngCover (coverSide, coverSide);
            bytes.add (flacBlock (6, Bytes().be32 (3).be32 (9).str ("image/png").be32 (0).be32 (1).be32 (1).be32 (24).be32 (0)
                                         .be32 ((juce::uint32) picture.getSize()).raw (picture.getData(), picture.getSize()),
                                  true));
        }
        else
            bytes.add (flacBlock (1, Bytes().zeros (8), true));
        const auto f = dir.get().getChildFile (name + ".flac");
        bytes.writeTo (f);
        MusicFile t;
        t.filePath = f.getFullPathName();
        t.fileName = f.getFileName();
        t.album = album;
        t.artist = album.isEmpty() ? String() : "Some Artist";
        return t;
    }

    String key (const MusicFile& t) { return CoverProvider::createCacheKey (t.album, t.artist, "itunes"); }

    // Lets every posted step and running search finish: the steps and the searches' results all
    // run on the message thread, so once a message posted now has run and no search is in
    // flight, nothing more is on its way (a fixed wait after the searches let a slow search's
    // late step land after the checks).
    void settle()
    {
        const auto busy = [&] { return manager.isNetworkFetchInFlight() || manager.isHighResFetchInFlight(); };
        for (;;)
        {
            auto drained = std::make_shared<std::atomic<bool>> (false);
            juce::MessageManager::callAsync ([drained] { drained->store (true); });
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return drained->load(); }, 60000));
            if (! busy())
                return;
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! busy(); }, 60000));
        }
    }
};
} // namespace

TEST (EngineCovers, SourcesInOrderWithTheirNotifications)
{
    struct Case
    {
        const char* what;
        int embedded;     // side of the embedded cover, 0 none
        int cached;       // side of the provider's cached cover, 0 none
        String album;
        bool video;
        std::vector<int> albumArt;
        bool searched;    // the catalogue was asked (network or large cover)
    };
    const std::vector<Case> cases {
        { "embedded cover: one notification, no search", 640, 0, "Album A", false, { 640 }, false },
        { "provider cache: one notification and a large-cover search", 0, 300, "Album B", false, { 300 }, true },
        { "nothing anywhere, nothing to search for", 0, 0, "", false, {}, false },
        { "nothing local: found online", 0, 0, "Album C", false, { 100 }, true },
        { "video: skipped", 640, 0, "Album D", true, {}, false },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EngineCoverRig rig;
        rig.server.setRoute ("/art/100x100bb.jpg", served (jpeg (100, juce::Colours::red)));
        auto t = rig.track ("t" + String (++n), c.album, c.embedded);
        t.isVideo = c.video;
        if (c.cached > 0)
            CoverProvider::saveToDiskCache (rig.key (t), Image (Image::RGB, c.cached, c.cached, true));
        // A large cover left from earlier: an embedded cover makes it go.
        if (c.embedded > 0)
            CoverProvider::saveToDiskCache (rig.key (t) + "_highres", Image (Image::RGB, 50, 50, true));

        rig.engine.loadAlbumArt (juce::File (t.filePath), &t);
        rig.settle();
        EXPECT_EQ (rig.seen.albumArt, c.albumArt);
        EXPECT_EQ (rig.server.requestCount ("/search") > 0, c.searched);
        if (c.embedded > 0 && ! c.video)
        {
            EXPECT_FALSE (CoverProvider::getCachedCoverFile (rig.key (t) + "_highres").exists());
            EXPECT_TRUE (CoverProvider::getCachedCoverFile (rig.key (t)).existsAsFile());
            EXPECT_EQ (rig.engine.getCurrentAlbumArt().getWidth(), c.embedded);
        }
    }

    EngineCoverRig rig;
    const juce::File missing (rig.dir.get().getChildFile ("gone.flac"));
    MusicFile t;
    t.filePath = missing.getFullPathName();
    t.album = "Gone";
    rig.engine.loadAlbumArt (missing, &t);
    rig.settle();
    EXPECT_TRUE (rig.seen.albumArt.empty());
    EXPECT_EQ (rig.server.requests().size(), 0u);
}

// The large cover is kept only when it is larger than the cover shown.
TEST (EngineCovers, LargeCoverOnlyWhenLarger)
{
    for (const auto& [large, kept] : { std::pair { 600, false }, std::pair { 1200, true } })
    {
        SCOPED_TRACE (large);
        EngineCoverRig rig;
        rig.server.setRoute ("/art/600x600bb.jpg", served (jpeg (large, juce::Colours::blue)));
        auto t = rig.track ("t", "Album L");
        CoverProvider::saveToDiskCache (rig.key (t), Image (Image::RGB, 640, 640, true));
        rig.engine.loadAlbumArt (juce::File (t.filePath), &t);
        rig.settle();
        EXPECT_EQ (rig.seen.albumArt, std::vector<int> { 640 });
        EXPECT_EQ (rig.seen.highRes, kept ? std::vector<int> { large } : std::vector<int> {});
        EXPECT_EQ (rig.engine.getHighResCover().isValid(), kept);
    }
}

// A slow online answer for the previous track arrives after the next track showed its own
// cover: it is dropped, and the next track's cover stays.
TEST (EngineCovers, LateResultOfThePreviousTrackIsDropped)
{
    EngineCoverRig rig;
    // A noisy picture is large enough to be sent in many paced pieces, over about 1.5 s.
    Image noisy (Image::RGB, 300, 300, false);
    juce::Random rng (5);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            noisy.setPixelAt (x, y, juce::Colour (rng.nextInt() | 0xff000000));
    juce::MemoryOutputStream encoded;
    juce::JPEGImageFormat().writeImageToStream (noisy, encoded);
    auto slow = served (encoded.getMemoryBlock());
    ASSERT_GT (slow.body.getSize(), 3 * 4096u);
    slow.bytesPerSecond = (int) slow.body.getSize() * 2 / 3;
    rig.server.setRoute ("/art/100x100bb.jpg", slow);

    auto first = rig.track ("first", "Slow Album");
    auto second = rig.track ("second", "Own Cover", 320);
    rig.engine.loadAlbumArt (juce::File (first.filePath), &first);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.server.requestCount ("/art/100x100bb.jpg") > 0; }, 30000));

    rig.engine.loadAlbumArt (juce::File (second.filePath), &second); // the skip
    rig.settle();

    EXPECT_EQ (rig.server.requestCount ("/art/100x100bb.jpg"), 1); // the first track's download did finish
    EXPECT_EQ (rig.seen.albumArt, std::vector<int> { 320 });
    EXPECT_EQ (rig.engine.getCurrentAlbumArt().getWidth(), 320);
    EXPECT_TRUE (rig.seen.highRes.empty());
    EXPECT_EQ (rig.server.requestCount ("/search"), 1); // no large-cover search for the old track
}
