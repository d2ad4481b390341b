/*
 * Writes a short text file when a fatal signal arrives, then lets that signal end the process.
 * installHandlers must run first: it stores the folder, warms up backtrace() and only then
 * registers handleSignal, so the handler finds its shared state ready. The handler builds the path
 * and the signal line in stack buffers through FixedText and sends the line out with writeAll. The
 * path is tested for overflow before it is opened.
 */
#include "Utils/CrashBreadcrumbs.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace
{
constexpr size_t maxPathLength = 255;

// Filled before the handlers are installed, only read inside the handler.
char crashFolder[maxPathLength + 1] = {};

// Appends into a fixed stack buffer; an overflow is remembered rather than truncated silently.
struct FixedText
{
    char* data;
    size_t capacity; // including the terminating zero
    size_t length = 0;
    bool overflow = false;

    void add (const char* text) noexcept
    {
        for (; *text != 0; ++text)
            addChar (*text);
    }

    void addChar (char c) noexcept
    {
        // One byte stays reserved for the zero: a capacity of 256 takes 255 characters, and
        // further ones only set the flag.
        if (length + 1 < capacity)
        {
            data[length++] = c;
            data[length] = 0;
        }
        else
        {
            overflow = true;
        }
    }

    void addUnsigned (unsigned long long value) noexcept
    {
        char digits[24];
        int n = 0;

        // Digits come out lowest first, so 507 is stored as 7, 0, 5 and then added backwards. The
        // body runs at least once, which makes zero print as "0".
        do
        {
            digits[n++] = (char) ('0' + (value % 10));
            value /= 10;
        } while (value != 0);

        while (n > 0)
            addChar (digits[--n]);
    }

    void addSigned (long long value) noexcept
    {
        if (value < 0)
        {
            addChar ('-');
            // Subtracting in unsigned arithmetic gives the magnitude even for the smallest long
            // long, whose signed negation would overflow: -6 becomes 6.
            addUnsigned (0ull - (unsigned long long) value);
        }
        else
        {
            addUnsigned ((unsigned long long) value);
        }
    }

    // As glibc's "%p" prints it.
    void addPointer (const void* p) noexcept
    {
        auto value = (uintptr_t) p;

        if (value == 0)
        {
            add ("(nil)");
            return;
        }

        char digits[2 * sizeof (uintptr_t)];
        int n = 0;

        while (value != 0)
        {
            digits[n++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        }

        add ("0x");

        while (n > 0)
            addChar (digits[--n]);
    }
};

void writeAll (int fd, const char* data, size_t length) noexcept
{
    while (length > 0)
    {
        // write() may take only part of the data, so the loop goes on from where it stopped. An
        // error or a zero result ends it and the rest is dropped.
        const auto written = ::write (fd, data, length);

        if (written <= 0)
            return;

        data += written;
        length -= (size_t) written;
    }
}
} // namespace

void crashBreadcrumbs::handleSignal (int sig, siginfo_t* info, void* /*context*/)
{
    const auto savedErrno = errno;
    const auto threadId = (unsigned long) ::syscall (SYS_gettid);
    const auto seconds = (unsigned long long) ::time (nullptr);

    char pathBuffer[maxPathLength + 1];
    FixedText path { pathBuffer, sizeof (pathBuffer) };
    pathBuffer[0] = 0;

    if (crashFolder[0] != 0)
    {
        path.add (crashFolder);
    }
    else
    {
        const char* home = ::getenv ("HOME");
        path.add (home != nullptr ? home : "/tmp");
        path.add ("/.local/state/KorvoPlayer/Logs");
    }

    path.add ("/crash-");
    path.addUnsigned (seconds);
    path.addChar ('-');
    path.addUnsigned (threadId);
    path.add (".txt");

    // A cut-off path would name some other file: write nothing instead.
    const int fd = path.overflow ? -1 : ::open (pathBuffer, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

    if (fd >= 0)
    {
        // The longest line, with every number at full width, stays below 160 bytes, so overflow is
        // not tested here.
        char lineBuffer[160];
        FixedText line { lineBuffer, sizeof (lineBuffer) };
        lineBuffer[0] = 0;

        line.add ("signal ");
        line.addSigned (sig);
        line.add (" code ");
        line.addSigned (info != nullptr ? info->si_code : 0);
        line.add (" fault ");
        line.addPointer (info != nullptr ? info->si_addr : nullptr);
        line.add (" thread ");
        line.addUnsigned (threadId);
        line.addChar ('\n');
        writeAll (fd, lineBuffer, line.length);

        void* frames[64];
        const int count = ::backtrace (frames, 64);
        ::backtrace_symbols_fd (frames, count, fd);

        writeAll (fd, "\n", 1);
        ::close (fd);
    }

    // The signal is blocked while its own handler runs, so the raise() below stays pending until
    // the handler returns. The default action must be back by then, or this handler would be
    // entered again.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    defaultAction.sa_flags = 0;
    ::sigaction (sig, &defaultAction, nullptr);

    errno = savedErrno;
    ::raise (sig);
}

void crashBreadcrumbs::installHandlers (const juce::File& logsFolder)
{
    const auto folder = logsFolder == juce::File() ? juce::String() : logsFolder.getFullPathName();
    // The count leaves out the terminating zero, hence the extra byte in the copy. Up to 207 bytes
    // are accepted (207 + 48 = 255).
    const auto bytes = folder.getNumBytesAsUTF8();

    // Room is left for "/crash-<seconds>-<thread>.txt"; a longer folder uses the fallback.
    if (bytes > 0 && bytes + 48 <= maxPathLength)
        std::memcpy (crashFolder, folder.toRawUTF8(), bytes + 1);
    else
        crashFolder[0] = 0;

    // The first backtrace() loads the unwinder, which allocates: do it now, not in the handler.
    void* warmUp[2];
    ::backtrace (warmUp, 2);

    struct sigaction action {};
    action.sa_sigaction = &crashBreadcrumbs::handleSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_SIGINFO;

    for (int sig : { SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGTRAP })
        ::sigaction (sig, &action, nullptr);
}
