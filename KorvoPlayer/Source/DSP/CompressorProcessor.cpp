/*
 * Compresses a block in place with one of three engines chosen by params.mode: a single-band
 * compressor or expander, the multiband processor, or a butter stage with its own slowly moving
 * gains. Settings arrive as a whole record through applyParameters, which clamps it and writes it
 * to shared; process takes it into params at block start, so one block runs on one record.
 * Presets, JSON state and the bridge calls also end in applyParameters. The schema rows supply
 * both the clamping ranges and the ids that double as JSON keys. prepare has to size the buffers
 * before the single-band path does any work.
 */
#include "DSP/CompressorProcessor.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace
{
using Params = CompressorProcessor::Parameters;
using MB = MultiBandCompressorProcessor;

// Holds only what a single-band preset may change. The safety limiter and its ceiling have no
// column, so choosing a preset puts them back to their defaults.
struct SinglePreset { const char* name; float th, knee, att, rel, ratio, makeup; bool look; float mix; int det, dyn; };
const SinglePreset singlePresets[] = {
    { "Default", -10, 0, 30, 150, 4, 0, false, 1, 0, 0 },
    { "Glue Bus", -14, 6, 20, 200, 2, 3, false, 1, 0, 0 },
    { "Punchy Drum", -18, 2, 5, 80, 6, -3, true, 1, 0, 0 },
    { "Vocal Leveler", -22, 8, 30, 300, 3, 5, false, 1, 0, 0 },
    { "Limiter Style", -3, 0, 0.1f, 50, 16, 0, true, 1, 0, 0 },
    { "Parallel Squash", -30, 4, 10, 120, 8, 8, false, 0.4f, 0, 0 },
    { "Transparent", -18, 12, 25, 250, 1.5f, 2, false, 1, 1, 0 },
    { "Expander", -24, 6, 10, 150, 2, 0, false, 1, 0, 1 },
};

// One band's settings in a multiband preset. There is no solo column, so a preset leaves solo at
// its default in the four bands.
struct Band { float th, knee, att, rel, ratio, makeup; bool bypass; };
struct MultiPreset { const char* name; float lo, mid, hi, mix; Band b[4]; };
constexpr Band def { -10, 0, 30, 150, 4, 0, false };
// Reached as bridge presets 8 to 15, with the row position as the index. The three numbers after
// the name are the crossover frequencies in Hz from low to high, then comes the mix, then the
// bands in the same order as mb.bands.
const MultiPreset multiPresets[] = {
    { "Default", 80, 440, 2200, 1, { def, def, def, def } },
    { "Soft Mastering", 80, 500, 2500, 1, { { -12, 6, 30, 250, 2, 2, false }, { -12, 6, 30, 250, 2, 2, false }, { -12, 6, 30, 250, 2, 2, false }, { -12, 6, 30, 250, 2, 2, false } } },
    { "Drum Bus", 100, 600, 3500, 1, { { -18, 0, 10, 100, 4, 4, false }, { -15, 0, 5, 80, 5, 3, false }, { -14, 0, 5, 80, 4, 3, false }, { -20, 0, 2, 60, 3, 2, false } } },
    { "Vocal De-Esser", 200, 1200, 5000, 1, { { -10, 0, 30, 150, 4, 0, true }, { -10, 0, 30, 150, 4, 0, true }, { -10, 0, 30, 150, 4, 0, true }, { -22, 0, 2, 60, 6, 0, false } } },
    { "Glue Bus 4-Band", 120, 800, 4000, 1, { { -10, 4, 20, 180, 3, 3, false }, { -10, 4, 20, 180, 3, 3, false }, { -10, 4, 20, 180, 3, 3, false }, { -10, 4, 20, 180, 3, 3, false } } },
    { "Loudness Maximizer", 80, 500, 3000, 1, { { -8, 2, 5, 80, 6, 4, false }, { -8, 2, 5, 80, 8, 4, false }, { -8, 2, 5, 60, 6, 3, false }, { -8, 2, 5, 50, 4, 2, false } } },
    { "Transparent Control", 100, 700, 3500, 1, { { -18, 10, 30, 300, 1.8f, 1, false }, { -18, 10, 30, 300, 1.8f, 1, false }, { -18, 10, 30, 300, 1.8f, 1, false }, { -18, 10, 30, 300, 1.8f, 1, false } } },
    { "Parallel Crush", 80, 440, 2200, 0.35f, { { -30, 0, 10, 100, 10, 8, false }, { -30, 0, 10, 100, 10, 8, false }, { -30, 0, 10, 100, 10, 8, false }, { -30, 0, 10, 100, 10, 8, false } } },
};

struct ButterPreset { const char* name; float in, out, mix; };
// Bridge presets 16 to 19. An output of 0.5 is neutral, since processButter doubles it.
const ButterPreset butterPresets[] = {
    { "Default", 0, 0.5f, 1 }, { "Gentle Glue", 0.35f, 0.5f, 1 }, { "Punch", 0.6f, 0.55f, 1 }, { "Tight Parallel", 0.5f, 0.45f, 0.8f },
};

// The rows are built on the first call and shared afterwards, so clamping a record does not
// rebuild the whole list for each field.
const std::vector<DspParamDescriptor>& schema()
{
    static const auto rows = CompressorProcessor::describeParameters();
    return rows;
}

// Linear search by id. The ids written in clampedRecord have to match those in describeParameters
// exactly.
const DspParamDescriptor& row (const char* id)
{
    for (auto& r : schema())
        if (r.id == id)
            return r;
    jassertfalse;
    return schema().front();
}

// The order is a contract with toJson and fromJson: fields 0 to 5 line up with their arrays of six
// floats, 6 is bypass and 7 is solo. Reordering the names would store values under the wrong keys.
const char* bandFields[8] = { "threshold", "knee", "attack", "release", "ratio", "makeup", "bypass", "solo" };

juce::String mbKey (int band, int field) { return juce::String ("mb_") + MB::bandKey (band) + "_" + bandFields[field]; }

// Clamps every field of a record into the schema's range; NaN takes the default.
Params clampedRecord (Params p)
{
    // Takes the field by reference and writes the clamped value back, so the record is corrected
    // in place.
    auto c = [] (const char* id, float& v) { v = (float) row (id).clampValue (v); };
    p.mode = (int) row ("mode").clampValue (p.mode);
    c ("single_thresholdDb", p.thresholdDb); c ("single_kneeDb", p.kneeDb); c ("single_attackMs", p.attackMs);
    c ("single_releaseMs", p.releaseMs); c ("single_ratio", p.ratio); c ("single_makeupDb", p.makeupDb);
    c ("single_mix", p.mix); c ("single_ceilingDb", p.ceilingDb);
    p.detector = (int) row ("single_detector").clampValue (p.detector);
    p.dynamicMode = (int) row ("single_dynamicMode").clampValue (p.dynamicMode);
    c ("butter_inputGain", p.butterInputGain); c ("butter_output", p.butterOutput); c ("butter_mix", p.butterMix);
    // Band and crossover limits belong to the multiband class, which clamps its own part of the
    // record.
    p.mb = MB::clamped (p.mb);
    return p;
}

// Falls back when the key is missing or its value can't be read as a number. Non-finite values are
// not filtered here, since clampedRecord deals with them when the record is applied.
float readFloat (const juce::var& obj, const char* key, float fallback)
{
    double x;
    if (obj.hasProperty (key) && DspJson::readNumber (obj[key], x))
        return (float) x;
    return fallback;
}

int readInt (const juce::var& obj, const char* key, int fallback)
{
    double x;
    if (obj.hasProperty (key) && DspJson::readNumber (obj[key], x) && std::isfinite (x))
        return (int) juce::jlimit (-1.0e9, 1.0e9, x);
    return fallback;
}

bool readBool (const juce::var& obj, const char* key, bool fallback)
{
    double x;
    if (obj.hasProperty (key) && DspJson::readNumber (obj[key], x))
        return x != 0.0;
    return fallback;
}

// 20 log10 x for 1e-5 <= x (-100 dB and up), to float rounding: the exponent from the bits,
// the mantissa's logarithm from the atanh series on [sqrt(1/2), sqrt(2)). Straight-line code
// whose only branches are selects between values already computed, so that loops over a block
// of it vectorise (a computation inside a branch would not be moved out of it).
inline float decibelsOf (float x) noexcept
{
    // Worked example: x = 1.5 has exponent 0 and mantissa 1.5, which is above sqrt(2), so it
    // becomes 0.75 with exponent 1. Then s is -0.142857, lnM is -0.28768, and adding 0.69315 and
    // scaling gives about 3.52 dB.
    auto bits = std::bit_cast<std::uint32_t> (x);
    int e = (int) ((bits >> 23) & 0xff) - 127;
    float m = std::bit_cast<float> ((bits & 0x007fffffu) | 0x3f800000u);
    // Halving a large mantissa and raising the exponent leaves the value the same but keeps |s|
    // below about 0.172, where five series terms are enough for float accuracy.
    const bool high = m > 1.41421356f;
    const float half = m * 0.5f;
    m = high ? half : m;
    e += (int) high;
    const float s = (m - 1.0f) / (m + 1.0f), s2 = s * s;
    const float lnM = 2.0f * s * (1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f)))));
    // The factor is 20 / ln 10, which turns a natural logarithm into decibels.
    return 8.68588963806503655f * (lnM + (float) e * 0.693147180559945309f);
}

// The detector's level: 20 log10 of the louder channel, -100 dB for silence, NaN and anything
// quieter, and infinity for an infinite sample (as the library's log10 gives).
inline float levelOf (float d) noexcept
{
    // Computed even for zero, NaN or infinity, where the result is meaningless; the two selects
    // below then discard it. NaN fails both comparisons and so ends at -100.
    const float db = decibelsOf (d);
    const float finite = d <= 3.4028235e38f ? db : std::numeric_limits<float>::infinity();
    return d >= 1.0e-5f ? finite : -100.0f;
}

// 10^(db / 20) for db <= 120, to float rounding: 2^k times 2^f for |f| <= 1/2 (Taylor of e^x
// to x^7). Straight-line, as above.
inline float gainOf (float db) noexcept
{
    // Worked example: 20 dB gives t = 3.3219, k = 3 and x = 0.22314, so p is 1.25 and 1.25 times
    // 2^3 is 10.
    const float t = std::min (std::max (db, -130.0f), 120.0f) * 0.166096404744368117f; // log2 (10) / 20
    // Floats near 12582912 are spaced exactly 1 apart, so the addition rounds t to a whole number
    // and the subtraction recovers it. This depends on the written order of operations: a build
    // option that lets the compiler reassociate floats could cancel the two constants.
    const float k = (t + 12582912.0f) - 12582912.0f; // to nearest, for |t| < 2^22
    const float x = (t - k) * 0.693147180559945309f;
    const float p = 1.0f + x * (1.0f + x * (0.5f + x * (1.0f / 6.0f + x * (1.0f / 24.0f + x * (1.0f / 120.0f + x * (1.0f / 720.0f + x * (1.0f / 5040.0f)))))));
    // Builds 2^k directly from its exponent bits. The clamp above keeps k between -22 and 20, so
    // the biased exponent stays between 105 and 147 and the result is a normal float.
    return p * std::bit_cast<float> ((std::uint32_t) ((int) k + 127) << 23);
}

// The same, 0 at and below -100 dB as the effect's gain stages define it.
inline float gainOfAboveFloor (float db) noexcept
{
    // gainOf stops at -130 dB and never returns zero, so silence needs the select below. The gain
    // is worked out first to keep loops over this function free of branches.
    const float g = gainOf (db);
    return db <= -100.0f ? 0.0f : g;
}

// An odd polynomial, so both polarities are shaped alike, and small inputs pass almost unchanged:
// u = 0.1 gives about 0.0998. Its highest power is u^11, so callers have to bound u first.
double limiterPoly (double u) noexcept
{
    const double u2 = u * u;
    return u * (1.0 + u2 * (-1.0 / 6.0 + u2 * (1.0 / 69.0 + u2 * (-1.0 / 2530.08 + u2 * (1.0 / 224985.6 + u2 * (-1.0 / 9979200.0))))));
}
} // namespace

// Loads the default record and clears the filter states, so the object is consistent before
// prepare. The history vectors are still empty at this point, which reset tolerates.
CompressorProcessor::CompressorProcessor()
{
    params = shared.read();
    multiband.setParameters (params.mb);
    reset();
}

CompressorProcessor::~CompressorProcessor() = default;

// The multiband processor has its own bypass flag, and process checks both, so the two are
// switched together.
void CompressorProcessor::setEnabled (bool on)
{
    bypassed.store (! on);
    multiband.bypassed.store (! on);
}

// Replaces the complete record, so a caller changing one value has to start from getParameters.
// Clamping comes before publishing, which means process only works with values inside the schema's
// ranges.
void CompressorProcessor::applyParameters (const Parameters& in)
{
    const auto p = clampedRecord (in);
    multiband.setParameters (p.mb);
    multiband.bypassed.store (bypassed.load());
    shared.write (p);
}

// Reads the published record, not params, which belongs to process and may lag behind until the
// next block.
CompressorProcessor::Parameters CompressorProcessor::getParameters() const
{
    return shared.read();
}

// Derives the per-sample constants from params; r is the ratio, with infinity standing for
// anything above 15.9. Single-band processing calls this for each part it handles, so new settings
// apply without another prepare.
void CompressorProcessor::setCompressorParams (float r)
{
    const auto& p = params;
    const double sr = sampleRate, s = timeScale;
    threshold = p.thresholdDb;
    knee = p.kneeDb;
    halfKnee = 0.5f * p.kneeDb;
    // At ratio 4 the slope is -0.75, so 10 dB over the threshold asks for 7.5 dB of reduction. An
    // infinite ratio gives -1, which holds the level at the threshold.
    compSlope = 1.0f / r - 1.0f;
    expSlope = r - 1.0f;
    // One-pole smoothing coefficient for the time constant. 30 ms at 44100 Hz is 1323 samples and
    // gives about 0.000756. The lower limit of 1e-7 seconds avoids dividing by zero at 0 ms, where
    // the coefficient becomes practically 1 and the envelope jumps straight to its target.
    attackCoeff = 1.0 - std::exp (-1.0 / (sr * std::max ((double) (p.attackMs * 0.001f), 1e-7)));
    releaseCoeff = 1.0 - std::exp (-1.0 / (sr * std::max ((double) (p.releaseMs * 0.001f), 1e-7)));

    // Maps the attack time to a cycle length of N samples for the Bezier detector. At 44100 Hz, 0
    // ms gives pp = 0.0256 and rate = 0.0128, hence N = 78, while 30 ms gives N = 325. The lower
    // limit on the rate keeps N finite as the attack nears 100 ms.
    const double x = juce::jlimit (0.0, 1.0, (double) p.attackMs / 100.0);
    const double pp = std::pow ((1.0 - x) * 0.4, 4.0);
    const double k = std::pow (s, (s - 1.0) * -0.0375 + 0.5);
    const double rate = std::max (pp / s, 0.0001) / (2.0 / k);
    const double N = rate <= 1e-6 ? 999999.0 : std::trunc (1.0 / rate);
    bezierStep = 0.99999999 / N;
    // Places the end of a cycle between step N - 1 and step N, so rounding in the accumulated
    // phase can't add or lose a sample. With N = 78 the limit is about 0.98734: 77 steps reach
    // 0.98718 and the 78th passes it.
    bezierCycleEnd = 1.0 - bezierStep * N / (N + 1.0);

    const double y = juce::jlimit (0.0, 1.0, (double) p.releaseMs / 500.0);
    const double p2 = std::pow ((1.0 - y) * 0.4, 4.0);
    // The amount the held peak falls per sample, a straight line rather than an exponential. At
    // 44100 Hz a release of 0 ms gives 0.0128, so a full reduction of 1 decays in about 78
    // samples.
    bezierPeakDecay = std::max (p2 / s, 0.00001) / (2.0 / k);
}

// The static curve for a single level, returning a gain change in dB between -72 and 0.
// processSingleBand repeats the same formulas in its block loop, so a change to one has to be made
// in both. Example for compression with threshold -10, ratio 4 and knee 6: at level -10 the knee
// branch gives 9 * -0.75 * 0.5 / 6, about -0.56 dB.
float CompressorProcessor::gainComputer (const Parameters& p, float level) noexcept
{
    const float r = p.ratio > 15.9f ? std::numeric_limits<float>::infinity() : p.ratio;
    const float over = level - p.thresholdDb, h = 0.5f * p.kneeDb;
    float g;
    if (p.dynamicMode != 1)
    {
        const float slope = 1.0f / r - 1.0f;
        if (over <= -h) g = 0.0f;
        else if (over > h) g = over * slope;
        else g = (over + h) * (over + h) * slope * 0.5f / std::max (p.kneeDb, 0.001f);
    }
    else
    {
        const float slope = r - 1.0f;
        if (over >= h) g = 0.0f;
        else if (over <= -h) g = over * slope;
        else g = (over - h) * (over - h) * slope / (std::max (p.kneeDb, 0.001f) * -4.0f);
    }
    return std::isnan (g) ? -72.0f : std::max (g, -72.0f);
}

// Sizes the buffers used by the single-band path, so that processing allocates nothing there. It
// replaces storage that process reads, so the two must not run at the same time.
void CompressorProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0 ? spec.sampleRate : 44100.0;
    timeScale = sampleRate / 44100.0;
    maxBlock = (int) juce::jmax<juce::uint32> (1, spec.maximumBlockSize);
    // Five milliseconds, cut to whole samples: 220 at 44100 Hz. The length stays at least 1, so
    // the history is never empty.
    lookaheadSamples = (int) (0.005 * sampleRate);
    if (lookaheadSamples < 2)
        lookaheadSamples = 1;
    for (auto& h : lookaheadHistory)
        h.assign ((size_t) lookaheadSamples, 0.0f);
    // Has room for the stored history followed by one full block, which delayByLookahead joins
    // together.
    lookaheadScratch.assign ((size_t) (maxBlock + lookaheadSamples), 0.0f);
    dryCopy.setSize (2, maxBlock);
    detectorSignal.setSize (1, maxBlock);
    gainCurve.setSize (1, maxBlock);
    scratch.assign ((size_t) maxBlock, 0.0f);

    // The newest settings are taken before the ramp and coefficients are set up, so the first
    // block starts at the chosen mix instead of fading from an older one.
    shared.takeNowInto (params);
    mixRamp.reset (juce::jmax (1, (int) (0.02 * sampleRate)));
    mixRamp.setCurrentAndTargetValue (params.mix);
    setCompressorParams (params.ratio > 15.9f ? std::numeric_limits<float>::infinity() : params.ratio);

    multiband.prepare ({ sampleRate, (juce::uint32) maxBlock, 2 });
    multiband.bypassed.store (bypassed.load());
    // Comes last because it clears buffers that have only now received their sizes.
    reset();
}

void CompressorProcessor::reset()
{
    for (auto& h : lookaheadHistory)
        std::fill (h.begin(), h.end(), 0.0f);
    envelopeDb = 0;
    dryCopy.clear();
    detectorSignal.clear();
    gainCurve.clear();
    std::fill (scratch.begin(), scratch.end(), 0.0f);
    bezierA = bezierB = bezierC = bezierSum = bezierPhase = bezierPeak = bezierGain = 0;
    for (int ch = 0; ch < 2; ++ch)
    {
        // The butter stage rests at 1, not 0: its averages are used as divisors, and slots of 1
        // mean unity gain.
        posSlot[ch][0] = posSlot[ch][1] = negSlot[ch][0] = negSlot[ch][1] = 1.0;
        posAverage[ch] = negAverage[ch] = 1.0;
        lastOutput[ch] = 0.0;
    }
    slotSelector = false;
    multiband.reset();
}

// Leaves the block untouched when it is empty or bypassed. A mono block passes the same pointer
// for both sides, and the mono flag stops the channel from being written twice.
void CompressorProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    auto& block = context.getOutputBlock();
    const int n = (int) block.getNumSamples();
    const int k = (int) block.getNumChannels();
    if (n == 0 || k == 0 || bypassed.load())
        return;

    shared.takeInto (params);

    if (params.mode == ButterComp)
        processButter (block.getChannelPointer (0), block.getChannelPointer (k > 1 ? 1 : 0), n, k == 1);
    else if (params.mode == MultiBand)
    {
        if (! multiband.bypassed.load())
            multiband.processBuffer (block);
    }
    else if (dryCopy.getNumSamples() > 0)
    {
        // Blocks longer than prepared run in prepared-size parts: nothing grows here.
        const int part = dryCopy.getNumSamples();
        // With 512 samples prepared, a block of 1000 runs as 512 and then 488. Envelope, ramp and
        // lookahead history carry over from one part to the next.
        for (int start = 0; start < n; start += part)
            processSingleBand (block.getChannelPointer (0) + start, block.getChannelPointer (k > 1 ? 1 : 0) + start,
                               juce::jmin (part, n - start), k == 1);
    }
}

void CompressorProcessor::processSingleBand (float* left, float* right, int n, bool mono)
{
    const float r = params.ratio > 15.9f ? std::numeric_limits<float>::infinity() : params.ratio;
    setCompressorParams (r);

    mixRamp.setTargetValue (params.mix);
    // The mix is read once and stays constant for the whole part, while the ramp moves on by n
    // samples. At 44100 Hz, going from 1 to 0 in parts of 512 gives 1, about 0.42, then 0.
    const float m = mixRamp.getCurrentValue();
    mixRamp.skip (n);

    // Output is written over the input, so both detector and mix work from this copy. For mono
    // input the right copy equals the left and doesn't affect the louder-channel detection.
    dryCopy.copyFrom (0, 0, left, n);
    dryCopy.copyFrom (1, 0, right, n);
    float* dl = dryCopy.getWritePointer (0);
    float* dr = dryCopy.getWritePointer (1);
    float* det = detectorSignal.getWritePointer (0);
    float* gain = gainCurve.getWritePointer (0);

    // The static curve depends on each sample alone, so level and target gain are worked out
    // for the whole block first (vectorised); only the detectors run sample by sample.
    const bool expand = params.dynamicMode == 1;
    const float slope = expand ? expSlope : compSlope;
    // The 0.001 limit only prevents a division by zero. With a knee of 0 the two outer cases cover
    // every level, so the knee value is computed but not selected.
    const float kneeScale = expand ? slope / (std::max (knee, 0.001f) * -4.0f) : slope * 0.5f / std::max (knee, 0.001f);
    const float h = halfKnee, th = threshold;
    for (int i = 0; i < n; ++i)
    {
        const float over = levelOf (std::max (std::abs (dl[i]), std::abs (dr[i]))) - th;
        const float straight = over * slope;
        const float toKnee = expand ? over - h : over + h;
        const float inKnee = toKnee * toKnee * kneeScale;
        float g;
        if (! expand)
            g = over <= -h ? 0.0f : (over > h ? straight : inKnee);
        else
            g = over >= h ? 0.0f : (over <= -h ? straight : inKnee);
        const float floored = std::max (g, -72.0f);
        // Catches NaN, which arises when an infinite sample meets a ratio of 1 (infinity times a
        // slope of 0). Without this the envelope would stay NaN from then on.
        det[i] = g != g ? -72.0f : floored;
    }

    const bool bezier = params.detector == 1;
    const bool look = params.lookahead;
    const float makeupLin = params.makeupDb <= -100.0f ? 0.0f : std::pow (10.0f, params.makeupDb / 20.0f);

    if (bezier)
    {
        // The reduction each target asks for (1 - its gain), for the block at once.
        for (int i = 0; i < n; ++i)
            det[i] = std::min (std::max (1.0f - gainOfAboveFloor (det[i]), 0.0f), 1.0f);

        for (int i = 0; i < n; ++i)
        {
            const double red = det[i];
            // Peak hold with a linear fall: a larger reduction is taken at once, and a smaller one
            // only after the held value has dropped to it.
            bezierPeak = std::max (bezierPeak - bezierPeakDecay, red);
            bezierSum += bezierPeak * bezierStep;
            bezierPhase += bezierStep;
            // At the end of a cycle bezierSum is the mean of the held peak over that cycle's
            // samples. It becomes the newest of three control points, and the older two move back
            // by one.
            if (bezierPhase > bezierCycleEnd)
            {
                bezierC = bezierB; bezierB = bezierA; bezierA = bezierSum;
                bezierSum = 0; bezierPhase = 0;
            }
            const double t = bezierPhase;
            // The curve runs from B + C at t = 0 to B + A at t = 1. After the shift the next cycle
            // starts at that same sum, so the gain has no step: with A = 0.4, B = 0.2 and C = 0.1
            // it goes from 0.3 to 0.6, and the next cycle begins at 0.6.
            const double B = bezierB + bezierC * (1 - t) * (1 - t) + 2 * bezierB * t * (1 - t) + bezierA * t * t;
            bezierGain = 1.0 - std::min (B, 0.9999);
            // The same with lookahead: the gain's dB (never below -80) plus the makeup (never
            // below -10) is never at the -100 dB floor, so it is this product.
            gain[i] = makeupLin * (float) bezierGain;
        }
    }
    else
    {
        // Attack when the target falls below the envelope, release when it rises; in dB. The
        // coefficient is looked up, not branched to: on noise the direction changes unpredictably.
        const float coefficients[2] = { (float) releaseCoeff, (float) attackCoeff };
        // The envelope is kept in dB and stored back after the loop, so the next part continues
        // from it. With a 30 ms attack at 44100 Hz and a target of -7.5 dB, it reaches about -4.7
        // dB after 1323 samples.
        float env = envelopeDb;
        for (int i = 0; i < n; ++i)
        {
            const float dd = det[i] - env;
            env += dd * coefficients[dd < 0];
            gain[i] = env;
        }
        envelopeDb = env;
        // The envelope stays within the target's -72..0 dB and the makeup within -10..20 dB, so
        // makeup x envelope gain is the gain of their sum in dB, with or without lookahead.
        const float makeupDb = params.makeupDb;
        for (int i = 0; i < n; ++i)
            gain[i] = gainOfAboveFloor (gain[i] + makeupDb);
    }

    // The detector ran on the undelayed input, so delaying the audio by the lookahead length
    // makes the gain reduction arrive ahead of the peaks it answers.
    if (look)
        delayByLookahead (dl, dr, n);

    const bool limit = params.safetyLimit;
    // The lower limit of 0.01 keeps the division by ceil below defined.
    const float ceil = std::max (params.ceilingDb <= -100.0f ? 0.0f : std::pow (10.0f, params.ceilingDb / 20.0f), 0.01f);
    const float dry = 1.0f - m;
    for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
    {
        const float* x = ch == 0 ? dl : dr;
        float* out = ch == 0 ? left : right;
        if (! limit)
        {
            // Wet and dry both come from the copy, which lookahead has already delayed, so they
            // stay aligned and don't comb-filter. Makeup gain is part of gain and so reaches only
            // the wet share.
            for (int i = 0; i < n; ++i)
                out[i] = x[i] * gain[i] * m + x[i] * dry;
            continue;
        }
        for (int i = 0; i < n; ++i)
        {
            const float y = x[i] * gain[i] * m + x[i] * dry;
            // The limiter acts on the finished mix, not on the wet signal alone. Clamping bounds
            // the polynomial's input, so a very large sample flattens out instead of growing with
            // the high powers.
            const double u = juce::jlimit (-1.5707963, 1.5707963, (double) (y / ceil));
            out[i] = (float) (ceil * limiterPoly (u));
        }
    }
}

// Delays both channels in place by d samples, for any n up to the prepared block size, including n
// smaller than d. With history 1 2 3 and input 4 5, the joined buffer is 1 2 3 4 5, the output is
// 1 2 and the new history is 3 4 5.
void CompressorProcessor::delayByLookahead (float* l, float* r, int n)
{
    // Each channel's history holds its last lookaheadSamples input samples, oldest first.
    const int d = lookaheadSamples;
    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = ch == 0 ? l : r;
        float* history = lookaheadHistory[ch].data();
        float* joined = lookaheadScratch.data();
        std::copy (history, history + d, joined);
        std::copy (x, x + n, joined + d);
        std::copy (joined, joined + n, x);
        std::copy (joined + n, joined + n + d, history);
    }
}

// Tracks the positive and negative sides of the driven signal separately and blends their gains by
// the sample's position. At input gain 0, E and D are 1 and K is 0, so the states stay put; from
// their rest value, with neutral output and full mix, the signal passes unchanged.
void CompressorProcessor::processButter (float* left, float* right, int n, bool mono)
{
    const double G = params.butterInputGain, O = params.butterOutput, W = params.butterMix;
    // Input gain 0 to 1 maps to 0 to 14 dB of drive, at most a factor of about 5.01. D takes back
    // part of it after the gain stage: about 3.67 at full drive.
    const double E = std::pow (10.0, G * 14.0 / 20.0);
    const double K = G / 135.0 * 0.012;
    const double Q = 2.0 * O;
    const double D = (E - 1.0) / 1.5 + 1.0;
    const double s = sampleRate / 44100.0;
    bool selector = slotSelector;

    for (int i = 0; i < n; ++i)
    {
        // Two sets of slots take turns from sample to sample. The selector is saved after the
        // loop, so a block of odd length doesn't disturb the alternation.
        const int pair = selector ? 0 : 1;
        const float inL = left[i];
        // Both inputs are read before either output is written, because in mono the two pointers
        // refer to the same samples.
        const float inR = mono ? left[i] : right[i];
        for (int ch = 0; ch < 2; ++ch)
        {
            const double x = ch == 0 ? inL : inR;
            const double v = E * x;
            // The adaptation slows as the previous output gets louder, and the division by s keeps
            // its speed in time similar across sample rates.
            const double c = K / (std::abs (lastOutput[ch]) + 1.0) / s;
            const double pos = std::max (0.0, v + 1.0), neg = std::max (0.0, 1.0 - v);
            // The two weights add up to 1: v = 0.5 gives 0.75 and 0.25, and beyond plus or minus 1
            // one side takes over completely.
            const double wPos = std::min (pos / 2.0, 1.0), wNeg = std::min (neg / 2.0, 1.0);
            posAverage[ch] = (1 - c) * posAverage[ch] + c * pos * pos;
            negAverage[ch] = (1 - c) * negAverage[ch] + c * neg * neg;
            // Only the side matching the sample's sign adapts. Its target is the inverse square of
            // the average, so an average above 1 pulls the gain below unity.
            if (v > 0)
                posSlot[ch][pair] = (1 - c) * posSlot[ch][pair] + c * std::pow (1.0 / posAverage[ch], 2.0);
            else
                negSlot[ch][pair] = (1 - c) * negSlot[ch][pair] + c * std::pow (1.0 / negAverage[ch], 2.0);
            const double gain = wNeg * negSlot[ch][pair] + wPos * posSlot[ch][pair];
            double y = v * gain / D;
            if (Q != 1.0) y *= Q;
            if (W != 1.0) y = (1 - W) * x + W * y;
            if (! std::isfinite (y))
            {
                // A state driven out of range starts over instead of ringing forever.
                posSlot[ch][0] = posSlot[ch][1] = negSlot[ch][0] = negSlot[ch][1] = posAverage[ch] = negAverage[ch] = 1.0;
                y = 0.0;
            }
            // Stores the value after output gain and mix, so those settings also influence how
            // fast the next sample adapts.
            lastOutput[ch] = y;
            if (ch == 0) left[i] = (float) y;
            else if (! mono) right[i] = (float) y;
        }
        selector = ! selector;
    }
    slotSelector = selector;
}

// ---- state, schema, presets --------------------------------------------------------

juce::var CompressorProcessor::toJson() const
{
    const auto p = getParameters();
    auto* o = new juce::DynamicObject();
    // The var takes shared ownership of the object at once, so it is released when the last
    // reference goes.
    juce::var result (o);
    o->setProperty ("mode", p.mode);
    o->setProperty ("singleBandPresetIndex", singleBandPresetIndex);
    o->setProperty ("multiBandPresetIndex", multiBandPresetIndex);
    o->setProperty ("single_thresholdDb", (double) p.thresholdDb);
    o->setProperty ("single_kneeDb", (double) p.kneeDb);
    o->setProperty ("single_attackMs", (double) p.attackMs);
    o->setProperty ("single_releaseMs", (double) p.releaseMs);
    o->setProperty ("single_ratio", (double) p.ratio);
    o->setProperty ("single_makeupDb", (double) p.makeupDb);
    o->setProperty ("single_lookahead", p.lookahead);
    o->setProperty ("single_mix", (double) p.mix);
    o->setProperty ("single_detector", p.detector);
    o->setProperty ("single_dynamicMode", p.dynamicMode);
    o->setProperty ("single_safetyLimit", p.safetyLimit);
    o->setProperty ("single_ceilingDb", (double) p.ceilingDb);
    o->setProperty ("butter_inputGain", (double) p.butterInputGain);
    o->setProperty ("butter_output", (double) p.butterOutput);
    o->setProperty ("butter_mix", (double) p.butterMix);
    o->setProperty ("butterCompPresetIndex", butterCompPresetIndex);
    for (int b = 0; b < 4; ++b)
    {
        const auto& s = p.mb.bands[(size_t) b];
        const float vals[6] = { s.threshold, s.knee, s.attack, s.release, s.ratio, s.makeup };
        for (int f = 0; f < 6; ++f)
            o->setProperty (mbKey (b, f), (double) vals[f]);
        o->setProperty (mbKey (b, 6), s.bypass);
        o->setProperty (mbKey (b, 7), s.solo);
    }
    o->setProperty ("mb_crossoverLowHz", (double) p.mb.crossoverLowHz);
    o->setProperty ("mb_crossoverMidHz", (double) p.mb.crossoverMidHz);
    o->setProperty ("mb_crossoverHighHz", (double) p.mb.crossoverHighHz);
    o->setProperty ("mb_mix", (double) p.mb.mix);
    return result;
}

// Anything but an object changes nothing. Otherwise reading starts from defaults, not from current
// settings, so state holding only a ratio of 8 resets all other parameters.
void CompressorProcessor::fromJson (const juce::var& v)
{
    if (! v.isObject())
        return;
    Parameters p;
    p.mode = juce::jlimit (0, 2, readInt (v, "mode", 0));
    p.thresholdDb = readFloat (v, "single_thresholdDb", p.thresholdDb);
    p.kneeDb = readFloat (v, "single_kneeDb", p.kneeDb);
    p.attackMs = readFloat (v, "single_attackMs", p.attackMs);
    p.releaseMs = readFloat (v, "single_releaseMs", p.releaseMs);
    p.ratio = readFloat (v, "single_ratio", p.ratio);
    p.makeupDb = readFloat (v, "single_makeupDb", p.makeupDb);
    p.lookahead = readBool (v, "single_lookahead", p.lookahead);
    p.mix = readFloat (v, "single_mix", p.mix);
    p.detector = readInt (v, "single_detector", p.detector);
    p.dynamicMode = readInt (v, "single_dynamicMode", p.dynamicMode);
    p.safetyLimit = readBool (v, "single_safetyLimit", p.safetyLimit);
    p.ceilingDb = readFloat (v, "single_ceilingDb", p.ceilingDb);
    p.butterInputGain = readFloat (v, "butter_inputGain", p.butterInputGain);
    p.butterOutput = readFloat (v, "butter_output", p.butterOutput);
    p.butterMix = readFloat (v, "butter_mix", p.butterMix);
    for (int b = 0; b < 4; ++b)
    {
        auto& s = p.mb.bands[(size_t) b];
        float* vals[6] = { &s.threshold, &s.knee, &s.attack, &s.release, &s.ratio, &s.makeup };
        // The raw text pointer belongs to a temporary string that lives until the end of this
        // statement, so it must not be kept for later use.
        for (int f = 0; f < 6; ++f)
            *vals[f] = readFloat (v, mbKey (b, f).toRawUTF8(), *vals[f]);
        s.bypass = readBool (v, mbKey (b, 6).toRawUTF8(), s.bypass);
        s.solo = readBool (v, mbKey (b, 7).toRawUTF8(), s.solo);
    }
    p.mb.crossoverLowHz = readFloat (v, "mb_crossoverLowHz", p.mb.crossoverLowHz);
    p.mb.crossoverMidHz = readFloat (v, "mb_crossoverMidHz", p.mb.crossoverMidHz);
    p.mb.crossoverHighHz = readFloat (v, "mb_crossoverHighHz", p.mb.crossoverHighHz);
    p.mb.mix = readFloat (v, "mb_mix", p.mb.mix);
    applyParameters (p);
    // Only the remembered preset numbers are restored; the preset values are not applied again, so
    // edits made after choosing a preset survive. A missing number keeps the current one.
    singleBandPresetIndex = readInt (v, "singleBandPresetIndex", singleBandPresetIndex);
    multiBandPresetIndex = readInt (v, "multiBandPresetIndex", multiBandPresetIndex);
    butterCompPresetIndex = readInt (v, "butterCompPresetIndex", butterCompPresetIndex);
}

// The limits here are also the ones clampedRecord enforces, so widening a range changes what the
// audio code can receive. The control hints apply to the last row added and must directly follow
// its push.
std::vector<DspParamDescriptor> CompressorProcessor::describeParameters()
{
    using D = DspParamDescriptor;
    std::vector<D> rows;
    rows.push_back (D::makeEnum ("mode", "Mode", { "Single Band", "Multi Band", "Butter Comp" }, 0, "Compressor"));
    rows.push_back (D::makeFloat ("single_thresholdDb", "Threshold", -50, 10, 0.1, -10, "dB", "Single"));
    rows.push_back (D::makeFloat ("single_kneeDb", "Knee", 0, 30, 0.1, 0, "dB", "Single"));
    rows.push_back (D::makeFloat ("single_attackMs", "Attack", 0, 100, 0.1, 30, "ms", "Single"));
    rows.push_back (D::makeFloat ("single_releaseMs", "Release", 0, 500, 0.1, 150, "ms", "Single"));
    rows.push_back (D::makeFloat ("single_ratio", "Ratio", 1, 16, 0.1, 4, ":1", "Single"));
    rows.push_back (D::makeFloat ("single_makeupDb", "Makeup", -10, 20, 0.1, 0, "dB", "Single"));
    rows.back().control = "dial";
    rows.push_back (D::makeBool ("single_lookahead", "Lookahead", false, "Single"));
    rows.back().control = "toggle";
    rows.push_back (D::makeFloat ("single_mix", "Mix", 0, 1, 0.01, 1, {}, "Output"));
    rows.back().control = "slider";
    rows.push_back (D::makeEnum ("single_detector", "Detector", { "Ballistic", "Bezier" }, 0, "Dynamics"));
    rows.push_back (D::makeEnum ("single_dynamicMode", "Dyn Mode", { "Compress", "Expand" }, 0, "Dynamics"));
    rows.push_back (D::makeBool ("single_safetyLimit", "Safety", false, "Output"));
    rows.back().control = "toggle";
    rows.push_back (D::makeFloat ("single_ceilingDb", "Ceiling", -6, 6, 0.1, 0, "dB", "Output"));
    rows.back().control = "dial";
    rows.push_back (D::makeFloat ("butter_inputGain", "Input Gain", 0, 1, 0.01, 0, {}, "Butter"));
    rows.back().control = "dial";
    rows.push_back (D::makeFloat ("butter_output", "Output", 0, 1, 0.01, 0.5, {}, "Butter"));
    rows.back().control = "dial";
    rows.push_back (D::makeFloat ("butter_mix", "Mix", 0, 1, 0.01, 1, {}, "Butter"));
    rows.back().control = "slider";
    for (auto r : MB::describeParameters())
    {
        // The prefix makes the band ids unique beside the single-band ones and matches the keys
        // used in the saved state.
        r.id = "mb_" + r.id;
        rows.push_back (r);
    }
    return rows;
}

juce::StringArray CompressorProcessor::getPresetNames (int mode)
{
    if (mode == SingleBand)
        return presetNamesOf (singlePresets);
    if (mode == MultiBand)
        return presetNamesOf (multiPresets);
    return presetNamesOf (butterPresets);
}

// The order of the three lists has to match the index ranges in applyBridgePreset.
juce::StringArray CompressorProcessor::getAllPresetNames()
{
    auto names = getPresetNames (SingleBand);
    names.addArray (getPresetNames (MultiBand));
    names.addArray (getPresetNames (ButterComp));
    return names;
}

// Starts from a default record, so a preset also resets the settings of the other two modes. Index
// 0 and indices outside the table load plain defaults for the chosen mode.
void CompressorProcessor::setPresetForMode (int mode, int index)
{
    Parameters p;
    p.mode = mode;
    if (index > 0)
    {
        if (mode == SingleBand && index < (int) std::size (singlePresets))
        {
            const auto& s = singlePresets[index];
            p.thresholdDb = s.th; p.kneeDb = s.knee; p.attackMs = s.att; p.releaseMs = s.rel; p.ratio = s.ratio;
            p.makeupDb = s.makeup; p.lookahead = s.look; p.mix = s.mix; p.detector = s.det; p.dynamicMode = s.dyn;
        }
        else if (mode == ButterComp && index < (int) std::size (butterPresets))
        {
            const auto& s = butterPresets[index];
            p.butterInputGain = s.in; p.butterOutput = s.out; p.butterMix = s.mix;
        }
        else if (mode != SingleBand && mode != ButterComp && index < (int) std::size (multiPresets))
        {
            const auto& s = multiPresets[index];
            p.mb.crossoverLowHz = s.lo; p.mb.crossoverMidHz = s.mid; p.mb.crossoverHighHz = s.hi; p.mb.mix = s.mix;
            for (int b = 0; b < 4; ++b)
            {
                auto& d = p.mb.bands[(size_t) b];
                const auto& src = s.b[b];
                d.threshold = src.th; d.knee = src.knee; d.attack = src.att; d.release = src.rel;
                d.ratio = src.ratio; d.makeup = src.makeup; d.bypass = src.bypass;
            }
        }
    }
    applyParameters (p);
    if (mode == SingleBand) singleBandPresetIndex = index;
    else if (mode == MultiBand) multiBandPresetIndex = index;
    else butterCompPresetIndex = index;
}

// Splits one flat index into mode and row: 11 becomes multiband row 3, Vocal De-Esser, and 17
// becomes butter row 1, Gentle Glue. Anything outside 0 to 19 restores the default parameters and
// leaves the remembered preset numbers alone.
void CompressorProcessor::applyBridgePreset (int i)
{
    if (i >= 0 && i < 8) setPresetForMode (SingleBand, i);
    else if (i >= 8 && i < 16) setPresetForMode (MultiBand, i - 8);
    else if (i >= 16 && i < 20) setPresetForMode (ButterComp, i - 16);
    else applyParameters (Parameters {});
}

// Restores parameters only; the bypass state and the remembered preset numbers stay as they are.
void CompressorProcessor::resetFromBridge()
{
    applyParameters (Parameters {});
}
