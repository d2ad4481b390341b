/*
 * Lets the user assemble a playlist: candidates come from the library through a filter, a search
 * or a whole folder, and the name, description, track paths and cover key go to onSave. The
 * selection is held twice, in selectedPaths for lookup and in selectedTracks for the order of
 * adding, and the two must change together. Each change ends in updateSelectionState, which
 * rebuilds the selected rows and the controls that depend on them. Candidate rows ask for their
 * covers while they paint and are repainted when a cover arrives. The cover picker is a separate
 * window that is closed through a posted message.
 */
#include "CreatePlaylistDialog.h"

#include "Library/CoverManager.h"
#include "Platform/PlatformUtils.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"

namespace
{
const juce::Colour highlight { 0xFFE8A635u };
// The maximum sizes include the margin on both sides, so the panel itself grows to at most 1040 x
// 620.
constexpr int panelMaxWidth = 1088, panelMaxHeight = 668, panelMargin = 24;

juce::Font mediumFont (float size) { return Theme::Fonts::makeOpts (Theme::Fonts::tMedium, size); }
juce::Font displayFont (float size) { return Theme::Fonts::makeOpts (Theme::Fonts::dSemiBold, size); }

// Takes up to `size` from the top of `area`, never more than remains.
juce::Rectangle<int> takeTop (juce::Rectangle<int>& area, int size)
{
    return area.removeFromTop (juce::jmin (size, area.getHeight()));
}

void skip (juce::Rectangle<int>& area, int gap) { takeTop (area, gap); }

// Fills the box without distorting the image and clips what sticks out: 300 x 200 in a 40 px slot
// is scaled by 0.2 to 60 x 40 and loses 10 px on each side. The image must have a width and a
// height above zero, as both are divided by; the callers check that.
void drawCoverIn (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> box, float corner)
{
    juce::Graphics::ScopedSaveState save (g);
    juce::Path clip;
    clip.addRoundedRectangle (box, corner);
    g.reduceClipRegion (clip);
    const float scale = juce::jmax (box.getWidth() / (float) image.getWidth(), box.getHeight() / (float) image.getHeight());
    const float w = (float) image.getWidth() * scale, h = (float) image.getHeight() * scale;
    g.drawImage (image, juce::Rectangle<float> (box.getCentreX() - w / 2.0f, box.getCentreY() - h / 2.0f, w, h));
}
} // namespace

//==================================================================================================
// Look-and-feels and small parts

void CreatePlaylistDialog::DialogButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The active filter is marked by its background colour and not by its toggle state, so this
    // comparison is what gives it white text. Changing the highlight in one place only would break
    // the match.
    if (button.findColour (juce::TextButton::buttonColourId) == highlight)
        g.setColour (juce::Colours::white);
    else if (! button.isEnabled())
        g.setColour (Theme::Colours::buttonBg);
    else if (button.getToggleState())
        g.setColour (Theme::Colours::sidebarSectionTitle);
    else
        g.setColour (Theme::Colours::placeholderGray);
    g.setFont (Theme::Fonts::getBodyFont (fontSize));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds().reduced (4, 0), juce::Justification::centred, 1);
}

void CreatePlaylistDialog::SelectedTrackItem::RemoveButtonLookAndFeel::drawButtonBackground (
    juce::Graphics& g, juce::Button& button, const juce::Colour& background, bool over, bool down)
{
    const auto box = button.getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (over || down ? Theme::Colours::dialogBorder : background);
    g.fillRoundedRectangle (box, 6.0f);
    g.setColour (Theme::Colours::tabText);
    g.drawRoundedRectangle (box, 6.0f, 0.5f);
}

void CreatePlaylistDialog::SelectedTrackItem::RemoveButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                                                                       bool, bool)
{
    g.setColour (button.isEnabled() ? Theme::Colours::placeholderGray : Theme::Colours::buttonBg);
    g.setFont (Theme::Fonts::getBodyFont (14.0f));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds().reduced (4, 0), juce::Justification::centred, 1);
}

void CreatePlaylistDialog::CoverPlaceholderComponent::paint (juce::Graphics& g)
{
    const auto box = getLocalBounds().toFloat().reduced (0.5f);
    // Nothing here notices a new image: whoever assigns it also has to call repaint().
    if (image.isValid() && image.getWidth() > 0 && image.getHeight() > 0)
    {
        drawCoverIn (g, image, box, 8.0f);
        g.setColour (Theme::Colours::dialogBorder);
        g.drawRoundedRectangle (box, 8.0f, 1.0f);
        return;
    }
    g.setColour (juce::Colour (0xFF222222u));
    g.fillRoundedRectangle (box, 8.0f);
    g.setColour (Theme::Colours::dialogTextSecondary);
    g.setFont (Theme::Fonts::getBodyFont (12.0f));
    g.drawFittedText (TRANS ("NoCover"), getLocalBounds().reduced (8, 0), juce::Justification::centred, 1);
}

CreatePlaylistDialog::SelectedTrackItem::SelectedTrackItem (const MusicFile& track, std::function<void()> remove)
    : onRemove (std::move (remove))
{
    // A track without an artist shows its title alone, with no dangling dash.
    label.setText (track.artist.isNotEmpty() ? track.title + " - " + track.artist : track.title, juce::dontSendNotification);
    label.setFont (mediumFont (14.0f));
    label.setColour (juce::Label::textColourId, Theme::Colours::dialogTextPrimary);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setMinimumHorizontalScale (1.0f); // a long title ends in an ellipsis rather than squeezed
    // Clicks on the text go to the row beneath it, so the label never takes them.
    label.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (label);

    removeButton.setButtonText (TRANS ("Remove"));
    removeButton.setLookAndFeel (&removeLookAndFeel);
    // The handler ends with this very row leaving the list while its button is still inside the
    // click; updateSelectionState therefore retires the row instead of deleting it.
    removeButton.onClick = [this] { if (onRemove) onRemove(); };
    addAndMakeVisible (removeButton);
}

CreatePlaylistDialog::SelectedTrackItem::~SelectedTrackItem()
{
    removeButton.setLookAndFeel (nullptr);
}

void CreatePlaylistDialog::SelectedTrackItem::paint (juce::Graphics& g)
{
    const auto box = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (Theme::Colours::dialogBackground);
    g.fillRoundedRectangle (box, 8.0f);
    g.setColour (Theme::Colours::dialogBorder);
    g.drawRoundedRectangle (box, 8.0f, 1.0f);
}

void CreatePlaylistDialog::SelectedTrackItem::resized()
{
    auto inner = getLocalBounds().reduced (10, 6);
    // In a row 300 px wide the inner area runs from 10 to 290, the button from 214 to 290 and the
    // label from 10 to 206. In a very narrow row the label shrinks to zero width, not below.
    removeButton.setBounds (inner.getRight() - 76, inner.getCentreY() - 12, 76, 24);
    label.setBounds (inner.withRight (juce::jmax (inner.getX(), removeButton.getX() - 8)));
}

//==================================================================================================
// Candidate rows

void CreatePlaylistDialog::TrackListModel::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool)
{
    // The list may ask for a row the model doesn't hold; it is left blank.
    if (owner == nullptr || ! juce::isPositiveAndBelow (row, tracks.size()))
        return;
    const auto& t = tracks.getReference (row);

    const juce::Rectangle<float> slot (12.0f, (float) (h - 40) / 2.0f, 40.0f, 40.0f);
    g.setColour (Theme::Colours::dialogBorder);
    g.fillRoundedRectangle (slot, 4.0f);
    // Painting drives the loading, so only rows that are drawn ask for a cover. The first paint
    // finds nothing and requests it, onLoaded repaints the row, and the next paint finds it in the
    // cache. A key known to have no cover is ignored by request(), which leaves the plain slot and
    // starts no repaint loop.
    const auto thumb = owner->coverLoader.getLoaded (t.coverArtCacheKey);
    if (thumb.isValid() && thumb.getWidth() > 0 && thumb.getHeight() > 0)
        drawCoverIn (g, thumb, slot, 4.0f);
    else if (t.coverArtCacheKey.isNotEmpty())
        owner->coverLoader.request (row, t.filePath, t.coverArtCacheKey);

    // The 144 px are 64 before the text, 68 for the pill with its right margin, and a gap of 12.
    // In a row 600 px wide the text ends at 520 and the pill starts at 532.
    const int textWidth = juce::jmax (0, w - 144);
    g.setColour (Theme::Colours::dialogTextPrimary);
    g.setFont (mediumFont (14.0f));
    g.drawText (t.title, 64, 10, textWidth, 18, juce::Justification::centredLeft, true);

    juce::String second = t.artist;
    // The album follows only an artist; a track with an album alone gets an empty second line.
    if (t.artist.isNotEmpty() && t.album.isNotEmpty())
        second << " | " << t.album;
    g.setColour (Theme::Colours::dialogTextSecondary);
    g.setFont (Theme::Fonts::getBodyFont (13.0f));
    g.drawText (second, 64, 28, textWidth, 16, juce::Justification::centredLeft, true);

    // Read from the selection at paint time, so whatever changes selectedPaths has to repaint the
    // rows concerned.
    const bool added = owner->selectedPaths.contains (t.filePath);
    const juce::Rectangle<float> pill ((float) (w - 68), (float) (h - 24) / 2.0f, 56.0f, 24.0f);
    g.setColour (added ? Theme::Colours::dialogButtonBg : Theme::Colours::dialogInputBg);
    g.fillRoundedRectangle (pill, 12.0f);
    g.setColour (added ? Theme::Colours::dialogTextSecondary : Theme::Colours::dialogTextPrimary);
    g.setFont (mediumFont (12.0f));
    g.drawText (added ? TRANS ("Added") : TRANS ("Add"), pill, juce::Justification::centred, false);
}

void CreatePlaylistDialog::TrackListModel::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    // Only the pill at the row's right end adds or removes.
    const int width = e.eventComponent != nullptr ? e.eventComponent->getWidth() : 0;
    // The zone starts at the pill's left edge and runs to the end of the row, so the 12 px margin
    // to its right counts too. It must stay in step with the 68 px used in painting.
    if (e.x >= width - 68 && onToggle)
        onToggle (row);
}

//==================================================================================================
// Construction

CreatePlaylistDialog::CreatePlaylistDialog()
    : saveButton (TRANS ("SavePlaylist"), [] (float size, juce::Colour c) { return SvgIcons::createSaveIcon (size, c, 212); }, 16.0f),
      cancelButton (TRANS ("Cancel"), [] (float size, juce::Colour c) { return SvgIcons::createCloseIcon (size, c, 212); }, 16.0f)
{
    setOpaque (false);
    // The dialog takes no keyboard of its own: when the window gets the X focus (after it was
    // shown, and each time it comes back), the field that holds the keyboard keeps it, or the name
    // field takes it; a dialog holding the keyboard itself would swallow the typed name.
    setWantsKeyboardFocus (false);
    dialogLookAndFeel = std::make_unique<LightDialogLookAndFeel>();
    setLookAndFeel (dialogLookAndFeel.get());

    // Added before the other children, which puts it beneath them: controls get their clicks and
    // the overlay gets the rest.
    addAndMakeVisible (overlay);

    addLabel (titleLabel, "CreatePlaylist", displayFont (22.0f), Theme::Colours::dialogTextPrimary);
    addLabel (subtitleLabel, "AddDetailsPickSongs", Theme::Fonts::getBodyFont (13.0f), Theme::Colours::dialogTextSecondary);

    saveButton.setColour (juce::TextButton::buttonColourId, highlight);
    saveButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    saveButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    saveButton.setLookAndFeel (&buttonLookAndFeel);
    saveButton.onClick = [this] { savePlaylist(); };
    addAndMakeVisible (saveButton);

    cancelButton.setColour (juce::TextButton::textColourOffId, Theme::Colours::placeholderGray);
    cancelButton.setColour (juce::TextButton::textColourOnId, Theme::Colours::placeholderGray);
    cancelButton.setLookAndFeel (&buttonLookAndFeel);
    cancelButton.onClick = [this] { if (onClose) onClose(); };
    addAndMakeVisible (cancelButton);

    buildLeftPanel();
    buildRightPanel();
}

void CreatePlaylistDialog::addLabel (juce::Label& l, const juce::String& key, juce::Font font, juce::Colour colour,
                                     juce::Justification justification)
{
    l.setText (TRANS (key), juce::dontSendNotification);
    l.setFont (font);
    l.setColour (juce::Label::textColourId, colour);
    l.setJustificationType (justification);
    addAndMakeVisible (l);
}

void CreatePlaylistDialog::buildLeftPanel()
{
    addLabel (detailsHeaderLabel, "PLAYLISTDETAILS", displayFont (15.0f), Theme::Colours::dialogTextSecondary);
    addAndMakeVisible (coverPlaceholder);
    addLabel (nameLabel, "PlaylistName", mediumFont (14.0f), Theme::Colours::dialogTextPrimary);
    setupInputEditor (nameEditor, TRANS ("EnterPlaylistName"));
    nameEditor.onReturnKey = [this] { descriptionEditor.grabKeyboardFocus(); };
    addLabel (descriptionLabel, "Description", mediumFont (14.0f), Theme::Colours::dialogTextPrimary);
    setupInputEditor (descriptionEditor, TRANS ("ShortDescription"));

    chooseCoverButton.setButtonText (TRANS ("ChooseCover"));
    chooseCoverButton.setLookAndFeel (&buttonLookAndFeel);
    // Covers are offered from the selected tracks only, so the button waits until
    // updateSelectionState sees one.
    chooseCoverButton.setEnabled (false);
    chooseCoverButton.onClick = [this] { showCoverPicker(); };
    addAndMakeVisible (chooseCoverButton);

    addLabel (songCountLabel, "0Songs", Theme::Fonts::getBodyFont (13.0f), Theme::Colours::dialogTextSecondary,
              juce::Justification::centredRight);
    addLabel (selectedHeaderLabel, "SELECTED", displayFont (15.0f), Theme::Colours::dialogTextSecondary);
    // The language tables match their keys whatever the case, so this key finds the lower-case
    // "selected" of the counters elsewhere: the heading is put in capitals like the details one.
    selectedHeaderLabel.setText (selectedHeaderLabel.getText().toUpperCase(), juce::dontSendNotification);

    clearButton.setButtonText (TRANS ("Clear"));
    clearButton.setLookAndFeel (&clearButtonLookAndFeel);
    // Both halves of the selection are emptied before the update, which counts one and builds rows
    // from the other. The whole candidate list is repainted because any visible pill may change
    // back to "Add".
    clearButton.onClick = [this]
    {
        selectedPaths.clear();
        selectedTracks.clear();
        trackList.repaint();
        updateSelectionState();
    };
    addAndMakeVisible (clearButton);

    addLabel (emptySelectionLabel, "NoSongsSelected", Theme::Fonts::getBodyFont (13.0f), Theme::Colours::dialogTextSecondary);

    selectedViewport = std::make_unique<juce::Viewport>();
    selectedViewport->setScrollBarsShown (true, false);
    // The viewport doesn't own the content, which is a member; the destructor takes it out again.
    selectedViewport->setViewedComponent (&selectedContent, false);
    addChildComponent (*selectedViewport);
}

void CreatePlaylistDialog::buildRightPanel()
{
    addLabel (addHeaderLabel, "Add to playlist", displayFont (15.0f), Theme::Colours::dialogTextPrimary);
    addLabel (searchHintLabel, "SearchLibraryAddTracks", Theme::Fonts::getBodyFont (13.0f), Theme::Colours::dialogTextSecondary);

    setupInputEditor (searchEditor, TRANS ("SearchSongsArtists"));
    searchEditor.onTextChange = [this] { applyFilter(); };

    importCombo.setTextWhenNothingSelected (TRANS ("BatchImportFromFolder"));
    importCombo.setJustificationType (juce::Justification::centredLeft);
    importCombo.setColour (juce::ComboBox::textColourId, Theme::Colours::dialogTextPrimary);
    importCombo.setColour (juce::ComboBox::arrowColourId, Theme::Colours::dialogTextSecondary);
    importCombo.setColour (juce::ComboBox::outlineColourId, Theme::Colours::dialogInputBorder);
    importCombo.onChange = [this]
    {
        // The id is read before the box is reset. Resetting to 0 brings back the prompt text and
        // lets the same folder be chosen twice in a row, and without a notification it doesn't
        // call this handler again.
        const int id = importCombo.getSelectedId();
        importCombo.setSelectedId (0, juce::dontSendNotification);
        importFolder (id);
    };
    addAndMakeVisible (importCombo);

    addFilterButton (allButton, TRANS ("All"), All, true);
    addFilterButton (favoritesButton, TRANS ("Favorites"), Favorites, false);
    addFilterButton (recentlyAddedButton, TRANS ("RecentlyAdded"), RecentlyAdded, false);
    addFilterButton (mostPlayedButton, TRANS ("MostPlayed"), MostPlayed, false);
    // selectFilter compares the index in this array with the filter's numeric value, so the order
    // here must follow the values of Filter.
    filterButtons = { &allButton, &favoritesButton, &recentlyAddedButton, &mostPlayedButton };

    // The model paints through its owner, from which it takes the cover loader and the selected
    // paths.
    trackListModel.owner = this;
    trackListModel.onToggle = [this] (int row) { toggleCandidate (row); };
    trackList.setModel (&trackListModel);
    trackList.setRowHeight (56);
    trackList.setOutlineThickness (0);
    trackList.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    trackList.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (trackList);

    // The image itself is not used, as the repaint fetches it with getLoaded(). A row number from
    // before a filter change costs just a spare repaint: the rows that show the key now have asked
    // for it themselves.
    coverLoader.onLoaded = [this] (int row, const juce::String&, const juce::String&, const juce::Image&)
    {
        trackList.repaintRow (row);
    };
}

CreatePlaylistDialog::~CreatePlaylistDialog()
{
    setLookAndFeel (nullptr);
    coverLoader.onLoaded = nullptr;
    // The picker's callbacks capture this dialog, so it goes while the members they use still
    // exist.
    coverPicker.reset();
    // The buttons let go of their look-and-feels here, so the order in which the members are
    // destroyed doesn't matter to them.
    for (auto* b : { static_cast<juce::Button*> (&saveButton), static_cast<juce::Button*> (&cancelButton),
                     static_cast<juce::Button*> (&chooseCoverButton), static_cast<juce::Button*> (&clearButton),
                     static_cast<juce::Button*> (&allButton), static_cast<juce::Button*> (&favoritesButton),
                     static_cast<juce::Button*> (&recentlyAddedButton), static_cast<juce::Button*> (&mostPlayedButton) })
        b->setLookAndFeel (nullptr);
    // The list must not keep a pointer to the model while both are being destroyed.
    trackList.setModel (nullptr);
    selectedContent.removeAllChildren();
    selectedRows.clear();
    retiredRows.clear();
    if (selectedViewport != nullptr)
        selectedViewport->setViewedComponent (nullptr, false);
}

void CreatePlaylistDialog::setupInputEditor (juce::TextEditor& editor, const juce::String& placeholder)
{
    editor.setColour (juce::TextEditor::backgroundColourId, Theme::Colours::dialogInputBg);
    editor.setColour (juce::TextEditor::textColourId, Theme::Colours::dialogTextPrimary);
    editor.setColour (juce::TextEditor::outlineColourId, Theme::Colours::dialogInputBorder);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, Theme::Colours::accent.withAlpha ((juce::uint8) 0x99));
    editor.setFont (Theme::Fonts::getBodyFont (15.0f));
    editor.setIndents (10, 7);
    editor.setMultiLine (false);
    editor.setReturnKeyStartsNewLine (false);
    editor.setTextToShowWhenEmpty (placeholder, Theme::Colours::dialogTextSecondary.withAlpha ((juce::uint8) 0xB2));
    addAndMakeVisible (editor);
}

void CreatePlaylistDialog::addFilterButton (juce::TextButton& button, const juce::String& text, Filter filter, bool isActive)
{
    button.setButtonText (text);
    // A click doesn't flip the button itself; selectFilter moves the highlight, which keeps
    // exactly one filter marked.
    button.setClickingTogglesState (false);
    button.setLookAndFeel (&buttonLookAndFeel);
    button.onClick = [this, filter] { selectFilter (filter); };
    addAndMakeVisible (button);
    if (isActive)
        button.setColour (juce::TextButton::buttonColourId, highlight);
    else
        button.removeColour (juce::TextButton::buttonColourId);
}

//==================================================================================================
// Candidates and selection

void CreatePlaylistDialog::selectFilter (Filter filter)
{
    currentFilter = filter;
    for (int i = 0; i < (int) filterButtons.size(); ++i)
    {
        if (filterButtons[(size_t) i] == nullptr)
            continue;
        if (i == (int) filter)
            filterButtons[(size_t) i]->setColour (juce::TextButton::buttonColourId, highlight);
        else
            filterButtons[(size_t) i]->removeColour (juce::TextButton::buttonColourId);
    }
    // The search text stays in force, so a new filter is narrowed by it at once.
    applyFilter();
}

// Rebuilds the candidates from the library, the current filter and the search text. The selection
// is not touched: tracks picked under one filter stay selected when another hides them. Without a
// library the list ends up empty.
void CreatePlaylistDialog::applyFilter()
{
    filteredTracks.clear();
    if (musicLibrary != nullptr)
    {
        // Trimmed, so a search of spaces counts as no search.
        const auto query = searchEditor.getText().trim().toLowerCase();
        juce::Array<MusicFile> found;
        switch (currentFilter)
        {
            case All:
                // With the All filter the library does the searching; the other three lists are
                // fetched first and narrowed further down by title, artist or album.
                if (query.isEmpty())
                    found = musicLibrary->getAllMusicTracks (0, 10000);
                else
                    musicLibrary->searchTracks (query, 10000, found);
                break;
            case Favorites:     found = musicLibrary->getFavoriteTracks (10000, 0); break;
            case RecentlyAdded: found = musicLibrary->getRecentlyAddedTracks (10000, 0); break;
            case MostPlayed:    found = musicLibrary->getMostPlayedTracks (10000, 0); break;
        }

        // Matching one of the three fields is enough. The limit of 10000 applies to the fetch
        // before this step, so matches come from within those tracks.
        if (currentFilter != All && query.isNotEmpty())
        {
            for (const auto& t : found)
                if (StringUtil::containsIgnoringCase (t.title, query) || StringUtil::containsIgnoringCase (t.artist, query)
                    || StringUtil::containsIgnoringCase (t.album, query))
                    filteredTracks.add (t);
        }
        else
        {
            filteredTracks = std::move (found);
        }
    }

    // The model keeps its own copy for painting, while toggleCandidate indexes filteredTracks.
    // Both must hold the same tracks in the same order, or a click would add another track than
    // the one shown.
    trackListModel.tracks = filteredTracks;
    trackList.updateContent();
    // Two results of equal length can hold different tracks, so the rows are redrawn even if their
    // number stays the same.
    trackList.repaint();
    updateSelectionState();
}

// Adds the row's track to the end of the selection, or takes it out if its path is already there.
// The path is the identity, so a track reached through two filters counts once.
void CreatePlaylistDialog::toggleCandidate (int row)
{
    if (! juce::isPositiveAndBelow (row, filteredTracks.size()))
        return;
    const auto track = filteredTracks[row];
    if (! selectedPaths.contains (track.filePath))
    {
        selectedPaths.set (track.filePath, true);
        selectedTracks.add (track);
    }
    else
    {
        selectedPaths.remove (track.filePath);
        selectedTracks.removeIf ([&] (const MusicFile& t) { return t.filePath == track.filePath; });
    }
    // One row is enough here, since a toggle changes the pill of that candidate alone.
    trackList.repaintRow (row);
    updateSelectionState();
}

// The path refers into the handler of the clicked row. It stays valid throughout because
// updateSelectionState only retires that row and frees it later.
void CreatePlaylistDialog::removeSelectedPath (const juce::String& path)
{
    for (int i = selectedTracks.size(); --i >= 0;)
        if (selectedTracks.getReference (i).filePath == path)
        {
            selectedTracks.remove (i);
            // A path is added only when it is not yet selected, so the first match is the only
            // one.
            break;
        }
    selectedPaths.remove (path);
    updateSelectionState();
    trackList.repaint();
}

// Brings the left column in line with the selection: count, cover button, empty message and one
// row per track. It rebuilds the rows from scratch, so callers that change many tracks call it
// once at the end.
void CreatePlaylistDialog::updateSelectionState()
{
    const int n = selectedPaths.size();
    songCountLabel.setText (StringUtil::formatCount (n, " song", " songs"), juce::dontSendNotification);
    chooseCoverButton.setEnabled (n > 0);
    emptySelectionLabel.setVisible (n == 0);
    selectedViewport->setVisible (n > 0);

    // The row whose Remove button started this may still be inside its click: keep it until the
    // message loop comes back.
    selectedContent.removeAllChildren();
    // Moves ownership from one array to the other without deleting anything; the rows have already
    // left the screen with removeAllChildren().
    while (! selectedRows.isEmpty())
        retiredRows.add (selectedRows.removeAndReturn (selectedRows.size() - 1));
    // Posted with a safe pointer because the dialog may be destroyed before the message runs.
    // Several updates in a row can post several of these; the first frees the rows collected so
    // far and the others find little or nothing.
    if (! retiredRows.isEmpty())
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<CreatePlaylistDialog> (this)]
        {
            if (safe != nullptr)
                safe->retiredRows.clear();
        });

    if (n > 0)
    {
        for (const auto& track : selectedTracks)
        {
            // The handler gets its own copy of the path, as the track array can change while the
            // row exists.
            const auto path = track.filePath;
            auto* row = selectedRows.add (new SelectedTrackItem (track, [this, path] { removeSelectedPath (path); }));
            selectedContent.addAndMakeVisible (row);
        }
        layoutSelectedRows();
    }
    else
    {
        selectedContent.setSize (selectedViewport->getWidth(), 0);
        // With no tracks left there is nothing the cover could belong to, so the choice and its
        // preview go too and an empty key would be saved.
        selectedCoverKey = {};
        coverImage = {};
        coverPlaceholder.image = {};
        coverPlaceholder.repaint();
    }
}

void CreatePlaylistDialog::layoutSelectedRows()
{
    const int width = selectedViewport->getWidth();
    const int n = selectedRows.size();
    // Rows are 36 px high in steps of 40, with no gap after the last: three rows make 3 * 40 - 4 =
    // 116 px.
    selectedContent.setBounds (0, 0, width, n > 0 ? 40 * n - 4 : 0);
    for (int i = 0; i < n; ++i)
        selectedRows[i]->setBounds (0, 40 * i, width, 36);
}

CreatePlaylistDialog::SelectedTrackItem* CreatePlaylistDialog::getSelectedRow (int index) const
{
    // An index out of range gives null, as OwnedArray returns it.
    return selectedRows[index];
}

void CreatePlaylistDialog::importFolder (int itemId)
{
    // Ids count from 1, since 0 means nothing is selected in a combo box; id 1 is the first
    // library folder.
    if (itemId < 1 || musicLibrary == nullptr)
        return;
    const auto folders = musicLibrary->getLibraryFolders();
    // The folders are read afresh, so an id from a longer, older list is ignored.
    if (itemId > folders.size())
        return;

    const auto folder = folders[itemId - 1].getFullPathName();
    // The slash keeps neighbours apart: "/music/Rock" takes "/music/Rock/a.mp3" but not
    // "/music/Rockabilly/b.mp3". Subfolders are included.
    const auto prefix = folder + "/";
    for (const auto& t : musicLibrary->getAllMusicTracks (0, 100000))
        if ((t.filePath == folder || t.filePath.startsWith (prefix)) && ! selectedPaths.contains (t.filePath))
        {
            // Tracks already selected were skipped by the condition, so they keep their place and
            // the new ones follow in library order.
            selectedPaths.set (t.filePath, true);
            selectedTracks.add (t);
        }
    trackList.repaint();
    updateSelectionState();
}

//==================================================================================================
// Cover, saving and keys

void CreatePlaylistDialog::showCoverPicker()
{
    if (coverManager == nullptr || selectedTracks.isEmpty())
        return;

    // A picker that is still open is closed first, so there is one at a time.
    coverPicker.reset();
    coverPicker = std::make_unique<CoverPickerDialog>();
    // Must come before setItemsFromTracks, which offers nothing without it.
    coverPicker->coverManager = coverManager;
    coverPicker->setItemsFromTracks (selectedTracks);
    coverPicker->onCoverSelected = [this] (const juce::String& key)
    {
        selectedCoverKey = key;
        coverImage = CoverManager::getThumbnail (key, key, 1);
        coverPlaceholder.image = coverImage;
        coverPlaceholder.repaint();
        // The picker calls onClose right after this callback, so a choice posts the closing twice.
        // The first message destroys the picker and the second finds null and returns.
        postCoverPickerClose();
    };
    // Never destroyed inside its own callback: the closing is posted.
    coverPicker->onClose = [this] { postCoverPickerClose(); };

    // Centred over this dialog: one of 1280 x 800 at the screen's origin puts the 560 x 480 picker
    // at (360, 160).
    const auto area = getScreenBounds();
    coverPicker->showOnDesktop ({ area.getX() + area.getWidth() / 2 - 280, area.getY() + area.getHeight() / 2 - 240, 560, 480 });
}

void CreatePlaylistDialog::postCoverPickerClose()
{
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<CreatePlaylistDialog> (this)]
    {
        // Either may be gone by the time the message runs: the dialog itself, or a picker that was
        // closed another way, such as by hiding the dialog.
        if (safe == nullptr || safe->coverPicker == nullptr)
            return;
        safe->coverPicker->setVisible (false);
        safe->coverPicker->removeFromDesktop();
        safe->coverPicker.reset();
        // The picker held the keyboard: it goes back to this dialog, not to whatever the desktop
        // picks (the main window, where Escape meant for this dialog stopped the music).
        if (safe->isShowing())
        {
            safe->toFront (true);
            // The dialog wants no focus for itself, so the keyboard goes to a child: the name
            // field by the traverser below, unless a field inside already holds it.
            safe->grabKeyboardFocus();
        }
    });
}

void CreatePlaylistDialog::savePlaylist()
{
    // A name of spaces alone counts as empty: nothing is saved and the name field gets the
    // keyboard.
    const auto name = nameEditor.getText().trim();
    if (name.isEmpty())
    {
        nameEditor.grabKeyboardFocus();
        return;
    }

    juce::StringArray paths;
    // Paths go out in the order the tracks were added. An empty selection is accepted and gives an
    // empty list.
    for (const auto& t : selectedTracks)
        paths.add (t.filePath);

    // Nothing here closes the dialog; that is up to the receiver of onSave.
    if (onSave)
        onSave (name, descriptionEditor.getText().trim(), paths, selectedCoverKey);
}

// Gets the keys that the focused field leaves unhandled. Ctrl+Return saves and Escape asks to
// close; a plain Return is passed on.
bool CreatePlaylistDialog::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        if (! key.getModifiers().isCtrlDown())
            return false;
        savePlaylist();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        if (onClose)
            onClose();
        return true;
    }
    return false;
}

void CreatePlaylistDialog::mouseDown (const juce::MouseEvent&)
{
    // The overlay lies under every control and takes every press on the backdrop, so a press
    // outside the panel never gets here: typed details are not thrown away by a stray click.
}

// Decides which child receives the keyboard when the dialog is given it: the name field while it
// is on screen, else the usual first choice. It holds only a reference to the field, so it must
// not outlive the dialog.
std::unique_ptr<juce::ComponentTraverser> CreatePlaylistDialog::createKeyboardFocusTraverser()
{
    struct NameFirst : juce::KeyboardFocusTraverser
    {
        explicit NameFirst (juce::TextEditor& f) : name (f) {}
        juce::Component* getDefaultComponent (juce::Component* parent) override
        {
            return name.isShowing() ? &name : juce::KeyboardFocusTraverser::getDefaultComponent (parent);
        }
        juce::TextEditor& name;
    };
    return std::make_unique<NameFirst> (nameEditor);
}

// Hiding closes an open picker. Showing gives the keyboard to the name field, but only once it is
// really on screen, which also needs every parent to be visible.
void CreatePlaylistDialog::visibilityChanged()
{
    // The cover picker is a window of its own, which would stay on the desktop.
    if (! isVisible())
        coverPicker.reset();
    else if (nameEditor.isShowing())
        nameEditor.grabKeyboardFocus();
}

//==================================================================================================
// Painting and layout

juce::Rectangle<int> CreatePlaylistDialog::getPanelBounds() const
{
    // The panel is centred and keeps a 24 px margin up to its maximum size: 1280 x 800 gives 1040
    // x 620 at (120, 90), and 800 x 600 gives 752 x 552 at (24, 24). paint() and resized() both
    // use it, so the background and the controls stay together.
    const int W = getWidth(), H = getHeight();
    const int pw = juce::jmax (0, juce::jmin (W, panelMaxWidth) - 2 * panelMargin);
    const int ph = juce::jmax (0, juce::jmin (H, panelMaxHeight) - 2 * panelMargin);
    return { W / 2 - pw / 2, H / 2 - ph / 2, pw, ph };
}

void CreatePlaylistDialog::paint (juce::Graphics& g)
{
    // A half-transparent black dims whatever lies behind the dialog before the panel is drawn on
    // top.
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x8C));
    const auto panel = getPanelBounds().toFloat();
    g.setColour (Theme::Colours::dialogPanelBackground);
    g.fillRoundedRectangle (panel, 16.0f);
    const juce::Rectangle<float> outline (panel.getX() + 0.5f, panel.getY() + 0.5f, juce::jmax (0.0f, panel.getWidth() - 1.0f),
                                          juce::jmax (0.0f, panel.getHeight() - 1.0f));
    g.setColour (Theme::Colours::dialogBorder);
    g.drawRoundedRectangle (outline, 16.0f, 1.0f);
}

void CreatePlaylistDialog::resized()
{
    overlay.setBounds (getLocalBounds());

    const int W = getWidth(), H = getHeight();
    // Four margins go off: two outside the panel and two inside it. At 1280 x 800 the content is
    // 992 x 572, and below 96 px it is zero rather than negative.
    const int CW = W < 96 ? 0 : juce::jmin (W, panelMaxWidth) - 4 * panelMargin;
    const int CH = H < 96 ? 0 : juce::jmin (H, panelMaxHeight) - 4 * panelMargin;
    const auto panel = getPanelBounds();
    auto content = juce::Rectangle<int> (panel.getX() + panelMargin, panel.getY() + panelMargin, CW, CH);
    const int contentLeft = content.getX(), contentRight = content.getRight();

    // Header band: title and subtitle on the left, save and cancel on the right.
    const auto band = takeTop (content, 56);
    const int buttonTop = band.getY() + band.getHeight() / 2 - 16;
    cancelButton.setBounds (contentRight - 95, buttonTop, 95, 32);
    // The 257 px are the cancel button's 95, a gap of 12 and this button's 150; the title gives up
    // 16 more, 273 in all.
    saveButton.setBounds (contentRight - 257, buttonTop, 150, 32);
    titleLabel.setBounds (contentLeft, band.getY(), juce::jmax (0, CW - 273), 28);
    subtitleLabel.setBounds (contentLeft, band.getY() + 28, juce::jmax (0, CW - 273), juce::jmax (0, band.getHeight() - 28));

    skip (content, 8);
    // The left column takes a third, up to 360 px, including a gutter of up to 16. With 992 px
    // that makes L = 330 and LW = 314, and the right column gets 662.
    const int L = juce::jmin (CW / 3, 360);
    const int LW = L - juce::jmin (CW / 3, 16);
    auto left = content.withWidth (LW);
    auto right = content.withTrimmedLeft (L).withWidth (CW - L);

    // Left column: details, cover button and count, the selection.
    detailsHeaderLabel.setBounds (takeTop (left, 20));
    skip (left, 10);
    const auto details = takeTop (left, 120);
    const int C = juce::jmin (LW, 110);
    // The cover is always 110 px wide and is centred on its cell, so in a column narrower than
    // that it sticks out equally on both sides.
    coverPlaceholder.setBounds (contentLeft - (110 - C) / 2, details.getCentreY() - 55, 110, 110);
    auto fields = juce::Rectangle<int> (contentLeft + C + 12, details.getY(), juce::jmax (0, LW - C - 12), details.getHeight());
    nameLabel.setBounds (takeTop (fields, 18));
    skip (fields, 4);
    nameEditor.setBounds (takeTop (fields, 30));
    skip (fields, 6);
    descriptionLabel.setBounds (takeTop (fields, 18));
    skip (fields, 4);
    descriptionEditor.setBounds (takeTop (fields, 30));

    skip (left, 8);
    auto coverRow = takeTop (left, 28);
    chooseCoverButton.setBounds (coverRow.removeFromLeft (C));
    songCountLabel.setBounds (coverRow.withTrimmedLeft (juce::jmin (8, coverRow.getWidth())));

    skip (left, 10);
    auto headerRow = takeTop (left, 24);
    selectedHeaderLabel.setBounds (headerRow.removeFromLeft (LW / 2));
    // Right-aligned if the half row has room for its 56 px, otherwise centred on it.
    if (headerRow.getWidth() >= 56)
        clearButton.setBounds (headerRow.getRight() - 56, headerRow.getY(), 56, 24);
    else
        clearButton.setBounds (headerRow.getCentreX() - 28, headerRow.getY(), 56, 24);

    skip (left, 4);
    const auto emptyRow = left.withHeight (juce::jmin (18, left.getHeight()));
    emptySelectionLabel.setBounds (emptyRow);
    // Starts below the 18 px line of the empty message even when that is hidden, so the list keeps
    // its place.
    selectedViewport->setBounds (left.withTrimmedTop (juce::jmin (18, left.getHeight())));
    // The viewport's width may have changed, and the rows take theirs from it.
    layoutSelectedRows();

    // Right column: heading, search and folder import, filters, candidates.
    addHeaderLabel.setBounds (takeTop (right, 24));
    skip (right, 4);
    searchHintLabel.setBounds (takeTop (right, 18));
    skip (right, 12);
    const auto searchRow = takeTop (right, 30);
    const int RW = right.getWidth();
    // Between 160 px and half the column, and never wider than the column. The inner maximum keeps
    // the limits in order: at 200 px half would be 100, so both limits become 160.
    const int comboWidth = juce::jmin (juce::jlimit (160, juce::jmax (160, RW / 2), importComboWidth), RW);
    importCombo.setBounds (contentRight - comboWidth, searchRow.getY(), comboWidth, searchRow.getHeight());
    searchEditor.setBounds (searchRow.getX(), searchRow.getY(), juce::jmax (0, importCombo.getX() - 8 - searchRow.getX()),
                            searchRow.getHeight());

    skip (right, 12);
    const auto filterRow = takeTop (right, 28);
    int x = filterRow.getX();
    for (auto* button : filterButtons)
    {
        if (button == nullptr)
            continue;
        // The text decides the width, with at least 26 px plus 24 of padding; the step of T + 32
        // leaves 8 px between buttons.
        const int T = juce::jmax ((int) mediumFont (14.0f).getStringWidthFloat (button->getButtonText()), 26);
        button->setBounds (x, filterRow.getY() + 14 - 12, T + 24, 24);
        x += T + 32;
    }

    skip (right, 8);
    // The list takes whatever height is left: of 572 px the bands above use 200, which leaves 372,
    // or six full rows of 56 px.
    trackList.setBounds (right);
}
