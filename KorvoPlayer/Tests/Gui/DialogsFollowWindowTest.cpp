// The dialogs the player lays over its window are windows of their own on the desktop: moved or
// resized, the main window takes them along, and one the user moved keeps where it was put.
#include <gtest/gtest.h>

#include "Gui/ApplicationWindowKit.h"
#include "Support/DesktopUnderWindowManager.h"
#include "UI/DialogManager.h"
#include "UI/TrackList/CreatePlaylistDialog.h"

namespace dialogsfollow_detail
{
using korvotest::runMessageLoopUntil;

// The create-playlist dialog covers the content below the title bar; the add-to-playlist card
// sits on the content's centre.
juce::Rectangle<int> createPlaylistPlace (juce::Rectangle<int> content)
{
    return { content.getX(), content.getY() + 48, content.getWidth(), content.getHeight() - 122 };
}
juce::Rectangle<int> addToPlaylistPlace (juce::Rectangle<int> content, juce::Rectangle<int> card)
{
    return card.withCentre (content.getCentre());
}
} // namespace dialogsfollow_detail

TEST (DialogsOverWindow, FollowTheMainWindowWhenItIsMovedOrResized)
{
    using namespace dialogsfollow_detail;
    if (korvotest::runsItselfOnOwnDesktop ("KORVO_DIALOGS_FOLLOW_CHILD", "1920x1080x24"))
        return;
    korvotest::ApplicationWindowOver app;
    ASSERT_TRUE (app.open());
    ASSERT_TRUE (app.show());
    app.window.setBounds (100, 80, 1400, 900);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return app.window.getBounds() == juce::Rectangle<int> (100, 80, 1400, 900); }, 5000));

    auto& dialogs = *app.mc->getDialogManager();
    dialogs.showCreatePlaylistDialog();
    auto* create = dialogs.getCreatePlaylistDialog();
    ASSERT_NE (create, nullptr);
    MusicFile track;
    track.filePath = app.tmp.file ("music/one.wav").getFullPathName();
    track.fileName = "one.wav";
    dialogs.showAddToPlaylistDialog ({ track });
    ASSERT_EQ (dialogs.getAddToPlaylistDialogs().size(), 1);
    auto* add = dialogs.getAddToPlaylistDialogs().getFirst();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return create->isShowing() && add->isShowing(); }, 10000));
    const auto card = add->getBounds();
    ASSERT_EQ (create->getBounds(), createPlaylistPlace (app.mc->getScreenBounds()));
    ASSERT_EQ (card, addToPlaylistPlace (app.mc->getScreenBounds(), card));

    struct Step
    {
        const char* what;
        juce::Rectangle<int> window;
        juce::Point<int> cardMovedBy; // by the user, before the window moves
    };
    const Step steps[] = {
        { "moved right and down", { 240, 170, 1400, 900 }, {} },
        { "moved back up and left", { 20, 10, 1400, 900 }, {} },
        { "made narrower and shorter", { 60, 40, 1100, 760 }, {} },
        { "made wider, the card moved aside first", { 30, 30, 1500, 950 }, { 70, -40 } },
        { "moved again, the card keeps its offset", { 200, 90, 1500, 950 }, {} },
    };
    juce::Point<int> cardOffset;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        if (! step.cardMovedBy.isOrigin())
        {
            add->setTopLeftPosition (add->getPosition() + step.cardMovedBy);
            ASSERT_TRUE (runMessageLoopUntil ([&] { return add->getPeer() != nullptr && add->getPeer()->getBounds().getPosition() == add->getPosition(); }, 5000));
            cardOffset += step.cardMovedBy;
        }
        app.window.setBounds (step.window);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return app.window.getBounds() == step.window; }, 5000));
        const auto content = app.mc->getScreenBounds();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return create->getBounds() == createPlaylistPlace (app.mc->getScreenBounds()); }, 5000))
            << "create-playlist dialog at " << create->getBounds().toString() << ", window content at " << content.toString();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return add->getBounds() == addToPlaylistPlace (app.mc->getScreenBounds(), card) + cardOffset; }, 5000))
            << "add-to-playlist dialog at " << add->getBounds().toString() << ", window content at " << content.toString();
        EXPECT_TRUE (create->isVisible() && add->isVisible());
    }
    add->exitModalState (0);
}
