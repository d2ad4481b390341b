/*
 * Turns raw inotify events for a folder tree into one report per path once that path has been
 * quiet for the latency. start() sets a watch on each folder it can reach and then hands the Impl
 * to its own thread, which polls the inotify descriptor and a wake descriptor. Events are mapped
 * from watch number to folder path, gathered in a map of pending paths and flushed from there to
 * the callback. Overflows and names that are not UTF-8 skip that map and are reported at once.
 * shutdown() wakes the thread, which drains what is left before it is joined.
 */
#include "Platform/FolderWatcher.h"

#include "Utils/StringUtil.h"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvo::platform
{
namespace
{
// IN_MODIFY restarts the quiet wait while a file is still being written. IN_ONLYDIR makes adding
// the watch fail when the path stopped being a folder after it was checked.
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO
                               | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string lastComponent (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

bool isUtf8 (const char* name)
{
    return juce::CharPointer_UTF8::isValidString (name, (int) std::strlen (name));
}

} // namespace

struct FolderWatcher::Impl
{
    using Clock = std::chrono::steady_clock;

    // The latest state of one path. Later events overwrite it, so a file created and deleted
    // within the latency gives a single report with exists false.
    struct Pending
    {
        bool exists = true;
        bool isFolder = false;
        Clock::time_point last;
    };

    int inotifyFd = -1;
    // An eventfd polled beside inotify: writing to it is what ends a poll that has no timeout.
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> running { false };
    std::string rootPath;
    Callback callback;
    int latencyMs = 1000;

    // Guards folderOfWatch, which the watcher thread changes while getNumWatchedFolders() reads it
    // from another thread.
    mutable std::mutex watchMutex;
    std::unordered_map<int, std::string> folderOfWatch;

    std::map<std::string, Pending> pending; // watcher thread only
    bool warnedNoSpace = false;

    ~Impl() { shutdown(); }

    void shutdown()
    {
        // The thread is joined before the descriptors are closed, because it polls and reads them
        // until it ends. A second call finds nothing to join and both descriptors at -1, so the
        // destructor can run this again after stop().
        if (thread.joinable())
        {
            const uint64_t one = 1;
            [[maybe_unused]] auto r = ::write (wakeFd, &one, sizeof (one));
            thread.join();
        }

        running = false;

        if (inotifyFd >= 0) ::close (inotifyFd);
        if (wakeFd >= 0) ::close (wakeFd);
        inotifyFd = wakeFd = -1;

        std::lock_guard<std::mutex> lock (watchMutex);
        folderOfWatch.clear();
        pending.clear();
    }

    // Watches `dir` and every folder below it. Files found in folders that appeared after the
    // parent's watch was set are reported, since their own creation events were never seen.
    void addWatchesRecursive (const std::string& dir, bool reportFiles)
    {
        // stat follows symbolic links, so a link back to a parent folder would keep this walk
        // going for ever. Device and inode tell a folder already visited, whatever path led to it.
        std::set<std::pair<dev_t, ino_t>> visited;
        std::vector<std::string> stack { dir };

        while (! stack.empty())
        {
            auto current = std::move (stack.back());
            stack.pop_back();

            struct stat st {};
            if (::stat (current.c_str(), &st) != 0 || ! S_ISDIR (st.st_mode))
                continue;
            if (! visited.insert ({ st.st_dev, st.st_ino }).second)
                continue;

            // The watch is set before the folder is listed: a file created in between raises an
            // event, where the other order could miss it. One seen both ways is still a single
            // pending entry.
            const int wd = ::inotify_add_watch (inotifyFd, current.c_str(), watchMask);
            if (wd < 0)
            {
                if (errno == ENOSPC && ! warnedNoSpace)
                {
                    warnedNoSpace = true;
                    juce::Logger::writeToLog ("[FolderWatcher] inotify watch limit reached; some folders are not watched");
                }
                // A folder that cannot be watched is not listed either, so nothing below it is
                // reached through it.
                continue;
            }

            {
                std::lock_guard<std::mutex> lock (watchMutex);
                folderOfWatch[wd] = current;
            }

            DIR* d = ::opendir (current.c_str());
            if (d == nullptr)
                continue;

            while (auto* e = ::readdir (d))
            {
                if (std::strcmp (e->d_name, ".") == 0 || std::strcmp (e->d_name, "..") == 0)
                    continue;

                auto child = current + "/" + e->d_name;
                bool isDir = e->d_type == DT_DIR;

                // Some file systems do not fill in the type, and a link says nothing of its
                // target, so stat decides. A broken link counts as a file.
                if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)
                {
                    struct stat cs {};
                    isDir = ::stat (child.c_str(), &cs) == 0 && S_ISDIR (cs.st_mode);
                }

                if (! isUtf8 (e->d_name))
                {
                    if (reportFiles)
                        deliverNotUtf8 (child, isDir);
                }
                else if (isDir)
                    stack.push_back (std::move (child));
                else if (reportFiles)
                    note (child, true);
            }

            ::closedir (d);
        }
    }

    void note (const std::string& path, bool exists, bool isFolder = false)
    {
        // Each event sets the time anew, which is what holds a path back while it keeps changing.
        auto& p = pending[path];
        p.exists = exists;
        p.isFolder = isFolder;
        p.last = Clock::now();
    }

    // A folder moved away keeps its watches (they follow the folder, not its path): they are
    // dropped, or changes made in it elsewhere would be told under its old path in this tree.
    void removeWatchesBelow (const std::string& dir)
    {
        // The slash keeps neighbours apart: removing /m/Rock must not take /m/Rockabilly with it.
        const auto prefix = dir + "/";
        std::lock_guard<std::mutex> lock (watchMutex);

        for (auto it = folderOfWatch.begin(); it != folderOfWatch.end();)
        {
            if (it->second == dir || it->second.compare (0, prefix.size(), prefix) == 0)
            {
                ::inotify_rm_watch (inotifyFd, it->first);
                // The kernel still sends IN_IGNORED for the removed watch; handleEvents finds no
                // entry for it and skips it.
                it = folderOfWatch.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    void deliver (const std::string& path, bool exists, bool overflow, bool isFolder = false)
    {
        if (! callback)
            return;

        Event ev;
        ev.path = juce::String::fromUTF8 (path.c_str());
        ev.name = juce::String::fromUTF8 (lastComponent (path).c_str());
        ev.exists = exists;
        ev.overflow = overflow;
        ev.isFolder = isFolder;
        callback (ev);
    }

    void deliverNotUtf8 (const std::string& path, bool isFolder)
    {
        if (! callback)
            return;

        Event ev;
        ev.path = StringUtil::bytesShownAsAscii (path);
        ev.name = StringUtil::bytesShownAsAscii (lastComponent (path));
        ev.nameNotUtf8 = true;
        ev.isFolder = isFolder;
        callback (ev);
    }

    void flushQuiet (bool all)
    {
        const auto now = Clock::now();
        // Ready paths leave the map before the callbacks run. Within one flush they are reported
        // in path order, not in the order the changes happened.
        std::vector<std::pair<std::string, Pending>> ready;

        for (auto it = pending.begin(); it != pending.end();)
        {
            // With a latency of 1000, writes at 0 and 800 ms give one report, no earlier than 1800
            // ms.
            if (all || now - it->second.last >= std::chrono::milliseconds (latencyMs))
            {
                ready.emplace_back (it->first, it->second);
                it = pending.erase (it);
            }
            else
            {
                ++it;
            }
        }

        for (auto& [path, p] : ready)
            deliver (path, p.exists, false, p.isFolder);
    }

    void handleEvents (const char* buffer, ssize_t length)
    {
        for (ssize_t offset = 0; offset < length;)
        {
            auto* ev = reinterpret_cast<const inotify_event*> (buffer + offset);
            // Records vary in length: the fixed part is followed by len bytes of name, padding
            // included.
            offset += (ssize_t) sizeof (inotify_event) + ev->len;

            // Must come before the watch lookup, as an overflow event belongs to no watch and
            // would be skipped there. Pending paths can go because the owner is told to look at
            // the whole folder.
            if (ev->mask & IN_Q_OVERFLOW)
            {
                // Events were lost: pick up any new folders and let the owner look at everything again.
                addWatchesRecursive (rootPath, false);
                pending.clear();
                deliver (rootPath, true, true);
                continue;
            }

            std::string dir;
            {
                std::lock_guard<std::mutex> lock (watchMutex);
                auto it = folderOfWatch.find (ev->wd);
                if (it == folderOfWatch.end())
                    continue;

                dir = it->second;

                // The kernel has dropped this watch, for example because its folder was deleted,
                // so its number no longer stands for a path.
                if (ev->mask & IN_IGNORED)
                {
                    folderOfWatch.erase (it);
                    continue;
                }
            }

            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
            {
                // Only the root is noted here. A subfolder's removal is reported by the watch on
                // its parent, which the root does not have.
                if (dir == rootPath)
                    note (dir, false);
                continue;
            }

            // An event about the watched folder itself carries no name; there is no child to
            // report.
            if (ev->len == 0 || ev->name[0] == 0)
                continue;

            const auto path = dir + "/" + ev->name;
            // A rename arrives as two events: the old path is noted as gone, the new one as
            // existing.
            const bool removed = (ev->mask & (IN_DELETE | IN_MOVED_FROM)) != 0;

            if (! isUtf8 (ev->name))
            {
                if (ev->mask & (IN_CREATE | IN_MOVED_TO))
                    deliverNotUtf8 (path, (ev->mask & IN_ISDIR) != 0);
                continue;
            }

            const bool isFolder = (ev->mask & IN_ISDIR) != 0;

            // For a folder renamed inside the tree, the old watches go first and IN_MOVED_TO then
            // sets them again under the new path. Files below the old path are not noted one by
            // one, only the folder.
            if (isFolder && (ev->mask & IN_MOVED_FROM))
                removeWatchesBelow (path);

            if (isFolder && (ev->mask & (IN_CREATE | IN_MOVED_TO)))
                addWatchesRecursive (path, true);

            note (path, ! removed, isFolder);
        }
    }

    void run()
    {
        // The buffer is read as inotify_event records, so it needs their alignment.
        alignas (inotify_event) char buffer[16384];

        while (true)
        {
            pollfd fds[2] = { { inotifyFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
            // With nothing pending the thread sleeps until an event or the wake. Otherwise it
            // looks about ten times per latency: every 100 ms for 1000, and never more often than
            // every 10 ms.
            const int timeout = pending.empty() ? -1 : std::max (10, latencyMs / 10);
            const int n = ::poll (fds, 2, timeout);

            if (n < 0 && errno != EINTR)
                break;

            if (fds[1].revents & POLLIN)
                break;

            if (fds[0].revents & POLLIN)
            {
                const auto len = ::read (inotifyFd, buffer, sizeof (buffer));
                if (len > 0)
                    handleEvents (buffer, len);
            }

            // Runs after each wake-up, not just on a timeout, so a quiet path is reported even
            // while others keep changing.
            flushQuiet (false);
        }

        // Changes seen before the stop are reported, not dropped: a watcher paused around the
        // player's own write must not swallow an outside change made just before it.
        for (ssize_t len; (len = ::read (inotifyFd, buffer, sizeof (buffer))) > 0;)
            handleEvents (buffer, len);
        flushQuiet (true);
    }
};

FolderWatcher::FolderWatcher (int latency) : latencyMs (latency) {}

FolderWatcher::~FolderWatcher()
{
    stop();
}

bool FolderWatcher::start (const juce::File& folder, Callback callback)
{
    // Comes before the folder check, so an earlier watch ends even when the new folder is missing.
    stop();

    if (! folder.isDirectory())
        return false;

    auto newImpl = std::make_unique<Impl>();
    newImpl->latencyMs = latencyMs;
    newImpl->callback = std::move (callback);
    newImpl->rootPath = folder.getFullPathName().toStdString();
    // Non-blocking, so that the drain at the end of run() stops once the queue is empty instead of
    // waiting for more.
    newImpl->inotifyFd = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    newImpl->wakeFd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);

    if (newImpl->inotifyFd < 0 || newImpl->wakeFd < 0)
        return false;

    // Files already there are not reported. This runs on the caller's thread, before the watcher
    // thread exists.
    newImpl->addWatchesRecursive (newImpl->rootPath, false);

    {
        std::lock_guard<std::mutex> lock (newImpl->watchMutex);
        // Subfolders are reached only through the root, so an empty map means the root itself
        // could not be watched.
        if (newImpl->folderOfWatch.empty())
            return false;
    }

    newImpl->running = true;
    // The pointer stays valid when the unique_ptr is moved, and Impl's destructor joins the thread
    // before the members go.
    auto* raw = newImpl.get();
    newImpl->thread = std::thread ([raw] { raw->run(); });
    impl = std::move (newImpl);
    return true;
}

void FolderWatcher::stop()
{
    if (impl != nullptr)
    {
        impl->shutdown();
        impl.reset();
    }
}

bool FolderWatcher::isRunning() const noexcept
{
    return impl != nullptr && impl->running.load();
}

int FolderWatcher::getNumWatchedFolders() const
{
    if (impl == nullptr)
        return 0;

    std::lock_guard<std::mutex> lock (impl->watchMutex);
    return (int) impl->folderOfWatch.size();
}
} // namespace korvo::platform
