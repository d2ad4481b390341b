#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"
#include "UI/Theme/DspLookAndFeel.h"

class MusicLibrary;
class PlaybackEngine;

struct BatchFavoriteItem
{
    juce::String filePath, title, artist, album;
    bool inFavorites = false;
    bool selected = false;
};

class BatchFavoriteListBoxModel : public juce::ListBoxModel
{
public:
    int getNumRows() override { return items.size(); }
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    // A click's ticking: favourites take no part (not even as the shift anchor).
    void clickRow (int row, bool shift, bool commandOrCtrl);

    juce::Array<BatchFavoriteItem> items;
    std::function<void()> onSelectionChanged;
    juce::ListBox* listBox = nullptr;
    int lastClickedRow = -1;
};

// Adds many tracks (an album's, an artist's) to the favourites in one step: every track with a
// check box, the favourites marked and not tickable, one button adds the ticked ones, says how
// many in a notification, tells the opener and closes. Message thread only.
class BatchFavoriteWindow : public juce::DocumentWindow
{
public:
    explicit BatchFavoriteWindow (MusicLibrary& library);
    ~BatchFavoriteWindow() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void closeButtonPressed() override;

    void setTracks (const juce::String& caption, const juce::Array<MusicFile>& tracks);
    void show();
    void addTicked();

    std::function<void()> onClose, onFavoritesAdded;
    // How the count is told (a system notification by default).
    std::function<void (const juce::String& title, const juce::String& text)> notify;
    MusicLibrary& library;
    // Told of each favourite added, so the playing track's heart follows (none: not told).
    PlaybackEngine* engine = nullptr;
    juce::ListBox fileList;
    BatchFavoriteListBoxModel listModel;
    juce::Label titleLabel, infoLabel;
    juce::TextButton selectAllButton, deselectAllButton, addButton;
    LightDialogLookAndFeel lookAndFeel;
    juce::Rectangle<int> statusArea;
};
