/*
 * Models an analogue-style output stage for one or two channels: level compensation, a transient
 * softener, drive with slew limiting and saturation, a rail clipper, a DC blocker and a three-band
 * tone control, mixed with the dry input and soft-limited. Muses02Processor hands settings to its
 * two channel models, which glide to them over 20 ms. While anything moves, processSample runs
 * each channel alone; once both rest, processPair runs the same arithmetic on both in one vector.
 * A change to a stage therefore has to be made in both methods. Filter, envelope and softener
 * state lives in the channels and passes between the two paths.
 */
#include "DSP/Muses02Processor.h"
#include "DSP/FastMath.h"
#include "DSP/ParameterRows.h"

#include <cmath>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// Row i describes field (i) of the parameter struct, so the order here must follow the fields. The
// same rows give the accepted ranges, the JSON form and the parameter descriptions.
const ParameterRow musesRows[Muses02ProcessorParameters::numFields] = {
    { "mix", "Mix", 0, 1, 0.01, 0.75, "%", "Input", "slider", false },
    { "outputGain", "Output", 0, 4, 0.01, 1, "x", "Input", "dial", false },
    { "warmth", "Warmth", 0, 1, 0.01, 0.3, "%", "Character", "knob", false },
    { "drive", "Drive", 0, 1, 0.01, 0.6, "%", "Character", "knob", false },
    { "saturation", "Saturation", 0, 1, 0.01, 0.6, "%", "Character", "knob", false },
    { "slewRate", "Slew Rate", 0, 1, 0.01, 0.15, "%", "Dynamics", "knob", false },
    { "transientSoften", "Soften", 0, 1, 0.01, 0.1, "%", "Dynamics", "knob", false },
    { "railVoltage", "Rail Voltage", 0, 1, 0.01, 0.5, "%", "Output Stage", "knob", false },
    { "outputImpedance", "Impedance", 0, 1, 0.01, 0.2, "%", "Output Stage", "knob", false },
    { "bassGain", "Bass", 0, 1, 0.01, 0.5, "%", "Tone", "knob", false },
    { "midGain", "Mid", 0, 1, 0.01, 0.5, "%", "Tone", "knob", false },
    { "trebleGain", "Treble", 0, 1, 0.01, 0.5, "%", "Tone", "knob", false },
    { "lowCrossover", "Low Crossover", 50, 2000, 10, 200, "Hz", "Tone", "", true },
    { "highCrossover", "High Crossover", 1000, 12000, 100, 4000, "Hz", "Tone", "", true },
};

// Drive may be set beyond its slider from outside (up to 5); every other field stays in its row.
constexpr int driveField = 3;
constexpr double driveAcceptMax = 5.0;

// Equality up to one rounding step. Infinities match just themselves and a NaN matches nothing, so
// it counts as a new value.
bool approximatelyEqual (double a, double b) noexcept
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;
    const double d = std::abs (a - b);
    return d <= std::numeric_limits<double>::min()
        || d <= std::numeric_limits<double>::epsilon() * juce::jmax (std::abs (a), std::abs (b));
}

// Beyond 20 the tangent has already rounded to 1 in a double, so the calculation is skipped.
double saturate (double x) noexcept
{
    if (x > 20.0) return 1.0;
    if (x < -20.0) return -1.0;
    return korvo::fastmath::tanh (x);
}

Muses02ProcessorParameters accepted (Muses02ProcessorParameters p) noexcept
{
    for (int i = 0; i < Muses02ProcessorParameters::numFields; ++i)
    {
        p.field (i) = ParameterRows::accept (p.field (i), musesRows[i].min, i == driveField ? driveAcceptMax : musesRows[i].max, musesRows[i].def);
    }
    return p;
}

// Bilinear second-order low-pass with Q = 1 at f.
void lowPass2 (double f, double fs, double& b0, double& b1, double& b2, double& a1, double& a2) noexcept
{
    // Keeps the tangent finite when a crossover lies above half the rate: 12000 Hz at 22050 Hz
    // would be 0.544 and is held at 0.499.
    const double w = juce::jmin (f / fs, 0.499);
    const double K = std::tan (pi * w), D = K * K + K + 1.0;
    b0 = K * K / D; b1 = 2.0 * b0; b2 = b0;
    a1 = 2.0 * (K * K - 1.0) / D;
    a2 = (K * K - K + 1.0) / D;
}

// Solves for the pole p of y = p * y + (1 - p) * x whose gain is exactly -3 dB at f. At a quarter
// of the rate c is 2 and p is 2 - 1.732 = 0.268.
double onePolePole (double f, double fs) noexcept
{
    const double w = juce::jmin (f / fs, 0.499);
    const double c = 2.0 - std::cos (2.0 * pi * w);
    return c - std::sqrt (c * c - 1.0);
}
} // namespace

void Muses02Ramp::setTarget (double v) noexcept
{
    // Compares with the target and not the current value, so repeating a setting in mid-glide does
    // not restart the glide.
    if (approximatelyEqual (v, target))
        return;
    if (length <= 0)
    {
        snap (v);
        return;
    }
    target = v;
    remaining = length;
    // A new target in mid-glide starts from the present value and takes the full length again.
    // From 0.3 to 0.6 over 960 samples the step is 0.0003125.
    step = (target - current) / length;
}

//==============================================================================
Muses02Channel::Muses02Channel()
{
    for (int i = 0; i < Muses02ProcessorParameters::numFields; ++i)
        ramps[i].snap (target.field (i));
    compRamp.snap (1.0);
}

void Muses02Channel::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0 ? spec.sampleRate : 48000.0;
    // Second-order Butterworth high-pass at 15 Hz, which takes out the offset that the
    // asymmetrical warmth stage can leave.
    const double K = std::tan (pi * 15.0 / sampleRate), r2 = std::sqrt (2.0);
    const double b0 = 1.0 / (1.0 + r2 * K + K * K);
    dcBlocker = { b0, -2.0 * b0, b0, 2.0 * (K * K - 1.0) * b0, (1.0 - r2 * K + K * K) * b0, 0, 0 };
    // Smoothing coefficient for a corner of 5 Hz (10 pi is 2 pi * 5), about 0.00065 at 48000 Hz.
    envCoefficient = juce::jlimit (1.0e-6, 0.5, 1.0 - std::exp (-10.0 * pi / sampleRate));
    const int len = (int) (sampleRate * 0.02);
    for (int i = 0; i < Muses02ProcessorParameters::numFields; ++i)
    {
        ramps[i].length = len;
        ramps[i].snap (target.field (i));
    }
    compRamp.length = len;
    // Comes last, because reset derives its coefficients from the new rate.
    reset();
}

void Muses02Channel::reset()
{
    // Left false although the ramps are at rest: the first sample goes through processSample,
    // which confirms it and sets the flag.
    settled = false;
    current = target;
    for (int i = 0; i < Muses02ProcessorParameters::numFields; ++i)
        ramps[i].snap (target.field (i));
    lpHigh.s0 = lpHigh.s1 = lpLow.s0 = lpLow.s1 = dcBlocker.s0 = dcBlocker.s1 = 0;
    onePoleHighState = onePoleLowState = 0;
    slewPrev = envelope = 0;
    for (int i = 0; i < 5; ++i)
    {
        // A gain of 1 means the softener cell does not attenuate.
        softGain[i] = 1.0;
        softPrev[i] = 0.0;
    }
    seenLow = seenHigh = seenSoften = seenSlew = seenDrive = seenSaturation = seenImpedance = -1;
    // The flags and current values must be recorded before compensationTarget runs, since it reads
    // them. Snapping the ramp to the result starts playback at the right level without a glide.
    seenCharacterBypass = bypassCharacter.load (std::memory_order_relaxed);
    seenOutputBypass = bypassOutputStage.load (std::memory_order_relaxed);
    seenDrive = current.drive; seenSaturation = current.saturation; seenImpedance = current.outputImpedance;
    compRamp.snap (compensationTarget());
    compensation = compRamp.current;
    updateTransient();
    updateSlew();
    updateTone (true);
}

void Muses02Channel::setParameters (const Muses02ProcessorParameters& p)
{
    target = p;
    for (int i = 0; i < Muses02ProcessorParameters::numFields; ++i)
        ramps[i].setTarget (p.field (i));
    // Set even if nothing changed; in that case one sample through processSample settles the
    // channel again.
    settled = false;
}

void Muses02Channel::updateTone (bool force) noexcept
{
    const double lo = current.lowCrossover, hi = current.highCrossover;
    // The filters follow a gliding crossover in steps of more than 0.5 Hz, which saves tangents
    // and roots on slow moves. At 0.1 Hz per sample that is a new set about every sixth sample.
    if (! force && std::abs (lo - seenLow) <= 0.5 && std::abs (hi - seenHigh) <= 0.5)
        return;
    seenLow = lo;
    seenHigh = hi;
    lowPass2 (hi, sampleRate, lpHigh.b0, lpHigh.b1, lpHigh.b2, lpHigh.a1, lpHigh.a2);
    lowPass2 (lo, sampleRate, lpLow.b0, lpLow.b1, lpLow.b2, lpLow.a1, lpLow.a2);
    poleHigh = onePolePole (hi, sampleRate);
    poleLow = onePolePole (lo, sampleRate);
}

void Muses02Channel::updateBandGains() noexcept
{
    const float bands[3] = { current.bassGain, current.midGain, current.trebleGain };
    for (int b = 0; b < 3; ++b)
        if (bands[b] != gainsFor[b])
        {
            gainsFor[b] = bands[b];
            // A setting of 0.5 is neutral, 0 gives a gain of 0.5 and 1 a gain of 2. The tone stage
            // applies each gain in two successive splits, so well inside a band the total reaches
            // about a quarter or four times.
            bandGain[b] = std::exp2 (2.0 * (bands[b] - 0.5));
        }
}

// Scales the saturation curve so that an input of 1 comes out as 1. For a saturation of 0.5, q is
// 0.3 and k is 1.6; tanh 1.6 is 0.922, so the factor is 1.085.
void Muses02Channel::updateSaturationNorm() noexcept
{
    if (current.saturation != saturationFor)
    {
        saturationFor = current.saturation;
        inverseSaturationNorm = 1.0 / saturate (1.0 + 2.0 * (0.6 * current.saturation));
    }
}

void Muses02Channel::updateTransient() noexcept
{
    const double t = current.transientSoften;
    seenSoften = t;
    sensitivity = 24.0 * t * t;
    // Divided by the rate ratio so that the softener takes the same time at any rate: at 88200 Hz
    // each step is half as large. At t = 0 sensitivity, attack and blend are all 0, and the stage
    // passes its input through.
    attack = 0.083 * t * t / (sampleRate / 44100.0);
    makeup = 1.0 + 1.6 * t * t;
    blend = t;
}

void Muses02Channel::updateSlew() noexcept
{
    const double r = current.slewRate;
    seenSlew = r;
    // The largest change per sample, inversely proportional to the rate so that the limit per
    // second holds. At 48000 Hz a setting of 1 allows about 0.74 and 0.5 about 23; below 0.001 the
    // limit is so high that it has no effect.
    slewLimit = r < 0.001 ? 1.0e9 : juce::jmax (1.0e-6, std::pow (0.001, r) * 100.0 * 1.0e6 / (sampleRate * 2.83));
    inverseSlewLimit = 1.0 / slewLimit;
}

// The inverse of the chain's small-signal gain, so that drive changes the colour more than the
// level. Drive counts squared because processSample applies it before and after the slew limiter,
// and the saturation counts with its slope at zero. With drive 0.6, saturation 0 and impedance
// 0.2, w is 1.21 * 0.94 = 1.137 and the result 0.879.
double Muses02Channel::compensationTarget() const noexcept
{
    double w = 1.0;
    if (! seenCharacterBypass)
    {
        const double q = 0.6 * current.saturation, k = 1.0 + 2.0 * q, d = current.drive + 0.5;
        w = d * d * ((1.0 - q / 2.0) + (q / 2.0) * k / juce::jmax (saturate (k), 1.0e-9));
    }
    if (! seenOutputBypass)
        w *= 1.0 - 0.3 * current.outputImpedance;
    return 1.0 / juce::jmax (w, 0.001);
}

// Runs one sample through the whole chain and advances every ramp by one step. The order matters:
// settings first, then the compensation that depends on them, then the audio stages.
double Muses02Channel::processSample (double x) noexcept
{
    // Once every ramp has arrived the settings stand still and the updates below are no-ops.
    if (! settled)
    {
        bool moving = false;
        for (int i = 0; i < Muses02ProcessorParameters::numFields; ++i)
        {
            current.field (i) = (float) ramps[i].next();
            moving = moving || ramps[i].remaining > 0;
        }
        // Judged after the step, so the sample on which the last ramp arrives already uses the
        // final values.
        settled = ! moving;

        updateTone (false);
        if (std::abs (current.transientSoften - seenSoften) > 0.001)
            updateTransient();
        if (std::abs (current.slewRate - seenSlew) > 0.001)
            updateSlew();
    }

    // Read once, so that the compensation and the stages below agree within the sample even if
    // another thread flips a switch.
    const bool noCharacter = bypassCharacter.load (std::memory_order_relaxed);
    const bool noOutput = bypassOutputStage.load (std::memory_order_relaxed);
    // Stands outside the settled test because a switch can change while the ramps rest. The seen
    // values are what the present compensation target was computed for.
    if (std::abs (current.drive - seenDrive) > 0.0001 || std::abs (current.saturation - seenSaturation) > 0.0001
        || std::abs (current.outputImpedance - seenImpedance) > 0.0001 || noCharacter != seenCharacterBypass
        || noOutput != seenOutputBypass)
    {
        seenDrive = current.drive; seenSaturation = current.saturation; seenImpedance = current.outputImpedance;
        seenCharacterBypass = noCharacter;
        seenOutputBypass = noOutput;
        // A switched stage changes the level at once, while the compensation glides to its new
        // value over the ramp length.
        compRamp.setTarget (compensationTarget());
    }

    compensation = compRamp.next();
    double h = x * compensation;

    if (! bypassDynamics.load (std::memory_order_relaxed))
    {
        double u = h;
        // Five cells in series, each turning its gain down when its input jumps from one sample to
        // the next. With sensitivity 0.24 a jump of 0.5 gives d = sin 0.12 = 0.12, and the gain
        // moves towards 0.88 by the attack share.
        for (int c = 0; c < 5; ++c)
        {
            const double d = korvo::fastmath::sin (sensitivity * std::abs (u - softPrev[c]));
            softPrev[c] = u;
            // The sine can turn negative for large jumps, which would push the gain above 1; the
            // clamp holds it within 0 to 1.
            softGain[c] = juce::jlimit (0.0, 1.0, (1.0 - d) * attack + softGain[c] * (1.0 - attack));
            if (softGain[c] != 1.0)
                u *= softGain[c];
        }
        if (makeup != 1.0)
            u *= makeup;
        h = blend == 1.0 ? u : blend * u + (1.0 - blend) * h;
    }

    if (! noCharacter)
    {
        // Follows the mean of the squared signal. Subtracting it from h * h below leaves the even
        // harmonics of the warmth term and removes most of its offset.
        envelope += (h * h - envelope) * envCoefficient;
        const double d = current.drive + 0.5;
        const double u = (h + 0.15 * current.warmth * (h * h - envelope)) * d;
        // Moves towards u by no more than slewLimit per sample. With a limit of 0.74 a difference
        // of 0.1 is followed almost whole, by 0.099, while a difference of 10 gives a step of
        // 0.74.
        double y = slewPrev + slewLimit * saturate ((u - slewPrev) * inverseSlewLimit);
        // Flushes a decaying tail to zero so that tiny values do not circulate in the feedback.
        if (std::abs (y) < 1.0e-12)
            y = 0.0;
        slewPrev = y;
        h = y * d;
        const double q = 0.6 * current.saturation;
        if (q >= 0.001)
        {
            const double k = 1.0 + 2.0 * q;
            updateSaturationNorm();
            h = h * (1.0 - q / 2.0) + (q / 2.0) * saturate (h * k) * inverseSaturationNorm;
        }
    }

    if (! noOutput)
    {
        h *= 1.0 - 0.3 * current.outputImpedance;
        const double rail = current.railVoltage + 0.5;
        // The knee is the top tenth of the rail. At a setting of 0.5 the rail is 1 and the knee
        // starts at 0.9, so a sample of 1.0 comes out as 0.9 + 0.1 * tanh 1 = 0.976; the output
        // does not pass the rail.
        const double n = juce::jmax (0.1 * rail, 0.02), r0 = rail - n;
        const double a = std::abs (h);
        if (a > r0)
            h = std::copysign (r0 + n * saturate ((a - r0) / n), h);
    }

    // Runs whichever stages are switched off, so its state stays continuous when one is switched.
    h = dcBlocker.process (h);

    if (! bypassTone.load (std::memory_order_relaxed))
    {
        updateBandGains();
        const double gB = bandGain[0], gM = bandGain[1], gT = bandGain[2];
        const double j = lpHigh.process (h), l = lpLow.process (j);
        // j - l is the middle band and h - j the top, so with all gains at 1 the parts add up to h
        // again. The one-pole split below has the same property, which makes neutral settings
        // transparent.
        const double v = gT * (h - j) + gB * l + gM * (j - l);
        onePoleHighState = poleHigh * onePoleHighState + (1.0 - poleHigh) * v;
        onePoleLowState = poleLow * onePoleLowState + (1.0 - poleLow) * onePoleHighState;
        h = gT * (v - onePoleHighState) + gB * onePoleLowState + gM * (onePoleHighState - onePoleLowState);
    }

    // The dry part is the input without compensation, and the limiter acts on the sum, so it also
    // catches a loud dry signal.
    return Muses02Processor::softLimit (x * (1.0 - current.mix) + h * current.outputGain * current.mix);
}

// True when both channels rest and run the same stages. The character and output flags must also
// equal the seen ones: if not, the compensation has yet to react, and that happens in
// processSample. The other two flags do not enter the compensation, so it is enough that the
// channels agree.
bool Muses02Channel::canProcessAsPair (const Muses02Channel& a, const Muses02Channel& b) noexcept
{
    if (! (a.settled && b.settled && a.compRamp.remaining <= 0 && b.compRamp.remaining <= 0))
        return false;
    const bool character = a.bypassCharacter.load (std::memory_order_relaxed);
    const bool output = a.bypassOutputStage.load (std::memory_order_relaxed);
    return character == b.bypassCharacter.load (std::memory_order_relaxed)
        && output == b.bypassOutputStage.load (std::memory_order_relaxed)
        && a.bypassDynamics.load (std::memory_order_relaxed) == b.bypassDynamics.load (std::memory_order_relaxed)
        && a.bypassTone.load (std::memory_order_relaxed) == b.bypassTone.load (std::memory_order_relaxed)
        && character == a.seenCharacterBypass && character == b.seenCharacterBypass
        && output == a.seenOutputBypass && output == b.seenOutputBypass;
}

// Processes samples from start and returns the index of the first one it did not do, which is end
// unless a stage flag changed. The caller must have had true from canProcessAsPair, because the
// settings are read once and taken as fixed.
int Muses02Channel::processPair (Muses02Channel& a, Muses02Channel& b, float* l, float* r, int start, int end) noexcept
{
    using V = korvo::fastmath::Double2;
    namespace fm = korvo::fastmath;
    // Channel a goes into the low lane and b into the high one; _mm_set_pd takes the high lane
    // first. store undoes this in the same order.
    const auto pair = [&a, &b] (auto&& field) { return _mm_set_pd ((double) field (b), (double) field (a)); };
    const auto store = [&a, &b] (V v, auto&& field)
    {
        alignas (16) double lanes[2];
        _mm_store_pd (lanes, v);
        field (a) = lanes[0];
        field (b) = lanes[1];
    };
    const auto select = [] (V mask, V x, V y) { return fm::detail::select (mask, x, y); };
    const auto any = [] (V mask) { return _mm_movemask_pd (mask) != 0; };

    // The flags are the same on both channels here; a change of any of them hands the rest of
    // the block back to processSample at that sample.
    const bool noDynamics = a.bypassDynamics.load (std::memory_order_relaxed);
    const bool noCharacter = a.bypassCharacter.load (std::memory_order_relaxed);
    const bool noOutput = a.bypassOutputStage.load (std::memory_order_relaxed);
    const bool noTone = a.bypassTone.load (std::memory_order_relaxed);
    const auto flagsHold = [&]
    {
        return a.bypassDynamics.load (std::memory_order_relaxed) == noDynamics
            && b.bypassDynamics.load (std::memory_order_relaxed) == noDynamics
            && a.bypassCharacter.load (std::memory_order_relaxed) == noCharacter
            && b.bypassCharacter.load (std::memory_order_relaxed) == noCharacter
            && a.bypassOutputStage.load (std::memory_order_relaxed) == noOutput
            && b.bypassOutputStage.load (std::memory_order_relaxed) == noOutput
            && a.bypassTone.load (std::memory_order_relaxed) == noTone
            && b.bypassTone.load (std::memory_order_relaxed) == noTone;
    };

    // processSample refreshes these caches just inside the stages that use them, so they may be
    // behind here. Both calls do nothing for unchanged settings.
    for (auto* c : { &a, &b })
    {
        c->updateBandGains();
        c->updateSaturationNorm();
    }

    // Settings, fixed while the ramps rest.
    const V compensation = pair ([] (auto& c) { return c.compRamp.target; });
    const V sensitivity = pair ([] (auto& c) { return c.sensitivity; });
    const V attack = pair ([] (auto& c) { return c.attack; });
    const V release = 1.0 - attack;
    const V makeup = pair ([] (auto& c) { return c.makeup; });
    const V blend = pair ([] (auto& c) { return c.blend; });
    const V blendIsOne = _mm_cmpeq_pd (blend, _mm_set1_pd (1.0));
    const V envCoefficient = pair ([] (auto& c) { return c.envCoefficient; });
    const V drive = pair ([] (auto& c) { return c.current.drive; }) + 0.5;
    const V warmth = 0.15 * pair ([] (auto& c) { return c.current.warmth; });
    const V slewLimit = pair ([] (auto& c) { return c.slewLimit; });
    const V inverseSlewLimit = pair ([] (auto& c) { return c.inverseSlewLimit; });
    const V q = 0.6 * pair ([] (auto& c) { return c.current.saturation; });
    // Lanes under this threshold skip the saturation, as the scalar path does; both results are
    // computed and one is selected per lane.
    const V saturating = _mm_cmpge_pd (q, _mm_set1_pd (0.001));
    const V k = 1.0 + 2.0 * q, dryShare = 1.0 - q / 2.0, tanhShare = q / 2.0;
    const V saturationNorm = pair ([] (auto& c) { return c.inverseSaturationNorm; });
    const V impedance = 1.0 - 0.3 * pair ([] (auto& c) { return c.current.outputImpedance; });
    const V rail = pair ([] (auto& c) { return c.current.railVoltage; }) + 0.5;
    const V knee = _mm_max_pd (0.1 * rail, _mm_set1_pd (0.02)), kneeStart = rail - knee;
    const V gB = pair ([] (auto& c) { return c.bandGain[0]; }), gM = pair ([] (auto& c) { return c.bandGain[1]; }),
            gT = pair ([] (auto& c) { return c.bandGain[2]; });
    const V poleHigh = pair ([] (auto& c) { return c.poleHigh; }), poleLow = pair ([] (auto& c) { return c.poleLow; });
    const V inHigh = 1.0 - poleHigh, inLow = 1.0 - poleLow;
    const V mix = pair ([] (auto& c) { return c.current.mix; }), dry = 1.0 - mix;
    const V outputGain = pair ([] (auto& c) { return c.current.outputGain; });
    const V signBit = _mm_set1_pd (-0.0);

    struct BiquadLanes
    {
        V b0, b1, b2, a1, a2, s0, s1;
        V process (V x) noexcept
        {
            const V y = b0 * x + s0;
            s0 = b1 * x - a1 * y + s1;
            s1 = b2 * x - a2 * y;
            return y;
        }
    };
    const auto biquadPair = [&pair] (Biquad Muses02Channel::* f)
    {
        return BiquadLanes { pair ([f] (auto& c) { return (c.*f).b0; }), pair ([f] (auto& c) { return (c.*f).b1; }),
                             pair ([f] (auto& c) { return (c.*f).b2; }), pair ([f] (auto& c) { return (c.*f).a1; }),
                             pair ([f] (auto& c) { return (c.*f).a2; }), pair ([f] (auto& c) { return (c.*f).s0; }),
                             pair ([f] (auto& c) { return (c.*f).s1; }) };
    };

    // State, written back when the run ends.
    V softGain[5], softPrev[5];
    // The state works in local copies from here on. Any exit from the loop has to reach the stores
    // at the end, or the channels would resume from old values.
    for (int c = 0; c < 5; ++c)
    {
        softGain[c] = pair ([c] (auto& ch) { return ch.softGain[c]; });
        softPrev[c] = pair ([c] (auto& ch) { return ch.softPrev[c]; });
    }
    V envelope = pair ([] (auto& c) { return c.envelope; }), slewPrev = pair ([] (auto& c) { return c.slewPrev; });
    V onePoleHigh = pair ([] (auto& c) { return c.onePoleHighState; }), onePoleLow = pair ([] (auto& c) { return c.onePoleLowState; });
    BiquadLanes dcBlocker = biquadPair (&Muses02Channel::dcBlocker), lpHigh = biquadPair (&Muses02Channel::lpHigh),
                lpLow = biquadPair (&Muses02Channel::lpLow);

    // Chunks of samples go through the model stage by stage: the softener's cells are then
    // loops whose sines do not wait on each other, where one sample at a time would be a chain
    // of five. A chunk ends before the first sample at which a stage flag has changed.
    constexpr int chunk = 64;
    V xs[chunk], hs[chunk], args[chunk];
    int i = start;
    while (i < end)
    {
        const int limit = juce::jmin (chunk, end - i);
        int n = 0;
        // Counts the samples over which the flags hold before any audio is touched. The stages
        // below then run on exactly n samples with the flags read at the start.
        while (n < limit && flagsHold())
            ++n;

        for (int s = 0; s < n; ++s)
        {
            xs[s] = _mm_set_pd ((double) r[i + s], (double) l[i + s]);
            hs[s] = xs[s] * compensation;
        }

        if (! noDynamics)
        {
            for (int c = 0; c < 5; ++c)
            {
                // A cell's inputs are known before it runs, so are its sine arguments: when
                // all lie within pi/2 the sines need no range reduction, when all lie within
                // the reduction's range no check per sample.
                V prev = softPrev[c], allNear = _mm_castsi128_pd (_mm_set1_epi32 (-1)), allInRange = allNear;
                for (int s = 0; s < n; ++s)
                {
                    // The arguments use the cell's input, so they must all be computed before the
                    // cell overwrites hs with its output.
                    args[s] = sensitivity * fm::detail::abs (hs[s] - prev);
                    prev = hs[s];
                    allNear = _mm_and_pd (allNear, _mm_cmple_pd (args[s], _mm_set1_pd (1.5707963267948966)));
                    // A NaN fails both comparisons and sends its chunk to the general sine.
                    allInRange = _mm_and_pd (allInRange, _mm_cmplt_pd (args[s], _mm_set1_pd (1.0e6)));
                }
                softPrev[c] = prev;

                V gain = softGain[c];
                const auto cell = [&] (int s, V d)
                {
                    const V g = (1.0 - d) * attack + gain * release;
                    // Clamped to [0, 1] as the scalar path does, NaN kept (max and min
                    // return their second operand when one is NaN).
                    gain = _mm_min_pd (_mm_set1_pd (1.0), _mm_max_pd (_mm_setzero_pd(), g));
                    hs[s] = hs[s] * gain; // exact where the gain is 1
                };
                // A mask of 3 means that the test held in both lanes for the whole chunk.
                if (_mm_movemask_pd (allNear) == 3)
                    for (int s = 0; s < n; ++s)
                        cell (s, fm::detail::sinKernel (args[s]));
                else if (_mm_movemask_pd (allInRange) == 3)
                    for (int s = 0; s < n; ++s)
                        cell (s, fm::detail::sinInRange (args[s]));
                else
                    for (int s = 0; s < n; ++s)
                        cell (s, fm::sin (args[s]));
                softGain[c] = gain;
            }
            // hs holds the fifth cell's output; the stage input is x times the compensation.
            for (int s = 0; s < n; ++s)
            {
                // hs has been overwritten by the cells, so the unsoftened signal is rebuilt from
                // xs for the blend.
                const V u = hs[s] * makeup, h = xs[s] * compensation;
                hs[s] = select (blendIsOne, u, blend * u + (1.0 - blend) * h);
            }
        }

        if (! noCharacter)
        {
            for (int s = 0; s < n; ++s)
            {
                const V h = hs[s];
                envelope = envelope + (h * h - envelope) * envCoefficient;
                hs[s] = (h + warmth * (h * h - envelope)) * drive;
            }
            // The slew limiter feeds back sample to sample, in a loop without the envelope's
            // feedback; the saturation after it is off that path and fills the time it waits.
            // The short series serves when both lanes allow it.
            for (int s = 0; s < n; ++s)
            {
                const V slewArgument = (hs[s] - slewPrev) * inverseSlewLimit;
                // The test needs both lanes, since one call serves both channels; a single large
                // step sends the pair through the full function.
                const V step = _mm_movemask_pd (_mm_cmplt_pd (fm::detail::abs (slewArgument), _mm_set1_pd (0.125))) == 3
                                   ? fm::detail::tanhSmall (slewArgument)
                                   : fm::tanh (slewArgument);
                const V y = slewPrev + slewLimit * step;
                // Clears the lanes whose magnitude is below 1.0e-12 and leaves the others as they
                // are, like the scalar test.
                slewPrev = _mm_andnot_pd (_mm_cmplt_pd (fm::detail::abs (y), _mm_set1_pd (1.0e-12)), y);
                const V h = slewPrev * drive;
                hs[s] = select (saturating, h * dryShare + tanhShare * fm::tanh (h * k) * saturationNorm, h);
            }
        }

        for (int s = 0; s < n; ++s)
        {
            V h = hs[s];

            if (! noOutput)
            {
                h = h * impedance;
                const V magnitude = fm::detail::abs (h);
                const V over = _mm_cmpgt_pd (magnitude, kneeStart);
                // Skips the tangent while both channels stay below the knee.
                if (any (over))
                {
                    const V clipped = kneeStart + knee * fm::tanh ((magnitude - kneeStart) / knee);
                    // Joins the clipped magnitude with the sign bit of h, the vector form of
                    // copysign.
                    h = select (over, _mm_or_pd (_mm_andnot_pd (signBit, clipped), _mm_and_pd (signBit, h)), h);
                }
            }

            h = dcBlocker.process (h);

            if (! noTone)
            {
                const V j = lpHigh.process (h), lo = lpLow.process (j);
                const V v = gT * (h - j) + gB * lo + gM * (j - lo);
                onePoleHigh = poleHigh * onePoleHigh + inHigh * v;
                onePoleLow = poleLow * onePoleLow + inLow * onePoleHigh;
                h = gT * (v - onePoleHigh) + gB * onePoleLow + gM * (onePoleHigh - onePoleLow);
            }

            V out = xs[s] * dry + h * outputGain * mix;
            // softLimit returns values up to 0.98 unchanged, so leaving it out for quiet pairs
            // gives the same result.
            if (any (_mm_cmpgt_pd (fm::detail::abs (out), _mm_set1_pd (0.98))))
                out = fm::detail::perLane (out, Muses02Processor::softLimit);
            const __m128 narrowed = _mm_cvtpd_ps (out);
            l[i + s] = _mm_cvtss_f32 (narrowed);
            r[i + s] = _mm_cvtss_f32 (_mm_shuffle_ps (narrowed, narrowed, 1));
        }

        i += n;
        // A short chunk means that a flag changed at sample i. The state is stored below and the
        // caller passes that sample to processSample, which starts the compensation glide if one
        // is due.
        if (n < limit)
            break;
    }

    for (int c = 0; c < 5; ++c)
    {
        store (softGain[c], [c] (auto& ch) -> double& { return ch.softGain[c]; });
        store (softPrev[c], [c] (auto& ch) -> double& { return ch.softPrev[c]; });
    }
    store (envelope, [] (auto& c) -> double& { return c.envelope; });
    store (slewPrev, [] (auto& c) -> double& { return c.slewPrev; });
    store (onePoleHigh, [] (auto& c) -> double& { return c.onePoleHighState; });
    store (onePoleLow, [] (auto& c) -> double& { return c.onePoleLowState; });
    // Just the two memories of each filter go back; the coefficients did not change during the
    // run.
    for (auto [lanes, f] : { std::pair { &dcBlocker, &Muses02Channel::dcBlocker }, std::pair { &lpHigh, &Muses02Channel::lpHigh },
                             std::pair { &lpLow, &Muses02Channel::lpLow } })
    {
        store (lanes->s0, [f = f] (auto& c) -> double& { return (c.*f).s0; });
        store (lanes->s1, [f = f] (auto& c) -> double& { return (c.*f).s1; });
    }
    // Leaves the field as processSample would with the ramp at rest.
    a.compensation = a.compRamp.target;
    b.compensation = b.compRamp.target;
    return i;
}

//==============================================================================
Muses02Processor::Muses02Processor() = default;
Muses02Processor::~Muses02Processor() = default;

double Muses02Processor::softLimit (double out) noexcept
{
    if (out > 0.98)
        return juce::jmin (0.98 + 0.02 * std::tanh ((out - 0.98) / 0.02), 1.0);
    if (out < -0.98)
        return juce::jmax (-0.98 - 0.02 * std::tanh ((-0.98 - out) / 0.02), -1.0);
    return out;
}

void Muses02Processor::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    Muses02ProcessorParameters p;
    // Pending settings go in before the channels are prepared, because prepare snaps the ramps to
    // their targets. In the opposite order playback would begin with a glide.
    if (shared.takeNowInto (p))
        for (auto& c : channels)
            c.setParameters (p);
    for (auto& c : channels)
        c.prepare (spec);
}

void Muses02Processor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    // Leaves the block untouched and the models frozen, so their state continues from here when
    // processing resumes.
    if (bypassed.load (std::memory_order_acquire))
        return;
    auto& block = context.getOutputBlock();
    const int len = (int) block.getNumSamples();
    const int n = juce::jmin (2, (int) block.getNumChannels());
    if (len == 0 || n == 0)
        return;

    // Both channels get the same set at the same sample, so their ramps run in step.
    shared.take ([this] (const Muses02ProcessorParameters& p)
                 {
                     for (auto& c : channels)
                         c.setParameters (p);
                 });

    // Stereo runs both channel models as one vector whenever the settings rest; samples
    // where a ramp moves or a stage flag changes go through the models one by one.
    if (n == 2)
    {
        auto* l = block.getChannelPointer (0);
        auto* r = block.getChannelPointer (1);
        // The index advances inside the loop. A pair run that stops early falls through to one
        // scalar sample at that index, so the loop moves on even if the run did nothing.
        for (int i = 0; i < len;)
        {
            if (Muses02Channel::canProcessAsPair (channels[0], channels[1]))
            {
                i = Muses02Channel::processPair (channels[0], channels[1], l, r, i, len);
                // Without this exit the scalar lines below would read and write one sample past
                // the end.
                if (i == len)
                    break;
            }
            l[i] = (float) channels[0].processSample ((double) l[i]);
            r[i] = (float) channels[1].processSample ((double) r[i]);
            ++i;
        }
        return;
    }
    // Mono uses the first model alone; the second still receives settings, but its ramps do not
    // advance.
    auto* d = block.getChannelPointer (0);
    for (int i = 0; i < len; ++i)
        d[i] = (float) channels[0].processSample ((double) d[i]);
}

void Muses02Processor::reset()
{
    for (auto& c : channels)
        c.reset();
}

// Settings are brought into range before they are shared, so the audio thread does not have to
// check them.
void Muses02Processor::setParameters (const Muses02ProcessorParameters& p) { shared.write (accepted (p)); }

Muses02ProcessorParameters Muses02Processor::getParameters() const { return shared.read(); }

void Muses02Processor::setStageBypassed (Stage stage, bool bypass) noexcept
{
    // The two flags are stored one after the other and may differ for a moment; canProcessAsPair
    // then returns false and each channel follows its own.
    for (auto& c : channels)
    {
        auto& flag = stage == Character ? c.bypassCharacter : stage == Dynamics ? c.bypassDynamics
                   : stage == OutputStage ? c.bypassOutputStage : c.bypassTone;
        flag.store (bypass);
    }
}

bool Muses02Processor::isStageBypassed (Stage stage) const noexcept
{
    // setStageBypassed writes both channels alike, so the first one speaks for both.
    auto& c = channels[0];
    return (stage == Character ? c.bypassCharacter : stage == Dynamics ? c.bypassDynamics
          : stage == OutputStage ? c.bypassOutputStage : c.bypassTone).load();
}

namespace
{
// These names are part of the saved state: a renamed key would no longer find its switch in states
// stored earlier.
const std::pair<const char*, Muses02Processor::Stage> muses02StageKeys[] = {
    { "bypassCharacter", Muses02Processor::Character },
    { "bypassDynamics", Muses02Processor::Dynamics },
    { "bypassOutputStage", Muses02Processor::OutputStage },
    { "bypassTone", Muses02Processor::Tone },
};
} // namespace

juce::var Muses02Processor::toJson() const
{
    const auto p = getParameters();
    auto* o = new juce::DynamicObject();
    // The var takes shared ownership of the new object at once, so no path has to delete it.
    juce::var v (o);
    ParameterRows::writeJson (*o, p, musesRows);
    // The section switches are settings too: a saved state and an undo step bring them back.
    for (auto [key, stage] : muses02StageKeys)
        o->setProperty (key, isStageBypassed (stage));
    return v;
}

void Muses02Processor::fromJson (const juce::var& state)
{
    if (! state.isObject())
        return;
    // Reading starts from the present settings and not the defaults, and the result passes through
    // setParameters, so loaded values are held to the same ranges.
    auto p = getParameters();
    ParameterRows::readJson (state, p, musesRows);
    setParameters (p);
    if (auto* object = state.getDynamicObject())
        for (auto [key, stage] : muses02StageKeys)
            if (auto* flag = object->getProperties().getVarPointer (key); flag != nullptr && (flag->isBool() || flag->isInt()))
                setStageBypassed (stage, (bool) *flag);
}

std::vector<DspParamDescriptor> Muses02Processor::describeParameters()
{
    // Lists the numeric rows without the stage switches. Drive appears with its slider range up to
    // 1, although setParameters accepts more.
    std::vector<DspParamDescriptor> out;
    ParameterRows::describe (out, musesRows);
    return out;
}
