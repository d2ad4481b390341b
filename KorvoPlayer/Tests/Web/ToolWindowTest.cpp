/*
 * Tests tool windows from their parts up to the natives a page calls. ToolBackend::start is run
 * with real node scripts, then come the injected globals, the manifest and entry page, and the
 * rules for where files may be written. The remaining tests use ToolRig, which builds a window
 * with a web view and calls its natives directly, so no page or backend has to run. Picked
 * folders, the data folder and the launchers are shared by the whole process, so tests that depend
 * on them set them up first and must not leave their own values behind.
 */
#include "Audio/StreamServer.h"
#include "Platform/ProcessGroup.h"
#include "Support/BinaryDataFolder.h"
#include "Support/TestUtil.h"
#include "Utils/AppPaths.h"
#include "Utils/HttpClient.h"
#include "Web/ToolWindow.h"
#include "Web/WebTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace
{
using korvotest::TempDir;

bool processAlive (int pid)
{
    // Signal 0 delivers nothing and only asks whether the process exists. Zero and negative ids
    // would address process groups, so they are ruled out first. An exited child that has not been
    // waited for still counts as existing.
    return pid > 0 && ::kill (pid, 0) == 0;
}

// One start attempt: the script to run, whether it should become ready, and how the error text has
// to begin.
struct BackendCase
{
    const char* what;
    const char* script;
    bool ready;
    const char* errorStart;
    // Counts the characters after the output marker, which shows both the cap and the trimming.
    int outputChars; // -1: no output section expected
};

// Each script is a real node program started as the window starts it.
TEST (ToolBackendStart, ReadyLinesExitsAndOutput)
{
    // READY may follow blank lines and leading white space, may have text after it, and a carriage
    // return ends a line as well as a newline does. Output in an error is capped, 5000 characters
    // giving 2048, and trimmed: "cannot bind" counts 11 without its newline. The setInterval calls
    // keep the ready scripts alive for the isRunning check.
    const BackendCase cases[] = {
        { "blanks then READY with trailing text",
          "process.stdout.write('   \\n\\t READY on port ' + process.argv[3] + ' and more\\n'); setInterval(()=>{}, 1000);", true, "", -1 },
        { "READY then more on the same line, carriage return",
          "process.stdout.write('booting\\rREADY!\\r'); setInterval(()=>{}, 1000);", true, "", -1 },
        { "5,000 characters then exit", "process.stdout.write('x'.repeat(5000)); process.exit(3);", false,
          "backend exited during startup\n--- backend output ---\n", 2048 },
        { "exit without a word", "process.exit(0);", false, "backend exited during startup", -1 },
        { "stderr counts as output", "console.error('cannot bind'); process.exit(1);", false,
          "backend exited during startup\n--- backend output ---\ncannot bind", 11 },
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        const auto script = dir.file ("backend.js");
        ASSERT_TRUE (script.replaceWithText (c.script));
        std::shared_ptr<korvo::platform::ProcessGroup> process;
        // A port is looked up for each round, so a script never depends on the one before having
        // released its port.
        const auto outcome = ToolBackend::start (process, script, NetUtil::findFreeLocalPort());
        EXPECT_EQ (outcome.ready, c.ready) << c.what << ": " << outcome.error;
        EXPECT_TRUE (outcome.error.startsWith (c.errorStart)) << c.what << ": " << outcome.error;
        if (c.outputChars >= 0)
            EXPECT_EQ (outcome.error.fromFirstOccurrenceOf ("--- backend output ---\n", false, false).length(), c.outputChars) << c.what;
        // The process is handed out only on success; after a failure the caller has nothing to
        // stop.
        EXPECT_EQ (process != nullptr, c.ready) << c.what;
        if (process != nullptr)
        {
            EXPECT_TRUE (process->isRunning()) << c.what;
            // The pid is read while the process runs, because it is needed after the kill to check
            // that the process is really gone.
            const auto pid = process->getPid();
            process->kill();
            // Waiting comes before the check, since a killed process can still exist for a moment.
            process->waitForExit (5000);
            EXPECT_FALSE (processAlive (pid));
        }
    }
}

TEST (ToolBackendStart, MissingScriptNoPortAndNoRuntime)
{
    TempDir dir;
    std::shared_ptr<korvo::platform::ProcessGroup> p;
    EXPECT_EQ (ToolBackend::start (p, dir.file ("nope.js"), 4000).error, "backend script not found: " + dir.file ("nope.js").getFullPathName());
    // A folder exists but is no script, and it gets the same error as a missing file.
    EXPECT_EQ (ToolBackend::start (p, dir.get(), 4000).error, "backend script not found: " + dir.get().getFullPathName());
    // Both the port and the script are bad here, and the port error wins, so the port is checked
    // first.
    EXPECT_EQ (ToolBackend::start (p, dir.file ("nope.js"), 0).error, "no free local port available");
    // The script has to exist for the start to get as far as the runtime, whose path is wrong in
    // the next call.
    ASSERT_TRUE (dir.file ("ok.js").replaceWithText ("1"));
    EXPECT_EQ (ToolBackend::start (p, dir.file ("ok.js"), 4000, "/no/such/runtime").error, "failed to spawn the node runtime");
}

// The lower-case word is not READY: the full wait runs out and the error shows the output.
TEST (ToolBackendStart, LowerCaseReadyTimesOutAfterTenSecondsWithItsOutput)
{
    TempDir dir;
    const auto script = dir.file ("lazy.js");
    // A child of the backend that would outlive a kill of the backend alone; its argument names
    // this test process, so the same test running elsewhere on the machine is not counted.
    const juce::String seconds = "617." + juce::String ((int) ::getpid());
    // The backend starts a long sleep and then prints the wrong word. With its output ignored, the
    // sleep does not hold the backend's pipes open, so only ending the whole group gets rid of it.
    ASSERT_TRUE (script.replaceWithText ("require('child_process').spawn('sleep', ['" + seconds + "'], {stdio: 'ignore'});"
                                         "console.log('ready'); setInterval(()=>{}, 1000);"));
    // The bracket keeps the pattern from matching the shell that runs pgrep.
    const auto stillThere = "pgrep -x -f 'sleep 617[.]" + juce::String ((int) ::getpid()) + "' > /dev/null";
    std::shared_ptr<korvo::platform::ProcessGroup> process;
    // Counted before the start, so groups left by other code in this process do not spoil the
    // comparison below.
    const auto before = korvo::platform::liveProcessGroupCount();
    const auto started = juce::Time::getMillisecondCounter();
    const auto outcome = ToolBackend::start (process, script, NetUtil::findFreeLocalPort());
    // Unsigned subtraction gives the right duration even if the millisecond counter wraps round in
    // between.
    const auto took = juce::Time::getMillisecondCounter() - started;
    EXPECT_FALSE (outcome.ready);
    EXPECT_EQ (outcome.error, "backend did not report READY within 10s\n--- backend output ---\nready");
    EXPECT_GE (took, 10000u);
    EXPECT_EQ (process, nullptr);
    // The whole group went with it, the backend's own child included.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([before] { return korvo::platform::liveProcessGroupCount() <= before; }, 5000));
    // pgrep exits with 1 when nothing matches and with 0 when something does, so 1 means the sleep
    // is gone. It is polled because the process may take a moment to disappear.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return korvotest::runCommand (stillThere) == 1; }, 5000));

}

TEST (ToolGlobals, HeadVariantsAndNoBackend)
{
    // The expected array text includes the comma after the last name. JavaScript allows it and
    // adds no element for it, so the page still sees 24 names.
    const juce::String natives = "[\"pageReady\",\"pageFetchUrl\",\"pageNotify\",\"toolLog\",\"toolFetchUrl\",\"toolSaveBegin\","
                                 "\"toolSaveAppend\",\"toolSaveFinish\",\"toolSaveAbort\",\"toolHasLyric\",\"toolGetPreselected\","
                                 "\"toolGetSettings\",\"toolSetSetting\",\"toolRevealPath\",\"toolOpenUrl\",\"toolPlayFileByPath\","
                                 "\"toolPickFolder\",\"llmTorrentDownload\",\"llmTorrentStatus\",\"llmTorrentCancel\","
                                 "\"llmTorrentSelect\",\"llmTorrentPause\",\"llmTorrentResumeList\",\"llmTorrentResumeAction\",]";
    const juce::String script = "<script>window.__KORVO_API_PORT__=4321;window.__KORVO_HTTP_PORT__=8080;window.__KORVO_NATIVES__="
                                + natives + ";window.__KORVO_HOME_DIR__=\"/home/u\";</script>";
    struct Row
    {
        const char* html;
        juce::String expected;
    };
    // The script goes directly behind the opening head tag, whatever its case or attributes, so it
    // runs before the page's own scripts. With no head, or with a head tag that never closes, it
    // goes in front of everything.
    const Row rows[] = {
        { "<html><head><title>t</title></head></html>", "<html><head>" + script + "<title>t</title></head></html>" },
        { "<HTML><HEAD lang=\"en\" data-x='1'>body", "<HTML><HEAD lang=\"en\" data-x='1'>" + script + "body" },
        { "<p>no head at all</p>", script + "<p>no head at all</p>" },
        { "<head", script + "<head" },
    };
    for (const auto& r : rows)
        EXPECT_EQ (ToolBackend::injectGlobals (r.html, 4321, 8080, "/home/u"), r.expected) << r.html;
    EXPECT_EQ (ToolBackend::advertisedNatives().size(), 24);
    // Without a backend the page is served as written, byte for byte.
    const juce::String page = "<html><head>\xc3\xa9</head></html>";
    // Port 0 stands for no backend. The accented letter would show any change of encoding on the
    // way.
    EXPECT_EQ (ToolBackend::injectGlobals (page, 0, 8080, "/home/u"), page);
}

TEST (ToolManifest, BackendEntryAndEntryPage)
{
    struct Row
    {
        const char* manifest;
        const char* entry;
    };
    // The entry is trimmed and its backslashes become slashes before it is judged, so "a\..\x.js"
    // is refused just like "a/../../x.js". The type must be exactly "node"; absolute paths, blank
    // entries and a missing backend section all give an empty entry.
    const Row rows[] = {
        { R"({"backend":{"type":"node","entry":"server/index.js"}})", "server/index.js" },
        { R"({"backend":{"type":"node","entry":" server\\main.js "}})", "server/main.js" },
        { R"({"backend":{"type":"Node","entry":"a.js"}})", "" },
        { R"({"backend":{"type":"node","entry":"/etc/x.js"}})", "" },
        { R"({"backend":{"type":"node","entry":"a/../../x.js"}})", "" },
        { R"({"backend":{"type":"node","entry":"a\\..\\x.js"}})", "" },
        { R"({"backend":{"type":"node","entry":"  "}})", "" },
        { R"({"name":"x"})", "" },
    };
    for (const auto& r : rows)
        EXPECT_EQ (ToolWindow::backendEntryFrom (juce::JSON::parse (r.manifest)), r.entry) << r.manifest;

    TempDir dir;
    // With neither page present the dist path is still returned, so the result need not exist.
    EXPECT_EQ (ToolWindow::resolveEntry (dir.get()), dir.file ("dist/index.html"));
    ASSERT_TRUE (dir.file ("index.html").replaceWithText ("plain"));
    EXPECT_EQ (ToolWindow::resolveEntry (dir.get()), dir.file ("index.html"));
    ASSERT_TRUE (dir.file ("dist").createDirectory());
    ASSERT_TRUE (dir.file ("dist/index.html").replaceWithText ("built"));
    // Once both pages exist the one in dist wins, although index.html was chosen a moment ago.
    EXPECT_EQ (ToolWindow::resolveEntry (dir.get()), dir.file ("dist/index.html"));
    EXPECT_TRUE (ToolWindow::readPluginManifest (dir.get()).isVoid());
    ASSERT_TRUE (dir.file ("plugin.json").replaceWithText ("{not json"));
    // A manifest that cannot be parsed gives the same void result as one that is missing.
    EXPECT_TRUE (ToolWindow::readPluginManifest (dir.get()).isVoid());
}

// Saves: only inside picked folders (and below) and library folders, links followed; torrents
// only in picked folders. The home folder itself grants nothing.
TEST (ToolPathsRules, SaveTargetsAndTorrentDestinations)
{
    TempDir dir;
    ToolPaths::clearPickedFoldersForTests();
    const auto home = dir.file ("home");
    // These folders really exist, so a refusal of a file in them comes from the rule and not from
    // a missing parent.
    ASSERT_TRUE (home.getChildFile (".config/autostart").createDirectory());
    ASSERT_TRUE (home.getChildFile ("picked/sub").createDirectory());
    ASSERT_TRUE (dir.file ("library/Album").createDirectory());
    ASSERT_TRUE (dir.file ("elsewhere").createDirectory());
    korvotest::ScopedEnv env ("HOME", home.getFullPathName());
    // The link sits inside the picked folder but leads back to the home folder, so a check on the
    // path text alone would accept what lies behind it.
    ASSERT_EQ (::symlink (home.getFullPathName().toRawUTF8(), home.getChildFile ("picked/escape").getFullPathName().toRawUTF8()), 0);
    ToolPaths::addPickedFolder (home.getChildFile ("picked"));
    const juce::Array<juce::File> library { dir.file ("library") };

    struct Row
    {
        juce::String path;
        bool allowed;
    };
    // The paths are judged after "~", ".." and links are resolved: "picked/sub/../../.bashrc"
    // starts inside the pick but ends up as .bashrc in the home folder. Relative and empty paths
    // are refused too.
    const Row saves[] = {
        { home.getChildFile (".bashrc").getFullPathName(), false },
        { "~/.bashrc", false },
        { home.getChildFile (".config/autostart/evil.desktop").getFullPathName(), false },
        { "~/picked/out.mp3", true },
        { home.getChildFile ("picked/sub/out.mp3").getFullPathName(), true },
        { home.getChildFile ("picked/missing/out.mp3").getFullPathName(), false }, // parent missing
        { home.getChildFile ("picked/escape/.bashrc").getFullPathName(), false },  // a link out of the pick
        { home.getChildFile ("picked/sub/../../.bashrc").getFullPathName(), false },
        { home.getChildFile ("picked").getFullPathName(), false }, // the folder itself is no file
        { dir.file ("library/Album/clip.webm").getFullPathName(), true },
        { dir.file ("elsewhere/x").getFullPathName(), false },
        { "relative/x", false },
        { "", false },
    };
    for (const auto& r : saves)
        EXPECT_EQ (ToolPaths::saveTarget (r.path, library).has_value(), r.allowed) << r.path;

    struct Dest
    {
        juce::String path;
        juce::String error;
    };
    // The errors repeat the path as it was typed, "~" included. The home folder itself is refused
    // although a folder inside it was picked, while the picked folder is accepted here even though
    // it is no valid target for a save.
    const Dest dests[] = {
        { "  ", "destination folder is required - pick one via the folder chooser" },
        { "downloads", "destination must be an absolute path: downloads" },
        { "~", "destination must be a folder the user picked in the folder chooser, or inside one: ~" },
        { home.getChildFile ("Downloads").getFullPathName(),
          "destination must be a folder the user picked in the folder chooser, or inside one: " + home.getChildFile ("Downloads").getFullPathName() },
        { "~/picked", "" },
        { home.getChildFile ("picked/sub").getFullPathName(), "" },
        { home.getChildFile ("picked/escape").getFullPathName(),
          "destination must be a folder the user picked in the folder chooser, or inside one: " + home.getChildFile ("picked/escape").getFullPathName() },
    };
    for (const auto& d : dests)
    {
        juce::String error;
        const auto f = ToolPaths::torrentDestination (d.path, error);
        EXPECT_EQ (error, d.error) << d.path;
        // An empty File and a non-empty error always go together, so a caller may test either one.
        EXPECT_EQ (f == juce::File(), d.error.isNotEmpty()) << d.path;
    }
    ToolPaths::clearPickedFoldersForTests();
}

// The natives as a tool page calls them, on a window with no page process.
struct ToolRig
{
    // Declared first so that it is destroyed last, after the window that uses folders inside it.
    TempDir dir;
    std::unique_ptr<ToolWindow> window;
    // Not owned by the rig: the window deletes the view, so this pointer is valid only as long as
    // the window lives.
    ToolWindow::ToolWebView* view = nullptr;
    juce::String played;

    ToolRig()
    {
        // Comes before the window is built, so that nothing the window reads or writes lands in
        // the real data folder.
        AppPaths::setDataFolderOverride (dir.file ("data"));
        ToolHost host;
        host.preselected = [] { return juce::JSON::parse (R"({"ok":true,"filePath":"/m/a.flac","title":"A","artist":"B","album":"C","isPlaying":true})"); };
        // Records each path that is asked for and knows just one library file; other paths are
        // reported as not found. It captures the rig, which must therefore outlive the window.
        host.playLibraryFile = [this] (const juce::String& p) { played = p; return p == "/m/a.flac"; };
        EXPECT_TRUE (dir.file ("tools/mytool").createDirectory());
        window = std::make_unique<ToolWindow> ("mytool", dir.file ("tools/mytool"), host);
        window->setSize (800, 600);
        view = new ToolWindow::ToolWebView (*window, "mytool", false);
        window->webView = view;
        // Ownership passes to the window here. The false keeps the window at the size set above
        // instead of fitting it to the view.
        window->setContentOwned (view, false);
    }
    ~ToolRig()
    {
        // The window goes first, while the data folder still points into the temporary directory.
        window.reset();
        korvotest::restoreBinaryDataFolder();
    }
    korvotest::NativeAnswer call (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        return korvotest::callNative (view->getOptions(), name, args);
    }
};

TEST (ToolWindowNatives, LyricsSettingsPlayAndPreselected)
{
    ToolRig rig;
    const auto music = rig.dir.file ("music");
    ASSERT_TRUE (music.createDirectory());
    ASSERT_TRUE (music.getChildFile ("Song.qrc").replaceWithText ("q"));
    ASSERT_TRUE (music.getChildFile ("Song.lrc").replaceWithText ("l"));
    ASSERT_TRUE (music.getChildFile ("Song.ttml").createDirectory()); // a folder is no lyrics file
    const auto audio = music.getChildFile ("Song.flac").getFullPathName();
    // The answer lists .lrc before .qrc although the .qrc file was written first, so the order
    // does not come from file creation.
    EXPECT_EQ (korvotest::json (rig.call ("toolHasLyric", { audio, "Song" }).value), korvotest::json (juce::JSON::parse (R"({"exists":[".lrc",".qrc"]})")));
    // A name with a path in it finds nothing, so a page cannot use this native to look into other
    // folders. A call without a name also gets an empty list rather than an error.
    EXPECT_EQ (korvotest::json (rig.call ("toolHasLyric", { audio, "../Song" }).value), korvotest::json (juce::JSON::parse (R"({"exists":[]})")));
    EXPECT_EQ (korvotest::json (rig.call ("toolHasLyric", { audio }).value), korvotest::json (juce::JSON::parse (R"({"exists":[]})")));

    EXPECT_EQ (korvotest::json (rig.call ("toolGetSettings").value), "{}");
    // A key without a value is answered with true but stores nothing, as the unchanged settings on
    // the next line show.
    EXPECT_TRUE ((bool) rig.call ("toolSetSetting", { "volume" }).value);
    EXPECT_EQ (korvotest::json (rig.call ("toolGetSettings").value), "{}");
    EXPECT_TRUE ((bool) rig.call ("toolSetSetting", { juce::var ("volume"), juce::var (0.5) }).value);
    EXPECT_EQ (korvotest::json (rig.call ("toolGetSettings").value), korvotest::json (juce::JSON::parse (R"({"volume":0.5})")));

    EXPECT_EQ ((bool) rig.call ("toolGetPreselected").value["isPlaying"], true);
    // The host is asked and says no, which gives an error text; the empty path further down gets a
    // bare failure without one.
    EXPECT_EQ (korvotest::json (rig.call ("toolPlayFileByPath", { "/m/zzz.flac" }).value),
               korvotest::json (juce::JSON::parse (R"({"ok":false,"error":"not in library"})")));
    EXPECT_TRUE ((bool) rig.call ("toolPlayFileByPath", { "/m/a.flac" }).value["ok"]);
    EXPECT_EQ (rig.played, "/m/a.flac");
    EXPECT_EQ (korvotest::json (rig.call ("toolPlayFileByPath", { "" }).value), korvotest::json (juce::JSON::parse (R"({"ok":false})")));
    // Downloads go only into a folder picked on the page.
    ToolPaths::clearPickedFoldersForTests();
    // No folder is picked at this point, so the download is turned away on its destination before
    // the link matters.
    const auto refusedDownload = rig.call ("llmTorrentDownload", { rig.dir.file ("nowhere").getFullPathName(), "magnet:?xt=urn:btih:00" }).value;
    EXPECT_TRUE (refusedDownload["error"].toString().startsWith ("destination must be a folder the user picked")) << korvotest::json (refusedDownload);
}

TEST (ToolWindowNatives, SavesOnlyWherePickedAndWholeFiles)
{
    ToolRig rig;
    ToolPaths::clearPickedFoldersForTests();
    const auto picked = rig.dir.file ("picked");
    ASSERT_TRUE (picked.createDirectory());
    const auto outside = rig.dir.file ("outside.txt");
    // Nothing has been picked yet, so even a plain file in an existing folder is refused, and no
    // token is given out.
    auto refused = rig.call ("toolSaveBegin", { outside.getFullPathName() }).value;
    EXPECT_EQ (korvotest::json (refused), korvotest::json (ChunkedFileSaver::errorVar ("InvalidTargetPath: " + outside.getFullPathName())));

    ToolPaths::addPickedFolder (picked);
    const auto target = picked.getChildFile ("result.txt");
    const auto begun = rig.call ("toolSaveBegin", { target.getFullPathName() }).value;
    const auto token = begun["token"].toString();
    ASSERT_TRUE (token.startsWith ("save")) << korvotest::json (begun);
    EXPECT_TRUE ((bool) rig.call ("toolSaveAppend", { token, juce::Base64::toBase64 ("abc", 3) }).value["ok"]);
    const auto done = rig.call ("toolSaveFinish", { token }).value;
    // The path goes through the JSON writer so that its special characters are escaped. The tool's
    // finish reports the size, here the 3 bytes of "abc".
    EXPECT_EQ (korvotest::json (done), korvotest::json (juce::JSON::parse (
                                           "{\"ok\":true,\"path\":" + juce::JSON::toString (target.getFullPathName()) + ",\"bytes\":3}")));
    EXPECT_EQ (target.loadFileAsString(), "abc");
    // The finished session is gone, so a second finish fails and leaves the file as it is.
    const auto missing = rig.call ("toolSaveFinish", { token }).value;
    EXPECT_EQ (missing["error"].toString(), "SaveSessionMissing");
    EXPECT_FALSE ((bool) rig.call ("toolSaveAbort", { "save99" }).value["ok"]);
    ToolPaths::clearPickedFoldersForTests();
}

// A downloaded tool shows in the file manager only what the user gave it: its own folder and the
// folders picked on its page, links followed; nothing else on the disk, however the page names it.
TEST (ToolWindowNatives, RevealsOnlyItsOwnAndPickedFolders)
{
    ToolRig rig;
    ToolPaths::clearPickedFoldersForTests();
    juce::Array<juce::File> revealed;
    // Replaces the real launchers with a recorder, so no file manager opens and the test can count
    // the calls. It refers to a local array and has to be taken out again before the test ends.
    WebViewPageSetup::setLaunchers ({ [] (const juce::URL&) { return true; }, [&] (const juce::File& f) { revealed.add (f); } });

    const auto picked = rig.dir.file ("picked"), secret = rig.dir.file ("secret.txt");
    ASSERT_TRUE (picked.createDirectory());
    ASSERT_TRUE (picked.getChildFile ("out.txt").replaceWithText ("o"));
    ASSERT_TRUE (secret.replaceWithText ("s"));
    ASSERT_TRUE (rig.dir.file ("tools/mytool/index.html").replaceWithText ("<p>"));
    // Puts a link to the secret file inside the picked folder, a path that looks allowed until the
    // link is followed.
    ASSERT_TRUE (secret.createSymbolicLink (picked.getChildFile ("link"), true));
    ToolPaths::addPickedFolder (picked);

    const struct
    {
        juce::String path;
        bool shown;
    } cases[] = {
        { picked.getChildFile ("out.txt").getFullPathName(), true },
        { rig.dir.file ("tools/mytool/index.html").getFullPathName(), true },
        { secret.getFullPathName(), false },
        { picked.getFullPathName() + "/../secret.txt", false },
        { picked.getChildFile ("link").getFullPathName(), false },
        { "/etc/passwd", false },
    };
    for (const auto& c : cases)
    {
        revealed.clear();
        // The native answers true whether or not it showed anything, so a refusal can be seen only
        // from the recorder, and the page learns nothing from the answer.
        EXPECT_TRUE ((bool) rig.call ("toolRevealPath", { c.path }).value) << c.path;
        EXPECT_EQ (revealed.size(), c.shown ? 1 : 0) << c.path;
    }
    WebViewPageSetup::setLaunchers ({});
    ToolPaths::clearPickedFoldersForTests();
}

// A tool's .torrent link is fetched as every page fetch is: a loopback server (another program's,
// or the player's own) is never asked, and nothing it would answer is written into the picked folder.
TEST (ToolWindowNatives, TorrentLinksNeverReachLoopbackServers)
{
    ToolRig rig;
    ToolPaths::clearPickedFoldersForTests();
    korvotest::StreamServer server;
    ASSERT_TRUE (server.start());
    korvotest::StreamRoute route;
    // A small bencoded dictionary of exactly 14 bytes, served in full, so that a request which did
    // get through would receive an answer and not fail for some other reason.
    route.body = juce::MemoryBlock ("d8:announce0:e", 14);
    route.contentType = "application/x-bittorrent";
    route.sendContentLength = true;
    server.setRoute ("/x.torrent", route);
    const auto picked = rig.dir.file ("picked");
    ASSERT_TRUE (picked.createDirectory());
    ToolPaths::addPickedFolder (picked);

    // The call returns a task id straight away even though the link will be refused; the refusal
    // appears later in the task's status.
    const auto started = rig.call ("llmTorrentDownload", { picked.getFullPathName(), server.url ("/x.torrent") }).value;
    const auto key = started["taskId"].toString();
    ASSERT_TRUE (key.isNotEmpty()) << korvotest::json (started);
    juce::var status;
    // Polls until the state is no longer "fetching". The message loop has to run meanwhile, and
    // the last status is kept for the checks below.
    const bool ended = korvotest::runMessageLoopUntil ([&]
    {
        status = rig.call ("llmTorrentStatus", { key }).value;
        return status["state"].toString() != "fetching";
    }, 30000);
    // Cancelled before the checks, so a task that is still fetching after the timeout does not run
    // on into other tests.
    rig.call ("llmTorrentCancel", { key });
    EXPECT_TRUE (ended) << korvotest::json (status);
    EXPECT_EQ (status["state"].toString(), "failed") << korvotest::json (status);
    EXPECT_TRUE (status["error"].toString().contains (WebViewPageSetup::peerRefusedError)) << korvotest::json (status);
    // The failed state alone would not show this: the server must not have received even one
    // request for the file.
    EXPECT_EQ (server.requestCount ("/x.torrent"), 0);
    EXPECT_EQ (picked.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    ToolPaths::clearPickedFoldersForTests();
}
} // namespace
