#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <vector>
#include "DSP/MultiBandCompressorProcessor.h"
#include "DSP/DspParamDescriptor.h"
#include "DSP/PendingParameters.h"

// Dynamics effect: single-band compressor/expander, the four-band compressor, or the
// program-dependent "Butter Comp". All three keep their settings in one record.
class CompressorProcessor
{
public:
    enum Mode { SingleBand = 0, MultiBand = 1, ButterComp = 2 };

    struct Parameters
    {
        int mode = SingleBand;
        float thresholdDb = -10.0f, kneeDb = 0.0f, attackMs = 30.0f, releaseMs = 150.0f, ratio = 4.0f, makeupDb = 0.0f;
        bool lookahead = false;
        float mix = 1.0f;
        int detector = 0, dynamicMode = 0;
        bool safetyLimit = false;
        float ceilingDb = 0.0f;
        MultiBandCompressorProcessor::Parameters mb;
        float butterInputGain = 0.0f, butterOutput = 0.5f, butterMix = 1.0f;
        bool operator== (const Parameters&) const = default;
    };

    std::atomic<bool> bypassed { true };

    // The multiband section has its own bypass flag; the effect toggle sets both.
    MultiBandCompressorProcessor multiband;

    int singleBandPresetIndex = 0, multiBandPresetIndex = 0, butterCompPresetIndex = 0;

    CompressorProcessor();
    ~CompressorProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    // Installs a record; every field is clamped into its schema range first.
    void applyParameters (const Parameters& p);
    Parameters getParameters() const;
    void setEnabled (bool on);

    juce::var toJson() const;
    void fromJson (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();
    static juce::StringArray getPresetNames (int mode);
    static juce::StringArray getAllPresetNames();
    void setPresetForMode (int mode, int index);
    void applyBridgePreset (int flatIndex);
    void resetFromBridge();

    // Static curve of the single-band gain computer (dB in -> gain dB), for tests and meters.
    static float gainComputer (const Parameters& p, float levelDb) noexcept;

private:
    void setCompressorParams (float r);
    void processSingleBand (float* l, float* r, int n, bool mono);
    // Delays both channels of a block by lookaheadSamples, in place.
    void delayByLookahead (float* l, float* r, int n);
    void processButter (float* l, float* r, int n, bool mono);

    PendingParameters<Parameters> shared;   // message thread
    Parameters params;   // audio thread copy

    double sampleRate = 44100.0, timeScale = 1.0;
    int maxBlock = 512;

    // derived single-band values
    float threshold = -10, knee = 0, halfKnee = 0, compSlope = -0.75f, expSlope = 3;
    double attackCoeff = 1, releaseCoeff = 1, bezierStep = 0, bezierCycleEnd = 1, bezierPeakDecay = 0;

    float envelopeDb = 0;
    double bezierA = 0, bezierB = 0, bezierC = 0, bezierSum = 0, bezierPhase = 0, bezierPeak = 0, bezierGain = 0;

    int lookaheadSamples = 220;
    std::vector<float> lookaheadHistory[2], lookaheadScratch;
    std::vector<float> scratch;
    juce::AudioBuffer<float> dryCopy, detectorSignal, gainCurve;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixRamp { 1.0f };

    double posSlot[2][2], negSlot[2][2], posAverage[2], negAverage[2], lastOutput[2];
    bool slotSelector = false;

    JUCE_DECLARE_NON_COPYABLE (CompressorProcessor)
};
