#include "Compat/CachedShadow.h"

CachedShadow::CachedShadow (juce::Colour c, int r, juce::Point<int> o, int s)
    : colour (c), radius (juce::jmax (0, r)), offset (o), spread (juce::jmax (0, s))
{
}

void CachedShadow::setRadius (int r)
{
    r = juce::jmax (0, r);
    dirty |= (r != radius);
    radius = r;
}

void CachedShadow::setOffset (juce::Point<int> o)
{
    dirty |= (o != offset);
    offset = o;
}

void CachedShadow::setSpread (int s)
{
    s = juce::jmax (0, s);
    dirty |= (s != spread);
    spread = s;
}

void CachedShadow::render (juce::Graphics& g, const juce::Path& path)
{
    if (path.isEmpty())
        return;

    if (dirty || ! (path == cachedPath))
    {
        cachedPath = path;
        dirty = false;

        auto shape = path;
        if (spread > 0)
        {
            juce::Path grown;
            juce::PathStrokeType ((float) spread * 2.0f).createStrokedPath (grown, path);
            shape.addPath (grown);
            shape.setUsingNonZeroWinding (true);
        }

        const auto area = shape.getBounds().getSmallestIntegerContainer().expanded (radius + 2);
        cachedOrigin = area.getPosition();
        cachedImage = juce::Image (juce::Image::SingleChannel, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), true);
        {
            juce::Graphics ig (cachedImage);
            auto local = shape;
            local.applyTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()));
            if (radius > 0)
                juce::DropShadow (juce::Colours::white, radius, {}).drawForPath (ig, local);
            else
            {
                ig.setColour (juce::Colours::white);
                ig.fillPath (local);
            }
        }
        ++renders;
    }

    g.setColour (colour);
    g.drawImageAt (cachedImage, cachedOrigin.x + offset.x, cachedOrigin.y + offset.y, true);
}
