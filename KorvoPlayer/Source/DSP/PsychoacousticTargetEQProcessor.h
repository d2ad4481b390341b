#pragma once

#include <juce_dsp/juce_dsp.h>
#include <array>
#include <atomic>
#include <memory>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/EqOverlapSaveProcessor.h"
#include "DSP/BiquadLanes.h"
#include "DSP/PendingParameters.h"

// Sixteen fixed peak bands (40 Hz .. 16 kHz) whose gains glide, every 512 samples, towards
// one of ten target curves, limited to +-maxAdjustmentDB. Runs as a cascade, as a parallel
// sum of band-pass copies, or as a cascade followed by the phase-correcting FFT stage.
// Parameter changes and resets are requested on the message thread and carried out by the
// audio thread at the start of its next block.
class PsychoacousticTargetEQProcessor
{
public:
    static constexpr int numBands = 16;
    static constexpr int numCurves = 10;
    static constexpr int hopSize = 512;
    using OverlapSaveProcessor = EqOverlapSaveProcessor;

    struct Preset
    {
        const char* name;
        int targetCurve;
        float globalGain, maxAdjustmentDB, adaptationSpeed;
    };

    struct Parameters
    {
        int targetCurve = 0;
        float globalGain = -3.0f;
        float maxAdjustmentDB = 6.0f;
        float adaptationSpeed = 0.15f;
    };

    std::atomic<bool> bypassed { true };
    static const Preset presets[numCurves];

    PsychoacousticTargetEQProcessor();
    ~PsychoacousticTargetEQProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    // Clears the audio state; safe from any thread (done at the start of the next block).
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }
    int getLatencySamples() const noexcept;

    // Message-thread side. Values are clamped into their schema ranges; each change
    // restarts the adaptation from flat.
    void setParameters (const Parameters& p);
    Parameters getParameters() const;
    void setPreset (int index);
    void setPhaseMode (int mode);
    int getPhaseMode() const noexcept { return phaseMode.load(); }
    void setEnabled (bool enabled);
    void updateTargetCurve();
    void resetFromBridge();

    juce::var toJson() const;
    void fromJson (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();
    static juce::StringArray getPresetNames();
    static juce::StringArray getCurveNames();

    std::unique_ptr<juce::XmlElement> createStateXml() const;
    void loadStateXml (const juce::XmlElement& element);

    // The curve sampled at the band centres (dB), for the display.
    static std::array<float, numBands> targetGainsFor (int curve);
    static float bandFrequency (int band) noexcept;
    static float bandQ (int band) noexcept;

    // Audio-thread values, read by tests and meters.
    float getSmoothedGain (int channel, int band) const noexcept { return smoothedGain[channel & 1][band & 15]; }
    float applyDynamicEQ (int channel, float sample) noexcept;

private:
    void restart() noexcept;
    void hopUpdate (int channel) noexcept;
    void rebuildKernel();
    void requestRestart() noexcept { shared.markChanged(); }

    PendingParameters<Parameters> shared;    // message thread; flagged when the kernel must restart
    Parameters audio;                        // audio thread copy
    std::atomic<int> phaseMode { 0 };
    std::atomic<bool> needsUpdate { true };

    // One prepared stage per FFT phase mode, so a mode switch on the audio thread builds nothing.
    OverlapSaveProcessor fftStages[OverlapSaveProcessor::numPhaseModes];
    std::atomic<int> stageSizes[OverlapSaveProcessor::numPhaseModes] {};
    int activeStage = -1;
    double sampleRate = 44100.0;
    float fs = 44100.0f;
    int numChannels = 2, maxBlockSize = 512;
    int hopCounter[2] {};

    float currentGain[2][numBands] {}, desiredGain[2][numBands] {}, smoothedGain[2][numBands] {};
    float parallelWeights[2][numBands] {};
    std::array<float, numBands> targetGains {};
    // Lane c of each section runs channel c.
    BiquadLanes peakFilters[numBands], bandPassFilters[numBands];
    std::vector<juce::dsp::IIR::Coefficients<float>::Ptr> kernelSections;
    float kernelBuiltFrom[numBands][5] {};
    bool kernelValid = false;

    JUCE_DECLARE_NON_COPYABLE (PsychoacousticTargetEQProcessor)
};
