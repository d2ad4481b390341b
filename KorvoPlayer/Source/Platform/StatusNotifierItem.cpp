/*
 * Publishes a tray icon over D-Bus and turns the desktop's calls on it into callbacks. start opens
 * the bus, exports the object, claims a bus name, listens for a new watcher and then registers;
 * the watcher's reply reaches resultCallback. After that the host pulls: handleCall answers
 * property requests from the stored icon and title, and passes clicks to onActivate and
 * onContextMenu. A null bus means the item is not running, which both sending and registering
 * check first.
 */
#include "Platform/StatusNotifierItem.h"

#include <dbus/dbus.h>
#include <unistd.h>

namespace
{
using korvo::dbus::Message;
using korvo::dbus::Value;

constexpr const char* tag = "Tray";

// "a(iiay)": width, height and ARGB32 pixels in network byte order.
Value pixmapValue (const juce::Image& image)
{
    std::vector<unsigned char> bytes;
    int w = 0, h = 0;
    if (image.isValid())
    {
        w = image.getWidth();
        h = image.getHeight();
        bytes.reserve ((size_t) (w * h * 4));
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto c = data.getPixelColour (x, y); // not premultiplied
                // Alpha goes first whatever the machine's byte order, since the bytes are written
                // one by one: opaque red becomes FF FF 00 00, and a 22 x 22 icon takes 1936 bytes.
                bytes.insert (bytes.end(), { c.getAlpha(), c.getRed(), c.getGreen(), c.getBlue() });
            }
    }
    // The closure holds its own copy of the size and pixels, so the value can be written to a
    // message after the image has changed or gone.
    return Value::ofCustom ("a(iiay)", [w, h, bytes] (DBusMessageIter* iter)
    {
        DBusMessageIter array, entry, pixels;
        dbus_message_iter_open_container (iter, DBUS_TYPE_ARRAY, "(iiay)", &array);
        // An invalid image gives an array without entries. The outer container is still opened and
        // closed, so the value keeps its signature.
        if (! bytes.empty())
        {
            dbus_message_iter_open_container (&array, DBUS_TYPE_STRUCT, nullptr, &entry);
            dbus_int32_t width = w, height = h;
            dbus_message_iter_append_basic (&entry, DBUS_TYPE_INT32, &width);
            dbus_message_iter_append_basic (&entry, DBUS_TYPE_INT32, &height);
            dbus_message_iter_open_container (&entry, DBUS_TYPE_ARRAY, "y", &pixels);
            const unsigned char* p = bytes.data();
            // libdbus takes the address of the data pointer here, not the pointer itself. The
            // containers must then be closed from the innermost outwards.
            dbus_message_iter_append_fixed_array (&pixels, DBUS_TYPE_BYTE, &p, (int) bytes.size());
            dbus_message_iter_close_container (&entry, &pixels);
            dbus_message_iter_close_container (&array, &entry);
        }
        dbus_message_iter_close_container (iter, &array);
    });
}

// The signature fixes the order: icon name, icon pixmaps, title, description. Unused fields go out
// empty, because leaving one out would no longer match the signature.
Value toolTipValue (const juce::String& title)
{
    return Value::ofCustom ("(sa(iiay)ss)", [title] (DBusMessageIter* iter)
    {
        DBusMessageIter s;
        dbus_message_iter_open_container (iter, DBUS_TYPE_STRUCT, nullptr, &s);
        korvo::dbus::appendValue (&s, Value::ofString ({}));
        korvo::dbus::appendValue (&s, pixmapValue ({}));
        korvo::dbus::appendValue (&s, Value::ofString (title));
        korvo::dbus::appendValue (&s, Value::ofString ({}));
        dbus_message_iter_close_container (iter, &s);
    });
}
} // namespace

StatusNotifierItem::StatusNotifierItem() = default;
// The flag drops before the members are destroyed, so a failure result still queued in the message
// loop does not touch them.
StatusNotifierItem::~StatusNotifierItem() { *alive = false; }

void StatusNotifierItem::start (const juce::Image& image, const juce::String& itemTitle, std::function<void (bool)> onResult)
{
    icon = image;
    title = itemTitle;
    resultCallback = std::move (onResult);

    // Ends a start that cannot go on. Without the bus, later sends and registrations do nothing.
    // The false result is posted rather than called, so on this path the callback runs only after
    // start has returned.
    auto fail = [this] (const juce::String& why)
    {
        korvo::dbus::logUnavailableOnce (tag, "the StatusNotifierItem", why);
        bus.reset();
        std::weak_ptr<bool> weakAlive = alive;
        juce::MessageManager::callAsync ([this, weakAlive]
        {
            if (auto a = weakAlive.lock(); a != nullptr && *a && resultCallback)
                resultCallback (false);
        });
    };

    korvo::dbus::Error error;
    bus = korvo::dbus::Connection::open (korvo::dbus::Connection::Bus::session, error);
    if (bus == nullptr)
        return fail ("no session bus (" + error.describe() + ")");

    // The process id keeps two running players apart: process 4242 becomes
    // "org.kde.StatusNotifierItem-4242-1".
    serviceName = "org.kde.StatusNotifierItem-" + juce::String ((int) ::getpid()) + "-1";
    // The object is exported before the name is claimed, so whoever sees the name appear can
    // already query the item.
    if (! bus->registerObject (objectPath, [this] (const Message& m) { handleCall (m); }, error)
        || ! bus->requestName (serviceName, error))
        return fail (error.describe());

    // A desktop shell that restarts brings a new watcher: register with it again.
    bus->subscribe ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                    [this] (const Message& m)
                    {
                        // The signal carries the name, its old owner and its new owner. An empty
                        // new owner means the watcher left, and then there is nobody to register
                        // with.
                        const auto args = m.arguments();
                        if (args.size() == 3 && args[0].text == watcherName && args[2].text.isNotEmpty())
                            registerWithWatcher();
                    },
                    error);
    // Comes after the subscription, so that a watcher starting between the two steps is not
    // missed.
    registerWithWatcher();
}

// Runs at start and again for each new watcher, so resultCallback can be called more than once. A
// missing watcher is not final: the bus stays open, and a watcher that appears later can still
// turn the result to true.
void StatusNotifierItem::registerWithWatcher()
{
    if (bus == nullptr)
        return;
    auto call = Message::methodCall (watcherName, "/StatusNotifierWatcher", watcherName, "RegisterStatusNotifierItem");
    call.add (Value::ofString (serviceName));
    bus->call (call, 5000, [this] (const Message&, const korvo::dbus::Error& error)
    {
        // The old state is swapped out so that the success line is logged only on a change from
        // unregistered to registered, not each time a restarted watcher takes the item.
        const bool wasRegistered = std::exchange (registered, ! error.isSet());
        if (error.isSet())
            korvo::dbus::logUnavailableOnce (tag, "the StatusNotifierItem", "no StatusNotifierWatcher answered (" + error.describe() + ")");
        else if (! wasRegistered)
            korvo::dbus::logLine ("[Tray] StatusNotifierItem registered as " + serviceName);
        if (resultCallback)
            resultCallback (registered);
    });
}

Value StatusNotifierItem::iconPixmap() const { return pixmapValue (icon); }

void StatusNotifierItem::handleCall (const Message& call)
{
    const auto iface = call.getInterface();
    const auto member = call.getMember();
    const auto args = call.arguments();
    auto send = [this] (const Message& m) { if (bus != nullptr) bus->send (m); };

    // Built anew for each call, so the answers reflect the current icon and title. The icon name
    // is empty because the picture is sent as pixels.
    std::vector<std::pair<juce::String, Value>> props {
        { "Category", Value::ofString ("ApplicationStatus") },
        { "Id", Value::ofString ("korvoplayer") },
        { "Title", Value::ofString (title) },
        { "Status", Value::ofString ("Active") },
        { "WindowId", Value::ofInt32 (0) },
        { "IconName", Value::ofString ({}) },
        { "IconPixmap", iconPixmap() },
        { "OverlayIconName", Value::ofString ({}) },
        { "AttentionIconName", Value::ofString ({}) },
        { "ToolTip", toolTipValue (title) },
        { "ItemIsMenu", Value::ofBool (false) },
        { "Menu", Value::ofObjectPath ("/NO_DBUSMENU") },
    };

    if (iface == "org.freedesktop.DBus.Properties" && (member == "Get" || member == "GetAll"))
    {
        // A missing argument reads as an empty name, which matches no interface or property and so
        // gets an error reply.
        const auto wantedIface = args.empty() ? juce::String() : args[0].text;
        if (wantedIface != itemInterface)
            return send (call.errorReply ("org.freedesktop.DBus.Error.UnknownInterface", "no interface " + wantedIface));
        if (member == "GetAll")
            return send (call.methodReturn().add (Value::ofDict (props)));
        const auto name = args.size() > 1 ? args[1].text : juce::String();
        for (auto& [k, v] : props)
            if (k == name)
                return send (call.methodReturn().addVariant (v));
        return send (call.errorReply ("org.freedesktop.DBus.Error.UnknownProperty", "no property " + name));
    }

    // D-Bus lets a caller leave the interface out of a method call, so an empty one is taken as
    // the item's own.
    if (iface == itemInterface || iface.isEmpty())
    {
        const int x = args.size() > 0 ? (int) args[0].integer : 0;
        const int y = args.size() > 1 ? (int) args[1].integer : 0;
        // SecondaryActivate, Scroll and the activation token are acknowledged without any action;
        // refusing them would hand the host an error.
        if (member == "Activate" || member == "SecondaryActivate" || member == "ContextMenu" || member == "Scroll"
            || member == "ProvideXdgActivationToken")
        {
            // Answer first: the handlers may open a menu that runs a loop of its own.
            send (call.methodReturn());
            if (member == "Activate" && onActivate)
                onActivate();
            else if (member == "ContextMenu" && onContextMenu)
                onContextMenu (x, y);
            return;
        }
    }

    // Everything else ends here, including a Set on the properties interface, so the caller gets
    // an error instead of waiting for its timeout.
    send (call.errorReply ("org.freedesktop.DBus.Error.UnknownMethod", iface + "." + member));
}
