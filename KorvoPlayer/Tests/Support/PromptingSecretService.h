#pragma once

#include "KorvoPch.h"
#include "Support/PrivateBus.h"

#include <atomic>
#include <cstdint>

// The two libdbus calls an empty object-path array needs (the wrapper's values cannot say the
// element type of an empty array); the test binaries link libdbus but do not see its headers.
extern "C" {
std::uint32_t dbus_message_iter_open_container (DBusMessageIter*, int, const char*, DBusMessageIter*);
std::uint32_t dbus_message_iter_close_container (DBusMessageIter*, DBusMessageIter*);
}

namespace korvotest
{
namespace dbus = korvo::dbus;

// A Secret Service on the PrivateBus whose collection asks for a prompt on every write, and whose
// prompt answers only when the test calls complete() (a desktop's password dialog nobody
// answers); Dismiss completes it as dismissed. Lookups find nothing. It answers on the message
// loop of the process that owns it.
struct PromptingSecretService
{
    static constexpr const char* servicePath = "/org/freedesktop/secrets";
    static constexpr const char* collectionPath = "/org/freedesktop/secrets/aliases/default"; // where libsecret writes the default collection
    static constexpr const char* promptPath = "/org/freedesktop/secrets/prompt/p1";
    static constexpr const char* itemPath = "/org/freedesktop/secrets/collection/login/1";

    static dbus::Value emptyPathArray()
    {
        return dbus::Value::ofCustom ("ao", [] (DBusMessageIter* iter)
        {
            // Storage for libdbus's iterator (72 bytes on 64-bit systems), opaque here.
            alignas (16) unsigned char storage[256] = {};
            auto* sub = reinterpret_cast<DBusMessageIter*> (storage);
            dbus_message_iter_open_container (iter, 'a', "o", sub);
            dbus_message_iter_close_container (iter, sub);
        });
    }

    std::atomic<int> createItemCalls { 0 }, promptCalls { 0 }, dismissCalls { 0 };
    std::unique_ptr<FakeService> service;

    PromptingSecretService()
    {
        service = std::make_unique<FakeService> ("org.freedesktop.secrets", servicePath,
                                                 [this] (const dbus::Message& m, dbus::Connection& c) { answer (m, c); });
        dbus::Error error;
        if (service->ok)
            service->ok = service->bus->registerObject (collectionPath, [this] (const dbus::Message& m) { answer (m, *service->bus); }, error)
                          && service->bus->registerObject (promptPath, [this] (const dbus::Message& m) { answer (m, *service->bus); }, error);
    }

    void complete (bool dismissed)
    {
        auto signal = dbus::Message::signal (promptPath, "org.freedesktop.Secret.Prompt", "Completed");
        signal.add (dbus::Value::ofBool (dismissed)).addVariant (dbus::Value::ofObjectPath (dismissed ? "/" : itemPath));
        service->bus->send (signal);
    }

    void answer (const dbus::Message& m, dbus::Connection& c)
    {
        const auto member = m.getMember();
        const auto args = m.arguments();
        if (std::getenv ("KORVO_FAKE_SECRETS_TRACE") != nullptr)
            std::fprintf (stderr, "fake secrets: %s %s.%s\n", m.getPath().toRawUTF8(), m.getInterface().toRawUTF8(), member.toRawUTF8());
        if (m.isMethodCall ("org.freedesktop.DBus.Properties", "GetAll"))
            return (void) c.send (m.methodReturn().add (dbus::Value::ofDict ({})));
        if (m.isMethodCall ("org.freedesktop.Secret.Service", "OpenSession"))
        {
            // Only the plain algorithm: libsecret falls back to it.
            if (args.empty() || args.front().text != "plain")
                return (void) c.send (m.errorReply ("org.freedesktop.DBus.Error.NotSupported", "plain only"));
            return (void) c.send (m.methodReturn().addVariant (dbus::Value::ofString ("")).add (dbus::Value::ofObjectPath ("/org/freedesktop/secrets/session/1")));
        }
        if (m.isMethodCall ("org.freedesktop.Secret.Service", "SearchItems"))
            return (void) c.send (m.methodReturn().add (emptyPathArray()).add (emptyPathArray()));
        if (m.isMethodCall ("org.freedesktop.Secret.Service", "ReadAlias"))
            return (void) c.send (m.methodReturn().add (dbus::Value::ofObjectPath (collectionPath)));
        if (m.isMethodCall ("org.freedesktop.Secret.Collection", "CreateItem"))
        {
            ++createItemCalls;
            return (void) c.send (m.methodReturn().add (dbus::Value::ofObjectPath ("/")).add (dbus::Value::ofObjectPath (promptPath)));
        }
        if (m.isMethodCall ("org.freedesktop.Secret.Prompt", "Prompt"))
        {
            ++promptCalls;
            return (void) c.send (m.methodReturn());
        }
        if (m.isMethodCall ("org.freedesktop.Secret.Prompt", "Dismiss"))
        {
            ++dismissCalls;
            c.send (m.methodReturn());
            return complete (true);
        }
        c.send (m.errorReply ("org.freedesktop.DBus.Error.UnknownMethod", "not in this fake: " + member));
    }
};
} // namespace korvotest
