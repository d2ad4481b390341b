/*
 * Decides which HTML page is shown as the now-playing skin. resolveNowPlayingSkin reads a path
 * from the user settings, accepts an HTML file or a folder with a recognisable entry, and
 * otherwise returns the built-in page. The same settings hold a reload counter, and a helper turns
 * free text into a short name for a skin.
 */
#include "Web/WebViewPageSetup.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

namespace WebViewPageSetup
{
namespace
{
constexpr const char* skinPathKey = "nowPlayingSkinPath";
constexpr const char* skinNonceKey = "nowPlayingSkinReloadNonce";

bool isUsableFile (const juce::File& f)
{
    return f != juce::File() && f.existsAsFile();
}

bool isHtmlFile (const juce::File& f)
{
    const auto ext = f.getFileExtension().toLowerCase();
    return isUsableFile (f) && (ext == ".html" || ext == ".htm");
}

// The listed names win in their order. Without one of them, a folder is accepted only if it holds
// a single HTML file.
juce::File findEntryInDir (const juce::File& folder)
{
    if (! folder.isDirectory())
        return {};
    for (const auto* name : { "index.html", "index.htm", "main.html", "default.html" })
        if (isUsableFile (folder.getChildFile (name)))
            return folder.getChildFile (name);

    // A file found by both patterns must count once. With two or more candidates there is no
    // telling which is the entry, so none is returned.
    juce::Array<juce::File> found;
    for (const auto* pattern : { "*.html", "*.htm" })
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, pattern, juce::File::findFiles))
            found.addIfNotAlreadyThere (entry.getFile());
    return found.size() == 1 ? found.getFirst() : juce::File();
}

juce::File findEntryInBuildSubdirs (const juce::File& folder)
{
    for (const auto* sub : { "dist", "build", "out", "release" })
    {
        const auto entry = findEntryInDir (folder.getChildFile (sub));
        if (isUsableFile (entry))
            return entry;
    }
    return {};
}
} // namespace

juce::File findNowPlayingSkinEntry (const juce::File& folder)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return {};
    // package.json marks a source project, whose own index.html may need a build first, so build
    // output is preferred there. Other folders are searched the other way round.
    if (isUsableFile (folder.getChildFile ("package.json")))
    {
        const auto built = findEntryInBuildSubdirs (folder);
        if (isUsableFile (built))
            return built;
    }
    const auto own = findEntryInDir (folder);
    if (isUsableFile (own))
        return own;
    return findEntryInBuildSubdirs (folder);
}

bool isValidNowPlayingSkinTarget (const juce::File& path)
{
    return isHtmlFile (path) || isUsableFile (findNowPlayingSkinEntry (path));
}

ResolvedSkin resolveNowPlayingSkin()
{
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        const auto text = settings->getValue (skinPathKey, {}).trim();
        if (text.isNotEmpty())
        {
            // An absolute path replaces the working directory here, while a relative one is
            // completed by it.
            const auto chosen = juce::File::getCurrentWorkingDirectory().getChildFile (text);
            // The parent folder becomes the skin's root. If the saved path no longer leads to an
            // entry, control falls through to the built-in page.
            if (isHtmlFile (chosen))
                return { chosen.getParentDirectory(), chosen };
            const auto entry = findNowPlayingSkinEntry (chosen);
            if (isUsableFile (entry))
                return { entry.getParentDirectory(), entry };
        }
    }
    const auto builtIn = distDirForPage ("nowplaying");
    return { builtIn, builtIn.getChildFile ("index.html") };
}

int getNowPlayingSkinReloadNonce()
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    return settings != nullptr ? settings->getIntValue (skinNonceKey, 0) : 0;
}

// Saved at once, so the count goes on after a restart. Without settings nothing happens and the
// getter reports 0.
void bumpNowPlayingSkinReloadNonce()
{
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        settings->setValue (skinNonceKey, settings->getIntValue (skinNonceKey, 0) + 1);
        settings->saveIfNeeded();
    }
}

juce::File nowPlayingSkinsRoot() { return AppPaths::locate ("now_playing_skins"); }
juce::File wallpapersRoot() { return AppPaths::locate ("wallpapers"); }
juce::File toolsRoot() { return AppPaths::locate ("tools"); }

// Each run of other characters becomes one dash, with none at the start: " My Skin!! 2 " gives
// "my-skin-2".
juce::String sanitizeNowPlayingSkinName (const juce::String& name)
{
    const auto trimmed = name.trim();
    juce::String out;
    bool lastWasReplacement = false;
    for (auto p = trimmed.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto c = *p;
        if (c >= 'A' && c <= 'Z')
            c = c - 'A' + 'a';
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
        {
            out += juce::String::charToString (c);
            lastWasReplacement = false;
        }
        else if (out.isNotEmpty() && ! lastWasReplacement)
        {
            out += "-";
            lastWasReplacement = true;
        }
    }
    out = out.trimCharactersAtStart ("-").trimCharactersAtEnd ("-").substring (0, 48);
    if (out.isNotEmpty())
        return out;

    // Reached when no usable character is left, as with a name in another script. The low 16 bits
    // of a hash give a repeatable name, though two names can share one; an empty name gives
    // "skin-9dc5".
    juce::uint32 h = 0x811C9DC5u;
    for (auto p = trimmed.getCharPointer(); ! p.isEmpty(); ++p)
        h = (h ^ (juce::uint32) *p) * 0x01000193u;
    return "skin-" + juce::String::toHexString ((int) (h & 0xffff));
}
} // namespace WebViewPageSetup
