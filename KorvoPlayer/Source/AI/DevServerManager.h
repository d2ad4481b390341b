#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace korvo::platform
{
class ProcessGroup;
}

// The live-preview development servers of the assistant's web projects: one "npm run dev" per
// project folder, on a loopback port picked here. A start installs missing or stale
// dependencies, starts the server in a process group of its own and waits until it prints its
// address or accepts connections; the page hears each stage through `emit` and each request's
// answer through `reply`. Stopping kills the server's group (never "whatever listens on the
// port": a stranger there is left alone).
//
// Threads: start, stop, stopAll, shutdown and the slot map belong to the message thread. Each
// start runs on a detached worker that only reads its own copies and posts back; `alive` and
// the slots' `cancelled` flags are the only state workers read. The manager's destruction
// waits (bounded) for the workers it started.
class DevServerManager
{
public:
    using EmitFn = std::function<void (const juce::String& root, const juce::String& stage, const juce::String& url, const juce::String& log)>;
    using ReplyFn = std::function<void (const juce::String& requestId, bool ok, const juce::var& data)>;

    static constexpr unsigned int anyGeneration = ~0u;

    struct Slot
    {
        juce::String root;
        std::shared_ptr<korvo::platform::ProcessGroup> process;
        int port = 0;
        juce::String url;
        unsigned int generation = 0;
        bool starting = true;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    struct Shared
    {
        std::map<juce::String, std::unique_ptr<Slot>> slots;
        std::set<int> killingPorts;
        std::atomic<bool> alive { true };
        EmitFn emit;
        ReplyFn reply;
        // Opens a ready server's address (default: the desktop's browser). Message thread.
        std::function<void (const juce::String& url)> openUrl;
        // How long a start waits for the address, then for the port to accept connections.
        int addressWaitMs = 20000;
        int listenWaitMs = 20000;
        // Workers still running: the manager's end waits for them, so none posts to a message
        // queue that is being taken down.
        std::mutex workersLock;
        std::condition_variable workersDone;
        int workers = 0;
    };

    DevServerManager();
    ~DevServerManager();

    const std::shared_ptr<Shared>& getShared() const noexcept { return shared; }

    void start (const juce::File& root, bool openExternal, const juce::String& requestId);
    void stop (const juce::File& root, const juce::String& requestId);
    void stopAll();
    void shutdown();

    // Runs `work` on a detached thread counted in `workers`.
    static void startWorker (const std::shared_ptr<Shared>& shared, std::function<void()> work);

    static void emitEvent (const std::shared_ptr<Shared>& shared, const juce::String& root, const juce::String& stage,
                           const juce::String& url, const juce::String& log, unsigned int generation);
    static void terminateAsync (const std::shared_ptr<Shared>& shared, std::shared_ptr<korvo::platform::ProcessGroup> process, int port);

    // The address in one line of server output (colour codes removed), or empty. Only the
    // server's own loopback address counts (on `port`, when above 0): it is opened in the user's
    // browser, and the project printing it may say anything.
    static juce::String findAddressInLine (const juce::String& line, int port = 0);
    static juce::String stripAnsi (const juce::String& line);
    // The hidden project folder's marker that tells the project where the cover cache lies.
    static void writeProjectMarker (const juce::File& root);

private:
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    JUCE_DECLARE_NON_COPYABLE (DevServerManager)
};
