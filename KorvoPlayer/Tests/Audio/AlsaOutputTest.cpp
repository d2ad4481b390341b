#include <gtest/gtest.h>
#include "EngineRig.h"

using namespace korvotest;

// The real output path on a machine without a sound card: JUCE's ALSA device type writing to
// an ALSA file sink that the test defines as the default device. What lands in the file must
// be the track, sample for sample.
TEST (AlsaOutput, EnginePlaysThroughAlsaFileSink)
{
    TempDir dir;
    const auto conf = dir.file ("asound.conf");
    const auto raw = dir.file ("out.raw");
    ASSERT_TRUE (conf.replaceWithText ("pcm.!default { type file slave.pcm \"korvonull\" file \"" + raw.getFullPathName()
                                       + "\" format \"raw\" hint { show on description \"Korvo test sink\" } }\n"
                                         "pcm.korvonull { type null }\n"));
    ::setenv ("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.getFullPathName()).toRawUTF8(), 1);

    const auto src = dir.file ("position.wav");
    const int frames = 44100;
    writePositionWav (src, frames, 44100.0);

    {
        PlaybackEngine engine;
        engine.initialise();
        ::unsetenv ("ALSA_CONFIG_PATH");
        if (engine.deviceManager.getCurrentAudioDeviceType() != "ALSA" || ! engine.hasOutputDevice())
            GTEST_SKIP() << "ALSA file sink not usable here: " << engine.getDeviceOpenError();
        ASSERT_EQ (44100.0, engine.deviceManager.getCurrentAudioDevice()->getCurrentSampleRate());

        juce::Array<MusicFile> list { trackFor (src) };
        engine.setCurrentPlaybackFiles (list);
        ASSERT_TRUE (engine.playMusicFile (list[0], 0, nullptr));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! engine.transportSource.isPlaying(); }, 20000));
        engine.shutdown();
    }

    // The sink stores interleaved 32-bit floats, silence before and after the track.
    juce::MemoryBlock data;
    ASSERT_TRUE (raw.loadFileAsData (data));
    const auto* samples = static_cast<const float*> (data.getData());
    const size_t count = data.getSize() / sizeof (float) / 2;

    size_t start = 0;
    while (start < count && samples[2 * start] == 0.0f && samples[2 * start + 1] == 0.0f)
        ++start;
    ASSERT_LT (start + (size_t) frames, count + 1) << "the track did not reach the sink";

    // The sink pulls far faster than real time and may outrun the read-ahead: a block it gets
    // before the decoder caught up is silent (a real device never gets that far ahead). The
    // track's frames must all arrive, in order, around such blocks.
    int wrong = 0, next = 0;
    size_t at = start;
    for (; at < count && next < frames; ++at)
    {
        const int p = positionOf (samples[2 * at], samples[2 * at + 1]);
        if (p < 0)
            continue;
        if (p != next && wrong++ == 0)
            ADD_FAILURE() << "frame " << at - start << " holds position " << p << ", expected " << next;
        next = p + 1;
    }
    EXPECT_EQ (frames, next) << "the track did not reach its end";
    EXPECT_EQ (0, wrong);
    EXPECT_TRUE (at >= count || samples[2 * at] == 0.0f); // and then silence
}
