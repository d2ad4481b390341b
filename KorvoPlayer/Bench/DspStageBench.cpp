/*
 * Drives a DSPAudioSource from a plain loop, in the place where an audio device would ask for
 * blocks. Effects owns the effect objects and bank() gives the stage its view of them, so it must
 * outlive the stage. Both benchmarks create the slots, publish an order, rebuild the chain,
 * prepare and then set `playing`, all before the first timed block.
 */
#include <benchmark/benchmark.h>
#include "KorvoPch.h"
#include "DSP/DSPAudioSource.h"
#include "DSP/EqualizerProcessor.h"
#include "DSP/ReverbProcessor.h"
#include "DSP/SpeakerSimulationProcessor.h"
#include "DSP/TubeSaturationProcessor.h"
#include "DSP/TransientShaperProcessor.h"
#include "DSP/Muses02Processor.h"
#include "DSP/MidSidePhaseRotationProcessor.h"
#include "DSP/PsychoacousticTargetEQProcessor.h"
#include "DSP/CrossoverProcessor.h"
#include "DSP/DSEEProcessor.h"
#include "DSP/TimeDomainProcessor.h"
#include "DSP/FFTAnalyzer.h"
#include "DSP/AlgorithmicSynthProcessor.h"
#include "DSP/ZavivDSPProcessor.h"
#include "DSP/DualDelayProcessor.h"
#include "DSP/CompressorProcessor.h"
#include "DSP/AirProcessor.h"
#include "DSP/AmbisonicSpatialProcessor.h"
#include "DSP/MonitoringProcessor.h"
#include "DSP/LoFiProcessor.h"
#include "DSP/EnvironmentProcessor.h"
#include "DSP/PluginManager.h"

namespace
{
// The engine's effect objects, as the stage sees them, without a device.
struct Effects
{
// Turns each entry of the bank list into a value member of the same name, which is where
// fx.chainOrder and fx.volumeGain come from. A new entry in the list appears here without an edit,
// but its full type must be included above.
#define KORVO_BENCH_MEMBER(Type, name) Type name;
    KORVO_DSP_BANK_ENTRIES (KORVO_BENCH_MEMBER)
#undef KORVO_BENCH_MEMBER

    DspEffectBank bank() { return bindEffectBank (*this); }
};

// Cost of one device block through the DSP stage while playing with every effect bypassed:
// analyser, order check, 18 bypassed slots and the two unity gains.
void BM_DspStageAllBypassed (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    Effects fx;
    fx.chainOrder.setOrder (DSPChainOrder::defaultOrder());
    fx.volumeGain.setGainLinear (1.0f);
    fx.loudnessGain.setGainLinear (1.0f);

    DSPAudioSource stage (fx.bank());
    stage.createDefaultSlots();
    // Runs once the slots exist and the order is set, since it needs both to arrange the chain.
    stage.chain.rebuildOrder();
    stage.prepareToPlay (blockSize, 44100.0);
    stage.playing = true;

    // Gives the stage a real signal to pull. The tone is generated inside getNextAudioBlock, so
    // its cost is part of the result.
    juce::ToneGeneratorAudioSource tone;
    tone.prepareToPlay (blockSize, 44100.0);
    stage.upstream = &tone;

    juce::AudioBuffer<float> buffer (2, blockSize);
    const juce::AudioSourceChannelInfo info (buffer);
    for (auto _ : state)
    {
        stage.getNextAudioBlock (info);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // Counts sample frames, not samples per channel: 1000 iterations of 512 make 512000 items.
    // Items per second divided by 44100 gives the multiple of real time.
    state.SetItemsProcessed (state.iterations() * blockSize);
    // The tone is declared after the stage and so destroyed before it; this keeps the stage from
    // holding a dangling pointer in between.
    stage.upstream = nullptr;
}

// The same with a new effect order published before every block (worst case hand-over).
void BM_DspStageReorderEveryBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    Effects fx;
    DSPAudioSource stage (fx.bank());
    stage.createDefaultSlots();
    fx.chainOrder.setOrder (DSPChainOrder::defaultOrder());
    stage.chain.rebuildOrder();
    stage.prepareToPlay (blockSize, 44100.0);
    stage.playing = true;

    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    const juce::AudioSourceChannelInfo info (buffer);
    auto order = DSPChainOrder::defaultOrder();
    for (auto _ : state)
    {
        // Moves the first effect to the end, so A B C becomes B C A and every position changes
        // from block to block. The rotation and setOrder are timed together with the block.
        std::rotate (order.begin(), order.begin() + 1, order.end());
        fx.chainOrder.setOrder (order);
        stage.getNextAudioBlock (info);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

// Block sizes; at 44.1 kHz they last about 5.8, 11.6 and 46.4 ms. Comparing them separates the
// fixed cost per block from the cost per sample.
BENCHMARK (BM_DspStageAllBypassed)->Arg (256)->Arg (512)->Arg (2048);
BENCHMARK (BM_DspStageReorderEveryBlock)->Arg (512);
