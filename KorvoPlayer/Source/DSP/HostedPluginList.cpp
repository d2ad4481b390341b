/*
 * Keeps the list of hosted VST3 plug-ins in step with the disk and a saved XML file, and creates
 * their instances. The entries live in the manager; this code fills them from the file, drops
 * those whose bundle is gone, adds newly found bundles and loads the enabled ones. An entry can
 * exist without an instance, in which case its plug-in state waits in savedState until setEnabled
 * hands it over. Loading and preparing run outside the manager's lock, which is then taken to put
 * the instance in place. The steps in restoreAtStartup depend on their order.
 */
#include "DSP/HostedPluginList.h"
#include "Utils/AppPaths.h"
#include "Utils/SafeFileIO.h"

namespace
{
// A saved list is a few hundred bytes per entry, plug-in states included.
constexpr juce::int64 maxConfigBytes = 8 * 1024 * 1024;
// The list written by save has two levels, the root and its Plugin elements, with all values held
// as attributes.
constexpr int maxConfigDepth = 4;

// True for a file that is one of the folders or lies at any depth below one.
bool isInside (const juce::File& f, const juce::Array<juce::File>& folders)
{
    for (const auto& folder : folders)
        if (f == folder || f.isAChildOf (folder))
            return true;
    return false;
}

// Appends the bundles in a folder to out, leaving what is already there. A folder that does not
// exist adds nothing.
void collectBundles (const juce::File& folder, bool recursive, juce::Array<juce::File>& out)
{
    if (! folder.isDirectory())
        return;
    // On Linux a VST3 plug-in is a folder named *.vst3 (a bare *.vst3 file is accepted too);
    // nothing inside a bundle is searched.
    juce::Array<juce::File> children;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        children.add (entry.getFile());
    // Directory order is not defined, so sorting gives new entries the same order on every run.
    children.sort();
    for (const auto& f : children)
    {
        // The bundle test comes first, so a *.vst3 folder is taken as a plug-in and not entered.
        // Linked folders are not followed, which keeps a link to a parent from recursing without
        // end.
        if (f.hasFileExtension (".vst3"))
            out.add (f);
        else if (recursive && f.isDirectory() && ! f.isSymbolicLink())
            collectBundles (f, true, out);
    }
}
} // namespace

HostedPluginList::HostedPluginList (PluginManager& managerToFill) : manager (managerToFill), formats (sharedFormats())
{
}

juce::AudioPluginFormatManager& HostedPluginList::sharedFormats()
{
    // A hosted instance must not outlive the format that made it, and instances live in the
    // engine's list long after this object is gone: one manager for the process, never freed.
    static auto* shared = [] {
        auto* m = new juce::AudioPluginFormatManager();
        m->addDefaultFormats();
        return m;
    }();
    return *shared;
}

HostedPluginList::Folders HostedPluginList::defaultFolders()
{
    Folders f;
    f.pluginsDirectory = AppPaths::getDataFolder().getChildFile ("Plugins");
    f.systemFolders.add (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3"));
    f.systemFolders.add (juce::File ("/usr/lib/vst3"));
    return f;
}

juce::File HostedPluginList::defaultConfigFile()
{
    return AppPaths::getDataFolder().getChildFile ("plugin_config.xml");
}

// Merges the saved entries into the manager's list without creating any instance. Returns false
// when the file is absent or unusable, and true even if it holds no entries.
bool HostedPluginList::loadSaved (const juce::File& configFile)
{
    if (! configFile.existsAsFile())
        return false;

    juce::String error;
    auto xml = korvo::safeio::loadXmlFile (configFile, error, { maxConfigBytes, maxConfigDepth });
    if (xml == nullptr || ! xml->hasTagName ("Plugins"))
    {
        // An unreadable (not damaged) file is left alone and not written over later.
        configLocked = ! korvo::safeio::setAsideUnusableFile (configFile, xml == nullptr ? error : juce::String ("no \"Plugins\" element"));
        return false;
    }

    for (auto* e : xml->getChildWithTagNameIterator ("Plugin"))
    {
        const auto identifier = e->getStringAttribute ("identifier");
        const auto path = e->getStringAttribute ("file");
        const bool enabled = e->getBoolAttribute ("enabled", true);
        juce::MemoryBlock state;
        const auto stateText = e->getStringAttribute ("state");
        // Bad state text costs the entry its settings but not its place in the list.
        if (stateText.isNotEmpty() && ! state.fromBase64Encoding (stateText))
        {
            juce::Logger::writeToLog ("[Plugins] Saved state of \"" + identifier + "\" is damaged; the plug-in starts from its own defaults");
            state.reset();
        }

        // Held for the search and the insertion together, and released at the end of each pass,
        // including by the continue below.
        const juce::ScopedLock sl (manager.getLock());
        auto existing = std::find_if (manager.plugins.begin(), manager.plugins.end(),
                                      [&] (const auto& p) { return p != nullptr && p->identifier == identifier; });
        // An identifier already in the list is updated rather than added twice. Its name and file
        // stay as they are, and an entry saved without state leaves the existing savedState alone.
        if (existing != manager.plugins.end())
        {
            (*existing)->enabled.store (enabled);
            if (state.getSize() > 0)
                (*existing)->savedState = state;
            continue;
        }

        auto entry = std::make_unique<PluginManager::LoadedPlugin>();
        entry->name = e->getStringAttribute ("name");
        entry->identifier = identifier;
        // Only absolute paths name a bundle; anything else stays an entry with no file.
        if (juce::File::isAbsolutePath (path))
            entry->file = juce::File (path);
        entry->enabled.store (enabled);
        entry->savedState = std::move (state);
        manager.plugins.push_back (std::move (entry));
    }
    return true;
}

// Removes entries without an instance whose bundle no longer exists. Those below a system folder
// stay even when their file is gone; an entry with no file at all is removed.
void HostedPluginList::removeMissing (const Folders& folders)
{
    // Runs from the end because removing entry i shifts the later ones down, which have already
    // been visited.
    for (int i = (int) manager.plugins.size() - 1; i >= 0; --i)
    {
        const auto& p = manager.plugins[(size_t) i];
        if (p == nullptr || p->instance != nullptr)
            continue;
        if (! p->file.exists() && ! isInside (p->file, folders.systemFolders))
            manager.removePlugin (i);
    }
}

// Adds the bundles that are not listed yet and returns how many. The plug-ins folder is searched
// at its top level only, the system folders with their subfolders.
int HostedPluginList::scan (const Folders& folders)
{
    folders.pluginsDirectory.createDirectory();

    juce::Array<juce::File> found;
    collectBundles (folders.pluginsDirectory, false, found);
    for (const auto& folder : folders.systemFolders)
        collectBundles (folder, true, found);

    int added = 0;
    for (const auto& bundle : found)
    {
        const auto path = bundle.getFullPathName();
        // Compared with the live list for each bundle, so one added earlier in this loop counts as
        // listed too. Paths that differ only in case are treated as the same bundle.
        const bool listed = std::any_of (manager.plugins.begin(), manager.plugins.end(), [&] (const auto& p) {
            return p != nullptr && p->file.getFullPathName().equalsIgnoreCase (path);
        });
        if (listed)
            continue;
        // No plug-in code is loaded here: the file name serves as the name and the path as the
        // identifier until setEnabled replaces both with the plug-in's own description.
        manager.addPlugin (nullptr, bundle.getFileNameWithoutExtension(), path, bundle, false);
        ++added;
    }
    return added;
}

// Tries each format that accepts the path and returns the first instance that can be created, or
// null with error filled in. The description is written before creation, so it can be set even on
// failure.
std::unique_ptr<juce::AudioPluginInstance> HostedPluginList::createInstance (const juce::File& bundle, double sampleRate, int blockSize,
                                                                             juce::PluginDescription& description, juce::String& error,
                                                                             bool* foundType)
{
    const auto path = bundle.getFullPathName();
    if (foundType != nullptr)
        *foundType = false;
    for (auto* format : formats.getFormats())
    {
        if (! format->fileMightContainThisPluginType (path))
            continue;
        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile (types, path);
        if (types.isEmpty())
            continue;
        // A bundle may hold several plug-ins; the first one is used.
        description = *types[0];
        // Set before the instance is attempted, so a caller can tell a bundle with no plug-in in
        // it from one whose plug-in would not start.
        if (foundType != nullptr)
            *foundType = true;
        auto instance = formats.createPluginInstance (description, sampleRate, blockSize, error);
        if (instance != nullptr)
            return instance;
    }
    if (error.isEmpty())
        error = "no plugin found in " + path;
    return nullptr;
}

// Switches an entry on or off, loading its plug-in the first time it is switched on. Returns false
// with error set for a bad index or a failed load.
bool HostedPluginList::setEnabled (int index, bool shouldBeEnabled, double sampleRate, int blockSize, juce::String& error)
{
    if (index < 0 || index >= (int) manager.plugins.size() || manager.plugins[(size_t) index] == nullptr)
    {
        error = "no plugin at " + juce::String (index);
        return false;
    }
    auto& entry = *manager.plugins[(size_t) index];
    // Switching off keeps the instance, so switching on again only flips the flag and the
    // plug-in's settings survive.
    if (! shouldBeEnabled || entry.instance != nullptr)
    {
        entry.enabled.store (shouldBeEnabled);
        return true;
    }

    // A zero or negative rate or block size is replaced, as the plug-in is prepared with these
    // values.
    if (sampleRate <= 0)
        sampleRate = 44100.0;
    if (blockSize < 1)
        blockSize = 512;

    juce::PluginDescription description;
    auto instance = createInstance (entry.file, sampleRate, blockSize, description, error);
    if (instance == nullptr)
    {
        // After a failed load the entry stays listed with its savedState, but disabled. The save
        // at the end of restoreAtStartup records that, so the next start does not try it again.
        entry.enabled.store (false);
        juce::Logger::writeToLog ("[Plugins] \"" + entry.name + "\" could not be loaded: " + error);
        return false;
    }

    // Prepared and given its state before the chain can see it.
    instance->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    if (entry.savedState.getSize() > 0)
        instance->setStateInformation (entry.savedState.getData(), (int) entry.savedState.getSize());

    {
        const juce::ScopedLock sl (manager.getLock());
        entry.instance = std::move (instance);
        entry.name = description.name;
        entry.identifier = description.fileOrIdentifier;
        // From here the instance holds the state, and save asks it directly.
        entry.savedState.reset();
    }
    // Set last, once the instance is in place.
    entry.enabled.store (true);
    return true;
}

// Loads a bundle and appends it as an enabled entry, returning its index, or -1 if no instance
// could be made. In that case the list is unchanged.
int HostedPluginList::addBundle (const juce::File& bundle, double sampleRate, int blockSize, bool& foundType, juce::String& error)
{
    if (sampleRate <= 0)
        sampleRate = 44100.0;
    if (blockSize < 1)
        blockSize = 512;
    juce::PluginDescription description;
    auto instance = createInstance (bundle, sampleRate, blockSize, description, error, &foundType);
    if (instance == nullptr)
        return -1;
    // The chain runs every enabled entry from the next block on: prepared first.
    instance->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    manager.addPlugin (std::move (instance), description.name, description.fileOrIdentifier, bundle, true);
    const juce::ScopedLock sl (manager.getLock());
    return (int) manager.plugins.size() - 1;
}

// Loads the entries that are marked enabled but have no instance yet, and returns how many failed.
// One failure does not stop the rest.
int HostedPluginList::instantiateEnabled (double sampleRate, int blockSize)
{
    int failed = 0;
    for (int i = 0; i < (int) manager.plugins.size(); ++i)
    {
        const auto& p = manager.plugins[(size_t) i];
        if (p == nullptr || p->instance != nullptr || ! p->enabled.load())
            continue;
        juce::String error;
        if (! setEnabled (i, true, sampleRate, blockSize, error))
            ++failed;
    }
    return failed;
}

// Writes the whole list as XML, creating the parent folder if needed.
bool HostedPluginList::save (const juce::File& configFile, juce::String& error) const
{
    juce::XmlElement root ("Plugins");
    for (const auto& p : manager.plugins)
    {
        if (p == nullptr)
            continue;
        auto* e = root.createNewChildElement ("Plugin");
        e->setAttribute ("name", p->name);
        e->setAttribute ("identifier", p->identifier);
        e->setAttribute ("file", p->file.getFullPathName());
        e->setAttribute ("enabled", p->enabled.load() ? 1 : 0);
        juce::MemoryBlock state;
        // A running plug-in is asked for its current state. One that is not loaded passes on the
        // state it was read with, so a disabled plug-in keeps its settings from one session to the
        // next.
        if (p->instance != nullptr)
            p->instance->getStateInformation (state);
        else if (p->savedState.getSize() > 0)
            state = p->savedState;
        if (state.getSize() > 0)
            e->setAttribute ("state", state.toBase64Encoding());
    }

    if (! configFile.getParentDirectory().createDirectory())
    {
        error = "cannot create " + configFile.getParentDirectory().getFullPathName();
        return false;
    }
    return korvo::safeio::writeFileAtomically (configFile, root.toString(), error);
}

// Loading comes first so that scan recognises saved bundles and does not add them again as
// disabled entries. Missing bundles go before instantiateEnabled would try to load them, and
// saving comes last to record the outcome.
void HostedPluginList::restoreAtStartup (const juce::File& configFile, const Folders& folders, double sampleRate, int blockSize)
{
    loadSaved (configFile);
    removeMissing (folders);
    scan (folders);
    instantiateEnabled (sampleRate, blockSize);
    // Set by loadSaved when the existing file could be neither used nor set aside; writing now
    // would replace it.
    if (configLocked)
        return;
    juce::String error;
    if (! save (configFile, error))
        juce::Logger::writeToLog ("[Plugins] " + configFile.getFullPathName() + " not written: " + error);
}
