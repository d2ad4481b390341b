#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"

// The small modal card that puts tracks into user playlists: one row per playlist with a check
// box, a "New Playlist" row that turns into a name field, and Add / Cancel. It decides nothing
// itself: the owner fills the three actions. Either of onPlaylistsChosen and onDismissed may
// delete the dialog, so nothing of it is touched after calling them. Message thread only.
class AddToPlaylistDialog : public juce::Component
{
public:
    struct PlaylistItem
    {
        juce::String id, name;
        bool selected = false;
    };

    std::function<void (const juce::StringArray& playlistIds)> onPlaylistsChosen;
    std::function<void()> onDismissed;
    std::function<void (const juce::String& name)> onCreatePlaylist;

    AddToPlaylistDialog();
    ~AddToPlaylistDialog() override;

    // Replaces the rows and sizes the card for them: 428 wide, the list 40 per row within
    // 158..340, plus 190.
    void setPlaylists (const juce::Array<PlaylistItem>& rows);
    const juce::Array<PlaylistItem>& getPlaylists() const noexcept { return model.rows; }
    static juce::Rectangle<int> sizeForRows (int numRows);

    void confirmCreatePlaylist();
    void confirmSelection();
    void dismiss();
    bool isCreatingPlaylist() const noexcept { return creatingPlaylist; }

    // Centres the card over the parent's screen area, adds it to the desktop, fades and scales
    // it in and makes it modal.
    void showCenteredOver (juce::Component* parent);

    // The pieces a test drives with synthetic events.
    juce::TextButton& getNewPlaylistButton() noexcept { return newPlaylistButton; }
    juce::TextButton& getCreateButton() noexcept { return createButton; }
    juce::TextButton& getAddButton() noexcept { return addButton; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }
    juce::TextButton& getNameCancelButton() noexcept { return nameCancelButton; }
    juce::TextEditor& getNameEditor() noexcept { return nameEditor; }
    juce::ListBox& getList() noexcept { return list; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void inputAttemptWhenModal() override;

private:
    struct ListModel : public juce::ListBoxModel
    {
        int getNumRows() override { return rows.size(); }
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent& e) override;
        juce::Array<PlaylistItem> rows;
    };

    void enterNameMode();
    void leaveNameMode();
    void toggleRow (int row);

    ListModel model;
    juce::ListBox list;
    juce::Label title;
    juce::TextButton newPlaylistButton, createButton, nameCancelButton, addButton, cancelButton;
    juce::TextEditor nameEditor;
    bool creatingPlaylist = false;
    korvo::anim::VBlankAnimatorUpdater updater { this };
    std::unique_ptr<korvo::anim::Animator> entryAnimator;
    juce::AffineTransform entryTransform; // the entry's scale of the card and its children
    bool translucent = true;              // a compositor shows what lies behind the margin

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AddToPlaylistDialog)
};
