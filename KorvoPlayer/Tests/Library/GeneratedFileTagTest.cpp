// Files written by real encoders and taggers, opened through the player's format stack (the
// system-decoder format first, then the framework's formats), then populated.

#include "TagTestSupport.h"

#include "Utils/AudioIO/CoreAudioAudioFormat.h"

namespace
{
// One encoder run and the tags expected back from its file. Title and artist are compared in each
// row, so they must not be null; a null album, track or year skips that check, while "" demands an
// empty field.
struct GeneratedCase
{
    const char* fileName;
    const char* command; // {src} is a 1 s 44.1 kHz stereo WAV, {out} the file to write
    const char* title;
    const char* artist;
    const char* album;
    // The total after the slash depends on the file type: the MP3 written with 3/12 must give
    // "3/12", the M4A written with 4/10 must give "4".
    const char* track;
    const char* year;
    const char* format;
    // The rows expect 4 for the 320 kbps MP3, 2 for FLAC, WAV and AIFF, and 3 for the other lossy
    // files.
    int quality; // 0: not checked
};

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
juce::String shellQuote (const juce::String& s) { return "'" + s.replace ("'", "'\\''") + "'"; }
} // namespace

TEST (GeneratedFileTags, EncodedFilesGiveTheirTags)
{
    korvotest::TempDir dir;
    const auto src = dir.file ("src.wav");
    // Each command below reads this file, so a failure here ends the test at once. The encoders
    // run through the shell too, and a missing one fails the test instead of skipping its row.
    ASSERT_EQ (korvotest::runCommand ("sox -q -n -r 44100 -c 2 -b 16 " + shellQuote (src.getFullPathName()) + " synth 1 sine 440 >/dev/null 2>&1"), 0);

    // Non-ASCII text is spelled as UTF-8 bytes. A hex escape swallows any hex digit after it, so
    // plain text following one must not start with 0-9 or a-f. The AIFF row writes no album and
    // expects the placeholder "Unknown Album"; its artist is written under the key "author".
    const GeneratedCase cases[] = {
        { "utf16.mp3", "lame --quiet -b 320 --id3v2-only --id3v2-utf16 --tt '\xe5\xa4\x9c\xe6\x9b\xb2' --ta '\xe5\x91\xa8\xe6\x9d\xb0\xe5\x80\xab' "
                       "--tl '\xe5\x8d\x81\xe4\xb8\x80\xe6\x9c\x88' --ty 2005 --tn 3/12 {src} {out}",
          "\xe5\xa4\x9c\xe6\x9b\xb2", "\xe5\x91\xa8\xe6\x9d\xb0\xe5\x80\xab", "\xe5\x8d\x81\xe4\xb8\x80\xe6\x9c\x88", "3/12", "2005", "MP3", 4 },
        { "latin1.mp3", "lame --quiet -b 128 --add-id3v2 --tt 'Plain Title' --ta 'Plain Artist' --tl 'Plain Album' --ty 1999 --tn 2 {src} {out}",
          "Plain Title", "Plain Artist", "Plain Album", "2", "1999", "MP3", 3 },
        { "a.flac", "flac --silent -f -T 'TITLE=\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f' -T ARTIST=Artist -T ALBUM=Album -T DATE=2010 -T TRACKNUMBER=7 -o {out} {src}",
          "\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f", "Artist", "Album", "7", "2010", "FLAC", 2 },
        { "a.ogg", "oggenc -Q -t '\xe6\x9b\xb2\xe5\x90\x8d' -a '\xe3\x82\xa2\xe3\x83\xbc\xe3\x83\x86\xe3\x82\xa3\xe3\x82\xb9\xe3\x83\x88' -l Album -N 5 -d 2015 -o {out} {src}",
          "\xe6\x9b\xb2\xe5\x90\x8d", "\xe3\x82\xa2\xe3\x83\xbc\xe3\x83\x86\xe3\x82\xa3\xe3\x82\xb9\xe3\x83\x88", "Album", "5", "2015", "OGG Vorbis", 3 },
        { "info.wav", "ffmpeg -v error -y -i {src} -metadata title=Titel -metadata 'artist=K\xc3\xbcnstler' -metadata album=Sammlung -metadata date=2001 -c:a pcm_s16le {out}",
          "Titel", "K\xc3\xbcnstler", "Sammlung", "", "2001", "WAV", 2 },
        { "a.aiff", "ffmpeg -v error -y -i {src} -metadata 'title=AIFF Title' -metadata 'author=AIFF Author' {out}",
          "AIFF Title", "AIFF Author", "Unknown Album", "", "", "AIFF", 2 },
        { "a.m4a", "ffmpeg -v error -y -i {src} -c:a aac -b:a 128k -metadata 'title=\xe3\x82\xbf\xe3\x82\xa4\xe3\x83\x88\xe3\x83\xab' -metadata artist=Artist "
                   "-metadata album=Album -metadata track=4/10 -metadata date=2019 {out}",
          "\xe3\x82\xbf\xe3\x82\xa4\xe3\x83\x88\xe3\x83\xab", "Artist", "Album", "4", "2019", "MP4", 3 },
        { "a.wma", "ffmpeg -v error -y -i {src} -c:a wmav2 -b:a 128k -metadata 'title=WMA Title' -metadata 'artist=WMA Artist' {out}",
          "WMA Title", "WMA Artist", nullptr, nullptr, nullptr, "WMA", 3 },
        // No tag reader for Opus: everything comes from the decoder's own metadata.
        { "a.opus", "opusenc --quiet --title 'Opus \xe6\xad\x8c' --artist 'Opus Artist' --album 'Opus Album' --date 2021 --tracknumber 8 {src} {out}",
          "Opus \xe6\xad\x8c", "Opus Artist", "Opus Album", "8", "2021", "Opus", 3 },
    };

    // Formats are tried in the order they were registered, so the first one must stay first for it
    // to get the files both sides can open. The manager owns the registered objects.
    juce::AudioFormatManager formats;
    formats.registerFormat (new CoreAudioAudioFormat(), true);
    formats.registerBasicFormats();

    for (const auto& c : cases)
    {
        const auto out = dir.file (c.fileName);
        // The bytes must be decoded as UTF-8 before the paths go in, or the non-ASCII tags would
        // reach the encoder garbled.
        const auto cmd = juce::String::fromUTF8 (c.command)
                             .replace ("{src}", shellQuote (src.getFullPathName()))
                             .replace ("{out}", shellQuote (out.getFullPathName()));
        ASSERT_EQ (korvotest::runCommand (cmd + " >/dev/null 2>&1"), 0) << cmd;

        // WMA is not among the decoder's file extensions; it still opens as a stream.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (out));
        // The file overload picks formats by extension, the stream overload lets each format probe
        // the content. The second attempt needs a fresh stream, whose ownership passes to the
        // call.
        if (reader == nullptr)
            reader.reset (formats.createReaderFor (std::make_unique<juce::FileInputStream> (out)));
        ASSERT_NE (reader, nullptr) << c.fileName;

        MusicFile t;
        AudioMetadataReader::populateMusicFile (reader.get(), t, out);

        EXPECT_EQ (utf8 (t.title), c.title) << c.fileName;
        EXPECT_EQ (utf8 (t.artist), c.artist) << c.fileName;
        if (c.album != nullptr) EXPECT_EQ (utf8 (t.album), c.album) << c.fileName;
        if (c.track != nullptr) EXPECT_EQ (utf8 (t.trackNumber), c.track) << c.fileName;
        if (c.year != nullptr) EXPECT_EQ (utf8 (t.year), c.year) << c.fileName;
        EXPECT_EQ (t.format, c.format) << c.fileName;
        // Opus decodes at 48 kHz whatever the input rate; the other files keep the 44.1 kHz of the
        // source. The std::string makes this a comparison of text, not of pointers.
        EXPECT_EQ (t.sampleRate, c.format == std::string ("Opus") ? 48000 : 44100) << c.fileName;
        EXPECT_EQ (t.numChannels, 2) << c.fileName;
        // Lossy codecs may pad the start and end, so 0.9 to 1.1 s passes.
        EXPECT_NEAR (t.duration, 1.0, 0.1) << c.fileName;
        EXPECT_TRUE (t.bitrate.endsWith (" kbps")) << c.fileName << " " << t.bitrate;
        if (c.quality != 0)
            EXPECT_EQ (t.audioQuality, c.quality) << c.fileName << " " << t.bitrate;
    }
}
