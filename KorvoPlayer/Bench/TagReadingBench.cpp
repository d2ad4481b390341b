/*
 * Times the reading of tags from small files made on first use by command-line encoders, plus one
 * MP3 tag assembled by hand. files() builds the set once in a temporary folder, and each captured
 * benchmark turns its extension into a path there. A format whose file is absent is skipped with
 * an error. The timed loop passes the path and a reader with fixed properties to
 * populateMusicFile.
 */
#include <benchmark/benchmark.h>

#include "Library/AudioMetadataReader.h"

// Tag reading cost per scanned file: populateMusicFile on encoder-written files of the common
// formats (file contents in the OS cache), with a reader stand-in so only tag work is measured.

namespace
{
// Has no stream and decodes nothing; its fixed fields describe the same format and five-second
// length as the generated source.
class StandInReader : public juce::AudioFormatReader
{
public:
    StandInReader() : juce::AudioFormatReader (nullptr, "Stand-in")
    {
        sampleRate = 44100.0;
        lengthInSamples = 44100 * 5;
        bitsPerSample = 16;
        numChannels = 2;
    }
    bool readSamples (int* const*, int, int, juce::int64, int) override { return false; }
};

struct Files
{
    Files()
    {
        const auto src = dir.getChildFile ("src.wav").getFullPathName();
        // Has to run first, since every encoder below takes this WAV as input.
        run ("sox -q -n -r 44100 -c 2 -b 16 '" + src + "' synth 5 sine 440");
        // The spaces at both ends let the string be spliced between other arguments.
        const juce::String tags = " -metadata 'title=\xe5\xa4\x9c\xe6\x9b\xb2' -metadata artist=Artist -metadata album=Album -metadata track=3 -metadata date=2001 ";
        run ("lame --quiet -b 192 --id3v2-utf16 --tt '\xe5\xa4\x9c\xe6\x9b\xb2' --ta Artist --tl Album --tn 3 '" + src + "' '" + path ("mp3") + "'");
        run ("flac --silent -f -T 'TITLE=\xe5\xa4\x9c\xe6\x9b\xb2' -T ARTIST=Artist -o '" + path ("flac") + "' '" + src + "'");
        run ("oggenc -Q -t 'Title' -a Artist -o '" + path ("ogg") + "' '" + src + "'");
        run ("ffmpeg -v error -y -i '" + src + "' -c:a aac" + tags + "'" + path ("m4a") + "'");
        run ("ffmpeg -v error -y -i '" + src + "'" + tags + "'" + path ("wav") + "'");

        // An old-style tag: GBK text in Latin-1 frames, decoded through the legacy converters.
        const unsigned char gbk[] = { 0xd6, 0xd0, 0xce, 0xc4, 0xb8, 0xe8, 0xc7, 0xfa };
        juce::MemoryOutputStream frames;
        for (auto* id : { "TIT2", "TPE1", "TALB" })
        {
            frames.write (id, 4);
            // The frame size counts the encoding byte and the text, here 1 + 8 = 9, but not the
            // ten-byte frame header. ID3v2.3 stores it as a plain big-endian integer, unlike the
            // tag size below.
            frames.writeIntBigEndian (1 + (int) sizeof (gbk));
            frames.writeShort (0);
            frames.writeByte (0);
            frames.write (gbk, sizeof (gbk));
        }
        juce::MemoryOutputStream tag;
        // The length is given explicitly because the header contains zero bytes.
        tag.write ("ID3\x03\x00\x00", 6);
        const auto size = (int) frames.getDataSize();
        // The tag size is written as four bytes of seven bits each, high bit clear. Three frames
        // of 19 bytes make 57, stored as 0, 0, 0, 57.
        for (int shift : { 21, 14, 7, 0 })
            tag.writeByte ((char) ((size >> shift) & 0x7f));
        tag << frames;
        juce::File (path ("gbk.mp3")).replaceWithData (tag.getData(), tag.getDataSize());
    }

    ~Files() { dir.deleteRecursively(); }

    juce::String path (const char* ext) const { return dir.getChildFile (juce::String ("a.") + ext).getFullPathName(); }

    // Output and exit status are dropped; a missing encoder shows up later as a missing file.
    static void run (const juce::String& cmd) { std::system ((cmd + " >/dev/null 2>&1").toRawUTF8()); }

    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("korvo_tagbench", "");
    // Initialised after dir and before the constructor body, so the folder is created before any
    // command writes into it.
    bool made = dir.createDirectory().wasOk();
};

Files& files()
{
    static Files f;
    return f;
}

void BM_PopulateTrack (benchmark::State& state, const char* ext)
{
    const juce::File file (files().path (ext));
    if (! file.existsAsFile())
    {
        state.SkipWithError ("encoder not available");
        return;
    }

    StandInReader reader;
    for (auto _ : state)
    {
        // A new track each pass, so no fields carry over from the previous read.
        MusicFile track;
        AudioMetadataReader::populateMusicFile (&reader, track, file);
        benchmark::DoNotOptimize (track.title);
    }
}
BENCHMARK_CAPTURE (BM_PopulateTrack, mp3, "mp3");
BENCHMARK_CAPTURE (BM_PopulateTrack, flac, "flac");
BENCHMARK_CAPTURE (BM_PopulateTrack, ogg, "ogg");
BENCHMARK_CAPTURE (BM_PopulateTrack, m4a, "m4a");
BENCHMARK_CAPTURE (BM_PopulateTrack, wav, "wav");
BENCHMARK_CAPTURE (BM_PopulateTrack, mp3_gbk_tag, "gbk.mp3");
} // namespace
