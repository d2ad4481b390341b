#include "Gui/WindowTestKit.h"
#include "Support/BinaryDataFolder.h"
#include "Support/TestUtil.h"
#include "AI/AIChatWindow.h"
#include "UI/BatchConvertWindow.h"
#include "UI/CustomTitleBar.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/DialogManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/PageManager.h"
#include "UI/Shell/ToolsManager.h"
#include "UI/ToolsPopup.h"
#include "UI/Shell/VisualizationManager.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"
#include "Web/AudiogramWindow.h"
#include "Web/DemucsWindow.h"
#include "Web/StoreWindow.h"
#include "Web/ToolWindow.h"
#include "Web/WebViewPageSetup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace
{
using korvotest::TempDir;

juce::Array<ToolsPopup::ToolItem> items (std::initializer_list<int> sections, int* clicks = nullptr)
{
    juce::Array<ToolsPopup::ToolItem> list;
    int i = 0;
    for (const int s : sections)
        list.add ({ "Tool " + juce::String (i++), "what it does", s, [clicks] { if (clicks != nullptr) ++*clicks; } });
    return list;
}

TEST (ToolsPopupLayout, HeightsCardsAndClicks)
{
    ToolsPopup popup;
    popup.setTools ({});
    EXPECT_EQ (popup.getHeight(), 64);
    EXPECT_EQ (popup.getWidth(), 280);
    popup.setTools (items ({ 0, 0, 0, 1 }));
    EXPECT_EQ (popup.getHeight(), 352);
    ASSERT_EQ (popup.cards.size(), 2);
    EXPECT_EQ (popup.cards[0]->rows.size(), 3);
    EXPECT_EQ (popup.cards[1]->title, "ToolsSectionMarket");
    popup.setTools (items ({ 0, 0, 0, 1, 2 }));
    EXPECT_EQ (popup.getHeight(), 446);
    // Sections outside 0..2 never show; order is by section, then list order.
    popup.setTools (items ({ 2, 5, 0, 1 }));
    ASSERT_EQ (popup.cards.size(), 3);
    EXPECT_EQ (popup.cards[0]->section, 0);
    EXPECT_EQ (popup.cards[0]->rows[0]->name, "Tool 2");
    EXPECT_EQ (popup.cards[2]->rows[0]->name, "Tool 0");
    // Header and first card as laid out for 280 px.
    EXPECT_EQ (popup.helpButton->getBounds(), juce::Rectangle<int> (243, 15, 24, 24));
    EXPECT_EQ (popup.cards[0]->getBounds(), juce::Rectangle<int> (12, 54, 256, 82));
    EXPECT_EQ (popup.cards[0]->rows[0]->getBounds(), juce::Rectangle<int> (8, 26, 243, 48));

    // A description wider than the row takes a second line: that row (and so its card and the
    // popup) grows by 14 px.
    auto tools = items ({ 0, 0, 0, 1 });
    tools.getReference (2).description = "Share your library with players on the same network";
    popup.setTools (tools);
    EXPECT_EQ (popup.getHeight(), 352 + 14);
    EXPECT_EQ (popup.cards[0]->rows[2]->getHeight(), 48 + 14);
    EXPECT_EQ (popup.cards[0]->rows[1]->getHeight(), 48);
    EXPECT_EQ (popup.cards[1]->getY(), 54 + 82 + 56 + 56 + 14 + 12);
    for (auto* row : popup.cards[0]->rows)
        EXPECT_LE (row->getBottom(), popup.cards[0]->getHeight());

    // A row click runs the tool and closes the popup (also when released off the row).
    int clicks = 0, closes = 0;
    popup.setTools (items ({ 0, 1 }, &clicks));
    popup.onClose = [&] { ++closes; };
    popup.cards[0]->rows[0]->mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                        popup.cards[0]->rows[0], popup.cards[0]->rows[0], juce::Time(), {}, juce::Time(), 1, false));
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (closes, 1);
    EXPECT_FALSE (popup.isVisible());
}

TEST (ToolsPopupLayout, PaintsWithoutADisplayAtItsSizes)
{
    ToolsPopup popup;
    for (auto sections : { std::initializer_list<int> {}, std::initializer_list<int> { 0, 0, 0, 1 }, std::initializer_list<int> { 0, 0, 0, 1, 2 } })
    {
        popup.setTools (items (sections));
        const auto image = popup.createComponentSnapshot (popup.getLocalBounds());
        EXPECT_EQ (image.getHeight(), popup.getHeight());
        // The section colours show inside the cards.
        if (! popup.cards.isEmpty())
            EXPECT_NE (image.getPixelAt (popup.cards[0]->getX() + 1, popup.cards[0]->getY() + 10), image.getPixelAt (2, 2));
    }
}

TEST (ToolWindowSizes, ManifestDpiAndFallbacks)
{
    const auto m = [] (const char* json) { return juce::JSON::parse (json); };
    EXPECT_EQ (ToolsManager::toolWindowSize (m (R"({"window":{"width":800,"height":600}})"), 144.0, 1500, 900), juce::Rectangle<int> (1200, 900));
    EXPECT_EQ (ToolsManager::toolWindowSize (m (R"({"window":{"width":300,"height":600}})"), 144.0, 1500, 900), juce::Rectangle<int> (1500, 900));
    EXPECT_EQ (ToolsManager::toolWindowSize (m (R"({"window":{"width":"800","height":600}})"), 96.0, 1500, 900), juce::Rectangle<int> (800, 600));
    EXPECT_EQ (ToolsManager::toolWindowSize (m (R"({"window":{"width":800}})"), 96.0, 0, 0), juce::Rectangle<int> (1100, 720));
    EXPECT_EQ (ToolsManager::toolWindowSize ({}, 480.0, 0, 0), juce::Rectangle<int> (4400, 2880)); // Q is at most 4
}

bool alive (int pid)
{
    return pid > 0 && ::kill (pid, 0) == 0;
}

// Processes running this very script (the runtime, with the script as its first argument):
// other tests run node backends of their own at the same time. The sandbox around a backend, and
// its forwarder's helper until it has started its own program, name the script later on.
int processesRunning (const juce::File& script)
{
    const auto wanted = script.getFullPathName().toStdString();
    int count = 0;
    for (const int pid : korvotest::processIds())
    {
        // Arguments separated by NUL bytes; empty once the process has ended.
        const auto args = korvotest::readProcFile ("/proc/" + std::to_string (pid) + "/cmdline");
        const auto first = args.find ('\0');
        if (first == std::string::npos)
            continue;
        const auto end = std::min (args.find ('\0', first + 1), args.size());
        if (args.compare (first + 1, end - first - 1, wanted) == 0)
            ++count;
    }
    return count;
}

class ToolsManagerWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        mc = korvotest::makeLoadedMainComponent();
        ASSERT_NE (mc, nullptr);
        korvotest::dropLanguageTable(); // the names are checked as their keys
        tools = mc->getToolsManager();
        tools->reportMissingTool = [this] (const juce::String& t) { missing.add (t); };
    }
    void TearDown() override
    {
        mc.reset();
        korvotest::restoreBinaryDataFolder();
    }
    juce::File tool (const juce::String& name, const juce::String& manifest = {}, bool dist = true)
    {
        const auto folder = WebViewPageSetup::toolsRoot().getChildFile (name);
        EXPECT_TRUE (folder.getChildFile ("dist").createDirectory());
        EXPECT_TRUE (folder.getChildFile (dist ? "dist/index.html" : "index.html").replaceWithText ("<html><head></head><body>" + name + "</body></html>"));
        if (manifest.isNotEmpty())
            EXPECT_TRUE (folder.getChildFile ("plugin.json").replaceWithText (manifest));
        return folder;
    }

    TempDir tmp;
    std::unique_ptr<MainComponent> mc;
    ToolsManager* tools = nullptr;
    juce::StringArray missing;
};

TEST_F (ToolsManagerWindows, ListOrderMenuAndMissingTools)
{
    EXPECT_EQ (tools->collectTools().size(), 4);
    juce::PopupMenu menu;
    tools->fillToolsMenu (menu);
    juce::StringArray shape;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        shape.add (it.getItem().isSeparator ? "---" : it.getItem().text);
    EXPECT_EQ (shape, juce::StringArray ({ "AIAssistant", "---", "Demucs", "Audiogram", "LibrarySync", "---", "PluginMarketplace" }));

    const auto older = tool ("older");
    const auto newer = tool ("newer");
    tool ("plain-only", {}, false); // no dist/index.html: not listed
    ASSERT_TRUE (older.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2)));
    ASSERT_TRUE (newer.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    auto list = tools->collectTools();
    ASSERT_EQ (list.size(), 6);
    EXPECT_EQ (list[4].name, "newer");
    EXPECT_EQ (list[5].name, "older");
    EXPECT_EQ (list[4].section, 2);
    ASSERT_TRUE (older.setLastModificationTime (juce::Time::getCurrentTime()));
    EXPECT_EQ (tools->collectTools()[4].name, "older");
    // Listed by its manifest's name, as the marketplace lists it (a blank name: the folder id).
    tool ("older", "{\"name\": \"Older Scope\", \"version\": \"1.0.0\"}");
    tool ("newer", "{\"name\": \"  \"}");
    ASSERT_TRUE (older.setLastModificationTime (juce::Time::getCurrentTime()));
    ASSERT_TRUE (newer.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    list = tools->collectTools();
    EXPECT_EQ (list[4].name, "Older Scope");
    EXPECT_EQ (list[5].name, "newer");

    tools->openToolWindow ("Never Built");
    ASSERT_EQ (missing.size(), 1);
    EXPECT_TRUE (missing[0].startsWith ("Tool project not found: " + WebViewPageSetup::toolsRoot().getChildFile ("never-built").getFullPathName()));
    tool ("Two Words");
    tools->openToolWindow ("Two Words"); // sanitised to two-words, which does not exist
    EXPECT_EQ (missing.size(), 2);
    tools->openToolWindow ("plain-only"); // opens although unlisted, serving index.html
    ASSERT_NE (tools->getToolWindow(), nullptr);
    EXPECT_EQ (tools->getToolWindow()->entryFile.getFileName(), "index.html");
    EXPECT_EQ (tools->getToolWindow()->entryFile.getParentDirectory().getFileName(), "plain-only");
}

// What an install under way, or one cut off by a crash, keeps in the tools folder is listed
// nowhere as a tool, although its folders may hold an entry page by then.
TEST_F (ToolsManagerWindows, InstallLeftoversAreNotListedAsTools)
{
    tool ("scope");
    for (const auto* leftover : { "scope.installing", "scope.old", "__local_.installing", ".cache" })
        tool (leftover);
    const auto list = tools->collectTools();
    juce::StringArray installed;
    for (const auto& item : list)
        if (item.section == 2)
            installed.add (item.name);
    EXPECT_EQ (installed.joinIntoString (","), "scope");
}

TEST_F (ToolsManagerWindows, BackendLivesWithItsWindowAndReopeningKeepsIt)
{
    const auto backed = tool ("backed", R"({"name":"Backed Tool","backend":{"type":"node","entry":"server.js"}})");
    ASSERT_TRUE (backed.getChildFile ("server.js").replaceWithText (
        "const http=require('http');const port=+process.argv[3];"
        "http.createServer((q,r)=>r.end('pong')).listen(port,'127.0.0.1',()=>console.log('READY '+port));"));
    tools->openToolWindow ("backed");
    auto* window = tools->getToolWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Backed Tool");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return window->webView != nullptr; }, 20000));
    const auto pid = window->getBackendPid();
    const auto port = window->backendPort.load();
    EXPECT_TRUE (alive (pid));
    EXPECT_EQ (processesRunning (backed.getChildFile ("server.js")), 1);
    EXPECT_GT (port, 0);
    // The page gets the port it was started with.
    const auto html = ToolBackend::injectGlobals ("<head>", port, 8080, "/h");
    EXPECT_TRUE (html.contains ("__KORVO_API_PORT__=" + juce::String (port)));

    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    tools->openToolWindow ("backed");
    EXPECT_EQ (tools->getToolWindow(), window);
    EXPECT_EQ (window->getBackendPid(), pid);
    EXPECT_TRUE (window->isVisible());

    tool ("other");
    tools->openToolWindow ("other");
    EXPECT_NE (tools->getToolWindow(), nullptr);
    EXPECT_FALSE (alive (pid));
    EXPECT_EQ (processesRunning (backed.getChildFile ("server.js")), 0);
}

// Gone, or ended and not yet reaped (a zombie still answers kill 0).
bool ended (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('Z');
}

// The system's quit ends the process without destructors: a tool's backend must not outlive it.
TEST_F (ToolsManagerWindows, FastExitEndsTheToolBackend)
{
    const auto backed = tool ("backed", R"({"backend":{"type":"node","entry":"server.js"}})");
    ASSERT_TRUE (backed.getChildFile ("server.js").replaceWithText (
        "require('http').createServer((q,r)=>r.end()).listen(+process.argv[3],'127.0.0.1',()=>console.log('READY'));"));
    tools->openToolWindow ("backed");
    auto* window = tools->getToolWindow();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return window->webView != nullptr; }, 20000));
    const auto pid = window->getBackendPid();
    ASSERT_TRUE (alive (pid));
    window->closeButtonPressed(); // hidden: the backend keeps running

    mc->prepareForFastExit();
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ended (pid); }, 5000));
}

// Mono 16-bit 44.1 kHz silence, `frames` long; the samples are a hole in the file, so hours of
// it take no disk.
juce::File silentWav (const juce::File& file, juce::int64 frames)
{
    const auto dataBytes = (juce::uint32) (frames * 2);
    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt ((int) (36 + dataBytes));
    header.write ("WAVEfmt ", 8);
    header.writeInt (16);
    header.writeShort (1);
    header.writeShort (1);
    header.writeInt (44100);
    header.writeInt (88200);
    header.writeShort (2);
    header.writeShort (16);
    header.write ("data", 4);
    header.writeInt ((int) dataBytes);
    EXPECT_TRUE (file.replaceWithData (header.getData(), header.getDataSize()));
    std::filesystem::resize_file (file.getFullPathName().toStdString(), 44 + (std::uintmax_t) dataBytes);
    return file;
}

// The system's quit in the middle of a batch conversion: the file being written goes, the ones
// already finished stay.
TEST_F (ToolsManagerWindows, FastExitLeavesNoHalfWrittenConversion)
{
    const auto sources = tmp.file ("sources"), out = tmp.file ("out");
    ASSERT_TRUE (sources.createDirectory());
    ASSERT_TRUE (out.createDirectory());
    const auto quick = silentWav (sources.getChildFile ("a.wav"), 44100);
    const auto hours = silentWav (sources.getChildFile ("b.wav"), (juce::int64) 44100 * 3600 * 3);
    tools->showBatchConvertWindow ({ quick, hours });
    auto* window = tools->getBatchConvertWindow();
    ASSERT_NE (window, nullptr);
    window->notify = [] (const juce::String&, const juce::String&) {};
    window->showWarning = [] (const juce::String& key) { ADD_FAILURE() << key; };
    window->outputFolder = out;
    window->formatBox.setSelectedId (2, juce::dontSendNotification); // FLAC: silence stays small on disk
    window->startConversion();

    const auto unfinished = [&] { return out.findChildFiles (juce::File::findFiles, false, "*.tmp-*"); };
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return out.getChildFile ("a.flac").existsAsFile() && ! unfinished().isEmpty(); }, 30000));
    mc->prepareForFastExit();
    EXPECT_TRUE (unfinished().isEmpty()) << unfinished()[0].getFullPathName();
    EXPECT_TRUE (out.getChildFile ("a.flac").existsAsFile());
    EXPECT_FALSE (out.getChildFile ("b.flac").exists());
}

// The vocal separation's chunks and both tools' save spills are deleted by a quit that runs no
// destructor; the save's target is never touched.
TEST_F (ToolsManagerWindows, FastExitDeletesTheToolsTemporaryFolders)
{
    const auto track = silentWav (tmp.file ("track.wav"), 44100 * 12);
    tools->openDemucsWindow ({});
    tools->openAudiogramWindow ({});
    ASSERT_NE (tools->getDemucsWindow(), nullptr);
    ASSERT_NE (tools->getAudiogramWindow(), nullptr);
    auto* demucs = tools->getDemucsWindow()->webView;
    auto* audiogram = tools->getAudiogramWindow()->webView;
    demucs->tempRoot = tmp.file ("demucs-temp");
    audiogram->tempRoot = tmp.file ("audiogram-temp");

    const auto split = DemucsWindow::splitAudio (track.getFullPathName(), 5.0, demucs->tempRoot);
    ASSERT_TRUE (juce::File (split["dir"].toString()).isDirectory()) << juce::JSON::toString (split);
    const auto target = tmp.file ("saved.wav");
    for (auto [saver, root] : { std::pair { &demucs->saver, demucs->tempRoot }, std::pair { &audiogram->saver, audiogram->tempRoot } })
    {
        const auto token = saver->begin (target, root.getChildFile ("sessions"))["token"].toString();
        ASSERT_TRUE ((bool) saver->append (token, juce::Base64::toBase64 ("part of the instrumental"))["ok"]);
        ASSERT_TRUE (root.getChildFile ("sessions").getChildFile (token + ".spill").existsAsFile());
    }

    mc->prepareForFastExit();
    EXPECT_FALSE (demucs->tempRoot.exists());
    EXPECT_FALSE (audiogram->tempRoot.exists());
    EXPECT_FALSE (target.exists());
    EXPECT_TRUE (track.existsAsFile());
}

// The assistant's launch hands its view the player's windows: a tool project opens in its tool
// window, a wallpaper project becomes the desktop's web page and is switched on (each is switched
// off again at once: the desktop windows would sit under the other tests' windows).
TEST_F (ToolsManagerWindows, AssistantOpensToolsAndSetsTheWebWallpaper)
{
    tools->showAIChatWindow();
    ASSERT_NE (tools->getAIChatWindow(), nullptr);
    auto* view = tools->getAIChatWindow()->getChatView();
    ASSERT_TRUE (view->onOpenToolWindow != nullptr && view->onApplyWallpaper != nullptr && view->onShowNowPlaying != nullptr);

    tool ("clock");
    EXPECT_EQ (view->onOpenToolWindow ("clock"), "");
    ASSERT_NE (tools->getToolWindow(), nullptr);
    EXPECT_TRUE (tools->getToolWindow()->isVisible());

    const auto root = WebViewPageSetup::wallpapersRoot();
    ASSERT_TRUE (root.getChildFile ("paper/dist").createDirectory());
    ASSERT_TRUE (root.getChildFile ("paper/dist/index.html").replaceWithText ("<p>built</p>"));
    ASSERT_TRUE (root.getChildFile ("paper/index.html").replaceWithText ("<p>source</p>"));
    ASSERT_TRUE (root.getChildFile ("plain").createDirectory());
    ASSERT_TRUE (root.getChildFile ("plain/index.html").replaceWithText ("<p>plain</p>"));
    ASSERT_TRUE (root.getChildFile ("bare").createDirectory());
    auto& wallpaper = *mc->getWallpaperManager();
    const struct { const char* name; const char* answer; juce::File page; } cases[] = {
        { "Paper", "", root.getChildFile ("paper/dist/index.html") },
        { "plain", "", root.getChildFile ("plain/index.html") },
        { "bare", "wallpaper not found: bare", root.getChildFile ("plain/index.html") },   // unchanged
        { "nowhere", "wallpaper not found: nowhere", root.getChildFile ("plain/index.html") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (view->onApplyWallpaper (c.name), c.answer);
        EXPECT_EQ (wallpaper.getState().webUrl, juce::URL (c.page).toString (false));
        EXPECT_EQ (wallpaper.getState().type, 0);
        EXPECT_EQ (wallpaper.isEnabled(), *c.answer == 0);
        wallpaper.setEnabled (false);
    }
}

// The first launch reads the folders granted in an earlier run (a folder once, a deleted one
// left out but kept in the setting, a relative path against the working folder); later calls make
// no second window and size the one there is to the main window again.
TEST_F (ToolsManagerWindows, AssistantLaunchReadsGrantedFoldersAndKeepsOneWindow)
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    const auto granted = tmp.file ("granted"), relative = tmp.file ("by relative path"), gone = tmp.file ("gone");
    ASSERT_TRUE (granted.createDirectory() && relative.createDirectory());
    const auto relText = relative.getRelativePathFrom (juce::File::getCurrentWorkingDirectory());
    ASSERT_FALSE (juce::File::isAbsolutePath (relText));
    const auto stored = juce::JSON::toString (juce::var (juce::Array<juce::var> {
        granted.getFullPathName(), gone.getFullPathName(), granted.getFullPathName() + "/", relText, 7 }));
    settings->setValue ("aiChatWorkspaceRoots", stored);

    mc->setSize (1100, 700);
    tools->showAIChatWindow();
    auto* window = tools->getAIChatWindow();
    ASSERT_NE (window, nullptr);
    const auto roots = window->getChatView()->getWorkspaceRoots();
    ASSERT_EQ (roots.size(), 2);
    EXPECT_EQ (roots[0], granted);
    EXPECT_EQ (roots[1], relative);
    EXPECT_EQ (settings->getValue ("aiChatWorkspaceRoots"), stored);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getWidth(), 1100);
    EXPECT_EQ (window->getHeight(), 700);

    window->closeButtonPressed();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! window->isVisible(); }, 5000));
    mc->setSize (1300, 760);
    tools->showAIChatWindow();
    EXPECT_EQ (tools->getAIChatWindow(), window);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getWidth(), 1300);
    EXPECT_EQ (window->getHeight(), 760);
    settings->removeValue ("aiChatWorkspaceRoots");
}

// The rest of what the launch hands the view: the player's history, its blurred backdrop, playing
// a file, and the store's prompts page.
TEST_F (ToolsManagerWindows, AssistantLaunchHandsTheViewThePlayersServices)
{
    tools->showAIChatWindow();
    auto* view = tools->getAIChatWindow()->getChatView();
    EXPECT_EQ (view->playbackHistory, &mc->getPlaybackHistory());

    ASSERT_NE (view->getBackdropImage, nullptr);
    auto* vis = mc->getVisualizationManager();
    ASSERT_NE (vis, nullptr);
    vis->blurredBackground = {};
    EXPECT_FALSE (view->getBackdropImage().isValid());
    vis->blurredBackground = juce::Image (juce::Image::RGB, 6, 4, true);
    EXPECT_TRUE (view->getBackdropImage() == vis->blurredBackground);

    const auto song = tmp.file ("song.wav");
    korvotest::writeSilentWav (song, 1.0);
    ASSERT_NE (view->onPlayFile, nullptr);
    view->onPlayFile (song.getFullPathName());
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return mc->getPlaybackEngine().currentFile.filePath == song.getFullPathName(); }, 10000));

    ASSERT_NE (view->onOpenStorePrompts, nullptr);
    view->onOpenStorePrompts();
    auto* store = mc->getDialogManager()->getStoreWindow();
    ASSERT_NE (store, nullptr);
    EXPECT_TRUE (store->isVisible());
    EXPECT_EQ (store->getContent()->getCurrentUrl(), StoreWindow::urlForCategory ("prompts"));
    store->setVisible (false);
}

// Show-now-playing from the assistant: a player hidden in the tray comes back first, then the
// now-playing page is shown.
TEST_F (ToolsManagerWindows, AssistantShowNowPlayingBringsTheHiddenPlayerBack)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    juce::DocumentWindow window ("main", juce::Colours::black, 0);
    korvotest::showInPlainWindow (window, *mc, { 40, 40, 1000, 620 });
    mc->getPageManager()->showHomePage();
    ASSERT_EQ (mc->getPageManager()->getCurrentView(), MainView::Home);
    // Hidden to the tray, as the shell manager hides it.
    window.setVisible (false);

    tools->showAIChatWindow();
    auto* view = tools->getAIChatWindow()->getChatView();
    ASSERT_NE (view->onShowNowPlaying, nullptr);
    view->onShowNowPlaying();
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (mc->getPageManager()->getCurrentView(), MainView::NowPlaying);
    // Already there and visible: nothing else changes.
    view->onShowNowPlaying();
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (mc->getPageManager()->getCurrentView(), MainView::NowPlaying);

    tools->getAIChatWindow()->closeButtonPressed();
    mc->mainWindow = nullptr;
    window.clearContentComponent();
}

// The first showing centres a window on the screen; one hidden and shown again comes back where
// it was left (moved by the user here), not centred again.
TEST_F (ToolsManagerWindows, WindowsOpenCentredAndComeBackWhereTheyWereLeft)
{
    tool ("clock");
    const auto music = tmp.file ("music");
    korvotest::writeSilentWav (music.getChildFile ("a.wav"), 0.1, 8000.0, 1);
    struct Case
    {
        const char* name;
        std::function<juce::DocumentWindow*()> open;
    };
    const Case cases[] = {
        { "tool window", [this]() -> juce::DocumentWindow* { tools->openToolWindow ("clock"); return tools->getToolWindow(); } },
        { "batch conversion", [&]() -> juce::DocumentWindow* { tools->showBatchConvertWindow ({ music.getChildFile ("a.wav") }); return tools->getBatchConvertWindow(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* window = c.open();
        ASSERT_NE (window, nullptr);
        EXPECT_TRUE (window->isVisible());
        const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        EXPECT_LE (std::abs (window->getBounds().getCentreX() - screen.getCentreX()), 1);
        EXPECT_LE (std::abs (window->getBounds().getCentreY() - screen.getCentreY()), 1);

        window->setTopLeftPosition (70, 60);
        const auto placed = window->getBounds();
        window->setVisible (false);
        EXPECT_EQ (c.open(), window);
        EXPECT_TRUE (window->isVisible());
        EXPECT_EQ (window->getBounds(), placed);
    }
}

TEST_F (ToolsManagerWindows, TitleBarButtonTogglesThePopup)
{
    auto* bar = mc->getTitleBar();
    ASSERT_NE (bar, nullptr);
    tools->handleToolsClicked();
    auto* popup = tools->getToolsPopup();
    ASSERT_NE (popup, nullptr);
    EXPECT_TRUE (popup->isVisible());
    EXPECT_TRUE (bar->getToolsButton().getToggleState());
    EXPECT_EQ (popup->getHeight(), 352);
    ASSERT_NE (popup->overlay, nullptr);
    EXPECT_EQ (popup->overlay->getBounds(), mc->getLocalBounds());
    tools->handleToolsClicked();
    EXPECT_FALSE (popup->isVisible());
    EXPECT_FALSE (bar->getToolsButton().getToggleState());
    tools->handleToolsClicked();
    popup->overlay->onClick(); // a click anywhere on the main window
    EXPECT_FALSE (popup->isVisible());
    EXPECT_FALSE (bar->getToolsButton().getToggleState());
}
} // namespace
