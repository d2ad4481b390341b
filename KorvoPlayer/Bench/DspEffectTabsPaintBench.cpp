// One frame of the DSP window at 1728 x 972 showing the psychoacoustic EQ, DSEE, tube
// saturation, transient shaper, speaker simulation and time-domain tabs, painted headless, with the effects switched on so the
// curves are drawn in full. Counters p50_ms and p95_ms give the per-frame spread.
#include "KorvoPch.h"
#include "DspWindowBenchRig.h"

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
    });
    return w;
}

void paintTab (benchmark::State& state)
{
    auto& c = *tabsWindow().panel;
    c.selectTab ((int) state.range (0));
    korvobench::timedFrames (state, c);
}

// Arguments are tab ids: 1 psychoacoustic EQ, 2 DSEE, 3 tube saturation, 5 transient shaper,
// 9 speaker simulation (its pad's waves move every frame), 11 time domain.
BENCHMARK (paintTab)->Name ("BM_PaintDspEffectTab")->Arg (1)->Arg (2)->Arg (3)->Arg (5)->Arg (9)->Arg (11)->Unit (benchmark::kMillisecond)->MinTime (1.0);
} // namespace effecttabsbench
