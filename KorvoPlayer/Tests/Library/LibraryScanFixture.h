#pragma once

#include "KorvoPch.h"
#include "Library/MusicLibrary.h"
#include "Support/TestUtil.h"

// A generated music library: short encoded files with real tags in nested folders, made with sox,
// flac, lame, oggenc and ffmpeg once per build of the test binary (kept for its later test
// processes, read-only), and copied into each test's own folder.
namespace libscantest
{
struct ExpectedTrack
{
    juce::String relativePath;  // below the library root
    juce::String title, artist, album, format;
    bool lossless = false;
};

// Index i of the generated set: format by i % 5, folder by artist and album, tags by i.
ExpectedTrack expectedTrack (int i);

constexpr int numGeneratedFiles = 150;

// The pristine generated library, shared by every test process: never written to.
const juce::File& generatedLibrary();

// Writes one more file of the set's kind i into `folder` (used to add files under a watcher).
bool writeGeneratedFile (int i, const juce::File& target);

// Copies the generated library into `parent` and returns the new root.
juce::File copyLibraryInto (const juce::File& parent, const juce::String& rootName = "Music");

// A second generated set with one file per decoder path the scan takes (FLAC, MP3, Ogg Vorbis,
// M4A, WAV, Opus), each with its own title, artist, album, genre and track number.
struct MixedTrack
{
    juce::String relativePath;
    juce::String title, artist, album, genre, trackNumber, format;
    int sampleRate = 0;
};

constexpr int numMixedFiles = 300;

MixedTrack mixedTrack (int i);

// The pristine mixed library (root folder "Mixed"); generated once per test binary run.
const juce::File& mixedLibrary();

// Reads one column of one row of library.db straight from the database object.
juce::int64 readInt (MusicLibrary& lib, const juce::String& sql);
juce::String readText (MusicLibrary& lib, const juce::String& sql);
void exec (MusicLibrary& lib, const juce::String& sql);

// Opens a library on `dbFile` with `roots` as its folders.
std::unique_ptr<MusicLibrary> openLibrary (const juce::File& dbFile, const juce::Array<juce::File>& roots);

// Runs the message loop until no folder job is pending (isScanning false) for a while.
bool waitForFolderJobs (MusicLibrary& lib, int timeoutMs = 20000);
} // namespace libscantest
