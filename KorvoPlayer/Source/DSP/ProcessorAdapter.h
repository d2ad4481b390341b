#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>

class PluginManager;

namespace detail
{
// The chain's shell around one engine effect. An effect either offers
// prepare/process/reset members with an atomic `bypassed` flag, or specialises this
// template in its own header.
template <typename T>
class ProcessorAdapter : public juce::dsp::ProcessorBase
{
public:
    explicit ProcessorAdapter (T* e) noexcept : effect (e) {}

    void prepare (const juce::dsp::ProcessSpec& spec) override { effect->prepare (spec); }

    void process (const juce::dsp::ProcessContextReplacing<float>& context) override
    {
        if (effect->bypassed.load (std::memory_order_acquire))
            return;
        effect->process (context);
    }

    void reset() override { effect->reset(); }

    T* effect;
};

// Same shell for effects that work on an audio-buffer view of the block.
template <typename T>
class AudioBufferProcessorAdapter : public juce::dsp::ProcessorBase
{
public:
    explicit AudioBufferProcessorAdapter (T* e) noexcept : effect (e) {}

    void prepare (const juce::dsp::ProcessSpec& spec) override { effect->prepare (spec); }

    void process (const juce::dsp::ProcessContextReplacing<float>& context) override
    {
        if (effect->bypassed.load (std::memory_order_acquire))
            return;

        auto& block = context.getOutputBlock();
        const auto numChannels = (int) block.getNumChannels();
        if (numChannels == 0 || block.getNumSamples() == 0 || numChannels > maxChannels)
            return;

        float* channels[maxChannels] {};
        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch] = block.getChannelPointer ((size_t) ch);

        juce::AudioBuffer<float> buffer (channels, numChannels, (int) block.getNumSamples());
        effect->processBlock (buffer);
    }

    void reset() override { effect->reset(); }

    T* effect;

private:
    static constexpr int maxChannels = 32;
};

// Slot 13: runs every enabled hosted plug-in in list order, in place.
class PluginChainProcessor : public juce::dsp::ProcessorBase
{
public:
    explicit PluginChainProcessor (PluginManager* p) noexcept : plugins (p) {}

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (const juce::dsp::ProcessContextReplacing<float>& context) override;
    void reset() override;

    PluginManager* plugins;
};
} // namespace detail
