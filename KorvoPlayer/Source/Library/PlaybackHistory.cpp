/*
 * Keeps recent track starts in three places: a bounded in-memory window, an atomic running total,
 * and the database's play_events rows with their stored counter. A start reaches the window and
 * the total first, then the database, so a refused insert still shows in memory. Deletions go the
 * other way: the database transaction must commit before the total in memory follows. The window
 * has its own lock and the connection is used under the database mutex; the window's lock is
 * released before any database work begins.
 */
#include "Library/PlaybackHistory.h"
#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"

#include <utility>

namespace playbackhistory_detail
{
// Milliseconds of the system clock; its own copy, so the file compiles in any batch.
juce::int64 systemTimeMs()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return (juce::int64) std::chrono::duration_cast<std::chrono::milliseconds> (now).count();
}
} // namespace playbackhistory_detail

PlaybackHistory::PlaybackHistory() : clock (playbackhistory_detail::systemTimeMs) {}

void PlaybackHistory::setDatabase (LibraryDatabase* db)
{
    // The pointer must be set first, because the reload reads through it.
    database = db;
    reloadRecentWindow();

    if (database != nullptr)
    {
        const juce::ScopedLock sl (database->mutex);
        totalPlays = database->getTotalPlays();
        database->trimPlayEvents();
    }
}

void PlaybackHistory::reloadRecentWindow()
{
    // The query fills a local array before recentLock is taken, so readers wait only for the swap.
    // With no database the array stays empty, and the swap empties the window.
    juce::Array<PlaybackHistoryEntry> loaded;
    if (database != nullptr)
        database->loadRecentPlayEvents (loaded, recentLimit);

    const juce::ScopedLock sl (recentLock);
    recent.swapWith (loaded);
}

void PlaybackHistory::recordPlay (const MusicFile& track)
{
    // Read once, so the window entry and the stored row carry the same played_at.
    const auto now = clock();

    PlaybackHistoryEntry entry;
    entry.filePath = track.filePath;
    entry.title = track.title;
    entry.artist = track.artist;
    entry.album = track.album;
    entry.playedAt = now;
    entry.duration = track.duration;

    {
        const juce::ScopedLock sl (recentLock);
        recent.insert (0, entry);
        // With the limit at 100, the 101st entry makes this removeRange (100, 1), which drops the
        // oldest start.
        if (recent.size() > recentLimit)
            recent.removeRange (recentLimit, recent.size() - recentLimit);
    }

    // The local copy holds the value this start produced, so the trim check below doesn't depend
    // on later changes to the atomic. The count rises before the insert is tried, so refused
    // starts are included.
    const int total = ++totalPlays;

    if (database == nullptr)
        return;

    bool stored = false;
    {
        // The block ends before the result is examined, so onPlayNotStored runs without this lock.
        const juce::ScopedLock sl (database->mutex);
        auto insert = database->connection.prepareCached (
            "INSERT INTO play_events (played_at, file_path, title, artist, album, duration) VALUES (?, ?, ?, ?, ?, ?);");
        insert.bindInt64 (1, now);
        insert.bindText (2, entry.filePath);
        insert.bindText (3, entry.title);
        insert.bindText (4, entry.artist);
        insert.bindText (5, entry.album);
        insert.bindDouble (6, entry.duration);
        stored = insert.execute();
    }
    if (! stored)
    {
        // Told once per run of refused starts, not at every track.
        if (! std::exchange (storeFailing, true) && onPlayNotStored)
            onPlayNotStored();
        return;
    }
    // Rearms the notice: the next refused start is reported again.
    storeFailing = false;
    {
        const juce::ScopedLock sl (database->mutex);
        // The first value is used when the row doesn't exist yet, the second is added when it
        // does: no row gives 1, a stored 41 becomes 42.
        auto count = database->connection.prepareCached (
            "INSERT INTO meta (key, value) VALUES ('total_plays', ?) ON CONFLICT(key) DO UPDATE SET value = value + ?;");
        count.bindInt64 (1, 1);
        count.bindInt64 (2, 1);
        count.execute();
    }

    // True when the low eight bits are zero, so at totals 256, 512 and so on; 300 leaves 44 and
    // skips it. A refused start has already returned above and never gets here.
    if ((total & 0xff) == 0)
        database->trimPlayEvents();
}

void PlaybackHistory::updateLastEntryDuration (const juce::String& path, double seconds)
{
    {
        const juce::ScopedLock sl (recentLock);
        // Only index 0, the newest start, is changed in the window; an older entry of the same
        // path keeps its duration.
        if (! recent.isEmpty() && recent.getReference (0).filePath == path)
            recent.getReference (0).duration = seconds;
    }

    if (database == nullptr)
        return;

    // Acts on the newest event of that path, even when the window's first entry is another track.
    const juce::ScopedLock sl (database->mutex);
    // Two starts with the same played_at are told apart by the higher id. When the path has no
    // event the subquery yields NULL, which equals no id, so no row changes.
    auto update = database->connection.prepareCached (
        "UPDATE play_events SET duration = ? WHERE id = (SELECT id FROM play_events WHERE file_path = ?"
        "             ORDER BY played_at DESC, id DESC LIMIT 1);");
    update.bindDouble (1, seconds);
    update.bindText (2, path);
    update.execute();
}

juce::Array<LibraryDatabase::PlayEventAggregate> PlaybackHistory::getAggregatesSince (juce::Time since) const
{
    juce::Array<LibraryDatabase::PlayEventAggregate> result;
    if (database != nullptr)
        database->aggregatePlayEventsSince (since.toMilliseconds(), result);
    return result;
}

// Writes the stored counter; the caller holds the database mutex inside a transaction.
static bool storeTotalPlaysLocked (LibraryDatabase& db, int total)
{
    // Unlike the increment in recordPlay this sets an absolute value, so insert and update are
    // given the same number.
    auto store = db.connection.prepareCached (
        "INSERT INTO meta (key, value) VALUES ('total_plays', ?) ON CONFLICT(key) DO UPDATE SET value = ?;");
    store.bindInt64 (1, total);
    store.bindInt64 (2, total);
    return store.execute();
}

int PlaybackHistory::removeEventsForPaths (const juce::StringArray& paths)
{
    if (paths.isEmpty())
        return 0;

    int removed = 0;
    if (database != nullptr)
    {
        // The deletes and the stored counter change together or not at all: a crash between
        // them must not leave a total that counts plays no longer there.
        const juce::ScopedLock sl (database->mutex);
        if (! database->connection.beginTransaction())
            return 0;
        removed = database->removePlayEventsForPaths (paths);
        // Starts from the database's total, not the counter in memory, which also includes refused
        // starts. A total of 500 with 20 plays removed gives 480; jmax stops it falling below 0.
        const int total = juce::jmax (0, database->getTotalPlays() - removed);
        // The total in memory is changed only once the commit has succeeded, so a rollback leaves
        // it as it was.
        if (storeTotalPlaysLocked (*database, total) && database->connection.commit())
            totalPlays = total;
        else
        {
            database->connection.rollback();
            removed = 0;
        }
    }
    reloadRecentWindow();
    return removed;
}

void PlaybackHistory::clearAll()
{
    if (database != nullptr)
    {
        const juce::ScopedLock sl (database->mutex);
        if (! database->connection.beginTransaction())
            return;
        // The chain stops at the first failure, so the commit is tried only after both writes
        // succeeded. Any failure returns before the window and the total are touched.
        if (! (database->executeLocked ("DELETE FROM play_events;") && storeTotalPlaysLocked (*database, 0)
               && database->connection.commit()))
        {
            database->connection.rollback();
            return;
        }
    }
    {
        const juce::ScopedLock sl (recentLock);
        recent.clear();
    }
    totalPlays = 0;
}

juce::Array<PlaybackHistoryEntry> PlaybackHistory::getRecent() const
{
    const juce::ScopedLock sl (recentLock);
    // The returned copy is made before the lock is released, so callers can iterate over it
    // without locking.
    return recent;
}

bool PlaybackHistory::getNewestEntry (PlaybackHistoryEntry& entry) const
{
    const juce::ScopedLock sl (recentLock);
    if (recent.isEmpty())
        return false;
    // On an empty window the caller's entry is left unchanged; check the result before using it.
    entry = recent.getFirst();
    return true;
}

juce::var makeRecentPlayEntry (const PlaybackHistoryEntry& e, const MusicLibrary* library)
{
    // The object is reference counted, and the var returned at the end takes it over.
    auto* o = new juce::DynamicObject();
    o->setProperty ("title", e.title.isNotEmpty() ? e.title : juce::File (e.filePath).getFileName());
    o->setProperty ("artist", e.artist);
    o->setProperty ("filePath", e.filePath);
    // Zero or less means the length isn't known; the property is then left out unless the library
    // can supply it.
    if (e.duration > 0.0)
        o->setProperty ("duration", e.duration);
    MusicFile track;
    if (library != nullptr && library->findFileByPath (e.filePath, track))
    {
        if (const auto key = CoverManager::getPreferredCoverKey (track); key.isNotEmpty())
            o->setProperty ("coverKey", key);
        // Tests the event's own title, not the property, which already holds the file name by now.
        // Values recorded with the play win over the library's.
        if (e.title.isEmpty())
            o->setProperty ("title", track.title.isNotEmpty() ? track.title : juce::File (track.filePath).getFileName());
        if (e.artist.isEmpty())
            o->setProperty ("artist", track.artist);
        if (e.duration <= 0.0 && track.duration > 0.0)
            o->setProperty ("duration", track.duration);
    }
    return juce::var (o);
}
