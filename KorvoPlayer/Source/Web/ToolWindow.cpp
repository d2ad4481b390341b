/*
 * Runs a tool's web page in its own window, optionally backed by a local node process.
 * startBackendAsync starts the backend on a worker thread, waits for its READY line, and back on
 * the message thread either shows the error or stores process and port and calls installWebView.
 * The web view then builds the page's natives, serves the entry folder and injects the port into
 * the HTML. The list of picked folders is shared by the whole run: the folder picker fills it, and
 * saving, torrents and revealing check paths against it. backendEntry and runtime must be set
 * before startBackendAsync reads them.
 */
#include "Web/ToolWindow.h"
#include "Platform/WorkArea.h"
#include "Web/PageFetchPolicy.h"
#include "Web/DemucsWindow.h"
#include "Web/AgentToolNatives.h"

#include "Library/MusicLibrary.h"
#include "Platform/PlatformUtils.h"
#include "Platform/ProcessGroup.h"
#include "Platform/Sandbox.h"
#include "UI/Theme/Theme.h"
#include "Utils/HttpClient.h"
#include "Utils/PathConfinement.h"

#include <mutex>

namespace W = WebViewPageSetup;
using MusicToolCommon::object;

//==============================================================================
namespace ToolBackend
{
// Reads one byte at a time without waiting, so the time limit and the process state are looked at
// between reads. It blocks its caller for up to timeoutMs, which is why startBackendAsync reaches
// it from a worker thread.
Outcome waitForReady (korvo::platform::ProcessGroup& process, int timeoutMs)
{
    Outcome outcome;
    // Two buffers with separate limits: collected keeps the first maxKeptOutput bytes for the
    // error text, while line holds just the current line. A backend that prints 5000 bytes of log
    // before READY is therefore still recognised, though READY is missing from the kept output.
    std::string collected;
    std::string line;
    const auto started = juce::Time::getMillisecondCounter();
    for (;;)
    {
        // Checked before each read, so a backend that prints without pause still runs into the
        // limit. The subtraction is unsigned and stays right when the millisecond counter wraps
        // round to zero.
        if ((int) (juce::Time::getMillisecondCounter() - started) >= timeoutMs)
        {
            // Whole seconds by integer division: 10000 ms reads as "10s", 1500 ms as "1s". The
            // process may also have ended since the last read, hence the second wording.
            outcome.error = process.isRunning()
                                ? "backend did not report READY within " + juce::String (timeoutMs / 1000) + "s"
                                : juce::String ("backend exited during startup");
            break;
        }
        char byte = 0;
        const int got = process.read (&byte, 1, 0);
        if (got <= 0)
        {
            // No data and a running process just means nothing was printed yet. Only when the
            // process is gone as well is the start given up, after emptying the pipe so that its
            // last words, often the reason, reach the error.
            if (! process.isRunning())
            {
                // What it printed last may still be in the pipe.
                while (process.read (&byte, 1, 0) == 1)
                    if ((int) collected.size() < maxKeptOutput)
                        collected.push_back (byte);
                outcome.error = "backend exited during startup";
                break;
            }
            juce::Thread::sleep (10);
            continue;
        }
        if ((int) collected.size() < maxKeptOutput)
            collected.push_back (byte);
        // Either character ends a line. With "READY\r\n" the match comes at the '\r'; after any
        // other line the '\n' merely closes an empty line, which matches nothing.
        if (byte == '\r' || byte == '\n')
        {
            if (juce::String::fromUTF8 (line.data(), (int) line.size()).trim().startsWith ("READY"))
            {
                outcome.ready = true;
                break;
            }
            // Without this, the next line would be appended to the old one and a later READY would
            // not stand at the start. Bytes past the limit below are dropped until the line ends,
            // which leaves its beginning intact for the test.
            line.clear();
        }
        else if (line.size() < 65536)
            line.push_back (byte);
    }
    outcome.output = juce::String::fromUTF8 (collected.data(), (int) collected.size());
    // Added on failure only, which keeps error empty whenever ready is true.
    if (! outcome.ready && outcome.output.trim().isNotEmpty())
        outcome.error << "\n--- backend output ---\n" << outcome.output.trim();
    return outcome;
}

// A backend runs confined: its own folder read-write, a network of its own whose port the player
// carries the page's connections to (it reaches nothing itself: the page fetches through the
// player's natives).
std::shared_ptr<korvo::platform::ProcessGroup> spawnConfined (const juce::File& script, int port, const juce::String& runtime,
                                                              juce::String& error)
{
    // A bare command such as "node" is not an absolute path and is left to be looked up at spawn.
    // A missing absolute one returns null with error untouched, so start reports its general
    // message without a detail.
    if (juce::File::isAbsolutePath (runtime) && ! juce::File (runtime).existsAsFile())
        return nullptr;
    korvo::platform::Sandbox::Options confinement;
    // The script's own folder, not the tool's: for the entry "server/main.js" the backend's
    // workspace is "server".
    confinement.workspace = script.getParentDirectory();
    confinement.serves = port;
    // A runtime given by full path may lie outside the workspace, so its folder is opened for
    // reading. For a bare command nothing is added here.
    if (juce::File::isAbsolutePath (runtime))
        confinement.readOnly.add (juce::File (runtime).getParentDirectory());
    return korvo::platform::Sandbox::spawn ({ runtime, script.getFullPathName(), "--port", juce::String (port) }, confinement,
                                            korvo::platform::ProcessGroup::Output::pipe, error);
}

// Blocks until the backend is ready or has failed, plus up to a second for the port. The checks
// form one chain: each failing branch sets the error, and the last branch runs with `started`
// non-null, since a variable declared in an if condition stays in scope through its else.
Outcome start (std::shared_ptr<korvo::platform::ProcessGroup>& process, const juce::File& script, int port,
               const juce::String& runtime, int timeoutMs)
{
    using korvo::platform::ProcessGroup;
    Outcome outcome;
    // Emptied first, so that a caller passing in an older process never finds it still there after
    // a failed start.
    process.reset();
    if (port < 1)
        outcome.error = "no free local port available";
    else if (! script.existsAsFile())
        outcome.error = "backend script not found: " + script.getFullPathName();
    else if (auto started = spawnConfined (script, port, runtime, outcome.error); started == nullptr)
        outcome.error = "failed to spawn the node runtime" + (outcome.error.isNotEmpty() ? ": " + outcome.error : juce::String());
    else
    {
        // Replaces the whole outcome, including any text spawnConfined left in error although it
        // succeeded.
        outcome = waitForReady (*started, timeoutMs);
        // READY comes once it listens inside its sandbox: the page loads once the player's end
        // of the port follows (a moment later), or after a second as before.
        if (outcome.ready)
            korvo::platform::Sandbox::waitUntilServed (port, 1000);
        // Ownership passes to the caller only here. Otherwise the process is killed before
        // `started` goes out of scope, so a backend that is slow to report does not keep running
        // unowned.
        if (outcome.ready)
            process = started;
        else
            started->kill();
    }
    return outcome;
}

// These names only tell the page what it may call. The handlers are registered in makeOptions, so
// a native added there stays unannounced until it is listed here too, and a name listed here alone
// has nothing to answer it.
const juce::StringArray& advertisedNatives()
{
    static const juce::StringArray names { "pageReady", "pageFetchUrl", "pageNotify", "toolLog", "toolFetchUrl",
                                           "toolSaveBegin", "toolSaveAppend", "toolSaveFinish", "toolSaveAbort",
                                           "toolHasLyric", "toolGetPreselected", "toolGetSettings", "toolSetSetting",
                                           "toolRevealPath", "toolOpenUrl", "toolPlayFileByPath", "toolPickFolder",
                                           "llmTorrentDownload", "llmTorrentStatus", "llmTorrentCancel",
                                           "llmTorrentSelect", "llmTorrentPause", "llmTorrentResumeList",
                                           "llmTorrentResumeAction" };
    return names;
}

// With a backend on port 5000, "<html><head lang=\"en\"><title>" gets the script between "<head
// lang=\"en\">" and "<title>". Coming first in the head, it has set the globals before the page's
// later scripts run. A window without a backend keeps backendPort at 0, so its page passes through
// unchanged.
juce::String injectGlobals (const juce::String& html, int apiPort, int httpPort, const juce::String& homeFolder)
{
    if (apiPort < 1)
        return html;
    int insertAt = 0;
    const auto head = html.indexOfIgnoreCase ("<head");
    if (head >= 0)
    {
        const auto close = html.indexOfChar (head, '>');
        if (close >= 0)
            insertAt = close + 1;
    }
    // Each name is followed by a comma, the last one too. A JavaScript array literal ignores one
    // trailing comma, so the array's length is still the number of names.
    juce::String natives ("[");
    for (const auto& n : advertisedNatives())
        natives << "\"" << n << "\",";
    natives << "]";
    // The home folder goes through the JSON writer, which adds the quotes and escapes the
    // characters that would end the string early. Backslashes become forward slashes first, so the
    // page sees one form of path on every platform.
    const auto script = "<script>window.__KORVO_API_PORT__=" + juce::String (apiPort) + ";window.__KORVO_HTTP_PORT__="
                        + juce::String (httpPort) + ";window.__KORVO_NATIVES__=" + natives + ";window.__KORVO_HOME_DIR__="
                        + juce::JSON::toString (juce::var (homeFolder.replaceCharacter ('\\', '/'))) + ";</script>";
    return html.substring (0, insertAt) + script + html.substring (insertAt);
}
} // namespace ToolBackend

//==============================================================================
namespace ToolPaths
{
namespace
{
// Guards the list returned by toolPicked, which must be touched only while this is held. Both are
// function statics, created on first use, so they do not depend on the order in which globals are
// initialised.
std::mutex& toolPickedLock()
{
    static std::mutex m;
    return m;
}
juce::Array<juce::File>& toolPicked()
{
    static juce::Array<juce::File> list;
    return list;
}

// Cuts the "~" and keeps the rest: with the home folder /home/u, "~/Out" becomes "/home/u/Out" and
// "~" alone "/home/u". Another form such as "~name/x" comes back unchanged.
juce::String toolExpandHome (const juce::String& path)
{
    if (path == "~" || path.startsWith ("~/"))
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName() + path.substring (1);
    return path;
}
} // namespace

// Hands out a copy made under the lock, so callers can loop over it and do slow file checks
// without holding the lock or seeing the list change.
juce::Array<juce::File> pickedFolders()
{
    const std::lock_guard<std::mutex> g (toolPickedLock());
    return toolPicked();
}

void addPickedFolder (const juce::File& folder)
{
    const std::lock_guard<std::mutex> g (toolPickedLock());
    // Picking the same folder twice keeps one entry, so the list grows only with distinct folders.
    toolPicked().addIfNotAlreadyThere (folder);
}

void clearPickedFoldersForTests()
{
    const std::lock_guard<std::mutex> g (toolPickedLock());
    toolPicked().clear();
}

// Surrounding spaces go and "~" is expanded before the absolute test. The roots are tried in
// order, picked folders before library folders, and the first that accepts the path decides.
std::optional<juce::File> saveTarget (const juce::String& path, const juce::Array<juce::File>& libraryFolders)
{
    const auto expanded = toolExpandHome (path.trim());
    if (expanded.isEmpty() || ! juce::File::isAbsolutePath (expanded))
        return std::nullopt;
    // Only where the user said a tool may write: a folder picked for it, or the library.
    auto roots = pickedFolders();
    for (const auto& f : libraryFolders)
        roots.add (f);
    for (const auto& root : roots)
    {
        juce::File resolved;
        // The root must still exist, and the target must be a file's place: not the root itself,
        // not an existing folder, and with its parent already there. With /m/Out picked,
        // "/m/Out/a.lrc" is accepted whether or not the file exists, while "/m/Out/new/a.lrc" is
        // refused until "new" has been made.
        if (root.isDirectory() && korvo::paths::isInsideRoot (root, expanded, &resolved) && resolved != root
            && resolved.getParentDirectory().isDirectory() && ! resolved.isDirectory())
            return resolved;
    }
    return std::nullopt;
}

// Looser than saveTarget about what is named, stricter about where: the picked folder itself and
// folders not yet made are accepted, but library folders do not count unless they were picked too.
juce::File torrentDestination (const juce::String& path, juce::String& error)
{
    const auto trimmed = path.trim();
    if (trimmed.isEmpty())
    {
        error = "destination folder is required - pick one via the folder chooser";
        return {};
    }
    // Tested before expansion, so that a path beginning with "~" gets through to toolExpandHome.
    if (! trimmed.startsWith ("/") && ! trimmed.startsWith ("~"))
    {
        error = "destination must be an absolute path: " + path;
        return {};
    }
    const auto expanded = toolExpandHome (trimmed);
    for (const auto& root : pickedFolders())
    {
        juce::File resolved;
        if (root.isDirectory() && korvo::paths::isInsideRoot (root, expanded, &resolved))
            return resolved;
    }
    error = "destination must be a folder the user picked in the folder chooser, or inside one: " + path;
    return {};
}
} // namespace ToolPaths

//==============================================================================
namespace
{


// Without the dot, which toolHasLyric adds. The order here is the order in which the page receives
// its matches.
const char* const lyricExtensions[] = { "lrc", "ttml", "elrc", "trc", "krc", "yrc", "qrc" };
} // namespace

//==============================================================================
ToolWindow::ToolWindow (const juce::String& title, const juce::File& toolFolder, ToolHost h)
    : juce::DocumentWindow (title, Theme::Colours::chatWindowBackground, juce::DocumentWindow::allButtons),
      toolDir (toolFolder),
      host (std::move (h))
{
    // Resolved once. The page is served from entryDir, which is toolDir/dist or toolDir itself.
    // The constructor creates no content: the owner then calls installWebView, or
    // startBackendAsync for a tool with a backend.
    entryFile = resolveEntry (toolDir);
    entryDir = entryFile.getParentDirectory();
    setOpaque (true);
    setUsingNativeTitleBar (true);
    WorkArea::keepInWorkArea (*this);
    setName (title);
    setLookAndFeel (&lookAndFeel);
}

ToolWindow::~ToolWindow()
{
    // Deletes the web view while the window's members still exist, because the view holds a plain
    // reference to the window and its destructor waits for running fetches. The backend is ended
    // only after the page that talks to it has gone.
    clearContentComponent();
    webView = nullptr;
    // Gone with its window, and not only once the last thread looking at it lets go.
    if (backendProcess != nullptr)
        backendProcess->end (2000);
    // lookAndFeel is a member and is destroyed before the base window, which must not be left
    // pointing at it.
    setLookAndFeel (nullptr);
}

// One place for the path, because toolSaveBegin opens sessions in it and the view's destructor
// wipes it; both have to mean the same folder.
juce::File ToolWindow::saveSessionsFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("KorvoPlayer").getChildFile ("tool-saves");
}

int ToolWindow::getBackendPid() const
{
    return backendProcess != nullptr ? backendProcess->getPid() : -1;
}

// A missing or unreadable manifest gives a void var. backendEntryFrom turns that into an empty
// entry, so callers need no separate check between the two.
juce::var ToolWindow::readPluginManifest (const juce::File& toolFolder)
{
    const auto file = toolFolder.getChildFile ("plugin.json");
    if (! file.existsAsFile())
        return {};
    juce::var parsed;
    juce::String error;
    // Bounded like every file a tool hands us.
    if (! korvo::safeio::loadJsonFile (file, parsed, error, { 1024 * 1024, 32 }))
        return {};
    return parsed;
}

// A built page in dist wins over a plain index.html. When neither exists the dist path is returned
// all the same, so the result is never an empty file and a caller must check that it exists.
juce::File ToolWindow::resolveEntry (const juce::File& toolFolder)
{
    const auto dist = toolFolder.getChildFile ("dist").getChildFile ("index.html");
    if (dist.existsAsFile())
        return dist;
    const auto plain = toolFolder.getChildFile ("index.html");
    if (plain.exists() && ! plain.isDirectory())
        return plain;
    return dist;
}

juce::String ToolWindow::backendEntryFrom (const juce::var& manifest)
{
    const auto backend = manifest.getProperty ("backend", {});
    if (! backend.isObject() || backend.getProperty ("type", {}).toString() != "node")
        return {};
    // Backslashes are turned and spaces trimmed before the checks, so other spellings meet the
    // same rules: "server\\main.js" becomes "server/main.js", while " /x.js" and "..\\x.js" are
    // refused. The test for ".." looks at the whole text, so a name like "a..b.js" is refused as
    // well.
    const auto entry = backend.getProperty ("entry", {}).toString().replaceCharacter ('\\', '/').trim();
    if (entry.isEmpty() || entry.startsWith ("/") || entry.contains (".."))
        return {};
    return entry;
}

// The window owns the view and deletes whatever content it replaces, such as the status label.
// webView is just a plain pointer to it, valid as long as the view stays the content.
void ToolWindow::installWebView()
{
    auto* view = new ToolWebView (*this, getName());
    webView = view;
    setContentOwned (view, false);
}

// Shows a status label, then leaves the waiting to a worker thread. The label is replaced on the
// message thread by the page or by the error text.
void ToolWindow::startBackendAsync()
{
    auto* label = new juce::Label ("backendStatus", TRANS ("PluginBackendStarting") + juce::String::fromUTF8 ("\xe2\x80\xa6"));
    label->setJustificationType (juce::Justification::centred);
    label->setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
    label->setSize (getWidth(), getHeight());
    setContentOwned (label, false);

    const auto script = toolDir.getChildFile (backendEntry);
    const auto port = NetUtil::findFreeLocalPort();
    // The thread captures copies and this weak reference, never the window itself. The reference
    // is looked at only in the message posted back, on the thread where windows are deleted, so
    // the window cannot vanish between the test and its use.
    juce::WeakReference<ToolWindow> weak (this);
    const auto command = runtime;
    juce::Thread::launch ([weak, script, port, command]
    {
        std::shared_ptr<korvo::platform::ProcessGroup> process;
        auto outcome = ToolBackend::start (process, script, port, command);
        // Moved, not copied: the window must hold the only reference, so closing it ends and reaps
        // the backend at once rather than whenever this thread unwinds.
        juce::MessageManager::callAsync ([weak, process = std::move (process), port, outcome]
        {
            auto* window = weak.get();
            // The window was closed during the start. No one else holds the process, so it is
            // ended here; it is null when the start had failed anyway.
            if (window == nullptr)
            {
                if (process != nullptr)
                    process->kill();
                return;
            }
            if (! outcome.ready)
            {
                // A read-only editor rather than a label, as the error may carry many lines of
                // backend output that need scrolling and can be copied from here.
                auto* text = new juce::TextEditor ("backendError");
                text->setMultiLine (true, true);
                text->setReadOnly (true);
                text->setCaretVisible (false);
                text->setScrollbarsShown (true);
                text->setFont (juce::Font (13.0f));
                text->setColour (juce::TextEditor::backgroundColourId, Theme::Colours::chatWindowBackground);
                text->setColour (juce::TextEditor::textColourId, Theme::Colours::dialogTextPrimary);
                text->setColour (juce::TextEditor::outlineColourId, Theme::Colours::separator.withAlpha ((juce::uint8) 0x80));
                text->setText (TRANS ("PluginBackendStartFailed") + "\n\n" + outcome.error, false);
                text->setSize (window->getWidth(), window->getHeight());
                window->setContentOwned (text, false);
                return;
            }
            // Process and port are set before the view is made, since the view starts loading its
            // page at once and the injected globals are built from backendPort.
            window->backendProcess = process;
            window->backendPort.store (port);
            window->installWebView();
        });
    });
}

void ToolWindow::closeButtonPressed()
{
    MusicToolCommon::closeToolWindow (*this);
}

//==============================================================================
ToolWindow::ToolWebView::ToolWebView (ToolWindow& w, const juce::String& name, bool startPage) : window (w)
{
    setOpaque (true);
    // Taken once, when the view is made. makeOptions hands the same audioAccess object to the
    // page's provider.
    if (window.host.library != nullptr)
        audioAccess->setFolders (window.host.library->getLibraryFolders());
    // The browser takes its options at construction, so all natives and the provider must be in
    // place by now.
    options = makeOptions (name);
    addChildComponent (unavailable);
    if (startPage)
    {
        browser = std::make_unique<korvo::WebBrowserComponent> (options);
        // Without its process the page is an empty area that answers nothing.
        unavailable.standFor (*browser, "WebPageUnavailable", "Tool");
        addAndMakeVisible (*browser);
        browser->goToURL (korvo::WebBrowserComponent::getResourceProviderRoot());
    }
    // At least 1 by 1, even for a window that has no size yet. With the browser already created,
    // the resize also lays it out.
    setSize (juce::jmax (1, window.getWidth()), juce::jmax (1, window.getHeight()));
}

ToolWindow::ToolWebView::~ToolWebView()
{
    // The order matters: downloads are cancelled, running fetches are waited out, then the browser
    // goes, and the save sessions are wiped last, when no page is left to add to them.
    if (torrentBridge != nullptr)
        torrentBridge->cancelAllTasks();
    while (pendingFetches->load() > 0)
        juce::Thread::sleep (2);
    browser.reset();
    saver.shutdownAndWipe (ToolWindow::saveSessionsFolder());
}

void ToolWindow::ToolWebView::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::chatWindowBackground);
}

void ToolWindow::ToolWebView::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
    unavailable.setBounds (getLocalBounds());
}

WebViewPageSetup::Options ToolWindow::ToolWebView::makeOptions (const juce::String& name)
{
    juce::Component::SafePointer<ToolWebView> safeThis (this);
    // The folder name, not the window title, keys both the browser profile and the stored
    // settings. Renaming the tool's folder therefore starts with fresh ones, and two tools with
    // equal folder names share them.
    const auto toolName = window.toolDir.getFileName();
    const auto settingsKey = "toolSettings." + toolName;
    auto o = W::makeBaseOptions ("webview-profiles/" + toolName, Theme::Colours::chatWindowBackground);

    using Handler = std::function<void (ToolWebView&, const W::NativeArgs&, W::Completion)>;
    // Wraps each handler so that it runs only while the view exists; otherwise the call is
    // answered with an empty value. That is why the bodies below can take the view by reference.
    // It writes to the local `o`, so it must not outlive this function.
    const auto add = [&o, safeThis] (const char* nativeName, Handler body)
    {
        o = o.withNativeFunction (nativeName, [safeThis, body] (const W::NativeArgs& args, W::Completion done)
        {
            if (safeThis == nullptr)
            {
                done ({});
                return;
            }
            body (*safeThis, args, std::move (done));
        });
    };
    // A missing argument reads as an empty string, so handlers need not check the count first.
    const auto text = [] (const W::NativeArgs& a, int i) { return i < a.size() ? a[i].toString() : juce::String(); };

    add ("pageReady", [] (ToolWebView&, const W::NativeArgs&, W::Completion done) { done ({}); });

    add ("toolFetchUrl", [text] (ToolWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        // Counted before the fetch begins, so the destructor cannot miss one. The counter is
        // shared, and the callback keeps its own hold on it.
        ++*v.pendingFetches;
        auto pending = v.pendingFetches;
        juce::Component::SafePointer<ToolWebView> safe (&v);
        PageFetchPolicy::fetch (text (a, 0), a.size() > 1 ? a[1] : juce::var(), W::pageFetchMaxTextChars,
                          [safe, done, pending] (bool ok, int status, const juce::String& body, const juce::String& error)
                          {
                              auto answer = object ({ { "ok", ok }, { "status", status }, { "contentType", juce::String() },
                                                      { "body", body } });
                              if (error.isNotEmpty())
                                  answer.getDynamicObject()->setProperty ("error", error);
                              // The page is answered on the message thread, and only if the view
                              // is still there by then.
                              juce::MessageManager::callAsync ([safe, done, answer]
                              {
                                  if (safe != nullptr)
                                      done (answer);
                              });
                              // Counted down here and not inside the posted message: the view's
                              // destructor waits for zero on the message thread, where a posted
                              // decrement could not run until that wait was over.
                              --*pending;
                          },
                          W::pageFetchMaxBinaryBytes, v.window.backendPort.load());
    });

    add ("toolSaveBegin", [text] (ToolWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        const auto path = text (a, 0);
        juce::Array<juce::File> libraryFolders;
        // Asked anew for each save, so a library folder added while the page is open counts at
        // once.
        if (v.window.host.library != nullptr)
            libraryFolders = v.window.host.library->getLibraryFolders();
        if (const auto target = ToolPaths::saveTarget (path, libraryFolders))
            done (v.saver.begin (*target, ToolWindow::saveSessionsFolder()));
        else
            done (ChunkedFileSaver::errorVar (TRANS ("InvalidTargetPath") + ": " + path));
    });
    add ("toolSaveAppend", [text] (ToolWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        done (v.saver.append (text (a, 0), text (a, 1)));
    });
    add ("toolSaveFinish", [text] (ToolWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        ChunkedFileSaver::MoveFinish finish;
        finish.requireData = false;
        finish.reportBytes = true;
        finish.errorPrefix = TRANS ("WriteTargetFailed");
        finish.appendTargetToError = false;
        finish.reportPathOnFailure = true;
        juce::Component::SafePointer<ToolWebView> safe (&v);
        v.saver.finishMove (text (a, 0), finish, [safe, done] (juce::var result)
        {
            // The result is passed on to the message thread before the page is answered, and
            // dropped if the view has been closed meanwhile.
            juce::MessageManager::callAsync ([safe, done, result]
            {
                if (safe != nullptr)
                    done (result);
            });
        });
    });
    add ("toolSaveAbort", [text] (ToolWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        done (object ({ { "ok", v.saver.abort (text (a, 0)) } }));
    });

    add ("toolHasLyric", [text] (ToolWebView&, const W::NativeArgs& a, W::Completion done)
    {
        const auto audio = text (a, 0), base = text (a, 1);
        juce::Array<juce::var> exists;
        // The base must be a bare name, which keeps the search in the audio file's own folder. For
        // "/m/a.mp3" and "a", with a.lrc and a.yrc beside it, the answer is [".lrc", ".yrc"]. The
        // audio file itself need not exist.
        if (audio.isNotEmpty() && base.isNotEmpty() && juce::File::isAbsolutePath (audio) && ! base.containsAnyOf ("/\\")
            && base != "..")
        {
            const auto folder = juce::File (audio).getParentDirectory();
            for (const auto* ext : lyricExtensions)
                if (folder.getChildFile (base + "." + ext).existsAsFile())
                    exists.add ("." + juce::String (ext));
        }
        done (object ({ { "exists", exists } }));
    });
    add ("toolGetPreselected", [] (ToolWebView& v, const W::NativeArgs&, W::Completion done)
    {
        done (v.window.host.preselected ? v.window.host.preselected() : object ({ { "ok", false } }));
    });
    add ("toolPlayFileByPath", [text] (ToolWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        const auto path = text (a, 0);
        // A copy, so the posted message does not reach through the view for it. The host may have
        // supplied no function, which answers ok false straight away.
        auto play = v.window.host.playLibraryFile;
        if (path.isEmpty() || ! play)
        {
            done (object ({ { "ok", false } }));
            return;
        }
        juce::Component::SafePointer<ToolWebView> safe (&v);
        juce::MessageManager::callAsync ([safe, play, path, done]
        {
            if (safe == nullptr)
                return done (object ({ { "ok", false } }));
            if (play (path))
                done (object ({ { "ok", true } }));
            else
                done (object ({ { "ok", false }, { "error", "not in library" } }));
        });
    });
    add ("toolGetSettings", [settingsKey] (ToolWebView&, const W::NativeArgs&, W::Completion done)
    {
        done (W::loadPageSettings (settingsKey));
    });
    add ("toolSetSetting", [settingsKey] (ToolWebView&, const W::NativeArgs& a, W::Completion done)
    {
        if (a.size() >= 2)
            W::storePageSetting (settingsKey, a[0].toString(), a[1]);
        done (true);
    });

    W::DistProviderConfig provider;
    juce::WeakReference<ToolWindow> weakWindow (&window);
    // A copy to fall back on, because the provider's functions can be called when the window is
    // already gone.
    const auto fallbackDir = window.entryDir;
    provider.dirProvider = [weakWindow, fallbackDir] { return weakWindow != nullptr ? weakWindow->entryDir : fallbackDir; };
    provider.entryProvider = [weakWindow, fallbackDir]
    {
        return (weakWindow != nullptr ? weakWindow->entryDir : fallbackDir).getChildFile ("index.html");
    };
    // Runs when the page is served, not now, so it picks up the backend port as it stands at that
    // moment. The page is left as it is once the window has gone.
    provider.htmlTransform = [weakWindow] (const juce::String& html)
    {
        if (weakWindow == nullptr)
            return html;
        const auto httpPort = weakWindow->host.httpPort ? weakWindow->host.httpPort() : 8080;
        return ToolBackend::injectGlobals (html, weakWindow->backendPort.load(), httpPort,
                                           juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName());
    };
    MusicToolCommon::configureToolPage (provider, audioAccess);
    o = o.withResourceProvider (W::makeDistProvider (provider));

    W::PageNotifyContext notify;
    // Looked up at the time of the notification, as the view is not yet inside its window while
    // this runs in its constructor.
    notify.getTarget = [safeThis]() -> juce::Component* { return safeThis != nullptr ? safeThis->getTopLevelComponent() : nullptr; };
    notify.onActivate = [] (juce::Component* target)
    {
        if (target != nullptr)
        {
            target->setVisible (true);
            target->toFront (true);
        }
    };
    o = W::withPageNotify (o, notify);
    o = W::withPageFetch (o, juce::Component::SafePointer<juce::Component> (this));
    o = W::withPageLogNative (o, "toolLog", "tool:" + name);
    o = W::withOpenUrlNative (o, "toolOpenUrl", W::OpenUrlPolicy::WebOnly);
    // A downloaded page shows only what the user gave it: its own folder, the folders picked on
    // its page and the library, links followed.
    o = W::withRevealPathNative (o, "toolRevealPath", [weakWindow] (const juce::File& file)
    {
        if (weakWindow == nullptr)
            return false;
        // Gathered anew on each call, so folders picked or added since the page opened count too.
        // One existing root that contains the file is enough.
        auto roots = ToolPaths::pickedFolders();
        roots.add (weakWindow->toolDir);
        if (weakWindow->host.library != nullptr)
            roots.addArray (weakWindow->host.library->getLibraryFolders());
        for (const auto& root : roots)
            if (root.isDirectory() && korvo::paths::isInsideRoot (root, file))
                return true;
        return false;
    });
    // The agent tools' natives, confined to what the user gave the page: library folders for the
    // organiser, folders picked here for downloads.
    const auto getBrowser = [safeThis]() -> korvo::WebBrowserComponent* { return safeThis != nullptr ? safeThis->getBrowser() : nullptr; };
    W::OrganizeNativeContext organize;
    organize.library = window.host.library;
    organize.getFormatManager = [formats = window.host.formats]() { return formats; };
    organize.getBrowser = getBrowser;
    o = W::withOrganizeNatives (o, organize);

    // The view keeps its own share of the bridge, so the destructor can cancel the downloads the
    // page's natives started.
    if (torrentBridge == nullptr)
    {
        W::TorrentDownloadBridge::Config config;
        // Each destination goes through the picked-folder rule, so the page has to have a folder
        // picked before a torrent can be placed anywhere.
        config.resolvePath = [] (const juce::String&, const juce::String& path, juce::String& error)
        {
            return ToolPaths::torrentDestination (path, error);
        };
        torrentBridge = std::make_shared<W::TorrentDownloadBridge> (std::move (config));
    }
    W::TorrentNativeContext torrents;
    torrents.bridge = torrentBridge;
    torrents.getBrowser = getBrowser;
    o = W::withTorrentNatives (o, torrents);

    W::PickFolderContext picker;
    picker.getBrowser = getBrowser;
    picker.pickerOpen = std::make_shared<std::atomic<bool>> (false);
    picker.title = TRANS ("ChooseAProjectFolder");
    // This is what widens access: from here on the folder is accepted by saveTarget,
    // torrentDestination and the reveal check, in every tool window of this run.
    picker.onFolderPicked = [] (const juce::File& folder) { ToolPaths::addPickedFolder (folder); };
    o = W::withPickFolderNative (o, "toolPickFolder", picker);
    return o;
}
