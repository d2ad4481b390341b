#pragma once

// For a popup the window manager does not stack (left on the screen it lies over every other
// program's windows): whether the user went to another program. Judged only once the player was
// seen with the focus (a display without a window manager may never give it), and after two
// polls in a row without it (focus passing between the player's own windows leaves it without
// for a moment).
struct AwayFromPlayer
{
    // One poll with the player's focus as it is now; true once the user is away.
    bool poll (bool playerActive) noexcept
    {
        seenActive = seenActive || playerActive;
        inactivePolls = playerActive ? 0 : inactivePolls + 1;
        return seenActive && inactivePolls >= 2;
    }
    void reset() noexcept { *this = {}; }

    bool seenActive = false;
    int inactivePolls = 0;
};
