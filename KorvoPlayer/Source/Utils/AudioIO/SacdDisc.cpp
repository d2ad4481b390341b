/*
 * Reads an SACD disc image: it works out the sector layout, parses the master and area tables of
 * contents, then assembles audio frames from the packets in a track's sectors. open fills handle,
 * set_track turns a track into a sector range and clears the frame assembler, and read_frame walks
 * that range, keeping its place in the loaded sector between calls. The frame count and seek_frame
 * use the time codes in the sector headers instead, and seek_frame ends by going back through
 * set_track. The order is therefore open, set_track, then reading, counting or seeking.
 */
#include "Utils/AudioIO/SacdDisc.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>

using namespace dsd_io;

namespace
{
constexpr int64_t masterTocOffset2048 = 510 * 2048;          // 1,044,480
constexpr int64_t masterTocOffset2064 = 510 * 2064 + 12;     // 1,052,652
constexpr int masterTocSectors = 10;

bool hasId (const uint8_t* p, const char* id)
{
    return std::memcmp (p, id, 8) == 0;
}

// The low three bits alone count, so 10 reads as 2, ASCII. Codes 0, 1 and 7 fall to ISO-8859-1, so
// iconv_open always gets a name.
const char* charsetName (int set)
{
    switch (set & 7)
    {
        case 2: return "ASCII";
        case 3: return "SHIFT_JIS";
        case 4: return "EUC-KR";
        case 5: return "GB2312";
        case 6: return "BIG5";
        default: return "ISO-8859-1";
    }
}

// Length of a NUL-terminated text that must not run past `end`.
size_t boundedLength (const uint8_t* text, const uint8_t* end)
{
    // readTrackTexts can arrive here with text equal to end; the length is then 0.
    if (text >= end)
        return 0;

    const void* nul = std::memchr (text, 0, (size_t) (end - text));
    return nul != nullptr ? (size_t) ((const uint8_t*) nul - text) : (size_t) (end - text);
}
} // namespace

sacd_disc_t::~sacd_disc_t()
{
    close();
}

// Returns UTF-8, or the bytes unchanged when iconv cannot be opened or the text does not convert
// whole. A damaged text on the disc therefore does not make open fail.
std::string sacd_disc_t::charset_convert (const char* text, size_t length, int set)
{
    if (text == nullptr || length == 0)
        return {};

    std::string raw (text, length);
    iconv_t cd = iconv_open ("UTF-8", charsetName (set));

    if (cd == (iconv_t) -1)
        return raw;

    std::string out (4 * length + 1, '\0');
    char* in = raw.data();
    size_t inLeft = length;
    char* outPtr = out.data();
    size_t outLeft = out.size();

    // iconv counts both remainders down as it goes. An error or leftover input means a partial
    // result, which is dropped in favour of the raw bytes.
    const bool ok = iconv (cd, &in, &inLeft, &outPtr, &outLeft) != (size_t) -1 && inLeft == 0;
    iconv_close (cd);

    if (! ok)
        return raw;

    out.resize (out.size() - outLeft);
    return out;
}

int64_t sacd_disc_t::sectorPosition (int64_t sector) const
{
    return sector * sectorSize;
}

// Copies payload alone, so dest needs count * 2,048 bytes in either layout. Plain sectors lie back
// to back and come in one read; 2,064-byte sectors are fetched one by one to leave out the 12
// bytes before and 4 after each payload.
bool sacd_disc_t::readSectors (int64_t firstSector, int count, uint8_t* dest)
{
    if (sectorSize == SACD_LSN_SIZE)
    {
        media->seek (firstSector * SACD_LSN_SIZE);
        const size_t bytes = (size_t) count * SACD_LSN_SIZE;
        return media->read (dest, bytes) == bytes;
    }

    for (int i = 0; i < count; ++i)
    {
        media->seek ((firstSector + i) * sectorSize + dataOffset);

        if (media->read (dest + (size_t) i * SACD_LSN_SIZE, SACD_LSN_SIZE) != (size_t) SACD_LSN_SIZE)
            return false;
    }

    return true;
}

std::string sacd_disc_t::readText (const uint8_t* sector, int position, int set) const
{
    // Positions come from the disc: a text never reaches past the sector that holds it.
    if (position <= 0 || position >= SACD_LSN_SIZE)
        return {};

    const uint8_t* text = sector + position;
    const size_t length = boundedLength (text, sector + SACD_LSN_SIZE);
    return charset_convert ((const char*) text, length, set);
}

// From byte 8 the sector holds one 16-bit position per track, leading to that track's list of
// items. trackCount and charset must already be set in area, as both are used here.
void sacd_disc_t::readTrackTexts (scarletbook_area_t& area, const uint8_t* sector)
{
    const uint8_t* const end = sector + SACD_LSN_SIZE;

    for (int track = 0; track < area.trackCount; ++track)
    {
        const int position = be16 (sector + 8 + 2 * track);

        if (position <= 0 || position + 4 > SACD_LSN_SIZE)
            continue;

        const int itemCount = sector[position];
        const uint8_t* p = sector + position + 4;

        // The item count comes from the disc, so p is checked against the sector's end as well.
        for (int item = 0; item < itemCount && p + 2 <= end; ++item)
        {
            const int type = p[0];
            p += 2;

            const size_t length = boundedLength (p, end);
            // Type 5 lands in slot 2 + (5 - 3) = 4 and type 0x83 in slot 7 + 2 = 9. Other types
            // keep -1: their text is not stored, but p still moves past it to reach the next item.
            int slot = -1;

            if (type == 1)
                slot = 0;
            else if (type == 2)
                slot = 1;
            else if (type >= 3 && type <= 7)
                slot = 2 + (type - 3);
            else if (type >= 0x81 && type <= 0x87)
                slot = 7 + (type - 0x81);

            if (slot >= 0 && length > 0)
                area.trackTexts[(size_t) track].texts[(size_t) slot] = charset_convert ((const char*) p, length, area.charset);

            p += length;

            while (p < end && *p == 0)
                ++p;
        }
    }
}

// Needs toc and tocLength set beforehand. On false the area may be partly filled, and open resets
// it.
bool sacd_disc_t::parseAreaToc (scarletbook_area_t& area)
{
    const uint8_t* toc = area.toc.data();

    if (! hasId (toc, "TWOCHTOC") && ! hasId (toc, "MULCHTOC"))
        return false;

    area.charset = toc[90] & 7;

    for (int i = 0; i < 4; ++i)
        area.areaTexts[(size_t) i] = readText (toc, be16 (toc + 144 + 2 * i), area.charset);

    area.versionMajor = toc[8];
    area.versionMinor = toc[9];

    // Version 1.20 passes, while 1.21 and 2.0 are refused.
    if (area.versionMajor >= 2 || area.versionMinor > 20)
        return false;

    area.channelCount = toc[32];
    area.speakerConfig = toc[33] & 0x1f;
    area.trackCount = toc[69];
    area.trackAreaStart = be32 (toc + 72);
    area.trackAreaEnd = be32 (toc + 76);

    // Sector 0 is the header read above. The rest are recognised by identifier, and each kind
    // moves i on by its own length, such as 2 for SACD_IGL and 32 for SACD_ACC. An unknown
    // identifier ends the walk and keeps what was found so far.
    for (int i = 1; i < area.tocLength;)
    {
        const uint8_t* sector = toc + (size_t) i * SACD_LSN_SIZE;

        if (hasId (sector, "SACDTTxt"))
        {
            if (area.trackText < 0)
            {
                area.trackText = i;
                readTrackTexts (area, sector);
            }
            i += 1;
        }
        else if (hasId (sector, "SACD_IGL"))
        {
            area.isrcGenre = i;
            i += 2;
        }
        else if (hasId (sector, "SACD_ACC"))
        {
            i += 32;
        }
        else if (hasId (sector, "SACDTRL1"))
        {
            area.trackList1 = i;

            // trackCount comes from one byte, so it is at most 255, the size of these arrays. The
            // last length then ends at 1028 + 4 * 255 = 2048, exactly the sector's end.
            for (int t = 0; t < area.trackCount; ++t)
            {
                area.trackStart[(size_t) t] = be32 (sector + 8 + 4 * t);
                area.trackLength[(size_t) t] = be32 (sector + 1028 + 4 * t);
            }
            i += 1;
        }
        else if (hasId (sector, "SACDTRL2"))
        {
            area.trackList2 = i;
            i += 1;
        }
        else
        {
            break;
        }
    }

    return true;
}

// Returns 1 on success, otherwise the result of fail. This class keeps the media pointer without
// deleting it, so the caller must keep the object alive while the disc is in use.
int sacd_disc_t::open (sacd_media_t* newMedia)
{
    close();
    lastError.clear();
    media = newMedia;
    openErrors = 0;

    if (media == nullptr)
        return fail ("no file");

    imageSize = media->get_size();

    uint8_t id[8];
    bool found = false;

    media->seek (masterTocOffset2048);
    if (media->read (id, 8) == 8 && hasId (id, "SACDMTOC"))
    {
        sectorSize = 2048;
        dataOffset = 0;
        found = true;
    }

    // Tried even after a hit above: if both offsets carry the identifier, the 2,064-byte layout
    // wins.
    media->seek (masterTocOffset2064);
    if (media->read (id, 8) == 8 && hasId (id, "SACDMTOC"))
    {
        sectorSize = 2064;
        dataOffset = 12;
        found = true;
    }

    if (! found)
        return fail ("no SACD master table of contents");

    if (! media->seek (0))
        return fail ("image cannot be positioned");

    handle.masterToc.assign ((size_t) masterTocSectors * SACD_LSN_SIZE, 0);

    if (! readSectors (510, masterTocSectors, handle.masterToc.data()))
    {
        ++openErrors;
        return fail ("master table of contents is truncated");
    }

    const uint8_t* mtoc = handle.masterToc.data();

    if (! hasId (mtoc, "SACDMTOC") || mtoc[8] >= 2 || mtoc[9] > 20)
        return fail ("master table of contents has a wrong identifier or version");

    for (int s = 1; s <= 8; ++s)
        if (! hasId (mtoc + s * SACD_LSN_SIZE, "SACDText"))
            return fail ("master text sector is missing");

    const int discCharset = mtoc[138] & 7;
    const uint8_t* textSector = mtoc + SACD_LSN_SIZE;

    for (int i = 0; i < 16; ++i)
        handle.discTexts[(size_t) i] = readText (textSector, be16 (textSector + 16 + 2 * i), discCharset);

    if (! hasId (mtoc + 9 * SACD_LSN_SIZE, "SACD_Man"))
        return fail ("manufacturer sector is missing");

    for (int location = 0; location < 2; ++location)
    {
        uint8_t* startField = handle.masterToc.data() + 64 + 8 * location;
        const uint32_t first = be32 (startField);
        // Counted in sectors. For 2,064-byte sectors the check that follows lets the image end up
        // to 2064 - 2048 - 12 = 4 bytes early, because the last payload is complete by then; for
        // 2,048-byte sectors the allowance is 0.
        const int length = be16 (mtoc + 84 + 2 * location);

        if (first == 0)
            continue;

        // A length that reaches past the image is a short read: refused before allocating.
        const bool fits = length > 0
                          && (imageSize < 0 || sectorPosition ((int64_t) first + length) <= imageSize + (sectorSize - SACD_LSN_SIZE - dataOffset));

        // The next free slot. areaCount grows after parsing has succeeded, so the slot of a
        // dropped area is used again for the next one.
        scarletbook_area_t& area = handle.areas[(size_t) handle.areaCount];
        area = scarletbook_area_t();

        if (fits)
        {
            try
            {
                area.toc.assign ((size_t) length * SACD_LSN_SIZE, 0);
            }
            catch (const std::bad_alloc&)
            {
                close();
                return fail ("out of memory for an area table of contents");
            }
        }

        if (! fits || ! readSectors (first, length, area.toc.data()))
        {
            ++openErrors;
            // Clears the start sector in the kept master table too, so that handle shows this area
            // as absent.
            std::memset (startField, 0, 4);
            area = scarletbook_area_t();
            continue;
        }

        area.tocLength = length;

        if (! parseAreaToc (area))
        {
            area = scarletbook_area_t();
            continue;
        }

        const int index = handle.areaCount++;

        if (area.channelCount == 2 && area.speakerConfig == 0)
            handle.twoChannelArea = index;
        else
            handle.multiChannelArea = index;
    }

    int tracks = 0;

    for (int i = 0; i < handle.areaCount; ++i)
        tracks += handle.areas[(size_t) i].trackCount;

    if (handle.areaCount == 0 || tracks == 0)
        return fail ("no audio area with tracks");

    media->seek (0);
    return 1;
}

// media stays set; it is currentArea at -1 that makes read_frame and the time code methods refuse
// until set_track is called again.
bool sacd_disc_t::close()
{
    handle = scarletbook_handle_t();
    currentArea = -1;
    resetAssembler();
    return true;
}

scarletbook_area_t* sacd_disc_t::areaFor (area_id_e area)
{
    int index = -1;

    if (area == AREA_TWOCH)
        index = handle.twoChannelArea;
    else if (area == AREA_MULCHN)
        index = handle.multiChannelArea;

    return index >= 0 ? &handle.areas[(size_t) index] : nullptr;
}

uint32_t sacd_disc_t::get_track_count (area_id_e area)
{
    auto* a = areaFor (area);
    return a != nullptr ? (uint32_t) a->trackCount : 0;
}

int sacd_disc_t::get_channels()
{
    return currentArea >= 0 ? handle.areas[(size_t) currentArea].channelCount : 0;
}

// At this rate and 75 frames a second, plain DSD takes 2,822,400 / 8 / 75 = 4,704 bytes per
// channel and frame.
int sacd_disc_t::get_samplerate() { return 2822400; }
int sacd_disc_t::get_framerate()  { return 75; }
bool sacd_disc_t::is_dst()        { return false; }

float sacd_disc_t::getProgress()
{
    if (trackLengthSectors <= 0)
        return 0.0f;

    return (float) ((double) (currentSector - trackFirstSector) * 100.0 / (double) trackLengthSectors);
}

// Needed whenever reading jumps: otherwise packets from the old place would be joined to those
// from the new one.
void sacd_disc_t::resetAssembler()
{
    sectorHeader = -1;
    packetCount = 0;
    frameInfoCount = 0;
    nextPacket = 0;
    readPosition = 0;
    frameLength = 0;
    frameDst = false;
    frameInProgress = false;
}

// offset counts sectors, not frames. A bad track number or missing area deselects the current
// track and gives an empty string.
std::string sacd_disc_t::set_track (uint32_t track, area_id_e area, uint32_t offset)
{
    auto* a = areaFor (area);

    if (a == nullptr || track >= (uint32_t) a->trackCount)
    {
        currentArea = -1;
        return {};
    }

    currentArea = (int) (a - handle.areas.data());
    currentTrack = track;

    const int64_t first = track == 0 ? (int64_t) a->trackAreaStart : (int64_t) a->trackStart[track];

    if (track + 1 < (uint32_t) a->trackCount)
    {
        // With starts at 1,000 and 5,000 the length is 4,001, so sector 5,000 is read too, where a
        // frame begun just before may end. trackOwnEnd stays at 5,000 and keeps the time code
        // search out of the next track.
        trackLengthSectors = (int64_t) a->trackStart[track + 1] - first + 1;
        trackOwnEnd = (int64_t) a->trackStart[track + 1];
    }
    else
    {
        trackLengthSectors = (int64_t) a->trackAreaEnd - first;
        trackOwnEnd = (int64_t) a->trackAreaEnd + 1;
    }

    trackLengthSectors = std::max<int64_t> (0, trackLengthSectors);
    trackFirstSector = first;
    currentSector = first + offset;
    resetAssembler();

    if (media != nullptr)
        media->seek (sectorPosition (currentSector));

    return media != nullptr ? media->get_name() : std::string();
}

// size brings the buffer's capacity in and takes the frame's length out. True with FRAME_INVALID
// reports damage, after which the caller can go on; false means that the track has ended or that
// the call had nothing to work with.
bool sacd_disc_t::read_frame (uint8_t* buffer, size_t* size, frame_type_e* type)
{
    const size_t capacity = size != nullptr ? *size : 0;

    auto report = [&] (size_t bytes, frame_type_e t, bool result)
    {
        if (size != nullptr)
            *size = bytes;
        if (type != nullptr)
            *type = t;
        return result;
    };

    if (media == nullptr || buffer == nullptr || size == nullptr || currentArea < 0)
        return report (0, FRAME_INVALID, false);

    if (frame.size() < capacity)
        frame.resize (capacity);

    // Ends the current frame but leaves the packet position alone, so the rest of the loaded
    // sector serves the next call.
    auto handOut = [&]() -> bool
    {
        if (frameLength > capacity)
        {
            resetAssembler();
            return report (0, FRAME_INVALID, true);
        }

        std::memcpy (buffer, frame.data(), frameLength);
        const frame_type_e t = callErrors > 0 ? FRAME_INVALID : (frameDst ? FRAME_DST : FRAME_DSD);
        frameInProgress = false;
        return report (frameLength, t, true);
    };

    callErrors = 0;
    sectorBuffer.resize ((size_t) sectorSize);

    // The second condition keeps the loop alive when the last sector is loaded but still has
    // packets to deliver.
    while (currentSector < trackFirstSector + trackLengthSectors || (sectorHeader >= 0 && nextPacket < packetCount))
    {
        // Gives up the partial frame; the next call drops audio until it meets a new frame start.
        if (callErrors >= 1)
        {
            resetAssembler();
            return report (0, FRAME_INVALID, true);
        }

        if (sectorHeader < 0 || nextPacket >= packetCount)
        {
            if (currentSector >= trackFirstSector + trackLengthSectors)
                break;

            media->seek (sectorPosition (currentSector));
            const bool complete = media->read (sectorBuffer.data(), (size_t) sectorSize) == (size_t) sectorSize;
            // Advanced before the check, so an unreadable sector is passed over and not tried
            // again.
            ++currentSector;

            if (! complete)
            {
                ++callErrors;
                sectorHeader = -1;
                continue;
            }

            const uint8_t* data = sectorBuffer.data() + dataOffset;
            // A header byte of 0x48 means 2 packets, 2 frame info entries and no DST, so packet
            // data starts at 1 + 2 * 2 + 2 * 3 = 11. With the DST bit set, entries take 4 bytes
            // and it starts at 13.
            sectorHeader = data[0];
            packetCount = (sectorHeader >> 5) & 7;
            frameInfoCount = (sectorHeader >> 2) & 7;

            int pos = 1;

            for (int p = 0; p < packetCount; ++p, pos += 2)
                packetInfo[(size_t) p] = be16 (data + pos);

            pos += frameInfoCount * ((sectorHeader & 1) ? 4 : 3);
            readPosition = pos;
            nextPacket = 0;
        }

        const uint8_t* data = sectorBuffer.data() + dataOffset;
        const bool sectorDst = (sectorHeader & 1) != 0;

        while (nextPacket < packetCount)
        {
            // 0x9400, for example, has the top bit set for a frame start, type 2 for audio and a
            // length of 0x400 = 1,024 bytes.
            const uint16_t info = packetInfo[(size_t) nextPacket];
            const bool frameStart = (info & 0x8000) != 0;
            const bool audio = ((info >> 11) & 7) == 2;
            const int length = info & 0x7ff;

            if (audio && frameStart && frameInProgress)
                return handOut(); // this packet starts the next frame on the next call

            if (audio && frameStart)
            {
                frameInProgress = true;
                frameLength = 0;
                frameDst = sectorDst;
            }

            // Audio ahead of the first frame start is dropped: after a jump it is the tail of a
            // frame whose beginning was not read.
            if (audio && frameInProgress)
            {
                // Lengths come from the disc, so both the frame's capacity and the sector's
                // payload are checked before copying.
                if (frameLength + (size_t) length <= capacity && readPosition + length <= SACD_LSN_SIZE)
                {
                    std::memcpy (frame.data() + frameLength, data + readPosition, (size_t) length);
                    frameLength += (size_t) length;
                }
                else
                {
                    ++callErrors;
                }
            }

            // Packets of other types count here too, or the next audio packet would be read from
            // the wrong place.
            readPosition += length;
            ++nextPacket;
        }
    }

    // The last frame has no following start to close it, so the end of the range does.
    if (frameInProgress)
        return handOut();

    return report (0, FRAME_INVALID, false);
}

bool sacd_disc_t::getTrackDetails (uint32_t track, area_id_e area, TrackDetails* details)
{
    auto* a = areaFor (area);

    if (details == nullptr || a == nullptr || track >= (uint32_t) SACD_MAX_TRACKS)
        return false;

    const auto& text = a->trackTexts[track];
    details->artist = text.performer().empty() ? "Unknown Artist" : text.performer();
    details->title = text.title();
    details->channelCount = a->channelCount;
    return true;
}

// Reads the first or last frame info entry of a sector as a count of 1/75 s frames: 1 min 2 s and
// 10 frames give (1 * 60 + 2) * 75 + 10 = 4,660. False when the sector lists no entry or the
// values are out of range.
bool sacd_disc_t::sectorTimeCode (int64_t sector, bool lastEntry, uint32_t* time)
{
    uint8_t head[1 + 7 * 2 + 7 * 4];
    media->seek (sectorPosition (sector) + dataOffset);

    if (media->read (head, sizeof (head)) != sizeof (head))
        return false;

    const int packets = (head[0] >> 5) & 7;
    const int infos = (head[0] >> 2) & 7;
    const int infoSize = (head[0] & 1) ? 4 : 3;

    if (infos == 0)
        return false;

    const uint8_t* tc = head + 1 + 2 * packets + (lastEntry ? (infos - 1) * infoSize : 0);

    if (tc[1] >= 60 || tc[2] >= 75)
        return false;

    *time = ((uint32_t) tc[0] * 60u + tc[1]) * 75u + tc[2];
    return true;
}

// A sector may list no frame start, so up to maxSectors are tried; endSector itself is left out.
bool sacd_disc_t::firstTimeCode (int64_t fromSector, int64_t endSector, int maxSectors, int64_t* sectorFound, uint32_t* time)
{
    for (int64_t s = fromSector; s < endSector && s < fromSector + maxSectors; ++s)
    {
        if (sectorTimeCode (s, false, time))
        {
            *sectorFound = s;
            return true;
        }
    }

    return false;
}

// Takes the first time code from the last: 150 and 4,649 give 4,500 frames, or 60 s. Codes that
// run backwards leave -1, and media returns to where it was.
int64_t sacd_disc_t::get_track_frame_count()
{
    if (currentArea < 0 || media == nullptr)
        return -1;

    const auto restore = media->get_position();
    int64_t result = -1;
    int64_t firstSector = 0;
    uint32_t firstTime = 0;

    if (firstTimeCode (trackFirstSector, trackOwnEnd, 32, &firstSector, &firstTime))
    {
        // The last frame that starts inside the track's own sectors.
        for (int64_t s = trackOwnEnd - 1; s >= firstSector && s >= trackOwnEnd - 32; --s)
        {
            uint32_t lastTime = 0;

            if (sectorTimeCode (s, true, &lastTime))
            {
                if (lastTime >= firstTime)
                    result = (int64_t) (lastTime - firstTime) + 1;
                break;
            }
        }
    }

    media->seek (restore);
    return result;
}

// Searches by halving the sector range. With a first code of 150, frame 1,000 means target 1,150;
// if the best sector starts at 1,148, reachedFrame is 998 and the caller still has two frames to
// drop.
bool sacd_disc_t::seek_frame (uint32_t frame, uint32_t* reachedFrame)
{
    if (currentArea < 0 || media == nullptr)
        return false;

    int64_t firstSector = 0;
    uint32_t firstTime = 0;

    if (! firstTimeCode (trackFirstSector, trackOwnEnd, 32, &firstSector, &firstTime))
        return false;

    const uint64_t target = (uint64_t) firstTime + frame;
    int64_t best = firstSector;
    uint32_t bestTime = firstTime;
    int64_t lo = firstSector + 1, hi = trackOwnEnd - 1;

    // Time codes grow with the sector number: find the last sector whose first frame starts
    // at or before the target.
    while (lo <= hi)
    {
        const int64_t mid = lo + (hi - lo) / 2;
        int64_t found = 0;
        uint32_t t = 0;

        // Finding no code near mid counts as too late, so the search moves towards the start.
        if (! firstTimeCode (mid, trackOwnEnd, 32, &found, &t) || t > target)
        {
            hi = mid - 1;
        }
        else
        {
            if (t >= bestTime)
            {
                best = found;
                bestTime = t;
            }
            // The sectors from mid up to found are settled too, as those between carry no usable
            // code.
            lo = found + 1;
        }
    }

    // Goes through set_track to drop any partial frame; the range still ends where the track does.
    set_track (currentTrack, currentArea == handle.twoChannelArea ? AREA_TWOCH : AREA_MULCHN,
               (uint32_t) (best - trackFirstSector));

    if (reachedFrame != nullptr)
        *reachedFrame = bestTime - firstTime;

    return true;
}
