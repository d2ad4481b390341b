#pragma once

#include "KorvoPch.h"
#include "Support/TestUtil.h"

namespace korvotest
{
// Times JUCE's timer thread went to sleep so far; -1 while it does not exist.
inline long timerThreadSleeps()
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        if (task.getChildFile ("comm").loadFileAsString().trim() != "JUCE Timer")
            continue;
        for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
            if (line.startsWith ("voluntary_ctxt_switches:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    }
    return -1;
}

// True once the timer thread slept at most `maxSleeps` times over a whole second while the
// message loop ran (or does not exist at all): nothing is timed more often than that. Gives up
// after timeoutMs.
inline bool timerThreadRests (int maxSleeps, int timeoutMs = 20000)
{
    auto last = timerThreadSleeps();
    auto since = juce::Time::getMillisecondCounter();
    return runMessageLoopUntil ([&]
    {
        if (juce::Time::getMillisecondCounter() - since < 1000)
            return false;
        const auto now = timerThreadSleeps();
        const bool quiet = (now < 0 && last < 0) || (now >= 0 && last >= 0 && now - last <= maxSleeps);
        last = now;
        since = juce::Time::getMillisecondCounter();
        return quiet;
    }, timeoutMs);
}
} // namespace korvotest
