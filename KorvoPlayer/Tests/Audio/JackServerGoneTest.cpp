#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "Support/KeptFiles.h"
#include "Gui/PlayerProcess.h"

#include <csignal>
#include <optional>

using korvotest::PlayerProcess;
using korvotest::TempDir;

// The server is ended the way a user or the session ends it (SIGTERM: it first takes the
// player's connections away, then says goodbye), while a track plays, and started again; twice.
// Each time the player goes on running, shows the track paused where it was heard, and plays it
// on from there once the server is back.
TEST (Audio, JackServerGoneLeavesThePlayerRunning)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    std::optional<korvotest::DummyJack> jack;
    jack.emplace();
    if (! jack->ready)
        GTEST_SKIP() << "needs jackd and jack_lsp (package jackd2)";

    korvotest::PlayerHomeOnJack home (*jack, "silence.wav", 60.0);
    ASSERT_TRUE (home.ready);
    auto& player = home.player;
    const pid_t pid = player.start ({ home.track.getFullPathName() }, home.env);
    ASSERT_GT (pid, 0);
    std::vector<pid_t> helpers;
    korvotest::PlayerEnder ender { pid, helpers };
    ASSERT_TRUE (player.waitForLog ("[HTTP] Server started on 127.0.0.1:", 30000)) << player.runLog();
    const auto port = juce::String (korvotest::remotePortIn (player.runLog()));
    const auto nowPlaying = [&] { return korvotest::remoteNowPlaying (port); };
    const auto until = [] (std::function<bool()> done) { return korvotest::runMessageLoopUntil (std::move (done), 20000); };
    juce::var now;
    ASSERT_TRUE (until ([&] { now = nowPlaying(); return (bool) now["isPlaying"] && (double) now["position"] > 1.0; }))
        << juce::JSON::toString (now);

    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE ("server ended " + juce::String (round) + " times");
        ASSERT_EQ (0, ::kill (jack->pid, SIGTERM));
        ASSERT_GE (PlayerProcess::waitForExit (jack->pid, 10000), 0);
        jack->pid = -1;

        EXPECT_TRUE (until ([&] { now = nowPlaying(); return now.isObject() && ! (bool) now["isPlaying"]; }))
            << "still playing with the server gone: " << juce::JSON::toString (now);
        ASSERT_TRUE (PlayerProcess::isRunning (pid)) << player.runLog();
        const double pausedAt = (double) nowPlaying()["position"];

        // One of the same name: the player's variables point there.
        jack.reset();
        jack.emplace();
        ASSERT_TRUE (jack->ready);
        EXPECT_TRUE (until ([&] { now = nowPlaying(); return (bool) now["isPlaying"] && (double) now["position"] > pausedAt + 0.5; }))
            << "paused at " << pausedAt << ": " << juce::JSON::toString (now);
        EXPECT_LT ((double) now["position"], pausedAt + 10.0) << "it did not go on from where it paused";
    }
    EXPECT_TRUE (player.runLog().contains ("[Audio] The output device system stopped: The JACK server has shut down"))
        << player.runLog();
}
