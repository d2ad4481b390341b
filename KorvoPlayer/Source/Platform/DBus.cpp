/*
 * Wraps libdbus for a JUCE program: typed values, reference-counted messages, and a private bus
 * connection driven by the program's own event loop. Outgoing values go through appendValue into a
 * message, and incoming ones come back through readOne. On a Connection, the socket callback or
 * the timer calls pump, which reads and dispatches; dispatch then runs the signal, method and
 * reply handlers. Any of these may destroy the Connection, so code that continues after a handler
 * holds the shared alive flag. The functions at the end decide from the environment whether a
 * session bus is worth trying.
 */
#include "Platform/DBus.h"

#include <dbus/dbus.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace korvo::dbus
{
namespace
{
// Peers decide what they send: reading stops this deep.
constexpr int maxReadDepth = 8;
// The socket wakes the pump; the timer runs only while a call waits for its reply, to time it out.
constexpr int slowPumpIntervalMs = 250;
// Without a descriptor to watch the timer is the only pump.
constexpr int pollPumpIntervalMs = 20;

// Pairs dbus_error_init with dbus_error_free, so each early return releases what libdbus stored in
// the error.
struct ScopedError
{
    DBusError e;
    ScopedError() { dbus_error_init (&e); }
    ~ScopedError() { dbus_error_free (&e); }
    bool isSet() const { return dbus_error_is_set (&e); }
    // Copies the name and message into juce strings, because libdbus's own text is freed with this
    // object. Meant to be called once isSet() is true.
    Error take() const { return { juce::String::fromUTF8 (e.name), juce::String::fromUTF8 (e.message) }; }
};

// How long a bus may take to accept a connection; a local daemon answers at once.
constexpr int busAnswerTimeoutMs = 5000;

// Handover between Connection::open and its helper thread, kept alive by a shared_ptr on both
// sides. The fields are read and written under lock. Either finished is set first and open takes
// the connection, or abandoned is set first and the thread closes it, so exactly one side ends up
// owning it.
struct PendingOpen
{
    std::mutex lock;
    std::condition_variable done;
    bool finished = false, abandoned = false;
    DBusConnection* connection = nullptr;
    Error error;
};

// Guards the list returned by silentBuses(); hold it for as long as the returned reference is
// used.
std::mutex silentBusesLock;
// Addresses that once let the time limit pass. Nothing here removes an entry, so later opens of
// the same address fail at once instead of waiting another five seconds.
juce::StringArray& silentBuses()
{
    static juce::StringArray addresses;
    return addresses;
}

// Maps an empty string to null, which libdbus takes as "field not set" for the destination and
// interface of a method call. The pointer belongs to s and must not outlive it.
const char* cstr (const juce::String& s) { return s.isEmpty() ? nullptr : s.toRawUTF8(); }

// Converts the value under the iterator without advancing it; the caller steps on. Containers
// recurse with depth + 1. For an a{sv} argument the dict is at depth 0, each variant in it at 1,
// and what the variant holds at 2.
Value readOne (DBusMessageIter* it, int depth)
{
    Value v;
    // Past the limit a default Value stands in for the content, so a deeply nested message costs
    // bounded stack and the rest of it is still read.
    if (depth > maxReadDepth)
        return v;
    switch (dbus_message_iter_get_arg_type (it))
    {
        case DBUS_TYPE_BOOLEAN: { dbus_bool_t b = 0; dbus_message_iter_get_basic (it, &b); v = Value::ofBool (b != 0); break; }
        case DBUS_TYPE_BYTE: { unsigned char x = 0; dbus_message_iter_get_basic (it, &x); v.type = Value::Type::byte; v.integer = x; break; }
        // The 16-bit types widen into the 32-bit ones, so callers have fewer cases to handle.
        // Written back, such a value goes out as 32 bits.
        case DBUS_TYPE_INT16: { dbus_int16_t x = 0; dbus_message_iter_get_basic (it, &x); v.type = Value::Type::int32; v.integer = x; break; }
        case DBUS_TYPE_UINT16: { dbus_uint16_t x = 0; dbus_message_iter_get_basic (it, &x); v.type = Value::Type::uint32; v.integer = x; break; }
        case DBUS_TYPE_INT32: { dbus_int32_t x = 0; dbus_message_iter_get_basic (it, &x); v = Value::ofInt32 (x); break; }
        case DBUS_TYPE_UINT32: { dbus_uint32_t x = 0; dbus_message_iter_get_basic (it, &x); v = Value::ofUInt32 (x); break; }
        case DBUS_TYPE_INT64: { dbus_int64_t x = 0; dbus_message_iter_get_basic (it, &x); v = Value::ofInt64 (x); break; }
        // Value keeps integers in a signed 64-bit field, so numbers from 2^63 up look negative
        // here. appendValue casts back to unsigned, which restores the same bits.
        case DBUS_TYPE_UINT64: { dbus_uint64_t x = 0; dbus_message_iter_get_basic (it, &x); v.type = Value::Type::uint64; v.integer = (juce::int64) x; break; }
        case DBUS_TYPE_DOUBLE: { double x = 0; dbus_message_iter_get_basic (it, &x); v = Value::ofDouble (x); break; }
        // libdbus returns a duplicate of the descriptor that came with the message, so it stays
        // open after the message is gone and whoever receives the value has to close it.
        case DBUS_TYPE_UNIX_FD: { int fd = -1; dbus_message_iter_get_basic (it, &fd); v.type = Value::Type::unixFd; v.integer = fd; break; }
        case DBUS_TYPE_STRING:
        case DBUS_TYPE_OBJECT_PATH:
        case DBUS_TYPE_SIGNATURE:
        {
            const char* s = nullptr;
            const auto t = dbus_message_iter_get_arg_type (it);
            dbus_message_iter_get_basic (it, &s);
            // An object path keeps its own type so that it can be sent on as one; a signature is
            // treated as an ordinary string.
            v = t == DBUS_TYPE_OBJECT_PATH ? Value::ofObjectPath (juce::String::fromUTF8 (s)) : Value::ofString (juce::String::fromUTF8 (s));
            break;
        }
        case DBUS_TYPE_VARIANT:
        {
            DBusMessageIter sub;
            dbus_message_iter_recurse (it, &sub);
            // The variant wrapper disappears: a variant holding an int32 reads as a plain int32
            // value, so callers need not unwrap property values.
            v = readOne (&sub, depth + 1);
            break;
        }
        case DBUS_TYPE_ARRAY:
        {
            // The element type comes from the signature, so it is known even for an empty array:
            // an empty a{sv} still becomes a dict and an empty as still a string array.
            const auto elementType = dbus_message_iter_get_element_type (it);
            DBusMessageIter sub;
            dbus_message_iter_recurse (it, &sub);
            // Both element kinds land in the same string list, so an array of object paths is
            // written back as an array of strings.
            if (elementType == DBUS_TYPE_STRING || elementType == DBUS_TYPE_OBJECT_PATH)
            {
                v.type = Value::Type::stringArray;
                for (; dbus_message_iter_get_arg_type (&sub) != DBUS_TYPE_INVALID; dbus_message_iter_next (&sub))
                    v.strings.add (readOne (&sub, depth + 1).text);
            }
            else if (elementType == DBUS_TYPE_DICT_ENTRY)
            {
                v.type = Value::Type::dict;
                for (; dbus_message_iter_get_arg_type (&sub) != DBUS_TYPE_INVALID; dbus_message_iter_next (&sub))
                {
                    DBusMessageIter entry;
                    dbus_message_iter_recurse (&sub, &entry);
                    auto key = readOne (&entry, depth + 1);
                    // A dict entry holds the key and then the value; without this step the key
                    // would be read twice.
                    dbus_message_iter_next (&entry);
                    auto value = readOne (&entry, depth + 1);
                    // Integer keys become decimal text, so that find() works on one key type: key
                    // 7 of an a{us} is found as "7".
                    v.dict.emplace_back (key.type == Value::Type::string ? key.text : juce::String (key.integer), std::move (value));
                }
            }
            else
            {
                v.type = Value::Type::array;
                for (; dbus_message_iter_get_arg_type (&sub) != DBUS_TYPE_INVALID; dbus_message_iter_next (&sub))
                    v.items.push_back (readOne (&sub, depth + 1));
            }
            break;
        }
        case DBUS_TYPE_STRUCT:
        {
            // A struct becomes an array whose items may differ in type, in field order. Sending a
            // struct takes Value::ofCustom, since an array is written with one element type.
            v.type = Value::Type::array;
            DBusMessageIter sub;
            dbus_message_iter_recurse (it, &sub);
            for (; dbus_message_iter_get_arg_type (&sub) != DBUS_TYPE_INVALID; dbus_message_iter_next (&sub))
                v.items.push_back (readOne (&sub, depth + 1));
            break;
        }
        default:
            break;
    }
    return v;
}

// libdbus takes basic values by address, so for strings it wants a pointer to the char pointer. It
// copies the text into the message, and s need only live through the call.
void appendString (DBusMessageIter* iter, int type, const juce::String& s)
{
    const char* p = s.toRawUTF8();
    dbus_message_iter_append_basic (iter, type, &p);
}
} // namespace

//==================================================================================================
Value Value::ofBool (bool b) { Value v; v.type = Type::boolean; v.boolean = b; return v; }
Value Value::ofInt32 (int x) { Value v; v.type = Type::int32; v.integer = x; return v; }
Value Value::ofUInt32 (juce::uint32 x) { Value v; v.type = Type::uint32; v.integer = x; return v; }
Value Value::ofInt64 (juce::int64 x) { Value v; v.type = Type::int64; v.integer = x; return v; }
Value Value::ofDouble (double x) { Value v; v.type = Type::real; v.real = x; return v; }
Value Value::ofString (const juce::String& s) { Value v; v.type = Type::string; v.text = s; return v; }
Value Value::ofObjectPath (const juce::String& p) { Value v; v.type = Type::objectPath; v.text = p; return v; }
Value Value::ofStrings (const juce::StringArray& s) { Value v; v.type = Type::stringArray; v.strings = s; return v; }
Value Value::ofDict (std::vector<std::pair<juce::String, Value>> entries) { Value v; v.type = Type::dict; v.dict = std::move (entries); return v; }
// For types the other factories cannot express, such as structs. The writer must append exactly
// one complete value of the type sig names, because appendVariant opens its container with that
// signature.
Value Value::ofCustom (const juce::String& sig, std::function<void (DBusMessageIter*)> writer)
{
    Value v;
    v.type = Type::custom;
    v.signature = sig;
    v.write = std::move (writer);
    return v;
}

// Must agree with what appendValue writes for the same type, since containers are opened with this
// signature and libdbus expects matching content. A change to one switch needs the same change in
// the other.
juce::String Value::getSignature() const
{
    switch (type)
    {
        case Type::boolean: return "b";
        case Type::byte: return "y";
        case Type::int32: return "i";
        case Type::uint32: return "u";
        case Type::int64: return "x";
        case Type::uint64: return "t";
        case Type::real: return "d";
        case Type::string: return "s";
        case Type::objectPath: return "o";
        case Type::stringArray: return "as";
        case Type::dict: return "a{sv}";
        case Type::custom: return signature;
        case Type::unixFd: return "h";
        // The first item decides for the whole array: two int32 items give "ai". With no item to
        // ask, the array is declared as one of variants.
        case Type::array: return items.empty() ? juce::String ("av") : "a" + items.front().getSignature();
        case Type::none: break;
    }
    // A value without a type is announced as a string, matching appendValue, which writes its text
    // as one.
    return "s";
}

// Linear search in which the first of several equal keys wins. The result is null when the key is
// absent, and otherwise points into dict, so it holds only while dict is unchanged.
const Value* Value::find (const juce::String& key) const
{
    for (auto& [k, v] : dict)
        if (k == key)
            return &v;
    return nullptr;
}

// Appends one value at the iterator's position. Each container opened here is closed before its
// parent, because libdbus allows no further use of the parent iterator while a sub-iterator is
// open.
void appendValue (DBusMessageIter* iter, const Value& v)
{
    switch (v.type)
    {
        case Value::Type::boolean: { dbus_bool_t b = v.boolean ? TRUE : FALSE; dbus_message_iter_append_basic (iter, DBUS_TYPE_BOOLEAN, &b); break; }
        case Value::Type::byte: { unsigned char x = (unsigned char) v.integer; dbus_message_iter_append_basic (iter, DBUS_TYPE_BYTE, &x); break; }
        case Value::Type::int32: { dbus_int32_t x = (dbus_int32_t) v.integer; dbus_message_iter_append_basic (iter, DBUS_TYPE_INT32, &x); break; }
        case Value::Type::uint32: { dbus_uint32_t x = (dbus_uint32_t) v.integer; dbus_message_iter_append_basic (iter, DBUS_TYPE_UINT32, &x); break; }
        case Value::Type::int64: { dbus_int64_t x = v.integer; dbus_message_iter_append_basic (iter, DBUS_TYPE_INT64, &x); break; }
        case Value::Type::uint64: { dbus_uint64_t x = (dbus_uint64_t) v.integer; dbus_message_iter_append_basic (iter, DBUS_TYPE_UINT64, &x); break; }
        case Value::Type::real: { double x = v.real; dbus_message_iter_append_basic (iter, DBUS_TYPE_DOUBLE, &x); break; }
        case Value::Type::unixFd: { int fd = (int) v.integer; dbus_message_iter_append_basic (iter, DBUS_TYPE_UNIX_FD, &fd); break; }
        case Value::Type::none:
        case Value::Type::string: appendString (iter, DBUS_TYPE_STRING, v.text); break;
        case Value::Type::objectPath: appendString (iter, DBUS_TYPE_OBJECT_PATH, v.text); break;
        case Value::Type::stringArray:
        {
            DBusMessageIter sub;
            dbus_message_iter_open_container (iter, DBUS_TYPE_ARRAY, "s", &sub);
            for (auto& s : v.strings)
                appendString (&sub, DBUS_TYPE_STRING, s);
            dbus_message_iter_close_container (iter, &sub);
            break;
        }
        case Value::Type::dict:
        {
            DBusMessageIter sub;
            dbus_message_iter_open_container (iter, DBUS_TYPE_ARRAY, "{sv}", &sub);
            for (auto& [key, value] : v.dict)
            {
                DBusMessageIter entry;
                dbus_message_iter_open_container (&sub, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                appendString (&entry, DBUS_TYPE_STRING, key);
                // The entry type is {sv}, so even a plain string value has to be wrapped in a
                // variant.
                appendVariant (&entry, value);
                dbus_message_iter_close_container (&sub, &entry);
            }
            dbus_message_iter_close_container (iter, &sub);
            break;
        }
        case Value::Type::array:
        {
            // D-Bus arrays hold one element type, taken from the first item; items with another
            // signature are left out. The items int32 1, string "x", int32 2 go out as an "ai"
            // holding 1 and 2.
            const auto sig = v.items.empty() ? juce::String ("v") : v.items.front().getSignature();
            DBusMessageIter sub;
            dbus_message_iter_open_container (iter, DBUS_TYPE_ARRAY, sig.toRawUTF8(), &sub);
            for (auto& item : v.items)
                if (v.items.empty() || item.getSignature() == sig)
                    appendValue (&sub, item);
            dbus_message_iter_close_container (iter, &sub);
            break;
        }
        case Value::Type::custom:
            if (v.write)
                v.write (iter);
            break;
    }
}

void appendVariant (DBusMessageIter* iter, const Value& v)
{
    DBusMessageIter sub;
    // Held in a local because toRawUTF8 points into the string, which must live until the
    // container has been opened.
    const auto sig = v.getSignature();
    dbus_message_iter_open_container (iter, DBUS_TYPE_VARIANT, sig.toRawUTF8(), &sub);
    appendValue (&sub, v);
    dbus_message_iter_close_container (iter, &sub);
}

//==================================================================================================
Message::Message (const Message& other) : msg (other.msg)
{
    if (msg != nullptr)
        dbus_message_ref (msg);
}

// The copy takes its own reference first and then swaps, so the message held before is released
// when copy goes out of scope.
Message& Message::operator= (const Message& other)
{
    if (this != &other)
    {
        Message copy (other);
        std::swap (msg, copy.msg);
    }
    return *this;
}

Message::Message (Message&& other) noexcept : msg (std::exchange (other.msg, nullptr)) {}

// Swaps instead of releasing: the message held before now belongs to other and is released when
// other is destroyed or assigned again.
Message& Message::operator= (Message&& other) noexcept
{
    std::swap (msg, other.msg);
    return *this;
}

Message::~Message()
{
    if (msg != nullptr)
        dbus_message_unref (msg);
}

// Destination and interface may be empty and are then left unset; path and member are required by
// libdbus.
Message Message::methodCall (const juce::String& destination, const juce::String& path,
                             const juce::String& interface, const juce::String& member)
{
    return Message (dbus_message_new_method_call (cstr (destination), path.toRawUTF8(), cstr (interface), member.toRawUTF8()));
}

Message Message::signal (const juce::String& path, const juce::String& interface, const juce::String& member)
{
    return Message (dbus_message_new_signal (path.toRawUTF8(), interface.toRawUTF8(), member.toRawUTF8()));
}

// The reply takes its recipient and reply serial from this message, so call it on the received
// method call. An empty message gives an empty reply, which send() rejects.
Message Message::methodReturn() const
{
    return Message (msg != nullptr ? dbus_message_new_method_return (msg) : nullptr);
}

Message Message::errorReply (const juce::String& errorName, const juce::String& text) const
{
    return Message (msg != nullptr ? dbus_message_new_error (msg, errorName.toRawUTF8(), text.toRawUTF8()) : nullptr);
}

// Each call continues after the last argument, so chained calls build the argument list in order.
// On an empty message it does nothing.
Message& Message::add (const Value& v)
{
    if (msg != nullptr)
    {
        DBusMessageIter it;
        dbus_message_iter_init_append (msg, &it);
        appendValue (&it, v);
    }
    return *this;
}

// Use this where the receiving method expects type v: an int32 is sent as a variant holding "i",
// whereas add() would send a bare "i".
Message& Message::addVariant (const Value& v)
{
    if (msg != nullptr)
    {
        DBusMessageIter it;
        dbus_message_iter_init_append (msg, &it);
        appendVariant (&it, v);
    }
    return *this;
}

std::vector<Value> Message::arguments() const
{
    std::vector<Value> out;
    DBusMessageIter it;
    // dbus_message_iter_init returns false for a message without arguments, so the loop below can
    // read before it steps.
    if (msg == nullptr || ! dbus_message_iter_init (msg, &it))
        return out;
    do
        out.push_back (readOne (&it, 0));
    while (dbus_message_iter_next (&it));
    return out;
}

bool Message::isMethodCall (const juce::String& interface, const juce::String& member) const
{
    return msg != nullptr && dbus_message_is_method_call (msg, interface.toRawUTF8(), member.toRawUTF8());
}

bool Message::isSignal (const juce::String& interface, const juce::String& member) const
{
    return msg != nullptr && dbus_message_is_signal (msg, interface.toRawUTF8(), member.toRawUTF8());
}

bool Message::isError() const { return msg != nullptr && dbus_message_get_type (msg) == DBUS_MESSAGE_TYPE_ERROR; }
// In this getter and the ones below, libdbus returns null for a header field the message lacks,
// and fromUTF8 turns that into an empty string.
juce::String Message::getInterface() const { return msg != nullptr ? juce::String::fromUTF8 (dbus_message_get_interface (msg)) : juce::String(); }
juce::String Message::getMember() const { return msg != nullptr ? juce::String::fromUTF8 (dbus_message_get_member (msg)) : juce::String(); }
juce::String Message::getPath() const { return msg != nullptr ? juce::String::fromUTF8 (dbus_message_get_path (msg)) : juce::String(); }
juce::String Message::getSender() const { return msg != nullptr ? juce::String::fromUTF8 (dbus_message_get_sender (msg)) : juce::String(); }
juce::String Message::getErrorName() const { return msg != nullptr ? juce::String::fromUTF8 (dbus_message_get_error_name (msg)) : juce::String(); }

//==================================================================================================
struct Connection::ObjectEntry
{
    juce::String path;
    MethodHandler handler;
};

// One call waiting for its answer. The notify data of the libdbus call holds a shared_ptr to this
// object, while this object holds a reference to the call; forget() breaks that cycle, so it must
// run on each way out: answered, expired or connection closed.
struct Connection::PendingReply
{
    // Lets the reply callback find out whether the connection still exists before it touches
    // owner.
    std::weak_ptr<bool> alive;
    Connection* owner = nullptr;
    ReplyHandler handler;
    DBusPendingCall* call = nullptr; // one reference, dropped once answered or expired
    // In juce's millisecond counter, which wraps at 2^32, so compare it by signed difference and
    // not with a plain less-than.
    juce::uint32 deadline = 0;

    void forget()
    {
        if (call != nullptr)
            dbus_pending_call_unref (std::exchange (call, nullptr));
    }
};

// libdbus accepts only plain function pointers, so these are static and get their object through
// the void pointer registered with them.
struct ConnectionCallbacks
{
    static DBusHandlerResult filter (DBusConnection*, DBusMessage* m, void* data);
    static void reply (DBusPendingCall* pending, void* data);
};

// Takes over the caller's reference to a private, already registered connection; the destructor
// closes and releases it.
Connection::Connection (DBusConnection* c) : conn (c)
{
    // A lost bus must never end the player.
    dbus_connection_set_exit_on_disconnect (conn, FALSE);
    // The filter receives this as a raw pointer, so the destructor has to remove it with the same
    // function and data.
    dbus_connection_add_filter (conn, &ConnectionCallbacks::filter, this, nullptr);

    int fd = -1;
    // With a descriptor, the event loop calls pump whenever the socket is readable and no timer
    // runs while idle. Without one, the timer started below does all the reading.
    if (dbus_connection_get_unix_fd (conn, &fd) && fd >= 0)
    {
        watchedFd = fd;
        std::weak_ptr<bool> weakAlive = alive;
        juce::LinuxEventLoop::registerFdCallback (fd, [this, weakAlive] (int)
        {
            // A callback of this round may have ended the connection already.
            if (auto a = weakAlive.lock(); a != nullptr && *a)
                pump();
        });
    }
    if (watchedFd < 0)
        startTimer (pollPumpIntervalMs);
}

// Called on a lost connection and again by the destructor. The exchange leaves -1 behind, so the
// second call has nothing left to unregister.
void Connection::stopWatching()
{
    stopTimer();
    // A closed socket stays readable: it must leave the loop's poll set.
    if (watchedFd >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (std::exchange (watchedFd, -1));
}

std::unique_ptr<Connection> Connection::open (Bus bus, Error& error)
{
    // The address is read here on every open (libdbus would read it once per process), and
    // never "autolaunch": a bus started for the player through X11 would outlive it.
    auto address = juce::SystemStats::getEnvironmentVariable (bus == Bus::session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS", {});
    // This is the value disableAutolaunchWithoutSessionBus() puts into the environment, so it is
    // answered as "no bus" without trying to connect.
    if (bus == Bus::session && address == disabledSessionAddress)
    {
        error = { "org.freedesktop.DBus.Error.NoServer", "there is no session bus" };
        return nullptr;
    }
    // With no address set, the usual socket is tried if it exists: XDG_RUNTIME_DIR=/run/user/1000
    // gives unix:path=/run/user/1000/bus.
    if (address.isEmpty())
    {
        const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
        const auto socket = bus == Bus::system ? juce::File ("/var/run/dbus/system_bus_socket")
                                               : runtime.isNotEmpty() ? juce::File (runtime).getChildFile ("bus") : juce::File();
        if (socket == juce::File() || ! socket.exists())
        {
            error = { "org.freedesktop.DBus.Error.NoServer", bus == Bus::session ? "DBUS_SESSION_BUS_ADDRESS is not set" : "no system bus socket" };
            return nullptr;
        }
        address = "unix:path=" + socket.getFullPathName();
    }

    const auto silent = [&address]
    {
        return Error { "org.freedesktop.DBus.Error.NoReply", "the bus at " + address + " did not answer within "
                                                                  + juce::String (busAnswerTimeoutMs / 1000) + " s" };
    };
    {
        const std::lock_guard<std::mutex> l (silentBusesLock);
        if (silentBuses().contains (address))
        {
            error = silent();
            return nullptr;
        }
    }

    // libdbus's handshake waits without a limit for a socket that takes the connection and never
    // answers (a hung daemon, a stale socket someone else listens on): it runs on a thread of its
    // own, and a bus that has not answered in time is given up on for the rest of the run.
    auto pending = std::make_shared<PendingOpen>();
    // Detached, so it may still run after open() has returned. It therefore captures pending and
    // address by value and touches no local of open().
    std::thread ([pending, address]
    {
        ScopedError e;
        Error failure;
        // A private connection is shared with no other libdbus user in the process, which is why
        // this code may close it; libdbus requires that close before the last reference goes.
        auto* c = dbus_connection_open_private (address.toRawUTF8(), &e.e);
        if (c == nullptr)
            failure = e.isSet() ? e.take() : Error { "org.freedesktop.DBus.Error.Failed", "cannot connect to " + address };
        else
        {
            dbus_connection_set_exit_on_disconnect (c, FALSE);
            if (! dbus_bus_register (c, &e.e))
            {
                failure = e.isSet() ? e.take() : Error { "org.freedesktop.DBus.Error.Failed", "the bus did not accept " + address };
                dbus_connection_close (c);
                dbus_connection_unref (c);
                c = nullptr;
            }
        }
        const std::lock_guard<std::mutex> l (pending->lock);
        // open() has already reported failure and nobody will collect the connection, so a late
        // success is closed here.
        if (pending->abandoned)
        {
            if (c != nullptr)
            {
                dbus_connection_close (c);
                dbus_connection_unref (c);
            }
            return;
        }
        pending->connection = c;
        pending->error = failure;
        pending->finished = true;
        pending->done.notify_all();
    }).detach();

    std::unique_lock<std::mutex> l (pending->lock);
    // The predicate covers a thread that finished before the wait began as well as spurious
    // wakeups. When the wait returns the lock is held again, so the thread cannot finish between
    // the timeout and setting abandoned.
    if (! pending->done.wait_for (l, std::chrono::milliseconds (busAnswerTimeoutMs), [&] { return pending->finished; }))
    {
        pending->abandoned = true;
        // Released before silentBusesLock is taken, so the two locks are never held together here
        // and the helper thread can go on to its cleanup.
        l.unlock();
        const std::lock_guard<std::mutex> s (silentBusesLock);
        silentBuses().addIfNotAlreadyThere (address);
        error = silent();
        return nullptr;
    }
    if (pending->connection == nullptr)
    {
        error = pending->error;
        return nullptr;
    }
    return std::unique_ptr<Connection> (new Connection (pending->connection));
}

// Order matters. Watching stops first so that no further pump starts, then the flag tells queued
// callbacks to do nothing. Pending calls are cancelled without running their handlers, and paths
// and filter are unregistered while the objects they point to still exist. Only then is the
// connection closed and released.
Connection::~Connection()
{
    stopWatching();
    *alive = false;
    for (auto& r : pendingReplies)
    {
        if (r->call != nullptr)
            dbus_pending_call_cancel (r->call);
        r->forget();
    }
    pendingReplies.clear();
    for (auto& o : objects)
        dbus_connection_unregister_object_path (conn, o->path.toRawUTF8());
    dbus_connection_remove_filter (conn, &ConnectionCallbacks::filter, this);
    dbus_connection_close (conn);
    dbus_connection_unref (conn);
}

juce::String Connection::getUniqueName() const { return juce::String::fromUTF8 (dbus_bus_get_unique_name (conn)); }
bool Connection::isConnected() const { return dbus_connection_get_is_connected (conn); }

// Blocks until the bus answers. Owning the name already counts as success, so a repeated request
// does no harm.
bool Connection::requestName (const juce::String& name, Error& error)
{
    ScopedError e;
    // Without this flag the bus would put the request in a queue behind the current owner; with
    // it, a taken name is reported at once.
    const int r = dbus_bus_request_name (conn, name.toRawUTF8(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &e.e);
    if (e.isSet())
    {
        error = e.take();
        return false;
    }
    if (r != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER && r != DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER)
    {
        error = { "org.freedesktop.DBus.Error.AddressInUse", name + " is owned by another process" };
        return false;
    }
    return true;
}

// Blocks for the bus's answer. An error, a lost connection for example, gives the same false as a
// name without an owner.
bool Connection::nameHasOwner (const juce::String& name)
{
    ScopedError e;
    return dbus_bus_name_has_owner (conn, name.toRawUTF8(), &e.e) && ! e.isSet();
}

// The handler must send its own reply or error, even for members it does not know: each method
// call on the path is reported to libdbus as handled, so libdbus adds no UnknownMethod error.
bool Connection::registerObject (const juce::String& path, MethodHandler handler, Error& error)
{
    auto entry = std::make_unique<ObjectEntry>();
    entry->path = path;
    entry->handler = std::move (handler);

    static const DBusObjectPathVTable vtable = {
        nullptr,
        [] (DBusConnection*, DBusMessage* m, void* data) -> DBusHandlerResult
        {
            if (dbus_message_get_type (m) != DBUS_MESSAGE_TYPE_METHOD_CALL)
                return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
            auto* e = static_cast<ObjectEntry*> (data);
            // libdbus only lends the message to the callback, while Message releases one reference
            // when destroyed, so one is added first. A handler may thus keep a copy and answer
            // later.
            dbus_message_ref (m);
            e->handler (Message (m));
            return DBUS_HANDLER_RESULT_HANDLED;
        },
        nullptr, nullptr, nullptr, nullptr
    };

    ScopedError e;
    // libdbus keeps the raw entry pointer. The entry sits behind a unique_ptr, so its address
    // stays the same when objects grows.
    if (! dbus_connection_try_register_object_path (conn, path.toRawUTF8(), &vtable, entry.get(), &e.e))
    {
        error = e.isSet() ? e.take() : Error { "org.freedesktop.DBus.Error.NoMemory", path };
        return false;
    }
    objects.push_back (std::move (entry));
    return true;
}

// Empty arguments mean "any" and are left out of the rule: path "/a" with member "B" gives
// type='signal',path='/a',member='B'. Passing an error makes dbus_bus_add_match wait for the bus,
// and the handler is stored only once the rule is accepted.
bool Connection::subscribe (const juce::String& sender, const juce::String& path, const juce::String& interface,
                            const juce::String& member, SignalHandler handler, Error& error)
{
    juce::String rule ("type='signal'");
    if (sender.isNotEmpty()) rule << ",sender='" << sender << "'";
    if (path.isNotEmpty()) rule << ",path='" << path << "'";
    if (interface.isNotEmpty()) rule << ",interface='" << interface << "'";
    if (member.isNotEmpty()) rule << ",member='" << member << "'";

    ScopedError e;
    dbus_bus_add_match (conn, rule.toRawUTF8(), &e.e);
    if (e.isSet())
    {
        error = e.take();
        return false;
    }
    subscriptions.push_back ({ sender, path, interface, member, std::move (handler) });
    return true;
}

// Offers each incoming signal to the subscriptions in the order they were made. Since senders are
// not compared, two subscriptions that differ only in sender both run for a signal from either
// one.
DBusHandlerResult ConnectionCallbacks::filter (DBusConnection*, DBusMessage* m, void* data)
{
    auto* self = static_cast<Connection*> (data);
    if (dbus_message_get_type (m) != DBUS_MESSAGE_TYPE_SIGNAL)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

    dbus_message_ref (m);
    const Message message (m);
    // A well-known sender name arrives as the owner's unique name: match senders loosely and
    // let the callers check who sent it where that matters.
    const auto iface = message.getInterface(), member = message.getMember(), path = message.getPath();
    auto alive = self->alive;
    for (size_t i = 0; i < self->subscriptions.size() && *alive; ++i)
    {
        // Copied because the handler may call subscribe(), which can move the vector's elements
        // while the handler is still running.
        const auto s = self->subscriptions[i];
        if ((s.path.isEmpty() || s.path == path) && (s.interface.isEmpty() || s.interface == iface)
            && (s.member.isEmpty() || s.member == member) && s.handler)
            s.handler (message);
    }
    // Reported as not handled even after a match, so that libdbus passes the signal on to any
    // other filter.
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// True means the message was queued and flushed, not that the peer received or accepted it.
bool Connection::send (const Message& m)
{
    if (! m.isValid() || ! isConnected())
        return false;
    const bool ok = dbus_connection_send (conn, m.get(), nullptr);
    flush();
    return ok;
}

// Blocks until the outgoing queue has been written to the socket.
void Connection::flush()
{
    dbus_connection_flush (conn);
    // Flushing may read what arrived meanwhile into libdbus's queue, and the socket then shows
    // nothing more: that is dispatched right after.
    if (watchedFd >= 0 && dbus_connection_get_dispatch_status (conn) == DBUS_DISPATCH_DATA_REMAINS)
    {
        // The posted call may run after the connection is gone, so it carries a weak flag and
        // checks it before using this.
        std::weak_ptr<bool> weakAlive = alive;
        juce::MessageManager::callAsync ([this, weakAlive]
        {
            if (auto a = weakAlive.lock(); a != nullptr && *a)
                pump();
        });
    }
}

// Runs inside dispatch when an answer arrives. The entry leaves the list and gives up its call
// before the handler runs, so the handler is free to start new calls or destroy the connection.
void ConnectionCallbacks::reply (DBusPendingCall* pending, void* data)
{
    // A copy of the shared_ptr, so the entry survives even if dropping the libdbus call deletes
    // the registered one.
    auto r = *static_cast<std::shared_ptr<Connection::PendingReply>*> (data);
    const Message message (dbus_pending_call_steal_reply (pending));
    auto alive = r->alive.lock();
    if (alive == nullptr || ! *alive)
        return;
    auto& list = r->owner->pendingReplies;
    list.erase (std::remove (list.begin(), list.end(), r), list.end());
    r->forget();
    auto handler = std::exchange (r->handler, nullptr);
    if (! handler)
        return;

    Error error;
    if (! message.isValid())
        error = { "org.freedesktop.DBus.Error.NoReply", "no reply" };
    else if (message.isError())
    {
        const auto args = message.arguments();
        // D-Bus errors carry their readable text, if any, as the first argument.
        error = { message.getErrorName(), args.empty() ? juce::String() : args.front().text };
    }
    handler (message, error);
}

// Sends the message and returns at once; onReply later gets either a reply or an error. It is not
// called if the connection is destroyed first.
void Connection::call (const Message& m, int timeoutMs, ReplyHandler onReply)
{
    DBusPendingCall* pending = nullptr;
    // libdbus can report success and still leave pending null when the connection is down, so both
    // are checked.
    if (! m.isValid() || ! isConnected() || ! dbus_connection_send_with_reply (conn, m.get(), &pending, timeoutMs) || pending == nullptr)
    {
        auto weakAlive = std::weak_ptr<bool> (alive);
        // The failure is posted instead of reported directly, so onReply never runs before call()
        // has returned and the caller can finish its own setup.
        juce::MessageManager::callAsync ([weakAlive, onReply]
        {
            if (auto a = weakAlive.lock(); a != nullptr && *a && onReply)
                onReply (Message(), { "org.freedesktop.DBus.Error.Disconnected", "not connected" });
        });
        return;
    }

    auto r = std::make_shared<PendingReply>();
    r->alive = alive;
    r->owner = this;
    r->handler = std::move (onReply);
    r->call = pending; // keeps the reference send_with_reply gave
    // Negative timeouts count as 0. Expiry is checked on timer ticks, so with a watched socket a
    // call may end up to about 250 ms after its deadline.
    r->deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    pendingReplies.push_back (r);
    dbus_pending_call_set_notify (pending, &ConnectionCallbacks::reply, new std::shared_ptr<PendingReply> (r),
                                  [] (void* d) { delete static_cast<std::shared_ptr<PendingReply>*> (d); });
    // A running timer is left alone: starting it again would restart the interval, and frequent
    // calls could keep putting off the tick that expires old ones.
    if (! isTimerRunning())
        startTimer (watchedFd >= 0 ? slowPumpIntervalMs : pollPumpIntervalMs);
    flush();
}

void Connection::timerCallback()
{
    auto stillAlive = alive;
    // Reading comes first, so an answer already waiting in the socket wins over the timeout of its
    // call.
    pump();
    if (*stillAlive)
        expireCalls();
    // With a watched socket the timer serves only the deadlines and can rest once none are left;
    // in polling mode it has to keep running.
    if (*stillAlive && watchedFd >= 0 && pendingReplies.empty())
        stopTimer();
}

void Connection::expireCalls()
{
    // libdbus times calls out only inside a main loop of its own; this is the program's.
    auto stillAlive = alive;
    const auto now = juce::Time::getMillisecondCounter();
    for (size_t i = 0; i < pendingReplies.size() && *stillAlive;)
    {
        auto r = pendingReplies[i];
        // The signed difference stays right across the counter's wrap: with now 0xFFFFFFF8 and
        // deadline 0x10 it is -24, so 24 ms remain.
        if ((juce::int32) (now - r->deadline) < 0)
        {
            ++i;
            continue;
        }
        // Removed before the handler runs. The next entry moves into index i, which is why i is
        // not advanced on this path.
        pendingReplies.erase (pendingReplies.begin() + (std::ptrdiff_t) i);
        // After the cancel libdbus no longer calls reply() for this call, so an answer that comes
        // too late cannot run the handler a second time.
        if (r->call != nullptr)
            dbus_pending_call_cancel (r->call);
        r->forget();
        if (auto handler = std::exchange (r->handler, nullptr))
            handler (Message(), { "org.freedesktop.DBus.Error.NoReply", "no reply in time" });
    }
}

// Reads what the socket has without waiting, then dispatches message by message until libdbus's
// queue is empty. All incoming handlers run from here.
void Connection::pump()
{
    // A handler run by dispatch may delete this connection; the local copy keeps the flag
    // readable, and it is tested before each further use of conn.
    auto stillAlive = alive;
    if (! dbus_connection_read_write (conn, 0))
    {
        // Disconnected: what was read still dispatches (the Disconnected signal among it).
        while (*stillAlive && dbus_connection_dispatch (conn) == DBUS_DISPATCH_DATA_REMAINS) {}
        if (! *stillAlive)
            return;
        stopWatching();
        // The exchange lets onDisconnected run once only. It comes last because the callback may
        // destroy the connection, after which no member may be touched.
        if (! std::exchange (disconnectedReported, true) && onDisconnected)
            onDisconnected();
        return;
    }
    while (*stillAlive && dbus_connection_dispatch (conn) == DBUS_DISPATCH_DATA_REMAINS) {}
}

//==================================================================================================

bool sessionBusMayExist()
{
    // Checks only that an address is set or that the socket path exists; it does not connect, so a
    // true result does not promise a working bus.
    const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != 0 && std::strcmp (address, disabledSessionAddress) != 0)
        return true;
    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime == '/' && ::access ((std::string (runtime) + "/bus").c_str(), F_OK) == 0;
}

// Returns true only if it changed the environment. An address that is already set is kept, so a
// second call returns false. It must run before the libraries that read these variables, and
// before other threads use getenv, since setenv may move the environment under them.
bool disableAutolaunchWithoutSessionBus()
{
    const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS");
    if ((address != nullptr && *address != 0) || sessionBusMayExist())
        return false;
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", disabledSessionAddress, 1);
    // GTK 3's bridge and GTK 4 would otherwise ask for the accessibility bus through that bus.
    ::setenv ("NO_AT_BRIDGE", "1", 1);
    ::setenv ("GTK_A11Y", "none", 1);
    return true;
}

// The key is tag and what without the reason, so a feature that later fails for another reason is
// not logged again.
void logUnavailableOnce (const juce::String& tag, const juce::String& what, const juce::String& reason)
{
    static std::set<juce::String> logged;
    if (! logged.insert (tag + what).second)
        return;
    logLine ("[" + tag + "] " + what + " is off: " + reason);
}
} // namespace korvo::dbus
