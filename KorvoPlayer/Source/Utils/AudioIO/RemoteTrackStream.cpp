/*
 * Downloads a track over HTTP on a thread of its own and serves it as a stream that can be read
 * while it still arrives. `open` starts that thread and hands out a stream once the first bytes
 * are in. The transfer appends pieces under the lock, and `read` waits for them and copies them
 * out. Pieces the reader has passed are let go, except the start and a stretch behind it, which
 * bounds how far back `setPosition` can go.
 */
#include "Utils/AudioIO/RemoteTrackStream.h"

#include "Utils/HttpClient.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// What the transfer's thread and the reading one share.
struct RemoteTrackStream::Transfer
{
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::pair<juce::int64, juce::MemoryBlock>> pieces; // each with its offset in the body
    juce::int64 received = 0, announced = -1, readFrom = 0;
    bool done = false;
    std::atomic<bool> closing { false };
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread thread;

    // Ends the transfer from either side: `closing` is set by the stream's destructor, `stop`
    // comes from the caller of `open` and may be null.
    bool stopped() const { return closing.load() || (stop != nullptr && stop->load()); }

    // Pieces wholly between the kept start and the stretch kept behind the reader go.
    void dropPassed()
    {
        // The caller holds the lock. Near the start `keepFrom` is negative and nothing goes. With
        // `keepFrom` at 1000, a piece ending at 1000 is erased and one ending at 1001 stays whole.
        const auto keepFrom = readFrom - keptBehindBytes;
        auto it = std::find_if (pieces.begin(), pieces.end(), [] (const auto& p) { return p.first >= keptHeadBytes; });
        while (it != pieces.end() && it->first + (juce::int64) it->second.getSize() <= keepFrom)
            it = pieces.erase (it);
    }
};

namespace
{
// How long a waiting read sleeps between looks at the stop flag.
constexpr int stopPollMs = 20;
// Bytes per second the server keeps up over the stall limit, or the transfer ends.
constexpr int minBytesPerSecond = 1024;
constexpr int stallMs = 10000;
constexpr int connectMs = 15000;
// Widened before the shift: 4 << 30 is 4294967296, more than a 32-bit int holds.
constexpr juce::int64 maxTrackBytes = (juce::int64) 4 << 30;
} // namespace

std::unique_ptr<RemoteTrackStream> RemoteTrackStream::open (const juce::String& url, std::shared_ptr<std::atomic<bool>> stop)
{
    auto t = std::make_shared<Transfer>();
    t->stop = std::move (stop);
    try
    {
        // The thread's copy of `t` keeps the shared state alive while it runs, so the raw pointers
        // below stay valid during `send`.
        t->thread = std::thread ([t, url]
        {
            HttpClient::Options o;
            o.timeoutMs = connectMs;
            o.stallTimeoutMs = stallMs;
            o.minBytesPerSecond = minBytesPerSecond;
            o.maxRedirects = 5;
            o.totalTimeoutMs = 0; // a long track on a slow link: its pace bounds it
            o.maxBodyBytes = maxTrackBytes;
            o.shouldAbort = [raw = t.get()] { return raw->stopped(); };
            HttpClient::send (url, {}, o, [raw = t.get()] (const char* data, size_t size, juce::int64 announced)
            {
                const std::lock_guard<std::mutex> guard (raw->lock);
                // The offset is the count before this piece, so pieces lie in order and join: with
                // 4096 received, 1000 bytes go in at 4096 and the next piece starts at 5096.
                raw->pieces.emplace_back (raw->received, juce::MemoryBlock (data, size));
                raw->received += (juce::int64) size;
                raw->announced = announced;
                raw->dropPassed();
                raw->arrived.notify_all();
                return ! raw->stopped();
            });
            // Reached on success and failure alike, so a waiting read always gets its end.
            const std::lock_guard<std::mutex> guard (t->lock);
            t->done = true;
            t->arrived.notify_all();
        });
    }
    catch (const std::system_error&)
    {
        return nullptr;
    }

    std::unique_lock<std::mutex> guard (t->lock);
    // Whoever sets `stop` does not notify, hence the timed wait.
    while (t->received == 0 && ! t->done && ! t->stopped())
        t->arrived.wait_for (guard, std::chrono::milliseconds (stopPollMs));
    const bool any = t->received > 0 && ! t->stopped();
    // Must come before the null return below: the stream's destructor joins a thread that needs
    // this lock to finish.
    guard.unlock();
    std::unique_ptr<RemoteTrackStream> stream (new RemoteTrackStream (t));
    if (! any)
        return nullptr; // the stream's end stops and joins the transfer
    return stream;
}

RemoteTrackStream::RemoteTrackStream (std::shared_ptr<Transfer> t) : transfer (std::move (t)) {}

RemoteTrackStream::~RemoteTrackStream()
{
    transfer->closing = true;
    transfer->arrived.notify_all();
    if (transfer->thread.joinable())
        transfer->thread.join();
}

juce::int64 RemoteTrackStream::getTotalLength()
{
    const std::lock_guard<std::mutex> guard (transfer->lock);
    // A transfer that broke off early counts as a track of the bytes that came.
    if (transfer->done)
        return transfer->received;
    return transfer->announced;
}

bool RemoteTrackStream::isExhausted()
{
    const std::lock_guard<std::mutex> guard (transfer->lock);
    // Catching up with a running transfer is not the end, as more bytes may follow.
    return (transfer->done || transfer->stopped()) && position >= transfer->received;
}

int RemoteTrackStream::read (void* destBuffer, int maxBytesToRead)
{
    if (maxBytesToRead <= 0)
        return 0;
    auto& t = *transfer;
    std::unique_lock<std::mutex> guard (t.lock);
    const auto wanted = position + maxBytesToRead;
    // Waits for the whole request, so a short count means the transfer ended or was stopped.
    while (t.received < wanted && ! t.done && ! t.stopped())
        t.arrived.wait_for (guard, std::chrono::milliseconds (stopPollMs));

    auto* out = static_cast<char*> (destBuffer);
    int copied = 0;
    for (const auto& [offset, bytes] : t.pieces)
    {
        const auto end = offset + (juce::int64) bytes.getSize();
        if (end <= position || offset > position)
            continue;
        // From position 90 with pieces 0..99 and 100..199, a read of 30 takes 10 bytes from the
        // first, then 20 from the second.
        const auto n = (int) juce::jmin ((juce::int64) (maxBytesToRead - copied), end - position);
        std::memcpy (out + copied, static_cast<const char*> (bytes.getData()) + (position - offset), (size_t) n);
        copied += n;
        position += n;
        if (copied == maxBytesToRead)
            break;
    }
    t.readFrom = position;
    // Also done here because no piece arrives to trigger it once the transfer is over.
    t.dropPassed();
    return copied;
}

juce::int64 RemoteTrackStream::getPosition()
{
    // Needs no lock: the transfer's thread never touches `position`, so the stream belongs to one
    // reading thread.
    return position;
}

bool RemoteTrackStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0)
        return false;
    const std::lock_guard<std::mutex> guard (transfer->lock);
    // Forward: reads wait for those bytes. Back: only to what is kept.
    bool kept = newPosition >= transfer->received;
    // Searches the pieces because a gap can lie between the kept start and the stretch behind the
    // reader. A refused seek leaves the position as it was.
    for (const auto& [offset, bytes] : transfer->pieces)
        kept = kept || (newPosition >= offset && newPosition < offset + (juce::int64) bytes.getSize());
    if (! kept)
        return false;
    position = newPosition;
    return true;
}
