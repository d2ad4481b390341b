#pragma once

#include "KorvoPch.h"

#include "Library/MusicLibrary.h"
#include "UI/Theme/DspLookAndFeel.h"

class CoverManager;

// Offers each distinct cover of a set of tracks once, as a square in a scrolling grid, and
// answers with the chosen cover's cache key. Made for one use; the caller destroys it after it
// answers (never inside its callbacks). Message thread.
class CoverPickerDialog : public juce::Component
{
public:
    struct CoverItem
    {
        juce::String key;
        juce::Image image;
    };

    class CoverImageComponent : public juce::Component
    {
    public:
        explicit CoverImageComponent (CoverItem item);
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        CoverItem item;
        std::function<void()> onClick;
        bool hovered = false;
    };

    CoverPickerDialog();
    ~CoverPickerDialog() override;

    std::function<void (const juce::String&)> onCoverSelected;
    std::function<void()> onClose;
    CoverManager* coverManager = nullptr;

    void setItemsFromTracks (const juce::Array<MusicFile>& tracks);
    // Puts the picker on the desktop at the given screen bounds, in front.
    void showOnDesktop (juce::Rectangle<int> screenBounds);
    void layoutGrid();

    const juce::Array<CoverItem>& getItems() const noexcept { return items; }
    int getNumCells() const noexcept { return cells.size(); }
    CoverImageComponent* getCell (int i) const noexcept { return cells[i]; }
    juce::Label& getEmptyLabel() noexcept { return emptyLabel; }
    juce::Component& getGridContent() noexcept { return gridContent; }
    juce::Rectangle<int> getGridArea() const noexcept { return gridArea; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

private:
    struct DialogButtonLookAndFeel : public LightDialogLookAndFeel
    {
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    };

    void rebuildGrid();

    std::unique_ptr<LightDialogLookAndFeel> dialogLookAndFeel;
    DialogButtonLookAndFeel buttonLookAndFeel;
    juce::Label titleLabel, subtitleLabel;
    juce::TextButton cancelButton;
    juce::Label emptyLabel;
    std::unique_ptr<juce::Viewport> viewport;
    juce::Component gridContent;
    juce::Array<CoverItem> items;
    juce::OwnedArray<CoverImageComponent> cells;
    juce::Rectangle<int> gridArea;
    bool rounded = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CoverPickerDialog)
};
