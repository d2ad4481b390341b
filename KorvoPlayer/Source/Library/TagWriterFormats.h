#pragma once

// The format engines behind AudioMetadataWriter: ID3v2, Vorbis comments, and the per-container
// paths that turn a whole file image into the new one. Used by the writer and its tests.

#include "Library/AudioMetadataWriter.h"

#include <vector>

namespace tagwriter
{
using Tags = AudioMetadataWriter::EditableTags;
using ByteVec = std::vector<juce::uint8>;

// ---- field table ------------------------------------------------------------------------------
struct FieldRow
{
    juce::String Tags::* field;
    const char* id3v24;
    const char* id3v23; // null: not written in v2.3
    const char* xiphKey;
};

// The twenty editable fields in the order new frames and fields are emitted.
const std::vector<FieldRow>& fieldTable();

// True when the field counts as set (not empty after trimming).
inline bool isSet (const juce::String& s) { return s.trim().isNotEmpty(); }

// ---- ID3v2 ------------------------------------------------------------------------------------
struct Id3Frame
{
    char id[5] {};
    ByteVec data;
};

struct Id3ParseResult
{
    bool ok = false;
    int version = 3;
    size_t tagSize = 0;
    bool sizeBeyondData = false; // the header's size ran past the bytes given
    std::vector<Id3Frame> frames;
};

Id3ParseResult parseID3v2 (const juce::uint8* bytes, size_t size);
void applyEditsToId3Frames (std::vector<Id3Frame>& frames, const Tags& tags, bool useV24);
// Empty vector when a frame or the tag exceeds the 28-bit size range.
ByteVec renderID3v2Tag (const std::vector<Id3Frame>& frames, int version);
ByteVec decodeUnsync (const juce::uint8* bytes, size_t size);

// ---- Vorbis comment ---------------------------------------------------------------------------
struct XiphComment
{
    juce::String vendor;
    std::vector<std::pair<juce::String, juce::String>> fields;
};

extern const char* const defaultVendor;

bool parseXiphComment (const juce::uint8* bytes, size_t size, XiphComment& comment);
void rebuildXiphFields (XiphComment& comment, const Tags& tags);
ByteVec renderXiphComment (const XiphComment& comment, bool framingBit);
ByteVec renderFlacPictureBlock (const Tags& tags);
juce::uint32 oggCRC (const juce::uint8* bytes, size_t size);

// ---- container paths: empty text and the new file in `out`, or an error text ------------------
juce::String writeMp3Tags (const ByteVec& image, const Tags& tags, ByteVec& out);
juce::String writeFlacTags (const ByteVec& image, const Tags& tags, ByteVec& out);
juce::String writeOggTags (const ByteVec& image, const Tags& tags, ByteVec& out);
juce::String writeWavTags (const ByteVec& image, const Tags& tags, ByteVec& out);
juce::String writeDsfTags (const ByteVec& image, const Tags& tags, ByteVec& out);
juce::String writeDffTags (const ByteVec& image, const Tags& tags, ByteVec& out);

// ---- byte writers -----------------------------------------------------------------------------
inline void putLE32 (ByteVec& v, juce::uint32 x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back ((juce::uint8) (x >> (8 * i)));
}
inline void putBE32 (ByteVec& v, juce::uint32 x)
{
    for (int i = 3; i >= 0; --i)
        v.push_back ((juce::uint8) (x >> (8 * i)));
}
inline void putBE64 (ByteVec& v, juce::uint64 x)
{
    for (int i = 7; i >= 0; --i)
        v.push_back ((juce::uint8) (x >> (8 * i)));
}
inline void setLE32 (juce::uint8* p, juce::uint32 x)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (juce::uint8) (x >> (8 * i));
}
inline void setLE64 (juce::uint8* p, juce::uint64 x)
{
    for (int i = 0; i < 8; ++i)
        p[i] = (juce::uint8) (x >> (8 * i));
}
inline void setBE64 (juce::uint8* p, juce::uint64 x)
{
    for (int i = 0; i < 8; ++i)
        p[i] = (juce::uint8) (x >> (8 * (7 - i)));
}
inline void append (ByteVec& v, const juce::uint8* p, size_t n) { v.insert (v.end(), p, p + n); }
inline void append (ByteVec& v, const char* s, size_t n) { append (v, (const juce::uint8*) s, n); }
inline void append (ByteVec& v, const ByteVec& w) { v.insert (v.end(), w.begin(), w.end()); }
inline void appendUtf8 (ByteVec& v, const juce::String& s)
{
    append (v, s.toRawUTF8(), s.getNumBytesAsUTF8());
}
} // namespace tagwriter
