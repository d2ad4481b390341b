#pragma once

#include "KorvoPch.h"
#include "Utils/LogLine.h"
#include "Utils/SharedSettings.h"

// Small helpers shared by the files of the main window component.
namespace mainwindow
{
using korvo::logLine;

inline juce::PropertiesFile* userSettings()
{
    return SharedSettings::getAppProperties().getUserSettings();
}
} // namespace mainwindow
