/*
 * Parses a DSF file's header, format and data chunks, then hands out its DSD bytes from a buffer
 * that holds one block per channel. open() must succeed first, since it sets the layout, the data
 * limits and the buffer size. After that read_frame() and read_planar() both draw on
 * bytesLeftInBlock(), which refills the buffer from the media's current position. They share that
 * buffer and its offset, so a call to either one continues where the last stopped. The media is
 * borrowed: nothing here deletes it.
 */
#include "Utils/AudioIO/SacdDsf.h"

#include <algorithm>
#include <cstring>

using namespace dsd_io;

sacd_dsf_t::sacd_dsf_t()
{
    // Builds the table that turns a byte's bit order around: bit 0 moves to bit 7, bit 1 to bit 6
    // and so on, so 0x06 becomes 0x60.
    for (int b = 0; b < 256; ++b)
    {
        uint8_t r = 0;

        for (int bit = 0; bit < 8; ++bit)
            if ((b >> bit) & 1)
                r |= (uint8_t) (0x80 >> bit);

        bitReverse[b] = r;
    }
}

sacd_dsf_t::~sacd_dsf_t() = default;

bool sacd_dsf_t::isValidSampleRate (uint32_t rate) noexcept
{
    for (uint32_t base : { 2822400u, 3072000u })
        for (uint32_t multiple : { 1u, 2u, 4u, 8u, 16u })
            if (rate == base * multiple)
                return true;

    return false;
}

int sacd_dsf_t::open (sacd_media_t* newMedia)
{
    lastError.clear();
    media = newMedia;

    if (media == nullptr)
        return fail ("no file");

    media->seek (0);

    uint8_t header[28];

    if (media->read (header, 12) != 12 || std::memcmp (header, "DSD ", 4) != 0)
        return fail ("not a DSF file");

    // The size counts the chunk's own 12 bytes of id and size, which leaves the 16 read next.
    if (le64 (header + 4) != 28)
        return fail ("DSF header chunk size is not 28");

    if (media->read (header + 12, 16) != 16)
        return fail ("DSF header is truncated");

    fileSize = (int64_t) le64 (header + 12);
    metadataOffset = (int64_t) le64 (header + 20);

    uint8_t fmt[52];

    if (media->read (fmt, sizeof (fmt)) != sizeof (fmt))
        return fail ("DSF format chunk is truncated");

    if (std::memcmp (fmt, "fmt ", 4) != 0)
        return fail ("DSF format chunk is missing");

    const uint64_t fmtSize = le64 (fmt + 4);
    const uint32_t formatId = le32 (fmt + 16);
    const uint32_t channelType = le32 (fmt + 20);
    const uint32_t channels = le32 (fmt + 24);
    const uint32_t rate = le32 (fmt + 28);
    const uint32_t bits = le32 (fmt + 32);
    const uint64_t samples = le64 (fmt + 36);
    const uint32_t block = le32 (fmt + 44);

    // The lower bound ensures that the fields read above belong to this chunk. A larger chunk is
    // accepted, and its extra bytes are skipped by the seek to the data chunk.
    if (fmtSize < sizeof (fmt) || fmtSize > (1u << 20))
        return fail ("DSF format chunk size is invalid");

    if (formatId != 0)
        return fail ("DSF format is not plain DSD");

    if (channels < 1 || channels > 6)
        return fail ("DSF channel count is outside 1 to 6");

    if (bits != 1 && bits != 8)
        return fail ("DSF bits per sample is neither 1 nor 8");

    // The seek arithmetic divides by the block size and every channel's block is buffered:
    // anything but the format's fixed size is refused rather than trusted.
    if (block != (uint32_t) requiredBlockSize)
        return fail ("DSF block size per channel is not 4096");

    if (! isValidSampleRate (rate))
        return fail ("DSF sampling frequency is not a DSD rate");

    if (samples > ((uint64_t) 1 << 60))
        return fail ("DSF sample count is invalid");

    static const int speakerCodes[] = { 5, 0, 6, 1, 2, 3, 4 };
    // Types 1 to 7 index the table from 0, so type 3 gives 6. Any other type keeps 65535, the same
    // value as before a file is opened.
    speakerConfig = (channelType >= 1 && channelType <= 7) ? speakerCodes[channelType - 1] : 65535;
    channelCount = channels;
    sampleRate = rate;
    lsbFirst = bits == 1;
    sampleCount = (int64_t) samples;
    blockSize = (int) block;
    // Needs the new blockSize, so it comes after that is set.
    reset_block_state();

    media->seek (28 + (int64_t) fmtSize);

    uint8_t dataHeader[12];

    if (media->read (dataHeader, 12) != 12 || std::memcmp (dataHeader, "data", 4) != 0)
        return fail ("DSF data chunk is missing");

    const uint64_t dataChunkSize = le64 (dataHeader + 4);

    // This size also includes its 12-byte header; a smaller value would make dataSize negative.
    if (dataChunkSize < 12 || dataChunkSize > ((uint64_t) 1 << 62))
        return fail ("DSF data chunk size is invalid");

    dataStart = trackStart = media->get_position();
    dataSize = (int64_t) dataChunkSize - 12;

    // A cut file (or a writer that never fixed up its header) holds less than the header
    // claims: the track is as long as the bytes every channel really has, so it ends where its
    // data ends instead of playing silence up to the claimed length.
    const int64_t fileLength = media->get_size();

    // A negative length leaves the header's claim in force.
    if (fileLength >= 0)
        dataSize = std::min<int64_t> (dataSize, std::max<int64_t> (0, fileLength - dataStart));

    const int64_t group = (int64_t) channels * blockSize;
    const int64_t tail = dataSize % group;
    // Blocks lie channel after channel, so in a partial last group the last channel has the fewest
    // bytes and sets the length. With 2 channels and 21384 bytes, two full groups give 8192 per
    // channel and the tail is 5000: 5000 - 4096 adds 904, making 9096.
    const int64_t heldPerChannel = dataSize / group * blockSize
                                 + std::clamp<int64_t> (tail - ((int64_t) channels - 1) * blockSize, 0, blockSize);

    sampleCount = std::min<int64_t> (sampleCount, heldPerChannel * 8);

    blockBuffer.assign ((size_t) channels * (size_t) blockSize, 0);
    // Counts the playable bytes of all channels without the padding in the last blocks, so it can
    // lie before the last block's physical end. Samples beyond a whole byte are dropped.
    dataEnd = dataStart + sampleCount / 8 * (int64_t) channelCount;
    return 1;
}

// Releases nothing and keeps the media pointer and the format values.
bool sacd_dsf_t::close()
{
    return true;
}

uint32_t sacd_dsf_t::get_track_count (area_id_e area)
{
    switch (area)
    {
        case AREA_BOTH:   return 1;
        case AREA_TWOCH:  return channelCount <= 2 ? 1 : 0;
        case AREA_MULCHN: return channelCount >= 3 ? 1 : 0;
    }

    return 0;
}

int sacd_dsf_t::get_channels()   { return (int) channelCount; }
int sacd_dsf_t::get_samplerate() { return (int) sampleRate; }
int sacd_dsf_t::get_framerate()  { return 75; }
bool sacd_dsf_t::is_dst()        { return false; }

// A percentage taken from the media position, which moves by whole buffer refills and so runs
// ahead of the bytes handed out.
float sacd_dsf_t::getProgress()
{
    if (media == nullptr || dataSize <= 0)
        return 0.0f;

    return (float) ((double) (media->get_position() - trackStart) * 100.0 / (double) dataSize);
}

void sacd_dsf_t::reset_block_state() noexcept
{
    // With no bytes held, the next read finds the buffer used up. The media must then stand at the
    // start of a block group, dataStart plus a multiple of channels * blockSize, or the channels
    // would be mixed up.
    blockOffset = blockSize;
    bytesInBuffer = 0;
}

std::string sacd_dsf_t::set_track (uint32_t track, area_id_e, uint32_t)
{
    // Other track numbers leave the position alone but still return the name.
    if (track == 0 && media != nullptr)
    {
        media->seek (dataStart);
        reset_block_state();
    }

    return media != nullptr ? media->get_name() : std::string();
}

size_t sacd_dsf_t::bytesLeftInBlock()
{
    const auto channels = (int64_t) channelCount;

    // bytesInBuffer is the total over all channels, while blockOffset counts within one channel's
    // block.
    if (channels * blockOffset >= bytesInBuffer)
    {
        const int64_t blockPos = media->get_position();

        if (blockPos >= dataEnd)
            return 0;

        const size_t got = media->read (blockBuffer.data(), blockBuffer.size());

        if (got == 0)
            return 0;

        // Leaves out the last group's padding: with 2 channels and 25000 playable bytes, the
        // fourth group starts at 24576, so 424 / 2 = 212 bytes per channel are valid.
        int64_t perChannel = std::min<int64_t> (blockSize, (dataEnd - blockPos) / channels);

        // A short read at the end of a cut file: only bytes every channel received are valid.
        if (got < blockBuffer.size())
            perChannel = std::min<int64_t> (perChannel, (int64_t) got - (channels - 1) * blockSize);

        if (perChannel <= 0)
            return 0;

        blockOffset = 0;
        bytesInBuffer = (int) (channels * perChannel);
    }

    return (size_t) (bytesInBuffer / channels - blockOffset);
}

// On entry *size is the buffer's capacity, on return the bytes written. A short last frame still
// counts as success.
bool sacd_dsf_t::read_frame (uint8_t* buffer, size_t* size, frame_type_e* type)
{
    if (media == nullptr || buffer == nullptr || size == nullptr || channelCount == 0 || blockSize <= 0)
    {
        if (size != nullptr)
            *size = 0;
        if (type != nullptr)
            *type = FRAME_INVALID;
        return false;
    }

    const size_t channels = channelCount;
    // Rounds down to whole bytes per channel: a capacity of 4705 for 2 channels gives 2352 each,
    // and *size becomes 4704.
    const size_t wanted = *size / channels;
    size_t filled = 0;

    while (filled < wanted)
    {
        const size_t run = std::min (wanted - filled, bytesLeftInBlock());

        if (run == 0)
            break;

        for (size_t c = 0; c < channels; ++c)
        {
            // The source steps through one channel's block while the target steps by the channel
            // count, which interleaves the bytes.
            const uint8_t* src = blockBuffer.data() + c * (size_t) blockSize + (size_t) blockOffset;
            uint8_t* dst = buffer + filled * channels + c;

            if (lsbFirst)
                for (size_t k = 0; k < run; ++k)
                    dst[k * channels] = bitReverse[src[k]];
            else
                for (size_t k = 0; k < run; ++k)
                    dst[k * channels] = src[k];
        }

        // Moved on after the channel loop, because all channels read at the same offset.
        blockOffset += (int) run;
        filled += run;
    }

    *size = filled * channels;

    if (type != nullptr)
        *type = filled > 0 ? FRAME_DSD : FRAME_INVALID;

    return filled > 0;
}

// dest needs one pointer per channel, each with room for `wanted` bytes.
size_t sacd_dsf_t::read_planar (uint8_t* const* dest, size_t wanted)
{
    if (media == nullptr || dest == nullptr || channelCount == 0 || blockSize <= 0)
        return 0;

    size_t filled = 0;

    while (filled < wanted)
    {
        const size_t run = std::min (wanted - filled, bytesLeftInBlock());

        if (run == 0)
            break;

        for (size_t c = 0; c < channelCount; ++c)
            std::memcpy (dest[c] + filled, blockBuffer.data() + c * (size_t) blockSize + (size_t) blockOffset, run);

        blockOffset += (int) run;
        filled += run;
    }

    return filled;
}

bool sacd_dsf_t::getTrackDetails (uint32_t, area_id_e, TrackDetails* details)
{
    if (details == nullptr)
        return false;

    // Fixed texts, whatever the track or area; no tags are read here.
    details->artist = "Unknown Artist";
    details->title = "Unknown Title";
    details->channelCount = (int) channelCount;
    return true;
}
