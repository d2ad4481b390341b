#include <gtest/gtest.h>
#include "Support/DataFolderOverride.h"
#include "Support/ExclusiveFileSink.h"
#include "Support/TestUtil.h"
#include "Platform/CoreAudioExclusiveDevice.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Shell/MainComponent.h"

using korvotest::TempDir;

namespace
{
// A 16-bit stereo WAV holding one constant value, so every frame at the sink shows the gain.
void writeLevelWav (const juce::File& f, float level, int frames, double rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), rate, 2, 16, {}, 0));
    ASSERT_NE (nullptr, writer);
    juce::AudioBuffer<float> b (2, frames);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), level, frames);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (b, 0, frames));
}

std::vector<juce::int32> leftChannel (const juce::File& raw)
{
    juce::MemoryBlock mb;
    raw.loadFileAsData (mb);
    const auto* s = static_cast<const juce::int32*> (mb.getData());
    std::vector<juce::int32> left (mb.getSize() / 8);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = s[2 * i];
    return left;
}

struct VolumeCase
{
    const char* name;
    bool playFirst; // first play at full volume, pause, and let the sink run on the pause's silence
};
} // namespace

class VolumeAtTheSink : public ::testing::TestWithParam<VolumeCase>
{
};

// The window on an exclusive ALSA sink (bit-exact): a volume set while nothing plays (before the
// first track, as the one stored by the last run is, or during a pause) must hold from the first
// frame played. The gain stage ramped there from the old volume, so the music started up to four
// times too loud for its first 50 ms.
TEST_P (VolumeAtTheSink, AVolumeSetWhileSilentHoldsFromTheFirstFrame)
{
    const auto& c = GetParam();
    TempDir tmp;
    const auto data = tmp.file ("data");
    korvotest::DataFolderOverride dataFolder (data);

    korvotest::ExclusiveFileSink sink (tmp.get(), "korvovolume", "Korvo volume sink");
    ASSERT_TRUE (sink.chooseIn (data, 512));
    const auto& raw = sink.raw;

    const double rate = 44100.0;
    const float level = 0.5f, volume = 0.25f;
    const auto track = tmp.file ("level.wav");
    writeLevelWav (track, level, (int) rate * 4, rate);

    juce::int64 pausedAt = 0;
    {
        MainComponent mc;
        auto& engine = mc.getPlaybackEngine();
        ASSERT_TRUE (korvotest::playsBitExactOnAnExclusiveDevice (engine));

        MusicFile m;
        m.filePath = track.getFullPathName();
        m.fileName = track.getFileName();
        m.title = "level";
        engine.setCurrentPlaybackFiles ({ m });
        if (c.playFirst)
        {
            engine.setVolumeLinear (1.0f);
            ASSERT_TRUE (engine.playMusicFile (m, 0, nullptr));
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return engine.transportSource.getCurrentPosition() >= 0.5; }, 20000));
            engine.pause();
            pausedAt = raw.getSize();
            // Well past the effect chain's run-on after a halt (two seconds of silence).
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return raw.getSize() > pausedAt + (juce::int64) rate * 8 * 3; }, 20000));
            engine.setVolumeLinear (volume);
            engine.play();
        }
        else
        {
            // The device has run on silence (as at a start, where the stored volume comes in).
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return raw.getSize() > (juce::int64) rate * 8; }, 20000));
            engine.setVolumeLinear (volume);
            ASSERT_TRUE (engine.playMusicFile (m, 0, nullptr));
        }
        const double from = engine.transportSource.getCurrentPosition();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return engine.transportSource.getCurrentPosition() >= from + 0.5; }, 20000));
        engine.stop();
    }

    // The sound after the silence before it (the start, or the pause's).
    const auto left = leftChannel (raw);
    size_t start = (size_t) (pausedAt / 8);
    while (start < left.size() && left[start] != 0)
        ++start;
    while (start < left.size() && left[start] == 0)
        ++start;
    ASSERT_LT (start + (size_t) rate / 5, left.size()) << "no sound after the silence";

    const auto expected = ExclusiveOutput::toInt32 (level * volume);
    int off = 0;
    for (size_t i = start; i < start + (size_t) rate / 10; ++i)
        off += left[i] != expected ? 1 : 0;
    EXPECT_EQ (0, off) << "of the first 100 ms; the first frame at " << left[start] / 2147483648.0 << " of full scale, not "
                          << level * volume;

    NotificationManager::getInstance().shutdown();
}

INSTANTIATE_TEST_SUITE_P (Cases, VolumeAtTheSink,
                          ::testing::Values (VolumeCase { "lowered before the first play", false },
                                             VolumeCase { "lowered during a pause", true }),
                          [] (const auto& info)
                          {
                              return juce::String (info.param.name).replaceCharacter (' ', '_').toStdString();
                          });
