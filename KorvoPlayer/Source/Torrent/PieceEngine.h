#pragma once

#include "Torrent/PeerWire.h"

#include <functional>

namespace torrent
{
using ProgressCallback = std::function<void (int64_t done, int64_t total)>;
using FileProgressCallback = std::function<void (const std::vector<int64_t>& fileBytes, int piecesDone, int piecesNeeded)>;
using PeersCallback = std::function<void (int peers)>;

// Fetches the selected files of a torrent from the given peers into outputFolder and returns
// once every piece touching a selected file is on disk and verified. Data already on disk is
// checked first and kept. Runs its own threads (check, connect, one worker per peer, each keeping
// a window of block requests in flight across pieces) and joins them before it returns;
// callbacks may run on them, never two at once.
void downloadTorrent (const TorrentFileInfo& info, const std::vector<TorrentPeerAddress>& peers, const juce::File& outputFolder,
                      const std::string& peerId, TorrentCancelToken& cancel, ProgressCallback progress,
                      const std::vector<int>* selection, FileProgressCallback fileProgress, const std::atomic<bool>* paused,
                      PeersCallback peersReport, const std::atomic<uint8_t>* filePaused);

constexpr int maxPieceCount = 1000000;
} // namespace torrent
