/*
 * Checks which audio files are accepted for playback, and that an accepted one stays readable. The
 * first test hands made-up header values to korvo::describeUnplayableReader with no file involved.
 * The other two call korvo::createCheckedReader on files in a temporary folder: generated noise
 * must give no reader, while tracks encoded by ffmpeg must open and keep sounding after their file
 * is deleted. The last test also goes through AudioFileOpener, whose result arrives while the
 * message loop runs. Without ffmpeg the header and noise checks still run.
 */
#include <gtest/gtest.h>
#include "Utils/AudioIO/ReaderValidation.h"
#include "Utils/AudioIO/AudioFileOpener.h"
#include "Utils/AudioIO/CoreAudioAudioFormat.h"
#include "Support/TestUtil.h"

#include <limits>

namespace
{
// A reader whose header fields are set directly, as a crafted file would set them.
struct HeaderOnlyReader : juce::AudioFormatReader
{
    HeaderOnlyReader (int channels, double rate, int bits, juce::int64 length)
        : juce::AudioFormatReader (nullptr, "test")
    {
        // The cast turns -1 into 4294967295, so that row checks a huge channel count, not a
        // negative one.
        numChannels = (unsigned int) channels;
        sampleRate = rate;
        bitsPerSample = (unsigned int) bits;
        lengthInSamples = length;
    }
    // Reads fail for the accepted rows too, so acceptance in this test rests on the header fields
    // alone.
    bool readSamples (int* const*, int, int, juce::int64, int) override { return false; }
};
} // namespace

TEST (ReaderValidation, HostileHeadersAreRefusedWithTheirReason)
{
    // NaN compares false with every limit, so a plain "too low or too high" test would let it
    // through.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { int channels; double rate; int bits; juce::int64 length; const char* reason; };
    // An empty reason means the header must be accepted. Each refused row changes one field of the
    // first row, so the word it expects can only come from that field. Zero length is accepted,
    // and 8000 Hz passes where 7999 Hz does not.
    const Case cases[] = {
        { 2, 44100.0, 16, 44100, "" },
        { 1, 8000.0, 8, 0, "" },
        { 8, 768000.0, 32, 768000, "" },
        { -1, 44100.0, 16, 44100, "channel count" },
        { 0, 44100.0, 16, 44100, "channel count" },
        { 65535, 44100.0, 16, 44100, "channel count" },
        { 2, 0.0, 16, 44100, "sample rate" },
        { 2, nan, 16, 44100, "sample rate" },
        { 2, 7999.0, 16, 44100, "sample rate" },
        { 2, 1.0e9, 16, 44100, "sample rate" },
        { 2, 44100.0, 0, 44100, "bit depth" },
        { 2, 44100.0, 4096, 44100, "bit depth" },
        { 2, 44100.0, 16, -5, "length" },
        { 2, 44100.0, 16, std::numeric_limits<juce::int64>::max(), "length" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " ch, " + juce::String (c.rate) + " Hz, "
                      + juce::String (c.bits) + " bits, " + juce::String (c.length));
        const HeaderOnlyReader reader (c.channels, c.rate, c.bits, c.length);
        const auto reason = korvo::describeUnplayableReader (reader);
        if (*c.reason == 0) EXPECT_TRUE (reason.isEmpty()) << reason;
        else EXPECT_TRUE (reason.contains (c.reason)) << reason;
    }
}

namespace readervalidationtest
{
// The seed fixes the bytes, so a failing file can be made again from the number in its name.
juce::File noiseFile (const korvotest::TempDir& dir, int seed)
{
    juce::Random bytes (seed);
    juce::MemoryBlock block (300000);
    for (size_t i = 0; i < block.getSize(); ++i)
        block[i] = (char) bytes.nextInt (256);
    auto f = dir.file ("noise" + juce::String (seed) + ".mp3");
    f.replaceWithData (block.getData(), block.getSize());
    return f;
}
} // namespace readervalidationtest

// Random bytes named .mp3 hold stray frame sync words: the framework's MP3 reader takes them for
// a track of noise or silence. Real MP3s (a large cover tag first, MPEG-2 at 8 kHz, layer 2,
// variable rate) still open with that reader alone.
TEST (ReaderValidation, RandomBytesNamedMp3AreNoTrack)
{
    using namespace readervalidationtest;
    korvotest::TempDir dir;
    juce::AudioFormatManager engineFormats; // the engine's order
    engineFormats.registerFormat (new CoreAudioAudioFormat(), false);
    engineFormats.registerBasicFormats();
    for (int seed = 1; seed <= 4; ++seed)
    {
        juce::String whyNot;
        const auto f = noiseFile (dir, seed);
        EXPECT_EQ (korvo::createCheckedReader (engineFormats, f, whyNot), nullptr) << f.getFileName() << " " << whyNot;
    }

    // The noise half has already run by this point; the skip leaves out only the encoded files.
    if (korvotest::runCommand ("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is needed for the real MP3s";
    const auto q = [] (const juce::File& f) { return f.getFullPathName().quoted(); };
    const auto src = dir.file ("src.wav"), cover = dir.file ("cover.bmp");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=3 -ac 2 " + q (src)), 0);
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i testsrc=size=400x300 -frames:v 1 " + q (cover)), 0);
    // {cover} is swapped for the quoted picture path; the other rows have nothing to swap. The
    // picture is copied uncompressed: 400 x 300 pixels at 3 bytes each put about 360,000 bytes of
    // tag before the first audio frame.
    const struct { const char* name; const char* args; } real[] = {
        { "tagged.mp3", "-i {cover} -map 0 -map 1 -c:v copy -c:a libmp3lame -b:a 128k -id3v2_version 3 -metadata title=T" },
        { "low.mp3", "-c:a libmp3lame -ar 8000 -b:a 8k" },
        { "layer2.mp3", "-c:a mp2 -f mp2" },
        { "vbr.mp3", "-c:a libmp3lame -q:a 4" },
    };
    // CoreAudioAudioFormat is left out here so that it cannot open a file in place of the
    // framework's MP3 reader; the format name checked below confirms which one did.
    juce::AudioFormatManager basicFormats;
    basicFormats.registerBasicFormats();
    for (auto& r : real)
    {
        const auto f = dir.file (r.name);
        ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -i " + q (src) + " "
                                          + juce::String (r.args).replace ("{cover}", q (cover)) + " " + q (f)), 0) << r.name;
        juce::String whyNot;
        auto reader = korvo::createCheckedReader (basicFormats, f, whyNot);
        ASSERT_NE (reader, nullptr) << r.name << " " << whyNot;
        EXPECT_EQ (reader->getFormatName(), "MP3 file") << r.name;
    }
}

// A track whose file is deleted (or moved away) while it plays reads on to its end, as the open
// file is still there to read: with the framework's decoders and with FFmpeg's, opened as the
// engine opens a queued track and as the opener opens a file from outside.
TEST (ReaderValidation, ATrackWhoseFileIsDeletedPlaysOnToItsEnd)
{
    if (korvotest::runCommand ("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is needed for the encoded tracks";
    korvotest::TempDir dir;
    const auto q = [] (const juce::File& f) { return f.getFullPathName().quoted(); };
    const auto src = dir.file ("src.wav");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=4 -ac 2 " + q (src)), 0);

    juce::AudioFormatManager engineFormats;
    engineFormats.registerFormat (new CoreAudioAudioFormat(), false);
    engineFormats.registerBasicFormats();

    // Played block by block, the file deleted half a second in: the level of the last second.
    const auto levelAfterDeletion = [] (juce::AudioFormatReader& reader, const juce::File& f)
    {
        const auto rate = reader.sampleRate;
        juce::AudioBuffer<float> block (2, 4096);
        double sum = 0.0;
        int samples = 0;
        for (juce::int64 pos = 0; pos + 4096 <= (juce::int64) (3.5 * rate); pos += 4096)
        {
            // True for exactly one block, the one holding the half-second mark. At 44100 Hz the
            // mark is frame 22050, so the file goes just before the block at 20480 is read.
            if (pos <= (juce::int64) (0.5 * rate) && pos + 4096 > (juce::int64) (0.5 * rate))
                EXPECT_TRUE (f.deleteFile());
            // Without this, a read that delivers nothing would leave the previous block's tone to
            // be measured again.
            block.clear();
            reader.read (&block, 0, 4096, pos, true, true);
            // Blocks that start before 2.5 s add nothing. At 44100 Hz the sum covers the ten
            // blocks from frame 110592 to 151552, well after the deletion.
            for (int i = 0; pos >= (juce::int64) (2.5 * rate) && i < 4096; ++i, ++samples)
                sum += (double) block.getSample (0, i) * block.getSample (0, i);
        }
        return samples > 0 ? std::sqrt (sum / samples) : 0.0;
    };

    const struct { const char* name; const char* args; } tracks[] = {
        { "t.flac", "-c:a flac" }, { "t.ogg", "-c:a libvorbis" }, { "t.wav", "-c:a pcm_s16le" },
        { "t.mp3", "-c:a libmp3lame" }, { "t.m4a", "-c:a aac" },
    };
    for (auto& t : tracks)
    {
        SCOPED_TRACE (t.name);
        // Two copies are needed, as each measurement deletes the file it plays.
        const auto queued = dir.file (t.name), opened = dir.file (juce::String ("opened-") + t.name);
        for (auto& f : { queued, opened })
            ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -i " + q (src) + " " + t.args + " " + q (f)), 0);

        juce::String whyNot;
        auto reader = korvo::createCheckedReader (engineFormats, queued, whyNot);
        ASSERT_NE (reader, nullptr) << whyNot;
        EXPECT_GT (levelAfterDeletion (*reader, queued), 0.05) << "queued"; // the tone, not silence

        std::unique_ptr<juce::AudioFormatReader> fromOpener;
        bool done = false;
        // Declared after fromOpener and done, so it is destroyed before the variables its callback
        // writes to. A result without a reader still sets done, and then fails at the null check
        // instead of timing out.
        AudioFileOpener opener (engineFormats);
        opener.open (opened, [&] (AudioFileOpener::Result& r) { fromOpener = std::move (r.reader); done = true; });
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return done; }, 30000));
        ASSERT_NE (fromOpener, nullptr);
        EXPECT_GT (levelAfterDeletion (*fromOpener, opened), 0.05) << "opened from outside";
    }
}
