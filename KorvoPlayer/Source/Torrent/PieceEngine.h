#pragma once

#include "Torrent/PeerWire.h"

#include <functional>
#include <mutex>

namespace torrent
{
using ProgressCallback = std::function<void (int64_t done, int64_t total)>;
using FileProgressCallback = std::function<void (const std::vector<int64_t>& fileBytes, int piecesDone, int piecesNeeded)>;
using PeersCallback = std::function<void (int peers)>;

// Peers learned while a download runs (a tracker's later answers); the engine takes them and
// dials them as its connections free up. Any thread may add.
class PeerFeed
{
public:
    void add (const std::vector<TorrentPeerAddress>& peers)
    {
        const std::lock_guard<std::mutex> g (mutex);
        pending.insert (pending.end(), peers.begin(), peers.end());
    }

    std::vector<TorrentPeerAddress> take()
    {
        const std::lock_guard<std::mutex> g (mutex);
        std::vector<TorrentPeerAddress> out;
        out.swap (pending);
        return out;
    }

private:
    std::mutex mutex;
    std::vector<TorrentPeerAddress> pending;
};

// Fetches the selected files of a torrent from the given peers into outputFolder and returns
// once every piece touching a selected file is on disk and verified. Data already on disk is
// checked first and kept. Runs its own threads (check, connect, one worker per peer, each keeping
// a window of block requests in flight across pieces) and joins them before it returns;
// callbacks may run on them, never two at once.
void downloadTorrent (const TorrentFileInfo& info, const std::vector<TorrentPeerAddress>& peers, const juce::File& outputFolder,
                      const std::string& peerId, TorrentCancelToken& cancel, ProgressCallback progress,
                      const std::vector<int>* selection, FileProgressCallback fileProgress, const std::atomic<bool>* paused,
                      PeersCallback peersReport, const std::atomic<uint8_t>* filePaused, PeerFeed* morePeers = nullptr);

constexpr int maxPieceCount = 1000000;
} // namespace torrent
