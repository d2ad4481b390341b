/*
 * Composes a 128 x 128 icon from the cover or the program's own icon, adds a ring for the playback
 * progress, and hands the result to the output callbacks. One static state holds those callbacks,
 * the cached base picture and what was last displayed, so an update with nothing new to show is
 * dropped before any drawing. An update from another thread is first posted to the message thread.
 */
#include "Platform/DockTile.h"
#include "Utils/AssetsManager.h"

namespace PlatformUtils
{
namespace
{
// The inset comes to 7.68 and the radius to 25.6, which leaves a tile of 112.64 on each side.
constexpr float kCanvas = 128.0f, kInset = 0.06f * 128.0f, kRadius = 0.2f * 128.0f;
// The ring inset is half the ring width, so the stroke's outer edge lies on the tile's edge.
constexpr float kRingInset = 3.2f, kRingWidth = 6.4f;

struct TileState
{
    juce::Image lastArt, displayedArt;
    // Makes the first update count as a cover change even without a cover, when the null image
    // would equal the empty displayedArt.
    bool displayedSet = false;
    double lastDisplayedProgress = -2.0;
    int lastPercent = -1;
    double lastDisplayTime = 0.0;
    juce::Image cachedArtwork, cachedBase;
    bool baseCached = false;
    int redraws = 0;
    DockTileOutput output;
};

TileState& tile()
{
    static TileState s;
    return s;
}

// Compares identity, not content: handles to the same pixel data are equal, and so are two null
// images. A cover redrawn in place is therefore not noticed.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    return a.getPixelData() == b.getPixelData();
}

juce::Image programIcon()
{
    auto& assets = AssetsManager::getInstance();
    return assets.icon256.isValid() ? assets.icon256 : assets.icon128;
}

juce::Rectangle<float> tileRect() { return { kInset, kInset, kCanvas - 2 * kInset, kCanvas - 2 * kInset }; }
} // namespace

juce::Image composeDockIconImage (const juce::Image& art, double progress)
{
    auto& s = tile();
    // The base is redrawn only for another cover; progress steps reuse it. baseCached covers the
    // first call without art, where a null image equals the empty cachedArtwork and no base exists
    // yet.
    if (! s.baseCached || ! sameImage (art, s.cachedArtwork))
    {
        s.cachedBase = juce::Image (juce::Image::ARGB, (int) kCanvas, (int) kCanvas, true);
        juce::Graphics g (s.cachedBase);
        juce::Path clip;
        clip.addRoundedRectangle (tileRect(), kRadius);
        g.reduceClipRegion (clip);
        const auto picture = art.isValid() ? art : programIcon();
        if (picture.isValid())
        {
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImage (picture, tileRect(), juce::RectanglePlacement::stretchToFit);
        }
        else
        {
            g.setColour (juce::Colours::darkgrey);
            g.fillRect (tileRect());
        }
        // Holding the image also keeps its pixel data alive, so a later cover cannot get the same
        // address and pass for this one.
        s.cachedArtwork = art;
        s.baseCached = true;
    }

    juce::Image result (juce::Image::ARGB, (int) kCanvas, (int) kCanvas, true);
    juce::Graphics g (result);
    g.drawImageAt (s.cachedBase, 0, 0);
    // No ring at 0, at 1 or outside that range; the negated form sends NaN this way too.
    if (! (progress > 0.0 && progress < 1.0))
        return result;

    const auto ring = tileRect().reduced (kRingInset);
    juce::Path outline;
    // The radius shrinks by the same inset, 25.6 - 3.2 = 22.4, so the ring's corners stay
    // concentric with the tile's.
    outline.addRoundedRectangle (ring, kRadius - kRingInset);
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.strokePath (outline, juce::PathStrokeType (kRingWidth));

    // The played part: the outline from its first point, in its own direction, cut at the length.
    const float total = outline.getLength();
    const float target = (float) progress * total;
    juce::Path arc;
    juce::PathFlatteningIterator it (outline, {}, 0.1f);
    float walked = 0.0f;
    bool started = false;
    while (it.next())
    {
        const juce::Line<float> seg (it.x1, it.y1, it.x2, it.y2);
        if (! started)
        {
            arc.startNewSubPath (seg.getStart());
            started = true;
        }
        const float len = seg.getLength();
        // The last segment is cut, not taken whole: with a target of 100, 96 already walked and a
        // segment of 10, the arc ends 4 along it.
        if (walked + len >= target)
        {
            arc.lineTo (seg.getPointAlongLine (target - walked));
            break;
        }
        arc.lineTo (seg.getEnd());
        walked += len;
    }
    if (! started)
        arc.addLineSegment ({ ring.getX() + kRadius - kRingInset, ring.getCentreY(), ring.getX() + kRadius - kRingInset, ring.getCentreY() }, 0.0f);
    g.setColour (juce::Colours::white);
    g.strokePath (arc, juce::PathStrokeType (kRingWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return result;
}

void updateDockTile (const juce::Image& art, double progress)
{
    // Without a message manager there is nowhere to post to, so the update runs on the calling
    // thread.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && ! mm->isThisTheMessageThread())
    {
        juce::MessageManager::callAsync ([art, progress] { updateDockTile (art, progress); });
        return;
    }

    auto& s = tile();
    const auto cover = art.isValid() ? art : juce::Image();
    s.lastArt = cover;
    const int percent = (int) (progress * 100.0 + 0.5);
    const double now = s.output.nowSeconds ? s.output.nowSeconds() : juce::Time::getMillisecondCounterHiRes() / 1000.0;

    const bool coverChanged = ! s.displayedSet || ! sameImage (cover, s.displayedArt);
    // A progress step is skipped only when it comes within half a second of the last redraw and
    // shows the same whole percent. After 0.421, a step to 0.423 is skipped at 0.2 s (both 42) but
    // drawn at 0.6 s, and 0.428 (43) is drawn at once.
    const bool progressChanged = progress != s.lastDisplayedProgress
                                 && ! (now - s.lastDisplayTime < 0.5 && percent == s.lastPercent);
    if (! coverChanged && ! progressChanged)
        return;

    const auto icon = composeDockIconImage (cover, progress);
    ++s.redraws;
    if (s.output.setIcon)
        s.output.setIcon (icon);
    // The flag is true for the same range in which the ring is drawn; the value itself is clamped
    // for the receiver.
    if (s.output.setProgress)
        s.output.setProgress (juce::jlimit (0.0, 1.0, progress), progress > 0.0 && progress < 1.0);

    // Recorded only after a redraw, so skipped steps are measured against what is on display, not
    // against the last request.
    s.lastDisplayTime = now;
    s.lastDisplayedProgress = progress;
    s.lastPercent = percent;
    s.displayedArt = cover;
    s.displayedSet = true;
}

// Replaces all the callbacks together, while the two setters below change one each. A new target
// receives nothing until the next update that redraws.
void setDockTileOutput (DockTileOutput output) { tile().output = std::move (output); }
void setDockTileIconTarget (std::function<void (const juce::Image&)> setIcon) { tile().output.setIcon = std::move (setIcon); }
void setDockTileProgressTarget (std::function<void (double, bool)> setProgress) { tile().output.setProgress = std::move (setProgress); }
int getDockTileRedrawCount() { return tile().redraws; }

void resetDockTileForTesting()
{
    // The callbacks are moved out first because the fresh state would wipe them; the caches, the
    // last displayed values and the redraw count do start over.
    auto output = std::move (tile().output);
    tile() = TileState();
    tile().output = std::move (output);
}
} // namespace PlatformUtils
