#include <gtest/gtest.h>
#include "Platform/PlatformUtils.h"
#include "Platform/ProcessRunner.h"
#include "Support/TestUtil.h"

namespace
{
// A program installed under a prefix the desktop reads (first in XDG_DATA_DIRS, the system's
// own folders after it for the MIME database), with its desktop entry as the install writes it,
// and a second build elsewhere. The user's folders are private.
struct InstalledDesktop
{
    korvotest::TempDir temp;
    korvotest::ScopedEnv home { "HOME", temp.file ("home").getFullPathName() };
    korvotest::ScopedEnv data { "XDG_DATA_HOME", temp.file ("home/.local/share").getFullPathName() };
    korvotest::ScopedEnv config { "XDG_CONFIG_HOME", temp.file ("home/.config").getFullPathName() };
    korvotest::ScopedEnv dirs { "XDG_DATA_DIRS", temp.file ("prefix/share").getFullPathName() + ":/usr/share" };
    korvotest::ScopedEnv configDirs { "XDG_CONFIG_DIRS", temp.file ("system-config").getFullPathName() };
    korvotest::ScopedEnv desktop { "XDG_CURRENT_DESKTOP", "" };
    korvotest::ScopedEnv session { "DESKTOP_SESSION", "" };
    juce::File installed = temp.file ("prefix/bin/KorvoPlayer");
    juce::File otherBuild = temp.file ("src/build/bin/KorvoPlayer");

    InstalledDesktop()
    {
        temp.file ("home/.config").createDirectory();
        temp.file ("home/.local/share/applications").createDirectory();
        for (const auto& exe : { installed, otherBuild })
        {
            exe.create();
            exe.setExecutePermission (true);
        }
    }

    juce::File systemEntry() const { return temp.file ("prefix/share/applications/korvoplayer.desktop"); }
    juce::File userEntry() const { return temp.file ("home/.local/share/applications/korvoplayer.desktop"); }

    // What the install and the package's triggers do.
    void install() const
    {
        ASSERT_TRUE (systemEntry().getParentDirectory().createDirectory());
        ASSERT_TRUE (systemEntry().replaceWithText (PlatformUtils::buildDesktopEntry (installed, true), false, false, "\n"));
        refreshCache (systemEntry().getParentDirectory());
    }

    static void refreshCache (const juce::File& folder)
    {
        korvo::platform::runProcess ({ "update-desktop-database", folder.getFullPathName() }, 10000);
    }

    // The applications gio recommends for a type (those whose entry names it).
    static juce::StringArray recommendedFor (const juce::String& type)
    {
        const auto said = korvo::platform::runProcess ({ "gio", "mime", type }, 10000).output;
        juce::StringArray lines, apps;
        lines.addLines (said.fromFirstOccurrenceOf ("Recommended applications:", false, false));
        for (const auto& l : lines)
            if (l.trim().isNotEmpty())
                apps.add (l.trim());
        return apps;
    }

    static juce::String linkHandler()
    {
        return korvo::platform::runProcess ({ "xdg-mime", "query", "default", "x-scheme-handler/korvoplayer" }, 10000).output.trim();
    }
};

bool haveDesktopTools()
{
    return korvotest::runCommand ("command -v gio >/dev/null && command -v update-desktop-database >/dev/null && command -v xdg-mime >/dev/null") == 0;
}
} // namespace

// Started from the install, the player leaves the installed entry visible: a user entry of the
// same id that a KorvoPlayer wrote would hide its audio types, and goes; the links still reach it.
TEST (DesktopEntryPlaces, TheInstalledEntryIsNotHiddenByAUserCopy)
{
    if (! haveDesktopTools())
        GTEST_SKIP() << "gio, update-desktop-database or xdg-mime is missing";

    enum class Kept { removed, unchanged };
    const struct
    {
        const char* name;
        std::function<juce::String (const InstalledDesktop&)> userEntry; // empty text: none
        Kept kept;
    } cases[] = {
        { "an earlier run of another build", [] (const InstalledDesktop& d) { return PlatformUtils::buildDesktopEntry (d.otherBuild, false); }, Kept::removed },
        { "another build's default-player entry", [] (const InstalledDesktop& d) { return PlatformUtils::buildDesktopEntry (d.otherBuild, true); }, Kept::removed },
        { "a link-only copy for the installed program", [] (const InstalledDesktop& d) { return PlatformUtils::buildDesktopEntry (d.installed, false); }, Kept::removed },
        { "through the installed link", [] (const InstalledDesktop& d)
          { return PlatformUtils::buildDesktopEntry (d.installed.getSiblingFile ("korvoplayer"), false); }, Kept::removed },
        { "set as default player here", [] (const InstalledDesktop& d) { return PlatformUtils::buildDesktopEntry (d.installed, true); }, Kept::unchanged },
        { "the user's own entry for a wrapper", [] (const InstalledDesktop&)
          { return juce::String ("[Desktop Entry]\nType=Application\nName=Mine\nExec=/bin/true %U\nMimeType=x-scheme-handler/korvoplayer;\n"); }, Kept::unchanged },
        { "no user entry", [] (const InstalledDesktop&) { return juce::String(); }, Kept::removed },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstalledDesktop d;
        d.install();
        const auto before = c.userEntry (d);
        if (before.isNotEmpty())
        {
            ASSERT_TRUE (d.userEntry().replaceWithText (before, false, false, "\n"));
            InstalledDesktop::refreshCache (d.userEntry().getParentDirectory());
        }

        const auto r = PlatformUtils::registerSchemeHandlerEntry (d.installed);
        EXPECT_FALSE (r.entryWritten);
        if (c.kept == Kept::removed)
        {
            EXPECT_FALSE (d.userEntry().exists()) << d.userEntry().loadFileAsString();
            EXPECT_EQ (r.entryRemoved, before.isNotEmpty());
            // The desktop offers the installed program for audio files again.
            EXPECT_TRUE (InstalledDesktop::recommendedFor ("audio/flac").contains ("korvoplayer.desktop"))
                << InstalledDesktop::recommendedFor ("audio/flac").joinIntoString (",");
        }
        else
        {
            EXPECT_EQ (d.userEntry().loadFileAsString(), before);
            EXPECT_FALSE (r.entryRemoved);
        }
        EXPECT_EQ (InstalledDesktop::linkHandler(), "korvoplayer.desktop");
        EXPECT_TRUE (r.heldBy.isEmpty()) << r.heldBy;

        // The next start finds nothing to do.
        const auto again = PlatformUtils::registerSchemeHandlerEntry (d.installed);
        EXPECT_FALSE (again.entryWritten || again.entryRemoved);
    }
}

// Every audio type the player plays is one its entry names, and the types the desktop gives Ogg
// Vorbis and Opus files are among them: the desktop offers the player for those files by their
// own type, not only through the parent audio/ogg.
TEST (DesktopEntryPlaces, TheEntryNamesTheTypesOfOggVorbisAndOpusFiles)
{
    if (! haveDesktopTools())
        GTEST_SKIP() << "gio, update-desktop-database or xdg-mime is missing";
    InstalledDesktop d;
    d.install();

    // An Ogg page whose first packet is a Vorbis or Opus header, as the MIME database tells them.
    const struct { const char* name; const char* header; } files[] = { { "a.ogg", "\x01vorbis" }, { "b.opus", "OpusHead" } };
    for (const auto& f : files)
    {
        juce::MemoryBlock bytes;
        bytes.append ("OggS", 4);
        bytes.append (juce::String::repeatedString ("\x01", 24).toRawUTF8(), 24);
        bytes.append (f.header, 8);
        bytes.append (juce::String::repeatedString (" ", 64).toRawUTF8(), 64);
        const auto file = d.temp.file (f.name);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        const auto type = korvo::platform::runProcess ({ "gio", "info", "-a", "standard::content-type", file.getFullPathName() }, 10000)
                              .output.fromFirstOccurrenceOf ("standard::content-type:", false, false).trim();
        ASSERT_TRUE (type.startsWith ("audio/")) << f.name << ": " << type;
        EXPECT_TRUE (PlatformUtils::audioMimeTypes().contains (type)) << type;
        EXPECT_TRUE (InstalledDesktop::recommendedFor (type).contains ("korvoplayer.desktop")) << type;
    }

    const auto entry = d.systemEntry().loadFileAsString();
    for (const auto& type : PlatformUtils::audioMimeTypes())
        EXPECT_TRUE (entry.contains (";" + type + ";")) << type;
    for (const char* type : { "audio/x-vorbis+ogg", "audio/opus" })
        EXPECT_TRUE (PlatformUtils::audioMimeTypes().contains (type)) << type;

    int code = -1;
    const auto said = korvotest::runShell ("desktop-file-validate '" + d.systemEntry().getFullPathName() + "'", &code);
    EXPECT_EQ (code, 0) << said;
    EXPECT_EQ (said.trim(), "") << said;
}
