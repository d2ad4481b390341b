#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"
#include "UI/Controls/PaintHelpers.h"

// Painting shared by the track tables (track list page, favourites page): row fills, the title
// cell with its cover, plain text cells and the quality lines. Message thread.
class AsyncRowCoverLoader;

namespace TrackRowCells
{
// The row's loaded thumbnail (cover key from TrackListPageComponent::rowCoverKey), or the
// music-note image while it loads; asks the loader for it when it is not loaded yet.
juce::Image rowCover (AsyncRowCoverLoader&, const MusicFile&, int row);

// Selection or even-row fill, hover wash and, for the playing row, the accent bar and glow.
void paintBackground (juce::Graphics&, int row, int height, bool selected, float hover, bool playing);
// The 44 px cover square with the title and artist beside it.
void paintTitleCell (juce::Graphics&, const MusicFile&, const juce::Image& cover, int width, int height);
// One line of text in the cell's text box (columns album, file, duration, size).
void paintTextCell (juce::Graphics&, const juce::String& text, int width, int height, bool ellipsis);
// "Bitrate / SampleRate" and "Channels" lines; the quality label follows as text or as a badge.
void paintQualityCell (juce::Graphics&, const MusicFile&, int width, bool qualityAsBadge);
// Colour of a fraction 0..1 as the alpha byte.
juce::Colour withFraction (juce::Colour, float alpha);

const juce::Font& titleFont();   // row titles
const juce::Font& cellFont();    // text cells
const juce::Font& captionFont(); // artists and quality lines

// The hover fade of a table's rows: the row under the pointer fades in, the one it left fades out,
// on a timer that runs only while a fade moves.
class HoverTracker : private juce::Timer
{
public:
    HoverTracker (juce::TableListBox& table, int periodMs) : table (table), periodMs (periodMs) {}
    ~HoverTracker() override { stopTimer(); }

    // A pointer move over the table or its rows (`event` from any of them).
    void pointerMoved (const juce::MouseEvent& event);
    // The pointer left a component of the table; leaving one row for another is not leaving.
    void pointerLeft (const juce::MouseEvent& event);
    void setHoveredRow (int row);
    int getHoveredRow() const noexcept { return hoveredRow; }
    float level (int row) const { return animator.getValue (row); }

private:
    void timerCallback() override;
    juce::TableListBox& table;
    const int periodMs;
    TrackRowHoverAnimator animator;
    int hoveredRow = -1;
};
} // namespace TrackRowCells
