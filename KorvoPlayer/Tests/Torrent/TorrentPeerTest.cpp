#include <gtest/gtest.h>

#include <sys/socket.h>

#include <iostream>
#include <thread>

#include "Support/FileSizeLimit.h"
#include "Support/TestUtil.h"
#include "Torrent/PieceEngine.h"
#include "TorrentFakePeer.h"
#include "TorrentFixtures.h"

using namespace torrent;
using namespace torrenttest;

namespace torrentpeer_detail
{
const std::string localPeerId ("-TB1000-abcdefghijkl", 20);

// A multi-file torrent of 16 KiB pieces: a nested folder, a zero-length file and a piece that
// spans files.
struct Fixture
{
    std::vector<FileSpec> files {
        { { "Album", "01 one.flac" }, pattern (1200000, 1) },
        { { "Album", "empty.cue" }, "" },
        { { "Album", "cd2", "02 two.flac" }, pattern (2100000, 2) },
        { { "cover.jpg" }, pattern (20000, 3) },
    };
    int64_t pieceLength = 16384;
    std::string all;
    TorrentFileInfo info;

    Fixture()
    {
        for (const auto& f : files)
            all += f.content;
        info = infoDictToMetainfo (std::get<bencode::Dict> (multiFileInfo ("Rec", files, pieceLength)), {}, {});
    }
};

std::string readFileBytes (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return std::string (static_cast<const char*> (mb.getData()), mb.getSize());
}

std::string engineErrorOf (std::function<void()> fn)
{
    try
    {
        fn();
    }
    catch (const TorrentError& e)
    {
        return e.what();
    }
    return "<ok>";
}
} // namespace torrentpeer_detail

using namespace torrentpeer_detail;

TEST (TorrentPeerWire, EncodeAndDecodeMessages)
{
    using namespace peermsg;
    EXPECT_EQ (encode (Interested {}), std::string ("\0\0\0\1\2", 5));
    EXPECT_EQ (encode (Request { 1, 16384, 16384 }), std::string ("\0\0\0\x0d\6\0\0\0\1\0\0\x40\0\0\0\x40\0", 17));
    EXPECT_EQ (engineErrorOf ([] { encode (Have { 1 }); }), "cannot encode this message type");
    EXPECT_EQ (engineErrorOf ([] { encode (Choke {}); }), "cannot encode this message type");
    const auto piece = decodeBody (std::string ("\7\0\0\0\2\0\0\0\3xyz", 12));
    ASSERT_EQ (piece.index(), 7u);
    EXPECT_EQ (std::get<Piece> (piece).block, "xyz");
    EXPECT_EQ (decodeBody (std::string ("\7\0\0\0", 4)).index(), 0u); // too short: skipped
    EXPECT_EQ (decodeBody ("\x63").index(), 0u);
}

TEST (TorrentPeerWire, HostilePeersAreDroppedOrBounded)
{
    Fixture fx;
    TorrentCancelToken token;
    const auto lengthPrefix = [] (uint32_t n) { return std::string { char (n >> 24), char (n >> 16), char (n >> 8), char (n) }; };
    const std::string haveHuge = lengthPrefix (5) + "\4" + lengthPrefix (0xFFFFFFFF);
    const std::string haveFar = lengthPrefix (5) + "\4" + lengthPrefix (150);
    // 64 messages that are read and returned but are no Unchoke (a silent peer would cost a 20 s wait).
    std::string bitfields, unchokes;
    for (int i = 0; i < 64; ++i)
    {
        bitfields += peermsg::encode (peermsg::Bitfield { "\xff" });
        unchokes += peermsg::encode (peermsg::Unchoke {});
    }

    struct Case
    {
        const char* what;
        FakePeer::Behaviour behaviour;
        bool connects;
        std::function<void (TorrentPeerConnection&)> check;
    };
    const Case cases[] = {
        { "another info hash", { std::string (20, 'x') }, false, {} },
        { "our own peer id: we reached ourselves", [] { FakePeer::Behaviour b; b.peerIdOverride = localPeerId; return b; }(), false, {} },
        { "never unchokes", { {}, true, false, bitfields }, false, {} },
        { "message of 1 MiB + 1", { {}, true, true, lengthPrefix (0x100001) }, false, {} },
        { "Have 0xFFFFFFFF is ignored, Have 150 is kept", { {}, false, true, haveHuge + haveFar }, true, [] (TorrentPeerConnection& c)
          {
              EXPECT_FALSE (c.peerHasAll);
              EXPECT_EQ (c.bitfield.size(), 19u);
              EXPECT_TRUE (c.hasPiece (150));
              EXPECT_FALSE (c.hasPiece (149));
          } },
        { "no Bitfield nor Have in 64 messages: has all", { {}, false, true, lengthPrefix (0) + unchokes }, true,
          [] (TorrentPeerConnection& c) { EXPECT_TRUE (c.peerHasAll); } },
    };

    for (const auto& c : cases)
    {
        FakePeer peer (fx.info.infoHash, fx.all, fx.pieceLength, c.behaviour);
        auto conn = TorrentPeerConnection::tryConnect (peer.address(), fx.info.infoHash, localPeerId, token, false, 5000,
                                                       uint32_t (fx.info.pieceHashes.size()));
        EXPECT_EQ (conn != nullptr, c.connects) << c.what;
        if (conn != nullptr && c.check)
            c.check (*conn);
    }

    // Extension handshakes: the peer's ut_metadata id and metadata size, within their ranges.
    const struct { const char* payload; int id; int64_t size; } ext[] = {
        { "d1:md11:ut_metadatai3ee13:metadata_sizei1234ee", 3, 1234 },
        { "d1:md11:ut_metadatai256ee13:metadata_sizei-5ee", 0, 0 },
        { "not bencode", 0, 0 },
    };
    for (const auto& e : ext)
    {
        FakePeer::Behaviour b;
        b.extensionPayload = e.payload;
        FakePeer peer (fx.info.infoHash, fx.all, fx.pieceLength, b);
        auto conn = TorrentPeerConnection::tryConnect (peer.address(), fx.info.infoHash, localPeerId, token, true, 5000);
        ASSERT_NE (conn, nullptr) << e.payload;
        EXPECT_EQ (conn->utMetadataId, e.id) << e.payload;
        EXPECT_EQ (conn->metadataSize, e.size) << e.payload;
    }

    // A peer without the extension bit sends no extension handshake: none is waited for.
    FakePeer plain (fx.info.infoHash, fx.all, fx.pieceLength);
    auto conn = TorrentPeerConnection::tryConnect (plain.address(), fx.info.infoHash, localPeerId, token, true, 5000);
    ASSERT_NE (conn, nullptr);
    EXPECT_EQ (conn->utMetadataId, 0);
}

TEST (TorrentPieceEngine, DownloadsFromGoodPeersPastACorruptOne)
{
    Fixture fx;
    ASSERT_GE (fx.info.pieceHashes.size(), 200u);
    FakePeer::Behaviour corrupt;
    for (int p = 0; p < 220; ++p)
        corrupt.corruptPieces.insert (p);
    FakePeer bad (fx.info.infoHash, fx.all, fx.pieceLength, corrupt);
    FakePeer good1 (fx.info.infoHash, fx.all, fx.pieceLength), good2 (fx.info.infoHash, fx.all, fx.pieceLength);
    korvotest::TempDir tmp;
    TorrentCancelToken token;

    std::vector<std::pair<int64_t, int64_t>> progress;
    int lastPeers = -1;
    downloadTorrent (fx.info, { bad.address(), good1.address(), good2.address() }, tmp.get(), localPeerId, token,
                     [&] (int64_t d, int64_t t) { progress.push_back ({ d, t }); }, nullptr, {}, nullptr,
                     [&] (int n) { lastPeers = n; }, nullptr);

    for (const auto& f : fx.files)
    {
        juce::StringArray segs;
        for (const auto& s : f.path)
            segs.add (s);
        // The repeated folder name is flattened only when every path shares it; here it does not.
        EXPECT_EQ (readFileBytes (tmp.get().getChildFile ("Rec").getChildFile (segs.joinIntoString ("/"))), f.content) << segs.joinIntoString ("/");
    }
    ASSERT_FALSE (progress.empty());
    EXPECT_EQ (progress.back(), std::make_pair (int64_t (fx.all.size()), int64_t (fx.all.size())));
    EXPECT_EQ (lastPeers, 0);

    // A second run finds everything on disk and opens no connection.
    const auto before = good1.connectionsAccepted() + good2.connectionsAccepted() + bad.connectionsAccepted();
    bool peersCalled = false;
    downloadTorrent (fx.info, { good1.address() }, tmp.get(), localPeerId, token, {}, nullptr, {}, nullptr,
                     [&] (int) { peersCalled = true; }, nullptr);
    EXPECT_FALSE (peersCalled);
    EXPECT_EQ (good1.connectionsAccepted() + good2.connectionsAccepted() + bad.connectionsAccepted(), before);
}

TEST (TorrentPieceEngine, ASelectedFileFetchesOnlyItsPieces)
{
    Fixture fx;
    FakePeer peer (fx.info.infoHash, fx.all, fx.pieceLength);
    korvotest::TempDir tmp;
    TorrentCancelToken token;
    const std::vector<int> selection { 3 }; // cover.jpg, 20,000 bytes at the end
    downloadTorrent (fx.info, { peer.address() }, tmp.get(), localPeerId, token, {}, &selection, {}, nullptr, {}, nullptr);

    EXPECT_EQ (readFileBytes (tmp.file ("Rec/cover.jpg")), fx.files[3].content);
    const auto first = fx.info.files[3].offset / fx.pieceLength;
    const auto last = (fx.info.totalLength - 1) / fx.pieceLength;
    EXPECT_EQ (peer.bytesServed(), fx.info.totalLength - first * fx.pieceLength);
    EXPECT_LE (last - first + 1, 3);
}

TEST (TorrentPieceEngine, ErrorTable)
{
    Fixture fx;
    korvotest::TempDir tmp;
    TorrentCancelToken token;
    auto tooMany = fx.info;
    tooMany.pieceHashes.resize (1000001);
    FakePeer::Behaviour allBad;
    for (int p = 0; p < 300; ++p)
        allBad.corruptPieces.insert (p);
    FakePeer bad (fx.info.infoHash, fx.all, fx.pieceLength, allBad);

    const struct { const char* what; std::function<void()> run; std::string error; } cases[] = {
        { "no peers", [&] { downloadTorrent (fx.info, {}, tmp.get(), localPeerId, token, {}, nullptr, {}, nullptr, {}, nullptr); }, "no peers available" },
        { "too many pieces", [&] { downloadTorrent (tooMany, { bad.address() }, tmp.file ("x"), localPeerId, token, {}, nullptr, {}, nullptr, {}, nullptr); },
          "unreasonable piece count" },
        { "nobody there", [&] { downloadTorrent (fx.info, { { "127.0.0.1", 1 } }, tmp.get(), localPeerId, token, {}, nullptr, {}, nullptr, {}, nullptr); },
          "could not connect to any peer" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (engineErrorOf (c.run), c.error) << c.what;
    EXPECT_FALSE (tmp.file ("x").exists());
    // No file or folder is made before a peer sends a piece, none is left after the failure.
    EXPECT_EQ (tmp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// A disk that refuses a piece ends the download with the writer's reason at once: the peers that
// served it are not dropped and dialled again, and no piece is asked for a second time.
TEST (TorrentPieceEngine, ADiskErrorEndsTheDownloadWithoutBlamingThePeers)
{
    Fixture fx;
    std::vector<std::unique_ptr<FakePeer>> peers;
    std::vector<TorrentPeerAddress> addresses;
    for (int i = 0; i < 3; ++i)
    {
        peers.push_back (std::make_unique<FakePeer> (fx.info.infoHash, fx.all, fx.pieceLength));
        addresses.push_back (peers.back()->address());
    }
    korvotest::TempDir tmp;
    TorrentCancelToken token;
    std::string error;
    {
        const korvotest::FileSizeLimit full (200000);
        error = engineErrorOf ([&] { downloadTorrent (fx.info, addresses, tmp.get(), localPeerId, token, {}, nullptr, {}, nullptr, {}, nullptr); });
    }
    const auto folder = tmp.get().getChildFile ("Rec/Album");
    const std::string writeFailed ("write failed (disk full?): ");
    EXPECT_TRUE (error == writeFailed + folder.getChildFile ("01 one.flac").getFullPathName().toStdString()
                 || error == writeFailed + folder.getChildFile ("cd2/02 two.flac").getFullPathName().toStdString())
        << error;
    int64_t served = 0;
    for (size_t i = 0; i < peers.size(); ++i)
    {
        EXPECT_EQ (peers[i]->connectionsAccepted(), 1) << "peer " << i;
        served += peers[i]->bytesServed();
    }
    EXPECT_LE (served, fx.info.totalLength);
}

namespace torrentpeer_detail
{
// Two files over an odd total, in pieces of the given length.
TorrentFileInfo pipelineTorrent (int64_t pieceLength, std::string& all)
{
    const std::vector<FileSpec> files { { { "a.flac" }, pattern (1500000, 21) }, { { "b.flac" }, pattern (600001, 22) } };
    all = files[0].content + files[1].content;
    return infoDictToMetainfo (std::get<bencode::Dict> (multiFileInfo ("Pipe", files, pieceLength)), {}, {});
}

bool downloadedIntact (const juce::File& folder, const std::string& all)
{
    return readFileBytes (folder.getChildFile ("Pipe/a.flac")) + readFileBytes (folder.getChildFile ("Pipe/b.flac")) == all;
}
} // namespace torrentpeer_detail

// A peer that answers every request a fixed time after it came: the rate is the requests kept in
// flight over that time, so a client asking for a few blocks of one piece at a time crawls.
TEST (TorrentPieceEngine, KeepsManyRequestsInFlightAcrossPieces)
{
    for (const int64_t pieceLength : { 16384, 32768, 49152, 262144 })
    {
        SCOPED_TRACE (pieceLength);
        std::string all;
        const auto info = pipelineTorrent (pieceLength, all);
        FakePeer::Behaviour b;
        b.answerDelayMs = 100;
        FakePeer peer (info.infoHash, all, pieceLength, b);
        korvotest::TempDir tmp;
        TorrentCancelToken token;
        const auto started = juce::Time::getMillisecondCounter();
        downloadTorrent (info, { peer.address() }, tmp.get(), localPeerId, token, {}, nullptr, {}, nullptr, {}, nullptr);
        const auto tookMs = juce::Time::getMillisecondCounter() - started;

        EXPECT_TRUE (downloadedIntact (tmp.get(), all));
        const auto stats = peer.requestStats();
        EXPECT_EQ (peer.bytesServed(), int64_t (all.size())); // every block once
        EXPECT_EQ (stats.repeated, 0);
        EXPECT_GE (stats.maxOutstanding, 16);
        EXPECT_GE (stats.maxOutstandingPieces, 2);
        // One request at a time would take received × 100 ms.
        EXPECT_LT (tookMs, juce::uint32 (stats.received) * 100 / 8) << stats.received << " requests";
    }
}

// A download stopped three quarters of the way and started again finds those on disk and asks for
// the rest as deeply as a fresh start does, not a piece at a time. The pieces are a window long, so
// every piece found on disk is a whole fill of the request window.
TEST (TorrentPieceEngine, AResumedDownloadKeepsAsManyRequestsInFlightAsAFreshStart)
{
    const int64_t pieceLength = 262144;
    const std::vector<FileSpec> files { { { "long.flac" }, pattern (24000000, 41) } };
    const auto info = infoDictToMetainfo (std::get<bencode::Dict> (multiFileInfo ("Resume", files, pieceLength)), {}, {});
    FakePeer::Behaviour b;
    b.answerDelayMs = 100;
    korvotest::TempDir tmp;

    // The first peer stops answering three quarters of the way; the download is cancelled there.
    auto held = b;
    const auto blocksPerPiece = int (pieceLength / 16384);
    held.holdAfterAnswers = int (info.pieceHashes.size()) * 3 / 4 * blocksPerPiece;
    FakePeer first (info.infoHash, files[0].content, pieceLength, held);
    {
        TorrentCancelToken token;
        std::string ended;
        std::thread download ([&]
        {
            ended = engineErrorOf ([&] { downloadTorrent (info, { first.address() }, tmp.get(), localPeerId, token, {}, nullptr, {}, nullptr, {}, nullptr); });
        });
        EXPECT_TRUE (waitFor ([&] { return first.bytesServed() >= int64_t (held.holdAfterAnswers) * 16384; }));
        token.cancel();
        download.join();
        EXPECT_EQ (ended, "download cancelled");
    }
    const auto fresh = first.requestStats();

    FakePeer second (info.infoHash, files[0].content, pieceLength, b);
    TorrentCancelToken token;
    int64_t foundOnDisk = -1;
    downloadTorrent (info, { second.address() }, tmp.get(), localPeerId, token,
                     [&] (int64_t done, int64_t) { foundOnDisk = foundOnDisk < 0 ? done : foundOnDisk; }, nullptr, {}, nullptr, {},
                     nullptr);
    EXPECT_EQ (readFileBytes (tmp.get().getChildFile ("Resume/long.flac")), files[0].content);
    ASSERT_GE (foundOnDisk, int64_t (files[0].content.size()) / 2);
    EXPECT_LE (second.bytesServed(), int64_t (files[0].content.size()) - foundOnDisk);

    const auto resumed = second.requestStats();
    std::cout << "requests in flight at most: fresh " << fresh.maxOutstanding << ", resumed " << resumed.maxOutstanding << "\n";
    EXPECT_GE (resumed.maxOutstanding, fresh.maxOutstanding * 3 / 4);
    EXPECT_GE (resumed.maxOutstandingPieces, 2);
}

// After a Choke the peer has dropped what it was asked; those blocks are asked again once it
// unchokes, and a peer that stays choking holds nothing up, even when it had taken the last
// pieces while the other peer was still on its first requests.
TEST (TorrentPieceEngine, AChokeDropsTheRequestsAndTheyAreAskedAgain)
{
    std::string all;
    const auto info = pipelineTorrent (32768, all);
    FakePeer::Behaviour chokesAWhile;
    chokesAWhile.answerDelayMs = 5;
    chokesAWhile.chokeAfterAnswers = 41; // half-way through a piece of two blocks
    chokesAWhile.unchokeAfterMs = 300;
    FakePeer::Behaviour chokesForGood;
    chokesForGood.answerDelayMs = 5;
    chokesForGood.oneAtATime = true;
    chokesForGood.chokeAfterAnswers = 61;
    FakePeer::Behaviour slowToStart;
    slowToStart.answerDelayMs = 150;

    struct Case
    {
        const char* what;
        FakePeer::Behaviour choker;
        bool withOtherPeer;
    };
    for (const auto& c : { Case { "chokes, then unchokes", chokesAWhile, false },
                           Case { "chokes for good holding the last pieces", chokesForGood, true } })
    {
        SCOPED_TRACE (c.what);
        FakePeer peer (info.infoHash, all, 32768, c.choker);
        FakePeer other (info.infoHash, all, 32768, slowToStart);
        std::vector<TorrentPeerAddress> peers { peer.address() };
        if (c.withOtherPeer)
            peers.push_back (other.address());
        korvotest::TempDir tmp;
        TorrentCancelToken token;
        const auto started = juce::Time::getMillisecondCounter();
        downloadTorrent (info, peers, tmp.get(), localPeerId, token, {}, nullptr, {}, nullptr, {}, nullptr);
        const auto tookMs = juce::Time::getMillisecondCounter() - started;

        EXPECT_TRUE (downloadedIntact (tmp.get(), all));
        const auto stats = peer.requestStats();
        EXPECT_EQ (stats.repeated, 0);
        EXPECT_GT (stats.maxOutstanding, c.choker.chokeAfterAnswers); // the Choke found requests to drop
        EXPECT_EQ (peer.bytesServed() + other.bytesServed(), int64_t (all.size()));
        if (c.withOtherPeer)
            EXPECT_LT (tookMs, 10000u); // waiting on the choking peer costs 20 s or more
        else
            EXPECT_GT (stats.received, c.choker.chokeAfterAnswers + stats.maxOutstanding);
    }
}

// A slow peer gets a short queue, so the last pieces do not wait behind it; a fast one a deep queue.
TEST (TorrentPieceEngine, EachPeersQueueFollowsItsRate)
{
    std::string all;
    const auto info = pipelineTorrent (16384, all);
    FakePeer::Behaviour slowBehaviour, fastBehaviour;
    slowBehaviour.answerDelayMs = 100;
    slowBehaviour.oneAtATime = true;
    fastBehaviour.answerDelayMs = 50;
    FakePeer slow (info.infoHash, all, 16384, slowBehaviour), fast (info.infoHash, all, 16384, fastBehaviour);
    korvotest::TempDir tmp;
    TorrentCancelToken token;
    downloadTorrent (info, { slow.address(), fast.address() }, tmp.get(), localPeerId, token, {}, nullptr, {}, nullptr, {}, nullptr);

    EXPECT_TRUE (downloadedIntact (tmp.get(), all));
    const auto slowStats = slow.requestStats(), fastStats = fast.requestStats();
    EXPECT_GT (slowStats.received, 0);
    EXPECT_GE (fastStats.maxOutstanding, 4 * slowStats.maxOutstanding) << slowStats.maxOutstanding;
    EXPECT_EQ (slowStats.repeated + fastStats.repeated, 0);
}

TEST (TorrentPeerWire, AWriteToAPeerThatHungUpFailsWithoutASignal)
{
    juce::StreamingSocket listener;
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
    juce::StreamingSocket client;
    ASSERT_TRUE (client.connect ("127.0.0.1", listener.getBoundPort(), 2000));
    std::unique_ptr<juce::StreamingSocket> accepted (listener.waitForNextConnection());
    ASSERT_NE (accepted, nullptr);
    // A hang-up with a reset: once it has arrived, every write fails with EPIPE, and a write
    // that raises SIGPIPE would end the whole program.
    const linger hard { 1, 0 };
    ::setsockopt (accepted->getRawSocketHandle(), SOL_SOCKET, SO_LINGER, &hard, sizeof (hard));
    accepted->close();
    char byte = 0;
    ASSERT_NE (client.waitUntilReady (true, 2000), 0);
    ASSERT_LT (client.read (&byte, 1, false), 1);

    TorrentCancelToken token;
    for (int i = 0; i < 2; ++i)
    {
        try
        {
            TorrentPeerConnection::sendAll (client, std::string (1000, 'x'), token);
            ADD_FAILURE() << "a write to a reset connection succeeded";
        }
        catch (const TorrentError& e)
        {
            EXPECT_STREQ (e.what(), "peer socket write failed");
        }
    }
}
