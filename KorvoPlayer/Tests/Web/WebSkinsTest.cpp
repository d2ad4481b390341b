/*
 * These tests run the now-playing skin functions against real files in temporary folders: which
 * page of a folder becomes the entry, how the stored setting turns into a root and an entry, and
 * what a provider built on that pair hands out. The tests for resolving and serving share the
 * user's settings store. They write nowPlayingSkinPath before asking and remove it at the end, so
 * that a later test does not start with a folder that is gone. The reload counter is checked both
 * through its getter and in the settings file itself.
 */
#include "WebTestSupport.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace W = WebViewPageSetup;

namespace
{
// A path ending in "/" becomes a folder, anything else a small stub page. This lets a case put a
// folder where a file is expected, as "package.json/" does.
void makeFiles (const juce::File& root, std::initializer_list<const char*> paths)
{
    for (const auto* p : paths)
    {
        const auto f = root.getChildFile (p);
        if (juce::String (p).endsWith ("/"))
            f.createDirectory();
        else
        {
            // Writing text does not create missing parents, so "dist/index.html" needs its dist
            // folder made first.
            f.getParentDirectory().createDirectory();
            f.replaceWithText ("<html></html>");
        }
    }
}
} // namespace

TEST (WebSkins, EntryOfASkinFolder)
{
    // The pages all hold the same stub text, so only names and places can decide the entry. A lone
    // page counts whatever its name, but a.html beside b.htm gives none, because the choice would
    // be ambiguous.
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
        // A fresh folder for each case keeps the pages of one from deciding the entry of the next.
        korvotest::TempDir temp;
        const auto skin = temp.file ("skin");
        skin.createDirectory();
        makeFiles (skin, c.files);
        const auto entry = W::findNowPlayingSkinEntry (skin);
        const juce::String expected (c.entry);
        // The empty expectation needs its own branch: getChildFile ("") would name the skin folder
        // itself, not the empty File that stands for no entry.
        EXPECT_EQ (expected.isEmpty() ? juce::String() : skin.getChildFile (expected).getFullPathName(),
                   entry == juce::File() ? juce::String() : entry.getFullPathName())
            << c.what;
        // A folder is a valid target exactly when an entry was found in it.
        EXPECT_EQ (W::isValidNowPlayingSkinTarget (skin), expected.isNotEmpty()) << c.what;
    }

    korvotest::TempDir temp;
    EXPECT_EQ (W::findNowPlayingSkinEntry (temp.file ("missing")), juce::File());
    temp.file ("file.htm").replaceWithText ("x");
    // A target may also be a page itself rather than a folder. Both files here hold "x", so the
    // extension decides.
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
        // The root is the folder of the entry, not always the folder in the setting: "project" has
        // a package.json, so its entry is dist/index.html and its root project/dist.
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
        // The setting is changed between calls with nothing restarted, so resolving has to read
        // the current value.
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
    // Starting without the key makes the expected count independent of earlier runs: 0, then 1 and
    // 2 after the two bumps.
    settings->removeValue ("nowPlayingSkinReloadNonce");
    settings->saveIfNeeded();
    EXPECT_EQ (W::getNowPlayingSkinReloadNonce(), 0);
    W::bumpNowPlayingSkinReloadNonce();
    W::bumpNowPlayingSkinReloadNonce();
    EXPECT_EQ (W::getNowPlayingSkinReloadNonce(), 2);

    // On disk already, not after the store's delay.
    juce::PropertiesFile onDisk (settings->getFile(), SharedSettings::makeOptions());
    // This second object reads the file afresh. Had the bumps stayed in memory, it would give the
    // default 0.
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

TEST (WebSkins, SkinFolderServesOnlyItsOwnRegularFiles)
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    korvotest::TempDir temp;
    const auto skin = temp.file ("skin"), outside = temp.file ("outside"), entryOut = temp.file ("entry-out");
    for (const auto& d : { skin.getChildFile ("sub"), outside, entryOut })
        ASSERT_TRUE (d.createDirectory());
    skin.getChildFile ("index.html").replaceWithText ("<html>skin</html>");
    skin.getChildFile ("app.js").replaceWithText ("js");
    skin.getChildFile ("sub/data.json").replaceWithText ("{}");
    outside.getChildFile ("secret.txt").replaceWithText ("secret");
    outside.getChildFile ("page.html").replaceWithText ("<html>outside</html>");

    const auto link = [] (const juce::String& target, const juce::File& at)
    {
        // The target is passed as text because a relative one is resolved from the folder that
        // holds the link. A failed ASSERT leaves only this lambda.
        ASSERT_EQ (::symlink (target.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0) << at.getFullPathName();
    };
    link (outside.getChildFile ("secret.txt").getFullPathName(), skin.getChildFile ("leak.txt"));
    link ("../outside/secret.txt", skin.getChildFile ("up.txt"));
    link (outside.getFullPathName(), skin.getChildFile ("outdir"));
    link ("app.js", skin.getChildFile ("inner.js"));
    // From sub, "../app.js" is skin/app.js: a target that climbs but stays inside, so ".." alone
    // is no ground for refusal.
    link ("../app.js", skin.getChildFile ("sub/deep.js"));
    link (skin.getFullPathName(), skin.getChildFile ("self"));
    // Here the root itself is a link. Real file paths lie under skin, so comparing them with the
    // unresolved root would refuse the skin's own files.
    link (skin.getFullPathName(), temp.file ("linked-skin"));
    link (outside.getChildFile ("page.html").getFullPathName(), entryOut.getChildFile ("index.html"));
    const auto pipe = skin.getChildFile ("pipe.js");
    // Nothing writes to this pipe, so a plain open for reading would block.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto big = skin.getChildFile ("big.bin");
    ASSERT_TRUE (big.create());
    // Extending by truncate gives a size one byte over the bound without writing that much data.
    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), (off_t) W::pageFileMaxBytes + 1), 0);

    // Built as the now-playing page builds it: folder and entry of the chosen skin.
    W::DistProviderConfig config;
    // Both are lambdas that resolve the setting when called, so one provider can follow the skin
    // from case to case.
    config.dirProvider = [] { return W::resolveNowPlayingSkin().rootDir; };
    config.entryProvider = [] { return W::resolveNowPlayingSkin().entryFile; };
    config.allowCover = true;
    const auto provider = W::makeDistProvider (config);

    // Asked on a thread of its own: a provider that opens the pipe would wait for a writer.
    const auto ask = [&] (const juce::String& path) -> std::optional<W::Resource>
    {
        auto answer = std::async (std::launch::async, [&provider, path] { return provider (path); });
        if (answer.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
        {
            ADD_FAILURE() << path << ": the provider blocked";
            // Opening the write end releases a reader stuck in open, and closing it gives that
            // reader end of file, so the get() below can return. Without a reader, the
            // non-blocking open fails instead of hanging.
            const int writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close (writer);
        }
        return answer.get();
    };

    const struct
    {
        const char* what;
        juce::File skinSetting;
        const char* path;
        const char* body; // nullptr: refused
    } cases[] = {
        { "entry", skin, "/", "<html>skin</html>" },
        { "plain file", skin, "/app.js", "js" },
        { "nested file", skin, "/sub/data.json", "{}" },
        { "link to a file of the skin", skin, "/inner.js", "js" },
        { "link up to a file of the skin", skin, "/sub/deep.js", "js" },
        { "path through a link to the skin itself", skin, "/self/app.js", "js" },
        { "skin folder reached through a link", temp.file ("linked-skin"), "/app.js", "js" },
        { "link to an outside file", skin, "/leak.txt", nullptr },
        { "relative link out", skin, "/up.txt", nullptr },
        { "path through a link to an outside folder", skin, "/outdir/secret.txt", nullptr },
        { "pipe", skin, "/pipe.js", nullptr },
        { "file over the size bound", skin, "/big.bin", nullptr },
        { "folder", skin, "/sub", nullptr },
        { "entry a link to an outside page", entryOut, "/", nullptr },
    };
    for (const auto& c : cases)
    {
        settings->setValue ("nowPlayingSkinPath", c.skinSetting.getFullPathName());
        const auto r = ask (c.path);
        if (c.body == nullptr)
        {
            EXPECT_FALSE (r.has_value()) << c.what;
            continue;
        }
        // An ASSERT, since the next line reads through r.
        ASSERT_TRUE (r.has_value()) << c.what;
        EXPECT_EQ (juce::String::fromUTF8 ((const char*) r->data.data(), (int) r->data.size()), juce::String (c.body)) << c.what;
    }
    settings->removeValue ("nowPlayingSkinPath");
}
