#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <memory>
#include <vector>

// One libsoxr converter from a fixed input rate to a fixed output rate, float samples, one
// buffer per channel. Created (and freed) off the audio thread; process() only runs the
// converter over caller-owned buffers, so it allocates nothing and takes no lock. Output
// sample k stands for input time k / outputRate: the library removes its filter delay itself,
// it only holds back what its filter has not seen the future of yet (delay()).
class SoxrResampler
{
public:
    enum class Quality { high, veryHigh };

    SoxrResampler (double inputRate, double outputRate, int numChannels, Quality quality = Quality::veryHigh);
    ~SoxrResampler();

    bool isValid() const noexcept { return handle != nullptr; }
    juce::String getError() const { return error; }
    double getInputRate() const noexcept { return inRate; }
    double getOutputRate() const noexcept { return outRate; }
    int getNumChannels() const noexcept { return channels; }

    // Reads up to inFrames from `in` (null pointers: no input this call), writes up to outFrames
    // to `out`; returns what was used and made. Audio thread safe.
    struct Done
    {
        int consumed = 0, produced = 0;
    };
    Done process (const float* const* in, int inFrames, float* const* out, int outFrames) noexcept;

    // Output frames held back inside the converter.
    double delay() const noexcept;

    // Off the audio thread, before the first process(): runs the converter over silence in
    // blocks of `blockFrames` output frames, so that the buffers it grows on its first calls are
    // grown here and not on the audio thread; the output of that silence is dropped, so the
    // next input frame still comes out at output frame 0. A no-op when the rates have no small
    // common period.
    void prime (int blockFrames);

    // Input that comes before the next input frame, for the filter to see as the past (the end of
    // the track before, at a join): historyFrames() of it, or none when 0 (no small common period
    // of the rates). Its output is dropped, so the next input frame still comes out next. Audio
    // thread safe; after prime, before process.
    static constexpr int maxHistoryFrames = 2048;
    int historyFrames() const noexcept { return historyLength; }
    void feedHistory (const float* const* in) noexcept;

private:
    Done run (const float* const* in, int inFrames, float* const* out, int outFrames) noexcept;

    struct soxr* handle = nullptr;
    juce::AudioBuffer<float> skipScratch;
    juce::int64 skipFrames = 0; // output frames still to drop (the tail of the priming silence)
    int primeBlock = 512;      // dropped in blocks of the size it was primed with
    int historyLength = 0;
    juce::int64 historyOutput = 0; // the output frames historyLength input frames stand for
    double inRate, outRate;
    int channels;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (SoxrResampler)
};

// A positionable source at the device's rate over one at its own rate. Positions, the length
// and seeks are in device frames; the position is what has left this source (the converter's
// hold-back is not counted as played). Equal rates pass the input through untouched.
//
// Gapless: a next input can be queued. One of the same rate is read from the frame after the
// current input's last, through the same converter, so the join is as seamless as the inside
// of a track. One of another rate comes with a converter of its own, built when it is queued:
// the current converter is run out over the next input's first frames to the output frame of the
// current input's end (what it held back is heard, nothing past that), then the next input's
// converter takes over from its first frame, with the current input's last frames as its past,
// so that the filters on both sides see the music go on. Position and length belong to the input being heard: they move to the
// next input (and its rate) at the output frame where its first frame is heard.
//
// Threads: construction, prepare, seeks, queueing and destruction on the message thread;
// getNextAudioBlock on the audio thread. A seek builds a fresh route (converter, input, start)
// on the message thread and hands it over through an atomic slot; the audio thread swaps it in
// and puts the old one in a retired slot, freed later on the message thread, so the audio
// thread never frees or clears a converter. The next input passes (as a route, with its
// converter) through an atomic slot the audio thread empties when it begins reading it; the route
// it leaves at the join goes to a retired slot as well.
class ResampledPositionableSource : public juce::PositionableAudioSource, private juce::Timer
{
public:
    ResampledPositionableSource (juce::PositionableAudioSource& input, double inputRate, int numChannels = 2,
                                 SoxrResampler::Quality quality = SoxrResampler::Quality::veryHigh);
    ~ResampledPositionableSource() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    // Within the input being heard. A seek made while a queued input is already being read (its
    // first frame still inside the converter) takes it back: it is queued again from its start.
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    // Seconds of the heard input that have been played out (any thread).
    double getPositionSeconds() const noexcept;
    // Frames the newest block moved the position on by (any thread). Once the transport has
    // stopped, those of the block it faded out on.
    int getLastBlockFrames() const noexcept { return lastBlockFrames.load (std::memory_order_acquire); }
    // Blocks asked for so far (any thread): tells whether one came since a given moment.
    juce::uint32 getBlocksServed() const noexcept { return blocksServed.load (std::memory_order_acquire); }
    // True when the rates differ and a converter is in use (message thread).
    bool isResampling() const noexcept { return outputRate.load() > 0 && outputRate.load() != heardRate.load(); }
    // The rate of the input being heard (any thread).
    double getInputRate() const noexcept { return heardRate.load (std::memory_order_acquire); }

    // Message thread. `next` (same channels, positioned at 0, at `nextRate`, or the heard input's
    // rate when 0) follows the input being read; it must outlive this source, or be taken back with
    // cancelNext, or be heard (and then the input before it is no longer touched). One at a time:
    // false when one is queued.
    bool queueNext (juce::PositionableAudioSource& next, double nextRate = 0.0);
    // Takes the queued input back: true when the audio thread never touched it. False when none
    // is queued or the audio thread has begun reading it (the join then goes ahead, or a seek
    // queues it again).
    bool cancelNext();
    // The input whose position and length are reported (any thread).
    juce::PositionableAudioSource* getHeardInput() const noexcept { return heardInput.load (std::memory_order_acquire); }
    // A seek handed over and not yet taken by the audio thread (any thread).
    bool isSeekPending() const noexcept { return seekCount.load (std::memory_order_acquire) != appliedSeek.load (std::memory_order_acquire); }

private:
    // What the audio thread reads from: the converter (null at equal rates), the input and the
    // frame it starts at, the output position that frame stands for, and an input to queue again.
    struct Route
    {
        std::unique_ptr<SoxrResampler> converter;
        juce::PositionableAudioSource* input = nullptr;
        juce::PositionableAudioSource* requeue = nullptr;
        double rate = 0.0; // the input's
        juce::int64 inputStart = 0, outputStart = 0;
        juce::uint32 seek = 0;
    };

    void timerCallback() override;
    std::unique_ptr<SoxrResampler> makeConverter (double rate) const;
    void freeRetired();
    // Message thread: frees a route taken out of the pending slot, or keeps it while the audio
    // thread is reading it.
    void dropReplaced (Route* route);
    // Reads up to `want` frames of the input stream into `dest` from `startSample`, moving on to
    // the queued input at the current one's end; returns the frames delivered (0: nothing ready).
    int pullInput (juce::AudioBuffer<float>& dest, int startSample, int want);
    // Output frames played: moves the position on, and to the next input once its join is heard.
    void advanceOutput (juce::int64 frames);
    juce::int64 toOutputFrames (juce::int64 inputFrames, double rate) const noexcept;
    // Audio thread: the output frame where the active route's input ends; taking the queued route
    // of another rate, whose converter takes over there; a route given up at a join.
    juce::int64 routeEnd() const noexcept;
    void beginJoin (Route* next) noexcept;
    void retireJoined (Route* route) noexcept;

    std::atomic<double> heardRate;
    const int channels;
    const SoxrResampler::Quality quality;
    std::atomic<double> outputRate { 0.0 };
    int blockSize = 512;

    // The audio thread's route, the one waiting for it, and the one it gave up.
    std::unique_ptr<Route> active;
    std::atomic<Route*> pending { nullptr };
    std::atomic<Route*> retired { nullptr };
    // The pending route the audio thread is reading before taking it, and the routes seeks
    // replaced while it was (message thread, freed by freeRetired).
    std::atomic<Route*> inspected { nullptr };
    std::vector<std::unique_ptr<Route>> replaced;
    std::atomic<juce::uint32> seekCount { 0 }, appliedSeek { 0 };
    std::atomic<int> lastBlockFrames { 0 };
    std::atomic<juce::uint32> blocksServed { 0 };
    std::atomic<juce::int64> pendingPosition { 0 }; // the newest seek's target

    // Inputs: the one heard (position and length), the queued one (with its rate), and the one the
    // audio thread took from the queue whose first frame has not been heard yet (with the output
    // position, in the heard input's frames, where it will be).
    std::atomic<juce::PositionableAudioSource*> heardInput { nullptr };
    std::atomic<Route*> queued { nullptr };
    std::atomic<double> queuedRate { 0.0 };
    static constexpr int retiredJoinSlots = 4;
    std::atomic<Route*> retiredJoins[retiredJoinSlots] {};
    std::atomic<juce::PositionableAudioSource*> joiningInput { nullptr };
    std::atomic<juce::int64> joinAt { -1 };
    // Output frames of the heard input played (audio thread writes).
    std::atomic<juce::int64> played { 0 };

    // Audio thread: the input being read; the queued route taken, until its first frame is heard;
    // whether the active converter is being run out to that frame. Input pulled and not yet taken
    // by the converter.
    juce::PositionableAudioSource* readInput = nullptr;
    Route* nextRoute = nullptr;
    bool draining = false, joinCapped = false;
    juce::AudioBuffer<float> inBuffer, spareOut;
    int inOffset = 0, inAvailable = 0;
    // At a join to another rate, the next input's first frames: the run-out of the converter
    // before takes them as what follows its input's last frame (silence there would end the
    // track in the filter's ringing, a dip at the join), and the next route plays them first.
    static constexpr int leadCapacity = 4096;
    juce::AudioBuffer<float> lead;
    int leadFrames = 0, leadFed = 0, leadPlayed = 0;
    // The newest frames pulled from the input being read: the past the next route's converter
    // takes over at such a join, so that it does not start out of silence.
    juce::AudioBuffer<float> tail;
    int pullFromInputs (juce::AudioBuffer<float>& dest, int startSample, int want);
    void keepTail (const juce::AudioBuffer<float>& from, int startSample, int frames) noexcept;
    void dropLead() noexcept { leadFrames = leadFed = leadPlayed = 0; }

    JUCE_DECLARE_NON_COPYABLE (ResampledPositionableSource)
};

// An audio source at a fixed output rate over one at another rate (a stream that is pulled,
// not positioned). Prepared off the thread that pulls it; getNextAudioBlock never allocates.
class ResampledStreamSource : public juce::AudioSource
{
public:
    ResampledStreamSource (juce::AudioSource& input, double inputRate, double outputRate, int numChannels = 2);

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    double getRatio() const noexcept { return inputRate / outputRate; }

private:
    juce::AudioSource& input;
    const double inputRate;
    double outputRate;
    const int channels;
    std::unique_ptr<SoxrResampler> converter;
    juce::AudioBuffer<float> inBuffer, spareOut;
    int inOffset = 0, inAvailable = 0;

    JUCE_DECLARE_NON_COPYABLE (ResampledStreamSource)
};
