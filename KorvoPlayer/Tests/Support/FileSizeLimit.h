#pragma once

#include <juce_core/juce_core.h>

#include "Support/ScopedLogger.h"

#include <csignal>
#include <sys/resource.h>
#include <utility>

namespace korvotest
{
// Writes past `bytes` fail with EFBIG for the whole process while it lives: a full disk that
// needs neither root nor a mount.
struct FileSizeLimit
{
    explicit FileSizeLimit (rlim_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &old);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        struct rlimit tight = old;
        tight.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &tight);
    }
    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, previousHandler);
    }
    struct rlimit old {};
    void (*previousHandler) (int) = SIG_DFL;
};

// The run log kept in memory: files and standard error (captured through a file) take no
// writes past the limit. The logger it stands in for (the test main's or another fixture's)
// comes back when it goes.
struct MemoryLog : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        text << message << "\n";
    }
    juce::String take()
    {
        const juce::ScopedLock sl (lock);
        return std::exchange (text, {});
    }
    juce::CriticalSection lock;
    juce::String text;
    ScopedLogger installed { *this };
};

} // namespace korvotest
