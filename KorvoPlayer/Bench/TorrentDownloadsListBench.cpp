// The downloads window with 200 task cards at 1728 x 972: one frame of the window (top bar and the
// visible cards, scrolled into the middle of the list), and one 500 ms tick of the list while the
// task ids stay the same, which must update the cards in place and make no component. The tasks
// are real manager tasks: one holds the only download slot in its file selection, the other 199
// wait for it, so the table does not change while it is measured.
#include "FrameSamples.h"
#include "KorvoPch.h"
#include "Torrent/TorrentFixtures.h"
#include "UI/Theme/Theme.h"
#include "UI/Torrent/TorrentDownloadsWindow.h"
#include "UI/Torrent/TorrentUiHooks.h"
#include "Utils/AssetsManager.h"
#include "Utils/Downloads/TorrentDownloadManager.h"
#include <benchmark/benchmark.h>

namespace torrentlistbench
{
constexpr int taskCount = 200;

struct ListWith200Cards
{
    ListWith200Cards()
    {
        AssetsManager::getInstance().load();
        Theme::Fonts::fillFromAssets();
        folder.createDirectory();
        out.createDirectory();
        TorrentDownloadManager::Config c;
        c.resumeFile = folder.getChildFile ("torrent_resume.json");
        c.bootstrapTrackers = [] { return std::vector<std::string> {}; };
        manager = std::make_unique<TorrentDownloadManager> (c);
        manager->setMaxConcurrent (1);
        torrentui::setManagerForTesting (manager.get());
        for (int i = 0; i < taskCount; ++i)
        {
            const auto name = "Concert " + std::to_string (i) + (i % 3 == 0 ? ".mkv" : "");
            const std::vector<torrenttest::FileSpec> files { { { "01 Opening.flac" }, torrenttest::pattern (40000, (uint32_t) i) },
                                                             { { "02 Theme.flac" }, torrenttest::pattern (30000, (uint32_t) i + 7) },
                                                             { { "cover.jpg" }, torrenttest::pattern (5000, (uint32_t) i + 9) } };
            const auto bytes = torrenttest::torrentBytes (torrenttest::multiFileInfo (name, files, 16384));
            const auto file = folder.getChildFile ("t" + juce::String (i) + ".torrent");
            file.replaceWithData (bytes.data(), bytes.size());
            manager->startTorrentDownload (file, out, {}, i == 0, nullptr, nullptr, nullptr);
        }
        // Every task has its files and its place: the holder selects, the others wait.
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        while (juce::Time::getMillisecondCounter() < end && ! settled())
            juce::Thread::sleep (20);

        content = makeTorrentDownloadsContent();
        content->setSize (1728, 972);
        list = findTorrentDownloadsList (*content);
        list->rebuildContent();
        if (auto* viewport = list->findParentComponentOfClass<juce::Viewport>())
            viewport->setViewPosition (0, list->getHeight() / 2);
    }

    bool settled() const
    {
        const auto snapshots = manager->getSnapshots();
        if ((int) snapshots.size() != taskCount)
            return false;
        for (const auto& s : snapshots)
            if (s.files.size() != 3 || (s.state != "waiting" && s.state != "selecting"))
                return false;
        return true;
    }

    ~ListWith200Cards()
    {
        content.reset();
        torrentui::setManagerForTesting (nullptr);
        manager.reset();
        folder.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI init;
    juce::File folder = juce::File::createTempFile ("korvo-bench-downloads");
    juce::File out = folder.getChildFile ("out");
    std::unique_ptr<TorrentDownloadManager> manager;
    std::unique_ptr<juce::Component> content;
    TorrentDownloadsList* list = nullptr;
};

ListWith200Cards& rig()
{
    static ListWith200Cards instance;
    return instance;
}

void collect (juce::Component& c, std::set<juce::Component*>& into)
{
    into.insert (&c);
    for (auto* child : c.getChildren())
        collect (*child, into);
}

void BM_DownloadsListFrame200Cards (benchmark::State& state)
{
    auto& r = rig();
    juce::Image image (juce::Image::ARGB, 1728, 972, true);
    korvobench::FrameSamples samples;
    for (auto _ : state)
    {
        samples.start();
        juce::Graphics g (image);
        r.content->paintEntireComponent (g, true);
        samples.stop();
        benchmark::DoNotOptimize (image.getPixelData());
    }
    state.counters["cards"] = (double) r.list->cards.size();
    state.counters["p50_ms"] = korvobench::percentile (samples.wall, 0.5);
    state.counters["p95_ms"] = korvobench::percentile (samples.wall, 0.95);
    state.counters["cpu_p95_ms"] = korvobench::percentile (samples.cpu, 0.95);
}
BENCHMARK (BM_DownloadsListFrame200Cards)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// One tick of the list's poll with the same task ids: components before and after are the same
// objects (created counts those that were not there before).
void BM_DownloadsListTickSameIds (benchmark::State& state)
{
    auto& r = rig();
    std::set<juce::Component*> before;
    collect (*r.content, before);
    korvobench::FrameSamples samples;
    double created = 0, gone = 0;
    for (auto _ : state)
    {
        samples.start();
        r.list->rebuildContent();
        samples.stop();
        std::set<juce::Component*> after;
        collect (*r.content, after);
        for (auto* c : after)
            created += before.count (c) == 0 ? 1 : 0;
        for (auto* c : before)
            gone += after.count (c) == 0 ? 1 : 0;
        before.swap (after);
    }
    state.counters["cards"] = (double) r.list->cards.size();
    state.counters["components_created"] = created;
    state.counters["components_destroyed"] = gone;
    state.counters["tick_p95_ms"] = korvobench::percentile (samples.wall, 0.95);
}
BENCHMARK (BM_DownloadsListTickSameIds)->Unit (benchmark::kMillisecond)->Iterations (50);
} // namespace torrentlistbench
