#pragma once

#include <juce_core/juce_core.h>

#include "Utils/ConfinedFolder.h"

#include <functional>
#include <memory>
#include <string>

// The workspace code search: the candidate files under a folder and their matching lines.
// Regular expressions run on PCRE2 with match, depth and heap limits, so a pathological pattern
// on a long line ends in bounded time and memory (a limit hit counts as no match) instead of
// overflowing the stack as std::regex does. A compiled pattern is read-only and may be shared
// between threads; each search makes its own match data.
namespace korvo::workspace
{
class Pattern
{
public:
    // Null with the reason when the expression does not compile.
    static std::shared_ptr<const Pattern> compile (const juce::String& expression, bool caseless, juce::String& error);
    ~Pattern();

    // True when the expression matches anywhere in the text; false for no match and for a
    // search that reached a limit.
    bool findIn (const juce::String& text) const;
    int limitHits() const noexcept { return limitsReached.load(); }

    struct Code;

private:
    Pattern() = default;
    std::unique_ptr<Code> code;
    mutable std::atomic<int> limitsReached { 0 };
};

struct SearchRequest
{
    // The workspace opened once, and the searched path from it: every folder and file is found
    // from there, so that a link in the workspace never takes the search out of it.
    std::shared_ptr<const korvo::confined::Root> root;
    juce::String target;
    juce::String query;          // lower-cased unless caseSensitive
    bool caseSensitive = false;
    std::shared_ptr<const Pattern> expression; // set in regex mode
    std::shared_ptr<const Pattern> fileFilter; // set when the page gave one
    int contextLines = 0;
    int matchLimit = 40;
    // Asked between folders, files and lines; true ends the search with no result.
    std::function<bool()> shouldStop;
};

inline constexpr int searchMaxCandidates = 500;
inline constexpr int searchMaxFolders = 5999;
inline constexpr int searchMaxChars = 524288;
inline constexpr int searchLineChars = 2000;

// Runs the search on the calling thread and gives the reply object
// {scanned, totalMatches, truncated, capped, files}; void when it was stopped.
juce::var runSearch (const SearchRequest& request);

// Reads at most maxChars characters of a text file (UTF-8, or UTF-16 after its byte-order
// mark). `hasNul` tells whether the bytes read hold a NUL.
juce::String readTextPrefix (const juce::File& file, int maxChars, bool& hasNul);

// Text from bytes meant as UTF-8: every byte that is not part of a well-formed character (a
// stray byte, an encoded surrogate, a code past U+10FFFF, a NUL) becomes U+FFFD, so that no lone
// surrogate or garbage reaches a page or a model service, and nothing after a NUL is lost.
juce::String textFromUtf8 (const void* data, size_t size);

// A file name as the model reads it: bytes that are no UTF-8 shown as U+FFFD.
juce::String shownName (const std::string& name);
// Whether a name is well-formed UTF-8: only then can the tools name it in a path again.
bool reachableName (const std::string& name);
// The note that goes with an entry whose name is not reachable (the listing's and the search's).
extern const char* const unreachableNameText;

// Splits at LF, CR LF or CR; a text that ends with a break has one more, empty, line.
juce::StringArray splitLines (const juce::String& text);
} // namespace korvo::workspace
