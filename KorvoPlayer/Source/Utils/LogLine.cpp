#include "Utils/LogLine.h"

namespace korvo
{
void logLine (const juce::String& line)
{
    if (juce::Logger::getCurrentLogger() != nullptr)
        juce::Logger::writeToLog (line);
    else
        std::cerr << line << std::endl;
}
} // namespace korvo
