#pragma once

#include "DSP/RealFFT.h"

#include <juce_dsp/juce_dsp.h>
#include <array>
#include <atomic>

// Magnitude spectrum of the signal entering the effect chain, for the spectrum displays.
// Non-overlapping 1024-sample frames of the mono sum; never changes the block.
// The three result arrays hold atomics so display threads can read them while the audio
// thread writes (each value is read on its own; a read mixing two frames is fine).
class FFTAnalyzer : public juce::dsp::ProcessorBase
{
public:
    static constexpr int fftOrder = 10;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2;
    static constexpr int ringSize = 4096;

    FFTAnalyzer();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (const juce::dsp::ProcessContextReplacing<float>& context) override;
    void reset() override;

    float getMagnitude (int bin) const noexcept { return magnitudes[(size_t) bin].load (std::memory_order_relaxed); }
    float getSmoothed (int bin) const noexcept { return smoothed[(size_t) bin].load (std::memory_order_relaxed); }
    float getDisplay (int bin) const noexcept { return display[(size_t) bin].load (std::memory_order_relaxed); }
    float getWeight (int bin) const noexcept { return weights[(size_t) bin]; }
    double getSampleRate() const noexcept { return sampleRate; }

    std::atomic<bool> enabled { true };

    // The remote spectrum requests (HTTP and OSC) read the arrays with nothing on screen showing
    // them: each read keeps the analysis wanted for a while (any thread).
    void noteRemoteRead() noexcept { remoteReadAtMs.store ((juce::int64) juce::Time::getMillisecondCounter() + 1, std::memory_order_relaxed); }
    bool readRemotelyWithin (int ms) const noexcept
    {
        const auto at = remoteReadAtMs.load (std::memory_order_relaxed);
        return at > 0 && (juce::int64) juce::Time::getMillisecondCounter() + 1 - at <= ms;
    }

private:
    void computeWeights() noexcept;
    void analyseFrame() noexcept;

    korvo::RealFFT fft { fftOrder };
    std::array<std::atomic<float>, numBins> magnitudes {};
    std::array<std::atomic<float>, numBins> smoothed {};
    std::array<std::atomic<float>, numBins> display {};
    std::array<float, numBins> weights {};
    std::array<float, fftSize> window {};
    std::array<float, fftSize + 2> fftData {}; // the frame, then its spectrum as (re, im) pairs
    std::array<float, ringSize> ring {};
    std::array<float, fftSize> frame {};
    size_t writeIndex = 0;
    size_t pending = 0;
    double sampleRate = 44100.0;
    std::atomic<juce::int64> remoteReadAtMs { 0 }; // 0: never
};
