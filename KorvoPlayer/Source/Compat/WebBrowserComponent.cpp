#include "Compat/WebBrowserComponent.h"
#include "Compat/WebHelperKeys.h"
#include "Platform/X11ClientWindows.h"
#include "Platform/X11EventQueue.h"
#include "Platform/WebHelperProcess.h"
#include "Utils/SafeFileIO.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

namespace korvo
{
namespace
{
constexpr const char* providerRoot = "korvo://app/";

void appendU32 (juce::MemoryOutputStream& out, juce::uint32 v) { out.write (&v, 4); }
void appendU64 (juce::MemoryOutputStream& out, juce::uint64 v) { out.write (&v, 8); }
void appendText (juce::MemoryOutputStream& out, const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    const auto size = std::strlen (utf8);
    appendU32 (out, (juce::uint32) size);
    out.write (utf8, size);
}

// WebKit reads a text without a named character set as Latin-1: a page's UTF-8 file (a user's
// page with no <meta charset>) showed garbled. Bytes that are not UTF-8 keep the page's own choice.
juce::String contentTypeOf (const juce::String& mimeType, const std::vector<std::byte>& data)
{
    const bool text = mimeType.startsWith ("text/") || mimeType == "application/json";
    if (! text || mimeType.containsChar (';')
        || ! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (data.data()), (int) data.size()))
        return mimeType;
    return mimeType + "; charset=utf-8";
}

juce::String payloadText (const juce::MemoryBlock& payload)
{
    return juce::String::fromUTF8 (static_cast<const char*> (payload.getData()), (int) payload.getSize());
}

// The component and every parent visible, in a window on the desktop that is not minimised.
// (Component::isShowing asks the framework, which misses minimising when no window manager
// had run before the program started.)
bool isShownOnScreen (const juce::Component& component)
{
    const juce::Component* c = &component;
    for (; c->getParentComponent() != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    auto* peer = c->getPeer();
    return c->isVisible() && peer != nullptr
           && ! PlatformUtils::isWindowMinimised ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
}

// Every web view that exists, for the calls that reach all pages (message thread only).
juce::Array<WebBrowserComponent*>& liveBrowsers()
{
    static juce::Array<WebBrowserComponent*> all;
    return all;
}

// The framework's XEmbedComponent answers a ConfigureNotify of its client with a queued call on
// itself (our patch of the framework makes that call skip a component that is gone). An embed
// that is let go is cut from its client first (nothing more gets queued for it) and deleted only
// after every message queued before that; the ones still parked when the framework shuts down go
// before its window system does.
class ReleasedEmbeds : public juce::DeletedAtShutdown
{
public:
    ~ReleasedEmbeds() override { clearSingletonInstance(); }

    juce::OwnedArray<juce::XEmbedComponent> parked;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (ReleasedEmbeds)
};

JUCE_IMPLEMENT_SINGLETON (ReleasedEmbeds)

void releaseEmbed (std::unique_ptr<juce::XEmbedComponent>& embed)
{
    if (embed == nullptr)
        return;
    if (auto* parent = embed->getParentComponent())
        parent->removeChildComponent (embed.get());
    embed->removeClient();
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        embed.reset();
        return;
    }
    auto* parked = ReleasedEmbeds::getInstance()->parked.add (embed.release());
    juce::MessageManager::callAsync ([parked]
    {
        if (auto* released = ReleasedEmbeds::getInstanceWithoutCreating())
            released->parked.removeObject (parked);
    });
}
} // namespace

//==============================================================================
WebBrowserComponent::Options WebBrowserComponent::Options::withNativeFunction (const juce::Identifier& name, NativeFunction fn) const
{
    auto copy = *this;
    copy.natives[name.toString()] = std::move (fn);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withOriginResourceProvider (const juce::String& host, ResourceProvider p) const
{
    auto copy = *this;
    copy.originProviders[host] = std::move (p);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withResourceProvider (ResourceProvider p) const
{
    auto copy = *this;
    copy.provider = std::move (p);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto copy = *this;
    copy.nativeIntegration = enabled;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto copy = *this;
    copy.keepLoaded = true;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withOnlyOwnWindowCovers() const
{
    auto copy = *this;
    copy.onlyOwnWindowCovers = true;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withDrawnAheadWhileHidden() const
{
    auto copy = *this;
    copy.drawAhead = true;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withBackgroundColour (juce::Colour colour) const
{
    auto copy = *this;
    copy.background = colour;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withAllowedRemoteOrigin (const juce::String& origin) const
{
    auto copy = *this;
    copy.remoteOrigin = originOf (origin);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withDataFolder (const juce::File& folder) const
{
    auto copy = *this;
    copy.dataFolder = folder;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withSharedHelper() const
{
    auto copy = *this;
    copy.sharedHelper = true;
    return copy;
}

juce::String WebBrowserComponent::originOf (const juce::String& url)
{
    const auto text = url.trim();
    const auto scheme = text.upToFirstOccurrenceOf ("://", false, false).toLowerCase();
    if ((scheme != "http" && scheme != "https") || ! text.contains ("://"))
        return {};
    auto rest = text.fromFirstOccurrenceOf ("://", false, false);
    auto authority = rest.upToFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("?", false, false)
                         .upToFirstOccurrenceOf ("#", false, false).toLowerCase();
    // No user part: "http://store@evil" must not pass for the store.
    if (authority.isEmpty() || authority.containsAnyOf ("@\\ \t"))
        return {};
    return scheme + "://" + authority;
}

WebBrowserComponent::EvaluationResult WebBrowserComponent::EvaluationResult::success (juce::var v)
{
    EvaluationResult r;
    r.value = std::move (v);
    return r;
}

WebBrowserComponent::EvaluationResult WebBrowserComponent::EvaluationResult::failure (juce::String message)
{
    EvaluationResult r;
    r.failed = true;
    r.error.message = std::move (message);
    return r;
}

//==============================================================================
// The registered covers, followed through their listeners (message thread only). It is never
// deleted: a cover may outlive every static object.
struct WebBrowserComponent::Covers : private juce::ComponentListener
{
    static Covers& get()
    {
        static auto* covers = new Covers();
        return *covers;
    }

    void add (juce::Component& c)
    {
        if (! list.contains (&c))
        {
            list.add (&c);
            c.addComponentListener (this);
        }
        refreshAll();
    }

    void remove (juce::Component& c)
    {
        if (list.contains (&c))
        {
            list.removeAllInstancesOf (&c);
            c.removeComponentListener (this);
        }
        refreshAll();
    }

    static void refreshAll()
    {
        for (auto* browser : liveBrowsers())
            browser->updatePageView();
    }

    juce::Array<juce::Component*> list;

private:
    void componentVisibilityChanged (juce::Component&) override { refreshAll(); }
    void componentMovedOrResized (juce::Component&, bool, bool) override { refreshAll(); }
    void componentParentHierarchyChanged (juce::Component&) override { refreshAll(); }
    void componentBeingDeleted (juce::Component& c) override
    {
        list.removeAllInstancesOf (&c);
        refreshAll();
    }
};

void WebBrowserComponent::addCover (juce::Component& cover)
{
    Covers::get().add (cover);
}

void WebBrowserComponent::removeCover (juce::Component& cover)
{
    Covers::get().remove (cover);
}

//==============================================================================
// One web helper process and the pages it hosts. Frames arrive on the helper's reader thread and
// go, on the message thread, to the page they name; the end of the process goes to every page.
// The host lives while a page holds it: the last page that lets it go closes the helper's stdin.
struct WebBrowserComponent::PageHost
{
    std::unique_ptr<WebHelperProcess> process;
    std::atomic<bool> exited { false }; // set on the reader thread, before the pages hear of it
    juce::uint32 nextPage = 1;          // message thread

    std::mutex lock; // guards pages: a page may be let go on the thread that answered its native
    std::map<juce::uint32, std::weak_ptr<Session>> pages;

    std::shared_ptr<Session> find (juce::uint32 page)
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto it = pages.find (page);
        return it != pages.end() ? it->second.lock() : nullptr;
    }

    std::vector<std::shared_ptr<Session>> all()
    {
        const std::lock_guard<std::mutex> guard (lock);
        std::vector<std::shared_ptr<Session>> live;
        for (auto& [id, weak] : pages)
            if (auto s = weak.lock())
                live.push_back (s);
        return live;
    }

    // The helper the player's own pages share, while it runs (message thread only).
    static std::weak_ptr<PageHost>& shared()
    {
        static std::weak_ptr<PageHost> host;
        return host;
    }
};

// One page in its host: what the component sends goes to its page only, from any thread.
struct WebBrowserComponent::Session
{
    std::shared_ptr<PageHost> host;
    juce::uint32 page = 0;
    juce::WeakReference<WebBrowserComponent> owner; // read on the message thread only
    bool pageCrashed = false;

    void send (char kind, juce::uint64 id, const void* data, size_t size) { host->process->send (kind, page, id, data, size); }
    void send (char kind, juce::uint64 id, const juce::String& text) { host->process->send (kind, page, id, text); }

    ~Session()
    {
        // The helper closes the page's view; the other pages it hosts go on.
        host->process->send ('X', page, 0, nullptr, 0);
        const std::lock_guard<std::mutex> guard (host->lock);
        host->pages.erase (page);
    }
};

WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent (Options()) {}

WebBrowserComponent::WebBrowserComponent (const Options& o) : options (o)
{
    // The page process starts with the first page load.
    setOpaque (true);
    liveBrowsers().add (this);
}

WebBrowserComponent::~WebBrowserComponent()
{
    unwatchParents();
    liveBrowsers().removeFirstMatchingValue (this);
    masterReference.clear();
    releaseEmbed (embed);
    session.reset(); // closes the page; a helper leaves with its last page
}

juce::String WebBrowserComponent::getOriginRoot (const juce::String& host)
{
    return "korvo://" + host + "/";
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return providerRoot;
}

bool WebBrowserComponent::isPageProcessRunning() const noexcept
{
    return session != nullptr && ! session->pageCrashed;
}

pid_t WebBrowserComponent::getHelperProcessId() const noexcept
{
    return session != nullptr ? session->host->process->getProcessId() : -1;
}

bool WebBrowserComponent::hasPageView() const noexcept
{
    return session != nullptr && ! session->pageCrashed && embed != nullptr;
}

void WebBrowserComponent::setUnderPageBackground (juce::Colour c)
{
    if (hasPageView())
        session->send ('C', 0, juce::String (c.getRed()) + " " + juce::String (c.getGreen()) + " "
                                            + juce::String (c.getBlue()) + " " + juce::String (c.getAlpha()));
}

void WebBrowserComponent::showInspector()
{
    if (hasPageView())
        session->send ('I', 0, juce::String());
}

bool WebBrowserComponent::beginWindowMove (unsigned long topLevelWindow)
{
    if (! hasPageView() || topLevelWindow == 0)
        return false;
    session->send ('M', 0, juce::String ((juce::uint64) topLevelWindow));
    return true;
}

void WebBrowserComponent::takeSnapshot (juce::Rectangle<int> area, SnapshotCallback done)
{
    if (! done)
        return;
    if (! hasPageView())
    {
        juce::MessageManager::callAsync ([done] { done ({}, "webview view not found"); });
        return;
    }
    const auto id = nextEvaluationId++;
    snapshots[id] = std::move (done);
    session->send ('S', id, juce::String (area.getX()) + " " + juce::String (area.getY()) + " "
                                         + juce::String (area.getWidth()) + " " + juce::String (area.getHeight()));
}

void WebBrowserComponent::deleteCookiesForDomain (const juce::String& domain)
{
    if (domain.isEmpty())
        return;
    // Cookies belong to a helper's context: once per helper, whatever number of pages it hosts.
    std::set<PageHost*> asked;
    for (auto* browser : liveBrowsers())
        if (browser->session != nullptr && ! browser->session->pageCrashed && asked.insert (browser->session->host.get()).second)
            browser->session->send ('K', 0, domain);
}

std::shared_ptr<WebBrowserComponent::PageHost> WebBrowserComponent::startHost (bool sharedHelper, juce::String& error)
{
    auto host = std::make_shared<PageHost>();
    std::weak_ptr<PageHost> weakHost = host;

    host->process = std::make_unique<WebHelperProcess> (
        [weakHost] (WebHelperProcess::Frame&& frame)
        {
            auto f = std::make_shared<WebHelperProcess::Frame> (std::move (frame));
            juce::MessageManager::callAsync ([weakHost, f]
                                             {
                                                 auto h = weakHost.lock();
                                                 auto live = h != nullptr ? h->find (f->page) : nullptr;
                                                 auto* owner = live != nullptr ? live->owner.get() : nullptr;
                                                 if (owner != nullptr && owner->session == live)
                                                     owner->handleFrame (live, f->kind, f->id, f->payload);
                                             });
        },
        [weakHost] (const juce::String& why)
        {
            if (auto h = weakHost.lock())
                h->exited = true; // no page starts on it any more
            juce::MessageManager::callAsync ([weakHost, why]
                                             {
                                                 auto h = weakHost.lock();
                                                 if (h == nullptr)
                                                     return;
                                                 for (auto& live : h->all())
                                                     if (auto* owner = live->owner.get(); owner != nullptr && owner->session == live)
                                                         owner->endSession (live, why);
                                             });
        });

    juce::StringArray arguments { "--zoomed" };
    if (sharedHelper)
        arguments.add ("--related-views");
    if (options.getDataFolder() != juce::File())
    {
        options.getDataFolder().createDirectory();
        arguments.addArray ({ "--data-dir", options.getDataFolder().getFullPathName() });
    }
    if (! host->process->start (WebHelperProcess::findHelperExecutable(), error, arguments))
        return nullptr;
    return host;
}

void WebBrowserComponent::startSession()
{
    // The player's own pages share one helper; a page with a data folder of its own (the store's
    // cookie jar) or one not marked as the player's keeps a helper to itself.
    const bool sharedHelper = options.getSharedHelper() && options.getDataFolder() == juce::File();
    std::shared_ptr<PageHost> host = sharedHelper ? PageHost::shared().lock() : nullptr;
    if (host != nullptr && host->exited)
        host.reset();

    juce::String error;
    if (host == nullptr)
    {
        host = startHost (sharedHelper, error);
        if (host == nullptr)
        {
            juce::Logger::writeToLog ("[WebHost] " + error);
            session.reset();
            juce::Component::SafePointer<WebBrowserComponent> safe (this);
            juce::MessageManager::callAsync ([safe, error]
                                             {
                                                 if (safe != nullptr && safe->onPageProcessEnded)
                                                     safe->onPageProcessEnded (error);
                                             });
            return;
        }
        if (sharedHelper)
            PageHost::shared() = host;
    }

    auto s = std::make_shared<Session>();
    s->host = host;
    s->page = host->nextPage++;
    s->owner = this;
    {
        const std::lock_guard<std::mutex> guard (host->lock);
        host->pages[s->page] = s;
    }
    session = s;

    // The page is drawn at the display's pixels per unit (the global scale included), so that
    // it matches the native parts around it.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = isShowing() ? displays.getDisplayForRect (getScreenBounds()) : displays.getPrimaryDisplay();
    const double pixelsPerUnit = display != nullptr && display->scale > 0.0 ? display->scale : 1.0;
    s->send ('O', 0, juce::String (juce::jlimit (1.0, 4.0, pixelsPerUnit), 3) + "\n" + options.getAllowedRemoteOrigin());
}

void WebBrowserComponent::endSession (std::shared_ptr<Session> ended, const juce::String& reason)
{
    const bool helperGone = ! reason.startsWith ("web process ");
    juce::Logger::writeToLog ("[WebHost] page process ended: " + reason);

    dropCoveredPicture();
    if (helperGone)
    {
        releaseEmbed (embed);
        if (session == ended)
            session.reset();
    }
    else
    {
        ended->pageCrashed = true;
    }

    auto pending = std::move (evaluations);
    evaluations.clear();
    for (auto& [id, callback] : pending)
        if (callback)
            callback (EvaluationResult::failure ("page process ended"));
    auto shots = std::move (snapshots);
    snapshots.clear();
    for (auto& [id, callback] : shots)
        callback ({}, "page process ended");

    repaint();
    if (onPageProcessEnded)
        onPageProcessEnded (reason);
}

void WebBrowserComponent::goToURL (const juce::String& url)
{
    currentUrl = url;
    pageLoaded = false;
    if (session == nullptr)
        startSession();
    if (session != nullptr)
    {
        session->pageCrashed = false;
        session->send ('L', 0, url);
    }
}

void WebBrowserComponent::reload()
{
    if (session == nullptr)
        startSession();
    if (session != nullptr && currentUrl.isNotEmpty())
        goToURL (currentUrl);
}

void WebBrowserComponent::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    sendEvaluation ('E', script, std::move (callback));
}

void WebBrowserComponent::awaitJavascript (const juce::String& expression, EvaluationCallback callback)
{
    sendEvaluation ('J', expression, std::move (callback));
}

void WebBrowserComponent::sendEvaluation (char kind, const juce::String& script, EvaluationCallback callback)
{
    if (session == nullptr || session->pageCrashed)
    {
        if (callback)
        {
            juce::Component::SafePointer<WebBrowserComponent> safe (this);
            juce::MessageManager::callAsync ([callback] { callback (EvaluationResult::failure ("no page process")); });
        }
        return;
    }

    // An evaluation nobody waits for goes as number 0: the helper then asks for no result, so
    // neither the page process nor the helper builds one (a wallpaper sends 30 a second).
    const auto id = callback || kind != 'E' ? nextEvaluationId++ : 0;
    if (callback)
        evaluations[id] = std::move (callback);
    session->send (kind, id, script);
}

namespace
{
// JSON text of a value, numbers as the shortest text that reads back as the same double.
// What JSON cannot hold (undefined, methods, binary data, non-finite numbers) goes as null.
void appendJson (std::string& out, const juce::var& v)
{
    char number[32];
    if (v.isString())
    {
        const auto text = v.toString();
        out += '"';
        for (auto* p = text.toRawUTF8(); *p != 0; ++p)
        {
            const auto c = (unsigned char) *p;
            if (c == '"' || c == '\\')
            {
                out += '\\';
                out += (char) c;
            }
            else if (c < 0x20)
            {
                std::snprintf (number, sizeof (number), "\\u%04x", c);
                out += number;
            }
            else if (c == 0xE2 && (unsigned char) p[1] == 0x80 && ((unsigned char) p[2] == 0xA8 || (unsigned char) p[2] == 0xA9))
            {
                // The line and paragraph separators end a line in older script parsers.
                out += (unsigned char) p[2] == 0xA8 ? "\\u2028" : "\\u2029";
                p += 2;
            }
            else
            {
                out += (char) c;
            }
        }
        out += '"';
    }
    else if (v.isBool())
    {
        out += (bool) v ? "true" : "false";
    }
    else if (v.isInt() || v.isInt64())
    {
        out.append (number, std::to_chars (number, number + sizeof (number), (juce::int64) v).ptr);
    }
    else if (v.isDouble() && std::isfinite ((double) v))
    {
        out.append (number, std::to_chars (number, number + sizeof (number), (double) v).ptr);
    }
    else if (auto* array = v.getArray())
    {
        out += '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += ',';
            appendJson (out, array->getReference (i));
        }
        out += ']';
    }
    else if (auto* object = v.getDynamicObject())
    {
        out += '{';
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out += ',';
            first = false;
            appendJson (out, property.name.toString());
            out += ':';
            appendJson (out, property.value);
        }
        out += '}';
    }
    else
    {
        out += "null";
    }
}

// The events as a call of the dispatcher the helper gives every page, with a JSON list of
// [name, detail] pairs: the page's engine reads a script of that shape as JSON instead of
// compiling it, which it did 30 times a second for a page's live events.
juce::String eventsScript (const std::vector<std::pair<juce::String, juce::var>>& events)
{
    std::string script = "window.__korvoEvents([";
    bool first = true;
    for (const auto& [name, payload] : events)
    {
        if (! first)
            script += ',';
        first = false;
        script += '[';
        appendJson (script, name);
        script += ',';
        appendJson (script, payload);
        script += ']';
    }
    script += "])";
    return juce::String::fromUTF8 (script.data(), (int) script.size());
}
} // namespace

bool WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::String& eventName, const juce::var& payload)
{
    return emitEventsIfBrowserIsVisible ({ { eventName, payload } });
}

bool WebBrowserComponent::emitEventsIfBrowserIsVisible (const std::vector<std::pair<juce::String, juce::var>>& events)
{
    if (events.empty() || ! isShowing() || session == nullptr || session->pageCrashed)
        return false;
    evaluateJavascript (eventsScript (events));
    return true;
}

void WebBrowserComponent::handleFrame (const std::shared_ptr<Session>& s, char kind, juce::uint64 id, const juce::MemoryBlock& payload)
{
    switch (kind)
    {
        case 'W':
            // The page's window joins this component only while it may be on screen.
            releaseEmbed (embed);
            embed = std::make_unique<juce::XEmbedComponent> ((unsigned long) id, true, false);
            pageWindow = (unsigned long) id;
            pageLoaded = false;
            dropCoveredPicture();
            helperPageShown = true;
            updatePageView();
            break;
        case 'M':
            // The page's process has shown its window: its "mapped" flag is with the server.
            if (embed != nullptr)
                PlatformUtils::dispatchPendingXEvents();
            break;
        case 'N':
            handleNativeCall (s, id, payloadText (payload));
            break;
        case 'G':
            handleResourceRequest (s, id, payloadText (payload));
            break;
        case 'V':
        {
            const auto it = evaluations.find (id);
            if (it == evaluations.end())
                break;
            auto callback = std::move (it->second);
            evaluations.erase (it);
            const auto text = payloadText (payload);
            if (text.startsWith ("1"))
            {
                juce::var value;
                juce::String error;
                const auto json = text.substring (1);
                // any JSON value, not only objects; the page's answer is bounded like any input
                if (json.isNotEmpty() && ! korvo::safeio::parseJsonValue (json, value, error))
                    callback (EvaluationResult::failure (error));
                else
                    callback (EvaluationResult::success (value));
            }
            else
            {
                callback (EvaluationResult::failure (text.substring (1)));
            }
            break;
        }
        case 'T':
            endSession (s, "web process " + payloadText (payload));
            break;
        case 'Q':
        {
            const auto it = snapshots.find (id);
            if (it == snapshots.end())
                break;
            auto callback = std::move (it->second);
            snapshots.erase (it);
            const auto* bytes = static_cast<const char*> (payload.getData());
            if (payload.getSize() > 0 && bytes[0] == '1')
                callback (juce::MemoryBlock (bytes + 1, payload.getSize() - 1), {});
            else
                callback ({}, payload.getSize() > 1 ? juce::String::fromUTF8 (bytes + 1, (int) payload.getSize() - 1)
                                                    : juce::String ("snapshot failed"));
            break;
        }
        case 'P':
            pageLoaded = true;
            if (drawingAhead)
            {
                // Its scripts fill it once loaded: kept drawing a moment longer.
                drawAheadEnd.callAfter (drawAheadAfterLoadMs, [this]
                {
                    if (! everShown)
                    {
                        drawnAhead = true;
                        updatePageView();
                    }
                });
            }
            if (onPageLoaded)
                onPageLoaded (payloadText (payload));
            break;
        case 'F':
            if (onPageLoadFailed)
                onPageLoadFailed (payloadText (payload));
            break;
        case 'Y':
            handKeyOn (payloadText (payload));
            break;
        default:
            break;
    }
}

juce::KeyPress keyFromWebHelper (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text, " ", {});
    if (parts.size() != 2 || ! parts[0].containsOnly ("0123456789") || ! parts[1].containsOnly ("0123456789"))
        return {};
    const auto keysym = (juce::uint32) parts[0].getLargeIntValue();
    const auto state = (juce::uint32) parts[1].getLargeIntValue();
    // GDK's masks: shift 1, control 4, alt (mod1) 8.
    int mods = 0;
    if ((state & 1u) != 0)
        mods |= juce::ModifierKeys::shiftModifier;
    if ((state & 4u) != 0)
        mods |= juce::ModifierKeys::ctrlModifier;
    if ((state & 8u) != 0)
        mods |= juce::ModifierKeys::altModifier;
    const juce::ModifierKeys modifiers (mods);

    // Printable Latin-1 keys are their own code, as the window system reports them.
    if (keysym >= 0x20 && keysym <= 0xff)
    {
        const auto c = (juce::juce_wchar) keysym;
        return { (int) c, modifiers, (mods & juce::ModifierKeys::ctrlModifier) != 0 ? 0 : c };
    }
    struct Named { juce::uint32 keysym; int code; };
    static const Named named[] = {
        { 0xff0d, juce::KeyPress::returnKey },   { 0xff8d, juce::KeyPress::returnKey },   { 0xff1b, juce::KeyPress::escapeKey },
        { 0xff09, juce::KeyPress::tabKey },      { 0xfe20, juce::KeyPress::tabKey },      { 0xff08, juce::KeyPress::backspaceKey },
        { 0xffff, juce::KeyPress::deleteKey },   { 0xff63, juce::KeyPress::insertKey },   { 0xff50, juce::KeyPress::homeKey },
        { 0xff57, juce::KeyPress::endKey },      { 0xff55, juce::KeyPress::pageUpKey },   { 0xff56, juce::KeyPress::pageDownKey },
        { 0xff51, juce::KeyPress::leftKey },     { 0xff52, juce::KeyPress::upKey },       { 0xff53, juce::KeyPress::rightKey },
        { 0xff54, juce::KeyPress::downKey },     { 0xff9c, juce::KeyPress::endKey },      { 0xff95, juce::KeyPress::homeKey },
        { 0xffb0, juce::KeyPress::numberPad0 },  { 0xffb1, juce::KeyPress::numberPad1 },  { 0xffb2, juce::KeyPress::numberPad2 },
        { 0xffb3, juce::KeyPress::numberPad3 },  { 0xffb4, juce::KeyPress::numberPad4 },  { 0xffb5, juce::KeyPress::numberPad5 },
        { 0xffb6, juce::KeyPress::numberPad6 },  { 0xffb7, juce::KeyPress::numberPad7 },  { 0xffb8, juce::KeyPress::numberPad8 },
        { 0xffb9, juce::KeyPress::numberPad9 },  { 0xffbe, juce::KeyPress::F1Key },       { 0xffbf, juce::KeyPress::F2Key },
        { 0xffc0, juce::KeyPress::F3Key },       { 0xffc1, juce::KeyPress::F4Key },       { 0xffc2, juce::KeyPress::F5Key },
        { 0xffc3, juce::KeyPress::F6Key },       { 0xffc4, juce::KeyPress::F7Key },       { 0xffc5, juce::KeyPress::F8Key },
        { 0xffc6, juce::KeyPress::F9Key },       { 0xffc7, juce::KeyPress::F10Key },      { 0xffc8, juce::KeyPress::F11Key },
        { 0xffc9, juce::KeyPress::F12Key },
    };
    for (const auto& n : named)
        if (n.keysym == keysym)
            return { n.code, modifiers, 0 };
    return {};
}

void WebBrowserComponent::handKeyOn (const juce::String& helperText)
{
    const auto key = keyFromWebHelper (helperText);
    auto* peer = getPeer();
    if (! key.isValid() || peer == nullptr || ! isShowing())
        return;
    if (auto* movedTo = keyboardMovedTo.getComponent(); movedTo != nullptr && movedTo == juce::Component::getCurrentlyFocusedComponent())
    {
        if (auto* itsPeer = movedTo->getPeer())
            itsPeer->handleKeyPress (key);
        return;
    }
    keyboardMovedTo = nullptr;
    // The window hands a key to its focused component first, then upward: the page's window
    // holds the keyboard now, so the walk starts at this view, whatever held the focus before.
    const auto focusedHere = [this]
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return focused == this || isParentOf (focused);
    };
    if (! focusedHere() && embed != nullptr && embed->isShowing() && embed->getWantsKeyboardFocus())
        embed->grabKeyboardFocus();
    // A key may close the window this view is in.
    const juce::Component::SafePointer<juce::Component> self (this);
    const auto noteWhereTheKeyboardWent = [this, &self, &focusedHere]
    {
        if (self == nullptr)
            return;
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (focused != nullptr && ! focusedHere())
            keyboardMovedTo = focused;
    };
    if (focusedHere())
    {
        peer->handleKeyPress (key);
        noteWhereTheKeyboardWent();
        return;
    }
    const auto focusedBefore = juce::Component::getCurrentlyFocusedComponent();
    for (juce::Component::SafePointer<juce::Component> c (getParentComponent()); c != nullptr; c = c->getParentComponent())
        if (c->keyPressed (key))
        {
            if (juce::Component::getCurrentlyFocusedComponent() != focusedBefore)
                noteWhereTheKeyboardWent();
            return;
        }
}

void WebBrowserComponent::handleNativeCall (const std::shared_ptr<Session>& s, juce::uint64 id, const juce::String& json)
{
    juce::var message;
    juce::String error;
    if (! korvo::safeio::parseJson (json, message, error))
    {
        s->send ('B', id, "native call refused: " + error);
        return;
    }
    const auto name = message.getProperty ("name", {}).toString();
    const auto it = options.getNativeFunctions().find (name);
    if (! options.getNativeIntegrationEnabled() || it == options.getNativeFunctions().end())
    {
        s->send ('B', id, "no native function named \"" + name + "\"");
        return;
    }

    NativeFunctionArgs args;
    if (const auto* array = message.getProperty ("args", {}).getArray())
        args = *array;

    std::weak_ptr<Session> weakSession = s;
    auto answered = std::make_shared<std::atomic<bool>> (false);
    it->second (args, [weakSession, id, answered] (juce::var result)
                {
                    if (answered->exchange (true))
                        return; // answered once only
                    auto live = weakSession.lock();
                    if (live == nullptr)
                        return;
                    live->send ('A', id, result.isVoid() ? juce::String() : juce::JSON::toString (result, true));
                });
}

void WebBrowserComponent::handleResourceRequest (const std::shared_ptr<Session>& s, juce::uint64 id, const juce::String& request)
{
    // "path\nrange\nhost": the host is that of a separate origin, empty for the page's own.
    const auto lines = juce::StringArray::fromTokens (request, "\n", "");
    const auto path = lines[0];
    const auto range = lines[1];
    const auto host = lines[2];

    std::optional<Resource> resource;
    if (host.isEmpty())
    {
        if (options.getResourceProvider())
            resource = options.getResourceProvider() (path);
    }
    else if (const auto it = options.getOriginProviders().find (host); it != options.getOriginProviders().end() && it->second)
    {
        resource = it->second (path);
    }

    juce::MemoryOutputStream out;
    if (! resource.has_value())
    {
        appendU32 (out, 404);
        appendText (out, {});
        appendText (out, {});
        appendText (out, {});
        appendU64 (out, 0);
        appendU64 (out, 0);
    }
    else if (resource->file != juce::File())
    {
        const auto slice = resolveRange (range, resource->file.getSize());
        juce::String headers = "Accept-Ranges: bytes\n";
        if (slice.contentRange.isNotEmpty())
            headers << "Content-Range: " << slice.contentRange << "\n";
        appendU32 (out, (juce::uint32) slice.status);
        appendText (out, resource->mimeType);
        appendText (out, headers);
        appendText (out, slice.status == 416 ? juce::String() : resource->file.getFullPathName());
        appendU64 (out, (juce::uint64) slice.offset);
        appendU64 (out, (juce::uint64) slice.length);
    }
    else
    {
        // Pages may frame only their own origin: a foreign frame would otherwise share the bridge.
        const juce::String headers = resource->mimeType == "text/html" ? "Content-Security-Policy: frame-src korvo:; child-src korvo:\n" : "";
        appendU32 (out, 200);
        appendText (out, contentTypeOf (resource->mimeType, resource->data));
        appendText (out, headers);
        appendText (out, {});
        appendU64 (out, 0);
        appendU64 (out, 0);
        out.write (resource->data.data(), resource->data.size());
    }
    s->send ('D', id, out.getData(), out.getDataSize());
}

WebBrowserComponent::ByteRange WebBrowserComponent::resolveRange (const juce::String& header, juce::int64 size)
{
    ByteRange r;
    r.length = size;
    const auto text = header.trim();
    if (text.isEmpty())
        return r;

    const auto unsatisfiable = [&]
    {
        ByteRange bad;
        bad.status = 416;
        bad.contentRange = "bytes */" + juce::String (size);
        return bad;
    };

    if (! text.startsWithIgnoreCase ("bytes=") || text.containsChar (','))
        return r; // not a form we serve in parts: the whole file

    const auto spec = text.substring (6).trim();
    const auto first = spec.upToFirstOccurrenceOf ("-", false, false).trim();
    const auto last = spec.fromFirstOccurrenceOf ("-", false, false).trim();
    if (! spec.containsChar ('-') || (first.isEmpty() && last.isEmpty())
        || ! first.containsOnly ("0123456789") || ! last.containsOnly ("0123456789"))
        return unsatisfiable();

    juce::int64 start, end;
    if (first.isEmpty())
    {
        const auto suffix = last.getLargeIntValue();
        if (suffix <= 0 || size == 0)
            return unsatisfiable();
        start = juce::jmax ((juce::int64) 0, size - suffix);
        end = size - 1;
    }
    else
    {
        start = first.getLargeIntValue();
        end = last.isEmpty() ? size - 1 : juce::jmin (last.getLargeIntValue(), size - 1);
        if (start >= size || end < start)
            return unsatisfiable();
    }

    r.status = 206;
    r.offset = start;
    r.length = end - start + 1;
    r.contentRange = "bytes " + juce::String (start) + "-" + juce::String (end) + "/" + juce::String (size);
    return r;
}

bool WebBrowserComponent::isPageViewOnScreen() const noexcept
{
    return embed != nullptr && embed->getParentComponent() == this && ! drawingAhead;
}

juce::Rectangle<int> WebBrowserComponent::visiblePartOfThis() const
{
    // A native child window is not clipped by the parents' bounds as painting is.
    auto area = getLocalBounds();
    for (auto* p = getParentComponent(); p != nullptr && ! area.isEmpty(); p = p->getParentComponent())
        area = area.getIntersection (getLocalArea (p, p->getLocalBounds()));
    return area;
}

bool WebBrowserComponent::isCovered() const
{
    const auto mine = localAreaToGlobal (visiblePartOfThis());
    const auto* myWindow = getTopLevelComponent();
    for (auto* cover : Covers::get().list)
    {
        // A cover inside a window stands over that window's pages only; another window's page
        // in the same place of the screen is not under it. A cover on the desktop stands over any.
        if (! cover->isOnDesktop() && cover->getTopLevelComponent() != myWindow)
            continue;
        if (cover != this && ! cover->isParentOf (this) && ! isParentOf (cover) && isShownOnScreen (*cover)
            && cover->getScreenBounds().intersects (mine)
            && (! options.getOnlyOwnWindowCovers() || cover->getTopLevelComponent() == getTopLevelComponent()))
            return true;
    }
    return false;
}

void WebBrowserComponent::updatePageView()
{
    bool show = false, covered = false;
    const auto area = visiblePartOfThis();
    if (embed != nullptr)
    {
        covered = isShownOnScreen (*this) && ! area.isEmpty() && isCovered();
        show = isShownOnScreen (*this) && ! area.isEmpty() && ! covered;
        if (show)
        {
            embed->setBounds (area);
            if (embed->getParentComponent() != this)
                addAndMakeVisible (*embed); // the framework maps the window when it gets a parent window
            // A parent that moved moves nothing here; the window is placed again.
            embed->updateEmbeddedBounds();
        }
        else if (options.getDrawnAheadWhileHidden() && ! everShown && ! drawnAhead && getPeer() != nullptr && ! getLocalBounds().isEmpty())
        {
            // Mapped left of the top window, where nothing of it is seen.
            const auto at = getLocalPoint (getTopLevelComponent(), juce::Point<int> (-getWidth() - 64, 0));
            embed->setBounds (getLocalBounds().withPosition (at));
            if (embed->getParentComponent() != this)
                addAndMakeVisible (*embed);
            embed->updateEmbeddedBounds();
            drawingAhead = true;
        }
        else if (embed->getParentComponent() == this)
        {
            // The cover paints over this view, not over the page's window: what the page showed
            // stays in its place (taken before the cover is first painted).
            if (covered && ! drawingAhead && embed->getBounds() == area)
                keepCoveredPicture (area);
            removeChildComponent (embed.get()); // ... and unmaps it when it loses that
        }
        if (show)
            everShown = true;
        if (show || embed->getParentComponent() != this)
            drawingAhead = false;
    }

    // Back on screen, or hidden, moved or resized under the cover: the picture is of no use.
    if (show || ! covered || area != coveredPictureArea)
        dropCoveredPicture();

    if (show != pageViewShown)
    {
        pageViewShown = show;
        juce::Logger::writeToLog (show ? "[WebHost] page view on screen" : "[WebHost] page view off screen");
    }

    // A page whose window is unmapped here still counts as shown to the web engine, which then
    // keeps drawing its animations: the helper hides it (its scripts see a hidden document).
    const bool drawn = show || drawingAhead;
    if (embed != nullptr && session != nullptr && ! session->pageCrashed && drawn != helperPageShown)
    {
        helperPageShown = drawn;
        session->send ('H', 0, juce::String (drawn ? "1" : "0"));
    }
}

void WebBrowserComponent::keepCoveredPicture (juce::Rectangle<int> area)
{
    // Before its page has loaded, the window may show nothing of it yet (a white field): the
    // background stands in, as it does before the page first shows.
    if (! pageLoaded)
        return;
    juce::String error;
    auto picture = PlatformUtils::capturedWindowPixels (pageWindow, error);
    if (! picture.isValid())
    {
        // Without it the background stands in for the page, as it does before the page shows.
        static bool logged = false;
        if (! std::exchange (logged, true))
            juce::Logger::writeToLog ("[WebHost] no picture of the page under a cover: " + error);
        return;
    }
    coveredPicture = std::move (picture);
    coveredPictureArea = area;
    repaint (area);
}

void WebBrowserComponent::dropCoveredPicture()
{
    if (! coveredPicture.isValid())
        return;
    coveredPicture = {};
    repaint (coveredPictureArea);
    coveredPictureArea = {};
}

void WebBrowserComponent::watchParents()
{
    unwatchParents();
    for (auto* p = getParentComponent(); p != nullptr; p = p->getParentComponent())
    {
        p->addComponentListener (this);
        watchedParents.add (p);
    }
    // Minimising is not announced by the framework here; the window manager's state is watched.
    if (auto* peer = getPeer())
        PlatformUtils::watchWindowState ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), [] { Covers::refreshAll(); });
}

void WebBrowserComponent::unwatchParents()
{
    for (auto* p : watchedParents)
        p->removeComponentListener (this);
    watchedParents.clear();
}

void WebBrowserComponent::componentMovedOrResized (juce::Component&, bool, bool) { updatePageView(); }
void WebBrowserComponent::componentVisibilityChanged (juce::Component&)          { updatePageView(); }
// The top window mapped again (restored from the task bar).
void WebBrowserComponent::componentBroughtToFront (juce::Component&)             { updatePageView(); }

void WebBrowserComponent::componentBeingDeleted (juce::Component& c)
{
    c.removeComponentListener (this);
    watchedParents.removeAllInstancesOf (&c);
}

void WebBrowserComponent::parentHierarchyChanged()
{
    watchParents();
    updatePageView();
}

void WebBrowserComponent::visibilityChanged() { updatePageView(); }
void WebBrowserComponent::moved()             { updatePageView(); }
void WebBrowserComponent::resized()           { updatePageView(); }

void WebBrowserComponent::paint (juce::Graphics& g)
{
    g.fillAll (options.getBackgroundColour().withAlpha (1.0f));
    // In physical pixels: at a desktop scale other than 1 it maps onto the screen's pixels again.
    if (coveredPicture.isValid())
        g.drawImage (coveredPicture, coveredPictureArea.toFloat());
}
} // namespace korvo
