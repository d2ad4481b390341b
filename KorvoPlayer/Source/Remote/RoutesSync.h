#pragma once

#include "Remote/HttpApiContext.h"

#include <atomic>
#include <functional>

// The serving side of LAN library sync: the "/api/v1/sync/" routes, which let a paired player
// browse the library folders, read files and write new ones into them, piece by piece.
namespace remote::sync
{
// A file being received is written under its target name plus this, and moved onto the target
// only when complete; tree listings never show such names.
inline constexpr const char* partSuffix = ".korvosync-part";
// The part file of `target`: its name plus the suffix, cut and hashed to fit when that would
// pass the 255 bytes a name may have (the suffix stays, so listings still leave it out).
juce::File partFileFor (const juce::File& target);

// Open uploads are bounded: each holds a file open and a part file on disk.
inline constexpr int maxOpenSessions = 32;
inline constexpr juce::int64 sessionIdleMs = 10 * 60 * 1000;
// The largest chunk a request may carry.
inline constexpr std::uint64_t maxChunkBytes = 100ull * 1024 * 1024;

// The clock the idle rule reads (milliseconds, monotonic); tests move it by hand.
void setClockForTests (std::function<juce::int64()> clock);
// Closes every session and deletes its part file (tests start clean).
void resetSessionsForTests();
int openSessionCount();

// Every regular file below `folder`, in walk order, by its "/"-joined path from there. Hidden
// entries and part files are left out; links to folders are followed, but never into a folder
// already on the way down, and 64 levels at most. `keep`, when set, may leave out an entry (a
// folder with all it holds).
struct FileEntry
{
    juce::String rel;
    juce::int64 size = 0, mtime = 0; // bytes; ms since 1970
};
void walkFiles (const juce::File& folder, const std::function<bool (const juce::File&)>& keep,
                const std::function<void (const FileEntry&)>& onFile);

// Deletes the part files below the roots that no open upload writes and that were last changed
// at least `minAgeMs` ago (closing idle sessions first); `stop` ends the walk early. Returns
// how many went.
int sweepStaleParts (const juce::Array<juce::File>& roots, juce::int64 minAgeMs, const std::atomic<bool>* stop = nullptr);
// The same for the part files this process's uploads made, wherever they lie; no folder is
// walked.
int sweepOwnParts (juce::int64 minAgeMs);
// The time between two sweeps of a running server (a minute; tests shorten it).
void setSweepIntervalForTests (int ms);

// The server's sweeper, one per server (keyed by its address): on a thread of its own, sweeps
// the roots at once for every part file that rested at least startSweepMinAgeMs (none can
// belong to an upload of this process yet; a crash leaves them anywhere), then, at every
// interval, this process's own part files left idle past sessionIdleMs. stopSweeper ends and joins it; sweepPasses counts the sweeps done.
inline constexpr juce::int64 startSweepMinAgeMs = 60 * 1000;
void startSweeper (const void* server, const HttpApiContext& context);
void stopSweeper (const void* server);
int sweepPasses (const void* server);

// Modification times in whole milliseconds; 0 when the file cannot be examined. Setting one
// leaves the access time as it was.
juce::int64 modificationTimeMs (const juce::File& file);
bool setModificationTime (const juce::File& file, juce::int64 ms);

// Well-formed UTF-8 as Unicode defines it (no overlong forms, no surrogates, nothing past
// U+10FFFF).
bool isWellFormedUtf8 (const std::string& bytes);
} // namespace remote::sync
