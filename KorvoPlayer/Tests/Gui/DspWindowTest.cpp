#include <gtest/gtest.h>
#include <dlfcn.h>
#include "Audio/EngineRig.h"
#include "Audio/SimulatedDevices.h"
#include "DSP/DSPConfigManager.h"
#include "DSP/EqualizerProcessor.h"
#include "UI/AudioEffectsPopup.h"
#include "UI/MainComponent.h"
#include "UI/MenuCommandManager.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EqualizerControl.h"
#include "UI/DspWindow/RotationGizmo.h"
#include "WindowTestKit.h"
#include "DspPanelRig.h"

using namespace korvotest;


using namespace dspwindowtest;

// Every edit made through the window's widgets is one step: Ctrl+Z brings back the state text
// from before it byte for byte, Ctrl+Y the text after it.
TEST (DspWindow, EachWidgetEditIsOneStepThatUndoRestoresExactly)
{
    PanelRig p;
    auto& eq = p.eq();
    auto& band = *eq.bandControls[5];
    struct Edit
    {
        const char* name;
        std::function<void()> apply;
    };
    const Edit edits[] = {
        { "master fader drag", [&] { dragSlider (eq.masterSlider, 0.5, 0.25); } },
        { "band gain drag", [&] { dragSlider (band.gainSlider, 0.5, 0.75); } },
        { "band Q drag", [&] { dragSlider (band.qSlider, 0.5, 0.8); } },
        { "graph drag", [&] {
              eq.display.mouseDown (eventAt (eq.display, { 300.0f, 60.0f }));
              for (float x = 300.0f; x < 400.0f; x += 10.0f)
                  eq.display.mouseDrag (eventAt (eq.display, { x, 50.0f }));
              eq.display.mouseUp (eventAt (eq.display, { 400.0f, 50.0f }));
          } },
        { "built-in preset", [&] { eq.presetBox.setSelectedItemIndex (3, juce::sendNotificationSync); } },
        { "phase mode", [&] { eq.phaseBox.setSelectedItemIndex (4, juce::sendNotificationSync); } },
        { "band enable", [&] { clickButton (band.enableButton); } },
        { "frequency field", [&] { band.freqEditor.setText ("2.5k", juce::dontSendNotification); band.freqEditor.commit(); } },
        { "reset", [&] { clickButton (eq.resetButton); } },
    };
    for (auto& e : edits)
    {
        SCOPED_TRACE (e.name);
        const auto before = p.state();
        const int stepsBefore = p.steps();
        e.apply();
        const auto after = p.state();
        ASSERT_FALSE (before == after);
        EXPECT_EQ (stepsBefore + 1, p.steps());
        EXPECT_TRUE (pressKey (*p.panel, ctrl, 'Z'));
        EXPECT_TRUE (sameText (before, p.state()));
        EXPECT_TRUE (pressKey (*p.panel, ctrl, 'Y'));
        EXPECT_TRUE (sameText (after, p.state()));
        EXPECT_TRUE (pressKey (*p.panel, ctrl | shift, 'Z'));
        EXPECT_TRUE (sameText (after, p.state())); // nothing left to redo
    }
    // Undo also refreshed the widgets: the master fader shows the restored gain.
    pressKey (*p.panel, ctrl, 'Z');
    EXPECT_NEAR (eq.masterSlider.getValue(), eq.getMasterDb(), 0.05);
}

TEST (DspWindow, OnlyCtrlZAndCtrlYOrCtrlShiftZAreTaken)
{
    PanelRig p;
    const auto start = p.state();
    dragSlider (p.eq().masterSlider, 0.5, 0.3);
    const auto edited = p.state();
    const struct { int mods; int key; bool taken; const char* expect; } keys[] = {
        { alt | ctrl, 'Z', false, "edited" }, { 0, 'Z', false, "edited" }, { shift, 'Z', false, "edited" },
        { ctrl, 'z', true, "start" },         { ctrl, 'y', true, "edited" }, { ctrl, 'Z', true, "start" },
        { ctrl | shift, 'Z', true, "edited" },
    };
    for (auto& k : keys)
    {
        SCOPED_TRACE (juce::String (k.mods) + " " + juce::String::charToString ((juce::juce_wchar) k.key));
        EXPECT_EQ (k.taken, pressKey (*p.panel, k.mods, k.key));
        EXPECT_TRUE (sameText (juce::String (k.expect) == "start" ? start : edited, p.state()));
    }
}

TEST (DspWindow, ThirtyOneEditsKeepThirtyAndANewEditDropsRedo)
{
    PanelRig p;
    auto& master = p.eq().masterSlider;
    std::vector<juce::String> states { p.state() };
    for (int i = 1; i <= 31; ++i)
    {
        dragSlider (master, 0.5, 0.5 + 0.01 * i, 2);
        states.push_back (p.state());
    }
    EXPECT_EQ (30, p.steps());
    int undone = 0;
    while (p.panel->getUndoManager().canUndo() && undone < 40)
    {
        pressKey (*p.panel, ctrl, 'Z');
        ++undone;
    }
    EXPECT_EQ (30, undone);
    EXPECT_TRUE (sameText (states[1], p.state())); // the first edit cannot be undone

    pressKey (*p.panel, ctrl, 'Y');
    pressKey (*p.panel, ctrl, 'Y');
    dragSlider (master, 0.5, 0.1, 2);
    EXPECT_FALSE (p.panel->getUndoManager().canRedo());
}

namespace dspwindowtest
{
// A tab-like control with one fader on the equaliser's master gain.
struct ProbeControl : DSPControl
{
    explicit ProbeControl (EqualizerProcessor& e) : eq (e) {}
    void updateParameters() override
    {
        ++updates;
        eq.setMasterGain ((float) fader.slider.getValue());
    }
    EqualizerProcessor& eq;
    FaderControl fader;
    int updates = 0;
};
} // namespace dspwindowtest

// A fader bound for gestures records one step per press and release; one bound with an undo
// scope records each value change; a press that changes nothing records nothing; a control
// outside any DSP window records nothing.
TEST (DspWindow, FaderGesturesAndUndoScopes)
{
    PanelRig p;
    auto& host = *p.panel->getTab (0); // any component inside the window
    struct Case
    {
        const char* name;
        bool scoped, inside;
        double to;
        int steps;
    };
    const Case cases[] = {
        { "gesture", false, true, 0.9, 1 },
        { "gesture, back to the start", false, true, 0.5, 0 },
        { "undo scope", true, true, 0.9, 10 },
        { "outside the window", false, false, 0.9, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProbeControl probe (p.rig.engine.equalizer);
        if (c.scoped)
            probe.setupFaderWithUndoScope (probe.fader, "Gain", -12.0, 12.0, 0.1, 0.0, FaderType::Decibels, FaderStyle::Cap);
        else
            probe.setupFader (probe.fader, "Gain", -12.0, 12.0, 0.1, 0.0, FaderType::Decibels, FaderStyle::Cap);
        if (c.inside)
            host.addAndMakeVisible (probe);
        probe.setBounds (0, 0, 120, 300);
        probe.fader.setBounds (0, 0, 120, 300);
        const auto start = p.state();
        const int before = p.steps();
        // The last move comes back to `to`: the drag ends with a move to its own end.
        if (c.to == 0.5)
        {
            auto& s = probe.fader.slider;
            const float mid = (float) s.getHeight() / 2.0f;
            s.mouseDown (eventAt (s, { 18.0f, mid }));
            s.mouseDrag (eventAt (s, { 18.0f, mid - 40.0f }));
            s.mouseDrag (eventAt (s, { 18.0f, mid }));
            s.mouseUp (eventAt (s, { 18.0f, mid }));
        }
        else
        {
            dragSlider (probe.fader.slider, 0.5, c.to, 10);
            EXPECT_EQ (10, probe.updates);
        }
        EXPECT_EQ (before + c.steps, p.steps());
        if (c.steps > 0)
        {
            for (int i = 0; i < c.steps; ++i)
                pressKey (*p.panel, ctrl, 'Z');
            EXPECT_TRUE (sameText (start, p.state()));
        }
        host.removeChildComponent (&probe);
        p.panel->getUndoManager().clearUndoHistory();
        p.rig.engine.equalizer.setMasterGain (0.0f);
    }
}

// Building the window and running its message loop for two seconds change no effect state.
TEST (DspWindow, BuildingAndIdlingChangeNothing)
{
    EngineRig rig;
    rig.engine.equalizer.bypassed = false;
    rig.engine.equalizer.setBand (3, 345.0f, 4.5f, 2.2f);
    rig.engine.equalizer.setMasterGain (-2.5f);
    rig.engine.equalizer.setPhaseMode (2);
    // With no sound chosen the environment tab picks the first one; here one is chosen already.
    rig.engine.environment.setParameters (EnvironmentProcessor::defaultParameters());
    rig.engine.environment.waitForLoads (5000);
    const auto before = DSPConfigManager::serializeToString (*rig.engine.effectBank);
    {
        DSPPanel panel (rig.engine);
        panel.setVisible (false);
        runMessageLoopUntil ([] { return false; }, 2000);
        EXPECT_TRUE (sameText (before, DSPConfigManager::serializeToString (*rig.engine.effectBank)));
        EXPECT_EQ (0, panel.getUndoManager().getNumberOfUnitsTakenUpByStoredCommands());
    }
    EXPECT_TRUE (sameText (before, DSPConfigManager::serializeToString (*rig.engine.effectBank)));
}

// Drop indices follow floor((y - 54) / 36) limited to 0..17 with the list at y 108; the row
// lands at the gap; the fixed rows never move.
TEST (DspWindow, SidebarDragMovesTheRowToTheGap)
{
    PanelRig p;
    auto& sidebar = p.panel->getSidebar();
    ASSERT_EQ (108, sidebar.listViewport.getY());
    const struct { int y, index; } indices[] = { { 126, 2 }, { 180, 3 }, { 20, 0 }, { 89, 0 }, { 90, 1 }, { 2000, 17 } };
    for (auto& c : indices)
        EXPECT_EQ (c.index, sidebar.dropIndexForY (c.y)) << c.y;

    struct Move
    {
        int fromRow, toY;
        std::array<int, 17> expected;
    };
    const auto def = DSPChainOrder::defaultOrder();
    const Move moves[] = {
        { 0, 180, { 1, 14, 2, 0, 3, 4, 5, 6, 7, 8, 10, 9, 12, 13, 15, 16, 11 } },  // down: lands at the gap
        { 5, 126, { 0, 1, 4, 14, 2, 3, 5, 6, 7, 8, 10, 9, 12, 13, 15, 16, 11 } },  // up
        { 4, 20, { 3, 0, 1, 14, 2, 4, 5, 6, 7, 8, 10, 9, 12, 13, 15, 16, 11 } },   // above the list: first
        { 2, 2000, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 9, 12, 13, 15, 16, 11, 14 } }, // below: last of 17
        { 2, 126, def },                                                             // onto itself
    };
    for (auto& m : moves)
    {
        SCOPED_TRACE (m.fromRow);
        p.panel->resetChainOrder();
        EngineRig::pump (20);
        auto* row = sidebar.items[m.fromRow];
        row->mouseDown (eventAt (*row, { 5.0f, 18.0f }));
        ASSERT_TRUE (row->dragging);
        const auto rowPoint = row->getLocalPoint (&sidebar, juce::Point<int> (5, m.toY)).toFloat();
        row->mouseDrag (eventAt (*row, rowPoint));
        EXPECT_NE (nullptr, sidebar.dragGhost);
        row->mouseUp (eventAt (*row, rowPoint));
        EXPECT_EQ (nullptr, sidebar.dragGhost);
        EXPECT_EQ (m.expected, p.order());
        EngineRig::pump (20);
        const auto ids = p.rowIds();
        EXPECT_EQ (std::vector<int> (m.expected.begin(), m.expected.end()), std::vector<int> (ids.begin(), ids.begin() + 17));
        EXPECT_EQ (17, ids[17]);
        EXPECT_EQ (18, ids[18]);
    }

    // A press outside the grip selects without dragging; the fixed rows cannot be dragged.
    auto* fixed = sidebar.items[17];
    fixed->mouseDown (eventAt (*fixed, { 5.0f, 18.0f }));
    EXPECT_FALSE (fixed->dragging);
    EXPECT_EQ (17, p.panel->getCurrentTabIndex());
    auto* row = sidebar.items[3];
    row->mouseDown (eventAt (*row, { 60.0f, 18.0f }));
    EXPECT_FALSE (row->dragging);
    EXPECT_EQ (row->itemId, p.panel->getCurrentTabIndex());

    p.panel->moveInChain (0, 9);
    clickButton (sidebar.resetButton);
    EXPECT_EQ (def, p.order());
}

// Undo restores the chain order kept in its snapshot; the rows follow at once, so the next drag
// moves the row the user sees.
TEST (DspWindow, UndoRebuildsTheSidebarSoTheNextDragMovesTheRowShown)
{
    PanelRig p;
    auto& sidebar = p.panel->getSidebar();
    dragSlider (p.eq().masterSlider, 0.5, 0.4); // a step whose snapshots hold the default order
    p.panel->moveInChain (0, 5);                // no step
    EngineRig::pump (20);
    ASSERT_NE (DSPChainOrder::defaultOrder(), p.order());

    pressKey (*p.panel, ctrl, 'Z');
    ASSERT_EQ (DSPChainOrder::defaultOrder(), p.order());
    const auto ids = p.rowIds();
    const auto order = p.order();
    EXPECT_EQ (std::vector<int> (order.begin(), order.end()), std::vector<int> (ids.begin(), ids.begin() + 17));

    auto* row = sidebar.items[1];
    const int shown = row->itemId;
    row->mouseDown (eventAt (*row, { 5.0f, 18.0f }));
    const auto target = row->getLocalPoint (&sidebar, juce::Point<int> (5, 216)).toFloat();
    row->mouseDrag (eventAt (*row, target));
    row->mouseUp (eventAt (*row, target));
    EXPECT_EQ (shown, p.order()[4]); // drop index floor ((216 - 54) / 36) = 4
}

// The power switch lights the sidebar dot and writes the state file; it records no step.
TEST (DspWindow, PowerSwitchLightsTheDotAndSaves)
{
    PanelRig p;
    const auto file = p.rig.engine.dspConfigManager.getConfigFile();
    file.deleteFile();
    auto& eq = p.eq();
    const bool wasOn = eq.powerSwitch.isOn();
    eq.powerSwitch.mouseDown (eventAt (eq.powerSwitch, { 10.0f, 10.0f }));
    EXPECT_EQ (wasOn, p.rig.engine.equalizer.bypassed.load());
    for (auto* row : p.panel->getSidebar().items)
        if (row->itemId == 0)
            EXPECT_EQ (! wasOn, row->active);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (0, p.steps());

    // The placeholder tabs switch their effects too.
    auto* air = p.panel->getControl (14);
    ASSERT_NE (nullptr, air);
    const bool airOn = air->powerSwitch.isOn();
    air->powerSwitch.mouseDown (eventAt (air->powerSwitch, { 10.0f, 10.0f }));
    EXPECT_EQ (airOn, p.rig.engine.air.bypassed.load());
    EXPECT_EQ (nullptr, p.panel->getControl (13)->powerHook);
}

TEST (DspWindow, TabSelectionAndCloseKeepThePanel)
{
    PanelRig p;
    p.panel->selectTab (7);
    EXPECT_EQ (7, p.panel->getCurrentTabIndex());
    p.panel->selectTab (19);
    p.panel->selectTab (-1);
    EXPECT_EQ (7, p.panel->getCurrentTabIndex());
    EXPECT_EQ (p.panel->getTab (7), p.panel->getCurrentTab());

    const auto dsp = p.rig.engine.dspConfigManager.getConfigFile();
    const auto plugins = p.panel->getPluginConfigFile();
    dsp.deleteFile();
    plugins.deleteFile();
    p.panel->closeButtonPressed();
    EXPECT_TRUE (dsp.existsAsFile());
    EXPECT_TRUE (plugins.existsAsFile());
    EXPECT_FALSE (p.panel->isVisible());
    EXPECT_EQ (7, p.panel->getCurrentTabIndex());

    // A short window scrolls a tall tab and keeps the 36-pixel description strip.
    p.panel->setSize (1000, 620);
    p.panel->selectTab (0);
    auto* tab = p.panel->getTab (0);
    EXPECT_EQ (36, tab->descriptionLabel.getHeight());
    EXPECT_EQ (820, tab->content->getHeight());
    EXPECT_LT (tab->viewport.getHeight(), 820);
}

// Direct: the switch asks the owner; the engine's answer reaches the switch and dims the dots.
TEST (DspWindow, DirectSwitchGoesThroughTheEngine)
{
    PanelRig p;
    p.panel->onDirectToggled = [&p] (bool on) { p.rig.engine.setExclusivePassthrough (on); };
    auto& sidebar = p.panel->getSidebar();
    sidebar.directSwitch.mouseDown (eventAt (sidebar.directSwitch, { 5.0f, 5.0f }));
    EXPECT_TRUE (p.rig.engine.dspSource->passthrough.load());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return sidebar.directOn; }, 2000));
    for (auto* row : sidebar.items)
        EXPECT_TRUE (row->dimmed);
    p.rig.engine.setExclusivePassthrough (false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! sidebar.directOn; }, 2000));
    EXPECT_FALSE (sidebar.directSwitch.isOn());
}

// A typed frequency is read in Hz, "k" or "K" meaning kHz; the field's own text is never read
// back, so an unedited field keeps 1234 Hz although it shows "1.2 kHz".
TEST (DspWindow, BandFrequencyFieldCommits)
{
    PanelRig p;
    auto& eq = p.rig.engine.equalizer;
    auto& band = *p.eq().bandControls[5];
    const struct { const char* typed; double expected; const char* shown; } cases[] = {
        { "1234", 1234.0, "1.2 kHz" }, { "1.5k", 1500.0, "1.5 kHz" }, { "2 K", 2000.0, "2.0 kHz" },
        { "440 Hz", 440.0, "440 Hz" }, { "12.5 kHz", 12500.0, "12.5 kHz" }, { "5", 20.0, "20 Hz" },
        { "30000", 20000.0, "20.0 kHz" }, { "abc", 20000.0, "20.0 kHz" }, { "", 20000.0, "20.0 kHz" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        band.freqEditor.setText (c.typed, juce::dontSendNotification);
        band.freqEditor.commit();
        EXPECT_NEAR (c.expected, eq.getBand (5).frequency, 0.01);
        EXPECT_EQ (juce::String (c.shown), band.freqEditor.getText());
    }

    eq.setBandFrequency (5, 1234.0f);
    band.updateFromProcessor();
    ASSERT_EQ ("1.2 kHz", band.freqEditor.getText());
    const int steps = p.steps();
    band.freqEditor.commit(); // focus leaves without an edit
    band.freqEditor.commit();
    EXPECT_FLOAT_EQ (1234.0f, eq.getBand (5).frequency);
    EXPECT_EQ (steps, p.steps());
}

// A device that refuses to open is reported and the box goes back to the device that plays.
TEST (DspWindow, RefusedDeviceIsReportedAndTheBoxShowsTheOpenOne)
{
    struct RefusingDevice : SimDevice
    {
        using SimDevice::SimDevice;
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return "device busy"; }
    };
    struct Type : SimDeviceType
    {
        using SimDeviceType::SimDeviceType;
        juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& in) override
        {
            if (output == "Broken")
                return new RefusingDevice (output, getTypeName(), rates);
            return SimDeviceType::createDevice (output, in);
        }
    };
    TempDir dir;
    PlaybackEngine engine;
    engine.outputProfiles.profilesFile = dir.file ("output_device_profiles.xml");
    engine.deviceManager.addAudioDeviceType (std::make_unique<Type> ("TestOut", juce::StringArray { "Desk", "Phones", "Broken" }, "Desk"));
    engine.initialise();
    EngineRig::pump();
    {
        DSPPanel panel (engine);
        auto& box = panel.getSidebar().deviceSelector;
        ASSERT_EQ ("Desk", box.getText());
        juce::String reported;
        panel.getSidebar().onDeviceError = [&] (const juce::String& d, const juce::String& e) { reported = d + ": " + e; };

        box.setSelectedItemIndex (2, juce::sendNotificationSync);
        EXPECT_EQ ("Broken: device busy", reported);
        ASSERT_NE (nullptr, engine.deviceManager.getCurrentAudioDevice());
        EXPECT_EQ ("Desk", engine.deviceManager.getCurrentAudioDevice()->getName());
        EXPECT_EQ ("Desk", box.getText());

        // Profiles: each device keeps its own equaliser.
        engine.equalizer.setMasterGain (-4.0f);
        panel.saveDeviceDsp();
        box.setSelectedItemIndex (1, juce::sendNotificationSync);
        ASSERT_EQ ("Phones", engine.deviceManager.getCurrentAudioDevice()->getName());
        engine.equalizer.setMasterGain (-9.0f);
        panel.saveDeviceDsp();
        engine.equalizer.setMasterGain (0.0f);
        panel.loadDeviceDsp();
        EXPECT_NEAR (-9.0f, panel.getEqualizerControl()->getMasterDb(), 0.01);
        box.setSelectedItemIndex (0, juce::sendNotificationSync);
        panel.loadDeviceDsp();
        EXPECT_NEAR (-4.0f, panel.getEqualizerControl()->getMasterDb(), 0.01);
        EXPECT_NEAR (-4.0, panel.getEqualizerControl()->masterSlider.getValue(), 0.01);
    }
    engine.shutdown();
}

namespace dspwindowtest
{
// What the equaliser's own response says the tone's level should be.
double expectedGainDb (PlaybackEngine& e)
{
    auto& eq = e.equalizer;
    if (eq.bypassed.load() || e.dspSource->passthrough.load())
        return 0.0;
    bool anySolo = false;
    for (int i = 0; i < EqualizerProcessor::numBands; ++i)
        anySolo = anySolo || eq.getBand (i).solo;
    double magnitude = eq.getMasterGainLinear();
    for (int i = 0; i < EqualizerProcessor::numBands; ++i)
    {
        const auto b = eq.getBand (i);
        if (! b.bypass && (! anySolo || b.solo))
            magnitude *= EqualizerProcessor::getBandMagnitude (b, (float) toneHz, (float) rate);
    }
    return 20.0 * std::log10 (magnitude);
}
} // namespace dspwindowtest

// Edits made through the widgets are heard at once at the level the equaliser's response
// gives; undoing a recorded step brings back the text and the level from before it.
TEST (DspWindowSound, EditsAreHeardAndUndoBringsTheLevelBack)
{
    TempDir dir;
    const auto autoEq = dir.file ("AutoEQ");
    autoEq.createDirectory();
    autoEq.getChildFile ("Acme.txt").replaceWithText (
        "\"Model One\",\"Preamp: -4.5 dB\\nFilter 1: ON PK Fc 1000 Hz Gain 5.0 dB Q 1.40\\nFilter 2: ON LSC Fc 105 Hz Gain 3.0 dB Q 0.70\"\n");
    autoEq.getChildFile ("Brandless.txt").replaceWithText ("\"only three quotes\",\"\n");
    EqualizerControl::loadAutoEQDataFrom (autoEq);

    PanelRig p (4.0);
    auto& e = p.rig.engine;
    p.panel->onDirectToggled = [&e] (bool on) { e.setExclusivePassthrough (on); };
    p.eq().populateBrandBox();
    ASSERT_TRUE (e.playMusicFile (trackFor (writeTone (dir.file ("tone.wav"), 60.0)), 0, nullptr));
    ASSERT_TRUE (waitForBlocks (p.rig, 8));

    auto& eq = p.eq();
    auto& band = *eq.bandControls[5]; // the 1 kHz peak
    auto& sidebar = p.panel->getSidebar();
    struct Edit
    {
        const char* name;
        bool recorded;
        std::function<void()> apply;
    };
    const Edit edits[] = {
        { "power on", false, [&] { eq.powerSwitch.mouseDown (eventAt (eq.powerSwitch, { 5.0f, 5.0f })); } },
        { "band gain", true, [&] { dragSlider (band.gainSlider, 0.5, 0.8); } },
        { "graph drag to 1 kHz, +6 dB", true, [&] {
              const auto plot = EQDisplay::plotFor (eq.display.getWidth(), eq.display.getHeight());
              const juce::Point<float> target (plot.xFor (toneHz), plot.yFor (6.0));
              eq.display.mouseDown (eventAt (eq.display, target.translated (-30.0f, 10.0f)));
              eq.display.mouseDrag (eventAt (eq.display, target));
              eq.display.mouseUp (eventAt (eq.display, target));
          } },
        { "master", true, [&] { dragSlider (eq.masterSlider, 0.5, 0.375); } },
        { "preset", true, [&] { eq.presetBox.setSelectedItemIndex (4, juce::sendNotificationSync); } },
        { "AutoEQ fixture", true, [&] {
              eq.presetBox.setSelectedItemIndex (0, juce::sendNotificationSync);
              eq.brandBox.setSelectedItemIndex (1, juce::sendNotificationSync); // no models: nothing applied
              eq.brandBox.setSelectedItemIndex (0, juce::sendNotificationSync);
          } },
        { "linear phase", true, [&] { eq.phaseBox.setSelectedItemIndex (4, juce::sendNotificationSync); } },
        { "reorder", false, [&] { p.panel->moveInChain (0, 6); } },
        { "Direct on", false, [&] { sidebar.directSwitch.mouseDown (eventAt (sidebar.directSwitch, { 5.0f, 5.0f })); } },
        { "Direct off", false, [&] { sidebar.directSwitch.mouseDown (eventAt (sidebar.directSwitch, { 5.0f, 5.0f })); } },
        { "power off", false, [&] { eq.powerSwitch.mouseDown (eventAt (eq.powerSwitch, { 5.0f, 5.0f })); } },
    };

    double level = measuredGainDb (p.rig);
    EXPECT_NEAR (0.0, level, 0.1);
    std::cout << "edit | measured dB | response dB | after undo dB (before) | after redo dB\n";
    for (auto& edit : edits)
    {
        SCOPED_TRACE (edit.name);
        const auto beforeText = p.state();
        const double beforeLevel = level;
        const int steps = p.steps();
        edit.apply();
        EngineRig::pump (10);
        level = measuredGainDb (p.rig);
        const double expected = expectedGainDb (e);
        EXPECT_NEAR (expected, level, 0.1);
        EXPECT_EQ (steps + (edit.recorded ? 1 : 0), p.steps());
        std::cout << edit.name << " | " << juce::String (level, 3) << " | " << juce::String (expected, 3);
        if (edit.recorded)
        {
            const auto afterText = p.state();
            pressKey (*p.panel, ctrl, 'Z');
            EXPECT_TRUE (sameText (beforeText, p.state()));
            const double undone = measuredGainDb (p.rig);
            EXPECT_NEAR (beforeLevel, undone, 0.01);
            pressKey (*p.panel, ctrl, 'Y');
            EXPECT_TRUE (sameText (afterText, p.state()));
            const double redone = measuredGainDb (p.rig);
            EXPECT_NEAR (level, redone, 0.01);
            std::cout << " | " << juce::String (undone, 3) << " (" << juce::String (beforeLevel, 3) << ") | " << juce::String (redone, 3);
        }
        std::cout << std::endl;
    }
    EXPECT_EQ ("Acme", e.equalizer.autoEQBrand);
    EXPECT_EQ ("Model One", e.equalizer.autoEQModel);
    EXPECT_EQ (2, eq.brandBox.getNumItems());
}

// The window the main window built hidden at start-up is the one every way of opening it shows:
// the DSP button, the effect popup's button and the "Open DSP" command; closing only hides it
// and reopening shows the tab left open.
TEST (DspWindowPaths, EveryWayShowsTheWindowBuiltAtStartUp)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the window is shown on a display";
    auto mc = makeLoadedMainComponent();
    ASSERT_NE (nullptr, mc);
    auto* panel = mc->getDspPanel();
    ASSERT_NE (nullptr, panel);
    EXPECT_FALSE (panel->isVisible());
    EXPECT_FALSE (panel->isOnDesktop());

    const std::pair<const char*, std::function<void()>> paths[] = {
        { "DSP button", [&] { mc->getBottomBar().dspButton.triggerClick(); } },
        { "popup button", [&] { mc->getAudioEffectPopup()->getOpenDspButton().triggerClick(); } },
        { "command", [&] { mc->getMenuCommandManager()->perform (MenuCommandManager::openDsp); } },
    };
    bool first = true;
    for (auto& [name, open] : paths)
    {
        SCOPED_TRACE (name);
        open();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return panel->isShowing(); }, 5000));
        EXPECT_EQ (panel, mc->getDspPanel());
        if (std::exchange (first, false))
            panel->selectTab (3);
        EXPECT_EQ (3, panel->getCurrentTabIndex());
        panel->closeButtonPressed();
        EXPECT_FALSE (panel->isVisible());
    }

    // The popup's "Add Plugin" goes through the window's own dialog.
    int asked = 0;
    panel->choosePluginSeam = [&asked] (std::function<void (juce::File)>) { ++asked; };
    mc->getAudioEffectPopup()->getAddPluginButton().triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return asked == 1; }, 2000));
}

namespace dspwindowtest
{
const juce::File testBundle { KORVO_TEST_VST3_BUNDLE };

// Blocks the copy of the test effect in `bundle` processed before it was prepared (-1 when its
// library is not loaded).
int unpreparedFlipGainBlocks (const juce::File& bundle)
{
    const auto so = bundle.getChildFile ("Contents/x86_64-linux/" + bundle.getFileNameWithoutExtension() + ".so");
    void* handle = ::dlopen (so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return -1;
    using Fn = int (*)();
    auto fn = reinterpret_cast<Fn> (::dlsym (handle, "korvoFlipGainUnpreparedBlocks"));
    const int n = fn != nullptr ? fn() : -1;
    ::dlclose (handle);
    return n;
}
} // namespace dspwindowtest

// A VST3 bundle added through the window's dialog is copied into the Plugins folder, hosted
// prepared (the effect never runs unprepared while the device plays), heard in the chain and
// kept with its state in plugin_config.xml; a second copy is numbered; a folder without a plug-in
// adds nothing and says nothing.
TEST (DspWindowPlugins, AddedThroughTheDialogIsPreparedHeardAndSaved)
{
    ASSERT_TRUE (testBundle.isDirectory()) << "build korvo_test_flipgain";
    TempDir dir;
    PanelRig p (8.0);
    auto& e = p.rig.engine;
    const auto pluginsFolder = p.panel->getPluginsDirectory();
    pluginsFolder.deleteRecursively();
    juce::StringArray warnings;
    p.panel->warningSeam = [&] (const juce::String& t, const juce::String& m) { warnings.add (t + ": " + m); };
    juce::File offered;
    p.panel->choosePluginSeam = [&] (std::function<void (juce::File)> done) { done (offered); };
    int changed = 0;
    p.panel->onPluginsChanged = [&] { ++changed; };

    ASSERT_TRUE (e.playMusicFile (trackFor (writeTone (dir.file ("tone.wav"), 30.0)), 0, nullptr));
    ASSERT_TRUE (waitForBlocks (p.rig, 8));
    EXPECT_NEAR (0.0, measuredGainDb (p.rig), 0.1);

    offered = testBundle;
    p.panel->addExternalPlugin();
    ASSERT_EQ (1, (int) e.pluginManager.plugins.size());
    EXPECT_TRUE (pluginsFolder.getChildFile ("KorvoFlipGain.vst3").isDirectory());
    EXPECT_EQ (pluginsFolder.getChildFile ("KorvoFlipGain.vst3"), e.pluginManager.plugins[0]->file);
    EXPECT_EQ (1, changed);
    const double level = measuredGainDb (p.rig);
    std::cout << "FlipGain at its default 0.5 through the chain: " << juce::String (level, 3) << " dB" << std::endl;
    EXPECT_NEAR (20.0 * std::log10 (0.5), level, 0.1);
    EXPECT_EQ (0, unpreparedFlipGainBlocks (pluginsFolder.getChildFile ("KorvoFlipGain.vst3")));

    auto xml = juce::parseXML (p.panel->getPluginConfigFile());
    ASSERT_NE (nullptr, xml);
    auto* entry = xml->getChildByName ("Plugin");
    ASSERT_NE (nullptr, entry);
    EXPECT_EQ ("1", entry->getStringAttribute ("enabled"));
    EXPECT_TRUE (entry->getStringAttribute ("state").isNotEmpty());

    p.panel->addExternalPlugin();
    EXPECT_TRUE (pluginsFolder.getChildFile ("KorvoFlipGain (2).vst3").isDirectory());
    EXPECT_EQ (2, (int) e.pluginManager.plugins.size());
    // Two flips at 0.5: +0.25 overall.
    EXPECT_NEAR (20.0 * std::log10 (0.25), measuredGainDb (p.rig), 0.1);
    EXPECT_EQ (0, unpreparedFlipGainBlocks (pluginsFolder.getChildFile ("KorvoFlipGain (2).vst3")));

    const auto empty = dir.file ("Nothing.vst3");
    empty.getChildFile ("Contents").createDirectory();
    offered = empty;
    EXPECT_EQ (DSPPanel::PluginAddResult::noPluginFound, p.panel->addPluginFrom (empty));
    EXPECT_EQ (2, (int) e.pluginManager.plugins.size());
    EXPECT_TRUE (pluginsFolder.getChildFile ("Nothing.vst3").isDirectory());
    EXPECT_TRUE (warnings.isEmpty()) << warnings.joinIntoString ("\n");

    offered = juce::File(); // cancelled
    p.panel->addExternalPlugin();
    EXPECT_EQ (2, (int) e.pluginManager.plugins.size());

    offered = dir.file ("missing.vst3");
    EXPECT_EQ (DSPPanel::PluginAddResult::copyFailed, p.panel->addPluginFrom (offered));
    EXPECT_EQ (1, warnings.size());
    pluginsFolder.deleteRecursively();
}

// Ring, head and orbit drags, their limits, the double-click reset and the disabled state.
TEST (RotationGizmo, DragsLimitsAndReset)
{
    RotationGizmo gizmo;
    gizmo.setBounds (0, 0, 300, 300);
    EXPECT_EQ (juce::String::fromUTF8 ("Yaw 0\xc2\xb0  Pitch 0\xc2\xb0  Roll 0\xc2\xb0"), gizmo.valueLabel.getText());
    std::vector<std::array<float, 3>> calls;
    gizmo.onRotationChanged = [&calls] (float y, float p, float r) { calls.push_back ({ y, p, r }); };
    auto drag = [&gizmo] (juce::Point<float> from, juce::Point<float> by, int steps)
    {
        gizmo.mouseDown (eventAt (gizmo, from));
        for (int i = 1; i <= steps; ++i)
            gizmo.mouseDrag (eventAt (gizmo, from + by * ((float) i / (float) steps)));
        gizmo.mouseUp (eventAt (gizmo, from + by));
    };
    const auto centre = gizmo.gizmoArea.getCentre().toFloat();

    struct Case
    {
        const char* name;
        juce::Point<float> by;
        float yaw, pitch, roll;
    };
    const Case heads[] = {
        { "head 400 px left", { -400.0f, 0.0f }, 180.0f, 0.0f, 0.0f },
        { "and further: no wrap", { -100.0f, 0.0f }, 180.0f, 0.0f, 0.0f },
        { "head 300 px up", { 0.0f, -300.0f }, 180.0f, 90.0f, 0.0f },
    };
    for (auto& c : heads)
    {
        SCOPED_TRACE (c.name);
        drag (centre, c.by, 40);
        EXPECT_NEAR (c.yaw, gizmo.yaw, 0.01f);
        EXPECT_NEAR (c.pitch, gizmo.pitch, 0.01f);
        EXPECT_NEAR (c.roll, gizmo.roll, 0.01f);
    }

    gizmo.setRotation (0.0f, 0.0f, 0.0f);
    gizmo.buildRingGeometry();
    // The pitch ring, grabbed where only it is under the pointer, stops at 90 degrees.
    juce::Point<float> onPitch;
    for (int k = 0; k <= 72; ++k)
    {
        const juce::Point<float> p (gizmo.rings[1][k].sx, gizmo.rings[1][k].sy);
        if (gizmo.findRingAt (p) == 1)
        {
            onPitch = p;
            break;
        }
    }
    ASSERT_NE (juce::Point<float>(), onPitch);
    gizmo.mouseDown (eventAt (gizmo, onPitch));
    ASSERT_EQ (RotationGizmo::PitchRing, gizmo.dragMode);
    const auto direction = gizmo.dragDirection;
    for (int i = 1; i <= 60; ++i)
        gizmo.mouseDrag (eventAt (gizmo, onPitch + direction * (float) (20 * i)));
    gizmo.mouseUp (eventAt (gizmo, onPitch));
    EXPECT_FLOAT_EQ (90.0f, std::abs (gizmo.pitch));
    EXPECT_FLOAT_EQ (0.0f, gizmo.yaw);

    // An orbit (outside rings and head) moves only the camera; the elevation stops at 85.
    const auto before = calls.size();
    const auto label = gizmo.valueLabel.getText();
    drag ({ 6.0f, 6.0f }, { 40.0f, -400.0f }, 20);
    EXPECT_FLOAT_EQ (85.0f, gizmo.viewElevation);
    EXPECT_NEAR (164.0f, gizmo.viewAzimuth, 0.01f);
    EXPECT_EQ (before, calls.size());
    EXPECT_EQ (label, gizmo.valueLabel.getText());

    // A double-click on the label strip does nothing; inside the area it resets once.
    gizmo.mouseDoubleClick (eventAt (gizmo, { 150.0f, 290.0f }));
    EXPECT_EQ (before, calls.size());
    gizmo.mouseDoubleClick (eventAt (gizmo, centre));
    ASSERT_EQ (before + 1, calls.size());
    EXPECT_EQ ((std::array<float, 3> { 0.0f, 0.0f, 0.0f }), calls.back());
    EXPECT_FLOAT_EQ (150.0f, gizmo.viewAzimuth);
    EXPECT_FLOAT_EQ (18.0f, gizmo.viewElevation);

    // Disabled: presses and drags change nothing.
    gizmo.setEnabled (false);
    drag (centre, { -100.0f, 0.0f }, 5);
    EXPECT_FLOAT_EQ (0.0f, gizmo.yaw);
    EXPECT_EQ (before + 1, calls.size());
}
