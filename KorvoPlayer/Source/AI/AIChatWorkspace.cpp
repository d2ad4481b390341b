// The chat view's workspaces: granted folders, the path gate, and the natives that list, search,
// read, write, delete, move, copy, import, download and fetch inside them; the workspace file
// route of the page's separate origin.
#include "AI/AIChatWindow.h"

#include "AI/ChatNativeArgs.h"
#include "AI/AIChatWindowScaffold.h"
#include "AI/ProjectPackaging.h"
#include "AI/WorkspaceSearch.h"
#include "Utils/ConfinedFolder.h"
#include "Utils/HttpClient.h"
#include "Utils/LogLine.h"
#include "Utils/PathConfinement.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"
#include "Web/WebViewPageSetup.h"

#include <algorithm>
#include <deque>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace W = WebViewPageSetup;
namespace C = korvo::confined;

namespace aichatws_detail
{
// Tells a whole number from the page apart from other values, since a JavaScript number may arrive
// as a double: 3 and 3.0 pass; 3.5, a bool and a string do not. fsRead uses it to decide whether a
// line range was asked for.
bool isInteger (const juce::var& v)
{
    if (v.isInt() || v.isInt64())
        return true;
    if (! v.isDouble())
        return false;
    const auto d = (double) v;
    // The finiteness test is needed beside the floor test, because the floor of infinity equals
    // infinity and would otherwise pass as whole.
    return std::isfinite (d) && std::floor (d) == d;
}

// The real path of a folder, so that two spellings of one folder compare equal.
juce::String realPathText (const juce::File& f)
{
    // A path that cannot be resolved is returned as written, so the comparison then works on its
    // text alone.
    const auto real = korvo::paths::resolveFollowingLinks (f.getFullPathName());
    return real ? real->getFullPathName() : f.getFullPathName();
}

// Bounds for one copy (50000 files, 512 MiB) and one import (20000 files, 64 MiB). The refusal
// texts in moveOrCopy and importPath spell these numbers out again, so a change here needs a
// change there.
constexpr int copyMaxFiles = 50000;
constexpr juce::int64 copyMaxBytes = 536870912;
constexpr int importMaxFiles = 20000;
constexpr juce::int64 importMaxBytes = 67108864;

// A path inside a folder by text, letter case significant.
bool isBelow (const juce::File& child, const juce::File& folder)
{
    // The slash added to the folder keeps siblings apart: "/a/bc" is not below "/a/b". A folder is
    // not below itself, so callers that accept the folder too compare for equality first. For "/"
    // no slash is added, as "//" would match nothing.
    const auto c = child.getFullPathName(), f = folder.getFullPathName();
    return c.startsWith (f == "/" ? f : f + "/");
}

// Whole mebibytes, rounded down, for the refusal texts: 600000000 bytes give "572".
juce::String mib (juce::int64 bytes)
{
    return juce::String (bytes / 1048576);
}

// Shared by the natives for an outcome of `escapes`, and the same wording as the gate's own last
// refusal, so the page sees one text whether the name check or the descriptor walk refused.
const juce::String escapesText = "path escapes workspace root";

// `path` below `folder`: as written when it is below it by text, else where both resolve.
std::optional<juce::String> relativeIn (const juce::File& folder, const juce::File& path)
{
    // An empty string means the folder itself, while nullopt means outside it; callers must keep
    // the two apart.
    if (path == folder)
        return juce::String();
    // The extra 1 drops the separator: with folder "/home/u/p" (9 characters) and path
    // "/home/u/p/src/a.txt" the cut is at 10 and leaves "src/a.txt". For the folder "/" the
    // separator is already part of its length.
    if (isBelow (path, folder))
        return path.getFullPathName().substring (folder.getFullPathName().length() + (folder.getFullPathName() == "/" ? 0 : 1));
    // The texts differ but may still name the same place through a link. If "/data/p" leads to
    // "/srv/p", the path "/srv/p/x" is found below it here and gives "x".
    const auto realFolder = korvo::paths::resolveFollowingLinks (folder.getFullPathName());
    juce::File realPath;
    if (! realFolder || ! korvo::paths::isInsideRoot (folder, path, &realPath))
        return std::nullopt;
    if (realPath == *realFolder)
        return juce::String();
    // Tested once more on the two resolved paths, because the substring below is right only when
    // one is a text prefix of the other.
    if (! isBelow (realPath, *realFolder))
        return std::nullopt;
    return realPath.getFullPathName().substring (realFolder->getFullPathName().length() + (*realFolder == juce::File ("/") ? 0 : 1));
}

// The folder a native was given as its root, opened from the granted folder holding it: what the
// natives act on from here on is found from that descriptor, so that a folder on the way swapped
// for a link after the gate looked cannot take the act elsewhere.
std::shared_ptr<C::Root> openRoot (const juce::Array<juce::File>& granted, const juce::File& rootFolder)
{
    // The first grant that holds the folder and yields a relative path is taken. `below` is empty
    // when the root is the granted folder itself.
    for (const auto& g : granted)
        if (korvo::paths::isInsideRoot (g, rootFolder))
            if (const auto below = relativeIn (g, rootFolder))
                return std::make_shared<C::Root> (g, *below);
    // No grant holds the folder: a Root opened on nothing is returned rather than a null pointer,
    // so callers can call locate without a test.
    return std::make_shared<C::Root>();
}

// What an entry of an open folder is: a link as what it leads to while that stays inside the
// root, else as the link itself. `path` is its path from the root.
bool statEntry (const C::Root& root, int folder, const std::string& name, const juce::String& path, struct stat& st)
{
    // Looked up from the open folder's descriptor and without following a link, so the answer is
    // about the entry itself. False means the entry could not be examined, for instance because it
    // was removed after its name was read.
    if (::fstatat (folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK (st.st_mode))
    {
        // Filled apart from `st`, so that a link leading outside the root, or to nothing, keeps
        // the link's own data: such an entry then counts as neither folder nor regular file.
        struct stat led {};
        if (C::statOf (root, path, led))
            st = led;
    }
    return true;
}

using korvo::workspace::reachableName;
using korvo::workspace::shownName;
using korvo::workspace::unreachableNameText;

// A listing's entry for `name` in an open folder; `path` is its path from the root as written.
juce::var entryVar (const C::Root& root, int folder, const std::string& name, const juce::String& path)
{
    // The object is reference counted and is owned by the var made in the return statement.
    auto* o = new juce::DynamicObject();
    struct stat st {};
    // Linked entries are shown as what they lead to, as a file manager shows them.
    const bool known = statEntry (root, folder, name, path, st);
    // The name is given in its displayable form; when that form cannot be used to reach the entry,
    // a note says so, because a later call with the shown name would not find it.
    o->setProperty ("name", shownName (name));
    if (! reachableName (name))
        o->setProperty ("note", juce::String (unreachableNameText));
    o->setProperty ("path", path);
    // An entry that could not be examined is still listed, as a non-folder with size and time 0.
    o->setProperty ("dir", known && S_ISDIR (st.st_mode));
    o->setProperty ("size", known ? (juce::int64) st.st_size : (juce::int64) 0);
    // Milliseconds since the epoch, joined from seconds and nanoseconds: 1700000000 s and
    // 250000000 ns give 1700000000250. The cast comes before the multiplication so that it is done
    // in 64 bits.
    o->setProperty ("mtime", known ? (juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000 : (juce::int64) 0);
    return juce::var (o);
}
} // namespace aichatws_detail

namespace WS = aichatws_detail;
namespace CA = korvo::chatargs;

//==============================================================================
// Roots and the gate.
juce::File AIChatWindow::ChatWebView::userPath (const juce::String& text) const
{
    // An absolute text, or one starting with ~, replaces the working directory; another text is
    // taken relative to it. Nothing is checked here, so the result has to pass a grant test before
    // it is used.
    return juce::File::getCurrentWorkingDirectory().getChildFile (text.trim());
}

// A root need not be a granted folder itself: an existing folder anywhere below a grant is
// accepted, so the page may work in a subfolder as its root.
bool AIChatWindow::ChatWebView::isAllowedWorkspaceRoot (const juce::File& folder) const
{
    return folder != juce::File() && folder.isDirectory() && allowedRootContaining (folder) != juce::File();
}

// An empty File means that no grant holds the path. With nested grants the one earlier in the list
// wins, and openRoot goes through the list in the same order.
juce::File AIChatWindow::ChatWebView::allowedRootContaining (const juce::File& path) const
{
    // Only what the user granted: folders picked in the chooser and the projects the studios
    // made for them. The skins, wallpapers and tools folders as a whole are not granted.
    for (const auto& root : workspaceRoots)
        if (korvo::paths::isInsideRoot (root, path))
            return root;
    return {};
}

std::shared_ptr<C::Root> AIChatWindow::ChatWebView::openConfined (const juce::File& rootFolder) const
{
    return WS::openRoot (workspaceRoots, rootFolder);
}

// For a path that comes without a root: its grant is looked up first and the path is then located
// from that grant's descriptor. `followLast` says whether a link as the last name is followed or
// taken as itself.
C::Entry AIChatWindow::ChatWebView::locateUserPath (const juce::File& path, bool followLast) const
{
    const auto granted = allowedRootContaining (path);
    const auto relative = granted != juce::File() ? WS::relativeIn (granted, path) : std::nullopt;
    if (! relative)
    {
        // A path outside the grants gets the same outcome as one that leads out through a link, so
        // the caller has one case to handle.
        C::Entry refused;
        refused.outcome = C::Entry::Outcome::escapes;
        return refused;
    }
    return WS::openRoot (workspaceRoots, granted)->locate (*relative, followLast);
}

// The gate by name. The order is the root text, the shape of the relative path, the grant, then
// containment. True means that `outFile` lay inside the root when looked at; natives that act on
// the file then locate it again from an open root. `outError` is set only on refusal, and
// `outFile` may have been set even then.
bool AIChatWindow::ChatWebView::resolveWorkspaceFile (const juce::String& root, const juce::String& relativePath, juce::File& outFile,
                                                      juce::String& outError) const
{
    const auto rootText = root.trim();
    if (rootText.isEmpty())
    {
        outError = "workspace root is empty";
        return false;
    }
    // Tested on the text as sent, before trimming. A text like " /etc" passes here, becomes "/etc"
    // below, replaces the root in getChildFile and is then refused by the containment test.
    if (relativePath.startsWith ("/") || relativePath.startsWith ("~") || relativePath.containsChar ('\\'))
    {
        outError = "invalid relative path (use / separators, no leading / or ~): " + relativePath;
        return false;
    }
    // Whole segments are compared, so "a..b" is a valid name while "a/../b" is refused even though
    // it would stay inside the root.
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
    // An empty path means the root itself and passes the gate. Natives that may not act on the
    // root, such as delete, move and copy, test for that on their own.
    const auto rel = relativePath.trim();
    outFile = rel.isEmpty() ? rootFolder : rootFolder.getChildFile (rel);
    // By text first (an absolute text replaces the root), then where the kernel would land:
    // a link inside the workspace must not lead out of it.
    if ((outFile == rootFolder || WS::isBelow (outFile, rootFolder)) && korvo::paths::isInsideRoot (rootFolder, outFile))
    {
        // An optional hook that runs between the check by name and the caller's own opening of the
        // file, with the relative path as sent.
        if (afterPathPassedGate != nullptr)
            afterPathPassedGate (relativePath);
        return true;
    }
    outError = "path escapes workspace root";
    return false;
}

// On false the reply has already gone out, so the caller must just return and not reply again. It
// knows nothing of a native's completion; natives that have one call resolveWorkspaceFile and
// complete the call themselves.
bool AIChatWindow::ChatWebView::resolveOrRefuse (const juce::String& id, const juce::String& root, const juce::String& relativePath, juce::File& out)
{
    juce::String error;
    if (! resolveWorkspaceFile (root, relativePath, out, error))
    {
        rpcReply (id, false, error);
        return false;
    }
    // A name listed with U+FFFD for bytes that are not UTF-8 is not the file's own: said so,
    // rather than "not found" or a new file beside it under the name shown.
    struct stat st {};
    // lstat does not follow, so a link leading nowhere still counts as an entry. A file whose real
    // name contains U+FFFD is found here and goes through.
    if (relativePath.containsChar ((juce::juce_wchar) 0xFFFD) && ::lstat (out.getFullPathName().toRawUTF8(), &st) != 0)
    {
        rpcReply (id, false, "no entry has this name as written: " + relativePath + " -- if it is a listed entry with U+FFFD, "
                             + WS::unreachableNameText);
        return false;
    }
    return true;
}

bool AIChatWindow::ChatWebView::canRevealPath (const juce::File& file) const
{
    // A folder is judged by itself, anything else by the folder holding it, so a file directly in
    // a granted folder can be shown. For "/home/u/p/a.txt" the folder tested is "/home/u/p"; the
    // file need not exist.
    if (file.isDirectory())
        return isAllowedWorkspaceRoot (file);
    const auto text = file.getFullPathName();
    return isAllowedWorkspaceRoot (juce::File (text.upToLastOccurrenceOf ("/", false, false)));
}

void AIChatWindow::ChatWebView::loadWorkspaceRoots()
{
    // A list of folder paths: one level deep, and far below the bound.
    constexpr korvo::safeio::Limits limits { 1024 * 1024, 2 };
    // Adds to workspaceRoots what the setting holds. Entries that are not folders at present are
    // passed over here but stay in the setting until the list is stored again, as
    // onWorkspaceFolderPicked does.
    const auto stored = setting ("aiChatWorkspaceRoots");
    juce::var list;
    juce::String error;
    if (stored.trim().isNotEmpty() && ! korvo::safeio::parseBoundedJson (stored, list, error, limits))
        korvo::logLine ("[AIChat] the granted folders (aiChatWorkspaceRoots) cannot be read, none is granted: " + error);
    // Covers a blank setting, text that could not be parsed and valid JSON of another shape: in
    // each case nothing is granted.
    if (! list.isArray())
        return;
    for (const auto& item : *list.getArray())
    {
        const auto text = item.toString();
        // An empty text would resolve to the working directory in userPath and grant that.
        if (text.isEmpty())
            continue;
        const auto folder = userPath (text);
        if (! folder.isDirectory())
            continue;
        // Compared by real path, so that a folder stored under two spellings, one through a link,
        // is granted once. The spelling met first is the one kept.
        const auto real = WS::realPathText (folder);
        bool known = false;
        for (const auto& r : workspaceRoots)
            known = known || WS::realPathText (r) == real;
        if (! known)
            workspaceRoots.add (folder);
    }
}

// Adds the chosen folder to the grants unless its real path is among them, then stores the whole
// list. The list is stored even when nothing was added, which brings the setting in line with the
// grants in memory.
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
    // When a writer is set it takes the place of the settings file completely.
    if (writeSetting != nullptr)
    {
        writeSetting (key, value);
        return;
    }
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        // An empty value removes the key instead of storing an empty text.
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
    // The expected form is "/wsfile/", the root in base64url, a slash, then the percent-encoded
    // relative path. "/wsfile/L2hvbWUvdS9w/src/a%20b.css?v=2" names "src/a b.css" in "/home/u/p".
    // Another form gives nullopt, as does a file the gate refuses.
    if (! path.startsWith ("/wsfile/"))
        return std::nullopt;
    // The query is cut off before decoding, so an encoded question mark (%3F) in a file name
    // survives.
    const auto rest = path.substring (8).upToFirstOccurrenceOf ("?", false, false);
    if (! rest.containsChar ('/'))
        return std::nullopt;
    // The base64url alphabet has no slash, so the first one surely ends the root.
    const auto token = rest.upToFirstOccurrenceOf ("/", false, false);
    const auto encoded = rest.fromFirstOccurrenceOf ("/", false, false);
    if (token.isEmpty() || encoded.isEmpty())
        return std::nullopt;
    const auto root = WebViewAssets::base64UrlDecode (token);

    // Decoded as bytes and read as UTF-8 only at the end, since one character may be spread over
    // several escapes: "%C3%A9" is two bytes and one letter.
    juce::MemoryOutputStream bytes;
    const auto* s = encoded.toRawUTF8();
    for (size_t i = 0; s[i] != 0; ++i)
    {
        const auto hex = [] (char c) { return juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) c); };
        // The tests for 0 come before the digits are read, so a % at the end of the text does not
        // look past it. A % without two hex digits is kept as written: "100%" stays "100%".
        if (s[i] == '%' && s[i + 1] != 0 && s[i + 2] != 0 && hex (s[i + 1]) >= 0 && hex (s[i + 2]) >= 0)
        {
            bytes.writeByte ((char) (hex (s[i + 1]) * 16 + hex (s[i + 2])));
            // The loop's own step skips the %, this one the two digits. What an escape decodes to
            // is not decoded again, so "%2541" ends as "%41".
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
    // The gate gets the decoded text, so "%2e%2e" is refused like "..".
    if (! resolveWorkspaceFile (root, relative, file, error))
        return std::nullopt;
    const auto at = WS::openRoot (workspaceRoots, userPath (root))->locate (relative.trim(), true);
    // locate was asked to follow the last link, so with O_NOFOLLOW a link put there since makes
    // the open fail. O_NONBLOCK keeps a named pipe from holding the call until a writer comes, and
    // O_CLOEXEC keeps the descriptor from commands the player starts. An empty name, having no
    // entry to open, is not opened.
    const C::Fd opened (at.ok() && ! at.name.empty() ? ::openat (at.folder.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
    struct stat st {};
    // Type and size are asked of the open descriptor, so they belong to the very file that is
    // read. Folders, pipes and devices are not served, nor is a file above 209715200 bytes (200
    // MiB).
    if (! opened || ::fstat (opened.get(), &st) != 0 || ! S_ISREG (st.st_mode) || st.st_size > 209715200)
        return std::nullopt;
    auto resource = WebViewAssets::loadFileResource (C::throughFd (opened.get()));
    if (resource)
    {
        // The type comes from the name asked for, since the resource was loaded through a
        // descriptor and not by that name. substring (1) drops the dot of the extension.
        resource->mimeType = WebViewAssets::mimeTypeForExtension (file.getFileExtension().substring (1).toLowerCase());
        resource->file = file;
    }
    return resource;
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
    const auto confined = WS::openRoot (workspaceRoots, root);
    // Bounds the reply, and also the walk itself: a link leading back up inside the root is
    // entered again under a longer path, which adds entries until this is reached.
    constexpr int maxEntries = 2000;
    juce::Array<juce::var> entries;
    bool truncated = false;
    // Each folder is found again from the root as it is entered: a linked folder is listed but
    // entered only when it stays inside the root, also when the link was put in meanwhile.
    std::deque<juce::File> queue { folder };
    const bool recursive = CA::flag (args, 3);
    while (! queue.empty() && ! truncated)
    {
        // Taken from the front while subfolders are added at the back, so the walk is breadth
        // first: when the list is cut, the levels near the start are there and the deep ones are
        // missing.
        const auto next = queue.front();
        queue.pop_front();
        const auto relative = WS::relativeIn (root, next);
        const auto at = relative ? confined->locate (*relative, true) : C::Entry();
        // Errors are reported for the folder asked for. A subfolder that can no longer be opened,
        // or now leads outside, stays in the list with nothing below it.
        if (next == folder && at.outcome == C::Entry::Outcome::escapes)
            return rpcReply (id, false, WS::escapesText);
        const auto opened = at.ok() ? C::openFolder (at) : C::Fd();
        std::vector<std::string> names;
        if (opened)
            C::names (opened.get(), names);
        if (next == folder && ! opened)
            return rpcReply (id, false, "not a directory: " + folder.getFullPathName());
        for (const auto& name : names)
        {
            const auto child = next.getChildFile (WS::shownName (name));
            const auto childPath = child.getRelativePathFrom (root).replaceCharacter ('\\', '/');
            struct stat st {};
            const bool isFolder = WS::statEntry (*confined, opened.get(), name, childPath, st) && S_ISDIR (st.st_mode);
            // Skipped folders are left out of a recursive listing altogether, while a plain
            // listing still shows them.
            if (recursive && isFolder && AIChatWindowScaffold::isSkippedFolderName (child.getFileName()))
                continue;
            // Tested before adding, so the list is called truncated only when a 2001st entry
            // exists; a folder with exactly 2000 is complete.
            if (entries.size() >= maxEntries)
            {
                truncated = true;
                break;
            }
            entries.add (WS::entryVar (*confined, opened.get(), name, childPath));
            // A folder whose shown name is not its real one is listed but not entered, because the
            // path built from the shown name would not lead to it.
            if (recursive && isFolder && WS::reachableName (name))
                queue.push_back (child);
        }
        if (! recursive)
            break;
    }
    // `truncated` tells the page that entries are missing, so that it does not take an absent name
    // for an absent file.
    rpcReply (id, true, CA::object ({ { "entries", entries }, { "truncated", truncated } }));
}

void AIChatWindow::ChatWebView::searchCode (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    juce::var options;
    // The model writes these: nested past any use, they are no options (the parser would run
    // out of stack).
    if (juce::String unread; ! korvo::safeio::parseJson (CA::text (args, 2), options, unread) || options.getDynamicObject() == nullptr)
        options = juce::var (new juce::DynamicObject());
    const auto text = [&options] (const char* key) { return options[key].toString(); };
    // Only a JSON true counts; the text "true" or the number 1 is false.
    const auto flag = [&options] (const char* key) { return options[key].isBool() && (bool) options[key]; };
    const auto number = [&options] (const char* key, int fallback)
    {
        const auto& v = options[key];
        // Limited as a double before the cast, since converting a double outside the range of int
        // is undefined. A headLimit of 5e12 becomes 1000000000 here and 200 at its own limit
        // below. A value that is not a number gives the fallback.
        return (v.isInt() || v.isInt64() || v.isDouble()) ? (int) juce::jlimit (-1.0e9, 1.0e9, (double) v) : fallback;
    };

    korvo::workspace::SearchRequest r;
    const auto query = text ("query");
    r.caseSensitive = flag ("caseSensitive");
    // For a search that ignores case the plain query is lowered here. The expression below is
    // compiled from the query as written, because lowering would change its meaning: \S would
    // become \s.
    r.query = r.caseSensitive ? query : query.toLowerCase();
    r.contextLines = juce::jlimit (0, 5, number ("contextLines", 0));
    const auto mode = text ("output_mode");
    // Modes that answer with files or counts look at up to 2000 matches and ignore headLimit.
    // Otherwise headLimit is held between 1 and 200, with 40 when absent: 0 becomes 1 and 500
    // becomes 200.
    r.matchLimit = (mode == "files_with_matches" || mode == "count" || mode == "files") ? 2000 : juce::jlimit (1, 200, number ("headLimit", 40));

    // Unreadable options were replaced by an empty object above, so they end here as well, with
    // this reply.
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
        // The file filter ignores letter case whatever caseSensitive says; that option is for the
        // query.
        r.fileFilter = korvo::workspace::Pattern::compile (glob, true, error);
        if (r.fileFilter == nullptr)
        {
            rpcReply (id, false, "invalid glob filter");
            return;
        }
    }
    juce::File target;
    if (! resolveWorkspaceFile (CA::text (args, 1), text ("path"), target, error))
    {
        rpcReply (id, false, error);
        return;
    }
    const auto rootFolder = userPath (CA::text (args, 1));
    r.root = openConfined (rootFolder);
    // The target is handed over relative to the root, with an empty text for the whole root,
    // because the search works from the opened root and not from an absolute path.
    r.target = target == rootFolder ? juce::String() : target.getRelativePathFrom (rootFolder).replaceCharacter ('\\', '/');
    // Shared by the search thread and the cancel entry, so it stays valid whichever of the two is
    // gone first, and also when the view is closed.
    auto stop = std::make_shared<std::atomic<bool>> (false);
    r.shouldStop = [stop] { return stop->load(); };

    juce::Component::SafePointer<ChatWebView> safeThis (this);
    try
    {
        // The request is copied into the thread, which touches nothing of the view. `safeThis` is
        // only carried along and is looked at on the message thread, where components are deleted.
        std::thread ([r, id, safeThis]
        {
            const auto reply = korvo::workspace::runSearch (r);
            juce::MessageManager::callAsync ([safeThis, id, reply]
            {
                if (safeThis == nullptr)
                    return;
                // A void result is how the search says that it was stopped; the call still gets an
                // answer.
                if (reply.isVoid())
                    safeThis->rpcReply (id, false, "search stopped before it finished");
                else
                    safeThis->rpcReply (id, true, reply);
            });
        }).detach();
        // Entered after the thread has started, so that a failed start leaves no entry for a
        // search that does not run. Without an id the page has nothing to cancel by.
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
namespace
{
// What one streamed read hands back. When `opened` is false the other fields say nothing, and when
// `stopped` is true the content is not to be used. `endLine` is the last line taken, 0 when there
// was none.
struct LineRange
{
    bool opened = false, stopped = false, truncated = false;
    juce::String content;
    juce::int64 endLine = 0;
};

// Lines `asked` to `askedEnd` (to the end when below 1) of a file read as a stream: at most 2000
// lines or about maxChars characters. Lines up to LF, CR LF or CR; a line longer than a reply
// could hold is cut. `stop` is looked at as the bytes pass.
LineRange readLineRange (const juce::File& file, juce::int64 asked, juce::int64 askedEnd, int maxChars, const std::atomic<bool>& stop)
{
    LineRange r;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return r;
    r.opened = true;
    // Read a block at a time and scanned for line ends: a multi-gigabyte file passes in seconds.
    std::vector<char> block (1 << 16);
    int length = 0, at = 0;
    // Not a plain test: when the block is used up it loads the next one and moves `at` back to 0.
    // After it returns false there is at least one byte at `at`. A read error counts as the end.
    const auto atEnd = [&]
    {
        if (at < length)
            return false;
        at = 0;
        length = juce::jmax (0, in.read (block.data(), (int) block.size()));
        return length == 0;
    };
    // In bytes, four for each character because a UTF-8 character takes at most four: 262144
    // characters give 1048576 bytes.
    const auto lineCap = 4 * (size_t) maxChars;
    const auto readLine = [&]
    {
        std::string line;
        while (! atEnd())
        {
            // Looked at once per block or line break, so at most 65536 bytes are scanned after a
            // stop.
            if (stop.load())
            {
                r.stopped = true;
                break;
            }
            const auto* begin = block.data() + at;
            const auto* end = block.data() + length;
            const auto* brk = std::find_if (begin, end, [] (char c) { return c == '\n' || c == '\r'; });
            // Appends only what still fits under the cap, while the bytes beyond it are scanned
            // and dropped. A file without line breaks therefore takes time but no more memory than
            // the cap.
            line.append (begin, juce::jmin ((size_t) (brk - begin), lineCap - juce::jmin (lineCap, line.size())));
            at = (int) (brk - block.data());
            // No break in the rest of this block: the line goes on in the next one, which atEnd
            // loads.
            if (brk == end)
                continue;
            ++at;
            // A CR may be the last byte of a block with its LF first in the next, so atEnd has to
            // run before the LF is looked at. *brk is read before that call, as loading a block
            // overwrites what it points to.
            if (*brk == '\r' && ! atEnd() && block[(size_t) at] == '\n')
                ++at;
            break;
        }
        return juce::String::fromUTF8 (line.data(), (int) line.size());
    };
    juce::StringArray taken;
    juce::int64 number = 0, chars = 0;
    // A last line without a break still counts, while a file ending in a break has no empty line
    // after it.
    while (! atEnd())
    {
        const auto line = readLine();
        if (r.stopped)
            break;
        ++number;
        if (number < asked)
            continue;
        if (askedEnd >= 1 && number > askedEnd)
        {
            r.truncated = true;
            break;
        }
        taken.add (line);
        // The 1 stands for the line break that joinIntoString puts back.
        chars += line.length() + 1;
        r.endLine = number;
        // Tested after the line was added, so the content may pass maxChars by part of that line,
        // but at least one line of the range is delivered.
        if (taken.size() >= 2000 || chars >= maxChars)
        {
            r.truncated = ! atEnd();
            break;
        }
    }
    r.content = taken.joinIntoString ("\n");
    return r;
}
} // namespace

void AIChatWindow::ChatWebView::fsRead (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    juce::File shown;
    if (! resolveOrRefuse (id, CA::text (args, 1), CA::text (args, 2), shown))
        return;
    // Trimmed as in the gate, so that both look at the same name.
    const auto at = WS::openRoot (workspaceRoots, userPath (CA::text (args, 1)))->locate (CA::text (args, 2).trim(), true);
    if (at.outcome == C::Entry::Outcome::escapes)
        return rpcReply (id, false, WS::escapesText);
    // Read from the file opened here, not again by name.
    C::Fd opened (at.ok() && ! at.name.empty() ? ::openat (at.folder.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
    struct stat st {};
    // The check is made on the open descriptor. A folder, pipe or device gets the same reply as a
    // missing file.
    if (! opened || ::fstat (opened.get(), &st) != 0 || ! S_ISREG (st.st_mode))
    {
        rpcReply (id, false, "file not found: " + shown.getFullPathName());
        return;
    }
    const auto file = C::throughFd (opened.get());
    constexpr int maxChars = 262144;
    constexpr juce::int64 inMemoryBytes = 1536000;
    const auto size = juce::jmax ((juce::int64) 0, (juce::int64) st.st_size);
    // An integer as the start line asks for a range; otherwise the file is read from its beginning
    // and the end line is ignored.
    const bool ranged = args.size() > 3 && WS::isInteger (args[3]);
    // The defaults are the reply for an unranged read: startLine 1, and 0 for endLine and
    // totalLines because no lines are counted.
    juce::int64 startLine = 1, endLine = 0, totalLines = 0, asked = 1, askedEnd = 0;
    juce::String content;
    bool truncated = false;
    bool hasNul = false;

    if (! ranged)
    {
        // The extra one lets a longer text show itself: 262144 ASCII characters fit, while 262145
        // come out above the limit and are cut and marked truncated.
        const auto text = korvo::workspace::readTextPrefix (file, maxChars + 1, hasNul);
        truncated = text.length() > maxChars;
        content = truncated ? text.substring (0, maxChars) : text;
    }
    else
    {
        asked = juce::jmax ((juce::int64) 1, (juce::int64) args[3]);
        // An end line that is missing or no integer becomes 0, which like any value below 1 means
        // up to the end of the file.
        askedEnd = args.size() > 4 && WS::isInteger (args[4]) ? (juce::int64) args[4] : 0;
        startLine = asked;
        if (size <= inMemoryBytes)
        {
            // A file of at most 1536000 bytes is split completely, so here the total number of
            // lines is known and reported.
            const auto lines = korvo::workspace::splitLines (korvo::workspace::readTextPrefix (file, (int) inMemoryBytes + 1, hasNul));
            const auto n = (juce::int64) lines.size();
            totalLines = n;
            // A start past the end is no error: the content is empty, endLine stays 0 and
            // totalLines shows the page how far the file goes.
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
            // A range of a large file is streamed on a thread of its own: a range far into it, or
            // a file without line breaks, takes as long as the file is big (a sparse file a
            // command made can be terabytes), and the player must not stand still meanwhile.
            // Closing the chat ends the read.
            // A call without an id cannot be cancelled by the page: it ends with the window, as
            // what the page's projects started does.
            auto stop = id.isNotEmpty() ? std::make_shared<std::atomic<bool>> (false) : projectBuildsStop;
            // Moved into shared ownership because this method returns while the thread still
            // reads. The thread holds it, so the file is closed when the thread is done, also when
            // the view is gone.
            auto held = std::make_shared<C::Fd> (std::move (opened));
            juce::Component::SafePointer<ChatWebView> safeThis (this);
            try
            {
                std::thread ([held, stop, safeThis, id, shown, asked, askedEnd, startLine, size]
                {
                    const auto reply = readLineRange (C::throughFd (held->get()), asked, askedEnd, maxChars, *stop);
                    juce::MessageManager::callAsync ([safeThis, id, shown, reply, startLine, size]
                    {
                        if (safeThis == nullptr)
                            return;
                        if (! reply.opened)
                            return safeThis->rpcReply (id, false, "cannot open: " + shown.getFullPathName());
                        if (reply.stopped)
                            return safeThis->rpcReply (id, false, "read stopped before it finished");
                        // totalLines is 0 because the stream may end before the file does, so the
                        // number is not known. `size` is the one taken when the file was opened.
                        safeThis->rpcReply (id, true, CA::object ({ { "content", reply.content }, { "truncated", reply.truncated }, { "size", size },
                                                                    { "startLine", startLine }, { "endLine", reply.endLine }, { "totalLines", 0 } }));
                    });
                }).detach();
                if (id.isNotEmpty())
                    toolCancels[id] = [stop] { stop->store (true); };
            }
            catch (const std::system_error&)
            {
                rpcReply (id, false, "the read could not be started (no thread)");
            }
            return;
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
    // The last link is followed, so writing to a link inside the root changes the file it leads to
    // and keeps the link. The second true lets missing parent folders be made.
    const auto at = WS::openRoot (workspaceRoots, userPath (CA::text (args, 1)))->locate (CA::text (args, 2).trim(), true, true);
    if (at.outcome == C::Entry::Outcome::escapes)
        return rpcReply (id, false, WS::escapesText);
    if (! at.ok())
    {
        rpcReply (id, false, "cannot create parent directory for: " + file.getFullPathName());
        return;
    }
    // The text exactly as sent: rewriting its line breaks would change scripts and data files.
    const auto content = CA::text (args, 3);
    const auto* utf8 = content.toRawUTF8();
    juce::String error;
    struct stat st {};
    // The order matters: an empty name and a folder are ruled out before the write, and the size
    // is asked after it. A first fstatat that fails is fine, since it usually means a new file.
    // The `bytes` of the reply are thus what lies on disk, not the length of the text sent.
    if (at.name.empty() || (::fstatat (at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (st.st_mode))
        || ! korvo::safeio::writeFileAtomically (C::throughFd (at.folder.get(), at.name), utf8, std::strlen (utf8), error)
        || ::fstatat (at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    {
        rpcReply (id, false, "write failed: " + file.getFullPathName());
        return;
    }
    rpcReply (id, true, CA::object ({ { "bytes", (juce::int64) st.st_size } }));
}

//==============================================================================
// Delete, move, copy, import.
void AIChatWindow::ChatWebView::fsDelete (const NativeArgs& args)
{
    const auto id = CA::requestId (args);
    juce::File target;
    if (! resolveOrRefuse (id, CA::text (args, 1), CA::text (args, 2), target))
        return;
    // An empty relative path resolves to the root, so without this a call that lacks its path
    // would aim at the whole workspace.
    if (target == userPath (CA::text (args, 1)))
    {
        rpcReply (id, false, "refusing to delete the workspace root itself");
        return;
    }
    // The last name is not followed: what gets removed is the entry itself, not what a link leads
    // to.
    const auto at = WS::openRoot (workspaceRoots, userPath (CA::text (args, 1)))->locate (CA::text (args, 2).trim(), false);
    if (at.outcome == C::Entry::Outcome::escapes)
        return rpcReply (id, false, WS::escapesText);
    struct stat st {}, led {};
    if (! at.ok() || at.name.empty() || ::fstatat (at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    {
        rpcReply (id, false, "not found: " + target.getFullPathName());
        return;
    }
    const auto failed = "delete failed (directory needs recursive=true): " + target.getFullPathName();
    const bool link = S_ISLNK (st.st_mode);
    // The second fstatat follows the link. A link to a folder thus needs recursive=true like a
    // folder, although only the link goes; a link that leads nowhere is removed without it.
    if ((S_ISDIR (st.st_mode) || (link && ::fstatat (at.folder.get(), at.name.c_str(), &led, 0) == 0 && S_ISDIR (led.st_mode)))
        && ! CA::flag (args, 3))
    {
        rpcReply (id, false, failed);
        return;
    }
    // A link is removed as a link; links met inside are never followed.
    const bool ok = S_ISDIR (st.st_mode) ? C::removeTree (at.folder.get(), at.name) : ::unlinkat (at.folder.get(), at.name.c_str(), 0) == 0;
    if (ok)
        rpcReply (id, true, true);
    else
        rpcReply (id, false, failed);
}

// The success or failure reply of work done on another thread, to be called on the message thread.
// An empty error means success, so work that fails must give a text.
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
        // `done` is captured by copy because the catch below still needs it when no thread could
        // be started. `work` runs away from the message thread and must bring along all it needs
        // instead of using the view.
        std::thread ([view, id, done, work]
        {
            auto result = work();
            juce::MessageManager::callAsync ([view, id, done, result]
            {
                if (view != nullptr)
                    view->replyDeferred (id, result.first, result.second);
                // Outside the test for the view, since the page's call has to be completed even
                // when the view is gone.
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

// Works in two steps. The checks by name run here and give precise refusals; both ends are then
// located from the open root, and the move or copy runs on a thread of its own with those open
// folders.
void AIChatWindow::ChatWebView::moveOrCopy (const NativeArgs& args, Completion done, bool move)
{
    const auto id = CA::requestId (args);
    // Holds `done` by reference, so it may be used only until `done` is moved into runDeferred
    // below.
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
    // exists() follows links and reports one leading nowhere as absent, so the link is asked for
    // separately.
    if (destination.exists() || destination.isSymbolicLink())
        return refuse ("destination exists: " + destination.getFullPathName() + " (delete_file it first, or pick another path)");
    // Copying "a" to "a/b" would keep copying its own result. The second test finds the same case
    // when the destination gets into the source through a link.
    if (source.isDirectory() && (WS::isBelow (destination, source) || korvo::paths::isInsideRoot (source, destination)))
        return refuse ("destination is inside the source: " + destination.getFullPathName());
    const auto confined = WS::openRoot (workspaceRoots, root);
    const auto sourceText = CA::text (args, 2).trim();
    // A move takes a link itself, a copy what it leads to.
    auto from = std::make_shared<C::Entry> (confined->locate (sourceText, ! move));
    // The destination's last name is not followed, and its missing parent folders are made at this
    // point.
    auto to = std::make_shared<C::Entry> (confined->locate (CA::text (args, 3).trim(), false, true));
    if (from->outcome == C::Entry::Outcome::escapes)
        return refuse ("source " + WS::escapesText);
    if (to->outcome == C::Entry::Outcome::escapes)
        return refuse ("destination " + WS::escapesText);
    const auto parent = destination.getParentDirectory();
    if (! to->ok() || to->name.empty())
        return refuse ("cannot create parent directory: " + parent.getFullPathName());

    // A std::function copies what it holds; through the shared pointers its copies use the same
    // open root and folders, which stay open until the work is done.
    WS::runDeferred (this, id, std::move (done), [source, destination, confined, from, to, sourceText, move]() -> std::pair<juce::String, juce::var>
    {
        C::TreeCount count;
        const auto relative = sourceText.toStdString();
        const auto failed = juce::String (move ? "move failed: " : "copy failed: ") + source.getFullPathName() + " -> " + destination.getFullPathName();
        if (! from->ok() || from->name.empty())
            return { failed, {} };
        if (move)
        {
            // Counted before the move, because afterwards nothing is left at the source to count.
            // The numbers go into the reply only; a move has no limit.
            C::countTree (*confined, from->folder.get(), from->name, relative, INT_MAX - 1, count);
            // The destination was free when looked at; what appeared there since is not replaced.
            int r = ::renameat2 (from->folder.get(), from->name.c_str(), to->folder.get(), to->name.c_str(), RENAME_NOREPLACE);
            // EINVAL is how renameat2 says that the file system does not know RENAME_NOREPLACE.
            if (r != 0 && errno == EINVAL)
                r = ::renameat (from->folder.get(), from->name.c_str(), to->folder.get(), to->name.c_str());
            bool ok = r == 0;
            // EXDEV means that the two ends are on different file systems, where a rename is
            // impossible. The source is removed only after the whole copy succeeded, so a failed
            // copy leaves it in place.
            if (! ok && errno == EXDEV)
                ok = C::copyTree (*confined, from->folder.get(), from->name, relative, to->folder.get(), to->name)
                     && C::removeTree (from->folder.get(), from->name);
            if (! ok)
                return { failed, {} };
        }
        else
        {
            // Both limits are tested before the first byte is copied, so a refusal leaves no half
            // copy. A source of exactly 512 MiB is still accepted.
            C::countTree (*confined, from->folder.get(), from->name, relative, WS::copyMaxFiles, count);
            if (count.files > WS::copyMaxFiles)
                return { "too many files (>50000) - copy a narrower folder", {} };
            if (count.bytes > WS::copyMaxBytes)
                return { "source too large (" + WS::mib (count.bytes) + "MB, limit 512MB): " + source.getFullPathName(), {} };
            if (! C::copyTree (*confined, from->folder.get(), from->name, relative, to->folder.get(), to->name))
                return { failed, {} };
        }
        return { {}, CA::object ({ { "files", count.files }, { "bytes", count.bytes } }) };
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
    // The source is a path of its own, not one relative to the workspace, and may lie in a
    // different grant than the destination.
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

    // May be empty when the source changed since the check above; the thread then refuses it.
    const auto sourceRelative = WS::relativeIn (confine, source);
    // Both roots are opened here because the list of grants belongs to the view; the thread gets
    // the opened roots and leaves the view alone.
    const auto sourceRoot = WS::openRoot (workspaceRoots, confine);
    const auto confined = WS::openRoot (workspaceRoots, userPath (CA::text (args, 1)));
    const auto destinationText = CA::text (args, 2).trim();
    WS::runDeferred (this, id, std::move (done), [source, destination, sourceRelative, sourceRoot, confined, destinationText]() -> std::pair<juce::String, juce::var>
    {
        const auto refusedSource = "source is not inside a granted folder - grant its folder via the folder chooser first: " + source.getFullPathName();
        if (! sourceRelative)
            return { refusedSource, {} };
        // Followed to the end, so importing a link imports what it leads to, provided that stays
        // inside its grant.
        const auto from = sourceRoot->locate (*sourceRelative, true);
        if (from.outcome == C::Entry::Outcome::escapes)
            return { refusedSource, {} };
        const auto relative = sourceRelative->toStdString();
        C::TreeCount count;
        // When the source could not be located the counts stay 0 and pass both limits; the call
        // then ends in the "copy failed" reply below.
        if (from.ok())
            C::countTree (*sourceRoot, from.folder.get(), from.name, relative, WS::importMaxFiles, count);
        if (count.files > WS::importMaxFiles)
            return { "too many files (>20000) - import a narrower folder", {} };
        if (count.bytes > WS::importMaxBytes)
            return { "source too large (" + WS::mib (count.bytes) + "MB, limit 64MB): " + source.getFullPathName(), {} };
        // Located only after the source has passed its limits, because this makes the missing
        // parent folders: an import refused for its size leaves none behind.
        const auto to = confined->locate (destinationText, false, true);
        if (to.outcome == C::Entry::Outcome::escapes)
            return { WS::escapesText, {} };
        if (! to.ok() || to.name.empty())
            return { "cannot create parent directory: " + destination.getParentDirectory().getFullPathName(), {} };
        if (! from.ok() || ! C::copyTree (*sourceRoot, from.folder.get(), from.name, relative, to.folder.get(), to.name))
            return { "copy failed: " + source.getFullPathName() + " -> " + destination.getFullPathName(), {} };
        return { {}, CA::object ({ { "files", count.files }, { "bytes", count.bytes }, { "path", destination.getFullPathName() } }) };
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
    // Copied while on the message thread: the filter is called on the transfer's thread, where the
    // map of servers could change under it. A server started later is not reachable for this
    // transfer.
    std::set<int> devPorts;
    for (const auto& [root, slot] : view.getDevServers().getShared()->slots)
        if (slot != nullptr && slot->port > 0)
            devPorts.insert (slot->port);
    return [portTest, devPorts] (const juce::String& address, int port)
    {
        // A public address is accepted on any port. One that is neither public nor loopback is
        // refused, whatever its port.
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
    // Atomic as well as guarded: the transfer and the writing poll it without the lock, and only
    // the last step before the rename needs the two to exclude each other.
    std::atomic<bool> requested { false };
    std::mutex placing;

    void request()
    {
        const std::lock_guard<std::mutex> g (placing);
        requested.store (true);
    }
};

} // namespace aichatws_detail

void AIChatWindow::ChatWebView::cancelTools (const NativeArgs& args)
{
    for (const auto& arg : args)
    {
        // An id without an entry is passed over, so cancelling twice or with an unknown id does
        // nothing.
        const auto it = toolCancels.find (arg.toString());
        if (it == toolCancels.end())
            continue;
        // Taken out of the map before it is called, so that the iterator is no longer in use
        // whatever the handler does to the map.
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
    // Asks for the body as base64, since bytes of a binary file would not survive as text.
    auto options = CA::object ({ { "binary", true } });
    auto stop = std::make_shared<WS::TransferStop>();
    if (id.isNotEmpty())
        toolCancels[id] = [stop] { stop->request(); };
    // Opened before the transfer begins: the file goes to the folder that was the root at the time
    // of the request, even if its path means another one when the body arrives.
    const auto confined = WS::openRoot (workspaceRoots, userPath (CA::text (args, 1)));
    const auto relative = CA::text (args, 2).trim();
    W::fetchUrlAsync (url, options, 0, [safeThis, id, done, target, stop, confined, relative] (bool ok, int status, const juce::String& body, const juce::String& transferError)
    {
        const auto stopped = juce::String ("download ") + W::fetchStoppedError + ": nothing was written";
        juce::String failure;
        juce::var data;
        juce::MemoryBlock bytes;
        // Asked first, because a stopped transfer also comes back as not ok and would otherwise be
        // reported as an HTTP failure.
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
            // The stream writes into `bytes` and gives it its final size on flush, which is why
            // the condition below flushes before it looks at the size.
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
            // Located only now, with missing parents being made, so a transfer that failed or did
            // not decode leaves no new folders.
            const auto at = confined->locate (relative, true, true);
            juce::String writeError;
            // Returning false ends the write before the finished file is put in place.
            const auto fill = [&bytes, &stop] (juce::OutputStream& out)
            {
                return ! stop->requested.load() && out.write (bytes.getData(), bytes.getSize());
            };
            // Handed to the writer as its last step, in place of a plain rename. The flag is
            // tested again under the lock, since a stop may have come after the bytes were
            // written; -1 is what a failed rename returns.
            const auto place = [&stop] (const char* from, const char* to)
            {
                const std::lock_guard<std::mutex> g (stop->placing);
                if (stop->requested.load())
                    return -1;
                return ::rename (from, to);
            };
            struct stat st {};
            // The size on disk is compared with the decoded bytes before success is reported. A
            // failed write is called stopped when a stop was requested, and that text decides
            // whether the new folders are taken back; those go from the deepest up, ending at the
            // first that cannot be removed.
            if (at.outcome == C::Entry::Outcome::escapes)
                failure = WS::escapesText;
            else if (! at.ok() || at.name.empty())
                failure = "cannot create parent directory for: " + target.getFullPathName();
            else if (! korvo::safeio::writeFileAtomicallyStreamed (C::throughFd (at.folder.get(), at.name), fill, writeError, true, place))
                failure = stop->requested.load() ? stopped : "write failed: " + target.getFullPathName();
            else if (::fstatat (at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || (juce::int64) st.st_size != (juce::int64) bytes.getSize())
                failure = "write failed: " + target.getFullPathName();
            else
                data = CA::object ({ { "bytes", (juce::int64) bytes.getSize() }, { "path", target.getFullPathName() } });
            // A stopped download takes back the folders it made, as far as they are still empty.
            if (failure == stopped)
                for (auto m = at.made.rbegin(); m != at.made.rend(); ++m)
                    if (::unlinkat (m->first.get(), m->second.c_str(), AT_REMOVEDIR) != 0)
                        break;
        }
        // The reply needs the view, the completion does not, so `done` runs in either case.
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
    // Entered before the fetch starts, so that a stop can reach it from the beginning.
    if (id.isNotEmpty())
        toolCancels[id] = [stop] { stop->store (true); };
    W::fetchUrlAsync (CA::text (args, 1), {}, 262144, [safeThis, id] (bool ok, int status, const juce::String& body, const juce::String& error)
    {
        juce::MessageManager::callAsync ([safeThis, id, ok, status, body, error]
        {
            if (safeThis == nullptr)
                return;
            // Only an error text makes the call fail. An answer such as HTTP 404 that comes
            // without one is delivered as a result, with `ok`, the status and the body for the
            // page to judge.
            if (error.isNotEmpty())
                safeThis->rpcReply (id, false, error);
            else
                safeThis->rpcReply (id, true, CA::object ({ { "ok", ok }, { "status", status }, { "contentType", juce::String() }, { "body", body } }));
        });
    }, 0, WS::peerFilter (*this), [stop] { return stop->load(); });
}
