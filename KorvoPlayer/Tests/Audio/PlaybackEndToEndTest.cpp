#include <gtest/gtest.h>
#include "EngineRig.h"

using namespace korvotest;

namespace
{
// Index of the first frame that is not silent in both channels, or -1.
int firstSound (const std::vector<float>& l, const std::vector<float>& r, size_t from = 0)
{
    for (size_t i = from; i < l.size(); ++i)
        if (l[i] != 0.0f || r[i] != 0.0f)
            return (int) i;
    return -1;
}

int lastSound (const std::vector<float>& l, const std::vector<float>& r)
{
    for (size_t i = l.size(); i-- > 0;)
        if (l[i] != 0.0f || r[i] != 0.0f)
            return (int) i;
    return -1;
}

// Plays `file` to its end through the engine and returns what the device recorded.
void playToEnd (EngineRig& rig, const juce::File& file, std::vector<float>& left, std::vector<float>& right)
{
    juce::Array<MusicFile> list { trackFor (file) };
    rig.engine.setCurrentPlaybackFiles (list);
    rig.recording->clear();
    ASSERT_TRUE (rig.engine.playMusicFile (list[0], 0, nullptr));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.engine.transportSource.isPlaying(); }, 20000));
    rig.engine.stop();
    EngineRig::pump (50);
    std::lock_guard<std::mutex> l (rig.recording->lock);
    left = rig.recording->left;
    right = rig.recording->right;
}

struct LosslessCase
{
    const char* name;
    const char* soxArgs; // output options for sox
    const char* ext;
};
} // namespace

class LosslessBitExact : public ::testing::TestWithParam<LosslessCase>
{
};

// Every effect is bypassed and both gains are at unity: what the decoder reads must reach the
// device unchanged, sample for sample.
TEST_P (LosslessBitExact, ReachesDeviceUnchanged)
{
    if (! haveTool ("sox"))
        GTEST_SKIP() << "sox not installed";

    const auto& c = GetParam();
    TempDir dir;
    const auto src = dir.file (juce::String ("noise.") + c.ext);
    const auto ref = dir.file ("ref.f32");
    ASSERT_EQ (0, runCommand ("sox -n -r 44100 -c 2 " + juce::String (c.soxArgs) + " '" + src.getFullPathName()
                              + "' synth 1.3 whitenoise vol 0.7"));
    ASSERT_EQ (0, runCommand ("sox '" + src.getFullPathName() + "' -t f32 '" + ref.getFullPathName() + "'"));
    const auto reference = readRawFloats (ref);
    const size_t frames = reference.size() / 2;
    ASSERT_GT (frames, 50000u);

    EngineRig rig;
    ASSERT_TRUE (rig.engine.hasOutputDevice());
    std::vector<float> left, right;
    playToEnd (rig, src, left, right);

    std::vector<float> refL (frames), refR (frames);
    for (size_t i = 0; i < frames; ++i)
    {
        refL[i] = reference[2 * i];
        refR[i] = reference[2 * i + 1];
    }

    // Blocks the fast test device pulled before the read-ahead caught up are silent (the
    // music is delayed, never cut): drop runs of silence white noise never has.
    {
        std::vector<float> keptL, keptR;
        size_t i = 0;
        while (i < left.size())
        {
            size_t j = i;
            while (j < left.size() && left[j] == 0.0f && right[j] == 0.0f)
                ++j;
            if (j - i < 64)
                j = i + juce::jmax ((size_t) 1, j - i);
            else if (i > 0 && j < left.size())
            {
                i = j;
                continue;
            }
            keptL.insert (keptL.end(), left.begin() + (long) i, left.begin() + (long) j);
            keptR.insert (keptR.end(), right.begin() + (long) i, right.begin() + (long) j);
            i = j;
        }
        left.swap (keptL);
        right.swap (keptR);
    }

    const int refStart = firstSound (refL, refR);
    const int outStart = firstSound (left, right);
    ASSERT_GE (outStart, 0) << "nothing reached the device";
    const int outEnd = lastSound (left, right);
    const int refEnd = lastSound (refL, refR);
    ASSERT_EQ (outEnd - outStart, refEnd - refStart) << "played length differs from the file";

    int mismatches = 0;
    for (int i = 0; i <= refEnd - refStart; ++i)
        if (left[(size_t) (outStart + i)] != refL[(size_t) (refStart + i)]
            || right[(size_t) (outStart + i)] != refR[(size_t) (refStart + i)])
        {
            if (mismatches < 3)
                ADD_FAILURE() << "frame " << i << ": " << left[(size_t) (outStart + i)] << " vs " << refL[(size_t) (refStart + i)];
            ++mismatches;
        }
    EXPECT_EQ (0, mismatches);
}

INSTANTIATE_TEST_SUITE_P (Formats, LosslessBitExact,
                          ::testing::Values (LosslessCase { "wav16", "-b 16", "wav" },
                                             LosslessCase { "wav24", "-b 24", "wav" },
                                             LosslessCase { "flac16", "-b 16", "flac" },
                                             LosslessCase { "flac24", "-b 24", "flac" }),
                          [] (const auto& info) { return std::string (info.param.name); });

namespace
{
struct CodecCase
{
    const char* name;
    const char* ext;
    const char* ffmpegArgs;
    int rate;
    double toleranceSeconds; // codec framing the decoder may not trim
};
} // namespace

class CompressedFormats : public ::testing::TestWithParam<CodecCase>
{
};

// Lossy and other system-decoder formats: the engine opens them, reports the file's own rate and
// plays for the file's length (at the device's rate).
TEST_P (CompressedFormats, PlayWithRightLengthAndRate)
{
    if (! haveTool ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";

    const auto& c = GetParam();
    TempDir dir;
    const auto src = dir.file (juce::String ("tone.") + c.ext);
    const double seconds = 2.0;
    ASSERT_EQ (0, runCommand ("ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate="
                              + juce::String (c.rate) + ":duration=" + juce::String (seconds)
                              + "' -ac 2 " + c.ffmpegArgs + " '" + src.getFullPathName() + "'"));

    EngineRig rig (200.0);
    std::vector<float> left, right;
    playToEnd (rig, src, left, right);

    EXPECT_DOUBLE_EQ ((double) c.rate, rig.engine.sourceSampleRate);

    const double deviceRate = rig.engine.deviceManager.getCurrentAudioDevice()->getCurrentSampleRate();
    const int start = firstSound (left, right);
    const int end = lastSound (left, right);
    ASSERT_GE (start, 0) << "nothing reached the device";
    // Blocks the 200x device pulled before the read-ahead caught up are silent: runs of silence
    // no tone has are not part of what was played. A file at another rate than the device's goes
    // through the resampler, whose ringing at each gap's edges is faint but not zero; the tone
    // (1/8 of full scale) stays under 0.02 for about three samples per crossing, never 64.
    const auto quiet = [] (float s) { return std::abs (s) < 0.02f; };
    int silent = 0;
    for (int i = start, run = 0; i <= end; ++i)
    {
        run = (quiet (left[(size_t) i]) && quiet (right[(size_t) i])) ? run + 1 : 0;
        silent += run == 64 ? 64 : (run > 64 ? 1 : 0);
    }
    const double played = (end - start + 1 - silent) / deviceRate;
    EXPECT_NEAR (seconds, played, c.toleranceSeconds);
}

INSTANTIATE_TEST_SUITE_P (Codecs, CompressedFormats,
                          ::testing::Values (CodecCase { "mp3", "mp3", "-c:a libmp3lame -b:a 192k", 44100, 0.03 },
                                             CodecCase { "aac_m4a", "m4a", "-c:a aac -b:a 192k", 44100, 0.03 },
                                             CodecCase { "opus", "opus", "-c:a libopus -b:a 128k", 48000, 0.03 },
                                             CodecCase { "vorbis", "ogg", "-c:a libvorbis -q:a 5", 44100, 0.03 },
                                             CodecCase { "alac", "m4a", "-c:a alac", 44100, 0.01 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// A seek while playing: the next block starts at the requested frame (within one block).
TEST (PlaybackSeek, LandsWithinOneBlockOfTarget)
{
    TempDir dir;
    const auto src = dir.file ("position.wav");
    const double rate = 44100.0;
    writePositionWav (src, (int) (rate * 6), rate);

    EngineRig rig (20.0);
    juce::Array<MusicFile> list { trackFor (src) };
    rig.engine.setCurrentPlaybackFiles (list);
    ASSERT_TRUE (rig.engine.playMusicFile (list[0], 0, nullptr));

    for (double target : { 4.0, 1.25, 3.5 })
    {
        EngineRig::pump (40);
        size_t mark;
        {
            std::lock_guard<std::mutex> l (rig.recording->lock);
            mark = rig.recording->left.size();
        }
        rig.engine.seekToPosition (target);
        EXPECT_NEAR (target, rig.engine.getAccuratePlaybackPosition(), 0.05);
        const int block = rig.engine.deviceManager.getCurrentAudioDevice()->getCurrentBufferSizeSamples();
        const int wanted = (int) (target * rate);

        // The first recorded frame after the seek call whose position jumped near the target.
        // The device thread may be slow on a loaded machine: keep pumping until it has rendered.
        int landed = -1;
        for (int waited = 0; landed < 0 && waited < 3000; waited += 20)
        {
            EngineRig::pump (20);
            std::lock_guard<std::mutex> l (rig.recording->lock);
            const auto& L = rig.recording->left;
            const auto& R = rig.recording->right;
            for (size_t i = mark; i + 1 < L.size(); ++i)
            {
                const int p = positionOf (L[i], R[i]);
                if (p >= 0 && std::abs (p - wanted) <= block)
                {
                    landed = p;
                    break;
                }
            }
        }
        ASSERT_GE (landed, 0) << "playback never reached " << target << " s";
        EXPECT_LE (std::abs (landed - wanted), block);
    }
}

// Without any output device the engine still starts and says why there is no sound.
TEST (PlaybackDevice, NoDeviceStillInitialises)
{
    struct EmptyType : juce::AudioIODeviceType
    {
        EmptyType() : juce::AudioIODeviceType ("Empty") {}
        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool) const override { return {}; }
        int getDefaultDeviceIndex (bool) const override { return -1; }
        int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
        bool hasSeparateInputsAndOutputs() const override { return true; }
        juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return nullptr; }
    };

    PlaybackEngine engine;
    engine.deviceManager.addAudioDeviceType (std::make_unique<EmptyType>());
    engine.initialise();
    EXPECT_FALSE (engine.hasOutputDevice());
    EXPECT_TRUE (engine.getDeviceOpenError().isNotEmpty());

    TempDir dir;
    const auto src = dir.file ("position.wav");
    writePositionWav (src, 44100, 44100.0);
    juce::Array<MusicFile> list { trackFor (src) };
    engine.setCurrentPlaybackFiles (list);
    EXPECT_TRUE (engine.playMusicFile (list[0], 0, nullptr)); // the file loads; nothing is heard
    engine.shutdown();
}
