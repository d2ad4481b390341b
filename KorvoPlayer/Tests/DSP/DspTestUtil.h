#pragma once

#include <juce_dsp/juce_dsp.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace dsptest
{
inline juce::AudioBuffer<float> sine (double freq, double fs, int n, float amp = 0.5f, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * i / fs));
    return b;
}

// RMS of channel 0 from sample `from` on.
inline double rms (const juce::AudioBuffer<float>& b, int from = 0, int ch = 0)
{
    double s = 0;
    const int n = b.getNumSamples();
    for (int i = from; i < n; ++i)
        s += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return std::sqrt (s / juce::jmax (1, n - from));
}

inline double db (double lin) { return 20.0 * std::log10 (juce::jmax (lin, 1e-12)); }

// Amplitude of the component at `freq` (single-bin DFT over a whole number of periods).
// The kernel turns by one complex step per sample and is taken exactly every 256 samples: a
// sin and cos per sample made band sums over thousands of bins take seconds, and the rounding
// this lets in stays near 1e-13 of full scale.
inline double amplitudeAt (const float* x, int n, double freq, double fs)
{
    const double turn = 2.0 * juce::MathConstants<double>::pi * freq / fs;
    const double stepRe = std::cos (turn), stepIm = -std::sin (turn);
    double re = 0, im = 0;
    for (int start = 0; start < n; start += 256)
    {
        double wRe = std::cos (turn * start), wIm = -std::sin (turn * start);
        const int end = std::min (n, start + 256);
        for (int i = start; i < end; ++i)
        {
            re += x[i] * wRe;
            im += x[i] * wIm;
            const double r = wRe * stepRe - wIm * stepIm;
            wIm = wRe * stepIm + wIm * stepRe;
            wRe = r;
        }
    }
    return 2.0 * std::sqrt (re * re + im * im) / n;
}

// Runs a chain-style processor over a buffer in blocks of `block` samples.
template <typename P>
void runContext (P& p, juce::AudioBuffer<float>& buf, int block = 512)
{
    for (int start = 0; start < buf.getNumSamples(); start += block)
    {
        const int len = juce::jmin (block, buf.getNumSamples() - start);
        juce::dsp::AudioBlock<float> ab (buf.getArrayOfWritePointers(), (size_t) buf.getNumChannels(), (size_t) start, (size_t) len);
        juce::dsp::ProcessContextReplacing<float> ctx (ab);
        p.process (ctx);
    }
}

inline bool allFinite (const juce::AudioBuffer<float>& b, float bound)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float v = b.getSample (ch, i);
            if (! std::isfinite (v) || std::abs (v) > bound)
                return false;
        }
    return true;
}
// Runs `blocks` blocks of full-scale noise through a chain-style processor while another
// thread calls write (i) over and over; true when every output stayed finite and below 100.
template <typename P, typename Write>
bool staysCleanWhileWritten (P& p, Write&& write, int blocks)
{
    std::atomic<bool> done { false };
    std::thread writer ([&]
    {
        for (int i = 0; ! done.load(); ++i)
        {
            write (i);
            std::this_thread::yield();
        }
    });
    juce::Random rng (3);
    juce::AudioBuffer<float> b (2, 512);
    bool finite = true;
    for (int block = 0; block < blocks && finite; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                b.setSample (ch, i, rng.nextFloat() * 2 - 1);
        runContext (p, b);
        finite = allFinite (b, 100.0f);
    }
    done = true;
    writer.join();
    return finite;
}
// Runs a processor over a buffer in blocks whose lengths cycle through `lengths`.
template <typename P>
void runPattern (P& p, juce::AudioBuffer<float>& buf, const std::vector<int>& lengths)
{
    for (int start = 0, k = 0; start < buf.getNumSamples(); ++k)
    {
        const int len = juce::jmin (lengths[(size_t) k % lengths.size()], buf.getNumSamples() - start);
        juce::dsp::AudioBlock<float> ab (buf.getArrayOfWritePointers(), (size_t) buf.getNumChannels(), (size_t) start, (size_t) len);
        p.process (juce::dsp::ProcessContextReplacing<float> (ab));
        start += len;
    }
}

// Uniform noise in -amp..amp on every channel.
inline juce::AudioBuffer<float> uniformNoise (int channels, int n, int seed, float amp = 0.5f)
{
    juce::AudioBuffer<float> b (channels, n);
    juce::Random rng (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, amp * (rng.nextFloat() * 2 - 1));
    return b;
}

// First sample where two buffers differ in any bit, or -1.
inline int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (std::memcmp (a.getReadPointer (ch) + i, b.getReadPointer (ch) + i, sizeof (float)) != 0)
                return i;
    return -1;
}
} // namespace dsptest
