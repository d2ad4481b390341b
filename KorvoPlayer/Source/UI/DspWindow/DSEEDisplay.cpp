/*
 * Turns one parameter record into a picture of gain over frequency. computeGains is the model: it
 * gives the parts in dB at one frequency, buildCurvePath samples it across the axis, and
 * drawCurves strokes the results. xOf and yOf hold the axis scales for regions, markers and
 * curves, while the grid in paint has the same scales written out as fractions, so a change of
 * range must be made in both. paint works from back to front: background, regions, grid, labels,
 * markers, curves, legend, title.
 */
#include "UI/DspWindow/DSEEDisplay.h"
#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"

namespace dseedisplay_detail
{
// log10 (20), the left end of the axis.
constexpr float log20 = 1.30103f;

// Logarithmic, three decades wide: 20 Hz maps to x0 and 20 kHz to x0 + w. 1 kHz gives (3 -
// 1.30103) / 3 = 0.566 of the width. Frequencies outside the range are held at the nearer edge.
float xOf (float f, float x0, float w) noexcept
{
    return x0 + w * juce::jlimit (0.0f, 1.0f, (std::log10 (f) - log20) / 3.0f);
}

float yOf (float g, float y0, float h) noexcept
{
    return y0 + h * (1.0f - juce::jlimit (0.0f, 1.0f, (g + 2.0f) / 14.0f));
}
} // namespace dseedisplay_detail

// Just the regions and markers show these values: without a processor computeGains returns zeros,
// so the curves stay flat at 0 dB. Start and crossover coincide, which leaves no middle region.
DSEEProcessor::Parameters DSEEDisplay::fallbackParameters()
{
    DSEEProcessor::Parameters p;
    p.mode = 1;
    p.strength = 0.4f;
    p.artifactRemoval = 0.5f;
    p.envelopeSmoothing = 0.5f;
    p.restorationStartHz = 5000.0f;
    p.crossoverHz = 5000.0f;
    p.wetLevel = 0.5f;
    p.transientBoost = 0.5f;
    p.exciterAmount = 0.3f;
    return p;
}

// Each part is a ramp over frequency, scaled by its own amounts and then by the wet level. All
// stay 0 without a processor, when bypassed or nearly dry, and at or below half the restoration
// start.
DSEEDisplay::ComponentGains DSEEDisplay::computeGains (const DSEEProcessor::Parameters& p, float f) const
{
    ComponentGains g;
    if (processor == nullptr || processor->bypassed.load (std::memory_order_acquire) || p.wetLevel < 0.001f
        || f <= 0.5f * p.restorationStartHz)
        return g;
    const bool restoration = ! processor->bypassRestoration.load (std::memory_order_acquire);
    const bool enhancement = ! processor->bypassEnhancement.load (std::memory_order_acquire);
    if (f > p.restorationStartHz && restoration)
    {
        // The ramp runs from the restoration start to the crossover. The floor of 100 Hz keeps the
        // divisor positive when the two meet or cross. With 4000 and 6000 Hz, f = 5000 gives u =
        // 0.5; both amounts at 0.5 then make 3 * 0.5 * 0.5 = 0.75 dB before the wet level.
        const float u = juce::jlimit (0.0f, 1.0f, (f - p.restorationStartHz) / juce::jmax (p.crossoverHz - p.restorationStartHz, 100.0f));
        g.restore = 3.0f * (0.5f * p.artifactRemoval + 0.5f * p.envelopeSmoothing) * u;
    }
    const bool above = f > 0.75f * p.crossoverHz;
    // Rises from 0.75 to 1.25 times the crossover: for 5000 Hz it starts at 3750, is 0.5 at 5000
    // and full from 6250. The sbr and enhance parts share it, so they begin together.
    const float v = above ? juce::jlimit (0.0f, 1.0f, (f - 0.75f * p.crossoverHz) / (0.5f * p.crossoverHz)) : 0.0f;
    if (restoration && above)
        g.sbr = v * 6.0f * p.strength;
    if (enhancement && above)
        g.enhance = v * (3.0f * p.transientBoost + 2.0f * p.exciterAmount);
    g.restore *= p.wetLevel;
    g.sbr *= p.wetLevel;
    g.enhance *= p.wetLevel;
    // The parts are already wet-scaled; the sum is scaled once more.
    g.total = (g.restore + g.sbr + g.enhance) * p.wetLevel;
    return g;
}

// Asks the model for 256 frequencies and joins the points. The selector picks which gain is
// plotted, so the four curves share one sampling.
juce::Path DSEEDisplay::buildCurvePath (const DSEEProcessor::Parameters& p, float x0, float y0, float w, float h,
                                        const std::function<float (const ComponentGains&)>& selector) const
{
    using namespace dseedisplay_detail;
    juce::Path path;
    path.startNewSubPath (x0, yOf (selector (computeGains (p, 20.0f)), y0, h));
    for (int i = 1; i <= 255; ++i)
    {
        // Equal ratios and thus equal steps in x: i = 0 would be 20 Hz, already the start point,
        // and i = 255 gives 20 * 1000 = 20 kHz.
        const float f = 20.0f * std::pow (1000.0f, (float) ((double) i / 255.0));
        path.lineTo (xOf (f, x0, w), yOf (selector (computeGains (p, f)), y0, h));
    }
    return path;
}

void DSEEDisplay::drawFrequencyMarker (juce::Graphics& g, float frequency, float x0, float y0, float w, float h, juce::Colour colour) const
{
    const float x = dseedisplay_detail::xOf (frequency, x0, w);
    if (x < x0 || x > x0 + w)
        return;
    g.setColour (colour.withAlpha ((juce::uint8) 128));
    g.fillRect ((int) x, (int) y0, 1, (int) h);
    g.setColour (colour);
    g.setFont (Theme::Fonts::getCaptionFont (9.0f));
    // Centred on the line, in the strip that paint leaves above the plot.
    g.drawText (StringUtil::formatFrequency (frequency), (int) x - 24, 8, 48, 12, juce::Justification::centred);
}

void DSEEDisplay::drawCurves (juce::Graphics& g, const DSEEProcessor::Parameters& p, float x0, float y0, float w, float h) const
{
    auto total = buildCurvePath (p, x0, y0, w, h, [] (const ComponentGains& c) { return c.total; });
    // The filled shape is closed along the 0 dB line, at 0.857 of the height. Closing returns to
    // the curve's first point, which is on that line when 20 Hz is at most half the restoration
    // start.
    juce::Path area (total);
    area.lineTo (x0 + w, y0 + h * 0.85714287f);
    area.closeSubPath();
    g.setGradientFill (juce::ColourGradient (Theme::Colours::accent.withAlpha ((juce::uint8) 76), x0, y0,
                                             Theme::Colours::accent.withAlpha ((juce::uint8) 5), x0, y0 + h, false));
    g.fillPath (area);

    const juce::PathStrokeType thin (1.25f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const std::pair<juce::Colour, std::function<float (const ComponentGains&)>> parts[] = {
        { Theme::Colours::accentOrange, [] (const ComponentGains& c) { return c.restore; } },
        { Theme::Colours::spectrumCyan, [] (const ComponentGains& c) { return c.sbr; } },
        { Theme::Colours::accentPink, [] (const ComponentGains& c) { return c.enhance; } },
    };
    for (auto& [colour, selector] : parts)
    {
        g.setColour (colour.withAlpha ((juce::uint8) 191));
        g.strokePath (buildCurvePath (p, x0, y0, w, h, selector), thin);
    }
    // The total goes last so that the thinner part curves do not cover it.
    g.setColour (Theme::Colours::accent);
    g.strokePath (total, juce::PathStrokeType (2.25f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void DSEEDisplay::paint (juce::Graphics& g)
{
    using namespace dseedisplay_detail;
    // Comes before the size check: the component is opaque, so one too small for the plot must
    // still be filled.
    g.fillAll (Theme::Colours::dspPanelBackground);
    const float W = (float) getWidth(), H = (float) getHeight();
    const float x0 = 44.0f, y0 = 22.0f, w = W - 60.0f, h = H - 50.0f;
    if (w <= 0.0f || h <= 0.0f)
        return;
    // One copy serves the whole frame, so regions, markers and curves agree on the parameters.
    const auto p = processor != nullptr ? processor->getParameters() : fallbackParameters();

    const juce::Rectangle<float> frame (42.0f, 20.0f, w + 4.0f, h + 4.0f);
    g.setColour (Theme::Colours::dspCardBackground);
    g.fillRoundedRectangle (frame, 4.0f);
    g.setColour (Theme::Colours::dspCardBorder);
    g.drawRoundedRectangle (frame, 4.0f, 1.0f);

    // Regions: protected below the restoration start, restored up to the crossover, rebuilt above.
    const float xr = xOf (p.restorationStartHz, x0, w), xc = xOf (p.crossoverHz, x0, w);
    g.setFont (Theme::Fonts::getCaptionFont (10.0f));
    // The label needs a region of 13 px or more, as it is given the width less 12 px.
    auto region = [&] (float from, float to, juce::Colour fill, juce::Colour text, const juce::String& label, int left)
    {
        g.setColour (fill);
        g.fillRect (juce::Rectangle<float> (from, y0, to - from, h));
        const int width = (int) (to - from);
        if (width >= 13)
        {
            g.setColour (text);
            g.drawText (label, left, 26, width - 12, 14, juce::Justification::centredLeft);
        }
    };
    if (xr > 45.0f)
        region (x0, xr, Theme::Colours::dspButtonBackground.withAlpha ((juce::uint8) 31),
                Theme::Colours::dspTextSecondary.withAlpha ((juce::uint8) 115), TRANS ("Protected"), 50);
    // Skipped when the crossover lies left of the restoration start or within a pixel of it.
    if (xc > xr + 1.0f)
        region (xr, xc, Theme::Colours::accentOrange.withAlpha ((juce::uint8) 15),
                Theme::Colours::accentOrange.withAlpha ((juce::uint8) 140), TRANS ("Restore"), (int) xr + 6);
    if (x0 + w > xc + 1.0f)
        region (xc, x0 + w, Theme::Colours::spectrumCyan.withAlpha ((juce::uint8) 13),
                Theme::Colours::spectrumCyan.withAlpha ((juce::uint8) 140), TRANS ("SynthesizeEnhance"), (int) xc + 6);

    g.setColour (Theme::Colours::dspButtonBorder.withAlpha ((juce::uint8) 89));
    // 100 Hz, 1 kHz and 10 kHz under xOf, then 0, 3, 6, 9 and 12 dB under yOf: 3 dB is 1 - 5 / 14
    // = 0.643. The label loops below index the same arrays, so the order matters.
    const float verticals[] = { 0.23299f, 0.56632334f, 0.89965665f };
    const float horizontals[] = { 0.85714287f, 0.64285713f, 0.4285714f, 0.21428573f, 0.0f };
    for (auto k : verticals)
        g.fillRect ((int) (x0 + w * k), (int) y0, 1, (int) h);
    for (auto k : horizontals)
        g.fillRect ((int) x0, (int) (y0 + h * k), (int) w, 1);
    g.setColour (Theme::Colours::dspTextSecondary.withAlpha ((juce::uint8) 140));
    g.fillRect ((int) x0, (int) (y0 + h * horizontals[0]), (int) w, 1);

    g.setColour (Theme::Colours::dspTextSecondary);
    const char* freqLabels[] = { "100", "1k", "10k" };
    for (int i = 0; i < 3; ++i)
        g.drawText (freqLabels[i], (int) (x0 + w * verticals[i]) - 14, (int) (H - 28.0f) + 5, 28, 14, juce::Justification::centred);
    for (int i = 0; i < 5; ++i)
        g.drawText ("+" + juce::String (i * 3) + " dB", 4, (int) (y0 + h * horizontals[i]) - 6, 36, 12, juce::Justification::centredRight);

    drawFrequencyMarker (g, p.restorationStartHz, x0, y0, w, h, Theme::Colours::accentOrange);
    drawFrequencyMarker (g, p.crossoverHz, x0, y0, w, h, Theme::Colours::spectrumCyan);
    drawCurves (g, p, x0, y0, w, h);

    const juce::String legend[] = { TRANS ("Total"), TRANS ("Restore"), TRANS ("SBR"), TRANS ("Enhance") };
    const juce::Colour legendColours[] = { Theme::Colours::accent, Theme::Colours::accentOrange, Theme::Colours::spectrumCyan,
                                           Theme::Colours::accentPink };
    const auto font = Theme::Fonts::getCaptionFont (10.0f);
    float m = 0.0f;
    for (auto& t : legend)
        m = juce::jmax (m, font.getStringWidthFloat (t));
    // Fitted to the widest translated label: 8 px margin, 18 px swatch, 6 px gap, the text and 8
    // px margin make m + 40. It ends 6 px inside the plot's right edge.
    const juce::Rectangle<float> box (x0 + w - (m + 40.0f) - 6.0f, 28.0f, m + 40.0f, 80.0f);
    g.setColour (Theme::Colours::dspCardBackground.withAlpha ((juce::uint8) 178));
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (Theme::Colours::dspCardBorder.withAlpha ((juce::uint8) 153));
    g.drawRoundedRectangle (box, 4.0f, 1.0f);
    g.setFont (font);
    for (int r = 0; r < 4; ++r)
    {
        g.setColour (legendColours[r]);
        g.fillRect (juce::Rectangle<float> (box.getX() + 8.0f, 41.0f + 17.0f * (float) r, 18.0f, 3.0f));
        g.setColour (Theme::Colours::dspTextPrimary);
        g.drawText (legend[r], (int) (box.getX() + 8.0f + 18.0f + 6.0f), 36 + 17 * r, (int) juce::jmax (m, 1.0f), 13,
                    juce::Justification::centredLeft);
    }

    g.setColour (Theme::Colours::dspTextTitle);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 12.0f));
    g.drawText (TRANS ("DSEEProcessingCurve"), 0, 2, (int) W, 18, juce::Justification::centredTop);
}
