/*
 * Shows notifications on the desktop through the session bus and brings clicks, buttons and
 * closings back to the handlers set here. One shared state holds the connection, which is opened
 * on first use. Notify's reply gives the server's number for a notification; it is stored with our
 * identifier, and later signals are matched by that number before a handler is posted to the
 * message thread. requestPermission() asks what the server can do, and until it answers, texts
 * that markup would change wait in a queue.
 */
#include "Platform/NotificationBridge.h"
#include "Platform/DBus.h"

#include <dbus/dbus.h>

namespace MacNotificationBridge
{
namespace
{
const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;

struct State
{
    std::unique_ptr<korvo::dbus::Connection> bus;
    // Set once opening has been tried, not once it has worked: after a failure bus stays null and
    // later calls return without trying again.
    bool opened = false;
    bool unavailableLogged = false;
    // False until the server says it reads markup; the body then goes out unescaped.
    bool markup = false;
    bool capabilitiesRead = false;
    // Notifications posted while the server's capabilities are asked for, whose text markup would
    // change, sent once they are known: sent before, they went unescaped to a server that reads it.
    bool askingCapabilities = false;
    std::vector<std::function<void()>> waitingForCapabilities;
    // The server's numbers for the notifications it showed, to our identifiers.
    std::map<juce::uint32, juce::String> byServerId;
    std::function<void (const juce::String&)> onClick, onClosed;
    std::function<void (const juce::String&, const juce::String&)> onAction;
};

State& state()
{
    static State s;
    return s;
}

void logUnavailable (const juce::String& reason)
{
    auto& s = state();
    if (s.unavailableLogged)
        return;
    s.unavailableLogged = true;
    korvo::logLine ("[Notification] no desktop notification server (" + reason + "); notifications stay in the list only");
}

// The server is there but turned this one notification down (too many shown, a bad argument):
// said as such, each time, and not taken for a missing server, which is said once.
bool meansNoServer (const korvo::dbus::Error& error)
{
    // Matching by prefix takes in whole families: "Spawn" also covers
    // org.freedesktop.DBus.Error.Spawn.ServiceNotFound.
    for (auto* name : { "NoServer", "ServiceUnknown", "NameHasNoOwner", "Disconnected", "NoReply", "Timeout", "TimedOut", "Spawn" })
        if (error.name.startsWith ("org.freedesktop.DBus.Error." + juce::String (name)))
            return true;
    return false;
}

void onCallFailed (const korvo::dbus::Error& error)
{
    if (meansNoServer (error))
        return logUnavailable (error.describe());
    korvo::logLine ("[Notification] the desktop notification server refused a notification (" + error.describe() + ")");
}

void onSignal (const korvo::dbus::Message& m)
{
    auto& s = state();
    const auto args = m.arguments();
    if (args.empty())
        return;
    // Both signals carry the server's number as their first argument.
    const auto serverId = (juce::uint32) args[0].integer;
    const auto found = s.byServerId.find (serverId);
    // A number not in the map belongs to no notification known here, such as another program's or
    // one already closed.
    if (found == s.byServerId.end())
        return;
    // A copy, because closing erases the map entry before the handler is posted.
    const auto identifier = found->second;

    if (m.isSignal (kInterface, "ActionInvoked") && args.size() >= 2)
    {
        // "default" goes to onClick. A button's key goes to onAction, but counts as a click when
        // no action handler is set.
        const auto action = args[1].text;
        // The handlers are copied now, so replacing one later leaves this call as it was.
        if (action != "default" && s.onAction)
        {
            auto handler = s.onAction;
            juce::MessageManager::callAsync ([handler, identifier, action] { handler (identifier, action); });
        }
        else if (s.onClick)
        {
            auto handler = s.onClick;
            juce::MessageManager::callAsync ([handler, identifier] { handler (identifier); });
        }
    }
    else if (m.isSignal (kInterface, "NotificationClosed"))
    {
        // The entry goes even without a closed handler, or the map would grow with each
        // notification shown. An action leaves it in place, so the closing that follows can still
        // be matched.
        s.byServerId.erase (found);
        if (s.onClosed)
        {
            auto handler = s.onClosed;
            juce::MessageManager::callAsync ([handler, identifier] { handler (identifier); });
        }
    }
}

korvo::dbus::Connection* connection()
{
    auto& s = state();
    if (s.opened)
        return s.bus.get();
    s.opened = true;

    korvo::dbus::Error error;
    s.bus = korvo::dbus::Connection::open (korvo::dbus::Connection::Bus::session, error);
    if (s.bus == nullptr)
    {
        logUnavailable (error.describe());
        return nullptr;
    }
    // Only from the server itself: any program on the bus may send signals of these names.
    for (auto* member : { "ActionInvoked", "NotificationClosed" })
        s.bus->subscribe (kService, kPath, kInterface, member, onSignal, error);
    // The numbers came from the server on this connection. Kept after it is lost, an old one could
    // match a number given later to something else.
    s.bus->onDisconnected = [] { state().byServerId.clear(); };
    return s.bus.get();
}

// image-data: (width, height, rowstride, has alpha, bits per sample, channels, bytes), RGBA rows.
korvo::dbus::Value imageHint (const juce::Image& cover)
{
    const juce::Image argb = cover.convertedToFormat (juce::Image::ARGB);
    const int w = argb.getWidth(), h = argb.getHeight();
    // Four bytes a pixel and no padding between rows, so the row stride is w * 4: a 64 by 64 cover
    // takes 16384 bytes with a stride of 256.
    std::vector<unsigned char> bytes ((size_t) w * (size_t) h * 4);
    const juce::Image::BitmapData data (argb, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto c = data.getPixelColour (x, y); // unpremultiplied
            // With w = 10, the pixel at x = 1, y = 2 starts at byte (2 * 10 + 1) * 4 = 84.
            auto* p = bytes.data() + ((size_t) y * (size_t) w + (size_t) x) * 4;
            p[0] = c.getRed(); p[1] = c.getGreen(); p[2] = c.getBlue(); p[3] = c.getAlpha();
        }

    // The lambda owns the bytes and the sizes, so the message can be written after this function
    // has returned and the image is gone. What it appends must match the signature given here
    // field by field.
    return korvo::dbus::Value::ofCustom ("(iiibiiay)", [w, h, bytes = std::move (bytes)] (DBusMessageIter* iter)
    {
        DBusMessageIter st, arr;
        dbus_message_iter_open_container (iter, DBUS_TYPE_STRUCT, nullptr, &st);
        dbus_int32_t width = w, height = h, stride = w * 4, bits = 8, channels = 4;
        // libdbus reads four bytes for a boolean through the pointer it gets, so a C++ bool would
        // be too small.
        dbus_bool_t alpha = TRUE;
        dbus_message_iter_append_basic (&st, DBUS_TYPE_INT32, &width);
        dbus_message_iter_append_basic (&st, DBUS_TYPE_INT32, &height);
        dbus_message_iter_append_basic (&st, DBUS_TYPE_INT32, &stride);
        dbus_message_iter_append_basic (&st, DBUS_TYPE_BOOLEAN, &alpha);
        dbus_message_iter_append_basic (&st, DBUS_TYPE_INT32, &bits);
        dbus_message_iter_append_basic (&st, DBUS_TYPE_INT32, &channels);
        dbus_message_iter_open_container (&st, DBUS_TYPE_ARRAY, "y", &arr);
        // For a fixed array libdbus takes the address of a pointer to the data, not the data
        // pointer itself.
        const unsigned char* start = bytes.data();
        dbus_message_iter_append_fixed_array (&arr, DBUS_TYPE_BYTE, &start, (int) bytes.size());
        // Containers are closed from the inside out: the array first, then the struct that holds
        // it.
        dbus_message_iter_close_container (&st, &arr);
        dbus_message_iter_close_container (iter, &st);
    });
}
} // namespace

juce::String composeBody (const juce::String& subtitle, const juce::String& body, bool serverTakesMarkup)
{
    auto text = subtitle.isNotEmpty() ? subtitle + "\n" + body : body;
    // "&" is replaced first. Done last, it would also change the "&" of the entities just written,
    // turning "&lt;" into "&amp;lt;".
    if (serverTakesMarkup)
        text = text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;");
    return text;
}

// Asks the user nothing: it opens the connection and requests the server's capabilities, whose
// answer decides whether bodies are escaped.
void requestPermission()
{
    auto* bus = connection();
    if (bus == nullptr)
        return;
    // Set before the call, so that notifications posted before the reply are held. "Rock & Roll"
    // waits while "Jazz" goes out at once, and so may overtake it.
    state().askingCapabilities = true;
    bus->call (korvo::dbus::Message::methodCall (kService, kPath, kInterface, "GetCapabilities"), kCallTimeoutMs,
               [] (const korvo::dbus::Message& reply, const korvo::dbus::Error& error)
    {
        auto& s = state();
        // On an error markup keeps its value and capabilitiesRead stays false, but the waiting
        // notifications are still sent below.
        if (error.isSet())
        {
            logUnavailable (error.describe());
        }
        else
        {
            const auto args = reply.arguments();
            s.markup = ! args.empty() && args[0].strings.contains ("body-markup");
            s.capabilitiesRead = true;
        }
        // Cleared before the queue is run, or each waiting notification would queue itself again.
        // The exchange empties the list first, so the loop runs over a list of its own.
        s.askingCapabilities = false;
        for (auto& send : std::exchange (s.waitingForCapabilities, {}))
            send();
    });
}

bool hasReadCapabilities() { return state().capabilitiesRead; }

void setClickHandler (std::function<void (const juce::String&)> handler) { state().onClick = std::move (handler); }
void setActionHandler (std::function<void (const juce::String&, const juce::String&)> handler) { state().onAction = std::move (handler); }
void setClosedHandler (std::function<void (const juce::String&)> handler) { state().onClosed = std::move (handler); }

void showNotification (const juce::String& identifier, const juce::String& title, const juce::String& body,
                       const juce::String& subtitle, const juce::Image& cover,
                       const std::vector<std::pair<juce::String, juce::String>>& actions)
{
    auto* bus = connection();
    // Without a connection the notification is dropped here; the reason was logged when opening
    // failed.
    if (bus == nullptr)
        return;
    // Only a text that markup would read differently has to wait for the answer.
    if (state().askingCapabilities && composeBody (subtitle, body, true) != composeBody (subtitle, body, false))
        return state().waitingForCapabilities.push_back ([=] { showNotification (identifier, title, body, subtitle, cover, actions); });

    // "default" is the click on the notification itself; each button follows as key and label.
    juce::StringArray actionList { "default", "" };
    // An action ("next", "Next") makes the list "default", "", "next", "Next". The key is what
    // ActionInvoked brings back, the label what the button shows.
    for (const auto& [key, label] : actions)
        actionList.add (key), actionList.add (label);

    std::vector<std::pair<juce::String, korvo::dbus::Value>> hints;
    hints.push_back ({ "desktop-entry", korvo::dbus::Value::ofString ("korvoplayer") });
    if (cover.isValid() && cover.getWidth() > 0 && cover.getHeight() > 0)
        hints.push_back ({ "image-data", imageHint (cover) });

    // Notify expects these eight arguments in this order and of these types. The 0 replaces no
    // earlier notification, and the -1 leaves the display time to the server.
    auto call = korvo::dbus::Message::methodCall (kService, kPath, kInterface, "Notify");
    call.add (korvo::dbus::Value::ofString ("KorvoPlayer"))
        .add (korvo::dbus::Value::ofUInt32 (0))
        .add (korvo::dbus::Value::ofString ("korvoplayer"))
        .add (korvo::dbus::Value::ofString (title))
        .add (korvo::dbus::Value::ofString (composeBody (subtitle, body, state().markup)))
        .add (korvo::dbus::Value::ofStrings (actionList))
        .add (korvo::dbus::Value::ofDict (std::move (hints)))
        .add (korvo::dbus::Value::ofInt32 (-1));

    bus->call (call, kCallTimeoutMs, [identifier] (const korvo::dbus::Message& reply, const korvo::dbus::Error& error)
    {
        if (error.isSet())
            return onCallFailed (error);
        const auto args = reply.arguments();
        // Stored only once the server has accepted the notification. Two shown under the same
        // identifier get numbers of their own, and both lead back to it.
        if (! args.empty())
            state().byServerId[(juce::uint32) args[0].integer] = identifier;
    });
}

void resetForTesting()
{
    // The click, action and closed handlers are left as they were set. With opened false again,
    // the next use makes a new connection.
    auto& s = state();
    s.bus.reset();
    s.opened = false;
    s.unavailableLogged = false;
    s.markup = false;
    s.capabilitiesRead = false;
    s.askingCapabilities = false;
    s.waitingForCapabilities.clear();
    s.byServerId.clear();
}
} // namespace MacNotificationBridge
