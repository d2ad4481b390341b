#pragma once

#include "KorvoPch.h"

#include <condition_variable>

// Second-start hand-over over a Unix socket: the first process listens, a later start connects,
// hands over its command-line text and leaves. Only peers of the same user are talked to. A text
// is confirmed once the message thread has taken it; a process that is quitting takes nothing
// and tells the start so, which then waits for it to end and starts anew.
class SingleInstanceChannel
{
public:
    enum class Outcome
    {
        primary,          // nobody was listening: this process now owns the socket
        handedOver,       // a running instance took the text; this process should end
        handOverFailed,   // a running instance exists but did not confirm the text
        unavailable,      // no usable socket path; run without hand-over
        quitting          // the running instance is going away and took nothing (a single send only:
                          // claimOrHandOver waits for it to end and tries again)
    };

    // $XDG_RUNTIME_DIR/korvoplayer.sock when that folder is usable, else /tmp/korvoplayer-<uid>.sock.
    static juce::File defaultSocketPath();

    explicit SingleInstanceChannel (juce::File socketPath);
    ~SingleInstanceChannel();

    // Connects to a running instance and hands over the text, or takes the socket and listens.
    // An instance that is quitting is asked again until its socket has gone, for quitWaitMs at most.
    Outcome claimOrHandOver (const juce::String& commandLine, int ackTimeoutMs = 5000, int quitWaitMs = 30000);

    // Receives every handed-over text on the message thread; texts that arrived before a
    // handler was set are delivered (in order) once it is set.
    void setMessageHandler (std::function<void (const juce::String&)> handler);

    // From now on every later start is told this process is quitting (the socket stays until close).
    void refuseFromNowOn();

    // Stops listening and removes the socket file, when this process owns it.
    void close();

    bool isListening() const noexcept { return listenFd >= 0; }
    const juce::File& getSocketPath() const noexcept { return socketPath; }
    const juce::String& getLastError() const noexcept { return lastError; }

    // One hand-over: connect, check the peer is this user, send, wait for the confirmation.
    static Outcome sendToRunningInstance (const juce::File& socketPath, const juce::String& text,
                                          int ackTimeoutMs, juce::String& error, bool& nobodyListening);

private:
    bool startListening();
    void listenLoop();
    void serveConnection (int fd);

    // Shared with the messages posted to the message thread, which may run after the channel has gone.
    struct Shared
    {
        std::mutex lock;
        std::condition_variable changed;
        bool quitting = false;
        std::function<void (const juce::String&)> handler;
        juce::StringArray queued;
    };

    juce::File socketPath;
    int listenFd = -1;
    int wakePipe[2] { -1, -1 };
    std::thread listener;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    juce::String lastError;
};
