// The dialogs the player lays over its window are windows of their own on the desktop: moved or
// resized, the main window takes them along, and one the user moved keeps where it was put.
#include <gtest/gtest.h>

#include <algorithm>

#include "Gui/ApplicationWindowKit.h"
#include "Remote/HttpServer.h"
#include "Remote/RemoteAccess.h"
#include "Support/DesktopUnderWindowManager.h"
#include "UI/CustomTitleBar.h"
#include "UI/DialogManager.h"
#include "UI/TrackList/CreatePlaylistDialog.h"

namespace dialogsfollow_detail
{
using korvotest::runMessageLoopUntil;

// The create-playlist dialog covers the content below the title bar; the add-to-playlist card
// sits on the content's centre.
juce::Rectangle<int> createPlaylistPlace (juce::Rectangle<int> content)
{
    // 48 comes off the top and 122 - 48 = 74 stays free at the bottom: content of 1400 by 900 at
    // (100, 80) gives 1400 by 778 at (100, 128).
    return { content.getX(), content.getY() + 48, content.getWidth(), content.getHeight() - 122 };
}
juce::Rectangle<int> centredOn (juce::Rectangle<int> content, juce::Rectangle<int> card)
{
    // The card's own size is kept and its position alone is derived, so a resized window moves the
    // card without stretching it.
    return card.withCentre (content.getCentre());
}
// The remote-control popup hangs under its title-bar button.
juce::Rectangle<int> underButton (const juce::Component& button, const juce::Component& bar, juce::Rectangle<int> popup)
{
    // The horizontal place comes from the button and the vertical one from the bar's lower edge,
    // with a gap of 2 between them; the popup adds nothing but its size.
    return popup.withPosition (button.getScreenBounds().getCentreX() - 180, bar.getScreenBounds().getBottom() + 2);
}
} // namespace dialogsfollow_detail

TEST (DialogsOverWindow, FollowTheMainWindowWhenItIsMovedOrResized)
{
    using namespace dialogsfollow_detail;
    // True means the test has been handed to a run on the private display. Its 1920 by 1080 holds
    // the window at each step: the furthest one, 1500 by 950 at (200, 90), ends at (1700, 1040).
    if (korvotest::runsItselfOnOwnDesktop ("KORVO_DIALOGS_FOLLOW_CHILD", "1920x1080x24"))
        return;
    korvotest::ApplicationWindowOver app;
    ASSERT_TRUE (app.open());
    ASSERT_TRUE (app.show());
    app.window.setBounds (100, 80, 1400, 900);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return app.window.getBounds() == juce::Rectangle<int> (100, 80, 1400, 900); }, 5000));

    auto& dialogs = *app.mc->getDialogManager();
    // A server others can reach, for the track's download code.
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    // A free port keeps the server from colliding with another one on this machine. The reconnect
    // comes after all three settings, so that it finds them in place.
    settings->setValue (remote::keys::httpPort, korvotest::unusedLoopbackTcpPort());
    settings->setValue (remote::keys::httpEnabled, true);
    settings->setValue (remote::keys::httpLanAccess, true);
    app.mc->getPlaybackEngine().reconnectHttpServer();

    dialogs.showCreatePlaylistDialog();
    auto* create = dialogs.getCreatePlaylistDialog();
    ASSERT_NE (create, nullptr);
    MusicFile track;
    track.filePath = app.tmp.file ("music/one.wav").getFullPathName();
    track.fileName = "one.wav";
    dialogs.showAddToPlaylistDialog ({ track });
    ASSERT_EQ (dialogs.getAddToPlaylistDialogs().size(), 1);
    auto* add = dialogs.getAddToPlaylistDialogs().getFirst();
    auto* bar = app.mc->getTitleBar();
    ASSERT_NE (bar, nullptr);
    bar->remoteControlButton.triggerClick();
    // triggerClick() posts the click, so the popup can exist only after the message loop has run.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return dialogs.getRemoteControlPopup() != nullptr; }, 5000));
    auto* remote = dialogs.getRemoteControlPopup();
    // A machine with no address but loopback shows no download code.
    const bool reachable = remote::getLocalIpAddress() != "127.0.0.1";
    if (reachable)
    {
        dialogs.showDownloadQrCode (track);
        // The token may still be on its way from the keyring: the code follows once it is known.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return dialogs.getQrCodePopup() != nullptr && dialogs.getQrCodePopup()->isShowing(); }, 20000));
    }

    struct Followed
    {
        const char* what;
        juce::Component* dialog;
        // Gives the expected bounds from the content's current place and the bounds the dialog had
        // when first shown; the second supplies the size where the place depends on it.
        std::function<juce::Rectangle<int> (juce::Rectangle<int> content, juce::Rectangle<int> shown)> place;
        bool movedAside; // by the user, in the step that says so
    };
    std::vector<Followed> followed = {
        { "create-playlist dialog", create, [] (auto content, auto) { return createPlaylistPlace (content); }, false },
        { "add-to-playlist dialog", add, centredOn, true },
        { "remote-control popup", remote, [bar] (auto, auto shown) { return underButton (bar->remoteControlButton, *bar, shown); }, false },
    };
    if (reachable)
        followed.push_back ({ "download-code popup", dialogs.getQrCodePopup(), centredOn, false });
    else
        std::cout << "no address but loopback: the download-code popup is not shown here" << std::endl;
    // A dialog's bounds are recorded below as its reference, so each one has to be on screen
    // first.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return std::all_of (followed.begin(), followed.end(), [] (auto& f) { return f.dialog->isShowing(); }); }, 10000));
    std::vector<juce::Rectangle<int>> shown;
    for (auto& f : followed)
    {
        shown.push_back (f.dialog->getBounds());
        EXPECT_EQ (shown.back(), f.place (app.mc->getScreenBounds(), shown.back())) << f.what;
    }

    struct Step
    {
        const char* what;
        juce::Rectangle<int> window;
        juce::Point<int> movedAsideBy; // before the window moves
    };
    // The fourth step shifts the card before the window changes. The fifth shifts nothing but
    // still expects (70, -40) from the centre, which shows that the offset outlives a further
    // move.
    const Step steps[] = {
        { "moved right and down", { 240, 170, 1400, 900 }, {} },
        { "moved back up and left", { 20, 10, 1400, 900 }, {} },
        { "made narrower and shorter", { 60, 40, 1100, 760 }, {} },
        { "made wider, the card moved aside first", { 30, 30, 1500, 950 }, { 70, -40 } },
        { "moved again, the card keeps its offset", { 200, 90, 1500, 950 }, {} },
    };
    juce::Point<int> asideOffset;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        if (! step.movedAsideBy.isOrigin())
        {
            for (auto& f : followed)
                if (f.movedAside)
                {
                    f.dialog->setTopLeftPosition (f.dialog->getPosition() + step.movedAsideBy);
                    // The native window must have arrived at the new place before the main window
                    // moves, or the two moves would overlap.
                    ASSERT_TRUE (runMessageLoopUntil ([&] { return f.dialog->getPeer() != nullptr && f.dialog->getPeer()->getBounds().getPosition() == f.dialog->getPosition(); }, 5000));
                }
            asideOffset += step.movedAsideBy;
        }
        app.window.setBounds (step.window);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return app.window.getBounds() == step.window; }, 5000));
        const auto content = app.mc->getScreenBounds();
        for (size_t i = 0; i < followed.size(); ++i)
        {
            const auto& f = followed[i];
            const auto offset = f.movedAside ? asideOffset : juce::Point<int>();
            // The place is worked out anew on each round of the wait, because the content's screen
            // position may still be settling; `content` above serves the failure message alone.
            EXPECT_TRUE (runMessageLoopUntil ([&] { return f.dialog->getBounds() == f.place (app.mc->getScreenBounds(), shown[i]) + offset; }, 5000))
                << f.what << " at " << f.dialog->getBounds().toString() << ", window content at " << content.toString();
            EXPECT_TRUE (f.dialog->isVisible()) << f.what;
        }
    }
    // The popups and the modal card are closed while the window they belong to still exists.
    if (reachable)
        dialogs.getQrCodePopup()->close();
    remote->close();
    add->exitModalState (0);
}
