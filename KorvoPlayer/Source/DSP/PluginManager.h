#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <memory>
#include <vector>

// The hosted plug-in list in user order. The list lock is the device manager's
// audio-callback lock once the engine is initialised, so list changes never race a block.
// Message thread: adds, removes, installs instances, all under the lock. Audio thread: the
// chain's plug-in stage only tries the lock and skips the plug-ins for a block it cannot get.
class PluginManager
{
public:
    struct LoadedPlugin
    {
        juce::String name;
        juce::String identifier;
        juce::File file;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::atomic<bool> enabled { true };
        // A stored state not yet given to an instance (restored entries that are not running).
        juce::MemoryBlock savedState;
    };

    PluginManager();
    ~PluginManager();

    void addPlugin (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& name,
                    const juce::String& identifier, const juce::File& file, bool enabled);
    void removePlugin (int index);

    void setLock (juce::CriticalSection* lockToUse) noexcept { lock = lockToUse != nullptr ? lockToUse : &ownLock; }
    juce::CriticalSection& getLock() const noexcept { return *lock; }

    std::vector<std::unique_ptr<LoadedPlugin>> plugins;

private:
    juce::CriticalSection ownLock;
    juce::CriticalSection* lock = &ownLock;

    JUCE_DECLARE_NON_COPYABLE (PluginManager)
};
