// How the tag writer replaces a file: permissions, links, read-only files, a full disk, a
// writer killed part-way through a large write, names swapped under the writer, pipes named like
// tracks, and the library's folder watchers around a write.

#include "Library/LibraryFiles.h"
#include "LibraryScanFixture.h"
#include "TagWriterSupport.h"
#include "Utils/AudioIO/ReaderValidation.h"

#include <csignal>
#include <fcntl.h>
#include <future>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the tag writer against real files in a fresh temporary folder per test and judges it by the
// bytes, modes and names it leaves behind. Helpers build WAV data, read and write whole files and
// look for leftover temporary files; the tests compare the bytes before and after a write with
// them. The kill test starts this same executable again as a child, hands it the track and title
// through the environment, and kills it while its temporary file grows. The last two tests drive
// the writer through the library and need the message loop to run before an answer arrives.
extern char** environ;

using namespace tagfixtures;
using namespace tagwritertest;
using juce::String;

namespace
{
// Straight into a vector of the file's size: the kill test reads a large file every round, and
// a growing buffer copied again into the vector cost more than the writes under test.
ByteVec readAll (const juce::File& f)
{
    // A file that cannot be opened gives an empty vector, just as an empty file does, so a
    // comparison with known non-empty content also catches a track that has vanished.
    juce::FileInputStream in (f);
    if (! in.openedOk())
        return {};
    ByteVec v ((size_t) in.getTotalLength());
    // The vector shrinks to the bytes really read, so a short read shows up as a difference in
    // size and not as trailing zeros; a negative result counts as nothing read.
    v.resize ((size_t) juce::jmax (0, in.read (v.data(), (int) v.size())));
    return v;
}

void writeAll (const juce::File& f, const ByteVec& v)
{
    // The output stream opens an existing file at its end, so without the delete the new bytes
    // would be appended to the old ones.
    f.deleteFile();
    juce::FileOutputStream out (f);
    // An ASSERT here leaves only this helper and the calling test runs on. It also needs a void
    // return type, which is why no success flag is returned.
    ASSERT_TRUE (out.openedOk());
    out.write (v.data(), v.size());
    out.flush();
    ASSERT_FALSE (out.getStatus().failed());
}

// The writer's leftovers beside a track: hidden files carrying its temporary marker.
juce::Array<juce::File> leftovers (const juce::File& dir)
{
    juce::Array<juce::File> found;
    // Looks at this folder only, not below it, so a test that uses several folders has to ask
    // about each one.
    for (const auto& e : juce::RangedDirectoryIterator (dir, false, "*", juce::File::findFiles))
        if (e.getFile().getFileName().contains (AudioMetadataWriter::tempMarker))
            found.add (e.getFile());
    return found;
}

// A WAV of about `bytes` bytes whose audio is a counting pattern.
ByteVec bigWav (size_t bytes)
{
    ByteVec data (bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = (juce::uint8) (i * 131 + (i >> 11));
    ByteVec f;
    tagwriter::append (f, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk with its
    // header, 8 for the data header, then the audio. For 4096 bytes that is 4132, in a file of
    // 4140 bytes.
    tagwriter::putLE32 (f, (juce::uint32) (4 + 24 + 8 + bytes));
    tagwriter::append (f, "WAVEfmt ", 8);
    tagwriter::putLE32 (f, 16);
    const juce::uint8 fmt[] = { 1, 0, 2, 0, 0x44, 0xac, 0, 0, 0x10, 0xb1, 2, 0, 4, 0, 16, 0 };
    tagwriter::append (f, fmt, sizeof (fmt));
    tagwriter::append (f, "data", 4);
    // No pad byte follows the audio, so `bytes` has to be even for a well-formed chunk, as it is
    // for every caller here.
    tagwriter::putLE32 (f, (juce::uint32) bytes);
    tagwriter::append (f, data);
    return f;
}

// The title is plain ASCII in the callers, so a test can look for it in the raw file bytes, while
// the Cyrillic artist makes each write encode text beyond ASCII.
Tags titled (const String& t)
{
    Tags tags;
    tags.title = t;
    tags.artist = String::fromUTF8 ("Артист");
    return tags;
}

// Lets an open() blocked on the pipe through: a writer comes and goes.
void releasePipe (const juce::File& pipe)
{
    // With O_NONBLOCK this open fails at once when nobody is reading, so the helper cannot get
    // stuck itself. A reader waiting in open() is let through and sees the end of the data after
    // the close.
    const int writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0)
        ::close (writer);
}

bool moveTo (const juce::File& from, const juce::File& to)
{
    // rename() replaces an existing file at the new name in one step and also moves whole folders;
    // the swap cases use both.
    return ::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

bool linkTo (const juce::File& target, const juce::File& at)
{
    // symlink() fails if `at` already exists, so a caller that puts a link in place of something
    // must move the old entry away first.
    return ::symlink (target.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()) == 0;
}
} // namespace

TEST (TagWriterSafety, PermissionsLinksAndReadOnlyFiles)
{
    korvotest::TempDir dir;
    const auto track = dir.file ("track.wav");
    writeAll (track, bigWav (4096));
    ::chmod (track.getFullPathName().toRawUTF8(), 0640);

    // An empty string means success; any other result is the error text.
    ASSERT_EQ (AudioMetadataWriter::writeTags (track, titled ("One"), nullptr), "");
    struct stat st {};
    ASSERT_EQ (::stat (track.getFullPathName().toRawUTF8(), &st), 0);
    // The mask keeps the set-id and sticky bits along with the permissions. 0640 differs from the
    // usual 0644 of a new file, so a replacement that did not take over the old mode would show
    // here.
    EXPECT_EQ (st.st_mode & 07777, 0640u);
    EXPECT_TRUE (leftovers (dir.get()).isEmpty());

    // Through a link: the file it points to is rewritten, the link stays a link.
    const auto sub = dir.file ("real");
    sub.createDirectory();
    const auto target = sub.getChildFile ("target.wav");
    writeAll (target, bigWav (4096));
    const auto link = dir.file ("link.wav");
    // The target lies in another folder than the link, so a temporary file could be left in either
    // one; both are searched below.
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (AudioMetadataWriter::writeTags (link, titled ("Linked"), nullptr), "");
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (contains (readAll (target), "Linked"));
    EXPECT_TRUE (leftovers (dir.get()).isEmpty() && leftovers (sub).isEmpty());

    // Read-only: refused (also when running as root) and unchanged.
    const auto before = readAll (track);
    ::chmod (track.getFullPathName().toRawUTF8(), 0444);
    // Replacing a file by rename needs write permission on the folder, not on the file, and root
    // passes permission checks anyway. The refusal therefore has to come from the writer looking
    // at the file's mode.
    EXPECT_EQ (AudioMetadataWriter::writeTags (track, titled ("Two"), nullptr), "Cannot write file (file may be locked or read-only)");
    EXPECT_EQ (readAll (track), before);

    // Missing files and folders that cannot take a new file.
    EXPECT_EQ (AudioMetadataWriter::writeTags (dir.file ("missing.wav"), titled ("x"), nullptr), "Cannot read file");
    // This file does not exist either, so the answer also fixes the order: the extension is judged
    // before the file is read.
    EXPECT_EQ (AudioMetadataWriter::writeTags (dir.file ("a.m4a"), titled ("x"), nullptr), "Unsupported format");

    // A leftover of an interrupted earlier write is cleared by the next write of that track.
    ::chmod (track.getFullPathName().toRawUTF8(), 0644);
    // The name has the shape the writer is expected to recognise as its own: a dot, the track's
    // full name, the marker and a suffix. The track's name in it ties the leftover to this one
    // track.
    const auto stale = dir.file ("." + track.getFileName() + AudioMetadataWriter::tempMarker + "0123456789abcdef");
    writeAll (stale, ByteVec (10, 1));
    ASSERT_EQ (AudioMetadataWriter::writeTags (track, titled ("Three"), nullptr), "");
    EXPECT_TRUE (leftovers (dir.get()).isEmpty());
}

TEST (TagWriterSafety, FullDiskLeavesTheTrackAsItWas)
{
    korvotest::TempDir dir;
    const auto track = dir.file ("full.wav");
    writeAll (track, bigWav (1 << 20));
    const auto before = readAll (track);

    // The file-size limit stands in for a full disk: the temporary file cannot grow past the
    // old file's size, so the write fails part-way.
    struct rlimit old {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
    // the write fails with an error that the writer can report.
    auto* previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // The track is 1048576 + 44 = 1048620 bytes, so the limit is 1048684 and the tags must need
    // more than the 64 bytes of slack. Only the soft limit is lowered, so it can be raised again
    // without privileges.
    limited.rlim_cur = before.size() + 64;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);

    // The result is kept and checked later: an assertion returning from here would leave the limit
    // and the ignored signal in force for every test that follows in this process.
    const auto result = AudioMetadataWriter::writeTags (track, titled ("Too big"), nullptr);

    ::setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (result, "Cannot write file (file may be locked or read-only)");
    EXPECT_EQ (readAll (track), before);
    EXPECT_TRUE (leftovers (dir.get()).isEmpty());
}

// Run only as the child of KilledMidWrite: writes the tags the environment names, then exits.
TEST (TagWriterChild, WriteFromEnvironment)
{
    const char* path = std::getenv ("KORVO_TAGWRITE_CHILD_FILE");
    // In an ordinary run the variable is not set, and the test skips itself instead of writing
    // anywhere.
    if (path == nullptr)
        GTEST_SKIP() << "helper process of TagWriterSafety.KilledMidWrite";
    const auto result = AudioMetadataWriter::writeTags (juce::File (path), titled (std::getenv ("KORVO_TAGWRITE_CHILD_TITLE")), nullptr);
    // Ends the process at once, without the test framework's summary or static destructors, as
    // soon as the write has answered.
    std::_Exit (result.isEmpty() ? 0 : 3);
}

// Kills a writing child at 20 points spread over the size of the new file and demands that the
// track is then, byte for byte, either the old file or the finished new one.
TEST (TagWriterSafety, KilledMidWrite)
{
    korvotest::TempDir dir;
    const auto track = dir.file ("big.wav");
    // 32 MB keeps the suite quick on a small machine; KORVO_TAGWRITE_KILL_MB=200 runs the
    // large case.
    const auto megabytes = juce::jlimit (1, 2000, juce::SystemStats::getEnvironmentVariable ("KORVO_TAGWRITE_KILL_MB", "32").getIntValue());
    // The size is clamped to 1 to 2000 MB. A value that is not a number reads as 0 and becomes 1
    // MB, and 2000 MB still fits the int that readAll passes as its length.
    writeAll (track, bigWav ((size_t) megabytes * 1024 * 1024));

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    int midWriteKills = 0, finished = 0, untouched = 0;
    constexpr int points = 20;

    // Each round starts from the file the previous one left.
    auto before = readAll (track);
    for (int k = 0; k < points; ++k)
    {
        // A different title each round keeps the expected file distinct from the one before, so an
        // untouched track cannot be mistaken for a finished one.
        const auto title = "Kill point " + String (k);
        ByteVec expected;
        // Builds in memory the image the child should produce from the same input and title, so
        // the finished track can be compared in full.
        ASSERT_EQ (AudioMetadataWriter::buildTaggedImage (".wav", before, titled (title), expected), "");
        // Multiplied before dividing, in 64 bits: for a new file of 40,000,000 bytes, round 0
        // gives 0, round 5 gives 10,000,000 and round 19 gives 38,000,000.
        const auto threshold = (juce::int64) expected.size() * k / points;

        const auto envFile = "KORVO_TAGWRITE_CHILD_FILE=" + track.getFullPathName();
        const auto envTitle = "KORVO_TAGWRITE_CHILD_TITLE=" + title;
        // These strings own the text that envp points into, so the vector must stay unchanged and
        // alive until the child has been spawned.
        std::vector<std::string> envStore { envFile.toStdString(), envTitle.toStdString() };
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e)
            envp.push_back (*e);
        for (auto& s : envStore)
            envp.push_back (s.data());
        // Both the environment and the argument list end at a null pointer; without it the spawn
        // would read past the array.
        envp.push_back (nullptr);
        std::string exe = self.toStdString(), filter = "--gtest_filter=TagWriterChild.WriteFromEnvironment";
        char* argv[] = { exe.data(), filter.data(), nullptr };

        // A leftover from the previous kill may already be larger than this round's threshold, and
        // the wait below would then kill the child before it had written anything.
        for (auto& f : leftovers (dir.get()))
            f.deleteFile();

        pid_t pid = 0;
        ASSERT_EQ (::posix_spawn (&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);

        // Wait until the temporary file holds k/20 of the new file (or the child is gone).
        bool sawTemp = false;
        int status = 0;
        bool exited = false;
        // When two minutes run out, the child is killed like in any other round, but the round
        // does not count as a kill during the write.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 120000.0;
        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            // WNOHANG only asks. Once this returns the pid the child has been reaped, and the
            // number may be given to another process, so no signal may be sent to it any more.
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                exited = true;
                break;
            }
            const auto temps = leftovers (dir.get());
            if (! temps.isEmpty() && temps[0].getSize() >= threshold)
            {
                sawTemp = true;
                break;
            }
            // Round 0 polls only once and then kills the child, however far it has come, which
            // covers a kill around its start.
            if (k == 0)
                break;
            ::usleep (1000);
        }
        if (! exited)
        {
            ::kill (pid, SIGKILL);
            // Waiting for the child's end both reaps it and makes sure that it no longer touches
            // the folder while the track is read and compared.
            ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        }

        auto after = readAll (track);
        if (after == before)
            ++untouched;
        else if (after == expected)
            ++finished;
        else
            ADD_FAILURE() << "kill point " << k << ": track is neither the old nor the new file (" << after.size() << " bytes)";
        // Counted apart from the two outcomes above: a child seen writing may still finish its
        // rename before the signal lands, so such a round can add to both this count and the
        // finished one.
        if (sawTemp && ! exited)
            ++midWriteKills;

        // Whatever is left over is never taken for a track.
        const auto scanned = enumerateScannableFiles (dir.get());
        ASSERT_EQ (scanned.size(), 1u) << "kill point " << k;
        EXPECT_EQ (scanned[0].file, track);
        // A finished round hands its tagged file on, so later rounds also replace tags that are
        // already there; an untouched round hands on the same bytes again.
        before = std::move (after);
    }

    std::cout << "[ KILLED   ] " << points << " kills: " << midWriteKills << " while the temporary file was being written, "
              << untouched << " left the old file, " << finished << " the finished file, leftovers "
              << leftovers (dir.get()).size() << std::endl;
    // Without this check the test could pass with every kill landing before or after the write,
    // proving nothing about an interrupted one.
    EXPECT_GT (midWriteKills, 0) << "no kill landed inside the write";

    // The next write clears the leftover and succeeds.
    ASSERT_EQ (AudioMetadataWriter::writeTags (track, titled ("After"), nullptr), "");
    EXPECT_TRUE (leftovers (dir.get()).isEmpty());
}

// Swaps the track's name for something else at a chosen step of the write, then checks where the
// new tags went and that the file outside kept its bytes.
TEST (TagWriterSafety, NameSwappedUnderTheWriterIsNeverWrittenThrough)
{
    using Step = AudioMetadataWriter::Step;
    enum class Swap
    {
        linkToOutsideFile,
        otherFileRenamedOver,
        folderSwappedForLink
    };
    const struct
    {
        const char* what;
        Step step;
        Swap swap;
        bool written; // the file that was read gets the new tags where it now lies
    } cases[] = {
        { "link to an outside file, after the read", Step::afterRead, Swap::linkToOutsideFile, false },
        { "link to an outside file, before the rename", Step::beforeReplace, Swap::linkToOutsideFile, false },
        { "other file renamed over, after the read", Step::afterRead, Swap::otherFileRenamedOver, false },
        { "other file renamed over, before the rename", Step::beforeReplace, Swap::otherFileRenamedOver, false },
        { "folder swapped for a link, after the read", Step::afterRead, Swap::folderSwappedForLink, false },
        // The open folder still holds the file that was read, under its name.
        { "folder swapped for a link, before the rename", Step::beforeReplace, Swap::folderSwappedForLink, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        korvotest::TempDir dir;
        const auto album = dir.file ("album"), outside = dir.file ("outside"), oldAlbum = dir.file ("album.old");
        ASSERT_TRUE (album.createDirectory() && outside.createDirectory());
        const auto track = album.getChildFile ("t.wav");
        writeAll (track, bigWav (65536));
        // The same name as the track, so that the swapped folder offers it too.
        const auto victim = outside.getChildFile ("t.wav");
        // Neither this file nor the other one needs to be a valid WAV; their distinct fill bytes
        // only have to survive unchanged.
        writeAll (victim, ByteVec (4096, 0x5a));
        const auto other = album.getChildFile ("other.wav");
        writeAll (other, ByteVec (2048, 0x33));
        const auto trackBefore = readAll (track), victimBefore = readAll (victim), otherBefore = readAll (other);

        // It also serves as a flag: if the hook never reaches the step of this case, it stays an
        // empty File and the check after the write fails.
        juce::File moved; // where the file that was read lies after the swap
        AudioMetadataWriter::setStepHookForTesting ([&] (Step step)
        {
            // The hook is called with the step reached and acts only on the one this case names,
            // so the swap falls exactly there.
            if (step != c.step)
                return;
            switch (c.swap)
            {
                case Swap::linkToOutsideFile:
                    moved = album.getChildFile ("moved.wav");
                    // The move comes first because the link needs a free name, and the && skips
                    // the link if the move failed.
                    EXPECT_TRUE (moveTo (track, moved) && linkTo (victim, track));
                    break;
                case Swap::otherFileRenamedOver:
                    moved = album.getChildFile ("moved.wav");
                    EXPECT_TRUE (moveTo (track, moved) && moveTo (other, track));
                    break;
                case Swap::folderSwappedForLink:
                    moved = oldAlbum.getChildFile ("t.wav");
                    // Afterwards the track's unchanged path leads through the link to the file of
                    // the same name outside, so a writer that looked up the path again would hit
                    // that file.
                    EXPECT_TRUE (moveTo (album, oldAlbum) && linkTo (outside, album));
                    break;
            }
        });
        const auto result = AudioMetadataWriter::writeTags (track, titled ("Swapped"), nullptr);
        // The hook refers to locals of this round, so it is removed before the first assertion
        // that could leave the test.
        AudioMetadataWriter::setStepHookForTesting (nullptr);
        ASSERT_NE (moved, juce::File()) << "the swap did not happen";

        EXPECT_EQ (readAll (victim), victimBefore) << "the file outside was written";
        EXPECT_EQ (result, c.written ? String() : String (AudioMetadataWriter::changedError));
        // The file that was read is looked up at its new place, because the track's old name now
        // leads to something else.
        if (c.written)
            EXPECT_TRUE (contains (readAll (moved), "Swapped"));
        else
            EXPECT_EQ (readAll (moved), trackBefore);
        if (c.swap == Swap::otherFileRenamedOver)
            EXPECT_EQ (readAll (track), otherBefore);
        // The renamed folder exists only in the folder cases, so a missing one is passed over.
        // Where the album has become a link, its check looks into the outside folder.
        for (const auto& d : { album, oldAlbum, outside })
            EXPECT_TRUE (! d.isDirectory() || leftovers (d).isEmpty()) << d.getFullPathName();
    }
}

TEST (TagWriterSafety, PipesAndFoldersNamedLikeTracksAreRefusedAtOnce)
{
    korvotest::TempDir dir;
    const auto pipe = dir.file ("t.flac");
    // Opening a pipe for reading normally waits until a writer opens it, so code that opens first
    // and checks the type afterwards would hang here.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
    // The link is not a pipe itself but leads to one, so the refusal has to go by what the name
    // resolves to.
    ASSERT_TRUE (linkTo (pipe, dir.file ("link.mp3")));
    ASSERT_TRUE (dir.file ("folder.ogg").createDirectory());

    for (const auto* name : { "t.flac", "link.mp3", "folder.ogg" })
    {
        const auto file = dir.file (name);
        // Runs on its own thread so that a blocked writer shows up as a timeout and does not hang
        // the whole suite.
        auto answer = std::async (std::launch::async, [file] { return AudioMetadataWriter::writeTags (file, titled ("x"), nullptr); });
        if (answer.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
        {
            ADD_FAILURE() << name << ": the writer blocked on the pipe";
            // Needed before get(): both that call and the destructor of a future from std::async
            // wait for the thread, and without a release they would wait forever.
            releasePipe (pipe);
        }
        EXPECT_EQ (answer.get(), String (AudioMetadataWriter::notAFileError)) << name;

        // The readers of the scan and of playback refuse it before opening it, too.
        auto read = std::async (std::launch::async, [file]
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            String whyNot;
            const bool opened = korvo::createCheckedReader (formats, file, whyNot) != nullptr;
            return opened ? String ("opened") : whyNot;
        });
        if (read.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
        {
            ADD_FAILURE() << name << ": the reader blocked on the pipe";
            releasePipe (pipe);
        }
        EXPECT_EQ (read.get(), "not a regular file") << name;
    }
    struct stat st {};
    // lstat looks at the entry itself, so this shows that the pipe is still a pipe and was not
    // replaced by a regular file.
    ASSERT_EQ (::lstat (pipe.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_TRUE (S_ISFIFO (st.st_mode));
    EXPECT_TRUE (leftovers (dir.get()).isEmpty());
}

// Sends a good track, a pipe, a read-only file and a missing one through the library's
// asynchronous write, and expects the folder watcher to stop for each and to come back whatever
// the answer is.
TEST (TagWriterSafety, FolderWatchersResumeWhateverTheWriteGives)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Music");
    ASSERT_TRUE (root.createDirectory());
    writeAll (root.getChildFile ("good.wav"), bigWav (8192));
    writeAll (root.getChildFile ("locked.wav"), bigWav (8192));
    ::chmod (root.getChildFile ("locked.wav").getFullPathName().toRawUTF8(), 0444);
    const auto pipe = root.getChildFile ("t.flac");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);

    auto lib = libscantest::openLibrary (tmp.file ("library.db"), { root });
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    lib->setFormatManager (&formats);
    lib->setWatcherLatencyMs (150);
    lib->addFolderWatcher (root);
    ASSERT_EQ (lib->getNumWatchingFolderWatchers(), 1);

    const struct
    {
        const char* name;
        const char* error;
    } cases[] = {
        { "good.wav", "" },
        { "t.flac", AudioMetadataWriter::notAFileError },
        { "locked.wav", "Cannot write file (file may be locked or read-only)" },
        { "missing.wav", "Cannot read file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Shared with the callback, so a late answer still has somewhere to go after a failed
        // assertion has left the test. The optional tells "no answer yet" from the empty string
        // that means success.
        auto error = std::make_shared<std::optional<String>>();
        lib->writeTagsAsync (root.getChildFile (c.name), std::make_shared<const Tags> (titled ("Saved")),
                             [error] (const String& e, const juce::Image&, const MusicFile&) { *error = e; });
        // Checked before the message loop runs again, so the watchers must already be paused when
        // writeTagsAsync returns, not at some later point.
        EXPECT_EQ (lib->getNumWatchingFolderWatchers(), 0) << "watching while the writer runs";

        if (! korvotest::runMessageLoopUntil ([&] { return error->has_value(); }, 60000))
        {
            ADD_FAILURE() << "no answer from the writer";
            releasePipe (pipe);
            // A second wait after the pipe has been released, so a blocked write can still end; if
            // there is no answer even then, the test stops here.
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return error->has_value(); }, 60000));
        }
        EXPECT_EQ (**error, String (c.error));
        // Waits for the scan as well as the watcher, so the next case starts from a quiet library
        // with its one watcher running.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return lib->getNumWatchingFolderWatchers() == 1 && ! lib->isScanningNow(); },
                                                     60000))
            << "the watchers stayed paused";
    }
    EXPECT_TRUE (contains (readAll (root.getChildFile ("good.wav")), "Saved"));
    lib->clearFolderWatchers();
}

// A change made just before a save is still waiting for its quiet time when the save pauses the
// watchers: it must reach the library once they resume, whatever the write gives, while the
// saved file's own rewrite starts no watcher notice.
TEST (TagWriterSafety, ChangesJustBeforeASaveReachTheLibrary)
{
    korvotest::TempDir tmp;
    const auto music = tmp.file ("Music");
    const auto more = tmp.file ("More");
    ASSERT_TRUE (music.createDirectory());
    ASSERT_TRUE (more.createDirectory());
    writeAll (music.getChildFile ("good.wav"), bigWav (8192));
    writeAll (music.getChildFile ("victim.wav"), bigWav (8192));

    auto lib = libscantest::openLibrary (tmp.file ("library.db"), { music, more });
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    lib->setFormatManager (&formats);
    // Puts the existing files into the library first; a deletion can only be observed for a file
    // that it already knows.
    lib->scanAllFolders (formats, false);
    MusicFile row;
    ASSERT_TRUE (lib->findFileByPath (music.getChildFile ("victim.wav").getFullPathName(), row));

    juce::StringArray notices;
    // Records each notice as the file name with "+" for present or "-" for gone, for example
    // "victim.wav-".
    lib->onFileChangeDetected = [&] (const String& name, bool exists) { notices.add (name + (exists ? "+" : "-")); };
    // Longer than the whole test: nothing is reported by the quiet time running out.
    lib->setWatcherLatencyMs (600000);
    lib->addFolderWatcher (music);
    lib->addFolderWatcher (more);

    const struct
    {
        const char* name;
        // Kept as a function so that the change happens inside its own round, right before the
        // save and with the watchers already running.
        std::function<void()> change;
        juce::File saved;
        const char* error;
        juce::File changed;
        bool changedExists;
    } cases[] = {
        { "the saved file deleted, the save fails", [&] { music.getChildFile ("victim.wav").deleteFile(); },
          music.getChildFile ("victim.wav"), "Cannot read file", music.getChildFile ("victim.wav"), false },
        { "a file added to another folder, the save succeeds", [&] { writeAll (more.getChildFile ("new.wav"), bigWav (8192)); },
          music.getChildFile ("good.wav"), "", more.getChildFile ("new.wav"), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        notices.clear();
        // The change has to come before the save: it is then still held back by the ten-minute
        // latency when the watchers are paused.
        c.change();
        auto error = std::make_shared<std::optional<String>>();
        lib->writeTagsAsync (c.saved, std::make_shared<const Tags> (titled ("Saved")),
                             [error] (const String& e, const juce::Image&, const MusicFile&) { *error = e; });
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return error->has_value(); }, 60000));
        EXPECT_EQ (**error, String (c.error));

        // Looks the path up again and again until the library agrees with the disk: gone for the
        // deleted track, present for the added one.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&]
        {
            MusicFile r;
            return lib->findFileByPath (c.changed.getFullPathName(), r) == c.changedExists;
        }, 30000)) << "the library missed the change";
        // The row alone could have come from some other scan; the notice shows that the change was
        // reported as one, "victim.wav-" or "new.wav+".
        EXPECT_TRUE (notices.contains (c.changed.getFileName() + (c.changedExists ? "+" : "-"))) << notices.joinIntoString (" ");
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return lib->getNumWatchingFolderWatchers() == 2 && ! lib->isScanningNow(); },
                                                     60000));
        // Only a successful save rewrites its file, so only then is there a rewrite that must not
        // be reported as an outside change.
        if (String (c.error).isEmpty())
            EXPECT_FALSE (notices.contains (c.saved.getFileName() + "+")) << notices.joinIntoString (" ");
    }
    lib->clearFolderWatchers();
}
