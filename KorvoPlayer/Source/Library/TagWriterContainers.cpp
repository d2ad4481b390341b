// Tag writer paths of WAV (RIFF INFO list plus an "id3 " chunk), DSF and DSDIFF (ID3v2 tags).

#include "Library/TagWriterFormats.h"
#include "Library/TagByteReader.h"

#include <cstring>

using juce::String;
using juce::uint8;
using juce::uint32;
using juce::uint64;
using namespace TagByteReader;

namespace tagwriter
{
namespace
{
struct InfoRow
{
    const char* id;
    String Tags::* field;
};

const InfoRow infoRows[] = {
    { "INAM", &Tags::title }, { "IART", &Tags::artist }, { "IPRD", &Tags::album },
    { "IGNR", &Tags::genre }, { "ICRD", &Tags::year },   { "ITRK", &Tags::trackNumber },
};

void appendRiffChunk (ByteVec& out, const char* id, const uint8* body, size_t size)
{
    append (out, id, 4);
    putLE32 (out, (uint32) size);
    append (out, body, size);
    if ((size & 1) != 0)
        out.push_back (0);
}
} // namespace

String writeWavTags (const ByteVec& image, const Tags& tags, ByteVec& out)
{
    if (image.size() <= 11 || ! matches (image.data(), "RIFF", 4) || ! matches (image.data() + 8, "WAVE", 4))
        return "Not a RIFF/WAVE file";

    struct Chunk
    {
        const uint8* header;
        const uint8* body;
        size_t size;
    };

    std::vector<Chunk> kept;
    std::vector<Id3Frame> frames;
    ByteVec info;
    append (info, "INFO", 4);

    for (size_t pos = 12; pos + 8 <= image.size();)
    {
        const uint8* h = image.data() + pos;
        size_t size = le32 (h + 4);
        const size_t available = image.size() - pos - 8;
        if (size > available)
            size = available;
        const uint8* body = h + 8;
        pos += 8 + size + (size & 1);

        if (matches (h, "id3 ", 4) || matches (h, "ID3 ", 4))
        {
            if (size > 9)
            {
                auto parsed = parseID3v2 (body, size);
                if (parsed.ok)
                    frames = std::move (parsed.frames);
            }
            continue;
        }

        if (matches (h, "LIST", 4) && size >= 4 && matches (body, "INFO", 4))
        {
            for (size_t e = 4; e + 8 <= size;)
            {
                const uint8* eh = body + e;
                const size_t esize = le32 (eh + 4);
                if (esize > size - e - 8)
                    break;

                bool managed = false;
                for (const auto& row : infoRows)
                    managed = managed || matches (eh, row.id, 4);
                if (! managed)
                {
                    append (info, eh, 8 + esize);
                    if ((esize & 1) != 0)
                        info.push_back (0);
                }
                e += 8 + esize + (esize & 1);
            }
            continue;
        }

        kept.push_back ({ h, body, size });
    }

    for (const auto& row : infoRows)
    {
        const String& value = tags.*(row.field);
        if (! isSet (value))
            continue;
        append (info, row.id, 4);
        putLE32 (info, (uint32) value.getNumBytesAsUTF8());
        appendUtf8 (info, value);
        if ((value.getNumBytesAsUTF8() & 1) != 0)
            info.push_back (0);
    }

    applyEditsToId3Frames (frames, tags, false);
    const auto tag = renderID3v2Tag (frames, 3);
    if (tag.empty())
        return "Tag too large to write";

    ByteVec result;
    result.reserve (image.size() + info.size() + tag.size() + 32);
    append (result, "RIFF", 4);
    putLE32 (result, 0);
    append (result, "WAVE", 4);
    for (const auto& c : kept)
        appendRiffChunk (result, (const char*) c.header, c.body, c.size);
    appendRiffChunk (result, "LIST", info.data(), info.size());
    appendRiffChunk (result, "id3 ", tag.data(), tag.size());

    if (result.size() - 8 > 0xffffffffu)
        return "File too large for a RIFF header";
    setLE32 (result.data() + 4, (uint32) (result.size() - 8));
    out = std::move (result);
    return {};
}

String writeDsfTags (const ByteVec& image, const Tags& tags, ByteVec& out)
{
    if (image.size() <= 27 || ! matches (image.data(), "DSD ", 4))
        return "Not a DSF file";

    const uint64 pointer = le64 (image.data() + 20);
    if (pointer > image.size())
        return "Corrupted DSF metadata pointer";

    // The tag replaces everything from the pointer on, so a pointer inside the audio would cut it.
    const uint64 dsdSize = le64 (image.data() + 4);
    uint64 audioEnd = 0;
    if (dsdSize >= 28 && dsdSize <= image.size() && image.size() - dsdSize >= 12 && matches (image.data() + dsdSize, "fmt ", 4))
    {
        const uint64 fmtSize = le64 (image.data() + dsdSize + 4);
        const uint64 dataPos = dsdSize + fmtSize;
        if (fmtSize >= 12 && fmtSize <= image.size() && dataPos + 12 <= image.size()
            && matches (image.data() + dataPos, "data", 4))
        {
            // A data chunk that claims more than the file holds (a truncated copy) would take
            // in a tag written after it; the size is compared without the sum that could wrap.
            const uint64 dataSize = le64 (image.data() + dataPos + 4);
            if (dataSize > image.size() - dataPos)
                return "Corrupted DSF file (its audio data runs past the end of the file)";
            // The size counts the chunk's own 12-byte header: a smaller one would let a tag
            // placed at the pointer cut that header off.
            if (dataSize < 12)
                return "Corrupted DSF file (its audio data chunk is smaller than its header)";
            audioEnd = dataPos + dataSize;
        }
    }
    if (audioEnd == 0)
        return "Corrupted DSF file (no audio data chunk)";
    if (pointer != 0 && pointer < juce::jmin (audioEnd, (uint64) image.size()))
        return "Corrupted DSF metadata pointer";

    Id3ParseResult parsed;
    if (pointer != 0 && image.size() - pointer >= 10 && matches (image.data() + pointer, "ID3", 3))
        parsed = parseID3v2 (image.data() + pointer, image.size() - (size_t) pointer);

    const int version = parsed.ok ? parsed.version : 3;
    applyEditsToId3Frames (parsed.frames, tags, version == 4);
    if (parsed.frames.empty())
        return "No frames to write";

    const auto tag = renderID3v2Tag (parsed.frames, version);
    if (tag.empty())
        return "Tag too large to write";

    const size_t keep = pointer == 0 ? image.size() : (size_t) pointer;
    ByteVec result;
    result.reserve (keep + tag.size());
    result.insert (result.end(), image.begin(), image.begin() + (std::ptrdiff_t) keep);
    append (result, tag);
    setLE64 (result.data() + 12, result.size());
    if (pointer == 0)
        setLE64 (result.data() + 20, image.size());
    out = std::move (result);
    return {};
}

String writeDffTags (const ByteVec& image, const Tags& tags, ByteVec& out)
{
    if (image.size() <= 15 || ! matches (image.data(), "FRM8", 4) || ! matches (image.data() + 12, "DSD ", 4))
        return "Not a DFF file";

    const uint64 formSize = be64 (image.data() + 4);
    const size_t formEnd = formSize >= image.size() ? image.size() : (size_t) juce::jmin ((uint64) image.size(), formSize + 12);

    // The form must at least hold its type: a new tag is never cut into the header.
    if (formEnd < 16)
        return "Corrupted DFF file (its form size is too small)";

    size_t oldStart = 0, oldLength = 0;
    Id3ParseResult parsed;
    size_t pos = 16;
    {
        for (; pos + 12 <= formEnd;)
        {
            const uint8* h = image.data() + pos;
            const uint64 size = be64 (h + 4);
            // A chunk that overruns the form (a truncated or damaged file) leaves no safe place
            // for a tag: it would land inside what that chunk claims as its own bytes.
            if (size > formEnd - pos - 12)
                return "Corrupted DFF chunk (its size runs past the end of the file)";

            const size_t whole = 12 + (size_t) size + (size_t) (size & 1);
            if (matches (h, "ID3 ", 4))
            {
                oldStart = pos;
                oldLength = juce::jmin (whole, image.size() - pos);
                parsed = parseID3v2 (h + 12, juce::jmin ((size_t) (size + (size & 1)), image.size() - pos - 12));
                break;
            }
            pos += whole;
        }
    }

    // A new tag goes at the end of the form, so the walk must end exactly there: after stray
    // bytes it would sit where no reader looks for a chunk. A last chunk of odd size without its
    // pad byte gets the pad first.
    const bool missingPad = oldLength == 0 && pos == formEnd + 1;
    if (oldLength == 0 && pos != formEnd && ! missingPad)
        return "Corrupted DFF file (stray bytes after its last chunk)";

    const int version = parsed.ok ? parsed.version : 3;
    applyEditsToId3Frames (parsed.frames, tags, version == 4);
    if (parsed.frames.empty())
        return "No frames to write";

    const auto tag = renderID3v2Tag (parsed.frames, version);
    if (tag.empty())
        return "Tag too large to write";

    ByteVec chunk;
    if (missingPad)
        chunk.push_back (0);
    append (chunk, "ID3 ", 4);
    putBE64 (chunk, tag.size());
    append (chunk, tag);
    if ((tag.size() & 1) != 0)
        chunk.push_back (0);

    ByteVec result;
    result.reserve (image.size() + chunk.size());
    const size_t cut = oldLength > 0 ? oldStart : formEnd;
    const size_t resume = oldLength > 0 ? oldStart + oldLength : formEnd;
    result.insert (result.end(), image.begin(), image.begin() + (std::ptrdiff_t) cut);
    append (result, chunk);
    result.insert (result.end(), image.begin() + (std::ptrdiff_t) resume, image.end());
    // From the form's real extent: a size field past the end of the file is corrected, not kept.
    setBE64 (result.data() + 4, (uint64) (formEnd - 12) - oldLength + chunk.size());
    out = std::move (result);
    return {};
}
} // namespace tagwriter
