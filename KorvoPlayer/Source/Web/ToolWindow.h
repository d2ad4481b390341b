#pragma once

#include "KorvoPch.h"
#include "UI/Controls/PageUnavailableNotice.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "UI/Theme/Theme.h"
#include "Web/ChunkedFileSaver.h"
#include "Web/WebViewPageSetup.h"

#include <atomic>
#include <memory>

namespace WebViewPageSetup { class TorrentDownloadBridge; }

class MusicLibrary;
namespace korvo::platform { class ProcessGroup; }

// What a web tool window may use of the player: the library, the format registry, the remote
// server's port, the current track and playing a library track. Each member may be empty (a
// window opened without a player, in tests). Message thread.
struct ToolHost
{
    MusicLibrary* library = nullptr;
    juce::AudioFormatManager* formats = nullptr;
    std::function<int()> httpPort;
    // {"ok": true, "filePath", "title", "artist", "album", "isPlaying"} or {"ok": false}.
    std::function<juce::var()> preselected;
    // Plays the library's track of that path; false when the library has none.
    std::function<bool (const juce::String& path)> playLibraryFile;
};

// The parts of a web tool window that need no window: the backend's start-up handshake, the
// globals injected into its page, and the rules for where a tool page may write.
namespace ToolBackend
{
struct Outcome
{
    bool ready = false;
    juce::String error;   // empty when ready
    juce::String output;  // what the backend printed while starting, at most 2048 characters
};

inline constexpr int readyTimeoutMs = 10000;
inline constexpr int maxKeptOutput = 2048;

// Reads the backend's output until a line that, trimmed, begins with "READY"; the error tells
// why not (ended, or no READY within the time) with the output appended.
Outcome waitForReady (korvo::platform::ProcessGroup& process, int timeoutMs = readyTimeoutMs);

// Starts "node <script> --port <port>" in a process group of its own and waits for READY. The
// running process goes to `process` when ready; on failure it is killed and `process` is empty.
Outcome start (std::shared_ptr<korvo::platform::ProcessGroup>& process, const juce::File& script, int port,
               const juce::String& runtime = "node", int timeoutMs = readyTimeoutMs);

// The 24 natives a backed page is told about, in order.
const juce::StringArray& advertisedNatives();
// The entry page with the globals script after the first "<head...>" (or at the start); the
// page unchanged when apiPort < 1.
juce::String injectGlobals (const juce::String& html, int apiPort, int httpPort, const juce::String& homeFolder);
} // namespace ToolBackend

namespace ToolPaths
{
// Folders the user picked through "toolPickFolder" this run (shared by every tool view).
juce::Array<juce::File> pickedFolders();
void addPickedFolder (const juce::File& folder);
void clearPickedFoldersForTests();

// A page's save target: an absolute path ("~" for home) inside a picked folder or an existing
// library folder, links followed, whose parent folder exists. The resolved file, or none.
std::optional<juce::File> saveTarget (const juce::String& path, const juce::Array<juce::File>& libraryFolders);

// A torrent destination (or a .torrent named by path): inside a picked folder only. Empty file
// with `error` set otherwise.
juce::File torrentDestination (const juce::String& path, juce::String& error);
} // namespace ToolPaths

class ToolWindow : public juce::DocumentWindow
{
public:
    class ToolWebView;

    ToolWindow (const juce::String& title, const juce::File& toolFolder, ToolHost host);
    ~ToolWindow() override;

    static juce::var readPluginManifest (const juce::File& toolFolder);
    static juce::File resolveEntry (const juce::File& toolFolder);
    // The manifest's backend entry when it is acceptable ("node", relative, no ".."), else empty.
    static juce::String backendEntryFrom (const juce::var& manifest);

    void installWebView();
    void startBackendAsync();
    void closeButtonPressed() override;

    std::function<void()> onClose;
    LightDialogLookAndFeel lookAndFeel;
    juce::File toolDir, entryFile, entryDir;
    juce::String backendEntry;
    std::shared_ptr<korvo::platform::ProcessGroup> backendProcess;
    std::atomic<int> backendPort { 0 };
    ToolHost host;
    ToolWebView* webView = nullptr;
    // Runtime command for the backend ("node", found on the search path).
    juce::String runtime { "node" };
    // Where the page's save sessions live.
    static juce::File saveSessionsFolder();

    int getBackendPid() const;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ToolWindow)
};

class ToolWindow::ToolWebView : public juce::Component
{
public:
    // `startPage` false builds the natives without a browser (tests call them directly).
    ToolWebView (ToolWindow& window, const juce::String& name, bool startPage = true);
    ~ToolWebView() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    const WebViewPageSetup::Options& getOptions() const noexcept { return options; }
    korvo::WebBrowserComponent* getBrowser() const noexcept { return browser.get(); }
    // What shows in place of the page when its process ended; empty while the page can show.
    juce::String getUnavailableText() const { return unavailable.getText(); }
    juce::Button& getTryAgainButton() noexcept { return unavailable.getTryAgainButton(); }

    ToolWindow& window;
    ChunkedFileSaver saver;

private:
    WebViewPageSetup::Options makeOptions (const juce::String& name);

    WebViewPageSetup::Options options;
    std::unique_ptr<korvo::WebBrowserComponent> browser;
    // Stands for the page while its process is gone.
    PageUnavailableNotice::View unavailable { Theme::Colours::chatWindowBackground, Theme::Colours::dialogTextPrimary };
    std::shared_ptr<std::atomic<int>> pendingFetches = std::make_shared<std::atomic<int>> (0);
    std::shared_ptr<WebViewPageSetup::AudioAccess> audioAccess = std::make_shared<WebViewPageSetup::AudioAccess>();
    std::shared_ptr<WebViewPageSetup::TorrentDownloadBridge> torrentBridge;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ToolWebView)
};
