#pragma once

// Every text a component paints, as it paints it: a software renderer that draws as usual and
// notes each run of glyphs (one line of one drawText, drawFittedText or glyph arrangement) with
// its fill colour, font, the box its glyphs cover in the picture and whether the clip cut them.
// While a PictureTexts is alive, the texts drawn into a cached picture (a text's or a card's)
// are noted too, and come out where the picture is drawn.

#include "KorvoPch.h"
#include "UI/Controls/PictureGraphics.h"

#include <map>
#include <vector>

namespace korvotest
{
struct DrawnRun
{
    juce::String text;            // read back from the glyphs ('?' for one no table knows)
    juce::Rectangle<int> box;     // the glyphs' bounds in the picture, cut to the clip
    juce::Rectangle<int> whole;   // the same before the cut
    juce::Colour colour;          // the fill, with the opacity of the layers it is drawn in
    juce::Font font;
    bool cutSideways = false;     // glyphs cut at the left or right by the clip
    bool inLayer = false;
    float layerOpacity = 1.0f;    // the opacity of the layers it is drawn in (below 1: fading)
    juce::Image painted;          // the box's pixels as this run left them
    size_t coversBefore = 0;      // the renderer's covers drawn before this run ended
};

class RecordingRenderer;

// What went into the cached pictures made while it is alive: their texts and covers, found again
// by the pixels a picture (or a piece of it, as getClippedImage gives) is drawn from.
class PictureTexts : public PictureWatcher
{
public:
    struct Picture
    {
        juce::Image image; // held, so its pixels are not reused by another picture
        const juce::uint8* pixels = nullptr;
        int lineStride = 0, pixelStride = 0;
        std::vector<DrawnRun> runs;
        std::vector<juce::Rectangle<int>> covers;
    };

    PictureTexts()
    {
        jassert (current == nullptr);
        current = this;
        setPictureWatcher (this);
    }
    ~PictureTexts() override
    {
        setPictureWatcher (nullptr);
        current = nullptr;
    }

    static PictureTexts* active() { return current; }

    std::unique_ptr<juce::LowLevelGraphicsContext> contextFor (const juce::Image& image) override;
    void pictureDone (const juce::Image& image, juce::LowLevelGraphicsContext& context) override;

    // The picture `image`'s pixels lie in, and where they start in it.
    const Picture* find (const juce::Image& image, juce::Point<int>& at) const
    {
        if (! image.isValid())
            return nullptr;
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        for (auto& p : pictures)
        {
            const auto offset = data.data - p.pixels;
            if (p.pixels == nullptr || offset < 0 || offset >= (std::ptrdiff_t) p.lineStride * p.image.getHeight())
                continue;
            at = { (int) (offset % p.lineStride) / p.pixelStride, (int) (offset / p.lineStride) };
            if (at.x + image.getWidth() <= p.image.getWidth() && at.y + image.getHeight() <= p.image.getHeight())
                return &p;
        }
        return nullptr;
    }

private:
    std::vector<Picture> pictures;
    static inline PictureTexts* current = nullptr;
};

// The characters a typeface draws for its glyph numbers, for reading runs back. Covers the
// scripts the language files use.
class GlyphReader
{
public:
    // Glyphs below 0 stand for the spaces between words (JUCE draws no glyph for them).
    juce::String read (const juce::Font& font, const std::vector<int>& glyphs)
    {
        auto face = font.getTypefacePtr();
        if (face == nullptr)
            return {};
        auto& table = tables[face.get()];
        if (table.empty())
            fill (*face, table);
        juce::String out;
        for (int g : glyphs)
        {
            if (g < 0)
            {
                out << " ";
                continue;
            }
            const auto found = table.find (g);
            out << (found != table.end() ? juce::String::charToString (found->second) : juce::String ("?"));
        }
        return out;
    }

private:
    static void fill (juce::Typeface& face, std::map<int, juce::juce_wchar>& table)
    {
        const std::pair<juce::juce_wchar, juce::juce_wchar> ranges[] = {
            { 0x20, 0x24F }, { 0x370, 0x3FF }, { 0x400, 0x4FF }, { 0x600, 0x6FF }, { 0xE00, 0xE7F },
            { 0x1E00, 0x1EFF }, { 0x2000, 0x206F }, { 0x2190, 0x21FF }, { 0x3000, 0x30FF }, { 0xAC00, 0xAD00 },
        };
        for (auto [from, to] : ranges)
            for (auto c = from; c <= to; ++c)
            {
                juce::Array<int> glyphs;
                juce::Array<float> offsets;
                face.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
                // The lower code point wins: an unknown character maps to the face's missing glyph.
                if (glyphs.size() == 1 && table.find (glyphs[0]) == table.end())
                    table[glyphs[0]] = c;
            }
    }

    std::map<juce::Typeface*, std::map<int, juce::juce_wchar>> tables;
};

class RecordingRenderer : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit RecordingRenderer (const juce::Image& target) : juce::LowLevelGraphicsSoftwareRenderer (target), image (target) {}

    std::vector<DrawnRun> runs;
    // Where something opaque was drawn, in order: what lies under it is hidden there.
    std::vector<juce::Rectangle<int>> covers;

    // Ends the open run; call once painting is done.
    void finish()
    {
        endRun();
        capturePending();
    }

    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        const auto& state = *stack;
        const auto& font = state.font;
        const auto colour = fillColour();
        const auto toDevice = state.transform.getTransformWith (
            juce::AffineTransform::scale (font.getHeight() * font.getHorizontalScale(), font.getHeight()).followedBy (t));
        const auto origin = juce::Point<float> (0.0f, 0.0f).transformedBy (toDevice);
        juce::Path outline;
        juce::Rectangle<float> bounds;
        if (auto face = font.getTypefacePtr(); face != nullptr && face->getOutlineForGlyph (glyph, outline) && ! outline.isEmpty())
            bounds = outline.getBoundsTransformed (toDevice);
        const auto clip = state.clip != nullptr ? state.clip->getClipBounds() : juce::Rectangle<int>();

        // A new run when the font, the colour, the clip or the line changes, or the pen goes back.
        const bool sameRun = open && font == runFont && colour == runColour && clip == runClip
                          && std::abs (origin.y - runBaseline) < 0.5f && origin.x >= lastX - 0.5f;
        if (! sameRun)
        {
            endRun();
            open = true;
            runFont = font;
            runColour = colour;
            runClip = clip;
            runBaseline = origin.y;
            glyphs.clear();
            inked = {};
            cut = false;
        }
        // A gap wider than a fifth of the height after the last glyph's ink is a space.
        if (sameRun && ! glyphs.empty() && origin.x - lastInkRight > font.getHeight() * 0.2f)
            glyphs.push_back (-1);
        lastX = origin.x;
        lastInkRight = bounds.isEmpty() ? origin.x : bounds.getRight();
        glyphs.push_back (glyph);
        if (! bounds.isEmpty())
        {
            const auto box = bounds.getSmallestIntegerContainer();
            inked = inked.isEmpty() ? box : inked.getUnion (box);
            // Shown in part: the clip takes a piece off its left or right (a line that runs out of
            // its box). Glyphs wholly outside are scrolled away, not cut.
            const auto kept = box.getIntersection (clip);
            if (! kept.isEmpty() && (kept.getX() > box.getX() || kept.getRight() < box.getRight())
                && kept.getY() <= box.getY() && kept.getBottom() >= box.getBottom())
                cut = true;
        }
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
    }

    // Any other drawing ends the run (what it draws may lie over it).
    void fillRect (const juce::Rectangle<int>& r, bool replace) override
    {
        endRun();
        noteCover (r.toFloat().transformedBy (stack->transform.getTransform()), replace);
        juce::LowLevelGraphicsSoftwareRenderer::fillRect (r, replace);
    }
    void fillRect (const juce::Rectangle<float>& r) override
    {
        endRun();
        noteCover (r.transformedBy (stack->transform.getTransform()), false);
        juce::LowLevelGraphicsSoftwareRenderer::fillRect (r);
    }
    void fillRectList (const juce::RectangleList<float>& list) override
    {
        endRun();
        for (auto& r : list)
            noteCover (r.transformedBy (stack->transform.getTransform()), false);
        juce::LowLevelGraphicsSoftwareRenderer::fillRectList (list);
    }
    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
    {
        endRun();
        noteCover (p.getBoundsTransformed (stack->transform.getTransformWith (t)), false);
        juce::LowLevelGraphicsSoftwareRenderer::fillPath (p, t);
    }
    void drawImage (const juce::Image& im, const juce::AffineTransform& t) override
    {
        endRun();
        const auto toDevice = stack->transform.getTransformWith (t);
        juce::Point<int> at;
        const auto* picture = PictureTexts::active() != nullptr ? PictureTexts::active()->find (im, at) : nullptr;
        if (picture == nullptr)
            noteCover (im.getBounds().toFloat().transformedBy (toDevice), false);
        const auto opacity = stack->fillType.getOpacity();
        juce::LowLevelGraphicsSoftwareRenderer::drawImage (im, t);
        if (picture != nullptr && opacity > 0.0f)
            carry (*picture, juce::Rectangle<int> (at.x, at.y, im.getWidth(), im.getHeight()), toDevice, opacity);
    }
    void drawLine (const juce::Line<float>& line) override { endRun(); juce::LowLevelGraphicsSoftwareRenderer::drawLine (line); }
    void beginTransparencyLayer (float opacity) override
    {
        endRun();
        layerAlpha.push_back (opacity);
        juce::LowLevelGraphicsSoftwareRenderer::beginTransparencyLayer (opacity);
    }
    void endTransparencyLayer() override
    {
        endRun();
        juce::LowLevelGraphicsSoftwareRenderer::endTransparencyLayer();
        if (! layerAlpha.empty())
            layerAlpha.pop_back();
        // What was drawn in the layer reaches the picture only now.
        if (layerAlpha.empty())
            capturePending();
    }

private:
    // A fill drawn nearly opaque hides what lies under it.
    void noteCover (juce::Rectangle<float> area, bool replace)
    {
        if (stack->clip == nullptr)
            return;
        const auto& fill = stack->fillType;
        float alpha = fill.isColour() ? fill.colour.getFloatAlpha()
                    : fill.isGradient() && fill.gradient != nullptr
                        ? juce::jmin (fill.gradient->getColour (0).getFloatAlpha(), fill.gradient->getColour (fill.gradient->getNumColours() - 1).getFloatAlpha()) * fill.getOpacity()
                        : fill.getOpacity();
        for (float a : layerAlpha)
            alpha *= a;
        if (! replace && alpha < 0.9f)
            return;
        const auto box = area.getSmallestIntegerContainer().getIntersection (stack->clip->getClipBounds());
        if (! box.isEmpty())
            covers.push_back (box);
    }

    // The texts and covers of the part `from` of a cached picture, drawn with `toDevice`.
    void carry (const PictureTexts::Picture& picture, juce::Rectangle<int> from, const juce::AffineTransform& toDevice, float opacity)
    {
        const auto clip = stack->clip != nullptr ? stack->clip->getClipBounds() : juce::Rectangle<int>();
        const auto place = [&] (juce::Rectangle<int> r)
        {
            return (r - from.getPosition()).toFloat().transformedBy (toDevice).getSmallestIntegerContainer();
        };
        size_t coverIndex = 0;
        const auto addCoversUpTo = [&] (size_t end)
        {
            for (; coverIndex < end && coverIndex < picture.covers.size(); ++coverIndex)
                if (auto box = place (picture.covers[coverIndex].getIntersection (from)).getIntersection (clip); ! box.isEmpty())
                    covers.push_back (box);
        };
        for (auto& inner : picture.runs)
        {
            addCoversUpTo (inner.coversBefore);
            if (! from.intersects (inner.box))
                continue;
            DrawnRun run = inner;
            run.whole = place (inner.whole);
            const auto shown = place (inner.box.getIntersection (from));
            run.box = shown.getIntersection (clip).getIntersection (image.getBounds());
            if (run.box.isEmpty())
                continue;
            run.colour = inner.colour.withMultipliedAlpha (opacity);
            for (float a : layerAlpha)
                run.colour = run.colour.withMultipliedAlpha (a), run.layerOpacity *= a;
            run.inLayer = inner.inLayer || ! layerAlpha.empty();
            // Cut at the side by where the picture lands, as a text drawn there would be.
            if (run.box.getX() > shown.getX() || run.box.getRight() < shown.getRight())
                run.cutSideways = run.cutSideways || (run.box.getY() <= shown.getY() && run.box.getBottom() >= shown.getBottom());
            run.painted = {};
            run.coversBefore = covers.size();
            runs.push_back (run);
            if (layerAlpha.empty())
                capture (runs.back());
            else
                pending.push_back (runs.size() - 1);
        }
        addCoversUpTo (picture.covers.size());
    }

    juce::Colour fillColour() const
    {
        const auto& fill = stack->fillType;
        auto colour = fill.isColour() ? fill.colour
                    : fill.isGradient() && fill.gradient != nullptr ? fill.gradient->getColourAtPosition (0.5).withMultipliedAlpha (fill.getOpacity())
                                                                    : juce::Colours::transparentBlack;
        for (float a : layerAlpha)
            colour = colour.withMultipliedAlpha (a);
        return colour;
    }

    void endRun()
    {
        if (! open)
            return;
        open = false;
        if (inked.isEmpty())
            return;
        DrawnRun run;
        run.text = reader.read (runFont, glyphs);
        run.whole = inked;
        run.box = inked.getIntersection (runClip).getIntersection (image.getBounds());
        run.colour = runColour;
        run.font = runFont;
        run.cutSideways = cut;
        run.coversBefore = covers.size();
        run.inLayer = ! layerAlpha.empty();
        for (float a : layerAlpha)
            run.layerOpacity *= a;
        if (run.box.isEmpty())
            return;
        runs.push_back (run);
        if (layerAlpha.empty())
            capture (runs.back());
        else
            pending.push_back (runs.size() - 1);
    }

    void capture (DrawnRun& run) { run.painted = image.getClippedImage (run.box).createCopy(); }

    void capturePending()
    {
        for (auto index : pending)
            capture (runs[index]);
        pending.clear();
    }

    juce::Image image;
    GlyphReader reader;
    std::vector<float> layerAlpha;
    std::vector<size_t> pending;
    bool open = false, cut = false;
    juce::Font runFont;
    juce::Colour runColour;
    juce::Rectangle<int> runClip, inked;
    float runBaseline = 0.0f, lastX = 0.0f, lastInkRight = 0.0f;
    std::vector<int> glyphs;
};

inline std::unique_ptr<juce::LowLevelGraphicsContext> PictureTexts::contextFor (const juce::Image& image)
{
    return std::make_unique<RecordingRenderer> (image);
}

inline void PictureTexts::pictureDone (const juce::Image& image, juce::LowLevelGraphicsContext& context)
{
    auto* recorder = dynamic_cast<RecordingRenderer*> (&context);
    if (recorder == nullptr)
        return;
    recorder->finish();
    Picture p;
    p.image = image;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    p.pixels = data.data;
    p.lineStride = data.lineStride;
    p.pixelStride = data.pixelStride;
    p.runs = std::move (recorder->runs);
    p.covers = std::move (recorder->covers);
    // A picture drawn again in the same pixels replaces the old one.
    pictures.erase (std::remove_if (pictures.begin(), pictures.end(), [&] (const Picture& old) { return old.pixels == p.pixels; }), pictures.end());
    pictures.push_back (std::move (p));
}

// JUCE keeps the last 128 layouts of each of drawText, drawFittedText and drawSingleLineText,
// found by the font's name and size, not by the face behind the name: one made while a name fell
// back to another face (before a test loaded the player's faces, or after a window released them)
// would be drawn again as it was, cut or ended with an ellipsis. Other texts push them all out.
inline void forgetCachedTextLayouts()
{
    juce::Image scratch (juce::Image::ARGB, 4, 4, true, juce::SoftwareImageType());
    juce::Graphics g (scratch);
    for (int i = 0; i < 130; ++i)
    {
        const auto text = juce::String::charToString ((juce::juce_wchar) 0x2063) + juce::String (i);
        g.drawText (text, 0, 0, 4, 4, juce::Justification::left, false);
        g.drawFittedText (text, 0, 0, 4, 4, juce::Justification::left, 1);
        g.drawSingleLineText (text, 0, 2);
    }
}

// Paints `c` whole into a picture of its size through the recorder, with where something opaque
// was drawn (in order; a run's coversBefore counts those before it). Texts are laid out afresh in
// the faces their names give now.
inline juce::Image paintRecorded (juce::Component& c, std::vector<DrawnRun>& runs, std::vector<juce::Rectangle<int>>& covers)
{
    forgetCachedTextLayouts();
    juce::Image picture (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true, juce::SoftwareImageType());
    {
        RecordingRenderer renderer (picture);
        {
            juce::Graphics g (renderer);
            c.paintEntireComponent (g, true);
        }
        renderer.finish();
        runs = std::move (renderer.runs);
        covers = std::move (renderer.covers);
    }
    return picture;
}

inline juce::Image paintRecorded (juce::Component& c, std::vector<DrawnRun>& runs)
{
    std::vector<juce::Rectangle<int>> covers;
    return paintRecorded (c, runs, covers);
}

// Whether the run is still seen in the finished picture: the pixels of its box are as it left
// them (within a few levels), so nothing was painted over it.
inline bool stillSeen (const DrawnRun& run, const juce::Image& finished)
{
    if (! run.painted.isValid())
        return false;
    int changed = 0, total = 0;
    for (int y = 0; y < run.box.getHeight(); ++y)
        for (int x = 0; x < run.box.getWidth(); ++x)
        {
            const auto a = run.painted.getPixelAt (x, y), b = finished.getPixelAt (run.box.getX() + x, run.box.getY() + y);
            ++total;
            if (std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()),
                            std::abs (a.getAlpha() - b.getAlpha()) }) > 8)
                ++changed;
        }
    return total > 0 && changed * 10 <= total;
}
} // namespace korvotest

namespace korvotest
{
// Two texts drawn one over the other: their inked boxes share a piece at least a third of the
// shorter text's height both high and wide (a glyph's worth, not two lines' ascenders and
// descenders touching), nothing opaque drawn after the first lies over that piece (a panel
// opened over a list hides the list's texts), neither is fading, and they are not one text drawn
// twice a pixel or two apart (a shadow or a glow). Gives the pairs' indices, first drawn first.
inline std::vector<std::pair<size_t, size_t>> overlappingRuns (const std::vector<DrawnRun>& runs, const std::vector<juce::Rectangle<int>>& covers)
{
    const auto counts = [] (const DrawnRun& r)
    {
        return r.text.removeCharacters (" \t\r\n").isNotEmpty() && r.colour.getAlpha() > 0 && r.layerOpacity >= 0.999f;
    };
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i < runs.size(); ++i)
    {
        const auto& a = runs[i];
        if (! counts (a))
            continue;
        for (size_t j = i + 1; j < runs.size(); ++j)
        {
            const auto& b = runs[j];
            if (! counts (b) || ! a.box.intersects (b.box))
                continue;
            const auto shared = a.box.getIntersection (b.box);
            const int least = juce::jmax (2, juce::jmin (a.box.getHeight(), b.box.getHeight()) / 3);
            if (shared.getHeight() < least || shared.getWidth() < least)
                continue;
            if (a.text == b.text && std::abs (a.box.getX() - b.box.getX()) <= 2 && std::abs (a.box.getY() - b.box.getY()) <= 2)
                continue;
            const auto area = [] (juce::Rectangle<int> r) { return (juce::int64) r.getWidth() * r.getHeight(); };
            bool hidden = false;
            for (size_t k = a.coversBefore; k < covers.size() && ! hidden; ++k)
                hidden = area (covers[k].getIntersection (shared)) * 2 >= area (shared);
            if (! hidden)
                out.emplace_back (i, j);
        }
    }
    return out;
}
} // namespace korvotest
