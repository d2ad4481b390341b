/*
 * Builds a tagged music library, runs the built player on it as a separate process, and judges the
 * result from outside through the SQLite file, an HTTP ping, the exit status and a report of
 * closes. No list of the expected files is kept: trackOf derives path and tags from an index,
 * generateLibrary writes them, and compareWithLibrary derives them again to check the table. Each
 * start follows one order: write settings, spawn the player, wait for its log line, look at it
 * from outside, send SIGTERM, wait for the exit. The first test does this twenty times under CPU
 * load and carries play counts from one start to the next; the second does it once with 1,000
 * files and reads the close report instead of the table.
 */
#include <gtest/gtest.h>
#include "Gui/PlayerProcess.h"
#include "Support/PrivateBus.h"
#include "Library/LibraryDatabase.h"
#include "Remote/HttpServer.h"
#include "Remote/OscManager.h"
#include "Platform/CpuCount.h"

#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using korvotest::DummyJack;
using korvotest::PlayerProcess;
using korvotest::TempDir;

// The real player, started as a user starts it (window, web pages, remote server, OSC, folder
// watchers, session bus, single-instance socket), scanning a library of thousands of short
// tagged files while every core is busy. Each start must end with every file in the table
// (when the start-up says the library has loaded), with its tags, and with the play counts
// an earlier run left.
namespace
{
// Makes 250 rounds of the format pattern, 500 album folders and 125 artists. compareWithLibrary
// walks exactly this many indexes, so it fits only a library generated with the default count.
constexpr int numFiles = 5000;

// 40 % FLAC, 30 % MP3, 10 % Ogg Vorbis, 10 % M4A, 5 % WAV, 5 % Opus.
const char* extensionOf (int i)
{
    // Each extension here needs an entry in the encoder table of generateLibrary: the base file to
    // copy from is looked up by this name.
    static const char* const pattern[20] = { "flac", "mp3", "flac", "mp3", "ogg",  "flac", "m4a", "mp3", "flac", "wav",
                                             "flac", "mp3", "flac", "ogg", "mp3",  "flac", "m4a", "mp3", "flac", "opus" };
    return pattern[i % 20];
}

// What one library file must look like, both on disk and as a row of the table.
struct Track
{
    juce::String relativePath, title, artist, album;
};

// Names with spaces, accents, "&", "'" and "?", ten files per album folder.
Track trackOf (int i)
{
    // Neither these names nor the albums and words contain a "/", which would add a folder level
    // to relativePath.
    static const char* const artists[] = { "The Iron Kingdoms", "Autumn & The Autumns", "Radio Ocean", "Door",
                                           "L\xc3\xa9o Ferr\xc3\xa9 Tribute", "O'Malley's Band" };
    static const char* const albums[] = { "Best Of", "Greatest Hits", "Empire", "Caf\xc3\xa9 Sessions" };
    // The first literal is split after \x87 because a hex escape takes every hex digit that
    // follows, and the "a" of "a va" is one.
    static const char* const words[] = { "\xc3\x87" "a va? Na\xc3\xafve Caf\xc3\xa9", "Garden Broken", "Night & Day",
                                         "Don't Stop", "Blue", "\xe5\xa4\x9c\xe6\x9b\xb2" };
    Track t;
    // Forty files per artist and ten per album. For i = 47 the artist is 1 ("Autumn & The Autumns
    // 1"), the album index 4 % 4 = 0 ("Best Of 4"), the title "Blue"-style word number 47 % 6 = 5
    // followed by 47, and the file name starts with "08 ".
    const int artist = i / 40, album = (i / 10) % 4;
    t.artist = juce::String::fromUTF8 (artists[artist % 6]) + " " + juce::String (artist);
    t.album = juce::String::fromUTF8 (albums[album]) + " " + juce::String (i / 10);
    // The index at the end makes every title, and with it every path, unique. The row count check
    // in compareWithLibrary relies on that.
    t.title = juce::String::fromUTF8 (words[i % 6]) + " " + juce::String (i);
    t.relativePath = t.artist + "/" + t.album + "/" + juce::String::formatted ("%02d ", i % 10 + 1) + t.title + "."
                     + extensionOf (i);
    return t;
}

// Makes one shell word of any text: a quote inside closes the word, adds an escaped quote and
// opens it again, so O'Malley becomes 'O'\''Malley'. Titles with "&", "?" and spaces reach ffmpeg
// unchanged only through this.
juce::String quoted (const juce::String& s) { return "'" + s.replace ("'", "'\\''") + "'"; }

// One encoded file per format and length (1 s, 2 s); every library file is a copy of one of
// them with its own tags, many copies per encoder run, in four lanes.
bool generateLibrary (const juce::File& work, const juce::File& root, int count = numFiles)
{
    const auto wav = work.getChildFile ("src");
    if (! wav.createDirectory())
        return false;
    // Encoding happens only here, at most twelve times; the thousands of library files are stream
    // copies of these results, which keeps the generation short.
    for (int seconds : { 1, 2 })
    {
        const auto s = juce::String (seconds);
        const auto src = quoted (wav.getChildFile ("tone" + s + ".wav").getFullPathName());
        if (korvotest::runCommand ("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=" + s + ":r=44100 -ac 2 " + src) != 0)
            return false;
        const std::pair<const char*, const char*> encoders[] = { { "flac", "-c:a flac" }, { "mp3", "-c:a libmp3lame -b:a 96k" },
                                                                  { "ogg", "-c:a libvorbis -q:a 1" }, { "m4a", "-c:a aac -b:a 64k" },
                                                                  { "wav", "-c:a pcm_s16le" }, { "opus", "-c:a libopus -b:a 48k" } };
        for (const auto& [ext, codec] : encoders)
            if (korvotest::runCommand ("ffmpeg -nostdin -v error -y -i " + src + " " + codec + " "
                                       + quoted (wav.getChildFile ("base" + s + "." + ext).getFullPathName())) != 0)
                return false;
    }

    // Grouped by source file, because one ffmpeg run reads one input and writes many outputs from
    // it.
    std::map<juce::String, juce::StringArray> outputsByBase;
    for (int i = 0; i < count; ++i)
    {
        const auto t = trackOf (i);
        const auto file = root.getChildFile (t.relativePath);
        if (! file.getParentDirectory().createDirectory())
            return false;
        // Even indexes copy the 1 s base and odd ones the 2 s base: file 4 comes from base1.ogg,
        // file 13 from base2.ogg.
        const auto base = wav.getChildFile ("base" + juce::String (1 + i % 2) + "." + extensionOf (i)).getFullPathName();
        // These options belong to the one output file named after them, so they are repeated for
        // every file. "-map_metadata -1" drops what the base file carries, leaving the tags given
        // here, and "-c copy" avoids encoding again.
        outputsByBase[base].add ("-map 0 -map_metadata -1 -c copy -metadata " + quoted ("title=" + t.title) + " -metadata "
                                 + quoted ("artist=" + t.artist) + " -metadata " + quoted ("album=" + t.album) + " "
                                 + quoted (file.getFullPathName()));
    }

    juce::StringArray lanes[4];
    int next = 0;
    // At most 100 outputs go into one ffmpeg run: 250 files of one base make runs of 100, 100 and
    // 50. The runs are dealt to the four lanes in turn, and "|| exit 1" ends a lane at its first
    // failure.
    for (const auto& [base, outputs] : outputsByBase)
        for (int start = 0; start < outputs.size(); start += 100)
        {
            juce::StringArray chunk;
            for (int k = start; k < juce::jmin (outputs.size(), start + 100); ++k)
                chunk.add (outputs[k]);
            lanes[next++ % 4].add ("ffmpeg -nostdin -v error -y -i " + quoted (base) + " " + chunk.joinIntoString (" ") + " || exit 1");
        }

    juce::String all;
    for (int l = 0; l < 4; ++l)
    {
        // A lane's commands go into a script file, since with thousands of paths they would be far
        // too long for a command line argument.
        const auto script = work.getChildFile ("lane" + juce::String (l) + ".sh");
        if (! script.replaceWithText (lanes[l].joinIntoString ("\n") + "\n"))
            return false;
        all << "bash " << quoted (script.getFullPathName()) << " & ";
    }
    // Each job is waited for by its pid because a plain "wait" returns 0 whatever the jobs
    // returned. One failed lane makes the whole command, and so generateLibrary, fail.
    all << "fail=0; for j in $(jobs -p); do wait $j || fail=1; done; exit $fail";
    return korvotest::runCommand ("bash -c " + quoted (all)) == 0;
}

// Busy processes, one per core, for as long as this lives (and never past their own limit).
class CpuHog
{
public:
    // Only processes that did start are kept, so size() can be smaller than count; the caller has
    // to compare the two.
    explicit CpuHog (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // posix_spawnp wants writable char pointers and a null at the end. argv points into
            // args, which therefore has to stay unchanged until the call returns.
            std::vector<std::string> args { "timeout", "-s", "KILL", "900", "sh", "-c", "while :; do :; done" };
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back (a.data());
            argv.push_back (nullptr);
            pid_t pid = -1;
            if (posix_spawnp (&pid, "timeout", nullptr, nullptr, argv.data(), environ) == 0)
                pids.push_back (pid);
        }
    }

    ~CpuHog()
    {
        // timeout leads a process group of its own with its shell: killing timeout alone would
        // leave the shell spinning (and holding the test runner's output open).
        for (auto pid : pids)
        {
            ::kill (-pid, SIGKILL);
            ::kill (pid, SIGKILL);
        }
        // Reaped in a second loop, after all have been killed, so that no zombies stay behind and
        // no hog keeps running while another is waited for.
        for (auto pid : pids)
            ::waitpid (pid, nullptr, 0);
    }

    size_t size() const { return pids.size(); }

private:
    std::vector<pid_t> pids;
};

// Status of a GET on 127.0.0.1:port, 0 when nothing answers within the time.
int httpGetStatus (int port, const char* target, int timeoutMs)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons ((uint16_t) port);
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    int status = 0;
    if (::connect (fd, (sockaddr*) &addr, sizeof (addr)) == 0)
    {
        const auto request = std::string ("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send (fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t) request.size())
        {
            // The time limit covers the wait for the first bytes of the answer. The buffer starts
            // zeroed and recv leaves its last byte alone, so the text is always terminated.
            pollfd p { fd, POLLIN, 0 };
            char head[64] = {};
            // "HTTP/1.1 200" is 12 characters, so more than 12 bytes are needed before the number
            // counts as complete. The text after the first space, "200 OK...", then reads as 200;
            // anything shorter leaves the status at 0.
            if (::poll (&p, 1, timeoutMs) == 1 && ::recv (fd, head, sizeof (head) - 1, 0) > 12)
                status = juce::String (head).fromFirstOccurrenceOf (" ", false, false).getIntValue();
        }
    }
    ::close (fd);
    return status;
}

// Settings of a first start, with the remote server and OSC on ports of their own.
bool writeSettings (const juce::File& data, int httpPort)
{
    // The value goes into the XML without escaping. The callers pass only numbers, which need
    // none.
    auto value = [] (const char* key, const juce::String& v) { return "  <VALUE name=\"" + juce::String (key) + "\" val=\"" + v + "\"/>\n"; };
    return data.getChildFile ("KorvoPlayer.settings")
        .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                          + value (remote::keys::httpPort, juce::String (httpPort)) + value (remote::keys::httpEnabled, "1")
                          + value (remote::keys::oscReceiverPort, juce::String (korvotest::unusedLoopbackUdpPort()))
                          + value (remote::keys::oscSenderPort, juce::String (korvotest::unusedLoopbackUdpPort()))
                          + value (remote::keys::oscControlEnabled, "1") + "</PROPERTIES>\n");
}

// Returns void because the ASSERT macros need it. A failure in here only leaves this function, so
// callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test too. No player may be running on the
// database.
void startFresh (const juce::File& dbFile, const juce::File& root)
{
    // The write-ahead log and its index go with the database: SQLite would otherwise find an old
    // log beside the new file.
    for (auto suffix : { "", "-wal", "-shm" })
        juce::File (dbFile.getFullPathName() + suffix).deleteFile();
    LibraryDatabase db;
    ASSERT_TRUE (db.open (dbFile));
    db.saveFolders ({ root });
}

// The columns of a track that the test checks; the path is the key of the map that holds it.
struct Row
{
    juce::String title, artist, album;
    int playCount = 0;
};

// The tracks table as the player left it (read while it may still be writing).
std::map<juce::String, Row> readTracks (const juce::File& dbFile, juce::String& error)
{
    // Keyed by file_path, so a later row with the same path takes the place of an earlier one.
    std::map<juce::String, Row> rows;
    SqliteUtil db;
    if (sqlite3_open_v2 (dbFile.getFullPathName().toRawUTF8(), &db.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    {
        // error is set on failure and never cleared, so a caller can read the table several times
        // with one string and check it once at the end.
        error = "cannot open " + dbFile.getFullPathName();
        return rows;
    }
    // The player may hold a lock at this moment; SQLite then retries for up to 10 s instead of
    // failing at once with "busy".
    sqlite3_busy_timeout (db.db, 10000);
    if (! db.query ("SELECT file_path, title, artist, album, play_count FROM tracks;", [&] (SqliteUtil::Statement& s)
                    {
                        rows[s.getString (0)] = { s.getString (1), s.getString (2), s.getString (3), s.getInt (4) };
                    }))
        error = "cannot read the tracks table: " + juce::String (sqlite3_errmsg (db.db));
    return rows;
}

// Stands in for plays of an earlier session. Call it once the player has ended; all counts go in
// with one transaction, and a failure returns before the commit.
bool writePlayCounts (const juce::File& dbFile, const std::map<juce::String, int>& counts)
{
    SqliteUtil db;
    if (sqlite3_open_v2 (dbFile.getFullPathName().toRawUTF8(), &db.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return false;
    sqlite3_busy_timeout (db.db, 10000);
    if (! db.beginTransaction())
        return false;
    auto statement = db.prepare ("UPDATE tracks SET play_count = ? WHERE file_path = ?;");
    for (const auto& [path, count] : counts)
    {
        // A statement that has run must be reset before new values can be bound to it.
        statement.reset();
        statement.bindInt (1, count);
        statement.bindText (2, path);
        // Exactly one row has to change. A path missing from the table would otherwise pass
        // unnoticed, as an UPDATE that matches nothing is no error in SQLite.
        if (! statement.execute() || sqlite3_changes (db.db) != 1)
            return false;
    }
    statement = {};
    return db.commit();
}

// What of the table differs from the library: missing rows, wrong tags, lost play counts.
juce::StringArray compareWithLibrary (const std::map<juce::String, Row>& rows, const juce::File& root,
                                      const std::map<juce::String, int>& playCounts)
{
    // Stays empty when the table matches. Each kind of problem is counted in full but spelled out
    // for its first five files only, which keeps the message readable when thousands are wrong.
    juce::StringArray problems;
    int missing = 0, wrongTags = 0, lostCounts = 0;
    for (int i = 0; i < numFiles; ++i)
    {
        const auto t = trackOf (i);
        const auto path = root.getChildFile (t.relativePath).getFullPathName();
        auto it = rows.find (path);
        if (it == rows.end())
        {
            if (++missing <= 5)
                problems.add ("missing: " + path);
            continue;
        }
        if (it->second.title != t.title || it->second.artist != t.artist || it->second.album != t.album)
            if (++wrongTags <= 5)
                problems.add ("tags of " + path + ": " + it->second.title + " / " + it->second.artist + " / " + it->second.album);
        auto count = playCounts.find (path);
        // A file without an entry in playCounts must have a count of 0, so after a first scan,
        // with the map empty, this holds for every file.
        if (it->second.playCount != (count != playCounts.end() ? count->second : 0))
            if (++lostCounts <= 5)
                problems.add ("play count of " + path + ": " + juce::String (it->second.playCount));
    }
    if (missing + wrongTags + lostCounts > 0)
        problems.insert (0, juce::String (missing) + " rows missing, " + juce::String (wrongTags) + " with wrong tags, "
                                + juce::String (lostCounts) + " with a wrong play count");
    // Finds rows that belong to no file of the library. With 3 files missing, 4,997 rows are
    // right; 4,998 mean that one row is a stranger.
    if ((int) rows.size() != numFiles - missing)
        problems.add (juce::String ((int) rows.size()) + " rows in the table for " + juce::String (numFiles) + " files");
    return problems;
}

// Lines the preloaded close check wrote for process `pid` (the web page processes inherit it).
juce::StringArray closesOf (const juce::File& report, pid_t pid)
{
    juce::StringArray lines, ours;
    lines.addLines (report.loadFileAsString());
    // An entry starts with a "close(" line naming the pid, and the lines up to the next such line
    // belong to it, so the decision is carried over to them. The commas around the pid keep 123
    // from matching 1234.
    bool inOurs = false;
    for (const auto& line : lines)
    {
        if (line.startsWith ("close("))
            inOurs = line.contains (", pid " + juce::String (pid) + ",");
        if (inOurs && ours.size() < 200)
            ours.add (line);
    }
    return ours;
}

// Gives the lines written after byte `from`, at most 20, each once even if several needles match.
// A log that cannot be opened, or is now shorter than `from`, gives an empty text.
juce::String linesContaining (const juce::File& log, juce::int64 from, const juce::StringArray& needles)
{
    juce::FileInputStream in (log);
    if (! in.openedOk() || ! in.setPosition (juce::jmin (from, in.getTotalLength())))
        return {};
    juce::StringArray lines, found;
    lines.addLines (in.readEntireStreamAsString());
    for (const auto& line : lines)
        for (const auto& n : needles)
            if (line.contains (n) && found.size() < 20)
            {
                found.add (line);
                break;
            }
    return found.joinIntoString ("\n");
}
} // namespace

// Even runs begin with a new database and a full scan, odd runs restart on the database the run
// before left. A run's checks are fatal, since the next run builds on its state.
TEST (StartupScan, EveryFileIsInTheTableAtEveryStartWhileEveryCoreIsBusy)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "twenty instrumented scans of 5,000 files take too long";
#endif
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    // A missing display, ffmpeg or JACK skips the test, as the machine cannot run it; a missing
    // player binary or close check module is a failure of the build and fails it.
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    if (korvotest::runCommand ("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs ffmpeg";
    // The server, the bus and the folder are declared before the player and so are destroyed after
    // it.
    DummyJack jack;
    if (! jack.ready)
        GTEST_SKIP() << "needs jackd and jack_lsp (package jackd2)";
    korvotest::PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());

    TempDir tmp;
    const auto root = tmp.file ("Music");
    const auto generationStart = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (generateLibrary (tmp.file ("work"), root));
    std::cout << "[StartupScan] " << numFiles << " files generated in "
              << juce::roundToInt ((juce::Time::getMillisecondCounterHiRes() - generationStart) / 1000.0) << " s\n";

    const auto config = PlayerProcess::configFolderOf (tmp.get());
    ASSERT_TRUE (config.createDirectory() && PlayerProcess::dataFolderOf (tmp.get()).createDirectory());
    const auto dbFile = PlayerProcess::dataFolderOf (tmp.get()).getChildFile ("library.db");
    const auto errorLog = PlayerProcess::stateFolderOf (tmp.get()).getChildFile ("error.log");
    korvotest::writeJackDeviceProfile (config.getChildFile ("output_device_profiles.xml"));

    const int cores = korvo::usableCpuCount();
    // Started after the library is generated, so ffmpeg does not compete with it and the 900 s
    // limit of the hogs counts from here.
    CpuHog hog (cores);
    ASSERT_EQ ((int) hog.size(), cores);

    // Lost rows need an unlucky moment; a close of a number that is not open (what makes them
    // possible) shows on every run that has one.
    const juce::File shim (korvotest::closeCheckModulePath());
    ASSERT_TRUE (shim.existsAsFile()) << shim.getFullPathName();
    const auto report = tmp.file ("closes.txt");

    PlayerProcess player (tmp.get());
    player.errorOutput = tmp.file ("player-stderr.txt");
    juce::StringPairArray env;
    // Points the player's JACK client at the test's own server; the next variable keeps the JACK
    // library from starting another one if that cannot be reached.
    env.set ("JACK_DEFAULT_SERVER", jack.name);
    env.set ("JACK_NO_START_SERVER", "1");
    env.set ("KORVO_ITUNES_BASE_URL", "");
    env.set ("LD_PRELOAD", shim.getFullPathName());
    env.set ("KORVO_CLOSE_REPORT", report.getFullPathName());
    env.set ("KORVO_CLOSE_ARM_PREFIX", root.getFullPathName());

    // Lives across runs: an even run clears it, checks for counts of 0 and fills it, and the odd
    // run after it checks that the player kept those counts.
    std::map<juce::String, int> playCounts;
    const auto testStart = juce::Time::getMillisecondCounterHiRes();
    for (int run = 0; run < 20; ++run)
    {
        const bool firstScan = run % 2 == 0;
        if (firstScan)
        {
            ASSERT_NO_FATAL_FAILURE (startFresh (dbFile, root));
            playCounts.clear();
        }

        // A fresh settings file each start: the start-up asks everything a first start asks.
        const int httpPort = korvotest::unusedLoopbackTcpPort();
        ASSERT_TRUE (writeSettings (config, httpPort));

        // Taken before the start, so that a failure message quotes only what this run added to the
        // log.
        const auto errorLogStart = errorLog.getSize();
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const pid_t pid = player.start ({}, env);
        ASSERT_GT (pid, 0);
        // Waits for this exact text in the player's log, so a change of the wording there must be
        // made here and in the test below as well.
        const bool loaded = player.waitForLog ("[Startup] onLibraryLoaded callback entered", 180000);
        juce::String fate;
        if (! loaded)
        {
            // What is known about the failure is collected before the kill, while it still shows
            // the player's state at the timeout. The kill has to come before the assertion, which
            // returns from the test and would leave the player running.
            const bool alive = PlayerProcess::isRunning (pid);
            fate << "player alive at the timeout: " << (alive ? "yes" : "no");
            int st = 0;
            if (! alive && ::waitpid (pid, &st, WNOHANG) == pid)
                fate << (WIFEXITED (st) ? ", exit status " + juce::String (WEXITSTATUS (st)) : ", signal " + juce::String (WTERMSIG (st)));
            for (const auto& f : player.logsFolder().findChildFiles (juce::File::findFiles, false, "crash-*"))
                fate << "\n" << f.getFileName() << ":\n" << f.loadFileAsString();
            fate << "\nstderr tail:\n" << player.errorOutput.loadFileAsString().getLastCharacters (3000);
            ::kill (pid, SIGKILL);
        }
        ASSERT_TRUE (loaded) << "run " << run << "\n" << player.runLog().getLastCharacters (4000) << "\n" << fate;
        const double loadSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        // Loaded means loaded: every file is in the table now, not some seconds later.
        juce::String error;
        // Read at once, with the player still running. The results up to the exit are only stored
        // and are asserted after it, because a fatal assertion here would leave the player behind.
        const auto atLoad = compareWithLibrary (readTracks (dbFile, error), root, playCounts);
        const int ping = httpGetStatus (httpPort, "/api/v1/system/ping", 10000);

        ASSERT_EQ (::kill (pid, SIGTERM), 0);
        const int status = PlayerProcess::waitForExit (pid, 60000);
        // Read a second time to catch rows, tags or counts that the shutdown itself changes or
        // loses.
        const auto afterExit = compareWithLibrary (readTracks (dbFile, error), root, playCounts);
        const auto logLines = linesContaining (errorLog, errorLogStart, { "cannot list", "skipped", "failed" });

        std::cout << "[StartupScan] run " << run << (firstScan ? " (first scan)" : " (unchanged restart)") << ": loaded in "
                  << juce::String (loadSeconds, 1) << " s\n";
        // Checked first: if the table could not be read, every file would be reported as missing
        // and hide the real cause.
        ASSERT_TRUE (error.isEmpty()) << error;
        ASSERT_EQ (status, 0) << "run " << run;
        ASSERT_EQ (ping, 200) << "run " << run << ": the remote server did not answer";
        ASSERT_TRUE (atLoad.isEmpty()) << "run " << run << " when the library said it had loaded:\n"
                                       << atLoad.joinIntoString ("\n") << "\nerror.log:\n" << logLines;
        ASSERT_TRUE (afterExit.isEmpty()) << "run " << run << " after the player ended:\n"
                                          << afterExit.joinIntoString ("\n") << "\nerror.log:\n" << logLines;
        // All runs share one report file; the pid picks out this run's entries. It is read after
        // the exit, so closes during the shutdown count too.
        const auto closes = closesOf (report, pid);
        ASSERT_TRUE (closes.isEmpty()) << "run " << run << ": closes of descriptors that were not open:\n"
                                       << closes.joinIntoString ("\n");

        // Plays the next start must keep: a count on every seventh file.
        if (firstScan)
        {
            // The counts lie between 1 and 9, never 0, so a lost one always differs from the
            // default. In run 2 file 2 gets 1 + 4 % 9 = 5 and file 9 gets 1 + 11 % 9 = 3. The
            // starting file moves with the run.
            for (int i = run % 7; i < numFiles; i += 7)
                playCounts[root.getChildFile (trackOf (i).relativePath).getFullPathName()] = 1 + (i + run) % 9;
            ASSERT_TRUE (writePlayCounts (dbFile, playCounts));
        }
    }
    std::cout << "[StartupScan] 20 starts in "
              << juce::roundToInt ((juce::Time::getMillisecondCounterHiRes() - testStart) / 1000.0) << " s with " << cores
              << " busy processes\n";
}

// The same start-up with a preloaded check of every close(): from the moment the walk opens the
// library's first folder, no thread of the player closes a descriptor that is not open. A
// second close of one number closes whatever another thread opened under it in between.
TEST (StartupScan, NoThreadClosesADescriptorThatIsNotOpenWhileTheLibraryIsScanned)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    const juce::File shim (korvotest::closeCheckModulePath());
    ASSERT_TRUE (shim.existsAsFile()) << shim.getFullPathName();
    if (korvotest::runCommand ("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs ffmpeg";
    DummyJack jack;
    if (! jack.ready)
        GTEST_SKIP() << "needs jackd and jack_lsp (package jackd2)";
    korvotest::PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());

    TempDir tmp;
    const auto root = tmp.file ("Music");
    // A smaller library and no busy processes: a wrong close is reported whenever it happens,
    // without needing another thread to be hit by it.
    ASSERT_TRUE (generateLibrary (tmp.file ("work"), root, 1000));
    const auto config = PlayerProcess::configFolderOf (tmp.get());
    ASSERT_TRUE (config.createDirectory() && PlayerProcess::dataFolderOf (tmp.get()).createDirectory());
    korvotest::writeJackDeviceProfile (config.getChildFile ("output_device_profiles.xml"));
    ASSERT_NO_FATAL_FAILURE (startFresh (PlayerProcess::dataFolderOf (tmp.get()).getChildFile ("library.db"), root));
    const int httpPort = korvotest::unusedLoopbackTcpPort();
    ASSERT_TRUE (writeSettings (config, httpPort));

    const auto report = tmp.file ("closes.txt");
    PlayerProcess player (tmp.get());
    juce::StringPairArray env;
    env.set ("JACK_DEFAULT_SERVER", jack.name);
    env.set ("JACK_NO_START_SERVER", "1");
    env.set ("KORVO_ITUNES_BASE_URL", "");
    env.set ("LD_PRELOAD", shim.getFullPathName());
    env.set ("KORVO_CLOSE_REPORT", report.getFullPathName());
    env.set ("KORVO_CLOSE_ARM_PREFIX", root.getFullPathName());
    const pid_t pid = player.start ({}, env);
    ASSERT_GT (pid, 0);
    const bool loaded = player.waitForLog ("[Startup] onLibraryLoaded callback entered", 120000);
    // Ends the player before the assertion below can return from the test.
    if (! loaded)
        ::kill (pid, SIGKILL);
    ASSERT_TRUE (loaded) << player.runLog().getLastCharacters (4000);
    // Not fatal, so that a silent server still lets the test go on to stop the player.
    EXPECT_EQ (httpGetStatus (httpPort, "/api/v1/system/ping", 10000), 200);
    ASSERT_EQ (::kill (pid, SIGTERM), 0);
    // The report is read only after the exit, which brings the closes of the shutdown under the
    // check as well.
    ASSERT_EQ (PlayerProcess::waitForExit (pid, 60000), 0);

    const auto ours = closesOf (report, pid);
    EXPECT_TRUE (ours.isEmpty()) << ours.joinIntoString ("\n");
}
