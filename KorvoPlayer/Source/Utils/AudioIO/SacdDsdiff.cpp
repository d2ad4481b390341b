/*
 * Reads DSDIFF files: open walks the chunks, notes where the sound data lies and builds the track
 * list, set_track turns a track's seconds into a byte range, and read_frame hands that range out
 * frame by frame. Plain DSD is cut into equal blocks, while DST frames are found by their chunk
 * headers, with the index chunk giving positions where it can. All of this shares one media
 * position, and read_frame continues from wherever it stands. The order is open, then set_track or
 * select_whole_sound_data, then read_frame.
 */
#include "Utils/AudioIO/SacdDsdiff.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace dsd_io;

namespace
{
// Sizes beyond this cannot describe a real file and would overflow position arithmetic.
constexpr uint64_t maxChunkSize = (uint64_t) 1 << 60;

bool idIs (const char* id, const char* expected)
{
    return std::memcmp (id, expected, 4) == 0;
}

// A guess from the channel count, for files without a loudspeaker code of their own; 65535 means
// undefined.
int speakerConfigForChannels (int channels)
{
    switch (channels)
    {
        case 2: return 0;
        case 5: return 3;
        case 6: return 4;
        default: return 65535;
    }
}

// Seconds to a frame index in [0, limit]; NaN and infinities clamp instead of overflowing.
int64_t framesAt (double seconds, double frameRate, int64_t limit)
{
    // 2.5 s at 75 frames a second is 187.5, so frame 187. The negated test below catches NaN along
    // with 0 and negatives, and the limit comes before the cast because converting a double too
    // large for int64_t is undefined.
    const double f = seconds * frameRate;

    if (! (f > 0.0))
        return 0;

    if (f >= (double) limit)
        return limit;

    return (int64_t) f;
}
} // namespace

sacd_dsdiff_t::~sacd_dsdiff_t()
{
    close();
}

// False covers both a header cut short and an impossible size; read_frame tells them apart by
// chunk.size. On true, media stands on the chunk's first data byte.
bool sacd_dsdiff_t::readChunkHeader (Chunk& chunk)
{
    uint8_t raw[12];

    if (media->read (raw, 12) != 12)
        return false;

    std::memcpy (chunk.id, raw, 4);
    chunk.size = be64 (raw + 4);
    chunk.dataStart = media->get_position();
    return chunk.size < maxChunkSize;
}

void sacd_dsdiff_t::skipChunk (const Chunk& chunk)
{
    // Worked out from the header, not the current position, so a chunk may be read in part or not
    // at all before this. An odd end is padded: 1,001 moves on to 1,002.
    const int64_t end = chunk.dataStart + (int64_t) chunk.size;
    media->seek (end + (end & 1));
}

bool sacd_dsdiff_t::readValue (void* dest, size_t bytes)
{
    return media->read (dest, bytes) == bytes;
}

void sacd_dsdiff_t::readId3 (const Chunk& chunk, std::vector<Id3Tag>& into)
{
    Id3Tag tag;
    tag.index = (int) into.size();
    tag.offset = chunk.dataStart;

    // The size field alone must not decide the allocation: never more than the file still holds.
    uint64_t wanted = chunk.size & 0xffffffffu;

    if (fileLength >= 0)
        wanted = std::min<uint64_t> (wanted, (uint64_t) std::max<int64_t> (0, fileLength - chunk.dataStart));

    tag.data.resize ((size_t) wanted);
    // Cuts the buffer to the bytes that were really read, so a truncated tag is kept with what it
    // has.
    tag.data.resize (media->read (tag.data.data(), tag.data.size()));
    into.push_back (std::move (tag));
}

// Sets the rate, channel count and compression that open needs to size frames. Tags go to propTags
// because open falls back on them when the top level has none.
int sacd_dsdiff_t::readPropChunk (const Chunk& prop, std::vector<Id3Tag>& propTags)
{
    char formType[4];

    if (prop.size < 4 || ! readValue (formType, 4))
        return fail ("DSDIFF property chunk is truncated");

    if (! idIs (formType, "SND "))
        return fail ("DSDIFF property chunk is not of type SND");

    const int64_t propEnd = prop.dataStart + (int64_t) prop.size;

    while (media->get_position() < propEnd)
    {
        Chunk sub;

        if (! readChunkHeader (sub))
            return fail ("DSDIFF property chunk is truncated");

        uint8_t v[4];

        if (idIs (sub.id, "FS  "))
        {
            if (sub.size == 4)
            {
                if (! readValue (v, 4))
                    return fail ("DSDIFF sample rate is truncated");
                sampleRate = be32 (v);
            }
        }
        else if (idIs (sub.id, "CHNL"))
        {
            if (sub.size < 2 || ! readValue (v, 2))
                return fail ("DSDIFF channel chunk is truncated");
            channelCount = be16 (v);
            // A loudspeaker code already found is kept, and one that comes later replaces this
            // guess, so the order of the two chunks does not matter.
            if (! hasLoudspeakerCode)
                speakerConfig = speakerConfigForChannels (channelCount);
            // Each channel's id, as far as the chunk holds them.
            channelIds.clear();
            // The chunk holds 2 bytes of count, then 4 per id: size 10 has room for (10 - 2) / 4 =
            // 2 ids, whatever the count claims.
            const uint64_t listed = std::min<uint64_t> (channelCount, (sub.size - 2) / 4);
            for (uint64_t c = 0; c < listed; ++c)
            {
                char id[4];
                if (! readValue (id, 4))
                    return fail ("DSDIFF channel chunk is truncated");
                channelIds.emplace_back (id, 4);
            }
        }
        else if (idIs (sub.id, "CMPR"))
        {
            if (sub.size < 4 || ! readValue (v, 4))
                return fail ("DSDIFF compression chunk is truncated");
            if (idIs ((const char*) v, "DST "))
                dst = 1;
            else if (idIs ((const char*) v, "DSD "))
                dst = 0;
        }
        else if (idIs (sub.id, "LSCO"))
        {
            if (sub.size < 2 || ! readValue (v, 2))
                return fail ("DSDIFF loudspeaker chunk is truncated");
            // 65535 is the format's "undefined": the channel ids are all there is to go by.
            if (const int code = be16 (v); code != 65535)
            {
                speakerConfig = code;
                hasLoudspeakerCode = true;
            }
        }
        else if (idIs (sub.id, "ID3 "))
        {
            readId3 (sub, propTags);
        }

        skipChunk (sub);
    }

    return 1;
}

// Turns start and stop marks into tracks. With 600 s of sound and starts at 0, 180 and 400 s,
// subsongs ends as 0 to 180, 180 to 400 and 400 to 600, since each new start pulls back the end of
// the track before it.
int sacd_dsdiff_t::readDiinChunk (const Chunk& diin)
{
    const int64_t diinEnd = diin.dataStart + (int64_t) diin.size;
    // Stays 0 until a sound data chunk has set the frame count and rate.
    const double total = frameRate > 0 ? (double) frameCount / frameRate : 0.0;

    while (media->get_position() < diinEnd)
    {
        Chunk sub;

        if (! readChunkHeader (sub))
            return fail ("DSDIFF edited-master chunk is truncated");

        if (idIs (sub.id, "MARK") && sub.size > 21)
        {
            uint8_t m[22];

            if (readValue (m, sizeof (m)))
            {
                const int hours = be16 (m);
                const int minutes = m[2];
                const int seconds = m[3];
                const uint32_t samples = be32 (m + 4);
                const int32_t offset = (int32_t) be32 (m + 8);
                const int markType = be16 (m + 12);

                double time = hours * 3600.0 + minutes * 60.0 + seconds;

                // samples counts on from the whole second, and offset may be negative. 1 min 30 s
                // plus 1,411,200 samples at 2,822,400 Hz gives 90.5 s.
                if (sampleRate > 0)
                    time += ((double) samples + (double) offset) / (double) sampleRate;

                if (markType == 0)
                {
                    // The first track already exists from the sound data; later starts add tracks.
                    if (markStarts++ > 0)
                        subsongs.push_back ({ 0.0, total });

                    if (! subsongs.empty())
                    {
                        subsongs.back() = { time, total };

                        // A stop mark may already have ended the earlier track. Its end moves only
                        // when it lies past the new start, so a gap between tracks survives.
                        if (subsongs.size() >= 2 && time < subsongs[subsongs.size() - 2].end)
                            subsongs[subsongs.size() - 2].end = time;
                    }
                }
                else if (markType == 1 && ! subsongs.empty())
                {
                    subsongs.back().end = time;
                }
            }
        }

        skipChunk (sub);
    }

    return 1;
}

int sacd_dsdiff_t::open (sacd_media_t* newMedia)
{
    lastError.clear();
    media = newMedia;
    subsongs.clear();
    id3Tags.clear();
    dstIndexStart = dstIndexSize = 0;
    soundDataStart = soundDataSize = 0;
    sampleRate = 0;
    channelCount = 0;
    speakerConfig = 65535;
    hasLoudspeakerCode = false;
    channelIds.clear();
    frameRate = 0;
    frameBytes = 0;
    frameCount = 0;
    dst = 0;
    version = 0;
    markStarts = 0;

    if (media == nullptr)
        return fail ("no file");

    fileLength = media->get_size();
    media->seek (0);

    uint8_t head[16];

    if (media->read (head, 16) != 16 || std::memcmp (head, "FRM8", 4) != 0 || std::memcmp (head + 12, "DSD ", 4) != 0)
        return fail ("not a DSDIFF file");

    if (be64 (head + 4) >= maxChunkSize)
        return fail ("DSDIFF form size is invalid");

    formSize = (int64_t) be64 (head + 4);

    std::vector<Id3Tag> propTags;
    bool haveSoundData = false;

    // The form size leaves out its own 12-byte header: 1,000 means chunks up to position 1,012. An
    // unreadable header ends the walk without an error, so a truncated file still opens if its
    // sound data was found.
    while (media->get_position() < formSize + 12)
    {
        Chunk chunk;

        if (! readChunkHeader (chunk))
            break;

        uint8_t v[8];

        if (idIs (chunk.id, "FVER"))
        {
            if (chunk.size == 4)
            {
                if (! readValue (v, 4))
                    return fail ("DSDIFF version is truncated");
                version = be32 (v);
            }
        }
        else if (idIs (chunk.id, "PROP"))
        {
            if (readPropChunk (chunk, propTags) == 0)
                return 0;
        }
        else if (idIs (chunk.id, "DSD "))
        {
            soundDataStart = chunk.dataStart;
            soundDataSize = (int64_t) chunk.size;

            // A cut file holds less than its chunk claims: its tracks end where the data does.
            if (fileLength >= 0)
                soundDataSize = std::min<int64_t> (soundDataSize, std::max<int64_t> (0, fileLength - soundDataStart));

            frameRate = 75;
            // Stereo at 2,822,400 Hz gives 2,822,400 / 8 * 2 / 75 = 9,408 bytes. Rate and channel
            // count come from PROP, which has to precede this chunk; without them frameBytes and
            // frameCount are 0.
            frameBytes = (int) ((int64_t) sampleRate / 8 * channelCount / 75);
            frameCount = frameBytes > 0 ? (uint32_t) std::min<int64_t> (soundDataSize / frameBytes, 0xffffffff) : 0;
            subsongs.push_back ({ 0.0, (double) frameCount / frameRate });
            haveSoundData = true;
        }
        else if (idIs (chunk.id, "DST "))
        {
            Chunk frte;

            // The frame information opens the DST chunk with a 12-byte header and 6 bytes of data,
            // the 18 taken off the sound data size below.
            if (! readChunkHeader (frte) || ! idIs (frte.id, "FRTE") || frte.size != 6 || chunk.size < 18)
                return fail ("DSDIFF DST chunk lacks its frame information");

            if (! readValue (v, 6))
                return fail ("DSDIFF DST frame information is truncated");

            dst = 1;
            soundDataStart = frte.dataStart + 6;
            soundDataSize = (int64_t) chunk.size - 18;
            trackDataStart = soundDataStart;
            trackDataSize = soundDataSize;
            frameCount = be32 (v);
            frameRate = be16 (v + 4);
            frameBytes = frameRate > 0 ? (int) ((int64_t) sampleRate / 8 * channelCount / frameRate) : 0;
            subsongs.push_back ({ 0.0, frameRate > 0 ? (double) frameCount / frameRate : 0.0 });
            haveSoundData = true;
        }
        else if (idIs (chunk.id, "DSTI"))
        {
            dstIndexStart = chunk.dataStart;
            dstIndexSize = (int64_t) chunk.size;
        }
        else if (idIs (chunk.id, "DIIN"))
        {
            if (readDiinChunk (chunk) == 0)
                return 0;
        }
        else if (idIs (chunk.id, "ID3 "))
        {
            readId3 (chunk, id3Tags);
        }

        skipChunk (chunk);
    }

    if (id3Tags.empty() && ! propTags.empty())
        id3Tags = std::move (propTags);

    media->seek (soundDataStart);

    if (! haveSoundData || subsongs.empty())
        return fail ("DSDIFF file has no sound data");

    return (int) subsongs.size();
}

bool sacd_dsdiff_t::close()
{
    currentTrack = 0;
    subsongs.clear();
    id3Tags.clear();
    dstIndexSize = 0;
    return true;
}

uint32_t sacd_dsdiff_t::get_track_count (area_id_e area)
{
    const auto n = (uint32_t) subsongs.size();

    // The tracks belong to the one area that fits the channel count; a mono file lists them under
    // AREA_BOTH alone.
    switch (area)
    {
        case AREA_BOTH:   return n;
        case AREA_TWOCH:  return channelCount == 2 ? n : 0;
        case AREA_MULCHN: return channelCount >= 3 ? n : 0;
    }

    return 0;
}

int sacd_dsdiff_t::get_channels()   { return channelCount; }
int sacd_dsdiff_t::get_samplerate() { return (int) std::min<uint32_t> (sampleRate, 0x7fffffff); }
int sacd_dsdiff_t::get_framerate()  { return dst ? frameRate : 75; }
bool sacd_dsdiff_t::is_dst()        { return dst != 0; }

float sacd_dsdiff_t::getProgress()
{
    if (media == nullptr || trackDataSize <= 0)
        return 0.0f;

    return (float) ((double) (media->get_position() - trackDataStart) * 100.0 / (double) trackDataSize);
}

// Entries lie 12 bytes apart and begin with an 8-byte position. The mask keeps 62 bits, so a
// position cannot be negative and -1 is left to mean a failed read.
int64_t sacd_dsdiff_t::dstIndexOffset (uint32_t frame)
{
    uint8_t entry[8];
    media->seek (dstIndexStart + (int64_t) frame * 12);

    if (media->read (entry, 8) != 8)
        return -1;

    return (int64_t) (be64 (entry) & (((uint64_t) 1 << 62) - 1));
}

// Area and offset are ignored. A track number past the end keeps the range set before and goes
// back to its start.
std::string sacd_dsdiff_t::set_track (uint32_t track, area_id_e, uint32_t)
{
    if (media == nullptr)
        return {};

    if (track < subsongs.size())
    {
        currentTrack = (int) track;
        const int64_t frames = frameCount;
        const int64_t startFrame = framesAt (subsongs[track].start, frameRate, frames);
        const int64_t endFrame = std::max (startFrame, framesAt (subsongs[track].end, frameRate, frames));

        // Places a frame by its share of the sound data. DST frames vary in size, so for them this
        // is an estimate, used where the index gives no answer.
        auto byteAt = [&] (int64_t frame) -> int64_t
        {
            if (frames <= 0)
                return 0;
            return (int64_t) ((long double) frame / (long double) frames * (long double) soundDataSize);
        };

        const int64_t startByte = byteAt (startFrame);
        const int64_t endByte = byteAt (endFrame);

        if (! dst)
        {
            // Moves the start back to a frame boundary: byte 940,805 with 9,408-byte frames
            // becomes 940,800, the start of frame 100. The size is cut to whole frames as well.
            trackDataStart = soundDataStart + startByte - (frameBytes > 0 ? startByte % frameBytes : 0);
            trackDataSize = frameBytes > 0 ? (int64_t) frameBytes * ((endByte - startByte) / frameBytes) : 0;
        }
        else
        {
            const int64_t entries = dstIndexSize / 12;
            const int64_t startOffset = startFrame < entries - 1 ? dstIndexOffset ((uint32_t) startFrame) : -1;
            // An index position is taken to lie just behind the frame's 12-byte chunk header, so
            // 12 is taken off for read_frame to meet that header. Positions 1,012 and 9,012 give a
            // start of 1,000 and a size of 8,000. After an estimated start, read_frame searches
            // byte by byte for the next frame.
            trackDataStart = startOffset >= 12 ? startOffset - 12 : soundDataStart + startByte;

            const int64_t endOffset = endFrame < entries - 1 ? dstIndexOffset ((uint32_t) endFrame) : -1;
            trackDataSize = endOffset >= 0 ? std::max<int64_t> (0, endOffset - trackDataStart - 12) : endByte - startByte;
        }
    }

    media->seek (trackDataStart);
    return media->get_name();
}

void sacd_dsdiff_t::select_whole_sound_data()
{
    if (media == nullptr)
        return;

    // Every byte of every channel, a short last frame too: the DSD reader's length counts them,
    // and a cut file rarely ends on a frame boundary.
    trackDataStart = soundDataStart;
    // Taking off the remainder gives each channel equally many bytes: 100,001 bytes in stereo
    // become 100,000.
    trackDataSize = ! dst && channelCount > 0 ? soundDataSize - soundDataSize % channelCount : soundDataSize;
    media->seek (trackDataStart);
}

// Nothing else may move media between calls, as reading carries on from its position. size brings
// the capacity in and takes the frame's length out; false means the end of the range or nothing to
// read.
bool sacd_dsdiff_t::read_frame (uint8_t* buffer, size_t* size, frame_type_e* type)
{
    auto finish = [&] (size_t bytes, frame_type_e t, bool result)
    {
        if (size != nullptr)
            *size = bytes;
        if (type != nullptr)
            *type = t;
        return result;
    };

    if (media == nullptr || buffer == nullptr || size == nullptr || channelCount == 0)
        return finish (0, FRAME_INVALID, false);

    const size_t capacity = *size;
    const int64_t trackEnd = trackDataStart + trackDataSize;

    if (! dst)
    {
        const int64_t left = trackEnd - media->get_position();
        const int64_t length = std::clamp<int64_t> (left, 0, std::min<int64_t> (frameBytes, (int64_t) capacity));
        const size_t got = length > 0 ? media->read (buffer, (size_t) length) : 0;
        // The last frame may be short: 1,001 bytes in stereo make 500 per channel, so 1,000 are
        // reported and the odd one is dropped.
        const size_t perChannel = got / channelCount;

        if (perChannel >= 1)
            return finish (perChannel * channelCount, FRAME_DSD, true);

        return finish (0, FRAME_INVALID, false);
    }

    while (media->get_position() < trackEnd)
    {
        const int64_t headerPos = media->get_position();
        Chunk chunk;

        if (! readChunkHeader (chunk))
        {
            if (chunk.size < maxChunkSize)
                break; // short read: the file ends here
        }
        else if (idIs (chunk.id, "DSTF") && chunk.size <= capacity)
        {
            if (media->read (buffer, (size_t) chunk.size) != chunk.size)
                break;

            // An odd-sized frame is followed by a pad byte; without this skip the next header
            // would be read one byte early.
            if (chunk.size & 1)
                media->skip (1);

            return finish ((size_t) chunk.size, FRAME_DST, true);
        }
        else if (idIs (chunk.id, "DSTC") && chunk.size == 4)
        {
            // The checksum is read just to step past it and is not compared.
            uint8_t crc[4];
            media->read (crc, 4);
            continue;
        }

        // Not a frame we can take: resynchronise one byte further on.
        media->seek (headerPos + 1);
    }

    return finish (0, FRAME_INVALID, false);
}

bool sacd_dsdiff_t::getTrackDetails (uint32_t, area_id_e, TrackDetails* details)
{
    if (details == nullptr)
        return false;

    // Fixed names for every track; the tags gathered by open are not consulted here.
    details->artist = "Unknown Artist";
    details->title = "Unknown Title";
    details->channelCount = channelCount;
    return true;
}
