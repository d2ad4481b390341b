/* korvo_sandbox_forward <fd> <port> <program> [arguments...]
 *
 * Runs inside a sandbox that has a network namespace of its own (loopback only). It listens on
 * 127.0.0.1:<port> there, sends the listening socket over the unix socket <fd> (which the player
 * holds the other end of), closes both and runs the program. The player accepts the connections
 * and carries each to the one service the sandbox may reach; nothing else leaves the namespace. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

static int fail (const char* what)
{
    fprintf (stderr, "korvo_sandbox_forward: %s: %s\n", what, strerror (errno));
    return 126;
}

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        fprintf (stderr, "usage: korvo_sandbox_forward <fd> <port> <program> [arguments...]\n");
        return 2;
    }
    char* end = NULL;
    const long channel = strtol (argv[1], &end, 10);
    const long port = strtol (argv[2], &end, 10);
    if (channel < 3 || port < 1 || port > 65535)
    {
        fprintf (stderr, "korvo_sandbox_forward: bad descriptor or port\n");
        return 2;
    }

    const int listener = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return fail ("socket");
    const int yes = 1;
    setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    struct sockaddr_in a;
    memset (&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons ((unsigned short) port);
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (bind (listener, (struct sockaddr*) &a, sizeof a) != 0)
        return fail ("bind");
    if (listen (listener, 64) != 0)
        return fail ("listen");

    char byte = 'L';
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
    m.msg_control = control.buffer;
    m.msg_controllen = sizeof control.buffer;
    struct cmsghdr* c = CMSG_FIRSTHDR (&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN (sizeof (int));
    memcpy (CMSG_DATA (c), &listener, sizeof (int));
    ssize_t sent;
    do
        sent = sendmsg ((int) channel, &m, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != 1)
        return fail ("sendmsg");
    close (listener);
    close ((int) channel);

    execvp (argv[3], argv + 3);
    return fail (argv[3]);
}
