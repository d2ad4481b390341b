// The home page: created with the start-up pages; its callbacks reach the engine, the library and
// the other pages; a fresh listening snapshot is pushed whenever it is shown.
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/MainComponentInternal.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/DialogManager.h"
#include "UI/PageManager.h"
#include "UI/Shell/SessionManager.h"
#include "UI/WebViewHomeComponent.h"
#include "UI/AllMusic/AllMusicSharedDataBuilder.h"
#include "UI/AllMusic/AllMusicSnapshot.h"
#include "Web/WebViewPageSetup.h"

namespace
{
// Wires the home web page to the main window. setupHomePage registers a factory that builds the
// page and hangs its callbacks on it, and a preparer that asks for a fresh listening snapshot.
// refreshHomeSnapshot builds that snapshot on a worker and hands it back on the message thread,
// with a generation counter in homeSnapshotWorkers deciding whether a result is still wanted. The
// page can exist before the recommendation engine and before playback starts, so two small methods
// push those in later. The callbacks hold safe pointers, because page and window can go away
// independently.
WebViewHomeComponent* homePageOf (PageManager& pages)
{
    return dynamic_cast<WebViewHomeComponent*> (pages.getPage (PageManager::Slot::Home));
}
} // namespace

void MainComponent::refreshHomeSnapshot (WebViewHomeComponent& page)
{
    // Built on a worker from a copy of the play-history window: a large library takes a few
    // hundred milliseconds, which must not freeze the window each time Home is shown.
    if (homeSnapshotWorkers == nullptr)
        homeSnapshotWorkers = std::make_shared<AllMusicWorkerState>();
    auto history = std::make_shared<juce::Array<PlaybackHistoryEntry>> (playbackHistory.getRecent());
    // Unlike the history, the library is not copied: the job reads it through this plain pointer,
    // so it has to outlive the jobs launched here.
    auto* library = &musicLibrary;
    // Each request takes the next number. If Home is shown twice quickly, the jobs hold 1 and 2,
    // and the one holding 1 drops out at its next isCurrent check instead of overwriting newer
    // data.
    const int generation = ++homeSnapshotWorkers->snapshotGeneration;
    // Held weakly so that a job does not keep the worker state alive; a failed lock means its
    // owner has released it.
    std::weak_ptr<AllMusicWorkerState> weakState = homeSnapshotWorkers;
    juce::Component::SafePointer<WebViewHomeComponent> safePage (&page);
    homeSnapshotWorkers->launch ([library, history, generation, weakState, safePage]
    {
        auto state = weakState.lock();
        if (state == nullptr || ! state->isCurrent (state->snapshotGeneration, generation))
            return;
        AllMusicSharedDataBuilder builder;
        builder.library = library;
        builder.playHistory = history.get();
        auto built = std::make_shared<AllMusicSharedData> (builder.build (StatisticsTimeRange::Week));
        // Building is the long step, so a newer request may have come in meanwhile.
        if (! state->isCurrent (state->snapshotGeneration, generation))
            return;
        // The page is a component and may only be touched on the message thread.
        juce::MessageManager::callAsync ([safePage, weakState, generation, built]
        {
            auto current = weakState.lock();
            // Checked once more: the page may have been deleted, or another refresh started, while
            // this message was queued.
            if (safePage == nullptr || current == nullptr || ! current->isCurrent (current->snapshotGeneration, generation))
                return;
            safePage->statsSnapshot = std::move (*built);
            // A page that is not ready only keeps the stored snapshot; nothing is injected from
            // here.
            if (safePage->isPageReady())
                safePage->injectData (safePage->statsSnapshot);
        });
    });
}

void MainComponent::setHomePlaybackActive (bool active)
{
    if (pageManager == nullptr)
        return;
    // With no home page yet nothing is lost: the factory reads the engine's playing state when it
    // builds one.
    if (auto* page = homePageOf (*pageManager))
    {
        page->playbackActive = active;
        page->applyIdleState();
    }
}

void MainComponent::attachRecommendationsToHomePage()
{
    // The start-up pages are built before the recommendation engine: the home page takes it
    // once it exists, or it would show no picks and no profile for the whole run.
    if (pageManager != nullptr)
        if (auto* page = homePageOf (*pageManager); page != nullptr && page->recommendationEngine == nullptr)
            page->recommendationEngine = recommendationEngine.get();
}

// Needs pageManager to exist, and has to run before createStartupPages, which builds the page
// through this factory.
void MainComponent::setupHomePage()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    pageManager->setPageFactory (PageManager::Slot::Home, [safeThis]() -> std::unique_ptr<juce::Component>
    {
        if (safeThis == nullptr)
            return nullptr;
        // May still be null at start-up; attachRecommendationsToHomePage fills it in later.
        auto page = std::make_unique<WebViewHomeComponent> (safeThis->recommendationEngine.get());
        auto& engine = safeThis->playbackEngine;
        page->playbackActive = engine.isPlaying.load();

        // True also implies that the window still exists, so callers may use safeThis after a hit
        // without a check of their own.
        const auto findTrack = [safeThis] (const juce::String& path, MusicFile& out)
        {
            return safeThis != nullptr && path.isNotEmpty() && safeThis->musicLibrary.findFileByPath (path, out);
        };
        page->onPlayTrack = [safeThis, findTrack] (const juce::String& path)
        {
            MusicFile track;
            if (findTrack (path, track))
                safeThis->playFileFromLibrary (track);
        };
        page->onPlayStream = [safeThis] (const juce::String& url, const juce::String& name)
        {
            if (safeThis != nullptr)
                safeThis->playbackEngine.playNetworkStream (url, name);
        };
        page->onStopLocalPlayback = [safeThis]
        {
            if (safeThis == nullptr)
                return;
            safeThis->playbackEngine.stopRadio();
            safeThis->playbackEngine.stop();
        };
        page->coverKeyForPath = [findTrack] (const juce::String& path)
        {
            MusicFile track;
            return findTrack (path, track) ? track.coverArtCacheKey : juce::String();
        };
        page->onNavigate = [safeThis] (const juce::String& name)
        {
            if (safeThis != nullptr)
                safeThis->navigateToPageNamed (name);
        };
        page->onResumePlayback = [safeThis]
        {
            if (safeThis == nullptr)
                return;
            auto& e = safeThis->playbackEngine;
            // With nothing playing and no file loaded the request is ignored. Otherwise this is
            // the play/pause toggle, so it pauses what is already playing.
            if (e.isPlaying.load() || e.radioActive.load() || e.currentFile.filePath.isNotEmpty())
                e.playPauseToggle();
        };
        page->onPlayRandomTrack = [safeThis]
        {
            if (safeThis != nullptr)
                safeThis->playRandomLibraryTrack();
        };
        // The callback is stored in the page itself, so it refers to the page without owning it.
        juce::Component::SafePointer<WebViewHomeComponent> safePage (page.get());
        page->onRefreshData = [safeThis, safePage]
        {
            if (safeThis != nullptr && safePage != nullptr)
                safeThis->refreshHomeSnapshot (*safePage);
        };
        page->onPlayTracks = [safeThis, findTrack] (const juce::StringArray& paths)
        {
            juce::Array<MusicFile> found;
            for (const auto& path : paths)
            {
                MusicFile track;
                if (findTrack (path, track))
                    found.add (track);
            }
            // Returning before stopRadio leaves the radio running when no path is known to the
            // library. It also covers a closed window, for which findTrack finds nothing.
            if (found.isEmpty())
                return;
            safeThis->playbackEngine.stopRadio();
            // Marked as an ad hoc list before playing, because these tracks match no library view
            // that a session could rebuild. Of three paths with the second unknown, two are queued
            // and the first starts.
            safeThis->playbackEngine.playbackSourceKind = SessionManager::adHocList;
            safeThis->playFileAtIndex (found, 0);
        };
        page->onOpenStore = [safeThis] (const juce::String& category)
        {
            if (safeThis != nullptr && safeThis->dialogManager != nullptr)
                safeThis->dialogManager->showStore (category);
        };
        page->onApplyWallpaper = [safeThis] (const juce::File& folder)
        {
            if (safeThis != nullptr && safeThis->dialogManager != nullptr)
                safeThis->dialogManager->applyWebWallpaperDir (folder);
        };
        page->onApplySkin = [] (const juce::File& folder)
        {
            if (auto* settings = mainwindow::userSettings())
            {
                settings->setValue ("nowPlayingSkinPath", folder.getFullPathName());
                // Saved before the nonce changes, so that a reload finds the new path.
                settings->saveIfNeeded();
            }
            WebViewPageSetup::bumpNowPlayingSkinReloadNonce();
        };
        page->onSaveToPlaylist = [safeThis] (const juce::String& name, const juce::var& items)
        {
            if (safeThis == nullptr || ! items.isArray())
                return;
            juce::StringArray paths;
            // Entries without a filePath are skipped; the order of the rest is kept.
            for (const auto& item : *items.getArray())
                if (const auto path = item.getProperty ("filePath", {}).toString(); path.isNotEmpty())
                    paths.add (path);
            const auto title = name.trim() + " " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
            // An empty result is taken as failure, and only then is the user told.
            if (safeThis->musicLibrary.createPlaylist (title, {}, paths).isEmpty())
                NotificationManager::getInstance().showInAppToast (safeThis.getComponent(), TRANS ("SavePlaylist"), TRANS ("PlaylistNotStored"),
                                                                   NotificationToast::Style::Error, {}, nullptr);
        };
        return page;
    });

    pageManager->setPagePreparer (PageManager::Slot::Home, [safeThis] (juce::Component& component)
    {
        if (auto* page = dynamic_cast<WebViewHomeComponent*> (&component); page != nullptr && safeThis != nullptr)
            safeThis->refreshHomeSnapshot (*page);
    });
}
