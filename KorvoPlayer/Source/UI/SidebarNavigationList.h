#pragma once

#include "KorvoPch.h"
#include "UI/Controls/KeyboardFocusRing.h"

// The rows of a sidebar navigation list and how one row is painted. Shown by a NavListBox (the
// main list) or by a plain juce::ListBox (the tool list, which never shows a selection).
class NavListBoxModel : public juce::ListBoxModel
{
public:
    enum class SvgType
    {
        None = 0, Home, MusicNote, Video, Playlist, History, Fire, AddFolder, AudioEffects,
        Lyrics, Settings, Heart, Network, Chart, Dsp, Ai
    };

    struct Item
    {
        int id = 0;
        juce::String name; // already translated
        SvgType svgType = SvgType::None;
    };

    void addItem (int id, const juce::String& name, SvgType type) { items.add ({ id, name, type }); }
    void setItemName (int row, const juce::String& name)
    {
        if (juce::isPositiveAndBelow (row, items.size()))
            items.getReference (row).name = name;
    }
    const juce::Array<Item>& getItems() const noexcept { return items; }

    int getNumRows() override { return items.size(); }
    // rowIsSelected is ignored: the model's own selectedRow decides.
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent& e) override;
    void selectedRowsChanged (int) override {}

    // Where a row of that size draws its highlight (the pill, or the circle while compact).
    juce::Rectangle<float> highlightArea (int row, int width, int height) const;
    // The list of tools shows no selection: Return opens a row as a click does.
    void returnKeyPressed (int row) override { if (onItemClicked) onItemClicked (row); }

    // The icon of a row kind at size 24, or null for None and unknown kinds.
    static std::unique_ptr<juce::Drawable> createIcon (SvgType type, juce::Colour colour);
    // The icon colour of the selected row: it follows the row's position, not its icon.
    static juce::Colour selectedIconColour (int row);

    std::function<void (int row)> onItemClicked;
    int hoveredRow = -1;
    int selectedRow = -1;
    bool expandSelected = true;
    bool compact = false;
    int rowHeight = 30;
    int selectedRowHeight = 36;

private:
    juce::Array<Item> items;
};

// The sidebar's main navigation list: lays out and hit-tests its rows itself, so that the
// selected row can be taller than the others. Tab reaches it; Up, Down, Home and End move its
// current row and Return or space opens that row's page. A click opens the row and leaves the
// keys to the window (space plays and pauses after it, as after a click anywhere else).
class NavListBox : public juce::Component,
                   public KeyboardRows
{
public:
    NavListBox();

    void setModel (NavListBoxModel* m) { model = m; updateLayout(); }
    NavListBoxModel* getModel() const noexcept { return model; }

    // Recomputes the row tops and the list's height (x, y and width are kept), then repaints.
    void updateLayout();
    // The height updateLayout gives the list.
    int getContentHeight() const;
    // Writes the row into both selections; a change lays out again and announces the row.
    void setSelectedRow (int row);
    // The same without announcing the row (a page that highlights no entry).
    void setSelectedRowSilently (int row);
    int getSelectedRow() const noexcept { return selectedRow; }

    // The row at a point of the list (ordinary rows keep 3 px at top and bottom that belong to
    // no row), or -1.
    int getRowAt (juce::Point<int> p) const;
    // Index of the row drawn taller, or -1.
    int getExpandedRow() const;
    const std::vector<int>& getRowTops() const noexcept { return rowTops; }

    // Asked when the selected row is clicked again; true announces it again.
    std::function<bool()> onSelectedRowClicked;

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;

    int getKeyboardRow() const override;
    juce::Rectangle<int> getKeyboardRowArea() const override;

private:
    void computeRowTops();
    void announce (int row);
    // What a click on the row does: selects and announces it, or announces the selected row again
    // when its page is not the one showing.
    void open (int row);

    NavListBoxModel* model = nullptr;
    int selectedRow = -1;
    int keyboardRow = -1;
    bool announcing = false;
    std::vector<int> rowTops;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NavListBox)
};
