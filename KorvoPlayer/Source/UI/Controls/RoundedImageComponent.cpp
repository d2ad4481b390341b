/*
 * Paints one cover inside a rounded or circular clip and turns pointer input into callbacks.
 * setImage drops the scaled copy, lays out a grid of tiles with random delays and starts a timer;
 * each tick repaints, and paint works out a tile's opacity from the time passed since the start.
 * The running timer itself marks the reveal as under way: once it stops, paint draws the whole
 * image in one go. Presses and drags share one flag that decides whether a release counts as a
 * click.
 */
#include "UI/Controls/RoundedImageComponent.h"
#include "Compat/Animation.h"
#include "UI/Theme/Theme.h"

namespace
{
// Needs a non-empty image, since it divides by both sides. A 400 by 200 image in a 100 by 100 area
// is scaled by 0.5 to 200 by 100 and shifted 50 to the left; the turn is applied after that, in
// component coordinates.
void drawCover (juce::Graphics& g, const juce::Image& image, float w, float h, const juce::AffineTransform& turn = {})
{
    const auto iw = (float) image.getWidth(), ih = (float) image.getHeight();
    const auto scale = juce::jmax (w / iw, h / ih);
    g.drawImageTransformed (image, juce::AffineTransform (scale, 0.0f, (w - iw * scale) / 2.0f, 0.0f, scale, (h - ih * scale) / 2.0f)
                                       .followedBy (turn));
}
} // namespace

RoundedImageComponent::RoundedImageComponent() = default;

RoundedImageComponent::~RoundedImageComponent()
{
    stopTimer();
}

void RoundedImageComponent::setImage (const juce::Image& newImage)
{
    setImage (newImage, juce::Random::getSystemRandom());
}

const juce::Image& RoundedImageComponent::coverAtSize (int w, int h)
{
    // The copy is checked by size only, so whatever replaces the image must also clear
    // scaledCover, as setImage does.
    if (! scaledCover.isValid() || scaledCover.getWidth() != w || scaledCover.getHeight() != h)
    {
        scaledCover = juce::Image (juce::Image::ARGB, w, h, true);
        juce::Graphics sg (scaledCover);
        drawCover (sg, image, (float) w, (float) h);
    }
    return scaledCover;
}

void RoundedImageComponent::setRotation (float radians)
{
    if (radians == rotation)
        return;
    rotation = radians;
    // The angle is kept for other shapes too, but only a circle is drawn with it.
    if (shape == 1)
        repaint();
}

void RoundedImageComponent::drawImage (juce::Graphics& g, float w, float h)
{
    // Drawn through a transform (a scaled window, a zoomed parent) the cover is filtered from
    // the original as before, so it stays sharp. A turning cover turns the picture kept at
    // its size: one resampling a frame, not a filter of the whole original.
    const bool turned = shape == 1 && rotation != 0.0f;
    const auto turn = turned ? juce::AffineTransform::rotation (rotation, w / 2.0f, h / 2.0f) : juce::AffineTransform();
    const int iw = getWidth(), ih = getHeight();
    if (iw > 0 && ih > 0 && std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) < 1.0e-4f)
    {
        if (turned)
            g.drawImageTransformed (coverAtSize (iw, ih), turn);
        else
            g.drawImageAt (coverAtSize (iw, ih), 0, 0);
    }
    else
        drawCover (g, image, w, h, turn);
}

void RoundedImageComponent::setImage (const juce::Image& newImage, juce::Random& random)
{
    image = newImage;
    scaledCover = {};
    if (tileRevealEnabled && image.isValid())
    {
        tiles.clearQuick();
        const auto rows = juce::jlimit (1, 16, tileRows), cols = juce::jlimit (1, 16, tileColumns);
        // With 4 rows and 3 columns, row 1 and column 2 give a tile at x 2/3, y 1/4. The places
        // are fractions, so a resize during the reveal needs no new tiles. One random number is
        // drawn per tile, row by row, so a seeded generator repeats the same pattern.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                tiles.add ({ (float) c / (float) cols, (float) r / (float) rows, 1.0f / (float) cols, 1.0f / (float) rows,
                             random.nextDouble() * maxTileDelayMs });
        revealStartMs = korvo::anim::Clock::nowMs();
        startTimer (16);
        repaint();
    }
    else
    {
        // Ends a reveal still running for the previous image; otherwise paint would go on using
        // its tiles.
        stopTimer();
    }
    repaint();
}

void RoundedImageComponent::timerCallback()
{
    // With the default times the last tile is opaque by 300 + 450 = 750 ms. The repaint below must
    // follow the stop: it is the one that draws the image whole.
    if (korvo::anim::Clock::nowMs() - revealStartMs >= maxTileDelayMs + tileFadeMs)
        stopTimer();
    repaint();
}

void RoundedImageComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    juce::Path outline;
    if (shape == 1)
        outline.addEllipse (0.0f, 0.0f, w, h);
    else
        outline.addRoundedRectangle (0.0f, 0.0f, w, h, cornerRadius);

    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (outline);

    if (! image.isValid())
    {
        g.setColour (Theme::Colours::textPrimary);
        g.fillRect (0.0f, 0.0f, w, h);
        return;
    }

    if (tileRevealEnabled && isTimerRunning() && ! tiles.isEmpty())
    {
        const auto elapsed = korvo::anim::Clock::nowMs() - revealStartMs;
        for (const auto& t : tiles)
        {
            const auto e = elapsed - t.delayMs;
            if (e <= 0.0)
                continue;
            // A tile delayed by 100 ms is at 225 of its 450 ms when 325 ms have passed, so p is
            // 0.5 and the alpha 128.
            const auto p = juce::jlimit (0.0, 1.0, e / tileFadeMs);
            if (p <= 0.0)
                continue;
            juce::Graphics::ScopedSaveState tileState (g);
            // Each tile is widened by a pixel on every side so that rounding leaves no seams. At a
            // width of 300 the middle one of three columns covers 99 to 201 instead of 100 to 200.
            const juce::Rectangle<int> clip (juce::roundToInt (t.x * w - 1.0f), juce::roundToInt (t.y * h - 1.0f),
                                             juce::roundToInt (t.width * w + 2.0f), juce::roundToInt (t.height * h + 2.0f));
            g.reduceClipRegion (clip);
            // The image is drawn with the opacity of the current colour, so this alpha is what
            // fades the tile.
            g.setColour (p >= 1.0 ? juce::Colour (0xFFFFFFFFu) : juce::Colours::white.withAlpha ((juce::uint8) juce::roundToInt (p * 255.0)));
            if (! g.isClipEmpty())
                drawImage (g, w, h);
        }
        return;
    }

    drawImage (g, w, h);
}

void RoundedImageComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.source.getType() == juce::MouseInputSource::InputSourceType::touch)
    {
        if (onTouchDown)
            onTouchDown (e);
        return;
    }
    if (e.mods.isRightButtonDown())
    {
        if (onRightClick)
            onRightClick (e);
        // Keeps the release of a right-click from also firing onClick.
        dragged = true;
        return;
    }
    downPos = lastPos = e.getPosition();
    dragged = false;
}

void RoundedImageComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (e.source.getType() == juce::MouseInputSource::InputSourceType::touch)
    {
        if (onTouchDrag)
            onTouchDrag (e);
        return;
    }
    const auto pos = e.getPosition();
    // Up to 5 pixels either way is still a click. From a press at x 100, x 105 only updates
    // lastPos, and x 106 starts the drag and reports 1, not 6, so the content does not jump. Once
    // set, the flag stays even if the pointer comes back.
    if (std::abs (pos.x - downPos.x) > 5 || std::abs (pos.y - downPos.y) > 5)
        dragged = true;
    else if (! dragged)
    {
        lastPos = pos;
        return;
    }
    if (onDrag)
        onDrag (pos.x - lastPos.x, pos.y - lastPos.y);
    lastPos = pos;
}

void RoundedImageComponent::mouseUp (const juce::MouseEvent& e)
{
    if (e.source.getType() == juce::MouseInputSource::InputSourceType::touch)
    {
        if (onTouchUp)
            onTouchUp (e);
        return;
    }
    if (! dragged && onClick)
        onClick();
}

void RoundedImageComponent::mouseMagnify (const juce::MouseEvent&, float scaleFactor)
{
    if (onMagnify)
        onMagnify (scaleFactor);
}

void RoundedImageComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // X11 has no pinch gesture: ctrl+wheel stands in for it, one notch being a 10 % zoom step.
    if (e.mods.isCtrlDown() && wheel.deltaY != 0.0f)
    {
        // The two factors are reciprocal, so a notch up and a notch down cancel out.
        if (onMagnify)
            onMagnify (wheel.deltaY > 0.0f ? 1.1f : 1.0f / 1.1f);
        return;
    }
    juce::Component::mouseWheelMove (e, wheel);
}
