// Files, folders and addresses handed to the desktop: xdg-open gets the target as one argument
// of its own (no shell reads it) and runs detached, in a session of its own, so that nothing
// bounds the program it opened in time. Stand-ins for xdg-open and dbus-send come first on PATH.
#include <gtest/gtest.h>
#include "Platform/DetachedLaunch.h"
#include "Platform/FileManagerReveal.h"
#include "Support/TestUtil.h"

#include <csignal>
#include <unistd.h>

namespace
{
// A stand-in that stays in the foreground, as xdg-open does without a desktop environment,
// until its release file appears. Each run records, under runs/<pid>: its arguments
// (NUL-separated) and where its stdin points.
struct OpenerStubs
{
    korvotest::TempDir tmp;
    juce::File bin = tmp.file ("bin"), runs = tmp.file ("runs"), release = tmp.file ("release");
    std::unique_ptr<korvotest::ScopedEnv> path;

    explicit OpenerStubs (int dbusSendExit = 1)
    {
        bin.createDirectory();
        runs.createDirectory();
        write ("xdg-open", "d='" + runs.getFullPathName() + "'/$$; mkdir \"$d.tmp\"\n"
                           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d.tmp/args\"\n"
                           "readlink /proc/$$/fd/0 > \"$d.tmp/stdin\"\n"
                           "mv \"$d.tmp\" \"$d\"\n"
                           "while [ ! -e '" + release.getFullPathName() + "' ]; do sleep 0.05; done\n");
        write ("dbus-send", "exit " + juce::String (dbusSendExit) + "\n");
        path = std::make_unique<korvotest::ScopedEnv> ("PATH", bin.getFullPathName() + ":/usr/bin:/bin");
    }

    ~OpenerStubs()
    {
        release.create();
        for (const auto& pid : started())
            waitGone (pid);
    }

    void write (const char* name, const juce::String& body)
    {
        const auto f = bin.getChildFile (name);
        f.replaceWithText ("#!/bin/sh\n" + body, false, false, "\n");
        f.setExecutePermission (true);
    }

    std::vector<int> started() const
    {
        std::vector<int> pids;
        for (const auto& d : runs.findChildFiles (juce::File::findDirectories, false))
            if (! d.getFileName().endsWith (".tmp"))
                pids.push_back (d.getFileName().getIntValue());
        return pids;
    }

    // The one run's pid, once it has recorded itself.
    int waitForRun() const
    {
        const auto end = juce::Time::getMillisecondCounter() + 30000;
        while (started().empty() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (10);
        const auto pids = started();
        return pids.size() == 1 ? pids.front() : -1;
    }

    juce::StringArray argsOf (int pid) const
    {
        juce::MemoryBlock raw;
        runs.getChildFile (juce::String (pid)).getChildFile ("args").loadFileAsData (raw);
        juce::StringArray args;
        args.addTokens (juce::String::fromUTF8 ((const char*) raw.getData(), (int) raw.getSize()), juce::String::charToString (0), {});
        args.removeEmptyStrings (false);
        return args;
    }

    juce::String stdinOf (int pid) const { return runs.getChildFile (juce::String (pid)).getChildFile ("stdin").loadFileAsString().trim(); }

    // Gone from the process table: ended and reaped (a zombie would still be listed).
    static bool waitGone (int pid)
    {
        const auto end = juce::Time::getMillisecondCounter() + 30000;
        while (juce::File ("/proc/" + juce::String (pid)).exists() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (10);
        return ! juce::File ("/proc/" + juce::String (pid)).exists();
    }
};
} // namespace

TEST (DesktopOpener, FilesFoldersAndAddressesReachADetachedXdgOpenAsOneArgument)
{
    struct Case
    {
        const char* what;
        std::function<void (OpenerStubs&)> call;
        std::function<juce::String (OpenerStubs&)> expected;
    };
    const Case cases[] = {
        { "open a file whose name has blanks, quotes, $( ) and backticks",
          [] (OpenerStubs& s)
          {
              const auto f = s.tmp.file ("a b 'c' \"d\" $(touch pwned) `touch pwned`.mp3");
              f.create();
              FileManagerReveal::open (f);
          },
          [] (OpenerStubs& s) { return s.tmp.file ("a b 'c' \"d\" $(touch pwned) `touch pwned`.mp3").getFullPathName(); } },
        { "reveal without a file manager on the bus: the containing folder",
          [] (OpenerStubs& s)
          {
              const auto f = s.tmp.file ("music dir/$(touch pwned).flac");
              f.create();
              FileManagerReveal::reveal (f);
          },
          [] (OpenerStubs& s) { return s.tmp.file ("music dir").getFullPathName(); } },
        { "an address from a page",
          [] (OpenerStubs&) { EXPECT_TRUE (FileManagerReveal::openUrl (juce::URL ("https://example.org/a$(touch pwned)`touch pwned`?q=1&r=2"))); },
          [] (OpenerStubs&) { return juce::String ("https://example.org/a$(touch pwned)`touch pwned`?q=1&r=2"); } },
    };
    for (const auto& c : cases)
    {
        OpenerStubs stubs;
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        stubs.tmp.get().setAsCurrentWorkingDirectory(); // where a shell would have made "pwned"
        c.call (stubs);
        const int pid = stubs.waitForRun();
        cwd.setAsCurrentWorkingDirectory();
        ASSERT_GT (pid, 0) << c.what;
        EXPECT_EQ (stubs.argsOf (pid), juce::StringArray (c.expected (stubs))) << c.what;
        EXPECT_FALSE (stubs.tmp.file ("pwned").exists()) << c.what;
        // Its own session: no group kill or time limit of ours reaches it or what it opened.
        EXPECT_EQ (::getsid (pid), pid) << c.what;
        EXPECT_EQ (stubs.stdinOf (pid), "/dev/null") << c.what;
        EXPECT_EQ (::kill (pid, 0), 0) << c.what << ": the opener was ended while its program was open";
        stubs.release.create();
        EXPECT_TRUE (OpenerStubs::waitGone (pid)) << c.what << ": not reaped";
    }
}

TEST (DesktopOpener, WithoutXdgOpenNothingStartsAndTheCallSaysSo)
{
    korvotest::TempDir tmp;
    korvotest::ScopedEnv path ("PATH", tmp.get().getFullPathName());
    EXPECT_FALSE (FileManagerReveal::openUrl (juce::URL ("https://example.org/")));
    EXPECT_LT (korvo::platform::launchDetached ({ "korvo-no-such-program" }), 0);
    EXPECT_LT (korvo::platform::launchDetached ({}), 0);
}
