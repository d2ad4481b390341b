#pragma once

#include "KorvoPch.h"
#include "Compat/WebBrowserComponent.h"

#include <map>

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

//==============================================================================
// Folder picker.
struct PickFolderContext
{
    std::function<korvo::WebBrowserComponent*()> getBrowser;
    std::function<void (const juce::File&)> onFolderPicked;
    std::shared_ptr<std::atomic<bool>> pickerOpen;
    std::function<juce::Component*()> getParent;
    juce::String title;
    // Test seams: the scripts meant for the page, and the chooser (given the initial folder,
    // it answers the chosen path, or an empty text when cancelled, through the callback).
    std::function<void (const juce::String& script)> scriptSink;
    std::function<void (const juce::File& initial, std::function<void (const juce::String& chosen)>)> chooser;
};

// The request form of the folder picker: "r" and decimal digits, not trimmed.
bool isPickerRequestId (const juce::var& first);
AgentOptions withPickFolderNative (AgentOptions options, const juce::String& nativeName, PickFolderContext context);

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
juce::Array<juce::var> loadJournal();
void saveJournal (juce::Array<juce::var> entries);
juce::var journalListing();

// The file's tags now, read from the file itself; false when no reader opens it.
bool readFileTags (const juce::File& file, juce::AudioFormatManager* formats, MusicFile& out);
// Writes the named keys of `tags` ("title", "artist", "album", "genre", "year", "trackNumber",
// "discNumber"); every other tag keeps the value the file has. Empty on success.
juce::String writeNamedTags (const juce::File& file, juce::AudioFormatManager* formats, const juce::var& tags);

void scheduleLibraryRefresh (MusicLibrary* library, juce::AudioFormatManager* formats, juce::Array<juce::File> entries);
} // namespace organize
} // namespace WebViewPageSetup
