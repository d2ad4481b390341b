#pragma once

#include "KorvoPch.h"
#include "Platform/FileDialog.h"
#include "Remote/LanSyncClient.h"
#include "UI/Controls/Labels.h"

#include <atomic>
#include <mutex>

class MusicLibrary;
class DspLookAndFeel;

// A found or typed peer.
struct LanSyncDevice
{
    juce::String address;
    int httpPort = 8080;
    juce::String deviceName, platform, version;
    bool manual = false;

    juce::String getDisplayText() const;
};

// The window in which the user copies music between this player and another one on the LAN:
// find or type a peer, choose Push or Pull, pick the source folder and its files, the
// destination, analyse, then transfer with progress and cancel. Every network and disk step
// runs as one job on the window's worker thread; results come back to the message thread.
class LibrarySyncWindow : public juce::DocumentWindow, private juce::Timer
{
public:
    // One file to copy.
    struct PlanItem
    {
        juce::String relativePath;
        bool isPush = true;
        juce::int64 size = 0, mtime = 0;
        bool conflict = false;
        juce::String keepBothName;
    };

    // Shared by the transfer job (writes) and the window's timer (reads).
    struct ProgressState
    {
        std::atomic<juce::int64> totalBytes { 0 }, doneBytes { 0 };
        std::atomic<int> totalFiles { 0 }, doneFiles { 0 }, errorCount { 0 };
        juce::uint32 startMs = 0;
        std::mutex nameLock, errorLock;
        juce::String currentName, lastErrorFile, lastError;
        void setCurrent (const juce::String& name);
        juce::String getCurrent();
    };

    // Runs one job on its own thread, once. The cancel flag is polled by the job; a running
    // job's requests poll it too, so cancelling closes its connection at once.
    class Worker : public juce::Thread
    {
    public:
        using Job = std::function<void (Worker&)>;
        explicit Worker (Job job);
        ~Worker() override;
        void run() override;
        bool isCancelled() const { return cancelRequested.load (std::memory_order_acquire) || threadShouldExit(); }
        std::atomic<bool> cancelRequested { false };

        // Never kills: a worker still running is kept until its job ends, then deleted on the
        // message thread; nobody waits for it.
        static void retire (std::unique_ptr<Worker> worker);
        // Workers retired and not yet ended (tests).
        static int retiredStillRunning();

    private:
        Job job;
    };

    class BreadcrumbBar : public juce::Component
    {
    public:
        struct Crumb
        {
            juce::String label, path;
        };
        juce::Array<Crumb> crumbs;
        juce::Array<juce::Rectangle<float>> runs;
        int firstVisible = 0, hoveredIndex = -1;
        std::function<void (const juce::String&)> onCrumbClicked;

        void layoutRuns();
        void mouseMove (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void resized() override;

    private:
        int hitCrumb (float x) const;
    };

    class FolderListModel : public juce::ListBoxModel
    {
    public:
        juce::StringArray entries;
        bool showingRoots = true;
        juce::String basePath, highlightPath;
        std::function<void (int)> onRowClicked, onRowDoubleClicked;

        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics&, int w, int h, bool selected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent&) override;
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    };

    struct LocalFileItem
    {
        juce::String relativePath;
        bool selected = true, pending = false;
    };

    class LocalFileListModel : public juce::ListBoxModel
    {
    public:
        juce::Array<LocalFileItem> items;
        bool planShown = false;
        std::function<void (int, bool)> onToggle;

        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics&, int w, int h, bool selected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    };

    class DestinationPicker;

    // ---- the jobs' work, free of the window (tests call these directly) ----

    struct Analysis
    {
        juce::Array<PlanItem> items;
        juce::int64 totalBytes = 0;
        int inSync = 0, conflicts = 0;
    };
    // Compares the source with the destination: new files, files in sync (same size, mtimes
    // within 3 s) and conflicts with their keep-both names.
    static Analysis planTransfer (const LanSyncClient::TreeMap& source, const LanSyncClient::TreeMap& destination,
                                  const juce::StringArray& excludedLowerCase, bool isPush);
    // The plan as the overwrite prompt's answer leaves it (1 overwrite, 2 keep both, 3 skip).
    static juce::Array<PlanItem> applyConflictAnswer (const juce::Array<PlanItem>& plan, int answer);

    struct TransferOutcome
    {
        bool connected = false, cancelled = false;
    };
    static TransferOutcome runTransfer (const LanSyncClient::Client* client, const juce::File& localRoot,
                                        const juce::String& remoteRoot, const juce::Array<PlanItem>& items,
                                        ProgressState& progress, const std::function<bool()>& isCancelled);
    // The status line after a transfer.
    static juce::String describeOutcome (const TransferOutcome& outcome, ProgressState& progress);

    // One discovery scan: probes the targets on `port` every 700 ms for `durationMs`, ignoring
    // replies from `ownAddresses`.
    static juce::Array<LanSyncDevice> scanForDevices (const juce::StringArray& targets, const juce::StringArray& ownAddresses,
                                                      int port, int durationMs, const std::function<bool()>& isCancelled);
    // "255.255.255.255", then a.b.c.255 for every local address.
    static juce::StringArray broadcastTargets (const juce::StringArray& localAddresses);
    // host[:port] typed by the user; false for a text the window refuses.
    static bool parseManualAddress (const juce::String& text, juce::String& host, int& port);
    static juce::Array<BreadcrumbBar::Crumb> buildCrumbs (const juce::String& firstLabel, const juce::String& current,
                                                         const juce::StringArray& roots);

    // ---- the window ----

    explicit LibrarySyncWindow (MusicLibrary& library);
    ~LibrarySyncWindow() override;

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void closeButtonPressed() override;

    std::function<void()> onClose;

    void scanLan();
    void addManualDevice();
    void connectToDevice (int index);
    void setMode (int m);
    void showLocalRoots();
    void showRemoteSourceRoots();
    void browseLocalFolder (const juce::String& path, bool selectAfter);
    void browseRemoteSource (const juce::String& path, bool selectAfter);
    void selectLocalFolder (const juce::String& path);
    void selectRemoteSource (const juce::String& path);
    void openDestinationPicker();
    void analyze();
    void startSync();
    void beginTransfer (juce::Array<PlanItem> items);
    void invalidatePlan();
    void updateButtonsForPhase();
    void updateBreadcrumb();
    void updateLocalFileCountLabel();
    void startWorker (Worker::Job job);
    void cancel();
    // The quit that runs no destructor: the running job is cancelled and given up to `waitMs`
    // to end, so that a download takes its part file away and an upload has the peer drop its.
    void prepareForFastExit (int waitMs);

    // Test seams: where the scan sends and which replies it ignores, and the folder chooser.
    std::function<juce::StringArray()> getScanTargets, getOwnAddresses;
    int scanPort = 41730;
    std::function<void (std::function<void (const juce::File&)>)> chooseLocalFolder;
    // The overwrite prompt; the default shows the alert. Tests answer it themselves.
    std::function<void (const juce::String& message, std::function<void (int)> answer)> askOverwrite;

    // State (message thread only).
    bool busy = false, connected = false, analyzed = false, layoutBusy = false, localRootsShown = false, transferRunning = false;
    int mode = 1;
    juce::Array<LanSyncDevice> devices;
    int selectedDeviceIndex = -1;
    juce::String localBrowsePath, localSourcePath, remoteBrowsePath, remoteSourcePath;
    juce::StringArray remoteRoots, excludedNames;
    juce::String defaultRemoteFolder, remoteDestinationPath, localDestinationPath;
    juce::Array<PlanItem> plan;
    LanSyncDevice transferDevice;
    juce::String transferLocalRoot, transferRemoteRoot;
    std::unique_ptr<Worker> worker;
    std::shared_ptr<ProgressState> progress = std::make_shared<ProgressState>();
    double progressValue = 0.0;

    // Children (public for tests that drive the window).
    juce::Component deviceRow, contentRow, browseArea, destinationRow, actionRow, fileHeaderRow;
    juce::Label deviceSectionLabel, connectionLabel, contentSectionLabel, modeExplainLabel, fileListHintLabel,
        fileCountLabel, destinationSectionLabel, remoteDestinationLabel, localDestinationLabel, nextStepLabel,
        progressLabel, statusLabel;
    juce::TextButton scanButton, addDeviceButton, pushButton, pullButton, selectAllButton, deselectAllButton,
        changeDestinationButton, browseLocalButton, analyzeButton, startSyncButton, cancelButton;
    juce::TextEditor manualAddressEditor;
    juce::ComboBox deviceCombo;
    std::unique_ptr<BreadcrumbBar> breadcrumbBar;
    juce::ListBox folderList, fileList;
    FolderListModel folderListModel;
    LocalFileListModel fileListModel;
    juce::ProgressBar progressBar { progressValue };
    std::unique_ptr<DestinationPicker> destinationPicker;
    std::unique_ptr<korvo::platform::FileDialog> fileChooser;
    // The question for a peer's token while it is open.
    std::unique_ptr<TextEntryDialog> tokenPrompt;
    // Tokens the user gave per "address:port" this session (the secret store keeps them).
    std::map<juce::String, juce::String> tokens;

    // The peer's token per address and port (kept in the secret store, never in logs).
    static juce::String tokenFor (const juce::String& address, int port);
    static void storeToken (const juce::String& address, int port, const juce::String& token);

private:
    void timerCallback() override;
    void onConnected (const LanSyncDevice& device, bool ok, int status, const LanSyncClient::RemoteInfo& info);
    // refused: the token sent was turned down, which the prompt says.
    void askForToken (const LanSyncDevice& device, bool refused = false);
    void onTransferDone (TransferOutcome outcome);
    std::unique_ptr<LanSyncClient::Client> clientFor (const LanSyncDevice& d) const;
    const LanSyncDevice* selectedDevice() const;
    juce::StringArray localRoots() const;
    void setButtonLook (juce::TextButton& b, bool highlighted);

    MusicLibrary& library;
    std::unique_ptr<DspLookAndFeel> lookAndFeel;
    juce::Rectangle<int> statusBarBounds;
    // With KORVO_SYNC_TIMER_TRACE naming a file, one line per progress tick: the monotonic clock
    // and how late the tick came (ms). For measuring the message thread in the running player.
    std::FILE* timerTrace = nullptr;
    double lastTickMs = 0.0;
};

// The small window that picks the Push destination on the peer, with its own worker.
class LibrarySyncWindow::DestinationPicker : public juce::DocumentWindow
{
public:
    DestinationPicker();
    ~DestinationPicker() override;
    void closeButtonPressed() override;

    void browse (const juce::String& path);
    void goUp();
    void promptNewFolder();
    void createFolder (const juce::String& name);
    void refillRoots();

    std::function<void (const juce::String&)> onPicked;

    struct PickerContent : public juce::Component
    {
        ~PickerContent() override;
        void resized() override;
        juce::ComboBox rootChoice;
        juce::TextButton newFolderButton, cancelButton, useButton;
        juce::ListBox folderList { "pickerFolders" };
        juce::Label pathLabel;
    } content;

    std::unique_ptr<DspLookAndFeel> lookAndFeel;
    FolderListModel model;
    juce::StringArray roots;
    juce::String address, token;
    int port = 0;
    juce::String currentPath;
    bool busy = false, fillingRoots = false;
    std::unique_ptr<Worker> worker;
};
