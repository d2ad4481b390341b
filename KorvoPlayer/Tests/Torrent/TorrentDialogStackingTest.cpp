#include <gtest/gtest.h>

#include "Platform/X11ClientWindows.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/TestUtil.h"
#include "UI/Torrent/TorrentDownloadDialog.h"
#include "UI/Torrent/TorrentDownloadsWindow.h"
#include "UI/Torrent/TorrentUiHooks.h"
#include "Utils/Downloads/TorrentDownloadManager.h"

// The download dialog and the message box in front of it under a window manager: the box has
// to stay reachable when another of the player's windows comes forward.
namespace torrentdialogstacking
{
constexpr const char* desktopFlag = "KORVO_TORRENT_DIALOG_STACKING_DESKTOP";

juce::AlertWindow* showingAlert()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)); box != nullptr && box->isShowing())
            return box;
    return nullptr;
}

// The window manager's stacking place of the window of the component's size (the windows here
// differ in size; their places can lag behind while the frames settle); -1 when it lists none.
int stackIndexOf (juce::Component& window)
{
    const auto stack = PlatformUtils::clientWindowsInStackingOrder();
    for (size_t i = 0; i < stack.size(); ++i)
        if (stack[i].bounds.getWidth() == window.getWidth() && stack[i].bounds.getHeight() == window.getHeight())
            return (int) i;
    return -1;
}

juce::String describeStack()
{
    juce::StringArray out;
    for (const auto& w : PlatformUtils::clientWindowsInStackingOrder())
        out.add (w.bounds.toString());
    return out.joinIntoString (" | ");
}

juce::TextButton* buttonOf (juce::Component& parent, const juce::String& text)
{
    for (auto* c : parent.getChildren())
    {
        if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getButtonText() == text)
            return b;
        if (auto* inner = buttonOf (*c, text))
            return inner;
    }
    return nullptr;
}

void moveTo (juce::Point<int> screen)
{
    korvotest::runShell ("xdotool mousemove " + juce::String (screen.x) + " " + juce::String (screen.y));
}

void clickAt (juce::Point<int> screen)
{
    korvotest::runShell ("xdotool mousemove " + juce::String (screen.x) + " " + juce::String (screen.y) + " click 1");
}

// A quiet manager of the test's own and the downloads window over it; the dialogs close first.
struct DownloadsRig
{
    DownloadsRig()
    {
        TorrentDownloadManager::Config config;
        config.resumeFile = tmp.file ("torrent_resume.json");
        config.bootstrapTrackers = [] { return std::vector<std::string> {}; };
        manager = std::make_unique<TorrentDownloadManager> (config);
        torrentui::setManagerForTesting (manager.get());
        window = std::make_unique<TorrentDownloadsWindow>();
    }
    ~DownloadsRig()
    {
        closeTorrentDialogs();
        window.reset();
        torrentui::setManagerForTesting (nullptr);
        manager.reset();
    }

    // Waits until the window manager has framed the window. The first window of this fresh
    // process, shown the moment the window manager is up, is at times left unmapped (1 x 1 at
    // the origin); shown again, it comes.
    bool framed()
    {
        if (korvotest::runMessageLoopUntil ([&] { return stackIndexOf (*window) >= 0; }, 3000))
            return true;
        window->setVisible (false);
        window->setVisible (true);
        return korvotest::runMessageLoopUntil ([&] { return stackIndexOf (*window) >= 0; }, 20000);
    }

    korvotest::TempDir tmp;
    std::unique_ptr<TorrentDownloadManager> manager;
    std::unique_ptr<TorrentDownloadsWindow> window;
};
} // namespace torrentdialogstacking

namespace tds = torrentdialogstacking;

// The new-task prompt given a magnet link and a line of junk opens the download dialog and the
// box that counts the skipped line. When the user clicks the downloads window behind them, the
// box stays in front of the dialog and takes its click, and the dialog answers again after it.
TEST (TorrentDialogStacking, TheBoxInFrontOfTheDialogStaysInFrontWhenTheDownloadsWindowIsClicked)
{
    if (korvotest::runsItselfOnOwnDesktop (tds::desktopFlag, "1600x900x24", { "xdotool" }))
        return;

    tds::DownloadsRig rig;
    auto& downloads = rig.window;
    ASSERT_TRUE (rig.framed()) << "the window manager never framed the downloads window (stack " << tds::describeStack() << ")";

    showTorrentNewTaskPrompt();
    auto* prompt = activeTorrentNewTaskPrompt();
    ASSERT_NE (prompt, nullptr);
    prompt->getEditor().setText ("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567\nnot a source", false);
    prompt->refreshFromText();
    prompt->tryStart();

    ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return tds::showingAlert() != nullptr && activeTorrentDownloadDialog() != nullptr; }, 20000));
    juce::Component::SafePointer<juce::Component> box (tds::showingAlert());
    juce::Component::SafePointer<juce::Component> dialog (activeTorrentDownloadDialog()->getTopLevelComponent());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return box != nullptr && dialog != nullptr && tds::stackIndexOf (*box) > tds::stackIndexOf (*dialog); }, 20000))
        << "the box never came up in front of the dialog";

    // The user clicks the downloads window beside the dialog.
    tds::clickAt (downloads->getScreenBounds().getTopLeft() + juce::Point<int> (40, 200));

    // The restacking takes the window manager a moment: the box has to be in front and stay there.
    auto inFrontSince = juce::Time::getMillisecondCounter();
    const bool settled = korvotest::runMessageLoopUntil (
        [&]
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (box == nullptr || dialog == nullptr || tds::stackIndexOf (*box) <= tds::stackIndexOf (*dialog))
                inFrontSince = now;
            return now - inFrontSince >= 1500;
        },
        20000);
    ASSERT_TRUE (settled) << "the dialog stayed in front of the box";

    ASSERT_TRUE (box != nullptr && dialog != nullptr);
    auto* ok = tds::buttonOf (*box, TRANS ("OK"));
    ASSERT_NE (ok, nullptr);
    tds::clickAt (ok->getScreenBounds().getCentre());
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return box == nullptr || ! box->isShowing(); }, 10000)) << "the box took no click";

    auto* cancel = tds::buttonOf (*dialog, TRANS ("TorrentDlCancel"));
    ASSERT_NE (cancel, nullptr);
    tds::clickAt (cancel->getScreenBounds().getCentre());
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([] { return activeTorrentDownloadDialog() == nullptr; }, 10000)) << "the dialog took no click";
}

// A row's menu chosen from with the pointer off the row (the menu covers the row's lower edge
// and what lies below it): the row loses its highlight once the pointer has gone, as the other
// rows do.
TEST (TorrentDownloadsRows, ARowWhoseMenuWasUsedLosesItsHighlightWhenThePointerHasLeft)
{
    if (korvotest::runsItselfOnOwnDesktop (tds::desktopFlag, "1600x900x24", { "xdotool" }))
        return;

    tds::DownloadsRig rig;
    ASSERT_TRUE (rig.framed()) << "the window manager never framed the downloads window (stack " << tds::describeStack() << ")";
    const auto out = rig.tmp.file ("out");
    ASSERT_TRUE (out.createDirectory());
    // No tracker, no cache, no DHT: the task fails at once and its card stays.
    ASSERT_TRUE (rig.manager->startMagnetDownload ("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Mix", out, {}, false,
                                                   nullptr, nullptr, nullptr)
                     .isNotEmpty());
    auto& list = rig.window->getList();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return list.cards.size() == 1 && list.cards[0]->snapshot.state == "failed"; }, 20000));
    juce::Component::SafePointer<TorrentRowBase> card (list.cards[0]);

    // Pressed near its lower edge, the menu comes up over the edge and the list below it.
    const auto row = card->getScreenBounds();
    const juce::Point<int> press (row.getX() + 300, row.getY() + 70);
    tds::moveTo (press.translated (0, -20));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return card != nullptr && card->hovered; }, 10000)) << "the row took no highlight";
    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();
    tds::moveTo (press);
    korvotest::runShell ("xdotool click 3");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return juce::Desktop::getInstance().getNumComponents() > windowsBefore; }, 10000))
        << "no menu came up";
    // Onto an item below the row, and the menu closes there.
    tds::moveTo (press.translated (30, 30));
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return juce::Desktop::getInstance().getNumComponents() == windowsBefore; }, 10000));
    ASSERT_TRUE (card != nullptr && ! card->getScreenBounds().contains (press.translated (30, 30)));

    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return card != nullptr && ! card->hovered; }, 10000))
        << "the row stayed highlighted with the pointer below it";
}
