#include <gtest/gtest.h>
#include "RadioFixtures.h"
#include "Utils/AudioIO/HlsSegmentReader.h"

// A live stream that arrives faster than it plays: the demuxer stops at a full packet queue (an
// HLS stream: at about two seconds of packets ahead) and waits there for the reader. It sleeps
// until the reader takes a packet (or it is stopped), not waking to look again and again
// (before, it looked every 10 ms for as long as the queue stayed full, the whole time such a
// stream played).
namespace livedemuxerwaittest
{
using namespace korvotest;

// The same MP3 bytes over and over, for as long as the feeder runs.
class EndlessMp3 : public juce::InputStream
{
public:
    EndlessMp3 (const juce::MemoryBlock& b, std::atomic<bool>& r) : bytes (b), running (r) {}
    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return ! running.load(); }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64) override { return false; }
    int read (void* dest, int wanted) override
    {
        if (! running.load() || wanted <= 0)
            return 0;
        const auto at = (size_t) (position % (juce::int64) bytes.getSize());
        const int n = (int) juce::jmin ((size_t) wanted, bytes.getSize() - at);
        std::memcpy (dest, static_cast<const char*> (bytes.getData()) + at, (size_t) n);
        position += n;
        return n;
    }

private:
    const juce::MemoryBlock& bytes;
    std::atomic<bool>& running;
    juce::int64 position = 0;
};

TEST (LiveDemuxer, AtAFullQueueItSleepsUntilTheReaderTakesAPacket)
{
    auto& media = RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ "mp3" })) << media.error;
    const auto& mp3 = media.find ("mp3")->bytes;

    CoreAudioAudioFormat::CoreAudioReader reader;
    ASSERT_TRUE (reader.openLiveByteStream ([&] (std::atomic<bool>& running) { return std::make_unique<EndlessMp3> (mp3, running); }));
    const auto full = [&] { return reader.getQueuedLivePackets() >= 2000; };
    ASSERT_TRUE (runMessageLoopUntil (full, 60000)) << reader.getQueuedLivePackets() << " packets queued";

    // Full, and nothing reads: the demuxer does not wake.
    EXPECT_TRUE (threadQuietOver ("Stream demuxer", 500, 0, false, 10000)) << threadSleeps ("Stream demuxer");
    EXPECT_TRUE (full());

    // The reader takes packets: the demuxer fills the queue up again.
    juce::AudioBuffer<float> block (2, 4096);
    ASSERT_TRUE (reader.readSamples (reinterpret_cast<int* const*> (block.getArrayOfWritePointers()), 2, 0, 0, block.getNumSamples()));
    EXPECT_GT (reader.impl->position, 0);
    EXPECT_TRUE (runMessageLoopUntil (full, 20000)) << reader.getQueuedLivePackets() << " packets queued";
}
TEST (LiveDemuxer, AnHlsStreamsDemuxerSleepsWhileTheDecoderHasEnoughAhead)
{
    if (! haveTool ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    ASSERT_TRUE (encodeHls (dir.get(), 48000, 12.0, 1, "s", "all.m3u8"));
    dir.file ("all.m3u8").deleteFile();
    StreamServer server;
    ASSERT_TRUE (server.start());
    server.serveFolder ("/seg/", dir.get(), "video/mp2t");
    juce::String playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (int i = 0; i < 12; ++i)
        playlist << "#EXTINF:1.0,\n/seg/s" << i << ".ts\n";
    server.setRoute ("/live.m3u8", playlistResponse (playlist + "#EXT-X-ENDLIST\n"));

    HlsSegmentReader reader (server.url ("/live.m3u8"));
    reader.timeouts = shortTimeouts();
    reader.startRefreshing (nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return reader.isReady(); }, 20000));

    // Nothing reads: once the decoder has its packets ahead, the demuxer does not wake.
    EXPECT_TRUE (threadQuietOver ("Stream demuxer", 500, 0, false, 10000)) << threadSleeps ("Stream demuxer");
    reader.stop();
}
} // namespace livedemuxerwaittest
