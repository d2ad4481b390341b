#include <gtest/gtest.h>
#include "Platform/FileDialog.h"
#include "Platform/ProcessRunner.h"
#include "Support/TestUtil.h"
#include "ProcessState.h"

#include <cstdlib>

using korvo::platform::FileDialog;

namespace
{
using Browser = juce::FileBrowserComponent;

// Its presence tells the test that it is the child and must run the dialogs. Without it the child
// would start another child, and so on without end.
const char* childFlag = "KORVO_FILE_DIALOG_CHILD";

// The dialogs a user meets, run in a process of their own that reports every close() of a
// descriptor that is not open.
void runDialogsInChild()
{
    // The parent's temporary folder, handed over in the environment; the arguments the dialog was
    // given are read back from args.txt in it.
    const auto tmp = juce::File (std::getenv ("FAKE_DIALOG_DIR"));
    const auto argsFile = tmp.getChildFile ("args.txt");
    ::setenv ("FAKE_DIALOG_ARGS", argsFile.getFullPathName().toRawUTF8(), 1);

    struct Case
    {
        const char* what;
        int flags;
        const char* answer;
        int status;
        juce::StringArray expected;
        juce::StringArray mustPass; // arguments the dialog must get
    };
    // An answer has one path per line. Only the line ends may separate names: splitting at blanks
    // or colons would break "/music/a b/one.flac" and "/music/a:b/two.mp3" apart.
    const Case cases[] = {
        { "several files, names with spaces and colons", Browser::openMode | Browser::canSelectFiles | Browser::canSelectMultipleItems,
          "/music/a b/one.flac\n/music/a:b/two.mp3\n", 0, { "/music/a b/one.flac", "/music/a:b/two.mp3" },
          { "--file-selection", "--multiple", "--file-filter=*.flac *.mp3" } },
        { "a folder", Browser::openMode | Browser::canSelectDirectories, "/music/albums\n", 0, { "/music/albums" },
          { "--file-selection", "--directory" } },
        { "save, asked before overwriting", Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting,
          "/tmp/out.m3u8\n", 0, { "/tmp/out.m3u8" }, { "--save", "--confirm-overwrite" } },
        // What the dialog opening it again lists: a bare name gets the first pattern's extension.
        { "save, a name typed without extension", Browser::saveMode | Browser::canSelectFiles,
          "/no such folder/out\n", 0, { "/no such folder/out.flac" }, { "--save" } },
        { "cancelled", Browser::openMode | Browser::canSelectFiles, "", 1, {}, { "--file-selection" } },
    };

    for (const auto& c : cases)
    {
        ::setenv ("FAKE_DIALOG_MODE", "answer", 1);
        ::setenv ("FAKE_DIALOG_ANSWER", c.answer, 1);
        ::setenv ("FAKE_DIALOG_STATUS", juce::String (c.status).toRawUTF8(), 1);
        // Arguments left by the case before could otherwise satisfy the checks of this one.
        argsFile.deleteFile();

        // The patterns go in with a semicolon and must reach the dialog with a blank, as "*.flac
        // *.mp3". The first one also supplies the extension when saving: "out" comes back as
        // "out.flac".
        FileDialog dialog ("Pick", {}, "*.flac;*.mp3");
        int calls = 0;
        juce::Array<juce::File> got;
        // Counts the calls instead of setting a flag, so that a second answer shows.
        dialog.launchAsync (c.flags, [&] (const juce::Array<juce::File>& chosen)
        {
            ++calls;
            got = chosen;
        });
        // The callback comes while the message loop runs, so the loop has to be run here for calls
        // to change.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return calls > 0; }, 30000)) << c.what;
        juce::StringArray paths;
        for (const auto& f : got)
            paths.add (f.getFullPathName());
        // Cancelling, too, must call back, with an empty list; a caller that waits for the answer
        // is not left without one.
        EXPECT_EQ (paths, c.expected) << c.what;

        // Read as one argument per line. contains() compares whole entries, so the filter with its
        // blank has to arrive as a single argument.
        juce::StringArray passed;
        passed.addLines (argsFile.loadFileAsString());
        for (const auto& a : c.mustPass)
            EXPECT_TRUE (passed.contains (a)) << c.what << ": " << a << " not in " << passed.joinIntoString (" | ");
        EXPECT_TRUE (passed.contains ("--title=Pick")) << c.what;

        // Nothing more arrives for the same answer.
        korvotest::runMessageLoopUntil ([] { return false; }, 100);
        EXPECT_EQ (calls, 1) << c.what;
    }

    // Closed while its dialog is open (the window that asked went away): the dialog ends with
    // it and the answer never comes.
    ::setenv ("FAKE_DIALOG_MODE", "wait", 1);
    argsFile.deleteFile();
    const auto pidFile = juce::File (argsFile.getFullPathName() + ".pid");
    pidFile.deleteFile();
    bool called = false;
    {
        // The block ends the dialog object while its program still runs; nothing else closes it.
        FileDialog dialog ("Pick", {}, {});
        dialog.launchAsync (Browser::openMode | Browser::canSelectFiles, [&] (const juce::Array<juce::File>&) { called = true; });
        // A missing or empty file reads as 0, so a number above 1 means that the program has
        // started. Without this wait the object could go before there was a process to end.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return pidFile.loadFileAsString().trim().getIntValue() > 1; }, 30000));
    }
    const int pid = pidFile.loadFileAsString().trim().getIntValue();
    // Polled, because a process takes a moment to end and be reaped.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return korvotest::processIsGone (pid); }, 30000)) << "the dialog outlived its owner";
    // The condition is never true, so the loop runs for the full 100 ms and a late answer would
    // get its chance to arrive.
    korvotest::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_FALSE (called);
}
} // namespace

TEST (FileDialog, DesktopDialogAnswersOnceAndClosesEveryDescriptorOnce)
{
    // A failed ASSERT leaves only the helper, but it still marks the test as failed, so the
    // child's exit code tells the parent.
    if (std::getenv (childFlag) != nullptr)
    {
        runDialogsInChild();
        return;
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif

    korvotest::TempDir tmp;
    const auto bin = tmp.get().getChildFile ("bin");
    korvotest::writeStandInFileDialog (bin);
    const auto report = tmp.get().getChildFile ("closes.txt");
    const juce::File shim (korvotest::closeCheckModulePath());
    // The loader merely warns about a library it cannot preload and runs the program without it. A
    // missing one has to fail here, or the report would stay empty for the wrong reason.
    ASSERT_TRUE (shim.existsAsFile()) << shim.getFullPathName();

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto path = bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
    // env changes the variables for the child alone. Without KDE_FULL_SESSION the zenity options
    // are expected even when the tests run on a KDE desktop. The filter picks this very test, so
    // it has to follow if the test is renamed.
    const auto r = korvo::platform::runProcess ({ "env", "-u", "KDE_FULL_SESSION", juce::String (childFlag) + "=1",
                                                  "PATH=" + path, "FAKE_DIALOG_DIR=" + tmp.get().getFullPathName(),
                                                  "LD_PRELOAD=" + shim.getFullPathName(),
                                                  "KORVO_CLOSE_REPORT=" + report.getFullPathName(), self.getFullPathName(),
                                                  "--gtest_filter=FileDialog.DesktopDialogAnswersOnceAndClosesEveryDescriptorOnce" },
                                                120000, 1024 * 1024);
    ASSERT_TRUE (r.finished) << r.output;
    EXPECT_EQ (r.exitCode, 0) << r.output;
    // A filter that matches no test also ends with exit code 0, so the output must say that one
    // test ran and passed.
    EXPECT_TRUE (r.output.contains ("[  PASSED  ] 1 test")) << r.output;
    // A report that was never written reads as an empty string as well.
    EXPECT_EQ (report.loadFileAsString(), juce::String()) << "a descriptor was closed that was not open";
}

// A dialog given no start folder opens in the user's home, not in the folder the player was
// started from; a given start is kept, a missing one gives way to the folder above it. Both
// desktop dialogs.
TEST (FileDialog, NoStartFolderOpensInTheHomeFolder)
{
    korvotest::TempDir tmp;
    const auto bin = tmp.get().getChildFile ("bin");
    korvotest::writeStandInFileDialog (bin);
    // The same script under both names: both dialogs can be found in every case, so the session
    // variable has to decide between them.
    ASSERT_TRUE (bin.getChildFile ("zenity").copyFileTo (bin.getChildFile ("kdialog")));
    bin.getChildFile ("kdialog").setExecutePermission (true);
    const auto elsewhere = tmp.get().getChildFile ("started here");
    const auto given = tmp.get().getChildFile ("given");
    ASSERT_TRUE (elsewhere.createDirectory() && given.createDirectory());

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    // An unset variable and an empty one both read as an empty string, so whether it was set is
    // kept apart for the restore at the end.
    const auto hadKde = std::getenv ("KDE_FULL_SESSION") != nullptr;
    const auto oldKde = juce::SystemStats::getEnvironmentVariable ("KDE_FULL_SESSION", {});
    const auto oldCwd = juce::File::getCurrentWorkingDirectory();
    ::setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
    // Neither the home nor the given folder, so this path can get into the arguments only through
    // the working directory.
    elsewhere.setAsCurrentWorkingDirectory();

    struct Case
    {
        bool kde;
        juce::File initial;
        juce::String expected;
    };
    // zenity takes the start in --filename, where the slash at the end makes it a folder to open;
    // without it the last part would be a file name in the folder above. kdialog gets the bare
    // path.
    const Case cases[] = {
        { false, {}, "--filename=" + home + "/" },
        { false, given, "--filename=" + given.getFullPathName() + "/" },
        { true, {}, home },
        { true, given, given.getFullPathName() },
        // A start not on disk: its nearest existing folder, never the missing name as a file.
        { false, given.getChildFile ("Pictures/Screens"), "--filename=" + given.getFullPathName() + "/" },
        { true, given.getChildFile ("Pictures"), given.getFullPathName() },
    };
    for (const auto& c : cases)
    {
        ::setenv ("KDE_FULL_SESSION", c.kde ? "true" : "false", 1);
        // Only builds the command and starts nothing. KDE_FULL_SESSION set to "false" must give
        // zenity, so its value counts and not merely its presence.
        const auto args = FileDialog::commandFor ("Pick", c.initial, {}, Browser::openMode | Browser::canSelectDirectories);
        ASSERT_FALSE (args.isEmpty());
        EXPECT_TRUE (args[0].endsWith (c.kde ? "/kdialog" : "/zenity")) << args[0];
        // Whole arguments are compared: a start in "given/Pictures" would not pass for "given".
        EXPECT_TRUE (args.contains (c.expected)) << c.expected << " not in " << args.joinIntoString (" | ");
        for (const auto& a : args)
            EXPECT_FALSE (a.contains (elsewhere.getFullPathName())) << a;
    }

    // Leaves the temporary folder before it is removed at the end of the test.
    oldCwd.setAsCurrentWorkingDirectory();
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
    if (hadKde)
        ::setenv ("KDE_FULL_SESSION", oldKde.toRawUTF8(), 1);
    else
        ::unsetenv ("KDE_FULL_SESSION");
}

// The desktop dialogs print the chosen names in the character set of their locale, as the real
// ones do (letters beyond it become "?"): a name beyond ASCII comes back whole whatever locale
// the player runs in, and the dialog keeps the user's language.
TEST (FileDialog, ChosenNamesBeyondAsciiComeBackWhateverTheLocale)
{
    korvotest::TempDir tmp;
    const auto locales = tmp.get().getChildFile ("locales");
    ASSERT_TRUE (locales.createDirectory());
    // Built here, so that the test does not depend on the locales installed on the machine. 2>&1
    // brings localedef's messages into the text shown on failure.
    const auto made = korvotest::runShell ("localedef -i de_DE -f ISO-8859-1 "
                                           + locales.getChildFile ("de_DE.ISO-8859-1").getFullPathName().quoted() + " 2>&1");
    ASSERT_TRUE (locales.getChildFile ("de_DE.ISO-8859-1").isDirectory()) << "localedef could not build de_DE.ISO-8859-1: " << made;

    const auto bin = tmp.get().getChildFile ("bin");
    ASSERT_TRUE (bin.createDirectory());
    const auto seen = tmp.get().getChildFile ("dialog-locale.txt");
    // Records the locale it was started with, then prints the answer converted from UTF-8 to the
    // character set of that locale. //TRANSLIT replaces letters the set lacks instead of stopping
    // at them.
    const auto script = bin.getChildFile ("zenity");
    // The dialog finds the built locale by itself: LOCPATH in the test's own process would make
    // the player's locale probe (glibc's newlocale) leak its search path at every call.
    script.replaceWithText ("#!/bin/sh\n"
                            "LOCPATH=" + locales.getFullPathName().quoted ('\'') + "; export LOCPATH\n"
                            "locale > \"$FAKE_DIALOG_LOCALE\" 2>/dev/null\n"
                            "printf '%s\\n' \"$FAKE_DIALOG_ANSWER\" | iconv -f UTF-8 -t \"$(locale charmap)//TRANSLIT\"\n",
                            false, false, "\n");
    ASSERT_TRUE (script.setExecutePermission (true));

    // Has letters that ISO-8859-1 lacks, so it comes back whole only if the dialog ran with a
    // character set that holds them.
    const juce::String answer = juce::CharPointer_UTF8 ("/music/\xc4\xb0zmir Mar\xc5\x9f\xc4\xb1/\xc3\x84rger.flac");
    // The system's folders stay on PATH because the script needs locale and iconv.
    korvotest::ScopedEnv path ("PATH", bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"));
    korvotest::ScopedEnv kde ("KDE_FULL_SESSION", "false");
    korvotest::ScopedEnv reply ("FAKE_DIALOG_ANSWER", answer);
    korvotest::ScopedEnv report ("FAKE_DIALOG_LOCALE", seen.getFullPathName());

    struct Case { const char* lcAll; const char* lang; const char* messages; };
    // locale puts quotes around a value that follows from LC_ALL or LANG, and none around one set
    // in its own variable. LC_ALL=de_DE.ISO-8859-1 must therefore arrive as LC_MESSAGES itself,
    // with LC_ALL no longer in force. In the second case LC_ALL outranks LANG, so the messages are
    // expected in C.
    const Case cases[] = {
        { "", "", "LC_MESSAGES=\"POSIX\"" },                                     // nothing set
        { "C", "de_DE.ISO-8859-1", "LC_MESSAGES=C" },
        { "", "de_DE.ISO-8859-1", "LC_MESSAGES=\"de_DE.ISO-8859-1\"" },
        { "de_DE.ISO-8859-1", "", "LC_MESSAGES=de_DE.ISO-8859-1" },
        { "", "C.UTF-8", "LC_MESSAGES=\"C.UTF-8\"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("LC_ALL=") + c.lcAll + " LANG=" + c.lang);
        // An empty LC_ALL or LANG counts as not set, so the empty entries need no unsetenv.
        korvotest::ScopedEnv all ("LC_ALL", c.lcAll);
        korvotest::ScopedEnv lang ("LANG", c.lang);
        // A dialog that records nothing would otherwise be judged by the case before.
        seen.deleteFile();

        FileDialog dialog ("Pick", {}, {});
        bool answered = false;
        juce::Array<juce::File> got;
        dialog.launchAsync (Browser::openMode | Browser::canSelectFiles, [&] (const juce::Array<juce::File>& chosen)
        {
            answered = true;
            got = chosen;
        });
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return answered; }, 30000));
        ASSERT_EQ (got.size(), 1);
        EXPECT_EQ (got[0].getFullPathName(), answer);
        EXPECT_TRUE (seen.loadFileAsString().contains (c.messages)) << seen.loadFileAsString();
    }
}

// A dialog that chooses bundles answers with the bundle for a name chosen in it or below it, and
// with the name itself when no folder on its way is one; kdialog, too, is asked for a folder.
TEST (FileDialog, ABundleDialogAnswersWithTheBundle)
{
    struct Case { const char* chosen; const char* expected; };
    // A folder counts when its whole name fits the pattern, in capitals too:
    // ".../Flip.vst3/Contents/x86_64-linux/Flip.so" gives ".../Flip.vst3". "my.vst3.notes" does
    // not end in the extension and "vst3" has no dot, so those paths come back unchanged, as does
    // the root.
    const Case cases[] = {
        { "/usr/lib/vst3/Flip.vst3", "/usr/lib/vst3/Flip.vst3" },
        { "/usr/lib/vst3/Flip.vst3/Contents/x86_64-linux", "/usr/lib/vst3/Flip.vst3" },
        { "/usr/lib/vst3/Flip.vst3/Contents/x86_64-linux/Flip.so", "/usr/lib/vst3/Flip.vst3" },
        { "/home/u/Plug-ins/LOUD.VST3/Contents", "/home/u/Plug-ins/LOUD.VST3" },
        { "/usr/lib/vst3", "/usr/lib/vst3" },
        { "/home/u/my.vst3.notes/readme.txt", "/home/u/my.vst3.notes/readme.txt" },
        { "/", "/" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (FileDialog::bundleFor (juce::File (c.chosen), "*.vst3").getFullPathName(), juce::String (c.expected)) << c.chosen;

    korvotest::TempDir tmp;
    const auto bin = tmp.get().getChildFile ("bin");
    korvotest::writeStandInFileDialog (bin);
    // Moved, not copied: PATH holds this folder alone, so kdialog is the only dialog left to find,
    // whatever the session variable says.
    ASSERT_TRUE (bin.getChildFile ("zenity").moveFileTo (bin.getChildFile ("kdialog")));
    korvotest::ScopedEnv path ("PATH", bin.getFullPathName());
    // Files and folders are both allowed by the flags, but a bundle is a folder on disk, so the
    // folder chooser is expected.
    const auto args = FileDialog::commandFor ("Plug-in", {}, "*.vst3", Browser::openMode | Browser::canSelectFiles | Browser::canSelectDirectories, true);
    EXPECT_TRUE (args.contains ("--getexistingdirectory")) << args.joinIntoString (" | ");
    // The pattern must not be passed on: the folder chooser has no use for a file filter.
    EXPECT_FALSE (args.contains ("*.vst3")) << args.joinIntoString (" | ");
}
