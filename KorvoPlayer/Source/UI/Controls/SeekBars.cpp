/*
 * Draws two seek bars and a draggable divider, and turns mouse input into callbacks. Both bars
 * ignore setProgress while a drag lasts, so outside updates cannot pull the fill from under the
 * pointer. The first bar reports only that a drag began and ended, leaving the progress to be read
 * from it, while the second sends a fraction on the press and on every drag event. The first bar's
 * dot and the divider's highlight grow and fade through startSnapTween, whose tweens write
 * straight into a member of the component.
 */
#include "UI/Controls/SeekBars.h"
#include "Compat/FontCompat.h"
#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"

namespace
{
using korvo::anim::alphaByte;
} // namespace

void startSnapTween (std::unique_ptr<korvo::anim::Animator>& slot, korvo::anim::AnimatorUpdater& updater, float& value, float target,
                     double durationMs, juce::Component& owner)
{
    // The old tween has to end before `value` is read below, or two tweens would write to the same
    // float.
    if (slot != nullptr)
    {
        slot->complete();
        slot.reset();
    }
    if (std::abs (value - target) < 0.01f)
    {
        value = target;
        owner.repaint();
        return;
    }
    // Starting from the present value keeps a reversal smooth: a dot at 0.4 sent back to 1 passes
    // 0.7 when the eased progress is 0.5.
    const auto from = value;
    // The callback holds a raw pointer, so `value` must live as long as `owner`. The callers here
    // pass a member of the owner, which is why checking the owner alone guards the write.
    auto* v = &value;
    juce::Component::SafePointer<juce::Component> safe (&owner);
    slot = korvo::anim::ValueAnimatorBuilder()
               .withDurationMs (durationMs)
               .withEasing (korvo::anim::Easings::createEaseOut())
               .withValueChangedCallback ([v, from, target, safe] (float e)
               {
                   if (safe == nullptr)
                       return;
                   *v = from + (target - from) * e;
                   safe->repaint();
               })
               .build();
    updater.addAnimator (*slot);
    slot->start();
}

//==============================================================================
ProgressBar::ProgressBar() : dotShadow (Theme::Colours::sliderTrack, 10)
{
    setRepaintsOnMouseActivity (true);
}

// Shared by painting and hit testing, so the fill ends where the pointer is. At 400 by 40 the knob
// room is 10, the track starts at 16 and is 368 long, and the band runs from 10 to 30 with its
// centre at 20.
ProgressBar::Layout ProgressBar::getLayout (bool forPainting) const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    Layout l;
    l.knobRoom = juce::jmin (juce::jmax (h * 0.5f - 6.0f, 0.0f), 10.0f);
    l.left = l.knobRoom + 6.0f;
    l.trackLength = juce::jmax (w - 2.0f * l.left, 0.0f);
    l.bandHeight = juce::jmax (h - 2.0f * l.knobRoom, 0.0f);
    l.bandTop = l.knobRoom;
    // A bar too narrow for the knob room gives up that margin: at 30 by 40 the track would have no
    // length, so it starts at 6 and is 18 long.
    if (l.trackLength < 1.0f || (forPainting && l.bandHeight < 6.0f))
    {
        l.left = 6.0f;
        l.trackLength = juce::jmax (w - 12.0f, 0.0f);
        l.bandHeight = juce::jmax (h, 0.0f);
        l.bandTop = 0.0f;
    }
    l.centreY = l.bandTop + l.bandHeight * 0.5f;
    return l;
}

double ProgressBar::fractionAt (int x) const
{
    const auto l = getLayout (false);
    // Avoids dividing by zero when the component is at most 12 pixels wide. Otherwise x 200 on a
    // track of 368 starting at 16 gives 0.5, and positions beyond the ends are clamped.
    if (l.trackLength <= 0.0f)
        return 0.0;
    return juce::jlimit (0.0, 1.0, ((double) x - (double) l.left) / (double) l.trackLength);
}

juce::Rectangle<int> ProgressBar::areaChangedBy (double from, double to) const
{
    // The dot, its shadow and the hover label reach outside the narrow strip worked out below.
    if (dotScale > 0.01f || hoverProportion >= 0.0)
        return getLocalBounds();
    const auto l = getLayout (true);
    const auto a = (float) (l.trackLength * juce::jmin (from, to)), b = (float) (l.trackLength * juce::jmax (from, to));
    // The fill's rounded end spans its last 3 pixels; a fill narrower than both ends changes shape.
    const auto x0 = a < 7.0f ? l.left - 1.0f : l.left + a - 4.0f;
    const auto x1 = l.left + b + 2.0f;
    // On a 400 by 40 bar, going from 0.5 to 0.51 gives x from 196 to 205.68 and y from 15 to 25,
    // rounded outwards to whole pixels. The 5 pixels above and below the centre cover the 6 pixel
    // track and its outline.
    return juce::Rectangle<float>::leftTopRightBottom (x0, l.centreY - 5.0f, x1, l.centreY + 5.0f)
        .getSmallestIntegerContainer()
        .getIntersection (getLocalBounds());
}

void ProgressBar::setProgress (double p)
{
    if (dragging)
        return;
    progress = juce::jlimit (0.0, 1.0, p);
    // At 15 updates a second only the end of the fill moves: the rest of the bar is left alone,
    // and the end is drawn again once it moved half a pixel (a long track moves it a few pixels
    // a second; each paint wakes the window's refresh timer).
    const auto moved = std::abs (progress - shownProgress) * (double) getLayout (true).trackLength;
    // Moves are measured from the last painted value, so steps too small to paint add up instead
    // of getting lost. On a track of 368 pixels half a pixel is about 0.0014. The two ends are
    // painted however small the step, so the bar does not stop just short of empty or full.
    if (moved >= 0.5 || (progress != shownProgress && (progress == 0.0 || progress == 1.0)))
    {
        // Must come before shownProgress is updated, because the area runs from the old painted
        // end to the new one.
        repaint (areaChangedBy (shownProgress, progress));
        shownProgress = progress;
    }
}

void ProgressBar::startDotAnimation (float target)
{
    startSnapTween (dotAnimator, updater, dotScale, target, 150.0, *this);
}

void ProgressBar::paint (juce::Graphics& g)
{
    const auto l = getLayout (true);
    const juce::Rectangle<float> track (l.left, l.centreY - 3.0f, l.trackLength, 6.0f);
    g.setColour (juce::Colour (0x1FFFFFFFu));
    g.fillRoundedRectangle (track, 3.0f);
    g.setColour (juce::Colour (0x40FFFFFFu));
    g.drawRoundedRectangle (track, 3.0f, 1.0f);

    const auto fw = (float) (l.trackLength * progress);
    if (fw > 0.0f)
    {
        g.setColour (Theme::Colours::sliderTrack);
        g.fillRoundedRectangle (l.left, l.centreY - 3.0f, fw, 6.0f, 3.0f);
    }

    const auto q = dotScale;
    if (q > 0.01f)
    {
        // At full size the dot has a radius of 6 and the halo shown during a drag one of 9; both
        // grow with dotScale, as does the shadow.
        const auto d = 6.0f * q;
        const juce::Point<float> c (l.left + fw, l.centreY);
        if (dragging)
        {
            g.setColour (juce::Colours::white.withAlpha (alphaByte (0.3f * q)));
            g.fillEllipse (c.x - 1.5f * d, c.y - 1.5f * d, 3.0f * d, 3.0f * d);
        }
        dotShadow.setRadius ((int) (l.knobRoom * q));
        juce::Path dot;
        dot.addEllipse (c.x - d, c.y - d, 2.0f * d, 2.0f * d);
        dotShadow.render (g, dot);
        g.setColour (juce::Colours::white.withAlpha (alphaByte (q)));
        g.fillPath (dot);
    }

    if (hoverProportion >= 0.0 && totalDuration > 0.0 && ! dragging)
    {
        const auto text = StringUtil::formatDuration (hoverProportion * totalDuration);
        const auto font = Theme::Fonts::getCaptionFont (11.0f);
        // Short times share a minimum width of 28 plus 16 of padding, so the label does not shrink
        // below 44.
        const auto bw = juce::jmax ((int) std::ceil (korvo::fonts::glyphBoundsWidth (font, text)), 28) + 16;
        const auto above = (int) (l.bandTop - 28.0f);
        const auto top = above >= 0 ? above : (int) (l.bandTop + l.bandHeight + 6.0f);
        const auto xi = (int) (l.left + (float) hoverProportion * l.trackLength - (float) bw / 2.0f);
        // Keeps the label inside the bar. At a width of 400 a label of 44 at the far end would
        // start at 362 and is held at 356; one wider than the bar starts at 0.
        const auto left = xi < 0 ? 0 : juce::jmin (xi, juce::jmax (getWidth() - bw, 0));
        g.setColour (Theme::Colours::backgroundSurface.withAlpha ((juce::uint8) 0xF5));
        g.fillRoundedRectangle ((float) left, (float) top, (float) bw, 22.0f, 6.0f);
        g.setColour (Theme::Colours::textPrimary);
        g.setFont (font);
        g.drawText (text, left, top, bw, 22, juce::Justification::centred, false);
    }
}

void ProgressBar::mouseEnter (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    startDotAnimation (1.0f);
}

void ProgressBar::mouseExit (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor());
    // A negative value means that nothing is hovered, which hides the time label.
    hoverProportion = -1.0;
    // During a drag the dot stays although the pointer has left; mouseUp shrinks it then.
    if (! dragging)
        startDotAnimation (0.0f);
    repaint();
}

void ProgressBar::mouseMove (const juce::MouseEvent& e)
{
    hoverProportion = fractionAt (e.x);
    repaint();
}

void ProgressBar::mouseDown (const juce::MouseEvent& e)
{
    dragging = true;
    // All three values move together, so the next setProgress after the drag measures from what is
    // on screen.
    hoverProportion = shownProgress = progress = fractionAt (e.x);
    repaint();
    if (onSeekStart)
        onSeekStart();
}

void ProgressBar::mouseDrag (const juce::MouseEvent& e)
{
    hoverProportion = shownProgress = progress = fractionAt (e.x);
    repaint();
}

void ProgressBar::mouseUp (const juce::MouseEvent& e)
{
    // Cleared before onSeekEnd, so that a setProgress made from that callback is accepted. The
    // callback comes last and finds the final fraction in getProgress.
    dragging = false;
    hoverProportion = shownProgress = progress = fractionAt (e.x);
    repaint();
    if (! isMouseOver())
        startDotAnimation (0.0f);
    if (onSeekEnd)
        onSeekEnd();
}

void ProgressBar::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Only the step is reported; the progress is not changed here.
    if (onScrollSeek)
        onScrollSeek (wheel.deltaY > 0.0f ? 5.0 : -5.0);
}

//==============================================================================
FlatProgressBar::FlatProgressBar() : accent (Theme::Colours::accent)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void FlatProgressBar::setAccentColour (const juce::Colour& c)
{
    // A fully transparent colour stands for no accent and gives half-transparent white. Any other
    // is lightened by laying half-transparent white over it, so opaque black turns mid grey. The
    // comparison below uses this result, not the colour passed in.
    const auto next = c.getAlpha() == 0 ? juce::Colour (0x80FFFFFFu) : c.overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 0x80));
    if (next != accent)
    {
        accent = next;
        repaint();
    }
}

void FlatProgressBar::setTimes (double position, double total)
{
    positionSeconds = position;
    totalSeconds = total;
    repaint();
}

void FlatProgressBar::setProgress (float p)
{
    if (dragging)
        return;
    progress = juce::jlimit (0.0f, 1.0f, p);
    repaint();
}

void FlatProgressBar::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    // The track sits 14 pixels above the bottom edge, leaving the space over it to the label. It
    // is inset by half its thickness: at a width of 400 and a thickness of 4 it runs from 2 to
    // 398.
    const auto cy = H - 14.0f, k = trackThickness, x0 = k / 2.0f;
    const auto len = juce::jmax (W - k, 0.0f);
    const auto px = x0 + len * progress;

    g.setColour (Theme::Colours::overlayWhite15);
    g.fillRoundedRectangle (x0, cy - k / 2.0f, len, k, k / 2.0f);

    // Skips a fill so short that both ends of the gradient would nearly coincide. Above that the
    // fill is at least as wide as it is thick, so its round ends keep their shape.
    if (progress > 0.001f && W - k > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (accent.withAlpha ((juce::uint8) 0), x0, cy, accent.withAlpha ((juce::uint8) 0xFF), px, cy, false));
        g.fillRoundedRectangle (x0, cy - k / 2.0f, juce::jmax (px - x0, k), k, k / 2.0f);
    }

    if (! (hovered || dragging))
        return;

    // During a drag the knob follows the pointer itself, otherwise it sits at the end of the fill.
    const auto kx = dragging ? mouseX : px;
    g.setColour (juce::Colours::white);
    g.fillEllipse (kx - knobRadius, cy - knobRadius, 2.0f * knobRadius, 2.0f * knobRadius);
    g.setColour (accent);
    const auto inner = 0.55f * knobRadius;
    g.fillEllipse (kx - inner, cy - inner, 2.0f * inner, 2.0f * inner);

    // Both times are those last given to setTimes; a drag does not work out a time of its own.
    const auto text = StringUtil::formatDuration (positionSeconds) + "/" + StringUtil::formatDuration (totalSeconds);
    const auto font = Theme::Fonts::getCaptionFont (12.0f);
    const auto bw = korvo::fonts::glyphBoundsWidth (font, text) + 18.0f;
    auto left = kx - bw / 2.0f;
    if (left < 0.0f)
        left = 0.0f;
    left = juce::jmin (left, juce::jmax (W - bw, 0.0f));
    // With the default knob the label starts 50 pixels above the bottom edge, so at 10 for a
    // height of 60. Below a height of 52 it is held at 2.
    const auto top = juce::jmax (cy - knobRadius - 8.0f - 22.0f, 2.0f);
    g.setColour (Theme::Colours::scrimBlack40);
    g.fillRoundedRectangle (left, top, bw, 22.0f, 6.0f);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawText (text, juce::Rectangle<float> (left, top, bw, 22.0f), juce::Justification::centred, false);
}

void FlatProgressBar::mouseEnter (const juce::MouseEvent&) { hovered = true; repaint(); }
void FlatProgressBar::mouseExit (const juce::MouseEvent&) { hovered = false; if (! dragging) repaint(); }

void FlatProgressBar::mouseMove (const juce::MouseEvent& e)
{
    mouseX = (float) e.x;
    if (hovered)
        repaint();
}

void FlatProgressBar::mouseDown (const juce::MouseEvent& e)
{
    dragging = true;
    // A plain press seeks at once, through the same path as a drag.
    mouseDrag (e);
}

void FlatProgressBar::mouseDrag (const juce::MouseEvent& e)
{
    mouseX = (float) e.x;
    // The inverse of the placing in paint: at a width of 400 and a thickness of 4, x 200 gives 198
    // / 396 = 0.5. The divisor is at least 1, so a bar narrower than its thickness does not divide
    // by zero.
    const auto fraction = juce::jlimit (0.0f, 1.0f, ((float) e.x - trackThickness / 2.0f) / juce::jmax ((float) getWidth() - trackThickness, 1.0f));
    // Written directly, because setProgress returns early while dragging.
    progress = fraction;
    repaint();
    if (onSeek)
        onSeek (fraction);
    repaint();
}

void FlatProgressBar::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
    repaint();
}

//==============================================================================
ResizableDivider::ResizableDivider()
{
    setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    setWantsKeyboardFocus (false);
}

void ResizableDivider::startHoverAnimation (float target)
{
    startSnapTween (hoverAnimator, updater, hoverAmount, target, 100.0, *this);
}

void ResizableDivider::paint (juce::Graphics& g)
{
    const auto a = hoverAmount;
    // At rest nothing is drawn, so whatever lies behind the strip shows through.
    if (a < 0.01f)
        return;
    // The hover amount scales both strengths: halfway through the fade, a drag gives 0.3 for the
    // wash and 0.45 for the centre line.
    g.setColour (Theme::Colours::tabOutline.withAlpha (alphaByte (a * (dragging ? 0.6f : 0.25f))));
    g.fillAll();
    if (getHeight() >= 1)
    {
        g.setColour (Theme::Colours::accent.withAlpha (alphaByte (a * (dragging ? 0.9f : 0.5f))));
        g.fillRect (getWidth() / 2, 0, 1, getHeight());
    }
}

void ResizableDivider::mouseEnter (const juce::MouseEvent&) { startHoverAnimation (1.0f); }

void ResizableDivider::mouseExit (const juce::MouseEvent&)
{
    // A fast drag can leave the strip behind; it stays lit until mouseUp fades it.
    if (! dragging)
        startHoverAnimation (0.0f);
}

void ResizableDivider::mouseDown (const juce::MouseEvent&)
{
    dragging = true;
    repaint();
}

void ResizableDivider::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging || ! onDrag)
        return;
    if (auto* parent = getParentComponent())
        parent->repaint();
    // Reports x in the parent's coordinates: with the divider at 240 and the pointer 3 pixels into
    // it, 243. A position rather than a distance means that moving the divider in the callback
    // builds up no error.
    onDrag (e.x + getX());
    repaint();
}

void ResizableDivider::mouseUp (const juce::MouseEvent&)
{
    // Remembered before the flag is cleared, so that onDragEnd fires only for a press that began
    // here, and after the state has been reset.
    const bool wasDragging = dragging;
    dragging = false;
    repaint();
    if (! isMouseOver())
        startHoverAnimation (0.0f);
    if (wasDragging && onDragEnd)
        onDragEnd();
}
