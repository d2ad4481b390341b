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

const char* childFlag = "KORVO_FILE_DIALOG_CHILD";

// A stand-in for the desktop's dialog: records its arguments, prints the prepared answer and
// exits with the prepared status; "wait" mode stays open until it is ended.
void writeFakeDialog (const juce::File& bin)
{
    bin.createDirectory();
    const auto script = bin.getChildFile ("zenity");
    script.replaceWithText ("#!/bin/sh\n"
                            "printf '%s\\n' \"$@\" > \"$FAKE_DIALOG_ARGS\"\n"
                            "echo $$ > \"$FAKE_DIALOG_ARGS.pid\"\n"
                            "[ \"$FAKE_DIALOG_MODE\" = wait ] && exec sleep 60\n"
                            "printf '%s' \"$FAKE_DIALOG_ANSWER\"\n"
                            "exit \"$FAKE_DIALOG_STATUS\"\n",
                            false, false, "\n");
    script.setExecutePermission (true);
}

// The dialogs a user meets, run in a process of their own that reports every close() of a
// descriptor that is not open.
void runDialogsInChild()
{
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
    const Case cases[] = {
        { "several files, names with spaces and colons", Browser::openMode | Browser::canSelectFiles | Browser::canSelectMultipleItems,
          "/music/a b/one.flac\n/music/a:b/two.mp3\n", 0, { "/music/a b/one.flac", "/music/a:b/two.mp3" },
          { "--file-selection", "--multiple", "--file-filter=*.flac *.mp3" } },
        { "a folder", Browser::openMode | Browser::canSelectDirectories, "/music/albums\n", 0, { "/music/albums" },
          { "--file-selection", "--directory" } },
        { "save, asked before overwriting", Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting,
          "/tmp/out.m3u8\n", 0, { "/tmp/out.m3u8" }, { "--save", "--confirm-overwrite" } },
        { "cancelled", Browser::openMode | Browser::canSelectFiles, "", 1, {}, { "--file-selection" } },
    };

    for (const auto& c : cases)
    {
        ::setenv ("FAKE_DIALOG_MODE", "answer", 1);
        ::setenv ("FAKE_DIALOG_ANSWER", c.answer, 1);
        ::setenv ("FAKE_DIALOG_STATUS", juce::String (c.status).toRawUTF8(), 1);
        argsFile.deleteFile();

        FileDialog dialog ("Pick", {}, "*.flac;*.mp3");
        int calls = 0;
        juce::Array<juce::File> got;
        dialog.launchAsync (c.flags, [&] (const juce::Array<juce::File>& chosen)
        {
            ++calls;
            got = chosen;
        });
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return calls > 0; }, 30000)) << c.what;
        juce::StringArray paths;
        for (const auto& f : got)
            paths.add (f.getFullPathName());
        EXPECT_EQ (paths, c.expected) << c.what;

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
        FileDialog dialog ("Pick", {}, {});
        dialog.launchAsync (Browser::openMode | Browser::canSelectFiles, [&] (const juce::Array<juce::File>&) { called = true; });
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return pidFile.loadFileAsString().trim().getIntValue() > 1; }, 30000));
    }
    const int pid = pidFile.loadFileAsString().trim().getIntValue();
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return korvotest::processIsGone (pid); }, 30000)) << "the dialog outlived its owner";
    korvotest::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_FALSE (called);
}
} // namespace

TEST (FileDialog, DesktopDialogAnswersOnceAndClosesEveryDescriptorOnce)
{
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
    writeFakeDialog (bin);
    const auto report = tmp.get().getChildFile ("closes.txt");
    const juce::File shim (korvotest::closeCheckModulePath());
    ASSERT_TRUE (shim.existsAsFile()) << shim.getFullPathName();

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto path = bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
    const auto r = korvo::platform::runProcess ({ "env", "-u", "KDE_FULL_SESSION", juce::String (childFlag) + "=1",
                                                  "PATH=" + path, "FAKE_DIALOG_DIR=" + tmp.get().getFullPathName(),
                                                  "LD_PRELOAD=" + shim.getFullPathName(),
                                                  "KORVO_CLOSE_REPORT=" + report.getFullPathName(), self.getFullPathName(),
                                                  "--gtest_filter=FileDialog.DesktopDialogAnswersOnceAndClosesEveryDescriptorOnce" },
                                                120000, 1024 * 1024);
    ASSERT_TRUE (r.finished) << r.output;
    EXPECT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("[  PASSED  ] 1 test")) << r.output;
    EXPECT_EQ (report.loadFileAsString(), juce::String()) << "a descriptor was closed that was not open";
}

// A dialog given no start folder opens in the user's home, not in the folder the player was
// started from; a given start is kept, a missing one gives way to the folder above it. Both
// desktop dialogs.
TEST (FileDialog, NoStartFolderOpensInTheHomeFolder)
{
    korvotest::TempDir tmp;
    const auto bin = tmp.get().getChildFile ("bin");
    writeFakeDialog (bin);
    ASSERT_TRUE (bin.getChildFile ("zenity").copyFileTo (bin.getChildFile ("kdialog")));
    bin.getChildFile ("kdialog").setExecutePermission (true);
    const auto elsewhere = tmp.get().getChildFile ("started here");
    const auto given = tmp.get().getChildFile ("given");
    ASSERT_TRUE (elsewhere.createDirectory() && given.createDirectory());

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    const auto hadKde = std::getenv ("KDE_FULL_SESSION") != nullptr;
    const auto oldKde = juce::SystemStats::getEnvironmentVariable ("KDE_FULL_SESSION", {});
    const auto oldCwd = juce::File::getCurrentWorkingDirectory();
    ::setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
    elsewhere.setAsCurrentWorkingDirectory();

    struct Case
    {
        bool kde;
        juce::File initial;
        juce::String expected;
    };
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
        const auto args = FileDialog::commandFor ("Pick", c.initial, {}, Browser::openMode | Browser::canSelectDirectories);
        ASSERT_FALSE (args.isEmpty());
        EXPECT_TRUE (args[0].endsWith (c.kde ? "/kdialog" : "/zenity")) << args[0];
        EXPECT_TRUE (args.contains (c.expected)) << c.expected << " not in " << args.joinIntoString (" | ");
        for (const auto& a : args)
            EXPECT_FALSE (a.contains (elsewhere.getFullPathName())) << a;
    }

    oldCwd.setAsCurrentWorkingDirectory();
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
    if (hadKde)
        ::setenv ("KDE_FULL_SESSION", oldKde.toRawUTF8(), 1);
    else
        ::unsetenv ("KDE_FULL_SESSION");
}
