#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "PlayerProcess.h"
#include "Support/PrivateBus.h"
#include "Library/MusicLibrary.h"
#include "Support/KeptFiles.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using korvotest::TempDir;
using korvotest::PlayerProcess;
using korvotest::OwnXServer;

namespace
{
// System V shared memory segments a process created, still present (the window images the X
// server shares with it); or only those not yet marked for removal (SHM_DEST in the mode).
std::vector<int> sharedMemorySegmentIdsOf (pid_t creator, bool onlyUnmarked = false)
{
    // Read to its end with a stream: the file reports no size, and its columns are padded with
    // runs of spaces (the creator is the fifth).
    std::ifstream in ("/proc/sysvipc/shm");
    std::string line;
    std::getline (in, line);
    std::vector<int> ids;
    while (std::getline (in, line))
    {
        std::istringstream fields (line);
        std::string key, perms, size;
        int id = -1;
        long cpid = 0;
        if (fields >> key >> id >> perms >> size >> cpid && cpid == (long) creator
            && ! (onlyUnmarked && (std::stol (perms, nullptr, 8) & SHM_DEST) != 0))
            ids.push_back (id);
    }
    return ids;
}

int sharedMemorySegmentsOf (pid_t creator, bool onlyUnmarked = false)
{
    return (int) sharedMemorySegmentIdsOf (creator, onlyUnmarked).size();
}
// What the player prints for these arguments, run as PlayerProcess runs it (same home and
// runtime folder, so a running player there would be asked); standard output only.
juce::String printedBy (const juce::File& home, const juce::String& arguments, int& exitCode)
{
    const auto q = [] (const juce::File& f) { return "'" + f.getFullPathName() + "'"; };
    return korvotest::runShell ("cd " + q (home) + " && env -u XDG_STATE_HOME -u XDG_CACHE_HOME HOME=" + q (home)
                                + " XDG_RUNTIME_DIR=" + q (home.getChildFile ("run"))
                                + " XDG_CONFIG_HOME=" + q (home.getChildFile (".config"))
                                + " XDG_DATA_HOME=" + q (home.getChildFile (".local/share"))
                                + " timeout 20 " + q (PlayerProcess::binary()) + " " + arguments + " 2>/dev/null",
                                &exitCode);
}
// The processes whose environment carries `mark` (what a process started inherits, through
// dbus-launch and the buses it starts too): "pid command" each.
juce::StringArray processesMarked (const juce::String& mark)
{
    juce::StringArray found;
    const auto needle = ("KORVO_TEST_MARK=" + mark).toStdString();
    for (const int id : korvotest::processIds())
    {
        const auto pid = juce::String (id);
        const auto text = korvotest::readProcFile ("/proc/" + pid.toStdString() + "/environ");
        if (text.find (needle + '\0') == std::string::npos && ! (text.size() >= needle.size() && text.compare (text.size() - needle.size(), needle.size(), needle) == 0))
            continue;
        auto line = korvotest::readProcFile ("/proc/" + pid.toStdString() + "/cmdline");
        std::replace (line.begin(), line.end(), '\0', ' ');
        found.add (pid + " " + juce::String (line).substring (0, 160));
    }
    return found;
}

// A home on the fixture's server with a 30 s track.
struct JackHome : korvotest::PlayerHomeOnJack
{
    explicit JackHome (const korvotest::DummyJack& jack) : PlayerHomeOnJack (jack, "tone.wav", 30.0) {}
};

// The player on a display and a JACK server of the test's own.
class PlayerOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
        if (! jack.ready)
            GTEST_SKIP() << "needs jackd and jack_lsp (package jackd2)";
    }

    korvotest::DummyJack jack;
};
} // namespace

// --help and --version print and end at once: no window on a first start, nothing handed to a
// running player.
TEST (PlayerProcess, HelpAndVersionPrintAndEndWithoutAWindowOrAHandOver)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const auto check = [&] (const char* when)
    {
        struct Case { const char* arguments; juce::String expected; bool whole; };
        const Case cases[] = {
            { "--version", juce::String ("KorvoPlayer ") + KORVO_VERSION_STRING + "\n", true },
            { "-V", juce::String ("KorvoPlayer ") + KORVO_VERSION_STRING + "\n", true },
            { "--help", "Usage: KorvoPlayer [OPTION]...", false },
            { "-h", "--command=NAME", false },
            { "song.flac --help", "Usage: KorvoPlayer", false }, // wherever it stands
        };
        for (const auto& c : cases)
        {
            int exitCode = -1;
            const auto out = printedBy (tmp.get(), c.arguments, exitCode);
            EXPECT_EQ (exitCode, 0) << when << ": " << c.arguments << "\n" << out;
            if (c.whole)
                EXPECT_EQ (out, c.expected) << when << ": " << c.arguments;
            else
                EXPECT_TRUE (out.contains (c.expected)) << when << ": " << c.arguments << "\n" << out;
        }
    };

    check ("no player running");
    EXPECT_FALSE (player.logsFolder().exists()) << "a start went on: " << player.runLog();

    const pid_t pid = player.startShown();
    ASSERT_GT (pid, 0) << player.runLog();
    check ("a player running");
    // A hand-over that did happen would be logged by now: a later plain start is taken after it.
    const pid_t second = player.start ({ "--command=stop" });
    EXPECT_EQ (PlayerProcess::waitForExit (second, 10000), 0);
    EXPECT_TRUE (player.waitForLog ("[Startup] another start handed over: --command=stop", 10000)) << player.runLog();
    EXPECT_FALSE (player.runLog().contains ("handed over: --help")) << player.runLog();
    EXPECT_FALSE (player.runLog().contains ("handed over: --version")) << player.runLog();
    ::kill (pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 15000), 0);
}

// A path relative to the caller's folder names the same file in the player, on a first start
// and when a later start hands it to the running player (whose folder is another).
TEST (PlayerProcess, RelativePathsAreTakenAgainstTheCallersFolder)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const auto music = tmp.file ("My Music");
    const auto one = music.getChildFile ("one.wav"), two = music.getChildFile ("sub/two.wav"), three = music.getChildFile ("three.wav");
    for (const auto& f : { one, two, three })
    {
        f.getParentDirectory().createDirectory();
        korvotest::writeSilentWav (f, 2.0);
    }

    const pid_t pid = player.start ({ "./sub/../sub/two.wav", "one.wav" }, {}, music);
    ASSERT_GT (pid, 0);
    const bool up = player.waitForLog ("[Startup] main window visible, peer=OK", 30000);
    if (! up)
        ::kill (pid, SIGKILL);
    ASSERT_TRUE (up) << player.runLog();
    EXPECT_TRUE (player.waitForLog ("[Playback] playing " + two.getFullPathName(), 20000)) << player.runLog();

    const pid_t second = player.start ({ "three.wav" }, {}, music);
    ASSERT_GT (second, 0);
    EXPECT_EQ (PlayerProcess::waitForExit (second, 10000), 0);
    EXPECT_TRUE (player.waitForLog ("[Startup] another start handed over: \"" + three.getFullPathName() + "\"", 10000)) << player.runLog();
    EXPECT_TRUE (player.waitForLog ("[Playback] playing " + three.getFullPathName(), 20000)) << player.runLog();

    ::kill (pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 15000), 0);
}

TEST (PlayerProcess, MprisQuitEndsThePlayerAsItsOwnQuitDoes)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    korvotest::PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());
    auto client = korvotest::PrivateBus::connect();
    ASSERT_NE (client, nullptr);
    TempDir tmp;
    PlayerProcess player (tmp.get());
    juce::StringPairArray env;
    env.set ("DBUS_SESSION_BUS_ADDRESS", bus.getAddress());
    const pid_t pid = player.start ({}, env);
    ASSERT_GT (pid, 0);
    const bool up = player.waitForLog ("[Startup] main window visible, peer=OK", 30000);
    if (! up)
        ::kill (pid, SIGKILL);
    ASSERT_TRUE (up) << player.runLog();

    const char* name = "org.mpris.MediaPlayer2.korvoplayer";
    const char* path = "/org/mpris/MediaPlayer2";
    korvo::dbus::Value canQuit;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        canQuit = korvotest::PrivateBus::getProperty (*client, name, path, "org.mpris.MediaPlayer2", "CanQuit");
        return canQuit.type == korvo::dbus::Value::Type::boolean;
    }, 20000)) << player.runLog();
    EXPECT_TRUE (canQuit.boolean);
    const auto types = korvotest::PrivateBus::getProperty (*client, name, path, "org.mpris.MediaPlayer2", "SupportedMimeTypes").strings;
    for (const auto* type : { "audio/ogg", "audio/x-vorbis+ogg", "audio/opus", "audio/x-opus+ogg", "audio/x-flac+ogg", "audio/flac", "audio/mpeg" })
        EXPECT_TRUE (types.contains (type)) << type << " missing from " << types.joinIntoString (" ");

    const auto [answer, error] = korvotest::PrivateBus::callAndWait (*client, korvo::dbus::Message::methodCall (name, path, "org.mpris.MediaPlayer2", "Quit"));
    EXPECT_FALSE (error.isSet()) << error.describe();
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 20000), 0) << player.runLog();
    EXPECT_TRUE (player.runLog().contains ("[Shutdown] state saved")) << player.runLog();
}

// A killed player (kill -9, a crash) runs nothing at its end: the window images it shares with
// the X server must still go with it, not stay in the system's memory until the next boot.
TEST (PlayerProcess, AKilledPlayerLeavesNoSharedMemoryBehind)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const pid_t pid = player.start ({});
    ASSERT_GT (pid, 0);
    const bool up = player.waitForLog ("[Startup] main window visible, peer=OK", 20000)
                    && korvotest::runMessageLoopUntil ([&] { return sharedMemorySegmentsOf (pid) > 0; }, 20000);
    // A window image's segment is marked just after it is made; killed in between, it stays. The
    // kill comes once every segment made so far is marked.
    const bool marked = up && korvotest::runMessageLoopUntil ([&] { return sharedMemorySegmentsOf (pid, true) == 0; }, 20000);
    ::kill (pid, SIGKILL);
    PlayerProcess::waitForExit (pid, 10000);
    ASSERT_TRUE (up) << "no window image shared with the X server\n" << player.runLog();
    EXPECT_TRUE (marked) << sharedMemorySegmentsOf (pid, true) << " window images never marked for removal";
    // The server lets go of a client's segments once it has seen the client's connection close.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return sharedMemorySegmentsOf (pid) == 0; }, 20000))
        << sharedMemorySegmentsOf (pid) << " segments left";
    // What a failure left would stay until the next boot.
    for (const int id : sharedMemorySegmentIdsOf (pid))
        ::shmctl (id, IPC_RMID, nullptr);
}

TEST (PlayerProcess, StartsHandsOverASecondStartAndEndsCleanlyOnSigterm)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const auto song = tmp.file ("My Music/a b.flac");
    song.getParentDirectory().createDirectory();
    song.replaceWithText ("not really audio");

    const pid_t pid = player.start ({});
    ASSERT_GT (pid, 0);
    const bool up = player.waitForLog ("[Startup] main window visible, peer=OK", 20000);
    if (! up)
        ::kill (pid, SIGKILL);
    ASSERT_TRUE (up) << player.runLog();
    EXPECT_TRUE (player.runLog().contains ("Log started: "));

    // A second start hands its file over and leaves with status 0; the first one acts on it.
    const pid_t second = player.start ({ song.getFullPathName() });
    ASSERT_GT (second, 0);
    EXPECT_EQ (PlayerProcess::waitForExit (second, 10000), 0);
    EXPECT_TRUE (player.waitForLog ("[Startup] another start handed over: \"" + song.getFullPathName() + "\"", 10000)) << player.runLog();

    // The default-player question comes once the desktop has said the player is not its default
    // (xdg-mime runs once per audio type first). A first start without library folders shows the
    // welcome panel: the question waits for it and is not recorded as asked yet.
    EXPECT_TRUE (player.waitForLog ("[Startup] the default-player question waits for the welcome panel", 30000)) << player.runLog();
    EXPECT_FALSE (player.settingsFile().loadFileAsString().contains ("askedSetDefaultPlayer"));

    const int segmentsBefore = sharedMemorySegmentsOf (pid);
    ASSERT_EQ (::kill (pid, SIGTERM), 0);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 10000), 0);
    EXPECT_TRUE (player.runLog().contains ("[Shutdown] state saved")) << player.runLog();
    EXPECT_FALSE (tmp.file ("run/korvoplayer.sock").exists()); // no stale hand-over socket left behind
    // The fast exit runs no destructors: the window images' segments must not outlive it. The
    // server lets go of them once it has seen the connection close, which can come after the exit.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return sharedMemorySegmentsOf (pid) == 0; }, 20000))
        << sharedMemorySegmentsOf (pid) << " left, " << segmentsBefore << " before the quit";
}

// With nothing to play the player's output rests: on a JACK server it is then no client at all,
// so it holds none of the server's shared memory (which every client maps whole). A track handed
// over plays on the device, connected as its profile says.
TEST_F (PlayerOnJack, ARestingPlayerIsNoClientOfTheJackServer)
{
    const auto ports = [&] { return jack.connections(); };

    JackHome home (jack);
    ASSERT_TRUE (home.ready);
    auto& player = home.player;
    const auto& track = home.track;
    const auto& env = home.env;
    const pid_t pid = player.start ({}, env);
    ASSERT_GT (pid, 0);
    std::vector<pid_t> helpers;
    korvotest::PlayerEnder ender { pid, helpers };
    ASSERT_TRUE (player.waitForLog ("[Startup] main window visible, peer=OK", 30000)) << player.runLog();

    auto until = [] (std::function<bool()> done) { return korvotest::runMessageLoopUntil (std::move (done), 20000); };
    EXPECT_TRUE (until ([&] { return ! ports().contains ("JUCEJack") && korvotest::jackServerMemoryMappedKb (pid) == 0; }))
        << ports() << korvotest::jackServerMemoryMappedKb (pid) << " kB mapped";

    const pid_t second = player.start ({ track.getFullPathName() }, env);
    ASSERT_GT (second, 0);
    EXPECT_EQ (PlayerProcess::waitForExit (second, 20000), 0);
    EXPECT_TRUE (player.waitForLog ("[Playback] playing " + track.getFullPathName(), 30000)) << player.runLog();
    EXPECT_TRUE (until ([&] { return ports().contains ("JUCEJack:out_1\n   system:playback_1\nJUCEJack:out_2\n   system:playback_2"); }))
        << ports();
    EXPECT_GT (korvotest::jackServerMemoryMappedKb (pid), 1024);
    EXPECT_FALSE (player.runLog().contains ("did not start again")) << player.runLog();
}

// A sound server that does not answer (stopped here) holds up nothing of the start: the window
// shows and the player answers its remote control (on its message thread) while the server is
// stopped. Once it answers, the device opens on it and a track handed over plays; a quit while
// it still does not answer ends the player at once all the same.
TEST_F (PlayerOnJack, TheWindowShowsWhileTheSoundServerDoesNotAnswer)
{
    for (const bool quitWhileStopped : { false, true })
    {
        SCOPED_TRACE (quitWhileStopped ? "quit while the server does not answer" : "the server answers later");
        JackHome home (jack);
        ASSERT_TRUE (home.ready);
        auto& player = home.player;
        const auto& track = home.track;

        // Continued when the case is done with it, whatever happened (a stopped server would
        // keep the player's device thread, and so its quit, waiting).
        ASSERT_EQ (0, ::kill (jack.pid, SIGSTOP));
        struct Continue
        {
            pid_t pid;
            ~Continue() { ::kill (pid, SIGCONT); }
        } continueServer { jack.pid };

        const auto& env = home.env;
        const pid_t pid = player.start ({}, env);
        ASSERT_GT (pid, 0);
        struct End
        {
            pid_t pid;
            bool ended = false;
            ~End()
            {
                if (! ended && ::kill (pid, SIGKILL) == 0)
                    PlayerProcess::waitForExit (pid, 10000);
            }
        } end { pid };
        ASSERT_TRUE (player.waitForLog ("[Startup] main window visible, peer=OK", 30000)) << player.runLog();
        const auto log = player.runLog();
        const auto port = korvotest::remotePortIn (log);
        ASSERT_GT (port, 0) << log;
        const auto answer = korvotest::runShell ("curl -s -m 20 -o /dev/null -w '%{http_code}' http://127.0.0.1:"
                                                 + juce::String (port) + "/api/v1/player/nowplaying");
        EXPECT_EQ ("200", answer.trim()) << "the message thread did not answer with the server stopped";

        if (! quitWhileStopped)
        {
            ::kill (jack.pid, SIGCONT);
            // A second start hands its track over; the first plays it on the device, now open.
            const pid_t second = player.start ({ track.getFullPathName() }, env);
            ASSERT_GT (second, 0);
            EXPECT_EQ (PlayerProcess::waitForExit (second, 20000), 0);
            EXPECT_TRUE (player.waitForLog ("[Playback] playing " + track.getFullPathName(), 30000)) << player.runLog();
            bool connected = false;
            for (const auto until = juce::Time::getMillisecondCounter() + 20000; ! connected && juce::Time::getMillisecondCounter() < until;)
            {
                connected = jack.connections().contains ("JUCEJack:out_1\n   system:playback_1");
                if (! connected)
                    juce::Thread::sleep (100);
            }
            EXPECT_TRUE (connected) << jack.connections();
            EXPECT_FALSE (player.runLog().contains ("No audio output device"));
        }

        ASSERT_EQ (::kill (pid, SIGTERM), 0);
        EXPECT_EQ (PlayerProcess::waitForExit (pid, 20000), 0) << player.runLog();
        end.ended = true;
        EXPECT_TRUE (player.runLog().contains ("[Shutdown] state saved")) << player.runLog();
    }
}

// The sound server is killed while a track plays and starts again, twice: each time the track pauses
// where it was heard (it does not go on "playing" at a standing position, nor does the player
// end), and once the server is back it goes on from there on a new client of the server.
TEST_F (PlayerOnJack, ATrackPausesWhileTheSoundServerIsGoneAndGoesOnWhenItIsBack)
{
    JackHome home (jack);
    ASSERT_TRUE (home.ready);
    auto& player = home.player;
    const pid_t pid = player.start ({ home.track.getFullPathName() }, home.env);
    ASSERT_GT (pid, 0);
    std::vector<pid_t> helpers;
    korvotest::PlayerEnder ender { pid, helpers };
    ASSERT_TRUE (player.waitForLog ("[Playback] playing " + home.track.getFullPathName(), 30000)) << player.runLog();
    const auto log = player.runLog();
    const int portNumber = korvotest::remotePortIn (log);
    ASSERT_GT (portNumber, 0) << log;
    const auto port = juce::String (portNumber);
    const auto nowPlaying = [&] { return korvotest::remoteNowPlaying (port); };
    const auto until = [] (std::function<bool()> done) { return korvotest::runMessageLoopUntil (std::move (done), 20000); };
    juce::var now;
    ASSERT_TRUE (until ([&] { now = nowPlaying(); return (bool) now["isPlaying"] && (double) now["position"] > 1.0; }))
        << juce::JSON::toString (now);

    // The fixture's server first, then one of the same name (the player's variables point there).
    std::optional<korvotest::DummyJack> again;
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE ("server gone " + juce::String (round) + " times");
        auto& server = again.has_value() ? *again : jack;
        // Killed, as a server that crashes or is killed goes: without the goodbyes of its SIGTERM.
        ASSERT_EQ (0, ::kill (server.pid, SIGKILL));
        ASSERT_GE (PlayerProcess::waitForExit (server.pid, 10000), 0);
        server.pid = -1;
        EXPECT_TRUE (until ([&] { now = nowPlaying(); return now.isObject() && ! (bool) now["isPlaying"]; }))
            << "still playing with the server gone: " << juce::JSON::toString (now);
        ASSERT_TRUE (PlayerProcess::isRunning (pid));
        const double pausedAt = (double) nowPlaying()["position"];
        EXPECT_GT (pausedAt, 1.0);

        again.reset();
        again.emplace();
        ASSERT_TRUE (again->ready);
        ASSERT_EQ (again->name, jack.name);
        EXPECT_TRUE (until ([&] { now = nowPlaying(); return (bool) now["isPlaying"] && (double) now["position"] > pausedAt + 0.5; }))
            << "paused at " << pausedAt << ": " << juce::JSON::toString (now);
        EXPECT_LT ((double) now["position"], pausedAt + 10.0) << "it did not go on from where it paused";
        EXPECT_TRUE (until ([&] { return again->connections().contains ("JUCEJack:out_1\n   system:playback_1"); })) << again->connections();
    }
    // Each loss and each return is said (a server slow to go can be found back and lost again).
    const auto lines = juce::StringArray::fromLines (player.runLog());
    const auto count = [&] (const char* needle)
    {
        return (int) std::count_if (lines.begin(), lines.end(), [&] (const juce::String& l) { return l.contains (needle); });
    };
    EXPECT_GE (count ("[Audio] The output device system stopped"), 2) << player.runLog();
    EXPECT_EQ (count ("[Audio] The output device system plays again"), count ("[Audio] The output device system stopped")) << player.runLog();
}

// Without a session bus the toolkits inside the player and its web helper would start one of
// their own through the display (dbus-launch, a bus, an accessibility bus), which outlives the
// player. Started so, the player's own bus features are off as with no bus at all, and 2 s
// after the quit nothing it caused still runs.
TEST (PlayerProcess, WithoutASessionBusNothingItCausedOutlivesTheQuit)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    struct Unset
    {
        std::optional<std::string> was;
        Unset()
        {
            if (const char* v = std::getenv ("DBUS_SESSION_BUS_ADDRESS"))
                was = v;
            ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
        }
        ~Unset()
        {
            if (was)
                ::setenv ("DBUS_SESSION_BUS_ADDRESS", was->c_str(), 1);
        }
    } noBus;
    TempDir tmp; // its runtime folder has no bus socket either
    PlayerProcess player (tmp.get());
    const auto mark = juce::String (juce::Random::getSystemRandom().nextInt ({ 100000, 999999 })) + juce::String ((int) ::getpid());
    juce::StringPairArray variables;
    variables.set ("KORVO_TEST_MARK", mark);
    const pid_t pid = player.start ({}, variables);
    ASSERT_GT (pid, 0);
    const auto killMarked = [&]
    {
        for (const auto& p : processesMarked (mark))
            ::kill (p.getIntValue(), SIGKILL);
    };
    // The home page's web helper with its web process: the toolkit and the page engine are up.
    const bool up = player.waitForLog ("[Startup] main window visible, peer=OK", 30000)
                    && korvotest::runMessageLoopUntil ([&] { return processesMarked (mark).joinIntoString ("\n").contains ("WebKitWebProcess"); }, 60000);
    if (! up)
    {
        ::kill (pid, SIGKILL);
        killMarked();
    }
    ASSERT_TRUE (up) << processesMarked (mark).joinIntoString ("\n") << "\n" << player.runLog();
    const auto whileRunning = processesMarked (mark);
    std::cout << "[ no bus   ] while running: " << whileRunning.joinIntoString (" | ") << "\n";

    ASSERT_EQ (::kill (pid, SIGTERM), 0);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 10000), 0);
    korvotest::runMessageLoopUntil ([&] { return processesMarked (mark).isEmpty(); }, 2000);
    const auto left = processesMarked (mark);
    killMarked();
    EXPECT_TRUE (left.isEmpty()) << "left after the quit:\n" << left.joinIntoString ("\n") << "\nwhile running:\n" << whileRunning.joinIntoString ("\n");
    for (const auto& p : whileRunning)
        EXPECT_FALSE (p.contains ("dbus-launch") || p.contains ("dbus-daemon") || p.contains ("at-spi")) << p;
    // Its own bus features answer as they do with no bus.
    EXPECT_TRUE (player.runLog().contains ("[MPRIS] media keys is off: no session bus")) << player.runLog();
}

// One player per user, not one per machine: two users (own homes and runtime folders) each
// get their own running player.
TEST (PlayerProcess, TwoUsersRunTheirOwnPlayersSideBySide)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir homeA, homeB;
    PlayerProcess a (homeA.get()), b (homeB.get());
    const pid_t pidA = a.start ({});
    ASSERT_GT (pidA, 0);
    const bool upA = a.waitForLog ("[Startup] main window visible, peer=OK", 20000);
    const pid_t pidB = upA ? b.start ({}) : -1;
    const bool upB = pidB > 0 && b.waitForLog ("[Startup] main window visible, peer=OK", 20000);

    for (auto pid : { pidA, pidB })
        if (pid > 0)
            ::kill (pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (pidA, 10000), 0);
    if (pidB > 0)
        EXPECT_EQ (PlayerProcess::waitForExit (pidB, 10000), 0);
    EXPECT_TRUE (upA) << a.runLog();
    EXPECT_TRUE (upB) << "the second user's player did not start: " << b.runLog();
}

// The queue of the last run is there after a restart, and the next quit keeps it.
TEST (PlayerProcess, PlayQueueSurvivesARestart)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const juce::StringArray queued { tmp.file ("one.flac").getFullPathName(), tmp.file ("two.flac").getFullPathName() };
    player.writeQueue (queued);

    for (int run = 0; run < 2; ++run)
    {
        player.logsFolder().deleteRecursively(); // both runs would write one file of the day
        const pid_t pid = player.start ({});
        ASSERT_GT (pid, 0);
        const bool up = player.waitForLog ("[Startup] main window visible, peer=OK", 30000);
        ::kill (pid, SIGTERM);
        EXPECT_EQ (PlayerProcess::waitForExit (pid, 20000), 0);
        ASSERT_TRUE (up) << player.runLog();
        EXPECT_EQ (player.queuedPaths(), queued) << "after run " << run << ": " << player.queueFile().loadFileAsString();
        EXPECT_EQ ((int) juce::JSON::parse (player.queueFile().loadFileAsString())["index"], 1);
    }
}

// A start with a URL command ("korvoplayer://next", as a desktop action or a script gives it)
// acts on the queue the last run left: the command waits until that queue is back.
TEST (PlayerProcess, AStartsUrlCommandActsOnTheRestoredQueue)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    juce::StringArray queued;
    for (const char* name : { "one.wav", "two.wav", "three.wav" })
    {
        korvotest::writeSilentWav (tmp.file (name), 20.0, 8000.0, 1);
        queued.add (tmp.file (name).getFullPathName());
    }
    player.writeQueue (queued); // the second track current, as the last run left it
    ASSERT_TRUE (PlayerProcess::configFolderOf (tmp.get()).createDirectory());
    ASSERT_TRUE (player.settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                        "  <VALUE name=\"httpPort\" val=\"0\"/>\n"
                                                        "  <VALUE name=\"lastPlayedFilePath\" val=\"" + queued[1] + "\"/>\n</PROPERTIES>\n"));

    const pid_t pid = player.start ({ "korvoplayer://next" });
    ASSERT_GT (pid, 0);
    const bool played = player.waitForLog ("[Playback] playing " + queued[2], 30000);
    ::kill (pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 20000), 0);
    EXPECT_TRUE (played) << player.runLog();
    EXPECT_EQ ((int) juce::JSON::parse (player.queueFile().loadFileAsString())["index"], 2);
}

// The X server goes away under the player (logout, a killed Xvfb): it saves what the fast exit
// saves and ends with status 0 instead of aborting.
TEST (PlayerProcess, LosingTheDisplaySavesAndEndsWithStatusZero)
{
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    OwnXServer x;
    if (! x.start())
        GTEST_SKIP() << "Xvfb cannot be started here";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const juce::StringArray queued { tmp.file ("one.flac").getFullPathName(), tmp.file ("two.flac").getFullPathName() };
    player.writeQueue (queued);

    juce::StringPairArray env;
    env.set ("DISPLAY", x.display);
    const pid_t pid = player.start ({}, env);
    ASSERT_GT (pid, 0);
    const bool up = player.waitForLog ("[Startup] main window visible, peer=OK", 30000);
    x.stop();
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 30000), 0) << player.runLog();
    ASSERT_TRUE (up) << player.runLog();

    const auto log = player.runLog();
    EXPECT_TRUE (log.contains ("[Shutdown] display connection lost (")) << log;
    EXPECT_TRUE (log.contains (" connection, socket or stream error): saving state")
                 || log.contains (" connections, socket or stream error): saving state")) << log;
    EXPECT_TRUE (log.contains ("[Shutdown] state saved")) << log;
    EXPECT_TRUE (player.settingsFile().loadFileAsString().contains ("lastVolumeLinear"));
    EXPECT_EQ (player.queuedPaths(), queued);
    EXPECT_FALSE (tmp.file ("run/korvoplayer.sock").exists());
    EXPECT_EQ (sharedMemorySegmentsOf (pid), 0);
}

// A FIFO given on the command line is not opened (that would block until a writer comes): the
// player says so and still quits at once when asked.
TEST (PlayerProcess, AFifoOnTheCommandLineIsRefusedAndQuitStaysPrompt)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const auto fifo = tmp.file ("stuck.flac");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const pid_t pid = player.start ({ fifo.getFullPathName() });
    ASSERT_GT (pid, 0);
    const bool refused = player.waitForLog ("Not opening " + fifo.getFullPathName() + ": not a regular file", 30000);
    ::kill (pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 20000), 0);
    EXPECT_TRUE (refused) << player.runLog();
}

//==================================================================================================
// Closing the window with the settings' "minimise to tray" switch on and off.

namespace traycloseapp_detail
{
// The player's visible top-level windows, largest first (the main window), empty when it shows none.
juce::StringArray visibleWindowsOf (pid_t pid)
{
    return juce::StringArray::fromLines (korvotest::runShell ("for w in $(xdotool search --onlyvisible --pid " + juce::String (pid)
                                                              + "); do xdotool getwindowgeometry --shell $w | tr '\\n' ' '; echo; done"
                                                              " | sed -n 's/^WINDOW=\\([0-9]*\\).*WIDTH=\\([0-9]*\\).*HEIGHT=\\([0-9]*\\).*/\\2 \\3 \\1/p'"
                                                              " | sort -n -r | awk '$1 > 300 { print $3 }'").trim());
}

// Clicks the close button at the right end of the window's own title bar; says where.
juce::String clickCloseButton (const juce::String& window)
{
    juce::StringPairArray geometry;
    for (const auto& line : juce::StringArray::fromLines (korvotest::runShell ("xdotool getwindowgeometry --shell " + window)))
        geometry.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));
    const auto x = geometry["X"].getIntValue() + geometry["WIDTH"].getIntValue() - 20;
    const auto y = geometry["Y"].getIntValue() + 24;
    korvotest::runShell ("xdotool mousemove " + juce::String (x) + " " + juce::String (y) + " sleep 0.2 click 1");
    return "window " + window + " at " + geometry["X"] + "," + geometry["Y"] + " " + geometry["WIDTH"] + "x" + geometry["HEIGHT"]
           + ", clicked " + juce::String (x) + "," + juce::String (y);
}
} // namespace traycloseapp_detail

TEST (PlayerProcess, ClosingTheWindowHidesToTheTrayOnlyWhileTheSwitchIsOn)
{
    using namespace traycloseapp_detail;
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    if (korvotest::runCommand ("command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "xdotool missing";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    // A desktop without any tray (no watcher, no X tray), and one with a tray: a
    // StatusNotifierWatcher on a bus of the test's own.
    korvotest::PrivateBus bareBus;
    ASSERT_TRUE (bareBus.isRunning());
    korvotest::PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());
    juce::StringArray registered;
    korvotest::FakeService watcher ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                    [&] (const korvo::dbus::Message& m, korvo::dbus::Connection& c)
                                    {
                                        if (m.getMember() == "RegisterStatusNotifierItem")
                                            registered.add (m.getSender());
                                        c.send (m.methodReturn());
                                    });
    ASSERT_TRUE (watcher.ok);

    enum class Close { hides, quits, minimises };
    struct Case
    {
        const char* stored; // the switch as the settings file holds it
        bool tray;
        Close close;
    };
    for (const auto& c : { Case { "1", true, Close::hides }, Case { "0", true, Close::quits }, Case { "1", false, Close::minimises } })
    {
        SCOPED_TRACE (juce::String (c.stored) + (c.tray ? " with a tray" : " without a tray"));
        TempDir tmp;
        PlayerProcess player (tmp.get());
        player.settingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (player.settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                            "  <VALUE name=\"askedSetDefaultPlayer\" val=\"1\"/>\n"
                                                            "  <VALUE name=\"minimizeToTray\" val=\"" + juce::String (c.stored) + "\"/>\n"
                                                            "</PROPERTIES>\n"));
        // Nothing may stand over the title bar's close button: a library folder on disk keeps the
        // welcome panel away, an output device (a null PCM) the no-device notice.
        const auto music = tmp.file ("Music");
        ASSERT_TRUE (music.createDirectory());
        {
            MusicLibrary seed;
            ASSERT_TRUE (seed.openDatabase (player.settingsFile().getSiblingFile ("library.db")));
            seed.database->saveFolders ({ music });
        }
        ASSERT_TRUE (tmp.file (".asoundrc").replaceWithText ("pcm.!default { type null hint { show on description \"Null output\" } }\n"));
        registered.clear();
        juce::StringPairArray env;
        env.set ("DBUS_SESSION_BUS_ADDRESS", c.tray ? bus.getAddress() : bareBus.getAddress());
        const pid_t pid = player.start ({}, env);
        ASSERT_GT (pid, 0);
        juce::String window;
        const bool up = korvotest::runMessageLoopUntil ([&]
        {
            if (window.isEmpty() && player.runLog().contains ("[Startup] main window visible, peer=OK"))
                window = visibleWindowsOf (pid)[0];
            return window.isNotEmpty() && (! c.tray || ! registered.isEmpty())
                   && (c.tray || player.runLog().contains ("[Tray] no StatusNotifierWatcher and no X system tray"));
        }, 30000);
        if (! up)
            ::kill (pid, SIGKILL);
        ASSERT_TRUE (up) << "window " << window << ", tray items " << registered.size() << "\n" << player.runLog();

        const auto clicked = clickCloseButton (window);
        if (c.close == Close::minimises)
        {
            // No icon would bring a hidden window back: it is iconified instead, and the player
            // goes on running (whether it leaves the screen is the window manager's part).
            const auto minimised = player.waitForLog ("[Tray] no usable tray icon: the window is minimised instead of hidden", 10000);
            EXPECT_TRUE (minimised) << clicked << "\n" << player.runLog();
            EXPECT_EQ (::kill (pid, 0), 0) << "the player ended instead of minimising";
            ::kill (pid, SIGTERM);
            EXPECT_EQ (PlayerProcess::waitForExit (pid, 15000), 0);
        }
        else if (c.close == Close::hides)
        {
            // Hidden, still running; it ends on request as usual.
            const auto hidden = korvotest::runMessageLoopUntil ([&] { return ! visibleWindowsOf (pid).contains (window); }, 10000);
            ASSERT_TRUE (hidden) << clicked << "\n" << player.runLog();
            EXPECT_EQ (::kill (pid, 0), 0) << "the player ended instead of hiding";
            ::kill (pid, SIGTERM);
            EXPECT_EQ (PlayerProcess::waitForExit (pid, 15000), 0);
        }
        else
        {
            EXPECT_EQ (PlayerProcess::waitForExit (pid, 15000), 0) << "the player kept running with the switch off";
        }
    }
}

// A start with no display to show its window on ends at once with status 1, saying why in the
// run log and on stderr, rather than crashing or waiting.
TEST (PlayerProcess, WithoutADisplayTheStartEndsWithItsReasonAndStatusOne)
{
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    int unused = 900;
    while (juce::File ("/tmp/.X11-unix/X" + juce::String (unused)).exists())
        ++unused;

    struct Case { const char* name; juce::String display; const char* said; };
    const Case cases[] = {
        { "DISPLAY empty", {}, "(DISPLAY is not set)" },
        { "no server at DISPLAY", ":" + juce::String (unused), "cannot connect to the X server" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir tmp;
        PlayerProcess player (tmp.get());
        player.errorOutput = tmp.file ("stderr.txt");
        juce::StringPairArray env;
        env.set ("DISPLAY", c.display);
        env.set ("WAYLAND_DISPLAY", {});
        const pid_t pid = player.start ({}, env);
        ASSERT_GT (pid, 0);
        EXPECT_EQ (PlayerProcess::waitForExit (pid, 60000), 1) << player.runLog();
        EXPECT_TRUE (player.runLog().contains ("[Startup] no display to show the window on")) << player.runLog();
        EXPECT_TRUE (player.runLog().contains (c.said)) << player.runLog();
        EXPECT_TRUE (player.errorOutput.loadFileAsString().contains ("KorvoPlayer: no display to show the window on"))
            << player.errorOutput.loadFileAsString();
        EXPECT_TRUE (player.logsFolder().findChildFiles (juce::File::findFiles, false, "crash-*").isEmpty());
    }
}
