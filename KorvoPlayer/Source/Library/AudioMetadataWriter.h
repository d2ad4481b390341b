#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Writes edited tags, and optionally a new front cover, into MP3, FLAC, Ogg Vorbis/Opus, WAV,
// DSF and DSDIFF files. Runs on any thread (callers keep it off the message thread); no state is
// shared between calls.
//
// A file is never edited in place: the whole new file is built in memory, written to a hidden
// temporary file beside the real file (never one the library scan would read), flushed to disk
// and renamed over it, so a crash or a full disk leaves either the old or the new file. The audio
// bytes are copied unchanged; an input whose structure would make the writer drop or move them
// is refused with a message.
class AudioMetadataWriter
{
public:
    struct EditableTags
    {
        juce::String title, artist, album, genre, year, trackNumber, discNumber, composer, conductor,
            lyricist, remixer, subtitle, copyright, publisher, bpm, musicalKey, mood, grouping, isrc,
            language;

        bool hasNewCover = false;
        juce::MemoryBlock coverData;
        juce::String coverMimeType;
        int coverWidth = 0, coverHeight = 0;
    };

    // Empty on success, otherwise the error text to show. When coverOut is given and a new cover
    // was written, it receives the decoded cover (an invalid image when it does not decode).
    static juce::String writeTags (const juce::File& file, const EditableTags& tags, juce::Image* coverOut);

    // True for exactly the extensions writeTags can write.
    static bool isEditable (const juce::File& file);

    // The in-memory step of writeTags: the new file for an image of a file with the given
    // lower-case extension (".mp3", ...), or an error text with `out` untouched.
    static juce::String buildTaggedImage (const juce::String& lowerExtension, const std::vector<juce::uint8>& image,
                                          const EditableTags& tags, std::vector<juce::uint8>& out);

    // Replaces `target` (a symlink is followed to its file) with the bytes through a hidden
    // temporary file in the same folder, keeping the permission bits; empty on success.
    static juce::String replaceFileContents (const juce::File& target, const std::vector<juce::uint8>& bytes);

    // Files larger than this are not loaded for editing.
    static constexpr juce::int64 maxFileBytes = (juce::int64) 2047 * 1024 * 1024;

    // The marker in the names of the writer's temporary files (after the hidden name of the track).
    static constexpr const char* tempMarker = ".tagwrite-";
};
