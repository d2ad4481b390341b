/*
 * Turns fields already stored in a record into its display label, without opening the media file.
 * getQuality branches on isVideo: videos are classed by flags or picture size, other records by
 * audioQuality, where isLossyFormat can soften the wording.
 */
#include "Library/MusicFile.h"

bool MusicFile::isLossyFormat() const
{
    static const char* const lossy[] = { "MP3", "MP2", "AAC", "M4A", "OGG", "OGA", "WMA", "OPUS" };

    for (auto* name : lossy)
        if (format.equalsIgnoreCase (name))
            return true;

    return false;
}

namespace
{
juce::String videoResolutionLabel (int w, int h)
{
    // One side is enough, tested from the largest class down: 1920x800 is "1080pFHD" by its width,
    // while 640x360 and an unknown 0x0 get no label.
    if (w >= 7680 || h >= 4320) return "8KUHD";
    if (w >= 3840 || h >= 2160) return "4KUHD";
    if (w >= 2560 || h >= 1440) return "2KQHD";
    if (w >= 1920 || h >= 1080) return "1080pFHD";
    if (w >= 1280 || h >= 720)  return "720pHD";
    if (w >= 854 || h >= 480)   return "480pSD";
    return {};
}

juce::String audioQualityLabel (int quality, bool lossy)
{
    switch (quality)
    {
        // A lossy format is not called "High-Res", even when the reader classed it so.
        case MusicFile::qualityHighRes:          return lossy ? "HQ" : "High-Res";
        case MusicFile::qualityLossless:         return "Lossless";
        case MusicFile::qualityLowRes:           return "Low-Res";
        case MusicFile::qualityHighQualityLossy: return "HQ";
        default:                                 return {};
    }
}
} // namespace

juce::String MusicFile::getQuality() const
{
    juce::String label;

    if (isVideo)
    {
        // Brand names stay untranslated.
        if (isDolbyVision)
            return "Dolby Vision";
        if (isHdr)
            return "HDR";

        label = videoResolutionLabel (videoWidth, videoHeight);
    }
    else
    {
        label = audioQualityLabel (audioQuality, isLossyFormat());
    }

    return label.isEmpty() ? label : juce::translate (label);
}
