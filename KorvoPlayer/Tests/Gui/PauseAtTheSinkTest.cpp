#include <gtest/gtest.h>
#include "Support/BinaryDataFolder.h"
#include "Support/ExclusiveFileSink.h"
#include "Support/TestUtil.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Shell/MainComponent.h"
#include "Utils/AppPaths.h"

using korvotest::TempDir;

namespace
{
// A 16-bit stereo WAV whose frames tell their index: left = low 15 bits, right = the rest + 1.
void writeFrameIndexWav (const juce::File& f, int frames, double rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), rate, 2, 16, {}, 0));
    ASSERT_NE (nullptr, writer);
    std::vector<int> left ((size_t) frames), right ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        left[(size_t) i] = (i & 0x7fff) << 16;
        right[(size_t) i] = ((i >> 15) + 1) << 16;
    }
    const int* channels[] = { left.data(), right.data(), nullptr };
    ASSERT_TRUE (writer->write (channels, frames));
}

// Runs of consecutive source frames in an S32 capture of a position WAV: [first, last + 1).
std::vector<std::pair<int, int>> frameIndexRuns (const juce::File& raw, int minLength)
{
    juce::MemoryBlock mb;
    raw.loadFileAsData (mb);
    const auto* s = static_cast<const juce::int32*> (mb.getData());
    const size_t frames = mb.getSize() / 8;
    std::vector<std::pair<int, int>> runs;
    int start = -1, next = -1;
    auto close = [&] { if (start >= 0 && next - start >= minLength) runs.push_back ({ start, next }); start = -1; };
    for (size_t i = 0; i < frames; ++i)
    {
        const auto l = s[2 * i], r = s[2 * i + 1];
        const bool exact = (l & 0xffff) == 0 && (r & 0xffff) == 0 && (r >> 16) >= 1 && l >= 0;
        const int p = exact ? (((r >> 16) - 1) << 15) | (l >> 16) : -1;
        if (p >= 0 && p == next)
        {
            ++next;
            continue;
        }
        close();
        if (p >= 0)
        {
            start = p;
            next = p + 1;
        }
    }
    close();
    return runs;
}
} // namespace

// The window on an exclusive ALSA sink (bit-exact): pausing and playing on again must go on with
// the frame after the last one heard. The transport fades out the first 256 frames of its last
// block and drops the rest, and playing on started after the whole block: at the window's 2048
// frames of a shared device some 40 ms of the music were lost at every pause.
TEST (PauseAtTheSink, PlayingOnStartsWhereTheSoundStopped)
{
    TempDir tmp;
    const auto data = tmp.file ("data");
    ASSERT_TRUE (data.createDirectory());
    AppPaths::setDataFolderOverride (data);

    korvotest::ExclusiveFileSink sink (tmp.get(), "korvopause", "Korvo pause sink");
    ASSERT_TRUE (sink.chooseIn (data, 2048));
    const auto& raw = sink.raw;

    const auto track = tmp.file ("position.wav");
    writeFrameIndexWav (track, 44100 * 3, 44100.0);

    const double pausesAt[] = { 0.5, 1.2 };
    {
        MainComponent mc;
        auto& engine = mc.getPlaybackEngine();
        ASSERT_TRUE (korvotest::playsBitExactOnAnExclusiveDevice (engine));
        engine.setVolumeLinear (1.0f); // bit-exact at unity gain

        MusicFile m;
        m.filePath = track.getFullPathName();
        m.fileName = track.getFileName();
        m.title = "position";
        engine.setCurrentPlaybackFiles ({ m });
        ASSERT_TRUE (engine.playMusicFile (m, 0, nullptr));
        for (const double at : pausesAt)
        {
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return engine.transportSource.getCurrentPosition() >= at; }, 20000));
            engine.pause();
            const auto paused = raw.getSize();
            // The sink takes the pause's silence for a while, then play goes on.
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return raw.getSize() > paused + 44100 * 8 * 3 / 5; }, 20000));
            engine.play();
        }
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return engine.transportSource.getCurrentPosition() >= 2.0; }, 20000));
        engine.stop();
    }

    const auto runs = frameIndexRuns (raw, 4096);
    ASSERT_EQ (std::size (pausesAt) + 1, runs.size());
    EXPECT_EQ (0, runs.front().first);
    for (size_t k = 1; k < runs.size(); ++k)
    {
        SCOPED_TRACE ("pause " + std::to_string (k));
        const int lastHeard = runs[k - 1].second, resumed = runs[k].first;
        // Between them only the frames the fade-out sounded (at most 256): none lost, none twice.
        EXPECT_GE (resumed, lastHeard);
        EXPECT_LE (resumed - lastHeard, 256) << "frames " << lastHeard << " to " << resumed << " never sounded";
    }

    NotificationManager::getInstance().shutdown();
    korvotest::restoreBinaryDataFolder();
}
