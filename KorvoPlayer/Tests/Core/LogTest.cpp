/*
 * Checks two logs: a time-stamped error log that rotates by size, and a run log with CRLF line
 * ends that is trimmed in place. The error log lives in the process-wide data folder, so a fixture
 * points that folder into a temporary directory and puts the earlier one back afterwards. The
 * current juce::Logger is process-wide as well; the checks that install a local logger there have
 * to take it out again before that object goes out of scope. Log contents are read back from disk
 * and compared with patterns, sizes or endings.
 */
#include <gtest/gtest.h>
#include <regex>
#include "Support/FileSizeLimit.h"
#include "Support/ScopedLogger.h"
#include "Support/TestUtil.h"
#include "Utils/AppPaths.h"
#include "Utils/ErrorLogger.h"
#include "Utils/LogLine.h"
#include "Utils/FileOnlyLogger.h"

namespace
{
class ErrorLoggerTest : public ::testing::Test
{
protected:
    // The test main's private folder comes back afterwards: cleared, the later tests of the
    // process would write into the user's own folder.
    void SetUp() override
    {
        // Must be read before the override is set; the other way round, TearDown would put back
        // the temporary folder, which is deleted along with the fixture.
        previous = AppPaths::getDataFolder();
        AppPaths::setDataFolderOverride (dataFolder());
    }
    void TearDown() override { AppPaths::setDataFolderOverride (previous); }
    juce::File previous;

    // Only names a path inside the temporary directory and creates nothing, so a test starts
    // without a data folder until something writes there.
    juce::File dataFolder() const { return temp.file ("data"); }
    juce::File errorLog() const { return dataFolder().getChildFile ("error.log"); }
    juce::File oldLog() const { return dataFolder().getChildFile ("error.log.old"); }

    // Fills a file with an exact number of bytes, to place a log right at a size limit. The ASSERT
    // macros return from this helper only, so a failure here is recorded but the calling test runs
    // on.
    static void writeBytes (const juce::File& f, juce::int64 size, char fill)
    {
        f.getParentDirectory().createDirectory();
        juce::MemoryBlock block ((size_t) size);
        block.fillWith ((juce::uint8) fill);
        ASSERT_TRUE (f.replaceWithData (block.getData(), block.getSize()));
        ASSERT_EQ (f.getSize(), size);
    }

    korvotest::TempDir temp;
};

// Keeps what it is sent in memory, without a lock, so it suits lines logged from one thread. JUCE
// does not own the current logger: whoever installs one of these has to uninstall it before it is
// destroyed.
class CapturingLogger : public juce::Logger
{
public:
    juce::StringArray lines;
    void logMessage (const juce::String& message) override { lines.add (message); }
};

// Returns the content with a leading byte-order mark still in it, which loadFileAsString would
// strip. A file that can't be read gives an empty string.
std::string readAll (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return mb.toString().toStdString();
}
} // namespace

TEST_F (ErrorLoggerTest, WritesTimeStampedEntriesIntoANewDataFolder)
{
    // The log has to create the folder itself on its first write, so the folder must not be there
    // yet.
    ASSERT_FALSE (dataFolder().exists());

    ErrorLogger::logError ("/home/dev/src/Library/MusicLibrary.cpp", 42, "scan failed");
    ErrorLogger::logException ("C:\\src\\UI\\SessionManager.cpp", 7, "bad queue");
    ErrorLogger::appendLine ("[Discogs] JSON parse failed for https://x/?q=\xc3\xa9");
    ErrorLogger::appendLine (juce::String (juce::CharPointer_UTF8 ("[INFO] Bj\xc3\xb6rk")));

    const auto text = readAll (errorLog());
    // Guards the index below: an empty log stops the test here.
    ASSERT_GE (text.size(), 3u);
    EXPECT_NE ((unsigned char) text[0], 0xef) << "no byte-order mark";

    // regex_match has to cover the whole text, so a missing, extra or reordered line fails too.
    // The [Discogs] line ends in .* because its non-ASCII bytes were passed as a plain char
    // literal and their final form is left open; the last line was passed as UTF-8 and must come
    // back byte for byte.
    const std::regex expected (
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[ERROR\\] \\[MusicLibrary.cpp:42\\] scan failed\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[EXCEPTION\\] \\[SessionManager.cpp:7\\] bad queue\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[Discogs\\] JSON parse failed for https://x/\\?q=.*\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[INFO\\] Bj\xc3\xb6rk\n");
    EXPECT_TRUE (std::regex_match (text, expected)) << text;

    // The stamp is the local time of the write.
    const auto stamp = juce::String (text.substr (0, 10));
    EXPECT_EQ (stamp, juce::Time::getCurrentTime().formatted ("%Y-%m-%d"));
}

TEST_F (ErrorLoggerTest, RotatesAtFiveMebibytes)
{
    // One byte under the limit: the size is judged before the line is added, so this write may
    // carry the file past the limit without rotating it.
    writeBytes (errorLog(), ErrorLogger::rotationSize - 1, 'a');
    ErrorLogger::appendLine ("below limit");
    EXPECT_FALSE (oldLog().exists());
    EXPECT_GT (errorLog().getSize(), ErrorLogger::rotationSize - 1);
    EXPECT_TRUE (errorLog().loadFileAsString().endsWith ("below limit\n"));

    // The older generation has 10 bytes, so its size alone shows afterwards whether the full log
    // took its place.
    writeBytes (oldLog(), 10, 'z');
    writeBytes (errorLog(), ErrorLogger::rotationSize, 'b');
    ErrorLogger::appendLine ("fresh start");

    EXPECT_EQ (oldLog().getSize(), ErrorLogger::rotationSize) << "the full log replaces the older generation";
    const auto fresh = errorLog().loadFileAsString();
    EXPECT_TRUE (fresh.endsWith (" fresh start\n"));
    // 20 is the 19 characters of "YYYY-MM-DD HH:MM:SS" plus a space; with the 12 of the text and
    // its line break the new log holds 32 characters and nothing of the old one.
    EXPECT_EQ (fresh.length(), 20 + juce::String ("fresh start\n").length());
}

TEST_F (ErrorLoggerTest, FolderInPlaceOfTheLogIsLeftAlone)
{
    // Creates a directory under the log's own name; the append must neither delete it nor rotate
    // it away.
    ASSERT_TRUE (errorLog().createDirectory());
    ErrorLogger::appendLine ("goes nowhere");
    EXPECT_TRUE (errorLog().isDirectory());
    EXPECT_FALSE (oldLog().exists());
}

// A disk that takes only part of a line (it fills meanwhile) leaves none of it in the log, so the
// next line starts on a line of its own.
TEST_F (ErrorLoggerTest, ALineTheDiskTakesOnlyInPartIsNotLeftCutOff)
{
    writeBytes (errorLog(), 64, 'a');
    const auto before = errorLog().loadFileAsString();
    {
        korvotest::MemoryLog log;
        // 72 bytes in all leave room for 8 more, fewer than the 19 of the time stamp, so the write
        // breaks off inside the stamp. Being declared last, the limit is lifted first, before the
        // earlier logger comes back.
        korvotest::FileSizeLimit full (64 + 8);
        ErrorLogger::appendLine ("[WARN] [Save] a line longer than the room left");
    }
    EXPECT_EQ (errorLog().loadFileAsString(), before);

    ErrorLogger::appendLine ("next");
    const auto after = errorLog().loadFileAsString();
    EXPECT_TRUE (after.startsWith (before));
    // The 64 filler bytes have no line break, so whatever follows them is what was appended since:
    // one whole line and no remains of the failed one.
    EXPECT_TRUE (std::regex_match (after.substring (before.length()).toStdString(), std::regex ("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d next\n")))
        << after.substring (before.length());
}

TEST_F (ErrorLoggerTest, ConcurrentWritersNeverInterleave)
{
    constexpr int threads = 8, perThread = 150;
    std::vector<std::thread> workers;

    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([t] {
            // The index t is captured by value because the loop changes it while the workers run.
            // The tail of 40 equal characters makes a line torn by another thread fail the
            // pattern.
            for (int i = 0; i < perThread; ++i)
                ErrorLogger::appendLine ("[INFO] worker " + juce::String (t) + " line " + juce::String (i)
                                         + " " + juce::String::repeatedString ("x", 40));
        });

    for (auto& w : workers)
        w.join();

    juce::StringArray lines;
    // trimEnd takes off the last line break, which would otherwise add an empty line to the
    // expected 8 * 150 = 1200. The order of the lines is left open, as the threads may take turns
    // in any way.
    lines.addLines (errorLog().loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), threads * perThread);

    const std::regex pattern ("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[INFO\\] worker \\d+ line \\d+ x{40}");
    for (auto& l : lines)
        ASSERT_TRUE (std::regex_match (l.toStdString(), pattern)) << l;
}

TEST_F (ErrorLoggerTest, LogTaggedIsAWarningInBothLogs)
{
    CapturingLogger runLog;
    juce::Logger::setCurrentLogger (&runLog);
    ErrorLogger::logTagged ("torrent", "resume file not written: disk full");
    korvo::logLine ("[torrent] autostart task 5 launched"); // progress: the run log only
    // Uninstalled before the first ASSERT, which could leave the test while the logger still
    // pointed at the local object.
    juce::Logger::setCurrentLogger (nullptr);

    ASSERT_EQ (runLog.lines.size(), 2);
    EXPECT_EQ (runLog.lines[0], "[torrent] resume file not written: disk full");

    // The run log got the bare tagged line, while the error log adds a stamp and [WARN] to it; the
    // progress line must not reach the error log at all.
    const auto text = errorLog().loadFileAsString();
    EXPECT_TRUE (text.endsWith (" [WARN] [torrent] resume file not written: disk full\n")) << text;
    EXPECT_FALSE (text.contains ("autostart"));
    EXPECT_FALSE (text.contains ("[INFO]"));
}

TEST (ErrorLogger, TrimSourcePath)
{
    // The result is what follows the last slash; backslashes count only in a path without slashes.
    // A path that ends in a slash therefore gives an empty name.
    const std::pair<const char*, const char*> cases[] = {
        { "/a/b/File.cpp", "File.cpp" },
        { "C:\\a\\b\\File.cpp", "File.cpp" },
        { "C:\\a\\b/mixed\\File.cpp", "mixed\\File.cpp" }, // a slash wins over backslashes
        { "File.cpp", "File.cpp" },
        { "/a/b/", "" },
        { "", "" },
    };

    for (auto& [path, expected] : cases)
        EXPECT_EQ (ErrorLogger::trimSourcePath (path), juce::String (expected)) << path;
}

TEST (FileOnlyLogger, HeaderAndLinesUseCrLf)
{
    korvotest::TempDir temp;
    const auto file = temp.file ("KorvoPlayer_2026-12-16.txt");

    {
        // The inner scope closes this logger before the second one opens the same file, as two
        // runs of the program would.
        FileOnlyLogger logger (file, "KorvoPlayer started", 8388608);
        logger.logMessage ("[Startup] first");
    }
    {
        FileOnlyLogger logger (file, {}, 8388608); // a second run of the day appends, no header
        logger.logMessage ("[Tray] second");
    }

    const auto text = readAll (file);
    // The header is an empty line, 58 asterisks, the welcome text, the start time (such as 3 Dec
    // 2026 4:05:09pm) and another empty line. It may appear once only, since the second logger has
    // an empty welcome text.
    const std::regex expected ("\r\n\\*{58}\r\nKorvoPlayer started\r\nLog started: \\d{1,2} \\w+ \\d{4} \\d{1,2}:\\d\\d:\\d\\d[ap]m\r\n\r\n"
                               "\\[Startup\\] first\r\n\\[Tray\\] second\r\n");
    EXPECT_TRUE (std::regex_match (text, expected)) << text;
}

TEST (FileOnlyLogger, TrimsToNewestHalfOfLimit)
{
    korvotest::TempDir temp;
    const auto file = temp.file ("run.txt");
    constexpr juce::int64 limit = 8388608;

    // A day's log just under the limit, then two runs' worth of lines pushing it over.
    {
        juce::String line = "[MusicLibrary] old line padding padding padding padding padding\r\n";
        juce::MemoryOutputStream mo;
        // Each line has 65 bytes, so the fill ends between 164 and 100 bytes below the limit: near
        // enough for the few lines below to cross it, with room for the first of them.
        while ((juce::int64) mo.getDataSize() + line.length() <= limit - 100)
            mo << line;
        file.replaceWithData (mo.getData(), mo.getDataSize());
    }

    const auto prefilled = file.getSize();
    FileOnlyLogger logger (file, {}, limit);
    logger.logMessage ("[Output] before limit");
    // 21 characters plus CRLF. The sum holds only because the empty welcome text writes no header.
    EXPECT_EQ (file.getSize(), prefilled + 23) << "not trimmed while within the limit";

    // Five lines of 49 bytes add 245, more than the room left, so the trim happens within this
    // loop and some lines follow it.
    for (int i = 0; i < 5; ++i)
        logger.logMessage ("[Output] newest " + juce::String (i) + juce::String::repeatedString ("y", 30));

    const auto size = file.getSize();
    // The margins allow for the lines written after the cut and for a cut moved to a line
    // boundary.
    EXPECT_LE (size, limit / 2 + 400);
    EXPECT_GE (size, limit / 2 - 200);

    const auto text = readAll (file);
    EXPECT_EQ (text.find ("\n\n"), std::string::npos);
    // A cut between CR and LF, or a rewrite that changes line ends, would show up as an LF without
    // its CR.
    for (size_t i = text.find ('\n'); i != std::string::npos; i = text.find ('\n', i + 1))
        ASSERT_TRUE (i > 0 && text[i - 1] == '\r') << "bare LF at " << i;

    // The lines logged after the trim are all there, in order.
    const auto tail = juce::String (text.substr (text.size() - 400));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (tail.contains ("[Output] newest " + juce::String (i))) << i;
    EXPECT_TRUE (tail.endsWith ("[Output] newest 4" + juce::String::repeatedString ("y", 30) + "\r\n"));
    EXPECT_FALSE (temp.get().findChildFiles (juce::File::findFiles, false, "*").size() > 1) << "temporary file left behind";
}

TEST (FileOnlyLogger, NoLimitMeansNoTrim)
{
    korvotest::TempDir temp;
    const auto file = temp.file ("run.txt");
    FileOnlyLogger logger (file, {}, 0);

    for (int i = 0; i < 200; ++i)
        logger.logMessage (juce::String::repeatedString ("z", 100));

    // 100 characters plus CRLF make 102 bytes a line, 20400 in all; a limit of 0 turns trimming
    // off.
    EXPECT_EQ (file.getSize(), 200 * 102);
}

// A full-disk check keeps the run log in memory only while it lasts: the logger current before
// it (the test's own, or a fixture's) is current again afterwards and hears the later lines.
TEST (MemoryLog, PutsBackTheLoggerItStoodInFor)
{
    CapturingLogger outer;
    juce::Logger::setCurrentLogger (&outer);
    {
        korvotest::MemoryLog log;
        juce::Logger::writeToLog ("while full");
        EXPECT_EQ (log.take(), "while full\n");
    }
    juce::Logger::writeToLog ("afterwards");
    // Fetched before the reset, so the check can still tell which logger the inner scope left
    // behind.
    auto* const current = juce::Logger::getCurrentLogger();
    juce::Logger::setCurrentLogger (nullptr);
    EXPECT_EQ (current, &outer);
    EXPECT_EQ (outer.lines.joinIntoString ("|"), "afterwards");
}

// A test's logger hears its lines only while it lasts; the one it stood in for is current again
// afterwards, and a logger installed meanwhile is left as it is.
TEST (ScopedLogger, PutsBackTheLoggerBeforeItUnlessAnotherCameSince)
{
    for (const bool replacedMeanwhile : { false, true })
    {
        SCOPED_TRACE (replacedMeanwhile ? "another installed meanwhile" : "nothing installed meanwhile");
        // All three are declared outside the inner scope because outer or later is still current,
        // and still written to, after the scoped logger has ended.
        CapturingLogger outer, inner, later;
        juce::Logger::setCurrentLogger (&outer);
        {
            korvotest::ScopedLogger installed { inner };
            juce::Logger::writeToLog ("inside");
            // The scoped logger now ends while a different one is current. Putting outer back at
            // that point would silence the newcomer, so it has to leave the current logger alone.
            if (replacedMeanwhile)
                juce::Logger::setCurrentLogger (&later);
        }
        juce::Logger::writeToLog ("afterwards");
        auto* const current = juce::Logger::getCurrentLogger();
        juce::Logger::setCurrentLogger (nullptr);
        EXPECT_EQ (current, replacedMeanwhile ? static_cast<juce::Logger*> (&later) : &outer);
        EXPECT_EQ (inner.lines.joinIntoString ("|"), "inside");
        EXPECT_EQ (outer.lines.joinIntoString ("|"), replacedMeanwhile ? "" : "afterwards");
    }
}
