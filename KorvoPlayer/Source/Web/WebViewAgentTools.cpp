/*
 * Gives a page native functions to pick a folder and to query, check, change and restore the music
 * library's files. A call comes in a direct form, answered through its completion, or in a request
 * form whose first argument is an id such as "r12", answered by a script pushed to the page. A
 * batch is checked as a whole by planBatch, then carried out by executeBatch on a worker thread,
 * which checks each op again and journals what it changed. undoBatch reads that journal backwards.
 * The journal file, the logs of running batches and the set of their ids are shared state under
 * journalLock, and answers from workers return through the message thread.
 */
#include "Web/AgentToolNatives.h"
#include "Platform/FileDialog.h"

#include "Library/AudioMetadataReader.h"
#include "Library/AudioMetadataWriter.h"
#include "Library/LibraryDatabase.h"
#include "Library/MusicLibrary.h"
#include "Platform/Trash.h"
#include "Utils/AppPaths.h"
#include "Utils/LogLine.h"
#include "Utils/PathConfinement.h"
#include "Utils/SafeFileIO.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include <unistd.h>

namespace WebViewPageSetup
{
namespace
{
juce::var object()
{
    // The var holds a counted reference to the object, so copies of it share one object and a
    // later set is seen through each of them.
    return juce::var (new juce::DynamicObject());
}

void set (juce::var& o, const juce::Identifier& key, const juce::var& value)
{
    // The var must already hold a DynamicObject, as one made by object() does; for another kind of
    // value the pointer is null.
    o.getDynamicObject()->setProperty (key, value);
}

void deliver (const PageReplyTarget& target, const juce::String& script)
{
    // A script sink takes precedence over the browser. The browser is looked up at the moment of
    // delivery, so an answer that arrives after it has gone is dropped.
    if (target.scriptSink)
    {
        target.scriptSink (script);
        return;
    }
    if (auto* browser = target.getBrowser ? target.getBrowser() : nullptr)
        browser->evaluateJavascript (script);
}

bool hasTarget (const PageReplyTarget& target)
{
    // Asks for the browser now, so a getter that returns null counts as no target.
    return target.scriptSink || (target.getBrowser && target.getBrowser() != nullptr);
}

// A typed path: absolute, or "~" for the home folder; relative ones against the working folder.
juce::File typedPath (const juce::String& text)
{
    if (text.startsWithChar ('/') || text.startsWithChar ('~'))
        return juce::File (text);
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}
} // namespace

juce::var makeErrorVar (const juce::String& message)
{
    // The common shape of a refusal: ok is false and error holds the text. Callers return it in
    // place of a result, and the page tells the two apart by ok.
    auto o = object();
    set (o, "ok", false);
    set (o, "error", message);
    return o;
}

void replyPageRpc (const PageReplyTarget& target, const juce::String& requestId, bool ok, const juce::var& payload)
{
    // Without an id the page could not match the answer to a request, so nothing is sent.
    if (requestId.isEmpty() || ! hasTarget (target))
        return;
    auto o = object();
    set (o, "id", requestId);
    set (o, "ok", ok);
    // The payload's key depends on the outcome. Request "r7" that succeeds gets {id:"r7", ok:true,
    // data:...}, a failed one gets ok:false and error, where the error may be a text or a whole
    // object.
    set (o, ok ? "data" : "error", payload);
    // The guard leaves a page without the receiving function alone, as the wallpaper scripts do.
    deliver (target, "window.__llmRpcResult && __llmRpcResult(" + juce::JSON::toString (o, true) + ")");
}

void answerPageCall (const PageReplyTarget& target, const AgentArgs& args, bool requestForm, bool ok, const juce::var& payload,
                     const AgentCompletion& done)
{
    // In the direct form the ok flag is not passed on, so the payload itself has to tell success
    // from failure.
    if (! requestForm)
    {
        done (payload);
        return;
    }
    // The native call is completed with an empty value first, and the real answer follows as a
    // script. args[0] exists here because the request form was recognised by it.
    done ({});
    replyPageRpc (target, args[0].toString(), ok, payload);
}

//==============================================================================
bool isPickerRequestId (const juce::var& first)
{
    const auto text = first.toString();
    // "r12" is an id, "r" and "/music" are not. The length test is needed because the empty rest
    // of a lone "r" would pass containsOnly.
    return text.length() >= 2 && text[0] == 'r' && text.substring (1).containsOnly ("0123456789");
}

namespace
{
void openFolderDialog (juce::Component* owner, const juce::String& title, const juce::File& initial,
                       std::function<void (const juce::String& chosen)> done);
}

AgentOptions withPickFolderNative (AgentOptions options, const juce::String& nativeName, PickFolderContext context)
{
    // The context is captured by value, since the function runs long after this call has returned.
    return options.withNativeFunction (nativeName, [context] (const AgentArgs& args, AgentCompletion done)
    {
        const bool rpc = ! args.isEmpty() && isPickerRequestId (args[0]);
        const auto requestId = rpc ? args[0].toString() : juce::String();
        const PageReplyTarget target { context.getBrowser, context.scriptSink };
        // The request form's call resolves at once; its answer is pushed when it is known.
        if (rpc)
            done ({});
        // The one way out for each outcome below: a push to the page in the request form, the
        // completion in the direct form. In the request form the completion has been used up
        // already and must not run again.
        const auto answer = [rpc, requestId, target] (AgentCompletion& completion, bool ok, const juce::var& payload)
        {
            if (rpc)
                replyPageRpc (target, requestId, ok, payload);
            else
                completion (payload);
        };

        // exchange tests and claims the flag in one step, so two calls cannot both find it free.
        // From here on, finish has to run to release it. A context without a flag sets no limit on
        // open dialogs.
        if (context.pickerOpen != nullptr && context.pickerOpen->exchange (true))
        {
            // Refused, but the dialog that is open comes to the front for the user.
            korvo::platform::FileDialog::toFrontTitled (context.title);
            const juce::String message ("a folder picker is already open");
            // The request form already carries ok:false around its payload, so it gets the bare
            // text; the direct form gets the error object.
            answer (done, false, rpc ? juce::var (message) : makeErrorVar (message));
            return;
        }

        auto initial = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        // The request id, when there is one, moves the folder argument from index 0 to index 1.
        const int at = rpc ? 1 : 0;
        if (at < args.size())
        {
            // Only an existing folder replaces the home folder as the starting point; an empty or
            // wrong path is ignored without an error.
            const auto typed = args[at].toString().trim();
            if (typed.isNotEmpty() && typedPath (typed).isDirectory())
                initial = typedPath (typed);
        }

        // The lambda is mutable because answer takes the completion by non-const reference.
        auto finish = [context, answer, done] (const juce::String& chosen) mutable
        {
            auto result = object();
            // An empty choice means the user cancelled. That is still a successful answer, marked
            // by cancelled instead of a path.
            if (chosen.isEmpty())
            {
                set (result, "cancelled", true);
            }
            else
            {
                const juce::File path (chosen);
                // When the dialog hands back a file, the folder that holds it is used.
                const auto folder = path.isDirectory() ? path : path.getParentDirectory();
                if (context.onFolderPicked)
                    context.onFolderPicked (folder);
                set (result, "path", folder.getFullPathName());
            }
            // The flag is released before the answer goes out, so a page that asks for another
            // folder as soon as it has the answer is not refused.
            if (context.pickerOpen != nullptr)
                context.pickerOpen->store (false);
            answer (done, true, result);
        };

        // A chooser given in the context takes the place of the dialog. It must call finish in the
        // end, also for a cancel, or the flag stays set and later calls are refused.
        if (context.chooser)
        {
            context.chooser (initial, std::move (finish));
            return;
        }
        openFolderDialog (context.getBrowser ? context.getBrowser() : nullptr, context.title, initial, std::move (finish));
    });
}

namespace
{
void openFolderDialog (juce::Component* owner, const juce::String& title, const juce::File& initial,
                       std::function<void (const juce::String& chosen)> done)
{
    // A window of its own: the framework's chooser given a parent drew itself inside it, under
    // the page's own window, unseen and modal over the whole player. Transient for the owner's
    // window, so a click into the page does not bury it. The dialog lives until its answer has
    // been given; then it goes in a later message, outside its own callback.
    auto dialog = std::make_shared<korvo::platform::FileDialog> (title, initial, "*");
    dialog->setOwner (owner);
    dialog->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                         [dialog, done] (const juce::Array<juce::File>& chosen) mutable
                         {
                             // The callback receives the full path of the first choice, or an
                             // empty text when nothing was chosen.
                             if (done)
                                 done (chosen.isEmpty() ? juce::String() : chosen[0].getFullPathName());
                             // The callback holds a pointer to the very dialog that owns it.
                             // Moving that pointer into the message ends the hold, and the dialog
                             // is destroyed after the message has run.
                             juce::MessageManager::callAsync ([last = std::move (dialog)] {});
                         });
}
} // namespace

void launchFolderChooser (const juce::String& title, const juce::File& initial, std::function<void (const juce::String& chosen)> done)
{
    openFolderDialog (nullptr, title, initial, std::move (done));
}

//==============================================================================
namespace organize
{
namespace
{
const juce::StringArray& tagKeys()
{
    // These are the tags a page may change. Each key needs its case in tagField, because
    // writeNamedTags and executeBatch use the pointer from there without testing it for null.
    static const juce::StringArray keys { "title", "artist", "album", "genre", "year", "trackNumber", "discNumber" };
    return keys;
}

juce::String* tagField (MusicFile& t, const juce::String& key)
{
    // The result points into the given record and is valid only as long as that record. Keys are
    // compared with letter case, so "Title" finds nothing.
    if (key == "title") return &t.title;
    if (key == "artist") return &t.artist;
    if (key == "album") return &t.album;
    if (key == "genre") return &t.genre;
    if (key == "year") return &t.year;
    if (key == "trackNumber") return &t.trackNumber;
    if (key == "discNumber") return &t.discNumber;
    return nullptr;
}

AudioMetadataWriter::EditableTags editableFrom (const MusicFile& t)
{
    // Each field the record shares with the writer is copied, also those a page cannot name. A
    // field left out here would reach the writer with its default value instead of the file's
    // present one.
    AudioMetadataWriter::EditableTags e;
    e.title = t.title;
    e.artist = t.artist;
    e.album = t.album;
    e.genre = t.genre;
    e.year = t.year;
    e.trackNumber = t.trackNumber;
    e.discNumber = t.discNumber;
    e.composer = t.composer;
    e.conductor = t.conductor;
    e.lyricist = t.lyricist;
    e.remixer = t.remixer;
    e.subtitle = t.subtitle;
    e.copyright = t.copyright;
    e.publisher = t.publisher;
    e.bpm = t.bpm;
    e.musicalKey = t.musicalKey;
    e.mood = t.mood;
    e.grouping = t.grouping;
    e.isrc = t.isrc;
    e.language = t.language;
    return e;
}

juce::String absPathError (const juce::String& argument)
{
    return "path must be an absolute path: " + argument;
}

bool looksAbsolute (const juce::String& untrimmed)
{
    // The first character is tested before trimming, so a path with a leading space is refused
    // even though the callers trim it later.
    return untrimmed.trim().isNotEmpty() && (untrimmed.startsWithChar ('/') || untrimmed.startsWithChar ('~'));
}

void addAffectedRoots (const juce::Array<juce::File>& folders, const juce::File& file, juce::Array<juce::File>& roots)
{
    // With nested library folders a file may touch more than one, and each is added once, so the
    // later rescan does not visit a folder twice.
    for (const auto& f : folders)
        if (korvo::paths::isInsideRoot (f, file.getFullPathName()) || korvo::paths::isInsideRoot (f, file.getParentDirectory().getFullPathName()))
            roots.addIfNotAlreadyThere (f);
}

// The journal's load-change-save cycles never interleave.
std::mutex& journalLock()
{
    // A function-local static is created on first use, and the language makes that initialisation
    // thread-safe. The mutex is not recursive: code that holds it must not call journalListing, or
    // create or destroy a RunningLog.
    static std::mutex m;
    return m;
}

// Batches of this process still running (guarded by journalLock): their logs are not leftovers.
std::set<juce::String>& runningBatches()
{
    static std::set<juce::String> ids;
    return ids;
}

// While a batch runs, each step it journals is appended at once to a log of its own beside the
// journal, so a player that is stopped mid-batch (quit, SIGTERM, a crash) leaves a record that
// the next journal load turns into the batch's entry, and undo can still put those files back.
juce::File runningLogFolder()
{
    return journalFile().getSiblingFile ("organize_running");
}

void removeEmptyFolders (const juce::var& folders);

class RunningLog
{
public:
    // The id is registered before the log file exists. From then on a journal load on another
    // thread passes this batch's log by instead of taking it for a leftover.
    RunningLog (const juce::String& batchId, juce::int64 atMs) : id (batchId), at (atMs)
    {
        const std::lock_guard<std::mutex> g (journalLock());
        runningBatches().insert (id);
    }

    ~RunningLog()
    {
        // Once the id is gone, a log file still on disk counts as unfinished and the next journal
        // load recovers it.
        const std::lock_guard<std::mutex> g (journalLock());
        runningBatches().erase (id);
    }

    void add (const juce::var& op)
    {
        // The file is opened at the first step, so a batch that changes nothing leaves no log. An
        // old file of that name is deleted first, because the output stream would append to it.
        if (stream == nullptr)
        {
            const auto file = runningLogFolder().getChildFile (id + ".jsonl");
            file.getParentDirectory().createDirectory();
            file.deleteFile();
            stream = std::make_unique<juce::FileOutputStream> (file);
            // The failed stream is kept, so later steps neither try again nor repeat the message.
            // The batch itself goes on without a log.
            if (stream->failedToOpen())
                return korvo::logLine ("[Organizer] batch log not opened: " + file.getFullPathName());
            // The first line carries the id and the start time; recovery takes no steps from a log
            // whose header does not match its file name.
            auto header = juce::var (new juce::DynamicObject());
            header.getDynamicObject()->setProperty ("id", id);
            header.getDynamicObject()->setProperty ("at", at);
            line (header);
        }
        if (! stream->failedToOpen())
            line (op);
    }

    // Before a move: a copy cut short by the end of the process leaves a partial file beside its
    // target, and maybe new folders; the recovery takes them away.
    void intend (const juce::File& target, const juce::Array<juce::var>& madeFolders)
    {
        // A line with "copying" announces a move. It counts as finished once a later step with the
        // same path in "to" has been logged.
        auto v = juce::var (new juce::DynamicObject());
        v.getDynamicObject()->setProperty ("copying", target.getFullPathName());
        v.getDynamicObject()->setProperty ("madeFolders", madeFolders);
        add (v);
    }

    // After the batch's entry is in the journal.
    void remove()
    {
        // The path is fetched and the stream closed before the file is deleted. If no step was
        // ever logged there is no stream, and nothing happens.
        const auto file = stream != nullptr ? stream->getFile() : juce::File();
        stream.reset();
        if (file != juce::File())
            file.deleteFile();
    }

private:
    void line (const juce::var& v)
    {
        // One object per line without inner line breaks, because recovery splits the file into
        // lines and parses each by itself.
        stream->writeText (juce::JSON::toString (v, true) + "\n", false, false, nullptr);
        stream->flush(); // in the file system's hands now: a killed process does not lose it
    }

    juce::String id;
    // Start of the batch in milliseconds, which becomes the entry's time if the batch has to be
    // recovered.
    juce::int64 at;
    std::unique_ptr<juce::FileOutputStream> stream;
};

// Call with journalLock held: turns the logs of batches that did not finish into journal entries.
bool recoverUnfinishedBatches (juce::Array<juce::var>& entries)
{
    bool changed = false;
    juce::Array<juce::File> done;
    for (const auto& log : runningLogFolder().findChildFiles (juce::File::findFiles, false, "*.jsonl"))
    {
        // A log is named after its batch, so the id is known even when the contents cannot be
        // read.
        const auto id = log.getFileNameWithoutExtension();
        if (runningBatches().count (id) != 0)
            continue;
        juce::StringArray lines;
        lines.addLines (log.loadFileAsString());
        juce::var header, unfinished;
        juce::Array<juce::var> ops;
        for (const auto& text : lines)
        {
            // A line that does not parse is skipped by itself, so the complete steps before a
            // cut-off last line are still recovered.
            juce::var v;
            juce::String error;
            if (text.trim().isEmpty() || ! korvo::safeio::parseJsonValue (text, v, error) || ! v.isObject())
                continue; // the last line may be cut short
            // The first object is the header; after it come announcements and finished steps, in
            // the order in which the batch wrote them.
            if (header.isVoid())
                header = v;
            else if (v.getDynamicObject()->hasProperty ("copying"))
                unfinished = v;
            else
            {
                // This step completes the announced move, so there is nothing left over to clean
                // up for it.
                if (v["to"].toString() == unfinished["copying"].toString())
                    unfinished = juce::var();
                ops.add (v);
            }
        }
        if (unfinished.isObject())
        {
            // The temporary files have to go first, since the folders made for the move can be
            // removed only once they are empty.
            const juce::File target (unfinished["copying"].toString());
            korvo::safeio::removeLeftoverTemporaryFiles (target);
            removeEmptyFolders (unfinished["madeFolders"]);
        }
        bool known = false;
        // A batch may have reached the journal before its log was deleted. Its id is then known
        // and no second entry is added, but the log still goes.
        for (const auto& e : entries)
            known = known || e["id"].toString() == id;
        // A log without one finished step yields no entry, as there would be nothing to undo.
        if (! known && header["id"].toString() == id && ! ops.isEmpty())
        {
            auto entry = juce::var (new juce::DynamicObject());
            entry.getDynamicObject()->setProperty ("id", id);
            entry.getDynamicObject()->setProperty ("at", header["at"]);
            entry.getDynamicObject()->setProperty ("status", "done");
            entry.getDynamicObject()->setProperty ("ops", ops);
            entries.add (entry);
            changed = true;
        }
        done.add (log);
    }
    // When the journal cannot be written the logs stay in place, so the next load can try again.
    if (changed && ! saveJournal (entries))
        return false;
    // Deleted only after the save, because until then these logs are the sole record of their
    // steps.
    for (const auto& log : done)
        log.deleteFile();
    return changed;
}

// A rename, or across file systems a copy that must be whole before the source goes: the
// framework's own move counts a copy done when its writes failed (a full disk), and then
// deleted the source of an empty or cut-short copy.
bool moveWithFallback (const juce::File& source, const juce::File& target)
{
    const auto parent = target.getParentDirectory();
    // The second test accepts a folder that exists although creating it reported a failure, for
    // example because something else made it in the meantime.
    if (! parent.createDirectory() && ! parent.isDirectory())
        return false;
    juce::String error;
    if (korvo::safeio::moveFile (source, target, error))
        return true;
    korvo::logLine ("[Organizer] move failed, the source stays: " + error);
    return false;
}

// The move and the library.db record's move are one step for the library's scans.
bool moveTracked (MusicLibrary* library, const juce::File& from, const juce::File& to)
{
    // The move is handed to the library as a function, so the library decides when it runs in
    // relation to its own record. Without a library the file is simply moved.
    const auto move = [&from, &to] { return moveWithFallback (from, to); };
    return library != nullptr ? library->moveTrackFile (from.getFullPathName(), to.getFullPathName(), move) : move();
}

// The favourites and playlists in memory follow the moved record (on the message thread, before
// the rescan comes).
void followMove (MusicLibrary* library, const juce::File& from, const juce::File& to)
{
    if (library != nullptr)
        juce::MessageManager::callAsync ([library, from = from.getFullPathName(), to = to.getFullPathName()]
                                         { library->relocateTrack (from, to); });
}

// The folders from `folder` up that do not exist yet, deepest first.
juce::StringArray missingFolders (juce::File folder)
{
    juce::StringArray missing;
    // If only /m exists, the folder /m/a/b gives /m/a/b and then /m/a. The second condition ends
    // the loop at the file system's root, whose parent is the root itself.
    while (! folder.exists() && folder.getParentDirectory() != folder)
    {
        missing.add (folder.getFullPathName());
        folder = folder.getParentDirectory();
    }
    return missing;
}

// Removes, deepest first, those of the folders that are empty now (rmdir takes no other).
void removeEmptyFolders (const juce::var& folders)
{
    // A missing list is not an array and is passed over. The order of the list matters: a parent
    // can go only after the child inside it. The test for a leading slash keeps rmdir away from
    // paths relative to the working folder.
    if (auto* list = folders.getArray())
        for (const auto& path : *list)
            if (path.toString().startsWithChar ('/'))
                ::rmdir (path.toString().toRawUTF8());
}

bool folderHoldsAnyFile (const juce::File& folder, int depth = 0)
{
    // Nesting deeper than 64 levels counts as holding a file. That is the cautious answer, because
    // the callers delete or trash a folder only when this returns false.
    if (depth > 64)
        return true;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        // A symbolic link counts as a file even when it points to a folder, and it is not
        // followed. Folders that contain nothing but empty folders count as empty.
        if (! f.isDirectory() || f.isSymbolicLink())
            return true;
        if (folderHoldsAnyFile (f, depth + 1))
            return true;
    }
    return false;
}
} // namespace

bool isRpcForm (const AgentArgs& args)
{
    // The id is trimmed for this test, so " r5 " is recognised as a request as well.
    return ! args.isEmpty() && isPickerRequestId (args[0].toString().trim());
}

juce::var organizeParams (const AgentArgs& args, int position)
{
    // A missing argument gives undefined, which is neither an object nor an array, so the callers'
    // own type tests deal with it.
    if (position < 0 || position >= args.size())
        return juce::var::undefined();
    const auto& v = args[position];
    // Parameters may arrive as a ready object or array, or as JSON text, which is parsed below.
    if (v.isObject() || v.isArray())
        return v;
    juce::var parsed;
    juce::String error;
    if (korvo::safeio::parseJsonValue (v.toString(), parsed, error))
        return parsed;
    return juce::var::undefined();
}

juce::String pathHashId (const juce::String& path)
{
    // The hash is made unsigned so that the shifts bring in zeros and the loop ends for a negative
    // hash too. Zero needs its own answer because the loop would leave an empty text.
    const auto h = (juce::uint64) path.hash();
    if (h == 0)
        return "0";
    juce::String hex;
    // Digits are taken from the low end and put in front: 26 gives "a" and then "1a".
    for (auto v = h; v != 0; v >>= 4)
        hex = juce::String::charToString ("0123456789abcdef"[v & 15]) + hex;
    return hex;
}

juce::var trackToJson (const MusicFile& t)
{
    // The page's names differ here from the tag functions: track and disc stand for the fields
    // that tagsNative and tagKeys call trackNumber and discNumber.
    auto o = object();
    set (o, "id", pathHashId (t.filePath));
    set (o, "path", t.filePath);
    set (o, "folder", t.folder);
    set (o, "fileName", t.fileName);
    set (o, "title", t.title);
    set (o, "artist", t.artist);
    set (o, "album", t.album);
    set (o, "genre", t.genre);
    set (o, "year", t.year);
    set (o, "track", t.trackNumber);
    set (o, "disc", t.discNumber);
    set (o, "duration", t.duration);
    set (o, "format", t.format);
    set (o, "bitrate", t.bitrate);
    set (o, "sampleRate", t.sampleRate);
    set (o, "channels", t.numChannels);
    set (o, "size", t.fileSize);
    set (o, "playCount", t.playCount);
    return o;
}

bool insideLibraryFolder (const juce::Array<juce::File>& folders, const juce::File& file, juce::File* root)
{
    // The first library folder that holds the file wins. The root is written only on a match, so
    // the caller's value stays as it was otherwise.
    for (const auto& f : folders)
        if (korvo::paths::isInsideRoot (f, file.getFullPathName()))
        {
            if (root != nullptr)
                *root = f;
            return true;
        }
    return false;
}

//==============================================================================
juce::var duplicateGroups (MusicLibrary& library)
{
    // One lean pass over the first 20,000 audio tracks (in id order, as the pages of
    // getAllMusicTracks would give them); full records are read only for the groups.
    struct Row
    {
        juce::String path, title, artist;
        double duration = 0.0;
    };
    std::vector<Row> all;
    if (library.database == nullptr)
        return makeErrorVar ("library unavailable");
    // Room for the largest listing is reserved at once, so the rows are not moved while the vector
    // grows.
    all.reserve ((size_t) (dupesPageSize * dupesMaxPages));
    library.database->queryAudioListing (dupesPageSize * dupesMaxPages, [&all] (const LibraryDatabase::ListingRow& r)
    {
        all.push_back ({ r.filePath, r.title, r.artist, r.duration });
    });
    struct Hash
    {
        size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); }
    };
    std::unordered_map<juce::String, std::vector<int>, Hash> byKey;
    byKey.reserve (all.size());
    for (int i = 0; i < (int) all.size(); ++i)
    {
        const auto& t = all[(size_t) i];
        // Title and artist are compared without outer spaces and letter case: " Intro" by "Band"
        // and "intro" by "BAND" both give "intro|band". A bare "|" means that both are empty, and
        // such tracks are left out rather than grouped together.
        auto key = t.title.trim().toLowerCase() + "|" + t.artist.trim().toLowerCase();
        if (key != "|")
            byKey[std::move (key)].push_back (i);
    }
    // Keys with two or more tracks, in ascending byte order of their UTF-8 text.
    std::vector<std::pair<std::string, const std::vector<int>*>> candidates;
    // The pointers refer to lists inside the map, so the map must not change while the candidates
    // are in use.
    for (const auto& [key, list] : byKey)
        if (list.size() >= 2)
            candidates.emplace_back (key.toStdString(), &list);
    // The hash map has no dependable order; sorting makes the groups come out alike for the same
    // library, also when the limit cuts the list.
    std::sort (candidates.begin(), candidates.end(), [] (const auto& x, const auto& y) { return x.first < y.first; });

    juce::Array<juce::var> groups;
    for (const auto& [key, listPtr] : candidates)
    {
        const auto& list = *listPtr;
        // Each length is compared with that of the first track, not with its neighbour. Lengths of
        // 180, 182 and 178 seconds pass, while 180, 182 and 184 do not, and then the whole group
        // is dropped.
        const auto d0 = all[(size_t) list[0]].duration;
        bool close = true;
        for (int i : list)
            close = close && std::abs (all[(size_t) i].duration - d0) <= 3.0;
        if (! close)
            continue;
        juce::StringArray paths;
        for (int i : list)
            paths.add (all[(size_t) i].path);
        juce::Array<MusicFile> records;
        // The records are looked up by path afterwards, so the order in which the database returns
        // them does not matter. A path without a record is left out of the group.
        library.database->getTracksByPaths (paths, records);
        std::unordered_map<juce::String, int, Hash> byPath;
        for (int r = 0; r < records.size(); ++r)
            byPath[records.getReference (r).filePath] = r;
        auto g = object();
        set (g, "title", all[(size_t) list[0]].title);
        set (g, "artist", all[(size_t) list[0]].artist);
        juce::Array<juce::var> tracks;
        for (const auto& path : paths)
            if (const auto it = byPath.find (path); it != byPath.end())
                tracks.add (trackToJson (records.getReference (it->second)));
        set (g, "tracks", tracks);
        groups.add (g);
        // Stops once enough groups are found, so the total below counts the groups returned.
        if (groups.size() >= dupesMaxGroups)
            break;
    }
    auto answer = object();
    set (answer, "ok", true);
    set (answer, "mode", "dupes");
    set (answer, "groups", groups);
    set (answer, "total", groups.size());
    return answer;
}

juce::var queryLibrary (MusicLibrary& library, const juce::var& params)
{
    int offset = 0, limit = 100;
    juce::String mode, query;
    if (params.isObject())
    {
        offset = (int) params["offset"];
        // The page size is held between 1 and 500 whatever the page asks for.
        limit = juce::jlimit (1, 500, (int) params["limit"]);
        mode = params["mode"].toString().trim().toLowerCase();
        query = params["query"].toString().trim();
    }
    auto answer = object();
    set (answer, "ok", true);
    set (answer, "mode", mode.isEmpty() ? juce::String ("all") : mode);

    // These two modes list the library folders themselves with their track counts and ignore
    // query, offset and limit.
    if (mode == "folders" || mode == "roots")
    {
        juce::Array<juce::var> folders;
        for (const auto& f : library.getLibraryFolders())
        {
            auto o = object();
            set (o, "path", f.getFullPathName());
            set (o, "name", f.getFileName());
            set (o, "tracks", library.getTrackCountForFolder (f));
            folders.add (o);
        }
        set (answer, "folders", folders);
        return answer;
    }
    if (mode == "dupes")
        return duplicateGroups (library);

    static const std::map<juce::String, juce::String> needsQuery {
        { "search", "search mode needs a \"query\"" },
        { "artist", "artist mode needs a \"query\" (artist name)" },
        { "album", "album mode needs a \"query\" (album name)" },
        { "genre", "genre mode needs a \"query\" (genre name)" },
        { "folder", "folder mode needs a \"query\" (folder path)" },
    };
    // A mode that is not in the table passes here and is handled by the branches below, the last
    // of which lists all tracks.
    if (const auto it = needsQuery.find (mode); it != needsQuery.end() && query.isEmpty())
        return makeErrorVar (it->second);

    juce::Array<MusicFile> tracks;
    bool hasMore = false;
    // Queries without an offset of their own fetch up to the page's end and slice here: pagers
    // that follow hasMore then reach the end.
    const int skip = juce::jmax (0, offset);
    // One row more than the page needs is fetched to learn whether another page follows: offset
    // 200 and limit 100 give 301. The sum is made in 64 bits so that a huge offset cannot
    // overflow.
    const int upTo = (int) juce::jmin ((juce::int64) std::numeric_limits<int>::max(), (juce::int64) skip + limit + 1);
    const auto slice = [&] (const juce::Array<MusicFile>& all)
    {
        // Copies from the offset on, up to one row past the page. For offset 200 and limit 100
        // these are the rows 200 to 300.
        for (int i = skip; i < all.size() && tracks.size() < limit + 1; ++i)
            tracks.add (all.getReference (i));
    };
    int total = -1, start = 0;
    if (mode == "search")
    {
        // The ranking orders the best matches of the rows it is given, so a window that grew
        // with the offset would reorder earlier pages: every page slices the same window.
        juce::Array<MusicFile> all;
        library.searchTracks (query, searchWindow, all);
        slice (all);
    }
    else if (mode == "artist")
        slice (library.getTracksByArtist (query, (TrackSortMode) 0, upTo));
    else if (mode == "album")
        slice (library.getTracksByAlbum (query, params["artist"].toString(), (TrackSortMode) 0, upTo));
    else if (mode == "genre")
    {
        // The complete list is read here, so the exact total is known and hasMore follows from it
        // instead of from an extra row. An offset past the end gives an empty page.
        const auto all = library.getTracksByGenre (query, (TrackSortMode) 0);
        total = all.size();
        start = offset < 0 ? 0 : juce::jmin (offset, total);
        for (int i = start; i < total && tracks.size() < limit; ++i)
            tracks.add (all.getReference (i));
        hasMore = start + tracks.size() < total;
    }
    else if (mode == "folder")
        tracks = library.getTracksByFolder (query, offset, limit + 1);
    else
        tracks = library.getAllMusicTracks (offset, limit + 1);

    // The extra row only proves that more follow, so it is removed again. The genre branch has
    // filled at most limit rows and set hasMore itself.
    if (mode != "genre" && tracks.size() > limit)
    {
        tracks.removeLast();
        hasMore = true;
    }
    juce::Array<juce::var> list;
    for (const auto& t : tracks)
        list.add (trackToJson (t));
    // count is the number of tracks in this page, not the number of matches.
    set (answer, "tracks", list);
    set (answer, "count", list.size());
    set (answer, "offset", offset);
    set (answer, "hasMore", hasMore);
    if (mode == "genre")
        set (answer, "total", total);
    return answer;
}

juce::var statPath (MusicLibrary& library, const juce::String& argument, bool& envelopeOk)
{
    // The envelope stays ok even for a refused path, because the question was answered; the
    // refusal is found in the payload's own ok.
    envelopeOk = true;
    if (! looksAbsolute (argument))
        return makeErrorVar (absPathError (argument));
    const juce::File file (argument.trim());
    auto o = object();
    set (o, "ok", true);
    set (o, "path", file.getFullPathName());
    set (o, "exists", file.exists());
    set (o, "isDir", file.isDirectory());
    set (o, "isFile", file.exists() && ! file.isDirectory());
    set (o, "size", file.existsAsFile() ? file.getSize() : (juce::int64) 0);
    set (o, "name", file.getFileName());
    set (o, "ext", file.getFileExtension().toLowerCase());
    // Filled in by insideLibraryFolder only when a folder matches, which is why libraryRoot is
    // sent only in that case.
    juce::File root;
    const bool inLibrary = insideLibraryFolder (library.getLibraryFolders(), file, &root);
    set (o, "inLibrary", inLibrary);
    if (inLibrary)
        set (o, "libraryRoot", root.getFullPathName());
    MusicFile record;
    // This is a separate question from inLibrary: a file may lie inside a library folder without
    // having a record yet.
    set (o, "inLibraryDb", library.findFileByPath (file.getFullPathName(), record));
    return o;
}

bool readFileTags (const juce::File& file, juce::AudioFormatManager* formats, MusicFile& out)
{
    // A stand-by manager for callers that have none. It is declared before the reader, so it is
    // destroyed after it.
    juce::AudioFormatManager own;
    if (formats == nullptr)
    {
        own.registerBasicFormats();
        formats = &own;
    }
    std::unique_ptr<juce::AudioFormatReader> reader (formats->createReaderFor (file));
    // Nothing has been written to the record up to this point, so a failed read leaves it as the
    // caller passed it.
    if (reader == nullptr)
        return false;
    out.filePath = file.getFullPathName();
    out.fileName = file.getFileName();
    AudioMetadataReader::populateMusicFile (reader.get(), out, file);
    return true;
}

juce::String writeNamedTags (const juce::File& file, juce::AudioFormatManager* formats, const juce::var& tags)
{
    // Writing starts from the tags now in the file, so fields the caller does not name keep their
    // values. If they cannot be read, nothing is written, since the unnamed fields would be lost.
    MusicFile current;
    if (! readFileTags (file, formats, current))
        return "cannot read the file's present tags (nothing written): " + file.getFullPathName();
    // Only keys the object really has are applied: an empty text clears a field, a missing key
    // leaves it alone, and names outside tagKeys are ignored.
    for (const auto& key : tagKeys())
        if (auto* o = tags.getDynamicObject(); o != nullptr && o->hasProperty (key))
            *tagField (current, key) = o->getProperty (key).toString();
    // The result is an error text, empty on success, which is how each caller reads it.
    return AudioMetadataWriter::writeTags (file, editableFrom (current), nullptr);
}

juce::var tagsNative (MusicLibrary& library, juce::AudioFormatManager* formats, const juce::String& op, const juce::String& path,
                      const juce::var& tags, bool& envelopeOk)
{
    // Refusals of a read keep the envelope ok and put the error in the payload, while an unknown
    // op and a failed write make the envelope fail as well.
    envelopeOk = true;
    if (op != "read" && op != "write")
    {
        envelopeOk = false;
        return makeErrorVar ("op must be \"read\" or \"write\"");
    }
    if (op == "read")
    {
        if (! looksAbsolute (path))
            return makeErrorVar (absPathError (path));
        const juce::File file (path.trim());
        if (! file.existsAsFile())
            return makeErrorVar ("file not found: " + file.getFullPathName());
        MusicFile t;
        // The library's record is preferred, and the file is parsed only when there is none.
        // inLibraryDb tells the page which of the two it got.
        const bool known = library.findFileByPath (file.getFullPathName(), t);
        if (! known)
        {
            if (formats == nullptr)
                return makeErrorVar ("file is not in the library and could not be parsed: " + file.getFullPathName());
            if (! readFileTags (file, formats, t))
                return makeErrorVar ("not a readable audio file: " + file.getFullPathName());
        }
        auto o = object();
        set (o, "ok", true);
        set (o, "path", file.getFullPathName());
        set (o, "title", t.title);
        set (o, "artist", t.artist);
        set (o, "album", t.album);
        set (o, "genre", t.genre);
        set (o, "year", t.year);
        set (o, "trackNumber", t.trackNumber);
        set (o, "discNumber", t.discNumber);
        set (o, "composer", t.composer);
        set (o, "duration", t.duration);
        set (o, "format", t.format);
        set (o, "bitrate", t.bitrate);
        set (o, "sampleRate", t.sampleRate);
        set (o, "channels", t.numChannels);
        set (o, "size", file.getSize());
        set (o, "playCount", t.playCount);
        set (o, "editable", AudioMetadataWriter::isEditable (file));
        set (o, "inLibraryDb", known);
        return o;
    }

    // From here on the call counts as failed until the tags are written, so each early return
    // reports a failure without setting the flag itself.
    envelopeOk = false;
    // An empty path is given "/" just so that a File can be built; the next test refuses it.
    const juce::File file (path.trim().isEmpty() ? juce::String ("/") : path.trim());
    if (path.trim().isEmpty() || ! file.existsAsFile())
        return makeErrorVar ("file not found: " + path);
    // A page may rewrite only the library's own files.
    if (! insideLibraryFolder (library.getLibraryFolders(), file))
        return makeErrorVar ("file must lie inside a library folder: " + path);
    if (! AudioMetadataWriter::isEditable (file))
        return makeErrorVar ("format not editable (mp3/flac/ogg/opus/wav/dsf/dff only)");
    if (! tags.isObject())
        return makeErrorVar ("write needs a tags object");
    const auto error = writeNamedTags (file, formats, tags);
    if (error.isNotEmpty())
        return makeErrorVar (error);
    // The record in the database still holds the old tags, so the folders that contain the file
    // are scanned again.
    juce::Array<juce::File> roots;
    addAffectedRoots (library.getLibraryFolders(), file, roots);
    scheduleLibraryRefresh (&library, formats, roots);
    envelopeOk = true;
    auto o = object();
    set (o, "ok", true);
    set (o, "path", file.getFullPathName());
    set (o, "libraryRefreshScheduled", true);
    return o;
}

//==============================================================================
bool hasEscapeSegment (const juce::String& path)
{
    juce::StringArray pieces;
    // Compares whole segments, with backslashes counted as separators: "a/../b" is caught, while a
    // name such as "a..b" is allowed.
    pieces.addTokens (path.replaceCharacter ('\\', '/'), "/", "");
    return pieces.contains ("..");
}

juce::File resolveTarget (const juce::File& target, bool overwrite)
{
    // A folder in the way is returned unchanged, because no numbered name is sought for it;
    // validateOp refuses it afterwards.
    if (overwrite || ! target.exists() || target.isDirectory())
        return target;
    const auto base = target.getFileNameWithoutExtension();
    const auto ext = target.getFileExtension();
    // With song.mp3 taken the first candidate is "song (2).mp3", then "song (3).mp3", up to 999.
    for (int n = 2; n <= 999; ++n)
    {
        const auto candidate = target.getSiblingFile (base + " (" + juce::String (n) + ")" + ext);
        if (! candidate.exists())
            return candidate;
    }
    return target;
}

OrganizeOp parseOp (const juce::var& value)
{
    // Problems are reported in the op's error field, and the callers test that before they
    // validate, so an op with an error is not looked up on disk.
    OrganizeOp op;
    if (! value.isObject())
    {
        op.error = "op is not an object";
        return op;
    }
    op.action = value["action"].toString().trim().toLowerCase();
    op.path = value["path"].toString().trim();
    op.to = value["to"].toString().trim();
    op.name = value["name"].toString().trim();
    op.overwrite = (bool) value["overwrite"];
    // A missing tags member becomes undefined, which fails the object test of write_tags below.
    op.tags = value.getDynamicObject()->hasProperty ("tags") ? value["tags"] : juce::var::undefined();

    // Captures the op by reference and reads its path when called, after the path has been filled
    // in.
    const auto absolute = [&op] { return op.path.startsWithChar ('/') || op.path.startsWithChar ('~'); };
    if (op.action == "move" || op.action == "rename" || op.action == "trash" || op.action == "create_dir")
    {
        if (op.path.isEmpty())
            op.error = op.action == "create_dir" ? "missing \"path\" (absolute directory)" : "missing \"path\" (absolute source path)";
        else if (! absolute())
            op.error = "path must be absolute: " + op.path;
        else if (hasEscapeSegment (op.path))
            op.error = "path contains \"..\" segments: " + op.path;
    }
    else if (op.action == "write_tags")
    {
        if (op.path.isEmpty())
            op.error = "missing \"path\" (absolute file path)";
        else if (! absolute())
            op.error = "path must be absolute: " + op.path;
        else if (! op.tags.isObject())
            op.error = "write_tags needs a \"tags\" object";
    }
    else
    {
        op.error = "unknown action \"" + op.action + "\" (move | rename | create_dir | trash | write_tags)";
    }
    return op;
}

// Paths are compared as the file system does here: letter case counts.
juce::String validateOp (const juce::Array<juce::File>& folders, const OrganizeOp& op,
                         const std::map<juce::String, juce::String>& claimed, juce::File& finalTarget)
{
    // An empty result means the op may run. The tests look at the disk as it is now: during
    // planning, a move of a file that an earlier op is still to create is refused, because that
    // file does not exist yet.
    const juce::File source (op.path);
    // The map leads from each source to its planned output, so the values are searched, not the
    // keys.
    const auto claimedBy = [&claimed] (const juce::String& path)
    {
        for (const auto& [k, v] : claimed)
            if (v == path)
                return true;
        return false;
    };
    if (op.action == "move")
    {
        if (! source.existsAsFile())
            return "source file not found: " + op.path;
        if (! insideLibraryFolder (folders, source))
            return "source must lie inside a library folder: " + op.path;
        if (op.to.isEmpty())
            return "move needs a \"to\" (absolute destination file path)";
        if (! (op.to.startsWithChar ('/') || op.to.startsWithChar ('~')) || hasEscapeSegment (op.to))
            return "move \"to\" must be an absolute path without \"..\": " + op.to;
        const juce::File to (op.to);
        if (! insideLibraryFolder (folders, to))
            return "move target must stay inside a library folder: " + op.to;
        if (to.getFullPathName() == source.getFullPathName())
            return "move target equals source";
        if (claimedBy (op.to))
            return "target collides with an earlier op's output: " + op.to;
        // From here on the target is the name really to be used, possibly a numbered one, and this
        // is what the plan reports as finalPath.
        finalTarget = resolveTarget (to, op.overwrite);
        if (finalTarget.getFullPathName() == source.getFullPathName())
            return "target equals source (same folder and name)";
        // resolveTarget lets a folder through, so the refusal has to come here.
        if (finalTarget.isDirectory())
            return "move target is a folder: " + op.to;
        return {};
    }
    if (op.action == "rename")
    {
        if (! source.existsAsFile())
            return "source file not found: " + op.path;
        if (! insideLibraryFolder (folders, source))
            return "source must lie inside a library folder: " + op.path;
        // The name must be a single path element. Characters such as ":" and "?" are refused too,
        // though this file system would take them, and so are control characters.
        bool plain = op.name.isNotEmpty() && ! op.name.containsAnyOf ("/\\<>:\"|?*");
        for (auto c : op.name)
            plain = plain && c >= 0x20;
        if (! plain || op.name == "." || op.name == "..")
            return "rename needs a plain file \"name\" (no path separators or illegal characters)";
        // The made-up path serves only to read the new name's extension. Letter case does not
        // count, so song.mp3 may become Song.MP3 but not song.flac.
        if (! juce::File ("/x/" + op.name).getFileExtension().equalsIgnoreCase (source.getFileExtension()))
            return "rename must keep the same extension (" + source.getFileExtension() + "): " + op.name;
        const auto target = source.getSiblingFile (op.name);
        if (claimedBy (target.getFullPathName()))
            return "target collides with an earlier op's output: " + target.getFullPathName();
        finalTarget = resolveTarget (target, op.overwrite);
        if (finalTarget.isDirectory())
            return "rename target is a folder: " + target.getFullPathName();
        return {};
    }
    if (op.action == "create_dir")
    {
        // The folder need not exist yet; only its place inside a library folder is checked.
        if (insideLibraryFolder (folders, juce::File (op.path)))
            return {};
        return "create_dir must stay inside a library folder: " + op.path;
    }
    if (op.action == "trash")
    {
        if (! source.exists())
            return "path not found: " + op.path;
        if (! insideLibraryFolder (folders, source))
            return "trash path must lie inside a library folder: " + op.path;
        // Both sides are compared with their links resolved, so a link that leads to a library
        // folder is refused like the folder itself.
        for (const auto& f : folders)
            if (korvo::paths::resolveFollowingLinks (f.getFullPathName()) == korvo::paths::resolveFollowingLinks (source.getFullPathName()))
                return "refusing to trash a library folder itself: " + op.path;
        // A folder may be trashed only if there is no file at any level below it; empty subfolders
        // do not prevent it.
        if (source.isDirectory() && folderHoldsAnyFile (source))
            return "refusing to trash a non-empty directory (delete its files one by one): " + op.path;
        return {};
    }
    if (op.action == "write_tags")
    {
        if (! source.existsAsFile())
            return "file not found: " + op.path;
        if (! insideLibraryFolder (folders, source))
            return "file must lie inside a library folder: " + op.path;
        if (! AudioMetadataWriter::isEditable (source))
            return "tag editing is not supported for this format (mp3/flac/ogg/opus/wav/dsf/dff only): " + op.path;
        return {};
    }
    return "unknown action \"" + op.action + "\"";
}

juce::var planBatch (const juce::Array<juce::File>& folders, const juce::var& batch)
{
    // Planning changes nothing on disk. An unusable batch is refused as a whole here, without the
    // problems count that a judged batch carries.
    if (! batch.isArray() || batch.size() == 0)
        return makeErrorVar ("ops must be a non-empty array of {action, path, ...}");
    if (batch.size() > maxOpsPerBatch)
        return makeErrorVar ("too many ops (" + juce::String (batch.size()) + "), max 200 per batch");

    // Shared by the ops of the batch, so the second of two moves to one target is reported as a
    // collision although the target does not exist yet.
    std::map<juce::String, juce::String> claimed;
    int problems = 0;
    juce::Array<juce::var> results;
    for (const auto& element : *batch.getArray())
    {
        const auto op = parseOp (element);
        juce::File finalTarget;
        // Each op is judged even after an earlier one failed, so the page sees the problems of the
        // whole batch at once.
        const auto error = op.error.isNotEmpty() ? op.error : validateOp (folders, op, claimed, finalTarget);
        auto r = object();
        set (r, "action", op.action);
        set (r, "path", op.path);
        if (op.to.isNotEmpty())
            set (r, "to", op.to);
        if (op.name.isNotEmpty())
            set (r, "name", op.name);
        set (r, "ok", error.isEmpty());
        if (error.isNotEmpty())
        {
            set (r, "error", error);
            ++problems;
        }
        else if (op.action == "move" || op.action == "rename")
        {
            set (r, "finalPath", finalTarget.getFullPathName());
            // Tells the page that the wanted name was taken: a move to song.mp3 that ends as "song
            // (2).mp3" is marked renamed.
            if (op.to.isNotEmpty() && finalTarget.getFullPathName() != juce::File (op.to).getFullPathName())
                set (r, "renamed", true);
            claimed[op.path] = finalTarget.getFullPathName();
        }
        results.add (r);
    }
    auto answer = object();
    set (answer, "ok", problems == 0);
    set (answer, "total", batch.size());
    set (answer, "problems", problems);
    set (answer, "results", results);
    return answer;
}

//==============================================================================
juce::String makeBatchId (juce::int64 atMs)
{
    // The time in hexadecimal and a random number from 0 to 65535 keep two batches of the same
    // millisecond apart in practice. The leading "b" also keeps the id from being read as a
    // request id, which starts with "r".
    return "b" + juce::String::toHexString (atMs) + "-" + juce::String (juce::Random::getSystemRandom().nextInt (65536));
}

juce::File journalFile()
{
    return AppPaths::locate ("ai_chat").getChildFile ("organize_journal.json");
}

juce::Array<juce::var> loadJournal()
{
    // Call with journalLock held: recovery reads the set of running batches and may write the
    // journal itself.
    const auto file = journalFile();
    juce::Array<juce::var> entries;
    if (file.existsAsFile())
    {
        juce::var parsed;
        juce::String error;
        if (korvo::safeio::loadJsonFile (file, parsed, error) && parsed.isArray())
            entries = *parsed.getArray();
        else // a damaged journal is kept aside; the next save starts a new one
            korvo::safeio::setAsideUnusableFile (file, error.isNotEmpty() ? error : juce::String ("not a JSON array"));
    }
    // Runs on each load, also when there is no journal file yet, so steps of a batch that was cut
    // short show up in the list and can be undone.
    recoverUnfinishedBatches (entries);
    return entries;
}

bool saveJournal (juce::Array<juce::var> entries)
{
    // New entries are added at the end, so the first one is the oldest and goes first. The array
    // is a copy, and the caller's own stays uncut.
    while (entries.size() > maxJournalEntries)
        entries.remove (0);
    const auto file = journalFile();
    file.getParentDirectory().createDirectory();
    juce::String error;
    // Written as a whole or not at all, so a failure leaves the previous journal in place.
    if (korvo::safeio::writeFileAtomically (file, juce::JSON::toString (juce::var (entries), false), error))
        return true;
    korvo::logLine ("[Organizer] journal not written: " + error);
    return false;
}

juce::var journalListing()
{
    juce::Array<juce::var> entries;
    {
        // The lock covers just the load; the answer is then built from this thread's own list.
        const std::lock_guard<std::mutex> g (journalLock());
        entries = loadJournal();
    }
    juce::Array<juce::var> batches;
    // Runs backwards so that the newest batch comes first.
    for (int i = entries.size(); --i >= 0;)
    {
        const auto& e = entries.getReference (i);
        if (! e.isObject())
            continue;
        auto b = object();
        set (b, "id", e["id"]);
        set (b, "at", e["at"]);
        set (b, "status", e["status"]);
        int trashed = 0;
        // Trashed files are counted separately because undo cannot bring them back; the count
        // includes files that were trashed to make room for a move.
        if (auto* ops = e["ops"].getArray())
            for (const auto& op : *ops)
                trashed += op["action"].toString() == "trash" ? 1 : 0;
        set (b, "opCount", e["ops"].isArray() ? e["ops"].size() : 0);
        set (b, "trashedCount", trashed);
        batches.add (b);
    }
    auto o = object();
    set (o, "ok", true);
    set (o, "batches", batches);
    return o;
}

juce::var executeBatch (MusicLibrary* library, juce::AudioFormatManager* formats, const juce::Array<juce::File>& folders, const juce::var& ops,
                        const juce::String& batchId, juce::int64 atMs)
{
    std::map<juce::String, juce::String> claimed;
    // results gets one element per op, while journal gets only steps that changed the disk.
    juce::Array<juce::var> results, journal;
    juce::Array<juce::File> roots;
    int moved = 0, renamed = 0, trashed = 0, tagged = 0, dirs = 0, failed = 0;
    // Must not be created or destroyed with journalLock held, since both ends of its life take
    // that lock. This is why the lock further down lives in a block of its own.
    RunningLog log (batchId, atMs);
    // The same step goes to the list for the journal and to the log on disk, right after it was
    // done, so a batch cut short loses at most the step in progress.
    const auto record = [&journal, &log] (const juce::var& op)
    {
        journal.add (op);
        log.add (op);
    };

    for (const auto& element : *ops.getArray())
    {
        const auto op = parseOp (element);
        juce::File finalTarget;
        // Checked again although the plan passed, because earlier ops of this batch and other
        // programs may have changed the disk since.
        auto error = op.error.isNotEmpty() ? op.error : validateOp (folders, op, claimed, finalTarget);
        auto r = object();
        set (r, "action", op.action);
        set (r, "path", op.path);
        const juce::File path (op.path);
        if (error.isEmpty())
        {
            if (op.action == "create_dir")
            {
                // A created folder is not journaled, so a batch of nothing but create_dir leaves
                // no entry to undo.
                if (! path.createDirectory() && ! path.isDirectory())
                    error = "createDirectory failed: " + op.path;
                else
                {
                    addAffectedRoots (folders, path, roots);
                    ++dirs;
                }
            }
            else if (op.action == "move" || op.action == "rename")
            {
                // A file about to be replaced goes to the Trash first, and the journal says so.
                bool ready = true;
                if (finalTarget.existsAsFile())
                {
                    juce::File trashedAs;
                    // If the Trash refuses the file, the move does not take place and the old file
                    // stays where it is.
                    const auto result = korvo::platform::Trash::moveToTrash (finalTarget, &trashedAs);
                    if (result.failed())
                    {
                        error = "cannot move the replaced file to the Trash (" + result.getErrorMessage() + "): " + finalTarget.getFullPathName();
                        ready = false;
                    }
                    else
                    {
                        auto j = object();
                        set (j, "action", "trash");
                        set (j, "from", finalTarget.getFullPathName());
                        set (j, "permanent", true);
                        set (j, "trashedAs", trashedAs.getFullPathName());
                        set (j, "replacedBy", op.path);
                        // Recorded before the move, so the place in the Trash is known even if the
                        // move then fails.
                        record (j);
                        ++trashed;
                    }
                }
                // The folders the move makes go again with its undo (or at once when it fails).
                juce::Array<juce::var> made;
                // Has to be taken before the move creates these folders. The list is deepest
                // first, the order removeEmptyFolders needs.
                for (const auto& f : missingFolders (finalTarget.getParentDirectory()))
                    made.add (f);
                if (ready)
                    log.intend (finalTarget, made);
                if (ready && ! moveTracked (library, path, finalTarget))
                {
                    error = "move failed (target locked or cross-device): " + finalTarget.getFullPathName();
                    removeEmptyFolders (made);
                }
                else if (ready)
                {
                    set (r, "finalPath", finalTarget.getFullPathName());
                    (op.action == "move" ? moved : renamed)++;
                    // Entered only after the move has succeeded, so the target of a failed move
                    // remains free for a later op.
                    claimed[op.path] = finalTarget.getFullPathName();
                    auto j = object();
                    set (j, "action", op.action);
                    set (j, "from", op.path);
                    set (j, "to", finalTarget.getFullPathName());
                    set (j, "size", finalTarget.getSize()); // tells an undo that was cut short the file is back
                    if (! made.isEmpty())
                        set (j, "madeFolders", made);
                    // The step is recorded right after the file has moved, before the lists in
                    // memory and the folders to rescan are dealt with.
                    record (j);
                    followMove (library, path, finalTarget);
                    // A move may lead from one library folder to another, so both ends are noted
                    // for the rescan.
                    addAffectedRoots (folders, path, roots);
                    addAffectedRoots (folders, finalTarget, roots);
                }
            }
            else if (op.action == "trash")
            {
                juce::File trashedAs;
                const auto result = korvo::platform::Trash::moveToTrash (path, &trashedAs);
                if (result.failed())
                    error = "moveToTrash failed: " + op.path;
                else
                {
                    auto j = object();
                    set (j, "action", "trash");
                    set (j, "from", op.path);
                    set (j, "permanent", true);
                    set (j, "trashedAs", trashedAs.getFullPathName());
                    record (j);
                    addAffectedRoots (folders, path, roots);
                    ++trashed;
                }
            }
            else if (op.action == "write_tags")
            {
                MusicFile before;
                juce::var beforeVar;
                // The old values have to be read before the write. Only the fields this op names
                // are kept, so an undo puts back those and leaves other fields as they are by
                // then.
                if (readFileTags (path, formats, before))
                {
                    beforeVar = object();
                    for (const auto& key : tagKeys())
                        if (op.tags.getDynamicObject()->hasProperty (key))
                            set (beforeVar, key, *tagField (before, key));
                }
                error = writeNamedTags (path, formats, op.tags);
                if (error.isEmpty())
                {
                    auto j = object();
                    set (j, "action", "write_tags");
                    set (j, "from", op.path);
                    set (j, "before", beforeVar);
                    record (j);
                    addAffectedRoots (folders, path, roots);
                    ++tagged;
                }
            }
        }
        set (r, "ok", error.isEmpty());
        if (error.isNotEmpty())
        {
            set (r, "error", error);
            ++failed;
        }
        results.add (r);
    }

    if (! journal.isEmpty())
    {
        auto entry = object();
        set (entry, "id", batchId);
        set (entry, "at", atMs);
        set (entry, "status", "done");
        set (entry, "ops", journal);
        // Load, add and save happen under one lock, so a batch that ends at the same time cannot
        // overwrite this entry. This batch's own log is not recovered by the load, because its id
        // is still registered.
        const std::lock_guard<std::mutex> g (journalLock());
        auto entries = loadJournal();
        entries.add (entry);
        // If the save fails the log stays on disk, and a later journal load turns it into the
        // entry.
        if (saveJournal (entries))
            log.remove();
    }
    else
        log.remove();
    scheduleLibraryRefresh (library, formats, roots);

    auto answer = object();
    // One failed op makes the answer not ok, but the others stay done and can be undone through
    // the batch id.
    set (answer, "ok", failed == 0);
    set (answer, "batchId", batchId);
    set (answer, "moved", moved);
    set (answer, "renamed", renamed);
    set (answer, "trashed", trashed);
    set (answer, "tagged", tagged);
    set (answer, "dirsCreated", dirs);
    set (answer, "failed", failed);
    set (answer, "results", results);
    set (answer, "libraryRefreshScheduled", ! roots.isEmpty());
    return answer;
}

juce::var undoBatch (MusicLibrary* library, juce::AudioFormatManager* formats, const juce::Array<juce::File>& folders,
                     const juce::String& batchId)
{
    // Held for the whole undo, so no other batch can change the journal between this load and the
    // save at the end.
    const std::lock_guard<std::mutex> g (journalLock());
    auto entries = loadJournal();
    int chosen = -1;
    for (int i = 0; i < entries.size() && chosen < 0; ++i)
        if (entries.getReference (i)["id"].toString() == batchId)
            chosen = i;
    // An empty id means the newest batch that has not been undone. An id that is given but unknown
    // is an error and does not fall back to it.
    if (chosen < 0 && batchId.isEmpty())
        for (int i = entries.size(); --i >= 0 && chosen < 0;)
            if (entries.getReference (i)["status"].toString() == "done")
                chosen = i;
    if (chosen < 0)
        return makeErrorVar ("batch not found (or already undone): " + batchId);
    const auto entry = entries.getReference (chosen);
    if (entry["status"].toString() != "done")
        return makeErrorVar ("batch already undone: " + batchId);

    juce::Array<juce::var> results;
    juce::Array<juce::File> roots;
    int undone = 0, skipped = 0, failed = 0;
    const auto ops = entry["ops"].isArray() ? *entry["ops"].getArray() : juce::Array<juce::var>();
    // The last step is undone first. If a batch moved x to y and then z to x, x has to be vacated
    // by z before y can return to it.
    for (int i = ops.size(); --i >= 0;)
    {
        const auto& op = ops.getReference (i);
        const auto action = op["action"].toString();
        const juce::File from (op["from"].toString());
        auto r = object();
        set (r, "action", action);
        set (r, "path", op["from"]);
        juce::String error, skip;
        if (action == "move" || action == "rename")
        {
            const juce::File to (op["to"].toString());
            // An undo stopped mid-way (a quit) put this one back already: the next one goes on.
            const bool alreadyBack = ! to.exists() && op.hasProperty ("size") && from.existsAsFile()
                                     && from.getSize() == (juce::int64) op["size"];
            if (alreadyBack)
            {
                skip = "already back at its old path";
                // The interrupted undo may have stopped right after the move, so the clean-up and
                // the notices are done again here. Doing them twice does no harm, as folders
                // already removed are passed over.
                removeEmptyFolders (op["madeFolders"]);
                followMove (library, to, from);
                addAffectedRoots (folders, from, roots);
            }
            else if (! to.existsAsFile())
                error = "moved file no longer exists: " + to.getFullPathName();
            else if (from.exists())
                error = "original path now occupied, not overwriting: " + from.getFullPathName();
            else if (! moveTracked (library, to, from))
                error = "move back failed: " + to.getFullPathName();
            else
            {
                // Only folders the move itself had created are listed, and of these only the empty
                // ones go.
                removeEmptyFolders (op["madeFolders"]);
                followMove (library, to, from);
                addAffectedRoots (folders, from, roots);
                addAffectedRoots (folders, to, roots);
            }
        }
        else if (action == "write_tags")
        {
            // Tags are written back only when the old ones were saved; the saved object has just
            // the keys that the op changed.
            if (! op["before"].isObject())
                skip = "no saved previous tags";
            else if ((error = writeNamedTags (from, formats, op["before"])).isEmpty())
                addAffectedRoots (folders, from, roots);
        }
        else if (action == "trash")
            skip = "trashed files cannot be restored programmatically (use the system Recycle Bin)";
        else if (action == "create_dir")
        {
            if (from.isDirectory() && ! folderHoldsAnyFile (from))
                from.deleteRecursively (false);
            skip = "created folders stay";
        }
        else
            skip = "unknown journal op";

        // A skipped step counts as ok and carries its reason, so a batch with trashed files can
        // still be undone without a failure.
        set (r, "ok", error.isEmpty());
        if (error.isNotEmpty())
        {
            set (r, "error", error);
            ++failed;
        }
        else if (skip.isNotEmpty())
        {
            set (r, "skipped", skip);
            ++skipped;
        }
        else
            ++undone;
        results.add (r);
    }

    // The status changes whatever the single results were, so a second call for the same id
    // answers that the batch is already undone.
    for (auto& e : entries)
        if (e.isObject() && e["id"].toString() == entry["id"].toString())
            e.getDynamicObject()->setProperty ("status", "undone");
    saveJournal (entries);
    scheduleLibraryRefresh (library, formats, roots);

    auto answer = object();
    set (answer, "ok", failed == 0);
    set (answer, "batchId", entry["id"]);
    set (answer, "undone", undone);
    set (answer, "skipped", skipped);
    set (answer, "failed", failed);
    set (answer, "results", results);
    return answer;
}

void scheduleLibraryRefresh (MusicLibrary* library, juce::AudioFormatManager* formats, juce::Array<juce::File> entries)
{
    // Nothing to scan or nothing to scan with, so the watchers are not paused either.
    if (library == nullptr || formats == nullptr || entries.isEmpty())
        return;
    // Runs on the message thread, since the caller may be a worker. The library and the format
    // manager must live until the last scan has ended.
    juce::MessageManager::callAsync ([library, formats, entries]
    {
        // Paused for the whole series and resumed by the step that finds the queue empty, so that
        // each scan has to report its end for the watchers to come back.
        library->pauseFolderWatchers();
        auto queue = std::make_shared<juce::Array<juce::File>> (entries);
        // The function must call itself from a later callback. It keeps only a weak pointer to
        // itself, since a strong one would be a cycle that is never freed.
        auto step = std::make_shared<std::function<void()>>();
        *step = [library, formats, queue, weakStep = std::weak_ptr<std::function<void()>> (step)]
        {
            if (queue->isEmpty())
            {
                library->resumeFolderWatchers();
                return;
            }
            // One folder at a time: the next scan starts when the present one has finished.
            const auto next = queue->removeAndReturn (0);
            // This strong pointer goes into the scan's callback and keeps the function alive until
            // then; the local one above is gone by that time.
            auto self = weakStep.lock();
            library->rescanFolderAsync (next, *formats, [self] { if (self != nullptr) (*self)(); }, false, {}, {});
        };
        (*step)();
    });
}
} // namespace organize

//==============================================================================
AgentOptions withOrganizeNatives (AgentOptions options, const OrganizeNativeContext& context)
{
    using namespace organize;
    // The natives copy what they need from the context, which itself need not outlive this call.
    const PageReplyTarget target { context.getBrowser, context.scriptSink };
    auto library = context.library;
    auto getFormats = context.getFormatManager;

    const auto answer = [target] (const AgentArgs& args, bool rpc, bool ok, const juce::var& payload, const AgentCompletion& done)
    { answerPageCall (target, args, rpc, ok, payload, done); };
    // In the request form the completion runs at once; the answer that follows goes to the page.
    const auto resolveNowIfRequest = [] (bool rpc, const AgentCompletion& done) -> AgentCompletion
    {
        // In the request form the caller gets a function that does nothing, so the completion does
        // not run a second time when answerPageCall calls it later.
        if (! rpc)
            return done;
        done ({});
        return [] (juce::var) {};
    };
    // The manager is asked for at each call, not when the natives are registered; a null result is
    // handled by the functions that receive it.
    const auto formatsOf = [getFormats]() -> juce::AudioFormatManager* { return getFormats ? getFormats() : nullptr; };

    options = options.withNativeFunction ("llmOrganizeLibrary", [library, answer] (const AgentArgs& args, AgentCompletion done)
    {
        const bool rpc = isRpcForm (args);
        if (library == nullptr)
            return answer (args, rpc, false, makeErrorVar ("library unavailable"), done);
        // The envelope is ok in any case here, and a refused query shows in the payload's own ok.
        answer (args, rpc, true, queryLibrary (*library, organizeParams (args, rpc ? 1 : 0)), done);
    });
    options = options.withNativeFunction ("llmOrganizeStat", [library, answer] (const AgentArgs& args, AgentCompletion done)
    {
        const bool rpc = isRpcForm (args);
        if (library == nullptr)
            return answer (args, rpc, false, makeErrorVar ("library unavailable"), done);
        // A request id in front moves the real arguments up by one.
        const int at = rpc ? 1 : 0;
        bool ok = true;
        const auto result = statPath (*library, at < args.size() ? args[at].toString() : juce::String(), ok);
        answer (args, rpc, ok, result, done);
    });
    options = options.withNativeFunction ("llmOrganizeTags", [library, answer, formatsOf] (const AgentArgs& args, AgentCompletion done)
    {
        const bool rpc = isRpcForm (args);
        if (library == nullptr)
            return answer (args, rpc, false, makeErrorVar ("library unavailable"), done);
        const int at = rpc ? 1 : 0;
        const auto op = at < args.size() ? args[at].toString().trim().toLowerCase() : juce::String();
        const auto path = at + 1 < args.size() ? args[at + 1].toString() : juce::String();
        bool ok = true;
        // The tags may be missing, as in a read; organizeParams then gives undefined instead of
        // reading past the end.
        const auto result = tagsNative (*library, formatsOf(), op, path, organizeParams (args, at + 2), ok);
        answer (args, rpc, ok, result, done);
    });
    options = options.withNativeFunction ("llmOrganizePlan", [library, answer] (const AgentArgs& args, AgentCompletion done)
    {
        const bool rpc = isRpcForm (args);
        if (library == nullptr)
            return answer (args, rpc, false, makeErrorVar ("library unavailable"), done);
        answer (args, rpc, true, planBatch (library->getLibraryFolders(), organizeParams (args, rpc ? 1 : 0)), done);
    });
    options = options.withNativeFunction ("llmOrganizeApply", [library, answer, formatsOf, resolveNowIfRequest] (const AgentArgs& args, AgentCompletion done)
    {
        const bool rpc = isRpcForm (args);
        if (library == nullptr)
            return answer (args, rpc, false, makeErrorVar ("library unavailable"), done);
        const auto ops = organizeParams (args, rpc ? 1 : 0);
        if (! ops.isArray())
            return answer (args, rpc, false, makeErrorVar ("ops must be an array"), done);
        const auto folders = library->getLibraryFolders();
        // The whole batch has to pass before the first file is touched, so one bad op stops all of
        // them.
        auto plan = planBatch (folders, ops);
        if (! (bool) plan["ok"])
        {
            // A batch refused outright already has an error text of its own. A judged one has its
            // errors only inside the results, so a summary is added.
            if (plan.getDynamicObject()->hasProperty ("problems"))
                set (plan, "error", "plan validation failed: " + plan["problems"].toString() + " problem(s); call the plan variant for per-op details");
            return answer (args, rpc, false, plan, done);
        }
        const auto at = juce::Time::currentTimeMillis();
        const auto batchId = makeBatchId (at);
        // Fetched here on the calling thread, as the folders are, so the worker does not call back
        // into the context.
        auto* formats = formatsOf();
        // A var shares its objects between copies. The round trip through text gives the worker a
        // batch of its own that nothing else refers to.
        const auto copy = juce::JSON::parse (juce::JSON::toString (ops, true));
        // The request form's call resolves now; the direct form's when the worker has answered.
        const auto later = resolveNowIfRequest (rpc, done);
        // Moving files may take long, so it happens off the calling thread. Nothing waits for the
        // detached worker, which is why it captures by value; the library and the formats are
        // pointers and must outlive it.
        std::thread ([library, formats, folders, copy, batchId, at, args, rpc, answer, later]
        {
            const auto result = executeBatch (library, formats, folders, copy, batchId, at);
            // The answer goes back through the message thread, because the completion and the
            // page's script are not called from the worker.
            juce::MessageManager::callAsync ([args, rpc, answer, later, result] { answer (args, rpc, (bool) result["ok"], result, later); });
        }).detach();
    });
    options = options.withNativeFunction ("llmOrganizeUndo", [library, answer, formatsOf, resolveNowIfRequest] (const AgentArgs& args, AgentCompletion done)
    {
        const bool rpc = isRpcForm (args);
        if (library == nullptr)
            return answer (args, rpc, false, makeErrorVar ("library unavailable"), done);
        const int at = rpc ? 1 : 0;
        // Without an id the empty text is passed on, and undoBatch takes it as the newest batch
        // not yet undone.
        const auto batchId = at < args.size() ? args[at].toString().trim() : juce::String();
        const auto folders = library->getLibraryFolders();
        auto* formats = formatsOf();
        const auto later = resolveNowIfRequest (rpc, done);
        std::thread ([library, formats, folders, batchId, args, rpc, answer, later]
        {
            const auto result = undoBatch (library, formats, folders, batchId);
            // A refusal such as an unknown batch carries no batchId, so the envelope is ok only
            // when an undo ran and none of its steps failed.
            const bool ok = result.getDynamicObject()->hasProperty ("batchId") && (bool) result["ok"];
            juce::MessageManager::callAsync ([args, rpc, answer, later, result, ok] { answer (args, rpc, ok, result, later); });
        }).detach();
    });
    options = options.withNativeFunction ("llmOrganizeJournal", [answer] (const AgentArgs& args, AgentCompletion done)
    {
        // Needs no library, since the listing is read from the journal alone.
        answer (args, isRpcForm (args), true, journalListing(), done);
    });
    return options;
}
} // namespace WebViewPageSetup
