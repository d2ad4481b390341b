/*
 * Draws the compressor's transfer curve and keeps the tab's widgets and the processor's parameter
 * record in step. Edits go from widget to processor by three routes: a switch changes one field of
 * the current record, updateParameters collects the widgets into one, and the mode and preset
 * boxes load a preset. The way back is updateFromProcessor, which fills the widgets from one copy
 * of the record and shows the set belonging to its mode. Mode numbers are 0 for single band, 1 for
 * multiband and 2 for Butter Comp, and the combo box ids are one higher.
 */
#include "UI/DspWindow/CompressorControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/Theme/Theme.h"

//==================================================================================================
// Transfer curve

float CompressorDisplay::curveLevel (const CompressorProcessor::Parameters& p, float x) noexcept
{
    // Slope of the gain change above the threshold, in dB per dB of input. Ratio 1 gives 0 (no
    // change), ratio 4 gives -0.75, and above 15.9 it is taken as -1, which holds the output level
    // flat like a limiter.
    const float s = p.ratio > 15.9f ? -1.0f : 1.0f / p.ratio - 1.0f;
    const float over = x - p.thresholdDb, k = p.kneeDb;
    float g = 0.0f;
    // Below the knee the gain is 0, inside it a parabola, above it a straight line, and the pieces
    // join without a step. With threshold -10, ratio 4 and knee 10, an input of -5 is 5 dB over:
    // the parabola gives 10 * 10 * -0.375 / 10 = -3.75 and the line gives 5 * -0.75 = -3.75. With
    // knee 0 the middle case is never reached, because the first one already takes everything up
    // to the threshold.
    if (over <= -k / 2.0f)
        g = 0.0f;
    else if (over <= k / 2.0f)
        g = (over + k / 2.0f) * (over + k / 2.0f) * (s / 2.0f) / juce::jmax (k, 0.001f);
    else
        g = over * s;
    return x + g + p.makeupDb;
}

void CompressorDisplay::paint (juce::Graphics& g)
{
    using namespace Theme::Colours;
    // Must come before the early returns: the tab declares the display opaque, so the whole area
    // has to be painted even when there is no curve to show.
    g.fillAll (dspPanelBackground);
    if (processor == nullptr)
        return;
    // A local copy, so the curve and its marks are drawn from the same settings throughout this
    // paint.
    const auto p = processor->getParameters();
    const int W = getWidth(), H = getHeight();
    // Leaves 50 px on the left and 34 px at the bottom for the labels, 18 px on the right and 16
    // px at the top.
    const int pw = W - 68, ph = H - 50;
    if (p.mode != CompressorProcessor::SingleBand || pw <= 0 || ph <= 0)
        return;
    // XR and YB are the right and bottom edges of the plot, and px is the number of pixels per dB.
    // Both axes span 66 dB, from -60 to +6; at a height of 180, ph is 130 and px about 1.97.
    const float XR = 50.0f + (float) pw, YB = 16.0f + (float) ph, px = (float) ph / 66.0f;
    auto xOf = [&] (float in) { return 50.0f + (float) pw * (in + 60.0f) / 66.0f; };
    // Screen y grows downwards, so the level is subtracted from the bottom edge. The clamp keeps
    // the curve inside the plot when makeup gain lifts it above +6 dB or the level falls below -60
    // dB.
    auto yOf = [&] (float out) { return juce::jlimit (16.0f, YB, YB - px * (out + 60.0f)); };

    const juce::Rectangle<float> plot (50.0f, 16.0f, (float) pw, (float) ph);
    g.setColour (dspCardBackground);
    g.fillRoundedRectangle (plot, 6.0f);
    g.setColour (dspCardBorder.withAlpha ((juce::uint8) 128));
    g.drawRoundedRectangle (plot, 6.0f, 1.0f);

    g.setColour (dspButtonBorder.withAlpha ((juce::uint8) 71));
    // One line per 6 dB. 66 / 6 gives 11 steps and therefore 12 lines on each axis.
    for (int k = 0; k <= 66; k += 6)
        g.fillRect (50, (int) (YB - (float) k * px), pw, 1);
    for (int k = 0; k <= 11; ++k)
        g.fillRect ((int) (50.0f + (float) pw * (float) k / 11.0f), 16, 1, ph);

    {
        // Both axes cover the same range, so output equal to input is simply the line from corner
        // to corner.
        juce::Path diagonal;
        diagonal.startNewSubPath (50.0f, YB);
        diagonal.lineTo (XR, 16.0f);
        juce::Path dashed;
        const float dashes[] = { 4.0f, 4.0f };
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, diagonal, dashes, 2);
        g.setColour (dspTextSecondary.withAlpha ((juce::uint8) 115));
        g.fillPath (dashed);
    }

    juce::Path curve, area;
    // The area starts at the bottom left corner and is closed through the bottom right one, so it
    // can be filled; the curve itself stays open for the stroke.
    area.startNewSubPath (50.0f, YB);
    for (int i = 0; i < 128; ++i)
    {
        // Dividing by 127 makes the 128 points include both ends: i = 0 is -60 dB and i = 127 is
        // +6 dB.
        const float x = -60.0f + 66.0f * (float) i / 127.0f;
        const juce::Point<float> pt (xOf (x), yOf (curveLevel (p, x)));
        if (i == 0)
            curve.startNewSubPath (pt);
        else
            curve.lineTo (pt);
        area.lineTo (pt);
    }
    area.lineTo (XR, YB);
    area.closeSubPath();
    {
        // The fill is clipped to the triangle below the diagonal, so parts of the curve lifted
        // above 1:1 by makeup get no fill there. The saved state ends with this block; otherwise
        // the clip would also cut the curve's stroke and the labels.
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path below;
        below.addTriangle (50.0f, YB, XR, YB, XR, 16.0f);
        g.reduceClipRegion (below);
        g.setGradientFill (juce::ColourGradient (accentOrange.withAlpha ((juce::uint8) 128), 50.0f, 16.0f,
                                                 accentOrange.withAlpha ((juce::uint8) 20), 50.0f, YB, false));
        g.fillPath (area);
    }
    g.setColour (accentOrange);
    g.strokePath (curve, juce::PathStrokeType (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    const float T = p.thresholdDb, K = p.kneeDb, M = p.makeupDb;
    g.setColour (dspTextSecondary.withAlpha ((juce::uint8) 140));
    g.fillRect ((int) xOf (T), 16, 1, ph);
    // The level a hard knee would give at the threshold: no gain reduction yet, only makeup. It is
    // clamped like the curve.
    g.fillRect (50, (int) juce::jlimit (16.0f, YB, YB - px * (T + M + 60.0f)), pw, 1);
    // The knee's edges lie half its width to each side of the threshold. At 0.5 dB or less they
    // would almost coincide with the threshold line, so they are left out.
    if (K > 0.5f)
    {
        g.setColour (dspTextSecondary.withAlpha ((juce::uint8) 64));
        g.fillRect ((int) xOf (T - K / 2.0f), 16, 1, ph);
        g.fillRect ((int) xOf (T + K / 2.0f), 16, 1, ph);
    }

    g.setFont (Theme::Fonts::getCaptionFont (10.0f));
    g.setColour (dspTextSecondary);
    for (int k = 0; k <= 60; k += 12)
    {
        const int yk = (int) (YB - (float) k * px);
        g.drawText (juce::String (k - 60) + " dB", 4, yk - 7, 40, 14, juce::Justification::centredRight, false);
        const int xk = (int) (50.0f + (float) pw * (float) (k / 6) / 11.0f);
        g.drawText (juce::String (k - 60), xk - 14, (int) (YB + 6.0f), 28, 14, juce::Justification::centred, false);
    }
    g.setFont (Theme::Fonts::getCaptionFont (11.0f));
    g.setColour (dspTextPrimary);
    g.drawText (TRANS ("Input"), (int) (50.0f + (float) pw / 2.0f - 25.0f), (int) (YB + 18.0f), 50, 14, juce::Justification::centred, false);
    // Above the plot: beside it the title would cover the "0 dB" label.
    g.drawText (TRANS ("Output"), 2, 1, 46, 14, juce::Justification::centredLeft, false);
}

//==================================================================================================
// The tab

CompressorControl::CompressorControl (CompressorProcessor* p) : processor (p)
{
    using effecttab::styleComboLabel;
    titleLabel.setText (TRANS ("Compressor"), juce::dontSendNotification);

    // The switch means "on" while the processor stores "bypassed", hence the inversion. The
    // multiband section has its own flag, which must follow or the two would disagree.
    onPowerChanged = [this] (bool on)
    {
        if (processor == nullptr)
            return;
        processor->bypassed.store (! on);
        processor->multiband.bypassed.store (! on);
        updateFromProcessor();
    };
    resetButton = effecttab::makeResetButton();
    addResetButton (*resetButton);

    styleComboLabel (modeLabel, TRANS ("Mode"));
    addAndMakeVisible (modeLabel);
    effecttab::styleCombo (modeBox);
    // ComboBox reserves id 0 for "nothing selected", so the ids start at 1 and the mode is id - 1.
    modeBox.addItem (TRANS ("SingleBand"), 1);
    modeBox.addItem (TRANS ("MultiBand"), 2);
    modeBox.addItem (TRANS ("Butter Comp"), 3);
    modeBox.setSelectedId (1, juce::dontSendNotification);
    modeBox.onChange = [this]
    {
        if (processor == nullptr)
            return;
        undoScope ([this]
        {
            // Returns to the preset index stored for the newly chosen mode. Choosing id 2 loads
            // multiBandPresetIndex into mode 1.
            const int id = modeBox.getSelectedId();
            const int stored = id == 1 ? processor->singleBandPresetIndex
                             : id == 2 ? processor->multiBandPresetIndex : processor->butterCompPresetIndex;
            processor->setPresetForMode (id - 1, stored);
            updateFromProcessor();
        });
    };
    addAndMakeVisible (modeBox);

    styleComboLabel (presetLabel, TRANS ("Preset"));
    addAndMakeVisible (presetLabel);
    effecttab::styleCombo (presetBox);
    populatePresetBox();
    presetBox.onChange = [this]
    {
        // An id below 1 means no preset is selected, and id - 1 would be a negative index.
        if (processor == nullptr || presetBox.getSelectedId() < 1)
            return;
        undoScope ([this]
        {
            processor->setPresetForMode (modeBox.getSelectedId() - 1, presetBox.getSelectedId() - 1);
            updateFromProcessor();
        });
    };
    addAndMakeVisible (presetBox);

    dynamicsCard = std::make_unique<CardComponent> (TRANS ("Dynamics"));
    addAndMakeVisible (*dynamicsCard);
    effecttab::enableHeaderSwitch (*dynamicsCard);
    dynamicsCard->headerSwitch.setTooltip (TRANS ("Lookahead"));
    // The switch in the card's header controls lookahead; it does not turn the dynamics section on
    // or off.
    dynamicsCard->headerSwitch.onToggle = [this] (bool on) { editSwitch ([on] (auto& q) { q.lookahead = on; }); };
    setupFader (thresholdFader, TRANS ("Threshold"), -50, 10, 0.1, -10, FaderType::Decibels, FaderStyle::Cap);
    setupFader (kneeFader, TRANS ("Knee"), 0, 30, 0.1, 0, FaderType::Decibels, FaderStyle::Cap);
    // The top value 16 is above the 15.9 test in curveLevel, so at that end the curve is drawn
    // flat above the knee.
    setupFader (ratioFader, TRANS ("Ratio"), 1, 16, 0.1, 4, FaderType::Plain, FaderStyle::Cap);
    setupFader (attackFader, TRANS ("Attack"), 0, 100, 0.1, 30, FaderType::Milliseconds, FaderStyle::Cap);
    setupFader (releaseFader, TRANS ("Release"), 0, 500, 0.1, 150, FaderType::Milliseconds, FaderStyle::Cap);

    outputCard = std::make_unique<CardComponent> (TRANS ("Output"));
    addAndMakeVisible (*outputCard);
    setupFader (makeupFader, TRANS ("Makeup"), -10, 20, 0.1, 0, FaderType::Decibels, FaderStyle::Cap);
    setupFader (mixFader, TRANS ("Mix"), 0, 1, 0.01, 1, FaderType::Percentage, FaderStyle::Cap);
    setupFader (ceilingFader, TRANS ("Ceiling"), -6, 6, 0.1, 0, FaderType::Decibels, FaderStyle::Cap);

    optionsCard = std::make_unique<CardComponent> (TRANS ("DetectionSafety"));
    addAndMakeVisible (*optionsCard);
    effecttab::styleOptionLabel (bezierLabel, TRANS ("Bezier"));
    effecttab::styleOptionLabel (expandLabel, TRANS ("Expand"));
    effecttab::styleOptionLabel (safetyLabel, TRANS ("Safety"));
    // detector and dynamicMode are stored as numbers, where 1 stands for the switch being on;
    // safetyLimit is a plain bool.
    bezierSwitch.onToggle = [this] (bool on) { editSwitch ([on] (auto& q) { q.detector = on ? 1 : 0; }); };
    expandSwitch.onToggle = [this] (bool on) { editSwitch ([on] (auto& q) { q.dynamicMode = on ? 1 : 0; }); };
    safetySwitch.onToggle = [this] (bool on) { editSwitch ([on] (auto& q) { q.safetyLimit = on; }); };
    for (auto* c : std::initializer_list<juce::Component*> { &bezierLabel, &bezierSwitch, &expandLabel, &expandSwitch, &safetyLabel, &safetySwitch })
        addAndMakeVisible (c);

    // The order must match the indices of q.mb.bands, since k selects both the card and the stored
    // band.
    const char* bandTitles[] = { "Low", "Mid-Low", "Mid-High", "High" };
    for (int k = 0; k < 4; ++k)
    {
        // Each card lives on the heap and is owned by the array, so b refers to the stored object
        // and not to a temporary.
        auto& b = *(bands[(size_t) k] = std::make_unique<BandCard> (TRANS (bandTitles[k])));
        addAndMakeVisible (b.card);
        b.card.setVisible (false);
        setupFader (b.threshold, TRANS ("Thresh"), -50, 10, 0.1, -10, FaderType::Decibels, FaderStyle::Cap);
        setupFader (b.knee, TRANS ("Knee"), 0, 30, 0.1, 0, FaderType::Decibels, FaderStyle::Cap);
        setupFader (b.ratio, TRANS ("Ratio"), 1, 16, 0.1, 4, FaderType::Plain, FaderStyle::Cap);
        setupFader (b.attack, TRANS ("Attack"), 0, 100, 0.1, 30, FaderType::Milliseconds, FaderStyle::Cap);
        setupFader (b.release, TRANS ("Release"), 0, 500, 0.1, 150, FaderType::Milliseconds, FaderStyle::Cap);
        setupFader (b.makeup, TRANS ("Makeup"), -10, 20, 0.1, 0, FaderType::Decibels, FaderStyle::Cap);
        effecttab::styleOptionLabel (b.bypassLabel, TRANS ("Bypass"));
        effecttab::styleOptionLabel (b.soloLabel, TRANS ("Solo"));
        // k is captured by value in both lambdas, because the loop variable is gone by the time
        // the switch is used.
        b.bypassSwitch.onToggle = [this, k] (bool on) { editSwitch ([on, k] (auto& q) { q.mb.bands[(size_t) k].bypass = on; }); };
        b.soloSwitch.onToggle = [this, k] (bool on) { editSwitch ([on, k] (auto& q) { q.mb.bands[(size_t) k].solo = on; }); };
        for (auto* c : std::initializer_list<juce::Component*> { &b.bypassLabel, &b.bypassSwitch, &b.soloLabel, &b.soloSwitch })
            addAndMakeVisible (c);
    }

    crossoverCard = std::make_unique<CardComponent> (TRANS ("CrossoverOutput"));
    addAndMakeVisible (*crossoverCard);
    crossoverCard->setVisible (false);
    setupFader (lowFader, TRANS ("Low"), 20, 2000, 1, 80, FaderType::Frequency, FaderStyle::Meter);
    setupFader (midFader, TRANS ("Mid"), 200, 6000, 1, 440, FaderType::Frequency, FaderStyle::Meter);
    setupFader (highFader, TRANS ("High"), 1000, 16000, 1, 2200, FaderType::Frequency, FaderStyle::Meter);
    setupFader (mbMixFader, TRANS ("Mix"), 0, 1, 0.01, 1, FaderType::Percentage, FaderStyle::Cap);

    butterCard = std::make_unique<CardComponent> (TRANS ("ButterComp"));
    addAndMakeVisible (*butterCard);
    setupFader (butterInputFader, TRANS ("InputGain"), 0, 1, 0.01, 0, FaderType::Percentage, FaderStyle::Cap);
    setupFader (butterOutputFader, TRANS ("Output"), 0, 1, 0.01, 0.5, FaderType::Percentage, FaderStyle::Cap);
    setupFader (butterMixFader, TRANS ("Mix"), 0, 1, 0.01, 1, FaderType::Percentage, FaderStyle::Cap);

    display.setOpaque (true);
    addAndMakeVisible (display);
    // Has to follow the creation of the cards and bands, which it dereferences. It also selects
    // which widgets are visible at the start.
    updateFromProcessor();
}

// The change runs immediately, between snapshot and record, so a caller may capture its locals by
// reference, as editSwitch does.
void CompressorControl::undoScope (const std::function<void()>& change)
{
    const auto before = DSPUndoHelper::snapshotAbove (this);
    change();
    DSPUndoHelper::tryRecord (this, before);
}

// Starts from the processor's current record and changes just what edit touches. The remaining
// fields therefore keep their stored values and are not rounded to fader steps, as they could be
// in updateParameters.
void CompressorControl::editSwitch (const std::function<void (CompressorProcessor::Parameters&)>& edit)
{
    if (processor == nullptr)
        return;
    undoScope ([&]
    {
        auto q = processor->getParameters();
        edit (q);
        apply (q);
    });
}

void CompressorControl::apply (const CompressorProcessor::Parameters& q)
{
    // The processor hands the record over to the audio thread (mix ramp included) and keeps the
    // multiband section's own bypass flag in step with its own.
    processor->applyParameters (q);
    // The curve is drawn from the parameters, so it is out of date as soon as they change.
    display.repaint();
}

// Refills the list for the processor's current mode and leaves nothing selected;
// updateFromProcessor selects the entry afterwards.
void CompressorControl::populatePresetBox()
{
    presetBox.clear (juce::dontSendNotification);
    const int mode = processor != nullptr ? processor->getParameters().mode : 0;
    // A missing processor or a mode other than 1 and 2 falls back to the single-band names.
    const auto names = CompressorProcessor::getPresetNames (mode == 1 || mode == 2 ? mode : 0);
    // The id keeps the preset's position even when an empty name is skipped. With names "A", ""
    // and "C" the ids are 1 and 3, so id - 1 is still the right index.
    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
            presetBox.addItem (names[i], i + 1);
}

void CompressorControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const auto q = processor->getParameters();
    // Selected silently: a notification would run onChange, which loads a preset and calls this
    // method again.
    modeBox.setSelectedId (q.mode + 1, juce::dontSendNotification);
    // Must precede the preset selection below, because clearing the box drops the selection and
    // the ids belong to the current mode's list.
    populatePresetBox();
    const int stored = q.mode == 0 ? processor->singleBandPresetIndex
                     : q.mode == 1 ? processor->multiBandPresetIndex : processor->butterCompPresetIndex;
    presetBox.setSelectedId (stored + 1, juce::dontSendNotification);

    auto set = effecttab::showValue;
    set (thresholdFader, q.thresholdDb);
    set (kneeFader, q.kneeDb);
    set (ratioFader, q.ratio);
    set (attackFader, q.attackMs);
    set (releaseFader, q.releaseMs);
    set (makeupFader, q.makeupDb);
    set (mixFader, q.mix);
    set (ceilingFader, q.ceilingDb);
    effecttab::showSwitch (dynamicsCard->headerSwitch, q.lookahead);
    effecttab::showSwitch (bezierSwitch, q.detector == 1);
    effecttab::showSwitch (expandSwitch, q.dynamicMode == 1);
    effecttab::showSwitch (safetySwitch, q.safetyLimit);
    // Bands are filled in whatever mode is active. updateParameters writes the hidden faders back
    // too, so they must hold the stored values.
    for (int k = 0; k < 4; ++k)
    {
        auto& b = *bands[(size_t) k];
        const auto& s = q.mb.bands[(size_t) k];
        set (b.threshold, s.threshold);
        set (b.knee, s.knee);
        set (b.ratio, s.ratio);
        set (b.attack, s.attack);
        set (b.release, s.release);
        set (b.makeup, s.makeup);
        effecttab::showSwitch (b.bypassSwitch, s.bypass);
        effecttab::showSwitch (b.soloSwitch, s.solo);
    }
    set (lowFader, q.mb.crossoverLowHz);
    set (midFader, q.mb.crossoverMidHz);
    set (highFader, q.mb.crossoverHighHz);
    set (mbMixFader, q.mb.mix);
    set (butterInputFader, q.butterInputGain);
    set (butterOutputFader, q.butterOutput);
    set (butterMixFader, q.butterMix);

    // A mode that is neither 0 nor 2 counts as multiband, so one set of widgets is visible in any
    // case.
    const bool single = q.mode == 0, butter = q.mode == 2, multi = ! single && ! butter;
    for (auto* c : singleBandWidgets())
        c->setVisible (single);
    for (auto* c : std::initializer_list<juce::Component*> { butterCard.get(), &butterInputFader, &butterOutputFader, &butterMixFader })
        c->setVisible (butter);
    for (auto& b : bands)
    {
        b->card.setVisible (multi);
        for (auto* f : b->faders())
            f->setVisible (multi);
        for (auto* c : std::initializer_list<juce::Component*> { &b->bypassLabel, &b->bypassSwitch, &b->soloLabel, &b->soloSwitch })
            c->setVisible (multi);
    }
    for (auto* c : std::initializer_list<juce::Component*> { crossoverCard.get(), &lowFader, &midFader, &highFader, &mbMixFader })
        c->setVisible (multi);
    // The band cards start at the same height as the curve and would overlap it. In Butter Comp
    // mode it stays visible but paints just its background.
    display.setVisible (! multi);

    effecttab::showSwitch (powerSwitch, ! processor->bypassed.load());
    // The display gets its processor here; until then its paint stops after the background.
    display.processor = processor;
    display.repaint();
}

// The widgets that updateFromProcessor shows in single-band mode and hides otherwise. A new
// single-band widget has to be listed here or it stays on screen in the other modes. The display
// is left out because it is also visible in Butter Comp mode.
std::vector<juce::Component*> CompressorControl::singleBandWidgets()
{
    return { dynamicsCard.get(), outputCard.get(), optionsCard.get(), &thresholdFader, &kneeFader, &ratioFader,
             &attackFader, &releaseFader, &makeupFader, &mixFader, &ceilingFader, &bezierLabel, &bezierSwitch,
             &expandLabel, &expandSwitch, &safetyLabel, &safetySwitch };
}

// The reverse of updateFromProcessor: it reads the widgets of all three modes, including hidden
// ones, and applies them as one record. A parameter missing from either method would be lost on
// one of the two ways.
void CompressorControl::updateParameters()
{
    if (processor == nullptr)
        return;
    // Starting from the current record preserves what has no widget value read below, such as the
    // mode.
    auto q = processor->getParameters();
    auto v = [] (FaderControl& f) { return (float) f.slider.getValue(); };
    q.thresholdDb = v (thresholdFader);
    q.kneeDb = v (kneeFader);
    q.attackMs = v (attackFader);
    q.releaseMs = v (releaseFader);
    q.ratio = v (ratioFader);
    q.makeupDb = v (makeupFader);
    q.lookahead = dynamicsCard->headerSwitch.isOn();
    q.mix = v (mixFader);
    q.detector = bezierSwitch.isOn() ? 1 : 0;
    q.dynamicMode = expandSwitch.isOn() ? 1 : 0;
    q.safetyLimit = safetySwitch.isOn();
    q.ceilingDb = v (ceilingFader);
    for (int k = 0; k < 4; ++k)
    {
        auto& b = *bands[(size_t) k];
        auto& s = q.mb.bands[(size_t) k];
        s.threshold = v (b.threshold);
        s.knee = v (b.knee);
        s.attack = v (b.attack);
        s.release = v (b.release);
        s.ratio = v (b.ratio);
        s.makeup = v (b.makeup);
        s.bypass = b.bypassSwitch.isOn();
        s.solo = b.soloSwitch.isOn();
    }
    q.mb.crossoverLowHz = v (lowFader);
    q.mb.crossoverMidHz = v (midFader);
    q.mb.crossoverHighHz = v (highFader);
    q.mb.mix = v (mbMixFader);
    q.butterInputGain = v (butterInputFader);
    q.butterOutput = v (butterOutputFader);
    q.butterMix = v (butterMixFader);
    apply (q);
}

void CompressorControl::resetToDefaults()
{
    if (processor == nullptr)
        return;
    undoScope ([this]
    {
        // Defaults are preset index 0 of the current mode. The widgets are refreshed afterwards,
        // or the next updateParameters would write the old fader values back.
        processor->setPresetForMode (processor->getParameters().mode, 0);
        updateFromProcessor();
    });
}

void CompressorControl::resized()
{
    // The base class lays out its own parts first; the positions below are added to that.
    DSPControl::resized();
    const int W = getWidth();
    resetButton->setBounds (W - 141, 12, 55, 22);
    modeLabel.setBounds (16, 52, 42, 32);
    modeBox.setBounds (62, 57, 110, 22);
    presetLabel.setBounds (184, 52, 45, 32);
    presetBox.setBounds (233, 57, W - 249, 22);
    display.setBounds (16, 92, W - 32, 180);

    // The two cards share the width 5 to 3, like their five and three faders, so the faders get
    // about the same room. The 44 px are two margins of 16 and a gap of 12. At W = 800, c is 472
    // and d takes the remaining 284, including what rounding cut off.
    const int c = (int) ((float) (W - 44) * 0.625f), d = W - 44 - c;
    dynamicsCard->setBounds (16, 284, c, 274);
    outputCard->setBounds (c + 28, 284, d, 274);
    effecttab::layoutFaderRow ({ &thresholdFader, &kneeFader, &ratioFader, &attackFader, &releaseFader }, 16, c, 320);
    effecttab::layoutFaderRow ({ &makeupFader, &mixFader, &ceilingFader }, c + 28, d, 320);
    optionsCard->setBounds (16, 570, W - 32, 72);
    // One third of the card for each label and switch pair. At W = 800, t is 253: the first label
    // covers 22 to 241 and its switch begins at 241.
    const int t = (W - 40) / 3;
    juce::Label* labels[] = { &bezierLabel, &expandLabel, &safetyLabel };
    ToggleSwitch* switches[] = { &bezierSwitch, &expandSwitch, &safetySwitch };
    for (int k = 0; k < 3; ++k)
    {
        labels[k]->setBounds (22 + k * t, 608, t - 34, 24);
        switches[k]->setBounds ((k + 1) * t - 12, 608, 24, 24);
    }

    // A is the width of one band card after two 16 px margins and three 8 px gaps, and P is half
    // its inner width, for one switch pair. At W = 800 they are 186 and 85, so the second card
    // starts at 210.
    const int A = (W - 56) / 4, P = (A - 16) / 2;
    for (int k = 0; k < 4; ++k)
    {
        auto& b = *bands[(size_t) k];
        const int X = 16 + k * (A + 8);
        b.card.setBounds (X, 92, A, 302);
        effecttab::layoutFaderRow (b.faders(), X, A, 128);
        b.bypassLabel.setBounds (X + 6, 364, P - 32, 24);
        b.bypassSwitch.setBounds (X + P - 22, 364, 24, 24);
        b.soloLabel.setBounds (X + P + 10, 364, P - 32, 24);
        b.soloSwitch.setBounds (X + 2 * P - 18, 364, 24, 24);
    }
    crossoverCard->setBounds (16, 406, W - 32, 274);
    effecttab::layoutFaderRow ({ &lowFader, &midFader, &highFader, &mbMixFader }, 16, W - 32, 442);
    // Shares its place with the dynamics and output cards. This works because updateFromProcessor
    // shows the widgets of one mode at a time.
    butterCard->setBounds (16, 284, W - 32, 274);
    effecttab::layoutFaderRow ({ &butterInputFader, &butterOutputFader, &butterMixFader }, 16, W - 32, 320);
}
