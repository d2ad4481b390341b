#pragma once

#include "KorvoPch.h"

// The result of one chosen skin archive, shown as one row of the import's result window.
struct SkinImportResultItem
{
    juce::String name; // the archive's file name
    bool ok = false;
    juce::String message;
};

// The result texts, translated on the message thread before the worker starts (the worker never
// calls translate).
struct SkinImportStrings
{
    juce::String notZip, badZip, noEntry, copyFailed, imported;

    static SkinImportStrings translated();
};

namespace SkinImport
{
// Installs each archive as a subfolder of skinsRoot, one result per archive in the same order;
// a failing archive does not stop the others. Each archive is unpacked into a scratch folder of
// its own under the temporary folder, removed on every path. Any thread; touches only files.
std::vector<SkinImportResultItem> importArchives (const juce::Array<juce::File>& archives,
                                                  const SkinImportStrings& strings,
                                                  const juce::File& skinsRoot);

// Copies a folder tree, recreating symbolic links as links (never following them), at most
// 64 folders deep. False when anything could not be copied.
bool copyTree (const juce::File& from, const juce::File& to);

// Copies a folder tree to `to` whole or not at all: the copy is made under a hidden name beside
// the library folder that holds `to` (so no list of that library shows it while it grows, nor
// after the player was stopped midway), `finish` may add files to it, then one rename puts it
// in place. False, with nothing at `to`, when any step fails. `to` must not exist.
// Before it starts, it removes what copies cut short earlier (the player was killed midway)
// left beside that library folder.
bool copyTreeWhole (const juce::File& from, const juce::File& to,
                    const std::function<bool (const juce::File&)>& finish = {});

// Removes the hidden folders of copies into `libraryFolder` that were cut short, only those
// (a folder of that name pattern, not a link, that no copy of this run is filling). Any thread.
// Returns how many went.
int removeLeftoverCopies (const juce::File& libraryFolder);

// Removes an installed skin folder into the desktop's trash, never deleting it. False when
// the folder is still there.
bool removeSkinFolder (const juce::File& folder);
} // namespace SkinImport
