#include "Platform/Sandbox.h"

#include "Platform/ProcessRunner.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <set>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace korvo::platform
{
namespace
{
struct State
{
    std::mutex lock;
    juce::String program { "/usr/bin/bwrap" };
    juce::File runtimeFolder;
    int probe = -1; // -1 not yet, 0 fails, 1 works
    juce::String probeReason;
    struct Live
    {
        std::weak_ptr<ProcessGroup> group;
        juce::File pidFile;
        pid_t pid;
    };
    std::vector<Live> live;
    std::uint64_t endings = 0; // how often endAll ran: a start in flight meanwhile ends itself
    juce::File standIns;
    juce::StringPairArray standInEnvironment;
    Sandbox::Limits limits;
};

State& state()
{
    static auto* s = new State(); // never destroyed: sandboxes may still end during exit
    return *s;
}

// The thread that starts every sandbox. bubblewrap's --die-with-parent follows the thread that
// started it, not the process: a sandbox started from a worker that then ends would die with it.
class SpawnerThread
{
public:
    static SpawnerThread& get()
    {
        static auto* t = new SpawnerThread(); // lives until the process ends
        return *t;
    }

    void run (std::function<void()> job)
    {
        if (std::this_thread::get_id() == id)
            return job();
        std::mutex doneLock;
        std::condition_variable doneSignal;
        bool done = false;
        {
            const std::lock_guard<std::mutex> g (lock);
            jobs.push_back ([&]
            {
                job();
                const std::lock_guard<std::mutex> d (doneLock);
                done = true;
                doneSignal.notify_one();
            });
        }
        wake.notify_one();
        std::unique_lock<std::mutex> d (doneLock);
        doneSignal.wait (d, [&] { return done; });
    }

private:
    SpawnerThread()
    {
        std::thread t ([this]
        {
            for (;;)
            {
                std::function<void()> job;
                {
                    std::unique_lock<std::mutex> g (lock);
                    wake.wait (g, [this] { return ! jobs.empty(); });
                    job = std::move (jobs.front());
                    jobs.pop_front();
                }
                job();
            }
        });
        id = t.get_id();
        t.detach();
    }

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::thread::id id;
};

// Refuses socket(AF_UNIX): the session bus, the Secret Service, the display and every other
// local service listen on unix sockets, abstract ones included (which a shared network
// namespace would otherwise reach). Pipes and socketpair stay, so programs still start others.
// Foreign system call conventions are refused whole.
std::vector<sock_filter> unixSocketFilter()
{
#if defined(__x86_64__)
    constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
    constexpr unsigned arch = 0;
#endif
    const auto refuse = (unsigned) (SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA));
    std::vector<sock_filter> f {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (unsigned) offsetof (seccomp_data, arch)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, (unsigned) (SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA))),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (unsigned) offsetof (seccomp_data, nr)),
#if defined(__x86_64__)
        // x32 numbers carry this bit.
        BPF_JUMP (BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, (unsigned) (SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA))),
#endif
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (unsigned) SYS_socket, 0, 3),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (unsigned) offsetof (seccomp_data, args[0])),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (unsigned) AF_UNIX, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, refuse),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return f;
}

// The filter in a memory file, at a descriptor above 3 (it is passed on as 3).
int filterDescriptor()
{
    const auto filter = unixSocketFilter();
    const int memory = ::memfd_create ("korvo-sandbox-filter", MFD_CLOEXEC);
    if (memory < 0)
        return -1;
    const auto bytes = filter.size() * sizeof (sock_filter);
    const bool written = ::write (memory, filter.data(), bytes) == (ssize_t) bytes && ::lseek (memory, 0, SEEK_SET) == 0;
    int fd = written ? ::fcntl (memory, F_DUPFD_CLOEXEC, 10) : -1;
    ::close (memory);
    return fd;
}

juce::String realPath (const juce::File& f)
{
    char buffer[PATH_MAX];
    if (::realpath (f.getFullPathName().toRawUTF8(), buffer) != nullptr)
        return juce::String::fromUTF8 (buffer);
    return f.getFullPathName();
}

constexpr const char* sandboxHome = "/home/korvo";

// The system's top folders: links (merged /usr) stay links, folders are bound read-only.
void addSystem (juce::StringArray& a)
{
    a.addArray ({ "--ro-bind", "/usr", "/usr" });
    for (const char* top : { "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32" })
    {
        const juce::File f (top);
        char target[PATH_MAX];
        const auto n = ::readlink (top, target, sizeof (target) - 1);
        if (n > 0)
        {
            target[n] = 0;
            a.addArray ({ "--symlink", juce::String::fromUTF8 (target), top });
        }
        else if (f.isDirectory())
            a.addArray ({ "--ro-bind", top, top });
    }
    // What programs read from /etc to run, resolve names and check certificates; nothing else.
    for (const char* etc : { "/etc/alternatives", "/etc/ssl", "/etc/ca-certificates", "/etc/resolv.conf", "/etc/hosts", "/etc/host.conf",
                             "/etc/nsswitch.conf", "/etc/passwd", "/etc/group", "/etc/localtime", "/etc/ld.so.cache", "/etc/ld.so.conf",
                             "/etc/ld.so.conf.d", "/etc/mime.types", "/etc/protocols", "/etc/services", "/etc/gai.conf" })
        a.addArray ({ "--ro-bind-try", etc, etc });
}

// A node runtime the player found outside /usr (a version manager's) is bound read-only.
juce::String nodePrefixOutsideSystem()
{
    const auto* path = std::getenv ("PATH");
    if (path == nullptr)
        return {};
    for (const auto& dir : juce::StringArray::fromTokens (juce::String::fromUTF8 (path), ":", ""))
    {
        if (! dir.startsWithChar ('/'))
            continue;
        const juce::File node (dir + "/node");
        if (! node.existsAsFile())
            continue;
        const auto real = realPath (node);
        if (real.startsWith ("/usr/"))
            return {};
        return juce::File (real).getParentDirectory().getParentDirectory().getFullPathName();
    }
    return {};
}

// A small file of /proc (its size reads as 0), at most 4 KiB of it.
juce::String readProcFile (const juce::String& path)
{
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[4096];
    size_t used = 0;
    for (;;)
    {
        const auto n = ::read (fd, buffer + used, sizeof (buffer) - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += (size_t) n;
        if (used == sizeof (buffer))
            break;
    }
    ::close (fd);
    return juce::String::fromUTF8 (buffer, (int) used);
}

juce::String startTimeOf (pid_t pid)
{
    const auto stat = readProcFile ("/proc/" + juce::String (pid) + "/stat");
    const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
    const auto fields = juce::StringArray::fromTokens (afterName, " ", "");
    // After the name: state is field 3 of the line, start time field 22.
    return fields.size() > 19 ? fields[19] : juce::String();
}

juce::String commandNameOf (pid_t pid)
{
    return readProcFile ("/proc/" + juce::String (pid) + "/comm").trim();
}

// The read end of a pipe whose write end only this process holds (close-on-exec, never
// written): every sandbox gets the read end, which reads end-of-file once the player is gone.
int ownerLifeDescriptor()
{
    static const int readEnd = []
    {
        int ends[2] = { -1, -1 };
        if (::pipe2 (ends, O_CLOEXEC) != 0)
            return -1;
        return ends[0]; // the write end stays open until the process ends
    }();
    return readEnd;
}

// A small process forked from the player at its first sandbox, in a session of its own, that
// outlives it: the player tells it each sandbox's group and namespace init as they start and
// end, and when the player is gone (its pipe reads end-of-file) it kills what is still listed.
// It covers the moment between bubblewrap's clone and its go-ahead to the new namespace: a
// sandbox whose outer process dies then leaves its init waiting for ever in that group. A
// sandbox the player was killed too early to list (between its spawn and the record) is found
// too: until its program starts, its bubblewrap processes hold the owner's pipe, and no other
// bubblewrap does. (The sandboxes' watchers hold it too; they are left to end their namespaces.)
// The child runs only system calls (fork of a threaded process) and a table made before it.
class Keeper
{
public:
    static Keeper& get()
    {
        static auto* k = new Keeper(); // its pipe stays open until the process ends
        return *k;
    }
    bool works() const noexcept { return writeEnd >= 0; }
    void add (pid_t group) { send ('+', group, 0); }
    void addInit (pid_t group, pid_t init) { send ('i', group, init); }
    void remove (pid_t group) { send ('-', group, 0); }

private:
    struct Record
    {
        std::int32_t op, group, init;
    };
    static constexpr int capacity = 4096;
    struct Entry
    {
        pid_t group, init;
    };

    Keeper()
    {
        // What /proc shows for a descriptor of the owner's pipe, as "pipe:[inode]".
        struct stat life {};
        const int lifeEnd = ownerLifeDescriptor();
        if (lifeEnd < 0 || ::fstat (lifeEnd, &life) != 0)
            return;
        static char lifeLink[48];
        const std::string link = "pipe:[" + std::to_string ((unsigned long long) life.st_ino) + "]";
        std::memcpy (lifeLink, link.c_str(), link.size() + 1);
        int ends[2] = { -1, -1 };
        if (::pipe2 (ends, O_CLOEXEC) != 0)
            return;
        static Entry table[capacity];
        const pid_t child = ::fork();
        if (child == 0)
            runChild (ends[0], table, lifeLink);
        ::close (ends[0]);
        if (child < 0)
        {
            ::close (ends[1]);
            return;
        }
        writeEnd = ends[1];
    }

    void send (char op, pid_t group, pid_t init)
    {
        const Record r { op, (std::int32_t) group, (std::int32_t) init };
        const std::lock_guard<std::mutex> g (lock);
        if (writeEnd >= 0)
            while (::write (writeEnd, &r, sizeof (r)) < 0 && errno == EINTR) {}
    }

    // Whether /proc/<pid>/comm is bubblewrap's, or (missing) no process holds the pid any more.
    // "/proc/<pid><rest>", with rest at most 8 characters.
    static void procPath (char (&path)[32], pid_t pid, const char* rest)
    {
        int at = 0;
        for (const char* c = "/proc/"; *c != 0; ++c)
            path[at++] = *c;
        char digits[16];
        int n = 0;
        for (auto v = (unsigned) pid; v != 0 || n == 0; v /= 10)
            digits[n++] = (char) ('0' + v % 10);
        while (n > 0)
            path[at++] = digits[--n];
        for (const char* c = rest; *c != 0; ++c)
            path[at++] = *c;
        path[at] = 0;
    }

    static bool bubblewrapOrGone (pid_t pid)
    {
        char path[32];
        procPath (path, pid, "/comm");
        const int fd = ::open (path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return true;
        char name[16] = {};
        const auto got = ::read (fd, name, sizeof (name) - 1);
        ::close (fd);
        return got >= 5 && name[0] == 'b' && name[1] == 'w' && name[2] == 'r' && name[3] == 'a' && name[4] == 'p';
    }

    // Kills every bubblewrap process that holds a descriptor whose /proc link reads `link`; how
    // many.
    static int killHoldersOf (const char* link)
    {
        static char procEntries[16384], fdEntries[16384];
        struct Dirent
        {
            std::uint64_t ino;
            std::int64_t off;
            unsigned short reclen;
            unsigned char type;
            char name[1];
        };
        int killed = 0;
        const auto linkLength = (ssize_t) std::strlen (link);
        const int proc = ::open ("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (proc < 0)
            return 0;
        for (long n; (n = ::syscall (SYS_getdents64, proc, procEntries, sizeof (procEntries))) > 0;)
            for (long at = 0; at < n;)
            {
                const auto* e = reinterpret_cast<const Dirent*> (procEntries + at);
                at += e->reclen;
                pid_t pid = 0;
                const char* c = e->name;
                for (; *c >= '0' && *c <= '9' && pid < 100000000; ++c)
                    pid = pid * 10 + (*c - '0');
                if (*c != 0 || pid <= 1 || pid == ::getpid())
                    continue;
                char path[32];
                procPath (path, pid, "/fd");
                const int fds = ::open (path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fds < 0)
                    continue;
                bool holds = false;
                for (long got; ! holds && (got = ::syscall (SYS_getdents64, fds, fdEntries, sizeof (fdEntries))) > 0;)
                    for (long f = 0; ! holds && f < got;)
                    {
                        const auto* d = reinterpret_cast<const Dirent*> (fdEntries + f);
                        f += d->reclen;
                        char target[64];
                        const auto length = ::readlinkat (fds, d->name, target, sizeof (target));
                        holds = length == linkLength && std::memcmp (target, link, (size_t) linkLength) == 0;
                    }
                ::close (fds);
                if (holds && bubblewrapOrGone (pid) && ::kill (pid, SIGKILL) == 0)
                    ++killed;
            }
        ::close (proc);
        return killed;
    }

    [[noreturn]] static void runChild (int readEnd, Entry* table, const char* lifeLink)
    {
        ::dup2 (readEnd, 0);
        ::syscall (SYS_close_range, 1u, ~0u, 0u);
        ::setsid();
        // Signals of the player's group or terminal are not for it.
        for (int sig : { SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2 })
            ::signal (sig, SIG_IGN);
        int used = 0;
        for (;;)
        {
            Record r {};
            const auto n = ::read (0, &r, sizeof (r));
            if (n < 0 && errno == EINTR)
                continue;
            if (n != (ssize_t) sizeof (r))
                break;
            if (r.op == '+' && used < capacity)
                table[used++] = { (pid_t) r.group, 0 };
            for (int i = 0; i < used; ++i)
                if (table[i].group == r.group)
                {
                    if (r.op == 'i')
                        table[i].init = (pid_t) r.init;
                    else if (r.op == '-')
                        table[i--] = table[--used];
                }
        }
        for (int i = 0; i < used; ++i)
        {
            if (table[i].init > 1 && bubblewrapOrGone (table[i].init))
                ::kill (table[i].init, SIGKILL);
            if (table[i].group > 1 && bubblewrapOrGone (table[i].group))
                ::kill (-table[i].group, SIGKILL);
        }
        // Again until a pass finds none: a holder may have started another meanwhile, and one
        // killed holds its descriptors until it has ended.
        for (int pass = 0; pass < 50 && killHoldersOf (lifeLink) > 0; ++pass)
        {
            const timespec pause { 0, 2000000 };
            ::nanosleep (&pause, nullptr);
        }
        ::_exit (0);
    }

    std::mutex lock;
    int writeEnd = -1;
};

// Runs first in every sandbox, before its program. bubblewrap's namespace init sets its own
// parent-death signal only once the program is started, so an owner killed while a sandbox is
// being set up would leave it running under PID 1: the guard ends at once when the owner is
// already gone, and leaves a watcher (a grandchild, so no program waits for it) that kills
// everything in the namespace when the owner's pipe ends. Descriptor 4 is that pipe.
//
// Then the limits, set from inside: no core files, a file grows to the limit at most (its
// signal ignored, so the write fails with "File too large" and the program says so), and the
// process count. That one only inside a user namespace of the sandbox's own (its uid map is not
// the whole range): the kernel counts it per user and namespace there, while outside it would
// count every process of the user on the whole system.
juce::String ownerGuard (const Sandbox::Limits& limits)
{
    return "if read -t 0 -u 4; then exit 137; fi; "
           "( exec /bin/sh -c 'read _ <&4; kill -9 -1' korvo-sandbox-watch </dev/null >/dev/null 2>&1 & ); "
           "exec 4<&-; ulimit -c 0 -f "
           + juce::String (juce::jmax ((juce::int64) 1, limits.fileBytes / 1024)) + " || exit 126; "
           "read -r _ _ mapped < /proc/self/uid_map; if [ \"$mapped\" != 4294967295 ]; then ulimit -u "
           + juce::String (juce::jmax (1, limits.tasks)) + " || exit 126; fi; trap '' XFSZ; exec \"$@\"";
}

// bubblewrap's --info-fd answer: {"child-pid": N, ...}, where N is the namespace init as this
// process sees it. bubblewrap writes it into a memory file (a pipe would kill it with SIGPIPE
// once a dead owner's end closed, between its clone and the go-ahead to the init, which would
// then wait for ever). Looked at every millisecond until the object closes, the sandbox ended
// or timeoutMs passed; 0 when no pid came.
pid_t readNamespaceInit (int fd, ProcessGroup& group, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    char buffer[4096];
    for (;;)
    {
        const auto n = ::pread (fd, buffer, sizeof (buffer) - 1, 0);
        const std::string text (buffer, (size_t) juce::jmax ((ssize_t) 0, n));
        if (text.find ('}') != std::string::npos)
        {
            const auto key = text.find ("\"child-pid\"");
            const auto colon = key == std::string::npos ? key : text.find (':', key);
            if (colon == std::string::npos)
                return 0;
            const auto value = juce::String (text.substr (colon + 1)).trimStart().getLargeIntValue();
            return value > 1 && value < INT_MAX ? (pid_t) value : 0;
        }
        if (! group.isRunning() || juce::Time::getMillisecondCounter() >= deadline)
            return 0;
        juce::Thread::sleep (1);
    }
}

// The one service of Options::onlyReaches: where it is, and the loopback port that leads to it
// inside the sandbox (http services keep their port when they can; https ones are reached
// through a proxy that takes CONNECT to their host and port alone).
struct Service
{
    bool valid = false, https = false;
    juce::String host;
    int port = 0;
    int insidePort = 0;
};

constexpr int proxyPort = 3128;

Service serviceOf (const juce::String& url)
{
    Service s;
    const juce::URL u (url.trim());
    const auto scheme = u.getScheme().toLowerCase();
    s.https = scheme == "https";
    s.host = u.getDomain().toLowerCase();
    s.port = u.getPort() > 0 ? u.getPort() : (s.https ? 443 : 80);
    s.valid = (s.https || scheme == "http") && s.host.isNotEmpty() && s.host.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789.-[]:") && s.port <= 65535;
    s.insidePort = s.https ? proxyPort : (s.port >= 1024 ? s.port : 10000 + s.port);
    return s;
}

juce::File forwarderProgram()
{
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto beside = exe.getSiblingFile ("korvo_sandbox_forward");
    const auto installed = exe.getParentDirectory().getSiblingFile ("libexec/korvoplayer/korvo_sandbox_forward");
    return ! beside.existsAsFile() && installed.existsAsFile() ? installed : beside;
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto n = ::send (fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t) n;
    }
    return true;
}

// A connection to the service from the player's own network, or -1 (10 s at most).
int connectToService (const Service& service)
{
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const auto host = service.host.removeCharacters ("[]");
    if (::getaddrinfo (host.toRawUTF8(), juce::String (service.port).toRawUTF8(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (auto* a = found; a != nullptr && fd < 0; a = a->ai_next)
    {
        fd = ::socket (a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect (fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS)
        {
            ::close (fd);
            fd = -1;
            continue;
        }
        pollfd p { fd, POLLOUT, 0 };
        int error = 0;
        socklen_t length = sizeof (error);
        if (::poll (&p, 1, 10000) != 1 || ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        {
            ::close (fd);
            fd = -1;
        }
    }
    ::freeaddrinfo (found);
    if (fd >= 0)
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Copies both ways between two connected sockets until either side ends (or nothing moves for
// idleMs, when it is not negative), then closes both.
void relay (int a, int b, int idleMs)
{
    std::vector<char> buffer (65536);
    for (bool ok = true; ok;)
    {
        pollfd p[2] = { { a, POLLIN, 0 }, { b, POLLIN, 0 } };
        const int r = ::poll (p, 2, idleMs);
        if (r == 0 || (r < 0 && errno != EINTR))
            break;
        for (int i = 0; i < 2 && ok; ++i)
        {
            if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const auto n = ::recv (p[i].fd, buffer.data(), buffer.size(), 0);
            ok = n > 0 && writeAll (p[1 - i].fd, buffer.data(), (size_t) n);
        }
    }
    ::close (a);
    ::close (b);
}

// Carries one connection of the sandbox to the service, both ways. For an https service it first
// takes the proxy request, which must name the service's host and port.
void carry (int inside, Service service)
{
    std::string early;
    if (service.https)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (early.find ("\r\n\r\n") == std::string::npos && early.size() < 8192 && juce::Time::getMillisecondCounter() < deadline)
        {
            pollfd p { inside, POLLIN, 0 };
            if (::poll (&p, 1, 200) <= 0)
                continue;
            char buffer[2048];
            const auto n = ::recv (inside, buffer, sizeof (buffer), 0);
            if (n <= 0)
                break;
            early.append (buffer, (size_t) n);
        }
        const auto headEnd = early.find ("\r\n\r\n");
        const auto line = juce::String (early.substr (0, early.find ("\r\n"))).trim();
        const auto target = line.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false).toLowerCase();
        const auto wanted = service.host + ":" + juce::String (service.port);
        if (headEnd == std::string::npos || ! line.startsWith ("CONNECT ") || target != wanted)
        {
            const char* refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            writeAll (inside, refusal, std::strlen (refusal));
            ::close (inside);
            return;
        }
        early = early.substr (headEnd + 4);
    }
    const int outside = connectToService (service);
    if (outside < 0)
    {
        if (service.https)
        {
            const char* failed = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            writeAll (inside, failed, std::strlen (failed));
        }
        ::close (inside);
        return;
    }
    bool ok = true;
    if (service.https)
    {
        const char* established = "HTTP/1.1 200 Connection established\r\n\r\n";
        ok = writeAll (inside, established, std::strlen (established));
    }
    ok = ok && (early.empty() || writeAll (outside, early.data(), early.size()));
    if (! ok)
    {
        ::close (inside);
        ::close (outside);
        return;
    }
    relay (inside, outside, 300000);
}

bool sandboxRuns (const std::weak_ptr<ProcessGroup>& sandbox)
{
    auto group = sandbox.lock();
    return group != nullptr && group->isRunning();
}

// One byte from the forwarder's channel and the descriptor it carries (-1 when none); false when
// the channel ended. Waits at most timeoutMs (no limit when negative), and only while the
// sandbox runs.
bool receiveFromForwarder (int channel, const std::weak_ptr<ProcessGroup>& sandbox, int timeoutMs, char& byte, int& fd)
{
    fd = -1;
    const auto started = juce::Time::getMillisecondCounter();
    for (;;)
    {
        pollfd p { channel, POLLIN, 0 };
        const int r = ::poll (&p, 1, 200);
        if (r < 0 && errno != EINTR)
            return false;
        if (r <= 0)
        {
            if (! sandboxRuns (sandbox) || (timeoutMs >= 0 && juce::Time::getMillisecondCounter() - started >= (juce::uint32) timeoutMs))
                return false;
            continue;
        }
        iovec io { &byte, 1 };
        alignas (cmsghdr) char control[CMSG_SPACE (sizeof (int))] = {};
        msghdr m {};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof (control);
        if (::recvmsg (channel, &m, MSG_CMSG_CLOEXEC) <= 0)
            return false;
        for (auto* c = CMSG_FIRSTHDR (&m); c != nullptr; c = CMSG_NXTHDR (&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                std::memcpy (&fd, CMSG_DATA (c), sizeof (int));
        return true;
    }
}

// Accepts on `listener` while the sandbox runs and hands each connection (at most 32 at a time)
// to `handle` on a thread of its own; then closes the listener.
void acceptWhileRunning (int listener, const std::weak_ptr<ProcessGroup>& sandbox, const std::function<void (int, std::shared_ptr<std::atomic<int>>)>& handle)
{
    auto open = std::make_shared<std::atomic<int>> (0);
    for (;;)
    {
        pollfd p { listener, POLLIN, 0 };
        const int r = ::poll (&p, 1, 250);
        if (! sandboxRuns (sandbox))
            break;
        if (r <= 0)
            continue;
        const int connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        if (open->load() >= 32)
        {
            ::close (connection);
            continue;
        }
        ++*open;
        handle (connection, open);
    }
    ::close (listener);
}

// The player's half of the outbound forward: the forwarder's listening socket on the sandbox's
// loopback, each connection to it carried to the one service.
void carryOutbound (int listener, std::weak_ptr<ProcessGroup> sandbox, Service service)
{
    acceptWhileRunning (listener, sandbox, [service] (int connection, std::shared_ptr<std::atomic<int>> open)
    {
        try
        {
            std::thread ([connection, service, open]
            {
                carry (connection, service);
                --*open;
            }).detach();
        }
        catch (const std::system_error&)
        {
            ::close (connection);
            --*open;
        }
    });
}

// The player's half of the inbound forward: `listener` is bound on the player's loopback at the
// port the program serves on inside, and listens only once the forwarder's connector said the
// port takes connections (until then a client is refused, as by a server not yet up). Each
// connection accepted there is joined to one the connector made inside.
void serveInbound (int channel, int listener, std::weak_ptr<ProcessGroup> sandbox)
{
    char byte = 0;
    int fd = -1;
    const bool ready = receiveFromForwarder (channel, sandbox, -1, byte, fd) && byte == 'R';
    if (fd >= 0)
        ::close (fd);
    if (ready && ::listen (listener, 64) == 0)
        acceptWhileRunning (listener, sandbox, [channel, sandbox] (int connection, std::shared_ptr<std::atomic<int>> open)
        {
            char answer = 0;
            int inside = -1;
            const char request = 'C';
            const bool asked = writeAll (channel, &request, 1);
            if (! asked || ! receiveFromForwarder (channel, sandbox, 10000, answer, inside) || answer != 'S' || inside < 0)
            {
                if (inside >= 0)
                    ::close (inside);
                ::close (connection);
                --*open;
                return;
            }
            try
            {
                std::thread ([connection, inside, open]
                {
                    // A page's live-reload socket may stay quiet for long: it ends with
                    // either side, and the inside one with the sandbox.
                    relay (connection, inside, -1);
                    --*open;
                }).detach();
            }
            catch (const std::system_error&)
            {
                ::close (connection);
                ::close (inside);
                --*open;
            }
        });
    else
        ::close (listener);
    ::close (channel);
}

// The player's half of a sandbox with a network of its own: the outbound forward to its one
// service (when it has one) and the inbound one to the port it serves on (when it has one).
void forwardWhileRunning (int channel, std::weak_ptr<ProcessGroup> sandbox, Service service, bool outbound, int inbound)
{
    if (outbound)
    {
        char byte = 0;
        int listener = -1;
        if (! receiveFromForwarder (channel, sandbox, 30000, byte, listener) || byte != 'L' || listener < 0)
        {
            if (listener >= 0)
                ::close (listener);
            if (inbound >= 0)
                ::close (inbound);
            ::close (channel);
            return;
        }
        if (inbound < 0)
        {
            ::close (channel);
            carryOutbound (listener, sandbox, service);
            return;
        }
        try
        {
            std::thread (carryOutbound, listener, sandbox, service).detach();
        }
        catch (const std::system_error&)
        {
            ::close (listener);
        }
    }
    if (inbound >= 0)
        serveInbound (channel, inbound, sandbox);
    else
        ::close (channel);
}

void removeEndedLocked (State& s)
{
    for (auto it = s.live.begin(); it != s.live.end();)
    {
        auto group = it->group.lock();
        if (group == nullptr || ! group->isRunning())
        {
            Keeper::get().remove (it->pid);
            it->pidFile.deleteFile();
            it = s.live.erase (it);
        }
        else
            ++it;
    }
}

bool probe (juce::String& reason)
{
    auto& s = state();
    juce::String program;
    {
        const std::lock_guard<std::mutex> g (s.lock);
        if (s.probe >= 0)
        {
            reason = s.probeReason;
            return s.probe == 1;
        }
        program = s.program;
    }
    juce::String why;
    bool works = false;
    if (! juce::File (program).existsAsFile())
        why = "bubblewrap (" + program + ") is not installed";
    else
    {
        Sandbox::Options o;
        auto args = Sandbox::commandLine ({ "/bin/true" }, o);
        const auto r = runProcess (args, 10000);
        works = r.started && r.finished && r.exitCode == 0;
        if (! works)
            why = "bubblewrap cannot start a sandbox here (are user namespaces turned off?)";
    }
    const std::lock_guard<std::mutex> g (s.lock);
    s.probe = works ? 1 : 0;
    s.probeReason = why;
    reason = why;
    return works;
}

// The pids that may be our children. Each thread lists its own. An orphan goes to the first
// thread of the subreaper that is not exiting, the main one while it lives: that list alone is
// read each second (the player has dozens of threads), every thread's now and then. Only a
// kernel without those lists makes every process of the machine a candidate, a walk that costs
// in proportion to all of them.
std::vector<pid_t> childCandidates (bool everyThread)
{
    std::vector<pid_t> out;
    const bool listed = ::access (("/proc/self/task/" + juce::String ((int) ::syscall (SYS_gettid)) + "/children").toRawUTF8(), R_OK) == 0;
    const auto addNumbers = [&out] (const juce::String& text)
    {
        for (const auto& t : juce::StringArray::fromTokens (text, " \n", ""))
            if (t.isNotEmpty() && t.containsOnly ("0123456789"))
                out.push_back ((pid_t) t.getIntValue());
    };
    if (listed && ! everyThread)
    {
        addNumbers (readProcFile ("/proc/self/task/" + juce::String ((int) ::getpid()) + "/children"));
        return out;
    }
    juce::String names;
    for (const auto& entry : juce::File (listed ? "/proc/self/task" : "/proc").findChildFiles (juce::File::findDirectories, false, "*"))
        if (entry.getFileName().containsOnly ("0123456789"))
        {
            if (listed)
                addNumbers (readProcFile (entry.getChildFile ("children").getFullPathName()));
            else
                names << entry.getFileName() << " ";
        }
    addNumbers (names);
    return out;
}

void reapOrphansForever()
{
    std::set<pid_t> seenBefore;
    const auto self = ::getpid();
    for (int pass = 0;; ++pass)
    {
        std::set<pid_t> zombies;
        // Every thread's list on two passes in a row, so that a zombie found there is seen twice.
        for (const auto pid : childCandidates (pass % 10 < 2))
        {
            const auto stat = readProcFile ("/proc/" + juce::String (pid) + "/stat");
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
            if (fields.size() < 2 || fields[0] != "Z" || fields[1].getIntValue() != self)
                continue;
            zombies.insert (pid);
        }
        // A zombie seen on two looks that no group of ours owns was adopted: reap it. Programs
        // the player waits for itself are reaped by their owner long before.
        for (auto pid : zombies)
            if (seenBefore.count (pid) != 0 && ! isProcessGroupLeader (pid))
            {
                int st = 0;
                ::waitpid (pid, &st, WNOHANG);
            }
        seenBefore = std::move (zombies);
        std::this_thread::sleep_for (std::chrono::seconds (1));
    }
}
} // namespace

//==============================================================================
juce::StringArray Sandbox::commandLine (const juce::StringArray& command, const Options& options)
{
    juce::String program;
    juce::File standIns;
    juce::StringPairArray standInEnvironment;
    {
        auto& s = state();
        const std::lock_guard<std::mutex> g (s.lock);
        program = s.program;
        standIns = s.standIns;
        standInEnvironment = s.standInEnvironment;
    }
    juce::StringArray a { program, "--die-with-parent", "--new-session", "--unshare-pid", "--unshare-ipc", "--unshare-uts",
                          "--unshare-cgroup-try" };
    if (! options.network)
        a.add ("--unshare-net");
    addSystem (a);
    a.addArray ({ "--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp", "--tmpfs", sandboxHome, "--tmpfs", "/run" });

    juce::String path = "/usr/local/bin:/usr/bin:/bin";
    juce::StringArray binds; // option, source, target: bound once the sealed folders are mounted
    if (const auto node = nodePrefixOutsideSystem(); node.isNotEmpty())
    {
        binds.addArray ({ "--ro-bind", node, node });
        path = node + "/bin:" + path;
    }
    if (standIns.isDirectory())
    {
        binds.addArray ({ "--bind", realPath (standIns), realPath (standIns) });
        path = realPath (standIns) + ":" + path;
    }
    for (const auto& f : options.readOnly)
        if (f.exists())
            binds.addArray ({ "--ro-bind", realPath (f), realPath (f) });
    const auto service = serviceOf (options.onlyReaches);
    const bool forwarded = ! options.network && ((options.onlyReaches.isNotEmpty() && service.valid) || options.serves > 0);
    if (forwarded && forwarderProgram().existsAsFile())
        binds.addArray ({ "--ro-bind", realPath (forwarderProgram()), realPath (forwarderProgram()) });

    for (const auto& f : options.readWrite)
        if (f.exists())
            binds.addArray ({ "--bind", realPath (f), realPath (f) });
    if (options.workspace != juce::File())
    {
        const auto ws = realPath (options.workspace);
        binds.addArray ({ "--bind", ws, ws });
    }

    // bubblewrap makes the folders above each bound path on whatever holds them. On its root
    // (read-only below) a write there fails; but a path below the private /tmp, /run or home
    // would get its parents on a writable tmpfs, where a write "above the workspace" would seem
    // to work and vanish with the sandbox. Such a path's top folder there is a tmpfs of its own,
    // made read-only once the binds are in.
    juce::StringArray targets, sealed;
    for (int i = 0; i + 2 < binds.size(); i += 3)
        targets.add (binds[i + 2]);
    for (const auto& target : targets)
        for (const juce::String privateTop : { "/tmp", "/run", sandboxHome })
        {
            if (! target.startsWith (privateTop + "/"))
                continue;
            const auto below = target.substring (privateTop.length() + 1);
            const auto top = privateTop + "/" + below.upToFirstOccurrenceOf ("/", false, false);
            if (below.containsChar ('/') && ! targets.contains (top))
                sealed.addIfNotAlreadyThere (top);
        }
    for (const auto& top : sealed)
        a.addArray ({ "--tmpfs", top });
    a.addArray (binds);
    for (const auto& top : sealed)
        a.addArray ({ "--remount-ro", top });
    // Last of the mounts: the root read-only, so only /tmp, /run, the home and what is bound
    // read-write take writes.
    a.addArray ({ "--remount-ro", "/" });
    a.addArray ({ "--chdir", options.workspace != juce::File() ? realPath (options.workspace) : juce::String (sandboxHome) });

    a.addArray ({ "--clearenv", "--setenv", "PATH", path, "--setenv", "HOME", sandboxHome, "--setenv", "TMPDIR", "/tmp", "--setenv", "LANG",
                  "C.UTF-8", "--setenv", "TERM", "dumb", "--setenv", "USER", "korvo" });
    for (const auto& key : standInEnvironment.getAllKeys())
        a.addArray ({ "--setenv", key, standInEnvironment[key] });
    if (forwarded && options.onlyReaches.isNotEmpty() && service.https)
        for (const char* key : { "https_proxy", "HTTPS_PROXY" })
            a.addArray ({ "--setenv", key, "http://127.0.0.1:" + juce::String (proxyPort) });
    for (const auto& key : options.environment.getAllKeys())
        a.addArray ({ "--setenv", key, options.environment[key] });
    a.add ("--");
    a.addArray (command);
    return a;
}

bool Sandbox::isAvailable (juce::String& reason)
{
    return probe (reason);
}

std::shared_ptr<ProcessGroup> Sandbox::spawn (const juce::StringArray& command, const Options& options, ProcessGroup::Output output,
                                              juce::String& error)
{
    juce::String why;
    if (! probe (why))
    {
        error = "refused: " + why + "; commands never run unconfined";
        return nullptr;
    }
    if (command.isEmpty())
    {
        error = "nothing to start";
        return nullptr;
    }
    auto& s = state();
    std::uint64_t endingsAtStart = 0;
    {
        const std::lock_guard<std::mutex> g (s.lock);
        endingsAtStart = s.endings;
    }

    // A sandbox with a network of its own that reaches one service or serves on a port gets a
    // channel for its forwarder (descriptor 6).
    const auto service = serviceOf (options.onlyReaches);
    const bool outbound = ! options.network && options.onlyReaches.isNotEmpty();
    const bool inbound = ! options.network && options.serves > 0;
    const bool forwarded = outbound || inbound;
    int channel[2] = { -1, -1 };
    int served = -1; // the player's end of the port it serves on
    if (forwarded)
    {
        if (outbound && ! service.valid)
        {
            error = "refused: the service it may reach is no http(s) address: " + options.onlyReaches;
            return nullptr;
        }
        if (inbound && options.serves > 65535)
        {
            error = "refused: no port " + juce::String (options.serves);
            return nullptr;
        }
        if (! forwarderProgram().existsAsFile())
        {
            error = "refused: the sandbox's forwarder (" + forwarderProgram().getFullPathName() + ") is missing, and nothing runs with the player's whole network";
            return nullptr;
        }
        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        {
            error = "refused: the sandbox's network channel could not be made";
            return nullptr;
        }
    }
    const auto closeChannel = [&channel, &served]
    {
        for (auto& fd : channel)
            if (fd >= 0)
                ::close (std::exchange (fd, -1));
        if (served >= 0)
            ::close (std::exchange (served, -1));
    };
    if (inbound)
    {
        // Bound now (the port is held for the program), listening once the program does.
        served = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((std::uint16_t) options.serves);
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        if (served < 0 || ::setsockopt (served, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes)) != 0
            || ::bind (served, reinterpret_cast<const sockaddr*> (&a), sizeof (a)) != 0)
        {
            error = "refused: port " + juce::String (options.serves) + " of the player's loopback is taken (" + juce::String (std::strerror (errno)) + ")";
            closeChannel();
            return nullptr;
        }
    }
    juce::StringArray guarded { "/bin/bash", "-c", ownerGuard (limits()), "korvo-sandbox" };
    if (forwarded)
        guarded.addArray ({ realPath (forwarderProgram()), "6", juce::String (outbound ? service.insidePort : 0), juce::String (inbound ? options.serves : 0) });
    guarded.addArray (command);
    auto args = commandLine (guarded, options);
    auto& keeper = Keeper::get();
    const int filter = filterDescriptor();
    const int life = ownerLifeDescriptor();
    const int info = ::memfd_create ("korvo-sandbox-info", MFD_CLOEXEC);
    if (filter < 0 || life < 0 || ! keeper.works() || info < 0)
    {
        if (filter >= 0)
            ::close (filter);
        if (info >= 0)
            ::close (info);
        closeChannel();
        error = "refused: the sandbox's system call filter, its pipes or its keeper could not be made";
        return nullptr;
    }
    // Descriptors as the program sees them: 3 the filter, 4 the owner's pipe, 5 the answer file,
    // 6 the forwarder's channel.
    args.insert (1, "--seccomp");
    args.insert (2, "3");
    args.insert (3, "--info-fd");
    args.insert (4, "5");

    std::shared_ptr<ProcessGroup> group;
    juce::String spawnError;
    SpawnerThread::get().run ([&]
    {
        auto passed = std::vector<int> { filter, life, info };
        if (channel[1] >= 0)
            passed.push_back (channel[1]);
        group = ProcessGroup::spawn (args, output, &spawnError, {}, passed);
        if (group != nullptr)
            keeper.add (group->getPid());
    });
    ::close (filter);
    if (channel[1] >= 0)
        ::close (std::exchange (channel[1], -1));
    if (group == nullptr)
    {
        ::close (info);
        closeChannel();
        error = "cannot start the sandbox: " + spawnError;
        return nullptr;
    }
    // Until the namespace init is known, a kill of the group would leave it running.
    const auto init = readNamespaceInit (info, *group, 20000);
    ::close (info);
    if (init == 0)
    {
        group->kill();
        group->waitForExit (2000);
        keeper.remove (group->getPid());
        closeChannel();
        error = "cannot start the sandbox: bubblewrap did not report its namespace";
        return nullptr;
    }
    if (channel[0] >= 0)
    {
        try
        {
            std::thread (forwardWhileRunning, channel[0], std::weak_ptr<ProcessGroup> (group), service, outbound, served).detach();
            channel[0] = -1;
            served = -1;
        }
        catch (const std::system_error&)
        {
            group->kill();
            group->waitForExit (2000);
            keeper.remove (group->getPid());
            closeChannel();
            error = "refused: the sandbox's forwarder could not be started";
            return nullptr;
        }
    }
    group->alsoEnds (init);
    keeper.addInit (group->getPid(), init);

    const std::lock_guard<std::mutex> g (s.lock);
    if (s.endings != endingsAtStart)
    {
        // The player ended its sandboxes while this one was starting.
        group->kill();
        group->waitForExit (2000);
        keeper.remove (group->getPid());
        error = "refused: the player is closing";
        return nullptr;
    }
    removeEndedLocked (s);
    auto folder = s.runtimeFolder != juce::File() ? s.runtimeFolder : runtimeFolder();
    juce::File pidFile;
    if (folder.createDirectory())
    {
        pidFile = folder.getChildFile (juce::String (group->getPid()));
        // The sandbox, its owner and its namespace init, each with its start time: a later run
        // ends only what an owner that is gone left (another player's sandboxes are its own business).
        pidFile.replaceWithText (juce::String (group->getPid()) + " " + startTimeOf (group->getPid()) + " " + juce::String (::getpid()) + " "
                                 + startTimeOf (::getpid()) + " " + juce::String (init) + " " + startTimeOf (init) + "\n");
    }
    s.live.push_back ({ group, pidFile, group->getPid() });
    return group;
}

std::shared_ptr<ProcessGroup> Sandbox::spawnShell (const juce::String& line, const Options& options, ProcessGroup::Output output,
                                                   juce::String& error)
{
    return spawn ({ "/bin/bash", "-c", line }, options, output, error);
}

juce::String Sandbox::describe (const Options& options)
{
    const auto limit = limits();
    juce::String d = "sandboxed (bubblewrap): ";
    d << (options.workspace != juce::File() ? realPath (options.workspace) + " read-write" : juce::String ("no folder")) << ", system read-only, private /tmp and home, "
      << (options.network ? juce::String ("network shared (loopback included)")
          : options.onlyReaches.isNotEmpty() ? "network: " + serviceOf (options.onlyReaches).host + ":" + juce::String (serviceOf (options.onlyReaches).port)
                                                   + " alone, through the player"
          : options.serves > 0 ? "network: its own loopback, served at 127.0.0.1:" + juce::String (options.serves) + " through the player, reaching nothing"
                               : juce::String ("no network"))
      << ", no session bus, keyring, display or library, own process namespace, files up to "
      << juce::File::descriptionOfSizeInBytes (limit.fileBytes) << " each, " << limit.tasks << " processes at most";
    return d;
}

bool Sandbox::waitUntilServed (int port, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((std::uint16_t) port);
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        const bool connected = fd >= 0 && ::connect (fd, reinterpret_cast<const sockaddr*> (&a), sizeof (a)) == 0;
        if (fd >= 0)
            ::close (fd);
        if (connected)
            return true;
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (5);
    }
}

juce::String Sandbox::reachableUrl (const juce::String& serviceUrl)
{
    const auto service = serviceOf (serviceUrl);
    if (! service.valid || service.https)
        return serviceUrl;
    auto rest = serviceUrl.trim().fromFirstOccurrenceOf ("://", false, false);
    rest = rest.containsChar ('/') ? rest.fromFirstOccurrenceOf ("/", true, false) : juce::String();
    return "http://127.0.0.1:" + juce::String (service.insidePort) + rest;
}

void Sandbox::endAll()
{
    auto& s = state();
    const std::lock_guard<std::mutex> g (s.lock);
    ++s.endings;
    for (auto& entry : s.live)
    {
        if (auto group = entry.group.lock())
            group->end (2000);
        Keeper::get().remove (entry.pid);
        entry.pidFile.deleteFile();
    }
    s.live.clear();
}

int Sandbox::endLeftovers()
{
    juce::File folder;
    juce::String program;
    {
        auto& s = state();
        const std::lock_guard<std::mutex> g (s.lock);
        folder = s.runtimeFolder != juce::File() ? s.runtimeFolder : runtimeFolder();
        program = s.program;
    }
    int ended = 0;
    const auto bubblewrapName = juce::File (program).getFileName().substring (0, 15);
    // Only a process that is still the one that was started: same start time, bubblewrap's name.
    const auto endIfStill = [&] (pid_t pid, const juce::String& start)
    {
        if (pid > 1 && pid != ::getpid() && startTimeOf (pid) == start && commandNameOf (pid) == bubblewrapName)
            return ::kill (pid, SIGKILL) == 0;
        return false;
    };
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
    {
        // sandbox, its start, owner, its start[, namespace init, its start]
        const auto fields = juce::StringArray::fromTokens (file.loadFileAsString().trim(), " ", "");
        if (fields.size() != 4 && fields.size() != 6)
        {
            file.deleteFile();
            continue;
        }
        const auto owner = (pid_t) fields[2].getIntValue();
        if (owner > 0 && startTimeOf (owner) == fields[3])
            continue; // its player still runs
        // The init first: it may live on without the sandbox that started it.
        const bool initEnded = fields.size() == 6 && endIfStill ((pid_t) fields[4].getIntValue(), fields[5]);
        const bool sandboxEnded = endIfStill ((pid_t) fields[0].getIntValue(), fields[1]);
        if (initEnded || sandboxEnded)
            ++ended;
        file.deleteFile();
    }
    return ended;
}

int Sandbox::liveCount()
{
    auto& s = state();
    const std::lock_guard<std::mutex> g (s.lock);
    removeEndedLocked (s);
    return (int) s.live.size();
}

void Sandbox::becomeSubreaper()
{
    static std::once_flag once;
    std::call_once (once, []
    {
        ::prctl (PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        std::thread (reapOrphansForever).detach();
    });
}

void Sandbox::setProgramForTesting (const juce::String& path)
{
    auto& s = state();
    const std::lock_guard<std::mutex> g (s.lock);
    s.program = path;
    s.probe = -1;
}

void Sandbox::setRuntimeFolderForTesting (const juce::File& folder)
{
    auto& s = state();
    const std::lock_guard<std::mutex> g (s.lock);
    s.runtimeFolder = folder;
}

void Sandbox::setStandInsForTesting (const juce::File& folder, const juce::StringPairArray& environment)
{
    auto& s = state();
    const std::lock_guard<std::mutex> g (s.lock);
    s.standIns = folder;
    s.standInEnvironment = environment;
}

Sandbox::Limits Sandbox::limits()
{
    auto& s = state();
    const std::lock_guard<std::mutex> g (s.lock);
    return s.limits;
}

void Sandbox::setLimitsForTesting (const Limits& limits)
{
    auto& s = state();
    const std::lock_guard<std::mutex> g (s.lock);
    s.limits = limits;
}

juce::File Sandbox::runtimeFolder()
{
    if (const auto* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && juce::File::isAbsolutePath (runtime)
                                                                 && juce::File (runtime).isDirectory())
        return juce::File (runtime).getChildFile ("korvo-sandboxes");
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("KorvoPlayer").getChildFile ("sandboxes");
}
} // namespace korvo::platform
