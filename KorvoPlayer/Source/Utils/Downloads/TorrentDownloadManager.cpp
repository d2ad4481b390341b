/*
 * Runs torrent downloads, each on a thread of its own, and shares a limited number of download
 * slots between them. A task goes from metadata (caches, trackers, DHT and peers for a magnet
 * link, the parsed file otherwise) through an optional wait for the user's file selection to the
 * piece engine. On the way it keeps a snapshot that other threads copy, feeds the resume store,
 * and posts its listener calls to the message thread. Where locks nest, tasksMutex (the task
 * table) comes first, then slotMutex (queue and slot flags), then a task's snapshotMutex; taking
 * them in another order can deadlock. Tasks are moved out of the table under the lock but
 * destroyed after it is released, because a task's destructor waits for its thread.
 */
#include "Utils/Downloads/TorrentDownloadManager.h"
#include "Utils/LogLine.h"
#include "Online/OnlineService.h"
#include "Platform/Trash.h"
#include "Torrent/Bencode.h"
#include "Torrent/Dht.h"
#include "Torrent/OutputWriter.h"
#include "Torrent/PeerWire.h"
#include "Torrent/OwnAnnounce.h"
#include "Torrent/PieceEngine.h"
#include "Torrent/Reannounce.h"
#include "Torrent/Sha1.h"
#include "Utils/AppPaths.h"
#include "Utils/ErrorLogger.h"
#include "Utils/HttpClient.h"
#include "Utils/Downloads/TorrentTrackerList.h"

#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

namespace torrent
{
// Eight fixed characters and twelve random bytes make the 20 bytes that the BitTorrent protocol
// asks for. The random bytes take any value from 0 to 255, zero included, so the id has to be
// handled by its length and not as text that ends at a zero.
std::string makePeerId()
{
    static std::mutex mutex;
    static std::mt19937 generator;
    static std::uniform_int_distribution<int> distribution (0, 255);
    static bool seeded = false;
    // One generator serves every task thread. The lock covers both the seeding and the draws,
    // since neither the flag nor the generator may be used by two threads at once.
    const std::lock_guard<std::mutex> g (mutex);
    if (! seeded)
    {
        generator.seed (std::random_device {}());
        seeded = true;
    }
    std::string id ("-TB1000-");
    for (int i = 0; i < 12; ++i)
        id += char (uint8_t (distribution (generator)));
    return id;
}
} // namespace torrent

namespace
{
void log (const juce::String& message)
{
    korvo::logLine ("[torrent] " + message);
}

// A function-local static is built on first use, so the handler can be set at any point of program
// start without depending on the order in which globals are initialised.
std::mutex& completedHandlerMutex()
{
    static std::mutex m;
    return m;
}

// Returns the shared handler by reference: whoever reads or replaces it must hold
// completedHandlerMutex() meanwhile.
std::function<void (const juce::String&, const juce::File&)>& completedHandler()
{
    static std::function<void (const juce::String&, const juce::File&)> h;
    return h;
}

// Keeps the order of what is already in the list and adds each new text once: {a, b} with {b, c,
// c} becomes {a, b, c}. The order matters to callers that cut the list afterwards, as the entries
// that were there first survive the cut.
void appendMissing (std::vector<std::string>& list, const std::vector<std::string>& more)
{
    for (const auto& t : more)
        if (std::find (list.begin(), list.end(), t) == list.end())
            list.push_back (t);
}

// The port is part of the key, so two clients behind one address count as two peers.
juce::String peerKey (const torrent::TorrentPeerAddress& p)
{
    return juce::String (p.host) + ":" + juce::String (p.port);
}

// Both lists are matched to the files by index and may be shorter than the file list. A file
// without a byte count gets 0 and a file without a wanted flag counts as selected, so an empty
// byte list serves callers that know only the layout.
std::vector<TorrentFileEntry> buildFileEntries (const torrent::TorrentFileInfo& info, const std::vector<juce::int64>& bytes,
                                                const std::vector<char>& wanted)
{
    std::vector<TorrentFileEntry> out;
    for (size_t i = 0; i < info.files.size(); ++i)
    {
        const auto& f = info.files[i];
        TorrentFileEntry e;
        // A single-file torrent shows its name here, in place of the path its file entry carries.
        e.path = info.multiFile ? f.path : info.name;
        e.length = f.length;
        e.offset = f.offset;
        e.bytesDone = i < bytes.size() ? bytes[i] : 0;
        e.selected = i >= wanted.size() || wanted[i] != 0;
        out.push_back (e);
    }
    return out;
}
} // namespace

//==============================================================================
class TorrentDownloadManager::Task : private juce::Thread
{
public:
    // Runs on the creating thread, before the task has one of its own. The info hash goes into the
    // snapshot already here because hasActiveTaskWithHash() compares snapshots: a second start of
    // the same torrent is recognised while this one is still resolving.
    Task (TorrentDownloadManager& m, juce::String id, bool magnet, juce::String magnetText, juce::File file, juce::File folder,
          TorrentDownloadManager::Listener l, bool wait, std::vector<int> sel, ResumeSeed seed, std::shared_ptr<const torrent::TorrentFileInfo> info)
        : juce::Thread ("TorrentDownload"), manager (m), taskId (std::move (id)), isMagnet (magnet), source (std::move (magnetText)),
          torrentFile (std::move (file)), listener (std::move (l)), waitForSelection (wait), outputDir (std::move (folder)),
          resumeSeed (std::move (seed)), preparsedInfo (std::move (info))
    {
        // An empty list means that no choice was made. The flag then stays false, so that a task
        // told to wait for a selection does wait; a list given here opens that gate at once.
        if (! sel.empty())
        {
            selection = std::move (sel);
            selectionSet = true;
        }
        juce::String hash;
        if (isMagnet)
        {
            // A link that cannot be parsed leaves the hash empty. run() parses it again, and there
            // the error ends the task as failed with a message.
            try
            {
                hash = torrent::parseMagnetLink (source.toStdString()).infoHashHex;
            }
            catch (const std::exception&)
            {
            }
        }
        else if (preparsedInfo != nullptr)
        {
            hash = preparsedInfo->infoHashHex;
        }
        const std::lock_guard<std::mutex> g (selectionMutex);
        updateSnapshot ([&] (TaskSnapshot& s)
        {
            s.taskId = taskId;
            s.state = "resolving";
            s.source = isMagnet ? source : torrentFile.getFullPathName();
            // Shows what an earlier session had fetched until the engine reports its own count.
            s.bytesDone = resumeSeed.bytesDone;
            s.infoHash = hash;
        });
    }

    // Waits up to eight seconds for the thread, and takes slotMutex itself, so it must not run
    // while the caller holds that lock. The token has to fire before stopThread(): run() watches
    // the token and not the thread's exit flag, and stopThread() wakes it from its waits.
    ~Task() override
    {
        cancelToken.cancel();
        stopThread (8000);
        // The thread leaves the slot queue itself; this covers one that never ran.
        const std::lock_guard<std::mutex> g (manager.slotMutex);
        manager.releaseSlotLocked (*this, false);
        manager.grantSlotsLocked();
    }

    void start() { startThread(); }

    // The manager's slot bookkeeping (slotMutex): a paused task gives its slot back, so that with
    // one slot a paused download does not hold up the queue, and waits for one again on resume.
    int slotTicket = 0; // task number; set before the thread starts
    // True exactly while this task is counted in the manager's activeDownloads;
    // releaseSlotLocked() relies on it so that a slot is given back only once.
    bool holdsSlot = false;
    // Tells a first grant from a regained one. After a first grant run() itself writes the state;
    // after a later one slotGranted() has to restore the stage that was interrupted.
    bool heldSlotBefore = false;
    // True while the engine must not fetch: paused, or resumed and waiting for a slot again.
    std::atomic<bool> engineHeld { false };
    std::atomic<bool> parked { false }; // gave its slot back and has not got one again

    bool isPaused() const { return paused; }

    // The function runs with snapshotMutex held, and that mutex is not recursive: calling
    // updateSnapshot() or getSnapshotCopy() from inside it would deadlock.
    void updateSnapshot (const std::function<void (TaskSnapshot&)>& fn)
    {
        const std::lock_guard<std::mutex> g (snapshotMutex);
        fn (snapshot);
    }

    TaskSnapshot getSnapshotCopy()
    {
        const std::lock_guard<std::mutex> g (snapshotMutex);
        return snapshot;
    }

    // Called with the manager's slotMutex held.
    void setPausedLocked (bool p)
    {
        paused = p;
        // Resuming a parked task does not let the engine fetch yet. With one slot: the pause parks
        // the task and another takes the slot; the resume clears paused, but engineHeld stays true
        // and the state reads "waiting" until slotGranted() clears both.
        engineHeld = p || parked;
        updateSnapshot ([this, p] (TaskSnapshot& s)
        {
            s.paused = p;
            if (p)
            {
                // A parked task already says "waiting"; the stage it left is kept.
                if (s.state != "paused" && ! (parked && s.state == "waiting"))
                    runningState = s.state;
                s.state = "paused";
                // Nothing arrives while paused: the card must not keep showing the last rates.
                s.speedBps = 0.0;
                for (auto& f : s.files)
                    f.speedBps = 0.0;
            }
            else if (s.state == "paused")
            {
                s.state = parked ? juce::String ("waiting") : stateToResume (s);
            }
        });
    }

    // Called with the manager's slotMutex held, when this task is given a slot.
    void slotGranted()
    {
        holdsSlot = true;
        // Both this and setPausedLocked() run under slotMutex, so a pause cannot slip in between
        // the grant and this line and be overwritten.
        engineHeld = paused.load();
        if (heldSlotBefore)
        {
            parked = false;
            updateSnapshot ([this] (TaskSnapshot& s)
            {
                // Only "waiting" is replaced here. A task paused while downloading has
                // "downloading" in runningState, reads "waiting" once resumed without a slot, and
                // gets "downloading" back at this point.
                if (s.state == "waiting")
                    s.state = stateToResume (s);
            });
        }
        heldSlotBefore = true;
    }

    // Called with the manager's slotMutex held.
    void slotReleased()
    {
        // A task without a slot must not fetch, whether it was paused or has ended, so the engine
        // is held until the next grant.
        holdsSlot = false;
        parked = true;
        engineHeld = true;
    }

    // snapshotMutex held. A task still parked for a slot or a selection goes back to saying so
    // (taking the slot writes "resolving" over "paused"), one still looking for metadata or
    // peers to its stage, any other to "downloading".
    juce::String stateToResume (const TaskSnapshot& s) const
    {
        // A selection made during a pause clears awaitingSelection but leaves the state at
        // "paused". The interrupted "selecting" is then out of date, so the test on the flag lets
        // it fall through to "downloading".
        if (runningState == "waiting" || runningState == "resolving" || runningState == "fetching"
            || (runningState == "selecting" && s.awaitingSelection))
            return runningState;
        return "downloading";
    }

    // May be called from any thread, before or during the wait in run(). An empty list opens the
    // gate as well, and run() then takes every file. run() copies the list once, so a call after
    // that no longer changes what is downloaded.
    void applySelection (std::vector<int> indices)
    {
        const std::lock_guard<std::mutex> g (selectionMutex);
        selection = std::move (indices);
        selectionSet = true;
        updateSnapshot ([] (TaskSnapshot& s)
        {
            s.awaitingSelection = false;
            if (s.state == "selecting")
                s.state = "downloading";
        });
    }

    void applyOutputDir (const juce::File& folder)
    {
        const std::lock_guard<std::mutex> g (outputMutex);
        // run() sets the flag under the same mutex when it reads the folder for good. From then on
        // the record in the store and the files on disk belong to that folder, so a later change
        // is dropped without notice to the caller.
        if (outputLocked)
            return;
        outputDir = folder;
        // Until the metadata is known there is no name to build a path from; only the folder is
        // stored, and run() writes the path when it learns the name.
        if (name.isNotEmpty())
        {
            // A torrent with several files lives in a subfolder of its name, while for a single
            // file the chosen folder itself is shown.
            const auto path = (multiFile ? folder.getChildFile (name) : folder).getFullPathName();
            updateSnapshot ([&] (TaskSnapshot& s) { s.outputPath = path; });
        }
    }

    // The two flags must be stored before the token fires, because the task thread reads them in
    // its cancel handler as soon as a check of the token throws.
    void requestCancel (bool forget, bool trash)
    {
        forgetOnCancel = forget;
        trashOnCancel = trash;
        cancelToken.cancel();
    }

private:
    void run() override;

    // Posts one listener call; the closure owns copies, so it may run after the task is gone.
    template <typename Fn>
    void dispatch (Fn&& call)
    {
        // Once the application is quitting, or when there is no message loop at all, the call is
        // dropped. Code must not count on a last listener call at shutdown.
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || mm->hasStopMessageBeenSent())
            return;
        juce::MessageManager::callAsync ([l = listener, call = std::forward<Fn> (call)] { call (l); });
    }

    // The task cannot be erased on its own thread, since its destructor waits for that thread to
    // end. The removal is therefore posted, and it looks the task up by id because another call
    // may have erased it by then.
    void dispatchRemoval()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || mm->hasStopMessageBeenSent())
            return;
        juce::MessageManager::callAsync ([&m = manager, alive = manager.alive, id = taskId]
        {
            // Checked before the manager is touched: its destructor sets the flag to false, and
            // the shared pointer keeps the flag itself readable after the manager is gone.
            if (! *alive)
                return;
            // Declared outside the locked block so that the task is destroyed after tasksMutex is
            // free; otherwise every user of the table would wait for this thread to end.
            std::unique_ptr<Task> gone;
            {
                const std::lock_guard<std::mutex> g (m.tasksMutex);
                const auto it = m.tasks.find (id);
                if (it == m.tasks.end())
                    return;
                gone = std::move (it->second);
                m.tasks.erase (it);
            }
        });
    }

    bool lookUpCaches (torrent::TorrentMagnetLink& link, torrent::TorrentFileInfo& info);
    std::vector<torrent::TorrentPeerAddress> discoverPeers (const std::string& peerId, const torrent::TorrentMagnetLink& link);
    // Also hands back the connection the metadata came over, its sending side already ended.
    torrent::TorrentFileInfo resolveMetadataFromPeers (const torrent::TorrentMagnetLink& link,
                                                       const std::vector<torrent::TorrentPeerAddress>& peers, const std::string& peerId,
                                                       std::unique_ptr<torrent::TorrentPeerConnection>& metadataPeer);
    torrent::TorrentFileInfo exchangeMetadata (torrent::TorrentPeerConnection& c, const torrent::TorrentMagnetLink& link);

    void handleProgress (juce::int64 done, juce::int64 total);
    void handleFileProgress (const torrent::TorrentFileInfo& info, const std::vector<char>& wanted,
                             const std::vector<int64_t>& fileBytes, int piecesDone, int piecesNeeded);
    void endAsFailed (const juce::String& message, bool logIt);

    TorrentDownloadManager& manager;

public:
    const juce::String taskId;

private:
    const bool isMagnet;
    const juce::String source;
    const juce::File torrentFile;
    const TorrentDownloadManager::Listener listener;
    torrent::TorrentCancelToken cancelToken;
    std::atomic<bool> forgetOnCancel { false }, trashOnCancel { false };
    // Empty until run() has settled the folder, so a task cancelled before that has nothing to
    // move to the trash.
    juce::File target;
    std::mutex selectionMutex;
    std::vector<int> selection;
    bool selectionSet = false;
    const bool waitForSelection;
    std::mutex outputMutex;
    juce::File outputDir;
    bool multiFile = false;
    juce::String name;
    std::atomic<bool> outputLocked { false };
    const ResumeSeed resumeSeed;
    // One flag for each file, filled in run() once the file count is known; null for a torrent
    // without files. The engine receives the bare pointer, so the array must stay in place until
    // downloadTorrent() returns.
    std::unique_ptr<std::atomic<uint8_t>[]> filePaused;
    int fileCount = 0;
    const std::shared_ptr<const torrent::TorrentFileInfo> preparsedInfo;
    std::atomic<bool> paused { false };
    std::atomic<int> peersConnected { 0 };
    std::mutex snapshotMutex;
    TaskSnapshot snapshot;
    juce::String runningState; // the stage a pause or a lost slot interrupted (snapshotMutex)
    std::mutex speedMutex;
    // Zero until the first progress call, which only sets the baseline. Without that, bytes kept
    // from an earlier session would show up as a burst of speed.
    juce::uint32 lastProgressMs = 0;
    juce::int64 lastProgressBytes = 0;
    double speedBps = 0.0;
    std::vector<juce::int64> lastFileBytes;
    juce::uint32 lastFileProgressMs = 0;
    // The port this run holds and announces, and the trackers that answered (task thread only).
    uint16_t announcePort = 0;
    std::vector<torrent::TrackerAnswer> trackerAnswers;
};

//==============================================================================
bool TorrentDownloadManager::Task::lookUpCaches (torrent::TorrentMagnetLink& link, torrent::TorrentFileInfo& info)
{
    // Every failure except a cancel ends as false, so the caller goes on to trackers and peers;
    // the throws inside only lead to the log line at the end. After a hash mismatch info may hold
    // the wrong torrent, so it counts only when the result is true.
    try
    {
        log ("trying public .torrent caches by infohash...");
        if (link.infoHashHex.size() != 40)
            throw torrent::TorrentError ("torrent cache: info hash must be 40 hex chars");
        std::string lastError = "no cache host tried";
        bool found = false;
        for (const auto& base : manager.config.cacheBases)
        {
            cancelToken.throwIfCancelled();
            HttpClient::Options o;
            o.timeoutMs = manager.config.cacheTimeoutMs;
            o.totalTimeoutMs = manager.config.cacheTimeoutMs * 4;
            o.maxBodyBytes = maxTorrentFileBytes; // over the cap is a miss, not a memory sink
            o.shouldAbort = [this] { return cancelToken.isCancelled(); };
            const auto r = HttpClient::getBytes (base + "/torrent/" + juce::String (link.infoHashHex) + ".torrent", o);
            // A cancel during the request is turned into the cancelled error here, so that it is
            // not taken for a cache miss and followed by the next host.
            cancelToken.throwIfCancelled();
            const auto* bytes = static_cast<const char*> (r.data.getData());
            // A torrent file is a bencoded dictionary and starts with "d". An HTML page served
            // with a success status is turned away here without parsing, and the size test comes
            // first so that the first byte exists when it is read.
            if (r.ok() && r.data.getSize() >= 10 && bytes[0] == 'd')
            {
                try
                {
                    info = torrent::parseTorrentData (r.data.getData(), r.data.getSize());
                    found = true;
                    break;
                }
                catch (const torrent::TorrentCancelledError&)
                {
                    throw;
                }
                catch (const std::exception& e)
                {
                    lastError = e.what();
                    continue;
                }
            }
            lastError = "not cached on " + juce::URL (base).getDomain().toStdString();
        }
        if (! found)
            throw torrent::TorrentError ("torrent cache miss: " + lastError);
        // The answer is accepted only if its own info hash is the one asked for. Hex digits may
        // come in either case, so the case is ignored. A mismatch ends the search at once, without
        // trying the remaining hosts.
        if (! juce::String (info.infoHashHex).equalsIgnoreCase (juce::String (link.infoHashHex)))
        {
            log ("cache file hash mismatch, ignoring");
            return false;
        }
        // The link's trackers stay in front and the file's new ones follow. Both objects get the
        // joined list, because a later discoverPeers() announces from the link.
        appendMissing (link.trackers, info.trackers);
        info.trackers = link.trackers;
        log ("cache hit: metadata + " + juce::String ((int) link.trackers.size()) + " trackers ready");
        return true;
    }
    catch (const torrent::TorrentCancelledError&)
    {
        throw;
    }
    catch (const std::exception& e)
    {
        log (juce::String ("cache miss: ") + e.what());
        return false;
    }
}

// Returns an empty list when neither source gave a peer, and leaves it to the caller to call that
// an error. A cancel seen only by the DHT thread is swallowed there, so callers check the token
// again after this returns.
std::vector<torrent::TorrentPeerAddress> TorrentDownloadManager::Task::discoverPeers (const std::string& peerId,
                                                                                     const torrent::TorrentMagnetLink& link)
{
    // The DHT lookup runs beside the announces; the pipeline joins it before reading its peers.
    std::vector<torrent::TorrentPeerAddress> dhtPeers;
    // Ends the DHT lookup early, separately from a cancel of the whole task: once the trackers
    // have named peers, there is no point in waiting for it to run its full course.
    std::atomic<bool> stopDht { false };
    std::thread dhtThread;
    if (! manager.config.dht.routers.empty())
        dhtThread = std::thread ([this, &link, &dhtPeers, &stopDht]
        {
            try
            {
                dhtPeers = torrent::dht::getPeers (link.infoHash, 40, &cancelToken, &stopDht, manager.config.dht);
                log ("DHT done: " + juce::String ((int) dhtPeers.size()) + " peers");
            }
            catch (const torrent::TorrentCancelledError&)
            {
            }
            catch (const std::exception& e)
            {
                log (juce::String ("DHT failed: ") + e.what());
            }
        });
    // The thread works on local variables of this method, and destroying a std::thread that is
    // still joinable terminates the program. So every way out joins it first, the cancel path
    // included.
    const auto joinDht = [&]
    {
        if (dhtThread.joinable())
            dhtThread.join();
    };

    std::vector<torrent::TorrentPeerAddress> peers;
    juce::String note;
    if (link.trackers.empty())
    {
        note = "no trackers in magnet link";
    }
    else
    {
        try
        {
            log ("announcing to " + juce::String ((int) link.trackers.size()) + " trackers...");
            torrent::AnnounceOptions options;
            options.port = announcePort;
            options.event = torrent::AnnounceEvent::started;
            // The size is not known from a magnet link yet, so a nominal figure stands where the
            // announce for a torrent file passes its total length.
            peers = torrent::announceAcrossTrackers (link.trackers, link.infoHash, peerId, 65536, cancelToken, 45000, 10000, options,
                                                     &trackerAnswers);
            log ("tracker gave " + juce::String ((int) peers.size()) + " peers");
        }
        catch (const torrent::TorrentCancelledError&)
        {
            stopDht = true;
            joinDht();
            throw;
        }
        catch (const std::exception& e)
        {
            // Not fatal: the DHT may still deliver peers, so the reason is only kept for the
            // summary line in the log.
            log (juce::String ("all trackers failed: ") + e.what());
            note = e.what();
        }
    }
    if (! peers.empty())
        stopDht = true;
    joinDht();

    // Only DHT peers are checked against what is known; the tracker peers keep their place in
    // front. Trackers giving a:1 and the DHT giving a:1 and a:2 result in a:1, a:2.
    std::set<juce::String> known;
    for (const auto& p : peers)
        known.insert (peerKey (p));
    for (const auto& p : dhtPeers)
        if (known.insert (peerKey (p)).second)
            peers.push_back (p);
    log ("peer discovery done: " + juce::String ((int) peers.size()) + " peers" + (note.isNotEmpty() ? " (" + note + ")" : juce::String()));
    return peers;
}

// Asks one connected peer for the info dictionary, piece by piece and one request at a time, and
// joins the answers in order. Nothing is returned before the joined bytes match the link's hash.
// Any fault of the peer throws, and resolveMetadataFromPeers() then moves on to the next one.
torrent::TorrentFileInfo TorrentDownloadManager::Task::exchangeMetadata (torrent::TorrentPeerConnection& c,
                                                                         const torrent::TorrentMagnetLink& link)
{
    using namespace torrent;
    c.cancel.throwIfCancelled();
    int64_t size = c.metadataSize;
    // The size is the peer's own claim, so it is limited before anything is collected. Zero or
    // less means that the peer did not tell; the first reply must then carry it as total_size.
    if (size > maxMetadataBytes)
        throw TorrentError ("metadata too large: " + std::to_string (size));
    std::string buffer;
    for (int64_t piece = 0;;)
    {
        // Progress is measured in bytes received. With the protocol's 16 KiB pieces, a size of
        // 40000 leaves the buffer at 16384, 32768 and then 40000 bytes, so the loop ends after
        // three requests.
        if (size > 0 && int64_t (buffer.size()) >= size)
            break;
        c.cancel.throwIfCancelled();
        bencode::Dict request;
        // In the metadata extension message type 0 is a request, 1 carries data and 2 is a
        // refusal; the checks on the reply below follow these numbers.
        request.entries.emplace_back ("msg_type", int64_t (0));
        request.entries.emplace_back ("piece", piece);
        std::string payload;
        bencode::detail::appendTo (payload, request);
        c.sendMessage (peermsg::Extended { c.utMetadataId, payload });

        std::string reply;
        // Peers mix other messages, such as which pieces they have, between our request and its
        // answer. Up to 64 messages are read for one reply, so a peer that only chatters cannot
        // hold the task here for good.
        for (int seen = 0;; ++seen)
        {
            if (seen == 64)
                throw TorrentError ("timed out waiting for extended message");
            auto m = c.readMessage();
            // Replies are expected under extended id 1, whereas our requests go out under the
            // number the peer chose, utMetadataId.
            if (auto* e = std::get_if<peermsg::Extended> (&m); e != nullptr && e->id == 1)
            {
                reply = std::move (e->payload);
                break;
            }
        }
        if (reply.empty())
            throw TorrentError ("empty metadata response");
        // Decoding moves the view past the dictionary, so what is left in it afterwards is the raw
        // piece, which is appended as it stands.
        std::string_view rest (reply);
        const auto header = bencode::detail::decodeOne (rest);
        const auto* d = std::get_if<bencode::Dict> (&header);
        if (d == nullptr)
            throw TorrentError ("metadata response header is not a dict");
        const auto type = detail::dictGetInteger (*d, "msg_type", true, "metadata response missing msg_type");
        if (type == 2)
            throw TorrentError ("peer rejected metadata request");
        if (type != 1)
            throw TorrentError ("unexpected metadata msg_type: " + std::to_string (type));
        if (size <= 0)
        {
            const auto total = detail::dictGetInteger (*d, "total_size", true, "metadata response missing total_size");
            if (total < 1 || total > maxMetadataBytes)
                throw TorrentError ("metadata too large: " + std::to_string (total));
            size = total;
        }
        buffer.append (rest);
        // The loop ends by bytes, so a peer that answers with empty pieces would be asked forever.
        // Pieces 0 to 1023 pass this check; a reply to piece 1024 ends the exchange with an error.
        if (piece == 1024)
            throw TorrentError ("metadata piece count exceeded sanity limit");
        ++piece;
    }
    // Drops what a peer sent beyond the agreed size, so that the hash covers exactly that many
    // bytes.
    buffer.resize (size_t (size));
    // The magnet link names the SHA-1 of the bencoded info dictionary. It is taken over the bytes
    // as received, before they are parsed, because encoding a parsed dictionary again need not
    // give the same bytes.
    if (sha1Hex (buffer) != bytesToHex (link.infoHash))
        throw TorrentError ("metadata info hash mismatch");
    std::string_view view (buffer);
    const auto value = bencode::detail::decodeOne (view);
    const auto* info = std::get_if<bencode::Dict> (&value);
    if (info == nullptr)
        throw TorrentError ("metadata info is not a dict");
    return infoDictToMetainfo (*info, link.trackers, link.displayName, buffer);
}

// Tries the peers one after another until one delivers valid metadata, and throws with the last
// reason if none does. The limit of 40 attempts counts over all three rounds.
torrent::TorrentFileInfo TorrentDownloadManager::Task::resolveMetadataFromPeers (const torrent::TorrentMagnetLink& link,
                                                                                 const std::vector<torrent::TorrentPeerAddress>& peers,
                                                                                 const std::string& peerId,
                                                                                 std::unique_ptr<torrent::TorrentPeerConnection>& metadataPeer)
{
    // Tasks share the generator, hence the lock around the shuffle. The random order spreads the
    // load: tasks with the same peer list do not all begin with the same peer.
    static std::mutex shuffleMutex;
    static std::mt19937 generator (std::random_device {}());
    auto candidates = peers;
    {
        const std::lock_guard<std::mutex> g (shuffleMutex);
        std::shuffle (candidates.begin(), candidates.end(), generator);
    }
    std::string lastError = "no peers to query";
    int attempts = 0, supported = 0;
    // A seeder may refuse us while it still handshakes another connection from our address
    // (transmission does, for any torrent, so tasks started together meet it): peers that did
    // not answer are asked again after a second, then after two.
    std::vector<torrent::TorrentPeerAddress> unanswered;
    for (int round = 0; round < 3 && ! candidates.empty() && attempts < 40; ++round)
    {
        if (round > 0)
        {
            const auto until = juce::Time::getMillisecondCounter() + juce::uint32 (1000 * round);
            while (juce::Time::getMillisecondCounter() < until)
            {
                // The pause is slept in steps of 50 ms, so that a cancel is noticed at once and
                // not after the full one or two seconds.
                cancelToken.throwIfCancelled();
                wait (50);
            }
        }
        unanswered.clear();
        for (const auto& peer : candidates)
        {
            if (attempts >= 40)
                break;
            cancelToken.throwIfCancelled();
            auto c = torrent::TorrentPeerConnection::tryConnect (peer, link.infoHash, peerId, cancelToken, true,
                                                                manager.config.peerConnectTimeoutMs,
                                                                torrent::TorrentPeerConnection::maxUnknownPieceCount, false);
            // Every dial counts, answered or not. With 30 peers that all stay silent, the first
            // round uses 30 attempts, the second stops after 10 more, and there is no third.
            ++attempts;
            if (c == nullptr)
            {
                lastError = "cannot connect to peer " + peer.host + ":" + std::to_string (peer.port);
                unanswered.push_back (peer);
                continue;
            }
            // A peer that did answer but lacks the extension, or that sends bad metadata, is not
            // put on the unanswered list: asking it again would bring the same result.
            if (c->utMetadataId == 0)
            {
                lastError = "peer does not support ut_metadata";
                continue;
            }
            ++supported;
            try
            {
                auto info = exchangeMetadata (*c, link);
                // We have nothing more to say; the peer can drop this connection while the user picks files.
                c->endSending();
                metadataPeer = std::move (c);
                return info;
            }
            catch (const torrent::TorrentCancelledError&)
            {
                throw;
            }
            catch (const std::exception& e)
            {
                lastError = e.what();
            }
        }
        candidates.swap (unanswered);
    }
    log ("metadata exhausted after " + juce::String (attempts) + " peer attempts (" + juce::String (supported)
         + " supported ut_metadata): " + lastError);
    throw torrent::TorrentError ("could not fetch metadata: " + lastError);
}

//==============================================================================
void TorrentDownloadManager::Task::handleProgress (juce::int64 done, juce::int64 total)
{
    const auto now = juce::Time::getMillisecondCounter();
    double speed = 0.0;
    {
        const std::lock_guard<std::mutex> g (speedMutex);
        // The first call has no earlier reading to compare with, and over a very short gap the
        // division would give wild figures; in both cases the rate stays as it was.
        if (lastProgressMs != 0 && now - lastProgressMs > 100)
        {
            if (done > lastProgressBytes)
            {
                const auto instant = double (done - lastProgressBytes) * 1000.0 / double (now - lastProgressMs);
                // The first reading is taken as it is, later ones are smoothed. 200000 bytes in
                // 500 ms are 400000 per second; after a rate of 300000 the new one is 0.7 * 300000
                // + 0.3 * 400000 = 330000.
                speedBps = speedBps <= 0.0 ? instant : speedBps * 0.7 + instant * 0.3;
            }
            else
            {
                // Without new bytes the rate halves at each reading, 1000, 500, 250 and so on.
                // Halving alone would keep a tiny remainder for long, so anything below one
                // becomes zero.
                speedBps *= 0.5;
                if (speedBps < 1.0)
                    speedBps = 0.0;
            }
        }
        lastProgressMs = now;
        lastProgressBytes = done;
        speed = speedBps;
    }
    const bool isPaused = paused;
    const bool held = engineHeld;
    const int peers = peersConnected;
    updateSnapshot ([&] (TaskSnapshot& s)
    {
        s.bytesDone = done;
        // A report without a total must not wipe out the size already known from the metadata.
        if (total >= 1)
            s.bytesTotal = total;
        s.speedBps = isPaused ? 0.0 : speed;
        s.paused = isPaused;
        s.peers = peers;
        // Blocks asked for earlier may still be reported after a pause or a lost slot, and they
        // must not turn "paused" or "waiting" back into "downloading". Nor may a report close an
        // open selection or reopen a completed task.
        if (! held && ! s.awaitingSelection && s.state != "completed")
            s.state = "downloading";
    });
    manager.store.reportProgress (taskId, done, total);
    dispatch ([id = taskId, done, total, speed] (const TorrentDownloadManager::Listener& l)
    {
        if (l.onProgress)
            l.onProgress (id, done, total, speed);
    });
}

// Called by the engine with byte counts for all files. The entries are built anew each time, so
// the paused flags and rates have to be filled in again here; the wanted list keeps the user's
// choice visible in them.
void TorrentDownloadManager::Task::handleFileProgress (const torrent::TorrentFileInfo& info, const std::vector<char>& wanted,
                                                       const std::vector<int64_t>& fileBytes, int piecesDone, int piecesNeeded)
{
    const std::vector<juce::int64> bytes (fileBytes.begin(), fileBytes.end());
    auto entries = buildFileEntries (info, bytes, wanted);
    // The index is checked against fileCount because the flags are a plain array that does not
    // know its own length.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].paused = filePaused != nullptr && int (i) < fileCount && filePaused[i].load() != 0;

    const auto now = juce::Time::getMillisecondCounter();
    // Blocks already asked for may still land after a pause; they give a paused file no rate.
    if (! paused && lastFileBytes.size() == entries.size() && ! entries.empty() && now - lastFileProgressMs >= 300)
    {
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto delta = bytes[i] - lastFileBytes[i];
            // Unlike the rate of the whole task this one is not smoothed: 150000 new bytes in 500
            // ms show as 300000 per second. A count that stands still or falls, as after a piece
            // is dropped, gives zero.
            entries[i].speedBps = delta >= 1 ? double (delta) * 1000.0 / double (now - lastFileProgressMs) : 0.0;
        }
    }
    lastFileBytes = bytes;
    lastFileProgressMs = now;

    manager.store.reportFileBytes (taskId, bytes);
    updateSnapshot ([&] (TaskSnapshot& s)
    {
        s.files = entries;
        s.piecesDone = piecesDone;
        s.piecesNeeded = piecesNeeded;
        // When the wait for a selection ran out by time, nobody called applySelection() to clear
        // the flag. Data arriving for the files shows that the gate is behind us, so it is cleared
        // here.
        if (s.state == "selecting" || s.awaitingSelection)
        {
            s.state = "downloading";
            s.awaitingSelection = false;
        }
    });
    dispatch ([id = taskId, entries, piecesDone, piecesNeeded] (const TorrentDownloadManager::Listener& l)
    {
        if (l.onFileProgress)
            l.onFileProgress (id, entries, piecesDone, piecesNeeded);
    });
}

// The last counts are flushed before the record is closed, and the record is closed with the same
// value that a cancel uses when it should not be forgotten. A failed task stays in the table with
// its message until it is discarded or the finished ones are cleared.
void TorrentDownloadManager::Task::endAsFailed (const juce::String& message, bool logIt)
{
    if (logIt)
        ErrorLogger::logError ("Source/Utils/Downloads/TorrentDownloadManager", 1097, "Torrent download failed (" + taskId + "): " + message);
    manager.store.flushProgress (taskId);
    manager.store.finishRecord (taskId, false);
    updateSnapshot ([&] (TaskSnapshot& s)
    {
        s.state = "failed";
        s.error = message;
        s.speedBps = 0.0;
        s.peers = 0;
        for (auto& f : s.files)
            f.speedBps = 0.0;
    });
    dispatch ([id = taskId, message] (const TorrentDownloadManager::Listener& l)
    {
        if (l.onFailed)
            l.onFailed (id, message);
    });
}

// The whole life of a download, on the task's thread: get a slot, learn the metadata, wait for the
// selection, make sure of the slot again, find peers, run the engine. Each step reports failure by
// throwing; a cancel arrives as TorrentCancelledError and is kept apart from all other errors by
// the handlers at the end.
void TorrentDownloadManager::Task::run()
{
    // Gives the download slot back when the try block is left, before any handler runs.
    struct SlotGuard
    {
        TorrentDownloadManager& m;
        Task& t;
        ~SlotGuard()
        {
            const std::lock_guard<std::mutex> g (m.slotMutex);
            m.releaseSlotLocked (t, false);
            m.grantSlotsLocked();
        }
    };

    // Leaves the slot queue on every way out, so a task cancelled while waiting holds up no other.
    struct QueueGuard
    {
        TorrentDownloadManager& m;
        Task& t;
        ~QueueGuard()
        {
            // After SlotGuard has run, the task neither holds a slot nor stands in the queue, and
            // this changes nothing. It matters for a task that ended before it was given its first
            // slot.
            const std::lock_guard<std::mutex> g (m.slotMutex);
            m.releaseSlotLocked (t, false);
            m.grantSlotsLocked();
        }
    } const queued { manager, *this };

    // Slots go in the order the tasks were started: a task gets a free slot only when the
    // unpaused tasks queued before it leave it one. Otherwise whichever thread polls first wins,
    // and with one slot a later task could run before an earlier one.
    const auto haveSlot = [this]
    {
        const std::lock_guard<std::mutex> g (manager.slotMutex);
        manager.grantSlotsLocked();
        return holdsSlot;
    };

    try
    {
        if (! haveSlot())
        {
            updateSnapshot ([] (TaskSnapshot& s)
            {
                // A task paused before it started keeps saying so; "waiting" would hide that it
                // will not take a slot when one is free.
                if (! s.paused)
                    s.state = "waiting";
            });
            cancelToken.throwIfCancelled();
            for (;;)
            {
                // Slots are polled for, so a free one is picked up within about 150 ms even if
                // nobody grants it. The token is checked in every turn, which lets a queued task
                // be cancelled.
                wait (150);
                if (haveSlot())
                    break;
                cancelToken.throwIfCancelled();
            }
            updateSnapshot ([this] (TaskSnapshot& s)
            {
                // A pause can land between the grant and this update. Its state is then left
                // alone, and "resolving" becomes the stage that a resume brings back.
                if (s.state == "paused")
                    runningState = "resolving";
                else
                    s.state = "resolving";
            });
        }
        const SlotGuard slot { manager, *this };

        const auto peerId = torrent::makePeerId();
        // Held until the run ends: the port announced is one nobody else answers on.
        const torrent::HeldPort heldPort;
        // When no port is held, 6881, the customary BitTorrent port, is announced instead. The
        // same number goes into the first announces and the later ones, so the trackers see one
        // client.
        announcePort = heldPort.port() != 0 ? heldPort.port() : uint16_t (6881);
        const auto bootstrap = manager.config.bootstrapTrackers ? manager.config.bootstrapTrackers() : std::vector<std::string> {};
        torrent::TorrentFileInfo info;
        torrent::TorrentMagnetLink link;
        std::vector<torrent::TorrentPeerAddress> peers;
        std::unique_ptr<torrent::TorrentPeerConnection> metadataPeer;

        if (isMagnet)
        {
            link = torrent::parseMagnetLink (source.toStdString());
            // The general trackers go behind the link's own, so the cut below drops them first.
            // With a limit of 3, own trackers a, b and general ones c, d leave a, b, c.
            appendMissing (link.trackers, bootstrap);
            if (link.trackers.size() > maxTrackersPerTask)
                link.trackers.resize (maxTrackersPerTask);
            // A cache hit skips the discovery, so peers stays empty and is filled after the file
            // selection, further down.
            if (! lookUpCaches (link, info))
            {
                peers = discoverPeers (peerId, link);
                // A cancel during discovery ends as cancelled, not as "no peers".
                cancelToken.throwIfCancelled();
                if (peers.empty())
                    throw torrent::TorrentError ("no peers found via trackers or DHT");
                info = resolveMetadataFromPeers (link, peers, peerId, metadataPeer);
            }
        }
        else
        {
            // startTorrentDownload() has already read and checked the file. Using its result means
            // the download does not depend on the file still being there, or unchanged, when a
            // slot comes free.
            if (preparsedInfo != nullptr)
            {
                info = *preparsedInfo;
            }
            else
            {
                juce::MemoryBlock raw;
                if (! torrentFile.loadFileAsData (raw))
                    throw torrent::TorrentError ("cannot read torrent file: " + torrentFile.getFullPathName().toStdString());
                info = torrent::parseTorrentData (raw.getData(), raw.getSize());
            }
            appendMissing (info.trackers, bootstrap);
            if (info.trackers.size() > maxTrackersPerTask)
                info.trackers.resize (maxTrackersPerTask);
        }

        // Metadata is known.
        const std::vector<char> allWanted (info.files.size(), 1);
        auto entries = buildFileEntries (info, {}, allWanted);
        // Counts from an earlier session belong to files by index only. They are used when the
        // number of files is the same; otherwise every file starts at zero until the engine
        // reports.
        if (! entries.empty() && resumeSeed.fileBytes.size() == entries.size())
            for (size_t i = 0; i < entries.size(); ++i)
                entries[i].bytesDone = resumeSeed.fileBytes[i];
        fileCount = int (entries.size());
        if (fileCount > 0)
        {
            filePaused.reset (new std::atomic<uint8_t>[size_t (fileCount)]);
            for (int i = 0; i < fileCount; ++i)
            {
                // The stored list may be shorter than the file list; files beyond its end start
                // unpaused. Flag and entry are set together, so that the snapshot shows what the
                // engine will be told.
                const bool p = size_t (i) < resumeSeed.filePaused.size() && resumeSeed.filePaused[size_t (i)] != 0;
                filePaused[i] = p ? 1 : 0;
                entries[size_t (i)].paused = p;
            }
        }
        juce::File location;
        {
            // applyOutputDir() reads name and multiFile on other threads, so they are set under
            // its mutex, together with the folder read for the path.
            const std::lock_guard<std::mutex> g (outputMutex);
            multiFile = info.multiFile;
            name = info.name;
            location = multiFile ? outputDir.getChildFile (name) : outputDir;
        }
        updateSnapshot ([&] (TaskSnapshot& s)
        {
            s.name = info.name;
            s.bytesTotal = info.totalLength;
            s.files = entries;
            s.infoHash = info.infoHashHex;
            s.outputPath = location.getFullPathName();
            s.awaitingSelection = waitForSelection;
            const juce::String stage = waitForSelection ? "selecting" : "downloading";
            // A paused or parked task keeps saying so; it shows the stage once it runs again.
            if (s.state == "paused" || (parked && s.state == "waiting"))
                runningState = stage;
            else
                s.state = stage;
        });
        dispatch ([id = taskId, n = info.name, total = juce::int64 (info.totalLength), entries] (const TorrentDownloadManager::Listener& l)
        {
            if (l.onMetadata)
                l.onMetadata (id, n, total, entries);
        });

        if (waitForSelection)
        {
            log (taskId + ": selection gate open");
            const auto opened = juce::Time::getMillisecondCounter();
            juce::String reason;
            // Ends with a selection, after selectionFallbackMs, or with a cancel, which throws
            // just below. If the time runs out, selection is still empty and every file is taken.
            // The task keeps its slot while it waits here, unless it is paused.
            while (! cancelToken.isCancelled())
            {
                {
                    const std::lock_guard<std::mutex> g (selectionMutex);
                    if (selectionSet)
                    {
                        reason = "user selection";
                        break;
                    }
                }
                if (juce::Time::getMillisecondCounter() - opened > manager.config.selectionFallbackMs)
                {
                    reason = "5min fallback";
                    break;
                }
                wait (100);
            }
            cancelToken.throwIfCancelled();
            log (taskId + ": selection gate released (" + reason + ")");
        }

        // This copy is the choice used from here on, for the record, the wanted flags and the
        // engine, so all three agree even if selectFiles() is called again.
        std::vector<int> chosen;
        {
            const std::lock_guard<std::mutex> g (selectionMutex);
            chosen = selection;
        }
        juce::File folder;
        {
            const std::lock_guard<std::mutex> g (outputMutex);
            // Setting the flag and reading the folder under one lock leaves no gap: a change by
            // setOutputDir() is either seen here or refused.
            outputLocked = true;
            folder = outputDir;
        }
        // The folder existed when the task was made but may have gone since, for instance while
        // the task was queued, so it is created again where possible.
        if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
            if (folder.getFullPathName().isEmpty() || ! folder.createDirectory())
                throw torrent::TorrentError ("cannot create save folder: " + folder.getFullPathName().toStdString());
        target = folder.getChildFile (info.name);

        if (! info.infoHashHex.empty())
        {
            // Registered before the first byte is fetched, so the counts reported later have a
            // record to go to and resumeTask() can find the download. The files are stored with
            // their layout only; byte counts and paused flags are kept in lists of their own.
            TorrentResumeStore::Registration reg;
            reg.infoHash = info.infoHashHex;
            reg.source = isMagnet ? source : torrentFile.getFullPathName();
            reg.outputDir = folder.getFullPathName();
            reg.name = info.name;
            reg.selected = chosen;
            reg.files = buildFileEntries (info, {}, allWanted);
            reg.filePaused = resumeSeed.filePaused;
            manager.store.registerTask (taskId, reg);
        }

        std::vector<char> wanted (info.files.size(), 1);
        if (! chosen.empty())
        {
            // Indices outside the file list are skipped. With four files and a choice of 0, 2 and
            // 9 the flags become 1, 0, 1, 0. An empty choice leaves them all at 1.
            std::fill (wanted.begin(), wanted.end(), 0);
            for (auto i : chosen)
                if (i >= 0 && size_t (i) < wanted.size())
                    wanted[size_t (i)] = 1;
        }

        // A task paused on the way here gave its slot back: it goes on only with one again.
        if (! haveSlot())
        {
            for (;;)
            {
                cancelToken.throwIfCancelled();
                wait (100);
                if (haveSlot())
                    break;
            }
        }

        // Peers are at hand only if the metadata came from peers. A torrent file, or a magnet link
        // answered by a cache, looks for them here, after the user has chosen, so no tracker is
        // told about it earlier.
        if (peers.empty())
        {
            updateSnapshot ([] (TaskSnapshot& s)
            {
                s.state = "fetching";
                s.awaitingSelection = false;
            });
            if (! isMagnet)
            {
                // Only the magnet branch asks the DHT, so a torrent file without any tracker has
                // nowhere to get peers from and fails at once.
                if (info.trackers.empty())
                    throw torrent::TorrentError ("torrent has no usable tracker");
                torrent::AnnounceOptions options;
                options.port = announcePort;
                options.event = torrent::AnnounceEvent::started;
                peers = torrent::announceAcrossTrackers (info.trackers, info.infoHash, peerId, info.totalLength, cancelToken, 45000, 10000,
                                                         options, &trackerAnswers);
            }
            else
            {
                peers = discoverPeers (peerId, link);
                cancelToken.throwIfCancelled();
            }
            if (peers.empty())
                throw torrent::TorrentError ("no peers available via trackers or DHT");
        }

        // The download dials the metadata peer again; a peer that still holds the first
        // connection (transmission does until its next sweep) refuses the second one.
        if (metadataPeer != nullptr)
        {
            metadataPeer->closeAndAwaitPeer (manager.config.peerConnectTimeoutMs);
            metadataPeer.reset();
        }

        // The trackers that answered are asked again at their intervals while the download runs;
        // the peers they name later join it.
        torrent::PeerFeed laterPeers;
        // The reannouncer is declared after the feed it is given, so it is destroyed first, also
        // when the engine throws.
        torrent::TrackerReannouncer::Settings reannounce;
        reannounce.minIntervalMs = manager.config.minReannounceMs;
        torrent::TrackerReannouncer reannouncer (trackerAnswers, isMagnet ? link.infoHash : info.infoHash, peerId, announcePort,
                                                 [this, total = juce::int64 (info.totalLength)]
                                                 {
                                                     // Called for the bytes still missing at the time of
                                                     // an announce, hence the lock. The count may exceed
                                                     // the total for a moment, as after a resume; 1200
                                                     // done of 1000 is told as 0 and not as a negative
                                                     // number.
                                                     const std::lock_guard<std::mutex> g (snapshotMutex);
                                                     return std::max<juce::int64> (0, total - snapshot.bytesDone);
                                                 },
                                                 laterPeers, reannounce);
        // Blocks for the whole transfer; what follows treats a normal return as completion, and
        // cancels and errors must arrive as exceptions. The callbacks and pointers refer to locals
        // and members of this task, so these have to outlive the call. No list of chosen files
        // means all of them.
        torrent::downloadTorrent (info, peers, folder, peerId, cancelToken,
                                  [this] (int64_t done, int64_t total) { handleProgress (done, total); },
                                  chosen.empty() ? nullptr : &chosen,
                                  [this, &info, &wanted] (const std::vector<int64_t>& bytes, int d, int n)
                                  { handleFileProgress (info, wanted, bytes, d, n); },
                                  &engineHeld,
                                  [this] (int n)
                                  {
                                      peersConnected = n;
                                      updateSnapshot ([n] (TaskSnapshot& s) { s.peers = n; });
                                  },
                                  filePaused.get(), &laterPeers);
        reannouncer.finish (true);

        const auto result = folder.getChildFile (info.name);
        TorrentFinishedTask done;
        done.infoHash = info.infoHashHex;
        done.name = info.name;
        done.output = result.getFullPathName();
        done.source = isMagnet ? source : torrentFile.getFullPathName();
        done.bytesTotal = info.totalLength;
        // Stored before the state changes: whoever reads "completed" and then calls
        // removeFinishedTask() can already find the entry.
        manager.store.recordCompletion (taskId, done);
        updateSnapshot ([&] (TaskSnapshot& s)
        {
            s.state = "completed";
            s.outputPath = result.getFullPathName();
            s.bytesDone = s.bytesTotal;
            s.speedBps = 0.0;
            s.peers = 0;
            // Only wanted files are shown as full. A file that was not selected may hold some
            // bytes from pieces shared with its neighbours and keeps its own count.
            for (size_t i = 0; i < s.files.size() && i < wanted.size(); ++i)
                if (wanted[i] != 0)
                {
                    s.files[i].bytesDone = s.files[i].length;
                    s.files[i].speedBps = 0.0;
                    s.files[i].paused = false;
                }
        });
        dispatch ([id = taskId, result] (const TorrentDownloadManager::Listener& l)
        {
            if (l.onCompleted)
                l.onCompleted (id, result);
            // The task's listener comes first, then the application-wide handler. The handler is
            // copied under the lock and called outside it, so it may call setCompletedHandler()
            // without a deadlock.
            std::function<void (const juce::String&, const juce::File&)> handler;
            {
                const std::lock_guard<std::mutex> g (completedHandlerMutex());
                handler = completedHandler();
            }
            if (handler)
                handler (id, result);
        });
    }
    catch (const torrent::TorrentCancelledError&)
    {
        manager.store.flushProgress (taskId);
        // The record is dropped or kept as the canceller asked. The store is settled before the
        // state reads "cancelled" and before the listener hears of it.
        manager.store.finishRecord (taskId, forgetOnCancel);
        updateSnapshot ([] (TaskSnapshot& s)
        {
            s.state = "cancelled";
            s.speedBps = 0.0;
            s.peers = 0;
            for (auto& f : s.files)
                f.speedBps = 0.0;
        });
        dispatch ([id = taskId] (const TorrentDownloadManager::Listener& l)
        {
            if (l.onCancelled)
                l.onCancelled (id);
        });
        // An empty target means the cancel came before a folder was settled, and an empty path
        // must not reach the trash. A file that cannot be moved stays where it is and is only
        // logged.
        if (trashOnCancel && target.getFullPathName().isNotEmpty())
        {
            // A single file still being fetched carries its partial name.
            for (const auto& f : { target, torrent::TorrentOutputWriter::partialFileFor (target) })
                if (f.exists())
                    if (const auto trashed = korvo::platform::Trash::moveToTrash (f); trashed.failed())
                        log ("kept " + f.getFullPathName() + ": " + trashed.getErrorMessage());
        }
        // Comes last, after the listener call was posted: the posted closure may destroy this
        // task, though its destructor waits until the thread has left run().
        dispatchRemoval();
    }
    catch (const std::exception& e)
    {
        endAsFailed (e.what() != nullptr ? juce::String (e.what()) : juce::String(), true);
    }
    catch (...)
    {
        endAsFailed ("unknown internal error", false);
    }
}

//==============================================================================
TorrentDownloadManager::Config TorrentDownloadManager::defaultConfig()
{
    Config c;
    c.resumeFile = AppPaths::locate ("torrent_resume.json");
    // Given as functions and not as lists, so each task reads the trackers when it starts and sees
    // a list that was refreshed in the meantime.
    c.bootstrapTrackers = [] { return TorrentTrackerList::shared().get(); };
    c.refreshTrackers = [] { TorrentTrackerList::shared().refreshIfStale(); };
    // KORVO_TORRENT_CACHES (bases separated by spaces) replaces the caches; with the public
    // services off there are none unless named there.
    const bool off = OnlineService::publicServicesOff();
    if (! off)
        c.cacheBases = { "https://itorrents.org", "https://torrage.info", "https://btcache.me" };
    // A variable that is set but holds only spaces leaves no caches at all, since the assignment
    // replaces the list and the empty texts are removed below.
    if (const char* named = std::getenv ("KORVO_TORRENT_CACHES"))
        c.cacheBases = juce::StringArray::fromTokens (juce::String (named), " ", "");
    c.cacheBases.removeEmptyStrings();
    // KORVO_DHT_ROUTERS ("host:port" texts separated by spaces) likewise replaces the routers.
    if (! off)
        c.dht.routers = torrent::dht::defaultRouters();
    if (const char* named = std::getenv ("KORVO_DHT_ROUTERS"))
    {
        // Cleared even if the variable names nothing. An empty router list switches the DHT off,
        // because discoverPeers() then does not start its thread.
        c.dht.routers.clear();
        for (const auto& r : juce::StringArray::fromTokens (juce::String (named), " ", ""))
            if (r.isNotEmpty())
                c.dht.routers.push_back (r.toStdString());
    }
    return c;
}

// The store is built from config.resumeFile, so config has to be declared before store in the
// class: members are initialised in that order whatever this list says.
TorrentDownloadManager::TorrentDownloadManager (Config c)
    : config (std::move (c)), store (config.resumeFile), alive (std::make_shared<bool> (true))
{
    // The records must be loaded before maxConcurrent is read, or the user's stored limit would
    // not be applied.
    store.load();
    maxConcurrent = store.getMaxConcurrent();
    if (config.refreshTrackers)
        config.refreshTrackers();
}

// The flag goes first, so that closures still in the message queue leave the manager alone. The
// tasks are then taken out under the lock and destroyed without it, which can take seconds, and
// the save comes last so that it includes what the ending tasks wrote to the store.
TorrentDownloadManager::~TorrentDownloadManager()
{
    *alive = false;
    TaskTable gone;
    {
        const std::lock_guard<std::mutex> g (tasksMutex);
        gone.swap (tasks);
    }
    gone.clear(); // each task fires its token and joins its thread
    store.saveNow();
}

namespace
{
std::atomic<TorrentDownloadManager*> createdInstance { nullptr };
}

TorrentDownloadManager& TorrentDownloadManager::getInstance()
{
    static TorrentDownloadManager instance (defaultConfig());
    // Published only after the constructor has finished; release here and acquire in
    // getInstanceIfCreated() make sure that a reader of the pointer sees a complete object.
    createdInstance.store (&instance, std::memory_order_release);
    return instance;
}

// Null until getInstance() has been called. For callers that must not start the manager, with its
// store and tracker refresh, just by asking.
TorrentDownloadManager* TorrentDownloadManager::getInstanceIfCreated()
{
    return createdInstance.load (std::memory_order_acquire);
}

// One handler serves all tasks, and a new one replaces the old. It is looked up when a completion
// is delivered, so a change also applies to downloads already running; an empty function switches
// it off.
void TorrentDownloadManager::setCompletedHandler (std::function<void (const juce::String&, const juce::File&)> handler)
{
    const std::lock_guard<std::mutex> g (completedHandlerMutex());
    completedHandler() = std::move (handler);
}

// Every other state counts as active, "paused" and "waiting" included, for the duplicate check as
// well as for pausing all tasks.
bool TorrentDownloadManager::isEnded (const juce::String& state)
{
    return state == "completed" || state == "failed" || state == "cancelled";
}

juce::String TorrentDownloadManager::createTask (bool isMagnet, const juce::String& magnet, const juce::File& torrentFile,
                                                 const juce::File& folder, TorrentDownloadManager::Listener listener, bool waitForSelection,
                                                 const std::vector<int>* selection, const ResumeSeed* seed,
                                                 std::shared_ptr<const torrent::TorrentFileInfo> info)
{
    // Held until the thread is started, so nobody can find, pause or erase a task that is only
    // half set up.
    const std::lock_guard<std::mutex> g (tasksMutex);
    const auto number = nextTaskNumber.fetch_add (1) + 1;
    const auto id = "torrent-" + juce::String (number);
    auto task = std::make_unique<Task> (*this, id, isMagnet, magnet, torrentFile, folder, std::move (listener), waitForSelection,
                                        selection != nullptr ? *selection : std::vector<int> {},
                                        seed != nullptr ? *seed : ResumeSeed {}, std::move (info));
    auto* t = task.get();
    tasks[id] = std::move (task);
    {
        // Numbers only grow, and tasks are made one at a time under tasksMutex: the queue stays sorted.
        const std::lock_guard<std::mutex> q (slotMutex);
        // Ticket and queue entry must be in place before start(): run() asks for a slot right
        // away, and a task missing from the queue would never be given one.
        t->slotTicket = number;
        slotQueue.push_back (t);
    }
    t->start();
    return id;
}

// Returns an empty id for every refusal. The duplicate flag is only ever set to true, so a caller
// has to clear it first in order to tell a duplicate from a bad link or a missing folder.
juce::String TorrentDownloadManager::startMagnetDownload (const juce::String& magnet, const juce::File& folder, TorrentDownloadManager::Listener listener,
                                                          bool waitForSelection, const std::vector<int>* selection,
                                                          const ResumeSeed* seed, bool* duplicateFlag)
{
    if (! magnet.trim().startsWith ("magnet:") || ! folder.isDirectory())
        return {};
    std::string hash;
    try
    {
        hash = torrent::parseMagnetLink (magnet.toStdString()).infoHashHex;
    }
    catch (const std::exception&)
    {
        return {};
    }
    if (hasActiveTaskWithHash (hash, {}))
    {
        if (duplicateFlag != nullptr)
            *duplicateFlag = true;
        return {};
    }
    return createTask (true, magnet, {}, folder, std::move (listener), waitForSelection, selection, seed, nullptr);
}

// Reads and parses the file on the caller's thread, so a broken file is refused at once and not
// later as a failed task. The parsed result is handed on to the task, and the same rules for the
// empty id and the duplicate flag apply as for magnet links.
juce::String TorrentDownloadManager::startTorrentDownload (const juce::File& torrentFile, const juce::File& folder, TorrentDownloadManager::Listener listener,
                                                           bool waitForSelection, const std::vector<int>* selection,
                                                           const ResumeSeed* seed, bool* duplicateFlag)
{
    if (! torrentFile.existsAsFile() || ! folder.isDirectory())
        return {};
    juce::MemoryBlock raw;
    if (! torrentFile.loadFileAsData (raw))
        return {};
    std::shared_ptr<const torrent::TorrentFileInfo> info;
    try
    {
        info = std::make_shared<const torrent::TorrentFileInfo> (torrent::parseTorrentData (raw.getData(), raw.getSize()));
    }
    catch (const std::exception&)
    {
        return {};
    }
    if (hasActiveTaskWithHash (info->infoHashHex, {}))
    {
        if (duplicateFlag != nullptr)
            *duplicateFlag = true;
        return {};
    }
    return createTask (false, {}, torrentFile, folder, std::move (listener), waitForSelection, selection, seed, std::move (info));
}

// True means that the task exists, not that the choice still took effect; a task already past its
// selection step keeps the files it began with.
bool TorrentDownloadManager::selectFiles (const juce::String& taskId, std::vector<int> indices)
{
    log ("selectFiles called: " + taskId + " with " + juce::String ((int) indices.size()) + " files");
    const std::lock_guard<std::mutex> g (tasksMutex);
    const auto it = tasks.find (taskId);
    if (it == tasks.end())
        return false;
    it->second->applySelection (std::move (indices));
    return true;
}

// Needs slotMutex. Walks the queue from the oldest ticket, passing over paused tasks without
// removing them. With a limit of 2, one active download and the queue 3 (paused), 5, 7, task 5
// gets the slot and 3, 7 remain. If the limit was lowered below the active count, nothing is
// granted until enough tasks have ended.
void TorrentDownloadManager::grantSlotsLocked()
{
    const auto limit = maxConcurrent.load (std::memory_order_acquire);
    for (auto it = slotQueue.begin(); it != slotQueue.end() && activeDownloads < limit;)
    {
        auto* t = *it;
        if (t->isPaused())
        {
            ++it;
            continue;
        }
        it = slotQueue.erase (it);
        ++activeDownloads;
        t->slotGranted();
    }
}

// Needs slotMutex. A pause passes requeue as true and keeps the task's place; an ending task
// passes false and leaves the queue altogether. Calling it again for a task that has already left
// does nothing, which the guards and the destructor rely on.
void TorrentDownloadManager::releaseSlotLocked (Task& t, bool requeue)
{
    const auto byTicket = [] (const Task* a, int ticket) { return a->slotTicket < ticket; };
    // The binary search needs the queue sorted by ticket, and inserting at the position found
    // keeps it so. Pausing task 5 with 2 and 7 in the queue gives 2, 5, 7, so once resumed it is
    // served before 7.
    const auto at = std::lower_bound (slotQueue.begin(), slotQueue.end(), t.slotTicket, byTicket);
    if (t.holdsSlot)
    {
        if (activeDownloads > 0)
            --activeDownloads;
        t.slotReleased();
        if (requeue)
            slotQueue.insert (at, &t);
    }
    else if (! requeue && at != slotQueue.end() && *at == &t)
    {
        slotQueue.erase (at);
    }
}

void TorrentDownloadManager::setPausedLocked (Task& t, bool paused)
{
    // The paused mark must be set before the slot is given back: the next grant would otherwise
    // find the task unpaused in the queue and might return the slot to it.
    t.setPausedLocked (paused);
    if (paused)
        releaseSlotLocked (t, true);
}

bool TorrentDownloadManager::pauseTask (const juce::String& taskId, bool paused)
{
    {
        const std::lock_guard<std::mutex> g (tasksMutex);
        const auto it = tasks.find (taskId);
        if (it == tasks.end())
            return false;
        const std::lock_guard<std::mutex> q (slotMutex);
        setPausedLocked (*it->second, paused);
        // Serves both directions: after a pause the freed slot goes to the next task in line,
        // after a resume the task gets one at once if any is free.
        grantSlotsLocked();
    }
    // Done after both locks are released, so that work in the store does not hold up other users
    // of the task table or the slots.
    if (paused)
        store.flushProgress (taskId);
    return true;
}

void TorrentDownloadManager::pauseAllTasks (bool paused)
{
    juce::StringArray ids;
    {
        // All at once: pausing one must not hand its slot to another that is about to be paused,
        // and resuming gives the slots to the oldest tasks.
        const std::lock_guard<std::mutex> g (tasksMutex);
        const std::lock_guard<std::mutex> q (slotMutex);
        // Tasks that have ended are left out, so that "completed" or "failed" is not overwritten
        // by "paused".
        for (auto& [id, t] : tasks)
            if (! isEnded (t->getSnapshotCopy().state))
            {
                ids.add (id);
                setPausedLocked (*t, paused);
            }
        grantSlotsLocked();
    }
    if (paused)
        for (const auto& id : ids)
            store.flushProgress (id);
}

// Only asks for the cancel and returns without waiting. The task's thread notices the token,
// closes its record and then posts its own removal from the table, so the task can still be seen
// for a while after this call.
bool TorrentDownloadManager::cancelDownload (const juce::String& taskId, bool forgetRecord, bool moveToTrash)
{
    {
        const std::lock_guard<std::mutex> g (tasksMutex);
        const auto it = tasks.find (taskId);
        if (it == tasks.end())
            return false;
        it->second->requestCancel (forgetRecord, moveToTrash);
    }
    store.flushProgress (taskId);
    return true;
}

// What happens depends on the state: a task still under way is cancelled with its record and files
// kept, a failed one loses its record and its table entry, and a completed one leaves the finished
// list without its files being touched.
void TorrentDownloadManager::discardTask (const juce::String& taskId)
{
    TaskSnapshot s;
    if (! getSnapshot (taskId, s))
        return;
    if (s.state != "completed" && s.state != "failed")
    {
        cancelDownload (taskId, false, false);
        return;
    }
    if (s.state == "failed")
    {
        if (s.infoHash.isNotEmpty())
            store.removeRecord (s.infoHash);
    }
    else if (s.infoHash.isNotEmpty() && removeFinishedTask (s.infoHash, false))
    {
        return;
    }
    eraseTask (taskId);
}

void TorrentDownloadManager::eraseTask (const juce::String& taskId)
{
    // Declared before the lock, so it is destroyed after it: locals go in reverse order, and the
    // wait for the task's thread happens with tasksMutex free.
    std::unique_ptr<Task> gone;
    const std::lock_guard<std::mutex> g (tasksMutex);
    const auto it = tasks.find (taskId);
    if (it != tasks.end())
    {
        gone = std::move (it->second);
        tasks.erase (it);
    }
}

// True means that the entry was found, not that the files are gone. With moveToTrash the entry is
// dropped only after the move succeeded, so a failed move leaves it listed. onTrashed is called on
// the message thread, and only when a move was really tried.
bool TorrentDownloadManager::removeFinishedTask (const juce::String& infoHash, bool moveToTrash,
                                                 std::function<void (const juce::Result&)> onTrashed)
{
    juce::String output;
    bool found = false;
    for (const auto& f : store.getFinished())
        if (f.infoHash.equalsIgnoreCase (infoHash))
        {
            output = f.output;
            found = true;
            break;
        }
    if (! found)
        return false;

    // A stored path that is empty or relative becomes an empty File and counts as nothing to move.
    // A link whose target is missing does not "exist", so it is tested for separately and still
    // goes to the trash.
    const auto files = juce::File::isAbsolutePath (output) ? juce::File (output) : juce::File();
    if (! moveToTrash || files == juce::File() || (! files.exists() && ! files.isSymbolicLink()))
    {
        forgetFinished (infoHash);
        return true;
    }

    // A rename, but one that can wait on the file system: never on the caller's thread.
    juce::Thread::launch ([this, alive = alive, files, hash = infoHash, done = std::move (onTrashed)]
    {
        const auto result = korvo::platform::Trash::moveToTrash (files);
        if (result.failed())
            log ("kept " + files.getFullPathName() + ": " + result.getErrorMessage());
        // The worker itself uses nothing of the manager, which may be destroyed while the move is
        // running. The members are touched only back on the message thread, after the alive flag
        // has been checked.
        juce::MessageManager::callAsync ([this, alive, hash, result, done]
        {
            if (! *alive)
                return;
            if (result.wasOk())
                forgetFinished (hash);
            if (done)
                done (result);
        });
    });
    return true;
}

void TorrentDownloadManager::forgetFinished (const juce::String& infoHash)
{
    // With no such entry in the store the table is left as it is.
    if (! store.removeFinished (infoHash))
        return;

    // Collects the tasks so that they are destroyed after the lock below is released, as in
    // eraseTask().
    std::vector<std::unique_ptr<Task>> gone;
    const std::lock_guard<std::mutex> g (tasksMutex);
    for (auto it = tasks.begin(); it != tasks.end();)
    {
        const auto s = it->second->getSnapshotCopy();
        // Only completed tasks go. A new download of the same torrent may be running under the
        // same hash and must stay.
        if (s.state == "completed" && s.infoHash.equalsIgnoreCase (infoHash))
        {
            gone.push_back (std::move (it->second));
            it = tasks.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

// Joins each record's separate lists into its file entries by index. A list shorter than the file
// list means zero bytes and not paused for the rest, and an empty selection means that every file
// is selected.
std::vector<TorrentDownloadManager::ResumableTask> TorrentDownloadManager::getResumableTasks() const
{
    std::vector<ResumableTask> out;
    for (const auto& r : store.getRecords())
    {
        ResumableTask t { r.infoHash, r.source, r.outputDir, r.name, r.selected, r.savedAt, r.bytesDone, r.bytesTotal, r.files };
        for (size_t i = 0; i < t.files.size(); ++i)
        {
            auto& f = t.files[i];
            f.bytesDone = i < r.fileBytes.size() ? r.fileBytes[i] : 0;
            f.paused = i < r.filePaused.size() && r.filePaused[i] != 0;
            f.selected = r.selected.empty() || std::find (r.selected.begin(), r.selected.end(), int (i)) != r.selected.end();
        }
        out.push_back (std::move (t));
    }
    return out;
}

// Starts a new task under a new id from a stored record, without a listener and without waiting
// for a selection, as the record already holds one. An empty id means that there is no such
// record, that its folder is gone or that the source can no longer be used.
juce::String TorrentDownloadManager::resumeTask (const juce::String& infoHash)
{
    ResumeSeed seed;
    juce::String source, outputDir;
    std::vector<int> selected;
    bool found = false;
    for (const auto& r : store.getRecords())
        if (r.infoHash == infoHash)
        {
            source = r.source;
            outputDir = r.outputDir;
            selected = r.selected;
            seed.bytesDone = r.bytesDone;
            seed.fileBytes = r.fileBytes;
            seed.filePaused = r.filePaused;
            found = true;
            break;
        }
    if (! found)
        return {};
    // A relative or empty path from the store is refused by the test below, and a missing folder
    // is not created: its drive may just not be connected.
    const juce::File folder (outputDir);
    if (! juce::File::isAbsolutePath (outputDir) || ! folder.isDirectory())
        return {};
    const auto* sel = selected.empty() ? nullptr : &selected;
    if (source.startsWith ("magnet:"))
        return startMagnetDownload (source, folder, {}, false, sel, &seed, nullptr);
    if (! juce::File::isAbsolutePath (source))
        return {};
    return startTorrentDownload (juce::File (source), folder, {}, false, sel, &seed, nullptr);
}

// An empty hash matches nothing, since several tasks may not know theirs. Ended tasks do not
// count, so a failed or finished torrent can be started again while its old entry is still in the
// table.
bool TorrentDownloadManager::hasActiveTaskWithHash (const juce::String& infoHash, const juce::String& excludeTaskId) const
{
    if (infoHash.isEmpty())
        return false;
    const std::lock_guard<std::mutex> g (tasksMutex);
    for (const auto& [id, t] : tasks)
    {
        if (id == excludeTaskId)
            continue;
        const auto s = t->getSnapshotCopy();
        if (! isEnded (s.state) && s.infoHash.equalsIgnoreCase (infoHash))
            return true;
    }
    return false;
}

juce::String TorrentDownloadManager::buildMagnetUri (const juce::String& infoHash, const juce::String& name)
{
    const auto h = infoHash.toLowerCase().trim();
    // 40 hex digits are the 20 bytes of a SHA-1 info hash; any other length gives an empty text
    // and not a link that cannot work.
    if (h.length() != 40)
        return {};
    auto uri = "magnet:?xt=urn:btih:" + h;
    if (name.isNotEmpty())
        uri << "&dn=" << juce::URL::addEscapeChars (name, true);
    int added = 0;
    for (const auto& t : getBootstrapTrackers())
    {
        // Tested before each tracker is added, so the last one may carry the link past 4000
        // characters: at 3990 one more is still appended, and then the loop ends.
        if (added == 12 || uri.length() > 4000)
            break;
        uri << "&tr=" << juce::URL::addEscapeChars (juce::String (t), true);
        ++added;
    }
    return uri;
}

juce::String TorrentDownloadManager::fetchTorrentFileFromUrl (const juce::String& url, int timeoutMs)
{
    return fetchTorrentFileFromUrl (url, timeoutMs, AppPaths::locate ("torrents"));
}

// Returns the path of the stored file, or an empty text on any failure. The content is parsed
// before anything is written, so only valid torrents reach the folder.
juce::String TorrentDownloadManager::fetchTorrentFileFromUrl (const juce::String& url, int timeoutMs, const juce::File& folder)
{
    HttpClient::Options o;
    o.timeoutMs = timeoutMs;
    o.maxBodyBytes = maxTorrentFileBytes;
    const auto r = HttpClient::getBytes (url, o);
    if (! r.ok() || r.data.getSize() < 10 || static_cast<const char*> (r.data.getData())[0] != 'd')
        return {};
    std::string hash;
    try
    {
        hash = torrent::parseTorrentData (r.data.getData(), r.data.getSize()).infoHashHex;
    }
    catch (const std::exception&)
    {
        return {};
    }
    if (! folder.createDirectory())
        return {};
    ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    // Named after the info hash and not after the URL, so the same torrent from two addresses ends
    // in one file, and no text from outside gets into the path. The random part of the temporary
    // name keeps two fetches of it from writing into each other.
    const auto file = folder.getChildFile (juce::String (hash) + ".torrent");
    // Written private to a temp file first: a reader never sees half a file.
    const auto temp = folder.getChildFile (juce::String (hash) + ".part" + juce::String (juce::Random::getSystemRandom().nextInt64() & 0xffffff));
    {
        // The block closes the stream before the file is moved.
        juce::FileOutputStream out (temp);
        if (! out.openedOk())
            return {};
        ::chmod (temp.getFullPathName().toRawUTF8(), 0600);
        // A small file sits in the stream's buffer until the flush: a full disk fails there.
        if (! out.write (r.data.getData(), r.data.getSize()) || (out.flush(), out.getStatus().failed()))
        {
            temp.deleteFile();
            return {};
        }
    }
    // Both names lie in one folder, so the move is a rename and no second copy. If it fails the
    // temporary file is removed, so that none pile up.
    if (! temp.moveFileTo (file))
    {
        temp.deleteFile();
        return {};
    }
    return file.getFullPathName();
}

std::vector<std::string> TorrentDownloadManager::getBootstrapTrackers()
{
    return TorrentTrackerList::shared().get();
}

// Each copy is consistent in itself, but the tasks run on while the list is built, so two entries
// need not show the same moment.
std::vector<TorrentDownloadManager::TaskSnapshot> TorrentDownloadManager::getSnapshots() const
{
    std::vector<TaskSnapshot> out;
    const std::lock_guard<std::mutex> g (tasksMutex);
    for (const auto& [id, t] : tasks)
        out.push_back (t->getSnapshotCopy());
    return out;
}

bool TorrentDownloadManager::getSnapshot (const juce::String& taskId, TaskSnapshot& out) const
{
    const std::lock_guard<std::mutex> g (tasksMutex);
    const auto it = tasks.find (taskId);
    if (it == tasks.end())
        return false;
    out = it->second->getSnapshotCopy();
    return true;
}

// Counts paused and queued tasks too, so it can be higher than getActiveDownloadSlots(), which
// counts only those that hold a slot.
int TorrentDownloadManager::getActiveTaskCount() const
{
    const std::lock_guard<std::mutex> g (tasksMutex);
    int n = 0;
    for (const auto& [id, t] : tasks)
        if (! isEnded (t->getSnapshotCopy().state))
            ++n;
    return n;
}

int TorrentDownloadManager::getActiveDownloadSlots() const
{
    const std::lock_guard<std::mutex> g (slotMutex);
    return activeDownloads;
}

std::vector<TorrentDownloadManager::FinishedTask> TorrentDownloadManager::getFinishedTasks() const
{
    return store.getFinished();
}

bool TorrentDownloadManager::removeResumable (const juce::String& infoHash)
{
    return store.removeRecord (infoHash);
}

// Takes completed and failed tasks out of the table along with the store's finished list.
// Cancelled ones are not handled here, as they post their own removal.
void TorrentDownloadManager::clearFinished()
{
    store.clearFinished();
    std::vector<std::unique_ptr<Task>> gone;
    const std::lock_guard<std::mutex> g (tasksMutex);
    for (auto it = tasks.begin(); it != tasks.end();)
    {
        const auto state = it->second->getSnapshotCopy().state;
        if (state == "completed" || state == "failed")
        {
            gone.push_back (std::move (it->second));
            it = tasks.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

void TorrentDownloadManager::setMaxConcurrent (int n)
{
    // Values outside 1 to 10 are pulled to the nearest end, 0 to 1 and 25 to 10, so at least one
    // download can always run. The clamped value is also the one stored.
    n = juce::jlimit (1, 10, n);
    maxConcurrent.store (n, std::memory_order_release);
    {
        // A higher limit takes effect at once for queued tasks. A lower one stops no running
        // download; the number falls as tasks end or are paused.
        const std::lock_guard<std::mutex> g (slotMutex);
        grantSlotsLocked();
    }
    store.setMaxConcurrent (n);
}

void TorrentDownloadManager::setSpeedLimitBps (juce::int64 bps)
{
    // A negative limit is stored as 0.
    store.setSpeedLimitBps (std::max<juce::int64> (0, bps));
}

// Gives an empty File when nothing usable is stored. The path is checked first because juce::File
// expects an absolute one. The folder may no longer exist, so callers have to look.
juce::File TorrentDownloadManager::getLastSaveDir() const
{
    const auto dir = store.getLastSaveDir();
    return dir.isEmpty() || ! juce::File::isAbsolutePath (dir) ? juce::File() : juce::File (dir);
}

// Anything but an existing folder is ignored, and the folder remembered before stays.
void TorrentDownloadManager::setLastSaveDir (const juce::File& folder)
{
    if (folder.isDirectory())
        store.setLastSaveDir (folder.getFullPathName());
}

// Ignored for a folder that does not exist, for an unknown task and for a task that has already
// fixed its folder. The caller is not told which.
void TorrentDownloadManager::setOutputDir (const juce::String& taskId, const juce::File& folder)
{
    if (! folder.isDirectory())
        return;
    const std::lock_guard<std::mutex> g (tasksMutex);
    const auto it = tasks.find (taskId);
    if (it != tasks.end())
        it->second->applyOutputDir (folder);
}

void TorrentDownloadManager::saveNow()
{
    store.saveNow();
}
