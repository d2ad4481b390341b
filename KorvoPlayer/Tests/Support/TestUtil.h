#pragma once

#include "KorvoPch.h"

namespace korvotest
{
// A fresh folder under the system temp folder, deleted with its contents when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const juce::File& get() const noexcept { return dir; }
    juce::File file (const juce::String& relative) const { return dir.getChildFile (relative); }

private:
    juce::File dir;
};

// Runs the message loop until the predicate holds or the time runs out; true when it held.
bool runMessageLoopUntil (std::function<bool()> predicate, int timeoutMs);

// Runs a shell command; returns its exit code.
int runCommand (const juce::String& command);
} // namespace korvotest
