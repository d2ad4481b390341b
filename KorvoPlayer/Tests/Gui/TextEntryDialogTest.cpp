// The small dialogs that ask for one name, typed into as a user does: the keys go to the X window
// the window manager focused, so they run under openbox on a display of the test's own.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "Library/CoverManager.h"
#include "Library/LibraryDatabase.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/GeneratedTrackLibrary.h"
#include "Support/TestUtil.h"
#include "UI/DialogManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/TrackList/CreatePlaylistDialog.h"
#include "UI/TrackList/PlaylistsPageComponent.h"

using korvotest::runMessageLoopUntil;

// Named after the file: other files that share its unity batch have helpers of the same names.
namespace textentrydialogtest
{
constexpr const char* childFlag = "KORVO_TEXT_ENTRY_DIALOG_CHILD";

using korvotest::focusedXWindowId;
using korvotest::xWindowIdOf;

// A framed window of the player's kind holding the playlists page, focused by the window manager.
struct PageOnDesktop
{
    korvotest::TempDir tmp;
    MusicLibrary lib;
    CoverManager covers;
    juce::Component window;
    PlaylistsPageComponent page;

    PageOnDesktop()
    {
        EXPECT_TRUE (lib.openDatabase (tmp.file ("library.db")));
        EXPECT_TRUE (korvotest::fillGeneratedLibrary (lib, 11, true));
        page.musicLibrary = &lib;
        page.coverManager = &covers;
        window.setOpaque (true);
        window.setWantsKeyboardFocus (true);
        window.addAndMakeVisible (page);
        window.setBounds (100, 80, 1200, 760);
        page.setBounds (window.getLocalBounds());
        window.addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
        window.setVisible (true);
        window.toFront (true);
    }
    ~PageOnDesktop()
    {
        page.waitForCoverJobs (60000);
        window.removeFromDesktop();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
};

juce::AlertWindow* openDialog()
{
    juce::AlertWindow* dialog = nullptr;
    runMessageLoopUntil ([&]
    {
        dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        return dialog != nullptr;
    }, 5000);
    return dialog;
}

// The rename dialog takes the keys at once: its name, selected whole, is replaced by what is
// typed, Return renames and Escape keeps the name; either way the keyboard goes back to the window.
TEST (TextEntryDialog, RenameTakesTheTypedNameUnderAWindowManager)
{
    if (korvotest::runsItselfOnOwnDesktop (childFlag, "1600x900x24", { "xdotool" }))
        return;

    PageOnDesktop desk;
    const auto id = desk.lib.createPlaylist ("Mix", {});
    ASSERT_TRUE (runMessageLoopUntil ([&] { return focusedXWindowId() == xWindowIdOf (desk.window); }, 10000)) << "the window manager gave the window no focus";

    struct Case { const char* typed; const char* key; const char* expected; };
    for (const auto& c : { Case { "Night", "Return", "Night" }, Case { "Zzz", "Escape", "Night" }, Case { "Dawn", "KP_Enter", "Dawn" } })
    {
        SCOPED_TRACE (juce::String (c.typed) + " " + c.key);
        const auto before = desk.lib.getUserPlaylists()[0].name;
        desk.page.handlePlaylistMenuChoice (1, id, before);
        auto* dialog = openDialog();
        ASSERT_NE (dialog, nullptr);
        juce::Component::SafePointer<juce::Component> open (dialog);
        // A user types once the window shows, framed and focused.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return focusedXWindowId() == xWindowIdOf (*dialog); }, 10000)) << "the dialog got no focus";
        korvotest::runShell (juce::String ("xdotool type --delay 30 ") + c.typed + " && xdotool key " + c.key);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return open == nullptr; }, 10000))
            << "the dialog stayed open; its field holds \"" << (open != nullptr ? dialog->getTextEditorContents ("name") : juce::String()) << "\"";
        EXPECT_EQ (desk.lib.getUserPlaylists()[0].name, juce::String (c.expected));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return focusedXWindowId() == xWindowIdOf (desk.window); }, 10000)) << "the keyboard stayed away from the window";
        EXPECT_TRUE (runMessageLoopUntil ([&] { return desk.window.hasKeyboardFocus (true); }, 5000));
    }
}

// Keys that reach the rename dialog before the message loop has caught up with its opening (a
// busy loop, a user typing at once) are kept: what was posted when the field was filled does not
// put the old name back over them.
TEST (TextEntryDialog, KeysTypedBeforeTheLoopCatchesUpAreKept)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    PageOnDesktop desk;
    const auto id = desk.lib.createPlaylist ("Mix", {});

    struct Case { const char* typed; bool confirm; const char* expected; };
    for (const auto& c : { Case { "Night", true, "Night" }, Case { "Zzz", false, "Night" } })
    {
        SCOPED_TRACE (c.typed);
        // Nothing runs the loop from here until the keys are in.
        desk.page.handlePlaylistMenuChoice (1, id, desk.lib.getUserPlaylists()[0].name);
        auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (dialog, nullptr);
        auto* field = dialog->getTextEditor ("name");
        ASSERT_NE (field, nullptr);
        if (! field->hasKeyboardFocus (false))
            field->grabKeyboardFocus(); // without a window manager the X focus is given at once
        ASSERT_TRUE (field->hasKeyboardFocus (false));
        auto* peer = dialog->getPeer();
        ASSERT_NE (peer, nullptr);
        for (auto ch : juce::String (c.typed))
            peer->handleKeyPress (juce::KeyPress ((int) ch, {}, ch));
        ASSERT_EQ (field->getText(), juce::String (c.typed));

        juce::Component::SafePointer<juce::Component> open (dialog);
        peer->handleKeyPress (juce::KeyPress (c.confirm ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return open == nullptr; }, 10000));
        EXPECT_EQ (desk.lib.getUserPlaylists()[0].name, juce::String (c.expected));
    }
}

// The create-playlist dialog, a window the player focuses itself, takes the name typed as soon
// as it shows; control+Return saves it and the keyboard goes back to the main window.
TEST (TextEntryDialog, CreatePlaylistTakesTheTypedNameUnderAWindowManager)
{
    if (korvotest::runsItselfOnOwnDesktop (childFlag, "1600x900x24", { "xdotool" }))
        return;

    korvotest::TempDir tmp;
    // A library folder keeps the welcome panel away.
    ASSERT_TRUE (tmp.file ("Music").createDirectory());
    {
        LibraryDatabase db;
        ASSERT_TRUE (db.open (tmp.file ("data").getChildFile ("library.db")));
        db.saveFolders ({ tmp.file ("Music") });
    }
    juce::File previousData;
    auto mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
    ASSERT_NE (mc, nullptr);
    mc->setTopLeftPosition (60, 40);
    mc->addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
    mc->setVisible (true);
    mc->toFront (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return focusedXWindowId() == xWindowIdOf (*mc); }, 10000)) << "the window manager gave the window no focus";
    auto& lib = mc->getMusicLibrary();

    // Twice: the second showing reuses the dialog the first one made.
    for (const char* name : { "Road Trip", "Night Drive" })
    {
        SCOPED_TRACE (name);
        const auto before = lib.getUserPlaylists().size();
        mc->getDialogManager()->showCreatePlaylistDialog();
        auto* dialog = mc->getDialogManager()->getCreatePlaylistDialog();
        ASSERT_NE (dialog, nullptr);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return focusedXWindowId() == xWindowIdOf (*dialog); }, 10000)) << "the dialog got no focus";
        korvotest::runShell (juce::String ("xdotool type --delay 30 '") + name + "' && xdotool key ctrl+Return");
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! dialog->isVisible(); }, 10000))
            << "the dialog stayed open; its name field holds \"" << dialog->nameEditor.getText() << "\"";
        ASSERT_EQ (lib.getUserPlaylists().size(), before + 1);
        EXPECT_EQ (lib.getUserPlaylists().getLast().name, juce::String (name));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return focusedXWindowId() == xWindowIdOf (*mc); }, 10000)) << "the keyboard stayed away from the window";
        EXPECT_TRUE (runMessageLoopUntil ([&] { return mc->hasKeyboardFocus (true); }, 5000));
    }
    mc->removeFromDesktop();
    korvotest::closeWindowOver (mc, previousData);
}
} // namespace textentrydialogtest
