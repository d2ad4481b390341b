// ID3v1/ID3v2 reading and the tag text decoders shared by every tag reader.

#include "Library/AudioMetadataReader.h"
#include "Library/TagByteReader.h"
#include "Platform/LegacyTextDecoder.h"

using juce::String;
using juce::uint8;
using juce::int64;
using namespace TagByteReader;

namespace
{
// Capacity of each scratch buffer in the ID3v2 frame loop. A larger 2.4 frame is left as stored
// rather than having its unsynchronisation removed, and decompressed output is cut at this many
// bytes.
constexpr size_t scratchSize = 65536;

// Stops at the first zero or after n bytes, so the input need not be terminated. It does no
// validation itself: callers run isWellFormedUTF8 over the same range first.
String utf8UpToZero (const uint8* p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len] != 0)
        ++len;
    return String (juce::CharPointer_UTF8 ((const char*) p), juce::CharPointer_UTF8 ((const char*) p + len));
}

size_t lengthUpToZero (const uint8* p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len] != 0)
        ++len;
    return len;
}

// Drops every 0x00 that directly follows 0xFF; returns the new length.
size_t removeUnsynchronisation (const uint8* src, size_t n, uint8* dest)
{
    // Reads and writes advance separately, so dest needs room for up to n bytes. For example, FF
    // 00 FE becomes FF FE, and FF 00 00 becomes FF 00, because only the one zero directly after FF
    // is dropped.
    size_t out = 0;
    for (size_t i = 0; i < n; ++i)
    {
        dest[out++] = src[i];
        if (src[i] == 0xff && i + 1 < n && src[i + 1] == 0x00)
            ++i;
    }
    return out;
}

// Pairs a frame ID with the ParsedMetadata member it fills. The member pointer lets applyFrameID
// assign any field with the same code. With onlyWhileEmpty false, a later frame with the same ID
// replaces the earlier text.
struct FieldRule
{
    String AudioMetadataReader::ParsedMetadata::* field;
    bool onlyWhileEmpty;
};

using Md = AudioMetadataReader::ParsedMetadata;

// The one list of frames that are kept: isKnownFrameID and applyFrameID both look here, so
// supporting another text frame takes one new entry. It is built on the first call and shared
// afterwards.
const std::map<std::string, FieldRule>& frameMap()
{
    static const std::map<std::string, FieldRule> map {
        { "TIT2", { &Md::title, false } },     { "TPE1", { &Md::artist, false } },
        { "TALB", { &Md::album, false } },     { "TCON", { &Md::genre, false } },
        { "TDRC", { &Md::year, false } },      { "TRCK", { &Md::track, false } },
        { "TPOS", { &Md::disc, false } },      { "TCOM", { &Md::composer, false } },
        { "TPE3", { &Md::conductor, false } }, { "TIT3", { &Md::subtitle, false } },
        { "TCOP", { &Md::copyright, false } }, { "COMM", { &Md::comment, false } },
        { "TPE2", { &Md::albumArtist, false } },     { "TBPM", { &Md::bpm, false } },
        { "TKEY", { &Md::key, false } },       { "TMOO", { &Md::mood, false } },
        { "TMED", { &Md::media, false } },     { "TPUB", { &Md::publisher, false } },
        { "TEXT", { &Md::lyricist, false } },  { "TPE4", { &Md::remixer, false } },
        { "GRP1", { &Md::grouping, false } },  { "TSRC", { &Md::isrc, false } },
        { "TLAN", { &Md::language, false } },  { "TIT1", { &Md::work, false } },
        { "TCMP", { &Md::compilation, false } },
    };
    return map;
}

bool isAllDigits (const String& s, int n)
{
    return s.length() == n && s.containsOnly ("0123456789");
}

// Version 2.3 spreads the date over TYER (yyyy), TDAT (ddmm), TIME (hhmm) and TRDA (free text).
struct V3Date
{
    bool seen = false;
    String tyer, tdat, time, trda;

    String compose() const
    {
        // Without a year the day and time have nothing to attach to, so the free text is returned
        // instead, which may itself be empty.
        const auto y = tyer.trim();
        if (y.isEmpty())
            return trda.trim();

        auto result = y;
        const auto d = tdat.trim();
        // Day and month are appended only when both parts have their exact digit counts, and the
        // time only after a full date. TYER 2004, TDAT 3112 and TIME 2359 give 2004-12-31T23:59;
        // with a malformed TDAT the result is just 2004.
        if (isAllDigits (y, 4) && isAllDigits (d, 4))
        {
            result << "-" << d.substring (2, 4) << "-" << d.substring (0, 2);
            const auto t = time.trim();
            if (isAllDigits (t, 4))
                result << "T" << t.substring (0, 2) << ":" << t.substring (2, 4);
        }
        return result;
    }
};
} // namespace

// The position in this table is the genre byte of an ID3v1 tag, so entries must keep their order:
// byte 17 gives "Rock". The last valid index is 125, which parseID3v1 checks before indexing.
const char* const AudioMetadataReader::id3v1Genres[126] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta",
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka",
    "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing",
    "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock",
    "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata",
    "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo",
    "Acapella", "Euro-House", "Dance Hall"
};

//==============================================================================
bool AudioMetadataReader::isWellFormedUTF8 (const uint8* p, size_t n)
{
    // Walks one sequence at a time: the lead byte gives the number of continuation bytes, each of
    // which must have the form 10xxxxxx. Empty input and plain ASCII count as well formed. Zero
    // bytes are accepted too, so callers deal with terminators themselves.
    for (size_t i = 0; i < n;)
    {
        const uint8 b = p[i];
        if (b < 0x80)
        {
            ++i;
            continue;
        }

        size_t follow;
        if ((b & 0xe0) == 0xc0)      follow = 1;
        else if ((b & 0xf0) == 0xe0) follow = 2;
        else if ((b & 0xf8) == 0xf0) follow = 3;
        else return false;

        // A sequence cut off by the end of the buffer is rejected here, before the loop below
        // reads past it. With E4 BD as the last two bytes, n - i is 2 and follow is 2, so the text
        // is not UTF-8.
        if (n - i <= follow)
            return false;

        for (size_t k = 1; k <= follow; ++k)
            if ((p[i + k] & 0xc0) != 0x80)
                return false;

        i += follow + 1;
    }
    return true;
}

// Decodes up to the first zero unit or the end of the data; an odd last byte is ignored. The byte
// order is the caller's decision, and a byte-order mark has to be skipped before the call or it
// would become a character.
String AudioMetadataReader::decodeUTF16Units (const uint8* p, size_t numBytes, bool bigEndian)
{
    const size_t units = numBytes / 2;
    std::vector<juce::juce_wchar> chars;
    chars.reserve (units + 1);

    auto unitAt = [&] (size_t i) -> juce::uint32 { return bigEndian ? be16 (p + 2 * i) : le16 (p + 2 * i); };

    for (size_t i = 0; i < units; ++i)
    {
        const auto u = unitAt (i);
        if (u == 0)
            break;

        // Characters outside the basic plane arrive as surrogate pairs; a lone half is not text.
        if (u >= 0xd800 && u <= 0xdbff && i + 1 < units)
        {
            const auto lo = unitAt (i + 1);
            if (lo >= 0xdc00 && lo <= 0xdfff)
            {
                // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra increment steps over the low half so that it is not decoded
                // again.
                chars.push_back ((juce::juce_wchar) (0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00)));
                ++i;
                continue;
            }
        }

        // An unpaired surrogate becomes the replacement character U+FFFD, so the text around it
        // survives.
        chars.push_back ((u >= 0xd800 && u <= 0xdfff) ? (juce::juce_wchar) 0xfffd : (juce::juce_wchar) u);
    }

    chars.push_back (0);
    return String (juce::CharPointer_UTF32 (chars.data()));
}

// Decodes text whose character set is unknown or not to be relied on. UTF-8 is tried first because
// its strict byte pattern seldom matches other encodings by chance; the legacy sets follow, and
// the generic JUCE conversion is the last resort.
String AudioMetadataReader::decodeWithLocaleFallback (const char* bytes, int length)
{
    if (bytes == nullptr || length <= 0)
        return {};

    auto* p = reinterpret_cast<const uint8*> (bytes);
    size_t n = (size_t) length;

    // Fixed-width fields are padded with zeros. Trimming them here keeps the padding out of the
    // checks below and lets an all-zero field return empty.
    while (n > 0 && p[n - 1] == 0)
        --n;

    if (n == 0)
        return {};

    const uint8* q = p;
    size_t m = n;

    // A UTF-8 byte-order mark is skipped through q and m, while p and n keep the whole text for
    // the generic conversion at the end.
    if (m > 2 && q[0] == 0xef && q[1] == 0xbb && q[2] == 0xbf)
    {
        q += 3;
        m -= 3;
    }

    if (isWellFormedUTF8 (q, m))
    {
        auto s = utf8UpToZero (q, m);
        if (s.isNotEmpty())
            return s;

        // Well-formed but empty means a leading zero byte, which every legacy set also reads
        // as the end of the text: only the generic conversion is left.
        return String::createStringFromData (p, (int) n);
    }

    // Estimates whether the bytes look like double-byte text. In C4 E3 the first byte is in the
    // lead range and the second in the trail range, so they count as one pair and the scan skips
    // both. In a word ending in a single E9, nothing follows the high byte, so there is one high
    // byte and no pair.
    int pairs = 0, highBytes = 0;
    for (size_t i = 0; i < m; ++i)
    {
        const uint8 b = q[i];
        if (b >= 0x81 && b <= 0xfe)
        {
            ++highBytes;
            if (i + 1 < m)
            {
                const uint8 next = q[i + 1];
                if ((next >= 0x40 && next <= 0x7e) || (next >= 0x80 && next <= 0xfe))
                {
                    ++pairs;
                    ++i;
                }
            }
        }
        else if (b == 0x80 || b == 0xff)
        {
            ++highBytes;
        }
    }

    // A pair, or more than one high byte, puts GB18030 first. With only a single stray high byte
    // the other sets get their chance before it.
    if (pairs > 0 || highBytes > 1)
        if (auto s = LegacyTextDecoder::decode (q, m, "GB18030"); s && s->isNotEmpty())
            return *s;

    // The order matters because the first set that yields any text wins, and the same bytes can be
    // valid in several of them.
    for (auto* charset : { "BIG5", "SHIFT_JIS", "EUC-KR", "GB18030" })
        if (auto s = LegacyTextDecoder::decode (q, m, charset); s && s->isNotEmpty())
            return *s;

    return String::createStringFromData (p, (int) n);
}

// Tells whether a UTF-16 decoding should be given up in favour of the raw bytes. Empty text counts
// as garbage, so the caller tries the fallback then as well.
bool AudioMetadataReader::looksLikeUTF16Garbage (const String& text)
{
    if (text.isEmpty())
        return true;

    int total = 0, control = 0;
    for (auto c = text.getCharPointer(); ! c.isEmpty();)
    {
        const auto ch = c.getAndAdvance();
        if (ch == 0)
            continue;
        ++total;
        if (ch < 0x20 && ch != 0x09 && ch != 0x0a && ch != 0x0d)
            ++control;
    }

    // Tab, line feed and carriage return are ordinary text and don't count as control characters.
    // Of ten characters, four control ones are too many, while three are still accepted because
    // the limit itself is not exceeded.
    return total > 0 && (double) control / (double) total > 0.3;
}

// Big-endian is only the default: a leading byte-order mark decides and is removed. Fewer than two
// bytes, or a mark with no complete unit after it, give an empty string.
String AudioMetadataReader::decodeUTF16BE (const uint8* bytes, int length)
{
    if (bytes == nullptr || length < 2)
        return {};

    if (bytes[0] == 0xfe && bytes[1] == 0xff)
        return length - 2 < 2 ? String() : decodeUTF16Units (bytes + 2, (size_t) length - 2, true);

    if (bytes[0] == 0xff && bytes[1] == 0xfe)
        return decodeUTF16Units (bytes + 2, (size_t) length - 2, false);

    return decodeUTF16Units (bytes, (size_t) length, true);
}

//==============================================================================
bool AudioMetadataReader::isKnownFrameID (const String& frameId)
{
    return frameMap().count (frameId.toStdString()) != 0;
}

// Returns whether the ID is known, not whether the text was stored: a field that is kept because
// it already has a value still gives true.
bool AudioMetadataReader::applyFrameID (const String& frameId, const String& text, ParsedMetadata& md)
{
    const auto& map = frameMap();
    const auto it = map.find (frameId.toStdString());
    if (it == map.end())
        return false;

    auto& target = md.*(it->second.field);
    if (! it->second.onlyWhileEmpty || target.isEmpty())
        target = text;
    return true;
}

// Text of one ID3v2 text or comment frame body (encoding byte first).
String AudioMetadataReader::decodeID3FrameText (const uint8* data, size_t size, bool isComment)
{
    if (size == 0)
        return {};

    const uint8 encoding = data[0];
    const uint8* t = data + 1;
    size_t tn = size - 1;
    const bool wide = encoding == 1 || encoding == 2;

    // What is left in t and tn after this block is the comment itself, so the decoding below is
    // the same for comments and plain text frames.
    if (isComment)
    {
        // Language code, then a content description ended like any string of this encoding.
        if (tn < 3)
            return {};
        t += 3;
        tn -= 3;

        size_t i = 0;
        bool terminated = false;
        if (wide)
        {
            // The search moves in whole units. In little-endian 41 00 00 01, the two zeros in the
            // middle belong to different characters, and a bytewise search would take them for the
            // terminator.
            for (; i + 1 < tn; i += 2)
                if (t[i] == 0 && t[i + 1] == 0) { i += 2; terminated = true; break; }
        }
        else
        {
            for (; i < tn; ++i)
                if (t[i] == 0) { ++i; terminated = true; break; }
        }

        if (! terminated)
            return {};
        t += i;
        tn -= i;
    }

    String text;

    if (encoding == 1)
    {
        // One byte after the encoding byte cannot hold a UTF-16 unit.
        if (size <= 2)
            return {};

        // The mark is looked for after the comment's description has been skipped, since each
        // string of this encoding can bring its own. Text without a mark is read as little-endian.
        if (tn >= 2 && t[0] == 0xfe && t[1] == 0xff)
            text = decodeUTF16Units (t + 2, tn - 2, true);
        else if (tn >= 2 && t[0] == 0xff && t[1] == 0xfe)
            text = decodeUTF16Units (t + 2, tn - 2, false);
        else
            text = decodeUTF16Units (t, tn, false);
    }
    else if (encoding == 2)
    {
        text = decodeUTF16Units (t, tn, true);
    }

    if (wide)
    {
        if (looksLikeUTF16Garbage (text))
            text = decodeWithLocaleFallback ((const char*) t, (int) tn);
        return text;
    }

    // Several values may be separated by zeros: the first one is the frame's text.
    const size_t firstLen = lengthUpToZero (t, tn);

    // The encoding byte is not trusted alone: text declared as UTF-8 but malformed goes to the
    // fallback, as does everything declared as a single-byte encoding.
    if (encoding == 3 && isWellFormedUTF8 (t, firstLen))
    {
        text = utf8UpToZero (t, firstLen);
        if (text.isNotEmpty())
            return text;
    }

    return decodeWithLocaleFallback ((const char*) t, (int) firstLen);
}

//==============================================================================
void AudioMetadataReader::parseID3v2FromData (const uint8* data, int length, ParsedMetadata& md)
{
    if (data == nullptr || length < 10 || ! matches (data, "ID3", 3))
        return;

    const int version = data[3];
    if (version < 2 || version > 4)
        return;

    const uint8 tagFlags = data[5];

    // Versions 2.2 and 2.3 unsynchronise the whole tag body; undo it once on a copy so that frame
    // sizes and UTF-16 byte-order marks (FF FE would read as FF 00 FE) come out right.
    if (version <= 3 && (tagFlags & 0x80) != 0)
    {
        std::vector<uint8> copy ((size_t) length);
        std::memcpy (copy.data(), data, 10);
        // The declared size limits what is copied, and the buffer length limits the declared size,
        // so bytes after the tag never become part of the body.
        const auto bodyEnd = (size_t) juce::jmin ((int64) length, (int64) 10 + synchsafe32 (data + 6));
        const auto bodyLen = removeUnsynchronisation (data + 10, bodyEnd - 10, copy.data() + 10);
        // Clearing the flag is what makes the recursive call parse the frames instead of coming
        // back here. The size field still holds the old, larger value, but the shorter length
        // passed below limits the tag end.
        copy[5] = (uint8) (tagFlags & ~0x80);
        parseID3v2FromData (copy.data(), (int) (10 + bodyLen), md);
        return;
    }

    const int64 tagEnd = juce::jmin ((int64) length, (int64) 10 + synchsafe32 (data + 6));
    int64 pos = 10;

    if ((tagFlags & 0x40) != 0 && version >= 3 && length >= 14)
    {
        if (version == 3)
        {
            // The 2.3 size field does not count its own four bytes, while the 2.4 one does. A size
            // of 6 therefore puts the first frame at 20 in version 2.3 and at 16 in version 2.4.
            pos = 10 + 4 + (int64) be32 (data + 10);
        }
        else
        {
            const uint8* s = data + 10;
            // A synchsafe number has the top bit of each byte clear. If one is set, the field can
            // only be a plain 32-bit size and is read as such.
            const bool synchsafe = s[0] < 0x80 && s[1] < 0x80 && s[2] < 0x80 && s[3] < 0x80;
            pos = 10 + (int64) (synchsafe ? synchsafe32 (s) : be32 (s));
        }
    }

    if (tagEnd - pos < 10)
        return;

    const int headerSize = version == 2 ? 6 : 10;
    const int idLength = version == 2 ? 3 : 4;
    const bool allFramesUnsynchronised = version == 4 && (tagFlags & 0x80) != 0;

    // Two buffers are needed because a 2.4 frame can be both unsynchronised and compressed: the
    // inflater then reads from the first while it writes to the second.
    std::vector<uint8> unsyncScratch, inflateScratch; // 64 KiB each, allocated on first need
    V3Date v3Date;

    while (pos + headerSize <= tagEnd)
    {
        const uint8* h = data + pos;
        if (h[0] == 0)
            break; // padding

        bool validId = true;
        for (int i = 0; i < idLength; ++i)
            validId = validId && ((h[i] >= 'A' && h[i] <= 'Z') || (h[i] >= '0' && h[i] <= '9'));
        if (! validId)
            break;

        // The sizes must be read by version. The bytes 00 00 02 01 mean 2 * 128 + 1 = 257 in
        // version 2.4 but 513 in version 2.3, and the wrong reading would lose the start of the
        // next frame.
        const int64 frameSize = version == 4 ? (int64) synchsafe32 (h + 4)
                              : version == 3 ? (int64) be32 (h + 4)
                                             : (int64) be24 (h + 3);
        const int64 frameStart = pos + headerSize;
        const int64 frameEnd = frameStart + frameSize;
        // A frame that claims to reach past the tag ends the loop, so the body is inside the
        // buffer whenever it is decoded below.
        if (frameEnd > tagEnd)
            break;

        // Advancing before the frame is examined means that unknown, encrypted or undecodable
        // frames are stepped over like any other.
        pos = frameEnd;
        const bool moreFollow = tagEnd - pos >= 10;

        String frameId ((const char*) h, (size_t) idLength);
        const bool isV3Date = version == 3
                           && (frameId == "TYER" || frameId == "TDAT" || frameId == "TIME" || frameId == "TRDA");

        if (isV3Date || isKnownFrameID (frameId))
        {
            // Version 2.2 frame headers are six bytes long and have no flags, so h[9] would
            // already be frame content there.
            const uint8 flags = version >= 3 ? h[9] : 0;
            const uint8* body = data + frameStart;
            size_t bodySize = (size_t) frameSize;
            bool skip = false, compressed = false;

            if (version == 3)
            {
                skip = (flags & 0x40) != 0;
                compressed = (flags & 0x80) != 0;
            }
            else if (version == 4)
            {
                skip = (flags & 0x04) != 0;
                compressed = (flags & 0x08) != 0;

                // The size check also protects the copy: removing bytes never lengthens the body,
                // so it fits the scratch buffer. This has to come before the length field and the
                // zlib data are read, since both are stored in unsynchronised form.
                if (((flags & 0x02) != 0 || allFramesUnsynchronised) && bodySize <= scratchSize)
                {
                    unsyncScratch.resize (scratchSize);
                    bodySize = removeUnsynchronisation (body, bodySize, unsyncScratch.data());
                    body = unsyncScratch.data();
                }

                // An uncompressed frame can still start with a four-byte data length, which would
                // otherwise be taken for the encoding byte and text. For compressed frames the
                // inflating step below skips it.
                if ((flags & 0x01) != 0 && ! compressed && bodySize >= 4)
                {
                    body += 4;
                    bodySize -= 4;
                }
            }

            if (! skip && compressed)
            {
                if (bodySize < 4)
                {
                    skip = true;
                }
                else
                {
                    // The declared decompressed size comes first; the rest is a zlib stream.
                    inflateScratch.resize (scratchSize);
                    // The stream refers to the body without copying it, so body may be pointed at
                    // the output only after the read is done.
                    juce::MemoryInputStream source (body + 4, bodySize - 4, false);
                    juce::GZIPDecompressorInputStream inflater (&source, false,
                                                                juce::GZIPDecompressorInputStream::zlibFormat);
                    const int got = inflater.read (inflateScratch.data(), (int) scratchSize);
                    skip = got <= 0;
                    body = inflateScratch.data();
                    bodySize = (size_t) juce::jmax (0, got);
                }
            }

            if (! skip)
            {
                const auto text = decodeID3FrameText (body, bodySize, frameId == "COMM");

                if (isV3Date)
                {
                    v3Date.seen = true;
                    if (frameId == "TYER")      v3Date.tyer = text;
                    else if (frameId == "TDAT") v3Date.tdat = text;
                    else if (frameId == "TIME") v3Date.time = text;
                    else                        v3Date.trda = text;
                }
                else
                {
                    applyFrameID (frameId, text, md);
                }
            }
        }

        if (! moreFollow)
            break;
    }

    // The date parts can come in any order, so they are combined only after the last frame. The
    // result is stored through the TDRC entry and thus lands in the same year field as a 2.4 date.
    if (v3Date.seen)
        applyFrameID ("TDRC", v3Date.compose(), md);
}

// Reads the tag from the stream's current position, which must be at the "ID3" mark. The bytes
// consumed are not given back, even when there is no tag.
void AudioMetadataReader::readId3v2TagFromStream (juce::InputStream* stream, ParsedMetadata& md)
{
    if (stream == nullptr)
        return;

    uint8 header[10];
    if (! readExact (*stream, header, 10) || ! matches (header, "ID3", 3))
        return;

    const int64 size = synchsafe32 (header + 6);
    // The upper limit is 64 MiB, checked before anything is allocated for the body.
    if (size == 0 || size > 67108864)
        return;

    // A size that runs past the end of the stream cannot be read whole; don't allocate for it.
    const auto left = bytesLeft (*stream);
    // A negative value means the remaining length is unknown. Reading is still tried then, and
    // readExact decides whether the tag was complete.
    if (left >= 0 && left < size)
        return;

    std::vector<uint8> block ((size_t) size + 10);
    std::memcpy (block.data(), header, 10);

    if (readExact (*stream, block.data() + 10, size))
        parseID3v2FromData (block.data(), (int) block.size(), md);
}

void AudioMetadataReader::readMP3Tags (juce::InputStream& stream, int64 fileLength, const uint8* header,
                                       int headerBytes, ParsedMetadata& md)
{
    if (headerBytes >= 10 && matches (header, "ID3", 3) && header[3] >= 2 && header[3] <= 4)
    {
        // The size field leaves out the ten-byte header and, if flagged, the ten-byte footer. A
        // size of 1000 with a footer gives 1020 bytes. The parser stops at 1010, so the footer is
        // not taken for a frame.
        const int64 total = (int64) synchsafe32 (header + 6) + 10 + ((header[5] & 0x10) != 0 ? 10 : 0);

        // The whole tag must be in the file; a size field pointing past its end is not read.
        if (total <= fileLength && total <= std::numeric_limits<int>::max())
        {
            std::vector<uint8> block ((size_t) total); // may throw std::bad_alloc for a huge tag
            std::memcpy (block.data(), header, 10);

            if (stream.setPosition (10) && readExact (stream, block.data() + 10, total - 10))
                parseID3v2FromData (block.data(), (int) total, md);
        }
    }

    // Runs whether or not an ID3v2 tag was found. It must come second, because it fills only the
    // fields that are still empty and so gives ID3v2 values precedence.
    parseID3v1 (stream, fileLength, md);
}

void AudioMetadataReader::parseID3v1 (juce::InputStream& stream, int64 fileLength, ParsedMetadata& md)
{
    // The tag is the last 128 bytes of the file, so a shorter file cannot have one.
    if (fileLength < 128 || ! stream.setPosition (fileLength - 128))
        return;

    uint8 t[128];
    if (! readExact (stream, t, 128) || ! matches (t, "TAG", 3))
        return;

    // The text fields are 30 bytes wide and need no terminator when full. Their encoding is not
    // stored, hence the guessing decoder, and padding with spaces is trimmed afterwards.
    auto text30 = [&] (int offset) { return decodeWithLocaleFallback ((const char*) t + offset, 30).trimEnd(); };

    if (md.title.isEmpty())   md.title = text30 (3);
    if (md.artist.isEmpty())  md.artist = text30 (33);
    if (md.album.isEmpty())   md.album = text30 (63);
    if (md.comment.isEmpty()) md.comment = text30 (97);

    if (md.year.isEmpty())
    {
        String year;
        // The year is four bytes, copied one by one as characters up to a zero; no check is made
        // that they are digits.
        for (int i = 93; i < 97 && t[i] != 0; ++i)
            year += (juce::juce_wchar) t[i];
        md.year = year.trimEnd();
    }

    // Values above 125 have no entry in the table and leave the genre empty.
    if (md.genre.isEmpty() && t[127] <= 125)
        md.genre = id3v1Genres[t[127]];
}
