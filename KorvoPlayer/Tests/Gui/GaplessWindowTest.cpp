#include <gtest/gtest.h>
#include "Audio/EngineRig.h"
#include "Audio/EventLog.h"
#include "Gui/RecordingOutput.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/SystemShellManager.h"
#include "Utils/AppPaths.h"

using korvotest::TempDir;
using korvotest::runMessageLoopUntil;

namespace gaplesswindow
{
// A 16-bit WAV whose samples tell their frame index, at most a quarter of full scale (the
// window's output stage leaves that untouched): left the index modulo 8192 plus one, right the
// 8192s plus one, in steps of 1/32768.
void writeCountingWav (const juce::File& f, int frames)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), 44100.0, 2, 16, {}, 0));
    std::vector<int> left ((size_t) frames), right ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        left[(size_t) i] = ((i % 8192) + 1) << 16;
        right[(size_t) i] = ((i / 8192) + 1) << 16;
    }
    const int* channels[] = { left.data(), right.data(), nullptr };
    writer->write (channels, frames);
}

// The frame a recorded pair came from, or -1 for silence.
int frameOf (float left, float right)
{
    const int lo = juce::roundToInt (left * 32768.0f) - 1, hi = juce::roundToInt (right * 32768.0f) - 1;
    return lo < 0 || hi < 0 ? -1 : hi * 8192 + lo;
}
} // namespace gaplesswindow

// Files given to the window play one after another without a gap: its own playback tick opens
// the next file ahead and makes the change when it sounds. The device gets every frame of each
// file back to back (each file's samples tell their own frame index) and the transport never
// stands still between them.
TEST (GaplessWindow, FilesGivenTogetherPlayBackToBackThroughTheWindowsTick)
{
    TempDir tmp;
    const auto previousData = AppPaths::getDataFolder();
    AppPaths::setDataFolderOverride (tmp.file ("data"));
    // Each lasts well over a second at the device's pace (twice real time): all are shorter than
    // the window's lead, so it opens the next file as one starts, and a loaded machine may hold
    // the message thread for a moment.
    const double seconds[] = { 3.2, 2.9, 3.1 };
    juce::Array<juce::String> paths;
    std::vector<int> lengths;
    for (int t = 0; t < 3; ++t)
    {
        const auto f = tmp.file ("part" + juce::String (t + 1) + ".wav");
        gaplesswindow::writeCountingWav (f, (int) (seconds[t] * 44100.0));
        paths.add (f.getFullPathName());
        lengths.push_back ((int) (seconds[t] * 44100.0));
    }
    {
        auto mc = std::make_unique<MainComponent>();
        bool loaded = false;
        mc->onLibraryLoaded = [&loaded] { loaded = true; };
        ASSERT_TRUE (runMessageLoopUntil ([&] { return loaded; }, 10000));
        auto& engine = mc->getPlaybackEngine();
        // The window takes the new device up (its profile) before anything plays on it.
        const auto recording = korvotest::playIntoRecorder (*mc, 44100.0, 2.0);
        ASSERT_NE (recording, nullptr);

        // Every effect off: the device then gets the files' samples as they are.
        engine.forEachEffectToggle ([] (const char*, int, std::function<bool()>, std::function<void (bool)> setEnabled) { setEnabled (false); });
        korvotest::EventLog log;
        engine.addPlaybackListener (&log);
        mc->playAudioFilesFromPaths (paths);
        bool stopped = false;
        int underruns = 0;
        const void* source = nullptr;
        int sourceUnderruns = 0, underrunsBeforeSound = -1;
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            if (engine.fileSource.get() != source)
            {
                underruns += sourceUnderruns;
                source = engine.fileSource.get();
            }
            sourceUnderruns = engine.fileSource != nullptr ? engine.fileSource->getUnderrunCount() : 0;
            // Blocks starved before the first sound leave nothing between the parts.
            if (underrunsBeforeSound < 0)
            {
                std::lock_guard<std::mutex> l (recording->lock);
                if (! recording->left.empty() && recording->left.back() != 0.0f)
                    underrunsBeforeSound = underruns + sourceUnderruns;
            }
            stopped = stopped || ! engine.transportSource.isPlaying();
            return engine.currentIndex.load() == 2 && engine.getAccuratePlaybackPosition() > 0.5;
        }, 30000));
        underruns += sourceUnderruns - juce::jmax (0, underrunsBeforeSound);
        EXPECT_EQ (paths[2], engine.currentFile.filePath);
        EXPECT_FALSE (stopped) << "the transport stood still between files";
        engine.stop();
        engine.removePlaybackListener (&log);
        EXPECT_TRUE (log.joined().startsWith ("current:part1@0 started:part1 finished:part1 current:part2@1 started:part2 finished:part2 "
                                              "current:part3@2 started:part3")) << log.joined();

        // From the first sound: part 1, part 2 and the start of part 3, frame by frame. Silent
        // frames (the read-ahead starved) delay the music but may not sit between the parts.
        std::lock_guard<std::mutex> l (recording->lock);
        const auto& L = recording->left;
        const auto& R = recording->right;
        size_t i = 0;
        while (i < L.size() && gaplesswindow::frameOf (L[i], R[i]) < 0)
            ++i;
        int silent = 0, wrong = 0;
        for (int t = 0; t < 3; ++t)
            for (int k = 0; k < (t < 2 ? lengths[(size_t) t] : 4410) && i < L.size(); ++i)
            {
                const int p = gaplesswindow::frameOf (L[i], R[i]);
                if (p < 0)
                {
                    ++silent;
                    continue;
                }
                if (p != k && wrong++ == 0)
                    ADD_FAILURE() << "part " << t + 1 << ": frame " << k << " expected, " << p << " heard";
                ++k;
            }
        EXPECT_EQ (0, wrong);
        std::printf ("silent frames between the first sound and part 3: %d, starved blocks: %d\n", silent, underruns);
        if (underruns == 0)
            EXPECT_EQ (0, silent);
    }
    NotificationManager::getInstance().shutdown();
    AppPaths::setDataFolderOverride (previousData);
}
