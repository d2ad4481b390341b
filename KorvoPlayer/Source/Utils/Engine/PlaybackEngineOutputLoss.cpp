#include "Utils/Engine/PlaybackEngine.h"
#include "Platform/CoreAudioExclusiveDevice.h"
#include "Utils/ErrorLogger.h"

namespace
{
// Checks (one a second) between two tries of a device that keeps failing, at most.
constexpr int longestOutputRetryInterval = 32;

juce::AudioIODeviceType* deviceTypeNamed (juce::AudioDeviceManager& manager, const juce::String& name)
{
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == name)
            return type;
    return nullptr;
}

// What a type lists now: a change in it is what makes a waiting try run at once.
juce::String listedOutputs (juce::AudioIODeviceType* type)
{
    if (type == nullptr)
        return {};
    type->scanForDevices();
    return type->getTypeName() + ": " + type->getDeviceNames (false).joinIntoString ("|") + "\n";
}

// The shared ALSA type lists its devices once, at its first scan; the exclusive type reads the
// cards again at each scan, so a card plugged in shows there.
juce::String listedOutputsWithCards (juce::AudioDeviceManager& manager, const juce::String& typeName)
{
    auto listed = listedOutputs (deviceTypeNamed (manager, typeName));
    if (typeName != ExclusiveOutput::typeName)
        listed << listedOutputs (deviceTypeNamed (manager, ExclusiveOutput::typeName));
    return listed;
}
} // namespace

bool PlaybackEngine::outputRetryWaits (const juce::String& listedNow)
{
    if (listedNow != outputRetry.listed)
    {
        // Something was plugged in or went, or a server started: no reason to wait.
        outputRetry.interval = outputRetry.checksLeft = 0;
        outputRetry.listed = listedNow;
        return false;
    }
    if (outputRetry.checksLeft <= 0)
        return false;
    --outputRetry.checksLeft;
    return true;
}

void PlaybackEngine::outputTryFailed (const juce::String& listedNow, const juce::String& deviceName, const juce::String& reason)
{
    // Each try opens the device's driver or server again; one that keeps failing is not worth
    // that every second.
    outputRetry.listed = listedNow;
    outputRetry.interval = juce::jlimit (1, longestOutputRetryInterval, outputRetry.interval * 2);
    outputRetry.checksLeft = outputRetry.interval - 1;
    if (reason == outputRetry.reason)
        return;
    outputRetry.reason = reason;
    ErrorLogger::logTagged ("Audio", "The output device " + deviceName + " does not open: " + reason
                                         + "; tried again less often until the devices listed change");
}

// The framework writes the setup down only when it is told to use one (a choice in the settings,
// a device's profile), not when it falls back by itself after a device went.
juce::String PlaybackEngine::chosenSetupNow()
{
    if (const auto state = deviceManager.createStateXml())
        return state->toString (juce::XmlElement::TextFormat().singleLine());
    return {};
}

void PlaybackEngine::noteOutputDeviceInUse (juce::AudioIODevice& device)
{
    chosenSetupSeen = chosenSetupNow();
    outputChosenWithoutDevice = false;
    lastOutputSetup = deviceManager.getAudioDeviceSetup();
    lastOutputType = deviceManager.getCurrentAudioDeviceType();
    lostOutputName = device.getName();
}

// Another type chosen in the settings that lists no device, or no output chosen: nothing was
// lost, and the device left is not opened again behind the user's back. What the chosen type
// comes to list later (a server started, a card plugged in) opens there.
bool PlaybackEngine::outputChoiceLeftNoDevice (juce::AudioIODevice* device)
{
    if (device != nullptr)
        return false;
    const auto chosen = chosenSetupNow();
    if (chosen == chosenSetupSeen)
        return false;
    chosenSetupSeen = chosen;
    const auto typeName = deviceManager.getCurrentAudioDeviceType();
    outputsAtChoice = listedOutputsWithCards (deviceManager, typeName);
    outputChosenWithoutDevice = true;
    outputRetry = {};
    lostOutputName = {};
    resumeWhenOutputBack = false;
    outputLost = false;
    ErrorLogger::logTagged ("Audio", "No output device in use: " + typeName + " was chosen with none");
    return true;
}

// The framework tells nobody of a device that stops by itself: a JACK server that ends closes
// the client under the manager, which then drops the device when it finds it no longer listed.
// Checked from here, once a second while the device should run.
void PlaybackEngine::watchOutputDevice()
{
    if (shutdownDone.load() || isWaitingForOutputDevice())
        return;
    auto* device = deviceManager.getCurrentAudioDevice();
    if (outputChoiceLeftNoDevice (device))
        return;

    if (! outputLost)
    {
        if (outputResting)
        {
            outputWatch.stopTimer(); // waking the device starts the watch again
            return;
        }
        if (device != nullptr && device->isPlaying())
        {
            noteOutputDeviceInUse (*device);
            return;
        }
        if (device != nullptr)
        {
            // Open but stopped by itself, perhaps before any check saw it play (one lost in its
            // first second): lost all the same, and it is what is opened again.
            lastOutputSetup = deviceManager.getAudioDeviceSetup();
            lastOutputType = deviceManager.getCurrentAudioDeviceType();
            lostOutputName = device->getName();
        }
        else if (lostOutputName.isEmpty())
        {
            // None opened yet: nothing was lost, but one may have appeared since.
            openOutputDeviceThatAppeared();
            return;
        }
        outputLost = true;
        outputRetry = {};
        resumeWhenOutputBack = isPlaying.load();
        const auto reason = device != nullptr ? device->getLastError() : juce::String ("it is no longer listed");
        ErrorLogger::logTagged ("Audio", "The output device " + lostOutputName + " stopped"
                                             + (reason.isNotEmpty() ? ": " + reason : juce::String()) + "; playback paused");
        pause();
        if (onOutputDeviceLost)
            onOutputDeviceLost (true, lostOutputName);
        return;
    }

    // Play pressed meanwhile plays nowhere: it is kept for when the device is back, and the user
    // is told so again (the notice of the loss may be long gone; the press would seem to do
    // nothing).
    const auto keepPlayForLater = [this]
    {
        if (isPlaying.load())
        {
            resumeWhenOutputBack = true;
            pause();
            if (onOutputDeviceLost)
                onOutputDeviceLost (true, lostOutputName);
        }
    };

    // One chosen meanwhile (in the settings) that plays needs no try.
    if (device == nullptr || ! device->isPlaying())
    {
        const auto listed = listedOutputsWithCards (deviceManager, device != nullptr ? device->getTypeName() : lastOutputType);
        if (outputRetryWaits (listed))
        {
            keepPlayForLater();
            return;
        }

        juce::String error;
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
            // The list the device is made from is the one of the last scan, taken just now.
            deviceManager.setCurrentAudioDeviceType (lastOutputType, false);
            auto setup = lastOutputSetup;
            error = deviceManager.setAudioDeviceSetup (setup, false);
        }
        device = deviceManager.getCurrentAudioDevice();
        if (device == nullptr || ! device->isPlaying())
        {
            if (error.isEmpty() && device != nullptr)
                error = device->getLastError();
            outputTryFailed (listed, lostOutputName, error.isNotEmpty() ? error : juce::String ("it does not start"));
            keepPlayForLater();
            return;
        }
    }

    outputLost = false;
    outputRetry = {};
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
    juce::Array<juce::AudioIODeviceType*> shared;
    juce::String listed;
    if (outputChosenWithoutDevice)
    {
        // Only the type the user chose, once it lists something new.
        const auto typeName = deviceManager.getCurrentAudioDeviceType();
        listed = listedOutputsWithCards (deviceManager, typeName);
        if (listed == outputsAtChoice)
            return;
        if (auto* type = deviceTypeNamed (deviceManager, typeName))
            shared.add (type);
    }
    else
    {
        for (auto* type : deviceManager.getAvailableDeviceTypes())
        {
            listed << listedOutputs (type);
            if (type->getTypeName() != ExclusiveOutput::typeName)
                shared.add (type); // a device's profile switches it to exclusive once it is in use
        }
    }
    if (outputRetryWaits (listed))
        return;

    juce::String tried, error;
    for (auto* type : shared)
    {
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
        // One that is listed but does not open (held by another program) is tried again later.
        error = deviceManager.setAudioDeviceSetup (setup, true);
        if (auto* device = deviceManager.getCurrentAudioDevice())
        {
            deviceOpenError = {};
            outputRetry = {};
            noteOutputDeviceInUse (*device);
            ErrorLogger::logTagged ("Audio", "The output device " + device->getName() + " appeared and is used");
            return;
        }
        tried = setup.outputDeviceName;
    }
    if (tried.isNotEmpty())
        outputTryFailed (listed, tried, error.isNotEmpty() ? error : juce::String ("it does not open"));
}
