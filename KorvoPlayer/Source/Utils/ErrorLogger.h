#pragma once

#include <juce_core/juce_core.h>
#include "Utils/LogLine.h"

// Appends time-stamped lines (errors and warnings only) to "error.log" in the data folder, keeping one older
// generation ("error.log.old") once the log reaches 5 MiB. Callable from any thread;
// failures are silent by design, so logging can never take the caller down.
class ErrorLogger
{
public:
    static constexpr juce::int64 rotationSize = 5 * 1024 * 1024;

    static void appendLine (const juce::String& text);

    // "[ERROR] [File.cpp:123] message"; pass __FILE__ and __LINE__.
    static void logError (const juce::String& sourcePath, int line, const juce::String& message);
    static void logException (const juce::String& sourcePath, int line, const juce::String& message);

    // A warning: "[tag] message" to the run log (or stderr without one) and "[WARN] [tag] message"
    // to the error log. What is not a fault (progress, answers, counts) goes to the run log only
    // (korvo::logLine): the error log stays small while nothing fails.
    static void logTagged (const juce::String& tag, const juce::String& message);

    // The last component of a source path ("/" first, then "\").
    static juce::String trimSourcePath (const juce::String& path);

    ErrorLogger() = delete;
};
