// The chat view's user files and studio project list, project checkpoints, packaging and the
// store upload of a project.
#include "AI/AIChatWindow.h"

#include "AI/ChatNativeArgs.h"
#include "AI/AIChatWindowScaffold.h"
#include "AI/ProjectPackaging.h"
#include "AI/WorkspaceSearch.h"
#include "Platform/Trash.h"
#include "Utils/PathConfinement.h"
#include "Utils/SafeFileIO.h"
#include "Web/WebViewPageSetup.h"

#include <map>
#include <thread>

namespace W = WebViewPageSetup;
namespace P = korvo::projects;

namespace aichatprojects_detail
{
juce::File kindRoot (const juce::String& kind)
{
    if (kind == "wallpaper")
        return W::wallpapersRoot();
    if (kind == "tool")
        return W::toolsRoot();
    return W::nowPlayingSkinsRoot();
}

juce::var readSideFile (const juce::File& file)
{
    juce::var value;
    juce::String error;
    korvo::safeio::Limits limits;
    limits.maxBytes = 1024 * 1024;
    if (! file.existsAsFile() || ! korvo::safeio::loadJsonFile (file, value, error, limits) || value.getDynamicObject() == nullptr)
        return {};
    return value;
}

// Every project file below `folder`: its own files first, then its subfolders' (skipped names
// left out). Links that lead out of the project are not taken: a checkpoint must not copy, nor a
// restore delete, anything outside it.
void collectProjectFiles (const juce::File& project, const juce::File& folder, juce::Array<juce::File>& out, int depth = 0)
{
    if (depth > 64 || ! folder.isDirectory())
        return;
    const auto children = folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    juce::Array<juce::File> folders;
    for (const auto& child : children)
    {
        if (child.isSymbolicLink() && ! korvo::paths::isInsideRoot (project, child))
            continue;
        if (child.isDirectory())
        {
            if (! AIChatWindowScaffold::isSkippedFolderName (child.getFileName()))
                folders.add (child);
        }
        else
        {
            out.add (child);
        }
    }
    for (const auto& f : folders)
        collectProjectFiles (project, f, out, depth + 1);
}

std::map<std::string, juce::int64> sizesByPath (const juce::File& base, const juce::File& project)
{
    juce::Array<juce::File> files;
    collectProjectFiles (project, base, files);
    std::map<std::string, juce::int64> sizes;
    for (const auto& f : files)
        sizes[f.getRelativePathFrom (base).toStdString()] = juce::jmax ((juce::int64) 0, f.getSize());
    return sizes;
}

// A checkpoint id as the page may send it: one plain folder name.
bool isPlainName (const juce::String& id)
{
    if (id.isEmpty() || id.startsWithChar ('.'))
        return false;
    return id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.");
}

juce::File checkpointStore (const juce::File& root)
{
    return root.getChildFile (P::hiddenFolderName).getChildFile ("checkpoints");
}

juce::var summary (const juce::String& id, juce::int64 at, int files, juce::int64 bytes)
{
    return korvo::chatargs::object ({ { "id", id }, { "at", at }, { "files", files }, { "bytes", bytes } });
}

constexpr int maxCheckpoints = 12;
constexpr int maxChangeItems = 400;
} // namespace aichatprojects_detail

namespace AP2 = aichatprojects_detail;
namespace CA = korvo::chatargs;

//==============================================================================
// User files: only inside the data roots and granted folders.
bool AIChatWindow::ChatWebView::userFileOrRefuse (const juce::String& id, const juce::String& raw, juce::File& out)
{
    out = userPath (raw);
    if (allowedRootContaining (out) != juce::File())
        return true;
    rpcReply (id, false, "path is not inside a granted folder - grant its folder via the folder chooser first: " + raw);
    return false;
}

void AIChatWindow::ChatWebView::statPath (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto raw = CA::text (args, 1);
    juce::File file;
    if (! userFileOrRefuse (id, raw, file))
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("exists", file.exists());
    if (file.exists())
    {
        o->setProperty ("isDir", file.isDirectory());
        o->setProperty ("name", file.getFileName());
        o->setProperty ("size", file.isDirectory() ? (juce::int64) 0 : juce::jmax ((juce::int64) 0, file.getSize()));
        const auto name = file.getFileName();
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
    if (! file.existsAsFile())
    {
        rpcReply (id, false, "not a file: " + raw);
        return;
    }
    const auto size = file.getSize();
    if (size > 1536000)
    {
        rpcReply (id, false, "file too large (limit 1.5 MB): " + file.getFileName());
        return;
    }
    constexpr int maxChars = 262144;
    bool hasNul = false;
    auto text = korvo::workspace::readTextPrefix (file, maxChars + 1, hasNul);
    const bool truncated = text.length() > maxChars;
    if (truncated)
        text = text.substring (0, maxChars);
    rpcReply (id, true, CA::object ({ { "content", text }, { "truncated", truncated }, { "size", size } }));
}

void AIChatWindow::ChatWebView::listUserDir (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    const auto raw = CA::text (args, 1);
    juce::File folder;
    if (! userFileOrRefuse (id, raw, folder))
        return;
    if (! folder.isDirectory())
    {
        rpcReply (id, false, "not a directory: " + raw);
        return;
    }
    juce::Array<juce::var> entries;
    bool truncated = false;
    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
    {
        if (child.isDirectory() && AIChatWindowScaffold::isSkippedFolderName (child.getFileName()))
            continue;
        if (entries.size() >= 200)
        {
            truncated = true;
            break;
        }
        entries.add (AIChatWindowScaffold::fsEntryVar (child, folder));
    }
    rpcReply (id, true, CA::object ({ { "entries", entries }, { "truncated", truncated } }));
}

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
            const auto entry = W::findNowPlayingSkinEntry (folder);
            if (entry == juce::File() || ! entry.existsAsFile())
                continue;
            auto* o = new juce::DynamicObject();
            o->setProperty ("name", folder.getFileName());
            const auto named = AP2::readSideFile (folder.getChildFile (P::nameFileName));
            if (const auto display = named["displayName"].toString().trim(); display.isNotEmpty())
                o->setProperty ("displayName", display);
            const auto store = AP2::readSideFile (folder.getChildFile (P::storeFileName));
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
    const auto folder = root.getChildFile (W::sanitizeNowPlayingSkinName (name));
    if (! folder.isDirectory() || folder.isSymbolicLink() || folder.getParentDirectory() != root)
    {
        rpcReply (id, false, "project not found: " + name);
        return;
    }
    if (setting ("nowPlayingSkinPath").trim() == folder.getFullPathName())
        storeSetting ("nowPlayingSkinPath", {});
    if (! folder.exists())
    {
        rpcReply (id, true, "trashed");
        return;
    }
    const auto trashed = moveToTrash != nullptr ? moveToTrash (folder) : korvo::platform::Trash::moveToTrash (folder);
    if (trashed.wasOk())
    {
        rpcReply (id, true, "trashed");
        return;
    }
    if (folder.deleteRecursively (false))
        rpcReply (id, true, juce::var());
    else
        rpcReply (id, false, "folder is in use -- stop its preview or close apps using it");
}

//==============================================================================
// Checkpoints.
void AIChatWindow::ChatWebView::checkpoint (const NativeArgs& args)
{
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
    const auto store = AP2::checkpointStore (root);
    const auto folderOf = [&store] (const juce::String& name) { return store.getChildFile (name); };

    if (op == "create")
    {
        const auto now = juce::Time::getCurrentTime();
        const auto newId = now.formatted ("%Y%m%d-%H%M%S") + "-" + juce::String (juce::Time::getMillisecondCounter() % 1000);
        const auto target = folderOf (newId);
        juce::Array<juce::File> files;
        AP2::collectProjectFiles (root, root, files);
        int copied = 0;
        juce::int64 bytes = 0;
        for (const auto& f : files)
        {
            const auto dest = target.getChildFile (f.getRelativePathFrom (root));
            if (dest.getParentDirectory().createDirectory() && f.copyFileTo (dest))
            {
                ++copied;
                bytes += juce::jmax ((juce::int64) 0, f.getSize());
            }
        }
        auto existing = store.findChildFiles (juce::File::findDirectories, false, "*");
        std::sort (existing.begin(), existing.end(), [] (const juce::File& a, const juce::File& b)
                   { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });
        for (int i = 0; existing.size() - i > AP2::maxCheckpoints; ++i)
            existing[i].deleteRecursively (false);
        rpcReply (id, true, AP2::summary (newId, now.toMilliseconds(), copied, bytes));
        return;
    }
    if (op == "list")
    {
        juce::Array<juce::var> list;
        for (const auto& cp : store.findChildFiles (juce::File::findDirectories, false, "*"))
        {
            juce::Array<juce::File> files;
            AP2::collectProjectFiles (cp, cp, files);
            juce::int64 bytes = 0;
            for (const auto& f : files)
                bytes += juce::jmax ((juce::int64) 0, f.getSize());
            list.add (AP2::summary (cp.getFileName(), cp.getLastModificationTime().toMilliseconds(), files.size(), bytes));
        }
        rpcReply (id, true, list);
        return;
    }
    if (op == "diff" || op == "restore")
    {
        const auto cp = folderOf (checkpointId);
        if (checkpointId.isEmpty() || ! cp.isDirectory())
        {
            rpcReply (id, false, "checkpoint not found: " + checkpointId);
            return;
        }
        const auto saved = AP2::sizesByPath (cp, cp);
        if (op == "diff")
        {
            const auto current = AP2::sizesByPath (root, root);
            juce::Array<juce::var> modified, resurrect, added;
            int counts[3] = {};
            bool cut[3] = {};
            const auto put = [&] (int which, juce::Array<juce::var>& list, const std::string& path, juce::int64 size)
            {
                ++counts[which];
                if (list.size() >= AP2::maxChangeItems)
                    cut[which] = true;
                else
                    list.add (CA::object ({ { "path", juce::String (path) }, { "bytes", size } }));
            };
            for (const auto& [path, size] : current)
            {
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
        juce::Array<juce::File> currentFiles;
        AP2::collectProjectFiles (root, root, currentFiles);
        int removed = 0, restored = 0;
        for (const auto& f : currentFiles)
            if (saved.find (f.getRelativePathFrom (root).toStdString()) == saved.end() && f.deleteFile())
                ++removed;
        for (const auto& [path, size] : saved)
        {
            const auto dest = root.getChildFile (juce::String (path));
            // Never through a link that leads out of the project.
            if (! korvo::paths::isInsideRoot (root, dest))
                continue;
            if (dest.getParentDirectory().createDirectory() && cp.getChildFile (juce::String (path)).copyFileTo (dest))
                ++restored;
        }
        rpcReply (id, true, CA::object ({ { "ok", true }, { "restored", restored }, { "removed", removed } }));
        return;
    }
    if (op == "delete")
    {
        if (checkpointId.isNotEmpty() && folderOf (checkpointId).isDirectory())
            folderOf (checkpointId).deleteRecursively (false);
        rpcReply (id, true, true);
        return;
    }
    rpcReply (id, false, "unknown checkpoint op: " + op);
}

//==============================================================================
// Packaging and upload.
juce::String AIChatWindow::ChatWebView::projectToArchive (const juce::String& root, juce::File& project) const
{
    juce::String error;
    if (! resolveWorkspaceFile (root, {}, project, error))
        return error;
    if (! project.isDirectory())
        return "project directory not found: " + project.getFullPathName();
    if (! project.getChildFile ("dist").isDirectory())
        return "no dist output yet - run Build first";
    return {};
}

void AIChatWindow::ChatWebView::packageProject (const NativeArgs& args, Completion done)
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
    packageJobRunning = true;
    done ({});

    juce::Component::SafePointer<ChatWebView> safeThis (this);
    const auto start = [safeThis, id, project, full, destination]
    {
        const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
        // Two packages within one second get two files, never one overwritten.
        const auto zip = destination.getChildFile (project.getFileName() + "-" + (full ? "full" : "dist") + "-" + stamp + ".zip")
                             .getNonexistentSibling (false);
        int files = 0;
        juce::int64 bytes = 0;
        const auto failure = P::zipProjectForPackage (project, full, zip, files, bytes);
        const auto data = failure.isEmpty() ? CA::object ({ { "path", zip.getFullPathName() }, { "bytes", bytes }, { "files", files } }) : juce::var();
        juce::MessageManager::callAsync ([safeThis, id, failure, data]
        {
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
    const auto listing = args.size() > 3 && (args[3].getDynamicObject() != nullptr) ? args[3] : juce::var (new juce::DynamicObject());
    packageJobRunning = true;
    done ({});

    juce::Component::SafePointer<ChatWebView> safeThis (this);
    const auto start = [safeThis, id, project, full, listing]
    {
        const auto zip = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("korvo_upload_" + project.getFileName() + "-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S") + ".zip");
        zip.deleteRecursively (false);
        juce::String storedId;
        const auto version = P::applyUploadVersion (project, storedId);
        int files = 0;
        juce::int64 bytes = 0;
        const auto failure = P::zipProjectForPackage (project, full, zip, files, bytes);
        juce::MessageManager::callAsync ([safeThis, id, project, listing, zip, failure, version, storedId]
        {
            if (safeThis == nullptr)
            {
                zip.deleteFile();
                return;
            }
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
            const auto finished = [safeThis, id, project, zip, version] (const juce::var& result)
            {
                zip.deleteFile();
                if (safeThis == nullptr)
                    return;
                if (result.getDynamicObject() == nullptr)
                {
                    safeThis->rpcReply (id, false, "upload failed");
                    return;
                }
                if (result["ok"].isBool() && (bool) result["ok"])
                {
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
        packageJobRunning = false;
        rpcReply (id, false, "the upload could not be started (no thread)");
    }
}
