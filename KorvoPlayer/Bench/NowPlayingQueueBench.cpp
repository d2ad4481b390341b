#include <benchmark/benchmark.h>

#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "UI/NowPlayingPageComponent.h"
#include "Utils/Engine/NowPlayingStateFields.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Support/WindowManagerAtoms.h"

#include <X11/Xlib.h> // (through the atoms helper: this file compiles outside the batches)

#include <algorithm>

// What a track change costs the message thread in the now-playing page's queue push, with a
// queue of 20,000 entries whose covers are looked for in the cover cache on disk (one album in
// ten has a cover there). "Describe" is the whole queue described and serialised, as every
// track change did before and a queue change still does: with argument 0 every entry has an
// album and artist of its own, with 1 the 12 tracks of an album share its artist. "TrackChange"
// is the page's push on a track change in the same queue. The script goes to a sink: its way to
// the page process is the same either way. Needs a display (the page pushes only from a ready
// web view).
namespace
{
constexpr int queueLength = 20000;

struct Atoms
{
    Atoms() { korvotest::makeWindowManagerAtoms(); }
};

struct Rig
{
    Atoms atoms; // before the framework opens the display
    juce::ScopedJuceInitialiser_GUI juce;
    juce::File covers = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("korvo-bench-covers", "");
    PlaybackEngine engine;
    std::unique_ptr<juce::DocumentWindow> window;
    NowPlayingPageComponent* page = nullptr;
    juce::String lastScript;
    int scripts = 0;

    // byAlbum: the tracks of an album share its artist, as in a tagged library; otherwise every
    // entry has an album and artist of its own, so each one asks the disk.
    explicit Rig (bool byAlbum = false)
    {
        covers.createDirectory();
        CoverProvider::getConfig().cacheDirectory = covers.getFullPathName();
        CoverManager::setItunesProvider (std::make_shared<ITunesCoverProvider> ("http://127.0.0.1:9"));
        juce::Array<MusicFile> queue;
        queue.ensureStorageAllocated (queueLength);
        for (int i = 0; i < queueLength; ++i)
        {
            MusicFile t;
            t.fileName = "Track " + juce::String (i) + ".flac";
            t.filePath = "/music/missing/" + t.fileName;
            t.title = "Song number " + juce::String (i);
            t.artist = "Artist " + juce::String ((byAlbum ? i / 12 : i) % 300);
            t.album = "Album " + juce::String (i / 12);
            t.duration = 180.0 + i % 90;
            queue.add (t);
            if (i % 120 == 0)
                covers.getChildFile (CoverProvider::createCacheKey (t.album, t.artist, "itunes") + ".jpg").replaceWithText ("jpeg");
        }
        engine.playbackFiles = queue;

        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            return;
        AssetsManager::getInstance().load();
        window = std::make_unique<juce::DocumentWindow> ("Now playing", juce::Colours::black, 0, true);
        auto content = std::make_unique<NowPlayingPageComponent>();
        page = content.get();
        page->engine = &engine;
        content->setSize (1200, 760);
        window->setContentOwned (content.release(), true);
        window->setVisible (true);
        page->setupWebView();
        const auto until = juce::Time::getMillisecondCounter() + 90000;
        while (! page->isPageReady() && juce::Time::getMillisecondCounter() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        page->scriptSink = [this] (const juce::String& s) { lastScript = s; ++scripts; };
    }
    ~Rig()
    {
        window.reset();
        CoverManager::setItunesProvider (nullptr);
        CoverProvider::getConfig().cacheDirectory = {};
        covers.deleteRecursively();
    }
};

double quantile (std::vector<double> v, double q)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min (v.size() - 1, (size_t) ((double) v.size() * q))];
}

template <typename Step>
void measure (benchmark::State& state, Step&& step)
{
    std::vector<double> ms;
    int index = 0;
    for (auto _ : state)
    {
        const auto t0 = juce::Time::getHighResolutionTicks();
        step (index = (index + 1) % queueLength);
        ms.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - t0) * 1e3);
    }
    state.counters["p50_ms"] = quantile (ms, 0.50);
    state.counters["p99_ms"] = quantile (ms, 0.99);
}

void BM_NowPlayingQueueDescribe20000 (benchmark::State& state)
{
    Rig rig (state.range (0) != 0);
    measure (state, [&] (int index)
    {
        const juce::var payload (NowPlayingStateFields::buildQueuePayload (rig.engine.playbackFiles, index, -1));
        benchmark::DoNotOptimize (juce::JSON::toString (payload, false).length());
    });
}
// 0: every entry its own album and artist; 1: albums of 12 tracks by one artist.
BENCHMARK (BM_NowPlayingQueueDescribe20000)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (20);

void BM_NowPlayingQueueTrackChange20000 (benchmark::State& state)
{
    Rig rig;
    if (rig.page == nullptr || ! rig.page->isPageReady())
    {
        state.SkipWithError ("needs a display (run under xvfb-run)");
        return;
    }
    rig.page->pushQueue(); // the queue described once, as when it was set
    rig.scripts = 0;
    measure (state, [&] (int index)
    {
        rig.engine.currentIndex = index;
        rig.page->pushQueue();
    });
    state.counters["scripts"] = rig.scripts;
    state.counters["script_kb"] = (double) rig.lastScript.getNumBytesAsUTF8() / 1024.0;
}
BENCHMARK (BM_NowPlayingQueueTrackChange20000)->Unit (benchmark::kMillisecond)->Iterations (200);
} // namespace
