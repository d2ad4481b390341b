/*
 * Opens and owns the player's tool windows and builds the lists that lead to them, both as a menu
 * and as a popup under the title bar. Most windows are made on first use and then reused; some
 * delete themselves on close through deferReset, others stay held so that reopening is quick.
 * Callbacks that may fire late test either the shared alive flag or a weak pointer to the main
 * window before touching anything. The same tool list feeds menu and popup, and installed tools
 * found on disk open through openToolWindow, which holds one tool at a time.
 */
#include "UI/Shell/ToolsManager.h"
#include "Platform/PlatformUtils.h"
#include "AI/ProjectPackaging.h"
#include "Web/StoreAuthManager.h"
#include "AI/AIChatWindow.h"
#include "UI/WindowGeometry.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/BatchConvertWindow.h"
#include "UI/CustomTitleBar.h"
#include "Library/MusicLibrary.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "UI/DialogManager.h"
#include "UI/LibrarySyncWindow.h"
#include "UI/Shell/MainMenuItemIds.h"
#include "UI/PluginMarketplaceWindow.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Settings/HelpBrowserWindow.h"
#include "UI/Theme/Theme.h"
#include "Utils/SharedSettings.h"
#include "Remote/HttpServer.h"
#include "Web/AudiogramWindow.h"
#include "Web/DemucsWindow.h"
#include "Web/PluginInstaller.h"
#include "Web/ToolWindow.h"
#include "Web/WebViewPageSetup.h"

ToolsManager::ToolsManager (Host h) : host (std::move (h)) {}

// A window is deleted after its close callback has returned, never from inside it.
void ToolsManager::deferReset (std::shared_ptr<std::atomic<bool>> alive, std::function<void()> reset)
{
    // The posted message shares ownership of the flag, so it can still read it after the manager
    // is gone. The reset captures the manager itself and must not run once the flag is false.
    juce::MessageManager::callAsync ([alive, reset]
    {
        if (alive->load())
            reset();
    });
}

// Every window goes before the main window whose engine and library they hold.
ToolsManager::~ToolsManager()
{
    // Cleared before anything is torn down, so resets already posted and late tool-open requests
    // do nothing.
    alive->store (false);
    if (toolsPopup != nullptr && toolsPopup->isVisible())
        toolsPopup->close();
    // The popup goes before the help window, because its help hook creates and shows that window.
    toolsPopup.reset();
    toolsHelpWindow.reset();
    demucsWindow.reset();
    audiogramWindow.reset();
    librarySyncWindow.reset();
    aiChatWindow.reset();
    batchConvertWindow.reset();
    toolWindow.reset();
}

// Gives running work a limited time to stop and removes temporary output, without deleting the
// windows themselves. Windows that were never opened are passed over.
void ToolsManager::prepareForFastExit()
{
    if (batchConvertWindow != nullptr)
        batchConvertWindow->stopAndWait (2000);
    if (librarySyncWindow != nullptr)
        librarySyncWindow->prepareForFastExit (1000);

    // A finish still running after the wait is cut off by the exit (see wipeForFastExit).
    if (demucsWindow != nullptr && demucsWindow->webView != nullptr)
    {
        // The wait comes before the wipe, since a task still working could go on using the folder
        // being removed.
        MusicToolCommon::waitForTasks (*demucsWindow->webView->pendingTasks, 100);
        demucsWindow->webView->saver.wipeForFastExit (demucsWindow->webView->tempRoot, 500);
    }
    if (audiogramWindow != nullptr && audiogramWindow->webView != nullptr)
    {
        MusicToolCommon::waitForTasks (*audiogramWindow->webView->pendingTasks, 100);
        audiogramWindow->webView->saver.wipeForFastExit (audiogramWindow->webView->tempRoot, 500);
    }
    // Tool windows have no task list to wait for here, and what is wiped is the common
    // save-sessions folder, not a folder of this one window.
    if (toolWindow != nullptr && toolWindow->webView != nullptr)
        toolWindow->webView->saver.wipeForFastExit (ToolWindow::saveSessionsFolder(), 500);
}

void ToolsManager::unavailable (const juce::String& nameKey)
{
    // A hook, when set, replaces the toast entirely and receives the untranslated key; the toast
    // shows its translation.
    if (reportUnavailable)
    {
        reportUnavailable (nameKey);
        return;
    }
    NotificationManager::getInstance().showInAppToast (&host.window, TRANS (nameKey), TRANS ("FeatureNotAvailable"),
                                                       NotificationToast::Style::Warning, {}, nullptr);
}

// The window and its hooks are made once and kept. Each later call only matches it to the main
// window's size, shows it and fits it to the screen.
void ToolsManager::showAIChatWindow()
{
    if (aiChatWindow == nullptr)
    {
        aiChatWindow = std::make_unique<AIChatWindow> (host.engine, host.library);
        auto* view = aiChatWindow->getChatView();
        // The hooks below hold this weak pointer and copies of the host's callbacks, so a call
        // arriving after the main window has gone has no effect.
        juce::Component::SafePointer<juce::Component> window (&host.window);
        view->onPlayFile = [open = host.openAndPlayFile, window] (const juce::String& path)
        {
            if (window != nullptr && open)
                open (path);
        };
        view->getBackdropImage = [backdrop = host.blurredBackground, window]
        {
            // The conditional covers both tests: a null image is returned when the window is gone
            // or no backdrop callback was given.
            return window != nullptr && backdrop ? backdrop() : juce::Image();
        };
        view->playbackHistory = &host.history;
        view->onOpenStorePrompts = [showStore = host.showStore, window]
        {
            if (window != nullptr && showStore)
                showStore ("prompts");
        };
        // A project goes to the store through the store's one upload at a time.
        view->uploadZipFile = [] (const juce::File& zip, const ProjectUploadMeta& meta, AIChatWindow::ChatWebView::UploadDone done)
        {
            // The fields are matched by position, so this list has to follow the declared order of
            // UploadMeta; swapping two texts would still compile.
            StoreAuthManager::UploadMeta m { meta.name, meta.category, meta.description, meta.tags, meta.version,
                                             meta.updateFor, meta.coverBytes, meta.coverMime, meta.price, meta.sourcePrice };
            StoreAuthManager::getInstance().uploadZipFile (zip, m, [done] (juce::var result) { if (done) done (result); });
        };
        // An applied skin is shown at once: the main window comes back and opens its page.
        view->onShowNowPlaying = [show = host.showNowPlaying, window]
        {
            if (window != nullptr && show)
                show();
        };
        // This hook needs the manager itself, so it tests the alive flag instead of the window. It
        // returns an empty string whether or not the tool could be opened; a missing tool is
        // reported by openToolWindow.
        view->onOpenToolWindow = [this, alive = alive] (const juce::String& toolId)
        {
            if (alive->load())
                openToolWindow (toolId);
            return juce::String();
        };
        view->onApplyWallpaper = [dialogs = host.wallpaperDialogs, window] (const juce::String& name)
        {
            // An empty reply means the wallpaper was applied and any text is the reason it was
            // not. A missing window or dialog manager is passed as null and answered with "not
            // available".
            return applyWebWallpaper (window != nullptr && dialogs ? dialogs() : nullptr, name);
        };
        // Unlike the other windows, closing this one does not delete it, which keeps the chat and
        // its last position for the next opening.
        aiChatWindow->onClosed = [] {};
    }
    // At the main window's content size, also beyond the limits of a user resize.
    const auto w = host.window.getWidth(), h = host.window.getHeight();
    // The upper limits grow with the main window: at 2000 by 1000 they become 2000 by 1200, so the
    // size set below lies within them.
    aiChatWindow->setResizeLimits (800, 450, juce::jmax (1600, w), juce::jmax (1200, h));
    // Where the user left it: its place as the framework has it while hidden lies a frame too
    // far up and left.
    const auto at = aiChatWindow->getClosedAt().value_or (aiChatWindow->getPosition());
    // The position is the user's own, while the size is taken from the main window again on each
    // showing.
    aiChatWindow->setBounds (at.x, at.y, w, h);
    aiChatWindow->show();
    // The main window's content size with a frame of its own around it can be taller than the
    // screen: the message box would be off it. The main window's frame stands in until the
    // window manager has framed this one.
    juce::BorderSize<int> frame;
    // Without a native window, or while its frame size is not known, the borders stay at zero.
    if (auto* top = host.window.getTopLevelComponent(); top != nullptr && top->getPeer() != nullptr)
        if (const auto f = top->getPeer()->getFrameSizeIfPresent())
            frame = *f;
    WindowGeometry::fitToDisplayWorkArea (*aiChatWindow, frame);
}

// Returns an empty string on success and a message for the page otherwise.
juce::String ToolsManager::applyWebWallpaper (DialogManager* dialogs, const juce::String& name)
{
    if (dialogs == nullptr)
        return "not available";
    // The name comes from a web page, so it is sanitised before it becomes a folder name; the
    // message below quotes it as it was given.
    const auto folder = WebViewPageSetup::wallpapersRoot().getChildFile (WebViewPageSetup::sanitizeNowPlayingSkinName (name));
    // The folder alone is not enough: it must also hold the entry file that the dialog manager
    // would load.
    if (! folder.isDirectory() || ! DialogManager::webWallpaperEntry (folder).existsAsFile())
        return "wallpaper not found: " + name;
    // Switching on may be refused (the manager tells the user why); the page hears it too.
    return dialogs->applyWebWallpaperDir (folder) ? juce::String() : juce::String ("not available");
}

void ToolsManager::openDemucsWindow (const juce::String& path)
{
    if (demucsWindow == nullptr)
    {
        demucsWindow = std::make_unique<DemucsWindow> (host.library);
        // The callback runs inside the window's own code, so the reset is only posted. By the time
        // it runs the flag tells whether the manager, and with it this member, still exists.
        demucsWindow->onClose = [this, alive = alive] { deferReset (alive, [this] { demucsWindow.reset(); }); };
    }
    // Also reached for a window that is already open, which then receives the new path.
    demucsWindow->show (path);
}

void ToolsManager::openAudiogramWindow (const juce::String& path)
{
    if (audiogramWindow == nullptr)
    {
        audiogramWindow = std::make_unique<AudiogramWindow> (host.library);
        // Closing deletes the window, so the next opening starts with a new one, as with the
        // Demucs window.
        audiogramWindow->onClose = [this, alive = alive] { deferReset (alive, [this] { audiogramWindow.reset(); }); };
    }
    audiogramWindow->show (path);
}

void ToolsManager::showLibrarySyncWindow()
{
    if (librarySyncWindow == nullptr)
    {
        librarySyncWindow = std::make_unique<LibrarySyncWindow> (host.library);
        librarySyncWindow->onClose = [this, alive = alive] { deferReset (alive, [this] { librarySyncWindow.reset(); }); };
        // Centred only when newly made; calling this while the window is open leaves it where the
        // user moved it.
        librarySyncWindow->centreWithSize (librarySyncWindow->getWidth(), librarySyncWindow->getHeight());
    }
    librarySyncWindow->setVisible (true);
    librarySyncWindow->toFront (true);
}
// An installed tool's Open button in the marketplace opens its window.
void ToolsManager::showMarketplaceWindow()
{
    // The window pointer is handed to open, which takes care of making or reusing it. The callback
    // can fire long after this call, hence the alive test.
    PluginMarketplaceWindow::open (marketplaceWindow, [this, alive = alive] (const juce::String& toolId)
    {
        if (alive->load())
            openToolWindow (toolId);
    });
}

void ToolsManager::showBatchConvertWindow (const juce::Array<juce::File>& files)
{
    if (batchConvertWindow == nullptr)
    {
        batchConvertWindow = std::make_unique<BatchConvertWindow>();
        batchConvertWindow->onClose = [this, alive = alive] { deferReset (alive, [this] { batchConvertWindow.reset(); }); };
    }
    // The files are handed over on every call, so a window that is already open gets the new
    // selection before it is raised.
    batchConvertWindow->setFiles (files);
    PlatformUtils::bringToFront (*batchConvertWindow, true);
}

juce::Array<juce::File> ToolsManager::installedTools (const juce::File& root)
{
    juce::Array<juce::File> kept;
    // A missing tools folder is normal before the first install and gives an empty list.
    if (! root.isDirectory())
        return kept;
    // Only direct subfolders are looked at, and one counts as a tool only if it contains
    // dist/index.html. A half-built project is therefore left out.
    for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false))
        if (folder.getChildFile ("dist").getChildFile ("index.html").existsAsFile()
            && ! PluginInstaller::isWorkingEntryName (folder.getFileName())) // an install under way or cut off
            kept.add (folder);
    // Most recently changed first. Negative times are raised to 0 so they compare as equal, and
    // the stable sort keeps equal entries in the order they were found.
    std::stable_sort (kept.begin(), kept.end(), [] (const juce::File& a, const juce::File& b)
    {
        return juce::jmax ((juce::int64) 0, a.getLastModificationTime().toMilliseconds())
               > juce::jmax ((juce::int64) 0, b.getLastModificationTime().toMilliseconds());
    });
    return kept;
}

// Builds the list anew on each call, reading installed tools from disk. Section 0 holds the
// built-in tools, 1 the marketplace and 2 the installed ones, and they are added in that order
// because the menu draws its separators where the section changes.
juce::Array<ToolsManager::ToolItem> ToolsManager::collectTools()
{
    juce::Component::SafePointer<juce::Component> window (&host.window);
    // The current track is read when the tool is chosen, not when the list is made.
    auto currentPath = [engine = &host.engine, window] { return window != nullptr ? engine->currentFile.filePath : juce::String(); };
    // Wraps an action so that it does nothing once the main window is gone. The action receives
    // the manager as an argument and needs no capture of its own.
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
    for (const auto& folder : installedTools (WebViewPageSetup::toolsRoot()))
    {
        // Named as its manifest (and the marketplace) names it; the folder id without one.
        const auto id = folder.getFileName();
        // The name is trimmed, so a manifest whose name is only spaces falls back to the folder id
        // as well.
        const auto name = ToolWindow::readPluginManifest (folder).getProperty ("name", {}).toString().trim();
        // Only the id is kept; openToolWindow looks the folder up again on the click, so a tool
        // removed meanwhile is reported as missing.
        tools.add ({ name.isNotEmpty() ? name : id, TRANS ("AIGeneratedTool"), 2,
                     withWindow ([id] (ToolsManager& t) { t.openToolWindow (id); }) });
    }
    return tools;
}

void ToolsManager::fillToolsMenu (juce::PopupMenu& menu)
{
    using Factory = std::unique_ptr<juce::Drawable> (*) (float, juce::Colour, juce::uint8);
    const auto icon = [] (Factory factory) { return factory (16.0f, Theme::Colours::menuIcon, 255); };
    juce::PopupMenu::Item assistant (TRANS ("AIAssistant"));
    assistant.itemID = MainMenuItems::aiAssistantItem;
    assistant.image = icon (SvgIcons::createAiIcon);
    // Runs later, when the item is chosen, so the manager must still exist while the menu can be
    // used.
    assistant.action = [this] { showAIChatWindow(); };
    menu.addItem (std::move (assistant));
    menu.addSeparator();

    const auto tools = collectTools();
    for (int i = 0; i < tools.size(); ++i)
    {
        const auto& tool = tools.getReference (i);
        // A separator goes wherever the section differs from the previous entry. With sections 0,
        // 0, 0, 0 replaced by the real list 0, 0, 0, 1, 2, 2 the lines fall before the fourth and
        // fifth entries.
        if (i > 0 && tools.getReference (i - 1).section != tool.section)
            menu.addSeparator();
        juce::PopupMenu::Item item (tool.name);
        // Ids follow the position in this list, so the same installed tool can have another id
        // after an install or removal; the attached action is what identifies it.
        item.itemID = MainMenuItems::firstToolItem + i;
        item.action = tool.onClick;
        // Built-in tools have no id of their own, so they are told apart by their translated name.
        // Library sync matches neither and gets the refresh icon.
        if (tool.section == 1)
            item.image = icon (SvgIcons::createStoreIcon);
        else if (tool.section == 2)
            item.image = icon (SvgIcons::createExportIcon);
        else if (tool.name == TRANS ("Demucs"))
            item.image = icon (SvgIcons::createMusicNoteIcon);
        else if (tool.name == TRANS ("Audiogram"))
            item.image = icon (SvgIcons::createVolumeIcon);
        else
            item.image = icon (SvgIcons::createRefreshIcon);
        menu.addItem (std::move (item));
    }
}

void ToolsManager::handleToolsClicked()
{
    // The title bar may be absent, so each later use has a fallback or is skipped.
    auto* bar = host.titleBar ? host.titleBar() : nullptr;
    if (toolsPopup == nullptr)
    {
        toolsPopup = std::make_unique<ToolsPopup>();
        juce::Component::SafePointer<juce::Component> window (&host.window);
        // Looks the title bar up again at closing time instead of keeping the pointer. The button
        // is released without a notification, so that its state change does not act as another
        // click.
        toolsPopup->onClose = [titleBarOf = host.titleBar, window]
        {
            auto* titleBar = window != nullptr && titleBarOf ? titleBarOf() : nullptr;
            if (titleBar != nullptr)
                titleBar->getToolsButton().setToggleState (false, juce::dontSendNotification);
        };
        // Made on the first click and kept; the popup stays open behind it.
        toolsPopup->onHelp = [this]
        {
            if (toolsHelpWindow == nullptr)
                toolsHelpWindow = std::make_unique<HelpBrowserWindow> (HelpTopic::Disclaimer);
            toolsHelpWindow->showCentered();
        };
    }
    // A second click on the button closes the popup, and the list is not rebuilt for that.
    if (toolsPopup->isVisible())
    {
        toolsPopup->close();
        return;
    }
    if (bar != nullptr)
        bar->getToolsButton().setToggleState (true, juce::dontSendNotification);
    // Refreshed on every opening, so tools installed or removed since the last time are reflected
    // in the kept popup.
    toolsPopup->setTools (collectTools());
    // Without a title bar the anchor shrinks to an empty rectangle at the window's top left
    // corner, and the line below uses the window's top edge.
    const auto anchor = bar != nullptr ? bar->getToolsButton().getScreenBounds() : host.window.getScreenBounds().withSize (0, 0);
    const auto bottom = bar != nullptr ? bar->getScreenBounds().getBottom() : host.window.getScreenY();
    toolsPopup->showPopup (host.window, anchor, bottom);
}

// Uses the size a tool asks for in its manifest, else the owner's size, else a default.
juce::Rectangle<int> ToolsManager::toolWindowSize (const juce::var& manifest, double dpi, int ownerWidth, int ownerHeight)
{
    // The scale is 1 at 96 dpi and 1.5 at 144, and is held between 1 and 4, so 72 dpi still gives
    // 1.
    const auto q = juce::jlimit (1.0, 4.0, dpi / 96.0);
    const auto win = manifest.getProperty ("window", {});
    // A missing size reads as 0 and fails the range test below, so no separate check is needed.
    const int w = win.getProperty ("width", 0), h = win.getProperty ("height", 0);
    // The limits apply to the unscaled numbers, and one bad dimension discards both. A request for
    // 800 by 600 at 144 dpi gives 1200 by 900.
    if (win.isObject() && w >= 320 && w <= 3840 && h >= 240 && h <= 2160)
        return { juce::roundToInt (q * w), juce::roundToInt (q * h) };
    // The owner's size is taken unscaled, and each dimension falls back separately. With no owner
    // size at 144 dpi the result is 1650 by 1080.
    return { ownerWidth > 0 ? ownerWidth : juce::roundToInt (q * 1100), ownerHeight > 0 ? ownerHeight : juce::roundToInt (q * 720) };
}

// Three outcomes: a missing folder is reported, the tool already held is reloaded, and any other
// tool gets a new window that replaces the held one.
void ToolsManager::openToolWindow (const juce::String& id)
{
    if (id.isEmpty())
        return;
    // The sanitised id names the folder and is also what toolWindowId is compared with, so
    // different spellings that sanitise alike count as the same tool.
    const auto safeId = WebViewPageSetup::sanitizeNowPlayingSkinName (id);
    const auto folder = WebViewPageSetup::toolsRoot().getChildFile (safeId);
    if (! folder.isDirectory())
    {
        // The full path is included so the user can see where the tool was expected; a hook, when
        // set, replaces the message box.
        const auto text = "Tool project not found: " + folder.getFullPathName() + "\n(Build it first with Build & Open in the AI chat.)";
        if (reportMissingTool)
            reportMissingTool (text);
        else
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, TRANS ("PlayerTool"), text);
        return;
    }

    if (toolWindow != nullptr && toolWindowId == safeId)
    {
        // Reopening reloads the page; the backend keeps running.
        if (toolWindow->webView != nullptr)
        {
            // The entry is resolved again because a rebuild may have changed it. File and folder
            // are updated together and before the page is loaded, so the new load does not mix old
            // and new.
            toolWindow->entryFile = ToolWindow::resolveEntry (folder);
            toolWindow->entryDir = toolWindow->entryFile.getParentDirectory();
            if (auto* browser = toolWindow->webView->getBrowser())
                browser->goToURL (korvo::WebBrowserComponent::getResourceProviderRoot());
        }
    }
    else
    {
        // The tool's window may be let go of later than this manager: its hooks hold no `this`.
        juce::Component::SafePointer<juce::Component> window (&host.window);
        ToolHost toolHost;
        toolHost.library = &host.library;
        toolHost.formats = &host.engine.formatManager;
        auto* engine = &host.engine;
        toolHost.httpPort = [engine, window]
        {
            // Without a window or a running server the tool is told port 8080.
            auto* server = window != nullptr ? engine->httpServer.get() : nullptr;
            return server != nullptr ? server->port : 8080;
        };
        toolHost.preselected = [engine, window]
        {
            // The var built from this raw pointer takes over its ownership, on the early return as
            // well as on the full one.
            auto* o = new juce::DynamicObject();
            if (window == nullptr || engine->currentFile.filePath.isEmpty())
            {
                // With no track loaded the tool gets an object holding only ok = false, so it has
                // to test that before reading the other fields.
                o->setProperty ("ok", false);
                return juce::var (o);
            }
            const auto& f = engine->currentFile;
            o->setProperty ("ok", true);
            o->setProperty ("filePath", f.filePath);
            o->setProperty ("title", f.title);
            o->setProperty ("artist", f.artist);
            o->setProperty ("album", f.album);
            o->setProperty ("isPlaying", engine->isPlaying.load());
            return juce::var (o);
        };
        toolHost.playLibraryFile = [library = &host.library, play = host.playFileFromLibrary, window] (const juce::String& path)
        {
            MusicFile track;
            // False means the path is not in the library or the window is gone. A track that was
            // found returns true even if no play callback was supplied.
            if (window == nullptr || ! library->findFileByPath (path, track))
                return false;
            if (play)
                play (track);
            return true;
        };

        // Prepared in a local pointer, so the previous tool's window stays in place until the new
        // one is fully set up.
        auto created = std::make_unique<ToolWindow> (id, folder, toolHost);
        const auto manifest = ToolWindow::readPluginManifest (folder);
        created->backendEntry = ToolWindow::backendEntryFrom (manifest);
        const auto name = manifest.getProperty ("name", {}).toString();
        if (name.isNotEmpty())
        {
            created->setName (name);
            created->setTitle (name);
        }
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        // A missing primary display or a dpi of 0 counts as 96, which gives a scale of 1.
        const double dpi = display != nullptr && display->dpi > 0 ? display->dpi : 96.0;
        const auto q = juce::jlimit (1.0, 4.0, dpi / 96.0);
        const auto size = toolWindowSize (manifest, dpi, host.window.getWidth(), host.window.getHeight());
        created->setResizable (true, true);
        // The limits are scaled like the size: at 144 dpi they run from 960 by 720 to 5760 by
        // 3600.
        created->setResizeLimits (juce::roundToInt (q * 640), juce::roundToInt (q * 480), juce::roundToInt (q * 3840), juce::roundToInt (q * 2400));
        created->setSize (size.getWidth(), size.getHeight());
        // A tool that names a backend has that started first, without blocking here; one without
        // gets its page right away. This is why webView can still be null when the window is
        // reopened.
        if (created->backendEntry.isNotEmpty())
            created->startBackendAsync();
        else
            created->installWebView();
        // Closing does not release the window, so opening the same tool again takes the reload
        // path above.
        created->onClose = [] {};
        toolWindow = std::move (created); // the previous tool's window (and backend) go here
        // Updated together with the window, so the comparison above describes the tool that is
        // actually held.
        toolWindowId = safeId;
    }
    PlatformUtils::bringToFront (*toolWindow, true);
}
