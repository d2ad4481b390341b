/*
 * Downloads the wanted pieces of a torrent from several peers at once, checks them against their
 * hashes and writes them into the output files. One Job holds the shared state: a queue of piece
 * indices that worker threads move through a request pipeline, one connection each, to the writer
 * and then the counters. The calling thread sets the Job up, accepts pieces already on disk,
 * gathers connections, starts the workers and dials further peers while they run. Once the workers
 * are joined, it fetches the unfinished pieces itself. Separate mutexes guard the parts of the
 * Job, and a cancel or a disk error ends every phase.
 */
#include "Torrent/PieceEngine.h"
#include "Torrent/OutputWriter.h"
#include "Torrent/Sha1.h"

#include <deque>
#include <utility>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace torrent
{
namespace engine_detail
{
using Connection = std::unique_ptr<TorrentPeerConnection>;

// Sleeps without looking at the cancel token, so a caller that loops on it has to check the token
// between calls and keep the steps short.
void waitMs (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}

// Identity of a peer for the known and bad sets: the same host on two ports counts as two peers.
std::string peerKey (const TorrentPeerAddress& p)
{
    return p.host + ":" + std::to_string (p.port);
}

// State of one downloadTorrent call, shared by its threads. It keeps references to the caller's
// info, id, token and writer, so these must outlive it. Two nestings of locks occur: the state
// mutex is taken inside the report mutex and inside the queue mutex. Taking them the other way
// round could deadlock.
struct Job
{
    Job (const TorrentFileInfo& i, const std::string& id, TorrentCancelToken& c, ProgressCallback p, FileProgressCallback fp,
         PeersCallback pr, const std::atomic<bool>* pa, const std::atomic<uint8_t>* fpa, TorrentOutputWriter& w)
        : info (i), peerId (id), cancel (c), progress (std::move (p)), fileProgress (std::move (fp)), peersReport (std::move (pr)),
          paused (pa), filePaused (fpa), writer (w)
    {
    }

    const TorrentFileInfo& info;
    const std::string& peerId;
    TorrentCancelToken& cancel;
    ProgressCallback progress;
    FileProgressCallback fileProgress;
    PeersCallback peersReport;
    const std::atomic<bool>* paused;
    const std::atomic<uint8_t>* filePaused;
    TorrentOutputWriter& writer;

    int pieceCount = 0;
    // wanted has one entry per file, needed and done one per piece. wanted and needed are filled
    // before the first thread starts and only read afterwards, so they need no lock; done changes
    // under the state mutex.
    std::vector<uint8_t> wanted, needed, done;
    int neededCount = 0;
    int64_t wantedTotal = 0;
    // Verified bytes per file, unwanted files included, while doneBytes counts wanted files only.
    // A piece on the border of two files can therefore raise an unwanted file's entry without
    // moving the total.
    std::vector<int64_t> fileBytes;
    // Per file, its pieces not done yet, and the files whose pieces all are but that still carry
    // their partial name; both under the state mutex.
    std::vector<int64_t> piecesLeft;
    std::vector<size_t> readyFiles;
    std::atomic<int64_t> doneBytes { 0 };
    std::atomic<int> piecesDone { 0 };
    std::atomic<int> activePeers { 0 };
    std::mutex stateMutex, reportMutex, queueMutex, connectionsMutex, failureMutex;
    // Piece indices waiting for a worker. A worker takes an index out before it works on it, so
    // two workers do not fetch the same piece.
    std::deque<int> queue;
    std::map<int, TorrentRequestPipeline::Piece> started; // blocks of queued pieces a worker gave up; under the queue's mutex
    int piecesHeld = 0;                                   // in the workers' pipelines; under the queue's mutex
    // The peers in the order they are tried, growing as a tracker names new ones; under its mutex.
    std::mutex orderMutex;
    std::vector<TorrentPeerAddress> order;
    std::set<std::string> known;
    size_t nextPeer = 0;
    std::vector<Connection> connections;
    // Set once enough connections are gathered, to stop the connector threads; under the
    // connections mutex.
    bool enough = false;
    std::map<int, int> failures;
    std::string lastDiskError; // the text of the first piece the disk refused; under the failure mutex
    std::atomic<bool> diskFailed { false }; // the disk refused a piece: the download ends, no peer is to blame
    // Dated 100 s back so that the first report passes the 400 ms limit. The differences are
    // unsigned, so they also hold when the millisecond counter wraps.
    juce::uint32 lastProgress = juce::Time::getMillisecondCounter() - 100000;
    juce::uint32 lastFileProgress = lastProgress;
    juce::uint32 lastPeers = 0;

    // The cursor gives each entry to one caller only, so two threads do not dial the same entry
    // until retryAllPeers rewinds it.
    bool takeUntried (TorrentPeerAddress& peer)
    {
        const std::lock_guard<std::mutex> lock (orderMutex);
        if (nextPeer >= order.size())
            return false;
        peer = order[nextPeer++];
        return true;
    }

    void retryAllPeers()
    {
        const std::lock_guard<std::mutex> lock (orderMutex);
        nextPeer = 0;
    }

    // New peers go behind the cursor's position and are reached in turn; a peer named again is
    // ignored, even if it was tried and failed before.
    void addPeers (const std::vector<TorrentPeerAddress>& peers)
    {
        const std::lock_guard<std::mutex> lock (orderMutex);
        for (const auto& p : peers)
            if (known.insert (peerKey (p)).second)
                order.push_back (p);
    }

    std::vector<TorrentPeerAddress> orderCopy()
    {
        const std::lock_guard<std::mutex> lock (orderMutex);
        return order;
    }

    bool queueHasWork()
    {
        const std::lock_guard<std::mutex> lock (queueMutex);
        return ! queue.empty();
    }

    int64_t pieceStart (int index) const { return int64_t (index) * info.pieceLength; }
    // The last piece may be shorter: with pieces of 100 bytes and 250 in total, piece 2 starts at
    // 200 and has min (100, 50) = 50 bytes.
    int64_t pieceSize (int index) const { return std::min (info.pieceLength, info.totalLength - pieceStart (index)); }

    // Counts a verified piece once and spreads its bytes over the files it touches. With pieces of
    // 100, file A at 0..150 and file B at 150..200, piece 1 adds 50 bytes to each, and completes A
    // if piece 0 is already done. Call it only after the data is on disk, since it can release a
    // file for renaming.
    void markDone (int index, int64_t size)
    {
        {
            const std::lock_guard<std::mutex> lock (stateMutex);
            // A second call for the same piece must change nothing, or the byte totals and
            // piecesLeft would be counted twice.
            if (done[size_t (index)])
                return;
            done[size_t (index)] = 1;
            const auto start = pieceStart (index), end = start + size;
            for (size_t f = 0; f < info.files.size(); ++f)
            {
                const auto& file = info.files[f];
                // A file of length 0 claims the piece at its offset.
                const auto first = file.offset / info.pieceLength, last = (file.offset + std::max<int64_t> (file.length, 1) - 1) / info.pieceLength;
                if (index >= first && index <= last && piecesLeft[f] > 0 && --piecesLeft[f] == 0)
                    readyFiles.push_back (f);
                const auto overlap = std::min (end, file.offset + file.length) - std::max (start, file.offset);
                if (overlap <= 0)
                    continue;
                fileBytes[f] += overlap;
                if (wanted[f])
                    doneBytes += overlap;
            }
        }
        ++piecesDone;
    }

    // Files whose pieces are all verified take their own names.
    void finishReady()
    {
        std::vector<size_t> ready;
        {
            const std::lock_guard<std::mutex> lock (stateMutex);
            // The list is taken over under the lock and the files are finished outside it, so
            // other workers can go on marking pieces. The swap also gives each entry to a single
            // thread.
            ready.swap (readyFiles);
        }
        for (const auto f : ready)
            writer.finishFile (f);
    }

    // At the end of a call: every complete file, also one whose earlier finishing failed.
    void finishAll()
    {
        finishReady();
        std::vector<size_t> complete;
        {
            const std::lock_guard<std::mutex> lock (stateMutex);
            for (size_t f = 0; f < piecesLeft.size(); ++f)
                if (piecesLeft[f] == 0)
                    complete.push_back (f);
        }
        for (const auto f : complete)
            writer.finishFile (f);
    }

    bool isDone (int index)
    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        return done[size_t (index)] != 0;
    }

    // Limited to one report per 400 ms unless forced or all wanted bytes are in. The callback runs
    // with the report mutex held, so calls from different workers come one at a time, and a slow
    // callback holds up the others.
    void reportProgress (bool force = false)
    {
        const std::lock_guard<std::mutex> lock (reportMutex);
        const auto now = juce::Time::getMillisecondCounter();
        if (! force && now - lastProgress < 400 && doneBytes < wantedTotal)
            return;
        lastProgress = now;
        if (progress)
            progress (doneBytes, wantedTotal);
    }

    void reportFiles (bool force = false)
    {
        const std::lock_guard<std::mutex> lock (reportMutex);
        const auto now = juce::Time::getMillisecondCounter();
        if (! force && now - lastFileProgress < 400 && piecesDone < neededCount)
            return;
        lastFileProgress = now;
        // Held during the callback because fileBytes is passed as it stands and other workers add
        // to it.
        const std::lock_guard<std::mutex> state (stateMutex);
        if (fileProgress)
            fileProgress (fileBytes, force ? neededCount : piecesDone.load(), neededCount);
    }

    void reportPeers (bool force = false)
    {
        const std::lock_guard<std::mutex> lock (reportMutex);
        const auto now = juce::Time::getMillisecondCounter();
        // Zero means nothing has been reported yet, so the first count goes out at once; later
        // ones are at least a second apart unless forced.
        if (! force && lastPeers != 0 && now - lastPeers < 1000)
            return;
        lastPeers = now;
        if (peersReport)
            peersReport (activePeers);
    }

    // A wanted file that the user paused overlaps the piece.
    bool heldByPausedFile (int index) const
    {
        // Without the array no file can be paused on its own. With it, there must be one entry per
        // file of the torrent, as it is indexed by file number.
        if (filePaused == nullptr)
            return false;
        const auto start = pieceStart (index), end = start + info.pieceLength;
        for (size_t f = 0; f < info.files.size(); ++f)
        {
            const auto& file = info.files[f];
            // Half-open ranges overlap when each starts before the other ends. An empty file
            // counts as one byte here, matching the piece it claims in markDone.
            if (wanted[f] && filePaused[f].load() != 0 && file.offset < end && start < file.offset + std::max<int64_t> (file.length, 1))
                return true;
        }
        return false;
    }

    Connection connect (const TorrentPeerAddress& peer)
    {
        // No extension handshake is asked for, as the metainfo is already known. awaitUnchoke
        // keeps its default of true, so the start-up exchange includes the wait for the peer's
        // unchoke.
        return TorrentPeerConnection::tryConnect (peer, info.infoHash, peerId, cancel, false, 5000, uint32_t (pieceCount));
    }

    // True when the piece is on disk and counted; write errors are a plain false.
    bool store (int index, const std::string& bytes)
    {
        try
        {
            if (diskFailed)
                return false;
            // The order matters: the piece is written first, then counted, and only then may a
            // file it completes take its own name. Counting first could rename a file whose last
            // bytes are not written yet.
            writer.write (pieceStart (index), bytes);
            throttleGlobalBandwidth ((long long) bytes.size());
            markDone (index, int64_t (bytes.size()));
            finishReady();
            reportProgress();
            reportFiles();
            reportPeers();
            return true;
        }
        catch (const TorrentCancelledError&)
        {
            // A cancel must pass through as an exception; taken by the handler below it would be
            // recorded as a disk error.
            throw;
        }
        catch (const std::exception& e)
        {
            const std::lock_guard<std::mutex> lock (failureMutex);
            // Only the first failure leaves its text. The flag turns true before the text is set,
            // but takeDiskError needs the same mutex, so a thread that sees the flag still gets
            // the full text.
            if (! diskFailed.exchange (true))
                lastDiskError = e.what();
            return false;
        }
    }

    std::string takeDiskError()
    {
        const std::lock_guard<std::mutex> lock (failureMutex);
        return std::exchange (lastDiskError, {});
    }

    // True when the piece is on disk and counted; peer and write errors are a plain false.
    bool fetch (TorrentPeerConnection& c, int index, int timeoutMs)
    {
        std::string bytes;
        try
        {
            if (diskFailed)
                return false;
            bytes = c.downloadPiece (info, index, timeoutMs);
        }
        catch (const TorrentCancelledError&)
        {
            throw;
        }
        catch (const std::exception&)
        {
            return false;
        }
        return store (index, bytes);
    }

    // A piece left a worker's pipeline, fetched or failed; a failed one goes back for another
    // worker while it has retries left.
    void settle (int index, bool failed)
    {
        int before = 0;
        if (failed)
        {
            const std::lock_guard<std::mutex> lock (failureMutex);
            // The old count decides: the first three failures see 0, 1 and 2 and requeue the
            // piece, the fourth sees 3 and leaves it to the sweep. The failure lock is released
            // before the queue lock is taken.
            before = failures[index]++;
        }
        const std::lock_guard<std::mutex> lock (queueMutex);
        // The held count and the requeue change under one lock; otherwise another worker could see
        // an empty queue with nothing held and quit just before the piece comes back.
        --piecesHeld;
        if (failed && before < 3)
            queue.push_back (index);
    }

    // Pieces a worker gave up go first, to be picked up again soon, with the blocks they have.
    void handBack (TorrentRequestPipeline* pipeline)
    {
        if (pipeline == nullptr || pipeline->empty())
            return;
        auto held = pipeline->release();
        const std::lock_guard<std::mutex> lock (queueMutex);
        piecesHeld -= int (held.size());
        // Walked backwards because each push goes to the front: held pieces 5, 7, 9 are pushed as
        // 9, 7, 5 and stand in the queue as 5, 7, 9 again.
        for (auto it = held.rbegin(); it != held.rend(); ++it)
        {
            queue.push_front (it->index);
            // Only a piece with received blocks is worth keeping; without an entry in started the
            // next worker begins it afresh.
            if (it->received > 0)
                started[it->index] = std::move (*it);
        }
    }

    // No piece is queued, and none is held by a worker that might still give it back.
    bool nothingLeft()
    {
        // Both values must be read under one lock, as pieces move between the queue and the
        // workers.
        const std::lock_guard<std::mutex> lock (queueMutex);
        return queue.empty() && piecesHeld == 0;
    }

    struct Pick
    {
        // queueEmpty: nothing queued and nothing taken in this call. nothingLeft: in addition no
        // worker holds a piece. heldBack: at least one piece was passed over because of a paused
        // file.
        bool queueEmpty = false, nothingLeft = false, heldBack = false;
    };

    // Takes pieces the peer has from the front of the queue until the request window is full;
    // the ones it passes over go to the back.
    Pick fill (TorrentPeerConnection& c, TorrentRequestPipeline& pipeline)
    {
        Pick pick;
        std::vector<TorrentRequestPipeline::Piece> taken;
        {
            const std::lock_guard<std::mutex> lock (queueMutex);
            // Rounds up, so a short last block counts: 40000 bytes in blocks of 16384 give (40000
            // + 16383) / 16384 = 3.
            const auto blocksOf = [&] (int index) { return int ((pieceSize (index) + TorrentPeerConnection::blockSize - 1) / TorrentPeerConnection::blockSize); };
            int blocks = 0;
            // The limit is fixed before the loop, so pieces moved to the back are not looked at
            // twice in one call, and a long queue does not keep the lock for more than 1024
            // entries. The last piece taken may exceed the window, since wantsPiece only asks
            // whether there is still room.
            for (size_t looked = 0, n = std::min<size_t> (queue.size(), 1024); looked < n && pipeline.wantsPiece (blocks); ++looked)
            {
                const auto index = queue.front();
                queue.pop_front();
                // Pieces found on disk leave the queue here: taken as work, a resumed download's
                // would count as misses until the worker gave up its peer.
                if (! needed[size_t (index)] || isDone (index))
                {
                    started.erase (index);
                    continue;
                }
                const auto held = heldByPausedFile (index);
                if (held || ! c.hasPiece (index))
                {
                    pick.heldBack = pick.heldBack || held;
                    queue.push_back (index);
                    continue;
                }
                TorrentRequestPipeline::Piece p;
                p.index = index;
                if (const auto s = started.find (index); s != started.end())
                {
                    p = std::move (s->second);
                    started.erase (s);
                }
                // A piece taken over from another worker needs only its missing blocks, so it uses
                // up less of the window.
                blocks += int (p.state.empty() ? blocksOf (index) : p.state.size() - p.received);
                taken.push_back (std::move (p));
            }
            // Raised under the same lock that took the pieces out of the queue, so they are
            // visible to nothingLeft at every moment, in one place or the other.
            piecesHeld += int (taken.size());
            pick.queueEmpty = queue.empty() && taken.empty();
            pick.nothingLeft = pick.queueEmpty && piecesHeld == 0;
        }
        for (size_t i = 0; i < taken.size(); ++i)
        {
            auto& p = taken[i];
            try
            {
                if (isDone (p.index))
                    settle (p.index, false);
                else if (p.state.empty())
                    pipeline.addPiece (p.index);
                else
                    pipeline.addPiece (std::move (p));
            }
            catch (...)
            {
                // Back to the queue, or a worker could wait for ever on pieces nobody holds.
                const std::lock_guard<std::mutex> lock (queueMutex);
                for (auto j = taken.size(); j-- > i;)
                    queue.push_front (taken[j].index);
                piecesHeld -= int (taken.size() - i);
                throw;
            }
        }
        return pick;
    }

    // Takes the pointer by reference and empties it, so a second call does nothing and the peer is
    // subtracted only once. Any pipeline on the connection must be gone before this, as it refers
    // to the connection.
    void dropConnection (Connection& c)
    {
        if (c != nullptr)
        {
            c.reset();
            --activePeers;
        }
    }

    // Body of one worker thread, which owns its connection. Each pass fills the pipeline and polls
    // it, waits, or swaps the peer. Exceptions from the loop end it quietly, because one that
    // leaves a std::thread would end the process; the caller checks the token and the piece states
    // after joining.
    void worker (Connection conn)
    {
        int misses = 0, changes = 0;
        std::unique_ptr<TorrentRequestPipeline> pipeline;
        juce::uint32 chokedSince = 0;
        try
        {
            while (! cancel.isCancelled() && ! diskFailed)
            {
                // A paused worker keeps its connection and its held pieces, and still notices a
                // cancel within about 200 ms.
                while (paused != nullptr && paused->load())
                {
                    cancel.throwIfCancelled();
                    waitMs (200);
                }

                bool swap = conn == nullptr || ! conn->isConnected();
                if (! swap)
                {
                    if (pipeline == nullptr)
                        pipeline = std::make_unique<TorrentRequestPipeline> (*conn, info);
                    try
                    {
                        if (conn->peerChoking)
                        {
                            // Nothing waits on a choking peer: its pieces go to the others.
                            handBack (pipeline.get());
                            if (chokedSince == 0)
                                chokedSince = juce::Time::getMillisecondCounter();
                            // Checked after its own pieces were handed back, so a choked worker
                            // leaves only when no other worker could need it.
                            if (nothingLeft())
                                break;
                            if (juce::Time::getMillisecondCounter() - chokedSince < 30000)
                            {
                                // The pipeline is empty here; the poll serves to read the peer's
                                // messages, among them the Unchoke that clears peerChoking.
                                pipeline->poll (200);
                                continue;
                            }
                            swap = true;
                        }
                        else
                        {
                            chokedSince = 0;
                            const auto pick = fill (*conn, *pipeline);
                            if (! pipeline->empty())
                            {
                                misses = 0;
                                if (auto done = pipeline->poll (200))
                                {
                                    // The store runs before settle is entered, so the piece still
                                    // counts as held while it is written and other workers do not
                                    // leave early. A hash mismatch skips the store and counts as a
                                    // failure.
                                    settle (done->index, ! done->verified || ! store (done->index, done->bytes));
                                }
                                else if (! pipeline->empty() && pipeline->msSinceProgress() > 120000)
                                {
                                    // Two minutes without progress are treated like a broken
                                    // connection: the handler below returns the pieces and drops
                                    // the peer.
                                    throw TorrentError ("piece " + std::to_string (pipeline->front()) + " timed out");
                                }
                                continue;
                            }
                            if (pick.nothingLeft)
                                break;
                            // Other workers hold the last pieces and may yet give some back.
                            if (pick.queueEmpty)
                            {
                                pipeline->poll (200);
                                continue;
                            }
                            if (pick.heldBack)
                            {
                                // The pause is the user's doing, so it does not count as a miss
                                // and the peer is kept.
                                waitMs (200);
                                continue;
                            }
                            // The peer lacks what is left; its Have messages arrive meanwhile.
                            if (misses < 32)
                            {
                                // Up to 32 polls of at most 50 ms give the peer about 1.6 s to
                                // announce a piece before it is swapped.
                                pipeline->poll (50);
                                ++misses;
                                continue;
                            }
                            swap = true;
                        }
                    }
                    catch (const TorrentCancelledError&)
                    {
                        throw;
                    }
                    catch (const std::exception&)
                    {
                        // A broken or stalled connection: its pieces go back, the peer is swapped.
                        handBack (pipeline.get());
                        pipeline.reset();
                        dropConnection (conn);
                        swap = true;
                    }
                }

                // Swap the peer for the next untried one.
                if (changes > 15)
                    break;
                if (conn != nullptr && ! conn->isConnected())
                {
                    // Done before the dialling below, which can take seconds per peer, so that
                    // other workers can pick the pieces up at once.
                    handBack (pipeline.get());
                    pipeline.reset();
                    dropConnection (conn);
                }
                // The new peer is connected before the old one is let go: when nobody answers, a
                // worker with a slow or choking peer still has that one and tries it again.
                Connection fresh;
                TorrentPeerAddress next;
                while (fresh == nullptr && ! cancel.isCancelled() && takeUntried (next))
                    fresh = connect (next);
                if (fresh != nullptr)
                {
                    handBack (pipeline.get());
                    pipeline.reset();
                    dropConnection (conn);
                    conn = std::move (fresh);
                    ++activePeers;
                    reportPeers();
                    misses = 0;
                    chokedSince = 0;
                }
                else
                {
                    waitMs (300);
                }
                // Counts every attempt, also one that found no peer, and is never reset. The
                // worker stops after 16; with no connection and no untried peer that takes about
                // 16 * 300 ms, just under 5 s.
                ++changes;
            }
        }
        catch (const std::exception&)
        {
        }
        // Runs after an exception too. Pieces kept here would leave piecesHeld above zero, and the
        // other workers would wait for them until a cancel.
        handBack (pipeline.get());
        pipeline.reset();

        if (conn != nullptr && conn->isConnected())
        {
            // A live connection is left for the sweep and stays in the count of active peers; the
            // sweep subtracts it if it has to drop it.
            const std::lock_guard<std::mutex> lock (connectionsMutex);
            connections.push_back (std::move (conn));
        }
        else
        {
            dropConnection (conn);
        }
    }
};
} // namespace engine_detail
using namespace engine_detail;

// Runs the whole download on the calling thread and returns once all wanted files are complete.
// Throws TorrentError when there are no peers, the piece count is out of range, no peer answers,
// the disk refuses data or pieces stay missing, and TorrentCancelledError on a cancel. A null or
// empty selection means every file.
void downloadTorrent (const TorrentFileInfo& info, const std::vector<TorrentPeerAddress>& peers, const juce::File& outputFolder,
                      const std::string& peerId, TorrentCancelToken& cancel, ProgressCallback progress,
                      const std::vector<int>* selection, FileProgressCallback fileProgress, const std::atomic<bool>* paused,
                      PeersCallback peersReport, const std::atomic<uint8_t>* filePaused, PeerFeed* morePeers)
{
    if (peers.empty())
        throw TorrentError ("no peers available");
    const auto pieceCount = int64_t (info.pieceHashes.size());
    if (pieceCount == 0 || pieceCount > maxPieceCount)
        throw TorrentError ("unreasonable piece count");

    TorrentOutputWriter writer (info, outputFolder);
    // A call that fails or is cancelled takes away the empty files and folders it made; files
    // holding verified pieces stay, under their partial names, for the next attempt.
    struct Leftovers
    {
        TorrentOutputWriter& writer;
        bool keep = false;
        // Declared after the writer, so on every way out this runs while the writer still exists.
        // keep is set only once the files are finished.
        ~Leftovers()
        {
            if (! keep)
                writer.removeCreatedLeftovers();
        }
    } leftovers { writer };
    Job job (info, peerId, cancel, std::move (progress), std::move (fileProgress), std::move (peersReport), paused, filePaused, writer);
    job.pieceCount = int (pieceCount);
    // The disk refused a piece: the download ends with the writer's reason at once. Asking other
    // peers would only fill the disk again, and dropping the ones that served it blames them.
    const auto endOnDiskError = [&job]
    {
        if (! job.diskFailed)
            return;
        // No connection is used after this, so the count is set to zero and reported by force
        // before the exception leaves.
        job.activePeers = 0;
        job.reportPeers (true);
        throw TorrentError (job.takeDiskError());
    };
    const auto fileCount = info.files.size();

    job.wanted.assign (fileCount, 1);
    if (selection != nullptr && ! selection->empty())
    {
        std::fill (job.wanted.begin(), job.wanted.end(), 0);
        bool any = false;
        for (const auto i : *selection)
            if (i >= 0 && size_t (i) < fileCount)
                job.wanted[size_t (i)] = 1, any = true;
        // A selection that names only files outside the torrent is treated like none: every file
        // is wanted.
        if (! any)
            std::fill (job.wanted.begin(), job.wanted.end(), 1);
    }

    job.needed.assign (size_t (pieceCount), 0);
    job.done.assign (size_t (pieceCount), 0);
    job.fileBytes.assign (fileCount, 0);
    const auto pieceRange = [&] (const TorrentFileInfo::FileEntry& f)
    {
        // First and last piece of a file, both inclusive. With pieces of 100, a file at 150 of
        // length 100 spans 1 to 249 / 100 = 2. An empty file at 200 gets 2 to 2; without the
        // minimum length of 1 its last piece would be 1, before its first.
        return std::make_pair (f.offset / info.pieceLength, (f.offset + std::max<int64_t> (f.length, 1) - 1) / info.pieceLength);
    };
    job.piecesLeft.assign (fileCount, 0);
    for (size_t f = 0; f < fileCount; ++f)
        if (const auto [first, last] = pieceRange (info.files[f]); first < pieceCount)
            job.piecesLeft[f] = std::min<int64_t> (last, pieceCount - 1) - first + 1;
    for (size_t f = 0; f < fileCount; ++f)
    {
        if (! job.wanted[f])
            continue;
        job.wantedTotal += info.files[f].length;
        const auto [first, last] = pieceRange (info.files[f]);
        for (auto p = first; p <= last && p < pieceCount; ++p)
            if (! job.needed[size_t (p)])
                job.needed[size_t (p)] = 1, ++job.neededCount;
    }

    job.order = peers;
    for (const auto& p : peers)
        job.known.insert (peerKey (p));
    {
        // The generator is shared by all calls in the process, and std::mt19937 is not safe for
        // use by several threads, hence the mutex.
        static std::mutex shuffleMutex;
        const std::lock_guard<std::mutex> lock (shuffleMutex);
        static std::mt19937 generator { std::random_device{}() };
        std::shuffle (job.order.begin(), job.order.end(), generator);
    }

    // Files advance side by side: the queue takes one piece of each wanted file in turn.
    {
        std::vector<uint8_t> listed (size_t (pieceCount), 0);
        std::vector<std::vector<int>> lists;
        for (size_t f = 0; f < fileCount; ++f)
        {
            // An empty file adds nothing to the queue. A piece that is needed for such a file
            // alone is therefore fetched by the sweep.
            if (! job.wanted[f] || info.files[f].length < 1)
                continue;
            std::vector<int> list;
            const auto [first, last] = pieceRange (info.files[f]);
            for (auto p = first; p <= last && p < pieceCount; ++p)
                if (job.needed[size_t (p)] && ! listed[size_t (p)])
                    listed[size_t (p)] = 1, list.push_back (int (p));
            lists.push_back (std::move (list));
        }
        // Round by round: lists {0, 1, 2} and {3} give the queue 0, 3, 1, 2.
        for (size_t round = 0;; ++round)
        {
            bool any = false;
            for (const auto& l : lists)
                if (round < l.size())
                    job.queue.push_back (l[round]), any = true;
            if (! any)
                break;
        }
    }

    // Data already on disk from an earlier attempt.
    {
        std::vector<int> toCheck;
        for (int p = 0; p < pieceCount; ++p)
            if (job.needed[size_t (p)])
                toCheck.push_back (p);
        std::atomic<size_t> next { 0 };
        const auto checkLoop = [&]
        {
            while (! cancel.isCancelled())
            {
                // The atomic counter gives each thread a different entry, so no piece is hashed
                // twice.
                const auto i = next++;
                if (i >= toCheck.size())
                    break;
                const auto p = toCheck[i];
                const auto bytes = writer.readRange (job.pieceStart (p), job.pieceSize (p));
                // Missing or wrong data is no error here: the piece stays undone and is
                // downloaded.
                if (! bytes.empty() && sha1Hex (bytes) == info.pieceHashes[size_t (p)])
                    job.markDone (p, int64_t (bytes.size()));
            }
        };
        if (toCheck.size() > 1)
        {
            std::vector<std::thread> threads;
            // hardware_concurrency may return 0 when it is unknown; the result stays between 1 and
            // 4.
            const auto n = std::min (std::max (int (std::thread::hardware_concurrency()), 1), 4);
            for (int i = 0; i < n; ++i)
                threads.emplace_back (checkLoop);
            for (auto& t : threads)
                t.join();
        }
        else
        {
            checkLoop();
        }
        // Thrown only after the joins, since destroying a std::thread that is still joinable ends
        // the process.
        cancel.throwIfCancelled();
        // Files found whole on disk take their names now, with no check thread reading them.
        job.finishReady();
        if (job.piecesDone > 0)
        {
            job.reportProgress();
            job.reportFiles();
        }
    }

    // Everything needed was on disk already, so the call ends without dialling a peer.
    if (job.piecesDone >= job.neededCount)
    {
        writer.flushAll();
        job.finishAll();
        leftovers.keep = true;
        job.reportFiles (true);
        job.reportProgress (true);
        return;
    }

    // Connection phase. A seeder may refuse us while it still handshakes another connection from
    // our address (transmission does, for any torrent): when nobody answered, ask again after a
    // second, then after two.
    for (int round = 0; round < 3; ++round)
    {
        if (round > 0)
        {
            const auto until = juce::Time::getMillisecondCounter() + juce::uint32 (1000 * round);
            while (juce::Time::getMillisecondCounter() < until)
            {
                cancel.throwIfCancelled();
                juce::Thread::sleep (50);
            }
            job.retryAllPeers();
        }
        // More connections than pieces would have nothing to do: a torrent of three pieces wants
        // 3, a large one 8.
        const auto wantedConnections = size_t (std::min<int64_t> (pieceCount, 8));
        std::vector<std::thread> connectors;
        for (int i = 0; i < 8; ++i)
        {
            connectors.emplace_back ([&]
            {
                try
                {
                    while (! cancel.isCancelled())
                    {
                        {
                            const std::lock_guard<std::mutex> lock (job.connectionsMutex);
                            if (job.enough)
                                break;
                        }
                        TorrentPeerAddress p;
                        if (! job.takeUntried (p))
                            break;
                        auto c = job.connect (p);
                        if (c == nullptr)
                            continue;
                        const std::lock_guard<std::mutex> lock (job.connectionsMutex);
                        // Checked again because the dialling ran without the lock and other
                        // threads may have filled the list meanwhile. A surplus connection is
                        // closed when c goes out of scope, after the lock is released.
                        if (job.enough || job.connections.size() >= wantedConnections)
                            break;
                        job.connections.push_back (std::move (c));
                        job.enough = job.connections.size() >= wantedConnections;
                    }
                }
                catch (const std::exception&)
                {
                }
            });
        }
        for (auto& t : connectors)
            t.join();
        cancel.throwIfCancelled();
        job.activePeers = int (job.connections.size());
        job.reportPeers();
        if (! job.connections.empty())
            break;
        if (round == 2)
            throw TorrentError ("could not connect to any peer");
    }

    // Download phase: one worker per connection. While they run, peers a tracker names later
    // are dialled whenever fewer workers run than connections are wanted.
    {
        const auto wantedConnections = int (std::min<int64_t> (pieceCount, 8));
        std::vector<Connection> owned;
        // Leaves job.connections empty, so that after the joins it holds just the connections the
        // workers put back.
        owned.swap (job.connections);
        std::vector<std::thread> workers;
        std::atomic<int> running { 0 };
        const auto startWorker = [&] (Connection c)
        {
            // Raised before the thread starts; raised inside it, the loop below could read 0 and
            // stop while the first workers are still starting.
            ++running;
            workers.emplace_back ([&job, &running, c = std::move (c)]() mutable
            {
                job.worker (std::move (c));
                --running;
            });
        };
        for (auto& c : owned)
            startWorker (std::move (c));
        try
        {
            while (running > 0 && ! cancel.isCancelled() && ! job.diskFailed)
            {
                waitMs (100);
                if (morePeers != nullptr)
                    job.addPeers (morePeers->take());
                TorrentPeerAddress next;
                // Dialling happens on this thread, so peers are added one at a time, and only
                // while pieces are queued and the download is not paused.
                if (running < wantedConnections && ! (paused != nullptr && paused->load()) && job.queueHasWork() && job.takeUntried (next))
                {
                    if (auto c = job.connect (next))
                    {
                        ++job.activePeers;
                        job.reportPeers();
                        startWorker (std::move (c));
                    }
                }
            }
        }
        catch (const TorrentCancelledError&)
        {
            // The workers see the same token; they are joined below and the sweep throws.
        }
        // The threads refer to running and job, so they must have ended before this block is left.
        for (auto& t : workers)
            t.join();
    }
    // Comes after the joins, so no worker can still be storing a piece or reporting peers.
    endOnDiskError();

    // Sweep: whatever the workers left, on the calling thread.
    std::vector<int> left;
    {
        const std::lock_guard<std::mutex> lock (job.stateMutex);
        for (int p = 0; p < pieceCount; ++p)
            if (job.needed[size_t (p)] && ! job.done[size_t (p)])
                left.push_back (p);
    }
    // Peers that could not be reached or failed to deliver a piece; they are not dialled again for
    // later pieces.
    std::set<std::string> bad;
    // One connection kept from piece to piece, so that a run of missing pieces does not need a new
    // dial each time.
    Connection spare;
    int failed = 0;
    for (const auto index : left)
    {
        cancel.throwIfCancelled();
        while (paused != nullptr && paused->load())
        {
            cancel.throwIfCancelled();
            waitMs (200);
        }
        while (job.heldByPausedFile (index))
        {
            cancel.throwIfCancelled();
            waitMs (200);
        }

        bool fetched = false;
        for (auto it = job.connections.begin(); ! fetched && it != job.connections.end();)
        {
            if (*it == nullptr)
            {
                it = job.connections.erase (it);
                continue;
            }
            if (! (*it)->isConnected())
            {
                it = job.connections.erase (it);
                --job.activePeers;
                continue;
            }
            if ((*it)->hasPiece (index))
            {
                fetched = job.fetch (**it, index, 60000);
                if (! fetched)
                {
                    // Asked before the peer is dropped, because a refused write also makes fetch
                    // return false.
                    endOnDiskError();
                    it = job.connections.erase (it);
                    --job.activePeers;
                }
                continue;
            }
            ++it;
        }

        if (! fetched && spare != nullptr && spare->isConnected() && spare->hasPiece (index))
        {
            fetched = job.fetch (*spare, index, 60000);
            if (! fetched)
            {
                endOnDiskError();
                job.dropConnection (spare);
            }
        }

        int attempts = 0;
        // A copy of the full list, including peers a tracker named during the download and those
        // tried before. At most 30 of them are dialled per piece; known bad ones do not count
        // towards that.
        const auto order = job.orderCopy();
        for (size_t i = 0; ! fetched && i < order.size() && attempts < 30; ++i)
        {
            const auto key = peerKey (order[i]);
            if (bad.count (key) != 0)
                continue;
            ++attempts;
            auto c = job.connect (order[i]);
            if (c == nullptr)
            {
                bad.insert (key);
                continue;
            }
            ++job.activePeers;
            job.reportPeers();
            // A peer that merely lacks this piece is not marked bad, as it may have one of the
            // later pieces.
            if (c->hasPiece (index))
            {
                fetched = job.fetch (*c, index, 120000);
                if (! fetched)
                {
                    endOnDiskError();
                    bad.insert (key);
                    job.dropConnection (c);
                    continue;
                }
            }
            // At most one spare is kept: a live one stays and the new connection is closed,
            // otherwise the new one takes its place. Dropping the old one first keeps the count of
            // active peers right.
            if (spare != nullptr && spare->isConnected())
            {
                job.dropConnection (c);
            }
            else
            {
                job.dropConnection (spare);
                spare = std::move (c);
            }
        }

        if (! fetched)
            ++failed;
    }

    job.activePeers = 0;
    job.reportPeers (true);
    if (failed > 0)
        throw TorrentError ("could not fetch " + std::to_string (failed) + " piece(s) from any peer");

    // Written data is flushed before the files take their own names, and the leftovers guard is
    // told to keep them only when both steps have succeeded.
    writer.flushAll();
    job.finishAll();
    leftovers.keep = true;
    job.reportProgress (true);
    job.reportFiles (true);
    if (job.peersReport)
        job.peersReport (0);
}
} // namespace torrent
