#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <stdexcept>

namespace torrent
{
// Every engine failure: a fixed English text, never translated.
class TorrentError : public std::runtime_error
{
public:
    explicit TorrentError (const std::string& message) : std::runtime_error (message) {}
};

class TorrentCancelledError : public TorrentError
{
public:
    TorrentCancelledError() : TorrentError ("download cancelled") {}
};

// One per task. Workers poll isCancelled between bounded waits; cancel() also closes the
// registered TCP sockets so that a blocked read wakes at once. The token owns no socket: its
// owner registers it after connecting and unregisters it before freeing it.
class TorrentCancelToken
{
public:
    TorrentCancelToken() = default;

    void cancel();
    bool isCancelled() const noexcept { return cancelled.load (std::memory_order_relaxed); }
    void throwIfCancelled() const
    {
        if (isCancelled())
            throw TorrentCancelledError();
    }

    void registerSocket (juce::StreamingSocket* socket);
    void unregisterSocket (juce::StreamingSocket* socket);

private:
    std::atomic<bool> cancelled { false };
    std::mutex mutex;
    std::vector<juce::StreamingSocket*> sockets;

    JUCE_DECLARE_NON_COPYABLE (TorrentCancelToken)
};

// StreamingSocket::write, except that a peer that hung up gives -1 instead of SIGPIPE, which
// would end the whole program.
int sendWithoutSignal (juce::StreamingSocket& socket, const void* data, int size);

// Null-tolerant form for workers that may run without a token.
inline void throwIfCancelled (const TorrentCancelToken* token)
{
    if (token != nullptr)
        token->throwIfCancelled();
}
} // namespace torrent
