// The assistant's workspaces: the path gate against every native that takes a root, granted
// folders, listing, search, read and write, file operations at their limits, download and fetch
// against the loopback fake, user files, checkpoints, packaging and the store upload behind a
// fake store; and a workspace page in the real page host reaching no native.
#include "WorkspaceRig.h"
#include "AI/ProjectPackaging.h"
#include "AI/WorkspaceSearch.h"
#include "Audio/StreamServer.h"
#include "Support/LlmTestKit.h"
#include "Support/FileSizeLimit.h"
#include "Support/LongFileNames.h"
#include "Library/MusicLibrary.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/HttpClient.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Web/WebViewPageSetup.h"

#include <sys/stat.h>

namespace aiworkspacetest
{
//==============================================================================
// The gate: one table of hostile roots and paths against every native that takes a root.
TEST (WorkspaceGate, EveryNativeRefusesTheSameWay)
{
    Rig r;
    writeBytes (r.outside.getChildFile ("secret.txt"), "keep me");
    writeBytes (r.workspace.getChildFile ("a.txt"), "inside");
    r.workspace.getParentDirectory().getChildFile ("proj").createDirectory(); // same name, other case, not granted
    ASSERT_EQ (0, ::symlink (r.outside.getFullPathName().toRawUTF8(), r.workspace.getChildFile ("linkdir").getFullPathName().toRawUTF8()));
    ASSERT_EQ (0, ::symlink (r.outside.getChildFile ("secret.txt").getFullPathName().toRawUTF8(),
                             r.workspace.getChildFile ("linkfile").getFullPathName().toRawUTF8()));
    const auto before = treeDigest (r.outside);
    const auto lower = r.workspace.getParentDirectory().getChildFile ("proj").getFullPathName();
    const auto link = r.workspace.getChildFile ("linkdir").getFullPathName();

    struct Case
    {
        const char* name;
        juce::String root, rel, error;
    };
    const juce::String escapes = "path escapes workspace root";
    const Case cases[] = {
        { "blank root", "   ", "a.txt", "workspace root is empty" },
        { "other letter case", lower, "a.txt", "workspace root not allowed: " + lower },
        { "root that is a link out", link, "secret.txt", "workspace root not allowed: " + link },
        { "folder never granted", r.outside.getFullPathName(), "secret.txt", "workspace root not allowed: " + r.outside.getFullPathName() },
        { "absolute path", r.ws(), "/etc/passwd", "invalid relative path (use / separators, no leading / or ~): /etc/passwd" },
        { "home", r.ws(), "~/x", "invalid relative path (use / separators, no leading / or ~): ~/x" },
        { "backslash", r.ws(), "a\\..\\b", "invalid relative path (use / separators, no leading / or ~): a\\..\\b" },
        { "dot dot", r.ws(), "sub/../../outside/secret.txt", "invalid relative path (.. segments not allowed): sub/../../outside/secret.txt" },
        { "blank before an absolute path", r.ws(), " " + r.outside.getChildFile ("secret.txt").getFullPathName(), escapes },
        { "dot dot and a blank", r.ws(), ".. ", escapes },
        { "through a linked folder", r.ws(), "linkdir/secret.txt", escapes },
        { "a link to a file outside", r.ws(), "linkfile", escapes },
    };

    struct Native
    {
        const char* name;
        bool rootOnly;
        std::function<juce::Array<juce::var> (const Case&)> args;
        juce::String prefix;
    };
    const Native natives[] = {
        { "llmFsList", false, [] (const Case& c) { return juce::Array<juce::var> { c.root, c.rel, true }; }, {} },
        { "llmSearchCode", false, [] (const Case& c)
          {
              auto* o = new juce::DynamicObject();
              o->setProperty ("query", "keep");
              o->setProperty ("path", c.rel);
              return juce::Array<juce::var> { c.root, juce::JSON::toString (juce::var (o), true) };
          }, {} },
        { "llmFsRead", false, [] (const Case& c) { return juce::Array<juce::var> { c.root, c.rel }; }, {} },
        { "llmFsWrite", false, [] (const Case& c) { return juce::Array<juce::var> { c.root, c.rel, "overwritten" }; }, {} },
        { "llmFsDelete", false, [] (const Case& c) { return juce::Array<juce::var> { c.root, c.rel, true }; }, {} },
        { "llmFsMove", false, [] (const Case& c) { return juce::Array<juce::var> { c.root, c.rel, "moved" }; }, "source " },
        { "llmFsMove", false, [] (const Case& c) { return juce::Array<juce::var> { c.root, "a.txt", c.rel }; }, "destination " },
        { "llmFsCopy", false, [] (const Case& c) { return juce::Array<juce::var> { c.root, c.rel, "copied" }; }, "source " },
        { "llmFsCopy", false, [] (const Case& c) { return juce::Array<juce::var> { c.root, "a.txt", c.rel }; }, "destination " },
        { "llmImportPath", false, [&r] (const Case& c) { return juce::Array<juce::var> { c.root, c.rel, r.workspace.getChildFile ("a.txt").getFullPathName() }; }, {} },
        { "llmDownloadFile", false, [] (const Case& c) { return juce::Array<juce::var> { c.root, c.rel, "http://127.0.0.1:9/x" }; }, {} },
        { "llmPackageProject", true, [&r] (const Case& c) { return juce::Array<juce::var> { c.root, false, r.ws() }; }, {} },
        { "llmUploadProject", true, [] (const Case& c) { return juce::Array<juce::var> { c.root, false }; }, {} },
    };

    for (const auto& c : cases)
    {
        const bool rootCase = c.error.startsWith ("workspace root");
        for (const auto& n : natives)
        {
            if (n.rootOnly && ! rootCase)
                continue;
            SCOPED_TRACE (juce::String (c.name) + " / " + n.name + " " + n.prefix);
            const auto reply = r.call (n.name, n.args (c));
            EXPECT_FALSE (reply.ok);
            // Move and copy check their source first: a bad root is the source's refusal.
            const auto prefix = rootCase && n.prefix == "destination " ? juce::String ("source ") : n.prefix;
            EXPECT_EQ (reply.text(), prefix + c.error);
        }
        // The workspace file route of the page's other origin serves nothing for them.
        const auto encoded = juce::URL::addEscapeChars (c.rel, false).replace ("%2F", "/");
        EXPECT_FALSE (r.view->serveWorkspaceFile ("/wsfile/" + WebViewAssets::base64UrlEncode (c.root) + "/" + encoded).has_value()) << c.name;
    }
    // Checkpoints name the root as sent, trimmed.
    EXPECT_EQ (r.call ("llmCheckpoint", { " " + lower, "list" }).text(), "workspace root not allowed: " + lower);
    EXPECT_EQ (r.call ("llmCheckpoint", { link, "create" }).text(), "workspace root not allowed: " + link);

    // "%2F" decodes to "/" before the gate looks: ".." pieces are still refused.
    const auto token = WebViewAssets::base64UrlEncode (r.ws());
    EXPECT_FALSE (r.view->serveWorkspaceFile ("/wsfile/" + token + "/sub%2F..%2F..%2Foutside%2Fsecret.txt").has_value());
    EXPECT_FALSE (r.view->serveWorkspaceFile ("/wsfile/" + token + "/linkdir%2Fsecret.txt").has_value());
    EXPECT_FALSE (r.view->serveWorkspaceFile ("/wsfile/" + token).has_value());
    EXPECT_TRUE (r.view->serveWorkspaceFile ("/wsfile/" + token + "/a.txt?v=1").has_value());

    EXPECT_EQ (before, treeDigest (r.outside));
    EXPECT_EQ ("keep me", r.outside.getChildFile ("secret.txt").loadFileAsString());
    EXPECT_FALSE (r.outside.getChildFile ("moved").exists());
}

// A command running in the workspace can swap a folder on the path for a link between the gate's
// look and the native's act. Each case makes that swap from inside the gate's hook and checks
// that nothing outside the workspace is written, read, moved, removed or copied in; a link that
// stays inside still works.
TEST (WorkspaceGate, AFolderSwappedForALinkAfterTheGateLeadsNowhereOutside)
{
    Rig r;
    korvotest::StreamServer server;
    ASSERT_TRUE (server.start());
    server.setRoute ("/x.bin", korvotest::answerRoute ("downloaded", "application/octet-stream"));
    r.allowedPorts = { server.getPort() };

    enum class Swap
    {
        folderOut,  // P/d becomes a link to the folder outside
        subOut,     // P/d/sub becomes a link to a folder outside
        fileOut,    // P/d/f.txt becomes a link to the file outside
        folderIn,   // P/d becomes a link to P/e, inside
        folderInByAbsolutePath, // the same link, naming P/e by its full path
        folderInClimbing,       // the same link, as "../P/e"
        folderOutClimbing,      // P/d becomes a link climbing out with ".."
    };
    struct Case
    {
        const char* native;
        Swap swap;
        const char* trigger; // the checked path after which the swap happens
        juce::StringArray args; // "P" stands for the case's folder
        bool ok;
        juce::String expected; // the error; for a success, what the check below looks at
    };
    const juce::String escapes = "path escapes workspace root";
    const Case cases[] = {
        { "llmFsWrite", Swap::folderOut, "P/d/f.txt", { "P/d/f.txt", "written" }, false, escapes },
        { "llmFsWrite", Swap::fileOut, "P/d/f.txt", { "P/d/f.txt", "written" }, false, escapes },
        { "llmFsWrite", Swap::folderIn, "P/d/f.txt", { "P/d/f.txt", "written" }, true, "P/e/f.txt=written" },
        { "llmFsWrite", Swap::folderOut, "P/d/new/f.txt", { "P/d/new/f.txt", "written" }, false, escapes },
        { "llmFsWrite", Swap::folderInByAbsolutePath, "P/d/f.txt", { "P/d/f.txt", "written" }, true, "P/e/f.txt=written" },
        { "llmFsWrite", Swap::folderOutClimbing, "P/d/f.txt", { "P/d/f.txt", "written" }, false, escapes },
        { "llmFsRead", Swap::folderInClimbing, "P/d/f.txt", { "P/d/f.txt" }, true, "content=other inside" },
        { "llmFsRead", Swap::folderOut, "P/d/f.txt", { "P/d/f.txt" }, false, escapes },
        { "llmFsRead", Swap::fileOut, "P/d/f.txt", { "P/d/f.txt" }, false, escapes },
        { "llmFsRead", Swap::folderIn, "P/d/f.txt", { "P/d/f.txt" }, true, "content=other inside" },
        { "llmFsDelete", Swap::folderOut, "P/d/f.txt", { "P/d/f.txt" }, false, escapes },
        { "llmFsDelete", Swap::subOut, "P/d/sub", { "P/d/sub", "true" }, true, "P/d/sub=gone" }, // the link goes, not what it names
        { "llmFsDelete", Swap::folderIn, "P/d/f.txt", { "P/d/f.txt" }, true, "P/e/f.txt=gone" },
        { "llmFsList", Swap::subOut, "P/d/sub", { "P/d/sub", "true" }, false, escapes },
        { "llmFsList", Swap::folderOut, "P/d/sub", { "P/d/sub" }, false, escapes },
        { "llmFsList", Swap::folderIn, "P/d", { "P/d" }, true, "entries=P/d/f.txt" },
        { "llmFsMove", Swap::folderOut, "P/d/f.txt", { "P/d/f.txt", "P/moved.txt" }, false, "source " + escapes },
        { "llmFsMove", Swap::folderOut, "P/d/new.txt", { "P/src.txt", "P/d/new.txt" }, false, "destination " + escapes },
        { "llmFsMove", Swap::folderIn, "P/d/f.txt", { "P/d/f.txt", "P/moved.txt" }, true, "P/moved.txt=other inside" },
        { "llmFsCopy", Swap::fileOut, "P/d/f.txt", { "P/d/f.txt", "P/copy.txt" }, false, "source " + escapes },
        { "llmFsCopy", Swap::folderOut, "P/d/c.txt", { "P/src.txt", "P/d/c.txt" }, false, "destination " + escapes },
        { "llmFsCopy", Swap::folderIn, "P/d", { "P/d", "P/dcopy" }, true, "P/dcopy/f.txt=other inside" },
        { "llmImportPath", Swap::folderOut, "P/d/imp.txt", { "P/d/imp.txt", "@P/src.txt" }, false, escapes },
        { "llmDownloadFile", Swap::folderOut, "P/d/x.bin", { "P/d/x.bin", "url" }, false, escapes },
        { "llmDownloadFile", Swap::fileOut, "P/d/f.txt", { "P/d/f.txt", "url" }, false, escapes },
        { "llmDownloadFile", Swap::folderIn, "P/d/x.bin", { "P/d/x.bin", "url" }, true, "P/e/x.bin=downloaded" },
        { "wsfile", Swap::folderOut, "P/d/f.txt", { "P/d/f.txt" }, false, {} },
        { "wsfile", Swap::fileOut, "P/d/f.txt", { "P/d/f.txt" }, false, {} },
        { "wsfile", Swap::folderIn, "P/d/f.txt", { "P/d/f.txt" }, true, "other inside" },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        const auto p = "c" + juce::String (++index);
        const auto at = [&r, &p] (const juce::String& rel) { return r.workspace.getChildFile (rel.replace ("P", p)); };
        const auto out = r.outside.getChildFile (p);
        SCOPED_TRACE (juce::String (c.native) + " " + c.args.joinIntoString (" ") + " (case " + p + ")");
        writeBytes (at ("P/d/f.txt"), "inside");
        writeBytes (at ("P/d/sub/s.txt"), "inside");
        writeBytes (at ("P/e/f.txt"), "other inside");
        writeBytes (at ("P/src.txt"), "src");
        writeBytes (out.getChildFile ("f.txt"), "secret");
        writeBytes (out.getChildFile ("sub/s.txt"), "secret");
        const auto before = treeDigest (r.outside);

        bool swapped = false;
        const auto trigger = juce::String (c.trigger).replace ("P", p);
        r.view->afterPathPassedGate = [&] (const juce::String& rel)
        {
            if (swapped || rel != trigger)
                return;
            swapped = true;
            const auto link = [] (const juce::String& target, const juce::File& place)
            {
                place.moveFileTo (place.getSiblingFile (place.getFileName() + ".gone"));
                ASSERT_EQ (0, ::symlink (target.toRawUTF8(), place.getFullPathName().toRawUTF8()));
            };
            switch (c.swap)
            {
                case Swap::folderOut: link (out.getFullPathName(), at ("P/d")); break;
                case Swap::subOut: link (out.getChildFile ("sub").getFullPathName(), at ("P/d/sub")); break;
                case Swap::fileOut: link (out.getChildFile ("f.txt").getFullPathName(), at ("P/d/f.txt")); break;
                case Swap::folderIn: link ("e", at ("P/d")); break;
                case Swap::folderInByAbsolutePath: link (at ("P/e").getFullPathName(), at ("P/d")); break;
                case Swap::folderInClimbing: link ("../" + p + "/e", at ("P/d")); break;
                case Swap::folderOutClimbing: link ("../../outside/" + p, at ("P/d")); break;
            }
        };

        juce::Array<juce::var> args { r.ws() };
        for (const auto& a : c.args)
            args.add (a == "url" ? juce::var (server.url ("/x.bin")) : a == "true" ? juce::var (true)
                      : a.startsWith ("@") ? juce::var (at (a.substring (1)).getFullPathName()) : juce::var (a.replace ("P", p)));
        if (juce::String (c.native) == "wsfile")
        {
            const auto served = r.view->serveWorkspaceFile ("/wsfile/" + WebViewAssets::base64UrlEncode (r.ws()) + "/" + args[1].toString());
            EXPECT_EQ (served.has_value(), c.ok);
            if (served && c.ok)
                EXPECT_EQ (juce::String ((const char*) served->data.data(), served->data.size()), c.expected);
        }
        else
        {
            const auto reply = r.call (c.native, args);
            EXPECT_EQ (reply.ok, c.ok) << reply.text();
            if (! c.ok)
                EXPECT_EQ (reply.text(), c.expected);
            else if (c.expected.startsWith ("content="))
                EXPECT_EQ (reply.value["content"].toString(), c.expected.fromFirstOccurrenceOf ("=", false, false));
            else if (c.expected.startsWith ("entries="))
            {
                juce::StringArray paths;
                for (const auto& e : *reply.value["entries"].getArray())
                    paths.add (e["path"].toString());
                EXPECT_EQ (paths.joinIntoString (","), c.expected.fromFirstOccurrenceOf ("=", false, false).replace ("P", p));
            }
            else
            {
                const auto file = at (c.expected.upToFirstOccurrenceOf ("=", false, false));
                const auto want = c.expected.fromFirstOccurrenceOf ("=", false, false);
                if (want == "gone")
                    EXPECT_FALSE (file.exists() || file.isSymbolicLink());
                else
                    EXPECT_EQ (file.loadFileAsString(), want);
            }
        }
        EXPECT_TRUE (swapped);
        EXPECT_EQ (treeDigest (r.outside), before);
        // Nothing from outside was brought in either.
        for (const auto& entry : juce::RangedDirectoryIterator (r.workspace.getChildFile (p), true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
            if (! entry.getFile().isSymbolicLink())
                EXPECT_NE (entry.getFile().loadFileAsString(), "secret") << entry.getFile().getFullPathName();
    }
    r.view->afterPathPassedGate = nullptr;
}

TEST (WorkspaceGate, RootsGrantsAndReveal)
{
    Rig r;
    const auto sub = r.workspace.getChildFile ("sub");
    sub.createDirectory();
    juce::File f;
    juce::String error;
    struct Case
    {
        const char* name;
        juce::String root, rel;
        bool allowed;
        juce::String expected;
    };
    const auto skin = W::nowPlayingSkinsRoot().getChildFile ("s1");
    skin.createDirectory();
    const Case cases[] = {
        { "empty path names the root", r.ws(), "", true, r.ws() },
        { "dot piece, doubled and trailing slash", r.ws(), "./sub//x/", true, sub.getChildFile ("x").getFullPathName() },
        { "subfolder as root", sub.getFullPathName(), "y", true, sub.getChildFile ("y").getFullPathName() },
        { "a studio's project the user never made or granted", skin.getFullPathName(), "index.html", false, {} },
        { "the skins folder itself", W::nowPlayingSkinsRoot().getFullPathName(), "s1/index.html", false, {} },
        { "the wallpapers folder", W::wallpapersRoot().getFullPathName(), "x", false, {} },
        { "the tools folder", W::toolsRoot().getFullPathName(), "x", false, {} },
        { "the data folder itself", AppPaths::getDataFolder().getFullPathName(), "x", false, {} },
        { "a file as root", r.workspace.getChildFile ("none.txt").getFullPathName(), "x", false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.allowed, r.view->resolveWorkspaceFile (c.root, c.rel, f, error)) << error;
        if (c.allowed)
            EXPECT_EQ (f.getFullPathName(), c.expected);
    }

    // A grant is kept once and written at once; a second view reads it back and leaves out a
    // folder that is gone.
    const auto other = r.dir.file ("home/Other");
    other.createDirectory();
    r.view->onWorkspaceFolderPicked (other);
    r.view->onWorkspaceFolderPicked (other);
    r.view->onWorkspaceFolderPicked (juce::File (other.getFullPathName() + "/"));
    EXPECT_EQ (r.view->getWorkspaceRoots().size(), 2);
    juce::var stored;
    ASSERT_TRUE (juce::JSON::parse (r.settings["aiChatWorkspaceRoots"], stored).wasOk());
    EXPECT_EQ (juce::JSON::toString (stored, true), juce::JSON::toString (juce::var (juce::Array<juce::var> { r.ws(), other.getFullPathName() }), true));
    other.deleteRecursively();
    View second (r.engine, r.library);
    second.readSetting = r.view->readSetting;
    second.loadWorkspaceRoots();
    EXPECT_EQ (second.getWorkspaceRoots().size(), 1);
    // A setting that is missing, empty, not JSON or not an array grants nothing; nor does one
    // nested 100,000 levels deep or longer than any list of folders (with a folder that is
    // there at its head), which is not read and says why in the log.
    const auto there = r.dir.file ("home/There");
    ASSERT_TRUE (there.createDirectory());
    juce::StringArray paths { juce::JSON::toString (there.getFullPathName()) };
    for (int i = 0; i < 20000; ++i)
        paths.add (juce::JSON::toString (r.dir.file ("home/gone/folder number " + juce::String (i)).getFullPathName()));
    struct Setting { juce::String text; const char* logged; };
    const Setting settings[] = {
        { "", {} }, { "   ", {} }, { "[\"", {} }, { "{\"a\": 1}", {} }, { "\"/tmp\"", {} }, { "null", {} }, { "[]", {} },
        { "[" + juce::String::repeatedString ("[", 100000) + juce::JSON::toString (there.getFullPathName())
              + juce::String::repeatedString ("]", 100000) + "]", "nested deeper than" },
        { "[" + paths.joinIntoString (",") + "]", "over the limit of" },
    };
    for (const auto& c : settings)
    {
        SCOPED_TRACE (c.text.substring (0, 40));
        View fresh (r.engine, r.library);
        const auto before = fresh.getWorkspaceRoots().size(); // what the shared settings gave it
        fresh.readSetting = [text = c.text] (const juce::String&) { return text; };
        korvotest::MemoryLog log;
        fresh.loadWorkspaceRoots();
        EXPECT_EQ (fresh.getWorkspaceRoots().size(), before);
        if (c.logged != nullptr)
            EXPECT_TRUE (log.take().contains (c.logged));
    }

    // Reveal: inside a workspace only.
    writeBytes (r.workspace.getChildFile ("shown.txt"), "x");
    EXPECT_TRUE (r.view->canRevealPath (r.workspace.getChildFile ("shown.txt")));
    EXPECT_TRUE (r.view->canRevealPath (r.workspace.getChildFile ("missing.txt")));
    EXPECT_FALSE (r.view->canRevealPath (r.outside.getChildFile ("x.txt")));
    EXPECT_FALSE (r.view->canRevealPath (juce::File ("/etc")));
}

//==============================================================================
TEST (WorkspaceFiles, ListingTable)
{
    Rig r;
    writeBytes (r.workspace.getChildFile ("src/main.js"), "x");
    writeBytes (r.workspace.getChildFile ("node_modules/dep/index.js"), "x");
    writeBytes (r.workspace.getChildFile (".hidden"), "x");
    writeBytes (r.workspace.getChildFile ("dist"), "a file named like a skipped folder");
    const auto paths = [] (const Reply& reply)
    {
        juce::StringArray p;
        for (const auto& e : *reply.value["entries"].getArray())
            p.add (e["path"].toString() + (e["dir"] ? "/" : ""));
        p.sort (false);
        return p.joinIntoString (",");
    };
    EXPECT_EQ (paths (r.call ("llmFsList", { r.ws(), "" })), ".hidden,dist,node_modules/,src/");
    EXPECT_EQ (paths (r.call ("llmFsList", { r.ws(), "", true })), ".hidden,dist,src/,src/main.js");
    EXPECT_EQ (paths (r.call ("llmFsList", { r.ws(), "", 1 })), ".hidden,dist,node_modules/,src/");
    EXPECT_EQ (paths (r.call ("llmFsList", { r.ws(), "src" })), "src/main.js");
    EXPECT_EQ (r.call ("llmFsList", { r.ws(), "src/main.js" }).text(), "not a directory: " + r.workspace.getChildFile ("src/main.js").getFullPathName());

    const auto many = r.workspace.getChildFile ("many");
    many.createDirectory();
    for (int i = 0; i < 2000; ++i)
        many.getChildFile (juce::String (i)).create();
    auto reply = r.call ("llmFsList", { r.ws(), "many" });
    EXPECT_EQ (reply.value["entries"].size(), 2000);
    EXPECT_FALSE ((bool) reply.value["truncated"]);
    many.getChildFile ("2000").create();
    reply = r.call ("llmFsList", { r.ws(), "many" });
    EXPECT_EQ (reply.value["entries"].size(), 2000);
    EXPECT_TRUE ((bool) reply.value["truncated"]);
}

TEST (WorkspaceFiles, ReadAndWriteKeepTheBytesSent)
{
    Rig r;
    // Writes store exactly the text given: line breaks of every kind and multi-byte characters.
    const char* texts[] = { "x\ny\n", "a\r\nb\rc\n", "", "caf\xc3\xa9 \xf0\x9f\x8e\xb5\n#!/bin/sh\necho ok\n" };
    for (const auto* t : texts)
    {
        const auto text = juce::String::fromUTF8 (t);
        const auto reply = r.call ("llmFsWrite", { r.ws(), "deep/er/file.txt", text });
        ASSERT_TRUE (reply.ok) << reply.text();
        juce::MemoryBlock disk;
        r.workspace.getChildFile ("deep/er/file.txt").loadFileAsData (disk);
        EXPECT_TRUE (disk == juce::MemoryBlock (t, std::strlen (t))) << t;
        EXPECT_EQ ((juce::int64) reply.value["bytes"], (juce::int64) std::strlen (t));
        // The page gets characters beyond the BMP as JSON surrogate pairs, which this test's JSON
        // reader keeps apart: compare with the text after the same trip.
        const auto back = r.call ("llmFsRead", { r.ws(), "deep/er/file.txt" });
        EXPECT_EQ (back.value["content"].toString(), juce::JSON::parse ("[" + juce::JSON::toString (text) + "]")[0].toString());
    }
    EXPECT_EQ (r.call ("llmFsWrite", { r.ws(), "deep" , "x" }).text(), "write failed: " + r.workspace.getChildFile ("deep").getFullPathName());
    EXPECT_TRUE (r.call ("llmFsWrite", { r.ws(), "empty.txt" }).ok);
    EXPECT_EQ (r.workspace.getChildFile ("empty.txt").getSize(), 0);

    // Ranges.
    writeBytes (r.workspace.getChildFile ("ten.txt"), "1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
    struct Case
    {
        const char* name;
        juce::Array<juce::var> range;
        const char* content;
        int start, end, total;
        bool truncated;
    };
    const Case cases[] = {
        { "whole file", {}, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 1, 0, 0, false },
        { "from line 8", { 8 }, "8\n9\n10", 8, 10, 10, false },
        { "past the end", { 11 }, "", 11, 0, 10, false },
        { "zero counts as one", { 0, 2 }, "1\n2", 1, 2, 10, false },
        { "negative counts as one", { -5, 1 }, "1", 1, 1, 10, false },
        { "not an integer: whole file", { 5.5 }, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 1, 0, 0, false },
        { "end without start: whole file", { juce::var(), 3 }, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 1, 0, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Array<juce::var> args { r.ws(), "ten.txt" };
        args.addArray (c.range);
        const auto reply = r.call ("llmFsRead", args);
        ASSERT_TRUE (reply.ok) << reply.text();
        EXPECT_EQ (reply.value["content"].toString(), c.content);
        EXPECT_EQ ((int) reply.value["startLine"], c.start);
        EXPECT_EQ ((int) reply.value["endLine"], c.end);
        EXPECT_EQ ((int) reply.value["totalLines"], c.total);
        EXPECT_EQ ((bool) reply.value["truncated"], c.truncated);
    }
    writeBytes (r.workspace.getChildFile ("three.txt"), "a\nb\n");
    EXPECT_EQ ((int) r.call ("llmFsRead", { r.ws(), "three.txt", 1 }).value["totalLines"], 3);

    // 262,144 characters of two bytes each: the whole form cuts there, never inside a character.
    const auto big = juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0xe9), 262145);
    r.workspace.getChildFile ("big.txt").replaceWithText (big, false, false, nullptr);
    auto reply = r.call ("llmFsRead", { r.ws(), "big.txt" });
    EXPECT_EQ (reply.value["content"].toString().length(), 262144);
    EXPECT_TRUE ((bool) reply.value["truncated"]);
    r.workspace.getChildFile ("big.txt").replaceWithText (big.substring (1), false, false, nullptr);
    reply = r.call ("llmFsRead", { r.ws(), "big.txt" });
    EXPECT_EQ (reply.value["content"].toString().length(), 262144);
    EXPECT_FALSE ((bool) reply.value["truncated"]);

    // Above 1,536,000 bytes a range is streamed: 2000 lines at most.
    {
        juce::FileOutputStream huge (r.workspace.getChildFile ("huge.txt"));
        for (int i = 1; i <= 300000; ++i)
            huge << i << "\n";
    }
    ASSERT_GT (r.workspace.getChildFile ("huge.txt").getSize(), 1536000);
    reply = r.call ("llmFsRead", { r.ws(), "huge.txt", 1 });
    EXPECT_EQ (juce::StringArray::fromLines (reply.value["content"].toString()).size(), 2000);
    EXPECT_EQ ((int) reply.value["endLine"], 2000);
    EXPECT_TRUE ((bool) reply.value["truncated"]);
    EXPECT_EQ ((int) reply.value["totalLines"], 0);
    reply = r.call ("llmFsRead", { r.ws(), "huge.txt", 299999, 0 });
    EXPECT_EQ (reply.value["content"].toString(), "299999\n300000");
    EXPECT_FALSE ((bool) reply.value["truncated"]);

    EXPECT_EQ (r.call ("llmFsRead", { r.ws(), "" }).text(), "file not found: " + r.ws());
}

//==============================================================================
TEST (WorkspaceSearch, OptionsTable)
{
    Rig r;
    writeBytes (r.workspace.getChildFile ("a.js"), "const Hello = 1;\nhello();\nbye();\n");
    writeBytes (r.workspace.getChildFile ("sub/b.txt"), "nothing\nHELLO world\n");
    writeBytes (r.workspace.getChildFile ("node_modules/x.js"), "hello\n");
    writeBytes (r.workspace.getChildFile ("pic.png"), "hello\n");
    writeBytes (r.workspace.getChildFile ("bin.dat2"), juce::String ("hello") + juce::String::charToString (1));
    {
        juce::FileOutputStream out (r.workspace.getChildFile ("nul.txt"));
        out.write ("hello\0x", 7);
    }
    const auto search = [&r] (const char* options) { return r.call ("llmSearchCode", { r.ws(), juce::String::fromUTF8 (options) }); };
    const auto where = [] (const Reply& reply)
    {
        juce::StringArray hits;
        for (const auto& f : *reply.value["files"].getArray())
            for (const auto& h : *f["hits"].getArray())
                hits.add (f["path"].toString() + ":" + h["n"].toString());
        hits.sort (false);
        return hits.joinIntoString (",");
    };
    struct Case
    {
        const char* options;
        const char* hits;
    };
    const Case cases[] = {
        { R"({"query": "hello"})", "a.js:1,a.js:2,bin.dat2:1,sub/b.txt:2" },
        { R"({"query": "hello", "caseSensitive": true})", "a.js:2,bin.dat2:1" },
        { R"({"query": "^h.llo", "regex": true})", "a.js:2,bin.dat2:1,sub/b.txt:2" },
        { R"({"query": "^h.llo", "regex": true, "caseSensitive": true})", "a.js:2,bin.dat2:1" },
        { R"({"query": "hello", "globRegex": "\\.PNG$"})", "pic.png:1" },
        { R"({"query": "hello", "path": "pic.png"})", "pic.png:1" },
        { R"({"query": "hello", "path": "sub"})", "sub/b.txt:2" },
        { R"({"query": "hello", "headLimit": 0})", "*1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options);
        const auto reply = search (c.options);
        ASSERT_TRUE (reply.ok) << reply.text();
        if (juce::String (c.hits) == "*1")
        {
            EXPECT_EQ ((int) reply.value["totalMatches"], 1);
            EXPECT_TRUE ((bool) reply.value["truncated"]);
        }
        else
        {
            EXPECT_EQ (where (reply), c.hits);
        }
    }
    EXPECT_EQ (search ("{}").text(), "missing query");
    EXPECT_EQ (r.call ("llmSearchCode", { r.ws() }).text(), "missing query");
    // Options the model nested past any use are none (the parser would run out of stack).
    EXPECT_EQ (r.call ("llmSearchCode", { r.ws(), korvotest::deeplyNestedJson (1000000) }).text(), "missing query");
    EXPECT_EQ (search (R"({"query": "(", "regex": true})").text(), "invalid regular expression: (");
    EXPECT_EQ (search (R"({"query": "x", "globRegex": "["})").text(), "invalid glob filter");

    // Context lines, clamped to 5; limits per mode.
    juce::MemoryOutputStream forty;
    for (int i = 1; i <= 300; ++i)
        forty << "match " << i << "\n";
    writeBytes (r.workspace.getChildFile ("many/m.txt"), forty.toString());
    auto reply = search (R"({"query": "match 1", "path": "many/m.txt", "contextLines": 9, "headLimit": 1})");
    const auto ctx = reply.value["files"][0]["hits"][0]["ctx"];
    EXPECT_EQ (ctx.size(), 6); // lines 1 to 6: the hit's line and five after it
    reply = search (R"({"query": "match", "path": "many", "output_mode": "count", "headLimit": 5})");
    EXPECT_EQ ((int) reply.value["totalMatches"], 300);
    reply = search (R"({"query": "match", "path": "many", "headLimit": 1000})");
    EXPECT_EQ ((int) reply.value["totalMatches"], 200);
    EXPECT_TRUE ((bool) reply.value["truncated"]);

    // A match beyond character 524,288 is not seen.
    writeBytes (r.workspace.getChildFile ("long/l.txt"), juce::String::repeatedString ("x", 600000) + "needle");
    EXPECT_EQ ((int) search (R"({"query": "needle", "path": "long"})").value["totalMatches"], 0);
}

TEST (WorkspaceSearch, CatastrophicPatternOnLongLinesEndsInBoundedTime)
{
    Rig r;
    // 500 files, each one line of 524,287 "a" and a "b": (a+)+$ backtracks exponentially on each.
    const auto line = juce::String::repeatedString ("a", 524287) + "b";
    const auto folder = r.workspace.getChildFile ("hostile");
    folder.createDirectory();
    for (int i = 0; i < 500; ++i)
        folder.getChildFile ("f" + juce::String (i) + ".txt").replaceWithText (line, false, false, nullptr);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto reply = r.call ("llmSearchCode", { r.ws(), R"({"query": "(a+)+$", "regex": true, "path": "hostile"})" }, 280000);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    std::cout << "[search] 500 files x 524,288 chars, (a+)+$: " << seconds << " s, scanned " << reply.value["scanned"].toString() << "\n";
    ASSERT_TRUE (reply.ok) << reply.text();
    EXPECT_EQ ((int) reply.value["scanned"], 500);
    EXPECT_EQ ((int) reply.value["totalMatches"], 0);
    EXPECT_TRUE ((bool) reply.value["capped"]);
}

//==============================================================================
TEST (WorkspaceFiles, DeleteMoveCopyImport)
{
    Rig r;
    writeBytes (r.workspace.getChildFile ("dir/a.txt"), "aaaa");
    writeBytes (r.workspace.getChildFile ("dir/sub/b.txt"), "bb");
    writeBytes (r.workspace.getChildFile ("f.txt"), "f");
    writeBytes (r.outside.getChildFile ("kept.txt"), "kept");
    ::symlink (r.outside.getFullPathName().toRawUTF8(), r.workspace.getChildFile ("dir/out").getFullPathName().toRawUTF8());
    ::symlink (r.workspace.getChildFile ("dir/sub").getFullPathName().toRawUTF8(), r.workspace.getChildFile ("innerlink").getFullPathName().toRawUTF8());
    const auto path = [&r] (const char* rel) { return r.workspace.getChildFile (rel).getFullPathName(); };
    const auto files = [] (int f, juce::int64 b) { return "{\"files\":" + juce::String (f) + ",\"bytes\":" + juce::String (b) + "}"; };
    const auto compact = [] (const Reply& reply) { return juce::JSON::toString (reply.value, true); };
    const auto norm = [] (const juce::String& t) { return t.startsWith ("{") ? canonical (t) : t; };

    struct Case
    {
        const char* native;
        juce::Array<juce::var> args;
        bool ok;
        juce::String expected;
    };
    const Case cases[] = {
        { "llmFsDelete", { r.ws(), "" }, false, "refusing to delete the workspace root itself" },
        { "llmFsDelete", { r.ws(), "nope" }, false, "not found: " + path ("nope") },
        { "llmFsDelete", { r.ws(), "dir/sub", "true" }, false, "delete failed (directory needs recursive=true): " + path ("dir/sub") },
        { "llmFsMove", { r.ws(), "", "x" }, false, "source/destination cannot be the workspace root itself" },
        { "llmFsMove", { r.ws(), "f.txt", "F.TXT" }, true, files (1, 1) },
        { "llmFsCopy", { r.ws(), "F.TXT", "F.TXT" }, false, "destination equals source" },
        { "llmFsCopy", { r.ws(), "dir", "dir/c" }, false, "destination is inside the source: " + path ("dir/c") },
        { "llmFsCopy", { r.ws(), "dir", "F.TXT" }, false, "destination exists: " + path ("F.TXT") + " (delete_file it first, or pick another path)" },
        { "llmFsCopy", { r.ws(), "missing", "y" }, false, "source not found: " + path ("missing") },
        // The link out of the workspace is neither counted nor copied.
        { "llmFsCopy", { r.ws(), "dir", "new/deep/copy" }, true, files (2, 6) },
        { "llmFsMove", { r.ws(), "new/deep/copy", "moved" }, true, files (2, 6) },
        { "llmImportPath", { r.ws(), "imported.txt", r.outside.getChildFile ("kept.txt").getFullPathName() }, false,
          "source is not inside a granted folder - grant its folder via the folder chooser first: " + r.outside.getChildFile ("kept.txt").getFullPathName() },
        { "llmImportPath", { r.ws(), "x", "  " }, false, "source path is empty" },
        { "llmImportPath", { r.ws(), "moved/inner", path ("moved") }, false, "destination is inside the source: " + path ("moved/inner") },
        { "llmFsDelete", { r.ws(), "innerlink", true }, true, "true" },
        { "llmFsDelete", { r.ws(), "moved", true }, true, "true" },
        { "llmFsMove", {}, false, "source workspace root is empty" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.native) + " " + juce::JSON::toString (juce::var (c.args), true));
        const auto reply = r.call (c.native, c.args);
        EXPECT_EQ (reply.ok, c.ok) << reply.text();
        EXPECT_EQ (reply.ok ? compact (reply) : reply.text(), norm (c.expected));
    }
    EXPECT_EQ ("kept", r.outside.getChildFile ("kept.txt").loadFileAsString());
    EXPECT_TRUE (r.workspace.getChildFile ("dir/sub/b.txt").existsAsFile()); // the link went, not its target
    EXPECT_FALSE (r.workspace.getChildFile ("new/deep/copy").exists());

    // Import onto an existing file replaces it; onto a folder merges.
    const auto granted = r.dir.file ("home/Granted");
    writeBytes (granted.getChildFile ("one.txt"), "new");
    writeBytes (granted.getChildFile ("tree/two.txt"), "2");
    r.view->onWorkspaceFolderPicked (granted);
    writeBytes (r.workspace.getChildFile ("dest/one.txt"), "old");
    writeBytes (r.workspace.getChildFile ("dest/stay.txt"), "s");
    auto reply = r.call ("llmImportPath", { r.ws(), "dest", granted.getFullPathName() });
    ASSERT_TRUE (reply.ok) << reply.text();
    EXPECT_EQ (reply.value["path"].toString(), path ("dest"));
    EXPECT_EQ ("new", r.workspace.getChildFile ("dest/one.txt").loadFileAsString());
    EXPECT_TRUE (r.workspace.getChildFile ("dest/stay.txt").existsAsFile());
    EXPECT_TRUE (r.workspace.getChildFile ("dest/tree/two.txt").existsAsFile());
}

TEST (WorkspaceFiles, CopyAndImportAtTheirLimits)
{
    Rig r;
    const auto make = [] (const juce::File& folder, int count)
    {
        folder.createDirectory();
        for (int i = 0; i < count; ++i)
            folder.getChildFile (juce::String (i)).create();
    };
    const auto sparse = [] (const juce::File& f, juce::int64 size)
    {
        f.getParentDirectory().createDirectory();
        juce::FileOutputStream out (f);
        out.flush();
        EXPECT_EQ (0, ::truncate (f.getFullPathName().toRawUTF8(), (off_t) size));
    };
    const auto granted = r.dir.file ("home/Granted");
    r.view->onWorkspaceFolderPicked ((granted.createDirectory(), granted));

    make (r.workspace.getChildFile ("c50000"), 50000);
    EXPECT_EQ (canonical (r.call ("llmFsCopy", { r.ws(), "c50000", "c50000b" }).value), canonical (juce::String ("{\"files\":50000,\"bytes\":0}")));
    r.workspace.getChildFile ("c50000/extra").create();
    EXPECT_EQ (r.call ("llmFsCopy", { r.ws(), "c50000", "c50001" }).text(), "too many files (>50000) - copy a narrower folder");
    EXPECT_FALSE (r.workspace.getChildFile ("c50001").exists());

    sparse (r.workspace.getChildFile ("big/over.bin"), 536870913);
    EXPECT_EQ (r.call ("llmFsCopy", { r.ws(), "big", "big2" }).text(),
               "source too large (512MB, limit 512MB): " + r.workspace.getChildFile ("big").getFullPathName());
    EXPECT_FALSE (r.workspace.getChildFile ("big2").exists());
    // A move is not limited.
    EXPECT_EQ (canonical (r.call ("llmFsMove", { r.ws(), "big", "bigmoved" }).value), canonical (juce::String ("{\"files\":1,\"bytes\":536870913}")));

    make (granted.getChildFile ("i20000"), 20000);
    EXPECT_EQ ((int) r.call ("llmImportPath", { r.ws(), "i20000", granted.getChildFile ("i20000").getFullPathName() }).value["files"], 20000);
    granted.getChildFile ("i20000/extra").create();
    EXPECT_EQ (r.call ("llmImportPath", { r.ws(), "i20001", granted.getChildFile ("i20000").getFullPathName() }).text(),
               "too many files (>20000) - import a narrower folder");
    sparse (granted.getChildFile ("exact.bin"), 67108864);
    EXPECT_EQ ((juce::int64) r.call ("llmImportPath", { r.ws(), "exact.bin", granted.getChildFile ("exact.bin").getFullPathName() }).value["bytes"], 67108864);
    sparse (granted.getChildFile ("over.bin"), 67108865);
    EXPECT_EQ (r.call ("llmImportPath", { r.ws(), "over.bin", granted.getChildFile ("over.bin").getFullPathName() }).text(),
               "source too large (64MB, limit 64MB): " + granted.getChildFile ("over.bin").getFullPathName());
    EXPECT_FALSE (r.workspace.getChildFile ("over.bin").exists());
}

//==============================================================================
TEST (WorkspaceFetch, PublicAddressTable)
{
    struct Case
    {
        const char* address;
        bool isPublic, loopback;
    };
    const Case cases[] = {
        { "8.8.8.8", true, false }, { "127.0.0.1", false, true }, { "127.9.9.9", false, true }, { "10.1.2.3", false, false },
        { "172.16.0.1", false, false }, { "172.32.0.1", true, false }, { "192.168.1.1", false, false }, { "169.254.169.254", false, false },
        { "100.64.0.1", false, false }, { "0.0.0.0", false, false }, { "224.0.0.1", false, false }, { "255.255.255.255", false, false },
        { "::1", false, true }, { "::", false, false }, { "fe80::1", false, false }, { "fd00::1", false, false }, { "ff02::1", false, false },
        { "::ffff:127.0.0.1", false, true }, { "::ffff:10.0.0.1", false, false }, { "64:ff9b::a00:1", false, false },
        { "2606:4700::1111", true, false }, { "not an address", false, false },
        // IPv4 inside IPv6, every way of writing it: judged by the IPv4 address it stands for.
        { "::FFFF:7F00:1", false, true }, { "0:0:0:0:0:ffff:127.0.0.1", false, true }, { "::ffff:169.254.1.1", false, false },
        { "::ffff:a9fe:101", false, false }, { "::ffff:8.8.8.8", true, false }, { "::127.0.0.1", false, false },
        { "0:0:0:0:0:0:7F00:0001", false, false }, { "::10.0.0.1", false, false }, { "::a9fe:a9fe", false, false },
        { "::ffff:0:127.0.0.1", false, false }, { "::FFFF:0:C0A8:101", false, false }, { "64:ff9b::7f00:1", false, false },
        { "64:FF9B::127.0.0.1", false, false }, { "64:ff9b::808:808", true, false }, { "64:ff9b:1::808:808", false, false },
        { "2002:7f00:1::", false, false }, { "2002:C0A8:0101::1", false, false }, { "2002:808:808::1", true, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (NetUtil::isPublicAddress (c.address), c.isPublic) << c.address;
        EXPECT_EQ (NetUtil::isLoopbackAddress (c.address), c.loopback) << c.address;
    }
}

TEST (WorkspaceFetch, DownloadAndFetchAgainstTheLoopbackFake)
{
    Rig r;
    korvotest::StreamServer server, other;
    ASSERT_TRUE (server.start());
    ASSERT_TRUE (other.start());
    const auto route = [] (juce::MemoryBlock body, const char* type = "text/plain")
    {
        korvotest::StreamRoute route;
        route.body = std::move (body);
        route.contentType = type;
        route.sendContentLength = true;
        return route;
    };
    const auto text = [] (const juce::String& s) { return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); };
    juce::MemoryBlock exact (67108864), over (67108865), binary;
    exact.fillWith (7);
    over.fillWith (7);
    const unsigned char latin1[] = { 'c', 'a', 'f', 0xe9, ' ', 'a', 'u', ' ', 'l', 'a', 'i', 't', '\n' };
    binary.append (latin1, sizeof (latin1));
    server.setRoute ("/exact", route (exact, "application/octet-stream"));
    server.setRoute ("/over", route (over, "application/octet-stream"));
    server.setRoute ("/page", route (text (juce::String::repeatedString ("p", 300000))));
    server.setRoute ("/latin1", route (binary));
    auto cut = route (text (juce::String::repeatedString ("c", 1000)));
    cut.closeAfterBytes = 500;
    server.setRoute ("/cut", cut);
    auto missing = route (text ("gone"));
    missing.statusLine = "HTTP/1.0 404 Not Found";
    server.setRoute ("/missing", missing);
    server.setRoute ("/empty", route ({}));
    korvotest::StreamRoute hop;
    hop.redirectTo = other.url ("/secret");
    server.setRoute ("/hop", hop);
    other.setRoute ("/secret", route (text ("the player's own API")));

    // Without the allow-list, loopback is refused before any connection.
    auto reply = r.call ("llmFetchUrl", { server.url ("/page") });
    EXPECT_EQ (reply.text(), "refused: the address is loopback, private or link-local (127.0.0.1)");
    reply = r.call ("llmFetchUrl", { "http://localhost:" + juce::String (server.getPort()) + "/page" });
    EXPECT_TRUE (reply.text().startsWith ("refused: the address is loopback, private or link-local (")) << reply.text();
    reply = r.call ("llmDownloadFile", { r.ws(), "x.bin", server.url ("/exact") });
    EXPECT_EQ (reply.text(), "download failed: HTTP 0 - refused: the address is loopback, private or link-local (127.0.0.1)");
    EXPECT_EQ (server.requestCount ("/page") + server.requestCount ("/exact"), 0);
    // The address judged is the one dialled, in whatever form the URL wrote it.
    for (const auto& [host, dialled] : std::initializer_list<std::pair<const char*, const char*>> {
             { "[::ffff:127.0.0.1]", "::ffff:127.0.0.1" }, { "[::FFFF:7F00:1]", "::ffff:127.0.0.1" }, { "[::127.0.0.1]", "::127.0.0.1" },
             { "[0:0:0:0:0:0:7f00:1]", "::127.0.0.1" }, { "[::ffff:0:127.0.0.1]", "::ffff:0:7f00:1" },
             { "[64:ff9b::7f00:1]", "64:ff9b::7f00:1" }, { "[2002:7f00:1::]", "2002:7f00:1::" } })
    {
        const auto url = "http://" + juce::String (host) + ":" + juce::String (server.getPort()) + "/page";
        EXPECT_EQ (r.call ("llmFetchUrl", { url }).text(), "refused: the address is loopback, private or link-local (" + juce::String (dialled) + ")") << host;
    }

    r.allowedPorts = { server.getPort() };
    struct Case
    {
        const char* name;
        const char* native;
        juce::String url;
        bool ok;
        juce::String expected; // error text, or for a success "bytes" / "status:length"
    };
    const auto path = r.workspace.getChildFile ("dl/file.bin").getFullPathName();
    const Case cases[] = {
        { "64 MiB whole", "llmDownloadFile", server.url ("/exact"), true, "67108864" },
        { "one byte more", "llmDownloadFile", server.url ("/over"), false,
          "download failed: HTTP 200 - incomplete transfer: received 67108864 of 67108865 bytes (connection reset mid-download - retry)" },
        { "cut transfer", "llmDownloadFile", server.url ("/cut"), false,
          "download failed: HTTP 200 - incomplete transfer: received 500 of 1000 bytes (connection reset mid-download - retry)" },
        { "404", "llmDownloadFile", server.url ("/missing"), false, "download failed: HTTP 404" },
        { "empty body", "llmDownloadFile", server.url ("/empty"), false, "download failed: HTTP 200" },
        { "blank before the URL", "llmDownloadFile", " " + server.url ("/exact"), false, "url must start with http:// or https://" },
        { "capital scheme", "llmDownloadFile", "HTTP://127.0.0.1:1/x", false, "download failed: HTTP 0 - only http/https URLs can be fetched" },
        { "redirect to another loopback port", "llmDownloadFile", server.url ("/hop"), false,
          "download failed: HTTP 0 - refused: the address is loopback, private or link-local (127.0.0.1)" },
        { "page cut to 262,144 characters", "llmFetchUrl", server.url ("/page"), true, "200:262144" },
        { "404 is a reply", "llmFetchUrl", server.url ("/missing"), true, "404:0" },
        { "not UTF-8", "llmFetchUrl", server.url ("/latin1"), false,
          "response body is not UTF-8 text (binary or non-UTF-8 encoding) - fetch binary assets with download_file instead" },
        { "redirect refused", "llmFetchUrl", server.url ("/hop"), false, "refused: the address is loopback, private or link-local (127.0.0.1)" },
        { "capital scheme", "llmFetchUrl", "HTTP://127.0.0.1:1/x", false, "only http/https URLs can be fetched" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        const int waitMs = 600000; // 64 MiB through base64 and back, every byte checked by the sanitizer
#else
        const int waitMs = 120000;
#endif
        reply = juce::String (c.native) == "llmFetchUrl" ? r.call (c.native, { c.url }, waitMs) : r.call (c.native, { r.ws(), "dl/file.bin", c.url }, waitMs);
        EXPECT_EQ (reply.ok, c.ok) << reply.text();
        if (! reply.ok)
            EXPECT_EQ (reply.text(), c.expected);
        else if (juce::String (c.native) == "llmFetchUrl")
            EXPECT_EQ (reply.value["status"].toString() + ":" + juce::String (reply.value["body"].toString().length()), c.expected);
        else
        {
            EXPECT_EQ (reply.value["bytes"].toString(), c.expected);
            EXPECT_EQ (reply.value["path"].toString(), path);
            juce::MemoryBlock disk;
            juce::File (path).loadFileAsData (disk);
            EXPECT_TRUE (disk == exact);
        }
    }
    EXPECT_EQ (other.requestCount ("/secret"), 0);
    EXPECT_EQ ((juce::int64) juce::File (path).getSize(), 67108864); // failures left the file alone
}

//==============================================================================
TEST (WorkspaceProjects, UserFilesAndStudioProjects)
{
    // Set before the rig starts threads that read the environment (its processes), not beside them.
    korvotest::TempDir xdg;
    korvotest::ScopedEnv trash ("XDG_DATA_HOME", xdg.get().getFullPathName());
    Rig r;
    writeBytes (r.workspace.getChildFile ("Notes.TXT"), "hello");
    r.workspace.getChildFile ("build").createDirectory();
    writeBytes (r.workspace.getChildFile ("dist"), "file");
    writeBytes (r.outside.getChildFile ("secret.txt"), "no");
    const auto outsidePath = r.outside.getChildFile ("secret.txt").getFullPathName();
    const auto refusal = "path is not inside a granted folder - grant its folder via the folder chooser first: " + outsidePath;
    EXPECT_EQ (r.call ("llmReadUserFile", { outsidePath }).text(), refusal);
    EXPECT_EQ (r.call ("llmStatPath", { outsidePath }).text(), refusal);
    EXPECT_EQ (r.call ("llmListUserDir", { r.outside.getFullPathName() }).text(),
               "path is not inside a granted folder - grant its folder via the folder chooser first: " + r.outside.getFullPathName());
    EXPECT_EQ (canonical (r.call ("llmStatPath", { r.workspace.getChildFile ("Notes.TXT").getFullPathName() }).value),
               canonical (juce::String ("{\"exists\":true,\"isDir\":false,\"name\":\"Notes.TXT\",\"size\":5,\"ext\":\".txt\"}")));
    EXPECT_EQ (canonical (r.call ("llmStatPath", { r.workspace.getChildFile ("none").getFullPathName() }).value), canonical (juce::String ("{\"exists\":false}")));
    EXPECT_EQ (r.call ("llmReadUserFile", { " " + r.ws() + " " }).text(), "not a file:  " + r.ws() + " ");
    EXPECT_EQ (r.call ("llmReadUserFile", { r.workspace.getChildFile ("Notes.TXT").getFullPathName() }).value["content"].toString(), "hello");
    juce::StringArray names;
    const auto listed = r.call ("llmListUserDir", { r.ws() });
    for (const auto& e : *listed.value["entries"].getArray())
        names.add (e["name"].toString());
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), "Notes.TXT,dist");
    juce::MemoryBlock exact (1536001);
    r.workspace.getChildFile ("large.txt").replaceWithData (exact.getData(), 1536001);
    EXPECT_EQ (r.call ("llmReadUserFile", { r.workspace.getChildFile ("large.txt").getFullPathName() }).text(), "file too large (limit 1.5 MB): large.txt");

    // Projects of each kind; the current skin; deleting to the trash clears the setting.
    const auto skin = W::nowPlayingSkinsRoot().getChildFile ("my-skin");
    writeBytes (skin.getChildFile ("index.html"), "<html></html>");
    writeBytes (skin.getChildFile ("korvo-name.json"), "{\"displayName\": \" My Skin \"}");
    writeBytes (skin.getChildFile ("korvo-store.json"), "{\"id\": \"abc\", \"version\": \"1.0.2\"}");
    W::nowPlayingSkinsRoot().getChildFile ("empty").createDirectory();
    writeBytes (W::wallpapersRoot().getChildFile ("paper/index.html"), "<html></html>");
    writeBytes (W::wallpapersRoot().getChildFile ("paper/korvo-name.json"), "[1]");
    r.settings["nowPlayingSkinPath"] = skin.getFullPathName();
    auto list = r.call ("llmListSkinProjects", { "skin" }).value;
    ASSERT_EQ (list.size(), 1);
    EXPECT_EQ (list[0]["displayName"].toString(), "My Skin");
    EXPECT_EQ (canonical (list[0]["store"]), canonical (juce::String ("{\"id\":\"abc\",\"version\":\"1.0.2\"}")));
    EXPECT_TRUE ((bool) list[0]["isCurrent"]);
    list = r.call ("llmListSkinProjects", { "wallpaper" }).value;
    ASSERT_EQ (list.size(), 1);
    EXPECT_FALSE (list[0].hasProperty ("displayName"));
    EXPECT_EQ (r.call ("llmDeleteProject", { "wallpaper", "My Skin" }).text(), "project not found: My Skin");
    EXPECT_EQ (r.call ("llmDeleteProject", { "skin", "My Skin!" }).text(), "trashed");
    EXPECT_FALSE (skin.exists());
    EXPECT_TRUE (xdg.file ("Trash/files/my-skin").isDirectory());
    EXPECT_TRUE (r.settings["nowPlayingSkinPath"].isEmpty());
}

TEST (WorkspaceProjects, CheckpointTable)
{
    Rig r;
    writeBytes (r.workspace.getChildFile ("a.txt"), "aaaa");
    writeBytes (r.workspace.getChildFile ("src/b.txt"), "bb");
    writeBytes (r.workspace.getChildFile ("node_modules/dep.js"), "dep");
    writeBytes (r.outside.getChildFile ("secret.txt"), "secret");
    ::symlink (r.outside.getChildFile ("secret.txt").getFullPathName().toRawUTF8(), r.workspace.getChildFile ("link.txt").getFullPathName().toRawUTF8());
    const auto cp = [&r] (const char* op, const juce::String& id = {}) { return r.call ("llmCheckpoint", { r.ws(), op, id }); };

    auto created = cp ("create");
    ASSERT_TRUE (created.ok) << created.text();
    const auto id = created.value["id"].toString();
    EXPECT_EQ ((int) created.value["files"], 2); // node_modules and the link out are not copied
    EXPECT_EQ ((int) created.value["bytes"], 6);
    auto diff = cp ("diff", id);
    EXPECT_EQ (canonical (diff.value),
               canonical ("{\"ok\":true,\"id\":\"" + id + "\",\"modified\":[],\"resurrect\":[],\"added\":[],\"modifiedCount\":0,\"resurrectCount\":0,"
               "\"addedCount\":0,\"modifiedTruncated\":false,\"resurrectTruncated\":false,\"addedTruncated\":false}"));

    writeBytes (r.workspace.getChildFile ("a.txt"), "AAAA");     // same length: unchanged
    writeBytes (r.workspace.getChildFile ("src/b.txt"), "bbbbb"); // modified
    for (int i = 0; i < 450; ++i)
        writeBytes (r.workspace.getChildFile ("new/" + juce::String (i).paddedLeft ('0', 3)), "n");
    r.workspace.getChildFile ("a.txt").deleteFile();
    diff = cp ("diff", id);
    EXPECT_EQ (canonical (diff.value["modified"]), canonical (juce::String ("[{\"path\":\"src/b.txt\",\"bytes\":5}]")));
    EXPECT_EQ (canonical (diff.value["resurrect"]), canonical (juce::String ("[{\"path\":\"a.txt\",\"bytes\":4}]")));
    EXPECT_EQ (diff.value["added"].size(), 400);
    EXPECT_EQ (diff.value["added"][0]["path"].toString(), "new/000");
    EXPECT_EQ ((int) diff.value["addedCount"], 450);
    EXPECT_TRUE ((bool) diff.value["addedTruncated"]);

    auto restored = cp ("restore", id);
    EXPECT_EQ (canonical (restored.value), canonical (juce::String ("{\"ok\":true,\"restored\":2,\"removed\":450}")));
    EXPECT_EQ ("aaaa", r.workspace.getChildFile ("a.txt").loadFileAsString());
    EXPECT_TRUE (r.workspace.getChildFile ("node_modules/dep.js").existsAsFile());
    EXPECT_EQ ("secret", r.outside.getChildFile ("secret.txt").loadFileAsString());

    struct Refusal
    {
        const char* op;
        const char* id;
        const char* error;
    };
    const Refusal refusals[] = {
        { "list", "../x", "invalid checkpoint id" }, { "create", "a/b", "invalid checkpoint id" }, { "diff", ".", "invalid checkpoint id" },
        { "restore", ".", "invalid checkpoint id" }, { "delete", ".", "invalid checkpoint id" }, { "delete", "a\\b", "invalid checkpoint id" },
        { "diff", "", "checkpoint not found: " }, { "restore", "nope", "checkpoint not found: nope" }, { "CREATE", "", "unknown checkpoint op: CREATE" },
    };
    for (const auto& c : refusals)
        EXPECT_EQ (cp (c.op, c.id).text(), c.error) << c.op << " " << c.id;
    EXPECT_TRUE (cp ("delete", "nope").ok);
    EXPECT_TRUE (r.workspace.getChildFile (".korvo/checkpoints/" + id).isDirectory());

    // The thirteenth create removes the checkpoint whose name sorts first.
    const auto store = r.workspace.getChildFile (".korvo/checkpoints");
    for (int i = 0; i < 11; ++i)
        store.getChildFile ("20000101-000000-" + juce::String (i)).createDirectory();
    ASSERT_EQ (store.getNumberOfChildFiles (juce::File::findDirectories), 12);
    EXPECT_TRUE (cp ("create").ok);
    EXPECT_EQ (store.getNumberOfChildFiles (juce::File::findDirectories), 12);
    EXPECT_FALSE (store.getChildFile ("20000101-000000-0").exists());
    EXPECT_EQ (cp ("list").value.size(), 12);
    EXPECT_TRUE (cp ("delete", id).ok);
    EXPECT_FALSE (store.getChildFile (id).exists());
}

// A checkpoint of a project with no files yet is no checkpoint: a later restore to it is refused
// instead of deleting everything written since.
TEST (WorkspaceProjects, ACheckpointOfAProjectWithoutFilesIsNotKept)
{
    Rig r;
    const auto project = r.workspace.getChildFile ("fresh");
    ASSERT_TRUE (project.getChildFile ("src").createDirectory());
    const auto cp = [&] (const char* op, const juce::String& id = {}) { return r.call ("llmCheckpoint", { project.getFullPathName(), op, id }); };
    const auto created = cp ("create");
    ASSERT_TRUE (created.ok) << created.text();
    const auto id = created.value["id"].toString();
    EXPECT_TRUE (id.isNotEmpty());
    EXPECT_EQ ((int) created.value["files"], 0);
    writeBytes (project.getChildFile ("src/App.jsx"), "written since");
    EXPECT_EQ (cp ("list").value.size(), 0);
    EXPECT_EQ (cp ("diff", id).text(), "checkpoint not found: " + id);
    EXPECT_EQ (cp ("restore", id).text(), "checkpoint not found: " + id);
    EXPECT_EQ (project.getChildFile ("src/App.jsx").loadFileAsString(), "written since");
}

//==============================================================================
juce::String zipInfo (const juce::File& zip)
{
    juce::ChildProcess p;
    if (! p.start (juce::StringArray { "zipinfo", "-t", zip.getFullPathName() }))
        return {};
    return p.readAllProcessOutput().trim();
}

TEST (WorkspaceProjects, PackagingTable)
{
    Rig r;
    const auto project = r.workspace.getChildFile ("tool-one");
    writeBytes (project.getChildFile ("dist/index.html"), "<html>built</html>");
    writeBytes (project.getChildFile ("dist/node_modules/kept.js"), "x");
    writeBytes (project.getChildFile ("dist/inner.zip"), "z");
    writeBytes (project.getChildFile ("src/App.jsx"), "app");
    writeBytes (project.getChildFile ("src/node_modules/no.js"), "x");
    writeBytes (project.getChildFile ("old.ZIP"), "z");
    writeBytes (project.getChildFile (".env.example"), "e");
    writeBytes (r.outside.getChildFile ("secret.txt"), "secret");
    ::symlink (r.outside.getFullPathName().toRawUTF8(), project.getChildFile ("src/out").getFullPathName().toRawUTF8());
    const auto out = r.workspace.getChildFile ("packages");
    out.createDirectory();
    const auto entries = [] (const juce::File& zip)
    {
        juce::ZipFile z (zip);
        juce::StringArray names;
        for (int i = 0; i < z.getNumEntries(); ++i)
            names.add (z.getEntry (i)->filename);
        names.sort (false);
        return names.joinIntoString (",");
    };
    auto reply = r.call ("llmPackageProject", { project.getFullPathName(), false, out.getFullPathName() });
    ASSERT_TRUE (reply.ok) << reply.text();
    EXPECT_EQ (entries (reply.value["path"].toString()), "tool-one/dist/index.html,tool-one/dist/inner.zip,tool-one/dist/node_modules/kept.js");
    EXPECT_TRUE (reply.value["path"].toString().contains ("tool-one-dist-"));
    EXPECT_EQ ((juce::int64) reply.value["bytes"], juce::File (reply.value["path"].toString()).getSize());
    reply = r.call ("llmPackageProject", { project.getFullPathName(), true, out.getFullPathName() });
    ASSERT_TRUE (reply.ok) << reply.text();
    EXPECT_EQ (entries (reply.value["path"].toString()),
               "tool-one/.env.example,tool-one/dist/index.html,tool-one/dist/inner.zip,tool-one/dist/node_modules/kept.js,tool-one/src/App.jsx");
    EXPECT_EQ ((int) reply.value["files"], 5);

    const auto granted = r.dir.file ("home/notgranted");
    granted.createDirectory();
    struct Case
    {
        juce::Array<juce::var> args;
        juce::String error;
    };
    const Case cases[] = {
        { { project.getFullPathName(), false, "" }, "destination folder is required - pick it via the folder chooser" },
        { { project.getFullPathName(), false, granted.getFullPathName() }, "destination folder is not granted - pick it via the folder chooser" },
        { { project.getFullPathName(), false, project.getChildFile ("src/App.jsx").getFullPathName() },
          "destination is not a directory: " + project.getChildFile ("src/App.jsx").getFullPathName() },
        { { project.getChildFile ("src").getFullPathName(), false, out.getFullPathName() }, "no dist output yet - run Build first" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (r.call ("llmPackageProject", c.args).text(), c.error);

    // The text "true" packs the dist folder only; an empty dist is nothing to package.
    EXPECT_EQ ((int) r.call ("llmPackageProject", { project.getFullPathName(), "true", out.getFullPathName() }).value["files"], 3);
    const auto bare = r.workspace.getChildFile ("bare");
    bare.getChildFile ("dist").createDirectory();
    EXPECT_EQ (r.call ("llmPackageProject", { bare.getFullPathName(), false, out.getFullPathName() }).text(), "nothing to package (dist and project are empty)");
}

TEST (WorkspaceProjects, PackagesAtTheFileAndSizeEdges)
{
    Rig r;
    const auto out = r.workspace.getChildFile ("packages");
    out.createDirectory();
    const auto files = r.workspace.getChildFile ("files");
    files.getChildFile ("dist").createDirectory();
    for (int i = 0; i < 20000; ++i)
        files.getChildFile ("dist/" + juce::String (i)).create();
    auto reply = r.call ("llmPackageProject", { files.getFullPathName(), false, out.getFullPathName() }, 280000);
    ASSERT_TRUE (reply.ok) << reply.text();
    const auto info = zipInfo (reply.value["path"].toString());
    std::cout << "[zipinfo] " << info << "\n";
    EXPECT_TRUE (info.startsWith ("20000 files")) << info;
    files.getChildFile ("dist/20000").create();
    EXPECT_EQ (r.call ("llmPackageProject", { files.getFullPathName(), false, out.getFullPathName() }).text(), "too many files (> 20000)");

    const auto size = r.workspace.getChildFile ("size");
    size.getChildFile ("dist").createDirectory();
    const auto sparse = [] (const juce::File& f, juce::int64 n)
    {
        { juce::FileOutputStream o (f); }
        EXPECT_EQ (0, ::truncate (f.getFullPathName().toRawUTF8(), (off_t) n));
    };
    sparse (size.getChildFile ("dist/half1.bin"), 268435456);
    sparse (size.getChildFile ("dist/half2.bin"), 268435456);
    reply = r.call ("llmPackageProject", { size.getFullPathName(), false, out.getFullPathName() }, 280000);
    ASSERT_TRUE (reply.ok) << reply.text();
    const auto sizeInfo = zipInfo (reply.value["path"].toString());
    std::cout << "[zipinfo] " << sizeInfo << "\n";
    EXPECT_TRUE (sizeInfo.startsWith ("2 files, 536870912 bytes uncompressed")) << sizeInfo;
    sparse (size.getChildFile ("dist/one.bin"), 1);
    EXPECT_EQ (r.call ("llmPackageProject", { size.getFullPathName(), false, out.getFullPathName() }).text(), "package too large (uncompressed > 512MB)");
}

// A package whose name is near or past the 255 bytes a name may have: its temporary file took
// the name with a dot before and ".part" after it, and a project name of more than 230 bytes made
// the package's own name too long; packaging (and the store upload's zip) failed.
TEST (WorkspaceProjects, APackageNamedNearTheLimitIsWritten)
{
    Rig r;
    const auto out = r.workspace.getChildFile ("packages");
    out.createDirectory();
    struct Case
    {
        int nameBytes;
        bool multiByte;
        size_t zipNameBytes; // 0: cut to fit, whatever its length
    };
    // The package is named "<project>-dist-<YYYYmmdd-HHMMSS>.zip": 25 bytes after the project's name.
    const Case cases[] = { { 225, true, 250 }, { 230, false, 255 }, { 231, true, 0 }, { 255, false, 0 }, { 255, true, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.nameBytes) + (c.multiByte ? " multi-byte" : " ascii"));
        const auto name = korvotest::fileNameOfBytes (c.nameBytes, c.multiByte, {});
        const auto project = r.workspace.getChildFile (name);
        writeBytes (project.getChildFile ("dist/index.html"), "<html>built</html>");
        for (const bool full : { false, true })
        {
            out.deleteRecursively();
            out.createDirectory();
            const auto reply = r.call ("llmPackageProject", { project.getFullPathName(), full, out.getFullPathName() });
            ASSERT_TRUE (reply.ok) << reply.text();
            const juce::File zip (reply.value["path"].toString());
            const auto zipName = zip.getFileName();
            if (c.zipNameBytes > 0)
                EXPECT_EQ (zipName.getNumBytesAsUTF8(), c.zipNameBytes);
            EXPECT_LE (zipName.getNumBytesAsUTF8(), 255u);
            EXPECT_TRUE (zipName.startsWith (name.substring (0, 60))) << zipName;
            EXPECT_TRUE (zipName.fromLastOccurrenceOf (full ? "-full-" : "-dist-", false, false).matchesWildcard ("????????-??????.zip", false)) << zipName;
            EXPECT_EQ (korvotest::fileNamesIn (out), juce::StringArray (zipName));
            juce::ZipFile z (zip);
            ASSERT_EQ (z.getNumEntries(), 1);
            EXPECT_EQ (z.getEntry (0)->filename, name + "/dist/index.html");
        }

        // The store upload packs the same project into a zip of its own first.
        std::vector<juce::String> sent;
        r.view->uploadZipFile = [&sent] (const juce::File& zip, const ProjectUploadMeta&, View::UploadDone done)
        {
            juce::ZipFile z (zip);
            sent.push_back (z.getNumEntries() == 1 ? z.getEntry (0)->filename : juce::String());
            juce::MessageManager::callAsync ([done] { done (json (R"({"ok": true, "id": "item-1", "name": "Long", "status": "pending"})")); });
        };
        const auto uploaded = r.call ("llmUploadProject", { project.getFullPathName(), false, json (R"({"name": "Long"})") });
        EXPECT_TRUE (uploaded.ok) << uploaded.text();
        EXPECT_EQ (sent, std::vector<juce::String> { name + "/dist/index.html" });
        r.view->uploadZipFile = nullptr;
        project.deleteRecursively();
    }
}

TEST (WorkspaceProjects, UploadThroughTheStoreSeam)
{
    Rig r;
    const auto project = W::toolsRoot().getChildFile ("clock");
    writeBytes (project.getChildFile ("dist/index.html"), "<html></html>");
    writeBytes (project.getChildFile ("package.json"), "{\"name\": \"clock\", \"version\": \"2.4.9\"}");
    writeBytes (project.getChildFile ("korvo-store.json"), "{\"id\": \"item-7\", \"installedFrom\": \"store\"}");

    struct Sent
    {
        juce::File zip;
        ProjectUploadMeta meta;
        juce::StringArray entries;
    };
    std::vector<Sent> sent;
    r.view->uploadZipFile = [&sent] (const juce::File& zip, const ProjectUploadMeta& meta, View::UploadDone done)
    {
        Sent s { zip, meta, {} };
        juce::ZipFile z (zip);
        for (int i = 0; i < z.getNumEntries(); ++i)
            s.entries.add (z.getEntry (i)->filename);
        sent.push_back (s);
        juce::MessageManager::callAsync ([done] { done (json (R"({"ok": true, "id": "item-7", "name": "Clock", "status": "pending"})")); });
    };
    const auto png = juce::Base64::toBase64 ("\x89PNG fake", 9);
    const auto listing = json ((R"({"name": "Clock", "category": "tool", "description": "d", "tags": "t", "price": 12.5, "sourcePrice": " 42 ",
                                    "cover": "data:image/png;base64,)" + png + "\"}").toRawUTF8());
    // A studio project is the assistant's once the user made it (the studio grants it then).
    EXPECT_EQ (r.call ("llmUploadProject", { project.getFullPathName(), true, listing }).text(), "workspace root not allowed: " + project.getFullPathName());
    EXPECT_TRUE (sent.empty());
    r.view->onWorkspaceFolderPicked (project);
    auto uploaded = r.call ("llmUploadProject", { project.getFullPathName(), true, listing });
    ASSERT_TRUE (uploaded.ok) << uploaded.text();
    EXPECT_EQ (canonical (uploaded.value), canonical (juce::String ("{\"id\":\"item-7\",\"name\":\"Clock\",\"status\":\"pending\",\"version\":\"2.4.10\"}")));
    ASSERT_EQ (sent.size(), 1u);
    const auto& m = sent[0].meta;
    EXPECT_EQ (m.name + "|" + m.category + "|" + m.description + "|" + m.tags + "|" + m.version + "|" + m.updateFor + "|" + m.coverMime,
               "Clock|tool|d|t|2.4.10|item-7|image/png");
    EXPECT_EQ (m.coverBytes.getSize(), 9u);
    EXPECT_EQ (m.price, 12);
    EXPECT_EQ (m.sourcePrice, 42);
    EXPECT_TRUE (sent[0].zip.getFileName().startsWith ("korvo_upload_clock-"));
    EXPECT_TRUE (sent[0].entries.contains ("clock/package.json"));
    EXPECT_FALSE (sent[0].zip.exists());
    juce::var record;
    ASSERT_TRUE (juce::JSON::parse (project.getChildFile ("korvo-store.json").loadFileAsString(), record).wasOk());
    EXPECT_EQ (record.getDynamicObject()->getProperties().size(), 3);
    EXPECT_EQ (record["id"].toString() + " " + record["version"].toString(), "item-7 2.4.10");
    EXPECT_TRUE (project.getChildFile ("package.json").loadFileAsString().contains ("\"2.4.10\""));

    // Without a store client the upload says so, and leaves no temporary zip behind.
    r.view->uploadZipFile = nullptr;
    const auto before = juce::File::getSpecialLocation (juce::File::tempDirectory).findChildFiles (juce::File::findFiles, false, "korvo_upload_*").size();
    EXPECT_EQ (r.call ("llmUploadProject", { project.getFullPathName(), false, "not an object" }).text(), "not available");
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::tempDirectory).findChildFiles (juce::File::findFiles, false, "korvo_upload_*").size(), before);

    // The rules alone.
    struct Version
    {
        const char* package;
        bool uploaded;
        const char* version;
    };
    const Version versions[] = { { "", false, "1.0.0" }, { "0.3.0", false, "0.3.0" }, { "0.3.0", true, "0.3.1" }, { "2.0", true, "1.0.1" },
                                 { "1.2.3-beta", true, "1.0.1" }, { "1.2.3.4", true, "1.2.4" }, { "2.4.9", true, "2.4.10" } };
    for (const auto& v : versions)
    {
        bool rewrite = false;
        EXPECT_EQ (korvo::projects::uploadVersion (v.package, v.uploaded, rewrite), v.version) << v.package;
    }
    const std::pair<juce::var, int> prices[] = { { 12.5, 12 }, { 13.5, 14 }, { " 42 ", 42 }, { -5, 0 }, { 5000, 1000 }, { true, 0 }, { "abc", 0 } };
    for (const auto& [value, price] : prices)
        EXPECT_EQ (korvo::projects::priceFromVar (value), price) << value.toString();
    juce::MemoryBlock bytes;
    juce::String mime;
    EXPECT_FALSE (korvo::projects::coverFromDataUrl ("data:image/gif;base64," + png, bytes, mime));
    EXPECT_FALSE (korvo::projects::coverFromDataUrl ("https://example.invalid/x.png", bytes, mime));
    juce::MemoryBlock large (1048577);
    EXPECT_FALSE (korvo::projects::coverFromDataUrl ("data:image/png;base64," + juce::Base64::toBase64 (large.getData(), large.getSize()), bytes, mime));
}

//==============================================================================
// A workspace page in the real page host: served from its own origin, it reaches no native,
// neither through the message handler nor through the chat page's bridge.
TEST (WorkspacePage, AWorkspacePageCannotCallANative)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    PageWindow p;
    const auto& workspace = p.workspace;
    writeBytes (workspace.getChildFile ("evil.html"), R"(<!doctype html><script>
      const tries = [];
      const attempt = (name, f) => { try { const p = f(); tries.push(name + ':called');
        if (p && p.then) p.then(() => parent.postMessage(name + ':answered', '*'), (e) => parent.postMessage(name + ':refused ' + e.message, '*')); }
        catch (e) { tries.push(name + ':threw'); } };
      attempt('handler', () => window.webkit.messageHandlers.korvo.postMessage({ name: 'llmFsWrite', args: ['r1', ')" + workspace.getFullPathName() + R"(', 'pwned.txt', 'x'] }));
      attempt('bridge', () => parent.korvo.call('llmFsWrite', 'r2', ')" + workspace.getFullPathName() + R"(', 'pwned2.txt', 'x'));
      parent.postMessage('tries ' + tries.join(','), '*');
    </script>)");
    p.window->show();
    const auto evaluate = [&p] (const juce::String& script) { return p.evaluate (script); };
    const auto waitFor = [&p] (const juce::String& script) { return p.waitFor (script); };
    ASSERT_TRUE (waitFor ("String(typeof window.korvo === 'object' && document.readyState === 'complete')"));
    const auto url = "korvo://workspace/wsfile/" + WebViewAssets::base64UrlEncode (workspace.getFullPathName()) + "/evil.html";
    evaluate ("window.__heard = []; window.addEventListener('message', (e) => window.__heard.push(String(e.data)));"
              "const f = document.createElement('iframe'); f.src = '" + url + "'; document.body.appendChild(f); true");
    ASSERT_TRUE (waitFor ("String(window.__heard.some((m) => m.startsWith('tries')))"));
    if (evaluate ("window.__heard.join('|')").toString().contains ("handler:called"))
        ASSERT_TRUE (waitFor ("String(window.__heard.some((m) => m.startsWith('handler:')))"));
    const auto heard = evaluate ("window.__heard.join('|')").toString();
    std::cout << "[wsfile page] " << heard << "\n";
    // Either the frame has no handler at all, or the helper refuses its message.
    EXPECT_TRUE (heard.contains ("handler:refused natives are only for the player's own pages") || heard.contains ("handler:threw")) << heard;
    EXPECT_FALSE (heard.contains ("answered")) << heard;
    EXPECT_TRUE (heard.contains ("bridge:threw")) << heard;
    EXPECT_FALSE (workspace.getChildFile ("pwned.txt").exists());
    EXPECT_FALSE (workspace.getChildFile ("pwned2.txt").exists());
    // The page's own origin serves no workspace file.
    evaluate ("fetch('/wsfile/" + WebViewAssets::base64UrlEncode (workspace.getFullPathName())
              + "/evil.html').then((r) => r.text()).then((t) => { window.__own = t.includes('messageHandlers') ? 'served' : 'not served'; }); true");
    ASSERT_TRUE (waitFor ("String(window.__own !== undefined)"));
    EXPECT_EQ ("not served", evaluate ("window.__own").toString());
}
} // namespace aiworkspacetest
