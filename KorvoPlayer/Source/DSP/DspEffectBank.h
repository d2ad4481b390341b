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

// Every effect object of the engine in one fixed order (the bank order), as (type, name).
// The engine, the bank and the DSP stage benchmark all take the list from here.
#define KORVO_DSP_BANK_ENTRIES(X)                                \
    X (EqualizerProcessor, equalizer)                   /* 0 */  \
    X (ReverbProcessor, reverb)                         /* 1 */  \
    X (SpeakerSimulationProcessor, speakerSimulation)   /* 2 */  \
    X (TubeSaturationProcessor, tubeSaturation)         /* 3 */  \
    X (TransientShaperProcessor, transientShaper)       /* 4 */  \
    X (Muses02Processor, muses02)                       /* 5 */  \
    X (MidSidePhaseRotationProcessor, midSidePhaseRotation) /* 6 */ \
    X (PsychoacousticTargetEQProcessor, psychoacousticEQ) /* 7 */ \
    X (CrossoverProcessor, crossover)                   /* 8 */  \
    X (DSEEProcessor, dsee)                             /* 9 */  \
    X (TimeDomainProcessor, timeDomain)                 /* 10 */ \
    X (DualDelayProcessor, dualDelay)                   /* 11 */ \
    X (CompressorProcessor, compressor)                 /* 12 */ \
    X (AirProcessor, air)                               /* 13 */ \
    X (AmbisonicSpatialProcessor, ambisonicSpatial)     /* 14 */ \
    X (MonitoringProcessor, monitoring)                 /* 15 */ \
    X (LoFiProcessor, loFi)                             /* 16 */ \
    X (EnvironmentProcessor, environment)               /* 17 */ \
    X (AlgorithmicSynthProcessor, algorithmicSynth)     /* 18 */ \
    X (ZavivDSPProcessor, zavivDsp)                     /* 19 */ \
    X (FFTAnalyzer, fftAnalyzer)                        /* 20 */ \
    X (PluginManager, pluginManager)                    /* 21 */ \
    X (DSPChainOrder, chainOrder)                       /* 22 */ \
    X (juce::dsp::Gain<float>, volumeGain)              /* 23 */ \
    X (juce::dsp::Gain<float>, loudnessGain)            /* 24 */

// Pointers to every effect object, in bank order. Owns nothing; everything lives in the
// engine. Never modified after the engine built it.
struct DspEffectBank
{
#define KORVO_BANK_POINTER(Type, name) Type* name = nullptr;
    KORVO_DSP_BANK_ENTRIES (KORVO_BANK_POINTER)
#undef KORVO_BANK_POINTER
};

// A bank pointing at the members of the same names in `owner`.
template <typename Owner>
DspEffectBank bindEffectBank (Owner& owner) noexcept
{
    DspEffectBank b;
#define KORVO_BANK_BIND(Type, name) b.name = &owner.name;
    KORVO_DSP_BANK_ENTRIES (KORVO_BANK_BIND)
#undef KORVO_BANK_BIND
    return b;
}
