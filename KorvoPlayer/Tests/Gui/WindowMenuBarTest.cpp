/*
 * Drives the menu bar of a real application window with synthetic key, modifier and click events,
 * then checks what the bar shows, which command runs and what lands in the settings. The fixture
 * builds window, commands and menu model for every test, and the tests send their keyboard steps
 * through keyStep, which first closes any menu and returns the focus to the main component. Since
 * a step may be repeated, its action has to work from that closed state each time. The recent-file
 * settings, the data folder override and JUCE's current modifiers are process-wide, so they are
 * put back after use.
 */
#include <gtest/gtest.h>
#include "Gui/ApplicationWindowKit.h"
#include "Gui/DrawnTexts.h"
#include "Platform/PlatformUtils.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/CustomTitleBar.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/MainMenuModel.h"
#include "UI/Shell/SessionManager.h"
#include "UI/Shell/WindowMenuBar.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

using korvotest::runMessageLoopUntil;

namespace windowmenubartest
{
juce::PropertiesFile* settings() { return SharedSettings::getAppProperties().getUserSettings(); }

// The application's window over two one-minute tracks, with its commands, key mappings and menus
// wired as the application wires them.
class WindowMenuBarTest : public ::testing::Test
{
protected:
    // The data folder is redirected before the main component is created, so that the component
    // starts on the temporary folder. A skip or a failed ASSERT leaves this method early, yet
    // GoogleTest still calls TearDown, which therefore has to cope with members that were never
    // set.
    void SetUp() override
    {
        if (! korvotest::hasDisplay())
            GTEST_SKIP() << "needs a display";
        previousData = AppPaths::getDataFolder();
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        forgetRecent();
        mc = korvotest::makeLoadedMainComponent();
        ASSERT_NE (mc, nullptr);
        korvotest::dropLanguageTable();
        tracks = korvotest::addSilentTracks (mc->getMusicLibrary(), tmp.file ("music"), { "a", "b" }, 60.0);
        mc->getMusicLibrary().rebuildPlaylistItems();
        window = std::make_unique<KorvoPlayerApplication::MainWindow> ("KorvoPlayer");
        ASSERT_TRUE (korvotest::showInApplicationWindow (*window, *mc));

        commands.registerAllCommandsForTarget (mc.get());
        commands.setFirstCommandTarget (mc.get());
        mc->addKeyListener (commands.getKeyMappings());
        model = std::make_unique<MainMenuModel> (commands, mc->makeMenuModelHost());
        // Set only once the model exists, because the callback dereferences it.
        mc->onMenuStateChanged = [this] { model->requestRebuild(); };
        PlatformUtils::installNativeMainMenuBar (&commands, model.get(), {});

        ASSERT_TRUE (korvotest::bringToFrontFocused (*window));
        mc->grabKeyboardFocus();
    }

    void TearDown() override
    {
        // Menus go first, while the window and model behind them still exist. The predicate below
        // never holds, so that call simply lets messages run until its time limit.
        juce::PopupMenu::dismissAllActiveMenus();
        runMessageLoopUntil ([] { return false; }, 100);
        // The native menu bar was given pointers to the model and the commands, so it lets go of
        // them before the model is destroyed. The key mappings are likewise detached from the
        // component while both are alive.
        PlatformUtils::removeNativeMainMenuBar();
        if (mc != nullptr)
            mc->removeKeyListener (commands.getKeyMappings());
        model.reset();
        window.reset();
        mc.reset();
        NotificationManager::getInstance().shutdown();
        forgetRecent();
        if (previousData != juce::File())
            AppPaths::setDataFolderOverride (previousData);
    }

    static void forgetRecent()
    {
        if (auto* s = settings())
            for (const auto* key : { SessionManager::recentAudioKey, SessionManager::recentWallpaperKey })
                s->removeValue (key);
    }

    PlaybackEngine& engine() { return mc->getPlaybackEngine(); }
    SessionManager& session() { return *mc->getSessionManager(); }
    juce::ComponentPeer& peer() { return *window->getPeer(); }

    bool barShows() { return mc->getWindowMenuBar() != nullptr && mc->getWindowMenuBar()->isShowingBar(); }
    // The modal component is required as well as the bar's own flag, because pressInMenu sends its
    // keys to that component.
    bool menuOpen() { return barShows() && mc->getWindowMenuBar()->isMenuOpen() && juce::Component::getCurrentlyModalComponent() != nullptr; }
    bool waitUntil (std::function<bool()> done) { return runMessageLoopUntil (std::move (done), 20000); }

    // Alt pressed and released alone, as the desktop reports it.
    void tapAlt()
    {
        // The peer's notification carries no modifiers itself; listeners read this static state,
        // so it is changed before each call. Ending with no modifiers keeps Alt out of the events
        // that follow.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::altModifier);
        peer().handleModifierKeysChange();
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        peer().handleModifierKeysChange();
    }

    // Keys to the open menu: the innermost popup takes them.
    void pressInMenu (std::initializer_list<int> keys)
    {
        for (const int key : keys)
        {
            // Looked up again for each key, since opening a submenu changes which popup is modal.
            // If the menu has vanished, the remaining keys are dropped and the caller's condition
            // decides whether the step succeeded.
            auto* popup = juce::Component::getCurrentlyModalComponent();
            if (popup == nullptr || popup->getPeer() == nullptr)
                return;
            korvotest::pressOnPeer (*popup->getPeer(), key);
            runMessageLoopUntil ([] { return false; }, 50);
        }
    }

    // One try of a keyboard step from a closed bar and the focus in the window; other programs on
    // the display may take the focus (and so close the menu), and the try is then repeated.
    bool keyStep (const std::function<void()>& act, const std::function<bool()>& done)
    {
        return korvotest::focusStep (*window, [&]
        {
            juce::PopupMenu::dismissAllActiveMenus();
            if (auto* bar = mc->getWindowMenuBar())
                bar->dismiss();
            // The pointer away from where the menus open: hovering picks an item too.
            juce::Desktop::setMousePosition (window->getScreenBounds().getBottomRight() - juce::Point<int> (40, 40));
            // Gives the dismissal time to finish before the focus is taken, so that a closing menu
            // doesn't disturb the action.
            runMessageLoopUntil ([] { return false; }, 50);
            mc->grabKeyboardFocus();
            act();
        }, done);
    }

    // Declared first and so destroyed last, after the objects that use files in it.
    korvotest::TempDir tmp;
    // Stays a default File until SetUp is past the display check, which tells TearDown whether
    // there is a folder to restore.
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<KorvoPlayerApplication::MainWindow> window;
    juce::Array<MusicFile> tracks;
    juce::ApplicationCommandManager commands;
    std::unique_ptr<MainMenuModel> model;
};

TEST_F (WindowMenuBarTest, F10OpensTheFileMenuUnderTheTitleBarAndOpenRecentPlays)
{
    session().recentAudioFiles.clear();
    session().recentAudioFiles.addFile (juce::File (tracks[0].filePath));
    session().recentAudioFiles.addFile (juce::File (tracks[1].filePath));
    EXPECT_FALSE (barShows());

    ASSERT_TRUE (keyStep ([&] { korvotest::pressOnPeer (peer(), juce::KeyPress::F10Key); }, [&] { return menuOpen(); }));
    EXPECT_EQ (mc->getWindowMenuBar()->getBounds(),
               juce::Rectangle<int> (0, mc->getTitleBar()->getBottom(), mc->getWidth(), WindowMenuBar::barHeight));

    // Open Audio File, Open Folder, Open Recent; its first entry is the newest file.
    EXPECT_TRUE (keyStep ([&]
    {
        korvotest::pressOnPeer (peer(), juce::KeyPress::F10Key);
        // The third Down reaches Open Recent, Right enters its submenu on the first entry, and
        // Return picks it. That is tracks[1], as it was added last.
        pressInMenu ({ juce::KeyPress::downKey, juce::KeyPress::downKey, juce::KeyPress::downKey, juce::KeyPress::rightKey,
                       juce::KeyPress::returnKey });
    }, [&] { return engine().currentFile.filePath == tracks[1].filePath && engine().isPlaying.load() && ! barShows(); }))
        << engine().currentFile.filePath;
}

TEST_F (WindowMenuBarTest, ClearRecentFilesEmptiesBothListsAndHidesTheBar)
{
    session().recentAudioFiles.clear();
    session().recentAudioFiles.addFile (juce::File (tracks[0].filePath));
    session().recentWallpaperFiles.addFile (tmp.file ("wall.png"));
    // Puts both lists into the settings, so that the later check of the stored value depends on
    // the command clearing it.
    session().saveRecentFilesLists();

    const int rebuilds = model->getNumRebuilds();
    EXPECT_TRUE (keyStep ([&]
    {
        korvotest::pressOnPeer (peer(), juce::KeyPress::F10Key);
        // One Down more than the way to Open Recent, which lands on the item after it.
        pressInMenu ({ juce::KeyPress::downKey, juce::KeyPress::downKey, juce::KeyPress::downKey, juce::KeyPress::downKey,
                       juce::KeyPress::returnKey });
    }, [&] { return session().recentAudioFiles.getNumFiles() == 0 && ! barShows(); }));
    EXPECT_EQ (session().recentWallpaperFiles.getNumFiles(), 0);
    EXPECT_EQ (settings()->getValue (SessionManager::recentAudioKey), juce::String());
    // The rebuild is only requested by the state change and may come later, hence the wait.
    EXPECT_TRUE (waitUntil ([&] { return model->getNumRebuilds() > rebuilds; }));
    // Still no track loaded, so the keys didn't pick a recent file by mistake.
    EXPECT_TRUE (engine().currentFile.filePath.isEmpty());
}

TEST_F (WindowMenuBarTest, AltAloneShowsAndHidesWithoutFiringAHotkey)
{
    mc->playFileAtIndex (tracks, 0);
    ASSERT_TRUE (waitUntil ([&] { return engine().isPlaying.load(); }));
    const bool muted = engine().isMuted.load();

    ASSERT_TRUE (keyStep ([&] { tapAlt(); }, [&] { return barShows(); }));
    EXPECT_FALSE (mc->getWindowMenuBar()->isMenuOpen());
    EXPECT_EQ (engine().isMuted.load(), muted);
    // Two taps, because keyStep starts with the bar closed: the first shows it and the second
    // hides it.
    EXPECT_TRUE (keyStep ([&] { tapAlt(); tapAlt(); }, [&] { return ! barShows(); }));

    // Alt held for another key is no tap.
    EXPECT_TRUE (keyStep ([&]
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::altModifier);
        peer().handleModifierKeysChange();
        korvotest::pressOnPeer (peer(), 'x', juce::ModifierKeys::altModifier);
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        peer().handleModifierKeysChange();
    }, [&] { return ! barShows(); }));

    // Escape hides the bar; it is not the stop key then.
    bool shown = false;
    EXPECT_TRUE (keyStep ([&]
    {
        tapAlt();
        // A closed bar alone would prove nothing, as the step begins with one. Recording that it
        // was seen open, afresh on every try, makes the final condition mean that Escape closed
        // it.
        shown = barShows();
        if (shown)
            korvotest::pressOnPeer (peer(), juce::KeyPress::escapeKey);
    }, [&] { return shown && ! barShows(); }));
    EXPECT_TRUE (engine().isPlaying.load());

    // So does a click elsewhere in the window.
    EXPECT_TRUE (keyStep ([&]
    {
        tapAlt();
        shown = barShows();
        korvotest::clickOnPeer (peer(), *window, *mc, mc->getLocalBounds().getCentre());
    }, [&] { return shown && ! barShows(); }));
}

TEST_F (WindowMenuBarTest, TheSearchFieldKeepsItsKeysButF10)
{
    auto& field = mc->getTitleBar()->searchEditor;
    const bool muted = engine().isMuted.load();
    EXPECT_TRUE (keyStep ([&]
    {
        // A repeated try would otherwise leave "mm" in the field, while the condition wants
        // exactly "m".
        field.clear();
        field.grabKeyboardFocus();
        // The text character is passed along with the key code because the editor inserts that
        // character.
        peer().handleKeyPress (juce::KeyPress ('m', {}, 'm'));
        korvotest::pressOnPeer (peer(), juce::KeyPress::F10Key);
    }, [&] { return menuOpen() && field.getText() == "m"; }));
    EXPECT_EQ (engine().isMuted.load(), muted);
    // Sent outside keyStep, which would dismiss the open menu before Escape could do so.
    pressInMenu ({ juce::KeyPress::escapeKey });
    EXPECT_TRUE (waitUntil ([&] { return ! barShows(); }));
    EXPECT_EQ (field.getText(), "m");
}
// A ticked item's tick has its own column: every label of the menu starts where the others do.
TEST_F (WindowMenuBarTest, TickedItemsKeepTheirLabelsInLineWithTheOthers)
{
    mc->playFileAtIndex (tracks, 0);
    ASSERT_TRUE (waitUntil ([&] { return engine().isPlaying.load(); }));
    mc->getMusicLibrary().toggleFavorite (tracks[0].filePath);
    ASSERT_TRUE (mc->getMusicLibrary().isFavorite (tracks[0].filePath));
    engine().setPlaybackMode (PlaybackEngine::RepeatOne);

    ASSERT_TRUE (keyStep ([&]
    {
        tapAlt();
        // The index counts from zero, so this opens the third menu; the bar has to be showing
        // first.
        if (barShows())
            mc->getWindowMenuBar()->getMenuBar().showMenu (2);
    }, [&] { return menuOpen(); }));
    auto* popup = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE (popup, nullptr);

    std::vector<korvotest::DrawnRun> runs;
    korvotest::paintRecorded (*popup, runs);
    std::map<juce::String, int> labelX;
    // Keeps only text starting in the left half of the popup. In a popup 300 wide, a run at 40
    // counts as a label and one at 220 is ignored.
    for (const auto& run : runs)
        if (run.box.getX() < popup->getWidth() / 2)
            labelX[run.text] = run.box.getX();
    // Also guards the loop below: operator[] on a missing "Stop" would insert it with position 0
    // and compare every label with that.
    ASSERT_TRUE (labelX.count (TRANS ("RemoveFromFavorites")) && labelX.count (TRANS ("DisableRepeat")) && labelX.count (TRANS ("Stop")))
        << labelX.size();
    // Two pixels of difference are tolerated: with "Stop" at 40, a label at 42 passes and one at
    // 43 fails.
    for (const auto& [text, x] : labelX)
        EXPECT_NEAR (x, labelX[TRANS ("Stop")], 2) << text;
}
} // namespace windowmenubartest
