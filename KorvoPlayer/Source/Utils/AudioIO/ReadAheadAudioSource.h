#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <memory>
#include <vector>

// Decodes a positionable source ahead of the device, so a slow disk or a stalled network mount
// never holds up the audio callback.
//
// Threads: the message thread constructs, seeks and destroys; the feeder thread (a shared
// TimeSliceThread) alone touches the wrapped source and fills fixed chunks; the audio thread
// only copies finished chunks out (getNextAudioBlock). Chunks pass through a lock-free
// single-producer/single-consumer ring, each tagged with the seek it belongs to, so a seek never
// waits for the feeder: chunks of an older seek are dropped by the audio thread.
//
// When the chunks ready do not cover a whole block, the block is silent and the position holds
// (the music is delayed, never cut). Looping is not supported.
class ReadAheadAudioSource : public juce::PositionableAudioSource, private juce::TimeSliceClient
{
public:
    static constexpr int chunkFrames = 2048;

    // `aheadSeconds` of the source's own rate are kept decoded. A source of more than two
    // channels (`sourceChannels`) played as stereo is folded down to it on the feeder thread by
    // the speakers its file declares (korvo::channelOrderOf, when the source reads a file; else
    // the usual order for the count); otherwise its first `numChannels` are played.
    ReadAheadAudioSource (std::unique_ptr<juce::PositionableAudioSource> source, juce::TimeSliceThread& feeder,
                          double sourceSampleRate, int numChannels = 2, double aheadSeconds = 1.0,
                          int sourceChannels = 0);
    ~ReadAheadAudioSource() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    // Any thread. While a seek has not reached the audio thread yet, its target.
    juce::int64 getNextReadPosition() const override;
    // Message thread.
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getTotalLength() const override { return totalLength; }
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    // Message thread, before the transport pulls again after a pause: the feeder, resting while
    // nothing pulled, looks at once.
    void wakeFeeder();
    // Message thread: the owner wakes the feeder before every start of pulls (the current track),
    // so a full buffer may rest while nothing pulls, also before its pace is known.
    void willBeWokenAtEveryStart() { wokenAtEveryStart.store (true, std::memory_order_release); }
    // Message thread: a track prepared to follow another starts at the join without a wake; the
    // pace the device will pull it at (its own frames per ms, from the track before) lets it rest
    // as a playing source does. 0 = unknown: it rests as an idle source does, and the owner wakes
    // it when play starts and again once the pace is known.
    void expectPace (double framesPerMs);
    // The fastest pace the device pulled this source at (frames per ms), 0 until known. Any thread.
    double getPlayedPace() const noexcept { return playedPace.load (std::memory_order_relaxed); }

    // Blocks the audio thread found short of decoded audio (and played as silence).
    int getUnderrunCount() const noexcept { return underruns.load (std::memory_order_relaxed); }
    // Frames decoded and not yet played (any thread; a snapshot).
    int getFramesReady() const noexcept;

private:
    struct Chunk
    {
        juce::AudioBuffer<float> audio;
        juce::int64 start = 0;
        juce::uint32 seek = 0;
    };

    int useTimeSlice() override;
    bool fillOneChunk();

    std::unique_ptr<juce::PositionableAudioSource> source;
    juce::TimeSliceThread& feeder;
    const juce::int64 totalLength;
    const int channels;

    std::vector<Chunk> chunks; // sized once in the constructor
    // Fold-down to stereo: every source channel's share of left and right, and the buffer the
    // source is read into. Empty when no fold-down is needed.
    std::vector<float> toLeft, toRight;
    juce::AudioBuffer<float> wide;
    juce::AbstractFifo ring;

    // Message thread -> feeder and audio thread: target first, then the seek number (release).
    std::atomic<juce::int64> seekTarget { 0 };
    std::atomic<juce::uint32> seekNumber { 0 };

    int restWhenFullMs();
    int restWhileIdleMs();
    int restAtPaceMs (double framesPerMs) const;

    // Feeder thread only.
    juce::uint32 feederSeek = 0;
    juce::uint32 writtenSeek = 0; // the seek of the newest chunk handed over
    juce::int64 feederPosition = 0;
    int chunksOfSeek = 0; // chunks handed over for the current seek
    // How fast the device plays (frames per ms, the fastest seen over 50 ms or more), so that a
    // full buffer rests the feeder while a quarter of it plays; 0 until something was played.
    double fastestFramesPerMs = 0.0, rateSinceMs = 0.0;
    juce::int64 rateSincePlayed = -1;
    juce::uint32 rateSeek = 0;
    // Since when the audio thread pulled nothing (with no seek and no wake since).
    juce::uint32 idleSeek = 0, idlePulls = 0, idleWakes = 0;
    double idleSinceMs = 0.0;

    // Audio thread only.
    juce::uint32 audioSeek = 0;
    int offsetInHead = 0;

    // Published by the audio thread.
    std::atomic<juce::int64> playPosition { 0 };
    std::atomic<juce::uint32> playedSeek { 0 };
    std::atomic<int> underruns { 0 };
    std::atomic<juce::uint32> pulls { 0 };

    // Published by the feeder.
    std::atomic<double> playedPace { 0.0 };

    // Message thread -> feeder.
    std::atomic<juce::uint32> wakes { 0 };
    std::atomic<bool> wokenAtEveryStart { false };
    std::atomic<double> expectedPace { 0.0 };

    JUCE_DECLARE_NON_COPYABLE (ReadAheadAudioSource)
};
