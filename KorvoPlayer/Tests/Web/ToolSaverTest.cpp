/*
 * Takes ChunkedFileSaver through whole save sessions and checks the resulting bytes, the spill
 * files and the error names. A session starts with begin, which hands out a token, takes base64
 * chunks through append, and ends in finishMove, finishWav or abort. The finishes answer through a
 * callback, so finish() below runs the message loop until the answer arrives. Several tests
 * replace renameFn to make the last step of a finish fail, be refused once or stall. The closing
 * test is separate: it compares the JSON of a library snapshot with generated tracks.
 */
#include "Support/GeneratedTrackLibrary.h"
#include "Support/BinaryDataFolder.h"
#include "Support/TestUtil.h"
#include "Utils/AppPaths.h"
#include "Web/ChunkedFileSaver.h"
#include "Web/WebTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace
{
using korvotest::TempDir;

// Runs one finish and waits for its answer.
juce::var finish (std::function<void (ChunkedFileSaver::Done)> start)
{
    // Both are shared with the callback by value, so an answer that arrives after the 20 second
    // wait has given up still has live memory to write to.
    auto box = std::make_shared<std::pair<std::atomic<bool>, juce::var>>();
    auto lock = std::make_shared<std::mutex>();
    start ([box, lock] (juce::var v)
           {
               const std::lock_guard<std::mutex> g (*lock);
               // The value is stored before the flag is raised; the waiting side looks at the flag
               // without the lock and must not find it set with no value behind it.
               box->second = v;
               box->first = true;
           });
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([box] { return box->first.load(); }, 20000));
    // After a timeout the callback may still be about to write, so reading also takes the lock.
    // The caller then gets a void var, whose "ok" reads as false.
    const std::lock_guard<std::mutex> g (*lock);
    return box->second;
}

juce::String b64 (const juce::String& s)
{
    // The byte count leaves out the terminating zero, so "hello " is encoded as six bytes and the
    // chunks join without a gap.
    return juce::Base64::toBase64 (s.toRawUTF8(), s.getNumBytesAsUTF8());
}

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock m;
    // If the file cannot be read the block stays empty, so a lost target compares unequal to its
    // earlier bytes instead of stopping the test here.
    f.loadFileAsData (m);
    return m;
}

TEST (ToolSaver, TokensSpillsAndChunks)
{
    TempDir dir;
    const auto sessions = dir.file ("sessions");
    ASSERT_TRUE (sessions.createDirectory());
    // A spill left from an earlier run under the first token's name.
    ASSERT_TRUE (sessions.getChildFile ("save1.spill").replaceWithText ("OLD BYTES FROM BEFORE"));

    ChunkedFileSaver saver;
    const auto first = saver.begin (dir.file ("a.bin"), sessions);
    const auto second = saver.begin (dir.file ("b.bin"), sessions);
    EXPECT_EQ (first["token"].toString(), "save1");
    EXPECT_EQ (second["token"].toString(), "save2");
    EXPECT_EQ (first["target"].toString(), dir.file ("a.bin").getFullPathName());
    // The spill file is there as soon as begin returns, before any chunk has come in.
    EXPECT_TRUE (sessions.getChildFile ("save2.spill").existsAsFile());

    // An empty chunk is valid and adds nothing, unlike the undecodable one below.
    EXPECT_TRUE ((bool) saver.append ("save1", "")["ok"]);
    EXPECT_TRUE ((bool) saver.append ("save1", b64 ("hello "))["ok"]);
    const auto bad = saver.append ("save1", "***not base64***");
    EXPECT_FALSE ((bool) bad["ok"]);
    EXPECT_EQ (bad["error"].toString(), "SaveSessionCorrupt");
    EXPECT_TRUE ((bool) saver.append ("save1", b64 ("world"))["ok"]); // the session survived the bad chunk
    EXPECT_FALSE ((bool) saver.append ("save9", b64 ("x"))["ok"]);

    const auto done = finish ([&] (auto cb) { saver.finishMove ("save1", {}, cb); });
    EXPECT_TRUE ((bool) done["ok"]) << korvotest::json (done);
    // This one comparison covers three things: the stale text in save1.spill was discarded by
    // begin, the rejected chunk added no bytes, and the two good chunks were joined in order.
    EXPECT_EQ (dir.file ("a.bin").loadFileAsString(), "hello world");
    EXPECT_FALSE (sessions.getChildFile ("save1.spill").exists());
    // The token is gone with its session.
    EXPECT_EQ (saver.append ("save1", b64 ("x"))["error"].toString(), "SaveSessionCorrupt");

    // Abort answers true only while the session exists: the first call removes the session and its
    // spill, the second finds nothing.
    EXPECT_TRUE (saver.abort ("save2"));
    EXPECT_FALSE (sessions.getChildFile ("save2.spill").exists());
    EXPECT_FALSE (saver.abort ("save2"));
    EXPECT_EQ (saver.begin (dir.file ("c.bin"), sessions)["token"].toString(), "save3"); // never reused
}

TEST (ToolSaver, UnknownTokensAndEmptySessions)
{
    TempDir dir;
    ChunkedFileSaver saver;
    // An unknown token answers before the call returns.
    juce::var answer;
    // The callback writes to a local by reference and no message loop runs, so this only works
    // because the answer is given inside the call.
    saver.finishMove ("save77", {}, [&] (juce::var v) { answer = v; });
    EXPECT_EQ (korvotest::json (answer), korvotest::json (juce::JSON::fromString (R"({"ok":false,"error":"SaveSessionMissing"})")));

    const auto target = dir.file ("empty.bin");
    // The folder "s" does not exist yet; begin copes with that. Numbering starts again with each
    // saver, which is why the spill can be looked up as save1 below.
    auto token = saver.begin (target, dir.file ("s"))["token"].toString();
    // With default options a session that received no bytes is an error, and neither a target nor
    // a spill is left behind.
    auto v = finish ([&] (auto cb) { saver.finishMove (token, {}, cb); });
    EXPECT_FALSE ((bool) v["ok"]);
    EXPECT_EQ (v["error"].toString(), "WriteFailed: " + target.getFullPathName());
    EXPECT_FALSE (target.exists());
    EXPECT_FALSE (dir.file ("s/save1.spill").exists());

    token = saver.begin (target, dir.file ("s"))["token"].toString();
    ChunkedFileSaver::MoveFinish loose;
    // Without this requirement the same empty session succeeds and produces a zero-byte file;
    // reportBytes adds the "bytes" member to the answer.
    loose.requireData = false;
    loose.reportBytes = true;
    v = finish ([&] (auto cb) { saver.finishMove (token, loose, cb); });
    EXPECT_TRUE ((bool) v["ok"]);
    EXPECT_EQ ((int) v["bytes"], 0);
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (target.getSize(), 0);

    // A missing target folder fails and takes the spill with it.
    token = saver.begin (dir.file ("nowhere/x.wav"), dir.file ("s"))["token"].toString();
    saver.append (token, b64 ("abcd"));
    v = finish ([&] (auto cb) { saver.finishWav (token, 44100.0, 2, cb); });
    EXPECT_FALSE ((bool) v["ok"]);
    EXPECT_FALSE (dir.file ("s/" + token + ".spill").exists());
}

// The old target must survive every failing finish whole: the new file is completed beside it
// and renamed over it, or the old one stays.
TEST (ToolSaver, AFailedFinishLeavesTheOldTargetByteIdentical)
{
    TempDir dir;
    const auto target = dir.file ("keep.bin");
    ASSERT_TRUE (target.replaceWithText ("the user's precious old file"));
    const auto before = bytesOf (target);

    // Both endings go through the same check: false finishes with a plain move, true with a WAV
    // header.
    for (const bool wav : { false, true })
    {
        ChunkedFileSaver saver;
        // The errno value decides what happens next: EIO is a final failure, while EXDEV further
        // down makes the saver fall back to copying.
        saver.renameFn = [] (const char*, const char*) { errno = EIO; return -1; };
        // The spill lives in the subfolder "s", so the non-recursive file count below sees only
        // the target and anything left beside it.
        const auto token = saver.begin (target, dir.file ("s"))["token"].toString();
        saver.append (token, b64 ("new bytes that never land"));
        const auto v = finish ([&] (auto cb)
                               {
                                   if (wav)
                                       saver.finishWav (token, 44100.0, 2, cb);
                                   else
                                       saver.finishMove (token, {}, cb);
                               });
        EXPECT_FALSE ((bool) v["ok"]) << wav;
        EXPECT_EQ (bytesOf (target), before) << wav;
        // No half-written sibling is left behind.
        EXPECT_EQ (dir.get().findChildFiles (juce::File::findFiles, false).size(), 1) << wav;
    }

    // Across file systems (rename refuses) the copy lands whole.
    ChunkedFileSaver saver;
    int calls = 0;
    // Refuses only the first call, as a real rename across file systems would, and passes later
    // calls to the real function.
    saver.renameFn = [&calls] (const char* from, const char* to)
    {
        if (calls++ == 0)
        {
            errno = EXDEV;
            return -1;
        }
        return ::rename (from, to);
    };
    const auto token = saver.begin (target, dir.file ("s"))["token"].toString();
    saver.append (token, b64 ("replaced"));
    const auto v = finish ([&] (auto cb) { saver.finishMove (token, {}, cb); });
    EXPECT_TRUE ((bool) v["ok"]);
    EXPECT_EQ (target.loadFileAsString(), "replaced");
    // Two calls: the refused rename of the spill, then the one that puts the finished copy in
    // place.
    EXPECT_EQ (calls, 2);
}

TEST (ToolSaver, WavHeaderTable)
{
    // Expected header fields for 16-bit samples: blockAlign is channels * 2 and byteRate is
    // headerRate * blockAlign, for example 44100 * 10 = 441000 for five channels.
    struct Row
    {
        double rate;
        int channels;
        juce::uint32 headerRate, byteRate;
        juce::uint16 blockAlign;
    };
    // The fractional rates pin the rounding to the nearest integer: 48000.4 becomes 48000 and
    // 44099.5 becomes 44100. The byte rate follows the rounded value, 44100 * 4 = 176400.
    const Row rows[] = { { 44100.0, 1, 44100, 88200, 2 }, { 48000.4, 2, 48000, 192000, 4 }, { 44099.5, 2, 44100, 176400, 4 },
                         { 44100.0, 5, 44100, 441000, 10 } };
    TempDir dir;
    for (const auto& r : rows)
    {
        ChunkedFileSaver saver;
        const auto target = dir.file ("out.wav");
        // The old text has 56 bytes and the new file 54, so writing over it in place would leave
        // two old bytes at the end and fail the size check.
        ASSERT_TRUE (target.replaceWithText ("an older, longer file that must not shine through at all"));
        const auto token = saver.begin (target, dir.file ("s"))["token"].toString();
        // Ten bytes are two and a half stereo frames, and the header still has to state all ten;
        // the cut to whole frames tested below is not applied to small data.
        const char pcm[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
        saver.append (token, juce::Base64::toBase64 (pcm, sizeof (pcm)));
        const auto v = finish ([&] (auto cb) { saver.finishWav (token, r.rate, r.channels, cb); });
        ASSERT_TRUE ((bool) v["ok"]);
        const auto m = bytesOf (target);
        // An ASSERT because the reads below index into the block without checking its length.
        ASSERT_EQ (m.getSize(), 44u + sizeof (pcm)); // exactly one header and the spilled bytes
        const auto* b = static_cast<const juce::uint8*> (m.getData());
        // WAV fields are little-endian at fixed offsets; these helpers read them whatever the byte
        // order of the machine.
        auto u32 = [b] (int at) { return (juce::uint32) juce::ByteOrder::littleEndianInt (b + at); };
        auto u16 = [b] (int at) { return (juce::uint16) juce::ByteOrder::littleEndianShort (b + at); };
        EXPECT_EQ (juce::String ((const char*) b, 4), "RIFF");
        // The RIFF size leaves out its own eight-byte chunk header: 54 - 8 = 46 = 36 + 10.
        EXPECT_EQ (u32 (4), 36u + sizeof (pcm));
        // Format tag 1 is plain PCM.
        EXPECT_EQ (u16 (20), 1);
        EXPECT_EQ (u16 (22), r.channels);
        EXPECT_EQ (u32 (24), r.headerRate) << r.rate;
        EXPECT_EQ (u32 (28), r.byteRate);
        EXPECT_EQ (u16 (32), r.blockAlign);
        EXPECT_EQ (u16 (34), 16);
        EXPECT_EQ (u32 (40), sizeof (pcm));
        EXPECT_EQ (std::memcmp (b + 44, pcm, sizeof (pcm)), 0);
    }

    // Data past what a RIFF size can state is cut at a whole frame so that data + 36 fits 32 bits.
    const auto big = ChunkedFileSaver::wavHeader (5000000000LL, 44100.0, 2);
    const auto* b = static_cast<const juce::uint8*> (big.getData());
    // Widened to 64 bits so that data + 36 below cannot wrap round and hide an overflow.
    const auto data = (juce::uint64) juce::ByteOrder::littleEndianInt (b + 40);
    const auto riff = (juce::uint64) juce::ByteOrder::littleEndianInt (b + 4);
    EXPECT_EQ (data % 4, 0u);
    EXPECT_EQ (riff, data + 36);
    EXPECT_LE (riff, 0xFFFFFFFFull);
    // Together with the checks above this leaves one possible value. The largest data size that
    // fits is 4294967295 - 36 = 4294967259, cut to a multiple of 4 gives 4294967256, and the bound
    // here is 4294967255.
    EXPECT_GT (data, 0xFFFFFFFFull - 40);
}

TEST (ToolSaver, ShutdownWaitsForARunningFinish)
{
    TempDir dir;
    const auto root = dir.file ("root");
    ChunkedFileSaver saver;
    std::atomic<bool> releaseRename { false };
    // Holds the finish in its last step until released. The releaser thread starts only after
    // finishMove has returned, so a finish that renamed on the calling thread would hang the test.
    saver.renameFn = [&] (const char* from, const char* to)
    {
        while (! releaseRename.load())
            juce::Thread::sleep (1);
        return ::rename (from, to);
    };
    const auto token = saver.begin (dir.file ("slow.bin"), root.getChildFile ("sessions"))["token"].toString();
    saver.append (token, b64 ("payload"));
    std::atomic<bool> delivered { false };
    saver.finishMove (token, {}, [&] (juce::var v)
    {
        EXPECT_TRUE (root.isDirectory()); // the wipe has not happened yet
        delivered = (bool) v["ok"];
    });
    // The delay lets shutdownAndWipe begin while the rename is still blocked, which is the overlap
    // being tested.
    std::thread releaser ([&] { juce::Thread::sleep (200); releaseRename = true; });
    saver.shutdownAndWipe (root);
    // The test runs no message loop of its own, so the answer must have been delivered by the time
    // shutdownAndWipe returns.
    EXPECT_TRUE (delivered.load());
    EXPECT_FALSE (root.exists());
    // The target lies outside the wiped root and must survive with its full content.
    EXPECT_EQ (dir.file ("slow.bin").loadFileAsString(), "payload");
    // A std::thread that is still joinable when destroyed ends the program, and its lambda refers
    // to a local of this test.
    releaser.join();
}

TEST (ToolLibrarySnapshot, EmptyTitlesVideosAndOrder)
{
    TempDir dir;
    AppPaths::setDataFolderOverride (dir.file ("data"));
    {
        MusicLibrary empty;
        ASSERT_TRUE (empty.openDatabase (dir.file ("empty.db")));
        // Both sides go through the same JSON writer, so formatting cannot cause a difference. An
        // empty library still has to give both arrays.
        EXPECT_EQ (korvotest::json (MusicToolCommon::librarySnapshotVar (empty)), korvotest::json (juce::JSON::fromString (R"({"folders":[],"tracks":[]})")));
    }
    MusicLibrary lib;
    ASSERT_TRUE (lib.openDatabase (dir.file ("lib.db")));
    ASSERT_TRUE (korvotest::fillGeneratedLibrary (lib, 20000, false));
    // The filled library uses indices 0 to 19999, so 20000 and 20001 are new rows and replace
    // nothing.
    auto untitled = korvotest::generatedTrack (20000);
    untitled.title = {};
    auto video = korvotest::generatedTrack (20001);
    video.isVideo = true;
    ASSERT_TRUE (lib.database->upsertTracks ({ untitled, video }));

    // Its time is the benchmark's (BM_ToolLibrarySnapshot).
    const auto snapshot = MusicToolCommon::librarySnapshotVar (lib);

    const auto* tracks = snapshot["tracks"].getArray();
    ASSERT_NE (tracks, nullptr);
    // 20000 generated tracks plus the untitled one; the video is left out.
    ASSERT_EQ (tracks->size(), 20001);
    EXPECT_EQ (snapshot["folders"][0].toString(), "/library/Music");
    const auto& first = tracks->getReference (0);
    const auto t0 = korvotest::generatedTrack (0);
    EXPECT_EQ (first["path"].toString(), t0.filePath);
    EXPECT_EQ (first["title"].toString(), t0.title);
    EXPECT_EQ (first["dir"].toString(), juce::File (t0.filePath).getParentDirectory().getFullPathName());
    EXPECT_DOUBLE_EQ ((double) first["duration"], t0.duration);
    // The track added last comes last, and its empty title is replaced by the file name.
    EXPECT_EQ (tracks->getLast()["title"].toString(), untitled.fileName);
    for (const auto& t : *tracks)
        ASSERT_NE (t["path"].toString(), video.filePath);
    korvotest::restoreBinaryDataFolder();
}
} // namespace
