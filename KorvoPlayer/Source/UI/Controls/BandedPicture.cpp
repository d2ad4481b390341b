#include "UI/Controls/BandedPicture.h"

BandedPicture::BandedPicture (juce::Component& c, int height, int most)
    : owner (c), bandHeight (juce::jmax (16, height)), maxBands (juce::jmax (2, most)), knownPosition (c.getPosition())
{
    owner.addComponentListener (this);
}

BandedPicture::~BandedPicture()
{
    if (! ownerGone)
        owner.removeComponentListener (this);
}

void BandedPicture::componentMovedOrResized (juce::Component&, bool, bool)
{
    knownPosition = owner.getPosition();
}

void BandedPicture::componentBeingDeleted (juce::Component&)
{
    // The owner's listener list goes before the picture it owns.
    owner.removeComponentListener (this);
    ownerGone = true;
}

namespace bandedpicture_detail
{
// Copies the pixels of `from` at `source` into `to` at `destination` (both ARGB).
void copyPixels (juce::Image from, juce::Point<int> source, juce::Image& to, juce::Rectangle<int> destination)
{
    const juce::Image::BitmapData src (from, source.x, source.y, destination.getWidth(), destination.getHeight(),
                                       juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (to, destination.getX(), destination.getY(), destination.getWidth(), destination.getHeight(),
                                 juce::Image::BitmapData::writeOnly);
    const auto bytes = (size_t) (destination.getWidth() * dst.pixelStride);
    for (int y = 0; y < destination.getHeight(); ++y)
        std::memcpy (dst.getLinePointer (y), src.getLinePointer (y), bytes);
}
} // namespace bandedpicture_detail

void BandedPicture::paint (juce::Graphics& g)
{
    const float alpha = owner.getAlpha();
    // Other pixel scales are painted straight: bands would meet at fractions of a pixel.
    const bool direct = (paintDirectly != nullptr && paintDirectly()) || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f;
    if (direct)
    {
        invalidateAll();
        owner.paintEntireComponent (g, false);
        return;
    }
    if (alpha <= 0.0f)
        return; // as the framework paints a fully transparent component: not at all

    const auto bounds = owner.getLocalBounds();
    if (bounds != laidOutBounds)
    {
        bands.clear();
        laidOutBounds = bounds;
    }
    checkLayout();
    const auto clip = g.getClipBounds().getIntersection (bounds);
    if (clip.isEmpty())
        return;

    ++frame;
    // What the frame shows and no band holds is painted at once, in one pass of the component.
    struct Work
    {
        Band* band;
        int top;
        juce::Rectangle<int> needed;
        juce::RectangleList<int> toPaint;
    };
    std::vector<Work> work;
    juce::RectangleList<int> dirty;
    for (int b = clip.getY() / bandHeight; b <= (clip.getBottom() - 1) / bandHeight; ++b)
    {
        const int top = b * bandHeight;
        const auto needed = clip.getIntersection ({ 0, top, bounds.getWidth(), bandHeight });
        if (needed.isEmpty())
            continue;
        auto& band = bands[b];
        band.lastUsed = frame;
        if (! band.image.isValid())
            band.image = juce::Image (juce::Image::ARGB, juce::jmax (1, bounds.getWidth()), bandHeight, true);
        juce::RectangleList<int> toPaint (needed);
        for (const auto& r : band.valid)
            toPaint.subtract (r);
        for (const auto& r : toPaint)
            dirty.addWithoutMerging (r);
        work.push_back ({ &band, top, needed, std::move (toPaint) });
    }

    if (! dirty.isEmpty())
    {
        const auto area = dirty.getBounds();
        if (scratch.getWidth() < area.getWidth() || scratch.getHeight() < area.getHeight())
            scratch = juce::Image (juce::Image::ARGB, juce::jmax (scratch.getWidth(), area.getWidth()),
                                   juce::jmax (scratch.getHeight(), area.getHeight()), false);
        auto local = dirty;
        local.offsetAll (-area.getX(), -area.getY());
        for (const auto& r : local)
            scratch.clear (r);
        {
            juce::Graphics sg (scratch);
            auto& lg = sg.getInternalContext();
            lg.clipToRectangleList (local);
            lg.setOrigin (-area.getPosition());
            owner.paintEntireComponent (sg, true);
        }
        for (auto& w : work)
        {
            for (const auto& r : w.toPaint)
                bandedpicture_detail::copyPixels (scratch, r.getPosition() - area.getPosition(), w.band->image, r.translated (0, -w.top));
            w.band->valid.add (w.needed);
            w.band->valid.consolidate();
        }
        ++bandPaints;
    }

    g.setColour (juce::Colours::black.withAlpha (alpha));
    for (const auto& w : work)
        g.drawImageAt (w.band->image.getClippedImage (w.needed.translated (0, -w.top)), w.needed.getX(), w.needed.getY());
    trim();
}

void BandedPicture::collectLayout (const juce::Component& c, juce::Point<int> offset, Layout& out)
{
    for (auto* child : c.getChildren())
    {
        if (! child->isVisible())
            continue;
        const auto r = child->getBoundsInParent() + offset;
        out.push_back ({ child, r });
        collectLayout (*child, r.getPosition(), out);
    }
}

void BandedPicture::checkLayout()
{
    // A child moved or resized while the window is hidden repaints nothing, so the bands would
    // keep it where it was: the places of all children are compared with the last frame's.
    Layout now;
    now.reserve (layout.size());
    collectLayout (owner, {}, now);
    if (now.size() != layout.size())
    {
        if (! layout.empty())
            invalidateAll();
    }
    else
    {
        for (size_t i = 0; i < now.size(); ++i)
        {
            if (now[i].first != layout[i].first)
            {
                invalidateAll();
                break;
            }
            if (now[i].second != layout[i].second)
            {
                invalidate (now[i].second);
                invalidate (layout[i].second);
            }
        }
    }
    layout = std::move (now);
}

void BandedPicture::trim()
{
    while ((int) bands.size() > maxBands)
    {
        auto oldest = bands.begin();
        for (auto it = bands.begin(); it != bands.end(); ++it)
            if (it->second.lastUsed < oldest->second.lastUsed)
                oldest = it;
        if (oldest->second.lastUsed == frame)
            return; // all in this frame's view
        bands.erase (oldest);
    }
}

bool BandedPicture::invalidateAll()
{
    // The framework marks all of a component that is moved while not on screen (a viewport
    // scrolled before its window shows), before its listeners hear of the move: its pixels do
    // not depend on where it sits.
    if (owner.getPosition() != knownPosition && owner.getLocalBounds() == laidOutBounds)
        return true;
    for (auto& [index, band] : bands)
        band.valid.clear();
    return true;
}

bool BandedPicture::invalidate (const juce::Rectangle<int>& area)
{
    for (auto& [index, band] : bands)
        if (area.getY() < (index + 1) * bandHeight && area.getBottom() > index * bandHeight)
            band.valid.subtract (area);
    return true;
}

void BandedPicture::releaseResources()
{
    bands.clear();
    scratch = {};
}
