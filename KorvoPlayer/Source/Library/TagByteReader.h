#pragma once

#include <juce_core/juce_core.h>

#include <cstring>

// Small helpers shared by the tag readers: endian reads from byte buffers and exact stream reads.
namespace TagByteReader
{
using juce::uint8;

inline juce::uint32 be16 (const uint8* p) noexcept { return (juce::uint32) ((p[0] << 8) | p[1]); }
inline juce::uint32 le16 (const uint8* p) noexcept { return (juce::uint32) (p[0] | (p[1] << 8)); }
inline juce::uint32 be24 (const uint8* p) noexcept { return ((juce::uint32) p[0] << 16) | ((juce::uint32) p[1] << 8) | p[2]; }

inline juce::uint32 be32 (const uint8* p) noexcept
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3];
}

inline juce::uint32 le32 (const uint8* p) noexcept
{
    return ((juce::uint32) p[3] << 24) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[1] << 8) | p[0];
}

inline juce::uint64 be64 (const uint8* p) noexcept { return ((juce::uint64) be32 (p) << 32) | be32 (p + 4); }
inline juce::uint64 le64 (const uint8* p) noexcept { return ((juce::uint64) le32 (p + 4) << 32) | le32 (p); }

// 7 bits from each of four bytes, most significant first.
inline juce::uint32 synchsafe32 (const uint8* p) noexcept
{
    return ((juce::uint32) (p[0] & 0x7f) << 21) | ((juce::uint32) (p[1] & 0x7f) << 14)
         | ((juce::uint32) (p[2] & 0x7f) << 7) | (juce::uint32) (p[3] & 0x7f);
}

inline bool matches (const uint8* p, const char* magic, size_t n) noexcept { return std::memcmp (p, magic, n) == 0; }

// True only when all n bytes arrived.
inline bool readExact (juce::InputStream& in, void* dest, juce::int64 n)
{
    if (n < 0 || n > std::numeric_limits<int>::max())
        return false;
    return n == 0 || in.read (dest, (int) n) == (int) n;
}

// Text from a bounded byte range. A juce::String must never hold malformed UTF-8 (its iterators
// step over a cut-off sequence and past the terminator), so a range that is not valid UTF-8 is
// read as Latin-1, and the text ends at the first zero byte.
inline juce::String textFromBytes (const uint8* p, size_t n)
{
    const auto* zero = static_cast<const uint8*> (std::memchr (p, 0, n));
    if (zero != nullptr)
        n = (size_t) (zero - p);
    if (n == 0 || n > (size_t) std::numeric_limits<int>::max())
        return {};
    if (juce::CharPointer_UTF8::isValidString ((const char*) p, (int) n))
        return juce::String::fromUTF8 ((const char*) p, (int) n);
    juce::String latin1;
    latin1.preallocateBytes (n * 2);
    for (size_t i = 0; i < n; ++i)
        latin1 += (juce::juce_wchar) p[i];
    return latin1;
}

// Bytes left in the stream from its position, or -1 when its length is unknown.
inline juce::int64 bytesLeft (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    return total < 0 ? -1 : juce::jmax ((juce::int64) 0, total - in.getPosition());
}
} // namespace TagByteReader
