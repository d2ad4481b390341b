/*
 * Shows a listener between two mirrored speakers and lets the mouse edit the values behind the
 * picture: azimuth, elevation, intensity, head size, pinna depth and shoulder reflection. geometry
 * derives the layout from those values and the current size, and both painting and hitTest use it,
 * so what is seen is what is grabbed. An edit takes an undo snapshot first, alters values, passes
 * through changed, which clamps, repaints and calls onChange, and hands the snapshot to tryRecord
 * last. While the pad is showing, a timer started by paint keeps repainting for the waves, the
 * glow and the fading wheel hint.
 */
#include "UI/DspWindow/HRTFPositionPad.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/Theme/Theme.h"

namespace hrtfpad_detail
{
const juce::Colour amber { 0xFFE8A635u };
const juce::Colour accentBright { 0xFFF5C862u };

juce::String signedDegrees (float v)
{
    // Only positive values get a sign added: 12.34 reads +12.3, and -5 reads -5.0.
    return (v > 0.0f ? "+" : "") + juce::String (v, 1);
}

juce::Colour withAlpha (juce::Colour c, float a)
{
    return c.withAlpha (juce::jlimit (0.0f, 1.0f, a));
}

float roundHundredth (float v)
{
    // Keeps a stored fraction on whole percents, the precision the chips show.
    return std::round (v * 100.0f) / 100.0f;
}

// Elevation from the normalised pointer height: the top of the speakers' travel is +90, its bottom -90.
float elevationFor (float uy)
{
    // A height of 0.25 gives (0.5 - 0.25) * 180 = 45 degrees. Heights beyond either end are held
    // there, so a drag may leave the plot.
    return uy < 0.0f ? 90.0f : (0.5f - juce::jmin (uy, 1.0f)) * 180.0f;
}

// Points of the ellipse around c with radii (rx, ry) from angle s to e.
juce::Path arc (juce::Point<float> c, float rx, float ry, float s, float e)
{
    juce::Path p;
    // One segment per 0.05 rad, but at least two: a 30 degree dash spans 0.524 rad and gets 11
    // segments, short enough to look round.
    const int n = juce::jmax (2, (int) std::ceil (std::abs (e - s) / 0.05f));
    for (int i = 0; i <= n; ++i)
    {
        const float t = s + (e - s) * (float) i / (float) n;
        const juce::Point<float> q { c.x + rx * std::cos (t), c.y + ry * std::sin (t) };
        if (i == 0)
            p.startNewSubPath (q);
        else
            p.lineTo (q);
    }
    return p;
}

juce::Font hintFont()
{
    // Built on the first call and kept, since the hint is drawn on each timer repaint. A later
    // change of the theme's caption font would not reach it.
    static const juce::Font font = Theme::Fonts::getCaptionFont (12.0f);
    return font;
}
} // namespace hrtfpad_detail

namespace HP = hrtfpad_detail;

HRTFPositionPad::HRTFPositionPad() = default;
HRTFPositionPad::~HRTFPositionPad() = default;

HRTFPositionPad::Geometry HRTFPositionPad::geometry() const
{
    // Nothing is cached, so a caller that changes values must call geometry again to see the new
    // layout. A pad of 246 x 288 has wp = hp = 240, the head at (123, 140) and s = 1; azimuth 30
    // then puts the right speaker at x = 3 + 120 / 180 * 240 = 163 and the left one at 83.
    Geometry g {};
    g.wp = (float) getWidth() - 6.0f;
    g.hp = (float) getHeight() - 48.0f;
    g.cx = 3.0f + g.wp / 2.0f;
    g.cy = 20.0f + g.hp / 2.0f;
    g.centre = { g.cx, g.cy };
    g.s = juce::jlimit (0.85f, 1.4f, g.wp / 240.0f);
    // The cabinet (toed in up to 18 degrees) reaches 19.1 s above and below its centre, its floor
    // shadow 21.8 s below.
    g.my = juce::jlimit (0.0f, juce::jmax (g.hp / 2.0f, 0.0f), 21.8f * g.s);
    // The travel is shortened by my at both ends so that a speaker at +90 or -90 still lies inside
    // the plot. For hp = 240 and s = 1 the centre runs from y = 41.8 down to 238.2, and elevation
    // 0 falls on cy.
    g.yEl = 20.0f + g.my + (1.0f - (values.elevation + 90.0f) / 180.0f) * (g.hp - 2.0f * g.my);
    g.right = { 3.0f + (values.azimuth + 90.0f) / 180.0f * g.wp, g.yEl };
    g.left = { 3.0f + (90.0f - values.azimuth) / 180.0f * g.wp, g.yEl };
    g.r = 15.0f + 13.0f * values.headSize;
    g.ew = 5.0f + 7.0f * values.pinnaDepth;
    g.eh = juce::jmin (9.0f + 6.0f * values.pinnaDepth, 1.15f * g.r);
    return g;
}

juce::Point<float> HRTFPositionPad::shoulderPos (bool right) const
{
    const auto g = geometry();
    // The reach grows from r + 6 to r + 28 with the reflection. hitTest, the shoulder lines and
    // their rings all take the point from here, so they move together.
    const float dx = g.r + 6.0f + 22.0f * values.shoulderReflect;
    return { g.cx + (right ? dx : -dx), g.cy + 0.72f * g.r };
}

juce::Point<float> HRTFPositionPad::normalised (juce::Point<float> p) const
{
    const auto g = geometry();
    // The inverse of the speaker placement in geometry: 0..1 spans the speakers' travel, and
    // points past it fall outside that range. The lower bound of 1 avoids dividing by zero on a
    // tiny pad.
    return { (p.x - 3.0f) / juce::jmax (g.wp, 1.0f), (p.y - 20.0f - g.my) / juce::jmax (g.hp - 2.0f * g.my, 1.0f) };
}

HRTFPositionPad::Target HRTFPositionPad::hitTest (juce::Point<float> p) const
{
    const auto g = geometry();
    if (p.x < 3.0f || p.y < 20.0f || p.x >= 3.0f + g.wp || p.y >= 20.0f + g.hp)
        return Target::none;
    // The order decides where the circles overlap. The left speaker wins when both stand at
    // azimuth 0, and the ears are tried before the head because the head's larger circle reaches
    // over them.
    if (p.getDistanceFrom (g.left) < 26.0f)
        return Target::leftSpeaker;
    if (p.getDistanceFrom (g.right) < 26.0f)
        return Target::rightSpeaker;
    const float earDx = g.r + 0.4f * g.ew;
    if (p.getDistanceFrom ({ g.cx - earDx, g.cy }) < 13.0f || p.getDistanceFrom ({ g.cx + earDx, g.cy }) < 13.0f)
        return Target::ears;
    if (p.getDistanceFrom (g.centre) < g.r + 12.0f)
        return Target::head;
    if (p.getDistanceFrom (shoulderPos (false)) < 13.0f || p.getDistanceFrom (shoulderPos (true)) < 13.0f)
        return Target::shoulders;
    return Target::background;
}

bool HRTFPositionPad::interactive() const
{
    // A disabled ancestor turns the pad off too: paint dims it, and presses, drags and the wheel
    // are ignored.
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (! c->isEnabled())
            return false;
    return true;
}

void HRTFPositionPad::clampValues()
{
    values.azimuth = juce::jlimit (-90.0f, 90.0f, values.azimuth);
    values.elevation = juce::jlimit (-90.0f, 90.0f, values.elevation);
    for (auto* v : { &values.intensity, &values.headSize, &values.pinnaDepth, &values.shoulderReflect })
        *v = juce::jlimit (0.0f, 1.0f, *v);
}

void HRTFPositionPad::changed()
{
    // Clamping comes before the callback, so onChange reads values in range even when a handler
    // has added to them freely, as the wheel does with the angles.
    clampValues();
    repaint();
    if (onChange)
        onChange();
}

// Takes normalised coordinates. The speakers share one azimuth and one elevation, so placing
// either moves its mirror image as well: u.x = 0.75 means azimuth 45 for the right speaker and -45
// for the left.
void HRTFPositionPad::placeSpeaker (bool right, juce::Point<float> u)
{
    // The right speaker stands at +azimuth, the left one mirrored: a point left of the centre
    // line gives the right speaker a negative azimuth (the two change sides).
    if (right)
        values.azimuth = u.x < 0.0f ? -90.0f : (juce::jmin (u.x, 1.0f) - 0.5f) * 180.0f;
    else
        values.azimuth = u.x < 0.0f ? 90.0f : (0.5f - juce::jmin (u.x, 1.0f)) * 180.0f;
    values.elevation = HP::elevationFor (u.y);
}

void HRTFPositionPad::mouseMove (const juce::MouseEvent& e)
{
    // A disabled pad reports none, which clears the highlight and restores the normal cursor. The
    // repaint is asked for only when the part under the pointer changes.
    const auto target = interactive() ? hitTest (e.position) : Target::none;
    if (target != hoverTarget)
    {
        hoverTarget = target;
        repaint();
    }
    if (target == Target::leftSpeaker || target == Target::rightSpeaker)
        setMouseCursor (juce::MouseCursor::CrosshairCursor);
    else if (target == Target::head || target == Target::ears || target == Target::shoulders)
        setMouseCursor (juce::MouseCursor::UpDownLeftRightResizeCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void HRTFPositionPad::mouseExit (const juce::MouseEvent&)
{
    if (hoverTarget != Target::none)
    {
        hoverTarget = Target::none;
        repaint();
    }
}

void HRTFPositionPad::mouseDown (const juce::MouseEvent& e)
{
    if (! interactive())
        return;
    const auto target = hitTest (e.position);
    if (target == Target::none)
        return;
    // Taken before anything moves: a press on the background places a speaker at once, and a later
    // snapshot would already contain that move.
    undoSnapshot = DSPUndoHelper::snapshotAbove (this);
    dragStart = e.position;
    switch (target)
    {
        case Target::head:      dragStartValue = values.headSize; dragTarget = target; break;
        case Target::ears:      dragStartValue = values.pinnaDepth; dragTarget = target; break;
        case Target::shoulders: dragStartValue = values.shoulderReflect; dragTarget = target; break;
        case Target::leftSpeaker:
        case Target::rightSpeaker: dragTarget = target; break;
        case Target::background:
        {
            const auto g = geometry();
            // The nearer speaker jumps to the pointer, the left one on a tie. The press then
            // carries on as a drag of that speaker, so dragTarget never becomes background.
            const bool right = e.position.getDistanceFrom (g.right) < e.position.getDistanceFrom (g.left);
            placeSpeaker (right, normalised (e.position));
            changed();
            dragTarget = right ? Target::rightSpeaker : Target::leftSpeaker;
            break;
        }
        case Target::none: break;
    }
}

void HRTFPositionPad::mouseDrag (const juce::MouseEvent& e)
{
    if (! interactive() || dragTarget == Target::none)
        return;
    const auto p = e.position;
    // Up and right both raise the value, and 80 px cover the full range: from 0.5, 12 px up and 8
    // px right add 20 / 80 and give 0.75. Measuring from the press and not from the last event
    // keeps the rounding from adding up.
    const auto dragged = [&] { return HP::roundHundredth (juce::jlimit (0.0f, 1.0f, dragStartValue + ((dragStart.y - p.y) + (p.x - dragStart.x)) / 80.0f)); };
    switch (dragTarget)
    {
        case Target::head:         values.headSize = dragged(); break;
        case Target::ears:         values.pinnaDepth = dragged(); break;
        case Target::shoulders:    values.shoulderReflect = dragged(); break;
        case Target::rightSpeaker: placeSpeaker (true, normalised (p)); break;
        case Target::leftSpeaker:  placeSpeaker (false, normalised (p)); break;
        case Target::background:
        case Target::none: return;
    }
    changed();
}

void HRTFPositionPad::mouseUp (const juce::MouseEvent&)
{
    if (dragTarget == Target::none)
        return;
    // There is no interactive check here, so a drag can still end if the pad was disabled
    // meanwhile. A press outside the plot left dragTarget at none and records nothing.
    DSPUndoHelper::tryRecord (this, undoSnapshot);
    dragTarget = Target::none;
    repaint();
}

void HRTFPositionPad::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! interactive() || hitTest (e.position) == Target::none)
        return;
    // JUCE reports the double click after the second press has been released, so this snapshot
    // already includes whatever that press did, and the reset goes to tryRecord by itself.
    undoSnapshot = DSPUndoHelper::snapshotAbove (this);
    values = defaults;
    changed();
    DSPUndoHelper::tryRecord (this, undoSnapshot);
}

void HRTFPositionPad::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& w)
{
    if (! interactive())
        return;
    // Falls back to the horizontal delta because some systems turn a wheel movement with shift
    // held into a sideways one, and shift is what selects azimuth below.
    const float d = std::abs (w.deltaY) > 0.0001f ? w.deltaY : w.deltaX;
    if (std::abs (d) < 0.0001f)
        return;
    const auto target = hitTest (e.position);
    undoSnapshot = DSPUndoHelper::snapshotAbove (this);
    const bool speaker = target == Target::leftSpeaker || target == Target::rightSpeaker;
    const bool shift = e.mods.isShiftDown();
    // A delta of 0.25 turns a speaker by 1 degree, in elevation or, with shift, in azimuth. Over
    // the head a delta of 0.5 adds 0.03 to its size; anywhere else, ears and shoulders included,
    // the wheel changes intensity.
    if (speaker && shift)
        values.azimuth += 4.0f * d;
    else if (speaker)
        values.elevation += 4.0f * d;
    else if (target == Target::head)
        values.headSize = HP::roundHundredth (juce::jlimit (0.0f, 1.0f, values.headSize + 0.06f * d));
    else
        values.intensity = HP::roundHundredth (juce::jlimit (0.0f, 1.0f, values.intensity + 0.06f * d));
    // Has to run before the hint text is built, so that the hint shows the clamped angle and not,
    // say, 91 degrees.
    changed();
    DSPUndoHelper::tryRecord (this, undoSnapshot);

    if (speaker)
        wheelHint = shift ? "Az " + juce::String (std::abs (values.azimuth), 1) : "El " + HP::signedDegrees (values.elevation);
    else if (target == Target::head)
        wheelHint = TRANS ("Head") + " " + juce::String (juce::roundToInt (values.headSize * 100.0f)) + "%";
    else
        wheelHint = TRANS ("Intensity") + " " + juce::String (juce::roundToInt (values.intensity * 100.0f)) + "%";
    wheelHintPos = e.position;
    // The hint lasts 1200 ms from the latest wheel event; the timer's repaints make it fade and go
    // without further mouse input.
    wheelHintUntil = juce::Time::getMillisecondCounter() + 1200;
    repaint();
}

void HRTFPositionPad::visibilityChanged()
{
    if (! isVisible())
        stopTimer();
}

void HRTFPositionPad::timerCallback()
{
    // isShowing also takes the parents into account, so the timer stops when an ancestor is
    // hidden, which the pad's own visibility doesn't reveal. The next paint on screen starts it
    // again.
    if (isShowing())
        repaint();
    else
        stopTimer();
}

void HRTFPositionPad::paint (juce::Graphics& g)
{
    using namespace Theme::Colours;
    // Started from paint, so a pad that has not been drawn runs no timer. 41 ms gives about 24
    // frames a second.
    if (isShowing() && ! isTimerRunning())
        startTimer (41);

    const float a = interactive() ? 1.0f : 0.35f;
    const auto geo = geometry();
    const float W = (float) getWidth(), H = (float) getHeight();
    const auto c = geo.centre;
    const auto L = geo.left, R = geo.right;
    const auto now = juce::Time::getMillisecondCounter();

    // Plot background.
    {
        auto top = dspCardBackground;
        // Lightens each channel by shrinking its distance to white: 40 becomes 255 - 215 / 1.03,
        // which is 46 after truncation. Alpha is kept.
        top = juce::Colour ((juce::uint8) (255.0f - (255.0f - top.getRed()) / 1.03f), (juce::uint8) (255.0f - (255.0f - top.getGreen()) / 1.03f),
                            (juce::uint8) (255.0f - (255.0f - top.getBlue()) / 1.03f), top.getAlpha());
        g.setGradientFill (juce::ColourGradient (top, 3.0f, 20.0f, dspPanelBackground, 3.0f, 20.0f + geo.hp, false));
        g.fillRoundedRectangle (3.0f, 20.0f, geo.wp, geo.hp, 9.0f);
    }

    // Soundstage band.
    {
        // The band lies outside the speakers, at 1.45 times their distance, and extends 0.35 rad
        // past each. With y pointing down, angles grow clockwise, so it runs from the left speaker
        // over the head to the right one. The range can come out reversed, for instance with the
        // speakers well below the head, and e > s then skips the band.
        const float rs = 1.45f * L.getDistanceFrom (c);
        const float s = std::atan2 (L.y - c.y, L.x - c.x) - 0.35f;
        const float e = std::atan2 (R.y - c.y, R.x - c.x) + 0.35f;
        if (rs > 24.0f && e > s)
        {
            g.setColour (HP::withAlpha (sliderTrack, 0.05f * a));
            g.strokePath (HP::arc (c, rs, 0.92f * rs, s, e), juce::PathStrokeType (5.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
            g.setColour (HP::withAlpha (sliderTrack, 0.09f * a));
            // Five thicker dashes, each 8 percent of the span long, start at 10, 30, 50, 70 and 90
            // percent of it.
            for (float f : { 0.1f, 0.3f, 0.5f, 0.7f, 0.9f })
                g.strokePath (HP::arc (c, rs, 0.92f * rs, s + f * (e - s), s + (f + 0.08f) * (e - s)),
                              juce::PathStrokeType (7.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }

    // Grid.
    g.setColour (HP::withAlpha (sliderTrack, 0.025f * a));
    if (H - 32.0f > 24.0f)
        for (float x = 3.0f + 26.0f; x < W - 5.0f; x += 26.0f)
            g.fillRect (x, 24.0f, 1.0f, H - 56.0f);
    if (W - 7.0f > 7.0f)
        for (float y = 20.0f + 26.0f; y < H - 30.0f; y += 26.0f)
            g.fillRect (7.0f, y, W - 14.0f, 1.0f);

    // Cross-hair and scales.
    drawDashedLine (g, { 9.0f, geo.cy }, { W - 9.0f, geo.cy }, HP::withAlpha (sliderTrack, 0.16f * a), 0.0f);
    drawDashedLine (g, { geo.cx, 26.0f }, { geo.cx, H - 34.0f }, HP::withAlpha (sliderTrack, 0.1f * a), 0.0f);
    g.setFont (Theme::Fonts::getCaptionFont (8.0f));
    // The ticks stand at 60 and 30 degrees on either side of zero: (-60 + 90) / 180 = 1 / 6.
    // Azimuth labels carry no sign because the speakers mirror each other. The vertical ticks use
    // the shortened travel from geometry, so they line up with the speaker centres.
    const float fractions[] = { 1.0f / 6.0f, 1.0f / 3.0f, 2.0f / 3.0f, 5.0f / 6.0f };
    const char* azLabels[] = { "60", "30", "30", "60" };
    const char* elLabels[] = { "+60", "+30", "-30", "-60" };
    for (int i = 0; i < 4; ++i)
    {
        const int x = (int) std::floor (3.0f + geo.wp * fractions[i]);
        g.setColour (HP::withAlpha (sliderTrack, 0.28f * a));
        g.fillRect ((float) x, geo.cy - 3.0f, 1.0f, 6.0f);
        g.setColour (HP::withAlpha (dspTextSecondary, 0.45f * a));
        g.drawText (azLabels[i], x - 12, (int) std::floor (geo.cy) + 4, 24, 10, juce::Justification::centred);
        const int y = (int) std::floor (20.0f + geo.my + (geo.hp - 2.0f * geo.my) * fractions[i]);
        g.setColour (HP::withAlpha (sliderTrack, 0.28f * a));
        g.fillRect (5.0f, (float) y, 4.0f, 1.0f);
        g.setColour (HP::withAlpha (dspTextSecondary, 0.45f * a));
        g.drawText (elLabels[i], 10, y - 5, 22, 10, juce::Justification::centredLeft);
    }

    // Border and title.
    g.setColour (HP::withAlpha (HP::amber, 0.16f * a));
    g.drawRoundedRectangle (3.5f, 20.5f, juce::jmax (geo.wp - 1.0f, 0.0f), juce::jmax (geo.hp - 1.0f, 0.0f), 9.0f, 1.2f);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 12.0f));
    g.setColour (HP::withAlpha (dspTextPrimary, a));
    g.drawText (TRANS ("Speakers"), 6, 1, 90, 16, juce::Justification::centredLeft);

    // Listening triangle, arch and the lines to the speakers.
    {
        juce::Path triangle;
        triangle.startNewSubPath (c);
        triangle.lineTo (L);
        triangle.lineTo (R);
        triangle.closeSubPath();
        g.setColour (HP::withAlpha (HP::amber, 0.035f * a));
        g.fillPath (triangle);
        juce::Path archPath;
        archPath.startNewSubPath (L);
        archPath.quadraticTo (geo.cx, geo.cy - 0.55f * L.getDistanceFrom (c), R.x, R.y);
        g.setColour (HP::withAlpha (HP::amber, 0.1f * a));
        g.strokePath (archPath, juce::PathStrokeType (1.2f));
        drawDashedLine (g, c, L, HP::withAlpha (HP::amber, 0.26f * a), 0.0f);
        drawDashedLine (g, c, R, HP::withAlpha (HP::amber, 0.26f * a), 0.0f);
    }

    // Waves running from each speaker to the listener.
    {
        // Three rings share a 1600 ms cycle, a third of it apart. At 1200 ms p is 0.75 and the
        // phases q are about 0.75, 0.08 and 0.42; for a speaker 100 px away the first has radius
        // 10 + 0.75 * 72 = 64. Rings fade out as q nears 1, and a higher intensity makes them
        // brighter.
        const float p = (float) (now % 1600u) / 1600.0f;
        for (auto s : { L, R })
        {
            const float d = s.getDistanceFrom (c);
            const float phi = std::atan2 (c.y - s.y, c.x - s.x);
            const float reach = juce::jmax (0.82f * d - 10.0f, 10.0f);
            for (float offset : { 0.0f, 0.3333f, 0.6666f })
            {
                const float q = p + offset - std::floor (p + offset);
                const float rho = 10.0f + q * reach;
                // Stops rings from running into the listener's centre. With a speaker closer than
                // about 11 px, even the smallest ring is left out.
                if (rho > 0.92f * d)
                    continue;
                const float w = 0.55f + 0.35f * q;
                g.setColour (HP::withAlpha (HP::amber, (1.0f - q) * 0.3f * (0.15f + 0.85f * values.intensity) * a));
                g.strokePath (HP::arc (s, rho, rho, phi - w, phi + w), juce::PathStrokeType (1.4f));
            }
        }
    }

    // Speakers are painted over the listener, in keeping with hitTest, which tries them first.
    drawListener (g, a);
    auto marked = [this] (Target t) { return hoverTarget == t || dragTarget == t; };
    drawSpeaker (g, false, marked (Target::leftSpeaker), a);
    drawSpeaker (g, true, marked (Target::rightSpeaker), a);

    // The chip of the part being touched.
    const auto active = dragTarget != Target::none ? dragTarget : hoverTarget;
    if (active == Target::leftSpeaker || active == Target::rightSpeaker)
        drawChip (g, { active == Target::rightSpeaker ? R.x : L.x, juce::jmax (geo.yEl - 28.0f, 38.0f) },
                  "Az " + juce::String (std::abs (values.azimuth), 1) + " | El " + HP::signedDegrees (values.elevation), true, a);
    else if (active == Target::head)
        drawChip (g, { geo.cx, geo.cy - geo.r - 10.0f }, TRANS ("Head") + " " + juce::String (juce::roundToInt (values.headSize * 100.0f)) + "%", true, a);
    else if (active == Target::ears)
        drawChip (g, { geo.cx, geo.cy - geo.r - 10.0f }, TRANS ("Pinna") + " " + juce::String (juce::roundToInt (values.pinnaDepth * 100.0f)) + "%", true, a);
    else if (active == Target::shoulders)
        drawChip (g, { geo.cx, geo.cy + 0.72f * geo.r + 14.0f },
                  TRANS ("Shoulder") + " " + juce::String (juce::roundToInt (values.shoulderReflect * 100.0f)) + "%", true, a);

    // Read-out.
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 9.5f));
    g.setColour (HP::withAlpha (dspTextValue, 0.9f * a));
    g.drawText ("L " + juce::String (-values.azimuth, 1) + "  R " + juce::String (values.azimuth, 1) + "  El " + HP::signedDegrees (values.elevation),
                3, 1, (int) std::floor (geo.wp), 16, juce::Justification::centredRight);

    if (interactive())
        drawHint (g, a);

    // Full strength until 600 ms remain, then a linear fade: with 300 ms left the alpha is halved.
    // The test against wheelHintUntil comes first, so the unsigned difference can't wrap.
    if (now < wheelHintUntil && wheelHint.isNotEmpty())
        drawChip (g, wheelHintPos, wheelHint, true, a * juce::jmin ((float) (wheelHintUntil - now) / 600.0f, 1.0f));
}

void HRTFPositionPad::drawListener (juce::Graphics& g, float a)
{
    using namespace Theme::Colours;
    const auto geo = geometry();
    const float r = geo.r, cx = geo.cx, cy = geo.cy;
    const juce::PathStrokeType thick (8.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    // Shoulder lines start inside the head's circle and are drawn before it, so the head covers
    // their inner ends.
    for (bool right : { false, true })
    {
        juce::Path line;
        line.startNewSubPath (cx + (right ? 0.45f : -0.45f) * r, cy + 0.35f * r);
        line.lineTo (shoulderPos (right));
        g.setColour (HP::withAlpha (sliderTrack, (0.14f + 0.34f * values.shoulderReflect) * a));
        g.strokePath (line, thick);
    }
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF34343Au), cx - 0.35f * r, cy - 0.4f * r,
                                             juce::Colour (0xFF202024u), cx + 0.2f * r, cy + 0.5f * r, false));
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    g.setColour (HP::withAlpha (sliderTrack, 0.35f * a));
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.0f);
    g.setColour (HP::withAlpha (sliderTrack, 0.18f * a));
    g.fillEllipse (cx - 0.09f * r, cy + 0.05f * r, 0.18f * r, 0.28f * r);

    const float earDx = r + 0.4f * geo.ew;
    for (float sx : { -1.0f, 1.0f })
    {
        const juce::Rectangle<float> ear (cx + sx * earDx - geo.ew / 2.0f, cy - geo.eh / 2.0f, geo.ew, geo.eh);
        g.setColour (HP::withAlpha (sliderTrack, (0.28f + 0.35f * values.pinnaDepth) * a));
        g.fillEllipse (ear);
        g.setColour (HP::withAlpha (HP::amber, 0.22f * a));
        g.drawEllipse (ear, 1.0f);
    }

    // A ring of six dashes, 30 degrees each from 12 o'clock, marks the touched part.
    const auto ring = [&] (juce::Point<float> centre, float radius)
    {
        g.setColour (HP::withAlpha (HP::amber, 0.75f * a));
        for (int k = 0; k < 6; ++k)
        {
            // Starting at minus half pi puts the first dash at the top, as angle 0 points right.
            // Each 30 degree dash is followed by an equal gap.
            const float s = -juce::MathConstants<float>::halfPi + juce::degreesToRadians (60.0f * (float) k);
            g.strokePath (HP::arc (centre, radius, radius, s, s + juce::degreesToRadians (30.0f)), juce::PathStrokeType (1.2f));
        }
    };
    auto marked = [this] (Target t) { return hoverTarget == t || dragTarget == t; };
    if (marked (Target::head))
        ring (geo.centre, r + 6.0f);
    // One value drives both ears, and another both shoulders, so touching one side rings the pair.
    if (marked (Target::ears))
        for (float sx : { -1.0f, 1.0f })
            ring ({ cx + sx * earDx, cy }, geo.ew / 2.0f + 6.0f);
    if (marked (Target::shoulders))
        for (bool right : { false, true })
            ring (shoulderPos (right), 9.0f);
}

void HRTFPositionPad::drawSpeaker (juce::Graphics& g, bool right, bool highlighted, float a)
{
    using namespace Theme::Colours;
    const auto geo = geometry();
    const auto S = right ? geo.right : geo.left;
    const float s = geo.s;
    const float w = 25.0f * s, h = 32.0f * s;

    g.setColour (HP::withAlpha (juce::Colours::black, 0.3f * a));
    // The shadow reaches 0.3 h + 0.38 h = 0.68 h below the centre, 21.8 px at s = 1. geometry
    // reserves that much at the ends of the travel, so a taller shadow needs a larger margin
    // there.
    g.fillEllipse (S.x - 0.45f * w, S.y + 0.3f * h, 0.9f * w, 0.38f * h);
    if (highlighted)
    {
        // The glow's radius swings by 5 percent in step with the 1600 ms wave cycle. The discs
        // share one centre and overlap, so their alphas add up towards the middle.
        const float m = 1.0f + 0.05f * std::sin (juce::MathConstants<float>::twoPi * (float) (juce::Time::getMillisecondCounter() % 1600u) / 1600.0f);
        const std::pair<float, float> glows[] = { { 21.0f, a / 30.0f }, { 14.0f, 0.05f * a }, { 7.0f, 0.1f * a } };
        for (auto [extra, alpha] : glows)
        {
            const float rad = m * (0.75f * w + extra);
            g.setColour (HP::withAlpha (HP::amber, alpha));
            g.fillEllipse (S.x - rad, S.y - rad, 2.0f * rad, 2.0f * rad);
        }
    }

    {
        // Limits the rotation to the cabinet; the letter and the chip drawn afterwards stay
        // upright.
        juce::Graphics::ScopedSaveState saved (g);
        // The toe-in grows with the angle and stops at 18 degrees: azimuth 30 gives 13.5, and 40
        // or more gives 18. The two cabinets turn in opposite directions.
        const float toeIn = juce::degreesToRadians (juce::jmin (0.45f * std::abs (values.azimuth), 18.0f));
        g.addTransform (juce::AffineTransform::rotation (right ? -toeIn : toeIn, S.x, S.y));
        const juce::Rectangle<float> body (S.x - w / 2.0f, S.y - h / 2.0f, w, h);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF2B2B31u), S.x, body.getY(), juce::Colour (0xFF1B1B1Fu), S.x, body.getBottom(), false));
        g.fillRoundedRectangle (body, 3.5f);
        g.setColour (HP::withAlpha (sliderTrack, 0.3f * a));
        g.drawRoundedRectangle (body, 3.5f, 1.0f);
        g.setColour (HP::withAlpha (juce::Colours::black, 0.25f * a));
        g.fillRoundedRectangle (body.getX() + 2.5f, body.getY() + 2.5f, juce::jmax (w - 5.0f, 0.0f), juce::jmax (h - 5.0f, 0.0f), 2.5f);

        const float tw = 5.5f * s;
        const juce::Point<float> tc (S.x, S.y - 0.24f * h);
        g.setColour (HP::withAlpha (juce::Colour (0xFF141417u), a));
        g.fillEllipse (tc.x - tw / 2.0f, tc.y - tw / 2.0f, tw, tw);
        g.setColour (HP::withAlpha (HP::amber, 0.55f * a));
        g.drawEllipse (tc.x - tw / 2.0f, tc.y - tw / 2.0f, tw, tw, 1.0f);
        g.fillEllipse (tc.x - 0.8f, tc.y - 0.8f, 1.6f, 1.6f);

        const float D = 12.5f * s;
        const juce::Point<float> wc (S.x, S.y + 0.1f * h);
        g.setColour (HP::withAlpha (juce::Colour (0xFF101013u), a));
        g.fillEllipse (wc.x - D / 2.0f, wc.y - D / 2.0f, D, D);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF3A3A42u), wc.x, wc.y - 0.35f * D, juce::Colour (0xFF17171Bu), wc.x, wc.y + 0.35f * D, false));
        g.fillEllipse (wc.x - 0.3f * D, wc.y - 0.3f * D, 0.6f * D, 0.6f * D);
        g.setColour (HP::withAlpha (HP::amber, 0.6f * a));
        g.drawEllipse (wc.x - D / 2.0f, wc.y - D / 2.0f, D, D, 1.1f);
        g.setColour (HP::withAlpha (HP::accentBright, 0.85f * a));
        g.fillEllipse (wc.x - 0.1f * D, wc.y - 0.1f * D, 0.2f * D, 0.2f * D);
        g.setColour (HP::withAlpha (juce::Colours::black, 0.5f * a));
        g.fillRoundedRectangle (S.x - 0.11f * w, S.y + 0.335f * h, 0.22f * w, 2.4f, 1.2f);
    }

    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 9.0f));
    g.setColour (HP::withAlpha (dspTextPrimary, (highlighted ? 1.0f : 0.8f) * a));
    g.drawText (right ? "R" : "L", (int) std::floor (S.x) - 8, (int) std::floor (S.y + h / 2.0f + 2.0f), 16, 11, juce::Justification::centred);

    // The elevation chip goes above the cabinet only when there is room. It takes 18 px with its
    // gap, so a cabinet top below y = 44 keeps it under the plot's upper edge at 20.
    const bool belowLine = S.y - h / 2.0f > 44.0f;
    drawChip (g, { S.x, belowLine ? S.y - h / 2.0f - 3.0f : S.y + h / 2.0f + 15.0f }, HP::signedDegrees (values.elevation), highlighted, a);
}

void HRTFPositionPad::drawChip (juce::Graphics& g, juce::Point<float> anchor, const juce::String& text, bool highlighted, float a)
{
    using namespace Theme::Colours;
    const auto font = Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 9.0f);
    g.setFont (font);
    const float cw = std::ceil (font.getStringWidthFloat (text)) + 12.0f;
    // The anchor is the middle of the chip's bottom edge. The chip is pushed sideways to stay 4 px
    // from the pad's edges; if the text is wider than the pad, the inner maximum keeps the limits
    // in order and the chip starts at x = 4.
    const float left = juce::jlimit (4.0f, juce::jmax ((float) getWidth() - 4.0f - cw, 4.0f), anchor.x - cw / 2.0f);
    const float top = anchor.y - 15.0f;
    g.setColour (HP::withAlpha (juce::Colours::black, 0.55f * a));
    g.fillRoundedRectangle (left, top, cw, 15.0f, 7.5f);
    g.setColour (HP::withAlpha (highlighted ? HP::amber : dspTextSecondary, 0.35f * a));
    g.drawRoundedRectangle (left, top, cw, 15.0f, 7.5f, 1.0f);
    g.setColour (HP::withAlpha (highlighted ? HP::accentBright : dspTextValue, a));
    g.drawText (text, juce::roundToInt (left), juce::roundToInt (top), juce::roundToInt (cw), 15, juce::Justification::centred);
}

void HRTFPositionPad::drawDashedLine (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, juce::Colour colour, float)
{
    const float dashes[] = { 4.0f, 3.0f };
    g.setColour (colour);
    g.drawDashedLine (juce::Line<float> (from, to), dashes, 2, 1.0f);
}

void HRTFPositionPad::drawHint (juce::Graphics& g, float a)
{
    using namespace Theme::Colours;
    const auto active = dragTarget != Target::none ? dragTarget : hoverTarget;
    juce::String text;
    if (active == Target::leftSpeaker || active == Target::rightSpeaker)
        text = TRANS ("DragPositionWheelElevation");
    else if (active == Target::head)
        text = TRANS ("DragHeadSize");
    else if (active == Target::ears)
        text = TRANS ("DragPinnaDepth");
    else if (active == Target::shoulders)
        text = TRANS ("DragShoulderReflection");
    // An empty text means that no part with its own gesture is touched, background included, and
    // the general hint is shown in the quieter colour.
    const bool specific = text.isNotEmpty();
    if (! specific)
        text = TRANS ("DragSpeakersDoubleClickResets");
    g.setColour (HP::withAlpha (specific ? HP::accentBright : dspTextSecondary, 0.85f * a));
    g.setFont (HP::hintFont());
    // Long translations are kept to one line by squeezing them to as little as 0.55 of their
    // normal width.
    g.drawFittedText (text, 6, getHeight() - 24, getWidth() - 12, 21, juce::Justification::centred, 1, 0.55f);
}
