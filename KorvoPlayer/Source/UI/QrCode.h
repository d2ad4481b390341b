#pragma once

#include "KorvoPch.h"

// QR code bitmaps of texts (links for phones). The encoding is the qrcodegen library's; this
// draws its modules, square and unsmoothed, on a light quiet zone. Message thread (any thread
// works: it touches no shared state).
class QRCodeGenerator
{
public:
    struct Options
    {
        int errorCorrection = 1; // 0 low, 1 medium, 2 quartile, 3 high; anything else is medium
        int moduleSize = 8;      // pixels per module; below 1 fails
        int margin = 4;          // quiet zone in modules; negative fails
        juce::Colour darkColour { 0xff000000 };
        juce::Colour lightColour { 0xffffffff };
        juce::Image logo;
        float logoScale = 0.2f; // edge of the logo's backing square / image edge, 0.05 to 0.3
    };

    // A square ARGB image of the code, or a null image when the text is empty, the options are
    // invalid or the text does not fit any symbol. Encoder errors never escape.
    static juce::Image generateImage (const juce::String& text, const Options& options);
};
