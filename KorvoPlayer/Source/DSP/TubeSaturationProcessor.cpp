/*
 * Saturates audio in one of six modes: tube shapes three filtered bands through float work
 * buffers, while the other five run sample by sample in double precision. Parameter calls edit a
 * shared ModeState, which holds a settings slot and a preset index for each mode plus the active
 * set; process() copies the active set into `live`, and the audio code reads its settings from
 * there. prepare() has to run before process(), because it sizes the buffers and derives the band
 * filters; the constructor does so once with default values. Filter, noise and delay state carries
 * over between blocks until reset(). Clamping, comparison, JSON and XML all walk one table of
 * fields, so they cover the same set of numbers.
 */
#include "DSP/TubeSaturationProcessor.h"

#include <cmath>
#include <cstring>

namespace
{
// Indexed by mode number, like modeElements below. These strings are the keys of the saved JSON,
// so reordering or renaming them changes which slot a stored state loads into.
constexpr const char* tubeModeKeys[TubeSaturationProcessor::numModes] = { "tube", "tape", "vinyl", "purestDrive", "mojo", "focus" };
constexpr const char* modeElements[TubeSaturationProcessor::numModes] = { "Tube", "Tape", "Vinyl", "PurestDrive", "Mojo", "Focus" };
constexpr double halfPi = 1.57079633;
// Samples smaller than this in magnitude, exact zero included, count as silence: the drive, focus
// and tape models put faint noise in their place, the vinyl model a plain zero.
constexpr double denormalFloor = 1.18e-23;

// The 19 number fields in their JSON order, with the matching schema row index.
struct Field { const char* key; float TubeSaturationPreset::* member; };
// A new number field needs a row here and a descriptor with the same id in describeParameters(),
// because rowFor() finds the range by key. Keep the array size equal to the row count: with fewer
// rows than the size says, the remaining entries would hold null member pointers, which the loops
// below would dereference.
constexpr Field fields[19] = {
    { "drive", &TubeSaturationPreset::drive },
    { "wetLevel", &TubeSaturationPreset::wetLevel },
    { "chebyshev2", &TubeSaturationPreset::chebyshev2 },
    { "chebyshev4", &TubeSaturationPreset::chebyshev4 },
    { "softClipThreshold", &TubeSaturationPreset::softClipThreshold },
    { "statefulAmount", &TubeSaturationPreset::statefulAmount },
    { "oddHarmonicSuppress", &TubeSaturationPreset::oddHarmonicSuppress },
    { "outputGain", &TubeSaturationPreset::outputGain },
    { "midPresence", &TubeSaturationPreset::midPresence },
    { "airAmount", &TubeSaturationPreset::airAmount },
    { "tapeInputGain", &TubeSaturationPreset::tapeInputGain },
    { "tapeHeadBump", &TubeSaturationPreset::tapeHeadBump },
    { "tapeSlew", &TubeSaturationPreset::tapeSlew },
    { "tapeCoils", &TubeSaturationPreset::tapeCoils },
    { "tapeHype", &TubeSaturationPreset::tapeHype },
    { "vinylMidHip", &TubeSaturationPreset::vinylMidHip },
    { "vinylSideHip", &TubeSaturationPreset::vinylSideHip },
    { "vinylHLimit", &TubeSaturationPreset::vinylHLimit },
    { "vinylWear", &TubeSaturationPreset::vinylWear },
};

const std::vector<DspParamDescriptor>& tubeSchema()
{
    // Built on first use and then kept, so a clamp of 19 fields doesn't build the descriptor list
    // 19 times.
    static const auto rows = TubeSaturationProcessor::describeParameters();
    return rows;
}

const DspParamDescriptor& rowFor (const char* id)
{
    for (auto& r : tubeSchema())
        if (r.id == id)
            return r;
    // Reached only when a field key has no descriptor. Debug builds stop here; otherwise the first
    // row's range is used, so the caller still gets a valid reference.
    jassertfalse;
    return tubeSchema().front();
}

// Out-of-range numbers become 0, the tube mode, so the result can index the per-mode arrays
// directly.
int validMode (int m) noexcept { return m >= 0 && m < TubeSaturationProcessor::numModes ? m : 0; }

// Whole number from a state value; false for wrong types, NaN and values beyond int range.
bool readInt (const juce::var& v, int& out) noexcept
{
    double x;
    // The range test comes before the cast because converting a double beyond int range is
    // undefined. The cast then drops the fraction: 2.9 gives 2 and -0.5 gives 0.
    if (! DspJson::readNumber (v, x) || ! std::isfinite (x) || std::abs (x) > 1.0e9)
        return false;
    out = (int) x;
    return true;
}

TubeSaturationPreset tubeRow (const char* name, float d, float w, float c2, float c4, float t, float s, float e, float g, float m, float a)
{
    TubeSaturationPreset p;
    p.name = name; p.drive = d; p.wetLevel = w; p.chebyshev2 = c2; p.chebyshev4 = c4; p.softClipThreshold = t;
    p.statefulAmount = s; p.oddHarmonicSuppress = e; p.outputGain = g; p.midPresence = m; p.airAmount = a;
    return p;
}

TubeSaturationPreset tapeRow (const char* name, float in, float bump, float slew, float coils, float hype)
{
    TubeSaturationPreset p;
    p.name = name; p.mode = Tape; p.tapeInputGain = in; p.tapeHeadBump = bump; p.tapeSlew = slew; p.tapeCoils = coils; p.tapeHype = hype;
    return p;
}

TubeSaturationPreset vinylRow (const char* name, float mid, float side, float limit, float wear)
{
    TubeSaturationPreset p;
    p.name = name; p.mode = Vinyl; p.vinylMidHip = mid; p.vinylSideHip = side; p.vinylHLimit = limit; p.vinylWear = wear;
    return p;
}

TubeSaturationPreset driveRow (const char* name, int mode, float d, float c2, float c4)
{
    TubeSaturationPreset p;
    // These modes run through the mix at the end of processDouble(), so a full wet level and 0 dB
    // let the model's output through unchanged.
    p.name = name; p.mode = mode; p.drive = d; p.chebyshev2 = c2; p.chebyshev4 = c4; p.wetLevel = 1.0f; p.outputGain = 0.0f;
    if (mode == Focus)
        p.statefulAmount = 1.0f;
    return p;
}

// The state must never be zero: shifts and xors of zero give zero, and the generator would stay
// stuck there. reset() therefore seeds with nonzero numbers.
inline void tubeXorshift (juce::uint32& s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
}

inline float softClip (float y, float t) noexcept
{
    const float a = std::abs (y);
    if (a <= t)
        return y;
    // The excess over t is bent as o / (o + 1). Its slope is 1 at the threshold, so the curve
    // joins without a corner, and the result stays below t + 1. With t = 0.95 an input of 1.95 has
    // an excess of 1 and comes out as 0.95 + 0.5 = 1.45.
    return std::copysign (t + (a - t) / ((a - t) + 1.0f), y);
}

using V4 = BiquadLanes::V;

// Copying through memcpy lets these two helpers work on addresses that aren't aligned for a
// vector.
inline V4 load4 (const float* p) noexcept { V4 v; std::memcpy (&v, p, sizeof (v)); return v; }
inline void store4 (float* p, V4 v) noexcept { std::memcpy (p, &v, sizeof (v)); }

// softClip() on four samples: both sides computed, the framework-free select picks one.
inline V4 softClip4 (V4 y, float t) noexcept
{
    const V4 a = y < 0.0f ? -y : y;
    const V4 over = a - t;
    // Also computed for lanes under the threshold. With t = 1 and a silent lane, `over` is -1 and
    // the division gives an infinity, which the select in the return line drops because a <= t
    // holds there.
    const V4 bent = t + over / (over + 1.0f);
    const V4 signedBent = y < 0.0f ? -bent : bent;
    return a <= t ? y : signedBent;
}

// Generated products of one band (no linear term), softly limited at t; four samples a step.
void shapeBand (float* band, const float* env, int count, float k, float w2, float w4, float s, float e, float t) noexcept
{
    // Weight of the cubic term: 0.1 at e = 0, 0.03 at e = 0.7, and nothing at e = 1, which leaves
    // only the even products.
    const float k3 = 0.1f * (1.0f - e);
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const V4 x = load4 (band + i), v = load4 (env + i);
        // A low envelope thins out the even harmonics, by up to 30 percent here and 20 percent for
        // w4. With s = 0.5 and v = 0.2 the factor is 1 - 0.3 * 0.5 * 0.8 = 0.88; with s = 0 the
        // envelope has no effect.
        const V4 w2v = w2 * (1.0f - 0.3f * s * (1.0f - v));
        const V4 w4v = w4 * (1.0f - 0.2f * s * (1.0f - v));
        const V4 x2 = x * x;
        // The even terms are the Chebyshev polynomials T2 and T4 without their constants, so zero
        // input gives zero output and no fixed offset. For x = 0.5, k = 1, e = 0.7, s = 0, w2 =
        // 0.5, w4 = 0.25: 0.00375 - 0.375 + 0.25 = -0.12125.
        const V4 y = k * (k3 * x2 * x + w4v * (8.0f * x2 * x2 - 8.0f * x2) + w2v * 2.0f * x2);
        store4 (band + i, softClip4 (y, t));
    }
    // Handles the last one to three samples. The formula has to stay the same as in the vector
    // loop, or the tail of a block would sound different from the rest.
    for (; i < count; ++i)
    {
        const float x = band[i], v = env[i];
        const float w2v = w2 * (1.0f - 0.3f * s * (1.0f - v));
        const float w4v = w4 * (1.0f - 0.2f * s * (1.0f - v));
        const float x2 = x * x;
        const float y = k * (k3 * x2 * x + w4v * (8.0f * x2 * x2 - 8.0f * x2) + w2v * 2.0f * x2);
        band[i] = softClip (y, t);
    }
}
} // namespace

// Compares exactly, without tolerance, and leaves the name out: two presets with different names
// and equal numbers count as the same.
bool TubeSaturationPreset::sameValues (const TubeSaturationPreset& o) const noexcept
{
    for (auto& f : fields)
        if (this->*f.member != o.*f.member)
            return false;
    return mode == o.mode;
}

// Steps both generators together, one per channel, and both states must be nonzero.
void TubeSaturationProcessor::TwoLane::next() noexcept
{
    tubeXorshift (a);
    tubeXorshift (b);
}

// The order is fixed by the arithmetic in setPreset(): ten tube rows first, then four rows for
// each further mode in mode order. Stored preset indices count from the first row of their mode,
// so moving a row within its group changes what saved states refer to.
const TubeSaturationPreset TubeSaturationProcessor::presets[numPresets] = {
    tubeRow ("Default", 0.5f, 0.65f, 0.5f, 0.25f, 0.95f, 0.15f, 0.7f, 1, 0.85f, 0.5f),
    tubeRow ("Vocal Polish", 0.25f, 0.35f, 0.15f, 0.06f, 0.95f, 0.4f, 0.75f, -1, 0.6f, 0.4f),
    tubeRow ("Guitar Hi-End", 0.35f, 0.5f, 0.18f, 0.1f, 0.92f, 0.3f, 0.65f, -1.5f, 0.7f, 0.6f),
    tubeRow ("String Air", 0.2f, 0.3f, 0.12f, 0.1f, 0.97f, 0.35f, 0.8f, -0.5f, 0.5f, 0.8f),
    tubeRow ("Bright Warmth", 0.3f, 0.5f, 0.2f, 0.08f, 0.93f, 0.35f, 0.7f, -1, 0.8f, 0.5f),
    tubeRow ("Tube Drive", 0.65f, 0.75f, 0.6f, 0.3f, 0.9f, 0.1f, 0.6f, 2, 0.9f, 0.4f),
    tubeRow ("Warm Bass", 0.4f, 0.55f, 0.35f, 0.15f, 0.94f, 0.2f, 0.75f, 0.5f, 1, 0.3f),
    tubeRow ("Smooth Master", 0.15f, 0.35f, 0.1f, 0.04f, 0.98f, 0.5f, 0.85f, -2, 0.4f, 0.7f),
    tubeRow ("Tape Echo", 0.28f, 0.5f, 0.22f, 0.12f, 0.93f, 0.25f, 0.68f, -0.8f, 0.55f, 0.55f),
    tubeRow ("Harmonic Rich", 0.55f, 0.7f, 0.55f, 0.28f, 0.91f, 0.12f, 0.65f, 1.5f, 0.88f, 0.45f),
    tapeRow ("Tape Default", 0.25f, 0.25f, 0.5f, 0.5f, 0),
    tapeRow ("Tape Warm", 0.2f, 0.35f, 0.55f, 0.6f, 0),
    tapeRow ("Tape Subtle", 0.15f, 0.15f, 0.35f, 0.2f, 0),
    tapeRow ("Tape Hot", 0.35f, 0.25f, 0.5f, 0.5f, 0.35f),
    vinylRow ("Vinyl Default", 0.203419f, 0.3424051f, 0.32f, 0.064f),
    vinylRow ("Worn Grooves", 0.15f, 0.25f, 0.4f, 0.5f),
    vinylRow ("Clean Pressing", 0.25f, 0.4f, 0.2f, 0.02f),
    vinylRow ("Heavy Wear", 0.18f, 0.28f, 0.5f, 0.8f),
    driveRow ("Pure Subtle", PurestDrive, 0.18f, 0.5f, 0.25f),
    driveRow ("Pure Warm", PurestDrive, 0.35f, 0.5f, 0.25f),
    driveRow ("Pure Drive", PurestDrive, 0.6f, 0.5f, 0.25f),
    driveRow ("Pure Master", PurestDrive, 0.12f, 0.5f, 0.25f),
    driveRow ("Mojo Default", Mojo, 0.5f, 0.5f, 0.25f),
    driveRow ("Mojo Fat", Mojo, 0.62f, 0.5f, 0.25f),
    driveRow ("Mojo Punch", Mojo, 0.55f, 0.5f, 0.25f),
    driveRow ("Mojo Heavy", Mojo, 0.72f, 0.5f, 0.25f),
    driveRow ("Focus Default", Focus, 0.3f, 0.5f, 0.0f),
    driveRow ("Focus Sharp", Focus, 0.4f, 0.6f, 0.25f),
    driveRow ("Focus Presence", Focus, 0.35f, 0.5f, 0.5f),
    driveRow ("Focus Bright", Focus, 0.45f, 0.7f, 0.75f),
};

TubeSaturationProcessor::TubeSaturationProcessor()
{
    // Fills the shared state before prepare() is called below, because prepare() copies the active
    // set from it into `live`.
    shared.modify ([] (ModeState& state)
    {
        for (int m = 0; m < numModes; ++m)
        {
            state.slots[(size_t) m] = presets[firstPreset (m)];
            // Index relative to the mode's first preset; -1 stands for no preset. presetIndex, by
            // contrast, counts through the whole table.
            state.slotPreset[(size_t) m] = 0;
        }
        state.mode = Tube;
        state.params = presets[0];
        state.presetIndex = 0;
    });
    live = presets[0];
    prepare ({ 44100.0, 512, 2 });
}

TubeSaturationProcessor::~TubeSaturationProcessor() = default;

// ---- parameter side ----------------------------------------------------------------

TubeSaturationPreset TubeSaturationProcessor::clamped (const TubeSaturationPreset& in)
{
    auto p = in;
    // Each field gets the range of its own descriptor, so the limits live in one place,
    // describeParameters().
    for (auto& f : fields)
        p.*f.member = (float) rowFor (f.key).clampValue (p.*f.member);
    p.mode = validMode (p.mode);
    return p;
}

// Call it inside shared.modify() and after state.mode and state.params are set. It mirrors the
// active set into its slot, so that the slot doesn't lag behind and save an older set.
void TubeSaturationProcessor::publish (ModeState& state) noexcept
{
    state.slots[(size_t) state.mode] = state.params;
    shared.markChanged();
}

void TubeSaturationProcessor::setParameters (const TubeSaturationPreset& r)
{
    const auto p = clamped (r);
    shared.modify ([&] (ModeState& state)
    {
        state.params = p;
        // The record's mode becomes the active mode, so publish() writes to that mode's slot and
        // leaves the previous mode's slot alone.
        state.mode = p.mode;
        publish (state);
    });
}

void TubeSaturationProcessor::setPreset (int i)
{
    if (i < 0 || i >= numPresets)
        return;
    // Maps a table index to its mode. Indices 0 to 9 are tube; after that come groups of four: 10
    // gives 4 / 4 = 1, 13 gives 7 / 4 = 1, 14 gives 8 / 4 = 2 and 29 gives 23 / 4 = 5.
    const int m = i < 10 ? 0 : (i - 6) / 4;
    shared.modify ([&] (ModeState& state)
    {
        state.slotPreset[(size_t) m] = i - firstPreset (m);
        state.slots[(size_t) m] = presets[i];
        // A preset of an inactive mode only fills that mode's slot. The sound stays as it is until
        // setSaturationMode() brings the slot in.
        if (m == state.mode)
        {
            state.params = presets[i];
            state.presetIndex = i;
            publish (state);
        }
    });
}

void TubeSaturationProcessor::setSaturationMode (int m)
{
    m = validMode (m);
    shared.modify ([&] (ModeState& state)
    {
        if (m == state.mode)
            return;
        // The outgoing mode's values and preset index are stored before the new slot is read, so
        // switching away and back restores them. The index is turned into a relative one here and
        // back into a table index further down; -1 passes through both conversions.
        state.slots[(size_t) state.mode] = state.params;
        state.slotPreset[(size_t) state.mode] = state.presetIndex < 0 ? -1 : state.presetIndex - firstPreset (state.mode);
        state.mode = m;
        state.params = state.slots[(size_t) m];
        const int rel = state.slotPreset[(size_t) m];
        state.presetIndex = rel < 0 ? -1 : rel + firstPreset (m);
        publish (state);
    });
}

TubeSaturationPreset TubeSaturationProcessor::getParameters() const
{
    return shared.inspect ([] (const ModeState& state) { return state.params; });
}

TubeSaturationPreset TubeSaturationProcessor::getModeParameters (int mode) const
{
    // An invalid mode number reads the tube slot.
    return shared.inspect ([mode] (const ModeState& state) { return state.slots[(size_t) validMode (mode)]; });
}

int TubeSaturationProcessor::getSaturationMode() const
{
    return shared.inspect ([] (const ModeState& state) { return state.mode; });
}

int TubeSaturationProcessor::getCurrentPresetIndex() const
{
    return shared.inspect ([] (const ModeState& state) { return state.presetIndex; });
}

int TubeSaturationProcessor::getModePresetIndex (int mode) const
{
    return shared.inspect ([mode] (const ModeState& state) { return state.slotPreset[(size_t) validMode (mode)]; });
}

juce::var TubeSaturationProcessor::toJson() const
{
    // One copy of the whole state is taken first, so the active mode, the slots and the indices
    // written below belong together.
    const ModeState s = shared.read();
    auto* o = new juce::DynamicObject();
    // The var takes shared ownership of the new object at once, which frees it if it isn't
    // returned.
    juce::var result (o);
    o->setProperty ("mode", s.mode);
    for (int m = 0; m < numModes; ++m)
    {
        const auto& r = s.slots[(size_t) m];
        auto* mo = new juce::DynamicObject();
        for (auto& f : fields)
            mo->setProperty (f.key, (double) (r.*f.member));
        mo->setProperty ("mode", r.mode);
        o->setProperty (tubeModeKeys[m], juce::var (mo));
        o->setProperty (juce::String (tubeModeKeys[m]) + "CurrentMode", s.slotPreset[(size_t) m]);
    }
    return result;
}

void TubeSaturationProcessor::fromJson (const juce::var& v)
{
    if (! v.isObject())
        return;
    bool any = false;
    for (auto* k : tubeModeKeys)
        any = any || v.hasProperty (k);
    // Without at least one mode key the state is ignored as a whole, even if it has a top-level
    // "mode".
    if (! any)
        return;

    shared.modify ([&] (ModeState& state)
    {
        for (int m = 0; m < numModes; ++m)
        {
            const auto& mv = v[tubeModeKeys[m]];
            if (mv.isObject())
            {
                // Starts from the slot's present values, so fields that are absent or not numeric
                // keep them. loadStateXml() instead starts from the mode's first preset.
                auto r = state.slots[(size_t) m];
                for (auto& f : fields)
                {
                    double x;
                    if (mv.hasProperty (f.key) && DspJson::readNumber (mv[f.key], x))
                        r.*f.member = (float) rowFor (f.key).clampValue (x);
                }
                int mode;
                if (mv.hasProperty ("mode") && readInt (mv["mode"], mode))
                    r.mode = validMode (mode);
                state.slots[(size_t) m] = r;
            }
            const auto key = juce::String (tubeModeKeys[m]) + "CurrentMode";
            int k;
            // An index outside the mode's presets, -1 included, leaves the stored index as it was.
            if (v.hasProperty (key) && ! v[key.toRawUTF8()].isVoid() && readInt (v[key.toRawUTF8()], k) && k >= 0 && k < presetCount (m))
                state.slotPreset[(size_t) m] = k;
        }

        // A missing or unreadable top-level mode selects 0, the tube mode, and not the mode active
        // before the load.
        int top = 0;
        if (! (v.hasProperty ("mode") && readInt (v["mode"], top)))
            top = 0;
        state.mode = validMode (top);
        // Taken from the slot only after the loop has filled it. params, presetIndex and the slot
        // of the active mode then agree before the change is marked.
        state.params = state.slots[(size_t) state.mode];
        const int rel = state.slotPreset[(size_t) state.mode];
        state.presetIndex = rel < 0 ? -1 : rel + firstPreset (state.mode);
        shared.markChanged();
    });
}

void TubeSaturationProcessor::applyDescriptorValues (const juce::var& state)
{
    if (state.getDynamicObject() == nullptr)
        return;
    // Works on a copy of the active set, so fields the state doesn't mention keep their values.
    // Limits are applied later, in setParameters().
    auto p = getParameters();
    bool any = false;
    for (auto& f : fields)
    {
        double x;
        if (state.hasProperty (f.key) && DspJson::readNumber (state[f.key], x) && std::isfinite (x))
        {
            p.*f.member = (float) x;
            any = true;
        }
    }
    if (! any)
        return;
    // The record's own mode field may name another mode; the value stays with the current one.
    p.mode = getSaturationMode();
    setParameters (p);
}

std::unique_ptr<juce::XmlElement> TubeSaturationProcessor::createStateXml() const
{
    // A single snapshot again, so activeMode fits the slots written with it. Each slot becomes one
    // child element, and its preset index is stored relative to the mode.
    const ModeState s = shared.read();
    auto e = std::make_unique<juce::XmlElement> ("TubeSaturation");
    e->setAttribute ("bypassed", bypassed.load() ? 1 : 0);
    e->setAttribute ("activeMode", s.mode);
    for (int m = 0; m < numModes; ++m)
    {
        auto* c = e->createNewChildElement (modeElements[m]);
        c->setAttribute ("currentMode", s.slotPreset[(size_t) m]);
        for (auto& f : fields)
            c->setAttribute (f.key, (double) (s.slots[(size_t) m].*f.member));
    }
    return e;
}

void TubeSaturationProcessor::loadStateXml (const juce::XmlElement& e)
{
    auto attributeNumber = [] (const juce::XmlElement& x, const char* name, double& out)
    {
        // Wraps the attribute text in a var so that XML numbers go through the same reader as JSON
        // numbers.
        return x.hasAttribute (name) && DspJson::readNumber (juce::var (x.getStringAttribute (name)), out);
    };

    shared.modify ([&] (ModeState& state)
    {
        for (int m = 0; m < numModes; ++m)
        {
            // Defaults for a mode whose element is missing: its first preset with index 0. An
            // element that lacks some attributes gets the preset's values for those.
            auto r = presets[firstPreset (m)];
            int index = 0;
            juce::XmlElement* child = nullptr;
            // The first child with a matching name wins, and case is ignored.
            for (auto* c : e.getChildIterator())
                if (c->getTagName().equalsIgnoreCase (modeElements[m]))
                {
                    child = c;
                    break;
                }
            if (child != nullptr)
            {
                double x;
                // An index that is present but out of range becomes -1, no preset, while an absent
                // or non-finite one stays at 0.
                if (attributeNumber (*child, "currentMode", x) && std::isfinite (x))
                    index = (x >= 0 && x < presetCount (m)) ? (int) x : -1;
                for (auto& f : fields)
                    if (attributeNumber (*child, f.key, x))
                        r.*f.member = (float) rowFor (f.key).clampValue (x);
            }
            state.slots[(size_t) m] = r;
            state.slotPreset[(size_t) m] = index;
            // The active set has to be refreshed together with its slot. setSaturationMode() below
            // writes state.params back into the outgoing slot, and stale values there would
            // overwrite what was just loaded.
            if (m == state.mode)
            {
                state.params = r;
                state.presetIndex = index < 0 ? -1 : index + firstPreset (m);
            }
        }
        shared.markChanged();
    });

    double active = 0;
    if (! attributeNumber (e, "activeMode", active) || ! std::isfinite (active) || std::abs (active) > 1.0e9)
        active = 0;
    // Runs after the modify call has ended, since it makes its own. If the loaded mode is already
    // active it returns early, which is fine because the loop has refreshed the active set.
    setSaturationMode ((int) active);
    bypassed.store (e.getBoolAttribute ("bypassed", true));
}

// The ids must match the keys in `fields`, because clamping looks the ranges up by id. The limits
// here are therefore the ones applied to presets and loaded states, not just hints for a control.
// The upper limit of "mode" has to follow the number of modes.
std::vector<DspParamDescriptor> TubeSaturationProcessor::describeParameters()
{
    using D = DspParamDescriptor;
    std::vector<D> r;
    r.push_back (D::makeFloat ("drive", "Drive", 0, 1, 0.01, 0.5, "%", "Drive"));
    r.push_back (D::makeFloat ("wetLevel", "Wet", 0, 1, 0.01, 0.4, "%", "Output"));
    r.push_back (D::makeFloat ("chebyshev2", "Chebyshev 2nd", 0, 1, 0.01, 0.5, "%", "Harmonics"));
    r.push_back (D::makeFloat ("chebyshev4", "Chebyshev 4th", 0, 1, 0.01, 0.25, "%", "Harmonics"));
    r.push_back (D::makeFloat ("softClipThreshold", "Soft Clip", 0.5, 1, 0.01, 0.95, {}, "Harmonics"));
    r.push_back (D::makeFloat ("statefulAmount", "Stateful", 0, 1, 0.01, 0.15, "%", "Harmonics"));
    r.push_back (D::makeFloat ("oddHarmonicSuppress", "Odd Suppress", 0, 1, 0.01, 0.7, "%", "Harmonics"));
    r.push_back (D::makeFloat ("outputGain", "Output Gain", -12, 12, 0.1, 0, "dB", "Output"));
    r.back().control = "dial";
    r.push_back (D::makeFloat ("midPresence", "Mid Presence", 0, 1, 0.01, 0.85, "%", "Tone"));
    r.push_back (D::makeFloat ("airAmount", "Air", 0, 1, 0.01, 0.5, "%", "Tone"));
    r.push_back (D::makeFloat ("tapeInputGain", "Tape Input", 0, 1, 0.01, 0.5, {}, "Tape"));
    r.push_back (D::makeFloat ("tapeHeadBump", "Tape Head Bump", 0, 1, 0.01, 0.5, {}, "Tape"));
    r.push_back (D::makeFloat ("tapeSlew", "Tape Slew", 0, 1, 0.01, 0, {}, "Tape"));
    r.push_back (D::makeFloat ("tapeCoils", "Tape Coils", 0, 1, 0.01, 0, {}, "Tape"));
    r.push_back (D::makeFloat ("tapeHype", "Tape Hype", 0, 1, 0.01, 0, {}, "Tape"));
    r.push_back (D::makeFloat ("vinylMidHip", "Vinyl Mid HiP", 0, 1, 0.001, 0.203419, {}, "Vinyl"));
    r.push_back (D::makeFloat ("vinylSideHip", "Vinyl Side HiP", 0, 1, 0.001, 0.3424051, {}, "Vinyl"));
    r.push_back (D::makeFloat ("vinylHLimit", "Vinyl H Limit", 0, 1, 0.001, 0.32, {}, "Vinyl"));
    r.push_back (D::makeFloat ("vinylWear", "Vinyl Gv Wear", 0, 1, 0.001, 0.064, {}, "Vinyl"));
    r.push_back (D::makeInt ("mode", "Saturation Mode", 0, 5, 0, {}, "Mode"));
    return r;
}

juce::StringArray TubeSaturationProcessor::getPresetNames()
{
    return presetNamesOf (presets);
}

// ---- audio side --------------------------------------------------------------------

void TubeSaturationProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0 ? spec.sampleRate : 44100.0;
    fs = (float) sampleRate;
    // Filter and noise state exists for two channels, so the count is held to 1 or 2.
    channels = (int) juce::jlimit<juce::uint32> (1, 2, spec.numChannels);
    // At least 1: process() advances by maxBlock, and a step of 0 would never end its loop.
    maxBlock = (int) juce::jmax<juce::uint32> (1, spec.maximumBlockSize);

    // The top cutoff is held below Nyquist, where the tangent used for g grows without bound. At
    // 16 kHz it becomes 0.45 * 16000 = 7200 Hz.
    const float cutoffs[3] = { 1000.0f, 4000.0f, juce::jmin (8000.0f, 0.45f * fs) };
    const float resonances[3] = { 0.707f, 0.5f, 0.707f };
    for (auto& sp : split)
        for (int b = 0; b < 3; ++b)
        {
            // Prewarped coefficients of a state-variable filter. Each lane holds one complete
            // filter with its own cutoff; at 44.1 kHz the 1000 Hz lane gets g = tan(0.0712), about
            // 0.0714.
            const float g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoffs[b] / sampleRate));
            const float R2 = static_cast<float> (1.0 / resonances[b]);
            sp.g[b] = g;
            sp.R2[b] = R2;
            sp.h[b] = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
        }

    auto allPassCoefficient = [this] (float f)
    {
        const float t = std::tan (juce::MathConstants<float>::pi * f / fs);
        // `a` is the pole of the all-pass and must stay inside the unit circle. For f above
        // Nyquist the tangent turns negative and the quotient can explode: 12000 Hz at 16 kHz
        // gives t near -1, so the denominator is almost 0 and the clamp holds the magnitude at
        // 0.99.
        return juce::jlimit (-0.99f, 0.99f, (1.0f - t) / (1.0f + t));
    };
    for (int c = 0; c < 2; ++c)
    {
        midAllPass[c].a = allPassCoefficient (5500.0f);
        highAllPass[c].a = allPassCoefficient (12000.0f);
    }

    // Work buffers are sized here so that processTube() needs no memory of its own. A longer block
    // is cut to fit them.
    for (auto* b : { &dryBuf, &lowBuf, &midBuf, &highBuf, &envBuf })
        b->setSize (2, maxBlock);

    shared.takeNow ([this] (const ModeState& state) { live = state.params; live.name = {}; });
    reset();
}

// Clears signal memory only; parameters and the filter coefficients from prepare() stay.
void TubeSaturationProcessor::reset()
{
    for (auto& sp : split)
        sp.s1 = sp.s2 = BiquadLanes::V {};
    for (int c = 0; c < 2; ++c)
    {
        midAllPass[c].x1 = midAllPass[c].y1 = highAllPass[c].x1 = highAllPass[c].y1 = 0;
        envelope[c] = 0;
        purestPrev[c] = 0;
        // Fixed nonzero seeds, so the noise runs the same way after each reset and the generators
        // don't get stuck.
        purestNoise[c] = mojoNoise[c] = 12345;
        focus[c].z1 = focus[c].z2 = 0;
        focus[c].noise = 12345;
    }

    auto& t = tape;
    std::fill (std::begin (t.lineL), std::end (t.lineL), 0.0);
    std::fill (std::begin (t.lineR), std::end (t.lineR), 0.0);
    t.writeIndex = 300;
    t.drift = t.driftTarget = 0.5;
    t.sweep = 0;
    t.phase = 0;
    t.bumpIndex = 0;
    t.flip = false;
    t.noise = { 12345, 12345 };
    t.hypeNoise = { 6789, 13579 };
    for (int c = 0; c < 2; ++c)
    {
        for (int k = 0; k < 3; ++k)
            t.lp[c][k] = t.bias[c][k] = 0;
        std::fill (std::begin (t.bump[c]), std::end (t.bump[c]), 0.0);
        t.env[c] = 0;
        std::fill (std::begin (t.cut[c]), std::end (t.cut[c]), 0.0);
        std::fill (std::begin (t.hist[c]), std::end (t.hist[c]), 0.0);
        std::fill (std::begin (t.weights[c]), std::end (t.weights[c]), 0.0);
    }
    vinyl = VinylState {};
}

void TubeSaturationProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    // Bypass leaves the block untouched and returns before the shared parameters are taken, so a
    // change made meanwhile isn't picked up in this call.
    if (bypassed.load (std::memory_order_acquire))
        return;
    auto& block = context.getOutputBlock();
    // Channels beyond the prepared count pass through unprocessed.
    const int n = juce::jmin (channels, (int) block.getNumChannels());
    const int len = (int) block.getNumSamples();
    if (n < 1 || len == 0)
        return;

    shared.take ([this] (const ModeState& state)
    {
        live = state.params;
        live.name = {}; // the record keeps the string: it is never released here
        live.mode = state.mode; // the slot's record may carry another mode number
    });

    const juce::ScopedNoDenormals noDenormals;
    if (live.mode == Tube)
    {
        // Work buffers hold maxBlock samples; longer blocks run in pieces.
        for (int start = 0; start < len; start += maxBlock)
        {
            auto part = block.getSubBlock ((size_t) start, (size_t) juce::jmin (maxBlock, len - start));
            processTube (part, n, (int) part.getNumSamples());
        }
    }
    else
        processDouble (block, n, len);
}

void TubeSaturationProcessor::processTube (juce::dsp::AudioBlock<float>& block, int n, int len) noexcept
{
    const auto& p = live;
    const float d = p.drive, w = p.wetLevel, c2 = p.chebyshev2, c4 = p.chebyshev4, t = p.softClipThreshold;
    const float s = p.statefulAmount, e = p.oddHarmonicSuppress, M = p.midPresence, A = p.airAmount;
    // Smoothing weight of the envelope, about 0.0036 at 44.1 kHz. The cap keeps 1 - alpha from
    // going negative at extremely low rates.
    const float alpha = std::min (157.07964f / fs, 1.0f);

    for (int c = 0; c < n; ++c)
    {
        float* x = block.getChannelPointer ((size_t) c);
        float* dry = dryBuf.getWritePointer (c);
        float* lo = lowBuf.getWritePointer (c);
        float* mid = midBuf.getWritePointer (c);
        float* hi = highBuf.getWritePointer (c);
        float* env = envBuf.getWritePointer (c);
        std::copy (x, x + len, dry);

        auto& sp = split[c];
        const auto gR2 = sp.g + sp.R2;
        for (int i = 0; i < len; ++i)
        {
            // One vector pass runs three filters on the same sample; lane 0 supplies its low-pass,
            // lane 1 its band-pass and lane 2 its high-pass output. Each state is updated only
            // after the output that needs its old value, so the order of these lines matters.
            const auto yHP = sp.h * (BiquadLanes::splat (x[i]) - sp.s1 * gR2 - sp.s2);
            const auto yBP = yHP * sp.g + sp.s1;
            sp.s1 = yHP * sp.g + yBP;
            const auto yLP = yBP * sp.g + sp.s2;
            sp.s2 = yBP * sp.g + yLP;
            lo[i] = yLP[0];
            mid[i] = yBP[1];
            hi[i] = yHP[2];
        }

        float ev = envelope[c];
        for (int i = 0; i < len; ++i)
        {
            // Follows the loudest of the three bands. This has to happen before shapeBand(), which
            // overwrites the bands in place and reads this envelope.
            ev = alpha * std::max ({ std::abs (lo[i]), std::abs (mid[i]), std::abs (hi[i]) }) + (1.0f - alpha) * ev;
            env[i] = ev;
        }
        envelope[c] = ev;

        // Drive raises the gain into the soft clip, and M and A scale the outer bands. With d =
        // 0.5, M = 0.85 and A = 0.5 the gains are 3.125 for low, 5 for mid and 2.5 for high.
        shapeBand (lo, env, len, 1.0f + 5.0f * d * M, 0.6f * M * c2, 0.3f * M * c4, s, e, t);
        shapeBand (mid, env, len, 1.0f + 8.0f * d, c2, c4, s, e, t);
        shapeBand (hi, env, len, 1.0f + 6.0f * d * A, 0.4f * A * c2, 0.5f * A * c4, s, e, t);

        // First-order all-passes shift the phase of the mid and high products without changing
        // their level; the low band goes without.
        for (auto* ap : { &midAllPass[c], &highAllPass[c] })
        {
            float* b = ap == &midAllPass[c] ? mid : hi;
            float x1 = ap->x1, y1 = ap->y1;
            const float a = ap->a;
            for (int i = 0; i < len; ++i)
            {
                const float y = x1 - a * b[i] + a * y1;
                // The input is saved before b[i] is overwritten, as the next step needs it and not
                // the output.
                x1 = b[i];
                y1 = y;
                b[i] = y;
            }
            ap->x1 = x1;
            ap->y1 = y1;
        }

        // The dry signal stays at full level in the sum, and the wet level scales only the added
        // products. With w = 0.65, M = 0.85 and A = 0.5 the weights are about 0.387, 0.65 and
        // 0.163. The sum is then softly limited from 0.95 on.
        const float gl = 0.7f * M * w, gm = w, gh = 0.5f * A * w;
        int i = 0;
        for (; i + 4 <= len; i += 4)
            store4 (x + i, softClip4 (load4 (dry + i) + gl * load4 (lo + i) + gm * load4 (mid + i) + gh * load4 (hi + i), 0.95f));
        for (; i < len; ++i)
            x[i] = softClip (dry[i] + gl * lo[i] + gm * mid[i] + gh * hi[i], 0.95f);
    }

    // Decibels to a factor; 2 dB gives about 1.26. Applied after the limiter, so positive gain can
    // lift peaks above what the clip let through.
    const float g = p.outputGain > -100.0f ? std::pow (10.0f, 0.05f * p.outputGain) : 0.0f;
    for (int c = 0; c < n; ++c)
        juce::FloatVectorOperations::multiply (block.getChannelPointer ((size_t) c), g, len);
}

void TubeSaturationProcessor::processDouble (juce::dsp::AudioBlock<float>& block, int n, int len) noexcept
{
    const auto& p = live;
    float* L = block.getChannelPointer (0);
    float* R = n > 1 ? block.getChannelPointer (1) : nullptr;

    if (p.mode == Tape || p.mode == Vinyl)
    {
        if (p.mode == Tape) computeTapeCoefficients();
        else computeVinylCoefficients();
        for (int i = 0; i < len; ++i)
        {
            // Both models link the channels, so a mono input is fed to both sides and the
            // right-hand result is dropped.
            double l = L[i], r = R != nullptr ? R[i] : L[i];
            if (p.mode == Tape) tapeProcessSample (l, r);
            else vinylProcessSample (l, r);
            L[i] = (float) l;
            if (R != nullptr)
                R[i] = (float) r;
        }
        // Tape and vinyl end here; the wet mix and the decibel gain further down apply to the
        // three drive modes only.
        return;
    }

    const double G = std::pow (10.0, (double) p.outputGain / 20.0);
    const double w = p.wetLevel, drive = p.drive;
    // Maps drive to -12 to +12 dB. At 0.5 this is 0 dB, a factor of exactly 1, and the
    // multiplication in the loop is skipped.
    const double mojoGain = std::pow (10.0, (24.0 * drive - 12.0) / 20.0);
    if (p.mode == Focus)
        computeFocusCoefficients();

    for (int c = 0; c < n; ++c)
    {
        float* data = c == 0 ? L : R;
        for (int i = 0; i < len; ++i)
        {
            const double x = data[i];
            double y;
            if (p.mode == PurestDrive)
            {
                tubeXorshift (purestNoise[c]);
                const double xs = std::abs (x) < denormalFloor ? (double) purestNoise[c] * 1.18e-17 : x;
                const double sigma = std::sin (xs);
                // The blend follows the mean of this and the previous sine value. With drive 0.5
                // and sines of 0.4 and 0.6 it is 1.0 * 0.5 * 0.5 = 0.25. Since a sine stays within
                // 1, `a` never exceeds drive and the mix below remains a crossfade.
                const double a = std::abs (purestPrev[c] + sigma) * 0.5 * drive;
                purestPrev[c] = sigma;
                y = sigma * a + (1.0 - a) * xs;
            }
            else if (p.mode == Mojo)
            {
                tubeXorshift (mojoNoise[c]);
                const double xs = std::abs (x) < denormalFloor ? (double) mojoNoise[c] * 1.18e-17 : x;
                double z = mojoGain == 1.0 ? xs : mojoGain * xs;
                const double pw = std::pow (std::abs (z), 0.25);
                // The test avoids dividing by zero. For small z the pi / 2 inside the sine and the
                // 2 / pi outside cancel, so quiet signals pass at a gain of 0.988, while z = 1
                // comes out at about 0.63.
                if (pw > 0)
                    z = std::sin (z * pw * juce::MathConstants<double>::pi * 0.5) / pw * 0.987654321 * (2.0 / juce::MathConstants<double>::pi);
                y = z;
            }
            else
            {
                y = x;
                focusSample (focus[c], y);
            }
            data[i] = (float) (G * (w * y + (1.0 - w) * x));
        }
    }
}

// ---- tape, vinyl and focus models ---------------------------------------------------

void TubeSaturationProcessor::computeTapeCoefficients() noexcept
{
    const auto& p = live;
    // Rate relative to 44.1 kHz: 1 there, 2 at 88.2 kHz. Dividing the per-sample weights by it
    // keeps their speed in real time roughly the same.
    const double os = sampleRate * 2.2675736961451248e-05;
    auto& c = tapeC;
    const double in = (double) p.tapeInputGain + 1.0;
    c.inputGain = in * in * in;
    c.slewSq = (double) p.tapeSlew * p.tapeSlew;
    // Below 44.1 kHz the weight would pass 1 and the rotating low-pass would ring.
    c.lowpassWeight = std::min ((1.0 - 0.45 * c.slewSq) / os, 1.0);
    const double hb2 = (double) p.tapeHeadBump * p.tapeHeadBump;
    // Length of the recursive bump line in samples. A head bump of 0.5 gives 1 * 0.55 * 2.2 =
    // 1.21, so 1 at 44.1 kHz. The limit bounds the index into the line.
    c.bumpLength = juce::jlimit (0, 1023, (int) std::floor (os * (hb2 + 0.3) * 2.2));
    c.bumpAmount = hb2 * std::abs (hb2);
    c.biasCube = 0.044 / os;
    c.cutA = 1e-6 / os;
    c.cutB = 1.0 - 1e-6 / os;
    c.envA = 0.0001 / os;
    c.envB = 1.0 - 1e-6 / os;
    // The flutter offset swings from 0 to twice this depth, so 149 keeps it to at most 298
    // samples, inside the 301 samples the delay line holds.
    c.flutterDepth = std::min (os * (double) p.tapeCoils * p.tapeCoils, 149.0);
    c.flutterRate = 0.005 / os;
    c.sweepGrowth = c.flutterDepth * 0.0006 / os;
    c.driftA = 0.005 / os;
    c.driftB = 1.0 - 0.005 / os;
    c.hypeSpread = 5.0 * (double) (p.tapeHype * p.tapeHype);
    c.hypeScale = c.hypeSpread * 0.002;
    c.hypeBase = 1.0 + 0.4 * c.hypeSpread;
}

void TubeSaturationProcessor::tapeProcessSample (double& left, double& right) noexcept
{
    auto& t = tape;
    const auto& c = tapeC;
    constexpr double tapK = 0.2113248654051871, bumpFeedback = 0.6180339887498949;
    double* X[2] = { &left, &right };

    t.noise.next();
    if (std::abs (left) < denormalFloor) left = (double) t.noise.a * 1.18e-17;
    if (std::abs (right) < denormalFloor) right = (double) t.noise.b * 1.18e-17;

    const double r = (double) t.noise.a / 4294967295.0;
    const double randy = r * (c.slewSq / 10.0 + 0.06);
    // q + 2h is 1, so mixing the three rotating slots keeps their overall level. Noise of 0.5 at a
    // slew of 0.5 gives randy = 0.0425, h = 0.02125 and q = 0.9575.
    const double h = randy / 2.0, q = 1.0 - randy;

    int i = t.writeIndex;
    // The index runs down from 300 to 0 and wraps, a cycle of 301 slots.
    if (i > 299 || i < 0)
        i = 300;
    // Each sample is stored twice, 301 slots apart, so reads can run ahead of i without wrapping.
    // The furthest read is 300 + 298 + 2 = 600, still inside the upper copy, which ends at 601.
    t.lineL[i] = t.lineL[i + 301] = left;
    t.lineR[i] = t.lineR[i + 301] = right;
    t.writeIndex = i - 1;

    if (c.flutterDepth != 0.0)
    {
        const double offset = c.flutterDepth * (std::sin (t.sweep) + 1.0);
        const double whole = std::floor (offset);
        // The write index counts down, so a higher index is an older sample. `whole` picks the
        // delay and phi blends between neighbours.
        const int j = juce::jmin (i + (int) whole, 1021);
        const double phi = offset - whole;
        left = t.lineL[j] * (1.0 - phi) + t.lineL[j + 1] * phi - tapK * phi * t.lineL[j + 2];
        right = t.lineR[j] * (1.0 - phi) + t.lineR[j + 1] * phi - tapK * phi * t.lineR[j + 2];
        t.drift = t.drift * c.driftB + t.driftTarget * c.driftA;
        t.sweep = (t.sweep + t.drift * c.flutterRate) * (1.0 + c.sweepGrowth);
        if (t.sweep >= 2.0 * juce::MathConstants<double>::pi)
        {
            t.sweep = 0;
            // Each finished sweep draws a new target between 0.02 and 1, and drift glides towards
            // it. The lower bound keeps the sweep moving.
            t.driftTarget = 0.02 + 0.98 * r;
        }
    }

    if (c.inputGain != 1.0)
    {
        left *= c.inputGain;
        right *= c.inputGain;
    }

    // Cycles through three filter slots, one per sample: phase 0 or 4 selects slot 0, 2 selects
    // slot 1 and 3 selects slot 2. Both channels use the same slot.
    const int sel = t.phase == 2 ? 1 : (t.phase == 3 ? 2 : 0);
    const int o1 = (sel + 1) % 3, o2 = (sel + 2) % 3;
    double slewV[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        double& x = *X[ch];
        auto& lp = t.lp[ch];
        auto& bias = t.bias[ch];
        lp[sel] = q * (c.lowpassWeight * x + (1.0 - c.lowpassWeight) * lp[sel]) + h * lp[o1] + h * lp[o2];
        const double hi = x - lp[sel];
        const double u = bias[sel] + 0.05 * x;
        // Integrates a little of the input and takes off a cubic share, which restrains large
        // values. The three slots are summed further down to feed the bump line.
        bias[sel] = q * (u - c.biasCube * u * u * u) + h * bias[o1] + h * bias[o2];

        // Bends the part above the low-pass from 0 to 1 and saturates once |hi| reaches 1; 0.5
        // gives 1 - cos(0.785), about 0.29. That amount is taken off x before the sine limits it
        // to the range -1 to 1.
        const double soft = 1.0 - std::cos (std::min (std::abs (hi) * halfPi, halfPi));
        slewV[ch] = hi > 0 ? soft : (hi < 0 ? -soft : 0.0);
        x -= slewV[ch];
        if (x != 0.0)
            x = std::copysign (std::sin (std::min (std::abs (x), halfPi)), x);
    }
    t.phase = sel == 0 ? 2 : (sel == 1 ? 3 : 4);

    const int k = t.bumpIndex;
    // Steps down and wraps to bumpLength. The minimum brings the index back into range when the
    // length was shortened while running.
    const int j = k > 0 ? std::min (k - 1, c.bumpLength) : c.bumpLength;
    double correction[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        double& x = *X[ch];
        auto* line = t.bump[ch];
        const double sum = t.bias[ch][0] + t.bias[ch][1] + t.bias[ch][2];
        const double head = sum - bumpFeedback * line[j];
        line[k] = head;
        x *= bumpFeedback;
        const double b = head + line[j];
        // Subtracted from x below, so the bump itself is added. env lifts the bump with level and
        // is capped at 0.01.
        correction[ch] = slewV[ch] - b * (c.bumpAmount + t.env[ch]);
        t.env[ch] = std::min (std::abs (x) * c.envA + t.env[ch] * c.envB, 0.01);
    }
    t.bumpIndex = j;

    for (int ch = 0; ch < 2; ++ch)
    {
        double& x = *X[ch];
        double rho = x, acc = correction[ch];
        auto* s = t.cut[ch];
        for (int st = 0; st < 26; ++st)
        {
            // 26 very slow low-passes in a row, each removing what it has gathered from rho. The
            // sum of them is taken off x, which strips constant offset and the lowest frequencies.
            s[st] = c.cutA * rho + c.cutB * s[st];
            rho -= s[st];
            acc += s[st];
        }
        x -= acc;
    }

    if (live.outputGain != 1.0f)
    {
        left *= (double) live.outputGain;
        right *= (double) live.outputGain;
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        auto* hist = t.hist[ch];
        // Shifts from the oldest end so that no value is overwritten before it is copied; hist[0]
        // is the newest of nine.
        for (int m = 8; m > 0; --m)
            hist[m] = hist[m - 1];
        hist[0] = *X[ch];
    }
    t.hypeNoise.next();
    for (int ch = 0; ch < 2; ++ch)
    {
        // This small term is proportional to hypeScale, changes sign on alternate samples through
        // t.flip, and is added to the average below. With tapeHype at 0 it vanishes.
        auto* hist = t.hist[ch];
        *X[ch] = *X[ch] * c.hypeScale * (1.0 - std::abs (hist[0] - hist[1]));
    }
    if (t.flip)
    {
        left = -left;
        right = -right;
    }
    t.flip = ! t.flip;
    for (int ch = 0; ch < 2; ++ch)
    {
        auto* hist = t.hist[ch];
        auto* wts = t.weights[ch];
        const double lane = (double) (ch == 0 ? t.hypeNoise.a : t.hypeNoise.b) / 4294967296.0;
        // Length of the moving average in samples, from 1 to just under 8, so nine taps suffice.
        // At tapeHype 0 it is exactly 1 and the output is hist[0] unchanged. For 0.35 and lane =
        // 0.5 it is 1.55, giving weights of about 0.645 and 0.355.
        const double budget = c.hypeBase + c.hypeSpread * lane;
        double m = budget, sum = 0;
        for (int kk = 0; kk < 9; ++kk)
        {
            wts[kk] = std::min (m, 1.0) / budget;
            m = std::max (m - 1.0, 0.0);
            sum += wts[kk] * hist[kk];
        }
        *X[ch] += sum;
    }
}

void TubeSaturationProcessor::computeVinylCoefficients() noexcept
{
    const auto& p = live;
    auto& c = vinylC;
    const double os = (double) fs * 2.2675736961451248e-05;
    const double midBase = (((double) p.vinylMidHip * p.vinylMidHip * 290.0 + 10.0) / 50000.0) / os;
    const double sideBase = (((double) p.vinylSideHip * p.vinylSideHip * 290.0 + 10.0) / 50000.0) / os;
    double scale = 1.0;
    for (int k = 0; k < 26; ++k)
    {
        c.midA[k] = midBase * scale;
        c.midB[k] = 1.0 - c.midA[k];
        c.sideA[k] = sideBase * scale;
        c.sideB[k] = 1.0 - c.sideA[k];
        // Each stage is slightly slower than the one before, down to about 0.82 of the first
        // weight at the last of the 26.
        scale *= 0.992;
    }
    const double hl = p.vinylHLimit;
    c.slewAmount = (32.0 / os) * hl * hl * hl;
    const double vm = 9.0 * p.vinylWear + 1.0, vs = 4.5 * p.vinylWear + 1.0;
    for (int k = 0; k < 10; ++k)
    {
        // Weights of a moving average that spans vm taps and adds up to 1. Wear 0.064 gives vm =
        // 1.576 and weights of 0.634 and 0.366. With wear 0 only the first weight remains and the
        // wear stage has no effect.
        c.midWear[k] = juce::jlimit (0.0, 1.0, vm - k) / std::max (1.0, vm);
        c.sideWear[k] = juce::jlimit (0.0, 1.0, vs - k) / std::max (1.0, vs);
    }
}

void TubeSaturationProcessor::vinylProcessSample (double& left, double& right) noexcept
{
    auto& v = vinyl;
    const auto& c = vinylC;
    double* X[2] = { &left, &right };
    double beta[2];
    const double sa2 = c.slewAmount * c.slewAmount;
    for (int ch = 0; ch < 2; ++ch)
    {
        double& x = *X[ch];
        if (std::abs (x) < denormalFloor)
            x = 0.0;
        const double in = x, x1 = v.x1[ch], x2 = v.x2[ch];
        const double delta = (in - x1) / 1.3;
        const double s = sa2 * std::abs ((in - x1) * delta - (x1 - x2) * delta);
        // Sharp turns in the waveform raise beta, and the two previous values hold it up for two
        // more samples. For inputs 0.1, 0.2, 0.5 and sa2 = 1 the new value is (0.3 - 0.1) * 0.3 /
        // 1.3, about 0.046.
        beta[ch] = std::min (1.0, std::max ({ s, v.s1[ch], v.s2[ch] }));
        // Blends towards the mean of the last three inputs; at beta = 1 only the mean is left. The
        // history keeps the unsmoothed input.
        x = in * (1.0 - beta[ch]) + beta[ch] * (in + x1 + x2) / 3.0;
        v.x2[ch] = x1;
        v.x1[ch] = in;
        v.s2[ch] = v.s1[ch];
        v.s1[ch] = s;
    }

    auto lowCut = [] (double rho, double* st, const double* A, const double* B)
    {
        for (int k = 0; k < 26; ++k)
        {
            st[k] = A[k] * rho + B[k] * st[k];
            rho -= st[k];
        }
        return rho;
    };
    auto wear = [&v] (int which, double cut, const double* W)
    {
        auto stage = [W] (double d, double* hist)
        {
            double acc = W[0] * d;
            for (int k = 1; k < 10; ++k)
                acc += W[k] * hist[k];
            for (int k = 9; k > 1; --k)
                hist[k] = hist[k - 1];
            hist[1] = d;
            // What remains is the step minus its moving average, the sharp part of the movement.
            // The caller subtracts this from the signal, which rounds fast edges; history slots 1
            // to 9 are used.
            return d - acc;
        };
        const double d1 = cut - v.p1[which];
        const double g1 = stage (d1, v.h1[which]);
        const double e = cut - g1;
        const double d2 = e - v.p2[which];
        const double g2 = stage (d2, v.h2[which]);
        v.p1[which] = cut;
        v.p2[which] = e;
        return cut - g1 - g2;
    };

    // Left and right were already smoothed in place above. From here on, sum and difference are
    // treated separately, and the halving further down undoes the doubling.
    const double midCut = lowCut (left + right, v.midCut, c.midA, c.midB);
    const double sideCut = lowCut (left - right, v.sideCut, c.sideA, c.sideB);
    const double midOut = wear (0, midCut, c.midWear);
    const double sideOut = wear (1, sideCut, c.sideWear);

    const double outs[2] = { (midOut + sideOut) / 2.0, (midOut - sideOut) / 2.0 };
    for (int ch = 0; ch < 2; ++ch)
    {
        // Averages with the previous output in proportion to beta, half and half at most. prev
        // keeps the value before this averaging, so the step doesn't feed back.
        const double y = (1.0 - beta[ch] / 2.0) * outs[ch] + (beta[ch] / 2.0) * v.prev[ch];
        v.prev[ch] = outs[ch];
        *X[ch] = y;
    }
}

void TubeSaturationProcessor::computeFocusCoefficients() noexcept
{
    const auto& p = live;
    focusBoost = std::pow (10.0, 12.0 * (double) p.drive / 20.0);
    // Picks one of five curves. The factor just under 5 keeps a setting of 1.0 at shape 4; 0.25,
    // 0.5 and 0.75 give 1, 2 and 3.
    focusShape = (int) ((double) p.chebyshev4 * 4.999);
    static constexpr double factors[5] = { 1.0, 1.6, 1.0, 1.5514037795699076, 1.1654321 };
    // Cancels the boost and the small-signal gain of the chosen curve, so a quiet band returns at
    // about its original level and only louder material is altered. The table must follow the
    // curves in focusSample().
    focusNormaliser = focusBoost * (focusShape >= 0 && focusShape <= 4 ? factors[focusShape] : 1.0);

    // Kept below Nyquist at very low rates so the band-pass stays stable.
    const double f = std::min (3515.775 / (double) fs, 0.45);
    const double c2 = (double) p.chebyshev2;
    const double qq = 2.0 * c2 * c2 * c2;
    // The small constant keeps Q above zero, since K / Q below divides by it. A setting of 0.5
    // gives 0.25 squared, so Q = 0.0626, a very wide band.
    const double Q = qq * qq + 0.0001;
    const double K = std::tan (juce::MathConstants<double>::pi * f);
    const double norm = 1.0 / (1.0 + K / Q + K * K);
    for (auto& ch : focus)
    {
        ch.frequency = f;
        ch.q = Q;
        ch.a0 = (K / Q) * norm;
        ch.a1 = 0.0;
        ch.a2 = -ch.a0;
        ch.b1 = 2.0 * (K * K - 1.0) * norm;
        ch.b2 = (1.0 - K / Q + K * K) * norm;
    }
}

void TubeSaturationProcessor::focusSample (FocusChannel& ch, double& sample) noexcept
{
    tubeXorshift (ch.noise);
    const double x = std::abs (sample) < denormalFloor ? (double) ch.noise * 1.18e-17 : sample;
    const double s = std::sin (x);
    const double t = ch.z1 + ch.a0 * s;
    // The a1 term is left out because that coefficient is 0 in this band-pass.
    ch.z1 = ch.z2 - ch.b1 * t;
    ch.z2 = ch.a2 * s - ch.b2 * t;
    // Undoes the sine taken before the filter. The filtered value can pass 1, where asin has no
    // real result, so it is limited first.
    const double band = std::asin (juce::jlimit (-1.0, 1.0, t));
    double z = band * focusBoost;
    switch (focusShape)
    {
        case 0:
            z = std::sin (juce::jlimit (-1.570796326794897, 1.570796326794897, z));
            break;
        case 1:
        {
            const double c = juce::jlimit (-1.0, 1.0, z);
            z = 1.6 * (c - 0.6 * std::abs (c) * 0.6 * std::abs (c) * c);
            break;
        }
        case 2:
        {
            // At the limit c * a reaches pi / 2, the top of the sine, so the curve levels off
            // without folding back.
            const double c = juce::jlimit (-1.2533141373155, 1.2533141373155, z);
            const double a = std::abs (c);
            z = std::sin (c * a) / (a == 0.0 ? 1.0 : a);
            break;
        }
        case 3:
        {
            // There is no limit on z here or in case 4, so the sine folds back at high levels. The
            // pw test avoids a division by zero.
            const double pw = std::pow (std::abs (z), 0.25);
            if (pw > 0)
                z = std::sin (z * pw * juce::MathConstants<double>::pi / 2.0) / pw * 0.987654321;
            break;
        }
        case 4:
        {
            const double pw = std::pow (std::abs (z), 4.0);
            if (pw > 0)
                z = std::sin (z * pw) / pw * 1.1654321;
            break;
        }
        default:
            break;
    }
    // Only the filtered band is replaced by its shaped version; the rest of x passes unchanged.
    sample = (x - band) + z / focusNormaliser;
}
