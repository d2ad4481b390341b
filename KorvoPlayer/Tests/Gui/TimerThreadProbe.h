#pragma once

#include "KorvoPch.h"
#include "Support/TestUtil.h"

namespace korvotest
{
// Times JUCE's timer thread went to sleep so far; -1 while it does not exist.
inline long timerThreadSleeps()
{
    return threadSleeps ("JUCE Timer");
}

// True once the timer thread slept at most `maxSleeps` times over one window of `windowMs` while
// the message loop ran; a thread absent at both ends of the window counts as quiet only with
// `absentIsQuiet`. Gives up after timeoutMs.
inline bool timerThreadQuietOver (int windowMs, int maxSleeps, bool absentIsQuiet, int timeoutMs)
{
    return threadQuietOver ("JUCE Timer", windowMs, maxSleeps, absentIsQuiet, timeoutMs);
}

// True once the timer thread slept at most `maxSleeps` times over a whole second while the
// message loop ran (or does not exist at all): nothing is timed more often than that. Gives up
// after timeoutMs.
inline bool timerThreadRests (int maxSleeps, int timeoutMs = 20000)
{
    return timerThreadQuietOver (1000, maxSleeps, true, timeoutMs);
}
} // namespace korvotest
