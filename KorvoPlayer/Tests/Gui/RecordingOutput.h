#pragma once

// The window's engine playing into a device that records every block it is given.
#include "Audio/RecordingDevice.h"
#include "Support/TestUtil.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/SystemShellManager.h"

namespace korvotest
{
// Opens a recording device at `rate`, pulled `speed` times faster than real time (1: real time),
// and waits until the window has taken it up (its profile), so that nothing plays before. The
// recording, or null when the device did not open or the window never took it up.
inline std::shared_ptr<Recording> playIntoRecorder (MainComponent& mc, double rate, double speed, RecordingDevice** device = nullptr)
{
    auto& devices = mc.getPlaybackEngine().getDeviceManager();
    auto type = std::make_unique<RecordingDeviceType> (speed);
    auto recording = type->recording;
    devices.addAudioDeviceType (std::move (type));
    devices.setCurrentAudioDeviceType ("Recording", true);
    auto setup = devices.getAudioDeviceSetup();
    setup.sampleRate = rate;
    if (devices.setAudioDeviceSetup (setup, true).isNotEmpty())
        return nullptr;
    const auto id = OutputDeviceProfileManager::makeDeviceId ("Recording", "Recorder");
    if (! runMessageLoopUntil ([&] { return mc.getShellManager()->outputDevices.currentOutputDeviceId == id; }, 10000))
        return nullptr;
    if (device != nullptr)
        *device = dynamic_cast<RecordingDevice*> (devices.getCurrentAudioDevice());
    return recording;
}
} // namespace korvotest
