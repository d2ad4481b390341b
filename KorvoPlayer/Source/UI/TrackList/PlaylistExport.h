#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"

// Playlist files from an ordered list of tracks: M3U, one path a line, or a detailed listing.
// Message thread.
namespace PlaylistExport
{
juce::String buildExportContentM3U (const juce::Array<MusicFile>& tracks);
juce::String buildExportContentTXT (const juce::Array<MusicFile>& tracks);
juce::String buildExportContentDetailed (const juce::Array<MusicFile>& tracks);

using TrackSource = std::function<juce::Array<MusicFile>()>;
using ContentBuilder = juce::String (*) (const juce::Array<MusicFile>&);

// Writes the text as UTF-8 without byte-order mark, every line ending in CR LF, through a
// temporary file renamed over the target. False with the reason when it could not be written.
bool writeExportFile (const juce::File& target, const juce::String& text, juce::String& error);

// Asks for a file to save to, then writes the tracks the source gives at that moment. A failed
// write is logged and shown to the user as a toast on `owner`'s window; so is success.
void exportTracks (juce::Component* owner, const juce::String& dialogTitle, const juce::String& patterns, TrackSource source,
                   ContentBuilder builder);

// After the user chose `target` (empty: cancelled): the export's second half, for owners that
// choose files in their own way and for tests.
void finishExport (juce::Component* owner, const juce::File& target, const TrackSource& source, ContentBuilder builder);
} // namespace PlaylistExport
