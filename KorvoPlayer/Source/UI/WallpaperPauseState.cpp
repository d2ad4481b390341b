/*
 * Reduces the sampled status to a raw pause wish, lets the applied pause follow it after a steady
 * second, and reports changes of pause and ducking for a single pass.
 */
#include "UI/WallpaperPauseState.h"

WallpaperPauseState::Pass WallpaperPauseState::step (double now, const std::function<Status()>& readStatus, const Rules& rules)
{
    if (lastStatusCheck == 0 || now - lastStatusCheck >= 0.3)
    {
        lastStatusCheck = now;
        status = readStatus();
        if (rules.pauseOnLockScreen && status.locked)
            rawPaused = true, pauseReason = TRANS ("ScreenLocked");
        else if (rules.pauseOnBattery && status.onBattery && ! rules.duckOnBattery)
            rawPaused = true, pauseReason = TRANS ("OnBatteryPower");
        else if (rules.pauseOnPowerSave && status.lowPower && ! rules.duckOnPowerSave)
            rawPaused = true, pauseReason = TRANS ("PowerSaveMode");
        else
            rawPaused = false, pauseReason = {};
    }

    // Zero means no change is pending. A wish first seen at 10.0 is applied by the first pass from
    // 11.0 on; if it reverts before then, the count is dropped.
    if (rawPaused == appliedPaused)
        pauseChangeSince = 0;
    else if (pauseChangeSince == 0)
        pauseChangeSince = now;
    else if (now - pauseChangeSince >= 1.0)
        appliedPaused = rawPaused, pauseChangeSince = 0;

    Pass pass;
    pass.reason = pauseReason;
    // Ducking has no such hold and follows the latest status read at once.
    const bool duck = (rules.duckOnBattery && status.onBattery) || (rules.duckOnPowerSave && status.lowPower);
    if (duck && ! wasDucked)
        pass.duck = Duck::duck;
    else if (! duck && wasDucked)
        pass.duck = Duck::restore;
    wasDucked = duck;

    pass.paused = appliedPaused;
    pass.enteredPause = appliedPaused && ! wasPaused;
    pass.leftPause = ! appliedPaused && wasPaused;
    wasPaused = appliedPaused;
    return pass;
}
