/*
 * Draws the crossover's magnitude curves over a level and decade grid, keeping the result in
 * layers so that a repaint redoes only what has gone stale. paint reads the processor's record and
 * sample rate; if the kept graph no longer matches them, the selection, the size or the position,
 * it copies the grid image and lays the curves on top. Each curve comes from strokeFor, which
 * reuses a stored outline or builds one through curveFor and Cascade. Where a plain pixel copy
 * won't do, the same two drawing steps go straight to the given Graphics.
 */
#include "UI/DspWindow/FrequencyResponseComponent.h"
#include "UI/DspWindow/TabPicture.h"
#include "UI/Theme/Theme.h"

namespace freqresponse_detail
{
// One second-order section as the processor computes it, in floats.
juce::dsp::IIR::Coefficients<float> section (bool highPass, int type, float f, float fs)
{
    // K is the prewarped cutoff for a high-pass and its reciprocal for a low-pass, which lets both
    // share n and the last coefficient. At 0 Hz the low-pass numerator and denominator both sum to
    // 4n, so its gain there is 1, while the high-pass numerator sums to 0.
    const float Q = CrossoverProcessor::sectionQ (type), pi = juce::MathConstants<float>::pi;
    const float K = highPass ? std::tan (pi * f / fs) : 1.0f / std::tan (pi * f / fs);
    const float n = 1.0f / (1.0f + K / Q + K * K);
    if (highPass)
        return juce::dsp::IIR::Coefficients<float> (n, -2.0f * n, n, 1.0f, 2.0f * n * (K * K - 1.0f), n * (1.0f - K / Q + K * K));
    return juce::dsp::IIR::Coefficients<float> (n, 2.0f * n, n, 1.0f, 2.0f * n * (1.0f - K * K), n * (1.0f - K / Q + K * K));
}
} // namespace freqresponse_detail

namespace freqresponse_detail
{
// One output's cascades with their sections computed once, for the many frequencies of a curve.
struct Cascade
{
    Cascade (const CrossoverProcessor::Channel& c, double fs)
        : sampleRate (fs)
    {
        add (c.highPass, true);
        add (c.lowPass, false);
    }

    double magnitude (double f) const
    {
        // With no stage in use this stays 1, which is 0 dB. Two sections that each pass 0.5 give
        // 0.5 squared, 0.25, or about -12 dB.
        double m = 1.0;
        // The sections of a cascade are identical: one magnitude to the power of their count.
        for (int i = 0; i < used; ++i)
            m *= std::pow (stages[i].section.getMagnitudeForFrequency (f, sampleRate), stages[i].count);
        return m;
    }

private:
    void add (const CrossoverProcessor::Filter& r, bool highPass)
    {
        // A high-pass at exactly 20 Hz or a low-pass at exactly 20000 Hz adds no stage, even when
        // enabled. The constructor calls add twice, so used can't pass the two stages.
        const bool on = r.enabled && (highPass ? r.frequency > 20.0f : r.frequency < 20000.0f);
        if (on)
            stages[used++] = { section (highPass, r.type, r.frequency, (float) sampleRate), CrossoverProcessor::sectionCount (r.order) };
    }

    struct Stage
    {
        juce::dsp::IIR::Coefficients<float> section;
        int count = 0;
    };
    double sampleRate;
    Stage stages[2];
    int used = 0;
};
} // namespace freqresponse_detail

double FrequencyResponseComponent::channelMagnitude (const CrossoverProcessor::Channel& c, double fs, double f)
{
    // Works out the coefficients on every call, which suits a single query; curveFor keeps one
    // Cascade for all its points instead.
    return freqresponse_detail::Cascade (c, fs).magnitude (f);
}

juce::Colour FrequencyResponseComponent::channelColour (int channel)
{
    static const juce::uint32 colours[8] = { 0xFF6B9DF5u, 0xFF50C878u, 0xFFFFB347u, 0xFFFF69B4u,
                                             0xFF9B59B6u, 0xFF3498DBu, 0xFFE74C3Cu, 0xFF2ECC71u };
    // The second remainder brings negative numbers into range too: -1 gives (-1 + 8) % 8 = 7, and
    // 8 starts again at 0.
    return juce::Colour (colours[((channel % 8) + 8) % 8]);
}

juce::Path FrequencyResponseComponent::curveFor (const CrossoverProcessor::Channel& c, double fs, int w, int h)
{
    juce::Path path;
    if (fs <= 0.0)
        return path;
    // The plot leaves 40 px on the left, 16 on the right, 8 above and 20 below, hence 56 and 28.
    // drawGrid repeats these numbers, so the margins have to change in both places.
    const float pw = (float) (w - 56), ph = (float) (h - 28);
    const freqresponse_detail::Cascade cascade (c, fs);
    bool open = false;
    for (int j = 0; j < 512; ++j)
    {
        // The points are evenly spaced in log frequency: j = 0 gives 10 Hz, j = 511 gives 10 *
        // 2000 = 20000 Hz. The floor of 1e-10 keeps the logarithm finite for a magnitude of 0.
        const double f = 10.0 * std::pow (2000.0, j / 511.0);
        const double g = 20.0 * std::log10 (juce::jmax (cascade.magnitude (f), 1e-10));
        // A point under -30 dB ends the subpath, so a curve that dips out and returns comes back
        // as a new piece, with no line joining the two.
        if (g < -30.0)
        {
            open = false;
            continue;
        }
        // 3.30103 is log10 (2000), so the frequency range fills pw. Levels above 5 dB are held at
        // the top edge, y = 8; -30 dB lands at 8 + ph.
        const float x = 40.0f + pw * (float) (std::log10 (f / 10.0) / 3.30103);
        const float y = 8.0f + ph * (5.0f - (float) juce::jmin (g, 5.0)) / 35.0f;
        if (open)
            path.lineTo (x, y);
        else
            path.startNewSubPath (x, y);
        open = true;
    }
    return path;
}

namespace freqresponse_detail
{
bool sameFilter (const CrossoverProcessor::Filter& a, const CrossoverProcessor::Filter& b)
{
    return a.type == b.type && a.order == b.order && a.frequency == b.frequency && a.enabled == b.enabled;
}

// A one-pixel grid line as the rectangle drawLine would fill, without building a path for it.
void gridLine (juce::Graphics& g, float x1, float y1, float x2, float y2)
{
    if (y1 == y2)
        g.fillRect (juce::Rectangle<float> (x1, y1 - 0.5f, x2 - x1, 1.0f));
    else
        g.fillRect (juce::Rectangle<float> (x1 - 0.5f, y1, 1.0f, y2 - y1));
}
} // namespace freqresponse_detail

const juce::Path& FrequencyResponseComponent::strokeFor (int output, const CrossoverProcessor::Channel& c, double fs, float scale)
{
    using freqresponse_detail::sameFilter;
    auto& curve = curves[output];
    const int W = getWidth(), H = getHeight();
    // Exact float comparison is enough, since the key is a copy of the values the outline was
    // built from. Colour, selection and the output's enabled flag don't alter the outline and are
    // left out of the key. output must be below maxChannels, which the clamp in drawCurves
    // ensures.
    if (! (curve.valid && sameFilter (curve.highPass, c.highPass) && sameFilter (curve.lowPass, c.lowPass) && curve.sampleRate == fs
           && curve.width == W && curve.height == H && curve.scale == scale))
    {
        curve.highPass = c.highPass;
        curve.lowPass = c.lowPass;
        curve.sampleRate = fs;
        curve.width = W;
        curve.height = H;
        curve.scale = scale;
        curve.stroke.clear();
        // What Graphics::strokePath would fill.
        juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
            .createStrokedPath (curve.stroke, curveFor (c, fs, W, H), {}, scale);
        curve.valid = true;
    }
    return curve.stroke;
}

bool FrequencyResponseComponent::Shown::matches (const CrossoverProcessor::Record& r, double fs, int sel, int w, int h,
                                                  juce::Point<int> where) const
{
    using freqresponse_detail::sameFilter;
    if (sampleRate != fs || selected != sel || width != w || height != h || at != where || record.numChannels != r.numChannels)
        return false;
    // Clamped as in drawCurves, so the index stays inside the array. Filters are compared only for
    // enabled outputs: editing a disabled one changes nothing visible and keeps the graph.
    const int n = juce::jlimit (0, CrossoverProcessor::maxChannels, r.numChannels);
    for (int i = 0; i < n; ++i)
    {
        const auto &a = record.channels[i], &b = r.channels[i];
        if (a.enabled != b.enabled || (b.enabled && ! (sameFilter (a.highPass, b.highPass) && sameFilter (a.lowPass, b.lowPass))))
            return false;
    }
    return true;
}

void FrequencyResponseComponent::parentHierarchyChanged()
{
    // A tab taken out of the window keeps no pictures (a few megabytes).
    if (findParentComponentOfClass<juce::TopLevelWindow>() == nullptr)
    {
        grid = {};
        graph = {};
        // Without this reset paint would copy the emptied image. The next paint finds the grid's
        // bounds empty as well and builds both pictures again.
        graphValid = false;
    }
}

void FrequencyResponseComponent::paint (juce::Graphics& g)
{
    if (processor == nullptr)
    {
        g.fillAll (Theme::Colours::dspPanelBackground);
        return;
    }
    const auto record = processor->getRecord();
    const double fs = processor->getSampleRate();
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int W = getWidth(), H = getHeight();
    const auto at = TabPicture::plainOffset (g);
    // The kept images hold one pixel per logical unit, so at any other scale the graph is drawn
    // directly on each paint.
    if (scale != 1.0f || W <= 0 || H <= 0 || ! at)
    {
        drawGrid (g);
        drawCurves (g, record, fs, scale);
        return;
    }
    if (! (graphValid && shown.matches (record, fs, selectedChannel, W, H, *at)))
    {
        if (grid.getBounds() != getLocalBounds())
        {
            // The image starts uncleared and relies on drawGrid filling its whole area first.
            grid = juce::Image (juce::Image::ARGB, W, H, false);
            juce::Graphics gridG (grid);
            drawGrid (gridG);
        }
        if (graph.getBounds() != getLocalBounds())
            graph = juce::Image (juce::Image::ARGB, W, H, false);
        juce::Graphics graphG (graph);
        TabPicture::copyOpaque (graphG, grid, grid.getBounds());
        drawCurves (graphG, record, fs, 1.0f, *at);
        shown = { record, fs, selectedChannel, W, H, *at };
        graphValid = true;
    }
    TabPicture::copyOpaque (g, graph, getLocalBounds());
}

void FrequencyResponseComponent::drawGrid (juce::Graphics& g) const
{
    using namespace Theme::Colours;
    using freqresponse_detail::gridLine;
    g.fillAll (dspPanelBackground);
    const int W = getWidth(), H = getHeight();
    const float pw = (float) (W - 56), ph = (float) (H - 28);

    g.setColour (dspCardBorder);
    g.drawRoundedRectangle (0.0f, 0.0f, (float) W, (float) H, 8.0f, 1.0f);

    g.setColour (separator.withAlpha ((juce::uint8) 64));
    for (int k = 0; k <= 6; ++k)
    {
        const float y = 8.0f + (float) k * ph / 6.0f;
        gridLine (g, 40.0f, y, (float) W - 16.0f, y);
    }
    // A decade is pw / 3.30103 wide, the scale curveFor uses: with W = 386, pw is 330 and the
    // lines fall at about x = 40, 140, 240 and 340.
    for (int k = 0; k <= 3; ++k)
    {
        const float x = 40.0f + (float) k * pw / 3.30103f;
        gridLine (g, x, 8.0f, x, (float) H - 20.0f);
    }

    g.setFont (Theme::Fonts::getCaptionFont (10.0f));
    g.setColour (dspTextPrimary.withAlpha ((juce::uint8) 128));
    const char* levels[] = { "5dB", "0dB", "-6dB", "-12dB", "-18dB", "-24dB", "-30dB" };
    for (int k = 0; k <= 6; ++k)
        g.drawText (levels[k], 2, juce::roundToInt (8.0f + (float) k * ph / 6.0f - 6.0f), 34, 12,
                    juce::Justification::topRight, true);
    g.setColour (dspTextPrimary.withAlpha ((juce::uint8) 153));
    const char* freqs[] = { "10", "100", "1k", "10k" };
    for (int k = 0; k <= 3; ++k)
        g.drawText (freqs[k], juce::roundToInt (40.0f + (float) k * pw / 3.30103f - 15.0f), juce::roundToInt ((float) H - 16.0f), 30, 12,
                    juce::Justification::centredTop, true);
}

void FrequencyResponseComponent::drawCurves (juce::Graphics& g, const CrossoverProcessor::Record& record, double fs, float scale,
                                             juce::Point<int> at)
{
    const int n = juce::jlimit (0, CrossoverProcessor::maxChannels, record.numChannels);
    for (int i = 0; i < n; ++i)
    {
        if (! record.channels[i].enabled)
            continue;
        g.setColour (channelColour (i).withAlpha ((juce::uint8) (i == selectedChannel ? 255 : 153)));
        const auto& stroke = strokeFor (i, record.channels[i], fs, scale);
        if (at.isOrigin())
        {
            g.fillPath (stroke);
            continue;
        }
        // Moved out and back: the points round as they would at `at`, and moving back by whole
        // pixels is exact.
        auto placed = stroke;
        placed.applyTransform (juce::AffineTransform::translation (at.toFloat()));
        g.fillPath (placed, juce::AffineTransform::translation (-at.toFloat()));
    }
}
