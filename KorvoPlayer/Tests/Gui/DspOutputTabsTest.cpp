// The air, monitoring, lo-fi, environment and crossover tabs of the DSP window.
#include "DspPanelRig.h"
#include "UI/DspWindow/FrequencyResponseComponent.h"
#include "UI/DspWindow/AirControl.h"
#include "UI/DspWindow/CrossoverControl.h"
#include "UI/DspWindow/EnvironmentControl.h"
#include "UI/DspWindow/LoFiControl.h"
#include "UI/DspWindow/MonitoringControl.h"
#include "UI/Theme/Theme.h"
#include "Utils/AppPaths.h"
#include <sanitizer/asan_interface.h>

using namespace dspwindowtest;

namespace outputtabs_detail
{
constexpr double fs = 44100.0;

struct Partial
{
    double hz, level;
};

// A stereo file of sine partials per channel: a WAV of float samples unless said otherwise.
juce::File writeStereo (const juce::File& f, double seconds, std::vector<Partial> left, std::vector<Partial> right,
                        juce::AudioFormat&& format = juce::WavAudioFormat(), int bits = 32)
{
    f.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (f), fs, 2, bits, {}, 0));
    const int n = (int) (seconds * fs);
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        double l = 0.0, r = 0.0;
        for (auto& p : left)
            l += p.level * std::sin (juce::MathConstants<double>::twoPi * p.hz * i / fs);
        for (auto& p : right)
            r += p.level * std::sin (juce::MathConstants<double>::twoPi * p.hz * i / fs);
        b.setSample (0, i, (float) l);
        b.setSample (1, i, (float) r);
    }
    writer->writeFromAudioSampleBuffer (b, 0, n);
    return f;
}

using Capture = Recorded;

// The last n samples the device took; 16 blocks (over 180 ms) let the gain ramps and filter
// transients settle.
Capture capture (EngineRig& rig, size_t n = 8820)
{
    return recordNext (rig, n, 16);
}

// The amplitude of the partial at hz, in dB (whole periods in the window: exact).
double levelDb (const std::vector<float>& x, double hz)
{
    if (x.empty())
        return -1000.0;
    double s = 0.0, c = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double ph = juce::MathConstants<double>::twoPi * hz * (double) i / fs;
        s += x[i] * std::sin (ph);
        c += x[i] * std::cos (ph);
    }
    return 20.0 * std::log10 (juce::jmax (2.0 * std::hypot (s, c) / (double) x.size(), 1e-12));
}

double sideDb (const Capture& c)
{
    if (c.left.empty())
        return -1000.0;
    double sum = 0.0;
    for (size_t i = 0; i < c.left.size(); ++i)
        sum += juce::square ((double) c.left[i] - c.right[i]) / 4.0;
    return 10.0 * std::log10 (juce::jmax (sum / (double) c.left.size(), 1e-30));
}

// How many samples lie off the grid of step q (all of them when q is 0).
int offGrid (const std::vector<float>& x, double q)
{
    int off = 0;
    for (auto v : x)
        if (q <= 0.0 || std::abs (v / q - std::round (v / q)) > 1e-3)
            ++off;
    return off;
}

// A fader drag that starts where the thumb stands, so the press itself changes nothing.
void dragFader (FaderControl& f, double to, int moves = 10)
{
    auto& s = f.slider;
    dragSlider (s, s.valueToProportionOfLength (s.getValue()), to, moves);
}

// Analytic magnitude of `sections` identical bilinear second-order sections.
double analyticCascade (bool highPass, double q, int sections, double fc, double f)
{
    const double w = std::tan (juce::MathConstants<double>::pi * f / fs) / std::tan (juce::MathConstants<double>::pi * fc / fs);
    const double denominator = juce::square (1.0 - w * w) + juce::square (w / q);
    return std::pow ((highPass ? w * w : 1.0) / std::sqrt (denominator), sections);
}

// Built-in ambience sounds for the tests: a folder that stands in for the assets'.
struct BuiltInSounds
{
    BuiltInSounds()
    {
        writeStereo (dir.file ("Rain.wav"), 2.0, { { 3000.0, 0.5 } }, { { 3000.0, 0.5 } });
        EnvironmentProcessor::setBuiltInDirOverride (dir.get());
        EnvironmentProcessor::getUserEnvironmentDir().deleteRecursively();
    }
    ~BuiltInSounds()
    {
        EnvironmentProcessor::setBuiltInDirOverride ({});
        EnvironmentProcessor::getUserEnvironmentDir().deleteRecursively();
    }
    TempDir dir;
};

template <typename T>
T& control (PanelRig& p, int id)
{
    auto* c = dynamic_cast<T*> (p.panel->getControl (id));
    EXPECT_NE (nullptr, c);
    return *c;
}
} // namespace outputtabs_detail

using namespace outputtabs_detail;

// Opening the window must never switch off or retune an effect the user had on: the window is
// built at every start. Two starts with the effects on and their settings changed leave the state
// text as it was; the environment only picks its first sound when it has none.
TEST (DspOutputTabs, StartsLeaveTheEffectsOnAndTheirStateAsItWas)
{
    BuiltInSounds sounds;
    EngineRig rig;
    auto& e = rig.engine;
    for (auto* flag : { &e.air.bypassed, &e.monitoring.bypassed, &e.loFi.bypassed, &e.environment.bypassed, &e.crossover.bypassed })
        flag->store (false);
    auto air = e.air.getParameters();
    air.air15k = 0.2f;
    e.air.setParameters (air);
    e.monitoring.setMode (9);
    auto lofi = e.loFi.getParameters();
    lofi.mode = 2;
    lofi.amount = 0.3f;
    e.loFi.setParameters (lofi);
    auto xo = e.crossover.getRecord();
    xo.numChannels = 3;
    xo.channels[0].enabled = true;
    xo.channels[0].highPass = { 1, 8, 250.0f, true };
    xo.channels[2].lowPass = { 2, 6, 900.0f, true };
    e.crossover.setRecord (xo);

    // No sound yet: the first build picks the first listed one and nothing else.
    auto noSound = DSPConfigManager::serializeToString (*e.effectBank);
    {
        DSPPanel panel (e);
        ASSERT_TRUE (e.environment.waitForLoads (5000));
        EngineRig::pump (20);
    }
    EXPECT_EQ ("Rain.wav", e.environment.getParameters().fileName);
    auto env = e.environment.getParameters();
    env.fileName = {};
    e.environment.setParameters (env);
    e.environment.waitForLoads (5000);
    EXPECT_TRUE (sameText (noSound, DSPConfigManager::serializeToString (*e.effectBank)));

    env.fileName = "Rain.wav";
    env.inputGain = 0.8f;
    e.environment.setParameters (env);
    e.environment.waitForLoads (5000);
    const auto before = DSPConfigManager::serializeToString (*e.effectBank);
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE (start);
        DSPPanel panel (e);
        runMessageLoopUntil ([] { return false; }, start == 0 ? 2000 : 100);
        EXPECT_TRUE (sameText (before, DSPConfigManager::serializeToString (*e.effectBank)));
        EXPECT_EQ (0, panel.getUndoManager().getNumberOfUnitsTakenUpByStoredCommands());
        for (int id = 14; id <= 18; ++id)
        {
            EXPECT_TRUE (panel.isTabActive (id)) << id;
            EXPECT_TRUE (panel.getControl (id)->powerSwitch.isOn()) << id;
        }
        EXPECT_EQ (3, dynamic_cast<CrossoverControl*> (panel.getControl (18))->columns.size());
    }
    EXPECT_FALSE (e.crossover.bypassed.load());
}

// Per tab, one control moved through its widget is heard as its processor says, is one undo
// step, and Ctrl+Z brings back the state text byte for byte and the sound from before.
TEST (DspOutputTabsSound, EditsAreHeardAndUndoBringsTheSoundBack)
{
    BuiltInSounds sounds;
    TempDir dir;
    PanelRig p (16.0);
    auto& e = p.rig.engine;
    ASSERT_TRUE (e.playMusicFile (trackFor (writeStereo (dir.file ("mix.wav"), 40.0, { { 1000.0, 0.2 }, { 50.0, 0.2 } },
                                                         { { 15000.0, 0.1 } })),
                                  0, nullptr));
    ASSERT_TRUE (waitForBlocks (p.rig, 8));

    auto& air = control<AirControl> (p, 14);
    auto& mon = control<MonitoringControl> (p, 15);
    auto& lofi = control<LoFiControl> (p, 16);
    auto& env = control<EnvironmentControl> (p, 17);
    auto& xo = control<CrossoverControl> (p, 18);
    auto& column = *xo.columns[0];

    // What each tab makes of the signal, and what its processor says it should be.
    auto airTop = [&] { return levelDb (capture (p.rig).right, 15000.0); };
    auto side = [&] { return sideDb (capture (p.rig)); };
    // The bit-depth fader at 0.2 snaps every sample to whole steps of (1 - b) b, b = 0.8^3 / 3.
    const double b = 0.8 * 0.8 * 0.8 / 3.0, quantum = (1.0 - b) * b;
    auto grid = [&] { return (double) offGrid (capture (p.rig).left, quantum); };
    auto tone = [&] { return levelDb (capture (p.rig).left, 1000.0); };
    auto ambience = [&] { return levelDb (capture (p.rig).left, 3000.0); };
    auto bass = [&] { return levelDb (capture (p.rig).left, 50.0); };
    auto bassExpected = [&]
    {
        const auto r = e.crossover.getRecord();
        return 20.0 * std::log10 (0.2 * FrequencyResponseComponent::channelMagnitude (r.channels[0], fs, 50.0));
    };

    struct Edit
    {
        int tab;
        const char* name;
        int steps;
        std::function<void()> apply;
        std::function<double()> measure;
        std::function<double()> expected; // empty: only a change of at least `least`
        double least, tolerance;
    };
    const Edit edits[] = {
        { 14, "air on", 0, [&] { flip (air.powerSwitch); }, airTop, {}, 0.0, 0.0 },
        { 14, "air 15k tap", 1, [&] { dragFader (air.faders[1], 0.0); }, airTop, {}, 1.0, 0.0 },
        { 14, "air 22k tap", 1, [&] { dragFader (air.faders[0], 1.0); }, airTop, {}, 1.0, 0.0 },
        { 14, "air reset", 1, [&] { clickButton (air.resetButton); }, airTop, {}, 1.0, 0.0 },
        { 14, "air off", 0, [&] { flip (air.powerSwitch); }, airTop, {}, 0.0, 0.0 },

        { 15, "monitoring on", 0, [&] { flip (mon.powerSwitch); }, side, {}, 0.0, 0.0 },
        { 15, "monitoring Mono", 1, [&] { mon.modeBox.setSelectedId (6, juce::sendNotificationSync); }, side, [] { return -200.0; }, 60.0, 80.0 },
        { 15, "monitoring reset", 1, [&] { clickButton (mon.resetButton); }, side, {}, 60.0, 0.0 },
        { 15, "monitoring off", 0, [&] { flip (mon.powerSwitch); }, side, {}, 0.0, 0.0 },

        { 16, "lo-fi on", 0, [&] { flip (lofi.powerSwitch); }, grid, {}, 0.0, 0.0 },
        { 16, "lo-fi bit depth", 1, [&] { dragFader (lofi.faders[1], 0.2); ASSERT_EQ (0.2, lofi.faders[1].slider.getValue()); }, grid,
          [] { return 0.0; }, 500.0, 0.0 },
        { 16, "lo-fi reset", 1, [&] { clickButton (lofi.resetButton); }, grid, {}, 500.0, 0.0 },
        { 16, "lo-fi off", 0, [&] { flip (lofi.powerSwitch); }, grid, {}, 0.0, 0.0 },

        { 17, "environment on", 0, [&] { flip (env.powerSwitch); }, tone, [&] { return 20.0 * std::log10 (0.2 * 0.6); }, 0.0, 0.05 },
        { 17, "environment input", 1, [&] { dragFader (env.inputFader, 0.3, 1); }, tone,
          [&] { return 20.0 * std::log10 (0.2 * env.inputFader.slider.getValue()); }, 1.0, 0.05 },
        { 17, "environment mix", 1, [&] { dragFader (env.gainFader, 0.9, 1); }, ambience,
          [&] { return 20.0 * std::log10 (0.5 * env.gainFader.slider.getValue()); }, 1.0, 0.05 },
        { 17, "environment reset", 1, [&] { clickButton (env.resetButton); }, ambience, [] { return 20.0 * std::log10 (0.5 * 0.6); }, 1.0, 0.05 },
        { 17, "environment off", 0, [&] { flip (env.powerSwitch); }, ambience, {}, 0.0, 0.0 },

        { 18, "crossover on", 0, [&] { flip (xo.powerSwitch); }, bass, {}, 0.0, 0.0 },
        { 18, "output L on", 1, [&] { flip (column.enableSwitch); }, bass, bassExpected, 0.0, 0.1 },
        { 18, "high-pass on", 1, [&] { flip (column.hpSwitch); }, bass, bassExpected, 3.0, 0.1 },
        { 18, "Linkwitz-Riley 24", 1, [&] { column.hpType.setSelectedId (6, juce::sendNotificationSync); }, bass, bassExpected, 1.0, 0.1 },
        { 18, "cut-off drag", 1, [&] { dragSlider (column.hpCutoff, 0.1, 0.4); }, bass, bassExpected, 3.0, 0.1 },
        { 18, "crossover reset", 1, [&] { clickButton (xo.resetButton); }, bass, {}, 3.0, 0.0 },
        { 18, "crossover off", 0, [&] { flip (xo.powerSwitch); }, bass, {}, 0.0, 0.0 },
    };

    std::cout << "edit | measured | expected | after undo (before)\n";
    for (auto& edit : edits)
    {
        SCOPED_TRACE (edit.name);
        // The device runs 16 times faster than real time whatever the test's own pace: on a busy
        // machine the track would end mid-test. Back to its start before an edit, never within one,
        // and playing again: a pause of the machine after an edit's last capture may have let the
        // track run out, which stops the transport (a seek alone left it silent to the end).
        if (e.getAccuratePlaybackPosition() > 20.0)
        {
            e.seekToPosition (0.0);
            e.play();
            ASSERT_TRUE (waitForBlocks (p.rig, 8));
        }
        p.panel->selectTab (edit.tab);
        const double beforeLevel = edit.measure();
        const auto beforeText = p.state();
        const int steps = p.steps();
        edit.apply();
        EngineRig::pump (10);
        const double level = edit.measure();
        EXPECT_EQ (steps + edit.steps, p.steps());
        std::cout << edit.name << " | " << level;
        if (edit.expected)
        {
            const double expected = edit.expected();
            std::cout << " | " << expected;
            if (expected <= -200.0)
                EXPECT_LT (level, beforeLevel - edit.least);
            else
                EXPECT_NEAR (expected, level, edit.tolerance);
        }
        if (edit.least > 0.0)
            EXPECT_GE (std::abs (level - beforeLevel), edit.least);
        if (edit.steps > 0)
        {
            const auto afterText = p.state();
            EXPECT_TRUE (pressKey (*p.panel, ctrl, 'Z'));
            EXPECT_TRUE (sameText (beforeText, p.state()));
            const double undone = edit.measure();
            std::cout << " | " << undone << " (" << beforeLevel << ")";
            if (beforeLevel < -100.0) // silence: noise of the requantiser at most
                EXPECT_LT (undone, -100.0);
            else
                EXPECT_NEAR (beforeLevel, undone, juce::jmax (0.05, std::abs (beforeLevel) * 0.002));
            EXPECT_TRUE (pressKey (*p.panel, ctrl, 'Y'));
            EXPECT_TRUE (sameText (afterText, p.state()));
        }
        std::cout << std::endl;
    }
}

// The filter box stands for ten family/slope pairs: a choice writes its pair, a stored pair
// shows its item (Bessel 36 and 48 have none), and each is one undo step.
TEST (DspCrossover, FilterBoxIdsMatchFamilyAndOrder)
{
    PanelRig p;
    auto& xo = control<CrossoverControl> (p, 18);
    auto& column = *xo.columns[1];
    // A pair stored in output 2's high-pass, the tab brought up to date.
    auto storeHighPass = [&] (int type, int order)
    {
        auto rec = p.rig.engine.crossover.getRecord();
        rec.channels[1].highPass.type = type;
        rec.channels[1].highPass.order = order;
        p.rig.engine.crossover.setRecord (rec);
        xo.updateFromProcessor();
    };
    const struct { int id, type, order; } rows[] = {
        { 1, 0, 2 }, { 2, 0, 4 }, { 3, 0, 6 }, { 4, 0, 8 }, { 5, 1, 2 },
        { 6, 1, 4 }, { 7, 1, 6 }, { 8, 1, 8 }, { 9, 2, 2 }, { 10, 2, 4 },
    };
    for (auto& r : rows)
    {
        SCOPED_TRACE (r.id);
        const int steps = p.steps();
        column.lpType.setSelectedId (r.id == 1 ? 2 : 1, juce::dontSendNotification);
        column.lpType.setSelectedId (r.id, juce::sendNotificationSync);
        const auto lp = p.rig.engine.crossover.getRecord().channels[1].lowPass;
        EXPECT_EQ (r.type, lp.type);
        EXPECT_EQ (r.order, lp.order);

        storeHighPass (r.type, r.order);
        EXPECT_EQ (r.id, column.hpType.getSelectedId());
        EXPECT_LE (p.steps() - steps, 1);
    }
    const struct { int type, order, id; } stored[] = { { 2, 6, 0 }, { 2, 8, 0 }, { 7, 4, 1 }, { 1, 1, 5 } };
    for (auto& s : stored)
    {
        SCOPED_TRACE (juce::String (s.type) + "/" + juce::String (s.order));
        storeHighPass (s.type, s.order);
        EXPECT_EQ (s.id, column.hpType.getSelectedId());
    }
}

// The graph's magnitude is the processor's section cascade: it matches the analytic response of
// identical bilinear second-order sections, one per 12 dB/oct; filters at the edges count as off.
TEST (DspCrossover, ResponseMatchesTheAnalyticCascade)
{
    const struct { bool highPass; int type; int order; float fc; double f; double q; int sections; bool on; } rows[] = {
        { true, 0, 2, 200.0f, 50.0, 0.7071, 1, true },     { true, 0, 8, 200.0f, 100.0, 0.7071, 4, true },
        { true, 1, 4, 300.0f, 50.0, 0.5, 2, true },        { true, 2, 4, 1000.0f, 700.0, 0.5774, 2, true },
        { false, 1, 8, 1000.0f, 4000.0, 0.5, 4, true },    { false, 0, 2, 2000.0f, 2000.0, 0.7071, 1, true },
        { false, 2, 2, 5000.0f, 12000.0, 0.5774, 1, true }, { true, 0, 4, 20.0f, 15.0, 0.7071, 2, false },
        { false, 0, 4, 20000.0f, 18000.0, 0.7071, 2, false }, { true, 5, 2, 500.0f, 400.0, 0.7071, 1, true },
    };
    for (auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.highPass ? "HP " : "LP ") + juce::String (r.type) + "/" + juce::String (r.order) + " "
                      + juce::String (r.fc) + " at " + juce::String (r.f));
        CrossoverProcessor::Channel c;
        c.enabled = true;
        c.highPass.enabled = c.lowPass.enabled = false;
        auto& filter = r.highPass ? c.highPass : c.lowPass;
        filter = { r.type, r.order, r.fc, true };
        const double expected = r.on ? analyticCascade (r.highPass, r.q, r.sections, r.fc, r.f) : 1.0;
        EXPECT_NEAR (20.0 * std::log10 (expected), 20.0 * std::log10 (FrequencyResponseComponent::channelMagnitude (c, fs, r.f)), 0.01);
    }

    // Drawn: a flat channel is one line on the 0 dB level; a steep one breaks where it falls
    // below -30 dB; no sample rate draws nothing.
    CrossoverProcessor::Channel flat;
    const auto line = FrequencyResponseComponent::curveFor (flat, fs, 856, 288);
    EXPECT_NEAR (8.0 + 260.0 * 5.0 / 35.0, line.getBounds().getY(), 0.01);
    EXPECT_NEAR (0.0, line.getBounds().getHeight(), 0.01);
    EXPECT_NEAR (40.0, line.getBounds().getX(), 0.01);
    EXPECT_NEAR (840.0, line.getBounds().getRight(), 0.01);
    CrossoverProcessor::Channel band;
    band.highPass = { 0, 8, 100.0f, true };
    const auto steep = FrequencyResponseComponent::curveFor (band, fs, 856, 288);
    const float firstX = 40.0f + 800.0f * (float) (std::log10 (50.0 / 10.0) / 3.30103);
    EXPECT_GT (steep.getBounds().getX(), firstX); // nothing drawn at 50 Hz (-48 dB)
    EXPECT_TRUE (FrequencyResponseComponent::curveFor (band, 0.0, 856, 288).isEmpty());
}

// The graph is kept between repaints: after every change of filters, outputs, selection, rate or
// size it shows what a graph drawn afresh shows, and a repaint without a change shows the same.
TEST (DspCrossover, KeptGraphFollowsFiltersSelectionRateAndSize)
{
    CrossoverProcessor crossover;
    auto prepare = [&] (double rate) { crossover.prepare ({ rate, 512, 2 }); };
    prepare (48000.0);
    auto r = crossover.getRecord();
    r.numChannels = 3;
    for (int i = 0; i < 3; ++i)
    {
        r.channels[i].enabled = true;
        r.channels[i].highPass = { 0, 4, 60.0f * (float) (i + 1), i > 0 };
        r.channels[i].lowPass = { 1, 4, 800.0f * (float) (i + 1), i < 2 };
    }
    crossover.setRecord (r);
    FrequencyResponseComponent kept (&crossover);
    kept.setSize (420, 180);

    auto frame = [] (FrequencyResponseComponent& c)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, false);
        return image;
    };
    auto check = [&] (const char* step)
    {
        SCOPED_TRACE (step);
        FrequencyResponseComponent fresh (&crossover);
        fresh.selectedChannel = kept.selectedChannel;
        fresh.setSize (kept.getWidth(), kept.getHeight());
        EXPECT_TRUE (korvotest::samePixels (frame (fresh), frame (kept)));
    };
    auto edit = [&] (const std::function<void (CrossoverProcessor::Record&)>& change)
    {
        auto record = crossover.getRecord();
        change (record);
        crossover.setRecord (record);
    };
    check ("first");
    check ("nothing changed");
    edit ([] (auto& x) { x.channels[1].highPass.frequency = 300.0f; });
    check ("cutoff");
    edit ([] (auto& x) { x.channels[1].lowPass.order = 8; });
    check ("order");
    edit ([] (auto& x) { x.channels[0].lowPass.type = 2; });
    check ("type");
    edit ([] (auto& x) { x.channels[2].highPass.enabled = false; });
    check ("filter off");
    edit ([] (auto& x) { x.channels[1].enabled = false; });
    check ("output off");
    edit ([] (auto& x) { x.numChannels = 5; x.channels[3].enabled = x.channels[4].enabled = true; });
    check ("more outputs");
    kept.selectedChannel = 2;
    check ("another output selected");
    kept.setSize (300, 220);
    check ("resized");
    prepare (22050.0);
    check ("another sample rate");
}

// Lo-fi mode choices switch the card and keep every fader's value without an undo step; reset is
// one step back to DeRez with its card.
TEST (DspLoFi, ModeBoxShowsTheModesCardOnly)
{
    PanelRig p;
    p.panel->selectTab (16);
    auto& lofi = control<LoFiControl> (p, 16);
    dragFader (lofi.faders[5], 0.7);
    std::vector<double> values;
    for (auto& f : lofi.faders)
        values.push_back (f.slider.getValue());
    const int steps = p.steps();
    for (int id : { 3, 2, 4, 1 })
    {
        SCOPED_TRACE (id);
        lofi.modeBox.setSelectedId (id, juce::sendNotificationSync);
        EXPECT_EQ (id - 1, p.rig.engine.loFi.getParameters().mode);
        for (int c = 0; c < LoFiControl::numModes; ++c)
            EXPECT_EQ (c == id - 1, lofi.cards[c].isVisible());
        for (int i = 0; i < LoFiControl::numFaders; ++i)
            EXPECT_EQ (values[(size_t) i], lofi.faders[i].slider.getValue());
        const int n = LoFiControl::faderCount[id - 1];
        const auto first = lofi.faders[LoFiControl::firstFader[id - 1]].getBounds();
        const auto last = lofi.faders[LoFiControl::firstFader[id - 1] + n - 1].getBounds();
        // Centred in the card (16 .. w - 16) within a pixel of truncation.
        EXPECT_NEAR (first.getX() - 16, lofi.getWidth() - 16 - last.getRight(), 1);
    }
    EXPECT_EQ (steps, p.steps());
    lofi.modeBox.setSelectedId (3, juce::sendNotificationSync);
    clickButton (lofi.resetButton);
    EXPECT_EQ (steps + 1, p.steps());
    EXPECT_EQ (0, p.rig.engine.loFi.getParameters().mode);
    EXPECT_TRUE (lofi.cards[0].isVisible());
}

// Fader rows: six air faders at 1000 and 820 wide, two or three lo-fi faders narrow and wide.
TEST (DspOutputTabs, FaderRowsFollowTheWidth)
{
    AirControl air (nullptr);
    LoFiProcessor processor;
    LoFiControl lofi (&processor);
    const struct { const char* name; juce::Component* c; int mode, width, faderW, gap, firstX; } rows[] = {
        { "air 1000", &air, -1, 1000, 130, 20, 60 }, { "air 820", &air, -1, 820, 130, 4, 10 },
        { "lo-fi 2 at 200", &lofi, 1, 200, 80, 4, 18 }, { "lo-fi 2 at 1200", &lofi, 1, 1200, 130, 20, 460 },
        { "lo-fi 3 at 1000", &lofi, 0, 1000, 130, 20, 285 },
    };
    for (auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        if (r.mode >= 0)
        {
            auto q = processor.getParameters();
            q.mode = r.mode;
            processor.setParameters (q);
            lofi.updateFromProcessor();
        }
        r.c->setSize (r.width, 400);
        auto* first = r.mode < 0 ? &air.faders[0] : &lofi.faders[LoFiControl::firstFader[r.mode]];
        auto* second = first + 1;
        EXPECT_EQ (r.faderW, first->getWidth());
        EXPECT_EQ (r.firstX, first->getX());
        EXPECT_EQ (r.gap, second->getX() - first->getRight());
        EXPECT_EQ (230, first->getHeight());
    }
}

// Monitoring: the mode box updates the description and the picture at once and is one step;
// a reset in mode 0 records nothing.
TEST (DspMonitoring, ModeBoxDescribesDrawsAndRecords)
{
    PanelRig p;
    p.panel->selectTab (15);
    auto& mon = control<MonitoringControl> (p, 15);
    const int steps = p.steps();
    clickButton (mon.resetButton);
    EXPECT_EQ (steps, p.steps());
    mon.modeBox.setSelectedId (13, juce::sendNotificationSync);
    EXPECT_EQ (12, p.rig.engine.monitoring.mode.load());
    EXPECT_EQ (12, mon.visual.mode);
    EXPECT_EQ (TRANS ("MONITORING_CANS_DESC"), mon.descriptionLabel.getText());
    EXPECT_EQ (steps + 1, p.steps());
    // The pictures' filters: "Subs" keeps 20 Hz and falls, "Peaks" mirrors it.
    EXPECT_NEAR (1.0, MonitoringVisual::responseAt (4, 20.0), 0.01);
    EXPECT_LT (MonitoringVisual::responseAt (4, 20000.0), 0.011);
    EXPECT_NEAR (1.0, MonitoringVisual::responseAt (2, 20000.0), 0.001);
    EXPECT_LT (MonitoringVisual::responseAt (2, 20.0), 0.11);
    const auto mono = MonitoringVisual::routeWeights (5), trick = MonitoringVisual::routeWeights (16);
    EXPECT_EQ ((std::array<float, 8> { 0.5f, 0.5f, 0, 0, 1, 1, 0, 0 }), mono);
    EXPECT_EQ ((std::array<float, 8> { 0.5f, 0.5f, 0, 0, -1, 1, 0, 0 }), trick);
    // Every picture paints, down to a narrow one.
    for (int w : { 20, 400 })
        for (int m = 0; m < 17; ++m)
        {
            mon.visual.mode = m;
            mon.visual.setSize (w, 200);
            juce::Image image (juce::Image::ARGB, w, 200, true);
            juce::Graphics g (image);
            mon.visual.paintEntireComponent (g, false);
        }
}

// The monitoring picture is drawn once per mode and size and kept: whatever the steps, a frame
// shows what drawing the current mode at the current size shows.
TEST (DspMonitoring, KeptPictureFollowsModeAndSize)
{
    struct Step
    {
        int mode, w, h;
    };
    const Step steps[] = { { 3, 400, 200 }, { 3, 400, 200 }, { 12, 400, 200 }, { 12, 300, 200 },
                           { 12, 300, 260 }, { 5, 300, 260 }, { 0, 300, 260 }, { 16, 520, 120 } };
    MonitoringVisual kept;
    kept.setOpaque (true);
    for (const auto& s : steps)
    {
        SCOPED_TRACE (juce::String (s.mode) + " " + juce::String (s.w) + "x" + juce::String (s.h));
        kept.mode = s.mode;
        kept.setSize (s.w, s.h);
        juce::Image shown (juce::Image::ARGB, s.w, s.h, true), drawn (juce::Image::ARGB, s.w, s.h, true);
        shown.clear (shown.getBounds(), Theme::Colours::dspPanelBackground);
        drawn.clear (drawn.getBounds(), Theme::Colours::dspPanelBackground);
        {
            juce::Graphics g (shown);
            kept.paintEntireComponent (g, false);
        }
        MonitoringVisual fresh;
        fresh.mode = s.mode;
        fresh.setSize (s.w, s.h);
        {
            juce::Graphics g (drawn);
            fresh.drawPicture (g);
        }
        EXPECT_TRUE (korvotest::samePixels (drawn, shown));
    }
}

namespace outputtabs_detail
{
juce::File writeFlac (const juce::File& f, double seconds, double hz)
{
    return writeStereo (f, seconds, { { hz, 0.3 } }, { { hz, 0.3 } }, juce::FlacAudioFormat(), 16);
}

juce::StringArray userFiles()
{
    juce::StringArray names;
    for (const auto& f : EnvironmentProcessor::getUserEnvironmentDir().findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}
} // namespace outputtabs_detail

// Sounds come in through the dialog or a drop: copies go into the user folder under a free name,
// the first one imported is applied in one undo step; files that are not audio are refused with a
// warning and leave nothing behind.
TEST (DspEnvironment, ImportByDialogAndDrop)
{
    BuiltInSounds sounds;
    TempDir dir;
    const auto rain = writeStereo (dir.file ("Rain.wav"), 0.5, { { 500.0, 0.3 } }, { { 500.0, 0.3 } });
    const auto birds = writeFlac (dir.file ("Birds.flac"), 0.5, 2000.0);
    const auto text = dir.file ("notes.wav");
    text.replaceWithText ("not a sound at all");
    dir.file ("folder.wav").createDirectory();

    PanelRig p;
    p.panel->selectTab (17);
    auto& env = control<EnvironmentControl> (p, 17);
    ASSERT_TRUE (p.rig.engine.environment.waitForLoads (5000));
    EngineRig::pump (20);
    juce::StringArray warnings;
    env.warningSeam = [&warnings] (const juce::String&, const juce::String& message) { warnings.add (message); };
    juce::Array<juce::File> chosen;
    env.chooseFilesSeam = [&chosen] (std::function<void (juce::Array<juce::File>)> done) { done (chosen); };

    const struct
    {
        const char* name;
        bool byDialog;
        juce::Array<juce::File> files;
        const char* applied; // empty: refused
        juce::StringArray userFolder;
    } cases[] = {
        { "dialog: WAV named like a built-in, FLAC", true, { rain, birds }, "Rain (1).wav", { "Birds.flac", "Rain (1).wav" } },
        { "drop: the same WAV again", false, { rain }, "Rain (2).wav", { "Birds.flac", "Rain (1).wav", "Rain (2).wav" } },
        { "drop: text with an audio extension", false, { text }, "", { "Birds.flac", "Rain (1).wav", "Rain (2).wav" } },
        { "dialog: a folder and a missing file", true, { dir.file ("folder.wav"), dir.file ("gone.wav") }, "",
          { "Birds.flac", "Rain (1).wav", "Rain (2).wav" } },
        { "dialog cancelled", true, {}, "", { "Birds.flac", "Rain (1).wav", "Rain (2).wav" } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int steps = p.steps();
        const int warned = warnings.size();
        const auto before = p.rig.engine.environment.getParameters().fileName;
        if (c.byDialog)
        {
            chosen = c.files;
            clickButton (env.importButton);
        }
        else
        {
            juce::StringArray paths;
            for (auto& f : c.files)
                paths.add (f.getFullPathName());
            ASSERT_TRUE (env.isInterestedInFileDrag (paths));
            env.filesDropped (paths, 10, 10);
        }
        ASSERT_TRUE (runMessageLoopUntil ([&env] { return ! env.isImporting(); }, 20000)); // copied on a worker
        ASSERT_TRUE (p.rig.engine.environment.waitForLoads (5000));
        ASSERT_TRUE (korvotest::runPostedMessages (3)); // the loads' results reach the tab in posted steps
        EXPECT_EQ (c.userFolder, userFiles());
        const juce::String applied (c.applied);
        if (applied.isEmpty())
        {
            EXPECT_EQ (before, p.rig.engine.environment.getParameters().fileName);
            EXPECT_EQ (steps, p.steps());
            EXPECT_EQ (warned + (c.files.isEmpty() ? 0 : 1), warnings.size());
        }
        else
        {
            EXPECT_EQ (applied, p.rig.engine.environment.getParameters().fileName);
            EXPECT_EQ (applied, env.getSelectedName());
            EXPECT_EQ (EnvironmentControl::displayNameFor (applied), env.soundBox.getText());
            EXPECT_EQ (steps + 1, p.steps());
            EXPECT_EQ (warned, warnings.size());
            EXPECT_TRUE (env.soundBox.isEnabled());
            EXPECT_TRUE (env.deleteButton.isEnabled());
        }
    }
    // Built-in first, then one heading and the imported ones.
    EXPECT_EQ ((juce::StringArray { "Rain.wav", "Birds.flac", "Rain (1).wav", "Rain (2).wav" }), env.soundList);
    juce::StringArray shown;
    for (juce::PopupMenu::MenuItemIterator it (*env.soundBox.getRootMenu()); it.next();)
        shown.add (it.getItem().isSectionHeader ? "# " + it.getItem().text : it.getItem().text);
    EXPECT_EQ ((juce::StringArray { "Rain", "# " + TRANS ("Imported"), "Birds", "Rain (1)", "Rain (2)" }), shown);
}

// Delete asks first and removes only an imported sound; the sound in use is cleared with it.
TEST (DspEnvironment, DeleteAsksAndRemovesOnlyImportedSounds)
{
    BuiltInSounds sounds;
    TempDir dir;
    PanelRig p;
    p.panel->selectTab (17);
    auto& env = control<EnvironmentControl> (p, 17);
    env.warningSeam = [] (const juce::String&, const juce::String&) {};
    env.filesDropped ({ writeFlac (dir.file ("Birds.flac"), 0.5, 2000.0).getFullPathName() }, 0, 0);
    ASSERT_TRUE (runMessageLoopUntil ([&env] { return ! env.isImporting(); }, 20000));
    ASSERT_TRUE (p.rig.engine.environment.waitForLoads (5000));
    EngineRig::pump (20);
    ASSERT_EQ ("Birds.flac", p.rig.engine.environment.getParameters().fileName);

    int asked = 0;
    int answer = 0;
    env.confirmDeleteSeam = [&] (std::function<void (int)> done) { ++asked; done (answer); };
    answer = 0; // Cancel
    clickButton (env.deleteButton);
    EXPECT_EQ (1, asked);
    EXPECT_TRUE (EnvironmentProcessor::getUserEnvironmentDir().getChildFile ("Birds.flac").existsAsFile());

    answer = 1;
    const int steps = p.steps();
    clickButton (env.deleteButton);
    EXPECT_EQ (2, asked);
    EXPECT_FALSE (EnvironmentProcessor::getUserEnvironmentDir().getChildFile ("Birds.flac").exists());
    EXPECT_EQ ("", p.rig.engine.environment.getParameters().fileName);
    EXPECT_EQ (0, env.soundBox.getSelectedId());
    EXPECT_EQ ((juce::StringArray { "Rain.wav" }), env.soundList);
    EXPECT_EQ (steps, p.steps());

    // A built-in sound cannot be deleted: the button is off and nothing is asked.
    env.soundBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FALSE (env.deleteButton.isEnabled());
    env.deleteSelectedSound();
    EXPECT_EQ (2, asked);
    EXPECT_TRUE (sounds.dir.file ("Rain.wav").existsAsFile());
}

// Names from the state file, the parameter bridge or the box's own text are bare names only:
// a name that leads out of the user folder is refused and Delete never touches its file.
TEST (DspEnvironment, NamesFromStateOrBridgeNeverLeaveTheFolder)
{
    BuiltInSounds sounds;
    TempDir outside;
    PanelRig p;
    p.panel->selectTab (17);
    auto& env = control<EnvironmentControl> (p, 17);
    auto& e = p.rig.engine;
    ASSERT_TRUE (e.environment.waitForLoads (5000));
    const auto userDir = EnvironmentProcessor::getUserEnvironmentDir();
    userDir.createDirectory();
    const auto sibling = writeStereo (userDir.getSiblingFile ("victim.wav"), 0.2, { { 500.0, 0.3 } }, {});
    const auto absolute = writeStereo (outside.file ("abs.wav"), 0.2, { { 500.0, 0.3 } }, {});
    int asked = 0;
    env.confirmDeleteSeam = [&asked] (std::function<void (int)> done) { ++asked; done (1); };

    const juce::String names[] = { "../victim.wav", absolute.getFullPathName(), "./../victim.wav", "..\\victim.wav",
                                   "sub/../../victim.wav", userDir.getChildFile ("../victim.wav").getFullPathName() };
    for (auto& name : names)
    {
        SCOPED_TRACE (name);
        const auto kept = e.environment.getParameters().fileName;
        const auto text = p.state();
        int found = 0;
        for (int i = text.indexOf (kept); i >= 0; i = text.indexOf (i + 1, kept))
            ++found;
        ASSERT_EQ (1, found);
        // The state file as a hand-edited one would carry the name (JSON-escaped inside the XML).
        DSPConfigManager::deserializeFromString (text.replace (kept, juce::JSON::toString (juce::var (name)).unquoted()), *e.effectBank);
        e.parameterBridge.setSingleParam ("environment", "fileName", name);
        e.environment.waitForLoads (5000);
        EngineRig::pump (10);
        p.panel->updateAllControlUI();
        EXPECT_EQ (kept, e.environment.getParameters().fileName);

        env.soundBox.setText (name, juce::dontSendNotification);
        env.updateDeleteButtonState();
        EXPECT_FALSE (env.deleteButton.isEnabled());
        env.deleteSelectedSound();
        EXPECT_EQ (juce::File(), EnvironmentControl::userFileFor (name));
    }
    EXPECT_EQ (0, asked);
    EXPECT_TRUE (sibling.existsAsFile());
    EXPECT_TRUE (absolute.existsAsFile());
}

// Preview plays the chosen sound once, straight on the device beside the music; a second click
// stops it and takes the player off the device.
TEST (DspEnvironmentSound, PreviewPlaysOnTheDevice)
{
    BuiltInSounds sounds;
    writeStereo (sounds.dir.file ("Wind.wav"), 30.0, { { 3000.0, 0.5 } }, { { 3000.0, 0.5 } });
    PanelRig p (4.0);
    // Nothing is loaded: the device is kept running so that the silence before and after the
    // preview is measured on it.
    p.rig.engine.holdOutputDevice();
    p.panel->selectTab (17);
    auto& env = control<EnvironmentControl> (p, 17);
    ASSERT_TRUE (p.rig.engine.environment.waitForLoads (5000));
    env.soundBox.setSelectedId (env.soundList.indexOf ("Wind.wav") + 1, juce::sendNotificationSync);
    ASSERT_TRUE (p.rig.engine.environment.waitForLoads (5000));
    EngineRig::pump (20);
    ASSERT_EQ ("Wind.wav", env.getSelectedName());
    ASSERT_TRUE (p.rig.engine.environment.bypassed.load()); // the effect itself stays silent

    auto rainDb = [&] { return levelDb (capture (p.rig, 8820).left, 3000.0); };
    EXPECT_LT (rainDb(), -100.0);
    clickButton (env.previewButton);
    EXPECT_TRUE (env.isPreviewing());
    EXPECT_EQ (TRANS ("Stop"), env.previewButton.getButtonText());
    EXPECT_NEAR (20.0 * std::log10 (0.5), levelDb (capture (p.rig, 8820).left, 3000.0), 0.1);
    clickButton (env.previewButton);
    EXPECT_FALSE (env.isPreviewing());
    EXPECT_EQ (TRANS ("Preview"), env.previewButton.getButtonText());
    EXPECT_LT (rainDb(), -100.0);
}

// With nothing loaded the device rests; a preview wakes it and is heard, and once the preview
// stops the device rests again.
TEST (DspEnvironmentSound, PreviewWakesTheRestingDevice)
{
    BuiltInSounds sounds;
    writeStereo (sounds.dir.file ("Wind.wav"), 30.0, { { 3000.0, 0.5 } }, { { 3000.0, 0.5 } });
    PanelRig p (4.0);
    p.panel->selectTab (17);
    auto& env = control<EnvironmentControl> (p, 17);
    ASSERT_TRUE (p.rig.engine.environment.waitForLoads (5000));
    env.soundBox.setSelectedId (env.soundList.indexOf ("Wind.wav") + 1, juce::sendNotificationSync);
    ASSERT_TRUE (p.rig.engine.environment.waitForLoads (5000));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.rig.engine.isOutputDeviceResting(); }, 10000));

    clickButton (env.previewButton);
    ASSERT_TRUE (env.isPreviewing());
    EngineRig::pump (50); // any rest asked for meanwhile has run
    EXPECT_FALSE (p.rig.engine.isOutputDeviceResting());
    EXPECT_NEAR (20.0 * std::log10 (0.5), levelDb (capture (p.rig, 8820).left, 3000.0), 0.1);

    clickButton (env.previewButton);
    EXPECT_FALSE (env.isPreviewing());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return p.rig.engine.isOutputDeviceResting(); }, 10000));
}

// The processor answers a load on the message thread, maybe after the panel that asked is gone:
// that answer must never reach the destroyed panel. The panel lives in a block the test owns; once
// the panel is destroyed the block is overwritten, as a reused allocation would be, so a stray
// answer crashes here, and under AddressSanitizer the block is poisoned, so any touch of it is
// reported where it happens.
TEST (DspEnvironment, LateLoadNeverReachesADestroyedPanel)
{
    BuiltInSounds sounds;
    writeStereo (sounds.dir.file ("Long.wav"), 20.0, { { 440.0, 0.3 } }, { { 440.0, 0.3 } });
    juce::AudioDeviceManager devices;
    EnvironmentProcessor processor;
    alignas (EnvironmentControl) static unsigned char block[sizeof (EnvironmentControl)];
    for (bool decoded : { false, true })
    {
        SCOPED_TRACE (decoded ? "destroyed after the decode, before the answer" : "destroyed during the decode");
        // A loaded machine can hold this thread off past the whole decode of the 20 s file: the
        // panel then went after it, and the case is tried again.
        bool caseHeld = false;
        for (int attempt = 0; attempt < 5 && ! caseHeld; ++attempt)
        {
            {
                auto q = processor.getParameters();
                q.fileName = "Rain.wav";
                processor.setParameters (q);
                ASSERT_TRUE (processor.waitForLoads (10000));
                EngineRig::pump (10);
            }
            ASAN_UNPOISON_MEMORY_REGION (block, sizeof (block));
            auto* panel = new (block) EnvironmentControl (&processor, devices);
            panel->applyFileName ("Long.wav");
            EXPECT_FALSE (panel->soundBox.isEnabled());
            if (decoded)
                ASSERT_TRUE (processor.waitForLoads (10000));
            caseHeld = decoded || ! processor.waitForLoads (0);
            panel->~EnvironmentControl();
            std::memset (block, 0xA5, sizeof (block));
            ASAN_POISON_MEMORY_REGION (block, sizeof (block));
            ASSERT_TRUE (processor.waitForLoads (10000));
            EngineRig::pump (50);
            EXPECT_EQ ("Long.wav", processor.getParameters().fileName);
        }
        EXPECT_TRUE (caseHeld) << "the decode had always ended before the panel went";
    }
    ASAN_UNPOISON_MEMORY_REGION (block, sizeof (block));
    // A panel built afterwards gets its own answers.
    EnvironmentControl panel (&processor, devices);
    panel.applyFileName ("Rain.wav");
    ASSERT_TRUE (processor.waitForLoads (10000));
    runMessageLoopUntil ([&] { return panel.soundBox.isEnabled(); }, 5000);
    EXPECT_TRUE (panel.soundBox.isEnabled());
    EXPECT_EQ (TRANS ("Sound"), panel.soundLabel.getText());
}
