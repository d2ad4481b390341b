/*
 * Collects the mono sum of incoming blocks in a ring buffer and turns every 1024 samples into one
 * spectrum. The process method writes the ring and counts unread samples in pending; once a frame
 * is full, analyseFrame windows it, transforms it and publishes three values per bin: raw
 * magnitude, smoothed level and weighted display level. Call prepare before process, since the
 * window is all zeros until then.
 */
#include "DSP/FFTAnalyzer.h"

FFTAnalyzer::FFTAnalyzer()
{
    for (int k = 0; k < numBins; ++k)
    {
        magnitudes[(size_t) k].store (0.0f);
        smoothed[(size_t) k].store (0.0f);
        display[(size_t) k].store (0.0f);
    }
    computeWeights();
}

void FFTAnalyzer::computeWeights() noexcept
{
    // At 44100 Hz a bin is about 43 Hz wide. The weight is 1 at 1 kHz and reaches its ceiling of 4
    // at 16 kHz; bin 0 would get 0 and is raised to 0.1.
    const float binWidth = (float) sampleRate / (float) fftSize;
    for (int k = 0; k < numBins; ++k)
        weights[(size_t) k] = juce::jlimit (0.1f, 4.0f, std::sqrt ((float) k * binWidth / 1000.0f));
}

void FFTAnalyzer::prepare (const juce::dsp::ProcessSpec& spec)
{
    float sum = 0.0f;
    for (int n = 0; n < fftSize; ++n)
    {
        window[(size_t) n] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) n / (float) (fftSize - 1));
        sum += window[(size_t) n];
    }
    const float norm = (float) fftSize / sum; // window mean becomes 1
    for (auto& w : window)
        w *= norm;

    fftData.fill (0.0f);
    ring.fill (0.0f);
    frame.fill (0.0f);
    writeIndex = 0;
    pending = 0;

    // A zero rate keeps the previous one; the weights depend on it, so they are computed
    // afterwards.
    if (spec.sampleRate > 0.0)
        sampleRate = spec.sampleRate;
    computeWeights();
}

// Unlike prepare, this also zeroes the published results.
void FFTAnalyzer::reset()
{
    for (int k = 0; k < numBins; ++k)
    {
        magnitudes[(size_t) k].store (0.0f, std::memory_order_relaxed);
        smoothed[(size_t) k].store (0.0f, std::memory_order_relaxed);
        display[(size_t) k].store (0.0f, std::memory_order_relaxed);
    }
    computeWeights();
    ring.fill (0.0f);
    writeIndex = 0;
    pending = 0;
}

void FFTAnalyzer::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    if (! enabled.load (std::memory_order_relaxed))
        return;

    const auto& block = context.getInputBlock();
    const auto n = block.getNumSamples();
    const auto c = block.getNumChannels();
    if (n == 0 || c == 0)
        return;

    const float* left = block.getChannelPointer (0);
    const float* right = c > 1 ? block.getChannelPointer (1) : nullptr;
    for (size_t i = 0; i < n; ++i)
    {
        ring[writeIndex] = right != nullptr ? left[i] + right[i] : left[i];
        writeIndex = (writeIndex + 1) % ringSize;
    }

    const size_t total = pending + n;
    // With 1000 samples waiting, a block of 512 gives 1512: one frame is analysed and 488 stay. A
    // block above 4096 has overwritten its own start, so the count stops at the ring size.
    pending = std::min (total, (size_t) ringSize);
    if (total < (size_t) fftSize)
        return;

    while (pending >= (size_t) fftSize)
    {
        // Oldest unread sample. Adding ringSize first keeps the unsigned subtraction from wrapping
        // below zero.
        size_t start = (writeIndex + ringSize - pending) % ringSize;
        for (int i = 0; i < fftSize; ++i)
            frame[(size_t) i] = ring[(start + (size_t) i) % ringSize];
        analyseFrame();
        pending -= (size_t) fftSize;
    }
}

void FFTAnalyzer::analyseFrame() noexcept
{
    for (int i = 0; i < fftSize; ++i)
        fftData[(size_t) i] = frame[(size_t) i] * window[(size_t) i];

    // A real transform: half the work of a complex one over the same frame, and only the bins
    // shown get their magnitude.
    fft.forward (fftData.data());

    for (int k = 0; k < numBins; ++k)
    {
        const float re = fftData[(size_t) (2 * k)], im = fftData[(size_t) (2 * k + 1)];
        const float m = std::sqrt (re * re + im * im);
        magnitudes[(size_t) k].store (m, std::memory_order_relaxed);
        // A steady input moves the level 30% of the remaining way per frame: 0.3, 0.51, 0.657 of
        // its final value.
        const float s = 0.7f * smoothed[(size_t) k].load (std::memory_order_relaxed) + 0.3f * m / (float) fftSize;
        smoothed[(size_t) k].store (s, std::memory_order_relaxed);
        display[(size_t) k].store (s * weights[(size_t) k], std::memory_order_relaxed);
    }
}
