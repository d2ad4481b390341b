#pragma once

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
#include "DSP/DSPChainOrder.h"
#include "DSP/DSPAudioSource.h"
#include "DSP/DspBridgeEntries.h"
#include "DSP/DSPConfigManager.h"
#include <cmath>
#include <memory>

namespace dsptest
{
// Every effect object the engine holds, the bank over them, the bridge registered on them
// and the DSP stage the engine would run: the engine's DSP side without a device.
struct EffectSet
{
#define KORVO_TEST_MEMBER(Type, name) Type name;
    KORVO_DSP_BANK_ENTRIES (KORVO_TEST_MEMBER)
#undef KORVO_TEST_MEMBER

    DspEffectBank bank = bindEffectBank (*this);
    DspParameterBridge bridge;
    std::unique_ptr<DSPAudioSource> stage;

    EffectSet()
    {
        volumeGain.setGainLinear (1.0f);
        loudnessGain.setGainLinear (1.0f);
        registerBridgeEffects (bridge, bank);
        chainOrder.setOrder (DSPChainOrder::defaultOrder()); // as the engine's constructor does
        stage = std::make_unique<DSPAudioSource> (bank);
        stage->createDefaultSlots();
        stage->chain.rebuildOrder();
    }

    ~EffectSet() { stage->releaseResources(); }

    void prepare (double rate, int block = 512) { stage->prepareToPlay (block, rate); }

    // Runs `blocks` blocks of white noise (fixed seed) through the whole stage with every
    // effect in play; true when every output sample is finite and below `bound`.
    bool noiseStaysFinite (int blocks = 8, int block = 512, float bound = 1.0e4f)
    {
        struct Noise : juce::AudioSource
        {
            juce::Random rng { 42 };
            void prepareToPlay (int, double) override {}
            void releaseResources() override {}
            void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
            {
                for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
                    for (int i = 0; i < info.numSamples; ++i)
                        info.buffer->setSample (ch, info.startSample + i, rng.nextFloat() * 0.5f - 0.25f);
            }
        } noise;
        stage->upstream.store (&noise);
        stage->playing.store (true);
        juce::AudioBuffer<float> buf (2, block);
        bool ok = true;
        for (int b = 0; b < blocks && ok; ++b)
        {
            stage->getNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, block));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    if (! std::isfinite (buf.getSample (ch, i)) || std::abs (buf.getSample (ch, i)) > bound)
                        ok = false;
        }
        stage->upstream.store (nullptr);
        return ok;
    }
};
} // namespace dsptest
