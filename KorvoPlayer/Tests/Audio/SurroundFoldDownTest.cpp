#include <gtest/gtest.h>
#include "EngineRig.h"
#include "DsdTestHelpers.h"
#include "ToneAnalysis.h"

// Helpers in a namespace of their own: the test binaries are unity builds.
namespace surroundfolddown
{
using namespace korvotest;

constexpr double deviceRate = 44100.0, amplitude = 0.5, seconds = 1.5;
constexpr int window = 8192;
// One tone per channel (L R C LFE Ls Rs ... in the usual order), each a whole number of cycles in
// the window, so the fit of one is blind to the others.
const double toneHz[10] = { 93 * deviceRate / window, 130 * deviceRate / window, 167 * deviceRate / window,
                            11 * deviceRate / window, 204 * deviceRate / window, 241 * deviceRate / window,
                            278 * deviceRate / window, 315 * deviceRate / window, 352 * deviceRate / window,
                            389 * deviceRate / window };

double sineAt (int channel, juce::int64 frame, double rate)
{
    return amplitude * std::sin (2.0 * M_PI * toneHz[channel] * (double) frame / rate);
}

// `layout` names the speakers (a WAV's channel mask); empty: the format's plain header.
bool writePcm (juce::AudioFormat& format, const juce::File& f, int channels, const juce::AudioChannelSet& layout = {},
               int bits = 24, int quality = 0)
{
    f.deleteFile();
    const int frames = (int) (seconds * deviceRate);
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, (float) sineAt (c, i, deviceRate));
    auto* out = new juce::FileOutputStream (f);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        layout.size() > 0 ? format.createWriterFor (out, deviceRate, layout, bits, {}, quality)
                          : format.createWriterFor (out, deviceRate, (unsigned int) channels, bits, {}, quality));
    if (writer == nullptr)
        delete out;
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, frames);
}

// `channelType` 0: the fixture's own (mono, stereo, else 5.1).
bool writeDsf (const juce::File& f, int channels, int channelType = 0)
{
    const int dsdRate = 2822400;
    const auto bits = (int64_t) (seconds * dsdRate);
    std::vector<dsdfixture::Bytes> data;
    for (int c = 0; c < channels; ++c)
        data.push_back (dsdfixture::modulateSine (toneHz[c], amplitude / 2, dsdRate, bits)); // DSD's 0 dB is half modulation
    auto bytes = dsdfixture::makeDsf (data, (uint32_t) dsdRate, bits);
    if (channelType != 0)
        bytes[48] = (uint8_t) channelType; // the fmt chunk's channel type
    return dsdtest::writeFile (f, bytes);
}

// A DSDIFF of one tone per channel whose CHNL chunk lists `ids`; an LSCO chunk with
// `loudspeakerCode` unless it is -1.
bool writeDff (const juce::File& f, const std::vector<std::string>& ids, int loudspeakerCode)
{
    const int dsdRate = 2822400;
    const auto bits = (int64_t) (seconds * dsdRate);
    std::vector<dsdfixture::Bytes> data;
    for (size_t c = 0; c < ids.size(); ++c)
        data.push_back (dsdfixture::modulateSine (toneHz[c], amplitude / 2, dsdRate, bits));
    dsdfixture::DffOptions options;
    options.channelIds = ids;
    options.loudspeakerCode = loudspeakerCode;
    return dsdtest::writeFile (f, dsdfixture::makeDff (data, (uint32_t) dsdRate, options));
}

using Ch = juce::AudioChannelSet::ChannelType;

juce::AudioChannelSet speakers (std::initializer_list<Ch> types)
{
    juce::AudioChannelSet set;
    for (auto t : types)
        set.addChannel (t);
    return set;
}

struct Case
{
    const char* name;
    const char* extension;
    int channels;
    // Each source channel's share of the left and right output.
    std::vector<double> left, right;
    // The speakers a WAV's mask names (empty: a plain header); for a DSF its channel type.
    juce::AudioChannelSet layout = {};
    int dsfChannelType = 0;
    // Decoded by FFmpeg: the WAV is turned into this container by the ffmpeg tool.
    bool throughFfmpeg = false;
    // A FLAC's WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment, set by metaflac.
    const char* flacMask = nullptr;
    // A DSDIFF's CHNL ids.
    std::vector<std::string> dffIds = {};
    int dffLoudspeakerCode = -1;
    // The WAV's header made a plain PCM one (no channel mask) after writing: it names no speaker.
    bool plainWavHeader = false;
};

// The stereo fold-down: centre and surrounds at -3 dB, LFE left out, scaled so that full scale
// on every channel cannot clip (1 / (1 + 2 * 0.7071)).
constexpr double h = 0.70710678, g = 1.0 / (1.0 + 2.0 * h);
const std::vector<double> surroundLeft { g, 0, h * g, 0, h * g, 0 }, surroundRight { 0, g, h * g, 0, 0, h * g };
// L R LFE: the LFE is left out, the fronts play as they are.
const std::vector<double> lfeLeft { 1, 0, 0 }, lfeRight { 0, 1, 0 };
// L R C LFE.
constexpr double g31 = 1.0 / (1.0 + h);
const std::vector<double> threeOneLeft { g31, 0, h * g31, 0 }, threeOneRight { 0, g31, h * g31, 0 };
// L R C, the usual order of three channels.
const std::vector<double> lcrLeft { g31, 0, h * g31 }, lcrRight { 0, g31, h * g31 };
// Vorbis lays three channels out L C R.
const std::vector<double> vorbisLeft { g31, h * g31, 0 }, vorbisRight { 0, h * g31, g31 };
// L R Ls Rs C LFE, as a DSDIFF may list them.
const std::vector<double> reorderedLeft { g, 0, h * g, 0, h * g, 0 }, reorderedRight { 0, g, 0, h * g, h * g, 0 };
// L R Ls Rs.
const std::vector<double> quadLeft { g31, 0, h * g31, 0 }, quadRight { 0, g31, 0, h * g31 };
// L R C LFE, back and side pairs; then a top front pair, which goes with its side.
constexpr double g71 = 1.0 / (1.0 + 3.0 * h), g712 = 1.0 / (1.0 + 4.0 * h);
const std::vector<double> sevenOneLeft { g71, 0, h * g71, 0, h * g71, 0, h * g71, 0 },
                          sevenOneRight { 0, g71, h * g71, 0, 0, h * g71, 0, h * g71 };
const std::vector<double> sevenOneTwoLeft { g712, 0, h * g712, 0, h * g712, 0, h * g712, 0, h * g712, 0 },
                          sevenOneTwoRight { 0, g712, h * g712, 0, 0, h * g712, 0, h * g712, 0, h * g712 };
// L R C LFE, back centre, side pair: the usual order of seven channels.
constexpr double g61 = 1.0 / (1.0 + 2.0 * h + 0.5);
const std::vector<double> sixOneLeft { g61, 0, h * g61, 0, 0.5 * g61, h * g61, 0 },
                          sixOneRight { 0, g61, h * g61, 0, 0.5 * g61, 0, h * g61 };
// Ten channels no speaker is named for: the first two play.
const std::vector<double> firstTwoLeft { 1, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, firstTwoRight { 0, 1, 0, 0, 0, 0, 0, 0, 0, 0 };

std::string caseName (const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

class SurroundFoldDown : public ::testing::TestWithParam<Case>
{
};

// A file of one tone per channel played through the engine to a stereo device: what reaches the
// device holds every channel's tone at its share.
TEST_P (SurroundFoldDown, EveryChannelReachesTheStereoDeviceAtItsShare)
{
    const auto& c = GetParam();
    TempDir dir;
    const auto file = dir.file (juce::String ("tones") + c.extension);
    if (juce::String (c.extension) == ".dsf")
        ASSERT_TRUE (writeDsf (file, c.channels, c.dsfChannelType));
    else if (juce::String (c.extension) == ".flac")
    {
        juce::FlacAudioFormat flac;
        ASSERT_TRUE (writePcm (flac, file, c.channels));
        if (c.flacMask != nullptr)
        {
            if (! haveTool ("metaflac"))
                GTEST_SKIP() << "metaflac is not installed";
            ASSERT_EQ (0, runCommand (juce::String ("metaflac --set-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK=") + c.flacMask + " '"
                                      + file.getFullPathName() + "'"));
        }
    }
    else if (juce::String (c.extension) == ".dff")
        ASSERT_TRUE (writeDff (file, c.dffIds, c.dffLoudspeakerCode));
    else if (juce::String (c.extension) == ".ogg")
    {
        juce::OggVorbisAudioFormat ogg;
        ASSERT_TRUE (writePcm (ogg, file, c.channels, {}, 32, 10)); // the best quality, so levels hold
    }
    else if (c.throughFfmpeg)
    {
        if (! haveTool ("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
        juce::WavAudioFormat wav;
        const auto source = dir.file ("source.wav");
        ASSERT_TRUE (writePcm (wav, source, c.channels, c.layout));
        // Lossless, keeping the layout the WAV's mask names.
        ASSERT_EQ (0, runCommand ("ffmpeg -nostdin -v error -y -i '" + source.getFullPathName() + "' -c:a pcm_s24le '"
                                  + file.getFullPathName() + "'"));
    }
    else
    {
        juce::WavAudioFormat wav;
        ASSERT_TRUE (writePcm (wav, file, c.channels, c.layout));
        if (c.plainWavHeader)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            const auto* data = static_cast<const char*> (bytes.getData());
            const auto fmt = std::search (data, data + juce::jmin ((size_t) 64, bytes.getSize()), "fmt ", "fmt " + 4) - data;
            ASSERT_LT (fmt, 60);
            ASSERT_EQ (juce::ByteOrder::littleEndianShort (data + fmt + 8), 0xfffe);
            bytes[(size_t) fmt + 8] = 1; // WAVE_FORMAT_PCM: what follows the basic fields is not read
            bytes[(size_t) fmt + 9] = 0;
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        }
    }

    EngineRig rig (1.0); // paced as a real device, so the read-ahead keeps up
    ASSERT_TRUE (rig.engine.hasOutputDevice());
    ASSERT_TRUE (setDeviceRate (rig, deviceRate));
    rig.engine.setCurrentPlaybackFiles ({ trackFor (file) });
    rig.recording->clear();
    ASSERT_TRUE (rig.engine.playMusicFile (rig.engine.playbackFiles[0], 0, nullptr));

    // A window of music with no starved block in it (a run of exact zeros), past the start.
    auto findWindow = [&] (const std::vector<float>& l) -> juce::int64
    {
        size_t first = 0;
        while (first < l.size() && l[first] == 0.0f)
            ++first;
        size_t start = first + 4096, zeros = 0;
        for (size_t i = start; i < l.size(); ++i)
        {
            zeros = l[i] == 0.0f ? zeros + 1 : 0;
            if (zeros >= 16)
                start = i + 1;
            else if (i + 1 - start >= (size_t) window)
                return (juce::int64) start;
        }
        return -1;
    };
    std::vector<float> left, right;
    juce::int64 start = -1;
    ASSERT_TRUE (rig.runUntil ([&]
    {
        std::lock_guard<std::mutex> l (rig.recording->lock);
        left = rig.recording->left;
        right = rig.recording->right;
        start = findWindow (left);
        return start >= 0;
    }, 30000)) << "no music reached the device";

    for (int ch = 0; ch < c.channels; ++ch)
    {
        for (int side = 0; side < 2; ++side)
        {
            const auto& out = side == 0 ? left : right;
            const double share = (side == 0 ? c.left : c.right)[(size_t) ch];
            const auto tone = analyseTone (out.data() + start, window, toneHz[ch], deviceRate, amplitude);
            if (share > 0.0)
                EXPECT_NEAR (tone.levelDb, 20.0 * std::log10 (share), 0.5)
                    << "channel " << ch << " on the " << (side == 0 ? "left" : "right");
            else
                EXPECT_LT (tone.levelDb, -40.0) << "channel " << ch << " leaks to the " << (side == 0 ? "left" : "right");
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Sources, SurroundFoldDown,
                          ::testing::Values (Case { "Wav51", ".wav", 6, surroundLeft, surroundRight },
                                             Case { "Flac51", ".flac", 6, surroundLeft, surroundRight },
                                             Case { "Dsf51", ".dsf", 6, surroundLeft, surroundRight },
                                             Case { "Wav21", ".wav", 3, lfeLeft, lfeRight, speakers ({ Ch::left, Ch::right, Ch::LFE }) },
                                             Case { "Caf21", ".caf", 3, lfeLeft, lfeRight, speakers ({ Ch::left, Ch::right, Ch::LFE }), 0, true },
                                             Case { "Ogg30", ".ogg", 3, vorbisLeft, vorbisRight },
                                             Case { "Dsf31", ".dsf", 4, threeOneLeft, threeOneRight, {}, 5 },
                                             Case { "Flac21Masked", ".flac", 3, lfeLeft, lfeRight, {}, 0, false, "0x0B" },
                                             // A mask without its 0x is not taken, as decimal or as hex.
                                             Case { "Flac30MaskNotHex", ".flac", 3, lcrLeft, lcrRight, {}, 0, false, "11" },
                                             Case { "Flac31Masked", ".flac", 4, threeOneLeft, threeOneRight, {}, 0, false, "0x0f" },
                                             Case { "Dff31ChannelIds", ".dff", 4, threeOneLeft, threeOneRight, {}, 0, false, nullptr,
                                                    { "MLFT", "MRGT", "C   ", "LFE " } },
                                             Case { "Dff51ChannelIdsReordered", ".dff", 6, reorderedLeft, reorderedRight, {}, 0, false, nullptr,
                                                    { "MLFT", "MRGT", "LS  ", "RS  ", "C   ", "LFE " } },
                                             // A loudspeaker code of 65535 says the set-up is undefined: the ids name it.
                                             Case { "Dff51ChannelIdsUndefinedCode", ".dff", 6, reorderedLeft, reorderedRight, {}, 0, false, nullptr,
                                                    { "MLFT", "MRGT", "LS  ", "RS  ", "C   ", "LFE " }, 65535 },
                                             Case { "WavQuad", ".wav", 4, quadLeft, quadRight, juce::AudioChannelSet::quadraphonic() },
                                             Case { "Wav71", ".wav", 8, sevenOneLeft, sevenOneRight,
                                                    speakers ({ Ch::left, Ch::right, Ch::centre, Ch::LFE, Ch::leftSurround, Ch::rightSurround,
                                                                Ch::leftSurroundSide, Ch::rightSurroundSide }) },
                                             Case { "Wav712", ".wav", 10, sevenOneTwoLeft, sevenOneTwoRight,
                                                    speakers ({ Ch::left, Ch::right, Ch::centre, Ch::LFE, Ch::leftSurround, Ch::rightSurround,
                                                                Ch::leftSurroundSide, Ch::rightSurroundSide, Ch::topFrontLeft, Ch::topFrontRight }) },
                                             // A plain header names no speaker: the usual order, not the framework's SDDS guess.
                                             Case { "Wav61PlainHeader", ".wav", 7, sixOneLeft, sixOneRight, {}, 0, false, nullptr, {}, -1, true },
                                             Case { "WavTenUnnamed", ".wav", 10, firstTwoLeft, firstTwoRight },
                                             Case { "StereoWav", ".wav", 2, { 1, 0 }, { 0, 1 } },
                                             Case { "StereoDsf", ".dsf", 2, { 1, 0 }, { 0, 1 } }),
                          caseName);
} // namespace surroundfolddown
