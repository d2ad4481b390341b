/*
 * Moves the output between device types, devices and sample rates, and ties those moves to the
 * stored profile of each device. A change notice enters at handleAudioDeviceChange, which compares
 * the running device's id with currentOutputDeviceId. An unchanged id leads to an exclusive mode
 * update or a fallback; a new id leads to storing the old device's state and then to
 * applyOutputDeviceProfile. The free functions keep no state and ask the manager for its current
 * device on each call, because a switch can replace the device object.
 */
#include "UI/OutputDeviceChanges.h"
#include "Utils/LogLine.h"
#include "Platform/CoreAudioExclusiveDevice.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace
{
// Devices of other types are left alone both when a profile is applied and when a type change is
// read as an exclusive mode choice.
bool isSwitchableType (const juce::String& typeName)
{
    return typeName == ExclusiveOutput::sharedTypeName || typeName == ExclusiveOutput::typeName;
}

using korvo::logLine;

// The first device type that has devices and a valid default output, with that default's name.
juce::AudioIODeviceType* firstTypeWithDefault (juce::AudioDeviceManager& manager, juce::String& defaultName)
{
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        // Names and default index come from the latest scan, so the scan has to come first. The
        // argument false asks for output devices.
        type->scanForDevices();
        const auto names = type->getDeviceNames (false);
        const int index = type->getDefaultDeviceIndex (false);
        // The order of the types decides. If the first type has no names and the second has three
        // with default index 1, the result is the second type and names[1].
        if (names.isEmpty() || index < 0 || index >= names.size())
            continue;
        defaultName = names[index];
        return type;
    }
    return nullptr;
}
} // namespace

bool isOutputDeviceAvailable (juce::AudioDeviceManager& manager, const juce::String& deviceId)
{
    manager.getAvailableDeviceTypes(); // creates and scans the types on first use
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        // Scanning again here is what lets a device that was just unplugged drop out of the list.
        type->scanForDevices();
        for (const auto& name : type->getDeviceNames (false))
            if (OutputDeviceProfileManager::makeDeviceId (type->getTypeName(), name) == deviceId)
                return true;
    }
    return false;
}

void switchToSystemDefaultOutput (juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr)
        return;
    const auto currentName = device->getName();

    juce::String defaultName;
    // The comparison is by name alone, so a device that already bears the default's name is not
    // reopened.
    if (firstTypeWithDefault (manager, defaultName) == nullptr || defaultName == currentName)
        return;

    // Starting from the current setup carries the other settings over; just the output name
    // changes.
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = defaultName;
    manager.setAudioDeviceSetup (setup, true);
}

void switchOutputDeviceType (juce::AudioDeviceManager& manager, const juce::String& typeName)
{
    if (manager.getCurrentAudioDeviceType() == typeName)
        return;
    // The open device is closed after a matching type is found, so an unknown name leaves the
    // sound running.
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == typeName)
        {
            // The framework sleeps on this thread after closing an open device when it changes
            // the type (for drivers of other systems that clash); closed first, nothing waits.
            manager.closeAudioDevice();
            manager.setCurrentAudioDeviceType (typeName, true);
            return;
        }
}

void applyExclusiveModeToManager (juce::AudioDeviceManager& manager, bool exclusive)
{
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr || ! isSwitchableType (device->getTypeName()))
        return;

    const auto target = exclusive ? ExclusiveOutput::typeName : ExclusiveOutput::sharedTypeName;
    if (device->getTypeName() == target)
        return;

    // Copied now because the switch below closes the device, after which the device pointer must
    // not be used.
    const auto name = device->getName();

    // The two types list different sets of PCMs here: a device the target type does not have
    // is left where it is instead of closing it for a device that cannot open.
    bool listed = false;
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == target)
        {
            type->scanForDevices();
            listed = listed || type->getDeviceNames (false).contains (name);
        }
    if (! listed)
    {
        logLine ("[Output] exclusive switch to " + target + " failed: " + target + " has no device named " + name);
        return;
    }

    switchOutputDeviceType (manager, target);
    // Read after the switch, so the setup belongs to the new type, which has opened its default
    // device by then. Putting the old name in moves it back to the device that was in use.
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = name;
    // A failure is logged and not returned. The caller learns the outcome from the device that is
    // open afterwards, which is what exclusivePassthroughFor looks at.
    const auto error = manager.setAudioDeviceSetup (setup, true);
    if (error.isNotEmpty())
        logLine ("[Output] exclusive switch to " + target + " failed: " + error);
}

bool exclusivePassthroughFor (juce::AudioDeviceManager& manager, bool exclusive)
{
    // Passthrough skips the whole effect chain: only for a device that really runs through
    // the exclusive type, never for a shared device or after a failed switch.
    auto* device = manager.getCurrentAudioDevice();
    return exclusive && device != nullptr && device->getTypeName() == ExclusiveOutput::typeName;
}

void applySampleRateLimitToManager (juce::AudioDeviceManager& manager, double limitHz)
{
    auto* device = manager.getCurrentAudioDevice();
    // A limit of zero or less means no limit, and the rate stays as it is.
    if (limitHz <= 0.0 || device == nullptr)
        return;
    const auto rates = device->getAvailableSampleRates();
    if (rates.isEmpty())
        return;

    double chosen = 0.0;
    double lowest = rates.getFirst();
    // With rates 44100, 48000, 96000 and 192000, a limit of 96000 picks 96000 and a limit of 50000
    // picks 48000. A limit of 40000 leaves chosen at 0, so the lowest rate, 44100, is used. The
    // list need not be sorted.
    for (auto r : rates)
    {
        lowest = juce::jmin (lowest, r);
        if (r <= limitHz && r > chosen)
            chosen = r;
    }
    if (chosen <= 0.0)
        chosen = lowest;

    auto setup = manager.getAudioDeviceSetup();
    // A difference under 1 Hz counts as equal, which avoids setting up the device again over
    // rounding. A device running below the chosen rate is raised to it.
    if (std::abs (setup.sampleRate - chosen) >= 1.0)
    {
        setup.sampleRate = chosen;
        manager.setAudioDeviceSetup (setup, true);
    }
}

//==================================================================================================
OutputDeviceChangeHandler::OutputDeviceChangeHandler (PlaybackEngine& e) : engine (e) {}

void OutputDeviceChangeHandler::notifyExclusiveStateChanged()
{
    if (refreshExclusiveDisplays)
        refreshExclusiveDisplays();
}

void OutputDeviceChangeHandler::applyOutputDeviceProfile (const juce::String& deviceId)
{
    auto& manager = engine.getDeviceManager();
    auto& profiles = engine.outputProfiles;

    // These defaults stand for a device without a profile: shared mode and no rate limit.
    bool exclusive = false;
    double limit = 0.0;
    if (const auto* profile = profiles.getProfile (deviceId))
    {
        exclusive = profile->exclusiveMode;
        limit = profile->sampleRateLimit;
    }

    const juce::ScopedValueSetter<bool> applying (isApplyingDeviceChange, true);

    // The type is switched before anything else, since passthrough depends on the type really open
    // and the sample rates on offer are those of the device open after the switch.
    applyExclusiveModeToManager (manager, exclusive);

    engine.setExclusivePassthrough (exclusivePassthroughFor (manager, exclusive));

    notifyExclusiveStateChanged();
    applySampleRateLimitToManager (manager, limit);

    if (engine.effectBank != nullptr)
        profiles.applyDsp (deviceId, *engine.effectBank);
    if (refreshDspPanel)
        refreshDspPanel();

    // Captured last so that the saved setup includes the type and rate chosen above.
    profiles.captureDeviceSetup (manager);
    profiles.save();
}

void OutputDeviceChangeHandler::handleAudioDeviceChange()
{
    if (isApplyingDeviceChange)
        return;

    auto& manager = engine.getDeviceManager();
    auto& profiles = engine.outputProfiles;

    auto* device = manager.getCurrentAudioDevice();
    // With no device open, nothing is stored and the remembered id stays, so the next device is
    // still compared with the one used before.
    if (device == nullptr)
        return;
    const auto newId = OutputDeviceProfileManager::makeDeviceId (device->getTypeName(), device->getName());

    // Has to run while currentOutputDeviceId still names the device being left, because the effect
    // state is filed under that id.
    auto storeLeavingDevice = [&]
    {
        if (engine.effectBank != nullptr)
            profiles.captureDsp (currentOutputDeviceId, *engine.effectBank);
        profiles.captureDeviceSetup (manager);
        profiles.save();
    };
    auto fallBackToDefault = [&]
    {
        const juce::ScopedValueSetter<bool> applying (isApplyingDeviceChange, true);
        switchToSystemDefaultOutput (manager);
    };

    if (newId == currentOutputDeviceId)
    {
        if (isOutputDeviceAvailable (manager, newId))
        {
            // Fetched again because the availability check has rescanned the types, and the
            // earlier pointer may no longer be the current device.
            device = manager.getCurrentAudioDevice();
            if (device == nullptr || ! isSwitchableType (device->getTypeName()))
                return;

            // Same device, other type: the user switched exclusive mode on or off.
            const bool exclusive = device->getTypeName() == ExclusiveOutput::typeName;
            const auto* profile = profiles.getProfile (newId);
            // A missing profile counts as shared mode, so a plain shared device gets no profile
            // here. Exclusive mode without a profile, or against one that says shared, goes on and
            // is stored.
            if ((profile != nullptr && profile->exclusiveMode == exclusive) || (profile == nullptr && ! exclusive))
                return;

            profiles.getOrCreateProfile (newId).exclusiveMode = exclusive;
            profiles.save();
            engine.setExclusivePassthrough (exclusive);
            notifyExclusiveStateChanged();
        }
        else
        {
            if (currentOutputDeviceId.isNotEmpty())
                storeLeavingDevice();
            fallBackToDefault();
        }
        return;
    }

    // The id is empty until the first device is adopted, so there is nothing to store on the first
    // notice.
    if (currentOutputDeviceId.isNotEmpty())
    {
        storeLeavingDevice();

        if (! isOutputDeviceAvailable (manager, currentOutputDeviceId))
        {
            // The device in use has gone. When the framework already moved to the system
            // default, adopt it; otherwise move there first and adopt it on the next notice.
            bool adopt = false;
            if (auto* current = manager.getCurrentAudioDevice())
            {
                juce::String defaultName;
                if (firstTypeWithDefault (manager, defaultName) != nullptr)
                    adopt = current->getName() == defaultName;
            }
            // Returning here leaves currentOutputDeviceId on the lost device. A later notice from
            // the default device then comes through this branch again, finds the names equal and
            // adopts it.
            if (! adopt)
            {
                fallBackToDefault();
                return;
            }
        }
    }

    // Set before the profile is applied, so a later notice for this device takes the branch for an
    // unchanged id.
    currentOutputDeviceId = newId;
    applyOutputDeviceProfile (newId);
}
