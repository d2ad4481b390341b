/*
 * Turns mouse drags into clamped yaw, pitch and roll and paints the head and rings that show them.
 * World points pass through toView into view space (+x right, +y up, +z towards the viewer), then
 * are scaled by R and flipped in y for the screen. Painting, hovering and pressing each rebuild
 * the projected points in rings first, because findRingAt and drawRingPass only read them.
 * mouseDown fixes the drag mode, direction and gain, mouseDrag applies them step by step, and
 * mouseUp clears the mode. Ring indices 0, 1 and 2 stand for yaw, pitch and roll throughout.
 */
#include "UI/DspWindow/RotationGizmo.h"
#include "UI/Theme/Theme.h"

namespace gizmo_detail
{
using V3 = RotationGizmo::Vec3;
constexpr float toRad = juce::MathConstants<float>::pi / 180.0f;

// The three rotations are right-handed and take degrees: at 90, rotY carries +z to +x, rotX
// carries +y to +z, and rotZ carries +x to +y. The signs in the drag code rest on this.
V3 rotY (V3 p, float deg)
{
    const float c = std::cos (deg * toRad), s = std::sin (deg * toRad);
    return { p.x * c + p.z * s, p.y, -p.x * s + p.z * c };
}
V3 rotX (V3 p, float deg)
{
    const float c = std::cos (deg * toRad), s = std::sin (deg * toRad);
    return { p.x, p.y * c - p.z * s, p.y * s + p.z * c };
}
V3 rotZ (V3 p, float deg)
{
    const float c = std::cos (deg * toRad), s = std::sin (deg * toRad);
    return { p.x * c - p.y * s, p.x * s + p.y * c, p.z };
}
// Scales the alpha the colour already has, while alphaIs below replaces it: with alpha 128 and f
// 0.5 this gives 64 and alphaIs gives 128. The clamp comes before the cast, as a uint8 would wrap.
juce::Colour alphaTimes (juce::Colour c, float f)
{
    return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, (int) std::lround (c.getAlpha() * f)));
}
juce::Colour alphaIs (juce::Colour c, float f)
{
    return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, (int) std::lround (f * 255.0f)));
}
// Projects p onto the line through a and b and clamps the foot to the segment. For a (0, 0), b
// (10, 0) and p (13, 4) the raw t of 1.3 becomes 1, so the distance is measured to b and is 5.
float segmentDistance (juce::Point<float> p, juce::Point<float> a, juce::Point<float> b)
{
    const auto ab = b - a;
    const float len2 = ab.x * ab.x + ab.y * ab.y;
    // Coincident ends would make the division below 0 / 0.
    if (len2 <= 0.0f)
        return p.getDistanceFrom (a);
    const float t = juce::jlimit (0.0f, 1.0f, ((p - a).x * ab.x + (p - a).y * ab.y) / len2);
    return p.getDistanceFrom (a + ab * t);
}
} // namespace gizmo_detail

RotationGizmo::RotationGizmo()
{
    valueLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 12.0f));
    valueLabel.setColour (juce::Label::textColourId, Theme::Colours::dspTextValue);
    valueLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (valueLabel);
    updateValueLabel();
}

void RotationGizmo::updateValueLabel()
{
    valueLabel.setText (TRANS ("Yaw") + " " + juce::String (yaw) + juce::String::fromUTF8 ("\xc2\xb0") + "  " + TRANS ("Pitch") + " "
                            + juce::String (pitch) + juce::String::fromUTF8 ("\xc2\xb0") + "  " + TRANS ("Roll") + " "
                            + juce::String (roll) + juce::String::fromUTF8 ("\xc2\xb0"),
                        juce::dontSendNotification);
}

// Yaw and roll stop at their ends instead of wrapping, so a drag past 180 stays there rather than
// jumping to -180.
void RotationGizmo::clampAngles()
{
    yaw = juce::jlimit (-180.0f, 180.0f, yaw);
    pitch = juce::jlimit (-90.0f, 90.0f, pitch);
    roll = juce::jlimit (-180.0f, 180.0f, roll);
}

// Does not call onRotationChanged, so a listener can push values back in without starting a loop.
void RotationGizmo::setRotation (float y, float p, float r)
{
    yaw = y;
    pitch = p;
    roll = r;
    clampAngles();
    updateValueLabel();
    repaint();
}

RotationGizmo::Geometry RotationGizmo::geometry() const
{
    Geometry g;
    g.cx = (float) gizmoArea.getX() + (float) gizmoArea.getWidth() / 2.0f;
    g.cy = (float) gizmoArea.getY() + (float) gizmoArea.getHeight() / 2.0f;
    // The floor of 10 keeps R positive for an empty or tiny area, since mouseDown divides by it.
    // An area of 200 by 150 gives 75 - 4 = 71.
    g.R = juce::jmax ((float) juce::jmin (gizmoArea.getWidth(), gizmoArea.getHeight()) * 0.5f - 4.0f, 10.0f);
    return g;
}

// Azimuth comes before elevation, so the tilt is about the screen's horizontal axis whatever the
// azimuth. At the starting view of 150 and 18 degrees, world +z gets a view z of about -0.82, so
// an unturned head looks away from the viewer.
RotationGizmo::Vec3 RotationGizmo::toView (Vec3 p) const
{
    return gizmo_detail::rotX (gizmo_detail::rotY (p, -viewAzimuth), -viewElevation);
}

// Samples each unit circle every 5 degrees into 73 points; the last repeats the first, so joining
// neighbours closes the ring. The result goes stale when the angles, the camera or gizmoArea
// change.
void RotationGizmo::buildRingGeometry()
{
    using namespace gizmo_detail;
    const auto g = geometry();
    for (int ring = 0; ring < 3; ++ring)
        for (int k = 0; k <= 72; ++k)
        {
            const float t = (float) k * 5.0f * toRad;
            V3 w;
            if (ring == 0)
                w = { std::cos (t), 0.0f, std::sin (t) };
            else if (ring == 1)
                w = rotY ({ 0.0f, std::cos (t), -std::sin (t) }, yaw);
            else
                w = rotX (rotY ({ -std::sin (t), std::cos (t), 0.0f }, yaw), -pitch);
            const auto v = toView (w);
            // The view coordinates are kept beside the screen ones, since vz decides front or back
            // and mouseDown needs them for the tangent.
            rings[ring][k] = { v.x, v.y, v.z, g.cx + g.R * v.x, g.cy - g.R * v.y };
        }
}

// Returns the nearest ring, or -1 when none is closer than 9 pixels. The strict comparison lets
// the lower index win a tie.
int RotationGizmo::findRingAt (juce::Point<float> p) const
{
    const auto g = geometry();
    float best = 9.0f;
    int result = -1;
    for (int ring = 0; ring < 3; ++ring)
        for (int k = 1; k <= 72; ++k)
        {
            const auto& a = rings[ring][k - 1];
            const auto& b = rings[ring][k];
            const juce::Point<float> mid ((a.sx + b.sx) / 2.0f, (a.sy + b.sy) / 2.0f);
            // The far half of a ring can still be grabbed where it shows outside the head.
            if ((a.vz + b.vz) / 2.0f < 0.0f && mid.getDistanceFrom ({ g.cx, g.cy }) < 0.58f * g.R + 2.0f)
                continue; // behind the head
            const float d = gizmo_detail::segmentDistance (p, { a.sx, a.sy }, { b.sx, b.sy });
            if (d < best)
            {
                best = d;
                result = ring;
            }
        }
    return result;
}

void RotationGizmo::mouseMove (const juce::MouseEvent& e)
{
    if (! isEnabled())
    {
        if (hoverRing != -1)
        {
            hoverRing = -1;
            repaint();
        }
        return;
    }
    buildRingGeometry();
    const int ring = findRingAt (e.position);
    const auto g = geometry();
    if (hoverRing != ring)
    {
        hoverRing = ring;
        repaint();
    }
    // 0.58 is the head's radius as a share of R. findRingAt, mouseDown and paint repeat the
    // number, and all must change together or the clickable head no longer matches the drawn one.
    const bool onHead = e.position.getDistanceFrom ({ g.cx, g.cy }) <= 0.58f * g.R;
    setMouseCursor (ring != -1 || onHead ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void RotationGizmo::mouseExit (const juce::MouseEvent&)
{
    if (hoverRing != -1)
    {
        hoverRing = -1;
        repaint();
    }
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void RotationGizmo::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;
    // The angles or the size may have changed since the points were last built.
    buildRingGeometry();
    lastMousePos = e.position;
    const int ring = findRingAt (e.position);
    const auto g = geometry();
    if (ring < 0)
    {
        if (e.position.getDistanceFrom ({ g.cx, g.cy }) <= 0.58f * g.R)
        {
            dragMode = Head;
            setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        }
        else
        {
            dragMode = Orbit;
        }
        return;
    }
    // Relies on YawRing, PitchRing and RollRing being consecutive and in ring order.
    dragMode = YawRing + ring;
    const float yr = yaw * gizmo_detail::toRad, pr = pitch * gizmo_detail::toRad;
    // The unit normal of each ring's plane in world space. The pitch axis is minus x at zero yaw
    // because pitch is applied as rotX by -pitch.
    const Vec3 axes[3] = { { 0.0f, 1.0f, 0.0f },
                           { -std::cos (yr), 0.0f, std::sin (yr) },
                           { std::sin (yr), std::sin (pr) * std::cos (yr), std::cos (pr) * std::cos (yr) } };
    const auto a = toView (axes[ring]);
    int nearest = 0;
    float nearestDistance = std::numeric_limits<float>::max();
    for (int k = 0; k <= 72; ++k)
    {
        const float d = e.position.getDistanceFrom ({ rings[ring][k].sx, rings[ring][k].sy });
        if (d < nearestDistance)
        {
            nearestDistance = d;
            nearest = k;
        }
    }
    const auto& p = rings[ring][nearest];
    // The x and y of a cross p: how the grabbed point moves in view space, per radian, for a small
    // positive turn about a. H is 1 when that motion lies flat on the screen and near 0 when it
    // runs along the line of sight.
    const juce::Point<float> t (a.y * p.vz - a.z * p.vy, a.z * p.vx - a.x * p.vz);
    const float H = std::sqrt (t.x * t.x + t.y * t.y);
    if (H >= 0.0001f)
    {
        // One radian moves the point R * H pixels, so the gain is in degrees per pixel: with R
        // 100, an H of 1 gives 0.57 and 0.5 gives 1.15. The floor of 0.05 keeps the gain from
        // exploding where there is hardly any visible motion to follow.
        const float h = juce::jmax (H, 0.05f);
        dragDirection = { t.x / h, -t.y / h };
        dragGain = 57.295776f / (g.R * h);
    }
    else
    {
        dragGain = 0.0f;
    }
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    repaint();
}

void RotationGizmo::mouseDrag (const juce::MouseEvent& e)
{
    if (! isEnabled() || dragMode == None)
        return;
    // Works in steps from the last event, so movement past a clamp is dropped and the angle
    // responds at once when the mouse turns back.
    const auto delta = e.position - lastMousePos;
    if (dragMode >= YawRing)
    {
        const float c = dragGain * (delta.x * dragDirection.x + delta.y * dragDirection.y);
        (dragMode == YawRing ? yaw : dragMode == PitchRing ? pitch : roll) += c;
        clampAngles();
    }
    else if (dragMode == Head)
    {
        yaw -= 0.45f * delta.x;
        pitch -= 0.45f * delta.y;
        clampAngles();
    }
    else
    {
        viewAzimuth += 0.35f * delta.x;
        // Elevation is limited, but azimuth may grow freely, as it is used only through sine and
        // cosine.
        viewElevation = juce::jlimit (-85.0f, 85.0f, viewElevation - 0.35f * delta.y);
    }
    // Orbiting moves only the camera, so the listener hears nothing. In the other modes it is
    // called on each drag event, even if clamping left the angles unchanged.
    if (dragMode != Orbit)
    {
        updateValueLabel();
        if (onRotationChanged)
            onRotationChanged (yaw, pitch, roll);
    }
    repaint();
    lastMousePos = e.position;
}

void RotationGizmo::mouseUp (const juce::MouseEvent&)
{
    dragMode = None;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

void RotationGizmo::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isEnabled() || ! gizmoArea.contains (e.getPosition()))
        return;
    // These repeat the initial values of viewAzimuth and viewElevation in the class and must stay
    // equal to them for a reset to restore the first view.
    viewAzimuth = 150.0f;
    viewElevation = 18.0f;
    yaw = defaultYaw;
    pitch = defaultPitch;
    roll = defaultRoll;
    clampAngles();
    updateValueLabel();
    if (onRotationChanged)
        onRotationChanged (yaw, pitch, roll);
    repaint();
}

void RotationGizmo::resized()
{
    valueLabel.setBounds (0, getHeight() - 18, getWidth(), 18);
    gizmoArea = { 4, 4, getWidth() - 8, getHeight() - 26 };
}

// Draws the half of each ring on one side of the view plane. paint calls it with front false
// before the head and true after it, so the ball covers the far halves and the near halves cross
// the ball.
void RotationGizmo::drawRingPass (juce::Graphics& g, bool front)
{
    using namespace gizmo_detail;
    const float a = isEnabled() ? 1.0f : 0.35f;
    const juce::Colour colours[3] = { Theme::Colours::accentTeal, Theme::Colours::accentCrimson, Theme::Colours::accentCyan };
    for (int ring = 0; ring < 3; ++ring)
    {
        const bool active = hoverRing == ring || dragMode == YawRing + ring;
        auto segments = [&] (float thickness, juce::Colour c)
        {
            g.setColour (c);
            for (int k = 1; k <= 72; ++k)
            {
                const auto& p0 = rings[ring][k - 1];
                const auto& p1 = rings[ring][k];
                if (((p0.vz + p1.vz) / 2.0f >= 0.0f) == front)
                    g.drawLine (p0.sx, p0.sy, p1.sx, p1.sy, thickness);
            }
        };
        if (active && front)
            segments (7.0f, alphaTimes (colours[ring], 0.16f * a));
        const float f = front ? (active ? 1.0f : 0.85f) : (active ? 0.45f : 0.22f);
        segments (front ? (active ? 3.0f : 2.2f) : 1.4f, alphaTimes (colours[ring], a * f));
    }
}

// Works from back to front, as nothing tests depth per pixel: disc, far rings, far ears and nose,
// ball and grid, near features, near rings, caption. Moving a step changes what hides what.
void RotationGizmo::paint (juce::Graphics& g)
{
    using namespace gizmo_detail;
    using namespace Theme::Colours;
    buildRingGeometry();
    const auto geo = geometry();
    const float a = isEnabled() ? 1.0f : 0.35f, R = geo.R, hr = 0.58f * R;
    const juce::Point<float> centre (geo.cx, geo.cy);

    g.setColour (alphaIs (dspPanelBackground, a));
    g.fillEllipse (geo.cx - R - 5.0f, geo.cy - R - 5.0f, 2.0f * (R + 5.0f), 2.0f * (R + 5.0f));
    g.setColour (alphaIs (dspCardBorder, 0.6f * a));
    g.drawEllipse (geo.cx - R - 5.0f, geo.cy - R - 5.0f, 2.0f * (R + 5.0f), 2.0f * (R + 5.0f), 1.0f);

    drawRingPass (g, false);

    // Applies roll, pitch, yaw and then the camera. Rotations do not commute, so another order
    // would show a different head for the same angles.
    auto pose = [this] (V3 p) { return toView (rotY (rotX (rotZ (p, roll), -pitch), yaw)); };
    auto screen = [&] (V3 v) { return juce::Point<float> (geo.cx + R * v.x, geo.cy - R * v.y); };
    const V3 ears[2] = { pose ({ 1.04f * 0.58f, 0, 0 }), pose ({ -1.04f * 0.58f, 0, 0 }) };
    const V3 noseBase = pose ({ 0, 0, 0.8f * 0.58f }), noseTip = pose ({ 0, 0, 1.55f * 0.58f });
    // A unit direction 25 degrees to either side and 8 degrees up, scaled by the head's radius so
    // that the eyes lie on the surface.
    const V3 eyes[2] = { pose ({ 0.58f * 0.41850537f, 0.58f * 0.1391731f, 0.58f * 0.89748764f }),
                         pose ({ -0.58f * 0.41850537f, 0.58f * 0.1391731f, 0.58f * 0.89748764f }) };
    const float earR = 0.3f * hr;

    auto drawEar = [&] (V3 e, float fill, float outline)
    {
        const auto s = screen (e);
        g.setColour (alphaTimes (dspTextSecondary, fill));
        g.fillEllipse (s.x - earR, s.y - earR, 2 * earR, 2 * earR);
        g.setColour (alphaTimes (dspTextPrimary, outline));
        g.drawEllipse (s.x - earR, s.y - earR, 2 * earR, 2 * earR, 1.0f);
    };
    auto drawNose = [&] (float f)
    {
        const auto b = screen (noseBase), t = screen (noseTip);
        g.setColour (alphaTimes (accent, f));
        g.drawLine (b.x, b.y, t.x, t.y, 2.5f);
        g.fillEllipse (t.x - 3.5f, t.y - 3.5f, 7.0f, 7.0f);
        g.setColour (alphaTimes (backgroundSurface, f));
        g.fillEllipse (t.x - 1.5f, t.y - 1.5f, 3.0f, 3.0f);
    };
    for (auto& e : ears)
        if (e.z < 0.0f)
            drawEar (e, 0.5f * a, 0.2f * a);
    if (noseTip.z < 0.0f)
        drawNose (0.35f * a);

    // Moves the highlight to the side the nose points to, biased upwards. Below a length of 0.15
    // the direction is too unsteady to normalise, so it becomes straight up.
    juce::Point<float> u (noseTip.x, -(noseTip.y + 0.3f));
    const float ul = std::sqrt (u.x * u.x + u.y * u.y);
    u = ul < 0.15f ? juce::Point<float> (0.0f, -1.0f) : u / ul;
    g.setGradientFill (juce::ColourGradient (alphaTimes (dspTextPrimary, 0.95f * a), centre + u * (0.29f * R),
                                             alphaTimes (dspTextSecondary, 0.5f * a), centre - u * (0.261f * R), false));
    g.fillEllipse (geo.cx - hr, geo.cy - hr, 2 * hr, 2 * hr);

    // Walks a closed curve in 48 steps of 7.5 degrees. Far segments are drawn fainter rather than
    // hidden, so the grid shows through the ball.
    auto gridLine = [&] (std::function<V3 (float)> at)
    {
        for (int k = 0; k < 48; ++k)
        {
            const auto v0 = pose (at ((float) k * 7.5f * toRad)), v1 = pose (at ((float) (k + 1) * 7.5f * toRad));
            g.setColour (alphaTimes (dspPanelBackground, ((v0.z + v1.z) / 2.0f >= 0.0f ? 0.3f : 0.1f) * a));
            const auto s0 = screen (v0), s1 = screen (v1);
            g.drawLine (s0.x, s0.y, s1.x, s1.y, 1.0f);
        }
    };
    for (float lat : { -48.0f, 0.0f, 48.0f })
    {
        const float b = lat * toRad;
        gridLine ([b] (float s) { return V3 { 0.58f * std::cos (b) * std::sin (s), 0.58f * std::sin (b), 0.58f * std::cos (b) * std::cos (s) }; });
    }
    for (float lon : { 0.0f, 45.0f, 90.0f, 135.0f })
    {
        const float b = lon * toRad;
        gridLine ([b] (float s) { return V3 { 0.58f * std::cos (b) * std::sin (s), 0.58f * std::cos (s), 0.58f * std::sin (b) * std::sin (s) }; });
    }
    g.setColour (alphaTimes (dspCardBorder, a));
    g.drawEllipse (geo.cx - hr, geo.cy - hr, 2 * hr, 2 * hr, 1.0f);

    for (auto& e : ears)
        if (e.z >= 0.0f)
            drawEar (e, a, 0.5f * a);
    for (auto& e : eyes)
        if (e.z >= 0.0f)
        {
            const auto s = screen (e);
            const float er = 0.1f * hr, pr = 0.32f * er;
            g.setColour (alphaTimes (backgroundSurface, a));
            g.fillEllipse (s.x - er, s.y - er, 2 * er, 2 * er);
            g.setColour (alphaTimes (dspTextPrimary, 0.9f * a));
            g.fillEllipse (s.x - 0.3f * er - pr, s.y - 0.3f * er - pr, 2 * pr, 2 * pr);
        }
    if (noseTip.z >= 0.0f)
        drawNose (a);
    else
    {
        // The ball may cover the nose drawn earlier, so a hollow dot on top still shows where it
        // points, as in the starting view.
        const auto t = screen (noseTip);
        g.setColour (alphaTimes (accent, 0.35f * a));
        g.drawEllipse (t.x - 4.0f, t.y - 4.0f, 8.0f, 8.0f, 1.2f);
    }

    drawRingPass (g, true);

    // A dragged ring takes precedence, as the pointer can leave it during the drag.
    const int activeRing = dragMode >= YawRing ? dragMode - YawRing : hoverRing;
    if (activeRing < 0)
        return;
    const char* names[3] = { "Yaw", "Pitch", "Roll" };
    const float angles[3] = { yaw, pitch, roll };
    const juce::Colour colours[3] = { accentTeal, accentCrimson, accentCyan };
    const auto text = TRANS (names[activeRing]) + " " + juce::String (angles[activeRing], 1) + juce::String::fromUTF8 ("\xc2\xb0");
    const auto font = Theme::Fonts::getCaptionFont (12.0f);
    const int w = (int) std::ceil (font.getStringWidthFloat (text)) + 16;
    const juce::Rectangle<int> pill ((int) ((float) gizmoArea.getX() + (float) gizmoArea.getWidth() * 0.5f) - w / 2, gizmoArea.getY() + 2, w, 16);
    g.setColour (alphaIs (dspPanelBackground, 0.9f * a));
    g.fillRoundedRectangle (pill.toFloat(), 4.0f);
    g.setColour (alphaIs (dspCardBorder, a));
    g.drawRoundedRectangle (pill.toFloat(), 4.0f, 1.0f);
    g.setFont (font);
    g.setColour (alphaTimes (colours[activeRing], a));
    g.drawText (text, pill, juce::Justification::centred, true);
}
