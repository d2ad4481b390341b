/*
 * Checks CoreAudioAudioFormat and its reader against real encoded files, with the ffmpeg command
 * line as the reference decoder. Fixtures makes one stereo sweep and encodes it on demand;
 * openReader, readRange and decodeAll turn a file into float samples that the tests compare. The
 * parameterised tests cover length, sample values and seeking for each entry in codecs, and the
 * plain tests cover reads past the end, format selection, streams, damaged files, tags and a local
 * URL. The last test starts this same executable again with an unusable libavformat, and the child
 * test before it does its work only in that second process.
 */
#include <gtest/gtest.h>

#include "Utils/AudioIO/CoreAudioAudioFormat.h"
#include "Platform/FFmpegInput.h"
#include "Support/TestUtil.h"

#include <cmath>
#include <mutex>

// Needed for LIBAVFORMAT_VERSION_MAJOR, from which the last test builds the name of its fake
// library.
extern "C"
{
#include <libavformat/version.h>
}

namespace coreaudioformattest
{
using Reader = CoreAudioAudioFormat::CoreAudioReader;

// Both the generated sweep and the expected lengths derive from this: 3.3 * 44100 = 145530 frames,
// or 158400 at 48000. The stream test has 145530 written out, so a change here must be made there
// too.
constexpr double sourceSeconds = 3.3;

struct Codec
{
    const char* name;     // file name of the fixture
    const char* args;     // ffmpeg encoder arguments
    int rate;             // decoded sample rate
    bool lossless = false; // the samples must equal the source's exactly
};

// An entry added here gets both parameterised tests. The name is also the key Fixtures::file looks
// up, so it must be unique, and its extension tells ffmpeg which container to write. The Opus rate
// differs from the 44100 source because Opus decodes at 48000.
const Codec codecs[] = {
    { "t.mp3", "-c:a libmp3lame -b:a 192k", 44100 },
    // No noise substitution: its random noise would differ between a full and a seeked decode.
    { "t.m4a", "-c:a aac -aac_pns 0 -b:a 160k", 44100 },
    { "t.opus", "-c:a libopus -b:a 128k", 48000 },
    { "t.ogg", "-c:a libvorbis -q:a 5", 44100 },
    { "alac.m4a", "-c:a alac", 44100, true },
    { "alac24.m4a", "-c:a alac -sample_fmt s32p", 44100, true },
    { "t.flac", "-c:a flac", 44100, true },
    { "t.wav", "-c:a pcm_s16le", 44100, true },
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Codec's namespace.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo (const Codec& c, std::ostream* os) { *os << c.name; }

juce::String q (const juce::File& f) { return f.getFullPathName().quoted(); }

// One set of fixtures per test process, each made on first use: a stereo sweep (different in
// each channel, so a shifted or swapped read shows) encoded with every codec.
class Fixtures
{
public:
    static Fixtures& get()
    {
        static Fixtures instance;
        return instance;
    }

    // The file's existence is the cache: the first call for a name encodes it, later calls return
    // the path at once. A name that is not in codecs runs nothing and yields a path to a file that
    // does not exist. After one failed command ok stays false, and the && then skips every further
    // encode.
    juce::File file (const juce::String& name)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto f = dir.file (name);
        if (! f.existsAsFile())
            for (auto& c : codecs)
                if (name == c.name)
                    ok = ok && korvotest::runCommand ("ffmpeg -v error -y -i " + q (dir.file ("src.wav")) + " " + c.args + " " + q (f)) == 0;
        return f;
    }

    // The command-line decoder's output as 16-bit interleaved samples.
    std::vector<juce::int16> reference (const juce::String& name)
    {
        // file() takes the mutex itself and std::mutex is not recursive, so this call must be made
        // without holding it.
        const auto source = file (name);
        const auto raw = dir.file (name + ".raw");
        if (! raw.existsAsFile())
            korvotest::runCommand ("ffmpeg -v error -y -i " + q (source) + " -f s16le -acodec pcm_s16le " + q (raw));
        juce::MemoryBlock block;
        raw.loadFileAsData (block);
        // Two bytes make one sample, so out holds frames * 2 values, left and right alternating.
        // If the decode failed and no raw file exists, the result is empty, which the caller's
        // size check catches.
        std::vector<juce::int16> out (block.getSize() / 2);
        std::memcpy (out.data(), block.getData(), out.size() * 2);
        return out;
    }

    bool ok = false;

private:
    Fixtures()
    {
        // ok starts false and becomes true only if sox exits with 0. Each channel gets its own
        // sweep range, and the gain keeps the peaks below full scale.
        ok = korvotest::runCommand ("sox -n -r 44100 -c 2 -b 16 " + q (dir.file ("src.wav")) + " synth " + juce::String (sourceSeconds)
                                    + " sine 200-5000 sine 300-3000 gain -6 2>/dev/null") == 0;
    }

    std::mutex mutex;
    korvotest::TempDir dir;
};

// Turns a reader that could not open its file into nullptr, so tests can check success and refusal
// through the pointer alone.
std::unique_ptr<Reader> openReader (const juce::File& f)
{
    auto r = std::make_unique<Reader> (f);
    return r->isUsable() ? std::move (r) : nullptr;
}

juce::AudioBuffer<float> readRange (juce::AudioFormatReader& r, juce::int64 start, int count)
{
    juce::AudioBuffer<float> b ((int) r.numChannels, count);
    // JUCE leaves a new buffer's contents undefined, so it is zeroed first and frames the reader
    // does not write compare as silence.
    b.clear();
    r.read (&b, 0, count, start, true, true);
    return b;
}

// Decodes front to back in blocks of 4096 frames and returns interleaved samples, so channel c of
// frame i is at i * channels + c. The last block is shortened: 145530 frames are 35 full blocks
// and one of 2170.
std::vector<float> decodeAll (juce::AudioFormatReader& r)
{
    const int ch = (int) r.numChannels;
    std::vector<float> out;
    const auto total = r.lengthInSamples;
    for (juce::int64 pos = 0; pos < total; pos += 4096)
    {
        const int n = (int) std::min<juce::int64> ((juce::int64) 4096, total - pos);
        auto b = readRange (r, pos, n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < ch; ++c)
                out.push_back (b.getSample (c, i));
    }
    return out;
}

class CoreAudioFormatDecode : public ::testing::TestWithParam<Codec>
{
};

// Length and rate are exact, and the samples equal the command-line decoder's over that length
// (it does not trim AAC's end padding, so only the common range is compared).
TEST_P (CoreAudioFormatDecode, LengthRateAndSamplesMatchReferenceDecoder)
{
    auto& fx = Fixtures::get();
    ASSERT_TRUE (fx.ok);
    const auto codec = GetParam();

    auto reader = openReader (fx.file (codec.name));
    ASSERT_NE (reader, nullptr) << codec.name;
    EXPECT_EQ (reader->getFormatName(), "CoreAudio");
    EXPECT_EQ ((int) reader->sampleRate, codec.rate);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    // Rounding matters because 3.3 has no exact binary form; a plain cast could land one frame
    // short of 145530.
    const auto expectedLength = (juce::int64) std::llround (sourceSeconds * codec.rate);
    EXPECT_EQ (reader->lengthInSamples, expectedLength) << codec.name;

    const auto ours = decodeAll (*reader);
    const auto ref = fx.reference (codec.name);
    // Has to be fatal, since the loop below indexes ref with positions from our own decode. The
    // factor 2 turns frames into interleaved samples.
    ASSERT_GE (ref.size(), (size_t) expectedLength * 2) << codec.name;

    int maxDiff = 0;
    size_t worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
    {
        // Scales the float back to 16 bits the way the reference is stored. A sample of 1.0
        // becomes 32768, one above the largest 16-bit value, and is limited to 32767.
        const int v = (int) juce::jlimit (-32768L, 32767L, std::lrint (ours[i] * 32768.0f));
        const int d = std::abs (v - (int) ref[i]);
        if (d > maxDiff)
        {
            maxDiff = d;
            worst = i;
        }
    }
    // Lossy codecs may differ by one 16-bit step, as two decoders can round differently; lossless
    // ones must match exactly. worst counts interleaved samples, so halving it gives the frame.
    EXPECT_LE (maxDiff, codec.lossless ? 0 : 1) << codec.name << " worst frame " << worst / 2;
}

// Reading a range after a jump gives the same samples as the same range of a full decode.
TEST_P (CoreAudioFormatDecode, SeekIsSampleAccurate)
{
    auto& fx = Fixtures::get();
    ASSERT_TRUE (fx.ok);
    const auto codec = GetParam();

    auto full = openReader (fx.file (codec.name));
    ASSERT_NE (full, nullptr);
    const auto all = decodeAll (*full);
    const auto length = full->lengthInSamples;

    // A second reader does all the jumps, so the state left by one seek carries into the next,
    // while the full decode comes from a reader that was read straight through.
    auto reader = openReader (fx.file (codec.name));
    ASSERT_NE (reader, nullptr);
    // The order mixes long jumps back and forward, the very start and the last 700 frames. 60500
    // lies inside the range just read from 60000, which covers 60000 to 61499, so it asks for a
    // short step back.
    const juce::int64 starts[] = { 100003, 17, length - 700, 44100 + 4095, 2048, 0, 60000, 60500, length / 2 };

    for (auto start : starts)
    {
        // Near the end the range shrinks: from length - 700 only 700 frames are read, which keeps
        // the index into all within bounds.
        const int n = (int) std::min<juce::int64> ((juce::int64) 1500, length - start);
        auto b = readRange (*reader, start, n);
        float maxDiff = 0;
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                maxDiff = std::max (maxDiff, std::abs (b.getSample (c, i) - all[(size_t) (start + i) * 2 + (size_t) c]));
        // Exact equality is intended even for lossy codecs, because both sides come from the same
        // decoder and must not depend on where reading began.
        EXPECT_EQ (maxDiff, 0.0f) << codec.name << " at " << start;
    }
}

// GoogleTest names may hold only letters, digits and underscores, so "t.m4a" becomes "t_m4a".
INSTANTIATE_TEST_SUITE_P (Codecs, CoreAudioFormatDecode, ::testing::ValuesIn (codecs),
                          [] (const auto& info)
                          { return juce::File::createLegalFileName (info.param.name).replaceCharacter ('.', '_').toStdString(); });

TEST (CoreAudioFormat, ReadAtOrBeyondLengthGivesSilenceAndTrue)
{
    auto& fx = Fixtures::get();
    ASSERT_TRUE (fx.ok);
    auto reader = openReader (fx.file ("t.m4a"));
    ASSERT_NE (reader, nullptr);

    juce::AudioBuffer<float> b (2, 512);
    for (auto start : { reader->lengthInSamples, reader->lengthInSamples + 10000 })
    {
        b.applyGain (0.0f);
        // The buffer is filled with 1.0 so that the silence checked below must have been written
        // by the reader; an untouched buffer would have a magnitude of 1.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), 1.0f, 512);
        // readSamples takes int pointers even for floating-point formats, hence the cast. Calling
        // it directly tests the reader's own handling of the end, without the framework's read()
        // around it.
        EXPECT_TRUE (reader->readSamples (reinterpret_cast<int* const*> (b.getArrayOfWritePointers()), 2, 0, start, 512));
        EXPECT_EQ (b.getMagnitude (0, 512), 0.0f);
    }

    // A read across the end keeps the audio before it and zeroes the rest.
    auto tail = readRange (*reader, reader->lengthInSamples - 100, 400);
    // The read starts 100 frames before the end and asks for 400, so frames 0 to 99 are audio and
    // 100 to 399 lie past the length.
    EXPECT_GT (tail.getMagnitude (0, 100), 0.0f);
    EXPECT_EQ (tail.getMagnitude (100, 300), 0.0f);
}

TEST (CoreAudioFormat, MonoSourceLeavesSecondDestinationChannelZero)
{
    korvotest::TempDir dir;
    const auto f = dir.file ("mono.mp3");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -f lavfi -i sine=f=500:d=1 -ac 1 -c:a libmp3lame " + q (f)), 0);
    auto reader = openReader (f);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 1u);

    // Two destination channels for a one-channel reader, both preset to 1.0, so the second is zero
    // afterwards only if the reader cleared it.
    juce::AudioBuffer<float> b (2, 4000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), 1.0f, 4000);
    reader->readSamples (reinterpret_cast<int* const*> (b.getArrayOfWritePointers()), 2, 0, 0, 4000);
    EXPECT_GT (b.getMagnitude (0, 0, 4000), 0.1f);
    EXPECT_EQ (b.getMagnitude (1, 0, 4000), 0.0f);
}

// Through a format manager that registers this format first: the extensions the framework
// reads itself are declined, the rest are ours.
TEST (CoreAudioFormat, DeclinesFrameworkExtensionsThroughFormatManager)
{
    auto& fx = Fixtures::get();
    ASSERT_TRUE (fx.ok);
    korvotest::TempDir dir;

    juce::AudioFormatManager manager;
    // The manager owns the format and tries formats in the order of registration. Registered
    // first, this one would win every file it accepts, so a framework reader in the table below
    // proves that it declined.
    manager.registerFormat (new CoreAudioAudioFormat(), false);
    manager.registerBasicFormats();

    struct Case
    {
        const char* source;
        const char* copyAs;
        bool ours;
    };
    const Case cases[] = {
        { "t.flac", "Song.FLAC", false }, { "t.wav", "a.wav", false },   { "t.ogg", "a.ogg", false },
        { "t.mp3", "a.mp3", true },       { "t.m4a", "a.M4A", true },    { "alac.m4a", "b.m4a", true },
        { "t.opus", "a.opus", true },
    };
    for (auto& c : cases)
    {
        // The copy gets the name under test; "Song.FLAC" and "a.M4A" check that extensions are
        // matched without regard to case.
        const auto copy = dir.file (c.copyAs);
        ASSERT_TRUE (fx.file (c.source).copyFileTo (copy));
        std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (copy));
        ASSERT_NE (reader, nullptr) << c.copyAs;
        EXPECT_EQ (reader->getFormatName() == "CoreAudio", c.ours) << c.copyAs << " read by " << reader->getFormatName();
    }

    CoreAudioAudioFormat format;
    EXPECT_EQ (format.getFormatName(), "CoreAudio");
    EXPECT_TRUE (format.getFileExtensions().contains (".m4b"));
    EXPECT_EQ (format.createWriterFor (nullptr, 44100, 2, 16, {}, 0), nullptr);
    EXPECT_EQ (format.createReaderFor (nullptr, true), nullptr);
}

TEST (CoreAudioFormat, ReadsNonFileStreamThroughTemporaryCopy)
{
    auto& fx = Fixtures::get();
    ASSERT_TRUE (fx.ok);

    juce::MemoryBlock data;
    ASSERT_TRUE (fx.file ("t.m4a").loadFileAsData (data));

    CoreAudioAudioFormat format;
    // The second argument of MemoryInputStream makes it keep its own copy of the data; the final
    // true lets the format delete the stream if opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (data, true), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 145530);

    // getTemporaryFile() belongs to the concrete reader, not to the framework's base class, hence
    // the cast.
    auto* ours = dynamic_cast<Reader*> (reader.get());
    ASSERT_NE (ours, nullptr);
    ASSERT_NE (ours->getTemporaryFile(), nullptr);
    // Copied by value, because the temporary file object goes away with the reader and the path is
    // still needed after the reset.
    const auto temp = ours->getTemporaryFile()->getFile();
    EXPECT_TRUE (temp.existsAsFile());

    // Same audio as the file reader.
    auto fromFile = openReader (fx.file ("t.m4a"));
    auto a = readRange (*reader, 30000, 1000);
    auto b = readRange (*fromFile, 30000, 1000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i));

    // Destroying the reader must also remove its temporary copy from disk.
    reader.reset();
    EXPECT_FALSE (temp.exists());

    // Garbage in memory: no reader, and the stream is still the caller's when asked so.
    juce::MemoryBlock junk (70000);
    // The fixed seed gives the same junk bytes in every run, so a failure can be repeated.
    juce::Random rng (7);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = (char) rng.nextInt (256);
    juce::MemoryInputStream junkStream (junk, false);
    // The stream lives on the stack and false is passed for deletion, so the format must leave it
    // alone even though opening fails.
    EXPECT_EQ (format.createReaderFor (&junkStream, false), nullptr);
}

// A stream that claims to be larger than the copy limit is declined without being read.
TEST (CoreAudioFormat, DeclinesOversizedStreamWithoutReadingIt)
{
    struct HugeStream : juce::InputStream
    {
        // The count lives outside the stream because the format deletes the stream when it
        // declines it; a member counter could not be read afterwards.
        int* reads;
        explicit HugeStream (int* r) : reads (r) {}
        // One byte above the limit, the smallest size that must be declined.
        juce::int64 getTotalLength() override { return CoreAudioAudioFormat::maxStreamCopyBytes + 1; }
        bool isExhausted() override { return false; }
        int read (void* dest, int n) override
        {
            ++*reads;
            std::memset (dest, 0, (size_t) n);
            return n;
        }
        juce::int64 getPosition() override { return 0; }
        bool setPosition (juce::int64) override { return true; }
    };

    int reads = 0;
    CoreAudioAudioFormat format;
    EXPECT_EQ (format.createReaderFor (new HugeStream (&reads), true), nullptr);
    EXPECT_EQ (reads, 0);
}

// Damaged input never crashes: it is refused, or whatever decodes is read to its end.
TEST (CoreAudioFormat, TruncatedAndCorruptFilesFailCleanly)
{
    auto& fx = Fixtures::get();
    ASSERT_TRUE (fx.ok);
    korvotest::TempDir dir;

    auto truncated = [&] (const char* source, const char* name, double fraction)
    {
        juce::MemoryBlock data;
        fx.file (source).loadFileAsData (data);
        const auto f = dir.file (name);
        // Keeps the leading part of the file, rounded down to whole bytes. The fixture is only
        // read, so other tests still get it intact.
        f.replaceWithData (data.getData(), (size_t) (data.getSize() * fraction));
        return f;
    };
    auto corrupted = [&] (const char* source, const char* name)
    {
        juce::MemoryBlock data;
        fx.file (source).loadFileAsData (data);
        juce::Random rng (42);
        // Leaves the first quarter intact so the file can still be recognised, then overwrites
        // every 97th byte. In a file of 97000 bytes that is 750 positions, starting at 24250.
        for (size_t i = data.getSize() / 4; i < data.getSize(); i += 97)
            data[i] = (char) rng.nextInt (256);
        const auto f = dir.file (name);
        f.replaceWithData (data.getData(), data.getSize());
        return f;
    };

    juce::MemoryBlock junk (50000);
    juce::Random rng (3);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = (char) rng.nextInt (256);
    dir.file ("junk.m4a").replaceWithData (junk.getData(), junk.getSize());
    dir.file ("empty.mp3").create();
    // A box header announcing 32 bytes of which only 12 exist. The literal is split because a hex
    // escape takes every hex digit after it, and the "f" of "ftyp" would otherwise become part of
    // \x20.
    dir.file ("header.m4a").replaceWithData ("\0\0\0\x20" "ftypM4A ", 12);

    const juce::File refused[] = { dir.file ("junk.m4a"), dir.file ("empty.mp3"), dir.file ("header.m4a"),
                                   truncated ("t.m4a", "half.m4a", 0.5) /* index comes last */ };
    for (auto& f : refused)
        EXPECT_EQ (openReader (f), nullptr) << f.getFileName();

    const juce::File damaged[] = { truncated ("t.mp3", "half.mp3", 0.5),  truncated ("t.flac", "half.flac", 0.6),
                                   truncated ("t.ogg", "half.ogg", 0.5),  truncated ("t.opus", "half.opus", 0.5),
                                   truncated ("t.wav", "half.wav", 0.5),  truncated ("alac.m4a", "x.m4a", 0.97),
                                   corrupted ("t.mp3", "bad.mp3"),        corrupted ("t.m4a", "bad.m4a"),
                                   corrupted ("t.flac", "bad.flac"),      corrupted ("t.ogg", "bad.ogg") };
    for (auto& f : damaged)
    {
        auto reader = openReader (f);
        if (reader == nullptr)
            continue;
        // A damaged header can announce any length, so at most ten seconds are read, 441000 frames
        // at 44100.
        const auto length = std::min<juce::int64> ((juce::int64) reader->lengthInSamples, (juce::int64) reader->sampleRate * 10);
        for (juce::int64 pos = 0; pos < length; pos += 8192)
        {
            // The block is not shortened at the end, so the last read usually runs past the length
            // and its extra frames are checked too.
            auto b = readRange (*reader, pos, 8192);
            for (int c = 0; c < b.getNumChannels(); ++c)
                for (int i = 0; i < b.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (b.getSample (c, i))) << f.getFileName();
        }
        readRange (*reader, length / 3, 1000); // and a seek back into the damage
    }
}

TEST (CoreAudioFormat, M4ATagsAppearAsMetadataValues)
{
    korvotest::TempDir dir;
    const auto f = dir.file ("tagged.m4a");
    // UTF-8 bytes for two non-ASCII letters, to show that tags are decoded as UTF-8. The literal
    // is split so that the "e" is not read as part of the hex escape before it.
    const auto title = juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f" "e Title");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -f lavfi -i sine=f=440:d=1 -c:a aac -metadata title=" + title.quoted()
                                      + " -metadata artist=\"Some Artist\""
                                      " -metadata album=\"An Album\" -metadata date=2021 -metadata track=3/12"
                                      " -metadata genre=Jazz -metadata composer=Someone "
                                      + q (f)),
               0);
    auto reader = openReader (f);
    ASSERT_NE (reader, nullptr);
    const auto& m = reader->metadataValues;
    EXPECT_EQ (m["Title"], title);
    EXPECT_EQ (m["Artist"], "Some Artist");
    EXPECT_EQ (m["Album"], "An Album");
    EXPECT_EQ (m["Year"], "2021");
    EXPECT_EQ (m["Track"], "3/12");
    EXPECT_EQ (m["Genre"], "Jazz");
    EXPECT_EQ (m["Composer"], "Someone");
    EXPECT_EQ (m["title"], m["Title"]); // keys compare without case
}

namespace
{
// A URL opened through FFmpeg's own protocols, served from 127.0.0.1 inside the test.
TEST (CoreAudioFormat, OpensUrlThroughFfmpegProtocols)
{
    auto& fx = Fixtures::get();
    ASSERT_TRUE (fx.ok);

    // Port 0: the server takes a free port and names it on its first line (unbuffered), so
    // neither a port another program holds nor a slow start on a loaded machine can fail it.
    juce::ChildProcess server;
    // The fx.file call in the argument list also encodes t.mp3 if needed, so the track exists
    // before the server starts.
    ASSERT_TRUE (server.start (juce::StringArray { "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                                   "--directory", fx.file ("t.mp3").getParentDirectory().getFullPathName() }));
    // Ends the server on every way out of the test, including a failed ASSERT, which returns from
    // the function. It is declared after server and therefore runs before server is destroyed.
    struct Stop
    {
        juce::ChildProcess& p;
        ~Stop() { p.kill(); }
    } stop { server };

    int port = 0;
    juce::String said;
    // A byte at a time: the framework reads the pipe through stdio, which waits for a full buffer.
    while (port == 0 && said.length() < 4096)
    {
        char c = 0;
        if (server.readProcessOutput (&c, 1) != 1)
            break;
        said += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
        // The port is parsed once the line is complete; reading earlier could take "80" from a
        // port such as 8000. The loop also ends when the pipe closes or after 4096 characters, and
        // the port is then still 0.
        if (c == '\n' && said.contains (" port "))
            port = said.fromFirstOccurrenceOf (" port ", false, false).getIntValue();
    }
    ASSERT_GT (port, 0) << said;

    const auto url = "http://127.0.0.1:" + juce::String (port) + "/t.mp3";
    Reader reader;
    ASSERT_TRUE (reader.initFromUrl (url, "VLC/3.0.20 LibVLC/3.0.20"));
    EXPECT_EQ (reader.impl->sourceMode, Reader::modeUrl);
    EXPECT_EQ ((int) reader.sampleRate, 44100);
    EXPECT_EQ (reader.numChannels, 2u);

    auto fromFile = openReader (fx.file ("t.mp3"));
    ASSERT_NE (fromFile, nullptr);
    auto a = readRange (reader, 0, 3000);
    auto b = readRange (*fromFile, 0, 3000);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;
    EXPECT_NE (reader.impl->lastReadMillis.load(), 0u);

    Reader refused;
    // The server runs but has no such file, so this checks a failed request rather than a failed
    // connection.
    EXPECT_FALSE (refused.initFromUrl ("http://127.0.0.1:" + juce::String (port) + "/missing.mp3", {}));
    EXPECT_FALSE (refused.isUsable());
}
} // namespace
} // namespace coreaudioformattest

// Without FFmpeg's libraries (missing or damaged) the player still starts: the formats that
// need them open nothing, every other part works, and the log says why once.
TEST (CoreAudioFormatChild, OpensNothingWithoutTheLibraries)
{
    // The variable carries the track's path and marks the process started by the test below. In a
    // normal run it is unset and the test skips itself.
    if (std::getenv ("KORVO_FFMPEG_CHILD") == nullptr)
        GTEST_SKIP() << "helper process of CoreAudioFormat.MissingLibrariesOpenNothingAndSayWhy";
    const juce::File track (juce::String (std::getenv ("KORVO_FFMPEG_CHILD")));
    EXPECT_FALSE (korvo::ffmpeg::FFmpegInput().openFile (track));
    EXPECT_FALSE (CoreAudioAudioFormat::CoreAudioReader (track).isUsable());
    CoreAudioAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (track), true));
    EXPECT_EQ (reader, nullptr);
    // The natively read formats do not need them.
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    reader.reset (manager.createReaderFor (track));
    ASSERT_NE (reader, nullptr);
    EXPECT_GT (reader->lengthInSamples, 0);
}

TEST (CoreAudioFormat, MissingLibrariesOpenNothingAndSayWhy)
{
    using namespace coreaudioformattest;
    // The track is made here, in the parent, where ffmpeg still finds its libraries. The variables
    // set in the command below reach the child alone.
    const auto track = Fixtures::get().file ("t.wav");
    ASSERT_TRUE (track.existsAsFile());
    korvotest::TempDir libs;
    // Found before the system's copy: a file that is not a library.
    ASSERT_TRUE (libs.file ("libavformat.so." + juce::String (LIBAVFORMAT_VERSION_MAJOR)).replaceWithText ("not a library"));
    int exitCode = -1;
    // The child is this same test binary, narrowed by the filter to the one helper test.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto output = korvotest::runShell ("LD_LIBRARY_PATH=" + libs.get().getFullPathName().quoted() + " KORVO_FFMPEG_CHILD="
                                                 + track.getFullPathName().quoted() + " " + self.getFullPathName().quoted()
                                                 + " --gtest_filter=CoreAudioFormatChild.OpensNothingWithoutTheLibraries 2>&1",
                                             &exitCode);
    EXPECT_EQ (exitCode, 0) << output;
    // The exit code is not enough: a skipped test, or a filter that matches nothing, also exits
    // with 0. This line shows that the helper really ran.
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    // Equal first and last positions mean the message occurs at most once. They are also equal, at
    // -1, when it is absent, so the next check is needed to require it.
    EXPECT_EQ (output.indexOf ("[FFmpeg] Not available"), output.lastIndexOf ("[FFmpeg] Not available")) << output;
    EXPECT_TRUE (output.contains ("[FFmpeg] Not available, formats it reads cannot be opened: ")) << output;
}
