/*
 * Settings pass through setParameters, which clamps them against one table and leaves them in
 * shared; process takes them into live at the start of a block and derives two bin numbers. It
 * then feeds each channel's rings, mixes the delayed input with the last synthesised block, and
 * calls processFrame after every 512 new samples. processFrame turns the last 2048 samples into a
 * spectrum, reshapes it in stages and overlap-adds the result into the block played next. Within a
 * frame the analysed values stay fixed, so stages judge the input and change only output
 * magnitudes, unit vectors and the extended marks.
 */
#include "DSP/DSEEProcessor.h"
#include "DSP/DoubleLanes.h"
#include "DSP/FastMath.h"

#include <cmath>

namespace
{
using DseeParams = DSEEProcessor::Parameters;

// One row per float setting drives clamping, JSON and the descriptors alike; the member pointer
// lets a plain loop reach the field. The mode is an int and has no row, so each of those methods
// treats it separately.
struct DseeRow { const char* id; const char* label; double min, max, step, def; const char* unit; const char* group; bool log; const char* control; float DseeParams::* member; double acceptMin; };

// acceptMin: the lowest value taken from outside. The crossover reaches down to 1000 Hz, as
// the window's fader does, so that its own default (5000 Hz) lies within its range.
const DseeRow dseeRows[] = {
    { "strength", "Strength", 0, 1, 0.01, 0.4, "%", "Restoration", false, "slider", &DseeParams::strength, 0 },
    { "artifactRemoval", "Artifact", 0, 1, 0.01, 0.5, "%", "Restoration", false, "knob", &DseeParams::artifactRemoval, 0 },
    { "envelopeSmoothing", "Envelope", 0, 1, 0.01, 0.5, "%", "Restoration", false, "knob", &DseeParams::envelopeSmoothing, 0 },
    { "restorationStartHz", "Rest. Freq", 1000, 10000, 100, 5000, "Hz", "Restoration", true, "", &DseeParams::restorationStartHz, 1000 },
    { "crossoverHz", "Crossover", 1000, 16000, 100, 5000, "Hz", "Restoration", true, "", &DseeParams::crossoverHz, 1000 },
    { "transientBoost", "Transient", 0, 1, 0.01, 0.5, "%", "Enhancement", false, "knob", &DseeParams::transientBoost, 0 },
    { "exciterAmount", "Exciter", 0, 1, 0.01, 0.3, "%", "Enhancement", false, "knob", &DseeParams::exciterAmount, 0 },
    { "wetLevel", "Wet", 0, 1, 0.01, 0.5, "%", "Output", false, "slider", &DseeParams::wetLevel, 0 },
};

// An id that is not in the table yields the first row instead of failing, so callers must pass an
// id exactly as written above.
const DseeRow& dseeRow (const char* id)
{
    for (auto& r : dseeRows)
        if (juce::String (r.id) == id)
            return r;
    return dseeRows[0];
}

// Applied before anything reaches shared, so the audio code can use the values without further
// checks. A crossover of 500 becomes 1000 and one of 20000 becomes 16000.
DseeParams clampedDsee (DseeParams p) noexcept
{
    for (auto& r : dseeRows)
    {
        auto& v = p.*r.member;
        // NaN is tested first because jlimit's comparisons are false for it and would let it
        // through. Infinities end at the row's limits.
        v = std::isnan (v) ? (float) r.def : (float) juce::jlimit (r.acceptMin, r.max, (double) v);
    }
    p.mode = juce::jlimit (0, 3, p.mode);
    return p;
}

// The position in this list is the stored mode and also the row of modeRows, so the two must keep
// the same order.
const juce::StringArray modeNames { "Compressed", "Music", "Speech", "Master" };

// strength, artifactRemoval, envelopeSmoothing, restorationStartHz, crossoverHz, transientBoost, exciterAmount
constexpr float modeRows[4][7] = {
    { 0.6f, 0.7f, 0.6f, 3000, 8000, 0.7f, 0.4f },
    { 0.4f, 0.5f, 0.5f, 5000, 10000, 0.5f, 0.3f },
    { 0.5f, 0.6f, 0.4f, 2500, 6000, 0.6f, 0.2f },
    { 0.2f, 0.3f, 0.3f, 6000, 12000, 0.3f, 0.2f },
};
} // namespace

// All buffers get their size here, so processFrame never allocates. logSums has one entry more
// than there are bins because a running sum needs a leading zero.
DSEEProcessor::ChannelData::ChannelData()
    : inputRing (fftSize), outputBlock (hop), overlapAccumulator (fftSize), dryDelay (fftSize), window (fftSize),
      fftBuffer (2 * fftSize), re (bins), im (bins), magnitude (bins), spectralFloor (bins), outMagnitude (bins),
      outCos (bins), outSin (bins), logMagnitude (bins), logSums (bins + 1), logEnvelope (bins), envelopeRatio (bins),
      doubledCos (bins), doubledSin (bins), extended (bins)
{
    // The same window is applied before the forward and after the inverse transform. It is zero at
    // both ends, samples 0 and 2047.
    for (int n = 0; n < fftSize; ++n)
        window[(size_t) n] = 0.5f * (1.0f - std::cos (2.0f * juce::MathConstants<float>::pi * (float) n / (float) (fftSize - 1)));
}

// Leaves window alone, as it is computed just once, and extended, which processFrame clears at the
// start of each frame.
void DSEEProcessor::ChannelData::reset()
{
    for (auto* v : { &inputRing, &outputBlock, &overlapAccumulator, &dryDelay, &fftBuffer })
        std::fill (v->begin(), v->end(), 0.0f);
    for (auto* v : { &re, &im, &magnitude, &spectralFloor, &outMagnitude, &outCos, &outSin, &logMagnitude, &logSums,
                     &logEnvelope, &envelopeRatio, &doubledCos, &doubledSin })
        std::fill (v->begin(), v->end(), 0.0);
    // These go to zero together: process relies on the input position being a multiple of 512 plus
    // samplesSinceFrame, or a run could write past the end of the ring.
    inputPosition = dryPosition = readPosition = samplesSinceFrame = 0;
    frameRms = transientLevel = 0;
}

DSEEProcessor::DSEEProcessor()
{
    // A raised cosine from 0 at j = 0 to 0.5 at j = 8, the crossover bin itself. Entry 1 is about
    // 0.0096, so the tests against 0.01 skip the two lowest bins of the fade.
    for (int j = 0; j < 16; ++j)
        fadeRamp[j] = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * j / 16.0);
}

DSEEProcessor::~DSEEProcessor() = default;

int DSEEProcessor::binOf (float hz, double rate) noexcept
{
    // Truncates to the bin below: 5000 Hz at 44100 gives 232.2, hence 232. The floor of 1 keeps DC
    // out, the ceiling of 1024 holds frequencies above half the rate at the last bin, and NaN
    // gives 1.
    const double b = std::trunc ((double) hz * fftSize / rate);
    return (int) juce::jlimit (1.0, 1024.0, std::isnan (b) ? 1.0 : b);
}

void DSEEProcessor::setParameters (const Parameters& p) { shared.write (clampedDsee (p)); }
DSEEProcessor::Parameters DSEEProcessor::getParameters() const { return shared.read(); }

void DSEEProcessor::setPreset (int index)
{
    // An index out of range is ignored here, whereas setParameters would pull it to the nearest
    // mode.
    if (index < 0 || index > 3)
        return;
    auto p = getParameters();
    p.mode = index;
    setParameters (p);
}

void DSEEProcessor::applyModeRow (int mode)
{
    if (mode < 0 || mode > 3)
        return;
    const auto* r = modeRows[mode];
    // Starts from a fresh record and sets each field, so nothing of the earlier settings survives.
    // Mode 2, for example, gives a restoration start of 2500 Hz and a crossover of 6000 Hz.
    Parameters p;
    p.mode = mode;
    p.strength = r[0]; p.artifactRemoval = r[1]; p.envelopeSmoothing = r[2]; p.restorationStartHz = r[3];
    p.crossoverHz = r[4]; p.transientBoost = r[5]; p.exciterAmount = r[6]; p.wetLevel = 0.5f;
    setParameters (p);
}

juce::var DSEEProcessor::toJson() const
{
    const auto p = getParameters();
    auto* o = new juce::DynamicObject();
    // The var takes a counted reference to the object, so it is freed with the last var that holds
    // it.
    juce::var v (o);
    o->setProperty ("mode", p.mode);
    for (const char* key : { "strength", "artifactRemoval", "envelopeSmoothing", "restorationStartHz", "crossoverHz",
                             "transientBoost", "exciterAmount", "wetLevel" })
        o->setProperty (key, (double) (p.*dseeRow (key).member));
    return v;
}

// Merges into the current settings: a key that is absent or not readable as a number keeps its
// present value. The result goes through setParameters and is clamped there.
void DSEEProcessor::fromJson (const juce::var& state)
{
    if (! state.isObject())
        return;
    auto p = getParameters();
    double x;
    // Converting NaN, an infinity or a huge number to int is undefined, so the value must be
    // finite and is cut to a million either way before the cast. 2.9 becomes mode 2, and 7 ends as
    // mode 3 after clamping.
    if (state.hasProperty ("mode") && DspJson::readNumber (state["mode"], x) && std::isfinite (x))
        p.mode = (int) juce::jlimit (-1.0e6, 1.0e6, x);
    // No finiteness test is needed for these: clamping later turns NaN into the row's default, not
    // into the value held before.
    for (auto& r : dseeRows)
        if (state.hasProperty (r.id) && DspJson::readNumber (state[r.id], x))
            p.*r.member = (float) x;
    setParameters (p);
}

// The mode comes first, then the rows in table order.
std::vector<DspParamDescriptor> DSEEProcessor::describeParameters()
{
    std::vector<DspParamDescriptor> out { DspParamDescriptor::makeEnum ("mode", "Preset", modeNames, 1) };
    for (auto& r : dseeRows)
    {
        auto d = DspParamDescriptor::makeFloat (r.id, r.label, r.min, r.max, r.step, r.def, r.unit, r.group, r.log);
        d.control = r.control;
        out.push_back (d);
    }
    return out;
}

juce::StringArray DSEEProcessor::getPresetNames() { return modeNames; }

//==============================================================================
void DSEEProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    // A rate of zero or less keeps the previous one. The rate has to be settled before the two
    // bins below are computed from it.
    if (spec.sampleRate > 0)
        sampleRate = spec.sampleRate;
    // Takes the settings at once, so that the bins match them before the first block arrives.
    shared.takeNowInto (live);
    crossoverBin = binOf (live.crossoverHz, sampleRate);
    restorationStartBin = binOf (live.restorationStartHz, sampleRate);
    reset();
}

// Clears signal history only; the settings, the bins and the sample rate stay.
void DSEEProcessor::reset()
{
    for (auto& c : channels)
        c.reset();
}

void DSEEProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    // Leaves the block as it came, without the 2048-sample delay. A reset requested meanwhile is
    // not consumed here and takes effect at the first block processed again.
    if (bypassed.load (std::memory_order_acquire))
        return;
    if (resetRequested.exchange (false))
        reset();
    auto& block = context.getOutputBlock();
    const int n = (int) block.getNumSamples();
    // Channels beyond the second pass through unprocessed and undelayed.
    const int numCh = juce::jmin (2, (int) block.getNumChannels());
    if (n == 0 || numCh == 0)
        return;

    // Done once, ahead of the channel loop, so both channels work with the same settings
    // throughout the block.
    if (shared.takeInto (live))
    {
        crossoverBin = binOf (live.crossoverHz, sampleRate);
        restorationStartBin = binOf (live.restorationStartHz, sampleRate);
    }

    const float wet = live.wetLevel, dryShare = 1.0f - wet;
    for (int ch = 0; ch < numCh; ++ch)
    {
        auto& c = channels[ch];
        float* x = block.getChannelPointer ((size_t) ch);
        // Runs up to the next frame. Frames fall every 512 samples, so a run never wraps the
        // ring, and the read position equals the count since the last frame.
        for (int i = 0; i < n;)
        {
            // With 100 samples gathered since the last frame, a block of 480 splits into a run of
            // 412, a frame, and a run of 68.
            const int run = juce::jmin (n - i, hop - c.samplesSinceFrame);
            float* __restrict ring = c.inputRing.data() + c.inputPosition;
            float* __restrict dry = c.dryDelay.data() + c.dryPosition;
            const float* __restrict w = c.outputBlock.data() + c.readPosition;
            float* __restrict io = x + i;
            for (int j = 0; j < run; ++j)
            {
                // The block is processed in place, so the input is saved before the mix overwrites
                // it. The old dry value is read before the new one is stored, and that is what
                // delays it by a full ring of 2048 samples.
                const float in = io[j];
                const float d = dry[j];
                ring[j] = in;
                dry[j] = in;
                io[j] = d * dryShare + w[j] * wet;
            }
            i += run;
            // The mask wraps the position because fftSize is a power of two.
            c.inputPosition = (c.inputPosition + run) & (fftSize - 1);
            c.dryPosition = c.inputPosition;
            c.samplesSinceFrame += run;
            c.readPosition = c.samplesSinceFrame & (hop - 1);
            // The position has already moved on, so it points at the oldest sample, as
            // processFrame expects. The fresh output block is then read from its start.
            if (c.samplesSinceFrame == hop)
            {
                c.readPosition = c.samplesSinceFrame = 0;
                processFrame (c);
            }
        }
    }
}

namespace lanes = korvo::lanes;
using lanes::V, lanes::splat, lanes::pick, lanes::load, lanes::store, lanes::allLanes;

// Stages run in a fixed order: analysis, artifact removal, envelope correction, harmonic
// extension, transient boost, exciter, synthesis. mag, re and im hold the analysis to the end;
// out, ux and uy carry the result from stage to stage.
void DSEEProcessor::processFrame (ChannelData& c) noexcept
{
    const int R = restorationStartBin, C = crossoverBin;
    const auto& p = live;
    float* buf = c.fftBuffer.data();
    {
        // Oldest sample first: the ring from the write position on, then its start.
        const int split = fftSize - c.inputPosition;
        const float* ring = c.inputRing.data();
        const float* w = c.window.data();
        for (int k = 0; k < split; ++k)
            buf[k] = ring[c.inputPosition + k] * w[k];
        for (int k = split; k < fftSize; ++k)
            buf[k] = ring[k - split] * w[k];
    }
    // Works in place: the samples are replaced by interleaved real and imaginary parts, two floats
    // per bin.
    fft.forward (buf);

    double* const mag = c.magnitude.data();
    double* const out = c.outMagnitude.data();
    double* const fl = c.spectralFloor.data();
    double* const re = c.re.data();
    double* const im = c.im.data();
    double* const ux = c.outCos.data();
    double* const uy = c.outSin.data();

    // Magnitudes, floors, energy and the unit vector of each analysed value; a value without
    // magnitude points along the real axis, as atan2 would have it.
    V energyV = _mm_setzero_pd();
    auto analyse = [&] (V r, V i, int k)
    {
        const V raw = _mm_sqrt_pd (r * r + i * i);
        // The tiny offset keeps magnitudes above zero for the divisions and logarithms further
        // down.
        const V m = raw + splat (1e-14);
        store (re + k, r);
        store (im + k, i);
        store (mag + k, m);
        store (out + k, m);
        energyV = energyV + m * m;
        const V f = load (fl + k);
        // The floor rises by 0.05 percent of the distance per frame but falls by 1 percent, so it
        // clings to the quiet level. From a floor of 1, a magnitude of 11 lifts it to 1.005, while
        // silence lowers it to 0.99.
        store (fl + k, f + (m - f) * pick (_mm_cmpgt_pd (m, f), splat (0.0005), splat (0.01)));
        const V some = _mm_cmpgt_pd (raw, _mm_setzero_pd());
        // May divide by zero; the mask in the two stores discards such lanes.
        const V inv = splat (1.0) / raw;
        const V flip = _mm_and_pd (_mm_cmplt_pd (r, _mm_setzero_pd()), _mm_cmpeq_pd (i, _mm_setzero_pd()));
        store (ux + k, pick (some, r * inv, pick (flip, splat (-1.0), splat (1.0))));
        store (uy + k, _mm_and_pd (some, i * inv));
    };
    // Takes bins 0 to 1023 in pairs. The count of bins is odd, so the last one is left for the
    // scalar code, whose arithmetic must stay in step with the lambda.
    for (int k = 0; k < bins - 1; k += 2)
    {
        const __m128 v = _mm_loadu_ps (buf + 2 * k);   // re k, im k, re k+1, im k+1
        analyse (_mm_cvtps_pd (_mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 0, 2, 0))),
                 _mm_cvtps_pd (_mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 1, 3, 1))), k);
    }
    double energy;
    {
        // The last bin on its own.
        const int k = bins - 1;
        const double r = buf[2 * k], i = buf[2 * k + 1], raw = std::sqrt (r * r + i * i), m = raw + 1e-14;
        re[k] = r;
        im[k] = i;
        mag[k] = out[k] = m;
        fl[k] += (m - fl[k]) * (m > fl[k] ? 0.0005 : 0.01);
        ux[k] = raw > 0 ? r / raw : (r < 0 && i == 0 ? -1.0 : 1.0);
        uy[k] = raw > 0 ? i / raw : 0.0;
        double lanes[2];
        store (lanes, energyV);
        energy = lanes[0] + lanes[1] + m * m;
    }

    const double rms = std::sqrt (energy / bins);
    // A smoothed count of onsets, frames with more than twice the RMS of the one before, so it
    // must be computed before frameRms is replaced. A lone onset gives 0.1 and then 0.09, below
    // the boost's threshold of 0.1, so it is boosted for one frame.
    c.transientLevel = 0.9 * c.transientLevel + (rms / (c.frameRms + 1e-14) > 2.0 ? 0.1 : 0.0);
    c.frameRms = rms;

    unsigned char* const extended = c.extended.data();
    // Cleared even when restoration is bypassed, because the exciter reads these marks in either
    // case.
    std::fill (extended, extended + bins, (unsigned char) 0);
    const int fadeFrom = juce::jmax (C - 8, 0);
    // Valid from bin C - 8 upwards only; lower bins would index before the ramp, which is why
    // loops using it start at fadeFrom.
    auto fade = [this, C] (int k) { return k >= C + 8 ? 1.0 : fadeRamp[k - C + 8]; };
    const int L = juce::jmax (C - 8, 1);
    // The source lies an octave down, or two if that would reach the crossover fade. With C = 232,
    // L is 224: bin 300 reads 150, bin 448 reads 112, and bin 896 gets 224, which extendBin
    // refuses.
    auto sourceOf = [L] (int k) { return k / 2 < L ? k / 2 : k / 4; };

    if (! bypassRestoration.load (std::memory_order_relaxed))
    {
        // Amounts below 0.01, the step of these controls, switch a stage off.
        if (p.artifactRemoval >= 0.01f)
        {
            const double amount = p.artifactRemoval;
            // Peak suppression (neighbours k-3..k+3) and hole filling (k-2..k+2), both from the
            // analysed magnitudes. The general form serves the bins near either end.
            auto edgeBin = [mag, out, amount] (int k)
            {
                double sum = 0;
                int count = 0;
                for (int j = juce::jmax (k - 3, 0); j <= juce::jmin (k + 3, 1024); ++j)
                    if (j != k)
                        sum += mag[j], ++count;
                const double m3 = sum / (count + 1e-14) + 1e-14;
                // Peaks above 1.5 times their neighbours' mean are cut, fully from 4.5 times. At 3
                // times the mean the factor is 0.5, so an amount of 0.5 leaves 75 percent.
                if (mag[k] > 1.5 * m3)
                    out[k] *= 1.0 - juce::jlimit (0.0, 1.0, (mag[k] / m3 - 1.5) / 3.0) * amount;
                if (k == 1024)
                    return;
                sum = 0;
                count = 0;
                for (int j = juce::jmax (k - 2, 0); j <= juce::jmin (k + 2, 1024); ++j)
                    if (j != k)
                        sum += mag[j], ++count;
                const double m2 = sum / (count + 1e-14);
                // A bin under half the mean of its nearest neighbours is raised towards it. With
                // mean 1, magnitude 0.2 and amount 0.5, it gains 0.8 * 0.5 * 0.8 = 0.32.
                if (mag[k] < 0.5 * (m2 + 1e-14))
                    out[k] += juce::jmin (2.0 * m2, juce::jmax ((m2 - mag[k]) * amount * 0.8, 0.0));
            };
            const int first = juce::jmax (R, 3), last = 1021;   // interior: full windows
            for (int k = R; k < juce::jmin (first, 1025); ++k)
                edgeBin (k);
            int k = first;
            // The same small offsets as in edgeBin, so that both forms treat a bin alike.
            const V third = splat (1.0 / 3.0), six = splat (1.0 / (6.0 + 1e-14)), four = splat (1.0 / (4.0 + 1e-14));
            const V amountV = splat (amount), holeScale = splat (amount * 0.8);
            for (; k + 1 <= last; k += 2)
            {
                const V mk = load (mag + k);
                const V inner = load (mag + k - 2) + load (mag + k - 1) + load (mag + k + 1) + load (mag + k + 2);
                const V m3 = (inner + load (mag + k - 3) + load (mag + k + 3)) * six + splat (1e-14);
                const V a = lanes::clamp ((mk / m3 - splat (1.5)) * third, 0.0, 1.0);
                const V peak = _mm_cmpgt_pd (mk, splat (1.5) * m3);
                // Starts from the analysed magnitude instead of out, as the two are still equal
                // here. A stage that changed out before this loop would have its work overwritten.
                V o = pick (peak, mk * (splat (1.0) - a * amountV), mk);
                const V m2 = inner * four;
                const V hole = _mm_cmplt_pd (mk, splat (0.5) * (m2 + splat (1e-14)));
                const V add = _mm_min_pd (_mm_max_pd ((m2 - mk) * holeScale, _mm_setzero_pd()), splat (2.0) * m2);
                o = o + _mm_and_pd (hole, add);
                store (out + k, o);
            }
            for (; k <= 1024; ++k)
                edgeBin (k);
        }

        // Envelope, where it is read: from R on for the correction, and at the harmonic
        // extension's source bins. Stored as ln (geometric mean).
        const bool correct = p.envelopeSmoothing >= 0.01f, extend = p.strength >= 0.01f;
        if (correct || extend)
        {
            // Half the window in bins: a smoothing of 0.5 gives 15 / 2 = 7, a window of 15 bins,
            // and the smallest setting gives 1, a window of 3.
            const int h = juce::jmax ((int) (30.0f * juce::jmax (p.envelopeSmoothing, 0.01f)), 3) / 2;
            const int sourceFrom = sourceOf (fadeFrom);
            const int from = correct && extend ? juce::jmin (R, sourceFrom) : (correct ? R : sourceFrom);
            // Starts h bins early so the first envelope value finds its whole window.
            const int logFrom = juce::jmax (from - h, 0);
            double* const logs = c.logMagnitude.data();
            double* const sums = c.logSums.data();        // sums[k + 1] = ln magnitudes over logFrom..k
            double* const logEnv = c.logEnvelope.data();
            double* const ratio = c.envelopeRatio.data();

            V ok = lanes::allSet();
            int k = logFrom;
            for (; k + 1 < bins; k += 2)
            {
                const V x = load (mag + k) + splat (1e-14);
                ok = _mm_and_pd (ok, lanes::logInRange (x));
                store (logs + k, lanes::log (x));
            }
            for (; k < bins; ++k)
                logs[k] = korvo::fastmath::log (mag[k] + 1e-14);
            // If a single lane left the range of the vector logarithm, the whole stretch is redone
            // with the scalar one.
            if (! allLanes (ok))
                for (k = logFrom; k < bins; ++k)
                    logs[k] = korvo::fastmath::log (mag[k] + 1e-14);

            sums[logFrom] = 0;
            // With running sums, a window's mean costs two reads whatever its width.
            for (k = logFrom; k < bins; ++k)
                sums[k + 1] = sums[k] + logs[k];
            auto logEnvAt = [sums, h] (int k)
            {
                // Near the ends the window shrinks and the divisor with it: at bin 1024 with h = 7
                // it covers 8 bins.
                const int lo = juce::jmax (k - h, 0), hi = juce::jmin (k + h, 1024);
                return (sums[hi + 1] - sums[lo]) / (hi - lo + 1);
            };
            const int fullFrom = juce::jmax (from, h), fullTo = bins - h;   // whole windows: k - h >= 0, k + h <= 1024
            for (k = from; k < juce::jmin (fullFrom, bins); ++k)
                logEnv[k] = logEnvAt (k);
            const V perWindow = splat (1.0 / (2 * h + 1));
            for (; k + 1 < fullTo; k += 2)
                store (logEnv + k, (load (sums + k + h + 1) - load (sums + k - h)) * perWindow);
            for (; k < bins; ++k)
                logEnv[k] = logEnvAt (k);
            // envelope / (magnitude + 1e-14) as one exponential.
            ok = lanes::allSet();
            for (k = from; k + 1 < bins; k += 2)
            {
                const V x = load (logEnv + k) - load (logs + k);
                ok = _mm_and_pd (ok, lanes::expInRange (x));
                store (ratio + k, lanes::exp (x));
            }
            for (; k < bins; ++k)
                ratio[k] = korvo::fastmath::exp (logEnv[k] - logs[k]);
            if (! allLanes (ok))
                for (k = from; k < bins; ++k)
                    ratio[k] = korvo::fastmath::exp (logEnv[k] - logs[k]);

            if (correct)
            {
                const double es = 1.5 * p.envelopeSmoothing;
                // With smoothing 0.5 the slope is 0.75: a ratio of 2 gives a gain of 1.75, while a
                // ratio of 3 would give 2.5 and is held at 2.
                auto gain = [es] (V r) { return lanes::clamp (splat (1.0) + splat (es) * (lanes::clamp (r, 0.3, 3.0) - splat (1.0)), 0.5, 2.0); };
                // Multiplies what artifact removal left in out, though the ratio itself comes from
                // the analysed magnitudes.
                for (k = R; k + 1 < bins; k += 2)
                    store (out + k, load (out + k) * gain (load (ratio + k)));
                for (; k < bins; ++k)
                    out[k] *= _mm_cvtsd_f64 (gain (_mm_set_sd (ratio[k])));
            }

            if (extend)
            {
                // Twice the angle of each source bin as a unit vector, straight from its value;
                // a zero or non-finite value takes the angle route.
                double* const dc = c.doubledCos.data();
                double* const ds = c.doubledSin.data();
                const int sourceTo = juce::jmin (L, bins);
                ok = lanes::allSet();
                for (k = sourceFrom; k + 1 < sourceTo; k += 2)
                {
                    const V r = load (re + k), i = load (im + k), q = r * r + i * i;
                    ok = _mm_and_pd (ok, _mm_and_pd (_mm_cmpge_pd (q, splat (2.2250738585072014e-308)), _mm_cmplt_pd (q, splat (1.0e300))));
                    const V inv = splat (1.0) / q;
                    // The double-angle identities, cos 2a = (r² - i²) / q and sin 2a = 2ri / q,
                    // spare the trigonometric calls. The value (0, 1) at 90 degrees becomes (-1,
                    // 0) at 180.
                    store (dc + k, (r * r - i * i) * inv);
                    store (ds + k, splat (2.0) * r * i * inv);
                }
                auto byAngle = [&] (int s)
                {
                    const double a = 2.0 * korvo::fastmath::atan2 (im[s], re[s]);
                    dc[s] = korvo::fastmath::cos (a);
                    ds[s] = korvo::fastmath::sin (a);
                };
                for (; k < sourceTo; ++k)
                    byAngle (k);
                if (! allLanes (ok))
                    for (k = sourceFrom; k < sourceTo; ++k)
                        if (! (re[k] * re[k] + im[k] * im[k] >= 2.2250738585072014e-308 && re[k] * re[k] + im[k] * im[k] < 1.0e300))
                            byAngle (k);

                const double strength = p.strength;
                constexpr double lnTiny = -32.236191301916641;   // ln 1e-14: the envelope is above it
                auto extendBin = [&] (int k)
                {
                    const double d = fade (k);
                    const int s = sourceOf (k);
                    // Skips bins where the fade is negligible, sources that reach into the rebuilt
                    // band, and DC as a source.
                    if (d < 0.01 || s >= L || s == 0)
                        return;
                    const bool take = ! (mag[s] < 3.0 * fl[s]) && ! (mag[k] > 6.0 * fl[k]);
                    const double q = logEnv[s] > lnTiny ? juce::jlimit (0.5, 2.0, ratio[s]) : 1.0;
                    const double t = d * strength;
                    // Blends towards half the source's magnitude. With strength 0.4, full fade,
                    // out 0.1, source 2 and q 1, the result is 0.06 + 0.4 = 0.46. The angle, in
                    // contrast, is replaced outright, even low in the fade.
                    const double v = out[k] * (1.0 - t) + t * 0.5 * mag[s] * q;
                    out[k] = take ? v : out[k];
                    ux[k] = take ? dc[s] : ux[k];
                    uy[k] = take ? ds[s] : uy[k];
                    extended[k] = take;
                };
                // Past the fade every target has weight 1 and the bins of an even-odd pair share
                // their source (k / 2 below 2L, k / 4 up to 4L; beyond, the source is too high).
                const int pairsFrom = (juce::jmax (fadeFrom, C + 8) + 1) & ~1, pairsTo = juce::jmin (bins, 4 * L);
                for (k = fadeFrom; k < juce::jmin (pairsFrom, bins); ++k)
                    extendBin (k);
                const V keep = splat (1.0 - strength);
                for (; k + 1 < pairsTo; k += 2)
                {
                    const int s = sourceOf (k);
                    const double q = logEnv[s] > lnTiny ? juce::jlimit (0.5, 2.0, ratio[s]) : 1.0;
                    // The source has content and the target has none yet.
                    const V fresh = _mm_and_pd (_mm_cmpnlt_pd (splat (mag[s]), splat (3.0 * fl[s])),
                                                _mm_cmpngt_pd (load (mag + k), splat (6.0) * load (fl + k)));
                    const V v = load (out + k) * keep + splat (strength * 0.5 * mag[s] * q);
                    store (out + k, pick (fresh, v, load (out + k)));
                    store (ux + k, pick (fresh, splat (dc[s]), load (ux + k)));
                    store (uy + k, pick (fresh, splat (ds[s]), load (uy + k)));
                    // One bit per lane: the low bit belongs to bin k, the next to k + 1.
                    const int lanes = _mm_movemask_pd (fresh);
                    extended[k] = (unsigned char) (lanes & 1);
                    extended[k + 1] = (unsigned char) (lanes >> 1);
                }
                // Left over only when the range runs up to the last bin, 1024, which has no
                // partner.
                for (; k < pairsTo; ++k)
                    extendBin (k);
            }
        }
    }

    if (! bypassEnhancement.load (std::memory_order_relaxed))
    {
        if (p.transientBoost >= 0.01f && c.transientLevel >= 0.1)
        {
            // An onset level of 0.1 with a boost of 0.5 gives b = 0.025, a lift of 2.5 percent at
            // full fade.
            const double b = 0.5 * c.transientLevel * p.transientBoost;
            int k = fadeFrom;
            for (; k < juce::jmin (C + 8, bins); ++k)
            {
                const double d = fade (k);
                if (d >= 0.01)
                    out[k] *= 1.0 + b * d;
            }
            for (; k < bins; ++k)
                out[k] *= 1.0 + b;
        }
        // Ends below 2C, so the source at k / 2 always lies under the crossover bin.
        if (p.exciterAmount >= 0.01f)
            for (int k = fadeFrom; k < juce::jmin (bins, 2 * C); ++k)
            {
                const double d = fade (k);
                // Bins 0 and 1 would take DC as their source.
                if (d < 0.01 || k <= 1)
                    continue;
                const int s = k / 2;
                if (mag[s] < 3.0 * fl[s])
                    continue;
                const double e = d * p.exciterAmount * 0.12;
                out[k] += mag[s] * e;
                const double ps = korvo::fastmath::atan2 (im[s], re[s]);
                double pk;
                // Where the extension replaced the angle, the analysed one no longer describes the
                // bin, so the doubled source angle is the starting point.
                if (extended[k])
                {
                    const int t = sourceOf (k);
                    pk = 2.0 * korvo::fastmath::atan2 (im[t], re[t]);
                }
                else
                    pk = korvo::fastmath::atan2 (im[k], re[k]);
                // Pulls the angle slightly towards twice the source's: at full fade an exciter
                // amount of 0.3 gives e = 0.036 and a weight of 0.018.
                const double a = pk * (1.0 - e / 2.0) + (e / 2.0) * 2.0 * ps;
                ux[k] = korvo::fastmath::cos (a);
                uy[k] = korvo::fastmath::sin (a);
            }
    }

    // The spectrum to synthesise, as floats: magnitude times the unit vector of its angle.
    for (int k = 0; k < bins - 1; k += 2)
    {
        const V o = load (out + k);
        const __m128 r = _mm_cvtpd_ps (o * load (ux + k)), i = _mm_cvtpd_ps (o * load (uy + k));
        _mm_storeu_ps (buf + 2 * k, _mm_unpacklo_ps (r, i));
    }
    buf[2 * (bins - 1)] = (float) (out[bins - 1] * ux[bins - 1]);
    buf[2 * (bins - 1) + 1] = (float) (out[bins - 1] * uy[bins - 1]);
    // The imaginary parts at DC and Nyquist are not read by the inverse transform.
    fft.inverse (buf);

    float* const acc = c.overlapAccumulator.data();
    const float* const w = c.window.data();
    // Shifts the accumulator by one hop while adding. Running upwards is essential, since each
    // step reads 512 places ahead of where it writes.
    for (int k = 0; k < fftSize - hop; ++k)
        acc[k] = acc[k + hop] + buf[k] * w[k];
    // The newest hop has no earlier frame beneath it, so it is assigned, which also discards the
    // stale values there.
    for (int k = fftSize - hop; k < fftSize; ++k)
        acc[k] = buf[k] * w[k];
    // These 512 samples have now received all four overlapping frames and are final. They are
    // copied out because the next frame shifts the accumulator.
    std::copy (acc, acc + hop, c.outputBlock.data());
}
