#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <dirent.h>
#include <string>
#include <unordered_set>
#include <vector>

// Which files the library takes in and how a track is tied to a library folder.
// Everything here is stateless and safe on any thread.

// One file found below a library folder, with its modification time in ms since 1970 (0 = unknown).
struct ScannableFile
{
    juce::File file;
    juce::int64 modificationTime = 0;
};

namespace MusicLibraryDetail
{
// SQL string literal: every "'" doubled, wrapped in single quotes.
juce::String sqlQuote (const juce::String& text);

// The 25 lower-case extensions (no dot) the library scans, in their fixed order.
const juce::StringArray& allSupportedExtensions();

// The same extensions as a set of UTF-8 strings, for membership tests.
const std::unordered_set<std::string>& getSupportedExtensions();

// True for the text after the last "." (the whole text when there is none) being a supported extension.
bool hasSupportedExtension (const juce::String& fileNameOrPath);

// True when the name without its last extension ends in "_vocals" or "_novocals" (any case):
// karaoke companions that never enter the library.
bool isCompanionFileName (const juce::String& fileName);

// Relative folder path of a folder: the root's own name, then "/" and the path below the root.
// The longest root whose path text is a prefix of the folder's wins (earlier wins a tie);
// a folder outside every root gives its own name.
juce::String relativeFolderPath (const juce::Array<juce::File>& roots, const juce::File& folder);

// True when `file` lies below `folder` (at any depth). Case-sensitive, as the file system is.
bool isPathInside (const juce::String& filePath, const juce::String& folderPath);
} // namespace MusicLibraryDetail

// Every supported file below the folder, recursively, hidden files included, symbolic links
// followed with cycle detection, companions skipped, in directory-listing order.
// Folders (or entries) below it that could not be listed or examined (permission denied, I/O
// error, a stale mount) are logged and added to `unlisted`: their tracks are not known to be gone.
// Once `keepListing` turns false no further folder is opened and what was found so far is given:
// a listing cut short, in which a missing file is not a file gone.
std::vector<ScannableFile> enumerateScannableFiles (const juce::File& folder, juce::StringArray* unlisted = nullptr,
                                                    const std::atomic<bool>* keepListing = nullptr);

namespace MusicLibraryDetail
{
// Opens folders for the listing; tests replace it to make a folder fail to open (chmod does not
// stop root). nullptr restores opendir.
using FolderOpener = DIR* (*) (const char* path);
void setFolderOpenerForTesting (FolderOpener opener);

// SQL condition selecting the rows of `path` itself and of every file below it.
juce::String makePathOrBelowFilter (const juce::String& path);
} // namespace MusicLibraryDetail

// Modification time of a path in ms since 1970, 0 when it cannot be read.
juce::int64 readModificationTimeMs (const juce::String& path);

// SQL condition selecting the tracks whose stored relative folder is `relativeFolderPath` or lies
// below it. Exact: case-sensitive and without wildcards, so "A_B" never matches "AxB".
// Two library roots with the same last name share relative paths; use makeFolderPathFilter to
// select the tracks of one root only.
juce::String makeFolderFilter (const juce::String& relativeFolderPath);

// SQL condition selecting exactly the tracks whose file lies below `folder` (by absolute path).
// Uses a byte-range test on file_path, so it is exact and served by the path index.
juce::String makeFolderPathFilter (const juce::File& folder);
