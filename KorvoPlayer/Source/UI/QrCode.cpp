/*
 * Encodes a text as a QR symbol and paints its dark modules as filled squares on a light image,
 * with an optional logo in the middle. Options are checked before encoding and the image size
 * before allocation, and each failure ends in a null image that callers have to test for.
 */
#include "UI/QrCode.h"

#include <qrcodegen/qrcodegen.hpp>

juce::Image QRCodeGenerator::generateImage (const juce::String& text, const Options& options)
{
    if (text.isEmpty() || options.moduleSize < 1 || options.margin < 0)
        return {};

    using Ecc = qrcodegen::QrCode::Ecc;
    static constexpr Ecc levels[] = { Ecc::LOW, Ecc::MEDIUM, Ecc::QUARTILE, Ecc::HIGH };
    const auto level = options.errorCorrection >= 0 && options.errorCorrection <= 3 ? levels[options.errorCorrection] : Ecc::MEDIUM;

    try
    {
        // Smallest version that fits, automatic mask, level boosted while the version holds.
        const auto code = qrcodegen::QrCode::encodeText (text.toRawUTF8(), level);
        const int n = code.getSize();
        // Computed in 64 bits because margin and module size have no upper limit of their own. A
        // symbol of 25 modules with margin 4 and module size 8 gives (25 + 8) * 8 = 264.
        const juce::int64 edge = ((juce::int64) n + 2 * (juce::int64) options.margin) * options.moduleSize;
        // Beyond this the image alone would take gigabytes: not a code anyone can scan.
        if (edge > 16384)
            return {};
        const int s = (int) edge;
        juce::Image image (juce::Image::ARGB, s, s, true);
        juce::Graphics g (image);
        g.setColour (options.lightColour);
        // The light fill also makes the quiet zone, so the loop draws dark modules only.
        g.fillAll();
        g.setColour (options.darkColour);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if (code.getModule (x, y))
                    g.fillRect ((options.margin + x) * options.moduleSize, (options.margin + y) * options.moduleSize,
                                options.moduleSize, options.moduleSize);

        if (options.logo.isValid())
        {
            // The backing square hides the modules beneath it, and a reader has to recover them
            // through error correction; hence the upper limit. At 0.2 on a 264 pixel image it is
            // 52.8 wide and starts at 105.6.
            const float r = juce::jlimit (0.05f, 0.3f, options.logoScale);
            const float b = r * (float) s;
            const float o = ((float) s - b) * 0.5f;
            g.setColour (options.lightColour);
            g.fillRoundedRectangle (o, o, b, b, 0.12f * b);
            const auto& logo = options.logo;
            if (logo.getWidth() >= 1 && logo.getHeight() >= 1)
            {
                // The logo keeps its proportions and is never enlarged: 100 x 50 in a 52.8 square
                // is scaled by 0.528 to 52.8 x 26.4 and then centred.
                const float k = juce::jmin (b / (float) logo.getWidth(), b / (float) logo.getHeight(), 1.0f);
                g.drawImageTransformed (logo, juce::AffineTransform::scale (k).translated (o + (b - (float) logo.getWidth() * k) * 0.5f,
                                                                                          o + (b - (float) logo.getHeight() * k) * 0.5f));
            }
        }
        return image;
    }
    catch (...)
    {
        return {};
    }
}
