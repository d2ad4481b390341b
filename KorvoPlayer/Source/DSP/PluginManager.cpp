#include "DSP/PluginManager.h"
#include "DSP/ProcessorAdapter.h"

PluginManager::PluginManager() = default;

PluginManager::~PluginManager()
{
    const juce::ScopedLock sl (getLock());
    plugins.clear();
}

void PluginManager::addPlugin (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& name,
                               const juce::String& identifier, const juce::File& file, bool enabled)
{
    auto record = std::make_unique<LoadedPlugin>();
    record->name = name;
    record->identifier = identifier;
    record->file = file;
    record->instance = std::move (instance);
    record->enabled.store (enabled);

    const juce::ScopedLock sl (getLock());
    plugins.push_back (std::move (record));
}

void PluginManager::removePlugin (int index)
{
    std::unique_ptr<LoadedPlugin> removed;
    {
        const juce::ScopedLock sl (getLock());
        if (index < 0 || index >= (int) plugins.size())
            return;
        removed = std::move (plugins[(size_t) index]);
        plugins.erase (plugins.begin() + index);
    }
    // the instance is destroyed outside the audio-callback lock
}

namespace detail
{
void PluginChainProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    if (plugins == nullptr)
        return;
    const juce::ScopedLock sl (plugins->getLock());
    for (auto& p : plugins->plugins)
    {
        if (p == nullptr || p->instance == nullptr)
            continue;
        // A hosted plug-in keeps the buffers of its first preparation unless it is released
        // first; a larger block would then run past them.
        p->instance->releaseResources();
        p->instance->setPlayConfigDetails (2, 2, spec.sampleRate, (int) spec.maximumBlockSize);
        p->instance->prepareToPlay (spec.sampleRate, (int) spec.maximumBlockSize);
    }
}

void PluginChainProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    if (plugins == nullptr)
        return;
    // Under the device's callback lock this re-enters the lock the audio thread already holds;
    // anywhere else a list change in progress costs the plug-ins one block, never a wait.
    const juce::ScopedTryLock stl (plugins->getLock());
    if (! stl.isLocked() || plugins->plugins.empty())
        return;

    auto& block = context.getOutputBlock();
    const auto numChannels = (int) block.getNumChannels();
    constexpr int maxChannels = 32;
    if (numChannels == 0 || numChannels > maxChannels)
        return;

    float* channels[maxChannels] {};
    for (int ch = 0; ch < numChannels; ++ch)
        channels[ch] = block.getChannelPointer ((size_t) ch);

    const int numSamples = (int) block.getNumSamples();
    juce::MidiBuffer midi;

    for (auto& p : plugins->plugins)
    {
        if (p == nullptr || ! p->enabled.load() || p->instance == nullptr)
            continue;
        // Never more samples per call than the plug-in was prepared for.
        const int most = p->instance->getBlockSize() > 0 ? p->instance->getBlockSize() : numSamples;
        for (int start = 0; start < numSamples; start += most)
        {
            float* part[maxChannels] {};
            for (int ch = 0; ch < numChannels; ++ch)
                part[ch] = channels[ch] + start;
            juce::AudioBuffer<float> buffer (part, numChannels, juce::jmin (most, numSamples - start));
            p->instance->processBlock (buffer, midi);
        }
    }
}

void PluginChainProcessor::reset()
{
    if (plugins == nullptr)
        return;
    const juce::ScopedLock sl (plugins->getLock());
    for (auto& p : plugins->plugins)
        if (p != nullptr && p->instance != nullptr)
            p->instance->reset();
}
} // namespace detail
