#pragma once

#include <juce_dsp/juce_dsp.h>

class EqualizerProcessor;
class ReverbProcessor;
class SpeakerSimulationProcessor;
class TubeSaturationProcessor;
class TransientShaperProcessor;
class Muses02Processor;
class MidSidePhaseRotationProcessor;
class PsychoacousticTargetEQProcessor;
class CrossoverProcessor;
class DSEEProcessor;
class TimeDomainProcessor;
class DualDelayProcessor;
class CompressorProcessor;
class AirProcessor;
class AmbisonicSpatialProcessor;
class MonitoringProcessor;
class LoFiProcessor;
class EnvironmentProcessor;
class AlgorithmicSynthProcessor;
class ZavivDSPProcessor;
class FFTAnalyzer;
class PluginManager;
class DSPChainOrder;

// Every effect object of the engine in one fixed order (the bank order). Owns nothing;
// everything lives in the engine. Never modified after the engine built it.
struct DspEffectBank
{
    EqualizerProcessor* equalizer = nullptr;                    // 0
    ReverbProcessor* reverb = nullptr;                          // 1
    SpeakerSimulationProcessor* speakerSimulation = nullptr;    // 2
    TubeSaturationProcessor* tubeSaturation = nullptr;          // 3
    TransientShaperProcessor* transientShaper = nullptr;        // 4
    Muses02Processor* muses02 = nullptr;                        // 5
    MidSidePhaseRotationProcessor* midSidePhaseRotation = nullptr; // 6
    PsychoacousticTargetEQProcessor* psychoacousticEQ = nullptr; // 7
    CrossoverProcessor* crossover = nullptr;                    // 8
    DSEEProcessor* dsee = nullptr;                              // 9
    TimeDomainProcessor* timeDomain = nullptr;                  // 10
    DualDelayProcessor* dualDelay = nullptr;                    // 11
    CompressorProcessor* compressor = nullptr;                  // 12
    AirProcessor* air = nullptr;                                // 13
    AmbisonicSpatialProcessor* ambisonicSpatial = nullptr;      // 14
    MonitoringProcessor* monitoring = nullptr;                  // 15
    LoFiProcessor* loFi = nullptr;                              // 16
    EnvironmentProcessor* environment = nullptr;                // 17
    AlgorithmicSynthProcessor* algorithmicSynth = nullptr;      // 18
    ZavivDSPProcessor* zavivDsp = nullptr;                      // 19
    FFTAnalyzer* fftAnalyzer = nullptr;                         // 20
    PluginManager* pluginManager = nullptr;                     // 21
    DSPChainOrder* chainOrder = nullptr;                        // 22
    juce::dsp::Gain<float>* volumeGain = nullptr;               // 23
    juce::dsp::Gain<float>* loudnessGain = nullptr;             // 24
};
