#include <gtest/gtest.h>
#include "DspPanelRig.h"
#include "UI/DspWindow/CompressorControl.h"
#include "UI/DspWindow/DualDelayControl.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/DspWindow/MidSidePhaseRotationControl.h"
#include "UI/DspWindow/Muses02Control.h"
#include "UI/DspWindow/ReverbControl.h"
#include "UI/DspWindow/AmbisonicSpatialControl.h"
#include "ScriptedTracker.h"
#include "Support/TestUtil.h"

using namespace dspwindowtest;

namespace dsptabsds
{
// A press on the graph at `from`, a few moves to `to`, a release.
void dragGraph (juce::Component& graph, juce::Point<float> from, juce::Point<float> to)
{
    graph.mouseDown (eventAt (graph, from));
    for (int i = 1; i <= 8; ++i)
        graph.mouseDrag (eventAt (graph, from + (to - from) * ((float) i / 8.0f)));
    graph.mouseUp (eventAt (graph, to));
}

juce::StringArray itemTexts (const juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add (box.getItemText (i));
    return texts;
}

juce::StringArray faderLabels (const ReverbControl& c)
{
    juce::StringArray labels;
    for (auto* f : c.paramFaders)
        labels.add (f->captionLabel.getText());
    return labels;
}

juce::String describe (const MidSidePhaseRotationProcessor::Parameters& q)
{
    return juce::String::formatted ("width %g rotation %g xover %g monoLow %g mix %g mode %d mid %g side %g level %g q %g wider %g/%g detune %g",
                                     q.width, q.rotation, q.crossoverFreq, q.monoLow, q.mix, q.mode, q.midDepth, q.sideDepth, q.level,
                                     q.q, q.widerWidth, q.widerCenter, q.doublerDetune);
}

juce::StringArray paramNames (const ReverbProcessor& r)
{
    juce::StringArray names;
    for (int i = 0; i < r.getNumParams(); ++i)
        names.add (TRANS (r.getParamInfo (i).name));
    return names;
}
} // namespace dsptabsds

using namespace dsptabsds;

// A fader drag and a preset (or the tab's other recorded widget) are one step each; Ctrl+Z gives
// back the state text from before byte for byte, Ctrl+Y the text after.
TEST (DspTabsUndo, FaderDragAndPresetAreOneStepEach)
{
    PanelRig p;
    auto& comp = tab<CompressorControl> (p, 6);
    auto& muses = tab<Muses02Control> (p, 4);
    auto& delay = tab<DualDelayControl> (p, 10);
    auto& ms = tab<MidSidePhaseRotationControl> (p, 7);
    auto& verb = tab<ReverbControl> (p, 8);
    expectEachEditIsOneUndoStep (p, {
        { "compressor threshold drag", 6, [&] { dragSlider (comp.thresholdFader.slider, 0.66, 0.3); } },
        { "compressor preset", 6, [&] { choose (comp.presetBox, 3); } },
        { "compressor mode", 6, [&] { choose (comp.modeBox, 3); } },
        { "compressor mode to multiband", 6, [&] { choose (comp.modeBox, 2); } },
        { "compressor band solo", 6, [&] { flip (comp.bands[1]->soloSwitch); } },
        { "MUSES02 warmth drag", 4, [&] { dragSlider (muses.warmthFader.slider, 0.3, 0.8); } },
        { "MUSES02 tone graph drag", 4, [&] {
              auto& g = *muses.toneGraph;
              const float x = g.xForFrequency (Muses02Control::ToneGraphComponent::bandFrequency (p.rig.engine.muses02.getParameters(), 1));
              dragGraph (g, { x, 100.0f }, { x, 30.0f });
          } },
        { "MUSES02 tone switch", 4, [&] { flip (muses.toneCard->headerSwitch); } },
        { "dual delay DelayL drag", 10, [&] { dragSlider (delay.faders[3].slider, 1.0, 0.2); } },
        { "dual delay preset", 10, [&] { choose (delay.presetBox, 4); } },
        { "mid/side width drag", 7, [&] { dragSlider (ms.widthFader.slider, 0.5, 0.1); } },
        { "mid/side reset", 7, [&] { clickButton (*ms.resetButton); } },
        { "reverb mode", 8, [&] { choose (verb.modeBox, 13); } },
        { "reverb fader drag", 8, [&] { dragSlider (verb.paramFaders[0]->slider, 0.1, 0.9); } },
        { "reverb preset", 8, [&] { choose (verb.presetBox, 3); } },
    });
}

// Power switches and the mid/side mode box record nothing; the compressor's power sets the
// multiband section's flag too.
TEST (DspTabsUndo, PowerAndMidSideModeRecordNothing)
{
    PanelRig p;
    auto& comp = tab<CompressorControl> (p, 6);
    auto& ms = tab<MidSidePhaseRotationControl> (p, 7);
    auto& c = p.rig.engine.compressor;
    flip (comp.powerSwitch);
    EXPECT_FALSE (c.bypassed.load());
    EXPECT_FALSE (c.multiband.bypassed.load());
    flip (comp.powerSwitch);
    EXPECT_TRUE (c.bypassed.load());
    EXPECT_TRUE (c.multiband.bypassed.load());
    choose (ms.modeBox, 3);
    EXPECT_EQ (2, p.rig.engine.midSidePhaseRotation.getParameters().mode);
    EXPECT_TRUE (ms.widerCard->isVisible());
    EXPECT_FALSE (ms.stereoCard->isVisible());
    EXPECT_EQ (0, p.steps());
}

// The preset box lists the presets of the processor's mode; a choice lands in that mode and the
// box stays on it.
TEST (CompressorTab, PresetListsPerModeAndChoicesLand)
{
    PanelRig p;
    auto& comp = tab<CompressorControl> (p, 6);
    auto& c = p.rig.engine.compressor;
    struct Case
    {
        int modeId;
        juce::StringArray names;
    };
    const Case cases[] = {
        { 1, { "Default", "Glue Bus", "Punchy Drum", "Vocal Leveler", "Limiter Style", "Parallel Squash", "Transparent", "Expander" } },
        { 2, { "Default", "Soft Mastering", "Drum Bus", "Vocal De-Esser", "Glue Bus 4-Band", "Loudness Maximizer", "Transparent Control", "Parallel Crush" } },
        { 3, { "Default", "Gentle Glue", "Punch", "Tight Parallel" } },
    };
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.modeId);
        choose (comp.modeBox, k.modeId);
        EXPECT_EQ (k.modeId - 1, c.getParameters().mode);
        EXPECT_EQ (k.names, itemTexts (comp.presetBox));
        for (int id = 2; id <= k.names.size(); ++id)
        {
            choose (comp.presetBox, id);
            const int stored = k.modeId == 1 ? c.singleBandPresetIndex : k.modeId == 2 ? c.multiBandPresetIndex : c.butterCompPresetIndex;
            EXPECT_EQ (id - 1, stored);
            EXPECT_EQ (k.names[id - 1], comp.presetBox.getText());
            EXPECT_EQ (k.modeId - 1, c.getParameters().mode);
        }
    }
    // Back in single band, the stored single-band preset comes back with its box entry.
    choose (comp.modeBox, 1);
    EXPECT_EQ ("Expander", comp.presetBox.getText());
    EXPECT_EQ (1, c.getParameters().dynamicMode);
    EXPECT_TRUE (comp.expandSwitch.isOn());
}

// Switching to multiband shows the band cards and the crossover card and hides the curve and the
// single-band groups; a band's Bypass switch sets that band's flag and nothing else.
TEST (CompressorTab, MultibandViewAndBandSwitches)
{
    PanelRig p;
    auto& comp = tab<CompressorControl> (p, 6);
    auto& c = p.rig.engine.compressor;
    choose (comp.modeBox, 2);
    EXPECT_FALSE (comp.display.isVisible());
    EXPECT_FALSE (comp.thresholdFader.isVisible());
    EXPECT_FALSE (comp.dynamicsCard->isVisible());
    EXPECT_TRUE (comp.crossoverCard->isVisible());
    for (auto& b : comp.bands)
    {
        EXPECT_TRUE (b->card.isVisible());
        EXPECT_TRUE (b->threshold.isVisible());
    }
    // A fader moved but not yet applied must not be read back by a switch.
    comp.bands[0]->ratio.slider.setValue (12.0, juce::dontSendNotification);
    const auto before = c.getParameters();
    flip (comp.bands[2]->bypassSwitch);
    auto expected = before;
    expected.mb.bands[2].bypass = true;
    EXPECT_TRUE (expected == c.getParameters());
    choose (comp.modeBox, 1);
    EXPECT_TRUE (comp.display.isVisible());
    EXPECT_FALSE (comp.crossoverCard->isVisible());
}

// The transfer curve: a hard knee at the threshold, flat above it for an infinite ratio, on the
// diagonal at ratio 1, lifted by the make-up gain.
TEST (CompressorTab, CurveLevels)
{
    struct Case
    {
        float threshold, knee, ratio, makeup, input, output;
    };
    const Case cases[] = {
        { -20, 0, 4, 0, -40, -40 },   { -20, 0, 4, 0, -20, -20 },  { -20, 0, 4, 0, 0, -15 },
        { -20, 0, 16, 0, 0, -20 },    { -20, 0, 1, 0, -3, -3 },    { -20, 0, 1, 6, -30, -24 },
        { -20, 10, 2, 0, -25, -25 },  { -20, 10, 2, 0, -15, -17.5f }, { -20, 10, 2, 0, -20, -20.625f },
    };
    for (auto& k : cases)
    {
        CompressorProcessor::Parameters q;
        q.thresholdDb = k.threshold;
        q.kneeDb = k.knee;
        q.ratio = k.ratio;
        q.makeupDb = k.makeup;
        EXPECT_NEAR (k.output, CompressorDisplay::curveLevel (q, k.input), 1e-4) << k.threshold << " " << k.knee << " " << k.ratio << " " << k.input;
    }
}

// Tone-graph drags: the low crossover stays within 50 Hz and 200 Hz below the high one as it was
// at the press, the high one within 200 Hz above the low one and 12 kHz; a band dragged to the
// top reaches full gain. Each drag is one step, a click without a move none.
TEST (Muses02Tab, ToneGraphDragsStopAtTheirLimits)
{
    PanelRig p;
    auto& m = tab<Muses02Control> (p, 4);
    auto& g = *m.toneGraph;
    auto& proc = p.rig.engine.muses02;
    ASSERT_GT (g.getWidth(), 300);
    const float left = -50.0f, right = (float) g.getWidth() + 50.0f;
    struct Case
    {
        const char* name;
        float field, value;
        std::function<void()> drag;
        std::function<float()> read;
    };
    auto lowX = [&] { return g.xForFrequency (proc.getParameters().lowCrossover); };
    auto highX = [&] { return g.xForFrequency (proc.getParameters().highCrossover); };
    auto low = [&] { return proc.getParameters().lowCrossover; };
    auto high = [&] { return proc.getParameters().highCrossover; };
    // The processor holds the low crossover to 50..2000 Hz and the high one to 1..12 kHz.
    const Case cases[] = {
        { "low far left", 0, 50.0f, [&] { dragGraph (g, { lowX(), 50.0f }, { left, 50.0f }); }, low },
        { "high far left", 0, 1000.0f, [&] { dragGraph (g, { highX(), 50.0f }, { left, 50.0f }); }, high },
        { "low far right: 200 Hz below the high one", 0, 800.0f, [&] { dragGraph (g, { lowX(), 50.0f }, { right, 50.0f }); }, low },
        { "high far right", 0, 12000.0f, [&] { dragGraph (g, { highX(), 50.0f }, { right, 50.0f }); }, high },
        { "low far right again", 0, 2000.0f, [&] { dragGraph (g, { lowX(), 50.0f }, { right, 50.0f }); }, low },
        { "high far left again: 200 Hz above the low one", 0, 2200.0f, [&] { dragGraph (g, { highX(), 50.0f }, { left, 50.0f }); }, high },
        { "bass to the top", 0, 1.0f, [&] { dragGraph (g, { 8.0f, 100.0f }, { 8.0f, -40.0f }); }, [&] { return proc.getParameters().bassGain; } },
        { "treble to the bottom", 0, 0.0f, [&] { dragGraph (g, { right - 60.0f, 100.0f }, { right - 60.0f, 400.0f }); }, [&] { return proc.getParameters().trebleGain; } },
    };
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        const int steps = p.steps();
        k.drag();
        EXPECT_FLOAT_EQ (k.value, k.read());
        EXPECT_EQ (steps + 1, p.steps());
    }
    // The faders followed the graph.
    EXPECT_FLOAT_EQ (1.0f, (float) m.bassFader.slider.getValue());
    EXPECT_FLOAT_EQ (0.0f, (float) m.trebleFader.slider.getValue());
    EXPECT_NEAR (12.0, Muses02Control::ToneGraphComponent::levelDb (proc.getParameters(), 20.0), 0.05);

    const auto before = p.state();
    const int steps = p.steps();
    g.mouseDown (eventAt (g, { 200.0f, 60.0f }));
    g.mouseUp (eventAt (g, { 200.0f, 60.0f }));
    EXPECT_EQ (steps, p.steps());
    EXPECT_TRUE (sameText (before, p.state()));
}

// Switching a card off bypasses that stage in both channels and greys out only its faders.
TEST (Muses02Tab, SectionSwitchesGreyOutTheirFaders)
{
    PanelRig p;
    auto& m = tab<Muses02Control> (p, 4);
    auto& proc = p.rig.engine.muses02;
    flip (m.dynamicsCard->headerSwitch);
    EXPECT_TRUE (proc.isStageBypassed (Muses02Processor::Dynamics));
    EXPECT_FALSE (m.slewFader.isEnabled());
    EXPECT_FALSE (m.softenFader.isEnabled());
    EXPECT_TRUE (m.warmthFader.isEnabled());
    EXPECT_TRUE (m.bassFader.isEnabled());
    flip (m.toneCard->headerSwitch);
    EXPECT_TRUE (proc.isStageBypassed (Muses02Processor::Tone));
    EXPECT_FALSE (m.toneGraph->isEnabled());
    EXPECT_FALSE (m.trebleFader.isEnabled());
    clickButton (*m.resetButton);
    EXPECT_FALSE (proc.isStageBypassed (Muses02Processor::Tone));
    EXPECT_TRUE (m.toneGraph->isEnabled());
    EXPECT_FLOAT_EQ (0.15f, proc.getParameters().slewRate);
}

// A preset replaces all eighteen parameters, the ones it keeps at their defaults too.
TEST (DualDelayTab, PresetsReplaceTheWholeRecord)
{
    PanelRig p;
    auto& d = tab<DualDelayControl> (p, 10);
    auto& proc = p.rig.engine.dualDelay;
    const std::array<std::array<float, 18>, 6> table { {
        { 0, -6, -6, 500, 375, -8, -8, -20, -20, 20000, 20000, 100, 100, 0, 0, 0, 0, 1 },
        { 0, -6, -6, 90, 90, -60, -60, -60, -60, 20000, 20000, 100, 100, 0, 0, 0, 0, 1 },
        { 0, -10, -10, 240, 300, -18, -18, -60, -60, 20000, 20000, 100, 100, 0, 0, 0, 0, 1 },
        { 0, -10, -10, 200, 200, -60, -60, -10, -10, 20000, 20000, 100, 100, 0, 0, 0, 0, 1 },
        { 0, -8, -8, 360, 340, -10, -10, -18, -18, 3000, 3000, 100, 100, 0.3f, 0.27f, 1.5f, 1.5f, 1 },
        { 0, -6, -6, 150, 150, -15, -15, -20, -20, 8000, 8000, 100, 100, 1.5f, 1.7f, 0.8f, 0.8f, 1 },
    } };
    for (int id = 6; id >= 1; --id)
    {
        SCOPED_TRACE (id);
        dragSlider (d.faders[12].slider, 0.01, 0.5); // HPR, left at 100 Hz by every preset
        dragSlider (d.faders[0].slider, 1.0, 0.5);   // Dry
        const int steps = p.steps();
        choose (d.presetBox, id);
        const auto now = proc.getParameters();
        for (int i = 0; i < 18; ++i)
        {
            EXPECT_EQ (table[(size_t) id - 1][(size_t) i], now.field (i)) << i;
            EXPECT_NEAR (table[(size_t) id - 1][(size_t) i], d.faders[(size_t) i].slider.getValue(), 0.006) << i;
        }
        EXPECT_EQ (steps + 1, p.steps());
    }
    // "Default" again finds nothing to change; the box keeps the last choice after a fader edit.
    const int steps = p.steps();
    choose (d.presetBox, 2);
    choose (d.presetBox, 1);
    choose (d.presetBox, 1);
    EXPECT_EQ (steps + 2, p.steps());
    dragSlider (d.faders[3].slider, 1.0, 0.5);
    EXPECT_EQ ("Default", d.presetBox.getText());
}

// Each mode's faders write that mode's fields (and the shared mix) on top of the current record:
// Zedor, Wider and Doubler settings survive edits in Mid/Side and each other.
TEST (MidSideTab, EachModesFadersKeepTheOtherModesSettings)
{
    PanelRig p;
    auto& ms = tab<MidSidePhaseRotationControl> (p, 7);
    auto& proc = p.rig.engine.midSidePhaseRotation;
    using P = MidSidePhaseRotationProcessor::Parameters;
    P custom;
    custom.width = 1.4f; custom.rotation = 0.7f; custom.crossoverFreq = 250.0f; custom.monoLow = 0.8f; custom.mix = 0.9f;
    custom.midDepth = 0.8f; custom.sideDepth = 0.2f; custom.level = 0.7f; custom.q = 0.9f;
    custom.widerWidth = 0.1f; custom.widerCenter = 0.85f; custom.doublerDetune = 0.35f;
    struct Case
    {
        int modeId;
        FaderControl* fader;
        std::function<void (P&, const P&)> owned; // copies the fields this mode's faders write
    };
    const Case cases[] = {
        { 1, &ms.widthFader, [] (P& e, const P& n) { e.width = n.width; } },
        { 1, &ms.mixFader, [] (P& e, const P& n) { e.mix = n.mix; } },
        { 2, &ms.qFader, [] (P& e, const P& n) { e.q = n.q; } },
        { 3, &ms.widerCenterFader, [] (P& e, const P& n) { e.widerCenter = n.widerCenter; } },
        { 4, &ms.detuneFader, [] (P& e, const P& n) { e.doublerDetune = n.doublerDetune; } },
        { 4, &ms.doublerMixFader, [] (P& e, const P& n) { e.mix = n.mix; } },
    };
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.modeId);
        proc.setParameters (custom);
        p.panel->updateAllControlUI();
        choose (ms.modeBox, k.modeId);
        ASSERT_TRUE (k.fader->isVisible());
        const int steps = p.steps();
        dragSlider (k.fader->slider, 0.5, 0.05);
        const auto now = proc.getParameters();
        auto expected = custom;
        expected.mode = k.modeId - 1;
        k.owned (expected, now);
        EXPECT_EQ (describe (expected), describe (now));
        EXPECT_EQ (now.mode, k.modeId - 1);
        EXPECT_EQ (steps + 1, p.steps());
    }
    // Zedor's values come back after a trip through Wider.
    proc.setParameters (custom);
    choose (ms.modeBox, 2);
    dragSlider (ms.midDepthFader.slider, 0.8, 0.3);
    const float depth = proc.getParameters().midDepth;
    choose (ms.modeBox, 3);
    dragSlider (ms.widerWidthFader.slider, 0.1, 0.6);
    choose (ms.modeBox, 1);
    dragSlider (ms.widthFader.slider, 0.5, 0.6);
    choose (ms.modeBox, 2);
    EXPECT_EQ (depth, proc.getParameters().midDepth);
    EXPECT_NEAR (depth, ms.midDepthFader.slider.getValue(), 1e-6);
    // Reset in Mid/Side sets Rotation to 0.5 and leaves the Zedor fields.
    choose (ms.modeBox, 1);
    clickButton (*ms.resetButton);
    EXPECT_FLOAT_EQ (0.5f, proc.getParameters().rotation);
    EXPECT_EQ (depth, proc.getParameters().midDepth);
}

// The faders belong to the processor's current mode however it changed: picked in the box, set
// from elsewhere, or brought back by undo. A fader then sets a parameter of that mode.
TEST (ReverbTab, FadersFollowTheModeWhereverItChanged)
{
    PanelRig p;
    auto& verb = tab<ReverbControl> (p, 8);
    auto& r = p.rig.engine.reverb;
    // Two modes with different numbers of parameters.
    int a = -1, b = -1;
    {
        ReverbProcessor probe;
        int countA = 0;
        for (int m = 0; m < ReverbProcessor::numModes && b < 0; ++m)
        {
            probe.setMode (m);
            if (probe.getNumParams() == 0)
                continue;
            if (a < 0)
                std::tie (a, countA) = std::make_pair (m, probe.getNumParams());
            else if (probe.getNumParams() != countA)
                b = m;
        }
    }
    ASSERT_GE (b, 0);
    struct Case
    {
        const char* name;
        std::function<void()> changeTo; // leaves mode b current
    };
    const Case cases[] = {
        { "set elsewhere", [&] { r.setMode (b); p.panel->updateAllControlUI(); } },
        { "undo of a box choice", [&] { choose (verb.modeBox, b + 1); choose (verb.modeBox, a + 1); pressKey (*p.panel, ctrl, 'Z'); } },
    };
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        choose (verb.modeBox, a + 1);
        ASSERT_EQ (a, r.getCurrentMode());
        k.changeTo();
        ASSERT_EQ (b, r.getCurrentMode());
        EXPECT_EQ (b, verb.getFaderMode());
        EXPECT_EQ (paramNames (r), faderLabels (verb));
        for (int i = 0; i < r.getNumParams(); ++i)
            EXPECT_NEAR (r.getParam (i), verb.paramFaders[i]->slider.getValue(), r.getParamInfo (i).step);
        // Every fader sets its own parameter of the current mode.
        for (int i = 0; i < verb.paramFaders.size(); ++i)
        {
            std::vector<double> before;
            for (int j = 0; j < r.getNumParams(); ++j)
                before.push_back (r.getParam (j));
            const auto info = r.getParamInfo (i);
            const double frac = (r.getParam (i) - info.minValue) / (info.maxValue - info.minValue);
            dragSlider (verb.paramFaders[i]->slider, frac, frac < 0.5 ? 0.9 : 0.1);
            EXPECT_NEAR (verb.paramFaders[i]->slider.getValue(), r.getParam (i), 1e-6);
            EXPECT_NE (before[(size_t) i], r.getParam (i));
            for (int j = 0; j < r.getNumParams(); ++j)
                if (j != i)
                    EXPECT_EQ (before[(size_t) j], r.getParam (j)) << j;
        }
        EXPECT_EQ (verb.paramCard->getY() + 36, verb.paramFaders[0]->getY());
    }
}

// In the shipped English texts every mode's faders read as words and one spelling: the modes
// that name a parameter "Derez" and those that name it "DeRez" show the same caption, and
// "Positin" shows as "Position".
TEST (ReverbTab, FaderCaptionsReadAlikeInEveryMode)
{
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (
        korvotest::testSourceDir().getSiblingFile ("Assets").getChildFile ("lang").getChildFile ("en.txt").loadFileAsString(), true));
    PanelRig p;
    auto& verb = tab<ReverbControl> (p, 8);
    juce::StringArray captions;
    int positions = 0;
    for (int m = 0; m < ReverbProcessor::numModes; ++m)
    {
        choose (verb.modeBox, m + 1);
        for (const auto& caption : dsptabsds::faderLabels (verb))
        {
            captions.addIfNotAlreadyThere (caption);
            positions += caption == "Position" ? 1 : 0;
        }
    }
    juce::LocalisedStrings::setCurrentMappings (nullptr);
    EXPECT_FALSE (captions.contains ("Positin")) << captions.joinIntoString ("|");
    EXPECT_GT (positions, 0) << captions.joinIntoString ("|");
    juce::StringArray derez;
    for (const auto& c : captions)
        if (c.equalsIgnoreCase ("derez"))
            derez.add (c);
    EXPECT_EQ (derez, juce::StringArray ("DeRez")) << captions.joinIntoString ("|");
}

// The wrapper height follows the mode current when the window is built; "Custom" changes
// nothing; Reset applies preset 0 and keeps the mode.
TEST (ReverbTab, HeightsCustomAndReset)
{
    ReverbProcessor r;
    const auto names = r.getModeNames();
    struct Case
    {
        const char* mode;
        int height;
    };
    for (auto& k : { Case { "VerbSixes", 92 }, Case { "kCathedral", 418 } })
    {
        r.setMode (names.indexOf (k.mode));
        EXPECT_EQ (k.height, ReverbControl::minimumHeightFor (&r)) << k.mode;
    }
    EXPECT_EQ (92, ReverbControl::minimumHeightFor (nullptr));

    PanelRig p;
    auto& verb = tab<ReverbControl> (p, 8);
    auto& rv = p.rig.engine.reverb;
    int withPresets = -1;
    for (int m = 0; m < ReverbProcessor::numModes && withPresets < 0; ++m)
    {
        choose (verb.modeBox, m + 1);
        if (rv.getNumPresets() > 1 && rv.getNumParams() > 0)
            withPresets = m;
    }
    ASSERT_GE (withPresets, 0);
    EXPECT_EQ (TRANS ("Custom"), verb.presetBox.getItemText (0));
    dragSlider (verb.paramFaders[0]->slider, 0.2, 0.7);
    EXPECT_EQ (1, verb.presetBox.getSelectedId());
    const auto before = p.state();
    const int steps = p.steps();
    choose (verb.presetBox, 1);
    EXPECT_TRUE (sameText (before, p.state()));
    EXPECT_EQ (steps, p.steps());
    clickButton (*verb.resetButton);
    EXPECT_EQ (withPresets, rv.getCurrentMode());
    EXPECT_EQ (0, rv.getCurrentPreset());
    EXPECT_EQ (2, verb.presetBox.getSelectedId());
    EXPECT_EQ (steps + 1, p.steps());
    // A mode with neither parameters nor presets hides both rows.
    choose (verb.modeBox, names.indexOf ("VerbSixes") + 1);
    EXPECT_TRUE (verb.paramFaders.isEmpty());
    EXPECT_FALSE (verb.presetBox.isVisible());
    EXPECT_FALSE (verb.paramCard->isVisible());
}

// The fader-row rule at the widths the layouts are checked at.
TEST (DspTabsLayout, FaderRows)
{
    auto xs = [] (const std::vector<FaderControl*>& faders)
    {
        std::vector<int> out;
        for (auto* f : faders)
            out.push_back (f->getX());
        return out;
    };
    CompressorControl comp (nullptr);
    comp.setSize (900, 700);
    EXPECT_EQ ((std::vector<int> { 13, 122, 231, 340, 449 }), xs ({ &comp.thresholdFader, &comp.kneeFader, &comp.ratioFader, &comp.attackFader, &comp.releaseFader }));
    EXPECT_EQ (105, comp.thresholdFader.getWidth());
    EXPECT_EQ ((std::vector<int> { 563, 671, 779 }), xs ({ &comp.makeupFader, &comp.mixFader, &comp.ceilingFader }));
    EXPECT_EQ (104, comp.mixFader.getWidth());
    EXPECT_EQ ((std::vector<int> { 160, 310, 460, 610 }), xs ({ &comp.lowFader, &comp.midFader, &comp.highFader, &comp.mbMixFader }));
    for (int k = 0; k < 4; ++k)
    {
        const int cardX = comp.bands[(size_t) k]->card.getX();
        EXPECT_EQ (16 + k * 219, cardX);
        EXPECT_EQ (211, comp.bands[(size_t) k]->card.getWidth());
        EXPECT_EQ (cardX - 3, comp.bands[(size_t) k]->threshold.getX());
        EXPECT_EQ (33, comp.bands[(size_t) k]->threshold.getWidth());
    }
    EXPECT_EQ ((std::vector<int> { 22, 308, 594 }), (std::vector<int> { comp.bezierLabel.getX(), comp.expandLabel.getX(), comp.safetyLabel.getX() }));
    EXPECT_EQ (252, comp.bezierLabel.getWidth());

    DualDelayControl delay (nullptr);
    delay.setSize (1200, 700);
    auto delayXs = [&] (int from, int to)
    {
        std::vector<int> out;
        for (int i = from; i < to; ++i)
            out.push_back (delay.faders[(size_t) i].getX());
        return out;
    };
    EXPECT_EQ ((std::vector<int> { 16, 144, 272 }), delayXs (0, 3));
    EXPECT_EQ ((std::vector<int> { 411, 538 }), delayXs (3, 5));
    EXPECT_EQ ((std::vector<int> { 674, 803, 932, 1061 }), delayXs (5, 9));
    EXPECT_EQ ((std::vector<int> { 15, 145, 275, 405 }), delayXs (9, 13));
    EXPECT_EQ ((std::vector<int> { 537, 668, 799, 930, 1061 }), delayXs (13, 18));
    EXPECT_EQ (juce::Rectangle<int> (675, 92, 509, 274), delay.feedbackCard->getBounds());
    EXPECT_EQ (414, delay.faders[9].getY());

    // One fader is centred with no gap.
    FaderControl one;
    effecttab::layoutFaderRow ({ &one }, 16, 1000 - 32, 128);
    EXPECT_EQ (juce::Rectangle<int> ((1000 - 32 - 130) / 2 + 16, 128, 130, 230), one.getBounds());
}

namespace dsptabsds
{
constexpr double fileRate = 44100.0;

// A 24-bit WAV of `seconds` seconds; `sample (channel, index)` gives the signal.
juce::File writeSignal (const juce::File& f, int channels, double seconds, const std::function<float (int, int)>& sample)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), fileRate, (unsigned int) channels, 24, {}, 0));
    const int n = (int) (seconds * fileRate);
    juce::AudioBuffer<float> block (channels, 4410);
    for (int start = 0; start < n; start += block.getNumSamples())
    {
        const int len = juce::jmin (block.getNumSamples(), n - start);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < len; ++i)
                block.setSample (c, i, sample (c, start + i));
        writer->writeFromAudioSampleBuffer (block, 0, len);
    }
    return f;
}

float sine (double hz, int i, float level = 0.25f)
{
    return level * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / fileRate);
}

struct Capture
{
    std::vector<float> left, right;
};

// `frames` output frames recorded once the last edit has reached the audio thread and settled;
// the file starts over well before its end (and plays again, should a busy machine have let it
// run out, which stops the transport).
// With a period, the recording starts when the file position lies `phase` seconds into it.
Capture capture (EngineRig& rig, size_t frames, double period = 0.0, double phase = 0.0)
{
    auto& e = rig.engine;
    if (e.getAccuratePlaybackPosition() > e.getTransportLengthSeconds() - 12.0)
    {
        e.seekToPosition (0.5);
        e.play();
    }
    const int start = rig.recording->blocks.load();
    runMessageLoopUntil ([&] { return rig.recording->blocks.load() - start >= 60; }, 10000);
    if (period > 0.0)
        runMessageLoopUntil ([&]
        {
            const double into = std::fmod (e.getAccuratePlaybackPosition(), period);
            return into >= phase && into < phase + 0.2;
        }, 20000);
    rig.recording->clear();
    runMessageLoopUntil ([&] { std::lock_guard<std::mutex> l (rig.recording->lock); return rig.recording->left.size() >= frames; }, 20000);
    std::lock_guard<std::mutex> l (rig.recording->lock);
    Capture c;
    const size_t n = juce::jmin (frames, rig.recording->left.size());
    c.left.assign (rig.recording->left.begin(), rig.recording->left.begin() + (long) n);
    c.right.assign (rig.recording->right.begin(), rig.recording->right.begin() + (long) n);
    return c;
}

double rmsDb (const float* x, size_t n)
{
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (juce::jmax (sum / (double) juce::jmax<size_t> (n, 1), 1e-30));
}

// Level of a steady tone at the output relative to the tone written (0.25 peak), in dB.
double toneGainDb (const Capture& c, float level = 0.25f)
{
    const size_t n = 44100 / 2;
    if (c.left.size() < n)
        return -1000.0;
    return rmsDb (c.left.data() + c.left.size() - n, n) - 20.0 * std::log10 (level / std::sqrt (2.0));
}

// The same tone through a fresh processor of the same kind, offline, in blocks of 512.
template <typename Processor>
double offlineToneGainDb (Processor& proc, double hz, float level = 0.25f)
{
    proc.prepare ({ fileRate, 512, 2 });
    const int total = (int) fileRate * 2;
    juce::AudioBuffer<float> block (2, 512);
    std::vector<float> out;
    for (int start = 0; start < total; start += 512)
    {
        for (int i = 0; i < 512; ++i)
        {
            const float v = sine (hz, start + i, level);
            block.setSample (0, i, v);
            block.setSample (1, i, v);
        }
        juce::dsp::AudioBlock<float> audio (block);
        proc.process (juce::dsp::ProcessContextReplacing<float> (audio));
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
    }
    const size_t n = 44100 / 2;
    return rmsDb (out.data() + out.size() - n, n) - 20.0 * std::log10 (level / std::sqrt (2.0));
}

// Samples from the first click to the largest later peak of the left channel. A click is told
// from its echoes by level: a recording that starts between a click and its echo must not take
// the echo for the click (the next click may then lie past the search window).
int echoLag (const Capture& c)
{
    const auto& x = c.left;
    float loudest = 0.0f;
    for (auto v : x)
        loudest = juce::jmax (loudest, std::abs (v));
    size_t click = 0;
    while (click < x.size() && (std::abs (x[click]) < 0.1f || std::abs (x[click]) < 0.8f * loudest))
        ++click;
    size_t best = 0;
    float peak = 0.0f;
    for (size_t i = click + 100; i < juce::jmin (x.size(), click + 30000); ++i)
        if (std::abs (x[i]) > peak)
            std::tie (peak, best) = std::make_pair (std::abs (x[i]), i);
    return click < x.size() && best > 0 ? (int) (best - click) : -1;
}

// Reverberation time from the Schroeder decay of the left channel after the first burst:
// twice the time from -5 to -35 dB.
double t30Seconds (const std::vector<float>& x, double rate)
{
    size_t onset = 0;
    while (onset < x.size() && std::abs (x[onset]) < 0.05f)
        ++onset;
    const size_t start = onset + (size_t) (0.02 * rate), end = juce::jmin (x.size(), onset + (size_t) (3.5 * rate));
    if (start >= end)
        return -1.0;
    std::vector<double> energy (end - start);
    double acc = 0.0;
    for (size_t i = end; i-- > start;)
        energy[i - start] = (acc += (double) x[i] * x[i]);
    auto timeAt = [&] (double dB)
    {
        for (size_t i = 0; i < energy.size(); ++i)
            if (10.0 * std::log10 (energy[i] / energy[0]) <= dB)
                return (double) i / rate;
        return -1.0;
    };
    const double a = timeAt (-5.0), b = timeAt (-35.0);
    return a < 0.0 || b < 0.0 ? -1.0 : 2.0 * (b - a);
}

std::vector<float> offlineReverb (ReverbProcessor& proc, const std::function<float (int, int)>& signal, double seconds)
{
    proc.prepare ({ fileRate, 512, 2 });
    std::vector<float> out;
    juce::AudioBuffer<float> block (2, 512);
    for (int start = 0; start < (int) (seconds * fileRate); start += 512)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                block.setSample (c, i, signal (0, start + i));
        juce::dsp::AudioBlock<float> audio (block);
        proc.process (juce::dsp::ProcessContextReplacing<float> (audio));
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
    }
    return out;
}

// Side level against mid level, in dB.
double sideToMidDb (const Capture& c)
{
    std::vector<float> side (c.left.size()), mid (c.left.size());
    for (size_t i = 0; i < c.left.size(); ++i)
        side[i] = c.left[i] - c.right[i], mid[i] = c.left[i] + c.right[i];
    return rmsDb (side.data(), side.size()) - rmsDb (mid.data(), mid.size());
}

// One edit through a tab's widget on a playing engine: the measure before, after and after
// Ctrl+Z (which must bring back the state text too).
struct Heard
{
    double before, after, undone;
};

Heard hear (PanelRig& p, const std::function<void()>& edit, const std::function<double()>& measure)
{
    Heard h {};
    h.before = measure();
    const auto text = p.state();
    p.panel->getUndoManager().clearUndoHistory();
    edit();
    EXPECT_EQ (1, p.steps());
    h.after = measure();
    pressKey (*p.panel, ctrl, 'Z');
    EXPECT_TRUE (sameText (text, p.state()));
    h.undone = measure();
    return h;
}
} // namespace dsptabsds

// Each tab's control moved through its widget is heard on the recording device as the processor
// would sound offline with the same settings (or as the setting says), and Ctrl+Z brings the
// sound back.
TEST (DspTabsSound, EachTabHeardThroughItsWidget)
{
    TempDir dir;
    PanelRig p (16.0);
    auto& e = p.rig.engine;
    auto play = [&] (const juce::File& f)
    {
        EXPECT_TRUE (e.playMusicFile (trackFor (f), 0, nullptr));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return p.rig.recording->blocks.load() > 8; }, 10000));
    };
    const double rate = e.getDeviceManager().getCurrentAudioDevice()->getCurrentSampleRate();
    ASSERT_EQ (fileRate, rate);
    std::cout << "tab | measure | before | after | expected | after undo\n";

    {
        SCOPED_TRACE ("compressor");
        play (writeSignal (dir.file ("tone1k.wav"), 1, 40.0, [] (int, int i) { return sine (1000.0, i); }));
        auto& comp = tab<CompressorControl> (p, 6);
        flip (comp.powerSwitch);
        // Threshold -30 dB (a third of the way up from -50), ratio 4.
        const auto h = hear (p, [&] { dragSlider (comp.thresholdFader.slider, 0.66, 1.0 / 3.0); },
                             [&] { return toneGainDb (dsptabsds::capture (p.rig, 44100)); });
        CompressorProcessor reference;
        reference.bypassed = false;
        auto q = e.compressor.getParameters();
        q.thresholdDb = -30.0f;
        reference.applyParameters (q);
        const double expected = offlineToneGainDb (reference, 1000.0);
        EXPECT_NEAR (0.0, h.before, 0.05);
        EXPECT_NEAR (expected, h.after, 0.3);
        EXPECT_LT (h.after, -6.0);
        EXPECT_NEAR (h.before, h.undone, 0.05);
        std::cout << "compressor | tone gain dB | " << h.before << " | " << h.after << " | " << expected << " (static curve at the peak "
                  << CompressorProcessor::gainComputer (q, -12.04f) << ") | " << h.undone << std::endl;
        flip (comp.powerSwitch);
    }
    {
        SCOPED_TRACE ("MUSES02 tone graph");
        play (writeSignal (dir.file ("tone60.wav"), 1, 40.0, [] (int, int i) { return sine (60.0, i); }));
        auto& m = tab<Muses02Control> (p, 4);
        flip (m.powerSwitch);
        auto& g = *m.toneGraph;
        const float x = g.xForFrequency (Muses02Control::ToneGraphComponent::bandFrequency (e.muses02.getParameters(), 0));
        const auto h = hear (p, [&] {
                                 dragGraph (g, { x, 100.0f }, { x, -50.0f });
                                 EXPECT_FLOAT_EQ (1.0f, (float) m.bassFader.slider.getValue());
                             },
                             [&] { return toneGainDb (dsptabsds::capture (p.rig, 44100)); });
        // Offline: the same settings before and after the drag.
        Muses02Processor flat, boosted;
        auto q = e.muses02.getParameters();
        flat.setParameters (q);
        flat.bypassed = false;
        q.bassGain = 1.0f;
        boosted.setParameters (q);
        boosted.bypassed = false;
        const double expectedBefore = offlineToneGainDb (flat, 60.0), expectedAfter = offlineToneGainDb (boosted, 60.0);
        EXPECT_NEAR (expectedBefore, h.before, 0.2);
        EXPECT_NEAR (expectedAfter, h.after, 0.2);
        EXPECT_GT (h.after - h.before, 6.0);
        EXPECT_NEAR (h.before, h.undone, 0.05);
        std::cout << "MUSES02 | 60 Hz gain dB (graph: +" << Muses02Control::ToneGraphComponent::levelDb (q, 60.0) << ") | " << h.before << " | "
                  << h.after << " | " << expectedBefore << " -> " << expectedAfter << " | " << h.undone << std::endl;
        flip (m.powerSwitch);
    }
    {
        SCOPED_TRACE ("dual delay");
        // A click at the start of every second.
        play (writeSignal (dir.file ("clicks.wav"), 1, 40.0, [] (int, int i) { return i % 44100 == 0 ? 0.5f : 0.0f; }));
        auto& d = tab<DualDelayControl> (p, 10);
        flip (d.powerSwitch);
        const auto h = hear (p, [&] { choose (d.presetBox, 2); }, [&] { return (double) echoLag (dsptabsds::capture (p.rig, 44100 * 2)); });
        EXPECT_NEAR (0.5 * rate, h.before, 2.0);
        EXPECT_NEAR (0.09 * rate, h.after, 2.0);
        EXPECT_NEAR (h.before, h.undone, 0.5);
        std::cout << "dual delay | echo lag samples (Slap Back) | " << h.before << " | " << h.after << " | " << 0.09 * rate << " | " << h.undone << std::endl;
        flip (d.powerSwitch);
    }
    {
        SCOPED_TRACE ("mid/side");
        // The tone on the left only: mid and side equally loud.
        play (writeSignal (dir.file ("left.wav"), 2, 40.0, [] (int c, int i) { return c == 0 ? sine (1000.0, i) : 0.0f; }));
        auto& ms = tab<MidSidePhaseRotationControl> (p, 7);
        flip (ms.powerSwitch);
        const auto h = hear (p, [&] {
                                 dragSlider (ms.widthFader.slider, 0.5, 0.0);
                                 EXPECT_EQ (0.0f, e.midSidePhaseRotation.getParameters().width);
                             },
                             [&] { return sideToMidDb (dsptabsds::capture (p.rig, 44100)); });
        EXPECT_GT (h.before, -3.0);
        EXPECT_LT (h.after, -60.0);
        EXPECT_NEAR (h.before, h.undone, 0.1);
        std::cout << "mid/side | side/mid dB at width 0 | " << h.before << " | " << h.after << " | < -60 | " << h.undone << std::endl;
        flip (ms.powerSwitch);
    }
    {
        SCOPED_TRACE ("reverb");
        // A 10 ms noise burst every 4 s.
        auto burst = [] (int, int i)
        {
            const int k = i % (4 * 44100);
            return k < 441 ? 0.5f * (float) std::sin (i * 12.9898) : 0.0f;
        };
        play (writeSignal (dir.file ("bursts.wav"), 1, 40.0, burst));
        auto& verb = tab<ReverbControl> (p, 8);
        choose (verb.modeBox, e.reverb.getModeNames().indexOf ("kWoodRoom") + 1);
        flip (verb.powerSwitch);
        ASSERT_FALSE (verb.paramFaders.isEmpty());
        // From a quarter second before a burst, so one whole tail lies inside the capture.
        auto t30 = [&] { return t30Seconds (dsptabsds::capture (p.rig, (size_t) (4.0 * rate), 4.0, 3.6).left, rate); };
        double dragged = 0.0;
        const auto h = hear (p, [&] { dragSlider (verb.paramFaders[0]->slider, 0.5, 0.15); dragged = e.reverb.getParam (0); }, t30);
        ReverbProcessor reference;
        reference.setMode (e.reverb.getCurrentMode());
        reference.setParam (0, dragged);
        reference.bypassed = false;
        const double expected = t30Seconds (offlineReverb (reference, burst, 4.0), fileRate);
        EXPECT_GT (h.before, 0.0);
        EXPECT_LT (h.after * 1.2, h.before);
        EXPECT_NEAR (expected, h.after, 0.1 * expected);
        EXPECT_NEAR (h.before, h.undone, 0.05 * h.before);
        std::cout << "reverb kWoodRoom | T30 s | " << h.before << " | " << h.after << " | " << expected << " | " << h.undone << std::endl;
    }
}

// The ambisonic head rotation heard as the level difference between the ears: a source straight
// ahead is even; turned by the gizmo or by the tracked face it leans to one side, and Ctrl+Z (or
// the face turning back) brings it back.
TEST (DspTabsSound, AmbisonicHeadTurnsWithTheGizmoAndTheTracker)
{
    ScriptedTracker tracker;
    TempDir dir;
    PanelRig p (8.0);
    auto& e = p.rig.engine;
    // The test binary has no assets folder: the responses come from the sources, read when the
    // device starts again.
    e.getDeviceManager().closeAudioDevice();
    e.ambisonicSpatial.setHrtfFile (testSourceDir().getSiblingFile ("Assets").getChildFile ("hrtf").getChildFile ("irsOrd3.wav"));
    e.getDeviceManager().restartLastAudioDevice();
    EXPECT_TRUE (e.playMusicFile (trackFor (dsptabsds::writeSignal (dir.file ("tone3k.wav"), 2, 40.0,
                                                                     [] (int, int i) { return dsptabsds::sine (3000.0, i); })),
                                  0, nullptr));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.rig.recording->blocks.load() > 8; }, 10000));
    auto& amb = tab<AmbisonicSpatialControl> (p, 12);
    AmbisonicSpatialProcessor::Parameters q;
    q.width = 0.0f; // both channels one source, straight ahead
    e.ambisonicSpatial.setParameters (q);
    amb.updateFromProcessor();
    flip (amb.powerSwitch);
    ASSERT_FALSE (e.ambisonicSpatial.bypassed.load());
    ASSERT_TRUE (e.ambisonicSpatial.isHrtfLoaded());
    auto ild = [&]
    {
        const auto c = dsptabsds::capture (p.rig, 44100);
        return dsptabsds::rmsDb (c.left.data(), c.left.size()) - dsptabsds::rmsDb (c.right.data(), c.right.size());
    };

    // The head dragged 60 px left turns it 27 degrees: the source moves to the left ear.
    const auto h = dsptabsds::hear (p, [&] {
        const auto geo = amb.gizmo.geometry();
        const juce::Point<float> c (geo.cx, geo.cy);
        amb.gizmo.mouseDown (eventAt (amb.gizmo, c));
        for (int i = 1; i <= 6; ++i)
            amb.gizmo.mouseDrag (eventAt (amb.gizmo, c - juce::Point<float> (10.0f * (float) i, 0.0f)));
        amb.gizmo.mouseUp (eventAt (amb.gizmo, c - juce::Point<float> (60.0f, 0.0f)));
        EXPECT_NEAR (27.0f, e.ambisonicSpatial.getParameters().yaw, 1.0e-3f);
    }, ild);
    EXPECT_NEAR (0.0, h.before, 1.0);
    EXPECT_GT (h.after, 3.0);
    EXPECT_NEAR (h.before, h.undone, 0.3);

    // The tracked face turned 30 degrees the other way: the source moves to the right ear.
    clickButton (amb.headTrackingButton);
    ASSERT_TRUE (amb.isTrackingActive());
    tracker.state->yawDegrees = -30.0f;
    ASSERT_TRUE (tracker.deliver (40));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return e.ambisonicSpatial.getParameters().yaw < -29.0f; }, 5000));
    const double tracked = ild();
    EXPECT_LT (tracked, -3.0);
    tracker.state->yawDegrees = 0.0f;
    ASSERT_TRUE (tracker.deliver (40));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return e.ambisonicSpatial.getParameters().yaw == 0.0f; }, 5000));
    const double back = ild();
    EXPECT_NEAR (h.before, back, 0.3);
    clickButton (amb.headTrackingButton);
    std::cout << "ambisonic | ILD dB (left - right), 3 kHz | ahead " << h.before << " | gizmo yaw 27: " << h.after
              << " | undone " << h.undone << " | tracker yaw " << e.ambisonicSpatial.getParameters().yaw << " after -30: " << tracked
              << " | tracker back to 0: " << back << std::endl;
}

// Settings that lie between the faders' steps survive building the window and idling: no fader
// writes its rounded value back on its own.
TEST (DspTabsBuild, OffStepSettingsSurviveTheWindow)
{
    EngineRig rig;
    auto& e = rig.engine;
    auto c = e.compressor.getParameters();
    c.ratio = 6.55f;
    c.ceilingDb = -1.56f;
    e.compressor.applyParameters (c);
    auto m = e.muses02.getParameters();
    m.outputGain = 1.48f;
    e.muses02.setParameters (m);
    auto d = e.dualDelay.getParameters();
    d.lpCutoffL = 7412.6f;
    e.dualDelay.setParameters (d);
    auto s = e.midSidePhaseRotation.getParameters();
    s.width = 1.234f;
    e.midSidePhaseRotation.setParameters (s);
    e.reverb.setParam (0, 0.375);
    // With no sound chosen the environment tab picks the first one; here one is chosen already.
    e.environment.setParameters (EnvironmentProcessor::defaultParameters());
    e.environment.waitForLoads (5000);
    const auto before = DSPConfigManager::serializeToString (*e.effectBank);
    auto panel = std::make_unique<DSPPanel> (e);
    EngineRig::pump (200);
    EXPECT_TRUE (sameText (before, DSPConfigManager::serializeToString (*e.effectBank)));
    panel.reset();
}
