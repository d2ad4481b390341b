#include "WebTestSupport.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

namespace W = WebViewPageSetup;

namespace
{
void makeFiles (const juce::File& root, std::initializer_list<const char*> paths)
{
    for (const auto* p : paths)
    {
        const auto f = root.getChildFile (p);
        if (juce::String (p).endsWith ("/"))
            f.createDirectory();
        else
        {
            f.getParentDirectory().createDirectory();
            f.replaceWithText ("<html></html>");
        }
    }
}
} // namespace

TEST (WebSkins, EntryOfASkinFolder)
{
    const struct
    {
        const char* what;
        std::initializer_list<const char*> files;
        const char* entry; // relative to the skin folder, or "" for none
    } cases[] = {
        { "package prefers its built output", { "package.json", "index.html", "dist/index.html" }, "dist/index.html" },
        { "no package: own entry first", { "index.html", "dist/index.html" }, "index.html" },
        { "entry names in order", { "main.html", "index.htm", "default.html" }, "index.htm" },
        { "single html page", { "page.html" }, "page.html" },
        { "two pages: no entry", { "a.html", "b.html" }, "" },
        { "html and htm: no entry", { "a.html", "b.htm" }, "" },
        { "upper-case page", { "SKIN.HTML" }, "SKIN.HTML" },
        { "only in release", { "release/default.html" }, "release/default.html" },
        { "build before out", { "out/index.html", "build/main.html" }, "build/main.html" },
        { "package.json a folder counts as absent", { "package.json/", "index.html", "dist/index.html" }, "index.html" },
        { "package without output falls back", { "package.json", "main.html" }, "main.html" },
        { "empty folder", { "sub/" }, "" },
    };

    for (const auto& c : cases)
    {
        korvotest::TempDir temp;
        const auto skin = temp.file ("skin");
        skin.createDirectory();
        makeFiles (skin, c.files);
        const auto entry = W::findNowPlayingSkinEntry (skin);
        const juce::String expected (c.entry);
        EXPECT_EQ (expected.isEmpty() ? juce::String() : skin.getChildFile (expected).getFullPathName(),
                   entry == juce::File() ? juce::String() : entry.getFullPathName())
            << c.what;
        EXPECT_EQ (W::isValidNowPlayingSkinTarget (skin), expected.isNotEmpty()) << c.what;
    }

    korvotest::TempDir temp;
    EXPECT_EQ (W::findNowPlayingSkinEntry (temp.file ("missing")), juce::File());
    temp.file ("file.htm").replaceWithText ("x");
    EXPECT_TRUE (W::isValidNowPlayingSkinTarget (temp.file ("file.htm")));
    temp.file ("file.txt").replaceWithText ("x");
    EXPECT_FALSE (W::isValidNowPlayingSkinTarget (temp.file ("file.txt")));
}

TEST (WebSkins, ResolvedFromTheSettingWithTheBuiltInPageAsFallback)
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    korvotest::TempDir temp;
    makeFiles (temp.get(), { "upper/SKIN.HTM", "project/package.json", "project/index.html", "project/dist/index.html" });

    const auto builtIn = W::distDirForPage ("nowplaying");
    const struct
    {
        juce::String setting;
        juce::File root, entry;
    } cases[] = {
        { temp.file ("upper/SKIN.HTM").getFullPathName(), temp.file ("upper"), temp.file ("upper/SKIN.HTM") },
        { temp.file ("project").getFullPathName(), temp.file ("project/dist"), temp.file ("project/dist/index.html") },
        { "  ", builtIn, builtIn.getChildFile ("index.html") },
        { "", builtIn, builtIn.getChildFile ("index.html") },
        { temp.file ("gone").getFullPathName(), builtIn, builtIn.getChildFile ("index.html") },
    };
    for (const auto& c : cases)
    {
        settings->setValue ("nowPlayingSkinPath", c.setting);
        const auto skin = W::resolveNowPlayingSkin();
        EXPECT_EQ (skin.rootDir, c.root) << c.setting;
        EXPECT_EQ (skin.entryFile, c.entry) << c.setting;
    }
    settings->removeValue ("nowPlayingSkinPath");
}

TEST (WebSkins, ReloadNonceIsWrittenAtOnce)
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    settings->removeValue ("nowPlayingSkinReloadNonce");
    settings->saveIfNeeded();
    EXPECT_EQ (W::getNowPlayingSkinReloadNonce(), 0);
    W::bumpNowPlayingSkinReloadNonce();
    W::bumpNowPlayingSkinReloadNonce();
    EXPECT_EQ (W::getNowPlayingSkinReloadNonce(), 2);

    // On disk already, not after the store's delay.
    juce::PropertiesFile onDisk (settings->getFile(), SharedSettings::makeOptions());
    EXPECT_EQ (onDisk.getIntValue ("nowPlayingSkinReloadNonce", 0), 2);
}

TEST (WebSkins, ContentFoldersInTheDataFolder)
{
    const auto data = AppPaths::getDataFolder();
    EXPECT_EQ (W::nowPlayingSkinsRoot(), data.getChildFile ("now_playing_skins"));
    EXPECT_EQ (W::wallpapersRoot(), data.getChildFile ("wallpapers"));
    EXPECT_EQ (W::toolsRoot(), data.getChildFile ("tools"));
    EXPECT_EQ (W::artCacheDir(), data.getChildFile ("artcache"));
}
