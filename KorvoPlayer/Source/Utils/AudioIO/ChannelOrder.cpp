/*
 * Works out which speaker each channel of an audio reader belongs to, and how much each channel
 * adds to a stereo fold. channelOrderOf() picks a source by the reader's type: channel ids, the
 * framework's layout, a mask read from the file, or the fixed Vorbis order. When that gives the
 * wrong number of channels or names no speaker, defaultChannelOrder() replaces it, so the result
 * has one entry per channel. stereoFoldShares() then turns such an order into left and right
 * weights. The file parsers open streams of their own and return 0 or false on damaged input,
 * which leads to the same default.
 */
#include "Utils/AudioIO/ChannelOrder.h"

#include "Utils/AudioIO/CoreAudioAudioFormat.h"
#include "Utils/AudioIO/DsdAudioFormat.h"

#include <cstring>
#include <string>

namespace korvo
{
using Ch = juce::AudioChannelSet::ChannelType;

namespace
{
ChannelOrder orderOfSet (const juce::AudioChannelSet& set)
{
    ChannelOrder order;
    for (int i = 0; i < set.size(); ++i)
        order.push_back (set.getTypeOfChannel (i));
    return order;
}

// One named speaker is enough. Unknown entries and types from discreteChannel0 upwards do not
// count, so an order made only of those gives way to the default.
bool namesAny (const ChannelOrder& order)
{
    for (auto c : order)
        if (c != Ch::unknown && c < Ch::discreteChannel0)
            return true;
    return false;
}

// The speakers of a DSDIFF file's channel ids; empty unless every id names one.
ChannelOrder orderOfDsdiffIds (const std::vector<std::string>& ids)
{
    ChannelOrder order;
    for (const auto& id : ids)
    {
        // Ids are compared as four characters, padded with spaces. One id outside this list
        // empties the whole order, and channelOrderOf() then asks the reader for its layout.
        if (id == "SLFT" || id == "MLFT")      order.push_back (Ch::left);
        else if (id == "SRGT" || id == "MRGT") order.push_back (Ch::right);
        else if (id == "C   ")                 order.push_back (Ch::centre);
        else if (id == "LFE ")                 order.push_back (Ch::LFE);
        else if (id == "LS  ")                 order.push_back (Ch::leftSurround);
        else if (id == "RS  ")                 order.push_back (Ch::rightSurround);
        else
            return {};
    }
    return order;
}

// Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
// overflow a signed int.
uint32_t le32 (const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }

// The WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment of a FLAC file ("0x" and hex digits, as FLAC
// writes it); 0 when the file has none or it does not read as one.
uint32_t flacChannelMask (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return 0;
    uint8_t head[10];
    if (in.read (head, 4) != 4)
        return 0;
    if (std::memcmp (head, "ID3", 3) == 0) // an ID3v2 tag some taggers put in front
    {
        if (in.read (head + 4, 6) != 6)
            return 0;
        // The tag size is stored in four bytes of seven bits each: 00 00 02 01 gives 2 * 128 + 1 =
        // 257. With the 10-byte header the audio data then starts at 267, or at 277 when flag 0x10
        // announces a footer of 10 more bytes.
        const auto size = ((int64_t) (head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) | ((head[8] & 0x7f) << 7) | (head[9] & 0x7f);
        if (! in.setPosition (10 + size + ((head[5] & 0x10) != 0 ? 10 : 0)) || in.read (head, 4) != 4)
            return 0;
    }
    if (std::memcmp (head, "fLaC", 4) != 0)
        return 0;

    // Both limits bound the work on a damaged file: at most 256 block headers are read, and a
    // comment block over 1 MiB is skipped, not loaded.
    constexpr int maxBlocks = 256;
    constexpr uint32_t maxCommentBytes = 1 << 20;
    for (int block = 0; block < maxBlocks; ++block)
    {
        uint8_t bh[4];
        if (in.read (bh, 4) != 4)
            return 0;
        const bool last = (bh[0] & 0x80) != 0;
        const int type = bh[0] & 0x7f;
        // Block lengths are 24-bit big-endian, unlike the little-endian lengths inside the comment
        // block that le32() reads.
        const uint32_t length = ((uint32_t) bh[1] << 16) | ((uint32_t) bh[2] << 8) | bh[3];
        // Taken before the body is read, so it marks the next block header.
        const auto next = in.getPosition() + (int64_t) length;
        if (type == 4 && length <= maxCommentBytes)
        {
            std::vector<uint8_t> data (length);
            if (in.read (data.data(), (int) length) != (int) length)
                return 0;
            size_t at = 0;
            // The sum is made in 64 bits so that a huge length cannot wrap: with at = 4 and n =
            // 0xffffffff it is 4294967299, which is refused. Each length must pass this before at
            // moves on.
            auto fits = [&] (uint64_t n) { return (uint64_t) at + n <= data.size(); };
            if (! fits (4))
                return 0;
            const uint32_t vendor = le32 (data.data());
            at = 4;
            // Covers the vendor text and the four-byte comment count behind it in one test.
            if (! fits ((uint64_t) vendor + 4))
                return 0;
            at += vendor;
            const uint32_t count = le32 (data.data() + at);
            at += 4;
            for (uint32_t i = 0; i < count && fits (4); ++i)
            {
                const uint32_t n = le32 (data.data() + at);
                at += 4;
                if (! fits (n))
                    return 0;
                // Bytes, not text: a comment need not be valid UTF-8.
                const std::string comment ((const char*) data.data() + at, n);
                at += n;
                const auto eq = comment.find ('=');
                // Field names in these comments ignore case; an entry without '=' is passed over.
                if (eq == std::string::npos
                    || ! juce::String (comment.substr (0, eq)).equalsIgnoreCase ("WAVEFORMATEXTENSIBLE_CHANNEL_MASK"))
                    continue;
                const auto value = juce::String (comment.substr (eq + 1)).trim();
                const auto digits = value.substring (2);
                // Eight hex digits fill the 32-bit result, so longer values are refused. "0x3F"
                // leaves "3F" and returns 63, which is bits 0 to 5.
                if (! value.startsWithIgnoreCase ("0x") || digits.isEmpty() || digits.length() > 8
                    || ! digits.containsOnly ("0123456789abcdefABCDEF"))
                    return 0;
                return (uint32_t) digits.getHexValue64();
            }
            // The search ends with the first comment block it parses, even when that block has no
            // mask.
            return 0;
        }
        if (last || ! in.setPosition (next))
            return 0;
    }
    return 0;
}

// Whether a WAV file's format chunk is the extensible one, which carries a channel mask.
bool wavHasChannelMask (const juce::File& file)
{
    juce::FileInputStream in (file);
    uint8_t head[12];
    // Only the form type at offset 8 is compared, so the container id before it may be RIFF or a
    // variant such as RF64.
    if (! in.openedOk() || in.read (head, 12) != 12 || std::memcmp (head + 8, "WAVE", 4) != 0)
        return false;
    constexpr int maxChunks = 64;
    for (int chunk = 0; chunk < maxChunks; ++chunk)
    {
        // Eight bytes for the chunk's id and size, two more for the format tag.
        uint8_t ch[10];
        if (in.read (ch, 8) != 8)
            return false;
        const auto size = (int64_t) le32 (ch + 4);
        // The extensible tag 0xFFFE is stored low byte first, hence fe then ff. The first format
        // chunk decides the answer.
        if (std::memcmp (ch, "fmt ", 4) == 0)
            return size >= 2 && in.read (ch + 8, 2) == 2 && ch[8] == 0xfe && ch[9] == 0xff;
        // Chunks are padded to an even length, and the pad byte is not part of the size: a size of
        // 5 moves on by 6.
        if (! in.setPosition (in.getPosition() + size + (size & 1)))
            return false;
    }
    return false;
}

// Channels take the set bits from the lowest up. Mask 0x7 with two channels gives left and right
// and drops the centre; mask 0x3 with four channels gives left, right and two unknowns, so the
// count always matches.
ChannelOrder orderOfMask (uint32_t mask, int channels)
{
    ChannelOrder order;
    for (int bit = 0; bit < 32 && (int) order.size() < channels; ++bit)
        if ((mask & (1u << bit)) != 0)
            order.push_back (speakerOfMaskBit (bit));
    while ((int) order.size() < channels)
        order.push_back (Ch::unknown);
    return order;
}

// Vorbis I lays out 3 to 8 channels front left, centre, front right first.
ChannelOrder vorbisOrder (int n)
{
    // With six channels the LFE comes last here but fourth in the default order, so mixing the two
    // up would send bass to a surround. One, two and more than eight channels use the default.
    switch (n)
    {
        case 3: return { Ch::left, Ch::centre, Ch::right };
        case 4: return { Ch::left, Ch::right, Ch::leftSurround, Ch::rightSurround };
        case 5: return { Ch::left, Ch::centre, Ch::right, Ch::leftSurround, Ch::rightSurround };
        case 6: return { Ch::left, Ch::centre, Ch::right, Ch::leftSurround, Ch::rightSurround, Ch::LFE };
        case 7: return { Ch::left, Ch::centre, Ch::right, Ch::leftSurroundSide, Ch::rightSurroundSide, Ch::centreSurround, Ch::LFE };
        case 8: return { Ch::left, Ch::centre, Ch::right, Ch::leftSurroundSide, Ch::rightSurroundSide,
                         Ch::leftSurround, Ch::rightSurround, Ch::LFE };
        default: return defaultChannelOrder (n);
    }
}
} // namespace

// The listed orders follow rising mask bits; seven channels, for instance, use bits 0 to 3, then
// 8, 9 and 10. Above eight channels every entry is unknown, and a count of zero or less gives an
// empty order.
ChannelOrder defaultChannelOrder (int n)
{
    switch (n)
    {
        case 1: return { Ch::centre };
        case 2: return { Ch::left, Ch::right };
        case 3: return { Ch::left, Ch::right, Ch::centre };
        case 4: return { Ch::left, Ch::right, Ch::leftSurround, Ch::rightSurround };
        case 5: return { Ch::left, Ch::right, Ch::centre, Ch::leftSurround, Ch::rightSurround };
        case 6: return { Ch::left, Ch::right, Ch::centre, Ch::LFE, Ch::leftSurround, Ch::rightSurround };
        case 7: return { Ch::left, Ch::right, Ch::centre, Ch::LFE, Ch::centreSurround, Ch::leftSurroundSide, Ch::rightSurroundSide };
        case 8: return { Ch::left, Ch::right, Ch::centre, Ch::LFE, Ch::leftSurround, Ch::rightSurround,
                         Ch::leftSurroundSide, Ch::rightSurroundSide };
        default: return ChannelOrder ((size_t) juce::jmax (0, n), Ch::unknown);
    }
}

Ch speakerOfMaskBit (int bit)
{
    // Bits 0 to 17 are WAV's speakers, which the framework's types 1 to 18 follow one for one.
    if (bit >= 0 && bit < 18)
        return (Ch) (bit + 1);
    // Bits from 32 up do not fit the 32-bit masks of orderOfMask(); they can only come from the
    // channel ids that channelOrderOf() passes in. Several positions share a speaker with a main
    // channel, so an order may name the same speaker twice.
    switch (bit)
    {
        case 29: return Ch::left;          // stereo downmix left
        case 30: return Ch::right;
        case 31: return Ch::wideLeft;
        case 32: return Ch::wideRight;
        case 33: return Ch::leftSurround;  // surround direct
        case 34: return Ch::rightSurround;
        case 35: return Ch::LFE2;
        case 36: return Ch::topSideLeft;
        case 37: return Ch::topSideRight;
        case 38: return Ch::centre;        // bottom front
        case 39: return Ch::left;
        case 40: return Ch::right;
        default: return Ch::unknown;
    }
}

ChannelOrder channelOrderOf (juce::AudioFormatReader& reader)
{
    const int n = (int) reader.numChannels;
    ChannelOrder order;
    if (auto* ffmpeg = dynamic_cast<CoreAudioAudioFormat::CoreAudioReader*> (&reader))
    {
        // An id without a speaker still adds an unknown entry, which keeps the later channels at
        // their own index.
        for (auto id : ffmpeg->getChannelIds())
            order.push_back (speakerOfMaskBit (id));
    }
    else if (auto* dsd = dynamic_cast<DsdAudioFormatReader*> (&reader))
    {
        order = orderOfDsdiffIds (dsd->getChannelIds());
        if ((int) order.size() != n)
            order = orderOfSet (reader.getChannelLayout());
    }
    else if (reader.getFormatName() == "WAV file")
    {
        // For a plain header the framework makes up a layout (SDDS for seven and eight
        // channels, an LFE taken for a surround): such a file names no speaker.
        auto* file = dynamic_cast<juce::FileInputStream*> (reader.input);
        // The header can only be looked at when the reader's input is a file stream; for another
        // input the framework's layout is used as it is. A plain header leaves the order empty,
        // and the default below fills it.
        if (file == nullptr || wavHasChannelMask (file->getFile()))
            order = orderOfSet (reader.getChannelLayout());
    }
    else if (reader.getFormatName() == "FLAC file")
    {
        // The framework's FLAC reader keeps none of the file's comments: they are read here, from
        // the file itself, so the decoder's own stream is left where it is.
        if (auto* file = dynamic_cast<juce::FileInputStream*> (reader.input))
            if (const auto mask = flacChannelMask (file->getFile()); mask != 0)
                order = orderOfMask (mask, n);
    }
    else if (reader.getFormatName() == "Ogg-Vorbis file")
        order = vorbisOrder (n);

    // A file that names none of its speakers (a WAV whose mask is 0, a stream of no layout) is
    // taken to be in the usual order.
    if ((int) order.size() != n || ! namesAny (order))
        order = defaultChannelOrder (n);
    return order;
}

// Fills one weight per channel for each side, scaled so that each side sums to 1. For left, right,
// centre, LFE and two surrounds, the left side sums to 1 + 0.7071 + 0.7071 = 2.4142, which gives
// left 0.414, centre 0.293, left surround 0.293 and the rest 0. Both outputs are left empty when
// there is nothing to fold.
void stereoFoldShares (const ChannelOrder& order, std::vector<float>& left, std::vector<float>& right)
{
    left.clear();
    right.clear();
    if (order.size() <= 2)
        return;

    // One over the square root of two, about -3 dB.
    constexpr float h = 0.70710678f;
    for (auto c : order)
    {
        float l = 0.0f, r = 0.0f;
        switch (c)
        {
            case Ch::left: case Ch::leftCentre: case Ch::wideLeft:
                l = 1.0f; break;
            case Ch::right: case Ch::rightCentre: case Ch::wideRight:
                r = 1.0f; break;
            case Ch::centre: case Ch::topMiddle: case Ch::topFrontCentre:
                l = r = h; break;
            case Ch::centreSurround: case Ch::topRearCentre:
                l = r = 0.5f; break;
            case Ch::leftSurround: case Ch::leftSurroundSide: case Ch::leftSurroundRear:
            case Ch::topFrontLeft: case Ch::topRearLeft: case Ch::topSideLeft:
                l = h; break;
            case Ch::rightSurround: case Ch::rightSurroundSide: case Ch::rightSurroundRear:
            case Ch::topFrontRight: case Ch::topRearRight: case Ch::topSideRight:
                r = h; break;
            // These channels keep a weight of 0 but still get an entry, so the weights stay
            // aligned with the channel indices.
            default: // LFE, LFE2, ambisonic, discrete, unknown
                break;
        }
        left.push_back (l);
        right.push_back (r);
    }

    float sumL = 0.0f, sumR = 0.0f;
    for (size_t i = 0; i < left.size(); ++i)
    {
        sumL += left[i];
        sumR += right[i];
    }
    // A side that no speaker feeds, as with only unknown channels or only left ones, would mean
    // dividing by zero. Both lists are emptied, not just the silent one.
    if (sumL <= 0.0f || sumR <= 0.0f)
    {
        left.clear();
        right.clear();
        return;
    }
    // Dividing by the sum keeps channels that are all at full scale from adding up to more than
    // full scale.
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] /= sumL;
        right[i] /= sumR;
    }
}
} // namespace korvo
