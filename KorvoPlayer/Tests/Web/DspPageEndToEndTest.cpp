// The web DSP page in the real page host (WebKitGTK helper) on an engine playing a tone: page
// input reaches the effects and the measured output, the node graph built in the page's editor
// is heard, presets and export round-trip, and live events reach only a showing page. The
// page's assistant streams a reply of the program's chat client from a loopback service.
#include "WebTestSupport.h"
#include "Audio/EngineRig.h"
#include "Audio/StreamServer.h"
#include "DSP/NodeGraph/NodeCatalogue.h"
#include "DSP/NodeGraph/NodeGraphJson.h"
#include "UI/WebViewDSPComponent.h"
#include "Utils/AssetsManager.h"

using korvo::WebBrowserComponent;

namespace dsppagee2etest
{
bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

constexpr double rate = 44100.0;

void writeTone (const juce::File& f, double seconds, float amplitude, double hz)
{
    f.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), rate, 2, 24, {}, 0));
    const int n = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (2, n);
    for (int i = 0; i < n; ++i)
    {
        const float v = amplitude * std::sin (2.0f * juce::MathConstants<float>::pi * (float) (hz * i / rate));
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }
    writer->writeFromAudioSampleBuffer (buffer, 0, n);
}

struct PageRig
{
    korvotest::TempDir temp;
    korvotest::EngineRig rig { 1.0 };
    PlaybackEngine& engine = rig.engine;
    std::unique_ptr<juce::DocumentWindow> window;
    WebViewDSPComponent* page = nullptr;
    juce::String lastError;
    MusicFile track;

    PageRig()
    {
        AssetsManager::getInstance().load();
        // Every effect of the chain off, the graph off: the tone reaches the sink unchanged.
        engine.forEachEffectToggle ([] (const char*, int, std::function<bool()>, std::function<void (bool)> set) { set (false); });
        engine.zavivDsp.bypassed.store (true);

        const auto wav = temp.file ("tone.wav");
        writeTone (wav, 60.0, 0.25f, 1000.0);
        track = korvotest::trackFor (wav);
        juce::Array<MusicFile> queue;
        queue.add (track);
        engine.setCurrentPlaybackFiles (queue);

        window = std::make_unique<juce::DocumentWindow> ("DSP", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        auto content = std::make_unique<WebViewDSPComponent> (&engine, *engine.effectBank);
        page = content.get();
        page->presetsFolderOverride = temp.file ("presets");
        content->setSize (1728, 972);
        window->setContentOwned (content.release(), true);
        window->centreWithSize (1728, 972);
        window->setVisible (true);
        page->setVisible (true);
    }

    ~PageRig()
    {
        engine.stop();
        window.reset();
    }

    juce::var evaluate (const juce::String& script)
    {
        std::optional<WebBrowserComponent::EvaluationResult> result;
        page->getWebView()->evaluateJavascript (script, [&] (WebBrowserComponent::EvaluationResult r) { result = r; });
        korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 60000);
        if (! result.has_value() || result->getResult() == nullptr)
        {
            lastError = result.has_value() && result->getError() != nullptr ? result->getError()->message : juce::String ("no answer");
            return {};
        }
        return *result->getResult();
    }

    // The page's host and its script have both started, with the ten effects' data in.
    bool waitUntilReady()
    {
        return page->getWebView() != nullptr && korvotest::runMessageLoopUntil ([&] { return page->isPageReady(); }, 90000)
               && waitFor ("String(!!(window.dspPage && dspPage.state.data && dspPage.state.data.effects.length === 10))");
    }

    bool waitFor (const juce::String& script, int timeoutMs = 30000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (juce::Time::getMillisecondCounter() < end)
        {
            if (evaluate (script).toString() == "true")
                return true;
            korvotest::EngineRig::pump (30);
        }
        ADD_FAILURE() << script << " (" << lastError << ")";
        return false;
    }

    // RMS (dB) of the latest 4096 recorded frames after `frames` new frames reached the sink,
    // so a change made before has passed every smoothing stage.
    double levelDb (int frames = 16384)
    {
        const auto start = rig.recording->framesDelivered.load();
        korvotest::runMessageLoopUntil ([&] { return rig.recording->framesDelivered.load() >= start + frames; }, 30000);
        std::lock_guard<std::mutex> l (rig.recording->lock);
        const auto& left = rig.recording->left;
        const size_t n = std::min<size_t> (4096, left.size());
        double sum = 0.0;
        for (size_t i = left.size() - n; i < left.size(); ++i)
            sum += (double) left[i] * left[i];
        return 10.0 * std::log10 (std::max (1.0e-20, sum / (double) juce::jmax<size_t> (1, n)));
    }
};

// Synthetic input on the page's own controls.
const char* helpers = R"JS(
window.__t = {
  set(sel, value) { const e = document.querySelector(sel); e.value = String(value); e.dispatchEvent(new Event('input', {bubbles:true})); e.dispatchEvent(new Event('change', {bubbles:true})); return true; },
  click(sel) { document.querySelector(sel).click(); return true; },
  centre(el) { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; },
  link(fromId, toId, toPort = 0) {
    const a = document.querySelector(`[data-port="${fromId}|out|0"]`), b = document.querySelector(`[data-port="${toId}|in|${toPort}"]`);
    const p = this.centre(a), q = this.centre(b), svg = document.getElementById('graph');
    a.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: p.x, clientY: p.y, pointerId: 7 }));
    svg.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: q.x, clientY: q.y, pointerId: 7 }));
    svg.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientX: q.x, clientY: q.y, pointerId: 7 }));
    return true;
  },
};
true
)JS";

TEST (DspPageEndToEnd, PageInputGraphPresetsAndEventsInTheRealHost)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    ASSERT_TRUE (r.waitUntilReady());
    ASSERT_TRUE ((bool) r.evaluate (helpers));

    // Figures (recorded, not judged): a native's round trip, and a setter call until its
    // snapshot reaches the page.
    r.evaluate (R"JS(
      (async () => {
        const q = (t) => { t.sort((a, b) => a - b); return [t[Math.floor(t.length * 0.5)], t[Math.floor(t.length * 0.99)]].map((x) => x.toFixed(2)).join(' / '); };
        const rt = [];
        for (let i = 0; i < 200; i++) { const a = performance.now(); await window.korvo.call('logDebug'); rt.push(performance.now() - a); }
        const st = [], original = window.updateDspData;
        let started = 0;
        window.updateDspData = (d) => { if (started) { st.push(performance.now() - started); started = 0; } original(d); };
        for (let i = 0; i < 100; i++) {
          started = performance.now();
          window.korvo.call('onSetParameter', 5, 'warmth', 0.3 + 0.001 * i);
          while (started) await new Promise((res) => setTimeout(res, 0));
        }
        window.updateDspData = original;
        window.__figures = `native round trip ms p50/p99 ${q(rt)}; setter to page ms p50/p99 ${q(st)}`;
      })(); true)JS");
    ASSERT_TRUE (r.waitFor ("String(typeof window.__figures === 'string')", 60000));
    const auto figures = r.evaluate ("window.__figures").toString();
    std::cout << "[figures] " << figures << std::endl;
    ::testing::Test::RecordProperty ("figures", figures.toStdString());

    r.engine.playMusicFile (r.track, 0, nullptr);
    ASSERT_TRUE (r.rig.runUntil ([&] { return r.engine.isPlaying.load(); }, 20000));
    const double dry = r.levelDb();

    // A toggle switches the equaliser on; the snapshot follows.
    r.evaluate ("__t.click('.card[data-index=\"0\"] [data-bypass]')");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! r.engine.equalizer.bypassed.load(); }, 10000));
    ASSERT_TRUE (r.waitFor ("String(dspPage.state.data.effects[0].bypassed === false)"));

    // The master gain slider: processor, sink and snapshot.
    r.evaluate ("__t.set('.card[data-index=\"0\"] [data-key=\"masterGain\"] input', 6)");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return std::abs (r.engine.equalizer.getMasterGainLinear() - 1.9953f) < 0.001f; }, 10000));
    EXPECT_NEAR (6.0, r.levelDb() - dry, 0.1);
    ASSERT_TRUE (r.waitFor ("String(Math.abs(dspPage.state.data.effects[0].parameters.masterGain - 6) < 1e-6)"));
    r.evaluate ("__t.set('.card[data-index=\"0\"] [data-key=\"masterGain\"] input', 0)");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return std::abs (r.engine.equalizer.getMasterGainLinear() - 1.0f) < 0.001f; }, 10000));
    const double reference = r.levelDb();

    // The graph input -> linear gain 0.5 -> output, built in the editor and applied.
    r.evaluate ("dspPage.showTab('graph'); true");
    ASSERT_TRUE (r.waitFor ("String(document.getElementById('graphStatus').textContent.length > 0)"));
    r.evaluate ("__t.click('#clearGraph'); for (const t of ['inputNode','linearGain','outputNode']) __t.click(`[data-type=\"${t}\"]`); true");
    r.evaluate ("__t.link('input1','linearGain1'); __t.link('linearGain1','output1'); true");
    ASSERT_EQ ("2", r.evaluate ("String(dspPage.editor.connections.length)").toString());
    r.evaluate ("document.querySelector('[data-node=\"linearGain1\"] .body').dispatchEvent(new PointerEvent('pointerdown',{bubbles:true,pointerId:8}));"
                "document.getElementById('graph').dispatchEvent(new PointerEvent('pointerup',{bubbles:true,pointerId:8})); true");
    r.evaluate ("__t.set('#inspector [data-param=\"gain\"]', 0.5)");
    r.evaluate ("__t.click('#applyGraph'); __t.click('#graphEnabled'); true");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! r.engine.zavivDsp.bypassed.load() && r.engine.zavivDsp.toJson()["nodes"].size() == 3; }, 10000));
    EXPECT_NEAR (-6.02, r.levelDb() - reference, 0.05);

    // Meters of the running graph reach the editor.
    ASSERT_TRUE (r.waitFor ("String(Number(document.querySelector('[data-meter=\"linearGain1\"]').getAttribute('width')) > 0)"));

    // Bypassing the gain node restores the level.
    r.evaluate ("__t.click('#nodeBypass'); __t.click('#applyGraph'); true");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return (bool) r.engine.zavivDsp.toJson()["nodes"][1]["bypassed"]; }, 10000));
    EXPECT_NEAR (0.0, r.levelDb() - reference, 0.05);

    // A refused graph (a node type nobody knows is kept; too many nodes is not) leaves it playing.
    r.evaluate ("window.korvo.call('updateZavivGraph', { nodes: Array.from({length: 600}, (_, i) => ({ id: 'x' + i, type: 'linearGain' })) }); true");
    ASSERT_TRUE (r.waitFor ("String(document.getElementById('graphStatus').className.includes('error'))"));
    EXPECT_EQ (3, r.engine.zavivDsp.toJson()["nodes"].size());
    EXPECT_NEAR (0.0, r.levelDb() - reference, 0.05);

    // Presets: saved, listed, loaded, deleted.
    r.evaluate ("__t.set('#presetName', 'My Graph'); __t.click('#savePreset'); true");
    ASSERT_TRUE (r.waitFor ("String([...document.querySelectorAll('#presetList option')].some(o => o.value === 'my-graph'))"));
    r.evaluate ("__t.click('#clearGraph'); document.getElementById('presetList').value = 'my-graph'; __t.click('#loadPreset'); true");
    ASSERT_TRUE (r.waitFor ("String(dspPage.editor.nodes.length === 3 && dspPage.editor.nodes[1].bypassed === true)"));
    r.evaluate ("__t.click('#deletePreset'); true");
    ASSERT_TRUE (r.waitFor ("String(document.querySelectorAll('#presetList option').length === 0)"));
    EXPECT_FALSE (r.temp.file ("presets/my-graph.json").exists());

    // Export through the seam.
    const auto target = r.temp.file ("exported");
    r.page->chooseExportFile = [target] (const juce::File&, std::function<void (const juce::File&)> done) { done (target); };
    r.evaluate ("__t.click('#exportGraph'); true");
    ASSERT_TRUE (r.waitFor ("String(document.getElementById('graphStatus').textContent.includes('exported.json'))"));
    EXPECT_EQ (3, juce::JSON::parse (r.temp.file ("exported.json").loadFileAsString())["nodes"].size());

    // Events reach a showing page while playing, and none a hidden one.
    ASSERT_TRUE (r.waitFor ("String(dspPage.state.events.fftData > 5)"));
    {
        const auto c0 = r.evaluate ("dspPage.state.events.fftData").toString().getIntValue();
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        korvotest::EngineRig::pump (2000);
        const auto c1 = r.evaluate ("dspPage.state.events.fftData").toString().getIntValue();
        const auto rateText = juce::String ((c1 - c0) * 1000.0 / (juce::Time::getMillisecondCounterHiRes() - t0), 1);
        std::cout << "[figures] spectrum events per second while playing: " << rateText << std::endl;
        ::testing::Test::RecordProperty ("eventsPerSecond", rateText.toStdString());
    }
    // A tick's three events come in one evaluation, in their order: by the time the script that
    // dispatched the spectrum has ended (its microtasks run then), the levels and scopes are in.
    ASSERT_TRUE ((bool) r.evaluate (R"JS(
      { window.__ticks = [];
        let seen = [];
        for (const name of ['fftData', 'nodeLevels', 'nodeScope'])
          window.addEventListener(name, () => {
            if (name === 'fftData') { seen = []; queueMicrotask(() => __ticks.push(seen.join(','))); }
            seen.push(name);
          });
        true; }
    )JS"));
    ASSERT_TRUE (r.waitFor ("String(__ticks.length >= 5)"));
    const auto ticks = r.evaluate ("JSON.stringify([...new Set(__ticks)])").toString();
    EXPECT_EQ (ticks, "[\"fftData,nodeLevels,nodeScope\"]");
    r.page->setVisible (false);
    const auto before = r.evaluate ("String(dspPage.state.events.fftData)").toString();
    korvotest::EngineRig::pump (400); // about twelve ticks of a showing page
    EXPECT_EQ (before, r.evaluate ("String(dspPage.state.events.fftData)").toString());
}
// The palette offers every type of the catalogue, each drawn with the input ports its processing
// reads; a custom node and a node of two inputs wired through them are heard as they compute.
TEST (DspPageEndToEnd, EditorDrawsTheInputPortsEachTypeReads)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    ASSERT_TRUE (r.waitUntilReady());
    ASSERT_TRUE ((bool) r.evaluate (helpers));

    // Every type not named here reads input 0 alone.
    const std::map<juce::String, int> reads {
        { "inputNode", 0 }, { "sineOsc", 0 }, { "squareOsc", 0 }, { "triangleOsc", 0 }, { "sawtoothOsc", 0 },
        { "pulseOsc", 0 }, { "sweepOsc", 0 }, { "whiteNoise", 0 }, { "pinkNoise", 0 }, { "dcInput", 0 },
        { "customNode", 1 }, { "vco", 1 }, { "karplusStrong", 1 }, { "delay", 1 }, { "multiTapDelay", 1 },
        { "linearGain", 1 }, { "outputNode", 1 }, { "oscilloscope", 1 }, { "compressor", 1 }, { "channelSplit", 1 },
        { "multiGain", 2 }, { "multiply", 2 }, { "division", 2 }, { "signalAdd", 2 }, { "signalSubtract", 2 },
        { "abCondition", 2 }, { "absMaxValue", 2 }, { "maxValue", 2 }, { "minValue", 2 }, { "bitwiseLogic", 2 },
        { "logicOp", 2 }, { "oneShot", 2 }, { "valueHold", 2 }, { "maxHold", 2 }, { "absMaxHold", 2 },
        { "fractionalDelay", 2 }, { "dataControlledClip", 2 }, { "crossfade", 2 }, { "switchNx1", 2 },
        { "stereoMixer", 2 }, { "channelMerge", 2 }, { "msDecode", 2 }, { "dryWetMixer", 2 },
    };
    const auto drawn = juce::JSON::parse (r.evaluate (R"JS(
      { dspPage.showTab('graph');
        const got = {};
        for (const b of document.querySelectorAll('#palette [data-type]')) {
          __t.click('#clearGraph');
          b.click();
          const n = dspPage.editor.nodes[0];
          got[b.dataset.type] = document.querySelectorAll(`[data-node="${CSS.escape(n.id)}"] .port.in`).length;
        }
        JSON.stringify(got); }
    )JS").toString());
    ASSERT_TRUE (drawn.isObject()) << r.lastError;
    EXPECT_EQ ((int) ZavivNodes::allNodeTypes().size(), drawn.getDynamicObject()->getProperties().size());
    for (auto& info : ZavivNodes::allNodeTypes())
    {
        const auto it = reads.find (info.type);
        EXPECT_EQ (it != reads.end() ? it->second : 1, (int) drawn.getProperty (info.type, -1)) << info.type;
    }

    r.engine.playMusicFile (r.track, 0, nullptr);
    ASSERT_TRUE (r.rig.runUntil ([&] { return r.engine.isPlaying.load(); }, 20000));
    const double dry = r.levelDb();

    // The host's answer to the tab's opening has come: edits made now are not overtaken by it.
    ASSERT_TRUE (r.waitFor ("String(document.getElementById('graphStatus').textContent.length > 0)"));
    r.evaluate ("__t.click('#clearGraph'); for (const t of ['inputNode','customNode','outputNode']) __t.click(`[data-type=\"${t}\"]`); true");
    r.evaluate ("__t.link('input1','custom1'); __t.link('custom1','output1'); true");
    ASSERT_EQ ("2", r.evaluate ("String(dspPage.editor.connections.length)").toString());
    r.evaluate ("document.querySelector('[data-node=\"custom1\"] .body').dispatchEvent(new PointerEvent('pointerdown',{bubbles:true,pointerId:8}));"
                "document.getElementById('graph').dispatchEvent(new PointerEvent('pointerup',{bubbles:true,pointerId:8})); true");
    r.evaluate ("__t.set('#inspector [data-param=\"code\"]', 'outL = inputL * 0.5; outR = inputR * 0.5;')");
    r.evaluate ("__t.click('#applyGraph'); __t.click('#graphEnabled'); true");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! r.engine.zavivDsp.bypassed.load() && r.engine.zavivDsp.toJson()["nodes"].size() == 3; }, 10000));
    EXPECT_NEAR (-6.02, r.levelDb() - dry, 0.05);

    // Both inputs of an adder fed from the input: twice the tone.
    r.evaluate ("__t.click('#clearGraph'); for (const t of ['inputNode','signalAdd','outputNode']) __t.click(`[data-type=\"${t}\"]`); true");
    r.evaluate ("__t.link('input1','signalAdd1', 0); __t.link('input1','signalAdd1', 1); __t.link('signalAdd1','output1'); true");
    ASSERT_EQ ("3", r.evaluate ("String(dspPage.editor.connections.length)").toString());
    r.evaluate ("__t.click('#applyGraph'); true");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.engine.zavivDsp.toJson()["nodes"][1]["type"].toString() == "signalAdd"; }, 10000));
    EXPECT_NEAR (6.02, r.levelDb() - dry, 0.05);
}

// Graph edits not applied yet stay in the editor through a switch of tabs, whatever the host
// answers to the tab's opening; Revert is what puts the running graph back.
TEST (DspPageEndToEnd, UnappliedGraphEditsSurviveATabSwitch)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    const auto running = R"({"nodes":[{"id":"in","type":"inputNode"},{"id":"g","type":"linearGain","parameters":{"gain":0.5}},
                            {"id":"out","type":"outputNode"}],"connections":[{"fromNode":"in","fromPort":0,"toNode":"g","toPort":0},
                            {"fromNode":"g","fromPort":0,"toNode":"out","toPort":0}]})";
    ASSERT_TRUE (r.engine.zavivDsp.setGraphFromJson (juce::JSON::parse (running)).wasOk());
    ASSERT_TRUE (r.temp.file ("presets").createDirectory().wasOk());
    ASSERT_TRUE (r.temp.file ("presets").getChildFile ("mine.json").replaceWithText (
        R"({"nodes":[{"id":"in","type":"inputNode"},{"id":"osc","type":"sineOsc"}],"connections":[]})"));
    ASSERT_TRUE (r.waitUntilReady());
    ASSERT_TRUE ((bool) r.evaluate (helpers));
    // Counts the host's state answers, which the page handles as before.
    r.evaluate ("{ window.__states = 0; const handle = window.__zavivOnState; window.__zavivOnState = (s) => { handle(s); __states++; }; true; }");
    r.evaluate ("dspPage.showTab('graph'); true");
    ASSERT_TRUE (r.waitFor ("String(__states === 1 && dspPage.editor.nodes.map(n => n.id).join() === 'in,g,out')"));
    ASSERT_TRUE (r.waitFor ("String([...document.querySelectorAll('#presetList option')].some(o => o.value === 'mine'))"));

    struct Case { const char* name; const char* edit; std::string ids; const char* status; };
    const Case cases[] = {
        { "a loaded preset", "document.getElementById('presetList').value = 'mine'; __t.click('#loadPreset');", "in,osc", "warn" },
        { "an added node", "__t.click('[data-type=\"customNode\"]');", "in,g,out,custom1", "warn" },
        { "a cleared canvas", "__t.click('#clearGraph');", "", "warn" },
        { "a refused graph", "dspPage.editor.addNode('linearGain').id = 'x'.repeat(300); __t.click('#applyGraph');", "in,g,out," + std::string (300, 'x'), "error" },
    };
    int states = 1;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        r.evaluate (juce::String (c.edit) + " true");
        const auto ids = "dspPage.editor.nodes.map(n => n.id).join() === '" + juce::String (c.ids) + "'";
        ASSERT_TRUE (r.waitFor ("String(" + ids + " && document.getElementById('graphStatus').className.includes('" + c.status + "'))"));
        const auto before = r.evaluate ("JSON.stringify(dspPage.editor.document()) + document.getElementById('graphStatus').textContent").toString();

        r.evaluate ("dspPage.showTab('effects'); dspPage.showTab('graph'); true");
        ASSERT_TRUE (r.waitFor ("String(__states === " + juce::String (++states) + ")"));
        EXPECT_EQ (before, r.evaluate ("JSON.stringify(dspPage.editor.document()) + document.getElementById('graphStatus').textContent").toString());

        // Revert asks for the running graph and shows it.
        r.evaluate ("__t.click('#reloadGraph'); true");
        ASSERT_TRUE (r.waitFor ("String(__states === " + juce::String (++states) + ")"));
        EXPECT_EQ ("in,g,out", r.evaluate ("dspPage.editor.nodes.map(n => n.id).join()").toString());
        EXPECT_EQ ("status ok", r.evaluate ("document.getElementById('graphStatus').className").toString());
    }
}

// The editor draws no frames around nodes, but applying from it keeps the frames the running
// graph or a loaded preset has; only a document without them (a cleared canvas) drops them.
TEST (DspPageEndToEnd, ApplyingFromTheEditorKeepsTheGraphsFrames)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    const auto graph = [] (const char* gain, const char* groups)
    {
        return juce::String (R"({"nodes":[{"id":"in","type":"inputNode"},{"id":"g","type":"linearGain","parameters":{"gain":)") + gain
               + R"(}},{"id":"out","type":"outputNode"}],"connections":[{"fromNode":"in","fromPort":0,"toNode":"g","toPort":0},
                  {"fromNode":"g","fromPort":0,"toNode":"out","toPort":0}],"groups":)" + groups + "}";
    };
    // Positions as the host writes them back (doubles), so the texts compare.
    const auto runningFrames = R"([{"id":"f1","title":"Gain stage","x":10.0,"y":20.5,"w":300.0,"h":120.0,"color":"#ff8800"}])";
    const auto presetFrames = R"([{"id":"p1","title":"Preset","x":1.0,"y":2.0,"w":3.0,"h":4.0,"color":"#00ff00"},
                                  {"id":"p2","title":"","x":0.0,"y":0.0,"w":0.0,"h":0.0,"color":""}])";
    ASSERT_TRUE (r.engine.zavivDsp.setGraphFromJson (juce::JSON::parse (graph ("0.5", runningFrames))).wasOk());
    ASSERT_TRUE (r.temp.file ("presets").createDirectory().wasOk());
    ASSERT_TRUE (r.temp.file ("presets").getChildFile ("framed.json").replaceWithText (graph ("0.125", presetFrames)));
    ASSERT_TRUE (r.waitUntilReady());
    ASSERT_TRUE ((bool) r.evaluate (helpers));
    r.evaluate ("dspPage.showTab('graph'); true");
    ASSERT_TRUE (r.waitFor ("String(dspPage.editor.nodes.map(n => n.id).join() === 'in,g,out')"));
    ASSERT_TRUE (r.waitFor ("String([...document.querySelectorAll('#presetList option')].some(o => o.value === 'framed'))"));

    const auto gainRun = [&r]
    {
        return (double) r.engine.zavivDsp.toJson()["nodes"][1]["parameters"]["gain"];
    };
    struct Case { const char* name; const char* edit; double gain; juce::String frames; };
    const Case cases[] = {
        { "the running graph with a gain changed", "dspPage.editor.nodes[1].parameters.gain = 0.25;", 0.25, runningFrames },
        { "a loaded preset", "document.getElementById('presetList').value = 'framed'; __t.click('#loadPreset');", 0.125, presetFrames },
        { "a cleared canvas", "__t.click('#clearGraph');", -1.0, "[]" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        r.evaluate (juce::String (c.edit) + " true");
        if (c.gain > 0.0)
            ASSERT_TRUE (r.waitFor ("String(dspPage.editor.nodes.length === 3 && dspPage.editor.nodes[1].parameters.gain === " + juce::String (c.gain) + ")"));
        else
            ASSERT_TRUE (r.waitFor ("String(dspPage.editor.nodes.length === 0)"));
        r.evaluate ("__t.click('#applyGraph'); true");
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
        {
            return c.gain > 0.0 ? std::abs (gainRun() - c.gain) < 1.0e-6 : r.engine.zavivDsp.toJson()["nodes"].size() == 0;
        }, 30000));
        EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (c.frames), true),
                   juce::JSON::toString (r.engine.zavivDsp.toJson()["groups"], true));
    }
}

// Nodes the editor places itself never land on a node that kept its place, whether it kept it
// from the graph shown before (same id) or was given one in the document.
TEST (DspPageEndToEnd, PlacedNodesDoNotHideUnderKeptOnes)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    ASSERT_TRUE (r.waitUntilReady());
    r.evaluate ("dspPage.showTab('graph'); true");
    const auto chain = [] (std::initializer_list<const char*> ids)
    {
        juce::String nodes, links, previous;
        for (auto* id : ids)
        {
            const juce::String type = juce::String (id) == "in" ? "inputNode" : juce::String (id) == "out" ? "outputNode" : "linearGain";
            nodes << (nodes.isEmpty() ? "" : ",") << "{\"id\":\"" << id << "\",\"type\":\"" << type << "\"}";
            if (previous.isNotEmpty())
                links << (links.isEmpty() ? "" : ",") << "{\"fromNode\":\"" << previous << "\",\"fromPort\":0,\"toNode\":\"" << id << "\",\"toPort\":0}";
            previous = id;
        }
        return "{\"nodes\":[" + nodes + "],\"connections\":[" + links + "]}";
    };
    struct Case { const char* name; juce::String before, after; };
    const Case cases[] = {
        { "a longer chain sharing the ends", chain ({ "in", "c", "out" }), chain ({ "in", "g", "g2", "out" }) },
        { "a chain sharing its middle", chain ({ "in", "a", "b", "out" }), chain ({ "x", "y", "a", "z" }) },
        { "a node given the place a new one would take", "{\"nodes\":[],\"connections\":[]}",
          R"({"nodes":[{"id":"in","type":"inputNode"},{"id":"p","type":"linearGain","x":286,"y":40},{"id":"q","type":"linearGain"}],
              "connections":[{"fromNode":"in","fromPort":0,"toNode":"q","toPort":0}]})" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        r.evaluate ("dspPage.editor.setDocument(" + c.before + "); dspPage.editor.setDocument(" + c.after + "); true");
        const auto overlaps = r.evaluate (R"JS(
          (() => { const n = dspPage.editor.nodes, hits = [];
            for (let i = 0; i < n.length; i++) for (let j = i + 1; j < n.length; j++)
              if (Math.abs(n[i].x - n[j].x) < 176 && Math.abs(n[i].y - n[j].y) < 64) hits.push(n[i].id + '/' + n[j].id);
            return (n.every(m => Number.isFinite(m.x) && Number.isFinite(m.y)) ? '' : 'unplaced ') + hits.join(); })()
        )JS").toString();
        EXPECT_TRUE (overlaps.isEmpty()) << "overlapping: " << overlaps;
    }
}

// A custom node whose code does not compile passes its input through; the page says which node
// and why, after Apply and when it shows the running graph, and says nothing once it compiles.
TEST (DspPageEndToEnd, CustomCodeThatDoesNotCompileIsShownAfterApply)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
    // A language whose text for the notice is not the page's English: the page shows the
    // language's text only when the player hands it over.
    struct Language
    {
        Language() { juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings ("\"CodeNotCompiled\" = \"Code kaputt\"\n", false)); }
        ~Language() { juce::LocalisedStrings::setCurrentMappings (nullptr); }
    } language;
    PageRig r;
    ASSERT_TRUE (r.waitUntilReady());
    ASSERT_TRUE ((bool) r.evaluate (helpers));
    r.evaluate ("dspPage.showTab('graph'); true");
    const auto graphWith = [] (const juce::String& code)
    {
        return R"({"nodes":[{"id":"in","type":"inputNode"},{"id":"fx","type":"customNode","parameters":{"code":)"
               + juce::JSON::toString (code) + R"(}},{"id":"out","type":"outputNode"}],"connections":[{"fromNode":"in","fromPort":0,
               "toNode":"fx","toPort":0},{"fromNode":"fx","fromPort":0,"toNode":"out","toPort":0}]})";
    };
    struct Case { const char* name; juce::String code; bool compiles; };
    const Case cases[] = {
        { "a syntax error", "outL = 1 outR = 2", false },
        { "one output left out", "outL = inputL", false },
        { "nesting past the parser's limit", "outL = " + juce::String::repeatedString ("(", 400) + "inputL" + juce::String::repeatedString (")", 400) + "; outR = inputR;", false },
        { "code that compiles", "outL = inputL * 0.5; outR = inputR * 0.5;", true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        r.evaluate ("dspPage.editor.setDocument(" + graphWith (c.code) + "); dspPage.editor.selected = 'fx'; __t.click('#applyGraph'); true");
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.engine.zavivDsp.toJson()["nodes"][1]["parameters"]["code"].toString() == c.code; }, 30000));
        const auto* compiled = r.engine.zavivDsp.compiledPrograms.count ("fx") ? r.engine.zavivDsp.compiledPrograms.at ("fx").get() : nullptr;
        ASSERT_NE (compiled, nullptr);
        ASSERT_EQ (c.compiles, compiled->valid);
        const auto expected = c.compiles ? juce::String() : compiled->error;
        // Where the page shows it: the status line and, for the selected node, the inspector.
        const auto shown = [&r]
        {
            return r.evaluate ("document.getElementById('graphStatus').textContent + '|' + ((document.getElementById('codeError') || {}).textContent || '')").toString();
        };
        if (c.compiles)
            ASSERT_TRUE (r.waitFor ("String(document.getElementById('graphStatus').className === 'status ok' && !document.getElementById('codeError'))"));
        else
        {
            ASSERT_TRUE (r.waitFor ("String(document.getElementById('graphStatus').className === 'status error')"));
            EXPECT_TRUE (shown().startsWith ("Code kaputt: fx: " + expected)) << shown();
            EXPECT_TRUE (shown().endsWith ("|" + expected)) << shown();
        }
        // The same when the page asks for the running graph (the tab shown again).
        r.evaluate ("{ const s = document.getElementById('graphStatus'); s.className = 'status'; s.textContent = ''; }"
                    "dspPage.showTab('effects'); dspPage.editor.selected = null; dspPage.showTab('graph'); true");
        if (c.compiles)
            ASSERT_TRUE (r.waitFor ("String(document.getElementById('graphStatus').className === 'status ok')"));
        else
            ASSERT_TRUE (r.waitFor ("String(document.getElementById('graphStatus').className === 'status error' && "
                                    "document.getElementById('graphStatus').textContent.includes('fx: '))"));
    }
}

// An OpenAI-compatible streaming answer: reasoning, then the text in pieces.
korvotest::StreamRoute chatStream()
{
    const auto data = [] (const juce::String& json) { return "data: " + json + "\n\n"; };
    const auto text = data (R"({"choices":[{"index":0,"delta":{"reasoning_content":"Low end first."}}]})")
                    + data (R"({"choices":[{"index":0,"delta":{"content":"Cut 2 dB "}}]})")
                    + data (R"({"choices":[{"index":0,"delta":{"content":"at 200 Hz."}}]})")
                    + data (R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})") + "data: [DONE]\n\n";
    korvotest::StreamRoute r;
    r.body = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    r.statusLine = "HTTP/1.1 200 OK";
    r.contentType = "text/event-stream";
    return r;
}

juce::String sentHeaders (korvotest::StreamServer& server)
{
    juce::String all;
    for (auto& r : server.requests())
        all << r.headerLines.joinIntoString ("\n") << "\n";
    return all;
}

TEST (DspPageEndToEnd, AssistantStreamsTheChatClientsReplyFromTheStoredService)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::StreamServer stored, other;
    ASSERT_TRUE (stored.start());
    ASSERT_TRUE (other.start());
    stored.setRoute ("/v1/chat/completions", chatStream());
    other.setRoute ("/v1/chat/completions", chatStream());
    const juce::String storedKey = "sk-stored-7f3a91-only-for-stored";

    AssetsManager::getInstance().load();
    juce::DocumentWindow window ("DSP", juce::Colours::black, 0, true);
    window.setUsingNativeTitleBar (true);
    auto* page = new WebViewDSPComponent (nullptr, DspEffectBank {});
    page->makeChatClient = [] { return std::make_unique<ChatClientAdapter<AIChatApiClient>>(); };
    const std::map<juce::String, juce::String> settings { { "aiChat_url", stored.url ("/v1") }, { "aiChat_model", "test-model" },
                                                          { "aiChat_provider", "openai-chat" } };
    page->readSetting = [settings] (const juce::String& k) { return settings.count (k) ? settings.at (k) : juce::String(); };
    page->readStoredKey = [storedKey] { return storedKey; };
    page->setSize (1728, 972);
    window.setContentOwned (page, true);
    window.centreWithSize (1728, 972);
    window.setVisible (true);

    const auto evaluate = [&] (const juce::String& script)
    {
        std::optional<WebBrowserComponent::EvaluationResult> result;
        page->getWebView()->evaluateJavascript (script, [&] (WebBrowserComponent::EvaluationResult r) { result = r; });
        korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 60000);
        if (! result.has_value() || result->getResult() == nullptr)
            return juce::String ("no answer");
        return result->getResult()->toString();
    };
    const auto waitFor = [&] (const juce::String& script)
    {
        const bool ok = korvotest::runMessageLoopUntil ([&] { return evaluate (script) == "true"; }, 30000);
        if (! ok)
            ADD_FAILURE() << script;
        return ok;
    };
    ASSERT_NE (nullptr, page->getWebView());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return page->isPageReady(); }, 90000));

    // The page asks from its own form; the reply streams into its bubble, reasoning apart.
    evaluate ("dspPage.showTab('assistant'); true");
    ASSERT_TRUE (waitFor ("String(document.getElementById('aiModel').textContent.includes('test-model') && !document.getElementById('askSend').disabled)"));
    evaluate ("document.getElementById('askText').value = 'Too boomy?'; document.getElementById('askSend').click(); true");
    ASSERT_TRUE (waitFor ("String(document.querySelectorAll('.bubble.assistant[data-ms]').length === 1)"));
    EXPECT_EQ ("Cut 2 dB at 200 Hz.", evaluate ("document.querySelector('.bubble.assistant .text').textContent"));
    EXPECT_EQ ("Low end first.", evaluate ("document.querySelector('.bubble.assistant .reasoning').textContent"));
    EXPECT_EQ ("false", evaluate ("String(document.getElementById('askSend').disabled)"));
    {
        const auto requests = stored.requests();
        ASSERT_EQ (1u, requests.size());
        EXPECT_EQ ("/v1/chat/completions", requests[0].target);
        EXPECT_EQ ("Bearer " + storedKey, requests[0].headers["authorization"]);
        const auto body = juce::JSON::parse (requests[0].body.toString());
        EXPECT_EQ ("test-model", body["model"].toString());
        const auto text = requests[0].body.toString();
        EXPECT_TRUE (text.contains ("Too boomy?"));
        EXPECT_TRUE (text.contains ("You help a listener shape sound"));
    }

    // An address the page names gets no stored key: without its own key nothing is sent; with
    // one, that key alone.
    const auto ask = [&] (const juce::String& config)
    {
        evaluate ("window.korvo.call('dspAiSendChat', " + config + ", [{ role: 'user', content: 'q' }]); true");
    };
    ask ("{ url: '" + other.url ("/v1") + "' }");
    ASSERT_TRUE (waitFor ("String(document.querySelectorAll('.bubble.assistant[data-ms]').length === 2)"));
    EXPECT_TRUE (evaluate ("document.querySelectorAll('.bubble.assistant .text')[1].textContent")
                     .contains (WebViewDSPComponent::noCredentialsError));
    EXPECT_EQ (0u, other.requests().size());
    ask ("{ url: '" + other.url ("/v1") + "', apiKey: 'page-own-key' }");
    ASSERT_TRUE (waitFor ("String(document.querySelectorAll('.bubble.assistant[data-ms]').length === 3)"));
    EXPECT_EQ ("Cut 2 dB at 200 Hz.", evaluate ("document.querySelectorAll('.bubble.assistant .text')[2].textContent"));
    ASSERT_EQ (1u, other.requests().size());
    EXPECT_EQ ("Bearer page-own-key", other.requests()[0].headers["authorization"]);
    EXPECT_FALSE (sentHeaders (other).contains (storedKey));
    EXPECT_EQ (1u, stored.requests().size());
}

// The page gets the spectrum and the graph's levels 30 times a second while it shows: a frame
// equal to the one drawn (silence, a pause) is not drawn again, new frames that come within a
// fifteenth of a second of a draw make one later draw, the analysis text is not rewritten, and a
// meter is written only when it moves by a whole pixel.
TEST (DspPageEndToEnd, RepeatedLiveFramesAreNotDrawnAgain)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    ASSERT_TRUE (r.waitUntilReady());
    ASSERT_TRUE ((bool) r.evaluate (helpers));

    // The engine plays nothing: the host sends no frames of its own between these.
    const auto spectrum = juce::JSON::parse (r.evaluate (R"JS(
      { dspPage.showTab('effects');
        const canvas = document.getElementById('specCanvas'), g = canvas.getContext('2d');
        let draws = 0, top = Infinity;
        const clear = g.clearRect, fill = g.fillRect;
        g.clearRect = function (...a) { draws++; top = Infinity; return clear.apply(this, a); };
        g.fillRect = function (x, y, w, h) { top = Math.min(top, y); return fill.call(this, x, y, w, h); };
        // How far down the highest bar of the last draw stands, as a share of the canvas.
        window.__spectrum = () => JSON.stringify({ draws, top: top / canvas.getBoundingClientRect().height });
        const fire = (bins) => window.dispatchEvent(new CustomEvent('fftData', { detail: { bins, numBins: 128, sampleRate: 48000 } }));
        const loud = Array.from({ length: 128 }, (_, i) => (i + 1) / 128), soft = loud.map((v) => v / 2);
        const watch = (el, options) => { const o = new MutationObserver(() => {}); o.observe(el, options); return o; };
        // The page's clock stands still through this block: on a busy machine the block itself
        // may outlast a fifteenth of a second.
        const frozen = performance.now();
        performance.now = () => frozen;
        fire(loud);
        const info = watch(document.getElementById('specInfo'), { childList: true, characterData: true, subtree: true });
        const first = draws;
        fire(loud.slice()); fire(loud.slice());
        const same = draws;
        fire(soft); fire(loud.map((v) => v / 4));
        delete performance.now; // the clock of the prototype again
        JSON.stringify({ first, same, burst: draws, infoWrites: info.takeRecords().length }); }
    )JS").toString());
    ASSERT_TRUE (spectrum.isObject()) << r.lastError;
    EXPECT_GE ((int) spectrum["first"], 1);
    EXPECT_EQ ((int) spectrum["same"], (int) spectrum["first"]);
    EXPECT_EQ ((int) spectrum["infoWrites"], 0);
    // The two new frames right after a draw: none drawn at once, then one draw, of the newest
    // (its highest bar, -13.6 dB of the 90 dB scale, lower than the other's -7.6 dB).
    EXPECT_EQ ((int) spectrum["burst"], (int) spectrum["same"]);
    EXPECT_TRUE (r.waitFor ("String(JSON.parse(__spectrum()).draws > " + juce::String ((int) spectrum["burst"]) + ")"));
    const auto drawn = juce::JSON::parse (r.evaluate ("__spectrum()").toString());
    EXPECT_EQ ((int) drawn["draws"], (int) spectrum["burst"] + 1);
    EXPECT_NEAR ((double) drawn["top"], 13.6 / 90.0, 0.02);

    const auto got = juce::JSON::parse (r.evaluate (R"JS(
      { const watch = (el, options) => { const o = new MutationObserver(() => {}); o.observe(el, options); return o; };
        dspPage.showTab('graph');
        __t.click('#clearGraph');
        for (const t of ['inputNode', 'linearGain', 'outputNode']) __t.click(`[data-type="${t}"]`);
        const meter = document.querySelector('[data-meter="linearGain1"]');
        const meters = watch(meter, { attributes: true });
        dspPage.editor.setLevels({ linearGain1: 0.5 });
        const width = Number(meter.getAttribute('width'));
        dspPage.editor.setLevels({ linearGain1: 0.5 });
        dspPage.editor.setLevels({ linearGain1: 0.50001 });
        const meterWrites = meters.takeRecords().length;
        dspPage.editor.setLevels({ linearGain1: 0.05 });
        JSON.stringify({ meterWrites, width, lowered: Number(meter.getAttribute('width')) }); }
    )JS").toString());
    ASSERT_TRUE (got.isObject()) << r.lastError;
    // -6 dB on the meter's 60 dB scale, then the same level twice more: one write.
    EXPECT_EQ ((int) got["meterWrites"], 1);
    EXPECT_GT ((double) got["width"], 0.0);
    EXPECT_LT ((double) got["lowered"], (double) got["width"]);

    // With the effects tab shown the graph's meters and scopes are left alone; the graph tab,
    // opened again, shows the latest of them.
    const auto hidden = juce::JSON::parse (r.evaluate (R"JS(
      { const watch = (el, options) => { const o = new MutationObserver(() => {}); o.observe(el, options); return o; };
        // The host's answer to the earlier opening of the tab has put back its own graph.
        __t.click('#clearGraph');
        for (const t of ['inputNode', 'linearGain', 'oscilloscope']) __t.click(`[data-type="${t}"]`);
        const meter = document.querySelector('[data-meter="linearGain1"]');
        const scope = document.querySelector('[data-scope="oscilloscope1"]');
        dspPage.showTab('effects');
        const writes = watch(document.getElementById('graph'), { attributes: true, subtree: true });
        window.dispatchEvent(new CustomEvent('nodeLevels', { detail: { levels: { linearGain1: 0.5 } } }));
        window.dispatchEvent(new CustomEvent('nodeScope', { detail: [{ id: 'oscilloscope1', samples: [0, 0.5, -0.5] }] }));
        const whileHidden = writes.takeRecords().length;
        dspPage.showTab('graph');
        JSON.stringify({ whileHidden, scope: !!scope, width: Number(meter.getAttribute('width')),
                         points: scope ? scope.getAttribute('points').split(' ').length : 0 }); }
    )JS").toString());
    ASSERT_TRUE (hidden.isObject()) << r.lastError;
    EXPECT_EQ ((int) hidden["whileHidden"], 0);
    EXPECT_EQ ((double) hidden["width"], (double) got["width"]);
    ASSERT_TRUE ((bool) hidden["scope"]);
    EXPECT_EQ ((int) hidden["points"], 3);
}

// A spectrum frame redraws only the columns of the bars whose top moved, and only between their
// old and new tops; what the canvas then shows is what a whole drawing of that frame shows.
TEST (DspPageEndToEnd, SpectrumRedrawsOnlyTheBarsThatMoved)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    ASSERT_TRUE (r.waitUntilReady());

    // The engine plays nothing: no frames of the host's own come between these.
    r.evaluate (R"JS(
      window.__drawn = null;
      import('./js/charts.js').then(({ drawSpectrum }) => {
        dspPage.showTab('effects');
        const live = document.getElementById('specCanvas'), box = live.getBoundingClientRect();
        const whole = document.createElement('canvas');
        whole.style.cssText = `position:fixed;left:0;top:0;width:${box.width}px;height:${box.height}px`;
        document.body.appendChild(whole);
        const a = Array.from({ length: 128 }, (_, i) => 0.3 / (1 + i / 4));
        const b = a.slice(); for (const k of [20, 21, 22]) b[k] = a[k] * 8;   // three bars rise 18 dB
        const c = b.slice(); c[60] = a[60] / 10;                                // one falls 20 dB
        drawSpectrum(live, a, 48000);
        const rise = drawSpectrum(live, b, 48000), fall = drawSpectrum(live, c, 48000), same = drawSpectrum(live, c, 48000);
        drawSpectrum(whole, c, 48000);
        const p = live.getContext('2d').getImageData(0, 0, live.width, live.height).data;
        const q = whole.getContext('2d').getImageData(0, 0, whole.width, whole.height).data;
        let differing = p.length === q.length ? 0 : -1;
        for (let i = 0; differing >= 0 && i < p.length; i++) if (p[i] !== q[i]) differing++;
        let painted = 0;
        for (let i = 3; i < p.length; i += 4) if (p[i]) painted++;
        whole.remove();
        window.__drawn = JSON.stringify({ rise, fall, same, differing, painted, w: live.width, h: live.height });
      }, (error) => { window.__drawn = JSON.stringify({ error: String(error) }); });
      true
    )JS");
    ASSERT_TRUE (r.waitFor ("String(window.__drawn !== null)"));
    const auto got = juce::JSON::parse (r.evaluate ("window.__drawn").toString());
    ASSERT_TRUE (got.isObject()) << r.lastError;
    ASSERT_FALSE (got.hasProperty ("error")) << got["error"].toString();
    const double w = got["w"], h = got["h"];
    ASSERT_GT (w, 100.0);

    // Bins 20 to 22 span 3750 to 4312.5 Hz at 48 kHz, bin 60 11250 to 11437.5 Hz, on the
    // canvas's logarithmic 20 Hz to 20 kHz axis; a rise of 18 dB is a fifth of the 90 dB height.
    const auto xOf = [w] (double hz) { return std::log10 (hz / 20.0) / 3.0 * w; };
    const auto rise = got["rise"], fall = got["fall"];
    ASSERT_EQ (rise.size(), 4);
    EXPECT_GE ((double) rise[0], xOf (3750.0) - 2.0);
    EXPECT_LE ((double) rise[0] + (double) rise[2], xOf (4312.5) + 2.0);
    EXPECT_NEAR ((double) rise[3], h * 18.0 / 90.0, 2.0);
    ASSERT_EQ (fall.size(), 4);
    EXPECT_GE ((double) fall[0], xOf (11250.0) - 2.0);
    EXPECT_LE ((double) fall[0] + (double) fall[2], xOf (11437.5) + 2.0);
    EXPECT_NEAR ((double) fall[3], h * 20.0 / 90.0, 2.0);
    EXPECT_TRUE (got["same"].isVoid()) << "an unchanged frame draws nothing";

    // The same pixels as one drawing of the last frame, and the canvas is not empty.
    EXPECT_EQ ((int) got["differing"], 0);
    EXPECT_GT ((int) got["painted"], (int) (w * h / 10));
}
// A preset the user picks from the list but that is no graph (not JSON, JSON of another shape,
// an empty, binary or oversized file) is named as such, one beyond what the host runs is refused
// as the host refuses it, and either leaves the editor's graph as it was; only a preset whose
// file is gone reads as not found, and leaves the list.
TEST (DspPageEndToEnd, PresetsThatAreNoGraphLeaveTheEditorAndSayWhy)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    const auto running = R"({"nodes":[{"id":"in","type":"inputNode"},{"id":"g","type":"linearGain"},{"id":"out","type":"outputNode"}],"connections":[]})";
    ASSERT_TRUE (r.engine.zavivDsp.setGraphFromJson (juce::JSON::parse (running)).wasOk());
    const auto folder = r.temp.file ("presets");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    // status: a text key, or the text after the key "Refused".
    struct Case { const char* name; juce::MemoryBlock bytes; bool removed; juce::String status; };
    const ZavivNodes::GraphLimits limits;
    const auto list = [] (int n, const std::function<juce::String (int)>& item)
    {
        juce::StringArray items;
        for (int i = 0; i < n; ++i)
            items.add (item (i));
        return "[" + items.joinIntoString (",") + "]";
    };
    const auto nodes = [&] (int n) { return list (n, [] (int i) { return R"({"type":"linearGain","x":0,"y":0,"id":"n)" + juce::String (i) + "\"}"; }); };
    const auto links = list (limits.maxConnections + 1, [] (int) { return juce::String (R"({"fromNode":"n0","fromPort":0,"toNode":"n1","toPort":0})"); });
    const auto text = [] (const juce::String& t) { return juce::MemoryBlock (t.toRawUTF8(), t.getNumBytesAsUTF8()); };
    const char binary[] = { 0, '\xff', '\xfe', 'g', 'a', 'r', 'b', 'a', 'g', 'e', '{', '{' };
    const std::vector<Case> cases {
        { "deep", text (juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000)), false, "PresetDamaged" },
        { "number", text ("42"), false, "PresetDamaged" },
        { "nodes-of-numbers", text (R"({"nodes":[1,2],"connections":[]})"), false, "PresetDamaged" },
        { "links-not-a-list", text (R"({"nodes":[],"connections":7})"), false, "PresetDamaged" },
        { "not-json", text ("{\"nodes\": ["), false, "PresetDamaged" },
        { "empty", {}, false, "PresetDamaged" },
        { "binary", juce::MemoryBlock (binary, sizeof (binary)), false, "PresetDamaged" },
        { "huge", text (juce::String::repeatedString (" ", 5 * 1024 * 1024)), false, "PresetDamaged" },
        { "gone", text (running), true, "PresetMissing" },
        { "many-nodes", text ("{\"nodes\":" + nodes (limits.maxNodes + 1) + ",\"connections\":[]}"), false,
          ": too many nodes (" + juce::String (limits.maxNodes + 1) + ", at most " + juce::String (limits.maxNodes) + ")" },
        { "many-links", text ("{\"nodes\":" + nodes (2) + ",\"connections\":" + links + "}"), false,
          ": too many connections (" + juce::String (limits.maxConnections + 1) + ", at most " + juce::String (limits.maxConnections) + ")" },
    };
    // (An empty block would delete the file instead of writing it.)
    for (auto& c : cases)
        ASSERT_TRUE (c.bytes.isEmpty() ? folder.getChildFile (juce::String (c.name) + ".json").create().wasOk()
                                       : folder.getChildFile (juce::String (c.name) + ".json").replaceWithData (c.bytes.getData(), c.bytes.getSize()));

    ASSERT_TRUE (r.waitUntilReady());
    ASSERT_TRUE ((bool) r.evaluate (helpers));
    r.evaluate ("dspPage.showTab('graph'); true");
    ASSERT_TRUE (r.waitFor ("String(dspPage.editor.nodes.map(n => n.id).join() === 'in,g,out')"));
    ASSERT_TRUE (r.waitFor ("String(document.querySelectorAll('#presetList option').length === " + juce::String ((int) cases.size()) + ")"));
    const auto before = r.evaluate ("JSON.stringify(dspPage.editor.document())").toString();
    const auto said = [&] (const char* key) { return r.evaluate (juce::String ("window.korvoStrings && korvoStrings['") + key + "'] || ''").toString(); };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.removed)
            ASSERT_TRUE (folder.getChildFile (juce::String (c.name) + ".json").deleteFile());
        r.evaluate (juce::String ("document.getElementById('graphStatus').textContent = ''; __t.set('#presetList', '") + c.name + "'); __t.click('#loadPreset'); true");
        ASSERT_TRUE (r.waitFor ("String(document.getElementById('graphStatus').textContent.length > 0)"));
        const auto expected = c.status.startsWith (":") ? said ("Refused") + c.status : said (c.status.toRawUTF8());
        EXPECT_EQ (expected, r.evaluate ("document.getElementById('graphStatus').textContent").toString());
        EXPECT_EQ ("status error", r.evaluate ("document.getElementById('graphStatus').className").toString());
        EXPECT_EQ (before, r.evaluate ("JSON.stringify(dspPage.editor.document())").toString());
        EXPECT_EQ (c.removed ? "false" : "true",
                   r.evaluate (juce::String ("String([...document.querySelectorAll('#presetList option')].some(o => o.value === '") + c.name + "'))").toString());
    }
}

// The preset list keeps the preset the user chose when it is listed again, and after a save it
// shows the preset just written, so Load and Delete act on the preset the list shows.
TEST (DspPageEndToEnd, PresetListShowsTheChosenAndTheJustSavedPreset)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    const auto folder = r.temp.file ("presets");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto lastWeek = juce::Time::getCurrentTime() - juce::RelativeTime::days (7);
    for (auto* name : { "alpha", "beta", "gamma" })
    {
        const auto file = folder.getChildFile (juce::String (name) + ".json");
        ASSERT_TRUE (file.replaceWithText (R"({"nodes":[],"connections":[]})"));
        ASSERT_TRUE (file.setLastModificationTime (lastWeek));
    }
    ASSERT_TRUE (r.waitUntilReady());
    ASSERT_TRUE ((bool) r.evaluate (helpers));
    r.evaluate ("dspPage.showTab('graph'); true");
    ASSERT_TRUE (r.waitFor ("String(document.querySelectorAll('#presetList option').length === 3)"));

    const auto listed = [&] (const juce::String& name, int count)
    {
        return r.waitFor ("String(document.querySelectorAll('#presetList option').length === " + juce::String (count)
                          + " && document.getElementById('presetList').value === '" + name + "')");
    };
    r.evaluate ("__t.set('#presetList', 'beta'); dspPage.showTab('effects'); dspPage.showTab('graph'); true");
    EXPECT_TRUE (listed ("beta", 3));

    r.evaluate ("__t.click('[data-type=\"inputNode\"]'); __t.set('#presetName', 'Zeta Mix'); __t.click('#savePreset'); true");
    EXPECT_TRUE (listed ("zeta-mix", 4));
    r.evaluate ("__t.set('#presetList', 'beta'); __t.set('#presetName', 'alpha'); __t.click('#savePreset'); true");
    EXPECT_TRUE (listed ("alpha", 4));

    // Delete removes the preset shown, and only that one.
    r.evaluate ("__t.set('#presetList', 'zeta-mix'); __t.click('#deletePreset'); true");
    ASSERT_TRUE (r.waitFor ("String(document.querySelectorAll('#presetList option').length === 3)"));
    EXPECT_FALSE (folder.getChildFile ("zeta-mix.json").exists());
    for (auto* name : { "alpha", "beta", "gamma" })
        EXPECT_TRUE (folder.getChildFile (juce::String (name) + ".json").existsAsFile()) << name;
}

// While an answer streams, Send waits for it, also after the user left the assistant's tab and
// came back (the tab asks for the assistant's config anew); the answer's end enables it again.
TEST (DspPageEndToEnd, SendWaitsForTheAnswerAcrossATabSwitch)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::StreamServer server;
    ASSERT_TRUE (server.start());
    auto held = chatStream();
    held.stallAfterBytes = 80; // the reasoning arrives, then the service says nothing more
    server.setRoute ("/v1/chat/completions", held);
    PageRig r;
    r.page->makeChatClient = [] { return std::make_unique<ChatClientAdapter<AIChatApiClient>>(); };
    const std::map<juce::String, juce::String> settings { { "aiChat_url", server.url ("/v1") }, { "aiChat_model", "test-model" },
                                                          { "aiChat_provider", "openai-chat" } };
    r.page->readSetting = [settings] (const juce::String& k) { return settings.count (k) ? settings.at (k) : juce::String(); };
    r.page->readStoredKey = [] { return juce::String ("sk-test"); };
    ASSERT_TRUE (r.waitUntilReady());

    const juce::String send = "document.getElementById('askSend')";
    r.evaluate ("dspPage.showTab('assistant'); true");
    ASSERT_TRUE (r.waitFor ("String(document.getElementById('aiModel').textContent.includes('test-model') && !" + send + ".disabled)"));
    r.evaluate ("document.getElementById('askText').value = 'Too boomy?'; " + send + ".click(); true");
    ASSERT_TRUE (r.waitFor ("String(document.querySelector('.bubble.assistant .reasoning') !== null"
                            " && document.querySelector('.bubble.assistant .reasoning').textContent === 'Low end first.')"));

    r.evaluate ("{ window.__configs = 0; const handle = window.__dspAiOnConfig; window.__dspAiOnConfig = (c) => { handle(c); __configs++; }; true; }");
    r.evaluate ("dspPage.showTab('effects'); dspPage.showTab('assistant'); true");
    ASSERT_TRUE (r.waitFor ("String(__configs === 1)"));
    EXPECT_EQ ("true", r.evaluate ("String(" + send + ".disabled)").toString());
    // A second question asked now goes nowhere: the service saw one request.
    r.evaluate ("document.getElementById('askText').value = 'And now?'; document.getElementById('askForm').requestSubmit(); true");
    korvotest::EngineRig::pump (300);
    EXPECT_EQ (1u, server.requests().size());
    EXPECT_EQ ("1", r.evaluate ("String(document.querySelectorAll('.bubble.user').length)").toString());

    r.evaluate ("document.getElementById('askStop').click(); true");
    ASSERT_TRUE (r.waitFor ("String(document.querySelectorAll('.bubble.assistant[data-ms]').length === 1 && !" + send + ".disabled)"));
}

// A control changed from the keyboard keeps the keyboard once the effect's new state has been
// drawn, so the next arrow key moves it on (the cards are rebuilt from every snapshot).
TEST (DspPageEndToEnd, KeyboardStaysOnTheControlItChanged)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    ASSERT_TRUE (r.waitUntilReady());
    ASSERT_TRUE ((bool) r.evaluate (helpers));
    r.evaluate ("{ window.__snapshots = 0; const draw = window.updateDspData; window.updateDspData = (d) => { draw(d); __snapshots++; }; true; }");

    struct Case { const char* name; const char* control; const char* change; };
    const Case cases[] = {
        { "a slider", ".card[data-index=\"0\"] [data-key=\"masterGain\"] input", "__t.set(sel, 3)" },
        { "a choice", ".card[data-index=\"9\"] [data-key=\"mode\"] select", "__t.set(sel, 2)" },
        { "an effect's switch", ".card[data-index=\"5\"] [data-bypass]", "__t.click(sel)" },
        { "a crossover channel's switch", ".card[data-index=\"8\"] [data-key=\"channel1_enabled\"] input", "__t.click(sel)" },
    };
    int snapshots = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto sel = juce::JSON::toString (juce::String (c.control));
        ASSERT_EQ ("true", r.evaluate ("String(document.querySelector(" + sel + ") !== null)").toString());
        r.evaluate ("{ const sel = " + sel + "; document.querySelector(sel).focus(); " + c.change + "; true; }");
        ASSERT_TRUE (r.waitFor ("String(__snapshots === " + juce::String (++snapshots) + ")"));
        EXPECT_EQ ("true", r.evaluate ("String(document.activeElement === document.querySelector(" + sel + "))").toString());
    }
}

// The frequency labels under a chart never run into each other or past its edge, however
// narrow the page (they were placed by frequency alone, so 10k and 20k ran together).
TEST (DspPageEndToEnd, ChartLabelsKeepApartOnANarrowPage)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    ASSERT_TRUE (r.waitUntilReady());
    // Records the labels of the equaliser chart's latest drawing (each drawing starts by clearing it).
    r.evaluate (R"JS({
      const canvas = document.getElementById('eqCanvas'), g = canvas.getContext('2d'), fill = g.fillText.bind(g), wipe = g.clearRect.bind(g);
      window.__labels = [];
      g.clearRect = (...a) => { __labels = []; wipe(...a); };
      g.fillText = (text, x, y) => { __labels.push({ text: String(text), x, y, width: g.measureText(text).width }); fill(text, x, y); };
      true; })JS");
    for (int width : { 1728, 1100, 900 })
    {
        SCOPED_TRACE (width);
        r.window->setSize (width, 800);
        ASSERT_TRUE (r.waitFor ("String(window.innerWidth === " + juce::String (r.page->getWidth()) + ")"));
        r.evaluate ("__labels = []; window.dispatchEvent(new Event('resize')); true");
        ASSERT_TRUE (r.waitFor ("String(__labels.length > 0)"));
        const auto overlaps = r.evaluate (R"JS((() => {
          const w = document.getElementById('eqCanvas').getBoundingClientRect().width;
          const foot = Math.max(...__labels.map((l) => l.y));
          const row = __labels.filter((l) => l.y === foot).sort((a, b) => a.x - b.x);
          const bad = [];
          row.forEach((l, i) => {
            if (i > 0 && l.x < row[i - 1].x + row[i - 1].width + 2) bad.push(`${row[i - 1].text}|${l.text}`);
            if (l.x < 0 || l.x + l.width > w) bad.push(`${l.text} outside`);
          });
          return `${row.length}:${bad.join(',')}`;
        })())JS").toString();
        EXPECT_TRUE (overlaps.endsWith (":")) << overlaps.toStdString();
        EXPECT_GE (overlaps.upToFirstOccurrenceOf (":", false, false).getIntValue(), 5);
    }
}

// The graph toolbar keeps every control in its place whatever the status says, and the status
// reads whole: an export path in full, one deep in folders cut at the toolbar's edge.
TEST (DspPageEndToEnd, GraphToolbarControlsStayPutUnderALongStatus)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    // The page's size in a main window of the usual size, where the toolbar's controls fill a row.
    r.window->setSize (1430, 850);
    ASSERT_TRUE (r.waitUntilReady());
    ASSERT_TRUE ((bool) r.evaluate (helpers));
    ASSERT_TRUE (r.waitFor ("String(window.innerWidth === " + juce::String (r.page->getWidth()) + ")"));
    r.evaluate ("dspPage.showTab('graph'); true");
    ASSERT_TRUE (r.waitFor ("String(document.getElementById('graphStatus').textContent.length > 0)"));

    const juce::String places = "JSON.stringify([...document.querySelectorAll('.toolbar > *:not(.status)'), document.getElementById('graph')]"
                                ".map(e => { const b = e.getBoundingClientRect(); return [b.left, b.top, b.width, b.height].map(Math.round); }))";
    const auto before = r.evaluate (places).toString();

    auto deep = r.temp.get();
    for (int i = 0; i < 6; ++i)
        deep = deep.getChildFile (juce::String::repeatedString ("deep-folder-", 12) + juce::String (i));
    ASSERT_TRUE (deep.createDirectory().wasOk());
    struct Case { const char* name; juce::File target; bool whole; };
    const Case cases[] = { { "a path", r.temp.file ("graph"), true }, { "a path deep in folders", deep.getChildFile ("graph"), false } };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto target = c.target;
        r.page->chooseExportFile = [target] (const juce::File&, std::function<void (const juce::File&)> done) { done (target); };
        r.evaluate ("document.getElementById('graphStatus').textContent = ''; __t.click('#exportGraph'); true");
        const auto path = target.withFileExtension ("json").getFullPathName();
        ASSERT_TRUE (r.waitFor ("String(document.getElementById('graphStatus').textContent.endsWith('" + path + "'))"));
        ASSERT_TRUE (target.withFileExtension ("json").existsAsFile());

        EXPECT_EQ (before, r.evaluate (places).toString());
        const auto status = "document.getElementById('graphStatus')";
        EXPECT_EQ (c.whole ? "true" : "false", r.evaluate (juce::String ("String(") + status + ".scrollWidth <= " + status + ".clientWidth)").toString());
        EXPECT_EQ ("true", r.evaluate (juce::String ("String(") + status + ".getBoundingClientRect().right"
                                       " <= document.querySelector('.toolbar').getBoundingClientRect().right + 0.5)").toString());
    }
}
} // namespace dsppagee2etest
