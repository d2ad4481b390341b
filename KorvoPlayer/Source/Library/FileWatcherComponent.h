#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <memory>

// Watches one library root and reports (folder, item name, exists) on the message thread.
// Knows nothing of the library; the owner decides what a change means.
class FileWatcherComponent
{
public:
    FileWatcherComponent();
    ~FileWatcherComponent();

    FileWatcherComponent (const FileWatcherComponent&) = delete;
    FileWatcherComponent& operator= (const FileWatcherComponent&) = delete;

    // Called on the message thread for each (coalesced) change below the folder.
    std::function<void (const juce::File& folder, const juce::String& itemName, bool exists)> onChange;

    // Called on the message thread when a folder below the watched one was removed or moved away
    // (not told to onChange): the files in it vanished from the tree without a report of their own.
    std::function<void (const juce::File& folder, const juce::String& folderName)> onFolderRemoved;

    // Called on the message thread when the system dropped events: the whole folder must be re-read.
    std::function<void (const juce::File& folder)> onOverflow;

    // Called on the message thread for an item that appeared with a name that is not UTF-8 (not
    // told to onChange; nothing below it is watched). The path shows its other bytes as \xNN.
    std::function<void (const juce::File& folder, const juce::String& shownPath, bool isFolder)> onNameNotUtf8;

    // (Re)starts watching the folder. A missing folder leaves the watcher stopped; with watching
    // disabled the watcher counts as watching but never reports anything.
    void startWatching (const juce::File& folder);

    // Creates the native watch for the stored path; false when the system refuses it.
    bool startNativeWatcher();

    // Stops the native watch and marks the watcher not watching.
    void stopWatching();

    bool isWatching() const noexcept { return watching.load(); }
    bool hasNativeWatch() const noexcept;
    juce::File getFolder() const;

    // Message thread. Turning watching off stops the native watch at once; turning it on starts
    // one for a watcher that is watching without one.
    void setEnabled (bool shouldWatch);
    bool isEnabled() const noexcept { return enabled.load(); }

    // Quiet time before a changed path is reported (ms); for tests. Takes effect on the next start.
    void setLatencyMs (int ms) noexcept { latencyMs = ms; }

private:
    struct WatcherImpl;
    std::unique_ptr<WatcherImpl> impl;

    mutable juce::CriticalSection pathLock;
    juce::String path;
    std::atomic<bool> watching { false };
    std::shared_ptr<std::atomic<bool>> alive;
    std::atomic<bool> enabled { true };
    int latencyMs = 1000;
};
