#include "Library/StreamHeaderProbe.h"
#include "Library/TagByteReader.h"
#include "Library/TagWriterFormats.h"
#include "Utils/AudioIO/FlacFrames.h"
#include "Utils/AudioIO/Mp4Timing.h"
#include "Utils/StringUtil.h"

#include <cmath>

using juce::int64;
using juce::uint8;
using juce::uint32;
using juce::uint64;
using namespace TagByteReader;

namespace
{
// Reads up to n bytes at pos; the count actually read.
int64 readAt (juce::InputStream& in, int64 pos, uint8* dest, int64 n)
{
    if (pos < 0 || n <= 0 || ! in.setPosition (pos))
        return 0;
    const int got = in.read (dest, (int) n);
    return got > 0 ? got : 0;
}

//==================================================================================================
// MP3

struct Mp3Frame
{
    bool mpeg1 = false;
    int version = 0; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int bitrateKbps = 0, sampleRate = 0, channels = 0, length = 0, samples = 0;
};

// A Layer III frame header with a table bit rate (free format and reserved values refused).
bool parseMp3Header (const uint8* b, Mp3Frame& f)
{
    static const int kbps[2][16] = {
        { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 },
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 },
    };
    static const int rates[3][3] = { { 44100, 48000, 32000 }, { 22050, 24000, 16000 }, { 11025, 12000, 8000 } };

    if (b[0] != 0xff || (b[1] & 0xe0) != 0xe0)
        return false;
    const int version = (b[1] >> 3) & 3, layer = (b[1] >> 1) & 3;
    const int bitrateIndex = b[2] >> 4, rateIndex = (b[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;

    f.version = version;
    f.mpeg1 = version == 3;
    f.bitrateKbps = kbps[f.mpeg1 ? 0 : 1][bitrateIndex];
    f.sampleRate = rates[f.mpeg1 ? 0 : (version == 2 ? 1 : 2)][rateIndex];
    f.channels = (b[3] >> 6) == 3 ? 1 : 2;
    f.samples = f.mpeg1 ? 1152 : 576;
    f.length = (f.mpeg1 ? 144000 : 72000) * f.bitrateKbps / f.sampleRate + ((b[2] >> 1) & 1);
    return true;
}

bool sameStream (const Mp3Frame& a, const Mp3Frame& b)
{
    return a.version == b.version && a.sampleRate == b.sampleRate && a.channels == b.channels;
}

// Bytes at the end of the file that are tags, not frames: ID3v1 and an APEv2 tag before it.
int64 mp3TrailingTagBytes (juce::InputStream& in, int64 fileSize)
{
    int64 tail = 0;
    uint8 t[32];
    if (fileSize >= 128 && readAt (in, fileSize - 128, t, 3) == 3 && matches (t, "TAG", 3))
        tail = 128;
    if (fileSize - tail >= 32 && readAt (in, fileSize - tail - 32, t, 32) == 32 && matches (t, "APETAGEX", 8))
    {
        const int64 size = le32 (t + 12) + ((le32 (t + 20) & 0x80000000u) != 0 ? 32 : 0);
        if (size >= 32 && size <= fileSize - tail)
            tail += size;
    }
    return tail;
}

bool probeMp3 (juce::InputStream& in, int64 fileSize, StreamHeaderProbe::Properties& out)
{
    uint8 id3[10];
    int64 start = 0;
    bool tagSizeDamaged = false;
    if (readAt (in, 0, id3, 10) == 10 && matches (id3, "ID3", 3))
        start = 10 + (int64) synchsafe32 (id3 + 6) + ((id3[5] & 0x10) != 0 ? 10 : 0);
    // A tag claiming more than the file holds has a damaged size: its frames and the audio are
    // still there, so the first frame is searched for right after the tag's header, through the
    // whole head window (the real tag may hold a picture).
    if (start >= fileSize)
    {
        start = 10;
        tagSizeDamaged = true;
    }

    std::vector<uint8> buf ((size_t) juce::jmin ((int64) StreamHeaderProbe::mp3WalkBytes, fileSize - start));
    const int64 n = readAt (in, start, buf.data(), (int64) buf.size());
    const uint8* b = buf.data();

    // The first frame is where a second one follows it (a lone sync pattern in padding or a
    // picture is no frame), within the first 64 KB after the tag.
    Mp3Frame first;
    int64 at = 0;
    for (;; ++at)
    {
        if (at + 4 > n || (at > 65536 && ! tagSizeDamaged))
            return false;
        Mp3Frame next;
        if (parseMp3Header (b + at, first)
            && (at + first.length + 4 > n ? at + first.length <= n
                                          : parseMp3Header (b + at + first.length, next) && sameStream (first, next)))
            break;
    }

    const int64 tail = mp3TrailingTagBytes (in, fileSize);
    const int64 audioBytes = fileSize - start - at - tail;
    if (audioBytes < first.length)
        return false;

    out.sampleRate = first.sampleRate;
    out.numChannels = first.channels;
    out.bitsPerSample = 32;
    out.formatName = "MP3";

    // Xing/Info (after the side information) or VBRI (32 bytes in) in the first frame.
    const int64 xing = at + 4 + (first.mpeg1 ? (first.channels == 1 ? 17 : 32) : (first.channels == 1 ? 9 : 17));
    const int64 vbri = at + 36;
    int64 frames = -1, statedBytes = 0, delayAndPadding = 0;
    if (xing + 8 <= n && (matches (b + xing, "Xing", 4) || matches (b + xing, "Info", 4)))
    {
        const uint32 flags = be32 (b + xing + 4);
        int64 p = xing + 8;
        if ((flags & 1) != 0 && p + 4 <= n)
            frames = be32 (b + p), p += 4;
        if ((flags & 2) != 0 && p + 4 <= n)
            statedBytes = be32 (b + p), p += 4;
        if ((flags & 4) != 0)
            p += 100;
        if ((flags & 8) != 0)
            p += 4;
        // The encoder's delay and padding, 12 bits each, 21 bytes into its version tag.
        if (p + 24 <= n && (matches (b + p, "LAME", 4) || matches (b + p, "Lavf", 4) || matches (b + p, "Lavc", 4)))
            delayAndPadding = (int64) (be24 (b + p + 21) >> 12) + (int64) (be24 (b + p + 21) & 0xfff);
        if (frames < 0 && statedBytes <= 0)
            return false;
    }
    else if (vbri + 18 <= n && matches (b + vbri, "VBRI", 4) && be16 (b + vbri + 4) == 1)
    {
        statedBytes = be32 (b + vbri + 10);
        frames = be32 (b + vbri + 14);
    }

    if (frames >= 0)
    {
        // The tag frame carries no audio; the count must fit the bytes that follow it.
        const int64 following = audioBytes - first.length;
        const int64 minFrame = (first.mpeg1 ? 144000 * 32 : 72000 * 8) / first.sampleRate;
        const int64 maxFrame = (first.mpeg1 ? 144000 * 320 : 72000 * 160) / first.sampleRate + 1;
        if (frames == 0 || frames * minFrame > following + minFrame || frames * maxFrame + maxFrame < following)
            return false;
        if (statedBytes > 0 && std::abs (statedBytes - audioBytes) > 2 * maxFrame)
            return false;
        out.lengthInSamples = juce::jmax ((int64) 0, frames * first.samples - delayAndPadding);
        return true;
    }

    // No count: walk the frames. The whole stream walked gives the exact count; otherwise only a
    // constant bit rate over the walked part lets the file size stand for the rest.
    int64 count = 0;
    bool constant = true;
    int64 p = at;
    Mp3Frame f;
    while (p + 4 <= n && parseMp3Header (b + p, f) && sameStream (first, f))
    {
        if (p + f.length > n)
            break;
        constant = constant && f.bitrateKbps == first.bitrateKbps;
        ++count;
        p += f.length;
    }

    const bool walkedAll = start + p >= fileSize - tail - 4;
    if (walkedAll)
        out.lengthInSamples = count * first.samples;
    else if (constant && count >= 8)
        out.lengthInSamples = (int64) std::llround ((double) audioBytes * 8.0 * first.sampleRate / (first.bitrateKbps * 1000.0)
                                                    / first.samples) * first.samples;
    else
        return false;
    return out.lengthInSamples > 0;
}

//==================================================================================================
// FLAC

bool probeFlac (juce::InputStream& in, StreamHeaderProbe::Properties& out)
{
    uint8 h[42];
    if (readAt (in, 0, h, 42) != 42 || ! matches (h, "fLaC", 4) || (h[4] & 0x7f) != 0 || be24 (h + 5) < 34)
        return false;

    const uint8* s = h + 8;
    const uint32 rate = (be24 (s + 10) >> 4);
    const int channels = ((s[12] >> 1) & 7) + 1;
    const int bits = (((s[12] & 1) << 4) | (s[13] >> 4)) + 1;
    const uint64 total = ((uint64) (s[13] & 0x0f) << 32) | be32 (s + 14);
    if (rate == 0 || total == 0 || bits < 4)
        return false;

    out.sampleRate = rate;
    out.numChannels = channels;
    out.bitsPerSample = bits;
    // A cut-off copy or a lying count: the frames at the end say how far it really goes.
    out.lengthInSamples = korvo::flacSamplesHeld (in, (int64) total);
    out.formatName = "FLAC file";
    return true;
}

//==================================================================================================
// Ogg

// Length of the complete page at p (header and body) with a correct checksum, 0 otherwise.
size_t oggPageLength (const uint8* p, size_t avail)
{
    if (avail < 27 || ! matches (p, "OggS", 4) || p[4] != 0 || avail < 27 + (size_t) p[26])
        return 0;
    size_t body = 0;
    for (int i = 0; i < p[26]; ++i)
        body += p[27 + i];
    const size_t length = 27 + p[26] + body;
    if (length > avail)
        return 0;

    std::vector<uint8> copy (p, p + length);
    copy[22] = copy[23] = copy[24] = copy[25] = 0;
    return tagwriter::oggCRC (copy.data(), length) == le32 (p + 22) ? length : 0;
}

bool probeOgg (juce::InputStream& in, int64 fileSize, StreamHeaderProbe::Properties& out)
{
    uint8 h[27 + 255 + 19];
    const int64 got = readAt (in, 0, h, (int64) sizeof (h));
    if (got < 27 || ! matches (h, "OggS", 4) || (h[5] & 2) == 0 || h[26] == 0)
        return false;
    const uint32 serial = le32 (h + 14);
    const int64 body = 27 + h[26];
    if (body + 19 > got)
        return false;
    const uint8* packet = h + body;

    int64 preSkip = 0;
    if (h[27] >= 30 && matches (packet, "\x01vorbis", 7))
    {
        out.numChannels = packet[11];
        out.sampleRate = le32 (packet + 12);
        out.bitsPerSample = 16;
        out.formatName = "Ogg-Vorbis file";
    }
    else if (h[27] >= 19 && matches (packet, "OpusHead", 8) && (packet[8] >> 4) == 0)
    {
        out.numChannels = packet[9];
        preSkip = le16 (packet + 10);
        out.sampleRate = 48000;
        out.bitsPerSample = 32;
        out.formatName = "CoreAudio";
    }
    else
        return false;

    // The last page of the stream in the last 64 KB; another serial there is a chain or a
    // second stream, whose length the headers don't give.
    const int64 tailBytes = juce::jmin (fileSize, (int64) 65536);
    std::vector<uint8> tail ((size_t) tailBytes);
    const int64 n = readAt (in, fileSize - tailBytes, tail.data(), tailBytes);
    for (int64 p = n - 27; p >= 0; --p)
    {
        if (tail[(size_t) p] != 'O' || ! matches (tail.data() + p, "OggS", 4))
            continue;
        if (oggPageLength (tail.data() + p, (size_t) (n - p)) == 0)
            continue;
        if (le32 (tail.data() + p + 14) != serial)
            return false;
        const auto granule = (int64) le64 (tail.data() + p + 6);
        if (granule < 0)
            continue;
        if (granule <= preSkip)
            return false;
        out.lengthInSamples = granule - preSkip;
        return true;
    }
    return false;
}

//==================================================================================================
// MP4

// Child boxes of [begin, end): calls fn (type, body, bodyEnd) for each, stops when it returns true.
template <typename Fn>
bool forEachBox (const uint8* begin, const uint8* end, Fn&& fn)
{
    for (const uint8* p = begin; end - p >= 8;)
    {
        uint64 size = be32 (p);
        int64 header = 8;
        if (size == 1)
        {
            if (end - p < 16)
                return false;
            size = be64 (p + 8);
            header = 16;
        }
        else if (size == 0)
            size = (uint64) (end - p);
        if (size < (uint64) header || size > (uint64) (end - p))
            return false;
        if (fn (p + 4, p + header, p + size))
            return true;
        p += size;
    }
    return false;
}

const uint8* findBox (const uint8* begin, const uint8* end, const char* type, const uint8** bodyEnd)
{
    const uint8* found = nullptr;
    forEachBox (begin, end, [&] (const uint8* t, const uint8* body, const uint8* stop)
    {
        if (! matches (t, type, 4))
            return false;
        found = body;
        *bodyEnd = stop;
        return true;
    });
    return found;
}

// One descriptor of an esds box: tag and length (1-4 bytes of 7 bits).
const uint8* descriptor (const uint8* p, const uint8* end, int tag, const uint8** bodyEnd)
{
    if (end - p < 2 || *p != tag)
        return nullptr;
    ++p;
    uint32 length = 0;
    for (int i = 0; i < 4 && p < end; ++i)
    {
        const uint8 c = *p++;
        length = (length << 7) | (c & 0x7f);
        if ((c & 0x80) == 0)
            break;
    }
    if (length > (uint32) (end - p))
        return nullptr;
    *bodyEnd = p + length;
    return p;
}

// Sample rate and channels of an AAC-LC AudioSpecificConfig: two bytes, or those followed by
// the backward-compatible extension that says no SBR is present (as FFmpeg's encoder writes
// it). Anything else (HE-AAC, SBR signalled after all, another object type) is refused.
bool readAacLcConfig (const uint8* esds, const uint8* end, int& rate, int& channels)
{
    static const int rates[13] = { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350 };
    static const int channelCounts[8] = { 0, 1, 2, 3, 4, 5, 6, 8 };

    const uint8* e = nullptr;
    const uint8* es = descriptor (esds + 4, end, 3, &e);
    if (es == nullptr || e - es < 3)
        return false;
    const uint8 flags = es[2];
    const uint8* p = es + 3 + ((flags & 0x80) ? 2 : 0);
    if (flags & 0x40)
    {
        if (p >= e)
            return false;
        p += 1 + *p;
    }
    if (flags & 0x20)
        p += 2;
    if (p > e)
        return false;

    const uint8* dcEnd = nullptr;
    const uint8* dc = descriptor (p, e, 4, &dcEnd);
    if (dc == nullptr || dcEnd - dc < 13 || dc[0] != 0x40)
        return false;
    const uint8* ascEnd = nullptr;
    const uint8* asc = descriptor (dc + 13, dcEnd, 5, &ascEnd);
    if (asc == nullptr || (ascEnd - asc != 2 && ascEnd - asc < 5))
        return false;
    if (ascEnd - asc >= 5)
    {
        // After the 16 bits of the plain config: sync word 0x2b7 (11 bits), object type 5 (SBR)
        // and its presence flag.
        const uint32 ext = be24 (asc + 2);
        if ((ext >> 13) != 0x2b7 || ((ext >> 8) & 31) != 5 || ((ext >> 7) & 1) != 0)
            return false;
    }

    const int objectType = asc[0] >> 3;
    const int rateIndex = ((asc[0] & 7) << 1) | (asc[1] >> 7);
    const int channelConfig = (asc[1] >> 3) & 15;
    if (objectType != 2 || rateIndex > 12 || channelConfig == 0 || channelConfig > 7)
        return false;
    rate = rates[rateIndex];
    channels = channelCounts[channelConfig];
    return true;
}

// The iTunes gapless count (the fourth hex field of iTunSMPB), 0 when there is none.
int64 itunesSampleCount (const uint8* moov, const uint8* moovEnd)
{
    const uint8* end = nullptr;
    const uint8* udta = findBox (moov, moovEnd, "udta", &end);
    const uint8* metaEnd = nullptr;
    const uint8* meta = udta != nullptr ? findBox (udta, end, "meta", &metaEnd) : nullptr;
    if (meta == nullptr || metaEnd - meta < 4)
        return 0;
    const uint8* ilstEnd = nullptr;
    const uint8* ilst = findBox (meta + 4, metaEnd, "ilst", &ilstEnd);
    if (ilst == nullptr)
        return 0;

    int64 count = 0;
    forEachBox (ilst, ilstEnd, [&] (const uint8* type, const uint8* body, const uint8* stop)
    {
        if (! matches (type, "----", 4))
            return false;
        bool named = false;
        forEachBox (body, stop, [&] (const uint8* t, const uint8* b, const uint8* s)
        {
            if (matches (t, "name", 4) && s - b == 12 && matches (b + 4, "iTunSMPB", 8))
                named = true;
            else if (matches (t, "data", 4) && named && s - b > 8)
            {
                const auto text = textFromBytes (b + 8, (size_t) (s - b - 8));
                const auto parts = juce::StringArray::fromTokens (text.trim(), " ", "");
                if (parts.size() >= 4)
                    count = parts[3].getHexValue64();
                return true;
            }
            return false;
        });
        return named;
    });
    return count;
}

bool probeMp4 (juce::InputStream& in, StreamHeaderProbe::Properties& out)
{
    std::vector<uint8> movie;
    if (! StreamHeaderProbe::readMovieBox (in, movie))
        return false;
    const uint8* moov = movie.data() + 8;
    const uint8* moovEnd = movie.data() + movie.size();

    const uint64 movieScale = Mp4Timing::movieScaleOf (moov, moovEnd);
    if (movieScale == 0)
        return false;

    // The first sound track.
    bool found = false;
    forEachBox (moov, moovEnd, [&] (const uint8* type, const uint8* trak, const uint8* trakEnd)
    {
        if (! matches (type, "trak", 4))
            return false;
        const uint8* mdiaEnd = nullptr;
        const uint8* mdia = findBox (trak, trakEnd, "mdia", &mdiaEnd);
        const uint8* hdlrEnd = nullptr;
        const uint8* hdlr = mdia != nullptr ? findBox (mdia, mdiaEnd, "hdlr", &hdlrEnd) : nullptr;
        if (hdlr == nullptr || hdlrEnd - hdlr < 12 || ! matches (hdlr + 8, "soun", 4))
            return false;

        Mp4Timing::Track timing;
        if (! Mp4Timing::readTrackBox (trak, trakEnd, movieScale, timing))
            return true;

        const uint8* e = nullptr;
        const uint8* minf = findBox (mdia, mdiaEnd, "minf", &e);
        const uint8* stbl = minf != nullptr ? findBox (minf, e, "stbl", &e) : nullptr;
        const uint8* stsd = stbl != nullptr ? findBox (stbl, e, "stsd", &e) : nullptr;
        // One sample entry, "mp4a" version 0, whose esds follows its 28 bytes of fields.
        if (stsd == nullptr || e - stsd < 8 + 36 || be32 (stsd + 4) != 1 || ! matches (stsd + 12, "mp4a", 4))
            return true;
        const uint8* entry = stsd + 8;
        const uint8* entryEnd = entry + juce::jmin ((int64) be32 (entry), (int64) (e - entry));
        if (entryEnd - entry < 36 || be16 (entry + 16) != 0)
            return true;
        const uint8* esdsEnd = nullptr;
        const uint8* esds = findBox (entry + 36, entryEnd, "esds", &esdsEnd);
        int rate = 0, channels = 0;
        if (esds == nullptr || ! readAacLcConfig (esds, esdsEnd, rate, channels))
            return true;

        // What plays: the gapless count, else what the edit leaves of the media.
        int64 length = itunesSampleCount (moov, moovEnd);
        if (length <= 0)
            length = Mp4Timing::playedFrames (timing, rate);
        if (length <= 0)
            return true;

        out.sampleRate = rate;
        out.numChannels = channels;
        out.bitsPerSample = 32;
        out.lengthInSamples = length;
        out.formatName = "CoreAudio";
        found = true;
        return true;
    });
    return found;
}

enum class Kind { none, mp3, flac, ogg, mp4 };

Kind kindOf (const juce::String& extension)
{
    const auto ext = extension.startsWithChar ('.') ? extension.substring (1) : extension;
    if (ext.equalsIgnoreCase ("mp3")) return Kind::mp3;
    if (ext.equalsIgnoreCase ("flac")) return Kind::flac;
    if (ext.equalsIgnoreCase ("ogg") || ext.equalsIgnoreCase ("oga") || ext.equalsIgnoreCase ("opus")) return Kind::ogg;
    if (ext.equalsIgnoreCase ("m4a")) return Kind::mp4;
    return Kind::none;
}
} // namespace

namespace StreamHeaderProbe
{
bool handlesExtension (const juce::String& extension)
{
    return kindOf (extension) != Kind::none;
}

bool readMovieBox (juce::InputStream& in, std::vector<uint8>& movie)
{
    return Mp4Timing::readMovieBox (in, movie);
}

bool probe (juce::InputStream& in, const juce::String& extension, Properties& out)
{
    out = {};
    const int64 fileSize = in.getTotalLength();
    if (fileSize < 32)
        return false;

    bool ok = false;
    switch (kindOf (extension))
    {
        case Kind::mp3:  ok = probeMp3 (in, fileSize, out); break;
        case Kind::flac: ok = probeFlac (in, out); break;
        case Kind::ogg:  ok = probeOgg (in, fileSize, out); break;
        case Kind::mp4:  ok = probeMp4 (in, out); break;
        case Kind::none: break;
    }
    if (! ok || out.numChannels < 1 || out.sampleRate < 8000 || out.sampleRate > 768000 || out.lengthInSamples <= 0)
    {
        out = {};
        return false;
    }
    return true;
}
} // namespace StreamHeaderProbe
