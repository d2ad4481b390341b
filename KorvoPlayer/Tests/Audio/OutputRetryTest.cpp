#include <gtest/gtest.h>
#include "EngineRig.h"
#include "SimulatedDevices.h"
#include "Support/ExclusiveFileSink.h"
#include "Support/FileSizeLimit.h"
#include "Platform/CoreAudioExclusiveDevice.h"

#include <cerrno>

using namespace korvotest;

// A device that is listed but does not open (another program holds it) is tried less and less
// often while it stays so, its failure is logged once, and a change in the devices listed makes
// the next check try at once. Before, it was opened again every second for as long as the
// player ran.
namespace
{
// Long enough for the tries to have backed off well past one a second.
constexpr int retryWatchedMs = 17500;
// Far shorter than the wait the tries have reached by then.
constexpr int retryPromptMs = 8000;

const juce::String heldSinkName { "Korvo held sink" };
const juce::String pluggedSinkName { "Korvo second sink" };

std::atomic<int> heldSinkOpens { 0 };
// The held sink answers busy; other PCMs open.
int answerHeldSinkBusy (const char* pcm)
{
    if (juce::String (pcm) != "korvoheld")
        return 0;
    heldSinkOpens.fetch_add (1);
    return -EBUSY;
}

struct HeldSimDevice : SimDevice
{
    HeldSimDevice (const juce::String& name, const juce::String& type, juce::Array<double> rates, std::shared_ptr<std::atomic<int>> o)
        : SimDevice (name, type, std::move (rates)), opens (std::move (o)) {}
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        opens->fetch_add (1);
        return "held by another program";
    }
    std::shared_ptr<std::atomic<int>> opens;
};

// Lists "Held", which never opens, besides what a test plugs in.
struct TypeWithHeldDevice : SimDeviceType
{
    TypeWithHeldDevice() : SimDeviceType ("Sim", { "Held" }, "Held") {}
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
    {
        if (output == "Held")
            return new HeldSimDevice (output, getTypeName(), rates, opens);
        return SimDeviceType::createDevice (output, input);
    }
    std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>> (0);
};

// Lists "Card" for good; while it is unplugged the card stops and does not open.
struct UnpluggableSimDevice : SimDevice
{
    UnpluggableSimDevice (const juce::String& name, const juce::String& type, juce::Array<double> rates, std::shared_ptr<std::atomic<bool>> u)
        : SimDevice (name, type, std::move (rates)), unplugged (std::move (u)) {}
    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double rate, int buffer) override
    {
        return unplugged->load() ? juce::String ("no such card") : SimDevice::open (ins, outs, rate, buffer);
    }
    bool isPlaying() override { return SimDevice::isPlaying() && ! unplugged->load(); }
    std::shared_ptr<std::atomic<bool>> unplugged;
};

struct TypeWithUnpluggableCard : SimDeviceType
{
    TypeWithUnpluggableCard() : SimDeviceType ("Sim", { "Card" }, "Card") {}
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String&) override
    {
        return output == "Card" ? new UnpluggableSimDevice (output, getTypeName(), rates, unplugged) : nullptr;
    }
    std::shared_ptr<std::atomic<bool>> unplugged = std::make_shared<std::atomic<bool>> (false);
};
} // namespace

// A track plays on the exclusive held sink, which then fails (unplugged) and is held by another
// program from then on.
class LostHeldSink : public ::testing::Test
{
protected:
    // `listed`: the PCMs the exclusive type lists (the held sink, and perhaps the second one);
    // `playedSeconds`: how far the track plays before the sink fails.
    ::testing::AssertionResult playAndLose (const juce::String& listed, double playedSeconds = 1.0)
    {
        const auto pointed = useOwnAlsaPcms (dir.get(),
            fileSinkPcm ("korvoheld", dir.file ("capture.raw"), heldSinkName)
                + "pcm.korvosecond { type null hint { show on description \"" + pluggedSinkName + "\" } }\n" + nullPcm,
            listed);
        if (! pointed)
            return pointed;
        const auto track = dir.file ("silence.wav");
        writeSilentWav (track, 120.0, 44100.0, 2);
        engine.outputProfiles.profilesFile = dir.file ("profiles.xml");
        engine.initialise();
        engine.onOutputDeviceLost = [this] (bool lost, const juce::String& name) { told.add ((lost ? "lost " : "back ") + name); };
        if (const auto error = choose (heldSinkName); error.isNotEmpty())
            return ::testing::AssertionFailure() << "the held sink did not open: " << error;
        engine.setCurrentPlaybackFiles ({ trackFor (track) });
        if (! engine.playMusicFile (engine.playbackFiles[0], 0, nullptr) || ! runMessageLoopUntil ([&] { return position() > playedSeconds; }, 20000))
            return ::testing::AssertionFailure() << "the track did not play";

        heldSinkOpens = 0;
        CoreAudioExclusiveIODevice::openResultForTesting = answerHeldSinkBusy;
        const FileSizeLimit full (1);
        if (! runMessageLoopUntil ([&] { return told.contains ("lost " + heldSinkName); }, 20000))
            return ::testing::AssertionFailure() << "not told of the loss: " << told.joinIntoString (", ").toStdString();
        pausedAt = position();
        return ::testing::AssertionSuccess();
    }

    juce::String choose (const juce::String& name)
    {
        engine.deviceManager.setCurrentAudioDeviceType (ExclusiveOutput::typeName, true);
        auto setup = engine.deviceManager.getAudioDeviceSetup();
        setup.outputDeviceName = name;
        setup.sampleRate = 44100.0;
        return engine.deviceManager.setAudioDeviceSetup (setup, true);
    }

    double position() { return engine.transportSource.getCurrentPosition(); }

    bool playsOnAgain (const juce::String& device, int timeoutMs)
    {
        return runMessageLoopUntil ([&] { return told.contains ("back " + device) && position() > pausedAt + 0.3; }, timeoutMs);
    }

    void TearDown() override
    {
        engine.shutdown();
        CoreAudioExclusiveIODevice::openResultForTesting = nullptr;
        forgetOwnAlsaPcms();
    }

    TempDir dir;
    LogCapture log;
    PlaybackEngine engine;
    juce::StringArray told;
    double pausedAt = 0.0;
};

// The tries thin out and the failure is logged once; once another device is listed, the held
// one, free again, is taken up at once and the track goes on.
TEST_F (LostHeldSink, ItIsTriedLessOftenAndTakenUpOnceTheDevicesChange)
{
    ASSERT_TRUE (playAndLose ("korvoheld"));
    EngineRig::pump (retryWatchedMs);

    // Every second that is 17 tries; 1, 2, 4, 8 and 16 s after the loss, 5.
    EXPECT_LE (heldSinkOpens.load(), 7) << "opened again about once a second";
    EXPECT_GE (heldSinkOpens.load(), 2) << "no longer tried at all";
    // Why it does not open now, not why it stopped.
    EXPECT_EQ (1, log.count ("[Audio] The output device " + heldSinkName + " does not open: Device is in use")) << log.lines.joinIntoString ("\n");
    EXPECT_EQ (1, log.count ("open failed (device busy): " + heldSinkName)) << log.lines.joinIntoString ("\n");
    EXPECT_EQ (1, told.size()) << told.joinIntoString (", ");

    // Free again, and another device listed (plugged in): the next check tries the lost one.
    CoreAudioExclusiveIODevice::openResultForTesting = nullptr;
    ::setenv (ExclusiveOutput::extraPcmsVariable, "korvoheld,korvosecond", 1);
    EXPECT_TRUE (playsOnAgain (heldSinkName, retryPromptMs)) << told.joinIntoString (", ") << "; at " << position() << " s, paused at " << pausedAt;
    EXPECT_TRUE (engine.isPlaying.load());
}

// The sink fails as soon as the track starts, before the once-a-second watch has seen it play:
// the loss is told all the same, and the sink is taken up again once free.
TEST_F (LostHeldSink, ALossBeforeTheFirstCheckIsNoticedToo)
{
    ASSERT_TRUE (playAndLose ("korvoheld", 0.0));
    EXPECT_EQ (1, log.count ("[Audio] The output device " + heldSinkName + " stopped")) << log.lines.joinIntoString ("\n");

    CoreAudioExclusiveIODevice::openResultForTesting = nullptr;
    ::setenv (ExclusiveOutput::extraPcmsVariable, "korvoheld,korvosecond", 1);
    EXPECT_TRUE (playsOnAgain (heldSinkName, retryPromptMs)) << told.joinIntoString (", ") << "; at " << position() << " s, paused at " << pausedAt;
}

// Another device chosen (in the settings) while the held one waits for its next try: the track
// goes on there at the next check, not at that try.
TEST_F (LostHeldSink, ADeviceChosenMeanwhilePlaysOnAtOnce)
{
    ASSERT_TRUE (playAndLose ("korvoheld,korvosecond"));
    EngineRig::pump (9000); // tried 1, 2, 4 and 8 s after the loss; next at 16

    ASSERT_EQ ("", choose (pluggedSinkName));
    EXPECT_TRUE (playsOnAgain (pluggedSinkName, 4000)) << told.joinIntoString (", ") << "; at " << position() << " s, paused at " << pausedAt;
    EXPECT_TRUE (engine.isPlaying.load());
}

// A card unplugged while a track plays, on a type that lists its devices once (as the shared ALSA
// type does), and plugged in again once the tries have thinned out: the cards the exclusive type
// reads show it back, and the track goes on at the next check, not at the next try.
TEST (OutputRetry, ACardPluggedInAgainIsTakenUpAtOnceThoughItsTypeListsNoChange)
{
    TempDir dir;
    ASSERT_TRUE (useOwnAlsaPcms (dir.get(), "pcm.korvoothercard { type null hint { show on description \"Korvo other card\" } }\n", ""));
    struct Undo
    {
        ~Undo() { forgetOwnAlsaPcms(); }
    } undo;
    auto type = std::make_unique<TypeWithUnpluggableCard>();
    const auto unplugged = type->unplugged;
    PlaybackEngine engine;
    juce::StringArray told;
    ASSERT_TRUE (playWatchedOn (engine, std::move (type), dir, told)); // what the watch saw play it opens again

    unplugged->store (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return told.contains ("lost Card"); }, 20000)) << told.joinIntoString (", ");
    EngineRig::pump (9000); // tried 1, 2, 4 and 8 s after the loss; next at 16
    ASSERT_EQ (1, told.size()) << told.joinIntoString (", ");

    unplugged->store (false);
    ::setenv (ExclusiveOutput::extraPcmsVariable, "korvoothercard", 1);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return told.contains ("back Card"); }, 4000)) << told.joinIntoString (", ");
    EXPECT_TRUE (engine.isPlaying.load());
    engine.shutdown();
}

// Started where the only device listed is held: it is not opened every second either, and a
// device plugged in later is still opened at the next check.
TEST (OutputRetry, AtAStartWhereTheOnlyDeviceIsHeldTriesThinOutAndAPluggedInDeviceIsOpened)
{
    TempDir dir;
    LogCapture log;
    auto type = std::make_unique<TypeWithHeldDevice>();
    auto* sim = type.get();
    const auto opens = sim->opens;
    PlaybackEngine engine;
    engine.outputProfiles.profilesFile = dir.file ("profiles.xml");
    engine.deviceManager.addAudioDeviceType (std::move (type));
    engine.initialise();
    ASSERT_EQ (nullptr, engine.deviceManager.getCurrentAudioDevice());
    const int atStart = opens->load();

    EngineRig::pump (retryWatchedMs);
    EXPECT_LE (opens->load() - atStart, 7) << "opened again about once a second";
    EXPECT_GE (opens->load() - atStart, 2) << "no longer tried at all";
    EXPECT_EQ (1, log.count ("[Audio] The output device Held does not open: held by another program")) << log.lines.joinIntoString ("\n");

    sim->defaultName = "Headphones";
    sim->plugIn ("Headphones");
    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        auto* device = engine.deviceManager.getCurrentAudioDevice();
        return device != nullptr && device->getName() == "Headphones"; // it rests at once: nothing to play
    }, retryPromptMs));
    engine.shutdown();
}
