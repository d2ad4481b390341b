#include "Utils/SharedSettings.h"
#include "Utils/AppPaths.h"

namespace
{
std::recursive_mutex& storeLock()
{
    static std::recursive_mutex lock;
    return lock;
}
} // namespace

std::unique_ptr<juce::ApplicationProperties>& SharedSettings::getAppPropertiesInstance()
{
    static std::unique_ptr<juce::ApplicationProperties> props;
    return props;
}

juce::PropertiesFile::Options SharedSettings::makeOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "KorvoPlayer";
    options.filenameSuffix = "settings";
   #if JUCE_MAC
    options.folderName = "KorvoPlayer";
   #else
    // The framework would put "KorvoPlayer" straight into the home folder; keep it with our other files.
    options.folderName = AppPaths::getDataFolder().getFullPathName();
   #endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = millisecondsBeforeSaving;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::ApplicationProperties& SharedSettings::getAppProperties()
{
    const std::lock_guard<std::recursive_mutex> lock (storeLock());
    auto& props = getAppPropertiesInstance();

    if (props == nullptr)
    {
        props = std::make_unique<juce::ApplicationProperties>();
        props->setStorageParameters (makeOptions());

        // The framework also opens an all-users file and lets the user file fall back to it.
        // Here that path is the user file itself, so a removed key would read its stale
        // value back: open now and drop the fallback.
        if (auto* user = props->getUserSettings())
            user->setFallbackPropertySet (nullptr);
    }

    return *props;
}

void SharedSettings::shutdown()
{
    const std::lock_guard<std::recursive_mutex> lock (storeLock());
    auto& props = getAppPropertiesInstance();

    if (props != nullptr)
    {
        props->closeFiles();
        props.reset();
    }
}
