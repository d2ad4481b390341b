#pragma once

// Every text a component paints, as it paints it: a software renderer that draws as usual and
// notes each run of glyphs (one line of one drawText, drawFittedText or glyph arrangement) with
// its fill colour, font, the box its glyphs cover in the picture and whether the clip cut them.

#include "KorvoPch.h"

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
    void fillRect (const juce::Rectangle<int>& r, bool replace) override { endRun(); juce::LowLevelGraphicsSoftwareRenderer::fillRect (r, replace); }
    void fillRect (const juce::Rectangle<float>& r) override { endRun(); juce::LowLevelGraphicsSoftwareRenderer::fillRect (r); }
    void fillRectList (const juce::RectangleList<float>& list) override { endRun(); juce::LowLevelGraphicsSoftwareRenderer::fillRectList (list); }
    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override { endRun(); juce::LowLevelGraphicsSoftwareRenderer::fillPath (p, t); }
    void drawImage (const juce::Image& im, const juce::AffineTransform& t) override { endRun(); juce::LowLevelGraphicsSoftwareRenderer::drawImage (im, t); }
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

// Paints `c` whole into a picture of its size through the recorder.
inline juce::Image paintRecorded (juce::Component& c, std::vector<DrawnRun>& runs)
{
    juce::Image picture (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true, juce::SoftwareImageType());
    {
        RecordingRenderer renderer (picture);
        {
            juce::Graphics g (renderer);
            c.paintEntireComponent (g, true);
        }
        renderer.finish();
        runs = std::move (renderer.runs);
    }
    return picture;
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
