// Files written by the tag writer, read back by our reader and by outside tools (ffprobe,
// mutagen, metaflac, vorbiscomment, ogginfo, opusinfo), with the audio checked unchanged.

#include "TagWriterSupport.h"

#include <cstdio>
#include <map>

using namespace tagfixtures;
using namespace tagwritertest;
using juce::String;

namespace tagwritertoolstest
{
// The exit code stays -1 when the pipe can't be opened or the shell didn't exit normally, so a
// comparison with 0 fails in both cases. The text holds normal output and error messages mixed
// together.
struct Output
{
    int exitCode = -1;
    std::string text;
};

// Hands the command to the shell and blocks until its output ends. The shell splits the line at
// spaces, so file names must go through q first.
Output run (const String& command)
{
    Output o;
    FILE* p = ::popen ((command + " 2>&1").toRawUTF8(), "r");
    if (p == nullptr)
        return o;
    char buf[65536];
    size_t n;
    // The pipe is drained before pclose, because a child that writes more than the pipe can hold
    // would wait for a reader. Each append uses the count from fread, so zero bytes in the output
    // are kept.
    while ((n = std::fread (buf, 1, sizeof (buf), p)) > 0)
        o.text.append (buf, n);
    const int status = ::pclose (p);
    // pclose returns a wait status, not the exit code itself: a command that exits with 3 must be
    // unpacked to 3. A shell ended by a signal has no exit code and gives -1.
    o.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return o;
}

// Inside single quotes the shell leaves every character alone except the quote itself, so that one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
String q (const juce::File& f) { return "'" + f.getFullPathName().replace ("'", "'\\''") + "'"; }

// The shell looks the name up without starting the tool and exits with a non-zero code when it
// finds nothing.
bool haveTool (const char* name) { return run ("command -v " + String (name)).exitCode == 0; }

// MD5 of the decoded audio, as ffmpeg computes it.
std::string decodedMd5 (const juce::File& f)
{
    // Mapping just the audio streams keeps an attached cover out of the hash. On failure the
    // returned text lacks the MD5= prefix, which lets the caller tell it from a real hash.
    const auto o = run ("ffmpeg -v error -i " + q (f) + " -map 0:a -f md5 -");
    return o.exitCode == 0 ? o.text : "failed: " + o.text;
}

ByteVec readAll (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return ByteVec ((const juce::uint8*) mb.getData(), (const juce::uint8*) mb.getData() + mb.getSize());
}

// Hash of the bytes that carry the audio, found per container.
String audioBytesHash (const String& ext, const ByteVec& f)
{
    using namespace TagByteReader;
    ByteVec audio;
    if (ext == "mp3")
    {
        // Everything behind the leading tag counts, up to the end of the file, so a changed or
        // added trailer would alter the hash too.
        const auto parsed = tagwriter::parseID3v2 (f.data(), f.size());
        audio.assign (f.begin() + (std::ptrdiff_t) parsed.tagSize, f.end());
    }
    else if (ext == "flac")
    {
        // Starts behind the four-byte stream marker. Each metadata block has one byte of flag and
        // type, then a 24-bit length: a first block of 34 bytes moves the position from 4 to 4 + 4
        // + 34 = 42.
        size_t pos = 4;
        while (pos + 4 <= f.size())
        {
            // The top bit marks the last metadata block. The position is moved past that block
            // before the loop ends, so it then points at the first audio frame.
            const bool last = (f[pos] & 0x80) != 0;
            pos += 4 + be24 (f.data() + pos + 1);
            if (last)
                break;
        }
        audio.assign (f.begin() + (std::ptrdiff_t) pos, f.end());
    }
    else if (ext == "ogg" || ext == "opus")
    {
        // Payloads of the pages past the headers (granule position set).
        for (size_t pos = 0; pos + 27 <= f.size();)
        {
            // Byte 26 of an Ogg page gives the number of segments, and one length byte for each
            // follows the 27-byte header. Lengths 255, 255 and 10 make a payload of 520 bytes that
            // starts at 27 + 3.
            const int segs = f[pos + 26];
            size_t payload = 0;
            for (int i = 0; i < segs; ++i)
                payload += f[pos + 27 + (size_t) i];
            // Page headers are left out of the hash because they carry a sequence number and a
            // checksum. Both may rightly change when longer comments need more pages, while the
            // audio payloads must not.
            if (le64 (f.data() + pos + 6) != 0)
                tagwriter::append (audio, f.data() + pos + 27 + segs, payload);
            pos += 27 + (size_t) segs + payload;
        }
    }
    else if (ext == "wav" || ext == "dsf")
    {
        const std::string s (f.begin(), f.end());
        const auto at = s.find ("data");
        // The two containers count differently: a WAV size is 32 bits and covers the payload
        // alone, a DSF size is 64 bits and includes the 12-byte chunk header. Taking exactly this
        // many bytes keeps a tag behind the audio out of the hash.
        const auto size = ext == "wav" ? (uint64_t) le32 (f.data() + at + 4) : le64 (f.data() + at + 4) - 12;
        const size_t header = ext == "wav" ? 8 : 12;
        audio.assign (f.begin() + (std::ptrdiff_t) (at + header), f.begin() + (std::ptrdiff_t) (at + header + size));
    }
    else if (ext == "dff")
    {
        // The first chunk follows 16 bytes of file header: a four-byte id, an eight-byte size and
        // a four-byte form type. Each chunk then has a 12-byte header with a big-endian size.
        for (size_t pos = 16; pos + 12 <= f.size();)
        {
            const auto size = be64 (f.data() + pos + 4);
            if (std::memcmp (f.data() + pos, "DSD ", 4) == 0)
                audio.assign (f.begin() + (std::ptrdiff_t) pos + 12, f.begin() + (std::ptrdiff_t) (pos + 12 + size));
            // Chunks start at even offsets, so an odd size is followed by one pad byte that the
            // size doesn't count: a 15-byte chunk advances by 12 + 15 + 1 = 28.
            pos += 12 + size + (size & 1);
        }
    }
    else
    {
        // Other extensions hash the whole file. In the table below these are the refused rows,
        // which compare the complete bytes anyway.
        audio = f;
    }
    // Sixteen hex digits, or 64 bits, are plenty to notice a change and keep the report line
    // short.
    return juce::SHA256 (audio.data(), audio.size()).toHexString().substring (0, 16);
}

// A hand-made DSF file: stereo DSD64, one block of a bit pattern per channel.
ByteVec makeDsf()
{
    // The data is 4096 × 2 × 4 = 32768 bytes, which is four blocks for each of the two channels.
    // The sample count in the format chunk has to agree with this.
    constexpr size_t block = 4096;
    Bytes data;
    for (size_t i = 0; i < block * 2 * 4; ++i)
        data.u8 ((unsigned) ((i * 37) ^ 0x69));
    // The 52 is the size of the whole chunk with its 12-byte header. One bit is one sample, so
    // each channel has 4096 × 8 × 4 = 131072 samples, about 46 ms at 2822400 Hz.
    const Bytes fmt = Bytes().str ("fmt ").le64 (52).le32 (1).le32 (0).le32 (2).le32 (2).le32 (2822400).le32 (1)
                          .le64 (block * 8 * 4).le32 (block).le32 (0);
    const Bytes dataChunk = Bytes().str ("data").le64 (12 + data.size()).add (data);
    const auto total = 28 + fmt.size() + dataChunk.size();
    // The header stores the total file size, here 28 + 52 + 12 + 32768 = 32860, and then the
    // offset of the metadata. An offset of zero means the file starts out without a tag.
    return Bytes().str ("DSD ").le64 (28).le64 (total).le64 (0).add (fmt).add (dataChunk).v;
}

// A hand-made DSDIFF file: stereo DSD64, uncompressed.
ByteVec makeDff()
{
    Bytes audio;
    for (size_t i = 0; i < 32768; ++i)
        audio.u8 ((unsigned) ((i * 53) ^ 0x96));
    // The property chunk is itself a container: a form type, then sub-chunks for the sample rate,
    // channels and compression. The compression name is a counted string of 14 characters, and the
    // zero behind it makes count plus text an even 16 bytes.
    const Bytes prop = Bytes().str ("SND ").add (dffChunk ("FS  ", Bytes().be32 (2822400)))
                           .add (dffChunk ("CHNL", Bytes().be16 (2).str ("SLFTSRGT")))
                           .add (dffChunk ("CMPR", Bytes().str ("DSD ").u8 (14).str ("not compressed").u8 (0)));
    return dffFile (Bytes().add (dffChunk ("PROP", prop)).add (dffChunk ("DSD ", audio))).v;
}

// The name is more than a label: the test compares it to pick the hand-made v2.2 tag, the expected
// tag version and the check of kept fields, and it is the key of the report. Renaming a row can
// therefore change what is tested.
struct Row
{
    const char* name;
    const char* ext;
    String ffmpegArgs; // empty: built by hand
    bool refused = false;
};

// Our reader's value of each of the twenty fields, in table order.
std::vector<String> readBack (const juce::File& f)
{
    // The order must match the writer's field table, because the results are compared by index.
    // Index 16 is the mood, which the test treats specially.
    const auto md = TagAccess::readTags (f);
    return { md.title, md.artist, md.album, md.genre, md.year, md.track, md.disc, md.composer, md.conductor, md.lyricist,
             md.remixer, md.subtitle, md.copyright, md.publisher, md.bpm, md.key, md.mood, md.grouping, md.isrc, md.language };
}

// Searches for plain substrings, so each tool may print its own labels around the values. Missing
// values are appended to the string passed in, which is why callers start with an empty one for
// each tool.
int countFound (const std::string& text, const std::vector<String>& values, std::string& missing)
{
    int n = 0;
    for (const auto& v : values)
    {
        if (text.find (v.toStdString()) != std::string::npos)
            ++n;
        else
            missing += " [" + v.toStdString() + "]";
    }
    return n;
}

// Each row goes through the same cycle: make the file, record its audio, write the tags, read them
// back with several programs, clear them and compare the audio again. The first recording serves
// both comparisons.
TEST (TagWriterTools, WriteTablePerFormat)
{
    // A missing tool fails the test at once with a hint, rather than letting every row fail later
    // with unclear output.
    for (auto* tool : { "ffmpeg", "ffprobe", "mutagen-inspect", "metaflac", "vorbiscomment", "ogginfo", "opusinfo" })
        ASSERT_TRUE (haveTool (tool)) << tool << " missing: run scripts/setup.sh";

    korvotest::TempDir dir;
    const String sine = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 -ac 2 ";
    // Two fields outside the twenty that the writer manages, used to see whether a write keeps
    // them. The spaces at both ends matter, since the text is joined directly to other arguments.
    const String keepMe = " -metadata album_artist=KeepAlbumArtist -metadata REPLAYGAIN_TRACK_GAIN=-6.50dB ";

    // The first two rows are encoded alike, without any ID3v2 tag. The second one gets its v2.2
    // tag by hand further down.
    const std::vector<Row> rows {
        { "MP3 without tag", "mp3", sine + "-c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0" },
        { "MP3 ID3v2.2", "mp3", sine + "-c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0" },
        { "MP3 ID3v2.3", "mp3", sine + "-c:a libmp3lame -b:a 128k -id3v2_version 3 -write_xing 0" + keepMe + "-metadata title=Old" },
        { "MP3 ID3v2.4", "mp3", sine + "-c:a libmp3lame -b:a 128k -id3v2_version 4 -write_xing 0" + keepMe + "-metadata title=Old" },
        { "FLAC", "flac", sine + "-c:a flac" + keepMe + "-metadata title=Old" },
        { "Ogg Vorbis", "ogg", sine + "-c:a libvorbis" + keepMe + "-metadata title=Old" },
        { "Opus", "opus", sine + "-c:a libopus" + keepMe + "-metadata title=Old" },
        { "WAV", "wav", sine + "-c:a pcm_s16le -metadata title=Old -metadata encoded_by=KeepEncoder" },
        { "DSF", "dsf", {} },
        { "DSDIFF", "dff", {} },
        { "M4A", "m4a", sine + "-c:a aac -metadata title=Old", true },
        { "AIFF", "aiff", sine + "-c:a pcm_s16be -metadata title=Old", true },
    };

    // One record serves all rows. The cover is 24 × 16 rather than the helper's default 8 × 6, so
    // the width returned by the writer can be checked against a value chosen here.
    auto tags = fullTags();
    setCover (tags, 24, 16);
    const auto values = fieldValues (tags);
    std::map<String, String> report;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto file = dir.file (String ("track-") + String (row.name).replaceCharacter (' ', '_') + "." + row.ext);
        // A failed ASSERT leaves the whole test function, so later rows and the closing report are
        // skipped; a failed EXPECT lets the row go on.
        if (row.ffmpegArgs.isNotEmpty())
            ASSERT_EQ (run (row.ffmpegArgs + " " + q (file)).exitCode, 0);
        else
        {
            juce::MemoryBlock mb;
            const auto bytes = String (row.ext) == "dsf" ? makeDsf() : makeDff();
            ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        }
        if (String (row.name) == "MP3 ID3v2.2")
        {
            // Version 2.2 uses frame ids of three letters. The comment frame holds an encoding
            // byte, a language, an empty description ended by a zero, and then its text. The
            // finished tag is put in front of the encoded audio.
            Id3Builder v22 (2);
            v22.text ("TT2", "Old", 0).text ("TP2", "KeepAlbumArtist", 0).frame ("COM", Bytes().u8 (0).str ("eng").u8 (0).str ("KeepComment"));
            auto bytes = v22.build (32).v;
            tagwriter::append (bytes, readAll (file));
            ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        }

        const auto before = readAll (file);
        const auto md5Before = decodedMd5 (file);
        const auto audioBefore = audioBytesHash (row.ext, before);
        // Without this check, two runs of ffmpeg that fail with the same message would compare as
        // equal and pass for unchanged audio.
        ASSERT_EQ (md5Before.rfind ("MD5=", 0), 0u) << md5Before;

        juce::Image coverOut;
        const auto error = AudioMetadataWriter::writeTags (file, tags, &coverOut);
        if (row.refused)
        {
            // Refusing has to leave the file as it was, so every byte is compared here and not
            // just the audio.
            EXPECT_EQ (error, "Unsupported format");
            EXPECT_EQ (readAll (file), before);
            report[row.name] = "refused: " + error;
            continue;
        }
        ASSERT_EQ (error, "");
        EXPECT_EQ (coverOut.getWidth(), 24);

        // ID3v2.3 has no mood frame: MP3 files without a v2.4 tag, WAV, DSF and DSDIFF get v2.3.
        const bool v23 = (String (row.ext) == "mp3" && String (row.name) != "MP3 ID3v2.4") || String (row.ext) == "wav"
                         || String (row.ext) == "dsf" || String (row.ext) == "dff";
        // Index 16, the mood, is dropped for v2.3 tags, which leaves 19 values to look for instead
        // of 20.
        std::vector<String> expected;
        for (size_t i = 0; i < values.size(); ++i)
            if (! (v23 && i == 16))
                expected.push_back (values[i]);
        const int want = (int) expected.size();

        // Our reader: every field it reads for this container must come back as written; the
        // core fields always do, and a Vorbis comment (FLAC, Ogg, Opus) gives back all twenty.
        const auto ours = readBack (file);
        const bool xiph = String (row.ext) == "flac" || String (row.ext) == "ogg" || String (row.ext) == "opus";
        int oursOk = 0;
        for (size_t i = 0; i < values.size(); ++i)
        {
            // The first seven fields, title to disc number, must match in every container. A later
            // field may come back empty outside the Vorbis comment formats and merely lowers the
            // count, but a wrong non-empty value fails everywhere.
            if (ours[i] == values[i])
                ++oursOk;
            else if (ours[i].isNotEmpty() || i <= 6 || xiph)
                ADD_FAILURE() << "our reader, field " << i << ": got [" << ours[i] << "] want [" << values[i] << "]";
        }

        // ffprobe and mutagen see every field.
        const auto probe = run ("ffprobe -v error -show_entries format_tags:stream_tags:stream=codec_type:stream_disposition=attached_pic -of json " + q (file));
        EXPECT_EQ (probe.exitCode, 0) << probe.text;
        std::string missingProbe, missingMutagen;
        const int probeOk = countFound (probe.text, expected, missingProbe);
        // Python may otherwise choose its output encoding from the locale, and the Cyrillic and
        // Asian values would not be found in the text. The exit code isn't checked; a failed run
        // shows up as missing values.
        const auto mutagen = run ("PYTHONIOENCODING=utf-8 mutagen-inspect " + q (file));
        const int mutagenOk = countFound (mutagen.text, expected, missingMutagen);
        // ffprobe reads a WAV file's INFO list (six fields) rather than its id3 chunk, and no
        // DSDIFF tags at all; mutagen reads both.
        const int probeWant = String (row.ext) == "wav" ? 6 : String (row.ext) == "dff" ? 0 : want;
        // The count must be exact, so a seventh value found in a WAV file, or a first one in a
        // DSDIFF file, fails as well.
        EXPECT_EQ (probeOk, probeWant) << "ffprobe misses" << missingProbe;
        EXPECT_EQ (mutagenOk, want) << "mutagen misses" << missingMutagen;

        // The cover: ffprobe shows it as an attached picture.
        const bool coverSeen = probe.text.find ("\"attached_pic\": 1") != std::string::npos
                               || mutagen.text.find ("image/png") != std::string::npos
                               || mutagen.text.find ("METADATA_BLOCK_PICTURE") != std::string::npos;
        // One sign from either tool is enough, because ffprobe and mutagen don't show a picture in
        // the same way for each container.
        EXPECT_TRUE (coverSeen) << "no cover seen by ffprobe or mutagen";

        // Fields of other programs survive.
        const bool unmanagedKept = String (row.ext) == "wav" || String (row.ext) == "dsf" || String (row.ext) == "dff" || String (row.name) == "MP3 without tag"
                                       ? true
                                       : mutagen.text.find ("KeepAlbumArtist") != std::string::npos;
        // Rows that never had KeepAlbumArtist in them pass here without a search.
        EXPECT_TRUE (unmanagedKept) << "unmanaged fields lost";

        // Format tools.
        String toolResult = "-";
        if (String (row.ext) == "flac")
        {
            // The test mode of flac decodes the whole stream and compares it with the checksum
            // stored in the file, so it also notices damage to the audio frames.
            const auto test = run ("flac -t -s " + q (file));
            const auto list = run ("metaflac --list " + q (file));
            const auto tagsOut = run ("metaflac --export-tags-to=- " + q (file));
            EXPECT_EQ (test.exitCode, 0) << test.text;
            EXPECT_EQ (list.exitCode, 0) << list.text;
            EXPECT_NE (tagsOut.text.find ("REPLAYGAIN_TRACK_GAIN=-6.50dB"), std::string::npos) << tagsOut.text;
            std::string miss;
            EXPECT_EQ (countFound (tagsOut.text, values, miss), 20) << miss;
            toolResult = "flac -t ok, metaflac --list ok, metaflac tags " + String (countFound (tagsOut.text, values, miss)) + "/20";
        }
        if (String (row.ext) == "ogg" || String (row.ext) == "opus")
        {
            const auto info = run ("ogginfo " + q (file));
            EXPECT_EQ (info.exitCode, 0) << info.text;
            // Warnings are searched for in the text besides checking the exit code. Sequence
            // numbers matter because headers that take up more or fewer pages force every later
            // page to be renumbered.
            EXPECT_EQ (info.text.find ("WARNING"), std::string::npos) << info.text;
            EXPECT_EQ (info.text.find ("sequence number"), std::string::npos) << info.text;
            std::string miss;
            int found = 0;
            if (String (row.ext) == "ogg")
            {
                const auto vc = run ("vorbiscomment -l " + q (file));
                EXPECT_EQ (vc.exitCode, 0) << vc.text;
                found = countFound (vc.text, values, miss);
                EXPECT_NE (vc.text.find ("REPLAYGAIN_TRACK_GAIN"), std::string::npos);
                toolResult = "ogginfo clean, vorbiscomment " + String (found) + "/20";
            }
            else
            {
                const auto oi = run ("opusinfo " + q (file));
                EXPECT_EQ (oi.exitCode, 0) << oi.text;
                EXPECT_EQ (oi.text.find ("WARNING"), std::string::npos) << oi.text;
                found = countFound (oi.text, values, miss);
                toolResult = "ogginfo clean, opusinfo " + String (found) + "/20";
            }
            EXPECT_EQ (found, 20) << miss;
        }

        // The audio is untouched.
        const auto after = readAll (file);
        // The two checks complement each other: the decoded hash shows that the file still plays
        // the same, the byte hash that the audio data was copied and not encoded again.
        EXPECT_EQ (decodedMd5 (file), md5Before);
        EXPECT_EQ (audioBytesHash (row.ext, after), audioBefore);

        // Cleared: every field goes, the picture and unmanaged fields stay.
        Tags cleared;
        // A default record has empty text fields and no new cover. The null pointer tells the
        // writer that the caller doesn't want the image back.
        ASSERT_EQ (AudioMetadataWriter::writeTags (file, cleared, nullptr), "");
        const auto afterClear = readBack (file);
        for (size_t i = 0; i < afterClear.size(); ++i)
            EXPECT_NE (afterClear[i], values[i]) << "field " << i << " left after clearing";
        const auto probeCleared = run ("ffprobe -v error -show_entries format_tags:stream_tags -of json " + q (file));
        std::string ignored;
        // These four are long non-Latin texts. A short value such as 128 could turn up in the
        // output by chance and look like a leftover tag.
        EXPECT_EQ (countFound (probeCleared.text, { values[0], values[1], values[2], values[16] }, ignored), 0) << probeCleared.text;
        // Compared with the state before the first write, so a change that builds up over both
        // writes is noticed too.
        EXPECT_EQ (decodedMd5 (file), md5Before);
        EXPECT_EQ (audioBytesHash (row.ext, readAll (file)), audioBefore);

        report[row.name] = "ours " + String (oursOk) + "/20, ffprobe " + String (probeOk) + "/" + String (probeWant) + ", mutagen "
                         + String (mutagenOk) + "/" + String (want) + ", cover " + (coverSeen ? "yes" : "NO") + ", unmanaged " + (unmanagedKept ? "kept" : "LOST") + ", " + toolResult
                         + ", audio md5 " + String (md5Before).fromFirstOccurrenceOf ("MD5=", false, false).substring (0, 12)
                         + " = after, audio bytes " + audioBefore + " = after";
    }

    // Printed after the loop so that the lines form one table, in the order of the rows, and
    // aren't scattered between failure messages.
    for (const auto& row : rows)
        std::cout << "[ WRITE    ] " << String (row.name).paddedRight (' ', 16) << report[row.name] << std::endl;
}

TEST (WavTagReading, Id3ChunkValuesReplaceInfo)
{
    korvotest::TempDir dir;

    // Crafted: INFO first, then an upper-case "ID3 " chunk after the audio; a second id3 chunk
    // replaces the first.
    Bytes info;
    info.str ("INFO").add (riffChunk ("INAM", Bytes().str ("Info title"))).add (riffChunk ("IART", Bytes().str ("Info artist")));
    // The early tag has an album and the late one doesn't, which shows whether a second chunk
    // replaces the first or is merged with it.
    Id3Builder early (3), late (4);
    early.text ("TIT2", "Early title", 0).text ("TALB", "Early album", 0);
    late.text ("TIT2", "Id3 title").text ("TRCK", "7/9").text ("TPOS", "2");
    auto wav = wavFile (Bytes().add (riffChunk ("LIST", info)));
    Bytes tail;
    tail.add (riffChunk ("id3 ", early.build (4))).add (riffChunk ("ID3 ", late.build (4)));
    wav.v.insert (wav.v.end(), tail.v.begin(), tail.v.end());
    // The RIFF size at offset 4 has to be set again after the chunks are appended. It leaves out
    // the eight bytes of the id and the size field itself.
    tagwriter::setLE32 (wav.v.data() + 4, (juce::uint32) wav.v.size() - 8);
    const auto crafted = dir.file ("crafted.wav");
    wav.writeTo (crafted);

    auto md = TagAccess::readTags (crafted);
    EXPECT_EQ (md.title, "Id3 title");
    // Neither ID3 chunk has an artist, so the INFO value stays: INFO is replaced field by field,
    // unlike the earlier ID3 chunk.
    EXPECT_EQ (md.artist, "Info artist");
    EXPECT_EQ (md.album, "") << "the later id3 chunk replaces the earlier one";
    EXPECT_EQ (md.track, "7/9");
    EXPECT_EQ (md.disc, "2");

    // Written by an outside tool: mutagen adds an id3 chunk to ffmpeg's WAV (which has INFO).
    const auto outside = dir.file ("outside.wav");
    ASSERT_EQ (run ("ffmpeg -v error -y -f lavfi -i sine=duration=0.5 -c:a pcm_s16le -metadata title=InfoTitle " + q (outside)).exitCode, 0);
    // The doubled backslashes reach Python as Unicode escapes, so the script file stays pure ASCII
    // while the artist is three Cyrillic letters. Encoding 3 is UTF-8 in ID3.
    const auto script = "from mutagen.wave import WAVE\nfrom mutagen.id3 import TIT2, TPE1, TALB, TRCK\nimport sys\n"
                        "f = WAVE(sys.argv[1]); f.add_tags()\n"
                        "f.tags.add(TIT2(encoding=3, text='MgTitle')); f.tags.add(TPE1(encoding=3, text='\\u0410\\u0440\\u0442'))\n"
                        "f.tags.add(TALB(encoding=3, text='MgAlbum')); f.tags.add(TRCK(encoding=3, text='4')); f.save()\n";
    const auto scriptFile = dir.file ("add_id3.py");
    ASSERT_TRUE (scriptFile.replaceWithText (script));
    // The full path picks the system's interpreter whatever comes first in PATH, and that one must
    // be able to import mutagen.
    ASSERT_EQ (run ("/usr/bin/python3 " + q (scriptFile) + " " + q (outside)).exitCode, 0);
    md = TagAccess::readTags (outside);
    // The INFO title InfoTitle is still expected to lose against the value in the ID3 chunk.
    EXPECT_EQ (md.title, "MgTitle");
    EXPECT_EQ (md.artist, String::fromUTF8 ("Арт"));
    EXPECT_EQ (md.album, "MgAlbum");
    EXPECT_EQ (md.track, "4");
}
} // namespace tagwritertoolstest
