/*
 * Runs one tool page end to end in a real ToolWindow with a node backend. The test writes the
 * backend script and the page into a tool folder, shows the window and polls the tool's settings
 * while the message loop runs. The page calls the natives one after another and stores their
 * answers under "report", which the test then compares with the files on disk and with a listener
 * the backend must not reach. HOME, the picked folders and the data folder are replaced
 * beforehand, because the natives' path decisions depend on them.
 */
#include "Support/TestUtil.h"
#include "Support/BinaryDataFolder.h"
#include "Utils/AppPaths.h"
#include "Web/ToolWindow.h"
#include "Web/WebTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using korvotest::TempDir;

// A tool page in the real web host, with its node backend: it reports what it saw through its
// own settings, which the test reads back.
TEST (ToolWindowPage, GlobalsFetchSavesAndLyricsInTheRealHost)
{
    TempDir dir;
    AppPaths::setDataFolderOverride (dir.file ("data"));
    const auto home = dir.file ("home");
    ASSERT_TRUE (home.getChildFile ("picked").createDirectory());
    ASSERT_TRUE (home.getChildFile ("music").createDirectory());
    ASSERT_TRUE (home.getChildFile ("music/Song.lrc").replaceWithText ("[00:01.00] hi"));
    korvotest::ScopedEnv env ("HOME", home.getFullPathName());
    // The picked folders outlive a single test, so they are cleared first. Only "picked" is then
    // allowed, which makes the save to .bashrc in the same home a refusal.
    ToolPaths::clearPickedFoldersForTests();
    ToolPaths::addPickedFolder (home.getChildFile ("picked"));

    const auto tool = dir.file ("data/tools/pagetest");
    ASSERT_TRUE (tool.getChildFile ("dist").createDirectory());
    // The backend serves the page from a network of its own: each answer says what it got
    // trying the player's side of loopback (a listener standing for the player's API).
    juce::StreamingSocket api;
    // Port 0 lets the system choose a free port. Nothing accepts connections here, so one that got
    // through would stay pending and be seen by the check near the end.
    ASSERT_TRUE (api.createListener (0, "127.0.0.1"));
    // The port is the second argument after the script, hence argv[3]. READY is printed from the
    // listen callback, when the server can already take requests.
    ASSERT_TRUE (tool.getChildFile ("server.js").replaceWithText (
        "const http=require('http'),net=require('net');const port=+process.argv[3];"
        "http.createServer((q,r)=>{const s=net.connect(" + juce::String (api.getBoundPort()) + ",'127.0.0.1');"
        "s.on('connect',()=>{s.destroy();r.end('pong '+q.url+' reached the API')});s.on('error',(e)=>r.end('pong '+q.url+' '+e.code))})"
        ".listen(port,'127.0.0.1',()=>console.log('READY'));"));
    // The upper-case HEAD with an attribute makes the injection of the globals cope with more than
    // a bare tag. The report is stored last, so once it exists all earlier steps have finished; a
    // call that throws means no report and a timeout.
    ASSERT_TRUE (tool.getChildFile ("dist/index.html").replaceWithText (R"(<!doctype html><html><HEAD data-x="1"><meta charset="utf-8"></HEAD><body><script>
(async () => {
  const call = (n, ...a) => window.korvo.call(n, ...a);
  const home = window.__KORVO_HOME_DIR__;
  const r = { port: window.__KORVO_API_PORT__, http: window.__KORVO_HTTP_PORT__, natives: (window.__KORVO_NATIVES__ || []).length, home };
  r.fetch = await call("toolFetchUrl", "http://127.0.0.1:" + r.port + "/ping");
  r.bashrc = await call("toolSaveBegin", home + "/.bashrc");
  const begun = await call("toolSaveBegin", home + "/picked/out.txt");
  await call("toolSaveAppend", begun.token, btoa("from the page"));
  r.saved = await call("toolSaveFinish", begun.token);
  r.lyric = await call("toolHasLyric", home + "/music/Song.flac", "Song");
  await call("toolSetSetting", "report", r);
})();
</script></body></html>)"));

    ToolWindow window ("pagetest", tool, {});
    // Set by hand because this tool folder has no plugin.json to take it from.
    window.backendEntry = "server.js";
    window.setSize (800, 600);
    window.startBackendAsync();
    window.setVisible (true);
    juce::var report;
    const bool reported = korvotest::runMessageLoopUntil ([&]
    {
        // Until the page has stored its report this gives no object, so the loop goes on.
        report = WebViewPageSetup::loadPageSettings ("toolSettings.pagetest")["report"];
        return report.isObject();
    }, 60000);
    ASSERT_TRUE (reported) << "the page never reported";
    // The page's API port is the backend's own port, not that of the listener above.
    EXPECT_EQ ((int) report["port"], window.backendPort.load());
    EXPECT_EQ ((int) report["http"], 8080);
    EXPECT_EQ ((int) report["natives"], 24);
    EXPECT_EQ (report["home"].toString(), home.getFullPathName());
    EXPECT_TRUE ((bool) report["fetch"]["ok"]);
    EXPECT_EQ (report["fetch"]["body"].toString(), "pong /ping ECONNREFUSED");
    // A second proof that does not rely on what the script says: a zero timeout only asks whether
    // a connection is waiting.
    EXPECT_FALSE (api.waitUntilReady (true, 0)) << "the backend reached the player's loopback";
    // The backend sets no Content-Type, and the native passes that on as an empty string.
    EXPECT_EQ (report["fetch"]["contentType"].toString(), "");
    EXPECT_EQ (report["bashrc"]["error"].toString(), "InvalidTargetPath: " + home.getFullPathName() + "/.bashrc");
    EXPECT_TRUE ((bool) report["saved"]["ok"]);
    EXPECT_EQ (home.getChildFile ("picked/out.txt").loadFileAsString(), "from the page");
    EXPECT_FALSE (home.getChildFile (".bashrc").exists());
    EXPECT_EQ (korvotest::json (report["lyric"]["exists"]), "[\".lrc\"]");

    // Read before the window is hidden and checked only after the clean-up.
    const auto pid = window.getBackendPid();
    window.setVisible (false);
    ToolPaths::clearPickedFoldersForTests();
    korvotest::restoreBinaryDataFolder();
    EXPECT_GT (pid, 0);
}
} // namespace
