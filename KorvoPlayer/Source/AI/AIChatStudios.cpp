// The chat view's project studios (skins, wallpapers and tools: save from the model's files and
// a scaffold, build, apply, preview) and the command, npm and development-server natives of
// workspace projects, over the agent tools' runner, build pipeline and server manager.
#include "AI/AIChatWindow.h"

#include "AI/ChatNativeArgs.h"
#include "AI/AIChatWindowScaffold.h"
#include "Utils/AssetsManager.h"
#include "Utils/ConfinedFolder.h"
#include "Utils/LogLine.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"
#include "Web/WebViewPageSetup.h"

#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace W = WebViewPageSetup;
namespace C = korvo::confined;
using Scaffold = AIChatWindowScaffold;

namespace aichatstudio_detail
{
// Text files of the studios are stored exactly as written: rewriting line breaks breaks scripts.
// Every file of a project is found from the project folder opened once: a link the model or an
// import left in it is never followed out of it. Empty when written, else what went wrong.
juce::String writeText (const C::Root& project, const juce::String& rel, const juce::String& text)
{
    juce::String error;
    const auto* utf8 = text.toRawUTF8();
    if (C::writeFile (project, rel, utf8, std::strlen (utf8), error))
        return {};
    return error.isNotEmpty() ? error : "write failed: " + rel;
}

bool isFile (const C::Root& project, const juce::String& rel)
{
    struct stat st {};
    return C::statOf (project, rel, st) && S_ISREG (st.st_mode);
}

// A project file as text; empty when it is missing, too large or reached through a link out.
juce::String readText (const C::Root& project, const juce::String& rel)
{
    juce::MemoryBlock bytes;
    if (! C::readFile (project, rel, bytes, 16 * 1024 * 1024))
        return {};
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

// Removes a file of the project (a link as itself); folders are left.
void removeFile (const C::Root& project, const juce::String& rel)
{
    const auto e = project.locate (rel, false);
    struct stat st {};
    if (e.ok() && ! e.name.empty() && ::fstatat (e.folder.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISDIR (st.st_mode))
        ::unlinkat (e.folder.get(), e.name.c_str(), 0);
}

bool makeFolder (const C::Root& project, const juce::String& rel)
{
    const auto e = project.locate (rel, true, true);
    if (! e.ok())
        return false;
    struct stat st {};
    if (e.name.empty() || (::fstatat (e.folder.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (st.st_mode)))
        return true;
    return ::mkdirat (e.folder.get(), e.name.c_str(), 0777) == 0;
}

// The model's package.json over the scaffold's, with the scaffold's "scripts" kept: the build
// runs those scripts, so the model must not swap them for commands of its own.
juce::String mergeKeepingScripts (const juce::String& scaffoldText, const juce::String& modelText)
{
    const auto merged = Scaffold::mergePackageJson (scaffoldText, modelText);
    juce::var scaffold, result;
    // The merge gives the model's text itself when it could not read it, nested past any use too.
    juce::String unread;
    if (! korvo::safeio::parseJson (scaffoldText, scaffold, unread) || scaffold.getDynamicObject() == nullptr
        || ! korvo::safeio::parseJson (merged, result, unread) || result.getDynamicObject() == nullptr)
        return (scaffold.getDynamicObject() != nullptr) ? scaffoldText : merged;
    if (scaffold.hasProperty ("scripts"))
        result.getDynamicObject()->setProperty ("scripts", scaffold["scripts"]);
    else
        result.getDynamicObject()->removeProperty ("scripts");
    return juce::JSON::toString (result, false);
}

// The framework's boolean of a page value, as the wallpaper and tool saves read it.
bool looseBool (const juce::var& v)
{
    if (v.isBool())
        return (bool) v;
    if (v.isInt() || v.isInt64() || v.isDouble())
        return (double) v != 0.0;
    const auto t = v.toString().trim();
    return t.getIntValue() != 0 || t.equalsIgnoreCase ("true") || t.equalsIgnoreCase ("yes");
}

bool isCoreSkinFile (const juce::String& rel)
{
    static const juce::StringArray core { "package.json", "vite.config.js", "vite-plugin-korvo.js", "SKILL.md", "src/juce.js",
                                          "src/harness.js", "src/main.jsx", "src/LyricsPane.jsx", "src/lyrics.css" };
    return core.contains (rel) || rel.startsWith ("korvo-");
}

bool isToolModelOwned (const juce::String& rel)
{
    return rel == "index.html" || (rel.startsWith ("src/") && rel != "src/main.jsx" && rel != "src/juce.js");
}

juce::File projectFolder (const juce::File& root, const juce::String& name)
{
    return root.getChildFile (W::sanitizeNowPlayingSkinName (name));
}

// Whether the project has a page to show: its build's, or (a wallpaper) its own index.html.
bool hasEntry (const juce::File& folder, bool entryMayBeUnbuilt)
{
    const C::Root project (folder);
    return isFile (project, "dist/index.html") || (entryMayBeUnbuilt && isFile (project, "index.html"));
}

constexpr const char* buildRunningText = "a project build is still running -- Apply unlocks when it finishes";
} // namespace aichatstudio_detail

namespace AS = aichatstudio_detail;
namespace CA = korvo::chatargs;

juce::File AIChatWindow::ChatWebView::scaffoldFolder (const juce::String& kind)
{
    return AssetsManager::getInstance().getAssetsRoot().getChildFile ("webview").getChildFile (kind + "-scaffold");
}

//==============================================================================
// Build events and the shared build.
void AIChatWindow::ChatWebView::pushBuildEvent (const juce::String& stage, const juce::String& log, const juce::String& root, bool withRoot)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("stage", stage);
    o->setProperty ("log", log);
    if (withRoot)
        o->setProperty ("root", root);
    callPage ("__llmOnSkinBuild", juce::var (o));
}

void AIChatWindow::ChatWebView::saveScaffoldedProject (const juce::String& id, const juce::String& name, const juce::String& filesJson,
                                                       bool forceScaffold, const juce::File& root, const juce::File& scaffold,
                                                       const juce::String& kind, OwnedRule isModelOwned, BeforeWrite beforeWrite)
{
    const auto folder = AS::projectFolder (root, name);
    folder.createDirectory();
    const C::Root project (root, folder.getFileName());
    if (! project.isOpen())
        return rpcReply (id, false, "project folder is not a folder of its own: " + folder.getFullPathName());
    // The project the user made in the studio is theirs to work on with the assistant.
    onWorkspaceFolderPicked (folder);
    juce::String error;
    const auto note = [&error] (const juce::String& failure)
    {
        if (error.isEmpty())
            error = failure;
    };
    juce::var files;
    if (juce::String unread; filesJson.isNotEmpty() && korvo::safeio::parseJson (filesJson, files, unread))
        if (auto* o = files.getDynamicObject())
            for (const auto& p : o->getProperties())
            {
                const auto rel = p.name.toString();
                if (! Scaffold::isSafeSkinRelPath (rel))
                    continue;
                if (beforeWrite)
                    beforeWrite (project, rel);
                if (rel == "package.json")
                    note (AS::writeText (project, rel, AS::mergeKeepingScripts (scaffold.getChildFile ("package.json").loadFileAsString(), p.value.toString())));
                else
                    note (AS::writeText (project, rel, p.value.toString()));
            }
    if (! scaffold.isDirectory())
    {
        rpcReply (id, false, kind + " scaffold missing from assets (assets/webview/" + kind + "-scaffold) -- reinstall the app");
        return;
    }

    std::function<void (const juce::File&, const juce::String&, int)> walk = [&] (const juce::File& from, const juce::String& prefix, int depth)
    {
        if (depth > 32)
            return;
        for (const auto& f : from.findChildFiles (juce::File::findFiles, false, "*"))
        {
            const auto rel = prefix.isEmpty() ? f.getFileName() : prefix + "/" + f.getFileName();
            struct stat st {};
            const bool there = C::statOf (project, rel, st);
            if (! there || (rel != "package.json" && ! (isModelOwned && isModelOwned (rel))))
            {
                juce::MemoryBlock bytes;
                if (f.loadFileAsData (bytes))
                {
                    juce::String failure;
                    if (! C::writeFile (project, rel, bytes.getData(), bytes.getSize(), failure))
                        note (failure);
                }
            }
            else if (rel == "package.json" && forceScaffold && S_ISREG (st.st_mode))
            {
                const auto current = AS::readText (project, rel);
                const auto merged = AS::mergeKeepingScripts (f.loadFileAsString(), current);
                if (merged.isNotEmpty() && ! Scaffold::packageJsonEquivalent (merged, current))
                    note (AS::writeText (project, rel, merged));
            }
        }
        for (const auto& d : from.findChildFiles (juce::File::findDirectories, false, "*"))
        {
            if (d.isSymbolicLink() || Scaffold::isSkippedFolderName (d.getFileName()))
                continue;
            const auto rel = prefix.isEmpty() ? d.getFileName() : prefix + "/" + d.getFileName();
            if (! AS::makeFolder (project, rel))
                note ("a link on the way leads out of the folder: " + rel);
            walk (d, rel, depth + 1);
        }
    };
    walk (scaffold, {}, 0);
    note (AS::writeText (project, korvo::projects::nameFileName, juce::JSON::toString (CA::object ({ { "displayName", name.trim() } }))));
    if (error.isNotEmpty())
        return rpcReply (id, false, error);
    rpcReply (id, true, CA::object ({ { "ok", true }, { "path", folder.getFullPathName() }, { "displayName", name.trim() } }));
}

void AIChatWindow::ChatWebView::runProjectBuild (const juce::String& id, const juce::File& folder)
{
    const auto root = folder.getFullPathName();
    if (! folder.isDirectory())
    {
        pushBuildEvent ("failed", "project not found: " + root, root, true);
        rpcReply (id, false, "project not found");
        return;
    }
    if (! AS::isFile (C::Root (folder), "package.json"))
    {
        pushBuildEvent ("failed", "package.json missing in " + root
                                      + " - the project was saved without its scaffold. Re-save the project in the chat (ask the model to resend), then Build again.",
                        root, true);
        rpcReply (id, false, "package.json missing");
        return;
    }
    if (projectBuildRunning.exchange (true))
    {
        pushBuildEvent ("failed", "another project build is already running", root, true);
        rpcReply (id, false, "another project build is already running");
        return;
    }
    if (devServerManager.getShared()->slots.count (root) > 0)
        devServerManager.stop (folder, {});
    pushBuildEvent ("installing", {}, root, true);
    rpcReply (id, true, juce::var());

    launchBuild (folder, true);
}

// The pipeline on a worker of its own. Its stages reach the page as they come; at the end a
// build that wrote no page is no success, and the lock is freed after the last event.
void AIChatWindow::ChatWebView::launchBuild (const juce::File& folder, bool withRoot)
{
    const auto root = folder.getFullPathName();
    juce::Component::SafePointer<ChatWebView> safeThis (this);
    const auto stop = projectBuildsStop;
    const auto post = [safeThis, root, withRoot] (const juce::String& stage, const juce::String& log)
    {
        juce::MessageManager::callAsync ([safeThis, root, withRoot, stage, log]
        {
            if (safeThis != nullptr)
                safeThis->pushBuildEvent (stage, log, root, withRoot);
        });
    };
    try
    {
        std::thread ([safeThis, folder, post, root, withRoot, stop]
        {
            const bool built = Scaffold::runBuildPipeline (folder, post, stop.get());
            const auto entry = folder.getChildFile ("dist/index.html");
            const bool hasEntry = AS::isFile (C::Root (folder), "dist/index.html");
            juce::MessageManager::callAsync ([safeThis, built, hasEntry, entry, root, withRoot]
            {
                if (safeThis == nullptr)
                    return;
                if (built)
                    safeThis->pushBuildEvent (hasEntry ? "success" : "failed",
                                              hasEntry ? entry.getFullPathName() : juce::String ("build produced no dist/index.html"), root, withRoot);
                safeThis->projectBuildRunning = false;
            });
        }).detach();
    }
    catch (const std::system_error&)
    {
        projectBuildRunning = false;
        pushBuildEvent ("failed", "the build could not be started (no thread)", root, withRoot);
    }
}

//==============================================================================
// Wallpapers and tools.
void AIChatWindow::ChatWebView::saveWallpaperProject (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto name = CA::text (args, 1);
    if (name.isEmpty())
        return rpcReply (id, false, "missing project name");
    // One renderer module: the one just sent replaces any other extension.
    const auto onlyThisRenderer = [] (const C::Root& project, const juce::String& rel)
    {
        if (! rel.startsWith ("src/renderer."))
            return;
        for (const auto* ext : { ".mjs", ".js", ".jsx", ".ts", ".tsx" })
            if ("src/renderer" + juce::String (ext) != rel)
                AS::removeFile (project, "src/renderer" + juce::String (ext));
    };
    saveScaffoldedProject (id, name, CA::text (args, 2), args.size() > 3 && AS::looseBool (args[3]), W::wallpapersRoot(),
                           scaffoldFolder ("wallpaper"), "wallpaper", [] (const juce::String& rel) { return rel.startsWith ("src/renderer."); },
                           onlyThisRenderer);
}

void AIChatWindow::ChatWebView::saveToolProject (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto name = CA::text (args, 1);
    if (name.isEmpty())
        return rpcReply (id, false, "missing project name");
    saveScaffoldedProject (id, name, CA::text (args, 2), args.size() > 3 && AS::looseBool (args[3]), W::toolsRoot(), scaffoldFolder ("tool"),
                           "tool", AS::isToolModelOwned, nullptr);
}

void AIChatWindow::ChatWebView::buildWallpaperProject (const NativeArgs& args)
{
    const auto name = CA::text (args, 1);
    if (name.isEmpty())
        return rpcReply (CA::requestId (args), false, "missing project name");
    runProjectBuild (CA::requestId (args), AS::projectFolder (W::wallpapersRoot(), name));
}

void AIChatWindow::ChatWebView::buildToolProject (const NativeArgs& args)
{
    const auto name = CA::text (args, 1);
    if (name.isEmpty())
        return rpcReply (CA::requestId (args), false, "missing project name");
    runProjectBuild (CA::requestId (args), AS::projectFolder (W::toolsRoot(), name));
}

// Wallpaper windows and tool windows do not exist in this build yet: without the player's
// callback the page learns that nothing was shown, instead of a success.
void AIChatWindow::ChatWebView::showBuiltProject (const NativeArgs& args, const juce::File& kindRoot, bool entryMayBeUnbuilt,
                                                  const std::function<juce::String (const juce::String&)>& show)
{
    const auto id = CA::requestId (args);
    const auto name = CA::text (args, 1);
    if (name.isEmpty())
        return rpcReply (id, false, "missing project name");
    if (projectBuildRunning.load())
        return rpcReply (id, false, AS::buildRunningText);
    const auto folder = AS::projectFolder (kindRoot, name);
    if (! AS::hasEntry (folder, entryMayBeUnbuilt))
        return rpcReply (id, false, "no build output yet -- press Build first");
    if (show == nullptr)
        return rpcReply (id, false, "not available");
    const auto refused = show (name);
    if (refused.isNotEmpty())
        return rpcReply (id, false, refused);
    rpcReply (id, true, CA::object ({ { "ok", true } }));
}

void AIChatWindow::ChatWebView::applyWallpaper (const NativeArgs& args)
{
    showBuiltProject (args, W::wallpapersRoot(), true, onApplyWallpaper);
}

void AIChatWindow::ChatWebView::openToolProject (const NativeArgs& args)
{
    showBuiltProject (args, W::toolsRoot(), false, onOpenToolWindow);
}

//==============================================================================
// The now-playing skin studio.
void AIChatWindow::ChatWebView::saveSkinProject (const NativeArgs& args)
{
    const auto name = CA::text (args, 0);
    const auto filesJson = CA::text (args, 1);
    const bool force = args.size() > 2 && args[2].isBool() && (bool) args[2];
    const auto folder = AS::projectFolder (W::nowPlayingSkinsRoot(), name);
    korvo::logLine ("[skin-save] name=\"" + name + "\" dir=" + folder.getFullPathName() + " filesJson=" + juce::String (filesJson.length())
                    + " chars forceScaffold=" + (force ? "true" : "false"));
    juce::String error;
    const auto finish = [&]
    {
        korvo::logLine ("[skin-save] done: ok=" + juce::String (error.isEmpty() ? "1" : "0") + (error.isNotEmpty() ? " error=" + error : juce::String())
                        + " dir_exists=" + (folder.isDirectory() ? "1" : "0"));
        auto* o = new juce::DynamicObject();
        o->setProperty ("ok", error.isEmpty());
        o->setProperty ("path", folder.getFullPathName());
        if (error.isNotEmpty())
            o->setProperty ("error", error);
        callPage ("__llmOnSkinSaved", juce::var (o));
    };
    juce::var files;
    if (juce::String unread; ! korvo::safeio::parseJson (filesJson, files, unread) || files.getDynamicObject() == nullptr)
    {
        error = "invalid files json";
        korvo::logLine ("[skin-save] FAILED: " + error + " (head: " + filesJson.substring (0, 120) + ")");
        return finish();
    }
    if (! folder.createDirectory() && ! folder.isDirectory())
    {
        error = "cannot create skin directory";
        korvo::logLine ("[skin-save] FAILED: " + error);
        return finish();
    }
    const C::Root project (W::nowPlayingSkinsRoot(), folder.getFileName());
    if (! project.isOpen())
    {
        error = "skin directory is not a folder of its own";
        korvo::logLine ("[skin-save] FAILED: " + error);
        return finish();
    }
    onWorkspaceFolderPicked (folder);
    const bool newProject = ! Scaffold::dirHasAnyFile (folder);
    const auto scaffold = Scaffold::loadSkinScaffold();
    const auto scaffoldText = [&scaffold] (const juce::String& rel)
    {
        for (const auto& f : scaffold)
            if (f.relPath == rel)
                return f.content;
        return juce::String();
    };
    for (const auto& p : files.getDynamicObject()->getProperties())
    {
        const auto rel = p.name.toString();
        if (! Scaffold::isSafeSkinRelPath (rel))
        {
            error = "unsafe path: " + rel;
            break;
        }
        const auto text = rel == "package.json" ? AS::mergeKeepingScripts (scaffoldText ("package.json"), p.value.toString()) : p.value.toString();
        if (const auto failure = AS::writeText (project, rel, text); failure.isNotEmpty())
        {
            error = failure;
            break;
        }
    }
    if (error.isNotEmpty())
    {
        korvo::logLine ("[skin-save] write loop failed: " + error);
        return finish();
    }
    if (scaffold.isEmpty())
    {
        error = "skin scaffold missing from assets (assets/webview/skin-scaffold)";
        korvo::logLine ("[skin-save] FAILED: " + error);
        return finish();
    }
    for (const auto& entry : scaffold)
    {
        const bool core = AS::isCoreSkinFile (entry.relPath);
        juce::String text;
        if (! AS::isFile (project, entry.relPath))
        {
            if (! core && ! newProject)
                continue;
            text = entry.content;
        }
        else if (core && force)
        {
            if (entry.relPath == "package.json")
            {
                const auto current = AS::readText (project, entry.relPath);
                const auto merged = AS::mergeKeepingScripts (entry.content, current);
                if (merged.isEmpty() || Scaffold::packageJsonEquivalent (merged, current))
                    continue;
                text = merged;
            }
            else
            {
                text = entry.content;
            }
        }
        else
        {
            continue;
        }
        if (const auto failure = AS::writeText (project, entry.relPath, text); failure.isNotEmpty())
        {
            error = "scaffold write failed: " + failure;
            break;
        }
    }
    finish();
}

void AIChatWindow::ChatWebView::buildSkinProject (const NativeArgs& args)
{
    const auto folder = AS::projectFolder (W::nowPlayingSkinsRoot(), CA::text (args, 0));
    const auto root = folder.getFullPathName();
    if (! folder.isDirectory())
        return pushBuildEvent ("failed", "skin project not found: " + root, root, false);
    if (projectBuildRunning.exchange (true))
        return pushBuildEvent ("failed", "another skin build is already running", root, false);
    if (devServerManager.getShared()->slots.count (root) > 0)
        devServerManager.stop (folder, {});

    launchBuild (folder, false);
}

void AIChatWindow::ChatWebView::applySkinProject (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto name = CA::text (args, 1);
    if (name.isEmpty())
        return rpcReply (id, false, "missing project name");
    if (projectBuildRunning.load())
        return rpcReply (id, false, AS::buildRunningText);
    const auto folder = AS::projectFolder (W::nowPlayingSkinsRoot(), name);
    if (! folder.isDirectory())
        return rpcReply (id, false, "skin project not found: " + folder.getFullPathName());
    const auto entry = W::findNowPlayingSkinEntry (folder);
    if (entry == juce::File() || ! entry.existsAsFile())
        return rpcReply (id, false, "no build output yet -- press Build first");
    storeSetting ("nowPlayingSkinPath", folder.getFullPathName());
    W::bumpNowPlayingSkinReloadNonce();
    rpcReply (id, true, CA::object ({ { "ok", true }, { "entry", entry.getFullPathName() } }));
    if (onShowNowPlaying)
        onShowNowPlaying();
}

void AIChatWindow::ChatWebView::previewSkinProject (const NativeArgs& args)
{
    const auto folder = AS::projectFolder (W::nowPlayingSkinsRoot(), CA::text (args, 0));
    if (folder.isDirectory())
        devServerManager.start (folder, true, {});
    else if (const auto& shared = devServerManager.getShared(); shared->alive.load() && shared->emit)
        shared->emit (folder.getFullPathName(), "failed", {}, "skin project not found: " + folder.getFullPathName());
}

void AIChatWindow::ChatWebView::stopSkinPreview()
{
    devServerManager.stopAll();
}

void AIChatWindow::ChatWebView::getSkinStatus()
{
    const auto path = setting ("nowPlayingSkinPath").trim();
    const bool valid = path.isNotEmpty() && W::isValidNowPlayingSkinTarget (userPath (path));
    juce::String entry;
    if (valid)
    {
        const auto found = W::findNowPlayingSkinEntry (userPath (path));
        entry = found.existsAsFile() ? found.getFullPathName() : userPath (path).getFullPathName();
    }
    callPage ("__llmOnSkinStatus", CA::object ({ { "path", path }, { "usingDefault", path.isEmpty() }, { "valid", valid }, { "entry", entry } }));
}

void AIChatWindow::ChatWebView::devServerEvent (const juce::String& root, const juce::String& stage, const juce::String& url,
                                                const juce::String& log)
{
    if (shuttingDown.load() || ! canPush())
        return;
    // A page that has not beaten for 30 s while it shows is taken to be hung: no more work for it.
    if (pageLooksHung())
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("root", root);
    o->setProperty ("stage", stage);
    if (url.isNotEmpty())
        o->setProperty ("url", url);
    if (log.isNotEmpty())
        o->setProperty ("log", log);
    callPage ("__llmOnSkinPreview", juce::var (o));
}

//==============================================================================
// Commands and npm tasks.
void AIChatWindow::ChatWebView::runCommand (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto rootText = CA::text (args, 1);
    const auto command = CA::text (args, 2).trim();
    const bool background = args.size() > 3 && args[3].isBool() && (bool) args[3];
    const auto timeout = AgentCommandRunner::clampTimeout (args.size() > 4 ? args[4] : juce::var());
    juce::File folder;
    if (! resolveOrRefuse (id, rootText, {}, folder))
        return;
    if (! folder.isDirectory())
        return rpcReply (id, false, "project directory not found: " + folder.getFullPathName());
    juce::String error;
    if (! commandRunner.isCommandAllowed (command, rootText, error))
        return rpcReply (id, false, error);
    const auto handle = commandRunner.start (command, folder, id, background, timeout);
    // A background command answered with its handle already; the model stops it by that.
    if (handle.isNotEmpty() && ! background && id.isNotEmpty())
        toolCancels[id] = [this, handle] { commandRunner.cancel (handle); };
}

void AIChatWindow::ChatWebView::taskOutput (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto handle = CA::text (args, 1);
    const auto status = commandRunner.status (handle);
    if (status.isVoid())
        return rpcReply (id, false, "unknown task handle: " + handle);
    rpcReply (id, true, status);
}

void AIChatWindow::ChatWebView::taskStop (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto handle = CA::text (args, 1);
    if (! commandRunner.cancel (handle))
        return rpcReply (id, false, "unknown task handle: " + handle);
    rpcReply (id, true, CA::object ({ { "ok", true } }));
}

void AIChatWindow::ChatWebView::runNpm (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto task = CA::text (args, 2).trim();
    juce::File folder;
    juce::String error;
    if (! resolveWorkspaceFile (CA::text (args, 1), {}, folder, error))
        return rpcReply (id, false, error);
    if (! folder.isDirectory())
        return rpcReply (id, false, "project directory not found: " + folder.getFullPathName());
    juce::String command;
    if (task == "install")
        command = "npm install --no-audit --no-fund --loglevel=error";
    else if (task == "build")
        command = "npm run build";
    else if (task.startsWith ("run:"))
    {
        const auto name = task.substring (4);
        if (name.isEmpty() || ! name.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.:_"))
            return rpcReply (id, false, "invalid script name: " + name);
        const auto project = openConfined (folder);
        if (! AS::isFile (*project, "package.json"))
            return rpcReply (id, false, "no package.json in project root");
        juce::var package;
        juce::String readError;
        korvo::safeio::parseJson (AS::readText (*project, "package.json"), package, readError);
        const auto scripts = package["scripts"];
        if (scripts.getDynamicObject() == nullptr || ! scripts.hasProperty (name))
            return rpcReply (id, false, "script not found in package.json: " + name);
        if (name == "dev")
            return rpcReply (id, false, "use dev-server controls for the dev script");
        command = "npm run " + name;
    }
    else
    {
        return rpcReply (id, false, "unsupported task (use install | build | run:<script>): " + task);
    }
    if (npmTaskBusy.exchange (true))
        return rpcReply (id, false, juce::String::fromUTF8 ("another npm task is still running in the host \xe2\x80\x94 wait for it to finish before starting a new one (poll the same task instead of retrying)"));

    juce::Component::SafePointer<ChatWebView> safeThis (this);
    // The chat's Stop and the window's close end the task, also while it still starts.
    auto stop = std::make_shared<std::atomic<bool>> (false);
    try
    {
        std::thread ([safeThis, id, folder, task, command, stop]() mutable
        {
            int timeoutMs = Scaffold::buildTimeoutMs;
            if (task == "install")
            {
                Scaffold::healDependencyResidue (folder);
                command = Scaffold::dependencyInstallCommand (false);
                timeoutMs = Scaffold::quickInstallTimeoutMs;
            }
            const auto result = Scaffold::runShellCommand (folder, command, timeoutMs, stop.get());
            juce::String note;
            if (task == "install" && result.ok && ! stop->load())
            {
                const auto repair = Scaffold::repairNativeDepsIfNeeded (folder, stop.get());
                if (repair.repaired)
                    note = repair.ok ? juce::String ("[host] vite native deps were broken; removed node_modules + package-lock.json and reinstalled ok")
                                     : "[host] vite native deps STILL BROKEN after reinstall:\n" + repair.log;
            }
            auto log = note.isEmpty() ? result.output : note + "\n" + result.output;
            if (log.length() > 16000)
                log = log.getLastCharacters (16000);
            juce::MessageManager::callAsync ([safeThis, id, ok = result.ok, log]
            {
                if (safeThis == nullptr)
                    return;
                safeThis->npmTaskBusy = false;
                safeThis->rpcReply (id, true, CA::object ({ { "ok", ok }, { "log", log } }));
            });
        }).detach();
        if (id.isNotEmpty())
            toolCancels[id] = [stop] { stop->store (true); };
    }
    catch (const std::system_error&)
    {
        npmTaskBusy = false;
        rpcReply (id, false, "the npm task could not be started (no thread)");
    }
}

void AIChatWindow::ChatWebView::getNpmRegistry (const NativeArgs& args)
{
    rpcReply (CA::requestId (args), true, CA::object ({ { "registry", Scaffold::npmRegistryOverride() } }));
}

void AIChatWindow::ChatWebView::setNpmRegistry (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto url = CA::text (args, 1).trim();
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    if (settings == nullptr)
        return rpcReply (id, false, "settings store unavailable");
    if (url.isNotEmpty() && ! Scaffold::isSafeRegistryUrl (url))
        return rpcReply (id, false, "invalid registry URL (want http(s):// + URL-safe chars): " + url);
    if (url.isEmpty())
        settings->removeValue ("npmRegistry");
    else
        settings->setValue ("npmRegistry", url);
    settings->saveIfNeeded();
    rpcReply (id, true, CA::object ({ { "registry", Scaffold::npmRegistryOverride() } }));
}

void AIChatWindow::ChatWebView::devStart (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto rootText = CA::text (args, 1);
    const bool openExternal = args.size() > 2 && args[2].isBool() && (bool) args[2];
    korvo::logLine ("[dev-server] llmDevStart: root=" + rootText + " openExternal=" + (openExternal ? "true" : "false"));
    juce::File folder;
    juce::String error;
    if (! resolveWorkspaceFile (rootText, {}, folder, error))
    {
        korvo::logLine ("[dev-server] llmDevStart rejected: " + error);
        return rpcReply (id, false, error);
    }
    if (! folder.isDirectory())
    {
        korvo::logLine ("[dev-server] llmDevStart root not a directory: " + folder.getFullPathName());
        return rpcReply (id, false, "project directory not found: " + folder.getFullPathName());
    }
    // Until the server answers, the chat's Stop ends it, also while it still starts; an answer
    // given at once takes this out again.
    if (id.isNotEmpty())
        toolCancels[id] = [this, folder] { devServerManager.stop (folder, {}); };
    devServerManager.start (folder, openExternal, id);
}

void AIChatWindow::ChatWebView::devStop (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    juce::File folder;
    juce::String error;
    if (! resolveWorkspaceFile (CA::text (args, 1), {}, folder, error))
        return rpcReply (id, false, error);
    devServerManager.stop (folder, id);
}
