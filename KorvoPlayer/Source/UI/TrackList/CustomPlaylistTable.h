#pragma once

#include "KorvoPch.h"

// The table of the track lists: Return and Delete callbacks, optional selection by press position
// (for rows drawn by the model without row components) and drag-scrolling for every input.
class CustomPlaylistTable : public juce::TableListBox
{
public:
    CustomPlaylistTable();

    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

    std::function<void()> onReturnKey;
    std::function<void()> onDeleteKey;
    bool customClickHandling = false;
    int anchorRow = -1;
    std::function<void (int row, const juce::MouseEvent&)> onRowMouseDown;
};
