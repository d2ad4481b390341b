// Stream properties read from headers against what the decoders report for the same files, and
// the scan's rows for files whose headers are cut short or lie.

#include <gtest/gtest.h>

#include "LibraryScanFixture.h"
#include "Library/AudioMetadataReader.h"
#include "Library/HeadCachedFileStream.h"
#include "Library/StreamHeaderProbe.h"
#include "Utils/AudioIO/CoreAudioAudioFormat.h"
#include "Utils/AudioIO/ReaderValidation.h"

#include <chrono>
#include <fstream>
#include <vector>

using namespace libscantest;

namespace headerprobetest
{
juce::String quoted (const juce::File& f) { return "'" + f.getFullPathName().replace ("'", "'\\''") + "'"; }

struct Decoded
{
    double rate = 0;
    juce::int64 length = -1;
    int channels = 0;
};

// What the player's decoders (the system decoder first, as the scan registers them) report,
// opened as the player opens them (a cut-off FLAC is as long as its frames).
Decoded decode (const juce::File& f)
{
    juce::AudioFormatManager formats;
    formats.registerFormat (new CoreAudioAudioFormat(), true);
    formats.registerBasicFormats();
    juce::String whyNot;
    const auto reader = korvo::createCheckedReader (formats, f, whyNot);
    if (reader == nullptr)
        return {};
    return { reader->sampleRate, reader->lengthInSamples, (int) reader->numChannels };
}

bool probeFile (const juce::File& f, StreamHeaderProbe::Properties& p)
{
    HeadCachedFileStream in (f, 128 * 1024);
    return in.openedOk() && StreamHeaderProbe::probe (in, f.getFileExtension(), p);
}

struct Fixture
{
    const char* name;
    const char* source;  // a sox command writing {src}
    const char* command; // writes {out} from {src}
    int frame;           // samples in one frame of the codec: the largest difference allowed
    bool fromHeaders;    // the probe must read it without a decoder
};

// {src} and {out} filled in, run; false when the command fails.
bool make (const korvotest::TempDir& dir, const Fixture& c, juce::File& out)
{
    const auto src = dir.file (juce::String (c.name) + ".wav");
    out = dir.file (c.name);
    auto fill = [&] (const char* text)
    {
        return juce::String (text).replace ("{src}", quoted (src)).replace ("{out}", quoted (out)) + " >/dev/null 2>&1";
    };
    return korvotest::runCommand (fill (c.source)) == 0 && korvotest::runCommand (fill (c.command)) == 0;
}

#define PROBE_STEREO_TONE "sox -q -n -r 44100 -c 2 -b 16 {src} synth 3 sine 440 vol 0.5"
// Loud noise and near silence in turn: a VBR encoder's frames differ in size all through.
#define PROBE_SWELLING_NOISE "sox -q -n -r 44100 -c 2 -b 16 {src} synth 30 pinknoise tremolo 0.5 100"

const Fixture fixtures[] = {
    { "cbr.mp3", PROBE_STEREO_TONE, "lame --quiet -b 128 {src} {out}", 1152, true },
    { "vbr.mp3", PROBE_SWELLING_NOISE, "lame --quiet -V 2 {src} {out}", 1152, true },
    { "ffmpeg.mp3", PROBE_STEREO_TONE, "ffmpeg -nostdin -v error -y -i {src} -c:a libmp3lame -b:a 192k {out}", 1152, true },
    { "mpeg2-mono.mp3", "sox -q -n -r 22050 -c 1 -b 16 {src} synth 4 sine 300", "lame --quiet -b 32 {src} {out}", 576, true },
    // Without the Xing/LAME frame: a constant bit rate gives the length from the file size...
    { "cbr-untagged.mp3", PROBE_SWELLING_NOISE, "lame --quiet -t -b 128 {src} {out}", 1152, true },
    // ...a short VBR stream is counted frame by frame...
    { "vbr-untagged-short.mp3", "sox -q -n -r 44100 -c 2 -b 16 {src} synth 4 pinknoise tremolo 1 100",
      "lame --quiet -t -V 2 {src} {out}", 1152, true },
    // ...and a long one has no length in its headers at all.
    { "vbr-untagged-long.mp3", PROBE_SWELLING_NOISE, "lame --quiet -t -V 0 {src} {out}", 1152, false },
    { "a.flac", PROBE_STEREO_TONE, "flac --silent -f -o {out} {src}", 0, true },
    { "hires.flac", "sox -q -n -r 96000 -c 2 -b 24 {src} synth 2 sine 1000", "flac --silent -f -o {out} {src}", 0, true },
    { "a.ogg", PROBE_STEREO_TONE, "oggenc -Q -o {out} {src}", 2048, true },
    { "mono.ogg", "sox -q -n -r 32000 -c 1 -b 16 {src} synth 3 sine 500", "oggenc -Q -o {out} {src}", 2048, true },
    { "a.opus", PROBE_STEREO_TONE, "opusenc --quiet {src} {out}", 960, true },
    { "ffmpeg.opus", PROBE_STEREO_TONE, "ffmpeg -nostdin -v error -y -i {src} -c:a libopus -b:a 64k {out}", 960, true },
    { "a.m4a", PROBE_STEREO_TONE, "ffmpeg -nostdin -v error -y -i {src} -c:a aac -b:a 128k {out}", 1024, true },
    { "faststart.m4a", PROBE_SWELLING_NOISE, "ffmpeg -nostdin -v error -y -i {src} -c:a aac -b:a 96k -movflags +faststart {out}", 1024, true },
    { "mono48k.m4a", "sox -q -n -r 48000 -c 1 -b 16 {src} synth 2 sine 700", "ffmpeg -nostdin -v error -y -i {src} -c:a aac {out}", 1024, true },
};

void expectLike (const StreamHeaderProbe::Properties& p, const Decoded& d, int frame, const juce::String& name)
{
    EXPECT_EQ (p.sampleRate, d.rate) << name;
    EXPECT_EQ (p.numChannels, d.channels) << name;
    EXPECT_LE (std::abs (p.lengthInSamples - d.length), (juce::int64) frame)
        << name << ": " << p.lengthInSamples << " from the headers, " << d.length << " decoded";
}

// Overwrites bytes at `offset` of the file.
void patch (const juce::File& f, juce::int64 offset, const std::vector<juce::uint8>& bytes)
{
    std::fstream s (f.getFullPathName().toRawUTF8(), std::ios::in | std::ios::out | std::ios::binary);
    s.seekp (offset);
    for (auto b : bytes)
        s.put ((char) b);
}

juce::int64 find (const juce::File& f, const char* text)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    const auto* begin = (const char*) data.getData();
    const auto* end = begin + data.getSize();
    const auto* at = std::search (begin, end, text, text + std::strlen (text));
    return at == end ? -1 : (juce::int64) (at - begin);
}
} // namespace headerprobetest

namespace hp = headerprobetest;

TEST (StreamHeaderProbe, LengthRateAndChannelsMatchTheDecoders)
{
    korvotest::TempDir dir;
    for (const auto& c : hp::fixtures)
    {
        juce::File f;
        ASSERT_TRUE (hp::make (dir, c, f)) << c.name;
        const auto decoded = hp::decode (f);
        ASSERT_GT (decoded.length, 0) << c.name;

        StreamHeaderProbe::Properties p;
        const bool read = hp::probeFile (f, p);
        EXPECT_EQ (read, c.fromHeaders) << c.name;
        if (read)
            hp::expectLike (p, decoded, c.frame, c.name);
    }
}

// Files cut short or with headers that claim another length: the probe stays within its reads,
// and what the scan stores is what the decoders report.
TEST (StreamHeaderProbe, TruncatedAndLyingFilesGetTheDecodersLength)
{
    korvotest::TempDir dir;
    const auto root = dir.file ("Music");
    root.createDirectory();

    struct Damage
    {
        const char* name;
        int fixture; // index into the fixtures
        std::function<void (const juce::File&)> apply;
    };

    auto truncateToHalf = [] (const juce::File& f)
    {
        juce::MemoryBlock data;
        f.loadFileAsData (data);
        f.replaceWithData (data.getData(), data.getSize() / 2);
    };
    // The frame count of the Xing header (flags say frames and bytes follow). Kept as a vector:
    // a list's array would end with the line that builds the table.
    auto xingFrames = [] (std::vector<juce::uint8> value)
    {
        return [value] (const juce::File& f)
        {
            auto at = hp::find (f, "Xing");
            if (at < 0)
                at = hp::find (f, "Info");
            ASSERT_GE (at, 0);
            hp::patch (f, at + 8, value);
        };
    };

    const Damage damages[] = {
        { "cut-vbr.mp3", 1, truncateToHalf },
        { "cut-cbr.mp3", 0, truncateToHalf },
        { "cut.flac", 7, truncateToHalf },
        { "cut.ogg", 9, truncateToHalf },
        { "cut.opus", 11, truncateToHalf },
        { "cut-faststart.m4a", 14, truncateToHalf },
        { "frames-huge.mp3", 1, xingFrames ({ 0x7f, 0xff, 0xff, 0xff }) },
        { "frames-one.mp3", 1, xingFrames ({ 0, 0, 0, 1 }) },
        { "frames-tenth.mp3", 0, xingFrames ({ 0, 0, 0, 12 }) },
        // STREAMINFO's 36-bit sample count at its largest.
        { "samples-huge.flac", 7, [] (const juce::File& f) { hp::patch (f, 8 + 13, { 0x0f, 0xff, 0xff, 0xff, 0xff }); } },
        // mdhd's duration (version 0) at its largest.
        { "duration-huge.m4a", 14, [] (const juce::File& f)
          {
              const auto at = hp::find (f, "mdhd");
              ASSERT_GE (at, 0);
              hp::patch (f, at + 4 + 16, { 0xff, 0xff, 0xff, 0xf0 });
          } },
    };

    juce::StringArray names;
    for (const auto& d : damages)
    {
        juce::File f;
        ASSERT_TRUE (hp::make (dir, hp::fixtures[d.fixture], f)) << d.name;
        const auto target = root.getChildFile (d.name);
        ASSERT_TRUE (f.moveFileTo (target));
        d.apply (target);
        names.add (d.name);

        const auto start = std::chrono::steady_clock::now();
        StreamHeaderProbe::Properties p;
        const bool read = hp::probeFile (target, p);
        EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), 2.0) << d.name;
        if (read)
            hp::expectLike (p, hp::decode (target), hp::fixtures[d.fixture].frame, d.name);
    }

    auto lib = openLibrary (dir.file ("library.db"), { root });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);
    juce::Array<MusicFile> rows;
    lib->database->queryTracks ({}, "id", 0, -1, rows);

    for (int i = 0; i < names.size(); ++i)
    {
        const auto file = root.getChildFile (names[i]);
        const auto decoded = hp::decode (file);
        const MusicFile* row = nullptr;
        for (auto& r : rows)
            if (r.filePath == file.getFullPathName())
                row = &r;

        if (decoded.length < 0 || decoded.rate <= 0 || decoded.length > (juce::int64) (decoded.rate * 24 * 3600))
        {
            // A decoder that refuses the file, or a length no checked reader accepts: no row.
            EXPECT_EQ (row, nullptr) << names[i];
            continue;
        }
        ASSERT_NE (row, nullptr) << names[i];
        const double frameSeconds = hp::fixtures[damages[i].fixture].frame / decoded.rate + 1e-6;
        EXPECT_NEAR (row->duration, (double) decoded.length / decoded.rate, frameSeconds) << names[i];
        EXPECT_EQ (row->sampleRate, (int) decoded.rate) << names[i];
    }
}

// Tags, format names and bit rates of files read from their headers are the ones a decoder's
// path gives, so the rows do not change with the way the file was read.
TEST (StreamHeaderProbe, RowsFromHeadersMatchRowsFromDecoders)
{
    korvotest::TempDir dir;
    for (const auto& c : hp::fixtures)
    {
        if (! c.fromHeaders)
            continue;
        juce::File f;
        ASSERT_TRUE (hp::make (dir, c, f)) << c.name;
        ASSERT_EQ (korvotest::runCommand ("ffmpeg -nostdin -v error -y -i " + hp::quoted (f) + " -map_metadata -1 -c copy "
                                          "-metadata 'title=T " + juce::String (c.name) + "' -metadata artist=A -metadata album=B "
                                          "-metadata track=3 " + hp::quoted (f.getSiblingFile (juce::String ("t-") + c.name))
                                          + " >/dev/null 2>&1"),
                   0) << c.name;
        const auto tagged = f.getSiblingFile (juce::String ("t-") + c.name);

        juce::AudioFormatManager formats;
        formats.registerFormat (new CoreAudioAudioFormat(), true);
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (tagged));
        ASSERT_NE (reader, nullptr) << c.name;
        MusicFile viaDecoder, viaHeaders;
        AudioMetadataReader::populateMusicFile (reader.get(), viaDecoder, tagged);

        HeadCachedFileStream in (tagged, 128 * 1024);
        StreamHeaderProbe::Properties p;
        ASSERT_TRUE (StreamHeaderProbe::probe (in, tagged.getFileExtension(), p)) << c.name;
        AudioMetadataReader::populateFromHeaders (p, in, viaHeaders, tagged);

        EXPECT_EQ (viaHeaders.title, "T " + juce::String (c.name)) << c.name;
        EXPECT_EQ (viaHeaders.title, viaDecoder.title) << c.name;
        EXPECT_EQ (viaHeaders.artist, viaDecoder.artist) << c.name;
        EXPECT_EQ (viaHeaders.album, viaDecoder.album) << c.name;
        EXPECT_EQ (viaHeaders.trackNumber, viaDecoder.trackNumber) << c.name;
        EXPECT_EQ (viaHeaders.format, viaDecoder.format) << c.name;
        EXPECT_EQ (viaHeaders.audioQuality, viaDecoder.audioQuality) << c.name;
        // The bit rate follows the length, which may differ by up to a frame.
        const auto kbps = [] (const juce::String& s) { return s.upToFirstOccurrenceOf (" ", false, false).getIntValue(); };
        EXPECT_NEAR (kbps (viaHeaders.bitrate), kbps (viaDecoder.bitrate), 1 + kbps (viaDecoder.bitrate) / 20) << c.name;
    }
}
