#include "AI/HangWatchdog.h"

#include "Utils/LogLine.h"

#include <cerrno>
#include <csignal>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

bool HangWatchdog::check (int count, juce::int64 wallNowMs)
{
    bool report = false;
    if (count != lastCount)
    {
        unchanged = 0;
    }
    else if (unchanged >= unchangedChecksForHang - 1)
    {
        // The eighth look in a row at the same count. A hang that goes on is looked at again
        // eight looks later, and reported again only a minute after the last report.
        if (! lastReportMs.has_value() || wallNowMs - *lastReportMs >= minReportGapMs)
        {
            report = true;
            lastReportMs = wallNowMs;
        }
        unchanged = 0;
    }
    else
    {
        ++unchanged;
    }
    lastCount = count;
    return report;
}

void HangWatchdog::run (const Env& env, const std::atomic<bool>& running)
{
    HangWatchdog state;
    while (running.load())
    {
        env.sleepMs (checkIntervalMs);
        if (! running.load())
            return;
        const auto now = env.wallMs();
        if (state.check (env.readCount(), now))
            env.writeReport (now);
    }
}

namespace
{
// The stack of the thread the report asks for, taken by that thread itself in a signal handler:
// nothing outside the process stops or traces it. backtrace() was warmed up before the handler
// was installed, so the handler only walks its own stack into this buffer.
constexpr int maxFrames = 64;
void* stackFrames[maxFrames];
std::atomic<int> stackFrameCount { -1 };
std::mutex reportLock;

void takeOwnStack (int)
{
    const int savedErrno = errno;
    stackFrameCount.store (::backtrace (stackFrames, maxFrames));
    errno = savedErrno;
}

int stackSignal()
{
    static const int sig = []
    {
        void* warmUp[2];
        ::backtrace (warmUp, 2);
        struct sigaction action {};
        action.sa_handler = &takeOwnStack;
        sigemptyset (&action.sa_mask);
        // A thread waiting in a system call goes on waiting after the handler.
        action.sa_flags = SA_RESTART;
        const int s = SIGRTMIN + 7;
        return ::sigaction (s, &action, nullptr) == 0 ? s : -1;
    }();
    return sig;
}

// A small file of /proc, read up to a few kilobytes.
juce::String procText (const juce::String& path)
{
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[4096];
    const auto n = ::read (fd, buffer, sizeof (buffer) - 1);
    ::close (fd);
    return n > 0 ? juce::String::fromUTF8 (buffer, (int) n).trimEnd() : juce::String();
}

// "S (sleeping)"-style state letter from a task's stat line (the field after the name's ')').
juce::String taskState (const juce::String& stat)
{
    const int close = stat.lastIndexOfChar (')');
    return close >= 0 ? stat.substring (close + 1).trimStart().substring (0, 1) : juce::String ("?");
}
} // namespace

juce::String describeThreads()
{
    juce::StringArray lines;
    const juce::File tasks ("/proc/self/task");
    juce::Array<int> ids;
    for (const auto& entry : juce::RangedDirectoryIterator (tasks, false, "*", juce::File::findDirectories))
        ids.add (entry.getFile().getFileName().getIntValue());
    ids.sort();
    for (const int id : ids)
    {
        const auto dir = "/proc/self/task/" + juce::String (id) + "/";
        auto wchan = procText (dir + "wchan");
        if (wchan.isEmpty() || wchan == "0")
            wchan = "-";
        lines.add ("Thread " + juce::String (id) + " \"" + procText (dir + "comm") + "\" state " + taskState (procText (dir + "stat"))
                   + " wchan " + wchan + " syscall " + procText (dir + "syscall").upToFirstOccurrenceOf (" ", false, false));
    }
    return lines.joinIntoString ("\n");
}

juce::String backtraceOfThread (pid_t threadId, int waitMs)
{
    const int sig = stackSignal();
    if (sig < 0)
        return "no backtrace: the signal handler could not be installed";
    stackFrameCount.store (-1);
    if (::syscall (SYS_tgkill, ::getpid(), threadId, sig) != 0)
        return "no backtrace: thread " + juce::String ((int) threadId) + " is gone";
    // The thread answers when it next runs; one that cannot (stopped in the kernel) is described
    // by its state above instead.
    for (int waited = 0; stackFrameCount.load() < 0 && waited < waitMs; waited += 5)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    const int count = stackFrameCount.load();
    if (count < 0)
        return "no backtrace: thread " + juce::String ((int) threadId) + " did not answer within " + juce::String (waitMs) + " ms";
    juce::StringArray lines;
    char** symbols = ::backtrace_symbols (stackFrames, count);
    // Frames 0 and 1 are the handler and the signal trampoline.
    for (int i = 2; i < count; ++i)
        lines.add ("#" + juce::String (i - 2) + " " + (symbols != nullptr ? juce::String::fromUTF8 (symbols[i]) : juce::String::toHexString ((juce::pointer_sized_int) stackFrames[i])));
    ::free (symbols);
    return lines.joinIntoString ("\n");
}

bool writeHangReport (const juce::File& logsFolder, juce::Time when, pid_t messageThreadId, juce::File& written)
{
    const std::lock_guard<std::mutex> one (reportLock);
    logsFolder.createDirectory();
    const auto file = logsFolder.getChildFile ("hang-" + when.formatted ("%Y%m%d-%H%M%S") + ".txt");

    juce::String text;
    text << "Hang report of process " << (int) ::getpid() << ", " << when.toISO8601 (true) << "\n\n"
         << "Threads:\n" << describeThreads() << "\n\n"
         << "Backtrace of the message thread (" << (int) messageThreadId << "):\n" << backtraceOfThread (messageThreadId, 1000) << "\n";
    if (! file.replaceWithText (text, false, false, "\n"))
    {
        korvo::logLine ("[AIChat] the message thread hangs; the hang report could not be written to " + file.getFullPathName());
        return false;
    }
    korvo::logLine ("[AIChat] the message thread stopped answering; hang report " + file.getFullPathName());
    written = file;
    return true;
}
