#include "Utils/AppPaths.h"

namespace
{
// Function-local so that logging during static initialisation still finds them.
std::mutex& overrideLock()
{
    static std::mutex lock;
    return lock;
}

juce::String& overridePath()
{
    static juce::String path;
    return path;
}
} // namespace

juce::File AppPaths::getDataFolder()
{
    {
        const std::lock_guard<std::mutex> lock (overrideLock());
        if (overridePath().isNotEmpty())
            return juce::File (overridePath());
    }

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("KorvoPlayer");
}

juce::File AppPaths::getLogsFolder()
{
    return getDataFolder().getChildFile ("Logs");
}

void AppPaths::setDataFolderOverride (const juce::File& folder)
{
    const std::lock_guard<std::mutex> lock (overrideLock());
    overridePath() = folder == juce::File() ? juce::String() : folder.getFullPathName();
}
