#pragma once

#include "KorvoPch.h"

// A radio station's ICY title ("StreamTitle") as the faces that show a track read it. Stations
// send "Artist - Title" by convention; a title without the separator is the title alone.
struct StreamTitleParts
{
    juce::String artist, title;

    // Splits at the first " - "; when either side is empty the whole text (without the lone
    // separator) is the title. Surrounding white space goes.
    static StreamTitleParts split (const juce::String& icyTitle);
};
