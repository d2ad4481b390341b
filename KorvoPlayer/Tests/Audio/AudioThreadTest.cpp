#include <gtest/gtest.h>

#include "AudioThreadAllocations.h"
#include "EngineRig.h"
#include "DSP/NodeGraphRig.h"

using namespace korvotest;

namespace
{
// Waits (running the message loop) until the device has rendered `count` more blocks.
bool waitForBlocks (EngineRig& rig, int count)
{
    const int target = rig.recording->blocks.load() + count;
    return runMessageLoopUntil ([&] { return rig.recording->blocks.load() >= target; }, 10000);
}

// Starts a minute-long WAV on the rig's engine (false when it does not play).
bool playMinuteLongWav (EngineRig& rig, const TempDir& dir)
{
    const auto file = dir.file ("long.wav");
    const double rate = 44100.0;
    writePositionWav (file, (int) (rate * 60), rate);
    juce::Array<MusicFile> list { trackFor (file) };
    rig.engine.setCurrentPlaybackFiles (list);
    return rig.engine.hasOutputDevice() && rig.engine.playMusicFile (list[0], 0, nullptr);
}

void expectNoHeapCalls()
{
    const auto counts = alloc::counts();
    EXPECT_EQ (0, counts.news);
    EXPECT_EQ (0, counts.deletes);
    if (alloc::countsMalloc())
    {
        EXPECT_EQ (0, counts.mallocs);
        EXPECT_EQ (0, counts.frees);
    }
}

// A WAV reader that stops for `stallMs` whenever a read reaches past the next multiple of
// `stallEvery` frames, as a slow disk or a network mount does now and then.
class StallingReader : public juce::AudioFormatReader
{
public:
    StallingReader (std::unique_ptr<juce::AudioFormatReader> r, int stallEveryFrames, int stallMilliseconds,
                    std::atomic<int>& stallCount, std::atomic<int>& stallsInCallback)
        : juce::AudioFormatReader (nullptr, "Stalling WAV"), inner (std::move (r)), every (stallEveryFrames),
          ms (stallMilliseconds), stalls (stallCount), inCallback (stallsInCallback)
    {
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        lengthInSamples = inner->lengthInSamples;
        numChannels = inner->numChannels;
        usesFloatingPointData = inner->usesFloatingPointData;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int numSamples) override
    {
        if (start / every != (start + numSamples) / every)
        {
            ++stalls;
            if (alloc::insideCallback())
                ++inCallback;
            juce::Thread::sleep (ms);
        }
        return inner->readSamples (dest, numDest, offset, start, numSamples);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> inner;
    const int every, ms;
    std::atomic<int>& stalls;
    std::atomic<int>& inCallback;
};

class StallingWavFormat : public juce::AudioFormat
{
public:
    StallingWavFormat (int stallEveryFrames, int stallMilliseconds)
        : juce::AudioFormat ("Stalling WAV", ".slowwav"), every (stallEveryFrames), ms (stallMilliseconds)
    {
    }

    juce::Array<int> getPossibleSampleRates() override { return { 44100 }; }
    juce::Array<int> getPossibleBitDepths() override { return { 16 }; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails) override
    {
        std::unique_ptr<juce::AudioFormatReader> wav (juce::WavAudioFormat().createReaderFor (in, deleteStreamIfOpeningFails));
        if (wav == nullptr)
            return nullptr;
        return new StallingReader (std::move (wav), every, ms, stalls, stallsInCallback);
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    std::atomic<int> stalls { 0 }, stallsInCallback { 0 };

private:
    const int every, ms;
};
} // namespace

// A file whose reads stall for 100 ms every half second plays through a device running in
// real time without a gap: the stalls happen on the read-ahead thread, never in a callback
// (a callback over the device's budget would be heard as silence).
TEST (PlaybackReadAhead, StalledFileReadsNeverReachTheDevice)
{
    TempDir dir;
    const auto file = dir.file ("slow.slowwav");
    const double rate = 44100.0;
    writePositionWav (file, (int) (rate * 3), rate);

    EngineRig rig (1.0);
    ASSERT_TRUE (rig.engine.hasOutputDevice());
    auto* format = new StallingWavFormat ((int) (rate / 2), 100);
    rig.engine.formatManager.registerFormat (format, false);
    // A device with 90 ms of audio queued: a stall of 100 ms in a callback is heard. Sanitizer
    // builds run several times slower, so there only the stalls themselves are watched.
#if ! (defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__))
    rig.deviceType->lastDevice->callbackBudgetMs = 90.0;
#endif

    juce::Array<MusicFile> list { trackFor (file) };
    rig.engine.setCurrentPlaybackFiles (list);
    rig.recording->clear();
    ASSERT_TRUE (rig.engine.playMusicFile (list[0], 0, nullptr));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.engine.transportSource.isPlaying(); }, 30000));
    // The transport stops inside the callback that plays the end; that block reaches the
    // recording only after the callback returns, so wait for the device's next block.
    const int blocksAtStop = rig.recording->blocks.load();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.recording->blocks.load() > blocksAtStop; }, 30000));

    EXPECT_GE (format->stalls.load(), 5) << "the reads did not stall: the test shows nothing";
    EXPECT_EQ (0, format->stallsInCallback.load()) << "a file read stalled inside the audio callback";
    EXPECT_EQ (0, rig.recording->dropouts.load()) << "the device ran dry";

    // Every frame from the first to the last sound, in order: nothing missing, nothing silent.
    std::lock_guard<std::mutex> l (rig.recording->lock);
    const auto& L = rig.recording->left;
    const auto& R = rig.recording->right;
    size_t first = 0;
    while (first < L.size() && positionOf (L[first], R[first]) < 0)
        ++first;
    ASSERT_LT (first, L.size()) << "nothing was heard";
    int expected = positionOf (L[first], R[first]);
    EXPECT_EQ (0, expected);
    int breaks = 0;
    for (size_t i = first; i < L.size() && expected < (int) (rate * 3); ++i, ++expected)
    {
        const int p = positionOf (L[i], R[i]);
        if (p != expected)
        {
            if (breaks++ < 3)
                ADD_FAILURE() << "frame " << i << " plays source frame " << p << ", expected " << expected;
            if (p < 0)
                --expected; // a gap: the source frame comes later
            else
                expected = p;
        }
    }
    EXPECT_EQ (0, breaks);
    EXPECT_EQ ((int) (rate * 3), expected) << "the end of the file was not heard";
}

// Paused, the read-ahead feeder has nothing to decode: the pause puts the source back where the
// sound stopped, and what was decoded past that waits for the audio thread, which drops it once
// play goes on. The feeder looked for that every 2 ms, 500 times a second for as long as the
// pause lasted. Each time play goes on, the sound is back within a few blocks.
TEST (PlaybackReadAhead, APauseLetsTheFeederRestAndPlayGoesOnAtOnce)
{
    TempDir dir;
    EngineRig rig (1.0);
    auto& e = rig.engine;
    ASSERT_TRUE (playMinuteLongWav (rig, dir));
    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE ("pause " + juce::String (round));
        ASSERT_TRUE (waitForBlocks (rig, 20));
        e.pause();
        ASSERT_FALSE (e.transportSource.isPlaying());
        ASSERT_NE (nullptr, e.fileSource);
        // Rests of up to 250 ms wake it 4 times a second; looking every 2 ms sleeps 500 times.
        EXPECT_TRUE (threadQuietOver ("Read-ahead", 1000, 40, false, 20000));

        const int underrunsBefore = e.fileSource->getUnderrunCount();
        e.play();
        ASSERT_TRUE (waitForBlocks (rig, 40));
        // A feeder still resting when play goes on leaves up to 250 ms, some 20 blocks, silent.
        EXPECT_LE (e.fileSource->getUnderrunCount() - underrunsBefore, 5);
    }
}

// A track loaded but not started (the one a restart brings back, maybe where the last run left
// it) waits for the first play: with nothing played yet its pace was unknown and the feeder looked
// every 5 ms, some 200 times a second until then. So it did after a pause that came before its
// pace was seen (within 50 ms of the first play). Play still sounds within a few blocks.
TEST (PlaybackReadAhead, ALoadedTrackWaitingForPlayLetsTheFeederRest)
{
    const struct { const char* name; double seekTo; bool playAndPauseAtOnce; } cases[] = {
        { "loaded", -1.0, false }, { "loaded and sought", 20.0, false }, { "paused at once after the first play", -1.0, true }
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir dir;
        EngineRig rig (1.0);
        auto& e = rig.engine;
        const auto file = dir.file ("long.wav");
        writePositionWav (file, 44100 * 60, 44100.0);
        ASSERT_TRUE (e.hasOutputDevice());
        // As a restart brings back the last track: the queue and its entry, then the load.
        juce::Array<MusicFile> list { trackFor (file) };
        e.setCurrentPlaybackFiles (list);
        e.currentFile = list[0];
        e.currentIndex.store (0);
        ASSERT_TRUE (e.loadAudioFile (file.getFullPathName(), &e.currentFile));
        ASSERT_NE (nullptr, e.fileSource);
        if (c.seekTo >= 0.0)
            e.seekToPosition (c.seekTo);
        if (c.playAndPauseAtOnce)
        {
            e.play();
            e.pause();
        }
        ASSERT_FALSE (e.transportSource.isPlaying());
        EXPECT_TRUE (threadQuietOver ("Read-ahead", 1000, 40, false, 20000));

        e.play();
        ASSERT_TRUE (e.transportSource.isPlaying());
        ASSERT_TRUE (waitForBlocks (rig, 40));
        // A feeder still resting at play leaves up to 250 ms, some 20 blocks, silent.
        EXPECT_LE (e.fileSource->getUnderrunCount(), 5);
    }
}

// A track prepared to follow the one that plays waits up to 20 s for its join, with nothing
// pulling it; it starts at the join without a wake. Its feeder looked every 5 ms all that time
// (its own pace unknown); it rests now as the playing track's pace allows. At the join its first
// blocks are ready: the device gets the last frame of one track and the first of the next back
// to back, on a device that plays in real time.
TEST (PlaybackReadAhead, ATrackPreparedToFollowRestsUntilItsJoinAndJoinsWithoutSilence)
{
    TempDir dir;
    EngineRig rig (1.0);
    ASSERT_TRUE (setDeviceRate (rig, 44100.0));
    auto& e = rig.engine;
    juce::Array<MusicFile> list { positionTrack (dir.file ("first.wav"), 60.0, 44100.0), positionTrack (dir.file ("second.wav"), 5.0, 44100.0) };
    const int firstFrames = 60 * 44100;
    e.setCurrentPlaybackFiles (list);
    ASSERT_TRUE (e.playMusicFile (list[0], 0, nullptr));
    ASSERT_TRUE (waitForBlocks (rig, 20));
    e.seekToPosition (50.0); // the next track is prepared at once, its join 10 s away
    ASSERT_TRUE (rig.runUntil ([&] { return e.nextFileSource != nullptr; }));
    auto* next = e.nextFileSource.get();

    // Both feeders rest some 250 ms: 8 looks a second; every 5 ms would be 200.
    EXPECT_TRUE (threadQuietOver ("Read-ahead", 1000, 40, false, 7000));
    ASSERT_EQ (next, e.nextFileSource.get()) << "the join came before the wait was seen";
    ASSERT_NE (next, e.resampledSource->getHeardInput());

    ASSERT_TRUE (rig.runUntil ([&] { return e.currentFile.filePath == list[1].filePath && e.getAccuratePlaybackPosition() > 0.5; }, 30000));
    ASSERT_EQ (next, e.fileSource.get()) << "not a gapless join";
    EXPECT_EQ (0, next->getUnderrunCount());

    std::vector<float> left, right;
    {
        std::lock_guard<std::mutex> l (rig.recording->lock);
        left = rig.recording->left;
        right = rig.recording->right;
    }
    size_t join = 0;
    for (size_t i = 1; i < left.size() && join == 0; ++i)
        if (positionOf (left[i], right[i]) == 0 && positionOf (left[i - 1], right[i - 1]) == firstFrames - 1)
            join = i;
    ASSERT_GT (join, 44100u) << "the first track's end and the second's start are not back to back";
    // Half a second on each side, frame after frame, no silence.
    for (size_t i = join - 22050; i < juce::jmin (left.size(), join + 22050); ++i)
    {
        const int expected = i < join ? firstFrames - (int) (join - i) : (int) (i - join);
        ASSERT_EQ (expected, positionOf (left[i], right[i])) << "at " << (long long) i - (long long) join << " frames from the join";
    }
}

// While a parameter of every effect the chain runs is changed 300 times and the track is sought
// 100 times, the audio callbacks make no heap call at all.
TEST (AudioThread, NoHeapCallsWhileEveryEffectIsEditedAndTheTrackIsSought)
{
    TempDir dir;
    EngineRig rig (4.0);
    auto& e = rig.engine;
    e.equalizer.bypassed = false;
    e.psychoacousticEQ.bypassed = false;
    e.compressor.bypassed = false;
    e.compressor.multiband.bypassed = false;
    e.transientShaper.bypassed = false;
    e.tubeSaturation.bypassed = false;
    ASSERT_TRUE (playMinuteLongWav (rig, dir));
    ASSERT_TRUE (waitForBlocks (rig, 8));
    alloc::resetCounts();
    const int blocksBefore = rig.recording->blocks.load();

    juce::Random random (7);
    for (int i = 0; i < 300; ++i)
    {
        e.equalizer.setBandGain (i % EqualizerProcessor::numBands, (float) (i % 25 - 12));
        if (i % 30 == 0)
            e.equalizer.setPhaseMode ((i / 30) % 5);
        (void) e.equalizer.getLatencySamples();

        auto target = e.psychoacousticEQ.getParameters();
        target.globalGain = -6.0f + (float) (i % 7);
        e.psychoacousticEQ.setParameters (target);
        if (i % 20 == 0)
            e.psychoacousticEQ.setPhaseMode ((i / 20) % 5);

        auto comp = e.compressor.getParameters();
        comp.mode = i % 3;
        comp.thresholdDb = -30.0f + (float) (i % 20);
        comp.mb.crossoverLowHz = 60.0f + (float) (i % 50);
        comp.mb.crossoverMidHz = 400.0f + (float) (i % 200);
        e.compressor.applyParameters (comp);

        auto shaper = e.transientShaper.getParameters();
        shaper.attackDb = (float) (i % 13 - 6);
        shaper.multiband = (i / 10) % 2 == 1;
        e.transientShaper.setParameters (shaper);

        if (i % 25 == 0)
            e.tubeSaturation.setSaturationMode ((i / 25) % 6);
        auto tube = e.tubeSaturation.getParameters();
        tube.drive = (float) (i % 10) / 10.0f;
        e.tubeSaturation.setParameters (tube);

        ASSERT_TRUE (waitForBlocks (rig, 2));

        if (i % 3 == 0)
        {
            e.seekToPosition (random.nextDouble() * 40.0);
            ASSERT_TRUE (waitForBlocks (rig, 1));
        }
    }

    EXPECT_GE (rig.recording->blocks.load() - blocksBefore, 700);
    expectNoHeapCalls();
    EXPECT_TRUE (e.transportSource.isPlaying());
}

TEST (AudioThread, NoHeapCallsWhileNodeGraphsAreLoadedAndAdopted)
{
    TempDir dir;
    EngineRig rig (4.0);
    auto& e = rig.engine;
    ASSERT_TRUE (playMinuteLongWav (rig, dir));
    e.zavivDsp.bypassed = false;
    ASSERT_TRUE (waitForBlocks (rig, 8));
    alloc::resetCounts();
    const int blocksBefore = rig.recording->blocks.load();

    // Each load builds new states, lines, programs and buffers; the device adopts them.
    for (int i = 0; i < 120; ++i)
    {
        graphtest::Doc d;
        d.node ("in", "inputNode").node ("out", "outputNode");
        d.node ("d", "delay", { { "delayTime", 5.0 + i % 7 * 40.0 } });
        d.node ("c", "customNode", { { "code", "outL = inputL * " + juce::String (0.5 + i % 5 * 0.1) + "; outR = inputR" } });
        d.node ("s", "oscilloscope").node ("o", "sineOsc", { { "frequency", 200.0 + i } });
        d.node ("m", "signalAdd");
        d.wire ("in", "d").wire ("d", "c").wire ("c", "s").wire ("s", "m").wire ("o", "m", 0, 1).wire ("m", "out");
        if (i % 3 == 0)
            d.node ("g" + juce::String (i), "linearGain").wire ("m", "g" + juce::String (i));
        ASSERT_TRUE (e.zavivDsp.setGraphFromJson (d.json()).wasOk());
        if (i % 10 == 0)
            e.zavivDsp.resetFromBridge();
        if (i % 25 == 0)
            e.zavivDsp.bypassed = ! e.zavivDsp.bypassed.load();
        ASSERT_TRUE (waitForBlocks (rig, 2));
    }
    e.zavivDsp.bypassed = false;
    ASSERT_TRUE (waitForBlocks (rig, 2));

    EXPECT_GE (rig.recording->blocks.load() - blocksBefore, 240);
    expectNoHeapCalls();
    // The last graph is the one running, with its program.
    const auto* active = e.zavivDsp.getActiveGraphData();
    ASSERT_NE (active, nullptr);
    EXPECT_EQ (active->graph->nodes.size(), 7u);
    EXPECT_GT (e.zavivDsp.nodeLevels[5].load(), 0.0f); // the oscillator
}
