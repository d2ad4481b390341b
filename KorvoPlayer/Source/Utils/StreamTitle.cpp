/*
 * Splits a station's title line into artist and title.
 */
#include "Utils/StreamTitle.h"

StreamTitleParts StreamTitleParts::split (const juce::String& icyTitle)
{
    const auto text = icyTitle.trim();
    StreamTitleParts parts;
    // Padded, so that a separator at either end ("Band - ") is still one.
    const auto padded = " " + text + " ";
    const int at = padded.indexOf (" - ");
    if (at >= 0)
    {
        parts.artist = padded.substring (0, at).trim();
        parts.title = padded.substring (at + 3).trim();
        if (parts.artist.isNotEmpty() && parts.title.isNotEmpty())
            return parts;
        // One side is empty here, so joining them yields the other: "Band - " gives the title
        // "Band" and no artist.
        parts.title = parts.artist + parts.title;
        parts.artist = {};
        return parts;
    }
    parts.title = text;
    return parts;
}
