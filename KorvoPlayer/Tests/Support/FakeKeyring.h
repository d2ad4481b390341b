#pragma once

#include "KorvoPch.h"
#include "Support/PrivateBus.h"
#include "Support/TestUtil.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace korvotest
{
// A real Secret Service (gnome-keyring's daemon, secrets component only) on a PrivateBus, with
// a home of its own and its login keyring unlocked by a fixed password. The daemon runs in a
// process group of its own, killed and reaped on destruction.
class FakeKeyring
{
public:
    FakeKeyring()
    {
        if (! bus.isRunning())
            return;
        const auto runtime = home.file ("run");
        runtime.createDirectory();
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);

        // Everything the child needs is built before fork: a threaded process's child may only exec.
        std::vector<std::string> env {
            "HOME=" + home.get().getFullPathName().toStdString(),
            "XDG_DATA_HOME=" + home.file ("data").getFullPathName().toStdString(),
            "XDG_RUNTIME_DIR=" + runtime.getFullPathName().toStdString(),
            "DBUS_SESSION_BUS_ADDRESS=" + bus.getAddress().toStdString(),
            "PATH=/usr/bin:/bin"
        };
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        int in[2];
        if (::pipe (in) != 0)
            return;
        const auto parent = ::getpid();
        const int log = openHelperLog (home.file ("daemon.log").getFullPathName().toRawUTF8());
        pid = ::fork();
        if (pid == 0)
        {
            becomeHelperChild (parent, log);
            ::setpgid (0, 0);
            ::dup2 (in[0], 0);
            ::close (in[0]);
            ::close (in[1]);
            const char* argv[] = { "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr };
            ::execve ("/usr/bin/gnome-keyring-daemon", const_cast<char**> (argv), envp.data());
            ::_exit (127);
        }
        ::close (in[0]);
        if (log >= 0)
            ::close (log);
        // --unlock reads the login keyring's password up to the end of its input.
        [[maybe_unused]] auto written = ::write (in[1], "fake-keyring-password", 21);
        ::close (in[1]);

        // Ready once it owns the service name on the bus.
        const auto query = "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                           "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null";
        for (int i = 0; i < 500 && ! ready; ++i)
        {
            ready = runShell (query).contains ("boolean true");
            if (! ready)
                juce::Thread::sleep (20);
        }
    }

    ~FakeKeyring()
    {
        if (pid > 0)
        {
            ::kill (-pid, SIGTERM);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
    }

    bool isReady() const { return ready; }
    const juce::File& getHome() const { return home.get(); }

    // The value the command line client of the same service reads, or empty.
    juce::String lookupWithSecretTool (const juce::String& account) const
    {
        return runShell ("DBUS_SESSION_BUS_ADDRESS='" + bus.getAddress() + "' secret-tool lookup service KorvoPlayer account '"
                         + account + "' 2>/dev/null");
    }

    // Stores a value the way the README tells users to, with the command line client.
    bool storeWithSecretTool (const juce::String& account, const juce::String& secret) const
    {
        int exitCode = -1;
        runShell ("printf '%s' '" + secret + "' | DBUS_SESSION_BUS_ADDRESS='" + bus.getAddress()
                      + "' secret-tool store --label='KorvoPlayer " + account + "' service KorvoPlayer account '" + account + "' 2>/dev/null",
                  &exitCode);
        return exitCode == 0;
    }

private:
    PrivateBus bus;
    TempDir home;
    pid_t pid = -1;
    bool ready = false;
};
} // namespace korvotest
