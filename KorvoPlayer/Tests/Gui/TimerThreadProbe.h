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

// True once the timer thread slept at most `maxSleeps` times over one window of `windowMs` while
// the message loop ran; a thread absent at both ends of the window counts as quiet only with
// `absentIsQuiet`. Gives up after timeoutMs.
inline bool timerThreadQuietOver (int windowMs, int maxSleeps, bool absentIsQuiet, int timeoutMs)
{
    auto last = timerThreadSleeps();
    auto since = juce::Time::getMillisecondCounter();
    return runMessageLoopUntil ([&]
    {
        if (juce::Time::getMillisecondCounter() - since < (juce::uint32) windowMs)
            return false;
        const auto now = timerThreadSleeps();
        const bool quiet = (absentIsQuiet && now < 0 && last < 0) || (now >= 0 && last >= 0 && now - last <= maxSleeps);
        last = now;
        since = juce::Time::getMillisecondCounter();
        return quiet;
    }, timeoutMs);
}

// True once the timer thread slept at most `maxSleeps` times over a whole second while the
// message loop ran (or does not exist at all): nothing is timed more often than that. Gives up
// after timeoutMs.
inline bool timerThreadRests (int maxSleeps, int timeoutMs = 20000)
{
    return timerThreadQuietOver (1000, maxSleeps, true, timeoutMs);
}
} // namespace korvotest
