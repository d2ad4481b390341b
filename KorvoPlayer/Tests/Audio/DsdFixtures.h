/*
 * Builds whole DSD files in memory, byte by byte, without any outside data. A modulator turns
 * sines into one-bit channels, and makeDsf or makeDff wraps these in a file, while makeSacdIso
 * takes channels that are already interleaved into frames. The byte writers put fields at fixed
 * offsets or append them, without checking bounds. Output depends on the arguments alone, so tests
 * can rely on exact sizes and offsets.
 */
#pragma once

// Builders of small DSD containers for tests and fuzz seeds: a one-bit sigma-delta modulator,
// DSF and DSDIFF writers and a synthetic SACD disc image. Plain C++ so the fuzz seed generator
// can share them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dsdfixture
{
using Bytes = std::vector<uint8_t>;

// One channel of DSD, most significant bit first (earliest), from a sine of the given
// frequency and amplitude (fraction of the full one-bit swing). Second-order loop.
inline Bytes modulateSine (double frequency, double amplitude, int dsdRate, int64_t bits, double phase = 0.0)
{
    // Rounded up to whole bytes; unused bits of the last byte stay 0.
    Bytes out ((size_t) ((bits + 7) / 8), 0);
    double i1 = 0.0, i2 = 0.0, y = 0.0;
    const double w = 2.0 * M_PI * frequency / dsdRate;

    for (int64_t n = 0; n < bits; ++n)
    {
        const double x = amplitude * std::sin (w * (double) n + phase);
        // The previous output is fed back into both integrators, which pushes the rounding error
        // up in frequency. With amplitude 0 the outputs run +1, -1, -1, +1 and repeat, so each
        // byte is 0x99, with as many ones as zeros.
        i1 += x - y;
        i2 += i1 - 2.0 * y;
        y = i2 >= 0.0 ? 1.0 : -1.0;

        // Bit 0 goes to 0x80 of byte 0, and bit 9 to 0x40 of byte 1.
        if (y > 0)
            out[(size_t) (n / 8)] |= (uint8_t) (0x80 >> (n % 8));
    }

    return out;
}

struct Tone
{
    double frequency = 0.0;
    double amplitude = 0.0; // fraction of the full one-bit swing
    double phase = 0.0;
};

// One channel of DSD from a sum of sines, through the same loop as modulateSine. Each sine
// runs as a rotating phasor, renormalised now and then: long signals with many tones stay cheap.
inline Bytes modulateTones (const std::vector<Tone>& tones, int dsdRate, int64_t bits)
{
    Bytes out ((size_t) ((bits + 7) / 8), 0);
    const size_t count = tones.size();
    // One phasor per tone: (re, im) is its present position on the unit circle and (stepRe,
    // stepIm) its turn per bit.
    std::vector<double> re (count), im (count), stepRe (count), stepIm (count);

    for (size_t t = 0; t < count; ++t)
    {
        re[t] = std::cos (tones[t].phase);
        im[t] = std::sin (tones[t].phase);
        stepRe[t] = std::cos (2.0 * M_PI * tones[t].frequency / dsdRate);
        stepIm[t] = std::sin (2.0 * M_PI * tones[t].frequency / dsdRate);
    }

    double i1 = 0.0, i2 = 0.0, y = 0.0;

    for (int64_t n = 0; n < bits; ++n)
    {
        double x = 0.0;

        for (size_t t = 0; t < count; ++t)
        {
            // The imaginary part is the sine. It is used before the turn, so bit 0 sees sin
            // (phase), as in modulateSine.
            x += tones[t].amplitude * im[t];
            // Held back in `r`, because the next line still needs the old real part.
            const double r = re[t] * stepRe[t] - im[t] * stepIm[t];
            im[t] = re[t] * stepIm[t] + im[t] * stepRe[t];
            re[t] = r;
        }

        // Each turn adds a little rounding error to the phasor's length, and with it to the tone's
        // amplitude. Every 4,096 bits the length is set back to 1; the angle is not touched.
        if ((n & 4095) == 4095)
            for (size_t t = 0; t < count; ++t)
            {
                const double g = 1.0 / std::sqrt (re[t] * re[t] + im[t] * im[t]);
                re[t] *= g;
                im[t] *= g;
            }

        i1 += x - y;
        i2 += i1 - 2.0 * y;
        y = i2 >= 0.0 ? 1.0 : -1.0;

        if (y > 0)
            out[(size_t) (n / 8)] |= (uint8_t) (0x80 >> (n % 8));
    }

    return out;
}

// Mirrors a byte: 0xB0 becomes 0x0D. Doing it twice gives the byte back.
inline uint8_t reverseBits (uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i))
            r |= (uint8_t) (0x80 >> i);
    return r;
}

// Overwrites n bytes in place, lowest byte first. The buffer must already reach at + n, and n may
// be at most 8, the width of v; higher bytes of v are dropped.
inline void putLe (Bytes& b, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + (size_t) i] = (uint8_t) (v >> (8 * i));
}

// Same rules as putLe with the highest byte first: 75 in two bytes is 00 4B.
inline void putBe (Bytes& b, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + (size_t) i] = (uint8_t) (v >> (8 * (n - 1 - i)));
}

inline void appendBe (Bytes& b, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back ((uint8_t) (v >> (8 * (n - 1 - i))));
}

// Copies exactly four characters, so shorter ids have to be padded with spaces, as in "FS  ".
inline void appendId (Bytes& b, const char* id)
{
    for (int i = 0; i < 4; ++i)
        b.push_back ((uint8_t) id[i]);
}

// DSF layout: 28-byte header, 52-byte format chunk, 12-byte data header at 80, data at 92.
constexpr size_t dsfFmtOffset = 28;
constexpr size_t dsfDataOffset = 80;
constexpr size_t dsfSampleDataOffset = 92;

// `channels` holds each channel's bytes, most significant bit first; `bits` per channel.
inline Bytes makeDsf (const std::vector<Bytes>& channels, uint32_t rate, int64_t bits, int bitsPerSample = 1)
{
    const uint32_t block = 4096;
    const size_t channelCount = channels.size();
    const size_t bytesPerChannel = (size_t) ((bits + 7) / 8);
    // Rounded up: 17,640 bytes need 5 blocks, so each channel takes 20,480 bytes in the file.
    const size_t blocks = (bytesPerChannel + block - 1) / block;
    const size_t dataBytes = blocks * block * channelCount;

    // The zero fill also serves as padding for the last block of each channel.
    Bytes f (dsfSampleDataOffset + dataBytes, 0);
    std::memcpy (f.data(), "DSD ", 4);
    putLe (f, 4, 28, 8);
    putLe (f, 12, f.size(), 8);
    putLe (f, 20, 0, 8);

    std::memcpy (f.data() + 28, "fmt ", 4);
    putLe (f, 32, 52, 8);
    putLe (f, 40, 1, 4);                                // version
    putLe (f, 44, 0, 4);                                // format id: plain DSD
    putLe (f, 48, channelCount == 1 ? 1 : channelCount == 2 ? 2 : 7, 4);
    putLe (f, 52, channelCount, 4);
    putLe (f, 56, rate, 4);
    putLe (f, 60, (uint64_t) bitsPerSample, 4);
    putLe (f, 64, (uint64_t) bits, 8);
    putLe (f, 72, block, 4);

    std::memcpy (f.data() + 80, "data", 4);
    // The chunk size counts its own 12-byte header as well as the data.
    putLe (f, 84, 12 + dataBytes, 8);

    for (size_t b = 0; b < blocks; ++b)
        for (size_t c = 0; c < channelCount; ++c)
            for (size_t j = 0; j < block; ++j)
            {
                const size_t src = b * block + j;
                // Ends the copy at the channel's last byte and leaves the rest of the block zero.
                if (src >= bytesPerChannel)
                    break;
                const uint8_t v = channels[c][src];
                // Blocks alternate by channel: block 1 of channel 1 in a stereo file is the
                // fourth, at 92 + 3 * 4,096 = 12,380.
                f[dsfSampleDataOffset + (b * channelCount + c) * block + j] = bitsPerSample == 1 ? reverseBits (v) : v;
            }

    return f;
}

// Takes one byte from each channel in turn. The first channel sets the length, so none of the
// others may be shorter.
inline Bytes interleave (const std::vector<Bytes>& channels)
{
    Bytes out;
    if (channels.empty())
        return out;
    out.reserve (channels[0].size() * channels.size());
    for (size_t j = 0; j < channels[0].size(); ++j)
        for (const auto& ch : channels)
            out.push_back (ch[j]);
    return out;
}

struct DffOptions
{
    bool dst = false;              // write DST frames (random payload) instead of plain data
    uint32_t dstFrames = 0;
    std::vector<double> markSeconds; // track-start marks, written in a DIIN chunk after the data
    const char* propType = "SND ";
    std::vector<std::string> channelIds; // the CHNL chunk's ids; empty: SLFT SRGT, then C000
    int loudspeakerCode = -1;            // an LSCO chunk with this code; -1: none
};

// The size field holds the body's length without the pad byte: a 3-byte body is announced as 3 and
// takes 16 bytes with header and pad.
inline void appendChunk (Bytes& out, const char* id, const Bytes& body)
{
    appendId (out, id);
    appendBe (out, body.size(), 8);
    out.insert (out.end(), body.begin(), body.end());
    if (body.size() & 1)
        out.push_back (0);
}

// Chunks are built from the inside out, because a chunk's size must be known before its header is
// written. The order in the file is FVER, PROP, sound data, then DIIN if there are marks.
inline Bytes makeDff (const std::vector<Bytes>& channels, uint32_t rate, const DffOptions& options = {})
{
    const uint16_t channelCount = (uint16_t) channels.size();
    Bytes body;
    appendId (body, "DSD ");

    Bytes fver;
    appendBe (fver, 0x01050000, 4);
    appendChunk (body, "FVER", fver);

    Bytes prop;
    appendId (prop, options.propType);
    Bytes fs;
    appendBe (fs, rate, 4);
    appendChunk (prop, "FS  ", fs);
    Bytes chnl;
    appendBe (chnl, channelCount, 2);
    for (uint16_t c = 0; c < channelCount; ++c)
        appendId (chnl, c < options.channelIds.size() ? options.channelIds[c].c_str() : c == 0 ? "SLFT" : c == 1 ? "SRGT" : "C000");
    appendChunk (prop, "CHNL", chnl);
    if (options.loudspeakerCode >= 0)
    {
        Bytes lsco;
        appendBe (lsco, (uint64_t) options.loudspeakerCode, 2);
        appendChunk (prop, "LSCO", lsco);
    }
    Bytes cmpr;
    appendId (cmpr, options.dst ? "DST " : "DSD ");
    const std::string name = options.dst ? "DST Encoded" : "not compressed";
    // The compression name is stored with a length byte in front and no terminator.
    cmpr.push_back ((uint8_t) name.size());
    cmpr.insert (cmpr.end(), name.begin(), name.end());
    appendChunk (prop, "CMPR", cmpr);
    appendChunk (body, "PROP", prop);

    if (! options.dst)
    {
        appendChunk (body, "DSD ", interleave (channels));
    }
    else
    {
        Bytes dst;
        // FRTE comes first in the DST chunk: 6 bytes of body, a 4-byte frame count and a 2-byte
        // frame rate.
        appendId (dst, "FRTE");
        appendBe (dst, 6, 8);
        appendBe (dst, options.dstFrames, 4);
        appendBe (dst, 75, 2);
        // A fixed seed makes the payload the same on each run. The top byte is used because the
        // low bits of such a generator repeat quickly.
        uint32_t seed = 12345;
        for (uint32_t f = 0; f < options.dstFrames; ++f)
        {
            Bytes frame (1000 + (f % 7));
            for (auto& b : frame)
                b = (uint8_t) ((seed = seed * 1103515245u + 12345u) >> 24);
            appendChunk (dst, "DSTF", frame);
        }
        appendChunk (body, "DST ", dst);
    }

    if (! options.markSeconds.empty())
    {
        Bytes diin;
        for (double t : options.markSeconds)
        {
            Bytes mark (22, 0);
            // Time is split into hours, minutes, seconds and samples at the DSD rate: 0.25 s at
            // 2,822,400 Hz becomes 0:00:00 and 705,600 samples. Marks must not be negative, and
            // they are written in the order given.
            const auto whole = (uint32_t) t;
            putBe (mark, 0, whole / 3600, 2);
            mark[2] = (uint8_t) ((whole / 60) % 60);
            mark[3] = (uint8_t) (whole % 60);
            putBe (mark, 4, (uint32_t) std::llround ((t - whole) * rate), 4);
            putBe (mark, 12, 0, 2); // track start
            appendChunk (diin, "MARK", mark);
        }
        appendChunk (body, "DIIN", diin);
    }

    Bytes file;
    appendId (file, "FRM8");
    // The form size leaves out the 12 bytes of "FRM8" and the size itself.
    appendBe (file, body.size(), 8);
    file.insert (file.end(), body.begin(), body.end());
    return file;
}

//==============================================================================
struct IsoTrack
{
    // A frame left incomplete at the end is dropped by makeSacdIso.
    Bytes interleaved; // two channels, whole frames of 9,408 bytes
    // Copied byte for byte, so they have to be encoded in the character set the options name.
    std::string title, performer;
};

constexpr int isoAreaTocSector = 540;
constexpr int isoTrackAreaStart = 560;
// 2,822,400 / 8 / 75 = 4,704 bytes per channel, times two channels.
constexpr int isoFrameBytes = 9408;

struct IsoOptions
{
    int sectorSize = 2048;        // or 2064
    int areaTocSector = isoAreaTocSector;
    int trackAreaStart = isoTrackAreaStart;
    int textCharset = 1;          // ISO-8859-1 unless 2..6
    bool dst = false;             // flag audio sectors as DST
    bool multichannelOnly = false;
    bool breakEighthTextSector = false;
    int areaVersionMinor = 20;
    bool secondAreaBeyondEnd = false;
    std::string discTitle = "Synthetic Disc";
    std::string areaText = "Stereo";
};

// Lays out the TOC sectors first, appends the audio sectors, then fills in the positions that are
// known only after that. Each track begins in a new sector.
inline Bytes makeSacdIso (const std::vector<IsoTrack>& tracks, const IsoOptions& options = {}, std::vector<uint32_t>* trackStartsOut = nullptr)
{
    // The track area has to start after the last TOC sector, since sectors up to 519 and
    // areaTocSector + 2 are written through this vector.
    std::vector<Bytes> sectors ((size_t) options.trackAreaStart, Bytes (2048, 0));
    auto id8 = [] (Bytes& s, const char* id) { std::memcpy (s.data(), id, 8); };
    // Adds the terminator itself, so the text and one more byte must fit before the sector's end.
    auto text = [] (Bytes& s, size_t at, const std::string& t) { std::memcpy (s.data() + at, t.data(), t.size()); s[at + t.size()] = 0; };

    Bytes& mtoc = sectors[510];
    id8 (mtoc, "SACDMTOC");
    mtoc[8] = 1;
    mtoc[9] = 20;
    putBe (mtoc, 64, (uint64_t) options.areaTocSector, 4);
    putBe (mtoc, 84, 3, 2);
    if (options.secondAreaBeyondEnd)
    {
        putBe (mtoc, 72, 4000000, 4);
        putBe (mtoc, 86, 3, 2);
    }
    mtoc[138] = (uint8_t) options.textCharset;

    for (int s = 511; s <= 518; ++s)
        id8 (sectors[(size_t) s], "SACDText");
    if (options.breakEighthTextSector)
        id8 (sectors[518], "SACDTexX");
    putBe (sectors[511], 16, 64, 2);
    text (sectors[511], 64, options.discTitle);
    id8 (sectors[519], "SACD_Man");

    Bytes& area = sectors[(size_t) options.areaTocSector];
    id8 (area, options.multichannelOnly ? "MULCHTOC" : "TWOCHTOC");
    area[8] = 1;
    area[9] = (uint8_t) options.areaVersionMinor;
    putBe (area, 10, 3, 2);
    area[32] = options.multichannelOnly ? 6 : 2;
    area[33] = options.multichannelOnly ? 4 : 0;
    area[69] = (uint8_t) tracks.size();
    area[90] = (uint8_t) options.textCharset;
    putBe (area, 144, 256, 2);
    text (area, 256, options.areaText);

    Bytes& trl = sectors[(size_t) options.areaTocSector + 1];
    id8 (trl, "SACDTRL1");
    Bytes& ttxt = sectors[(size_t) options.areaTocSector + 2];
    id8 (ttxt, "SACDTTxt");

    // Audio sectors: packets of at most 2,047 bytes, a frame-info time code per frame start.
    uint32_t globalFrame = 0;
    std::vector<uint32_t> starts;

    for (size_t t = 0; t < tracks.size(); ++t)
    {
        starts.push_back ((uint32_t) sectors.size());
        const Bytes& data = tracks[t].interleaved;
        const size_t frames = data.size() / isoFrameBytes;
        size_t frame = 0, offset = 0;

        while (frame < frames)
        {
            Bytes s (2048, 0);
            struct Packet { bool start; size_t length; size_t source; };
            std::vector<Packet> packets;
            std::vector<uint32_t> infos;
            // 2,048 less the sector's header byte.
            int avail = 2047;

            // The packet count has three bits in the header byte, hence at most 7.
            while (frame < frames && packets.size() < 7)
            {
                // Two bytes of packet header, plus the frame-info entry if a frame starts here; a
                // DST entry is one byte longer.
                const int cost = 2 + (offset == 0 ? (options.dst ? 4 : 3) : 0);
                if (avail <= cost || (offset == 0 && infos.size() >= 7))
                    break;
                // The first plain frame goes out as 2,042 bytes, three times 2,045 and then 1,231.
                // The fifth sector has room left, so the next frame starts in it with 809 bytes.
                const size_t take = std::min<size_t> ({ isoFrameBytes - offset, (size_t) (avail - cost), (size_t) 2047 });
                if (offset == 0)
                    infos.push_back (globalFrame);
                packets.push_back ({ offset == 0, take, frame * isoFrameBytes + offset });
                avail -= cost + (int) take;
                offset += take;
                if (offset == isoFrameBytes)
                {
                    offset = 0;
                    ++frame;
                    // Not reset between tracks, so time codes run on through the disc.
                    ++globalFrame;
                }
            }

            // One packet that starts a plain frame gives 0x24; a sector that merely continues one
            // gives 0x20.
            s[0] = (uint8_t) ((packets.size() << 5) | (infos.size() << 2) | (options.dst ? 1 : 0));
            size_t p = 1;
            for (const auto& pk : packets)
            {
                // Start flag in the top bit, packet type 2 from bit 11, length in the low 11 bits:
                // a starting packet of 2,042 bytes is 0x97FA.
                putBe (s, p, (pk.start ? 0x8000u : 0u) | (2u << 11) | (uint32_t) pk.length, 2);
                p += 2;
            }
            for (uint32_t f : infos)
            {
                // Minutes, seconds and frames at 75 per second: frame 80 is 0, 1, 5. The fourth
                // byte of a DST entry stays 0.
                s[p] = (uint8_t) (f / 4500);
                s[p + 1] = (uint8_t) ((f / 75) % 60);
                s[p + 2] = (uint8_t) (f % 75);
                p += options.dst ? 4 : 3;
            }
            for (const auto& pk : packets)
            {
                std::memcpy (s.data() + p, data.data() + pk.source, pk.length);
                p += pk.length;
            }
            sectors.push_back (std::move (s));
        }
    }

    // The audio sectors grew the vector: take the TOC sectors afresh.
    Bytes& tocArea = sectors[(size_t) options.areaTocSector];
    Bytes& tocTrackList = sectors[(size_t) options.areaTocSector + 1];
    Bytes& tocTrackText = sectors[(size_t) options.areaTocSector + 2];

    const uint32_t lastSector = (uint32_t) sectors.size() - 1;
    putBe (tocArea, 72, (uint64_t) options.trackAreaStart, 4);
    putBe (tocArea, 76, lastSector, 4);

    size_t textPos = 600;
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        // Starts are listed from offset 8 and lengths from 1,028, which leaves room for exactly
        // 255 tracks.
        putBe (tocTrackList, 8 + 4 * t, starts[t], 4);
        const uint32_t end = t + 1 < tracks.size() ? starts[t + 1] : lastSector + 1;
        putBe (tocTrackList, 1028 + 4 * t, end - starts[t], 4);

        putBe (tocTrackText, 8 + 2 * t, textPos, 2);
        tocTrackText[textPos] = 2;
        size_t p = textPos + 4;
        tocTrackText[p] = 1;
        p += 2;
        text (tocTrackText, p, tracks[t].title);
        p += tracks[t].title.size() + 1;
        tocTrackText[p] = 2;
        p += 2;
        text (tocTrackText, p, tracks[t].performer);
        p += tracks[t].performer.size() + 1;
        // Moves on to the next multiple of 4 after p: texts ending at 616 put the next block at
        // 620.
        textPos = (p + 4) & ~(size_t) 3;
    }

    if (trackStartsOut != nullptr)
        *trackStartsOut = starts;

    Bytes image;
    image.reserve (sectors.size() * (size_t) options.sectorSize);
    for (const auto& s : sectors)
    {
        // 12 bytes before and 4 after make 2,064, so the contents of sector s start at s * 2,064 +
        // 12. Any other size gives plain 2,048-byte sectors.
        if (options.sectorSize == 2064)
            image.insert (image.end(), 12, 0);
        image.insert (image.end(), s.begin(), s.end());
        if (options.sectorSize == 2064)
            image.insert (image.end(), 4, 0);
    }
    return image;
}
} // namespace dsdfixture
