#pragma once

#include "KorvoPch.h"
#include "Utils/LogLine.h"

struct DBusConnection;
struct DBusMessage;
struct DBusMessageIter;

// The program's one wrapper of libdbus. Every object here lives on the message thread: a
// connection is pumped by a timer on that thread, so handlers, signal callbacks and replies run
// there and may touch the UI and the engine directly. Callers never see a raw libdbus handle.
namespace korvo::dbus
{
// What went wrong, as the bus or libdbus named it.
struct Error
{
    juce::String name, message;

    bool isSet() const noexcept { return name.isNotEmpty(); }
    juce::String describe() const { return message.isNotEmpty() ? name + ": " + message : name; }
};

// A value as sent or read. Integers of every width read into `integer`; variants read as the
// value inside them; "a{sv}" reads into `dict`, "as" into `strings`, arrays of other element
// types into `items`.
struct Value
{
    enum class Type { none, boolean, byte, int32, uint32, int64, uint64, real, string, objectPath, stringArray, dict, array, custom, unixFd };

    Type type = Type::none;
    bool boolean = false;
    juce::int64 integer = 0;
    double real = 0.0;
    juce::String text;
    juce::StringArray strings;
    std::vector<std::pair<juce::String, Value>> dict;
    std::vector<Value> items;
    // Custom values write themselves; `signature` is their D-Bus type.
    juce::String signature;
    std::function<void (DBusMessageIter*)> write;

    static Value ofBool (bool b);
    static Value ofInt32 (int v);
    static Value ofUInt32 (juce::uint32 v);
    static Value ofInt64 (juce::int64 v);
    static Value ofDouble (double v);
    static Value ofString (const juce::String& s);
    static Value ofObjectPath (const juce::String& p);
    static Value ofStrings (const juce::StringArray& s);
    static Value ofDict (std::vector<std::pair<juce::String, Value>> entries);
    static Value ofCustom (const juce::String& signature, std::function<void (DBusMessageIter*)> writer);

    juce::String getSignature() const;
    // Looks a key up in a dict value; null when absent.
    const Value* find (const juce::String& key) const;
};

// Writes a value (not wrapped in a variant) into an open iterator; used by custom writers.
void appendValue (DBusMessageIter* iter, const Value& v);
void appendVariant (DBusMessageIter* iter, const Value& v);

class Message
{
public:
    Message() = default;
    // Takes over one reference.
    explicit Message (DBusMessage* adopted) noexcept : msg (adopted) {}
    Message (const Message& other);
    Message& operator= (const Message& other);
    Message (Message&& other) noexcept;
    Message& operator= (Message&& other) noexcept;
    ~Message();

    static Message methodCall (const juce::String& destination, const juce::String& path,
                               const juce::String& interface, const juce::String& member);
    static Message signal (const juce::String& path, const juce::String& interface, const juce::String& member);

    Message methodReturn() const;
    Message errorReply (const juce::String& errorName, const juce::String& text) const;

    Message& add (const Value& v);
    Message& addVariant (const Value& v);

    // The arguments, read in order (at most a few levels deep).
    std::vector<Value> arguments() const;

    bool isValid() const noexcept { return msg != nullptr; }
    bool isMethodCall (const juce::String& interface, const juce::String& member) const;
    bool isSignal (const juce::String& interface, const juce::String& member) const;
    bool isError() const;
    juce::String getInterface() const;
    juce::String getMember() const;
    juce::String getPath() const;
    juce::String getSender() const;
    juce::String getErrorName() const;

    DBusMessage* get() const noexcept { return msg; }

private:
    DBusMessage* msg = nullptr;
};

// Pumped when its socket has data (the message loop watches the descriptor) and by a slow
// timer that also lets libdbus time out calls nobody answers.
class Connection : private juce::Timer
{
public:
    enum class Bus { session, system };

    // A private connection to the bus named by the environment (DBUS_SESSION_BUS_ADDRESS,
    // DBUS_SYSTEM_BUS_ADDRESS or the system default); null with the reason when there is none.
    static std::unique_ptr<Connection> open (Bus bus, Error& error);
    ~Connection() override;

    juce::String getUniqueName() const;
    bool isConnected() const;

    // True when this connection became the primary owner of the name.
    bool requestName (const juce::String& name, Error& error);
    bool nameHasOwner (const juce::String& name);

    // Method calls to `path` reach the handler, which must answer (reply or error).
    using MethodHandler = std::function<void (const Message& call)>;
    bool registerObject (const juce::String& path, MethodHandler handler, Error& error);

    // Signals matching the given fields (empty = any) reach the callback.
    using SignalHandler = std::function<void (const Message& signal)>;
    bool subscribe (const juce::String& sender, const juce::String& path, const juce::String& interface,
                    const juce::String& member, SignalHandler handler, Error& error);

    bool send (const Message& m);
    // The reply or the error (also "NoReply" once `timeoutMs` passed) arrives later on the
    // message thread; never when the connection is gone first.
    using ReplyHandler = std::function<void (const Message& reply, const Error& error)>;
    void call (const Message& m, int timeoutMs, ReplyHandler onReply);

    // Called once when the bus goes away; the connection then stays idle.
    std::function<void()> onDisconnected;

    // Reads, writes and dispatches what is waiting; the socket's callback (or, with no socket to
    // watch, the timer) calls it.
    void pump();

private:
    explicit Connection (DBusConnection* c);
    void timerCallback() override;
    void flush();
    void stopWatching();
    void expireCalls();

    struct ObjectEntry;
    struct Subscription
    {
        juce::String sender, path, interface, member;
        SignalHandler handler;
    };
    struct PendingReply;
    // The libdbus callbacks (filter, reply notification) reach the members through it.
    friend struct ConnectionCallbacks;

    DBusConnection* conn = nullptr;
    std::vector<std::unique_ptr<ObjectEntry>> objects;
    std::vector<Subscription> subscriptions;
    std::vector<std::shared_ptr<PendingReply>> pendingReplies;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    bool disconnectedReported = false;
    int watchedFd = -1;

    JUCE_DECLARE_NON_COPYABLE (Connection)
};

// Without a session bus (no address, no $XDG_RUNTIME_DIR/bus), libdbus and GDBus inside the
// toolkits this process and its helpers load would "autolaunch" one through X11: a dbus-launch,
// a bus and an accessibility bus that outlive the player. Called first thing in main: it then
// names an address both refuse at once ("disabled:") and turns off the accessibility bridges,
// for this process and everything it starts. True when it did.
bool disableAutolaunchWithoutSessionBus();
// The address disableAutolaunchWithoutSessionBus() sets.
constexpr const char* disabledSessionAddress = "disabled:";
// Whether this process may have a session bus: an address other than the disabled one, or the
// user's bus socket in $XDG_RUNTIME_DIR, where both libraries find it without the variable.
bool sessionBusMayExist();

// One line per feature and process: "[tag] <what> is off: <reason>".
void logUnavailableOnce (const juce::String& tag, const juce::String& what, const juce::String& reason);
using korvo::logLine;
} // namespace korvo::dbus
