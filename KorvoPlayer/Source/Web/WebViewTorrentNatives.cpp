/*
 * Lets pages start, watch and control torrent downloads through native functions.
 * withTorrentNatives registers these functions, which check their arguments, call a
 * TorrentDownloadBridge and reply through answerPageCall. The bridge starts downloads through a
 * TorrentService and keeps a Record for each under a "bt-" key in a map guarded by a mutex.
 * Listener callbacks write progress into the Record, and the status function reads it back. The
 * page holds the bridge's key, not the service's task id, because a web link needs a key before
 * the service knows of the task.
 */
#include "Web/AgentToolNatives.h"
#include "Web/PageFetchPolicy.h"

#include "Utils/SafeFileIO.h"
#include "Web/WebViewPageSetup.h"

#include <cwctype>

namespace WebViewPageSetup
{
namespace
{
// Default TorrentService: passes the calls on to the one TorrentDownloadManager. The bridge talks
// to the interface, so its Config can bring another service.
struct ManagerService final : TorrentService
{
    TorrentDownloadManager& m = TorrentDownloadManager::getInstance();
    juce::String startMagnetDownload (const juce::String& magnet, const juce::File& folder, Listener l, bool wait) override
    {
        return m.startMagnetDownload (magnet, folder, std::move (l), wait, nullptr, nullptr, nullptr);
    }
    juce::String startTorrentDownload (const juce::File& file, const juce::File& folder, Listener l) override
    {
        return m.startTorrentDownload (file, folder, std::move (l), false, nullptr, nullptr, nullptr);
    }
    bool selectFiles (const juce::String& id, std::vector<int> indices) override { return m.selectFiles (id, std::move (indices)); }
    bool pauseTask (const juce::String& id, bool paused) override { return m.pauseTask (id, paused); }
    std::vector<TorrentDownloadManager::ResumableTask> getResumableTasks() override { return m.getResumableTasks(); }
    juce::String resumeTask (const juce::String& hash) override { return m.resumeTask (hash); }
    bool forgetResumable (const juce::String& hash) override { return m.removeResumable (hash); }
    bool cancelDownload (const juce::String& id) override { return m.cancelDownload (id, false, false); }
    // A task for which the manager has no snapshot counts as not paused; the next method treats
    // waiting for a selection alike.
    bool isTaskPaused (const juce::String& id) override
    {
        TorrentDownloadManager::TaskSnapshot s;
        return m.getSnapshot (id, s) && s.paused;
    }
    bool isAwaitingSelection (const juce::String& id) override
    {
        TorrentDownloadManager::TaskSnapshot s;
        return m.getSnapshot (id, s) && s.awaitingSelection;
    }
};

// States a download does not leave again by progress. Records in one of them are also the ones
// that may be dropped from the map.
bool isFinal (const juce::String& state)
{
    return state == "completed" || state == "failed" || state == "cancelled";
}

juce::var okVar (bool ok)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", ok);
    return juce::var (o);
}

// The list is replaced as a whole, so entries missing from the new report do not linger.
void replaceFiles (TorrentDownloadBridge::Record& r, const std::vector<TorrentFileEntry>& files)
{
    r.files.clear();
    for (const auto& f : files)
        r.files.push_back ({ f.path, f.length, f.bytesDone, f.selected });
}
} // namespace

// Each call makes a new wrapper, but all of them reach the same manager, so tasks are shared
// between bridges.
std::shared_ptr<TorrentService> managerTorrentService()
{
    return std::make_shared<ManagerService>();
}

// After this config.service is set, which is why the other methods use it without a null test.
TorrentDownloadBridge::TorrentDownloadBridge (Config c) : config (std::move (c))
{
    if (config.service == nullptr)
        config.service = managerTorrentService();
}

// Returns shared ownership, so the caller can go on using the record after the lock is released,
// even if download() drops it from the map meanwhile.
std::shared_ptr<TorrentDownloadBridge::Record> TorrentDownloadBridge::findRecord (const juce::String& key) const
{
    const std::lock_guard<std::mutex> g (mutex);
    const auto it = records.find (key);
    return it != records.end() ? it->second : nullptr;
}

int TorrentDownloadBridge::recordCount() const
{
    const std::lock_guard<std::mutex> g (mutex);
    return (int) records.size();
}

// Gives an empty id while a web link's torrent file is still being fetched. A key without a record
// is returned unchanged, so an id that came straight from the service, as after a resume, can be
// used by pages as well.
juce::String TorrentDownloadBridge::managerTaskId (const juce::String& pageId) const
{
    if (auto r = findRecord (pageId))
        return r->taskId;
    return pageId;
}

// True means that the key is known, not that something was stopped: a finished record also gives
// true.
bool TorrentDownloadBridge::cancel (const juce::String& key)
{
    auto r = findRecord (key);
    if (r == nullptr)
        return false;
    // The flag is set before anything else because a fetch in progress looks at it when its reply
    // arrives, and then neither writes the file nor starts the task.
    r->cancelled.store (true);
    // With a task id the service does the cancelling, and the state changes when onCancelled
    // arrives. Without one there is no task to report back, so the state is set here unless the
    // download has already ended.
    if (r->taskId.isNotEmpty())
        config.service->cancelDownload (r->taskId);
    else if (r->state != "completed" && r->state != "failed")
        r->state = "cancelled";
    return true;
}

// The keys are copied under the lock and cancelled after it is released: cancel() locks the same
// mutex through findRecord, and std::mutex cannot be locked twice by one thread.
void TorrentDownloadBridge::cancelAllTasks()
{
    juce::StringArray keys;
    {
        const std::lock_guard<std::mutex> g (mutex);
        for (const auto& [k, r] : records)
            keys.add (k);
    }
    for (const auto& k : keys)
        cancel (k);
}

juce::String TorrentDownloadBridge::torrentFileNameForUrl (const juce::String& url)
{
    auto name = url.fromLastOccurrenceOf ("/", false, false);
    name = name.fromLastOccurrenceOf ("?", false, false);
    name = name.fromLastOccurrenceOf ("#", false, false);
    // Keeps letters, digits, "-", "." and "_", so no separator can get into the file name:
    // "My%20File.torrent" becomes "My20File.torrent".
    juce::String kept;
    for (auto c : name)
        if (std::iswalnum ((wint_t) c) || c == '-' || c == '.' || c == '_')
            kept += juce::String::charToString (c);
    // A name made only of dots would name the folder or its parent.
    if (kept.isEmpty() || kept.containsOnly ("."))
        kept = "download";
    // The ending is compared without case, so "a.TORRENT" stays as it is, while an empty name ends
    // as "download.torrent".
    if (! kept.endsWithIgnoreCase (".torrent"))
        kept << ".torrent";
    return kept;
}

// The callbacks hold the record weakly. A service that keeps the listener for long does not keep a
// dropped record alive, and a late report for it does nothing.
TorrentService::Listener TorrentDownloadBridge::makeListener (const std::shared_ptr<Record>& record)
{
    const std::weak_ptr<Record> weak (record);
    TorrentService::Listener l;
    l.onMetadata = [weak] (const juce::String&, const juce::String& name, juce::int64 total, const std::vector<TorrentFileEntry>& files)
    {
        if (auto r = weak.lock())
        {
            r->name = name;
            // A total of zero or less is taken as unknown and leaves the earlier value in place.
            if (total > 0)
                r->bytesTotal = total;
            replaceFiles (*r, files);
            r->state = "downloading";
        }
    };
    // Updates files and piece counts but leaves the state alone.
    l.onFileProgress = [weak] (const juce::String&, const std::vector<TorrentFileEntry>& files, int done, int total)
    {
        if (auto r = weak.lock())
        {
            replaceFiles (*r, files);
            r->piecesDone = done;
            r->piecesTotal = total;
        }
    };
    l.onProgress = [weak] (const juce::String&, juce::int64 done, juce::int64 total, double speed)
    {
        if (auto r = weak.lock())
        {
            r->bytesDone = done;
            if (total > 0)
                r->bytesTotal = total;
            r->speedBps = speed;
            // A progress report that arrives after the end must not turn a finished record back
            // into a running one.
            if (! isFinal (r->state))
                r->state = "downloading";
        }
    };
    l.onCompleted = [weak] (const juce::String&, const juce::File& out)
    {
        if (auto r = weak.lock())
        {
            r->state = "completed";
            r->output = out.getFullPathName();
        }
    };
    l.onFailed = [weak] (const juce::String&, const juce::String& message)
    {
        if (auto r = weak.lock())
        {
            r->state = "failed";
            r->error = message;
        }
    };
    l.onCancelled = [weak] (const juce::String&)
    {
        if (auto r = weak.lock())
            r->state = "cancelled";
    };
    return l;
}

// Returns as soon as the download is under way, with the key or an error. For a web link the fetch
// is still to come, so its failures show up only in the record's state and error.
juce::var TorrentDownloadBridge::download (const juce::String& root, const juce::String& destDir, const juce::String& sourceText,
                                           bool waitForSelection)
{
    if (config.resolvePath == nullptr)
        return makeErrorVar ("torrent bridge is not configured");
    const auto source = sourceText.trim();
    if (source.isEmpty())
        return makeErrorVar ("empty source");
    // The source is a magnet link, a web link or, failing both, the path of a torrent file that
    // resolvePath must find under the root.
    const bool magnet = source.startsWith ("magnet:");
    const bool url = source.startsWithIgnoreCase ("http://") || source.startsWithIgnoreCase ("https://");

    juce::String error;
    juce::File torrentFile, destination;
    if (! magnet && ! url)
    {
        torrentFile = config.resolvePath (root, source, error);
        if (error.isEmpty() && (torrentFile.getFullPathName().isEmpty() || ! torrentFile.existsAsFile()))
            error = "torrent file not found in workspace: " + source;
    }
    // `error` carries the first failure through the following steps: each runs only while it is
    // empty, and the test after them answers the page before a record is made.
    if (error.isEmpty())
        destination = config.resolvePath (root, destDir, error);
    if (error.isEmpty())
    {
        // A missing destination folder is created here, before any record exists or any fetch
        // begins.
        if (destination.getFullPathName().isEmpty())
            error = "invalid destination directory";
        else if (! destination.isDirectory() && ! destination.createDirectory())
            error = "cannot create destination directory: " + destination.getFullPathName();
    }
    if (error.isNotEmpty())
        return makeErrorVar (error);

    auto record = std::make_shared<Record>();
    // A web link passes through "fetching" first. "resolving" lasts until metadata or progress
    // arrives, which sets "downloading".
    record->state = url ? "fetching" : "resolving";
    // The number serves twice: it makes the key, 7 giving "bt-7", and it tells the age of a record
    // when old ones are dropped.
    record->seq = ++nextSeq;
    const auto key = "bt-" + juce::String (record->seq);
    auto listener = makeListener (record);
    {
        const std::lock_guard<std::mutex> g (mutex);
        records[key] = record;
        // Drops the oldest finished records until the limit is met. Age goes by seq, since as text
        // "bt-10" sorts before "bt-9". The new record is not finished yet, so it cannot be chosen.
        while ((int) records.size() > maxRecords)
        {
            auto oldest = records.end();
            for (auto it = records.begin(); it != records.end(); ++it)
                if (isFinal (it->second->state) && (oldest == records.end() || it->second->seq < oldest->second->seq))
                    oldest = it;
            // With all records still running nothing may be dropped, so the map is allowed to
            // exceed maxRecords; without this break the loop would not end.
            if (oldest == records.end())
                break;
            records.erase (oldest);
        }
    }

    if (url)
    {
        // The binary option goes with the base64 decoding of the body further down.
        auto* options = new juce::DynamicObject();
        options->setProperty ("binary", true);
        // The callbacks capture the service and the record, not the bridge, so they still work if
        // the bridge is gone when the reply comes.
        auto service = config.service;
        // Under the page rule: a page's link reaches no loopback or private server.
        PageFetchPolicy::fetch (source, juce::var (options), 1, [record, listener, destination, source, service] (bool ok, int status, const juce::String& body, const juce::String& fetchError)
        {
            // The reply is handled on the message thread. All values are captured by copy, because
            // the references passed to the fetch callback need not last until then.
            juce::MessageManager::callAsync ([record, listener, destination, source, service, ok, status, body, fetchError]
            {
                // Covers a cancel() made during the fetch, when there was no task id yet. It comes
                // before the folder is touched.
                if (record->cancelled.load())
                {
                    record->state = "cancelled";
                    return;
                }
                // An empty body counts as a failure even with a good status. Status 404 without
                // further text reads "cannot fetch .torrent: HTTP 404".
                if (! ok || body.isEmpty())
                {
                    record->state = "failed";
                    record->error = "cannot fetch .torrent: HTTP " + juce::String (status) + (fetchError.isNotEmpty() ? " - " + fetchError : juce::String());
                    return;
                }
                juce::MemoryOutputStream decoded;
                // Line breaks are taken out first, since the decoder rejects characters outside
                // its alphabet. A body that decodes to no bytes is refused too.
                if (! juce::Base64::convertFromBase64 (decoded, body.trim().removeCharacters ("\r\n")) || decoded.getDataSize() == 0)
                {
                    record->state = "failed";
                    record->error = "cannot fetch .torrent: invalid response body";
                    return;
                }
                const auto file = destination.getChildFile (torrentFileNameForUrl (source));
                juce::String writeError;
                if (! korvo::safeio::writeFileAtomically (file, decoded.getData(), decoded.getDataSize(), writeError))
                {
                    record->state = "failed";
                    record->error = "cannot write torrent file: " + file.getFullPathName();
                    return;
                }
                // The page received its key long ago, so an empty id, meaning no start, can only
                // be reported through the record.
                const auto id = service->startTorrentDownload (file, destination, listener);
                if (id.isEmpty())
                {
                    record->state = "failed";
                    record->error = "download could not be started";
                    return;
                }
                // From here on cancel() and managerTaskId reach the service's task instead of the
                // bare record.
                record->taskId = id;
                record->state = "resolving";
            });
        }, maxTorrentFetchBytes);
    }
    else
    {
        // waitForSelection has an effect for magnet links only; a torrent file is started without
        // it.
        const auto id = magnet ? config.service->startMagnetDownload (source, destination, listener, waitForSelection)
                               : config.service->startTorrentDownload (torrentFile, destination, listener);
        if (id.isEmpty())
        {
            // The record stays in the map as failed until it is dropped for age, while the page
            // gets the error instead of a key.
            record->state = "failed";
            record->error = "download could not be started (output directory missing?)";
            return makeErrorVar (record->error);
        }
        record->taskId = id;
    }
    // The page gets the bridge's key under "taskId". The service's own id stays in the record.
    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", true);
    o->setProperty ("taskId", key);
    return juce::var (o);
}

//==============================================================================
AgentOptions withTorrentNatives (AgentOptions options, TorrentNativeContext context)
{
    // The functions below run long after this call has returned, so they capture copies of the
    // target and the bridge instead of referring to `context`. Each withNativeFunction result is
    // assigned back to options, adding one function after the other.
    const PageReplyTarget target { context.getBrowser, context.scriptSink };
    const auto bridge = context.bridge;
    // Request form when the call has more arguments than the direct form takes.
    const auto answer = [target] (const AgentArgs& args, bool rpc, bool ok, const juce::var& payload, const AgentCompletion& done)
    { answerPageCall (target, args, rpc, ok, payload, done); };

    // Four arguments are the request form (requestId, root, destDir, source), two or three the
    // direct form. The count is checked before any argument is read.
    options = options.withNativeFunction ("llmTorrentDownload", [bridge, answer] (const AgentArgs& a, AgentCompletion done)
    {
        const int n = a.size();
        const bool rpc = n > 3;
        if (n < 2 || n > 4)
            return answer (a, rpc, false, makeErrorVar ("expected (requestId, root, destDir, source) or (destDir, source[, waitForSelection])"), done);
        if (bridge == nullptr)
            return answer (a, rpc, true, makeErrorVar ("torrent bridge unavailable"), done);
        // In the request form the id and root come first, so the source moves from index 1 to 3
        // and the destination from 0 to 2. The direct form works with an empty root.
        const auto source = a[rpc ? 3 : 1].toString();
        const auto dest = a[rpc ? 2 : 0].toString();
        const auto root = rpc ? a[1].toString() : juce::String();
        // Only the direct form with three arguments can ask to wait for a file selection; the
        // request form has no place for it.
        const bool wait = n == 3 && (bool) a[2];
        answer (a, rpc, true, bridge->download (root, dest, source, wait), done);
    });
    // Has a direct form only. Three or more arguments are still answered in the request form, with
    // an error, so that the caller hears of it.
    options = options.withNativeFunction ("llmTorrentSelect", [bridge, answer] (const AgentArgs& a, AgentCompletion done)
    {
        if (a.size() != 2)
            return answer (a, a.size() > 2, false, makeErrorVar ("expected (taskId, indices)"), done);
        if (bridge == nullptr)
            return answer (a, false, true, okVar (false), done);
        std::vector<int> indices;
        // If the second argument is not an array, the list stays empty and is passed on that way.
        if (auto* list = a[1].getArray())
            for (const auto& v : *list)
                indices.push_back ((int) v);
        answer (a, false, true, okVar (bridge->service().selectFiles (bridge->managerTaskId (a[0].toString()), indices)), done);
    });
    options = options.withNativeFunction ("llmTorrentPause", [bridge, answer] (const AgentArgs& a, AgentCompletion done)
    {
        const bool rpc = a.size() > 2;
        if (a.size() < 2 || a.size() > 3)
            return answer (a, rpc, false, makeErrorVar ("expected (requestId, taskId, paused) or (taskId, paused)"), done);
        if (bridge == nullptr)
            return answer (a, rpc, true, okVar (false), done);
        // Shifts past the request id: for (5, "bt-1", true) the task is read at index 1 and the
        // flag at 2. False as the flag asks for the task to go on.
        const int at = rpc ? 1 : 0;
        answer (a, rpc, true, okVar (bridge->service().pauseTask (bridge->managerTaskId (a[at].toString()), (bool) a[at + 1])), done);
    });
    // Any argument at all makes this the request form, since the direct form has none. The list
    // comes from the service, not from the bridge's records.
    options = options.withNativeFunction ("llmTorrentResumeList", [bridge, answer] (const AgentArgs& a, AgentCompletion done)
    {
        const bool rpc = a.size() > 0;
        if (bridge == nullptr)
            return answer (a, rpc, false, makeErrorVar ("torrent bridge unavailable"), done);
        juce::Array<juce::var> list;
        for (const auto& t : bridge->service().getResumableTasks())
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("infoHash", t.infoHash);
            o->setProperty ("source", t.source);
            o->setProperty ("outputDir", t.outputDir);
            o->setProperty ("name", t.name);
            juce::Array<juce::var> selected;
            // Copied one by one because the page needs an array of juce::var, not a vector of int.
            for (int i : t.selected)
                selected.add (i);
            o->setProperty ("selected", selected);
            o->setProperty ("savedAt", t.savedAt);
            list.add (juce::var (o));
        }
        answer (a, rpc, true, list, done);
    });
    options = options.withNativeFunction ("llmTorrentResumeAction", [bridge, answer] (const AgentArgs& a, AgentCompletion done)
    {
        const bool rpc = a.size() > 2;
        if (a.size() < 2 || a.size() > 3)
            return answer (a, rpc, false, makeErrorVar ("expected (requestId, op, infoHash) or (op, infoHash)"), done);
        if (bridge == nullptr)
            return answer (a, rpc, true, okVar (false), done);
        // As with pausing, the offset skips the request id when there is one.
        const int at = rpc ? 1 : 0;
        const auto op = a[at].toString();
        const auto hash = a[at + 1].toString();
        if (op == "resume")
        {
            // An empty id means the task was not resumed. The id is the service's own and has no
            // record here; managerTaskId passes it through unchanged for pause and select.
            const auto id = bridge->service().resumeTask (hash);
            auto result = okVar (id.isNotEmpty());
            // The var refers to the same object okVar made, so the property added here is part of
            // the reply.
            result.getDynamicObject()->setProperty ("taskId", id);
            return answer (a, rpc, true, result, done);
        }
        if (op == "forget")
            return answer (a, rpc, true, okVar (bridge->service().forgetResumable (hash)), done);
        answer (a, rpc, true, makeErrorVar ("unknown op (resume|forget)"), done);
    });
    // The key is the last argument in both forms, which is why it is read from the end.
    options = options.withNativeFunction ("llmTorrentStatus", [bridge, answer] (const AgentArgs& a, AgentCompletion done)
    {
        const bool rpc = a.size() > 1;
        if (a.size() < 1 || a.size() > 2)
            return answer (a, rpc, false, makeErrorVar ("expected (requestId, taskId) or (taskId)"), done);
        if (bridge == nullptr)
            return answer (a, rpc, true, makeErrorVar ("torrent bridge unavailable"), done);
        const auto key = a[a.size() - 1].toString();
        const auto r = bridge->findRecord (key);
        // Status needs a record, so a key that was dropped from the map or never given out is
        // answered as unknown.
        if (r == nullptr)
            return answer (a, rpc, true, makeErrorVar ("unknown task"), done);
        const auto id = bridge->managerTaskId (key);
        // Waiting and paused are not kept in the record, so the service is asked at each call. An
        // empty id, as during a fetch, has no task to ask about and counts as neither.
        const bool pending = id.isNotEmpty() && bridge->service().isAwaitingSelection (id);
        const bool paused = id.isNotEmpty() && bridge->service().isTaskPaused (id);
        auto* o = new juce::DynamicObject();
        o->setProperty ("ok", true);
        o->setProperty ("taskId", key);
        // Waiting for a selection outranks paused, and both outrank the recorded state: a record
        // in "downloading" whose task is paused is reported as "paused".
        o->setProperty ("state", pending ? juce::String ("selecting") : paused ? juce::String ("paused") : r->state);
        o->setProperty ("paused", paused);
        o->setProperty ("name", r->name);
        o->setProperty ("bytesDone", r->bytesDone);
        o->setProperty ("bytesTotal", r->bytesTotal);
        o->setProperty ("speedBps", r->speedBps);
        o->setProperty ("piecesDone", r->piecesDone);
        o->setProperty ("piecesTotal", r->piecesTotal);
        o->setProperty ("selectionPending", pending);
        o->setProperty ("output", r->output);
        juce::Array<juce::var> files;
        for (const auto& f : r->files)
        {
            auto* row = new juce::DynamicObject();
            row->setProperty ("path", f.path);
            row->setProperty ("length", f.length);
            row->setProperty ("bytesDone", f.bytesDone);
            row->setProperty ("selected", f.selected);
            files.add (juce::var (row));
        }
        o->setProperty ("files", files);
        // Present only after a failure, so a page can test for the property itself.
        if (r->error.isNotEmpty())
            o->setProperty ("error", r->error);
        answer (a, rpc, true, juce::var (o), done);
    });
    // Without a bridge, or with an unknown key, the reply is ok false. As cancel() does not wait
    // for the task to stop, the page learns the final state from a later status call.
    options = options.withNativeFunction ("llmTorrentCancel", [bridge, answer] (const AgentArgs& a, AgentCompletion done)
    {
        const bool rpc = a.size() > 1;
        if (a.size() < 1 || a.size() > 2)
            return answer (a, rpc, false, makeErrorVar ("expected (requestId, taskId) or (taskId)"), done);
        answer (a, rpc, true, okVar (bridge != nullptr && bridge->cancel (a[a.size() - 1].toString())), done);
    });
    return options;
}
} // namespace WebViewPageSetup
