#include <gtest/gtest.h>
#include "EngineRig.h"
#include "ToneAnalysis.h"
#include "AudioThreadAllocations.h"

using namespace korvotest;

namespace
{
constexpr double probeAmplitude = 0.5; // -6 dBFS
constexpr double probeSeconds = 1.0;
constexpr size_t probeFrames = 32768;
const double probeTonesHz[] = { 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 20000.0 };

// Stereo 32-bit float WAV; `sample (channel, frame)` gives each value.
template <typename Fn>
void writeFloatWav (const juce::File& f, double rate, int frames, Fn&& sample)
{
    f.deleteFile();
    juce::AudioBuffer<float> buffer (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, sample (ch, i));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), rate, 2, 32, {}, 0));
    ASSERT_NE (nullptr, writer);
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

// The tones one after another, a second each, faded in and out over 10 ms, over a constant
// offset: converted, they never hit an exact zero, so the silence of a starved read-ahead (exact
// zeros) can be told apart and taken out.
void writeToneSequence (const juce::File& f, double rate)
{
    const int perTone = (int) (probeSeconds * rate);
    const int fade = (int) (0.01 * rate);
    writeFloatWav (f, rate, perTone * (int) std::size (probeTonesHz), [&] (int, int i)
    {
        const int seg = i / perTone, k = i % perTone;
        const double edge = juce::jmin (1.0, juce::jmin (k, perTone - 1 - k) / (double) fade);
        const double gain = 0.5 - 0.5 * std::cos (M_PI * edge);
        return (float) (0.25 + probeAmplitude * gain * std::sin (2.0 * M_PI * probeTonesHz[seg] * k / rate));
    });
}

// The recording without what a starved read-ahead or stream left silent (the music is delayed
// there, never cut, and the rest of such a block is exact zeros): every frame that is exactly
// zero on both channels, which the signals played here never are.
void dropSilentRuns (std::vector<float>& left, std::vector<float>& right)
{
    std::vector<float> l, r;
    size_t i = 0;
    while (i < left.size())
    {
        size_t j = i;
        while (j < left.size() && left[j] == 0.0f && right[j] == 0.0f)
            ++j;
        if (j - i < 1)
            for (size_t k = i; k < j; ++k)
            {
                l.push_back (left[k]);
                r.push_back (right[k]);
            }
        if (j < left.size())
        {
            l.push_back (left[j]);
            r.push_back (right[j]);
        }
        i = j + 1;
    }
    left.swap (l);
    right.swap (r);
}

// Plays `file` on the rig to its end; returns `frames` frames (left, right) from the first
// sound on, silent blocks of a starved read-ahead taken out.
bool recordFromFirstSound (EngineRig& rig, const juce::File& file, int frames, std::vector<float>& left,
                           std::vector<float>& right)
{
    juce::Array<MusicFile> list { trackFor (file) };
    rig.engine.setCurrentPlaybackFiles (list);
    if (! rig.engine.playMusicFile (list[0], 0, nullptr))
        return false;
    const auto ended = [&]
    {
        std::lock_guard<std::mutex> l (rig.recording->lock);
        auto L = rig.recording->left, R = rig.recording->right;
        dropSilentRuns (L, R);
        return L.size() >= (size_t) frames;
    };
    const bool heard = runMessageLoopUntil (ended, 90000);
    rig.engine.stop();
    if (! heard)
        return false;
    std::lock_guard<std::mutex> l (rig.recording->lock);
    left = rig.recording->left;
    right = rig.recording->right;
    dropSilentRuns (left, right);
    left.resize ((size_t) frames);
    right.resize ((size_t) frames);
    return true;
}

// The same file through the framework's interpolating converter, as the transport used it.
std::vector<float> interpolatedLeft (const juce::File& file, double outRate, int frames)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::AudioFormatReaderSource source (formats.createReaderFor (file), true);
    juce::ResamplingAudioSource resampler (&source, false, 2);
    resampler.setResamplingRatio (source.getAudioFormatReader()->sampleRate / outRate);
    resampler.prepareToPlay (512, outRate);
    juce::AudioBuffer<float> block (2, 512);
    std::vector<float> out;
    while ((int) out.size() < frames)
    {
        juce::AudioSourceChannelInfo info (&block, 0, 512);
        resampler.getNextAudioBlock (info);
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
    }
    size_t first = 0;
    while (first < out.size() && out[first] == 0.0f)
        ++first;
    out.erase (out.begin(), out.begin() + (long) first);
    out.resize ((size_t) frames);
    return out;
}

struct Conversion
{
    double from, to;
};

std::string conversionName (const testing::TestParamInfo<Conversion>& info)
{
    return std::to_string ((int) info.param.from) + "to" + std::to_string ((int) info.param.to);
}

class ResamplingThroughEngine : public testing::TestWithParam<Conversion>
{
};
} // namespace

// Each tone keeps its level within 0.1 dB, and neither the largest other component nor all of
// them together comes within 120 dB of it, on both channels. The framework's interpolator on the
// same file is printed beside for comparison.
TEST_P (ResamplingThroughEngine, TonesKeepTheirLevelAndNothingElseComesWithin120dB)
{
    const auto [from, to] = GetParam();
    TempDir dir;
    const auto file = dir.file ("tones.wav");
    writeToneSequence (file, from);

    // Paced: an unpaced device outruns the read-ahead and records its silent blocks.
    EngineRig rig (2.0);
    ASSERT_TRUE (rig.engine.hasOutputDevice());
    ASSERT_TRUE (setDeviceRate (rig, to));
    const int perTone = (int) (probeSeconds * to);
    const int frames = perTone * (int) std::size (probeTonesHz);
    std::vector<float> left, right;
    ASSERT_TRUE (recordFromFirstSound (rig, file, frames, left, right));
    const auto before = interpolatedLeft (file, to, frames);

    for (size_t t = 0; t < std::size (probeTonesHz); ++t)
    {
        const size_t start = t * (size_t) perTone + ((size_t) perTone - probeFrames) / 2;
        const auto l = analyseTone (left.data() + start, probeFrames, probeTonesHz[t], to, probeAmplitude);
        const auto r = analyseTone (right.data() + start, probeFrames, probeTonesHz[t], to, probeAmplitude);
        const auto old = analyseTone (before.data() + start, probeFrames, probeTonesHz[t], to, probeAmplitude);
        std::printf ("%6.0f -> %6.0f  %5.0f Hz  level %+8.4f dB  spur %7.1f dB (%5.0f Hz)  rest %7.1f dB"
                     "   | interpolator: level %+7.3f dB  spur %6.1f dB  rest %6.1f dB\n",
                     from, to, probeTonesHz[t], l.levelDb, l.largestSpurDb, l.spurHz, l.restDb, old.levelDb,
                     old.largestSpurDb, old.restDb);
        for (const auto& f : { l, r })
        {
            EXPECT_NEAR (0.0, f.levelDb, 0.1) << probeTonesHz[t] << " Hz";
            EXPECT_LE (f.largestSpurDb, -120.0) << probeTonesHz[t] << " Hz, at " << f.spurHz << " Hz";
            EXPECT_LE (f.restDb, -120.0) << probeTonesHz[t] << " Hz";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, ResamplingThroughEngine,
                          testing::Values (Conversion { 44100, 48000 }, Conversion { 48000, 44100 },
                                           Conversion { 88200, 48000 }, Conversion { 96000, 44100 },
                                           Conversion { 192000, 48000 }),
                          conversionName);

namespace
{
struct ExactCase
{
    int bits;
    double rate;
};

std::string exactName (const testing::TestParamInfo<ExactCase>& info)
{
    return std::to_string (info.param.bits) + "bit" + std::to_string ((int) info.param.rate);
}

class EqualRates : public testing::TestWithParam<ExactCase>
{
};
} // namespace

// With no effect, unity volume and the device at the file's rate, every recorded sample is the
// file's integer value as a float: nothing converts, dithers or scales it on the way.
TEST_P (EqualRates, EverySampleReachesTheSinkUnchanged)
{
    const auto [bits, rate] = GetParam();
    TempDir dir;
    const auto file = dir.file ("noise.wav");
    const int frames = (int) rate; // a second
    // Full-scale noise reaching every bit, both extremes included.
    juce::Random random (bits * 1000 + (int) rate);
    const int top = 1 << (bits - 1);
    std::vector<int> values[2];
    for (auto& v : values)
    {
        v.resize ((size_t) frames);
        for (auto& s : v)
            s = random.nextInt (2 * top) - top;
        v[10] = -top;
        v[11] = top - 1;
        v[0] = top / 3; // the first frame is never silent, so the recording can be aligned
    }
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, (unsigned) bits, {}, 0));
        ASSERT_NE (nullptr, writer);
        std::vector<int> justified[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            justified[ch].resize ((size_t) frames);
            for (int i = 0; i < frames; ++i)
                justified[ch][(size_t) i] = (int) ((unsigned) values[ch][(size_t) i] << (32 - bits));
        }
        const int* channels[] = { justified[0].data(), justified[1].data(), nullptr };
        ASSERT_TRUE (writer->write (channels, frames));
    }

    EngineRig rig (4.0);
    ASSERT_TRUE (rig.engine.hasOutputDevice());
    ASSERT_TRUE (setDeviceRate (rig, rate));
    std::vector<float> left, right;
    ASSERT_TRUE (recordFromFirstSound (rig, file, frames, left, right));
    int wrong = 0, firstWrong = -1;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const float expected = (float) values[ch][(size_t) i] / (float) top;
            if ((ch == 0 ? left : right)[(size_t) i] != expected)
            {
                ++wrong;
                if (firstWrong < 0)
                    firstWrong = i;
            }
        }
    EXPECT_EQ (0, wrong) << "first at frame " << firstWrong;
}

INSTANTIATE_TEST_SUITE_P (Formats, EqualRates,
                          testing::Values (ExactCase { 16, 44100 }, ExactCase { 16, 48000 }, ExactCase { 24, 44100 },
                                           ExactCase { 24, 48000 }),
                          exactName);

namespace
{
// Left channel: a slow ramp that tells the source time it was converted from (a ramp passes a
// band-limited converter unchanged); right: silence.
constexpr double rampSeconds = 12.0;
float rampAt (double seconds) { return (float) (-0.9 + 1.8 * seconds / rampSeconds); }
double secondsOf (float value) { return (value + 0.9) / 1.8 * rampSeconds; }

// Stops the device's pulls and waits until no block is in flight.
void holdDevice (EngineRig& rig)
{
    rig.deviceType->lastDevice->holdCallbacks = true;
    int last = -1;
    while (last != rig.recording->blocks.load())
    {
        last = rig.recording->blocks.load();
        EngineRig::pump (60);
    }
}
} // namespace

// At 44.1 kHz on a 48 kHz device the position the player shows (and the lyrics clock reads) is
// the time of what has reached the device, not of what the converter has taken in, within 5 ms;
// after a seek the device gets the new place at once, nothing held back from the old one.
TEST (ResamplingPosition, PositionIsWhatReachedTheDeviceBeforeAndAfterASeek)
{
    TempDir dir;
    const auto file = dir.file ("ramp.wav");
    const double from = 44100.0;
    writeFloatWav (file, from, (int) (rampSeconds * from), [&] (int ch, int i) { return ch == 0 ? rampAt (i / from) : 0.0f; });

    EngineRig rig (4.0);
    ASSERT_TRUE (setDeviceRate (rig, 48000.0));
    juce::Array<MusicFile> list { trackFor (file) };
    rig.engine.setCurrentPlaybackFiles (list);
    ASSERT_TRUE (rig.engine.playMusicFile (list[0], 0, nullptr));

    auto lastRecordedSeconds = [&]
    {
        std::lock_guard<std::mutex> l (rig.recording->lock);
        return secondsOf (rig.recording->left.back());
    };
    auto expectPositionAtDevice = [&] (const char* when)
    {
        holdDevice (rig);
        const double heard = lastRecordedSeconds() + 1.0 / 48000.0;
        EXPECT_NEAR (heard, rig.engine.getAccuratePlaybackPosition(), 0.005) << when;
        EXPECT_NEAR (heard, rig.engine.transportSource.getCurrentPosition(), 0.005) << when;
        rig.deviceType->lastDevice->holdCallbacks = false;
    };

    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.engine.getAccuratePlaybackPosition() > 1.0; }, 10000));
    expectPositionAtDevice ("while playing");

    holdDevice (rig);
    const size_t seekFrame = [&] { std::lock_guard<std::mutex> l (rig.recording->lock); return rig.recording->left.size(); }();
    rig.engine.seekToPosition (7.0);
    rig.deviceType->lastDevice->holdCallbacks = false;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.engine.getAccuratePlaybackPosition() > 8.0; }, 10000));
    expectPositionAtDevice ("after the seek");

    // From the seek on: silence while it is taken in, then the ramp from 7 s, rising, with nothing
    // of the place before it.
    std::lock_guard<std::mutex> l (rig.recording->lock);
    const auto& L = rig.recording->left;
    size_t i = seekFrame;
    while (i < L.size() && L[i] == 0.0f)
        ++i;
    ASSERT_LT (i + 48000, L.size());
    EXPECT_NEAR (7.0, secondsOf (L[i + 1200]) - 1200.0 / 48000.0, 0.001);
    for (size_t k = i + 1200; k < i + 48000; ++k)
        ASSERT_NEAR (1.0 / 48000.0, secondsOf (L[k + 1]) - secondsOf (L[k]), 1e-5) << "frame " << k - i << " after the seek";
}

// Converting 44.1 kHz to a 48 kHz device and seeking 40 times, the audio callbacks make no heap
// call: the converters are built, primed and freed on the message thread.
TEST (ResamplingPosition, NoHeapCallsOnTheAudioThreadWhileConvertingAndSeeking)
{
    TempDir dir;
    const auto file = dir.file ("ramp.wav");
    const double from = 44100.0;
    writeFloatWav (file, from, (int) (rampSeconds * from), [&] (int ch, int i) { return ch == 0 ? rampAt (i / from) : 0.25f; });
    EngineRig rig (4.0);
    ASSERT_TRUE (setDeviceRate (rig, 48000.0));
    juce::Array<MusicFile> list { trackFor (file) };
    rig.engine.setCurrentPlaybackFiles (list);
    ASSERT_TRUE (rig.engine.playMusicFile (list[0], 0, nullptr));
    auto waitBlocks = [&] (int n)
    {
        const int target = rig.recording->blocks.load() + n;
        return runMessageLoopUntil ([&] { return rig.recording->blocks.load() >= target; }, 10000);
    };
    ASSERT_TRUE (waitBlocks (8));
    alloc::resetCounts();
    juce::Random random (3);
    for (int i = 0; i < 40; ++i)
    {
        rig.engine.seekToPosition (random.nextDouble() * 10.0);
        ASSERT_TRUE (waitBlocks (30));
    }
    const auto counts = alloc::counts();
    EXPECT_EQ (0, counts.news);
    EXPECT_EQ (0, counts.deletes);
    if (alloc::countsMalloc())
    {
        EXPECT_EQ (0, counts.mallocs);
        EXPECT_EQ (0, counts.frees);
    }
    EXPECT_TRUE (rig.engine.transportSource.isPlaying());
}

//==================================================================================================
// Streams
#include "RadioFixtures.h"

namespace
{
// `frames` frames of the recording from its first sound on, once they are there, with the
// silent blocks of a starved stream taken out (the stream is delayed there, not cut).
#if defined(__SANITIZE_THREAD__)
// Instrumented, a stream's demuxing and decoding run at about half real time.
constexpr int streamSoundWaitMs = 120000;
#else
constexpr int streamSoundWaitMs = 30000;
#endif

bool waitForSound (EngineRig& rig, size_t frames, std::vector<float>& left, std::vector<float>& right, int timeoutMs)
{
    const bool ok = rig.runUntil ([&]
    {
        std::lock_guard<std::mutex> l (rig.recording->lock);
        left = rig.recording->left;
        right = rig.recording->right;
        dropSilentRuns (left, right);
        return left.size() >= frames;
    }, timeoutMs);
    if (! ok)
        return false;
    left.resize (frames);
    right.resize (frames);
    return true;
}

// The largest second difference (how sharply the signal bends) of a stretch: a clean 1 kHz
// tone at 48 kHz bends by at most (2 pi 1000 / 48000)^2 of its amplitude, a join that restarts
// the decoder by far more.
double largestBend (const std::vector<float>& x, size_t from, size_t to)
{
    double most = 0.0;
    for (size_t i = juce::jmax ((size_t) 1, from); i + 1 < juce::jmin (to, x.size()); ++i)
        most = juce::jmax (most, std::abs ((double) x[i + 1] - 2.0 * x[i] + x[i - 1]));
    return most;
}
} // namespace

// A lossless station (Ogg FLAC) at 44.1 kHz on a 48 kHz device: the stream's converter leaves
// each tone as clean as a file's.
TEST (StreamResampling, LosslessStationAt44100OnA48kDeviceKeepsTonesClean)
{
    if (! haveTool ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    const double from = 44100.0, to = 48000.0;
    writeToneSequence (dir.file ("tones.wav"), from);
    ASSERT_EQ (0, runCommand ("ffmpeg -hide_banner -loglevel error -y -i '" + dir.file ("tones.wav").getFullPathName()
                              + "' -c:a flac -f ogg '" + dir.file ("tones.ogg").getFullPathName() + "'"));
    StreamServer server;
    ASSERT_TRUE (server.start());
    StreamRoute route;
    ASSERT_TRUE (dir.file ("tones.ogg").loadFileAsData (route.body));
    route.contentType = "application/ogg";
    server.setRoute ("/flac", route);

    EngineRig rig (2.0);
    rig.engine.networkStreamTimeouts = shortTimeouts();
    ASSERT_TRUE (setDeviceRate (rig, to));
    rig.recording->clear();
    rig.engine.playNetworkStream (server.url ("/flac"), "FLAC");
    const int perTone = (int) (probeSeconds * to);
    std::vector<float> left, right;
    ASSERT_TRUE (waitForSound (rig, (size_t) (perTone * (int) std::size (probeTonesHz)) - 2000, left, right, streamSoundWaitMs));
    rig.engine.stopRadio();
    EXPECT_TRUE (rig.engine.netSource == nullptr || ! rig.engine.netSource->isActive());

    for (size_t t = 0; t < std::size (probeTonesHz); ++t)
    {
        const size_t start = t * (size_t) perTone + ((size_t) perTone - probeFrames) / 2;
        const auto l = analyseTone (left.data() + start, probeFrames, probeTonesHz[t], to, probeAmplitude);
        std::printf ("stream %6.0f -> %6.0f  %5.0f Hz  level %+8.4f dB  spur %7.1f dB (%5.0f Hz)  rest %7.1f dB\n", from, to,
                     probeTonesHz[t], l.levelDb, l.largestSpurDb, l.spurHz, l.restDb);
        EXPECT_NEAR (0.0, l.levelDb, 0.1) << probeTonesHz[t] << " Hz";
        EXPECT_LE (l.largestSpurDb, -120.0) << probeTonesHz[t] << " Hz, at " << l.spurHz << " Hz";
        EXPECT_LE (l.restDb, -120.0) << probeTonesHz[t] << " Hz";
    }
}

// An HLS tone cut into 21 one-second segments: the player's decode bends no more at the 20
// joins than ffmpeg's own decode of the same playlist does anywhere, and it is that decode,
// sample for sample (the same decoder, run once over the whole stream).
TEST (StreamResampling, HlsSegmentJoinsAreSeamless)
{
    if (! haveTool ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    const double rate = 48000.0;
    ASSERT_TRUE (encodeHls (dir.get(), (int) rate, 21.0, 1, "seg", "index.m3u8"));
    ASSERT_TRUE (dir.file ("seg20.ts").existsAsFile());
    ASSERT_EQ (0, runCommand ("ffmpeg -hide_banner -loglevel error -y -i '" + dir.file ("index.m3u8").getFullPathName()
                              + "' -f f32le -ac 2 -ar 48000 '" + dir.file ("ref.raw").getFullPathName() + "'"));
    const auto ref = readRawFloats (dir.file ("ref.raw"));
    std::vector<float> refLeft;
    for (size_t i = 0; i < ref.size(); i += 2)
        refLeft.push_back (ref[i]);
    size_t refFirst = 0;
    while (refFirst < refLeft.size() && refLeft[refFirst] == 0.0f)
        ++refFirst;
    refLeft.erase (refLeft.begin(), refLeft.begin() + (long) refFirst);

    StreamServer server;
    ASSERT_TRUE (server.start());
    server.serveFolder ("/", dir.get(), "video/mp2t");
    EngineRig rig (4.0);
    rig.engine.networkStreamTimeouts = shortTimeouts();
    ASSERT_TRUE (setDeviceRate (rig, rate));
    rig.recording->clear();
    rig.engine.playNetworkStream (server.url ("/index.m3u8"), "HLS");
    std::vector<float> left, right;
    const size_t frames = (size_t) (20.5 * rate);
    ASSERT_TRUE (waitForSound (rig, frames, left, right, streamSoundWaitMs)) << left.size() << " of " << frames << " frames with sound";
    rig.engine.stopRadio();

    // Align on the reference within a few blocks, by the smallest difference over a second.
    long bestLag = 0;
    double bestError = 1e30;
    for (long lag = -4096; lag <= 4096; ++lag)
    {
        double e = 0.0;
        for (size_t i = 8192; i < 8192 + 48000; i += 7)
            e += std::abs ((double) left[i] - refLeft[(size_t) ((long) i + lag)]);
        if (e < bestError)
        {
            bestError = e;
            bestLag = lag;
        }
    }
    const size_t edge = 4800, end = juce::jmin (frames, refLeft.size() - 4096 - 1) - edge;
    double largestDifference = 0.0;
    for (size_t i = edge; i < end; ++i)
        largestDifference = juce::jmax (largestDifference, std::abs ((double) left[i] - refLeft[(size_t) ((long) i + bestLag)]));
    const double bendPlayer = largestBend (left, edge, end);
    std::vector<float> refAligned (refLeft.begin() + (long) ((long) edge + bestLag), refLeft.begin() + (long) ((long) end + bestLag));
    const double bendReference = largestBend (refAligned, 0, refAligned.size());
    std::printf ("HLS, 20 joins: largest bend player %.6f, ffmpeg %.6f; largest difference from ffmpeg %.2e (lag %ld)\n",
                 bendPlayer, bendReference, largestDifference, bestLag);
    EXPECT_LE (bendPlayer, bendReference * 1.01 + 1e-6);
    EXPECT_LT (largestDifference, 1e-4);
}

// A measurement, run by Bench/ResamplerBench/icecast_station.sh against a real icecast2 server
// on loopback that sends one tone (KORVO_TEST_STATION_URL, KORVO_TEST_STATION_HZ).
TEST (StreamResampling, DISABLED_StationToneFigures)
{
    const auto url = juce::SystemStats::getEnvironmentVariable ("KORVO_TEST_STATION_URL", {});
    const double hz = juce::SystemStats::getEnvironmentVariable ("KORVO_TEST_STATION_HZ", "1000").getDoubleValue();
    if (url.isEmpty())
        GTEST_SKIP() << "no station given";
    const double to = 48000.0;
    EngineRig rig (1.0);
    ASSERT_TRUE (setDeviceRate (rig, to));
    rig.recording->clear();
    rig.engine.playNetworkStream (url, "Station");
    std::vector<float> left, right;
    ASSERT_TRUE (waitForSound (rig, (size_t) (to * 0.5) + probeFrames, left, right, 20000));
    rig.engine.stopRadio();
    const auto l = analyseTone (left.data() + (size_t) (to * 0.5), probeFrames, hz, to, probeAmplitude);
    std::printf ("station 44100 -> 48000  %5.0f Hz  level %+8.4f dB  spur %7.1f dB (%5.0f Hz)  rest %7.1f dB\n", hz, l.levelDb,
                 l.largestSpurDb, l.spurHz, l.restDb);
}
