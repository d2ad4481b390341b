// A list whose tracks are at different sample rates (44.1 kHz, 48 kHz, 44.1 kHz) plays in the
// window on a 48 kHz device in normal (shared) mode: the device gets one track after the other
// with no silence between, and the player's length, rate and position follow the track heard.
#include <gtest/gtest.h>

#include "Gui/RecordingOutput.h"
#include "Gui/WindowTestKit.h"

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace mixedratesink
{
constexpr double deviceRate = 48000.0;
struct Track
{
    double rate, seconds;
};
const Track tracks[] = { { 44100.0, 3.0 }, { 48000.0, 2.0 }, { 44100.0, 2.0 } };

// A float WAV of one tone (left) over an offset one (right), never exactly zero on both.
void writeTone (const juce::File& f, const Track& t)
{
    const int frames = (int) std::llround (t.seconds * t.rate);
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double s = (double) i / t.rate;
        b.setSample (0, i, (float) (0.3 * std::sin (2.0 * M_PI * 440.0 * s)));
        b.setSample (1, i, (float) (0.5 + 0.2 * std::sin (2.0 * M_PI * 660.0 * s)));
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), t.rate, 2, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (b, 0, frames);
}
} // namespace mixedratesink

TEST (MixedRateJoinAtTheSink, TracksAtOtherRatesFollowWithNoSilenceBetween)
{
    using namespace mixedratesink;
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    TempDir tmp;
    const auto folder = tmp.file ("music/Rates");
    folder.createDirectory();
    juce::StringArray paths;
    for (int t = 0; t < 3; ++t)
    {
        const auto f = folder.getChildFile ("r0" + juce::String (t) + ".wav");
        writeTone (f, tracks[t]);
        paths.add (f.getFullPathName());
    }
    std::unique_ptr<korvotest::PlainMainWindow> win;
    ASSERT_TRUE (korvotest::openWindowWithFolder (win, tmp.file ("data"), { 1400, 900 }, folder));
    auto* mc = win->mc.get();
    auto& engine = mc->getPlaybackEngine();

    // A device that records every block, at the pace of real time, at 48 kHz.
    const auto recording = korvotest::playIntoRecorder (*mc, deviceRate, 1.0);
    ASSERT_NE (recording, nullptr);
    engine.forEachEffectToggle ([] (const char*, int, std::function<bool()>, std::function<void (bool)> setEnabled) { setEnabled (false); });
    engine.loudnessNormalizationEnabled.store (false);
    engine.setPlaybackMode (PlaybackEngine::Sequential);

    auto* page = korvotest::openPlaylistFromCard (*mc, korvotest::createPlaylistOf (*mc, "Rates", paths));
    ASSERT_NE (page, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page->getNumRows() == 3 && ! page->isSortRunning(); }, 10000));
    const auto playing = [&] { return engine.currentFile.filePath; };
    page->playSelectedFile (0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return playing() == paths[0] && engine.transportSource.isPlaying(); }, 10000));
    engine.seekToPosition (2.0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! engine.resampledSource->isSeekPending() && engine.nextFilePath == paths[1]; }, 10000));
    recording->clear();

    // Through both joins, to half a second into the third track; what the player says of the
    // second while it plays. Starved blocks of the read-ahead (silent, the music delayed) are counted.
    double secondLength = 0.0, secondRate = 0.0;
    bool stopped = false, queued[2] = { false, false };
    const void* source = engine.fileSource.get();
    int sourceUnderruns = engine.fileSource->getUnderrunCount();
    int underruns = -sourceUnderruns; // those before the recording
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        const void* now = engine.fileSource.get();
        const int count = engine.fileSource != nullptr ? engine.fileSource->getUnderrunCount() : 0;
        if (now != source || count < sourceUnderruns)
        {
            underruns += sourceUnderruns;
            source = now;
            sourceUnderruns = 0;
        }
        sourceUnderruns = count;
        stopped = stopped || ! engine.transportSource.isPlaying();
        // The next track opened and decoding ahead while the one before plays.
        for (int t = 0; t < 2; ++t)
            if (playing() == paths[t] && engine.nextFileSource != nullptr && engine.nextFilePath == paths[t + 1])
                queued[t] = true;
        if (playing() == paths[1] && engine.getAccuratePlaybackPosition() > 0.5 && secondRate == 0.0)
        {
            secondLength = engine.getTransportLengthSeconds();
            secondRate = engine.sourceSampleRate;
        }
        return playing() == paths[2] && engine.getAccuratePlaybackPosition() > 0.5;
    }, 30000)) << juce::File (playing()).getFileName();
    underruns += sourceUnderruns;
    EXPECT_TRUE (queued[0]) << "the second track was not opened ahead";
    EXPECT_TRUE (queued[1]) << "the third track was not opened ahead";
    EXPECT_FALSE (stopped) << "the transport stood still at a join";
    EXPECT_NEAR (tracks[1].seconds, secondLength, 0.001);
    EXPECT_EQ (tracks[1].rate, secondRate);
    EXPECT_NEAR (tracks[2].seconds, engine.getTransportLengthSeconds(), 0.001);
    EXPECT_EQ (tracks[2].rate, engine.sourceSampleRate);
    EXPECT_LT (engine.getAccuratePlaybackPosition(), 1.5) << "the third track's own position";

    std::vector<float> left, right;
    {
        std::lock_guard<std::mutex> l (recording->lock);
        left = recording->left;
        right = recording->right;
    }
    engine.stop();
    win.reset();

    // From the first sound: the longest run of silent frames and how much sound there was.
    size_t first = 0;
    while (first < left.size() && left[first] == 0.0f && right[first] == 0.0f)
        ++first;
    size_t longest = 0, run = 0, sounding = 0;
    for (size_t i = first; i < left.size(); ++i)
    {
        const bool silent = left[i] == 0.0f && right[i] == 0.0f;
        run = silent ? run + 1 : 0;
        longest = std::max (longest, run);
        sounding += silent ? 0 : 1;
    }
    std::printf ("%zu frames from the first sound, longest silence %.1f ms, %d starved blocks\n", left.size() - first,
                 1000.0 * (double) longest / deviceRate, underruns);
    // The rest of the first track and all of the second reached the device.
    EXPECT_GT ((double) sounding / deviceRate, 1.0 + tracks[1].seconds);
    if (underruns == 0)
        EXPECT_EQ (0u, longest) << "silent frames at a join";
}
