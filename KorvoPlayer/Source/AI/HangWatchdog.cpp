#include "AI/HangWatchdog.h"

#include "Platform/ProcessRunner.h"
#include "Utils/LogLine.h"

#include <sys/prctl.h>
#include <unistd.h>

bool HangWatchdog::check (int count, juce::int64 wallNowMs)
{
    bool report = false;
    if (count != lastCount)
    {
        unchanged = 0;
    }
    else if (unchanged >= unchangedChecksForHang - 1)
    {
        // The eighth look in a row at the same count. A hang that goes on is looked at again
        // eight looks later, and reported again only a minute after the last report.
        if (! lastReportMs.has_value() || wallNowMs - *lastReportMs >= minReportGapMs)
        {
            report = true;
            lastReportMs = wallNowMs;
        }
        unchanged = 0;
    }
    else
    {
        ++unchanged;
    }
    lastCount = count;
    return report;
}

void HangWatchdog::run (const Env& env, const std::atomic<bool>& running)
{
    HangWatchdog state;
    while (running.load())
    {
        env.sleepMs (checkIntervalMs);
        if (! running.load())
            return;
        const auto now = env.wallMs();
        if (state.check (env.readCount(), now))
            env.writeReport (now);
    }
}

bool writeHangReport (const juce::File& logsFolder, juce::Time when, juce::File& written)
{
    const auto gdb = juce::File ("/usr/bin/gdb");
    if (! gdb.existsAsFile())
    {
        korvo::logLine ("[AIChat] the message thread hangs; no hang report: /usr/bin/gdb is not installed");
        return false;
    }
    logsFolder.createDirectory();
    const auto file = logsFolder.getChildFile ("hang-" + when.formatted ("%Y%m%d-%H%M%S") + ".txt");

    // gdb is our child, and Yama lets a parent trace its children, not a child its parent: for
    // the report's few seconds this process lets a tracer attach.
    ::prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const auto result = korvo::platform::runProcess ({ gdb.getFullPathName(), "-batch", "-nx", "-p", juce::String ((int) ::getpid()),
                                                       "-ex", "info threads", "-ex", "thread apply all bt" },
                                                     20000, 8 * 1024 * 1024);
    ::prctl (PR_SET_PTRACER, 0, 0, 0, 0);

    if (! result.started || result.output.trim().isEmpty())
    {
        korvo::logLine ("[AIChat] the message thread hangs; gdb gave no hang report");
        return false;
    }
    if (! file.replaceWithText (result.output, false, false, "\n"))
    {
        korvo::logLine ("[AIChat] the message thread hangs; the hang report could not be written to " + file.getFullPathName());
        return false;
    }
    korvo::logLine ("[AIChat] the message thread stopped answering; hang report " + file.getFullPathName());
    written = file;
    return true;
}
