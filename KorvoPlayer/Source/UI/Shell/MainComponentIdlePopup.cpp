// The daily recommendation popup: built once at start-up, shown by the idle check (timer 4) or
// the title bar's button, slid out again when playback starts, resumes or stops.
#include "UI/Shell/MainComponent.h"
#include "UI/WindowGeometry.h"
#include "UI/CustomTitleBar.h"
#include "UI/DialogManager.h"
#include "UI/FirstLaunchSetup.h"
#include "UI/IdleRecommendationPopup.h"
#include "UI/PageManager.h"
#include "UI/Shell/SessionManager.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/TitleBarActions.h"

bool MainComponent::idleCheckShows (bool alreadyShown, bool hasPopup, bool playing, bool libraryLoaded, bool welcomePanelUp,
                                    juce::int64 nowMs, juce::int64 lastActivityMs)
{
    // The card would cover the welcome panel (or its import) that asks for the music it offers;
    // it waits until they are gone.
    return ! alreadyShown && hasPopup && ! playing && libraryLoaded && ! welcomePanelUp && nowMs - lastActivityMs > 299999;
}

void MainComponent::bringWindowForward()
{
    if (mainWindow == nullptr)
        return;
    if (! mainWindow->isShowing() && systemShellManager != nullptr)
        systemShellManager->showFromTray();
    if (mainWindow->isMinimised())
        mainWindow->setMinimised (false);
    mainWindow->toFront (true);
}

void MainComponent::setupIdlePopup()
{
    idlePopup = std::make_unique<IdleRecommendationPopup>();
    juce::Component::SafePointer<MainComponent> safeThis (this);
    idlePopup->onImportSongs = [safeThis]
    {
        if (safeThis == nullptr || safeThis->dialogManager == nullptr)
            return;
        // The panel lives in the main window, which may lie under other windows.
        safeThis->bringWindowForward();
        safeThis->dialogManager->showFirstLaunchSetup();
    };
    idlePopup->onViewDetails = [safeThis]
    {
        if (safeThis == nullptr)
            return;
        safeThis->bringWindowForward();
        if (safeThis->pageManager != nullptr)
            safeThis->pageManager->showAllMusicPage();
    };
    const auto playFrom = [safeThis] (int index)
    {
        if (safeThis == nullptr || safeThis->idlePopup == nullptr)
            return;
        const auto list = safeThis->idlePopup->getTracks();
        safeThis->bringWindowForward();
        if (safeThis->pageManager != nullptr)
            safeThis->pageManager->showNowPlayingPage();
        safeThis->playbackEngine.playbackSourceKind = SessionManager::adHocList;
        safeThis->playFileAtIndex (list, index);
    };
    idlePopup->onPlayAll = [playFrom] { playFrom (0); };
    idlePopup->keepClearOf = [safeThis]
    {
        auto* bar = safeThis != nullptr ? safeThis->getTitleBar() : nullptr;
        return bar != nullptr && bar->isShowing() ? bar->getScreenBounds() : juce::Rectangle<int>();
    };
    // The card slides in at the edge of the monitor the main window is on.
    idlePopup->userArea = [safeThis]
    {
        const auto area = safeThis != nullptr ? WindowGeometry::userAreaOfDisplayHolding (*safeThis) : WindowGeometry::primaryDisplayUserArea();
        return area.value_or (juce::Rectangle<int> (0, 0, 1280, 720)).toDouble();
    };
    idlePopup->onPlayTrack = playFrom;
    // Its picks are chosen when it first shows, from the library as the start-up scan left it.
    if (titleBarActions != nullptr)
        titleBarActions->targets.toggleDailyPick = [safeThis]
        {
            if (safeThis == nullptr || safeThis->idlePopup == nullptr)
                return;
            if (safeThis->idlePopup->isOnScreen())
                safeThis->idlePopup->hidePopup();
            else
            {
                safeThis->fillIdlePopup();
                safeThis->idlePopup->showPopup();
            }
        };
    lastPlaybackActivityMs = juce::Time::currentTimeMillis();
    idlePopupShown = false;
    startTimer (idlePopupTimerId, 10000);
}

// The picks stay for the run, but they follow the library: chosen once it has tracks, and
// chosen again when one of them has left it since.
void MainComponent::fillIdlePopup()
{
    const auto& shown = idlePopup->getTracks();
    bool allInLibrary = ! shown.isEmpty();
    for (const auto& track : shown)
    {
        MusicFile known;
        allInLibrary = allInLibrary && musicLibrary.findFileByPath (track.filePath, known);
    }
    if (allInLibrary)
        return;
    auto picks = musicLibrary.getQuickHitsTracks (3);
    if (picks.isEmpty())
        picks = musicLibrary.getRecentlyAddedTracks (3, 0);
    idlePopup->setTracks (picks);
}

void MainComponent::onIdleCheck()
{
    const bool playing = playbackEngine.isPlaying.load() || playbackEngine.radioActive.load();
    const auto* setup = getFirstLaunchSetup();
    const bool welcomePanelUp = setup != nullptr && (setup->getWindow() != nullptr || setup->getOverlay() != nullptr);
    const auto now = idleClock ? idleClock() : juce::Time::currentTimeMillis();
    if (! idleCheckShows (idlePopupShown, idlePopup != nullptr, playing, libraryLoadedCalled, welcomePanelUp, now, lastPlaybackActivityMs))
        return;
    idlePopupShown = true;
    stopTimer (idlePopupTimerId);
    fillIdlePopup();
    idlePopup->showPopup();
}

void MainComponent::hideIdlePopupOnPlayback()
{
    if (idlePopup != nullptr && idlePopup->isOnScreen())
        idlePopup->hidePopup();
}
