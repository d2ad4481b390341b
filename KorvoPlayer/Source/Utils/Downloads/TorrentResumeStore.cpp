#include "Utils/Downloads/TorrentResumeStore.h"
#include "Torrent/OutputWriter.h"
#include "Utils/ErrorLogger.h"
#include "Utils/SafeFileIO.h"

namespace resumestore_detail
{
juce::var intArray (const std::vector<juce::int64>& v)
{
    juce::Array<juce::var> a;
    for (auto x : v)
        a.add (x);
    return a;
}

template <typename Fn>
void forEachElement (const juce::var& array, Fn&& fn)
{
    if (const auto* a = array.getArray())
        for (const auto& item : *a)
            fn (item);
}

juce::int64 nowMs()
{
    return juce::Time::currentTimeMillis();
}
} // namespace resumestore_detail
using namespace resumestore_detail;

TorrentResumeStore::TorrentResumeStore (juce::File f) : file (std::move (f)) {}

void TorrentResumeStore::load()
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (! file.existsAsFile())
        return;

    juce::var root;
    juce::String error;
    if (! korvo::safeio::loadJsonFile (file, root, error, { maxFileBytes, 16 }) || ! root.isObject())
    {
        // Kept aside for a look; the defaults stay and the next save writes a fresh file.
        korvo::safeio::setAsideUnusableFile (file, error.isNotEmpty() ? error : juce::String ("not a JSON object"));
        return;
    }

    bool any = false;
    forEachElement (root["tasks"], [&] (const juce::var& t)
    {
        if (! t.isObject())
            return;
        TorrentResumeRecord r;
        r.infoHash = t["infoHash"].toString();
        r.source = t["source"].toString();
        r.outputDir = t["outputDir"].toString();
        r.name = t["name"].toString();
        r.savedAt = (juce::int64) t["savedAt"];
        r.bytesDone = (juce::int64) t["bytesDone"];
        r.bytesTotal = (juce::int64) t["bytesTotal"];
        forEachElement (t["selected"], [&] (const juce::var& v) { r.selected.push_back ((int) (juce::int64) v); });
        forEachElement (t["fileBytes"], [&] (const juce::var& v) { r.fileBytes.push_back ((juce::int64) v); });
        forEachElement (t["filePaused"], [&] (const juce::var& v) { r.filePaused.push_back ((juce::int64) v != 0 ? 1 : 0); });
        forEachElement (t["files"], [&] (const juce::var& f)
        {
            if (! f.isObject())
                return;
            TorrentFileEntry e;
            e.path = f["path"].toString();
            e.length = (juce::int64) f["length"];
            r.files.push_back (e);
        });
        if (r.infoHash.isEmpty() || r.source.isEmpty())
            return;
        records[r.infoHash] = std::move (r);
        any = true;
    });

    forEachElement (root["finished"], [&] (const juce::var& f)
    {
        if (! f.isObject() || finished.size() >= maxFinished)
            return;
        TorrentFinishedTask d { f["infoHash"].toString(), f["name"].toString(), f["output"].toString(),
                                f["source"].toString(), (juce::int64) f["bytesTotal"], (juce::int64) f["finishedAt"] };
        if (d.infoHash.isNotEmpty() && d.name.isNotEmpty())
        {
            finished.push_back (std::move (d));
            any = true;
        }
    });

    const auto settings = root["settings"];
    if (settings.isObject())
    {
        const auto n = (int) settings["maxConcurrent"];
        if (n >= 1 && n <= 10)
            maxConcurrent = n;
        torrent::globalDownloadLimitBps() = std::max<juce::int64> (0, (juce::int64) settings["speedLimitBps"]);
        lastSaveDir = settings["lastSaveDir"].toString();
    }

    if (any)
        ++revision;
}

void TorrentResumeStore::saveLocked()
{
    juce::Array<juce::var> tasks;
    for (const auto& [key, r] : records)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("infoHash", r.infoHash);
        o->setProperty ("source", r.source);
        o->setProperty ("outputDir", r.outputDir);
        o->setProperty ("name", r.name);
        o->setProperty ("selected", intArray (std::vector<juce::int64> (r.selected.begin(), r.selected.end())));
        o->setProperty ("fileBytes", intArray (r.fileBytes));
        o->setProperty ("filePaused", intArray (std::vector<juce::int64> (r.filePaused.begin(), r.filePaused.end())));
        juce::Array<juce::var> files;
        for (const auto& f : r.files)
        {
            auto* fo = new juce::DynamicObject();
            fo->setProperty ("path", f.path);
            fo->setProperty ("length", f.length);
            files.add (juce::var (fo));
        }
        o->setProperty ("files", files);
        o->setProperty ("savedAt", r.savedAt);
        o->setProperty ("bytesDone", r.bytesDone);
        o->setProperty ("bytesTotal", r.bytesTotal);
        tasks.add (juce::var (o));
    }

    juce::Array<juce::var> done;
    for (const auto& d : finished)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("infoHash", d.infoHash);
        o->setProperty ("name", d.name);
        o->setProperty ("output", d.output);
        o->setProperty ("source", d.source);
        o->setProperty ("bytesTotal", d.bytesTotal);
        o->setProperty ("finishedAt", d.finishedAt);
        done.add (juce::var (o));
    }

    auto* settings = new juce::DynamicObject();
    settings->setProperty ("maxConcurrent", maxConcurrent);
    settings->setProperty ("speedLimitBps", (juce::int64) torrent::globalDownloadLimitBps().load());
    settings->setProperty ("lastSaveDir", lastSaveDir);

    auto* root = new juce::DynamicObject();
    root->setProperty ("tasks", tasks);
    root->setProperty ("finished", done);
    root->setProperty ("settings", juce::var (settings));

    file.getParentDirectory().createDirectory();
    juce::String error;
    // A failed write changes nothing in memory; the next save writes the whole state again.
    if (! korvo::safeio::writeFileAtomically (file, juce::JSON::toString (juce::var (root), true), error))
        ErrorLogger::logTagged ("torrent", "resume file not written: " + error);
}

void TorrentResumeStore::throttledSaveLocked()
{
    const auto now = clock();
    if (lastSaveMs != 0 && now - lastSaveMs < progressSaveIntervalMs)
        return;
    lastSaveMs = now;
    saveLocked();
}

void TorrentResumeStore::registerTask (const juce::String& taskId, const Registration& reg)
{
    if (reg.infoHash.isEmpty())
        return;
    const std::lock_guard<std::mutex> lock (mutex);
    auto& r = records[reg.infoHash];
    r.infoHash = reg.infoHash;
    r.source = reg.source;
    r.outputDir = reg.outputDir;
    r.name = reg.name;
    r.selected = reg.selected;
    r.savedAt = resumestore_detail::nowMs();
    if (! reg.files.empty())
    {
        r.files.clear();
        for (const auto& f : reg.files)
            r.files.push_back ({ f.path, f.length });
    }
    r.filePaused = reg.filePaused;
    hashByTask[taskId] = reg.infoHash;
    saveLocked();
    ++revision;
}

void TorrentResumeStore::reportProgress (const juce::String& taskId, juce::int64 bytesDone, juce::int64 bytesTotal)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto it = hashByTask.find (taskId);
    if (it == hashByTask.end())
        return;
    auto& r = records[it->second];
    r.bytesDone = bytesDone;
    r.bytesTotal = bytesTotal;
    throttledSaveLocked();
}

void TorrentResumeStore::reportFileBytes (const juce::String& taskId, const std::vector<juce::int64>& fileBytes)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto it = hashByTask.find (taskId);
    if (it == hashByTask.end())
        return;
    records[it->second].fileBytes = fileBytes;
    throttledSaveLocked();
}

void TorrentResumeStore::flushProgress (const juce::String& taskId)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (hashByTask.count (taskId) == 0)
        return;
    lastSaveMs = clock();
    saveLocked();
}

void TorrentResumeStore::finishRecord (const juce::String& taskId, bool erase)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto it = hashByTask.find (taskId);
    if (it == hashByTask.end())
        return;
    const auto key = it->second;
    hashByTask.erase (it);
    if (! erase)
        return;
    records.erase (key);
    saveLocked();
    ++revision;
}

void TorrentResumeStore::recordCompletion (const juce::String& taskId, const TorrentFinishedTask& done)
{
    finishRecord (taskId, true);
    if (done.infoHash.isEmpty() || done.name.isEmpty())
        return;

    const std::lock_guard<std::mutex> lock (mutex);
    finished.erase (std::remove_if (finished.begin(), finished.end(),
                                    [&] (const auto& f) { return f.infoHash.equalsIgnoreCase (done.infoHash); }),
                    finished.end());
    auto entry = done;
    entry.finishedAt = resumestore_detail::nowMs();
    finished.insert (finished.begin(), entry);
    if (finished.size() > maxFinished)
        finished.resize (maxFinished);
    saveLocked();
    ++revision;
}

bool TorrentResumeStore::removeRecord (const juce::String& infoHash)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (records.erase (infoHash) == 0)
        return false;
    saveLocked();
    ++revision;
    return true;
}

bool TorrentResumeStore::removeFinished (const juce::String& infoHash)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto before = finished.size();
    finished.erase (std::remove_if (finished.begin(), finished.end(),
                                    [&] (const auto& f) { return f.infoHash.equalsIgnoreCase (infoHash); }),
                    finished.end());
    if (finished.size() == before)
        return false;
    saveLocked();
    ++revision;
    return true;
}

void TorrentResumeStore::clearFinished()
{
    const std::lock_guard<std::mutex> lock (mutex);
    finished.clear();
    saveLocked();
    ++revision;
}

void TorrentResumeStore::saveNow()
{
    const std::lock_guard<std::mutex> lock (mutex);
    lastSaveMs = clock();
    saveLocked();
}

int TorrentResumeStore::getMaxConcurrent() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return maxConcurrent;
}

void TorrentResumeStore::setMaxConcurrent (int n)
{
    const std::lock_guard<std::mutex> lock (mutex);
    maxConcurrent = juce::jlimit (1, 10, n);
    saveLocked();
}

juce::int64 TorrentResumeStore::getSpeedLimitBps() const
{
    return torrent::globalDownloadLimitBps().load();
}

void TorrentResumeStore::setSpeedLimitBps (juce::int64 bps)
{
    const std::lock_guard<std::mutex> lock (mutex);
    torrent::globalDownloadLimitBps() = std::max<juce::int64> (0, bps);
    saveLocked();
}

juce::String TorrentResumeStore::getLastSaveDir() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return lastSaveDir;
}

void TorrentResumeStore::setLastSaveDir (const juce::String& dir)
{
    const std::lock_guard<std::mutex> lock (mutex);
    lastSaveDir = dir;
    saveLocked();
}

std::vector<TorrentResumeRecord> TorrentResumeStore::getRecords() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    std::vector<TorrentResumeRecord> out;
    for (const auto& [key, r] : records)
        out.push_back (r);
    return out;
}

std::vector<TorrentFinishedTask> TorrentResumeStore::getFinished() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return finished;
}
