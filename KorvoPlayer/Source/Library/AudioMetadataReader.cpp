// Track population: picks the tag reader by extension, falls back to the audio reader's own
// metadata, copies the texts into the track and works out format name, bit rate and quality.

#include "Library/AudioMetadataReader.h"
#include "Library/TagByteReader.h"
#include "Utils/StringUtil.h"

using juce::String;
using juce::uint8;
using juce::int64;
using juce::uint64;
using namespace TagByteReader;

namespace
{
bool fileHasExtension (const juce::File& file, std::initializer_list<const char*> extensions)
{
    const auto name = file.getFileName();
    for (auto* e : extensions)
        if (StringUtil::matchExtension (name, e))
            return true;
    return false;
}

// Taggers write the flag as 1 (ID3 TCMP, Vorbis COMPILATION, the MP4 item) or as a word.
bool isCompilationFlag (const String& text)
{
    // A value such as "1" passes as a number. A word like "yes" has an integer value of 0 and so
    // falls through to the text comparisons. An empty text or "0" gives false.
    const auto t = text.trim();
    return t.getIntValue() > 0 || t.equalsIgnoreCase ("true") || t.equalsIgnoreCase ("yes");
}

// classifyAudioQuality cuts the text at " kbps" to get the number back, so the suffix has to stay
// the same in both places.
String kbpsText (int64 kbps)
{
    return String (kbps) + " kbps";
}

// 48000 samples × 604800 seconds is 29030400000, and this is one sample less.
constexpr uint64 maxPlausibleLength = 29030399999ULL; // one week at 48 kHz

// Indexed by the 4-bit rate field of an ADTS header. The zeros at 13 to 15 fill the table up;
// parseADTSAACBitrate turns those indexes away before the lookup.
const int aacSampleRates[16] = { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                 16000, 12000, 11025, 8000, 7350, 0, 0, 0 };
} // namespace

// The row is the MPEG version group and the column the 4-bit index from the frame header. Columns
// 0 and 15 hold no usable rate, and the frame scan accepts indexes 1 to 14 only.
const int AudioMetadataReader::mp3BitrateTable[2][16] = {
    { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 }, // MPEG-1 Layer III
    { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 },    // MPEG-2/2.5 Layer III
};

//==============================================================================
void AudioMetadataReader::populateMusicFile (juce::AudioFormatReader* reader, MusicFile& track, const juce::File& file)
{
    // The assertion speaks up in debug builds; in a release build a null reader simply leaves the
    // track as it was.
    jassert (reader != nullptr);
    if (reader == nullptr)
        return;

    StreamFacts facts;
    facts.sampleRate = reader->sampleRate;
    facts.lengthInSamples = reader->lengthInSamples;
    facts.numChannels = reader->numChannels;
    facts.bitsPerSample = reader->bitsPerSample;
    facts.formatName = reader->getFormatName();
    // The pointer borrows the reader's own tag array, so the reader has to outlive the populate
    // call. Its presence also makes populate take the reader fallback instead of the movie box
    // search.
    facts.readerTags = &reader->metadataValues;
    populate (facts, nullptr, track, file);
}

// The counterpart of populateMusicFile for a file whose headers were probed without a decoder. The
// already open stream is passed along for the tag readers that work on streams, and readerTags is
// not set here.
void AudioMetadataReader::populateFromHeaders (const StreamHeaderProbe::Properties& stream, juce::InputStream& opened,
                                               MusicFile& track, const juce::File& file)
{
    StreamFacts facts;
    facts.sampleRate = stream.sampleRate;
    facts.lengthInSamples = stream.lengthInSamples;
    // The clamp comes before the cast because a negative count would wrap: -1 would become
    // 4294967295 channels.
    facts.numChannels = (unsigned int) juce::jmax (0, stream.numChannels);
    facts.bitsPerSample = (unsigned int) juce::jmax (0, stream.bitsPerSample);
    facts.formatName = stream.formatName;
    populate (facts, &opened, track, file);
}

// The steps depend on one another. Tags are gathered before they are copied, the bit rate needs
// the format name, and the quality needs both the format and the bit rate already stored in the
// track.
void AudioMetadataReader::populate (const StreamFacts& stream, juce::InputStream* opened, MusicFile& track,
                                    const juce::File& file)
{
    // 1. Stream properties.
    const double rate = stream.sampleRate;
    const int64 length = stream.lengthInSamples;
    // The cast to unsigned turns a negative length into a huge number, so it fails the same test
    // as an implausibly long one and the duration becomes 0. With 441000 samples at 44100 Hz the
    // result is 10.0 seconds.
    track.duration = (rate > 0.0 && (uint64) length <= maxPlausibleLength) ? (double) length / rate : 0.0;
    track.sampleRate = (int) rate;
    track.numChannels = (int) stream.numChannels;

    // 2. One tag reader, chosen by extension.
    ParsedMetadata md;
    // Owns a file stream opened during the tag step. mp3Stream may point into it and is used again
    // for the bit rate at the end, so this must live as long as the whole method.
    std::unique_ptr<juce::InputStream> owned;
    juce::InputStream* mp3Stream = nullptr;
    uint8 mp3Header[10] = {};
    bool mp3HasId3 = false;
    readTagsByExtension (file, md, opened, owned, mp3Stream, mp3Header, mp3HasId3);

    // 3. and 4. Without a reader, an MP4 whose movie box lies after its media data (beyond the
    // tag reader's window) gets the item list's values from that box, as a decoder's own tags
    // would give them.
    if (stream.readerTags != nullptr)
        applyReaderFallback (*stream.readerTags, md);
    else if (opened != nullptr && fileHasExtension (file, { "m4a", "mp4" }) && md.title.isEmpty() && md.artist.isEmpty()
             && md.album.isEmpty())
    {
        std::vector<uint8> movie;
        if (StreamHeaderProbe::readMovieBox (*opened, movie))
        {
            // Parsed into a separate object so that the loop below can fill just the fields still
            // empty. Parsing straight into md would overwrite values the first pass had found.
            ParsedMetadata fromMovie;
            parseMP4ItemList (movie.data(), (int64) movie.size(), fromMovie);
            for (auto field : { &ParsedMetadata::title, &ParsedMetadata::artist, &ParsedMetadata::album,
                                &ParsedMetadata::albumArtist, &ParsedMetadata::genre, &ParsedMetadata::year,
                                &ParsedMetadata::track, &ParsedMetadata::disc, &ParsedMetadata::composer,
                                &ParsedMetadata::compilation })
                if ((md.*field).isEmpty())
                    md.*field = fromMovie.*field;
        }
    }
    copyIntoTrack (md, track, file);

    // 5. Format name, bit rate, quality.
    const int64 fileSize = opened != nullptr ? opened->getTotalLength()
                                             : (file.getFullPathName().isEmpty() ? 0 : file.getSize());
    // Set before the next two calls, which branch on this exact text.
    track.format = detectFormat (file, stream.formatName);
    // A stream of unknown length can report -1, which the clamp turns into 0 so that the
    // size-based estimates don't go negative.
    track.bitrate = computeBitrateText (stream, file, juce::jmax ((int64) 0, fileSize), track.format, mp3Stream,
                                        mp3Header, mp3HasId3);
    track.audioQuality = classifyAudioQuality (track);
}

// Fills md from the one reader that fits the extension; an unlisted extension leaves md empty for
// the later fallbacks. For MP3 it also hands back the stream and the first ten bytes, which the
// bit rate scan needs again.
void AudioMetadataReader::readTagsByExtension (const juce::File& file, ParsedMetadata& md, juce::InputStream* opened,
                                               std::unique_ptr<juce::InputStream>& owned, juce::InputStream*& mp3Stream,
                                               uint8* mp3Header, bool& mp3HasId3)
{
    auto stream = [&]() -> juce::InputStream*
    {
        // A stream handed in may stand at any position after earlier reads, so it is rewound
        // first. If that fails the result is null and the tag step is skipped, without trying to
        // open the file instead.
        if (opened != nullptr)
            return opened->setPosition (0) ? opened : nullptr;
        auto in = std::make_unique<juce::FileInputStream> (file);
        if (! in->openedOk())
            return nullptr;
        // Ownership moves to the caller's pointer. Kept in a local, the stream would be closed on
        // return while mp3Stream still pointed to it.
        owned = std::move (in);
        return owned.get();
    };

    if (fileHasExtension (file, { "mp3" }))
    {
        if (auto* in = stream())
        {
            mp3Stream = in;
            const int got = in->read (mp3Header, 10);
            // The count is checked because a file shorter than three bytes leaves the rest of the
            // header buffer at the zeros the caller put there.
            mp3HasId3 = got >= 3 && matches (mp3Header, "ID3", 3);
            readMP3Tags (*in, in->getTotalLength(), mp3Header, got, md);
        }
    }
    else if (fileHasExtension (file, { "flac" }))
    {
        if (auto* in = stream())
            parseFLACMetadata (*in, md);
    }
    else if (fileHasExtension (file, { "ogg", "oga", "opus" }))
    {
        if (auto* in = stream())
            parseOggMetadata (*in, md);
    }
    else if (fileHasExtension (file, { "m4a", "aac", "mp4" }))
    {
        if (auto* in = stream())
            parseMP4Metadata (*in, md);
    }
    else if (fileHasExtension (file, { "wav" }))
        parseRIFFInfoTags (file, md);
    else if (fileHasExtension (file, { "aiff", "aif" }))
        parseAIFFMetadata (file, md);
    else if (fileHasExtension (file, { "ape" }))
        parseAPETags (file, md);
    else if (fileHasExtension (file, { "wma", "asf" }))
        parseASFMetadata (file, md);
    else if (fileHasExtension (file, { "dsf" }))
        parseDSFMetadata (file, md);
    else if (fileHasExtension (file, { "dff", "dsdiff" }))
        parseDFFMetadata (file, md);
}

//==============================================================================
void AudioMetadataReader::parseMP4Metadata (juce::InputStream& in, ParsedMetadata& md)
{
    uint8 head[12];
    // Bytes 4 to 7 must name an "ftyp" box. The extension "aac" also leads here, and a raw ADTS
    // stream leaves at this point with md unchanged.
    if (! in.setPosition (0) || ! readExact (in, head, 12) || ! matches (head + 4, "ftyp", 4))
        return;

    const int64 total = in.getTotalLength();
    // The search covers at most the first 256 KiB. An item list further back is not seen here,
    // which is the case populate handles through the movie box.
    const int64 want = juce::jmin (total, (int64) 262144);
    if (want < 9 || ! in.setPosition (0))
        return;

    std::vector<uint8> buf ((size_t) want);
    if (! readExact (in, buf.data(), want))
        return;

    parseMP4ItemList (buf.data(), (int64) buf.size(), md);
}

// Finds the item list by its name instead of walking the box tree, then reads its items one after
// another. It accepts either the start of a file or a movie box on its own, and leaves md alone if
// there is no list. If an item occurs twice, the later one wins.
void AudioMetadataReader::parseMP4ItemList (const uint8* b, int64 n, ParsedMetadata& md)
{
    int64 i = 0;
    // i is the position of the 4-byte size field, so the name is looked for four bytes further on.
    // The limit keeps both fields inside the buffer.
    for (; i <= n - 9; ++i)
        if (matches (b + i + 4, "ilst", 4))
            break;
    if (i > n - 9)
        return;

    // A list that runs past the buffer is cut at the buffer's end, so its leading complete items
    // can still be read.
    const int64 listLength = juce::jmin ((int64) be32 (b + i), n - i);
    // The list header and one item header take 8 bytes each, so fewer than 17 bytes leave no room
    // for content.
    if (listLength < 17)
        return;

    const int64 listEnd = i + listLength;
    int64 p = i + 8;

    while (listEnd - p >= 8)
    {
        const int64 itemSize = be32 (b + p);
        // A size of 0 would keep p in place forever, and one beyond the list would lead reads
        // outside it. Items read before that point are kept.
        if (itemSize == 0 || itemSize > listEnd - p)
            break;

        const uint8* name = b + p + 4;
        const uint8* payload = nullptr;
        int64 payloadSize = 0;
        juce::uint32 dataType = 0;

        if (itemSize > 16)
        {
            const int64 itemEnd = p + itemSize;
            int64 c = p + 8;

            while (itemEnd - c >= 8)
            {
                const int64 childSize = be32 (b + c);
                if (childSize == 0 || childSize > itemEnd - c)
                    break;

                // A "data" box has size, name, type and locale of 4 bytes each, so its payload
                // starts at offset 16. A box of 21 bytes thus carries 5 bytes of text. The first
                // one found ends the search, even when it is empty.
                if (matches (b + c + 4, "data", 4))
                {
                    if (childSize > 16)
                    {
                        dataType = be32 (b + c + 8);
                        payload = b + c + 16;
                        payloadSize = childSize - 16;
                    }
                    break;
                }
                c += childSize;
            }
        }

        if (payload != nullptr)
        {
            auto text = [&]
            {
                // Type 2 marks big-endian UTF-16; other types go through the decoder that can fall
                // back to the locale.
                return dataType == 2 ? decodeUTF16BE (payload, (int) payloadSize)
                                     : decodeWithLocaleFallback ((const char*) payload, (int) payloadSize);
            };

            // Track and disc numbers are 16-bit big-endian after two leading zero bytes.
            auto number = [&] { return String ((int) be16 (payload + 2)); };

            // The common text items begin with the byte 0xa9 followed by three letters; the rest
            // have plain four-letter names. Numbers need at least 4 payload bytes because number()
            // reads bytes 2 and 3: a "trkn" payload of 00 00 00 03 00 0c gives "3", and the total
            // of 12 is not used.
            if (name[0] == 0xa9)
            {
                if (matches (name + 1, "nam", 3))      md.title = text();
                else if (matches (name + 1, "ART", 3)) md.artist = text();
                else if (matches (name + 1, "alb", 3)) md.album = text();
                else if (matches (name + 1, "gen", 3)) md.genre = text();
                else if (matches (name + 1, "day", 3)) md.year = text();
                else if (matches (name + 1, "wrt", 3)) md.composer = text();
            }
            else if (matches (name, "aART", 4))
                md.albumArtist = text();
            else if (matches (name, "cpil", 4) && payloadSize >= 1)
                md.compilation = payload[0] != 0 ? "1" : "0";
            else if (matches (name, "trkn", 4) && payloadSize >= 4)
                md.track = number();
            else if (matches (name, "disk", 4) && payloadSize >= 4)
                md.disc = number();
        }

        p += itemSize;
    }
}

// Fills gaps from the decoder's own tags and leaves fields that the tag reader has set. Fields
// without a row, such as the tempo or the mood, get nothing here.
void AudioMetadataReader::applyReaderFallback (const juce::StringPairArray& values, ParsedMetadata& md)
{
    struct Row
    {
        String ParsedMetadata::* field;
        std::initializer_list<const char*> keys;
    };

    // The order of the keys is their rank: the first one with a non-empty value is taken, so
    // "Title" wins over "TIT2".
    static const Row rows[] = {
        { &ParsedMetadata::title, { "Title", "title", "TIT2", "NAME", "INAM" } },
        { &ParsedMetadata::artist, { "Artist", "artist", "TPE1", "ARTIST", "IART" } },
        { &ParsedMetadata::album, { "Album", "album", "TALB", "ALBUM", "IPRD" } },
        { &ParsedMetadata::albumArtist, { "AlbumArtist", "TPE2", "ALBUMARTIST", "ALBUM ARTIST" } },
        { &ParsedMetadata::genre, { "Genre", "genre", "TCON", "GENRE", "IGNR" } },
        { &ParsedMetadata::year, { "Year", "year", "TDRC", "DATE", "YEAR", "ICRD" } },
        { &ParsedMetadata::track, { "Track", "track", "TRCK", "TRACKNUMBER" } },
        { &ParsedMetadata::disc, { "Disc", "disc", "TPOS", "DISCNUMBER" } },
        { &ParsedMetadata::composer, { "Composer", "composer", "TCOM", "COMPOSER" } },
        { &ParsedMetadata::conductor, { "Conductor", "conductor", "TPE3", "CONDUCTOR" } },
        { &ParsedMetadata::subtitle, { "Subtitle", "subtitle", "TIT3", "SUBTITLE" } },
        { &ParsedMetadata::copyright, { "Copyright", "copyright", "TCOP", "COPYRIGHT" } },
        { &ParsedMetadata::compilation, { "Compilation", "compilation", "TCMP", "COMPILATION" } },
    };

    for (const auto& row : rows)
    {
        auto& field = md.*(row.field);
        if (field.isNotEmpty())
            continue;

        for (auto* key : row.keys)
        {
            const auto value = values.getValue (key, {});
            if (value.isNotEmpty())
            {
                field = value;
                break;
            }
        }
    }
}

// Assigns the fields even when the tag is empty, so filling a track a second time does not leave
// old values behind.
void AudioMetadataReader::copyIntoTrack (const ParsedMetadata& md, MusicFile& track, const juce::File& file)
{
    // Trimming comes before the test, so a title made of blanks also gives way to the file name.
    track.title = md.title.trim();
    if (track.title.isEmpty())
        track.title = file.getFileNameWithoutExtension();

    // An album-artist frame once stood in for a missing artist; it still does.
    track.albumArtist = md.albumArtist.trim();
    track.artist = md.artist.trim();
    if (track.artist.isEmpty())
        track.artist = track.albumArtist;
    if (track.artist.isEmpty())
        track.artist = "Unknown Artist";
    // A compilation flagged as one but without an album artist is still one album, not one
    // album per track artist.
    if (track.albumArtist.isEmpty() && isCompilationFlag (md.compilation))
        track.albumArtist = "Various Artists";

    track.album = md.album.trim();
    if (track.album.isEmpty())
        track.album = "Unknown Album";

    track.genre = md.genre.trim();
    track.year = md.year.trim();
    track.trackNumber = md.track.trim();
    track.discNumber = md.disc.trim();
    track.composer = md.composer.trim();
    track.conductor = md.conductor.trim();
    track.subtitle = md.subtitle.trim();
    track.copyright = md.copyright.trim();
    track.bpm = md.bpm.trim();
    track.musicalKey = md.key.trim();

    track.mood = md.mood;
    track.mediaType = md.media;
    track.publisher = md.publisher;
    track.lyricist = md.lyricist;
    track.remixer = md.remixer;
    track.grouping = md.grouping;
    track.isrc = md.isrc;
    track.language = md.language;
    track.work = md.work;
    track.setSubtitle = md.work;
    track.releaseDate = md.year;

    // Emptied explicitly so that a reused track keeps no earlier values here.
    track.encodedBy = {};
    track.catalogNumber = {};
    track.barcode = {};
}

//==============================================================================
String AudioMetadataReader::detectFormat (const juce::File& file, const String& readerFormatName)
{
    const auto ext = file.getFileExtension();
    // The extension includes its dot, so a length of 1 or less means there is none, and the name
    // given by the reader is used.
    if (ext.length() <= 1)
        return readerFormatName;

    // These names are more than display text: computeBitrateText compares some of them exactly,
    // and classifyAudioQuality looks for others. Renaming one changes the bit rate method or the
    // quality class.
    static const std::pair<const char*, const char*> formatTable[] = {
        { "mp3", "MP3" },        { "flac", "FLAC" },     { "wav", "WAV" },   { "aiff", "AIFF" },
        { "aif", "AIFF" },       { "ogg", "OGG Vorbis" }, { "m4a", "MP4" },   { "mp4", "MP4" },
        { "aac", "AAC" },        { "wma", "WMA" },       { "ape", "APE" },   { "dsf", "DSF/DSD" },
        { "dff", "DFF/DSD" },    { "webm", "WebM" },     { "opus", "Opus" }, { "mkv", "MKV" },
    };

    for (const auto& [extension, name] : formatTable)
        if (StringUtil::matchExtension (ext, extension))
            return name;

    // An extension outside the table loses its dot and is set in capitals, so ".tak" becomes
    // "TAK".
    return ext.substring (1).toUpperCase();
}

// Finds the first Layer III frame, then prefers the average from a Xing or Info header to the
// frame's own rate. 0 means no answer and lets the caller fall back to its estimates.
int AudioMetadataReader::parseMP3BitrateFromStream (juce::InputStream* stream, const uint8* header, bool hasId3)
{
    if (stream == nullptr || header == nullptr)
        return 0;

    // The tag size is stored with 7 bits per byte and leaves out the 10-byte tag header. Size
    // bytes 00 00 02 01 mean 2 × 128 + 1 = 257, so the audio starts at 267.
    const int64 start = hasId3 ? (int64) synchsafe32 (header + 6) + 10 : 0;
    if (! stream->setPosition (start))
        return 0;

    std::vector<uint8> buf (8192);
    const int got = stream->read (buf.data(), (int) buf.size());
    if (got <= 8)
        return 0;

    const uint8* b = buf.data();
    int f = 0;
    for (; f + 3 < got; ++f)
    {
        const int version = (b[f + 1] >> 3) & 3;
        const int layer = (b[f + 1] >> 1) & 3;
        const int bitrateIndex = b[f + 2] >> 4;
        const int rateIndex = (b[f + 2] >> 2) & 3;

        // Eleven set sync bits can turn up by chance, so the reserved version, other layers and
        // unusable rate indexes are ruled out too. The bytes ff fb 90 pass with version 3, layer
        // bits 1 and bit rate index 9, which is 128 kbps. This test also keeps the later table
        // lookups in range.
        if (b[f] == 0xff && (b[f + 1] & 0xe0) == 0xe0 && version != 1 && layer == 1
            && bitrateIndex >= 1 && bitrateIndex <= 14 && rateIndex < 3)
            break;
    }
    if (f + 3 >= got)
        return 0;

    const int version = (b[f + 1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const bool mpeg1 = version == 3;
    const int bitrateIndex = b[f + 2] >> 4;
    const int rateIndex = (b[f + 2] >> 2) & 3;
    const bool mono = (b[f + 3] >> 6) == 3;
    const int tableRate = mp3BitrateTable[mpeg1 ? 0 : 1][bitrateIndex];

    // The Xing/Info header sits after the side information, whose size depends on version and
    // channel mode; the stereo position is tried first, then the mono one for mono frames.
    auto findXing = [&] (int offset) -> int
    {
        const int x = f + offset;
        // The name, flags, frame count and byte count take 16 bytes, and all of them must lie
        // within what was read.
        if (x + 16 > got)
            return -1;
        return (matches (b + x, "Xing", 4) || matches (b + x, "Info", 4)) ? x : -1;
    };

    // The offsets are the 4-byte frame header plus the side information: 32 bytes for MPEG-1
    // stereo and 17 for mono, or 17 and 9 for the lower versions.
    int x = findXing (mpeg1 ? 36 : 21);
    if (x < 0 && mono)
        x = findXing (mpeg1 ? 21 : 13);
    if (x < 0)
        return tableRate;

    const auto flags = be32 (b + x + 4);
    const uint64 frames = be32 (b + x + 8);
    const uint64 bytes = be32 (b + x + 12);
    // Flag bits 0 and 1 say that the frame and byte counts are present. Without both, the fixed
    // positions read above would hold something else, so the frame's own rate is used.
    if ((flags & 3) != 3 || frames == 0 || bytes == 0)
        return tableRate;

    static const uint64 rates[3][3] = { { 44100, 48000, 32000 }, { 22050, 24000, 16000 }, { 11025, 12000, 8000 } };
    const uint64 sampleRate = rates[mpeg1 ? 0 : (version == 2 ? 1 : 2)][rateIndex];
    // For example, 2500 MPEG-1 frames at 48000 Hz last 60 seconds, and 960000 bytes over that time
    // give 128 kbps.
    const uint64 samplesPerFrame = mpeg1 ? 1152 : 576;

    // bytes × 8 ÷ (frames × samples per frame ÷ rate) ÷ 1000, in integers so that exact
    // results such as 147 don't truncate to 146.
    return (int) (bytes * 8 * sampleRate / (frames * samplesPerFrame * 1000));
}

// Works from the first frame alone, so for a variable rate stream the result is that frame's rate
// and not an average.
int AudioMetadataReader::parseADTSAACBitrate (juce::InputStream& stream)
{
    uint8 h[10];
    if (! stream.setPosition (0) || ! readExact (stream, h, 10))
        return 0;

    if (h[0] != 0xff || h[1] < 0xf0)
        return 0;

    const int index = (h[2] >> 2) & 0x0f;
    if (index > 12)
        return 0;

    // The 13-bit frame length is spread over three bytes: 2 bits, 8 bits and 3 bits. With 0, 46
    // and 3 in them it is 46 × 8 + 3 = 371 bytes.
    const int64 frameLength = (int64) (h[3] & 3) * 2048 + (int64) h[4] * 8 + (h[5] >> 5);
    // The ADTS header alone takes 7 bytes, and the length counts it.
    if (frameLength < 7)
        return 0;

    // A frame holds 1024 samples, and the further factor of 1000 turns bits into kilobits. 371
    // bytes at 44100 Hz give 127.
    return (int) (frameLength * 8 * aacSampleRates[index] / 1024000);
}

// Averages the file size over the duration in the movie header. The size covers the whole file, so
// tags and cover pictures count towards the rate.
int AudioMetadataReader::parseMP4MovieHeaderBitrate (juce::InputStream& stream, int64 fileSize)
{
    if (! stream.setPosition (0))
        return 0;

    std::vector<uint8> buf (262144);
    const int n = stream.read (buf.data(), (int) buf.size());
    if (n < 12)
        return 0;

    const uint8* b = buf.data();
    int j = 0;
    for (; j <= n - 9; ++j)
        if (matches (b + j + 4, "moov", 4))
            break;
    if (j > n - 9 || j + 16 > n)
        return 0;

    int64 c = j + 8;
    while (n - c >= 8)
    {
        const int64 size = be32 (b + c);
        // A box smaller than its own 8-byte header could stall the walk, and one that passes the
        // end of the buffer can't be stepped over, so both end the search with 0.
        if (size < 8 || size > n - c)
            return 0;

        if (matches (b + c + 4, "mvhd", 4))
        {
            // Version 1 headers carry 64-bit times, which moves the time scale and duration.
            const bool v1 = size >= 9 && b[c + 8] == 1;
            // These are the offsets just past the duration field: 24 + 4 for version 0 and 32 + 8
            // for version 1.
            const int64 needed = v1 ? 40 : 28;
            if (size < needed)
                return 0;

            const uint64 timeScale = be32 (b + c + (v1 ? 28 : 20));
            const uint64 duration = v1 ? be64 (b + c + 32) : be32 (b + c + 24);
            if (timeScale == 0 || duration == 0)
                return 0;

            const double seconds = (double) duration / (double) timeScale;
            if (! (seconds > 0.0))
                return 0;
            // A time scale of 1000 and a duration of 200000 make 200 seconds; a file of 3200000
            // bytes then has 128 kbps.
            return (int) ((double) fileSize * 8.0 / seconds / 1000.0);
        }
        c += size;
    }
    return 0;
}

// Tries the most exact source for the format first, then size over duration, then the raw sample
// rate. An empty result means that none of them gave a figure.
String AudioMetadataReader::computeBitrateText (const StreamFacts& reader, const juce::File& file, int64 fileSize,
                                                const String& format, juce::InputStream* mp3Stream,
                                                const uint8* mp3Header, bool mp3HasId3)
{
    const double rate = reader.sampleRate;
    const int64 length = reader.lengthInSamples;

    if (format == "MP3")
    {
        int kbps = 0;
        if (mp3Stream != nullptr)
        {
            // Uses the stream the tag step left open, wherever it stands now; the parser sets the
            // position itself.
            kbps = parseMP3BitrateFromStream (mp3Stream, mp3Header, mp3HasId3);
        }
        else
        {
            juce::FileInputStream fresh (file);
            uint8 header[10] = {};
            if (fresh.openedOk())
            {
                const int got = fresh.read (header, 10);
                kbps = parseMP3BitrateFromStream (&fresh, header, got >= 3 && matches (header, "ID3", 3));
            }
        }
        if (kbps >= 1)
            return kbpsText (kbps);
    }
    else if (format == "AAC")
    {
        int kbps = 0;
        juce::FileInputStream in (file);
        uint8 head[12];
        // The content decides here, not the extension: an "ftyp" box means an MP4 container,
        // anything else is tried as ADTS. Both parsers rewind, so the 12 bytes read here are not
        // lost to them.
        if (in.openedOk() && readExact (in, head, 12))
            kbps = matches (head + 4, "ftyp", 4) ? parseMP4MovieHeaderBitrate (in, fileSize)
                                                 : parseADTSAACBitrate (in);
        if (kbps >= 1)
            return kbpsText (kbps);
    }
    else if (format == "FLAC" || format == "MP4" || format == "APE")
    {
        if (length > 0 && rate > 0.0)
            return kbpsText ((int64) ((double) fileSize * 8.0 / ((double) length / rate) / 1000.0));
    }

    // Estimate from size and duration, then from the sample format.
    if (length > 0 && rate > 0.0)
    {
        const double seconds = (double) length / rate;
        if (seconds > 0.0)
        {
            const auto kbps = (int64) ((double) fileSize * 8.0 / seconds / 1000.0);
            if (kbps > 0)
                return kbpsText (kbps);
        }
    }

    // Reached when the length is unknown or the size gives nothing. This is the uncompressed rate:
    // 44100 Hz × 16 bits × 2 channels gives 1411 kbps.
    if (reader.bitsPerSample != 0 && rate > 0.0)
    {
        const auto kbps = (int64) (rate * (double) reader.bitsPerSample * (double) reader.numChannels / 1000.0);
        if (kbps > 0)
            return kbpsText (kbps);
    }

    return {};
}

// The tests run from certain to vague: format names known as lossless, then the bit rate. Moving
// the bit rate tests up would put a lossless file with a low rate into a lower class.
int AudioMetadataReader::classifyAudioQuality (const MusicFile& track)
{
    const auto& format = track.format;

    for (auto* lossless : { "FLAC", "ALAC", "AIFF", "DSD", "DSF", "DFF", "APE" })
        if (format.equalsIgnoreCase (lossless))
            return MusicFile::qualityLossless;

    // Catches the combined names from detectFormat, "DSF/DSD" and "DFF/DSD", which the whole-name
    // comparison above does not match.
    if (format.endsWithIgnoreCase ("DSD"))
        return MusicFile::qualityLossless;

    if (track.bitrate.isEmpty())
        return MusicFile::qualityLowRes;

    const double kbps = track.bitrate.upToFirstOccurrenceOf (" kbps", false, false).getDoubleValue();
    // Applies to any format that gets this far, so a CD-quality WAV at 1411 kbps counts as
    // lossless and the WAV rule below sees rates up to 1000.
    if (kbps > 1000.0)
        return MusicFile::qualityLossless;

    if (format.equalsIgnoreCase ("WAV"))
        return kbps > 600.0 ? MusicFile::qualityHighRes : MusicFile::qualityLowRes;

    // The limit itself is excluded: a lossy file at 320 kbps reaches the higher class, one at
    // exactly 256 does not.
    return (kbps > 256.0 && track.isLossyFormat()) ? MusicFile::qualityHighQualityLossy : MusicFile::qualityLowRes;
}
