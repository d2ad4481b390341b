#include "Utils/SharedSettings.h"
#include "Utils/AppPaths.h"
#include "Utils/SafeFileIO.h"

namespace
{
std::recursive_mutex& storeLock()
{
    static std::recursive_mutex lock;
    return lock;
}
} // namespace

juce::String SharedSettings::checkSettingsFile (const juce::File& file)
{
    juce::String text, error;
    if (! korvo::safeio::readText (file, text, error, maxFileBytes))
        return korvo::safeio::isMissingFileError (error) ? juce::String() : error;
    const auto root = korvo::safeio::parseXml (text, error, maxFileDepth);
    if (root == nullptr)
        return error + ": " + file.getFullPathName();
    if (! root->hasTagName ("PROPERTIES"))
        return "not a settings file (root element <" + root->getTagName() + ">)";
    // The framework reads the file again with its own parser, which loops for ever on text after
    // a processing instruction inside an element. The store never writes one there.
    if (text.fromFirstOccurrenceOf ("<PROPERTIES", false, false).contains ("<?"))
        return "a processing instruction inside the settings";

    // Values holding XML text are parsed again when the store saves and by their readers.
    for (auto* value : root->getChildIterator())
    {
        const auto text = value->getStringAttribute ("val");
        if (text.trimStart().startsWithChar ('<') && korvo::safeio::parseXml (text, error, maxFileDepth) == nullptr
            && error.containsIgnoreCase ("nest"))
            return "value \"" + value->getStringAttribute ("name") + "\": " + error;
    }
    return {};
}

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
    // The framework would put "KorvoPlayer" straight into the home folder; keep it with our other
    // configuration.
    options.folderName = AppPaths::folder (AppPaths::Kind::config).getFullPathName();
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

void SharedSettings::save (const juce::String& key, const juce::var& value)
{
    if (auto* settings = getAppProperties().getUserSettings())
    {
        settings->setValue (key, value);
        settings->saveIfNeeded();
    }
}

juce::ApplicationProperties& SharedSettings::getAppProperties()
{
    const std::lock_guard<std::recursive_mutex> lock (storeLock());
    auto& props = getAppPropertiesInstance();

    if (props == nullptr)
    {
        props = std::make_unique<juce::ApplicationProperties>();
        auto options = makeOptions();

        // A damaged file is kept aside and the store starts on defaults. One that cannot be
        // moved is neither read nor overwritten: the store then runs on defaults without saving.
        const auto file = options.getDefaultFile();
        if (const auto problem = checkSettingsFile (file); problem.isNotEmpty())
        {
            if (! korvo::safeio::setAsideUnusableFile (file, problem))
            {
                options.doNotSave = true;
                options.folderName = file.getSiblingFile (file.getFileName() + ".unusable").getFullPathName();
            }
        }
        props->setStorageParameters (options);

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
