/* Preloaded into a player started by a test: reads of files whose name ends with
 * KORVO_STALL_SUFFIX stop for KORVO_STALL_MS milliseconds each time they pass another
 * KORVO_STALL_EVERY bytes, as a slow disk or a network mount does now and then. Each stall
 * appends "<pid> <thread id> <thread name>" to KORVO_STALL_REPORT at once (the player may end with _exit). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#define MAX_FDS 1024

/* Indexed by descriptor number and guarded by `lock`. `bytes` counts what reads have returned
   since the open, not the file position, so reading the same part twice counts twice. */
static struct { int watched; long long bytes; } fds[MAX_FDS];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static const char* suffix;
static long long every = 1 << 20;
static int stallMs = 100;

static ssize_t (*realRead) (int, void*, size_t);
static ssize_t (*realPread) (int, void*, size_t, off_t);
static int (*realOpen) (const char*, int, ...);
static int (*realOpenat) (int, const char*, int, ...);
static int (*realClose) (int);

/* Runs as the module is loaded. RTLD_NEXT finds the definitions that come after this module's own,
   so the wrappers below reach the real functions instead of calling themselves. */
__attribute__ ((constructor)) static void setUp (void)
{
    realRead = dlsym (RTLD_NEXT, "read");
    realPread = dlsym (RTLD_NEXT, "pread64");
    realOpen = dlsym (RTLD_NEXT, "open64");
    realOpenat = dlsym (RTLD_NEXT, "openat64");
    realClose = dlsym (RTLD_NEXT, "close");
    suffix = getenv ("KORVO_STALL_SUFFIX");
    if (getenv ("KORVO_STALL_EVERY") != NULL)
        every = atoll (getenv ("KORVO_STALL_EVERY"));
    if (getenv ("KORVO_STALL_MS") != NULL)
        stallMs = atoi (getenv ("KORVO_STALL_MS"));
    /* account() divides by this, so zero must not get through. Text that atoll cannot read gives 0
       and ends up at 1 MiB too. */
    if (every < 1)
        every = 1 << 20;
}

static void report (const char* thread)
{
    const char* path = getenv ("KORVO_STALL_REPORT");
    if (path == NULL)
        return;
    /* Opened and closed through the real functions, so the report never enters the fds table.
       O_APPEND keeps lines from several processes from overwriting each other. */
    const int fd = realOpen (path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[96];
    const int n = snprintf (line, sizeof line, "%d %d %s\n", (int) getpid(), (int) gettid(), thread);
    if (n > 0 && write (fd, line, (size_t) n) < 0) {}
    realClose (fd);
}

static void watch (int fd, const char* path)
{
    if (fd < 0 || fd >= MAX_FDS || suffix == NULL || path == NULL)
        return;
    const size_t n = strlen (path), s = strlen (suffix);
    pthread_mutex_lock (&lock);
    /* Set on every successful open, so a reused number drops its former file's state. The length
       test comes first: a path shorter than the suffix would put the pointer before its start. */
    fds[fd].watched = n >= s && strcmp (path + n - s, suffix) == 0;
    fds[fd].bytes = 0;
    pthread_mutex_unlock (&lock);
}

static void account (int fd, ssize_t got)
{
    if (fd < 0 || fd >= MAX_FDS || got <= 0)
        return;
    int stall = 0;
    char name[32] = "";
    pthread_mutex_lock (&lock);
    if (fds[fd].watched)
    {
        const long long before = fds[fd].bytes;
        fds[fd].bytes += got;
        /* True when the count crosses a multiple of `every`: with 1048576, going from 1000000 to
           1100000 takes the quotient from 0 to 1. One read that crosses several multiples stalls
           once. */
        stall = before / every != fds[fd].bytes / every;
        if (stall)
            pthread_getname_np (pthread_self(), name, sizeof name);
    }
    pthread_mutex_unlock (&lock);
    /* The lock is released by now, so only the reading thread is held up. */
    if (stall)
    {
        report (name);
        struct timespec t = { stallMs / 1000, (long) (stallMs % 1000) * 1000000L };
        /* A signal ends nanosleep early with the remaining time written back to t, so the loop
           still sleeps the full time. */
        while (nanosleep (&t, &t) != 0) {}
    }
}

int open64 (const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg (args, mode_t) : 0;
    va_end (args);
    const int fd = realOpen (path, flags, mode);
    watch (fd, path);
    return fd;
}

int open (const char* path, int flags, ...) __attribute__ ((alias ("open64")));

int openat64 (int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg (args, mode_t) : 0;
    va_end (args);
    const int fd = realOpenat (dir, path, flags, mode);
    watch (fd, path);
    return fd;
}

int openat (int dir, const char* path, int flags, ...) __attribute__ ((alias ("openat64")));

int close (int fd)
{
    if (fd >= 0 && fd < MAX_FDS)
    {
        pthread_mutex_lock (&lock);
        /* Cleared before the real close: once that returns, another thread's open may get the same
           number, and its fresh entry would be wiped. */
        fds[fd].watched = 0;
        pthread_mutex_unlock (&lock);
    }
    return realClose (fd);
}

ssize_t read (int fd, void* buffer, size_t size)
{
    const ssize_t got = realRead (fd, buffer, size);
    account (fd, got);
    return got;
}

ssize_t pread64 (int fd, void* buffer, size_t size, off_t offset)
{
    const ssize_t got = realPread (fd, buffer, size, offset);
    account (fd, got);
    return got;
}

ssize_t pread (int fd, void* buffer, size_t size, off_t offset) __attribute__ ((alias ("pread64")));
