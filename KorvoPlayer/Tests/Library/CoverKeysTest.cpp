// Cover keys, file-name parsing, the disk cache's expiry and the memory caches.

#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "TagWriterSupport.h"

#include <fstream>
#include <sys/time.h>
#include <thread>

using namespace tagfixtures;
using namespace tagwritertest;
using juce::String;

namespace
{
// The size is the part to choose with care: several tests tell one cover from another by its width
// once it has been through a tag, the disk cache or a memory cache.
juce::Image solid (juce::Colour c, int w = 12, int h = 12)
{
    juce::Image img (juce::Image::RGB, w, h, true);
    img.clear (img.getBounds(), c);
    return img;
}

void setAgeDays (const juce::File& f, double days)
{
    const auto when = juce::Time::getCurrentTime() - juce::RelativeTime::days (days);
    ASSERT_TRUE (f.setLastModificationTime (when));
}

// Resident memory of this process in kB, or -1 when the status file can't be opened or has no such
// line. The figure is printed by the load test and isn't asserted on.
long rssKb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    // Searching backwards from position 0 can match at the start of the line alone, so this is a
    // prefix test. substr (6) drops the six characters of the label; stol then skips the blanks
    // before the number and stops at the unit after it.
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));
    return -1;
}

// Each test gets an empty cover cache folder of its own.
struct CacheFolder
{
    korvotest::TempDir dir;
    // The configuration and the full-cover cache are shared by the whole process. Pointing one at
    // a new folder isn't enough: covers an earlier test left in memory could still answer a
    // lookup, so that cache is emptied too.
    CacheFolder()
    {
        CoverProvider::getConfig().cacheDirectory = dir.get().getFullPathName();
        CoverManager::getFullCoverCacheStatic().clear();
    }
    // The body of a destructor runs before the members are destroyed, so the configuration stops
    // naming the folder before dir goes away.
    ~CacheFolder() { CoverProvider::getConfig().cacheDirectory = {}; }
};
// What the tags and the file name of a track say.
struct TrackTags
{
    const char* album;
    const char* artist;
    const char* title;
    const char* fileName;

    // filePath and coverArtCacheKey stay unset. Tests that look at the preferred key fill in
    // coverArtCacheKey themselves.
    MusicFile track() const
    {
        MusicFile t;
        t.album = album;
        t.artist = artist;
        t.title = title;
        t.fileName = fileName;
        return t;
    }
};
} // namespace

// Keys serve as file names in the disk cache, as key + ".jpg", so a change to the hash or to the
// text being hashed would leave covers already stored unreachable. Hence the literal values.
TEST (CoverKeys, WorkedExamples)
{
    // This value is above 9223372036854775807, the largest signed 64-bit number. It comes out
    // right only if the signed hash is turned into an unsigned one before it becomes text;
    // otherwise the key would begin with a minus sign.
    EXPECT_EQ (CoverProvider::createCacheKey ("First Album", "Some Artist", "ITunes"), "9613591189389398620");
    EXPECT_EQ (CoverProvider::createCacheKey ("First Album", "Some Artist", "itunes"), "9613591189389398620");
    EXPECT_EQ (CoverProvider::createCacheKey ("abc", "", "itunes"), "5425264792551350757");
    // The hash multiplies by 101 and adds the next character: 97 for a, then 97 * 101 + 98 = 9895,
    // then 9895 * 101 + 99 = 999494.
    EXPECT_EQ (String ((juce::uint64) String ("abc").hashCode64()), "999494");
    // Shows the text that is hashed: prefix, underscore, then the album in lower case with its
    // space turned into an underscore. With an empty artist nothing follows, not even a separator.
    EXPECT_EQ (CoverProvider::createCacheKey ("First Album", "", "itunes"),
               String ((juce::uint64) String ("itunes_first_album").hashCode64()));
}

TEST (CoverKeys, FileNameParsingTable)
{
    struct Case
    {
        const char* name;
        const char* artist;
        const char* album;
        bool valid;
    };
    // Some rules the rows pin down: a single letter before a bare hyphen or underscore isn't taken
    // as an artist ("A-Title"), while two letters are ("Aa-Bb-Cc"). With four parts the first is
    // dropped, the second is the artist and the rest stays together as "Cc - Dd". Names that are
    // numbered placeholders, too short or overlong come back invalid, with artist and album empty.
    const std::vector<Case> cases {
        { "01. Some Artist - Some Song.mp3", "Some Artist", "Some Song", true },
        { "Some Artist - Some Song (Live) [FLAC].flac", "Some Artist", "Some Song", true },
        { "01 - Some Artist - Some Song.mp3", "Some Artist", "Some Song", true },
        { "01 - Some Song.mp3", "01", "Some Song", true },
        { "01.Some Song.mp3", "", "Some Song", true },
        { "2024.05.01 Live at Home.mp3", "", "Live at Home", true },
        { "Some Band - Some Song (Remastered 2011).flac", "Some Band", "Some Song", true },
        { "Artist-Title.mp3", "Artist", "Title", true },
        { "A-Title.mp3", "", "A-Title", true },
        { "artist_title.mp3", "artist", "title", true },
        { "a_b.mp3", "", "a b", true },
        { "Artist _ Title.mp3", "Artist", "Title", true },
        { "Song.mp3", "", "Song", true },
        { "Song (Live) Remix.mp3", "", "SongRemix", true },
        { "Some EPIC Song.mp3", "", "SomeIC Song", true },
        { "Aa - Bb - Cc - Dd.mp3", "Bb", "Cc - Dd", true },
        { "Aa-Bb-Cc.mp3", "Aa", "Bb-Cc", true },
        { "Discovery - Intro.mp3", "Discovery", "Intro", true },
        { "Soundtrack Theme.mp3", "", "Soundtrack Theme", true },
        { "Track 01.mp3", "", "", false },
        { "CD1-02.flac", "", "", false },
        { "Untitled 3.wav", "", "", false },
        { "My Demo.mp3", "", "", false },
        { "ab.mp3", "", "", false },
        { "__.mp3", "", "", false },
        { "12345678901234567890123456789012345678901234.mp3", "", "", false },
        { "歌手 - 歌曲.mp3", "", "", false },
    };
    for (const auto& c : cases)
    {
        // fromUTF8 is needed because one row has Chinese characters; the plain String constructor
        // takes char text as ASCII.
        const auto p = CoverManager::parseFileNameForArtistAndAlbum (String::fromUTF8 (c.name));
        EXPECT_EQ (p.valid, c.valid) << c.name;
        EXPECT_EQ (p.artist, String::fromUTF8 (c.artist)) << c.name;
        EXPECT_EQ (p.album, String::fromUTF8 (c.album)) << c.name;
        // A file name gives one name besides the artist, and a valid parse reports it as both
        // title and album. For rejected names the title isn't checked.
        if (c.valid)
            EXPECT_EQ (p.title, p.album) << c.name;
    }
}

TEST (CoverKeys, SearchInfoAndAlbumKey)
{
    struct Case
    {
        TrackTags tags;
        const char* wantAlbum;
        const char* wantArtist;
        const char* wantTitle;
    };
    // First row: both tags are placeholders, so the file name supplies everything. Second: an
    // empty album sends the search to the file name, and the tag's artist "Someone" is dropped
    // with it. Third: a placeholder album next to a real artist is kept. Fourth: the file name
    // can't be parsed either, so it becomes the album as it stands, extension included, while the
    // stored title survives.
    const std::vector<Case> cases {
        { { "Unknown Album", "Unknown Artist", "", "01. Some Artist - Some Song.mp3" }, "Some Song", "Some Artist", "Some Song" },
        { { "", "Someone", "", "Song.mp3" }, "Song", "", "Song" },
        { { "Unknown Album", "Someone", "t", "x - y.mp3" }, "Unknown Album", "Someone", "t" },
        { { "", "", "Stored", "Track 01.mp3" }, "Track 01.mp3", "", "Stored" },
        { { "Real Album", "", "t", "a - b.mp3" }, "Real Album", "", "t" },
    };
    for (const auto& c : cases)
    {
        const auto info = CoverManager::getCoverSearchInfo (c.tags.track());
        EXPECT_EQ (info.album, c.wantAlbum) << c.tags.fileName;
        EXPECT_EQ (info.artist, c.wantArtist) << c.tags.fileName;
        EXPECT_EQ (info.title, c.wantTitle) << c.tags.fileName;
    }

    // The scan's album key: the tags when usable, the file name otherwise.
    EXPECT_EQ (CoverManager::computeAlbumCacheKey ("t", "Some Artist", "First Album", "x.mp3"), "9613591189389398620");
    // The name parses to the same artist and album as the tags in the check before, so tagged and
    // untagged tracks of one album meet at one key.
    EXPECT_EQ (CoverManager::computeAlbumCacheKey ("", "", "", "01. Some Artist - First Album.mp3"), "9613591189389398620");
    // As in the third row of the table, a placeholder album counts as usable when the artist is a
    // real one.
    EXPECT_EQ (CoverManager::computeAlbumCacheKey ("t", "Band", "Unknown Album", "x.mp3"),
               CoverProvider::createCacheKey ("Unknown Album", "Band", "ITunes"));
}

// One pass over many tracks gives each the key it gets on its own: the provider's cover is
// shared by the album and artist, the fallback stays each track's own.
TEST (CoverKeys, OnePassOverATrackListGivesEachTrackItsOwnPreferredKey)
{
    CacheFolder cache;
    // Covers from the provider count only while one is set, as the end of this test shows. The
    // expected keys follow from the files written below, not from any answer this provider could
    // fetch.
    CoverManager::setItunesProvider (std::make_shared<ITunesCoverProvider> ("http://127.0.0.1:9"));
    // The content is plain text, not a picture: choosing a key depends on the file being there,
    // not on decoding it. It must not be empty, though, since the disk cache rejects empty files.
    auto cover = [&] (const char* album, const char* artist, const char* suffix)
    {
        const auto key = CoverProvider::createCacheKey (album, artist, "itunes") + suffix;
        cache.dir.get().getChildFile (key + ".jpg").replaceWithText ("jpeg");
        return key;
    };
    // "Band" has just the large file and "Other Band" just the normal one, so the two kinds of key
    // are tested apart. The third is filed under the names parsed from a file name.
    const auto large = cover ("Covered", "Band", "_highres");
    const auto normal = cover ("Covered", "Other Band", "");
    const auto fromName = cover ("Song", "Some Artist", "");

    struct Case
    {
        TrackTags tags;
        const char* ownKey;
        String want;
    };
    // "Bare" has no file, so its tracks fall back to their own keys, and to an empty key where the
    // track has none. "CoveredB" with "and" joins to the same letters as "Covered" with "Band",
    // which would mix up two albums if they were told apart by the joined text alone. The last row
    // returns to the first album after others have come between.
    const std::vector<Case> cases {
        { { "Covered", "Band", "One", "1.mp3" }, "own1", large },
        { { "Covered", "Band", "Two", "2.mp3" }, "own2", large },
        { { "Covered", "Other Band", "Three", "3.mp3" }, "own3", normal },
        { { "Bare", "Band", "Four", "4.mp3" }, "own4", "own4" },
        { { "Bare", "Band", "Five", "5.mp3" }, "own5", "own5" },
        { { "Bare", "Band", "Six", "6.mp3" }, "", "" },
        // The same words split another way between album and artist.
        { { "CoveredB", "and", "Seven", "7.mp3" }, "own7", "own7" },
        { { "Unknown Album", "Unknown Artist", "", "01. Some Artist - Song.mp3" }, "own8", fromName },
        { { "Covered", "Band", "Nine", "9.mp3" }, "own9", large },
    };
    // One object serves the whole loop, so anything it carries from an earlier track into a later
    // one would show up here. Asking getPreferredCoverKey for the same track gives the answer it
    // has to match.
    CoverManager::PreferredCoverKeys keys;
    for (const auto& c : cases)
    {
        auto t = c.tags.track();
        t.coverArtCacheKey = c.ownKey;
        EXPECT_EQ (keys.of (t), c.want) << c.tags.fileName;
        EXPECT_EQ (CoverManager::getPreferredCoverKey (t), c.want) << c.tags.fileName;
    }

    // Without a provider only the tracks' own keys are left.
    CoverManager::setItunesProvider (nullptr);
    // A new object, so that nothing found while the provider was set can take part. The large file
    // for this album is still on disk, and yet the track's own key is returned.
    CoverManager::PreferredCoverKeys none;
    auto t = TrackTags { "Covered", "Band", "One", "1.mp3" }.track();
    t.coverArtCacheKey = "own";
    EXPECT_EQ (none.of (t), "own");
}

TEST (CoverDiskCache, ExpiryEmptyAndUndecodableFiles)
{
    CacheFolder folder;
    const auto key = CoverProvider::createCacheKey ("Album", "Artist", "itunes");
    CoverProvider::saveToDiskCache (key, solid (juce::Colours::red));
    const auto file = CoverProvider::getCachedCoverFile (key);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getFileName(), key + ".jpg");
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (file).isValid());

    struct Case
    {
        const char* name;
        double ageDays;
        bool empty;
        bool kept;
    };
    // The age limit lies somewhere between the first two rows; a day or so on either side keeps
    // the result from depending on how long the test takes. The empty file is new, so its size
    // alone gets it rejected.
    const std::vector<Case> cases {
        { "119 days old", 119.0, false, true },
        { "121 days old", 121.0, false, false },
        { "empty file", 0.0, true, false },
    };
    for (const auto& c : cases)
    {
        const auto f = folder.dir.get().getChildFile ("k.jpg");
        if (c.empty)
            f.replaceWithText ("");
        else
            f.replaceWithData ("x", 1);
        // The age has to be set after the content, because writing the file moves its modification
        // time to now.
        setAgeDays (f, c.ageDays);
        // A rejected file is reported as a default File. The lookup itself does the deleting, so
        // the check that the file is gone must come after it.
        EXPECT_EQ (CoverProvider::getCachedCoverFile ("k") != juce::File(), c.kept) << c.name;
        EXPECT_EQ (f.exists(), c.kept) << c.name << ": rejected files are deleted";
    }

    // An undecodable cache file gives no cover, and the scan then stores the file's own picture.
    const auto good = solid (juce::Colours::green, 9, 9);
    const auto track = folder.dir.get().getChildFile ("t.mp3");
    Bytes().bytes ({ 0xff, 0xfb, 0x90, 0x64 }).zeros (400).writeTo (track);
    Tags tags;
    setCover (tags, 9, 9);
    ASSERT_EQ (AudioMetadataWriter::writeTags (track, tags, nullptr), "");
    const auto albumKey = CoverManager::computeAlbumCacheKey ("", "Band", "Record", "t.mp3");
    // This file is new and not empty, so it passes the age and size checks above; only an attempt
    // to decode it can show that it holds no picture.
    folder.dir.get().getChildFile (albumKey + ".jpg").replaceWithText ("not a jpeg");
    juce::AudioFormatManager formats;
    String coverKey;
    // The key comes back through the last argument. It must be the album key, and the picture from
    // the tag must have taken the place of the text under that same name.
    CoverManager::ensureCoverCached (track, "", "Band", "Record", "t.mp3", formats, coverKey);
    EXPECT_EQ (coverKey, albumKey);
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (folder.dir.get().getChildFile (albumKey + ".jpg")).isValid());
}

TEST (CoverDiskCache, ScanSharesOneCoverPerAlbumAndPerContent)
{
    CacheFolder folder;
    juce::AudioFormatManager formats;
    // The width is what identifies a track's picture later on; the height is the same for all
    // three tracks.
    auto makeTrack = [&] (const String& name, int w)
    {
        const auto f = folder.dir.get().getChildFile (name);
        Bytes().bytes ({ 0xff, 0xfb, 0x90, 0x64 }).zeros (400).writeTo (f);
        Tags tags;
        setCover (tags, w, 5);
        EXPECT_EQ (AudioMetadataWriter::writeTags (f, tags, nullptr), "");
        return f;
    };

    // a1 and b1 carry the same picture in different albums, while a2 shares its album with a1 but
    // has a picture of its own.
    const auto a1 = makeTrack ("a1.mp3", 7), a2 = makeTrack ("a2.mp3", 11), b1 = makeTrack ("b1.mp3", 7);

    String k1, k2, k3;
    // The order matters. a1 stores its 7 pixel cover under the key of Album A; a2 then finds that
    // key taken and uses it, leaving its own 11 pixel picture aside; b1 has a new album key, but
    // its content is already stored, so it gets a1's key.
    CoverManager::ensureCoverCached (a1, "", "Artist", "Album A", "a1.mp3", formats, k1);
    CoverManager::ensureCoverCached (a2, "", "Artist", "Album A", "a2.mp3", formats, k2);
    CoverManager::ensureCoverCached (b1, "", "Artist", "Album B", "b1.mp3", formats, k3);

    EXPECT_EQ (k1, CoverProvider::createCacheKey ("Album A", "Artist", "ITunes"));
    EXPECT_EQ (k2, k1) << "tracks of one album share the first stored cover";
    EXPECT_EQ (k3, k1) << "identical artwork of another album reuses the stored file";
    // The scan leaves a memory entry under the track's path as well. Its width is 7, not 11, so it
    // is the shared cover and not the picture inside a2.
    EXPECT_EQ (CoverManager::getFullCoverCacheStatic().get (a2.getFullPathName()).getWidth(), 7);

    // No picture and nothing cached: the key is still the album key, and no file is made.
    const auto plain = folder.dir.get().getChildFile ("plain.mp3");
    Bytes().bytes ({ 0xff, 0xfb, 0x90, 0x64 }).zeros (400).writeTo (plain);
    String k4;
    CoverManager::ensureCoverCached (plain, "", "Other", "Album C", "plain.mp3", formats, k4);
    EXPECT_EQ (k4, CoverProvider::createCacheKey ("Album C", "Other", "ITunes"));
    // A default File means that the disk cache has nothing for this key. The key is still worth
    // having, since a cover stored later can be found by it.
    EXPECT_EQ (CoverProvider::getCachedCoverFile (k4), juce::File());

    // getCoverArt: memory first, then the track's key on disk.
    CoverManager::getFullCoverCacheStatic().clear();
    MusicFile t;
    t.filePath = b1.getFullPathName();
    t.coverArtCacheKey = k3;
    EXPECT_EQ (CoverManager::getCoverArt (t).getWidth(), 7);
    // The cover read from disk was also put in memory under the track's path, so the next request
    // needn't decode it again.
    EXPECT_EQ (CoverManager::getFullCoverCacheStatic().get (t.filePath).getWidth(), 7);

    // A user's cover replaces the file under every key of the track and bumps the generation.
    const auto gen = CoverManager::getCoverArtGeneration();
    // At 30 by 10 the new cover can't be confused with the stored one, which is 7 wide.
    CoverManager::replaceCachedCover (t.filePath, k3, "", "Artist", "Album B", "b1.mp3", solid (juce::Colours::blue, 30, 10));
    EXPECT_EQ (CoverManager::getCoverArtGeneration(), gen + 1);
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (CoverProvider::getCachedCoverFile (k3)).getWidth(), 30);
    // Size class 1 is the 200 pixel thumbnail and 2 the 80 pixel one. The cover isn't square, so
    // the pixel is taken from the middle, which belongs to the picture whether it is cropped or
    // given a border. Blue proves that no thumbnail of the old cover is served.
    for (int sizeClass : { 1, 2 })
    {
        const auto thumb = CoverManager::getThumbnail (t.filePath, k3, sizeClass);
        EXPECT_EQ (thumb.getWidth(), sizeClass == 1 ? 200 : 80);
        EXPECT_EQ (thumb.getPixelAt (thumb.getWidth() / 2, thumb.getHeight() / 2), juce::Colours::blue);
    }
}

TEST (CoverMemoryCaches, LruOrderAndCapacityUnderLoad)
{
    // Traced with room for two: after a and b, storing c drops a, although a was read last.
    // Storing b again makes c the oldest, so d drops c and leaves b and d.
    CoverManager::LruImageCache cache;
    cache.set ("a", solid (juce::Colours::red), 2);
    cache.set ("b", solid (juce::Colours::green), 2);
    (void) cache.get ("a"); // reading does not refresh
    cache.set ("c", solid (juce::Colours::blue), 2);
    EXPECT_FALSE (cache.get ("a").isValid());
    EXPECT_TRUE (cache.get ("b").isValid());
    cache.set ("b", solid (juce::Colours::white), 2); // storing again refreshes
    cache.set ("d", solid (juce::Colours::black), 2);
    EXPECT_TRUE (cache.get ("b").isValid());
    EXPECT_FALSE (cache.get ("c").isValid());
    // A capacity of 0 empties the cache, the new entry included.
    cache.set ("e", {}, 0);
    EXPECT_EQ (cache.size(), 0u);

    // 5,000 distinct covers through the three process-wide caches from four threads: never
    // above their capacities.
    auto& full = CoverManager::getFullCoverCacheStatic();
    auto& lod1 = CoverManager::getLod1CacheStatic();
    auto& lod2 = CoverManager::getLod2CacheStatic();
    full.clear(), lod1.clear(), lod2.clear();
    const long rssBefore = rssKb();
    std::atomic<size_t> maxFull { 0 }, maxLod1 { 0 }, maxLod2 { 0 };
    // The four workers start at 0 to 3 and step by 4, so together they cover 0 to 4999 with no
    // number used twice, 1250 for each thread.
    auto worker = [&] (int first)
    {
        for (int i = first; i < 5000; i += 4)
        {
            const auto key = "/music/track" + String (i) + ".flac";
            // The multiplication is done first and wraps within 32 bits, which spreads
            // neighbouring numbers over very different colours. The OR then sets the top byte, so
            // the colour is fully opaque whatever the product was.
            const auto cover = solid (juce::Colour ((juce::uint32) (0xff000000u | (juce::uint32) i * 2654435761u)), 64, 64);
            full.set (key, cover, CoverManager::fullCoverCapacity);
            lod1.set (key, cover.rescaled (200, 200), CoverManager::lod1Capacity);
            lod2.set (key, cover.rescaled (80, 80), CoverManager::lod2Capacity);
            maxFull = std::max (maxFull.load(), full.size());
            maxLod1 = std::max (maxLod1.load(), lod1.size());
            maxLod2 = std::max (maxLod2.load(), lod2.size());
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back (worker, t);
    // The counters and cache sizes below are read after the threads have ended.
    for (auto& t : threads)
        t.join();
    EXPECT_LE (maxFull.load(), 20u);
    EXPECT_LE (maxLod1.load(), 500u);
    EXPECT_LE (maxLod2.load(), 2000u);
    // 5000 different keys went in, more than fit, so this cache must end exactly full. The upper
    // bounds alone would also hold for a cache that kept nothing.
    EXPECT_EQ (lod2.size(), 2000u);
    std::cout << "[ CACHES   ] 5000 covers: full " << maxFull << "/20, 200 px " << maxLod1 << "/500, 80 px " << maxLod2
              << "/2000 at most; RSS " << rssBefore / 1024 << " MB -> " << rssKb() / 1024 << " MB" << std::endl;
    // These caches outlive the test, so the pictures are released here.
    full.clear(), lod1.clear(), lod2.clear();
}

TEST (CoverDiskCache, AFolderPictureCoversTracksWithoutOne)
{
    CacheFolder cache;
    juce::AudioFormatManager formats;
    // The extension picks the encoder, so the content matches the name. The stream closes when the
    // lambda returns, and the picture is completely written before a scan looks for it.
    auto writePicture = [] (const juce::File& f, int w)
    {
        juce::FileOutputStream out (f);
        if (f.hasFileExtension ("png"))
            juce::PNGImageFormat().writeImageToStream (solid (juce::Colours::blue, w, w), out);
        else
            juce::JPEGImageFormat().writeImageToStream (solid (juce::Colours::blue, w, w), out);
    };
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, int>> pictures; // name, edge (0: not an image)
        bool embedded;
        int expectedEdge; // 0: no cover stored
    };
    // In the third row folder.jpg is written first, so cover.png wins by name and not by age. In
    // the fourth, a cover.jpg that is only text must not end the search. The edge lengths differ
    // within a row, so the stored width tells which picture was taken.
    const Case cases[] = {
        { "no picture anywhere", {}, false, 0 },
        { "folder.jpg", { { "folder.jpg", 6 } }, false, 6 },
        { "cover.png comes before folder.jpg", { { "folder.jpg", 6 }, { "cover.png", 8 } }, false, 8 },
        { "an undecodable cover.jpg is passed over", { { "cover.jpg", 0 }, { "front.jpg", 10 } }, false, 10 },
        { "the track's own picture wins", { { "folder.jpg", 6 } }, true, 9 },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A folder for each case keeps the pictures of one from being found by the next. n goes up
        // here, so the first case uses "album0" with "Record 1".
        const auto folder = cache.dir.get().getChildFile ("album" + String (n++));
        ASSERT_TRUE (folder.createDirectory());
        for (const auto& [name, edge] : c.pictures)
        {
            if (edge == 0)
                folder.getChildFile (name).replaceWithText ("not a picture");
            else
                writePicture (folder.getChildFile (name), edge);
        }
        const auto track = folder.getChildFile ("t.mp3");
        Bytes().bytes ({ 0xff, 0xfb, 0x90, 0x64 }).zeros (400).writeTo (track);
        if (c.embedded)
        {
            Tags tags;
            setCover (tags, 9, 9);
            ASSERT_EQ (AudioMetadataWriter::writeTags (track, tags, nullptr), "");
        }
        String coverKey;
        // Each case is an album of its own: another album name gives another key.
        CoverManager::ensureCoverCached (track, "", "Band", "Record " + String (n), "t.mp3", formats, coverKey);
        // With no cover stored the lookup returns a default File, which loads as a null image and
        // counts as width 0.
        const auto stored = juce::ImageFileFormat::loadFrom (CoverProvider::getCachedCoverFile (coverKey));
        EXPECT_EQ (stored.isValid() ? stored.getWidth() : 0, c.expectedEdge);
    }
}
