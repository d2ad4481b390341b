#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"

// Painting shared by the track tables (track list page, favourites page): row fills, the title
// cell with its cover, plain text cells and the quality lines. Message thread.
namespace TrackRowCells
{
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
} // namespace TrackRowCells
