#include "Utils/Engine/AudioLoudnessAnalyzer.h"
#include "Utils/AudioIO/ReaderValidation.h"

#include <limits>

double integrateLoudness (const std::vector<double>& blockEnergies)
{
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

AudioLoudnessAnalyzer::KWeighting AudioLoudnessAnalyzer::KWeighting::design (double fs)
{
    KWeighting k;
    {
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

// The largest magnitude of the samples and of the Catmull-Rom values at a quarter, half and three
// quarters between them, two samples a step in vector lanes. Each lane does what the scalar
// expression does, operation for operation, and a maximum is the same in any order, so the peak
// equals the one taken sample by sample. NaN samples are passed over, as std::max does.
class TruePeak
{
public:
    // s holds three earlier samples and then `count` new ones; the values between are taken for
    // the new samples from index `from` on.
    void add (const float* s, int from, int count) noexcept
    {
        const float* x = s + 3;
        int k = 0;
        for (; k + 1 < count; k += 2)
            raw = larger (raw, magnitude (V { x[k], x[k + 1] }));
        for (; k < count; ++k)
            rawTail = std::max (rawTail, std::abs ((double) x[k]));

        k = from;
        for (; k + 1 < count; k += 2)
        {
            const V p0 { s[k], s[k + 1] }, p1 { s[k + 1], s[k + 2] }, p2 { s[k + 2], s[k + 3] }, p3 { s[k + 3], s[k + 4] };
            q25 = larger (q25, magnitude (interpolate (p0, p1, p2, p3, 0.25)));
            q50 = larger (q50, magnitude (interpolate (p0, p1, p2, p3, 0.5)));
            q75 = larger (q75, magnitude (interpolate (p0, p1, p2, p3, 0.75)));
        }
        for (; k < count; ++k)
            for (double t : { 0.25, 0.5, 0.75 })
                betweenTail = std::max (betweenTail, std::abs (AudioLoudnessAnalyzer::interpolate (s[k], s[k + 1], s[k + 2], s[k + 3], t)));
    }

    double sampleMagnitude() const noexcept { return std::max ({ raw[0], raw[1], rawTail }); }

    double betweenMagnitude() const noexcept
    {
        return std::max ({ q25[0], q25[1], q50[0], q50[1], q75[0], q75[1], betweenTail });
    }

private:
    using V = double __attribute__ ((vector_size (16)));

    // AudioLoudnessAnalyzer::interpolate, lane by lane.
    static V interpolate (V p0, V p1, V p2, V p3, double t) noexcept
    {
        return 0.5 * (2.0 * p1 + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t * t
                      + (-p0 + 3.0 * p1 - 3.0 * p2 + p3) * t * t * t);
    }
    static V magnitude (V v) noexcept { return v < 0.0 ? -v : v; }
    static V larger (V peak, V v) noexcept { return v > peak ? v : peak; }

    V raw {}, q25 {}, q50 {}, q75 {};
    double rawTail = 0.0, betweenTail = 0.0;
};

// Filters x[from, to) and adds each square to the running sums of the blocks open there. The
// sums stay in registers for the usual counts of open blocks.
template <int open>
void filterSegment (AudioLoudnessAnalyzer::KWeighting& f, const float* x, int from, int to, double* sums) noexcept
{
    double s[open];
    for (int b = 0; b < open; ++b)
        s[b] = sums[b];
    for (int k = from; k < to; ++k)
    {
        const double v = f.process (x[k]); // the float the block would have held
        const double square = v * v;
        for (int b = 0; b < open; ++b)
            s[b] += square;
    }
    for (int b = 0; b < open; ++b)
        sums[b] = s[b];
}

void filterSegment (AudioLoudnessAnalyzer::KWeighting& f, const float* x, int from, int to, double* sums, int open) noexcept
{
    for (int k = from; k < to; ++k)
    {
        const double v = f.process (x[k]);
        const double square = v * v;
        for (int b = 0; b < open; ++b)
            sums[b] += square;
    }
}

// Whole-file measurement of a file of known length: blocks every hop, Catmull-Rom true peak of
// the unfiltered samples. Reads chunk by chunk and keeps only one running sum per open block and
// channel, added in the order and precision the held-whole computation would use, so the figures
// are the same. The open blocks' sums and the four peak maxima are separate chains: one chain
// through every square and maximum held each sample to their latencies one after the other.
Result analyzeKnownLength (juce::AudioFormatReader& reader, const AudioLoudnessAnalyzer::StopRequest& shouldStop)
{
    const int channels = (int) reader.numChannels;
    const juce::int64 length = reader.lengthInSamples;
    const double fs = reader.sampleRate;
    const juce::int64 block = AudioLoudnessAnalyzer::blockLength (fs);
    const juce::int64 hop = AudioLoudnessAnalyzer::hopLength (fs);
    if (block <= 0 || hop <= 0)
        return {};

    const juce::int64 nb = (length - block) / hop; // truncates toward zero
    const juce::int64 numBlocks = nb < 0 ? 0 : nb + 1;

    const auto weighting = AudioLoudnessAnalyzer::KWeighting::design (fs);
    std::vector<AudioLoudnessAnalyzer::KWeighting> filters ((size_t) channels, weighting);
    // Blocks overlap: at most block / hop (rounded up) are open at once. Block i's sums sit in
    // slot i % lanes of each channel's row.
    const int lanes = (int) ((block + hop - 1) / hop) + 1;
    std::vector<double> sums ((size_t) channels * (size_t) lanes, 0.0), acc ((size_t) lanes);
    std::vector<int> slot ((size_t) lanes);
    std::vector<std::array<float, 3>> history ((size_t) channels); // samples m-3 .. m-1
    std::vector<float> withHistory ((size_t) AudioLoudnessAnalyzer::wholeFileReadSize + 3);
    TruePeak peaks;

    const int chunk = AudioLoudnessAnalyzer::wholeFileReadSize;
    juce::AudioBuffer<float> buffer (channels, chunk);
    std::vector<double> energies;
    energies.reserve ((size_t) numBlocks);

    bool written = false;
    juce::int64 nextBlock = 0, nextBlockEnd = block; // block i is complete once i*hop+block samples are in
    juce::int64 opened = 0;                           // blocks 0 .. opened-1 have started

    for (juce::int64 start = 0; start < length; start += chunk)
    {
        if (stopRequested (shouldStop))
            return {};
        const int n = (int) std::min<juce::int64> (chunk, length - start);
        buffer.clear();
        if (reader.read (buffer.getArrayOfWritePointers(), channels, start, n))
            written = true;

        for (int c = 0; c < channels; ++c)
        {
            const float* x = buffer.getReadPointer (c);
            auto& h = history[(size_t) c];
            std::copy (h.begin(), h.end(), withHistory.begin());
            std::copy (x, x + n, withHistory.begin() + 3);
            // Sample start + k has its three predecessors: from the fourth sample of the file on.
            peaks.add (withHistory.data(), (int) std::min<juce::int64> (n, std::max<juce::int64> (0, 3 - start)), n);
            std::copy (withHistory.begin() + n, withHistory.begin() + n + 3, h.begin());
        }

        // Filter the chunk in segments that stop where a block starts or ends, so each segment
        // adds to a fixed set of open blocks.
        for (int i = 0; i < n;)
        {
            for (; opened < numBlocks && opened * hop == start + i; ++opened)
                for (int c = 0; c < channels; ++c)
                    sums[(size_t) (c * lanes) + (size_t) (opened % lanes)] = 0.0;

            int segmentEnd = n;
            if (opened < numBlocks)
                segmentEnd = (int) std::min<juce::int64> (segmentEnd, opened * hop - start);
            if (nextBlock < numBlocks)
                segmentEnd = (int) std::min<juce::int64> (segmentEnd, nextBlockEnd - start);

            const int open = (int) (opened - nextBlock);
            for (int b = 0; b < open; ++b)
                slot[(size_t) b] = (int) ((nextBlock + b) % lanes);

            for (int c = 0; c < channels; ++c)
            {
                const float* x = buffer.getReadPointer (c);
                auto& f = filters[(size_t) c];
                double* row = sums.data() + (size_t) (c * lanes);
                for (int b = 0; b < open; ++b)
                    acc[(size_t) b] = row[slot[(size_t) b]];
                switch (open)
                {
                    case 1: filterSegment<1> (f, x, i, segmentEnd, acc.data()); break;
                    case 2: filterSegment<2> (f, x, i, segmentEnd, acc.data()); break;
                    case 3: filterSegment<3> (f, x, i, segmentEnd, acc.data()); break;
                    case 4: filterSegment<4> (f, x, i, segmentEnd, acc.data()); break;
                    case 5: filterSegment<5> (f, x, i, segmentEnd, acc.data()); break;
                    default: filterSegment (f, x, i, segmentEnd, acc.data(), open); break;
                }
                for (int b = 0; b < open; ++b)
                    row[slot[(size_t) b]] = acc[(size_t) b];
            }
            i = segmentEnd;

            if (nextBlock < numBlocks && start + i == nextBlockEnd)
            {
                double energy = 0.0;
                for (int c = 0; c < channels; ++c)
                    energy += sums[(size_t) (c * lanes) + (size_t) (nextBlock % lanes)] / (double) block;
                energies.push_back (energy);
                ++nextBlock;
                nextBlockEnd = nextBlock * hop + block;
            }
        }
    }

    // Only a file shorter than one block has a short block: its sums hold every sample read.
    if (nextBlock < numBlocks && length < block)
    {
        double energy = 0.0;
        for (int c = 0; c < channels; ++c)
            energy += sums[(size_t) (c * lanes) + (size_t) (nextBlock % lanes)] / (double) block;
        energies.push_back (energy);
        ++nextBlock;
    }

    const double rawMagnitude = peaks.sampleMagnitude();
    if (! written || ! (rawMagnitude > 0.0))
        return {};

    Result r;
    r.valid = true;
    r.integratedLufs = integrateLoudness (energies);
    r.truePeak = AudioLoudnessAnalyzer::peakToDb (std::max (peaks.betweenMagnitude(), rawMagnitude));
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
    auto reader = korvo::createCheckedReader (formats, file, whyNot);
    if (reader == nullptr)
        return {};
    return analyzeReader (*reader, shouldStop);
}
