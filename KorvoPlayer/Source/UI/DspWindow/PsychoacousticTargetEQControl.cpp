/*
 * Draws the target curve and connects the tab's boxes and faders to the processor. A user's choice
 * is written to the processor as a whole parameter set, followed by updateTargetCurve and reset,
 * while updateFromProcessor carries values the other way and sets the boxes without notification,
 * so that showing a value does not count as a choice. The display keeps no copy of the settings:
 * it reads the processor at each paint, so a change needs a repaint to be seen. Target, phase and
 * reset take an undo snapshot before the first change and record after the last.
 */
#include "UI/DspWindow/PsychoacousticTargetEQControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/Theme/Theme.h"

namespace psychoeq_detail
{
constexpr float log40 = 1.60206f, logSpan = 2.60206f; // log10 40, log10 (16000 / 40)

// The position in this list is the number given to setPhaseMode, so the order is part of the
// meaning.
const char* const phaseNames[] = { "Minimum Phase", "Parallel", "Matched Phase", "Mixed Phase", "Linear Phase" };
} // namespace psychoeq_detail

//==================================================================================================
float PsychoacousticTargetEQDisplay::xFor (float hz, int width) noexcept
{
    using namespace psychoeq_detail;
    // The margins are 36 px on the left and 12 on the right. At width 648 the plot is 600 wide and
    // 400 Hz lands at 36 + 600 * 1 / 2.60206, about 266.6; frequencies outside the range stick to
    // the edges.
    const float pw = (float) (width - 48);
    return 36.0f + pw * juce::jlimit (0.0f, 1.0f, (std::log10 (hz) - log40) / logSpan);
}

float PsychoacousticTargetEQDisplay::yFor (float targetDb, float globalGain, float maxAdjustment, int height) noexcept
{
    const float ph = (float) (height - 38);
    // The limit acts on the target alone and the global gain is added afterwards. Target +9, limit
    // 6 and gain -3 show as +3 dB, which at height 238 is y = 16 + 200 * 0.4 = 96. maxAdjustment
    // must not be negative, or the limits would be reversed.
    const float shown = globalGain + juce::jlimit (-maxAdjustment, maxAdjustment, targetDb);
    return 16.0f + ph * (1.0f - juce::jlimit (0.0f, 1.0f, (shown + 15.0f) / 30.0f));
}

float PsychoacousticTargetEQDisplay::gainAt (const std::array<float, 16>& t, float hz) noexcept
{
    using namespace psychoeq_detail;
    // The two early returns also keep zero and negative frequencies away from the logarithm.
    if (hz <= 40.0f)
        return t[0];
    if (hz >= 16000.0f)
        return t[15];
    // The 16 entries are evenly spaced on log frequency, so pos counts entries. 1 kHz gives about
    // 8.06: roughly 94 % of entry 8 and 6 % of entry 9.
    const float pos = (std::log10 (hz) - log40) / logSpan * 15.0f;
    // Stops at 14 so that i + 1 stays inside the table even if rounding lifts pos to 15.
    const int i = juce::jlimit (0, 14, (int) pos);
    const float frac = pos - (float) (int) pos;
    return t[(size_t) i] * (1.0f - frac) + t[(size_t) i + 1] * frac;
}

void PsychoacousticTargetEQDisplay::paint (juce::Graphics& g)
{
    using namespace psychoeq_detail;
    const int w = getWidth(), h = getHeight();
    // The component is declared opaque, so its whole area has to be filled before any return.
    g.fillAll (Theme::Colours::dspPanelBackground);
    const int pw = w - 48, ph = h - 38;
    if (pw <= 1 || ph <= 1)
        return;

    // Without a processor the curve stays at -1, which leaves the grid and title but no curve.
    float globalGain = -3.0f, maxAdjustment = 6.0f;
    bool bypassed = false;
    int curve = -1;
    if (processor != nullptr)
    {
        // One copy serves the whole paint, so line, dots and curve name agree with each other.
        const auto p = processor->getParameters();
        globalGain = p.globalGain;
        maxAdjustment = p.maxAdjustmentDB;
        curve = p.targetCurve;
        bypassed = processor->bypassed.load (std::memory_order_acquire);
    }

    // Reaches 2 px beyond the plot area on each side; the plot itself starts at (36, 16).
    const juce::Rectangle<float> frame (34.0f, 14.0f, (float) pw + 4.0f, (float) ph + 4.0f);
    g.setColour (Theme::Colours::dspCardBackground);
    g.fillRoundedRectangle (frame, 4.0f);
    g.setColour (Theme::Colours::dspCardBorder);
    g.drawRoundedRectangle (frame, 4.0f, 1.0f);

    g.setColour (Theme::Colours::dspButtonBorder.withAlpha ((juce::uint8) 0x4C));
    // The places of 100 Hz, 1 kHz and 10 kHz as fractions of the plot width, by the formula of
    // xFor: (2 - 1.60206) / 2.60206 = 0.1529. They have to change with the axis range.
    const float verticals[] = { 0.15293267f, 0.53724355f, 0.92155445f };
    for (auto p : verticals)
        g.fillRect ((int) (36.0f + (float) pw * p), 16, 1, ph);
    // Each tenth of the height is 3 dB, so k = 1 is -12 dB and k = 9 is +12 dB. The 0 dB line at
    // half height is drawn again afterwards in a stronger colour.
    for (int k = 1; k <= 9; ++k)
        g.fillRect (36, (int) (16.0f + (float) ph * (1.0f - 0.1f * (float) k)), pw, 1);
    g.setColour (Theme::Colours::dspTextSecondary.withAlpha ((juce::uint8) 0x99));
    g.fillRect (36, (int) (16.0f + (float) ph * 0.5f), pw, 1);

    g.setColour (Theme::Colours::dspTextSecondary);
    g.setFont (Theme::Fonts::getCaptionFont (9.0f));
    const char* freqLabels[] = { "100", "1k", "10k" };
    for (int i = 0; i < 3; ++i)
        g.drawText (freqLabels[i], (int) (36.0f + (float) pw * verticals[i]) - 14, (h - 22) + 4, 28, 12, juce::Justification::centred);
    const char* dbLabels[] = { "-12", "-9", "-6", "-3", "0", "+3", "+6", "+9", "+12" };
    for (int k = 0; k < 9; ++k)
    {
        // Mirrors the grid: label 0 (-12 dB) sits at 0.9 of the height from the top and label 4 (0
        // dB) at 0.5.
        const int y = (int) (16.0f + (float) ph * (0.9f - 0.1f * (float) k));
        g.drawText (dbLabels[k], 2, y - 6, 30, 12, juce::Justification::centredRight);
    }

    // Bypass dims the line and the curve name and drops the dots; the fill and the glow keep their
    // strength.
    const auto curveColour = bypassed ? Theme::Colours::accent.withAlpha ((juce::uint8) 0x59) : Theme::Colours::accent;
    // targetGainsFor is only called with a curve number in range; -1 and unknown numbers draw
    // nothing.
    if (processor != nullptr && juce::isPositiveAndBelow (curve, PsychoacousticTargetEQProcessor::numCurves))
    {
        const auto table = PsychoacousticTargetEQProcessor::targetGainsFor (curve);
        juce::Path path;
        path.startNewSubPath (36.0f, yFor (table[0], globalGain, maxAdjustment, h));
        for (int n = 1; n <= 199; ++n)
        {
            // Equal frequency ratios give points evenly spaced across the plot: n = 0 would be 40
            // Hz, where the path already starts, and n = 199 is 16 kHz.
            const float f = 40.0f * std::pow (400.0f, (float) n / 199.0f);
            path.lineTo (xFor (f, w), yFor (gainAt (table, f), globalGain, maxAdjustment, h));
        }
        juce::Path fill (path);
        // Closes a copy of the line along the bottom edge of the plot, from its right corner to
        // its left one. The original path stays open for the strokes.
        fill.lineTo ((float) (w - 12), (float) (h - 22));
        fill.lineTo (36.0f, (float) (h - 22));
        fill.closeSubPath();
        g.setGradientFill (juce::ColourGradient (Theme::Colours::accent.withAlpha ((juce::uint8) 0x4C), 36.0f, 16.0f,
                                                 Theme::Colours::accent.withAlpha ((juce::uint8) 0x05), 36.0f, (float) (h - 22), false));
        g.fillPath (fill);
        const juce::PathStrokeType glow (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        g.setColour (Theme::Colours::accent.withAlpha ((juce::uint8) 0x2E));
        g.strokePath (path, glow);
        g.setColour (curveColour);
        g.strokePath (path, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        if (! bypassed)
            for (int i = 0; i < 16; ++i)
            {
                // The reverse of the position formula in gainAt: i = 0 gives 40 Hz and i = 15
                // gives 16 kHz, so each dot lies on the curve at its own table entry.
                const float f = std::pow (10.0f, (float) i * logSpan / 15.0f + log40);
                g.fillEllipse (xFor (f, w) - 2.0f, yFor (table[(size_t) i], globalGain, maxAdjustment, h) - 2.0f, 4.0f, 4.0f);
            }
    }

    g.setColour (Theme::Colours::dspTextTitle);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 10.0f));
    g.drawText (TRANS ("TargetEQCurve"), 2, 1, w - 4, 14, juce::Justification::centredLeft);
    if (processor != nullptr)
    {
        const auto name = juce::isPositiveAndBelow (curve, PsychoacousticTargetEQProcessor::numCurves)
                              ? juce::String (PsychoacousticTargetEQProcessor::presets[curve].name)
                              : juce::String ("Unknown");
        g.setColour (curveColour);
        g.drawText (name, 2, 1, w - 6, 14, juce::Justification::centredRight);
    }
}

//==================================================================================================
PsychoacousticTargetEQControl::PsychoacousticTargetEQControl (PsychoacousticTargetEQProcessor* p)
    : processor (p),
      resetButton ("Reset", effecttab::resetIcon),
      display (p)
{
    titleLabel.setText (TRANS ("PsychoEQ"), juce::dontSendNotification);
    // Only the user's switch changes the bypass: the window is built at every start and must
    // leave the effect as the saved state has it.
    onPowerChanged = [this] (bool on)
    {
        if (processor == nullptr)
            return;
        const bool bypass = ! on;
        // The processor is reset only when the flag really changes, and before the new flag is
        // stored. The release store pairs with the acquire loads that read the flag.
        if (bypass != processor->bypassed.load (std::memory_order_acquire))
            processor->reset();
        processor->bypassed.store (bypass, std::memory_order_release);
        updateFromProcessor();
    };

    addResetButton (resetButton);

    for (auto* l : { &targetLabel, &phaseLabel })
    {
        l->setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 12.0f));
        l->setColour (juce::Label::textColourId, Theme::Colours::dspTextPrimary);
        l->setJustificationType (juce::Justification::centredLeft);
        addAndMakeVisible (*l);
    }
    targetLabel.setText (TRANS ("Target"), juce::dontSendNotification);
    phaseLabel.setText (TRANS ("Phase:"), juce::dontSendNotification);

    // Ids are curve number + 1, because a ComboBox uses id 0 for "nothing selected".
    for (int i = 0; i < PsychoacousticTargetEQProcessor::numCurves; ++i)
        targetBox.addItem (PsychoacousticTargetEQProcessor::presets[i].name, i + 1);
    targetBox.setSelectedId (1, juce::dontSendNotification);
    targetBox.onChange = [this] { targetChosen(); };
    addAndMakeVisible (targetBox);

    for (int i = 0; i < (int) std::size (psychoeq_detail::phaseNames); ++i)
        phaseBox.addItem (psychoeq_detail::phaseNames[i], i + 1);
    phaseBox.setSelectedItemIndex (0, juce::dontSendNotification);
    phaseBox.onChange = [this] { phaseChosen(); };
    addAndMakeVisible (phaseBox);

    card = std::make_unique<CardComponent> (TRANS ("Global"));
    addAndMakeVisible (*card);
    // The display is a child of the card, so its bounds are relative to the card.
    card->addAndMakeVisible (display);

    setupFader (globalGainFader, TRANS ("GlobalGain"), -12.0, 0.0, 0.1, -3.0, FaderType::Decibels, FaderStyle::Cap);
    setupFader (maxAdjustFader, TRANS ("MaxAdj"), 0.0, 12.0, 0.1, 6.0, FaderType::Decibels, FaderStyle::Cap);
    setupFader (adaptSpeedFader, TRANS ("AdaptSpeed"), 0.0, 1.0, 0.001, 0.001, FaderType::Percentage, FaderStyle::Meter);

    updateFromProcessor();
}

void PsychoacousticTargetEQControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const auto p = processor->getParameters();
    // A negative curve number is shown as the first target, although the processor keeps its own
    // value until something is written.
    targetBox.setSelectedId (p.targetCurve < 0 ? 1 : p.targetCurve + 1, juce::dontSendNotification);
    const std::pair<FaderControl*, float> values[] = { { &globalGainFader, p.globalGain },
                                                       { &maxAdjustFader, p.maxAdjustmentDB },
                                                       { &adaptSpeedFader, p.adaptationSpeed } };
    for (auto& [fader, value] : values)
        effecttab::showValue (*fader, value);
    const int mode = processor->getPhaseMode();
    // A mode without a matching item clears the box instead of showing a wrong name.
    if (juce::isPositiveAndBelow (mode, phaseBox.getNumItems()))
        phaseBox.setSelectedItemIndex (mode, juce::dontSendNotification);
    else
        phaseBox.setSelectedId (0, juce::dontSendNotification);
    powerSwitch.setOn (! processor->bypassed.load (std::memory_order_acquire));
    display.repaint();
}

void PsychoacousticTargetEQControl::updateParameters()
{
    if (processor == nullptr)
        return;
    // Starts from the current set, so fields that have no control here keep their values.
    auto p = processor->getParameters();
    // Without a chosen target the processor keeps its own curve.
    if (targetBox.getSelectedId() > 0)
        p.targetCurve = targetBox.getSelectedId() - 1;
    p.globalGain = (float) globalGainFader.slider.getValue();
    p.maxAdjustmentDB = (float) maxAdjustFader.slider.getValue();
    p.adaptationSpeed = (float) adaptSpeedFader.slider.getValue();
    processor->setParameters (p);
    processor->updateTargetCurve();
    processor->reset();
    display.repaint();
}

void PsychoacousticTargetEQControl::resetToDefaults()
{
    const auto before = DSPUndoHelper::snapshotAbove (this);
    // The controls are set first and updateParameters then writes them in one go. Without a
    // processor only the controls move.
    targetBox.setSelectedId (1, juce::dontSendNotification);
    const std::pair<FaderControl*, double> values[] = { { &globalGainFader, -3.0 }, { &maxAdjustFader, 6.0 }, { &adaptSpeedFader, 0.15 } };
    for (auto& [fader, value] : values)
        effecttab::showValue (*fader, value);
    phaseBox.setSelectedItemIndex (0, juce::dontSendNotification);
    // The phase mode is not among the parameters that updateParameters writes, so it is set
    // separately, and only if it differs.
    if (processor != nullptr && processor->getPhaseMode() != 0)
        processor->setPhaseMode (0);
    updateParameters();
    DSPUndoHelper::tryRecord (this, before);
}

void PsychoacousticTargetEQControl::targetChosen()
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    auto p = processor->getParameters();
    const int id = targetBox.getSelectedId();
    // A target sets curve, gain and limit; the adaptation speed stays the user's.
    if (id >= 1 && id <= PsychoacousticTargetEQProcessor::numCurves)
    {
        const auto& row = PsychoacousticTargetEQProcessor::presets[id - 1];
        // updateFromProcessor will select item targetCurve + 1, so a preset's targetCurve has to
        // equal its own position for the box to stay on the chosen name.
        p.targetCurve = row.targetCurve;
        p.globalGain = row.globalGain;
        p.maxAdjustmentDB = row.maxAdjustmentDB;
    }
    processor->setParameters (p);
    processor->updateTargetCurve();
    processor->reset();
    updateFromProcessor();
    DSPUndoHelper::tryRecord (this, before);
}

void PsychoacousticTargetEQControl::phaseChosen()
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    const int index = phaseBox.getSelectedItemIndex();
    // The index is -1 when nothing is selected. Picking the mode already in use leaves the
    // processor alone.
    if (index >= 0 && index != processor->getPhaseMode())
        processor->setPhaseMode (index);
    DSPUndoHelper::tryRecord (this, before);
}

void PsychoacousticTargetEQControl::resized()
{
    DSPControl::resized();
    const int w = getWidth();
    resetButton.setBounds (w - 141, 12, 55, 22);
    targetLabel.setBounds (16, 52, 50, 32);
    targetBox.setBounds (74, 57, w - 90, 22);
    phaseLabel.setBounds (16, 88, 55, 32);
    phaseBox.setBounds (74, 93, 160, 22);
    card->setBounds (16, 128, w - 32, 274);

    // The display takes 45 % of the inner width and the faders share the rest. At w = 700: c =
    // 293, r = 347, each fader is 107 wide with gaps of 13, and x = 329.
    const int c = (int) ((double) (w - 48) * 0.45);
    const int r = w - c - 60;
    // When the faders would get less than 240 px, the display gives way, down to 120 px. At w =
    // 500, r is 237, so d becomes 200, the faders are 80 wide with gaps of 8, and the last one
    // ends at 484, the card's right edge.
    const int d = juce::jmax (120, r < 240 ? w - 300 : c);
    const int rr = juce::jmax (r, 240);
    const int f = juce::jmax (80, (rr - 24) / 3);
    const int gap = juce::jlimit (8, 20, (rr - 3 * f) / 2);
    const int x = d + (rr - 3 * f - 2 * gap) / 2 + 36;
    display.setBounds (8, 36, d, 230);
    FaderControl* faders[] = { &globalGainFader, &maxAdjustFader, &adaptSpeedFader };
    // These bounds are relative to the panel, not the card: y = 164 is the card's 128 plus the
    // display's 36, so the tops line up.
    for (int k = 0; k < 3; ++k)
        faders[k]->setBounds (x + k * (f + gap), 164, f, 230);
}
