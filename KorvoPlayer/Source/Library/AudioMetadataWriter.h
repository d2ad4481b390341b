#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

// Writes edited tags, and optionally a new front cover, into MP3, FLAC, Ogg Vorbis/Opus, WAV,
// DSF and DSDIFF files. Runs on any thread (callers keep it off the message thread); no state is
// shared between calls.
//
// A file is never edited in place: the whole new file is built in memory, written to a hidden
// temporary file beside the real file (never one the library scan would read), flushed to disk
// and renamed over it, so a crash or a full disk leaves either the old or the new file. The audio
// bytes are copied unchanged; an input whose structure would make the writer drop or move them
// is refused with a message. Only the file that was read is ever replaced: a name that leads
// elsewhere by then (a link or file swapped in) is refused, never written through.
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

    // Errors of writeTags when the path names no regular file (a pipe, a device, a folder), and
    // when the name no longer leads to the file that was read by the time it would be replaced.
    static constexpr const char* notAFileError = "Cannot read file (not a regular file)";
    static constexpr const char* changedError = "The file was moved or replaced while its tags were saved; nothing was written";

    // Points of writeTags where tests change the file system under the writer; called on the
    // writer's thread. Set only while no write runs.
    enum class Step
    {
        afterRead,     // the old file is read, nothing written yet
        beforeReplace  // the new file is complete beside the old one
    };
    static void setStepHookForTesting (std::function<void (Step)> hook);

    // Files larger than this are not loaded for editing.
    static constexpr juce::int64 maxFileBytes = (juce::int64) 2047 * 1024 * 1024;

    // The marker in the names of the writer's temporary files (after the hidden name of the track).
    static constexpr const char* tempMarker = ".tagwrite-";
};
