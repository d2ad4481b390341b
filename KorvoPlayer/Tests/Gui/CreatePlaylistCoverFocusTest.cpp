#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "Support/GeneratedTrackLibrary.h"
#include "UI/DialogManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/TrackList/CoverPickerDialog.h"
#include "UI/TrackList/CreatePlaylistDialog.h"

namespace createplaylist_cover_focus
{
bool holdsTheKeyboard (juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer != nullptr && peer->isFocused() && c.hasKeyboardFocus (true);
}

// The real window's create-playlist dialog, shown, with two tracks picked so that a cover can be
// chosen; null when it did not come up.
CreatePlaylistDialog* shownWithTwoTracks (korvotest::PlainMainWindow& shown)
{
    // The welcome panel of a first start comes up late on a busy machine and takes the keyboard.
    if (! korvotest::closeOfferedWelcomePanel (*shown.mc) || ! korvotest::fillGeneratedLibrary (shown.mc->getMusicLibrary(), 22, true))
        return nullptr;
    auto* dialogs = shown.mc->getDialogManager();
    dialogs->showCreatePlaylistDialog();
    auto* dialog = dialogs->getCreatePlaylistDialog();
    if (dialog == nullptr || ! korvotest::runMessageLoopUntil ([&] { return dialog->isShowing() && dialog->getPeer() != nullptr; }, 10000))
        return nullptr;
    dialog->toggleCandidate (0);
    dialog->toggleCandidate (1);
    return dialog->chooseCoverButton.isEnabled() ? dialog : nullptr;
}
} // namespace createplaylist_cover_focus

// The create-playlist dialog of the real window gets the keyboard back when its cover picker
// closes, by Escape or by a chosen cover, so that the keys typed next are the dialog's. Before,
// the keyboard went wherever the desktop put it: in the player, the main window, where the next
// Escape (meant for the dialog) stopped the music.
TEST (CreatePlaylistDialog, ClosingTheCoverPickerGivesTheKeyboardBackToTheDialog)
{
    using namespace createplaylist_cover_focus;
    using korvotest::runMessageLoopUntil;
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display for keyboard focus";
    korvotest::TempDir tmp;
    korvotest::PlainMainWindow shown (tmp.file ("data"), { 1400, 900 });
    ASSERT_TRUE (shown.ready());
    auto* dialog = shownWithTwoTracks (shown);
    ASSERT_NE (dialog, nullptr);

    struct Case
    {
        const char* how;
        std::function<void (CoverPickerDialog&)> close;
    };
    const Case cases[] = {
        { "Escape", [] (CoverPickerDialog& p) { korvotest::pressOnPeer (*p.getPeer(), juce::KeyPress::escapeKey); } },
        { "a cover clicked", [] (CoverPickerDialog& p)
          {
              auto* cell = p.getCell (0);
              ASSERT_NE (cell, nullptr);
              korvotest::clickOnPeer (*p.getPeer(), p, *cell, cell->getLocalBounds().getCentre());
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        auto& button = dialog->chooseCoverButton;
        korvotest::clickOnPeer (*dialog->getPeer(), *dialog, button, button.getLocalBounds().getCentre());
        CoverPickerDialog* picker = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&] { picker = dialog->coverPicker.get(); return picker != nullptr && holdsTheKeyboard (*picker); }, 10000));
        c.close (*picker);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return dialog->coverPicker == nullptr; }, 5000));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return holdsTheKeyboard (*dialog); }, 5000)) << "the keyboard did not come back to the dialog";
    }
}

// The cover picker is a window of its own: when the create-playlist dialog is cancelled while the
// picker shows, the picker goes with it. Before, it stayed over whatever page the user went to.
TEST (CreatePlaylistDialog, TheCoverPickerLeavesWithTheDialog)
{
    using namespace createplaylist_cover_focus;
    using korvotest::runMessageLoopUntil;
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display for the picker's window";
    korvotest::TempDir tmp;
    korvotest::PlainMainWindow shown (tmp.file ("data"), { 1400, 900 });
    ASSERT_TRUE (shown.ready());
    auto* dialog = shownWithTwoTracks (shown);
    ASSERT_NE (dialog, nullptr);
    dialog->chooseCoverButton.triggerClick(); // answered on a later message
    ASSERT_TRUE (runMessageLoopUntil ([&] { return dialog->coverPicker != nullptr && dialog->coverPicker->isOnDesktop(); }, 10000));
    dialog->cancelButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! dialog->isVisible(); }, 10000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return dialog->coverPicker == nullptr; }, 5000)) << "the cover picker stayed on the desktop";
}
