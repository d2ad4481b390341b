#pragma once

#include "KorvoPch.h"

// One preset wallpaper of the assets folder.
struct WallpaperPresetAsset
{
    juce::String name;
    juce::String kind;    // "image", "video" or "webpage"
    juce::String path;    // the media file, or the web page's folder
    juce::String preview; // a picture that represents it, or empty
    bool isUser = false;
};

// The typefaces the assets manager holds, in loading order: member name and font file name.
#define KORVO_ASSET_TYPEFACES(X) \
    X (interThin, "Inter-Thin.ttf") X (interThinItalic, "Inter-ThinItalic.ttf") \
    X (interExtraLight, "Inter-ExtraLight.ttf") X (interExtraLightItalic, "Inter-ExtraLightItalic.ttf") \
    X (interLight, "Inter-Light.ttf") X (interLightItalic, "Inter-LightItalic.ttf") \
    X (interRegular, "Inter-Regular.ttf") X (interItalic, "Inter-Italic.ttf") \
    X (interMedium, "Inter-Medium.ttf") X (interMediumItalic, "Inter-MediumItalic.ttf") \
    X (interSemiBold, "Inter-SemiBold.ttf") X (interSemiBoldItalic, "Inter-SemiBoldItalic.ttf") \
    X (interBold, "Inter-Bold.ttf") X (interBoldItalic, "Inter-BoldItalic.ttf") \
    X (interExtraBold, "Inter-ExtraBold.ttf") X (interExtraBoldItalic, "Inter-ExtraBoldItalic.ttf") \
    X (interBlack, "Inter-Black.ttf") X (interBlackItalic, "Inter-BlackItalic.ttf") \
    X (interDisplayThin, "InterDisplay-Thin.ttf") X (interDisplayThinItalic, "InterDisplay-ThinItalic.ttf") \
    X (interDisplayExtraLight, "InterDisplay-ExtraLight.ttf") X (interDisplayExtraLightItalic, "InterDisplay-ExtraLightItalic.ttf") \
    X (interDisplayLight, "InterDisplay-Light.ttf") X (interDisplayLightItalic, "InterDisplay-LightItalic.ttf") \
    X (interDisplayRegular, "InterDisplay-Regular.ttf") X (interDisplayItalic, "InterDisplay-Italic.ttf") \
    X (interDisplayMedium, "InterDisplay-Medium.ttf") X (interDisplayMediumItalic, "InterDisplay-MediumItalic.ttf") \
    X (interDisplaySemiBold, "InterDisplay-SemiBold.ttf") X (interDisplaySemiBoldItalic, "InterDisplay-SemiBoldItalic.ttf") \
    X (interDisplayBold, "InterDisplay-Bold.ttf") X (interDisplayBoldItalic, "InterDisplay-BoldItalic.ttf") \
    X (interDisplayExtraBold, "InterDisplay-ExtraBold.ttf") X (interDisplayExtraBoldItalic, "InterDisplay-ExtraBoldItalic.ttf") \
    X (interDisplayBlack, "InterDisplay-Black.ttf") X (interDisplayBlackItalic, "InterDisplay-BlackItalic.ttf") \
    X (notoSerif, "noto-serif.ttf") X (orvaneSignature, "OrvaneSignatureTi-Regular-2.ttf") X (square, "square-23-1.ttf")

// Finds the assets folder (beside the executable, in a parent folder, or in the installed share
// folder) and holds the images and typefaces the whole program shares from it. Font files missing
// from the assets are taken from the system's font packages (see systemFontFileFor).
// Message thread only, except that assetsRoot may be read from any thread once load() returned.
class AssetsManager
{
public:
    static AssetsManager& getInstance();

    // Finds the folder beside the running executable and loads everything; does nothing when loaded.
    void load();
    // The same, searching from the given executable folder (tests use temporary trees).
    void loadFrom (const juce::File& executableFolder);

    // Releases every image and typeface; the folder stays known.
    void cleanup();

    bool isLoaded() const noexcept { return loaded; }
    const juce::File& getAssetsRoot() const noexcept { return assetsRoot; }

    juce::Image loadIcon (const juce::String& relativePath) const;
    juce::Typeface::Ptr loadTypeface (const juce::String& fontFileName) const;

    // The loaded typeface of that font file, or none.
    juce::Typeface::Ptr typeface (const juce::String& fontFileName) const;
    int getNumLoadedTypefaces() const;

    // Candidate folders in search order, and the first one that holds "icon_256.png" as a file.
    static juce::Array<juce::File> candidateFolders (const juce::File& executableFolder);
    static juce::File findAssetsRoot (const juce::File& executableFolder);

    // The font files, in loading order.
    static juce::StringArray fontFileNames();

    // Where the system font packages keep the face that stands in for an asset font file.
    juce::File systemFontFileFor (const juce::String& fontFileName) const;
    // The root of the system font folders (tests point it elsewhere).
    void setSystemFontRoot (const juce::File& root) { systemFontRoot = root; }

    // Puts "<assets>/nodejs-mac/bin" at the front of PATH when it holds a "node" runtime; once per
    // process (the first result is kept).
    bool ensureBundledNodeOnPath();
    static bool prependToPath (const juce::File& binFolder);

    // Genre pictures: the best match for a free-text genre, else the "Unknown" picture.
    juce::Image getGenreIcon (const juce::String& genre) const;
    juce::String getGenreIconName (const juce::String& genre) const;
    static juce::String normaliseGenreText (const juce::String& text);

    // Preset wallpapers of "<assets>/wallpaper"; an empty filter lists every kind.
    juce::Array<WallpaperPresetAsset> getWallpaperPresets (const juce::String& kindFilter = {}) const;

    juce::File assetsRoot;
    juce::Image icon256, icon128, icon64, icon48, icon32, appWideImage, recordDiskImage, vinylRecordNeedleImage,
        bearImage, musicNoteImage, radioLocalImage, radioOldSchoolImage, genreBannerImage;

    juce::StringArray genreIconNames;
    juce::Array<juce::Image> genreIconImages;

    bool loaded = false;

    // Told, on the message thread, of a load problem the user should hear of (a translated title).
    // The window shell sets it; unset, the problem is only logged.
    std::function<void (const juce::String& title)> onLoadProblem;

#define KORVO_DECLARE_TYPEFACE(member, file) juce::Typeface::Ptr member;
    KORVO_ASSET_TYPEFACES (KORVO_DECLARE_TYPEFACE)
#undef KORVO_DECLARE_TYPEFACE

private:
    AssetsManager() = default;
    int findGenreIndex (const juce::String& genre) const;
    void addPresetsOfKind (const juce::String& filter, juce::Array<WallpaperPresetAsset>& out, const juce::String& kind,
                           const juce::File& folder, const juce::String& pattern, bool folders) const;

    juce::File systemFontRoot { "/usr/share/fonts" };
};
