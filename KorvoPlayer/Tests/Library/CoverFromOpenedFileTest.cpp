// Covers the scan takes from the file it already has open, the WAV chunks read without the audio,
// Opus pictures, and folder pictures added after a folder was seen without one.

#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Library/HeadCachedFileStream.h"
#include "Utils/AudioIO/CoreAudioAudioFormat.h"
#include "TagWriterSupport.h"

using namespace tagfixtures;
using namespace tagwritertest;

namespace openedcovertest
{
struct CacheFolder
{
    korvotest::TempDir dir;
    CacheFolder()
    {
        CoverProvider::getConfig().cacheDirectory = dir.get().getFullPathName();
        CoverManager::getFullCoverCacheStatic().clear();
    }
    ~CacheFolder() { CoverProvider::getConfig().cacheDirectory = {}; }
};

Bytes png (int w, int h)
{
    const auto mb = pngCover (w, h);
    return Bytes().raw (mb.getData(), mb.getSize());
}

Bytes apic (const Bytes& picture)
{
    return Bytes().u8 (0).str ("image/png").u8 (0).u8 (3).u8 (0).add (picture);
}

int widthOf (const juce::Image& img) { return img.isValid() ? img.getWidth() : 0; }

int storedWidth (const juce::String& key)
{
    const auto img = juce::ImageFileFormat::loadFrom (CoverProvider::getCachedCoverFile (key));
    return widthOf (img);
}
} // namespace openedcovertest

namespace oc = openedcovertest;

TEST (CoverFromOpenedFile, WavPicturesAfterTheAudioAndOpusPictures)
{
    korvotest::TempDir dir;
    juce::AudioFormatManager formats;

    // The picture's chunk after a megabyte of samples and an odd-sized chunk (with its pad byte).
    const auto wav = dir.file ("late.wav");
    Bytes body;
    body.str ("WAVE").add (riffChunk ("fmt ", Bytes().le16 (1).le16 (2).le32 (44100).le32 (176400).le16 (4).le16 (16)))
        .add (riffChunk ("data", Bytes().zeros (1 << 20))).add (riffChunk ("junk", Bytes().zeros (3)))
        .add (riffChunk ("id3 ", Id3Builder (3).frame ("APIC", oc::apic (oc::png (13, 4))).build (0)));
    Bytes().str ("RIFF").le32 ((juce::uint32) body.size()).add (body).writeTo (wav);
    EXPECT_EQ (oc::widthOf (CoverManager::extractCoverArtFromFile (wav, formats, false)), 13);

    // A data chunk whose size runs past the end of the file leaves nothing after it to read.
    const auto cut = dir.file ("cut.wav");
    Bytes cutBody;
    cutBody.str ("WAVE").add (riffChunk ("fmt ", Bytes().le16 (1).le16 (2).le32 (44100).le32 (176400).le16 (4).le16 (16)))
        .str ("data").le32 (0x7ffffff0).zeros (100);
    Bytes().str ("RIFF").le32 (0x7fffffff).add (cutBody).writeTo (cut);
    EXPECT_FALSE (CoverManager::extractCoverArtFromFile (cut, formats, false).isValid());

    // Opus through the stream gives what the decoder's tags give when the file is opened by
    // name: nothing for a picture block, the picture of a tag named like a cover.
    const auto picture = dir.file ("p.png");
    const auto pngBytes = oc::png (11, 6);
    pngBytes.writeTo (picture);
    const auto src = dir.file ("src.wav");
    ASSERT_EQ (korvotest::runCommand ("sox -q -n -r 48000 -c 2 -b 16 '" + src.getFullPathName() + "' synth 1 sine 440"), 0);
    juce::AudioFormatManager decoders;
    decoders.registerFormat (new CoreAudioAudioFormat(), true);
    decoders.registerBasicFormats();
    struct OpusCase
    {
        const char* name;
        juce::String options;
        int width;
    };
    const OpusCase opusCases[] = {
        { "block.opus", "--picture '" + picture.getFullPathName() + "'", 0 },
        { "tag.opus", "--comment 'COVERART=" + juce::Base64::toBase64 (pngBytes.v.data(), pngBytes.size()) + "'", 11 },
        { "none.opus", "--title Plain", 0 },
    };
    for (const auto& c : opusCases)
    {
        const auto opus = dir.file (c.name);
        ASSERT_EQ (korvotest::runCommand ("opusenc --quiet " + c.options + " '" + src.getFullPathName() + "' '" + opus.getFullPathName() + "'"),
                   0) << c.name;
        EXPECT_EQ (oc::widthOf (CoverManager::extractCoverArtFromFile (opus, decoders, false)), c.width) << c.name;
        HeadCachedFileStream in (opus, 4096);
        EXPECT_EQ (oc::widthOf (CoverManager::extractCoverArtFromStream (in, opus, decoders)), c.width) << c.name;
    }
}

TEST (CoverFromOpenedFile, TheScanStoresThePictureOfTheStreamItRead)
{
    oc::CacheFolder cache;
    korvotest::TempDir dir;
    juce::AudioFormatManager formats;
    const auto track = dir.file ("t.mp3");
    Bytes().add (Id3Builder (3).frame ("APIC", oc::apic (oc::png (9, 5))).build (0)).bytes ({ 0xff, 0xfb, 0x90, 0x64 }).zeros (400).writeTo (track);

    // Opened, then replaced by a file without a picture: what was read through the open file
    // counts, so the file was not read again by name.
    HeadCachedFileStream in (track, 1 << 16);
    ASSERT_TRUE (in.openedOk());
    Bytes().bytes ({ 0xff, 0xfb, 0x90, 0x64 }).zeros (400).writeTo (dir.file ("plain.mp3"));
    ASSERT_TRUE (dir.file ("plain.mp3").moveFileTo (track));

    juce::String key;
    CoverManager::ensureCoverCached (track, "", "Band", "Opened", "t.mp3", formats, key, &in);
    EXPECT_EQ (key, CoverManager::computeAlbumCacheKey ("", "Band", "Opened", "t.mp3"));
    EXPECT_EQ (oc::storedWidth (key), 9);

    // Without the stream the file on disk is read: it has no picture now.
    juce::String other;
    CoverManager::ensureCoverCached (track, "", "Band", "Reread", "t.mp3", formats, other);
    EXPECT_EQ (oc::storedWidth (other), 0);
}

TEST (CoverFromOpenedFile, AFolderPictureAddedLaterIsFound)
{
    oc::CacheFolder cache;
    korvotest::TempDir dir;
    juce::AudioFormatManager formats;
    const auto folder = dir.file ("Album");
    folder.createDirectory();
    auto track = [&] (const char* name)
    {
        const auto f = folder.getChildFile (name);
        Bytes().bytes ({ 0xff, 0xfb, 0x90, 0x64 }).zeros (400).writeTo (f);
        return f;
    };

    juce::String k1;
    CoverManager::ensureCoverCached (track ("a.mp3"), "", "Band", "First", "a.mp3", formats, k1);
    EXPECT_EQ (oc::storedWidth (k1), 0);

    {
        juce::FileOutputStream out (folder.getChildFile ("cover.png"));
        juce::PNGImageFormat().writeImageToStream (juce::Image (juce::Image::RGB, 7, 7, true), out);
    }
    const auto second = track ("b.mp3");
    // The folder's time moves on with the new files (set here, as the clock may not have ticked).
    folder.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
    juce::String k2;
    CoverManager::ensureCoverCached (second, "", "Band", "Second", "b.mp3", formats, k2);
    EXPECT_EQ (oc::storedWidth (k2), 7);
}
