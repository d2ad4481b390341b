#include "UI/WallpaperPropertyValues.h"

#include "Utils/SafeFileIO.h"
#include "Web/WebViewPageSetup.h"

namespace WallpaperPropertyValues
{
namespace
{
constexpr juce::int64 maxFileBytes = 4 * 1024 * 1024;

bool isObject (const juce::var& v)
{
    // JUCE counts arrays as objects too.
    return v.getDynamicObject() != nullptr && ! v.isArray();
}

// The file's object; an absent file reads as empty. False when it exists but cannot be used.
bool readFile (const juce::File& file, juce::var& out, juce::String& error)
{
    out = juce::var();
    if (! file.exists())
        return true;
    korvo::safeio::Limits limits;
    limits.maxBytes = maxFileBytes;
    if (! korvo::safeio::loadJsonFile (file, out, error, limits))
        return korvo::safeio::isMissingFileError (error);
    if (! isObject (out))
    {
        error = "not a JSON object";
        return false;
    }
    return true;
}

void addItems (const juce::var& items, juce::DynamicObject& result)
{
    if (! items.isArray())
        return;
    for (const auto& item : *items.getArray())
    {
        const auto key = item["key"].toString();
        if (key.isEmpty())
            continue;
        const auto def = item["def"];
        if (def.isVoid() || item["type"].toString() == "string")
            continue;
        result.setProperty (key, def);
    }
}

juce::String lastFolderOf (const juce::String& path)
{
    return path.upToLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("/", false, false);
}
} // namespace

juce::File valuesFile()
{
    return WebViewPageSetup::wallpapersRoot().getChildFile ("wallpaper_properties.json");
}

juce::var schemaDefaults (const juce::var& schema)
{
    auto* result = new juce::DynamicObject();
    juce::var holder (result);
    const auto groups = schema["groups"];
    if (groups.isArray())
    {
        for (const auto& g : *groups.getArray())
            addItems (g["items"], *result);
    }
    else
    {
        addItems (schema["items"], *result);
    }
    return holder;
}

juce::String wallpaperIdFor (const juce::var& schema, const juce::String& webUrl)
{
    if (! isObject (schema))
        return {};
    auto id = schema["id"].toString();
    if (id.isNotEmpty())
        return id;

    if (webUrl.startsWithIgnoreCase ("file:"))
    {
        auto folder = juce::URL (webUrl).getLocalFile().getParentDirectory();
        if (folder.getFileName().equalsIgnoreCase ("dist"))
            folder = folder.getParentDirectory();
        return folder.getFileName();
    }

    // Without its query or fragment: the last folder of the address's path.
    const auto address = webUrl.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    const auto afterScheme = address.contains ("://") ? address.fromFirstOccurrenceOf ("://", false, false) : address;
    const auto path = afterScheme.contains ("/") ? afterScheme.fromFirstOccurrenceOf ("/", true, false) : juce::String();
    id = lastFolderOf (path);
    if (id.equalsIgnoreCase ("dist"))
        id = lastFolderOf (path.upToLastOccurrenceOf ("/", false, false));
    if (id.isEmpty())
        id = juce::URL (webUrl).getDomain();
    if (id.isEmpty() && webUrl.isNotEmpty())
        id = juce::String ((juce::int64) webUrl.hashCode64());
    return id;
}

juce::var mergeSavedValues (const juce::File& file, const juce::String& id, const juce::var& defaults)
{
    auto* merged = new juce::DynamicObject();
    juce::var holder (merged);
    if (auto* d = defaults.getDynamicObject())
        for (const auto& p : d->getProperties())
            merged->setProperty (p.name, p.value);

    juce::var parsed;
    juce::String error;
    if (! readFile (file, parsed, error))
        return holder;
    const auto values = parsed["wallpapers"][juce::Identifier (id)]["values"];
    if (isObject (values))
        for (const auto& p : values.getDynamicObject()->getProperties())
            if (! p.value.isVoid())
                merged->setProperty (p.name, p.value);
    return holder;
}

bool saveWallpaperPropertiesEntry (const juce::File& file, const juce::String& id, const juce::var& values)
{
    if (id.isEmpty())
        return false;
    juce::var root;
    juce::String error;
    if (! readFile (file, root, error))
    {
        // Damaged: kept aside for the user, then a fresh file. Unreadable: left as it is.
        if (! korvo::safeio::setAsideUnusableFile (file, error))
            return false;
        root = juce::var();
    }
    if (! isObject (root))
        root = juce::var (new juce::DynamicObject());
    if (! isObject (root["wallpapers"]))
        root.getDynamicObject()->setProperty ("wallpapers", juce::var (new juce::DynamicObject()));

    auto* entry = new juce::DynamicObject();
    entry->setProperty ("values", isObject (values) ? values : juce::var (new juce::DynamicObject()));
    root["wallpapers"].getDynamicObject()->setProperty (id, juce::var (entry));

    if (! file.getParentDirectory().createDirectory())
        return false;
    auto text = juce::JSON::toString (root, false);
    // Lines end in CR LF whatever the toolkit's new-line is.
    text = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    return korvo::safeio::writeFileAtomically (file, text, error);
}
} // namespace WallpaperPropertyValues
