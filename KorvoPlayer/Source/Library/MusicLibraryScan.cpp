#include "Library/MusicLibrary.h"
#include "Library/FolderListingAhead.h"
#include "Utils/LogLine.h"

#include "Library/AudioMetadataReader.h"
#include "Library/HeadCachedFileStream.h"
#include "Library/LibraryMetadataCache.h"
#include "Library/LibraryScanServices.h"
#include "Library/StreamHeaderProbe.h"
#include "Library/VideoMetadataProbe.h"
#include "Utils/AudioIO/CoreAudioAudioFormat.h"
#include "Utils/AudioIO/DsdAudioFormat.h"
#include "Utils/AudioIO/ReaderValidation.h"
#include "Utils/ErrorLogger.h"
#include "Utils/SharedSettings.h"
#include "Platform/CpuCount.h"

#include <sys/stat.h>
#include <algorithm>
#include <condition_variable>
#include <future>
#include <string_view>
#include <unordered_set>

namespace
{
juce::AudioFormatManager& unusedFormatManager()
{
    static juce::AudioFormatManager manager;
    return manager;
}

// Size of the file, 0 when it cannot be asked about; `regular` says whether it is a plain file.
juce::int64 fileSizeOf (const juce::String& path, bool& regular)
{
    struct stat st {};
    regular = false;
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &st) != 0)
        return 0;
    regular = S_ISREG (st.st_mode);
    return (juce::int64) st.st_size;
}

// Bytes of a file read in one go for its headers, tags and embedded cover; more is read on demand.
constexpr int scanHeadBytes = 128 * 1024;

// Stream properties a decoder would accept (the same limits as a checked reader's).
bool playableProperties (const StreamHeaderProbe::Properties& p)
{
    return p.numChannels >= 1 && p.numChannels <= korvo::kMaxEngineChannels && p.sampleRate >= 8000.0
           && p.sampleRate <= 768000.0 && p.bitsPerSample >= 1 && p.bitsPerSample <= 64
           && p.lengthInSamples <= (juce::int64) (p.sampleRate * 24.0 * 3600.0);
}

bool isVideoName (const juce::String& name)
{
    static const juce::StringArray videoExtensions { "mkv", "avi", "asf", "mov", "mp4", "m4v", "wmv", "3gp", "webm", "ts", "flv" };
    return videoExtensions.contains (name.fromLastOccurrenceOf (".", false, false).toLowerCase());
}

juce::String titleFromFileName (const juce::String& title, const juce::String& path)
{
    return title.isNotEmpty() ? title : juce::File (path).getFileNameWithoutExtension();
}

void copyVideoFields (const VideoMetadata& v, MusicFile& r)
{
    r.isVideo = true;
    r.videoWidth = v.width;
    r.videoHeight = v.height;
    r.frameRate = v.frameRate;
    r.isHdr = v.isHDR;
    r.isDolbyVision = v.isDolbyVision;
}

// Counts read from a container's own fields are stored only when they make sense.
void keepPlausibleStreamFields (MusicFile& r)
{
    if (r.numChannels < 0 || r.numChannels > korvo::kMaxEngineChannels)
        r.numChannels = 0;
    if (r.sampleRate < 0 || r.sampleRate > 768000)
        r.sampleRate = 0;
}

void applyVideo (const VideoMetadata& v, MusicFile& r, bool overwrite)
{
    applyVideoMetadataToMusicFile (v, r.duration, r.bitrate, r.sampleRate, r.numChannels, r.format, r.title, overwrite);
}
} // namespace

//==================================================================================================
// Reading one file

namespace MusicLibraryDetail
{
static std::mutex servicesMutex;
static ScanServices services;

void setScanServices (ScanServices s)
{
    std::lock_guard<std::mutex> lock (servicesMutex);
    services = std::move (s);
}

static ScanServices getServices()
{
    std::lock_guard<std::mutex> lock (servicesMutex);
    return services;
}
} // namespace MusicLibraryDetail

juce::AudioFormatManager& getScanFormatManager()
{
    // One per thread, so no reader or format object is shared between parse threads.
    thread_local std::unique_ptr<juce::AudioFormatManager> manager;
    if (manager == nullptr)
    {
        manager = std::make_unique<juce::AudioFormatManager>();
        manager->registerFormat (new CoreAudioAudioFormat(), false);
        manager->registerBasicFormats();
        manager->registerFormat (new DsdAudioFormat(), false);
    }
    return *manager;
}

bool parseMediaFile (const juce::File& file, juce::int64 modificationTime,
                     const std::unordered_map<juce::String, MusicFile>& stored,
                     juce::AudioFormatManager& formatManager, const juce::String& folder, MusicFile& out,
                     bool cacheCover = true)
{
    out.filePath = file.getFullPathName();
    out.fileName = file.getFileName();
    out.folder = folder;
    out.modificationTime = modificationTime;
    bool regular = false;
    out.fileSize = fileSizeOf (out.filePath, regular);
    out.dateAdded = juce::Time::currentTimeMillis();

    // A file read again keeps what playback recorded and measured for it.
    auto it = stored.find (out.filePath);
    if (it != stored.end())
    {
        out.playCount = it->second.playCount;
        out.dateAdded = it->second.dateAdded;
        out.lastPlayed = it->second.lastPlayed;
        out.integratedLufs = it->second.integratedLufs;
        out.truePeak = it->second.truePeak;
    }

    const auto svc = MusicLibraryDetail::getServices();
    const bool video = isVideoName (out.fileName);

    auto cover = [&] (juce::InputStream* opened)
    {
        if (cacheCover && svc.ensureCoverCached)
            svc.ensureCoverCached (file, out.title, out.artist, out.album, out.fileName, formatManager,
                                   out.coverArtCacheKey, opened);
    };

    // Formats whose headers state rate, channels and length are read without a decoder, through
    // one open of the file that serves the tags and the embedded cover too. Where the headers
    // leave anything in doubt a decoder opens the file below.
    if (regular && ! video && StreamHeaderProbe::handlesExtension (file.getFileExtension()))
    {
        HeadCachedFileStream in (file, scanHeadBytes);
        StreamHeaderProbe::Properties props;
        if (in.openedOk() && StreamHeaderProbe::probe (in, file.getFileExtension(), props) && playableProperties (props))
        {
            AudioMetadataReader::populateFromHeaders (props, in, out, file);
            cover (&in);
            keepPlausibleStreamFields (out);
            return true;
        }
    }

    // A crafted header (an RF64 size past any file, a channel count of -1 or 65535, an absurd
    // rate) never reaches a decoder's arithmetic or a row.
    juce::String unplayable;
    auto reader = korvo::createCheckedReader (formatManager, file, unplayable);

    // No decoder took it: the read may have failed for a reason outside the file (an I/O error,
    // a descriptor closed under it), so it gets one more try before it counts as unreadable.
    if (reader == nullptr && unplayable.isEmpty())
        reader = korvo::createCheckedReader (formatManager, file, unplayable);
    if (reader == nullptr && unplayable.isEmpty())
        unplayable = "no decoder opens it";

    if (reader != nullptr)
    {
        AudioMetadataReader::populateMusicFile (reader.get(), out, file);
        cover (nullptr);

        if (video)
        {
            const auto v = probeVideoMetadata (file);
            copyVideoFields (v, out);
            applyVideo (v, out, false);
        }

        keepPlausibleStreamFields (out);
        return true;
    }

    if (! video)
    {
        ErrorLogger::appendLine ("[WARN] library scan: skipped " + out.filePath + ": " + unplayable);
        return false;
    }

    const auto v = probeVideoMetadata (file);
    copyVideoFields (v, out);
    out.title = titleFromFileName (out.title, out.filePath);
    out.artist = "Unknown Artist";
    out.album = "Unknown Album";
    applyVideo (v, out, true);
    cover (nullptr);
    keepPlausibleStreamFields (out);
    return true;
}

// Any error while reading one file is logged with its path and leaves it unread.
bool parseMediaFileLogged (const juce::File& file, juce::int64 modificationTime,
                           const std::unordered_map<juce::String, MusicFile>& stored,
                           juce::AudioFormatManager& formatManager, const juce::String& folder, MusicFile& out,
                           bool cacheCover = true)
{
    try
    {
        return parseMediaFile (file, modificationTime, stored, formatManager, folder, out, cacheCover);
    }
    catch (const std::exception& e)
    {
        ErrorLogger::logException (__FILE__, __LINE__, "library scan: failed to read " + file.getFullPathName() + ": " + e.what());
    }
    catch (...)
    {
        ErrorLogger::logException (__FILE__, __LINE__, "library scan: failed to read " + file.getFullPathName());
    }
    out = MusicFile();
    return false;
}

bool MusicLibrary::readTrackFile (const juce::File& file, MusicFile& out)
{
    return parseMediaFileLogged (file, file.getLastModificationTime().toMilliseconds(), {}, getScanFormatManager(),
                                 file.getParentDirectory().getFullPathName(), out, false);
}

//==================================================================================================
// Writing rows

void MusicLibrary::commitTrackWrites (const juce::String& tag, const juce::Array<MusicFile>& inserts,
                                      const juce::Array<MusicFile>& updates)
{
    // Each list is written under the database mutex, its cached records forgotten first.
    // A write that failed is tried once more: a row not written is a track the library lacks.
    // Its error text is read before the mutex goes, while no other writer can have replaced it.
    auto write = [this] (const juce::Array<MusicFile>& records, juce::String& error)
    {
        juce::StringArray paths;
        for (auto& r : records)
            paths.add (r.filePath);
        const juce::ScopedLock sl (database->mutex);
        forgetCachedTracks (paths);
        if (database->upsertTracks (records) || database->upsertTracks (records))
            return true;
        error = database->connection.lastError;
        return false;
    };

    if (database == nullptr || (inserts.isEmpty() && updates.isEmpty()))
        return;
    bool stored = true;
    juce::String error;
    if (! inserts.isEmpty())
    {
        if (write (inserts, error))
            korvo::logLine ("[MusicLibrary] " + tag + ": inserted " + juce::String (inserts.size()) + " tracks");
        else
        {
            stored = false;
            ErrorLogger::logError (__FILE__, __LINE__, tag + ": insertTracks failed, n=" + juce::String (inserts.size())
                                                           + " err=" + error);
        }
    }

    if (! updates.isEmpty() && ! write (updates, error))
    {
        stored = false;
        ErrorLogger::logError (__FILE__, __LINE__, tag + ": updateTracks failed, n=" + juce::String (updates.size())
                                                       + " err=" + error);
    }

    // Without a word the user would see an import that found nothing.
    if (stored)
        tracksNotStoredTold = false;
    else if (! tracksNotStoredTold.exchange (true) && onTracksNotStored)
        onTracksNotStored();
}

//==================================================================================================
// Parallel parsing

namespace
{
// What the parse threads share with the thread that writes their results. Each entry's record
// is written by the one thread that took its index and read only after its done flag is set.
struct ParseWork
{
    const std::vector<ScannableFile>& entries;
    std::vector<MusicFile>& results;
    std::unique_ptr<std::atomic<bool>[]> done;
    std::atomic<int> nextIndex { 0 };
    std::mutex mutex;
    std::condition_variable finished;

    ParseWork (const std::vector<ScannableFile>& e, std::vector<MusicFile>& r)
        : entries (e), results (r), done (new std::atomic<bool>[e.size()])
    {
        for (size_t i = 0; i < e.size(); ++i)
            done[i] = false;
    }

    void markDone (int i)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            done[(size_t) i].store (true, std::memory_order_release);
        }
        finished.notify_all();
    }
};

class ParseThread : public juce::Thread
{
public:
    ParseThread (ParseWork& w, const std::unordered_map<juce::String, MusicFile>& s, const juce::Array<juce::File>& ro,
                 std::function<void (int)> onFileDone, const std::atomic<bool>& a)
        : juce::Thread ("ParseThread"), work (w), stored (s), roots (ro), fileDone (std::move (onFileDone)), alive (a)
    {
    }

    void run() override
    {
        auto& fm = getScanFormatManager();

        while (true)
        {
            const int i = work.nextIndex.fetch_add (1);
            if (i >= (int) work.entries.size())
                break;

            // Indices taken after a stop are still marked, so the writer never waits for them.
            if (! threadShouldExit() && alive.load())
            {
                const auto& entry = work.entries[(size_t) i];
                const auto folder = MusicLibraryDetail::relativeFolderPath (roots, entry.file.getParentDirectory());
                MusicFile record;
                if (parseMediaFileLogged (entry.file, entry.modificationTime, stored, fm, folder, record))
                    work.results[(size_t) i] = std::move (record);
                fileDone (i);
            }

            work.markDone (i);
        }
    }

private:
    ParseWork& work;
    const std::unordered_map<juce::String, MusicFile>& stored;
    const juce::Array<juce::File>& roots;
    std::function<void (int)> fileDone;
    const std::atomic<bool>& alive;
};
} // namespace

void MusicLibrary::parseFilesParallel (const std::vector<ScannableFile>& entries,
                                       const std::unordered_map<juce::String, MusicFile>& stored,
                                       const juce::Array<juce::File>& roots, std::vector<MusicFile>& results,
                                       const std::function<void (int, int)>& takeReady)
{
    results.assign (entries.size(), MusicFile());
    if (entries.empty())
        return;

    const int wanted = parseThreadCount.load() > 0 ? parseThreadCount.load() : korvo::usableCpuCount();
    const int numThreads = juce::jmax (1, juce::jmin ((int) entries.size(), wanted));
    ParseWork work (entries, results);
    auto token = aliveToken;

    auto fileDone = [this, token] (int)
    {
        filesParsed.fetch_add (1);
        const int completed = scanCompleted.fetch_add (1) + 1;
        const int total = scanTotal.load();

        if (onScanProgress && (completed % 64 == 0 || completed == total))
            juce::MessageManager::callAsync ([this, token, completed, total]
            {
                if (token->load() && onScanProgress)
                    onScanProgress (completed, total);
            });
    };

    juce::OwnedArray<ParseThread> threads;
    for (int i = 0; i < numThreads; ++i)
        threads.add (new ParseThread (work, stored, roots, fileDone, *aliveToken));

    for (auto* t : threads)
        t->startThread (juce::Thread::Priority::normal);

    // The finished records are handed on in listing order as they become ready, so rows are
    // written while later files are still being read, and in the same order as by one thread.
    const int count = (int) entries.size();
    int taken = 0;
    while (taken < count)
    {
        int ready = taken;
        {
            std::unique_lock<std::mutex> lock (work.mutex);
            work.finished.wait_for (lock, std::chrono::milliseconds (100), [&]
            {
                return work.done[(size_t) taken].load (std::memory_order_acquire);
            });
        }

        while (ready < count && work.done[(size_t) ready].load (std::memory_order_acquire))
            ++ready;

        if (ready > taken && takeReady)
            takeReady (taken, ready);
        taken = ready;
    }

    for (auto* t : threads)
        t->stopThread (-1);

    threads.clear();
}

//==================================================================================================
// Scan of all folders

namespace
{
// First scans write their rows in batches: rows show up while the scan goes on, and a scan
// that is stopped (or killed) keeps what it wrote, so the next one continues from there.
constexpr int batchFiles = 500;
constexpr juce::int64 batchMs = 1000;
} // namespace

void MusicLibrary::scanAllFolders (juce::AudioFormatManager&, bool full, const std::function<void (const MusicFile&)>& perTrack)
{
    ActiveOperation op (*this);
    std::lock_guard<std::mutex> writeLock (scanWriteMutex);
    const LibraryDatabase::ScanCacheScope scanCache (database.get());

    // The sidebar's items stay as they were until the rebuild at the end replaces them: a list
    // opened or played meanwhile is still found among them.
    libraryReady = 0;

    // A full scan re-reads every file but keeps the stored rows: they carry play counts, dates
    // added, last-played times and measured loudness, which the files themselves do not.
    if (database != nullptr)
    {
        forgetAllCachedTracks();

        // The stored times are read while the folders are listed: neither needs the other, and
        // together they are most of an unchanged start-up scan.
        StoredTrackTimes stored;
        auto storedRead = std::async (std::launch::async, [db = database.get(), &stored] { db->getStoredTrackTimes (stored); });

        scanCompleted = 0;
        scanTotal = 0;

        const auto roots = getLibraryFolders();
        std::vector<std::vector<ScannableFile>> listings;  // every listed file, per root; kept to the end
        listings.reserve ((size_t) roots.size());
        std::vector<ScannableFile> list;
        std::vector<const juce::String*> foundPaths;
        std::unordered_set<std::string_view> foundSet;
        juce::StringArray keptFolders;  // rows below these stay: not reachable or not listable now
        juce::StringArray toRead;

        const auto ahead = std::exchange (listingAhead, nullptr);
        auto listed = ahead != nullptr ? ahead->take (roots) : std::nullopt;
        if (! listed)
            listed = FolderListingAhead::listRoots (roots, aliveToken.get()); // a quit ends it early
        for (auto& r : *listed)
        {
            if (! r.listed)
            {
                // Not reachable now (an unmounted drive): its tracks stay until it is seen again.
                keptFolders.add (r.folder.getFullPathName());
                continue;
            }
            keptFolders.addArray (r.unlisted);
            listings.push_back (std::move (r.files));
        }

        storedRead.wait();
        std::vector<bool> storedFound ((size_t) stored.size(), false);

        for (const auto& listing : listings)
        {
            for (const auto& entry : listing)
            {
                const auto& path = entry.file.getFullPathName();

                // Overlapping roots list a file twice; it belongs to the first.
                if (roots.size() > 1 && ! foundSet.insert (std::string_view (path.toRawUTF8(), path.getNumBytesAsUTF8())).second)
                    continue;

                foundPaths.push_back (&path);

                const int index = stored.find (path);
                if (index >= 0)
                    storedFound[(size_t) index] = true;

                if (! full && index >= 0 && stored.getTime (index) == entry.modificationTime)
                    continue;

                ++scanTotal;
                toRead.add (path);
                list.push_back (entry);
            }
        }

        std::unordered_map<juce::String, MusicFile> storedRecords;
        {
            juce::Array<MusicFile> records;
            database->getTracksByPaths (toRead, records);
            for (auto& r : records)
                storedRecords[r.filePath] = r;
        }

        juce::Array<MusicFile> inserts, updates;
        auto lastCommit = juce::Time::currentTimeMillis();
        auto commitBatch = [&]
        {
            commitTrackWrites ("library scan", inserts, updates);
            inserts.clearQuick();
            updates.clearQuick();
            lastCommit = juce::Time::currentTimeMillis();
        };

        // Into an empty library the rows go without the full-text and sort indexes, which are
        // built once at the end (several times faster than row by row).
        const bool bulk = stored.size() == 0 && ! list.empty() && isAlive() && database->beginBulkTrackLoad();

        std::vector<MusicFile> results;
        if (! list.empty() && isAlive())
            parseFilesParallel (list, storedRecords, roots, results, [&] (int from, int to)
            {
                for (int i = from; i < to; ++i)
                {
                    auto& r = results[(size_t) i];
                    if (r.filePath.isEmpty())
                        continue;
                    if (perTrack)
                        perTrack (r);
                    (stored.find (r.filePath) >= 0 ? updates : inserts).add (std::move (r));
                }

                if (inserts.size() + updates.size() >= batchFiles || juce::Time::currentTimeMillis() - lastCommit >= batchMs)
                    commitBatch();
            });

        if (isAlive())
            commitBatch();

        if (bulk && ! database->endBulkTrackLoad())
            ErrorLogger::logError (__FILE__, __LINE__, "library scan: rebuilding the track indexes failed; the next start retries");

        if (isAlive())
        {
            // Nothing to remove when every stored path was found again (the common incremental case).
            const bool anyVanished = std::find (storedFound.begin(), storedFound.end(), false) != storedFound.end();

            if (! foundPaths.empty() && anyVanished)
            {
                juce::StringArray paths;
                paths.ensureStorageAllocated ((int) foundPaths.size());
                for (auto* path : foundPaths)
                    paths.add (*path);
                removeVanishedTracks (paths, keptFolders);
            }
        }
    }

    if (isAlive())
    {
        rebuildPlaylistItems();
        updateViewPlaylist (0);
        rebuildSummaries();
    }

    statsDirty = true;
    libraryReady = 1;

    if (onScanComplete)
        onScanComplete();
}

bool MusicLibrary::removeVanishedTracks (const juce::StringArray& foundPaths, const juce::StringArray& protectedRoots)
{
    const juce::ScopedLock sl (database->mutex);
    auto& c = database->connection;

    if (! c.beginTransaction())
        return false;
    // Readers fill the cache while a full scan runs; which of them are gone is known only below.
    forgetAllCachedTracks();

    if (! database->executeLocked ("CREATE TEMP TABLE IF NOT EXISTS _valid_paths (path TEXT);")
        || ! database->executeLocked ("DELETE FROM _valid_paths;"))
    {
        c.rollback();
        return false;
    }

    auto fail = [&]
    {
        database->executeLocked ("DROP TABLE IF EXISTS _valid_paths;");
        c.rollback();
        return false;
    };

    {
        juce::String sql ("INSERT INTO _valid_paths (path) VALUES ");
        for (int i = 0; i < 899; ++i)
            sql << "(?),";
        sql << "(?);";

        auto insert = c.prepare (sql);
        if (! insert.isValid())
            return fail();

        for (int start = 0; start < foundPaths.size(); start += 900)
        {
            insert.reset();
            for (int k = 0; k < 900; ++k)
                insert.bindText (k + 1, start + k < foundPaths.size() ? foundPaths[start + k] : juce::String());

            if (! insert.execute())
                return fail();
        }
    }

    juce::String sql ("DELETE FROM tracks WHERE file_path NOT IN (SELECT path FROM _valid_paths) AND file_path != ''");
    for (auto& kept : protectedRoots)
        sql << " AND NOT " << MusicLibraryDetail::makePathOrBelowFilter (kept);
    sql << ";";

    if (! database->executeLocked (sql))
        return fail();
    if (afterTrackRowsDeletedForTests)
        afterTrackRowsDeletedForTests();

    database->executeLocked ("DROP TABLE IF EXISTS _valid_paths;");
    return c.commit() || (c.rollback(), false);
}

//==================================================================================================
// Single-folder jobs

struct MusicLibrary::FolderJob
{
    struct Params
    {
        bool forceReparse = false;
        bool fillMetadataCache = false;
        bool keepView = true;
        std::function<void (const juce::String&)> progress;
        std::function<void (const MusicFile&)> perTrack;
        std::vector<std::function<void()>> completions;
    };

    juce::File folder;
    Params current;
    Params next;
    bool rerun = false;
};

void MusicLibrary::addFolder (const juce::File& folder, juce::AudioFormatManager& fm, std::function<void()> onComplete)
{
    {
        const juce::ScopedLock sl (foldersLock);
        for (auto& f : libraryFolders)
            if (f.getFullPathName() == folder.getFullPathName())
                return;

        libraryFolders.add (folder);
    }

    libraryReady = 1;
    if (database != nullptr)
        database->saveFolders (getLibraryFolders());

    addFolderWatcher (folder);

    if (onFolderUpdateStarted)
        onFolderUpdateStarted (folder);

    isScanning = 1;

    scanFolderInBackground (folder, fm, false, true, false, {}, {}, [this, onComplete = std::move (onComplete)]
    {
        if (onFolderUpdateFinished)
            onFolderUpdateFinished();
        if (onComplete)
            onComplete();
    });
}

void MusicLibrary::rescanFolderAsync (const juce::File& folder, juce::AudioFormatManager& fm, std::function<void()> onComplete,
                                      bool forceReparse, std::function<void (const MusicFile&)> perTrack,
                                      std::function<void (const juce::String&)> progress)
{
    scanFolderInBackground (folder, fm, forceReparse, false, false, std::move (progress), std::move (perTrack),
                            std::move (onComplete));
}

void MusicLibrary::scanFolderInBackground (const juce::File& folder, juce::AudioFormatManager&, bool forceReparse,
                                           bool fillMetadataCache, bool keepView,
                                           std::function<void (const juce::String&)> progress,
                                           std::function<void (const MusicFile&)> perTrack, std::function<void()> onComplete)
{
    const auto key = folder.getFullPathName();
    std::shared_ptr<FolderJob> job;

    {
        // This read (or the rerun it asks for) sees whatever the held changes of this root did.
        std::lock_guard<std::mutex> lock (heldChangesMutex);
        heldWatcherChanges.erase (std::remove_if (heldWatcherChanges.begin(), heldWatcherChanges.end(),
                                                  [&] (const HeldWatcherChange& c) { return c.root.getFullPathName() == key; }),
                                  heldWatcherChanges.end());
    }

    {
        std::lock_guard<std::mutex> lock (jobsMutex);
        auto it = jobsByFolder.find (key);

        if (it != jobsByFolder.end())
        {
            // A job for this folder is running: it runs once more when done, with the combined wishes.
            auto& n = it->second->next;
            it->second->rerun = true;
            n.forceReparse = n.forceReparse || forceReparse;
            n.fillMetadataCache = n.fillMetadataCache || fillMetadataCache;
            n.keepView = n.keepView && keepView;
            if (progress) n.progress = std::move (progress);
            if (perTrack) n.perTrack = std::move (perTrack);
            if (onComplete) n.completions.push_back (std::move (onComplete));
            return;
        }

        job = std::make_shared<FolderJob>();
        job->folder = folder;
        job->current.forceReparse = forceReparse;
        job->current.fillMetadataCache = fillMetadataCache;
        job->current.keepView = keepView;
        job->current.progress = std::move (progress);
        job->current.perTrack = std::move (perTrack);
        if (onComplete)
            job->current.completions.push_back (std::move (onComplete));
        jobsByFolder[key] = job;
    }

    auto op = std::make_shared<ActiveOperation> (*this);
    juce::Thread::launch ([this, job, op] { runFolderJob (job); });
}

void MusicLibrary::runFolderJob (std::shared_ptr<FolderJob> job)
{
    const auto folderPath = job->folder.getFullPathName();

    while (true)
    {
        auto& p = job->current;

        if (isAlive())
        {
            std::lock_guard<std::mutex> writeLock (scanWriteMutex);
            isScanning = 1;
            const LibraryDatabase::ScanCacheScope scanCache (database.get());
            korvo::logLine ("[MusicLibrary] folder scan: starting " + folderPath);

            const auto roots = getLibraryFolders();
            std::unordered_map<juce::String, MusicFile> stored;
            juce::Array<MusicFile> storedList;

            if (database != nullptr)
            {
                // Selected by absolute path: roots sharing a name must not see each other's tracks.
                database->queryTracks (makeFolderPathFilter (job->folder), "id", 0, -1, storedList);
                for (auto& r : storedList)
                    stored[r.filePath] = r;
            }

            std::vector<MusicFile> results;
            std::unordered_set<juce::String> found;
            bool complete = true;
            juce::StringArray unlisted;
            {
                const auto entries = enumerateScannableFiles (job->folder, &unlisted);
                auto& fm = getScanFormatManager();
                auto token = aliveToken;

                for (auto& e : entries)
                    found.insert (e.file.getFullPathName());

                for (auto& e : entries)
                {
                    const auto path = e.file.getFullPathName();
                    auto it = stored.find (path);
                    if (! p.forceReparse && it != stored.end() && it->second.modificationTime == e.modificationTime)
                    {
                        // An unchanged file still moves to the folder path of the root it is under
                        // now: a root taken in by an outer one leaves its tracks to that one.
                        results.push_back (it->second);
                        results.back().folder = MusicLibraryDetail::relativeFolderPath (roots, e.file.getParentDirectory());
                        continue;
                    }

                    if (! isAlive())
                    {
                        complete = false;
                        break;
                    }

                    if (p.progress)
                        juce::MessageManager::callAsync ([cb = p.progress, name = e.file.getFileName()] { cb (name); });

                    MusicFile record;
                    const auto folder = MusicLibraryDetail::relativeFolderPath (roots, e.file.getParentDirectory());
                    filesParsed.fetch_add (1);
                    if (parseMediaFileLogged (e.file, e.modificationTime, stored, fm, folder, record))
                    {
                        results.push_back (record);
                        if (p.perTrack)
                            juce::MessageManager::callAsync ([cb = p.perTrack, record] { cb (record); });
                    }
                }
            }

            if (database != nullptr)
            {
                std::unordered_map<juce::String, const MusicFile*> resultByPath;
                for (auto& r : results)
                    resultByPath[r.filePath] = &r;

                juce::Array<MusicFile> inserts, updates;
                for (auto& s : storedList)
                {
                    auto it = resultByPath.find (s.filePath);
                    if (it != resultByPath.end()
                        && (it->second->modificationTime != s.modificationTime
                            || it->second->coverArtCacheKey != s.coverArtCacheKey || it->second->folder != s.folder))
                        updates.add (*it->second);
                }
                for (auto& r : results)
                    if (stored.count (r.filePath) == 0)
                        inserts.add (r);

                commitTrackWrites ("folder update (" + folderPath + ")", inserts, updates);

                // Only files that are gone from disk are removed: an unreadable or unread file keeps
                // its row, and a folder that is not there now (an unmounted drive) keeps all of them.
                if (complete && job->folder.isDirectory())
                {
                    juce::StringArray vanished;
                    auto underUnlisted = [&] (const juce::String& path)
                    {
                        for (auto& u : unlisted)
                            if (path == u || MusicLibraryDetail::isPathInside (path, u))
                                return true;
                        return false;
                    };

                    for (auto& s : storedList)
                        if (found.count (s.filePath) == 0 && ! underUnlisted (s.filePath))
                            vanished.add (s.filePath);

                    if (! vanished.isEmpty())
                        removeTrackPaths (vanished);
                }
            }

            if (p.fillMetadataCache && ! results.empty())
            {
                juce::StringArray paths;
                for (auto& r : results)
                    paths.add (r.filePath);
                cacheStoredTracks (paths);
            }

            rebuildSummaries();
            statsDirty = true;
            korvo::logLine ("[MusicLibrary] folder scan: finished " + folderPath + " (" + juce::String ((int) results.size())
                                     + " files)");

            finishFolderScanAsync (p.keepView, std::move (p.completions));
        }

        std::lock_guard<std::mutex> lock (jobsMutex);
        if (job->rerun && isAlive())
        {
            job->rerun = false;
            job->current = std::move (job->next);
            job->next = {};
            continue;
        }

        jobsByFolder.erase (folderPath);
        return;
    }
}

bool MusicLibrary::removeTrackPaths (const juce::StringArray& paths)
{
    const juce::ScopedLock sl (database->mutex);
    auto& c = database->connection;

    if (! c.beginTransaction())
        return false;
    forgetCachedTracks (paths);

    bool ok = true;
    {
        juce::String sql ("DELETE FROM tracks WHERE file_path IN (");
        for (int i = 0; i < 899; ++i)
            sql << "?,";
        sql << "?);";

        auto statement = c.prepare (sql);
        ok = statement.isValid();

        for (int start = 0; ok && start < paths.size(); start += 900)
        {
            statement.reset();
            for (int k = 0; k < 900; ++k)
                statement.bindText (k + 1, start + k < paths.size() ? paths[start + k] : juce::String());
            ok = statement.execute();
        }
    }
    if (ok && afterTrackRowsDeletedForTests)
        afterTrackRowsDeletedForTests();

    if (ok)
        ok = c.commit();
    if (! ok)
        c.rollback();
    return ok;
}

void MusicLibrary::finishFolderScanAsync (bool keepView, std::vector<std::function<void()>> completions)
{
    auto token = aliveToken;
    juce::MessageManager::callAsync ([this, token, keepView, completions = std::move (completions)]
    {
        if (! token->load())
            return;

        rebuildPlaylistItems();
        if (! keepView)
            updateViewPlaylist (getCurrentViewIndex());
        isScanning = 0;

        for (auto& c : completions)
            if (c)
                c();
    });
}

void MusicLibrary::refreshAfterTagEdit (const juce::File& editedFile)
{
    juce::File root;
    for (auto& f : getLibraryFolders())
        if (MusicLibraryDetail::isPathInside (editedFile.getFullPathName(), f.getFullPathName()))
        {
            root = f;
            break;
        }

    if (root == juce::File() || formatManager == nullptr)
    {
        if (tagWritesRunning == 0)
            resumeFolderWatchers();
        return;
    }

    if (onFolderUpdateStarted)
        onFolderUpdateStarted (root);

    rescanFolderAsync (root, *formatManager, [this]
    {
        if (onFolderUpdateFinished)
            onFolderUpdateFinished();
        if (tagWritesRunning == 0)
            resumeFolderWatchers();
    });
}

void MusicLibrary::writeTagsAsync (const juce::File& file, std::shared_ptr<const AudioMetadataWriter::EditableTags> tags,
                                   TagWriteDone done)
{
    ++tagWritesRunning;
    pauseFolderWatchers();

    auto token = aliveToken;
    auto writing = filesBeingWritten;
    {
        const std::lock_guard<std::mutex> g (writing->lock);
        ++writing->count;
    }
    juce::Thread::launch ([this, token, writing, file, tags, done = std::move (done)] () mutable
    {
        auto written = std::make_shared<juce::Image>();
        auto reread = std::make_shared<MusicFile>();
        juce::String error;
        try
        {
            error = AudioMetadataWriter::writeTags (file, *tags, written.get());
        }
        catch (const std::bad_alloc&)
        {
            error = "Cannot write file (not enough memory)";
        }
        if (error.isEmpty())
            readTrackFile (file, *reread);

        juce::MessageManager::callAsync ([this, token, file, error, written, reread, done = std::move (done)]
        {
            if (done)
                done (error, *written, *reread);
            if (! token->load())
                return;
            --tagWritesRunning;
            if (error.isEmpty())
                refreshAfterTagEdit (file);
            else if (tagWritesRunning == 0)
                resumeFolderWatchers();
        });
        // Last: a quit that waits for the writes goes on only once this thread has read the new
        // file back and posted its answer, so nothing it does outlasts the wait.
        {
            const std::lock_guard<std::mutex> g (writing->lock);
            --writing->count;
        }
        writing->finished.notify_all();
    });
}

bool MusicLibrary::waitForTagWrites (int timeoutMs) const
{
    std::unique_lock<std::mutex> g (filesBeingWritten->lock);
    return filesBeingWritten->finished.wait_for (g, std::chrono::milliseconds (timeoutMs),
                                                 [this] { return filesBeingWritten->count == 0; });
}

//==================================================================================================
// Folder watching

namespace
{
// "fileChangeDetection" (default true) of the user settings.
bool readFileChangeDetectionSetting()
{
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
        return settings->getBoolValue ("fileChangeDetection", true);
    return true;
}
} // namespace

void MusicLibrary::addFolderWatcher (const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return;

    for (auto* w : folderWatchers)
        if (w->getFolder().getFullPathName() == folder.getFullPathName())
            return;

    auto* watcher = new FileWatcherComponent();
    watcher->setLatencyMs (watcherLatencyMs);
    watcher->setEnabled (watchersEnabled.load());
    watcher->onChange = [this] (const juce::File& root, const juce::String& name, bool exists)
    {
        handleWatcherChange (root, name, exists);
    };
    // A folder moved out of the tree takes its tracks with it, though no file of it is reported.
    watcher->onFolderRemoved = [this] (const juce::File& root, const juce::String& name)
    {
        handleWatcherChange (root, name, false, true);
    };
    // As the scan does: a music file or folder whose name the player's strings cannot hold is
    // named in the log, and it starts no update (the update would leave it out anyway).
    watcher->onNameNotUtf8 = [] (const juce::File&, const juce::String& shownPath, bool isFolder)
    {
        if (isFolder || isSupportedAudioFile (shownPath))
            ErrorLogger::appendLine ("[WARN] folder watcher: skipped " + shownPath
                                     + ": its name is not valid UTF-8 (rename it to add it)");
    };
    watcher->onOverflow = [this] (const juce::File& root)
    {
        // Events were lost: bring the whole root up to date.
        if (getLibraryFolders().contains (root))
            onFileChanged (root, {}, true);
    };
    watcher->setEnabled (readFileChangeDetectionSetting());
    watcher->startWatching (folder);
    folderWatchers.add (watcher);
}

void MusicLibrary::handleWatcherChange (const juce::File& root, const juce::String& name, bool exists, bool isFolder)
{
    if (! isFolder && ! isSupportedAudioFile (name))
        return;

    if (watchersPaused)
    {
        std::lock_guard<std::mutex> lock (heldChangesMutex);
        heldWatcherChanges.push_back ({ root, name, exists, isFolder });
        return;
    }

    if (isFolder)
    {
        // No notice: it names files, and the re-read shows what went.
        if (getLibraryFolders().contains (root))
            onFileChanged (root, name, exists);
        return;
    }

    if (MusicLibraryDetail::isCompanionFileName (name))
    {
        if (! isScanningNow() && onFileChangeDetected)
            onFileChangeDetected (name, exists);
        return;
    }

    if (! getLibraryFolders().contains (root))
        return;

    // A change during a running update of this root is not dropped: the job runs once more.
    if (onFileChangeDetected)
        onFileChangeDetected (name, exists);

    onFileChanged (root, name, exists);
}

void MusicLibrary::onFileChanged (const juce::File& folder, const juce::String&, bool)
{
    auto token = aliveToken;
    juce::MessageManager::callAsync ([this, token, folder]
    {
        if (! token->load() || ! getLibraryFolders().contains (folder))
            return;

        if (onFolderUpdateStarted)
            onFolderUpdateStarted (folder);

        auto token2 = aliveToken;
        rescanFolderAsync (folder, formatManager != nullptr ? *formatManager : unusedFormatManager(), [this, token2]
        {
            if (token2->load() && onFolderUpdateFinished)
                onFolderUpdateFinished();
        });
    });
}

void MusicLibrary::pauseFolderWatchers()
{
    // A stopping watcher still reports what it saw before the pause; those reports arrive while
    // paused and are held for the resume.
    watchersPaused = true;
    for (auto* w : folderWatchers)
        w->stopWatching();
}

void MusicLibrary::resumeFolderWatchers()
{
    for (auto* w : folderWatchers)
        if (! w->isWatching() && w->getFolder().isDirectory())
            w->startWatching (w->getFolder());

    watchersPaused = false;
    std::vector<HeldWatcherChange> held;
    {
        std::lock_guard<std::mutex> lock (heldChangesMutex);
        held.swap (heldWatcherChanges);
    }
    for (auto& c : held)
        handleWatcherChange (c.root, c.name, c.exists, c.isFolder);
}

int MusicLibrary::getNumWatchingFolderWatchers() const noexcept
{
    int n = 0;
    for (auto* w : folderWatchers)
        n += w->isWatching() ? 1 : 0;
    return n;
}

void MusicLibrary::clearFolderWatchers()
{
    for (auto* w : folderWatchers)
        w->stopWatching();

    for (int i = folderWatchers.size(); --i >= 0;)
        folderWatchers.remove (i);
}
