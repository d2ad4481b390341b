#pragma once

#include <juce_core/juce_core.h>

// Packing a studio or workspace project into a zip, and the pieces of a store upload that do
// not need the chat view: the listing's prices and cover, the version rule and the project's
// store record. Free functions; any thread.

// What an upload hands to the store client, in the store client's field order.
struct ProjectUploadMeta
{
    juce::String name, category, description, tags, version, updateFor;
    juce::MemoryBlock coverBytes;
    juce::String coverMime;
    int price = 0, sourcePrice = 0;
};

namespace korvo::projects
{
inline constexpr int packageMaxFiles = 20000;
inline constexpr juce::int64 packageMaxBytes = 536870912;

// Writes the project's dist folder (and, when `full`, its sources) into `zipFile` under one top
// folder named like the project. Empty on success with both counts set; else the error, the
// counts untouched and no partial file left.
juce::String zipProjectForPackage (const juce::File& projectDir, bool full, const juce::File& zipFile, int& outFiles,
                                   juce::int64& outBytes);

// A new archive in `folder` named "<stem><suffix>" ("-dist-<stamp>.zip" and the like), not yet
// there. A stem too long for the 255 bytes a name may have is cut and hashed to fit, also with
// the " (2)" a second archive of the same second gets.
juce::File newArchiveFile (const juce::File& folder, const juce::String& stem, const juce::String& suffix);

// A page value as a whole price in 0..1000 (halves to even).
int priceFromVar (const juce::var& value);

// The cover of a listing: a PNG, JPEG or WebP data URL of 1 byte to 1 MiB; false otherwise.
bool coverFromDataUrl (const juce::String& text, juce::MemoryBlock& bytes, juce::String& mime);

// The version an upload gets from the project's package version and whether the project is
// already in the store; `rewrite` tells whether package.json must take it.
juce::String uploadVersion (const juce::String& packageVersion, bool alreadyUploaded, bool& rewrite);

// Reads the stored id and package version, applies the version rule (rewriting package.json
// when it says so) and gives the version.
juce::String applyUploadVersion (const juce::File& projectDir, juce::String& storedId);

// The upload record from the page's listing object.
ProjectUploadMeta uploadMetaFromListing (const juce::var& listing, const juce::String& fallbackName);

// Replaces korvo-store.json with {id, version, uploadedAt}.
bool writeStoreRecord (const juce::File& projectDir, const juce::String& id, const juce::String& version);

inline constexpr const char* nameFileName = "korvo-name.json";
inline constexpr const char* storeFileName = "korvo-store.json";
inline constexpr const char* hiddenFolderName = ".korvo";
} // namespace korvo::projects
