// Ogg files through the engine: Vorbis keeps the framework's reader; Opus in a .ogg or .oga file,
// which that reader refuses, plays through the system decoder to its end and seeks; a damaged
// file is refused.

#include <gtest/gtest.h>
#include <optional>
#include "EngineRig.h"
#include "Utils/AudioIO/AudioFileOpener.h"
#include "Utils/AudioIO/ReaderValidation.h"

namespace oggopusplayback
{
using namespace korvotest;

struct OggCase
{
    const char* name;
    const char* fileName;
    const char* codec;      // empty: a damaged file
    const char* readerName; // the format that must read it
};

const OggCase cases[] = {
    { "VorbisOgg", "tone.ogg", "libvorbis", "Ogg-Vorbis file" },
    { "OpusOgg", "tone.ogg", "libopus", "CoreAudio" },
    { "OpusOga", "tone.oga", "libopus", "CoreAudio" },
    { "DamagedOgg", "broken.ogg", "", "" },
};

void PrintTo (const OggCase& c, std::ostream* os) { *os << c.name; }

juce::String quoted (const juce::File& f) { return "'" + f.getFullPathName() + "'"; }

class OggPlayback : public testing::TestWithParam<OggCase>
{
};

TEST_P (OggPlayback, ReaderLengthSeekAndEnd)
{
    const auto& c = GetParam();
    if (! haveTool ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";

    TempDir dir;
    const auto file = dir.file (c.fileName);
    const bool damaged = juce::String (c.codec).isEmpty();
    juce::int64 heldFrames = 0;
    if (damaged)
    {
        // An Ogg page header followed by bytes that are no page, no packet, no codec header.
        juce::MemoryOutputStream bytes;
        bytes.write ("OggS", 4);
        for (int i = 0; i < 4000; ++i)
            bytes.writeByte ((char) ((i * 37 + 11) & 0xff));
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getDataSize()));
    }
    else
    {
        // -f ogg: ffmpeg would otherwise pick its container from the name, and .oga is audio-only Ogg.
        ASSERT_EQ (0, runCommand ("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=3:r=48000 -c:a " + juce::String (c.codec)
                                  + " -f ogg " + quoted (file)));
        const auto reference = dir.file ("reference.f32");
        ASSERT_EQ (0, runCommand ("ffmpeg -nostdin -v error -y -i " + quoted (file) + " -ac 1 -f f32le " + quoted (reference)));
        heldFrames = (juce::int64) readRawFloats (reference).size();
        ASSERT_GT (heldFrames, 48000 * 2);
    }

    EngineRig rig (2.0);
    ASSERT_TRUE (setDeviceRate (rig, 48000.0));

    // The reader the engine's formats make, and the one the window's opener thread makes.
    juce::String whyNot;
    auto reader = korvo::createCheckedReader (rig.engine.formatManager, file, whyNot);
    std::optional<juce::String> openerReader;
    AudioFileOpener opener (rig.engine.formatManager);
    opener.open (file, [&] (AudioFileOpener::Result& r)
    {
        openerReader = r.reader != nullptr ? r.reader->getFormatName() : juce::String ("none: " + r.error);
    });
    ASSERT_TRUE (rig.runUntil ([&] { return openerReader.has_value(); }, 30000));
    if (damaged)
    {
        EXPECT_EQ (nullptr, reader);
        EXPECT_TRUE (openerReader->startsWith ("none: ")) << *openerReader;
        EXPECT_NE ("none: ", *openerReader) << "the opener gave no reason";
        EXPECT_FALSE (rig.engine.playMusicFile (trackFor (file), 0, nullptr));
        EXPECT_FALSE (rig.engine.isPlaying.load());
        return;
    }
    ASSERT_NE (nullptr, reader) << whyNot;
    EXPECT_EQ (juce::String (c.readerName), reader->getFormatName());
    EXPECT_EQ (juce::String (c.readerName), *openerReader);
    reader.reset();

    // A silent track after it: the Ogg track's end shows as the move to it.
    const auto after = dir.file ("after.wav");
    writePositionWav (after, 48000, 48000.0);
    const juce::Array<MusicFile> list { trackFor (file), trackFor (after) };
    rig.engine.setCurrentPlaybackFiles (list);
    ASSERT_TRUE (rig.engine.playMusicFile (list[0], 0, nullptr));
    ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.getAccuratePlaybackPosition() > 0.2; }, 30000)) << "it never played";
    EXPECT_NEAR ((double) heldFrames / 48000.0, rig.engine.getTransportLengthSeconds(), 0.5 / 48000.0);

    rig.engine.seekToPosition (2.0);
    ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.getAccuratePlaybackPosition() >= 2.0; }, 30000)) << "the seek did not land";
    EXPECT_EQ (0, rig.engine.currentIndex.load()) << "the seek ended the track";
    ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.currentIndex.load() == 1; }, 60000)) << "the track never ended";
}

INSTANTIATE_TEST_SUITE_P (Files, OggPlayback, testing::ValuesIn (cases),
                          [] (const testing::TestParamInfo<OggCase>& info) { return std::string (info.param.name); });
} // namespace oggopusplayback
