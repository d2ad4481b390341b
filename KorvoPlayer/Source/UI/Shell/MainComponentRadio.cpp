// The radio page: created with the start-up pages, attached to the engine, given the library
// database once it is open and told the station directory's address from the settings.
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/MainComponentInternal.h"
#include "UI/PageManager.h"
#include "UI/WebViewRadioComponent.h"

namespace
{
// The settings key of the station directory's base address; empty turns search off.
constexpr const char* radioDirectorySettingKey = "radioDirectoryUrl";
} // namespace

// Registers two hooks with the page manager: a factory that builds the Radio page and wires it to
// the player, and a preparer that sends it the playback state. The factory hands over the library
// database only if it is already open, and attachDatabaseToRadioPage supplies it to an existing
// page later. The factory and the navigation callback hold a SafePointer, because they are stored
// outside this object and check that it still exists when they run.
void MainComponent::setupRadioPage()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    pageManager->setPageFactory (PageManager::Slot::Radio, [safeThis]() -> std::unique_ptr<juce::Component>
    {
        if (safeThis == nullptr)
            return nullptr;
        auto page = std::make_unique<WebViewRadioComponent>();
        page->setPlaybackEngine (&safeThis->playbackEngine);
        if (safeThis->musicLibrary.database != nullptr && safeThis->musicLibrary.database->connection.db != nullptr)
            page->database = safeThis->musicLibrary.database.get();
        // Read from the settings at each call, so a changed address is seen without building the
        // page again.
        page->directoryUrl = []
        {
            auto* settings = mainwindow::userSettings();
            return settings != nullptr ? settings->getValue (radioDirectorySettingKey) : juce::String();
        };
        page->onNavigate = [safeThis] (const juce::String& name)
        {
            if (safeThis != nullptr)
                safeThis->navigateToPageNamed (name);
        };
        return page;
    });

    pageManager->setPagePreparer (PageManager::Slot::Radio, [] (juce::Component& component)
    {
        if (auto* page = dynamic_cast<WebViewRadioComponent*> (&component); page != nullptr && page->isPageReady())
            page->pushPlaybackState();
    });
}

// Changes nothing while the database is closed or the page has not been built. A page that already
// has a database keeps it, so a repeated call has no effect.
void MainComponent::attachDatabaseToRadioPage()
{
    auto* db = musicLibrary.database.get();
    if (db == nullptr || db->connection.db == nullptr)
        return;
    if (auto* page = dynamic_cast<WebViewRadioComponent*> (pageManager->getPage (PageManager::Slot::Radio)))
        if (page->database == nullptr)
            page->database = db;
}

void MainComponent::navigateToPageNamed (const juce::String& name)
{
    // The match is exact and case-sensitive: "stats" opens Statistics, while "Stats" or an unknown
    // name leaves the current page in place.
    static const std::pair<const char*, MainView> names[] = {
        { "history", MainView::History },   { "favorites", MainView::Favorites }, { "radio", MainView::Radio },
        { "playlists", MainView::Playlists }, { "nowplaying", MainView::NowPlaying }, { "stats", MainView::Statistics },
    };
    for (const auto& [text, view] : names)
        if (name == text)
        {
            pageManager->showPageForView (view);
            return;
        }
}
