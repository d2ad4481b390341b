#pragma once

#include <juce_core/juce_core.h>

namespace korvotest
{
// Makes a logger the process's current one while it lives, then puts back the one it stood in
// for (a fixture's or an outer test logger's), unless another was installed since. Held as the
// logger's last member, so that the logger is whole before it hears a line and hears none once
// its other members go.
class ScopedLogger
{
public:
    explicit ScopedLogger (juce::Logger& l) : logger (l), previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (&logger); }
    ~ScopedLogger()
    {
        if (juce::Logger::getCurrentLogger() == &logger)
            juce::Logger::setCurrentLogger (previous);
    }
    ScopedLogger (const ScopedLogger&) = delete;
    ScopedLogger& operator= (const ScopedLogger&) = delete;

private:
    juce::Logger& logger;
    juce::Logger* const previous;
};
} // namespace korvotest
