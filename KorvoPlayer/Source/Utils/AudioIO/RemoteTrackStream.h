#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

// The body of a remote track (an http or https address), read as it arrives. The transfer runs
// on a thread of its own on the HTTP client, so it keeps the client's bounds: a server that goes
// silent or trickles below 1 KB/s for 10 s ends it, and a raised stop flag ends it (and wakes a
// waiting read) within a few tens of ms. Reads wait for the bytes they ask for, or for the end.
// The start of the body and the last stretch before the read position are kept, so a format's
// probing may go back; further back a seek fails, as on a network stream.
class RemoteTrackStream : public juce::InputStream
{
public:
    // Starts the transfer and waits for its first bytes; nullptr when none came (refused, no
    // answer, stopped, an empty body).
    static std::unique_ptr<RemoteTrackStream> open (const juce::String& url, std::shared_ptr<std::atomic<bool>> stop);

    ~RemoteTrackStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

    static constexpr juce::int64 keptHeadBytes = 1 << 20;
    static constexpr juce::int64 keptBehindBytes = 1 << 20;

    struct Transfer;

private:
    explicit RemoteTrackStream (std::shared_ptr<Transfer>);

    std::shared_ptr<Transfer> transfer;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (RemoteTrackStream)
};
