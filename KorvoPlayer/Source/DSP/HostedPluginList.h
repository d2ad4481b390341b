#pragma once

#include "DSP/PluginManager.h"

// Fills and saves the hosted plug-in list: the saved list file (plugin_config.xml), the VST3
// folder scan, and the instance of an entry that is switched on. Message thread only; every
// change to the list is made under the manager's lock.
//
// Plug-in code runs only for entries the user enabled: a bundle found by the scan becomes a
// disabled entry named after its file, and its library is first loaded when it is enabled.
class HostedPluginList
{
public:
    struct Folders
    {
        juce::File pluginsDirectory;          // the player's own copies, searched first, not recursively
        juce::Array<juce::File> systemFolders; // searched recursively, in this order
    };

    explicit HostedPluginList (PluginManager& managerToFill);

    // The data folder's "Plugins" and the user's and the system's VST3 folders.
    static Folders defaultFolders();
    static juce::File defaultConfigFile();

    // Adds or updates entries from the saved list. True when the file was there and read; a
    // damaged file is kept aside and nothing is loaded from it.
    bool loadSaved (const juce::File& configFile);

    // Drops entries whose bundle is gone, except those in the system folders.
    void removeMissing (const Folders& folders);

    // Appends a disabled entry, without an instance, for every bundle not yet listed (the path
    // compared without regard to case). Returns the number added.
    int scan (const Folders& folders);

    // Enabling an entry without an instance creates, prepares and installs one first, with its
    // saved state; when that fails the entry stays off and the reason is returned.
    bool setEnabled (int index, bool shouldBeEnabled, double sampleRate, int blockSize, juce::String& error);

    // Appends an enabled entry for a bundle (the DSP window's "add"): its instance is created,
    // prepared and given the play configuration before the chain can see it. Returns the new
    // index, or -1 with the reason; `foundType` tells whether the bundle held a plug-in at all.
    int addBundle (const juce::File& bundle, double sampleRate, int blockSize, bool& foundType, juce::String& error);

    // Start-up: creates the instances of the entries restored enabled. Returns how many failed.
    int instantiateEnabled (double sampleRate, int blockSize);

    // Writes every entry with its state (the instance's, else the saved one) through a
    // temporary file.
    bool save (const juce::File& configFile, juce::String& error) const;

    // The whole start-up sequence: saved list, missing bundles, scan, enabled instances, save.
    void restoreAtStartup (const juce::File& configFile, const Folders& folders, double sampleRate, int blockSize);

private:
    std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::File& bundle, double sampleRate, int blockSize,
                                                               juce::PluginDescription& description, juce::String& error,
                                                               bool* foundType = nullptr);

    static juce::AudioPluginFormatManager& sharedFormats();

    PluginManager& manager;
    juce::AudioPluginFormatManager& formats;
    bool configLocked = false;
};
