// One frame of the DSP window at 1728 x 972 showing the psychoacoustic EQ, DSEE, tube
// saturation, transient shaper, speaker simulation, time-domain and ambisonic tabs, painted headless, with the effects switched on so the
// curves are drawn in full. Counters p50_ms and p95_ms give the per-frame spread.
#include "KorvoPch.h"
#include "DspWindowBenchRig.h"
#include "UI/DspWindow/HeadTrackingWindow.h"

namespace effecttabsbench
{
korvobench::DspWindowRig& tabsWindow()
{
    static korvobench::DspWindowRig w ("korvo-bench-dsp-tabs", [] (PlaybackEngine& engine)
    {
        engine.psychoacousticEQ.bypassed = false;
        engine.psychoacousticEQ.setPreset (1);
        engine.dsee.bypassed = false;
        auto p = engine.dsee.getParameters();
        p.restorationStartHz = 3000.0f;
        p.crossoverHz = 8000.0f;
        engine.dsee.setParameters (p);
        engine.tubeSaturation.bypassed = false;
        engine.transientShaper.bypassed = false;
        engine.speakerSimulation.bypassed = false;
        engine.timeDomain.bypassed = false;
        engine.ambisonicSpatial.bypassed = false;
    });
    return w;
}

void paintTab (benchmark::State& state)
{
    auto& c = *tabsWindow().panel;
    c.selectTab ((int) state.range (0));
    korvobench::timedFrames (state, c, "effecttab_" + juce::String (state.range (0)));
}

// Arguments are tab ids: 1 psychoacoustic EQ, 2 DSEE, 3 tube saturation, 5 transient shaper,
// 9 speaker simulation (its pad's waves move every frame), 11 time domain, 12 ambisonic.
BENCHMARK (paintTab)->Name ("BM_PaintDspEffectTab")->Arg (1)->Arg (2)->Arg (3)->Arg (5)->Arg (9)->Arg (11)->Arg (12)->Unit (benchmark::kMillisecond)->MinTime (1.0);

// The head-tracking preview (624 x 556) with a 640 x 480 camera frame shrunk into its area, the
// face box and the angle overlay: what its 33 ms timer repaints.
void paintTrackerPreview (benchmark::State& state)
{
    tabsWindow();
    HeadTracker tracker;
    juce::Image frame (juce::Image::ARGB, 640, 480, true);
    {
        juce::Graphics g (frame);
        g.setGradientFill (juce::ColourGradient (juce::Colours::darkslategrey, 0, 0, juce::Colours::tan, 640, 480, false));
        g.fillAll();
    }
    tracker.core().deliverFrame (frame);
    FaceObservation face;
    face.yaw = 0.2f;
    face.boundingBox = { 0.3f, 0.2f, 0.4f, 0.6f };
    tracker.core().analyseObservation (face);
    HeadTrackingWindow::Preview preview (tracker);
    korvobench::timedFrames (state, preview, "trackerpreview");
}
BENCHMARK (paintTrackerPreview)->Name ("BM_PaintHeadTrackingPreview")->Unit (benchmark::kMillisecond)->MinTime (1.0);
} // namespace effecttabsbench
