/*
 * Paints and animates the player's custom buttons, and fades a small volume popup in and out.
 * Mouse events and setters change a few stored numbers (a scale, a depth, a hover amount),
 * animators or timers move these towards a target and ask for a repaint, and painting turns them
 * into transforms, offsets and alphas. A click is handed to the owner's callback and does not
 * itself change the playing, favourite or selected state: the owner does that through the setters.
 * The widths from getBestWidthForHeight repeat the margins used in paint, so the two must change
 * together.
 */
#include "UI/Controls/Buttons.h"
#include "Compat/FontCompat.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

namespace
{
using korvo::anim::alphaByte;

// The label takes 45% of the button's height: 30 pixels give a 13.5 font. A height of zero, as
// before the first layout, falls back to 13 so that no font of size zero is made.
juce::Font labelFontForHeight (int h)
{
    const auto s = (float) h * 0.45f;
    return Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, s > 0.0f ? s : 13.0f);
}

// Rounded up, because a width cut to the whole pixel below could leave the label a fraction short
// and end it in an ellipsis.
int textWidthCeil (const juce::Font& f, const juce::String& text)
{
    return (int) std::ceil (f.getStringWidthFloat (text));
}

// A factory may give no drawable; the icon is then left out and its place stays empty.
void drawIcon (juce::Graphics& g, const std::unique_ptr<juce::Drawable>& d, juce::Rectangle<float> area)
{
    if (d != nullptr)
        d->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
}

// The font is chosen by forText from the very string that is drawn, so pass the final text here
// and not a part of it.
void drawLabel (juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Rectangle<int> area, juce::Justification j,
                bool ellipsis)
{
    g.setFont (korvo::fonts::forText (font, text));
    g.drawText (text, area, j, ellipsis);
}
} // namespace

//==============================================================================
GradientPlayButton::GradientPlayButton()
    : juce::Button ("GradientPlayButton"), glow (Theme::Colours::accentPink, 10)
{
    setOpaque (false);
}

// Swaps the glyph and lets the new one grow from nothing in 200 ms. The early return matters:
// calling this again with the same state would otherwise restart the animation each time.
void GradientPlayButton::setPlaying (bool p)
{
    if (p == playing)
        return;
    playing = p;
    // Dropping the glyph makes the next paint build the icon for the new state.
    glyph.reset();
    glyphScale = 0.0f;
    glyphAnimator = korvo::anim::ValueAnimatorBuilder()
                        .withDurationMs (200.0)
                        .withEasing (korvo::anim::Easings::createEaseOutBack())
                        .withValueChangedCallback ([this] (float v)
                        {
                            glyphScale = v;
                            repaint();
                        })
                        .build();
    updater.addAnimator (*glyphAnimator);
    glyphAnimator->start();
}

// The colour is baked into the cached glyph, so a new colour has to drop it; a repaint alone would
// show the old one.
void GradientPlayButton::setIconColour (juce::Colour c)
{
    if (c == iconColour)
        return;
    iconColour = c;
    glyph.reset();
    repaint();
}

void GradientPlayButton::setCentreColour (juce::Colour c)
{
    centreColour = c;
    repaint();
}

// Paints from back to front: glow, gradient disc, centre circle, hover film, glyph. The sizes
// follow from the disc's diameter d, so the button scales with its bounds.
void GradientPlayButton::paintButton (juce::Graphics& g, bool, bool down)
{
    if (getPeer() == nullptr)
        return;
    juce::Graphics::ScopedSaveState state (g);

    const auto w = getWidth(), h = getHeight();
    // 16 pixels of the shorter side are kept free for the glow and the hover growth: a 56 pixel
    // button gets a disc of 40. The inner limits keep a tiny button from giving a negative
    // diameter.
    const auto d = (float) juce::jmax (juce::jmax (juce::jmin (w, h) - 12, 0) - 4, 0);
    if (d <= 0.0f)
        return;

    const auto cx = (float) w / 2.0f, cy = (float) h / 2.0f;
    const auto x0 = cx - d / 2.0f, y0 = cy - d / 2.0f;
    // Being pressed wins over hovering: 0.92 while down, otherwise up to 1.05 at a hover amount of
    // 1.
    const auto s = down ? 0.92f : hoverScaleEnabled ? 1.0f + 0.05f * hoverAmount : 1.0f;
    // A negative ringWidth, iconScale or playIconNudge means the default; zero is a real value.
    // With d = 40 the default ring is 4 wide.
    const auto r = ringWidth >= 0.0f ? ringWidth : 0.1f * d;
    const auto k = iconScale >= 0.0f ? iconScale : 0.42f;
    const auto n = playIconNudge >= 0.0f ? playIconNudge : 0.02f;

    juce::Path disc;
    disc.addEllipse (x0, y0, d, d);
    // The glow is drawn before the scaling below, so it keeps its size while the disc shrinks or
    // grows over it.
    glow.setRadius (6);
    glow.render (g, disc);

    if (s != 1.0f)
        g.addTransform (juce::AffineTransform::scale (s, s, cx, cy));

    // Runs from the bottom left corner (orange) through pink to the top right (purple). The centre
    // circle then covers the middle, so the gradient is left as a ring.
    juce::ColourGradient gradient (Theme::Colours::accentOrange, x0, y0 + d, Theme::Colours::accentPurple, x0 + d, y0, false);
    gradient.addColour (0.5, Theme::Colours::accentPink);
    g.setGradientFill (gradient);
    g.fillPath (disc);

    // One pixel more than the ring width on each side: with d = 40 and a ring of 4 the centre
    // circle is 40 - 2 * 5 = 30 wide.
    const auto i = r + 1.0f;
    g.setColour (centreColour);
    g.fillEllipse (x0 + i, y0 + i, juce::jmax (d - 2.0f * i, 0.0f), juce::jmax (d - 2.0f * i, 0.0f));

    if (hoverGlow > 0.0f && hoverAmount > 0.0f)
    {
        g.setColour (juce::Colours::white.withAlpha (alphaByte (hoverGlow * hoverAmount)));
        g.fillPath (disc);
    }

    // Moves the play triangle a little to the right, as its weight lies left of its middle. The
    // pause bars are symmetric and stay centred. With d = 40 and the defaults the shift is 40 *
    // 0.42 * 0.02, about a third of a pixel.
    const auto o = playing ? 0.0f : d * k * n;
    if (glyph == nullptr)
        glyph = playing ? SvgIcons::createPauseIcon (24.0f, iconColour, 0xD4) : SvgIcons::createPlayIcon (24.0f, iconColour, 0xD4);
    if (glyph != nullptr)
    {
        juce::Graphics::ScopedSaveState glyphState (g);
        // The icon is made 24 units wide, and 14 of them are fitted to d * k. With d = 40 and k =
        // 0.42 that is 16.8 / 14 = 1.2 pixels a unit, and the icon's middle (12, 12) lands on the
        // button's centre plus the nudge.
        const auto u = d * k / 14.0f;
        auto t = juce::AffineTransform::scale (u).translated (cx - 12.0f * u + o, cy - 12.0f * u);
        // Values of 1 and above are not applied, so an easing that runs past 1 never draws the
        // glyph larger than its full size. The lower limit of 0.001 keeps the transform invertible
        // at the animation's first frame, where the scale is 0.
        if (glyphScale < 1.0f)
            t = t.scaled (juce::jmax (glyphScale, 0.001f), juce::jmax (glyphScale, 0.001f), cx + o, cy);
        glyph->draw (g, 1.0f, t);
    }
}

//==============================================================================
HeartButton::HeartButton (float s) : size (s)
{
    // The four icons are made once and swapped by setFavorite, so a change of state builds no
    // drawables from scratch.
    normalImage = SvgIcons::createHeartIcon (size, Theme::Colours::textPrimary, 0xD4);
    normalHoverImage = SvgIcons::createHeartIcon (size, Theme::Colours::textPrimary, 0xFF);
    favouriteImage = SvgIcons::createHeartIcon (size, juce::Colour (0xFFFF0000u), 0xD4);
    favouriteHoverImage = SvgIcons::createHeartIcon (size, juce::Colour (0xFFFF0000u), 0xFF);
    heartButton.setImages (normalImage.get(), normalHoverImage.get(), nullptr, nullptr);
    heartButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0x00000000u));
    heartButton.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0x00000000u));
    // The inner button's click goes through bounce, which calls this component's own onClick at
    // its end.
    heartButton.onClick = [this] { bounce(); };
    addAndMakeVisible (heartButton);
}

// Changes the pictures alone: it neither bounces nor calls onClick, so the owner can set the state
// from loaded data without setting off its own click handler.
void HeartButton::setFavorite (bool f)
{
    if (f == favourite)
        return;
    favourite = f;
    if (f)
        heartButton.setImages (favouriteImage.get(), favouriteHoverImage.get(), nullptr, nullptr);
    else
        heartButton.setImages (normalImage.get(), normalHoverImage.get(), nullptr, nullptr);
}

void HeartButton::resized()
{
    heartButton.setBounds (getLocalBounds());
}

// Swells the heart to 1.3 and back in 300 ms, and tells the owner of the click.
void HeartButton::bounce()
{
    if (bounceAnimator != nullptr)
    {
        // A second click during the bounce ends the first one before a new one is built, so two
        // animators do not set the same transform by turns.
        bounceAnimator->complete();
        bounceAnimator.reset();
    }

    bounceAnimator = korvo::anim::ValueAnimatorBuilder()
                         .withDurationMs (300.0)
                         .withEasing (korvo::anim::Easings::createEaseOut())
                         .withValueChangedCallback ([this] (float v)
                         {
                             // Up in the first half, down in the second: v = 0.25 gives 1.15, 0.5
                             // gives 1.3, 0.75 gives 1.15 again and 1 gives 1.
                             const auto s = v < 0.5f ? 1.0f + 0.3f * 2.0f * v : 1.3f - 0.3f * 2.0f * (v - 0.5f);
                             // A component's transform works in its parent's coordinates, so the
                             // pivot is taken from getBounds and not from the local bounds.
                             // getBounds leaves the transform out, so the pivot stays put during
                             // the bounce.
                             const auto b = heartButton.getBounds();
                             heartButton.setTransform (juce::AffineTransform::scale (s, s, (float) (b.getX() + b.getWidth() / 2),
                                                                                     (float) (b.getY() + b.getHeight() / 2)));
                         })
                         .withOnCompleteCallback ([this] { heartButton.setTransform ({}); })
                         .build();
    updater.addAnimator (*bounceAnimator);
    bounceAnimator->start();

    // Called as the bounce starts, not when it ends, so the owner reacts without a delay of 300
    // ms.
    if (onClick)
        onClick();
}

//==============================================================================
IconFactory iconWithTag (std::unique_ptr<juce::Drawable> (*make) (float, juce::Colour, juce::uint8))
{
    return [make] (float size, juce::Colour colour) { return make (size, colour, 212); };
}

IconButton::IconButton (const juce::String& text, IconFactory factory, float size)
    : juce::TextButton (text), iconFactory (std::move (factory)), iconSize (size)
{
}

void IconButton::mouseDown (const juce::MouseEvent& e)
{
    startPressAnimation (0.95f);
    juce::TextButton::mouseDown (e);
}

void IconButton::mouseUp (const juce::MouseEvent& e)
{
    // Started before the base class handles the release, because that call can run the click
    // handler, and whatever the handler does then comes after this button's own work.
    startPressAnimation (1.0f);
    juce::TextButton::mouseUp (e);
}

void IconButton::startPressAnimation (float target)
{
    if (std::abs (pressScale - target) < 0.01f)
    {
        pressScale = target;
        repaint();
        return;
    }
    const auto from = pressScale;
    pressAnimator = korvo::anim::ValueAnimatorBuilder()
                        .withDurationMs (100.0)
                        .withEasing (korvo::anim::Easings::createEaseOut())
                        .withValueChangedCallback ([this, from, target] (float v)
                        {
                            pressScale = from + (target - from) * v;
                            repaint();
                        })
                        .build();
    updater.addAnimator (*pressAnimator);
    pressAnimator->start();
}

// Replaces the whole of the text button's painting. One of three backgrounds is chosen: a visible
// outlineColour wins, then a gradient whose two ends are both visible, and otherwise the look and
// feel draws the usual button.
void IconButton::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    if (pressScale < 0.999f)
        g.addTransform (juce::AffineTransform::scale (pressScale, pressScale, (float) (w / 2), (float) (h / 2)));

    const auto r = cornerRadius > 0.0f ? cornerRadius : 6.0f;
    // Set in by half a pixel, so that the one pixel stroke covers whole pixels and is not blurred
    // over two.
    const auto outline = juce::Rectangle<float> (0.5f, 0.5f, (float) juce::jmax (w - 1, 0), (float) juce::jmax (h - 1, 0));
    const bool down = isDown(), over = isOver();
    if (outlineColour.getAlpha() != 0)
    {
        // Pressing always tints the button, hovering only with hoverHighlight set.
        if (down || (over && hoverHighlight))
        {
            g.setColour (down ? juce::Colour (0x1A000000u) : juce::Colour (0x0D000000u));
            g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, r);
        }
        g.setColour (outlineColour);
        g.drawRoundedRectangle (outline, r, 1.0f);
    }
    else if (gradientStart.getAlpha() != 0 && gradientEnd.getAlpha() != 0)
    {
        juce::ColourGradient gradient (gradientStart, 0.0f, 0.0f, gradientEnd, (float) w, 0.0f, false);
        if (gradientMid.getARGB() != 0)
            gradient.addColour (0.5, gradientMid);
        g.setGradientFill (gradient);
        g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, r);
        if (down || (over && hoverHighlight))
        {
            g.setColour (down ? juce::Colour (0x26000000u) : juce::Colour (0x14FFFFFFu));
            g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, r);
        }
        g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0x33));
        g.drawRoundedRectangle (outline, r, 1.0f);
    }
    else
    {
        getLookAndFeel().drawButtonBackground (g, *this, findColour (juce::TextButton::buttonColourId), over, down);
    }

    auto c = findColour (getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
    // withAlpha replaces the alpha, so a disabled button's text and icon get the same half
    // strength whatever alpha the colour had.
    if (! isEnabled())
        c = c.withAlpha ((juce::uint8) 0x80);

    if (iconFactory)
    {
        if (auto icon = iconFactory (iconSize, c))
        {
            const auto n = (int) iconSize;
            // Centres the icon in the first 30 pixels and moves it 4 to the right: at size 16 in a
            // button 100 wide it covers 11 to 27, clear of the text at 36.
            icon->drawWithin (g, juce::Rectangle<int> ((juce::jmin (w, 30) - n) / 2 + 4, (h - n) / 2, n, n).toFloat(),
                              juce::RectanglePlacement::centred, 1.0f);
        }
    }

    g.setColour (c);
    g.setFont (korvo::fonts::forText (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f), getButtonText()));
    // The text starts at 36 with or without an icon. A width of 100 leaves it 72 - 16 = 56 pixels,
    // up to 92; at 44 or less nothing is left for it.
    g.drawFittedText (getButtonText(), 36, 2, juce::jmax (w - 28, 16) - 16, juce::jmax (h - 4, 0), juce::Justification::centred, 1, 0.0f);
}

//==============================================================================
CategoryTabButton::CategoryTabButton (const juce::String& t, bool s)
    : text (t), selected (s), selectedIndicatorColour (Theme::Colours::accent), selectedTextColour (Theme::Colours::white),
      textColour (Theme::Colours::textPrimary), hoverIndicatorColour (Theme::Colours::textPrimary.withAlpha ((juce::uint8) 0x14))
{
    setRepaintsOnMouseActivity (true);
    setMouseClickGrabsKeyboardFocus (false);
}

void CategoryTabButton::setSelected (bool s)
{
    if (s == selected)
        return;
    selected = s;
    repaint();
}

void CategoryTabButton::setSelectedColours (juce::Colour indicator, juce::Colour t)
{
    selectedIndicatorColour = indicator;
    selectedTextColour = t;
    repaint();
}

void CategoryTabButton::setNormalColours (juce::Colour t, juce::Colour hoverIndicator)
{
    textColour = t;
    hoverIndicatorColour = hoverIndicator;
    repaint();
}

// Starts the timer that drives both the hover fade and the return from a press. Leaving just
// clears the flag: the timer runs on until the fade out is done, then stops itself.
void CategoryTabButton::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    startTimer (16);
}

void CategoryTabButton::mouseExit (const juce::MouseEvent&) { hovered = false; }

// Shrinks at once and starts no timer: the one begun by mouseEnter is still running while the
// pointer is over the tab, and it brings the scale back to 1 even while the button is held.
void CategoryTabButton::mouseDown (const juce::MouseEvent&)
{
    pressed = true;
    pressScale = 0.92f;
    repaint();
}

void CategoryTabButton::mouseUp (const juce::MouseEvent&)
{
    if (! pressed)
        return;
    // Cleared before the callback, so the tab is already released when the owner's handler runs.
    pressed = false;
    if (onClick)
        onClick();
}

// Each tick covers a fixed share of the way still left, fast at first and then slower: hoverAmount
// goes 0, 0.18, 0.328 and so on towards 1.
void CategoryTabButton::timerCallback()
{
    const auto target = hovered ? 1.0f : 0.0f;
    bool changed = false;
    // Such steps never quite arrive, so within 0.005 the value is set to the target itself.
    // Without that a tick with no change might never come, and the timer would not stop.
    if (std::abs (hoverAmount - target) > 0.005f)
    {
        hoverAmount += (target - hoverAmount) * 0.18f;
        changed = true;
    }
    else if (hoverAmount != target)
    {
        hoverAmount = target;
        changed = true;
    }

    // While the press scale is moving, its repaint shows the hover step as well, and the early
    // return keeps the timer from being stopped halfway.
    if (std::abs (pressScale - 1.0f) > 0.001f)
    {
        pressScale += (1.0f - pressScale) * 0.25f;
        repaint();
        return;
    }
    if (pressScale != 1.0f)
    {
        pressScale = 1.0f;
        repaint();
        return;
    }

    if (changed)
        repaint();
    else if (! hovered && ! pressed)
        stopTimer();
}

void CategoryTabButton::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    if (std::abs (pressScale - 1.0f) > 0.001f)
        g.addTransform (juce::AffineTransform::scale (pressScale, pressScale, w * 0.5f, h * 0.5f));

    const juce::Rectangle<float> underline (3.0f, h - 5.0f, juce::jmax (w - 6.0f, 0.0f), 2.0f);
    if (selected)
    {
        g.setColour (selectedIndicatorColour);
        g.fillRoundedRectangle (underline, 1.0f);
    }
    else if (hoverAmount > 0.01f)
    {
        // withAlpha replaces the alpha, so just the red, green and blue of hoverIndicatorColour
        // count here; the strength comes from hoverAmount and reaches one half.
        g.setColour (hoverIndicatorColour.withAlpha (alphaByte (hoverAmount * 0.5f)));
        g.fillRoundedRectangle (underline, 1.0f);
    }

    g.setColour (selected ? selectedTextColour : textColour);
    drawLabel (g, Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 18.0f), text, getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
DepthButton::DepthButton (const juce::String& text, IconFactory factory, float size, juce::Colour colour)
    : juce::TextButton (text), iconFactory (std::move (factory)), iconSize (size), baseColour (colour)
{
}

DepthButton::~DepthButton() = default;

// The height is not used: the font of 15.3 is the one paint picks for a button 44 high (34 *
// 0.45). With an icon, paint takes iconSize + 34 away from the width for margins and icon, so
// iconSize + 46 leaves 12 pixels spare; without one it takes 36 of the 40.
int DepthButton::getBestWidthForHeight (int) const
{
    const auto font = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 15.3f);
    const auto base = iconFactory ? (int) iconSize + 46 : 40;
    return base + (int) std::ceil (korvo::fonts::glyphBoundsWidth (font, getButtonText()));
}

// Picks the resting place for the new state. Pressed sinks the face in 34 ms, hovering lifts it in
// 250 ms with an overshoot, and anything else, a disabled button included, settles in 600 ms.
void DepthButton::buttonStateChanged()
{
    bool pressed = false;
    // A pointer held down over the button counts as a press too, even when the button's own state
    // does not say so.
    for (auto& source : juce::Desktop::getInstance().getMouseSources())
        if (source.getComponentUnderMouse() == this && source.isDragging())
            pressed = true;
    pressed = pressed || isDown();

    if (pressed && isEnabled())
        startTween (2.0f, 1.0f, 34.0, false);
    else if (isMouseOver (false) && isEnabled())
        startTween (6.0f, 4.0f, 250.0, true);
    else
        startTween (4.0f, 2.0f, 600.0, false);
}

void DepthButton::startTween (float targetDepth, float targetShadow, double durationMs, bool overshoot)
{
    if (std::abs (targetDepth - depth) < 0.01f && std::abs (targetShadow - shadowOffset) < 0.01f)
        return;

    // Raised before the old animator is completed: the callback of the old one then finds another
    // number and returns. Otherwise its final value could throw the face to the old target just
    // before the new start is read below.
    const auto generation = ++tweenGeneration;
    if (animator != nullptr)
        animator->complete();

    // Starts from the present place, so a press that interrupts a lift at depth 5 sinks from 5 and
    // does not jump.
    fromDepth = depth;
    toDepth = targetDepth;
    fromShadow = shadowOffset;
    toShadow = targetShadow;

    // The callback may run after the button is deleted, so it holds a SafePointer and not this.
    juce::Component::SafePointer<DepthButton> safe (this);
    animator = korvo::anim::ValueAnimatorBuilder()
                   .withEasing (korvo::anim::Easings::createCubicBezier (0.3f, 0.7f, 0.4f, overshoot ? 1.5f : 1.0f))
                   .withDurationMs (durationMs)
                   .withValueChangedCallback ([safe, generation] (float v)
                   {
                       if (safe == nullptr || safe->tweenGeneration != generation)
                           return;
                       safe->depth = safe->fromDepth + v * (safe->toDepth - safe->fromDepth);
                       safe->shadowOffset = safe->fromShadow + v * (safe->toShadow - safe->fromShadow);
                       safe->repaint();
                   })
                   .build();
    animatorUpdater.addAnimator (*animator);
    animator->start();
}

// Draws three rounded shapes of equal size, one over another: shadow, edge, face. The edge stays
// at 6 while the face moves up by depth and the shadow down by shadowOffset, which gives the look
// of a raised key.
void DepthButton::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    // 6 pixels above are room for the lifted face and 4 below for the shadow. At a height of 44
    // the face is 34 high; hovering (6 and 4) puts its top at 0 and the shadow's bottom at 6 + 4 +
    // 34 = 44, the full height.
    const auto f = (float) (h - 6 - 4);
    if (f <= 1.0f)
        return;

    const auto c = juce::jmin (f * 0.5f, 12.0f);
    const bool enabled = isEnabled();
    const auto k = (isMouseOver() && enabled) ? baseColour.brighter (0.1f) : baseColour;

    g.setColour (juce::Colour (0x40000000u));
    g.fillRoundedRectangle (0.0f, 6.0f + shadowOffset, (float) w, f, c);

    // Darker at both ends and lighter between 8% and 92% of the width, so the edge seems to curve
    // round at the corners.
    juce::ColourGradient edge (k.darker (0.66f), 0.0f, 6.0f, k.darker (0.66f), (float) w, 6.0f, false);
    edge.addColour (0.08, k.darker (0.32f));
    edge.addColour (0.92, k.darker (0.32f));
    g.setGradientFill (edge);
    g.fillRoundedRectangle (0.0f, 6.0f, (float) w, f, c);

    g.setColour (k);
    g.fillRoundedRectangle (0.0f, 6.0f - depth, (float) w, f, c);

    auto content = juce::Colours::white;
    if (! enabled)
        content = content.withAlpha ((juce::uint8) 0x80);

    // Taken from the face's top, so the icon and label ride up and down with it.
    const auto top = juce::roundToInt (6.0f - depth) + 2;
    const auto a = juce::jmax (0, w - 4);
    const auto b = juce::jmax (0, juce::roundToInt (f) - 4);
    // The values for a factory that gives no drawable: the text starts at 2 with the full width,
    // less 16 on the right.
    int textX = 2, r = a, q = 16;

    if (iconFactory)
    {
        if (auto icon = iconFactory (iconSize, content))
        {
            const auto p = juce::jmin (a, 12);
            icon->drawWithin (g, juce::Rectangle<float> ((float) (p + 2), (float) (top + b / 2) - iconSize / 2.0f, iconSize, iconSize),
                              juce::RectanglePlacement::centred, 1.0f);
            r = a - p;
            // Each step takes at most what is left, so a narrow button ends with no room for text
            // and not with a negative width. At a width of 120 and an icon of 16: 116 - 12 = 104,
            // less 22 is 82, less 12 on the right leaves 70, starting at x = 36.
            const auto gap = juce::jmin (r, (int) iconSize + 6);
            textX = p + 2 + gap;
            r -= gap;
            q = gap > 0 ? 12 : 16;
        }
    }
    else
    {
        const auto p = juce::jmin (a, 16);
        textX = p + 2;
        r = a - p;
        q = 16;
    }

    const auto textW = r - juce::jmin (r, q);
    const auto s = f * 0.45f;
    g.setColour (content);
    drawLabel (g, Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, s > 0.0f ? s : 13.0f), getButtonText(), { textX, top, textW, b },
               juce::Justification::centredLeft, true);
}

//==============================================================================
ToolbarButton::ToolbarButton (const juce::String& text, IconFactory factory)
    : juce::TextButton (text), iconFactory (std::move (factory))
{
}

void ToolbarButton::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    auto fill = findColour (juce::TextButton::buttonColourId);
    // A visible button colour is shaded for hover and press. A transparent one would show nothing,
    // so a thin white veil of growing strength stands in for it.
    if (fill.getAlpha() != 0)
        fill = isDown() ? fill.darker (0.1f) : isOver() ? fill.brighter (0.1f) : fill;
    else
        fill = juce::Colours::white.withAlpha ((juce::uint8) (isDown() ? 0x38 : isOver() ? 0x2E : 0x26));
    g.setColour (fill);
    g.fillRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (w - 1, 0), (float) juce::jmax (h - 1, 0), 6.0f);

    auto content = findColour (juce::TextButton::textColourOnId);
    if (! isEnabled())
        content = content.withAlpha ((juce::uint8) 0x80);

    // The icon and its gap of 4 count as one step. The room is kept by whether a factory is set,
    // here as in getBestWidthForHeight.
    const auto i = iconFactory ? (int) iconSize + 4 : 0;
    auto x = i > 0 ? 10 : 8;
    auto a = i > 0 ? juce::jmax (0, w - 20) : juce::jmax (0, w - 16);
    const auto b = juce::jmax (0, h - 4);
    if (i > 0)
    {
        if (auto icon = iconFactory (iconSize, content))
        {
            icon->drawWithin (g, { (float) x, (float) (b / 2 + 2) - iconSize / 2.0f, iconSize, iconSize }, juce::RectanglePlacement::centred, 1.0f);
            const auto step = juce::jmin (a, i);
            x += step;
            a -= step;
        }
    }
    g.setColour (content);
    drawLabel (g, labelFontForHeight (h), getButtonText(), { x, 2, a, b }, juce::Justification::centredLeft, true);
}

// The reverse of the layout in paint, with the same font. With an icon of 16 and a text 50 wide:
// 20 + 20 + 50 = 90; paint then has 90 - 20 = 70, less 20 for the icon, which is the 50 the text
// needs.
int ToolbarButton::getBestWidthForHeight (int height) const
{
    const auto i = iconFactory ? (int) iconSize + 4 : 0;
    return (i > 0 ? 20 : 16) + i + textWidthCeil (labelFontForHeight (height), getButtonText());
}

//==============================================================================
SplitToolbarButton::SplitToolbarButton (const juce::String& t, IconFactory factory, IconFactory arrowFactory)
    : text (t), iconFactory (std::move (factory)), arrowIconFactory (std::move (arrowFactory))
{
    setName (t);
}

int SplitToolbarButton::getBestWidthForHeight (int) const
{
    // Measured at 11.7, the label font of a button 26 high. The fixed part holds the margins, the
    // icon and the arrow's side: the label's area ends one pixel before the divider, with or
    // without an icon.
    return (iconFactory ? (int) iconSize + 46 : 42) + textWidthCeil (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 11.7f), text);
}

void SplitToolbarButton::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const bool over = isMouseOver (true);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (pressed ? 0x38 : over ? 0x2E : 0x26)));
    g.fillRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (w - 1, 0), (float) juce::jmax (h - 1, 0), 6.0f);

    const auto content = Theme::Colours::textPrimary;
    const auto labelX = iconFactory ? (int) iconSize + 14 : 10;
    const auto font = labelFontForHeight (h);
    const auto tw = textWidthCeil (font, text);
    if (iconFactory)
        drawIcon (g, iconFactory (iconSize, content), { 10.0f, (float) ((h - (int) iconSize) / 2), iconSize, iconSize });
    g.setColour (content);
    drawLabel (g, font, text, { labelX, 0, tw + 2, h }, juce::Justification::centredLeft, false);

    g.setColour (content.withAlpha ((juce::uint8) (over ? 0x4C : 0x33)));
    // The divider stands 29 pixels from the right and covers the middle 60% of the height; the
    // arrow is drawn from 19 to 9 pixels from the right.
    g.fillRect (w - 29, (int) ((float) h * 0.2f), 1, (int) ((float) h * 0.6f));

    if (arrowIconFactory)
        drawIcon (g, arrowIconFactory (10.0f, content), { (float) (w - 19), (float) ((h - 10) / 2), 10.0f, 10.0f });
}

// The shade depends on whether the pointer is over the button, so entering and leaving have to
// redraw it.
void SplitToolbarButton::mouseEnter (const juce::MouseEvent&) { repaint(); }
void SplitToolbarButton::mouseExit (const juce::MouseEvent&) { repaint(); }

void SplitToolbarButton::mouseDown (const juce::MouseEvent& e)
{
    pressed = true;
    // The last 24 pixels belong to the arrow: in a button 120 wide, x from 96 on.
    pressedOnArrow = e.x >= getWidth() - 24;
    repaint();
}

// The place of the press decides which callback runs, not that of the release: pressed on the
// label and let go over the arrow is still onClick. Letting go outside the button cancels both.
void SplitToolbarButton::mouseUp (const juce::MouseEvent& e)
{
    const bool onArrow = pressedOnArrow;
    // Cleared before the callbacks, so a menu opened by one of them does not find the button still
    // pressed.
    pressed = pressedOnArrow = false;
    repaint();
    if (! getLocalBounds().contains (e.x, e.y))
        return;
    if (onArrow)
    {
        if (onArrowClick)
            onArrowClick();
    }
    else if (onClick)
        onClick();
}

//==============================================================================
ResetButton::ResetButton (const juce::String& t, AlphaIconFactory factory)
    : juce::Button ({}), text (t), iconFactory (std::move (factory))
{
    setSize (55, 24);
}

void ResetButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (down ? Theme::Colours::dspButtonBackground.darker (0.1f) : highlighted ? Theme::Colours::dspButtonHover : Theme::Colours::dspButtonBackground);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
    g.setColour (Theme::Colours::dspButtonBorder);
    g.drawRoundedRectangle (0.0f, 0.0f, w, h, 4.0f, 1.0f);

    if (iconFactory)
        drawIcon (g, iconFactory (14.0f, Theme::Colours::dspTextSecondary, 255), { 4.0f, (h - 14.0f) / 2.0f, 14.0f, 14.0f });

    g.setColour (Theme::Colours::dspTextPrimary);
    // The icon ends at 18, so the text is centred in what remains from 20 to 4 pixels before the
    // right side, and not in the whole button.
    const auto area = iconFactory ? juce::Rectangle<int> (20, 0, getWidth() - 24, getHeight()) : juce::Rectangle<int> (4, 0, getWidth() - 8, getHeight());
    drawLabel (g, Theme::Fonts::getBodyFont (14.0f), text, area, juce::Justification::centred, true);
}

//==============================================================================
CopyButton::CopyButton (juce::String t, float size)
    : text (std::move (t)), iconSize (size), normalColour (Theme::Colours::dialogTextSecondary), copiedColour (Theme::Colours::accent),
      hoverColour (Theme::Colours::dialogTextPrimary.withAlpha ((juce::uint8) 0x1A))
{
    icon = SvgIcons::createCopyIcon (iconSize, normalColour, 0xD4);
    repaint();
    setWantsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The hover pill is drawn from the pointer's place: entering and leaving must redraw it.
    setRepaintsOnMouseActivity (true);
}

CopyButton::~CopyButton()
{
    stopTimer();
}

// Copies the text and shows a check mark for 1.5 seconds. Clicks during that time are ignored, so
// they neither copy again nor make the mark last longer.
void CopyButton::mouseUp (const juce::MouseEvent&)
{
    if (copied)
        return;
    juce::SystemClipboard::copyTextToClipboard (text);
    copied = true;
    icon = SvgIcons::createCheckIcon (iconSize, copiedColour, 0xD4);
    repaint();
    startTimer (1500);
}

void CopyButton::timerCallback()
{
    // A JUCE timer repeats until stopped; this one is meant to fire once for each copy.
    stopTimer();
    copied = false;
    icon = SvgIcons::createCopyIcon (iconSize, normalColour, 0xD4);
    repaint();
}

void CopyButton::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    if (isMouseOverOrDragging() && ! copied)
    {
        g.setColour (hoverColour);
        g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, (float) h * 0.5f);
    }
    drawIcon (g, icon, juce::Rectangle<int> (2, 2, juce::jmax (w - 4, 0), juce::jmax (h - 4, 0)).toFloat());
}

//==============================================================================
void FadeAnimator::timerCallback()
{
    if (target == nullptr)
    {
        stopTimer();
        return;
    }
    const auto t = juce::jlimit (0.0, 1.0, (korvo::anim::Clock::nowMs() - startMs) / durationMs);
    // Fading in follows ease-out on t, fading out ease-in on 1 - t, so the alpha falls from 1 to
    // 0. The popup passes 1 or -1 as direction.
    const auto eased = direction < 1 ? korvo::anim::Easings::createEaseIn() ((float) (1.0 - t)) : korvo::anim::Easings::createEaseOut() ((float) t);
    target->setAlpha (eased);
    if (t >= 1.0)
    {
        stopTimer();
        // Hidden only when the fade out has ended; hiding sooner would cut it off. An invisible
        // component also takes no more clicks, which one with alpha 0 still would.
        if (direction < 0)
            target->setVisible (false);
        target = nullptr;
    }
}

VolumeSliderPopup::VolumeSliderPopup()
{
    // Starts transparent and hidden, the state from which showWithAnimation fades it in.
    setAlpha (0.0f);
    setVisible (false);
    slider.setRange (0.0, 1.0, 0.01);
    // The notice is sent later from the message loop, so a listener added right after construction
    // still hears of the starting value 1.
    slider.setValue (1.0, juce::sendNotificationAsync);
    slider.setSliderStyle (juce::Slider::LinearVertical);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setColour (juce::Slider::thumbColourId, Theme::Colours::accent);
    slider.setColour (juce::Slider::trackColourId, Theme::Colours::sliderTrackAlt);
    slider.setColour (juce::Slider::backgroundColourId, Theme::Colours::backgroundSurface);
    addAndMakeVisible (slider);
    // Comes after the slider is added, because it calls resized, which gives the slider its 24 by
    // 144 pixels.
    setSize (36, 156);
}

void VolumeSliderPopup::resized()
{
    slider.setBounds (6, 6, getWidth() - 12, getHeight() - 12);
}

void VolumeSliderPopup::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    g.setColour (Theme::Colours::backgroundSurface);
    g.fillRoundedRectangle (b, 8.0f);
    g.setColour (Theme::Colours::separator);
    g.drawRoundedRectangle (b, 8.0f, 1.0f);
}

// Does nothing when the popup is already fully shown, so repeated calls do not make it flicker.
// The one fader serves showing and hiding: a later call overwrites its direction and start time
// and so takes over a running fade.
void VolumeSliderPopup::showWithAnimation()
{
    if (isVisible() && getAlpha() >= 0.99f)
        return;
    fader.target = this;
    fader.direction = 1;
    fader.startMs = korvo::anim::Clock::nowMs();
    // Set before the popup becomes visible, or its first frame could show at the alpha left from
    // before.
    setAlpha (0.0f);
    setVisible (true);
    fader.startTimer (16);
}

// Leaves the popup visible while it fades; the fader hides it at the end. One that is hidden or
// almost transparent is left alone.
void VolumeSliderPopup::hideWithAnimation()
{
    if (! isVisible() || getAlpha() <= 0.01f)
        return;
    fader.target = this;
    fader.direction = -1;
    fader.startMs = korvo::anim::Clock::nowMs();
    fader.startTimer (16);
}
