#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "Library/CoverManager.h"
#include "UI/Controls/NotificationManager.h"
#include "Support/GeneratedTrackLibrary.h"
#include "Support/TestUtil.h"
#include "UI/DialogManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/TrackList/CreatePlaylistDialog.h"
#include "UI/TrackList/PlaylistsPageComponent.h"
#include "Utils/AppPaths.h"
#include "UI/SettingsPanel.h"
#include "UI/WindowGeometry.h"

using korvotest::runMessageLoopUntil;

namespace
{
juce::StringArray list (std::initializer_list<juce::String> items)
{
    juce::StringArray out;
    for (const auto& i : items)
        out.add (i);
    return out;
}

struct Saved
{
    int calls = 0;
    juce::String name, description, coverKey;
    juce::StringArray paths;
};

// A dialog over a generated library of 66 tracks (albums of 11 with covers gen0..gen5) in
// /library/Music, plus three tracks in the sibling folder /library/MusicBox.
struct DialogRig
{
    korvotest::TempDir tmp;
    MusicLibrary lib;
    CoverManager covers;
    CreatePlaylistDialog dialog;
    Saved saved;
    int closes = 0;

    DialogRig()
    {
        EXPECT_TRUE (lib.openDatabase (tmp.file ("library.db")));
        EXPECT_TRUE (korvotest::fillGeneratedLibrary (lib, 66, true));
        juce::Array<MusicFile> sibling;
        for (int i = 0; i < 3; ++i)
            sibling.add (korvotest::generatedTrack (100 + i, "/library/MusicBox"));
        EXPECT_TRUE (lib.database->upsertTracks (sibling));
        lib.setLibraryFolders ({ juce::File ("/library/Music"), juce::File ("/library/MusicBox") });

        dialog.musicLibrary = &lib;
        dialog.coverManager = &covers;
        dialog.onSave = [this] (const juce::String& n, const juce::String& d, const juce::StringArray& p, const juce::String& k)
        {
            ++saved.calls;
            saved.name = n, saved.description = d, saved.paths = p, saved.coverKey = k;
        };
        dialog.onClose = [this] { ++closes; };
        dialog.importCombo.addItem ("Music", 1);
        dialog.importCombo.addItem ("MusicBox", 2);
        dialog.setSize (1440, 900);
        dialog.updateSelectionState();
        dialog.applyFilter();
    }

    ~DialogRig()
    {
        dialog.removeFromDesktop();
        runMessageLoopUntil ([] { return false; }, 10);
    }

    int rowOf (const juce::String& path) const
    {
        for (int i = 0; i < dialog.filteredTracks.size(); ++i)
            if (dialog.filteredTracks.getReference (i).filePath == path)
                return i;
        return -1;
    }

    // Typed text: the change notice is posted, so the list follows once the loop has run.
    void search (const juce::String& text)
    {
        dialog.searchEditor.setText (text, true);
        runMessageLoopUntil ([] { return false; }, 20);
    }

    juce::StringArray selectedPaths() const
    {
        juce::StringArray p;
        for (const auto& t : dialog.selectedTracks)
            p.add (t.filePath);
        return p;
    }
};

// A key goes to the focused component first, then up through its parents until one takes it.
bool press (juce::Component& focused, const juce::KeyPress& key)
{
    for (auto* c = &focused; c != nullptr; c = c->getParentComponent())
        if (c->keyPressed (key))
            return true;
    return false;
}

juce::String track (int i) { return korvotest::generatedTrack (i).filePath; }
} // namespace

TEST (CreatePlaylistDialog, SaveTrimsTheTextsAndRefusesABlankName)
{
    DialogRig rig;
    struct Case
    {
        juce::String name, description;
        bool saves;
        juce::String savedName, savedDescription;
    };
    const Case cases[] = {
        { "   ", "desc", false, {}, {} },
        { "", "", false, {}, {} },
        { "  Road Trip  ", "  long drive ", true, "Road Trip", "long drive" },
        { "x", "", true, "x", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("'" + c.name + "'");
        const int before = rig.saved.calls;
        rig.dialog.nameEditor.setText (c.name, false);
        rig.dialog.descriptionEditor.setText (c.description, false);
        rig.dialog.savePlaylist();
        ASSERT_EQ (rig.saved.calls, before + (c.saves ? 1 : 0));
        if (c.saves)
        {
            EXPECT_EQ (rig.saved.name, c.savedName);
            EXPECT_EQ (rig.saved.description, c.savedDescription);
            EXPECT_TRUE (rig.saved.paths.isEmpty()); // no songs is allowed: an empty list
            EXPECT_TRUE (rig.saved.coverKey.isEmpty());
        }
    }
    EXPECT_EQ (rig.closes, 0); // the dialog never closes itself
}

TEST (CreatePlaylistDialog, KeysSaveMoveOnAndClose)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display for keyboard focus";
    DialogRig rig;
    rig.dialog.addToDesktop (0);
    rig.dialog.setVisible (true);
    rig.dialog.nameEditor.setText ("Mix", false);

    // Plain Return in the name field moves on to the description (the editor posts its Return
    // notice); there it does nothing.
    EXPECT_TRUE (korvotest::focusStep (rig.dialog, [&rig]
    {
        rig.dialog.nameEditor.grabKeyboardFocus();
        press (rig.dialog.nameEditor, juce::KeyPress (juce::KeyPress::returnKey));
    }, [&rig] { return rig.dialog.descriptionEditor.hasKeyboardFocus (false); }));
    press (rig.dialog.descriptionEditor, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (rig.saved.calls, 0);
    EXPECT_EQ (rig.dialog.descriptionEditor.getText(), "");

    // Control+Return passes through a text field and saves.
    EXPECT_TRUE (press (rig.dialog.descriptionEditor, juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_EQ (rig.saved.calls, 1);
    EXPECT_EQ (rig.saved.name, "Mix");

    // A blank name: the save is refused and the name field takes the focus.
    rig.dialog.nameEditor.setText ("  ", false);
    rig.dialog.descriptionEditor.grabKeyboardFocus();
    press (rig.dialog.descriptionEditor, juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ (rig.saved.calls, 1);
    EXPECT_TRUE (rig.dialog.nameEditor.hasKeyboardFocus (false));

    // Escape reaches the dialog only when no field takes it; plain Return is not the dialog's.
    EXPECT_TRUE (rig.dialog.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (rig.closes, 1);
    EXPECT_FALSE (rig.dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FALSE (rig.dialog.keyPressed (juce::KeyPress ('a')));
    rig.dialog.onClose = nullptr;
    EXPECT_TRUE (rig.dialog.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
}

TEST (CreatePlaylistDialog, FiltersAndSearchPickTheCandidates)
{
    DialogRig rig;
    EXPECT_EQ (rig.dialog.filteredTracks.size(), 69);
    rig.lib.addFavorite (track (3));  // "Prism Blue 3"
    rig.lib.addFavorite (track (20)); // another title

    // Under All the trimmed, lower-cased text goes to the library search.
    rig.search ("  PRISM BLUE 3 ");
    juce::Array<MusicFile> expected;
    rig.lib.searchTracks ("prism blue 3", 10000, expected);
    ASSERT_FALSE (expected.isEmpty());
    ASSERT_EQ (rig.dialog.filteredTracks.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (rig.dialog.filteredTracks[i].filePath, expected[i].filePath);

    // Another filter keeps the text and matches title, artist or album whatever the case.
    rig.dialog.selectFilter (CreatePlaylistDialog::Favorites);
    EXPECT_EQ (rig.dialog.searchEditor.getText(), "  PRISM BLUE 3 ");
    ASSERT_EQ (rig.dialog.filteredTracks.size(), 1);
    EXPECT_EQ (rig.dialog.filteredTracks[0].filePath, track (3));
    rig.search ("ensemble 1"); // artist of track 20
    ASSERT_EQ (rig.dialog.filteredTracks.size(), 1);
    EXPECT_EQ (rig.dialog.filteredTracks[0].filePath, track (20));
    rig.search ("no such words");
    EXPECT_TRUE (rig.dialog.filteredTracks.isEmpty());
    EXPECT_EQ (rig.dialog.trackListModel.getNumRows(), 0);

    // Only the active filter is highlighted.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (rig.dialog.filterButtons[(size_t) i]->findColour (juce::TextButton::buttonColourId) == juce::Colour (0xFFE8A635u),
                   i == CreatePlaylistDialog::Favorites);

    // Without a library the list is empty.
    rig.dialog.musicLibrary = nullptr;
    rig.dialog.selectFilter (CreatePlaylistDialog::All);
    EXPECT_TRUE (rig.dialog.filteredTracks.isEmpty());
}

// Under a filter the search text meets title, artist and album ignoring the case of any letter.
TEST (CreatePlaylistDialog, FilteredSearchIgnoresTheCaseOfLettersBeyondAscii)
{
    DialogRig rig;
    auto t = korvotest::generatedTrack (200);
    t.artist = juce::CharPointer_UTF8 ("Die \xc3\x84rzte");           // Die Ärzte
    t.album = juce::CharPointer_UTF8 ("\xc3\x9c" "berall");            // Überall
    ASSERT_TRUE (rig.lib.database->upsertTracks ({ t }));
    rig.lib.addFavorite (t.filePath);
    rig.lib.addFavorite (track (3));
    rig.dialog.selectFilter (CreatePlaylistDialog::Favorites);

    for (const char* query : { "\xc3\xa4rzte", "\xc3\xbc" "berall", "\xc3\x9c" "BERALL" }) // ärzte, überall, ÜBERALL
    {
        rig.search (juce::CharPointer_UTF8 (query));
        ASSERT_EQ (rig.dialog.filteredTracks.size(), 1) << query;
        EXPECT_EQ (rig.dialog.filteredTracks[0].filePath, t.filePath) << query;
    }
}

TEST (CreatePlaylistDialog, TogglingRemovingAndClearingKeepTheSelectionInOrder)
{
    DialogRig rig;
    auto toggle = [&rig] (int i) { rig.dialog.toggleCandidate (rig.rowOf (track (i))); };
    toggle (5);
    toggle (2);
    toggle (9);
    EXPECT_EQ (rig.selectedPaths(), list ({ track (5), track (2), track (9) }));
    EXPECT_EQ (rig.dialog.songCountLabel.getText(), "3 songs");
    EXPECT_EQ (rig.dialog.getNumSelectedRows(), 3);
    EXPECT_TRUE (rig.dialog.chooseCoverButton.isEnabled());
    EXPECT_FALSE (rig.dialog.emptySelectionLabel.isVisible());

    // The pill again removes; a refiltered list still knows what is selected.
    toggle (2);
    EXPECT_EQ (rig.selectedPaths(), list ({ track (5), track (9) }));
    rig.search (korvotest::generatedTrack (9).title);
    EXPECT_TRUE (rig.dialog.selectedPaths.contains (rig.dialog.trackListModel.tracks[rig.rowOf (track (9))].filePath));
    rig.search ({});
    rig.dialog.toggleCandidate (-1);
    rig.dialog.toggleCandidate (10000);
    EXPECT_EQ (rig.dialog.getNumSelectedRows(), 2);

    // A path listed twice (a loaded playlist can) counts once, shows two rows, and the pill
    // takes out both.
    rig.dialog.selectedTracks.add (korvotest::generatedTrack (5));
    rig.dialog.updateSelectionState();
    EXPECT_EQ (rig.dialog.songCountLabel.getText(), "2 songs");
    EXPECT_EQ (rig.dialog.getNumSelectedRows(), 3);
    toggle (5);
    EXPECT_EQ (rig.selectedPaths(), list ({ track (9) }));

    // A row's own Remove button takes its track out; the row goes after the click has returned.
    toggle (1);
    auto* row = rig.dialog.getSelectedRow (0);
    ASSERT_NE (row, nullptr);
    juce::Component::SafePointer<juce::Component> removedRow (row);
    row->removeButton.onClick();
    EXPECT_EQ (rig.selectedPaths(), list ({ track (1) }));
    EXPECT_NE (removedRow.getComponent(), nullptr);
    runMessageLoopUntil ([] { return false; }, 20);
    EXPECT_EQ (removedRow.getComponent(), nullptr);

    rig.dialog.clearButton.onClick();
    EXPECT_TRUE (rig.dialog.selectedTracks.isEmpty());
    EXPECT_EQ (rig.dialog.songCountLabel.getText(), "0 songs");
    EXPECT_FALSE (rig.dialog.chooseCoverButton.isEnabled());
    EXPECT_TRUE (rig.dialog.emptySelectionLabel.isVisible());
    EXPECT_EQ (rig.dialog.getNumSelectedRows(), 0);
}

TEST (CreatePlaylistDialog, FolderImportAddsSubfoldersOnceAndNotTheSiblingFolder)
{
    DialogRig rig;
    rig.dialog.toggleCandidate (rig.rowOf (track (7)));
    rig.dialog.importCombo.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (rig.dialog.importCombo.getSelectedId(), 0); // back to "BatchImportFromFolder"
    ASSERT_EQ (rig.dialog.selectedTracks.size(), 66);
    EXPECT_EQ (rig.dialog.selectedTracks[0].filePath, track (7)); // already there: kept first, not twice
    for (const auto& t : rig.dialog.selectedTracks)
        EXPECT_TRUE (t.filePath.startsWith ("/library/Music/")) << t.filePath;

    rig.dialog.importCombo.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (rig.dialog.selectedTracks.size(), 66);

    for (int badId : { 0, 3, -1 })
    {
        rig.dialog.importFolder (badId);
        EXPECT_EQ (rig.dialog.selectedTracks.size(), 66) << badId;
    }
    rig.dialog.importCombo.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (rig.dialog.selectedTracks.size(), 69);
    rig.dialog.musicLibrary = nullptr;
    rig.dialog.importFolder (1);
    EXPECT_EQ (rig.dialog.selectedTracks.size(), 69);
}

TEST (CreatePlaylistDialog, ChosenCoverIsSavedAndGoesWithTheLastSong)
{
    DialogRig rig;
    rig.dialog.nameEditor.setText ("Covers", false);
    rig.dialog.showCoverPicker(); // nothing selected: no picker
    EXPECT_EQ (rig.dialog.coverPicker, nullptr);

    rig.dialog.toggleCandidate (rig.rowOf (track (0)));  // album gen0
    rig.dialog.toggleCandidate (rig.rowOf (track (12))); // album gen1
    rig.dialog.showCoverPicker();
    ASSERT_NE (rig.dialog.coverPicker, nullptr);
    EXPECT_EQ (rig.dialog.coverPicker->getItems().size(), 2);
    rig.dialog.coverPicker->onCoverSelected ("gen1");
    EXPECT_EQ (rig.dialog.selectedCoverKey, "gen1");
    EXPECT_TRUE (rig.dialog.coverPlaceholder.image.isValid());
    // The closing was posted (twice for a choice); the second finds no picker.
    if (rig.dialog.coverPicker->onClose)
        rig.dialog.coverPicker->onClose();
    ASSERT_TRUE (runMessageLoopUntil ([&rig] { return rig.dialog.coverPicker == nullptr; }, 5000));

    rig.dialog.savePlaylist();
    EXPECT_EQ (rig.saved.coverKey, "gen1");
    EXPECT_EQ (rig.saved.paths, list ({ track (0), track (12) }));

    // Without a cover manager there is nothing to pick from.
    rig.dialog.coverManager = nullptr;
    rig.dialog.showCoverPicker();
    EXPECT_EQ (rig.dialog.coverPicker, nullptr);

    // Removing the last songs drops the cover; the save then passes none.
    rig.dialog.toggleCandidate (rig.rowOf (track (0)));
    EXPECT_EQ (rig.dialog.selectedCoverKey, "gen1");
    rig.dialog.toggleCandidate (rig.rowOf (track (12)));
    EXPECT_TRUE (rig.dialog.selectedCoverKey.isEmpty());
    EXPECT_FALSE (rig.dialog.coverPlaceholder.image.isValid());
    rig.dialog.savePlaylist();
    EXPECT_TRUE (rig.saved.coverKey.isEmpty());
    EXPECT_TRUE (rig.saved.paths.isEmpty());
}

TEST (CreatePlaylistDialog, LayoutFollowsTheDialogSize)
{
    DialogRig rig;
    struct Case
    {
        int w, h;
        juce::Rectangle<int> panel, save, cancel, name;
        int leftWidth;
    };
    const Case cases[] = {
        // Full size: a 1040 x 620 panel, content 992 wide, left column 330 - 16.
        { 1440, 900, { 200, 140, 1040, 620 }, { 959, 176, 150, 32 }, { 1121, 176, 95, 32 }, { 346, 280, 192, 30 }, 314 },
        // Smaller than the panel's largest size: it shrinks with the dialog.
        { 700, 500, { 24, 24, 652, 452 }, { 395, 60, 150, 32 }, { 557, 60, 95, 32 }, { 170, 164, 63, 30 }, 185 },
        // Narrower than 96: no content width, the buttons keep their size at the content's right edge.
        { 80, 300, { 24, 24, 32, 252 }, { -209, 60, 150, 32 }, { -47, 60, 95, 32 }, {}, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        rig.dialog.setSize (c.w, c.h);
        EXPECT_EQ (rig.dialog.getPanelBounds(), c.panel);
        EXPECT_EQ (rig.dialog.saveButton.getBounds(), c.save);
        EXPECT_EQ (rig.dialog.cancelButton.getBounds(), c.cancel);
        EXPECT_EQ (rig.dialog.selectedViewport->getWidth(), c.leftWidth);
        EXPECT_EQ (rig.dialog.overlay.getBounds(), rig.dialog.getLocalBounds());
        if (c.w >= 96)
        {
            EXPECT_EQ (rig.dialog.nameEditor.getBounds(), c.name);
            EXPECT_EQ (rig.dialog.trackList.getRight(), rig.dialog.getPanelBounds().getRight() - 24);
        }
    }

    // A one-letter filter still gets a 50 px button; the buttons sit 8 px apart.
    rig.dialog.setSize (1440, 900);
    rig.dialog.favoritesButton.setButtonText ("F");
    rig.dialog.resized();
    EXPECT_EQ (rig.dialog.favoritesButton.getWidth(), 50);
    EXPECT_EQ (rig.dialog.recentlyAddedButton.getX(), rig.dialog.favoritesButton.getRight() + 8);
    EXPECT_EQ (rig.dialog.allButton.getX(), rig.dialog.getPanelBounds().getX() + 24 + 330);
}

// The left column's one-line texts (the song count beside the cover button above all) stay on
// one line in every shipped language, from the size the dialog has in the smallest main window
// up, with a count of any width the selection reaches here.
TEST (CreatePlaylistDialog, LeftColumnTextsFitOnOneLineInEveryLanguage)
{
    korvotest::ShippedLanguages languages;
    for (int language = 0; SettingsPanel::languageFileName (language).isNotEmpty(); ++language)
    {
        ASSERT_NE (languages.choose (language), juce::String()) << SettingsPanel::languageFileName (language);
        // Texts are set at construction: a dialog made in this language.
        DialogRig inLanguage;
        const juce::Label* labels[] = { &inLanguage.dialog.songCountLabel, &inLanguage.dialog.selectedHeaderLabel,
                                        &inLanguage.dialog.detailsHeaderLabel, &inLanguage.dialog.emptySelectionLabel };
        for (const int count : { 0, 7, 66 })
        {
            inLanguage.dialog.selectedPaths.clear();
            inLanguage.dialog.selectedTracks.clear();
            inLanguage.dialog.updateSelectionState();
            for (int i = 0; i < count; ++i)
                inLanguage.dialog.toggleCandidate (i);
            ASSERT_EQ (inLanguage.dialog.selectedPaths.size(), count);
            for (const auto size : { juce::Point<int> (WindowGeometry::mainMinWidth, WindowGeometry::mainMinHeight - 122),
                                     juce::Point<int> (1440, 900) })
            {
                inLanguage.dialog.setSize (size.x, size.y);
                for (const auto* label : labels)
                {
                    if (! label->isVisible())
                        continue;
                    SCOPED_TRACE (SettingsPanel::languageFileName (language) + ", " + juce::String (count) + " songs, "
                                  + juce::String (size.x) + " wide: " + label->getText());
                    const auto area = label->getBorderSize().subtractedFrom (label->getLocalBounds());
                    const auto font = label->getLookAndFeel().getLabelFont (const_cast<juce::Label&> (*label));
                    EXPECT_LE (font.getStringWidthFloat (label->getText()), (float) area.getWidth());
                }
            }
        }
    }
}

//==================================================================================================
// Through the window's dialog manager, with a restart

namespace
{
juce::String extra (int i) { return korvotest::generatedTrack (200 + i, "/library/Extra").filePath; }

// The main window at 1728 x 972 with the playlists page over its content, the page opening the
// window's create and edit dialogs as the window does.
struct Window
{
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<PlaylistsPageComponent> page;

    bool open()
    {
        mc = korvotest::makeLoadedMainComponent();
        if (mc == nullptr)
            return false;
        mc->setSize (1728, 972);

        page = std::make_unique<PlaylistsPageComponent>();
        page->musicLibrary = &mc->getMusicLibrary();
        page->coverManager = &mc->getCoverManager();
        auto* dialogs = mc->getDialogManager();
        page->onCreatePlaylist = [dialogs] { dialogs->showCreatePlaylistDialog(); };
        page->onEditPlaylist = [dialogs] (const juce::String& id) { dialogs->showEditPlaylistDialog (id); };
        page->confirmDeletion = [] (const juce::String&, const juce::String&, std::function<void (bool)> answer) { answer (true); };
        dialogs->hooks.markPlaylistsPageForRebuild = [p = page.get()] { p->needsRebuild = true; };
        mc->addAndMakeVisible (*page);
        page->setBounds (mc->getLocalBounds().withTrimmedTop (48));
        return true;
    }

    void close()
    {
        if (page != nullptr)
            page->waitForCoverJobs (60000);
        if (auto* d = mc != nullptr ? mc->getDialogManager() : nullptr)
            d->hooks.markPlaylistsPageForRebuild = nullptr;
        page.reset();
        mc.reset();
        runMessageLoopUntil ([] { return false; }, 20);
    }

    CreatePlaylistDialog& dialog() { return *mc->getDialogManager()->getCreatePlaylistDialog(); }
    MusicLibrary& library() { return mc->getMusicLibrary(); }

    void rebuildPage()
    {
        page->rebuildPlaylistInfoAsync();
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! page->isLoadingCovers(); }, 60000));
    }

    PlaylistsPageComponent::PlaylistInfo card (const juce::String& id)
    {
        for (const auto& i : page->getInfos())
            if (i.id == id)
                return i;
        return {};
    }
};

juce::StringArray pathsOf (const juce::Array<MusicFile>& tracks)
{
    juce::StringArray p;
    for (const auto& t : tracks)
        p.add (t.filePath);
    return p;
}

int rowOf (CreatePlaylistDialog& d, const juce::String& path)
{
    for (int i = 0; i < d.filteredTracks.size(); ++i)
        if (d.filteredTracks.getReference (i).filePath == path)
            return i;
    return -1;
}
} // namespace

TEST (CreatePlaylistFlow, CreatedAndEditedPlaylistsSurviveARestartInOrder)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::TempDir tmp;
    const auto previousData = AppPaths::getDataFolder();
    AppPaths::setDataFolderOverride (tmp.file ("data"));

    juce::String roadTrip, empty;
    {
        Window w;
        ASSERT_TRUE (w.open());
        auto& lib = w.library();
        ASSERT_TRUE (korvotest::fillGeneratedLibrary (lib, 66, true));
        juce::Array<MusicFile> extras;
        for (int i = 0; i < 3; ++i)
            extras.add (korvotest::generatedTrack (200 + i, "/library/Extra"));
        ASSERT_TRUE (lib.database->upsertTracks (extras));
        lib.setLibraryFolders ({ juce::File ("/library/Music"), juce::File ("/library/Extra") });
        w.rebuildPage();

        // The banner's button opens the dialog over the window's content, under the title bar
        // and above the bottom bar.
        w.page->getNewPlaylistButton().onClick();
        auto& d = w.dialog();
        ASSERT_TRUE (d.isOnDesktop());
        EXPECT_TRUE (d.isVisible());
        const auto area = w.mc->getScreenBounds();
        EXPECT_EQ (d.getScreenBounds(), juce::Rectangle<int> (area.getX(), area.getY() + 48, 1728, 972 - 122));
        EXPECT_EQ (d.titleLabel.getText(), TRANS ("CreatePlaylist"));
        EXPECT_EQ (d.importCombo.getNumItems(), 2);
        EXPECT_EQ (d.importCombo.getItemText (1), "Extra");

        // Songs from a search, then a whole folder, a cover from the picker.
        d.searchEditor.setText (korvotest::generatedTrack (5).title, false);
        d.applyFilter();
        d.toggleCandidate (rowOf (d, track (5)));
        d.searchEditor.setText ({}, false);
        d.applyFilter();
        d.toggleCandidate (rowOf (d, track (2)));
        d.importCombo.setSelectedId (2, juce::sendNotificationSync);
        d.nameEditor.setText ("  Road Trip ", false);
        d.descriptionEditor.setText ("long drive", false);
        d.showCoverPicker();
        ASSERT_NE (d.coverPicker, nullptr);
        d.coverPicker->onCoverSelected ("gen0");
        ASSERT_TRUE (runMessageLoopUntil ([&d] { return d.coverPicker == nullptr; }, 5000));
        d.saveButton.onClick();

        EXPECT_FALSE (d.isVisible());
        EXPECT_FALSE (d.isOnDesktop());
        ASSERT_EQ (lib.getUserPlaylists().size(), 1);
        const auto created = lib.getUserPlaylists()[0];
        roadTrip = created.id;
        EXPECT_EQ (created.name, "Road Trip");
        EXPECT_EQ (created.description, "long drive");
        EXPECT_EQ (created.coverArtCacheKey, "gen0");
        EXPECT_EQ (created.tracks, list ({ track (5), track (2), extra (0), extra (1), extra (2) }));
        EXPECT_TRUE (w.page->needsRebuild);

        // The page rebuilt at once shows the new playlist with its songs, before any save.
        w.rebuildPage();
        EXPECT_EQ (w.card (roadTrip).name, "Road Trip");
        EXPECT_EQ (w.card (roadTrip).trackCount, 5);

        // Edit: the dialog comes filled; one song out, one in, a new name.
        w.page->onEditPlaylist (roadTrip);
        EXPECT_EQ (d.titleLabel.getText(), TRANS ("EditPlaylist"));
        EXPECT_EQ (d.saveButton.getButtonText(), TRANS ("SaveChanges"));
        EXPECT_EQ (d.nameEditor.getText(), "Road Trip");
        EXPECT_EQ (d.selectedCoverKey, "gen0");
        EXPECT_EQ (pathsOf (d.selectedTracks), created.tracks);
        ASSERT_NE (d.getSelectedRow (1), nullptr);
        d.getSelectedRow (1)->removeButton.onClick(); // track 2
        d.toggleCandidate (rowOf (d, track (40)));
        d.nameEditor.setText ("Road Trip 2", false);
        d.saveButton.onClick();
        w.rebuildPage();
        EXPECT_EQ (w.card (roadTrip).name, "Road Trip 2");
        EXPECT_EQ (w.card (roadTrip).trackCount, 5);
        EXPECT_EQ (pathsOf (lib.getPlaylistTracks (roadTrip, TrackSortMode::Default)),
                   list ({ track (5), extra (0), extra (1), extra (2), track (40) })); // the order they were put in

        // Cancel changes nothing; a playlist with no songs, and one that is deleted.
        w.page->getNewPlaylistButton().onClick();
        EXPECT_EQ (d.titleLabel.getText(), TRANS ("CreatePlaylist"));
        EXPECT_TRUE (d.selectedTracks.isEmpty());
        EXPECT_TRUE (d.nameEditor.getText().isEmpty());
        d.nameEditor.setText ("Never", false);
        d.cancelButton.onClick();
        EXPECT_FALSE (d.isVisible());
        for (const char* name : { "Empty", "Doomed" })
        {
            w.page->getNewPlaylistButton().onClick();
            d.nameEditor.setText (name, false);
            d.saveButton.onClick();
        }
        ASSERT_EQ (lib.getUserPlaylists().size(), 3);
        empty = lib.getUserPlaylists()[1].id;
        w.page->showDeletePlaylistConfirm (lib.getUserPlaylists()[2].id, "Doomed");
        w.rebuildPage();
        w.close();
    }

    // Restart: the window opens the same library.db.
    {
        Window w;
        ASSERT_TRUE (w.open());
        const auto playlists = w.library().getUserPlaylists();
        ASSERT_EQ (playlists.size(), 2);
        EXPECT_EQ (playlists[0].id, roadTrip);
        EXPECT_EQ (playlists[0].name, "Road Trip 2");
        EXPECT_EQ (playlists[0].description, "long drive");
        EXPECT_EQ (playlists[0].coverArtCacheKey, "gen0");
        EXPECT_EQ (playlists[0].tracks, list ({ track (5), extra (0), extra (1), extra (2), track (40) }));
        EXPECT_EQ (playlists[1].id, empty);
        EXPECT_EQ (playlists[1].name, "Empty");
        EXPECT_TRUE (playlists[1].tracks.isEmpty());

        juce::StringArray stored;
        {
            auto& db = *w.library().database;
            const juce::ScopedLock sl (db.mutex);
            auto s = db.connection.prepare ("SELECT track_path FROM playlist_tracks WHERE playlist_id = ? ORDER BY sort_order;");
            s.bindText (1, roadTrip);
            while (s.step())
                stored.add (s.getString (0));
        }
        EXPECT_EQ (stored, playlists[0].tracks);

        w.rebuildPage();
        EXPECT_EQ (w.card (roadTrip).name, "Road Trip 2");
        EXPECT_EQ (w.card (roadTrip).trackCount, 5);
        EXPECT_TRUE (w.card (roadTrip).hasCustomCover);
        EXPECT_EQ (w.card (empty).name, "Empty");
        w.close();
    }
    NotificationManager::getInstance().shutdown();
    AppPaths::setDataFolderOverride (previousData);
}
