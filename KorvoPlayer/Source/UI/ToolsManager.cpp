/*
 * Builds the list of tools the player offers, turns it into menu items and opens the window behind
 * a chosen tool. collectTools makes the entries, whose actions check that the main window still
 * exists before calling one of the openers; fillToolsMenu puts the assistant in front of them. The
 * chat window is created on first use, wired to the main window through callbacks and then kept.
 * The marketplace opens through its own class, and the remaining openers end in a notice that the
 * feature is not available.
 */
#include "UI/ToolsManager.h"
#include "AI/ProjectPackaging.h"
#include "Web/StoreAuthManager.h"
#include "AI/AIChatWindow.h"
#include "UI/MainComponent.h"
#include "UI/DialogManager.h"
#include "UI/MainMenuModel.h"
#include "UI/PageManager.h"
#include "UI/PluginMarketplaceWindow.h"
#include "UI/SvgIcons.h"
#include "UI/Theme.h"
#include "Platform/NotificationManager.h"

ToolsManager::ToolsManager (MainComponent& o) : owner (o) {}

// The chat window goes before the window whose engine and library it holds.
ToolsManager::~ToolsManager() = default;

void ToolsManager::unavailable (const juce::String& nameKey)
{
    if (reportUnavailable)
    {
        reportUnavailable (nameKey);
        return;
    }
    NotificationManager::getInstance().showInAppToast (&owner, TRANS (nameKey), TRANS ("FeatureNotAvailable"),
                                                       NotificationToast::Style::Warning, {}, nullptr);
}

void ToolsManager::showAIChatWindow()
{
    if (aiChatWindow == nullptr)
    {
        aiChatWindow = std::make_unique<AIChatWindow> (owner.getPlaybackEngine(), owner.getMusicLibrary());
        auto* view = aiChatWindow->getChatView();
        // The view's callbacks may run after the main window is gone, so they hold a pointer that
        // turns null with it and test it before use.
        juce::Component::SafePointer<MainComponent> window (&owner);
        view->onPlayFile = [window] (const juce::String& path)
        {
            if (window != nullptr)
                window->openAndPlayFile (path);
        };
        // A plain pointer, unlike the callbacks: the history has to outlive the view that reads
        // it.
        view->playbackHistory = &owner.getPlaybackHistory();
        view->onOpenStorePrompts = [window]
        {
            if (window != nullptr && window->getDialogManager() != nullptr)
                window->getDialogManager()->showStore ("prompts");
        };
        // A project goes to the store through the store's one upload at a time.
        view->uploadZipFile = [] (const juce::File& zip, const ProjectUploadMeta& meta, AIChatWindow::ChatWebView::UploadDone done)
        {
            // Filled by position, so the order here has to follow the members of UploadMeta; two
            // strings swapped would still compile.
            StoreAuthManager::UploadMeta m { meta.name, meta.category, meta.description, meta.tags, meta.version,
                                             meta.updateFor, meta.coverBytes, meta.coverMime, meta.price, meta.sourcePrice };
            StoreAuthManager::getInstance().uploadZipFile (zip, m, [done] (juce::var result) { if (done) done (result); });
        };
        // An applied skin is shown at once: the main window comes back and opens its page.
        view->onShowNowPlaying = [window]
        {
            if (window == nullptr)
                return;
            // Restored before it is raised, as a minimised window would stay out of sight. The
            // peer is null while the component has no native window.
            if (auto* top = window->getTopLevelComponent())
            {
                if (auto* peer = top->getPeer())
                    peer->setMinimised (false);
                top->setVisible (true);
                top->toFront (true);
            }
            if (auto* pages = window->getPageManager())
                pages->showNowPlayingPage();
        };
        aiChatWindow->onClosed = [] {};
    }
    // At the main window's content size, also beyond the limits of a user resize.
    const auto w = owner.getWidth(), h = owner.getHeight();
    // The upper limits grow with the main window: 2560 x 1440 raises them to that size, while 1280
    // x 720 leaves them at 1600 x 1200.
    aiChatWindow->setResizeLimits (800, 450, juce::jmax (1600, w), juce::jmax (1200, h));
    aiChatWindow->setSize (w, h);
    aiChatWindow->show();
}

void ToolsManager::openDemucsWindow (const juce::String&) { unavailable ("Demucs"); }
void ToolsManager::openAudiogramWindow (const juce::String&) { unavailable ("Audiogram"); }
void ToolsManager::showLibrarySyncWindow() { unavailable ("LibrarySync"); }
// The tool windows are not built yet: the marketplace's open buttons stay disabled.
void ToolsManager::showMarketplaceWindow() { PluginMarketplaceWindow::open (marketplaceWindow, {}); }
void ToolsManager::showBatchConvertWindow (const juce::Array<juce::File>&) { unavailable ("BatchConvert"); }

juce::Array<ToolsManager::ToolItem> ToolsManager::collectTools()
{
    juce::Component::SafePointer<MainComponent> window (&owner);
    // The current track is read when the tool is chosen, not when the list is made.
    auto currentPath = [window] { return window != nullptr ? window->getPlaybackEngine().currentFile.filePath : juce::String(); };
    // Wraps an opener so that it runs only while the main window exists. The manager is captured
    // as a plain pointer and used after that test, so it must live as long as the window does.
    auto withWindow = [this, window] (std::function<void (ToolsManager&)> act)
    {
        return [this, window, act]
        {
            if (window != nullptr)
                act (*this);
        };
    };
    juce::Array<ToolItem> tools;
    tools.add ({ TRANS ("Demucs"), TRANS ("VocalSeparationTool"), 0,
                 withWindow ([currentPath] (ToolsManager& t) { t.openDemucsWindow (currentPath()); }) });
    tools.add ({ TRANS ("Audiogram"), TRANS ("AudiogramToolDesc"), 0,
                 withWindow ([currentPath] (ToolsManager& t) { t.openAudiogramWindow (currentPath()); }) });
    tools.add ({ TRANS ("LibrarySync"), TRANS ("LanSyncDesc"), 0, withWindow ([] (ToolsManager& t) { t.showLibrarySyncWindow(); }) });
    tools.add ({ TRANS ("PluginMarketplace"), TRANS ("MarketplaceDesc"), 1,
                 withWindow ([] (ToolsManager& t) { t.showMarketplaceWindow(); }) });
    // ---- Hook: installed web tools follow here once tool windows exist to open them.
    return tools;
}

void ToolsManager::fillToolsMenu (juce::PopupMenu& menu)
{
    using Factory = std::unique_ptr<juce::Drawable> (*) (float, juce::Colour, juce::uint8);
    const auto icon = [] (Factory factory) { return factory (16.0f, Theme::Colours::menuIcon, 255); };
    juce::PopupMenu::Item assistant (TRANS ("AIAssistant"));
    assistant.itemID = MainMenuModel::aiAssistantItem;
    assistant.image = icon (SvgIcons::createAiIcon);
    assistant.action = [this] { showAIChatWindow(); };
    menu.addItem (std::move (assistant));
    menu.addSeparator();

    const auto tools = collectTools();
    for (int i = 0; i < tools.size(); ++i)
    {
        const auto& tool = tools.getReference (i);
        // The tools must arrive grouped by category, because a separator goes in wherever
        // neighbours differ. Categories 0, 0, 0, 1 give a single one, before the fourth tool.
        if (i > 0 && tools.getReference (i - 1).category != tool.category)
            menu.addSeparator();
        juce::PopupMenu::Item item (tool.title);
        // The id follows the position in the list, so inserting a tool shifts the ids of those
        // after it.
        item.itemID = MainMenuModel::firstToolItem + i;
        item.action = tool.action;
        // Built-in tools share category 0 and are told apart by title, which works because
        // collectTools has just translated the same keys. A built-in tool with another title gets
        // the refresh icon.
        if (tool.category == 1)
            item.image = icon (SvgIcons::createStoreIcon);
        else if (tool.category == 2)
            item.image = icon (SvgIcons::createExportIcon);
        else if (tool.title == TRANS ("Demucs"))
            item.image = icon (SvgIcons::createMusicNoteIcon);
        else if (tool.title == TRANS ("Audiogram"))
            item.image = icon (SvgIcons::createVolumeIcon);
        else
            item.image = icon (SvgIcons::createRefreshIcon);
        menu.addItem (std::move (item));
    }
}
