#include <gtest/gtest.h>
#include "EngineRig.h"
#include "SimulatedDevices.h"
#include "Support/ExclusiveFileSink.h"
#include "Platform/CoreAudioExclusiveDevice.h"
#include "UI/OutputDeviceChanges.h"

#include <alsa/asoundlib.h>
#include <cerrno>

using namespace korvotest;

// The exclusive device against ALSA PCMs the test defines in its own ALSA configuration: a
// file sink over a null PCM (takes every format, captures exactly the bytes written) and a
// float-only PCM (an lfloat converter in front of a 16-bit null PCM). No sound card needed.
namespace
{
const juce::String sinkName { "Korvo exclusive sink" };
const juce::String floatSinkName { "Korvo float-only sink" };

int reportBusy (const char* pcm)
{
    return juce::String (pcm) == "korvoexcl" ? -EBUSY : 0;
}

class ExclusiveAlsa : public ::testing::Test
{
protected:
    void SetUp() override
    {
        raw = dir.file ("capture.raw");
        ASSERT_TRUE (useOwnAlsaPcms (dir.get(),
            fileSinkPcm ("korvoexcl", raw, sinkName)
                + "pcm.korvofloat { type lfloat slave { pcm \"korvonull\" format S16_LE }\n"
                  "  hint { show on description \"" + floatSinkName + "\" } }\n"
                + nullPcm,
            "korvoexcl,korvofloat"));
    }

    void TearDown() override
    {
        CoreAudioExclusiveIODevice::openResultForTesting = nullptr;
        forgetOwnAlsaPcms(); // the next test reads its own configuration
    }

    // Interleaved 32-bit samples of a file.
    static std::vector<juce::int32> readInts (const juce::File& f)
    {
        juce::MemoryBlock mb;
        f.loadFileAsData (mb);
        std::vector<juce::int32> out (mb.getSize() / 4);
        std::memcpy (out.data(), mb.getData(), out.size() * 4);
        return out;
    }

    // Where `ref` starts inside `captured` (searching from `from`), or -1.
    static long find (const std::vector<juce::int32>& captured, const std::vector<juce::int32>& ref, size_t from)
    {
        const size_t probe = std::min<size_t> (64, ref.size());
        for (size_t i = from; i + ref.size() <= captured.size(); ++i)
            if (std::equal (ref.begin(), ref.begin() + (long) probe, captured.begin() + (long) i))
                return (long) i;
        return -1;
    }

    // Plays one track to its end through the engine.
    static void playToEnd (PlaybackEngine& engine, int index)
    {
        ASSERT_TRUE (engine.playMusicFile (engine.playbackFiles[index], index, nullptr));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! engine.transportSource.isPlaying(); }, 20000));
    }

    // Starts the engine on the test sink through the shared ALSA type (at `rate` when given);
    // false when that type cannot open it.
    bool openSharedSink (PlaybackEngine& engine, double rate = 0.0)
    {
        engine.outputProfiles.profilesFile = dir.file ("profiles.xml");
        engine.initialise();
        engine.deviceManager.setCurrentAudioDeviceType (ExclusiveOutput::sharedTypeName, true);
        auto setup = engine.deviceManager.getAudioDeviceSetup();
        setup.outputDeviceName = sinkName;
        if (rate > 0.0)
            setup.sampleRate = rate;
        return engine.deviceManager.setAudioDeviceSetup (setup, true).isEmpty();
    }

    // Marks the running device's profile exclusive and applies it, as the window does when the
    // device comes into use; returns the device then current.
    static juce::AudioIODevice* applyExclusiveProfile (PlaybackEngine& engine)
    {
        const auto id = engine.getCurrentOutputDeviceId();
        engine.outputProfiles.getOrCreateProfile (id).exclusiveMode = true;
        OutputDeviceChangeHandler handler (engine);
        handler.currentOutputDeviceId = id;
        handler.applyOutputDeviceProfile (id);
        return engine.deviceManager.getCurrentAudioDevice();
    }

    TempDir dir;
    juce::File raw;
};
} // namespace

// The exclusive type lists the test's PCMs under the names the shared type gives them, and
// opening negotiates S32 where everything is accepted, float where nothing integer is.
TEST_F (ExclusiveAlsa, ListsDevicesAndNegotiatesFormat)
{
    CoreAudioExclusiveDeviceType type;
    type.scanForDevices();
    const auto names = type.getDeviceNames (false);
    ASSERT_TRUE (names.contains (sinkName)) << names.joinIntoString (", ").toStdString();
    ASSERT_TRUE (names.contains (floatSinkName));
    EXPECT_EQ (ExclusiveOutput::typeName, type.getTypeName());
    EXPECT_EQ (nullptr, type.createDevice ("no such device", {}));

    std::unique_ptr<juce::AudioIODeviceType> shared (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    shared->scanForDevices();
    EXPECT_TRUE (shared->getDeviceNames (false).contains (sinkName)) << "one device, one name in both types";

    LogCapture log;
    {
        std::unique_ptr<juce::AudioIODevice> device (type.createDevice (sinkName, {}));
        ASSERT_NE (nullptr, device);
        EXPECT_EQ (ExclusiveOutput::typeName, device->getTypeName());
        EXPECT_TRUE (device->getAvailableSampleRates().contains (352800.0));
        ASSERT_EQ ("", device->open ({}, 3, 48000.0, 512));
        auto* exclusive = dynamic_cast<CoreAudioExclusiveIODevice*> (device.get());
        EXPECT_EQ (ExclusiveOutput::SampleFormat::s32, exclusive->getSampleFormat());
        EXPECT_EQ (32, device->getCurrentBitDepth());
        EXPECT_EQ (48000.0, device->getCurrentSampleRate());
        EXPECT_EQ (512, device->getCurrentBufferSizeSamples());
        EXPECT_EQ (juce::StringArray ({ "1", "2" }), device->getOutputChannelNames());
    }
    EXPECT_EQ (1, log.count ("[ALSAExclusive] opened " + sinkName + " int32bit S32_LE @ 48000 Hz, buffer 512"));

    std::unique_ptr<juce::AudioIODevice> floatOnly (type.createDevice (floatSinkName, {}));
    ASSERT_NE (nullptr, floatOnly);
    ASSERT_EQ ("", floatOnly->open ({}, 3, 44100.0, 256));
    EXPECT_EQ (ExclusiveOutput::SampleFormat::float32, dynamic_cast<CoreAudioExclusiveIODevice*> (floatOnly.get())->getSampleFormat());
    EXPECT_EQ (1, log.count ("has no integer sample format, falling back to float"));
}

// A device another program holds: a clear error, nothing left open; through a profile, the
// switch fails, is logged, and the effect chain is not bypassed.
TEST_F (ExclusiveAlsa, BusyDeviceFailsCleanly)
{
    CoreAudioExclusiveIODevice::openResultForTesting = &reportBusy;
    {
        CoreAudioExclusiveIODevice device (sinkName, "korvoexcl");
        const auto error = device.open ({}, 3, 44100.0, 512);
        EXPECT_EQ ("Device is in use by another application (exclusive access denied)", error);
        EXPECT_EQ (error, device.getLastError());
        EXPECT_FALSE (device.isOpen());
        device.start (nullptr);
        device.close();
    }

    PlaybackEngine engine;
    if (! openSharedSink (engine))
        GTEST_SKIP() << "the shared ALSA type cannot open the test sink here";

    LogCapture log;
    applyExclusiveProfile (engine);

    EXPECT_EQ (1, log.count ("[Output] exclusive switch to ALSA Exclusive failed: Device is in use by another application"));
    EXPECT_FALSE (engine.dspSource->passthrough.load());
    engine.shutdown();
}

// Bit-perfect: 16- and 24-bit files come out as their own samples with effects switched on
// (passthrough), the device follows the second track's rate, and without passthrough the
// effects do change the output.
TEST_F (ExclusiveAlsa, BitExactPlaybackFollowsSourceRate)
{
    if (! haveTool ("sox"))
        GTEST_SKIP() << "sox missing";

    const auto t16 = dir.file ("t16.flac"), t24 = dir.file ("t24.flac");
    const auto r16 = dir.file ("r16.raw"), r24 = dir.file ("r24.raw");
    ASSERT_EQ (0, runCommand ("sox -D -n -r 44100 -b 16 -c 2 '" + t16.getFullPathName() + "' synth 0.4 whitenoise gain -6"));
    ASSERT_EQ (0, runCommand ("sox -D -n -r 96000 -b 24 -c 2 '" + t24.getFullPathName() + "' synth 0.3 whitenoise sine 1000 gain -6"));
    ASSERT_EQ (0, runCommand ("sox '" + t16.getFullPathName() + "' -t raw -e signed-integer -b 32 -L '" + r16.getFullPathName() + "'"));
    ASSERT_EQ (0, runCommand ("sox '" + t24.getFullPathName() + "' -t raw -e signed-integer -b 32 -L '" + r24.getFullPathName() + "'"));
    const auto ref16 = readInts (r16), ref24 = readInts (r24);
    ASSERT_EQ (0.4 * 44100 * 2, (double) ref16.size());

    LogCapture log;
    PlaybackEngine engine;
    if (! openSharedSink (engine, 44100.0))
        GTEST_SKIP() << "the shared ALSA type cannot open the test sink here";

    // The device's profile says exclusive: applying it moves the same device to the exclusive type.
    ASSERT_EQ ("ALSA|" + sinkName, engine.getCurrentOutputDeviceId());
    auto* device = applyExclusiveProfile (engine);
    ASSERT_NE (nullptr, device);
    ASSERT_EQ (ExclusiveOutput::typeName, device->getTypeName());
    EXPECT_EQ (32, device->getCurrentBitDepth());
    EXPECT_EQ (44100.0, device->getCurrentSampleRate());
    ASSERT_TRUE (engine.dspSource->passthrough.load());

    // Effects that would change every sample.
    engine.equalizer.bypassed = false;
    for (int band = 0; band < EqualizerProcessor::numBands; ++band)
        engine.equalizer.setBandGain (band, band % 2 == 0 ? 9.0f : -9.0f);
    engine.compressor.bypassed = false;
    engine.transientShaper.bypassed = false;

    engine.setCurrentPlaybackFiles ({ trackFor (t16), trackFor (t24), trackFor (t16) });
    playToEnd (engine, 0);
    EXPECT_EQ (0, log.count ("device rate follows source"));

    playToEnd (engine, 1);
    EXPECT_EQ (96000.0, engine.deviceManager.getCurrentAudioDevice()->getCurrentSampleRate());
    EXPECT_EQ (1, log.count ("device rate follows source: 96000 Hz -> 96000 Hz"));
    EXPECT_EQ (1, log.count ("retuned to 96000 Hz"));

    engine.setExclusivePassthrough (false);
    playToEnd (engine, 2);
    engine.shutdown(); // closes the PCM: everything written is in the file

    const auto captured = readInts (raw);
    auto compare = [&captured] (const std::vector<juce::int32>& ref, long at, const char* what)
    {
        ASSERT_GE (at, 0) << what << " not found in " << captured.size() << " captured samples";
        ASSERT_LE ((size_t) at + ref.size(), captured.size());
        size_t wrong = 0;
        for (size_t i = 0; i < ref.size(); ++i)
            wrong += captured[(size_t) at + i] != ref[i] ? 1 : 0;
        EXPECT_EQ (0u, wrong) << what;
    };

    const long at16 = find (captured, ref16, 0);
    compare (ref16, at16, "16-bit track");
    const long at24 = find (captured, ref24, at16 < 0 ? 0 : (size_t) at16 + ref16.size());
    compare (ref24, at24, "24-bit track");

    // The third run went through the effects: no bit-exact copy of the 16-bit track follows.
    EXPECT_EQ (-1, find (captured, ref16, at24 < 0 ? 0 : (size_t) at24 + ref24.size()));
}

// With nothing to play the exclusive device stops writing but keeps the PCM (no other program
// takes it meanwhile); the next track wakes it and reaches the sink bit-exact.
TEST_F (ExclusiveAlsa, RestsHoldingThePcmAndWakesBitExact)
{
    if (! haveTool ("sox"))
        GTEST_SKIP() << "sox missing";

    const auto t16 = dir.file ("t16.flac"), r16 = dir.file ("r16.raw");
    ASSERT_EQ (0, runCommand ("sox -D -n -r 44100 -b 16 -c 2 '" + t16.getFullPathName() + "' synth 0.4 whitenoise gain -6"));
    ASSERT_EQ (0, runCommand ("sox '" + t16.getFullPathName() + "' -t raw -e signed-integer -b 32 -L '" + r16.getFullPathName() + "'"));
    const auto ref16 = readInts (r16);

    PlaybackEngine engine;
    if (! openSharedSink (engine, 44100.0))
        GTEST_SKIP() << "the shared ALSA type cannot open the test sink here";
    auto* device = applyExclusiveProfile (engine);
    ASSERT_NE (nullptr, device);
    ASSERT_EQ (ExclusiveOutput::typeName, device->getTypeName());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.isOutputDeviceResting(); }, 10000));
    EXPECT_TRUE (device->isOpen());
    EXPECT_FALSE (device->isPlaying());
    EXPECT_EQ (device, engine.deviceManager.getCurrentAudioDevice());

    engine.setCurrentPlaybackFiles ({ trackFor (t16) });
    playToEnd (engine, 0);
    EXPECT_TRUE (device->isPlaying());
    engine.shutdown();

    const auto captured = readInts (raw);
    const long at = find (captured, ref16, 0);
    ASSERT_GE (at, 0) << "the track was not found in " << captured.size() << " captured samples";
    ASSERT_LE ((size_t) at + ref16.size(), captured.size());
    EXPECT_TRUE (std::equal (ref16.begin(), ref16.end(), captured.begin() + at));
}
