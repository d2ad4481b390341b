/*
 * Checks the torrent engine against independent programs, each test building its own files,
 * torrent and processes under a temporary directory. The usual path is to write patterned files,
 * make a torrent, start a tracker and a seeder, wait until the tracker lists that seeder, then
 * download and compare the bytes. Some tests call the engine directly, others go through
 * TorrentDownloadManager and pump the message loop while they wait. The last test replaces the
 * tracker with DHT nodes in a separate network namespace. Tests skip themselves when the programs
 * or rights they need are absent.
 */
#include <gtest/gtest.h>

#include "Support/TestUtil.h"
#include "Torrent/PieceEngine.h"
#include "Torrent/Sha1.h"
#include "TorrentFixtures.h"
#include "TorrentSpawn.h"
#include "Torrent/Dht.h"
#include "Utils/Downloads/TorrentDownloadManager.h"

#include <csignal>
#include <iostream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Real BitTorrent programs on loopback: mktorrent makes the torrent (32 KiB pieces, its smallest), opentracker tracks it,
// transmission-daemon or aria2 seeds it, and the engine downloads it.
using namespace torrent;

namespace torrentinterop_detail
{
// BitTorrent peer ids are exactly 20 bytes, so the explicit length keeps the first 20 characters
// of the literal and leaves out its last one.
const std::string interopPeerId ("-TB1000-interoptest01", 20);

// Announces until the tracker lists a peer on seedPort, or the deadline passes.
std::vector<TorrentPeerAddress> waitForSeeder (const std::string& url, const std::string& hash, int seedPort, int timeoutMs)
{
    // The deadline is tested only between announces, so the function can return somewhat later
    // than timeoutMs when the last announce is slow.
    const auto deadline = juce::Time::getMillisecondCounter() + juce::uint32 (timeoutMs);
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        try
        {
            // The whole list is returned once seedPort is in it, including whatever other peers
            // the tracker named. A list without that port counts as not ready, so a caller waiting
            // for one particular seeder is not satisfied by another.
            const auto peers = trackerAnnounce (url, hash, interopPeerId, 1, 3000, nullptr);
            for (const auto& p : peers)
                if (p.port == seedPort)
                    return peers;
        }
        catch (const TorrentError&)
        {
        }
        // An announce that throws also ends up here: a tracker that was only just started may not
        // be listening yet, so a TorrentError means another try and not a failed test.
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }
    // An empty list is the only sign of a time-out; callers assert on it before they start a
    // download.
    return {};
}

using AlbumFiles = std::vector<std::pair<juce::String, std::string>>;

void writeFiles (const juce::File& content, const AlbumFiles& files)
{
    for (const auto& [path, bytes] : files)
    {
        // A path may hold folders, such as "cd2/02 Two.flac", so the parent is created first. The
        // byte count is passed along because the contents are binary and may contain zero bytes.
        content.getChildFile (path).getParentDirectory().createDirectory();
        content.getChildFile (path).replaceWithData (bytes.data(), bytes.size());
    }
}

// A torrent of one folder announcing to an opentracker on loopback, and that tracker running.
struct TrackedTorrent
{
    // One port number serves both protocols: the tracker takes HTTP announces on it over TCP and
    // UDP announces on the same number.
    int trackerPort = 0;
    std::string announce;
    juce::File torrentFile;
    TorrentFileInfo info;
    // Owned here, so the tracker process belongs to this struct, which has to outlive every
    // announce in the test.
    std::unique_ptr<torrenttest::Spawned> tracker;
};

// Returns void and fills `t` because ASSERT_EQ can only leave a function that returns void. Such a
// failure ends just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the
// test as well.
void makeTrackedTorrent (const korvotest::TempDir& tmp, const juce::File& content, TrackedTorrent& t)
{
    // The port is chosen before anything else because mktorrent writes the announce URL into the
    // torrent, long before the tracker starts on that port.
    t.trackerPort = torrenttest::freePort();
    t.torrentFile = tmp.file ("album.torrent");
    t.announce = "http://127.0.0.1:" + std::to_string (t.trackerPort) + "/announce";
    // -l takes the piece length as a power of two: 2^15 is 32768 bytes. The paths are quoted
    // because the command goes through a shell.
    ASSERT_EQ (korvotest::runCommand ("mktorrent -l 15 -a " + juce::String (t.announce) + " -o " + t.torrentFile.getFullPathName().quoted() + " "
                                      + content.getFullPathName().quoted() + " >/dev/null 2>&1"),
               0);
    // The file is read back through the engine's own parser, which yields the info hash that the
    // whitelist below and the announces need.
    juce::MemoryBlock raw;
    t.torrentFile.loadFileAsData (raw);
    t.info = parseTorrentData (raw.getData(), raw.getSize());

    // This opentracker build serves listed torrents only and reads the list inside its chroot.
    const auto trackerDir = tmp.file ("tracker");
    trackerDir.createDirectory();
    ::chmod (trackerDir.getFullPathName().toRawUTF8(), 0755);
    // The list must be written before the tracker starts, and it can only be written after
    // parsing, since it holds the torrent's info hash in hex.
    trackerDir.getChildFile ("whitelist").replaceWithText (juce::String (t.info.infoHashHex) + "\n");
    // -p sets the TCP port and -P the UDP port. With -d as the root folder, "/whitelist" names the
    // file written above and not one at the root of the machine.
    t.tracker = std::make_unique<torrenttest::Spawned> (
        std::vector<std::string> { "opentracker", "-i", "127.0.0.1", "-p", std::to_string (t.trackerPort), "-P", std::to_string (t.trackerPort),
                                   "-d", trackerDir.getFullPathName().toStdString(), "-w", "/whitelist" },
        tmp.file ("opentracker.log"));
}

// An aria2 that seeds the torrent from `dir` on peerPort, found through its tracker only.
std::vector<std::string> aria2SeederArgs (int peerPort, const juce::File& dir, const juce::File& torrentFile)
{
    // `dir` is the folder that contains the torrent's top folder. --check-integrity makes aria2
    // hash the files already there, find them complete and go straight to seeding; --seed-ratio=0
    // keeps it seeding however much it has uploaded. DHT, local discovery and peer exchange are
    // off, which leaves the tracker as the way to be found.
    return { "aria2c", "--check-integrity=true", "--seed-ratio=0", "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
             "--enable-peer-exchange=false", "--bt-require-crypto=false", "--listen-port=" + std::to_string (peerPort),
             "--bt-tracker-interval=1", "--dir=" + dir.getFullPathName().toStdString(), "--quiet=true", "--no-conf=true",
             torrentFile.getFullPathName().toStdString() };
}

// A manager that reaches only the magnet's own tracker and peers: no built-in trackers, and a
// metadata cache at an address where nothing listens.
TorrentDownloadManager::Config loopbackOnlyConfig (const korvotest::TempDir& tmp)
{
    TorrentDownloadManager::Config config;
    // The resume file lives in the test's temporary directory, so tasks from one test, or from a
    // user's own session, do not show up in another.
    config.resumeFile = tmp.file ("torrent_resume.json");
    config.bootstrapTrackers = [] { return std::vector<std::string> {}; };
    config.cacheBases = { "http://127.0.0.1:" + juce::String (freePort()) };
    return config;
}
} // namespace torrentinterop_detail

using namespace torrentinterop_detail;
using namespace torrenttest;

// One seeder program and one tracker protocol per case: each case runs well within its time-out.
class TorrentInterop : public ::testing::TestWithParam<std::tuple<std::string, std::string>>
{
};

TEST_P (TorrentInterop, MultiFileTorrentThroughOpentracker)
{
    const auto [wantedSeeder, wantedScheme] = GetParam();
    if (! havePrograms ({ "/usr/bin/mktorrent", "/usr/bin/opentracker", "/usr/bin/transmission-daemon", "/usr/bin/aria2c" }))
        GTEST_SKIP() << "test peers are not installed (scripts/setup.sh)";

    korvotest::TempDir tmp;
    ::chmod (tmp.get().getFullPathName().toRawUTF8(), 0755);
    const auto seedDir = tmp.file ("seed");
    const auto content = seedDir.getChildFile ("Album");
    // The three non-empty files total 6,680,000 bytes, which is 204 pieces of 32 KiB, enough for
    // the check for at least 200. Each file has its own seed, so swapped contents would be
    // noticed.
    const AlbumFiles files {
        { "01 One.flac", torrenttest::pattern (3000000, 11) },
        { "cd2/02 Two.flac", torrenttest::pattern (3600000, 12) },
        { "cd2/empty.log", "" },
        { "cover.jpg", torrenttest::pattern (80000, 13) },
    };
    writeFiles (content, files);

    TrackedTorrent album;
    ASSERT_NO_FATAL_FAILURE (makeTrackedTorrent (tmp, content, album));
    const auto trackerPort = album.trackerPort;
    const auto& torrentFile = album.torrentFile;
    const auto& info = album.info;
    ASSERT_GE (info.pieceHashes.size(), 200u);
    // mktorrent leaves zero-length files out (so does transmission-create); the engine's own
    // tests cover them.
    ASSERT_EQ (info.files.size(), 3u);

    // Gives both programs one way to be started: `run` tells the folders and logs of different
    // runs apart, and the caller owns the returned process.
    struct Seeder
    {
        const char* name;
        std::function<std::unique_ptr<Spawned> (int peerPort, const juce::String& run)> start;
    };
    const Seeder seeders[] = {
        { "transmission-daemon", [&] (int peerPort, const juce::String& run)
          {
              // A fresh state folder per run: a restarted daemon would resume its old session.
              const auto conf = tmp.file ("transmission-" + run);
              conf.getChildFile ("watch").createDirectory();
              // The torrent is in the watch folder before the daemon starts, so the daemon finds
              // it there and adds it by itself.
              torrentFile.copyFileTo (conf.getChildFile ("watch/album.torrent"));
              // -f keeps the daemon from going to the background, so the started process is the
              // daemon itself. -w names the folder that already holds the complete files, which
              // makes it a seeder. -O, -Y, -M and --no-utp turn off DHT, local discovery, port
              // mapping and uTP; -p is the control port and -P the one peers connect to.
              return std::make_unique<Spawned> (std::vector<std::string> {
                  "transmission-daemon", "-f", "-g", conf.getFullPathName().toStdString(), "-w", seedDir.getFullPathName().toStdString(),
                  "-c", conf.getChildFile ("watch").getFullPathName().toStdString(), "-p", std::to_string (freePort()), "-r", "127.0.0.1",
                  "-P", std::to_string (peerPort), "-O", "-Y", "-M", "--no-utp", "-et", "-T" }, tmp.file ("transmission-" + run + ".log"));
          } },
        { "aria2", [&] (int peerPort, const juce::String& run)
          {
              return std::make_unique<Spawned> (aria2SeederArgs (peerPort, seedDir, torrentFile), tmp.file ("aria2-" + run + ".log"));
          } },
    };

    for (const auto& seeder : seeders)
    {
        for (const auto* scheme : { "http://", "udp://" })
        {
            // Both comparisons are by content, since one side is a std::string. A seeder name that
            // is misspelt in the suite's values would match nothing, and the case would pass
            // without downloading.
            if (seeder.name != wantedSeeder || scheme != wantedScheme)
                continue;
            SCOPED_TRACE (std::string (seeder.name) + " over " + scheme);
            const auto peerPort = freePort();
            const auto run = juce::String (scheme).upToFirstOccurrenceOf (":", false, false);
            // The process is held for the rest of this loop body, so the seeder stays up during
            // the download and the comparison.
            auto process = seeder.start (peerPort, run);
            const auto started = juce::Time::getMillisecondCounter();
            const auto url = scheme + ("127.0.0.1:" + std::to_string (trackerPort) + "/announce");
            // The seeder announces by the HTTP URL stored in the torrent; the scheme under test
            // applies to our own announces. The returned peers feed the download directly.
            const auto peers = waitForSeeder (url, info.infoHash, peerPort, 60000);
            ASSERT_FALSE (peers.empty()) << "the seeder never announced";

            const auto out = tmp.file (juce::String ("out-") + seeder.name + "-" + run);
            TorrentCancelToken token;
            try
            {
                downloadTorrent (info, peers, out, interopPeerId, token, {}, nullptr, {}, nullptr, {}, nullptr);
            }
            catch (const TorrentError& e)
            {
                // ADD_FAILURE records the error without leaving the test, and `continue` skips
                // comparing files that a failed download did not finish.
                ADD_FAILURE() << e.what();
                continue;
            }
            // The time counts from just after the seeder was started, so it includes its hashing
            // and first announce as well as the download.
            std::cout << seeder.name << " over " << scheme << ": " << (juce::Time::getMillisecondCounter() - started) << " ms from start to done\n";
            for (const auto& [path, bytes] : files)
            {
                // The empty file is not in the torrent, so no output is expected for it.
                if (bytes.empty())
                    continue;
                juce::MemoryBlock got;
                out.getChildFile ("Album").getChildFile (path).loadFileAsData (got);
                // A file that is missing loads as an empty block and so fails here too; the
                // existence check after it tells that apart from wrong contents.
                EXPECT_EQ (std::string (static_cast<const char*> (got.getData()), got.getSize()), bytes) << path;
                EXPECT_TRUE (out.getChildFile ("Album").getChildFile (path).existsAsFile()) << path;
            }
        }
    }
}

// Combine yields every pairing of the two lists, four cases in all.
INSTANTIATE_TEST_SUITE_P (Seeders, TorrentInterop,
                          ::testing::Combine (::testing::Values ("transmission-daemon", "aria2"), ::testing::Values ("http://", "udp://")),
                          [] (const auto& info)
                          {
                              auto name = std::get<0> (info.param) + "_" + std::get<1> (info.param);
                              name.erase (std::remove_if (name.begin(), name.end(), [] (char c) { return ! std::isalnum (uint8_t (c)) && c != '_'; }),
                                          name.end());
                              return name;
                          });

// A magnet link through the download manager, with the .torrent caches unreachable: aria2 hands
// over the metadata, the user picks one file, and only that file's pieces come.
TEST (TorrentInteropMagnet, Aria2GivesTheMetadataAndOneChosenFile)
{
    if (! havePrograms ({ "/usr/bin/mktorrent", "/usr/bin/opentracker", "/usr/bin/aria2c" }))
        GTEST_SKIP() << "test peers are not installed (scripts/setup.sh)";

    korvotest::TempDir tmp;
    ::chmod (tmp.get().getFullPathName().toRawUTF8(), 0755);
    const auto content = tmp.file ("seed").getChildFile ("Album");
    const AlbumFiles files {
        { "01 One.flac", torrenttest::pattern (3000000, 21) },
        { "cd2/02 Two.flac", torrenttest::pattern (1200000, 22) },
        { "cover.jpg", torrenttest::pattern (80000, 23) },
    };
    writeFiles (content, files);
    TrackedTorrent album;
    ASSERT_NO_FATAL_FAILURE (makeTrackedTorrent (tmp, content, album));
    const auto& announce = album.announce;
    const auto& info = album.info;
    const auto peerPort = freePort();
    Spawned seeder (aria2SeederArgs (peerPort, tmp.file ("seed"), album.torrentFile), tmp.file ("aria2.log"));
    ASSERT_FALSE (waitForSeeder (announce, info.infoHash, peerPort, 60000).empty()) << "the seeder never announced";

    TorrentDownloadManager manager (loopbackOnlyConfig (tmp));
    const auto out = tmp.file ("out");
    out.createDirectory();
    // The tracker address is percent-encoded because it stands inside a query parameter, where its
    // colons and slashes should not be read as part of the link.
    const auto magnet = "magnet:?xt=urn:btih:" + info.infoHashHex + "&tr=" + urlEncode (announce);
    // The `true` makes the task stop in the "selecting" state once the metadata is in, until
    // selectFiles() is called; the tests that pass `false` go on without that pause.
    const auto id = manager.startMagnetDownload (magnet, out, {}, true, nullptr, nullptr, nullptr);
    ASSERT_NE (id, "");

    TorrentDownloadManager::TaskSnapshot s;
    // Polls until the state is reached, the task fails, its snapshot is gone or 60 seconds pass,
    // and returns true only for the wanted state. It pumps the message loop between polls instead
    // of sleeping, so work posted to the message thread still runs. `s` keeps the last snapshot,
    // which the assertions use for their messages.
    const auto waitForState = [&] (const juce::String& state)
    {
        const auto end = juce::Time::getMillisecondCounter() + 60000;
        while (manager.getSnapshot (id, s) && s.state != state && s.state != "failed" && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        return s.state == state;
    };
    ASSERT_TRUE (waitForState ("selecting")) << s.state << " " << s.error;
    EXPECT_EQ (s.name, "Album");
    ASSERT_EQ (s.files.size(), 3u);
    // The index is looked up by path because the order of files in the torrent is set by
    // mktorrent, not by the list above. Paths here leave out the torrent's top folder "Album".
    int chosen = -1;
    for (size_t i = 0; i < s.files.size(); ++i)
        if (s.files[i].path == "cd2/02 Two.flac")
            chosen = int (i);
    ASSERT_GE (chosen, 0);
    // Selection is by position in s.files, and the task is only in a state to take it after
    // "selecting" was seen above.
    ASSERT_TRUE (manager.selectFiles (id, { chosen }));
    ASSERT_TRUE (waitForState ("completed")) << s.state << " " << s.error;

    const auto got = out.getChildFile ("Album/cd2/02 Two.flac");
    juce::MemoryBlock bytes;
    got.loadFileAsData (bytes);
    EXPECT_EQ (sha1Hex (std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize())), sha1Hex (files[1].second));
    // Only the chosen file's pieces were fetched: its own 37 pieces and the ones it shares.
    EXPECT_LE (s.piecesNeeded, int (1200000 / 32768) + 2);
    EXPECT_EQ (s.piecesDone, s.piecesNeeded);
    juce::MemoryBlock first;
    out.getChildFile ("Album/01 One.flac").loadFileAsData (first);
    // The file that was not chosen must not be complete. Whether it is missing, which loads as
    // empty, or holds just a part from a shared piece, its hash differs from the full contents.
    EXPECT_NE (sha1Hex (std::string_view (static_cast<const char*> (first.getData()), first.getSize())), sha1Hex (files[0].second));
    std::cout << "magnet from aria2: " << s.piecesDone << " of " << info.pieceHashes.size() << " pieces fetched for one file of "
              << files[1].second.size() << " bytes\n";
    EXPECT_EQ (manager.getFinishedTasks().size(), 1u);
}

// A magnet started with no selection wait (batch start, resume, retry): the download connects to
// transmission-daemon right after the metadata exchange, on the same address.
TEST (TorrentInteropMagnet, TransmissionDownloadsRightAfterTheMetadata)
{
    if (! havePrograms ({ "/usr/bin/mktorrent", "/usr/bin/opentracker", "/usr/bin/transmission-daemon" }))
        GTEST_SKIP() << "test peers are not installed (scripts/setup.sh)";

    korvotest::TempDir tmp;
    ::chmod (tmp.get().getFullPathName().toRawUTF8(), 0755);
    const auto seedDir = tmp.file ("seed");
    const AlbumFiles files {
        { "01 One.flac", torrenttest::pattern (900000, 31) },
        { "02 Two.mp3", torrenttest::pattern (400000, 32) },
    };
    writeFiles (seedDir.getChildFile ("Album"), files);
    TrackedTorrent album;
    ASSERT_NO_FATAL_FAILURE (makeTrackedTorrent (tmp, seedDir.getChildFile ("Album"), album));
    const auto conf = tmp.file ("transmission");
    conf.getChildFile ("watch").createDirectory();
    album.torrentFile.copyFileTo (conf.getChildFile ("watch/album.torrent"));
    const auto peerPort = freePort();
    // The daemon serves from the folder where the files already lie, and its torrent comes from
    // the watch folder filled above. The control port from freePort() is separate from peerPort,
    // the one the tracker will list.
    Spawned seeder ({ "transmission-daemon", "-f", "-g", conf.getFullPathName().toStdString(), "-w", seedDir.getFullPathName().toStdString(),
                      "-c", conf.getChildFile ("watch").getFullPathName().toStdString(), "-p", std::to_string (freePort()), "-r", "127.0.0.1",
                      "-P", std::to_string (peerPort), "-O", "-Y", "-M", "--no-utp", "-et", "-T" },
                    tmp.file ("transmission.log"));
    ASSERT_FALSE (waitForSeeder (album.announce, album.info.infoHash, peerPort, 60000).empty()) << "the seeder never announced";

    TorrentDownloadManager manager (loopbackOnlyConfig (tmp));
    const auto out = tmp.file ("out");
    out.createDirectory();
    const auto magnet = "magnet:?xt=urn:btih:" + album.info.infoHashHex + "&tr=" + urlEncode (album.announce);

    // Completion or failure arrives as a listener event on the message thread.
    juce::String endedAs;
    TorrentDownloadManager::Listener listener;
    listener.onCompleted = [&] (const juce::String&, const juce::File&) { endedAs = "completed"; };
    listener.onFailed = [&] (const juce::String&, const juce::String& error) { endedAs = "failed: " + error; };
    const auto id = manager.startMagnetDownload (magnet, out, listener, false, nullptr, nullptr, nullptr);
    ASSERT_NE (id, "");
    const auto end = juce::Time::getMillisecondCounter() + 120000;
    // The callbacks can only run while this loop pumps messages; sleeping here instead would leave
    // endedAs empty until the deadline.
    while (endedAs.isEmpty() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_EQ (endedAs, "completed");

    for (const auto& [path, bytes] : files)
    {
        juce::MemoryBlock got;
        out.getChildFile ("Album").getChildFile (path).loadFileAsData (got);
        EXPECT_EQ (sha1Hex (std::string_view (static_cast<const char*> (got.getData()), got.getSize())), sha1Hex (bytes)) << path;
    }
}

namespace torrentinterop_detail
{
// Uses one fixed state folder, so it is meant to be called once per TempDir. The caller owns the
// returned process and must hold it for as long as the seeder is needed.
std::unique_ptr<torrenttest::Spawned> transmissionSeeder (const korvotest::TempDir& tmp, const juce::File& seedDir, const juce::File& torrentFile,
                                                          int peerPort)
{
    const auto conf = tmp.file ("transmission");
    conf.getChildFile ("watch").createDirectory();
    torrentFile.copyFileTo (conf.getChildFile ("watch/album.torrent"));
    return std::make_unique<torrenttest::Spawned> (
        std::vector<std::string> { "transmission-daemon", "-f", "-g", conf.getFullPathName().toStdString(), "-w", seedDir.getFullPathName().toStdString(),
                                   "-c", conf.getChildFile ("watch").getFullPathName().toStdString(), "-p", std::to_string (torrenttest::freePort()),
                                   "-r", "127.0.0.1", "-P", std::to_string (peerPort), "-O", "-Y", "-M", "--no-utp", "-et", "-T" },
        tmp.file ("transmission.log"));
}

// Downloads the .torrent through the manager and returns its last snapshot; `mostPeers` gets the
// most connections the task reported at once.
TorrentDownloadManager::TaskSnapshot downloadThroughManager (const korvotest::TempDir& tmp, const juce::File& torrentFile, const juce::File& out,
                                                             int& mostPeers)
{
    // The manager lives for this call alone, so each download starts with a new one, and the
    // returned snapshot is the last state seen before it is destroyed.
    TorrentDownloadManager manager (loopbackOnlyConfig (tmp));
    out.createDirectory();
    const auto id = manager.startTorrentDownload (torrentFile, out, {}, false, nullptr, nullptr, nullptr);
    TorrentDownloadManager::TaskSnapshot s;
    // Reset on entry, so a second call with the same variable reports its own peak and not the
    // highest of both.
    mostPeers = 0;
    // The condition also refreshes the snapshot. On a time-out after 120 seconds the returned
    // state is neither "completed" nor "failed", so callers have to check it.
    for (const auto end = juce::Time::getMillisecondCounter() + 120000;
         manager.getSnapshot (id, s) && s.state != "completed" && s.state != "failed" && juce::Time::getMillisecondCounter() < end;)
    {
        // A sample is taken about every 20 ms, so a connection that comes and goes between two
        // polls is not counted.
        mostPeers = std::max (mostPeers, s.peers);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    return s;
}

// A missing file loads as zero bytes, so it compares equal only when `expected` is empty; the
// callers pass non-empty contents.
bool sameBytes (const juce::File& got, const std::string& expected)
{
    juce::MemoryBlock b;
    got.loadFileAsData (b);
    return std::string_view (static_cast<const char*> (b.getData()), b.getSize()) == expected;
}
} // namespace torrentinterop_detail

// aria2 seeding on 6881, its default, of this machine: the tracker lists it at 127.0.0.1:6881,
// which is a peer like any other, not our own entry.
TEST (TorrentInteropPorts, Aria2OnPort6881OfThisMachineIsUsed)
{
    if (! havePrograms ({ "/usr/bin/mktorrent", "/usr/bin/opentracker", "/usr/bin/aria2c" }))
        GTEST_SKIP() << "test peers are not installed (scripts/setup.sh)";
    {
        // The probe sits in a block of its own so that its listener is closed again before aria2
        // has to bind the same port.
        juce::StreamingSocket probe;
        if (! probe.createListener (6881))
            GTEST_SKIP() << "port 6881 is taken on this machine";
    }

    korvotest::TempDir tmp;
    ::chmod (tmp.get().getFullPathName().toRawUTF8(), 0755);
    const auto content = tmp.file ("seed").getChildFile ("Album");
    const AlbumFiles files { { "01 One.flac", torrenttest::pattern (2000000, 71) }, { "02 Two.flac", torrenttest::pattern (700000, 72) } };
    writeFiles (content, files);
    TrackedTorrent album;
    ASSERT_NO_FATAL_FAILURE (makeTrackedTorrent (tmp, content, album));
    Spawned seeder (aria2SeederArgs (6881, tmp.file ("seed"), album.torrentFile), tmp.file ("aria2.log"));
    ASSERT_FALSE (waitForSeeder (album.announce, album.info.infoHash, 6881, 60000).empty()) << "the seeder never announced";

    int mostPeers = 0;
    const auto s = downloadThroughManager (tmp, album.torrentFile, tmp.file ("out"), mostPeers);
    ASSERT_EQ (s.state, "completed") << s.error;
    // The torrent has a single seeder, so the peak must be exactly one: zero would mean the
    // connection was never seen, two that something else was counted.
    EXPECT_EQ (mostPeers, 1);
    for (const auto& [path, bytes] : files)
        EXPECT_TRUE (sameBytes (tmp.file ("out/Album").getChildFile (path), bytes)) << path;
}

// transmission-daemon and aria2 both seed through opentracker: the download connects to both.
TEST (TorrentInteropPorts, TwoSeedersAreBothUsed)
{
    if (! havePrograms ({ "/usr/bin/mktorrent", "/usr/bin/opentracker", "/usr/bin/transmission-daemon", "/usr/bin/aria2c" }))
        GTEST_SKIP() << "test peers are not installed (scripts/setup.sh)";

    korvotest::TempDir tmp;
    ::chmod (tmp.get().getFullPathName().toRawUTF8(), 0755);
    const auto seedDir = tmp.file ("seed");
    const AlbumFiles files { { "01 One.flac", torrenttest::pattern (6000000, 81) }, { "02 Two.flac", torrenttest::pattern (3000000, 82) } };
    writeFiles (seedDir.getChildFile ("Album"), files);
    TrackedTorrent album;
    ASSERT_NO_FATAL_FAILURE (makeTrackedTorrent (tmp, seedDir.getChildFile ("Album"), album));
    // Different ports are what tells the two seeders apart, since the tracker lists both at the
    // same loopback address.
    const auto transmissionPort = freePort(), aria2Port = freePort();
    const auto transmission = transmissionSeeder (tmp, seedDir, album.torrentFile, transmissionPort);
    Spawned aria2 (aria2SeederArgs (aria2Port, seedDir, album.torrentFile), tmp.file ("aria2.log"));
    // Both waits come before the first download, so the tracker already knows both seeders when
    // the manager asks it for peers.
    ASSERT_FALSE (waitForSeeder (album.announce, album.info.infoHash, transmissionPort, 60000).empty()) << "transmission never announced";
    ASSERT_FALSE (waitForSeeder (album.announce, album.info.infoHash, aria2Port, 60000).empty()) << "aria2 never announced";

    // A seeder that is still busy with the other's handshake when the download dials it (seen on
    // a machine with every core busy) joins only later: a second download, into a folder of its
    // own, tells a slow seeder from a download that uses one peer.
    int mostPeers = 0;
    // The second round runs only if the first saw fewer than two peers at once. Each round must
    // still complete with correct files; just the peer count gets a second chance.
    for (int round = 1; round <= 2 && mostPeers < 2; ++round)
    {
        const auto out = tmp.file ("out" + juce::String (round));
        const auto started = juce::Time::getMillisecondCounter();
        const auto s = downloadThroughManager (tmp, album.torrentFile, out, mostPeers);
        ASSERT_EQ (s.state, "completed") << s.error;
        std::cout << "two seeders, round " << round << ": " << (juce::Time::getMillisecondCounter() - started) << " ms, at most "
                  << mostPeers << " peers at once\n";
        for (const auto& [path, bytes] : files)
            EXPECT_TRUE (sameBytes (out.getChildFile ("Album").getChildFile (path), bytes)) << path;
    }
    EXPECT_EQ (mostPeers, 2);
}

// aria2 DHT nodes in a network namespace of their own, reached over a veth pair (nothing else is
// routed there): the seeder announces itself to the router node, and a magnet link without
// trackers finds it through that router and downloads.
TEST (TorrentInteropDht, Aria2NodesInANamespaceLeadToTheSeeder)
{
    if (! havePrograms ({ "/usr/bin/mktorrent", "/usr/bin/aria2c", "/usr/sbin/ip" }) || ::geteuid() != 0)
        GTEST_SKIP() << "needs aria2, mktorrent, ip and root";

    // The process id keeps names apart between test runs on one machine. At five digits at most,
    // "kvh" plus the tag stays within the 15 characters Linux allows for an interface name.
    const auto tag = std::to_string (::getpid() % 100000);
    // Root in a sandbox may still be refused network namespaces and veth pairs.
    const auto probe = "korvo-probe-" + tag;
    // Tries each needed step once and removes it again. The exit status is saved in r before the
    // namespace is deleted, because that last command would otherwise replace it.
    if (korvotest::runCommand (juce::String ("ip netns add " + probe + " 2>/dev/null && ip netns exec " + probe
                                             + " true && ip link add kvp" + tag + " type veth peer name kvq" + tag
                                             + " 2>/dev/null && ip link del kvp" + tag + "; r=$?; ip netns del " + probe
                                             + " 2>/dev/null; exit $r"))
        != 0)
        GTEST_SKIP() << "this machine gives no network namespaces or veth pairs";
    const auto ns = "korvo-dht-" + tag;
    // Gives a third octet from 1 to 250: process id 12345 leaves 95, so the subnet is 10.231.96.,
    // with the host at .1 and the namespace at .2.
    const auto subnet = "10.231." + std::to_string (::getpid() % 250 + 1) + ".";
    // Removes the namespace and the link when the test ends, by whatever path. It exists before
    // the setup command runs, so a setup that stops halfway is cleaned up too, and as locals are
    // destroyed in reverse order, the processes and the manager declared later go first.
    struct Namespace
    {
        std::string name, hostSide;
        ~Namespace()
        {
            // The commands are joined by a semicolon, so the link is removed even when deleting
            // the namespace fails. Usually it is gone by then, as a veth pair vanishes with either
            // end.
            korvotest::runCommand (juce::String ("ip netns del " + name + " 2>/dev/null; ip link del " + hostSide + " 2>/dev/null"));
        }
    } net { ns, "kvh" + tag };
    // The far end is moved first and gets its address and "up" inside the namespace, because
    // moving an interface clears both. Loopback is brought up as well: both nodes share the
    // address ending in 2, and traffic to a local address passes through lo.
    ASSERT_EQ (korvotest::runCommand (juce::String ("ip netns add " + ns + " && ip link add kvh" + tag + " type veth peer name kvn" + tag
                                                    + " && ip link set kvn" + tag + " netns " + ns + " && ip addr add " + subnet
                                                    + "1/24 dev kvh" + tag + " && ip link set kvh" + tag + " up && ip netns exec " + ns
                                                    + " sh -c 'ip link set lo up && ip addr add " + subnet + "2/24 dev kvn" + tag
                                                    + " && ip link set kvn" + tag + " up'")),
               0);

    korvotest::TempDir tmp;
    ::chmod (tmp.get().getFullPathName().toRawUTF8(), 0755);
    const auto content = tmp.file ("seed/Live");
    const AlbumFiles files { { "a.flac", torrenttest::pattern (900000, 61) }, { "b.flac", torrenttest::pattern (300000, 62) } };
    writeFiles (content, files);
    tmp.file ("other").createDirectory();
    // The router node needs a torrent of its own to keep aria2 running; its hash differs, so it is
    // not a source for the files under test.
    tmp.file ("other/x.bin").replaceWithText ("something else the router node seeds");
    const auto torrentFile = tmp.file ("live.torrent"), otherFile = tmp.file ("other.torrent");
    // Neither torrent is given an announce URL, so no tracker can lead to the seeder.
    ASSERT_EQ (korvotest::runCommand ("mktorrent -o " + torrentFile.getFullPathName().quoted() + " " + content.getFullPathName().quoted()
                                      + " >/dev/null 2>&1 && mktorrent -o " + otherFile.getFullPathName().quoted() + " "
                                      + tmp.file ("other/x.bin").getFullPathName().quoted() + " >/dev/null 2>&1"),
               0);
    juce::MemoryBlock raw;
    torrentFile.loadFileAsData (raw);
    const auto info = parseTorrentData (raw.getData(), raw.getSize());

    // Starts one node inside the namespace. It accepts peers on dhtPort + 100, and `log` also
    // names its routing table file, so the two nodes do not share one. An empty `entry` means a
    // node that joins through nobody, which is the router's case.
    const auto aria2 = [&] (const std::string& dir, int dhtPort, const std::string& entry, const juce::File& torrent, const char* log)
    {
        std::vector<std::string> args { "ip", "netns", "exec", ns, "aria2c", "--enable-dht=true", "--enable-dht6=false",
                                        "--dht-listen-port=" + std::to_string (dhtPort), "--listen-port=" + std::to_string (dhtPort + 100),
                                        "--dht-file-path=" + tmp.file (juce::String (log) + ".dht").getFullPathName().toStdString(),
                                        "--check-integrity=true", "--seed-ratio=0", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                                        "--bt-require-crypto=false", "--dir=" + dir, "--quiet=true", "--no-conf=true" };
        if (! entry.empty())
            args.push_back ("--dht-entry-point=" + entry);
        args.push_back (torrent.getFullPathName().toStdString());
        return std::make_unique<Spawned> (args, tmp.file (log));
    };
    const auto router = subnet + "2:6881";
    // The router starts first because it is the other node's only entry point to the DHT.
    auto routerNode = aria2 (tmp.file ("other").getFullPathName().toStdString(), 6881, {}, otherFile, "router.log");
    auto seeder = aria2 (tmp.file ("seed").getFullPathName().toStdString(), 6882, router, torrentFile, "seeder.log");

    // Ready once the router names the seeder for the hash.
    dht::LookupConfig config;
    config.routers = { router };
    config.deadlineMs = 3000;
    config.rebootstrapPauseMs = 500;
    bool announced = false;
    // Each round is a fresh lookup of about 3 seconds at most, repeated for up to 60 seconds,
    // since the seeder must first hash its files and join the DHT.
    for (const auto end = juce::Time::getMillisecondCounter() + 60000; ! announced && juce::Time::getMillisecondCounter() < end;)
    {
        std::atomic<bool> stop { false };
        // The peer must carry the TCP port 6982, which is 6882 + 100, and not the DHT port 6882:
        // an announce names the port where the torrent is served.
        for (const auto& p : dht::getPeers (info.infoHash, 40, nullptr, &stop, config))
            announced = announced || (p.host == subnet + "2" && p.port == 6982);
    }
    ASSERT_TRUE (announced) << "the seeder never announced itself to the router";

    TorrentDownloadManager::Config managerConfig;
    managerConfig.resumeFile = tmp.file ("torrent_resume.json");
    managerConfig.bootstrapTrackers = [] { return std::vector<std::string> {}; };
    // With no built-in trackers and none in the magnet link, a lookup through this router is how
    // the manager gets to the seeder.
    managerConfig.dht.routers = { router };
    // The probes above left their closed sockets in the router's table: a lookup that follows
    // them waits out its deadline, so this one is shorter than the product's 30 s.
    managerConfig.dht.deadlineMs = 8000;
    TorrentDownloadManager manager (managerConfig);
    const auto out = tmp.file ("out");
    out.createDirectory();
    const auto id = manager.startMagnetDownload ("magnet:?xt=urn:btih:" + info.infoHashHex, out, {}, false, nullptr, nullptr, nullptr);
    TorrentDownloadManager::TaskSnapshot s;
    // Ends on either final state, on a lost snapshot or after 60 seconds; the assertion that
    // follows tells a finished download from the rest.
    for (const auto end = juce::Time::getMillisecondCounter() + 60000;
         manager.getSnapshot (id, s) && s.state != "completed" && s.state != "failed" && juce::Time::getMillisecondCounter() < end;)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_EQ (s.state, "completed") << s.error;
    // Comparing hashes keeps a failure message short, where comparing the contents would print up
    // to 900,000 bytes.
    for (const auto& [path, bytes] : files)
    {
        juce::MemoryBlock got;
        out.getChildFile ("Live").getChildFile (path).loadFileAsData (got);
        EXPECT_EQ (sha1Hex (std::string_view (static_cast<const char*> (got.getData()), got.getSize())), sha1Hex (bytes)) << path;
    }
}
