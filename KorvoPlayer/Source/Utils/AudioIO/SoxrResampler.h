#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <memory>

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

private:
    Done run (const float* const* in, int inFrames, float* const* out, int outFrames) noexcept;

    struct soxr* handle = nullptr;
    juce::AudioBuffer<float> skipScratch;
    juce::int64 skipFrames = 0; // output frames still to drop (the tail of the priming silence)
    int primeBlock = 512;      // dropped in blocks of the size it was primed with
    double inRate, outRate;
    int channels;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (SoxrResampler)
};

// A positionable source at the device's rate over one at its own rate. Positions, the length
// and seeks are in device frames; the position is what has left this source (the converter's
// hold-back is not counted as played). Equal rates pass the input through untouched.
//
// Threads: construction, prepare, seeks and destruction on the message thread; getNextAudioBlock
// on the audio thread. A seek builds a fresh converter on the message thread and hands it over
// through an atomic slot; the audio thread swaps it in and puts the old one in a retired slot,
// freed later on the message thread, so the audio thread never frees or clears a converter.
class ResampledPositionableSource : public juce::PositionableAudioSource, private juce::Timer
{
public:
    ResampledPositionableSource (juce::PositionableAudioSource& input, double inputRate, int numChannels = 2,
                                 SoxrResampler::Quality quality = SoxrResampler::Quality::veryHigh);
    ~ResampledPositionableSource() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    // Seconds of the input that have been played out (any thread).
    double getPositionSeconds() const noexcept;
    // True when the rates differ and a converter is in use (message thread).
    bool isResampling() const noexcept { return outputRate.load() > 0 && outputRate.load() != inputRate; }
    double getInputRate() const noexcept { return inputRate; }

private:
    void timerCallback() override;
    std::unique_ptr<SoxrResampler> makeConverter() const;
    void freeRetired();
    // Converts into the block; false when the input had nothing ready (the block is silent).
    bool convert (SoxrResampler& conv, const juce::AudioSourceChannelInfo& info);

    juce::PositionableAudioSource& input;
    const double inputRate;
    const int channels;
    const SoxrResampler::Quality quality;
    std::atomic<double> outputRate { 0.0 };
    int blockSize = 512;

    // Audio thread's converter, the one waiting for it (with the input frame it starts at), and
    // the one it gave up.
    std::unique_ptr<SoxrResampler> current;
    std::atomic<SoxrResampler*> pending { nullptr };
    std::atomic<juce::int64> pendingInputStart { 0 };
    std::atomic<SoxrResampler*> retired { nullptr };

    // Output frames played since `baseOutput` (the last seek's target, device frames).
    std::atomic<juce::int64> baseOutput { 0 }, playedSinceBase { 0 };
    std::atomic<juce::uint32> seekCount { 0 };
    juce::uint32 audioSeek = 0;

    // Input pulled from the source and not yet taken by the converter (audio thread).
    juce::AudioBuffer<float> inBuffer, spareOut;
    int inOffset = 0, inAvailable = 0;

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
