#pragma once

#include "DSP/Reverb/ReverbModeTable.h"
#include <juce_core/juce_core.h>
#include <cmath>
#include <memory>
#include <vector>

// Helpers shared by the reverb tests: runs a mode on its own and measures what comes out.
namespace reverbtest
{
struct Stereo
{
    std::vector<float> l, r;
};

inline std::unique_ptr<ReverbMode> makeMode (int index, double fs)
{
    auto m = reverbModeTable[index].create();
    m->prepare (fs);
    return m;
}

// Runs the mode over the buffers in blocks of `block` samples.
inline void run (ReverbMode& m, Stereo& s, int block = 512)
{
    const int n = (int) s.l.size();
    for (int pos = 0; pos < n; pos += block)
        m.processStereo (s.l.data() + pos, s.r.data() + pos, std::min (block, n - pos));
}

// The response to a mono impulse of the given amplitude over samples 0 to 3 (so that a core
// that samples only every C-th input still sees it), less the mode's response
// to silence from the same reset (the guard noise a silent input turns into, which the tail
// would otherwise sink into). Both start after one silent block, which brings a mode whose
// step ramps up from 0 after a reset (kCosmos) to its speed.
inline Stereo impulseResponse (ReverbMode& m, int samples, float amplitude)
{
    Stereo s { std::vector<float> ((size_t) samples), std::vector<float> ((size_t) samples) };
    auto silent = s;
    const auto clearAndLeadIn = [&m] {
        m.clearState();
        Stereo lead { std::vector<float> (512), std::vector<float> (512) };
        run (m, lead);
    };
    clearAndLeadIn();
    run (m, silent);
    clearAndLeadIn();
    for (size_t i = 0; i < 4; ++i)
        s.l[i] = s.r[i] = amplitude;
    run (m, s);
    for (size_t i = 0; i < s.l.size(); ++i)
        s.l[i] -= silent.l[i], s.r[i] -= silent.r[i];
    return s;
}

// Reverberation time by Schroeder backward integration with a T30 fit (-5 to -35 dB) of the
// summed channels; 0 when the decay never reaches -35 dB.
inline double rt60 (const Stereo& s, double fs)
{
    const size_t n = s.l.size();
    std::vector<double> edc (n + 1, 0.0);
    for (size_t i = n; i-- > 0;)
        edc[i] = edc[i + 1] + (double) s.l[i] * s.l[i] + (double) s.r[i] * s.r[i];
    const double total = edc[0];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double d = 10 * std::log10 (edc[i] / total + 1e-300);
        if (d > -5)
            continue;
        if (d < -35)
            break;
        const double t = (double) i / fs;
        sx += t, sy += d, sxx += t * t, sxy += t * d, ++count;
    }
    if (count < 10)
        return 0.0;
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return slope < 0 ? -60.0 / slope : 0.0;
}

// Normalised echo density (1 for Gaussian noise) averaged over 20 ms windows in [from, to) s.
inline double echoDensity (const std::vector<float>& h, double fs, double from, double to)
{
    const int win = (int) (0.02 * fs);
    double sum = 0;
    int windows = 0;
    for (int start = (int) (from * fs); start + win <= (int) (to * fs) && start + win <= (int) h.size(); start += win / 2)
    {
        double e = 0;
        for (int i = 0; i < win; ++i)
            e += (double) h[(size_t) (start + i)] * h[(size_t) (start + i)];
        const double sigma = std::sqrt (e / win);
        int outside = 0;
        for (int i = 0; i < win; ++i)
            outside += std::abs ((double) h[(size_t) (start + i)]) > sigma ? 1 : 0;
        sum += (double) outside / win / 0.31731050786291415;
        ++windows;
    }
    return windows > 0 ? sum / windows : 0.0;
}

inline double correlation (const Stereo& s, size_t from, size_t to)
{
    double lr = 0, ll = 0, rr = 0;
    for (size_t i = from; i < std::min (to, s.l.size()); ++i)
        lr += (double) s.l[i] * s.r[i], ll += (double) s.l[i] * s.l[i], rr += (double) s.r[i] * s.r[i];
    return lr / std::sqrt (ll * rr + 1e-300);
}

inline float peak (const float* x, size_t n)
{
    float p = 0;
    for (size_t i = 0; i < n; ++i)
        p = std::isfinite (x[i]) ? std::max (p, std::abs (x[i])) : INFINITY;
    return p;
}

// Indices of every mode.
inline std::vector<int> offeredModes()
{
    std::vector<int> v;
    for (int i = 0; i < kNumReverbModes; ++i)
        v.push_back (i);
    return v;
}
} // namespace reverbtest
