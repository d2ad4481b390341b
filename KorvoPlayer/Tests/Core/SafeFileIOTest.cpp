/*
 * Drives the file helpers into the situations where data could be lost: unreadable or oversized
 * input, extreme nesting, damaged files, and disks that fill in the middle of a write. The tests
 * share a fixture that gives each of them a temporary folder and moves the application's data
 * folder into it. The write tests follow one pattern: put an old file in place, make the write
 * fail under a file size limit or with an unreadable source, then check the returned result, the
 * old content and that no temporary file is left.
 */
#include <gtest/gtest.h>
#include "Support/FileSizeLimit.h"
#include "Support/TestUtil.h"
#include "Utils/AppPaths.h"
#include "Utils/SafeFileIO.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace korvo;

namespace
{
// Puts the opening text depth times before the closing text depth times: nested ("[", "]", 3)
// gives "[[[]]]". Nothing goes in the middle, so an opening text that needs a value after it must
// be completed by the caller.
juce::String nested (const std::string& open, const std::string& close, int depth)
{
    std::string s;
    // The deepest XML case is 300000 * (3 + 4) = 2100000 bytes, so the space is reserved once and
    // not grown step by step.
    s.reserve ((size_t) depth * (open.size() + close.size()));
    for (int i = 0; i < depth; ++i) s += open;
    for (int i = 0; i < depth; ++i) s += close;
    return juce::String (s);
}

class SafeFileIOTest : public ::testing::Test
{
protected:
    // The test main's private folder comes back afterwards (not the user's own).
    void SetUp() override
    {
        // The old folder has to be read before the override replaces it, or TearDown would have
        // nothing to go back to.
        previous = AppPaths::getDataFolder();
        AppPaths::setDataFolderOverride (temp.file ("data"));
    }
    void TearDown() override { AppPaths::setDataFolderOverride (previous); }
    juce::File previous;
    korvotest::TempDir temp;
};
} // namespace

TEST_F (SafeFileIOTest, ReadTextRefusesWhatIsNotASmallRegularTextFile)
{
    // Nothing ever writes to this pipe, so a reader that opened it in the ordinary blocking way
    // would hang the test and not merely fail it.
    const auto fifo = temp.file ("queue.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    temp.file ("folder").createDirectory();
    temp.file ("big.txt").replaceWithText (juce::String::repeatedString ("x", 2000));
    const unsigned char badUtf8[] = { 'a', 0xc3, 0x28, 'b' };
    temp.file ("bad.txt").replaceWithData (badUtf8, sizeof (badUtf8));
    const unsigned char bom[] = { 0xef, 0xbb, 0xbf, 'o', 'k' };
    temp.file ("bom.txt").replaceWithData (bom, sizeof (bom));

    // For a file that can be read, expected is the whole text; for a refused one it is a part of
    // the error. The file with a byte order mark must come back as "ok", without the mark.
    struct Case { const char* name; bool ok; const char* expected; };
    const Case cases[] = {
        { "absent.txt", false, "missing" },
        { "queue.fifo", false, "not a regular file" },
        { "folder", false, "not a regular file" },
        { "big.txt", false, "too large" },
        { "bad.txt", false, "UTF-8" },
        { "bom.txt", true, "ok" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String text, error;
        // The limit of 1000 is what refuses big.txt with its 2000 characters; the other files are
        // well below it.
        const bool ok = safeio::readText (temp.file (c.name), text, error, 1000);
        EXPECT_EQ (ok, c.ok);
        if (c.ok) EXPECT_EQ (text, c.expected);
        else EXPECT_TRUE (error.contains (c.expected)) << error;
    }

    juce::String text, error;
    EXPECT_FALSE (safeio::readText (temp.file ("absent.txt"), text, error));
    // Callers can tell a file that isn't there from one that is there but unusable, so the second
    // must not be reported as the first.
    EXPECT_TRUE (safeio::isMissingFileError (error));
    EXPECT_FALSE (safeio::readText (temp.file ("bad.txt"), text, error));
    EXPECT_FALSE (safeio::isMissingFileError (error));
}

TEST_F (SafeFileIOTest, NestingBeyondTheLimitIsRefusedWithoutRecursing)
{
    struct Case { const char* what; juce::String text; bool xml; bool ok; };
    // Depth counts open levels and not tags: 500 self-closing siblings add one level, and tags in
    // comments or CDATA add none, nor do brackets inside JSON strings. The ">" in the attribute
    // "1>2" must not end its tag. The innermost object from nested is "{"k":}", which is not valid
    // JSON, so the replace gives it the value 1.
    const Case cases[] = {
        { "xml 300000 deep", nested ("<a>", "</a>", 300000), true, false },
        { "xml 65 deep", nested ("<a>", "</a>", 65), true, false },
        { "xml 64 deep", nested ("<a x=\"1>2\">", "</a>", 64), true, true },
        { "xml self-closing siblings", "<r>" + juce::String::repeatedString ("<b/>", 500) + "</r>", true, true },
        { "xml markup in comments and cdata", "<?xml version=\"1.0\"?><r><!-- <a><a><a> --><![CDATA[<a><a>]]></r>", true, true },
        { "xml garbage", "\x01garbage<<", true, false },
        { "json 300000 deep", nested ("[", "]", 300000), false, false },
        { "json objects 64 deep", nested ("{\"k\":", "}", 63).replace ("{\"k\":}", "{\"k\":1}"), false, true },
        { "json brackets inside strings", "{\"k\": \"[[[[[[[[[[{{{{{{{{ \\\" [[[[\"}", false, true },
        { "json truncated", "{\"a\": [1, 2", false, false },
        // the parser also reads single-quoted texts: a double quote inside one opens nothing
        { "json nesting behind a quote in a single-quoted text", "['\"', " + nested ("[", "]", 300000) + ", '\"']", false, false },
        { "json single-quoted text with brackets", "['[[[[', \"]]\"]", false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String error;
        if (c.xml)
        {
            // A parser that calls itself for each level would run out of stack on the 300000 deep
            // texts, so the depth has to be refused before such a parser sees them.
            auto root = safeio::parseXml (c.text, error, 64);
            EXPECT_EQ (root != nullptr, c.ok) << error;
        }
        else
        {
            juce::var v;
            EXPECT_EQ (safeio::parseJson (c.text, v, error, 64), c.ok) << error;
        }
        if (! c.ok) EXPECT_TRUE (error.isNotEmpty());
    }

    // The exact limit for arrays: 64 levels are read and 65 are not, and the error says that depth
    // was the reason.
    juce::var v;
    juce::String error;
    EXPECT_TRUE (safeio::parseJson (nested ("[", "]", 64), v, error, 64)) << error;
    EXPECT_FALSE (safeio::parseJson (nested ("[", "]", 65), v, error, 64));
    EXPECT_TRUE (error.contains ("nested deeper"));

    // Any one value, bounded the same way.
    EXPECT_TRUE (safeio::parseJsonValue ("\"text\"", v, error, 4) && v == juce::var ("text")) << error;
    EXPECT_TRUE (safeio::parseJsonValue ("2.5", v, error, 4) && (double) v == 2.5) << error;
    EXPECT_TRUE (safeio::parseJsonValue (nested ("[", "]", 4), v, error, 4)) << error;
    EXPECT_FALSE (safeio::parseJsonValue (nested ("[", "]", 300000), v, error, 4));
    // Two values must not pass as one. Put between brackets this text would read "[1], [2]", so a
    // parser that wraps the value and stops at the first closing bracket would accept it.
    EXPECT_FALSE (safeio::parseJsonValue ("1], [2", v, error, 4));
}

TEST_F (SafeFileIOTest, DamagedFileIsKeptAsideWithItsBytes)
{
    const auto file = temp.file ("output_device_profiles.xml");
    file.replaceWithText ("<profiles><trunc");
    // The damaged file is moved and not copied: the original name is free afterwards, and the
    // bytes can still be looked at under the new one.
    const auto aside = safeio::keepDamagedFileAside (file, "not valid XML");

    ASSERT_NE (aside, juce::File());
    EXPECT_FALSE (file.exists());
    EXPECT_TRUE (aside.getFileName().startsWith ("output_device_profiles.xml.damaged-"));
    EXPECT_EQ (aside.loadFileAsString(), "<profiles><trunc");

    // A second damaged copy in the same second gets its own name.
    file.replaceWithText ("again");
    const auto second = safeio::keepDamagedFileAside (file, "again");
    ASSERT_NE (second, juce::File());
    EXPECT_NE (second, aside);
    // The first copy must survive the second call, since a name built from the time alone would be
    // the same within one second.
    EXPECT_TRUE (aside.existsAsFile());

    // The fixture moved the data folder, so this log belongs to the test. It has to name the kept
    // copy, or a user could not find it.
    const auto log = AppPaths::getDataFolder().getChildFile ("error.log").loadFileAsString();
    EXPECT_TRUE (log.contains (aside.getFullPathName())) << log;
}

TEST_F (SafeFileIOTest, AtomicWriteReplacesWholeKeepsModeAndLeavesNoTemporary)
{
    const auto file = temp.file ("KorvoPlayer.settings");
    file.replaceWithText ("old");
    ::chmod (file.getFullPathName().toRawUTF8(), 0600);

    juce::String error;
    ASSERT_TRUE (safeio::writeFileAtomically (file, juce::String ("new text"), error)) << error;
    EXPECT_EQ (file.loadFileAsString(), "new text");
    struct stat st {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &st), 0);
    // An atomic write puts a new file in the place of the old one, and a new file gets default
    // permissions. The 0600 set above must be carried over, or private settings would become
    // readable by others.
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    EXPECT_EQ (temp.get().findChildFiles (juce::File::findFiles, false, "*.tmp-*").size(), 0);

    // A target that cannot be replaced (a folder stands there) fails, old content untouched.
    temp.file ("blocked").createDirectory();
    temp.file ("blocked/keep").replaceWithText ("kept");
    EXPECT_FALSE (safeio::writeFileAtomically (temp.file ("blocked"), juce::String ("x"), error));
    EXPECT_TRUE (error.isNotEmpty());
    // The folder has a file in it to show that the failed replace did not clear the folder away
    // first.
    EXPECT_EQ (temp.file ("blocked/keep").loadFileAsString(), "kept");
    EXPECT_EQ (temp.get().findChildFiles (juce::File::findFiles, false, "*.tmp-*").size(), 0);
}

// Many of the player's files (chat sessions, effect presets, caches, the trimmed run log) are
// replaced through the framework's one-call writers: a disk that fills during such a write must
// leave the old file whole and say the write failed.
TEST_F (SafeFileIOTest, FrameworkReplaceOnAFullDiskKeepsTheOldFileAndSaysSo)
{
    // The replacement is 500 * 9 = 4500 bytes, far above both limits, so neither write can fit.
    const juce::String old ("the file as it was"), replacement (juce::String::repeatedString ("new line\n", 500));
    const struct
    {
        const char* name;
        std::function<bool (const juce::File&, const juce::String&)> replace;
    } writers[] = {
        { "text", [] (const juce::File& f, const juce::String& t) { return f.replaceWithText (t, false, false, "\n"); } },
        { "data", [] (const juce::File& f, const juce::String& t) { return f.replaceWithData (t.toRawUTF8(), t.getNumBytesAsUTF8()); } },
    };
    const rlim_t rooms[] = { 0, 64 }; // no byte fits, and a part does
    for (const auto& w : writers)
        for (const auto room : rooms)
        {
            SCOPED_TRACE (juce::String (w.name) + ", room " + juce::String ((int) room));
            const auto folder = temp.file (juce::String ("replace-") + w.name + juce::String ((int) room));
            ASSERT_TRUE (folder.createDirectory());
            const auto file = folder.getChildFile ("sessions.json");
            ASSERT_TRUE (file.replaceWithText (old));

            bool written = true;
            {
                // The limit lasts for this block, so the checks and the second write below run
                // without it.
                korvotest::MemoryLog log;
                korvotest::FileSizeLimit full (room);
                written = w.replace (file, replacement);
            }
            EXPECT_FALSE (written);
            EXPECT_EQ (file.loadFileAsString(), old);
            // The one file allowed is the target itself.
            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file is left";

            // The same call succeeds once there is room, which shows that the limit caused the
            // failure and that nothing left behind blocks a later save.
            EXPECT_TRUE (w.replace (file, replacement));
            EXPECT_EQ (file.loadFileAsString(), replacement);
        }
}

// A save streamed into place (the queue, an imported copy) that meets a full disk keeps the old
// file and says why, in the system's words, like the one-call saves do.
TEST_F (SafeFileIOTest, StreamedWriteOnAFullDiskGivesTheSystemsReason)
{
    const juce::String old ("the file as it was");
    const auto source = temp.file ("import.bin");
    // 200000 bytes, so that the copy is far larger than either limit.
    ASSERT_TRUE (source.replaceWithText (juce::String::repeatedString ("0123456789", 20000)));
    const struct
    {
        const char* name;
        std::function<bool (const juce::File&, juce::String&)> save;
    } writers[] = {
        { "streamed", [] (const juce::File& f, juce::String& error)
          {
              return safeio::writeFileAtomicallyStreamed (f, [] (juce::OutputStream& out)
              {
                  // Each line is 30 bytes, 600000 in all. The callback returns true whatever
                  // happened to its output, so the failed write has to be noticed from the stream
                  // and not from the callback's answer.
                  for (int i = 0; i < 20000; ++i)
                      out << "{\"path\": \"/music/song.flac\"},\n";
                  return true;
              }, error);
          } },
        { "copy", [&source] (const juce::File& f, juce::String& error) { return safeio::copyFile (source, f, error); } },
    };
    const rlim_t rooms[] = { 0, 100 }; // no byte fits, and a part of the first block does
    // A write past the file size limit fails with EFBIG. The text is taken from the system, so the
    // check holds whatever wording the C library uses.
    const auto reason = juce::String (std::strerror (EFBIG));
    for (const auto& w : writers)
        for (const auto room : rooms)
        {
            SCOPED_TRACE (juce::String (w.name) + ", room " + juce::String ((int) room));
            const auto folder = temp.file (juce::String ("streamed-") + w.name + juce::String ((int) room));
            ASSERT_TRUE (folder.createDirectory());
            const auto file = folder.getChildFile ("playQueue.txt");
            ASSERT_TRUE (file.replaceWithText (old));

            juce::String error;
            bool written = true;
            {
                korvotest::FileSizeLimit full (room);
                written = w.save (file, error);
            }
            EXPECT_FALSE (written);
            // The message has to name the target and give the reason in brackets, for both ways of
            // saving.
            EXPECT_TRUE (error.contains (file.getFullPathName())) << error;
            EXPECT_TRUE (error.contains ("(" + reason + ")")) << error;
            EXPECT_EQ (file.loadFileAsString(), old);
            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file is left";
        }
}

// A copy whose source cannot be read says so, naming the source and the system's reason (it
// read "cannot write <target>" and nothing more); the target stays as it was. A device in a
// file's place is not read at all.
TEST_F (SafeFileIOTest, CopyOfASourceThatCannotBeReadSaysWhyAndKeepsTheTarget)
{
    const auto locked = temp.file ("locked.bin");
    ASSERT_TRUE (locked.replaceWithText ("secret"));
    ::chmod (locked.getFullPathName().toRawUTF8(), 0);

    // Without a value in pipeSends the source is no pipe and no writer is started. An empty string
    // is different: a writer opens the pipe and closes it again without sending a byte.
    struct Case { const char* name; juce::File source; juce::String says; std::optional<std::string> pipeSends = {}; };
    std::vector<Case> cases {
        // Opened, but its first read fails with an I/O error, for root as for anyone.
        { "a read that fails", juce::File ("/proc/self/mem"), "cannot read /proc/self/mem (" + juce::String (std::strerror (EIO)) + ")" },
        { "a device without end", juce::File ("/dev/zero"), "not a regular file: /dev/zero" },
    };
    if (::geteuid() != 0) // root opens a file without permissions
        cases.push_back ({ "no permission to read", locked, "cannot read " + locked.getFullPathName() + " (" + juce::String (std::strerror (EACCES)) + ")" });
    // A pipe is read to its end and then refused, since its length cannot be checked; one that
    // sends nothing is no empty file to put over the target.
    for (const auto& [name, sends] : { std::pair<const char*, std::string> { "an empty pipe", "" }, { "a pipe that sends bytes", "some bytes" } })
    {
        const auto pipe = temp.file (juce::String (name) + ".fifo");
        ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
        cases.push_back ({ name, pipe, "not a regular file: " + pipe.getFullPathName(), sends });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folder = temp.file (juce::String ("copy to ") + c.name);
        ASSERT_TRUE (folder.createDirectory());
        const auto target = folder.getChildFile ("target.bin");
        ASSERT_TRUE (target.replaceWithText ("the target as it was"));
        // Opening a pipe for writing waits until someone opens it for reading, so the writer needs
        // its own thread while copyFile runs on this one.
        std::thread writer;
        if (c.pipeSends)
            writer = std::thread ([&c]
            {
                const int fd = ::open (c.source.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
                if (fd < 0)
                    return;
                [[maybe_unused]] const auto written = ::write (fd, c.pipeSends->data(), c.pipeSends->size());
                ::close (fd);
            });
        juce::String error;
        EXPECT_FALSE (safeio::copyFile (c.source, target, error));
        if (writer.joinable())
        {
            // A copy that never opened the pipe leaves its writer waiting for a reader.
            const int release = ::open (c.source.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            // The reading end opened above stays open until the writer has finished, and is closed
            // after that. It was opened with O_NONBLOCK, so the open returns at once even if the
            // writer has already gone.
            writer.join();
            if (release >= 0)
                ::close (release);
        }
        // The whole message is compared, so the error has to name the source, and the text about
        // the target must not take its place.
        EXPECT_EQ (error, c.says);
        EXPECT_EQ (target.loadFileAsString(), "the target as it was");
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file is left";
    }
}
