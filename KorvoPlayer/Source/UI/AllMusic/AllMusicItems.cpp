/*
 * Turns a library file into a card row, falling back to file name and "Unknown Artist".
 */
#include "UI/AllMusic/AllMusicItems.h"

AllMusicTrackItem::AllMusicTrackItem (const MusicFile& f, const juce::String& duration)
    : title (f.title.isNotEmpty() ? f.title : f.fileName),
      artist (f.artist.isNotEmpty() ? f.artist : TRANS ("Unknown Artist")),
      album (f.album),
      durationText (duration),
      file (f)
{
}
