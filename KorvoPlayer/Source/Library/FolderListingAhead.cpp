/*
 * Lists the library's folders on a separate thread, so that the listing can begin before its user
 * exists. beginForStartup() reads the folders from the database and parks a listing,
 * takeStartupListing() hands it over once, and take() waits for the thread and moves the result
 * out. mutex guards result, given and done; roots is const and read without it.
 */
#include "Library/FolderListingAhead.h"

#include <sqlite3.h>

FolderListingAhead::FolderListingAhead (juce::Array<juce::File> foldersToList) : roots (std::move (foldersToList))
{
    try
    {
        thread = std::thread ([this]
        {
            auto listed = listRoots (roots);
            // The listing itself ran without the lock, so take() can refuse other folders without
            // waiting for it.
            const std::lock_guard<std::mutex> lock (mutex);
            result = std::move (listed);
            done = true;
            ended.notify_all();
        });
    }
    catch (const std::system_error&)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        given = true; // nothing was listed: there is nothing to give
        done = true;
    }
}

std::vector<FolderListingAhead::Root> FolderListingAhead::listRoots (const juce::Array<juce::File>& roots, const std::atomic<bool>* keepListing)
{
    std::vector<Root> listed;
    listed.reserve ((size_t) roots.size());
    for (const auto& folder : roots)
    {
        Root r;
        r.folder = folder;
        // A root that is no folder keeps its entry, so the result lines up with roots one to one.
        r.listed = folder.getFullPathName().isNotEmpty() && folder.isDirectory();
        if (r.listed)
            r.files = enumerateScannableFiles (folder, &r.unlisted, keepListing);
        listed.push_back (std::move (r));
    }
    return listed;
}

FolderListingAhead::~FolderListingAhead()
{
    if (thread.joinable())
        thread.join();
}

std::optional<std::vector<FolderListingAhead::Root>> FolderListingAhead::take (const juce::Array<juce::File>& wanted)
{
    std::unique_lock<std::mutex> lock (mutex);
    // A refusal for other folders does not use the listing up. The order counts, so A, B does not
    // match B, A.
    if (given || wanted != roots)
        return std::nullopt;
    // Set before the wait, which releases the mutex: a second caller then gets nothing instead of
    // a result already moved from.
    given = true;
    ended.wait (lock, [this] { return done; });
    return std::move (result);
}

juce::Array<juce::File> FolderListingAhead::readLibraryFolders (const juce::File& databaseFile)
{
    juce::Array<juce::File> folders;
    if (! databaseFile.existsAsFile())
        return folders;

    sqlite3* db = nullptr;
    if (sqlite3_open_v2 (databaseFile.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2 (db, "SELECT path FROM library_folders ORDER BY sort_order;", -1, &statement, nullptr) == SQLITE_OK)
        {
            while (sqlite3_step (statement) == SQLITE_ROW)
            {
                // SQLite gives a null pointer for a NULL path, and the text lives only until the
                // next step, so it is copied at once.
                const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, 0));
                const auto path = juce::String::fromUTF8 (text != nullptr ? text : "");
                // As the library loads them: only absolute paths are folders.
                if (juce::File::isAbsolutePath (path))
                    folders.add (juce::File (path));
            }
        }
        sqlite3_finalize (statement);
    }
    // Needed after a failed open too, which may still leave a handle to free.
    sqlite3_close (db);
    return folders;
}

namespace
{
std::mutex startupMutex;
std::shared_ptr<FolderListingAhead> startupListing;
} // namespace

void FolderListingAhead::beginForStartup (const juce::File& databaseFile)
{
    auto folders = readLibraryFolders (databaseFile);
    if (folders.isEmpty())
        return;
    auto listing = std::make_shared<FolderListingAhead> (std::move (folders));
    const std::lock_guard<std::mutex> lock (startupMutex);
    startupListing = std::move (listing);
}

std::shared_ptr<FolderListingAhead> FolderListingAhead::takeStartupListing()
{
    const std::lock_guard<std::mutex> lock (startupMutex);
    return std::exchange (startupListing, nullptr);
}
