#pragma once

#include <gtest/gtest.h>

#include "KorvoPch.h"
#include "RecordingDevice.h"
#include "Support/TestUtil.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace korvotest
{
// One engine on a recording device. Construction = the host's set-up order.
struct EngineRig
{
    explicit EngineRig (double speed = 50.0)
    {
        auto type = std::make_unique<RecordingDeviceType> (speed);
        deviceType = type.get();
        recording = type->recording;
        engine.deviceManager.addAudioDeviceType (std::move (type));
        engine.initialise();
        engine.playRequestCallback = [this] (const MusicFile& f, int i)
        {
            requests.add (i);
            engine.playMusicFile (f, i, nullptr);
        };
    }

    ~EngineRig() { engine.shutdown(); }

    // Lets posted notifications and device hand-overs run.
    static void pump (int ms = 30)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    // Runs the message loop (with the host's track-end detection) until `done` or timeout.
    bool runUntil (std::function<bool()> done, int timeoutMs = 10000)
    {
        return runMessageLoopUntil ([&] { engine.checkTrackEnd(); return done(); }, timeoutMs);
    }

    PlaybackEngine engine;
    RecordingDeviceType* deviceType = nullptr;
    std::shared_ptr<Recording> recording;
    juce::Array<int> requests;
};

// Opens the rig's device again at `rate`; false unless it runs at exactly that rate.
inline bool setDeviceRate (EngineRig& rig, double rate)
{
    auto setup = rig.engine.deviceManager.getAudioDeviceSetup();
    setup.sampleRate = rate;
    if (rig.engine.deviceManager.setAudioDeviceSetup (setup, true).isNotEmpty())
        return false;
    auto* device = rig.engine.deviceManager.getCurrentAudioDevice();
    return device != nullptr && device->getCurrentSampleRate() == rate;
}

inline MusicFile trackFor (const juce::File& f)
{
    MusicFile m;
    m.filePath = f.getFullPathName();
    m.fileName = f.getFileName();
    m.title = f.getFileNameWithoutExtension();
    return m;
}

inline bool haveTool (const char* tool)
{
    return runCommand (juce::String ("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

// Interleaved 32-bit float samples of a raw file written by sox.
inline std::vector<float> readRawFloats (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    std::vector<float> out (mb.getSize() / sizeof (float));
    std::memcpy (out.data(), mb.getData(), out.size() * sizeof (float));
    return out;
}

// A 16-bit stereo WAV whose samples tell their own position: left = low 15 bits, right =
// high bits of the frame index. Built in code, no tool needed.
inline void writePositionWav (const juce::File& f, int numFrames, double rate)
{
    f.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (f), rate, 2, 16, {}, 0));
    // integer samples (left-justified 32-bit), so no float rounding changes a value
    std::vector<int> left ((size_t) numFrames), right ((size_t) numFrames);
    for (int i = 0; i < numFrames; ++i)
    {
        left[(size_t) i] = (i & 0x7fff) << 16;
        right[(size_t) i] = ((i >> 15) + 1) << 16;
    }
    const int* channels[] = { left.data(), right.data(), nullptr };
    writer->write (channels, numFrames);
}

// A position WAV of `seconds` written to f, as the engine's record of it.
inline MusicFile positionTrack (const juce::File& f, double seconds, double rate)
{
    writePositionWav (f, (int) (seconds * rate), rate);
    auto m = trackFor (f);
    m.duration = seconds;
    return m;
}

// Starts `engine` on `type` as its one extra device type, its output profiles kept in `profiles`
// (not the user's).
inline void initialiseOn (PlaybackEngine& engine, std::unique_ptr<juce::AudioIODeviceType> type, const juce::File& profiles)
{
    engine.outputProfiles.profilesFile = profiles;
    engine.deviceManager.addAudioDeviceType (std::move (type));
    engine.initialise();
}

// A position WAV of `seconds` at 44.1 kHz written to `f` as the whole play list, and played.
inline bool playPositionTrack (PlaybackEngine& engine, const juce::File& f, int seconds)
{
    writePositionWav (f, 44100 * seconds, 44100.0);
    engine.setCurrentPlaybackFiles ({ trackFor (f) });
    return engine.playMusicFile (engine.playbackFiles[0], 0, nullptr);
}

// `engine` started on `type` (its files in `dir`), telling each loss and return of its output into
// `told` ("lost <name>", "back <name>"), and playing a minute-long track that the once-a-second
// output watch has seen play.
inline ::testing::AssertionResult playWatchedOn (PlaybackEngine& engine, std::unique_ptr<juce::AudioIODeviceType> type,
                                                 const TempDir& dir, juce::StringArray& told)
{
    initialiseOn (engine, std::move (type), dir.file ("profiles.xml"));
    if (engine.deviceManager.getCurrentAudioDevice() == nullptr)
        return ::testing::AssertionFailure() << "no output device was opened";
    engine.onOutputDeviceLost = [&told] (bool lost, const juce::String& name) { told.add ((lost ? "lost " : "back ") + name); };
    if (! playPositionTrack (engine, dir.file ("tone.wav"), 60))
        return ::testing::AssertionFailure() << "the track did not start";
    EngineRig::pump (2500);
    return ::testing::AssertionSuccess();
}

// The source frame a recorded sample pair of a position WAV came from, or -1 for silence.
inline int positionOf (float left, float right)
{
    const int hi = juce::roundToInt (right * 32768.0f) - 1;
    const int lo = juce::roundToInt (left * 32768.0f);
    if (hi < 0)
        return -1;
    return (hi << 15) | lo;
}
} // namespace korvotest
