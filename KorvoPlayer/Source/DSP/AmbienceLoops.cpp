/*
 * Renders four ambient sounds from filtered noise and random events as seamless stereo loops, and
 * saves them as FLAC files. synthesise() picks a recipe from the loops table by index; the recipe
 * draws from one random generator and adds its layers into a Stereo accumulator. The sum is then
 * low-passed, scaled to a peak of 0.5 and copied into a JUCE buffer. Code that works on a loop has
 * to treat its end and its start as neighbours, which is why filters run in a circle and events
 * wrap.
 */
#include "DSP/AmbienceLoops.h"
#include <cmath>
#include <vector>

namespace korvo::ambience
{
namespace
{
using Signal = std::vector<float>;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Coefficients only, already divided by a0; filterCircular() holds the state, so one instance can
// serve several signals.
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    static Biquad make (double fs, double f, double q, bool high)
    {
        // Above Nyquist sin(w) turns negative and the filter would be unstable. At fs = 16000 a
        // request for 10000 Hz becomes 7200 Hz.
        const double w = twoPi * juce::jlimit (1.0, 0.45 * fs, f) / fs;
        const double alpha = std::sin (w) / (2.0 * q), c = std::cos (w), a0 = 1.0 + alpha;
        Biquad r;
        r.b0 = (high ? (1.0 + c) : (1.0 - c)) / (2.0 * a0);
        r.b1 = (high ? -(1.0 + c) : (1.0 - c)) / a0;
        r.b2 = r.b0;
        r.a1 = -2.0 * c / a0;
        r.a2 = (1.0 - alpha) / a0;
        return r;
    }
    static Biquad lowPass (double fs, double f, double q = 0.7071) { return make (fs, f, q, false); }
    static Biquad highPass (double fs, double f, double q = 0.7071) { return make (fs, f, q, true); }
    static Biquad bandPass (double fs, double f, double q)
    {
        const double w = twoPi * f / fs, alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
        Biquad r;
        r.b0 = alpha / a0;
        r.b1 = 0;
        r.b2 = -alpha / a0;
        r.a1 = -2.0 * std::cos (w) / a0;
        r.a2 = (1.0 - alpha) / a0;
        return r;
    }
};

// Filters the loop as if it had always been playing: a first pass around the loop only settles
// the filter state, the second writes. The start-up transient is gone long before the loop ends.
void filterCircular (Signal& x, const Biquad& f)
{
    // The state is kept between the passes, so the second starts with what the loop's end left
    // behind. Output goes to its own buffer because that pass has to read the unfiltered input
    // again.
    double z1 = 0, z2 = 0;
    Signal out (x.size());
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double in = x[i];
            const double y = f.b0 * in + z1;
            // z1 takes the old z2, so it has to be updated first.
            z1 = f.b1 * in - f.a1 * y + z2;
            z2 = f.b2 * in - f.a2 * y;
            out[i] = (float) y;
        }
    x = std::move (out);
}

Signal whiteNoise (int n, juce::Random& r)
{
    Signal s ((size_t) n);
    for (auto& v : s)
        v = r.nextFloat() * 2.0f - 1.0f;
    return s;
}

Signal filteredNoise (int n, juce::Random& r, std::initializer_list<Biquad> filters)
{
    auto s = whiteNoise (n, r);
    for (const auto& f : filters)
        filterCircular (s, f);
    return s;
}

// A slow random curve around 0 (about ±1) made of the first `harmonics` whole cycles per loop.
Signal slowCurve (int n, juce::Random& r, int harmonics, int firstCycle = 1)
{
    // Dividing by sqrt(harmonics) keeps the level about the same however many sines are summed:
    // with 4 of them an amplitude lies between 0.25 and 0.75.
    Signal s ((size_t) n, 0.0f);
    for (int k = firstCycle; k < firstCycle + harmonics; ++k)
    {
        const double amp = (0.5 + r.nextDouble()) / std::sqrt ((double) harmonics);
        const double phase = r.nextDouble() * twoPi;
        for (int i = 0; i < n; ++i)
            s[(size_t) i] += (float) (amp * std::sin (twoPi * k * i / n + phase));
    }
    return s;
}

// Adds an event starting at `pos`; what runs past the end continues at the loop's start.
void addWrapped (Signal& x, int pos, const Signal& event, float gain)
{
    // pos must not be negative and the loop must not be empty. With n = 1000 and pos = 990, a
    // 20-sample event fills 990 to 999, then 0 to 9.
    const int n = (int) x.size();
    for (size_t i = 0; i < event.size(); ++i)
        x[(size_t) ((pos + (int) i) % n)] += gain * event[i];
}

struct Stereo
{
    Signal l, r;
    explicit Stereo (int n) : l ((size_t) n, 0.0f), r ((size_t) n, 0.0f) {}

    void add (const Signal& a, const Signal& b, float gain)
    {
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] += gain * a[i];
            r[i] += gain * b[i];
        }
    }
    // Equal-power panning: 0 is fully left, 1 fully right, and 0.5 gives both sides 0.707 of the
    // gain. Outside that range a square root would be NaN.
    void addPanned (int pos, const Signal& event, float gain, float pan)
    {
        addWrapped (l, pos, event, gain * std::sqrt (1.0f - pan));
        addWrapped (r, pos, event, gain * std::sqrt (pan));
    }
};

void rain (Stereo& out, double fs, int n, juce::Random& r)
{
    // Two independent noise beds give width, while one shared curve makes both ears swell
    // together.
    const auto bed = [&] { return filteredNoise (n, r, { Biquad::highPass (fs, 500), Biquad::lowPass (fs, 7000) }); };
    const auto intensity = slowCurve (n, r, 2);
    auto a = bed(), b = bed();
    for (int i = 0; i < n; ++i)
    {
        const float e = 1.0f + 0.15f * intensity[(size_t) i];
        a[(size_t) i] *= e;
        b[(size_t) i] *= e;
    }
    out.add (a, b, 0.25f);

    // Drops: short decaying pings at random pitches.
    const int drops = (int) (120.0 * n / fs);
    for (int d = 0; d < drops; ++d)
    {
        // tau is 3 to 12 ms in samples. The ping is cut after five time constants, where the decay
        // is down to 0.7 %.
        const double f = 2000.0 + 5000.0 * r.nextDouble(), tau = (0.003 + 0.009 * r.nextDouble()) * fs;
        Signal ev ((size_t) (5.0 * tau));
        for (size_t i = 0; i < ev.size(); ++i)
        {
            const double t = (double) i;
            ev[i] = (float) (std::sin (twoPi * f * t / fs) * std::exp (-t / tau) * (1.0 - std::exp (-t / (0.0003 * fs))));
        }
        // The product of two random numbers favours small values, so most gains lie near the low
        // end of 0.02 to 0.12.
        out.addPanned (r.nextInt (n), ev, 0.02f + 0.1f * r.nextFloat() * r.nextFloat(), r.nextFloat());
    }
}

void wind (Stereo& out, double fs, int n, juce::Random& r)
{
    const auto gusts = slowCurve (n, r, 6);
    for (int side = 0; side < 2; ++side)
    {
        auto body = filteredNoise (n, r, { Biquad::lowPass (fs, 450), Biquad::highPass (fs, 40) });
        auto whistle = filteredNoise (n, r, { Biquad::bandPass (fs, 900 + 300 * side, 6) });
        auto& dst = side == 0 ? out.l : out.r;
        const int lag = (int) (0.25 * fs) * side; // the gust reaches one ear a little later
        for (int i = 0; i < n; ++i)
        {
            // Adding n lets the lagged index reach back across the loop's start: with n = 441000
            // and lag = 11025, i = 0 reads 429975. The floor keeps some wind between gusts.
            const float g = juce::jmax (0.15f, 0.55f + 0.4f * gusts[(size_t) ((i + n - lag) % n)]);
            // Squaring g makes the whistle fade faster than the body.
            dst[(size_t) i] += g * body[(size_t) i] + g * g * 0.6f * whistle[(size_t) i];
        }
    }
}

void ocean (Stereo& out, double fs, int n, juce::Random& r)
{
    // A whole number of waves closes the swell at the loop's end: 30 s gives 4 waves of 7.5 s.
    const int waves = juce::jmax (1, juce::roundToInt (n / fs / 7.0));
    const double phase = r.nextDouble() * twoPi;
    for (int side = 0; side < 2; ++side)
    {
        auto surf = filteredNoise (n, r, { Biquad::lowPass (fs, 1500), Biquad::highPass (fs, 80) });
        auto foam = filteredNoise (n, r, { Biquad::highPass (fs, 2500) });
        auto& dst = side == 0 ? out.l : out.r;
        for (int i = 0; i < n; ++i)
        {
            // c is 0 in the trough and 1 at the crest. The 0.3 rad offset lets the right side
            // crest first, by about 0.36 s for a 7.5 s wave.
            const double c = 0.5 - 0.5 * std::cos (twoPi * waves * i / n + phase + 0.3 * side);
            const float e = (float) (0.3 + 0.7 * c * c);
            dst[(size_t) i] += e * surf[(size_t) i] + 0.25f * e * e * foam[(size_t) i];
        }
    }
}

void fireplace (Stereo& out, double fs, int n, juce::Random& r)
{
    const auto flicker = slowCurve (n, r, 8, 3);
    for (int side = 0; side < 2; ++side)
    {
        auto rumble = filteredNoise (n, r, { Biquad::lowPass (fs, 160), Biquad::highPass (fs, 30) });
        auto hiss = filteredNoise (n, r, { Biquad::bandPass (fs, 3000, 1) });
        auto& dst = side == 0 ? out.l : out.r;
        for (int i = 0; i < n; ++i)
            dst[(size_t) i] += 0.8f * rumble[(size_t) i] + 0.05f * (1.0f + 0.5f * flicker[(size_t) i]) * hiss[(size_t) i];
    }

    // Crackles: short bursts of bright noise, now and then a loud pop.
    const int crackles = (int) (25.0 * n / fs);
    for (int c = 0; c < crackles; ++c)
    {
        const double tau = (0.0005 + 0.0025 * r.nextDouble()) * fs;
        Signal ev ((size_t) (5.0 * tau) + 2);
        float previous = 0;
        for (size_t i = 0; i < ev.size(); ++i)
        {
            const float w = r.nextFloat() * 2.0f - 1.0f;
            // Subtracting the previous value acts as a simple high-pass and makes the burst
            // bright.
            ev[i] = (float) ((w - previous) * std::exp (-(double) i / tau));
            previous = w;
        }
        const float amp = r.nextInt (10) == 0 ? 0.5f : 0.05f + 0.15f * r.nextFloat();
        out.addPanned (r.nextInt (n), ev, amp, 0.2f + 0.6f * r.nextFloat());
    }
}

using Recipe = void (*) (Stereo&, double, int, juce::Random&);

struct Loop
{
    const char* name;
    Recipe make;
};

// The position here is the index for synthesise() and also enters its random seed, so reordering
// changes the sounds as well as the listing.
const Loop loops[] = {
    { "Rain", rain },
    { "Wind", wind },
    { "Ocean Waves", ocean },
    { "Fireplace", fireplace },
};
} // namespace

const juce::StringArray& loopNames()
{
    static const juce::StringArray names = [] {
        juce::StringArray s;
        for (const auto& l : loops)
            s.add (l.name);
        return s;
    }();
    return names;
}

juce::AudioBuffer<float> synthesise (int index, double sampleRate, int numSamples, juce::uint32 seed)
{
    // An invalid index, length or rate still yields a silent stereo buffer of at least one sample.
    juce::AudioBuffer<float> result (2, juce::jmax (1, numSamples));
    result.clear();
    if (index < 0 || index >= (int) std::size (loops) || numSamples < 1 || sampleRate <= 0)
        return result;

    juce::Random r ((juce::int64) seed * 7919 + index);
    Stereo s (numSamples);
    loops[index].make (s, sampleRate, numSamples, r);
    // Nothing above 10 kHz: the loops then survive rate conversion without aliasing.
    for (auto* side : { &s.l, &s.r })
        for (int pass = 0; pass < 2; ++pass)
            filterCircular (*side, Biquad::lowPass (sampleRate, 10000));

    // Measured after the filtering, which changes the peak. One gain for both sides keeps the
    // stereo balance, and a silent loop avoids the division by zero.
    float peak = 0;
    for (size_t i = 0; i < s.l.size(); ++i)
        peak = juce::jmax (peak, std::abs (s.l[i]), std::abs (s.r[i]));
    const float gain = peak > 0 ? 0.5f / peak : 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        result.setSample (0, i, gain * s.l[(size_t) i]);
        result.setSample (1, i, gain * s.r[(size_t) i]);
    }
    return result;
}

bool writeLoops (const juce::File& folder, double sampleRate, int numSamples, juce::String& error)
{
    if (! folder.createDirectory())
    {
        error = "cannot create " + folder.getFullPathName();
        return false;
    }
    juce::FlacAudioFormat flac;
    for (int i = 0; i < loopNames().size(); ++i)
    {
        const auto buffer = synthesise (i, sampleRate, numSamples);
        const auto target = folder.getChildFile (loopNames()[i] + ".flac");
        // Swapped in only when complete, so a failed write leaves an existing file intact. Files
        // replaced earlier in the loop stay replaced.
        juce::TemporaryFile temp (target);
        {
            // This scope ends before the swap, because destroying the writer finishes the FLAC
            // data and closes the file.
            auto stream = temp.getFile().createOutputStream();
            if (stream == nullptr)
            {
                error = "cannot write " + temp.getFile().getFullPathName();
                return false;
            }
            // The unique_ptr keeps the stream for now, since the writer takes it over only on
            // success.
            std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), sampleRate, 2, 16, {}, 0));
            if (writer == nullptr)
            {
                error = "no FLAC writer for " + juce::String (sampleRate) + " Hz";
                return false;
            }
            stream.release(); // the writer owns it now
            if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
            {
                error = "cannot write " + temp.getFile().getFullPathName();
                return false;
            }
        }
        if (! temp.overwriteTargetFileWithTemporary())
        {
            error = "cannot replace " + target.getFullPathName();
            return false;
        }
    }
    return true;
}
} // namespace korvo::ambience
