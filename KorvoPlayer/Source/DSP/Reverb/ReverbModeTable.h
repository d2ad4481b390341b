#pragma once

#include "DSP/Reverb/ReverbMode.h"
#include <memory>

// The 26 reverb modes in their stored index order (the indices are part of the saved state).
// A row without a factory is a mode this build does not offer: it keeps its name and index,
// cannot be selected, and its stored state passes through untouched.
struct ReverbModeRow
{
    const char* name;
    const ReverbModeSpec* spec;             // null when the mode is not offered
    std::unique_ptr<ReverbMode> (*create)(); // null when the mode is not offered
};

constexpr int kNumReverbModes = 26;

extern const ReverbModeRow reverbModeTable[kNumReverbModes];
