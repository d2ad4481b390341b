/*
 * Starts a separate runner process, lets a slow fake seeder serve it half of the torrent, kills
 * it, and then resumes the download with a TorrentDownloadManager in this process. Both runs share
 * the resume file, the output folder and the one seeder, so the seeder's running counters show
 * what the second run cost. The order matters: the disk is hashed after the killed process has
 * been reaped and before the manager starts, or the count of verified pieces would not describe
 * what the resume found.
 */
#include <gtest/gtest.h>

#include "Support/TestUtil.h"
#include "Torrent/Sha1.h"
#include "TorrentFakeHttp.h"
#include "TorrentFakePeer.h"
#include "TorrentFixtures.h"
#include "TorrentSpawn.h"
#include "Utils/Downloads/TorrentDownloadManager.h"

#include <thread>

namespace korvotest::buildpaths
{
extern const char* const torrentRunner;
}

using namespace torrent;
using namespace torrenttest;

namespace
{
// Appends the path one segment at a time below the torrent's name, so { "b", "c.flac" } becomes
// out/Kill/b/c.flac.
juce::File fileOnDisk (const juce::File& out, const FileSpec& f)
{
    auto file = out.getChildFile ("Kill");
    for (const auto& segment : f.path)
        file = file.getChildFile (juce::String (segment));
    return file;
}

// Where the killed process left the file's bytes: its own name only once it was whole.
juce::File bytesOnDisk (const juce::File& out, const FileSpec& f)
{
    const auto own = fileOnDisk (out, f);
    // The .part path is returned even if that file does not exist either; loading it then leaves
    // the caller's block empty.
    return own.existsAsFile() ? own : juce::File (own.getFullPathName() + ".part");
}
} // namespace

// A download killed with SIGKILL half-way resumes from what is on disk: after the restart the
// seeder sends only the pieces that were not verified yet, plus at most one piece per connection.
TEST (TorrentResume, KilledHalfWayFetchesOnlyWhatIsMissing)
{
    const juce::String runner (korvotest::buildpaths::torrentRunner);
    ASSERT_TRUE (juce::File (runner).existsAsFile()) << runner;

    const std::vector<FileSpec> files { { { "a.flac" }, pattern (2500000, 31) }, { { "b", "c.flac" }, pattern (1700000, 32) } };
    const int64_t pieceLength = 32768;
    const auto infoValue = multiFileInfo ("Kill", files, pieceLength);
    const auto infoBytes = bencode::encode (infoValue);
    // The info hash is the SHA-1 of the bencoded info dictionary, so the seeder and the resume
    // record checked below must both agree with these exact bytes.
    const auto hash = sha1Raw (infoBytes);
    const auto all = files[0].content + files[1].content;
    // Rounds up: 4,200,000 bytes in pieces of 32,768 give 128 full pieces and a last one of 5,696
    // bytes, so 129.
    const auto pieces = int64_t ((all.size() + size_t (pieceLength) - 1) / size_t (pieceLength));

    // Slow enough to be stopped in the middle: one block answered at a time, 10 ms apart.
    FakePeerBehaviour slow;
    slow.answerDelayMs = 10;
    slow.oneAtATime = true;
    FakePeer peer (hash, all, pieceLength, slow);
    // Every request gets the same seeder's port, so the child and the resuming manager both end up
    // at this peer.
    FakeHttp http ([&] (const std::string&) { return FakeHttp::trackerReply ({ peer.address().port }); });

    korvotest::TempDir tmp;
    const auto torrentFile = tmp.file ("kill.torrent");
    const auto bytes = torrentBytes (infoValue, http.base() + "/announce");
    torrentFile.replaceWithData (bytes.data(), bytes.size());
    const auto out = tmp.file ("out");
    out.createDirectory();
    const auto resumeFile = tmp.file ("torrent_resume.json");
    tmp.file ("data").createDirectory();

    {
        Spawned child ({ runner.toStdString(), resumeFile.getFullPathName().toStdString(), torrentFile.getFullPathName().toStdString(),
                         out.getFullPathName().toStdString(), tmp.file ("data").getFullPathName().toStdString() },
                       tmp.file ("runner.log"));
        ASSERT_GT (child.pid, 0);
        const auto end = juce::Time::getMillisecondCounter() + 60000;
        while (peer.bytesServed() < int64_t (all.size()) / 2 && juce::Time::getMillisecondCounter() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        // Tells a timeout from reaching the half-way mark, and shows the runner's log if the child
        // stalled.
        ASSERT_GE (peer.bytesServed(), int64_t (all.size()) / 2) << tmp.file ("runner.log").loadFileAsString();
        ::kill (-child.pid, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught, so the child runs no shutdown code. Reaping it here makes sure
        // it writes nothing more while the disk is examined.
        ASSERT_EQ (::waitpid (child.pid, &status, 0), child.pid);
        // Once reaped, the pid may be reused by another process, so it must not be kept.
        child.pid = -1;
        EXPECT_TRUE (WIFSIGNALED (status));
    }
    const auto servedBefore = peer.bytesServed();
    const auto connectionsBefore = peer.connectionsAccepted();

    // What the killed process left verified on disk.
    std::string disk (all.size(), '\0');
    // Offset of the current file within the torrent: 0 for a.flac, then 2,500,000 for c.flac.
    // Bytes missing on disk stay zero in the image.
    int64_t at = 0;
    for (const auto& f : files)
    {
        juce::MemoryBlock b;
        bytesOnDisk (out, f).loadFileAsData (b);
        // A file under its own name is whole; one still being fetched looks unfinished.
        if (fileOnDisk (out, f).existsAsFile())
            EXPECT_TRUE (std::string_view (static_cast<const char*> (b.getData()), b.getSize()) == f.content) << f.path.back();
        // The smaller size keeps a longer file on disk from spilling into the next file's range or
        // past the image.
        std::memcpy (disk.data() + at, b.getData(), std::min<size_t> (b.getSize(), f.content.size()));
        at += int64_t (f.content.size());
    }
    int64_t verified = 0;
    // Pieces are hashed across file borders: piece 76 holds the last 9,632 bytes of a.flac and the
    // first 23,136 of c.flac, so it counts only if both parts are there. For the short last piece,
    // substr stops at the end.
    for (int64_t p = 0; p < pieces; ++p)
        if (sha1Raw (std::string_view (disk).substr (size_t (p * pieceLength), size_t (pieceLength)))
            == sha1Raw (std::string_view (all).substr (size_t (p * pieceLength), size_t (pieceLength))))
            ++verified;
    // With nothing or everything verified, the resume would have no partial state to prove itself
    // on.
    ASSERT_GT (verified, 0);
    ASSERT_LT (verified, pieces) << "the child finished before it was killed";

    TorrentDownloadManager::Config config;
    config.resumeFile = resumeFile;
    config.bootstrapTrackers = [] { return std::vector<std::string> {}; };
    TorrentDownloadManager manager (config);
    const auto records = manager.getResumableTasks();
    ASSERT_EQ (records.size(), 1u) << resumeFile.loadFileAsString();
    EXPECT_EQ (records[0].infoHash, juce::String (sha1Hex (infoBytes)));
    EXPECT_EQ (records[0].source, torrentFile.getFullPathName());
    EXPECT_EQ (records[0].outputDir, out.getFullPathName());
    ASSERT_EQ (records[0].files.size(), 2u);
    EXPECT_EQ (records[0].files[1].path, "b/c.flac");

    const auto id = manager.resumeTask (records[0].infoHash);
    ASSERT_NE (id, "");
    TorrentDownloadManager::TaskSnapshot s;
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    // Runs the message loop in 20 ms turns instead of sleeping, so messages posted to this thread
    // are still delivered during the wait.
    while (manager.getSnapshot (id, s) && s.state != "completed" && s.state != "failed" && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_EQ (s.state, "completed") << s.error;

    // Counts the short last piece as a full one, so the limit is slightly generous if that piece
    // is missing. With 60 of 129 pieces verified, 69 × 32,768 = 2,260,992 bytes are missing, and
    // one connection raises the limit to 2,293,760.
    const auto missing = (pieces - verified) * pieceLength;
    const auto connections = peer.connectionsAccepted() - connectionsBefore;
    std::cout << "killed after " << servedBefore << " bytes served, " << verified << " of " << pieces << " pieces verified on disk; "
              << "after the restart " << (peer.bytesServed() - servedBefore) << " bytes served (missing " << missing << ", "
              << connections << " connection(s))\n";
    EXPECT_LE (peer.bytesServed() - servedBefore, missing + connections * pieceLength);
    for (const auto& f : files)
    {
        juce::MemoryBlock b;
        fileOnDisk (out, f).loadFileAsData (b);
        EXPECT_TRUE (std::string_view (static_cast<const char*> (b.getData()), b.getSize()) == f.content);
    }
    EXPECT_EQ (out.findChildFiles (juce::File::findFiles, true, "*.part").size(), 0);
    EXPECT_EQ (manager.getFinishedTasks().size(), 1u);
    EXPECT_TRUE (manager.getResumableTasks().empty());
}
