#include "Utils/AssetsManager.h"
#include "Platform/NotificationManager.h"

AssetsManager& AssetsManager::getInstance()
{
    static AssetsManager instance;
    return instance;
}

juce::Array<juce::File> AssetsManager::candidateFolders (const juce::File& executableFolder)
{
    juce::Array<juce::File> candidates { executableFolder.getChildFile ("res"), executableFolder.getChildFile ("assets") };

    auto folder = executableFolder;
    for (int i = 0; i < 8; ++i)
    {
        if (! folder.exists())
            break;
        if (folder.getChildFile ("assets").isDirectory())
            candidates.add (folder.getChildFile ("assets"));
        const auto parent = folder.getParentDirectory();
        if (parent == folder)
            break;
        folder = parent;
    }
    return candidates;
}

juce::File AssetsManager::findAssetsRoot (const juce::File& executableFolder)
{
    for (const auto& c : candidateFolders (executableFolder))
        if (c.isDirectory() && c.getChildFile ("icon_256.png").existsAsFile())
            return c;
    return {};
}

juce::StringArray AssetsManager::fontFileNames()
{
    static const char* const styles[] = { "Thin", "ThinItalic", "ExtraLight", "ExtraLightItalic", "Light", "LightItalic",
                                          "Regular", "Italic", "Medium", "MediumItalic", "SemiBold", "SemiBoldItalic",
                                          "Bold", "BoldItalic", "ExtraBold", "ExtraBoldItalic", "Black", "BlackItalic" };
    juce::StringArray names;
    for (auto* family : { "Inter-", "InterDisplay-" })
        for (auto* style : styles)
            names.add (juce::String (family) + style + ".ttf");
    names.add ("noto-serif.ttf");
    names.add ("OrvaneSignatureTi-Regular-2.ttf");
    names.add ("square-23-1.ttf");
    return names;
}

juce::Image AssetsManager::loadIcon (const juce::String& relativePath) const
{
    const auto f = assetsRoot.getChildFile (relativePath);
    if (assetsRoot == juce::File() || ! f.existsAsFile())
        return {};
    return juce::ImageFileFormat::loadFrom (f);
}

juce::Typeface::Ptr AssetsManager::loadTypeface (const juce::String& fontFileName) const
{
    const auto f = assetsRoot.getChildFile ("fonts").getChildFile (fontFileName);
    if (assetsRoot == juce::File() || ! f.existsAsFile())
        return nullptr;

    juce::MemoryBlock data;
    if (! f.loadFileAsData (data) || data.getSize() == 0)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

juce::Typeface::Ptr AssetsManager::typeface (const juce::String& fontFileName) const
{
    const auto it = typefaces.find (fontFileName);
    return it != typefaces.end() ? it->second : nullptr;
}

int AssetsManager::getNumLoadedTypefaces() const
{
    int n = 0;
    for (const auto& [name, face] : typefaces)
        n += face != nullptr ? 1 : 0;
    return n;
}

void AssetsManager::load()
{
    if (loaded)
        return;

    assetsRoot = findAssetsRoot (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());

    if (assetsRoot != juce::File() && assetsRoot.isDirectory())
    {
        icon256 = loadIcon ("icon_256.png");
        icon128 = loadIcon ("icon_128.png");
        icon64 = loadIcon ("icon_64.png");
        icon48 = loadIcon ("icon_48.png");
        icon32 = loadIcon ("icon_32.png");
        appWideImage = loadIcon ("AppIcon/App_Wide.png");
        recordDiskImage = loadIcon ("AppIcon/record_disk.png");
        vinylRecordNeedleImage = loadIcon ("AppIcon/vinyl_record_needle.png");
        bearImage = loadIcon ("AppIcon/bear.png");
        musicNoteImage = loadIcon ("AppIcon/music_note.png");
        radioLocalImage = loadIcon ("AppIcon/radio_local.png");
        radioOldSchoolImage = loadIcon ("AppIcon/radio_old_school.png");
        genreBannerImage = loadIcon ("AppIcon/genre-banner.jpg");

        const auto genres = assetsRoot.getChildFile ("genres");
        if (genres.isDirectory())
        {
            for (const auto& f : genres.findChildFiles (juce::File::findFiles, false, "*.png"))
            {
                const auto image = juce::ImageFileFormat::loadFrom (f);
                if (image.isValid())
                {
                    genreIconNames.add (f.getFileNameWithoutExtension());
                    genreIconImages.add (image);
                }
            }
        }

        for (const auto& name : fontFileNames())
            typefaces[name] = loadTypeface (name);
    }

    loaded = true;

    if (typeface ("Inter-Regular.ttf") == nullptr)
        juce::MessageManager::callAsync ([]
        {
            NotificationManager::getInstance().showSystemNotification (TRANS ("UIFontLoadFailed"), {}, NotificationToast::Style::Error,
                                                                       nullptr, {}, {}, {});
        });
}

void AssetsManager::cleanup()
{
    for (auto* image : { &icon256, &icon128, &icon64, &icon48, &icon32, &appWideImage, &recordDiskImage,
                         &vinylRecordNeedleImage, &bearImage, &musicNoteImage, &radioLocalImage,
                         &radioOldSchoolImage, &genreBannerImage })
        *image = {};
    genreIconNames.clear();
    genreIconImages.clear();
    typefaces.clear();
    loaded = false;
}
