#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/TrackList/PlaylistsPageComponent.h"

// A card's menu or rename dialog is modal: while it is up no mouse exit reaches the card. A card
// the pointer left that way stayed lit, its play and menu buttons showing and taking clicks,
// until the pointer happened to cross it again.
TEST (PlaylistCardHover, ACardThePointerLeftWhileSomethingWasModalSettles)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    juce::Component holder;
    PlaylistsPageComponent::PlaylistCard card;
    PlaylistsPageComponent::PlaylistInfo info;
    info.id = "p1";
    info.name = "Mix";
    info.isUserPlaylist = true;
    card.setInfo (info);
    holder.addAndMakeVisible (card);
    korvotest::ComponentWindow shown (holder, { 900, 500 }, "Cards");
    card.setBounds (20, 20, 432, 243);
    auto* peer = shown.window.getPeer();
    ASSERT_NE (peer, nullptr);
    auto moveTo = [&] (juce::Point<int> inHolder)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, shown.window.getLocalPoint (&holder, inHolder).toFloat(),
                                juce::ModifierKeys(), juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };

    moveTo ({ 700, 400 });
    moveTo (card.getBounds().getCentre());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return card.getHoverProgress() == 1.0f; }, 5000));

    juce::Component modal;
    modal.setSize (10, 10);
    modal.addToDesktop (0);
    modal.setVisible (true);
    modal.enterModalState (false);
    moveTo ({ 700, 400 });
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return card.getHoverProgress() == 0.0f; }, 5000));
    bool intercepts = true, children = true;
    card.getPlayButton().getInterceptsMouseClicks (intercepts, children);
    EXPECT_FALSE (intercepts);
    modal.exitModalState (0);
    modal.removeFromDesktop();
}
