#pragma once

#include "Utils/AudioIO/CoreAudioAudioFormat.h"
#include "Utils/AudioIO/HTTPStreamDownloader.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <thread>

// Plays an HTTP Live Streaming playlist as one endless reader. A refresh thread reloads the
// playlist (the first variant of a master playlist), downloads each new media segment whole
// and queues its bytes; one demuxer and decoder take the segments in order as one stream (the
// decoder's state and priming carry across the joins, as the stream was encoded), and
// readSamples hands out what it decoded without waiting for the network.
class HlsSegmentReader : public juce::AudioFormatReader
{
public:
    explicit HlsSegmentReader (const juce::String& playlistUrl);
    ~HlsSegmentReader() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    // Starts the refresh thread for the network source's current generation; the thread ends
    // when *sourceGeneration no longer equals it.
    void startRefreshing (const std::atomic<int>* sourceGeneration);
    void stop();

    bool isReady() const noexcept { return ready.load(); }
    // The playlist could no longer be loaded (the server went away) and what was queued has
    // played: nothing more will come. Called on the thread that reads the samples.
    bool hasFailedAndPlayedOut() const;
    int getQueuedCount() const noexcept { return queuedCount.load(); }
    // The playlist can no longer bring the first sound: its refresh has ended without a segment
    // the decoder could open.
    bool cannotStart() const noexcept;

    // RFC 3986 reference resolution (section 5.2): absolute, network-path ("//host"),
    // root-relative ("/x") and relative references with "." and ".." segments.
    static juce::String resolveUrl_ (const juce::String& base, const juce::String& reference);

    static constexpr int maxQueuedSegments = 4;
    StreamTimeouts timeouts;

private:
    class RefreshThread;
    friend class RefreshThread;

    const juce::String playlistUrl;
    std::unique_ptr<RefreshThread> refreshThread;
    std::recursive_mutex queueLock;
    std::atomic<bool> ready { false };
    std::atomic<bool> running { true };
    std::atomic<bool> playlistFailed { false };
    std::atomic<bool> refreshEnded { false }, anyQueued { false }, openerDone { false };
    std::atomic<int> queuedCount { 0 };
    const std::atomic<int>* generation = nullptr; // the network source's
    int generationCopy = 0;
    // Downloaded segments not yet taken by the demuxer, oldest first (shared with its stream).
    struct SegmentBytes
    {
        std::mutex lock;
        std::condition_variable arrived;
        std::deque<juce::MemoryBlock> pieces;
        size_t offset = 0; // into pieces.front()
        bool ended = false; // no more segments will come
    };
    std::shared_ptr<SegmentBytes> bytes = std::make_shared<SegmentBytes>();
    class SegmentStream;
    // The one decoder of the whole stream: opened on its own thread once the first segment is
    // there, read only after `ready`.
    std::unique_ptr<CoreAudioAudioFormat::CoreAudioReader> decoder;
    std::thread opener;
    void queueBytes (juce::MemoryBlock segment);
    void endOfSegments();

    JUCE_DECLARE_NON_COPYABLE (HlsSegmentReader)
};
