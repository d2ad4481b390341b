// Embedded cover extraction on crafted and truncated files of each container.

#include "Library/CoverManager.h"
#include "TagWriterSupport.h"

using namespace tagfixtures;
using namespace tagwritertest;
using juce::Image;
using juce::MemoryBlock;
using juce::String;

namespace
{
Bytes png (int w, int h)
{
    const auto mb = pngCover (w, h);
    return Bytes().raw (mb.getData(), mb.getSize());
}

MemoryBlock mb (const Bytes& b) { return MemoryBlock (b.v.data(), b.v.size()); }

// A null image counts as width 0, so one number in the case tables says both whether a cover came
// back and which one it was. Rival pictures therefore need different widths, such as 11 and 13;
// heights are not compared.
int widthOf (const Image& img) { return img.isValid() ? img.getWidth() : 0; }

// Builds only the frame body. The description must bring its own terminator, one zero byte for
// encoding 0 and two for the UTF-16 encodings, because nothing is put between it and the picture.
// The default is an empty description, and type 3 is the front cover.
Bytes apic (const Bytes& picture, int encoding = 0, const Bytes& description = Bytes().u8 (0), int type = 3)
{
    return Bytes().u8 ((unsigned) encoding).str ("image/png").u8 (0).u8 ((unsigned) type).add (description).add (picture);
}

// The 9 is the length of "image/png", and the last number must equal the picture's byte count. The
// stated size of 1 x 1 does not match the pictures passed in, so a width of 17 or 19 in a result
// comes from decoding the picture, not from these fields.
Bytes flacPicture (const Bytes& picture)
{
    return Bytes().be32 (3).be32 (9).str ("image/png").be32 (0).be32 (1).be32 (1).be32 (24).be32 (0).be32 ((juce::uint32) picture.size()).add (picture);
}
} // namespace

TEST (CoverExtraction, Id3PictureFrames)
{
    const auto good = png (11, 5), other = png (13, 5), broken = Bytes().str ("\x89PNG not really");

    Id3Builder backFirst (3);
    // Type 4, the back cover, stands before type 3, and 13 is expected: the first picture that
    // decodes wins, whatever its type. Preferring front covers would change this row.
    backFirst.frame ("APIC", apic (other, 0, Bytes().u8 (0), 4)).frame ("APIC", apic (good));
    Id3Builder brokenFirst (3);
    brokenFirst.frame ("APIC", apic (broken)).frame ("APIC", apic (good));
    Id3Builder v22 (2);
    // A v2.2 PIC body has a fixed three-letter format with no terminator, unlike the MIME text in
    // APIC. It says JPG here while the data is PNG, and width 11 is still expected, so the label
    // must not decide how the picture is decoded.
    v22.frame ("PIC", Bytes().u8 (0).str ("JPG").u8 (3).u8 (0).add (good));
    Id3Builder utf16 (3);
    // Encoding 1: description "a" as UTF-16 with BOM, 00 00 terminator, then a stray zero that is skipped.
    utf16.frame ("APIC", apic (good, 1, Bytes().bytes ({ 0xff, 0xfe, 'a', 0, 0, 0, 0 })));
    Id3Builder utf16be (3);
    // Encoding 2 is big-endian UTF-16 without a byte order mark: 00 61 is the letter and 00 00 the
    // terminator. The description starts with a zero byte, so stopping at a single zero would
    // begin the picture too early.
    utf16be.frame ("APIC", apic (good, 2, Bytes().bytes ({ 0, 'a', 0, 0 })));

    // v2.3 with an extended header (size not counting itself), v2.4 (size counting itself).
    Bytes ext3Body = Bytes().be32 (6).zeros (6).add (Id3Builder (3).frame ("APIC", apic (good)).body);
    // The tag header is written by hand because flag 0x40 has to announce the extended header. The
    // tag size covers the extended header and the frames together, and the frames start 4 + 6 = 10
    // bytes into the body.
    const auto ext3 = Bytes().str ("ID3").u8 (3).u8 (0).u8 (0x40).synchsafe ((juce::uint32) ext3Body.size()).add (ext3Body);
    // Here 6 covers the size field itself, 4 + 1 + 1, so the frames start at offset 6. Applying
    // the v2.3 rule would give offset 10, inside the first frame's header.
    Bytes ext4Body = Bytes().synchsafe (6).u8 (1).u8 (0).add (Id3Builder (4).frame ("APIC", apic (good)).body);
    const auto ext4 = Bytes().str ("ID3").u8 (4).u8 (0).u8 (0x40).synchsafe ((juce::uint32) ext4Body.size()).add (ext4Body);

    // A frame running past the tag, and a tag cut short by the end of the input.
    auto truncated = Id3Builder (3).frame ("APIC", apic (good)).build (0);
    // The sizes in the tag and frame headers stay as they were, so they now claim more than the
    // input holds.
    truncated.v.resize (truncated.v.size() - 20);

    struct Case
    {
        const char* name;
        Bytes input;
        int width;
    };
    const std::vector<Case> cases {
        { "back cover first is returned", backFirst.build (0), 13 },
        { "undecodable first picture passed over", brokenFirst.build (0), 11 },
        { "v2.2 PIC with JPG format", v22.build (0), 11 },
        { "encoding 1 skips the extra zero", utf16.build (0), 11 },
        { "encoding 2", utf16be.build (0), 11 },
        { "v2.3 extended header", ext3, 11 },
        { "v2.4 extended header", ext4, 11 },
        { "tag after other bytes", Bytes().str ("junkjunk").add (Id3Builder (3).frame ("APIC", apic (good)).build (4)), 11 },
        { "truncated picture", truncated, 0 },
        { "no tag", Bytes().zeros (64), 0 },
        { "too short", Bytes().str ("ID3"), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (widthOf (CoverManager::extractCoverArtFromMP3 (mb (c.input))), c.width) << c.name;
}

TEST (CoverExtraction, ContainersCraftedAndTruncated)
{
    const auto good = png (17, 4);

    // The first picture block is well formed but holds undecodable data, so the reader has to go
    // on to the next block to return width 17.
    const auto flac = Bytes().str ("fLaC").add (flacBlock (0, Bytes().zeros (34), false))
                          .add (flacBlock (6, flacPicture (Bytes().str ("bad")), false)).add (flacBlock (6, flacPicture (good), true));
    auto flacCut = flac;
    flacCut.v.resize (flacCut.v.size() - 30);

    // The comment value is the FLAC picture structure in base64. The two flacPicture calls make
    // equal temporaries, which both live until the end of the full expression, so the pointer and
    // the size stay valid and match.
    const auto pictureField = "METADATA_BLOCK_PICTURE=" + juce::Base64::toBase64 (flacPicture (good).v.data(), flacPicture (good).size()).toStdString();
    const auto lowerField = "metadata_block_picture=" + juce::Base64::toBase64 (flacPicture (good).v.data(), flacPicture (good).size()).toStdString();
    const auto ogg = oggVorbisFile ({ "TITLE=x", pictureField });
    const auto oggLower = oggVorbisFile ({ lowerField });
    // The tags packet carries the same picture field as the Ogg Vorbis input, yet the table
    // expects 0. It is not const because the table appends 200 zeros to it in place.
    auto opus = Bytes().add (oggPage (Bytes().str ("OpusHead").zeros (11))).add (oggPage (Bytes().str ("OpusTags").add (vorbisComment ({ pictureField }))));

    auto covr = [] (const Bytes& dataAtoms) { return mp4File (box ("covr", dataAtoms)); };
    const auto mp4 = covr (box ("data", Bytes().be32 (14).be32 (0).add (good)));
    // The good picture sits in the second data atom and the expected width is 0: the MP4 reader
    // stops at the first atom, where the FLAC reader passes over a bad picture.
    const auto mp4BrokenFirst = covr (Bytes().add (box ("data", Bytes().be32 (14).be32 (0).str ("nope"))).add (box ("data", Bytes().be32 (14).be32 (0).add (good))));

    const auto wavId3 = wavFile (riffChunk ("id3 ", Id3Builder (3).frame ("APIC", apic (good)).build (0)));
    // The label text is replaced by raw picture bytes after a little-endian cue number. The next
    // input differs only in that number, 4 instead of 3, and must give no cover.
    Bytes labl3 = Bytes().str ("adtl").add (riffChunk ("labl", Bytes().le32 (3).add (good)));
    Bytes labl4 = Bytes().str ("adtl").add (riffChunk ("labl", Bytes().le32 (4).add (good)));
    const auto wavLabel = wavFile (riffChunk ("LIST", labl3));
    const auto wavOtherCue = wavFile (riffChunk ("LIST", labl4));
    // An id3 chunk declaring more than the input holds is read to the end of the input.
    auto wavOverlong = Bytes().str ("RIFF").le32 (0).str ("WAVE").str ("id3 ").le32 (1 << 20).add (Id3Builder (3).frame ("APIC", apic (good)).build (0));

    struct Case
    {
        const char* name;
        // The readers share one signature, so a plain function pointer lets a single loop run all
        // containers.
        Image (*reader) (const MemoryBlock&);
        Bytes input;
        int width;
    };
    const std::vector<Case> cases {
        { "FLAC second picture block", &CoverManager::extractCoverArtFromFLAC, flac, 17 },
        { "FLAC picture cut short", &CoverManager::extractCoverArtFromFLAC, flacCut, 0 },
        { "Ogg Vorbis picture comment", &CoverManager::extractCoverArtFromOGG, ogg, 17 },
        { "Ogg lower-case picture key", &CoverManager::extractCoverArtFromOGG, oggLower, 17 },
        { "Ogg Opus not read", &CoverManager::extractCoverArtFromOGG, opus.zeros (200), 0 },
        { "MP4 covr", &CoverManager::extractCoverArtFromMP4, mp4, 17 },
        { "MP4 broken first data atom", &CoverManager::extractCoverArtFromMP4, mp4BrokenFirst, 0 },
        { "WAV id3 chunk", &CoverManager::extractCoverArtFromWAV, wavId3, 17 },
        { "WAV labl cue 3", &CoverManager::extractCoverArtFromWAV, wavLabel, 17 },
        { "WAV labl other cue", &CoverManager::extractCoverArtFromWAV, wavOtherCue, 0 },
        { "WAV overlong id3 chunk", &CoverManager::extractCoverArtFromWAV, wavOverlong, 17 },
        { "WMA garbage", &CoverManager::extractCoverArtFromWMA, Bytes().zeros (100), 0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (widthOf (c.reader (mb (c.input))), c.width) << c.name;
        // Every prefix of the input is handled without a crash.
        for (size_t cut = 0; cut < c.input.size(); cut += juce::jmax ((size_t) 1, c.input.size() / 97))
        {
            // The step is a 97th of the input, but at least 1 so that inputs under 97 bytes still
            // advance; 970 bytes give cuts at 0, 10, up to 960. Each prefix gets its own block of
            // exactly that size, so bytes after the cut are not there to be read by mistake.
            Bytes prefix;
            prefix.v.assign (c.input.v.begin(), c.input.v.begin() + (std::ptrdiff_t) cut);
            (void) c.reader (mb (prefix));
        }
    }
}

TEST (CoverExtraction, FilesByExtensionAndSizeLimits)
{
    korvotest::TempDir dir;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto good = png (19, 7);

    const auto mp3 = dir.file ("a.mp3");
    Id3Builder (3).frame ("APIC", apic (good)).build (0).add (Bytes().zeros (1000)).writeTo (mp3);
    EXPECT_EQ (widthOf (CoverManager::extractCoverArtFromFile (mp3, formats, false)), 19);

    // A picture beyond the 4 MiB window is not seen.
    const auto late = dir.file ("late.mp3");
    // The padding frame alone is longer than the window, so the APIC frame begins past its end.
    // The tag is otherwise well formed; only the position hides the picture.
    Id3Builder (3).frame ("TXXX", Bytes().u8 (0).str ("pad").u8 (0).zeros (CoverManager::headWindowBytes)).frame ("APIC", apic (good)).build (0).writeTo (late);
    EXPECT_FALSE (CoverManager::extractCoverArtFromFile (late, formats, false).isValid());

    // DSF with its tag at the pointer; pointer 0 gives nothing.
    const auto dsf = dir.file ("a.dsf");
    dsfFile (Id3Builder (3).frame ("APIC", apic (good)).build (0), true).writeTo (dsf);
    EXPECT_EQ (widthOf (CoverManager::extractCoverArtFromFile (dsf, formats, false)), 19);
    const auto dsf0 = dir.file ("zero.dsf");
    // The same tag is passed as above, so only the false argument separates this empty result from
    // the 19.
    dsfFile (Id3Builder (3).frame ("APIC", apic (good)).build (0), false).writeTo (dsf0);
    EXPECT_FALSE (CoverManager::extractCoverArtFromFile (dsf0, formats, false).isValid());

    const auto dff = dir.file ("a.dff");
    // The sound chunk comes first, so the reader must step over it by its size to reach the tag.
    dffFile (Bytes().add (dffChunk ("DSD ", Bytes().zeros (64))).add (dffChunk ("ID3 ", Id3Builder (3).frame ("APIC", apic (good)).build (0)))).writeTo (dff);
    EXPECT_EQ (widthOf (CoverManager::extractCoverArtFromFile (dff, formats, false)), 19);

    // Files over 200 MiB are not read (sparse, so nothing is written).
    const auto huge = dir.file ("huge.flac");
    Bytes().str ("fLaC").add (flacBlock (6, flacPicture (good), true)).writeTo (huge);
    // Growing the file leaves its head intact, and one byte over the limit is enough for refusal.
    // A failed resize ends the test, since the checks after it would then examine the wrong size.
    ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), CoverManager::maxExaminedFileBytes + 1), 0);
    EXPECT_FALSE (CoverManager::extractCoverArtFromFile (huge, formats, false).isValid());
    // Shrinking the same file to 150 MiB brings the cover back, which shows that size alone caused
    // the refusal.
    ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), 150 * 1024 * 1024), 0);
    EXPECT_EQ (widthOf (CoverManager::extractCoverArtFromFile (huge, formats, false)), 19);

    // The writer's covers are found again by the extractor.
    for (const char* name : { "w.mp3", "w.flac" })
    {
        const auto f = dir.file (name);
        if (String (name).endsWith ("mp3"))
            Bytes().bytes ({ 0xff, 0xfb, 0x90, 0x64 }).zeros (400).writeTo (f);
        else
            Bytes().str ("fLaC").add (flacBlock (0, Bytes().zeros (34), true)).zeros (100).writeTo (f);
        Tags t;
        setCover (t, 21, 3);
        // An empty string means the write succeeded. Reading the file back only makes sense after
        // that, so a failure ends the test here.
        ASSERT_EQ (AudioMetadataWriter::writeTags (f, t, nullptr), "") << name;
        EXPECT_EQ (widthOf (CoverManager::extractCoverArtFromFile (f, formats, false)), 21) << name;
    }

    EXPECT_FALSE (CoverManager::extractCoverArtFromFile (dir.file ("missing.mp3"), formats, false).isValid());
}

TEST (CoverExtraction, DamagedImagesGiveNullNotACrash)
{
    juce::Image img (juce::Image::RGB, 16, 16, true);
    juce::MemoryOutputStream jpegOut;
    juce::JPEGImageFormat().writeImageToStream (img, jpegOut);
    const auto jpeg = Bytes().raw (jpegOut.getData(), jpegOut.getDataSize());
    const auto pngGood = png (16, 16);

    // Both helpers take their input by value, so the good images stay usable for other rows. Index
    // 29 is the first byte of the header CRC in a PNG: 8 for the signature, 4 for the length, 4
    // for the type and 13 for the header data.
    auto damaged = [] (Bytes b, size_t at, int value) { b.v[at] = (juce::uint8) value; return b; };
    auto cut = [] (Bytes b, size_t n) { b.v.resize (n); return b; };

    struct Case
    {
        const char* name;
        Bytes bytes;
        bool valid;
    };
    const std::vector<Case> cases {
        { "good PNG", pngGood, true },
        { "good JPEG", jpeg, true },
        { "PNG signature only", Bytes().str ("\x89PNG\r\n\x1a\n").zeros (30), false },
        { "PNG with a broken header CRC", damaged (pngGood, 29, 0x55), false },
        { "PNG cut in its data", cut (pngGood, pngGood.size() / 2), false },
        { "JPEG with garbage after SOI", Bytes().bytes ({ 0xff, 0xd8 }).str ("garbage garbage garbage garbage"), false },
        { "JPEG cut before its frame header", cut (jpeg, 20), false },
        { "text", Bytes().str ("not an image at all"), false },
    };
    for (const auto& c : cases)
    {
        Id3Builder tag (3);
        // The frame says image/png for every row, JPEG ones included, and the good JPEG must still
        // decode. The MP3 reader serves merely as the way to the image decoder.
        tag.frame ("APIC", apic (c.bytes));
        EXPECT_EQ (CoverManager::extractCoverArtFromMP3 (mb (tag.build (0))).isValid(), c.valid) << c.name;
    }
    // A JPEG cut short decodes what arrived or nothing; it never crashes.
    (void) CoverManager::extractCoverArtFromMP3 (mb (Id3Builder (3).frame ("APIC", apic (cut (jpeg, jpeg.size() / 2))).build (0)));
}
