#pragma once
// The window started again over a test's own ALSA configuration, on a device of the shared type.
#include "Gui/WindowTestKit.h"
#include "Platform/CoreAudioExclusiveDevice.h"
#include "UI/Shell/MainComponent.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace korvotest
{
// Opens `deviceName` of the shared ALSA type in the engine, after a scan of every type; the
// reason, with what each type lists, when it cannot (empty once the device is open).
inline juce::String openSharedOutput (PlaybackEngine& engine, const juce::String& deviceName)
{
    auto& dm = engine.getDeviceManager();
    for (auto* type : dm.getAvailableDeviceTypes())
        type->scanForDevices();
    dm.setCurrentAudioDeviceType (ExclusiveOutput::sharedTypeName, true);
    auto setup = dm.getAudioDeviceSetup();
    setup.outputDeviceName = deviceName;
    const auto error = dm.setAudioDeviceSetup (setup, true);
    if (error.isEmpty() && dm.getCurrentAudioDevice() != nullptr)
        return {};
    juce::StringArray names;
    for (auto* type : dm.getAvailableDeviceTypes())
        names.add (type->getTypeName() + ": " + type->getDeviceNames (false).joinIntoString (", "));
    return (error.isNotEmpty() ? error : juce::String ("no device open")) + " | " + names.joinIntoString (" | ");
}

// The framework's ALSA type lists its devices once, so the window starts again (into `mc`; null
// when it cannot) after the configuration is in place, and opens `deviceName` there. Gives why
// the device did not open, empty once it is.
inline juce::String restartOnSharedOutput (std::unique_ptr<MainComponent>& mc, const juce::String& deviceName)
{
    mc.reset();
    mc = makeLoadedMainComponent();
    return mc != nullptr ? openSharedOutput (mc->getPlaybackEngine(), deviceName) : juce::String ("no window");
}
} // namespace korvotest
