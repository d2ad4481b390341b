#pragma once

#include "KorvoPch.h"

// Finds the assets folder (beside the executable or in a parent folder) and holds the images and
// typefaces the whole program shares from it.
class AssetsManager
{
public:
    static AssetsManager& getInstance();

    // Finds the folder and loads the icons and typefaces; does nothing when already loaded.
    void load();

    // Releases every image and typeface; the folder stays known.
    void cleanup();

    bool isLoaded() const noexcept { return loaded; }
    const juce::File& getAssetsRoot() const noexcept { return assetsRoot; }

    juce::Image loadIcon (const juce::String& relativePath) const;
    juce::Typeface::Ptr loadTypeface (const juce::String& fontFileName) const;

    // The loaded typeface of that font file, or none.
    juce::Typeface::Ptr typeface (const juce::String& fontFileName) const;
    int getNumLoadedTypefaces() const;

    // Candidate folders in search order, and the first one that holds "icon_256.png".
    static juce::Array<juce::File> candidateFolders (const juce::File& executableFolder);
    static juce::File findAssetsRoot (const juce::File& executableFolder);

    // The font files, in loading order.
    static juce::StringArray fontFileNames();

    juce::Image icon256, icon128, icon64, icon48, icon32, appWideImage, recordDiskImage, vinylRecordNeedleImage,
        bearImage, musicNoteImage, radioLocalImage, radioOldSchoolImage, genreBannerImage;

    juce::StringArray genreIconNames;
    juce::Array<juce::Image> genreIconImages;

private:
    AssetsManager() = default;

    juce::File assetsRoot;
    bool loaded = false;
    std::map<juce::String, juce::Typeface::Ptr> typefaces;
};
