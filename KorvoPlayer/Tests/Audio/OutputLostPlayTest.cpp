#include <gtest/gtest.h>
#include "EngineRig.h"
#include "SimulatedDevices.h"

// The output device went while the track was paused, and the user presses Play: the track cannot
// play anywhere, so it stays paused until the device is back, and the press is answered by the
// notice of the loss (before, the press seemed to do nothing: the notice had been given once,
// at the loss, and nothing was said again). Once the device is back, the track plays on.
namespace outputlostplaytest
{
using namespace korvotest;

TEST (OutputLost, PlayPressedMeanwhileIsAnsweredAndKeptForWhenTheDeviceIsBack)
{
    TempDir dir;
    auto type = std::make_unique<SimDeviceType> ("Sim", juce::StringArray { "Card" }, "Card");
    auto* sim = type.get();
    PlaybackEngine engine;
    juce::StringArray told;
    ASSERT_TRUE (playWatchedOn (engine, std::move (type), dir, told));
    engine.pause();

    sim->unplug ("Card");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return told.size() == 1; }, 20000)) << told.joinIntoString (", ");
    EXPECT_EQ ("lost Card", told[0].toStdString());

    engine.play();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return told.size() == 2; }, 20000)) << told.joinIntoString (", ");
    EXPECT_EQ ("lost Card", told[1].toStdString());
    expectPlaysOnOncePluggedIn (engine, *sim, "Card", told);
    engine.shutdown();
}
} // namespace outputlostplaytest
