/*
 * Holds the output profiles in a map, next to one device setup and a buffer marker, and moves all
 * of it to and from a single XML file. load() replaces the profiles and the setup; captures change
 * them in memory only, and nothing reaches the disk until save() writes the whole state through
 * toXmlText(). load() also decides whether save() may write at all. It has to run before
 * migrateDeviceBuffer(), which works on the loaded setup and marker.
 */
#include "Utils/Engine/OutputDeviceProfileManager.h"
#include "DSP/DSPConfigManager.h"
#include "Platform/CoreAudioExclusiveDevice.h"
#include "Utils/ErrorLogger.h"
#include "Utils/SafeFileIO.h"

juce::String OutputDeviceProfileManager::makeDeviceId (const juce::String& typeName, const juce::String& deviceName)
{
    const auto type = typeName == ExclusiveOutput::typeName ? ExclusiveOutput::sharedTypeName : typeName;
    return type + "|" + deviceName;
}

// The pointer leads into the map: adding other profiles leaves it valid, but load() clears the map
// and ends it.
const OutputDeviceProfileManager::Profile* OutputDeviceProfileManager::getProfile (const juce::String& id) const
{
    const auto it = profiles.find (id);
    return it != profiles.end() ? &it->second : nullptr;
}

void OutputDeviceProfileManager::captureDsp (const juce::String& id, DspEffectBank& bank)
{
    const auto text = DSPConfigManager::serializeToString (bank);
    // An empty text keeps the snapshot taken earlier and creates no profile for an unknown id.
    if (text.isNotEmpty())
        profiles[id].dspState = text;
}

// False means the bank was left as it was; true means a stored snapshot was handed to it.
bool OutputDeviceProfileManager::applyDsp (const juce::String& id, DspEffectBank& bank)
{
    const auto* profile = getProfile (id);
    if (profile == nullptr || profile->dspState.isEmpty())
        return false;
    DSPConfigManager::deserializeFromString (profile->dspState, bank);
    return true;
}

void OutputDeviceProfileManager::captureDeviceSetup (juce::AudioDeviceManager& manager)
{
    // JUCE returns null while no setup was explicitly chosen; the next save then leaves the setup
    // element out.
    deviceSetup = manager.createStateXml();
}

juce::String OutputDeviceProfileManager::toXmlText() const
{
    juce::XmlElement root ("OutputDeviceProfiles");
    root.setAttribute ("deviceBufferMigrated", deviceBufferMigrated);

    for (const auto& [id, profile] : profiles)
    {
        auto* device = root.createNewChildElement ("Device");
        device->setAttribute ("id", id);
        device->setAttribute ("sampleRateLimit", profile.sampleRateLimit);
        device->setAttribute ("exclusiveMode", profile.exclusiveMode ? 1 : 0);
        // The snapshot is parsed again so that it nests as an element instead of escaped text. One
        // that does not parse is left out, while the device's other settings are still written.
        juce::String error;
        if (profile.dspState.isNotEmpty())
            if (auto snapshot = korvo::safeio::parseXml (profile.dspState, error, DSPConfigManager::maxXmlDepth))
                device->addChildElement (snapshot.release());
    }

    // The root deletes its children, so it gets a copy and the member stays usable.
    if (deviceSetup != nullptr)
        root.addChildElement (new juce::XmlElement (*deviceSetup));

    return root.toString();
}

void OutputDeviceProfileManager::save()
{
    if (profilesFile == juce::File())
        return;
    if (keepFileAsItIs)
    {
        ErrorLogger::logTagged ("Audio", "Not saving output device profiles: " + profilesFile.getFullPathName()
                                             + " could not be read and is kept as it is");
        return;
    }
    juce::String error;
    // Line ends are first reduced to LF; otherwise an existing CR LF would become CR CR LF.
    if (! korvo::safeio::writeFileAtomically (profilesFile, toXmlText().replace ("\r\n", "\n").replace ("\n", "\r\n"), error))
        ErrorLogger::logTagged ("Audio", "Cannot save output device profiles: " + error);
}

void OutputDeviceProfileManager::load()
{
    profiles.clear();
    deviceSetup.reset();

    if (profilesFile == juce::File())
        return;

    juce::String error;
    auto root = korvo::safeio::loadXmlFile (profilesFile, error, { maxFileBytes, maxFileDepth });
    // No file yet is no error: the manager stays empty and a later save may create it.
    if (root == nullptr && korvo::safeio::isMissingFileError (error))
        return;
    if (root == nullptr || ! root->hasTagName ("OutputDeviceProfiles"))
    {
        // Kept for the user rather than replaced by the next save.
        const auto reason = root == nullptr ? error : "not a profiles file (root element <" + root->getTagName() + ">)";
        // True only when the move failed: the unreadable file is then still at this path, and
        // save() must not replace it.
        keepFileAsItIs = ! korvo::safeio::setAsideUnusableFile (profilesFile, reason);
        return;
    }

    for (auto* child : root->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("Device"))
            continue;
        const auto id = child->getStringAttribute ("id");
        if (id.isEmpty())
            continue;

        Profile p;
        p.sampleRateLimit = child->getDoubleAttribute ("sampleRateLimit", 0.0);
        p.exclusiveMode = child->getBoolAttribute ("exclusiveMode", false);
        for (auto* snapshot : child->getChildIterator())
            if (snapshot->getTagName().equalsIgnoreCase ("DSPState"))
            {
                p.dspState = snapshot->toString();
                break;
            }
        // If an id occurs twice, the later element wins.
        profiles[id] = std::move (p);
    }

    for (auto* child : root->getChildIterator())
        if (child->getTagName().equalsIgnoreCase ("DEVICESETUP"))
        {
            deviceSetup = std::make_unique<juce::XmlElement> (*child);
            break;
        }

    deviceBufferMigrated = root->getIntAttribute ("deviceBufferMigrated", 0);
    // A marker of 1 is read as 1024, so that migrateDeviceBuffer() can compare it with a buffer
    // size.
    if (deviceBufferMigrated == 1)
        deviceBufferMigrated = 1024;
}

void OutputDeviceProfileManager::migrateDeviceBuffer()
{
    const int marker = deviceBufferMigrated;
    const int stored = deviceSetup != nullptr ? deviceSetup->getIntAttribute ("audioDeviceBufferSize", 0) : 0;

    // A size that differs from the marker was set after the marker was written, and stays: marker
    // 1024 with 512 stored changes nothing, while marker 1024 with 1024 stored goes on to become
    // 2048.
    if (deviceSetup != nullptr && marker > 0 && stored != marker)
        return;

    if (deviceSetup != nullptr && stored >= 1 && stored <= 2047)
        deviceSetup->setAttribute ("audioDeviceBufferSize", 2048);

    // The marker is also written when there was nothing to raise. A smaller size chosen later then
    // survives the next start, because 512 stored no longer equals the marker 2048.
    if (marker != 2048)
    {
        deviceBufferMigrated = 2048;
        save();
    }
}
