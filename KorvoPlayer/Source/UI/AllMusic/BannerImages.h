#pragma once

#include "KorvoPch.h"

// Picture helpers shared by the detail banners.
namespace BannerImages
{
// Called by a banner's worker thread as it starts a job: it runs at the lowest priority, so on a
// single core the message thread's frames come first and the worker takes what they leave.
void yieldToTheWindow();

// Width over height; 1 for a picture less than a pixel high.
float aspectOf (const juce::Image& image);

// Opaque mean colour of the leftmost pixel column; the fallback for a picture without pixels.
juce::Colour leftColumnMean (const juce::Image& image, juce::Colour fallback);

// The picture scaled once to about a cell's size (a little larger, for hover growth), so a frame
// draws a small image; the picture itself when it is not much larger than the cell.
juce::Image cellThumb (const juce::Image& image, juce::Rectangle<int> cell);

// The picture scaled to cover w x h and centred, cut to w x h.
juce::Image coverScaled (const juce::Image& image, int w, int h);
// One layer of a banner painted once into an image of w x h, clipped to the banner's rounded
// outline (radius 12): a frame then draws it at its opacity without a path clip.
// Only the leftmost `width` columns are kept when width is given (a layer that covers less).
juce::Image renderLayer (int w, int h, const std::function<void (juce::Graphics&)>& paint, int width = -1);

// Draws a layer at an opacity (nothing at 0).
void drawLayer (juce::Graphics& g, const juce::Image& layer, float opacity);

// A layer of a stack and the opacity drawLayer would draw it at; a null or invalid image is left
// out, unless a solid colour is given: then the layer is that colour over the whole stack, as
// fillAll with the colour at this opacity paints it.
struct StackedLayer
{
    const juce::Image* image = nullptr;
    float opacity = 1.0f;
    juce::Colour solid {};
};

// Layers that drawLayer would draw one over the other each frame, merged into one picture: a
// frame then blends one full-size image over the page instead of one per layer. The merged
// picture is made again only when a layer or an opacity step changes, and drawing it gives what
// the separate draws give within a few levels of rounding. While only the opacities change from
// one draw to the next (a fade), a picture would serve one frame only: the layers are then
// blended onto the frame row by row instead, where the frame is a plain image. Message thread only.
class LayerStack
{
public:
    // Draws the layers, bottom first.
    void draw (juce::Graphics& g, std::initializer_list<StackedLayer> layers);
    // The merged picture of the last draw (for tests).
    const juce::Image& getMerged() const noexcept { return merged; }
    void clear();

private:
    struct Entry
    {
        juce::Image image; // held, so a new layer never takes an old one's address
        juce::uint32 solid = 0;
        int step = 0;
        bool operator== (const Entry& o) const { return image == o.image && solid == o.solid && step == o.step; }
    };
    juce::Image merged;
    std::vector<Entry> key;       // the layers last merged
    std::vector<Entry> lastDrawn; // the layers of the last draw
};

// The painted forms of one collage cell, made when first drawn. A resting cell is painted once,
// turned and scaled, into an image of the pixels it covers and drawn unscaled; a moving one is
// its rounded, bordered picture drawn through one transform instead of a rotated path clip.
struct TileCache
{
    juce::Image moving;
    float movingScale = 0.0f;
    juce::Image resting[2]; // at scale 1, and at the last other scale (hover)
    juce::Point<int> restingOrigin[2];
    float restingAngle[2] {}, restingScale[2] {};
};

// One picture of a collage: where it sits, how it is turned, and its painted forms.
struct CollageCell
{
    juce::Image image;
    juce::Rectangle<int> bounds;
    float rotation = 0.0f;
    juce::Image thumb; // the image drawn into bounds at the cell's size: painting never scales a full picture
    mutable TileCache tiles; // its painted forms, made when first drawn
};

// Makes a cell's moving picture and its resting ones (at scale 1 and at hoverScale) ahead of the
// frames that draw them.
void prepareCell (TileCache& cache, const juce::Image& picture, juce::Rectangle<int> cell, float angle, float hoverScale = 1.0f);

// Draws a collage cell as BannerPaintHelpers::drawCollageCell (picture, cell, angle, scale,
// alpha, 0.25 * alpha) does, from the cache. `resting` says the cell holds this pose for more
// than a frame.
void drawCachedCell (juce::Graphics& g, TileCache& cache, const juce::Image& picture, juce::Rectangle<int> cell, float angle, float scale,
                     float alpha, bool resting);

// Hands a banner the pointer events of its nested children (the text boxes, the buttons), so it
// sees the pointer anywhere on it. Listening to itself for them instead, it would also hear each
// of its own events a second time (the framework calls a component's listeners after the
// component itself), and one click on a picture would open the lightbox twice.
class NestedPointerForwarder : public juce::MouseListener
{
public:
    explicit NestedPointerForwarder (juce::Component& banner) : owner (banner) { owner.addMouseListener (this, true); }
    ~NestedPointerForwarder() override { owner.removeMouseListener (this); }

    void mouseMove (const juce::MouseEvent& e) override
    {
        if (e.eventComponent != &owner)
            owner.mouseMove (e);
    }
    void mouseExit (const juce::MouseEvent& e) override
    {
        if (e.eventComponent != &owner)
            owner.mouseExit (e);
    }
    void mouseDown (const juce::MouseEvent& e) override
    {
        if (e.eventComponent != &owner)
            owner.mouseDown (e);
    }

private:
    juce::Component& owner;
    JUCE_DECLARE_NON_COPYABLE (NestedPointerForwarder)
};

// Whether a banner makes and keeps its pictures. Wanted at first; a change asks for them again
// or drops them.
class PicturesWanted
{
public:
    bool get() const noexcept { return wanted; }

    template <typename Ask, typename Drop>
    void set (bool shouldBeWanted, Ask&& ask, Drop&& drop)
    {
        if (shouldBeWanted == wanted)
            return;
        wanted = shouldBeWanted;
        if (wanted)
            ask();
        else
            drop();
    }

private:
    bool wanted = true;
};

// A banner's one worker thread for its layers. A request drops an older one still queued; one
// already being made runs on, and `wanted` passes it over when it lands. `make` runs on the worker
// (niced, see yieldToTheWindow), `wanted` and `land` on the message thread while the banner lives. With
// afterThisTurn the job is queued after the current message: a frame painted in that turn (the
// banner just sized) does not share the core with the worker, whose page faults held the frame's
// allocations up by whole ticks.
class LayerWorker
{
public:
    ~LayerWorker();

    template <typename Banner>
    void submit (Banner& banner, std::function<bool (Banner&)> wanted, std::function<void()> make, std::function<void (Banner&)> land,
                 bool afterThisTurn = false)
    {
        juce::Component::SafePointer<Banner> safe (&banner);
        queue ([safe, wanted] { return safe != nullptr && wanted (*safe); }, std::move (make),
               [safe, wanted, land]
               {
                   if (safe != nullptr && wanted (*safe))
                       land (*safe);
               },
               afterThisTurn);
    }

private:
    void queue (std::function<bool()> wanted, std::function<void()> make, std::function<void()> land, bool afterThisTurn);

    // Shared (weakly) with the calls queued for after this turn, which may run after the worker is gone.
    std::shared_ptr<juce::ThreadPool> pool;
};
} // namespace BannerImages
