#pragma once

#include "KorvoPch.h"
#include "DSP/DspEffectBank.h"
#include <mutex>

// The effect-chain state as an XML tree: one child per effect of the bank (in bank order,
// the node graph last), then "ChainOrder" with the user's processing order. The same tree
// under the root "DSPState" is the snapshot text the DSP window's undo steps and the
// per-device output profiles keep; under its own root it is dsp_config.xml in the data
// folder. Message thread only.
class DSPConfigManager
{
public:
    // dsp_config.xml in the program's data folder; touches no file.
    DSPConfigManager();
    explicit DSPConfigManager (juce::File file);

    const juce::File& getConfigFile() const noexcept { return configFile; }

    // Writes the state of `bank` into the file, keeping the root element (and its
    // attributes) of a file that parses. The text goes to a temporary file in the same folder,
    // is flushed to disk and renamed over the old one, so a failed save leaves the old file
    // as it was. False (and one log line) when the save failed. A state that is the one last
    // loaded from or saved to the file (the save point) leaves the file untouched. The first
    // save after loading a file that needed repair first copies it aside whole
    // ("<name>.damaged-<time>", one log line).
    bool saveConfig (DspEffectBank& bank);
    // Reads the file into `bank`. No file: only the time-domain filter is switched on (first
    // run). A file that is too big or does not parse changes nothing and is kept aside
    // ("<name>.damaged-<time>") with one log line; the next save writes a fresh one (one that
    // could not be moved is copied aside by that save, which fails when it cannot be). A file
    // with values that had to be brought into range (or were not finite) is loaded repaired.
    void loadConfig (DspEffectBank& bank);

    // The whole state as text under the root "DSPState" (XML declaration, CR LF line breaks).
    static juce::String serializeToString (DspEffectBank& bank);
    // Applies a snapshot text to the bank; text that does not parse changes nothing.
    static void deserializeFromString (const juce::String& text, DspEffectBank& bank);

    // Upper bounds for what is read from a state file or snapshot.
    static constexpr size_t maxFileBytes = 8 * 1024 * 1024;
    static constexpr int maxXmlDepth = 16;
    static constexpr int maxJsonDepth = 64;

private:
    juce::File configFile;
    std::mutex configMutex;
    // The state text last loaded from or written to the file; empty when there is none.
    juce::String savePoint;
    // The loaded file needed repair, or could not be read and stayed in place, and has not
    // been copied aside yet: the save that replaces it copies it first, or fails.
    bool repairPending = false;
    juce::String repairReason;
};

// Appends the effect elements and "ChainOrder" to `parent`.
void serializeProcessorStates (juce::XmlElement& parent, DspEffectBank& bank);
// Applies the children of `parent`: elements are found by name ignoring case (the first of a
// name wins), attributes by their exact name; a missing element leaves its effect as it is;
// a missing attribute takes its default. Every value is brought into its effect's range
// (non-finite numbers become the default). An "order" that is not a permutation of the chain
// slots is ignored. A stored node graph that cannot be loaded leaves the running one; the
// reason goes to `graphRefusal` when given.
void deserializeProcessorStates (const juce::XmlElement& parent, DspEffectBank& bank, juce::String* graphRefusal = nullptr);
