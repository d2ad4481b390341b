#pragma once

#include "KorvoPch.h"
#include "AI/AIChatApiClient.h"
#include "AI/ChatClientForwarding.h"
#include "AI/HangWatchdog.h"
#include "Compat/WebBrowserComponent.h"
#include "Library/MusicFile.h"
#include "Platform/FileDialog.h"
#include "UI/Controls/PageUnavailableNotice.h"
#include "UI/Theme/DspLookAndFeel.h"

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "AI/AgentCommandRunner.h"
#include "AI/DevServerManager.h"
#include "AI/ProjectPackaging.h"

class PlaybackEngine;
struct ProjectUploadMeta;
class MusicLibrary;
namespace WebViewPageSetup
{
class TorrentDownloadBridge;
}
class PlaybackHistory;
namespace korvo::confined
{
class Root;
struct Entry;
} // namespace korvo::confined

// What the chat window needs of a streaming chat client: the shared calls, the tool events and
// the final state. AIChatApiClient through ChatStreamAdapter in the player; tests script one.
class ChatStreamClient : public StreamingChatClient
{
public:
    virtual juce::Array<juce::var> consumeNewToolEvents() = 0;
    virtual AIChatApiClient::FinalState takeFinalState() = 0;
};

class ChatStreamAdapter : public ChatClientForwarding<ChatStreamClient>
{
public:
    juce::Array<juce::var> consumeNewToolEvents() override { return client.consumeNewToolEvents(); }
    AIChatApiClient::FinalState takeFinalState() override { return client.takeFinalState(); }
};

// The assistant chat: one window, created by the tools manager on first use and then only
// hidden and shown until the manager goes. Its content is the chat view, which hosts the chat
// page and answers its natives. Message thread only, except the hang watchdog's own thread.
class AIChatWindow : public juce::DocumentWindow
{
public:
    class ChatWebView;

    AIChatWindow (PlaybackEngine& engine, MusicLibrary& library);
    ~AIChatWindow() override;

    void closeButtonPressed() override;
    // Centres the window at its current size, reloads a page that looked hung at the last
    // close, and brings it to the front.
    void show();
    // Starts the heartbeat timer and the hang watchdog, once.
    void startHangWatchdog();
    // Hides the window (the close button's work once full screen is left).
    void hideAfterClose();

    ChatWebView* getChatView() const noexcept { return chatView; }
    // Where the window stood when it was last closed; empty before its first close.
    std::optional<juce::Point<int>> getClosedAt() const noexcept { return closedAt; }
    bool isWatchdogRunning() const noexcept { return watchdogRunning.load(); }

    std::function<void()> onClosed;

private:
    struct HeartbeatTimer : public juce::Timer
    {
        explicit HeartbeatTimer (std::atomic<int>* c) : count (c) {}
        void timerCallback() override { count->fetch_add (1); }
        std::atomic<int>* count;
    };

    LightDialogLookAndFeel lookAndFeel;
    PlaybackEngine& engine;
    MusicLibrary& library;
    std::atomic<int> heartbeatCount { 0 };
    HeartbeatTimer heartbeatTimer { &heartbeatCount };
    std::atomic<bool> watchdogRunning { false };
    std::thread watchdogThread;
    ChatWebView* chatView = nullptr;
    std::optional<juce::Point<int>> closedAt;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AIChatWindow)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AIChatWindow)
};

class AIChatWindow::ChatWebView : public juce::Component,
                                  private juce::Timer
{
public:
    using NativeArgs = korvo::WebBrowserComponent::NativeFunctionArgs;

    ChatWebView (PlaybackEngine& engine, MusicLibrary& library);
    ~ChatWebView() override;

    // Callbacks into the player, bound by the tools manager.
    std::function<void()> onOpenStorePrompts;
    // Each answers what went wrong (empty when done); the page's call gets that answer.
    std::function<juce::String (const juce::String& name)> onApplyWallpaper;
    std::function<juce::String (const juce::String& name)> onOpenToolWindow;
    std::function<void()> onShowNowPlaying;
    std::function<void (const juce::String& path)> onPlayFile;
    std::function<juce::Image()> getBackdropImage;
    PlaybackHistory* playbackHistory = nullptr;

    // ---- Test seams (all unset in the player).
    // Receives every script meant for the page; stands in for the browser.
    std::function<void (const juce::String& script)> pageScriptSink;
    // Makes the stream clients (default: AIChatApiClient).
    std::function<std::unique_ptr<ChatStreamClient>()> makeClient;
    // Settings and the secret store (defaults: the user settings and the platform store).
    std::function<juce::String (const juce::String& key)> readSetting;
    std::function<void (const juce::String& key, const juce::String& value)> writeSetting;
    std::function<juce::String()> readStoredKey;
    std::function<void (const juce::String& key)> storeKey;
    // Whether a stored key outlives this run. Called on a worker thread.
    // optional: without it the secret store's own isPersistent answers.
    std::function<bool()> keyOutlivesRun;
    // The image dialog: given the done callback, answers the chosen files (none: cancelled).
    std::function<void (std::function<void (const juce::Array<juce::File>&)>)> chooseImages;
    // Whether the on-device model can be used (default: the client's own check).
    std::function<bool()> onDeviceAvailable;
    // The millisecond counter of the page heartbeat (default: juce::Time::getMillisecondCounter).
    std::function<juce::uint32()> msCounter;
    // Called instead of the browser's reload.
    std::function<void()> reloadSink;
    // Takes the page captures instead of the browser.
    using CaptureDone = std::function<void (const juce::MemoryBlock& png, const juce::String& error)>;
    std::function<void (juce::Rectangle<int> area, CaptureDone done)> captureSink;
    // Loopback ports that fetches and downloads may reach besides the chat's development
    // servers (the loopback fakes of tests).
    std::function<bool (int port)> loopbackPortAllowed;
    // Called each time the workspace gate has let a relative path through, before the native acts.
    // optional: only a test sets it, standing in for a command that changes the folder in between.
    std::function<void (const juce::String& relativePath)> afterPathPassedGate;
    // Whether the page shows (default: the browser's own state), for the hung-page rule.
    std::function<bool()> pageIsShowing;
    // The store's upload (default: "not available" until the store client exists).
    using UploadDone = std::function<void (const juce::var& result)>;
    std::function<void (const juce::File& zip, const ProjectUploadMeta& meta, UploadDone done)> uploadZipFile;
    // Trash for deleted projects (default: the desktop's trash).
    std::function<juce::Result (const juce::File&)> moveToTrash;

    korvo::WebBrowserComponent::Options makeOptions();
    korvo::WebBrowserComponent* getBrowser() const noexcept { return browser.get(); }
    // What shows in place of the page when its process ended; empty while the page can show.
    juce::String getUnavailableText() const { return unavailable.getText(); }
    juce::Button& getTryAgainButton() noexcept { return unavailable.getTryAgainButton(); }

    // One reply record {id, ok, data|error} to __llmRpcResult.
    void rpcReply (const juce::String& requestId, bool ok, const juce::var& payload);
    // The pump: one tick of every stream.
    void pump();
    int numStreams() const noexcept { return (int) clients.size(); }
    bool isPumping() const noexcept { return isTimerRunning(); }
    // Set first by the destructor; every push checks it.
    void beginShutdown();

    // A prompt the user chose to use in the store, for the page's __llmOnStorePrompt as
    // {title, category, content}. Kept until the page's first heartbeat when the page has not
    // loaded yet (the chat was just opened for it); dropped for a page that looks hung.
    void pushStorePrompt (const juce::String& title, const juce::String& category, const juce::String& content);

    // Page heartbeat and the stale-page rule.
    void notePageHeartbeat();
    void noteClosed();
    // Reloads the page when the last close found it stale; stamps the heartbeat.
    void noteShown();
    bool willReloadOnNextShow() const noexcept { return reloadOnNextShow.load(); }

    // The chat's files under the data folder.
    static juce::File getSessionsFile();
    // What the sessions file may hold. A start sets a larger or deeper file aside, so a save
    // refuses to write one (the file saved before stays).
    static constexpr juce::int64 sessionsMaxBytes = 32 * 1024 * 1024;
    // Conversations keep the model's tool arguments, which may nest up to the answers' own bound.
    static constexpr int sessionsMaxDepth = llm::Limits::maxJsonDepth + 16;
    static juce::File attachmentsFolder();
    static juce::File tasteProfileFile();

    // Natives (public so that tests call them as the page would).
    void sendChat (const NativeArgs& args);
    void stopChat (const NativeArgs& args);
    void getChatSettings();
    void saveSessions (const NativeArgs& args);
    void loadSessions();
    void pickImages (const NativeArgs& args);
    void saveImageBlob (const NativeArgs& args);
    void getNowPlaying();
    void playSong (const NativeArgs& args);
    void lookupTrack (const NativeArgs& args);
    void getTasteProfile();
    void getAppleStatus();
    void getPlayerSnapshot (const NativeArgs& args);
    void getPlayerBackdrop (const NativeArgs& args);
    void previewNative (const NativeArgs& args);
    void captureWebViewShot (const NativeArgs& args);
    void inspectWebview();
    void diagLog (const NativeArgs& args);
    // The torrent natives' downloads, cancelled when the view goes. Their paths go through
    // resolveTorrentPath (the workspace rules); without it every download is refused.
    std::function<juce::File (const juce::String& root, const juce::String& path, juce::String& error)> resolveTorrentPath;
    std::shared_ptr<WebViewPageSetup::TorrentDownloadBridge> torrentBridge;
    // The folder picker's grant: the folder joins "aiChatWorkspaceRoots" (saved at once), then
    // onWorkspaceFolderGranted runs.
    void grantWorkspaceFolder (const juce::File& folder);
    std::function<void (const juce::File&)> onWorkspaceFolderGranted;
    // Test seam: the folder chooser (given the initial folder, answers the chosen path or an
    // empty text for a cancel).
    std::function<void (const juce::File& initial, std::function<void (const juce::String& chosen)>)> chooseFolder;

    // What a previewed skin receives: now-playing state, queue, lyrics, most played, recent plays.
    juce::var buildPlayerSnapshot();
    // The backdrop as a PNG data URL, encoded again only when the picture changed.
    juce::String backdropUrl();
    int getBackdropEncodings() const noexcept { return backdropEncodings; }

    // ---- Workspaces: granted folders and the path gate every workspace native goes through.
    // A root is usable when it lies (links followed, letter case significant) inside one of the
    // data roots or a granted folder.
    bool isAllowedWorkspaceRoot (const juce::File& folder) const;
    // The file for (root, relative path), or false with the text the page gets.
    bool resolveWorkspaceFile (const juce::String& root, const juce::String& relativePath, juce::File& outFile,
                               juce::String& outError) const;
    bool canRevealPath (const juce::File& file) const;
    // Grants a folder and stores the list in "aiChatWorkspaceRoots".
    void onWorkspaceFolderPicked (const juce::File& folder);
    // Reads the granted folders from the settings (the constructor does this once).
    void loadWorkspaceRoots();
    const juce::Array<juce::File>& getWorkspaceRoots() const noexcept { return workspaceRoots; }
    // The "/wsfile/" route: workspace files for the page's separate, native-free origin.
    std::optional<korvo::WebBrowserComponent::Resource> serveWorkspaceFile (const juce::String& path) const;
    static juce::String workspaceOrigin();

    // Workspace natives. Those taking a completion answer it after their worker's reply.
    using Completion = korvo::WebBrowserComponent::NativeFunctionCompletion;
    void fsList (const NativeArgs& args);
    void searchCode (const NativeArgs& args);
    void fsRead (const NativeArgs& args);
    void fsWrite (const NativeArgs& args);
    void fsDelete (const NativeArgs& args);
    void fsMove (const NativeArgs& args, Completion done);
    void fsCopy (const NativeArgs& args, Completion done);
    void importPath (const NativeArgs& args, Completion done);
    void downloadFile (const NativeArgs& args, Completion done);
    void fetchUrl (const NativeArgs& args);
    void checkpoint (const NativeArgs& args);
    void packageProject (const NativeArgs& args, Completion done);
    void uploadProject (const NativeArgs& args, Completion done);
    bool isPackageJobRunning() const noexcept { return packageJobRunning.load(); }
    // User files and studio projects.
    void statPath (const NativeArgs& args);
    void readUserFile (const NativeArgs& args);
    void listUserDir (const NativeArgs& args);
    void listSkinProjects (const NativeArgs& args);
    void deleteProject (const NativeArgs& args);
    // Commands, npm tasks and development servers of workspace projects.
    void runCommand (const NativeArgs& args);
    void taskOutput (const NativeArgs& args);
    void taskStop (const NativeArgs& args);
    void runNpm (const NativeArgs& args);
    void getNpmRegistry (const NativeArgs& args);
    void setNpmRegistry (const NativeArgs& args);
    void devStart (const NativeArgs& args);
    void devStop (const NativeArgs& args);
    DevServerManager& getDevServers() noexcept { return devServerManager; }
    AgentCommandRunner& getCommandRunner() noexcept { return commandRunner; }
    // A development-server event for the page (dropped while the page looks hung and shows).
    void devServerEvent (const juce::String& root, const juce::String& stage, const juce::String& url, const juce::String& log);

    // Studio projects: skins, wallpapers and tools.
    using OwnedRule = std::function<bool (const juce::String& rel)>;
    using BeforeWrite = std::function<void (const korvo::confined::Root& project, const juce::String& rel)>;
    void saveScaffoldedProject (const juce::String& requestId, const juce::String& name, const juce::String& filesJson, bool forceScaffold,
                                const juce::File& root, const juce::File& scaffold, const juce::String& kind, OwnedRule isModelOwned,
                                BeforeWrite beforeWrite);
    void runProjectBuild (const juce::String& requestId, const juce::File& folder);
    bool isProjectBuildRunning() const noexcept { return projectBuildRunning.load(); }
    void saveWallpaperProject (const NativeArgs& args);
    void buildWallpaperProject (const NativeArgs& args);
    void applyWallpaper (const NativeArgs& args);
    void saveToolProject (const NativeArgs& args);
    void buildToolProject (const NativeArgs& args);
    void openToolProject (const NativeArgs& args);
    void saveSkinProject (const NativeArgs& args);
    void buildSkinProject (const NativeArgs& args);
    void applySkinProject (const NativeArgs& args);
    void previewSkinProject (const NativeArgs& args);
    void stopSkinPreview();
    void getSkinStatus();
    static juce::File scaffoldFolder (const juce::String& kind);

    // The chat's Stop: ends the tools still under way for the request ids given (a command's
    // sandbox, a download or fetch, a search). Their replies then tell that they were stopped;
    // a download stopped before its file took its place leaves nothing behind.
    void cancelTools (const NativeArgs& args);

    // Replies with the error when there is one, else with the data.
    void replyDeferred (const juce::String& id, const juce::String& error, const juce::var& data);

    // The library track for a song name and an artist (the first search hit whose artist
    // contains the given one, else the first hit).
    bool findTrackMatch (const juce::String& name, const juce::String& artist, MusicFile& out) const;

    // juce::Component
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override { pump(); }
    void setupWebView();
    bool canPush() const noexcept;
    void callPage (const juce::String& function, const juce::var& argument);
    void evaluate (const juce::String& script);
    void emitChunk (const juce::String& rid, const juce::String& text, const juce::String& type);
    void emitToolEventChunk (const juce::String& rid, const juce::var& event);
    void pushPieces (const juce::String& rid, ChatStreamClient& client);
    juce::String setting (const juce::String& key) const;
    juce::String storedKey() const;
    juce::uint32 nowMs() const;

    PlaybackEngine& engine;
    MusicLibrary& library;
    std::unique_ptr<korvo::WebBrowserComponent> browser;
    // Stands for the page while its process is gone.
    PageUnavailableNotice::View unavailable;
    std::atomic<juce::uint32> lastPageHeartbeatMs { 0 };
    bool pageHasBeaten = false;
    juce::var pendingStorePrompt;
    // Beat before, but not within 30 s, while it shows: no more work is pushed to it.
    bool pageLooksHung() const;
    std::atomic<bool> reloadOnNextShow { false };
    std::map<juce::String, std::unique_ptr<ChatStreamClient>> clients;
    std::atomic<bool> shuttingDown { false };
    bool imagePickerOpen = false;
    bool lastSessionsSaveFailed = false; // message thread
    juce::uint64 backdropHash = 0;
    juce::String backdropDataUrl;
    int backdropEncodings = 0;
    std::unique_ptr<korvo::platform::FileDialog> imageChooser, folderChooser;
    juce::Array<juce::File> workspaceRoots;
    std::shared_ptr<std::atomic<bool>> folderPickerBusy = std::make_shared<std::atomic<bool>> (false);
    std::atomic<bool> projectBuildRunning { false };
    std::atomic<bool> packageJobRunning { false };
    std::atomic<bool> npmTaskBusy { false };
    // Set when the view goes: the project builds still under way end with it.
    std::shared_ptr<std::atomic<bool>> projectBuildsStop = std::make_shared<std::atomic<bool>> (false);
    // How to end each tool still under way, by the request id its reply goes under; the reply
    // takes the entry out.
    std::map<juce::String, std::function<void()>> toolCancels;
    DevServerManager devServerManager;
    AgentCommandRunner commandRunner;
    void pushBuildEvent (const juce::String& stage, const juce::String& log, const juce::String& root, bool withRoot);
    void launchBuild (const juce::File& folder, bool withRoot);
    void showBuiltProject (const NativeArgs& args, const juce::File& kindRoot, bool entryMayBeUnbuilt,
                           const std::function<juce::String (const juce::String&)>& show);
    bool userFileOrRefuse (const juce::String& id, const juce::String& raw, juce::File& out);
    // The project a package or upload may archive, or the refusal.
    juce::String projectToArchive (const juce::String& root, juce::File& project) const;
    // The gate's file for (root, relative path), or false after replying with its refusal.
    bool resolveOrRefuse (const juce::String& id, const juce::String& root, const juce::String& relativePath, juce::File& out);
    void moveOrCopy (const NativeArgs& args, Completion done, bool move);
    void storeSetting (const juce::String& key, const juce::String& value);
    juce::File userPath (const juce::String& text) const;
    // The data root or granted folder holding the path (links followed), or none.
    juce::File allowedRootContaining (const juce::File& path) const;
    // A workspace root opened from the granted folder holding it (not open when none does); what
    // is found from it never follows a link out of it.
    std::shared_ptr<korvo::confined::Root> openConfined (const juce::File& rootFolder) const;
    // A user path (absolute) found from the granted folder holding it, as Root::locate finds it.
    korvo::confined::Entry locateUserPath (const juce::File& path, bool followLast) const;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ChatWebView)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChatWebView)
};
