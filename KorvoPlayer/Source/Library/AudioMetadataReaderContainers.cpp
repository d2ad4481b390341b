// Tag readers of the container formats: Vorbis comments in FLAC and Ogg, RIFF INFO, AIFF text
// chunks, APEv2, ASF header objects, and the ID3v2 tags of DSF and DSDIFF.

#include "Library/AudioMetadataReader.h"
#include "Library/TagByteReader.h"

using juce::String;
using juce::uint8;
using juce::int64;
using juce::uint64;
using namespace TagByteReader;

namespace
{
using Md = AudioMetadataReader::ParsedMetadata;

// Says which field a tag key fills and what happens when that field already has a value. It is
// shared by the Vorbis, APE and ASF tables.
struct KeyRule
{
    // A pointer to member rather than an address, so one static table can serve any ParsedMetadata
    // object.
    String Md::* field;
    // False: a later value replaces an earlier one. True: the value only fills a gap. With
    // ALBUMARTIST false and ALBUM ARTIST true in the Vorbis table, ALBUMARTIST wins in whichever
    // order the two appear; DATE and YEAR are both true, so the first one found stays.
    bool onlyWhileEmpty;
};

void applyRule (const KeyRule& rule, const String& value, Md& md)
{
    auto& target = md.*(rule.field);
    // A rule without onlyWhileEmpty stores even an empty value, so a caller that wants to keep
    // earlier text must drop empty values before it gets here, as parseVorbisCommentField does.
    if (! rule.onlyWhileEmpty || target.isEmpty())
        target = value;
}

// Keys must be written in upper case, because the lookup is case-sensitive and
// parseVorbisCommentField upper-cases the key it found.
const std::map<String, KeyRule>& vorbisMap()
{
    // Built once at the first call, which the language makes thread-safe, and only read
    // afterwards, so concurrent scans can share it.
    static const std::map<String, KeyRule> map {
        { "TITLE", { &Md::title, false } },          { "ARTIST", { &Md::artist, false } },
        { "ALBUM", { &Md::album, false } },          { "GENRE", { &Md::genre, false } },
        { "ALBUMARTIST", { &Md::albumArtist, false } }, { "ALBUM ARTIST", { &Md::albumArtist, true } },
        { "DATE", { &Md::year, true } },             { "YEAR", { &Md::year, true } },
        { "TRACKNUMBER", { &Md::track, false } },    { "TRACKNUM", { &Md::track, true } },
        { "DISCNUMBER", { &Md::disc, false } },      { "COMPOSER", { &Md::composer, false } },
        { "CONDUCTOR", { &Md::conductor, false } },  { "DESCRIPTION", { &Md::comment, true } },
        { "COMMENT", { &Md::comment, true } },       { "COPYRIGHT", { &Md::copyright, true } },
        { "SUBTITLE", { &Md::subtitle, true } },
        // The fields our own writer stores (and other taggers' usual names for them): without
        // these a saved value would be gone at the next scan.
        { "LYRICIST", { &Md::lyricist, false } },    { "REMIXER", { &Md::remixer, false } },
        { "LABEL", { &Md::publisher, false } },      { "PUBLISHER", { &Md::publisher, true } },
        { "ORGANIZATION", { &Md::publisher, true } }, { "BPM", { &Md::bpm, false } },
        { "INITIALKEY", { &Md::key, false } },       { "KEY", { &Md::key, true } },
        { "MOOD", { &Md::mood, false } },            { "GROUPING", { &Md::grouping, false } },
        { "ISRC", { &Md::isrc, false } },            { "LANGUAGE", { &Md::language, false } },
        { "MEDIA", { &Md::media, false } },          { "WORK", { &Md::work, false } },
        { "COMPILATION", { &Md::compilation, false } },
    };
    return map;
}

bool applyKey (const std::map<String, KeyRule>& map, const String& key, const String& value, Md& md)
{
    const auto it = map.find (key);
    if (it == map.end())
        return false;
    applyRule (it->second, value, md);
    return true;
}

// Skips `count` bytes forward; false when the position cannot be set.
bool skipForward (juce::InputStream& in, int64 count)
{
    // A negative count is refused, so a bad size can never move the stream backwards and make a
    // caller read the same bytes again.
    return count >= 0 && in.setPosition (in.getPosition() + count);
}

// Vendor string, field count and fields of a Vorbis comment body held in [p, end).
template <typename FieldFn>
void walkVorbisComment (const uint8* p, const uint8* end, int64 maxCount, FieldFn&& onField)
{
    // Checks here compare the bytes left with the bytes needed instead of computing p plus a
    // length, because a damaged length could take that pointer past the buffer before it was
    // tested.
    if (end - p < 4)
        return;

    const uint64 vendorLength = le32 (p);
    p += 4;
    if ((uint64) (end - p) < vendorLength)
        return;
    p += vendorLength;

    if (end - p < 4)
        return;
    const uint64 count = le32 (p);
    p += 4;
    // A count above maxCount rejects the whole comment; it is not cut down to the limit. Ogg
    // passes 65536, while FLAC passes no real limit because its block length already bounds the
    // loop.
    if (count == 0 || (int64) count > maxCount)
        return;

    for (uint64 i = 0; i < count; ++i)
    {
        // Each field uses up at least 4 bytes, so a false count ends here once the data runs out.
        // Fields already handed to onField keep their effect.
        if (end - p < 4)
            return;
        const uint64 length = le32 (p);
        p += 4;
        if ((uint64) (end - p) < length)
            return;
        // The callback gets bytes inside the caller's buffer with no terminating zero, so it must
        // go by the length and copy what it wants to keep.
        onField ((const char*) p, (unsigned) length);
        p += length;
    }
}
} // namespace

//==============================================================================
void AudioMetadataReader::parseVorbisCommentField (const char* bytes, unsigned length, ParsedMetadata& md)
{
    // The decoder takes an int length, so a longer field is dropped before the cast below could
    // turn it negative.
    if (bytes == nullptr || length == 0 || length > (unsigned) std::numeric_limits<int>::max())
        return;

    const auto field = decodeWithLocaleFallback (bytes, (int) length);
    const int eq = field.indexOfChar ('=');
    // Covers both a missing '=' (-1) and an empty key (0, as in "=x").
    if (eq <= 0)
        return;

    // Only the first '=' separates key from value: "TITLE=a=b" gives the key TITLE and the value
    // "a=b".
    const auto value = field.substring (eq + 1);
    // Without this, a bare "TITLE=" would wipe out a title set by an earlier field.
    if (value.isEmpty())
        return;

    applyKey (vorbisMap(), field.substring (0, eq).toUpperCase(), value, md);
}

// Steps from block header to block header and stops at the first comment block. The "fLaC" mark
// has to be at byte 0, otherwise md is left untouched.
void AudioMetadataReader::parseFLACMetadata (juce::InputStream& in, ParsedMetadata& md)
{
    uint8 magic[4];
    if (! in.setPosition (0) || ! readExact (in, magic, 4) || ! matches (magic, "fLaC", 4))
        return;

    for (;;)
    {
        uint8 h[4];
        if (in.isExhausted() || ! readExact (in, h, 4))
            return;

        // The first byte holds the last-block flag in its top bit and the type in the other seven;
        // the next three bytes are the length. For example 84 00 01 00 is the last block, type 4
        // (Vorbis comment), 256 bytes long.
        const bool isLast = (h[0] & 0x80) != 0;
        const int type = h[0] & 0x7f;
        const int64 length = be24 (h + 1);

        if (type == 4)
        {
            // Checked before the allocation, since a 24-bit length can ask for almost 16 MiB that
            // the file does not have. A negative result sets no limit, and readExact then decides.
            const auto left = bytesLeft (in);
            if (length < 4 || (left >= 0 && left < length))
                return;

            std::vector<uint8> block ((size_t) length);
            if (! readExact (in, block.data(), length))
                return;

            const uint8* begin = block.data();
            const uint8* end = begin + block.size();
            walkVorbisComment (begin, end, std::numeric_limits<int64>::max(), [&] (const char* f, unsigned n) { parseVorbisCommentField (f, n, md); });
            return;
        }

        // The last-block flag is tested only after the type, so a comment block that is also the
        // last block is still read.
        if (isLast || ! skipForward (in, length))
            return;
    }
}

void AudioMetadataReader::parseOggMetadata (juce::InputStream& in, ParsedMetadata& md)
{
    const int64 fileLength = in.getTotalLength();
    if (fileLength < 32 || ! in.setPosition (0))
        return;

    // Only the first 8 MiB are loaded, which bounds memory for long recordings; a comment header
    // beyond that point is not found.
    const int64 want = juce::jmin (fileLength, (int64) 8388608);
    std::vector<uint8> buf ((size_t) want);
    if (! readExact (in, buf.data(), want))
        return;

    // Page data of every page found, end to end; packet boundaries and serials don't matter for
    // finding the comment header.
    std::vector<uint8> packets;
    const size_t n = buf.size();
    size_t pos = 0;

    // 27 bytes is the fixed part of an Ogg page header; its final byte, at offset 26, is the
    // number of entries in the segment table that follows.
    while (pos + 27 <= n)
    {
        if (! matches (buf.data() + pos, "OggS", 4))
        {
            // Moves on one byte at a time until the next page mark, so junk between pages costs
            // only the damaged stretch.
            ++pos;
            continue;
        }

        const size_t segments = buf[pos + 26];
        const size_t tableEnd = pos + 27 + segments;
        if (tableEnd > n)
            break;

        // Each table entry adds 0 to 255 bytes, and their sum is the page's data length: entries
        // 255, 255 and 40 give 550 bytes.
        size_t dataLength = 0;
        for (size_t i = 0; i < segments; ++i)
            dataLength += buf[pos + 27 + i];

        // A page cut off by the end of the buffer still contributes the part that is there; the
        // loop then ends, as nothing can follow it.
        const size_t available = juce::jmin (dataLength, n - tableEnd);
        packets.insert (packets.end(), buf.begin() + (std::ptrdiff_t) tableEnd,
                        buf.begin() + (std::ptrdiff_t) (tableEnd + available));
        if (available < dataLength)
            break;

        pos = tableEnd + dataLength;
    }

    buf = {};

    // A Vorbis comment without vendor text or fields already takes 7 + 4 + 4 = 15 bytes (marker,
    // vendor length, count), so data this short cannot hold a tag.
    if (packets.size() <= 15)
        return;

    // Vorbis streams carry the comment after "\x03vorbis", Opus streams after "OpusTags".
    static const uint8 vorbisMarker[] = { 3, 'v', 'o', 'r', 'b', 'i', 's' };
    static const uint8 opusMarker[] = { 'O', 'p', 'u', 's', 'T', 'a', 'g', 's' };
    // The Vorbis marker is tried first; the Opus marker is searched for only when the joined data
    // has no Vorbis one.
    auto it = std::search (packets.begin(), packets.end(), std::begin (vorbisMarker), std::end (vorbisMarker));
    size_t markerLength = sizeof (vorbisMarker);
    if (it == packets.end())
    {
        it = std::search (packets.begin(), packets.end(), std::begin (opusMarker), std::end (opusMarker));
        markerLength = sizeof (opusMarker);
    }
    if (it == packets.end())
        return;

    const uint8* start = packets.data() + (it - packets.begin());
    const uint8* end = packets.data() + packets.size();
    if (end - start < (std::ptrdiff_t) markerLength + 4)
        return;

    // `end` is the end of all joined page data, not of the comment packet, so the lengths can be
    // checked only against that. The cap on the count limits how far a false header could run.
    walkVorbisComment (start + markerLength, end, 65536, [&] (const char* f, unsigned len) { parseVorbisCommentField (f, len, md); });
}

//==============================================================================

namespace
{
// The fields an embedded ID3 tag sets, taken over where it has a value.
void takeId3Fields (const Md& id3, Md& md)
{
    for (auto field : { &Md::title, &Md::artist, &Md::album, &Md::genre, &Md::year, &Md::track, &Md::disc,
                        &Md::composer, &Md::conductor, &Md::subtitle, &Md::copyright, &Md::comment, &Md::bpm,
                        &Md::key, &Md::mood, &Md::media, &Md::publisher, &Md::lyricist, &Md::remixer,
                        &Md::grouping, &Md::isrc, &Md::language, &Md::work })
        if ((id3.*field).isNotEmpty())
            md.*field = id3.*field;
}
} // namespace

bool AudioMetadataReader::readId3Chunk (juce::InputStream& in, int64 bytes, ParsedMetadata& id3)
{
    std::vector<uint8> body ((size_t) bytes);
    if (! readExact (in, body.data(), bytes))
        return false;
    // Cleared only after the whole body has been read, so a chunk that ends too early leaves the
    // values of an earlier one in place.
    id3 = {};
    // The cast to int is exact because both callers limit the body to 64 MiB.
    parseID3v2FromData (body.data(), (int) body.size(), id3);
    return true;
}

// INFO texts go straight into md while ID3 values are held apart and merged at the end, so which
// of the two wins does not depend on the order of the chunks.
void AudioMetadataReader::parseRIFFInfoTags (const juce::File& file, ParsedMetadata& md)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return;

    uint8 h[12];
    if (! readExact (in, h, 12) || ! matches (h, "RIFF", 4) || ! matches (h + 8, "WAVE", 4))
        return;

    const int64 fileLength = in.getTotalLength();
    bool infoRead = false;
    bool haveId3 = false;
    ParsedMetadata id3;

    // Reads the entries of an INFO list whose entries fill `remaining` bytes from the position.
    auto readInfo = [&] (int64 remaining)
    {
        while (remaining >= 8)
        {
            uint8 sh[8];
            if (! readExact (in, sh, 8))
                return;

            const int64 subSize = le32 (sh + 4);
            if (subSize == 0)
                return;

            // RIFF data is padded to an even length and the size does not count the pad byte: a
            // 5-byte value takes up 8 + 5 + 1 = 14 bytes.
            const int64 subPad = subSize & 1;

            // Oversized entries are stepped over without being loaded, and the entries after them
            // are still read.
            if (subSize > 65535)
            {
                if (! skipForward (in, subSize + subPad))
                    return;
            }
            else
            {
                std::vector<uint8> value ((size_t) subSize);
                if (! readExact (in, value.data(), subSize))
                    return;

                const auto text = decodeWithLocaleFallback ((const char*) value.data(), (int) subSize).trimEnd();

                String id;
                for (int i = 0; i < 4 && sh[i] != 0; ++i)
                    id += (juce::juce_wchar) sh[i];

                // Each match overwrites, so when an id is repeated the last entry counts.
                if (id == "INAM")      md.title = text;
                else if (id == "IART") md.artist = text;
                else if (id == "IPRD") md.album = text;
                else if (id == "IGNR") md.genre = text;
                else if (id == "ICRD") md.year = text;
                else if (id == "ICMT") md.comment = text;

                if (subPad != 0 && ! skipForward (in, subPad))
                    return;
            }

            remaining -= 8 + subSize + subPad;
        }
    };

    // Every chunk is visited: the "id3 " chunk that carries the fields INFO cannot hold usually
    // follows the audio data.
    constexpr int maxChunks = 10000;
    constexpr int64 maxId3Bytes = 64 * 1024 * 1024;
    int64 pos = 12;

    for (int n = 0; n < maxChunks && pos + 8 <= fileLength; ++n)
    {
        uint8 ch[8];
        // The position is set anew for each chunk because the branches below leave the stream at
        // different places, or do not read at all.
        if (! in.setPosition (pos) || ! readExact (in, ch, 8))
            break;

        const int64 size = le32 (ch + 4);
        // A size that runs past the file is cut to what is there. In a 1000-byte file, a chunk at
        // 900 claiming 500 bytes ends at 1000, which leaves a 92-byte body after its header.
        const int64 bodyEnd = juce::jmin (fileLength, pos + 8 + size);

        if (matches (ch, "LIST", 4) && ! infoRead && size >= 4)
        {
            uint8 type[4];
            if (readExact (in, type, 4) && matches (type, "INFO", 4))
            {
                // Set only for a list of type INFO, so LIST chunks of other types before it do not
                // use up the one read.
                infoRead = true;
                // 12 is the 8-byte chunk header plus the 4-byte list type just read.
                readInfo (bodyEnd - pos - 12);
            }
        }
        else if ((matches (ch, "id3 ", 4) || matches (ch, "ID3 ", 4)) && size >= 10
                 && bodyEnd - pos - 8 <= maxId3Bytes)
        {
            if (readId3Chunk (in, bodyEnd - pos - 8, id3))
                haveId3 = true;
        }

        // Uses the stated size, not the cut one, so an overrunning chunk takes pos past the file
        // and ends the loop. Even an empty chunk advances by 8, and maxChunks bounds a file full
        // of those.
        pos += 8 + size + (size & 1);
    }

    // The ID3 chunk's values win over INFO's for the same field.
    if (haveId3)
        takeId3Fields (id3, md);
}

// Follows the same plan as parseRIFFInfoTags but with big-endian sizes: text chunks are written to
// md at once, and the ID3 values are merged last.
void AudioMetadataReader::parseAIFFMetadata (const juce::File& file, ParsedMetadata& md)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return;

    uint8 h[12];
    if (! readExact (in, h, 12) || ! matches (h, "FORM", 4) || ! matches (h + 8, "AIFF", 4))
        return;

    // The sound data is passed over by its size: tag writers put their "ID3 " chunk after it.
    constexpr int maxChunks = 10000;
    constexpr int64 maxTextBytes = 1048576;
    constexpr int64 maxId3Bytes = 64 * 1024 * 1024;
    const int64 fileLength = in.getTotalLength();
    ParsedMetadata id3;
    bool haveId3 = false;
    int64 pos = 12;

    for (int n = 0; n < maxChunks && pos + 8 <= fileLength; ++n)
    {
        uint8 ch[8];
        if (! in.setPosition (pos) || ! readExact (in, ch, 8))
            break;

        const int64 size = be32 (ch + 4);
        // Unlike in the RIFF walk, a chunk that overruns the file ends the walk instead of being
        // cut, so the buffers below never exceed the file. It breaks rather than returns so that
        // an ID3 chunk already read is still merged.
        if (size == 0 || pos + 8 + size > fileLength)
            break;

        String* target = matches (ch, "NAME", 4) ? &md.title
                       : matches (ch, "AUTH", 4) ? &md.artist
                       : matches (ch, "(c) ", 4) ? &md.copyright
                                                 : nullptr;
        // A text chunk over 1 MiB matches neither branch and is just passed over by its size.
        if (target != nullptr && size <= maxTextBytes)
        {
            std::vector<uint8> value ((size_t) size);
            if (! readExact (in, value.data(), size))
                break;
            *target = decodeWithLocaleFallback ((const char*) value.data(), (int) size);
        }
        else if ((matches (ch, "ID3 ", 4) || matches (ch, "id3 ", 4)) && size >= 10 && size <= maxId3Bytes)
        {
            if (! readId3Chunk (in, size, id3))
                break;
            haveId3 = true;
        }

        pos += 8 + size + (size & 1);
    }

    // The ID3 chunk's values win over the text chunks' for the same field.
    if (haveId3)
        takeId3Fields (id3, md);
}

//==============================================================================
void AudioMetadataReader::parseAPETags (const juce::File& file, ParsedMetadata& md)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return;

    const int64 fileLength = in.getTotalLength();
    // The tag is located from its 32-byte footer, which must be the very end of the file.
    if (fileLength < 32 || ! in.setPosition (fileLength - 32))
        return;

    uint8 footer[32];
    if (! readExact (in, footer, 32) || ! matches (footer, "APETAGEX", 8))
        return;

    const int64 version = le32 (footer + 8);
    const int64 tagSize = le32 (footer + 12);
    const int64 itemCount = le32 (footer + 16);
    // Keeping tagSize within the file bounds the allocation below and keeps the start position
    // from going negative.
    if (version < 2000 || tagSize > fileLength || itemCount == 0)
        return;

    // tagSize counts the items and the footer. In a 10000-byte file with tagSize 232, the items
    // start at 9768 and fill 200 bytes. A tagSize below 32 gives a negative area and is refused
    // next.
    const int64 areaSize = tagSize - 32;
    if (areaSize < 8 || ! in.setPosition (fileLength - tagSize))
        return;

    std::vector<uint8> area ((size_t) areaSize);
    if (! readExact (in, area.data(), areaSize))
        return;

    // Keys are upper case to match the upper-cased lookup below. Here the spelling with a space,
    // ALBUM ARTIST, takes priority over ALBUMARTIST, the reverse of the Vorbis table.
    static const std::map<String, KeyRule> apeMap {
        { "TITLE", { &Md::title, false } },       { "ARTIST", { &Md::artist, false } },
        { "ALBUM", { &Md::album, false } },       { "GENRE", { &Md::genre, false } },
        { "ALBUM ARTIST", { &Md::albumArtist, false } }, { "ALBUMARTIST", { &Md::albumArtist, true } },
        { "YEAR", { &Md::year, true } },          { "TRACK", { &Md::track, false } },
        { "DISC", { &Md::disc, false } },         { "COMPOSER", { &Md::composer, false } },
        { "COMMENT", { &Md::comment, false } },      { "COMPILATION", { &Md::compilation, false } },
    };

    const uint8* p = area.data();
    const uint8* end = p + area.size();

    // The count from the footer is only an upper limit; the loop also ends when no full 8-byte
    // item header is left.
    for (int64 item = 0; item < itemCount && end - p >= 8; ++item)
    {
        const int64 valueSize = le32 (p);
        p += 8; // size and flags

        const uint8* keyStart = p;
        // One more than the longest accepted key, so a scan that reaches 257 shows the key is too
        // long without searching the rest of the area.
        const int64 maxKey = juce::jmin ((int64) 257, (int64) (end - p));
        int64 keyLength = 0;
        while (keyLength < maxKey && keyStart[keyLength] != 0)
            ++keyLength;

        if (keyLength == 0 || keyLength > 256 || keyLength >= end - p)
            return; // empty, over-long or unterminated key

        p += keyLength + 1;

        if (valueSize > end - p)
            return;

        // Empty values and those over 65535 bytes are ignored, but p still moves past them so the
        // next item is read from the right place.
        if (valueSize >= 1 && valueSize <= 65535)
        {
            String key;
            for (int64 i = 0; i < keyLength; ++i)
                key += (juce::juce_wchar) keyStart[i];

            const auto it = apeMap.find (key.toUpperCase());
            if (it != apeMap.end())
                applyRule (it->second, decodeWithLocaleFallback ((const char*) p, (int) valueSize), md);
        }

        p += valueSize;
    }
}

//==============================================================================
namespace
{
// The ids are kept as the 16 bytes stand in the file, so memcmp can compare them without any
// conversion.
const uint8 asfHeaderGuid[16] = { 0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11,
                                  0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c };
const uint8 asfContentDescriptionGuid[16] = { 0x33, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11,
                                              0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c };
const uint8 asfExtendedContentGuid[16] = { 0x40, 0xa4, 0xd0, 0xd2, 0x07, 0xe3, 0xd2, 0x11,
                                           0x97, 0xf0, 0x00, 0xa0, 0xc9, 0x5e, 0xa8, 0x50 };
} // namespace

void AudioMetadataReader::parseASFMetadata (const juce::File& file, ParsedMetadata& md)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return;

    const int64 fileLength = in.getTotalLength();
    uint8 header[30];
    if (fileLength < 30 || ! readExact (in, header, 30) || std::memcmp (header, asfHeaderGuid, 16) != 0)
        return;

    // Only up to 64 KiB after the 30-byte header is examined; everything below works on this
    // buffer and not on the stream.
    const int64 want = juce::jmin (fileLength - 30, (int64) 65536);
    if (want < 30)
        return;

    std::vector<uint8> buf ((size_t) want);
    if (! readExact (in, buf.data(), want))
        return;

    const uint8* base = buf.data();
    const int64 n = (int64) buf.size();

    // Makes no range check of its own: each caller must first make sure that offset + length stays
    // within n.
    auto utf16le = [&] (int64 offset, int64 length) { return decodeUTF16Units (base + offset, (size_t) length, false); };

    static const std::map<String, KeyRule> asfMap {
        { "WM/ALBUMTITLE", { &Md::album, false } }, { "WM/ALBUMARTIST", { &Md::albumArtist, false } }, { "WM/GENRE", { &Md::genre, false } },
        { "WM/YEAR", { &Md::year, true } },         { "WM/TRACK", { &Md::track, false } },
        { "WM/PARTOFSET", { &Md::disc, false } },   { "WM/COMPOSER", { &Md::composer, false } },
        { "WM/CONDUCTOR", { &Md::conductor, false } }, { "WM/SUBTITLE", { &Md::subtitle, false } },
        { "WM/BPM", { &Md::bpm, false } },          { "WM/INITIALKEY", { &Md::key, false } },
        { "WM/MOOD", { &Md::mood, false } },
    };

    int64 pos = 0;
    while (n - pos >= 24)
    {
        const uint8* obj = base + pos;
        const uint64 objSize = le64 (obj + 16);
        // 24 bytes is an object's own id and size. A smaller value is impossible, and 0 would keep
        // pos in place and loop forever.
        if (objSize < 24)
            return;

        if (std::memcmp (obj, asfContentDescriptionGuid, 16) == 0)
        {
            if (n - pos < 34)
                return;

            const int64 titleLength = le16 (obj + 24);
            const int64 authorLength = le16 (obj + 26);
            // Five 16-bit lengths follow the 24-byte object header, so the texts start at 34,
            // title first and author next. With pos 0 and a 12-byte title, the author begins at
            // 46.
            const int64 titleAt = pos + 34;

            if (titleLength > 0 && titleAt + titleLength <= n)
                md.title = utf16le (titleAt, titleLength);

            const int64 authorAt = titleAt + titleLength;
            if (authorLength > 0 && authorAt + authorLength <= n)
                md.artist = utf16le (authorAt, authorLength);
            return;
        }

        if (std::memcmp (obj, asfExtendedContentGuid, 16) == 0)
        {
            if (n - pos < 26)
                return;

            const int count = (int) le16 (obj + 24);
            int64 p = pos + 26;

            for (int i = 0; i < count && n - p >= 6; ++i)
            {
                const int64 nameLength = le16 (base + p);
                p += 2;
                // The extra 4 bytes are the value type and value length, so both can be read after
                // the name without another check.
                if (n - p < nameLength + 4)
                    return;

                const auto name = nameLength < 2 ? String() : utf16le (p, nameLength).toUpperCase();
                p += nameLength + 2; // name, value type

                const int64 valueLength = le16 (base + p);
                p += 2;
                if (n - p < valueLength)
                    return;

                if (valueLength > 0)
                    applyKey (asfMap, name, utf16le (p, valueLength), md);

                p += valueLength;
            }
            return;
        }

        // Compared as unsigned before the cast, so a huge 64-bit size cannot turn negative and
        // move pos back. The two branches above come before this test, so a matching object cut
        // off by the 64 KiB limit still gives the entries that fit.
        if (objSize > (uint64) (n - pos))
            return;
        pos += (int64) objSize;
    }
}

//==============================================================================
void AudioMetadataReader::parseDSFMetadata (const juce::File& file, ParsedMetadata& md)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return;

    uint8 h[28];
    if (! readExact (in, h, 28) || ! matches (h, "DSD ", 4))
        return;

    const uint64 metadataOffset = le64 (h + 20);
    // Zero means the file has no tag. The unsigned comparison also rejects offsets too large for
    // the signed cast below.
    if (metadataOffset == 0 || metadataOffset >= (uint64) in.getTotalLength())
        return;

    if (in.setPosition ((int64) metadataOffset))
        readId3v2TagFromStream (&in, md);
}

void AudioMetadataReader::parseDFFMetadata (const juce::File& file, ParsedMetadata& md)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return;

    uint8 h[16];
    if (! readExact (in, h, 16) || ! matches (h, "FRM8", 4) || ! matches (h + 12, "DSD ", 4))
        return;

    const uint64 formSize = be64 (h + 4);
    const int64 fileLength = in.getTotalLength();
    // formSize does not count the 12 bytes of id and size, hence the + 12: 900 in a 1000-byte file
    // ends the form at 912. Testing against the file length first keeps a huge size out of the
    // addition, where it could overflow.
    const int64 formEnd = formSize >= (uint64) fileLength ? fileLength : juce::jmin (fileLength, (int64) formSize + 12);
    // 28 is the 16-byte form header plus one 12-byte chunk header; anything shorter holds no
    // chunk.
    if (formEnd < 28)
        return;

    // The edited-master chunk's title and artist stand in for what the ID3 tag does not give:
    // a file tagged only there shows its texts rather than its name.
    ParsedMetadata fromMaster;
    // Makes the first ID3 chunk the one that counts, whereas the WAV and AIFF walks let a later
    // one replace it.
    bool id3Read = false;

    int64 pos = 16;
    while (pos + 12 <= formEnd)
    {
        uint8 ch[12];
        if (! in.setPosition (pos) || ! readExact (in, ch, 12))
            break;

        const uint64 size = be64 (ch + 4);
        // The loop condition keeps the right side from being negative, and passing this test means
        // the size fits the int64 casts below.
        if (size > (uint64) (formEnd - pos - 12))
            break;

        if (matches (ch, "ID3 ", 4) && ! id3Read)
        {
            id3Read = true;
            if (in.setPosition (pos + 12))
                readId3v2TagFromStream (&in, md);
        }
        else if (matches (ch, "DIIN", 4))
        {
            readDffMasterTexts (in, pos + 12, pos + 12 + (int64) size, fromMaster);
        }

        pos += 12 + (int64) size + (int64) (size & 1);
    }

    // Done after the walk because the master chunk may stand before or after the ID3 chunk.
    if (md.title.isEmpty())
        md.title = fromMaster.title;
    if (md.artist.isEmpty())
        md.artist = fromMaster.artist;
}

void AudioMetadataReader::readDffMasterTexts (juce::InputStream& in, int64 start, int64 end, ParsedMetadata& md)
{
    // Each text is a 4-byte length and that many bytes; longer ones are cut, not allocated whole.
    constexpr uint64 maxTextBytes = 4096;

    int64 pos = start;
    while (pos + 12 <= end)
    {
        uint8 ch[12];
        if (! in.setPosition (pos) || ! readExact (in, ch, 12))
            return;

        const uint64 size = be64 (ch + 4);
        if (size > (uint64) (end - pos - 12))
            return;

        juce::String* target = matches (ch, "DITI", 4) ? &md.title : matches (ch, "DIAR", 4) ? &md.artist : nullptr;

        // The first non-empty text of each kind is kept. Requiring 4 bytes makes room for the
        // length and keeps the unsigned size - 4 below from wrapping round.
        if (target != nullptr && target->isEmpty() && size >= 4)
        {
            uint8 count[4];
            if (! readExact (in, count, 4))
                return;

            // The smallest of the stated length, the room in the chunk and the cap. A stated 20 in
            // a 14-byte chunk gives min (20, 10, 4096) = 10.
            const uint64 length = juce::jmin ((uint64) be32 (count), size - 4, maxTextBytes);
            std::vector<uint8> text ((size_t) length);
            if (length > 0 && ! readExact (in, text.data(), (int64) length))
                return;

            // Zero bytes used as filler at the end are dropped before decoding so they do not
            // become part of the text.
            size_t used = text.size();
            while (used > 0 && text[used - 1] == 0)
                --used;

            *target = decodeWithLocaleFallback ((const char*) text.data(), (int) used).trim();
        }

        // Advances by the chunk's size and not by what was read, so a shortened text does not
        // disturb the next chunk's position.
        pos += 12 + (int64) size + (int64) (size & 1);
    }
}
