#include "Audio/DsdTestHelpers.h"
#include "Audio/AudioThreadAllocations.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace dsdtest;
using dsdfixture::Bytes;

namespace
{
struct DsdCase
{
    const char* name;
    int dsdRate;
    int kind; // 3 DSF (LSB first), 4 DSF (MSB first), 2 DSDIFF, 1 disc image, 5 disc image in 2,064-byte sectors
    int expectedDecimation;
    int expectedDelay;
};

Bytes build (const DsdCase& f, juce::int64& expectedLength)
{
    if (f.kind == 1 || f.kind == 5)
    {
        dsdfixture::IsoOptions options;
        options.sectorSize = f.kind == 5 ? 2064 : 2048;
        expectedLength = 80 * 1176;
        return dsdfixture::makeSacdIso (twoIsoTracks (80, 30), options);
    }

    const int64_t bits = f.dsdRate; // one second
    expectedLength = 88200;
    auto channels = stereoSine (f.dsdRate, bits);

    if (f.kind == 2)
        return dsdfixture::makeDff (channels, (uint32_t) f.dsdRate);

    return dsdfixture::makeDsf (channels, (uint32_t) f.dsdRate, bits, f.kind == 4 ? 8 : 1);
}

class DsdPlayback : public ::testing::TestWithParam<DsdCase> {};
} // namespace

// Each container and rate plays as 88,200 Hz PCM of the right length, with each channel's sine
// at its frequency and level (a quarter of the one-bit swing comes out at half scale).
TEST_P (DsdPlayback, PlaysSineAtRightRateLengthFrequencyAndLevel)
{
    const auto& f = GetParam();
    juce::int64 expectedLength = 0;
    korvotest::TempDir dir;
    const auto file = dir.file (juce::String ("fixture") + (f.kind == 2 ? ".dff" : (f.kind == 1 || f.kind == 5) ? ".iso" : ".dsf"));
    ASSERT_TRUE (writeFile (file, build (f, expectedLength)));

    auto reader = openFile (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 88200.0);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_FALSE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, expectedLength);
    EXPECT_EQ (reader->getDecimation(), f.expectedDecimation);
    EXPECT_EQ (reader->getStartupDelay(), f.expectedDelay);
    EXPECT_EQ (reader->getFormatName(), "DSD (DSF/DFF/ISO)");

    const auto pcm = readRange (*reader, 0, (int) expectedLength);

    const auto left = findPeak (pcm, 0, 20000, 88200.0);
    const auto right = findPeak (pcm, 1, 20000, 88200.0);
    EXPECT_NEAR (left.frequency, leftFrequency, 0.01);
    EXPECT_NEAR (right.frequency, rightFrequency, 0.01);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (left.amplitude), juce::Decibels::gainToDecibels (2 * leftAmplitude), 0.2);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (right.amplitude), juce::Decibels::gainToDecibels (2 * rightAmplitude), 0.2);

    // The signal reaches the end of the announced length.
    EXPECT_GT (pcm.getMagnitude (0, (int) expectedLength - 2000, 1500), 0.4f);
}

INSTANTIATE_TEST_SUITE_P (Containers, DsdPlayback,
    ::testing::Values (DsdCase { "Dsf64", 2822400, 3, 32, 41 },
                       DsdCase { "Dsf128", 5644800, 3, 64, 41 },
                       DsdCase { "Dsf64MsbFirst", 2822400, 4, 32, 41 },
                       DsdCase { "Dff64", 2822400, 2, 32, 41 },
                       DsdCase { "Dff128", 5644800, 2, 64, 41 },
                       DsdCase { "Iso", 2822400, 1, 32, 41 },
                       DsdCase { "Iso2064", 2822400, 5, 32, 41 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Reading from a fresh reader at a position gives what contiguous reading gives there: seeks
// restart the filters at a block (DSF), frame (DSDIFF) or frame-start sector (disc) and skip
// forward exactly, so positions do not drift.
TEST_P (DsdPlayback, SeekLandsOnTheSameSamplesAsContiguousReading)
{
    const auto& f = GetParam();
    juce::int64 length = 0;
    korvotest::TempDir dir;
    const auto file = dir.file ("seek.bin");
    ASSERT_TRUE (writeFile (file, build (f, length)));

    auto contiguous = openFile (file);
    ASSERT_NE (contiguous, nullptr);
    const auto all = readRange (*contiguous, 0, (int) length);

    for (const juce::int64 target : { (juce::int64) 30000, (juce::int64) 61234, (juce::int64) 24020 })
    {
        auto reader = openFile (file);
        ASSERT_NE (reader, nullptr);
        const auto part = readRange (*reader, target, 2048);
        EXPECT_EQ (reader->getPcmPosition(), target + 2048);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2048; ++i)
                ASSERT_EQ (part.getSample (c, i), all.getSample (c, (int) target + i)) << "target " << target << " channel " << c << " sample " << i;

        // A short forward jump inside what the ring holds is served without restarting the filters.
        const auto after = readRange (*reader, target + 2048 + 100, 512);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (after.getSample (0, i), all.getSample (0, (int) target + 2148 + i));

        // Backwards: restarts and still lands exactly.
        const auto back = readRange (*reader, target - 5000, 1024);
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ (back.getSample (1, i), all.getSample (1, (int) target - 5000 + i));
    }
}

// Positions line up with the source from the first read on: reading in pieces gives exactly
// what one read gives, with no repositioning (and no repeated samples) after the first piece.
TEST (DsdFormat, ContiguousReadsFromTheStartNeedNoRepositioning)
{
    const auto bytes = dsdfixture::makeDsf (stereoSine (2822400, 2822400 / 4), 2822400, 2822400 / 4);
    auto whole = openFromMemory (bytes);
    auto pieces = openFromMemory (bytes);
    ASSERT_NE (whole, nullptr);
    ASSERT_NE (pieces, nullptr);

    const auto one = readRange (*whole, 0, 6000, 6000);
    const auto many = readRange (*pieces, 0, 6000, 1000);
    EXPECT_EQ (pieces->getPcmPosition(), 6000);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 6000; ++i)
            ASSERT_EQ (one.getSample (c, i), many.getSample (c, i)) << c << " " << i;

    // The ring's head after the start-up skip is the sine's start: the first samples are near
    // zero (a sine from phase 0), not the filters' settled output further on.
    EXPECT_LT (std::abs (one.getSample (0, 0)), 0.05f);
}

TEST (DsdFormat, FixedAnswersAndNoWriter)
{
    DsdAudioFormat format;
    EXPECT_EQ (format.getFormatName(), "DSD (DSF/DFF/ISO)");
    EXPECT_EQ (format.getFileExtensions(), juce::StringArray ({ ".dsf", ".dff", ".iso" }));
    EXPECT_EQ (format.getPossibleSampleRates(), juce::Array<int> ({ 88200 }));
    EXPECT_EQ (format.getPossibleBitDepths(), juce::Array<int> ({ 32 }));
    EXPECT_TRUE (format.canDoStereo());
    EXPECT_TRUE (format.canDoMono());
    EXPECT_TRUE (format.isCompressed());

    juce::MemoryOutputStream out;
    EXPECT_EQ (format.createWriterFor (&out, 88200.0, 2, 32, {}, 0), nullptr);
}

// Registered last in a manager after the basic formats, a .dsf file reaches this format.
TEST (DsdFormat, FormatManagerOpensDsdFilesByExtension)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    manager.registerFormat (new DsdAudioFormat(), false);

    korvotest::TempDir dir;
    const auto file = dir.file ("track.dsf");
    ASSERT_TRUE (writeFile (file, dsdfixture::makeDsf (stereoSine (2822400, 2822400 / 10), 2822400, 2822400 / 10)));

    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "DSD (DSF/DFF/ISO)");
    EXPECT_EQ (reader->lengthInSamples, 8820);
}

TEST (DsdFormat, DeclinesUnknownAndShortStreamsAndKeepsTheStreamWhenAsked)
{
    DsdAudioFormat format;
    EXPECT_EQ (format.createReaderFor (nullptr, true), nullptr);

    const Bytes cases[] = { Bytes { 'D', 'S', 'D', ' ', 28 },                 // shorter than 16 bytes
                            Bytes (64, 0x55),                                   // unknown bytes
                            Bytes (1100000, 0) };                               // no master TOC at either offset

    for (const auto& bytes : cases)
    {
        auto stream = std::make_unique<juce::MemoryInputStream> (bytes.data(), bytes.size(), false);
        EXPECT_EQ (format.createReaderFor (stream.get(), false), nullptr);
        EXPECT_EQ (stream->getPosition(), 0); // still ours, untouched
    }
}

namespace
{
std::vector<juce::File> leftoverTempEntries()
{
    std::vector<juce::File> found;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File::getSpecialLocation (juce::File::tempDirectory), false, "korvo_dsd_*",
                                                            juce::File::findFilesAndDirectories))
        found.push_back (entry.getFile());

    return found;
}
} // namespace

// A stream that is not a file is copied into a private folder (0700) as an exclusive 0600
// file with an unpredictable name; both are gone when the reader goes, opened or not.
TEST (DsdFormat, MemoryStreamUsesPrivateTemporaryCopyAndLeavesNothingBehind)
{
    const auto before = leftoverTempEntries();
    const auto bytes = dsdfixture::makeDsf (stereoSine (2822400, 2822400 / 10), 2822400, 2822400 / 10);

    juce::File copy;
    {
        auto reader = openFromMemory (bytes);
        ASSERT_NE (reader, nullptr);
        copy = reader->getTempFile();
        ASSERT_TRUE (copy.existsAsFile());
        EXPECT_TRUE (copy.getFileName().startsWith ("korvo_dsd_"));
        EXPECT_TRUE (copy.getFileName().endsWith (".tmp"));
        EXPECT_EQ (copy.getSize(), (juce::int64) bytes.size());

        struct stat fileInfo {}, folderInfo {};
        ASSERT_EQ (::stat (copy.getFullPathName().toRawUTF8(), &fileInfo), 0);
        ASSERT_EQ (::stat (copy.getParentDirectory().getFullPathName().toRawUTF8(), &folderInfo), 0);
        EXPECT_EQ (fileInfo.st_mode & 0777, 0600u);
        EXPECT_EQ (folderInfo.st_mode & 0777, 0700u);
        EXPECT_NE (copy.getParentDirectory(), juce::File::getSpecialLocation (juce::File::tempDirectory));

        // Two readers never share a name.
        auto other = openFromMemory (bytes);
        ASSERT_NE (other, nullptr);
        EXPECT_NE (other->getTempFile(), copy);

        const auto pcm = readRange (*reader, 0, 8820);
        EXPECT_NEAR (findPeak (pcm, 0, 500, 88200.0).frequency, leftFrequency, 0.01);
    }

    EXPECT_FALSE (copy.exists());
    EXPECT_FALSE (copy.getParentDirectory().exists());

    auto broken = bytes;
    dsdfixture::putLe (broken, 72, 0, 4); // block size 0
    EXPECT_EQ (openFromMemory (broken), nullptr);
    EXPECT_EQ (leftoverTempEntries().size(), before.size());
}

// Full-scale DSD reaches the integer limits without wrapping; the lowest value is -(2^31 - 1).
TEST (DsdFormat, FullScaleSaturatesSymmetrically)
{
    const int64_t bits = 2822400 / 10;
    std::vector<Bytes> channels { Bytes ((size_t) bits / 8, 0xff), Bytes ((size_t) bits / 8, 0x00) };
    auto reader = openFromMemory (dsdfixture::makeDsf (channels, 2822400, bits, 8));
    ASSERT_NE (reader, nullptr);

    std::vector<int> left (4000), right (4000);
    int* dest[] = { left.data(), right.data() };
    ASSERT_TRUE (reader->readSamples (dest, 2, 0, 0, 4000));

    EXPECT_EQ (left[3000], std::numeric_limits<int>::max());
    EXPECT_EQ (right[3000], -std::numeric_limits<int>::max());
    EXPECT_EQ (*std::min_element (right.begin(), right.end()), -std::numeric_limits<int>::max());
}

// A DSD rate outside the 44.1 kHz family still plays (with the ×32 converter) at 88,200 Hz,
// without overrunning the per-frame output buffers.
TEST (DsdFormat, RateOutsideTheFamilyUsesThe32xConverter)
{
    const int rate = 3072000;
    auto reader = openFromMemory (dsdfixture::makeDsf (stereoSine (rate, rate / 4), (uint32_t) rate, rate / 4));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 88200.0);
    EXPECT_EQ (reader->getDecimation(), 34);
    EXPECT_EQ (reader->lengthInSamples, rate / 4 / 34);

    const auto pcm = readRange (*reader, 0, (int) reader->lengthInSamples);
    EXPECT_GT (pcm.getMagnitude (0, 0, pcm.getNumSamples()), 0.3f);
}

// Once a file is open, decoding makes no heap call: contiguous reads across frames and DSF
// blocks, a short skip forward and seeks back and ahead all reuse what the reader set up, as a
// decoder feeding an audio device must.
TEST (DsdFormat, ReadsAndSeeksMakeNoHeapCalls)
{
    for (int rate : { 2822400, 11289600 })
    {
        const int64_t bits = rate; // one second
        const auto reader = openFromMemory (dsdfixture::makeDsf (stereoSine (rate, bits), (uint32_t) rate, bits));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> buffer (2, 4096);
        ASSERT_TRUE (reader->read (&buffer, 0, 4096, 0, true, true)); // the stream's own buffers

        korvotest::alloc::resetCounts();
        {
            korvotest::alloc::CallbackScope scope;

            for (juce::int64 pos = 4096; pos < 40000; pos += 4096)
                reader->read (&buffer, 0, 4096, pos, true, true);

            reader->read (&buffer, 0, 1000, 40100, true, true);
            reader->read (&buffer, 0, 4096, 1000, true, true);
            reader->read (&buffer, 0, 4096, 70000, true, true);
        }

        const auto counts = korvotest::alloc::counts();
        EXPECT_EQ (counts.news, 0) << "DSD rate " << rate;
        EXPECT_EQ (counts.deletes, 0) << "DSD rate " << rate;

        if (korvotest::alloc::countsMalloc())
        {
            EXPECT_EQ (counts.mallocs, 0) << "DSD rate " << rate;
            EXPECT_EQ (counts.frees, 0) << "DSD rate " << rate;
        }
    }
}
