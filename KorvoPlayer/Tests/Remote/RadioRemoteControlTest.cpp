#include "RemoteRig.h"
#include "Remote/EngineRemote.h"
#include "Remote/OscManager.h"
#include "Support/IcecastStation.h"

#include <gtest/gtest.h>

using namespace remotetest;
using namespace remote;

namespace
{
bool anySound (korvotest::Recording& rec)
{
    std::lock_guard<std::mutex> l (rec.lock);
    for (size_t i = 0; i < rec.left.size(); ++i)
        if (rec.left[i] != 0.0f || rec.right[i] != 0.0f)
            return true;
    return false;
}
} // namespace

// A station from a real Icecast server, paused and resumed from a remote control (the HTTP API
// and OSC), each command twice: a paused station is told as paused, "play" brings its sound back
// and "pause" never does. A paused station kept counting as playing, so "play" did nothing and a
// second "pause" started it again.
TEST (RadioRemoteControl, PlayAndPauseFollowAPausedStation)
{
    if (! korvotest::IcecastStation::available())
        GTEST_SKIP() << "icecast2, ffmpeg or curl is not installed (scripts/setup.sh)";
    korvotest::IcecastStation station;
    ASSERT_TRUE (station.running);

    RemoteRig rig;
    auto& engine = rig.rig.engine;
    auto& recording = *rig.rig.recording;
    engine.remoteServices = remote::makeEngineRemoteServices();
    engine.oscManager.reset (new OscManager());
    auto* osc = engine.oscManager.get();
    osc->onMessage = [&engine, osc] (const ParsedOscMessage& m) { runOscCommand (engine, *osc, m); };
    ASSERT_TRUE (osc->connectReceiver (0, OscManager::Protocol::UDP));
    juce::OSCSender controller;
    ASSERT_TRUE (controller.connect ("127.0.0.1", osc->boundReceiverPort()));
    struct OscOff
    {
        PlaybackEngine& e;
        ~OscOff() { e.shutdownRemoteControl(); }
    } oscOff { engine };

    engine.playNetworkStream (station.url(), "Test station");
    recording.clear();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return anySound (recording); }, 20000)) << "the station never sounded";

    // Blocks the device takes from now on: sound within them, or none at all.
    auto soundInNextBlocks = [&] (int blocks)
    {
        recording.clear();
        const int from = recording.blocks.load();
        korvotest::runMessageLoopUntil ([&] { return anySound (recording) || recording.blocks.load() - from >= blocks; }, 20000);
        return anySound (recording);
    };

    auto passBlocks = [&] (int blocks)
    {
        const int from = recording.blocks.load();
        korvotest::runMessageLoopUntil ([&] { return recording.blocks.load() - from >= blocks; }, 20000);
    };

    float marker = 0.5f;
    auto command = [&] (const juce::String& via, const juce::String& what)
    {
        if (via == "http")
        {
            const auto reply = send (rig.port(), "POST", ("/api/v1/player/" + what).toStdString());
            return reply.status == 200;
        }
        // The volume change after the command shows that the command has run.
        marker = marker > 0.7f ? 0.5f : marker + 0.05f;
        controller.send ("/player/" + what);
        controller.send ("/player/volume", marker);
        return korvotest::runMessageLoopUntil ([&] { return std::abs (engine.volumeLinear - marker) < 1.0e-4f; }, 10000);
    };

    struct Step
    {
        const char* via;
        const char* command;
        bool playing;
    };
    const Step steps[] = {
        { "http", "pause", false }, { "http", "pause", false }, { "http", "play", true }, { "http", "play", true },
        { "osc", "pause", false },  { "osc", "pause", false },  { "osc", "play", true },  { "osc", "play", true },
    };
    for (const auto& s : steps)
    {
        const auto what = juce::String (s.via) + " " + s.command;
        ASSERT_TRUE (command (s.via, s.command)) << what;
        EXPECT_EQ (s.playing, engine.isPlaying.load()) << what;
        const auto now = get (rig.port(), "/api/v1/player/nowplaying").data();
        EXPECT_EQ (juce::var (s.playing), now["isPlaying"]) << what;
        EXPECT_EQ (juce::var (! s.playing), now["isPaused"]) << what;
        EXPECT_EQ (juce::var ("Test station"), now["stream"]["station"]) << what;
        if (s.playing)
        {
            EXPECT_TRUE (soundInNextBlocks (1 << 20)) << what << ": the station stayed silent";
        }
        else
        {
            passBlocks (8); // what the effects still held when the command came
            EXPECT_FALSE (soundInNextBlocks (40)) << what << ": the station still sounds";
        }
    }
    EXPECT_TRUE (engine.radioActive.load()) << "pausing keeps the station";
}
