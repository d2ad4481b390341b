#include "Utils/SharedSettings.h"
#include "Utils/AppPaths.h"
#include "Utils/SafeFileIO.h"
#include "Utils/ErrorLogger.h"

#include <mutex>
#include <set>

namespace
{
std::recursive_mutex& storeLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// A store opened with saving off (its file could not be set aside) writes nothing.
bool savingDisabled = false;

struct WriteFailures
{
    std::mutex lock;
    std::set<juce::String> failing; // paths whose last write failed and was reported
    SharedSettings::WriteFailureHandler handler;
};

WriteFailures& writeFailures()
{
    static WriteFailures failures;
    return failures;
}

// The timed write is ours: the framework's drops its result and takes a short write (a full
// disk) for a whole one, putting a cut-off file in place of the good one.
class PendingWriteWatcher : public juce::ChangeListener, private juce::Timer
{
public:
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        startTimer (SharedSettings::millisecondsBeforeSaving);
    }

private:
    void timerCallback() override
    {
        stopTimer();
        SharedSettings::flush();
    }
};

std::unique_ptr<PendingWriteWatcher>& pendingWriteWatcher()
{
    static std::unique_ptr<PendingWriteWatcher> watcher;
    return watcher;
}
} // namespace

void SharedSettings::reportWriteFailed (const juce::File& file, const juce::String& reason, bool tellUser)
{
    WriteFailureHandler handler;
    {
        auto& failures = writeFailures();
        const std::lock_guard<std::mutex> lock (failures.lock);
        if (! failures.failing.insert (file.getFullPathName()).second)
            return;
        if (tellUser)
            handler = failures.handler;
    }
    ErrorLogger::logTagged ("Save", "Could not save " + file.getFullPathName() + ": " + reason + "; the previous file is kept");
    if (handler)
        juce::MessageManager::callAsync ([handler, file, reason] { handler (file, reason); });
}

void SharedSettings::reportWriteSucceeded (const juce::File& file)
{
    auto& failures = writeFailures();
    const std::lock_guard<std::mutex> lock (failures.lock);
    failures.failing.erase (file.getFullPathName());
}

void SharedSettings::setWriteFailureHandler (WriteFailureHandler handler)
{
    auto& failures = writeFailures();
    const std::lock_guard<std::mutex> lock (failures.lock);
    failures.handler = std::move (handler);
}

bool SharedSettings::flush()
{
    const std::lock_guard<std::recursive_mutex> lock (storeLock());
    auto* user = getAppProperties().getUserSettings();
    if (user == nullptr || savingDisabled)
        return false;
    const juce::ScopedLock propertiesLock (user->getLock());
    const auto file = user->getFile();
    if (! user->needsToBeSaved())
    {
        reportWriteSucceeded (file);
        return true;
    }

    // The layout the framework writes and reads back: values holding XML are kept as elements.
    juce::XmlElement doc ("PROPERTIES");
    auto& props = user->getAllProperties();
    for (int i = 0; i < props.size(); ++i)
    {
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", props.getAllKeys()[i]);
        if (auto child = juce::parseXML (props.getAllValues()[i]))
            e->addChildElement (child.release());
        else
            e->setAttribute ("val", props.getAllValues()[i]);
    }

    juce::String error;
    if (! korvo::safeio::writeFileAtomically (file, doc.toString(), error))
    {
        reportWriteFailed (file, error, true);
        return false;
    }
    user->setNeedsToBeSaved (false);
    reportWriteSucceeded (file);
    return true;
}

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
        flush();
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
                savingDisabled = true;
                options.doNotSave = true;
                options.folderName = file.getSiblingFile (file.getFileName() + ".unusable").getFullPathName();
            }
        }
        else
            savingDisabled = false;
        // A save killed before its rename leaves its temporary file; nothing else would remove it.
        korvo::safeio::removeLeftoverTemporaryFiles (file);
        options.millisecondsBeforeSaving = -1; // written by PendingWriteWatcher
        props->setStorageParameters (options);

        // The framework also opens an all-users file and lets the user file fall back to it.
        // Here that path is the user file itself, so a removed key would read its stale
        // value back: open now and drop the fallback.
        if (auto* user = props->getUserSettings())
        {
            user->setFallbackPropertySet (nullptr);
            auto& watcher = pendingWriteWatcher();
            watcher = std::make_unique<PendingWriteWatcher>();
            user->addChangeListener (watcher.get());
        }
    }

    return *props;
}

void SharedSettings::shutdown()
{
    const std::lock_guard<std::recursive_mutex> lock (storeLock());
    auto& props = getAppPropertiesInstance();

    if (props != nullptr)
    {
        flush();
        if (auto* user = props->getUserSettings(); user != nullptr && pendingWriteWatcher() != nullptr)
            user->removeChangeListener (pendingWriteWatcher().get());
        pendingWriteWatcher().reset();
        // What could not be written stays unwritten: the framework's own try would fail unseen.
        if (auto* user = props->getUserSettings())
            user->setNeedsToBeSaved (false);
        props->closeFiles();
        props.reset();
    }
}
