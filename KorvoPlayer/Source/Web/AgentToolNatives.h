#pragma once

#include "KorvoPch.h"
#include "Compat/WebBrowserComponent.h"
#include "Utils/Downloads/TorrentDownloadManager.h"

#include <map>
#include <mutex>

class MusicLibrary;
struct MusicFile;

// The assistant's agent-tool natives that pages get from their host: the folder picker and the
// library organiser (queries, tag reads and writes, batches of file operations with a journal
// and undo). Natives are entered on the message thread; long work runs on detached workers
// that post their answers back. Every path they act on lies inside one of the library's
// folders (links followed), or inside the folder the user picked.
namespace WebViewPageSetup
{
using AgentOptions = korvo::WebBrowserComponent::Options;
using AgentArgs = korvo::WebBrowserComponent::NativeFunctionArgs;
using AgentCompletion = korvo::WebBrowserComponent::NativeFunctionCompletion;

// Where request-form replies go: the page's browser, or (tests) a sink for the scripts.
struct PageReplyTarget
{
    std::function<korvo::WebBrowserComponent*()> getBrowser;
    std::function<void (const juce::String& script)> scriptSink;
};

// {"ok": false, "error": message}.
juce::var makeErrorVar (const juce::String& message);
// Pushes {"id", "ok", "data"|"error"} through window.__llmRpcResult; dropped without a browser
// (or sink) or with an empty id.
void replyPageRpc (const PageReplyTarget& target, const juce::String& requestId, bool ok, const juce::var& payload);
// Answers one call: the direct form through the completion; the request form by resolving the
// call empty and pushing the reply, the first argument being the request id.
void answerPageCall (const PageReplyTarget& target, const AgentArgs& args, bool requestForm, bool ok, const juce::var& payload,
                     const AgentCompletion& done);

//==============================================================================
// Folder picker.
struct PickFolderContext
{
    std::function<korvo::WebBrowserComponent*()> getBrowser;
    std::function<void (const juce::File&)> onFolderPicked;
    std::shared_ptr<std::atomic<bool>> pickerOpen;
    juce::String title;
    // Test seams: the scripts meant for the page, and the chooser (given the initial folder,
    // it answers the chosen path, or an empty text when cancelled, through the callback).
    std::function<void (const juce::String& script)> scriptSink;
    std::function<void (const juce::File& initial, std::function<void (const juce::String& chosen)>)> chooser;
};

// The request form of the folder picker: "r" and decimal digits, not trimmed.
bool isPickerRequestId (const juce::var& first);
AgentOptions withPickFolderNative (AgentOptions options, const juce::String& nativeName, PickFolderContext context);
// The desktop's folder dialog in a window of its own, opened at `initial`; `done` gets the
// chosen path, or an empty text when the user cancelled. Message thread.
void launchFolderChooser (const juce::String& title, const juce::File& initial, std::function<void (const juce::String& chosen)> done);

//==============================================================================
// Library organiser.
struct OrganizeNativeContext
{
    MusicLibrary* library = nullptr;
    std::function<juce::AudioFormatManager*()> getFormatManager;
    std::function<korvo::WebBrowserComponent*()> getBrowser;
    // Test seam: the scripts meant for the page.
    std::function<void (const juce::String& script)> scriptSink;
};

struct OrganizeOp
{
    juce::String action, path, to, name;
    bool overwrite = false;
    juce::var tags;
    juce::String error;
};

AgentOptions withOrganizeNatives (AgentOptions options, const OrganizeNativeContext& context);

namespace organize
{
inline constexpr int maxOpsPerBatch = 200;
inline constexpr int maxJournalEntries = 20;
inline constexpr int dupesPageSize = 500;
inline constexpr int dupesMaxPages = 40;
inline constexpr int dupesMaxGroups = 200;
// Search mode pages through at most this many of the best matches.
inline constexpr int searchWindow = 2000;

bool isRpcForm (const AgentArgs& args);
juce::var organizeParams (const AgentArgs& args, int position);
juce::var trackToJson (const MusicFile& track);
juce::String pathHashId (const juce::String& path);

// The library folder holding the file (links followed, letter case significant), or none.
bool insideLibraryFolder (const juce::Array<juce::File>& folders, const juce::File& file, juce::File* root = nullptr);

juce::var queryLibrary (MusicLibrary& library, const juce::var& params);
juce::var duplicateGroups (MusicLibrary& library);
juce::var statPath (MusicLibrary& library, const juce::String& argument, bool& envelopeOk);
juce::var tagsNative (MusicLibrary& library, juce::AudioFormatManager* formats, const juce::String& op, const juce::String& path,
                      const juce::var& tags, bool& envelopeOk);

OrganizeOp parseOp (const juce::var& value);
bool hasEscapeSegment (const juce::String& path);
juce::File resolveTarget (const juce::File& target, bool overwrite);
juce::String validateOp (const juce::Array<juce::File>& libraryFolders, const OrganizeOp& op,
                         const std::map<juce::String, juce::String>& claimedOutputs, juce::File& finalTarget);
juce::var planBatch (const juce::Array<juce::File>& libraryFolders, const juce::var& batch);

juce::String makeBatchId (juce::int64 atMs);
// Both run on the caller's thread (a worker) and return their answer object.
juce::var executeBatch (MusicLibrary* library, juce::AudioFormatManager* formats, const juce::Array<juce::File>& libraryFolders,
                        const juce::var& ops, const juce::String& batchId, juce::int64 atMs);
juce::var undoBatch (MusicLibrary* library, juce::AudioFormatManager* formats, const juce::Array<juce::File>& libraryFolders,
                     const juce::String& batchId);

juce::File journalFile();
// Call both with the journal's lock held (the natives and executeBatch / undoBatch do). A load
// also turns what a batch stopped mid-way (by a quit or a crash) had done into its entry.
juce::Array<juce::var> loadJournal();
bool saveJournal (juce::Array<juce::var> entries);
juce::var journalListing();

// The file's tags now, read from the file itself; false when no reader opens it.
bool readFileTags (const juce::File& file, juce::AudioFormatManager* formats, MusicFile& out);
// Writes the named keys of `tags` ("title", "artist", "album", "genre", "year", "trackNumber",
// "discNumber"); every other tag keeps the value the file has. Empty on success.
juce::String writeNamedTags (const juce::File& file, juce::AudioFormatManager* formats, const juce::var& tags);

void scheduleLibraryRefresh (MusicLibrary* library, juce::AudioFormatManager* formats, juce::Array<juce::File> entries);
} // namespace organize
//==============================================================================
// Torrent natives. The downloads run in the process-wide TorrentDownloadManager; TorrentService
// is the part of it the natives use (tests put a fake in its place).
struct TorrentService
{
    using Listener = TorrentDownloadManager::Listener;
    virtual ~TorrentService() = default;
    virtual juce::String startMagnetDownload (const juce::String& magnet, const juce::File& folder, Listener listener, bool waitForSelection) = 0;
    virtual juce::String startTorrentDownload (const juce::File& torrentFile, const juce::File& folder, Listener listener) = 0;
    virtual bool selectFiles (const juce::String& taskId, std::vector<int> indices) = 0;
    virtual bool pauseTask (const juce::String& taskId, bool paused) = 0;
    virtual std::vector<TorrentDownloadManager::ResumableTask> getResumableTasks() = 0;
    virtual juce::String resumeTask (const juce::String& infoHash) = 0;
    virtual bool forgetResumable (const juce::String& infoHash) = 0;
    virtual bool cancelDownload (const juce::String& taskId) = 0;
    virtual bool isTaskPaused (const juce::String& taskId) = 0;
    virtual bool isAwaitingSelection (const juce::String& taskId) = 0;
};
// The service of TorrentDownloadManager::getInstance().
std::shared_ptr<TorrentService> managerTorrentService();

// One page's downloads, known to the page as "bt-" + number. Message thread, except that
// findRecord and the record map are guarded for the view's destructor.
class TorrentDownloadBridge
{
public:
    struct Config
    {
        std::function<juce::File (const juce::String& root, const juce::String& path, juce::String& error)> resolvePath;
        std::shared_ptr<TorrentService> service; // default: the download manager
    };

    struct Record
    {
        struct FileRow
        {
            juce::String path;
            juce::int64 length = 0, bytesDone = 0;
            bool selected = true;
        };
        std::atomic<bool> cancelled { false };
        juce::String taskId, state, name, error, output;
        juce::int64 bytesDone = 0, bytesTotal = 0;
        double speedBps = 0.0;
        int seq = 0;
        std::vector<FileRow> files;
        int piecesDone = 0, piecesTotal = 0;
    };

    static constexpr int maxRecords = 64;
    static constexpr juce::int64 maxTorrentFetchBytes = 16777216;

    explicit TorrentDownloadBridge (Config c);

    std::shared_ptr<Record> findRecord (const juce::String& key) const;
    bool cancel (const juce::String& key);
    void cancelAllTasks();
    int recordCount() const;

    // The manager's id for a page's id: a record key ("bt-N") stands for its download's task id.
    juce::String managerTaskId (const juce::String& pageId) const;

    // Starts one download; the answer object of "llmTorrentDownload".
    juce::var download (const juce::String& root, const juce::String& destDir, const juce::String& source, bool waitForSelection);

    TorrentService& service() const { return *config.service; }
    const Config& getConfig() const noexcept { return config; }

    // The .torrent file name a URL gives.
    static juce::String torrentFileNameForUrl (const juce::String& url);

private:
    TorrentService::Listener makeListener (const std::shared_ptr<Record>& record);

    Config config;
    mutable std::mutex mutex;
    std::map<juce::String, std::shared_ptr<Record>> records;
    int nextSeq = 0;
};

struct TorrentNativeContext
{
    std::shared_ptr<TorrentDownloadBridge> bridge;
    std::function<korvo::WebBrowserComponent*()> getBrowser;
    // Test seam: the scripts meant for the page.
    std::function<void (const juce::String& script)> scriptSink;
};

AgentOptions withTorrentNatives (AgentOptions options, TorrentNativeContext context);
} // namespace WebViewPageSetup
