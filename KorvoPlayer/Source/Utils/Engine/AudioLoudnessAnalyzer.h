#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

// Integrated loudness (BS.1770 style: K-weighting, 400 ms blocks, absolute and relative gate)
// and an estimated true peak of one file. Runs on whichever thread calls it; keeps no state.
// Memory stays bounded by one read chunk and one block per channel whatever the file's length:
// a file of known length is measured with overlapping blocks exactly as if it were held whole.
struct AudioLoudnessAnalyzer
{
    struct Result
    {
        bool valid = false;
        double integratedLufs = -1000.0;
        double truePeak = 0.0;
    };

    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        double process (double x) noexcept
        {
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1; x1 = x;
            y2 = y1; y1 = y;
            return y;
        }
    };

    // The cookbook high shelf and high-pass of the K-weighting for a sample rate.
    struct KWeighting
    {
        Biquad shelf, highPass;
        static KWeighting design (double sampleRate);
        float process (float x) noexcept { return (float) highPass.process (shelf.process ((double) x)); }
    };

    static constexpr int wholeFileReadSize = 65536;
    static constexpr int silentChunksTolerated = 7;
    static constexpr double longestSpanSeconds = 28800.0;

    // Asked between reads; true ends the measurement with a result that is not valid.
    using StopRequest = std::function<bool()>;

    static Result analyzeFile (juce::AudioFormatManager& formats, const juce::File& file, const StopRequest& shouldStop = {});
    static Result analyzeReader (juce::AudioFormatReader& reader, const StopRequest& shouldStop = {});

    // Samples of 0.4 s and 0.1 s at a rate, rounded half away from zero.
    static juce::int64 blockLength (double sampleRate) { return (juce::int64) std::llround (0.4 * sampleRate); }
    static juce::int64 hopLength (double sampleRate) { return (juce::int64) std::llround (0.1 * sampleRate); }

    // Catmull-Rom value between p1 and p2 at t.
    static double interpolate (double p0, double p1, double p2, double p3, double t) noexcept
    {
        return 0.5 * (2.0 * p1 + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t * t
                      + (-p0 + 3.0 * p1 - 3.0 * p2 + p3) * t * t * t);
    }

    // 20 log10 of a peak, -144 for a zero peak.
    static double peakToDb (double peak) { return peak > 0.0 ? 20.0 * std::log10 (peak) : -144.0; }
};

// Gated integrated loudness (LUFS) of block energies (mean squares summed over channels):
// absolute gate at -70 LUFS, relative gate 10 LU below the mean of what passed; -70 when
// nothing passes or there are no blocks.
double integrateLoudness (const std::vector<double>& blockEnergies);
