/* Preloaded into a player started by a test: a close() of a descriptor that is not open (a
 * second close of one number, or a close of a number never opened) is a fault, because on
 * any other run a thread may have opened that number in between and loses its file. From the
 * first opendir() of a path starting with KORVO_CLOSE_ARM_PREFIX on (the library walk; every
 * close when it is not set), each such close appends "close(<fd>) of a descriptor that is not
 * open, thread <name>" and the caller's stack to KORVO_CLOSE_REPORT at once (the player may end
 * with _exit). */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int (*realClose) (int);
static DIR* (*realOpendir) (const char*);
static const char* armPrefix;
static volatile int armed;

__attribute__ ((constructor)) static void setUp (void)
{
    realClose = dlsym (RTLD_NEXT, "close");
    realOpendir = dlsym (RTLD_NEXT, "opendir");
    armPrefix = getenv ("KORVO_CLOSE_ARM_PREFIX");
    armed = armPrefix == NULL || *armPrefix == 0;
}

DIR* opendir (const char* path)
{
    if (realOpendir == NULL)
        realOpendir = dlsym (RTLD_NEXT, "opendir");
    if (! armed && armPrefix != NULL && path != NULL && strncmp (path, armPrefix, strlen (armPrefix)) == 0)
        __atomic_store_n (&armed, 1, __ATOMIC_SEQ_CST);
    return realOpendir (path);
}

static void report (int fd)
{
    const char* path = getenv ("KORVO_CLOSE_REPORT");
    const int out = path != NULL ? open (path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : 2;
    if (out < 0)
        return;

    char thread[32] = "?";
    pthread_getname_np (pthread_self(), thread, sizeof thread);
    char line[128];
    const int n = snprintf (line, sizeof line, "close(%d) of a descriptor that is not open, pid %d, thread %s\n", fd,
                            (int) getpid(), thread);
    if (n > 0 && write (out, line, (size_t) n) < 0) {}

    void* frames[48];
    const int depth = backtrace (frames, 48);
    backtrace_symbols_fd (frames, depth, out);
    if (write (out, "\n", 1) < 0) {}
    if (out != 2)
        realClose (out);
}

int close (int fd)
{
    if (realClose == NULL)
        realClose = dlsym (RTLD_NEXT, "close");

    const int result = realClose (fd);
    if (result != 0 && errno == EBADF && fd >= 0 && __atomic_load_n (&armed, __ATOMIC_SEQ_CST))
    {
        const int saved = errno;
        report (fd);
        errno = saved;
    }
    return result;
}
