#pragma once

#include "KorvoPch.h"

class PlaybackEngine;

// Keeps the per-device profiles and the running output device in step: reacts to the device
// manager's change notices, stores the effect state of the device being left, falls back to
// the system default when the device in use has gone, and applies the profile of the device
// now in use. The shell manager owns one; message thread only.
class OutputDeviceChangeHandler
{
public:
    explicit OutputDeviceChangeHandler (PlaybackEngine& engine);

    void handleAudioDeviceChange();
    void applyOutputDeviceProfile (const juce::String& deviceId);
    void notifyExclusiveStateChanged();

    juce::String currentOutputDeviceId;
    // Set while this code itself changes the device: notices arriving meanwhile are ignored.
    bool isApplyingDeviceChange = false;

    // Displays of the exclusive state (radio page, settings switch, notch badge) and the DSP
    // panel, where the window has them; each may be empty.
    std::function<void()> refreshExclusiveDisplays;
    std::function<void()> refreshDspPanel;

private:
    PlaybackEngine& engine;
};

// True when some device type of the manager lists a device with this id.
bool isOutputDeviceAvailable (juce::AudioDeviceManager& manager, const juce::String& deviceId);
// Moves the output to the default device of the first type that has devices.
void switchToSystemDefaultOutput (juce::AudioDeviceManager& manager);
// Makes `typeName` the manager's current type, opening its default device, as the settings'
// type choice does, without the framework's pause of 1.5 s between closing the open device and
// opening the new type's. Nothing happens for the current type or one the manager lacks.
void switchOutputDeviceType (juce::AudioDeviceManager& manager, const juce::String& typeName);
// Switches the current device between the shared and the exclusive type, keeping its name.
void applyExclusiveModeToManager (juce::AudioDeviceManager& manager, bool exclusive);
// The passthrough an exclusive choice gives: on only while the current device really runs
// through the exclusive type (a shared device, or a failed switch, keeps the effect chain).
bool exclusivePassthroughFor (juce::AudioDeviceManager& manager, bool exclusive);
// Runs the device at its highest rate not above the limit (its lowest when all are above).
void applySampleRateLimitToManager (juce::AudioDeviceManager& manager, double limitHz);
