// The content store: item installs, the store window's natives, the account's requests, all
// against one loopback store.

#include "Support/FakeKeyring.h"
#include "Support/FolderWatch.h"
#include "Support/BinaryDataFolder.h"
#include "Support/StoreFake.h"
#include "Support/TestUtil.h"
#include "Support/ZipFixtures.h"
#include "Web/WebTestSupport.h"
#include "Utils/AppPaths.h"
#include "Utils/HttpClient.h"
#include "Utils/SharedSettings.h"
#include "Web/StoreAuthManager.h"
#include "Web/SkinImport.h"
#include "Web/StoreWindow.h"
#include "Web/WebViewPageSetup.h"

#include <gtest/gtest.h>

namespace zips = korvotest::zips;
using StoreContent = StoreWindow::Content;

namespace store_detail
{
// A data folder, trash and temporary folder of their own, the store's address on the fake,
// and fresh settings.
struct StoreRig
{
    korvotest::TempDir dir;
    korvotest::StoreFake store;
    std::optional<korvotest::ScopedEnv> base, trash, temp;

    StoreRig()
    {
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (dir.file ("data"));
        dir.file ("tmp").createDirectory();
        base.emplace ("KORVO_STORE_BASE_URL", juce::String (store.url()));
        trash.emplace ("XDG_DATA_HOME", dir.file ("xdg").getFullPathName());
        temp.emplace ("TMPDIR", dir.file ("tmp").getFullPathName());
    }
    ~StoreRig()
    {
        StoreAuthManager::deleteInstance();
        SharedSettings::shutdown();
        korvotest::restoreBinaryDataFolder();
    }

    void serveItem (const juce::String& id, const juce::MemoryBlock& zip, bool announce = true)
    {
        store.bytes ("GET /api/items/" + id.toStdString() + "/download", zips::toString (zip), announce);
    }

    juce::File install (const juce::String& id, const juce::String& name, const juce::String& category, juce::String& error,
                        juce::File recorded = {}, juce::StringArray* phases = nullptr)
    {
        return StoreContent::runInstallJob ({ id, name, category, "1.2", recorded },
                                       [phases] (const juce::String& p) { if (phases != nullptr) phases->add (p); }, error);
    }

    juce::StringArray tempLeftovers() const
    {
        juce::StringArray names;
        for (const auto& f : dir.file ("tmp").findChildFiles (juce::File::findFilesAndDirectories, false, "korvo_*"))
            names.add (f.getFileName());
        return names;
    }

    juce::StringArray trashed() const
    {
        juce::StringArray names;
        for (const auto& f : dir.file ("xdg/Trash/files").findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());
        return names;
    }
};

juce::MemoryBlock wallpaper (const juce::String& page = "<p>wall</p>")
{
    return zips::build ({ { "index.html", page } });
}
} // namespace store_detail

using namespace store_detail;

TEST (StoreItem, InstallPlacesMarksAndReplacesInPlace)
{
    StoreRig rig;
    rig.serveItem ("abc123", zips::build ({ { "pkg/dist/index.html", "dist" }, { "pkg/index.html", "top" } }));
    rig.store.bytes ("GET /cover/abc123", "PNGDATA");

    juce::String error;
    juce::StringArray phases;
    const auto first = rig.install ("abc123", "Ocean Waves", "wallpaper", error, {}, &phases);
    ASSERT_EQ (error, "");
    EXPECT_EQ (first, WebViewPageSetup::wallpapersRoot().getChildFile ("ocean-waves"));
    EXPECT_EQ (phases.joinIntoString (" "), "download unpack install apply");
    EXPECT_EQ (StoreContent::findEntry (first, "wallpaper").loadFileAsString(), "dist");
    EXPECT_EQ (first.getChildFile ("preview.png").loadFileAsString(), "PNGDATA");
    EXPECT_EQ (StoreContent::storeMarkerId (first), "abc123");
    EXPECT_TRUE (rig.tempLeftovers().isEmpty());

    const auto marker = first.getChildFile ("korvo-store.json").loadFileAsString();
    EXPECT_TRUE (marker.contains ("\r\n"));
    EXPECT_FALSE (marker.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_LT (marker.indexOf ("\"id\""), marker.indexOf ("\"name\""));
    EXPECT_LT (marker.indexOf ("\"category\""), marker.indexOf ("\"version\""));
    EXPECT_LT (marker.indexOf ("\"version\""), marker.indexOf ("\"installedAt\""));

    // The same item again, recorded there: replaced in place, the old folder in the trash.
    rig.serveItem ("abc123", store_detail::wallpaper ("<p>v2</p>"));
    const auto again = rig.install ("abc123", "Ocean Waves", "wallpaper", error, first);
    ASSERT_EQ (error, "");
    EXPECT_EQ (again, first);
    EXPECT_EQ (again.getChildFile ("index.html").loadFileAsString(), "<p>v2</p>");
    EXPECT_EQ (rig.trashed().joinIntoString (" "), "ocean-waves");

    // Another item of the same name, and one whose recorded folder has another marker: new
    // folders with "-2" and "-3"; an empty name goes by the id.
    rig.serveItem ("xyz789", store_detail::wallpaper());
    EXPECT_EQ (rig.install ("xyz789", "Ocean Waves", "wallpaper", error, first).getFileName(), "ocean-waves-2");
    EXPECT_EQ (rig.install ("xyz789", "Ocean Waves", "wallpaper", error).getFileName(), "ocean-waves-3");
    EXPECT_EQ (rig.install ("xyz789", "", "wallpaper", error).getFileName(), "xyz789");
    EXPECT_EQ (rig.install ("xyz789", "", "wallpaper", error).getChildFile ("preview.png").exists(), false); // no cover: 404
    EXPECT_EQ (error, "");
}

// A player stopped in the middle of an install must not leave a folder that the library
// lists (a skin or wallpaper without all its files, unknown to the store): the folder appears
// with every file, its preview and marker included, or not at all.
TEST (StoreItem, AnInstalledFolderAppearsWhole)
{
    StoreRig rig;
    std::vector<zips::Entry> files { { "index.html", "<p>wall</p>" } };
    for (int i = 0; i < 400; ++i)
        files.push_back ({ "part" + juce::String (i) + ".js", "x" });
    rig.serveItem ("whole1", zips::build (files));
    rig.store.bytes ("GET /cover/whole1", "PNGDATA");

    const auto target = WebViewPageSetup::wallpapersRoot().getChildFile ("whole");
    korvotest::FolderWatch watch (target);
    juce::String error;
    ASSERT_EQ (rig.install ("whole1", "Whole", "wallpaper", error), target);
    ASSERT_EQ (error, "");
    EXPECT_EQ (target.getNumberOfChildFiles (juce::File::findFiles), 403); // pages, preview, marker
    EXPECT_EQ (watch.finish(), 403);
    EXPECT_EQ (target.getParentDirectory().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories,
                                                                                        ".korvo-incoming-*"), 0);
}

// A store install or a skin import that was killed midway left its hidden copy beside the
// libraries, never removed: the next install or import removes it, and only it (the user's
// folders, a link and names that are not of such a copy stay as they are).
TEST (StoreItem, AnInstallRemovesWhatAnInterruptedOneLeft)
{
    StoreRig rig;
    rig.serveItem ("next01", store_detail::wallpaper());
    const auto skinZip = rig.dir.file ("Next.zip");
    const auto skinBytes = zips::build ({ { "index.html", "<p>skin</p>" } });
    ASSERT_TRUE (skinZip.replaceWithData (skinBytes.getData(), skinBytes.getSize()));
    const struct
    {
        const char* what;
        std::function<juce::File()> run;
    } cases[] = {
        { "store wallpaper", [&] { juce::String e; return rig.install ("next01", "Next", "wallpaper", e); } },
        { "store skin", [&] { juce::String e; return rig.install ("next01", "Next", "npskin", e); } },
        { "skin import", [&]
          {
              const auto items = SkinImport::importArchives ({ skinZip }, SkinImportStrings {}, WebViewPageSetup::nowPlayingSkinsRoot());
              return items.size() == 1 && items[0].ok ? WebViewPageSetup::nowPlayingSkinsRoot().getChildFile ("next") : juce::File();
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto beside = WebViewPageSetup::wallpapersRoot().getParentDirectory();
        ASSERT_EQ (beside, WebViewPageSetup::nowPlayingSkinsRoot().getParentDirectory());
        const auto left = beside.getChildFile (".korvo-incoming-1a2b3c4d");
        ASSERT_TRUE (left.getChildFile ("js/deep").createDirectory());
        ASSERT_TRUE (left.getChildFile ("js/deep/a.js").replaceWithText ("x"));
        const auto users = rig.dir.file ("mine");
        ASSERT_TRUE (users.createDirectory() && users.getChildFile ("song.flac").replaceWithText ("keep"));
        const auto link = beside.getChildFile (".korvo-incoming-dead");
        ASSERT_TRUE (link.deleteFile() && users.createSymbolicLink (link, true));
        const auto notHex = beside.getChildFile (".korvo-incoming-mine");
        const auto plainFile = beside.getChildFile (".korvo-incoming-abc");
        ASSERT_TRUE (notHex.createDirectory() && notHex.getChildFile ("x").replaceWithText ("keep") && plainFile.replaceWithText ("keep"));

        const auto placed = c.run();
        ASSERT_TRUE (placed.isDirectory());
        EXPECT_FALSE (left.exists());
        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_EQ (users.getChildFile ("song.flac").loadFileAsString(), "keep");
        EXPECT_EQ (notHex.getChildFile ("x").loadFileAsString(), "keep");
        EXPECT_EQ (plainFile.loadFileAsString(), "keep");
        placed.deleteRecursively();
    }
}

TEST (StoreItem, FailuresLeaveTheLibraryAsItWas)
{
    StoreRig rig;
    const auto big = std::string ((size_t) StoreContent::maxPackageBytes + 10, 'z');
    const struct
    {
        const char* what;
        std::function<void()> serve;
        const char* error;
    } cases[] = {
        { "announced past 48 MiB", [&] { rig.store.bytes ("GET /api/items/item01/download", big, true); }, "download failed: file too large" },
        { "unannounced and longer: cut, then no zip", [&] { rig.store.bytes ("GET /api/items/item01/download", "PK" + big, false); },
          "bad zip (corrupt zip (truncated: no central directory))" },
        { "not found", [&] { rig.store.text ("GET /api/items/item01/download", "gone", "text/plain", 404); }, "download failed: HTTP 404" },
        { "empty", [&] { rig.store.bytes ("GET /api/items/item01/download", "", true); }, "download failed: empty response" },
        { "text, not a zip", [&] { rig.store.text ("GET /api/items/item01/download", "<html>"); }, "bad zip (empty archive)" },
        { "two top folders", [&] { rig.serveItem ("item01", zips::build ({ { "a/page.html", "x" }, { "__MACOSX/a", "y" } })); },
          "package has no index.html" },
        { "unsafe name", [&] { rig.serveItem ("item01", zips::build ({ { "../x.html", "x" } })); }, "bad zip (unsafe zip entry: ../x.html)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.serve();
        juce::String error;
        EXPECT_EQ (rig.install ("item01", "Name", "wallpaper", error), juce::File());
        EXPECT_EQ (error, c.error);
        EXPECT_FALSE (WebViewPageSetup::wallpapersRoot().getChildFile ("name").exists());
        EXPECT_TRUE (rig.tempLeftovers().isEmpty()) << rig.tempLeftovers().joinIntoString (" ");
    }
    juce::String error;
    korvotest::ScopedEnv gone ("KORVO_STORE_BASE_URL", "http://127.0.0.1:1");
    rig.install ("item01", "Name", "wallpaper", error);
    EXPECT_EQ (error, "download failed: connection failed");
}

TEST (StoreWindowNatives, InstallRecordsAppliesAndQueuesWhileHidden)
{
    StoreRig rig;
    StoreWindow window;
    auto& content = *window.getContent();
    bool onScreen = false;
    content.isPageOnScreen = [&] { return onScreen; };
    juce::Array<juce::File> applied;
    juce::StringArray installed;
    window.callbacks.onApplyWallpaper = [&] (const juce::File& f) { applied.add (f); };
    window.callbacks.onInstalled = [&] (const juce::String& c) { installed.add (c); };

    rig.serveItem ("wall01", store_detail::wallpaper());
    juce::var answer;
    content.handleStoreInstall (juce::JSON::parse ("{\"id\":\"wall01\",\"name\":\"Wall\",\"category\":\"prompts\"}"),
                                [&] (juce::var v) { answer = v; });
    // Hidden: the progress events and the answer wait.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return content.queuedActionCount() == 5; }, 30000));
    EXPECT_TRUE (answer.isVoid());
    ASSERT_EQ (applied.size(), 1);
    EXPECT_EQ (installed.joinIntoString (" "), "wallpaper");
    const auto registry = StoreContent::loadInstalledRegistry (false);
    EXPECT_EQ (registry.getProperty ("wall01", {}).getProperty ("path", {}).toString(), applied[0].getFullPathName());
    EXPECT_EQ (registry.getProperty ("wall01", {}).getProperty ("category", {}).toString(), "wallpaper");

    onScreen = true;
    content.setVisible (false);
    content.setVisible (true);
    EXPECT_EQ (content.queuedActionCount(), 0u);
    EXPECT_EQ (answer.getProperty ("path", {}).toString(), applied[0].getFullPathName());
    EXPECT_FALSE (answer.hasProperty ("applied"));

    // Installed already: applied again, no download.
    rig.store.clearLog();
    content.handleStoreInstall (juce::JSON::parse ("{\"id\":\"wall01\",\"category\":\"wallpaper\"}"), [&] (juce::var v) { answer = v; });
    EXPECT_TRUE ((bool) answer.getProperty ("applied", false));
    EXPECT_EQ (applied.size(), 2);
    EXPECT_TRUE (rig.store.requests().empty());

    // The folder deleted by hand: pruned from the list and from the setting.
    applied[0].deleteRecursively();
    EXPECT_EQ (StoreContent::loadInstalledRegistry (true).getDynamicObject()->getProperties().size(), 0);
    EXPECT_FALSE (SharedSettings::getAppProperties().getUserSettings()->getValue ("storeInstalledJson").contains ("wall01"));

    // At most 64 wait; once shown they run only if the page is on screen then.
    onScreen = false;
    int ran = 0;
    for (int i = 0; i < 70; ++i)
        content.emitOrQueue ([&] { ++ran; });
    EXPECT_EQ (content.queuedActionCount(), 64u);
    content.setVisible (false);
    content.setVisible (true);
    EXPECT_EQ (ran, 0);
    EXPECT_EQ (content.queuedActionCount(), 0u);

    // Ids: 6 to 16 lower-case letters and digits; a refused one is answered at once, an
    // accepted one by its job (nothing to download here).
    onScreen = true;
    const struct { const char* id; bool ok; } ids[] = {
        { "abcde", false }, { "abcdef", true }, { "a234567890123456", true }, { "a2345678901234567", false },
        { "Abcdef", false }, { "abc-def", false }, { "abc_def", false },
    };
    for (const auto& c : ids)
    {
        SCOPED_TRACE (c.id);
        juce::var idAnswer;
        content.handleStoreInstall (juce::JSON::parse (juce::String ("{\"id\":\"") + c.id + "\"}"), [&] (juce::var v) { idAnswer = v; });
        if (! c.ok)
        {
            EXPECT_EQ (idAnswer.getProperty ("error", {}).toString(), "bad item id");
            continue;
        }
        EXPECT_TRUE (idAnswer.isVoid());
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! idAnswer.isVoid(); }, 30000));
        EXPECT_EQ (idAnswer.getProperty ("error", {}).toString(), "download failed: HTTP 404");
    }
}

// The store window closed while an item installs: its progress and answer wait, and the page
// has them as soon as the window opens again (the content itself never stops being visible).
TEST (StoreWindowNatives, WhatWaitedWhileClosedReachesThePageWhenTheWindowOpensAgain)
{
    StoreRig rig;
    StoreWindow window;
    window.openCategory ("wallpaper");
    ASSERT_TRUE (window.isShowing());
    auto& content = *window.getContent();
    rig.serveItem ("wall02", store_detail::wallpaper());

    window.closeButtonPressed();
    juce::var answer;
    content.handleStoreInstall (juce::JSON::parse ("{\"id\":\"wall02\",\"name\":\"Wall\",\"category\":\"wallpaper\"}"),
                                [&] (juce::var v) { answer = v; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return content.queuedActionCount() == 5; }, 30000));
    EXPECT_TRUE (answer.isVoid());

    window.openCategory ("wallpaper");
    EXPECT_EQ (content.queuedActionCount(), 0u);
    EXPECT_TRUE ((bool) answer.getProperty ("ok", false));
    EXPECT_TRUE (juce::File (answer.getProperty ("path", {}).toString()).getChildFile ("index.html").existsAsFile());

    // Minimised meanwhile: restored, the window is only mapped again, which X reports to it as
    // coming to the front.
    bool onScreen = false;
    content.isPageOnScreen = [&] { return onScreen; };
    rig.serveItem ("wall03", store_detail::wallpaper());
    answer = juce::var();
    content.handleStoreInstall (juce::JSON::parse ("{\"id\":\"wall03\",\"name\":\"Wall 3\",\"category\":\"wallpaper\"}"),
                                [&] (juce::var v) { answer = v; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return content.queuedActionCount() == 5; }, 30000));
    onScreen = true;
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    peer->handleBroughtToFront();
    EXPECT_EQ (content.queuedActionCount(), 0u);
    EXPECT_TRUE ((bool) answer.getProperty ("ok", false));
}

TEST (StoreWindowNatives, PromptsAndAddresses)
{
    StoreRig rig;
    StoreWindow window;
    auto& content = *window.getContent();
    juce::StringArray prompts;
    window.callbacks.onUsePrompt = [&] (const juce::String& t, const juce::String& c, const juce::String& text)
    { prompts.add (t + "|" + c + "|" + juce::String (text.length())); };

    const auto prompt = [&] (int length)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("title", "T");
        o->setProperty ("category", "writing");
        o->setProperty ("content", juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), length));
        return content.handleUsePrompt (juce::var (o));
    };
    EXPECT_TRUE ((bool) prompt (262144).getProperty ("ok", false));
    EXPECT_EQ (prompt (262145).getProperty ("error", {}).toString(), "bad prompt content");
    EXPECT_EQ (prompt (0).getProperty ("error", {}).toString(), "bad prompt content");
    EXPECT_EQ (prompts.joinIntoString (" "), "T|writing|262144");

    const auto base = juce::String (rig.store.url());
    EXPECT_EQ (StoreWindow::urlForCategory ("prompts"), base + "/prompts?embed=1");
    EXPECT_EQ (StoreWindow::urlForCategory ("npskin"), base + "/?embed=1&category=npskin");
    EXPECT_EQ (StoreWindow::urlForCategory ("a&b#c"), base + "/?embed=1&category=a%26b%23c");
}

namespace store_detail
{
void signIn()
{
    // As a store page does, through the "authLogin" native.
    const auto answer = korvotest::callNative (WebViewPageSetup::makeBaseOptions (WebViewPageSetup::storePageLogName, juce::Colours::black),
                                               "authLogin", { juce::JSON::parse ("{\"token\":\"tok-SECRET-42\",\"user\":{\"displayName\":\"Ada\"}}") });
    EXPECT_TRUE ((bool) answer.value.getProperty ("ok", false));
}

// The sign-in window's page process is up and has the sign-in page: a sign-out probe gives the
// page about 8 s from its start, and on a loaded machine starting the page process alone can take
// that long. A failure says what the page last answered.
testing::AssertionResult signInPageLoaded (StoreAuthManager::LoginWindow& window)
{
    juce::String last = "no answer";
    int answers = 0;
    const bool loaded = korvotest::runMessageLoopUntil ([&]
    {
        std::optional<juce::String> path;
        window.getBrowser()->evaluateJavascript ("location.pathname", [&] (korvo::WebBrowserComponent::EvaluationResult r)
        {
            path = r.getResult() != nullptr ? r.getResult()->toString() : "failed: " + r.getError()->message;
        });
        korvotest::runMessageLoopUntil ([&] { return path.has_value(); }, 60000);
        if (path.has_value())
        {
            ++answers;
            last = *path;
        }
        return path == juce::String ("/login");
    }, 90000);
    if (loaded)
        return testing::AssertionSuccess();
    std::optional<juce::String> where;
    window.getBrowser()->evaluateJavascript ("String(typeof location) + ' ' + String(document.URL) + ' ' + document.readyState",
                                             [&] (korvo::WebBrowserComponent::EvaluationResult r)
    {
        where = r.getResult() != nullptr ? r.getResult()->toString() : "failed: " + r.getError()->message;
    });
    korvotest::runMessageLoopUntil ([&] { return where.has_value(); }, 10000);
    return testing::AssertionFailure() << answers << " answers, the last: " << last.toStdString() << "; the page: " << where.value_or ("no answer").toStdString();
}

juce::int64 points()
{
    std::optional<juce::int64> balance;
    StoreAuthManager::getInstance().fetchPointsBalance ([&] (juce::int64 b) { balance = b; });
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return balance.has_value(); }, 30000));
    return balance.value_or (-99);
}

juce::var upload (const juce::File& zip, const StoreAuthManager::UploadMeta& meta)
{
    juce::var result;
    StoreAuthManager::getInstance().uploadZipFile (zip, meta, [&] (juce::var v) { result = v; });
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! result.isVoid(); }, 30000));
    return result;
}
} // namespace store_detail

TEST (StoreAccount, PointsAndSessionFromTheAnswers)
{
    StoreRig rig;
    korvotest::StoreFake elsewhere;
    auto& account = StoreAuthManager::getInstance();
    int changes = 0;
    account.onSessionChanged = [&] { ++changes; };
    EXPECT_EQ (points(), -1);
    EXPECT_TRUE (rig.store.requests().empty());

    signIn();
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (account.getToken(), "tok-SECRET-42");
    EXPECT_EQ (account.getUser().getProperty ("displayName", {}).toString(), "Ada");

    rig.store.text ("GET /api/me/points", "{\"balance\": 12}", "application/json", 500);
    EXPECT_EQ (points(), 12);
    ASSERT_EQ (rig.store.requestsTo ("/api/me/points").size(), 1u);
    EXPECT_EQ (rig.store.requestsTo ("/api/me/points")[0].header ("Authorization"), "Bearer tok-SECRET-42");
    EXPECT_EQ (rig.store.requestsTo ("/api/me/points")[0].header ("User-Agent"), "KorvoPlayer");
    rig.store.text ("GET /api/me/points", "{\"balance\": \"7\"}", "application/json");
    EXPECT_EQ (points(), 7);

    // A redirect to another loopback port: nothing reaches it with the token.
    rig.store.route ("GET /api/me/points", [&] (const httplib::Request&, httplib::Response& res)
    { res.set_redirect (elsewhere.url() + "/steal"); });
    elsewhere.text ("GET /steal", "{\"balance\": 99}", "application/json");
    EXPECT_EQ (points(), -1);
    for (const auto& r : elsewhere.requests())
        EXPECT_FALSE (r.hasHeader ("Authorization"));

    rig.store.text ("GET /api/me/points", "{\"error\":\"expired\"}", "application/json", 401);
    EXPECT_EQ (points(), -1);
    EXPECT_FALSE (account.isSignedIn());
    EXPECT_TRUE (account.getUser().isVoid());
    EXPECT_EQ (changes, 2);
}

TEST (StoreAccount, UploadFormOneAtATimeAndRefusals)
{
    StoreRig rig;
    korvotest::StoreFake elsewhere;
    auto& account = StoreAuthManager::getInstance();
    const auto zip = rig.dir.file ("My Skin.zip");
    const auto bytes = store_detail::wallpaper();
    zip.replaceWithData (bytes.getData(), bytes.getSize());

    StoreAuthManager::UploadMeta meta;
    meta.category = "prompts";
    EXPECT_EQ (upload (rig.dir.file ("none.zip"), meta).getProperty ("error", {}).toString(),
               "zip file not found: " + rig.dir.file ("none.zip").getFullPathName());
    EXPECT_EQ (upload (zip, meta).getProperty ("error", {}).toString(), "not signed in");
    signIn();

    // The first upload is held by the store until released: a second is refused meanwhile.
    std::mutex m;
    std::condition_variable cv;
    bool release = false, arrived = false;
    rig.store.route ("POST /api/items", [&] (const httplib::Request&, httplib::Response& res)
    {
        std::unique_lock<std::mutex> l (m);
        arrived = true;
        cv.notify_all();
        cv.wait (l, [&] { return release; });
        res.set_content ("{\"id\":\"it1\",\"status\":\"pending\"}", "application/json");
    });
    meta.coverData = juce::MemoryBlock ("IMG", 3);
    meta.coverMime = "image/jpeg";
    meta.price = 0;
    meta.sourcePrice = 5;
    meta.tags = "a, b";
    juce::var first;
    account.uploadZipFile (zip, meta, [&] (juce::var v) { first = v; });
    {
        std::unique_lock<std::mutex> l (m);
        ASSERT_TRUE (cv.wait_for (l, std::chrono::seconds (30), [&] { return arrived; }));
    }
    juce::var second;
    account.uploadZipFile (zip, meta, [&] (juce::var v) { second = v; });
    EXPECT_EQ (second.getProperty ("error", {}).toString(), "another upload is already running");
    {
        const std::lock_guard<std::mutex> l (m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! first.isVoid(); }, 30000));
    EXPECT_EQ (korvotest::json (first), korvotest::json (juce::JSON::parse ("{\"ok\":true,\"id\":\"it1\",\"name\":\"My Skin\",\"status\":\"pending\"}")));

    const auto sent = rig.store.requestsTo ("/api/items").at (0);
    EXPECT_EQ (sent.header ("Authorization"), "Bearer tok-SECRET-42");
    EXPECT_EQ (sent.fields.at ("name"), "My Skin");
    EXPECT_EQ (sent.fields.at ("category"), "");
    EXPECT_EQ (sent.fields.at ("tags"), "a, b");
    EXPECT_EQ (sent.fields.at ("source_price"), "5");
    EXPECT_EQ (sent.fields.count ("price"), 0u);
    EXPECT_EQ (sent.fields.count ("description"), 0u);
    EXPECT_EQ (sent.files.at ("file").filename, "My Skin.zip");
    EXPECT_EQ (sent.files.at ("file").content_type, "application/zip");
    EXPECT_EQ (sent.files.at ("file").content, zips::toString (bytes));
    EXPECT_EQ (sent.files.at ("cover").filename, "cover.jpg");
    EXPECT_EQ (sent.files.at ("cover").content_type, "image/jpeg");

    // Cover names and types; after an answer a new upload is taken.
    const struct { const char* mime; const char* name; const char* type; } covers[] = {
        { "image/png", "cover.png", "image/png" }, { "image/webp", "cover.webp", "image/webp" }, { "", "cover.jpg", "image/png" },
    };
    rig.store.text ("POST /api/items", "{\"id\":\"it2\",\"name\":\"Given\"}", "application/json");
    for (const auto& c : covers)
    {
        rig.store.clearLog();
        meta.coverMime = c.mime;
        meta.category = "npskin";
        meta.name = "Named";
        EXPECT_EQ (upload (zip, meta).getProperty ("name", {}).toString(), "Given");
        const auto r = rig.store.requestsTo ("/api/items").at (0);
        EXPECT_EQ (r.files.at ("cover").filename, c.name);
        EXPECT_EQ (r.files.at ("cover").content_type, c.type);
        EXPECT_EQ (r.fields.at ("category"), "npskin");
        EXPECT_EQ (r.fields.at ("name"), "Named");
    }

    // Answers that fail: a 2xx that is no object, an error text, a redirect elsewhere, a 401.
    rig.store.text ("POST /api/items", "ok", "text/plain", 201);
    EXPECT_EQ (upload (zip, meta).getProperty ("error", {}).toString(), "the store's answer could not be read (no result in it)");
    rig.store.text ("POST /api/items", "{\"error\":\"quota\"}", "application/json", 403);
    EXPECT_EQ (upload (zip, meta).getProperty ("error", {}).toString(), "quota");
    rig.store.route ("POST /api/items", [&] (const httplib::Request&, httplib::Response& res) { res.set_redirect (elsewhere.url() + "/take", 307); });
    elsewhere.text ("POST /take", "{\"id\":\"stolen\"}", "application/json");
    EXPECT_EQ (upload (zip, meta).getProperty ("error", {}).toString(), "HTTP 307");
    EXPECT_TRUE (elsewhere.requests().empty());
    rig.store.text ("POST /api/items", "{}", "application/json", 401);
    EXPECT_EQ (upload (zip, meta).getProperty ("error", {}).toString(), "HTTP 401");
    EXPECT_FALSE (account.isSignedIn());
}

// An upload the store takes in but never answers, or that cannot reach the store, says so; it
// said "connection failed" for the first, as if nothing had been sent.
TEST (StoreAccount, AnUploadTheStoreNeverAnswersSaysSo)
{
    StoreRig rig;
    const auto zip = rig.dir.file ("Quiet.zip");
    const auto bytes = store_detail::wallpaper();
    ASSERT_TRUE (zip.replaceWithData (bytes.getData(), bytes.getSize()));
    auto& account = StoreAuthManager::getInstance(); // keeps the sign-in
    signIn();
    juce::WaitableEvent release (true);
    rig.store.route ("POST /api/items", [&] (const httplib::Request&, httplib::Response& res)
    {
        release.wait (120000);
        res.set_content ("{\"id\":\"late\"}", "application/json");
    });

    juce::var result;
    account.uploadZipFile (zip, {}, [&] (juce::var v) { result = v; });
    // The stall limit is 20 s; the rest is room for a loaded machine.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! result.isVoid(); }, 90000)) << rig.store.describeRequests();
    release.signal();
    EXPECT_FALSE ((bool) result.getProperty ("ok", true));
    EXPECT_EQ (result.getProperty ("error", {}).toString(), "no answer from the store within 20 s");
    EXPECT_EQ (rig.store.requestsTo ("/api/items").size(), 1u);

    korvotest::ScopedEnv closed ("KORVO_STORE_BASE_URL", "http://127.0.0.1:" + juce::String (NetUtil::findFreeLocalPort()));
    const auto refused = upload (zip, {}).getProperty ("error", {}).toString();
    EXPECT_TRUE (refused.startsWith ("cannot reach the store (")) << refused;
}

TEST (StoreAccount, SignOutTellsTheStoreOnce)
{
    StoreRig rig;
    auto& account = StoreAuthManager::getInstance();
    account.logout(); // signed out already: nothing is sent
    EXPECT_TRUE (account.isSignOutPending());
    signIn();
    account.logout();
    EXPECT_FALSE (account.isSignedIn());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! rig.store.requestsTo ("/api/auth/logout").empty(); }, 30000));
    const auto sent = rig.store.requestsTo ("/api/auth/logout");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].method, "POST");
    EXPECT_EQ (sent[0].header ("Authorization"), "Bearer tok-SECRET-42");
    EXPECT_FALSE (SharedSettings::getAppProperties().getUserSettings()->containsKey ("storeAuthUserJson"));

    EXPECT_EQ (StoreAuthManager::expectedStoreHost ("http://127.0.0.1:8123"), "127.0.0.1:8123");
    EXPECT_EQ (StoreAuthManager::expectedStoreHost ("https://store.example.com"), "store.example.com");
    EXPECT_EQ (StoreAuthManager::cookieDomain ("https://a.b.store.example.com"), "example.com");
    EXPECT_EQ (StoreAuthManager::cookieDomain ("https://example.com"), "example.com");
}

TEST (StoreAccount, SignInWindowIsSharedAndSignOutRunsInThePageFirst)
{
    StoreRig rig;
    rig.store.text ("GET /login", "<html><body>sign in</body></html>");
    rig.store.text ("GET /", "<html><body>store</body></html>");
    rig.store.text ("POST /api/auth/logout", "{}", "application/json");
    auto& account = StoreAuthManager::getInstance();

    // Two callers share one window; closing it answers both with false, in order.
    juce::StringArray answers;
    account.openLogin ([&] (bool ok) { answers.add ("a" + juce::String ((int) ok)); });
    account.openLogin ([&] (bool ok) { answers.add ("b" + juce::String ((int) ok)); });
    auto* window = account.getLoginWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getWidth(), 460);
    EXPECT_EQ (window->getHeight(), 640);
    window->closeButtonPressed();
    EXPECT_EQ (answers.joinIntoString (" "), "a0 b0");

    // A stored sign-in answers the waiting callers with true and hides the window.
    account.openLogin ([&] (bool ok) { answers.add ("c" + juce::String ((int) ok)); });
    account.openLogin ([&] (bool ok) { answers.add ("d" + juce::String ((int) ok)); });
    EXPECT_EQ (account.getLoginWindow(), window);
    ASSERT_TRUE (signInPageLoaded (*window)) << rig.store.describeRequests();
    signIn();
    EXPECT_EQ (answers.joinIntoString (" "), "a0 b0 c1 d1");
    EXPECT_FALSE (window->isVisible());
    account.openLogin ([&] (bool ok) { answers.add ("e" + juce::String ((int) ok)); });
    EXPECT_EQ (answers[answers.size() - 1], "e1");
    EXPECT_FALSE (window->isVisible());

    // After a sign-out the window opens the store's root, runs the sign-out there, then signs in.
    account.logout();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.store.requestsTo ("/api/auth/logout").size() == 1; }, 30000));
    rig.store.clearLog();
    account.openLogin ({});
    EXPECT_TRUE (window->isProbing());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! rig.store.requestsTo ("/login").empty(); }, 60000));
    juce::StringArray order;
    for (const auto& r : rig.store.requests())
        if (r.path != "/favicon.ico")
            order.add (juce::String (r.method) + " " + r.path);
    EXPECT_EQ (order.joinIntoString (", "), "GET /, POST /api/auth/logout, GET /login");
    EXPECT_FALSE (window->isProbing());
    window->closeButtonPressed();
}

// A store that cannot be reached: the window says so, with the address and the reason, instead
// of a blank page; "Try again" loads the sign-in page once the store answers.
TEST (StoreAccount, SignInSaysWhenTheStoreCannotBeReachedAndTriesAgain)
{
    StoreRig rig;
    int closedPort = 0;
    {
        juce::StreamingSocket s;
        ASSERT_TRUE (s.createListener (0, "127.0.0.1"));
        closedPort = s.getBoundPort();
    }
    korvotest::ScopedEnv away ("KORVO_STORE_BASE_URL", "http://127.0.0.1:" + juce::String (closedPort));

    auto& account = StoreAuthManager::getInstance();
    juce::StringArray answers;
    account.openLogin ([&] (bool ok) { answers.add (juce::String ((int) ok)); });
    auto* window = account.getLoginWindow();
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return window->isShowingError(); }, 90000));
    const auto reason = window->getErrorReason();
    EXPECT_TRUE (reason.contains ("127.0.0.1:" + juce::String (closedPort))) << reason;
    EXPECT_GT (reason.fromFirstOccurrenceOf ("\n", false, false).trim().length(), 0) << "the reason is given: " << reason;
    ASSERT_NE (window->getRetryButton(), nullptr);
    EXPECT_TRUE (window->getContentComponent()->isParentOf (window->getRetryButton()));
    EXPECT_TRUE (answers.isEmpty()) << "the sign-in is still open";

    // The store is back at that address: the retry shows the sign-in page.
    korvotest::StoreFake back (closedPort);
    ASSERT_EQ (back.port(), closedPort);
    back.text ("GET /login", "<html><body>sign in</body></html>");
    window->getRetryButton()->triggerClick();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! window->isShowingError(); }, 5000));
    ASSERT_TRUE (signInPageLoaded (*window)) << back.describeRequests();
    // The page answers scripts once its document is there; the window shows it when it has
    // finished loading, which a busy machine reports later.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return window->getContentComponent() == window->getBrowser(); }, 30000));
    EXPECT_FALSE (window->isShowingError());

    // Unreachable again, and the user gives up: the caller hears "not signed in".
    back.stop();
    window->retry();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return window->isShowingError(); }, 90000));
    window->closeButtonPressed();
    EXPECT_EQ (answers.joinIntoString (" "), "0");
}

// Until the sign-in page has loaded the window says where it connects, at its own size, not a
// white page; a store that takes the connection and never answers ends in the reason and the
// retry, not in a window that waits for ever.
TEST (StoreAccount, SignInSaysWhereItConnectsAndWhenTheStoreDoesNotAnswer)
{
    juce::WaitableEvent release (true);
    StoreRig rig;
    std::atomic<int> held { 0 };
    rig.store.route ("GET /login", [&] (const httplib::Request&, httplib::Response& res)
    {
        ++held;
        release.wait (60000);
        res.set_content ("<html><body>late</body></html>", "text/html");
    });
    const auto savedDeadline = StoreAuthManager::LoginWindow::loadDeadlineMs;
    StoreAuthManager::LoginWindow::loadDeadlineMs = 3000;

    auto& account = StoreAuthManager::getInstance();
    account.openLogin ({});
    auto* window = account.getLoginWindow();
    ASSERT_NE (window, nullptr);
    const auto host = StoreAuthManager::expectedStoreHost (juce::String (rig.store.url()));
    const auto contentSize = [&] { return window->getContentComponent()->getLocalBounds().getBottomRight(); };
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isConnecting());
    EXPECT_NE (window->getContentComponent(), window->getBrowser());
    EXPECT_EQ (window->getStatusTitle(), TRANS ("StoreConnecting"));
    EXPECT_EQ (contentSize(), juce::Point<int> (460, 640));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return held.load() > 0; }, 60000)) << rig.store.describeRequests();
    EXPECT_TRUE (window->isConnecting()) << "the store has not answered yet";

    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return window->isShowingError(); }, 30000));
    const auto reason = window->getErrorReason();
    EXPECT_EQ (reason, host + "\n" + TRANS ("StoreNoAnswerWithin").replace ("%d", "3"));
    EXPECT_EQ (window->getStatusTitle(), TRANS ("StoreUnreachable"));
    EXPECT_TRUE (window->getRetryButton()->isVisible());
    EXPECT_EQ (contentSize(), juce::Point<int> (460, 640));

    // An answer that comes after the deadline leaves the reason in place until a retry.
    release.signal();
    korvotest::runMessageLoopUntil ([] { return false; }, 1500);
    EXPECT_TRUE (window->isShowingError());
    window->getRetryButton()->triggerClick();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return window->getContentComponent() == window->getBrowser(); }, 30000));
    EXPECT_FALSE (window->isShowingError());
    window->closeButtonPressed();
    StoreAuthManager::LoginWindow::loadDeadlineMs = savedDeadline;
}

TEST (StoreAccount, ASignOutTheStoreNeverAnswersStillEndsOnTheSignInPage)
{
    StoreRig rig;
    rig.store.text ("GET /login", "<html><body>sign in</body></html>");
    rig.store.text ("GET /", "<html><body>store</body></html>");
    std::atomic<bool> release { false };
    rig.store.route ("POST /api/auth/logout", [&] (const httplib::Request&, httplib::Response& res)
    {
        while (! release.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        res.set_content ("{}", "application/json");
    });
    auto& account = StoreAuthManager::getInstance();
    account.openLogin ({});
    ASSERT_TRUE (signInPageLoaded (*account.getLoginWindow())) << rig.store.describeRequests();
    signIn();
    account.logout();
    rig.store.clearLog();

    // The page's own sign-out is held by the store: the sign-in page follows on the 33rd tick.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    account.openLogin ({});
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! rig.store.requestsTo ("/login").empty(); }, 60000));
    const auto waited = juce::Time::getMillisecondCounterHiRes() - started;
    juce::StringArray order;
    for (const auto& r : rig.store.requests())
        if (r.path != "/favicon.ico" && ! (r.path == "/api/auth/logout" && r.header ("Authorization").size() > 0))
            order.add (juce::String (r.method) + " " + r.path);
    EXPECT_EQ (order.joinIntoString (", "), "GET /, POST /api/auth/logout, GET /login");
    EXPECT_GE (waited, 8000.0);
    EXPECT_FALSE (account.getLoginWindow()->isProbing());
    release = true;
    account.getLoginWindow()->closeButtonPressed();
}

// A sign-out while the sign-in page is still on its way: the store's root replaces that load,
// and the sign-out waits for the root itself. The replaced load also ends, under the root's
// address while the sign-in page still shows; taken as the root's, it let the sign-out run in
// the page the root then replaced, which could cut it off (the sign-in page came without it).
TEST (StoreAccount, ASignOutWhileTheSignInPageLoadsWaitsForTheStoreRoot)
{
    std::atomic<bool> holdLogin { false }, holdRoot { true }, release { false };
    std::atomic<int> heldLogin { 0 }, heldRoot { 0 };
    StoreRig rig;
    struct Release { std::atomic<bool>& flag; ~Release() { flag = true; } } releaseOnExit { release };
    const auto holding = [&release] (std::atomic<bool>& hold, std::atomic<int>& count, const char* body)
    {
        return [&hold, &count, &release, body] (const httplib::Request&, httplib::Response& res)
        {
            if (hold.load())
            {
                ++count;
                for (int i = 0; i < 6000 && hold.load() && ! release.load(); ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
            res.set_content (body, "text/html");
        };
    };
    rig.store.route ("GET /login", holding (holdLogin, heldLogin, "<html><body>sign in</body></html>"));
    rig.store.route ("GET /", holding (holdRoot, heldRoot, "<html><body>store</body></html>"));
    rig.store.text ("POST /api/auth/logout", "{}", "application/json");
    auto& account = StoreAuthManager::getInstance();
    account.openLogin ({});
    auto* window = account.getLoginWindow();
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (signInPageLoaded (*window)) << rig.store.describeRequests();

    // The sign-in page is asked for again and the store holds it; then the sign-out.
    holdLogin = true;
    account.openLogin ({});
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return heldLogin.load() > 0; }, 30000));
    signIn();
    account.logout();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.store.requestsTo ("/api/auth/logout").size() == 1; }, 30000));
    rig.store.clearLog();
    holdLogin = false;
    account.openLogin ({});
    ASSERT_TRUE (window->isProbing());

    // The store holds its root: whatever the page reported before it (a script's answer comes
    // after it), the root has not loaded.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return heldRoot.load() > 0; }, 30000));
    std::optional<juce::String> path;
    window->getBrowser()->evaluateJavascript ("location.pathname", [&] (korvo::WebBrowserComponent::EvaluationResult r)
    {
        path = r.getResult() != nullptr ? r.getResult()->toString() : juce::String ("failed");
    });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return path.has_value(); }, 30000));
    EXPECT_EQ (*path, "/login");
    EXPECT_FALSE (window->rootLoaded) << "the replaced sign-in page's load was taken as the root's";

    holdRoot = false;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! rig.store.requestsTo ("/login").empty(); }, 60000));
    juce::StringArray order;
    for (const auto& r : rig.store.requests())
        if (r.path != "/favicon.ico")
            order.add (juce::String (r.method) + " " + r.path);
    EXPECT_EQ (order.joinIntoString (", "), "GET /, POST /api/auth/logout, GET /login");
    window->closeButtonPressed();
}

namespace store_detail
{
// GLib keeps one session-bus connection per process: the keyring test runs in a fresh child of
// this binary. True in the child (run the body); in the parent it runs the child and checks it.
bool inOwnProcess()
{
    if (std::getenv ("KORVO_STORE_SECRET_CHILD") != nullptr)
        return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    int exitCode = -1;
    const auto output = korvotest::runShell ("KORVO_STORE_SECRET_CHILD=1 timeout 120 '" + exe + "' --gtest_filter='"
                                             + juce::String (info->test_suite_name()) + "." + info->name() + "' 2>&1", &exitCode);
    EXPECT_EQ (exitCode, 0) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    return false;
}

juce::StringArray filesHolding (const juce::File& dir, const juce::String& text)
{
    juce::StringArray hits;
    for (const auto& f : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock bytes;
        if (f.getFile().loadFileAsData (bytes) && bytes.toString().contains (text))
            hits.add (f.getFile().getFullPathName());
    }
    return hits;
}
} // namespace store_detail

TEST (StoreAccount, TokenLivesInTheSecretServiceOnly)
{
    if (! store_detail::inOwnProcess())
        return;
    korvotest::FakeKeyring keyring;
    ASSERT_TRUE (keyring.isReady());
    StoreRig rig;
    korvotest::CapturingLogger log;

    // A token an older version left in the settings file moves into the keyring once.
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    settings->setValue ("storeAuthToken", "tok-LEGACY-77");
    settings->setValue ("storeAuthUserJson", "{\"displayName\":\"Old\"}");
    ASSERT_TRUE (settings->save());
    auto& account = StoreAuthManager::getInstance();
    EXPECT_EQ (account.getToken(), "tok-LEGACY-77");
    // The keyring is written off the message thread: wait for it to hold the value.
    const auto keyringHolds = [&keyring] (const char* value)
    {
        return korvotest::runMessageLoopUntil ([&] { return keyring.lookupWithSecretTool ("storeAuthToken") == value; }, 15000);
    };
    EXPECT_TRUE (keyringHolds ("tok-LEGACY-77")) << keyring.lookupWithSecretTool ("storeAuthToken");
    EXPECT_FALSE (settings->containsKey ("storeAuthToken"));

    signIn();
    EXPECT_TRUE (keyringHolds ("tok-SECRET-42")) << keyring.lookupWithSecretTool ("storeAuthToken");
    settings->saveIfNeeded();
    EXPECT_TRUE (filesHolding (rig.dir.get(), "tok-SECRET-42").isEmpty()) << filesHolding (rig.dir.get(), "tok-SECRET-42").joinIntoString (" ");
    EXPECT_TRUE (filesHolding (rig.dir.get(), "tok-LEGACY-77").isEmpty());
    EXPECT_FALSE (log.get().joinIntoString ("\n").contains ("tok-"));

    // The next run reads it back from the keyring.
    StoreAuthManager::deleteInstance();
    EXPECT_EQ (StoreAuthManager::getInstance().getToken(), "tok-SECRET-42");
    StoreAuthManager::getInstance().clearSession();
    EXPECT_TRUE (keyringHolds ("")) << keyring.lookupWithSecretTool ("storeAuthToken");
}
