#pragma once

#include "DSP/Reverb/ReverbMode.h"
#include <memory>

// The 26 reverb modes in their stored index order (the indices are part of the saved state).
struct ReverbModeRow
{
    const char* name;
    const ReverbModeSpec* spec;
    std::unique_ptr<ReverbMode> (*create)();
};

constexpr int kNumReverbModes = 26;

extern const ReverbModeRow reverbModeTable[kNumReverbModes];
