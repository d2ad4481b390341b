#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace korvo::platform
{
class ProcessGroup;
}

// The shell commands the assistant asks for, run in a workspace folder after the command policy
// has passed them: in the foreground (one answer when the command ends) or in the background (a
// task handle at once; its state and a stop on request). Each command runs in a sandbox of its
// own (Platform/Sandbox): a stop, a time-out and shutdown end it with all it started.
// Its output is kept to the newest 400,000 characters; the page gets at most 16,000 of them.
//
// Threads: start, status, cancel, shutdown and the task map belong to the message thread. One
// detached worker per command reads its output and posts the completion back; each task's
// fields are shared with it under the task's lock.
class AgentCommandRunner
{
public:
    using ReplyFn = std::function<void (const juce::String& requestId, bool ok, const juce::var& data)>;
    using CheckPathFn = std::function<bool (const juce::String& root, const juce::String& relativePath, juce::File& resolved,
                                            juce::String& reason)>;

    static constexpr int defaultTimeoutMs = 120000;
    static constexpr int minTimeoutMs = 1000;
    static constexpr int maxTimeoutMs = 300000;
    static constexpr int maxLogChars = 400000;
    static constexpr int maxReplyChars = 16000;
    static constexpr int readChunkBytes = 8192;
    // A command stopped or past its time is asked to end (SIGTERM) this long before it is killed.
    static constexpr int stopGraceMs = 2000;
    static constexpr int maxFinishedTasks = 8;

    struct Task
    {
        std::shared_ptr<korvo::platform::ProcessGroup> process;
        std::mutex lock;
        std::string log;   // UTF-8 bytes, the newest maxLogChars characters
        bool running = true;
        bool timedOut = false;
        bool signalled = false;
        int exitCode = -1;
        juce::String command;
        juce::String confinement;   // how it ran, for the chat
        std::atomic<bool> cancelled { false };
    };

    struct Shared
    {
        std::map<juce::String, std::shared_ptr<Task>> tasks;
        std::atomic<bool> alive { true };
        ReplyFn reply;
        CheckPathFn checkPath;
    };

    AgentCommandRunner();
    ~AgentCommandRunner();

    const std::shared_ptr<Shared>& getShared() const noexcept { return shared; }

    // The command policy; on refusal `reason` holds the text for the page. Path words and
    // redirect targets are checked against the root through the shared state's checkPath.
    bool isCommandAllowed (const juce::String& command, const juce::String& root, juce::String& reason) const;
    static bool isCommandAllowed (const juce::String& command, const juce::String& root, juce::String& reason, const CheckPathFn& checkPath);

    // The time-out the page asked for, as the runner takes it: only an integer counts
    // (otherwise defaultTimeoutMs), clamped to minTimeoutMs..maxTimeoutMs.
    static int clampTimeout (const juce::var& requested);

    // The task's handle, or empty when the command did not start (the reply then says why).
    juce::String start (const juce::String& command, const juce::File& folder, const juce::String& requestId, bool background, int timeoutMs);
    // {"running", "exitOk", "timedOut", "log"}, or void for an unknown handle.
    juce::var status (const juce::String& handle) const;
    bool cancel (const juce::String& handle);
    void shutdown();

    // Installs of npm packages reach the network (the configured registry); nothing else does.
    static bool needsNetwork (const juce::String& command);

    // The environment prefix that points npm-family programs at the configured registry.
    static juce::String registryEnvironmentPrefix (const juce::String& command, const juce::String& registry);

private:
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    JUCE_DECLARE_NON_COPYABLE (AgentCommandRunner)
};
