#pragma once

#include <juce_core/juce_core.h>

// The run log: every framework log message goes to one file (CR LF line ends), which is cut
// back to the newest half of its limit once it grows past it. The file is opened per line; a line
// the file does not take goes to standard error.
class FileOnlyLogger : public juce::Logger
{
public:
    // A non-empty welcome text writes a header with it and the start time.
    // maxFileSizeBytes <= 0 means no limit.
    FileOnlyLogger (const juce::File& file, const juce::String& welcomeMessage, juce::int64 maxFileSizeBytes);
    ~FileOnlyLogger() override = default;

    const juce::File& getLogFile() const noexcept { return logFile; }
    // The last line went to standard error: the file could not be opened for writing.
    bool writesToStandardError() const noexcept { return fileUnwritable; }

    void logMessage (const juce::String& message) override;

private:
    void trimIfTooLarge();

    const juce::File logFile;
    const juce::int64 maxFileSize;
    juce::CriticalSection lock;
    std::atomic<bool> fileUnwritable { false };

    JUCE_DECLARE_NON_COPYABLE (FileOnlyLogger)
};
