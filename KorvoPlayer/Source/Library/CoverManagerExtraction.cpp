// Readers of the pictures embedded in ID3v2 tags, FLAC blocks, Vorbis comments, MP4 item lists,
// ASF headers and RIFF chunks. Each takes the first picture that decodes; none keeps state.

#include "Library/CoverManager.h"
#include "Library/TagByteReader.h"
#include "Library/VideoMetadataProbe.h"
#include "Utils/ErrorLogger.h"
#include "Utils/ImageUtil.h"
#include "Utils/StringUtil.h"

#include <cstring>

using juce::Image;
using juce::MemoryBlock;
using juce::String;
using juce::uint8;
using namespace TagByteReader;

namespace
{
// The two limits differ by one byte: an ID3 picture may hold up to 20971519 bytes, a block picture
// up to 20971520 (20 MiB). Each is tested before the bytes go to the decoder.
constexpr size_t maxId3Picture = 20971519;
constexpr size_t maxBlockPicture = 20971520;

// Turns an exception from the decoder into a null image, so that for the callers a picture that
// throws is the same as one that does not decode, and their search goes on to the next candidate.
Image decodeImageRange (const void* data, size_t size)
{
    try
    {
        return ImageUtil::decodeImage (data, size);
    }
    catch (...)
    {
        return {};
    }
}

// Gives an empty block for text that is not Base64; the callers test the size and pass over such a
// value.
MemoryBlock decodeStandardBase64 (const String& text)
{
    juce::MemoryOutputStream out;
    if (! juce::Base64::convertFromBase64 (out, text))
        return {};
    return out.getMemoryBlock();
}

// The FLAC picture structure at `offset` (picture type, MIME, description, geometry, data).
Image extractCoverArtFromPictureBlock (const uint8* data, size_t size, size_t offset)
{
    // The order matters: with pos beyond size the unsigned subtraction would wrap to a huge
    // number, so pos <= size has to be settled first.
    auto fits = [&] (size_t pos, size_t n) { return pos <= size && n <= size - pos; };

    size_t pos = offset;
    if (! fits (pos, 8))
        return {};
    // The four bytes before this length hold the picture type, which is not looked at: a back
    // cover or an artist photo serves as well as a front cover.
    const size_t mimeLen = be32 (data + pos + 4);
    if (mimeLen > 1024)
        return {};
    pos += 8;
    // Each check also covers the length field that follows the text, so the next be32 reads inside
    // the data.
    if (! fits (pos, mimeLen + 4))
        return {};
    pos += mimeLen;
    const size_t descLen = be32 (data + pos);
    if (descLen > 4096)
        return {};
    pos += 4;
    if (! fits (pos, descLen + 16 + 4))
        return {};
    // Steps over the description and four 32-bit geometry fields. With offset 0, a 10-byte MIME
    // type and no description, the description length is at 18, the data length at 38 and the
    // picture begins at 42.
    pos += descLen + 16;
    const size_t dataLen = be32 (data + pos);
    pos += 4;
    if (dataLen < 1 || dataLen > maxBlockPicture || ! fits (pos, dataLen))
        return {};
    return decodeImageRange (data + pos, dataLen);
}

// The standard layout of a WM/Picture value: type, data length, UTF-16 MIME and description.
Image parseWmPictureValue (const uint8* data, size_t size)
{
    if (data == nullptr || size < 8)
        return {};
    // The picture type takes byte 0, so this length sits unaligned at byte 1 and the MIME text
    // begins at byte 5.
    const size_t length = le32 (data + 1);
    size_t pos = 5;
    // One pass for the MIME type and one for the description, each read in 16-bit units up to and
    // including its zero unit. For "image/png" (20 bytes with its end) and an empty description (2
    // bytes) the picture begins at 5 + 20 + 2 = 27.
    for (int text = 0; text < 2; ++text)
    {
        for (;;)
        {
            if (pos + 2 > size)
                return {};
            const bool end = data[pos] == 0 && data[pos + 1] == 0;
            pos += 2;
            if (end)
                break;
        }
    }
    // pos cannot exceed size here, since each step of the loop first checked that two more bytes
    // were there; the subtraction therefore does not wrap.
    if (length < 1 || length > maxBlockPicture || length > size - pos)
        return {};
    return decodeImageRange (data + pos, length);
}

// The length-prefixed WM/Picture layout some taggers write.
Image parseLengthPrefixedWmPicture (const uint8* data, size_t size)
{
    if (size <= 7)
        return {};
    // The first four bytes are skipped unread. After them come three little-endian lengths, each
    // counting the bytes of the field behind it. With a 10-byte MIME type and no description they
    // are at 4, 18 and 22, and the picture begins at 26.
    size_t pos = 4;
    auto fits = [&] (size_t n) { return pos <= size && n <= size - pos; };
    if (! fits (4))
        return {};
    const size_t mimeLen = le32 (data + pos);
    pos += 4;
    if (mimeLen > 1024 || ! fits (mimeLen + 4))
        return {};
    pos += mimeLen;
    const size_t descLen = le32 (data + pos);
    pos += 4;
    if (descLen > 4096 || ! fits (descLen + 4))
        return {};
    pos += descLen;
    const size_t dataLen = le32 (data + pos);
    pos += 4;
    if (dataLen < 1 || dataLen > maxBlockPicture || ! fits (dataLen))
        return {};
    return decodeImageRange (data + pos, dataLen);
}

// The stream must stand on the first byte of the tag. The whole tag is read into memory and handed
// to the MP3 reader, so both DSD formats follow the same frame rules as MP3.
Image readDsdId3Tag (juce::InputStream& in)
{
    uint8 header[10];
    if (! readExact (in, header, 10) || ! matches (header, "ID3", 3))
        return {};
    const juce::int64 tagSize = synchsafe32 (header + 6);
    if (tagSize < 1 || tagSize > CoverManager::maxDsdTagBytes)
        return {};
    // Tested before the block is allocated, so a size field larger than the file does not cost up
    // to 64 MiB of memory. A negative count skips the test and leaves it to readExact to fail.
    const auto left = bytesLeft (in);
    if (left >= 0 && left < tagSize)
        return {};
    // The size in an ID3v2 header leaves out the 10 header bytes. They are put back in front
    // because extractCoverArtFromMP3 looks for the header itself.
    MemoryBlock block ((size_t) tagSize + 10);
    std::memcpy (block.getData(), header, 10);
    if (! readExact (in, (uint8*) block.getData() + 10, tagSize))
        return {};
    return CoverManager::extractCoverArtFromMP3 (block);
}

// The reader of a file's first bytes for its extension, null for those read otherwise.
using HeadReader = Image (*) (const MemoryBlock&);
// Opus, DSF, DFF and the video extensions are not in the table, so callers have to deal with them
// before or after asking here. The WAV entry serves extractCoverArtFromStream; extractFromFile
// handles WAV on its own first.
HeadReader headReaderFor (const String& path)
{
    static const std::pair<const char*, HeadReader> table[] = {
        { "mp3", &CoverManager::extractCoverArtFromMP3 },  { "flac", &CoverManager::extractCoverArtFromFLAC },
        { "ogg", &CoverManager::extractCoverArtFromOGG },  { "oga", &CoverManager::extractCoverArtFromOGG },
        { "m4a", &CoverManager::extractCoverArtFromMP4 },
        { "aac", &CoverManager::extractCoverArtFromMP4 },  { "m4p", &CoverManager::extractCoverArtFromMP4 },
        { "wma", &CoverManager::extractCoverArtFromWMA },  { "wav", &CoverManager::extractCoverArtFromWAV },
    };
    for (const auto& [extension, reader] : table)
        if (StringUtil::matchExtension (path, extension))
            return reader;
    return nullptr;
}

// A WAV file's chunks other than its audio, laid out as the file would be without the data
// chunk's body: what the picture reader looks at, without reading the samples. Chunks that start
// within the head window count, as when the head itself is read.
bool readWavChunksWithoutAudio (juce::InputStream& in, MemoryBlock& out)
{
    const auto total = in.getTotalLength();
    uint8 h[12];
    if (total < 20 || ! in.setPosition (0) || ! readExact (in, h, 12) || ! matches (h, "RIFF", 4) || ! matches (h + 8, "WAVE", 4))
        return false;
    out.reset();
    out.append (h, 12);
    const auto window = (juce::int64) CoverManager::headWindowBytes;
    for (juce::int64 pos = 12; pos + 8 <= juce::jmin (total, window);)
    {
        uint8 c[8];
        if (! in.setPosition (pos) || ! readExact (in, c, 8))
            break;
        // Widened to 64 bits so that adding a size near 4 GiB to pos does not overflow.
        const auto size = (juce::int64) le32 (c + 4);
        // The last chunk may claim more than the file holds; only the bytes that exist are copied.
        const auto body = juce::jmin (size, total - pos - 8);
        if (matches (c, "data", 4))
        {
            // The audio's header stays, with no body, so that the reader steps over it.
            const uint8 empty[8] = { 'd', 'a', 't', 'a', 0, 0, 0, 0 };
            out.append (empty, 8);
        }
        else
        {
            // Keeps the copy within the 4 MiB window. The chunks gathered so far stay in the
            // block, and the function still returns true.
            if ((juce::int64) out.getSize() + 8 + body > window)
                break;
            out.append (c, 8);
            const auto at = out.getSize();
            out.setSize (at + (size_t) body);
            if (! readExact (in, (uint8*) out.getData() + at, body))
                break;
            // The WAV reader steps over a pad byte after an odd-sized chunk, so the copy needs one
            // too; without it the next chunk header would be read one byte late. A 5-byte chunk
            // thus takes 8 + 5 + 1 = 14 bytes.
            if ((size & 1) != 0 && pos + 8 + size < total)
                out.append ("\0", 1);
        }
        // Moves by the size the chunk states, not by the bytes copied. This is what jumps over the
        // audio, and a size that leads past the end of the file ends the loop.
        pos += 8 + size + (size & 1);
    }
    return true;
}

// The payloads of the Ogg pages in a block, joined in order (packets may span pages); stops at
// the first page cut short.
MemoryBlock oggPagePayload (const uint8* data, size_t size)
{
    MemoryBlock payload;
    for (size_t q = 0; q + 27 <= size;)
    {
        if (! matches (data + q, "OggS", 4))
        {
            // Not at a page start, so move on one byte until the next "OggS"; stray bytes between
            // pages do not end the search.
            ++q;
            continue;
        }
        const size_t segments = data[q + 26];
        if (q + 27 + segments > size)
            break;
        // A page does not state its payload size; it is the sum of the segment table. Segments of
        // 255, 255 and 40 bytes give 550: the payload starts 27 + 3 = 30 bytes into the page, and
        // the next page is expected at 580.
        size_t length = 0;
        for (size_t i = 0; i < segments; ++i)
            length += data[q + 27 + i];
        const size_t start = q + 27 + segments;
        if (length > size - start)
            break;
        payload.append (data + start, length);
        q = start + length;
    }
    return payload;
}

// What the decoder's tags give for an Opus file opened by name, from its comment header: the
// first comment whose name holds "cover" or "art" and whose value is a Base64 picture. The
// decoder takes picture blocks out of the tags, so those give nothing here either.
Image opusCommentPicture (const MemoryBlock& head)
{
    const auto* data = (const uint8*) head.getData();
    const size_t size = head.getSize();
    const auto payload = oggPagePayload (data, size);

    const auto* pl = (const uint8*) payload.getData();
    const size_t n = payload.getSize();
    // Starting at n stands for "not found": n - pos is then 0 and the check after the loop
    // returns.
    size_t pos = n;
    for (size_t i = 0; i + 8 <= n; ++i)
        if (matches (pl + i, "OpusTags", 8))
        {
            pos = i + 8;
            break;
        }
    if (n - pos < 4)
        return {};
    const size_t vendorLength = le32 (pl + pos);
    pos += 4;
    // The second test subtracts vendorLength and relies on the first having shown that it fits.
    if (vendorLength > n - pos || n - pos - vendorLength < 4)
        return {};
    pos += vendorLength;
    const juce::uint32 count = le32 (pl + pos);
    pos += 4;
    // The count in the file is only an upper bound; the loop also ends when no further length
    // field fits.
    for (juce::uint32 c = 0; c < count && n - pos >= 4; ++c)
    {
        const size_t length = le32 (pl + pos);
        pos += 4;
        if (length > n - pos)
            return {};
        const auto field = textFromBytes (pl + pos, length);
        pos += length;
        const auto key = field.upToFirstOccurrenceOf ("=", false, false);
        const auto value = field.fromFirstOccurrenceOf ("=", false, false);
        // "art" also matches a key such as ARTIST. Ordinary text under such a key drops out later,
        // either because it is not Base64 or because its bytes do not decode as an image.
        if (key.equalsIgnoreCase ("METADATA_BLOCK_PICTURE") || ! (key.containsIgnoreCase ("cover") || key.containsIgnoreCase ("art"))
            || value.isEmpty())
            continue;
        const auto bytes = decodeStandardBase64 (value);
        if (bytes.getSize() == 0)
            continue;
        if (auto img = decodeImageRange (bytes.getData(), bytes.getSize()); img.isValid())
            return img;
    }
    return {};
}

// Reads from the start of the stream wherever the caller left it, and leaves the position after
// the bytes read. Fails for an empty stream, one of unknown (negative) length and one above 200
// MiB.
bool readHead (juce::InputStream& in, MemoryBlock& out)
{
    const auto size = in.getTotalLength();
    if (size < 1 || size > CoverManager::maxExaminedFileBytes || ! in.setPosition (0))
        return false;
    const auto n = (size_t) juce::jmin ((juce::int64) CoverManager::headWindowBytes, size);
    out.setSize (n);
    const int got = in.read (out.getData(), (int) n);
    if (got <= 0)
        return false;
    // Cut to what was really read, so that the readers' bounds checks work on file bytes and not
    // on the unfilled rest of the block.
    out.setSize ((size_t) got);
    return true;
}

// The same limits for a file by name; the size is checked before the file is opened.
bool readHead (const juce::File& file, MemoryBlock& out)
{
    const auto size = file.getSize();
    if (size < 1 || size > CoverManager::maxExaminedFileBytes)
        return false;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;
    const auto n = (size_t) juce::jmin ((juce::int64) CoverManager::headWindowBytes, size);
    out.setSize (n);
    const int got = in.read (out.getData(), (int) n);
    if (got <= 0)
        return false;
    out.setSize ((size_t) got);
    return true;
}

// Tries the special cases in order: video, DSF, DFF, WAV, then the head readers, and last the
// audio decoder's metadata for whatever is left, Opus included. The first case that matches the
// extension gives the final answer; only a video goes on to a second source.
Image extractFromFile (const juce::File& file, juce::AudioFormatManager& formats, bool allowVideoThumbnail)
{
    const auto path = file.getFullPathName();
    if (StringUtil::isVideoFile (path))
    {
        if (StringUtil::matchExtension (path, "mp4") || StringUtil::matchExtension (path, "m4v")
            || StringUtil::matchExtension (path, "mov"))
        {
            // A head that cannot be read, or that holds no picture, is not the end: control falls
            // through to the thumbnail below.
            MemoryBlock head;
            if (readHead (file, head))
            {
                auto img = CoverManager::extractCoverArtFromMP4 (head);
                if (img.isValid())
                    return img;
            }
        }
        return allowVideoThumbnail ? extractVideoThumbnail (file, 0) : Image();
    }

    if (StringUtil::matchExtension (path, "dsf"))
    {
        juce::FileInputStream in (file);
        if (! in.openedOk() || in.getTotalLength() < 28)
            return {};
        uint8 h[28];
        if (! readExact (in, h, 28) || ! matches (h, "DSD ", 4))
            return {};
        // Bytes 20 to 27 of the DSD chunk hold the position of the ID3v2 tag in the file; zero
        // means that there is none.
        const auto offset = le64 (h + 20);
        if (offset == 0 || offset + 10 > (juce::uint64) in.getTotalLength() || ! in.setPosition ((juce::int64) offset))
            return {};
        return readDsdId3Tag (in);
    }

    if (StringUtil::matchExtension (path, "dff"))
    {
        juce::FileInputStream in (file);
        const auto fileSize = in.openedOk() ? in.getTotalLength() : -1;
        if (fileSize < 16)
            return {};
        uint8 h[16];
        if (! readExact (in, h, 16) || ! matches (h, "FRM8", 4) || ! matches (h + 12, "DSD ", 4))
            return {};
        const auto formSize = be64 (h + 4);
        // The form size leaves out its own 12 header bytes. It is compared as unsigned first, so
        // that a value too large for int64 is replaced by the file size before any cast. A size of
        // 988 in a 1000-byte file gives an end of 1000.
        const juce::int64 formEnd = formSize >= (juce::uint64) fileSize ? fileSize : juce::jmin (fileSize, (juce::int64) formSize + 12);
        // The first chunk starts at 16 and its header takes 12 bytes, so fewer than 28 bytes hold
        // no chunk.
        if (formEnd <= 27)
            return {};
        for (juce::int64 pos = 16;;)
        {
            uint8 ch[12];
            if (! in.setPosition (pos) || ! readExact (in, ch, 12))
                return {};
            const auto size = be64 (ch + 4);
            // The cast to unsigned needs formEnd - pos - 12 to be zero or more. The test before
            // the loop and the one at its end keep it so.
            if (size > (juce::uint64) (formEnd - pos - 12))
                return {};
            // The stream now stands just behind the chunk header, where readDsdId3Tag expects the
            // tag.
            if (matches (ch, "ID3 ", 4))
                return readDsdId3Tag (in);
            // Chunks are padded to an even length: one of 5 bytes moves pos by 12 + 5 + 1 = 18.
            pos += 12 + (juce::int64) size + (juce::int64) (size & 1);
            if (formEnd < pos + 12)
                return {};
        }
    }

    // Has to come before the head readers, whose table also lists WAV: here the audio is jumped
    // over instead of being read as part of the first 4 MiB.
    if (StringUtil::matchExtension (path, "wav"))
    {
        juce::FileInputStream in (file);
        MemoryBlock chunks;
        if (! in.openedOk() || in.getTotalLength() > CoverManager::maxExaminedFileBytes || ! readWavChunksWithoutAudio (in, chunks))
            return {};
        return CoverManager::extractCoverArtFromWAV (chunks);
    }

    if (headReaderFor (path) != nullptr)
    {
        MemoryBlock head;
        if (! readHead (file, head))
            return {};
        return headReaderFor (path) (head);
    }

    // The factory hands over ownership of the reader, so the unique_ptr frees it on each way out.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    const auto& values = reader->metadataValues;
    for (int i = 0; i < values.size(); ++i)
    {
        const auto key = values.getAllKeys()[i];
        const auto value = values.getAllValues()[i];
        // The same test on keys as in opusCommentPicture, which stands in for this loop when an
        // Opus file is read through a stream. Change both together, or the two routes will find
        // different covers.
        if (! (key.containsIgnoreCase ("cover") || key.containsIgnoreCase ("art")) || value.isEmpty())
            continue;
        const auto bytes = decodeStandardBase64 (value);
        if (bytes.getSize() == 0)
            continue;
        auto img = decodeImageRange (bytes.getData(), bytes.getSize());
        if (img.isValid())
            return img;
    }
    return {};
}
} // namespace

Image CoverManager::extractCoverArtFromStream (juce::InputStream& in, const juce::File& file, juce::AudioFormatManager& formats)
{
    const auto path = file.getFullPathName();
    const bool opus = StringUtil::matchExtension (path, "opus");
    const auto reader = headReaderFor (path);
    // Going by name passes false for the video thumbnail, so this route does not make one,
    // whatever the extension.
    if ((reader == nullptr && ! opus) || StringUtil::isVideoFile (path))
        return extractCoverArtFromFile (file, formats, false);
    try
    {
        MemoryBlock head;
        if (! readHead (in, head))
            return {};
        return opus ? opusCommentPicture (head) : reader (head);
    }
    catch (const std::exception& e)
    {
        ErrorLogger::logException (__FILE__, __LINE__, "extractCoverArtFromStream failed for " + path + ": " + e.what());
    }
    catch (...)
    {
        ErrorLogger::logException (__FILE__, __LINE__, "extractCoverArtFromStream failed for " + path);
    }
    return {};
}

// Wraps extractFromFile so that a damaged file costs its cover and not the caller's scan: an
// exception is logged with the path and becomes a null image. The second handler takes what does
// not derive from std::exception.
Image CoverManager::extractCoverArtFromFile (const juce::File& file, juce::AudioFormatManager& formats, bool allowVideoThumbnail)
{
    try
    {
        return extractFromFile (file, formats, allowVideoThumbnail);
    }
    catch (const std::exception& e)
    {
        ErrorLogger::logException (__FILE__, __LINE__, "extractCoverArtFromFile failed for " + file.getFullPathName() + ": " + e.what());
    }
    catch (...)
    {
        ErrorLogger::logException (__FILE__, __LINE__, "extractCoverArtFromFile failed for " + file.getFullPathName());
    }
    return {};
}

Image CoverManager::extractCoverArtFromMP3 (const MemoryBlock& block)
{
    const auto* data = (const uint8*) block.getData();
    const size_t size = block.getSize();
    if (size < 11)
        return {};

    size_t p = 0;
    for (;; ++p)
    {
        // size is at least 11 here, so the subtraction does not wrap. A match leaves room for the
        // 10-byte header and one byte more.
        if (p > size - 11)
            return {};
        if (matches (data + p, "ID3", 3))
            break;
    }

    const int version = data[p + 3];
    if (version < 2 || version > 4)
        return {};

    // The end of the tag counted from p, header included, and cut to the bytes at hand. Size bytes
    // 00 00 02 01 carry 7 bits each: 2 * 128 + 1 = 257, so extent is 267.
    const size_t extent = juce::jmin ((size_t) synchsafe32 (data + p + 6) + 10, size - p);
    const uint8 flags = data[p + 5];
    size_t e = 10;
    // The extended header's size leaves out its own 4 bytes in version 2.3 but counts them in 2.4,
    // where it is also synchsafe. A stored 6 puts the first frame at 20 in 2.3 and at 16 in 2.4.
    if ((version == 3 || version == 4) && (flags & 0x40) != 0 && extent > 13)
        e = version == 3 ? 14 + (size_t) be32 (data + p + 10) : 10 + (size_t) synchsafe32 (data + p + 10);

    const size_t idLen = version == 2 ? 3 : 4;
    const size_t headerLen = version == 2 ? 6 : 10;

    for (;;)
    {
        // e >= extent is tested first so that extent - e does not wrap. A zero where a frame ID
        // should begin is the padding after the last frame.
        if (e >= extent || extent - e < 10 || data[p + e] == 0)
            return {};
        const uint8* h = data + p + e;
        // Anything but capitals and digits means that this is no frame, and its size field could
        // lead anywhere, so the search ends.
        for (size_t i = 0; i < idLen; ++i)
            if (! ((h[i] >= 'A' && h[i] <= 'Z') || (h[i] >= '0' && h[i] <= '9')))
                return {};

        // The three versions write the size differently: bytes 00 00 02 01 mean 513 in version 2.3
        // and 257 in 2.4. Reading one as the other loses every frame after the first long one.
        const size_t frameSize = version == 2 ? be24 (h + 3) : version == 3 ? be32 (h + 4) : synchsafe32 (h + 4);
        const size_t dataStart = p + e + headerLen;
        if (frameSize > p + extent - juce::jmin (dataStart, p + extent))
            return {};
        const size_t frameEnd = dataStart + frameSize;

        const bool apic = idLen == 4 && matches (h, "APIC", 4);
        const bool pic = idLen == 3 && matches (h, "PIC", 3);
        if (apic || pic)
        {
            if (dataStart >= size)
                return {};
            const uint8* f = data + dataStart;
            const size_t fsize = juce::jmin (frameSize, size - dataStart);
            const uint8 encoding = fsize > 0 ? f[0] : 0;
            // Position 0 is the text encoding. For an APIC frame with "image/png", a type and an
            // empty one-byte description, pos goes 1, 11, 12, 13, and the picture is the frame
            // from byte 13 on.
            size_t pos = 1;
            if (apic)
            {
                size_t mimeLen = 0;
                if (fsize >= 2)
                    while (mimeLen < 64 && pos + mimeLen < fsize && f[pos + mimeLen] != 0)
                        ++mimeLen;
                pos += mimeLen + 1;
            }
            else
            {
                // Version 2.2 has a fixed three-letter format here instead of a zero-ended MIME
                // type.
                pos += 3;
            }

            bool usable = pos < fsize;
            if (usable)
            {
                ++pos; // picture type
                if (encoding == 0 || encoding == 3)
                {
                    while (pos < fsize && f[pos] != 0)
                        ++pos;
                    usable = pos < fsize;
                    ++pos;
                }
                else if (encoding == 1 || encoding == 2)
                {
                    const size_t start = pos;
                    bool found = false;
                    // Goes in steps of two so that only a whole zero unit ends the text. In
                    // little-endian "A" (41 00) followed by its end (00 00), a bytewise search
                    // would stop one byte early.
                    for (size_t u = start; u + 1 < fsize; u += 2)
                        if (f[u] == 0 && f[u + 1] == 0)
                        {
                            pos = u + 2;
                            found = true;
                            break;
                        }
                    usable = found;
                    // With encoding 1, one more zero behind the terminator is passed over. JPEG
                    // data begins with FF and PNG with 89, so this takes nothing from either.
                    if (found && encoding == 1 && pos < fsize && f[pos] == 0)
                        ++pos;
                }
            }

            // pos <= frameSize keeps the subtraction below from wrapping.
            if (usable && frameEnd <= size && pos <= frameSize)
            {
                const size_t pictureBytes = frameSize - pos;
                if (pictureBytes >= 1 && pictureBytes <= maxId3Picture)
                {
                    auto img = decodeImageRange (f + pos, pictureBytes);
                    if (img.isValid())
                        return img;
                }
            }
        }

        // Also reached after a picture that did not decode, so a later one still gets its turn.
        // Even an empty frame moves e by its header, which keeps the loop going forward.
        e += headerLen + frameSize;
    }
}

Image CoverManager::extractCoverArtFromFLAC (const MemoryBlock& block)
{
    const auto* data = (const uint8*) block.getData();
    const size_t size = block.getSize();
    if (size < 4 || ! matches (data, "fLaC", 4))
        return {};

    // pos stays at or below size, thanks to the check after each step, so size - pos does not
    // wrap.
    for (size_t pos = 4; size - pos >= 4;)
    {
        // The top bit of the first byte marks the last metadata block, the other seven give the
        // type; 6 is a picture.
        const bool last = (data[pos] & 0x80) != 0;
        const int type = data[pos] & 0x7f;
        const size_t length = be24 (data + pos + 1);
        if (type == 6)
        {
            // Passes the end of the data and not the end of this block: the picture reader goes by
            // its own length fields.
            auto img = extractCoverArtFromPictureBlock (data, size, pos + 4);
            if (img.isValid())
                return img;
        }
        if (last)
            return {};
        // Four header bytes and the body: a 34-byte STREAMINFO block at 4 puts the next block at
        // 42.
        pos += 4 + length;
        if (pos > size)
            return {};
    }
    return {};
}

Image CoverManager::extractCoverArtFromOGG (const MemoryBlock& block)
{
    const auto* data = (const uint8*) block.getData();
    const size_t size = block.getSize();
    if (size < 128)
        return {};

    const auto payload = oggPagePayload (data, size);

    const auto* pl = (const uint8*) payload.getData();
    const size_t n = payload.getSize();
    if (n <= 15)
        return {};

    size_t at = n;
    // The comment header is the packet of type 3 followed by "vorbis"; the type byte keeps the
    // other Vorbis headers from matching. at stays n when there is none.
    for (size_t i = 0; i + 7 <= n; ++i)
        if (pl[i] == 3 && matches (pl + i + 1, "vorbis", 6))
        {
            at = i;
            break;
        }
    if (at == n)
        return {};

    size_t pos = at + 7;
    if (n - pos < 4)
        return {};
    const size_t vendorLen = le32 (pl + pos);
    pos += 4;
    if (vendorLen > n - pos || n - pos - vendorLen < 4)
        return {};
    pos += vendorLen;
    const juce::uint32 count = le32 (pl + pos);
    pos += 4;
    if (count == 0)
        return {};

    static const String prefix ("METADATA_BLOCK_PICTURE=");
    for (juce::uint32 c = 0; c < count; ++c)
    {
        if (n - pos < 4)
            return {};
        const size_t len = le32 (pl + pos);
        pos += 4;
        if (len > n - pos)
            return {};
        const auto text = textFromBytes (pl + pos, len);
        pos += len;
        if (text.startsWithIgnoreCase (prefix))
        {
            const auto bytes = decodeStandardBase64 (text.substring (prefix.length()));
            // The fixed fields of a picture structure alone take 4 + 4 + 4 + 16 + 4 = 32 bytes, so
            // anything shorter than 33 has no picture data.
            if (bytes.getSize() > 32)
            {
                auto img = extractCoverArtFromPictureBlock ((const uint8*) bytes.getData(), bytes.getSize(), 0);
                if (img.isValid())
                    return img;
            }
        }
        if (pos >= n)
            return {};
    }
    return {};
}

Image CoverManager::extractCoverArtFromMP4 (const MemoryBlock& block)
{
    const auto* data = (const uint8*) block.getData();
    const size_t size = block.getSize();
    if (size < 16)
        return {};

    size_t i = 0;
    // Looks for the name "ilst" byte by byte instead of walking down the boxes that enclose it. i
    // ends on the size field, four bytes before the name.
    for (;; ++i)
    {
        if (i > size - 9)
            return {};
        if (i + 8 <= size && matches (data + i + 4, "ilst", 4))
            break;
    }

    const size_t listEnd = i + juce::jmin ((size_t) be32 (data + i), size - i);
    if (listEnd - i <= 16)
        return {};

    for (size_t c = i + 8; c + 8 <= listEnd;)
    {
        const size_t childSize = be32 (data + c);
        // A size of zero would keep c where it is for ever; one beyond the list would lead outside
        // it.
        if (childSize < 1 || childSize > listEnd - c)
            return {};
        if (matches (data + c + 4, "covr", 4) && childSize > 16)
        {
            const size_t childEnd = c + childSize;
            for (size_t s = c + 8; childEnd - s > 8;)
            {
                const size_t subSize = be32 (data + s);
                if (subSize < 1 || subSize > childEnd - s)
                    break;
                if (matches (data + s + 4, "data", 4))
                {
                    // The data box has 8 header bytes and 8 more for value type and locale before
                    // the picture: a box of 5016 bytes holds 5000 of picture.
                    if (subSize > 16)
                    {
                        auto img = decodeImageRange (data + s + 16, subSize - 16);
                        if (img.isValid())
                            return img;
                    }
                    // Only the first data box of a covr item is tried; the outer loop then goes on
                    // to the next item.
                    break;
                }
                s += subSize;
            }
        }
        c += childSize;
        if (c + 8 >= listEnd)
            return {};
    }
    return {};
}

Image CoverManager::extractCoverArtFromWMA (const MemoryBlock& block)
{
    static const uint8 headerGuid[16] = { 0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11,
                                          0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c };
    static const uint8 extendedGuid[16] = { 0x40, 0xa4, 0xd0, 0xd2, 0x07, 0xe3, 0xd2, 0x11,
                                            0x97, 0xf0, 0x00, 0xa0, 0xc9, 0x5e, 0xa8, 0x50 };
    const auto* data = (const uint8*) block.getData();
    const size_t size = block.getSize();
    if (size <= 29 || std::memcmp (data, headerGuid, 16) != 0)
        return {};

    const auto declared = le64 (data + 16);
    // The declared header size counts only when it lies inside the block; otherwise, as when the
    // head window cuts the header short, the end of the block is used.
    const size_t headerEnd = declared > 29 && declared < size ? (size_t) declared : size;
    if (headerEnd <= 53)
        return {};

    for (size_t o = 30;;)
    {
        if (o + 24 > size)
            return {};
        const auto objSize = le64 (data + o + 16);
        // An object's GUID and size take 24 bytes, so a smaller size is false, and zero would stop
        // the walk from moving on. The second test keeps objEnd within the block.
        if (objSize < 24 || objSize > size - o)
            return {};

        if (std::memcmp (data + o, extendedGuid, 16) == 0 && objSize > 25)
        {
            const size_t objEnd = o + (size_t) objSize;
            const unsigned count = le16 (data + o + 24);
            size_t d = o + 26;
            for (unsigned k = 0; k < count; ++k)
            {
                if (d + 2 > objEnd)
                    break;
                // Counts bytes, not characters: "WM/Picture" with its zero unit takes 22. The
                // type, the value length and the value follow directly.
                const size_t nameLen = le16 (data + d);
                d += 2;
                if (nameLen > objEnd - d || objEnd - d - nameLen < 4)
                    break;
                String name;
                for (size_t u = 0; u + 1 < nameLen; u += 2)
                {
                    const auto ch = le16 (data + d + u);
                    // The stored name normally includes its zero unit, which would make the
                    // comparison below fail if it were added.
                    if (ch == 0)
                        break;
                    name += (juce::juce_wchar) ch;
                }
                d += nameLen;
                const unsigned type = le16 (data + d);
                // A 16-bit length, so a picture found here is under 64 KiB.
                const size_t valueLen = le16 (data + d + 2);
                d += 4;
                if (valueLen > objEnd - d)
                    break;
                if (name == "WM/Picture" && type == 1)
                {
                    // Both layouts are tried because nothing in the descriptor tells them apart. A
                    // value in the other layout normally fails on its lengths or does not decode,
                    // which gives a null image.
                    auto img = parseLengthPrefixedWmPicture (data + d, valueLen);
                    if (! img.isValid())
                        img = parseWmPictureValue (data + d, valueLen);
                    if (img.isValid())
                        return img;
                }
                d += valueLen;
            }
        }

        o += (size_t) objSize;
        if (o + 24 > headerEnd)
            return {};
    }
}

Image CoverManager::extractCoverArtFromWAV (const MemoryBlock& block)
{
    const auto* data = (const uint8*) block.getData();
    const size_t size = block.getSize();
    if (size < 20 || ! matches (data, "RIFF", 4) || ! matches (data + 8, "WAVE", 4))
        return {};

    for (size_t pos = 12; pos + 8 <= size;)
    {
        const size_t chunkSize = le32 (data + pos + 4);
        const size_t dataStart = pos + 8;
        // A chunk that claims more than the block holds is cut to what is there. The RIFF size in
        // the header is not used, so the reduced copy from readWavChunksWithoutAudio can keep the
        // old one.
        const size_t chunkEnd = juce::jmin (size, dataStart + chunkSize);

        if (matches (data + pos, "id3 ", 4))
        {
            MemoryBlock tag (data + dataStart, chunkEnd - dataStart);
            auto img = extractCoverArtFromMP3 (tag);
            if (img.isValid())
                return img;
        }
        else if (matches (data + pos, "LIST", 4) && pos + 12 <= size)
        {
            const bool info = matches (data + pos + 8, "INFO", 4);
            const bool adtl = matches (data + pos + 8, "adtl", 4);
            // A list of another type fails the condition at once and is stepped over as a whole.
            for (size_t s = pos + 12; (info || adtl) && s + 8 <= chunkEnd;)
            {
                const size_t subSize = le32 (data + s + 4);
                const size_t subStart = s + 8;
                const size_t subEnd = juce::jmin (chunkEnd, subStart + subSize);
                if (info && matches (data + s, "ICON", 4))
                {
                    auto img = decodeImageRange (data + subStart, subEnd - subStart);
                    if (img.isValid())
                        return img;
                }
                // A label starts with a 4-byte cue number, and only number 3 is taken as a
                // picture. At least 5 bytes are needed so that one is left behind the number.
                if (adtl && matches (data + s, "labl", 4) && subEnd - subStart >= 5 && le32 (data + subStart) == 3)
                {
                    auto img = decodeImageRange (data + subStart + 4, subEnd - subStart - 4);
                    if (img.isValid())
                        return img;
                }
                // The pad byte can carry s one past chunkEnd; the loop condition then ends the
                // list.
                s = subEnd + (subSize & 1);
            }
        }

        pos = chunkEnd + (chunkSize & 1);
    }
    return {};
}
