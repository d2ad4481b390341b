// The speaker simulation tab of the DSP window and its HRTF position pad: what each pad gesture
// changes (hit, drag, wheel, double-click), the Mode and cabinet boxes, the stage switches and
// reset, each one undo step.
#include "DspPanelRig.h"
#include "UI/DspWindow/SpeakerSimulationControl.h"

using namespace dspwindowtest;

namespace speakersimtab_detail
{
using Target = HRTFPositionPad::Target;

juce::MouseEvent padEvent (HRTFPositionPad& pad, juce::Point<float> p, int modifiers = juce::ModifierKeys::leftButtonModifier)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys (modifiers), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &pad, &pad, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
}

void drag (HRTFPositionPad& pad, juce::Point<float> from, juce::Point<float> to)
{
    pad.mouseDown (padEvent (pad, from));
    pad.mouseDrag (padEvent (pad, (from + to) / 2.0f));
    pad.mouseDrag (padEvent (pad, to));
    pad.mouseUp (padEvent (pad, to));
}

void click (HRTFPositionPad& pad, juce::Point<float> at)
{
    pad.mouseDown (padEvent (pad, at));
    pad.mouseUp (padEvent (pad, at));
}

void wheel (HRTFPositionPad& pad, juce::Point<float> at, float dy, float dx = 0.0f, bool shiftHeld = false)
{
    juce::MouseWheelDetails w {};
    w.deltaX = dx;
    w.deltaY = dy;
    pad.mouseWheelMove (padEvent (pad, at, shiftHeld ? juce::ModifierKeys::shiftModifier : 0), w);
}

// At the panel's size, defaults (azimuth 30, elevation 0, head 0.5, pinna 0.5, shoulder 0.3):
// plot 334 x 182 from (3, 20), centre (170, 111), left speaker at x 114.3, right at 225.7, head
// radius 21.5, ear centres x 145.1 and 194.9, shoulder knobs (135.9, 126.5) and (204.1, 126.5).
// The speakers' centres travel from y 50.34 (+90) to 171.66 (-90), so that they are drawn whole.
constexpr float travelTop = 50.338f, travelHeight = 121.323f;
struct PadRig
{
    juce::Component parent;
    HRTFPositionPad pad;
    int changes = 0;
    PadRig()
    {
        parent.setSize (400, 300);
        parent.addAndMakeVisible (pad);
        pad.setBounds (0, 0, 340, 230);
        pad.onChange = [this] { ++changes; };
    }
};

TEST (HRTFPad, HitTestFindsEachPart)
{
    PadRig r;
    const std::pair<juce::Point<float>, Target> cases[] = {
        { { 114.0f, 111.0f }, Target::leftSpeaker }, { { 226.0f, 111.0f }, Target::rightSpeaker },
        { { 170.0f, 111.0f }, Target::head },        { { 145.0f, 111.0f }, Target::ears },
        { { 195.0f, 100.0f }, Target::ears },        { { 136.0f, 127.0f }, Target::shoulders },
        { { 204.0f, 127.0f }, Target::shoulders },   { { 20.0f, 30.0f }, Target::background },
        { { 2.0f, 100.0f }, Target::none },          { { 170.0f, 19.0f }, Target::none },
        { { 337.0f, 100.0f }, Target::none },        { { 170.0f, 202.0f }, Target::none },
    };
    for (auto& [p, target] : cases)
        EXPECT_EQ ((int) target, (int) r.pad.hitTest (p)) << p.toString();
}

TEST (HRTFPad, GesturesChangeTheirValueOnly)
{
    struct Case
    {
        const char* what;
        std::function<void (HRTFPositionPad&)> setUp, act;
        HRTFPositionPad::Values expected;
        int changes;
    };
    const auto defaults = HRTFPositionPad::Values {};
    const auto with = [defaults] (std::function<void (HRTFPositionPad::Values&)> f) { auto v = defaults; f (v); return v; };
    const auto none = [] (HRTFPositionPad&) {};
    const std::vector<Case> cases = {
        // Both speakers on the centre line: any click is as far from both, and the left one moves
        // (the right one would get the negative azimuth).
        { "equidistant click", [] (auto& p) { p.values.azimuth = 0.0f; }, [] (auto& p) { click (p, { 60.0f, 60.0f }); },
          with ([] (auto& v) { v.azimuth = (0.5f - 57.0f / 334.0f) * 180.0f; v.elevation = (0.5f - (60.0f - travelTop) / travelHeight) * 180.0f; }), 1 },
        // The nearer speaker lands under the pointer.
        { "click near the right speaker", none, [] (auto& p) { click (p, { 300.0f, 60.0f }); },
          with ([] (auto& v) { v.azimuth = (297.0f / 334.0f - 0.5f) * 180.0f; v.elevation = (0.5f - (60.0f - travelTop) / travelHeight) * 180.0f; }), 1 },
        // The right speaker is nearer and the click lies left of the centre line: negative azimuth.
        { "speakers on swapped sides", [] (auto& p) { p.values.azimuth = -20.0f; }, [] (auto& p) { click (p, { 100.0f, 160.0f }); },
          with ([] (auto& v) { v.azimuth = (97.0f / 334.0f - 0.5f) * 180.0f; v.elevation = (0.5f - (160.0f - travelTop) / travelHeight) * 180.0f; }), 1 },
        { "left speaker past the left and top edges", none, [] (auto& p) { drag (p, { 114.0f, 111.0f }, { -40.0f, -30.0f }); },
          with ([] (auto& v) { v.azimuth = 90.0f; v.elevation = 90.0f; }), 2 },
        { "right speaker past the bottom", none, [] (auto& p) { drag (p, { 226.0f, 111.0f }, { 226.0f, 400.0f }); },
          with ([] (auto& v) { v.azimuth = (223.0f / 334.0f - 0.5f) * 180.0f; v.elevation = -90.0f; }), 2 },
        { "head 40 px right", none, [] (auto& p) { drag (p, { 170.0f, 111.0f }, { 210.0f, 111.0f }); },
          with ([] (auto& v) { v.headSize = 1.0f; }), 2 },
        { "head 40 px down", none, [] (auto& p) { drag (p, { 170.0f, 111.0f }, { 170.0f, 151.0f }); },
          with ([] (auto& v) { v.headSize = 0.0f; }), 2 },
        { "ear 8 px up", none, [] (auto& p) { drag (p, { 145.0f, 111.0f }, { 145.0f, 103.0f }); },
          with ([] (auto& v) { v.pinnaDepth = 0.6f; }), 2 },
        { "shoulder 16 px right", none, [] (auto& p) { drag (p, { 136.0f, 127.0f }, { 152.0f, 127.0f }); },
          with ([] (auto& v) { v.shoulderReflect = 0.5f; }), 2 },
        { "wheel on a speaker", none, [] (auto& p) { wheel (p, { 226.0f, 111.0f }, 0.5f); }, with ([] (auto& v) { v.elevation = 2.0f; }), 1 },
        { "wheel on a speaker with shift", none, [] (auto& p) { wheel (p, { 226.0f, 111.0f }, 0.0f, -1.0f, true); },
          with ([] (auto& v) { v.azimuth = 26.0f; }), 1 },
        { "wheel on the head", none, [] (auto& p) { wheel (p, { 170.0f, 111.0f }, 1.0f); }, with ([] (auto& v) { v.headSize = 0.56f; }), 1 },
        { "wheel on an ear", none, [] (auto& p) { wheel (p, { 145.0f, 111.0f }, -1.0f); }, with ([] (auto& v) { v.intensity = 0.44f; }), 1 },
        { "wheel on a shoulder", none, [] (auto& p) { wheel (p, { 136.0f, 127.0f }, 1.0f); }, with ([] (auto& v) { v.intensity = 0.56f; }), 1 },
        { "wheel below the threshold", none, [] (auto& p) { wheel (p, { 170.0f, 111.0f }, 0.00005f, 0.00005f); }, defaults, 0 },
        { "double-click restores the defaults", [] (auto& p) { p.values = { -20.0f, 45.0f, 0.9f, 0.1f, 0.2f, 1.0f }; },
          [] (auto& p) { p.mouseDoubleClick (padEvent (p, { 30.0f, 180.0f })); }, defaults, 1 },
        { "double-click in the margin", [] (auto& p) { p.values.azimuth = -20.0f; },
          [] (auto& p) { p.mouseDoubleClick (padEvent (p, { 170.0f, 210.0f })); }, with ([] (auto& v) { v.azimuth = -20.0f; }), 0 },
        { "press in the margin", none, [] (auto& p) { drag (p, { 170.0f, 5.0f }, { 100.0f, 100.0f }); }, defaults, 0 },
        { "disabled parent", [] (auto& p) { p.getParentComponent()->setEnabled (false); },
          [] (auto& p) { drag (p, { 226.0f, 111.0f }, { 300.0f, 40.0f }); wheel (p, { 170.0f, 111.0f }, 1.0f); p.mouseDoubleClick (padEvent (p, { 30.0f, 30.0f })); },
          defaults, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PadRig r;
        c.setUp (r.pad);
        c.act (r.pad);
        const auto& v = r.pad.values;
        EXPECT_NEAR (c.expected.azimuth, v.azimuth, 0.01f);
        EXPECT_NEAR (c.expected.elevation, v.elevation, 0.01f);
        EXPECT_NEAR (c.expected.intensity, v.intensity, 1.0e-5f);
        EXPECT_NEAR (c.expected.headSize, v.headSize, 1.0e-5f);
        EXPECT_NEAR (c.expected.pinnaDepth, v.pinnaDepth, 1.0e-5f);
        EXPECT_NEAR (c.expected.shoulderReflect, v.shoulderReflect, 1.0e-5f);
        EXPECT_EQ (c.changes, r.changes);
        EXPECT_EQ ((int) Target::none, (int) r.pad.getDragTarget()) << "a gesture ends with its release";
    }
}

// A speaker at the top or bottom of its travel is drawn whole inside the plot, in the panel's
// own pad: no opaque pixel of it above the plot's top edge (the title row) or below its bottom
// edge (the margin above the hint), in the left speaker's columns (x 91 to 137 at azimuth 30;
// its "L" label, 106 to 122, sits under it). The sound-stage band drawn there is faint.
TEST (HRTFPad, SpeakersAtTheEndsOfTheirTravelAreDrawnInsideThePlot)
{
    struct Case
    {
        float elevation;
        int fromRow, toRow;
        bool besideLabel;
    };
    const Case cases[] = { { 90.0f, 0, 19, false }, { -90.0f, 203, 206, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.elevation);
        SpeakerSimulationProcessor proc;
        auto q = proc.getParameters();
        q.azimuth = 30.0f;
        q.elevation = c.elevation;
        proc.setParameters (q);
        SpeakerSimulationControl panel (&proc);
        panel.setSize (1130, 938);
        ASSERT_EQ (panel.positionPad.getBounds().getWidth(), 340);
        ASSERT_EQ (panel.positionPad.getBounds().getHeight(), 230);
        ASSERT_FLOAT_EQ (panel.positionPad.values.elevation, c.elevation);
        const auto image = panel.positionPad.createComponentSnapshot (panel.positionPad.getLocalBounds(), true, 1.0f);
        const auto opaque = [&] (int x0, int x1, int y0, int y1)
        {
            int n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    n += image.getPixelAt (x, y).getAlpha() > 128 && ! (c.besideLabel && x >= 106 && x < 123);
            return n;
        };
        EXPECT_GT (opaque (91, 138, 20, 202), 400) << "the speaker is drawn in the plot";
        EXPECT_EQ (opaque (91, 138, c.fromRow, c.toRow), 0) << "rows " << c.fromRow << " to " << c.toRow;
    }
}

::testing::AssertionResult sameParameters (const SpeakerSimulationProcessor::Parameters& a, const SpeakerSimulationProcessor::Parameters& b)
{
    for (int i = 0; i < SpeakerSimulationProcessor::Parameters::numFields; ++i)
        if (std::abs (a.field (i) - b.field (i)) > 1.0e-5f * juce::jmax (1.0f, std::abs (a.field (i))))
            return ::testing::AssertionFailure() << "field " << i << ": " << a.field (i) << " vs " << b.field (i);
    return ::testing::AssertionSuccess();
}

SpeakerSimulationControl& tab (PanelRig& p)
{
    auto* c = dynamic_cast<SpeakerSimulationControl*> (p.panel->getControl (9));
    EXPECT_NE (nullptr, c);
    return *c;
}

TEST (DspSpeakerSim, BuildingThePanelLeavesTheProcessor)
{
    SpeakerSimulationProcessor proc;
    auto q = SpeakerSimulationProcessor::presets[7].parameters;
    q.azimuth = 42.0f;
    q.headSize = 0.83f;
    proc.setParameters (q);
    const auto before = proc.getParameters();
    SpeakerSimulationControl c (&proc);
    c.setSize (1130, 938);
    EXPECT_TRUE (before == proc.getParameters());
    EXPECT_EQ (1, c.presetBox.getSelectedId());
    EXPECT_FLOAT_EQ (42.0f, c.positionPad.values.azimuth);
    EXPECT_FLOAT_EQ (0.83f, c.positionPad.values.headSize);

    // Without a processor the panel builds, lays out and resets its controls only.
    SpeakerSimulationControl empty (nullptr);
    empty.setSize (1130, 938);
    empty.positionPad.values.azimuth = -10.0f;
    empty.resetToDefaults();
    EXPECT_FLOAT_EQ (30.0f, empty.positionPad.values.azimuth);
}

TEST (DspSpeakerSim, BoxesSwitchesResetAndPadAreOneUndoStepEach)
{
    PanelRig p;
    p.panel->selectTab (9);
    auto& t = tab (p);
    auto& proc = p.rig.engine.speakerSimulation;
    proc.setParameters ({});
    t.updateFromProcessor();

    // Mode "Concert Hall": all parameters, pad and cabinet box follow; stage switches stay.
    proc.bypassRoom.store (true);
    t.updateFromProcessor();
    const auto earlier = proc.getParameters();
    int steps = p.steps();
    choose (t.presetBox, 6);
    EXPECT_TRUE (sameParameters (SpeakerSimulationProcessor::presets[5].parameters, proc.getParameters()));
    EXPECT_FLOAT_EQ (30.0f, t.positionPad.values.azimuth);
    EXPECT_FLOAT_EQ (10.0f, t.positionPad.values.elevation);
    EXPECT_EQ (6, t.cabTypeBox.getSelectedId());
    EXPECT_TRUE (proc.bypassRoom.load());
    EXPECT_FALSE (t.roomCard->headerSwitch.isOn());
    EXPECT_EQ (steps + 1, p.steps());
    p.panel->getUndoManager().undo();
    EXPECT_TRUE (sameParameters (earlier, proc.getParameters()));
    p.panel->getUndoManager().clearUndoHistory(); // the steps below count from none

    // Cabinet box to "Vintage": its four fader values, one step.
    steps = p.steps();
    choose (t.cabTypeBox, 5);
    const auto q = proc.getParameters();
    EXPECT_FLOAT_EQ (4.0f, q.cabType);
    EXPECT_FLOAT_EQ (0.35f, q.cabIntensity);
    EXPECT_FLOAT_EQ (0.45f, q.cabSize);
    EXPECT_FLOAT_EQ (0.25f, q.cabOffAxis);
    EXPECT_FLOAT_EQ (0.85f, q.cabOutput);
    EXPECT_EQ (steps + 1, p.steps());

    // No cabinet selected: the processor keeps its own type.
    t.cabTypeBox.setSelectedId (0, juce::dontSendNotification);
    t.updateParameters();
    EXPECT_FLOAT_EQ (4.0f, proc.getParameters().cabType);
    t.updateFromProcessor();
    EXPECT_EQ (5, t.cabTypeBox.getSelectedId());

    // The HRTF switch: off disables the pad and its faders (the pad then ignores the mouse).
    steps = p.steps();
    flip (t.hrtfCard->headerSwitch);
    EXPECT_TRUE (proc.bypassHRTF.load());
    EXPECT_FALSE (t.positionPad.isEnabled());
    EXPECT_FALSE (t.headSizeFader.isEnabled());
    EXPECT_EQ (steps + 1, p.steps());
    const float azimuth = proc.getParameters().azimuth;
    drag (t.positionPad, { 226.0f, 111.0f }, { 300.0f, 40.0f });
    EXPECT_FLOAT_EQ (azimuth, proc.getParameters().azimuth);
    flip (t.hrtfCard->headerSwitch);
    EXPECT_TRUE (t.positionPad.isEnabled());

    // A pad drag: the processor follows at every step; one undo step brings the place back.
    steps = p.steps();
    const auto beforeDrag = proc.getParameters();
    t.positionPad.mouseDown (padEvent (t.positionPad, { 226.0f, 111.0f }));
    t.positionPad.mouseDrag (padEvent (t.positionPad, { 260.0f, 80.0f }));
    EXPECT_NEAR ((257.0f / 334.0f - 0.5f) * 180.0f, proc.getParameters().azimuth, 0.01f);
    t.positionPad.mouseDrag (padEvent (t.positionPad, { 300.0f, 60.0f }));
    t.positionPad.mouseUp (padEvent (t.positionPad, { 300.0f, 60.0f }));
    EXPECT_NEAR ((0.5f - (60.0f - travelTop) / travelHeight) * 180.0f, proc.getParameters().elevation, 0.01f);
    EXPECT_EQ (steps + 1, p.steps());
    p.panel->getUndoManager().undo();
    EXPECT_TRUE (sameParameters (beforeDrag, proc.getParameters()));
    EXPECT_FLOAT_EQ (beforeDrag.azimuth, t.positionPad.values.azimuth);

    // A head-size fader drag reaches the pad when it ends; a later speaker drag keeps it.
    dragSlider (t.headSizeFader.slider, 0.5, 0.8);
    EXPECT_NEAR (0.8f, t.positionPad.values.headSize, 0.011f);
    drag (t.positionPad, { 226.0f, 111.0f }, { 240.0f, 111.0f });
    EXPECT_NEAR (0.8f, proc.getParameters().headSize, 0.011f);

    // Reset with a stage off: every stage on, defaults everywhere, one step, Mode "Default".
    choose (t.presetBox, 4);
    flip (t.crossfeedCard->headerSwitch);
    ASSERT_TRUE (proc.bypassCrossfeed.load());
    steps = p.steps();
    clickButton (t.resetButton);
    EXPECT_TRUE (sameParameters ({}, proc.getParameters()));
    for (auto* flag : { &proc.bypassCrossfeed, &proc.bypassHRTF, &proc.bypassRoom, &proc.bypassCab })
        EXPECT_FALSE (flag->load());
    EXPECT_EQ (steps + 1, p.steps());
    t.updateFromProcessor();
    EXPECT_EQ (1, t.presetBox.getSelectedId());
    EXPECT_EQ (1, t.cabTypeBox.getSelectedId());
    EXPECT_TRUE (t.crossfeedCard->headerSwitch.isOn());
}
} // namespace speakersimtab_detail
