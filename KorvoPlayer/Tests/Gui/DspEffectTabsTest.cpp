/*
 * Drives the effect tabs of the DSP window through their own widgets and checks what arrives in
 * the processors, what the widgets then show and how many undo steps were recorded. Most checks
 * follow one path: a slider, box or switch is moved, the processor's parameters are read back, and
 * the step count is compared with the one taken just before. State texts taken before and after an
 * edit show whether undo brings the old state back. Some cases build a control on a bare processor
 * with no window around it. The closing test plays generated WAV files through the engine and
 * measures the recorded output.
 */
#include <gtest/gtest.h>
#include "DspPanelRig.h"
#include "UI/DspWindow/DSEEControl.h"
#include "UI/DspWindow/PsychoacousticTargetEQControl.h"
#include "UI/DspWindow/TransientShaperControl.h"
#include "UI/DspWindow/TubeSaturationControl.h"
#include "Utils/Engine/PlaybackEngine.h"

using namespace korvotest;
using namespace dspwindowtest;

// The window is built at every start: it must leave every effect as the state file had it,
// the psychoacoustic EQ switched on included, and record nothing.
TEST (DspEffectTabs, BuildingKeepsEveryEffectAsSaved)
{
    // The settings go straight into the processors before a panel exists, so the panel has to pick
    // them up while it is being built, and no later edit of a widget can be the reason they match.
    EngineRig rig;
    auto& e = rig.engine;
    e.psychoacousticEQ.bypassed = false;
    // The order is target curve, global gain, maximum adjustment, adaptation speed. Curve 6 must
    // show below as box id 7, because the ids count from one.
    e.psychoacousticEQ.setParameters ({ 6, -4.5f, 7.5f, 0.3f });
    e.psychoacousticEQ.setPhaseMode (3);
    e.dsee.bypassed = false;
    e.dsee.bypassRestoration = true;
    // The first value is the mode and the sixth the crossover. Mode 2 is expected as content type
    // id 3, and 7700 on the crossover fader.
    e.dsee.setParameters ({ 2, 0.9f, 0.1f, 0.2f, 3300.0f, 7700.0f, 0.8f, 0.25f, 0.65f });
    e.tubeSaturation.bypassed = false;
    e.tubeSaturation.setSaturationMode (1);
    // Row 12 counts over the whole preset table, not within the mode. The rows of mode 1 start at
    // 10, so the box has to show id 12 - 10 + 1 = 3.
    e.tubeSaturation.setPreset (12);
    e.transientShaper.bypassed = false;
    e.transientShaper.setPreset (4);
    // Reads the preset's values back and changes two of them, so the saved state is preset 4 with
    // edits. A tab that reapplied the preset while loading would lose the 4.2 dB.
    auto r = e.transientShaper.getParameters();
    r.attackDb = 4.2f;
    r.bezierDetect = true;
    e.transientShaper.setParameters (r);
    // With no sound chosen the environment tab picks the first one; here one is chosen already.
    e.environment.setParameters (EnvironmentProcessor::defaultParameters());
    // The reference text is taken only after the loads have had up to five seconds to finish; a
    // load ending later could change the state for reasons that have nothing to do with the panel.
    e.environment.waitForLoads (5000);
    const auto before = DSPConfigManager::serializeToString (*e.effectBank);
    {
        // The panel lives only in this inner block. The text is compared once while it is open and
        // once after it is destroyed, so a write made during teardown is caught too.
        DSPPanel panel (rig.engine);
        // The condition is never true, so the message loop runs for the full 300 ms. Changes that
        // the controls post during construction are delivered before the comparison instead of
        // after it.
        runMessageLoopUntil ([] { return false; }, 300);
        EXPECT_TRUE (sameText (before, DSPConfigManager::serializeToString (*e.effectBank)));
        EXPECT_FALSE (e.psychoacousticEQ.bypassed.load());
        EXPECT_EQ (0, panel.getUndoManager().getNumberOfUnitsTakenUpByStoredCommands());
        // The tabs show what the processors hold.
        auto* psycho = dynamic_cast<PsychoacousticTargetEQControl*> (panel.getControl (1));
        ASSERT_NE (nullptr, psycho);
        EXPECT_TRUE (psycho->powerSwitch.isOn());
        EXPECT_EQ (7, psycho->targetBox.getSelectedId());
        EXPECT_EQ (3, psycho->phaseBox.getSelectedItemIndex());
        auto* dsee = dynamic_cast<DSEEControl*> (panel.getControl (2));
        EXPECT_EQ (3, dsee->presetBox.getSelectedId());
        // Disabled because the restoration block was saved as bypassed; its fader must follow that
        // flag on load, not only when the switch is clicked.
        EXPECT_FALSE (dsee->strengthFader.isEnabled());
        EXPECT_NEAR (7700.0, dsee->crossoverFader.slider.getValue(), 1e-3);
        auto* tube = dynamic_cast<TubeSaturationControl*> (panel.getControl (3));
        EXPECT_EQ (2, tube->modeBox.getSelectedId());
        EXPECT_EQ (3, tube->presetBox.getSelectedId());
        EXPECT_TRUE (tube->tapeCard->isVisible() && ! tube->mixCard->isVisible());
        auto* transient = dynamic_cast<TransientShaperControl*> (panel.getControl (5));
        EXPECT_NEAR (4.2, transient->attackFader.slider.getValue(), 1e-4);
        EXPECT_TRUE (transient->smoothSwitch.isOn());
    }
    EXPECT_TRUE (sameText (before, DSPConfigManager::serializeToString (*e.effectBank)));
}

// The target, phase and reset rules of the psychoacoustic tab; a fader moved while no target
// is selected leaves the processor's curve alone.
TEST (DspEffectTabs, PsychoacousticTargetsPhaseAndReset)
{
    PanelRig p;
    auto& eq = p.rig.engine.psychoacousticEQ;
    auto& c = tab<PsychoacousticTargetEQControl> (p, 1);

    // The numbers are the start and end of the drag as shares of the slider's travel. Ending at
    // 0.2 gives a speed of 0.2, which no target may overwrite in the loop below.
    dragSlider (c.adaptSpeedFader.slider, 0.5, 0.2);
    ASSERT_NEAR (0.2f, eq.getParameters().adaptationSpeed, 1e-3);
    struct Case { int id; int curve; float maxAdj; };
    // Box ids are one above the curve index, so id 6 selects curve 5. Neighbouring rows differ in
    // id, because a JUCE combo box reports no change when the id it already shows is selected
    // again.
    const Case cases[] = { { 2, 1, 4.0f }, { 1, 0, 3.0f }, { 6, 5, 4.0f }, { 10, 9, 3.0f } };
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.id);
        // Moves the gain away first, so that finding -3 dB afterwards proves the target wrote it.
        // The drag is a step of its own, which is why the count is read after it.
        dragSlider (c.globalGainFader.slider, 0.5, 0.1);
        const int steps = p.steps();
        choose (c.targetBox, k.id);
        const auto q = eq.getParameters();
        EXPECT_EQ (k.curve, q.targetCurve);
        EXPECT_FLOAT_EQ (-3.0f, q.globalGain);
        EXPECT_FLOAT_EQ (k.maxAdj, q.maxAdjustmentDB);
        EXPECT_NEAR (0.2f, q.adaptationSpeed, 1e-3);
        EXPECT_EQ (steps + 1, p.steps());
    }

    // No target selected: the fader writes gain, limit and speed but keeps the curve.
    eq.setParameters ({ 4, -3.0f, 6.0f, 0.1f });
    // The record was written behind the widgets' back. Without this reload the drag below would
    // send the faders' old gain and speed along with the new limit.
    c.updateFromProcessor();
    // Id 0 means nothing is selected in a JUCE combo box. The silent change keeps the tab's own
    // handler from running, so the processor still holds curve 4 when the fader moves.
    c.targetBox.setSelectedId (0, juce::dontSendNotification);
    dragSlider (c.maxAdjustFader.slider, 0.5, 0.75);
    EXPECT_EQ (4, eq.getParameters().targetCurve);
    EXPECT_NEAR (9.0f, eq.getParameters().maxAdjustmentDB, 0.05);

    // The phase mode already active: nothing recorded.
    choose (c.phaseBox, 3);
    EXPECT_EQ (2, eq.getPhaseMode());
    const int steps = p.steps();
    // Box and processor are set apart on purpose: the box silently goes to id 1 while mode 2 stays
    // active. Choosing id 3 is then a real change for the box, so its handler runs and has to
    // notice by itself that the mode is already set.
    c.phaseBox.setSelectedId (1, juce::dontSendNotification);
    c.phaseBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (steps, p.steps());

    // The reset changes the curve, the speed and the phase mode together, yet may add only one
    // step to the count taken before the phase check.
    clickButton (c.resetButton);
    const auto q = eq.getParameters();
    EXPECT_EQ (0, q.targetCurve);
    EXPECT_FLOAT_EQ (-3.0f, q.globalGain);
    EXPECT_FLOAT_EQ (6.0f, q.maxAdjustmentDB);
    EXPECT_FLOAT_EQ (0.15f, q.adaptationSpeed);
    EXPECT_EQ (0, eq.getPhaseMode());
    EXPECT_EQ (steps + 1, p.steps());
    // Spaces are removed first, so the check holds for the label with or without a gap before the
    // percent sign. 0.15 reads as 15%.
    EXPECT_EQ ("15%", c.adaptSpeedFader.valueLabel.getText().removeCharacters (" "));
}

// Content types load their rows through the faders (so "Master" stops at 10 kHz); the block
// switches enable their faders and are undo steps; the power switch is not.
TEST (DspEffectTabs, DseeContentTypesAndBlocks)
{
    PanelRig p;
    auto& dsee = p.rig.engine.dsee;
    auto& c = tab<DSEEControl> (p, 2);
    struct Row { int id; float strength, artifact, envelope, rest, cross, transient, exciter; };
    // A content type's id is one above the mode it stores. Wet has no column because the same 0.5
    // is expected after each row.
    const Row rows[] = {
        { 1, 0.6f, 0.7f, 0.6f, 3000, 8000, 0.7f, 0.4f },
        { 3, 0.5f, 0.6f, 0.4f, 2500, 6000, 0.6f, 0.2f },
        { 4, 0.2f, 0.3f, 0.3f, 6000, 10000, 0.3f, 0.2f },
        { 2, 0.4f, 0.5f, 0.5f, 5000, 10000, 0.5f, 0.3f },
    };
    std::cout << "content type | mode | strength | artifact | envelope | restFreq | crossover | transient | exciter | wet\n";
    for (auto& r : rows)
    {
        SCOPED_TRACE (r.id);
        // Pushes wet to 0.9 before each choice, so the 0.5 checked later can only come from the
        // content type and not from a value left over.
        dragSlider (c.wetFader.slider, 0.5, 0.9);
        const int steps = p.steps();
        choose (c.presetBox, r.id);
        const auto q = dsee.getParameters();
        EXPECT_EQ (r.id - 1, q.mode);
        EXPECT_FLOAT_EQ (r.strength, q.strength);
        EXPECT_FLOAT_EQ (r.artifact, q.artifactRemoval);
        EXPECT_FLOAT_EQ (r.envelope, q.envelopeSmoothing);
        EXPECT_FLOAT_EQ (r.rest, q.restorationStartHz);
        EXPECT_FLOAT_EQ (r.cross, q.crossoverHz);
        EXPECT_FLOAT_EQ (r.transient, q.transientBoost);
        EXPECT_FLOAT_EQ (r.exciter, q.exciterAmount);
        EXPECT_FLOAT_EQ (0.5f, q.wetLevel);
        // Seven faders and wet may change with one choice, but the user made a single edit, so the
        // history must grow by one.
        EXPECT_EQ (steps + 1, p.steps());
        std::cout << c.presetBox.getText() << " | " << q.mode << " | " << q.strength << " | " << q.artifactRemoval << " | "
                  << q.envelopeSmoothing << " | " << q.restorationStartHz << " | " << q.crossoverHz << " | " << q.transientBoost
                  << " | " << q.exciterAmount << " | " << q.wetLevel << "\n";
    }

    // Each block switch is one step; undone, the switch, its faders and the text come back.
    int steps = p.steps();
    flip (c.restorationCard->headerSwitch);
    EXPECT_TRUE (dsee.bypassRestoration.load());
    // Restoration owns these five faders. The three in the next loop must stay usable, which shows
    // that one block's switch does not lock the whole tab.
    for (auto* f : { &c.strengthFader, &c.artifactFader, &c.envelopeFader, &c.restFreqFader, &c.crossoverFader })
        EXPECT_FALSE (f->isEnabled());
    for (auto* f : { &c.transientFader, &c.exciterFader, &c.wetFader })
        EXPECT_TRUE (f->isEnabled());
    flip (c.enhancementCard->headerSwitch);
    EXPECT_TRUE (dsee.bypassEnhancement.load());
    EXPECT_FALSE (c.exciterFader.isEnabled());
    EXPECT_EQ (steps + 2, p.steps());
    // Undo runs backwards: the enhancement switch was flipped last and returns first, while
    // restoration stays bypassed until the second Ctrl+Z.
    EXPECT_TRUE (pressKey (*p.panel, ctrl, 'Z'));
    EXPECT_FALSE (dsee.bypassEnhancement.load());
    EXPECT_TRUE (c.enhancementCard->headerSwitch.isOn() && c.exciterFader.isEnabled());
    EXPECT_TRUE (pressKey (*p.panel, ctrl, 'Z'));
    EXPECT_FALSE (dsee.bypassRestoration.load());
    EXPECT_TRUE (c.restorationCard->headerSwitch.isOn() && c.strengthFader.isEnabled());
    EXPECT_TRUE (pressKey (*p.panel, ctrl, 'Y'));
    EXPECT_TRUE (dsee.bypassRestoration.load());
    EXPECT_FALSE (c.restorationCard->headerSwitch.isOn() || c.strengthFader.isEnabled());
    // Redo brought back only the restoration bypass, so this flip bypasses the second block as
    // well. With both off, the reset further down has two flags to clear. The count is read
    // afterwards, leaving the power switch alone in the next comparison.
    flip (c.enhancementCard->headerSwitch);
    steps = p.steps();
    flip (c.powerSwitch);
    EXPECT_FALSE (dsee.bypassed.load());
    EXPECT_EQ (steps, p.steps());

    // Reset from "Speech": the reset's own step, then the box's later change loads "Music".
    choose (c.presetBox, 3);
    steps = p.steps();
    c.resetToDefaults();
    EXPECT_FLOAT_EQ (5000.0f, dsee.getParameters().crossoverHz);
    EXPECT_FALSE (dsee.bypassRestoration.load() || dsee.bypassEnhancement.load());
    // The crossover passes through three values: 6000 from "Speech", 5000 as soon as the reset
    // returns, and 10000 once the box's posted change is delivered. The loop waits up to two
    // seconds for the last one, which adds the second step.
    runMessageLoopUntil ([&] { return dsee.getParameters().crossoverHz == 10000.0f; }, 2000);
    EXPECT_FLOAT_EQ (10000.0f, dsee.getParameters().crossoverHz);
    EXPECT_EQ (steps + 2, p.steps());
}

// The display's gains at hand-computed points of the "Music" record.
TEST (DspEffectTabs, DseeDisplayGains)
{
    DSEEProcessor processor;
    processor.bypassed = false;
    // The display keeps a pointer to the processor and takes the bypass flags from it, while the
    // parameters come in with each call. That is why the loop can change state without building a
    // new display.
    DSEEDisplay display (&processor);
    DSEEProcessor::Parameters music;
    music.strength = 0.4f;
    music.crossoverHz = 10000.0f;
    struct Point { const char* state; float hz, restore, sbr, enhance, total; };
    // The total is half the sum of the three gains: at 10 kHz (0.75 + 0.6 + 0.525) / 2 = 0.9375.
    // Restoration off clears both restore and sbr, leaving 0.525 / 2 = 0.2625. Restore climbs to
    // 0.75 at the 10 kHz crossover and stays there at 20 kHz.
    const Point points[] = {
        { "on", 2000.0f, 0, 0, 0, 0 },
        { "on", 2500.0f, 0, 0, 0, 0 },
        { "on", 7500.0f, 0.375f, 0, 0, 0.1875f },
        { "on", 10000.0f, 0.75f, 0.6f, 0.525f, 0.9375f },
        { "on", 20000.0f, 0.75f, 1.2f, 1.05f, 1.5f },
        { "restoration off", 10000.0f, 0, 0, 0.525f, 0.2625f },
        { "enhancement off", 20000.0f, 0.75f, 1.2f, 0, 0.975f },
        { "bypassed", 20000.0f, 0, 0, 0, 0 },
    };
    std::cout << "state | Hz | restore | sbr | enhance | total (dB)\n";
    for (auto& pt : points)
    {
        SCOPED_TRACE (juce::String (pt.state) + " " + juce::String (pt.hz));
        const juce::String state (pt.state);
        // All three flags are written for each row, so nothing carries over from the row before.
        processor.bypassRestoration = state == "restoration off";
        processor.bypassEnhancement = state == "enhancement off";
        processor.bypassed = state == "bypassed";
        const auto g = display.computeGains (music, pt.hz);
        EXPECT_NEAR (pt.restore, g.restore, 1e-5);
        EXPECT_NEAR (pt.sbr, g.sbr, 1e-5);
        EXPECT_NEAR (pt.enhance, g.enhance, 1e-5);
        EXPECT_NEAR (pt.total, g.total, 1e-5);
        std::cout << pt.state << " | " << pt.hz << " | " << g.restore << " | " << g.sbr << " | " << g.enhance << " | " << g.total << "\n";
    }
    // Without a processor nothing is added anywhere.
    DSEEDisplay bare (nullptr);
    EXPECT_EQ (0.0f, bare.computeGains (DSEEDisplay::fallbackParameters(), 15000.0f).total);
}

// The content-type frequencies land on the processor's FFT bins (2048 points), always 1..1024.
TEST (DspEffectTabs, DseeBinsOfTheFaderFrequencies)
{
    struct Case { float hz; double rate; int bin; };
    // The bin is hz * 2048 / rate, rounded down and then limited. 6000 Hz at 44100 gives 278.6 and
    // so 278. 10000 Hz at a rate of 8000 gives 2560, held at 1024, and 1 Hz at 48000 gives 0.04,
    // raised to 1.
    const Case cases[] = { { 8000, 48000, 341 }, { 3000, 48000, 128 }, { 2500, 44100, 116 }, { 6000, 44100, 278 },
                           { 10000, 44100, 464 }, { 1000, 96000, 21 }, { 10000, 8000, 1024 }, { 1, 48000, 1 } };
    std::cout << "Hz | rate | bin\n";
    for (auto& k : cases)
    {
        EXPECT_EQ (k.bin, DSEEProcessor::binOf (k.hz, k.rate)) << k.hz << " Hz at " << k.rate;
        std::cout << k.hz << " | " << k.rate << " | " << DSEEProcessor::binOf (k.hz, k.rate) << "\n";
    }
}

// Every preset of every mode, chosen in the box, applies its own table row and shows it.
TEST (DspEffectTabs, TubePresetBoxRowsPerMode)
{
    TubeSaturationProcessor processor;
    TubeSaturationControl c (&processor);
    c.setSize (1200, 986);
    std::cout << "mode | id | row | name | drive | wet | tapeIn | vinylHLimit\n";
    int rowsSeen = 0;
    for (int mode = 0; mode < TubeSaturationProcessor::numModes; ++mode)
    {
        choose (c.modeBox, mode + 1);
        for (int id = 1; id <= c.presetBox.getNumItems(); ++id)
        {
            SCOPED_TRACE (juce::String (mode) + "/" + juce::String (id));
            choose (c.presetBox, id);
            // Turns the box position into a row of the shared table. Mode 1 starts at row 10, so
            // its id 3 is row 10 + 3 - 1 = 12.
            const int row = TubeSaturationControl::rowOffset (mode) + id - 1;
            const auto& expected = TubeSaturationProcessor::presets[row];
            const auto q = processor.getParameters();
            EXPECT_EQ (row, processor.getCurrentPresetIndex());
            EXPECT_EQ (expected.name, q.name);
            EXPECT_EQ (expected.name, c.presetBox.getText());
            EXPECT_FLOAT_EQ (expected.drive, q.drive);
            EXPECT_FLOAT_EQ (expected.tapeInputGain, q.tapeInputGain);
            EXPECT_FLOAT_EQ (expected.vinylHLimit, q.vinylHLimit);
            ++rowsSeen;
            std::cout << mode << " | " << id << " | " << row << " | " << q.name << " | " << q.drive << " | " << q.wetLevel << " | "
                      << q.tapeInputGain << " | " << q.vinylHLimit << "\n";
        }
    }
    // The boxes together must offer as many entries as the table has rows: ten in the first mode
    // and four in each of the other five, 30 in all. A row that no mode reaches would show up here
    // as a lower count.
    EXPECT_EQ (TubeSaturationProcessor::numPresets, rowsSeen);
}

// Modes show their own cards and presets; a preset is a step, a mode change is not; a tube
// fader sends a fresh record in the current mode, a tape fader keeps the record's name.
TEST (DspEffectTabs, TubeModesPresetsAndFaders)
{
    PanelRig p;
    auto& tube = p.rig.engine.tubeSaturation;
    auto& c = tab<TubeSaturationControl> (p, 3);

    struct Mode { int id; int presets; bool tube, tape, vinyl; };
    // Box ids again sit one above the mode. Only ids 2 and 3 have cards of their own, tape and
    // vinyl; the other four share the saturation card.
    const Mode modes[] = { { 2, 4, false, true, false }, { 3, 4, false, false, true }, { 5, 4, true, false, false },
                           { 1, 10, true, false, false }, { 4, 4, true, false, false }, { 6, 4, true, false, false } };
    for (auto& m : modes)
    {
        SCOPED_TRACE (m.id);
        const int steps = p.steps();
        choose (c.modeBox, m.id);
        EXPECT_EQ (m.id - 1, tube.getSaturationMode());
        EXPECT_EQ (m.presets, c.presetBox.getNumItems());
        // The first entry must be the mode's own first row, so a list left over from the previous
        // mode fails even when both have four entries.
        EXPECT_EQ (TubeSaturationProcessor::presets[TubeSaturationControl::rowOffset (m.id - 1)].name, c.presetBox.getItemText (0));
        EXPECT_EQ (m.tube, c.saturationCard->isVisible() && c.driveFader.isVisible() && c.airFader.isVisible());
        EXPECT_EQ (m.tape, c.tapeCard->isVisible() && c.dustFader.isVisible());
        EXPECT_EQ (m.vinyl, c.vinylCard->isVisible() && c.wearFader.isVisible());
        EXPECT_EQ (steps, p.steps());
    }

    choose (c.modeBox, 3);
    int steps = p.steps();
    choose (c.presetBox, 2);
    // The rows of mode 2 start at 14, so the second entry is row 14 + 2 - 1 = 15.
    EXPECT_EQ (15, tube.getCurrentPresetIndex());
    EXPECT_FLOAT_EQ (TubeSaturationProcessor::presets[15].vinylHLimit, (float) c.limitFader.slider.getValue());
    EXPECT_EQ (steps + 1, p.steps());

    choose (c.modeBox, 5);
    dragSlider (c.driveFader.slider, 0.5, 0.8);
    EXPECT_EQ (4, tube.getParameters().mode);
    EXPECT_NEAR (0.8f, tube.getParameters().drive, 0.011);

    choose (c.modeBox, 2);
    choose (c.presetBox, 1);
    dragSlider (c.fatterFader.slider, 0.5, 0.9);
    EXPECT_NEAR (0.9f, tube.getParameters().tapeHeadBump, 0.011);
    // Remembers a vinyl value while the tape mode is active. The reset below must bring the tape
    // faders to their defaults and leave this one exactly where it was.
    const double vinylLimit = c.limitFader.slider.getValue();
    steps = p.steps();
    clickButton (c.resetButton);
    const auto q = tube.getParameters();
    EXPECT_FLOAT_EQ (0.0f, q.tapeHype);
    for (float v : { q.tapeInputGain, q.tapeHeadBump, q.tapeSlew, q.tapeCoils })
        EXPECT_FLOAT_EQ (0.5f, v);
    EXPECT_EQ (vinylLimit, c.limitFader.slider.getValue());
    EXPECT_EQ (steps + 1, p.steps());
    EXPECT_TRUE (c.outputFader.valueLabel.getText().endsWith ("dB"));

    // Outside a window (no state-text round trip): a tube fader sends a fresh, unnamed record,
    // a tape fader keeps the record's name.
    TubeSaturationProcessor bare;
    TubeSaturationControl alone (&bare);
    alone.setSize (1200, 986);
    choose (alone.modeBox, 5);
    choose (alone.presetBox, 2);
    // Makes sure the record has a name before the drag; otherwise the empty name checked next
    // would prove nothing. Row 23 is the second entry of mode 4, whose rows start at 22.
    ASSERT_EQ (TubeSaturationProcessor::presets[23].name, bare.getParameters().name);
    dragSlider (alone.driveFader.slider, 0.5, 0.8);
    EXPECT_TRUE (bare.getParameters().name.isEmpty());
    EXPECT_EQ (4, bare.getParameters().mode);
    choose (alone.modeBox, 2);
    choose (alone.presetBox, 3);
    dragSlider (alone.dustFader.slider, 0.5, 0.9);
    EXPECT_EQ (TubeSaturationProcessor::presets[12].name, bare.getParameters().name);
}

// A preset replaces everything but the exciter and the smoothing switch; the crossover switch
// enables its faders; reset turns the split off and leaves box and switch.
TEST (DspEffectTabs, TransientPresetsCrossoverAndReset)
{
    PanelRig p;
    auto& ts = p.rig.engine.transientShaper;
    auto& c = tab<TransientShaperControl> (p, 5);
    dragSlider (c.exciterFader.slider, 0.0, 0.8);
    // Takes the value the slider really settled on, not the 0.8 asked for, so the loop can compare
    // it with the processor's `hypeWet` at float precision.
    const float exciter = (float) c.exciterFader.slider.getValue();
    std::cout << "preset | attack | sustain | mix | low | high | knee | multiband | lookahead | hype (kept)\n";
    for (int id : { 2, 3, 4, 5, 6, 7, 8, 9, 10, 1 })
    {
        SCOPED_TRACE (id);
        const int steps = p.steps();
        choose (c.presetBox, id);
        const auto& row = TransientShaperProcessor::presets[id - 1];
        const auto q = ts.getParameters();
        EXPECT_FLOAT_EQ (row.attackDb, q.attackDb);
        EXPECT_FLOAT_EQ (row.sustainDb, q.sustainDb);
        EXPECT_FLOAT_EQ (row.mix, q.mix);
        EXPECT_FLOAT_EQ (row.crossoverLow, q.crossoverLow);
        EXPECT_FLOAT_EQ (row.crossoverHigh, q.crossoverHigh);
        EXPECT_FLOAT_EQ (row.knee, q.knee);
        EXPECT_EQ (row.multiband, q.multiband);
        EXPECT_FLOAT_EQ (row.lookaheadMs, q.lookaheadMs);
        EXPECT_FLOAT_EQ (exciter, q.hypeWet);
        EXPECT_FLOAT_EQ (exciter, (float) c.exciterFader.slider.getValue());
        // The crossover faders follow the preset's split flag, so choosing a preset must also
        // enable or disable them, just as the header switch does.
        EXPECT_EQ (row.multiband, c.lowFader.isEnabled());
        EXPECT_EQ (steps + 1, p.steps());
        std::cout << row.name << " | " << q.attackDb << " | " << q.sustainDb << " | " << q.mix << " | " << q.crossoverLow << " | "
                  << q.crossoverHigh << " | " << q.knee << " | " << q.multiband << " | " << q.lookaheadMs << " | " << q.hypeWet << "\n";
    }

    choose (c.presetBox, 1); // "Default": no split
    int steps = p.steps();
    flip (c.crossoverCard->headerSwitch);
    EXPECT_TRUE (ts.getParameters().multiband);
    EXPECT_TRUE (c.lowFader.isEnabled() && c.highFader.isEnabled() && c.kneeFader.isEnabled());
    EXPECT_EQ (steps + 1, p.steps());
    flip (c.crossoverCard->headerSwitch);
    EXPECT_FALSE (ts.getParameters().multiband || c.kneeFader.isEnabled());

    // Starts from a preset with the split on, which gives the reset something to turn off. The box
    // still shows id 2 afterwards, although the values are no longer those of that preset.
    choose (c.presetBox, 2); // split on
    steps = p.steps();
    clickButton (c.resetButton);
    const auto q = ts.getParameters();
    EXPECT_FALSE (q.multiband);
    EXPECT_FLOAT_EQ (0.0f, q.attackDb);
    EXPECT_FLOAT_EQ (4000.0f, q.crossoverHigh);
    EXPECT_EQ (2, c.presetBox.getSelectedId());
    EXPECT_EQ (steps + 1, p.steps());

    // A stored high crossover above the fader's range shows and is written back as 8000.
    auto r = ts.getParameters();
    r.crossoverHigh = 9500.0f;
    ts.setParameters (r);
    // Loads the out-of-range value into the tab. The slider can only hold its own maximum, so it
    // shows 8000 while the stored record had 9500.
    c.updateFromProcessor();
    EXPECT_EQ (8000.0, c.highFader.slider.getValue());
    // Only the attack fader is moved, yet the high crossover changes too: an edit sends the values
    // of the other faders along, and the limited 8000 replaces the stored 9500.
    dragSlider (c.attackFader.slider, 0.5, 0.6);
    EXPECT_FLOAT_EQ (8000.0f, ts.getParameters().crossoverHigh);

    // Presets and reset leave Smooth on (it is a detection choice, not part of a preset).
    TransientShaperProcessor bare;
    TransientShaperControl alone (&bare);
    // Smooth is turned on before the preset and the reset, so both get the chance to clear it.
    flip (alone.smoothSwitch);
    choose (alone.presetBox, 4);
    alone.resetToDefaults();
    EXPECT_TRUE (bare.getParameters().bezierDetect && alone.smoothSwitch.isOn());
}

// Per tab a fader drag and a preset each record one step; Ctrl+Z gives back the state text
// byte for byte and Ctrl+Y the text after it.
TEST (DspEffectTabs, FaderDragAndPresetAreOneStepEach)
{
    PanelRig p;
    auto& psycho = tab<PsychoacousticTargetEQControl> (p, 1);
    auto& dsee = tab<DSEEControl> (p, 2);
    auto& tube = tab<TubeSaturationControl> (p, 3);
    auto& transient = tab<TransientShaperControl> (p, 5);
    // A row holds a name for messages, the index of the tab and the edit itself. The lambdas
    // capture by reference, so the rig and the controls fetched above must stay alive until the
    // call returns.
    expectEachEditIsOneUndoStep (p, {
        { "psycho gain drag", 1, [&] { dragSlider (psycho.globalGainFader.slider, 0.5, 0.2); } },
        { "psycho target", 1, [&] { choose (psycho.targetBox, 3); } },
        { "dsee strength drag", 2, [&] { dragSlider (dsee.strengthFader.slider, 0.5, 0.9); } },
        { "dsee content type", 2, [&] { choose (dsee.presetBox, 1); } },
        { "tube drive drag", 3, [&] { dragSlider (tube.driveFader.slider, 0.5, 0.9); } },
        { "tube preset", 3, [&] { choose (tube.presetBox, 4); } },
        { "transient attack drag", 5, [&] { dragSlider (transient.attackFader.slider, 0.5, 0.8); } },
        { "transient preset", 5, [&] { choose (transient.presetBox, 6); } },
        { "dsee restoration switch", 2, [&] { flip (dsee.restorationCard->headerSwitch); } },
        { "dsee enhancement switch", 2, [&] { flip (dsee.enhancementCard->headerSwitch); } },
        { "transient smooth switch", 5, [&] { flip (transient.smoothSwitch); } },
    });
}

namespace effecttabstest
{
// Power of one frequency in a block (Goertzel).
double powerAt (const std::vector<float>& x, double hz)
{
    // The feedback factor of the Goertzel filter. Two running values, s1 and s2, are enough to
    // find one frequency's power without a full FFT.
    const double k = 2.0 * std::cos (juce::MathConstants<double>::twoPi * hz / rate);
    double s1 = 0, s2 = 0;
    for (auto v : x)
    {
        const double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Dividing by the squared length makes the result independent of how many samples were given.
    // A sine of amplitude A over whole cycles comes out as A * A / 4.
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / ((double) x.size() * (double) x.size());
}

// Second and third harmonics of the 1 kHz tone against the tone, in dB.
double harmonicsDb (EngineRig& rig)
{
    // 44100 samples are one second at 44.1 kHz, which holds whole cycles of 1, 2 and 3 kHz. The
    // strong tone therefore does not leak into the much weaker harmonics.
    const auto x = recordNext (rig, 44100, 40).left;
    return 10.0 * std::log10 ((powerAt (x, 2000.0) + powerAt (x, 3000.0)) / powerAt (x, 1000.0));
}

// 1 kHz bursts: 60 ms on, 190 ms off.
juce::File writeBursts (const juce::File& f, double seconds)
{
    juce::WavAudioFormat wav;
    // The writer takes over the output stream. It is destroyed when the function returns, which
    // completes the WAV header and closes the file before the caller uses it.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), rate, 1, 16, {}, 0));
    juce::AudioBuffer<float> block (1, (int) (rate * seconds));
    // At 44.1 kHz a period is 11025 samples, about 2646 of them sounding. A quarter second holds
    // 250 whole cycles of 1 kHz, so each burst starts at the same phase and the onsets can be
    // compared.
    const int period = (int) (rate * 0.25), on = (int) (rate * 0.06);
    for (int i = 0; i < block.getNumSamples(); ++i)
        block.setSample (0, i, i % period < on ? (float) (toneLevel * std::sin (juce::MathConstants<double>::twoPi * toneHz * i / rate)) : 0.0f);
    writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
    return f;
}

// The first 3 ms of each burst against its body (20..50 ms), in dB, averaged over the bursts.
double onsetDb (EngineRig& rig)
{
    const auto x = recordNext (rig, 44100 * 2, 40).left;
    // Does no bounds check of its own. The loop below stops 2300 samples before the end, and the
    // furthest read is i + 882 + 1323 = i + 2205.
    auto rms = [&] (size_t from, size_t n)
    {
        double s = 0;
        for (size_t i = from; i < from + n; ++i)
            s += (double) x[i] * x[i];
        return std::sqrt (s / (double) n);
    };
    double sum = 0;
    int count = 0;
    size_t quiet = 0;
    for (size_t i = 0; i + 2300 < x.size(); ++i)
    {
        if (std::abs (x[i]) < 0.001f)
        {
            ++quiet;
            continue;
        }
        // A tone also drops below the threshold for a few samples at its zero crossings, so only a
        // run of more than 2000 quiet samples, about 45 ms, counts as a gap. A recording that
        // begins in the middle of a burst skips that burst, since no gap came before it.
        if (quiet > 2000)
        {
            // At 44.1 kHz 132 samples are 3 ms, 882 are 20 ms and 1323 are 30 ms, so the body
            // window runs from 20 to 50 ms.
            sum += 20.0 * std::log10 (rms (i, 132) / rms (i + 882, 1323));
            ++count;
            // Jumps over most of the burst just measured; the remaining samples only reset the
            // quiet counter.
            i += 2000;
        }
        quiet = 0;
    }
    // With no burst found there is nothing to average; a value far below a real reading is
    // returned instead of dividing by zero.
    return count > 0 ? sum / count : -1000.0;
}
} // namespace effecttabstest

using namespace effecttabstest;

// One control per tab moved through its widget, heard on the recording device against what
// the effect's settings say; Ctrl+Z brings the text and the measured figure back.
TEST (DspEffectTabsSound, EachTabIsHeard)
{
    // Declared before the rig, because locals are destroyed in reverse order: the engine that
    // plays the files goes first, the directory object last.
    TempDir dir;
    PanelRig p (16.0);
    auto& e = p.rig.engine;
    const auto tone = trackFor (writeTone (dir.file ("tone.wav"), 60.0));
    const auto bursts = trackFor (writeBursts (dir.file ("bursts.wav"), 60.0));
    std::cout << "tab | control | before | after | after undo\n";

    // Psychoacoustic EQ, flat target: the tone follows the global gain.
    {
        auto& c = tab<PsychoacousticTargetEQControl> (p, 1);
        ASSERT_TRUE (e.playMusicFile (tone, 0, nullptr));
        ASSERT_TRUE (waitForBlocks (p.rig, 8));
        flip (c.powerSwitch);
        ASSERT_FALSE (e.psychoacousticEQ.bypassed.load());
        const double before = measuredGainDb (p.rig);
        EXPECT_NEAR (-3.0, before, 0.2);
        // Taken after the power switch, which is not an undo step, so one Ctrl+Z reverts the drag
        // alone and must lead back to exactly this text.
        const auto text = p.state();
        dragSlider (c.globalGainFader.slider, 0.75, 0.25);
        const double after = measuredGainDb (p.rig);
        EXPECT_NEAR (e.psychoacousticEQ.getParameters().globalGain, after, 0.2);
        // Checked twice: against the processor's own setting and against a fixed -9 dB, so a fader
        // that wrote the wrong gain could not pass just because the sound agrees with it.
        EXPECT_NEAR (-9.0, after, 0.2);
        pressKey (*p.panel, ctrl, 'Z');
        EXPECT_TRUE (sameText (text, p.state()));
        const double undone = measuredGainDb (p.rig);
        EXPECT_NEAR (before, undone, 0.2);
        std::cout << "psycho EQ | global gain -3 -> -9 dB | " << before << " | " << after << " | " << undone << "\n";
        // Switched off again so that the next effect is measured alone.
        flip (c.powerSwitch);
    }
    // Tube: more drive, more second and third harmonic.
    {
        auto& c = tab<TubeSaturationControl> (p, 3);
        flip (c.powerSwitch);
        // Sets a low drive as the starting point. The state text is read after this drag, so
        // undoing the second drag returns to 0.1 and not to the default.
        dragSlider (c.driveFader.slider, 0.5, 0.1);
        const double before = harmonicsDb (p.rig);
        const auto text = p.state();
        dragSlider (c.driveFader.slider, 0.1, 1.0);
        const double after = harmonicsDb (p.rig);
        EXPECT_GT (after, before + 6.0);
        pressKey (*p.panel, ctrl, 'Z');
        EXPECT_TRUE (sameText (text, p.state()));
        const double undone = harmonicsDb (p.rig);
        EXPECT_NEAR (before, undone, 1.0);
        std::cout << "tube | drive 0.1 -> 1.0, H2+H3 dB | " << before << " | " << after << " | " << undone << "\n";
        flip (c.powerSwitch);
    }
    // DSEE, "Speech": the 1 kHz level with the effect at half wet, then with Wet at 0 the dry
    // tone alone.
    {
        auto& c = tab<DSEEControl> (p, 2);
        flip (c.powerSwitch);
        choose (c.presetBox, 3);
        const double before = measuredGainDb (p.rig);
        const auto text = p.state();
        dragSlider (c.wetFader.slider, 0.5, 0.0);
        // The end of the travel must give exactly zero; with any wet signal left, the level would
        // not be that of the dry tone alone.
        ASSERT_EQ (0.0f, e.dsee.getParameters().wetLevel);
        const double after = measuredGainDb (p.rig);
        EXPECT_NEAR (0.0, after, 0.1);
        pressKey (*p.panel, ctrl, 'Z');
        EXPECT_TRUE (sameText (text, p.state()));
        const double undone = measuredGainDb (p.rig);
        EXPECT_NEAR (before, undone, 0.1);
        std::cout << "dsee | Speech, wet 0.5 -> 0, 1 kHz dB | " << before << " | " << after << " | " << undone << "\n";
        flip (c.powerSwitch);
    }
    // Transient shaper: more attack, a louder onset against the body of each burst.
    {
        auto& c = tab<TransientShaperControl> (p, 5);
        // Changes from the steady tone to the bursts, since an attack control needs repeated
        // onsets to act on.
        ASSERT_TRUE (e.playMusicFile (bursts, 0, nullptr));
        ASSERT_TRUE (waitForBlocks (p.rig, 8));
        flip (c.powerSwitch);
        const double before = onsetDb (p.rig);
        const auto text = p.state();
        dragSlider (c.attackFader.slider, 0.5, 0.9);
        const double after = onsetDb (p.rig);
        EXPECT_GT (after, before + 2.0);
        pressKey (*p.panel, ctrl, 'Z');
        EXPECT_TRUE (sameText (text, p.state()));
        const double undone = onsetDb (p.rig);
        EXPECT_NEAR (before, undone, 0.5);
        std::cout << "transient | attack 0 -> +12 dB, onset/body dB | " << before << " | " << after << " | " << undone << "\n";
    }
}
