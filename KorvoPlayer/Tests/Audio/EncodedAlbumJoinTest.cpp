// Lossy files played through the engine. Albums cut from one sweep: after the decoders trim each
// file's encoder delay and padding, the sink hears the sweep with no frame lost or doubled at any
// join. Raw streams that state no length of their own: the sink hears them to their last frame.

#include <gtest/gtest.h>
#include "EngineRig.h"
#include "Library/StreamHeaderProbe.h"

namespace encodedjoins
{
using namespace korvotest;

struct Encoder
{
    const char* name;
    const char* extension;
    const char* command; // writes {out} from {in}
    double rate;
};

const Encoder encoders[] = {
    // FFmpeg counts the edit of its MP4 files in milliseconds; the tracks end between them.
    { "AacInMp4", ".m4a", "ffmpeg -nostdin -v error -y -i {in} -c:a aac -b:a 192k {out}", 44100 },
    { "LameMp3", ".mp3", "lame --quiet -b 192 {in} {out}", 44100 },
    { "Opus", ".opus", "opusenc --quiet {in} {out}", 48000 },
};

// Track lengths in frames: off every codec frame and every whole millisecond.
constexpr int trackCount = 3;
juce::int64 trackFrames (int t, double rate)
{
    const double seconds[trackCount] = { 2.3, 1.9, 2.1 };
    const int extra[trackCount] = { 17, 5, 29 };
    return (juce::int64) std::llround (seconds[t] * rate) + extra[t];
}

juce::String quoted (const juce::File& f) { return "'" + f.getFullPathName() + "'"; }

std::vector<float> readLeft (const juce::File& wav)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (wav), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

// The offset o (within [from, to]) at which heard[at + o + i] best matches source[at + i] over a
// window: what the sink plays at source frame `at` is the source frame of offset o before.
int offsetAt (const std::vector<float>& heard, const std::vector<float>& source, juce::int64 at, int from, int to)
{
    constexpr int window = 1024;
    int best = from;
    double bestError = 1e9;
    for (int o = from; o <= to; ++o)
    {
        if (at + o < 0 || (size_t) (at + o + window) > heard.size() || (size_t) (at + window) > source.size())
            continue;
        double error = 0.0;
        for (int i = 0; i < window; ++i)
            error += std::abs ((double) heard[(size_t) (at + o + i)] - source[(size_t) (at + i)]);
        if (error < bestError)
        {
            bestError = error;
            best = o;
        }
    }
    return best;
}

// The longest run of exact zeros in heard[from, to), as "N frames at F": a decoded sweep has none,
// so a run names a stretch the sink heard as silence (which the offset search cannot tell from a shift).
std::string longestSilence (const std::vector<float>& heard, juce::int64 from, juce::int64 to)
{
    from = juce::jmax ((juce::int64) 0, from);
    to = juce::jmin ((juce::int64) heard.size(), to);
    juce::int64 bestStart = from, bestLength = 0, runStart = from;
    for (juce::int64 i = from; i < to; ++i)
    {
        if (heard[(size_t) i] != 0.0f)
            runStart = i + 1;
        else if (i + 1 - runStart > bestLength)
        {
            bestLength = i + 1 - runStart;
            bestStart = runStart;
        }
    }
    return std::to_string (bestLength) + " frames at " + std::to_string (bestStart);
}

// The offsets found along the track from `from` on, every `step` frames up to `to`: where a
// wrong offset near a join comes back to the right one, or does not.
std::string offsetsAlong (const std::vector<float>& heard, const std::vector<float>& source, juce::int64 from, juce::int64 to,
                          int step, int lead)
{
    std::string found;
    for (auto at = from; at < to; at += step)
        found += (found.empty() ? "" : " ") + std::to_string (offsetAt (heard, source, at, lead - 200, lead + 200));
    return found;
}

void PrintTo (const Encoder& e, std::ostream* os) { *os << e.name; }

class EncodedAlbum : public testing::TestWithParam<Encoder>
{
};

TEST_P (EncodedAlbum, JoinsLoseAndRepeatNoFrame)
{
    const auto& encoder = GetParam();
    for (const char* tool : { "sox", "ffmpeg", "lame", "opusenc" })
        if (! haveTool (tool))
            GTEST_SKIP() << tool << " is not installed";

    TempDir dir;
    const double rate = encoder.rate;
    const auto whole = dir.file ("whole.wav");
    // A sweep: no two stretches of it look alike, so a lost or repeated frame shows as an offset.
    ASSERT_EQ (0, runCommand ("sox -q -n -r " + juce::String ((int) rate) + " -c 2 -b 16 " + quoted (whole)
                              + " synth 6.5 sine 300-3000 vol 0.5"));
    const auto source = readLeft (whole);
    ASSERT_FALSE (source.empty());

    juce::Array<MusicFile> album;
    std::vector<juce::int64> starts;
    juce::int64 start = 0;
    for (int t = 0; t < trackCount; ++t)
    {
        const auto part = dir.file ("part" + juce::String (t + 1) + ".wav");
        const auto out = dir.file ("track" + juce::String (t + 1) + encoder.extension);
        ASSERT_EQ (0, runCommand ("sox -q " + quoted (whole) + " " + quoted (part) + " trim " + juce::String (start) + "s "
                                  + juce::String (trackFrames (t, rate)) + "s"));
        ASSERT_EQ (0, runCommand (juce::String (encoder.command).replace ("{in}", quoted (part)).replace ("{out}", quoted (out))
                                  + " >/dev/null 2>&1"));
        // The length the library shows, read from the headers, is the track's own.
        StreamHeaderProbe::Properties props;
        juce::FileInputStream in (out);
        EXPECT_TRUE (StreamHeaderProbe::probe (in, encoder.extension, props)) << out.getFileName();
        EXPECT_EQ (trackFrames (t, rate), props.lengthInSamples) << out.getFileName();
        album.add (trackFor (out));
        starts.push_back (start);
        start += trackFrames (t, rate);
    }

    EngineRig rig (2.0);
    ASSERT_TRUE (setDeviceRate (rig, rate));
    rig.engine.setCurrentPlaybackFiles (album);
    rig.recording->clear();
    ASSERT_TRUE (rig.engine.playMusicFile (album[0], 0, nullptr));
    const double lastSeconds = (double) trackFrames (trackCount - 1, rate) / rate;
    ASSERT_TRUE (rig.runUntil ([&]
    {
        return rig.engine.currentIndex.load() == trackCount - 1 && rig.engine.getAccuratePlaybackPosition() > lastSeconds - 0.3;
    }, 60000)) << "the last track never came";
    rig.deviceType->lastDevice->holdCallbacks = true;
    std::vector<float> heard;
    {
        std::lock_guard<std::mutex> l (rig.recording->lock);
        heard = rig.recording->left;
    }

    // Where the sweep begins at the sink (after the silent blocks before the first track).
    size_t firstSound = 0;
    while (firstSound < heard.size() && heard[firstSound] == 0.0f)
        ++firstSound;
    ASSERT_LT (firstSound, heard.size()) << "nothing was heard";
    const int lead = offsetAt (heard, source, (juce::int64) (0.5 * rate), (int) firstSound - 64, (int) firstSound + 64);

    // The same offset just before and just after every join, and at the end.
    for (int t = 1; t < trackCount; ++t)
        for (const juce::int64 at : { starts[(size_t) t] - 1200, starts[(size_t) t] + 200 })
            EXPECT_EQ (lead, offsetAt (heard, source, at, lead - 200, lead + 200))
                << encoder.name << ": track " << t + 1 << ", source frame " << at << " (a difference is frames lost or repeated)"
                << "; longest silence heard near the join: " << longestSilence (heard, starts[(size_t) t] + lead - 1400, starts[(size_t) t] + lead + 1500)
                << "; offsets every 256 frames from 1,200 before the join: "
                << offsetsAlong (heard, source, starts[(size_t) t] - 1200, starts[(size_t) t] + 4000, 256, lead);
    EXPECT_EQ (lead, offsetAt (heard, source, start - (juce::int64) (0.5 * rate), lead - 200, lead + 200)) << encoder.name;
}

INSTANTIATE_TEST_SUITE_P (Encoders, EncodedAlbum, testing::ValuesIn (encoders),
                          [] (const testing::TestParamInfo<Encoder>& info) { return std::string (info.param.name); });

const Encoder rawStreams[] = {
    { "AdtsAac", ".aac", "ffmpeg -nostdin -v error -y -i {in} -c:a aac -b:a 256k -f adts {out}", 44100 },
    { "Ac3", ".ac3", "ffmpeg -nostdin -v error -y -i {in} -c:a ac3 {out}", 44100 },
};

// First and last frame louder than `level`, -1 when none.
std::pair<long, long> loudSpan (const std::vector<float>& x, float level)
{
    long first = -1, last = -1;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > level)
        {
            if (first < 0)
                first = (long) i;
            last = (long) i;
        }
    return { first, last };
}

class RawStream : public testing::TestWithParam<Encoder>
{
};

TEST_P (RawStream, PlaysToItsLastFrame)
{
    const auto& encoder = GetParam();
    for (const char* tool : { "sox", "ffmpeg" })
        if (! haveTool (tool))
            GTEST_SKIP() << tool << " is not installed";

    TempDir dir;
    // A near-silent start and a loud end: the first frames' bit rate says nothing of the rest.
    const auto wav = dir.file ("source.wav"), out = dir.file (juce::String ("stream") + encoder.extension);
    const auto quiet = dir.file ("quiet.wav"), loud = dir.file ("loud.wav"), reference = dir.file ("reference.f32");
    ASSERT_EQ (0, runCommand ("sox -q -n -r 44100 -c 2 -b 16 " + quoted (quiet) + " synth 4 sine 440 vol 0.001"));
    ASSERT_EQ (0, runCommand ("sox -q -n -r 44100 -c 2 -b 16 " + quoted (loud) + " synth 4 whitenoise vol 0.5"));
    ASSERT_EQ (0, runCommand ("sox -q " + quoted (quiet) + " " + quoted (loud) + " " + quoted (wav)));
    ASSERT_EQ (0, runCommand (juce::String (encoder.command).replace ("{in}", quoted (wav)).replace ("{out}", quoted (out))
                              + " >/dev/null 2>&1"));
    // FFmpeg's own decode of every frame: what the stream holds.
    ASSERT_EQ (0, runCommand ("ffmpeg -nostdin -v error -y -i " + quoted (out) + " -af pan=mono\\|c0=FL -f f32le " + quoted (reference)));
    const auto held = readRawFloats (reference);
    ASSERT_GT (held.size(), 44100u * 7);

    // A silent track after it, so the stream's end is heard as the change to silence.
    const auto after = dir.file ("after.wav");
    ASSERT_EQ (0, runCommand ("sox -q -n -r 44100 -c 2 -b 16 " + quoted (after) + " trim 0 1"));
    EngineRig rig (2.0);
    ASSERT_TRUE (setDeviceRate (rig, encoder.rate));
    const juce::Array<MusicFile> list { trackFor (out), trackFor (after) };
    rig.engine.setCurrentPlaybackFiles (list);
    rig.recording->clear();
    ASSERT_TRUE (rig.engine.playMusicFile (list[0], 0, nullptr));
    ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.getAccuratePlaybackPosition() > 1.0; }, 30000));
    EXPECT_NEAR ((double) held.size() / encoder.rate, rig.engine.getTransportLengthSeconds(), 0.5 / encoder.rate) << encoder.name;
    ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.currentIndex.load() == 1 && rig.engine.getAccuratePlaybackPosition() > 0.5; },
                               60000)) << "the silent track never came";
    rig.deviceType->lastDevice->holdCallbacks = true;
    std::vector<float> heard;
    {
        std::lock_guard<std::mutex> l (rig.recording->lock);
        heard = rig.recording->left;
    }

    const auto inStream = loudSpan (held, 0.05f), atSink = loudSpan (heard, 0.05f);
    ASSERT_GE (atSink.first, 0) << "nothing loud was heard";
    EXPECT_EQ (inStream.second - inStream.first, atSink.second - atSink.first)
        << encoder.name << ": the loud end lasted " << atSink.second - atSink.first + 1 << " frames at the sink, "
        << inStream.second - inStream.first + 1 << " in the stream";
}

INSTANTIATE_TEST_SUITE_P (Streams, RawStream, testing::ValuesIn (rawStreams),
                          [] (const testing::TestParamInfo<Encoder>& info) { return std::string (info.param.name); });
} // namespace encodedjoins
