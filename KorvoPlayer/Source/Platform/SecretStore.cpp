#include "Platform/SecretStore.h"

#include "Platform/DBus.h"
#include "Utils/LogLine.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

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
    if (! korvo::dbus::sessionBusMayExist())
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


struct SecretStore::State
{
    // Held only for the maps and flags, never across a service call: the message thread takes it.
    std::mutex lock;
    bool keptInMemory = false, shutDown = false, stopping = false;
    // Values the service could not keep (no service, a refused write): answered for the run.
    std::map<juce::String, juce::String> memory;
    // Values written or read this run.
    std::map<juce::String, juce::String> known;

    // Writes of one item reach the service in the order they were asked for, whichever thread
    // runs them: each store or remove takes the next number when it is asked for, and a write
    // whose number is older than one that already reached the service (or memory) is dropped.
    // A direct call never waits for the queue, and a queued write can never bring back the value
    // a later direct one replaced.
    struct Asked
    {
        juce::uint64 number = 0;
        std::optional<juce::String> value; // none: a removal
    };
    juce::uint64 lastNumber = 0;
    std::map<juce::String, Asked> newestAsked;
    std::map<juce::String, juce::uint64> newestWritten;
    // The service call in progress, cancelled by shutdown().
    GCancellable* current = nullptr;

    // Orders the service calls, held across them (a prompt keeps it for as long as it is open).
    std::mutex serviceLock;
    bool probed = false, hasService = false; // under serviceLock

    // The store's own thread and its queue (under `lock`).
    std::deque<std::function<void()>> jobs;
    std::condition_variable wake, changed;
    bool busy = false, threadStarted = false, threadDone = false;
    std::thread worker;

    // One service call's cancellable, known to shutdown() while the call runs.
    struct Call
    {
        explicit Call (State& s) : state (s), cancellable (g_cancellable_new())
        {
            const std::lock_guard<std::mutex> guard (state.lock);
            if (state.shutDown)
                g_cancellable_cancel (cancellable);
            state.current = cancellable;
        }
        ~Call()
        {
            {
                const std::lock_guard<std::mutex> guard (state.lock);
                state.current = nullptr;
            }
            g_object_unref (cancellable);
        }
        bool cancelled() const { return g_cancellable_is_cancelled (cancellable) != FALSE; }
        State& state;
        GCancellable* cancellable;
    };

    // Called when a store (a value) or a remove (none) is asked for; returns its number.
    juce::uint64 ask (const juce::String& itemName, const std::optional<juce::String>& value)
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto number = ++lastNumber;
        newestAsked[itemName] = { number, value };
        if (value.has_value())
            known[itemName] = *value;
        else
        {
            memory.erase (itemName);
            known.erase (itemName);
        }
        return number;
    }

    // With serviceLock held, before a write: false when a newer write of the item already went
    // out. After the write, markWritten.
    bool stillNewest (const juce::String& itemName, juce::uint64 number)
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto it = newestWritten.find (itemName);
        return it == newestWritten.end() || it->second < number;
    }

    void markWritten (const juce::String& itemName, juce::uint64 number)
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto& written = newestWritten[itemName];
        written = juce::jmax (written, number);
    }

    // Called with `lock` held: the newest asked-for value while its write has not gone out yet.
    const Asked* pendingLocked (const juce::String& itemName)
    {
        auto asked = newestAsked.find (itemName);
        if (asked == newestAsked.end())
            return nullptr;
        auto written = newestWritten.find (itemName);
        if (written != newestWritten.end() && written->second >= asked->second.number)
            return nullptr;
        return &asked->second;
    }

    bool isShutDown()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return shutDown;
    }

    // Called with serviceLock held.
    bool serviceAvailable()
    {
        if (! probed)
        {
            probed = true;
            juce::String why;
            hasService = sessionHasSecretService (why);
            if (! hasService)
                noteMemoryOnly (why);
        }
        return hasService && ! isShutDown();
    }

    void noteMemoryOnly (const juce::String& why)
    {
        bool first = false;
        {
            const std::lock_guard<std::mutex> guard (lock);
            first = ! keptInMemory;
            keptInMemory = true;
        }
        if (first)
            korvo::logLine ("[SecretStore] " + why + ": secrets are kept in memory for this run only");
    }

    // Not into `known`: that holds the newest value asked for, which may be newer than this one.
    void keepInMemory (const juce::String& itemName, const juce::String& secret)
    {
        const std::lock_guard<std::mutex> guard (lock);
        memory[itemName] = secret;
    }

    // What is known without the service: the newest asked-for value while its write is on its
    // way (`answered` set, none for a removal), else a value written or read this run.
    std::optional<juce::String> fromMemory (const juce::String& itemName, bool& answered)
    {
        const std::lock_guard<std::mutex> guard (lock);
        answered = true;
        if (const auto* pending = pendingLocked (itemName))
            return pending->value;
        if (auto it = memory.find (itemName); it != memory.end())
            return it->second;
        if (auto it = known.find (itemName); it != known.end())
            return it->second;
        answered = false;
        return std::nullopt;
    }

    std::optional<juce::String> fromMemory (const juce::String& itemName)
    {
        bool answered = false;
        return fromMemory (itemName, answered);
    }

    // An item under the same name but another schema (set by hand) would otherwise stay beside
    // ours, and a lookup could answer either value. Called with serviceLock held.
    void dropOtherItems (const juce::String& itemName)
    {
        Call call (*this);
        ErrorHolder e;
        SecretService* service = secret_service_get_sync (SECRET_SERVICE_NONE, call.cancellable, &e.error);
        if (service == nullptr)
            return;
        GHashTable* attributes = secret_attributes_build (schema (false), "service", serviceAttribute, "account", itemName.toRawUTF8(), nullptr);
        GList* items = secret_service_search_sync (service, schema (false), attributes, SECRET_SEARCH_ALL, call.cancellable, &e.error);
        for (GList* l = items; l != nullptr; l = l->next)
        {
            auto* item = static_cast<SecretItem*> (l->data);
            gchar* name = secret_item_get_schema_name (item);
            if (g_strcmp0 (name, schemaName) != 0)
            {
                ErrorHolder d;
                if (! secret_item_delete_sync (item, call.cancellable, &d.error))
                    korvo::logLine ("[SecretStore] removing an older \"" + itemName + "\" failed: " + describe (d.error));
            }
            g_free (name);
        }
        g_list_free_full (items, g_object_unref);
        g_hash_table_unref (attributes);
        g_object_unref (service);
    }

    // A store asked for as `number`. True also when a newer write of the item made it moot.
    bool store (const juce::String& itemName, const juce::String& secret, juce::uint64 number)
    {
        const std::lock_guard<std::mutex> service (serviceLock);
        if (! stillNewest (itemName, number))
            return true;
        const bool kept = write (itemName, secret);
        markWritten (itemName, number);
        return kept;
    }

    // Called with serviceLock held.
    bool write (const juce::String& itemName, const juce::String& secret)
    {
        if (serviceAvailable())
        {
            Call call (*this);
            ErrorHolder e;
            const auto label = "KorvoPlayer: " + itemName;
            if (secret_password_store_sync (schema (true), SECRET_COLLECTION_DEFAULT, label.toRawUTF8(), secret.toRawUTF8(), call.cancellable,
                                            &e.error, "service", serviceAttribute, "account", itemName.toRawUTF8(), nullptr))
            {
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    memory.erase (itemName);
                }
                dropOtherItems (itemName);
                return true;
            }
            // A service that cannot write (a locked keyring nobody unlocks, no default collection,
            // a prompt still open at quit) still leaves the value usable for this run.
            noteMemoryOnly ("the Secret Service did not store \"" + itemName + "\" ("
                            + (call.cancelled() ? juce::String ("cancelled at quit") : describe (e.error)) + ")");
        }
        keepInMemory (itemName, secret);
        return true;
    }

    std::optional<juce::String> lookup (const juce::String& itemName)
    {
        // A value asked for (perhaps still on its way to the service) or read this run.
        bool answered = false;
        if (auto value = fromMemory (itemName, answered); answered)
            return value;
        const std::lock_guard<std::mutex> service (serviceLock);
        if (auto value = fromMemory (itemName, answered); answered) // known while this call waited for the lock
            return value;
        if (! serviceAvailable())
            return std::nullopt;

        Call call (*this);
        ErrorHolder e;
        gchar* value = secret_password_lookup_sync (schema (false), call.cancellable, &e.error,
                                                    "service", serviceAttribute, "account", itemName.toRawUTF8(), nullptr);
        if (value == nullptr)
        {
            if (e.error != nullptr)
                korvo::logLine ("[SecretStore] lookup of \"" + itemName + "\" failed: " + describe (e.error));
            const std::lock_guard<std::mutex> guard (lock);
            // Asked for while the service answered: the newer value stands.
            if (const auto* pending = pendingLocked (itemName))
                return pending->value;
            if (e.error == nullptr)
                known.erase (itemName);
            return std::nullopt;
        }
        auto result = juce::String::fromUTF8 (value);
        secret_password_free (value);
        const std::lock_guard<std::mutex> guard (lock);
        if (const auto* pending = pendingLocked (itemName))
            return pending->value;
        known[itemName] = result;
        return result;
    }

    // A removal asked for as `number`.
    bool remove (const juce::String& itemName, juce::uint64 number)
    {
        const std::lock_guard<std::mutex> service (serviceLock);
        if (! stillNewest (itemName, number))
            return true;
        {
            // A value kept in memory by an older write that the service refused.
            const std::lock_guard<std::mutex> guard (lock);
            memory.erase (itemName);
        }
        const bool removed = clear (itemName);
        markWritten (itemName, number);
        return removed;
    }

    // Called with serviceLock held.
    bool clear (const juce::String& itemName)
    {
        if (! serviceAvailable())
            return true;

        Call call (*this);
        ErrorHolder e;
        secret_password_clear_sync (schema (false), call.cancellable, &e.error, "service", serviceAttribute, "account", itemName.toRawUTF8(), nullptr);
        if (e.error != nullptr)
        {
            korvo::logLine ("[SecretStore] removing \"" + itemName + "\" failed: " + describe (e.error));
            return false;
        }
        return true;
    }

    // Queues a job for the store's thread (started on first use). Once the store is shutting
    // down the job runs here instead (from memory only once shut down): its caller still gets
    // an answer.
    static void post (const std::shared_ptr<State>& self, std::function<void()> job)
    {
        std::unique_lock<std::mutex> guard (self->lock);
        if (self->stopping)
        {
            guard.unlock();
            job();
            return;
        }
        self->jobs.push_back (std::move (job));
        if (! self->threadStarted)
        {
            self->threadStarted = true;
            // The thread holds the state: a call stuck past shutdown() outlives the store safely.
            self->worker = std::thread ([self]
            {
                juce::Thread::setCurrentThreadName ("Secret store");
                std::unique_lock<std::mutex> hold (self->lock);
                for (;;)
                {
                    self->wake.wait (hold, [&] { return self->shutDown || ! self->jobs.empty(); });
                    if (self->shutDown)
                        break;
                    auto next = std::move (self->jobs.front());
                    self->jobs.pop_front();
                    self->busy = true;
                    hold.unlock();
                    next();
                    hold.lock();
                    self->busy = false;
                    self->changed.notify_all();
                }
                self->threadDone = true;
                self->changed.notify_all();
            });
        }
        self->wake.notify_one();
    }
};

SecretStore& SecretStore::getInstance()
{
    static SecretStore instance;
    return instance;
}

SecretStore::SecretStore() : state (std::make_shared<State>()) {}

SecretStore::~SecretStore()
{
    shutdown (1000);
    // Drops libsecret's shared service proxy, so that no D-Bus call outlives the store; not while
    // a call that did not end on cancel still uses it.
    std::unique_lock<std::mutex> service (state->serviceLock, std::try_to_lock);
    if (service.owns_lock() && state->hasService)
        secret_service_disconnect();
}

void SecretStore::shutdown (int waitMs)
{
    std::unique_lock<std::mutex> hold (state->lock);
    if (state->shutDown)
        return;
    state->stopping = true;
    const auto limit = std::chrono::milliseconds (juce::jmax (0, waitMs));
    state->changed.wait_for (hold, limit, [this] { return state->jobs.empty() && ! state->busy; });
    state->shutDown = true;
    state->jobs.clear();
    if (state->current != nullptr)
        g_cancellable_cancel (state->current);
    state->wake.notify_all();
    if (! state->threadStarted)
        return;
    const bool ended = state->changed.wait_for (hold, limit, [this] { return state->threadDone; });
    hold.unlock();
    if (ended)
        state->worker.join();
    else
    {
        korvo::logLine ("[SecretStore] a Secret Service call did not end when cancelled; the program goes on without it");
        state->worker.detach();
    }
}

bool SecretStore::isPersistent()
{
    const std::lock_guard<std::mutex> service (state->serviceLock);
    const bool available = state->serviceAvailable();
    const std::lock_guard<std::mutex> guard (state->lock);
    return available && ! state->keptInMemory;
}

bool SecretStore::store (const juce::String& itemName, const juce::String& secret)
{
    if (itemName.isEmpty())
        return false;
    if (secret.isEmpty())
        return remove (itemName);
    return state->store (itemName, secret, state->ask (itemName, secret));
}

std::optional<juce::String> SecretStore::lookup (const juce::String& itemName)
{
    if (itemName.isEmpty())
        return std::nullopt;
    return state->lookup (itemName);
}

bool SecretStore::remove (const juce::String& itemName)
{
    if (itemName.isEmpty())
        return false;
    return state->remove (itemName, state->ask (itemName, std::nullopt));
}

std::optional<juce::String> SecretStore::cached (const juce::String& itemName)
{
    if (itemName.isEmpty())
        return std::nullopt;
    return state->fromMemory (itemName);
}

void SecretStore::storeAsync (const juce::String& itemName, const juce::String& secret, std::function<void (bool)> done)
{
    if (itemName.isEmpty())
    {
        if (done)
            done (false);
        return;
    }
    if (secret.isEmpty())
        return removeAsync (itemName, std::move (done));
    const auto number = state->ask (itemName, secret);
    State::post (state, [s = state, itemName, secret, number, done = std::move (done)]
    {
        const bool kept = s->store (itemName, secret, number);
        if (done)
            done (kept);
    });
}

void SecretStore::lookupAsync (const juce::String& itemName, std::function<void (std::optional<juce::String>)> done)
{
    if (auto value = cached (itemName); value.has_value() || itemName.isEmpty())
    {
        if (done)
            done (value);
        return;
    }
    State::post (state, [s = state, itemName, done = std::move (done)]
    {
        auto value = s->lookup (itemName);
        if (done)
            done (value);
    });
}

void SecretStore::removeAsync (const juce::String& itemName, std::function<void (bool)> done)
{
    if (itemName.isEmpty())
    {
        if (done)
            done (false);
        return;
    }
    const auto number = state->ask (itemName, std::nullopt);
    State::post (state, [s = state, itemName, number, done = std::move (done)]
    {
        const bool removed = s->remove (itemName, number);
        if (done)
            done (removed);
    });
}
} // namespace korvo::platform
