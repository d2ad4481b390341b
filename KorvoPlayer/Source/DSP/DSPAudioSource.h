#pragma once

#include "DSP/DspChain.h"
#include "DSP/DspEffectBank.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

// The audio source the engine's source player pulls on the device thread: fetches from
// the upstream source (the transport, or a network stream), feeds the analyser, runs the
// ordered effect chain, the output crossover and the node graph, then the volume and
// loudness gains. Owns only its chain's slot adapters.
class DSPAudioSource : public juce::AudioSource
{
public:
    explicit DSPAudioSource (const DspEffectBank& bank);
    ~DSPAudioSource() override;

    // Fills the 18 slots with adapters over the bank's effects (slot 18 stays empty).
    void createDefaultSlots();

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    std::atomic<juce::AudioSource*> upstream { nullptr };
    std::atomic<bool> playing { false };
    std::atomic<bool> passthrough { false };
    // Output gains (linear), any thread: the gain stages move to them from the next block on,
    // with their own ramps. Only the audio thread touches the gain objects.
    std::atomic<float> volumeTarget { 1.0f }, loudnessTarget { 1.0f };
    int blockSize = 0;
    double sampleRate = 0.0;

    EqualizerProcessor* equalizer;
    ReverbProcessor* reverb;
    SpeakerSimulationProcessor* speakerSimulation;
    TubeSaturationProcessor* tubeSaturation;
    TransientShaperProcessor* transientShaper;
    Muses02Processor* muses02;
    MidSidePhaseRotationProcessor* midSidePhaseRotation;
    PsychoacousticTargetEQProcessor* psychoacousticEQ;
    CrossoverProcessor* crossover;
    DSEEProcessor* dsee;
    TimeDomainProcessor* timeDomain;
    FFTAnalyzer* fftAnalyzer;
    juce::dsp::Gain<float>* volumeGain;
    juce::dsp::Gain<float>* loudnessGain;
    PluginManager* pluginManager;
    ZavivDSPProcessor* zavivDsp;
    DualDelayProcessor* dualDelay;
    CompressorProcessor* compressor;
    AirProcessor* air;
    AmbisonicSpatialProcessor* ambisonicSpatial;
    MonitoringProcessor* monitoring;
    LoFiProcessor* loFi;
    EnvironmentProcessor* environment;
    DSPChainOrder* chainOrder;

    DspChain chain;

private:
    // Hands the gain targets to the gain stages: ramped, or (jump) at once.
    void applyGainTargets (bool jump = false) noexcept;

    float appliedVolume = 1.0f, appliedLoudness = 1.0f;

    // Audio thread: frames the chain still runs on the silence after playback stops, so what
    // its delay lines and tails hold plays out instead of waiting, frozen, for the next start
    // (where it sounded ahead of the new track).
    static constexpr double idleTailSeconds = 2.0;
    juce::int64 idleTailFramesLeft = 0;
    // Audio thread: no block has gone through the gains since the device started or the run-on ended.
    bool gainsIdle = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DSPAudioSource)
};
