// Store and tool installs against a loopback server that answers slowly: a trickle ends as a
// silence does, a steady slow link brings the whole package.

#include "Audio/StreamServer.h"
#include "Support/BinaryDataFolder.h"
#include "Support/TestUtil.h"
#include "Support/ZipFixtures.h"
#include "UI/PluginMarketplaceWindow.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"
#include "Web/StoreAuthManager.h"
#include "Web/StoreWindow.h"
#include "Web/WebTestSupport.h"
#include "Web/WebViewPageSetup.h"

#include <gtest/gtest.h>

namespace zips = korvotest::zips;
using korvotest::StreamRoute;

namespace trickle_detail
{
constexpr juce::int64 announcedBytes = 4000000;

// Four announced megabytes (or as many as asked) of which only the first bytes come: then
// nothing at all, or a few bytes every two seconds (each one enough to reset a stall limit).
StreamRoute cutShort (int bytesPerSecond, juce::int64 announced = announcedBytes)
{
    StreamRoute r;
    r.statusLine = "HTTP/1.1 200 OK";
    r.contentType = "application/zip";
    r.body = juce::MemoryBlock ("PK\x03\x04    ", 8);
    r.repeatBodyTo = announced;
    r.extraHeaders.add ("Content-Length: " + juce::String (announced));
    if (bytesPerSecond > 0)
        r.bytesPerSecond = bytesPerSecond;
    else
        r.stallAfterBytes = 8;
    return r;
}

// A whole archive sent at 200 KB/s; random letters keep it a few megabytes once deflated.
StreamRoute steady (const juce::MemoryBlock& zip)
{
    StreamRoute r;
    r.statusLine = "HTTP/1.1 200 OK";
    r.contentType = "application/zip";
    r.body = zip;
    r.sendContentLength = true;
    r.bytesPerSecond = 200000;
    return r;
}

juce::String noise (int length)
{
    juce::Random random (7);
    std::string text ((size_t) length, 'a');
    for (auto& letter : text)
        letter = (char) ('a' + random.nextInt (26));
    return juce::String (text);
}

// A data folder of its own, put back however the test ends.
struct FolderRig
{
    korvotest::TempDir dir;
    FolderRig()
    {
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (dir.file ("data"));
    }
    ~FolderRig()
    {
        StoreAuthManager::deleteInstance();
        SharedSettings::shutdown();
        korvotest::restoreBinaryDataFolder();
    }
};

// The transfer let go of its connection (the server sees the client gone).
bool connectionReleased (korvotest::StreamServer& server)
{
    return korvotest::runMessageLoopUntil ([&] { return server.openConnections() == 0; }, 30000);
}
} // namespace trickle_detail

using namespace trickle_detail;

// The store window's install native, as the store page calls it. A package that trickles used to
// keep the install "downloading" for ever (no overall limit, and every byte reset the stall
// limit), holding its worker; it now fails with the silent server's error.
TEST (TricklingDownload, StoreInstallEndsATrickleAsASilenceAndFinishesASteadySlowPackage)
{
    FolderRig rig;
    const auto& dir = rig.dir;
    korvotest::StreamServer server;
    ASSERT_TRUE (server.start());
    dir.file ("tmp").createDirectory();
    korvotest::ScopedEnv base ("KORVO_STORE_BASE_URL", server.url (""));
    korvotest::ScopedEnv trash ("XDG_DATA_HOME", dir.file ("xdg").getFullPathName());
    korvotest::ScopedEnv temp ("TMPDIR", dir.file ("tmp").getFullPathName());
    {
        StoreWindow window;
        auto& content = *window.getContent();
        content.isPageOnScreen = [] { return true; };
        juce::Array<juce::File> applied;
        window.callbacks.onApplyWallpaper = [&] (const juce::File& f) { applied.add (f); };

        const auto package = zips::build ({ { "index.html", "<p>slow wall</p>" }, { "noise.txt", noise (4000000) } });
        ASSERT_GT (package.getSize(), (size_t) 2000000);
        const struct
        {
            const char* id;
            StreamRoute route;
            const char* error; // empty: installed
        } cases[] = {
            { "silent01", cutShort (0), "download failed: incomplete transfer" },
            { "trickle01", cutShort (4), "download failed: incomplete transfer" },
            { "steady01", steady (package), "" },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.id);
            server.setRoute ("/api/items/" + juce::String (c.id) + "/download", c.route);
            juce::var answer;
            content.handleStoreInstall (juce::JSON::parse ("{\"id\":\"" + juce::String (c.id) + "\",\"name\":\"" + c.id
                                                           + "\",\"category\":\"wallpaper\"}"),
                                        [&] (juce::var v) { answer = v; });
            // The stall limit is 15 s, the steady package about 15 s long; the rest is room for
            // a loaded machine.
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! answer.isVoid(); }, 90000)) << "no answer within 90 s";
            EXPECT_EQ (answer.getProperty ("error", {}).toString(), c.error);
            EXPECT_TRUE (connectionReleased (server));
            if (juce::String (c.error).isEmpty())
            {
                ASSERT_EQ (applied.size(), 1);
                EXPECT_EQ (answer.getProperty ("path", {}).toString(), applied[0].getFullPathName());
                EXPECT_EQ (applied[0].getChildFile ("index.html").loadFileAsString(), "<p>slow wall</p>");
                EXPECT_EQ (applied[0].getChildFile ("noise.txt").getSize(), (juce::int64) 4000000);
            }
        }
        EXPECT_EQ (applied.size(), 1);
        EXPECT_TRUE (dir.file ("tmp").findChildFiles (juce::File::findFilesAndDirectories, false, "korvo_*").isEmpty());
    }
}

// The marketplace window's install button. A trickling archive kept the row "installing" and
// the window busy (no other install could start) for ever; it now fails as a cut download does
// and the next install runs.
TEST (TricklingDownload, ToolInstallEndsATrickleAsASilenceAndFinishesASteadySlowArchive)
{
    FolderRig rig;
    korvotest::StreamServer server;
    ASSERT_TRUE (server.start());
    korvotest::ScopedEnv raw ("KORVO_TOOL_REGISTRY_URL", server.url ("/registry.json"));
    korvotest::ScopedEnv mirror ("KORVO_TOOL_REGISTRY_MIRROR_URL", server.url ("/mirror.json"));
    {
        const auto archive = zips::build ({ { "plugin.json", "{\"id\":\"steady\",\"version\":\"1.0.0\",\"name\":\"Steady\"}" },
                                            { "dist/index.html", "<p>steady</p>" }, { "dist/noise.txt", noise (4000000) } });
        ASSERT_GT (archive.getSize(), (size_t) 2000000);
        const struct
        {
            const char* id;
            StreamRoute route;
            juce::String sha256;
            const char* error; // the start of the failure's message; empty: installed
        } cases[] = {
            { "silent", cutShort (0), zips::sha256 (archive), "download incomplete (8 / 4000000 bytes)" },
            { "trickle", cutShort (4), zips::sha256 (archive), "download incomplete (" },
            { "steady", steady (archive), zips::sha256 (archive), "" },
        };
        juce::StringArray rows;
        for (const auto& c : cases)
        {
            const auto path = "/tools/" + juce::String (c.id) + ".zip";
            server.setRoute (path, c.route);
            rows.add ("{\"id\":\"" + juce::String (c.id) + "\",\"name\":\"" + c.id + "\",\"version\":\"1.0.0\",\"download\":\""
                      + server.url (path) + "\",\"sha256\":\"" + c.sha256 + "\"}");
        }
        server.setRoute ("/registry.json", korvotest::jsonRoute ("{\"plugins\":[" + rows.joinIntoString (",") + "]}"));

        PluginMarketplaceWindow window;
        auto& content = window.getContent();
        content.setSize (720, 540);
        content.loadRegistry();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! content.isFetching(); }, 30000));
        ASSERT_EQ (content.getPluginRows().size(), 3);

        const auto failed = TRANS ("InstallFailed") + juce::String::fromUTF8 (" \xe2\x80\x94 ");
        for (int i = 0; i < 3; ++i)
        {
            const auto& c = cases[i];
            SCOPED_TRACE (c.id);
            content.getPluginRows()[i]->actionButton.onClick();
            ASSERT_TRUE (content.isBusy());
            // The stall limit is 10 s, the steady archive about 15 s long.
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! content.isBusy(); }, 90000)) << "still installing after 90 s";
            EXPECT_TRUE (connectionReleased (server));
            const auto tool = WebViewPageSetup::toolsRoot().getChildFile (c.id);
            if (juce::String (c.error).isEmpty())
            {
                EXPECT_EQ (content.getStatusText(), juce::String (c.id) + juce::String::fromUTF8 (" \xe2\x80\x94 ") + TRANS ("InstallComplete"));
                EXPECT_EQ (tool.getChildFile ("dist/noise.txt").getSize(), (juce::int64) 4000000);
            }
            else
            {
                EXPECT_TRUE (content.getStatusText().startsWith (failed + c.error)) << content.getStatusText();
                EXPECT_TRUE (content.getStatusText().endsWith (" / 4000000 bytes)")) << content.getStatusText();
                EXPECT_FALSE (tool.exists());
                EXPECT_FALSE (WebViewPageSetup::toolsRoot().getChildFile (juce::String (c.id) + ".download.zip").exists());
            }
        }
    }
}

// A store upload whose answer trickles ends as one the store never answers does, and the next
// upload runs; the trickle held the one-upload slot, so every later upload was refused with
// "another upload is already running" until the player restarted.
TEST (TricklingDownload, AnUploadWhoseAnswerTricklesEndsAndTheNextUploadRuns)
{
    FolderRig rig;
    korvotest::StreamServer server;
    ASSERT_TRUE (server.start());
    korvotest::ScopedEnv base ("KORVO_STORE_BASE_URL", server.url (""));
    StoreAuthManager::getInstance(); // keeps the sign-in
    const auto signedIn = korvotest::callNative (WebViewPageSetup::makeBaseOptions (WebViewPageSetup::storePageLogName, juce::Colours::black),
                                                 "authLogin", { juce::JSON::parse ("{\"token\":\"tok-UP-1\",\"user\":{\"displayName\":\"Ada\"}}") });
    ASSERT_TRUE ((bool) signedIn.value.getProperty ("ok", false)) << korvotest::json (signedIn.value);

    const auto zip = rig.dir.file ("Slow Skin.zip");
    const auto bytes = zips::build ({ { "index.html", "<p>up</p>" } });
    ASSERT_TRUE (zip.replaceWithData (bytes.getData(), bytes.getSize()));
    StoreAuthManager::UploadMeta meta;
    meta.category = "wallpaper";
    const auto upload = [&]
    {
        juce::var result;
        StoreAuthManager::getInstance().uploadZipFile (zip, meta, [&] (juce::var v) { result = v; });
        // The stall limit is 20 s; the rest is room for a loaded machine.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! result.isVoid(); }, 90000)) << "no answer within 90 s";
        return result;
    };

    // An answer of 100 announced kilobytes (below the answer's cap) of which 8 bytes come, then
    // nothing or a trickle.
    server.setRoute ("/api/items", cutShort (0, 100000));
    const auto silent = upload();
    EXPECT_FALSE ((bool) silent.getProperty ("ok", true));
    // Not the status that came before the answer stopped ("HTTP 200").
    EXPECT_EQ (silent.getProperty ("error", {}).toString(), "the store's answer stopped coming for 20 s");
    EXPECT_TRUE (connectionReleased (server));

    server.setRoute ("/api/items", cutShort (4, 100000));
    const auto trickled = upload();
    EXPECT_EQ (korvotest::json (trickled), korvotest::json (silent));
    EXPECT_TRUE (connectionReleased (server));

    server.setRoute ("/api/items", korvotest::jsonRoute ("{\"id\":\"up2\",\"status\":\"pending\"}"));
    const auto next = upload();
    EXPECT_EQ (korvotest::json (next), korvotest::json (juce::JSON::parse ("{\"ok\":true,\"id\":\"up2\",\"name\":\"Slow Skin\",\"status\":\"pending\"}")));
    EXPECT_EQ (server.requestCount ("/api/items"), 3);
}
