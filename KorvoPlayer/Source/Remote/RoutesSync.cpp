#include "Remote/RoutesSync.h"
#include "Library/MusicLibrary.h"
#include "UI/Controls/NotificationManager.h"
#include "Remote/RouteHelpers.h"
#include "Utils/DelayedCall.h"
#include "Utils/LogLine.h"
#include "Utils/PathConfinement.h"
#include "Utils/SafeFileIO.h"
#include "Utils/StringUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <thread>

namespace remote::sync
{
namespace
{
const juce::String outsideRoots { "Path is outside the library folders" };
constexpr int maxTreeDepth = 64;

// ---- the "path" parameter -------------------------------------------------------------------

int sequenceLength (const std::string& s, size_t i)
{
    const auto b0 = (unsigned char) s[i];
    auto cont = [&] (size_t k, unsigned char lo = 0x80, unsigned char hi = 0xbf)
    {
        if (i + k >= s.size())
            return false;
        auto b = (unsigned char) s[i + k];
        return b >= lo && b <= hi;
    };
    if (b0 < 0x80)
        return 1;
    if (b0 >= 0xc2 && b0 <= 0xdf)
        return cont (1) ? 2 : 0;
    if (b0 == 0xe0)
        return cont (1, 0xa0, 0xbf) && cont (2) ? 3 : 0;
    if (b0 == 0xed)
        return cont (1, 0x80, 0x9f) && cont (2) ? 3 : 0;
    if (b0 >= 0xe1 && b0 <= 0xef)
        return cont (1) && cont (2) ? 3 : 0;
    if (b0 == 0xf0)
        return cont (1, 0x90, 0xbf) && cont (2) && cont (3) ? 4 : 0;
    if (b0 >= 0xf1 && b0 <= 0xf3)
        return cont (1) && cont (2) && cont (3) ? 4 : 0;
    if (b0 == 0xf4)
        return cont (1, 0x80, 0x8f) && cont (2) && cont (3) ? 4 : 0;
    return 0;
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The query value's bytes after percent-decoding, before any UTF-8 reading.
bool rawQueryValue (const juce::String& query, const char* name, std::string& out)
{
    const auto q = query.toStdString();
    size_t start = 0;
    while (start <= q.size())
    {
        auto end = q.find ('&', start);
        if (end == std::string::npos)
            end = q.size();
        auto pair = q.substr (start, end - start);
        auto eq = pair.find ('=');
        if (pair.substr (0, eq) == name)
        {
            out.clear();
            const auto v = eq == std::string::npos ? std::string() : pair.substr (eq + 1);
            for (size_t i = 0; i < v.size(); ++i)
            {
                if (v[i] == '%' && i + 2 < v.size() && hexValue (v[i + 1]) >= 0 && hexValue (v[i + 2]) >= 0)
                {
                    out += (char) (hexValue (v[i + 1]) * 16 + hexValue (v[i + 2]));
                    i += 2;
                }
                else
                    out += v[i] == '+' ? ' ' : v[i];
            }
            return true;
        }
        start = end + 1;
    }
    return false;
}

juce::String getRequiredParam (const HttpRequest& request, const char* name)
{
    std::string bytes;
    if (! rawQueryValue (request.query, name, bytes))
        return {};
    if (isWellFormedUtf8 (bytes))
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    juce::String hex;
    for (auto c : bytes)
        hex << juce::String::toHexString ((int) (unsigned char) c).paddedLeft ('0', 2) << " ";
    korvo::logLine ("[LanSync] path param is not valid UTF-8 (" + juce::String ((int) bytes.size()) + " bytes): " + hex);
    std::string fixed;
    for (size_t i = 0; i < bytes.size();)
    {
        if (auto n = sequenceLength (bytes, i); n > 0)
        {
            fixed.append (bytes, i, (size_t) n);
            i += (size_t) n;
        }
        else
        {
            fixed += "\xef\xbf\xbd";
            ++i;
        }
    }
    return juce::String::fromUTF8 (fixed.data(), (int) fixed.size());
}

juce::int64 getInt64Param (const HttpRequest& request, const char* name, juce::int64 fallback)
{
    if (! request.hasQueryParam (name))
        return fallback;
    auto text = request.queryParam (name).toStdString();
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (*digits < '0' || *digits > '9')
        return fallback;
    errno = 0;
    auto v = std::strtoll (p, nullptr, 10);
    return errno == ERANGE ? fallback : (juce::int64) v;
}

// ---- confinement ----------------------------------------------------------------------------

juce::Array<juce::File> resolveSyncRoots (const HttpApiContext& ctx)
{
    auto* library = ctx.library;
    if (library == nullptr)
        return {};
    return resolveOnMessageThread<juce::Array<juce::File>> ([library] { return library->getLibraryFolders(); }, {});
}

bool hasDotDotSegment (const juce::String& path)
{
    for (auto& piece : juce::StringArray::fromTokens (path, "/\\", ""))
        if (piece == "..")
            return true;
    return false;
}

// Real paths, links followed: a link inside a root that leads elsewhere is outside.
bool insideAnyRoot (const juce::Array<juce::File>& roots, const juce::String& path, juce::File& resolved)
{
    for (auto& root : roots)
        if (root.isDirectory() && korvo::paths::isInsideRoot (root, path, &resolved))
            return true;
    return false;
}

bool isWritableSyncPath (const juce::Array<juce::File>& roots, const juce::String& path, juce::File& resolved)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && ! hasDotDotSegment (path)
           && ! path.containsChar (0) && insideAnyRoot (roots, path, resolved);
}

// A file to receive lies strictly inside a root: a root itself would have its part file
// written beside it, in a folder that is not the library's.
bool isUploadTarget (const juce::Array<juce::File>& roots, const juce::String& path, juce::File& resolved)
{
    if (! isWritableSyncPath (roots, path, resolved))
        return false;
    for (auto& root : roots)
        if (auto real = korvo::paths::resolveFollowingLinks (root.getFullPathName()); real && *real == resolved)
            return false;
    return true;
}

bool isReadableSyncPath (const juce::Array<juce::File>& roots, const juce::String& path, juce::File& resolved)
{
    return isWritableSyncPath (roots, path, resolved) && resolved.exists();
}

bool entryInsideRoots (const juce::Array<juce::File>& roots, const juce::File& entry)
{
    juce::File resolved;
    return insideAnyRoot (roots, entry.getFullPathName(), resolved) && resolved.exists();
}

juce::int64 mtimeOf (const struct stat& st)
{
    return (juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Children in the order the file system gives them.
template <typename Fn>
void forEachChild (const juce::File& folder, Fn&& fn)
{
    if (auto* dir = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (auto* e = ::readdir (dir))
        {
            auto name = juce::String::fromUTF8 (e->d_name);
            if (name.startsWithChar ('.'))
                continue;
            fn (name, folder.getChildFile (name));
        }
        ::closedir (dir);
    }
}

void walkFolder (const juce::File& folder, const juce::String& rel, juce::StringArray& ancestors,
                 const std::function<bool (const juce::File&)>& keep, const std::function<void (const FileEntry&)>& onFile)
{
    if (ancestors.size() > maxTreeDepth)
        return;
    forEachChild (folder, [&] (const juce::String& name, const juce::File& child)
    {
        struct stat st {};
        if (::stat (child.getFullPathName().toRawUTF8(), &st) != 0 || (keep && ! keep (child)))
            return;
        const auto childRel = rel.isEmpty() ? name : rel + "/" + name;
        if (S_ISDIR (st.st_mode))
        {
            auto real = korvo::paths::resolveFollowingLinks (child.getFullPathName());
            if (! real || ancestors.contains (real->getFullPathName()))
                return;
            ancestors.add (real->getFullPathName());
            walkFolder (child, childRel, ancestors, keep, onFile);
            ancestors.remove (ancestors.size() - 1);
            return;
        }
        if (! S_ISREG (st.st_mode) || name.endsWith (partSuffix))
            return;
        onFile ({ childRel.replaceCharacter ('\\', '/'), (juce::int64) st.st_size, mtimeOf (st) });
    });
}

// The folder a list or tree request names; false with the answer written when it names none.
bool openReadableFolder (const HttpApiContext& ctx, const HttpRequest& rq, HttpResponse& rs, juce::Array<juce::File>& roots, juce::File& folder)
{
    roots = resolveSyncRoots (ctx);
    if (! isReadableSyncPath (roots, getRequiredParam (rq, "path"), folder))
        return rs.setJson (403, makeErrorResponse (403, outsideRoots)), false;
    if (! folder.isDirectory())
        return rs.setJson (404, makeErrorResponse (404, "Not a directory")), false;
    return true;
}

// ---- upload sessions ------------------------------------------------------------------------

struct UploadSession
{
    juce::int64 expected = -1;
    std::unique_ptr<juce::FileOutputStream> writer;
    juce::File part;
    juce::int64 lastUsedMs = 0;
};

struct UploadTable
{
    std::mutex lock;
    std::map<std::string, UploadSession> sessions; // keyed by the resolved target path
    // Every part file this process created and has not yet seen gone: once the start-up sweep
    // has passed, no other part file can appear below the roots by this player's doing, so the
    // later sweeps look only at these instead of walking the library.
    std::set<std::string> made;
    std::function<juce::int64()> clock;

    juce::int64 now() const { return clock ? clock() : (juce::int64) juce::Time::getMillisecondCounterHiRes(); }

    // Closes sessions left idle and deletes their part files (caller holds the lock).
    void sweep()
    {
        const auto t = now();
        for (auto it = sessions.begin(); it != sessions.end();)
        {
            if (t - it->second.lastUsedMs >= sessionIdleMs)
            {
                it->second.writer.reset();
                if (it->second.part != juce::File())
                    it->second.part.deleteFile();
                it = sessions.erase (it);
            }
            else
                ++it;
        }
    }

    bool holds (const juce::File& part) const
    {
        for (auto& s : sessions)
            if (s.second.writer != nullptr && s.second.part == part)
                return true;
        return false;
    }

    int openCount() const
    {
        int n = 0;
        for (auto& s : sessions)
            n += s.second.writer != nullptr ? 1 : 0;
        return n;
    }
};

UploadTable& uploads()
{
    static UploadTable table;
    return table;
}

using UploadAction = std::function<juce::String (const juce::File& target, const juce::File& part, UploadSession&)>;

void withUploadSession (const HttpApiContext& ctx, const HttpRequest& rq, HttpResponse& rs, const UploadAction& action)
{
    const auto path = getRequiredParam (rq, "path");
    const auto roots = resolveSyncRoots (ctx);
    juce::File target;
    if (! isUploadTarget (roots, path, target))
        return rs.setJson (403, makeErrorResponse (403, outsideRoots));
    const auto part = partFileFor (target);

    auto& table = uploads();
    std::lock_guard<std::mutex> guard (table.lock);
    table.sweep();
    // "/a/b", "//a/b" and "/a/./b" are one file, so one session.
    const auto key = target.getFullPathName().toStdString();
    auto& session = table.sessions[key];
    session.lastUsedMs = table.now();
    auto text = action (target, part, session);
    if (session.expected == -1 && session.writer == nullptr)
        table.sessions.erase (key);
    applyErrorStatusIfNeeded (rs, text);
    rs.body = text.toStdString();
    rs.contentType = "application/json";
}


// ---- the received-files notice --------------------------------------------------------------

struct ReceivedAggregate
{
    std::mutex lock;
    int count = 0;
    juce::int64 bytes = 0;
    juce::uint32 lastMs = 0;
};

ReceivedAggregate& received()
{
    static ReceivedAggregate aggregate;
    return aggregate;
}

// The notice's wait goes with the framework's shutdown, so none is left pending at exit.
struct ReceivedNoticeTimer final : public juce::DeletedAtShutdown
{
    ~ReceivedNoticeTimer() override { clearSingletonInstance(); }
    DelayedCall call;
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (ReceivedNoticeTimer)
};
JUCE_IMPLEMENT_SINGLETON (ReceivedNoticeTimer)

void scheduleReceivedNotification()
{
    auto& timer = ReceivedNoticeTimer::getInstance()->call;
    // One wait at a time: files arriving meanwhile join it.
    if (timer.isWaiting())
        return;
    timer.callAfter (1500, []
    {
        if (HttpApiContext::shuttingDown.load())
            return;
        auto& agg = received();
        int count = 0;
        juce::int64 bytes = 0;
        {
            std::lock_guard<std::mutex> guard (agg.lock);
            if (agg.count == 0)
                return;
            if (juce::Time::getMillisecondCounter() - agg.lastMs <= 1199)
                return scheduleReceivedNotification();
            count = agg.count;
            bytes = agg.bytes;
            agg.count = 0;
            agg.bytes = 0;
        }
        auto message = juce::translate ("ReceivedFilesNotice") + ": " + juce::String (count) + " " + juce::translate ("FilesUnit")
                       + " (" + StringUtil::formatFileSize (bytes) + ")";
        juce::Component* host = nullptr;
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows() && host == nullptr; ++i)
            if (auto* w = juce::TopLevelWindow::getTopLevelWindow (i); w != nullptr && w->isShowing())
                host = w;
        NotificationManager::getInstance().showInAppToast (host, juce::translate ("LibrarySync"), message,
                                                           NotificationToast::Style::Success, {}, {});
    });
}

void notifyFileReceived (juce::int64 bytes)
{
    auto& agg = received();
    {
        std::lock_guard<std::mutex> guard (agg.lock);
        agg.count += 1;
        agg.bytes += bytes;
        agg.lastMs = juce::Time::getMillisecondCounter();
    }
    juce::MessageManager::callAsync ([] { scheduleReceivedNotification(); });
}

// ---- info -----------------------------------------------------------------------------------

juce::String hostName()
{
    char name[256] = {};
    return ::gethostname (name, sizeof (name) - 1) == 0 ? juce::String::fromUTF8 (name) : juce::String ("KorvoPlayer");
}

juce::String buildInfo (MusicLibrary* library)
{
    auto data = routes::object();
    routes::set (data, "deviceName", hostName());
    routes::set (data, "platform", "linux");
    routes::set (data, "version", "1.0.0");
    auto stats = routes::object();
    juce::Array<juce::var> libs;
    if (library != nullptr)
    {
        routes::set (stats, "totalTracks", library->getStats().trackCount);
        for (auto& folder : library->getLibraryFolders())
        {
            auto o = routes::object();
            routes::set (o, "path", folder.getFullPathName());
            routes::set (o, "name", folder.getFileName());
            libs.add (o);
        }
    }
    routes::set (data, "stats", stats);
    routes::set (data, "libraries", libs);
    return makeOkResponse (toJson (data), 50, 0, 0);
}
} // namespace

juce::File partFileFor (const juce::File& target)
{
    return target.getSiblingFile (korvo::safeio::nameWithSuffix (target.getFileName(), partSuffix));
}

bool setModificationTime (const juce::File& file, juce::int64 ms)
{
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT; // the access time stays
    times[1].tv_sec = (time_t) (ms / 1000);
    times[1].tv_nsec = (long) ((ms % 1000) * 1000000);
    return ::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0) == 0;
}

juce::int64 modificationTimeMs (const juce::File& file)
{
    struct stat st {};
    return ::stat (file.getFullPathName().toRawUTF8(), &st) == 0 ? mtimeOf (st) : 0;
}

void walkFiles (const juce::File& folder, const std::function<bool (const juce::File&)>& keep,
                const std::function<void (const FileEntry&)>& onFile)
{
    auto real = korvo::paths::resolveFollowingLinks (folder.getFullPathName());
    if (! real || ! real->isDirectory())
        return;
    juce::StringArray ancestors { real->getFullPathName() };
    walkFolder (folder, {}, ancestors, keep, onFile);
}

void setClockForTests (std::function<juce::int64()> clock)
{
    auto& table = uploads();
    std::lock_guard<std::mutex> guard (table.lock);
    table.clock = std::move (clock);
}

void resetSessionsForTests()
{
    auto& table = uploads();
    std::lock_guard<std::mutex> guard (table.lock);
    for (auto& s : table.sessions)
    {
        s.second.writer.reset();
        if (s.second.part != juce::File())
            s.second.part.deleteFile();
    }
    table.sessions.clear();
    table.made.clear();
}

int openSessionCount()
{
    auto& table = uploads();
    std::lock_guard<std::mutex> guard (table.lock);
    return table.openCount();
}

namespace
{
// With the table's lock held: deletes a part file no open session writes that was last changed
// at least `minAgeMs` ago.
bool removeIfStale (UploadTable& table, const juce::File& part, const struct stat& st, juce::int64 minAgeMs)
{
    if (juce::Time::currentTimeMillis() - mtimeOf (st) < minAgeMs || table.holds (part) || ! part.deleteFile())
        return false;
    korvo::logLine ("[LanSync] removed a stale part file: " + part.getFullPathName());
    return true;
}

bool hasPartSuffix (const char* name)
{
    const auto length = std::strlen (name), suffix = std::strlen (partSuffix);
    return length >= suffix && std::memcmp (name + length - suffix, partSuffix, suffix) == 0;
}

// Part files below `folder` that no open session writes, last changed at least `minAgeMs`
// ago, are deleted. The walk keeps to the tree walk's rules: no hidden entries, no link
// followed, 64 levels at most. `folder` holds no link, so neither does a folder found in it:
// none can come twice on the way down. Most entries are music files, settled by the listing's
// type and name alone (no path built, no stat): a start's walk of a large library costs little
// beside its scan.
int sweepFolder (const juce::File& folder, int depth, juce::int64 minAgeMs, const std::atomic<bool>* stop)
{
    if (depth > maxTreeDepth)
        return 0;
    auto* dir = ::opendir (folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return 0;
    int removed = 0;
    while (auto* e = ::readdir (dir))
    {
        if (stop != nullptr && stop->load())
            break;
        const unsigned char type = e->d_type;
        const bool partName = hasPartSuffix (e->d_name);
        if (e->d_name[0] == '.' || ! (type == DT_DIR || type == DT_UNKNOWN || (type == DT_REG && partName)))
            continue;
        const auto child = folder.getChildFile (juce::String::fromUTF8 (e->d_name));
        struct stat st {};
        if (type != DT_DIR && ::lstat (child.getFullPathName().toRawUTF8(), &st) != 0)
            continue;
        if (type == DT_DIR || S_ISDIR (st.st_mode))
        {
            removed += sweepFolder (child, depth + 1, minAgeMs, stop);
            continue;
        }
        if (! S_ISREG (st.st_mode) || ! partName || juce::Time::currentTimeMillis() - mtimeOf (st) < minAgeMs)
            continue;
        auto& table = uploads();
        std::lock_guard<std::mutex> guard (table.lock);
        if (removeIfStale (table, child, st, minAgeMs))
            ++removed;
    }
    ::closedir (dir);
    return removed;
}

std::atomic<int>& sweepIntervalMs()
{
    static std::atomic<int> ms { 60 * 1000 };
    return ms;
}
} // namespace

int sweepStaleParts (const juce::Array<juce::File>& roots, juce::int64 minAgeMs, const std::atomic<bool>* stop)
{
    {
        auto& table = uploads();
        std::lock_guard<std::mutex> guard (table.lock);
        table.sweep();
    }
    int removed = 0;
    for (auto& root : roots)
    {
        auto real = korvo::paths::resolveFollowingLinks (root.getFullPathName());
        if (! real || ! real->isDirectory())
            continue;
        // Walked by its real path, the one sessions hold their part files by.
        removed += sweepFolder (*real, 1, minAgeMs, stop);
    }
    return removed;
}

int sweepOwnParts (juce::int64 minAgeMs)
{
    auto& table = uploads();
    std::lock_guard<std::mutex> guard (table.lock);
    table.sweep();
    int removed = 0;
    for (auto it = table.made.begin(); it != table.made.end();)
    {
        const juce::File part (juce::String::fromUTF8 (it->c_str()));
        struct stat st {};
        if (::lstat (it->c_str(), &st) != 0 || ! S_ISREG (st.st_mode))
        {
            it = table.made.erase (it); // committed, aborted or deleted
            continue;
        }
        if (! removeIfStale (table, part, st, minAgeMs))
        {
            ++it;
            continue;
        }
        ++removed;
        it = table.made.erase (it);
    }
    return removed;
}

void setSweepIntervalForTests (int ms)
{
    sweepIntervalMs() = ms > 0 ? ms : 60 * 1000;
}

namespace
{
class PartSweeper
{
public:
    explicit PartSweeper (const HttpApiContext& context) : ctx (context), thread ([this] { run(); }) {}

    ~PartSweeper()
    {
        stopping = true;
        wake.signal();
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> passes { 0 };

private:
    void run()
    {
        // No session outlives the process that opened it, so at start a part file is stale once
        // it has rested a minute (a younger one may be a download this player is writing).
        // After that first walk of the library, a part file can only appear there through an
        // upload of this process, and the later passes look at those alone.
        sweepStaleParts (resolveSyncRoots (ctx), startSweepMinAgeMs, &stopping);
        passes += 1;
        while (! stopping && ! wake.wait (sweepIntervalMs().load()))
        {
            if (stopping)
                break;
            sweepOwnParts (sessionIdleMs);
            passes += 1;
        }
    }

    HttpApiContext ctx;
    std::atomic<bool> stopping { false };
    juce::WaitableEvent wake;
    std::thread thread;
};

std::mutex& sweepersLock()
{
    static std::mutex m;
    return m;
}

std::map<const void*, std::unique_ptr<PartSweeper>>& sweepers()
{
    static std::map<const void*, std::unique_ptr<PartSweeper>> all;
    return all;
}
} // namespace

void startSweeper (const void* server, const HttpApiContext& context)
{
    stopSweeper (server);
    auto sweeper = std::make_unique<PartSweeper> (context);
    const std::lock_guard<std::mutex> guard (sweepersLock());
    sweepers()[server] = std::move (sweeper);
}

void stopSweeper (const void* server)
{
    std::unique_ptr<PartSweeper> gone;
    {
        const std::lock_guard<std::mutex> guard (sweepersLock());
        auto it = sweepers().find (server);
        if (it == sweepers().end())
            return;
        gone = std::move (it->second);
        sweepers().erase (it);
    }
    gone.reset(); // joined outside the lock
}

int sweepPasses (const void* server)
{
    const std::lock_guard<std::mutex> guard (sweepersLock());
    auto it = sweepers().find (server);
    return it != sweepers().end() ? it->second->passes.load() : 0;
}

bool isWellFormedUtf8 (const std::string& bytes)
{
    for (size_t i = 0; i < bytes.size();)
    {
        auto n = sequenceLength (bytes, i);
        if (n == 0)
            return false;
        i += (size_t) n;
    }
    return true;
}
} // namespace remote::sync

namespace remote
{
void registerSyncRoutes (RouteTable& table, const HttpApiContext& context)
{
    using namespace remote::sync;
    const auto ctx = context;

    table.add ("GET", "/api/v1/sync/info", [ctx] (HttpRequest&, HttpResponse& rs)
    {
        auto* library = ctx.library;
        // A message thread that does not answer in time gives an empty 200, which a peer's
        // envelope check turns down; the library is read nowhere else.
        rs.setJson (200, resolveOnMessageThread<juce::String> ([library] { return buildInfo (library); }, {}));
    });

    table.add ("GET", "/api/v1/sync/list", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::Array<juce::File> roots;
        juce::File folder;
        if (! openReadableFolder (ctx, rq, rs, roots, folder))
            return;
        juce::Array<juce::var> entries;
        forEachChild (folder, [&] (const juce::String& name, const juce::File& child)
        {
            struct stat st {};
            if (::stat (child.getFullPathName().toRawUTF8(), &st) != 0 || ! entryInsideRoots (roots, child))
                return;
            const bool dir = S_ISDIR (st.st_mode);
            auto o = routes::object();
            routes::set (o, "name", name);
            routes::set (o, "dir", dir);
            routes::set (o, "size", dir ? (juce::int64) 0 : (juce::int64) st.st_size);
            routes::set (o, "mtime", mtimeOf (st));
            entries.add (o);
        });
        rs.setJson (200, routes::ok (entries));
    });

    table.add ("GET", "/api/v1/sync/tree", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::Array<juce::File> roots;
        juce::File folder;
        if (! openReadableFolder (ctx, rq, rs, roots, folder))
            return;
        juce::Array<juce::var> entries;
        walkFiles (folder, [&roots] (const juce::File& child) { return entryInsideRoots (roots, child); },
                   [&entries] (const FileEntry& f)
                   {
                       auto o = routes::object();
                       routes::set (o, "rel", f.rel);
                       routes::set (o, "size", f.size);
                       routes::set (o, "mtime", f.mtime);
                       entries.add (o);
                   });
        rs.setJson (200, routes::ok (entries));
    });

    table.add ("GET", "/api/v1/sync/download", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        const auto roots = resolveSyncRoots (ctx);
        juce::File file;
        if (! isReadableSyncPath (roots, getRequiredParam (rq, "path"), file))
            return rs.setJson (403, makeErrorResponse (403, outsideRoots));
        if (! file.existsAsFile())
            return rs.setJson (404, makeErrorResponse (404, "File not found"));
        rs.file = file;
        rs.fileOffset = 0;
        rs.fileLength = file.getSize();
        rs.contentType = "application/octet-stream";
        rs.setHeader ("Accept-Ranges", "bytes");
    });

    table.add ("POST", "/api/v1/sync/mkdir", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        juce::String error;
        juce::String path;
        if (parseBodyObject (juce::String::fromUTF8 (rq.body.data(), (int) rq.body.size()), body, error))
            path = body.getProperty ("path", {}).toString();
        const auto roots = resolveSyncRoots (ctx);
        juce::File folder;
        if (! isWritableSyncPath (roots, path, folder))
            return rs.setJson (403, makeErrorResponse (403, outsideRoots));
        if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
            return rs.setJson (500, makeErrorResponse (500, "Failed to create directory"));
        auto data = routes::object();
        rs.setJson (200, routes::ok (routes::set (data, "created", true)));
    });

    table.add ("POST", "/api/v1/sync/upload/begin", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        const auto size = getInt64Param (rq, "size", -1);
        withUploadSession (ctx, rq, rs, [size] (const juce::File&, const juce::File& part, UploadSession& session) -> juce::String
        {
            auto& table = uploads();
            // Without a size nothing would bound the chunks.
            if (size < 0)
                return makeErrorResponse (400, "The upload's size is required");
            if (session.writer == nullptr && table.openCount() >= maxOpenSessions)
                return makeErrorResponse (503, "Too many uploads in progress; try again later");
            auto folder = part.getParentDirectory();
            auto existing = folder;
            while (! existing.isDirectory() && existing.getParentDirectory() != existing)
                existing = existing.getParentDirectory();
            if (size > existing.getBytesFreeOnVolume())
                return makeErrorResponse (507, "Not enough disk space for the upload");
            if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
                return makeErrorResponse (500, "Failed to create target directory");
            session.writer.reset();
            part.deleteFile();
            table.made.insert (part.getFullPathName().toStdString());
            auto writer = std::make_unique<juce::FileOutputStream> (part, 32768);
            session.part = part;
            if (! writer->openedOk())
            {
                part.deleteFile();
                return makeErrorResponse (500, "Failed to create part file");
            }
            session.writer = std::move (writer);
            session.expected = size;
            auto data = routes::object();
            return routes::ok (routes::set (data, "started", true));
        });
    });

    table.add ("POST", "/api/v1/sync/upload/chunk", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        const auto offset = getInt64Param (rq, "offset", -1);
        const auto& chunk = rq.body;
        withUploadSession (ctx, rq, rs, [offset, &chunk] (const juce::File&, const juce::File&, UploadSession& session) -> juce::String
        {
            if (session.writer == nullptr)
                return makeErrorResponse (409, "No upload session; call begin first");
            const auto position = session.writer->getPosition();
            if (position != offset)
                return makeErrorResponse (409, "Offset mismatch; restart the transfer");
            // A peer may not grow a file past what it announced.
            if (position + (juce::int64) chunk.size() > session.expected)
                return makeErrorResponse (409, "Chunk goes past the announced size");
            auto data = routes::object();
            if (chunk.empty())
                return routes::ok (routes::set (data, "appended", 0));
            if (! session.writer->write (chunk.data(), chunk.size()) || session.writer->getStatus().failed())
            {
                session.writer.reset();
                return makeErrorResponse (500, "Failed to append chunk");
            }
            return routes::ok (routes::set (data, "appended", (juce::int64) chunk.size()));
        });
    }, maxChunkBytes);

    table.add ("POST", "/api/v1/sync/upload/commit", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        const auto mtime = getInt64Param (rq, "mtime", 0);
        withUploadSession (ctx, rq, rs, [mtime] (const juce::File& target, const juce::File& part, UploadSession& session) -> juce::String
        {
            if (session.writer == nullptr)
                return makeErrorResponse (409, "No upload session; call begin first");
            session.writer->flush();
            const auto position = session.writer->getPosition();
            const bool failed = session.writer->getStatus().failed();
            session.writer.reset();
            if (failed || position != session.expected)
                return makeErrorResponse (409, "Size mismatch: expected " + juce::String (session.expected) + " bytes, got "
                                                   + juce::String (position));
            if (::rename (part.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
                return makeErrorResponse (500, "Failed to move part file into place");
            if (mtime > 0)
                setModificationTime (target, mtime);
            session.expected = -1;
            session.part = juce::File();
            notifyFileReceived (juce::jmax ((juce::int64) 0, target.getSize()));
            auto data = routes::object();
            return routes::ok (routes::set (data, "committed", true));
        });
    });

    table.add ("POST", "/api/v1/sync/upload/abort", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        withUploadSession (ctx, rq, rs, [] (const juce::File&, const juce::File& part, UploadSession& session) -> juce::String
        {
            session.writer.reset();
            part.deleteFile();
            session.expected = -1;
            session.part = juce::File();
            auto data = routes::object();
            return routes::ok (routes::set (data, "aborted", true));
        });
    });
}
} // namespace remote
