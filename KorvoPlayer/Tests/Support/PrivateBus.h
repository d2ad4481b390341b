#pragma once

#include "KorvoPch.h"
#include "Platform/DBus.h"
#include "Support/HelperChild.h"
#include "Support/TestUtil.h"

#include <csignal>
#include <sys/wait.h>

namespace korvotest
{
// A dbus-daemon of the test's own, with no service activation: while it lives, the session
// and the system bus addresses of this process point at it. Stopped (and reaped) on destruction.
class PrivateBus
{
public:
    PrivateBus()
    {
        const auto config = dir.file ("bus.conf");
        config.replaceWithText ("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:dir=" + dir.get().getFullPathName() + "</listen>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // Built before fork: the child of a threaded process may only exec.
        const auto configArg = "--config-file=" + config.getFullPathName().toStdString();
        int out[2];
        if (::pipe (out) != 0)
            return;
        const auto parent = ::getpid();
        const int log = openHelperLog (dir.file ("daemon.log").getFullPathName().toRawUTF8());
        pid = ::fork();
        if (pid == 0)
        {
            becomeHelperChild (parent, log);
            ::dup2 (out[1], 1);
            ::close (out[0]);
            ::close (out[1]);
            ::execlp ("dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", "--nopidfile", "--print-address=1", (char*) nullptr);
            ::_exit (127);
        }
        ::close (out[1]);
        if (log >= 0)
            ::close (log);
        // The daemon prints its address once it listens.
        std::string line;
        char c = 0;
        while (::read (out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close (out[0]);
        address = juce::String (line).trim();

        for (auto* name : { "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS" })
        {
            const char* old = std::getenv (name);
            saved.push_back ({ name, old != nullptr ? std::optional<std::string> (old) : std::nullopt });
            ::setenv (name, address.toRawUTF8(), 1);
        }
    }

    ~PrivateBus()
    {
        for (auto& [name, value] : saved)
            value.has_value() ? (void) ::setenv (name.c_str(), value->c_str(), 1) : (void) ::unsetenv (name.c_str());
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
    }

    bool isRunning() const { return pid > 0 && address.startsWith ("unix:"); }
    const juce::String& getAddress() const { return address; }

    // A client connection of the test's own.
    static std::unique_ptr<korvo::dbus::Connection> connect()
    {
        korvo::dbus::Error error;
        return korvo::dbus::Connection::open (korvo::dbus::Connection::Bus::session, error);
    }

    // Sends a call and runs the message loop until its answer (or 10 s) arrives.
    static std::pair<korvo::dbus::Message, korvo::dbus::Error> callAndWait (korvo::dbus::Connection& c, const korvo::dbus::Message& m)
    {
        bool done = false;
        std::pair<korvo::dbus::Message, korvo::dbus::Error> result;
        c.call (m, 10000, [&] (const korvo::dbus::Message& reply, const korvo::dbus::Error& e)
        {
            result = { reply, e };
            done = true;
        });
        if (! runMessageLoopUntil ([&] { return done; }, 15000))
            result.second = { "test.Timeout", "no answer" };
        return result;
    }

    // Properties.Get through the message loop; an empty value with `errorOut` set on failure.
    static korvo::dbus::Value getProperty (korvo::dbus::Connection& c, const juce::String& dest, const juce::String& path,
                                           const juce::String& iface, const juce::String& name,
                                           korvo::dbus::Error* errorOut = nullptr)
    {
        auto call = korvo::dbus::Message::methodCall (dest, path, "org.freedesktop.DBus.Properties", "Get");
        call.add (korvo::dbus::Value::ofString (iface)).add (korvo::dbus::Value::ofString (name));
        auto [reply, error] = callAndWait (c, call);
        if (errorOut != nullptr)
            *errorOut = error;
        const auto args = reply.arguments();
        return args.empty() ? korvo::dbus::Value() : args.front();
    }

private:
    TempDir dir;
    pid_t pid = -1;
    juce::String address;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// A fake service owning a well-known name: method calls reach `onCall`, which answers them.
struct FakeService
{
    FakeService (const juce::String& name, const juce::String& path,
                 std::function<void (const korvo::dbus::Message&, korvo::dbus::Connection&)> onCall)
        : handler (std::move (onCall))
    {
        korvo::dbus::Error error;
        bus = korvo::dbus::Connection::open (korvo::dbus::Connection::Bus::session, error);
        ok = bus != nullptr && bus->registerObject (path, [this] (const korvo::dbus::Message& m) { handler (m, *bus); }, error)
             && bus->requestName (name, error);
    }

    std::unique_ptr<korvo::dbus::Connection> bus;
    std::function<void (const korvo::dbus::Message&, korvo::dbus::Connection&)> handler;
    bool ok = false;
};
} // namespace korvotest
