/*
 * Computes SHA-1 digests of data that arrives in pieces of whatever size, and turns byte strings
 * into lower-case hex. Sha1::update cuts the input into 64-byte blocks for processBlock, which
 * folds each one into the five words of h, and keeps the tail in buffer for the next call.
 * Sha1::finish adds the padding and the bit length through the same buffer, so it comes after the
 * last update and ends the use of that object. The string functions at the end wrap one complete
 * run.
 */
#include "Torrent/Sha1.h"

#include <cstring>

namespace torrent
{
namespace sha1_detail
{
// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
// The rounds use 1, 5 and 30.
inline uint32_t rol (uint32_t v, int n) noexcept { return (v << n) | (v >> (32 - n)); }

// Each byte is widened to uint32_t before the shift, since a plain uint8_t would become a signed
// int and a high top byte would reach its sign bit. Bytes 12 34 56 78 (hex) give 0x12345678 on any
// host byte order, and p needs no alignment.
inline uint32_t loadBE (const uint8_t* p) noexcept
{
    return (uint32_t (p[0]) << 24) | (uint32_t (p[1]) << 16) | (uint32_t (p[2]) << 8) | uint32_t (p[3]);
}
} // namespace sha1_detail
using namespace sha1_detail;

// Fully unrolled with a rolling 16-word schedule: the piece check hashes every downloaded byte.
void Sha1::processBlock (const uint8_t* block) noexcept
{
    // Sixteen words are enough, because a schedule word depends on none older than 16 rounds back.
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = loadBE (block + 4 * i);

    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];

// Slots i+13, i+8 and i+2 modulo 16 hold the words of rounds i-3, i-8 and i-14, and slot i still
// holds that of round i-16 until it is overwritten here. For i = 16 the slots are 13, 8, 2 and 0.
// The macro changes w, so a round may expand it only once and the rounds must run in order.
#define KORVO_SHA1_W(i) (w[(i) & 15] = rol (w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// q takes the sum and x is rotated afterwards, as the sum needs the old x. The first term picks
// the bits of y where x is 1 and those of z where x is 0. Rounds 0 to 15 read the loaded words
// directly.
#define KORVO_SHA1_R0(v, x, y, z, q, i) q += ((x & (y ^ z)) ^ z) + w[i] + 0x5A827999u + rol (v, 5); x = rol (x, 30);
#define KORVO_SHA1_R1(v, x, y, z, q, i) q += ((x & (y ^ z)) ^ z) + KORVO_SHA1_W (i) + 0x5A827999u + rol (v, 5); x = rol (x, 30);
#define KORVO_SHA1_R2(v, x, y, z, q, i) q += (x ^ y ^ z) + KORVO_SHA1_W (i) + 0x6ED9EBA1u + rol (v, 5); x = rol (x, 30);
// The first term is a majority vote: a bit is set when at least two of x, y and z have it.
#define KORVO_SHA1_R3(v, x, y, z, q, i) q += (((x | y) & z) | (x & y)) + KORVO_SHA1_W (i) + 0x8F1BBCDCu + rol (v, 5); x = rol (x, 30);
#define KORVO_SHA1_R4(v, x, y, z, q, i) q += (x ^ y ^ z) + KORVO_SHA1_W (i) + 0xCA62C1D6u + rol (v, 5); x = rol (x, 30);

    // The values stay put and the argument names rotate instead: the variable just written as q
    // comes first in the next round, so (a, b, c, d, e) is followed by (e, a, b, c, d). After 80
    // rounds, a multiple of five, each name is back in its starting role, which the additions to h
    // rely on.
    KORVO_SHA1_R0 (a, b, c, d, e, 0)  KORVO_SHA1_R0 (e, a, b, c, d, 1)  KORVO_SHA1_R0 (d, e, a, b, c, 2)  KORVO_SHA1_R0 (c, d, e, a, b, 3)
    KORVO_SHA1_R0 (b, c, d, e, a, 4)  KORVO_SHA1_R0 (a, b, c, d, e, 5)  KORVO_SHA1_R0 (e, a, b, c, d, 6)  KORVO_SHA1_R0 (d, e, a, b, c, 7)
    KORVO_SHA1_R0 (c, d, e, a, b, 8)  KORVO_SHA1_R0 (b, c, d, e, a, 9)  KORVO_SHA1_R0 (a, b, c, d, e, 10) KORVO_SHA1_R0 (e, a, b, c, d, 11)
    KORVO_SHA1_R0 (d, e, a, b, c, 12) KORVO_SHA1_R0 (c, d, e, a, b, 13) KORVO_SHA1_R0 (b, c, d, e, a, 14) KORVO_SHA1_R0 (a, b, c, d, e, 15)
    KORVO_SHA1_R1 (e, a, b, c, d, 16) KORVO_SHA1_R1 (d, e, a, b, c, 17) KORVO_SHA1_R1 (c, d, e, a, b, 18) KORVO_SHA1_R1 (b, c, d, e, a, 19)
    KORVO_SHA1_R2 (a, b, c, d, e, 20) KORVO_SHA1_R2 (e, a, b, c, d, 21) KORVO_SHA1_R2 (d, e, a, b, c, 22) KORVO_SHA1_R2 (c, d, e, a, b, 23)
    KORVO_SHA1_R2 (b, c, d, e, a, 24) KORVO_SHA1_R2 (a, b, c, d, e, 25) KORVO_SHA1_R2 (e, a, b, c, d, 26) KORVO_SHA1_R2 (d, e, a, b, c, 27)
    KORVO_SHA1_R2 (c, d, e, a, b, 28) KORVO_SHA1_R2 (b, c, d, e, a, 29) KORVO_SHA1_R2 (a, b, c, d, e, 30) KORVO_SHA1_R2 (e, a, b, c, d, 31)
    KORVO_SHA1_R2 (d, e, a, b, c, 32) KORVO_SHA1_R2 (c, d, e, a, b, 33) KORVO_SHA1_R2 (b, c, d, e, a, 34) KORVO_SHA1_R2 (a, b, c, d, e, 35)
    KORVO_SHA1_R2 (e, a, b, c, d, 36) KORVO_SHA1_R2 (d, e, a, b, c, 37) KORVO_SHA1_R2 (c, d, e, a, b, 38) KORVO_SHA1_R2 (b, c, d, e, a, 39)
    KORVO_SHA1_R3 (a, b, c, d, e, 40) KORVO_SHA1_R3 (e, a, b, c, d, 41) KORVO_SHA1_R3 (d, e, a, b, c, 42) KORVO_SHA1_R3 (c, d, e, a, b, 43)
    KORVO_SHA1_R3 (b, c, d, e, a, 44) KORVO_SHA1_R3 (a, b, c, d, e, 45) KORVO_SHA1_R3 (e, a, b, c, d, 46) KORVO_SHA1_R3 (d, e, a, b, c, 47)
    KORVO_SHA1_R3 (c, d, e, a, b, 48) KORVO_SHA1_R3 (b, c, d, e, a, 49) KORVO_SHA1_R3 (a, b, c, d, e, 50) KORVO_SHA1_R3 (e, a, b, c, d, 51)
    KORVO_SHA1_R3 (d, e, a, b, c, 52) KORVO_SHA1_R3 (c, d, e, a, b, 53) KORVO_SHA1_R3 (b, c, d, e, a, 54) KORVO_SHA1_R3 (a, b, c, d, e, 55)
    KORVO_SHA1_R3 (e, a, b, c, d, 56) KORVO_SHA1_R3 (d, e, a, b, c, 57) KORVO_SHA1_R3 (c, d, e, a, b, 58) KORVO_SHA1_R3 (b, c, d, e, a, 59)
    KORVO_SHA1_R4 (a, b, c, d, e, 60) KORVO_SHA1_R4 (e, a, b, c, d, 61) KORVO_SHA1_R4 (d, e, a, b, c, 62) KORVO_SHA1_R4 (c, d, e, a, b, 63)
    KORVO_SHA1_R4 (b, c, d, e, a, 64) KORVO_SHA1_R4 (a, b, c, d, e, 65) KORVO_SHA1_R4 (e, a, b, c, d, 66) KORVO_SHA1_R4 (d, e, a, b, c, 67)
    KORVO_SHA1_R4 (c, d, e, a, b, 68) KORVO_SHA1_R4 (b, c, d, e, a, 69) KORVO_SHA1_R4 (a, b, c, d, e, 70) KORVO_SHA1_R4 (e, a, b, c, d, 71)
    KORVO_SHA1_R4 (d, e, a, b, c, 72) KORVO_SHA1_R4 (c, d, e, a, b, 73) KORVO_SHA1_R4 (b, c, d, e, a, 74) KORVO_SHA1_R4 (a, b, c, d, e, 75)
    KORVO_SHA1_R4 (e, a, b, c, d, 76) KORVO_SHA1_R4 (d, e, a, b, c, 77) KORVO_SHA1_R4 (c, d, e, a, b, 78) KORVO_SHA1_R4 (b, c, d, e, a, 79)

#undef KORVO_SHA1_W
#undef KORVO_SHA1_R0
#undef KORVO_SHA1_R1
#undef KORVO_SHA1_R2
#undef KORVO_SHA1_R3
#undef KORVO_SHA1_R4

    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void Sha1::update (const void* data, size_t length) noexcept
{
    // Nothing to add (an empty buffer may come with no pointer at all).
    if (length == 0)
        return;
    auto* p = static_cast<const uint8_t*> (data);
    // Counts the bytes of the message alone; finish writes its padding straight into buffer, so
    // the padding doesn't enter this total.
    totalBytes += length;

    if (bufferedBytes > 0)
    {
        // With 10 bytes held and 70 coming in, n is 54: that completes a block, and the other 16
        // bytes end up in buffer.
        const auto n = std::min (length, size_t (64) - bufferedBytes);
        std::memcpy (buffer + bufferedBytes, p, n);
        bufferedBytes += n;
        p += n;
        length -= n;

        // Without this return the copy at the end would set bufferedBytes to 0 and lose the
        // partial block.
        if (bufferedBytes < 64)
            return;

        processBlock (buffer);
        bufferedBytes = 0;
    }

    // Whole blocks straight from the input, no copy.
    for (; length >= 64; p += 64, length -= 64)
        processBlock (p);

    // Fewer than 64 bytes are left and buffer is empty here, so between calls bufferedBytes stays
    // within 0 to 63.
    std::memcpy (buffer, p, length);
    bufferedBytes = length;
}

std::array<uint8_t, 20> Sha1::finish() noexcept
{
    const uint64_t bits = totalBytes * 8;
    // There is room for the marker byte, since update leaves at most 63 bytes behind.
    buffer[bufferedBytes++] = 0x80;

    // The length needs the last 8 bytes of a block. A 55-byte tail becomes 56 with the marker and
    // still fits; a 56-byte tail becomes 57 and spills into a second block.
    if (bufferedBytes > 56)
    {
        std::memset (buffer + bufferedBytes, 0, 64 - bufferedBytes);
        processBlock (buffer);
        bufferedBytes = 0;
    }

    std::memset (buffer + bufferedBytes, 0, 56 - bufferedBytes);
    for (int i = 0; i < 8; ++i)
        buffer[56 + i] = uint8_t (bits >> (56 - 8 * i));
    processBlock (buffer);

    std::array<uint8_t, 20> digest {};
    // Writes the words high byte first whatever the host order: i = 1, j = 2 puts bits 8 to 15 of
    // h[1] into digest[6].
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[size_t (4 * i + j)] = uint8_t (h[i] >> (24 - 8 * j));
    return digest;
}

std::string bytesToHex (std::string_view bytes)
{
    static const char hexChars[] = "0123456789abcdef";
    std::string out;
    out.resize (bytes.size() * 2);
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        // Made unsigned first, since a negative char would index outside the table. 0xAF gives
        // "af".
        const auto b = uint8_t (bytes[i]);
        out[2 * i] = hexChars[b >> 4];
        out[2 * i + 1] = hexChars[b & 15];
    }
    return out;
}

std::string sha1Raw (std::string_view bytes)
{
    Sha1 s;
    s.update (bytes.data(), bytes.size());
    const auto d = s.finish();
    return std::string (reinterpret_cast<const char*> (d.data()), d.size());
}

std::string sha1Hex (std::string_view bytes)
{
    return bytesToHex (sha1Raw (bytes));
}
} // namespace torrent
