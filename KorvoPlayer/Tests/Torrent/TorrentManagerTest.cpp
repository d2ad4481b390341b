/*
 * Each test builds content, a peer that serves it and a rig whose tracker names that peer's port,
 * starts a task and follows it by polling snapshots until it reaches a state. It then compares
 * files on disk, callbacks, task tables and resume records with what the content predicts. Peers
 * are constructed before the rig that uses them, so a manager with live tasks is destroyed first.
 * The peer list is shared with the HTTP server's thread and guarded by the rig's lock, while the
 * completed handler is shared by the whole process. Callbacks write to locals of the test, so a
 * test waits for them before it returns.
 */
#include <gtest/gtest.h>

#include "Support/FileSizeLimit.h"
#include "Support/TestUtil.h"
#include "Torrent/Sha1.h"
#include "TorrentFakeHttp.h"
#include "TorrentFakePeer.h"
#include "TorrentFixtures.h"
#include "Utils/Downloads/TorrentDownloadManager.h"

#include <sys/stat.h>

// The download manager end to end on loopback: a fake tracker, a fake .torrent cache and
// scripted peers that serve both the metadata and the data.
using namespace torrent;
using namespace torrenttest;
using Manager = TorrentDownloadManager;

namespace
{
// A three-file torrent built in memory, with all its derived forms. The initialisers run in
// declaration order and each reads members above it, so the order of the fields matters. Changing
// files later does not update the rest: a test that does so has to rebuild info itself and must
// not use the old hash, hex or data.
struct Album
{
    // Laid end to end the files start at 0, 100000 and 250000 and end at 259000. In pieces of
    // 16384 that makes 16, the last one 13240 bytes long, and no file after the first begins on a
    // piece boundary, so neighbouring files share pieces.
    std::vector<FileSpec> files { { { "01 One.flac" }, pattern (100000, 1) },
                                  { { "cd2", "02 Two.flac" }, pattern (150000, 2) },
                                  { { "cover.jpg" }, pattern (9000, 3) } };
    static constexpr int64_t pieceLength = 16384;
    bencode::Value info = multiFileInfo ("Album", files, pieceLength);
    std::string infoBytes = bencode::encode (info);
    // The raw 20 bytes go to the fake peer, the hex form below goes into magnets and is what
    // snapshots and records are compared with. Both are taken over the encoded info dictionary
    // alone.
    std::string hash = sha1Raw (infoBytes);
    std::string hex = sha1Hex (infoBytes);
    std::string data = files[0].content + files[1].content + files[2].content;

    // An empty tracker leaves out the tr parameter. As the rig also has no bootstrap trackers,
    // such a link then has no tracker to ask.
    std::string magnet (const std::string& tracker) const
    {
        auto m = "magnet:?xt=urn:btih:" + hex + "&dn=Album";
        if (! tracker.empty())
            m += "&tr=" + urlEncode (tracker);
        return m;
    }
};

// A manager with its own temporary folder, resume file, tracker and .torrent cache. Members are
// destroyed in reverse order, so the manager goes first, while the HTTP server, the lock and the
// folder its tasks use still exist.
struct Rig
{
    // A test picks the number of slots and how long a selection gate stays shut. The default of
    // 300000 ms is far longer than the waits in these tests, so a gate opens by itself only where
    // a test passes a shorter time.
    explicit Rig (FakeHttp::Route cacheRoute = {}, int maxConcurrent = 3, juce::uint32 selectionFallbackMs = 300000)
        : cache (std::move (cacheRoute)), http ([this] (const std::string& path) { return answer (path); })
    {
        // A start into a folder that does not exist is refused, so the save folder has to be there
        // before the first task.
        out.createDirectory();
        auto c = Manager::Config {};
        c.resumeFile = tmp.file ("torrent_resume.json");
        // Without built-in trackers a task can only use those its magnet or .torrent file names,
        // which keeps the outcome in the test's hands.
        c.bootstrapTrackers = [] { return std::vector<std::string> {}; };
        c.cacheBases = { juce::String (http.base() + "/cache") };
        c.cacheTimeoutMs = 3000;
        c.peerConnectTimeoutMs = 3000;
        c.selectionFallbackMs = selectionFallbackMs;
        // Kept so that a test can change a setting and build a second manager, or reopen the same
        // resume file after the first manager is gone.
        config = c;
        manager = std::make_unique<Manager> (config);
        manager->setMaxConcurrent (maxConcurrent);
    }

    // Runs on the server's thread. A path is matched by its beginning, because an announce carries
    // its parameters behind the name.
    std::string answer (const std::string& path)
    {
        if (path.rfind ("/announce", 0) == 0)
        {
            // The test may change the peer list or the interval while a task announces, so both
            // are read under the lock. Every announce gets the same list, whatever torrent it asks
            // about.
            const std::lock_guard<std::mutex> g (lock);
            return FakeHttp::trackerReply (trackerPeers, trackerInterval);
        }
        // Six characters are cut, not seven, so the slash stays: "/cache/torrent/X.torrent"
        // reaches the route as "/torrent/X.torrent". Without a route the request falls through to
        // the 404 below, which makes the cache a miss.
        if (path.rfind ("/cache/", 0) == 0 && cache)
            return cache (path.substr (6));
        return FakeHttp::reply ("<html>not here</html>", "404 Not Found");
    }

    // Replaces the whole list. A running task learns of the change only at its next announce, so a
    // peer that should stay known has to be named again.
    void setPeers (std::vector<uint16_t> ports)
    {
        const std::lock_guard<std::mutex> g (lock);
        trackerPeers = std::move (ports);
    }

    std::string tracker() const { return http.base() + "/announce"; }

    // A .torrent file of `info` naming this tracker, in the rig's folder.
    juce::File writeTorrent (const bencode::Value& info, const juce::String& name)
    {
        const auto file = tmp.file (name);
        const auto bytes = torrentBytes (info, tracker());
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    }

    // Drops the result of the lookup. A test that must tell a missing task from a present one
    // calls getSnapshot itself.
    Manager::TaskSnapshot snapshot (const juce::String& id) const
    {
        Manager::TaskSnapshot s;
        manager->getSnapshot (id, s);
        return s;
    }

    // Polls, so a state that lasts only a moment can be missed. Wait for states that hold: a task
    // parked at "selecting" or "waiting", or one that has ended.
    bool waitForState (const juce::String& id, const juce::String& state, int timeoutMs = 20000)
    {
        return waitFor ([&] { return snapshot (id).state == state; }, timeoutMs);
    }

    korvotest::TempDir tmp;
    juce::File out = tmp.file ("out");
    std::mutex lock;
    // Read by the server's thread and written by tests, under lock.
    std::vector<uint16_t> trackerPeers;
    int trackerInterval = 60; // under lock
    FakeHttp::Route cache; // before the server, whose thread reads it
    FakeHttp http;
    Manager::Config config;
    std::unique_ptr<Manager> manager;
};

// These files as one torrent in 16 KiB pieces, whole at one peer the rig's tracker names, and its
// .torrent file in the rig's folder.
struct ServedFiles
{
    // A multi-file torrent hashes its files as one stream, so the peer's data must be joined in
    // the order of the file list, with nothing between the files.
    static std::string joined (const std::vector<FileSpec>& files)
    {
        std::string all;
        for (const auto& f : files)
            all += f.content;
        return all;
    }

    ServedFiles (const std::string& name, const std::vector<FileSpec>& files, const juce::String& torrentName)
        : info (multiFileInfo (name, files, 16384)), peer (sha1Raw (bencode::encode (info)), joined (files), 16384)
    {
        rig.setPeers ({ peer.address().port });
        torrent = rig.writeTorrent (info, torrentName);
    }

    // Asks for no selection, so the download takes all files without stopping at a gate.
    juce::String start() { return rig.manager->startTorrentDownload (torrent, rig.out, {}, false, nullptr, nullptr, nullptr); }

    bencode::Value info;
    FakePeer peer;
    Rig rig;
    juce::File torrent;
};

// One slot, held by a magnet task waiting at its file selection.
struct SlotHolder
{
    SlotHolder() { rig.setPeers ({ peer.address().port }); }
    juce::String start() { return rig.manager->startMagnetDownload (album.magnet (rig.tracker()), rig.out, {}, true, nullptr, nullptr, nullptr); }

    Album album;
    // Built in place because the peer below takes it in its constructor. It reads album, which
    // therefore has to be declared above it.
    FakePeerBehaviour behaviour = [this] { FakePeerBehaviour b; b.metadata = album.infoBytes; return b; }();
    FakePeer peer { album.hash, album.data, Album::pieceLength, behaviour };
    Rig rig { {}, 1 };
};

// Returns the bytes as they are, zero bytes included. A file that cannot be read comes back empty,
// so a comparison with real content fails for a missing file just as for a damaged one.
std::string readFile (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return std::string (static_cast<const char*> (b.getData()), b.getSize());
}
} // namespace

TEST (TorrentManager, MagnetGetsMetadataFromPeerAndFetchesOnlyTheSelectedFile)
{
    Album album;
    FakePeerBehaviour b;
    b.metadata = album.infoBytes;
    b.metadataChunk = 100; // several metadata pieces, the last one short
    FakePeer peer (album.hash, album.data, Album::pieceLength, b);
    Rig rig;
    rig.setPeers ({ peer.address().port });

    std::vector<juce::String> events;
    juce::File completedOutput, handlerOutput;
    // The state in a snapshot and the callbacks arrive separately, so the callbacks are recorded
    // here in order and checked on their own at the end.
    Manager::Listener l;
    l.onMetadata = [&] (const juce::String&, const juce::String& name, juce::int64 total, const std::vector<TorrentFileEntry>& files)
    { events.push_back ("metadata " + name + " " + juce::String (total) + " " + juce::String ((int) files.size())); };
    l.onCompleted = [&] (const juce::String&, const juce::File& f)
    {
        events.push_back ("completed");
        completedOutput = f;
    };
    l.onFailed = [&] (const juce::String&, const juce::String& m) { events.push_back ("failed " + m); };
    // The handler is process-wide: calls of other tests' tasks may still be queued.
    Manager::setCompletedHandler ([&, folder = rig.tmp.get()] (const juce::String&, const juce::File& f)
    {
        if (f.isAChildOf (folder))
            handlerOutput = f;
    });
    // The handler captures locals by reference, and a failed ASSERT leaves the test early. The
    // destructor removes the handler on that path too, so a later task cannot call into a stack
    // frame that is gone.
    const struct ClearHandler { ~ClearHandler() { Manager::setCompletedHandler ({}); } } clearHandler;

    // The fourth argument makes the task stop once it knows its files and wait for selectFiles.
    const auto id = rig.manager->startMagnetDownload (album.magnet (rig.tracker()), rig.out, l, true, nullptr, nullptr, nullptr);
    ASSERT_EQ (id, "torrent-1");
    ASSERT_TRUE (rig.waitForState (id, "selecting")) << rig.snapshot (id).state << " " << rig.snapshot (id).error;
    auto s = rig.snapshot (id);
    EXPECT_EQ (s.name, "Album");
    EXPECT_EQ (s.infoHash, juce::String (album.hex));
    EXPECT_TRUE (s.awaitingSelection);
    ASSERT_EQ (s.files.size(), 3u);
    EXPECT_EQ (s.files[1].path, "cd2/02 Two.flac");
    // The offset is the length of the file before it, since the files lie in one stream.
    EXPECT_EQ (s.files[1].offset, 100000);
    EXPECT_EQ (s.outputPath, rig.out.getChildFile ("Album").getFullPathName());
    // More than one answer shows that the metadata was put together from pieces of 100 bytes.
    EXPECT_GT (peer.metadataAnswers.load(), 1);

    // Indices count from zero in the torrent's file order, so this picks "02 Two.flac" alone.
    ASSERT_TRUE (rig.manager->selectFiles (id, { 1 }));
    ASSERT_TRUE (rig.waitForState (id, "completed")) << rig.snapshot (id).state << " " << rig.snapshot (id).error;
    // The task can say "completed" before its listener and the process-wide handler have run, so
    // both are awaited before the handler is cleared.
    ASSERT_TRUE (waitFor ([&] { return events.size() == 2 && handlerOutput != juce::File(); }));
    Manager::setCompletedHandler ({});

    const auto album2 = rig.out.getChildFile ("Album");
    EXPECT_EQ (readFile (album2.getChildFile ("cd2/02 Two.flac")), album.files[1].content);
    // The chosen file covers bytes 100000 to 250000, which is pieces 6 to 15. Pieces 0 to 5, the
    // first 98304 bytes of this file, were never needed, so it cannot match, whether it is missing
    // or only partly filled.
    EXPECT_NE (readFile (album2.getChildFile ("01 One.flac")), album.files[0].content);
    // Only the pieces under the chosen file were asked for: its bytes and the two pieces it shares.
    EXPECT_LE (peer.bytesServed(), int64_t (album.files[1].content.size()) + 2 * Album::pieceLength);
    ASSERT_EQ (events.size(), 2u);
    // 259000 is 100000 + 150000 + 9000: the metadata callback reports the whole torrent, before
    // anything is chosen.
    EXPECT_EQ (events[0], "metadata Album 259000 3");
    EXPECT_EQ (events[1], "completed");
    EXPECT_EQ (completedOutput, album2);
    EXPECT_EQ (handlerOutput, album2);

    s = rig.snapshot (id);
    // Two files were left out, yet the two counts meet, so a partial selection can still reach its
    // full progress.
    EXPECT_EQ (s.bytesDone, s.bytesTotal);
    EXPECT_EQ (rig.manager->getFinishedTasks().size(), 1u);
    EXPECT_EQ (rig.manager->getFinishedTasks()[0].output, album2.getFullPathName());
    EXPECT_TRUE (rig.manager->getResumableTasks().empty());

    // A new manager over the same file sees the finished entry and no unfinished one.
    rig.manager.reset();
    Manager again (rig.config);
    ASSERT_EQ (again.getFinishedTasks().size(), 1u);
    EXPECT_EQ (again.getFinishedTasks()[0].infoHash, juce::String (album.hex));
    EXPECT_TRUE (again.getResumableTasks().empty());
}

// The metadata exchange needs no unchoke: a seeder that unchokes only at its next round (or
// never) still gives the file list at once.
TEST (TorrentManager, AChokingSeederStillGivesTheMetadata)
{
    Album album;
    FakePeerBehaviour b;
    b.metadata = album.infoBytes;
    // With no unchoke the peer gives no data, but the metadata travels in extension messages,
    // which choking does not hold back.
    b.unchoke = false;
    FakePeer peer (album.hash, album.data, Album::pieceLength, b);
    Rig rig;
    rig.setPeers ({ peer.address().port });
    const auto id = rig.manager->startMagnetDownload (album.magnet (rig.tracker()), rig.out, {}, true, nullptr, nullptr, nullptr);
    ASSERT_TRUE (rig.waitForState (id, "selecting")) << rig.snapshot (id).state << " " << rig.snapshot (id).error;
    EXPECT_EQ (rig.snapshot (id).files.size(), album.files.size());
    // The peer's default chunk takes the whole info dictionary, so a single answer is enough. The
    // task is left at its gate and ends with the rig.
    EXPECT_EQ (peer.metadataAnswers.load(), 1);
}

TEST (TorrentManager, TheCachesGiveMetadataOrTheyAreSkipped)
{
    Album album;
    Album other;
    other.files[0].content = pattern (5000, 9);
    // Rebuilt because the change of the first file left the old info behind. The result is a sound
    // torrent with another hash.
    other.info = multiFileInfo ("Other", other.files, Album::pieceLength);
    // The tracker name ends in .invalid, which never resolves, so even after a cache hit the peer
    // has to be found through the magnet's own tracker.
    const auto valid = torrentBytes (album.info, "http://unused.invalid/announce");
    const auto wrongHash = torrentBytes (other.info);

    // An empty body stands for a 404. Whatever the cache answers, the download has to complete;
    // only the source of the metadata differs.
    struct Case
    {
        const char* what;
        std::string body;
        bool fromPeer; // the metadata had to come over ut_metadata
    };
    const Case cases[] = {
        { "a hit", valid, false },
        { "not there (404)", "", true },
        { "an HTML page", "<html><body>cloudflare</body></html>", true },
        { "nine bytes", "d1:ai1e1:", true },
        { "another torrent", wrongHash, true },
        { "a broken torrent", valid.substr (0, valid.size() / 2), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakePeerBehaviour b;
        b.metadata = album.infoBytes;
        FakePeer peer (album.hash, album.data, Album::pieceLength, b);
        // Declared before the rig because the server's thread writes it through a reference.
        std::string asked;
        Rig rig ([&] (const std::string& path)
        {
            asked = path;
            return c.body.empty() ? FakeHttp::reply ("gone", "404 Not Found") : FakeHttp::reply (c.body);
        });
        rig.setPeers ({ peer.address().port });
        const auto id = rig.manager->startMagnetDownload (album.magnet (rig.tracker()), rig.out, {}, false, nullptr, nullptr, nullptr);
        ASSERT_TRUE (rig.waitForState (id, "completed")) << rig.snapshot (id).state << " " << rig.snapshot (id).error;
        // The cache is asked under the lower-case hex hash, even in the cases where its answer is
        // of no use.
        EXPECT_EQ (asked, "/torrent/" + album.hex + ".torrent");
        // A hit must leave the peer's metadata untouched, and a rejected answer must lead to the
        // peer. Both directions are checked by this one comparison.
        EXPECT_EQ (peer.metadataAnswers.load() > 0, c.fromPeer);
        EXPECT_EQ (readFile (rig.out.getChildFile ("Album/cd2/02 Two.flac")), album.files[1].content);
    }
}

TEST (TorrentManager, MetadataThatPeersGetWrongFailsWithItsReason)
{
    Album album;
    Album other;
    other.files[0].content = pattern (5000, 9);
    const auto otherInfo = bencode::encode (multiFileInfo ("Other", other.files, Album::pieceLength));

    // Each case bends one thing in an otherwise good peer and names the reason that has to reach
    // the user.
    struct Case
    {
        const char* what;
        std::function<void (FakePeerBehaviour&)> setUp;
        std::string error;
    };
    const Case cases[] = {
        { "rejects", [] (auto& b) { b.metadataMsgType = 2; }, "peer rejected metadata request" },
        { "unknown type", [] (auto& b) { b.metadataMsgType = 7; }, "unexpected metadata msg_type: 7" },
        { "other dictionary", [&] (auto& b) { b.metadata = otherInfo; }, "metadata info hash mismatch" },
        { "no extension", [] (auto& b) { b.metadata.clear(); }, "peer does not support ut_metadata" },
        { "too large", [] (auto& b) { b.metadataSizeClaim = 8388609; }, "metadata too large: 8388609" },
        { "1,025 pieces", [] (auto& b) { b.metadataSizeClaim = 8388608; b.metadataChunk = 8; },
          "metadata piece count exceeded sanity limit" },
        { "size only in answers", [] (auto& b) { b.announceMetadataSize = false; b.metadataSizeClaim = -1; },
          "metadata too large: -1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakePeerBehaviour b;
        b.metadata = album.infoBytes;
        // Applied after the good metadata is set, so a case can clear or replace it.
        c.setUp (b);
        FakePeer peer (album.hash, album.data, Album::pieceLength, b);
        Rig rig;
        rig.setPeers ({ peer.address().port });
        juce::String failure;
        Manager::Listener l;
        l.onFailed = [&] (const juce::String&, const juce::String& m) { failure = m; };
        const auto id = rig.manager->startMagnetDownload (album.magnet (rig.tracker()), rig.out, l, false, nullptr, nullptr, nullptr);
        ASSERT_TRUE (rig.waitForState (id, "failed")) << rig.snapshot (id).state;
        EXPECT_EQ (rig.snapshot (id).error, juce::String ("could not fetch metadata: " + c.error));
        // The callback writes to a local of this loop, so it has to arrive before the iteration
        // ends.
        ASSERT_TRUE (waitFor ([&] { return failure.isNotEmpty(); }));
        EXPECT_EQ (failure, rig.snapshot (id).error);
        // Without a verified info dictionary there are no piece hashes to check data against, so
        // no data may be requested.
        EXPECT_EQ (peer.bytesServed(), 0);
        // A task that never learned its files leaves no resume record, unlike a download that
        // fails later.
        EXPECT_TRUE (rig.manager->getResumableTasks().empty());
        // The slot comes back a little after the state says "failed", so its return is awaited and
        // not read once.
        EXPECT_TRUE (waitFor ([&] { return rig.manager->getActiveDownloadSlots() == 0; }, 10000));
    }
}

TEST (TorrentManager, StartsAreCountedRefusedAndDeduplicated)
{
    Album album;
    FakePeerBehaviour b;
    b.metadata = album.infoBytes;
    FakePeer peer (album.hash, album.data, Album::pieceLength, b);
    Rig rig;
    rig.setPeers ({ peer.address().port });
    auto& m = *rig.manager;

    // Refusals use up no number.
    EXPECT_EQ (m.startMagnetDownload ("Magnet:?xt=urn:btih:" + album.hex, rig.out, {}, false, nullptr, nullptr, nullptr), "");
    EXPECT_EQ (m.startMagnetDownload (album.magnet (rig.tracker()), rig.tmp.file ("missing"), {}, false, nullptr, nullptr, nullptr), "");
    EXPECT_EQ (m.startMagnetDownload ("magnet:?xt=urn:btih:zz", rig.out, {}, false, nullptr, nullptr, nullptr), "");
    EXPECT_EQ (m.startTorrentDownload (rig.tmp.file ("none.torrent"), rig.out, {}, false, nullptr, nullptr, nullptr), "");
    rig.tmp.file ("junk.torrent").replaceWithText ("<html>");
    EXPECT_EQ (m.startTorrentDownload (rig.tmp.file ("junk.torrent"), rig.out, {}, false, nullptr, nullptr, nullptr), "");

    const auto first = m.startMagnetDownload (album.magnet (rig.tracker()), rig.out, {}, true, nullptr, nullptr, nullptr);
    ASSERT_EQ (first, "torrent-1");
    ASSERT_TRUE (rig.waitForState (first, "selecting"));

    // The same hash while the first waits at the gate, in capitals and through a .torrent file.
    bool duplicate = false;
    // Hashes are compared without regard to case. If they were not, this link would start a second
    // task writing to the same files.
    auto upper = juce::String (album.magnet ({})).replace (juce::String (album.hex), juce::String (album.hex).toUpperCase());
    // A refused start returns an empty id whatever the reason. The last argument tells the caller
    // that the torrent is already running.
    EXPECT_EQ (m.startMagnetDownload (upper, rig.out, {}, false, nullptr, nullptr, &duplicate), "");
    EXPECT_TRUE (duplicate);
    const auto file = rig.tmp.file ("album.torrent");
    const auto bytes = torrentBytes (album.info, rig.tracker());
    file.replaceWithData (bytes.data(), bytes.size());
    // Reset so that the second check cannot pass on what the first call left.
    duplicate = false;
    EXPECT_EQ (m.startTorrentDownload (file, rig.out, {}, false, nullptr, nullptr, &duplicate), "");
    EXPECT_TRUE (duplicate);
    EXPECT_TRUE (m.hasActiveTaskWithHash (juce::String (album.hex).toUpperCase(), {}));
    // The second argument names a task to leave out. The first task is the only one with this
    // hash, so without it nothing is found.
    EXPECT_FALSE (m.hasActiveTaskWithHash (juce::String (album.hex), first));
    EXPECT_FALSE (m.selectFiles ("torrent-99", { 0 }));

    // Tasks 2..11: links nobody serves fail at once and stay listed, in start order.
    for (int i = 2; i <= 11; ++i)
    {
        // Gives each task a hash of its own in 40 digits, such as 39 zeros and "a" for 10, so none
        // is refused as a duplicate. The links name no tracker, which is why they fail at once.
        const auto hex = juce::String::toHexString (i).paddedLeft ('0', 40);
        const auto id = m.startMagnetDownload ("magnet:?xt=urn:btih:" + hex, rig.out, {}, false, nullptr, nullptr, nullptr);
        ASSERT_EQ (id, "torrent-" + juce::String (i));
        ASSERT_TRUE (rig.waitForState (id, "failed"));
        EXPECT_EQ (rig.snapshot (id).error, "no peers found via trackers or DHT");
    }
    const auto snaps = m.getSnapshots();
    ASSERT_EQ (snaps.size(), 11u);
    // Eleven tasks are needed to see the order: sorted as text, "torrent-10" and "torrent-11"
    // would come before "torrent-2".
    for (size_t i = 0; i < snaps.size(); ++i)
        EXPECT_EQ (snaps[i].taskId, "torrent-" + juce::String (i + 1));
    // Only the task at its gate counts. The ten failed ones stay listed but are not active.
    EXPECT_EQ (m.getActiveTaskCount(), 1);

    // A failed hash may start again; discarding a failed task drops it.
    const auto failedHex = juce::String::toHexString (2).paddedLeft ('0', 40);
    // The new task gets the next number and leaves the failed one in place; numbers are not used
    // twice.
    EXPECT_EQ (m.startMagnetDownload ("magnet:?xt=urn:btih:" + failedHex, rig.out, {}, false, nullptr, nullptr, nullptr), "torrent-12");
    m.discardTask ("torrent-3");
    Manager::TaskSnapshot gone;
    EXPECT_FALSE (m.getSnapshot ("torrent-3", gone));

    // Cancelling at the gate ends as cancelled, the task leaves the table, and the hash is free.
    ASSERT_TRUE (m.cancelDownload (first, true, false));
    EXPECT_TRUE (waitFor ([&] { Manager::TaskSnapshot s; return ! m.getSnapshot (first, s); }));
    // Also waits out torrent-12, which was started above without waiting for its end.
    EXPECT_TRUE (waitFor ([&] { return m.getActiveDownloadSlots() == 0; }, 10000));
    // The same file was refused as a duplicate before, so this start shows that cancelling
    // released the hash.
    EXPECT_EQ (m.startTorrentDownload (file, rig.out, {}, false, nullptr, nullptr, nullptr), "torrent-13");
    ASSERT_TRUE (rig.waitForState ("torrent-13", "completed")) << rig.snapshot ("torrent-13").error;
    EXPECT_EQ (readFile (rig.out.getChildFile ("Album/01 One.flac")), album.files[0].content);
}

TEST (TorrentManager, AWaitingTaskTakesTheFreedSlotAndCancelsWhileWaiting)
{
    SlotHolder held;
    auto& rig = held.rig;
    auto& m = *rig.manager;
    const auto holder = held.start();
    ASSERT_TRUE (rig.waitForState (holder, "selecting"));
    const auto hex2 = juce::String::toHexString (2).paddedLeft ('0', 40);
    const auto hex3 = juce::String::toHexString (3).paddedLeft ('0', 40);
    // Takes both outcomes, with failures marked, so a cancelled task that also reported a failure
    // would show up as an extra entry.
    juce::StringArray cancelled;
    Manager::Listener l;
    l.onCancelled = [&] (const juce::String& id) { cancelled.add (id); };
    l.onFailed = [&] (const juce::String& id, const juce::String&) { cancelled.add ("failed " + id); };
    const auto second = m.startMagnetDownload ("magnet:?xt=urn:btih:" + hex2, rig.out, l, false, nullptr, nullptr, nullptr);
    ASSERT_TRUE (rig.waitForState (second, "waiting"));
    ASSERT_TRUE (m.cancelDownload (second, false, false));
    ASSERT_TRUE (waitFor ([&] { return cancelled.size() == 1; }));
    EXPECT_EQ (cancelled[0], second);
    EXPECT_TRUE (waitFor ([&] { Manager::TaskSnapshot s; return ! m.getSnapshot (second, s); }));
    // The cancelled task never had a slot, so it has none to give back. The holder's one must
    // still be counted; a count of zero would let a second task run beside it.
    EXPECT_EQ (m.getActiveDownloadSlots(), 1);

    const auto third = m.startMagnetDownload ("magnet:?xt=urn:btih:" + hex3, rig.out, l, false, nullptr, nullptr, nullptr);
    ASSERT_TRUE (rig.waitForState (third, "waiting"));
    // An empty choice opens the gate as well, and the holder then downloads and frees its slot.
    ASSERT_TRUE (m.selectFiles (holder, {}));
    ASSERT_TRUE (rig.waitForState (holder, "completed"));
    // The third now gets the slot, and fails for want of peers.
    ASSERT_TRUE (rig.waitForState (third, "failed"));
    EXPECT_TRUE (waitFor ([&] { return m.getActiveDownloadSlots() == 0; }, 10000));
    // Its callback captures this test's locals: it must have arrived before they go.
    ASSERT_TRUE (waitFor ([&] { return cancelled.size() == 2; }));
    EXPECT_EQ (cancelled[1], "failed " + third);
}

// With one slot, tasks get it in the order they were started, whichever thread looks first;
// one cancelled while it waits holds up none behind it.
TEST (TorrentManager, SlotsGoInTheOrderTasksWereStarted)
{
    SlotHolder held;
    auto& rig = held.rig;
    auto& m = *rig.manager;
    const auto holder = held.start();
    ASSERT_TRUE (rig.waitForState (holder, "selecting"));
    juce::StringArray ended;
    Manager::Listener l;
    l.onFailed = [&] (const juce::String& id, const juce::String&) { ended.add (id); };
    l.onCancelled = [&] (const juce::String& id) { ended.add ("cancelled " + id); };
    juce::StringArray started;
    // Without trackers each fails for want of peers as soon as it gets the slot.
    const auto start = [&] (int i)
    {
        started.add (m.startMagnetDownload ("magnet:?xt=urn:btih:" + juce::String::toHexString (100 + i).paddedLeft ('0', 40), rig.out, l,
                                            false, nullptr, nullptr, nullptr));
    };
    for (int i = 0; i < 6; ++i)
    {
        start (i);
        ASSERT_TRUE (rig.waitForState (started[i], "waiting"));
    }
    // Taken from the middle of the queue, so tasks wait both before and behind it.
    ASSERT_TRUE (m.cancelDownload (started[2], false, false));
    ASSERT_TRUE (waitFor ([&] { return ended.size() == 1; }));
    ASSERT_TRUE (m.selectFiles (holder, {}));
    ASSERT_TRUE (rig.waitForState (holder, "completed")) << rig.snapshot (holder).error;
    // One started just as the slot frees looks for it first, yet comes last.
    start (6);
    // Seven endings: one cancelled and six failed. The six run one after another through the
    // single slot, which is why the wait is long.
    ASSERT_TRUE (waitFor ([&] { return ended.size() == 7; }, 60000)) << ended.joinIntoString (",");
    // Turns the start order into the expected end order. The holder is torrent-1, so the queue is
    // torrent-2 to torrent-8 and the cancelled one is torrent-4. It ended before the slot was free
    // and moves to the front: "cancelled torrent-4", then torrent-2, 3, 5, 6, 7 and 8.
    started.set (2, "cancelled " + started[2]);
    started.move (2, 0);
    EXPECT_EQ (ended.joinIntoString (","), started.joinIntoString (","));
    EXPECT_TRUE (waitFor ([&] { return m.getActiveDownloadSlots() == 0; }, 10000));
}

// With one slot, pausing the running download hands its slot to the next task; resumed, it
// waits for a slot again and then finishes where it stopped.
TEST (TorrentManager, APausedDownloadLetsTheNextTaskRun)
{
    Album album;
    FakePeerBehaviour holding;
    // The peer goes silent after two answers, so the first download stays unfinished for as long
    // as the test wants.
    holding.holdAfterAnswers = 2;
    FakePeer slowPeer (album.hash, album.data, Album::pieceLength, holding);
    const std::vector<FileSpec> otherFiles { { { "Other.flac" }, pattern (60000, 7) } };
    const auto otherInfo = multiFileInfo ("Other", otherFiles, Album::pieceLength);
    FakePeer otherPeer (sha1Raw (bencode::encode (otherInfo)), otherFiles[0].content, Album::pieceLength);
    Rig rig ({}, 1);
    // The tracker gives both tasks the same list, so each also meets the peer of the other torrent
    // and has to get on without it.
    rig.setPeers ({ slowPeer.address().port, otherPeer.address().port });
    auto& m = *rig.manager;
    const auto write = [&] (const char* name, const bencode::Value& info)
    {
        const auto f = rig.tmp.file (name);
        const auto bytes = torrentBytes (info, rig.tracker());
        f.replaceWithData (bytes.data(), bytes.size());
        return f;
    };

    const auto first = m.startTorrentDownload (write ("album.torrent", album.info), rig.out, {}, false, nullptr, nullptr, nullptr);
    // Some data must have arrived, so that the pause interrupts a download with progress to keep.
    ASSERT_TRUE (waitFor ([&] { const auto s = rig.snapshot (first); return s.state == "downloading" && s.bytesDone > 0; }, 20000))
        << rig.snapshot (first).state << " " << rig.snapshot (first).error;
    // Asking for a selection makes this task hold the slot at its gate once it gets it, which
    // gives the checks below a steady state.
    const auto second = m.startTorrentDownload (write ("other.torrent", otherInfo), rig.out, {}, true, nullptr, nullptr, nullptr);
    ASSERT_TRUE (rig.waitForState (second, "waiting"));
    // Paused and resumed while it waits: it still runs once it gets the slot.
    ASSERT_TRUE (m.pauseTask (second, true));
    ASSERT_TRUE (m.pauseTask (second, false));
    EXPECT_EQ (rig.snapshot (second).state, "waiting");

    ASSERT_TRUE (m.pauseTask (first, true));
    ASSERT_TRUE (rig.waitForState (second, "selecting")) << rig.snapshot (second).state;
    EXPECT_EQ (rig.snapshot (first).state, "paused");
    // Still one: the paused task returned its slot and the second took it. A paused task that kept
    // its slot would leave the second one waiting.
    EXPECT_EQ (m.getActiveDownloadSlots(), 1);

    // Resumed while the other holds the slot: it says so, and does not run beside it.
    ASSERT_TRUE (m.pauseTask (first, false));
    EXPECT_EQ (rig.snapshot (first).state, "waiting");
    EXPECT_FALSE (rig.snapshot (first).paused);
    // The peer answers again before the second task is let go. If the first ran without a slot it
    // would now make progress and be caught below.
    slowPeer.releaseAnswers();
    ASSERT_TRUE (m.selectFiles (second, {}));
    // Stays true once set, so a single bad sample during the wait is enough to fail the test.
    bool ranBeside = false;
    ASSERT_TRUE (waitFor ([&]
    {
        // The holder gives the slot back only after its state says "completed", so while it does
        // not, what was read before belongs to the time it held the slot.
        const auto s = rig.snapshot (first);
        const auto slots = m.getActiveDownloadSlots();
        if (rig.snapshot (second).state != "completed")
            ranBeside = ranBeside || s.state != "waiting" || slots != 1;
        return s.state == "completed";
    }, 30000)) << rig.snapshot (first).state << " " << rig.snapshot (first).error;
    EXPECT_FALSE (ranBeside);
    EXPECT_EQ (rig.snapshot (second).state, "completed");
    // Whole content after a pause in the middle shows that the pieces from before and after it fit
    // together.
    EXPECT_EQ (readFile (rig.out.getChildFile ("Album/cd2/02 Two.flac")), album.files[1].content);
    EXPECT_EQ (readFile (rig.out.getChildFile ("Other/Other.flac")), otherFiles[0].content);
    // The slot goes back once the task's worker has ended, after its state says "completed" (and
    // after its last announce to the trackers).
    EXPECT_TRUE (waitFor ([&] { return m.getActiveDownloadSlots() == 0; }, 10000)) << m.getActiveDownloadSlots();
}

// A seeder that hangs up on the first connections (transmission does while it still handshakes
// another one from our address) is asked again: in the metadata exchange and in the download.
TEST (TorrentManager, ASeederThatHangsUpAtFirstIsAskedAgain)
{
    Album album;
    // The two starts meet the refusals at different points: a magnet while it fetches the
    // metadata, a .torrent file when it already asks for data. A new peer in each round starts its
    // count of refusals afresh.
    for (const bool magnet : { true, false })
    {
        FakePeerBehaviour b;
        b.metadata = album.infoBytes;
        // The tracker names this peer alone, so giving it up after a refused connection would
        // leave the task with no source.
        b.refuseFirstConnections = 2;
        FakePeer peer (album.hash, album.data, Album::pieceLength, b);
        Rig rig;
        rig.setPeers ({ peer.address().port });
        const auto file = rig.tmp.file ("album.torrent");
        const auto bytes = torrentBytes (album.info, rig.tracker());
        file.replaceWithData (bytes.data(), bytes.size());
        const auto id = magnet ? rig.manager->startMagnetDownload (album.magnet (rig.tracker()), rig.out, {}, false, nullptr, nullptr, nullptr)
                               : rig.manager->startTorrentDownload (file, rig.out, {}, false, nullptr, nullptr, nullptr);
        ASSERT_TRUE (rig.waitForState (id, "completed")) << (magnet ? "magnet: " : "torrent: ") << rig.snapshot (id).error;
        EXPECT_EQ (readFile (rig.out.getChildFile ("Album/cd2/02 Two.flac")), album.files[1].content);
    }
}

// A seeder the tracker learns of after the download started joins it at the next announce, made
// at the interval the tracker asked for, while the first seeder holds back. The announces carry
// the port the task holds, say "started" first and "completed" and "stopped" at the end.
TEST (TorrentManager, ASeederThatAppearsLaterJoinsAtTheNextAnnounce)
{
    // 2000000 bytes make 123 pieces, so after the first seeder's four answers nearly all of the
    // file is still to come.
    const std::vector<FileSpec> files { { { "long.flac" }, pattern (2000000, 7) } };
    const auto info = multiFileInfo ("Later", files, Album::pieceLength);
    const auto hash = sha1Raw (bencode::encode (info));
    FakePeerBehaviour stalls;
    stalls.holdAfterAnswers = 4;
    FakePeer first (hash, files[0].content, Album::pieceLength, stalls);
    FakePeer later (hash, files[0].content, Album::pieceLength);
    Rig rig;
    {
        const std::lock_guard<std::mutex> g (rig.lock);
        // Set before any task exists, so the first announce already receives it.
        rig.trackerInterval = 1;
    }
    rig.setPeers ({ first.address().port });
    // The manager got its settings when it was built, so a changed interval needs a new one. The
    // old one is destroyed first because both use the same resume file.
    rig.manager.reset();
    // Lowers the shortest time between announces, so that it does not stretch the one second the
    // tracker asks for.
    rig.config.minReannounceMs = 100;
    rig.manager = std::make_unique<Manager> (rig.config);
    const auto file = rig.tmp.file ("later.torrent");
    const auto bytes = torrentBytes (info, rig.tracker());
    file.replaceWithData (bytes.data(), bytes.size());
    const auto id = rig.manager->startTorrentDownload (file, rig.out, {}, false, nullptr, nullptr, nullptr);
    ASSERT_NE (id, "");

    // Four pieces are 65536 bytes, all that the first seeder gives before it holds back. From here
    // on the download can only finish with help.
    ASSERT_TRUE (waitFor ([&] { return first.bytesServed() >= 4 * Album::pieceLength; }));
    const auto announced = rig.http.requested();
    ASSERT_FALSE (announced.empty());
    // Skips the six characters of "&port=" and reads digits up to the next parameter. A path
    // without a port gives -1, which no real port equals.
    const auto portOf = [] (const std::string& path)
    {
        const auto at = path.find ("&port=");
        return at == std::string::npos ? -1 : std::atoi (path.c_str() + at + 6);
    };
    const auto port = portOf (announced[0]);
    EXPECT_NE (announced[0].find ("&event=started"), std::string::npos) << announced[0];
    // An announced port is a promise to other peers, so the test connects to it to see that it is
    // open.
    juce::StreamingSocket probe;
    EXPECT_TRUE (probe.connect ("127.0.0.1", port, 2000)) << "nothing listens on the announced port " << port;
    // The late seeder must be untouched up to here, or its use below would prove nothing about the
    // second announce.
    EXPECT_EQ (later.connectionsAccepted(), 0);

    rig.setPeers ({ first.address().port, later.address().port });
    EXPECT_TRUE (waitFor ([&] { return later.bytesServed() > 0; }, 20000)) << "the later seeder was never used";
    // Released only after the late seeder has served something; otherwise the first could finish
    // the file alone.
    first.releaseAnswers();
    ASSERT_TRUE (rig.waitForState (id, "completed")) << rig.snapshot (id).error;
    EXPECT_EQ (readFile (rig.out.getChildFile ("Later/long.flac")), files[0].content);

    const auto all = rig.http.requested();
    // The least possible is "started", one plain announce that found the late seeder, "completed"
    // and "stopped".
    ASSERT_GE (all.size(), 4u);
    for (const auto& path : all)
        EXPECT_EQ (portOf (path), port) << path;
    // Skips the first and the last two. With four requests only index 1 is looked at. Written as i
    // + 2 so that nothing is subtracted from an unsigned size.
    for (size_t i = 1; i + 2 < all.size(); ++i)
        EXPECT_EQ (all[i].find ("&event="), std::string::npos) << all[i];
    EXPECT_NE (all[all.size() - 2].find ("&event=completed"), std::string::npos) << all[all.size() - 2];
    EXPECT_NE (all.back().find ("&event=stopped"), std::string::npos) << all.back();
}

TEST (TorrentManager, FetchedTorrentFilesArePrivateAndNamedByHash)
{
    Album album;
    Album other;
    other.files[0].content = pattern (5000, 9);
    other.info = multiFileInfo ("Other", other.files, Album::pieceLength);
    const auto first = torrentBytes (album.info);
    const auto second = torrentBytes (other.info);
    // Serves two good torrents and several bad bodies. The fetch is a static function, so this
    // test needs no manager and no rig.
    FakeHttp http ([&] (const std::string& path)
    {
        if (path == "/a.torrent")
            return FakeHttp::reply (first);
        if (path == "/b.torrent")
            return FakeHttp::reply (second);
        if (path == "/short")
            return FakeHttp::reply ("d1:ai1e1:");
        if (path == "/html")
            return FakeHttp::reply ("<html><body>no torrent</body></html>");
        // Starts like a real torrent, announce key included, and breaks off inside the info
        // dictionary.
        if (path == "/broken")
            return FakeHttp::reply ("d8:announce3:abc4:infod4:name");
        return FakeHttp::reply ("", "404 Not Found");
    });
    korvotest::TempDir tmp;
    const auto folder = tmp.file ("torrents");
    // A failed fetch is reported as an empty path, whether the server had nothing or sent
    // something that is no torrent.
    for (const auto* bad : { "/short", "/html", "/broken", "/missing" })
        EXPECT_EQ (Manager::fetchTorrentFileFromUrl (http.base() + bad, 5000, folder), "") << bad;

    const auto a = Manager::fetchTorrentFileFromUrl (http.base() + "/a.torrent", 5000, folder);
    const auto b = Manager::fetchTorrentFileFromUrl (http.base() + "/b.torrent", 5000, folder);
    ASSERT_NE (a, "");
    ASSERT_NE (b, "");
    EXPECT_NE (a, b);
    // The name comes from the content's hash, not from the URL, so two different torrents cannot
    // overwrite each other.
    EXPECT_EQ (juce::File (a).getFileName(), juce::String (album.hex) + ".torrent");
    EXPECT_EQ (readFile (juce::File (a)), first);
    EXPECT_EQ (readFile (juce::File (b)), second);
    struct stat st {};
    ASSERT_EQ (::stat (a.toRawUTF8(), &st), 0);
    // Read and write for the owner only: the low nine bits are compared, since st_mode also
    // carries the file type.
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    // Exactly the two good ones: the four bad answers left neither a file nor a temporary one.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2);

    // A disk that takes only half of it: no file, no path.
    juce::File (a).deleteFile();
    {
        // The inner scope ends the limit before the rest of the test runs.
        korvotest::FileSizeLimit full ((rlim_t) first.size() / 2);
        EXPECT_EQ (Manager::fetchTorrentFileFromUrl (http.base() + "/a.torrent", 5000, folder), "");
    }
    // Only the second torrent is left, so the half that could be written was cleaned up.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST (TorrentManager, HostileNamesLandInsideTheSaveFolder)
{
    // Climbing parts, a part with slashes in it, a name with a zero byte and parts made of a dot
    // or a space. The explicit length of 4 keeps the zero byte, which would otherwise end the
    // string.
    const std::vector<FileSpec> files { { { "..", "..", "up.flac" }, pattern (40000, 41) },
                                        { { "/etc/passwd" }, pattern (20000, 42) },
                                        { { std::string ("nu\0l", 4) }, pattern (20000, 43) },
                                        { { ".", " ", "dots" }, pattern (20000, 44) } };
    // The torrent's own name climbs as well, so the folder made from it has to be replaced too.
    ServedFiles served ("..", files, "hostile.torrent");
    auto& rig = served.rig;

    const auto id = served.start();
    ASSERT_TRUE (rig.waitForState (id, "completed")) << rig.snapshot (id).error;

    // Every file the download made is below the save folder; outside it only the test's own.
    juce::StringArray inside, outside;
    // Searches the whole temporary folder, not just the save folder, because a file that escaped
    // would lie outside the latter. Each path is taken relative to the side it was found on.
    for (const auto& f : rig.tmp.get().findChildFiles (juce::File::findFiles, true))
        (f.isAChildOf (rig.out) ? inside : outside).add (f.getRelativePathFrom (f.isAChildOf (rig.out) ? rig.out : rig.tmp.get()));
    // The file system returns files in no fixed order, so both lists are sorted before they are
    // compared as text.
    inside.sort (false);
    outside.sort (false);
    EXPECT_EQ (outside.joinIntoString (","), "hostile.torrent,torrent_resume.json");
    // Dots, spaces, slashes and the zero byte each became "_". So "..", "..", "up.flac" in the
    // torrent ".." is "_/_/_/up.flac", and "/etc/passwd" is the single name "_etc_passwd".
    EXPECT_EQ (inside.joinIntoString (","), "_/_/_/dots,_/_/_/up.flac,_/_etc_passwd,_/nu_l");
    EXPECT_EQ (readFile (rig.out.getChildFile ("_/_etc_passwd")), files[1].content);
    EXPECT_EQ (rig.snapshot (id).outputPath, rig.out.getChildFile ("_").getFullPathName());
}

// Files whose names are near the 255 bytes a name may have, in scripts of several bytes a letter:
// their partial files took the name plus ".part", past what the file system holds, and the
// download failed.
TEST (TorrentManager, FilesWithNamesNearTheLimitAreDownloaded)
{
    // 124 letters of two bytes and the six of "a.flac" make 254. The next name has 83 letters of
    // three bytes and the same ending, 255. With ".part" added they would be 259 and 260.
    const auto cyrillic = juce::String::repeatedString (juce::String::fromUTF8 ("\xd0\xb6"), 124) + "a.flac"; // 254 bytes
    const auto cjk = juce::String::repeatedString (juce::String::fromUTF8 ("\xe9\x9f\xb3"), 83) + "a.flac";    // 255 bytes
    ASSERT_EQ (cyrillic.getNumBytesAsUTF8(), 254u);
    ASSERT_EQ (cjk.getNumBytesAsUTF8(), 255u);
    const std::vector<FileSpec> files { { { cyrillic.toStdString() }, pattern (40000, 51) },
                                        { { cjk.toStdString() }, pattern (30000, 52) },
                                        { { "short.flac" }, pattern (20000, 53) } };
    ServedFiles served ("Long", files, "long.torrent");
    auto& rig = served.rig;

    const auto id = served.start();
    ASSERT_TRUE (rig.waitForState (id, "completed")) << rig.snapshot (id).error;
    const auto folder = rig.out.getChildFile ("Long");
    EXPECT_EQ (readFile (folder.getChildFile (cyrillic)), files[0].content);
    EXPECT_EQ (readFile (folder.getChildFile (cjk)), files[1].content);
    EXPECT_EQ (readFile (folder.getChildFile ("short.flac")), files[2].content);
    // Just the three finished files, so no partial file is left behind under a shortened name.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 3);
}

// A disk that takes no more bytes: the task fails with the writer's reason and the file it
// could not write, not as if the peers had no data (they had it all).
TEST (TorrentManager, ADiskThatRefusesWritesFailsWithTheWriteError)
{
    Album album;
    FakePeer peer (album.hash, album.data, Album::pieceLength);
    Rig rig;
    rig.setPeers ({ peer.address().port });
    const auto torrent = rig.writeTorrent (album.info, "album.torrent");

    juce::String failure;
    Manager::Listener l;
    l.onFailed = [&] (const juce::String&, const juce::String& m) { failure = m; };
    juce::String id;
    {
        // 20000 bytes are too few for the tracks of 100000 and 150000 but enough for the cover of
        // 9000. Which track hits the limit first depends on the order of the pieces, so either
        // name is accepted below.
        const korvotest::FileSizeLimit full (20000);
        id = rig.manager->startTorrentDownload (torrent, rig.out, l, false, nullptr, nullptr, nullptr);
        ASSERT_TRUE (rig.waitForState (id, "failed", 120000)) << rig.snapshot (id).state << " " << rig.snapshot (id).error;
    }
    const auto error = rig.snapshot (id).error;
    const auto folder = rig.out.getChildFile ("Album");
    const auto writeFailed = juce::String ("write failed (disk full?): ");
    EXPECT_TRUE (error == writeFailed + folder.getChildFile ("01 One.flac").getFullPathName()
                 || error == writeFailed + folder.getChildFile ("cd2/02 Two.flac").getFullPathName())
        << error;
    // The listener must get the same text as the snapshot, and it writes to a local, so its call
    // is awaited.
    ASSERT_TRUE (waitFor ([&] { return failure.isNotEmpty(); }));
    EXPECT_EQ (failure, error);
}

TEST (TorrentManager, TheSelectionGateOpensByItselfAndPauseFollowsTheState)
{
    Album album;
    FakePeerBehaviour b;
    b.metadata = album.infoBytes;
    FakePeer peer (album.hash, album.data, Album::pieceLength, b);
    // A fallback of 300 ms lets the gate open soon enough for the test to see it.
    Rig rig ({}, 3, 300);
    rig.setPeers ({ peer.address().port });
    auto& m = *rig.manager;

    // Nobody selects: the gate opens on its own and every file comes.
    const auto id = m.startMagnetDownload (album.magnet (rig.tracker()), rig.out, {}, true, nullptr, nullptr, nullptr);
    ASSERT_TRUE (rig.waitForState (id, "completed")) << rig.snapshot (id).state << " " << rig.snapshot (id).error;
    EXPECT_EQ (readFile (rig.out.getChildFile ("Album/01 One.flac")), album.files[0].content);
    EXPECT_EQ (readFile (rig.out.getChildFile ("Album/cover.jpg")), album.files[2].content);

    // Pausing all leaves ended tasks alone; resuming gives a task parked for a slot or a
    // selection its state back.
    const auto failed = m.startMagnetDownload ("magnet:?xt=urn:btih:" + juce::String::toHexString (5).paddedLeft ('0', 40), rig.out, {},
                                               false, nullptr, nullptr, nullptr);
    ASSERT_TRUE (rig.waitForState (failed, "failed"));
    // A second rig with a single slot and the long default fallback, so one task stays at its gate
    // and another stays queued while both are paused and resumed.
    Rig slow ({}, 1);
    slow.setPeers ({ peer.address().port });
    const auto holder = slow.manager->startMagnetDownload (album.magnet (slow.tracker()), slow.out, {}, true, nullptr, nullptr, nullptr);
    ASSERT_TRUE (slow.waitForState (holder, "selecting"));
    const auto waiting = slow.manager->startMagnetDownload ("magnet:?xt=urn:btih:" + juce::String::toHexString (6).paddedLeft ('0', 40),
                                                            slow.out, {}, false, nullptr, nullptr, nullptr);
    ASSERT_TRUE (slow.waitForState (waiting, "waiting"));
    // Both managers are paused: the first has only ended tasks, the second only parked ones.
    m.pauseAllTasks (true);
    slow.manager->pauseAllTasks (true);
    EXPECT_EQ (rig.snapshot (id).state, "completed");
    EXPECT_EQ (rig.snapshot (failed).state, "failed");
    EXPECT_EQ (slow.snapshot (waiting).state, "paused");
    EXPECT_TRUE (slow.snapshot (waiting).paused);
    EXPECT_EQ (slow.snapshot (holder).state, "paused");
    slow.manager->pauseAllTasks (false);
    // "paused" covers the earlier state without losing it: each task goes back to where it was
    // parked, not to a common running state.
    EXPECT_EQ (slow.snapshot (waiting).state, "waiting");
    EXPECT_EQ (slow.snapshot (holder).state, "selecting");
    // Chosen while paused: the resumed task is past its gate.
    slow.manager->pauseTask (holder, true);
    ASSERT_TRUE (slow.manager->selectFiles (holder, { 0 }));
    slow.manager->pauseTask (holder, false);
    // Only "selecting" is ruled out, since the resumed task may already be downloading or done
    // when it is read.
    EXPECT_NE (slow.snapshot (holder).state, "selecting");
    EXPECT_FALSE (m.pauseTask ("torrent-77", true));
}

TEST (TorrentManager, FinishedAndUnfinishedRecordsAreKeptAndRemoved)
{
    Album album;
    FakePeer peer (album.hash, album.data, Album::pieceLength);
    Rig rig;
    auto& m = *rig.manager;
    const auto file = rig.tmp.file ("album.torrent");
    const auto bytes = torrentBytes (album.info, rig.tracker());
    file.replaceWithData (bytes.data(), bytes.size());

    // No peer yet: the download fails after its record was written, and the record stays.
    rig.setPeers ({ 1 });
    const auto first = m.startTorrentDownload (file, rig.out, {}, false, nullptr, nullptr, nullptr);
    ASSERT_TRUE (rig.waitForState (first, "failed"));
    auto records = m.getResumableTasks();
    ASSERT_EQ (records.size(), 1u);
    // The record keeps the path of the .torrent file, so a resume can read it again.
    EXPECT_EQ (records[0].source, file.getFullPathName());
    EXPECT_EQ (records[0].name, "Album");
    ASSERT_EQ (records[0].files.size(), 3u);
    // Nothing was chosen, so all files count as selected, down to the last.
    EXPECT_TRUE (records[0].files[2].selected);

    // Its folder gone, a resume is refused and the record stays.
    const auto revision = m.getResumeRevision();
    rig.out.deleteRecursively();
    EXPECT_EQ (m.resumeTask (records[0].infoHash), "");
    EXPECT_EQ (m.resumeTask ("no such hash"), "");
    EXPECT_EQ (m.getResumableTasks().size(), 1u);
    EXPECT_EQ (m.getResumeRevision(), revision);

    // Back with a peer: the resume completes, the record goes, one finished entry remains.
    rig.out.createDirectory();
    rig.setPeers ({ peer.address().port });
    const auto resumed = m.resumeTask (records[0].infoHash);
    ASSERT_NE (resumed, "");
    ASSERT_TRUE (rig.waitForState (resumed, "completed")) << rig.snapshot (resumed).error;
    // A completed task moves from the unfinished records to the finished ones, so one torrent is
    // not offered in both lists.
    EXPECT_TRUE (m.getResumableTasks().empty());
    ASSERT_EQ (m.getFinishedTasks().size(), 1u);
    EXPECT_GT (m.getResumeRevision(), revision);

    // The same torrent completed again still leaves one entry.
    const auto again = m.startTorrentDownload (file, rig.out, {}, false, nullptr, nullptr, nullptr);
    ASSERT_TRUE (rig.waitForState (again, "completed"));
    EXPECT_EQ (m.getFinishedTasks().size(), 1u);

    // Discarding the failed task drops it; removing the finished entry in capitals drops it and
    // its completed tasks, and leaves the files on disk.
    m.discardTask (first);
    Manager::TaskSnapshot s;
    EXPECT_FALSE (m.getSnapshot (first, s));
    // A well-formed hash with no entry: nothing is removed and the result says so.
    EXPECT_FALSE (m.removeFinishedTask (juce::String (std::string (40, 'f')), false));
    EXPECT_TRUE (m.removeFinishedTask (juce::String (album.hex).toUpperCase(), false));
    EXPECT_TRUE (m.getFinishedTasks().empty());
    // Both tasks that completed this torrent go with the entry, the resumed one and the repeated
    // one.
    EXPECT_FALSE (m.getSnapshot (resumed, s));
    EXPECT_FALSE (m.getSnapshot (again, s));
    EXPECT_EQ (readFile (rig.out.getChildFile ("Album/cover.jpg")), album.files[2].content);
}

// Cancelling while pieces arrive: the task ends as cancelled (never failed), leaves the table,
// and with its flags drops the record and moves what it wrote to the desktop's trash.
TEST (TorrentManager, CancellingADownloadForgetsItAndTrashesItsFiles)
{
    Album album;
    FakePeerBehaviour slow;
    // With one answer at a time and 20 ms for each, the 16 pieces take at least 320 ms, which
    // leaves time to cancel in the middle.
    slow.answerDelayMs = 20;
    slow.oneAtATime = true;
    FakePeer peer (album.hash, album.data, Album::pieceLength, slow);
    Rig rig;
    // The desktop's trash lies under this folder, so the change keeps the test's files out of the
    // user's own trash.
    const korvotest::ScopedEnv trashHome ("XDG_DATA_HOME", rig.tmp.file ("xdg").getFullPathName());
    rig.setPeers ({ peer.address().port });
    const auto file = rig.writeTorrent (album.info, "album.torrent");

    juce::StringArray events;
    Manager::Listener l;
    l.onCancelled = [&] (const juce::String& id) { events.add ("cancelled " + id); };
    l.onFailed = [&] (const juce::String& id, const juce::String& m) { events.add ("failed " + id + " " + m); };
    const auto id = rig.manager->startTorrentDownload (file, rig.out, l, false, nullptr, nullptr, nullptr);
    // Three pieces, 49152 of 259000 bytes, so there is something on disk to move and much left to
    // fetch.
    ASSERT_TRUE (waitFor ([&] { return peer.bytesServed() >= 3 * Album::pieceLength; }));
    EXPECT_EQ (rig.manager->getResumableTasks().size(), 1u);
    ASSERT_TRUE (rig.manager->cancelDownload (id, true, true));
    // Both are awaited together, since the task may leave the table before or after its callback
    // runs. Exactly one event means that no failure was reported beside the cancellation.
    ASSERT_TRUE (waitFor ([&] { Manager::TaskSnapshot s; return ! rig.manager->getSnapshot (id, s) && events.size() == 1; }));
    EXPECT_EQ (events[0], "cancelled " + id);
    EXPECT_TRUE (rig.manager->getResumableTasks().empty());
    EXPECT_FALSE (rig.out.getChildFile ("Album").exists());
    // The trash keeps the moved folder under "files" and a note of where it came from under
    // "info". Both are needed to restore it.
    EXPECT_TRUE (rig.tmp.file ("xdg/Trash/files/Album").isDirectory());
    EXPECT_TRUE (rig.tmp.file ("xdg/Trash/info/Album.trashinfo").existsAsFile());
    // Less than the whole torrent was served, so the cancel really stopped the transfer and did
    // not just hide a finished one.
    EXPECT_LT (peer.bytesServed(), int64_t (album.data.size()));
    // The task is gone, so a second cancel finds nothing and says so.
    EXPECT_FALSE (rig.manager->cancelDownload (id, false, false));
}
