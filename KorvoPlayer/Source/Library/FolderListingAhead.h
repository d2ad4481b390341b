#pragma once

#include "Library/LibraryFiles.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The listing of a library's folders, begun before the library that scans them exists: the start
// lists the folders library.db names while the window is made, and the start-up scan takes the
// listing when its folders are the same ones. The destructor waits for the listing's end, as the
// library waits for its scans.
class FolderListingAhead
{
public:
    struct Root
    {
        juce::File folder;
        bool listed = false;                // false: not a folder now (an unmounted drive)
        std::vector<ScannableFile> files;   // as enumerateScannableFiles gives them
        juce::StringArray unlisted;         // folders below it that could not be listed
    };

    // Lists each root here and now, as the listing made ahead does; cut short once `keepListing`
    // turns false (see enumerateScannableFiles).
    static std::vector<Root> listRoots (const juce::Array<juce::File>& roots, const std::atomic<bool>* keepListing = nullptr);

    // Starts listing `roots` on a thread of its own; with no thread to be had, lists nothing and
    // take() gives nothing.
    explicit FolderListingAhead (juce::Array<juce::File> roots);
    ~FolderListingAhead();

    // The listings, in the order of `roots`, when they are the folders this listing began with in
    // the same order, once the listing has ended; else nothing. Given once.
    std::optional<std::vector<Root>> take (const juce::Array<juce::File>& roots);

    // The folders library.db lists, in their order, read without changing the file; none when
    // it cannot be read (missing, damaged, an older schema): the scan then lists for itself.
    static juce::Array<juce::File> readLibraryFolders (const juce::File& databaseFile);

    // The listing the start began (see beginForStartup), handed to the first library that asks.
    static void beginForStartup (const juce::File& databaseFile);
    static std::shared_ptr<FolderListingAhead> takeStartupListing();

private:
    const juce::Array<juce::File> roots;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool given = false;
    std::vector<Root> result;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (FolderListingAhead)
};
