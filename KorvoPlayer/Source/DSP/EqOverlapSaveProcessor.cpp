/*
 * Removes the phase that a chain of biquad sections adds to audio, frame by frame in the frequency
 * domain. prepareForMode or prepareFFT sizes the buffers and must run before the rest.
 * buildPhaseKernel turns section coefficients into one complex factor per bin, and setKernel
 * copies such factors from another instance of equal size. process moves samples through a ring
 * per channel and calls processFrame after each hop, which multiplies by the kernel and
 * overlap-adds the result. One FFT buffer serves the channels in turn.
 */
#include "DSP/EqOverlapSaveProcessor.h"
#include "DSP/EqualizerFilterDesign.h"

#include <cmath>

void EqOverlapSaveProcessor::prepareForRate (double rate, int numChannels)
{
    if (rate <= 50000.0)       { matchedOrder = 9;  mixedOrder = 10; linearOrder = 13; }
    else if (rate <= 100000.0) { matchedOrder = 10; mixedOrder = 11; linearOrder = 14; }
    else                       { matchedOrder = 11; mixedOrder = 12; linearOrder = 15; }
    sampleRate = rate;
    prepareFFT (numChannels, linearOrder, 0);
}

void EqOverlapSaveProcessor::prepareForMode (double rate, int numChannels, int phaseMode)
{
    static constexpr int blendStart[numPhaseModes] = { 2, 16, 0 };
    phaseMode = juce::jlimit (0, numPhaseModes - 1, phaseMode);
    prepareForRate (rate, numChannels);
    const int order = phaseMode == 0 ? matchedOrder : (phaseMode == 1 ? mixedOrder : linearOrder);
    // prepareForRate has already set up the linear order with blend start 0, so mode 2 needs no
    // second pass. At 48000 Hz modes 0, 1 and 2 end up with FFT sizes of 512, 1024 and 8192.
    if (order != fftOrder || blendStart[phaseMode] != blendStartBin)
        prepareFFT (numChannels, order, blendStart[phaseMode]);
}

void EqOverlapSaveProcessor::prepareFFT (int numChannels, int order, int blendStart)
{
    fftOrder = juce::jlimit (4, 16, order);
    fftSize = 1 << fftOrder;
    hopSize = fftSize / overlap;
    numBins = fftSize / 2 + 1;
    blendStartBin = juce::jmax (0, blendStart);
    fft = std::make_unique<juce::dsp::FFT> (fftOrder);

    analysisWindow.resize ((size_t) fftSize);
    synthesisWindow.resize ((size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
    {
        // Dividing by fftSize rather than fftSize - 1 makes the Hann window periodic. Its square,
        // summed over four frames a quarter apart, is then a constant 1.5, and the factor 2/3
        // below brings that to 1, so a unity kernel keeps the input level.
        analysisWindow[(size_t) i] = 0.5f * (1.0f - std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / (float) fftSize));
        synthesisWindow[(size_t) i] = analysisWindow[(size_t) i] * 0.6666667f;
    }
    channels.resize ((size_t) juce::jmax (0, numChannels));
    for (auto& c : channels)
    {
        c.input.assign ((size_t) fftSize, 0.0f);
        c.output.assign ((size_t) fftSize, 0.0f);
        c.position = c.hopCounter = 0;
    }
    fftBuffer.assign ((size_t) (2 * fftSize), 0.0f);
    // With 1 + 0i in each bin the stage is a plain delay until a kernel is built or copied in.
    kernelRe.assign ((size_t) numBins, 1.0f);
    kernelIm.assign ((size_t) numBins, 0.0f);

    binCos.resize ((size_t) numBins);
    binCos2.resize ((size_t) numBins);
    binSin.resize ((size_t) numBins);
    binSin2.resize ((size_t) numBins);
    responseRe.resize ((size_t) numBins);
    responseIm.resize ((size_t) numBins);
    for (int k = 0; k < numBins; ++k)
    {
        float w = juce::MathConstants<float>::pi * (float) k / (float) (numBins - 1);
        if (k == 0) w = 3.1415926e-5f;
        if (k == numBins - 1) w = 3.1415613f;
        binCos[(size_t) k] = std::cos (w);
        binCos2[(size_t) k] = std::cos (2.0f * w);
        binSin[(size_t) k] = std::sin (w);
        binSin2[(size_t) k] = std::sin (2.0f * w);
    }
}

void EqOverlapSaveProcessor::resetChannels() noexcept
{
    for (auto& c : channels)
    {
        std::fill (c.input.begin(), c.input.end(), 0.0f);
        std::fill (c.output.begin(), c.output.end(), 0.0f);
        c.position = c.hopCounter = 0;
    }
}

void EqOverlapSaveProcessor::setKernel (const std::vector<float>& re, const std::vector<float>& im) noexcept
{
    if (re.size() != kernelRe.size() || im.size() != kernelIm.size())
        return; // built for another rate: the next design brings the right one
    std::copy (re.begin(), re.end(), kernelRe.begin());
    std::copy (im.begin(), im.end(), kernelIm.begin());
}

void EqOverlapSaveProcessor::process (float* const* data, int numChannels, int numSamples) noexcept
{
    const int nc = juce::jmin (numChannels, (int) channels.size());
    if (fft == nullptr || nc <= 0)
        return;
    for (int s = 0; s < numSamples; ++s)
        for (int ch = 0; ch < nc; ++ch)
        {
            auto& c = channels[(size_t) ch];
            // The input is saved before data is overwritten in place. The output slot has by now
            // collected its four overlapping frames, and it is cleared once read because later
            // frames add into it for the next lap. A sample thus leaves exactly fftSize samples
            // after it arrived.
            c.input[(size_t) c.position] = data[ch][s];
            data[ch][s] = c.output[(size_t) c.position];
            c.output[(size_t) c.position] = 0.0f;
            c.position = (c.position + 1) % fftSize;
            if (++c.hopCounter >= hopSize)
            {
                c.hopCounter = 0;
                processFrame (c);
            }
        }
}

void EqOverlapSaveProcessor::processFrame (ChannelData& c) noexcept
{
    const int N = fftSize;
    float* buf = fftBuffer.data();
    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
    // position has already moved past the newest sample and points at the oldest, so the two
    // copies unroll the ring into time order. The overlap-add below starts at the same slot, which
    // is the one process reads next.
    const int tail = N - c.position;
    std::copy (c.input.begin() + c.position, c.input.end(), buf);
    std::copy (c.input.begin(), c.input.begin() + c.position, buf + tail);
    juce::FloatVectorOperations::multiply (buf, analysisWindow.data(), N);
    fft->performRealOnlyForwardTransform (buf, false);

    // Interleaved complex bins: buf[2k], buf[2k+1].
    for (int k = 0; k < numBins - 1; ++k)
    {
        const float re = buf[2 * k], im = buf[2 * k + 1];
        buf[2 * k] = re * kernelRe[(size_t) k] - im * kernelIm[(size_t) k];
        buf[2 * k + 1] = re * kernelIm[(size_t) k] + im * kernelRe[(size_t) k];
    }
    buf[2 * (numBins - 1)] *= kernelRe[(size_t) numBins - 1];
    // The upper half becomes the conjugate mirror of the changed lower half, so that the inverse
    // transform yields a real signal. With N = 512, bin 257 takes bin 255 with its imaginary part
    // negated.
    for (int k = numBins; k < N; ++k)
    {
        buf[2 * k] = buf[2 * (N - k)];
        buf[2 * k + 1] = -buf[2 * (N - k) + 1];
    }
    fft->performRealOnlyInverseTransform (buf);
    for (int j = 0; j < N; ++j)
    {
        auto& slot = c.output[(size_t) ((c.position + j) % N)];
        slot += buf[j] * synthesisWindow[(size_t) j];
    }
}

// Multiplies the section responses bin by bin into H, then stores a factor of unit magnitude and
// opposite phase, so that cascade and kernel together leave |H|. With blendStartBin below
// blendEnd, bins under the start stay at 1 + 0i, bins between the two are partly corrected and
// bins from blendEnd up fully.
void EqOverlapSaveProcessor::buildPhaseKernel (const std::vector<juce::dsp::IIR::Coefficients<float>::Ptr>& sections, int blendEnd)
{
    const int B = numBins, S = blendStartBin;
    if (B < 2)
        return;
    auto& re = responseRe;
    auto& im = responseIm;
    std::fill (re.begin(), re.end(), 1.0f);
    std::fill (im.begin(), im.end(), 0.0f);
    for (auto& sec : sections)
    {
        if (sec == nullptr || sec->coefficients.size() < 5)
            continue;
        // The framework stores b0 b1 b2 a1 a2 after normalisation (five values for a biquad).
        const float* c = sec->coefficients.begin();
        for (int k = 0; k < B; ++k)
        {
            // H(e^jw) as EqDesign::response computes it, from the cached trigonometry.
            const float cw = binCos[(size_t) k], c2w = binCos2[(size_t) k], sw = binSin[(size_t) k], s2w = binSin2[(size_t) k];
            const float nr = c[0] + c[1] * cw + c[2] * c2w, ni = c[1] * sw + c[2] * s2w;
            const float dr = 1.0f + c[3] * cw + c[4] * c2w, di = c[3] * sw + c[4] * s2w;
            float d = dr * dr + di * di;
            if (d < 1e-16f)
                d = 1e-16f;
            const float hr = (nr * dr + ni * di) / d, hi = (nr * di - ni * dr) / d;
            const float r0 = re[(size_t) k], i0 = im[(size_t) k];
            re[(size_t) k] = r0 * hr - i0 * hi;
            im[(size_t) k] = r0 * hi + i0 * hr;
        }
    }

    std::fill (kernelRe.begin(), kernelRe.end(), 1.0f);
    std::fill (kernelIm.begin(), kernelIm.end(), 0.0f);
    const int E = S < blendEnd ? blendEnd : S + 1;
    const double lnS = std::log (S + 0.5), lnE = std::log ((double) blendEnd);
    for (int k = S; k < juce::jmin (E, B); ++k)
    {
        // The weight is a smoothstep over log frequency. For S = 2 and blendEnd = 32, bin 8 gives
        // t = (2.079 - 0.916) / (3.466 - 0.916) = 0.456 and a weight of 0.43, so 43 percent of its
        // phase is removed. Bin 0 is set apart because it has no finite logarithm.
        const double t = k == 0 ? 0.0 : juce::jlimit (0.0, 1.0, (std::log ((double) k) - lnS) / (lnE - lnS));
        const double weight = t * t * (3.0 - 2.0 * t);
        const float p = re[(size_t) k] * re[(size_t) k] + im[(size_t) k] * im[(size_t) k];
        // Below a magnitude of 1e-8 the phase carries no meaning, so the bin keeps 1 + 0i.
        if (p >= 1e-16f)
        {
            const double phi = std::atan2 ((double) im[(size_t) k], (double) re[(size_t) k]);
            kernelRe[(size_t) k] = (float) std::cos (-weight * phi);
            kernelIm[(size_t) k] = (float) std::sin (-weight * phi);
        }
    }
    for (int k = juce::jmax (0, blendEnd); k < B; ++k)
    {
        const float p = re[(size_t) k] * re[(size_t) k] + im[(size_t) k] * im[(size_t) k];
        if (p >= 1e-16f)
        {
            const float mag = std::sqrt (p);
            kernelRe[(size_t) k] = re[(size_t) k] / mag;
            kernelIm[(size_t) k] = -im[(size_t) k] / mag;
        }
    }
    for (int k = S; k < B; ++k)
    {
        const float m = std::max (std::abs (kernelRe[(size_t) k]), std::abs (kernelIm[(size_t) k]));
        if (m > 100.0f)
        {
            const float mag = std::hypot (kernelRe[(size_t) k], kernelIm[(size_t) k]);
            kernelRe[(size_t) k] *= 100.0f / mag;
            kernelIm[(size_t) k] *= 100.0f / mag;
        }
    }
    // A real signal has a real spectrum value at Nyquist, and processFrame applies just the real
    // part there.
    kernelIm[(size_t) B - 1] = 0.0f;
    kernelRe[0] = kernelRe[1];
    kernelIm[0] = kernelIm[1];
}
