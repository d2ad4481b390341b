#include "RemoteRig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace stalledreaders
{
using namespace remotetest;

// A loopback socket that takes almost nothing in until it is read.
int connectWithSmallWindow (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof (small));
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    ::inet_pton (AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect (fd, (sockaddr*) &a, sizeof (a)) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

// Clients that ask for a large file and then stop reading it (a paused player, a peer gone
// quiet) held every slot for as long as the file's answer may take, many minutes, and every
// other client got 503 meanwhile. Once the server is full, an answer whose peer has taken
// nothing for a while gives way to a new client, as a request that never ends does.
TEST (StalledReaders, AnswersNobodyReadsGiveWayWhenTheServerIsFull)
{
    RemoteRig rig (false);
    rig.server.wireLimits.maxConnections = 4;
    rig.server.wireLimits.answerStallMs = 500;
    ASSERT_TRUE (rig.server.start (0));

    // A large file, sparse on the disk.
    const auto big = rig.dir.file ("Music").getChildFile ("big.wav");
    ASSERT_TRUE (big.create());
    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), 256 << 20), 0);
    auto record = korvotest::trackFor (big);
    record.folder = big.getParentDirectory().getFullPathName();
    record.fileSize = big.getSize();
    record.modificationTime = big.getLastModificationTime().toMilliseconds();
    rig.library->commitTrackWrites ("test", { record }, {});
    rig.library->rebuildSummaries();
    const auto ask = "GET /api/v1/stream/" + remote::trackId (big.getFullPathName()).toStdString() + " HTTP/1.1\r\nHost: 127.0.0.1:"
                   + std::to_string (rig.port()) + "\r\n\r\n";

    // The four answers are on their way (their first bytes have come) and then stand still.
    // Asked from a worker: the route finds the file on this (message) thread.
    const auto readers = onWorker ([&]
    {
        std::vector<int> fds;
        for (int i = 0; i < 4; ++i)
        {
            const int fd = connectWithSmallWindow (rig.port());
            if (fd < 0)
                break;
            char first[12];
            if (::send (fd, ask.data(), ask.size(), MSG_NOSIGNAL) == (ssize_t) ask.size()
                && ::recv (fd, first, sizeof (first), MSG_PEEK | MSG_WAITALL) == (ssize_t) sizeof (first)
                && std::string (first, sizeof (first)) == "HTTP/1.1 200")
                fds.push_back (fd);
            else
                ::close (fd);
        }
        return fds;
    });
    ASSERT_EQ (readers.size(), 4u);

    Reply ping;
    korvotest::runMessageLoopUntil ([&]
    {
        ping = get (rig.port(), "/api/v1/system/ping");
        return ping.status == 200;
    }, 30000);
    EXPECT_EQ (ping.status, 200) << "the readers that stopped kept every slot";
    for (int fd : readers)
        ::close (fd);
}
} // namespace stalledreaders
