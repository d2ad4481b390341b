/*
 * Draws the equaliser's response curve and band handles on a logarithmic frequency axis, and turns
 * pointer drags into band changes. Painting, hovering and dragging each rebuild a Plot from the
 * current size, so they share one geometry: xFor and yFor turn values into pixels and dragTarget
 * turns pixels back into values. Hovering only chooses which handle paint enlarges on with a
 * tooltip. A press stores the state text, drags write to the processor at once, and the release
 * records the undo step.
 */
#include "UI/DspWindow/EQDisplay.h"
#include "DSP/EqualizerProcessor.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"

float EQDisplay::Plot::xFor (double hz) const noexcept
{
    // 20 Hz to 20 kHz is three decades, hence the 3: 200 Hz lands one third of the way across. The
    // result is not clamped, and hz must be above zero for the logarithm.
    return left + w * (float) ((std::log10 (hz) - std::log10 (20.0)) / 3.0);
}

float EQDisplay::Plot::yFor (double dB) const noexcept
{
    const float p = h / 24.0f;
    // The height covers 24 dB, so with h = 240 a gain of +6 dB sits 60 pixels above the zero line,
    // and gains beyond 12 dB stick to the edge. The jmax keeps the limits in order when a tiny
    // component makes h negative.
    return juce::jlimit (top, juce::jmax (top, bottom()), zeroY() - (float) dB * p);
}

bool EQDisplay::Plot::dragTarget (int mx, int my, double& hz, float& dB) const noexcept
{
    // Written as a negation so that a NaN size is rejected along with zero and negative ones,
    // before the divisions below.
    if (! (w > 0.0f && h > 0.0f))
        return false;
    // Inverse of xFor. A pointer outside the plot is held to its edge, giving 20 Hz or 20 kHz.
    const double xr = juce::jlimit (0.0, (double) w, (double) mx - left);
    hz = std::pow (10.0, 3.0 * xr / w + std::log10 (20.0));
    // Holds the pointer between top and top + h. With top = 18 and h = 240, my = 78 is 60 pixels
    // above the zero line at 138, which gives +6 dB.
    const float ye = (float) my - top < 0.0f ? top : juce::jmin (h, (float) my - top) + top;
    dB = juce::jlimit (-12.0f, 12.0f, ((h / 2.0f + top) - ye) / (h / 24.0f));
    return std::isfinite (hz) && std::isfinite (dB);
}

EQDisplay::Plot EQDisplay::plotFor (int width, int height) noexcept
{
    Plot p;
    // The margins are 52 pixels on each side for the dB labels, and 18 above plus 38 below for the
    // frequency labels. A component smaller than that yields a negative size, which users of the
    // plot must tolerate.
    p.w = (float) width - 104.0f;
    p.h = (float) height - 56.0f;
    return p;
}

int EQDisplay::nearestDragBand (const EqualizerProcessor& eq, double hz)
{
    int best = 0;
    double bestDistance = std::numeric_limits<double>::max();
    const double target = std::log10 (hz);
    for (int i = 0; i < EqualizerProcessor::numBands; ++i)
    {
        const auto b = eq.getBand (i);
        if (b.type < 1 || b.type > 3)
            continue;
        // Distance is measured in decades, as on screen: 400 Hz is nearer to 1000 than to 100,
        // though the plain difference says otherwise. On a tie the lower index wins.
        const double d = std::abs (std::log10 ((double) b.frequency) - target);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

juce::String EQDisplay::frequencyLabel (int hz)
{
    if (hz < 1000)
        return juce::String (hz);
    if (hz % 1000 == 0)
        return juce::String (hz / 1000) + "K";
    // One decimal is kept, so 1500 becomes "1.5K", while 2000 has already returned as "2K".
    return juce::String (hz / 1000.0, 1) + "K";
}

juce::Colour EQDisplay::colourFor (int band) const
{
    // Colours repeat when there are more bands than entries. The empty check also prevents a
    // modulo by zero.
    return bandColours.isEmpty() ? juce::Colours::transparentBlack : bandColours[band % bandColours.size()];
}

void EQDisplay::paint (juce::Graphics& g)
{
    using namespace Theme::Colours;
    g.fillAll (dspPanelBackground);
    if (processor == nullptr)
        return;

    const auto plot = plotFor (getWidth(), getHeight());
    const float yc = plot.zeroY(), p = plot.h / 24.0f;
    const auto response = processor->getFrequencyResponse (500);
    const int n = (int) response.size();

    juce::Path curve, boost, cut;
    for (int i = 0; i < n; ++i)
    {
        // Treats the samples as evenly spaced in log frequency, from 20 Hz at i = 0 to 20 kHz at
        // the last one. The jmax avoids dividing by zero for a single sample.
        const double f = std::pow (10.0, 3.0 * i / juce::jmax (1, n - 1) + std::log10 (20.0));
        const float x = plot.xFor (f), y = plot.yFor (response[(size_t) i]);
        if (i == 0)
        {
            curve.startNewSubPath (x, y);
            boost.startNewSubPath (x, yc);
            cut.startNewSubPath (x, yc);
        }
        else
        {
            curve.lineTo (x, y);
        }
        // Each fill is held at the zero line on its opposite side: at +3 dB the boost outline
        // follows the curve while the cut outline stays flat, so the two areas never overlap.
        boost.lineTo (x, juce::jmin (y, yc));
        cut.lineTo (x, juce::jmax (y, yc));
    }
    if (n > 0)
    {
        boost.lineTo (plot.right(), yc);
        boost.closeSubPath();
        cut.lineTo (plot.right(), yc);
        cut.closeSubPath();
    }

    g.setGradientFill (juce::ColourGradient (spectrumPink.withAlpha ((juce::uint8) 140), plot.left, yc,
                                             accentPink.withAlpha ((juce::uint8) 26), plot.left, plot.top, false));
    g.fillPath (boost);
    g.setGradientFill (juce::ColourGradient (spectrumCyan.withAlpha ((juce::uint8) 140), plot.left, yc,
                                             dspFaderMeterLow.withAlpha ((juce::uint8) 26), plot.left, plot.bottom(), false));
    g.fillPath (cut);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 230));
    g.strokePath (curve, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (plot.right() > plot.left)
    {
        g.setColour (dspButtonBorder.withAlpha ((juce::uint8) 89));
        for (int k : { 12, 9, 6, 3, -3, -6, -9, -12 })
            g.fillRect (plot.left, (float) (int) (yc + (float) k * p), plot.w, 1.0f);
        g.setColour (dspTextSecondary.withAlpha ((juce::uint8) 140));
        g.fillRect (plot.left, (float) (int) yc, plot.w, 1.0f);
    }

    g.setFont (Theme::Fonts::getCaptionFont (10.0f));
    for (int f : { 60, 100, 250, 500, 1000, 2000, 5000, 8000, 12000, 16000 })
    {
        const int xi = (int) plot.xFor (f);
        if (plot.bottom() > plot.top)
        {
            g.setColour (dspButtonBorder.withAlpha ((juce::uint8) 89));
            g.fillRect ((float) xi, plot.top, 1.0f, plot.h);
        }
        g.setColour (dspTextSecondary);
        g.drawText (frequencyLabel (f), xi - 16, (int) (plot.bottom() + 6.0f), 32, 16, juce::Justification::centred);
    }

    g.setColour (dspTextSecondary);
    // Pixel y grows downwards, so a positive offset k lies below the zero line and carries a
    // negative label.
    const std::pair<int, const char*> dBLabels[] = { { 12, "-12" }, { 6, "-6" }, { 0, "0" }, { -6, "+6" }, { -12, "+12" } };
    for (auto& [k, text] : dBLabels)
    {
        const int y = (int) (yc + (float) k * p) - 7;
        g.drawText (text, 4, y, 36, 14, juce::Justification::centredRight);
        g.drawText (text, (int) (plot.right() + 12.0f), y, 36, 14, juce::Justification::centredLeft);
    }

    g.setColour (dspCardBorder.withAlpha ((juce::uint8) 128));
    g.drawRect (juce::Rectangle<float> (plot.left, plot.top, plot.w, plot.h), 1.0f);

    for (int i = 0; i < EqualizerProcessor::numBands; ++i)
    {
        const auto b = processor->getBand (i);
        if (b.bypass)
            continue;
        const float cx = plot.xFor (b.frequency), cy = plot.yFor (b.gain);
        const auto c = colourFor (i);
        if (i != hoveredBand)
        {
            g.setColour (c.withAlpha ((juce::uint8) 217));
            g.fillEllipse (cx - 5.0f, cy - 5.0f, 10.0f, 10.0f);
            g.setColour (c.brighter (0.3f));
            g.drawEllipse (cx - 5.0f, cy - 5.0f, 10.0f, 10.0f, 1.5f);
            continue;
        }
        g.setColour (c.withAlpha ((juce::uint8) 255));
        g.fillEllipse (cx - 5.0f, cy - 5.0f, 10.0f, 10.0f);
        g.setColour (juce::Colours::white);
        g.drawEllipse (cx - 5.0f, cy - 5.0f, 10.0f, 10.0f, 2.0f);

        // The tooltip is centred on the handle and pushed back inside the left and right edges.
        // The right edge is tested last, so it wins if the plot is narrower than the 100-pixel
        // box.
        float bx = juce::jmax (plot.left, cx - 50.0f);
        if (bx + 100.0f > plot.right())
            bx = plot.right() - 100.0f;
        // 78 is the box height of 60 plus an 18-pixel gap. Near the top it flips below the handle:
        // with top = 18 and cy = 60, by would be -18, so it becomes 78.
        float by = cy - 78.0f;
        if (by < plot.top)
            by = cy + 18.0f;
        const int bi = (int) bx, bj = (int) by;
        g.setColour (dspCardBackground);
        g.fillRoundedRectangle (bx, by, 100.0f, 60.0f, 5.0f);
        g.setColour (dspButtonBorder.withAlpha ((juce::uint8) 153));
        g.drawRoundedRectangle (bx, by, 100.0f, 60.0f, 5.0f, 1.0f);
        g.setColour (spectrumCyan);
        g.drawEllipse ((float) bi + 8.0f, (float) bj + 12.0f, 12.0f, 12.0f, 1.5f);
        g.fillRect (bi + 13, bj + 14, 2, 8);
        g.setColour (dspTextPrimary);
        g.drawText (StringUtil::formatFrequency (b.frequency), bi + 24, bj + 7, 68, 18, juce::Justification::centredLeft);
        g.setColour (dspTextSecondary);
        g.drawText (StringUtil::formatDecibels (b.gain, 1), bi + 24, bj + 25, 68, 18, juce::Justification::centredLeft);
        g.drawEllipse ((float) bi + 76.0f, (float) bj + 12.0f, 12.0f, 12.0f, 1.2f);
        g.fillRect (bi + 78, bj + 15, 2, 6);
        g.fillRect (bi + 83, bj + 15, 2, 6);
        g.drawLine ((float) bi + 86.0f, (float) bj + 10.0f, (float) bi + 90.0f, (float) bj + 14.0f, 1.2f);
        g.drawLine ((float) bi + 90.0f, (float) bj + 10.0f, (float) bi + 86.0f, (float) bj + 14.0f, 1.2f);
        juce::Path tri;
        tri.addTriangle (bx + 10.0f, (float) bj + 51.0f, bx + 17.0f, (float) bj + 51.0f, bx + 13.5f, (float) bj + 45.0f);
        g.fillPath (tri);
        g.setColour (dspTextPrimary);
        g.drawText ("Q: " + juce::String (b.qFactor, 2), bi + 20, bj + 43, 72, 18, juce::Justification::centredLeft);
    }
}

void EQDisplay::mouseMove (const juce::MouseEvent& e)
{
    if (processor == nullptr)
        return;
    const auto plot = plotFor (getWidth(), getHeight());
    int candidate = -1;
    for (int i = 0; i < EqualizerProcessor::numBands && candidate < 0; ++i)
    {
        const auto b = processor->getBand (i);
        // The 12-pixel reach is wider than the drawn radius of 5, making handles easier to hit.
        // The loop stops at the first match, so the lowest index wins where handles overlap.
        if (! b.bypass && juce::Point<float> (plot.xFor (b.frequency), plot.yFor (b.gain)).getDistanceFrom (e.position.roundToInt().toFloat()) <= 12.0f)
            candidate = i;
    }
    // Repaints only on a change, because each paint asks the processor for the full response
    // again.
    if (candidate != hoveredBand)
    {
        hoveredBand = candidate;
        repaint();
    }
}

void EQDisplay::mouseExit (const juce::MouseEvent&)
{
    if (hoveredBand != -1)
    {
        hoveredBand = -1;
        repaint();
    }
}

void EQDisplay::mouseDown (const juce::MouseEvent&)
{
    // Has to happen on the press, since the first drag event already alters the processor.
    dragBefore = DSPUndoHelper::snapshotAbove (this);
    dragging = true;
}

void EQDisplay::mouseDrag (const juce::MouseEvent& e)
{
    if (processor == nullptr)
        return;
    const auto plot = plotFor (getWidth(), getHeight());
    double hz = 0.0;
    float dB = 0.0f;
    int index = 0;
    if (plot.dragTarget (e.getPosition().x, e.getPosition().y, hz, dB))
    {
        // The band is chosen afresh on each event by frequency alone; the pointer's height only
        // sets the gain. The Q is read back and passed through unchanged because setBand takes all
        // three values.
        index = nearestDragBand (*processor, hz);
        const auto b = processor->getBand (index);
        processor->setBand (index, (float) hz, dB, b.qFactor);
    }
    repaint();
    if (onBandDragged)
        onBandDragged (index);
}

void EQDisplay::mouseUp (const juce::MouseEvent&)
{
    // One drag, one undo step.
    if (std::exchange (dragging, false))
        DSPUndoHelper::tryRecord (this, dragBefore);
}
