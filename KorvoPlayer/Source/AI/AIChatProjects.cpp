// The chat view's user files and studio project list, project checkpoints, packaging and the
// store upload of a project.
#include "AI/AIChatWindow.h"

#include "AI/ChatNativeArgs.h"
#include "AI/AIChatWindowScaffold.h"
#include "AI/ProjectPackaging.h"
#include "AI/WorkspaceSearch.h"
#include "Platform/Trash.h"
#include "Utils/ConfinedFolder.h"
#include "Utils/PathConfinement.h"
#include "Utils/SafeFileIO.h"
#include "Web/WebViewPageSetup.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace W = WebViewPageSetup;
namespace P = korvo::projects;
namespace C = korvo::confined;

namespace aichatprojects_detail
{
juce::File kindRoot (const juce::String& kind)
{
    // A kind that is neither "wallpaper" nor "tool", the empty string included, means the
    // now-playing skins, so callers never get an invalid root.
    if (kind == "wallpaper")
        return W::wallpapersRoot();
    if (kind == "tool")
        return W::toolsRoot();
    return W::nowPlayingSkinsRoot();
}

// Every failure gives a void var: no file, more than 1 MiB, bad JSON, or JSON that is not an
// object. Callers can index the result without a check, since a missing property of a void var
// reads as an empty string.
juce::var readSideFile (const C::Root& project, const juce::String& name)
{
    juce::var value;
    juce::String error;
    juce::MemoryBlock bytes;
    if (! C::readFile (project, name, bytes, 1024 * 1024)
        || ! korvo::safeio::parseJson (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()), value, error)
        || value.getDynamicObject() == nullptr)
        return {};
    return value;
}

// The plain files of a project (or a checkpoint), by path from it, with their sizes: links
// are taken while they lead inside and left out otherwise, so that a checkpoint never copies,
// nor a restore deletes, anything outside. Skipped folder names are left out.
using FileSizes = std::map<std::string, juce::int64>;
// Fills `out` one folder at a time, finding each folder again from `root` by its relative path
// rather than from its parent's descriptor. A folder that can't be opened or listed adds nothing.
void collectProjectFiles (const C::Root& root, const std::string& relative, FileSizes& out, int depth = 0)
{
    // Links to folders are followed while they stay inside, so a link to one of its own parents
    // would recurse without end. The cap stops that: levels 0 to 64 are read and anything deeper
    // stays out of the map.
    if (depth > 64)
        return;
    const auto at = root.locate (juce::String::fromUTF8 (relative.c_str()), true);
    const auto folder = at.ok() ? C::openFolder (at) : C::Fd();
    std::vector<std::string> names;
    if (! folder || ! C::names (folder.get(), names))
        return;
    std::sort (names.begin(), names.end());
    std::vector<std::string> folders;
    for (const auto& name : names)
    {
        // Paths have no leading slash: "a.txt" in the root stays "a.txt", while in "src" it
        // becomes "src/a.txt".
        const auto path = relative.empty() ? name : relative + "/" + name;
        struct stat st {};
        if (::fstatat (folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // For a link, `st` is handed to statOf to be filled again, so the folder and file tests
        // below judge what the link leads to and not the link.
        if (S_ISLNK (st.st_mode) && ! C::statOf (root, juce::String::fromUTF8 (path.c_str()), st))
            continue;
        if (S_ISDIR (st.st_mode))
        {
            // Only folders are skipped by name, at any depth; a plain file with such a name is
            // still collected. A linked folder is judged by the link's own name.
            if (! AIChatWindowScaffold::isSkippedFolderName (juce::String::fromUTF8 (name.c_str())))
                folders.push_back (path);
        }
        else if (S_ISREG (st.st_mode))
        {
            // Pipes, sockets and devices match neither branch and are left out.
            out[path] = juce::jmax ((juce::int64) 0, (juce::int64) st.st_size);
        }
    }
    for (const auto& f : folders)
        collectProjectFiles (root, f, out, depth + 1);
}

// The keys are relative to the given root, so the map of a project and the map of one of its
// checkpoints can be compared key by key.
FileSizes sizesByPath (const C::Root& root)
{
    FileSizes sizes;
    collectProjectFiles (root, {}, sizes);
    return sizes;
}

// Copies `path` of one tree to the same path of another, making folders on the way; false when
// either side is missing or leads out through a link.
bool copyBetween (const C::Root& from, const C::Root& to, const std::string& path)
{
    // Both sides are looked up with links followed. An empty name in a located entry stands for
    // the root folder itself, which is no file to copy, hence the name checks below.
    const auto rel = juce::String::fromUTF8 (path.c_str());
    const auto source = from.locate (rel, true);
    const auto target = to.locate (rel, true, true);
    return source.ok() && ! source.name.empty() && target.ok() && ! target.name.empty()
           && C::copyFile (source.folder.get(), source.name, target.folder.get(), target.name);
}

// A checkpoint id as the page may send it: one plain folder name.
bool isPlainName (const juce::String& id)
{
    // The leading dot rules out ".", ".." and hidden names, and the allowed letters hold no slash,
    // so the id can't be a path. "v1.2_a" passes; "a/b" and ".x" don't.
    if (id.isEmpty() || id.startsWithChar ('.'))
        return false;
    return id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.");
}

juce::String checkpointStore()
{
    return juce::String (P::hiddenFolderName) + "/checkpoints";
}

// The checkpoints kept: the store's real folders, by name.
std::vector<std::string> checkpointNames (int store)
{
    // Links are not followed here, so a link placed in the store is neither listed nor counted
    // when old checkpoints are pruned.
    std::vector<std::string> names, out;
    C::names (store, names);
    for (const auto& n : names)
    {
        struct stat st {};
        if (::fstatat (store, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (st.st_mode))
            out.push_back (n);
    }
    // Ids made by `create` begin with the date and time, largest unit first and zero-padded, so
    // sorting by name puts the oldest first. The pruning in `create` depends on this order.
    std::sort (out.begin(), out.end(), [] (const std::string& a, const std::string& b)
               { return juce::String::fromUTF8 (a.c_str()).compareIgnoreCase (juce::String::fromUTF8 (b.c_str())) < 0; });
    return out;
}

// The record that both `create` and `list` answer with. `at` is in milliseconds since the epoch:
// `create` passes the clock's time, `list` the folder's modification time, so the two can differ a
// little for one checkpoint.
juce::var summary (const juce::String& id, juce::int64 at, int files, juce::int64 bytes)
{
    return korvo::chatargs::object ({ { "id", id }, { "at", at }, { "files", files }, { "bytes", bytes } });
}

// Kept per project; `create` removes the oldest ones beyond this number.
constexpr int maxCheckpoints = 12;
// Applies to each of the three lists of a diff separately, not to their sum.
constexpr int maxChangeItems = 400;
} // namespace aichatprojects_detail

namespace AP2 = aichatprojects_detail;
namespace CA = korvo::chatargs;

//==============================================================================
// User files: only inside the data roots and granted folders.
bool AIChatWindow::ChatWebView::userFileOrRefuse (const juce::String& id, const juce::String& raw, juce::File& out)
{
    // `out` is set even when the path is refused. On false the reply has already been sent, so the
    // caller must return without answering again.
    out = userPath (raw);
    if (allowedRootContaining (out) != juce::File())
        return true;
    rpcReply (id, false, "path is not inside a granted folder - grant its folder via the folder chooser first: " + raw);
    return false;
}

// A path that is granted but doesn't exist is a successful answer with `exists` false; only a path
// outside the granted folders is an error.
void AIChatWindow::ChatWebView::statPath (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto raw = CA::text (args, 1);
    juce::File file;
    if (! userFileOrRefuse (id, raw, file))
        return;
    // Found from the granted folder: a link met on the way counts only while it stays inside.
    const auto at = locateUserPath (file, true);
    struct stat st {};
    // An empty name means the granted folder itself, which is already open, so its own descriptor
    // is asked. An entry that is still a link after the lookup counts as not existing.
    const bool exists = at.ok() && (at.name.empty() ? ::fstat (at.folder.get(), &st) == 0
                                                    : ::fstatat (at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISLNK (st.st_mode));
    auto* o = new juce::DynamicObject();
    o->setProperty ("exists", exists);
    if (exists)
    {
        o->setProperty ("isDir", S_ISDIR (st.st_mode));
        o->setProperty ("name", file.getFileName());
        o->setProperty ("size", S_ISDIR (st.st_mode) ? (juce::int64) 0 : juce::jmax ((juce::int64) 0, (juce::int64) st.st_size));
        const auto name = file.getFileName();
        // The extension keeps its dot and is lower case: "Photo.tar.GZ" gives ".gz". The test for
        // a dot is needed because fromLastOccurrenceOf returns the whole string when nothing is
        // found, which would make "README" its own extension.
        o->setProperty ("ext", name.containsChar ('.') ? name.fromLastOccurrenceOf (".", true, false).toLowerCase() : juce::String());
    }
    rpcReply (id, true, juce::var (o));
}

void AIChatWindow::ChatWebView::readUserFile (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto raw = CA::text (args, 1);
    juce::File file;
    if (! userFileOrRefuse (id, raw, file))
        return;
    const auto at = locateUserPath (file, true);
    // Read from the file opened here, never through a link out of the granted folder.
    const C::Fd opened (at.ok() && ! at.name.empty() ? ::openat (at.folder.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
    // Type and size come from the opened descriptor, so they belong to the very file that is read
    // even if the path is replaced meanwhile. O_NONBLOCK above keeps the open from waiting on a
    // pipe that has no writer; the S_ISREG test then refuses the pipe.
    struct stat st {};
    if (! opened || ::fstat (opened.get(), &st) != 0 || ! S_ISREG (st.st_mode))
    {
        rpcReply (id, false, "not a file: " + raw);
        return;
    }
    const auto size = (juce::int64) st.st_size;
    // The limit is in bytes, 1500 * 1024, and a file of exactly that size is still read. The limit
    // below is in characters and shortens the text instead of refusing it.
    if (size > 1536000)
    {
        rpcReply (id, false, "file too large (limit 1.5 MB): " + file.getFileName());
        return;
    }
    // One character more than the limit is asked for, to tell a text that just fits from a longer
    // one: 262144 characters come back whole, 262145 are cut to 262144 and marked truncated.
    // `size` in the reply stays that of the whole file.
    constexpr int maxChars = 262144;
    bool hasNul = false;
    auto text = korvo::workspace::readTextPrefix (C::throughFd (opened.get()), maxChars + 1, hasNul);
    const bool truncated = text.length() > maxChars;
    if (truncated)
        text = text.substring (0, maxChars);
    rpcReply (id, true, CA::object ({ { "content", text }, { "truncated", truncated }, { "size", size } }));
}

// Lists one level only; the page asks again for each subfolder it opens.
void AIChatWindow::ChatWebView::listUserDir (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto raw = CA::text (args, 1);
    juce::File folder;
    if (! userFileOrRefuse (id, raw, folder))
        return;
    const auto at = locateUserPath (folder, true);
    const auto opened = at.ok() ? C::openFolder (at) : C::Fd();
    std::vector<std::string> names;
    if (! opened || ! C::names (opened.get(), names))
    {
        rpcReply (id, false, "not a directory: " + raw);
        return;
    }
    // Sorted before the cap of 200 applies, so the same folder is always cut at the same place.
    // The order is by bytes, with upper case before lower case.
    std::sort (names.begin(), names.end());
    juce::Array<juce::var> entries;
    bool truncated = false;
    for (const auto& n : names)
    {
        const auto name = juce::String::fromUTF8 (n.c_str());
        struct stat st {};
        // An entry that vanishes between the listing and this call is still listed, as a
        // non-folder with size and time 0.
        bool known = ::fstatat (opened.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (known && S_ISLNK (st.st_mode))
        {
            // A link as what it leads to while that stays inside, else as the link itself.
            const auto led = locateUserPath (folder.getChildFile (name), true);
            // A separate struct, so that a failed lookup leaves the link's own data in `st`; such
            // a link is listed as a non-folder.
            struct stat target {};
            if (led.ok() && ! led.name.empty() && ::fstatat (led.folder.get(), led.name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0)
                st = target;
        }
        // Comes before the count, so skipped folders don't use up any of the 200 places.
        if (known && S_ISDIR (st.st_mode) && AIChatWindowScaffold::isSkippedFolderName (name))
            continue;
        // Checked only when another entry is waiting to be added: exactly 200 entries are not
        // marked truncated, a 201st is.
        if (entries.size() >= 200)
        {
            truncated = true;
            break;
        }
        // `mtime` is in milliseconds: 12 s and 345678901 ns give 12000 + 345 = 12345. Unlike in
        // statPath, a folder's size is what the file system reports and not 0.
        entries.add (CA::object ({ { "name", name }, { "path", name }, { "dir", known && S_ISDIR (st.st_mode) },
                                   { "size", known ? (juce::int64) st.st_size : (juce::int64) 0 },
                                   { "mtime", known ? (juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000 : (juce::int64) 0 } }));
    }
    rpcReply (id, true, CA::object ({ { "entries", entries }, { "truncated", truncated } }));
}

// Answers with an empty list, not an error, when the root folder doesn't exist.
void AIChatWindow::ChatWebView::listSkinProjects (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto kind = CA::text (args, 1);
    const auto current = setting ("nowPlayingSkinPath").trim();
    const auto root = AP2::kindRoot (kind);
    juce::Array<juce::var> records;
    if (root.isDirectory())
        for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false, "*"))
        {
            // A folder without an entry file is not treated as a project and is left out of the
            // list.
            const auto entry = W::findNowPlayingSkinEntry (folder);
            if (entry == juce::File() || ! entry.existsAsFile())
                continue;
            auto* o = new juce::DynamicObject();
            o->setProperty ("name", folder.getFileName());
            // The side files are read through a root bound to this one project folder. Both are
            // optional: without them the record simply lacks `displayName` or `store`.
            const C::Root project (root, folder.getFileName());
            const auto named = AP2::readSideFile (project, P::nameFileName);
            if (const auto display = named["displayName"].toString().trim(); display.isNotEmpty())
                o->setProperty ("displayName", display);
            const auto store = AP2::readSideFile (project, P::storeFileName);
            if (const auto storeId = store["id"].toString().trim(); storeId.isNotEmpty())
            {
                auto* s = new juce::DynamicObject();
                s->setProperty ("id", storeId);
                if (const auto version = store["version"].toString().trim(); version.isNotEmpty())
                    s->setProperty ("version", version);
                o->setProperty ("store", juce::var (s));
            }
            o->setProperty ("path", folder.getFullPathName());
            o->setProperty ("mtime", folder.getLastModificationTime().toMilliseconds());
            // Only a skin can be current, because the setting holds a skin's path. Unknown kinds
            // count as skins here, in line with kindRoot.
            o->setProperty ("isCurrent", kind != "wallpaper" && kind != "tool" && folder.getFullPathName() == current);
            records.add (juce::var (o));
        }
    rpcReply (id, true, records);
}

void AIChatWindow::ChatWebView::deleteProject (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto kind = CA::text (args, 1);
    const auto name = CA::text (args, 2);
    const auto root = AP2::kindRoot (kind);
    // The cleaned name must give a real folder directly under the root. The parent test refuses a
    // name that resolves to the root itself or to something deeper, and a link is refused so that
    // only real project folders are removed.
    const auto folder = root.getChildFile (W::sanitizeNowPlayingSkinName (name));
    if (! folder.isDirectory() || folder.isSymbolicLink() || folder.getParentDirectory() != root)
    {
        rpcReply (id, false, "project not found: " + name);
        return;
    }
    // The setting is cleared before the folder goes, so it never points to a deleted skin. It
    // stays cleared even if the removal below fails.
    if (setting ("nowPlayingSkinPath").trim() == folder.getFullPathName())
        storeSetting ("nowPlayingSkinPath", {});
    // A folder that is gone by now counts as trashed and not as a failure.
    if (! folder.exists())
    {
        rpcReply (id, true, "trashed");
        return;
    }
    // `moveToTrash` replaces the platform's trash when it is set.
    const auto trashed = moveToTrash != nullptr ? moveToTrash (folder) : korvo::platform::Trash::moveToTrash (folder);
    if (trashed.wasOk())
    {
        rpcReply (id, true, "trashed");
        return;
    }
    // Without a working trash the folder is deleted for good, links inside it not being followed.
    // The reply is then empty instead of "trashed", so the page can tell the two apart.
    if (folder.deleteRecursively (false))
        rpcReply (id, true, juce::var());
    else
        rpcReply (id, false, "folder is in use -- stop its preview or close apps using it");
}

//==============================================================================
// Checkpoints.
void AIChatWindow::ChatWebView::checkpoint (const NativeArgs& args)
{
    // All operations share the steps up to `store`: check the root and the id, open the project,
    // open the store. After that each `op` branch sends its own reply and returns, and an unknown
    // `op` falls through to the last line.
    const auto id = CA::requestId (args);
    const auto rootText = CA::text (args, 1).trim();
    const auto op = CA::text (args, 2);
    const auto checkpointId = CA::text (args, 3);
    const auto root = userPath (rootText);
    if (! isAllowedWorkspaceRoot (root))
    {
        rpcReply (id, false, "workspace root not allowed: " + rootText);
        return;
    }
    // One plain folder name: "." would name the store itself, ".." its parent.
    if (checkpointId.isNotEmpty() && ! AP2::isPlainName (checkpointId))
    {
        rpcReply (id, false, "invalid checkpoint id");
        return;
    }
    // Every file is found from the project opened once, and the checkpoints from their store in
    // it: a link left in the project or in a checkpoint never takes a copy, a restore or a
    // removal out of the project.
    const auto project = openConfined (root);
    // Only `create` may make folders on the way. For the other operations a missing store is no
    // error at this point: `list` answers with an empty list, `diff` and `restore` with
    // "checkpoint not found", and `delete` with success.
    const auto storeAt = project->locate (AP2::checkpointStore(), true, op == "create");
    if (storeAt.outcome == C::Entry::Outcome::escapes)
    {
        rpcReply (id, false, "the checkpoint folder leads out of the project: " + AP2::checkpointStore());
        return;
    }
    // The lookup makes the folders leading to the store, and this makes the store itself. The
    // result is not checked because the store usually exists already; a real failure shows when it
    // is opened below.
    if (op == "create" && storeAt.ok() && ! storeAt.name.empty())
        ::mkdirat (storeAt.folder.get(), storeAt.name.c_str(), 0777);
    const auto store = storeAt.ok() ? C::openFolder (storeAt) : C::Fd();
    // Starts from the project folder already opened and not from its path. The name is joined in
    // as it is, so it must be one plain folder name, as isPlainName or checkpointNames ensures.
    const auto checkpointRoot = [&] (const juce::String& name)
    {
        return std::make_unique<C::Root> (C::throughFd (project->get()), AP2::checkpointStore() + "/" + name);
    };

    if (op == "create")
    {
        const auto now = juce::Time::getCurrentTime();
        // The time alone would repeat within a second, so the remainder of a running millisecond
        // counter, 0 to 999, is added. It is not the millisecond of that second. Should the id
        // still exist, EEXIST is accepted below and the files go into that folder.
        const auto newId = now.formatted ("%Y%m%d-%H%M%S") + "-" + juce::String (juce::Time::getMillisecondCounter() % 1000);
        if (! project->isOpen() || ! store || (::mkdirat (store.get(), newId.toRawUTF8(), 0777) != 0 && errno != EEXIST))
        {
            rpcReply (id, false, "cannot create the checkpoint folder in " + root.getFullPathName());
            return;
        }
        const auto target = checkpointRoot (newId);
        int copied = 0;
        juce::int64 bytes = 0;
        // A file that can't be copied is left out of both totals and doesn't stop the rest. The
        // size added is the one seen during the walk.
        for (const auto& [path, size] : AP2::sizesByPath (*project))
            if (target->isOpen() && AP2::copyBetween (*project, *target, path))
            {
                ++copied;
                bytes += size;
            }
        // Nothing copied makes no checkpoint: a restore to it would delete all written since.
        if (copied == 0)
            C::removeTree (store.get(), newId.toStdString());
        // Read after an empty checkpoint has been removed, so a failed attempt never pushes out an
        // older good one.
        const auto existing = AP2::checkpointNames (store.get());
        // Removes from the oldest end: with 14 checkpoints, i = 0 and 1 are removed and 14 - 2 =
        // 12 ends the loop. The unsigned subtraction can't wrap, since the loop stops while at
        // least the kept ones remain, or at once when there are fewer.
        for (size_t i = 0; existing.size() - i > (size_t) AP2::maxCheckpoints; ++i)
            C::removeTree (store.get(), existing[i]);
        rpcReply (id, true, AP2::summary (newId, now.toMilliseconds(), copied, bytes));
        return;
    }
    if (op == "list")
    {
        juce::Array<juce::var> list;
        if (store)
            for (const auto& name : AP2::checkpointNames (store.get()))
            {
                const auto cpName = juce::String::fromUTF8 (name.c_str());
                juce::int64 bytes = 0;
                // Count and size are not stored anywhere; each listing walks every checkpoint's
                // files again.
                const auto files = AP2::sizesByPath (*checkpointRoot (cpName));
                for (const auto& f : files)
                    bytes += f.second;
                struct stat st {};
                ::fstatat (store.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
                list.add (AP2::summary (cpName, (juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000, (int) files.size(), bytes));
            }
        rpcReply (id, true, list);
        return;
    }
    if (op == "diff" || op == "restore")
    {
        struct stat st {};
        // The id must name a real folder in the store; a link by that name is reported as not
        // found.
        const bool found = checkpointId.isNotEmpty() && store && ::fstatat (store.get(), checkpointId.toRawUTF8(), &st, AT_SYMLINK_NOFOLLOW) == 0
                           && S_ISDIR (st.st_mode);
        const auto cp = found ? checkpointRoot (checkpointId) : nullptr;
        if (cp == nullptr || ! cp->isOpen())
        {
            rpcReply (id, false, "checkpoint not found: " + checkpointId);
            return;
        }
        // Both operations work from these two maps, taken before anything changes. Files only in
        // `current` were added since the checkpoint, files only in `saved` have been deleted
        // since.
        const auto saved = AP2::sizesByPath (*cp);
        const auto current = AP2::sizesByPath (*project);
        if (op == "diff")
        {
            juce::Array<juce::var> modified, resurrect, added;
            // Index 0 is modified, 1 resurrect and 2 added, in both arrays and in the reply.
            int counts[3] = {};
            bool cut[3] = {};
            const auto put = [&] (int which, juce::Array<juce::var>& list, const std::string& path, juce::int64 size)
            {
                // Counting goes on past the cap: with 450 added files the list holds 400, the
                // count says 450 and the list is marked truncated.
                ++counts[which];
                if (list.size() >= AP2::maxChangeItems)
                    cut[which] = true;
                else
                    list.add (CA::object ({ { "path", juce::String (path) }, { "bytes", size } }));
            };
            for (const auto& [path, size] : current)
            {
                // "Modified" means that the size differs; contents are not read. The size reported
                // is the current one, whereas for `resurrect` it is the size in the checkpoint.
                const auto it = saved.find (path);
                if (it == saved.end())
                    put (2, added, path, size);
                else if (it->second != size)
                    put (0, modified, path, size);
            }
            for (const auto& [path, size] : saved)
                if (current.find (path) == current.end())
                    put (1, resurrect, path, size);
            rpcReply (id, true, CA::object ({ { "ok", true }, { "id", checkpointId },
                                               { "modified", modified }, { "resurrect", resurrect }, { "added", added },
                                               { "modifiedCount", counts[0] }, { "resurrectCount", counts[1] }, { "addedCount", counts[2] },
                                               { "modifiedTruncated", cut[0] }, { "resurrectTruncated", cut[1] }, { "addedTruncated", cut[2] } }));
            return;
        }
        // Removal comes before copying because a new file may stand where the checkpoint has a
        // folder: with "a" now and "a/b.txt" saved, "a" must go before the folder can be made.
        // Every saved file is copied back, changed or not, so `restored` counts them all.
        int removed = 0, restored = 0;
        for (const auto& entry : current)
        {
            if (saved.find (entry.first) != saved.end())
                continue;
            // The entry itself goes, a link as a link.
            const auto at = project->locate (juce::String::fromUTF8 (entry.first.c_str()), false);
            // With flags 0 unlinkat removes no folders, so folders emptied by a restore stay
            // behind.
            if (at.ok() && ! at.name.empty() && ::unlinkat (at.folder.get(), at.name.c_str(), 0) == 0)
                ++removed;
        }
        for (const auto& entry : saved)
            if (AP2::copyBetween (*cp, *project, entry.first))
                ++restored;
        rpcReply (id, true, CA::object ({ { "ok", true }, { "restored", restored }, { "removed", removed } }));
        return;
    }
    if (op == "delete")
    {
        struct stat st {};
        // Deleting a checkpoint that is already gone does nothing and still answers true, so the
        // call can be repeated.
        if (checkpointId.isNotEmpty() && store && ::fstatat (store.get(), checkpointId.toRawUTF8(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            C::removeTree (store.get(), checkpointId.toStdString());
        rpcReply (id, true, true);
        return;
    }
    rpcReply (id, false, "unknown checkpoint op: " + op);
}

//==============================================================================
// Packaging and upload.
juce::String AIChatWindow::ChatWebView::projectToArchive (const juce::String& root, juce::File& project) const
{
    // Shared by packaging and upload. Returns the error text, or an empty string when `project` is
    // ready to use. The "dist" folder is required even when the full project is to be archived.
    juce::String error;
    if (! resolveWorkspaceFile (root, {}, project, error))
        return error;
    if (! project.isDirectory())
        return "project directory not found: " + project.getFullPathName();
    if (! project.getChildFile ("dist").isDirectory())
        return "no dist output yet - run Build first";
    return {};
}

// The checks run in the call itself, the archiving on a thread of its own. `done` is called
// exactly once, by `refuse` or just before the thread starts; the result follows later as a reply
// to the same id.
void AIChatWindow::ChatWebView::packageProject (const NativeArgs& args, Completion done)
{
    const auto id = CA::requestId (args);
    // Holds `id` and `done` by reference, so it may only be used within this call and never handed
    // to the thread.
    const auto refuse = [this, &id, &done] (const juce::String& text)
    {
        rpcReply (id, false, text);
        done ({});
    };
    juce::File project;
    if (const auto error = projectToArchive (CA::text (args, 1), project); error.isNotEmpty())
        return refuse (error);
    // Only a real boolean true asks for the full project; a missing argument, 1 or "true" gives
    // the dist package.
    const bool full = args.size() > 2 && args[2].isBool() && (bool) args[2];
    const auto destinationText = CA::text (args, 3).trim();
    if (destinationText.isEmpty())
        return refuse ("destination folder is required - pick it via the folder chooser");
    const auto destination = userPath (destinationText);
    if (! destination.isDirectory())
        return refuse ("destination is not a directory: " + destination.getFullPathName());
    if (! isAllowedWorkspaceRoot (destination))
        return refuse ("destination folder is not granted - pick it via the folder chooser");
    if (packageJobRunning.load())
        return refuse ("another package job is already running");
    // Uploads use the same flag, so one archive is built at a time. Each way out from here on must
    // clear it, or every later job would be refused.
    packageJobRunning = true;
    done ({});

    // The thread can outlive the view, so it gets copies of everything and this pointer, which is
    // looked at only back on the message thread.
    juce::Component::SafePointer<ChatWebView> safeThis (this);
    const auto start = [safeThis, id, project, full, destination]
    {
        const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
        // Two packages within one second get two files, never one overwritten.
        const auto zip = P::newArchiveFile (destination, project.getFileName(), juce::String ("-") + (full ? "full" : "dist") + "-" + stamp + ".zip");
        int files = 0;
        juce::int64 bytes = 0;
        const auto failure = P::zipProjectForPackage (project, full, zip, files, bytes);
        const auto data = failure.isEmpty() ? CA::object ({ { "path", zip.getFullPathName() }, { "bytes", bytes }, { "files", files } }) : juce::var();
        juce::MessageManager::callAsync ([safeThis, id, failure, data]
        {
            // If the view has been closed, the reply is dropped but the archive stays in the
            // destination.
            if (safeThis == nullptr)
                return;
            safeThis->packageJobRunning = false;
            safeThis->replyDeferred (id, failure, data);
        });
    };
    try
    {
        std::thread (start).detach();
    }
    catch (const std::system_error&)
    {
        // `done` was already called above, so only the flag is reset and the error sent.
        packageJobRunning = false;
        rpcReply (id, false, "the package job could not be started (no thread)");
    }
}

void AIChatWindow::ChatWebView::uploadProject (const NativeArgs& args, Completion done)
{
    const auto id = CA::requestId (args);
    const auto refuse = [this, &id, &done] (const juce::String& text)
    {
        rpcReply (id, false, text);
        done ({});
    };
    juce::File project;
    if (const auto error = projectToArchive (CA::text (args, 1), project); error.isNotEmpty())
        return refuse (error);
    if (packageJobRunning.load())
        return refuse ("another package job is already running");
    const bool full = args.size() > 2 && args[2].isBool() && (bool) args[2];
    // Anything but an object, or no argument at all, becomes an empty object, so the code that
    // builds the metadata always gets an object.
    const auto listing = args.size() > 3 && (args[3].getDynamicObject() != nullptr) ? args[3] : juce::var (new juce::DynamicObject());
    packageJobRunning = true;
    done ({});

    juce::Component::SafePointer<ChatWebView> safeThis (this);
    const auto start = [safeThis, id, project, full, listing]
    {
        const auto zip = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile (korvo::safeio::nameWithSuffix ("korvo_upload_" + project.getFileName(), "-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S") + ".zip"));
        // Clears whatever already has this name in the temp folder, so the archive starts from
        // nothing.
        zip.deleteRecursively (false);
        juce::String storedId;
        // Settled before the archive is built. The call also fills `storedId`, which is later sent
        // as `updateFor`.
        const auto version = P::applyUploadVersion (project, storedId);
        int files = 0;
        juce::int64 bytes = 0;
        const auto failure = P::zipProjectForPackage (project, full, zip, files, bytes);
        juce::MessageManager::callAsync ([safeThis, id, project, listing, zip, failure, version, storedId]
        {
            if (safeThis == nullptr)
            {
                // From here on the temporary archive has to be deleted on each way out: here, on a
                // failed build, and in `finished` once the upload has ended.
                zip.deleteFile();
                return;
            }
            // Cleared before the upload begins: the flag covers building the archive and not the
            // transfer, so another job may start while this one is still uploading.
            safeThis->packageJobRunning = false;
            if (failure.isNotEmpty())
            {
                zip.deleteFile();
                safeThis->rpcReply (id, false, failure);
                return;
            }
            auto meta = P::uploadMetaFromListing (listing, zip.getFileNameWithoutExtension());
            meta.version = version;
            meta.updateFor = storedId;
            // The uploader must call this only when it no longer needs the archive, because
            // deleting it is the first step, even when the view is gone.
            const auto finished = [safeThis, id, project, zip, version] (const juce::var& result)
            {
                zip.deleteFile();
                if (safeThis == nullptr)
                    return;
                // A result that isn't an object means the upload gave no usable answer; an object
                // without `ok` true is a refusal that carries its own `error`.
                if (result.getDynamicObject() == nullptr)
                {
                    safeThis->rpcReply (id, false, "upload failed");
                    return;
                }
                if (result["ok"].isBool() && (bool) result["ok"])
                {
                    // Written only once the store has accepted the upload, so a refused one leaves
                    // the project's record as it was.
                    P::writeStoreRecord (project, result["id"].toString(), version);
                    safeThis->rpcReply (id, true, CA::object ({ { "id", result["id"] }, { "name", result["name"] },
                                                                 { "status", result["status"].toString() }, { "version", version } }));
                    return;
                }
                safeThis->rpcReply (id, false, result["error"]);
            };
            if (safeThis->uploadZipFile != nullptr)
            {
                safeThis->uploadZipFile (zip, meta, finished);
                return;
            }
            // No store client in this build yet: answered as the store's own refusals are.
            juce::MessageManager::callAsync ([finished] { finished (CA::object ({ { "ok", false }, { "error", "not available" } })); });
        });
    };
    try
    {
        std::thread (start).detach();
    }
    catch (const std::system_error&)
    {
        // The thread never ran, so there is no temporary archive to delete; only the flag needs
        // resetting.
        packageJobRunning = false;
        rpcReply (id, false, "the upload could not be started (no thread)");
    }
}
