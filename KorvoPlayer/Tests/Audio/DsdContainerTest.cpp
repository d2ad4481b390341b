/*
 * Feeds synthetic DSF, DSDIFF and SACD images, intact and damaged, to the three container parsers
 * and to the reader built on them. Builders from dsdfixture make a valid image in memory, and a
 * test then overwrites fields at known offsets or cuts the image short. Opened runs one parser
 * directly, for its result, error text and fields; openFromMemory goes through the reader, where a
 * refused image shows as a null pointer. The offsets used here follow the layouts that makeDsf,
 * makeDff and makeSacdIso write, so a change to those layouts has to be carried over to these
 * tables.
 */
#include "Audio/DsdTestHelpers.h"
#include "Support/TestUtil.h"
#include "Utils/AudioIO/SacdDisc.h"
#include "Utils/AudioIO/SacdDsdiff.h"
#include "Utils/AudioIO/SacdDsf.h"

#include <gtest/gtest.h>

using namespace dsdtest;
using dsdfixture::Bytes;

namespace
{
// Writes the bytes to a temporary file and opens one container on it. Members are destroyed in
// reverse order, so the container goes before the media object it was given a pointer to, and both
// go before the directory that holds the file. Keep the declarations in this order.
template <typename Container>
struct Opened
{
    korvotest::TempDir dir;
    sacd_media_t media;
    Container container;
    // Stays 0 when the media itself cannot be opened, so a test expecting 0 should also look at
    // the error text to know that the container did the refusing.
    int result = 0;

    explicit Opened (const Bytes& bytes)
    {
        const auto file = dir.file ("c.bin");
        writeFile (file, bytes);
        if (media.open (file.getFullPathName().toRawUTF8()))
            result = container.open (&media);
    }
};

// Plain byte search from `from` onwards, not a walk over chunks, so it also matches an id that
// happens to occur inside a chunk's body. The id needs at least four characters.
size_t findId (const Bytes& b, const char* id, size_t from = 0)
{
    // Adding 4 on the left, instead of subtracting it from size(), keeps a buffer shorter than
    // four bytes from wrapping round to a huge limit.
    for (size_t i = from; i + 4 <= b.size(); ++i)
        if (std::memcmp (b.data() + i, id, 4) == 0)
            return i;
    return std::string::npos;
}

// A twentieth of a second: 2,822,400 / 20 = 141,120 bits per channel, which are 17,640 bytes, or
// 4,410 output samples at 32 bits each.
Bytes smallDsf (int64_t bits = 2822400 / 20)
{
    return dsdfixture::makeDsf (stereoSine (2822400, bits), 2822400, bits);
}

Bytes smallDff (const dsdfixture::DffOptions& options = {})
{
    return dsdfixture::makeDff (stereoSine (2822400, 2822400 / 20), 2822400, options);
}

// Two tracks of 12 and 6 frames; the expected track lengths in the disc tests rest on these two
// numbers.
Bytes smallIso (const dsdfixture::IsoOptions& options = {})
{
    return dsdfixture::makeSacdIso (twoIsoTracks (12, 6), options);
}

// Reads everything a reader yields; the point is that broken input ends cleanly.
juce::int64 drain (DsdAudioFormatReader& reader)
{
    // Asks for 5,000 samples more than announced, so reading past the end is exercised too: 4,410
    // samples lead to a request for 9,410. The cap bounds the buffer when a damaged header
    // announces an enormous length, and the sum is formed in 64 bits before it is narrowed to int.
    const int total = (int) std::min<juce::int64> (reader.lengthInSamples + 5000, 400000);
    auto pcm = readRange (reader, 0, total);
    readRange (reader, total / 2, 3000); // and a seek back into it
    return total;
}

// What the reader should make of a damaged image: no reader at all, or one that can be read
// through even if the sound is short or missing.
enum class Expect
{
    declined,
    opens
};

// One row of a damage table. `apply` edits a private copy of the valid image in place and may also
// shorten it.
struct Patch
{
    const char* name;
    std::function<void (Bytes&)> apply;
    Expect expect;
};

// Applies each patch to a fresh copy of `valid`, so damage never adds up from row to row, and
// checks the outcome through the reader.
void runTable (const Bytes& valid, const std::vector<Patch>& table)
{
    for (const auto& patch : table)
    {
        SCOPED_TRACE (patch.name);
        Bytes bytes = valid;
        patch.apply (bytes);
        auto reader = openFromMemory (bytes);

        if (patch.expect == Expect::declined)
        {
            EXPECT_EQ (reader, nullptr);
        }
        else
        {
            // ASSERT leaves this function at once, because the null reader could not be drained;
            // the rows after it are then not run. The EXPECT in the other branch lets the table go
            // on.
            ASSERT_NE (reader, nullptr);
            drain (*reader);
        }
    }
}

// Returns the cut as a function to be run later, so `size` is captured by value. The min means it
// can shorten an image but never pad it with zeros.
auto cutTo (size_t size)
{
    return [=] (Bytes& b) { b.resize (std::min (size, b.size())); };
}

// Read as a file, `bytes` last `samples` and sound in both channels up to that end.
void expectSoundToItsEnd (const Bytes& bytes, juce::int64 samples)
{
    auto reader = openFromMemory (bytes);
    ASSERT_NE (reader, nullptr);
    const auto length = reader->lengthInSamples;
    EXPECT_EQ (length, samples);
    // Keeps the start index length - 200 below positive. The shortest case that comes here has
    // 1,024 samples.
    ASSERT_GT (length, 1000);
    const auto pcm = readRange (*reader, 0, (int) length);
    // Channels are checked one by one: a peak over both together would hide one that falls silent
    // before the end.
    EXPECT_GT (pcm.getMagnitude (0, (int) length - 200, 200), 0.05f);
    EXPECT_GT (pcm.getMagnitude (1, (int) length - 200, 200), 0.05f);
}
} // namespace

//==============================================================================
// DSF headers outside the format's rules are refused with a reason; block size and
// sampling frequency no longer reach the seek arithmetic or the allocator unchecked.
TEST (DsfContainer, HeadersOutsideTheRulesAreRefusedWithAReason)
{
    // `offset` and `bytes` say where the little-endian field lies in the file and how wide it is;
    // `reason` is a part of the error text that has to appear, so the rest of the wording may
    // change freely.
    struct Case
    {
        const char* name;
        size_t offset;
        uint64_t value;
        int bytes;
        const char* reason;
    };

    // Each row breaks a single field, so the reason found belongs to that field. In the two id
    // rows, flipping the lowest bit changes the first letter in the file: "fmt " becomes "gmt "
    // and "data" becomes "eata".
    const Case cases[] = {
        { "header size 27", 4, 27, 8, "header chunk size" },
        { "format id 1 (DST)", 44, 1, 4, "not plain DSD" },
        { "no channels", 52, 0, 4, "channel count" },
        { "seven channels", 52, 7, 4, "channel count" },
        { "rate 0", 56, 0, 4, "sampling frequency" },
        { "rate 44100", 56, 44100, 4, "sampling frequency" },
        { "rate off by one", 56, 2822401, 4, "sampling frequency" },
        { "bits per sample 2", 60, 2, 4, "bits per sample" },
        { "block size 0", 72, 0, 4, "block size" },
        { "block size 4095", 72, 4095, 4, "block size" },
        { "block size 4 GiB", 72, 0xffffffff, 4, "block size" },
        { "samples beyond any file", 64, (uint64_t) 1 << 61, 8, "sample count" },
        { "format chunk size 8", 32, 8, 8, "format chunk size" },
        { "data chunk size 3", 84, 3, 8, "data chunk size" },
        { "fmt id", 28, 0x20746d66 ^ 0x01, 4, "format chunk is missing" },
        { "data id", 80, 0x61746164 ^ 0x01, 4, "data chunk is missing" },
    };

    const Bytes valid = smallDsf();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Bytes bytes = valid;
        dsdfixture::putLe (bytes, c.offset, c.value, c.bytes);

        Opened<sacd_dsf_t> opened (bytes);
        EXPECT_EQ (opened.result, 0);
        EXPECT_NE (opened.container.get_error().find (c.reason), std::string::npos) << opened.container.get_error();
        EXPECT_EQ (openFromMemory (bytes), nullptr);
    }

    // The unpatched image has to open with no error text, or the refusals above could come from a
    // fault in the fixture.
    Opened<sacd_dsf_t> ok (valid);
    EXPECT_EQ (ok.result, 1);
    EXPECT_TRUE (ok.container.get_error().empty());
}

TEST (DsfContainer, TruncatedFilesFailOrEndCleanly)
{
    const Bytes valid = smallDsf();

    // All five lie before byte 92, where the sample data starts. The last leaves the 12-byte data
    // header one byte short, while a cut at 92 itself, tested below, opens with length 0.
    for (size_t cut : { (size_t) 0, (size_t) 15, (size_t) 40, (size_t) 79, (size_t) 91 })
    {
        Bytes bytes (valid.begin(), valid.begin() + (long) cut);
        EXPECT_EQ (openFromMemory (bytes), nullptr) << cut;
    }

    // Cut inside the sample data: as long as what every channel still has (blocks lie channel
    // after channel, so a cut in the second channel's block leaves the first one's unused).
    struct Cut
    {
        size_t at;
        juce::int64 samples;
    };
    // In the second cut, 5,000 bytes hold the left channel's block of 4,096 and 904 bytes of the
    // right one's, so both have 904 bytes, or 904 * 8 / 32 = 226 samples. In the third, two whole
    // blocks per channel are followed by 100 bytes of the left alone, which do not count.
    for (const Cut& c : { Cut { 92, 0 }, Cut { 92 + 5000, 904 * 8 / 32 }, Cut { 92 + 4 * 4096 + 100, 2 * 4096 * 8 / 32 } })
    {
        Bytes bytes (valid.begin(), valid.begin() + (long) c.at);
        auto reader = openFromMemory (bytes);
        ASSERT_NE (reader, nullptr) << c.at;
        EXPECT_EQ (reader->lengthInSamples, c.samples) << c.at;
        drain (*reader);
    }
}

// The length is the lesser of the header's sample count and what the data chunk holds in the
// file, and the sound goes on to that end: no silence up to a length the file does not have.
TEST (DsfContainer, LengthIsWhatTheDataReallyHolds)
{
    const Bytes valid = smallDsf(); // 17,640 bytes per channel in five blocks of 4,096
    // One block of each channel: the data repeats left block, right block every 8,192 bytes.
    const size_t group = 2 * 4096;

    struct Case
    {
        const char* name;
        std::function<void (Bytes&)> apply;
        juce::int64 bytesPerChannel;
    };
    // Expected values are bytes per channel. The cut in the second channel's block leaves two full
    // groups, a whole left block and 1,000 right bytes: 8,192 + 1,000 = 9,192. When the sample
    // count exceeds the data, the last block's padding counts as well, giving 5 * 4,096 = 20,480
    // instead of 17,640; zero bits stand for -1 in this modulation, so that padding is not
    // silence.
    const Case cases[] = {
        { "intact", [] (Bytes&) {}, 17640 },
        { "cut in the second channel's block", cutTo (92 + 2 * group + 4096 + 1000), 2 * 4096 + 1000 },
        { "cut in the first channel's block", cutTo (92 + 2 * group + 2000), 2 * 4096 },
        { "data chunk shorter than the samples", [=] (Bytes& b) { dsdfixture::putLe (b, 84, 12 + 3 * group, 8); }, 3 * 4096 },
        { "sample count twice the data", [] (Bytes& b) { dsdfixture::putLe (b, 64, 2 * 141120, 8); }, 5 * 4096 },
        { "sample count far beyond the data", [] (Bytes& b) { dsdfixture::putLe (b, 64, (uint64_t) 1 << 40, 8); }, 5 * 4096 },
        { "data chunk beyond the file", [] (Bytes& b) { dsdfixture::putLe (b, 84, (uint64_t) 1 << 50, 8); }, 17640 },
        { "cut file with a sample count beyond it", [] (Bytes& b) { dsdfixture::putLe (b, 64, (uint64_t) 1 << 40, 8); b.resize (92 + group + 300); }, 4096 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Bytes bytes = valid;
        c.apply (bytes);
        Opened<sacd_dsf_t> opened (bytes);
        ASSERT_EQ (opened.result, 1) << opened.container.get_error();
        EXPECT_EQ (opened.container.get_sample_count(), c.bytesPerChannel * 8);

        // 32 bits make one output sample at this rate, so the 17,640 bytes of the intact file give
        // 4,410 samples.
        expectSoundToItsEnd (bytes, c.bytesPerChannel * 8 / 32);
    }
}

// Bits per sample 1 stores the earliest bit in the least significant position; 8 the other way.
// The last block, filled only in part, hands out only the valid bytes of each channel's region.
TEST (DsfContainer, BitOrderAndPartialLastBlock)
{
    // One full block and 10 bytes more per channel, so the second block is almost all padding.
    const int64_t bits = (4096 + 10) * 8;
    Bytes left ((size_t) bits / 8), right ((size_t) bits / 8);

    for (size_t i = 0; i < left.size(); ++i)
    {
        // The channels get different patterns, so swapped channels or misplaced blocks show up in
        // the comparison below.
        left[i] = (uint8_t) (i * 7 + 1);
        right[i] = (uint8_t) (i * 13 + 5);
    }

    for (int bitsPerSample : { 1, 8 })
    {
        Opened<sacd_dsf_t> opened (dsdfixture::makeDsf ({ left, right }, 2822400, bits, bitsPerSample));
        ASSERT_EQ (opened.result, 1);
        EXPECT_EQ (opened.container.is_lsb_first(), bitsPerSample == 1);
        opened.container.set_track (0, AREA_TWOCH, 0);

        Bytes all;
        uint8_t frame[9408];

        for (;;)
        {
            // The size is the buffer's capacity going in and the frame's length coming out, so it
            // has to be set again before each call.
            size_t size = sizeof (frame);
            frame_type_e type = FRAME_INVALID;
            if (! opened.container.read_frame (frame, &size, &type))
                break;
            EXPECT_EQ (type, FRAME_DSD);
            all.insert (all.end(), frame, frame + size);
        }

        // 4,106 bytes from each channel make 8,212; handing out the padded blocks whole would make
        // 16,384.
        ASSERT_EQ (all.size(), left.size() * 2);
        // The expected bytes are the same for both settings: whichever way the file stores its
        // bits, the frames come out with the earliest bit in the most significant position.
        EXPECT_EQ (all, dsdfixture::interleave ({ left, right }));
    }
}

//==============================================================================
TEST (DsdiffContainer, HeadersAndTruncationsFailCleanly)
{
    const Bytes valid = smallDff();
    const size_t prop = findId (valid, "PROP");
    const size_t fs = findId (valid, "FS  ");
    const size_t chnl = findId (valid, "CHNL");
    // The type sits 12 bytes after the CMPR id, behind the id and its 8-byte size, so starting at
    // 16 steps over it. The form type at the file's start is passed over in the same way.
    const size_t data = findId (valid, "DSD ", findId (valid, "CMPR") + 16); // the sound data, not the compression type
    ASSERT_NE (data, std::string::npos);

    // The inner lambda copies the offset, value and width, since it runs long after this call has
    // returned.
    auto setBe = [] (size_t at, uint64_t v, int n) { return [=] (Bytes& b) { dsdfixture::putBe (b, at, v, n); }; };

    // Field offsets count from a chunk's id: +4 is its 8-byte size and +12 the start of its body.
    // A sound data size that is too large still opens, cut to what the file holds, whereas the
    // same kind of damage to the FS chunk is refused. The cuts at +6 end inside a size field.
    const std::vector<Patch> table = {
        { "form type", [] (Bytes& b) { b[12] = 'X'; }, Expect::declined },
        { "property type", [=] (Bytes& b) { b[prop + 12] = 'X'; }, Expect::declined },
        { "no channels", setBe (chnl + 12, 0, 2), Expect::declined },
        { "seven channels", setBe (chnl + 12, 7, 2), Expect::declined },
        { "rate 0", setBe (fs + 12, 0, 4), Expect::declined },
        { "rate below 8x", setBe (fs + 12, 88200 * 7, 4), Expect::declined },
        { "rate 4 GHz", setBe (fs + 12, 0xffffffff, 4), Expect::declined },
        { "no sound data", [=] (Bytes& b) { b[data] = 'X'; }, Expect::declined },
        { "sound data size beyond the file", setBe (data + 4, (uint64_t) 1 << 50, 8), Expect::opens },
        { "chunk size near 2^64", setBe (fs + 4, ~(uint64_t) 0, 8), Expect::declined },
        { "form size huge", setBe (4, ~(uint64_t) 0 >> 1, 8), Expect::declined },
        { "cut in header", cutTo (20), Expect::declined },
        { "cut in properties", cutTo (fs + 6), Expect::declined },
        { "cut before data", cutTo (data + 6), Expect::declined },
        { "cut in data", cutTo (data + 12 + 50001), Expect::opens },
    };

    runTable (valid, table);

    // A DST chunk must start with its frame information.
    dsdfixture::DffOptions dst;
    dst.dst = true;
    dst.dstFrames = 20;
    // Eight bits per channel are enough here: with `dst` set, makeDff takes just the channel count
    // from the channels and makes up the frames itself.
    Bytes noFrte = dsdfixture::makeDff (stereoSine (2822400, 8), 2822400, dst);
    noFrte[findId (noFrte, "FRTE")] = 'X';
    Opened<sacd_dsdiff_t> opened (noFrte);
    EXPECT_EQ (opened.result, 0);
    EXPECT_NE (opened.container.get_error().find ("frame information"), std::string::npos);

    // A DST frame rate of 0 would divide by zero downstream: declined by the reader.
    Bytes zeroRate = dsdfixture::makeDff (stereoSine (2822400, 8), 2822400, dst);
    // In the FRTE chunk the frame count is at +12 and the 2-byte rate at +16.
    dsdfixture::putBe (zeroRate, findId (zeroRate, "FRTE") + 16, 0, 2);
    EXPECT_EQ (openFromMemory (zeroRate), nullptr);

    // An ID3 chunk claiming 4 GiB reads no more than the file holds.
    Bytes id3 = valid;
    // A 12-byte chunk header whose size reads 0xfffffff0, followed by just three bytes of body.
    const Bytes tag { 'I', 'D', '3', ' ', 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xf0, 'I', 'D', '3' };
    id3.insert (id3.end(), tag.begin(), tag.end());
    // The form size is brought up to date, less the form's own 12-byte header, so the added chunk
    // lies inside the form and is looked at.
    dsdfixture::putBe (id3, 4, id3.size() - 12, 8);
    Opened<sacd_dsdiff_t> tagged (id3);
    EXPECT_EQ (tagged.result, 1);
    ASSERT_EQ (tagged.container.get_id3_tags().size(), 1u);
    EXPECT_EQ (tagged.container.get_id3_tags()[0].data.size(), 3u);
}

// Plain sound data is as long as the chunk's bytes that are really in the file.
TEST (DsdiffContainer, LengthIsWhatTheDataReallyHolds)
{
    const Bytes valid = smallDff(); // 35,280 bytes of two channels
    const size_t data = findId (valid, "DSD ", findId (valid, "CMPR") + 16);
    ASSERT_NE (data, std::string::npos);

    struct Case
    {
        const char* name;
        std::function<void (Bytes&)> apply;
        juce::int64 soundBytes;
    };
    const Case cases[] = {
        { "intact", [] (Bytes&) {}, 35280 },
        { "cut in the data", cutTo (data + 12 + 20001), 20001 },
        { "data size beyond the file", [=] (Bytes& b) { dsdfixture::putBe (b, data + 4, (uint64_t) 1 << 50, 8); }, 35280 },
        { "cut, and a form size beyond the file", [=] (Bytes& b) { dsdfixture::putBe (b, 4, (uint64_t) 1 << 40, 8); b.resize (data + 12 + 9000); }, 9000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Bytes bytes = valid;
        c.apply (bytes);
        Opened<sacd_dsdiff_t> opened (bytes);
        ASSERT_EQ (opened.result, 1) << opened.container.get_error();
        EXPECT_EQ (opened.container.get_sound_data_size(), c.soundBytes);
        // The end is counted in whole frames of 9,408 bytes, 75 to the second, by integer
        // division: 35,280 bytes give 3 frames or 0.04 s, 20,001 give 2, and 9,000 give none.
        EXPECT_DOUBLE_EQ (opened.container.get_subsongs().back().end, (double) (c.soundBytes / 9408) / 75.0);

        // The reader's length is finer than the frame count above. For 20,001 bytes the odd byte
        // drops out, and 10,000 bytes per channel give 2,500 samples.
        expectSoundToItsEnd (bytes, c.soundBytes / 2 * 8 / 32);
    }
}

TEST (DsdiffContainer, TrackMarksMakeTracksThatMeet)
{
    dsdfixture::DffOptions options;
    options.markSeconds = { 0.0, 0.02 };
    Opened<sacd_dsdiff_t> opened (smallDff (options));
    // For DSDIFF the result is the number of tracks, here one for each mark; the indexing of
    // `songs` below depends on this check.
    ASSERT_EQ (opened.result, 2);
    EXPECT_EQ (opened.container.get_track_count (AREA_BOTH), 2u);
    EXPECT_EQ (opened.container.get_track_count (AREA_TWOCH), 2u);
    EXPECT_EQ (opened.container.get_track_count (AREA_MULCHN), 0u);

    const auto& songs = opened.container.get_subsongs();
    EXPECT_DOUBLE_EQ (songs[0].start, 0.0);
    // The first track ends exactly where the second starts. 0.02 s is one and a half frames, so
    // marks are not rounded to frames.
    EXPECT_DOUBLE_EQ (songs[0].end, 0.02);
    EXPECT_DOUBLE_EQ (songs[1].start, 0.02);
    EXPECT_DOUBLE_EQ (songs[1].end, 3.0 / 75.0); // 0.05 s holds 3 whole frames

    TrackDetails details;
    ASSERT_TRUE (opened.container.getTrackDetails (1, AREA_BOTH, &details));
    EXPECT_EQ (details.artist, "Unknown Artist");
    EXPECT_EQ (details.title, "Unknown Title");
    EXPECT_EQ (details.channelCount, 2);
}

// DST material is not decoded: its frames come out as DST and play as silence for the
// duration its frame count gives.
TEST (DsdiffContainer, DstFramesPlayAsSilence)
{
    dsdfixture::DffOptions options;
    options.dst = true;
    // 30 frames of 1/75 s are 0.4 s, or 30 * 1,176 = 35,280 output samples.
    options.dstFrames = 30;
    const Bytes bytes = dsdfixture::makeDff (stereoSine (2822400, 8), 2822400, options);

    {
        Opened<sacd_dsdiff_t> opened (bytes);
        ASSERT_EQ (opened.result, 1);
        EXPECT_TRUE (opened.container.is_dst());
        EXPECT_EQ (opened.container.get_framerate(), 75);
        opened.container.set_track (0, AREA_TWOCH, 0);

        int frames = 0;
        // Room for two plain frames of 9,408 bytes, far more than the fixture's DST frames of
        // 1,000 to 1,006 bytes.
        uint8_t buffer[18816];
        size_t size = sizeof (buffer);
        frame_type_e type = FRAME_INVALID;

        while (opened.container.read_frame (buffer, &size, &type))
        {
            EXPECT_EQ (type, FRAME_DST);
            // makeDff gives frame f a length of 1000 + f % 7. Matching it frame by frame shows
            // that the order is kept and that the pad byte after an odd length is not counted.
            EXPECT_EQ (size, (size_t) (1000 + frames % 7));
            ++frames;
            size = sizeof (buffer);
        }

        EXPECT_EQ (frames, 30);
    }

    auto reader = openFromMemory (bytes);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 30 * 1176);
    const auto pcm = readRange (*reader, 0, 30 * 1176);
    // Without a channel argument getMagnitude takes the peak over all channels.
    EXPECT_LT (pcm.getMagnitude (0, pcm.getNumSamples()), 1.0e-3f);
}

//==============================================================================
TEST (SacdDisc, TracksTextsAndChannels)
{
    Opened<sacd_disc_t> opened (smallIso());
    // For a disc the result is 1 although it has two tracks; the track count has to be asked for
    // by area.
    ASSERT_EQ (opened.result, 1);
    auto& disc = opened.container;

    EXPECT_EQ (disc.get_track_count (AREA_TWOCH), 2u);
    EXPECT_EQ (disc.get_track_count (AREA_MULCHN), 0u);
    EXPECT_EQ (disc.get_channels(), 0); // no area current yet
    EXPECT_EQ (disc.get_handle().discTexts[0], "Synthetic Disc");
    EXPECT_EQ (disc.get_handle().areas[0].areaTexts[0], "Stereo");

    TrackDetails first, second;
    ASSERT_TRUE (disc.getTrackDetails (0, AREA_TWOCH, &first));
    ASSERT_TRUE (disc.getTrackDetails (1, AREA_TWOCH, &second));
    EXPECT_EQ (first.title, "Caf\xc3\xa9 Song");                  // converted from ISO-8859-1
    EXPECT_EQ (first.artist, "Ensemble \xc3\xa9t\xc3\xa9");
    EXPECT_EQ (second.title, "Second");
    EXPECT_EQ (second.artist, "Unknown Artist");                   // empty performer
    EXPECT_EQ (second.channelCount, 2);

    // Track 1 is chosen before track 0, so the frame count is seen to follow the selection both
    // ways. Before the first set_track there is no current area and the channel count is 0.
    disc.set_track (1, AREA_TWOCH, 0);
    EXPECT_EQ (disc.get_channels(), 2);
    EXPECT_EQ (disc.get_track_frame_count(), 6);
    disc.set_track (0, AREA_TWOCH, 0);
    EXPECT_EQ (disc.get_track_frame_count(), 12);

    // The reader plays the first track and carries its texts.
    auto reader = openFromMemory (smallIso());
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 12 * 1176);
    EXPECT_EQ (reader->getTitle(), juce::String::fromUTF8 ("Caf\xc3\xa9 Song"));
    EXPECT_EQ (reader->getArtist(), juce::String::fromUTF8 ("Ensemble \xc3\xa9t\xc3\xa9"));
}

TEST (SacdDisc, CharacterSetsConvertToUtf8)
{
    // The length is in bytes of the source, not characters: three Shift JIS characters take 6
    // bytes and become 9 in UTF-8.
    EXPECT_EQ (sacd_disc_t::charset_convert ("\x83\x65\x83\x58\x83\x67", 6, 3), "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88"); // Shift JIS
    EXPECT_EQ (sacd_disc_t::charset_convert ("\xb0\xa1", 2, 4), "\xea\xb0\x80");                                          // EUC-KR
    EXPECT_EQ (sacd_disc_t::charset_convert ("\xa4\xa4", 2, 6), "\xe4\xb8\xad");                                          // Big5
    EXPECT_EQ (sacd_disc_t::charset_convert ("Caf\xe9", 4, 0), "Caf\xc3\xa9");                                            // ISO-8859-1
    EXPECT_EQ (sacd_disc_t::charset_convert ("abc\xff", 4, 2), "abc\xff");                                               // not ASCII: raw bytes kept
    EXPECT_EQ (sacd_disc_t::charset_convert ("", 0, 2), "");
}

// Text positions and NUL-terminated items come from the disc: every read stays inside its
// 2,048-byte sector, however the positions and terminators are set.
TEST (SacdDisc, TextReadsStayInsideTheirSector)
{
    const Bytes valid = smallIso();
    // Sector 511 is the first text sector. Its 2-byte text positions start at offset 16 and count
    // from the start of the sector.
    const size_t textSector = 511 * 2048;
    const size_t areaToc = dsdfixture::isoAreaTocSector * 2048;
    const size_t trackText = (dsdfixture::isoAreaTocSector + 2) * 2048;

    // Disc text 0 placed 6 bytes before the sector's end with no terminator; the next sector
    // starts with "SACDText", which must not leak into it.
    Bytes discText = valid;
    // 2,042 + 6 = 2,048, so the text fills the sector to its last byte. A read running on would
    // give "ABCDEFSACDText".
    dsdfixture::putBe (discText, textSector + 16, 2042, 2);
    std::memcpy (discText.data() + textSector + 2042, "ABCDEF", 6);
    {
        Opened<sacd_disc_t> opened (discText);
        ASSERT_EQ (opened.result, 1);
        EXPECT_EQ (opened.container.get_handle().discTexts[0], "ABCDEF");
    }

    // Positions at and past the sector's end are absent.
    Bytes outside = valid;
    // 2,048 is the first position outside the sector and 0xffff the largest the field can hold;
    // the third goes to the area text.
    dsdfixture::putBe (outside, textSector + 16, 2048, 2);
    dsdfixture::putBe (outside, textSector + 18, 0xffff, 2);
    dsdfixture::putBe (outside, areaToc + 144, 3000, 2);
    {
        Opened<sacd_disc_t> opened (outside);
        ASSERT_EQ (opened.result, 1);
        EXPECT_EQ (opened.container.get_handle().discTexts[0], "");
        EXPECT_EQ (opened.container.get_handle().discTexts[1], "");
        EXPECT_EQ (opened.container.get_handle().areas[0].areaTexts[0], "");
    }

    // A track text near the end announcing 200 items, the last unterminated.
    Bytes items = valid;
    // The item count stands at 2,036 and the first item at 2,040: its type, a filler byte, then
    // the text from 2,042 to the sector's end. The title is still found, and the other 199
    // announced items do not stop the disc from opening.
    dsdfixture::putBe (items, trackText + 8, 2036, 2);
    items[trackText + 2036] = 200;
    items[trackText + 2040] = 1;
    std::memcpy (items.data() + trackText + 2042, "TITLE!", 6);
    {
        Opened<sacd_disc_t> opened (items);
        ASSERT_EQ (opened.result, 1);
        TrackDetails details;
        ASSERT_TRUE (opened.container.getTrackDetails (0, AREA_TWOCH, &details));
        EXPECT_EQ (details.title, "TITLE!");
        EXPECT_EQ (details.artist, "Unknown Artist");
    }

    // An item type right at the last byte.
    Bytes edge = valid;
    dsdfixture::putBe (edge, trackText + 8, 2044, 2);
    edge[trackText + 2044] = 3;
    edge[trackText + 2047] = 1;
    {
        Opened<sacd_disc_t> opened (edge);
        ASSERT_EQ (opened.result, 1);
    }
}

TEST (SacdDisc, BrokenImagesFailCleanly)
{
    // Damage that the builder can produce goes through its options; `patched` below overwrites
    // bytes of the finished image instead.
    auto iso = [] (auto configure)
    {
        dsdfixture::IsoOptions options;
        configure (options);
        return smallIso (options);
    };

    const Bytes valid = smallIso();
    const size_t mtoc = 510 * 2048;
    const size_t areaToc = dsdfixture::isoAreaTocSector * 2048;
    auto setBe = [] (size_t at, uint64_t v, int n) { return [=] (Bytes& b) { dsdfixture::putBe (b, at, v, n); }; };

    struct Case
    {
        const char* name;
        Bytes bytes;
        Expect expect;
    };

    auto patched = [&] (std::function<void (Bytes&)> f)
    {
        Bytes b = valid;
        f (b);
        return b;
    };

    // The area TOC starts at sector 540, so a cut after sector 519 removes it whole, and a length
    // of 65,535 sectors runs far past the image. Wrong track areas or a wrong track count still
    // open, as does an unusable second area beside a good first one.
    const std::vector<Case> cases = {
        { "master TOC version 2.0", patched (setBe (mtoc + 8, 2, 1)), Expect::declined },
        { "master TOC version 1.21", patched (setBe (mtoc + 9, 21, 1)), Expect::declined },
        { "eighth text sector", iso ([] (auto& o) { o.breakEighthTextSector = true; }), Expect::declined },
        { "manufacturer sector", patched ([] (Bytes& b) { b[519 * 2048] = 'X'; }), Expect::declined },
        { "area version 1.21", iso ([] (auto& o) { o.areaVersionMinor = 21; }), Expect::declined },
        { "multichannel only", iso ([] (auto& o) { o.multichannelOnly = true; }), Expect::declined },
        { "second area beyond the end", iso ([] (auto& o) { o.secondAreaBeyondEnd = true; }), Expect::opens },
        { "area TOC of 65,535 sectors", patched (setBe (mtoc + 84, 0xffff, 2)), Expect::declined },
        { "no tracks", patched (setBe (areaToc + 69, 0, 1)), Expect::declined },
        { "255 tracks", patched (setBe (areaToc + 69, 255, 1)), Expect::opens },
        { "track area beyond the image", patched (setBe (areaToc + 72, 0x7fffff00, 4)), Expect::opens },
        { "track area ends before it starts", patched (setBe (areaToc + 76, 3, 4)), Expect::opens },
        { "cut after the master TOC", patched (cutTo (520 * 2048)), Expect::declined },
        { "cut inside the audio", patched (cutTo (valid.size() - 20000)), Expect::opens },
        { "packets longer than the sector", patched ([] (Bytes& b) {
              // Byte 1 of a sector is the high byte of the first packet's header, and its low
              // three bits are the top of the 11-bit length. A short first packet of 1,231 bytes
              // (0x4CF) then claims 1,999 (0x7CF), so that with the packet after it the sector
              // overflows.
              for (size_t s = dsdfixture::isoTrackAreaStart; s < b.size() / 2048; ++s)
                  b[s * 2048 + 1] |= 0x07;
          }), Expect::opens },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto reader = openFromMemory (c.bytes);

        if (c.expect == Expect::declined)
        {
            EXPECT_EQ (reader, nullptr);
        }
        else
        {
            ASSERT_NE (reader, nullptr);
            drain (*reader);
        }
    }
}

// A disc in 2,064-byte sectors opens and plays like the same disc in 2,048-byte sectors.
TEST (SacdDisc, SectorSizesPlayAlike)
{
    dsdfixture::IsoOptions wide;
    // The builder puts 12 bytes before and 4 after each 2,048-byte sector, leaving the sector
    // contents the same.
    wide.sectorSize = 2064;
    auto a = openFromMemory (smallIso());
    auto b = openFromMemory (smallIso (wide));
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_EQ (a->lengthInSamples, b->lengthInSamples);

    const auto pa = readRange (*a, 0, (int) a->lengthInSamples);
    const auto pb = readRange (*b, 0, (int) b->lengthInSamples);

    // Exact equality is right here: both readers decode the same DSD bytes, so there is no
    // rounding difference to allow for.
    for (int i = 0; i < pa.getNumSamples(); ++i)
        ASSERT_EQ (pa.getSample (0, i), pb.getSample (0, i)) << i;
}

TEST (SacdDisc, DstSectorsGiveDstFramesThatPlayAsSilence)
{
    dsdfixture::IsoOptions options;
    // This changes the sector flag and the frame-info size but leaves the sine data in the
    // packets, so the silence below comes from the flag and not from the payload.
    options.dst = true;
    const Bytes bytes = smallIso (options);

    Opened<sacd_disc_t> opened (bytes);
    ASSERT_EQ (opened.result, 1);
    opened.container.set_track (0, AREA_TWOCH, 0);
    uint8_t frame[9408];
    size_t size = sizeof (frame);
    frame_type_e type = FRAME_INVALID;
    // The first frame is enough to show that the sector flag reaches the frame type.
    ASSERT_TRUE (opened.container.read_frame (frame, &size, &type));
    EXPECT_EQ (type, FRAME_DST);

    auto reader = openFromMemory (bytes);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 12 * 1176);
    const auto pcm = readRange (*reader, 0, 12 * 1176);
    EXPECT_LT (pcm.getMagnitude (0, pcm.getNumSamples()), 1.0e-3f);
}
