#include "FlacFrames.h"

#include <array>
#include <vector>

using juce::int64;
using juce::uint8;
using juce::uint32;

// Named, not anonymous: the unity build puts this file beside others with helpers of these names.
namespace flacframes
{
uint32 be16 (const uint8* p) { return (uint32) ((p[0] << 8) | p[1]); }
uint32 be24 (const uint8* p) { return ((uint32) p[0] << 16) | ((uint32) p[1] << 8) | p[2]; }

int64 readAt (juce::InputStream& in, int64 pos, uint8* dest, int64 n)
{
    if (pos < 0 || n <= 0 || ! in.setPosition (pos))
        return 0;
    const int got = in.read (dest, (int) n);
    return got > 0 ? got : 0;
}

uint8 crc8 (const uint8* p, size_t n)
{
    uint32 crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
    }
    return (uint8) crc;
}

const std::array<uint32, 256>& crc16Table()
{
    static const auto table = []
    {
        std::array<uint32, 256> t {};
        for (uint32 i = 0; i < 256; ++i)
        {
            uint32 c = i << 8;
            for (int b = 0; b < 8; ++b)
                c = (c & 0x8000) != 0 ? ((c << 1) ^ 0x8005) & 0xffff : (c << 1) & 0xffff;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

struct StreamInfo
{
    int minBlock = 0, maxBlock = 0, channels = 0, bits = 0;
    uint32 rate = 0;
    int64 maxFrameBytes = 0;
};

struct Frame
{
    int64 pos = 0, firstSample = 0, samples = 0;
};

// The frame header at b (n bytes readable), checked against the stream and by its CRC-8.
bool parseFrameHeader (const uint8* b, int64 n, const StreamInfo& info, Frame& f)
{
    if (n < 6 || b[0] != 0xff || (b[1] & 0xfe) != 0xf8)
        return false;
    const bool variable = (b[1] & 1) != 0;
    const int sizeCode = b[2] >> 4, rateCode = b[2] & 15;
    const int assignment = b[3] >> 4, depthCode = (b[3] >> 1) & 7;
    if (sizeCode == 0 || rateCode == 15 || assignment > 10 || depthCode == 3 || (b[3] & 1) != 0)
        return false;
    if ((assignment < 8 ? assignment + 1 : 2) != info.channels)
        return false;
    static const int depths[8] = { 0, 8, 12, 0, 16, 20, 24, 32 };
    if (depthCode != 0 && depths[depthCode] != info.bits)
        return false;
    static const uint32 rates[12] = { 0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000 };
    if (rateCode >= 1 && rateCode <= 11 && rates[rateCode] != info.rate)
        return false;

    // The frame or sample number, coded as UTF-8 is (up to 7 bytes for 36 bits).
    int64 p = 4;
    int extra = 0;
    uint32 lead = b[p];
    int64 number = 0;
    if (lead < 0x80)
        number = lead;
    else
    {
        while (extra < 6 && (lead & (0x40u >> extra)) != 0)
            ++extra;
        if (extra == 0 || (extra == 6 && (lead & 1) != 0))
            return false;
        number = lead & (0x3fu >> extra);
    }
    ++p;
    for (int i = 0; i < extra; ++i, ++p)
    {
        if (p >= n || (b[p] & 0xc0) != 0x80)
            return false;
        number = (number << 6) | (b[p] & 0x3f);
    }

    int64 samples = 0;
    if (sizeCode == 1)
        samples = 192;
    else if (sizeCode <= 5)
        samples = 576 << (sizeCode - 2);
    else if (sizeCode == 6 || sizeCode == 7)
    {
        const int bytes = sizeCode == 6 ? 1 : 2;
        if (p + bytes > n)
            return false;
        samples = (bytes == 1 ? b[p] : (int64) be16 (b + p)) + 1;
        p += bytes;
    }
    else
        samples = 256 << (sizeCode - 8);
    if (rateCode >= 12)
        p += rateCode == 12 ? 1 : 2;
    if (p >= n || crc8 (b, (size_t) p) != b[p] || samples > info.maxBlock)
        return false;

    f.samples = samples;
    f.firstSample = variable ? number : number * (info.minBlock == info.maxBlock ? info.maxBlock : samples);
    return true;
}

int64 samplesHeld (juce::InputStream& in, int64 claimed)
{
    const int64 fileSize = in.getTotalLength();
    uint8 h[42];
    if (claimed <= 0 || fileSize < 42 || readAt (in, 0, h, 42) != 42 || std::memcmp (h, "fLaC", 4) != 0
        || (h[4] & 0x7f) != 0 || be24 (h + 5) < 34)
        return claimed;
    const uint8* s = h + 8;
    StreamInfo info;
    info.minBlock = (int) be16 (s);
    info.maxBlock = (int) be16 (s + 2);
    info.maxFrameBytes = be24 (s + 7);
    info.rate = be24 (s + 10) >> 4;
    info.channels = ((s[12] >> 1) & 7) + 1;
    info.bits = (((s[12] & 1) << 4) | (s[13] >> 4)) + 1;
    if (info.maxBlock < 16 || info.rate == 0)
        return claimed;

    // The frames start after the last metadata block; a file cut before that holds none.
    int64 audioStart = 4;
    for (int blocks = 0;; ++blocks)
    {
        uint8 b[4];
        if (blocks > 4096)
            return claimed;
        if (readAt (in, audioStart, b, 4) != 4)
            return 0;
        audioStart += 4 + (int64) be24 (b + 1);
        if (audioStart > fileSize)
            return 0;
        if ((b[0] & 0x80) != 0)
            break;
    }

    // Room for a few of the largest frames (a verbatim one where STREAMINFO does not say).
    const int64 largestFrame = info.maxFrameBytes > 0 ? info.maxFrameBytes
                                                      : (int64) info.maxBlock * info.channels * info.bits / 8 + 64 * info.channels;
    const int64 windowBytes = juce::jlimit ((int64) 65536, (int64) 4 << 20, 4 * largestFrame);
    const int64 windowStart = juce::jmax (audioStart, fileSize - windowBytes);
    std::vector<uint8> window ((size_t) (fileSize - windowStart));
    const int64 n = readAt (in, windowStart, window.data(), (int64) window.size());
    if (n < 16)
        return claimed;
    const uint8* w = window.data();

    std::vector<Frame> frames;
    for (int64 p = 0; p + 6 <= n; ++p)
    {
        Frame f;
        if (w[p] == 0xff && parseFrameHeader (w + p, n - p, info, f))
        {
            f.pos = p;
            frames.push_back (f);
        }
    }

    // The last frame whose CRC-16 holds up to where another header (or the file) starts. A frame
    // the cut went through fails it, and so does a sync pattern that happens to sit in the data.
    // Each is looked for within one largest frame, among the last few headers only.
    const auto& table = crc16Table();
    const auto firstTried = juce::jmax ((int64) 0, (int64) frames.size() - 64);
    for (auto i = (int64) frames.size() - 1; i >= firstTried; --i)
    {
        const auto& f = frames[(size_t) i];
        const int64 stop = juce::jmin (n, f.pos + largestFrame + 16);
        auto next = (size_t) i + 1;
        uint32 crc = 0;
        bool whole = false;
        for (int64 p = f.pos; p + 2 <= stop && ! whole; ++p)
        {
            const int64 end = p + 2;
            while (next < frames.size() && frames[next].pos < end)
                ++next;
            if ((next < frames.size() && frames[next].pos == end) || end == n)
                whole = crc == be16 (w + p);
            crc = ((crc << 8) & 0xffff) ^ table[((crc >> 8) ^ w[p]) & 0xff];
        }
        if (! whole)
            continue;
        // The claim stands when at most the last frame is in doubt (one the checks could not
        // end, such as a frame followed by a tag).
        const int64 end = f.firstSample + f.samples;
        return end + info.maxBlock >= claimed ? claimed : end;
    }
    return claimed;
}
} // namespace flacframes

namespace korvo
{
int64 flacSamplesHeld (juce::InputStream& in, int64 claimed)
{
    const auto position = in.getPosition();
    const auto held = flacframes::samplesHeld (in, claimed);
    in.setPosition (position);
    return juce::jmin (held, claimed);
}
} // namespace korvo
