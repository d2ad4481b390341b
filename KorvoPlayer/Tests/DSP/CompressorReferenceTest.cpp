// The single-band compressor against a plain per-sample model of the same detector, envelope,
// lookahead delay, mix and safety limiter: the processor's faster loops must give the model's
// output within float rounding, for every detector, mode and option.

#include <gtest/gtest.h>
#include "DSP/CompressorProcessor.h"

#include <cmath>
#include <deque>

namespace
{
using Params = CompressorProcessor::Parameters;

// One sample at a time, in the order the effect is defined: level in dB, static curve,
// ballistic envelope or Bezier detector, lookahead as a delay of the audio, gain, mix, limiter.
class ReferenceCompressor
{
public:
    ReferenceCompressor (const Params& p, double sampleRate) : params (p), sr (sampleRate)
    {
        const double s = sr / 44100.0;
        ratio = p.ratio > 15.9f ? std::numeric_limits<float>::infinity() : p.ratio;
        // One-pole step 1 - exp(-1 / samples): 5 ms at 44100 Hz is 220.5 samples, about 0.0045 per
        // sample. The 1e-7 s floor avoids dividing by zero at 0 ms, where the step becomes 1 and
        // the envelope jumps to its target.
        attackCoeff = 1.0 - std::exp (-1.0 / (sr * std::max ((double) (p.attackMs * 0.001f), 1e-7)));
        releaseCoeff = 1.0 - std::exp (-1.0 / (sr * std::max ((double) (p.releaseMs * 0.001f), 1e-7)));
        const double x = juce::jlimit (0.0, 1.0, (double) p.attackMs / 100.0);
        const double pp = std::pow ((1.0 - x) * 0.4, 4.0);
        const double k = std::pow (s, (s - 1.0) * -0.0375 + 0.5);
        // Attack sets the length of an averaging cycle. At 44100 Hz s and k are 1, so 25 ms gives
        // pp = 0.3^4 = 0.0081, rate 0.00405 and N = 246 samples.
        const double rate = std::max (pp / s, 0.0001) / (2.0 / k);
        const double N = rate <= 1e-6 ? 999999.0 : std::trunc (1.0 / rate);
        bezierStep = 0.99999999 / N;
        // The cycle end lies between N - 1 and N steps, so small rounding in phase cannot move the
        // wrap to another sample. For N = 246 it is 0.995951, just above 245 steps at 0.995935.
        bezierCycleEnd = 1.0 - bezierStep * N / (N + 1.0);
        const double y = juce::jlimit (0.0, 1.0, (double) p.releaseMs / 500.0);
        const double p2 = std::pow ((1.0 - y) * 0.4, 4.0);
        // At 44100 Hz a 250 ms release gives 0.2^4 / 2 = 0.0008 per sample, so a full reduction
        // fades in 1250 samples. The floor keeps it fading at 500 ms, where p2 is 0.
        bezierPeakDecay = std::max (p2 / s, 0.00001) / (2.0 / k);
        // 5 ms in whole samples, 220 at 44100 Hz. Each line starts with that many zeros, so a push
        // and a pop return the sample from that long ago.
        delay = std::max (1, (int) (0.005 * sr));
        for (auto& line : lines)
            line.assign ((size_t) delay, 0.0f);
    }

    void process (float& l, float& r, float mix)
    {
        // Both channels share the louder magnitude and so one gain, which keeps the stereo
        // balance.
        const float d = std::max (std::abs (l), std::abs (r));
        const float level = (d == 0.0f || std::isnan (d)) ? -100.0f : std::max (20.0f * std::log10 (d), -100.0f);
        Params curve = params;
        curve.ratio = ratio;
        float g = CompressorProcessor::gainComputer (curve, level);

        double bezierGainNow = 0;
        if (params.detector == 1)
        {
            const double h = g > -100.0f ? std::pow (10.0, g / 20.0) : 0.0;
            const double red = juce::jlimit (0.0, 1.0, 1.0 - h);
            // The reduction rises at once and falls in a straight line.
            peak = std::max (peak - bezierPeakDecay, red);
            sum += peak * bezierStep;
            phase += bezierStep;
            if (phase > bezierCycleEnd)
            {
                // The finished cycle's mean moves into the history, newest in a. Assigning in the
                // opposite order would put the same value in all three.
                c = b; b = a; a = sum;
                sum = 0; phase = 0;
            }
            const double t = phase;
            // The curve is continuous over the wrap: just before it t is near 1 and B near b + a;
            // after the shift t is 0 and B is b + c, which are the same two means.
            const double B = b + c * (1 - t) * (1 - t) + 2 * b * t * (1 - t) + a * t * t;
            // The cap keeps the gain at 0.0001 or more, so the logarithm in the lookahead branch
            // stays finite.
            bezierGainNow = 1.0 - std::min (B, 0.9999);
        }
        else
        {
            const float dd = g - env;
            // The envelope runs in dB from a start of 0 dB; a falling target uses the attack, a
            // rising one the release.
            env += dd * (float) (dd < 0 ? attackCoeff : releaseCoeff);
        }

        float gain;
        if (! params.lookahead)
        {
            const float makeup = params.makeupDb <= -100.0f ? 0.0f : std::pow (10.0f, params.makeupDb / 20.0f);
            // Makeup and envelope are converted separately here, while the lookahead branch adds
            // them in dB before its -100 dB floor. An envelope of -60 dB with -50 dB makeup gives
            // about 3.2e-6 here and exactly 0 there, so the two branches are not interchangeable.
            gain = makeup * (params.detector == 1 ? (float) bezierGainNow : (env <= -100.0f ? 0.0f : std::pow (10.0f, env / 20.0f)));
        }
        else
        {
            const float db = params.detector == 1 ? (bezierGainNow > 0 ? (float) std::max (20.0 * std::log10 (bezierGainNow), -100.0) : -100.0f)
                                                  : env;
            const float total = db + params.makeupDb;
            gain = total <= -100.0f ? 0.0f : std::pow (10.0f, total / 20.0f);
            // The audio is late by the lookahead, the gain is not.
            for (int ch = 0; ch < 2; ++ch)
            {
                float& x = ch == 0 ? l : r;
                auto& line = lines[ch];
                line.push_back (x);
                x = line.front();
                line.pop_front();
            }
        }

        const float ceil = std::max (params.ceilingDb <= -100.0f ? 0.0f : std::pow (10.0f, params.ceilingDb / 20.0f), 0.01f);
        for (float* x : { &l, &r })
        {
            // Dry and wet both use the sample after the delay, so a parallel mix with lookahead
            // stays aligned in time.
            float yv = *x * gain * mix + *x * (1.0f - mix);
            if (params.safetyLimit)
            {
                // A sine-like curve: small signals pass almost unchanged, and beyond pi/2 the
                // output is flat. The value there is about 1.0543, so peaks can end that much
                // above the ceiling.
                const double u = juce::jlimit (-1.5707963, 1.5707963, (double) (yv / ceil));
                const double u2 = u * u;
                yv = (float) (ceil * (u * (1.0 + u2 * (-1.0 / 6.0 + u2 * (1.0 / 69.0 + u2 * (-1.0 / 2530.08 + u2 * (1.0 / 224985.6 + u2 * (-1.0 / 9979200.0))))))));
            }
            *x = yv;
        }
    }

private:
    Params params;
    double sr;
    float ratio = 4, env = 0;
    double attackCoeff = 0, releaseCoeff = 0, bezierStep = 0, bezierCycleEnd = 1, bezierPeakDecay = 0;
    double a = 0, b = 0, c = 0, sum = 0, phase = 0, peak = 0;
    int delay = 1;
    std::deque<float> lines[2];
};

// Music-like input: a tone whose level swells over 60 dB, bursts of noise, silence and a
// full-scale stretch, so every part of the curve and both envelope directions are crossed.
juce::AudioBuffer<float> swellingSignal (double sr, int n)
{
    juce::AudioBuffer<float> buf (2, n);
    juce::Random rng (11);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / sr;
        const double swell = std::pow (10.0, (-60.0 + 60.0 * (0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.8 * t))) / 20.0);
        const bool silent = (i / 4096) % 7 == 3;
        const bool burst = (i / 1500) % 5 == 0;
        for (int ch = 0; ch < 2; ++ch)
        {
            double v = swell * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * ch) * t);
            if (burst)
                v += 0.7 * (rng.nextFloat() * 2.0f - 1.0f);
            if (silent)
                v = 0.0;
            // Comes last so that full scale wins over silence: samples 40960 to 45055 meet both
            // conditions. The opposite signs show that the level is taken from magnitudes.
            if ((i / 8192) % 9 == 5)
                v = ch == 0 ? 1.0 : -1.0;
            buf.setSample (ch, i, (float) v);
        }
    }
    return buf;
}
} // namespace

TEST (CompressorReference, SingleBandOutputMatchesThePerSampleModel)
{
    struct Case
    {
        const char* name;
        int detector, dynamicMode;
        bool lookahead, limit;
        float threshold, knee, attack, release, ratio, makeup, mix;
        double rate;
    };
    const Case cases[] = {
        { "ballistic", 0, 0, false, false, -18, 2, 5, 80, 6, -3, 1, 44100 },
        { "ballistic lookahead", 0, 0, true, false, -18, 2, 5, 80, 6, -3, 1, 44100 },
        { "hard knee, limiter at infinity", 0, 0, false, false, -3, 0, 0.1f, 50, 16, 0, 1, 48000 },
        { "soft knee parallel", 0, 0, false, false, -30, 12, 10, 120, 8, 8, 0.4f, 44100 },
        { "expander", 0, 1, false, false, -24, 6, 10, 150, 2, 0, 1, 44100 },
        { "expander lookahead hard knee", 0, 1, true, false, -30, 0, 1, 40, 4, 2, 1, 96000 },
        { "bezier", 1, 0, false, false, -18, 12, 25, 250, 1.5f, 2, 1, 44100 },
        { "bezier lookahead", 1, 0, true, false, -10, 0, 30, 150, 4, 0, 1, 96000 },
        { "safety limiter", 0, 0, false, true, -6, 4, 2, 60, 3, 12, 1, 44100 },
        { "makeup off the scale", 0, 0, true, true, -20, 0, 5, 100, 4, -10, 0.7f, 44100 },
        { "zero attack and release", 0, 0, false, false, -12, 3, 0, 0, 10, 0, 1, 44100 },
    };

    for (const auto& c : cases)
    {
        Params p;
        p.detector = c.detector;
        p.dynamicMode = c.dynamicMode;
        p.lookahead = c.lookahead;
        p.safetyLimit = c.limit;
        p.thresholdDb = c.threshold;
        p.kneeDb = c.knee;
        p.attackMs = c.attack;
        p.releaseMs = c.release;
        p.ratio = c.ratio;
        p.makeupDb = c.makeup;
        p.mix = c.mix;

        CompressorProcessor comp;
        comp.applyParameters (p);
        comp.setEnabled (true);
        const int block = 480;
        comp.prepare ({ c.rate, (juce::uint32) block, 2 });
        // The model takes the parameters as the processor holds them, so any adjustment made by
        // applyParameters reaches both sides.
        ReferenceCompressor model (comp.getParameters(), c.rate);

        const int n = (int) (c.rate * 1.5);
        auto input = swellingSignal (c.rate, n);
        juce::AudioBuffer<float> ours (input);
        // Blocks of changing size, as a device and the chain's resampling give them.
        for (int s = 0, k = 0; s < n; ++k)
        {
            // Lengths run 1, 98, 195, 292, 389, 7 and so on, never above the 480 passed to
            // prepare(); the last block is cut to what remains.
            const int len = juce::jmin (n - s, 1 + (k * 97) % block);
            juce::dsp::AudioBlock<float> ab (ours.getArrayOfWritePointers(), 2, (size_t) s, (size_t) len);
            comp.process (juce::dsp::ProcessContextReplacing<float> (ab));
            s += len;
        }

        int mismatches = 0;
        double worst = 0;
        for (int i = 0; i < n; ++i)
        {
            float l = input.getSample (0, i), r = input.getSample (1, i);
            model.process (l, r, p.mix);
            for (int ch = 0; ch < 2; ++ch)
            {
                const float want = ch == 0 ? l : r;
                const float got = ours.getSample (ch, i);
                // Float rounding of the level and gain, relative to the sample, and an absolute
                // floor for samples near zero.
                const double err = std::abs ((double) got - (double) want);
                worst = std::max (worst, err);
                // A sample of 0.5 is allowed an error of 1.01e-5. Misses are counted, so a failing
                // case gives one message with its worst error.
                if (err > 2e-5 * std::abs (want) + 1e-7)
                    ++mismatches;
            }
        }
        EXPECT_EQ (mismatches, 0) << c.name << ": largest difference " << worst;
    }
}
