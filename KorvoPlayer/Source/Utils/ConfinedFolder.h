#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <string>
#include <vector>

// Acting on files inside a folder when something else may change that folder meanwhile (a
// command running in it): a path checked by name and then opened by name can meet a folder that
// was swapped for a link in between. Here the folder is opened once and every step after it goes
// from an open descriptor to the next one without following a link the kernel meets on its own;
// a link on the way is read and followed here, and only while it stays inside the folder.
namespace korvo::confined
{
// An open descriptor, closed with its owner.
class Fd
{
public:
    Fd() = default;
    explicit Fd (int descriptor) : fd (descriptor) {}
    ~Fd();
    Fd (Fd&& other) noexcept : fd (other.fd) { other.fd = -1; }
    Fd& operator= (Fd&& other) noexcept;
    Fd (const Fd&) = delete;
    Fd& operator= (const Fd&) = delete;

    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }

private:
    int fd = -1;
};

// Where a path led: the folder holding the entry, opened, and the entry's name in it. An empty
// name stands for that folder itself (the root, or a link to a folder inside).
struct Entry
{
    enum class Outcome { found, missing, escapes, failed };
    Outcome outcome = Outcome::failed;
    Fd folder;
    std::string name;
    // The folders made on the way (makeFolders), outermost first: each as its parent and name.
    std::vector<std::pair<Fd, std::string>> made;

    bool ok() const { return outcome == Outcome::found; }
};

class Root
{
public:
    Root() = default;
    // Opens `granted` (a folder the user chose, taken as named), then `below` inside it as
    // locate() would; `below` is relative. Not open when either fails or `below` leads out.
    explicit Root (const juce::File& granted, const juce::String& below = {});

    bool isOpen() const { return (bool) fd; }
    int get() const { return fd.get(); }

    // Finds `relative` ("/" separated; empty and "." parts skipped, ".." refused) from the root.
    // Links on the way are followed while they land inside the root, the last part's only with
    // followLast. Missing folders on the way are made with makeFolders; a missing last part is
    // found (it is what a write would create).
    Entry locate (const juce::String& relative, bool followLast, bool makeFolders = false) const;

private:
    void addRealSpelling();

    Fd fd;
    std::vector<std::string> spellings; // absolute names of the root a link may use
};

// Opens the entry as a folder (the folder itself for an empty name), never through a link.
Fd openFolder (const Entry& e);

// A path through the proc entry of an open descriptor, for code that takes paths: the kernel
// starts at what the descriptor holds, so nothing swapped on the way to it matters any more.
juce::File throughFd (int fd, const std::string& name = {});

// The names in an open folder ("." and ".." left out), read through a descriptor of its own.
bool names (int folder, std::vector<std::string>& out);

// Removes the entry: a file or link as itself, a folder with all it holds; links inside are
// removed, never followed.
bool removeTree (int folder, const std::string& name);

// What a copy would take and how: links inside are followed when they stay inside `confine`
// (found by their path `relative` from it) and left out otherwise. Depth is bounded. An empty
// name stands for the folder itself.
struct TreeCount
{
    int files = 0;
    juce::int64 bytes = 0;
};
void countTree (const Root& confine, int folder, const std::string& name, const std::string& relative, int stopAfter,
                TreeCount& count, int depth = 0);
// Copies one plain file (never through a link) over `toName`; a link there is replaced, not
// written through.
bool copyFile (int folder, const std::string& name, int toFolder, const std::string& toName);

// What `relative` names, links followed while they stay inside. False when it is missing or
// reached only through a link that leads out.
bool statOf (const Root& root, const juce::String& relative, struct stat& out);
// A plain file's bytes, at most maxBytes (false when larger), links followed while inside.
bool readFile (const Root& root, const juce::String& relative, juce::MemoryBlock& out, juce::int64 maxBytes);
// Writes the file whole (temporary file, then rename), making missing folders on the way. A link
// on the way, or the file itself as a link, that leads out is refused: nothing outside is written.
bool writeFile (const Root& root, const juce::String& relative, const void* data, size_t size, juce::String& error);

// Copies into `toName` in `toFolder`: files there are replaced, folders merged.
bool copyTree (const Root& confine, int folder, const std::string& name, const std::string& relative, int toFolder,
               const std::string& toName, int depth = 0);
} // namespace korvo::confined
