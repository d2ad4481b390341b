#pragma once

#include "KorvoPch.h"

#include <atomic>
#include <optional>
#include <sys/types.h>

// The hang watchdog of the assistant window: its thread looks at the message thread's heartbeat
// count once a second; when the count stood still for eight looks in a row the message thread
// has not run for about eight seconds, and a report of every thread's stack is written (at most
// one a minute). Clock, sleep and report are injected, so tests run long hangs in no time.
class HangWatchdog
{
public:
    static constexpr int checkIntervalMs = 1000;
    static constexpr int unchangedChecksForHang = 8;
    static constexpr juce::int64 minReportGapMs = 60000;

    struct Env
    {
        std::function<int()> readCount;
        std::function<juce::int64()> wallMs;
        // Sleeps about that long; may return early once `running` is false.
        std::function<void (int ms)> sleepMs;
        std::function<void (juce::int64 wallMs)> writeReport;
    };

    // One look at the count; true when it called for a report.
    bool check (int count, juce::int64 wallNowMs);

    // The thread's loop; returns once `running` is false.
    static void run (const Env& env, const std::atomic<bool>& running);

private:
    int lastCount = 0, unchanged = 0;
    std::optional<juce::int64> lastReportMs;
};

// Writes logsFolder/hang-<local time>.txt: every thread of this process with its state and
// kernel wait channel (from /proc), and the backtrace of the message thread, which that thread
// takes itself in a signal handler (waited for at most a second). No debugger is attached: a
// process that stops itself cannot also be the one that reads the debugger's output. False,
// with one log line, when the file cannot be written; `written` is the file on success.
bool writeHangReport (const juce::File& logsFolder, juce::Time when, pid_t messageThreadId, juce::File& written);

// One line per thread: id, name, state letter, wait channel and system call number.
juce::String describeThreads();
// The thread's stack as "#n module(symbol+offset) [address]" lines, or why there is none.
juce::String backtraceOfThread (pid_t threadId, int waitMs);
