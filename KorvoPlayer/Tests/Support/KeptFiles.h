#pragma once

#include "Support/TestUtil.h"

namespace korvotest
{
// Writes each version over `file`, calls `load`, and checks what a refused file leaves: one
// "<name>.damaged-<time>" copy holding every byte, and one line in `log` naming it. Then
// `useAfter` (which loads or saves again) must leave the copy as it was.
void expectEachKeptAside (const juce::File& file, const juce::File& log, const std::vector<DamagedVersion>& versions,
                          std::function<void()> load, std::function<void()> useAfter);

// A silent 44.1 kHz stereo 16-bit WAV file.
void writeSilentWav (const juce::File& file, double seconds);
} // namespace korvotest
