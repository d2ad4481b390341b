// The chat view's workspaces: granted folders, the path gate, and the natives that list, search,
// read, write, delete, move, copy, import, download and fetch inside them; the workspace file
// route of the page's separate origin.
#include "AI/AIChatWindow.h"

#include "AI/ChatNativeArgs.h"
#include "AI/AIChatWindowScaffold.h"
#include "AI/ProjectPackaging.h"
#include "AI/WorkspaceSearch.h"
#include "Utils/HttpClient.h"
#include "Utils/LogLine.h"
#include "Utils/PathConfinement.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"
#include "Web/WebViewPageSetup.h"

#include <deque>
#include <thread>

namespace W = WebViewPageSetup;

namespace aichatws_detail
{
bool isInteger (const juce::var& v)
{
    if (v.isInt() || v.isInt64())
        return true;
    if (! v.isDouble())
        return false;
    const auto d = (double) v;
    return std::isfinite (d) && std::floor (d) == d;
}

// The real path of a folder, so that two spellings of one folder compare equal.
juce::String realPathText (const juce::File& f)
{
    const auto real = korvo::paths::resolveFollowingLinks (f.getFullPathName());
    return real ? real->getFullPathName() : f.getFullPathName();
}

constexpr int copyMaxFiles = 50000;
constexpr juce::int64 copyMaxBytes = 536870912;
constexpr int importMaxFiles = 20000;
constexpr juce::int64 importMaxBytes = 67108864;
constexpr int maxTreeDepth = 64;

// Counts the files of a tree as a copy would take them: links that lead out of `confine` are
// not counted (nor copied). Stops counting past `stopAfter` files.
void countTree (const juce::File& source, const juce::File& confine, int stopAfter, int& files, juce::int64& bytes, int depth = 0)
{
    if (! source.isDirectory())
    {
        files = 1;
        bytes = juce::jmax ((juce::int64) 0, source.getSize());
        return;
    }
    if (depth > maxTreeDepth)
        return;
    for (const auto& child : source.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
    {
        if (files > stopAfter)
            return;
        if (child.isSymbolicLink() && ! korvo::paths::isInsideRoot (confine, child))
            continue;
        if (child.isDirectory())
        {
            int f = 0;
            juce::int64 b = 0;
            countTree (child, confine, stopAfter - files, f, b, depth + 1);
            files += f;
            bytes += b;
        }
        else
        {
            ++files;
            bytes += juce::jmax ((juce::int64) 0, child.getSize());
        }
    }
}

// Copies a file or a tree; files already at the target are replaced, folders merged. Links that
// lead out of `confine` are left out, so a copy never brings in files from elsewhere.
bool copyTree (const juce::File& source, const juce::File& target, const juce::File& confine, int depth = 0)
{
    if (! source.isDirectory())
        return source.copyFileTo (target);
    if (depth > maxTreeDepth || ! target.createDirectory())
        return false;
    bool ok = true;
    for (const auto& child : source.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
    {
        if (child.isSymbolicLink() && ! korvo::paths::isInsideRoot (confine, child))
            continue;
        ok = copyTree (child, target.getChildFile (child.getFileName()), confine, depth + 1) && ok;
    }
    return ok;
}

// A path inside a folder by text, letter case significant.
bool isBelow (const juce::File& child, const juce::File& folder)
{
    const auto c = child.getFullPathName(), f = folder.getFullPathName();
    return c.startsWith (f == "/" ? f : f + "/");
}

juce::String mib (juce::int64 bytes)
{
    return juce::String (bytes / 1048576);
}
} // namespace aichatws_detail

namespace WS = aichatws_detail;
namespace CA = korvo::chatargs;

//==============================================================================
// Roots and the gate.
juce::File AIChatWindow::ChatWebView::userPath (const juce::String& text) const
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (text.trim());
}

bool AIChatWindow::ChatWebView::isAllowedWorkspaceRoot (const juce::File& folder) const
{
    return folder != juce::File() && folder.isDirectory() && allowedRootContaining (folder) != juce::File();
}

juce::File AIChatWindow::ChatWebView::allowedRootContaining (const juce::File& path) const
{
    // Only what the user granted: folders picked in the chooser and the projects the studios
    // made for them. The skins, wallpapers and tools folders as a whole are not granted.
    for (const auto& root : workspaceRoots)
        if (korvo::paths::isInsideRoot (root, path))
            return root;
    return {};
}

bool AIChatWindow::ChatWebView::resolveWorkspaceFile (const juce::String& root, const juce::String& relativePath, juce::File& outFile,
                                                      juce::String& outError) const
{
    const auto rootText = root.trim();
    if (rootText.isEmpty())
    {
        outError = "workspace root is empty";
        return false;
    }
    if (relativePath.startsWith ("/") || relativePath.startsWith ("~") || relativePath.containsChar ('\\'))
    {
        outError = "invalid relative path (use / separators, no leading / or ~): " + relativePath;
        return false;
    }
    for (const auto& piece : juce::StringArray::fromTokens (relativePath, "/", ""))
        if (piece == "..")
        {
            outError = "invalid relative path (.. segments not allowed): " + relativePath;
            return false;
        }
    const auto rootFolder = userPath (rootText);
    if (! isAllowedWorkspaceRoot (rootFolder))
    {
        outError = "workspace root not allowed: " + rootFolder.getFullPathName();
        return false;
    }
    const auto rel = relativePath.trim();
    outFile = rel.isEmpty() ? rootFolder : rootFolder.getChildFile (rel);
    // By text first (an absolute text replaces the root), then where the kernel would land:
    // a link inside the workspace must not lead out of it.
    if ((outFile == rootFolder || WS::isBelow (outFile, rootFolder)) && korvo::paths::isInsideRoot (rootFolder, outFile))
        return true;
    outError = "path escapes workspace root";
    return false;
}

bool AIChatWindow::ChatWebView::resolveOrRefuse (const juce::String& id, const juce::String& root, const juce::String& relativePath, juce::File& out)
{
    juce::String error;
    if (resolveWorkspaceFile (root, relativePath, out, error))
        return true;
    rpcReply (id, false, error);
    return false;
}

bool AIChatWindow::ChatWebView::canRevealPath (const juce::File& file) const
{
    if (file.isDirectory())
        return isAllowedWorkspaceRoot (file);
    const auto text = file.getFullPathName();
    return isAllowedWorkspaceRoot (juce::File (text.upToLastOccurrenceOf ("/", false, false)));
}

void AIChatWindow::ChatWebView::loadWorkspaceRoots()
{
    juce::var list;
    if (juce::JSON::parse (setting ("aiChatWorkspaceRoots"), list).failed() || ! list.isArray())
        return;
    for (const auto& item : *list.getArray())
    {
        const auto text = item.toString();
        if (text.isEmpty())
            continue;
        const auto folder = userPath (text);
        if (! folder.isDirectory())
            continue;
        const auto real = WS::realPathText (folder);
        bool known = false;
        for (const auto& r : workspaceRoots)
            known = known || WS::realPathText (r) == real;
        if (! known)
            workspaceRoots.add (folder);
    }
}

void AIChatWindow::ChatWebView::onWorkspaceFolderPicked (const juce::File& folder)
{
    const auto real = WS::realPathText (folder);
    bool known = false;
    for (const auto& r : workspaceRoots)
        known = known || WS::realPathText (r) == real;
    if (! known)
        workspaceRoots.add (folder);

    juce::Array<juce::var> paths;
    for (const auto& r : workspaceRoots)
        paths.add (r.getFullPathName());
    storeSetting ("aiChatWorkspaceRoots", juce::JSON::toString (juce::var (paths)));
}

void AIChatWindow::ChatWebView::storeSetting (const juce::String& key, const juce::String& value)
{
    if (writeSetting != nullptr)
    {
        writeSetting (key, value);
        return;
    }
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        if (value.isEmpty())
            settings->removeValue (key);
        else
            settings->setValue (key, value);
        settings->saveIfNeeded();
    }
}

//==============================================================================
// The workspace file route: served from an origin of its own, which has no natives, so that a
// page the model wrote cannot call into the player.
juce::String AIChatWindow::ChatWebView::workspaceOrigin()
{
    return "workspace";
}

std::optional<korvo::WebBrowserComponent::Resource> AIChatWindow::ChatWebView::serveWorkspaceFile (const juce::String& path) const
{
    if (! path.startsWith ("/wsfile/"))
        return std::nullopt;
    const auto rest = path.substring (8).upToFirstOccurrenceOf ("?", false, false);
    if (! rest.containsChar ('/'))
        return std::nullopt;
    const auto token = rest.upToFirstOccurrenceOf ("/", false, false);
    const auto encoded = rest.fromFirstOccurrenceOf ("/", false, false);
    if (token.isEmpty() || encoded.isEmpty())
        return std::nullopt;
    const auto root = WebViewAssets::base64UrlDecode (token);

    juce::MemoryOutputStream bytes;
    const auto* s = encoded.toRawUTF8();
    for (size_t i = 0; s[i] != 0; ++i)
    {
        const auto hex = [] (char c) { return juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) c); };
        if (s[i] == '%' && s[i + 1] != 0 && s[i + 2] != 0 && hex (s[i + 1]) >= 0 && hex (s[i + 2]) >= 0)
        {
            bytes.writeByte ((char) (hex (s[i + 1]) * 16 + hex (s[i + 2])));
            i += 2;
        }
        else
        {
            bytes.writeByte (s[i]);
        }
    }
    const auto relative = juce::String::fromUTF8 ((const char*) bytes.getData(), (int) bytes.getDataSize());

    juce::File file;
    juce::String error;
    if (! resolveWorkspaceFile (root, relative, file, error) || ! file.existsAsFile() || file.getSize() > 209715200)
        return std::nullopt;
    return WebViewAssets::loadFileResource (file);
}

//==============================================================================
// Listing and search.
void AIChatWindow::ChatWebView::fsList (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    juce::File folder;
    if (! resolveOrRefuse (id, CA::text (args, 1), CA::text (args, 2), folder))
        return;
    if (! folder.isDirectory())
    {
        rpcReply (id, false, "not a directory: " + folder.getFullPathName());
        return;
    }
    const auto root = userPath (CA::text (args, 1));
    constexpr int maxEntries = 2000;
    juce::Array<juce::var> entries;
    bool truncated = false;
    if (! CA::flag (args, 3))
    {
        for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        {
            if (entries.size() >= maxEntries)
            {
                truncated = true;
                break;
            }
            entries.add (AIChatWindowScaffold::fsEntryVar (child, root));
        }
    }
    else
    {
        std::deque<juce::File> queue { folder };
        while (! queue.empty() && ! truncated)
        {
            const auto next = queue.front();
            queue.pop_front();
            for (const auto& child : next.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            {
                const bool isFolder = child.isDirectory();
                if (isFolder && AIChatWindowScaffold::isSkippedFolderName (child.getFileName()))
                    continue;
                if (entries.size() >= maxEntries)
                {
                    truncated = true;
                    break;
                }
                entries.add (AIChatWindowScaffold::fsEntryVar (child, root));
                // A linked folder is listed but entered only when it stays inside the root.
                if (isFolder && (! child.isSymbolicLink() || korvo::paths::isInsideRoot (root, child)))
                    queue.push_back (child);
            }
        }
    }
    rpcReply (id, true, CA::object ({ { "entries", entries }, { "truncated", truncated } }));
}

void AIChatWindow::ChatWebView::searchCode (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    juce::var options;
    if (juce::JSON::parse (CA::text (args, 2), options).failed() || options.getDynamicObject() == nullptr)
        options = juce::var (new juce::DynamicObject());
    const auto text = [&options] (const char* key) { return options[key].toString(); };
    const auto flag = [&options] (const char* key) { return options[key].isBool() && (bool) options[key]; };
    const auto number = [&options] (const char* key, int fallback)
    {
        const auto& v = options[key];
        return (v.isInt() || v.isInt64() || v.isDouble()) ? (int) juce::jlimit (-1.0e9, 1.0e9, (double) v) : fallback;
    };

    korvo::workspace::SearchRequest r;
    const auto query = text ("query");
    r.caseSensitive = flag ("caseSensitive");
    r.query = r.caseSensitive ? query : query.toLowerCase();
    r.contextLines = juce::jlimit (0, 5, number ("contextLines", 0));
    const auto mode = text ("output_mode");
    r.matchLimit = (mode == "files_with_matches" || mode == "count" || mode == "files") ? 2000 : juce::jlimit (1, 200, number ("headLimit", 40));

    if (query.isEmpty())
    {
        rpcReply (id, false, "missing query");
        return;
    }
    juce::String error;
    if (flag ("regex"))
    {
        r.expression = korvo::workspace::Pattern::compile (query, ! r.caseSensitive, error);
        if (r.expression == nullptr)
        {
            rpcReply (id, false, "invalid regular expression: " + query);
            return;
        }
    }
    if (const auto glob = text ("globRegex"); glob.isNotEmpty())
    {
        r.fileFilter = korvo::workspace::Pattern::compile (glob, true, error);
        if (r.fileFilter == nullptr)
        {
            rpcReply (id, false, "invalid glob filter");
            return;
        }
    }
    if (! resolveWorkspaceFile (CA::text (args, 1), text ("path"), r.target, error))
    {
        rpcReply (id, false, error);
        return;
    }
    r.root = userPath (CA::text (args, 1));
    auto stop = std::make_shared<std::atomic<bool>> (false);
    r.shouldStop = [stop] { return stop->load(); };

    juce::Component::SafePointer<ChatWebView> safeThis (this);
    try
    {
        std::thread ([r, id, safeThis]
        {
            const auto reply = korvo::workspace::runSearch (r);
            juce::MessageManager::callAsync ([safeThis, id, reply]
            {
                if (safeThis == nullptr)
                    return;
                if (reply.isVoid())
                    safeThis->rpcReply (id, false, "search stopped before it finished");
                else
                    safeThis->rpcReply (id, true, reply);
            });
        }).detach();
        if (id.isNotEmpty())
            toolCancels[id] = [stop] { stop->store (true); };
    }
    catch (const std::system_error&)
    {
        rpcReply (id, false, "the search could not be started (no thread)");
    }
}

//==============================================================================
// Read and write.
void AIChatWindow::ChatWebView::fsRead (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    juce::File file;
    if (! resolveOrRefuse (id, CA::text (args, 1), CA::text (args, 2), file))
        return;
    if (! file.existsAsFile())
    {
        rpcReply (id, false, "file not found: " + file.getFullPathName());
        return;
    }
    constexpr int maxChars = 262144;
    constexpr juce::int64 inMemoryBytes = 1536000;
    const auto size = juce::jmax ((juce::int64) 0, file.getSize());
    const bool ranged = args.size() > 3 && WS::isInteger (args[3]);
    juce::int64 startLine = 1, endLine = 0, totalLines = 0, asked = 1, askedEnd = 0;
    juce::String content;
    bool truncated = false;
    bool hasNul = false;

    if (! ranged)
    {
        const auto text = korvo::workspace::readTextPrefix (file, maxChars + 1, hasNul);
        truncated = text.length() > maxChars;
        content = truncated ? text.substring (0, maxChars) : text;
    }
    else
    {
        asked = juce::jmax ((juce::int64) 1, (juce::int64) args[3]);
        askedEnd = args.size() > 4 && WS::isInteger (args[4]) ? (juce::int64) args[4] : 0;
        startLine = asked;
        if (size <= inMemoryBytes)
        {
            const auto lines = korvo::workspace::splitLines (korvo::workspace::readTextPrefix (file, (int) inMemoryBytes + 1, hasNul));
            const auto n = (juce::int64) lines.size();
            totalLines = n;
            if (asked <= n)
            {
                const auto last = askedEnd < 1 ? n : juce::jmin (askedEnd, n);
                juce::StringArray taken;
                for (auto i = asked; i <= last; ++i)
                    taken.add (lines[(int) i - 1]);
                content = taken.joinIntoString ("\n");
                endLine = last;
            }
        }
        else
        {
            auto stream = std::make_unique<juce::FileInputStream> (file);
            if (! stream->openedOk())
            {
                rpcReply (id, false, "cannot open: " + file.getFullPathName());
                return;
            }
            juce::BufferedInputStream in (stream.release(), 65536, true);
            // Lines up to LF, CR LF or CR; a line longer than a reply could hold is cut.
            const auto readLine = [&in]
            {
                juce::MemoryOutputStream line;
                while (! in.isExhausted())
                {
                    const auto c = in.readByte();
                    if (c == '\n')
                        break;
                    if (c == '\r')
                    {
                        if (! in.isExhausted() && in.readByte() != '\n')
                            in.setPosition (in.getPosition() - 1);
                        break;
                    }
                    if (line.getDataSize() < 4 * (size_t) maxChars)
                        line.writeByte (c);
                }
                return juce::String::fromUTF8 ((const char*) line.getData(), (int) line.getDataSize());
            };
            juce::StringArray taken;
            juce::int64 number = 0, chars = 0;
            while (! in.isExhausted())
            {
                const auto line = readLine();
                ++number;
                if (number < asked)
                    continue;
                if (askedEnd >= 1 && number > askedEnd)
                {
                    truncated = true;
                    break;
                }
                taken.add (line);
                chars += line.length() + 1;
                endLine = number;
                if (taken.size() >= 2000 || chars >= maxChars)
                {
                    truncated = ! in.isExhausted();
                    break;
                }
            }
            content = taken.joinIntoString ("\n");
        }
    }
    rpcReply (id, true, CA::object ({ { "content", content }, { "truncated", truncated }, { "size", size },
                                      { "startLine", startLine }, { "endLine", endLine }, { "totalLines", totalLines } }));
}

void AIChatWindow::ChatWebView::fsWrite (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    juce::File file;
    if (! resolveOrRefuse (id, CA::text (args, 1), CA::text (args, 2), file))
        return;
    if (file.isDirectory())
    {
        rpcReply (id, false, "write failed: " + file.getFullPathName());
        return;
    }
    const auto parent = file.getParentDirectory();
    if (! parent.createDirectory() && ! parent.isDirectory())
    {
        rpcReply (id, false, "cannot create parent directory for: " + file.getFullPathName());
        return;
    }
    // The text exactly as sent: rewriting its line breaks would change scripts and data files.
    const auto content = CA::text (args, 3);
    const auto* utf8 = content.toRawUTF8();
    juce::String error;
    if (! korvo::safeio::writeFileAtomically (file, utf8, std::strlen (utf8), error))
    {
        rpcReply (id, false, "write failed: " + file.getFullPathName());
        return;
    }
    rpcReply (id, true, CA::object ({ { "bytes", file.getSize() } }));
}

//==============================================================================
// Delete, move, copy, import.
void AIChatWindow::ChatWebView::fsDelete (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    juce::File target;
    if (! resolveOrRefuse (id, CA::text (args, 1), CA::text (args, 2), target))
        return;
    if (target == userPath (CA::text (args, 1)))
    {
        rpcReply (id, false, "refusing to delete the workspace root itself");
        return;
    }
    if (! target.exists() && ! target.isSymbolicLink())
    {
        rpcReply (id, false, "not found: " + target.getFullPathName());
        return;
    }
    const auto failed = "delete failed (directory needs recursive=true): " + target.getFullPathName();
    bool ok = false;
    if (target.isDirectory())
    {
        if (! CA::flag (args, 3))
        {
            rpcReply (id, false, failed);
            return;
        }
        // A link is removed as a link; links met inside are never followed.
        ok = target.isSymbolicLink() ? ::unlink (target.getFullPathName().toRawUTF8()) == 0 : target.deleteRecursively (false);
    }
    else
    {
        ok = target.deleteFile();
    }
    if (ok)
        rpcReply (id, true, true);
    else
        rpcReply (id, false, failed);
}

void AIChatWindow::ChatWebView::replyDeferred (const juce::String& id, const juce::String& error, const juce::var& data)
{
    if (error.isNotEmpty())
        rpcReply (id, false, error);
    else
        rpcReply (id, true, data);
}

namespace aichatws_detail
{
// Runs `work` on a detached thread and hands its (error, data) to the message thread, where the
// reply goes out when the view still exists and the page's call is completed in any case.
void runDeferred (juce::Component::SafePointer<AIChatWindow::ChatWebView> view, const juce::String& id,
                  korvo::WebBrowserComponent::NativeFunctionCompletion done, std::function<std::pair<juce::String, juce::var>()> work)
{
    try
    {
        std::thread ([view, id, done, work]
        {
            auto result = work();
            juce::MessageManager::callAsync ([view, id, done, result]
            {
                if (view != nullptr)
                    view->replyDeferred (id, result.first, result.second);
                done ({});
            });
        }).detach();
    }
    catch (const std::system_error&)
    {
        if (view != nullptr)
            view->replyDeferred (id, "the operation could not be started (no thread)", {});
        done ({});
    }
}
} // namespace aichatws_detail

void AIChatWindow::ChatWebView::fsMove (const NativeArgs& args, Completion done)
{
    moveOrCopy (args, std::move (done), true);
}

void AIChatWindow::ChatWebView::fsCopy (const NativeArgs& args, Completion done)
{
    moveOrCopy (args, std::move (done), false);
}

void AIChatWindow::ChatWebView::moveOrCopy (const NativeArgs& args, Completion done, bool move)
{
    const auto id = CA::requestId (args);
    const auto refuse = [this, &id, &done] (const juce::String& text)
    {
        rpcReply (id, false, text);
        done ({});
    };
    juce::File source, destination;
    juce::String error;
    if (! resolveWorkspaceFile (CA::text (args, 1), CA::text (args, 2), source, error))
        return refuse ("source " + error);
    if (! resolveWorkspaceFile (CA::text (args, 1), CA::text (args, 3), destination, error))
        return refuse ("destination " + error);
    const auto root = userPath (CA::text (args, 1));
    if (source == root || destination == root)
        return refuse ("source/destination cannot be the workspace root itself");
    if (source.getFullPathName() == destination.getFullPathName())
        return refuse ("destination equals source");
    if (! source.exists())
        return refuse ("source not found: " + source.getFullPathName());
    if (destination.exists() || destination.isSymbolicLink())
        return refuse ("destination exists: " + destination.getFullPathName() + " (delete_file it first, or pick another path)");
    if (source.isDirectory() && (WS::isBelow (destination, source) || korvo::paths::isInsideRoot (source, destination)))
        return refuse ("destination is inside the source: " + destination.getFullPathName());
    const auto parent = destination.getParentDirectory();
    if (! parent.createDirectory() && ! parent.isDirectory())
        return refuse ("cannot create parent directory: " + parent.getFullPathName());

    WS::runDeferred (this, id, std::move (done), [source, destination, root, move]() -> std::pair<juce::String, juce::var>
    {
        int files = 0;
        juce::int64 bytes = 0;
        if (move)
        {
            WS::countTree (source, root, INT_MAX - 1, files, bytes);
            bool ok = source.moveFileTo (destination);
            if (! ok && source.isDirectory())
                ok = WS::copyTree (source, destination, root) && source.deleteRecursively (false);
            if (! ok)
                return { "move failed: " + source.getFullPathName() + " -> " + destination.getFullPathName(), {} };
        }
        else
        {
            WS::countTree (source, root, WS::copyMaxFiles, files, bytes);
            if (files > WS::copyMaxFiles)
                return { "too many files (>50000) - copy a narrower folder", {} };
            if (bytes > WS::copyMaxBytes)
                return { "source too large (" + WS::mib (bytes) + "MB, limit 512MB): " + source.getFullPathName(), {} };
            if (! WS::copyTree (source, destination, root))
                return { "copy failed: " + source.getFullPathName() + " -> " + destination.getFullPathName(), {} };
        }
        return { {}, CA::object ({ { "files", files }, { "bytes", bytes } }) };
    });
}

void AIChatWindow::ChatWebView::importPath (const NativeArgs& args, Completion done)
{
    const auto id = CA::requestId (args);
    const auto refuse = [this, &id, &done] (const juce::String& text)
    {
        rpcReply (id, false, text);
        done ({});
    };
    juce::File destination;
    juce::String error;
    if (! resolveWorkspaceFile (CA::text (args, 1), CA::text (args, 2), destination, error))
        return refuse (error);
    const auto sourceText = CA::text (args, 3).trim();
    if (sourceText.isEmpty())
        return refuse ("source path is empty");
    const auto source = userPath (sourceText);
    if (! source.exists())
        return refuse ("source not found: " + source.getFullPathName());
    // Imports read only what the user granted: the model must not copy ~/.ssh into a project.
    const auto confine = allowedRootContaining (source);
    if (confine == juce::File())
        return refuse ("source is not inside a granted folder - grant its folder via the folder chooser first: " + source.getFullPathName());
    if (destination.getFullPathName() == source.getFullPathName() || (source.isDirectory() && WS::isBelow (destination, source))
        || (source.isDirectory() && korvo::paths::isInsideRoot (source, destination)))
        return refuse ("destination is inside the source: " + destination.getFullPathName());

    WS::runDeferred (this, id, std::move (done), [source, destination, confine]() -> std::pair<juce::String, juce::var>
    {
        int files = 0;
        juce::int64 bytes = 0;
        WS::countTree (source, confine, WS::importMaxFiles, files, bytes);
        if (files > WS::importMaxFiles)
            return { "too many files (>20000) - import a narrower folder", {} };
        if (bytes > WS::importMaxBytes)
            return { "source too large (" + WS::mib (bytes) + "MB, limit 64MB): " + source.getFullPathName(), {} };
        const auto parent = destination.getParentDirectory();
        if (! parent.createDirectory() && ! parent.isDirectory())
            return { "cannot create parent directory: " + parent.getFullPathName(), {} };
        if (! WS::copyTree (source, destination, confine))
            return { "copy failed: " + source.getFullPathName() + " -> " + destination.getFullPathName(), {} };
        return { {}, CA::object ({ { "files", files }, { "bytes", bytes }, { "path", destination.getFullPathName() } }) };
    });
}

//==============================================================================
// Download and fetch.
namespace aichatws_detail
{
// The filter a transfer carries to its thread: public addresses, and loopback only on the ports
// allowed when the request was made.
W::PeerFilter peerFilter (AIChatWindow::ChatWebView& view)
{
    const auto portTest = view.loopbackPortAllowed;
    std::set<int> devPorts;
    for (const auto& [root, slot] : view.getDevServers().getShared()->slots)
        if (slot != nullptr && slot->port > 0)
            devPorts.insert (slot->port);
    return [portTest, devPorts] (const juce::String& address, int port)
    {
        if (NetUtil::isPublicAddress (address))
            return true;
        return NetUtil::isLoopbackAddress (address) && (devPorts.count (port) > 0 || (portTest != nullptr && portTest (port)));
    };
}

// The chat's Stop for one transfer. Stopping and placing the downloaded file take turns under
// `placing`: a stop either comes before the file takes its place, which then never happens,
// or finds the download done.
struct TransferStop
{
    std::atomic<bool> requested { false };
    std::mutex placing;

    void request()
    {
        const std::lock_guard<std::mutex> g (placing);
        requested.store (true);
    }
};

// The folders a write would have to create for `file`, the outermost one; none when its folder exists.
juce::File firstMissingFolder (const juce::File& file)
{
    juce::File missing;
    for (auto d = file.getParentDirectory(); ! d.exists() && d != d.getParentDirectory(); d = d.getParentDirectory())
        missing = d;
    return missing;
}

// Takes back the folders made for `file` up to `outermost`, as far as they are empty.
void removeMadeFolders (const juce::File& file, const juce::File& outermost)
{
    if (outermost == juce::File())
        return;
    for (auto d = file.getParentDirectory(); d.isAChildOf (outermost) || d == outermost; d = d.getParentDirectory())
        if (! d.isDirectory() || ! d.deleteFile())
            break;
}
} // namespace aichatws_detail

void AIChatWindow::ChatWebView::cancelTools (const NativeArgs& args)
{
    for (const auto& arg : args)
    {
        const auto it = toolCancels.find (arg.toString());
        if (it == toolCancels.end())
            continue;
        const auto cancel = std::move (it->second);
        toolCancels.erase (it);
        cancel();
    }
}

void AIChatWindow::ChatWebView::downloadFile (const NativeArgs& args, Completion done)
{
    const auto id = CA::requestId (args);
    juce::File target;
    juce::String error;
    if (! resolveWorkspaceFile (CA::text (args, 1), CA::text (args, 2), target, error))
    {
        rpcReply (id, false, error);
        done ({});
        return;
    }
    const auto url = CA::text (args, 3);
    if (! url.startsWithIgnoreCase ("http://") && ! url.startsWithIgnoreCase ("https://"))
    {
        rpcReply (id, false, "url must start with http:// or https://");
        done ({});
        return;
    }
    juce::Component::SafePointer<ChatWebView> safeThis (this);
    auto options = CA::object ({ { "binary", true } });
    auto stop = std::make_shared<WS::TransferStop>();
    if (id.isNotEmpty())
        toolCancels[id] = [stop] { stop->request(); };
    W::fetchUrlAsync (url, options, 0, [safeThis, id, done, target, stop] (bool ok, int status, const juce::String& body, const juce::String& transferError)
    {
        const auto stopped = juce::String ("download ") + W::fetchStoppedError + ": nothing was written";
        juce::String failure;
        juce::var data;
        juce::MemoryBlock bytes;
        if (stop->requested.load())
        {
            failure = stopped;
        }
        else if (! ok || body.isEmpty())
        {
            failure = "download failed: HTTP " + juce::String (status) + (transferError.isNotEmpty() ? " - " + transferError : juce::String());
        }
        else
        {
            juce::MemoryOutputStream out (bytes, false);
            // The fetch's own encoding has no line breaks or blanks: a 64 MiB body is decoded as it
            // came instead of through two more copies of its 89 million characters.
            const bool clean = ! body.containsAnyOf (" \t\r\n");
            if (! juce::Base64::convertFromBase64 (out, clean ? body : body.trim().removeCharacters ("\r\n"))
                || (out.flush(), bytes.getSize() == 0))
                failure = "download failed: invalid response body";
        }
        if (failure.isEmpty())
        {
            const auto parent = target.getParentDirectory();
            const auto made = WS::firstMissingFolder (target);
            juce::String writeError;
            const auto fill = [&bytes, &stop] (juce::OutputStream& out)
            {
                return ! stop->requested.load() && out.write (bytes.getData(), bytes.getSize());
            };
            const auto place = [&stop] (const char* from, const char* to)
            {
                const std::lock_guard<std::mutex> g (stop->placing);
                if (stop->requested.load())
                    return -1;
                return ::rename (from, to);
            };
            if (! parent.createDirectory() && ! parent.isDirectory())
                failure = "cannot create parent directory for: " + target.getFullPathName();
            else if (! korvo::safeio::writeFileAtomicallyStreamed (target, fill, writeError, true, place))
                failure = stop->requested.load() ? stopped : "write failed: " + target.getFullPathName();
            else if (target.getSize() != (juce::int64) bytes.getSize())
                failure = "write failed: " + target.getFullPathName();
            else
                data = CA::object ({ { "bytes", (juce::int64) bytes.getSize() }, { "path", target.getFullPathName() } });
            if (failure == stopped)
                WS::removeMadeFolders (target, made);
        }
        juce::MessageManager::callAsync ([safeThis, id, done, failure, data]
        {
            if (safeThis != nullptr)
                safeThis->replyDeferred (id, failure, data);
            done ({});
        });
    }, 67108864, WS::peerFilter (*this), [stop] { return stop->requested.load(); });
}

void AIChatWindow::ChatWebView::fetchUrl (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    juce::Component::SafePointer<ChatWebView> safeThis (this);
    auto stop = std::make_shared<std::atomic<bool>> (false);
    if (id.isNotEmpty())
        toolCancels[id] = [stop] { stop->store (true); };
    W::fetchUrlAsync (CA::text (args, 1), {}, 262144, [safeThis, id] (bool ok, int status, const juce::String& body, const juce::String& error)
    {
        juce::MessageManager::callAsync ([safeThis, id, ok, status, body, error]
        {
            if (safeThis == nullptr)
                return;
            if (error.isNotEmpty())
                safeThis->rpcReply (id, false, error);
            else
                safeThis->rpcReply (id, true, CA::object ({ { "ok", ok }, { "status", status }, { "contentType", juce::String() }, { "body", body } }));
        });
    }, 0, WS::peerFilter (*this), [stop] { return stop->load(); });
}
