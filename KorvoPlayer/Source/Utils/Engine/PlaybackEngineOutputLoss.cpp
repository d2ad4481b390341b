#include "Utils/Engine/PlaybackEngine.h"
#include "Platform/CoreAudioExclusiveDevice.h"
#include "Utils/ErrorLogger.h"

// The framework tells nobody of a device that stops by itself: a JACK server that ends closes
// the client under the manager, which then drops the device when it finds it no longer listed.
// Checked from here, once a second while the device should run.
void PlaybackEngine::watchOutputDevice()
{
    if (shutdownDone.load() || isWaitingForOutputDevice())
        return;
    auto* device = deviceManager.getCurrentAudioDevice();

    if (! outputLost)
    {
        if (outputResting)
        {
            outputWatch.stopTimer(); // waking the device starts the watch again
            return;
        }
        if (device != nullptr && device->isPlaying())
        {
            lastOutputSetup = deviceManager.getAudioDeviceSetup();
            lastOutputType = deviceManager.getCurrentAudioDeviceType();
            lostOutputName = device->getName();
            return;
        }
        if (lostOutputName.isEmpty())
        {
            // None opened yet: nothing was lost, but one may have appeared since.
            if (device == nullptr)
                openOutputDeviceThatAppeared();
            return;
        }
        outputLost = true;
        resumeWhenOutputBack = isPlaying.load();
        const auto reason = device != nullptr ? device->getLastError() : juce::String ("it is no longer listed");
        ErrorLogger::logTagged ("Audio", "The output device " + lostOutputName + " stopped"
                                             + (reason.isNotEmpty() ? ": " + reason : juce::String()) + "; playback paused");
        pause();
        if (onOutputDeviceLost)
            onOutputDeviceLost (true, lostOutputName);
        return;
    }

    if (device != nullptr)
    {
        // A device whose own thread ended still counts as open: closed first, so that opening
        // it again takes the PCM again. One its server shut down is closed already, by the
        // server's thread: closing it here as well would race that thread.
        if (device->isOpen())
            device->close();
        deviceManager.restartLastAudioDevice();
    }
    else
    {
        // The list the device is made from is the one of the last scan, taken when it went.
        deviceManager.setCurrentAudioDeviceType (lastOutputType, false);
        if (auto* type = deviceManager.getCurrentDeviceTypeObject())
            type->scanForDevices();
        auto setup = lastOutputSetup;
        deviceManager.setAudioDeviceSetup (setup, false);
    }
    device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr || ! device->isPlaying())
    {
        // Play pressed meanwhile plays nowhere: it is kept for when the device is back.
        if (isPlaying.load())
        {
            resumeWhenOutputBack = true;
            pause();
        }
        return;
    }

    outputLost = false;
    ErrorLogger::logTagged ("Audio", "The output device " + device->getName() + " plays again");
    if (onOutputDeviceLost)
        onOutputDeviceLost (false, device->getName());
    if (std::exchange (resumeWhenOutputBack, false))
        play();
    else
        restOutputDeviceSoon();
}

// Start-up found no output device (none there, or none that opened). The device types do not
// all say when one appears (ALSA does not), so they are asked again on each check: the first
// shared type that lists one opens its default device, as start-up would have.
void PlaybackEngine::openOutputDeviceThatAppeared()
{
    for (auto* type : deviceManager.getAvailableDeviceTypes())
    {
        if (type->getTypeName() == ExclusiveOutput::typeName)
            continue; // a device's profile switches it to exclusive once it is in use
        type->scanForDevices();
        const auto names = type->getDeviceNames (false);
        if (names.isEmpty())
            continue;
        const int index = type->getDefaultDeviceIndex (false);
        deviceManager.setCurrentAudioDeviceType (type->getTypeName(), false);
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.outputDeviceName = names[juce::isPositiveAndBelow (index, names.size()) ? index : 0];
        setup.inputDeviceName = {};
        setup.useDefaultOutputChannels = true;
        setup.useDefaultInputChannels = false;
        setup.inputChannels.clear();
        if (setup.bufferSize <= 0)
            setup.bufferSize = 2048;
        // One that is listed but does not open (held by another program) is tried again on the
        // next check; its error is the one start-up dropped as well.
        deviceManager.setAudioDeviceSetup (setup, true);
        if (auto* device = deviceManager.getCurrentAudioDevice())
        {
            deviceOpenError = {};
            ErrorLogger::logTagged ("Audio", "The output device " + device->getName() + " appeared and is used");
            return;
        }
    }
}
