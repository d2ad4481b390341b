#pragma once

#include "KorvoPch.h"

// The render loop's pause and ducking decisions, apart from the loop so that they can be
// followed with a clock of the caller's: the status is read every 0.3 s, a change of the pause
// takes effect once it has held for a second, and a duck setting wins over the pause setting
// of the same condition.
class WallpaperPauseState
{
public:
    struct Rules
    {
        bool pauseOnLockScreen = true, pauseOnBattery = false, pauseOnPowerSave = false;
        bool duckOnBattery = true, duckOnPowerSave = true;
    };
    struct Status
    {
        bool locked = false, onBattery = false, lowPower = false;
    };
    enum class Duck { none, duck, restore };
    struct Pass
    {
        bool paused = false, enteredPause = false, leftPause = false;
        juce::String reason; // translated, for the pause message
        Duck duck = Duck::none;
    };

    // One pass at `now` (seconds, monotonic); `readStatus` is called only when a read is due.
    Pass step (double now, const std::function<Status()>& readStatus, const Rules& rules);

private:
    double lastStatusCheck = 0, pauseChangeSince = 0;
    bool rawPaused = false, appliedPaused = false, wasPaused = false, wasDucked = false;
    Status status;
    juce::String pauseReason;
};
