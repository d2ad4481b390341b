/*
 * Hosts the reverb modes and moves settings from the control side to the audio side. Setters edit
 * a requested Settings, building a mode before a request can name it; processWet takes the newest
 * request when no fade runs and makes it the applied one. Each built mode has a spare of the same
 * type, which carries on the old sound during a crossfade while the mode itself takes the new
 * settings. Audio then passes in chunks through runChunk, which replaces non-finite output with
 * silence, and processSwitchable adds a ramp for bypass.
 */
#include "DSP/ReverbProcessor.h"
#include "DSP/FiniteSamples.h"

ReverbProcessor::ReverbProcessor()
{
    applied = defaultSettings();
    requested.write (applied);
    ensureMode (applied.currentMode);
    // applied already holds these first settings, so the request is taken here and nothing is done
    // with it.
    requested.takeNow ([] (const Settings&) {});
}

void ReverbProcessor::ensureMode (int index)
{
    // prepare holds the same lock, so the sample rate cannot change while a pair is being built.
    // The index must be valid, as the table is read without a check.
    const std::lock_guard<std::mutex> guard (buildLock);
    if (isBuilt (index))
        return;
    auto mode = reverbModeTable[index].create();
    auto spare = reverbModeTable[index].create();
    mode->prepare (sampleRate);
    // These parameters come from the request as it stands before change() writes the new one;
    // adoptRequest sets the new ones later.
    mode->setParams (requested.inspect ([index] (const Settings& s) { return s.params[(size_t) index]; }));
    // The spare gets no parameters here, because adoptRequest fills it with copyStateFrom before
    // it plays.
    spare->prepare (sampleRate);
    modes[(size_t) index] = std::move (mode);
    spares[(size_t) index] = std::move (spare);
    // The release store comes last, so a thread that sees the flag through an acquire load also
    // sees both finished pointers.
    built[(size_t) index].store (true, std::memory_order_release);
}

template <typename Fn>
void ReverbProcessor::change (Fn&& fn)
{
    auto s = requested.read();
    fn (s);
    // Build first, publish second: otherwise the audio side could adopt a mode whose pointer is
    // still null.
    ensureMode (s.currentMode);
    requested.write (s);
}

ReverbProcessor::~ReverbProcessor()
{
    for (int i = numModes; --i >= 0;)
    {
        if (! isBuilt (i))
            continue;
        spares[(size_t) i].reset();
        modes[(size_t) i].reset();
    }
}

ReverbProcessor::Settings ReverbProcessor::defaultSettings()
{
    Settings s;
    for (int i = 0; i < numModes; ++i)
        s.params[(size_t) i] = reverbspec::defaults (*specOf (i));
    return s;
}

const ReverbModeSpec* ReverbProcessor::specOf (int index) noexcept
{
    // Null marks an index outside the table. Callers that dereference the result directly must
    // pass a valid mode.
    return juce::isPositiveAndBelow (index, numModes) ? reverbModeTable[index].spec : nullptr;
}

bool ReverbProcessor::isModeAvailable (int index) noexcept { return specOf (index) != nullptr; }

void ReverbProcessor::selectMode (Settings& s, int index)
{
    // Selecting starts the mode from its defaults; parameters set afterwards survive that.
    s.currentMode = index;
    // adoptRequest compares this serial, not the mode index, so choosing the running mode again
    // also counts as a switch and restarts it.
    ++s.switchSerial;
    s.params[(size_t) index] = reverbspec::defaults (*specOf (index));
}

void ReverbProcessor::storePreset (Settings& s, int mode, int preset)
{
    const auto& spec = *specOf (mode);
    // An unknown preset leaves the settings as they were.
    if (! juce::isPositiveAndBelow (preset, spec.numPresets))
        return;
    for (int j = 0; j < spec.numParams; ++j)
        s.params[(size_t) mode][(size_t) j] = reverbspec::clampParam (spec, j, spec.presets[preset].values[(size_t) j]);
}

//==============================================================================
bool ReverbProcessor::setMode (int index)
{
    if (! isModeAvailable (index))
        return false;
    change ([index] (Settings& s) { selectMode (s, index); });
    return true;
}

int ReverbProcessor::getCurrentMode() const
{
    return requested.inspect ([] (const Settings& s) { return s.currentMode; });
}

juce::StringArray ReverbProcessor::getModeNames() const
{
    juce::StringArray names;
    for (const auto& row : reverbModeTable)
        names.add (row.name);
    return names;
}

juce::StringArray ReverbProcessor::getPresetNames() const
{
    juce::StringArray names;
    const auto& spec = *specOf (getCurrentMode());
    for (int i = 0; i < spec.numPresets; ++i)
        names.add (reverbspec::presetName (spec, i));
    return names;
}

int ReverbProcessor::getNumParams() const { return specOf (getCurrentMode())->numParams; }

ReverbParamInfo ReverbProcessor::getParamInfo (int index) const
{
    return reverbspec::paramInfo (*specOf (getCurrentMode()), index);
}

double ReverbProcessor::getParam (int index) const
{
    // Mode and value are read in one inspect call, so the index is checked against the same mode
    // that supplies the value.
    return requested.inspect ([index] (const Settings& s)
    {
        return juce::isPositiveAndBelow (index, specOf (s.currentMode)->numParams)
                   ? (double) s.params[(size_t) s.currentMode][(size_t) index]
                   : 0.0;
    });
}

void ReverbProcessor::setParam (int index, double value)
{
    // Edits in place without ensureMode, since the current mode was built when it was selected. An
    // index out of range writes nothing and raises no change.
    const bool changed = requested.modify ([index, value] (Settings& s)
    {
        const auto& spec = *specOf (s.currentMode);
        if (! juce::isPositiveAndBelow (index, spec.numParams))
            return false;
        s.params[(size_t) s.currentMode][(size_t) index] = reverbspec::clampParam (spec, index, value);
        return true;
    });
    if (changed)
        requested.markChanged();
}

int ReverbProcessor::getNumPresets() const { return specOf (getCurrentMode())->numPresets; }

int ReverbProcessor::getCurrentPreset() const
{
    return requested.inspect ([] (const Settings& s)
    {
        // The preset is not stored but found by comparing values, so the answer can change after a
        // setParam.
        return reverbspec::matchPreset (*specOf (s.currentMode), s.params[(size_t) s.currentMode]);
    });
}

void ReverbProcessor::applyPreset (int index)
{
    requested.modify ([index] (Settings& s) { storePreset (s, s.currentMode, index); });
    requested.markChanged();
}

std::vector<DspParamDescriptor> ReverbProcessor::describeParameters() const
{
    // One copy serves the whole list, so the parameters and the matched preset belong to the same
    // mode even if the request changes meanwhile.
    const auto s = requested.read();
    const auto& spec = *specOf (s.currentMode);
    std::vector<DspParamDescriptor> out;

    auto mode = DspParamDescriptor::makeEnum ("mode", "Mode", getModeNames(), s.currentMode, "Mode");
    mode.max = numModes - 1;
    out.push_back (mode);

    for (int j = 0; j < spec.numParams; ++j)
    {
        const auto info = reverbspec::paramInfo (spec, j);
        out.push_back (DspParamDescriptor::makeFloat (info.id, info.name, info.minValue, info.maxValue, info.step,
                                                      info.defaultValue, info.unit, "Parameters"));
    }

    juce::StringArray presetNames;
    for (int i = 0; i < spec.numPresets; ++i)
        presetNames.add (reverbspec::presetName (spec, i));
    auto preset = DspParamDescriptor::makeEnum ("preset", "Preset", presetNames,
                                                reverbspec::matchPreset (spec, s.params[(size_t) s.currentMode]), "Preset");
    // A mode without presets would otherwise get a maximum of -1.
    preset.max = juce::jmax (0, spec.numPresets - 1);
    preset.step = 1;
    out.push_back (preset);
    return out;
}

//==============================================================================
juce::var ReverbProcessor::toJson() const
{
    const auto s = requested.read();

    juce::Array<juce::var> list;
    // Saves the values of each mode, not just the current one, in table order; fromJson matches
    // entries by that position and does not read the name.
    for (int i = 0; i < numModes; ++i)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", reverbModeTable[i].name);
        const auto& spec = *specOf (i);
        o->setProperty ("preset", reverbspec::matchPreset (spec, s.params[(size_t) i]));
        juce::Array<juce::var> params;
        for (int j = 0; j < spec.numParams; ++j)
            params.add ((double) s.params[(size_t) i][(size_t) j]);
        o->setProperty ("params", params);
        list.add (juce::var (o));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("currentMode", s.currentMode);
    root->setProperty ("modes", list);
    return juce::var (root);
}

void ReverbProcessor::applyDescriptorValues (const juce::var& state)
{
    if (! state.isObject())
        return;

    // An index from outside, or -1 when it is not a finite number.
    auto indexOf = [&state] (const char* key)
    {
        double x;
        if (! state.hasProperty (key) || ! DspJson::readNumber (state[key], x) || ! std::isfinite (x))
            return -1;
        // Limited before the cast, because converting a double outside the int range is undefined.
        // 1e12 becomes 1000000, which the range checks then refuse.
        return (int) juce::jlimit (-1.0, 1.0e6, x);
    };

    // The mode first: the parameter ids that follow are the new mode's.
    if (const int mode = indexOf ("mode"); mode >= 0)
        setMode (mode);
    // The preset goes before the single parameters, so a state holding both ends with the preset's
    // values overridden by its own.
    if (const int preset = indexOf ("preset"); juce::isPositiveAndBelow (preset, getNumPresets()))
        applyPreset (preset);
    for (int i = 0; i < getNumParams(); ++i)
    {
        const auto id = getParamInfo (i).id;
        double x;
        if (id.isNotEmpty() && state.hasProperty (juce::Identifier (id)) && DspJson::readNumber (state[juce::Identifier (id)], x))
            setParam (i, x);
    }
}

void ReverbProcessor::fromJson (const juce::var& state)
{
    if (! state.isObject())
        return;

    // All edits happen inside one change(), so the audio side gets the whole state as a single
    // request and runs one fade for it.
    change ([&] (Settings& s)
    {
        if (state.hasProperty ("currentMode"))
        {
            const int m = (int) state["currentMode"];
            // Puts in the mode's defaults, which the list below may then overwrite.
            if (isModeAvailable (m))
                selectMode (s, m);
        }

        const auto& list = state["modes"];
        // Leaves the lambda only: change() still publishes a mode chosen above.
        if (! list.isArray())
            return;
        const int n = juce::jmin (list.size(), numModes);
        for (int i = 0; i < n; ++i)
        {
            const auto& e = list[i];
            if (! e.isObject())
                continue;
            const auto* spec = specOf (i);
            if (e.hasProperty ("preset"))
            {
                // A negative preset keeps the values already there as the base, while an entry
                // without the key starts from preset 0. The params array is laid over that base,
                // and a short array leaves the remaining values alone.
                const int p = (int) e["preset"];
                if (p >= 0)
                    storePreset (s, i, p);
            }
            else
            {
                storePreset (s, i, 0);
            }
            const auto& params = e["params"];
            if (params.isArray())
            {
                const int np = juce::jmin (params.size(), spec->numParams);
                for (int j = 0; j < np; ++j)
                    s.params[(size_t) i][(size_t) j] = reverbspec::clampParam (*spec, j, (double) params[j]);
            }
        }
    });
}

//==============================================================================
void ReverbProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    // The device is stopped here. Buffers are cleared at the new rate; the requested
    // parameters are kept, so a device change does not lose the user's settings.
    const std::lock_guard<std::mutex> guard (buildLock);
    sampleRate = spec.sampleRate > 0 ? spec.sampleRate : 44100.0;
    // At least 1, because the fades divide by it.
    fadeLength = juce::jmax (1, (int) std::lround (sampleRate * fadeSeconds));
    outgoing = nullptr;
    wetRunning = false;
    wetGain = 0.0f;
    applied = requested.read();
    for (int i = 0; i < numModes; ++i)
    {
        // Modes not built yet are skipped; ensureMode prepares them later at the rate stored here.
        if (! isBuilt (i))
            continue;
        modes[(size_t) i]->prepare (sampleRate);
        modes[(size_t) i]->setParams (applied.params[(size_t) i]);
        spares[(size_t) i]->prepare (sampleRate);
    }
}

void ReverbProcessor::reset()
{
    // Device stopped: clears the running mode's buffers, keeps its parameters.
    outgoing = nullptr;
    modes[(size_t) applied.currentMode]->clearState();
}

void ReverbProcessor::adoptRequest() noexcept
{
    Settings next;
    if (! requested.take ([&next] (const Settings& s) { next = s; }))
        return;

    const int from = applied.currentMode;
    const bool switching = next.switchSerial != applied.switchSerial;
    // A change to the parameters of a mode that is not running needs no fade, as it is not heard.
    if (switching || next.params[(size_t) from] != applied.params[(size_t) from])
    {
        auto* spare = spares[(size_t) from].get();
        // The copy must come before the mode is prepared, cleared or given new parameters, since
        // the spare has to continue from the old state.
        spare->copyStateFrom (*modes[(size_t) from]);
        outgoing = spare;
        fadePos = 0;
    }
    if (switching)
        modes[(size_t) next.currentMode]->prepare (sampleRate);
    else if (modes[(size_t) from]->relaysLinesFor (next.params[(size_t) from]))
        modes[(size_t) from]->clearState();
    for (int i = 0; i < numModes; ++i)
        if (isBuilt (i))
            modes[(size_t) i]->setParams (next.params[(size_t) i]);
    // Comes last: the comparisons above need the old settings.
    applied = next;
}

void ReverbProcessor::runChunk (float* left, float* right, int n) noexcept
{
    mixChunk (left, right, n);
    if (allFiniteSamples (left, n) && allFiniteSamples (right, n))
        return;

    // Nothing non-finite goes on, and the mode does not keep it in its rings (it would stay
    // silent or broken for good): it starts again from silence. The fade's old state held it too.
    std::fill (left, left + n, 0.0f);
    std::fill (right, right + n, 0.0f);
    modes[(size_t) applied.currentMode]->clearState();
    outgoing = nullptr;
}

void ReverbProcessor::mixChunk (float* left, float* right, int n) noexcept
{
    auto* current = modes[(size_t) applied.currentMode].get();
    if (outgoing == nullptr)
    {
        current->processStereo (left, right, n);
        return;
    }

    // Processing is in place, so the input is copied first and both modes receive the same
    // samples. n must not exceed the chunk size, which processWet sees to.
    std::copy (left, left + n, scratch[0]);
    std::copy (right, right + n, scratch[1]);
    outgoing->processStereo (scratch[0], scratch[1], n);
    current->processStereo (left, right, n);

    const float step = 1.0f / (float) fadeLength;
    for (int i = 0; i < n; ++i)
    {
        // With a fadeLength of 100 the first sample gets a gain of 0.01 and the hundredth gets 1.
        // The limit holds it at 1 for the rest of the chunk if the fade ends inside it.
        const float g = juce::jmin (1.0f, (float) (fadePos + i + 1) * step);
        left[i] = scratch[0][i] + g * (left[i] - scratch[0][i]);
        right[i] = scratch[1][i] + g * (right[i] - scratch[1][i]);
    }
    fadePos += n;
    if (fadePos >= fadeLength)
        outgoing = nullptr;
}

void ReverbProcessor::processWet (float* left, float* right, int n) noexcept
{
    // Changes wait while a fade runs, so each fade ends before the next starts.
    if (outgoing == nullptr)
        adoptRequest();

    for (int pos = 0; pos < n; pos += chunk)
        runChunk (left + pos, right + pos, juce::jmin (chunk, n - pos));
}

void ReverbProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    auto& block = context.getOutputBlock();
    // Fewer than two channels leave the block untouched, and channels past the second are not
    // processed.
    if (block.getNumChannels() < 2)
        return;
    processWet (block.getChannelPointer (0), block.getChannelPointer (1), (int) block.getNumSamples());
}

void ReverbProcessor::processSwitchable (const juce::dsp::ProcessContextReplacing<float>& context)
{
    const bool on = ! bypassed.load (std::memory_order_acquire);
    auto& block = context.getOutputBlock();
    // Once switched off, the reverb runs on until its fade-out has ended; after that the block
    // passes through unchanged.
    if ((! on && ! wetRunning) || block.getNumChannels() < 2)
        return;

    wetRunning = true;
    const float target = on ? 1.0f : 0.0f;
    const int n = (int) block.getNumSamples();
    float* left = block.getChannelPointer (0);
    float* right = block.getChannelPointer (1);
    // The exact comparison works because the ramp below ends through jmin or jmax, which return
    // exactly 1 or 0.
    if (wetGain == target)
    {
        processWet (left, right, n);
        return;
    }

    const float step = 1.0f / (float) fadeLength;
    for (int pos = 0; pos < n; pos += chunk)
    {
        const int m = juce::jmin (chunk, n - pos);
        float* l = left + pos;
        float* r = right + pos;
        // The dry copy is taken before processWet overwrites the block.
        std::copy (l, l + m, dry[0]);
        std::copy (r, r + m, dry[1]);
        processWet (l, r, m);
        for (int i = 0; i < m; ++i)
        {
            // The gain is kept between blocks, so switching back in mid-ramp goes on from the
            // present level without a jump. A full ramp takes about fadeLength samples.
            wetGain = on ? juce::jmin (1.0f, wetGain + step) : juce::jmax (0.0f, wetGain - step);
            l[i] = dry[0][i] + wetGain * (l[i] - dry[0][i]);
            r[i] = dry[1][i] + wetGain * (r[i] - dry[1][i]);
        }
        if (! allFiniteSamples (l, m) || ! allFiniteSamples (r, m))
        {
            // Only the dry share can be non-finite here (the mode's output is checked).
            std::fill (l, l + m, 0.0f);
            std::fill (r, r + m, 0.0f);
        }
    }

    if (! on && wetGain <= 0.0f)
    {
        // Faded out: what the mode still holds would come back when it is switched on again.
        wetRunning = false;
        outgoing = nullptr;
        modes[(size_t) applied.currentMode]->clearState();
    }
}
