#pragma once

#include <juce_dsp/juce_dsp.h>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include "DSP/DspParamDescriptor.h"
#include "DSP/PendingParameters.h"
#include "DSP/ProcessorAdapter.h"
#include "DSP/Reverb/ReverbModeTable.h"

// The reverb effect: 26 interchangeable stereo modes, one of which runs at a time.
//
// Threads: the setters and getters run on the message thread (the panel, the web page, the
// bridge, the configuration). They change only the requested settings, a record handed over
// through PendingParameters; the audio thread adopts it at a block start and is the only
// thread that touches the mode objects while audio runs. A mode switch or a change of the
// running mode's parameters crossfades from a copy of the old state to the new one, so no
// change clicks and no mode is reset while it processes. prepare and reset run while the
// device is stopped. A mode's objects (their delay lines are large) are built on first
// selection, off the audio thread and before the request that names it is handed over.
class ReverbProcessor
{
public:
    static constexpr int numModes = kNumReverbModes;

    std::atomic<bool> bypassed { true };

    ReverbProcessor();
    ~ReverbProcessor();

    // Selects a mode from its defaults. Returns false, changing nothing, for an index outside
    // the table.
    bool setMode (int index);
    int getCurrentMode() const;
    static bool isModeAvailable (int index) noexcept;
    juce::StringArray getModeNames() const;
    juce::StringArray getPresetNames() const;

    // The current mode's parameters and presets. Every value is held within its range (NaN
    // becomes the default) before it is stored.
    int getNumParams() const;
    ReverbParamInfo getParamInfo (int index) const;
    double getParam (int index) const;
    void setParam (int index, double value);
    int getNumPresets() const;
    int getCurrentPreset() const;
    void applyPreset (int index);

    // The bridge's schema, built from the current mode: "mode", the mode's parameters, "preset".
    std::vector<DspParamDescriptor> describeParameters() const;

    // The bridge's reset and preset entries.
    void resetFromBridge() { applyPreset (0); }
    void applyBridgePreset (int index) { applyPreset (index); }

    juce::var toJson() const;
    void fromJson (const juce::var& state);
    // The schema's ids as keys of a state object ("mode", the current mode's parameter ids,
    // "preset"), as a client sets one of them by itself; numbers only, held to their ranges.
    void applyDescriptorValues (const juce::var& state);

    // Chain. process runs the current mode whatever `bypassed` says; the chain's adapter calls
    // processSwitchable, which follows `bypassed` with a fade each way (a cut clicks) and, once
    // faded out, clears the mode, so switching on again does not bring back the old tail.
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void processSwitchable (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    // Length of the crossfade that follows a change, in seconds.
    static constexpr double fadeSeconds = 0.01;

private:
    struct Settings
    {
        int currentMode = 0;
        juce::uint32 switchSerial = 0; // counts mode selections, also of the mode already running
        std::array<ReverbParamValues, numModes> params {};
    };

    static Settings defaultSettings();
    static const ReverbModeSpec* specOf (int index) noexcept;
    static void selectMode (Settings&, int index);
    static void storePreset (Settings&, int mode, int preset);

    void adoptRequest() noexcept;
    // Builds (and prepares) a mode's pair of objects unless built; never on the audio thread.
    void ensureMode (int index);
    bool isBuilt (int index) const noexcept { return built[(size_t) index].load (std::memory_order_acquire); }
    // Message thread: changes a copy of the request, builds the mode it names, hands it over.
    template <typename Fn>
    void change (Fn&& fn);
    // Runs the mode (and the old state during a fade) on one chunk; a non-finite result
    // becomes silence and clears the mode.
    void runChunk (float* left, float* right, int n) noexcept;
    void mixChunk (float* left, float* right, int n) noexcept;
    void processWet (float* left, float* right, int n) noexcept;

    PendingParameters<Settings> requested;
    Settings applied; // audio thread (and prepare/reset while stopped)

    std::array<std::unique_ptr<ReverbMode>, numModes> modes;
    std::array<std::unique_ptr<ReverbMode>, numModes> spares; // hold the old state during a fade
    std::array<std::atomic<bool>, numModes> built {};           // set once a mode's pair exists
    std::mutex buildLock;                                        // builders and prepare, never the audio thread
    ReverbMode* outgoing = nullptr;
    int fadePos = 0, fadeLength = 1;

    static constexpr int chunk = 256;
    float scratch[2][chunk] {};
    float dry[2][chunk] {};
    bool wetRunning = false; // audio thread: the mode runs (switched on, or fading out)
    float wetGain = 0.0f;    // audio thread: 0 dry only, 1 the mode's output only

    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE (ReverbProcessor)
};

namespace detail
{
// Slot 8: the reverb reads its own `bypassed`, to fade rather than cut.
template <>
class ProcessorAdapter<ReverbProcessor> : public juce::dsp::ProcessorBase
{
public:
    explicit ProcessorAdapter (ReverbProcessor* e) noexcept : effect (e) {}

    void prepare (const juce::dsp::ProcessSpec& spec) override { effect->prepare (spec); }
    void process (const juce::dsp::ProcessContextReplacing<float>& context) override { effect->processSwitchable (context); }
    void reset() override { effect->reset(); }

    ReverbProcessor* effect;
};
} // namespace detail
