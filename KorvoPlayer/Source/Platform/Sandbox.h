#pragma once

#include "Platform/ProcessGroup.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace korvo::platform
{
// Every program the player starts on someone else's say (the assistant's commands, npm tasks,
// development servers, tool backends) runs through here, confined by bubblewrap: the workspace
// read-write, the system read-only, a private /tmp and home, no user home, library, session bus,
// Secret Service or display (unix sockets cannot be opened at all), its own PID namespace that
// ends with its first program, and no network unless the task asks for it. When bubblewrap
// cannot start, nothing runs: the caller gets the reason.
//
// A sandbox ends with its owner however it ends, during the sandbox's start-up too (a pipe only
// the owner holds reaches every sandbox; its end kills the namespace), and every kill of the
// sandbox kills its namespace init as well, which bubblewrap runs in a session of its own.
// Each sandbox leaves a pid file in the runtime folder while it lives, so that a player killed
// before it could end them finds and ends what is left at its next start.
class Sandbox
{
public:
    struct Options
    {
        juce::File workspace;               // read-write and the working directory
        juce::Array<juce::File> readOnly;   // further folders it may read (a tool's own folder)
        juce::Array<juce::File> readWrite;  // further files or folders it may write (a log file)
        bool network = false;               // share the player's network (loopback included)
        // The one service it may reach otherwise (an http or https URL: the npm registry). Its
        // network namespace has loopback alone; a port there leads through the player to that
        // service and nowhere else (reachableUrl names it). Unused when `network` is on.
        juce::String onlyReaches;
        // The port it serves on (a development server, a tool backend), in a network namespace of
        // its own: 127.0.0.1:<serves> of the player leads to 127.0.0.1:<serves> inside, and
        // takes connections once the program does. Neither the player's API nor any other
        // loopback service is reachable from inside. Unused when `network` is on.
        int serves = 0;
        juce::StringPairArray environment;  // on top of the small default set
    };

    // What every sandbox may take: each file it writes grows to fileBytes at most (a write past
    // that fails with "File too large"), and it runs `tasks` processes and threads at most (a
    // program that forks without end stops there). The process count is the sandbox's own where
    // it has a user namespace (bubblewrap run by a user); the kernel never holds root to it.
    struct Limits
    {
        juce::int64 fileBytes = (juce::int64) 4 << 30; // the largest a WAV file (a tool's output) can be
        int tasks = 1024;
    };
    static Limits limits();

    // Whether bubblewrap starts here (probed once); the reason when it does not.
    static bool isAvailable (juce::String& reason);

    // The bubblewrap command line that runs `command` under `options`.
    static juce::StringArray commandLine (const juce::StringArray& command, const Options& options);

    // Starts `command` confined; null with the reason in `error` when it cannot (or may not) run.
    static std::shared_ptr<ProcessGroup> spawn (const juce::StringArray& command, const Options& options, ProcessGroup::Output output,
                                                juce::String& error);

    // A shell command line confined: `bash -c line` in the workspace.
    static std::shared_ptr<ProcessGroup> spawnShell (const juce::String& line, const Options& options, ProcessGroup::Output output,
                                                     juce::String& error);

    // The URL under which a confined program reaches `serviceUrl` (Options::onlyReaches): an http
    // service at a port of the sandbox's loopback, an https one unchanged through the proxy that
    // the sandbox's environment names (the proxy lets only that host and port through).
    static juce::String reachableUrl (const juce::String& serviceUrl);

    // Whether 127.0.0.1:<port> of the player takes connections within timeoutMs. A served port
    // (Options::serves) does a moment after the program inside listens: a program that says it
    // is up is waited for this long before its address is handed on.
    static bool waitUntilServed (int port, int timeoutMs);

    // One line for the chat: where the command ran and what it could reach.
    static juce::String describe (const Options& options);

    // Ends every sandbox still running and removes their pid files (the player's quit).
    static void endAll();
    // Ends what an earlier run left (pid files whose process is still a sandbox); how many.
    static int endLeftovers();
    // How many sandboxes of this process are alive.
    static int liveCount();

    // The player adopts what its children leave behind and reaps it (a thread looks every
    // second): nothing a command starts escapes to PID 1 while the player runs.
    static void becomeSubreaper();

    // Tests: another bubblewrap (a program that fails stands for one that cannot start), and
    // another folder for the pid files. Both reset the probe.
    static void setProgramForTesting (const juce::String& path);
    static void setRuntimeFolderForTesting (const juce::File& folder);
    // Tests: other limits for the sandboxes started from now on (Limits{} are the usual ones).
    static void setLimitsForTesting (const Limits& limits);
    // Tests: a folder of stand-in programs put first on the sandbox's PATH and writable (their
    // call logs live there), with the variables they read. An empty folder removes them.
    static void setStandInsForTesting (const juce::File& folder, const juce::StringPairArray& environment);
    static juce::File runtimeFolder();
};
} // namespace korvo::platform
