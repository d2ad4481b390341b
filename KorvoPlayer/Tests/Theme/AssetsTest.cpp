/*
 * Checks how AssetsManager finds its folder and what it loads from there: fonts, genre pictures
 * and wallpaper presets, along with the PATH entry for the bundled runtime. Most tests build a
 * small tree in a temporary folder, with icon_256.png as the file that marks an assets folder.
 * AssetsManager is one object for the whole process, so tests that load go through ScopedAssets,
 * which empties it before and after. The search and PATH tests call static functions and need no
 * load.
 */
#include "UI/Controls/NotificationManager.h"
#include "Theme/ThemeTestUtil.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include <gtest/gtest.h>

namespace
{
// Parent folders are made first, so a path several levels deep can be given at once. The content
// is a single letter, which is enough where only a file's name and place matter.
void touch (const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText ("x");
}

// Writes a picture that really decodes, as a genre icon must; a file that merely ends in .png is
// not taken.
void writePng (const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    juce::Image image (juce::Image::ARGB, 4, 4, true);
    image.setPixelAt (1, 1, juce::Colours::red);
    juce::PNGImageFormat png;
    juce::FileOutputStream out (f);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE (out.openedOk());
    png.writeImageToStream (image, out);
}

// Loads the singleton from a tree and undoes it afterwards.
struct ScopedAssets
{
    // The cleanup comes first because loading an already loaded manager does nothing, and the font
    // root is set before the load that reads from it. Declare this after the temporary folder, so
    // that the manager is emptied before the folder goes away.
    explicit ScopedAssets (const juce::File& exeFolder, const juce::File& fontRoot = juce::File ("/usr/share/fonts"))
    {
        auto& a = AssetsManager::getInstance();
        a.cleanup();
        a.setSystemFontRoot (fontRoot);
        a.loadFrom (exeFolder);
    }
    // Puts the usual font root back, so that a later test does not look for fonts in a deleted
    // folder.
    ~ScopedAssets()
    {
        auto& a = AssetsManager::getInstance();
        a.cleanup();
        a.setSystemFontRoot (juce::File ("/usr/share/fonts"));
    }
};
} // namespace

TEST (AssetsFolder, SearchTakesTheFirstCandidateHoldingTheMarkerFile)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> markers;    // files created under the temp root
        std::vector<const char*> folders;    // empty folders created under the temp root
        const char* exe;                     // executable folder
        const char* expected;                // expected root, relative; empty: none
    };
    // The order of preference is pinned here: res before assets beside the executable, an
    // installed share folder before an assets folder found further up, and a nearer folder before
    // a farther one. The climb is limited: from a/b/c/d/e/f/g the root is seven parents up and is
    // found, while one more level, h, puts it out of reach.
    const Case cases[] = {
        { "res beside exe wins", { "app/bin/res/icon_256.png", "app/bin/assets/icon_256.png" }, {}, "app/bin", "app/bin/res" },
        { "res without marker is passed over", { "app/bin/assets/icon_256.png" }, { "app/bin/res" }, "app/bin", "app/bin/assets" },
        { "marker as a directory is rejected", { "app/assets/icon_256.png" }, { "app/bin/assets/icon_256.png" }, "app/bin", "app/assets" },
        { "found seven levels up", { "assets/icon_256.png" }, { "a/b/c/d/e/f/g" }, "a/b/c/d/e/f/g", "assets" },
        { "eight levels up is too far", { "assets/icon_256.png" }, { "a/b/c/d/e/f/g/h" }, "a/b/c/d/e/f/g/h", "" },
        { "installed share folder", { "usr/share/korvoplayer/assets/icon_256.png" }, { "usr/bin" }, "usr/bin", "usr/share/korvoplayer/assets" },
        { "installed share beats a stray /usr/assets", { "usr/assets/icon_256.png", "usr/share/korvoplayer/assets/icon_256.png" }, { "usr/bin" }, "usr/bin", "usr/share/korvoplayer/assets" },
        { "installed share beats a stray ~/assets", { "home/assets/icon_256.png", "home/.local/share/korvoplayer/assets/icon_256.png" }, { "home/.local/bin" }, "home/.local/bin", "home/.local/share/korvoplayer/assets" },
        { "build tree's own beats a stray above", { "src/assets/icon_256.png", "src/build/bin/assets/icon_256.png" }, {}, "src/build/bin", "src/build/bin/assets" },
        { "nothing anywhere", {}, { "x/bin" }, "x/bin", "" },
    };

    for (const auto& c : cases)
    {
        // A new tree for every case, so that markers of one cannot satisfy the next.
        korvotest::TempDir tmp;
        for (auto* m : c.markers)
            touch (tmp.file (m));
        for (auto* f : c.folders)
            tmp.file (f).createDirectory();
        const auto found = AssetsManager::findAssetsRoot (tmp.file (c.exe));
        // A default File stands for "not found", which is what the search returns when no
        // candidate holds the marker.
        const auto expected = juce::String (c.expected).isEmpty() ? juce::File() : tmp.file (c.expected);
        EXPECT_EQ (found, expected) << c.name;
    }
}

TEST (AssetsFolder, WalkStopsAtAFolderThatDoesNotExist)
{
    korvotest::TempDir tmp;
    touch (tmp.file ("assets/icon_256.png"));
    // The executable folder itself is missing: nothing above it is looked at.
    const auto candidates = AssetsManager::candidateFolders (tmp.file ("gone/bin"));
    for (const auto& c : candidates)
        EXPECT_NE (c, tmp.file ("assets"));
}

TEST (AssetsFolder, PathGetsTheRuntimeFolderOnceAndWithoutEmptyEntries)
{
    korvotest::TempDir tmp;
    const auto bin = tmp.file ("nodejs-mac/bin");
    touch (bin.getChildFile ("node"));
    const auto binPath = bin.getFullPathName();
    // The value is copied into a String at once, because the pointer from getenv may no longer be
    // valid after setenv or unsetenv.
    const auto* saved = std::getenv ("PATH");
    const juce::String original = saved != nullptr ? juce::String (saved) : juce::String();

    struct Case
    {
        juce::String before;
        bool unset;
        juce::String after;
    };
    // Unset and empty PATH both give the folder alone, with no colon left over: an empty entry
    // would mean the current folder to a shell. In the last case the folder is already in front
    // and is not added again.
    const Case cases[] = {
        { {}, true, binPath },
        { {}, false, binPath },
        { "/usr/bin:/bin", false, binPath + ":/usr/bin:/bin" },
        { binPath + ":/usr/bin", false, binPath + ":/usr/bin" },
    };
    for (const auto& c : cases)
    {
        if (c.unset)
            unsetenv ("PATH");
        else
            setenv ("PATH", c.before.toRawUTF8(), 1);
        EXPECT_TRUE (AssetsManager::prependToPath (bin));
        EXPECT_EQ (juce::String (std::getenv ("PATH")), c.after) << c.before;
    }

    // A folder that does not exist is refused, and PATH stays as it was.
    setenv ("PATH", "/usr/bin", 1);
    EXPECT_FALSE (AssetsManager::prependToPath (tmp.file ("nowhere")));
    EXPECT_EQ (juce::String (std::getenv ("PATH")), "/usr/bin");
    // PATH belongs to the whole process, so the saved value is put back for later tests.
    setenv ("PATH", original.toRawUTF8(), 1);
}

TEST (AssetsFonts, EveryFaceLoadsFromTheFontPackagesAndEverySlotFills)
{
    themetest::AssetsTree tree;
    // Takes the default font root, so the test needs the font packages installed on the machine.
    ScopedAssets assets (tree.exeFolder);
    auto& a = AssetsManager::getInstance();
    EXPECT_TRUE (a.isLoaded());
    EXPECT_EQ (a.getNumLoadedTypefaces(), 39);
    EXPECT_TRUE (a.bearImage.isValid());

    Theme::Fonts::fillFromAssets();
    EXPECT_EQ (Theme::Fonts::countFilled(), 31);
    // A slot shares the manager's typeface object and does not load a second copy, so the pointers
    // themselves are compared.
    EXPECT_EQ (Theme::Fonts::tRegular.get(), a.interRegular.get());
    EXPECT_EQ (Theme::Fonts::dBold.get(), a.interDisplayBold.get());
    EXPECT_EQ (Theme::Fonts::tBoldItalic.get(), a.interBoldItalic.get());
    EXPECT_NE (Theme::Fonts::tRegular.get(), Theme::Fonts::tBold.get());

    a.cleanup();
    EXPECT_FALSE (a.isLoaded());
    EXPECT_EQ (a.getNumLoadedTypefaces(), 0);
    EXPECT_FALSE (a.bearImage.isValid());
    // Cleanup drops fonts and pictures but keeps the folder that was found.
    EXPECT_EQ (a.getAssetsRoot(), tree.exeFolder.getChildFile ("assets"));
    // The theme's slots are emptied by a call of their own, apart from the manager's cleanup.
    Theme::Fonts::releaseAll();
    EXPECT_EQ (Theme::Fonts::countFilled(), 0);
}

TEST (AssetsFonts, AMissingRegularFaceIsReportedOnce)
{
    // Counts by title and compares with an earlier count, because the message list is shared and
    // may already hold such an error.
    const auto errorsBefore = [] {
        int n = 0;
        for (const auto& e : NotificationManager::getInstance().getRecentMessages())
            n += e.title == TRANS ("UIFontLoadFailed") ? 1 : 0;
        return n;
    };

    korvotest::TempDir fonts;
    // Every face but the regular one.
    for (const auto& name : AssetsManager::fontFileNames())
    {
        if (name == "Inter-Regular.ttf")
            continue;
        // Each font keeps its path relative to the system root, so the same lookup finds it below
        // the temporary root.
        const auto src = AssetsManager::getInstance().systemFontFileFor (name);
        const auto rel = src.getRelativePathFrom (juce::File ("/usr/share/fonts"));
        fonts.file (rel).getParentDirectory().createDirectory();
        src.copyFileTo (fonts.file (rel));
    }

    // As the application wires it before its first load.
    NotificationManager::reportAssetProblems();
    const auto before = errorsBefore();
    {
        themetest::AssetsTree tree;
        ScopedAssets assets (tree.exeFolder, fonts.get());
        // One less than the full 39: a missing face leaves its own pointer null and does not stop
        // the others from loading.
        EXPECT_EQ (AssetsManager::getInstance().getNumLoadedTypefaces(), 38);
        EXPECT_EQ (AssetsManager::getInstance().interRegular, nullptr);
        // A second load does nothing (and reports nothing more).
        AssetsManager::getInstance().loadFrom (tree.exeFolder);
        // The report arrives through the message loop, so the test waits for it, for up to 10
        // seconds. The extra 50 ms give a second report time to turn up before the count is
        // checked.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return errorsBefore() > before; }, 10000));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
    EXPECT_EQ (errorsBefore(), before + 1);
}

TEST (AssetsGenres, WordsMatchExactlyThenByLongestContainmentThenFuzzily)
{
    korvotest::TempDir tmp;
    touch (tmp.file ("bin/assets/icon_256.png"));
    for (auto* name : { "Rock", "Pop", "Hip Hop", "Electro", "Electronic", "World", "Unknown" })
        writePng (tmp.file ("bin/assets/genres/" + juce::String (name) + ".png"));
    // Neither the text file nor the broken picture may become an icon, which leaves the seven real
    // ones.
    tmp.file ("bin/assets/genres/notes.txt").replaceWithText ("not a picture");
    tmp.file ("bin/assets/genres/Broken.png").replaceWithText ("not a png");

    ScopedAssets assets (tmp.file ("bin"), tmp.file ("no-fonts"));
    auto& a = AssetsManager::getInstance();
    EXPECT_EQ (a.genreIconNames.size(), 7);
    EXPECT_FALSE (a.genreIconNames.contains ("Broken"));

    struct Case
    {
        const char* genre;
        const char* expected;
    };
    // "Hip-Hop" matches exactly once the hyphen has become a space. "Electronica" contains both
    // Electro and Electronic, and the longer name wins. "Rokc" is a near miss that is still not
    // accepted, and words with no letters or digits, or none at all, also end at Unknown.
    const Case cases[] = {
        { "Hip-Hop", "Hip Hop" },
        { "rock music", "Rock" },
        { "ROCK!", "Rock" },
        { "Electronica", "Electronic" },
        { "Rokc", "Unknown" },
        { "World Music", "World" },
        { "music", "Unknown" },
        { "genre", "Unknown" },
        { "", "Unknown" },
        { "!!!", "Unknown" },
        { "日本のポップ", "Unknown" },
        { "Popp", "Pop" },
        { "R&B", "Electronic" },
    };
    // fromUTF8 is needed for the Japanese case, since a plain char pointer is taken as ASCII.
    for (const auto& c : cases)
        EXPECT_EQ (a.getGenreIconName (juce::String::fromUTF8 (c.genre)), c.expected) << c.genre;

    // Unknown has a picture of its own in this tree, so an unmatched genre still gets an image.
    EXPECT_TRUE (a.getGenreIcon ("Rokc").isValid());
    // Lower case, punctuation and tabs turned into spaces, runs of spaces made one, and the ends
    // trimmed.
    EXPECT_EQ (AssetsManager::normaliseGenreText ("  Hip-Hop\t& R'n'B  "), "hip hop r n b");
}

TEST (AssetsGenres, WithoutPicturesEveryGenreIsUnknownAndHasNoImage)
{
    korvotest::TempDir tmp;
    touch (tmp.file ("bin/assets/icon_256.png"));
    tmp.file ("bin/assets/genres").createDirectory();
    ScopedAssets assets (tmp.file ("bin"), tmp.file ("no-fonts"));
    // Even an exact genre name gives Unknown when there is no picture for it, and the image is
    // then invalid, so callers have to cope with having none.
    EXPECT_EQ (AssetsManager::getInstance().getGenreIconName ("Rock"), "Unknown");
    EXPECT_FALSE (AssetsManager::getInstance().getGenreIcon ("Rock").isValid());
}

TEST (AssetsWallpapers, PresetsAreListedByKindWithTheirPreviews)
{
    korvotest::TempDir tmp;
    // Four presets are expected: sea, rain, fog and stars. The .bmp, the hidden file, the Media
    // folder and the folder without an index.html are left out, and the pictures beside rain.mp4
    // serve as previews, not as presets.
    const auto w = tmp.file ("bin/assets/wallpaper");
    touch (tmp.file ("bin/assets/icon_256.png"));
    touch (w.getChildFile ("images/sea.jpg"));
    touch (w.getChildFile ("images/old.bmp"));
    touch (w.getChildFile ("images/.hidden.png"));
    touch (w.getChildFile ("videos/rain.mp4"));
    touch (w.getChildFile ("videos/rain.png"));
    touch (w.getChildFile ("videos/rain.jpg"));
    touch (w.getChildFile ("videos/fog.webm"));
    touch (w.getChildFile ("webpages/stars/index.html"));
    touch (w.getChildFile ("webpages/stars/logo.png"));
    touch (w.getChildFile ("webpages/stars/thumbnail.png"));
    touch (w.getChildFile ("webpages/Media/index.html"));
    touch (w.getChildFile ("webpages/empty/readme.txt"));

    ScopedAssets assets (tmp.file ("bin"), tmp.file ("no-fonts"));
    auto& a = AssetsManager::getInstance();

    std::map<juce::String, WallpaperPresetAsset> byName;
    for (const auto& p : a.getWallpaperPresets())
        byName[p.name] = p;
    // Checked before the lookups below, because operator[] on a map adds an empty entry for a name
    // that is missing.
    EXPECT_EQ (byName.size(), 4u);
    EXPECT_EQ (byName["sea"].kind, "image");
    EXPECT_EQ (byName["sea"].preview, w.getChildFile ("images/sea.jpg").getFullPathName());
    // With both rain.png and rain.jpg present the .jpg is taken; likewise logo.png goes before
    // thumbnail.png for a web page. A video with no picture beside it has an empty preview.
    EXPECT_EQ (byName["rain"].preview, w.getChildFile ("videos/rain.jpg").getFullPathName());
    EXPECT_TRUE (byName["fog"].preview.isEmpty());
    EXPECT_EQ (byName["stars"].kind, "webpage");
    EXPECT_EQ (byName["stars"].preview, w.getChildFile ("webpages/stars/logo.png").getFullPathName());
    for (const auto& [name, p] : byName)
        EXPECT_FALSE (p.isUser);

    struct Case
    {
        const char* filter;
        int count;
    };
    // The filter ignores case, and an unknown kind gives an empty list. The counts 2 + 1 + 1 add
    // up to the four names in the map, so no preset is listed twice.
    for (const auto& c : { Case { "VIDEO", 2 }, Case { "video", 2 }, Case { "image", 1 }, Case { "webpage", 1 }, Case { "music", 0 } })
        EXPECT_EQ (a.getWallpaperPresets (c.filter).size(), c.count) << c.filter;
}

TEST (AssetsWallpapers, NoWallpaperFolderGivesNothing)
{
    korvotest::TempDir tmp;
    touch (tmp.file ("bin/assets/icon_256.png"));
    ScopedAssets assets (tmp.file ("bin"), tmp.file ("no-fonts"));
    // The marker alone makes the assets folder valid; a missing wallpaper folder just means an
    // empty list.
    EXPECT_TRUE (AssetsManager::getInstance().getWallpaperPresets().isEmpty());
}
