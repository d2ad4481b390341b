/*
 * Publishes one network service through the Avahi daemon and keeps it published across name
 * collisions and daemon restarts. publishCurrent() creates a client and starts Avahi's poll
 * thread; the client's state changes then lead to registerService(), and the entry group's
 * callback reports success or a collision. The handles, the current name and the last error live
 * in one Avahi object, which is replaced on each publish and dropped by stop(). Other threads must
 * take the poll lock, or stop the poll thread, before touching what the callbacks use.
 */
#include "Platform/BonjourAdvertiser.h"
#include "Utils/LogLine.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

namespace PlatformUtils
{
struct GroupContext;

// State of one publish attempt. serviceName is the name in use, such as "Den (2)", while baseName
// keeps the plain "Den" that numbered names are built from.
struct BonjourAdvertiser::Avahi
{
    AvahiThreadedPoll* poll = nullptr;
    GroupContext* groupContext = nullptr; // owned; freed after the group
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::string baseName, serviceName;
    int collisionCount = 0; // retries made under a numbered name
    // Guards error alone: callbacks write it on the poll thread while getLastError() may read it
    // from another.
    mutable std::mutex errorLock;
    juce::String error;

    void setError (const juce::String& e)
    {
        std::lock_guard<std::mutex> l (errorLock);
        error = e;
    }
};

BonjourAdvertiser::BonjourAdvertiser (juce::String n, juce::String t, int p, juce::StringPairArray records)
    : name (std::move (n)), type (std::move (t)), port (p), txt (std::move (records))
{
}

BonjourAdvertiser::~BonjourAdvertiser() { stop(); }

// The text stays after a later recovery, until the next publish starts with a fresh Avahi object.
// stop() discards it, so read it before stopping.
juce::String BonjourAdvertiser::getLastError() const
{
    if (avahi == nullptr)
        return {};
    std::lock_guard<std::mutex> l (avahi->errorLock);
    return avahi->error;
}

// Runs on the Avahi poll thread only.
static void registerService (AvahiClient* client, BonjourAdvertiser::Avahi& a, const std::string& type, int port,
                             const juce::StringPairArray& txt, std::atomic<bool>& registered);

// After a name collision: "Name (n)" with the next n, up to 100 tries.
static bool takeNextName (BonjourAdvertiser::Avahi& a)
{
    korvo::logLine ("[Bonjour] service name collision, retrying with a new name");
    // The count runs on across collisions found locally and on the network, so "Den (100)" is the
    // last name tried before giving up.
    if (a.collisionCount >= 100)
    {
        a.setError ("giving up after repeated name collisions");
        korvo::logLine ("[Bonjour] giving up after repeated name collisions");
        return false;
    }
    ++a.collisionCount;
    a.serviceName = a.baseName + " (" + std::to_string (a.collisionCount) + ")";
    return true;
}

// User data of the entry group's callback, so it must live as long as the group. It holds its own
// copy of the TXT records, which setTxtRecords() has to update along with the advertiser's.
struct GroupContext
{
    BonjourAdvertiser::Avahi* avahi;
    std::string type;
    int port;
    juce::StringPairArray txt;
    std::atomic<bool>* registered;
};

static void groupCallback (AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata)
{
    auto* ctx = static_cast<GroupContext*> (userdata);
    switch (state)
    {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            // Adding and committing the service does not set this flag; only the daemon's
            // confirmation here does.
            ctx->registered->store (true);
            korvo::logLine ("[Bonjour] Service registered: " + juce::String (ctx->avahi->serviceName));
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another host on the network holds the name.
            avahi_entry_group_reset (g);
            // The reset above emptied the group, so registerService() can fill the same group
            // again under the next name.
            if (takeNextName (*ctx->avahi))
                registerService (avahi_entry_group_get_client (g), *ctx->avahi, ctx->type, ctx->port, ctx->txt, *ctx->registered);
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            ctx->avahi->setError (avahi_strerror (avahi_client_errno (avahi_entry_group_get_client (g))));
            korvo::logLine ("[Bonjour] Registration failed: " + ctx->avahi->error);
            break;
        default:
            break;
    }
}

// The caller frees the returned list. Without records it is null, which stands for an empty list
// in Avahi.
static AvahiStringList* makeTxtList (const juce::StringPairArray& txt)
{
    AvahiStringList* list = nullptr;
    for (int i = txt.size(); --i >= 0;) // prepend keeps the given order
        list = avahi_string_list_add_pair (list, txt.getAllKeys()[i].toRawUTF8(), txt.getAllValues()[i].toRawUTF8());
    return list;
}

static void registerService (AvahiClient* client, BonjourAdvertiser::Avahi& a, const std::string& type, int port,
                             const juce::StringPairArray& txt, std::atomic<bool>& registered)
{
    // The group and its context are created once per client and used again after a reset. The
    // client is passed in because Avahi may call back from inside avahi_client_new, before
    // a.client is set.
    if (a.group == nullptr)
    {
        auto* ctx = new GroupContext { &a, type, port, txt, &registered };
        a.group = avahi_entry_group_new (client, groupCallback, ctx);
        if (a.group == nullptr)
        {
            delete ctx;
            a.setError (avahi_strerror (avahi_client_errno (client)));
            return;
        }
        a.groupContext = ctx;
    }
    // The list is built once and serves each retry, since only the name changes between attempts.
    auto* list = makeTxtList (txt);
    int r = 0;
    // A name this daemon already publishes (another player on this machine) is refused at once.
    while ((r = avahi_entry_group_add_service_strlst (a.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, (AvahiPublishFlags) 0, a.serviceName.c_str(),
                                                      type.c_str(), nullptr, nullptr, (uint16_t) port, list)) == AVAHI_ERR_COLLISION)
    {
        avahi_entry_group_reset (a.group);
        if (! takeNextName (a))
            break;
    }
    avahi_string_list_free (list);
    // r still holds the collision only when the names ran out; takeNextName() has already recorded
    // the error, and there is nothing to commit.
    if (r == AVAHI_ERR_COLLISION)
        return;
    // The commit only hands the service to the daemon. The outcome arrives later in
    // groupCallback().
    if (r >= 0)
        r = avahi_entry_group_commit (a.group);
    if (r < 0)
    {
        a.setError (avahi_strerror (r));
        korvo::logLine ("[Bonjour] Could not add the service: " + juce::String (avahi_strerror (r)));
    }
}

// True means that the client exists and the poll thread runs, not that the service is registered
// yet. On failure the Avahi object is kept so that getLastError() can still tell why.
bool BonjourAdvertiser::publishCurrent()
{
    // Ends any earlier publish first, so a repeated call starts over with the plain name and no
    // error.
    stop();
    avahi = std::make_unique<Avahi>();
    avahi->baseName = avahi->serviceName = name.toStdString();
    avahi->poll = avahi_threaded_poll_new();
    if (avahi->poll == nullptr)
        return avahi->setError ("no poll object"), false;

    int error = 0;
    // With no flags this fails when the daemon is not running, unlike the reconnect in
    // onClientState(), which waits for it. The poll thread has not started, so no lock is needed.
    avahi->client = avahi_client_new (avahi_threaded_poll_get (avahi->poll), (AvahiClientFlags) 0,
                                      [] (AvahiClient* c, AvahiClientState state, void* self) { onClientState (c, (int) state, self); }, this, &error);
    if (avahi->client == nullptr)
    {
        avahi->setError (avahi_strerror (error));
        avahi_threaded_poll_free (avahi->poll);
        // Cleared so that stop() does not free it a second time and setTxtRecords() sees that
        // nothing is running.
        avahi->poll = nullptr;
        return false;
    }
    if (avahi_threaded_poll_start (avahi->poll) < 0)
    {
        avahi_client_free (avahi->client);
        avahi->client = nullptr;
        avahi_threaded_poll_free (avahi->poll);
        avahi->poll = nullptr;
        return avahi->setError ("poll thread did not start"), false;
    }
    return true;
}

// On the poll thread.
void BonjourAdvertiser::onClientState (AvahiClient* c, int state, void* userdata)
{
    auto* self = static_cast<BonjourAdvertiser*> (userdata);
    auto* a = self->avahi.get();
    if (a == nullptr)
        return;
    // Reached on the first connection, after a host name change and after a daemon restart; each
    // time the service is added from the advertiser's current records.
    if (state == AVAHI_CLIENT_S_RUNNING)
        return registerService (c, *a, self->type.toStdString(), self->port, self->txt, self->registered);
    if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING)
    {
        // The host's own name changes: the service is added again once the daemon runs.
        self->registered = false;
        // The emptied group is kept, and the next running state fills it again.
        if (a->group != nullptr)
            avahi_entry_group_reset (a->group);
        return;
    }
    if (state != AVAHI_CLIENT_FAILURE)
        return;
    self->registered = false;
    a->setError (avahi_strerror (avahi_client_errno (c)));
    // Other failures are only recorded; the client is replaced just for a lost connection.
    if (avahi_client_errno (c) != AVAHI_ERR_DISCONNECTED)
        return;
    // The daemon went away (restarted, upgraded): a new client waits for it and publishes again.
    // Freeing the client frees its group.
    korvo::logLine ("[Bonjour] the Avahi daemon went away; waiting for it to come back");
    avahi_client_free (c);
    a->client = nullptr;
    a->group = nullptr;
    // Deleted after the client, whose group used it as callback data. With group null as well, the
    // next registration creates both anew.
    delete std::exchange (a->groupContext, nullptr);
    // The plain name gets another chance: a service last published as "Den (2)" tries "Den" first.
    a->collisionCount = 0;
    a->serviceName = a->baseName;
    int error = 0;
    // AVAHI_CLIENT_NO_FAIL lets the client exist before the daemon is back. The fields above are
    // reset first because the callback may already run inside this call.
    a->client = avahi_client_new (avahi_threaded_poll_get (a->poll), AVAHI_CLIENT_NO_FAIL,
                                  [] (AvahiClient* next, AvahiClientState st, void* me) { onClientState (next, (int) st, me); }, self, &error);
    if (a->client == nullptr)
        a->setError (avahi_strerror (error));
}

// Must not be called on the poll thread, because Avahi's poll lock is meant for other threads.
void BonjourAdvertiser::setTxtRecords (juce::StringPairArray records)
{
    // Nothing is running, so no callback can be reading the records; the next publish picks them
    // up.
    if (avahi == nullptr || avahi->poll == nullptr)
        return (void) (txt = std::move (records));
    // The poll thread reads the records (a re-registration after a collision or a daemon restart).
    avahi_threaded_poll_lock (avahi->poll);
    txt = std::move (records);
    // A retry after a collision registers from this copy, so without the update it would bring
    // back the old records.
    if (avahi->groupContext != nullptr)
        avahi->groupContext->txt = txt;
    // An empty group is registered again later, from the records above.
    if (avahi->group != nullptr && ! avahi_entry_group_is_empty (avahi->group))
    {
        auto* list = makeTxtList (txt);
        // Changes the published entry in place, without withdrawing it. The name and type must
        // match that entry, hence serviceName with its possible number and not the plain name.
        const int r = avahi_entry_group_update_service_txt_strlst (avahi->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, (AvahiPublishFlags) 0,
                                                                   avahi->serviceName.c_str(), type.toRawUTF8(), nullptr, list);
        avahi_string_list_free (list);
        if (r < 0)
        {
            avahi->setError (avahi_strerror (r));
            korvo::logLine ("[Bonjour] Could not update the TXT records: " + juce::String (avahi_strerror (r)));
        }
    }
    avahi_threaded_poll_unlock (avahi->poll);
}

void BonjourAdvertiser::stop()
{
    if (avahi == nullptr)
        return;
    // Waits for the poll thread to end, so that no callback runs during the frees below and they
    // need no lock. For that reason stop() must not be called from a callback.
    if (avahi->poll != nullptr)
        avahi_threaded_poll_stop (avahi->poll);
    auto* ctx = avahi->groupContext;
    // The order follows use: the group belongs to the client, the client runs on the poll object,
    // and the context goes last because the group's callback points to it.
    if (avahi->group != nullptr)
        avahi_entry_group_free (avahi->group);
    if (avahi->client != nullptr)
        avahi_client_free (avahi->client);
    if (avahi->poll != nullptr)
        avahi_threaded_poll_free (avahi->poll);
    delete ctx;
    avahi.reset();
    registered = false;
}
} // namespace PlatformUtils
