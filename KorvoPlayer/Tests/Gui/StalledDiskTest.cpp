#include <gtest/gtest.h>
#include "PlayerProcess.h"
#include "Support/KeptFiles.h"

#include <map>

using korvotest::DummyJack;
using korvotest::PlayerProcess;
using korvotest::TempDir;

// The real player on a disk that stops for 100 ms now and then (a preloaded library stalls
// reads of the track): the decoding reads stall on the read-ahead thread, never on the device's
// thread, so playback goes on through them.
TEST (StalledDisk, TheDeviceThreadNeverWaitsForTheDisk)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    const juce::File shim (korvotest::readStallModulePath());
    ASSERT_TRUE (shim.existsAsFile()) << shim.getFullPathName();
    DummyJack jack;
    if (! jack.ready)
        GTEST_SKIP() << "needs jackd and jack_lsp (package jackd2)";

    TempDir tmp;
    const auto data = PlayerProcess::configFolderOf (tmp.get());
    ASSERT_TRUE (data.createDirectory());
    ASSERT_TRUE (korvotest::writeJackDeviceProfile (data.getChildFile ("output_device_profiles.xml")));

    // 192 kB a second: a stall about every 1.4 s of music.
    const auto track = tmp.file ("slow-disk.wav");
    korvotest::writeSilentWav (track, 30.0, 48000.0, 2);
    const auto report = tmp.file ("stalls.txt");

    PlayerProcess player (tmp.get());
    juce::StringPairArray env;
    env.set ("JACK_DEFAULT_SERVER", jack.name);
    env.set ("JACK_NO_START_SERVER", "1");
    env.set ("LD_PRELOAD", shim.getFullPathName());
    env.set ("KORVO_STALL_SUFFIX", "slow-disk.wav");
    env.set ("KORVO_STALL_EVERY", juce::String (256 * 1024));
    env.set ("KORVO_STALL_MS", "100");
    env.set ("KORVO_STALL_REPORT", report.getFullPathName());
    const pid_t pid = player.start ({ track.getFullPathName() }, env);
    ASSERT_GT (pid, 0);
    const bool playing = player.waitForLog ("[Playback] playing " + track.getFullPathName(), 60000);
    if (! playing)
        ::kill (pid, SIGKILL);
    ASSERT_TRUE (playing) << player.runLog();

    // Six seconds of playing is the scenario: several stalls pass.
    juce::Thread::sleep (6000);
    ASSERT_EQ (::kill (pid, SIGTERM), 0);
    ASSERT_EQ (PlayerProcess::waitForExit (pid, 30000), 0) << player.runLog();

    ASSERT_TRUE (report.existsAsFile()) << "the preloaded library wrote no report";
    juce::StringArray lines;
    lines.addLines (report.loadFileAsString().trim());
    std::map<juce::String, int> perThread;
    for (const auto& line : lines)
    {
        // "<pid> <thread id> <thread name>"; the process's first thread is the message thread.
        const auto fields = juce::StringArray::fromTokens (line, " ", {});
        const auto name = line.fromFirstOccurrenceOf (" ", false, false).fromFirstOccurrenceOf (" ", false, false);
        ++perThread[fields[0] == fields[1] ? "message thread" : name];
    }
    int readAhead = 0;
    for (const auto& [thread, count] : perThread)
    {
        std::cout << "[StalledDisk] " << count << " stalled read(s) on \"" << thread << "\"\n";
        if (thread == "Read-ahead")
            readAhead += count;
        else if (thread == "message thread")
            continue; // the starting track's cover is read there once; it never holds the sound
        else if (thread == "LoudnessWorker")
            continue; // the transport bar measures unmeasured tracks on its own worker, away from the sound
        else
            ADD_FAILURE() << count << " stalled read(s) on thread \"" << thread << "\"";
    }
    EXPECT_GE (readAhead, 2) << "the track was not read through the stalls";
}
