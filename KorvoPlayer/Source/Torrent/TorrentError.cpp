/*
 * Carries out cancellation by setting a flag and closing the registered sockets, with one mutex
 * guarding the list, and sends on a socket without raising a signal.
 */
#include "Torrent/TorrentError.h"

#include <sys/socket.h>

namespace torrent
{
void TorrentCancelToken::cancel()
{
    // Set before the lock, so that pollers see it before the sockets go.
    cancelled.store (true, std::memory_order_relaxed);

    const std::lock_guard<std::mutex> lock (mutex);
    for (auto* s : sockets)
        s->close();
    // The owner's later unregisterSocket then finds nothing to remove, which does no harm.
    sockets.clear();
}

void TorrentCancelToken::registerSocket (juce::StreamingSocket* socket)
{
    const std::lock_guard<std::mutex> lock (mutex);
    sockets.push_back (socket);
}

void TorrentCancelToken::unregisterSocket (juce::StreamingSocket* socket)
{
    const std::lock_guard<std::mutex> lock (mutex);
    sockets.erase (std::remove (sockets.begin(), sockets.end(), socket), sockets.end());
}
int sendWithoutSignal (juce::StreamingSocket& socket, const void* data, int size)
{
    const auto handle = socket.getRawSocketHandle();
    // A negative handle means there is no open socket to send on.
    if (handle < 0)
        return -1;
    return int (::send (handle, data, size_t (size), MSG_NOSIGNAL));
}
} // namespace torrent
