// The sidebar with a large folder tree: 100 library roots with 9 sub-folders each (1,000
// folders), one track per folder. One frame of the title bar and the sidebar at 1728 x 972,
// and one rebuild of the folder tree from the library.
#include "KorvoPch.h"
#include "Library/MusicLibrary.h"
#include "UI/CustomTitleBar.h"
#include "UI/PageManager.h"
#include "UI/SidebarManager.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/PlaybackEngine.h"
#include <benchmark/benchmark.h>

namespace
{
// Holds a library, the window parts and the two managers that work on them. The managers receive
// references to the other members, which is why they are declared last and created in the
// constructor body once everything else exists.
struct SidebarWithLargeTree
{
    SidebarWithLargeTree()
    {
        AssetsManager::getInstance().load();
        Theme::Fonts::fillFromAssets();
        library.openDatabase (folder.getChildFile ("library.db"));

        juce::Array<juce::File> roots;
        juce::Array<MusicFile> tracks;
        const auto base = folder.getChildFile ("music");
        for (int r = 0; r < 100; ++r)
        {
            const auto root = base.getChildFile ("Artist " + juce::String (r));
            roots.add (root);
            // The pass with s = -1 stands for the root itself, so each root yields ten tracks: one
            // of its own and one for each of its nine albums. A hundred roots give 1,000 tracks.
            // Only paths are composed; no audio file is written.
            for (int s = -1; s < 9; ++s)
            {
                const auto dir = s < 0 ? root : root.getChildFile ("Album " + juce::String (s));
                MusicFile m;
                m.filePath = dir.getChildFile ("track.flac").getFullPathName();
                m.fileName = "track.flac";
                m.title = "Track";
                // The root was added to roots before this loop, so the list passed here already
                // contains the one that dir lies under.
                m.folder = MusicLibraryDetail::relativeFolderPath (roots, dir);
                tracks.add (m);
            }
        }
        // Folders and tracks are stored before the rebuild that follows, and the sidebar model is
        // filled from the library only after that.
        library.setLibraryFolders (roots);
        library.database->saveFolders (roots);
        library.database->upsertTracks (tracks);
        library.rebuildPlaylistItems();

        owner.setSize (1728, 972);
        owner.addAndMakeVisible (titleBar);
        titleBar.setBounds (0, 0, 1728, 48);
        pages = std::make_unique<PageManager> (PageManager::Host { owner, navList, updater, {}, {}, {} });
        // Takes *pages, so the page manager has to exist by now.
        sidebar = std::make_unique<SidebarManager> (SidebarManager::Host { owner, library, engine, *pages, navModel, navList, state, {}, {} });
        navModel.rowHeight = 30;
        navModel.selectedRowHeight = 36;
        sidebar->setup();
        sidebar->rebuildSidebarModelFromLibrary();
        // Starts below the 48-pixel title bar and leaves the bottom 74 pixels free, which makes
        // the area 850 pixels high.
        sidebar->layoutMainArea ({ 0, 48, 1728, 972 - 48 - 74 });
    }

    ~SidebarWithLargeTree()
    {
        // The sidebar goes first because it was given a reference to the page manager.
        sidebar.reset();
        pages.reset();
        folder.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI init;
    juce::File folder = juce::File::createTempFile ("korvo-bench-sidebar");
    MusicLibrary library;
    PlaybackEngine engine;
    juce::Component owner;
    CustomTitleBar titleBar;
    NavListBoxModel navModel;
    NavListBox navList;
    MainWindowLayout::SidebarState state;
    korvo::anim::AnimatorUpdater updater;
    std::unique_ptr<PageManager> pages;
    std::unique_ptr<SidebarManager> sidebar;
};

SidebarWithLargeTree& rig()
{
    // No iteration count is set for these benchmarks, so the library may call each function
    // several times while it settles on one. The static keeps the tree from being built again each
    // time.
    static SidebarWithLargeTree instance;
    return instance;
}

void BM_TitleBarAndSidebarFrame (benchmark::State& state)
{
    auto& r = rig();
    juce::Image image (juce::Image::ARGB, 1728, 972, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        r.owner.paintEntireComponent (g, true);
        // Marks the pixels as used, so the painting counts as needed work.
        benchmark::DoNotOptimize (image.getPixelData());
    }
    state.counters["folders"] = (double) r.sidebar->getFolderList().allItems.size();
    state.counters["rows"] = (double) r.sidebar->getFolderList().getModel().getNumRows();
}
BENCHMARK (BM_TitleBarAndSidebarFrame)->Unit (benchmark::kMillisecond);

void BM_FolderTreeRebuildFromLibrary (benchmark::State& state)
{
    // The tree is already filled by the constructor, so each pass measures replacing a full model,
    // without painting it.
    auto& r = rig();
    for (auto _ : state)
        r.sidebar->rebuildSidebarModelFromLibrary();
    state.counters["folders"] = (double) r.sidebar->getFolderList().allItems.size();
}
BENCHMARK (BM_FolderTreeRebuildFromLibrary)->Unit (benchmark::kMillisecond);
} // namespace
