#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <array>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/EqualizerFilterDesign.h"
#include "DSP/EqOverlapSaveProcessor.h"
#include "DSP/BiquadLanes.h"
#include "DSP/PendingParameters.h"
#include "DSP/RealtimeHandover.h"
#include <mutex>

struct EQBand
{
    int type = 2;
    float frequency = 1000.0f;
    float gain = 0.0f;
    float qFactor = 0.707f;
    bool solo = false;
    bool bypass = false;
};

// Twelve-band parametric equaliser. Every edit builds a complete design on the editing
// (message) thread: the biquad coefficients of every band and, in the FFT phase modes, the
// phase kernel. The audio thread picks the newest design up at the start of a block
// (RealtimeHandover) and only copies numbers out of it; the FFT stages of all three phase
// modes are built in prepare().
class EqualizerProcessor
{
public:
    static constexpr int numBands = 12;
    static constexpr int maxChannels = 2;
    using OverlapSaveProcessor = EqOverlapSaveProcessor;

    std::atomic<bool> bypassed { true };
    juce::String autoEQBrand, autoEQModel;

    EqualizerProcessor();
    ~EqualizerProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void processBlock (juce::AudioBuffer<float>& buffer);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }
    // Delay added by the current phase mode (0 for the minimum-phase structures).
    int getLatencySamples() const noexcept;

    // Band edits: values outside the schema ranges are clamped.
    void setBand (int index, float frequency, float gain, float qFactor);
    void setBandGain (int index, float gain);
    void setBandFrequency (int index, float frequency);
    void setBandQ (int index, float q);
    void setBandType (int index, int type);
    void setBandBypass (int index, bool bypass);
    void setBandSolo (int index, bool solo);
    EQBand getBand (int index) const;

    void setPhaseMode (int mode);
    int getPhaseMode() const noexcept { return phaseMode.load(); }
    void setMasterGain (float dB);
    float getMasterGainLinear() const noexcept { return masterTarget.load(); }

    std::vector<float> getFrequencyResponse (int numPoints);

    juce::var toJson() const;
    void fromJson (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();

    // The bridge's reset: gains to 0 dB, master to unity, filter state cleared at the next block.
    void resetFromBridge();

    juce::dsp::IIR::Coefficients<float>::Ptr getIIRCoeffs (const EQBand& band) const;
    static float getBandMagnitude (const EQBand& band, float frequencyHz, float sampleRate);

private:
    static constexpr int numPhaseStages = EqOverlapSaveProcessor::numPhaseModes;

    // Everything the audio thread needs from one state of the bands.
    struct Design
    {
        float main[numBands][5] {}, parallel[numBands][5] {};
        float parallelGains[numBands] {};
        bool isFilterBand[numBands] {};
        int inPlay[numBands] {};
        int numInPlay = 0;
        int phaseMode = 0;
        int stage = -1; // phase stage in use, -1 for none
        std::vector<float> kernelRe, kernelIm;
    };

    bool bandInPlay (const EQBand& b, bool anySolo) const noexcept;
    // Builds and hands over the design of the current bands (editing thread).
    void touch();
    std::unique_ptr<Design> buildDesign();
    void applyDesign (const Design& d) noexcept;

    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> phaseMode { 0 };
    std::atomic<bool> resetRequested { false };
    std::atomic<int> latencySamples { 0 };
    int numChannels = 2;
    int maxBlockSize = 512;

    PendingParameters<std::array<EQBand, numBands>> bands; // message thread

    std::mutex designLock; // serialises design building
    EqOverlapSaveProcessor designers[numPhaseStages]; // bin tables for the kernels (design side)
    double designerRate = 0.0;
    korvo::RealtimeHandover<Design> designs;
    const Design* applied = nullptr; // audio thread

    // Lane c of each section runs channel c.
    BiquadLanes mainFilters[numBands], parallelFilters[numBands];
    float parallelGains[numBands] {};
    bool isFilterBand[numBands] {};
    int inPlayBands[numBands] {};
    int numInPlay = 0;
    int activeStage = -1;
    OverlapSaveProcessor phaseStages[numPhaseStages];
    std::atomic<float> masterTarget { 1.0f };

    std::vector<float> responseCache;
    int responseCachePoints = -1;
    juce::uint64 responseCacheVersion = 0;
    std::atomic<juce::uint64> version { 0 };

    JUCE_DECLARE_NON_COPYABLE (EqualizerProcessor)
};
