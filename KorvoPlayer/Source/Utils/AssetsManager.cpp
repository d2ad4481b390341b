/*
 * Finds the folder of bundled assets near the executable, loads pictures and typefaces once, and
 * then answers lookups for icons, genre icons and wallpaper presets. loadFrom() picks the root,
 * puts the bundled Node folder on PATH, decodes the pictures on worker threads while the typefaces
 * load on the calling thread, and fills the members after the workers are done. The lookups read
 * those members and take no lock, so loading has to be finished before they are used. Without a
 * root the pictures stay empty, but typefaces can still come from the system's fonts.
 */
#include "Utils/AssetsManager.h"
#include "Compat/FontCompat.h"
#include "Utils/ErrorLogger.h"
#include "Utils/StringUtil.h"

#include <future>

namespace
{
// Font files are a few MB at most; anything far larger is not a font we ship.
constexpr juce::int64 maxFontFileBytes = 64 * 1024 * 1024;

// The font file's bytes; none when it is missing, too large or unreadable.
juce::MemoryBlock readFontBytes (const juce::File& f)
{
    juce::MemoryBlock data;
    // The tests run from left to right, so a file over the limit is not read. A failed read may
    // leave some bytes behind; the reset makes the result the whole file or nothing.
    if (f == juce::File() || ! f.existsAsFile() || f.getSize() > maxFontFileBytes || ! f.loadFileAsData (data))
        data.reset();
    return data;
}

bool isHiddenEntry (const juce::File& f)
{
    return f.getFileName().startsWithChar ('.') || f.isHidden();
}
} // namespace

// Created on first use and empty until load() or loadFrom() is called.
AssetsManager& AssetsManager::getInstance()
{
    static AssetsManager instance;
    return instance;
}

juce::Array<juce::File> AssetsManager::candidateFolders (const juce::File& executableFolder)
{
    // The player's own folders (beside it, or installed in <prefix>/share/korvoplayer/assets) come
    // before any "assets" folder above it, so a stray /usr/assets or ~/assets cannot replace them.
    juce::Array<juce::File> candidates { executableFolder.getChildFile ("res"), executableFolder.getChildFile ("assets"),
                                         executableFolder.getParentDirectory().getChildFile ("share/korvoplayer/assets") };

    // Walks from the executable's folder towards the file system root, at most eight levels. From
    // /opt/k/bin it looks for "assets" in /opt/k/bin, /opt/k, /opt and /. The root is its own
    // parent, which ends the walk there.
    auto folder = executableFolder;
    for (int i = 0; i < 8; ++i)
    {
        if (! folder.exists())
            break;
        if (folder.getChildFile ("assets").isDirectory())
            candidates.addIfNotAlreadyThere (folder.getChildFile ("assets"));
        const auto parent = folder.getParentDirectory();
        if (parent == folder)
            break;
        folder = parent;
    }
    return candidates;
}

// The first candidate that holds icon_256.png wins, so an unrelated folder named "assets" is
// passed over. An empty File means none was found, and the other methods test for that.
juce::File AssetsManager::findAssetsRoot (const juce::File& executableFolder)
{
    for (const auto& c : candidateFolders (executableFolder))
        if (c.isDirectory() && c.getChildFile ("icon_256.png").existsAsFile())
            return c;
    return {};
}

juce::StringArray AssetsManager::fontFileNames()
{
    juce::StringArray names;
// KORVO_ASSET_TYPEFACES applies the macro it is given to the pairs of member and file name. The
// same list drives lookup, counting, loading and release, so a face added to it takes part in all
// of them.
#define KORVO_ADD_NAME(member, file) names.add (file);
    KORVO_ASSET_TYPEFACES (KORVO_ADD_NAME)
#undef KORVO_ADD_NAME
    return names;
}

// Maps a bundled font's file name to a file of the system's font packages: "Inter-Regular.ttf"
// becomes opentype/inter/Inter-Regular.otf below systemFontRoot. Whether that file exists is left
// to loadTypeface() to check; a name without a mapping gives an empty File.
juce::File AssetsManager::systemFontFileFor (const juce::String& fontFileName) const
{
    // Debian's fonts-inter ships the same faces as OpenType files of the same names.
    if (fontFileName.startsWith ("Inter-") || fontFileName.startsWith ("InterDisplay-"))
        return systemFontRoot.getChildFile ("opentype/inter").getChildFile (fontFileName.upToLastOccurrenceOf (".", false, false) + ".otf");
    if (fontFileName == "noto-serif.ttf")
        return systemFontRoot.getChildFile ("truetype/noto/NotoSerif-Regular.ttf");
    if (fontFileName == "OrvaneSignatureTi-Regular-2.ttf")
        return systemFontRoot.getChildFile ("opentype/dancingscript/DancingScript-Regular.otf");
    if (fontFileName == "square-23-1.ttf")
        return systemFontRoot.getChildFile ("opentype/millimetre/millimetreA 01.otf");
    return {};
}

// Reads and decodes the file on each call and keeps nothing here. A missing root, a missing file
// and an exception all give an empty image, so callers need to check isValid().
juce::Image AssetsManager::loadIcon (const juce::String& relativePath) const
{
    try
    {
        if (assetsRoot == juce::File())
            return {};
        const auto f = assetsRoot.getChildFile (relativePath);
        if (! f.existsAsFile())
            return {};
        return juce::ImageFileFormat::loadFrom (f);
    }
    catch (const std::exception& e)
    {
        ErrorLogger::logException (__FILE__, __LINE__, "loadIcon failed for " + relativePath + ": " + e.what());
        return {};
    }
}

// Looks in the assets first and then among the system's fonts. A null result means that neither
// place had a usable file, or that loading threw.
juce::Typeface::Ptr AssetsManager::loadTypeface (const juce::String& fontFileName) const
{
    try
    {
        auto f = assetsRoot != juce::File() ? assetsRoot.getChildFile ("fonts").getChildFile (fontFileName) : juce::File();
        if (f == juce::File() || ! f.existsAsFile())
            f = systemFontFileFor (fontFileName);
        if (f == juce::File() || ! f.existsAsFile() || f.getSize() > maxFontFileBytes)
            return nullptr;
        // The lambda holds its own copy of the path, so it can be called after this method has
        // returned.
        return korvo::fonts::createWithScriptFallbacks (f, [f] { return readFontBytes (f); });
    }
    catch (const std::exception& e)
    {
        ErrorLogger::logException (__FILE__, __LINE__, "loadTypeface failed for " + fontFileName + ": " + e.what());
        return nullptr;
    }
}

// The macro expands to a chain of comparisons. Null stands both for a name that is not in the list
// and for a face that could not be loaded.
juce::Typeface::Ptr AssetsManager::typeface (const juce::String& fontFileName) const
{
#define KORVO_FIND_FACE(member, file) if (fontFileName == file) return member;
    KORVO_ASSET_TYPEFACES (KORVO_FIND_FACE)
#undef KORVO_FIND_FACE
    return nullptr;
}

int AssetsManager::getNumLoadedTypefaces() const
{
    int n = 0;
#define KORVO_COUNT_FACE(member, file) n += member != nullptr ? 1 : 0;
    KORVO_ASSET_TYPEFACES (KORVO_COUNT_FACE)
#undef KORVO_COUNT_FACE
    return n;
}

// Returns whether the folder holds node, not whether PATH was changed. setenv must not run while
// another thread reads the environment, which is why loadFrom() gets here before it starts its
// workers.
bool AssetsManager::prependToPath (const juce::File& binFolder)
{
    if (! binFolder.getChildFile ("node").existsAsFile())
        return false;

    const auto bin = binFolder.getFullPathName();
    const auto* old = std::getenv ("PATH");
    const juce::String current = old != nullptr ? juce::String::fromUTF8 (old) : juce::String();
    // An empty PATH gets the folder alone: a trailing colon would add an empty entry, which stands
    // for the current directory.
    if (current.isEmpty())
        setenv ("PATH", bin.toRawUTF8(), 1);
    else if (! current.startsWith (bin + ":"))
        setenv ("PATH", (bin + ":" + current).toRawUTF8(), 1);
    return true;
}

bool AssetsManager::ensureBundledNodeOnPath()
{
    // The static makes the first call decide for the whole process, so assetsRoot must be set by
    // then. A later load with another root does not change PATH again.
    static const bool done = prependToPath (assetsRoot.getChildFile ("nodejs-mac").getChildFile ("bin"));
    return done;
}

void AssetsManager::load()
{
    loadFrom (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
}

void AssetsManager::loadFrom (const juce::File& executableFolder)
{
    // Further calls do nothing until cleanup() clears the flag.
    if (loaded)
        return;

    assetsRoot = findAssetsRoot (executableFolder);
    if (assetsRoot != juce::File())
        ensureBundledNodeOnPath();

    // Decoding the pictures takes about as long as loading the faces, and start-up waits for
    // both: the pictures decode on a few worker threads while the faces load here.
    struct Picture
    {
        juce::Image* target = nullptr; // nullptr: a genre icon
        juce::File file;
        // Filled by one worker and read by the calling thread after the wait.
        juce::Image image;
    };
    // Must be complete before the workers start: they hold a reference to it, and growing the
    // vector would move the elements they write to.
    std::vector<Picture> pictures;
    if (assetsRoot != juce::File() && assetsRoot.isDirectory())
    {
        const std::pair<juce::Image*, const char*> named[] = {
            { &icon256, "icon_256.png" }, { &icon128, "icon_128.png" }, { &icon64, "icon_64.png" }, { &icon48, "icon_48.png" },
            { &icon32, "icon_32.png" }, { &appWideImage, "AppIcon/App_Wide.png" }, { &recordDiskImage, "AppIcon/record_disk.png" },
            { &vinylRecordNeedleImage, "AppIcon/vinyl_record_needle.png" }, { &bearImage, "AppIcon/bear.png" },
            { &musicNoteImage, "AppIcon/music_note.png" }, { &radioLocalImage, "AppIcon/radio_local.png" },
            { &radioOldSchoolImage, "AppIcon/radio_old_school.png" }, { &genreBannerImage, "AppIcon/genre-banner.jpg" },
        };
        for (const auto& [target, path] : named)
            pictures.push_back ({ target, assetsRoot.getChildFile (path), {} });

        // The genre pictures are whatever PNG files the folder holds; their names without the
        // extension are what findGenreIndex() searches.
        const auto genres = assetsRoot.getChildFile ("genres");
        if (genres.isDirectory())
            for (const auto& f : genres.findChildFiles (juce::File::findFiles, false, "*.png"))
                pictures.push_back ({ nullptr, f, {} });
    }

    constexpr size_t lanes = 4;
    // Declared after pictures and so destroyed before it. The destructor of a future from
    // std::async waits for its task, so even an early exit cannot leave a worker with a dangling
    // reference.
    std::vector<std::future<void>> decoding;
    // Lane k takes the pictures k, k + 4, k + 8 and so on: with 10 pictures lane 1 decodes 1, 5
    // and 9. No two lanes touch the same element, so no lock is needed. With fewer pictures than
    // lanes, only as many tasks start as there are pictures.
    for (size_t lane = 0; lane < juce::jmin (lanes, pictures.size()); ++lane)
        decoding.push_back (std::async (std::launch::async, [&pictures, lane]
        {
            for (size_t i = lane; i < pictures.size(); i += lanes)
            {
                auto& p = pictures[i];
                // Caught for each picture, so that one bad file does not cost the lane its
                // remaining ones. An exception that left the task would go unnoticed, as wait()
                // does not rethrow it.
                try
                {
                    if (p.file.existsAsFile())
                        p.image = juce::ImageFileFormat::loadFrom (p.file);
                }
                catch (const std::exception& e)
                {
                    ErrorLogger::logException (__FILE__, __LINE__, "loading " + p.file.getFullPathName() + " failed: " + e.what());
                }
            }
        }));

    // Faces come from the assets when it has them, else from the system's font packages.
#define KORVO_LOAD_FACE(member, file) member = loadTypeface (file);
    KORVO_ASSET_TYPEFACES (KORVO_LOAD_FACE)
#undef KORVO_LOAD_FACE

    for (auto& d : decoding)
        d.wait();
    // The members are filled here, on the calling thread, so the workers do not write to them.
    for (auto& p : pictures)
    {
        // A named picture is assigned even when it is empty. A genre picture counts only if it
        // decoded, and its name and image are added together, because the two arrays share their
        // index.
        if (p.target != nullptr)
            *p.target = p.image;
        else if (p.image.isValid())
        {
            genreIconNames.add (p.file.getFileNameWithoutExtension());
            genreIconImages.add (p.image);
        }
    }

    // Set even when no root was found, so the search is not repeated on the next call.
    loaded = true;

    if (interRegular == nullptr)
    {
        juce::Logger::writeToLog ("[Assets] Inter-Regular could not be loaded; the interface falls back to a system face");
        // The report runs later on the message thread. It captures a copy of the callback and
        // nothing of this object.
        if (onLoadProblem != nullptr)
            juce::MessageManager::callAsync ([report = onLoadProblem] { report (TRANS ("UIFontLoadFailed")); });
    }
}

// Drops the loaded pictures and faces and lets loadFrom() run again. assetsRoot stays set, so
// loadIcon() and getWallpaperPresets() go on working.
void AssetsManager::cleanup()
{
    for (auto* image : { &icon256, &icon128, &icon64, &icon48, &icon32, &appWideImage, &recordDiskImage,
                         &vinylRecordNeedleImage, &bearImage, &musicNoteImage, &radioLocalImage,
                         &radioOldSchoolImage, &genreBannerImage })
        *image = {};
    // Loading appends to these arrays, so entries left here would appear twice after the next
    // load.
    genreIconNames.clear();
    genreIconImages.clear();
#define KORVO_RELEASE_FACE(member, file) member = nullptr;
    KORVO_ASSET_TYPEFACES (KORVO_RELEASE_FACE)
#undef KORVO_RELEASE_FACE
    loaded = false;
}

//==============================================================================
juce::String AssetsManager::normaliseGenreText (const juce::String& text)
{
    // Characters other than ASCII letters and digits become spaces, then the text is lowercased:
    // "Hip-Hop/Rap" gives "hip hop rap". A genre written wholly in another script is left without
    // words and finds no icon.
    juce::String kept;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const bool asciiAlnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        kept += asciiAlnum ? juce::String::charToString (c) : juce::String (" ");
    }
    return StringUtil::removeExtraSpaces (kept.toLowerCase());
}

// Tries the words of the genre in order, and the first word that matches an icon decides. For one
// word an equal name wins at once, then the longest name that contains it or is contained in it,
// then the first fuzzy match. Without an icon named "Rock", the word "rock" takes "Classic Rock"
// (12 characters) over "Hard Rock" (9). Returns -1 when no word matches.
int AssetsManager::findGenreIndex (const juce::String& genre) const
{
    const auto normalised = normaliseGenreText (genre);
    if (normalised.isEmpty())
        return -1;

    const auto words = juce::StringArray::fromTokens (normalised, " ", "");
    for (auto word : words)
    {
        word = word.trim();
        // These words say nothing about the genre, so "Dance Music" is searched as "dance" alone,
        // and plain "Music" finds nothing.
        if (word.isEmpty() || word == "music" || word == "genre")
            continue;

        int candidate = -1;
        int bestLength = -1;
        for (int i = 0; i < genreIconNames.size(); ++i)
        {
            const auto name = normaliseGenreText (genreIconNames[i]);
            if (name == word)
                return i;
            if (word.containsIgnoreCase (name) || name.containsIgnoreCase (word))
            {
                // Strictly longer, so of two names of equal length the earlier one stays.
                if (name.length() > bestLength)
                {
                    candidate = i;
                    bestLength = name.length();
                }
            }
            else if (candidate < 0 && StringUtil::isFuzzyMatch (word, name))
            {
                // bestLength stays at -1 here, so a name found later by containment still replaces
                // a fuzzy match.
                candidate = i;
            }
        }
        if (candidate >= 0)
            return candidate;
    }
    return -1;
}

juce::Image AssetsManager::getGenreIcon (const juce::String& genre) const
{
    const auto index = findGenreIndex (genre);
    if (index >= 0)
        return genreIconImages[index];

    // No match: an icon file named "Unknown" stands in if the assets have one, else the image is
    // empty.
    for (int i = 0; i < genreIconNames.size(); ++i)
        if (genreIconNames[i].equalsIgnoreCase ("Unknown"))
            return genreIconImages[i];
    return {};
}

juce::String AssetsManager::getGenreIconName (const juce::String& genre) const
{
    const auto index = findGenreIndex (genre);
    // Gives "Unknown" for a genre without a match, whether or not an icon of that name was loaded.
    return index >= 0 ? genreIconNames[index] : juce::String ("Unknown");
}

//==============================================================================
void AssetsManager::addPresetsOfKind (const juce::String& filter, juce::Array<WallpaperPresetAsset>& out, const juce::String& kind,
                                      const juce::File& folder, const juce::String& pattern, bool folders) const
{
    // An empty filter lets all kinds through. A folder that is missing adds nothing and is not an
    // error.
    if (! (filter.isEmpty() || filter.equalsIgnoreCase (kind)) || ! folder.isDirectory())
        return;

    for (const auto& entry : folder.findChildFiles (folders ? juce::File::findDirectories : juce::File::findFiles, false, pattern))
    {
        if (isHiddenEntry (entry))
            continue;

        WallpaperPresetAsset preset;
        // A folder keeps its full name, because a dot in it is not the start of an extension:
        // "waves 1.5" would lose its ".5".
        preset.name = folders ? entry.getFileName() : entry.getFileNameWithoutExtension();
        preset.kind = kind;
        preset.path = entry.getFullPathName();

        if (kind == "image")
        {
            preset.preview = entry.getFullPathName();
        }
        else if (kind == "video")
        {
            // A video's preview is a picture beside it with the same base name. For clip.mp4 the
            // order is clip.jpg, clip.jpeg, clip.png and so on, and the first that exists is used.
            for (auto* ext : { "jpg", "jpeg", "png", "webp", "gif" })
            {
                const auto picture = entry.withFileExtension (ext);
                if (picture.existsAsFile())
                {
                    preset.preview = picture.getFullPathName();
                    break;
                }
            }
        }
        else
        {
            // A folder counts as a web page preset if it holds an index.html; one named "media" is
            // left out even then.
            if (entry.getFileName().equalsIgnoreCase ("media") || ! entry.getChildFile ("index.html").existsAsFile())
                continue;
            for (auto* name : { "preview.png", "preview.jpg", "thumbnail.jpg", "preview.gif", "logo.png", "background.jpg", "thumbnail.png" })
            {
                if (entry.getChildFile (name).existsAsFile())
                {
                    preset.preview = entry.getChildFile (name).getFullPathName();
                    break;
                }
            }
        }
        // A preset for which no preview was found is added all the same, with preview left empty.
        out.add (preset);
    }
}

// Lists the folders anew on each call, so files added while the program runs show up. Images come
// first, then videos, then web pages; a filter that names none of these kinds gives an empty list.
juce::Array<WallpaperPresetAsset> AssetsManager::getWallpaperPresets (const juce::String& kindFilter) const
{
    juce::Array<WallpaperPresetAsset> presets;
    if (assetsRoot == juce::File())
        return presets;
    const auto root = assetsRoot.getChildFile ("wallpaper");
    if (! root.isDirectory())
        return presets;

    addPresetsOfKind (kindFilter, presets, "image", root.getChildFile ("images"), "*.jpg;*.jpeg;*.png;*.webp;*.gif", false);
    addPresetsOfKind (kindFilter, presets, "video", root.getChildFile ("videos"), "*.mp4;*.mkv;*.avi;*.mov;*.wmv;*.webm", false);
    addPresetsOfKind (kindFilter, presets, "webpage", root.getChildFile ("webpages"), "*", true);
    return presets;
}
