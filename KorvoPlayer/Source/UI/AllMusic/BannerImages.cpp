#include "UI/AllMusic/BannerImages.h"

namespace BannerImages
{
float aspectOf (const juce::Image& image)
{
    return image.getHeight() < 1 ? 1.0f : (float) image.getWidth() / (float) image.getHeight();
}

juce::Colour leftColumnMean (const juce::Image& image, juce::Colour fallback)
{
    if (image.getWidth() < 1 || image.getHeight() < 1)
        return fallback;
    juce::Image shared (image);
    const juce::Image::BitmapData data (shared, 0, 0, 1, image.getHeight(), juce::Image::BitmapData::readOnly);
    juce::int64 r = 0, g = 0, b = 0;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const auto c = data.getPixelColour (0, y);
        r += c.getRed();
        g += c.getGreen();
        b += c.getBlue();
    }
    const auto n = (juce::int64) image.getHeight();
    return juce::Colour ((juce::uint8) (r / n), (juce::uint8) (g / n), (juce::uint8) (b / n));
}

juce::Image cellThumb (const juce::Image& image, juce::Rectangle<int> cell)
{
    if (! image.isValid() || cell.isEmpty())
        return image;
    const auto factor = juce::jmax ((float) cell.getWidth() / (float) image.getWidth(), (float) cell.getHeight() / (float) image.getHeight());
    if (factor >= 0.8f)
        return image;
    const int w = juce::jmax (1, juce::roundToInt ((float) image.getWidth() * factor * 1.15f));
    const int h = juce::jmax (1, juce::roundToInt ((float) image.getHeight() * factor * 1.15f));
    return image.rescaled (w, h, juce::Graphics::highResamplingQuality);
}

juce::Image coverScaled (const juce::Image& image, int w, int h)
{
    juce::Image out (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
    if (! image.isValid())
        return out;
    juce::Graphics g (out);
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    const auto s = juce::jmax ((float) w / (float) image.getWidth(), (float) h / (float) image.getHeight());
    g.drawImageTransformed (image, juce::AffineTransform::scale (s).translated (((float) w - (float) image.getWidth() * s) / 2.0f,
                                                                                 ((float) h - (float) image.getHeight() * s) / 2.0f));
    return out;
}
juce::Image renderLayer (int w, int h, const std::function<void (juce::Graphics&)>& paint, int width)
{
    juce::Image out (juce::Image::ARGB, juce::jmax (1, width >= 0 ? juce::jmin (width, w) : w), juce::jmax (1, h), true);
    juce::Graphics g (out);
    juce::Path clip;
    clip.addRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 12.0f);
    g.reduceClipRegion (clip);
    paint (g);
    return out;
}

void drawLayer (juce::Graphics& g, const juce::Image& layer, float opacity)
{
    opacity = juce::jlimit (0.0f, 1.0f, opacity);
    if (opacity <= 0.0f || ! layer.isValid())
        return;
    g.setOpacity (opacity);
    g.drawImageAt (layer, 0, 0);
    g.setOpacity (1.0f);
}
} // namespace BannerImages
