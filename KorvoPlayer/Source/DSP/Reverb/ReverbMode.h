#pragma once

#include <juce_core/juce_core.h>
#include <array>

// One reverb algorithm of the reverb effect. A mode keeps its own parameters and its whole
// processing state inline (every ring sized at construction for the longest delay it can set),
// so processStereo never allocates. Parameter values and presets come from the mode's constant
// description, which the processor's message-side settings also walk.
//
// Threads: processStereo runs on the audio thread; the processor hands every other call over
// to it (ReverbProcessor), so a mode itself is used by one thread at a time.

struct ReverbParamInfo
{
    juce::String id;
    juce::String name;
    double minValue = 0.0;
    double maxValue = 1.0;
    double step = 0.01;
    double defaultValue = 0.0;
    juce::String unit;
};

constexpr int kMaxReverbParams = 5;

struct ReverbParamRow
{
    const char* id;
    const char* name;
    float defaultValue;
};

struct ReverbPresetRow
{
    const char* name;
    std::array<float, kMaxReverbParams> values;
};

// The constant description of a mode: its name, parameter rows and preset rows (row 0 holds
// the defaults).
struct ReverbModeSpec
{
    const char* name;
    const ReverbParamRow* params;
    int numParams;
    const ReverbPresetRow* presets;
    int numPresets;
};

using ReverbParamValues = std::array<float, kMaxReverbParams>;

namespace reverbspec
{
ReverbParamInfo paramInfo (const ReverbModeSpec&, int index);
juce::String presetName (const ReverbModeSpec&, int index);
// The first row whose every value lies within 0.001 of the parameters, else -1.
int matchPreset (const ReverbModeSpec&, const ReverbParamValues&);
ReverbParamValues defaults (const ReverbModeSpec&);
// The one place a value from outside is made safe: NaN becomes the default, everything else
// is held within the parameter's range. Indices outside the mode give 0.
float clampParam (const ReverbModeSpec&, int index, double value);
} // namespace reverbspec

class ReverbMode
{
public:
    explicit ReverbMode (const ReverbModeSpec& s) noexcept : spec (&s) {}
    virtual ~ReverbMode() = default;

    virtual const char* getName() const { return spec->name; }
    virtual void prepare (double newSampleRate)
    {
        sampleRate = newSampleRate;
        reset();
    }
    // Restores the default parameters and clears the state.
    virtual void reset()
    {
        params = reverbspec::defaults (*spec);
        clearState();
    }
    virtual void processStereo (float* left, float* right, int numSamples) = 0;
    virtual int getNumParams() const { return spec->numParams; }
    virtual ReverbParamInfo getParamInfo (int index) const { return reverbspec::paramInfo (*spec, index); }
    virtual double getParam (int index) const
    {
        return juce::isPositiveAndBelow (index, spec->numParams) ? (double) params[(size_t) index] : 0.0;
    }
    virtual void setParam (int index, double value)
    {
        if (juce::isPositiveAndBelow (index, spec->numParams))
            params[(size_t) index] = (float) value;
    }
    virtual int getNumPresets() const { return spec->numPresets; }
    virtual juce::String getPresetName (int index) const { return reverbspec::presetName (*spec, index); }
    virtual void applyPreset (int index)
    {
        if (juce::isPositiveAndBelow (index, spec->numPresets))
            params = spec->presets[index].values;
    }
    virtual int getCurrentPreset() const { return reverbspec::matchPreset (*spec, params); }

    // Clears buffers, filters and dither states and keeps the parameters.
    virtual void clearState() = 0;
    // True when moving to these parameters re-lays the delay lines (the read positions jump),
    // so the running state would ring with the jump: the processor then starts the mode
    // from cleared buffers under its crossfade instead.
    virtual bool relaysLinesFor (const ReverbParamValues&) const { return false; }
    // Takes over the whole state and the parameters of a mode of the same class (crossfades
    // run the old state beside the new one).
    virtual void copyStateFrom (const ReverbMode& other) = 0;

    const ReverbModeSpec& getSpec() const noexcept { return *spec; }
    const ReverbParamValues& getParams() const noexcept { return params; }
    void setParams (const ReverbParamValues& v) noexcept { params = v; }

    double sampleRate = 44100.0;

protected:
    ReverbMode (const ReverbMode&) = default;
    ReverbMode& operator= (const ReverbMode&) = default;

    double param (int i) const noexcept { return (double) params[(size_t) i]; }

    const ReverbModeSpec* spec;
    ReverbParamValues params {};
};

// Gives a mode class its state copy; every mode is plain data.
template <typename Derived>
class ReverbModeBase : public ReverbMode
{
public:
    using ReverbMode::ReverbMode;

    void copyStateFrom (const ReverbMode& other) override
    {
        jassert (&other.getSpec() == spec);
        static_cast<Derived&> (*this) = static_cast<const Derived&> (other);
    }
};
