/*
 * Measures a file's integrated loudness in LUFS and its peak in dB. The way in picks one of two
 * paths by the length the reader states: a file of known length is read to its end, anything else
 * in chunks until a span limit or a run of silence. Both paths send each channel through its own
 * K-weighting filter into a ring of one block, turn the full rings into block energies and pass
 * those on for gating. The filters carry state from sample to sample, so chunks must be read in
 * order, without gaps or repeats.
 */
#include "Utils/AudioLoudnessAnalyzer.h"
#include "Utils/AudioIO/ReaderValidation.h"

#include <limits>

// Gates twice: blocks under the absolute gate drop out first, then those under a tenth (10 dB
// below) of the mean of the rest. With energies 0.01 and 0.0001 the mean is 0.00505 and the second
// gate 0.000505, so the quiet block goes and the result is 10 * log10 (0.01) - 0.691 = -20.691. No
// blocks at all, or none over the absolute gate, give -70.
double integrateLoudness (const std::vector<double>& blockEnergies)
{
    // The return formula solved for energy, 10 ^ ((-70 + 0.691) / 10), so blocks are compared
    // without a logarithm for each.
    constexpr double absoluteGate = 1.1724653045822981e-7; // a block of exactly -70 LUFS
    double sum = 0.0;
    size_t count = 0;
    for (double e : blockEnergies)
        if (e >= absoluteGate)
        {
            sum += e;
            ++count;
        }
    if (count == 0)
        return -70.0;

    const double relativeGate = 0.1 * (sum / (double) count);
    double gatedSum = 0.0;
    size_t gatedCount = 0;
    for (double e : blockEnergies)
        if (e >= absoluteGate && e >= relativeGate)
        {
            gatedSum += e;
            ++gatedCount;
        }
    if (gatedCount == 0)
        return -70.0;
    return 10.0 * std::log10 (gatedSum / (double) gatedCount) - 0.691;
}

// The coefficients hold for one sample rate only, since fs sets both corner angles w0. Each
// section is already divided by its a0.
AudioLoudnessAnalyzer::KWeighting AudioLoudnessAnalyzer::KWeighting::design (double fs)
{
    KWeighting k;
    {
        // High shelf: gain 1 at the lowest frequencies and a squared at the highest, which for
        // these 4 dB is about 1.585.
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double a = std::pow (10.0, gainDb / 40.0);
        const double w0 = 2.0 * juce::MathConstants<double>::pi * f0 / fs;
        const double cosW = std::cos (w0), alpha = std::sin (w0) / (2.0 * q), sqrtA2Alpha = 2.0 * std::sqrt (a) * alpha;
        const double a0 = (a + 1.0) - (a - 1.0) * cosW + sqrtA2Alpha;
        k.shelf.b0 = a * ((a + 1.0) + (a - 1.0) * cosW + sqrtA2Alpha) / a0;
        k.shelf.b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW) / a0;
        k.shelf.b2 = a * ((a + 1.0) + (a - 1.0) * cosW - sqrtA2Alpha) / a0;
        k.shelf.a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cosW) / a0;
        k.shelf.a2 = ((a + 1.0) - (a - 1.0) * cosW - sqrtA2Alpha) / a0;
    }
    {
        // High-pass near 38 Hz: b0 + b1 + b2 is 0, so a constant offset in the samples adds no
        // lasting energy.
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double w0 = 2.0 * juce::MathConstants<double>::pi * f0 / fs;
        const double cosW = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        k.highPass.b0 = (1.0 + cosW) / 2.0 / a0;
        k.highPass.b1 = -(1.0 + cosW) / a0;
        k.highPass.b2 = k.highPass.b0;
        k.highPass.a1 = -2.0 * std::cos (w0) / a0;
        k.highPass.a2 = (1.0 - alpha) / a0;
    }
    return k;
}

namespace
{
using Result = AudioLoudnessAnalyzer::Result;

bool stopRequested (const AudioLoudnessAnalyzer::StopRequest& shouldStop) { return shouldStop && shouldStop(); }

// The last block-length filtered samples of one channel, oldest at `pos`.
struct Ring
{
    // Must be sized before the first push; both users give it one block, after checking that a
    // block is longer than 0.
    std::vector<float> samples;
    size_t pos = 0;

    void push (float v) noexcept
    {
        samples[pos] = v;
        if (++pos == samples.size())
            pos = 0;
    }

    // Sum of squares in time order, oldest first, over the first `count` samples held.
    double sumOfSquares (size_t oldest, size_t count) const noexcept
    {
        double s = 0.0;
        const size_t n = samples.size();
        size_t i = oldest;
        for (size_t k = 0; k < count; ++k)
        {
            const double v = samples[i];
            s += v * v;
            if (++i == n)
                i = 0;
        }
        return s;
    }
};

// Whole-file measurement of a file of known length: blocks every hop, Catmull-Rom true peak of
// the unfiltered samples. Reads chunk by chunk and keeps only one block per channel, in the
// order and precision the held-whole computation would use, so the figures are the same.
Result analyzeKnownLength (juce::AudioFormatReader& reader, const AudioLoudnessAnalyzer::StopRequest& shouldStop)
{
    const int channels = (int) reader.numChannels;
    const juce::int64 length = reader.lengthInSamples;
    const double fs = reader.sampleRate;
    const juce::int64 block = AudioLoudnessAnalyzer::blockLength (fs);
    const juce::int64 hop = AudioLoudnessAnalyzer::hopLength (fs);
    if (block <= 0 || hop <= 0)
        return {};

    // Counts the block starts that fit. With a block of 400 and a hop of 100, 1000 samples give
    // 600 / 100 = 6, so 7 blocks; 350 samples give -50 / 100 = 0, so one short block; 250 give -1,
    // so none.
    const juce::int64 nb = (length - block) / hop; // truncates toward zero
    const juce::int64 numBlocks = nb < 0 ? 0 : nb + 1;

    const auto weighting = AudioLoudnessAnalyzer::KWeighting::design (fs);
    std::vector<AudioLoudnessAnalyzer::KWeighting> filters ((size_t) channels, weighting);
    std::vector<Ring> rings ((size_t) channels);
    for (auto& r : rings)
        r.samples.assign ((size_t) block, 0.0f);
    std::vector<std::array<float, 3>> history ((size_t) channels); // samples m-3 .. m-1

    const int chunk = AudioLoudnessAnalyzer::wholeFileReadSize;
    juce::AudioBuffer<float> buffer (channels, chunk);
    std::vector<double> energies;
    energies.reserve ((size_t) numBlocks);

    bool written = false;
    double rawMagnitude = 0.0, peak = 0.0;
    juce::int64 nextBlock = 0, nextBlockEnd = block; // block i is complete once i*hop+block samples are in

    for (juce::int64 start = 0; start < length; start += chunk)
    {
        if (stopRequested (shouldStop))
            return {};
        const int n = (int) std::min<juce::int64> (chunk, length - start);
        // Cleared first so that whatever a failed read leaves unwritten is silence and not the
        // chunk before. Time moves on even then, which keeps later blocks in their places.
        buffer.clear();
        if (reader.read (buffer.getArrayOfWritePointers(), channels, start, n))
            written = true;

        // Push the chunk in segments that stop at each block's end, so the ring holds exactly
        // that block when its energy is taken.
        for (int i = 0; i < n;)
        {
            int segmentEnd = n;
            // nextBlockEnd lies beyond start + i here, so each segment has at least one sample.
            // With a block of 400 and a hop of 100, a first chunk of 1000 is cut at 400, 500, 600
            // and so on.
            if (nextBlock < numBlocks)
                segmentEnd = (int) std::min<juce::int64> (n, nextBlockEnd - start);
            for (int c = 0; c < channels; ++c)
            {
                const float* x = buffer.getReadPointer (c);
                auto& f = filters[(size_t) c];
                auto& h = history[(size_t) c];
                auto& ring = rings[(size_t) c];
                for (int k = i; k < segmentEnd; ++k)
                {
                    const double a = std::abs ((double) x[k]);
                    rawMagnitude = std::max (rawMagnitude, a);
                    // Interpolation needs four real samples; before the fourth, history still
                    // holds the zeros it began with.
                    if (start + k >= 3)
                        for (double t : { 0.25, 0.5, 0.75 })
                            peak = std::max (peak, std::abs (AudioLoudnessAnalyzer::interpolate (h[0], h[1], h[2], x[k], t)));
                    h[0] = h[1]; h[1] = h[2]; h[2] = x[k];
                    ring.push (f.process (x[k]));
                }
            }
            i = segmentEnd;
            if (nextBlock < numBlocks && start + i == nextBlockEnd)
            {
                // The ring is full, so its write position is also its oldest sample. The channels'
                // mean squares are added with equal weight.
                double energy = 0.0;
                for (auto& r : rings)
                    energy += r.sumOfSquares (r.pos, (size_t) block) / (double) block;
                energies.push_back (energy);
                ++nextBlock;
                nextBlockEnd = nextBlock * hop + block;
            }
        }
    }

    // Only a file shorter than one block has a short block: its samples sit at the ring's start.
    if (nextBlock < numBlocks && length < block)
    {
        // Divided by the full block, so the missing part counts as silence: 350 samples in a block
        // of 400 give seven eighths of their own mean square.
        double energy = 0.0;
        for (auto& r : rings)
            energy += r.sumOfSquares (0, (size_t) length) / (double) block;
        energies.push_back (energy);
        ++nextBlock;
    }

    // No chunk could be read, or every sample was zero: there is no loudness to report.
    if (! written || ! (rawMagnitude > 0.0))
        return {};

    Result r;
    r.valid = true;
    r.integratedLufs = integrateLoudness (energies);
    // The interpolated points lie between samples, so the samples' own magnitude is needed too; in
    // a file of fewer than four samples it is the only one.
    r.truePeak = AudioLoudnessAnalyzer::peakToDb (std::max (peak, rawMagnitude));
    return r;
}

// Files of unknown length or longer than the longest span: one block-length chunk at a time
// until the span ends or the eighth silent chunk in a row. The peak is that of the K-weighted
// signal; with one-block chunks each chunk appends its block's energy four times.
Result analyzeStreaming (juce::AudioFormatReader& reader, const AudioLoudnessAnalyzer::StopRequest& shouldStop)
{
    const int channels = (int) reader.numChannels;
    const double fs = reader.sampleRate;
    const juce::int64 block = AudioLoudnessAnalyzer::blockLength (fs);
    const juce::int64 hop = AudioLoudnessAnalyzer::hopLength (fs);
    const juce::int64 longest = (juce::int64) (AudioLoudnessAnalyzer::longestSpanSeconds * fs);
    // The chunk length becomes an int below, so larger values are turned away before the cast.
    if (block <= 0 || hop <= 0 || std::max (block, hop) > std::numeric_limits<int>::max())
        return {};
    const int chunk = (int) std::max (hop, block);

    const auto weighting = AudioLoudnessAnalyzer::KWeighting::design (fs);
    std::vector<AudioLoudnessAnalyzer::KWeighting> filters ((size_t) channels, weighting);
    std::vector<Ring> rings ((size_t) channels);
    for (auto& r : rings)
        r.samples.assign ((size_t) block, 0.0f);
    juce::AudioBuffer<float> buffer (channels, chunk);
    std::vector<double> energies;
    energies.reserve (4096);

    double peak = 0.0;
    int silentRun = 0;
    juce::int64 readPos = 0, sinceBlock = 0;
    while (readPos < longest)
    {
        if (stopRequested (shouldStop))
            return {};
        buffer.clear();
        const bool written = reader.read (buffer.getArrayOfWritePointers(), channels, readPos, chunk);
        // A failed read counts as silence, because an unknown length shows its end no other way.
        // Tolerated silent chunks still pass through the filters and add blocks, so a pause keeps
        // its place; the chunk that ends the run is not measured.
        if (! written || ! (buffer.getMagnitude (0, chunk) > 0.0f))
        {
            if (silentRun >= AudioLoudnessAnalyzer::silentChunksTolerated)
                break;
            ++silentRun;
        }
        else
            silentRun = 0;

        for (int c = 0; c < channels; ++c)
        {
            const float* x = buffer.getReadPointer (c);
            auto& f = filters[(size_t) c];
            auto& ring = rings[(size_t) c];
            for (int i = 0; i < chunk; ++i)
            {
                const float y = f.process (x[i]);
                ring.push (y);
                peak = std::max (peak, (double) std::abs (y));
            }
        }

        readPos += chunk;
        sinceBlock += chunk;
        // What is left in sinceBlock carries over to the next chunk. With a block and chunk of 400
        // and a hop of 100, this runs four times on an unchanged ring.
        while (sinceBlock >= hop && readPos >= block)
        {
            double energy = 0.0;
            for (auto& r : rings)
                energy += r.sumOfSquares (r.pos, (size_t) block) / (double) block;
            energies.push_back (energy);
            sinceBlock -= hop;
        }
    }

    if (energies.empty())
        return {};
    Result r;
    r.valid = true;
    r.integratedLufs = integrateLoudness (energies);
    r.truePeak = AudioLoudnessAnalyzer::peakToDb (peak);
    return r;
}
} // namespace

// The rate test is written as a negation so that NaN fails it as well. A length of zero or less
// counts as unknown and is streamed, as is one beyond the span limit or the range of int.
AudioLoudnessAnalyzer::Result AudioLoudnessAnalyzer::analyzeReader (juce::AudioFormatReader& reader, const StopRequest& shouldStop)
{
    if (reader.numChannels < 1 || ! (reader.sampleRate > 0.0))
        return {};
    const double fs = reader.sampleRate;
    const juce::int64 longest = (juce::int64) (longestSpanSeconds * fs);
    const juce::int64 length = reader.lengthInSamples;
    if (length >= 1 && length <= std::min<juce::int64> (longest, std::numeric_limits<int>::max()))
        return analyzeKnownLength (reader, shouldStop);
    return analyzeStreaming (reader, shouldStop);
}

AudioLoudnessAnalyzer::Result AudioLoudnessAnalyzer::analyzeFile (juce::AudioFormatManager& formats, const juce::File& file,
                                                                  const StopRequest& shouldStop)
{
    // Crafted headers (absurd channel counts or rates) are refused before any buffer is sized.
    juce::String whyNot;
    // The reason for a refusal stays here; the caller sees just a Result that was never marked
    // valid.
    auto reader = korvo::createCheckedReader (formats, file, whyNot);
    if (reader == nullptr)
        return {};
    return analyzeReader (*reader, shouldStop);
}
