#include <functional>
#include <gtest/gtest.h>
#include "CommandLine.h"
#include "Platform/PlatformUtils.h"
#include "Platform/ProcessRunner.h"
#include "Support/TestUtil.h"

namespace
{
// Private XDG folders, and xdg-mime's generic path (no desktop named).
struct PrivateDesktop
{
    korvotest::TempDir temp;
    korvotest::ScopedEnv home { "HOME", temp.file ("home").getFullPathName() };
    korvotest::ScopedEnv data { "XDG_DATA_HOME", temp.file ("home/.local/share").getFullPathName() };
    korvotest::ScopedEnv config { "XDG_CONFIG_HOME", temp.file ("home/.config").getFullPathName() };
    korvotest::ScopedEnv dirs { "XDG_DATA_DIRS", temp.file ("system").getFullPathName() };
    korvotest::ScopedEnv configDirs { "XDG_CONFIG_DIRS", temp.file ("system-config").getFullPathName() };
    korvotest::ScopedEnv desktop { "XDG_CURRENT_DESKTOP", "" };
    korvotest::ScopedEnv session { "DESKTOP_SESSION", "" };
    juce::File exe = temp.file ("opt/Korvo Player/bin/KorvoPlayer");

    PrivateDesktop()
    {
        temp.file ("home/.config").createDirectory();
        temp.file ("system/applications").createDirectory();
        exe.create();
    }

    juce::File userEntry() const { return temp.file ("home/.local/share/applications/korvoplayer.desktop"); }

    juce::String handler() const
    {
        return korvo::platform::runProcess ({ "xdg-mime", "query", "default", "x-scheme-handler/korvoplayer" }, 10000).output.trim();
    }
};
} // namespace

TEST (SchemeRegistration, EntryAndLinkHandlerAreRegisteredOnceAndForeignHandlersStay)
{
    PrivateDesktop d;

    // First start: the entry is written and takes the links.
    auto r = PlatformUtils::registerSchemeHandlerEntry (d.exe);
    EXPECT_TRUE (r.entryWritten);
    EXPECT_TRUE (r.madeDefault) << r.error;
    ASSERT_TRUE (d.userEntry().existsAsFile());
    EXPECT_EQ (d.handler(), "korvoplayer.desktop");
    const auto validate = korvo::platform::runProcess ({ "desktop-file-validate", d.userEntry().getFullPathName() }, 10000);
    EXPECT_TRUE (validate.finished && validate.exitCode == 0) << validate.output;
    EXPECT_EQ (juce::File (PlatformUtils::execProgramOf (d.userEntry().loadFileAsString())), d.exe);
    // No audio type is claimed at start: the user's choices name the scheme only.
    const auto choices = d.temp.file ("home/.config/mimeapps.list").loadFileAsString();
    EXPECT_TRUE (choices.contains ("x-scheme-handler/korvoplayer=korvoplayer.desktop")) << choices;
    EXPECT_FALSE (choices.contains ("audio/")) << choices;
    // Nor does the desktop's fallback pick the player for audio files nobody chose it for.
    const auto flac = korvo::platform::runProcess ({ "xdg-mime", "query", "default", "audio/flac" }, 10000).output.trim();
    EXPECT_NE (flac, "korvoplayer.desktop");

    // Second start: nothing to do.
    const auto written = d.userEntry().getLastModificationTime();
    r = PlatformUtils::registerSchemeHandlerEntry (d.exe);
    EXPECT_FALSE (r.entryWritten);
    EXPECT_FALSE (r.madeDefault);
    EXPECT_TRUE (r.heldBy.isEmpty());
    EXPECT_EQ (d.userEntry().getLastModificationTime(), written);

    // The entry "set as default player" wrote (with the audio types) is kept as it is.
    ASSERT_TRUE (d.userEntry().replaceWithText (PlatformUtils::buildDesktopEntry (d.exe, true), false, false, "\n"));
    r = PlatformUtils::registerSchemeHandlerEntry (d.exe);
    EXPECT_FALSE (r.entryWritten);
    EXPECT_TRUE (d.userEntry().loadFileAsString().contains ("audio/flac;"));

    // An entry naming another build is corrected.
    const auto other = d.temp.file ("elsewhere/KorvoPlayer");
    ASSERT_TRUE (d.userEntry().replaceWithText (PlatformUtils::buildDesktopEntry (other), false, false, "\n"));
    r = PlatformUtils::registerSchemeHandlerEntry (d.exe);
    EXPECT_TRUE (r.entryWritten);
    EXPECT_EQ (juce::File (PlatformUtils::execProgramOf (d.userEntry().loadFileAsString())), d.exe);
}

// A start that finds a user entry of an earlier build or version writes it again for this
// program and keeps the audio types "set as default player" gave it, so the desktop still offers
// the player for audio files; an entry the user made under our id is left as it is.
TEST (SchemeRegistration, AnEarlierEntryIsWrittenAgainWithItsTypesAndTheUsersOwnStays)
{
    const struct
    {
        const char* name;
        std::function<juce::String (const PrivateDesktop&)> before;
        std::function<juce::String (const PrivateDesktop&)> after;
    } cases[] = {
        { "another build set as default player",
          [] (const PrivateDesktop& d) { return PlatformUtils::buildDesktopEntry (d.temp.file ("old/bin/KorvoPlayer"), true); },
          [] (const PrivateDesktop& d) { return PlatformUtils::buildDesktopEntry (d.exe, true); } },
        { "another build's link-only entry",
          [] (const PrivateDesktop& d) { return PlatformUtils::buildDesktopEntry (d.temp.file ("old/bin/KorvoPlayer"), false); },
          [] (const PrivateDesktop& d) { return PlatformUtils::buildDesktopEntry (d.exe, false); } },
        { "an older version's entry with the audio types",
          [] (const PrivateDesktop& d)
          { return "[Desktop Entry]\nType=Application\nName=KorvoPlayer\nExec=" + d.exe.getFullPathName().quoted() + " %F\nMimeType=audio/flac;audio/mpeg;\n"; },
          [] (const PrivateDesktop& d) { return PlatformUtils::buildDesktopEntry (d.exe, true); } },
        { "the user's own wrapper",
          [] (const PrivateDesktop& d)
          {
              return "[Desktop Entry]\nType=Application\nName=Korvo scaled\nExec=env GDK_SCALE=2 " + d.exe.getFullPathName().quoted()
                     + " %U\nMimeType=x-scheme-handler/korvoplayer;audio/flac;\n";
          },
          [] (const PrivateDesktop& d)
          {
              return "[Desktop Entry]\nType=Application\nName=Korvo scaled\nExec=env GDK_SCALE=2 " + d.exe.getFullPathName().quoted()
                     + " %U\nMimeType=x-scheme-handler/korvoplayer;audio/flac;\n";
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PrivateDesktop d;
        ASSERT_TRUE (d.userEntry().getParentDirectory().createDirectory());
        const auto before = c.before (d);
        ASSERT_TRUE (d.userEntry().replaceWithText (before, false, false, "\n"));
        const auto r = PlatformUtils::registerSchemeHandlerEntry (d.exe);
        EXPECT_EQ (d.userEntry().loadFileAsString(), c.after (d));
        EXPECT_EQ (r.entryWritten, before != c.after (d));
        EXPECT_EQ (d.handler(), "korvoplayer.desktop");
    }
}

// A later start reads the user's own choices: while they give the links to the installed entry
// no program is asked; a choice that names another program, or the desktop's own list doing so,
// is asked about and reported as before.
TEST (SchemeRegistration, ALaterStartAsksNothingWhileTheUsersChoiceNamesTheEntry)
{
    PrivateDesktop d;
    // xdg-mime as the desktop has it, counting its runs.
    const auto bin = d.temp.file ("bin");
    const auto runs = d.temp.file ("xdg-mime-runs");
    ASSERT_TRUE (bin.createDirectory());
    const auto wrapper = bin.getChildFile ("xdg-mime");
    ASSERT_TRUE (wrapper.replaceWithText ("#!/bin/sh\necho run >> '" + runs.getFullPathName() + "'\nexec /usr/bin/xdg-mime \"$@\"\n", false, false, "\n"));
    ASSERT_TRUE (wrapper.setExecutePermission (true));
    korvotest::ScopedEnv path ("PATH", bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"));
    auto runCount = [&runs]
    {
        juce::StringArray lines;
        if (runs.existsAsFile())
            lines.addLines (runs.loadFileAsString().trim());
        lines.removeEmptyStrings();
        return lines.size();
    };
    auto r = PlatformUtils::registerSchemeHandlerEntry (d.exe);
    ASSERT_TRUE (r.madeDefault) << r.error;
    const int first = runCount();
    EXPECT_GE (first, 2); // asked, then made the default

    r = PlatformUtils::registerSchemeHandlerEntry (d.exe);
    EXPECT_EQ (runCount(), first) << "a start with nothing to do ran xdg-mime";
    EXPECT_FALSE (r.entryWritten || r.madeDefault || r.heldBy.isNotEmpty() || r.error.isNotEmpty());

    // Another program comes that takes the links.
    ASSERT_TRUE (d.temp.file ("system/applications/other.desktop")
                     .replaceWithText ("[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %U\nMimeType=x-scheme-handler/korvoplayer;\n", false, false, "\n"));

    const struct
    {
        const char* name;
        const char* file;
        const char* text;
        const char* desktop;
    } cases[] = {
        { "the user chose another program", "mimeapps.list", "[Default Applications]\nx-scheme-handler/korvoplayer=other.desktop;korvoplayer.desktop;\n", "" },
        { "the current desktop's list names another", "test-mimeapps.list", "[Default Applications]\nx-scheme-handler/korvoplayer=other.desktop\n", "Test" },
    };
    const auto choices = d.temp.file ("home/.config/mimeapps.list");
    const auto ours = choices.loadFileAsString();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        korvotest::ScopedEnv desktop ("XDG_CURRENT_DESKTOP", c.desktop);
        const auto file = d.temp.file ("home/.config").getChildFile (c.file);
        ASSERT_TRUE (file.replaceWithText (c.text, false, false, "\n"));
        const int before = runCount();
        r = PlatformUtils::registerSchemeHandlerEntry (d.exe);
        EXPECT_GT (runCount(), before);
        EXPECT_EQ (r.heldBy, "other.desktop");
        EXPECT_FALSE (r.madeDefault);
        if (file != choices)
            file.deleteFile();
        ASSERT_TRUE (choices.replaceWithText (ours, false, false, "\n"));
    }
}

TEST (SchemeRegistration, AnotherProgramsHandlerAndASystemEntryAreLeftAlone)
{
    PrivateDesktop d;
    ASSERT_TRUE (d.temp.file ("system/applications/other.desktop")
                     .replaceWithText ("[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %U\nMimeType=x-scheme-handler/korvoplayer;\n", false, false, "\n"));
    ASSERT_TRUE (d.temp.file ("home/.config/mimeapps.list")
                     .replaceWithText ("[Default Applications]\nx-scheme-handler/korvoplayer=other.desktop\n", false, false, "\n"));
    auto r = PlatformUtils::registerSchemeHandlerEntry (d.exe);
    EXPECT_TRUE (r.entryWritten); // the entry is ours to install
    EXPECT_EQ (r.heldBy, "other.desktop");
    EXPECT_FALSE (r.madeDefault);
    EXPECT_EQ (d.handler(), "other.desktop");

    // Installed for the whole system: no user copy is written.
    PrivateDesktop sys;
    ASSERT_TRUE (sys.temp.file ("system/applications/korvoplayer.desktop").replaceWithText (PlatformUtils::buildDesktopEntry (sys.exe), false, false, "\n"));
    r = PlatformUtils::registerSchemeHandlerEntry (sys.exe);
    EXPECT_FALSE (r.entryWritten);
    EXPECT_FALSE (sys.userEntry().exists());
}

TEST (SchemeRegistration, ExecProgramIsReadAsTheEntryFormatQuotesIt)
{
    const struct { const char* text; const char* program; } cases[] = {
        { "[Desktop Entry]\nExec=/usr/bin/korvo %U\n", "/usr/bin/korvo" },
        { "[Desktop Entry]\nExec=\"/opt/Korvo Player/bin/KorvoPlayer\" %U\n", "/opt/Korvo Player/bin/KorvoPlayer" },
        { "[Desktop Entry]\nExec=\"/a/\\\\$x\\\\\"y\" %U\n", "/a/$x\"y" },
        { "[Desktop Entry]\nExec=\"/opt/100%%/K\" %U\n", "/opt/100%/K" },
        { "[Desktop Action next]\nExec=/wrong\n[Desktop Entry]\nName=x\n", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PlatformUtils::execProgramOf (c.text), juce::String (c.program)) << c.text;

    // What the program writes reads back as the program.
    for (const auto* path : { "/plain/KorvoPlayer", "/with space/K", "/odd/$dollar`tick\"quote\\back", "/opt/100%/K", "/a%%b/K" })
        EXPECT_EQ (PlatformUtils::execProgramOf (PlatformUtils::buildDesktopEntry (juce::File (path))), juce::String (path)) << path;
}

TEST (SchemeRegistration, DesktopActionsHandTheirCommandToTheRunningPlayer)
{
    const auto entry = PlatformUtils::buildDesktopEntry (juce::File ("/opt/Korvo Player/KorvoPlayer"));
    EXPECT_TRUE (entry.contains ("Actions=play-pause;previous;next;stop;open-file;open-folder;settings;dsp;wallpaper;\n"));
    EXPECT_TRUE (entry.contains ("[Desktop Action next]\nName=Next Track\nExec=\"/opt/Korvo Player/KorvoPlayer\" --command=next\n"));

    const struct { const char* line; int id; bool forward; } cases[] = {
        { "--command=next", 0x2109, false }, { "\"--command=play-pause\"", 0x2108, false },
        { "/some/file.flac --command=settings", 0x2103, true }, { "--command=wallpaper", 0x3207, true },
    };
    for (const auto& c : cases)
    {
        const auto command = CommandLine::extractDesktopCommand (c.line);
        ASSERT_TRUE (command.has_value()) << c.line;
        EXPECT_EQ (command->commandId, c.id) << c.line;
        EXPECT_EQ (command->bringsWindowForward, c.forward) << c.line;
    }
    for (const char* none : { "", "--command=", "--command=rm", "--command = next", "--commands=next", "korvoplayer://next" })
        EXPECT_FALSE (CommandLine::extractDesktopCommand (none).has_value()) << none;
}

TEST (SchemeRegistration, DefaultPlayerIsReadFromTheUsersChoices)
{
    // Every type asked about is another program's, but the ones a case gives to the player.
    const juce::StringArray types { "audio/mpeg", "audio/mp4", "audio/x-m4a", "audio/flac", "audio/x-wav",
                                    "audio/x-opus+ogg", "audio/x-aiff", "audio/x-flac+ogg" };
    const struct { juce::StringArray ours; bool isDefault; } cases[] = {
        { { "audio/flac" }, true },         // FLAC alone is enough
        { { "audio/x-flac+ogg" }, true },
        { { "audio/ogg" }, false },         // not one of the types asked about
        { {}, false },
    };
    for (const auto& c : cases)
    {
        PrivateDesktop d;
        ASSERT_TRUE (d.exe.setExecutePermission (true));
        juce::String error;
        ASSERT_TRUE (PlatformUtils::installDesktopEntry (d.exe, error, true)) << error;
        ASSERT_TRUE (d.temp.file ("system/applications/other.desktop")
                         .replaceWithText ("[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %U\nMimeType=" + types.joinIntoString (";") + ";\n",
                                           false, false, "\n"));
        juce::String choices ("[Default Applications]\n");
        for (const auto& t : types)
            choices << t << "=" << (c.ours.contains (t) ? "korvoplayer.desktop" : "other.desktop") << "\n";
        for (const auto& t : c.ours)
            if (! types.contains (t))
                choices << t << "=korvoplayer.desktop\n";
        ASSERT_TRUE (d.temp.file ("home/.config/mimeapps.list").replaceWithText (choices, false, false, "\n"));
        EXPECT_EQ (PlatformUtils::isDefaultPlayer(), c.isDefault) << c.ours.joinIntoString (",");
    }
}

// The entry names an icon a desktop can find: the hicolor theme's for a program installed where
// the desktop reads (a system data folder or the user's own), the installed icon's path under a
// prefix it does not read, the assets' own file for a program run from its build folder.
TEST (SchemeRegistration, EntryNamesAnIconTheDesktopFinds)
{
    korvotest::TempDir temp;
    korvotest::ScopedEnv dataDirs { "XDG_DATA_DIRS", "/nowhere:" + temp.file ("usr/share/").getFullPathName() + "/" };
    korvotest::ScopedEnv dataHome { "XDG_DATA_HOME", temp.file ("home/.local/share").getFullPathName() };
    const auto installed = temp.file ("usr/bin/KorvoPlayer");
    const auto userInstalled = temp.file ("home/.local/bin/KorvoPlayer");
    const auto optInstalled = temp.file ("opt/korvoplayer/bin/KorvoPlayer");
    const auto optIcon = temp.file ("opt/korvoplayer/share/icons/hicolor/256x256/apps/korvoplayer.png");
    const auto built = temp.file ("build/bin/KorvoPlayer");
    const auto builtIcon = temp.file ("build/bin/assets/icon_256.png");
    for (const auto& f : { installed, userInstalled, optInstalled, built, builtIcon, optIcon,
                           temp.file ("usr/share/icons/hicolor/256x256/apps/korvoplayer.png"),
                           temp.file ("home/.local/share/icons/hicolor/256x256/apps/korvoplayer.png") })
    {
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("x");
    }
    struct Case { juce::File executable; juce::String icon; };
    const Case cases[] = {
        { installed, "korvoplayer" },
        { userInstalled, "korvoplayer" },
        { optInstalled, optIcon.getFullPathName() },
        { built, builtIcon.getFullPathName() },
        { temp.file ("elsewhere/bin/KorvoPlayer"), "korvoplayer" }, // not installed yet (an install step writes it)
    };
    for (const auto& c : cases)
        EXPECT_TRUE (PlatformUtils::buildDesktopEntry (c.executable).contains ("\nIcon=" + c.icon + "\n")) << c.executable.getFullPathName();

    // Every form is one the desktop's validator takes.
    if (korvotest::runCommand ("command -v desktop-file-validate >/dev/null") != 0)
        GTEST_SKIP() << "desktop-file-validate is missing (desktop-file-utils)";
    for (const auto& c : cases)
    {
        const auto entry = temp.file ("korvoplayer.desktop");
        entry.replaceWithText (PlatformUtils::buildDesktopEntry (c.executable, true), false, false, "\n");
        int code = -1;
        const auto said = korvotest::runShell ("desktop-file-validate '" + entry.getFullPathName() + "'", &code);
        EXPECT_EQ (code, 0) << said;
        EXPECT_EQ (said.trim(), "") << said;
    }
}
