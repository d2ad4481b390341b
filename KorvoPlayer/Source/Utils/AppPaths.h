#pragma once

#include <juce_core/juce_core.h>

// Where the program keeps its own files: the user's application-data folder / "KorvoPlayer"
// (error.log, library.db, the settings file) and its "Logs" subfolder (run logs, crash files).
namespace AppPaths
{
juce::File getDataFolder();
juce::File getLogsFolder();

// Points the data folder somewhere else (tests). An empty file restores the default.
void setDataFolderOverride (const juce::File& folder);
} // namespace AppPaths
