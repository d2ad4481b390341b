/*
 * Imitates desktop services with one handler registered on four object paths, which picks its
 * reply from the method called and, for property reads, the property's name. The setters store a
 * new value before announcing it, so the signal and a later read agree. Whether the set-up worked
 * is kept in `ok`; the senders use the connection unchecked, so a test looks at `ok` first.
 */
#pragma once

#include "Support/PrivateBus.h"

#include <optional>

namespace korvotest
{
// logind, UPower and power-profiles-daemon on one connection of the test's own (start a
// PrivateBus first): answers the session look-up and the property reads, sends their signals.
struct FakeSystemServices
{
    static constexpr const char* ourSession = "/org/freedesktop/login1/session/_31";
    // The look-up never returns this path and no object is registered on it, so a signal sent from
    // it concerns a session other than the caller's.
    static constexpr const char* otherSession = "/org/freedesktop/login1/session/_32";

    std::unique_ptr<korvo::dbus::Connection> bus = PrivateBus::connect();
    // Read afresh at each Get: assigning it directly changes the answer without sending a signal.
    bool onBattery = true;
    juce::String profile = "balanced";
    bool ok = false;

    FakeSystemServices()
    {
        using korvo::dbus::Message;
        using korvo::dbus::Value;
        korvo::dbus::Error e;
        // Captures `this`, so the object must stay at the address it was constructed at.
        auto answer = [this] (const Message& call)
        {
            if (call.isMethodCall ("org.freedesktop.login1.Manager", "GetSessionByPID"))
            {
                bus->send (call.methodReturn().add (Value::ofObjectPath (ourSession)));
                return;
            }
            if (call.isMethodCall ("org.freedesktop.DBus.Properties", "Get"))
            {
                const auto args = call.arguments();
                // Get carries the interface, then the property name. Only the name is matched; a
                // call with fewer than two arguments yields an empty name and ends in the
                // UnknownProperty reply.
                const auto name = args.size() > 1 ? args[1].text : juce::String();
                if (name == "LockedHint")
                    bus->send (call.methodReturn().addVariant (Value::ofBool (false)));
                else if (name == "OnBattery")
                    bus->send (call.methodReturn().addVariant (Value::ofBool (onBattery)));
                else if (name == "ActiveProfile")
                    bus->send (call.methodReturn().addVariant (Value::ofString (profile)));
                else
                    bus->send (call.errorReply ("org.freedesktop.DBus.Error.UnknownProperty", name));
                return;
            }
            bus->send (call.errorReply ("org.freedesktop.DBus.Error.UnknownMethod", call.getMember()));
        };
        ok = bus != nullptr;
        // Objects come before names, so a client that sees a name appear finds its object
        // answering. After a failure `&&` skips the remaining calls, which also keeps a null `bus`
        // from being dereferenced.
        for (const char* path : { "/org/freedesktop/login1", ourSession, "/org/freedesktop/UPower", "/net/hadess/PowerProfiles" })
            ok = ok && bus->registerObject (path, answer, e);
        for (const char* name : { "org.freedesktop.login1", "org.freedesktop.UPower", "net.hadess.PowerProfiles" })
            ok = ok && bus->requestName (name, e);
    }

    void signal (const juce::String& path, const juce::String& iface, const juce::String& member,
                 std::optional<korvo::dbus::Value> arg = std::nullopt)
    {
        auto m = korvo::dbus::Message::signal (path, iface, member);
        if (arg.has_value())
            m.add (*arg);
        bus->send (m);
    }

    void propertyChanged (const juce::String& path, const juce::String& iface, const juce::String& name, const korvo::dbus::Value& v)
    {
        using korvo::dbus::Value;
        // The last argument lists properties invalidated without a value; it is empty because the
        // dictionary carries the new one.
        bus->send (korvo::dbus::Message::signal (path, "org.freedesktop.DBus.Properties", "PropertiesChanged")
                       .add (Value::ofString (iface))
                       .add (Value::ofDict ({ { name, v } }))
                       .add (Value::ofStrings ({})));
    }

    // Sends the signal only: LockedHint still reads false afterwards.
    void lock (bool locked) { signal (ourSession, "org.freedesktop.login1.Session", locked ? "Lock" : "Unlock"); }
    void setOnBattery (bool b)
    {
        onBattery = b;
        propertyChanged ("/org/freedesktop/UPower", "org.freedesktop.UPower", "OnBattery", korvo::dbus::Value::ofBool (b));
    }
    void setProfile (const juce::String& p)
    {
        profile = p;
        propertyChanged ("/net/hadess/PowerProfiles", "net.hadess.PowerProfiles", "ActiveProfile", korvo::dbus::Value::ofString (p));
    }
};
} // namespace korvotest
