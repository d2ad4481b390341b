#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// Reading and writing the files the player keeps (settings, profiles, queue, DSP state).
// Reads are bounded in size and nesting so a damaged or hostile file is refused with a
// reason instead of exhausting memory or the stack; a refused file is set aside, never
// overwritten; writes go to a temporary file in the same folder that is flushed to disk and
// renamed over the target, so a crash leaves either the old or the new file, whole.
// Safe to call from any thread.
namespace korvo::safeio
{
struct Limits
{
    juce::int64 maxBytes = 16 * 1024 * 1024;
    int maxDepth = 64;
};

// Reads a regular file of at most maxBytes as UTF-8 (a BOM is dropped). False with a reason
// for a missing, special, oversized or unreadable file.
bool readText (const juce::File& file, juce::String& out, juce::String& error,
               juce::int64 maxBytes = Limits{}.maxBytes);

// Parses XML whose elements nest at most maxDepth deep; null with a reason otherwise.
std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text, juce::String& error,
                                            int maxDepth = Limits{}.maxDepth);

// Parses JSON whose arrays and objects nest at most maxDepth deep.
bool parseJson (const juce::String& text, juce::var& out, juce::String& error,
                int maxDepth = Limits{}.maxDepth);

// parseJson for a text that is no file but comes from one of the player's own pages, its
// bridges or its settings: refused past limits.maxBytes (as UTF-8) as well as past its depth.
bool parseBoundedJson (const juce::String& text, juce::var& out, juce::String& error, Limits limits);

// Whether the arrays and objects of a JSON text nest at most maxDepth deep (a text that
// will be parsed by the framework's parser, which recurses once per level).
bool jsonNestsWithin (const juce::String& text, int maxDepth);

// Any one JSON value (also a text, number, true, false or null), nested at most maxDepth deep.
bool parseJsonValue (const juce::String& text, juce::var& out, juce::String& error,
                     int maxDepth = Limits{}.maxDepth);

// readText followed by the parse. A missing file is an error whose text starts "missing".
std::unique_ptr<juce::XmlElement> loadXmlFile (const juce::File& file, juce::String& error,
                                               Limits limits = {});
bool loadJsonFile (const juce::File& file, juce::var& out, juce::String& error, Limits limits = {});

// True when loadXmlFile/loadJsonFile failed on a file that is there (as opposed to missing).
bool isMissingFileError (const juce::String& error);

// True when the file could not be got at (permission denied, an I/O error) rather than read
// and found damaged: it may well be intact, so it is neither set aside nor overwritten.
bool isAccessError (const juce::String& error);

// Renames a file that could not be read to "<name>.damaged-<YYYYMMDD-HHMMSS>" beside it
// (a counter is added when that name exists) and logs one line naming both and the reason.
// Returns the new location, or an empty File when the rename failed (the file stays put).
juce::File keepDamagedFileAside (const juce::File& file, const juce::String& reason);

// For a file that loadXmlFile/loadJsonFile (or a check of its content) refused with `reason`:
// a damaged one is set aside as above; one that could not be got at is only logged and left
// in place. True when the path is free for a new file; false means: do not write over it.
bool setAsideUnusableFile (const juce::File& file, const juce::String& reason);

// What the temporary file of a save of `target` is named beginning with: "<name>.tmp-", followed
// by 16 hex digits. When that would pass the file system's 255 bytes, the name is cut on a
// character boundary and a hash of the whole name follows it: "<cut>~<8 hex>.tmp-".
juce::String temporaryNamePrefix (const juce::File& target);
// The same for a file name and a marker of one's own: "<name><marker>", or "<cut>~<8 hex><marker>"
// when that and 16 hex digits would pass 255 bytes.
juce::String temporaryNamePrefix (const juce::String& name, const juce::String& marker);
// A fixed name beside a file (a part file): "<name><suffix>" when that fits the 255 bytes,
// else the same cut and hash as above, still ending in the suffix.
juce::String nameWithSuffix (const juce::String& name, const juce::String& suffix);

// Deletes the temporary files that interrupted saves of `target` left beside it.
void removeLeftoverTemporaryFiles (const juce::File& target);

// Writes through a temporary file (as above) in the target's folder: full write, fsync, rename.
// The target's permission bits are kept when it exists. False with a reason; the old
// target is then untouched and the temporary file removed.
bool writeFileAtomically (const juce::File& target, const void* data, size_t size, juce::String& error);
bool writeFileAtomically (const juce::File& target, const juce::String& text, juce::String& error);
bool writeFileAtomically (const juce::File& target, const juce::MemoryBlock& data, juce::String& error);

// The same road for bytes that come as a stream (a copy, an encoder): `write` fills the
// temporary file through the stream it is given and returns false to give up. Only a complete,
// flushed file takes the target's place; on any failure the old target is untouched and the
// error carries the system's reason (a full disk says so) when the system gave one. With
// `replace` false an existing target is never replaced (the call fails with "exists").
// `renameFn` stands in for rename(2) (tests make it fail).
using StreamFiller = std::function<bool (juce::OutputStream& out)>;
using RenameFn = std::function<int (const char* from, const char* to)>;
bool writeFileAtomicallyStreamed (const juce::File& target, const StreamFiller& write, juce::String& error,
                                  bool replace = true, const RenameFn& renameFn = {});
// A whole copy of a regular file by the road above: every write, the flush and the length are
// checked (the framework's copy counts a write that failed at its last flush as done, so a full
// disk left a file cut short that was reported copied). The modification time goes along. False
// with a reason ("cannot read <source> (why)" when the source is what failed); the target is then
// as it was and the source untouched.
bool copyFile (const juce::File& source, const juce::File& target, juce::String& error, bool replace = true);

// rename(2), else (another file system) copyFile and then the source deleted. On false the
// source is where it was, whole (a copy stays only when the source could not be deleted).
bool moveFile (const juce::File& source, const juce::File& target, juce::String& error);
} // namespace korvo::safeio
