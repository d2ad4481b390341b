#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>

namespace korvo::platform
{
// Watches one folder and everything below it for file changes (inotify on Linux).
// Events are coalesced per path: a path is reported once it has been quiet for the latency,
// so a file being written is reported after its last write, not for every block.
class FolderWatcher
{
public:
    struct Event
    {
        juce::String path;        // full path of the changed item
        juce::String name;        // last component of the path
        bool exists = true;       // false when the item was removed or moved away
        bool overflow = false;    // the kernel dropped events: the whole folder must be looked at again
        // The item's name is not valid UTF-8, which the framework's strings cannot hold: path and
        // name show its other bytes as \xNN. Told once as it appears; nothing in or below it is
        // watched or reported.
        bool nameNotUtf8 = false;
        bool isFolder = false;    // the item is (or, when removed, was) a folder
    };

    // Called on the watcher's own thread.
    using Callback = std::function<void (const Event&)>;

    explicit FolderWatcher (int latencyMs = 1000);
    ~FolderWatcher();

    FolderWatcher (const FolderWatcher&) = delete;
    FolderWatcher& operator= (const FolderWatcher&) = delete;

    // Starts watching `folder` (stopping any earlier watch). False when the folder is missing or
    // the system refuses a watch; the watcher then stays stopped.
    bool start (const juce::File& folder, Callback callback);

    // Stops the thread and releases the watches. Changes already seen, quiet or not, are reported
    // (on the watcher's thread) before it returns. Safe to call repeatedly; not from the callback.
    void stop();

    bool isRunning() const noexcept;

    // Number of folders currently watched (root and subfolders).
    int getNumWatchedFolders() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    int latencyMs;
};
} // namespace korvo::platform
