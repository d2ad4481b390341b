/* korvo_sandbox_forward <fd> <port> <serves> <program> [arguments...]
 *
 * Runs inside a sandbox that has a network namespace of its own (loopback only). The player
 * holds the other end of the unix socket <fd>.
 *
 * <port> (0 for none): it listens on 127.0.0.1:<port> there and sends the listening socket over
 * <fd>; the player accepts the connections and carries each to the one service the sandbox may
 * reach.
 *
 * <serves> (0 for none): the program serves on port <serves> of the loopback inside. A connector
 * ("korvo_sandbox_connect", a child of the namespace's init) stays behind: once that port takes
 * connections it says 'R' over <fd>; then for each 'C' the player sends, it connects to the port
 * and answers 'S' with the connected socket, or 'E'. It ends with the channel or the namespace.
 *
 * Then it closes <fd> and runs the program, which cannot make unix sockets of its own. Nothing
 * else leaves the namespace. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int fail (const char* what)
{
    fprintf (stderr, "korvo_sandbox_forward: %s: %s\n", what, strerror (errno));
    return 126;
}

/* One byte over the channel, with a descriptor when fd >= 0. */
static int sendByte (int channel, char byte, int fd)
{
    struct iovec io = { &byte, 1 };
    union
    {
        char buffer[CMSG_SPACE (sizeof (int))];
        struct cmsghdr align;
    } control;
    memset (&control, 0, sizeof control);
    struct msghdr m;
    memset (&m, 0, sizeof m);
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    if (fd >= 0)
    {
        m.msg_control = control.buffer;
        m.msg_controllen = sizeof control.buffer;
        struct cmsghdr* c = CMSG_FIRSTHDR (&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN (sizeof (int));
        memcpy (CMSG_DATA (c), &fd, sizeof (int));
    }
    ssize_t sent;
    do
        sent = sendmsg (channel, &m, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == 1 ? 0 : -1;
}

static struct sockaddr_in loopback (long port)
{
    struct sockaddr_in a;
    memset (&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons ((unsigned short) port);
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return a;
}

/* A connection to the port on the namespace's loopback: 127.0.0.1, else ::1 (a server that
 * listens on "localhost" may have taken that one alone). */
static int connectInside (long port)
{
    for (int family = 0; family < 2; ++family)
    {
        const int fd = socket (family == 0 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        struct sockaddr_in a4 = loopback (port);
        struct sockaddr_in6 a6;
        memset (&a6, 0, sizeof a6);
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons ((unsigned short) port);
        a6.sin6_addr = in6addr_loopback;
        int r;
        do
            r = family == 0 ? connect (fd, (struct sockaddr*) &a4, sizeof a4) : connect (fd, (struct sockaddr*) &a6, sizeof a6);
        while (r != 0 && errno == EINTR);
        if (r == 0)
            return fd;
        close (fd);
    }
    return -1;
}

/* The connector: waits for the port, then answers the player's requests until the channel ends. */
static void connectorLoop (int channel, long port)
{
    for (;;)
    {
        const int probe = connectInside (port);
        if (probe >= 0)
        {
            close (probe);
            break;
        }
        /* Often: the player's port listens only once this one does. */
        const struct timespec pause = { 0, 5 * 1000 * 1000 };
        nanosleep (&pause, NULL);
        /* The player gone (its end closed) ends the wait too. */
        char peek;
        const ssize_t n = recv (channel, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return;
    }
    if (sendByte (channel, 'R', -1) != 0)
        return;
    for (;;)
    {
        char request = 0;
        const ssize_t n = recv (channel, &request, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1 || request != 'C')
            return;
        const int fd = connectInside (port);
        const int sent = sendByte (channel, fd >= 0 ? 'S' : 'E', fd);
        if (fd >= 0)
            close (fd);
        if (sent != 0)
            return;
    }
}

int main (int argc, char** argv)
{
    /* The connector, started afresh so that its command line is its own, not the program's. */
    if (argc == 4 && strcmp (argv[1], "--connect") == 0)
    {
        signal (SIGPIPE, SIG_IGN);
        connectorLoop (atoi (argv[2]), strtol (argv[3], NULL, 10));
        return 0;
    }
    if (argc < 5)
    {
        fprintf (stderr, "usage: korvo_sandbox_forward <fd> <port> <serves> <program> [arguments...]\n");
        return 2;
    }
    char* end = NULL;
    const long channel = strtol (argv[1], &end, 10);
    const long port = strtol (argv[2], &end, 10);
    const long serves = strtol (argv[3], &end, 10);
    if (channel < 3 || port < 0 || port > 65535 || serves < 0 || serves > 65535 || (port == 0 && serves == 0))
    {
        fprintf (stderr, "korvo_sandbox_forward: bad descriptor or port\n");
        return 2;
    }

    if (port > 0)
    {
        const int listener = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0)
            return fail ("socket");
        const int yes = 1;
        setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        struct sockaddr_in a = loopback (port);
        if (bind (listener, (struct sockaddr*) &a, sizeof a) != 0)
            return fail ("bind");
        if (listen (listener, 64) != 0)
            return fail ("listen");
        if (sendByte ((int) channel, 'L', listener) != 0)
            return fail ("sendmsg");
        close (listener);
    }

    if (serves > 0)
    {
        /* Forked twice, so the program never sees it as a child of its own; the namespace's
         * init takes it and ends it with the namespace. */
        const pid_t first = fork();
        if (first < 0)
            return fail ("fork");
        if (first == 0)
        {
            if (fork() == 0)
            {
                setsid();
                for (int fd = 0; fd < 3; ++fd)
                    close (fd);
                char self[4096];
                const ssize_t n = readlink ("/proc/self/exe", self, sizeof self - 1);
                if (n > 0)
                {
                    self[n] = 0;
                    execl (self, "korvo_sandbox_connect", "--connect", argv[1], argv[3], (char*) NULL);
                }
                signal (SIGPIPE, SIG_IGN);
                connectorLoop ((int) channel, serves);
                _exit (0);
            }
            _exit (0);
        }
        int status = 0;
        while (waitpid (first, &status, 0) < 0 && errno == EINTR) {}
    }
    close ((int) channel);

    execvp (argv[4], argv + 4);
    return fail (argv[4]);
}
