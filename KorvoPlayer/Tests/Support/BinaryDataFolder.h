#pragma once

#include "KorvoPch.h"

namespace korvotest
{
// The folder the test binary points the program's folders at for its whole run (set by the
// test main). Rigs that point them elsewhere put this back, never the user's real folders.
juce::File binaryDataFolder();
void setBinaryDataFolder (const juce::File& folder);
void restoreBinaryDataFolder();
} // namespace korvotest
