// ID3v2 engine of the tag writer (parse, edit, render) and the MP3 path.

#include "Library/TagWriterFormats.h"
#include "Library/TagByteReader.h"

#include <cstring>
#include <map>

using juce::String;
using juce::uint8;
using juce::uint32;
using namespace TagByteReader;

namespace tagwriter
{
// Each row ties one member of Tags to its ID3v2.4 id, its v2.3 id and its Vorbis key, so the edit
// loop reaches a field through a member pointer and needs no code per field. The year shows why
// two id columns exist: TDRC in v2.4, TYER in v2.3.
const std::vector<FieldRow>& fieldTable()
{
    static const std::vector<FieldRow> rows {
        { &Tags::title, "TIT2", "TIT2", "TITLE" },
        { &Tags::artist, "TPE1", "TPE1", "ARTIST" },
        { &Tags::album, "TALB", "TALB", "ALBUM" },
        { &Tags::genre, "TCON", "TCON", "GENRE" },
        { &Tags::year, "TDRC", "TYER", "DATE" },
        { &Tags::trackNumber, "TRCK", "TRCK", "TRACKNUMBER" },
        { &Tags::discNumber, "TPOS", "TPOS", "DISCNUMBER" },
        { &Tags::composer, "TCOM", "TCOM", "COMPOSER" },
        { &Tags::conductor, "TPE3", "TPE3", "CONDUCTOR" },
        { &Tags::lyricist, "TEXT", "TEXT", "LYRICIST" },
        { &Tags::remixer, "TPE4", "TPE4", "REMIXER" },
        { &Tags::subtitle, "TIT3", "TIT3", "SUBTITLE" },
        { &Tags::copyright, "TCOP", "TCOP", "COPYRIGHT" },
        { &Tags::publisher, "TPUB", "TPUB", "LABEL" },
        { &Tags::bpm, "TBPM", "TBPM", "BPM" },
        { &Tags::musicalKey, "TKEY", "TKEY", "INITIALKEY" },
        { &Tags::mood, "TMOO", nullptr, "MOOD" },
        { &Tags::grouping, "TIT1", "TIT1", "GROUPING" },
        { &Tags::isrc, "TSRC", "TSRC", "ISRC" },
        { &Tags::language, "TLAN", "TLAN", "LANGUAGE" },
    };
    return rows;
}

namespace
{
// Four bytes of 7 bits hold 28 bits, so 268435455 is the largest size that putSyncsafe can store
// without losing high bits.
constexpr uint32 maxSyncsafe = 0x0fffffff;

// Maps the three-character v2.2 ids to four-character ones, because parsed v2.2 tags are handed on
// as version 3.
const std::map<std::string, std::string>& v22Ids()
{
    static const std::map<std::string, std::string> map {
        { "BUF", "RBUF" }, { "CNT", "PCNT" }, { "COM", "COMM" }, { "CRA", "AENC" }, { "EQU", "EQUA" },
        { "ETC", "ETCO" }, { "GEO", "GEOB" }, { "IPL", "IPLS" }, { "LNK", "LINK" }, { "MCI", "MCDI" },
        { "MLL", "MLLT" }, { "PIC", "APIC" }, { "POP", "POPM" }, { "REV", "RVRB" }, { "RVA", "RVAD" },
        { "SLT", "SYLT" }, { "STC", "SYTC" }, { "TAL", "TALB" }, { "TBP", "TBPM" }, { "TCM", "TCOM" },
        { "TCO", "TCON" }, { "TCR", "TCOP" }, { "TDA", "TDAT" }, { "TDY", "TDLY" }, { "TEN", "TENC" },
        { "TFT", "TFLT" }, { "TIM", "TIME" }, { "TKE", "TKEY" }, { "TLA", "TLAN" }, { "TLE", "TLEN" },
        { "TMT", "TMED" }, { "TOA", "TOPE" }, { "TOF", "TOFN" }, { "TOL", "TOLY" }, { "TOR", "TORY" },
        { "TOT", "TOAL" }, { "TP1", "TPE1" }, { "TP2", "TPE2" }, { "TP3", "TPE3" }, { "TP4", "TPE4" },
        { "TPA", "TPOS" }, { "TPB", "TPUB" }, { "TRC", "TSRC" }, { "TRD", "TRDA" }, { "TRK", "TRCK" },
        { "TSI", "TSIZ" }, { "TSS", "TSSE" }, { "TT1", "TIT1" }, { "TT2", "TIT2" }, { "TT3", "TIT3" },
        { "TXT", "TEXT" }, { "TYE", "TYER" }, { "UFI", "UFID" }, { "ULT", "USLT" }, { "WAF", "WOAF" },
        { "WAR", "WOAR" }, { "WAS", "WOAS" }, { "WCM", "WCOM" }, { "WCP", "WCOP" }, { "WPB", "WPUB" },
        { "WXX", "WXXX" },
    };
    return map;
}

// Lowercase letters, spaces and control bytes fail here, which is what stops the frame walk on
// bytes that aren't a frame header.
bool isIdChar (uint8 c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The id must point to at least four characters; the fifth byte keeps f.id a terminated string.
void setId (Id3Frame& f, const char* id) { std::memcpy (f.id, id, 4); f.id[4] = 0; }

bool idIs (const Id3Frame& f, const char* id) { return std::memcmp (f.id, id, 4) == 0; }

// Keeps the top bit of each byte clear, so a size never looks like an MPEG sync byte. 1024 becomes
// 00 00 08 00, since 8 * 128 = 1024. The caller checks the range first.
void putSyncsafe (ByteVec& v, uint32 x)
{
    v.push_back ((uint8) ((x >> 21) & 0x7f));
    v.push_back ((uint8) ((x >> 14) & 0x7f));
    v.push_back ((uint8) ((x >> 7) & 0x7f));
    v.push_back ((uint8) (x & 0x7f));
}
} // namespace

// Undoes unsynchronisation by dropping the one zero that follows each FF: FF 00 E0 becomes FF E0,
// and FF 00 00 becomes FF 00. An FF in last place is kept as it is.
ByteVec decodeUnsync (const uint8* bytes, size_t size)
{
    ByteVec out;
    out.reserve (size);
    for (size_t i = 0; i < size; ++i)
    {
        out.push_back (bytes[i]);
        if (bytes[i] == 0xff && i + 1 < size && bytes[i + 1] == 0x00)
            ++i;
    }
    return out;
}

// Walks the tag's frames into a list of ids and raw data. A result with ok false has tagSize 0, so
// a caller that skips tagSize bytes skips nothing. Damage inside the tag ends the walk, and the
// frames read up to there are kept.
Id3ParseResult parseID3v2 (const uint8* bytes, size_t size)
{
    Id3ParseResult r;
    if (size <= 9 || ! matches (bytes, "ID3", 3) || bytes[3] < 2 || bytes[3] > 4)
        return r;

    const int major = bytes[3];
    const uint8 flags = bytes[5];
    size_t tagBody = synchsafe32 (bytes + 6);
    // The size field leaves out the 10-byte header and, in v2.4, the 10-byte footer, so both are
    // added to find where the tag ends.
    const size_t headerAndFooter = ((flags & 0x10) != 0 && major == 4) ? 20 : 10;

    // The size check above guarantees at least 10 bytes, so the subtraction can't wrap. The flag
    // lets writeMp3Tags refuse the file.
    if (size < 10 + tagBody)
    {
        r.sizeBeyondData = true;
        tagBody = size - 10;
    }

    r.tagSize = juce::jmin (size, headerAndFooter + tagBody);

    ByteVec body (bytes + 10, bytes + 10 + tagBody);
    // Up to v2.3 the scheme covers the whole tag and frame sizes count decoded bytes, so decoding
    // has to come before the walk. In v2.4 it is undone per frame, after the frame is cut out by
    // its stored size.
    if (major <= 3 && (flags & 0x80) != 0)
        body = decodeUnsync (body.data(), body.size());

    // Set before the frames are read: a tag with a valid header but no readable frame still
    // reports its tagSize and can be replaced.
    r.ok = true;
    // There is no v2.2 output; those frames are converted below and rendered as v2.3.
    r.version = major == 2 ? 3 : major;

    size_t pos = 0;
    if (major >= 3 && (flags & 0x40) != 0)
    {
        if (body.size() < 4)
            return r;
        // The v2.3 extended header size doesn't count its own four bytes, the v2.4 one does. A
        // size of 6 in v2.3 thus puts the first frame at offset 10. A value past the body makes
        // the loop below end at once.
        const size_t ext = major == 3 ? (size_t) be32 (body.data()) + 4 : (size_t) synchsafe32 (body.data());
        pos = ext;
    }

    const size_t headerLen = major == 2 ? 6 : 10;
    const size_t idLen = major == 2 ? 3 : 4;

    while (pos + headerLen <= body.size())
    {
        const uint8* h = body.data() + pos;
        // A zero where an id should start means padding, such as the zeros renderID3v2Tag appends.
        if (h[0] == 0)
            break;

        bool validId = true;
        for (size_t i = 0; i < idLen; ++i)
            validId = validId && isIdChar (h[i]);
        if (! validId)
            break;

        size_t frameSize = 0;
        bool drop = false, unsync = false;
        if (major == 2)
            frameSize = be24 (h + 3);
        else if (major == 3)
        {
            frameSize = be32 (h + 4);
            // Compressed or encrypted frames are left out, because the renderer writes zero flags
            // and a reader would take their data as plain.
            drop = (h[9] & 0xc0) != 0;
        }
        else
        {
            frameSize = synchsafe32 (h + 4);
            drop = (h[9] & 0x0c) != 0;
            unsync = (h[9] & 0x02) != 0;
        }

        const size_t dataStart = pos + headerLen;
        // Compared by subtraction so that a huge size can't wrap; the loop condition keeps
        // dataStart within the body.
        if (frameSize > body.size() - dataStart)
            break;

        // Advances before any of the skips below, so that a skipped frame can't stall the loop.
        pos = dataStart + frameSize;
        if (frameSize == 0 || drop)
            continue;

        Id3Frame f;
        if (major == 2)
        {
            const auto it = v22Ids().find (std::string ((const char*) h, 3));
            // A v2.2 id without a four-character counterpart can't be written back, so its frame
            // is dropped.
            if (it == v22Ids().end())
                continue;
            setId (f, it->second.c_str());
        }
        else
        {
            std::memcpy (f.id, h, 4);
        }

        const uint8* data = body.data() + dataStart;
        if (unsync)
            f.data = decodeUnsync (data, frameSize);
        else
            f.data.assign (data, data + frameSize);

        if (major == 2 && idIs (f, "APIC") && f.data.size() > 5)
        {
            // v2.2 PIC: encoding, 3-character image format, picture type, description, data.
            const auto format = textFromBytes (f.data.data() + 1, 3);
            String mime = format.equalsIgnoreCase ("JPG") ? "image/jpeg"
                        : format.equalsIgnoreCase ("PNG") ? "image/png"
                                                          : "image/" + format.toLowerCase();
            ByteVec converted;
            converted.push_back (f.data[0]);
            appendUtf8 (converted, mime);
            converted.push_back (0);
            // Copying resumes at the picture type, offset 4: one encoding byte and three format
            // characters have been replaced by the encoding, the MIME text and its terminator.
            converted.insert (converted.end(), f.data.begin() + 4, f.data.end());
            f.data = std::move (converted);
        }

        if (! f.data.empty())
            r.frames.push_back (std::move (f));
    }

    return r;
}

// Removes the frames the editor manages, then appends new ones from the tags. A field left empty
// therefore deletes its frame, repeated frames collapse into one, and all other frames keep their
// data and order ahead of the new ones.
void applyEditsToId3Frames (std::vector<Id3Frame>& frames, const Tags& tags, bool useV24)
{
    // Holds the date ids of both versions plus TDAT, TIME, TRDA and TORY, which no row writes, so
    // an old date can't remain beside a new year.
    static const char* const managed[] = { "TIT2", "TPE1", "TALB", "TCON", "TDRC", "TYER", "TDAT", "TIME", "TRDA",
                                           "TORY", "TRCK", "TPOS", "TCOM", "TPE3", "TEXT", "TPE4", "TIT3", "TCOP",
                                           "TPUB", "TBPM", "TKEY", "TMOO", "TIT1", "TSRC", "TLAN" };

    std::vector<Id3Frame> kept;
    for (auto& f : frames)
    {
        bool remove = false;
        for (auto* id : managed)
            remove = remove || idIs (f, id);
        // Without a new cover the existing pictures stay; with one, every picture frame goes,
        // whatever its type.
        if (tags.hasNewCover && (idIs (f, "APIC") || std::memcmp (f.id, "PIC", 3) == 0))
            remove = true;
        if (! remove)
            kept.push_back (std::move (f));
    }

    for (const auto& row : fieldTable())
    {
        const char* id = useV24 ? row.id3v24 : row.id3v23;
        const String& value = tags.*(row.field);
        if (id == nullptr || ! isSet (value))
            continue;

        Id3Frame f;
        setId (f, id);
        if (useV24)
        {
            // Encoding 3 is UTF-8, which v2.3 doesn't define; that version gets UTF-16 below.
            f.data.push_back (3);
            appendUtf8 (f.data, value);
            f.data.push_back (0);
        }
        else
        {
            // Encoding 1 is UTF-16 with a byte order mark. FF FE announces low byte first, so
            // U+00E9 is stored as E9 00, and the terminator takes two bytes.
            f.data.push_back (1);
            f.data.push_back (0xff);
            f.data.push_back (0xfe);
            const auto utf16 = value.toUTF16();
            for (auto* u = utf16.getAddress(); *u != 0; ++u)
            {
                f.data.push_back ((uint8) (*u & 0xff));
                f.data.push_back ((uint8) (*u >> 8));
            }
            f.data.push_back (0);
            f.data.push_back (0);
        }
        kept.push_back (std::move (f));
    }

    if (tags.hasNewCover)
    {
        Id3Frame f;
        setId (f, "APIC");
        // Latin-1 encoding, MIME type and its terminator, picture type 3 (front cover), then an
        // empty description that is just its terminator.
        f.data.push_back (0);
        appendUtf8 (f.data, tags.coverMimeType);
        f.data.push_back (0);
        f.data.push_back (3);
        f.data.push_back (0);
        append (f.data, (const uint8*) tags.coverData.getData(), tags.coverData.getSize());
        kept.push_back (std::move (f));
    }

    frames = std::move (kept);
}

ByteVec renderID3v2Tag (const std::vector<Id3Frame>& frames, int version)
{
    ByteVec body;
    for (const auto& f : frames)
    {
        if (f.data.empty())
            continue;
        if (f.data.size() > maxSyncsafe)
            return {};

        append (body, f.id, 4);
        // Frame sizes are 7-bit coded in v2.4 but plain big-endian in v2.3: 200 is 00 00 01 48 in
        // the first and 00 00 00 C8 in the second.
        if (version == 4)
            putSyncsafe (body, (uint32) f.data.size());
        else
            putBE32 (body, (uint32) f.data.size());
        body.push_back (0);
        body.push_back (0);
        append (body, f.data);
    }

    // The padding counts towards the tag size. It also means a successful result is never empty,
    // even without frames, so callers can take an empty vector as failure.
    body.insert (body.end(), 1024, 0);
    if (body.size() > maxSyncsafe)
        return {};

    ByteVec tag { 'I', 'D', '3', (uint8) version, 0, 0 };
    putSyncsafe (tag, (uint32) body.size());
    append (tag, body);
    return tag;
}

// Puts a fresh tag in front of everything after the old one. `out` is assigned at the very end, so
// an error leaves it unchanged.
String writeMp3Tags (const ByteVec& image, const Tags& tags, ByteVec& out)
{
    Id3ParseResult parsed;
    if (image.size() > 9 && matches (image.data(), "ID3", 3))
        parsed = parseID3v2 (image.data(), image.size());

    // A size field past the end would make the whole file "tag" and drop the audio.
    if (parsed.sizeBeyondData)
        return "Damaged ID3 tag (its size runs past the end of the file)";

    const int version = parsed.ok ? parsed.version : 3;
    applyEditsToId3Frames (parsed.frames, tags, version == 4);
    // Reached when every field is empty, no cover is given and the old tag held nothing else.
    if (parsed.frames.empty())
        return "No frames to write";

    auto tag = renderID3v2Tag (parsed.frames, version);
    if (tag.empty())
        return "Tag too large to write";

    ByteVec result;
    result.reserve (tag.size() + image.size() - parsed.tagSize);
    append (result, tag);
    // tagSize covers the old header, frames, padding and footer, and is 0 when there was no tag,
    // in which case the whole image is copied.
    result.insert (result.end(), image.begin() + (std::ptrdiff_t) parsed.tagSize, image.end());
    out = std::move (result);
    return {};
}
} // namespace tagwriter
