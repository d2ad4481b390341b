// The window's notice of a lost output device says what playback does next: a track that was
// playing goes on by itself once the device is back; one that was paused stays paused until Play
// is pressed (before, both were told it goes on when the device is back). Play pressed while the
// device is gone is kept for its return, and the notice given again says so.
#include <gtest/gtest.h>
#include "Audio/EngineRig.h"
#include "Audio/SimulatedDevices.h"
#include "Gui/WindowTestKit.h"
#include "UI/Controls/NotificationManager.h"

namespace outputlossnotice
{
using namespace korvotest;

// The texts of the window's loss notices so far, oldest first.
juce::StringArray lossNotices()
{
    juce::StringArray texts;
    for (const auto& m : NotificationManager::getInstance().getRecentMessages())
        if (m.title == TRANS ("OutputDeviceLost"))
            texts.add (m.message);
    return texts;
}

juce::String lossText (const char* key) { return TRANS (key).replace ("%1", "Card"); }

struct Case
{
    const char* what;
    bool pausedBeforeLoss;
    const char* toldAtLoss;
};

void PrintTo (const Case& c, std::ostream* out) { *out << c.what; }

class OutputLossNotice : public LoadedWindowTest, public ::testing::WithParamInterface<Case> {};

TEST_P (OutputLossNotice, SaysWhetherPlaybackGoesOnByItself)
{
    const auto& c = GetParam();
    auto& engine = mc->getPlaybackEngine();
    auto& devices = engine.getDeviceManager();
    auto type = std::make_unique<SimDeviceType> ("Sim", juce::StringArray { "Card" }, "Card");
    auto* sim = type.get();
    devices.addAudioDeviceType (std::move (type));
    devices.closeAudioDevice();
    devices.setCurrentAudioDeviceType ("Sim", true);
    ASSERT_NE (nullptr, devices.getCurrentAudioDevice());
    ASSERT_EQ ("Card", devices.getCurrentAudioDevice()->getName());

    ASSERT_TRUE (playPositionTrack (engine, tmp.file ("tone.wav"), 60));
    EngineRig::pump (2500); // the once-a-second watch has seen it play
    if (c.pausedBeforeLoss)
        engine.pause();

    const auto before = lossNotices().size();
    sim->unplug ("Card");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return lossNotices().size() == before + 1; }, 20000));
    EXPECT_EQ (lossText (c.toldAtLoss), lossNotices()[before]);
    EXPECT_EQ (! c.pausedBeforeLoss, engine.playsWhenOutputBack());

    // Play pressed while it is gone: kept, and told as such.
    engine.play();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return lossNotices().size() == before + 2; }, 20000));
    EXPECT_EQ (lossText ("OutputDeviceLostText"), lossNotices()[before + 1]);
    EXPECT_FALSE (engine.isPlaying.load());

    sim->plugIn ("Card");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.isPlaying.load(); }, 20000));
    engine.pause();
}

INSTANTIATE_TEST_SUITE_P (States, OutputLossNotice,
    ::testing::Values (Case { "Playing", false, "OutputDeviceLostText" }, Case { "Paused", true, "OutputDeviceLostPausedText" }),
    [] (const ::testing::TestParamInfo<Case>& info) { return std::string (info.param.what); });
} // namespace outputlossnotice
