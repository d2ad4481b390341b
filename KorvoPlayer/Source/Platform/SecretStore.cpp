#include "Platform/SecretStore.h"

#include "Utils/LogLine.h"

#include <cstdlib>

#include <libsecret/secret.h>

namespace korvo::platform
{
namespace
{
constexpr const char* schemaName = "org.korvo.KorvoPlayer.Secret";

// Our items carry our schema name; they are found by their two attributes alone, because one set
// by hand with secret-tool carries the generic schema name instead.
const SecretSchema* schema (bool matchName)
{
    static const SecretSchema own {
        schemaName, SECRET_SCHEMA_NONE,
        { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING }, { "account", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
    };
    static const SecretSchema any {
        schemaName, SECRET_SCHEMA_DONT_MATCH_NAME,
        { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING }, { "account", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
    };
    return matchName ? &own : &any;
}

constexpr const char* serviceAttribute = "KorvoPlayer";
constexpr const char* secretsBusName = "org.freedesktop.secrets";

juce::String describe (GError* error)
{
    return error != nullptr && error->message != nullptr ? juce::String::fromUTF8 (error->message) : juce::String ("unknown error");
}

struct ErrorHolder
{
    GError* error = nullptr;
    ~ErrorHolder() { if (error != nullptr) g_error_free (error); }
};

// Whether the session bus has a Secret Service, running or startable. Without a session bus
// address GDBus would try to autolaunch one, which leaves a daemon behind: never here.
bool sessionHasSecretService (juce::String& why)
{
    const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS");
    const char* runtimeDir = std::getenv ("XDG_RUNTIME_DIR");
    const bool hasBus = (address != nullptr && *address != 0)
                        || (runtimeDir != nullptr && *runtimeDir != 0 && juce::File (juce::String (runtimeDir) + "/bus").exists());
    if (! hasBus)
    {
        why = "no session bus";
        return false;
    }

    ErrorHolder e;
    GDBusConnection* bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &e.error);
    if (bus == nullptr)
    {
        why = "session bus unreachable (" + describe (e.error) + ")";
        return false;
    }
    // The shared connection must not end the program when the bus goes away.
    g_dbus_connection_set_exit_on_close (bus, FALSE);

    auto askBus = [bus] (const char* method, GVariant* args, const GVariantType* type) -> GVariant*
    {
        return g_dbus_connection_call_sync (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            method, args, type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    };

    bool found = false;
    if (GVariant* owned = askBus ("NameHasOwner", g_variant_new ("(s)", secretsBusName), G_VARIANT_TYPE ("(b)")))
    {
        gboolean has = FALSE;
        g_variant_get (owned, "(b)", &has);
        found = has != FALSE;
        g_variant_unref (owned);
    }
    if (! found)
    {
        if (GVariant* names = askBus ("ListActivatableNames", nullptr, G_VARIANT_TYPE ("(as)")))
        {
            GVariantIter* iter = nullptr;
            const gchar* name = nullptr;
            g_variant_get (names, "(as)", &iter);
            while (! found && g_variant_iter_loop (iter, "&s", &name))
                found = g_strcmp0 (name, secretsBusName) == 0;
            g_variant_iter_free (iter);
            g_variant_unref (names);
        }
    }
    g_object_unref (bus);
    if (! found)
        why = "no Secret Service on the session bus";
    return found;
}
} // namespace

SecretStore& SecretStore::getInstance()
{
    static SecretStore instance;
    return instance;
}

SecretStore::~SecretStore()
{
    // Drops libsecret's shared service proxy, so that no D-Bus call outlives the store.
    if (hasService)
        secret_service_disconnect();
}

bool SecretStore::serviceAvailable()
{
    if (! probed)
    {
        probed = true;
        juce::String why;
        hasService = sessionHasSecretService (why);
        if (! hasService)
            noteMemoryOnly (why);
    }
    return hasService;
}

void SecretStore::noteMemoryOnly (const juce::String& why)
{
    if (! keptInMemory)
        korvo::logLine ("[SecretStore] " + why + ": secrets are kept in memory for this run only");
    keptInMemory = true;
}

bool SecretStore::isPersistent()
{
    const std::lock_guard<std::mutex> guard (lock);
    return serviceAvailable() && ! keptInMemory;
}

void SecretStore::dropOtherItems (const juce::String& itemName)
{
    // An item under the same name but another schema (set by hand) would otherwise stay beside
    // ours, and a lookup could answer either value.
    ErrorHolder e;
    SecretService* service = secret_service_get_sync (SECRET_SERVICE_NONE, nullptr, &e.error);
    if (service == nullptr)
        return;
    GHashTable* attributes = secret_attributes_build (schema (false), "service", serviceAttribute, "account", itemName.toRawUTF8(), nullptr);
    GList* items = secret_service_search_sync (service, schema (false), attributes, SECRET_SEARCH_ALL, nullptr, &e.error);
    for (GList* l = items; l != nullptr; l = l->next)
    {
        auto* item = static_cast<SecretItem*> (l->data);
        gchar* name = secret_item_get_schema_name (item);
        if (g_strcmp0 (name, schemaName) != 0)
        {
            ErrorHolder d;
            if (! secret_item_delete_sync (item, nullptr, &d.error))
                korvo::logLine ("[SecretStore] removing an older \"" + itemName + "\" failed: " + describe (d.error));
        }
        g_free (name);
    }
    g_list_free_full (items, g_object_unref);
    g_hash_table_unref (attributes);
    g_object_unref (service);
}

bool SecretStore::store (const juce::String& itemName, const juce::String& secret)
{
    if (itemName.isEmpty())
        return false;
    if (secret.isEmpty())
        return remove (itemName);

    const std::lock_guard<std::mutex> guard (lock);
    if (serviceAvailable())
    {
        ErrorHolder e;
        const auto label = "KorvoPlayer: " + itemName;
        if (secret_password_store_sync (schema (true), SECRET_COLLECTION_DEFAULT, label.toRawUTF8(), secret.toRawUTF8(), nullptr,
                                        &e.error, "service", serviceAttribute, "account", itemName.toRawUTF8(), nullptr))
        {
            memory.erase (itemName);
            dropOtherItems (itemName);
            return true;
        }
        // A service that cannot write (a locked keyring nobody unlocks, no default collection)
        // still leaves the value usable for this run.
        noteMemoryOnly ("the Secret Service did not store \"" + itemName + "\" (" + describe (e.error) + ")");
    }
    memory[itemName] = secret;
    return true;
}

std::optional<juce::String> SecretStore::lookup (const juce::String& itemName)
{
    if (itemName.isEmpty())
        return std::nullopt;

    const std::lock_guard<std::mutex> guard (lock);
    if (auto it = memory.find (itemName); it != memory.end())
        return it->second;
    if (! serviceAvailable())
        return std::nullopt;

    ErrorHolder e;
    gchar* value = secret_password_lookup_sync (schema (false), nullptr, &e.error,
                                                "service", serviceAttribute, "account", itemName.toRawUTF8(), nullptr);
    if (value == nullptr)
    {
        if (e.error != nullptr)
            korvo::logLine ("[SecretStore] lookup of \"" + itemName + "\" failed: " + describe (e.error));
        return std::nullopt;
    }
    auto result = juce::String::fromUTF8 (value);
    secret_password_free (value);
    return result;
}

bool SecretStore::remove (const juce::String& itemName)
{
    if (itemName.isEmpty())
        return false;

    const std::lock_guard<std::mutex> guard (lock);
    memory.erase (itemName);
    if (! serviceAvailable())
        return true;

    ErrorHolder e;
    secret_password_clear_sync (schema (false), nullptr, &e.error, "service", serviceAttribute, "account", itemName.toRawUTF8(), nullptr);
    if (e.error != nullptr)
    {
        korvo::logLine ("[SecretStore] removing \"" + itemName + "\" failed: " + describe (e.error));
        return false;
    }
    return true;
}
} // namespace korvo::platform
