/*
 * Builds a tab of faders, stage switches and a draggable tone graph around one Muses02Processor,
 * which holds the settings that all of them show. Fader values travel through updateParameters
 * into the processor, and updateFromProcessor carries the processor's state back to the controls.
 * The graph keeps no curve of its own: a drag hands a full parameter set to the tab through
 * callbacks, and painting reads the processor again. Edits made by graph drags, stage switches and
 * the reset take a snapshot before the change and offer it to DSPUndoHelper after it, so that
 * order must hold.
 */
#include "UI/DspWindow/Muses02Control.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"

namespace muses02control_detail
{
const double log20 = std::log10 (20.0);

// Maps a 0..1 setting to a factor of 0.5 to 2, with 0.5 as the neutral 1. levelDb squares the
// factor, so the range on the graph is 0.25 to 4, about -12.04 to +12.04 dB.
double bandGain (float setting) noexcept
{
    return std::pow (2.0, 2.0 * ((double) setting - 0.5));
}
} // namespace muses02control_detail

//==================================================================================================
// Tone graph

Muses02Control::ToneGraphComponent::ToneGraphComponent (Muses02Processor* p) : processor (p)
{
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
}

// Log scale over three decades: 1 kHz gives (3 - 1.30103) / 3 = 0.5663 of the plot width, plus the
// 6 px margin. Anything under 20 Hz goes to the left edge before the logarithm is taken, so zero
// never reaches log10.
float Muses02Control::ToneGraphComponent::xForFrequency (double f) const noexcept
{
    using namespace muses02control_detail;
    const double n = f < 20.0 ? 0.0 : juce::jlimit (0.0, 1.0, (std::log10 (juce::jmin (f, 20000.0)) - log20) / 3.0);
    return 6.0f + (float) n * plotWidth();
}

// Inverse of xForFrequency inside the plot. Positions beyond either edge give 20 Hz or 20 kHz, so
// a drag that leaves the plot stays in range.
double Muses02Control::ToneGraphComponent::frequencyAtX (float x) const noexcept
{
    using namespace muses02control_detail;
    const double t = ((double) x - 6.0) / (double) plotWidth();
    return t < 0.0 ? 20.0 : std::pow (10.0, 3.0 * juce::jmin (t, 1.0) + log20);
}

// +15 dB lies at y = 10, 0 dB at half the plot height and -15 dB at the bottom. Levels outside
// that range are pinned to the edge.
float Muses02Control::ToneGraphComponent::yForDb (double dB) const noexcept
{
    const double v = juce::jlimit (0.0, 1.0, (15.0 - juce::jlimit (-15.0, 15.0, dB)) / 30.0);
    return 10.0f + (float) v * plotHeight();
}

// Blends the squared band gains with the weights a, b - a and 1 - b, which add up to 1 at any
// frequency. Equal settings therefore give a flat line, and three settings of 0.5 give exactly 0
// dB. The middle weight stays non-negative only while lowCrossover is not above highCrossover,
// which the drag limits maintain.
double Muses02Control::ToneGraphComponent::levelDb (const Muses02ProcessorParameters& p, double f) noexcept
{
    using namespace muses02control_detail;
    const double gB = bandGain (p.bassGain), gM = bandGain (p.midGain), gT = bandGain (p.trebleGain);
    // At the crossover itself the weight is 1 / sqrt(2), about 0.707; an octave above it is 1 /
    // sqrt(65), about 0.124.
    const double a = 1.0 / std::sqrt (1.0 + std::pow (f / p.lowCrossover, 6.0));
    const double b = 1.0 / std::sqrt (1.0 + std::pow (f / p.highCrossover, 6.0));
    const double P = gB * gB * a + gM * gM * (b - a) + gT * gT * (1.0 - b);
    // The floor keeps the logarithm finite; it corresponds to -120 dB.
    return 20.0 * std::log10 (juce::jmax (P, 0.000001));
}

// Picks where a band's dot sits: two octaves outside the crossovers for bass and treble, and their
// geometric mean, the midpoint on a log axis, for mid. Crossovers of 200 and 3200 Hz give 50, 800
// and 12800 Hz. The clamp matters at the extremes: a low crossover of 50 Hz would put the bass dot
// at 12.5 Hz, off the plot.
double Muses02Control::ToneGraphComponent::bandFrequency (const Muses02ProcessorParameters& p, int band) noexcept
{
    const double f = band == 0 ? 0.25 * p.lowCrossover
                   : band == 1 ? std::sqrt ((double) p.lowCrossover * p.highCrossover) : 4.0 * p.highCrossover;
    return juce::jlimit (20.0, 20000.0, f);
}

// Returns 1 or 2 within 10 px of a crossover line, else 3 to 5 for the band under the pointer; it
// never returns 0, which dragTarget uses for no drag. The low line is tested first and wins where
// both lines are in reach. Callers check the processor for null beforehand.
int Muses02Control::ToneGraphComponent::targetAt (float x) const
{
    const auto p = processor->getParameters();
    if (std::abs (x - xForFrequency (p.lowCrossover)) <= 10.0f)
        return 1;
    if (std::abs (x - xForFrequency (p.highCrossover)) <= 10.0f)
        return 2;
    const double f = frequencyAtX (x);
    return f < p.lowCrossover ? 3 : f < p.highCrossover ? 4 : 5;
}

void Muses02Control::ToneGraphComponent::mouseMove (const juce::MouseEvent& e)
{
    int handle = -1, band = -1;
    if (processor != nullptr)
    {
        const int t = targetAt ((float) e.x);
        // Targets 1 and 2 become handles 0 and 1, and targets 3 to 5 become bands 0 to 2. At most
        // one of the two indices is set, which paint relies on when it picks the value box.
        handle = t <= 2 ? t - 1 : -1;
        band = t >= 3 ? t - 3 : -1;
    }
    // Repaints only when the hovered item changes, not on every pointer move.
    if (handle != hoveredHandle || band != hoveredBand)
    {
        hoveredHandle = handle;
        hoveredBand = band;
        repaint();
    }
}

void Muses02Control::ToneGraphComponent::mouseExit (const juce::MouseEvent&)
{
    if (hoveredHandle != -1 || hoveredBand != -1)
    {
        hoveredHandle = hoveredBand = -1;
        repaint();
    }
}

void Muses02Control::ToneGraphComponent::mouseDown (const juce::MouseEvent& e)
{
    if (processor == nullptr)
        return;
    // The target is fixed here for the whole drag, so crossing a line or another band midway does
    // not switch what is being edited.
    dragTarget = targetAt ((float) e.x);
    dragStart = processor->getParameters();
    if (onDragStart)
        onDragStart();
}

void Muses02Control::ToneGraphComponent::mouseDrag (const juce::MouseEvent& e)
{
    const float pw = plotWidth(), ph = plotHeight();
    // A plot without area has no mapping to drag along.
    if (processor == nullptr || dragTarget == 0 || pw <= 0.0f || ph <= 0.0f)
        return;
    // Starts again from the parameters at mouse-down for each event, so only the dragged value
    // differs from them and clamping or rounding does not build up over the drag.
    auto p = dragStart;
    const double f = frequencyAtX ((float) e.x);
    // The crossovers stay at least 200 Hz apart, with 50 Hz as the lower limit and 12 kHz as the
    // upper. With the high crossover at 1000 Hz, the low one stops at 800 Hz.
    if (dragTarget == 1)
        p.lowCrossover = f < 50.0 ? 50.0f : (float) juce::jmin (f, (double) dragStart.highCrossover - 200.0);
    else if (dragTarget == 2)
        p.highCrossover = f < dragStart.lowCrossover + 200.0 ? dragStart.lowCrossover + 200.0f : (float) juce::jmin (f, 12000.0);
    else
    {
        // For a band only the height counts. It is turned back into dB and then into a setting,
        // undoing bandGain and its squaring: the constant is 40 * log10(4), the dB span of
        // settings 0 to 1. Mid-height is 0 dB and gives 0.5; the top edge is +15 dB, which gives
        // 1.12 and is clamped to 1.
        const float yc = juce::jlimit (10.0f, ph + 10.0f, (float) e.y);
        const double level = ((ph + 10.0f - yc) / ph) * 30.0 - 15.0;
        const auto gain = (float) juce::jlimit (0.0, 1.0, level / 24.082399653118497 + 0.5);
        (dragTarget == 3 ? p.bassGain : dragTarget == 4 ? p.midGain : p.trebleGain) = gain;
    }
    // The new set is not stored in the graph. The callback must pass it to the processor, because
    // paint draws from there.
    if (onParametersChanged)
        onParametersChanged (p);
    repaint();
}

void Muses02Control::ToneGraphComponent::mouseUp (const juce::MouseEvent&)
{
    dragTarget = 0;
    if (onDragEnd)
        onDragEnd();
}

void Muses02Control::ToneGraphComponent::paint (juce::Graphics& g)
{
    using namespace Theme::Colours;
    const int W = getWidth(), H = getHeight();
    const float pw = plotWidth(), ph = plotHeight();
    g.fillAll (dspCardBackground);
    if (pw > 0.0f)
    {
        g.setColour (dspTextSecondary.withAlpha ((juce::uint8) 0x26));
        // Eleven lines split the 30 dB range into 3 dB steps; the 0 dB line is then drawn again,
        // stronger.
        for (int k = 10; k >= 0; --k)
            g.fillRect (6, (int) (10.0f + (float) k / 10.0f * ph), (int) pw, 1);
        g.setColour (dspTextSecondary.withAlpha ((juce::uint8) 0x4C));
        g.fillRect (6, (int) (10.0f + 0.5f * ph), (int) pw, 1);
    }
    g.setFont (Theme::Fonts::getCaptionFont (10.0f));
    g.setColour (dspTextSecondary);
    // Precomputed xForFrequency fractions: 100 Hz is log10(100 / 20) / 3 = 0.23299. They must
    // change along with the axis range.
    const std::pair<const char*, float> labels[] = { { "100", 0.23299f }, { "1k", 0.56632334f }, { "10k", 0.89965665f } };
    for (auto& [text, pos] : labels)
        g.drawText (text, (int) (6.0f + pos * pw) - 15, H - 14, 30, 12, juce::Justification::centred, false);
    // Without a processor the grid and labels still appear, but there is no curve to draw.
    if (processor == nullptr)
        return;

    const auto p = processor->getParameters();
    juce::Path curve, area;
    // The area starts and ends on the 0 dB line, so the fill lies between that line and the curve,
    // for boosts and cuts alike.
    area.startNewSubPath (6.0f, 10.0f + 0.5f * ph);
    for (int i = 0; i < 200; ++i)
    {
        const double t = i / 199.0;
        // Samples are spaced evenly in log frequency, 20 * 1000^t, which is why x can be taken
        // straight from t and still agree with xForFrequency.
        const juce::Point<float> pt (6.0f + (float) t * pw, yForDb (levelDb (p, 20.0 * std::pow (1000.0, t))));
        if (i == 0)
            curve.startNewSubPath (pt);
        else
            curve.lineTo (pt);
        area.lineTo (pt);
    }
    area.lineTo (6.0f + pw, 10.0f + 0.5f * ph);
    area.closeSubPath();
    g.setGradientFill (juce::ColourGradient (dspFaderMeterLow.withAlpha ((juce::uint8) 0x73), 6.0f, 10.0f,
                                             dspFaderMeterLow.withAlpha ((juce::uint8) 0x0D), 6.0f, 10.0f + ph, false));
    g.fillPath (area);
    g.setColour (dspFaderMeterLow);
    g.strokePath (curve, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (ph > 0.0f)
    {
        const float crossovers[] = { p.lowCrossover, p.highCrossover };
        for (int k = 0; k < 2; ++k)
        {
            g.setColour (dspTextPrimary.withAlpha ((juce::uint8) (hoveredHandle == k ? 0xE6 : 0x66)));
            g.fillRect ((int) xForFrequency (crossovers[k]), 10, 1, (int) ph);
        }
    }
    for (int band = 0; band < 3; ++band)
    {
        // The dot sits on the blended curve, so neighbouring bands can pull it away from the
        // band's own gain, which is what the value box prints.
        const double f = bandFrequency (p, band);
        const float x = xForFrequency (f), y = yForDb (levelDb (p, f));
        const float r = hoveredBand == band ? 10.0f : 8.0f;
        g.setColour (dspTextPrimary);
        g.drawEllipse (x - r, y - r, 2.0f * r, 2.0f * r, 2.0f);
        g.setColour (dspFaderMeterLow);
        const float d = juce::jmax (2.0f * r - 6.0f, 0.0f);
        g.fillEllipse (x - r + 3.0f, y - r + 3.0f, d, d);
    }

    if (hoveredHandle < 0 && hoveredBand < 0)
        return;
    juce::String title, value;
    double anchor = 0.0;
    if (hoveredHandle >= 0)
    {
        anchor = hoveredHandle == 0 ? p.lowCrossover : p.highCrossover;
        title = TRANS (hoveredHandle == 0 ? "LowCrossover" : "HighCrossover");
        value = StringUtil::formatFrequency (anchor);
    }
    else
    {
        const float setting = hoveredBand == 0 ? p.bassGain : hoveredBand == 1 ? p.midGain : p.trebleGain;
        const double gain = muses02control_detail::bandGain (setting);
        anchor = bandFrequency (p, hoveredBand);
        title = TRANS (hoveredBand == 0 ? "Bass" : hoveredBand == 1 ? "Mid" : "Treble");
        // Squared as in levelDb, so a setting of 0.75 reads 6.0 dB.
        value = juce::String (20.0 * std::log10 (gain * gain), 1) + " dB";
    }
    // Centres the 120 px box on the hovered item and then shifts it to stay within the plot: an
    // item at x = 20 gets a box starting at 6 rather than -40.
    float bx = juce::jmax (6.0f, xForFrequency (anchor) - 60.0f);
    if (bx + 120.0f > 6.0f + pw)
        bx = 6.0f + pw - 120.0f;
    const juce::Rectangle<float> box (bx, 14.0f, 120.0f, 46.0f);
    g.setColour (dspButtonBackground);
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (dspButtonBorder);
    g.drawRoundedRectangle (box, 4.0f, 1.0f);
    g.setColour (dspTextPrimary);
    g.drawText (title, (int) bx + 8, 14 + 8, 104, 16, juce::Justification::centred, false);
    g.drawText (value, (int) bx + 8, 14 + 24, 104, 16, juce::Justification::centred, false);
    juce::ignoreUnused (W);
}

//==================================================================================================
// The tab

Muses02Control::Muses02Control (Muses02Processor* p) : processor (p)
{
    resetButton = effecttab::makeResetButton();
    titleLabel.setText (TRANS ("MUSES02OpAmp"), juce::dontSendNotification);
    bypassOnPower (processor);
    addResetButton (*resetButton);

    // Makes a card and, if asked, wires its header switch to a stage. The input card has no
    // switch, so the stage passed for it is not used.
    auto card = [this] (const char* key, bool withSwitch, Muses02Processor::Stage stage)
    {
        auto c = std::make_unique<CardComponent> (TRANS (key));
        addAndMakeVisible (*c);
        if (withSwitch)
        {
            effecttab::enableHeaderSwitch (*c);
            c->headerSwitch.onToggle = [this, stage] (bool on) { stageSwitched (stage, on); };
        }
        return c;
    };
    using FT = FaderType;
    using FS = FaderStyle;
    inputCard = card ("Input", false, Muses02Processor::Character);
    setupFader (mixFader, TRANS ("Mix"), 0, 1, 0.01, 0.75, FT::Percentage, FS::Cap);
    setupFader (outputFader, TRANS ("Output"), -12, 6, 0.1, 0, FT::Decibels, FS::Cap);
    characterCard = card ("Character", true, Muses02Processor::Character);
    setupFader (warmthFader, TRANS ("Warmth"), 0, 1, 0.01, 0.3, FT::Percentage, FS::Meter);
    setupFader (driveFader, TRANS ("Drive"), 0, 1, 0.01, 0.6, FT::Percentage, FS::Meter);
    setupFader (saturationFader, TRANS ("Saturation"), 0, 1, 0.01, 0.6, FT::Percentage, FS::Meter);
    dynamicsCard = card ("Dynamics", true, Muses02Processor::Dynamics);
    setupFader (slewFader, TRANS ("SlewRate"), 0, 1, 0.01, 0.3, FT::Percentage, FS::Meter);
    setupFader (softenFader, TRANS ("Soften"), 0, 1, 0.01, 0.1, FT::Percentage, FS::Meter);
    outputStageCard = card ("OutputStage", true, Muses02Processor::OutputStage);
    setupFader (railFader, TRANS ("RailVoltage"), 0, 1, 0.01, 0.5, FT::Percentage, FS::Meter);
    setupFader (impedanceFader, TRANS ("Impedance"), 0, 1, 0.01, 0.2, FT::Percentage, FS::Meter);
    toneCard = card ("Tone", true, Muses02Processor::Tone);
    setupFader (bassFader, TRANS ("Bass"), 0, 1, 0.01, 0.5, FT::Percentage, FS::Meter);
    setupFader (midFader, TRANS ("Mid"), 0, 1, 0.01, 0.5, FT::Percentage, FS::Meter);
    setupFader (trebleFader, TRANS ("Treble"), 0, 1, 0.01, 0.5, FT::Percentage, FS::Meter);

    toneGraph = std::make_unique<ToneGraphComponent> (processor);
    toneGraph->setOpaque (true);
    // Keeps the state from before the drag in pendingBefore until onDragEnd records it; the many
    // parameter changes in between record nothing themselves.
    toneGraph->onDragStart = [this] { pendingBefore = DSPUndoHelper::snapshotAbove (this); };
    toneGraph->onParametersChanged = [this] (const Muses02ProcessorParameters& q)
    {
        if (processor != nullptr)
            processor->setParameters (q);
        // Reads the parameters back so the faders show what the processor now holds. Only the band
        // gains are shown, as the crossovers have no fader.
        const auto now = processor != nullptr ? processor->getParameters() : q;
        for (auto [fader, v] : { std::pair<FaderControl*, float> { &bassFader, now.bassGain }, { &midFader, now.midGain },
                                 { &trebleFader, now.trebleGain } })
            effecttab::showValue (*fader, v);
    };
    toneGraph->onDragEnd = [this] { DSPUndoHelper::tryRecord (this, pendingBefore.toString()); };
    // The graph is a child of the tab, not of the tone card. It is added after the card so that it
    // is drawn in front of it.
    addAndMakeVisible (*toneGraph);
    // Has to come last: it dereferences the cards and the graph created above.
    updateFromProcessor();
}

// The order is shared with the value lists in updateFromProcessor and resetToDefaults, which are
// matched by index. A fader added or moved here needs the same change in both.
std::array<FaderControl*, 12> Muses02Control::allFaders()
{
    return { &mixFader, &outputFader, &warmthFader, &driveFader, &saturationFader, &slewFader, &softenFader,
             &railFader, &impedanceFader, &bassFader, &midFader, &trebleFader };
}

void Muses02Control::stageSwitched (Muses02Processor::Stage stage, bool on)
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    // A switch that is on means the stage is not bypassed, hence the negation. The enabled states
    // are read from the processor, so they are refreshed after this call.
    processor->setStageBypassed (stage, ! on);
    updateBlockEnabledStates();
    DSPUndoHelper::tryRecord (this, before);
}

void Muses02Control::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const auto p = processor->getParameters();
    // The processor holds the output level as a linear gain while the fader shows dB: 0.5 appears
    // as about -6 dB. Zero gain has no logarithm and is given as -100.
    const float values[] = { p.mix, p.outputGain > 0.0f ? juce::jmax (20.0f * std::log10 (p.outputGain), -100.0f) : -100.0f,
                             p.warmth, p.drive, p.saturation, p.slewRate, p.transientSoften, p.railVoltage,
                             p.outputImpedance, p.bassGain, p.midGain, p.trebleGain };
    auto faders = allFaders();
    for (size_t i = 0; i < faders.size(); ++i)
        effecttab::showValue (*faders[i], values[i]);
    toneGraph->repaint();
    effecttab::showSwitch (characterCard->headerSwitch, ! processor->isStageBypassed (Muses02Processor::Character));
    effecttab::showSwitch (dynamicsCard->headerSwitch, ! processor->isStageBypassed (Muses02Processor::Dynamics));
    effecttab::showSwitch (outputStageCard->headerSwitch, ! processor->isStageBypassed (Muses02Processor::OutputStage));
    effecttab::showSwitch (toneCard->headerSwitch, ! processor->isStageBypassed (Muses02Processor::Tone));
    effecttab::showSwitch (powerSwitch, ! processor->bypassed.load());
    updateBlockEnabledStates();
}

// Greys out the controls of bypassed stages, as the processor reports them. Mix and output belong
// to no switchable stage and are left alone.
void Muses02Control::updateBlockEnabledStates()
{
    if (processor == nullptr)
        return;
    const bool character = ! processor->isStageBypassed (Muses02Processor::Character);
    const bool dynamics = ! processor->isStageBypassed (Muses02Processor::Dynamics);
    const bool output = ! processor->isStageBypassed (Muses02Processor::OutputStage);
    const bool tone = ! processor->isStageBypassed (Muses02Processor::Tone);
    for (auto* f : { &warmthFader, &driveFader, &saturationFader })
        f->setEnabled (character);
    for (auto* f : { &slewFader, &softenFader })
        f->setEnabled (dynamics);
    for (auto* f : { &railFader, &impedanceFader })
        f->setEnabled (output);
    // The list type is spelled out because the faders and the graph share only the Component base,
    // so it could not be deduced.
    for (auto* c : std::initializer_list<juce::Component*> { &bassFader, &midFader, &trebleFader, toneGraph.get() })
        c->setEnabled (tone);
}

void Muses02Control::updateParameters()
{
    if (processor == nullptr)
        return;
    // Starts from the current parameters rather than a fresh set: the crossovers exist only there
    // and on the graph, and would otherwise fall back to defaults whenever a fader is written.
    auto p = processor->getParameters();
    auto v = [] (FaderControl& f) { return (float) f.slider.getValue(); };
    p.mix = v (mixFader);
    const float outDb = v (outputFader);
    p.outputGain = outDb <= -100.0f ? 0.0f : std::pow (10.0f, outDb / 20.0f);
    p.warmth = v (warmthFader);
    p.drive = v (driveFader);
    p.saturation = v (saturationFader);
    p.slewRate = v (slewFader);
    p.transientSoften = v (softenFader);
    p.railVoltage = v (railFader);
    p.outputImpedance = v (impedanceFader);
    p.bassGain = v (bassFader);
    p.midGain = v (midFader);
    p.trebleGain = v (trebleFader);
    processor->setParameters (p);
    toneGraph->repaint();
}

// Restores parameters, including the crossovers, and switches all four stages on, as one undo
// step. Faders and switches are reset even without a processor. The tab's power state is not
// touched here.
void Muses02Control::resetToDefaults()
{
    const auto before = DSPUndoHelper::snapshotAbove (this);
    const Muses02ProcessorParameters defaults;
    if (processor != nullptr)
        processor->setParameters (defaults);
    // Output is given as 0 dB directly, since the fader works in dB and not in the linear gain
    // that the parameters hold.
    const float values[] = { defaults.mix, 0.0f, defaults.warmth, defaults.drive, defaults.saturation, defaults.slewRate,
                             defaults.transientSoften, defaults.railVoltage, defaults.outputImpedance, defaults.bassGain,
                             defaults.midGain, defaults.trebleGain };
    auto faders = allFaders();
    for (size_t i = 0; i < faders.size(); ++i)
        effecttab::showValue (*faders[i], values[i]);
    toneGraph->repaint();
    if (processor != nullptr)
        for (auto stage : { Muses02Processor::Character, Muses02Processor::Dynamics, Muses02Processor::OutputStage, Muses02Processor::Tone })
            processor->setStageBypassed (stage, false);
    for (auto* c : { characterCard.get(), dynamicsCard.get(), outputStageCard.get(), toneCard.get() })
        effecttab::showSwitch (c->headerSwitch, true);
    // Follows the stage changes above because it reads them back from the processor.
    updateBlockEnabledStates();
    DSPUndoHelper::tryRecord (this, before);
}

void Muses02Control::resized()
{
    DSPControl::resized();
    const int w = getWidth();
    resetButton->setBounds (w - 141, 12, 55, 22);
    // The 68 px are two 16 px margins and three 12 px gaps. The rest is split 2/9, 3/9, 2/9 and
    // 2/9, and the last card absorbs the rounding: a width of 970 leaves 902, giving 200, 300, 200
    // and 202.
    const int c = (int) ((w - 68) * 2 / 9), e = (int) ((w - 68) / 3), l = (w - 68) - e - 2 * c;
    const int d = c + 28;
    inputCard->setBounds (16, 52, c, 274);
    characterCard->setBounds (d, 52, e, 274);
    dynamicsCard->setBounds (e + d + 12, 52, c, 274);
    outputStageCard->setBounds (2 * c + e + 52, 52, l, 274);
    // Fader rows use the same x and width as their cards, in the tab's coordinates, so a card and
    // its row must be moved together.
    effecttab::layoutFaderRow ({ &mixFader, &outputFader }, 16, c, 88);
    effecttab::layoutFaderRow ({ &warmthFader, &driveFader, &saturationFader }, d, e, 88);
    effecttab::layoutFaderRow ({ &slewFader, &softenFader }, e + d + 12, c, 88);
    effecttab::layoutFaderRow ({ &railFader, &impedanceFader }, 2 * c + e + 52, l, 88);

    toneCard->setBounds (16, 338, w - 32, 244);
    // D is the share of the tone card given to the faders, at most 450 px. Three 130 px faders
    // with 20 px gaps need 430, and F centres them in what is left: a width of 968 gives D = 450
    // and F = 10.
    const int D = juce::jmin ((w - 32) / 2, 450), F = juce::jmax ((D - 430) / 2, 0);
    bassFader.setBounds (F + 24, 359, 130, 230);
    midFader.setBounds (F + 174, 359, 130, 230);
    trebleFader.setBounds (F + 324, 359, 130, 230);
    toneGraph->setBounds (D + 24, 374, w - D - 48, 200);
}
