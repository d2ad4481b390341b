#include <benchmark/benchmark.h>

#include "UI/WebWallpaperComponent.h"
#include "UI/WebWallpaperPusher.h"
#include "Web/WallpaperProtocol.h"
#include "Support/WindowManagerAtoms.h"

#include <X11/Xlib.h> // (through the atoms helper: this file compiles outside the batches)

#include <algorithm>

// What one wallpaper delivery costs the message thread: the scripts of one render pass built
// and handed to the page. "Pass" is what every pass sends while music plays (spectrum, track,
// colours, cover, position); "AfterLoad" is the first pass after a page load, which sends
// everything again (queue, player state, statistics, safe area, a song's lyrics, the lyrics
// style, colours, configuration and the page's settings). With a display the page is a real
// web view (the script goes to its page process); without one the scripts go to a sink.
namespace
{
namespace wp = WallpaperProtocol;
using WebWallpaperPusher::PushSnapshot;
using WebWallpaperPusher::PushState;

PushSnapshot playingSnapshot (const juce::File& cover)
{
    PushSnapshot s;
    float levels[128];
    for (int i = 0; i < 128; ++i)
        levels[i] = 0.5f + 0.4f * std::sin ((float) i * 0.3f);
    s.audioScript = wp::audioScript (levels, 128);
    s.title = "Night Drive (Extended Mix)";
    s.artist = "Aurora Lights";
    s.isPlaying = true;
    s.position = 83.25;
    s.duration = 245.0;
    s.colour1[0] = 0.2f, s.colour1[1] = 0.4f, s.colour1[2] = 0.8f;
    s.colour2[0] = 0.7f, s.colour2[1] = 0.2f, s.colour2[2] = 0.5f;
    s.coverSource = [cover] { return cover; };
    s.trackMetaJson = "\"album\":\"Midnight\",\"meta\":{\"genre\":\"Electronic\",\"year\":\"2024\",\"trackNumber\":\"3\",\"discNumber\":\"1\","
                      "\"composer\":\"\",\"bpm\":\"124\",\"musicalKey\":\"8A\",\"format\":\"FLAC\",\"bitrate\":\"1024 kbps\",\"quality\":\"Lossless\","
                      "\"sampleRate\":44100,\"numChannels\":2,\"fileSize\":31457280,\"lufs\":-9.1,\"truePeak\":-0.3}";
    juce::String queue = "{\"i\":4,\"q\":[";
    for (int i = 0; i < 9; ++i)
        queue << (i ? "," : "") << "{\"n\":" << (i + 11) << ",\"t\":\"Track title " << i << "\",\"ar\":\"Artist " << i
              << "\",\"al\":\"Album\",\"yr\":\"2024\",\"cv\":\"" << (i == 4 ? "" : "korvo://app/wallpaper_cover1?v=1_2") << "\"}";
    s.queueJson = queue + "]}";
    s.playerStateJson = "{\"volume\":0.800,\"muted\":false,\"mode\":\"sequential\",\"favorite\":true,\"loudness\":false,\"exclusive\":false}";
    s.safeAreaScript = wp::safeAreaScript (28);
    wp::SystemStats st;
    st.cpu = 12.5, st.mem = 43.1, st.memTotal = 16000, st.memUsed = 6900, st.app = 7.5, st.uptime = 3600, st.procs = 312;
    s.sysStatsScript = wp::sysStatsScript (st);
    juce::String lrc;
    for (int i = 0; i < 60; ++i)
        lrc << "[0" << (i / 60) << ":" << juce::String (i).paddedLeft ('0', 2) << ".50]A line of the song, number " << i << "\n";
    s.lyricsText = lrc;
    s.lyricsStyle = "sweep";
    s.lyricsConfig = wp::lyricsConfigJson (1.0, "{\"sweep\":{\"rowGap\":12}}");
    s.settingsJson = "{\"speed\":1.5,\"accent\":\"#ff8800\",\"showClock\":true}";
    return s;
}

struct Folder
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("korvo-bench-wallpaper", "");
    Folder() { folder.createDirectory(); }
    ~Folder() { folder.deleteRecursively(); }
};

struct Atoms
{
    Atoms() { korvotest::makeWindowManagerAtoms(); }
};

struct Page
{
    Atoms atoms; // before the framework opens the display
    juce::ScopedJuceInitialiser_GUI juce;
    Folder dir;
    std::unique_ptr<juce::DocumentWindow> window;
    WebWallpaperComponent view;
    juce::int64 sinkBytes = 0;

    Page()
    {
        dir.folder.getChildFile ("cover.jpg").replaceWithText ("cover");
        dir.folder.getChildFile ("page/index.html").create();
        dir.folder.getChildFile ("page/index.html").replaceWithText ("<!doctype html><script>window.__jucePushAudio=function(){};</script>");
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            view.scriptSink = [this] (const juce::String& s) { sinkBytes += s.length(); };
            view.pageLoaded = true;
            return;
        }
        view.localPageFolder = dir.folder.getChildFile ("page").getFullPathName();
        view.setSize (640, 360);
        window = std::make_unique<juce::DocumentWindow> ("Wallpaper", juce::Colours::black, 0, true);
        window->setContentNonOwned (&view, true);
        window->setVisible (true);
        view.setupWebView();
        const auto until = juce::Time::getMillisecondCounter() + 60000;
        while (! view.pageLoaded && juce::Time::getMillisecondCounter() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    ~Page()
    {
        if (window != nullptr)
            window->clearContentComponent();
    }
};

double quantile (std::vector<double> v, double q)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min (v.size() - 1, (size_t) ((double) v.size() * q))];
}

void report (benchmark::State& state, const std::vector<double>& us, bool realView)
{
    state.counters["p50_us"] = quantile (us, 0.50);
    state.counters["p95_us"] = quantile (us, 0.95);
    state.counters["p99_us"] = quantile (us, 0.99);
    state.counters["web_view"] = realView ? 1 : 0;
}

void BM_WallpaperDeliveryPass (benchmark::State& state)
{
    Page page;
    const auto snapshot = playingSnapshot (page.dir.folder.getChildFile ("cover.jpg"));
    PushState pushState;
    WebWallpaperPusher::deliver (page.view, pushState, snapshot); // the full send after the load
    std::vector<double> us;
    double position = snapshot.position;
    for (auto _ : state)
    {
        auto s = snapshot;
        s.position = position += 0.033;
        const auto t0 = juce::Time::getHighResolutionTicks();
        WebWallpaperPusher::deliver (page.view, pushState, s);
        us.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - t0) * 1e6);
        // The page process reads what was sent meanwhile, as it would between passes.
        if (page.window != nullptr && us.size() % 30 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    report (state, us, page.window != nullptr);
}
BENCHMARK (BM_WallpaperDeliveryPass)->Unit (benchmark::kMicrosecond)->Iterations (3000);

void BM_WallpaperDeliveryAfterLoad (benchmark::State& state)
{
    Page page;
    const auto snapshot = playingSnapshot (page.dir.folder.getChildFile ("cover.jpg"));
    std::vector<double> us;
    for (auto _ : state)
    {
        PushState fresh; // a page that has just loaded gets everything
        const auto t0 = juce::Time::getHighResolutionTicks();
        WebWallpaperPusher::deliver (page.view, fresh, snapshot);
        us.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - t0) * 1e6);
        if (page.window != nullptr && us.size() % 10 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    report (state, us, page.window != nullptr);
}
BENCHMARK (BM_WallpaperDeliveryAfterLoad)->Unit (benchmark::kMicrosecond)->Iterations (500);

// The spectrum's script, built by the playback clock 30 times a second while the wallpaper runs.
void BM_WallpaperAudioScript (benchmark::State& state)
{
    float levels[128];
    for (int i = 0; i < 128; ++i)
        levels[i] = 0.5f + 0.4f * std::sin ((float) i * 0.3f);
    for (auto _ : state)
        benchmark::DoNotOptimize (wp::audioScript (levels, 128));
}
BENCHMARK (BM_WallpaperAudioScript)->Unit (benchmark::kMicrosecond);
} // namespace
