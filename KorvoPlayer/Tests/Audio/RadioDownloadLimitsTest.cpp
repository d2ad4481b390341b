#include <gtest/gtest.h>

#include "EngineRig.h"
#include "RadioFixtures.h"
#include "StreamServer.h"
#include "Utils/AudioIO/HTTPStreamDownloader.h"

namespace radiodownloadlimits
{
using korvotest::StreamRoute;
using korvotest::StreamServer;

// Byte k of a body of `period` bytes sent over and over.
unsigned char patternByte (juce::int64 k, size_t period)
{
    return (unsigned char) ((size_t) (k % (juce::int64) period) % 251);
}

StreamRoute patternRoute (size_t period)
{
    StreamRoute route;
    route.body.setSize (period);
    auto* bytes = static_cast<unsigned char*> (route.body.getData());
    for (size_t i = 0; i < period; ++i)
        bytes[i] = patternByte ((juce::int64) i, period);
    return route;
}

// Polls until done() or the time is up; true when done.
bool pollFor (int ms, const std::function<bool()>& done)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}

// A server that sends far faster than the stream is read (a file behind a station address, a
// burst on a fast network) fills no more than the queue's limit: the transfer waits for the
// reader, and the reader then gets every byte in order.
TEST (HTTPStreamDownloader, AServerFasterThanItsReaderIsHeldBackAndLosesNothing)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    const size_t period = 65536;
    const juce::int64 total = 48 << 20;
    auto route = patternRoute (period);
    route.repeatBodyTo = total;
    server.setRoute ("/fast", route);

    HTTPStreamDownloader download (server.url ("/fast"), HTTPStreamDownloader::defaultUserAgent());
    ASSERT_TRUE (download.start());

    // Unread, the whole body would be queued within a moment on the loopback.
    const auto limit = 2 * HTTPStreamDownloader::maxQueuedBytes;
    pollFor (3000, [&] { return download.queuedBytes() > limit || download.isFinished(); });
    EXPECT_LE (download.queuedBytes(), limit);
    EXPECT_FALSE (download.isFinished()) << "the whole body was taken in without being read";

    std::vector<unsigned char> buffer (100000);
    juce::int64 got = 0;
    size_t mostQueued = 0;
    bool inOrder = true;
    const auto started = juce::Time::getMillisecondCounter();
    for (;;)
    {
        const int n = download.read (buffer.data(), (int) buffer.size());
        if (n < 0)
            break;
        for (int i = 0; i < n && inOrder; ++i)
            inOrder = buffer[(size_t) i] == patternByte (got + i, period);
        got += n;
        mostQueued = std::max (mostQueued, download.queuedBytes());
        ASSERT_LT (juce::Time::getMillisecondCounter() - started, 60000u) << "the held transfer never went on";
    }
    EXPECT_LE (mostQueued, limit);
    EXPECT_EQ (got, total);
    EXPECT_TRUE (inOrder);
    EXPECT_FALSE (download.hasFailed());
    server.stop();
}

// A server that announces an ICY interval of two billion bytes: its audio reaches the reader
// while the transfer goes on, instead of being held (in memory) until the interval is complete.
TEST (HTTPStreamDownloader, AHugeIcyIntervalStillDeliversTheAudioAsItComes)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    const size_t size = 1 << 20;
    auto route = patternRoute (2 * size);
    route.metaInt = 2000000000;
    route.stallAfterBytes = (juce::int64) size; // then held open
    server.setRoute ("/huge", route);

    HTTPStreamDownloader download (server.url ("/huge"), HTTPStreamDownloader::defaultUserAgent());
    ASSERT_TRUE (download.start());

    std::vector<unsigned char> buffer (size);
    size_t got = 0;
    const auto started = juce::Time::getMillisecondCounter();
    while (got < size && juce::Time::getMillisecondCounter() - started < 10000)
    {
        const int n = download.read (buffer.data() + got, (int) (size - got));
        if (n < 0)
            break;
        got += (size_t) n;
    }
    // Whatever a huge interval leaves held back is less than one piece.
    EXPECT_GE (got + IcyDemultiplexer::maxHeldAudio, size);
    EXPECT_FALSE (download.isFinished()) << "the audio came only with the end of the transfer";
    bool same = true;
    for (size_t i = 0; i < got && same; ++i)
        same = buffer[i] == patternByte ((juce::int64) i, 2 * size);
    EXPECT_TRUE (same);
    download.cancel();
    server.stop();
}
// The same server through the stream reader: a station address behind which a long MP3 is
// sent at network speed plays every second of it (before, the demuxer ran ahead of playback and
// what it parsed beyond its packet queue was dropped: the stream ended after less than a minute).
TEST (LiveStreamReader, AServerFasterThanPlaybackLosesNoAudio)
{
    auto& media = korvotest::RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ "mp3" })) << media.error;
    const auto* stream = media.find ("mp3");
    ASSERT_NE (stream, nullptr);

    StreamServer server;
    ASSERT_TRUE (server.start());
    StreamRoute once;
    once.body = stream->bytes;
    server.setRoute ("/once", once);
    const int repeats = 40; // two minutes, twice what the packet queue holds
    StreamRoute many = once;
    many.repeatBodyTo = (juce::int64) stream->bytes.getSize() * repeats;
    server.setRoute ("/many", many);

    auto one = NetworkStreamAudioSource::openSystemDecoderReader (server.url ("/once"), korvotest::shortTimeouts(), {});
    auto all = NetworkStreamAudioSource::openSystemDecoderReader (server.url ("/many"), korvotest::shortTimeouts(), {});
    ASSERT_NE (one, nullptr);
    ASSERT_NE (all, nullptr);
    const double seconds = (double) korvotest::readWholeStream (*one).size() / 2.0 / stream->rate;
    const double allSeconds = (double) korvotest::readWholeStream (*all, 60000).size() / 2.0 / stream->rate;
    EXPECT_TRUE (all->impl->endOfStream);
    EXPECT_NEAR (allSeconds, seconds * repeats, 1.0);
    server.stop();
}
// A live HLS station whose server goes away mid-stream: once what was queued has played, the
// player says the stream failed (before, it stayed "live" over silence for good). A playlist
// that ends as it says it does is no failure (the live-playlist test above covers that).
TEST (RadioInEngine, AnHlsStationWhoseServerGoesAwayEndsAsFailed)
{
    if (! korvotest::haveTool ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    korvotest::TempDir dir;
    ASSERT_TRUE (korvotest::encodeHls (dir.get(), 44100, 3.0, 1, "s", "all.m3u8"));

    StreamServer server;
    ASSERT_TRUE (server.start());
    server.serveFolder ("/seg/", dir.get(), "video/mp2t");
    juce::String text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (int i = 0; i < 3; ++i)
        text << "#EXTINF:1.0,\n/seg/s" << i << ".ts\n";
    server.setRoute ("/live.m3u8", korvotest::playlistResponse (text));

    struct Failures : PlaybackStateListener
    {
        void onNetworkStreamFailed (const juce::String& url, const juce::String&) override { urls.add (url); }
        juce::StringArray urls;
    } failures;

    korvotest::EngineRig rig (4.0);
    rig.engine.networkStreamTimeouts = korvotest::shortTimeouts();
    rig.engine.addPlaybackListener (&failures);
    rig.engine.playNetworkStream (server.url ("/live.m3u8"), "Live");
    ASSERT_TRUE (rig.runUntil ([&] { return server.requestCount ("/seg/s2.ts") > 0; }, 8000));
    ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.streamConnected.load(); }, 8000));
    EXPECT_TRUE (failures.urls.isEmpty());

    server.setRoute ("/live.m3u8", korvotest::answerRoute ("gone", "text/plain", "HTTP/1.0 404 Not Found"));
    EXPECT_TRUE (rig.runUntil ([&] { return failures.urls.size() > 0; }, 20000)) << "still playing silence";
    EXPECT_EQ (failures.urls, juce::StringArray (server.url ("/live.m3u8")));
    rig.engine.stopRadio();
    rig.engine.removePlaybackListener (&failures);
    server.stop();
}
} // namespace radiodownloadlimits
