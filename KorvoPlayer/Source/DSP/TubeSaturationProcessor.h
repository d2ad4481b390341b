#pragma once

#include <juce_dsp/juce_dsp.h>
#include <array>
#include <atomic>
#include <memory>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/BiquadLanes.h"
#include "DSP/PendingParameters.h"

enum SaturationMode { Tube = 0, Tape = 1, Vinyl = 2, PurestDrive = 3, Mojo = 4, Focus = 5 };

// The saturation record: the current settings and also one row of the preset table.
struct TubeSaturationPreset
{
    juce::String name;
    float drive = 0.5f;
    float wetLevel = 0.4f;
    float chebyshev2 = 0.5f;
    float chebyshev4 = 0.25f;
    float softClipThreshold = 0.95f;
    float statefulAmount = 0.15f;
    float oddHarmonicSuppress = 0.7f;
    float outputGain = 1.0f;
    float midPresence = 0.85f;
    float airAmount = 0.5f;
    float tapeInputGain = 0.5f;
    float tapeHeadBump = 0.5f;
    float tapeSlew = 0.0f;
    float tapeCoils = 0.0f;
    float tapeHype = 0.0f;
    int mode = Tube;
    float vinylMidHip = 0.203419f;
    float vinylSideHip = 0.3424051f;
    float vinylHLimit = 0.32f;
    float vinylWear = 0.064f;

    bool sameValues (const TubeSaturationPreset& o) const noexcept;
};

// Six saturation models sharing one record: three-band tube exciter, tape machine,
// record playback, sine drive, soft folding drive and a band-focused saturator. Each mode
// keeps its own record and preset selection. Settings are edited on the message thread
// and copied by the audio thread at its next block through a lock it only tries.
class TubeSaturationProcessor
{
public:
    static constexpr int numModes = 6;
    static constexpr int numPresets = 30;

    struct FocusChannel
    {
        double frequency = 0, q = 0, a0 = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0, z1 = 0, z2 = 0;
        juce::uint32 noise = 12345;
    };

    std::atomic<bool> bypassed { true };
    static const TubeSaturationPreset presets[numPresets];

    TubeSaturationProcessor();
    ~TubeSaturationProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    // Message-thread side. Every value is clamped into its schema range and any mode
    // outside 0..5 is taken as the tube mode.
    void setParameters (const TubeSaturationPreset& p);
    void setPreset (int index);
    void setSaturationMode (int mode);
    TubeSaturationPreset getParameters() const;
    TubeSaturationPreset getModeParameters (int mode) const;
    int getSaturationMode() const;
    int getCurrentPresetIndex() const;
    int getModePresetIndex (int mode) const;

    juce::var toJson() const;
    void fromJson (const juce::var& state);
    // The bridge, after fromJson: the schema names the record's values ("drive", "tapeSlew" ...)
    // at the top of the state, where the state itself keeps them per mode, so a value set by
    // such an id goes to the current mode's record here.
    void applyDescriptorValues (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();
    static juce::StringArray getPresetNames();
    static int firstPreset (int mode) noexcept { return mode <= 0 ? 0 : 4 * mode + 6; }
    static int presetCount (int mode) noexcept { return mode == 0 ? 10 : 4; }

    // The element of the DSP state file ("TubeSaturation" with one child per mode).
    std::unique_ptr<juce::XmlElement> createStateXml() const;
    void loadStateXml (const juce::XmlElement& element);

    // Per-sample models and their per-block coefficient steps (audio thread).
    void computeTapeCoefficients() noexcept;
    void computeVinylCoefficients() noexcept;
    void computeFocusCoefficients() noexcept;
    void tapeProcessSample (double& left, double& right) noexcept;
    void vinylProcessSample (double& left, double& right) noexcept;
    void focusSample (FocusChannel& channel, double& sample) noexcept;

private:
    struct AllPass
    {
        float a = 0, x1 = 0, y1 = 0;
    };

    struct TwoLane
    {
        juce::uint32 a = 12345, b = 12345;
        void next() noexcept;
    };

    struct TapeState
    {
        double lineL[1024] {}, lineR[1024] {};
        int writeIndex = 300;
        double drift = 0.5, driftTarget = 0.5, sweep = 0;
        double lp[2][3] {}, bias[2][3] {};
        int phase = 0;
        double bump[2][1024] {};
        int bumpIndex = 0;
        double env[2] {};
        double cut[2][26] {};
        TwoLane noise { 12345, 12345 };
        double hist[2][9] {}, weights[2][9] {};
        bool flip = false;
        TwoLane hypeNoise { 6789, 13579 };
    };

    struct TapeCoefficients
    {
        double inputGain = 1, slewSq = 0, lowpassWeight = 1, bumpAmount = 0, biasCube = 0.044, cutA = 1e-6, cutB = 1 - 1e-6;
        double envA = 1e-4, envB = 1 - 1e-6, flutterDepth = 0, flutterRate = 0.005, sweepGrowth = 0;
        double driftA = 0.005, driftB = 0.995, hypeSpread = 0, hypeScale = 0, hypeBase = 1;
        int bumpLength = 0;
    };

    struct VinylState
    {
        double x1[2] {}, x2[2] {}, s1[2] {}, s2[2] {}, prev[2] {};
        double midCut[26] {}, sideCut[26] {};
        double p1[2] {}, p2[2] {};         // [0] mid, [1] side
        double h1[2][10] {}, h2[2][10] {}; // differentiator histories, [k] = k samples ago
    };

    struct VinylCoefficients
    {
        double midA[26] {}, midB[26] {}, sideA[26] {}, sideB[26] {};
        double slewAmount = 0, midWear[10] {}, sideWear[10] {};
    };

    struct ModeState
    {
        std::array<TubeSaturationPreset, numModes> slots;
        std::array<int, numModes> slotPreset {};
        int mode = Tube;
        int presetIndex = 0;
        TubeSaturationPreset params;
    };

    static TubeSaturationPreset clamped (const TubeSaturationPreset& p);
    void publish (ModeState& state) noexcept;   // message thread, under the lock: hands the current record to the audio thread
    void processTube (juce::dsp::AudioBlock<float>& block, int n, int len) noexcept;
    void processDouble (juce::dsp::AudioBlock<float>& block, int n, int len) noexcept;

    PendingParameters<ModeState> shared;   // message thread; the audio thread picks up the current record

    TubeSaturationPreset live;             // audio thread
    double sampleRate = 44100.0;
    float fs = 44100.0f;
    int channels = 2, maxBlock = 512;

    // The 1 kHz low-pass, 4 kHz band-pass and 8 kHz high-pass state-variable filters of
    // one channel side by side (lanes 0, 1, 2), with the framework filter's arithmetic.
    struct BandSplit
    {
        BiquadLanes::V g {}, h {}, R2 {}, s1 {}, s2 {};
    };
    BandSplit split[2];
    AllPass midAllPass[2], highAllPass[2];
    float envelope[2] {};
    juce::AudioBuffer<float> dryBuf, lowBuf, midBuf, highBuf, envBuf;

    double purestPrev[2] {};
    juce::uint32 purestNoise[2] { 12345, 12345 }, mojoNoise[2] { 12345, 12345 };

    TapeState tape;
    TapeCoefficients tapeC;
    VinylState vinyl;
    VinylCoefficients vinylC;
    FocusChannel focus[2];
    double focusBoost = 1, focusNormaliser = 1;
    int focusShape = 0;

    JUCE_DECLARE_NON_COPYABLE (TubeSaturationProcessor)
};
