#pragma once

#include "KorvoPch.h"
#include "Utils/SharedSettings.h"

// Small helpers shared by the files of the main window component.
namespace mainwindow
{
inline void logLine (const juce::String& line)
{
    if (juce::Logger::getCurrentLogger() != nullptr)
        juce::Logger::writeToLog (line);
    else
        std::cerr << line << std::endl;
}

inline juce::PropertiesFile* userSettings()
{
    return SharedSettings::getAppProperties().getUserSettings();
}
} // namespace mainwindow
