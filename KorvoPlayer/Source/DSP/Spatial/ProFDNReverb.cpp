/*
 * Feeds the mono sum of each stereo sample into two feedback loops, weights their outputs against
 * each other by decay time, spreads them over two channels, delays them and mixes them with the
 * input. process() works one sample at a time: it glides the working values, rederives the loop
 * gains once the size has moved enough, reads and filters the lines, then writes the mixed
 * feedback over the oldest samples. prepare() has to come first because the gains depend on the
 * line lengths it sets; until then process() hands its input straight through.
 */
#include "DSP/Spatial/ProFDNReverb.h"
#include <algorithm>
#include <cmath>

namespace
{
constexpr float fdnTwoPi = 6.2831853f;
constexpr float fdnPiF = 3.1415927f;
constexpr float householderInput = 0.35355338f;   // 1 / sqrt(8)
// Both tables hold lengths in samples at 48 kHz. All twelve are prime, so at that rate no two
// lines share a factor and their echoes seldom coincide.
constexpr int earlyLengths[4] = { 103, 241, 347, 523 };
constexpr int lateLengths[8] = { 997, 1151, 1327, 1493, 1663, 1871, 2087, 2281 };
constexpr float initialPhases[8] = { 0.0f, 0.7f, 1.4f, 2.1f, 2.8f, 3.5f, 4.2f, 4.9f };
}

// Decay grows with the square of the size: 0 gives 0.1 s, 0.51 about 2.15 s and 1 gives 8 s.
// earlyWeight() and process() spell out the same polynomial, so the three have to change together.
float ProFDNReverb::reverbTime (float size) noexcept
{
    return std::max (0.1f + 7.9f * size * size, 0.01f);
}

float ProFDNReverb::earlyWeight (float size) noexcept
{
    const float s = size * size * 7.9f + 0.1f;
    if (s < 0.3f)
        return 0.7f;
    // The ramp meets the constant after it: at 2 s it has come down to 0.7 - 0.294 x 1.7 = 0.2002.
    if (s < 2.0f)
        return 0.7f - 0.294f * (s - 0.3f);
    return 0.2f;
}

void ProFDNReverb::prepare (double rate)
{
    sampleRate = (float) rate;
    const float scale = sampleRate / 48000.0f;
    // Scaling keeps the echo times the same at every rate: 997 samples at 48 kHz become 915 at
    // 44.1 kHz. The lower bounds keep a line from ending up empty.
    for (size_t i = 0; i < early.size(); ++i)
        early[i].data.assign ((size_t) std::max (8, (int) (scale * (float) earlyLengths[i])), 0.0f);
    for (size_t i = 0; i < late.size(); ++i)
        late[i].data.assign ((size_t) std::max (16, (int) (scale * (float) lateLengths[i])), 0.0f);
    for (auto& b : preDelay)
        b.assign ((size_t) ((int) (0.1f * sampleRate) + 16), 0.0f);
    for (size_t i = 0; i < 9; ++i)
    {
        // Angle turned per sample. Entry 8 drives the pair rotation at half a turn per second.
        // These steps must equal the phase increments in process(), or the sines would jump at
        // each resync.
        const float step = i < 8 ? fdnTwoPi * LFO_RATES[i] / sampleRate : fdnPiF / sampleRate;
        stepSin[i] = std::sin (step);
        stepCos[i] = std::cos (step);
    }
    // Copied before the gains are derived, as they are computed from working.size and from the
    // line lengths set above.
    working = target;
    updateAllCoefficients();
    reset();
}

void ProFDNReverb::updateAllCoefficients() noexcept
{
    const float t60 = reverbTime (working.size);
    for (auto& l : early)
        l.gain = std::clamp (std::pow (10.0f, -3.0f * (float) l.data.size() / (0.15f * t60 * sampleRate)), 0.001f, 0.999f);
    // One pass through a line costs its share of 60 dB, so the loop falls by 60 dB in t60 seconds.
    // At 48 kHz and size 0.51, the 997-sample line gets 10^(-3 x 997 / 103430), about 0.936. The
    // early lines use 15 % of that time. The upper limit keeps every loop gain below 1.
    for (auto& l : late)
        l.gain = std::clamp (std::pow (10.0f, -3.0f * (float) l.data.size() / (t60 * sampleRate)), 0.001f, 0.999f);
    lastCoefficientSize = working.size;
}

void ProFDNReverb::reset() noexcept
{
    for (auto& l : early)
    {
        std::fill (l.data.begin(), l.data.end(), 0.0f);
        l.write = 0;
        l.state = 0.0f;
    }
    for (auto& l : late)
    {
        std::fill (l.data.begin(), l.data.end(), 0.0f);
        l.write = 0;
        l.state = 0.0f;
    }
    for (auto& b : preDelay)
        std::fill (b.begin(), b.end(), 0.0f);
    preDelayWrite = 0;
    std::copy (std::begin (initialPhases), std::end (initialPhases), lfoPhase.begin());
    rotationAngle = 0.0f;
    // The sines and cosines are not reset here; a zero countdown makes the next process() call
    // recompute them from the restored phases.
    untilResync = 0;
}

void ProFDNReverb::process (float xL, float xR, float& yL, float& yR) noexcept
{
    if (late[0].data.empty())
    {
        yL = xL;
        yR = xR;
        return;
    }

    // Each call closes 0.5 % of the remaining gap, a time constant of about 200 samples or 4 ms at
    // 48 kHz.
    auto glide = [] (float& v, float t) { v += (t - v) * 0.005f; };
    glide (working.size, target.size);
    glide (working.damping, target.damping);
    glide (working.width, target.width);
    glide (working.mix, target.mix);
    glide (working.preDelayMs, target.preDelayMs);
    glide (working.modDepth, target.modDepth);

    if (std::abs (working.size - lastCoefficientSize) > 0.001f)
        updateAllCoefficients();

    const int bufferLength = (int) preDelay[0].size();
    const int d = std::clamp ((int) (working.preDelayMs * sampleRate / 1000.0f), 0, bufferLength - 1);
    const float m = (xL + xR) * 0.5f;

    // Early diffusion: the raw oldest samples feed the output, their low-passed copies the loop.
    float raw[4], s[4];
    const float a = 0.2f + 0.4f * working.damping;
    for (int i = 0; i < 4; ++i)
    {
        auto& l = early[(size_t) i];
        raw[i] = l.data[(size_t) l.write];
        l.state = a * l.state + (1.0f - a) * raw[i];
        s[i] = l.state;
    }
    const float in = m * 0.5f;
    // Together with the 0.5 applied on writing, this sign matrix is orthogonal: it spreads energy
    // between the lines without adding any, which leaves the decay to the gains and low-passes.
    const float mixed[4] = { s[0] + s[1] + s[2] + s[3], s[0] - s[1] + s[2] - s[3],
                             s[0] + s[1] - s[2] - s[3], s[0] - s[1] - s[2] + s[3] };
    for (int i = 0; i < 4; ++i)
    {
        auto& l = early[(size_t) i];
        l.data[(size_t) l.write] = 0.5f * mixed[i] * l.gain + in;
        if (++l.write >= (int) l.data.size())
            l.write = 0;
    }

    // Late network: modulated reads around the oldest sample.
    const float s60 = working.size * working.size * 7.9f + 0.1f;
    // In samples: size 1 and modDepth 0.5 give (8 / 3 + 1) x 2 x 0.5 = 3.67, so the read moves by
    // up to 7.3 samples.
    const float excursion = (s60 / 3.0f + 1.0f) * 2.0f * working.modDepth;
    float x[8], f[8];
    const float b = 0.1f + 0.8f * working.damping;
    const bool resync = --untilResync < 0;
    if (resync)
        untilResync = resyncInterval - 1;
    for (size_t i = 0; i < 9; ++i)
    {
        if (i < 8)
        {
            auto& phase = lfoPhase[i];
            phase += fdnTwoPi * LFO_RATES[i] / sampleRate;
            if (phase > fdnTwoPi)
                phase -= fdnTwoPi;
        }
        else
        {
            // The angle is kept in [0, 2pi): an ever-growing float stops advancing after minutes.
            rotationAngle += fdnPiF / sampleRate;
            if (rotationAngle >= fdnTwoPi)
                rotationAngle -= fdnTwoPi;
        }
        if (resync)
        {
            const float phase = i < 8 ? lfoPhase[i] : rotationAngle;
            sines[i] = std::sin (phase);
            cosines[i] = std::cos (phase);
        }
        else
        {
            // Angle addition replaces a sin and cos call per oscillator. Both results need the old
            // sine, hence the temporary.
            const float sn = sines[i] * stepCos[i] + cosines[i] * stepSin[i];
            cosines[i] = cosines[i] * stepCos[i] - sines[i] * stepSin[i];
            sines[i] = sn;
        }
    }
    for (int i = 0; i < 8; ++i)
    {
        auto& l = late[(size_t) i];
        // The read swings between the oldest sample and 2 x excursion newer ones. Swinging
        // around the write position instead would blend in the sample written one step ago
        // and cut the decay time to a fraction of the design.
        const float len = (float) l.data.size();
        float p = (float) l.write + excursion * (1.0f - sines[(size_t) i]);
        // A single subtraction is enough while the offset is shorter than the line. Size 1 and
        // modDepth 1 reach 14.7 samples, under the 16-sample minimum length.
        if (p >= len)
            p -= len;
        const int i0 = std::min ((int) p, (int) l.data.size() - 1);
        const int i1 = i0 + 1 < (int) l.data.size() ? i0 + 1 : 0;
        const float frac = p - (float) i0;
        x[i] = l.data[(size_t) i0] + frac * (l.data[(size_t) i1] - l.data[(size_t) i0]);
        l.state = b * l.state + (1.0f - b) * x[i];
        f[i] = l.state;
    }

    const float theta = 0.03f * sines[8];
    // Each quarter turn, half a second long, picks the next pair of lines to rotate; an angle of
    // 4.0 gives k = 2, so f[4] and f[5]. The mask keeps k within 0..3 should the division round up
    // to 4.
    const int k = ((int) (rotationAngle / (fdnPiF * 0.5f))) & 3;
    {
        // |theta| <= 0.03: the series are exact to float precision.
        const float t2 = theta * theta;
        const float c = 1.0f - t2 * 0.5f + t2 * t2 / 24.0f, sn = theta * (1.0f - t2 / 6.0f);
        const float u = f[2 * k], v = f[2 * k + 1];
        f[2 * k] = c * u - sn * v;
        f[2 * k + 1] = sn * u + c * v;
    }

    float sum = 0.0f;
    for (float v : f)
        sum += v;
    // Subtracting 2/8 of the sum from every line is a Householder reflection, which preserves
    // energy like the matrix of the early loop.
    const float D = 0.25f * sum;
    for (int i = 0; i < 8; ++i)
    {
        auto& l = late[(size_t) i];
        l.data[(size_t) l.write] = (f[i] - D) * l.gain + m * householderInput;
        if (++l.write >= (int) l.data.size())
            l.write = 0;
    }

    const float w = earlyWeight (working.size);
    const float W = working.width;
    // Width 1 gives A = 1 and B = 0, sending even lines left and odd lines right; width 0 gives
    // 0.5 each and so the same signal on both sides.
    const float A = (1.0f + W) * 0.5f, B = (1.0f - W) * 0.5f;
    const float C = (1.0f + W) * householderInput, E = (1.0f - W) * householderInput;
    const float earlyL = A * raw[0] + B * raw[1] + A * raw[2] + B * raw[3];
    const float earlyR = B * raw[0] + A * raw[1] + B * raw[2] + A * raw[3];
    const float even = x[0] + x[2] + x[4] + x[6], odd = x[1] + x[3] + x[5] + x[7];
    const float lateL = C * even + E * odd, lateR = E * even + C * odd;
    const float wetL = w * earlyL + (1.0f - w) * lateL;
    const float wetR = w * earlyR + (1.0f - w) * lateR;

    // Written before the read below, so that a delay of 0 returns the current sample.
    preDelay[0][(size_t) preDelayWrite] = wetL;
    preDelay[1][(size_t) preDelayWrite] = wetR;
    const int r = (preDelayWrite - d + bufferLength) % bufferLength;
    const float rL = preDelay[0][(size_t) r], rR = preDelay[1][(size_t) r];
    if (++preDelayWrite >= bufferLength)
        preDelayWrite = 0;

    const float q = working.mix;
    // Equal-power mix: dry² + q² = 1, so a mix of 1 leaves no input in the output.
    const float dry = std::sqrt (std::max (0.0f, 1.0f - q * q));
    yL = xL * dry + rL * q;
    yR = xR * dry + rR * q;
}
