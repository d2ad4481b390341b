#include <gtest/gtest.h>
#include <dlfcn.h>
#include <future>
#include <optional>
#include <signal.h>
#include <thread>
#include <sys/stat.h>
#include "Audio/EngineRig.h"
#include "Audio/SimulatedDevices.h"
#include "DSP/DSPConfigManager.h"
#include "DSP/EQPresets.h"
#include "DSP/EqualizerProcessor.h"
#include "DSP/HostedPluginList.h"
#include "UI/AudioEffectsPopup.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EqualizerControl.h"
#include "UI/DspWindow/PluginEditorWindow.h"
#include "UI/DspWindow/PluginListControl.h"
#include "UI/DspWindow/RotationGizmo.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "WindowTestKit.h"
#include "PlayerProcess.h"
#include "MainWindowOnJack.h"
#include "DspPanelRig.h"
#include "UI/DspWindow/MonitoringControl.h"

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

// A plain-type fader shows the decimals its step needs (0.041 on a 0.001 step is not "0.0"),
// one at least, four at most; a fader without a step goes by its span.
TEST (DspWindow, PlainValueTextShowsTheDecimalsOfTheStep)
{
    struct Case
    {
        double min, max, interval, value;
        const char* shown;
    };
    const Case cases[] = {
        { 0.02, 0.1, 0.001, 0.04142136, "0.041" },
        { 0.8, 0.99, 0.001, 0.91596559, "0.916" },
        { 0.01, 0.5, 0.001, 0.01, "0.010" },
        { 1.0, 16.0, 0.1, 4.0, "4.0" },
        { 0.0, 100.0, 1.0, 42.0, "42.0" },
        { 0.0, 1.0, 0.25, 0.75, "0.75" },
        { 0.0, 0.01, 0.00001, 0.00123, "0.0012" },
        { 0.0, 0.5, 0.0, 0.1234, "0.123" },
        { 0.0, 5.0, 0.0, 1.234, "1.23" },
        { 0.0, 50.0, 0.0, 12.34, "12.3" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.shown);
        FaderControl fader;
        fader.slider.setRange (c.min, c.max, c.interval);
        fader.setFaderType (FaderType::Plain);
        fader.slider.setValue (c.value, juce::dontSendNotification);
        fader.updateValueText();
        EXPECT_EQ (juce::String (c.shown), fader.valueLabel.getText());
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
        ASSERT_TRUE (korvotest::runPostedMessages (2)); // the rows are built again in a posted step
        auto* row = sidebar.items[m.fromRow];
        row->mouseDown (eventAt (*row, { 5.0f, 18.0f }));
        ASSERT_TRUE (row->dragging);
        const auto rowPoint = row->getLocalPoint (&sidebar, juce::Point<int> (5, m.toY)).toFloat();
        row->mouseDrag (eventAt (*row, rowPoint));
        EXPECT_NE (nullptr, sidebar.dragGhost);
        row->mouseUp (eventAt (*row, rowPoint));
        EXPECT_EQ (nullptr, sidebar.dragGhost);
        EXPECT_EQ (m.expected, p.order());
        ASSERT_TRUE (korvotest::runPostedMessages (2));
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

// A state put in whole from elsewhere (a device's profile, a remote client) may carry another
// chain order: the window's refresh brings the rows to it.
TEST (DspWindow, AStatePutInWholeReordersTheRows)
{
    PanelRig p;
    p.panel->moveInChain (0, 5);
    EngineRig::pump (20);
    const auto moved = p.order();
    const auto state = p.state();
    p.panel->resetChainOrder();
    EngineRig::pump (20);
    ASSERT_EQ (DSPChainOrder::defaultOrder(), p.order());

    DSPConfigManager::deserializeFromString (state, *p.rig.engine.effectBank);
    ASSERT_EQ (moved, p.order());
    p.panel->onDspStateChanged();
    const auto ids = p.rowIds();
    EXPECT_EQ (std::vector<int> (moved.begin(), moved.end()), std::vector<int> (ids.begin(), ids.begin() + 17));
}

// The power switch lights the sidebar dot and writes the state file; it records no step.
// The sidebar and the shown tab are kept as pictures in the window: after each change of what
// they show (selection, an effect switched on, a row dragged with its ghost and drop marker, a
// scrolled or resized list, a tab laid out anew), a frame shows what painting them afresh shows,
// also when the window is not on screen, where moved components mark nothing as changed.
TEST (DspWindow, SidebarAndTabPicturesFollowEveryChange)
{
    PanelRig p;
    p.panel->setSize (1728, 972);
    auto& sidebar = p.panel->getSidebar();
    auto& window = *sidebar.getParentComponent();
    // The part of `c` the window shows, in the window's space.
    auto visibleArea = [&window] (juce::Component& c)
    {
        auto r = window.getLocalArea (&c, c.getLocalBounds());
        for (auto* up = c.getParentComponent(); up != nullptr && up != &window; up = up->getParentComponent())
            r = r.getIntersection (window.getLocalArea (up, up->getLocalBounds()));
        return r;
    };
    auto check = [&] (juce::Component& c, const char* step)
    {
        SCOPED_TRACE (step);
        EngineRig::pump (5);
        const auto area = visibleArea (c);
        ASSERT_FALSE (area.isEmpty());
        juce::Image shown (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        {
            juce::Graphics g (shown);
            g.setOrigin (-area.getPosition());
            g.reduceClipRegion (area);
            window.paintEntireComponent (g, false);
        }
        juce::Image fresh (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        {
            juce::Graphics g (fresh);
            g.setOrigin (window.getLocalPoint (&c, juce::Point<int>()) - area.getPosition());
            c.paintEntireComponent (g, false);
        }
        // A redrawn area's edge can land one level off where a translucent fill is cut by the
        // clip; anything left from an earlier layout is far more.
        EXPECT_LE (korvotest::largestPixelDifference (fresh, shown), 1);
    };
    check (sidebar, "first frame");
    p.panel->selectTab (5);
    check (sidebar, "another tab selected");
    p.rig.engine.tubeSaturation.bypassed = false;
    p.panel->updateAllControlUI();
    check (sidebar, "an effect switched on");
    flip (sidebar.directSwitch);
    check (sidebar, "direct switch");
    auto* row = sidebar.items[1];
    row->mouseDown (eventAt (*row, { 5.0f, 18.0f }));
    const auto target = row->getLocalPoint (&sidebar, juce::Point<int> (5, 300)).toFloat();
    row->mouseDrag (eventAt (*row, target));
    ASSERT_NE (nullptr, sidebar.dragGhost);
    check (sidebar, "row dragged");
    row->mouseDrag (eventAt (*row, target.translated (0.0f, 50.0f)));
    check (sidebar, "row dragged further");
    row->mouseUp (eventAt (*row, target.translated (0.0f, 50.0f)));
    check (sidebar, "row dropped");

    // A longer description (another mode, another language) moves the monitoring picture down.
    p.panel->selectTab (15);
    auto& monitoring = dynamic_cast<MonitoringControl&> (*p.panel->getControl (15));
    check (monitoring, "monitoring tab");
    p.rig.engine.monitoring.setMode (3);
    p.panel->updateAllControlUI();
    monitoring.descriptionLabel.setText (juce::String::repeatedString ("A description long enough to fill many lines. ", 40),
                                         juce::dontSendNotification);
    monitoring.resized();
    const int pictureY = monitoring.visual.getY();
    check (monitoring, "monitoring laid out anew");
    monitoring.descriptionLabel.setText ("Short.", juce::dontSendNotification);
    monitoring.resized();
    EXPECT_LT (monitoring.visual.getY(), pictureY);
    check (monitoring, "monitoring laid out back");
    p.panel->selectTab (18);
    check (*p.panel->getControl (18), "crossover tab");
    p.panel->selectTab (15);
    check (monitoring, "monitoring tab shown again");
    p.panel->selectTab (18);
    check (*p.panel->getControl (18), "crossover tab shown again");
    p.panel->selectTab (15);

    p.panel->setSize (1000, 620);
    check (sidebar, "window made short");
    check (monitoring, "tab in a short window");
    sidebar.listViewport.setViewPosition (0, 120);
    check (sidebar, "list scrolled");
}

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
    EXPECT_EQ (nullptr, p.panel->getControl (13)); // the plug-in list has no power switch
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

// At the smallest size the effect list is taller than its room: the wheel over its rows scrolls
// it down to the last row and back, and a row selected while out of view is scrolled into view.
TEST (DspWindow, ShortSidebarScrollsWithTheWheelAndShowsTheSelectedRow)
{
    PanelRig p;
    auto& sidebar = p.panel->getSidebar();
    auto& list = sidebar.listViewport;
    const auto shown = [&list] (const juce::Component* row)
    {
        const auto view = list.getViewArea();
        return row->getY() >= view.getY() && row->getBottom() <= view.getBottom();
    };
    // The last row selected in a tall window stays in view when the window is made short.
    p.panel->setSize (1300, 860);
    p.panel->selectTab (sidebar.items.getLast()->itemId);
    p.panel->setSize (1000, 620);
    ASSERT_LT (list.getHeight(), sidebar.itemContainer->getHeight());
    EXPECT_TRUE (shown (sidebar.items.getLast()));
    list.setViewPosition (0, 0);

    // The wheel is sent where the window would: to the row under the pointer.
    const auto wheel = [&] (float deltaY)
    {
        const auto at = juce::Point<int> (60, list.getHeight() / 2);
        auto* row = sidebar.itemContainer->getComponentAt (at + list.getViewPosition());
        ASSERT_NE (nullptr, row);
        const juce::MouseWheelDetails details { 0.0f, deltaY, false, false, false };
        row->mouseWheelMove (eventAt (*row, row->getLocalPoint (sidebar.itemContainer.get(), at + list.getViewPosition()).toFloat()),
                             details);
    };
    auto* last = sidebar.items.getLast();
    auto* first = sidebar.items.getFirst();
    EXPECT_FALSE (shown (last));
    for (int i = 0; i < 40 && ! shown (last); ++i)
        wheel (-0.25f);
    EXPECT_TRUE (shown (last));
    for (int i = 0; i < 40 && ! shown (first); ++i)
        wheel (0.25f);
    EXPECT_TRUE (shown (first));

    // Selected from outside the list (a key, the window's owner): the row comes into view.
    for (int id : { last->itemId, first->itemId, sidebar.items[sidebar.items.size() - 3]->itemId })
    {
        SCOPED_TRACE (id);
        p.panel->selectTab (id);
        for (auto* row : sidebar.items)
            if (row->itemId == id)
                EXPECT_TRUE (shown (row));
    }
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

namespace dspwindowtest
{
// Runs what has been posted so far, and what that posts in turn.
void flushMessages()
{
    for (int round = 0; round < 2; ++round)
    {
        auto done = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([done] { done->store (true); });
        runMessageLoopUntil ([done] { return done->load(); }, 5000);
    }
}

// The titles of the boxes now up, which are then closed.
juce::String takeAlerts()
{
    flushMessages();
    juce::StringArray titles;
    while (auto* alert = findVisibleAlert())
    {
        titles.add (alert->getName());
        juce::Component::SafePointer<juce::AlertWindow> gone (alert);
        alert->exitModalState (0);
        runMessageLoopUntil ([gone] { return gone == nullptr || ! gone->isVisible(); }, 5000);
    }
    return titles.joinIntoString (", ");
}

juce::StringArray fileNames (const juce::File& folder)
{
    juce::StringArray names;
    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

bool crlfOnly (const juce::String& text)
{
    return text.contains ("\r\n") && ! text.replace ("\r\n", "").containsAnyOf ("\r\n");
}
} // namespace dspwindowtest

// Save asks for a name and writes one preset file under it (the name made legal, trimmed); an
// empty name is refused with a message, Cancel writes nothing, the same name again replaces the
// file. The presets are listed after the built-in ones; saving records no undo step.
TEST (DspWindowPresets, SaveWritesOneFileNamedAfterThePreset)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the dialogs are shown on a display";
    auto [home, p, eq, proc, folder] = PresetRig();
    ASSERT_TRUE (folder.isAChildOf (home.home.get()));

    struct Case
    {
        const char* typed;
        const char* button;
        const char* file; // the file written, or nullptr
        const char* name; // its name attribute
        const char* message;
    };
    const Case cases[] = {
        { "My Curve", "OK", "My Curve.xml", "My Curve", "" },
        { "  Spaced  ", "OK", "Spaced.xml", "Spaced", "" },
        { "a/b:c", "OK", "abc.xml", "a/b:c", "" },
        { "", "OK", nullptr, nullptr, "SavePreset" },
        { "   ", "OK", nullptr, nullptr, "SavePreset" },
        { "Not Saved", "Cancel", nullptr, nullptr, "" },
        { "My Curve", "OK", "My Curve.xml", "My Curve", "" }, // replaces the first
    };
    juce::StringArray expectedFiles;
    int n = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.typed + "\" " + c.button);
        ++n;
        proc.setMasterGain (-1.5f * (float) n);
        for (int i = 0; i < 12; ++i)
            proc.setBandGain (i, (float) ((i * 7 + n * 3) % 25 - 12) * 0.5f);
        eq.updateFromProcessor();
        const auto state = p.state();
        clickButton (eq.saveButton);
        answerAlert (c.button, c.typed);
        EXPECT_EQ (juce::String (c.message), takeAlerts());
        if (c.file != nullptr)
            expectedFiles.addIfNotAlreadyThere (c.file);
        expectedFiles.sort (false);
        EXPECT_EQ (expectedFiles, fileNames (folder));
        EXPECT_TRUE (sameText (state, p.state()));
        EXPECT_EQ (0, p.steps());
        if (c.file == nullptr)
            continue;

        const auto text = folder.getChildFile (c.file).loadFileAsString();
        EXPECT_TRUE (text.startsWith ("<?xml"));
        EXPECT_TRUE (crlfOnly (text));
        auto xml = juce::parseXML (text);
        ASSERT_NE (nullptr, xml);
        EXPECT_EQ ("preset", xml->getTagName());
        EXPECT_EQ (juce::String (c.name), xml->getStringAttribute ("name"));
        EXPECT_NEAR (-1.5 * n, xml->getDoubleAttribute ("masterGain"), 1e-4);
        ASSERT_EQ (1, xml->getNumChildElements());
        auto* bands = xml->getChildByName ("bands");
        ASSERT_NE (nullptr, bands);
        ASSERT_EQ (12, bands->getNumChildElements());
        for (int i = 0; i < 12; ++i)
        {
            auto* band = bands->getChildElement (i);
            EXPECT_EQ ("band", band->getTagName());
            EXPECT_EQ (i, band->getIntAttribute ("index", -1));
            EXPECT_EQ ((double) proc.getBand (i).gain, band->getDoubleAttribute ("gain", 999.0)) << i;
        }
        // Listed after the thirteen built-in presets; the box shows "Auto EQ" again.
        const int builtIn = EQPresets::getBuiltInPresets().size();
        juce::StringArray listed;
        for (int i = builtIn + 1; i < eq.presetBox.getNumItems() - 1; ++i)
            listed.add (eq.presetBox.getItemText (i));
        EXPECT_TRUE (listed.contains (c.name));
        EXPECT_EQ ((int) EQPresets::getCustomPresets().size(), listed.size());
        EXPECT_EQ (0, eq.presetBox.getSelectedItemIndex());
    }
}

// Delete refuses "Auto EQ" and the built-in presets with a message, ignores "Custom", asks before
// removing a custom preset's file (no other); the curve goes flat as one undo step, and undo
// brings the curve back but not the file.
TEST (DspWindowPresets, DeleteRemovesOnlyCustomPresetFiles)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the dialogs are shown on a display";
    auto [home, folder] = PresetHome();
    ASSERT_TRUE (folder.createDirectory());
    auto writePreset = [&folder] (const char* name, float master, float gain)
    {
        juce::String xml ("<preset name=\"");
        xml << name << "\" masterGain=\"" << master << "\"><bands>";
        for (int i = 0; i < 12; ++i)
            xml << "<band index=\"" << i << "\" gain=\"" << gain * (float) (i % 3) << "\"/>";
        folder.getChildFile (juce::String (name) + ".xml").replaceWithText (xml + "</bands></preset>");
    };
    writePreset ("Bright", -2.0f, 1.5f);
    writePreset ("Warm", -3.0f, -2.0f);

    PanelRig p;
    auto& eq = p.eq();
    auto& proc = p.rig.engine.equalizer;
    const int builtIn = EQPresets::getBuiltInPresets().size();
    auto indexOf = [&eq] (const juce::String& text)
    {
        for (int i = 0; i < eq.presetBox.getNumItems(); ++i)
            if (eq.presetBox.getItemText (i) == text)
                return i;
        return -1;
    };
    ASSERT_EQ (builtIn + 3, indexOf ("Custom"));

    struct Case
    {
        const char* selected;
        const char* button; // the answer to the question, or nullptr when none is asked
        const char* message;
        bool removed;
    };
    const Case cases[] = {
        { "Auto EQ", nullptr, "DeletePreset", false },
        { "Rock", nullptr, "DeletePreset", false },
        { "Soft", nullptr, "DeletePreset", false },
        { "Custom", nullptr, "", false },
        { "Warm", "Cancel", "", false },
        { "Warm", "Delete", "", true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.selected) + " " + (c.button != nullptr ? c.button : "-"));
        eq.presetBox.setSelectedItemIndex (indexOf (c.selected), juce::sendNotificationSync);
        ASSERT_EQ (juce::String (c.selected), eq.presetBox.getText());
        const auto before = p.state();
        const int steps = p.steps();
        clickButton (eq.deleteButton);
        if (c.button != nullptr)
            answerAlert (c.button);
        EXPECT_EQ (juce::String (c.message), takeAlerts());
        EXPECT_EQ (juce::StringArray (c.removed ? juce::StringArray { "Bright.xml" } : juce::StringArray { "Bright.xml", "Warm.xml" }),
                   fileNames (folder));
        if (! c.removed)
        {
            EXPECT_TRUE (sameText (before, p.state()));
            EXPECT_EQ (steps, p.steps());
            continue;
        }
        EXPECT_EQ (steps + 1, p.steps());
        EXPECT_EQ (-1, indexOf ("Warm"));
        // The recorded step refreshes every control: the selector names what the flat curve is.
        EXPECT_EQ ("Custom", eq.presetBox.getText());
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ (0.0f, proc.getBand (i).gain) << i;
        EXPECT_FLOAT_EQ (1.0f, proc.getMasterGainLinear());
        EXPECT_EQ (0.0, eq.masterSlider.getValue());
        EXPECT_EQ ("0.0 dB", eq.masterValueLabel.getText());
        EXPECT_EQ ("Gain: 0.0 dB", eq.bandControls[4]->gainLabel.getText());

        pressKey (*p.panel, ctrl, 'Z');
        EXPECT_TRUE (sameText (before, p.state()));
        EXPECT_NEAR (-3.0, eq.masterSlider.getValue(), 1e-4);
        EXPECT_FALSE (folder.getChildFile ("Warm.xml").exists());
    }
}

namespace dspwindowtest
{
// The equaliser's file dialog answers with `chosen` and keeps the patterns it was asked with.
struct EqFileDialog
{
    explicit EqFileDialog (EqualizerControl& eq)
    {
        eq.chooseFileSeam = [this] (bool, const juce::String& pattern, std::function<void (juce::File)> done)
        {
            patterns.add (pattern);
            done (chosen);
        };
    }

    juce::File chosen;
    juce::StringArray patterns;
};
} // namespace dspwindowtest

// Export writes the preamp and one line per band in the text format other equalisers read, and
// reading that file back restores every band and the master.
TEST (DspWindowPresets, ExportWritesTheBandLinesAndImportRestoresThem)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the message boxes are shown on a display";
    TempDir dir;
    PanelRig p;
    auto& eq = p.eq();
    auto& proc = p.rig.engine.equalizer;
    EqFileDialog d (eq);

    struct Band
    {
        int type;
        float frequency, gain, q;
        bool bypass;
        const char* line;
    };
    const Band bands[] = {
        { 0, 30.0f, 0.0f, 0.71f, false, "Filter 1: ON HPQ Fc 30.0 Hz Gain 0.0 dB Q 0.71" },
        { 1, 105.0f, -2.5f, 0.7f, true, "Filter 2: OFF LSC Fc 105.0 Hz Gain -2.5 dB Q 0.70" },
        { 2, 125.0f, 3.0f, 1.41f, false, "Filter 3: ON PK Fc 125.0 Hz Gain +3.0 dB Q 1.41" },
        { 2, 999.5f, 0.4f, 2.0f, false, "Filter 4: ON PK Fc 999.5 Hz Gain +0.4 dB Q 2.00" },
        { 2, 1000.0f, 3.0f, 1.0f, false, "Filter 5: ON PK Fc 1000 Hz Gain +3.0 dB Q 1.00" },
        { 2, 1234.5f, -12.0f, 0.5f, false, "Filter 6: ON PK Fc 1234.5 Hz Gain -12.0 dB Q 0.50" },
        { 2, 2500.25f, 6.3f, 4.5f, true, "Filter 7: OFF PK Fc 2500.25 Hz Gain +6.3 dB Q 4.50" },
        { 3, 8000.0f, 1.5f, 0.71f, false, "Filter 8: ON HSC Fc 8000 Hz Gain +1.5 dB Q 0.71" },
        { 2, 12345.6f, -0.5f, 0.33f, false, "Filter 9: ON PK Fc 12345.6 Hz Gain -0.5 dB Q 0.33" },
        { 2, 14000.0f, 12.0f, 9.0f, false, "Filter 10: ON PK Fc 14000 Hz Gain +12.0 dB Q 9.00" },
        { 3, 16000.0f, -6.0f, 0.9f, true, "Filter 11: OFF HSC Fc 16000 Hz Gain -6.0 dB Q 0.90" },
        { 4, 19000.0f, 0.0f, 0.71f, false, "Filter 12: ON LPQ Fc 19000 Hz Gain 0.0 dB Q 0.71" },
    };
    const struct { float master; const char* preamp; float linear; } masters[] = {
        { -4.5f, "Preamp: -4.5 dB", 0.59566f },
        { 3.0f, "Preamp: 3.0 dB", 1.41254f },
        { -100.0f, "Preamp: -100.0 dB", 0.0f },
    };
    for (auto& m : masters)
    {
        SCOPED_TRACE (m.preamp);
        for (int i = 0; i < 12; ++i)
        {
            proc.setBandType (i, bands[i].type);
            proc.setBand (i, bands[i].frequency, bands[i].gain, bands[i].q);
            proc.setBandBypass (i, bands[i].bypass);
        }
        proc.setMasterGain (m.master);
        eq.updateFromProcessor();

        d.chosen = dir.file ("curve.txt");
        clickButton (eq.exportButton);
        EXPECT_EQ ("ExportSuccessful", takeAlerts());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (d.chosen.loadFileAsData (bytes));
        const auto text = bytes.toString();
        EXPECT_TRUE (text.startsWith ("Preamp: ")); // no byte-order mark
        EXPECT_TRUE (crlfOnly (text));
        juce::StringArray expected { m.preamp };
        for (auto& b : bands)
            expected.add (b.line);
        EXPECT_EQ (expected.joinIntoString ("\r\n") + "\r\n", text);

        // Back through Import after a reset: every band and the master as they were.
        const auto exported = p.state();
        clickButton (eq.resetButton);
        const int steps = p.steps();
        clickButton (eq.importButton);
        EXPECT_EQ ("", takeAlerts());
        EXPECT_EQ (steps + 1, p.steps());
        for (int i = 0; i < 12; ++i)
        {
            SCOPED_TRACE (i);
            const auto b = proc.getBand (i);
            EXPECT_EQ (bands[i].type, b.type);
            EXPECT_EQ (bands[i].bypass, b.bypass);
            EXPECT_NEAR (bands[i].frequency, b.frequency, 1e-3);
            EXPECT_NEAR (bands[i].gain, b.gain, 1e-4);
            EXPECT_NEAR (bands[i].q, b.qFactor, 1e-4);
        }
        EXPECT_NEAR (m.linear, proc.getMasterGainLinear(), 1e-4);
        EXPECT_NEAR (juce::jmax (-12.0f, m.master), eq.masterSlider.getValue(), 1e-3); // the fader stops at -12
        EXPECT_EQ (bands[5].gain, (float) eq.bandControls[5]->gainSlider.getValue());
        EXPECT_TRUE (sameText (exported, p.state()));
    }
    EXPECT_EQ ("*.txt", d.patterns[0]);
    EXPECT_EQ ("*.txt;*.eq", d.patterns[1]);
}

// Import of what another program wrote, and of nothing: a missing file or a cancelled dialog is
// reported and changes nothing; a short text leaves the other bands off and flat.
TEST (DspWindowPresets, ImportTable)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the message boxes are shown on a display";
    TempDir dir;
    PanelRig p;
    auto& eq = p.eq();
    auto& proc = p.rig.engine.equalizer;
    EqFileDialog d (eq);
    // Exported before: a text without a preamp, then a silenced one.
    dir.file ("two.eq").replaceWithText ("Filter 1: ON PK Fc 500 Hz Gain 2 dB Q 1\nFilter 2: ON LSC Fc 80 Hz Gain -3 dB Q 0.7\n");
    dir.file ("silent.txt").replaceWithText ("Preamp: -120 dB\r\nFilter 1: ON PK Fc 1000 Hz Gain 1.0 dB Q 1.00\r\n");

    struct Case
    {
        const char* name;
        juce::File file;
        const char* message;
        float linear;   // the master afterwards
        int filledBands; // bands the text switched on
    };
    const Case cases[] = {
        { "missing file", dir.file ("gone.txt"), "ImportFailed", -1.0f, -1 },
        { "cancelled", juce::File(), "ImportFailed", -1.0f, -1 },
        { "no preamp, two bands", dir.file ("two.eq"), "", 1.0f, 2 },
        { "preamp below -100 dB", dir.file ("silent.txt"), "", 0.0f, 1 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        proc.setMasterGain (-2.0f);
        for (int i = 0; i < 12; ++i)
        {
            proc.setBandBypass (i, false);
            proc.setBand (i, 100.0f * (float) (i + 1), 1.0f, 2.0f);
        }
        eq.updateFromProcessor();
        const auto before = p.state();
        const int steps = p.steps();
        d.chosen = c.file;
        clickButton (eq.importButton);
        EXPECT_EQ (juce::String (c.message), takeAlerts());
        if (c.filledBands < 0)
        {
            EXPECT_TRUE (sameText (before, p.state()));
            EXPECT_EQ (steps, p.steps());
            continue;
        }
        EXPECT_EQ (steps + 1, p.steps());
        EXPECT_NEAR (c.linear, proc.getMasterGainLinear(), 1e-5);
        EXPECT_NEAR (c.linear > 0.0f ? 0.0 : -12.0, eq.masterSlider.getValue(), 1e-3);
        for (int i = 0; i < 12; ++i)
        {
            const auto b = proc.getBand (i);
            EXPECT_EQ (i >= c.filledBands, b.bypass) << i;
            if (i >= c.filledBands)
            {
                EXPECT_EQ (0.0f, b.gain) << i;
                EXPECT_FLOAT_EQ (0.707f, b.qFactor) << i;
                EXPECT_FLOAT_EQ (100.0f * (float) (i + 1), b.frequency) << i;
            }
        }
    }
}

// No headphone curves ship: the assets hold an "AutoEQ" folder without brand files, so the
// selectors stay empty and choosing "Auto EQ" only shows them.
TEST (DspWindow, ShippedAutoEQFolderLeavesTheSelectorsEmpty)
{
    const auto root = AssetsManager::findAssetsRoot (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
    const auto folder = root.getChildFile ("AutoEQ");
    ASSERT_TRUE (folder.isDirectory()) << "build korvo_assets";
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*.txt").isEmpty());
    EqualizerControl::loadAutoEQDataFrom (folder);
    EXPECT_TRUE (EqualizerControl::autoEqBrands.isEmpty());

    PanelRig p;
    auto& eq = p.eq();
    EXPECT_EQ (0, eq.brandBox.getNumItems());
    EXPECT_EQ (0, eq.modelBox.getNumItems());
    ASSERT_NE (0, eq.presetBox.getSelectedItemIndex());
    const auto before = p.state();
    eq.presetBox.setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_TRUE (eq.brandBox.isVisible());
    EXPECT_TRUE (eq.modelBox.isVisible());
    EXPECT_TRUE (sameText (before, p.state()));
    EXPECT_EQ (0, p.steps());
}

// When the keyboard focus leaves the window, to another window or to nothing, both files are
// written; focus moving inside the window writes nothing.
TEST (DspWindow, FocusLeavingTheWindowWritesBothFiles)
{
    if (! hasDisplay())
        GTEST_SKIP() << "focus moves between windows on a display";
    PanelRig p;
    p.panel->setVisible (true);
    juce::TextEditor elsewhere;
    juce::DocumentWindow other ("other", juce::Colours::black, 0, true);
    other.setContentNonOwned (&elsewhere, false);
    other.setBounds (0, 0, 300, 100);
    other.setVisible (true);

    const auto dsp = p.rig.engine.dspConfigManager.getConfigFile();
    const auto plugins = p.panel->getPluginConfigFile();
    auto& first = p.eq().bandControls[2]->freqEditor;
    auto& second = p.eq().bandControls[3]->freqEditor;
    auto focusOn = [] (juce::Component& c)
    {
        // The window may not be mapped yet: ask again until the server gave it the focus.
        return runMessageLoopUntil ([&c]
        {
            if (! c.hasKeyboardFocus (false))
                c.grabKeyboardFocus();
            return c.hasKeyboardFocus (false);
        }, 5000);
    };
    const std::pair<const char*, std::function<void()>> leaves[] = {
        { "to another window", [&] { ASSERT_TRUE (focusOn (elsewhere)); } },
        { "to nothing", [] { juce::Component::unfocusAllComponents(); } },
    };
    for (auto& [name, leave] : leaves)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (focusOn (first));
        flushMessages();
        dsp.deleteFile();
        plugins.deleteFile();
        ASSERT_TRUE (focusOn (second));
        flushMessages();
        EXPECT_FALSE (dsp.exists());
        EXPECT_FALSE (plugins.exists());

        leave();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return dsp.existsAsFile() && plugins.existsAsFile(); }, 5000));
    }
    other.clearContentComponent();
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
    engine.getDeviceManager().addAudioDeviceType (std::make_unique<Type> ("TestOut", juce::StringArray { "Desk", "Phones", "Broken" }, "Desk"));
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
        ASSERT_NE (nullptr, engine.getDeviceManager().getCurrentAudioDevice());
        EXPECT_EQ ("Desk", engine.getDeviceManager().getCurrentAudioDevice()->getName());
        EXPECT_EQ ("Desk", box.getText());

        // Profiles: each device keeps its own equaliser.
        engine.equalizer.setMasterGain (-4.0f);
        panel.saveDeviceDsp();
        box.setSelectedItemIndex (1, juce::sendNotificationSync);
        ASSERT_EQ ("Phones", engine.getDeviceManager().getCurrentAudioDevice()->getName());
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

    PanelRig p (16.0);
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

namespace dspwindowtest
{
const juce::File testBundle { korvotest::testPluginBundle() };
} // namespace dspwindowtest

// A quit asked for by the system ends the process without destructors: the effects' edits since
// the last save point are written all the same, whether or not the DSP window was ever opened.
TEST (DspWindowPaths, SystemQuitWritesTheEffectStateAndThePluginList)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the main window is shown on a display";
    for (const bool opened : { false, true })
    {
        SCOPED_TRACE (opened ? "the DSP window opened" : "the DSP window never opened");
        auto mc = makeLoadedMainComponent();
        ASSERT_NE (nullptr, mc);
        if (opened)
        {
            auto* panel = openDspWindow (*mc);
            ASSERT_NE (nullptr, panel);
            panel->closeButtonPressed();
        }
        ASSERT_EQ (opened, mc->getDspPanel() != nullptr);
        auto& e = mc->getPlaybackEngine();
        const auto dsp = e.dspConfigManager.getConfigFile();
        const auto plugins = HostedPluginList::defaultConfigFile();
        dsp.deleteFile();
        plugins.deleteFile();
        e.equalizer.setMasterGain (-5.0f);

        mc->prepareForFastExit();
        ASSERT_TRUE (dsp.existsAsFile());
        EXPECT_TRUE (plugins.existsAsFile());
        e.equalizer.setMasterGain (0.0f);
        e.dspConfigManager.loadConfig (*e.effectBank);
        EXPECT_NEAR (std::pow (10.0, -5.0 / 20.0), e.equalizer.getMasterGainLinear(), 1e-4);
    }

    // The window's delayed refresh half a second after loading must have run before the process
    // ends, or its pending call is reported as a leak: wait for a later one.
    auto later = std::make_shared<std::atomic<bool>> (false);
    juce::Timer::callAfterDelay (600, [later] { later->store (true); });
    EXPECT_TRUE (runMessageLoopUntil ([later] { return later->load(); }, 10000));
}


namespace dspwindowtest
{
class DspWindowOnJack : public MainWindowOnJack
{
};
} // namespace dspwindowtest

// The output device opens on a thread of its own while the window is built; the DSP window is
// made only when it is first opened, and then lists that device.
TEST_F (DspWindowOnJack, TheDspWindowOpenedAfterTheStartListsTheDeviceOpenedBesideIt)
{
    {
        auto mc = makeLoadedMainComponent();
        ASSERT_NE (nullptr, mc);
        auto& engine = mc->getPlaybackEngine();
        auto* device = engine.getDeviceManager().getCurrentAudioDevice();
        ASSERT_NE (nullptr, device);
        EXPECT_EQ (device->getTypeName(), "JACK");
        EXPECT_EQ (mc->getShellManager()->outputDevices.currentOutputDeviceId, engine.getCurrentOutputDeviceId());
        EXPECT_EQ (nullptr, mc->getDspPanel()) << "made before anybody opened it";
        auto* panel = openDspWindow (*mc);
        ASSERT_NE (nullptr, panel);
        EXPECT_EQ (panel->getSidebar().deviceSelector.getText(), device->getName());
        EXPECT_GT (panel->getSidebar().deviceSelector.getNumItems(), 0);
    }
}

// A sound server slow to answer holds nothing up: the window is built and its message loop runs
// (the library loads) while the device opens, and the device's setup (its profile) follows once
// it is open: by itself, or at once when something needs the device. The DSP window opened then
// lists the device.
TEST_F (DspWindowOnJack, TheWindowRunsWhileTheDeviceOpensAndSetsTheDeviceUpOnceOpen)
{
    const struct { const char* name; bool askFirst; } cases[] = {
        { "the opening's own message", false },
        { "a query that needs the device", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The server answers nothing until it is continued: told to, or after 20 s at the latest
        // (a failed check must not leave the window's destructor waiting for the device).
        ASSERT_EQ (0, ::kill (jack.pid, SIGSTOP));
        struct Resume
        {
            std::promise<void> go;
            bool told = false;
            std::thread thread;
            void tell() { if (! std::exchange (told, true)) go.set_value(); }
            ~Resume() { tell(); thread.join(); }
        } resume;
        resume.thread = std::thread ([done = resume.go.get_future(), pid = jack.pid, later = c.askFirst]
        {
            done.wait_for (std::chrono::seconds (20));
            if (later)
                juce::Thread::sleep (300); // the query is waiting by then, or it finds the device open
            ::kill (pid, SIGCONT);
        });
        {
            auto mc = std::make_unique<MainComponent>();
            auto& engine = mc->getPlaybackEngine();
            EXPECT_EQ (nullptr, mc->getDspPanel());
            EXPECT_FALSE (engine.isInitialiseCompleted());
            bool loaded = false;
            mc->onLibraryLoaded = [&loaded] { loaded = true; };
            EXPECT_TRUE (runMessageLoopUntil ([&] { return loaded; }, 10000));
            mc->onLibraryLoaded = nullptr;
            EXPECT_FALSE (engine.isInitialiseCompleted()) << "something of the start waited for the device";

            resume.tell();
            if (c.askFirst)
            {
                EXPECT_TRUE (engine.hasOutputDevice());
                EXPECT_TRUE (engine.isInitialiseCompleted());
            }
            else
            {
                EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.isInitialiseCompleted(); }, 20000));
            }
            auto* device = engine.getDeviceManager().getCurrentAudioDevice();
            ASSERT_NE (nullptr, device);
            EXPECT_EQ (device->getTypeName(), "JACK");
            EXPECT_EQ (mc->getShellManager()->outputDevices.currentOutputDeviceId, engine.getCurrentOutputDeviceId());
            auto* panel = openDspWindow (*mc);
            ASSERT_NE (nullptr, panel);
            EXPECT_EQ (panel->getSidebar().deviceSelector.getText(), device->getName());
            EXPECT_GT (panel->getSidebar().deviceSelector.getNumItems(), 0);
        }
    }
}

// The DSP window is made the first time it is opened and is the one every way of opening it
// shows: the DSP button, the effect popup's button and the "Open DSP" command; closing only hides
// it and reopening shows the tab left open.
TEST (DspWindowPaths, EveryWayShowsTheOneDspWindow)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the window is shown on a display";
    auto mc = makeLoadedMainComponent();
    ASSERT_NE (nullptr, mc);
    EXPECT_EQ (nullptr, mc->getDspPanel());
    DSPPanel* panel = nullptr;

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
        ASSERT_TRUE (dspWindowShows (*mc));
        if (panel == nullptr)
            panel = mc->getDspPanel();
        EXPECT_EQ (panel, mc->getDspPanel());
        if (std::exchange (first, false))
            panel->selectTab (3);
        EXPECT_EQ (3, panel->getCurrentTabIndex());
        panel->closeButtonPressed();
        EXPECT_FALSE (panel->isVisible());
    }

    // The popup's "Add Plugin" goes through the window's own dialog and add: the copy is hosted,
    // saved and listed in the popup.
    int asked = 0;
    panel->choosePluginSeam = [&asked] (std::function<void (juce::File)> done)
    {
        ++asked;
        done (testBundle);
    };
    auto& plugins = mc->getPlaybackEngine().pluginManager.plugins;
    const auto before = plugins.size();
    mc->getAudioEffectPopup()->getAddPluginButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return asked == 1; }, 2000));
    ASSERT_EQ (before + 1, plugins.size());
    EXPECT_TRUE (plugins.back()->file.isAChildOf (panel->getPluginsDirectory()));
    EXPECT_NE (nullptr, plugins.back()->instance);
    EXPECT_TRUE (panel->getPluginConfigFile().loadFileAsString().contains (plugins.back()->file.getFullPathName()));
    EXPECT_EQ (plugins.size(), mc->getAudioEffectPopup()->getPluginRows().size());
    EXPECT_NE (nullptr, PluginEditorWindow::getWindowFor (plugins.back()->instance.get()));
    panel->getPluginsDirectory().deleteRecursively();
}

namespace dspwindowtest
{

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

// The window's plug-in dialog answers with `offered`; warnings and list changes are counted. The
// Plugins folder starts empty.
struct PluginDialog
{
    explicit PluginDialog (DSPPanel& panel) : pluginsFolder (panel.getPluginsDirectory())
    {
        pluginsFolder.deleteRecursively();
        panel.warningSeam = [this] (const juce::String& t, const juce::String& m) { warnings.add (t + ": " + m); };
        panel.choosePluginSeam = [this] (std::function<void (juce::File)> done) { done (offered); };
        panel.onPluginsChanged = [this] { ++changed; };
    }

    const juce::File pluginsFolder;
    juce::StringArray warnings;
    juce::File offered;
    int changed = 0;
};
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
    PluginDialog d (*p.panel);

    ASSERT_TRUE (e.playMusicFile (trackFor (writeTone (dir.file ("tone.wav"), 30.0)), 0, nullptr));
    ASSERT_TRUE (waitForBlocks (p.rig, 8));
    EXPECT_NEAR (0.0, measuredGainDb (p.rig), 0.1);

    d.offered = testBundle;
    p.panel->addExternalPlugin();
    ASSERT_EQ (1, (int) e.pluginManager.plugins.size());
    EXPECT_TRUE (d.pluginsFolder.getChildFile ("KorvoFlipGain.vst3").isDirectory());
    EXPECT_EQ (d.pluginsFolder.getChildFile ("KorvoFlipGain.vst3"), e.pluginManager.plugins[0]->file);
    EXPECT_EQ (1, d.changed);
    const double level = measuredGainDb (p.rig);
    std::cout << "FlipGain at its default 0.5 through the chain: " << juce::String (level, 3) << " dB" << std::endl;
    EXPECT_NEAR (20.0 * std::log10 (0.5), level, 0.1);
    EXPECT_EQ (0, unpreparedFlipGainBlocks (d.pluginsFolder.getChildFile ("KorvoFlipGain.vst3")));

    auto xml = juce::parseXML (p.panel->getPluginConfigFile());
    ASSERT_NE (nullptr, xml);
    auto* entry = xml->getChildByName ("Plugin");
    ASSERT_NE (nullptr, entry);
    EXPECT_EQ ("1", entry->getStringAttribute ("enabled"));
    EXPECT_TRUE (entry->getStringAttribute ("state").isNotEmpty());

    p.panel->addExternalPlugin();
    EXPECT_TRUE (d.pluginsFolder.getChildFile ("KorvoFlipGain (2).vst3").isDirectory());
    EXPECT_EQ (2, (int) e.pluginManager.plugins.size());
    // Two flips at 0.5: +0.25 overall.
    EXPECT_NEAR (20.0 * std::log10 (0.25), measuredGainDb (p.rig), 0.1);
    EXPECT_EQ (0, unpreparedFlipGainBlocks (d.pluginsFolder.getChildFile ("KorvoFlipGain (2).vst3")));

    EXPECT_TRUE (d.warnings.isEmpty()) << d.warnings.joinIntoString ("\n");
    d.pluginsFolder.deleteRecursively();
}

// What else the dialog can hand over adds no entry: a plug-in whose instance cannot be created
// (its copy is removed again and the reason shown), a bundle without a plug-in (its copy stays,
// nothing is said), a plain folder (not copied), a path that is gone, a cancelled dialog.
TEST (DspWindowPlugins, PicksThatAddNothing)
{
    const juce::File refusing { korvotest::refusingPluginBundle() };
    ASSERT_TRUE (refusing.isDirectory()) << "build korvo_test_refusing";
    TempDir dir;
    PanelRig p;
    auto& e = p.rig.engine;
    PluginDialog d (*p.panel);

    const auto withoutPlugin = dir.file ("Nothing.vst3");
    withoutPlugin.getChildFile ("Contents/x86_64-linux").createDirectory();
    const auto plainFolder = dir.file ("Downloads");
    plainFolder.getChildFile ("Some.vst3").getChildFile ("Contents").createDirectory();
    plainFolder.getChildFile ("song.flac").replaceWithText ("not audio");

    struct Case
    {
        const char* name;
        juce::File pick;
        const char* copyLeft; // what stays in the Plugins folder
        const char* warning;
    };
    const Case cases[] = {
        { "instance fails to create", refusing, "", "PluginLoadFailed: Unable to load VST-3 plug-in file" },
        { "bundle without a plug-in", withoutPlugin, "Nothing.vst3", "" },
        { "plain folder", plainFolder, "", "" },
        { "gone", dir.file ("missing.vst3"), "", "CopyFailed: FailedCopyPluginToAppData" },
        { "cancelled", juce::File(), "", "" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        d.warnings.clear();
        d.offered = c.pick;
        p.panel->addExternalPlugin();
        EXPECT_EQ (juce::String (c.warning), d.warnings.joinIntoString ("\n"));
        EXPECT_EQ (0, (int) e.pluginManager.plugins.size());
        EXPECT_EQ (0, d.changed);
        EXPECT_EQ (juce::String (c.copyLeft), fileNames (d.pluginsFolder).joinIntoString (","));
        d.pluginsFolder.deleteRecursively();
    }
    EXPECT_TRUE (refusing.getChildFile ("Contents/x86_64-linux/KorvoRefusing.so").existsAsFile()); // the pick itself is kept
}

namespace dspwindowtest
{
// An in-process processor with an editor of the given size, or none (width 0).
struct EditorProcessor : juce::AudioProcessor
{
    struct Editor : juce::AudioProcessorEditor
    {
        Editor (juce::AudioProcessor& p, int w, int h) : juce::AudioProcessorEditor (p) { setSize (w, h); }
    };

    EditorProcessor (int w, int h) : width (w), height (h)
    {
        addParameter (new juce::AudioParameterFloat (juce::ParameterID { "level", 1 }, "Level", 0.0f, 1.0f, 0.5f));
    }
    juce::AudioProcessorEditor* createEditor() override { return width > 0 ? new Editor (*this, width, height) : nullptr; }
    bool hasEditor() const override { return width > 0; }
    const juce::String getName() const override { return "probe"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    const int width, height;
};
} // namespace dspwindowtest

// The plug-in's own editor when it has one and none is open elsewhere, else the generic one; the
// window at least 400 by 300; one window per processor, raised when asked again, a new one after
// it was closed.
TEST (PluginEditorWindows, OwnOrGenericEditorOneWindowPerProcessor)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the windows are shown on a display";
    struct Case
    {
        const char* name;
        int editorW, editorH;
        bool openElsewhere, own;
        int windowW, windowH;
    };
    const Case cases[] = {
        { "own editor", 640, 480, false, true, 640, 480 },
        { "small own editor", 200, 100, false, true, 400, 300 },
        { "no editor", 0, 0, false, false, -1, -1 },
        { "own editor already open elsewhere", 640, 480, true, false, -1, -1 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorProcessor processor (c.editorW, c.editorH);
        std::unique_ptr<juce::AudioProcessorEditor> elsewhere;
        if (c.openElsewhere)
            elsewhere.reset (processor.createEditorIfNeeded());

        PluginEditorWindow::showForProcessor (&processor, "Probe");
        auto* window = PluginEditorWindow::getWindowFor (&processor);
        ASSERT_NE (nullptr, window);
        EXPECT_TRUE (window->isVisible());
        EXPECT_EQ ("Probe", window->getName());
        EXPECT_EQ (c.own, dynamic_cast<EditorProcessor::Editor*> (window->getEditor()) != nullptr);
        EXPECT_EQ (! c.own, dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getEditor()) != nullptr);
        if (c.windowW > 0)
        {
            EXPECT_EQ (c.windowW, window->getWidth());
            EXPECT_EQ (c.windowH, window->getHeight());
        }
        EXPECT_GE (window->getWidth(), 400);
        EXPECT_GE (window->getHeight(), 300);

        PluginEditorWindow::showForProcessor (&processor, "Probe");
        EXPECT_EQ (window, PluginEditorWindow::getWindowFor (&processor));
        EXPECT_EQ (1, PluginEditorWindow::getNumOpenWindows());

        window->closeButtonPressed();
        EXPECT_EQ (nullptr, PluginEditorWindow::getWindowFor (&processor));
        EXPECT_EQ (0, PluginEditorWindow::getNumOpenWindows());
        PluginEditorWindow::showForProcessor (&processor, "Probe");
        EXPECT_NE (nullptr, PluginEditorWindow::getWindowFor (&processor));
        PluginEditorWindow::showForProcessor (nullptr, "none");
        EXPECT_EQ (1, PluginEditorWindow::getNumOpenWindows());
        PluginEditorWindow::closeAll();
        EXPECT_EQ (0, PluginEditorWindow::getNumOpenWindows());
    }
}

// The plug-in tab: its add button takes the dialog path; each row's switch turns the plug-in on
// (loading a listed one, opening its editor) and off (closing it); delete is refused while the
// plug-in is on and closes an editor still open; a double-click on a name opens the editor.
TEST (DspWindowPlugins, ListRowsSwitchRemoveAndOpenEditors)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the editor windows are shown on a display";
    const juce::File refusing { korvotest::refusingPluginBundle() };
    ASSERT_TRUE (testBundle.isDirectory()) << "build korvo_test_flipgain";
    ASSERT_TRUE (refusing.isDirectory()) << "build korvo_test_refusing";
    PanelRig p;
    auto& plugins = p.rig.engine.pluginManager.plugins;
    auto& list = *p.panel->getPluginListControl();
    const auto pluginsFolder = p.panel->getPluginsDirectory();
    pluginsFolder.deleteRecursively();
    p.panel->selectTab (DSPPanel::pluginsTab);
    EXPECT_EQ (&list, p.panel->getTab (DSPPanel::pluginsTab)->content);
    EXPECT_TRUE (list.getRows().empty());
    EXPECT_EQ (1, list.getNumChildComponents()); // only the add button
    int changed = 0;
    p.panel->onPluginsChanged = [&] { ++changed; };
    p.panel->choosePluginSeam = [] (std::function<void (juce::File)> done) { done (testBundle); };

    clickButton (list.getAddPluginButton());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return plugins.size() == 1; }, 5000));
    p.panel->addExternalPlugin();
    ASSERT_EQ (2u, plugins.size());
    ASSERT_EQ (2u, list.getRows().size());
    EXPECT_EQ (plugins[1]->name, list.getRows()[1]->nameLabel.getText());
    // Each addition opened its editor: the generic one, as the test effect has none.
    EXPECT_EQ (2, PluginEditorWindow::getNumOpenWindows());
    auto* window = PluginEditorWindow::getWindowFor (plugins[0]->instance.get());
    ASSERT_NE (nullptr, window);
    EXPECT_NE (nullptr, dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getEditor()));
    changed = 0;

    auto row = [&list] (size_t i) -> PluginListControl::Row& { return *list.getRows()[i]; };
    auto flip = [&] (size_t i) { row (i).enableSwitch.mouseDown (eventAt (row (i).enableSwitch, { 5.0f, 5.0f })); };
    struct Step
    {
        const char* name;
        std::function<void()> act;
        std::vector<bool> enabled;
        int windows;
        const char* alert;
        int changes;
    };
    const Step steps[] = {
        { "switch 0 off", [&] { flip (0); }, { false, true }, 1, "", 1 },
        { "switch 0 on", [&] { flip (0); }, { true, true }, 2, "", 1 },
        { "delete 1 while on", [&] { clickButton (*row (1).deleteButton); }, { true, true }, 2, "CannotDelete", 0 },
        { "switch 1 off", [&] { flip (1); }, { true, false }, 1, "", 1 },
        { "double-click name 1", [&] { list.mouseDoubleClick (eventAt (row (1).nameLabel, { 5.0f, 5.0f })); }, { true, false }, 2, "", 0 },
        { "delete 1", [&] { clickButton (*row (1).deleteButton); }, { true }, 1, "", 1 },
        { "switch 0 off and delete it", [&] { flip (0); clickButton (*row (0).deleteButton); }, {}, 0, "", 2 },
    };
    for (auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        changed = 0;
        s.act();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return list.getRows().size() == s.enabled.size(); }, 5000));
        EXPECT_EQ (juce::String (s.alert), takeAlerts());
        ASSERT_EQ (s.enabled.size(), plugins.size());
        for (size_t i = 0; i < plugins.size(); ++i)
        {
            EXPECT_EQ (s.enabled[i], plugins[i]->enabled.load()) << i;
            EXPECT_EQ (s.enabled[i], row (i).enableSwitch.isOn()) << i;
            EXPECT_EQ (plugins[i]->name, row (i).nameLabel.getText()) << i;
        }
        EXPECT_EQ (s.windows, PluginEditorWindow::getNumOpenWindows());
        EXPECT_EQ (s.changes, changed);
    }
    EXPECT_EQ (1, list.getNumChildComponents());

    // Listed entries not loaded yet (as the start-up scan leaves them): switching one on loads
    // it; one that fails to load stays off and says why.
    p.rig.engine.pluginManager.addPlugin (nullptr, "Listed", {}, testBundle, false);
    p.rig.engine.pluginManager.addPlugin (nullptr, "Refusing", {}, refusing, false);
    list.refresh();
    flip (0);
    EXPECT_NE (nullptr, plugins[0]->instance);
    EXPECT_TRUE (plugins[0]->enabled.load());
    EXPECT_NE (nullptr, PluginEditorWindow::getWindowFor (plugins[0]->instance.get()));
    flip (1);
    EXPECT_EQ ("PluginLoadFailed", takeAlerts());
    EXPECT_EQ (nullptr, plugins[1]->instance);
    EXPECT_FALSE (plugins[1]->enabled.load());
    EXPECT_FALSE (row (1).enableSwitch.isOn());
    PluginEditorWindow::closeAll();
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

namespace dspstatequit
{
juce::MemoryBlock fileBytes (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return mb;
}

// The file's modification time in nanoseconds (a save renames a new file over it).
long long writtenAt (const juce::File& f)
{
    struct stat st {};
    if (::stat (f.getFullPathName().toRawUTF8(), &st) != 0)
        return -1;
    return (long long) st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

juce::Array<juce::File> keptAsideCopies (const juce::File& f)
{
    return f.getParentDirectory().findChildFiles (juce::File::findFiles, false, f.getFileName() + ".damaged-*");
}

// The effect state file the player writes for a bank with a few edits.
juce::String playerWrittenStateFile (const juce::File& dspFile)
{
    auto mc = makeLoadedMainComponent();
    if (mc == nullptr)
        return {};
    auto& e = mc->getPlaybackEngine();
    e.equalizer.setMasterGain (-4.0f);
    e.equalizer.setBand (2, 1500.0f, 3.0f, 1.5f);
    e.dspConfigManager.saveConfig (*e.effectBank);
    return dspFile.loadFileAsString();
}
} // namespace dspstatequit

// The effect popup's plug-in switches work before the DSP window was ever made: the entry
// changes and the list file says so.
TEST (DspWindowPaths, ThePopupsPluginSwitchSavesTheListWithNoDspWindow)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the main window is shown on a display";
    auto mc = makeLoadedMainComponent();
    ASSERT_NE (nullptr, mc);
    auto& e = mc->getPlaybackEngine();
    bool found = false;
    juce::String error;
    const int index = HostedPluginList (e.pluginManager).addBundle (testBundle, 48000.0, 512, found, error);
    ASSERT_GE (index, 0) << error;
    auto& popup = *mc->getAudioEffectPopup();
    popup.refreshPluginToggles();
    ASSERT_EQ ((size_t) index + 1, popup.getPluginRows().size());
    const auto list = HostedPluginList::defaultConfigFile();
    list.deleteFile();

    auto& toggle = popup.getPluginRows()[(size_t) index]->toggle;
    ASSERT_TRUE (toggle.isOn());
    toggle.mouseDown (eventAt (toggle, toggle.getLocalBounds().getCentre().toFloat()));
    EXPECT_FALSE (e.pluginManager.plugins[(size_t) index]->enabled.load());
    EXPECT_EQ (nullptr, mc->getDspPanel());
    const auto xml = juce::parseXML (list);
    ASSERT_NE (nullptr, xml) << "the list was not written";
    const juce::XmlElement* entry = nullptr;
    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("file") == e.pluginManager.plugins[(size_t) index]->file.getFullPathName())
            entry = child;
    ASSERT_NE (nullptr, entry) << xml->toString();
    EXPECT_EQ (0, entry->getIntAttribute ("enabled", -1));
    list.deleteFile();
}

// The effect state file through a start and a quit of the real window (its quit path saves it,
// with no DSP window opened): a state nobody changed leaves the file byte for byte as it
// was; a file whose values had to be repaired is kept aside whole, once, before the repaired
// state replaces it; an edit is written.
TEST (DspStateQuit, TheFileIsWrittenOnlyForAChangeAndARepairedOneIsKeptAsideOnce)
{
    using namespace dspstatequit;
    if (! hasDisplay())
        GTEST_SKIP() << "the main window is shown on a display";
    const auto dspFile = AppPaths::getDataFolder().getChildFile ("dsp_config.xml");
    dspFile.deleteFile();
    const auto written = playerWrittenStateFile (dspFile);
    ASSERT_TRUE (written.contains ("<Equalizer"));

    struct Case
    {
        const char* name;
        juce::String text;                                 // the file at start-up
        std::function<void (MainComponent&)> edit;         // between start and quit
        bool changed;                                      // the file differs after the quit
        bool keptAside;                                    // the first quit keeps the old file aside
        std::function<void (const juce::String&)> check;   // the file after the quit
    };
    const Case cases[] = {
        { "written by the player, no edit", written, nullptr, false, false, nullptr },
        { "written by the player, an edit", written,
          [] (MainComponent& mc) { mc.getPlaybackEngine().equalizer.setMasterGain (-9.0f); }, true, false,
          [] (const juce::String& text)
          {
              const auto xml = juce::parseXML (text);
              ASSERT_NE (xml, nullptr);
              const auto* eq = xml->getChildByName ("Equalizer");
              ASSERT_NE (eq, nullptr);
              EXPECT_NEAR (eq->getDoubleAttribute ("masterGain"), -9.0, 1e-4) << text;
          } },
        { "a value that is not a number",
          "<DSPConfig><Equalizer bypassed=\"0\" masterGain=\"nan\"><Band2 gain=\"nan\"/></Equalizer></DSPConfig>",
          nullptr, true, true, [] (const juce::String& text) { EXPECT_FALSE (text.containsIgnoreCase ("nan")) << text; } },
        { "values out of range",
          "<DSPConfig><Equalizer bypassed=\"0\"><Band0 freq=\"1e39\" gain=\"-1e39\"/></Equalizer>"
          "<TransientShaper mix=\"-1\"/></DSPConfig>",
          nullptr, true, true, [] (const juce::String& text) { EXPECT_FALSE (text.contains ("e39")) << text; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (auto& f : keptAsideCopies (dspFile))
            f.deleteFile();
        ASSERT_TRUE (dspFile.replaceWithText (c.text, false, false, nullptr));
        const auto original = fileBytes (dspFile);

        // Two starts and quits: the second start reads what the first quit left.
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE (round == 0 ? "first quit" : "second quit");
            const auto before = fileBytes (dspFile);
            // The same bytes written again show in the file's time of last change.
            const auto fileBefore = writtenAt (dspFile);
            auto mc = makeLoadedMainComponent();
            ASSERT_NE (nullptr, mc);
            if (round == 0 && c.edit)
                c.edit (*mc);
            mc->prepareForFastExit();
            mc.reset();

            const bool expectChange = round == 0 && c.changed;
            EXPECT_EQ (fileBytes (dspFile) != before, expectChange);
            EXPECT_EQ (writtenAt (dspFile) != fileBefore, expectChange) << "the file was written";
            if (expectChange && c.check)
                c.check (dspFile.loadFileAsString());
            const auto aside = keptAsideCopies (dspFile);
            ASSERT_EQ (aside.size(), c.keptAside ? 1 : 0);
            if (c.keptAside)
                EXPECT_TRUE (fileBytes (aside[0]) == original) << "kept whole";
        }
    }
    dspFile.deleteFile();
}

// A switch flipped in the bottom bar's effect popup while the DSP window is open shows in the
// window too: the sidebar dot and the tab's power switch follow the engine.
TEST (DspWindowPaths, PopupSwitchShowsInTheOpenWindow)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the window is shown on a display";
    auto mc = makeLoadedMainComponent();
    ASSERT_NE (nullptr, mc);
    auto* panel = openDspWindow (*mc);
    ASSERT_NE (nullptr, panel);
    auto* popup = mc->getAudioEffectPopup();
    ASSERT_NE (nullptr, popup);

    const std::pair<const char*, int> effects[] = { { "Dual Delay", 10 }, { "Reverb", 8 }, { "Equalizer", 0 } };
    for (auto [name, id] : effects)
    {
        SCOPED_TRACE (name);
        AudioEffectPopup::EffectRow* row = nullptr;
        for (auto& r : popup->getEffectRows())
            if (r->effectIndex == id)
                row = r.get();
        ASSERT_NE (nullptr, row);
        auto* control = panel->getControl (id);
        ASSERT_NE (nullptr, control);
        DSPPanel::SidebarItem* item = nullptr;
        for (auto* i : panel->getSidebar().items)
            if (i->itemId == id)
                item = i;
        ASSERT_NE (nullptr, item);

        for (int flip = 0; flip < 2; ++flip)
        {
            const bool want = ! row->isOn();
            row->toggle.mouseDown (eventAt (row->toggle, { 10.0f, 10.0f }));
            ASSERT_EQ (want, row->isOn());
            EXPECT_TRUE (runMessageLoopUntil ([&] { return item->active == want && control->powerSwitch.isOn() == want; }, 5000))
                << "on " << want << ": dot " << item->active << ", power switch " << control->powerSwitch.isOn();
        }
    }
    panel->closeButtonPressed();
}
