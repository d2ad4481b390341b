/*
 * Lets the user pick a listening mode and explains it with a text and a drawing. The control
 * passes the mode to the processor and keeps a clamped copy in the visual, which selects one of
 * four diagrams from it: signal routing, filter curve, crossfeed or word length. The diagrams are
 * computed from tables and formulas here, not from audio, so these have to be kept in step with
 * the modes by hand. The visual caches its drawing as an image, and the description's measured
 * height decides where the drawing starts.
 */
#include "UI/DspWindow/MonitoringControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/DspWindow/TabPicture.h"
#include "UI/Theme/Theme.h"

namespace monitoringcontrol_detail
{
// Indexed by mode, so the order matters. Modes 12 to 15 share one text, as they differ just in the
// crossfeed amount that the picture shows.
const char* const descriptionKeys[MonitoringProcessor::numModes] = {
    "MONITORING_OUT24_DESC", "MONITORING_OUT16_DESC", "MONITORING_PEAKS_DESC", "MONITORING_SLEW_DESC",
    "MONITORING_SUBS_DESC",  "MONITORING_MONO_DESC",  "MONITORING_SIDE_DESC",  "MONITORING_VINYL_DESC",
    "MONITORING_AURAT_DESC", "MONITORING_MONORAT_DESC", "MONITORING_MONOLAT_DESC", "MONITORING_PHONE_DESC",
    "MONITORING_CANS_DESC",  "MONITORING_CANS_DESC",  "MONITORING_CANS_DESC",  "MONITORING_CANS_DESC",
    "MONITORING_TRICK_DESC",
};

// One filter step of the drawn curve. The order is an exponent on the first-order magnitude: at
// the corner frequency, order 1 gives 0.707 (about -3 dB) and order 2 gives 0.5 (about -6 dB).
struct Stage
{
    bool highPass;
    double corner;
    int order;
};

// The filter stages of the response modes, in signal order.
std::vector<Stage> stagesFor (int mode)
{
    // The modes listed here must be the ones drawPicture() counts as response modes. An empty list
    // means no filtering and yields a flat curve at 0 dB.
    switch (mode)
    {
        case 2: return { { true, 200.0, 1 } };
        case 3: return { { true, 120.0, 2 } };
        case 4: return { { false, 200.0, 1 } };
        case 7: return { { true, 30.0, 1 }, { false, 14000.0, 1 } };
        case 8: return { { true, 250.0, 1 }, { false, 5000.0, 1 } };
        case 11: return { { true, 350.0, 1 }, { false, 3400.0, 1 } };
        default: return {};
    }
}

const juce::Colour amber { 0xFFE8A635u };

juce::Colour withAlphaFraction (juce::Colour c, double a)
{
    // Limited before the cast, since a fraction above 1 would otherwise wrap round in the byte and
    // come out nearly transparent. The cast also selects the withAlpha() overload that takes
    // 0..255 rather than 0..1; 0.6 becomes 153.
    return c.withAlpha ((juce::uint8) (a <= 0.0 ? 0 : a >= 1.0 ? 255 : juce::roundToInt (255.0 * a)));
}

// Zero, negative and NaN sizes all fail the comparison and become 13.
float fontOr13 (float size) { return size > 0.0f ? size : 13.0f; }

void drawBox (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& text, juce::uint8 fillAlpha, float outline, float fontSize)
{
    g.setColour (amber.withAlpha (fillAlpha));
    g.fillRoundedRectangle (r, 9.0f);
    g.setColour (amber);
    g.drawRoundedRectangle (r, 9.0f, outline);
    g.setColour (Theme::Colours::dspTextPrimary);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, fontOr13 (fontSize)));
    // One line at a minimum scale of 1.0, so a text that is too long is shortened rather than
    // squeezed.
    g.drawFittedText (text, r.toNearestInt(), juce::Justification::centred, 1, 1.0f);
}

// A link stroked by weight, its text at the middle of its length.
void drawLink (juce::Graphics& g, const juce::Path& path, float weight, const juce::String& text, float baseWidth, float widthPerWeight,
               float fontSize, float boxW, float boxH)
{
    // Magnitude sets opacity and thickness, while the sign sets the colour. A weight of -0.5 with
    // a base width of 1.5 and 5 per weight gives a = 0.5, opacity 0.6 and a stroke of 4 in the
    // negative colour.
    const float a = juce::jmin (std::abs (weight), 1.0f);
    const auto base = weight > 0.0f ? amber : Theme::Colours::dspNegativeValue;
    g.setColour (withAlphaFraction (base, 0.3 + 0.6 * a));
    g.strokePath (path, juce::PathStrokeType (baseWidth + widthPerWeight * a, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    const auto mid = path.getPointAlongPath (path.getLength() * 0.5f);
    g.setColour (base.withAlpha ((juce::uint8) 0xF2));
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, fontOr13 (fontSize)));
    g.drawText (text, juce::Rectangle<float> (mid.x - boxW / 2, mid.y - boxH / 2, boxW, boxH), juce::Justification::centred, true);
}

// Exact comparison works because the route weights are assigned from literals that a float holds
// exactly.
juce::String weightText (float w)
{
    if (w == 1.0f) return "1";
    // The literal is split in two because a hex escape takes in every hex digit after it, so a "1"
    // written directly behind \x92 would become part of the escape.
    if (w == -1.0f) return juce::String::fromUTF8 ("\xe2\x88\x92" "1");
    if (w == 0.5f) return juce::String::fromUTF8 ("\xc2\xbd");
    if (w == -0.5f) return juce::String::fromUTF8 ("\xe2\x88\x92\xc2\xbd");
    return juce::String (w);
}
} // namespace monitoringcontrol_detail

//==================================================================================================
double MonitoringVisual::responseAt (int m, double f)
{
    // Stages multiply, so their losses in dB add up. This is the magnitude as a factor, without
    // phase.
    double g = 1.0;
    for (const auto& s : monitoringcontrol_detail::stagesFor (m))
    {
        // Frequency relative to the corner. Low-pass uses 1 / sqrt (1 + r * r) and high-pass
        // multiplies that by r, so mode 3 at 120 has r = 1 and returns 0.707 squared, 0.5.
        const double r = f / s.corner;
        g *= std::pow ((s.highPass ? r : 1.0) / std::sqrt (1.0 + r * r), s.order);
    }
    return g;
}

std::array<float, 8> MonitoringVisual::routeWeights (int m)
{
    // Weights in the order of the route table in drawStereoMS(): L and R into M, L and R into S, M
    // into both outputs, S into both outputs. Left unchanged they restore the input: L = 1 and R =
    // 0 give M = 0.5 and S = 0.5, hence outputs 1 and 0.
    std::array<float, 8> w { 0.5f, 0.5f, 0.5f, -0.5f, 1.0f, 1.0f, 1.0f, -1.0f };
    // Takes route numbers counted from 1, hence the subtraction before indexing.
    auto zero = [&w] (std::initializer_list<int> routes) { for (int r : routes) w[(size_t) r - 1] = 0.0f; };
    switch (m)
    {
        // Routes 3, 4, 7 and 8 are the ones through S, so both outputs carry M. Modes 9 and 10
        // also cut M's link to the left or right output, leaving one side silent, and mode 16
        // keeps both but inverts the left.
        case 5: zero ({ 3, 4, 7, 8 }); break;
        case 6: zero ({ 1, 2, 5, 6 }); break;
        case 9: zero ({ 3, 4, 7, 8, 5 }); break;
        case 10: zero ({ 3, 4, 7, 8, 6 }); break;
        case 16: zero ({ 3, 4, 7, 8 }); w[4] = -1.0f; break;
        default: break;
    }
    return w;
}

void MonitoringVisual::paint (juce::Graphics& g)
{
    // The cached image has one pixel per component unit, so it fits a scale of exactly 1 only. At
    // other scales the drawing is made directly and stays sharp. An empty size also goes this way,
    // so no image of zero width or height is created.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f || getWidth() <= 0 || getHeight() <= 0)
    {
        drawPicture (g);
        return;
    }
    // The drawing depends on size and mode alone, so other repaints just copy the image. Anything
    // new that drawPicture() depends on has to be added to this test.
    if (picture.isNull() || picture.getBounds() != getLocalBounds() || pictureMode != mode)
    {
        // On the panel's colour, which the card's edge pixels are blended with.
        picture = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), false);
        // The image is created without being cleared, so its pixels are undefined until this fill.
        picture.clear (picture.getBounds(), Theme::Colours::dspPanelBackground);
        juce::Graphics pictureG (picture);
        drawPicture (pictureG);
        pictureMode = mode;
    }
    TabPicture::copyOpaque (g, picture, getLocalBounds());
}

// Dropping the image is harmless to later painting, because paint() rebuilds it whenever it is
// null.
void MonitoringVisual::parentHierarchyChanged()
{
    // A tab taken out of the window keeps no picture (a few megabytes).
    if (findParentComponentOfClass<juce::TopLevelWindow>() == nullptr)
        picture = {};
}

void MonitoringVisual::drawPicture (juce::Graphics& g)
{
    using namespace monitoringcontrol_detail;
    using namespace Theme::Colours;
    const float w = (float) getWidth(), h = (float) getHeight();
    // Opaque: the panel's colour in the corners the card leaves, so the panel is not drawn below it.
    g.setColour (dspPanelBackground);
    // The squares measure 8 pixels to match the card's corner radius; the card itself covers the
    // rest of the area.
    for (auto corner : { juce::Point<int> (0, 0), { getWidth() - 8, 0 }, { 0, getHeight() - 8 }, { getWidth() - 8, getHeight() - 8 } })
        g.fillRect (corner.x, corner.y, 8, 8);
    g.setColour (dspCardBackground);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);
    g.setColour (dspCardBorder);
    g.drawRoundedRectangle (0.0f, 0.0f, w, h, 8.0f, 1.0f);

    // Together with the next two tests this sorts the modes into four kinds. Modes 0 and 1 match
    // none of them and get the word length drawing at the end.
    const bool routing = mode > 15 || mode == 5 || mode == 6 || mode == 9 || mode == 10;
    const bool response = mode == 2 || mode == 3 || mode == 4 || mode == 7 || mode == 8 || mode == 11;
    const bool crossfeed = mode >= 12 && mode <= 15;
    const char* titleKey = routing ? "MONITORING_VIS_STEREO" : response ? "MONITORING_VIS_FILTER"
                         : crossfeed ? "MONITORING_VIS_CROSSFEED" : "MONITORING_VIS_BITDEPTH";
    g.setColour (dspTextPrimary);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 12.0f));
    g.drawText (TRANS (titleKey), juce::Rectangle<float> (12.0f, 2.0f, w - 24.0f, 22.0f), juce::Justification::centredLeft, true);

    // Leaves 26 pixels for the title and a margin of 6 above and below the plot. A height of 226
    // gives top = 32, ph = 188 and bottom = 220.
    const float top = juce::jmin (h, 26.0f) + 6.0f;
    const float pw = juce::jmax (w - 24.0f, 0.0f), ph = juce::jmax (h - juce::jmin (h, 26.0f) - 12.0f, 0.0f);
    const float bottom = top + ph;

    if (routing)
    {
        drawStereoMS (g, { 12.0f, top, pw, ph });
        return;
    }
    if (response)
    {
        g.setColour (dspTextSecondary.withAlpha ((juce::uint8) 0x38));
        // The plot spans -30 to +18 dB, so 0 dB lies 30 / 48 = 0.625 of the way up.
        const float y0 = bottom - 0.625f * ph;
        g.drawLine (12.0f, y0, 12.0f + pw, y0, 1.0f);
        // Positions of 100, 1k and 10k on a logarithmic axis from 20 to 20000, that is log10 (f /
        // 20) / 3. For 100 this is 0.69897 / 3 = 0.23299. They must change along with the
        // frequency formula below.
        const float factors[] = { 0.23299f, 0.56632334f, 0.89965665f };
        for (float f : factors)
            g.drawLine (12.0f + pw * f, top, 12.0f + pw * f, bottom, 1.0f);

        juce::Path curve;
        for (int i = 0; i <= 200; ++i)
        {
            // Equal steps of t multiply the frequency by equal ratios: t = 0 is 20, t = 0.5 about
            // 632 and t = 1 is 20000.
            const double t = i / 200.0, f = 20.0 * std::pow (1000.0, t);
            // The floor of 0.000001, or -120 dB, keeps log10 away from zero.
            const double dB = 20.0 * std::log10 (juce::jmax (responseAt (mode, f), 0.000001));
            // Maps the level to 0..1 of the plot height and holds it there, so steep curves run
            // along the bottom edge. A level of -6 dB becomes 24 / 48 = 0.5.
            const double v = dB < -30.0 ? 0.0 : (juce::jmin (dB, 18.0) + 30.0) / 48.0;
            const juce::Point<float> p (12.0f + (float) t * pw, bottom - (float) v * ph);
            if (i == 0)
                curve.startNewSubPath (p);
            else
                curve.lineTo (p);
        }
        // A copy, because closing the path along the bottom would otherwise put those edges into
        // the stroked curve too.
        auto area = curve;
        area.lineTo (12.0f + pw, bottom);
        area.lineTo (12.0f, bottom);
        area.closeSubPath();
        g.setColour (amber.withAlpha ((juce::uint8) 0x26));
        g.fillPath (area);
        g.setColour (amber);
        g.strokePath (curve, juce::PathStrokeType (2.0f));

        g.setFont (Theme::Fonts::getCaptionFont (juce::jlimit (9.0f, 12.0f, 0.09f * ph)));
        g.setColour (dspTextSecondary);
        g.drawText ("0 dB", juce::Rectangle<float> (14.0f, y0 + 3.0f, 34.0f, 12.0f), juce::Justification::centredLeft, false);
        const char* labels[] = { "100", "1k", "10k" };
        for (int k = 0; k < 3; ++k)
            g.drawText (labels[k], juce::Rectangle<float> (12.0f + pw * factors[k] - 16.0f, bottom - 13.0f, 32.0f, 12.0f),
                        juce::Justification::centred, false);
        return;
    }
    if (crossfeed)
    {
        const char* amounts[] = { "0.13", "0.25", "0.30", "0.35" };
        // The subtraction stays within the four entries because crossfeed is true only for modes
        // 12 to 15.
        const juce::String c = amounts[mode - 12];
        float s = juce::jlimit (34.0f, 78.0f, 0.36f * ph);
        const float right = pw + 6.0f;
        float ox = right - s, ix = s + 18.0f;
        // With less than 30 pixels between the columns, the boxes shrink to what fits, but not
        // below 26. For pw = 100 and ph = 150, s starts at 54 with ox = 52 and ix = 72; it drops
        // to 26, which moves ox to 80 and ix to 44.
        if (ox < ix + 30.0f)
        {
            s = juce::jmin (juce::jmax (right - (ix + 30.0f), 26.0f), s);
            ox = right - s;
            ix = s + 18.0f;
        }
        ox = juce::jmax (ox, ix + 10.0f);
        const float yr = top + (ph - (2.0f * s + 12.0f)) / 2.0f;
        const float cu = yr + s / 2.0f, cl = yr + s + 12.0f + s / 2.0f, mx = (ix + ox) / 2.0f;
        struct Link { float from, to; juce::String text; };
        // The text doubles as the weight: it is parsed back below, so "0.25" is both the label and
        // a stroke of 2 + 6 * 0.25 = 3.5.
        const Link links[] = { { cu, cu, "1" }, { cu, cl, c }, { cl, cu, c }, { cl, cl, "1" } };
        for (const auto& l : links)
        {
            const float v = l.text.getFloatValue();
            if (v == 0.0f)
                continue;
            juce::Path p;
            p.startNewSubPath (ix, l.from);
            // Both control points sit at the middle x, so a link leaves and arrives horizontally,
            // and one between equal heights is a straight line.
            p.cubicTo (mx, l.from, mx, l.to, ox, l.to);
            drawLink (g, p, v, l.text, 2.0f, 6.0f, juce::jlimit (9.0f, 18.0f, 0.3f * s), 48.0f, 20.0f);
        }
        // Boxes are drawn after the links so that they cover the rounded stroke ends reaching past
        // their edges.
        const float fs = juce::jlimit (13.0f, 26.0f, 0.4f * s);
        drawSpeakerNode (g, { 18.0f, cu - s / 2.0f, s, s }, "L", 0.78f * fs);
        drawBox (g, { ox, cu - s / 2.0f, s, s }, juce::String::fromUTF8 ("L\xe2\x80\xb2"), 0x24, 1.5f, fs);
        drawSpeakerNode (g, { 18.0f, cl - s / 2.0f, s, s }, "R", 0.78f * fs);
        drawBox (g, { ox, cl - s / 2.0f, s, s }, juce::String::fromUTF8 ("R\xe2\x80\xb2"), 0x24, 1.5f, fs);
        return;
    }

    // Word length: a sine and its copy on L steps.
    const int steps = mode == 1 ? 16 : 24;
    const float bandTop = top + 16.0f, hb = juce::jmax (ph - 16.0f, 0.0f), yc = bandTop + hb / 2.0f, A = 0.34f * hb;
    juce::Path sine, quantised;
    sine.startNewSubPath (12.0f, yc);
    quantised.startNewSubPath (12.0f, yc);
    float previous = yc;
    for (int i = 1; i <= 260; ++i)
    {
        const float x = 12.0f + ((float) i / 260.0f) * pw;
        // The factor 4 pi gives two full periods across the width.
        const double s = std::sin (4.0 * juce::MathConstants<double>::pi * i / 260.0);
        sine.lineTo (x, yc - A * (float) s);
        // Moving across at the old height first and then up or down produces right-angled stairs
        // instead of slopes.
        quantised.lineTo (x, previous);
        previous = yc - (float) (std::round (s * steps) / steps) * A;
        quantised.lineTo (x, previous);
    }
    g.setColour (dspTextSecondary.withAlpha ((juce::uint8) 0x73));
    g.strokePath (sine, juce::PathStrokeType (1.0f));
    g.setColour (amber);
    g.strokePath (quantised, juce::PathStrokeType (2.0f));
    g.setFont (Theme::Fonts::getBodyFont (juce::jlimit (10.0f, 13.0f, 0.045f * pw)));
    g.setColour (dspTextPrimary);
    g.drawText (TRANS ("MONITORING_VIS_BITS").replace ("%d", juce::String (steps)), juce::Rectangle<float> (12.0f, top, pw, 16.0f),
                juce::Justification::centred, true);
}

void MonitoringVisual::drawStereoMS (juce::Graphics& g, juce::Rectangle<float> area)
{
    using namespace monitoringcontrol_detail;
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float m = juce::jlimit (26.0f, 60.0f, 0.32f * h);
    const float c0 = x + 6.0f, r = x + w - 6.0f;
    // The middle column is centred but keeps at least 26 pixels from the first. For an area at x =
    // 12, 300 wide and 150 high, m is 48 and the columns start at 18, 138 and 258.
    float c2 = r - m, c1 = juce::jmax (x + (w - m) / 2.0f, x + 6.0f + m + 26.0f), s = m;
    if (c2 < c1 + m + 26.0f)
    {
        // In a narrow area the boxes shrink to the room that is left, within 22 and m. The row
        // centres below still use m, so the rows keep their distance while the boxes get smaller.
        s = juce::jmin (juce::jmax (r - (c1 + m + 26.0f), 22.0f), m);
        c2 = r - s;
        c1 = x + (w - s) / 2.0f;
    }
    const float yr = y + (h - (2.0f * m + 12.0f)) / 2.0f;
    const float cu = yr + m / 2.0f, cl = yr + m + 12.0f + m / 2.0f;

    const auto weights = routeWeights (juce::jlimit (0, 16, mode));
    // from column, from row (0 upper), to column, to row
    const int routes[8][4] = { { 0, 0, 1, 0 }, { 0, 1, 1, 0 }, { 0, 0, 1, 1 }, { 0, 1, 1, 1 },
                               { 1, 0, 2, 0 }, { 1, 0, 2, 1 }, { 1, 1, 2, 0 }, { 1, 1, 2, 1 } };
    const float columns[3] = { c0, c1, c2 };
    for (int i = 0; i < 8; ++i)
    {
        // A cut route is left out altogether; drawLink() would still give a zero weight a faint
        // line and a label.
        if (weights[(size_t) i] == 0.0f)
            continue;
        // Starts at the right edge of the source box and ends at the left edge of the target.
        const float x0 = columns[routes[i][0]] + s, y0 = routes[i][1] == 0 ? cu : cl;
        const float x1 = columns[routes[i][2]], y1 = routes[i][3] == 0 ? cu : cl;
        const float mid = (x0 + x1) / 2.0f;
        juce::Path p;
        p.startNewSubPath (x0, y0);
        p.cubicTo (mid, y0, mid, y1, x1, y1);
        drawLink (g, p, weights[(size_t) i], weightText (weights[(size_t) i]), 1.5f, 5.0f, juce::jlimit (8.0f, 16.0f, 0.3f * s), 40.0f, 18.0f);
    }
    const float K = juce::jlimit (12.0f, 24.0f, 0.42f * s);
    drawSpeakerNode (g, { c0, cu - s / 2.0f, s, s }, "L", 0.78f * K);
    drawSpeakerNode (g, { c0, cl - s / 2.0f, s, s }, "R", 0.78f * K);
    drawBox (g, { c1, cu - s / 2.0f, s, s }, "M", 0x1A, 1.0f, K);
    drawBox (g, { c1, cl - s / 2.0f, s, s }, "S", 0x1A, 1.0f, K);
    drawBox (g, { c2, cu - s / 2.0f, s, s }, juce::String::fromUTF8 ("L\xe2\x80\xb2"), 0x29, 1.5f, K);
    drawBox (g, { c2, cl - s / 2.0f, s, s }, juce::String::fromUTF8 ("R\xe2\x80\xb2"), 0x29, 1.5f, K);
}

void MonitoringVisual::drawSpeakerNode (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& label, float fontSize)
{
    using namespace monitoringcontrol_detail;
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float c = 0.16f * juce::jmin (w, h);
    g.setColour (amber.withAlpha ((juce::uint8) 0xD9));
    g.fillRoundedRectangle (area, c);
    g.setColour (amber);
    g.drawRoundedRectangle (area, c, 1.2f);
    // At least 3 pixels, so the small upper circle stays visible in a tiny box.
    const float d1 = juce::jmax (0.16f * w, 3.0f);
    g.setColour (Theme::Colours::dspCardBackground.withAlpha ((juce::uint8) 0xD9));
    g.fillEllipse (x + w / 2.0f - d1 / 2.0f, y + 0.12f * h, d1, d1);
    const float d2 = 0.54f * juce::jmin (w, h);
    const juce::Rectangle<float> woofer (x + w / 2.0f - d2 / 2.0f, y + 0.54f * h - d2 / 2.0f, d2, d2);
    g.setColour (Theme::Colours::dspCardBackground.withAlpha ((juce::uint8) 0xEB));
    g.fillEllipse (woofer);
    g.setColour (amber.withAlpha ((juce::uint8) 0x8C));
    g.drawEllipse (woofer, 1.0f);
    g.setColour (Theme::Colours::dspTextPrimary);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, fontOr13 (fontSize)));
    g.drawText (label, woofer, juce::Justification::centred, true);
}

//==================================================================================================
MonitoringControl::MonitoringControl (MonitoringProcessor* p)
    : processor (p),
      resetButton ("Reset", effecttab::resetIcon),
      card (TRANS ("Monitoring"))
{
    titleLabel.setText (TRANS ("Monitoring"), juce::dontSendNotification);
    bypassOnPower (processor);
    addResetButton (resetButton);

    effecttab::styleComboLabel (modeLabel, TRANS ("Mode"));
    addAndMakeVisible (modeLabel);

    const auto names = MonitoringProcessor::getModeNames();
    // An unnamed mode gets no item, yet the IDs still count it, so ID minus 1 remains the mode
    // even when there are gaps.
    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
            modeBox.addItem (names[i], i + 1);
    modeBox.setSelectedId (1, juce::dontSendNotification);
    modeBox.onChange = [this] { modeChosen(); };
    addAndMakeVisible (modeBox);

    addAndMakeVisible (card);
    descriptionLabel.setFont (Theme::Fonts::getBodyFont (12.0f));
    descriptionLabel.setColour (juce::Label::textColourId, Theme::Colours::dspTextSecondary);
    descriptionLabel.setJustificationType (juce::Justification::topLeft);
    descriptionLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (descriptionLabel);
    // An opaque component must fill its whole area, because juce paints nothing behind it. That is
    // why drawPicture() also colours the corners outside the card.
    visual.setOpaque (true);
    addAndMakeVisible (visual);
    updateFromProcessor();
}

juce::String MonitoringControl::getModeDescription (int mode)
{
    // An index outside the table returns an empty text, for which resized() falls back to the
    // minimum height.
    if (! juce::isPositiveAndBelow (mode, (int) MonitoringProcessor::numModes))
        return {};
    return TRANS (monitoringcontrol_detail::descriptionKeys[mode]);
}

void MonitoringControl::modeChosen()
{
    if (processor == nullptr)
        return;
    // Taken before setMode() so that the recorded step can go back to the previous mode.
    const auto before = DSPUndoHelper::snapshotAbove (this);
    const int id = modeBox.getSelectedId();
    const int mode = juce::jmin (id >= 2 ? id - 1 : 0, 16);
    processor->setMode (mode);
    descriptionLabel.setText (getModeDescription (mode), juce::dontSendNotification);
    // The visual holds its own copy of the mode, and the repaint makes it notice the change and
    // rebuild its image.
    visual.mode = juce::jlimit (0, 16, mode);
    visual.repaint();
    resized(); // the description's height follows its text
    DSPUndoHelper::tryRecord (this, before);
}

void MonitoringControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const int mode = processor->mode.load();
    // Without a notification, as modeChosen() would otherwise set the mode again and try to record
    // an undo step for a mere refresh.
    modeBox.setSelectedId (mode + 1, juce::dontSendNotification);
    descriptionLabel.setText (getModeDescription (mode), juce::dontSendNotification);
    visual.mode = juce::jlimit (0, 16, mode);
    visual.repaint();
    const bool on = ! processor->bypassed.load();
    effecttab::showSwitch (powerSwitch, on);
    resized();
}

void MonitoringControl::resetToDefaults()
{
    const auto before = DSPUndoHelper::snapshotAbove (this);
    modeBox.setSelectedId (1, juce::dontSendNotification);
    if (processor != nullptr)
    {
        processor->setMode (0);
        descriptionLabel.setText (TRANS ("MONITORING_OUT24_DESC"), juce::dontSendNotification);
    }
    visual.mode = 0;
    visual.repaint();
    // Runs after the text is replaced, because the layout is measured from the label's current
    // text.
    resized();
    DSPUndoHelper::tryRecord (this, before);
}

void MonitoringControl::resized()
{
    DSPControl::resized();
    const int w = getWidth(), h = getHeight();
    // Measured rather than fixed because the label is translated. The minimum keeps the column
    // from collapsing under a very short word.
    const int modeW = juce::jmax ((int) std::ceil (modeLabel.getFont().getStringWidthFloat (modeLabel.getText())), 30);
    const int resetW = juce::jmax ((int) std::ceil (Theme::Fonts::getBodyFont (14.0f).getStringWidthFloat (TRANS ("Reset"))), 26);
    modeLabel.setBounds (16, 52, modeW + 10, 32);
    // Takes the space between label and button. With w = 700, modeW = 34 and resetW = 36, the box
    // runs from 68 to 610 and the button from 618 to 684, a gap of 8 and a right margin of 16.
    modeBox.setBounds (modeW + 34, 57, juce::jmax (w - modeW - resetW - 80, 68) - 8, 22);
    resetButton.setBounds (w - resetW - 46, 57, resetW + 30, 22);

    int textH = 0;
    const auto text = descriptionLabel.getText();
    if (w > 56 && text.isNotEmpty())
    {
        juce::AttributedString s;
        s.append (text, descriptionLabel.getFont());
        juce::TextLayout layout;
        // Wrapped at w - 56, the same width the label gets below; a different width here could
        // give a height that does not suit the text.
        layout.createLayoutWithBalancedLineLengths (s, (float) (w - 56));
        textH = (int) std::ceil (layout.getHeight());
    }
    const int descH = juce::jmax (textH, 36);
    card.setBounds (16, 92, w - 32, descH + 48);
    descriptionLabel.setBounds (28, 120, w - 56, descH + 4);
    // Begins 8 pixels under the card and ends 16 above the bottom edge, unless the minimum height
    // of 100 applies. With h = 500 and descH = 36, the card ends at 176 and the drawing runs from
    // 184 to 484.
    visual.setBounds (16, descH + 148, w - 32, juce::jmax (h - descH - 164, 100));
}
