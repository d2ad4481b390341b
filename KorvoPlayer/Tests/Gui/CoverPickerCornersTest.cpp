#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "Platform/X11ClientWindows.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/GeneratedTrackLibrary.h"
#include "UI/DialogManager.h"
#include "UI/PageManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/TrackList/CoverPickerDialog.h"
#include "UI/TrackList/CreatePlaylistDialog.h"
#include "UI/TrackList/PlaylistsPageComponent.h"

using korvotest::runMessageLoopUntil;

// The cover picker is rounded where a compositor shows the desktop through its window's clear
// corners; without one those corners come out black on the screen, so the window is opaque and
// its corners wear the panel. Both ways the real window opens it.
TEST (CoverPickerWindow, PaintsItsCornersWhereNoCompositorRuns)
{
    if (korvotest::runsItselfOnOwnDesktop ("KORVO_COVER_PICKER_CORNERS_CHILD", "1600x1000x24"))
        return;
    korvotest::TempDir tmp;
    korvotest::PlainMainWindow shown (tmp.file ("data"), { 1400, 900 });
    ASSERT_TRUE (shown.ready());
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*shown.mc));
    auto& library = shown.mc->getMusicLibrary();
    ASSERT_TRUE (korvotest::fillGeneratedLibrary (library, 22, true));
    const bool rounded = PlatformUtils::isCompositorRunning();

    auto* dialogs = shown.mc->getDialogManager();
    shown.mc->getPageManager()->showPageForView (MainView::Playlists); // the page is made when first shown
    auto* page = dynamic_cast<PlaylistsPageComponent*> (shown.mc->getPageManager()->getPage (PageManager::Slot::Playlists));
    ASSERT_NE (page, nullptr);
    const auto id = library.createPlaylist ("Mix", {});
    library.addTracksToPlaylist (id, { korvotest::generatedTrack (0).filePath, korvotest::generatedTrack (11).filePath });

    struct Case
    {
        const char* how;
        std::function<CoverPickerDialog*()> open, current;
    };
    CreatePlaylistDialog* dialog = nullptr;
    const Case cases[] = {
        { "create-playlist dialog",
          [&]() -> CoverPickerDialog*
          {
              dialogs->showCreatePlaylistDialog();
              dialog = dialogs->getCreatePlaylistDialog();
              if (dialog == nullptr || ! runMessageLoopUntil ([&] { return dialog->isShowing() && dialog->getPeer() != nullptr; }, 10000))
                  return nullptr;
              dialog->toggleCandidate (0);
              dialog->toggleCandidate (1);
              EXPECT_EQ (dialog->getNumSelectedRows(), 2);
              EXPECT_TRUE (dialog->chooseCoverButton.isEnabled());
              dialog->chooseCoverButton.triggerClick(); // answered on a later message
              runMessageLoopUntil ([&] { return dialog->coverPicker != nullptr; }, 10000);
              return dialog->coverPicker.get();
          },
          [&] { return dialog->coverPicker.get(); } },
        { "playlists page", [&] { page->showChangeCoverDialog (id); return page->getCoverPicker(); },
          [&] { return page->getCoverPicker(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        auto* picker = c.open();
        ASSERT_NE (picker, nullptr);
        ASSERT_TRUE (picker->isOnDesktop());
        EXPECT_EQ (picker->isOpaque(), ! rounded);
        const auto shot = picker->createComponentSnapshot (picker->getLocalBounds(), true, 1.0f);
        const int w = shot.getWidth(), h = shot.getHeight();
        const auto face = shot.getPixelAt (w / 2, 8);
        if (! rounded)
        {
            EXPECT_EQ (face.getAlpha(), 255);
            // The light panel the dialog under it would show through, not a translucent one over black.
            EXPECT_NEAR (face.getBrightness(), Theme::Colours::dialogBackground.getBrightness(), 0.05f) << face.toDisplayString (true);
        }
        // Each corner pixel, and the panel two pixels in from it, inside the edge line (clear
        // there too when the window is rounded).
        for (const auto corner : { juce::Point<int> (0, 0), { w - 1, 0 }, { 0, h - 1 }, { w - 1, h - 1 } })
        {
            const auto inside = corner + juce::Point<int> (corner.x == 0 ? 2 : -2, corner.y == 0 ? 2 : -2);
            const auto px = shot.getPixelAt (corner.x, corner.y), in = shot.getPixelAt (inside.x, inside.y);
            if (rounded)
            {
                EXPECT_EQ (px.getAlpha(), 0) << corner.toString();
                continue;
            }
            EXPECT_EQ (px.getAlpha(), 255) << corner.toString();
            EXPECT_EQ (in.getAlpha(), 255) << inside.toString();
            for (const auto channel : { &juce::Colour::getRed, &juce::Colour::getGreen, &juce::Colour::getBlue })
                EXPECT_NEAR ((in.*channel)(), (face.*channel)(), 24) << inside.toString() << " " << in.toDisplayString (true);
        }
        picker->getCancelButton().triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return c.current() == nullptr; }, 10000));
    }
}
