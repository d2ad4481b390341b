/*
 * Places a stereo signal around the listener: it encodes both channels as virtual sources into 16
 * third-order ambisonic channels, optionally runs a 16-line feedback reverb on them, and folds
 * them down to two ears by FFT convolution with head-related responses. Setters clean the values,
 * derive the encoding gains under paramLock and publish the whole set; process() takes it over
 * into live, which the audio code reads. prepare() has to run first, since it sizes the buffers,
 * loads the responses and transforms them. reset() only raises a flag for the next block to act
 * on.
 */
#include "DSP/AmbisonicSpatialProcessor.h"
#include "Utils/AssetsManager.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <algorithm>
#include <cmath>

namespace
{
using P = AmbisonicSpatialProcessor::Parameters;
constexpr int N = AmbisonicSpatialProcessor::numAmbiChannels;

// Channels whose harmonic keeps its sign when left and right swap (y -> -y), and those
// that flip it: the right ear is the left ear's mirror image.
constexpr bool isAntisymmetric (int c) noexcept
{
    // These are the entries of encodingGains() with an odd power of y, so the list depends on that
    // channel order. processChunk() sums them in side and the rest in mid.
    return c == 1 || c == 4 || c == 5 || c == 9 || c == 10 || c == 11;
}

struct PresetRow
{
    const char* name;
    float width, elevation;
    bool reverb;
    float room, decay, damping, wet, mix;
};
// The position is the preset index; setPreset() repeats the count of 8 as its bound.
constexpr PresetRow presetRows[8] = {
    { "Default", 90, 0, false, 0.5f, 1.5f, 0.5f, 0.3f, 1.0f },
    { "FrontStage", 30, -12, false, 0.5f, 1.5f, 0.5f, 0.3f, 1.0f },
    { "WideHall", 155, 18, true, 0.85f, 3.2f, 0.3f, 0.5f, 1.0f },
    { "Immersive", 180, 55, true, 1.0f, 5.0f, 0.2f, 0.65f, 1.0f },
    { "ConcertHall", 115, 10, true, 1.0f, 4.5f, 0.4f, 0.55f, 0.95f },
    { "IntimateRoom", 40, -18, true, 0.3f, 0.35f, 0.85f, 0.12f, 1.0f },
    { "HeadTracking", 135, 0, false, 0.5f, 1.5f, 0.5f, 0.3f, 1.0f },
    { "SubtleSpace", 95, 25, true, 0.45f, 1.0f, 0.6f, 0.22f, 0.88f },
};

// Values from outside: NaN and infinities take the default, the rest stays in a range that
// cannot make the output louder than its input allows (mix and wet above 1 would).
float sane (float v, float def, float lo, float hi) noexcept
{
    // The finite test has to come first, because NaN fails both comparisons in jlimit() and would
    // pass through.
    return std::isfinite (v) ? juce::jlimit (lo, hi, v) : def;
}

P sanitised (P p) noexcept
{
    const P d;
    // Angles may span many turns, since they only reach sin and cos. At the limit a float still
    // resolves about a thousandth of a degree.
    for (auto* a : { &p.azimuth, &p.yaw, &p.roll })
        *a = sane (*a, 0.0f, -1.0e4f, 1.0e4f);
    p.elevation = sane (p.elevation, 0.0f, -1.0e4f, 1.0e4f);
    p.pitch = sane (p.pitch, 0.0f, -1.0e4f, 1.0e4f);
    p.width = sane (p.width, d.width, -1.0e4f, 1.0e4f);
    p.reverbRoomSize = sane (p.reverbRoomSize, d.reverbRoomSize, 0.3f, 1.0f);
    p.reverbDecay = sane (p.reverbDecay, d.reverbDecay, 0.0f, 10.0f);
    p.reverbDamping = sane (p.reverbDamping, d.reverbDamping, 0.0f, 1.0f);
    p.reverbLowFreq = sane (p.reverbLowFreq, d.reverbLowFreq, 20.0f, 1000.0f);
    p.reverbHighFreq = sane (p.reverbHighFreq, d.reverbHighFreq, 1000.0f, 16000.0f);
    p.reverbWet = sane (p.reverbWet, d.reverbWet, 0.0f, 1.0f);
    p.mix = sane (p.mix, d.mix, 0.0f, 1.0f);
    return p;
}

// Exact comparison works because sanitised() has removed NaN, which never equals itself and would
// report a change each time.
bool sameDirections (const P& a, const P& b) noexcept
{
    return a.azimuth == b.azimuth && a.elevation == b.elevation && a.width == b.width && a.yaw == b.yaw
        && a.pitch == b.pitch && a.roll == b.roll;
}

// Covers the fields rebuildReverb() depends on. reverbWet and reverbEnabled are read directly in
// processChunk(), so changing them needs no rebuild.
bool sameReverb (const P& a, const P& b) noexcept
{
    return a.reverbRoomSize == b.reverbRoomSize && a.reverbDecay == b.reverbDecay && a.reverbDamping == b.reverbDamping
        && a.reverbLowFreq == b.reverbLowFreq && a.reverbHighFreq == b.reverbHighFreq;
}

// Trial division by the primes found so far, up to the square root of c. For c = 49 the divisors
// 2, 3 and 5 fail, then 49 % 7 == 0 rejects it.
std::vector<int> firstPrimes (int count)
{
    std::vector<int> out;
    out.reserve ((size_t) count);
    for (int c = 2; (int) out.size() < count; ++c)
    {
        bool prime = true;
        for (int p : out)
        {
            if (p * p > c)
                break;
            if (c % p == 0)
            {
                prime = false;
                break;
            }
        }
        if (prime)
            out.push_back (c);
    }
    return out;
}

const std::vector<int>& primeTable()
{
    // The constructor already asks for this table, so rebuildReverb() finds it built when it runs
    // on the audio thread.
    static const std::vector<int> table = firstPrimes (5000);
    return table;
}

using Dir = AmbisonicSpatialProcessor::Direction;
// Turns x towards y. As +y is the listener's left, a positive angle turns left.
Dir rotZ (Dir v, double deg) noexcept
{
    const double a = juce::degreesToRadians (deg), c = std::cos (a), s = std::sin (a);
    return { c * v.x - s * v.y, s * v.x + c * v.y, v.z };
}
Dir rotY (Dir v, double deg) noexcept   // raises x towards z
{
    const double a = juce::degreesToRadians (deg), c = std::cos (a), s = std::sin (a);
    return { c * v.x - s * v.z, v.y, s * v.x + c * v.z };
}
Dir rotX (Dir v, double deg) noexcept   // turns y towards z
{
    const double a = juce::degreesToRadians (deg), c = std::cos (a), s = std::sin (a);
    return { v.x, c * v.y - s * v.z, s * v.y + c * v.z };
}

// Audio EQ Cookbook shelves, Q 0.707, in double and stored as float.
template <typename Shelf>
void designShelf (Shelf& f, bool high, double freq, double gain, double sr) noexcept
{
    const double w0 = 2.0 * juce::MathConstants<double>::pi * freq / sr, cs = std::cos (w0);
    // gain is a linear amplitude and A its square root, as the cookbook formulas expect. The floor
    // keeps A above zero. At gain 1 numerator and denominator match, so the filter passes its
    // input unchanged.
    const double A = std::sqrt (std::max (gain, 1e-15)), beta = std::sin (w0) * std::sqrt (A) / 0.707;
    double b0, b1, b2, a0, a1, a2;
    if (high)
    {
        b0 = A * ((A + 1) + (A - 1) * cs + beta); b1 = -2 * A * ((A - 1) + (A + 1) * cs); b2 = A * ((A + 1) + (A - 1) * cs - beta);
        a0 = (A + 1) - (A - 1) * cs + beta; a1 = 2 * ((A - 1) - (A + 1) * cs); a2 = (A + 1) - (A - 1) * cs - beta;
    }
    else
    {
        b0 = A * ((A + 1) - (A - 1) * cs + beta); b1 = 2 * A * ((A - 1) - (A + 1) * cs); b2 = A * ((A + 1) - (A - 1) * cs - beta);
        a0 = (A + 1) + (A - 1) * cs + beta; a1 = -2 * ((A - 1) + (A + 1) * cs); a2 = (A + 1) + (A - 1) * cs - beta;
    }
    f.b0 = (float) (b0 / a0); f.b1 = (float) (b1 / a0); f.b2 = (float) (b2 / a0);
    f.a1 = (float) (a1 / a0); f.a2 = (float) (a2 / a0);
}
} // namespace

AmbisonicSpatialProcessor::AmbisonicSpatialProcessor()
{
    primes = primeTable();
    setParameters (Parameters {});
    // Locked only now, because setParameters() takes the same non-recursive mutex. It computes
    // gains only when a direction changes, so the starting ones are derived here and published.
    const std::lock_guard<std::mutex> l (paramLock);
    published.left = encodingGains (sourceDirection (published.parameters, 1));
    published.right = encodingGains (sourceDirection (published.parameters, -1));
    shared.write (published);
}

AmbisonicSpatialProcessor::~AmbisonicSpatialProcessor() = default;

//==============================================================================
Dir AmbisonicSpatialProcessor::sourceDirection (const Parameters& p, int side) noexcept
{
    Dir d { 1.0, 0.0, 0.0 };
    // The turns do not commute: the pair is spread by the width, raised and turned, and then roll,
    // pitch and yaw move the finished scene. With width 90 the left source (side 1) starts at +45
    // degrees, x = y = 0.707. At width 180 the pair lies on the y axis, which the elevation turn
    // leaves in place.
    d = rotZ (d, side * p.width * 0.5);
    d = rotY (d, p.elevation);
    d = rotZ (d, p.azimuth);
    d = rotX (d, p.roll);
    d = rotY (d, p.pitch);
    return rotZ (d, p.yaw);
}

// Real spherical harmonics up to order 3, scaled so that the squares within order l sum to 2l + 1.
// This needs d of unit length, which the rotations keep. A source straight ahead (1, 0, 0) gives 1
// in channel 0, 1.732 in channel 3 and 0 in the isAntisymmetric() channels.
AmbisonicSpatialProcessor::Gains AmbisonicSpatialProcessor::encodingGains (const Dir& d) noexcept
{
    const float x = (float) d.x, y = (float) d.y, z = (float) d.z;
    const float s3 = std::sqrt (3.0f), s15 = std::sqrt (15.0f), s5 = std::sqrt (5.0f), s7 = std::sqrt (7.0f);
    const float s105 = std::sqrt (105.0f), s35_8 = std::sqrt (35.0f / 8.0f), s21_8 = std::sqrt (21.0f / 8.0f);
    return { 1.0f,
             s3 * y, s3 * z, s3 * x,
             s15 * x * y, s15 * y * z, s5 / 2 * (3 * z * z - 1), s15 * x * z, s15 / 2 * (x * x - y * y),
             s35_8 * y * (3 * x * x - y * y), s105 * x * y * z, s21_8 * y * (5 * z * z - 1), s7 / 2 * z * (5 * z * z - 3),
             s21_8 * x * (5 * z * z - 1), s105 / 2 * z * (x * x - y * y), s35_8 * x * (x * x - 3 * y * y) };
}

std::array<int, N> AmbisonicSpatialProcessor::reverbLineLengths (float roomSize, double sr)
{
    const auto& pr = primeTable();
    const int t = juce::jlimit (1, 30, (int) std::nearbyint (roomSize * 20.0f + 5.0f));
    const int m = std::max (1, (t * 26) >> 8);
    const float v = (float) std::abs (t - m) / 16.0f;
    std::array<int, N> out {};
    int index = m;
    for (int k = 0; k < N; ++k)
    {
        if (k > 0)
            index = (int) std::nearbyint ((float) index + std::max (1.0f, (float) m + (float) k * v));
        const int prime = index >= 0 && index < (int) pr.size() ? pr[(size_t) index] : 0;
        // A length of at least 1 keeps the read and the wrap in processChunk() valid.
        out[(size_t) k] = prime > 0 ? std::max (1, (int) (sr * ((double) prime / 10.0 / 1000.0))) : 1;
    }
    return out;
}

//==============================================================================
void AmbisonicSpatialProcessor::setParameters (const Parameters& in)
{
    const auto p = sanitised (in);
    const std::lock_guard<std::mutex> l (paramLock);
    // Kept to find what changed: gains are recomputed only for new directions, and the generation
    // count tells the audio side that delay lines and shelves no longer fit. The set is published
    // in one write under the lock, so two setters cannot interleave.
    const auto old = published.parameters;
    published.parameters = p;
    if (! sameDirections (old, p))
    {
        published.left = encodingGains (sourceDirection (p, 1));
        published.right = encodingGains (sourceDirection (p, -1));
    }
    if (! sameReverb (old, p))
        ++published.reverbGeneration;
    shared.write (published);
}

P AmbisonicSpatialProcessor::getParameters() const
{
    const std::lock_guard<std::mutex> l (paramLock);
    return published.parameters;
}

AmbisonicSpatialProcessor::Shared AmbisonicSpatialProcessor::getShared() const
{
    const std::lock_guard<std::mutex> l (paramLock);
    return published;
}

// Starts from default Parameters, not the current ones, so azimuth, yaw, pitch, roll and the
// reverb corner frequencies go back to their defaults too. An index outside 0 to 7 changes
// nothing.
void AmbisonicSpatialProcessor::setPreset (int index)
{
    if (index < 0 || index >= 8)
        return;
    const auto& r = presetRows[index];
    Parameters p;
    p.width = r.width; p.elevation = r.elevation; p.reverbEnabled = r.reverb; p.reverbRoomSize = r.room;
    p.reverbDecay = r.decay; p.reverbDamping = r.damping; p.reverbWet = r.wet; p.mix = r.mix;
    setParameters (p);
}

juce::StringArray AmbisonicSpatialProcessor::getPresetNames()
{
    juce::StringArray names;
    for (auto& r : presetRows)
        names.add (juce::translate (r.name));
    return names;
}

// The reverb ids here, such as revRoom, differ from the keys in toJson(); applyDescriptorValues()
// maps them to the fields.
std::vector<DspParamDescriptor> AmbisonicSpatialProcessor::describeParameters()
{
    struct Row { const char* id; const char* label; const char* unit; const char* control; bool log; double mn, mx, def; };
    static const Row rows[] = {
        { "azimuth", "Azimuth", "deg", "knob", false, -180, 180, 0 },
        { "elevation", "Elevation", "deg", "knob", false, -90, 90, 0 },
        { "width", "Width", "deg", "knob", false, 0, 180, 90 },
        { "yaw", "Yaw", "deg", "knob", false, -180, 180, 0 },
        { "pitch", "Pitch", "deg", "knob", false, -90, 90, 0 },
        { "roll", "Roll", "deg", "knob", false, -180, 180, 0 },
        { "revEnable", "Reverb On", "", "toggle", false, 0, 1, 0 },
        { "revRoom", "Room Size", "", "knob", false, 0.3, 1, 0.5 },
        { "revDecay", "Decay", "s", "knob", false, 0.1, 10, 1.5 },
        { "revDamp", "Damping", "", "knob", false, 0, 1, 0.5 },
        { "revLow", "Low Freq", "Hz", "", true, 20, 1000, 200 },
        { "revHigh", "High Freq", "Hz", "", true, 1000, 16000, 4000 },
        { "revWet", "Reverb Wet", "", "slider", false, 0, 1, 0.3 },
        { "mix", "Mix", "", "slider", false, 0, 1, 1 },
    };
    std::vector<DspParamDescriptor> out;
    for (auto& r : rows)
    {
        auto d = DspParamDescriptor::makeFloat (r.id, r.label, r.mn, r.mx, 0.01, r.def, r.unit, {}, r.log);
        d.control = r.control;
        out.push_back (d);
    }
    return out;
}

namespace
{
// The numeric state keys in state order; "reverbEnabled" sits between the two groups.
struct StateKey { const char* key; float P::* field; };
// toJson() and fromJson() walk the same tables, so the key written is also the key read.
constexpr StateKey sceneKeys[] = { { "azimuth", &P::azimuth }, { "elevation", &P::elevation }, { "width", &P::width },
                                   { "yaw", &P::yaw }, { "pitch", &P::pitch }, { "roll", &P::roll } };
constexpr StateKey reverbKeys[] = { { "reverbRoomSize", &P::reverbRoomSize }, { "reverbDecay", &P::reverbDecay },
                                    { "reverbDamping", &P::reverbDamping }, { "reverbLowFreq", &P::reverbLowFreq },
                                    { "reverbHighFreq", &P::reverbHighFreq }, { "reverbWet", &P::reverbWet },
                                    { "mix", &P::mix } };
} // namespace

juce::var AmbisonicSpatialProcessor::toJson() const
{
    const auto p = getParameters();
    auto* o = new juce::DynamicObject();
    // The var holds a reference to the object, which is freed with the last var that refers to it.
    juce::var v (o);
    o->setProperty ("bypassed", bypassed.load());
    for (auto& k : sceneKeys)
        o->setProperty (k.key, (double) (p.*k.field));
    o->setProperty ("reverbEnabled", p.reverbEnabled);
    for (auto& k : reverbKeys)
        o->setProperty (k.key, (double) (p.*k.field));
    return v;
}

void AmbisonicSpatialProcessor::fromJson (const juce::var& state)
{
    // The bypass travels separately (the chain's bypass operation); it is not applied here.
    if (state.getDynamicObject() == nullptr)
        return;
    // A missing key takes its default, not the current value.
    Parameters p;
    // A value that is not a number leaves the default in place, like a missing key. Ranges are
    // enforced later by setParameters().
    auto read = [&state, &p] (const StateKey& k)
    {
        double x;
        if (state.hasProperty (k.key) && DspJson::readNumber (state[k.key], x))
            p.*k.field = (float) x;
    };
    for (auto& k : sceneKeys)
        read (k);
    for (auto& k : reverbKeys)
        read (k);
    double on;
    p.reverbEnabled = state.hasProperty ("reverbEnabled") && DspJson::readNumber (state["reverbEnabled"], on) && on != 0.0;
    setParameters (p);
}

// A partial update, in contrast to fromJson(): it starts from the current parameters and
// overwrites just the reverb fields whose ids are present and numeric. If there are none, nothing
// is published.
void AmbisonicSpatialProcessor::applyDescriptorValues (const juce::var& state)
{
    if (state.getDynamicObject() == nullptr)
        return;
    constexpr StateKey byId[] = { { "revRoom", &P::reverbRoomSize }, { "revDecay", &P::reverbDecay },
                                  { "revDamp", &P::reverbDamping }, { "revLow", &P::reverbLowFreq },
                                  { "revHigh", &P::reverbHighFreq }, { "revWet", &P::reverbWet } };
    auto p = getParameters();
    bool any = false;
    double x;
    for (auto& k : byId)
        if (state.hasProperty (k.key) && DspJson::readNumber (state[k.key], x))
        {
            p.*k.field = (float) x;
            any = true;
        }
    if (state.hasProperty ("revEnable") && DspJson::readNumber (state["revEnable"], x))
    {
        p.reverbEnabled = x != 0.0;
        any = true;
    }
    if (any)
        setParameters (p);
}

// The file is read by the next prepare(); until then processChunk() takes its branch without
// responses. An empty File selects the set in the assets folder.
void AmbisonicSpatialProcessor::setHrtfFile (const juce::File& file)
{
    hrtfOverride = file;
    hrtfLoaded = false;
}

//==============================================================================
void AmbisonicSpatialProcessor::loadHrtfIfNeeded()
{
    // The failure returns below leave hrtfLoaded false, so the next prepare() tries again.
    if (hrtfLoaded)
        return;
    auto file = hrtfOverride;
    if (file == juce::File())
    {
        const auto root = AssetsManager::getInstance().getAssetsRoot();
        if (root == juce::File())
            return;
        file = root.getChildFile ("hrtf").getChildFile ("irsOrd3.wav");
    }
    if (! file.existsAsFile())
        return;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // Responses are short: anything longer than a second, or not 16 channels, is not a set.
    if (reader == nullptr || (int) reader->numChannels != N || reader->lengthInSamples < 1 || reader->lengthInSamples > 44100)
        return;
    hrtfSet.setSize (N, (int) reader->lengthInSamples);
    if (! reader->read (&hrtfSet, 0, (int) reader->lengthInSamples, 0, true, true))
        return;
    // Channels 0, 1 to 3, 4 to 8 and 9 to 15 form orders 0 to 3. Higher orders are weighted down:
    // channel 9 ends at 0.3 * 0.306 = 0.092.
    constexpr float orderWeights[4] = { 1.0f, 0.86155075f, 0.61340457f, 0.30643144f };
    for (int c = 0; c < N; ++c)
    {
        const int order = c == 0 ? 0 : c < 4 ? 1 : c < 9 ? 2 : 3;
        hrtfSet.applyGain (c, 0, hrtfSet.getNumSamples(), 0.3f * orderWeights[order]);
    }
    // One NaN would spread through the FFT to the whole output, so such a set is refused.
    for (int c = 0; c < N; ++c)
        for (int i = 0; i < hrtfSet.getNumSamples(); ++i)
            if (! std::isfinite (hrtfSet.getSample (c, i)))
                return;
    hrtfLoaded = true;
}

// Sizes the buffers processChunk() works on, so that it need not allocate. As they are replaced
// without a lock, no block may be running meanwhile.
void AmbisonicSpatialProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    maxBlock = (int) std::max<juce::uint32> (1, spec.maximumBlockSize);
    shared.inspect ([this] (const Shared& s) { live = s; });

    mixSmoother.reset (sampleRate, 0.02);
    mixSmoother.setCurrentAndTargetValue (live.parameters.mix);
    ambi.setSize (N, maxBlock);
    dry.setSize (2, maxBlock);
    leftOut.assign ((size_t) maxBlock, 0.0f);
    rightOut.assign ((size_t) maxBlock, 0.0f);

    loadHrtfIfNeeded();
    // processChunk() tests fft and fftSize, so without responses it must find them cleared, not
    // left from an earlier prepare().
    fft.reset();
    fftSize = 0;
    if (hrtfLoaded)
    {
        const int l0 = hrtfSet.getNumSamples();
        if (std::abs (sampleRate - 44100.0) > 0.5)
        {
            // Adding 0.49 nearly rounds up, which keeps the end of the response: at 48000 Hz 220
            // samples become 239.46, then 239.95, giving 240.
            const int length = std::max (1, juce::roundToInt (l0 * sampleRate / 44100.0 + 0.49));
            auto copy = std::make_unique<juce::AudioBuffer<float>> (hrtfSet);
            // The source reads copy in place, so copy has to outlive the resampler.
            juce::MemoryAudioSource memory (*copy, false);
            juce::ResamplingAudioSource resampler (&memory, false, N);
            resampler.setResamplingRatio (44100.0 / sampleRate);
            resampler.prepareToPlay (length, sampleRate);
            workingSet.setSize (N, length);
            workingSet.clear();
            resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&workingSet, 0, length));
            // At a higher rate the response has more samples and its convolution sum grows by the
            // same factor. Scaling, by 0.91875 at 48000 Hz, keeps the level.
            workingSet.applyGain ((float) (44100.0 / sampleRate));
            responseLength = length;
        }
        else
        {
            workingSet.makeCopyOf (hrtfSet);
            responseLength = l0;
        }

        // Leaves room for the full linear convolution, so its end does not wrap onto the start: a
        // block of 512 and 200 response samples need 711, giving 1024.
        fftSize = (int) juce::nextPowerOfTwo (maxBlock + responseLength - 1);
        fft = std::make_unique<juce::dsp::FFT> ((int) std::log2 (fftSize));
        work.assign ((size_t) (2 * fftSize), 0.0f);
        mid.assign ((size_t) (2 * fftSize), 0.0f);
        side.assign ((size_t) (2 * fftSize), 0.0f);
        spectra.setSize (N, fftSize + 2);
        for (int c = 0; c < N; ++c)
        {
            std::fill (work.begin(), work.end(), 0.0f);
            std::copy_n (workingSet.getReadPointer (c), responseLength, work.begin());
            fft->performRealOnlyForwardTransform (work.data(), true);
            std::copy_n (work.begin(), fftSize + 2, spectra.getWritePointer (c));
        }
        tail.setSize (2, std::max (1, responseLength - 1));
        packedIn.assign ((size_t) fftSize, {});
        packedOut.assign ((size_t) fftSize, {});
    }

    // Lines hold the longest delay any room size gives, so a room change never allocates.
    std::array<int, N> capacity {};
    // These steps cover the room sizes 0.3 to 1.0 that sanitised() allows. Lengths change only
    // when roomSize * 20 rounds to another integer, so steps of 0.01 miss none.
    for (int t = 0; t <= 70; ++t)
    {
        const auto lengths = reverbLineLengths (0.3f + 0.01f * (float) t, sampleRate);
        for (int k = 0; k < N; ++k)
            capacity[(size_t) k] = std::max (capacity[(size_t) k], lengths[(size_t) k]);
    }
    const auto lengths = reverbLineLengths (live.parameters.reverbRoomSize, sampleRate);
    for (int k = 0; k < N; ++k)
    {
        lines[(size_t) k].data.assign ((size_t) capacity[(size_t) k], 0.0f);
        lines[(size_t) k].length = lengths[(size_t) k];
        lines[(size_t) k].position = 0;
        lowShelves[(size_t) k] = {};
        highShelves[(size_t) k] = {};
    }
    appliedReverbGeneration = -1;
    // Equal previous and live gains let the first chunk start without a ramp.
    previousLeft = live.left;
    previousRight = live.right;
    clearState();
    resetRequested.store (false);
}

void AmbisonicSpatialProcessor::reset()
{
    // Called by the chain, possibly while a block runs elsewhere: the next block clears.
    resetRequested.store (true, std::memory_order_release);
}

// Silences buffers and filter memories but keeps sizes and coefficients, so it does not allocate
// and can run on the audio thread.
void AmbisonicSpatialProcessor::clearState() noexcept
{
    ambi.clear();
    dry.clear();
    std::fill (leftOut.begin(), leftOut.end(), 0.0f);
    std::fill (rightOut.begin(), rightOut.end(), 0.0f);
    for (auto* v : { &work, &mid, &side })
        std::fill (v->begin(), v->end(), 0.0f);
    tail.clear();
    for (auto& l : lines)
    {
        std::fill (l.data.begin(), l.data.end(), 0.0f);
        l.position = 0;
    }
    for (int k = 0; k < N; ++k)
    {
        lowShelves[(size_t) k].z1 = lowShelves[(size_t) k].z2 = 0;
        highShelves[(size_t) k].z1 = highShelves[(size_t) k].z2 = 0;
    }
    // The wet level climbs from zero again, and -1 marks the reverb as not built, so
    // processChunk() calls rebuildReverb() before using it.
    smoothedWet = 0.0f;
    appliedReverbGeneration = -1;
}

// Runs on the audio thread, so lengths are cut to the capacity reserved in prepare() instead of
// growing a line.
void AmbisonicSpatialProcessor::rebuildReverb() noexcept
{
    const auto& p = live.parameters;
    const auto lengths = reverbLineLengths (p.reverbRoomSize, sampleRate);
    // Gain left after one second, set so that the sound is 60 dB down after reverbDecay seconds:
    // 1.5 s gives 10^-2 = 0.01, which is 0.001 after 1.5 s. Below 0.1 s the value for 0.1 s is
    // used, which also avoids dividing by zero.
    const double base = p.reverbDecay < 0.1f ? 1e-30 : std::pow (10.0, -3.0 / std::min (p.reverbDecay, 10.0f));
    const double nyquist = sampleRate / 2.0;
    for (int k = 0; k < N; ++k)
    {
        auto& line = lines[(size_t) k];
        const int len = std::min (lengths[(size_t) k], (int) line.data.size());
        // An unchanged length keeps the line's content, so a new decay or damping does not cut the
        // reverb off. Otherwise the line starts empty, with its position inside the new length.
        if (len != line.length)
        {
            std::fill (line.data.begin(), line.data.end(), 0.0f);
            line.length = len;
            line.position = 0;
        }
        const double seconds = (double) len / sampleRate;
        // Raising the per-second gain to the line's delay makes short and long lines fade at the
        // same rate: 0.01 over 13 samples at 44100 Hz gives 0.9986 per pass.
        decayGains[(size_t) k] = (float) std::pow (base, seconds);
        // The extra loss above reverbHighFreq, likewise per second: damping 0.5 means -3 dB, a
        // factor of 0.708.
        const double damping = std::pow (std::pow (10.0, -6.0 * p.reverbDamping / 20.0), seconds);
        // The corner may not exceed Nyquist: at a sample rate of 22050, 16000 Hz becomes 11025 Hz.
        designShelf (highShelves[(size_t) k], true, std::max (2.0, std::min ((double) p.reverbHighFreq, nyquist)), damping, sampleRate);
        designShelf (lowShelves[(size_t) k], false, std::max (2.0, std::min ((double) p.reverbLowFreq, nyquist)), 1.0, sampleRate);
    }
    appliedReverbGeneration = live.reverbGeneration;
}

// Works in place. When bypassed, empty or not yet prepared, the block stays as it is; channels
// past the second are not touched.
void AmbisonicSpatialProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    auto& block = context.getOutputBlock();
    const int n = (int) block.getNumSamples();
    if (bypassed.load (std::memory_order_acquire) || n < 1 || block.getNumChannels() == 0 || lines[0].data.empty())
        return;

    const juce::ScopedNoDenormals noDenormals;
    // Reads and clears the flag in one step, so a reset requested just afterwards is kept for the
    // next block.
    if (resetRequested.exchange (false, std::memory_order_acq_rel))
        clearState();
    shared.takeInto (live);

    const bool mono = block.getNumChannels() < 2;
    float* left = block.getChannelPointer (0);
    float* right = mono ? left : block.getChannelPointer (1);
    // Longer blocks than prepared would wrap in the circular convolution: run them in pieces.
    for (int start = 0; start < n; start += maxBlock)
        processChunk (left + start, right + start, std::min (maxBlock, n - start), mono);
}

// n must lie between 1 and maxBlock, the size of the buffers. For mono, left and right are the
// same pointer, so that channel is encoded from both source directions.
void AmbisonicSpatialProcessor::processChunk (float* left, float* right, int n, bool mono) noexcept
{
    const auto& p = live.parameters;
    mixSmoother.setTargetValue (p.mix);
    mixSmoother.skip (n);
    const float m = mixSmoother.getCurrentValue();

    dry.copyFrom (0, 0, left, n);
    dry.copyFrom (1, 0, right, n);

    const float invN = 1.0f / (float) n;
    for (int c = 0; c < N; ++c)
    {
        // The gains glide from the previous set to the new one to avoid clicks. t stops one step
        // short of 1 (0, 0.25, 0.5, 0.75 for n = 4), and the next chunk begins at the target.
        const float pl = previousLeft[(size_t) c], dl = live.left[(size_t) c] - pl;
        const float pr = previousRight[(size_t) c], dr = live.right[(size_t) c] - pr;
        float* a = ambi.getWritePointer (c);
        for (int k = 0; k < n; ++k)
        {
            const float t = (float) k * invN;
            a[k] = left[k] * (pl + t * dl) + right[k] * (pr + t * dr);
        }
    }
    previousLeft = live.left;
    previousRight = live.right;

    if (p.reverbEnabled)
    {
        if (appliedReverbGeneration != live.reverbGeneration)
            rebuildReverb();
        // Closes a thousandth of the remaining gap per chunk, so the wet share rises gradually
        // after clearState().
        smoothedWet += (p.reverbWet - smoothedWet) * 0.001f;
        const float w = smoothedWet;
        float* ch[N];
        for (int c = 0; c < N; ++c)
            ch[c] = ambi.getWritePointer (c);
        float v[N];
        for (int k = 0; k < n; ++k)
        {
            for (int j = 0; j < N; ++j)
            {
                auto& line = lines[(size_t) j];
                // This slot is overwritten below, after the mixing, so the delay is exactly
                // line.length samples.
                const float y = line.data[(size_t) line.position];
                const float f = lowShelves[(size_t) j].process (highShelves[(size_t) j].process (ch[j][k] + y));
                ch[j][k] = w * f + (1.0f - w) * ch[j][k];
                v[j] = f * decayGains[(size_t) j];
            }
            // Walsh-Hadamard transform, scaled by 1/4 to stay orthonormal.
            for (int h = 1; h < N; h <<= 1)
                for (int i = 0; i < N; i += h << 1)
                    for (int j = i; j < i + h; ++j)
                    {
                        // Passes with h = 1, 2, 4 and 8 mix the 16 lines. A lone 1 ends as 0.25 or
                        // -0.25 in each line, the same energy, so the decay comes only from
                        // decayGains and the shelves.
                        const float a = v[j], b = v[j + h];
                        v[j] = a + b;
                        v[j + h] = a - b;
                    }
            for (int j = 0; j < N; ++j)
            {
                auto& line = lines[(size_t) j];
                line.data[(size_t) line.position] = 0.25f * v[j];
                if (++line.position >= line.length)
                    line.position = 0;
            }
        }
    }

    if (hrtfLoaded && fftSize > 0 && fft != nullptr)
    {
        // Two real channels per complex transform (one as the real, one as the imaginary
        // part), and mid and side back through one inverse: half the transforms.
        std::fill (mid.begin(), mid.end(), 0.0f);
        std::fill (side.begin(), side.end(), 0.0f);
        const int half = fftSize / 2;
        auto accumulate = [this] (int c, int b, juce::dsp::Complex<float> x)
        {
            auto& into = isAntisymmetric (c) ? side : mid;
            const float* h = spectra.getReadPointer (c);
            const float hr = h[2 * b], hi = h[2 * b + 1];
            into[(size_t) (2 * b)] += x.real() * hr - x.imag() * hi;
            into[(size_t) (2 * b + 1)] += x.real() * hi + x.imag() * hr;
        };
        for (int c = 0; c < N; c += 2)
        {
            const float* a0 = ambi.getReadPointer (c);
            const float* a1 = ambi.getReadPointer (c + 1);
            for (int k = 0; k < n; ++k)
                packedIn[(size_t) k] = { a0[k], a1[k] };
            // The rest must be zero for a linear convolution, and packedIn still holds data from
            // the previous use.
            std::fill (packedIn.begin() + n, packedIn.end(), juce::dsp::Complex<float> {});
            fft->perform (packedIn.data(), packedOut.data(), false);
            for (int b = 0; b <= half; ++b)
            {
                const auto z = packedOut[(size_t) b];
                // With z = A + jB and both inputs real, the conjugate of the mirrored bin is A -
                // jB, so half the sum gives A. The mask sends the mirror of bin 0 back to 0; for
                // fftSize = 1024, b = 3 pairs with 1021.
                const auto zc = std::conj (packedOut[(size_t) ((fftSize - b) & (fftSize - 1))]);
                accumulate (c, b, (z + zc) * 0.5f);
                const auto d = (z - zc) * 0.5f;
                accumulate (c + 1, b, { d.imag(), -d.real() });   // (z - zc) / 2j
            }
        }
        for (int b = 0; b <= half; ++b)
        {
            const juce::dsp::Complex<float> m { mid[(size_t) (2 * b)], mid[(size_t) (2 * b + 1)] };
            const juce::dsp::Complex<float> sd { side[(size_t) (2 * b)], side[(size_t) (2 * b + 1)] };
            // Packs m + j * sd, so mid comes back as the real part and side as the imaginary part.
            packedIn[(size_t) b] = m + juce::dsp::Complex<float> { -sd.imag(), sd.real() };
            // Bins 0 and half are their own mirrors and are already written.
            if (b > 0 && b < half)
                packedIn[(size_t) (fftSize - b)] = std::conj (m) + juce::dsp::Complex<float> { sd.imag(), sd.real() };
        }
        fft->perform (packedIn.data(), packedOut.data(), true);
        for (int k = 0; k < fftSize; ++k)
        {
            mid[(size_t) k] = packedOut[(size_t) k].real();
            side[(size_t) k] = packedOut[(size_t) k].imag();
        }

        const int tailLength = responseLength - 1;
        float* tl = tail.getWritePointer (0);
        float* tr = tail.getWritePointer (1);
        for (int k = 0; k < n; ++k)
        {
            // Swapping the ears flips only the antisymmetric part, so the right ear needs just a
            // minus sign. The tail of earlier chunks is added where it overlaps.
            leftOut[(size_t) k] = mid[(size_t) k] + side[(size_t) k] + (k < tailLength ? tl[k] : 0.0f);
            rightOut[(size_t) k] = mid[(size_t) k] - side[(size_t) k] + (k < tailLength ? tr[k] : 0.0f);
        }
        for (int j = 0; j < tailLength; ++j)
        {
            // Keeps what rings on past this chunk, plus any old tail a short chunk has not played.
            // With 200 response samples and n = 64, tl[0] takes sample 64 and the old tl[64].
            // Counting upwards matters: tl[a] lies ahead of tl[j] and is read before it is
            // overwritten.
            const int a = n + j;
            const float ms = a < fftSize ? mid[(size_t) a] + side[(size_t) a] : 0.0f;
            const float md = a < fftSize ? mid[(size_t) a] - side[(size_t) a] : 0.0f;
            tl[j] = ms + (a < tailLength ? tl[a] : 0.0f);
            tr[j] = md + (a < tailLength ? tr[a] : 0.0f);
        }
    }
    else
    {
        // Without responses the first two ambisonic channels go out directly.
        std::copy_n (ambi.getReadPointer (0), n, leftOut.begin());
        std::copy_n (ambi.getReadPointer (1), n, rightOut.begin());
    }

    const float* dl = dry.getReadPointer (0);
    const float* dr = dry.getReadPointer (1);
    for (int k = 0; k < n; ++k)
    {
        // Both pointers name one channel here, so it is written once, from the right-ear result.
        if (mono)
            left[k] = dr[k] * (1.0f - m) + m * rightOut[(size_t) k];
        else
        {
            left[k] = dl[k] * (1.0f - m) + m * leftOut[(size_t) k];
            right[k] = dr[k] * (1.0f - m) + m * rightOut[(size_t) k];
        }
    }
}
