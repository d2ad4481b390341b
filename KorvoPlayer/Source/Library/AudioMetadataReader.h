#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "Library/MusicFile.h"
#include "Library/StreamHeaderProbe.h"

// Reads the tags, format name, bit rate and quality class of one audio or video file into its
// track record. populateMusicFile is the only public operation; the parsers behind it are private
// and reached by the unit tests through a friend.
//
// Every reader reads a bounded part of the file and checks each size it reads against the bytes
// actually there, so damaged files give fewer tags but never an error. Only an out-of-memory
// error (std::bad_alloc) can leave populateMusicFile.
class AudioMetadataReader
{
public:
    // The tag texts one tag reader collects for a file; all empty at the start.
    struct ParsedMetadata
    {
        juce::String title, artist, album, albumArtist, genre, year, track, disc, composer, conductor, subtitle,
            copyright, comment, bpm, key, mood, media, publisher, lyricist, remixer, grouping, isrc,
            language, work, compilation;
    };

    // Fills `track` from the opened `reader` (never null, still owned by the caller) and from the
    // tags of `file`. Path, name, folder, size, dates, statistics, cover key and video fields of
    // `track` are left as the caller set them. Safe to call from several threads at once.
    static void populateMusicFile (juce::AudioFormatReader* reader, MusicFile& track, const juce::File& file);

    // The same from stream properties read without a decoder, with every tag read through
    // `opened`: the file already open for the caller, which keeps it.
    static void populateFromHeaders (const StreamHeaderProbe::Properties& stream, juce::InputStream& opened,
                                     MusicFile& track, const juce::File& file);

private:
    friend struct AudioMetadataReaderTestAccess;

    using uint8 = juce::uint8;

    // What the track takes from the audio stream, from a reader or from the headers.
    struct StreamFacts
    {
        double sampleRate = 0;
        juce::int64 lengthInSamples = 0;
        unsigned int numChannels = 0, bitsPerSample = 0;
        juce::String formatName;
        const juce::StringPairArray* readerTags = nullptr;
    };

    static void populate (const StreamFacts& stream, juce::InputStream* opened, MusicFile& track, const juce::File& file);

    // ID3 and text decoding
    static void readMP3Tags (juce::InputStream& stream, juce::int64 fileLength, const uint8* header,
                             int headerBytes, ParsedMetadata& md);
    static void parseID3v1 (juce::InputStream& stream, juce::int64 fileLength, ParsedMetadata& md);
    static void parseID3v2FromData (const uint8* data, int length, ParsedMetadata& md);
    // Reads a WAV or AIFF "ID3 " chunk's body of `bytes` into id3, replacing what an earlier chunk
    // gave. False when the stream ends before the body does.
    static bool readId3Chunk (juce::InputStream& in, juce::int64 bytes, ParsedMetadata& id3);
    static void readId3v2TagFromStream (juce::InputStream* stream, ParsedMetadata& md);
    static juce::String decodeID3FrameText (const uint8* data, size_t size, bool isComment);
    static bool applyFrameID (const juce::String& frameId, const juce::String& text, ParsedMetadata& md);
    static bool isKnownFrameID (const juce::String& frameId);
    static juce::String decodeWithLocaleFallback (const char* bytes, int length);
    static juce::String decodeUTF16BE (const uint8* bytes, int length);
    static bool looksLikeUTF16Garbage (const juce::String& text);
    static juce::String decodeUTF16Units (const uint8* bytes, size_t numBytes, bool bigEndian);
    static bool isWellFormedUTF8 (const uint8* bytes, size_t numBytes);
    static const char* const id3v1Genres[126];

    // Vorbis comment, RIFF INFO, AIFF
    static void parseVorbisCommentField (const char* bytes, unsigned length, ParsedMetadata& md);
    static void parseFLACMetadata (juce::InputStream& stream, ParsedMetadata& md);
    static void parseOggMetadata (juce::InputStream& stream, ParsedMetadata& md);
    static void parseRIFFInfoTags (const juce::File& file, ParsedMetadata& md);
    static void parseAIFFMetadata (const juce::File& file, ParsedMetadata& md);

    // APE, ASF, DSF, DSDIFF
    static void parseAPETags (const juce::File& file, ParsedMetadata& md);
    static void parseASFMetadata (const juce::File& file, ParsedMetadata& md);
    static void parseDSFMetadata (const juce::File& file, ParsedMetadata& md);
    static void parseDFFMetadata (const juce::File& file, ParsedMetadata& md);
    // Title and artist of a DSDIFF edited-master chunk whose sub-chunks lie in [start, end).
    static void readDffMasterTexts (juce::InputStream& in, juce::int64 start, juce::int64 end, ParsedMetadata& md);

    // Runs the one tag reader the extension selects, through `opened` when given, else through a
    // stream of its own kept in `owned`. For MP3 the stream read and its first 10 bytes are handed
    // back for the bit-rate probe.
    static void readTagsByExtension (const juce::File& file, ParsedMetadata& md, juce::InputStream* opened,
                                     std::unique_ptr<juce::InputStream>& owned, juce::InputStream*& mp3Stream,
                                     uint8* mp3Header, bool& mp3HasId3);

    // MP4 item list and the reader's own metadata
    static void parseMP4Metadata (juce::InputStream& stream, ParsedMetadata& md);
    static void parseMP4ItemList (const uint8* bytes, juce::int64 size, ParsedMetadata& md);
    static void applyReaderFallback (const juce::StringPairArray& values, ParsedMetadata& md);
    static void copyIntoTrack (const ParsedMetadata& md, MusicFile& track, const juce::File& file);

    // Format name, bit rate, quality
    static juce::String detectFormat (const juce::File& file, const juce::String& readerFormatName);
    static int parseMP3BitrateFromStream (juce::InputStream* stream, const uint8* header, bool hasId3);
    static int parseADTSAACBitrate (juce::InputStream& stream);
    static int parseMP4MovieHeaderBitrate (juce::InputStream& stream, juce::int64 fileSize);
    static juce::String computeBitrateText (const StreamFacts& stream, const juce::File& file, juce::int64 fileSize,
                                            const juce::String& format, juce::InputStream* mp3Stream,
                                            const uint8* mp3Header, bool mp3HasId3);
    static int classifyAudioQuality (const MusicFile& track);
    static const int mp3BitrateTable[2][16];
};
