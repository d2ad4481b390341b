#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"

// The sidebar's imported-folders section: a header with chevron, title and plus button over a
// list box that shows the library's folders as a tree. It does no library work: every gesture
// ends in a callback the sidebar manager installs. Message thread only.

// Rows of the folder tree and how one row is painted.
class SidebarListBoxModel : public juce::ListBoxModel
{
public:
    struct Item
    {
        juce::String name;
        juce::String path;
        int trackCount = 0;
        int depth = 0;
        int playlistIndex = -1;  // identity of the folder among the library's playlist items
        int parentIndex = -1;    // playlistIndex of the parent; -1 for a top-level folder
        bool expanded = false;
        bool hasChildren = false;
    };

    int getNumRows() override { return (int) rows.size(); }
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent& e) override;
    void selectedRowsChanged (int lastRowSelected) override;
    juce::var getDragSourceDescription (const juce::SparseSet<int>& rowsToDescribe) override;

    std::vector<Item> rows;
    std::function<void (int)> onRowSelected;
    std::function<void (int, const juce::MouseEvent&)> onRowRightClicked;
    std::function<void (int)> onToggleExpand;
    int selectedRow = -1;
    bool suppressSelectionCallback = false;
};

// The folder list box: reorders rows by drag, takes folders dropped from the file manager and
// reports the forward-delete key.
class SidebarListBox : public juce::ListBox,
                       public juce::DragAndDropTarget,
                       public juce::FileDragAndDropTarget
{
public:
    static constexpr const char* dragPrefix = "sidebar_folder_";

    std::function<void (int, int)> onReorder;
    std::function<void (const juce::String&)> onFolderDropped;
    std::function<void (int)> onDeleteKey;

    void focusLost (FocusChangeType cause) override;
    void paintOverChildren (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    bool isDragLineShown() const noexcept { return itemDragActive || fileDragActive; }

private:
    bool itemDragActive = false, fileDragActive = false;
    juce::Point<int> dragPosition;
};

// The round plus button in the section header. Tab reaches it and Return or space presses it;
// a click leaves the keyboard where it was, so space after a click still plays and pauses.
class PlaylistAddButton : public juce::Component
{
public:
    PlaylistAddButton();
    std::function<void()> onClick;
    std::function<std::unique_ptr<juce::Drawable> (float size, juce::Colour colour)> iconFactory;

    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;
    void startHoverAnimation (float target);
    float getHoverProgress() const noexcept { return hoverProgress; }

private:
    float hoverProgress = 0.0f;
    std::unique_ptr<korvo::anim::Animator> animator;
    korvo::anim::VBlankAnimatorUpdater updater { this };
};

// The collapsible imported-folders section.
class ExpandedListbox : public juce::Component
{
public:
    using Item = SidebarListBoxModel::Item;

    ExpandedListbox();
    ~ExpandedListbox() override;

    std::function<void()> onExpandedChanged;
    std::function<void()> onAddClicked;
    std::function<void (int)> onItemSelected;
    std::function<void (int, const juce::MouseEvent&)> onItemRightClicked;
    std::function<void (int, int)> onItemMoved;
    std::function<void (const juce::String&)> onFolderDropped;
    std::function<void (int)> onDeleteRequested;

    juce::String title;
    static constexpr int headerHeight = 36;

    void setupFolderList();
    // Recomputes the visible rows from allItems and expandedItems.
    void rebuildVisibleRows();
    // Selects the row of that playlist index without any selection callback.
    bool selectPlaylistIndex (int playlistIndex, juce::NotificationType = juce::dontSendNotification);
    // Clears the selection without any selection callback.
    void clearSelection();
    int getTopLevelFolderIndex (int row) const;
    bool isTreeItemVisible (int playlistIndex) const;
    // Expands or collapses the folder of a visible row, keeping the selection by identity.
    void toggleFolder (int row);
    void startChevronAnimation (float fromDegrees, float toDegrees);
    // The header gesture: collapses or expands the whole section.
    void toggleSection();

    bool isExpanded() const noexcept { return expanded; }
    float getChevronRotation() const noexcept { return chevronRotation; }

    SidebarListBoxModel& getModel() noexcept { return model; }
    SidebarListBox& getListBox() noexcept { return listBox; }
    PlaylistAddButton& getAddButton() noexcept { return addButton; }

    void mouseDown (const juce::MouseEvent& e) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

    // The tree's source: every folder in library order, and the positions of the expanded ones.
    juce::Array<Item> allItems;
    juce::Array<int> expandedItems;

private:
    void makeChevron();

    bool expanded = true;
    bool hasFolderList = false;
    juce::Rectangle<int> headerArea;
    std::unique_ptr<juce::Drawable> chevronIcon;
    juce::Colour chevronColour;
    PlaylistAddButton addButton;
    SidebarListBoxModel model;
    SidebarListBox listBox;
    float chevronRotation = 0.0f;
    std::unique_ptr<korvo::anim::Animator> chevronAnimator;
    korvo::anim::VBlankAnimatorUpdater updater { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExpandedListbox)
};
