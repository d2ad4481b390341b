// The bottom bar shows a track's own length and place whatever the output does: a device that
// goes away, a track opened while there is none, one that comes back at another rate. The window
// has no sound card here: its transport is prepared and released by hand, as a device that
// starts and stops does it.
#include "Gui/WindowTestKit.h"
#include "UI/BottomBarContainer.h"
#include "Utils/StringUtil.h"

using namespace korvotest;

TEST (BottomBarLength, ShowsTheTracksOwnAcrossALostDeviceAndOtherRates)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    TempDir tmp;
    juce::File previousData;
    auto mc = makeWindowOver (tmp.file ("data"), previousData);
    ASSERT_NE (mc, nullptr);
    auto& engine = mc->getPlaybackEngine();
    if (engine.hasOutputDevice())
    {
        closeWindowOver (mc, previousData);
        GTEST_SKIP() << "a sound card plays here: the device cannot be lost by hand";
    }

    juce::Array<MusicFile> tracks;
    for (const auto seconds : { 30.0, 40.0 })
    {
        const auto f = tmp.file ("t" + juce::String ((int) seconds) + ".wav");
        writeSilentWav (f, seconds, 44100.0, 1);
        MusicFile m;
        m.filePath = f.getFullPathName();
        m.fileName = f.getFileName();
        m.title = f.getFileNameWithoutExtension();
        m.duration = seconds;
        tracks.add (m);
    }

    enum class Op { deviceAt, deviceLost, play, seek };
    struct Step
    {
        const char* what;
        Op op;
        double value;
        double length, place; // what the bar shows after it
    };
    const Step steps[] = {
        { "a device at 48 kHz", Op::deviceAt, 48000.0, 0, 0 },
        { "the first track plays", Op::play, 0, 30, 0 },
        { "a seek", Op::seek, 5.0, 30, 5 },
        { "the device goes", Op::deviceLost, 0, 30, 5 },
        { "the next track is opened", Op::play, 1, 40, 0 },
        { "a seek while there is no device", Op::seek, 10.0, 40, 10 },
        { "a device at 44.1 kHz", Op::deviceAt, 44100.0, 40, 10 },
        { "a seek there", Op::seek, 21.0, 40, 21 },
        { "the first device again", Op::deviceAt, 48000.0, 40, 21 },
    };

    auto& bar = mc->getBottomBar();
    auto& transport = engine.transportSource;
    transport.releaseResources();
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        switch (step.op)
        {
            case Op::deviceAt:
                transport.releaseResources();
                transport.prepareToPlay (512, step.value);
                break;
            case Op::deviceLost:
                transport.releaseResources();
                break;
            case Op::play:
                mc->playFileAtIndex (tracks, (int) step.value);
                ASSERT_EQ (engine.currentIndex.load(), (int) step.value);
                engine.pause();
                break;
            case Op::seek:
                engine.seekToPosition (step.value);
                break;
        }
        if (step.length <= 0.0)
            continue;
        const auto length = StringUtil::formatDuration (step.length), place = StringUtil::formatDuration (step.place);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return bar.totalTimeLabel.getText() == length && bar.currentTimeLabel.getText() == place; }, 10000))
            << "shows " << bar.currentTimeLabel.getText() << " of " << bar.totalTimeLabel.getText() << ", not " << place << " of " << length;
        EXPECT_NEAR (bar.seekBar.getProgress(), step.place / step.length, 0.01);
    }
    closeWindowOver (mc, previousData);
}
