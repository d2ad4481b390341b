#pragma once

// The chat view as the workspace and studio tests drive it: a temporary data folder and
// workspace, settings in memory, and every script meant for the page captured, so that a
// native can be called as the page calls it and its reply read back.
#include "WebTestSupport.h"
#include "Support/BinaryDataFolder.h"
#include "AI/AIChatWindow.h"
#include "Library/MusicLibrary.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Web/WebViewPageSetup.h"

#include <set>

namespace aiworkspacetest
{
using View = AIChatWindow::ChatWebView;
namespace W = WebViewPageSetup;

inline juce::var json (const char* text)
{
    juce::var v;
    EXPECT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (text), v).wasOk()) << text;
    return v;
}

// Both written by the same JSON writer, so that spacing does not matter.
inline juce::String canonical (const juce::var& v)
{
    return juce::JSON::toString (v, true);
}

inline juce::String canonical (const juce::String& text)
{
    juce::var v;
    EXPECT_TRUE (juce::JSON::parse (text, v).wasOk()) << text;
    return juce::JSON::toString (v, true);
}

inline void writeBytes (const juce::File& f, const juce::String& text)
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText (text, false, false, nullptr);
}

// The names and contents of every file under a folder, links not followed: what "nothing outside
// was touched" compares.
inline juce::String treeDigest (const juce::File& folder)
{
    juce::StringArray lines;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto f = entry.getFile();
        juce::MemoryBlock data;
        if (f.existsAsFile())
            f.loadFileAsData (data);
        lines.add (f.getRelativePathFrom (folder) + " " + juce::String (data.getSize()) + " " + juce::String::toHexString (data.getData(), (int) juce::jmin ((size_t) 64, data.getSize()), 0)
                   + " " + juce::String (f.getLastModificationTime().toMilliseconds()));
    }
    lines.sort (false);
    return lines.joinIntoString ("\n");
}

struct Reply
{
    bool found = false, ok = false;
    juce::var value;
    juce::String text() const { return value.toString(); }
};

struct Rig
{
    korvotest::TempDir dir;
    // The studios start login shells: the user's own profile (version managers that rehash
    // under a lock, say) must neither stall them nor be left half-run when a test kills one.
    korvotest::ScopedEnv home { "HOME", [this] { dir.file ("shell-home").createDirectory(); return dir.file ("shell-home").getFullPathName(); }() };
    PlaybackEngine engine;
    MusicLibrary library;
    std::unique_ptr<View> view;
    WebViewPageSetup::Options options;
    std::map<juce::String, juce::String> settings;
    juce::StringArray scripts;
    juce::File workspace, outside;
    std::set<int> allowedPorts;

    Rig()
    {
        AppPaths::setDataFolderOverride (dir.file ("data"));
        for (const auto& root : { W::nowPlayingSkinsRoot(), W::wallpapersRoot(), W::toolsRoot() })
            root.createDirectory();
        workspace = dir.file ("home/Proj");
        outside = dir.file ("home/outside");
        workspace.createDirectory();
        outside.createDirectory();
        view = std::make_unique<View> (engine, library);
        view->pageScriptSink = [this] (const juce::String& s) { scripts.add (s); };
        view->readSetting = [this] (const juce::String& k) { return settings.count (k) > 0 ? settings[k] : juce::String(); };
        view->writeSetting = [this] (const juce::String& k, const juce::String& v) { settings[k] = v; };
        view->loopbackPortAllowed = [this] (int port) { return allowedPorts.count (port) > 0; };
        view->onWorkspaceFolderPicked (workspace);
        options = view->makeOptions();
    }

    ~Rig()
    {
        view.reset();
        korvotest::restoreBinaryDataFolder();
    }

    juce::String ws() const { return workspace.getFullPathName(); }

    // The reply for one request id, once it came.
    Reply replyFor (const juce::String& id) const
    {
        Reply r;
        for (const auto& s : scripts)
        {
            if (! s.startsWith ("window.__llmRpcResult"))
                continue;
            juce::var record;
            if (juce::JSON::parse (s.fromFirstOccurrenceOf ("__llmRpcResult(", false, false).dropLastCharacters (1), record).failed())
                continue;
            if (record["id"].toString() != id)
                continue;
            r.found = true;
            r.ok = (bool) record["ok"];
            r.value = r.ok ? record["data"] : record["error"];
        }
        return r;
    }

    // Calls a native that takes no request id (its answers are pushes).
    void callPlain (const juce::String& name, const juce::Array<juce::var>& args)
    {
        EXPECT_TRUE (korvotest::callNative (options, name, args).answered) << name;
    }

    // Calls a native as the page does and waits for its reply.
    Reply call (const juce::String& name, juce::Array<juce::var> args, int timeoutMs = 120000)
    {
        static int next = 0;
        const auto id = "t" + juce::String (++next);
        args.insert (0, id);
        const auto answer = korvotest::callNative (options, name, args, timeoutMs);
        EXPECT_TRUE (answer.answered) << name;
        korvotest::runMessageLoopUntil ([&] { return replyFor (id).found; }, timeoutMs);
        auto r = replyFor (id);
        EXPECT_TRUE (r.found) << name;
        return r;
    }
};

// The chat window with the real page in the real page host, a granted workspace and settings in
// memory; show() opens it, evaluate() runs a script in the page and gives its value.
struct PageWindow
{
    korvotest::TempDir dir;
    PlaybackEngine engine;
    MusicLibrary library;
    std::unique_ptr<AIChatWindow> window;
    View* view = nullptr;
    std::map<juce::String, juce::String> settings;
    juce::File workspace;

    PageWindow()
    {
        AppPaths::setDataFolderOverride (dir.file ("data"));
        AssetsManager::getInstance().load();
        EXPECT_TRUE (library.openDatabase (dir.file ("library.db")));
        window = std::make_unique<AIChatWindow> (engine, library);
        view = window->getChatView();
        view->readSetting = [this] (const juce::String& k) { return settings[k]; };
        view->writeSetting = [this] (const juce::String& k, const juce::String& v) { settings[k] = v; };
        view->readStoredKey = [] { return juce::String(); };
        view->storeKey = [] (const juce::String&) {};
        view->onDeviceAvailable = [] { return false; };
        workspace = dir.file ("ws");
        workspace.createDirectory();
        view->onWorkspaceFolderPicked (workspace);
    }

    ~PageWindow()
    {
        window.reset();
        korvotest::restoreBinaryDataFolder();
    }

    juce::var evaluate (const juce::String& script)
    {
        auto result = std::make_shared<std::optional<korvo::WebBrowserComponent::EvaluationResult>>();
        if (auto* browser = view->getBrowser())
            browser->evaluateJavascript (script, [result] (korvo::WebBrowserComponent::EvaluationResult r) { *result = r; });
        korvotest::runMessageLoopUntil ([result] { return result->has_value(); }, 30000);
        return result->has_value() && (*result)->getResult() != nullptr ? *(*result)->getResult() : juce::var();
    }

    bool waitFor (const juce::String& script, int timeoutMs = 60000)
    {
        return korvotest::runMessageLoopUntil ([&] { return evaluate (script).toString() == "true"; }, timeoutMs);
    }
};
} // namespace aiworkspacetest
