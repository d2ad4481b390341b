#pragma once

#include "Utils/AudioIO/CoreAudioAudioFormat.h"
#include "Utils/AudioIO/HTTPStreamDownloader.h"
#include "Utils/AudioIO/SoxrResampler.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The audio source of an internet radio stream or an HLS playlist. Its stream thread
// ("NetStreamFeed") opens the stream, then decodes it (resampled to the device rate) into a
// lock-free ring of frames ahead of the device; a stall check on that thread reports a stream
// that stopped delivering. The audio thread only copies frames out of the ring and plays
// silence while it is empty: it never takes a lock, decodes or waits for the network.
class NetworkStreamAudioSource : public juce::AudioSource
{
public:
    NetworkStreamAudioSource();
    ~NetworkStreamAudioSource() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    // Starts (or restarts) playback of `streamUrl` on a new start-up thread.
    void startStreaming (const juce::String& streamUrl);
    void stopStreaming();

    // Set by the engine before startStreaming. onFailed and onStarted run on the stream thread
    // (no reader, a stall, the end of a live stream); onStreamTitle on a download thread.
    // onFailed's reason names why the address leads to no stream (korvo::station), empty when
    // the stream itself failed.
    std::function<void (const juce::String& url, const juce::String& reason)> onFailed;
    std::function<void()> onStarted;
    std::function<void (const juce::String& title)> onStreamTitle;

    // While set, the stream keeps being read but the output is silent (paused radio).
    std::atomic<bool> outputMuted { false };

    StreamTimeouts timeouts;

    // The system-decoder open attempts, in the order the start-up thread makes them.
    // Each returns a usable reader or null. shouldAbort ends a waiting attempt early.
    static std::unique_ptr<CoreAudioAudioFormat::CoreAudioReader>
        openSystemDecoderReader (const juce::String& url, const StreamTimeouts& timeouts,
                                 std::function<bool()> shouldAbort,
                                 std::function<void (const juce::String&)> onStreamTitle = {});
    // The Ogg attempt: sniffs "OggS", then wraps an Ogg Vorbis reader over a new download.
    static bool openOggSniff (CoreAudioAudioFormat::CoreAudioReader& reader, const juce::String& url,
                              const StreamTimeouts& timeouts, std::function<bool()> shouldAbort,
                              std::function<void (const juce::String&)> onStreamTitle = {});

    // State for the engine, tests and pages.
    bool isReady() const noexcept { return ready.load(); }
    bool isActive() const noexcept { return active.load(); }
    double getSourceSampleRate() const noexcept { return sourceSampleRate.load(); }
    bool hasResampler();
    juce::String getUrl() const;
    int getGeneration() const noexcept { return generation.load(); }

private:
    class InitThread;
    friend class InitThread;

    void setupResampler (double sourceRate, int numChannels);
    void startPlaying (std::unique_ptr<juce::AudioFormatReader> newReader, bool withStallCheck);
    // Stream thread: decodes one block into the ring when it is below its fill level; false when
    // there was nothing to do.
    bool feedOnce();

    bool failureReported = false;
    std::function<bool()> stallCheck;
    std::recursive_mutex lock; // reader, readerSource, resampler, stallCheck, feedScratch (never the audio thread)
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    std::unique_ptr<ResampledStreamSource> resampler;
    juce::String playingUrl; // the installed reader's stream, for the audio thread
    std::atomic<bool> ready { false };
    std::atomic<bool> active { true };
    std::atomic<int> generation { 0 };
    std::atomic<double> sourceSampleRate { 44100.0 };
    int blockSize = 512;
    double deviceSampleRate = 44100.0;

    // Frames at the device rate, stream thread -> audio thread. Sized once; the stream thread
    // keeps about fillFrames in it. A flush (new stream, new device rate) is done by the audio
    // thread, which drops what is queued; the stream thread writes again once it saw that.
    static constexpr int ringChannels = 2;
    static constexpr int ringFrames = 1 << 16;
    juce::AudioBuffer<float> ringAudio { ringChannels, ringFrames };
    // Both threads go through these pointers only: the buffer's own copy functions also read and
    // write its "cleared" flag, which the feeder and the audio thread would then share.
    float* const* const ringData = ringAudio.getArrayOfWritePointers();
    juce::AbstractFifo ring { ringFrames };
    std::atomic<int> fillFrames { 4096 };
    std::atomic<juce::uint32> flushRequested { 0 }, flushDone { 0 };
    juce::AudioBuffer<float> feedScratch;
    std::unique_ptr<InitThread> initThread;
    juce::String url;
    mutable std::mutex urlLock;
    // Shared with the open attempts so that a stop ends their waits, whoever still holds them.
    std::shared_ptr<std::atomic<bool>> cancelOpen = std::make_shared<std::atomic<bool>> (false);

    JUCE_DECLARE_NON_COPYABLE (NetworkStreamAudioSource)
};
