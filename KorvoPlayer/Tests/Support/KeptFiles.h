#pragma once

#include "Support/TestUtil.h"

namespace korvotest
{
// Writes each version over `file`, calls `load`, and checks what a refused file leaves: one
// "<name>.damaged-<time>" copy holding every byte, and one line in `log` naming it. Then
// `useAfter` (which loads or saves again) must leave the copy as it was.
void expectEachKeptAside (const juce::File& file, const juce::File& log, const std::vector<DamagedVersion>& versions,
                          std::function<void()> load, std::function<void()> useAfter);

// A silent 16-bit WAV file (44.1 kHz stereo unless asked otherwise), with RIFF INFO tags when given.
void writeSilentWav (const juce::File& file, double seconds, double sampleRate = 44100.0, int channels = 2,
                     const juce::StringPairArray& tags = {});
} // namespace korvotest
