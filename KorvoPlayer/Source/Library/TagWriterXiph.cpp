// Vorbis comment engine of the tag writer and its FLAC and Ogg (Vorbis, Opus) paths.

#include "Library/TagWriterFormats.h"
#include "Library/TagByteReader.h"

#include <array>
#include <cstring>

using juce::String;
using juce::uint8;
using juce::uint32;
using juce::uint64;
using namespace TagByteReader;

namespace tagwriter
{
const char* const defaultVendor = "KorvoPlayer";

// ---- Vorbis comment ---------------------------------------------------------------------------
bool parseXiphComment (const uint8* bytes, size_t size, XiphComment& comment)
{
    // The smallest comment is 8 bytes: a 4-byte vendor length and a 4-byte field count. On
    // success, and also on a later false, fields are appended to comment and never cleared first,
    // so callers pass a fresh one.
    if (size <= 7)
        return false;

    // Lengths are widened to 64 bits so that adding 8 to a length near 0xffffffff cannot wrap
    // round and slip past the check.
    const uint64 vendorLen = le32 (bytes);
    if (vendorLen + 8 > size)
        return false;

    comment.vendor = vendorLen == 0 ? String() : textFromBytes (bytes + 4, (size_t) vendorLen);

    size_t pos = 4 + (size_t) vendorLen;
    const uint64 count = le32 (bytes + pos);
    pos += 4;
    // A field takes at least its 4-byte length, which bounds a believable count. With size 40 and
    // a 12-byte vendor, 20 bytes remain, so a count above 5 is refused before the loop starts.
    if (count > (size - vendorLen - 8) / 4)
        return false;

    for (uint64 i = 0; i < count; ++i)
    {
        // A list that ends before its stated count is accepted with the fields read so far,
        // whereas a field length that runs past the end gives false. Fields read before that point
        // stay in comment either way.
        if (pos + 4 > size)
            return true;
        const uint64 n = le32 (bytes + pos);
        pos += 4;
        if (n > size - pos)
            return false;

        const auto text = textFromBytes (bytes + pos, (size_t) n);
        pos += (size_t) n;
        const int eq = text.indexOfChar ('=');
        // The split is at the first '=', so "TITLE=a=b" gives the key TITLE and the value "a=b".
        // An entry with no '=' or with nothing before it is dropped and will be missing from the
        // rewritten comment.
        if (eq > 0)
            comment.fields.emplace_back (text.substring (0, eq), text.substring (eq + 1));
    }
    return true;
}

void rebuildXiphFields (XiphComment& comment, const Tags& tags)
{
    // The new list is the unmanaged fields in their old order, then one entry per set table row,
    // then the cover. Several old ARTIST entries therefore collapse into the single value held in
    // tags.
    std::vector<std::pair<String, String>> kept;
    for (auto& field : comment.fields)
    {
        // Keys are compared in upper case because Vorbis field names ignore case. This works as
        // long as the xiphKey texts in the table are upper case themselves.
        const auto key = field.first.toUpperCase();
        bool managed = tags.hasNewCover && key == "METADATA_BLOCK_PICTURE";
        for (const auto& row : fieldTable())
            managed = managed || key == row.xiphKey;
        // A managed field is dropped even if tags has no value for it, which is how clearing a tag
        // removes it from the file. An old embedded cover goes only when a new one replaces it.
        if (! managed)
            kept.push_back (std::move (field));
    }

    for (const auto& row : fieldTable())
        if (isSet (tags.*(row.field)))
            kept.emplace_back (row.xiphKey, tags.*(row.field));

    if (tags.hasNewCover)
    {
        // Xiph comments carry a cover as the base64 text of a FLAC picture block, so the same
        // renderer serves this field and the native FLAC block.
        const auto block = renderFlacPictureBlock (tags);
        kept.emplace_back ("METADATA_BLOCK_PICTURE", juce::Base64::toBase64 (block.data(), block.size()));
    }

    comment.fields = std::move (kept);
}

ByteVec renderXiphComment (const XiphComment& comment, bool framingBit)
{
    ByteVec out;
    // Numbers in a Xiph comment are little-endian, unlike the big-endian ones in a FLAC picture
    // block.
    putLE32 (out, (uint32) comment.vendor.getNumBytesAsUTF8());
    appendUtf8 (out, comment.vendor);
    putLE32 (out, (uint32) comment.fields.size());
    for (const auto& [key, value] : comment.fields)
    {
        // Lengths count UTF-8 bytes, not characters: "TITLE=Été" is 5 + 1 + 5 = 11, since each
        // accented letter takes two bytes. A character count would shift the start of each later
        // field.
        putLE32 (out, (uint32) (key.getNumBytesAsUTF8() + 1 + value.getNumBytesAsUTF8()));
        appendUtf8 (out, key);
        out.push_back ('=');
        appendUtf8 (out, value);
    }
    // Vorbis ends its comment header with a set framing bit; a FLAC comment block has none, so
    // writeFlacTags passes false.
    if (framingBit)
        out.push_back (1);
    return out;
}

ByteVec renderFlacPictureBlock (const Tags& tags)
{
    ByteVec out;
    // Picture type 3 is the front cover. The field order below is fixed by the FLAC format, and
    // readers find each part by the length written before it.
    putBE32 (out, 3);
    putBE32 (out, (uint32) tags.coverMimeType.getNumBytesAsUTF8());
    appendUtf8 (out, tags.coverMimeType);
    // Zero length for the description, so no description bytes follow.
    putBE32 (out, 0);
    putBE32 (out, (uint32) tags.coverWidth);
    putBE32 (out, (uint32) tags.coverHeight);
    // 24 bits per pixel, and then 0 for the number of palette colours, which marks a picture
    // without a palette.
    putBE32 (out, 24);
    putBE32 (out, 0);
    putBE32 (out, (uint32) tags.coverData.getSize());
    append (out, (const uint8*) tags.coverData.getData(), tags.coverData.getSize());
    return out;
}

// ---- FLAC -------------------------------------------------------------------------------------
String writeFlacTags (const ByteVec& image, const Tags& tags, ByteVec& out)
{
    if (image.size() < 4 || ! matches (image.data(), "fLaC", 4))
        return "Not a FLAC file";

    struct Block
    {
        // The body is borrowed, not copied: it points into image or into the freshly rendered
        // comment and picture, all of which must stay alive and unchanged until result is filled.
        int type;
        const uint8* body;
        size_t size;
    };

    XiphComment comment;
    comment.vendor = defaultVendor;
    std::vector<Block> kept;
    int streamInfoIndex = -1;
    size_t pos = 4;

    while (pos + 4 <= image.size())
    {
        const uint8* h = image.data() + pos;
        // The top bit of the first header byte marks the last metadata block and the low seven
        // hold the type, so 0x84 is a comment block that ends the metadata.
        const int type = h[0] & 0x7f;
        const bool last = (h[0] & 0x80) != 0;
        const size_t length = be24 (h + 1);
        // The loop condition ensures that pos + 4 fits in the image, so this subtraction cannot
        // wrap.
        if (length > image.size() - pos - 4)
            return "Corrupted FLAC metadata block";

        const uint8* body = h + 4;
        pos += 4 + length;

        if (type == 4)
        {
            // The old comment's fields are the base of the new one, so that fields the editor
            // does not manage (REPLAYGAIN_*, ALBUMARTIST, ...) survive the edit.
            XiphComment old;
            // The return value is not needed: fields read before a broken length are still carried
            // over. If there are several comment blocks, their fields are joined and the last
            // non-empty vendor wins.
            parseXiphComment (body, length, old);
            if (old.vendor.isNotEmpty())
                comment.vendor = old.vendor;
            for (auto& f : old.fields)
                comment.fields.push_back (std::move (f));
        }
        else if (! (type == 6 && tags.hasNewCover))
        {
            if (type == 0 && streamInfoIndex < 0)
                streamInfoIndex = (int) kept.size();
            kept.push_back ({ type, body, length });
        }

        if (last)
            break;
    }

    if (streamInfoIndex < 0)
        return "Missing STREAMINFO block";

    rebuildXiphFields (comment, tags);
    const auto commentBody = renderXiphComment (comment, false);
    const auto pictureBody = tags.hasNewCover ? renderFlacPictureBlock (tags) : ByteVec();
    // A block length has 24 bits, so 0xffffff is the most a header can state. A new cover counts
    // in both bodies, and base64 grows it by a third in the comment: a picture block of about
    // 12.58 million bytes already fills that one.
    if (commentBody.size() > 0xffffff || pictureBody.size() > 0xffffff)
        return "Tags or cover too large for a FLAC metadata block";

    std::vector<Block> ordered;
    // STREAMINFO has to be the first block of a FLAC file, so it is put in front whatever its
    // place in kept; the other kept blocks follow in their old order.
    ordered.push_back (kept[(size_t) streamInfoIndex]);
    ordered.push_back ({ 4, commentBody.data(), commentBody.size() });
    if (tags.hasNewCover)
        ordered.push_back ({ 6, pictureBody.data(), pictureBody.size() });
    for (size_t i = 0; i < kept.size(); ++i)
        if ((int) i != streamInfoIndex)
            ordered.push_back (kept[i]);

    ByteVec result;
    result.reserve (image.size() + commentBody.size() + pictureBody.size() + 64);
    append (result, "fLaC", 4);
    for (size_t i = 0; i < ordered.size(); ++i)
    {
        const auto& b = ordered[i];
        // The last-block flag is worked out afresh from the new order. The types in kept had it
        // masked off, so a block that used to be last cannot end the metadata early.
        result.push_back ((uint8) (b.type | (i + 1 == ordered.size() ? 0x80 : 0)));
        result.push_back ((uint8) (b.size >> 16));
        result.push_back ((uint8) (b.size >> 8));
        result.push_back ((uint8) b.size);
        append (result, b.body, b.size);
    }
    // After the loop pos is just behind the last block read, so the audio is copied byte for byte.
    // out is assigned after this, which leaves it untouched on each error return.
    result.insert (result.end(), image.begin() + (std::ptrdiff_t) pos, image.end());
    out = std::move (result);
    return {};
}

// ---- Ogg --------------------------------------------------------------------------------------
uint32 oggCRC (const uint8* bytes, size_t size)
{
    static const auto table = []
    {
        std::array<uint32, 256> t {};
        for (uint32 i = 0; i < 256; ++i)
        {
            // Ogg's CRC takes the highest bit first, starts at 0 and has no final inversion, so
            // zlib's crc32 gives other values. For i = 1, seven shifts reach 0x80000000 and the
            // eighth leaves the polynomial 0x04c11db7 itself.
            uint32 r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();

    uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xff];
    return crc;
}

namespace
{
struct OggPage
{
    // Positions are relative to the buffer given to readPage, and lacing points into that buffer,
    // so a page is valid only while the buffer is neither resized nor freed.
    size_t offset = 0, headerSize = 0, payloadSize = 0, pageSize = 0;
    uint8 headerType = 0;
    uint32 serial = 0, sequence = 0;
    const uint8* lacing = nullptr;
    int segments = 0;
};

bool readPage (const ByteVec& image, size_t offset, OggPage& page)
{
    // offset must not exceed the image size, or the subtraction wraps. Callers advance by
    // pageSize, which was checked to fit, and an offset exactly at the end fails here and stops
    // their loops.
    if (image.size() - offset < 27 || ! matches (image.data() + offset, "OggS", 4))
        return false;
    const uint8* h = image.data() + offset;
    page.offset = offset;
    page.headerType = h[5];
    page.serial = le32 (h + 14);
    page.sequence = le32 (h + 18);
    page.segments = h[26];
    if (image.size() - offset < 27 + (size_t) page.segments)
        return false;
    page.lacing = h + 27;
    page.headerSize = 27 + (size_t) page.segments;
    page.payloadSize = 0;
    // The payload size is the sum of the lacing values: three segments of 255, 255 and 10 give a
    // 30-byte header, 520 payload bytes and a page of 550.
    for (int i = 0; i < page.segments; ++i)
        page.payloadSize += page.lacing[i];
    if (image.size() - offset - page.headerSize < page.payloadSize)
        return false;
    page.pageSize = page.headerSize + page.payloadSize;
    return true;
}

void finishPage (uint8* page, size_t size)
{
    // The checksum covers its own four bytes as zero, so they are cleared first; this also lets a
    // finished page be changed and finished again.
    std::memset (page + 22, 0, 4);
    setLE32 (page + 22, oggCRC (page, size));
}

struct Group
{
    // One packet, or the part of it that lies in the replaced pages. complete is false if the
    // packet runs on into the page after them.
    ByteVec bytes;
    bool isComment = false;
    bool complete = true;
};
} // namespace

String writeOggTags (const ByteVec& image, const Tags& tags, ByteVec& out)
{
    // Pages of the first logical stream only: in a multiplexed file the pages of other streams
    // are neither packets of this one nor renumbered with it.
    std::vector<OggPage> allPages;
    for (size_t offset = 0;;)
    {
        OggPage p;
        if (! readPage (image, offset, p))
            break;
        allPages.push_back (p);
        offset += p.pageSize;
        // Reading stops at the first stream's end page. A stream chained behind it is later copied
        // as part of the tail.
        if ((p.headerType & 0x04) != 0 && p.serial == allPages.front().serial)
            break;
    }
    if (allPages.empty())
        return "Not an OGG file";

    const uint32 serial = allPages.front().serial;
    std::vector<size_t> streamPages; // indices into allPages
    for (size_t i = 0; i < allPages.size(); ++i)
        if (allPages[i].serial == serial)
            streamPages.push_back (i);

    struct PacketSpan
    {
        size_t firstPage = 0, lastPage = 0; // indices into streamPages
        ByteVec bytes;
    };

    // Only the first two packets matter; stop assembling once both are complete.
    std::vector<PacketSpan> packets;
    bool open = false;
    // An open packet is not counted, so the loop goes on until two packets are complete. open is
    // true only when packets is not empty, so the subtraction cannot wrap.
    for (size_t sp = 0; sp < streamPages.size() && packets.size() - (open ? 1 : 0) < 2; ++sp)
    {
        const auto& p = allPages[streamPages[sp]];
        const uint8* payload = image.data() + p.offset + p.headerSize;
        for (int s = 0; s < p.segments; ++s)
        {
            if (! open)
            {
                packets.push_back ({ sp, sp, {} });
                open = true;
            }
            auto& pk = packets.back();
            append (pk.bytes, payload, p.lacing[s]);
            pk.lastPage = sp;
            payload += p.lacing[s];
            // A segment shorter than 255 ends a packet. One whose size is a multiple of 255
            // therefore ends with a segment of 0, and one whose last segment on a page is 255
            // continues on the stream's next page.
            if (p.lacing[s] < 255)
                open = false;
            if (! open && packets.size() >= 2)
                break;
        }
    }

    if (packets.size() < 2)
        return "OGG file has too few packets";
    // A comment packet still open when the stream's pages run out (cut off, or damaged pages
    // after it): its end cannot be written back, and a rewrite would lose the pages behind it.
    if (open)
        return "OGG comment packet is truncated";

    const auto& first = packets[0].bytes;
    ByteVec magic;
    if (first.size() < 7)
        return "Unsupported OGG codec";
    if (first[0] == 1 && std::memcmp (first.data() + 1, "vorbis", 6) == 0)
        magic = { 3, 'v', 'o', 'r', 'b', 'i', 's' };
    else if (first.size() > 7 && std::memcmp (first.data(), "OpusHead", 8) == 0)
        magic = { 'O', 'p', 'u', 's', 'T', 'a', 'g', 's' };
    else
        return "Unsupported OGG codec";

    const auto& second = packets[1].bytes;
    if (second.size() < magic.size() || std::memcmp (second.data(), magic.data(), magic.size()) != 0)
        return "OGG comment packet not found";

    XiphComment comment;
    // If parsing fails, the vendor falls back to the default while fields read before the failure
    // still go into the new comment.
    if (! parseXiphComment (second.data() + magic.size(), second.size() - magic.size(), comment)
        || comment.vendor.isEmpty())
        comment.vendor = defaultVendor;
    rebuildXiphFields (comment, tags);

    ByteVec newComment = magic;
    append (newComment, renderXiphComment (comment, true));

    // Re-read the segments of the replaced pages into groups.
    const size_t firstSp = packets[1].firstPage, lastSp = packets[1].lastPage;
    // Whole pages are replaced, and they may hold more than the comment: Vorbis files often start
    // the setup header in the same page. Each packet found there becomes a group so that its bytes
    // are written back too.
    std::vector<Group> groups;
    bool groupOpen = false;
    for (size_t sp = firstSp; sp <= lastSp; ++sp)
    {
        const auto& p = allPages[streamPages[sp]];
        const uint8* payload = image.data() + p.offset + p.headerSize;
        for (int s = 0; s < p.segments; ++s)
        {
            if (! groupOpen)
            {
                groups.push_back ({});
                groupOpen = true;
            }
            append (groups.back().bytes, payload, p.lacing[s]);
            payload += p.lacing[s];
            if (p.lacing[s] < 255)
                groupOpen = false;
        }
    }
    if (groupOpen && ! groups.empty())
        groups.back().complete = false;

    bool foundComment = false;
    for (auto& g : groups)
    {
        // The comment is found by its magic because it need not be the first group; the
        // identification header can share its page.
        if (g.bytes.size() >= magic.size() && std::memcmp (g.bytes.data(), magic.data(), magic.size()) == 0)
        {
            g.isComment = true;
            g.bytes = newComment;
            foundComment = true;
            break;
        }
    }
    if (! foundComment)
        return "Cannot locate comment packet boundary";

    const auto& firstReplaced = allPages[streamPages[firstSp]];
    const auto& lastReplaced = allPages[streamPages[lastSp]];

    ByteVec newPages;
    uint32 sequence = firstReplaced.sequence;
    size_t newPageCount = 0;
    size_t lastPageStart = 0;
    // 8160 is 32 × 255, so a full chunk uses whole segments and a packet can continue on the next
    // page without a short segment that would end it.
    constexpr size_t maxChunk = 8160;

    for (const auto& g : groups)
    {
        for (size_t start = 0; start < g.bytes.size(); start += maxChunk)
        {
            const size_t n = juce::jmin (maxChunk, g.bytes.size() - start);
            const bool endsPacket = g.complete && start + n == g.bytes.size();

            uint8 type = 0;
            if (start > 0)
                type |= 0x01;
            if (newPageCount == 0)
                type |= (uint8) (firstReplaced.headerType & 0x03);

            // A 20000-byte packet becomes chunks of 8160, 8160 and 3680; the last has 14 segments
            // of 255 and one of 110. A packet of exactly 8160 gets 32 of 255 and a closing 0,
            // without which it would run into the next packet.
            std::vector<uint8> lacing (n / 255, 255);
            if (endsPacket)
                lacing.push_back ((uint8) (n % 255));

            lastPageStart = newPages.size();
            append (newPages, "OggS", 4);
            newPages.push_back (0);
            newPages.push_back (type);
            newPages.insert (newPages.end(), 8, 0); // granule position
            putLE32 (newPages, serial);
            putLE32 (newPages, sequence++);
            putLE32 (newPages, 0);
            newPages.push_back ((uint8) lacing.size());
            append (newPages, lacing);
            append (newPages, g.bytes.data() + start, n);
            finishPage (newPages.data() + lastPageStart, newPages.size() - lastPageStart);
            ++newPageCount;
        }
    }

    if ((lastReplaced.headerType & 0x04) != 0 && newPageCount > 0)
    {
        // The end-of-stream mark moves to the last new page. The checksum covers the flag byte, so
        // the page has to be finished again.
        newPages[lastPageStart + 5] |= 0x04;
        finishPage (newPages.data() + lastPageStart, newPages.size() - lastPageStart);
    }

    // New file: before the first replaced page, the new pages, pages of other streams that lay
    // between the replaced ones (in their order), then everything after the last replaced page.
    ByteVec result;
    result.reserve (image.size() + newPages.size());
    result.insert (result.end(), image.begin(), image.begin() + (std::ptrdiff_t) firstReplaced.offset);
    append (result, newPages);
    for (size_t i = streamPages[firstSp] + 1; i < streamPages[lastSp]; ++i)
        if (allPages[i].serial != serial)
            append (result, image.data() + allPages[i].offset, allPages[i].pageSize);

    const size_t tailStart = result.size();
    const size_t afterReplaced = lastReplaced.offset + lastReplaced.pageSize;
    result.insert (result.end(), image.begin() + (std::ptrdiff_t) afterReplaced, image.end());

    const auto replacedCount = (long long) (lastSp - firstSp + 1);
    const auto delta = (long long) newPageCount - replacedCount;
    // Later pages of this stream must continue the numbering. If one comment page, number 1,
    // becomes pages 1 to 3, delta is 2 and the old page 2 becomes 4. With an unchanged page count
    // the tail stays as it was.
    if (delta != 0)
    {
        for (size_t offset = tailStart;;)
        {
            OggPage p;
            if (! readPage (result, offset, p))
                break;
            if (p.serial == serial)
            {
                setLE32 (result.data() + offset + 18, (uint32) ((long long) p.sequence + delta));
                finishPage (result.data() + offset, p.pageSize);
                // Pages behind the end-of-stream page belong to another stream, even if it reuses
                // the serial, and keep their numbers.
                if ((p.headerType & 0x04) != 0)
                    break;
            }
            offset += p.pageSize;
        }
    }

    out = std::move (result);
    return {};
}
} // namespace tagwriter
