#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "PlayerProcess.h"

#include <csignal>

using korvotest::TempDir;
using korvotest::PlayerProcess;

namespace
{
// The player's window is up (and the file it was started with plays, when one is named); one
// that does not come up is not left running.
bool cameUp (PlayerProcess& player, pid_t pid, const juce::File& playing = {})
{
    const bool up = player.waitForLog ("[Startup] main window visible, peer=OK", 30000)
                    && (playing == juce::File() || player.waitForLog ("[Playback] playing " + playing.getFullPathName(), 20000));
    if (! up)
        ::kill (pid, SIGKILL);
    return up;
}
} // namespace

// What a start names reaches the player whatever the name holds: at the first start, and
// handed over to the running player by a later one. An option the player does not have is
// refused with status 2 and reaches nobody.
TEST (PlayerProcess, NamesWithQuotesBlanksAndLinksPlayWhenStartedAndHandedOver)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const auto music = tmp.file ("files dir");
    const auto wav = [&] (const juce::String& name)
    {
        const auto f = music.getChildFile (name);
        music.createDirectory();
        korvotest::writeSilentWav (f, 30.0);
        return f;
    };

    // Refused before any window or hand-over, with nothing running yet.
    const pid_t refused = player.start ({ "--bogus-option" });
    ASSERT_GT (refused, 0);
    const int refusedStatus = PlayerProcess::waitForExit (refused, 10000);
    if (refusedStatus < 0)
    {
        ::kill (refused, SIGKILL);
        PlayerProcess::waitForExit (refused, 10000);
    }
    EXPECT_EQ (refusedStatus, 2);
    EXPECT_FALSE (player.logsFolder().exists()) << "a start went on: " << player.runLog();

    const auto first = wav ("Song (12\" Version).wav");
    const pid_t pid = player.start ({ first.getFullPathName() });
    ASSERT_GT (pid, 0);
    ASSERT_TRUE (cameUp (player, pid)) << player.runLog();
    EXPECT_TRUE (player.waitForLog ("[Playback] playing " + first.getFullPathName(), 20000)) << player.runLog();

    struct Case { juce::StringArray arguments; juce::File plays; };
    const auto quote = wav ("12\" Mix 'B'.wav"), dash = wav ("-dash.wav");
    const auto tab = tmp.file ("tab\there.wav"); // no blank in its path
    korvotest::writeSilentWav (tab, 30.0);
    const auto accents = wav (juce::String::fromUTF8 ("with space \xc3\xa9 #1.wav"));
    const auto linked = wav ("linked.wav");
    const auto slash = wav ("back\\slash\\\" one.wav");
    const Case cases[] = {
        { { quote.getFullPathName() }, quote },
        { { tab.getFullPathName() }, tab },
        { { "--", "-dash.wav" }, dash },                           // relative, after "--"
        { { "file://" + music.getFullPathName().replace (" ", "%20") + "/with%20space%20%C3%A9%20%231.wav" }, accents },
        { { "file://localhost" + linked.getFullPathName() }, linked },
        { { slash.getFullPathName() }, slash },
    };
    for (const auto& c : cases)
    {
        const pid_t second = player.start (c.arguments, {}, music);
        ASSERT_GT (second, 0);
        EXPECT_EQ (PlayerProcess::waitForExit (second, 10000), 0) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (player.waitForLog ("[Playback] playing " + c.plays.getFullPathName(), 20000))
            << c.arguments.joinIntoString (" ") << "\n" << player.runLog();
    }

    // Refused with a player running: it is not asked (a plain start after it is logged first).
    EXPECT_EQ (PlayerProcess::waitForExit (player.start ({ "--bogus-option" }), 10000), 2);
    EXPECT_EQ (PlayerProcess::waitForExit (player.start ({ "--command=stop" }), 10000), 0);
    EXPECT_TRUE (player.waitForLog ("[Startup] another start handed over: --command=stop", 10000)) << player.runLog();
    EXPECT_FALSE (player.runLog().contains ("--bogus-option")) << player.runLog();

    ::kill (pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 15000), 0);
}

// A running player that cannot answer (stopped here) does not take a later start's request: that
// start says so and ends with status 1, and the player, running again, does not play what the
// start named after all.
TEST (PlayerProcess, AStartTheRunningPlayerDidNotConfirmIsNotActedOnLater)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const auto first = tmp.file ("first.wav"), unconfirmed = tmp.file ("unconfirmed.wav"), later = tmp.file ("later.wav");
    for (const auto& f : { first, unconfirmed, later })
        korvotest::writeSilentWav (f, 30.0);

    const pid_t pid = player.start ({ first.getFullPathName() });
    ASSERT_GT (pid, 0);
    ASSERT_TRUE (cameUp (player, pid, first)) << player.runLog();

    ::kill (pid, SIGSTOP);
    const pid_t second = player.start ({ unconfirmed.getFullPathName() });
    const int status = second > 0 ? PlayerProcess::waitForExit (second, 60000) : -1;
    ::kill (pid, SIGCONT);
    EXPECT_EQ (status, 1);

    // The running player serves starts in turn: once a later one plays, the unconfirmed one
    // would have been acted on already.
    EXPECT_EQ (PlayerProcess::waitForExit (player.start ({ later.getFullPathName() }), 10000), 0);
    EXPECT_TRUE (player.waitForLog ("[Playback] playing " + later.getFullPathName(), 20000)) << player.runLog();
    EXPECT_FALSE (player.runLog().contains (unconfirmed.getFullPathName())) << player.runLog();

    ::kill (pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 15000), 0);
}

// A start that comes at once after a quit was asked for (here SIGTERM, as MPRIS Quit and the
// window's close do) reaches the running player while it saves before it ends. The player it then
// finds ending takes nothing, and the start waits for it to go and is the player itself: the file
// it names plays, and the start never ends with status 0 having played nothing.
TEST (PlayerProcess, AStartWhileThePlayerQuitsPlaysItsFileAfterAll)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const auto first = tmp.file ("first.wav"), named = tmp.file ("named at the quit.wav");
    for (const auto& f : { first, named })
        korvotest::writeSilentWav (f, 30.0);

    const pid_t pid = player.start ({ first.getFullPathName() });
    ASSERT_GT (pid, 0);
    ASSERT_TRUE (cameUp (player, pid, first)) << player.runLog();

    ::kill (pid, SIGTERM);
    const pid_t second = player.start ({ named.getFullPathName() });
    ASSERT_GT (second, 0);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 15000), 0);

    EXPECT_TRUE (player.waitForLog ("[Playback] playing " + named.getFullPathName(), 30000)) << player.runLog();
    // Still running when it became the player; ended with status 0 when the first took the file.
    ::kill (second, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (second, 15000), 0);
}

// A later start that comes while the player is still starting (its library not loaded yet) is
// the later request: the file it names plays, and the first start's own file, played once the
// library has loaded, does not replace it.
TEST (PlayerProcess, AStartWhileThePlayerStartsPlaysItsFile)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const auto first = tmp.file ("first.wav"), later = tmp.file ("later.wav");
    for (const auto& f : { first, later })
        korvotest::writeSilentWav (f, 30.0);

    const pid_t pid = player.start ({ first.getFullPathName() });
    ASSERT_GT (pid, 0);
    // As soon as the player takes later starts.
    const auto socket = tmp.file ("run/korvoplayer.sock");
    for (const auto until = juce::Time::getMillisecondCounter() + 30000;
         ! socket.exists() && juce::Time::getMillisecondCounter() < until && PlayerProcess::isRunning (pid);)
        juce::Thread::sleep (2);
    ASSERT_TRUE (socket.exists());

    const pid_t second = player.start ({ later.getFullPathName() });
    EXPECT_EQ (second > 0 ? PlayerProcess::waitForExit (second, 15000) : -1, 0);
    EXPECT_TRUE (player.waitForLog ("[Playback] playing " + later.getFullPathName(), 30000)) << player.runLog();

    // Starts are served in turn: once this one is logged, the first start's file has played if
    // it was going to.
    EXPECT_EQ (PlayerProcess::waitForExit (player.start ({ "--command=stop" }), 10000), 0);
    EXPECT_TRUE (player.waitForLog ("[Startup] another start handed over: --command=stop", 10000)) << player.runLog();
    const auto log = player.runLog();
    const auto lastPlayed = log.substring (0, log.lastIndexOf ("another start handed over: --command=stop"))
                                .fromLastOccurrenceOf ("[Playback] playing ", false, false)
                                .upToFirstOccurrenceOf ("\n", false, false)
                                .trim();
    EXPECT_EQ (lastPlayed, later.getFullPathName()) << log;

    ::kill (pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 15000), 0);
}

// A file whose name is not UTF-8 (a Latin-1 "café.wav"), named as it is or by a file:// link:
// the player cannot open such a name, so the start says so, ends with status 2 and hands
// nothing over to the running player.
TEST (PlayerProcess, ANameThatIsNotUtf8IsRefusedWithItsReason)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const auto music = tmp.file ("music");
    ASSERT_TRUE (music.createDirectory());
    const auto plain = music.getChildFile ("plain.wav");
    korvotest::writeSilentWav (plain, 30.0);
    // The shell writes the byte 0xE9 that no juce::String can hold.
    const auto latin1 = "\"$(printf '" + music.getFullPathName() + "/caf\\351.wav')\"";
    ASSERT_EQ (korvotest::runCommand ("cp '" + plain.getFullPathName() + "' " + latin1), 0);

    const pid_t pid = player.start ({ plain.getFullPathName() });
    ASSERT_GT (pid, 0);
    ASSERT_TRUE (cameUp (player, pid)) << player.runLog();

    const auto home = tmp.get().getFullPathName();
    const juce::String environment = "env HOME='" + home + "' XDG_RUNTIME_DIR='" + home + "/run' XDG_CONFIG_HOME='" + home
                                     + "/.config' XDG_DATA_HOME='" + home + "/.local/share' XDG_CACHE_HOME='" + home
                                     + "/.cache' XDG_STATE_HOME='" + home + "/.local/state' ";
    for (const auto& argument : { latin1, "'file://" + music.getFullPathName() + "/caf%E9.wav'" })
    {
        int code = -1;
        const auto said = korvotest::runShell ("timeout 30 " + environment + "'" + PlayerProcess::binary().getFullPathName() + "' "
                                               + argument, &code);
        EXPECT_EQ (code, 2) << argument << ": " << said;
        EXPECT_TRUE (said.contains ("caf\\xE9.wav\": the name is not UTF-8")) << said;
    }

    // Nothing reached the running player (a plain start after them is logged first).
    EXPECT_EQ (PlayerProcess::waitForExit (player.start ({ "--command=stop" }), 10000), 0);
    EXPECT_TRUE (player.waitForLog ("[Startup] another start handed over: --command=stop", 10000)) << player.runLog();
    EXPECT_FALSE (player.runLog().contains ("caf")) << player.runLog();

    ::kill (pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 15000), 0);
}

// A stream's address (or any link the player takes nothing from) is refused with its reason and
// status 2, at a first start and with a player running: before, the first start opened an empty
// window and a later one ended with status 0, the running player only coming forward.
TEST (PlayerProcess, AStreamAddressOnTheCommandLineIsRefusedWithItsReason)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const juce::String stream ("http://127.0.0.1:9/live.mp3");
    const auto refusedWithReason = [&] (const char* when)
    {
        const pid_t refused = player.start ({ stream });
        ASSERT_GT (refused, 0) << when;
        const int status = PlayerProcess::waitForExit (refused, 10000);
        if (status < 0)
        {
            ::kill (refused, SIGKILL);
            PlayerProcess::waitForExit (refused, 10000);
        }
        EXPECT_EQ (status, 2) << when << ": " << player.runLog();
    };

    refusedWithReason ("no player running");
    EXPECT_FALSE (player.logsFolder().exists()) << "a start went on: " << player.runLog();

    const auto home = tmp.get().getFullPathName();
    int code = -1;
    const auto said = korvotest::runShell ("timeout 30 env HOME='" + home + "' XDG_RUNTIME_DIR='" + home + "/run' XDG_STATE_HOME='" + home
                                           + "/.local/state' '" + PlayerProcess::binary().getFullPathName() + "' '" + stream + "'", &code);
    EXPECT_EQ (code, 2) << said;
    EXPECT_TRUE (said.contains ("cannot open \"" + stream + "\" from the command line")) << said;

    const pid_t pid = player.start ({});
    ASSERT_GT (pid, 0);
    ASSERT_TRUE (cameUp (player, pid)) << player.runLog();
    refusedWithReason ("a player running");

    // Nothing reached the running player (a plain start after it is logged first).
    EXPECT_EQ (PlayerProcess::waitForExit (player.start ({ "--command=stop" }), 10000), 0);
    EXPECT_TRUE (player.waitForLog ("[Startup] another start handed over: --command=stop", 10000)) << player.runLog();
    EXPECT_FALSE (player.runLog().contains ("live.mp3")) << player.runLog();

    ::kill (pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 15000), 0);
}
