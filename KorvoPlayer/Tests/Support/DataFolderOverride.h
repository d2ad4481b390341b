#pragma once
// The player's data folder moved to a test's own folder, settings reopened there; the earlier
// folder is back when it ends.
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

namespace korvotest
{
class DataFolderOverride
{
public:
    explicit DataFolderOverride (const juce::File& folder) : previous (AppPaths::getDataFolder())
    {
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (folder);
        folder.createDirectory();
    }
    ~DataFolderOverride()
    {
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (previous);
    }
    DataFolderOverride (const DataFolderOverride&) = delete;
    DataFolderOverride& operator= (const DataFolderOverride&) = delete;

private:
    const juce::File previous;
};
} // namespace korvotest
