#pragma once

#include "KorvoPch.h"
#include "DSP/DspEffectBank.h"

// Per-device output profiles: for every output device the player was used with, whether it
// runs exclusive (bit-perfect), the highest rate it may run at, and a snapshot of the whole
// effect chain; plus one copy of the device manager's own setup. Kept in
// output_device_profiles.xml in the data folder. Message thread only.
class OutputDeviceProfileManager
{
public:
    struct Profile
    {
        double sampleRateLimit = 0.0; // 0 = no limit
        bool exclusiveMode = false;
        juce::String dspState;        // "DSPState" snapshot text, empty = none
    };

    // Type name, "|", device name; the shared and the exclusive type count as one type, so a
    // device keeps one profile whichever of the two drives it.
    static juce::String makeDeviceId (const juce::String& typeName, const juce::String& deviceName);

    const Profile* getProfile (const juce::String& id) const;
    // Get-or-create access for the shell and the settings dialog.
    Profile& getOrCreateProfile (const juce::String& id) { return profiles[id]; }

    void captureDsp (const juce::String& id, DspEffectBank& bank);
    bool applyDsp (const juce::String& id, DspEffectBank& bank);
    void captureDeviceSetup (juce::AudioDeviceManager& manager);

    // Reads the file (an unreadable or foreign file leaves the manager empty), then raises a
    // stored buffer size below 2048 frames to 2048 once, rewriting the file when the marker changes.
    void load();
    void migrateDeviceBuffer();
    // Writes the whole file through a temporary file; failures are silent.
    void save();
    juce::String toXmlText() const;

    juce::File profilesFile;
    std::map<juce::String, Profile> profiles;
    std::unique_ptr<juce::XmlElement> deviceSetup;
    int deviceBufferMigrated = 0;
};
