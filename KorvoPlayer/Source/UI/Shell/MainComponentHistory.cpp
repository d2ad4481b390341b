// The history page behind the sidebar's History entry.
#include "UI/Shell/MainComponent.h"
#include "UI/ContextMenuManager.h"
#include "UI/History/HistoryPageComponent.h"
#include "UI/PageManager.h"
#include "UI/Shell/SessionManager.h"

void MainComponent::setupHistoryPageFactory()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    pageManager->setPageFactory (PageManager::Slot::History, [safeThis]() -> std::unique_ptr<juce::Component>
    {
        if (safeThis == nullptr)
            return nullptr;
        auto page = std::make_unique<HistoryPageComponent>();
        page->playbackHistory = &safeThis->playbackHistory;
        page->musicLibrary = &safeThis->musicLibrary;
        page->rangeItemsDirty = true;
        page->attachEngine (&safeThis->playbackEngine);
        auto* raw = page.get();
        page->onPlayRequested = [safeThis, raw] (const juce::String& path, int index)
        {
            if (safeThis == nullptr)
                return;
            MusicFile track;
            if (! safeThis->musicLibrary.findFileByPath (path, track))
                return;
            // Kept as items: the page's rows (filtered, sorted) are not the history's recent
            // entries a context rebuilds, and at a start the sidebar view holding the track would
            // come back in place of a history context.
            safeThis->playbackEngine.playbackSourceKind = SessionManager::adHocList;
            int start = 0;
            const auto list = raw->playListFor (path, index, track, start);
            safeThis->playFileAtIndex (list, start);
        };
        page->onContextMenuRequested = [safeThis] (const juce::String& path, int index, const juce::MouseEvent& e)
        {
            if (safeThis == nullptr || safeThis->contextMenuManager == nullptr)
                return;
            MusicFile track;
            if (safeThis->musicLibrary.findFileByPath (path, track))
                safeThis->contextMenuManager->showPlaylistMenu (track, index, e.getScreenPosition());
        };
        return page;
    });
    // Every showing runs the refresh sequence: a range marked meanwhile is reloaded then, on a
    // worker, so that the page's first frame does not wait for it.
    pageManager->setPagePreparer (PageManager::Slot::History, [] (juce::Component& page)
    {
        if (auto* history = dynamic_cast<HistoryPageComponent*> (&page))
            history->refreshInBackground();
    });
}
