#include "Utils/AudioIO/ChannelOrder.h"

#include "Utils/AudioIO/CoreAudioAudioFormat.h"
#include "Utils/AudioIO/DsdAudioFormat.h"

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

bool namesAny (const ChannelOrder& order)
{
    for (auto c : order)
        if (c != Ch::unknown && c < Ch::discreteChannel0)
            return true;
    return false;
}

// Vorbis I lays out 3 to 8 channels front left, centre, front right first.
ChannelOrder vorbisOrder (int n)
{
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
        for (auto id : ffmpeg->getChannelIds())
            order.push_back (speakerOfMaskBit (id));
    }
    else if (dynamic_cast<DsdAudioFormatReader*> (&reader) != nullptr || reader.getFormatName() == "WAV file")
        order = orderOfSet (reader.getChannelLayout());
    else if (reader.getFormatName() == "Ogg-Vorbis file")
        order = vorbisOrder (n);

    // A file that names none of its speakers (a WAV whose mask is 0, a stream of no layout) is
    // taken to be in the usual order.
    if ((int) order.size() != n || ! namesAny (order))
        order = defaultChannelOrder (n);
    return order;
}

void stereoFoldShares (const ChannelOrder& order, std::vector<float>& left, std::vector<float>& right)
{
    left.clear();
    right.clear();
    if (order.size() <= 2)
        return;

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
    if (sumL <= 0.0f || sumR <= 0.0f)
    {
        left.clear();
        right.clear();
        return;
    }
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] /= sumL;
        right[i] /= sumR;
    }
}
} // namespace korvo
