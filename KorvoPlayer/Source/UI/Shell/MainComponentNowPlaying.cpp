// The now-playing page: created with the start-up pages, fed by the playback bus, opened from
// the transport bar's track info.
#include "UI/Shell/MainComponent.h"
#include "UI/DialogManager.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/NowPlayingPageComponent.h"
#include "UI/PageManager.h"
#include "UI/Shell/VisualizationManager.h"
#include "UI/Controls/NotificationManager.h"

namespace
{
// A paused station keeps its stream (the radio flag) but clears the playing flag.
bool somethingPlays (const PlaybackEngine& e)
{
    // The mirror's playing flag counts only while the mirror is active: a flag left true after the
    // mirror was switched off does not make this true.
    return e.isPlaying.load() || (e.appleMusicMirrorActive.load() && e.appleMusicIsPlaying.load());
}
} // namespace

void MainComponent::setupNowPlayingPage()
{
    // The callbacks below are stored in other objects and may run later, so they hold this
    // pointer, which turns null when the window is destroyed, and test it before use.
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // Only stored here; the page is built when the page manager calls the factory. A null result
    // means that the window has gone.
    pageManager->setPageFactory (PageManager::Slot::NowPlaying, [safeThis]() -> std::unique_ptr<juce::Component>
    {
        if (safeThis == nullptr)
            return nullptr;
        // This reference is good only while the factory runs. The page's callbacks capture
        // safeThis instead.
        auto& window = *safeThis;
        auto page = std::make_unique<NowPlayingPageComponent>();

        page->onPlayTrack = [safeThis] (const MusicFile& track)
        {
            if (safeThis != nullptr)
                safeThis->playFileFromLibrary (track);
        };
        page->onNothingToPlay = [safeThis]
        {
            if (safeThis != nullptr)
                safeThis->playRandomLibraryTrack();
        };
        page->onOpenSkinSettings = [safeThis]
        {
            if (safeThis == nullptr || safeThis->dialogManager == nullptr)
                return;
            safeThis->dialogManager->showSettings();
            // Asked for after showSettings(), and tested: without a panel the dialog simply keeps
            // its own section.
            if (auto* panel = safeThis->dialogManager->getSettingsPanel())
                panel->showSection (3); // Appearance
        };
        page->onOpenDsp = [safeThis]
        {
            if (safeThis != nullptr && safeThis->menuCommandManager != nullptr)
                safeThis->menuCommandManager->perform (MenuCommandManager::openDsp);
        };
        page->onSearchLyrics = [safeThis]
        {
            if (safeThis == nullptr)
                return;
            // A copy, so a track change after this point does not alter which file the lyrics are
            // searched for.
            const auto track = safeThis->playbackEngine.currentFile;
            if (track.filePath.isEmpty())
            {
                NotificationManager::getInstance().showSystemNotification (TRANS ("Lyrics"), TRANS ("NoTrackPlaying"),
                                                                           NotificationToast::Style::Info, nullptr, {}, {}, {});
                return;
            }
            // The completion callback captures nothing, so it can still report its result if the
            // page or the window has gone by then.
            safeThis->playbackEngine.searchAndDownloadLyrics (track, [] (bool ok, const juce::String& message)
            {
                NotificationManager::getInstance().showSystemNotification (TRANS ("Lyrics"), message,
                                                                           ok ? NotificationToast::Style::Success
                                                                              : NotificationToast::Style::Warning,
                                                                           nullptr, {}, {}, {});
            });
        };
        page->onShareTrack = [safeThis]
        {
            if (safeThis != nullptr)
                safeThis->shareCurrentTrackViaSystem();
        };
        page->onOpenVisualization = [safeThis]
        {
            // Does nothing when the visualisation is already on, so this request never enters it
            // twice.
            if (safeThis != nullptr && safeThis->visualizationManager != nullptr && ! safeThis->isVisualizationActive())
                safeThis->visualizationManager->enterVisualizationMode (true);
        };
        page->onOpenQueueFlow = [safeThis]
        {
            if (safeThis != nullptr && safeThis->visualizationManager != nullptr)
                safeThis->visualizationManager->toggleQueueCoverFlow();
        };

        // The page gets plain pointers to objects that the window owns. They are set before the
        // first update and the pushes below.
        page->engine = &window.playbackEngine;
        page->library = &window.musicLibrary;
        page->history = &window.playbackHistory;
        page->updateTrackFromEngine();
        page->isPlaying = somethingPlays (window.playbackEngine);
        page->pushState();
        page->pushQueue();
        // If the page is already on a bus, it leaves that one first, so it ends up registered
        // once, on the window's bus, with playbackBus naming the bus it is on.
        if (page->playbackBus != nullptr)
            page->playbackBus->remove (page.get());
        window.playbackBus.add (page.get());
        page->playbackBus = &window.playbackBus;
        // Its backdrop is the window's blurred cover, of which the skin shows the part behind it.
        page->getBackdropImage = [safe = juce::Component::SafePointer<MainComponent> (&window)]
        {
            return safe != nullptr && safe->visualizationManager != nullptr ? safe->visualizationManager->blurredBackground : juce::Image();
        };
        // Its page process starts once the window shows the library (or when the page is shown,
        // whichever comes first): loading it takes a core for a while, which the start-up scan needs.
        if (window.libraryLoadedCalled)
            page->setupWebView();
        // Ownership passes to the caller, while the window's bus keeps only the raw pointer added
        // above.
        return page;
    });

    pageManager->setPagePreparer (PageManager::Slot::NowPlaying, [safeThis] (juce::Component& component)
    {
        // The preparer receives a plain component, so the cast filters out anything that is not
        // this page.
        auto* page = dynamic_cast<NowPlayingPageComponent*> (&component);
        if (safeThis == nullptr || page == nullptr)
            return;
        const auto& e = safeThis->playbackEngine;
        // Track and playing flag are refreshed only if a file, the mirror or a radio stream is
        // there to show. With none of the three the page keeps what it last had, but state and
        // queue are still pushed.
        if (e.currentFile.filePath.isNotEmpty() || e.appleMusicMirrorActive.load() || e.radioActive.load())
        {
            page->updateTrackFromEngine();
            page->isPlaying = somethingPlays (e);
        }
        page->pushState();
        page->pushQueue();
    });

    // The same toggle as the page's onOpenQueueFlow, reachable without the page.
    bottomBar.onViewQueue = [safeThis]
    {
        if (safeThis != nullptr && safeThis->visualizationManager != nullptr)
            safeThis->visualizationManager->toggleQueueCoverFlow();
    };

    // The bar's cover thumbnail is the way into the visualisation; its title opens the page.
    auto openFromBar = [safeThis] (bool onCover)
    {
        if (safeThis == nullptr)
            return;
        // The cover leads to the visualisation only if it is off and a queue entry is current.
        // With an index of -1, or with the visualisation already on, a click on the cover opens
        // the page, as a click on the title does.
        if (onCover && ! safeThis->isVisualizationActive() && safeThis->playbackEngine.currentIndex.load() >= 0)
            safeThis->visualizationManager->enterVisualizationMode (true);
        else if (safeThis->pageManager != nullptr)
            safeThis->pageManager->showNowPlayingPage();
    };
    // openFromBar is captured by value, since the local lambda ends with this method while the bar
    // keeps its callbacks.
    bottomBar.onNowPlayingClicked = [safeThis, openFromBar]
    {
        if (safeThis == nullptr)
            return;
        // The click callback brings no position, so the mouse is read now, relative to the window,
        // and the hotspot has to be in the same coordinates.
        openFromBar (safeThis->getCoverHotspot().contains (safeThis->getMouseXYRelative()));
    };
    // From the keyboard there is no mouse position to go by, so the bar itself passes whether the
    // cover is meant.
    bottomBar.onNowPlayingKey = openFromBar;
}
