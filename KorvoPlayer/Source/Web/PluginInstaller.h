#pragma once

#include "KorvoPch.h"

// Installs web tools and other content packages into the program's folders. Only the safe unzip
// lives here so far; the skin import of the settings window uses it too.
class PluginInstaller
{
public:
    // Unpacks every entry of the archive into targetDir (created as needed). Every entry name is
    // tested before anything is written: absolute names, "..", ":" and components that are not
    // legal file names refuse the whole archive. Links are made only when they point inside the
    // target, and nothing is written through a linked folder. Archives over the size or entry
    // bounds below are refused. On a failure the entries already written stay (callers extract
    // into a folder of their own and delete it). Any thread; no shared state.
    static juce::Result extractZipSafely (const juce::File& zipFile, const juce::File& targetDir);

    // Bounds that keep a hostile archive from filling the disk.
    static constexpr int maxEntries = 20000;
    static constexpr juce::int64 maxTotalBytes = (juce::int64) 1 << 30;
    static constexpr int maxLinkTargetBytes = 4096;
};
