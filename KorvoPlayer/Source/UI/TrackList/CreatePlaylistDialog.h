#pragma once

#include "KorvoPch.h"

#include "AsyncRowCoverLoader.h"
#include "CoverPickerDialog.h"
#include "Library/MusicLibrary.h"
#include "UI/Controls/Buttons.h"
#include "UI/Theme/DspLookAndFeel.h"

class CoverManager;

// Names a new playlist, picks its songs from the library (search, four filters, a whole folder)
// and optionally one of their covers. Also used to edit a playlist: the owner fills it first.
// It never writes the library: a save hands name, description, ordered paths and cover key to
// onSave, and the owner hides it. Created once by its owner and reset before every showing.
// Message thread.
class CreatePlaylistDialog : public juce::Component
{
public:
    enum Filter
    {
        All = 0,
        Favorites = 1,
        RecentlyAdded = 2,
        MostPlayed = 3
    };

    struct DialogButtonLookAndFeel : public LightDialogLookAndFeel
    {
        explicit DialogButtonLookAndFeel (float size) : fontSize (size) {}
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
        float fontSize;
    };

    // Stops presses, drags and wheel movements on the backdrop and on empty parts of the panel.
    struct OverlayComponent : public juce::Component
    {
        void mouseDown (const juce::MouseEvent&) override {}
        void mouseDrag (const juce::MouseEvent&) override {}
        void mouseUp (const juce::MouseEvent&) override {}
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    };

    struct CoverPlaceholderComponent : public juce::Component
    {
        void paint (juce::Graphics&) override;
        juce::Image image;
    };

    struct TrackListModel : public juce::ListBoxModel
    {
        int getNumRows() override { return tracks.size(); }
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent&) override;

        juce::Array<MusicFile> tracks;
        CreatePlaylistDialog* owner = nullptr;
        std::function<void (int)> onToggle;
    };

    class SelectedTrackItem : public juce::Component
    {
    public:
        SelectedTrackItem (const MusicFile& track, std::function<void()> onRemove);
        ~SelectedTrackItem() override;
        void paint (juce::Graphics&) override;
        void resized() override;

        struct RemoveButtonLookAndFeel : public LightDialogLookAndFeel
        {
            void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& background, bool over, bool down) override;
            void drawButtonText (juce::Graphics&, juce::TextButton&, bool over, bool down) override;
        };

        juce::Label label;
        juce::TextButton removeButton;
        RemoveButtonLookAndFeel removeLookAndFeel;
        std::function<void()> onRemove;
    };

    CreatePlaylistDialog();
    ~CreatePlaylistDialog() override;

    std::function<void (const juce::String& name, const juce::String& description, const juce::StringArray& paths,
                        const juce::String& coverKey)> onSave;
    std::function<void()> onClose;

    DialogButtonLookAndFeel buttonLookAndFeel { 14.0f };
    juce::Label titleLabel, subtitleLabel;
    OverlayComponent overlay;
    juce::Label detailsHeaderLabel;
    CoverPlaceholderComponent coverPlaceholder;
    juce::Label nameLabel;
    juce::TextEditor nameEditor;
    juce::Label descriptionLabel;
    juce::TextEditor descriptionEditor;
    juce::TextButton chooseCoverButton;
    juce::Label songCountLabel;
    DialogButtonLookAndFeel clearButtonLookAndFeel { 14.0f };
    juce::Label selectedHeaderLabel;
    juce::TextButton clearButton;
    juce::Label emptySelectionLabel;
    std::unique_ptr<juce::Viewport> selectedViewport;
    juce::Component selectedContent;
    juce::Label addHeaderLabel, searchHintLabel;
    juce::TextEditor searchEditor;
    juce::ComboBox importCombo;
    int importComboWidth = 190;
    juce::TextButton allButton, favoritesButton, recentlyAddedButton, mostPlayedButton;
    std::array<juce::TextButton*, 4> filterButtons {};
    Filter currentFilter = All;
    juce::ListBox trackList;
    TrackListModel trackListModel;
    AsyncRowCoverLoader coverLoader { 1 };
    juce::Array<MusicFile> filteredTracks;
    juce::HashMap<juce::String, bool> selectedPaths { 101 };
    juce::Array<MusicFile> selectedTracks;
    IconButton saveButton, cancelButton;
    MusicLibrary* musicLibrary = nullptr;
    CoverManager* coverManager = nullptr;
    std::unique_ptr<LightDialogLookAndFeel> dialogLookAndFeel;
    std::unique_ptr<CoverPickerDialog> coverPicker;
    juce::String selectedCoverKey;
    juce::Image coverImage;
    juce::String editingPlaylistId;
    bool isEditing = false;

    void updateSelectionState();
    void applyFilter();
    void savePlaylist();

    // The panel's rectangle for the dialog's current size.
    juce::Rectangle<int> getPanelBounds() const;
    // Rows of the selected-songs list, in order.
    int getNumSelectedRows() const noexcept { return selectedRows.size(); }
    SelectedTrackItem* getSelectedRow (int index) const;
    // Toggles candidate `row`, as a press on its Add/Added pill does.
    void toggleCandidate (int row);
    void selectFilter (Filter filter);
    void importFolder (int itemId);
    void showCoverPicker();

    void mouseDown (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

private:
    void setupInputEditor (juce::TextEditor&, const juce::String& placeholder);
    void addLabel (juce::Label&, const juce::String& key, juce::Font, juce::Colour,
                   juce::Justification = juce::Justification::centredLeft);
    void addFilterButton (juce::TextButton&, const juce::String& text, Filter, bool isActive);
    void buildLeftPanel();
    void buildRightPanel();
    void removeSelectedPath (const juce::String& path);
    void layoutSelectedRows();
    void postCoverPickerClose();

    // The rows of selectedContent; rows taken out by a rebuild are released once the click that
    // caused it has returned.
    juce::OwnedArray<SelectedTrackItem> selectedRows, retiredRows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CreatePlaylistDialog)
};
