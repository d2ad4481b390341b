// The ambisonic tab of the DSP window and its head-tracking window: building leaves the
// processor as loaded, each edit is one undo step, and the head tracker steers the rotation
// only while it tracks a face.
#include "DspPanelRig.h"
#include "ScriptedTracker.h"
#include "UI/DspWindow/AmbisonicSpatialControl.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"

#include <iostream>

using namespace dspwindowtest;

namespace ambisonictab_detail
{
using P = AmbisonicSpatialProcessor::Parameters;

juce::Point<float> gizmoCentre (RotationGizmo& g)
{
    const auto geo = g.geometry();
    return { geo.cx, geo.cy };
}

// A press on the head, `moves` steps of dx, a release.
void dragHead (RotationGizmo& g, float dx, int moves = 5)
{
    const auto c = gizmoCentre (g);
    g.mouseDown (eventAt (g, c));
    for (int i = 1; i <= moves; ++i)
        g.mouseDrag (eventAt (g, c + juce::Point<float> (dx * (float) i / (float) moves, 0.0f)));
    g.mouseUp (eventAt (g, c + juce::Point<float> (dx, 0.0f)));
}

::testing::AssertionResult sameParameters (const P& a, const P& b)
{
    const float fa[] = { a.azimuth, a.elevation, a.width, a.yaw, a.pitch, a.roll, a.reverbRoomSize, a.reverbDecay,
                         a.reverbDamping, a.reverbLowFreq, a.reverbHighFreq, a.reverbWet, a.mix };
    const float fb[] = { b.azimuth, b.elevation, b.width, b.yaw, b.pitch, b.roll, b.reverbRoomSize, b.reverbDecay,
                         b.reverbDamping, b.reverbLowFreq, b.reverbHighFreq, b.reverbWet, b.mix };
    for (size_t i = 0; i < std::size (fa); ++i)
        if (std::abs (fa[i] - fb[i]) > 1.0e-5f * juce::jmax (1.0f, std::abs (fa[i])))
            return ::testing::AssertionFailure() << "field " << i << ": " << fa[i] << " vs " << fb[i];
    if (a.reverbEnabled != b.reverbEnabled)
        return ::testing::AssertionFailure() << "reverbEnabled differs";
    return ::testing::AssertionSuccess();
}

P offGrid()
{
    P q;
    q.azimuth = 33.3f;
    q.elevation = -12.2f;
    q.width = 47.7f;
    q.yaw = 12.3f;
    q.pitch = -4.4f;
    q.roll = 7.7f;
    q.reverbEnabled = true;
    q.reverbRoomSize = 0.777f;
    q.reverbDecay = 2.37f;
    q.reverbDamping = 0.123f;
    q.reverbLowFreq = 150.0f;
    q.reverbHighFreq = 5000.0f;
    q.reverbWet = 0.456f;
    q.mix = 0.789f;
    return q;
}

TEST (DspAmbisonic, BuildingLeavesTheProcessorAndLaysOutTheCards)
{
    AmbisonicSpatialProcessor proc;
    proc.setParameters (offGrid());
    proc.bypassed = false;
    AmbisonicSpatialControl c (&proc);
    c.setSize (1130, 648);
    EXPECT_TRUE (sameParameters (offGrid(), proc.getParameters()));
    EXPECT_EQ (1, c.presetBox.getSelectedId());
    EXPECT_EQ (8, c.presetBox.getNumItems());
    EXPECT_FLOAT_EQ (12.3f, c.gizmo.yaw);
    EXPECT_NEAR (2.37, c.decayFader.slider.getValue(), 0.025);
    EXPECT_TRUE (c.reverbCard->headerSwitch.isOn());
    EXPECT_TRUE (c.powerSwitch.isOn());
    // Moving one fader writes the others back unchanged, off the step grid as they are.
    c.mixFader.slider.setValue (0.5, juce::sendNotificationSync);
    auto expected = offGrid();
    expected.mix = 0.5f;
    EXPECT_TRUE (sameParameters (expected, proc.getParameters()));
    EXPECT_FALSE (c.decayFader.valueLabel.getText().containsIgnoreCase ("ms")) << "decay is in seconds";

    // At 1130 wide: B 1086, C 543, M 868.
    const std::pair<juce::Component*, juce::Rectangle<int>> layout[] = {
        { c.sourceCard.get(), { 16, 92, 543, 274 } },   { c.rotationCard.get(), { 571, 92, 543, 274 } },
        { &c.gizmo, { 579, 128, 527, 230 } },           { c.reverbCard.get(), { 16, 374, 868, 274 } },
        { c.outputCard.get(), { 896, 374, 218, 274 } }, { &c.mixFader, { 940, 410, 130, 230 } },
        { &c.resetButton, { 989, 12, 55, 22 } },        { &c.headTrackingButton, { 955, 12, 28, 22 } },
        { &c.presetBox, { 74, 57, 1040, 22 } },
    };
    for (auto& [component, bounds] : layout)
        EXPECT_EQ (bounds, component->getBounds());

    // Without a processor: the panel's own widgets only; the tracker still moves the gizmo.
    ScriptedTracker tracker;
    AmbisonicSpatialControl empty (nullptr);
    empty.setSize (1130, 648);
    empty.resetToDefaults();
    choose (empty.presetBox, 3);
    flip (empty.reverbCard->headerSwitch);
    dragSlider (empty.azimuthFader.slider, 0.5, 0.9);
    clickButton (empty.headTrackingButton);
    ASSERT_TRUE (empty.isTrackingActive());
    tracker.state->yawDegrees = 20.0f;
    ASSERT_TRUE (tracker.deliver (40));
    empty.timerCallback();
    EXPECT_NEAR (empty.getHeadTracker()->core().yaw(), empty.gizmo.yaw, 1.0e-4f);
    EXPECT_GT (empty.gizmo.yaw, 15.0f);
}

TEST (DspAmbisonic, EachEditIsOneUndoStep)
{
    PanelRig p;
    auto& t = tab<AmbisonicSpatialControl> (p, 12);
    auto& proc = p.rig.engine.ambisonicSpatial;
    proc.setParameters ({});
    t.updateFromProcessor();
    p.panel->getUndoManager().clearUndoHistory();

    int changesSeen = 0;
    expectEachEditIsOneUndoStep (p, {
        { "azimuth drag", 12, [&] { dragSlider (t.azimuthFader.slider, 0.5, 0.8); } },
        { "decay drag", 12, [&] { dragSlider (t.decayFader.slider, 0.2, 0.6); } },
        { "mix drag", 12, [&] { dragSlider (t.mixFader.slider, 1.0, 0.4); } },
        // Every move reaches the processor; the release records the whole drag as one step.
        { "gizmo head drag", 12, [&] {
              const auto c = gizmoCentre (t.gizmo);
              t.gizmo.mouseDown (eventAt (t.gizmo, c));
              for (int i = 1; i <= 6; ++i)
              {
                  t.gizmo.mouseDrag (eventAt (t.gizmo, c + juce::Point<float> (-10.0f * (float) i, 4.0f * (float) i)));
                  changesSeen += std::abs (proc.getParameters().yaw - 4.5f * (float) i) < 1.0e-3f;
              }
              t.gizmo.mouseUp (eventAt (t.gizmo, c + juce::Point<float> (-60.0f, 24.0f)));
          } },
        { "gizmo double-click", 12, [&] {
              const auto c = gizmoCentre (t.gizmo);
              t.gizmo.mouseDown (eventAt (t.gizmo, c));
              t.gizmo.mouseUp (eventAt (t.gizmo, c));
              t.gizmo.mouseDown (eventAt (t.gizmo, c));
              t.gizmo.mouseDoubleClick (eventAt (t.gizmo, c));
              t.gizmo.mouseUp (eventAt (t.gizmo, c));
              EXPECT_EQ (0.0f, proc.getParameters().yaw);
          } },
        { "preset Wide Hall", 12, [&] { choose (t.presetBox, 3); } },
        { "reverb switch", 12, [&] { flip (t.reverbCard->headerSwitch); } },
        { "reset button", 12, [&] { clickButton (t.resetButton); } },
    });
    EXPECT_EQ (6, changesSeen);

    // A preset puts the head back to the front and the source ahead; the reverb switch moves no fader.
    dragHead (t.gizmo, 40.0f);
    ASSERT_NE (0.0f, proc.getParameters().yaw);
    choose (t.presetBox, 5);
    EXPECT_EQ (0.0f, proc.getParameters().yaw);
    EXPECT_EQ (0.0f, t.gizmo.yaw);
    EXPECT_FLOAT_EQ (115.0f, (float) t.widthFader.slider.getValue());
    const double room = t.roomSizeFader.slider.getValue();
    const bool wasOn = proc.getParameters().reverbEnabled;
    flip (t.reverbCard->headerSwitch);
    EXPECT_NE (wasOn, proc.getParameters().reverbEnabled);
    EXPECT_EQ (room, t.roomSizeFader.slider.getValue());

    // Reset leaves the power alone and switches the reverb off.
    flip (t.powerSwitch);
    const bool bypassed = proc.bypassed.load();
    clickButton (t.resetButton);
    EXPECT_EQ (bypassed, proc.bypassed.load());
    EXPECT_TRUE (sameParameters ({}, proc.getParameters()));
    EXPECT_FALSE (t.reverbCard->headerSwitch.isOn());
}

TEST (DspAmbisonic, TrackerSteersTheHeadOnlyWhileItTracksAFace)
{
    ScriptedTracker tracker;
    PanelRig p;
    auto& t = tab<AmbisonicSpatialControl> (p, 12);
    auto& proc = p.rig.engine.ambisonicSpatial;
    proc.setParameters ({});
    t.updateFromProcessor();
    dragHead (t.gizmo, -20.0f); // yaw 9
    const float userYaw = proc.getParameters().yaw;
    ASSERT_NEAR (9.0f, userYaw, 1.0e-3f);

    // Opening the window starts tracking; with no face yet the rotation stays the user's.
    clickButton (t.headTrackingButton);
    auto* window = t.getHeadTrackingWindow();
    ASSERT_NE (nullptr, window);
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->getPreview().enableSwitch.isOn());
    EXPECT_TRUE (t.isTrackingActive());
    EXPECT_EQ (1, tracker.state->opens);
    t.timerCallback();
    EXPECT_FLOAT_EQ (userYaw, proc.getParameters().yaw);

    struct Case { const char* what; bool face; float yaw, roll; bool steers; };
    const Case cases[] = {
        { "face turned right", true, -30.0f, 0.0f, true },
        { "face tilted", true, 10.0f, 20.0f, true },
        { "face gone", false, 40.0f, 0.0f, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = proc.getParameters();
        const int steps = p.steps();
        tracker.state->face = c.face;
        tracker.state->yawDegrees = c.yaw;
        tracker.state->rollDegrees = c.roll;
        ASSERT_TRUE (tracker.deliver (40));
        auto& core = t.getHeadTracker()->core();
        if (c.steers)
        {
            // The panel's own 33 ms timer carries the reading over.
            EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (proc.getParameters().yaw - core.yaw()) < 1.0e-4f; }, 5000));
            EXPECT_NEAR (c.yaw, core.yaw(), 1.0f);
            EXPECT_NEAR (core.roll(), proc.getParameters().roll, 1.0e-4f);
            EXPECT_NEAR (core.yaw(), t.gizmo.yaw, 1.0e-4f);
        }
        else
        {
            // Half a second without a face: hasFace() goes false on the core's own clock.
            EXPECT_TRUE (runMessageLoopUntil ([&] { return ! core.hasFace(); }, 5000));
            t.timerCallback();
            EXPECT_TRUE (sameParameters (before, proc.getParameters()));
        }
        EXPECT_EQ (steps, p.steps()) << "tracked motion records no step";
    }

    // The button again hides the window and stops tracking; the last tracked angles stay.
    const float tracked = proc.getParameters().yaw;
    clickButton (t.headTrackingButton);
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (t.isTrackingActive());
    EXPECT_EQ (1, tracker.state->closes);
    EXPECT_FLOAT_EQ (tracked, proc.getParameters().yaw);
    EXPECT_FLOAT_EQ (tracked, t.gizmo.yaw);

    // Switched off inside the window, then closed with its close button: opening again turns
    // the switch and tracking back on, in the same window.
    clickButton (t.headTrackingButton);
    EXPECT_TRUE (t.isTrackingActive());
    flip (window->getPreview().enableSwitch);
    EXPECT_FALSE (t.isTrackingActive());
    EXPECT_EQ (2, tracker.state->closes);
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    clickButton (t.headTrackingButton);
    EXPECT_EQ (window, t.getHeadTrackingWindow());
    EXPECT_TRUE (window->getPreview().enableSwitch.isOn());
    EXPECT_TRUE (t.isTrackingActive());
    window->closeButtonPressed();
    EXPECT_FALSE (t.isTrackingActive());
    EXPECT_EQ (3, tracker.state->closes);
}

TEST (HeadTrackingWindow, StatusTextsFollowTheTracker)
{
    ScriptedTracker tracker;
    HeadTracker ht;
    HeadTrackingWindow window (ht);
    auto& preview = window.getPreview();
    EXPECT_EQ (juce::Rectangle<int> (0, 0, 624, 556), preview.getBounds());

    struct Case { const char* what; int openStatus; bool start, switchOn, face; const char* key; };
    const Case cases[] = {
        { "idle, switch off", 2, false, false, false, "HeadTracking" },
        { "idle, switch on", 2, false, true, false, "StartingCamera" },
        { "capturing, no face", 2, true, true, false, "NoFaceDetected" },
        { "capturing, face", 2, true, true, true, "" },
        { "not permitted", 3, true, true, false, "CameraPermissionRequired" },
        { "no camera", 4, true, true, false, "NoCameraFound" },
        { "failed to open", 5, true, true, false, "CameraUnavailable" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ht.core().stopCapture();
        tracker.state->openStatus = c.openStatus;
        tracker.state->face = c.face;
        preview.enableSwitch.setOn (c.switchOn);
        if (c.start)
            ht.core().start();
        if (c.face)
            ASSERT_TRUE (tracker.deliver (1));
        preview.updateStatusLabel();
        EXPECT_EQ (TRANS (c.key), preview.statusLabel.getText());
        const int writes = preview.statusWrites;
        preview.updateStatusLabel();
        EXPECT_EQ (writes, preview.statusWrites) << "an unchanged text is not written again";
    }
}

TEST (HeadTrackingWindow, AngleOverlayShowsEachAngleWithOneDecimalOverTheBlackPicture)
{
    const juce::String deg = juce::String::fromUTF8 ("\xc2\xb0");
    struct Case { float yaw, pitch, roll; const char* text; };
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, "Yaw 0.0#   Pitch 0.0#   Roll 0.0#" },
        { 12.345f, -7.06f, 179.96f, "Yaw 12.3#   Pitch -7.1#   Roll 180.0#" },
        { -180.0f, 45.5f, 3.0f, "Yaw -180.0#   Pitch 45.5#   Roll 3.0#" },
    };
    for (auto& c : cases)
        EXPECT_EQ (juce::String (c.text).replace ("#", deg), HeadTrackingWindow::Preview::angleText (c.yaw, c.pitch, c.roll));

    // With no camera the picture stays black and the overlay band with its text is still drawn.
    HeadTracker ht;
    HeadTrackingWindow window (ht);
    auto& preview = window.getPreview();
    const auto img = preview.createComponentSnapshot (preview.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (juce::Colours::black, img.getPixelAt (300, 200));
    int bright = 0;
    for (int y = 4; y < 26; ++y)
        for (int x = 12; x < 612; ++x)
            bright += img.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
    EXPECT_GT (bright, 40) << "the angle text";
    int brightBelow = 0;
    for (int y = 30; y < 452; y += 2)
        for (int x = 0; x < 624; x += 2)
            brightBelow += img.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
    EXPECT_EQ (0, brightBelow) << "nothing but black below the band without a camera";
}

TEST (HeadTrackingWindow, PreviewPlacesTheFrameAndTheFaceBox)
{
    // The camera area of a 624 x 556 preview is 624 x 452; frames shrink to fit, never grow.
    struct Case { int fw, fh; float scale, x, y; };
    const Case cases[] = { { 320, 240, 1.0f, 152.0f, 106.0f }, { 1280, 720, 624.0f / 1280.0f, 0.0f, (452.0f - 720.0f * 624.0f / 1280.0f) / 2.0f },
                           { 480, 904, 0.5f, 192.0f, 0.0f } };
    for (auto& c : cases)
    {
        const auto t = HeadTrackingWindow::Preview::framePlacement (c.fw, c.fh, 624.0f, 452.0f);
        EXPECT_NEAR (c.scale, t.mat00, 1.0e-6f) << c.fw;
        EXPECT_NEAR (c.x, t.mat02, 1.0e-3f) << c.fw;
        EXPECT_NEAR (c.y, t.mat12, 1.0e-3f) << c.fw;
    }

    ScriptedTracker tracker;
    HeadTracker ht;
    HeadTrackingWindow window (ht);
    auto& preview = window.getPreview();
    EXPECT_EQ (juce::Rectangle<int> (0, 0, 624, 452), preview.cameraArea());
    auto accentPixels = [&]
    {
        const auto img = preview.createComponentSnapshot (preview.getLocalBounds(), true, 1.0f);
        int n = 0;
        for (int y = 0; y < 452; ++y)
            for (int x = 0; x < 624; ++x)
                n += img.getPixelAt (x, y) == Theme::Colours::accent;
        return n;
    };
    // A face rectangle without a frame draws no box.
    FaceObservation o;
    o.boundingBox = { 0.3f, 0.2f, 0.4f, 0.6f };
    ht.core().analyseObservation (o);
    EXPECT_EQ (0, accentPixels());

    // A 320 x 240 frame at its own size, centred; the box (mirrored, top-left origin) around the face.
    ht.core().start();
    ASSERT_TRUE (tracker.deliver (1));
    const auto img = preview.createComponentSnapshot (preview.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (juce::Colours::black, img.getPixelAt (100, 300));
    EXPECT_EQ (ScriptedTracker::portrait().getPixelAt (319 - 10, 10), img.getPixelAt (152 + 10, 106 + 10)) << "mirrored";
    // Box left edge at x 152 + 0.3 * 320 = 248, from y 106 + 0.2 * 240 = 154 down to 106 + 0.8 * 240 = 298.
    EXPECT_EQ (Theme::Colours::accent, img.getPixelAt (248, 226));
    EXPECT_EQ (Theme::Colours::accent, img.getPixelAt (248 + 128, 226));
    EXPECT_GT (accentPixels(), 500);
}

TEST (HeadTrackingWindow, GainsCloseButtonAndRefreshOnlyWhileShown)
{
    ScriptedTracker tracker;
    HeadTracker ht;
    ht.core().setGains (1.0f, 2.0f, 3.0f);
    HeadTrackingWindow window (ht);
    auto& preview = window.getPreview();
    EXPECT_EQ (1.0, preview.yawGain.getValue());
    EXPECT_EQ (3.0, preview.rollGain.getValue());

    // Any slider sends all three gains.
    preview.pitchGain.setValue (4.5, juce::sendNotificationSync);
    const auto g = ht.core().gains();
    EXPECT_FLOAT_EQ (1.0f, g.yaw);
    EXPECT_FLOAT_EQ (4.5f, g.pitch);
    EXPECT_FLOAT_EQ (3.0f, g.roll);

    // The picture refreshes while the window shows, not while it is hidden.
    EXPECT_FALSE (preview.isRefreshing());
    window.setVisible (true);
    EXPECT_TRUE (preview.isRefreshing());
    int closes = 0;
    window.onCloseRequested = [&] { ++closes; };
    window.closeButtonPressed();
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (1, closes);
    EXPECT_FALSE (preview.isRefreshing());
}

// Left-over-right level at the output, in dB, over 400 periods of the tone once what was set
// has reached the audio thread.
double outputIldDb (EngineRig& rig)
{
    constexpr size_t n = 441 * 40;
    const auto r = recordNext (rig, n, 40);
    if (r.left.size() < n)
        return 1000.0;
    double l = 0.0, rr = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        l += (double) r.left[i] * r.left[i];
        rr += (double) r.right[i] * r.right[i];
    }
    return 10.0 * std::log10 ((l + 1.0e-30) / (rr + 1.0e-30));
}

// A mono tone through the engine: the scene turned with the gizmo is heard turned (the level
// difference between the ears follows the head), undo brings the level difference back, and a
// tracked head turn gives what the same turn on the gizmo gives.
TEST (DspAmbisonicSound, GizmoAndTrackerTurnTheSceneAtTheOutput)
{
    AssetsManager::getInstance().load(); // the shipped head responses, as the player loads them
    ScriptedTracker tracker;
    TempDir dir;
    PanelRig p (16.0);
    auto& e = p.rig.engine;
    ASSERT_TRUE (e.playMusicFile (trackFor (writeTone (dir.file ("tone.wav"), 60.0)), 0, nullptr));
    ASSERT_TRUE (waitForBlocks (p.rig, 8));
    auto& t = tab<AmbisonicSpatialControl> (p, 12);
    auto& proc = e.ambisonicSpatial;
    proc.setParameters ({});
    proc.bypassed = true;
    t.updateFromProcessor();
    p.panel->getUndoManager().clearUndoHistory();
    flip (t.powerSwitch);
    ASSERT_FALSE (proc.bypassed.load());
    ASSERT_TRUE (proc.isHrtfLoaded());

    // The pair of sources lies symmetric around the front: no level difference yet.
    const double front = outputIldDb (p.rig);
    EXPECT_LT (std::abs (front), 0.5) << front;

    struct Turn { const char* what; float dx, yaw; };
    const Turn turns[] = { { "head turned one way", -120.0f, 54.0f }, { "and the other way", 240.0f, -54.0f } };
    std::vector<double> ilds { front };
    for (auto& turn : turns)
    {
        SCOPED_TRACE (turn.what);
        const int steps = p.steps();
        dragHead (t.gizmo, turn.dx, 10);
        EXPECT_NEAR (turn.yaw, proc.getParameters().yaw, 1.0e-3f);
        EXPECT_EQ (steps + 1, p.steps());
        ilds.push_back (outputIldDb (p.rig));
        std::cout << "[ figures ] yaw " << turn.yaw << ": left minus right " << ilds.back() << " dB\n";
        EXPECT_GT (std::abs (ilds.back()), 3.0);
    }
    EXPECT_LT (ilds[1] * ilds[2], 0.0) << "the two turns put the sources on opposite sides";

    // Each undo puts the head back and the ears hear what they heard before the step.
    for (int i = 2; i >= 1; --i)
    {
        SCOPED_TRACE (i);
        EXPECT_TRUE (pressKey (*p.panel, ctrl, 'Z'));
        EXPECT_NEAR (ilds[(size_t) i - 1], outputIldDb (p.rig), 0.1);
    }
    EXPECT_EQ (0.0f, proc.getParameters().yaw);

    // The tracker turns the head by the same reading: the same level difference as the gizmo's.
    clickButton (t.headTrackingButton);
    ASSERT_TRUE (t.isTrackingActive());
    for (size_t i = 0; i < std::size (turns); ++i)
    {
        SCOPED_TRACE (turns[i].what);
        tracker.state->yawDegrees = turns[i].yaw;
        ASSERT_TRUE (tracker.deliver (40));
        auto& core = t.getHeadTracker()->core();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return std::abs (proc.getParameters().yaw - core.yaw()) < 1.0e-4f; }, 5000));
        ASSERT_NEAR (turns[i].yaw, core.yaw(), 1.0f);
        const double tracked = outputIldDb (p.rig);
        std::cout << "[ figures ] tracked yaw " << core.yaw() << ": left minus right " << tracked << " dB\n";
        EXPECT_NEAR (ilds[i + 1], tracked, 0.5);
    }
    t.getHeadTrackingWindow()->closeButtonPressed();
    EXPECT_FALSE (t.isTrackingActive());
}
} // namespace ambisonictab_detail
