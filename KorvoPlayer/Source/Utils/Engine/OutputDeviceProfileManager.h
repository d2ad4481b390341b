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

    // Reads the file. A damaged, oversized, too deeply nested or foreign file leaves the manager
    // empty and is set aside as "<name>.damaged-<time>" with a log line; when it cannot be moved,
    // saves leave it alone.
    void load();
    // Raises a stored buffer size below 2048 frames to 2048 once, rewriting the file when the
    // marker changes.
    void migrateDeviceBuffer();
    // Writes the whole file through a temporary file renamed over it; failures are logged.
    void save();

    // Profiles hold a few attributes and one effect-chain snapshot per device.
    static constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;
    static constexpr int maxFileDepth = 32;
    juce::String toXmlText() const;

    juce::File profilesFile;
    std::map<juce::String, Profile> profiles;
    std::unique_ptr<juce::XmlElement> deviceSetup;
    int deviceBufferMigrated = 0;

private:
    bool keepFileAsItIs = false;
};
