/*
 * Keeps a web page, a media page or an outside application behind the desktop icons of an X11
 * session, on each display or stretched over all of them. Setters leave their values in atomics or
 * behind small mutexes; a render thread gathers these into a snapshot several times a second and
 * pushes it to each page that can be seen. Windows are created, moved and deleted on the message
 * thread, so the render thread posts such work there. Anything that rebuilds windows first joins
 * the render thread, then tears down, builds, restarts the thread and hands the new window list to
 * the input forwarder. Deferred callbacks carry a copy of the alive flag and do nothing once the
 * manager is gone.
 */
#include "UI/DesktopWallpaperManager.h"
#include "Utils/LogLine.h"
#include "Platform/DesktopIcons.h"
#include "Platform/DesktopLevelWindow.h"
#include "Platform/DisplayChangeWatcher.h"
#include "Platform/SystemMonitor.h"
#include "Platform/WallpaperApplication.h"
#include "Platform/WallpaperInputForwarder.h"
#include "Platform/WallpaperSystemObservers.h"
#include "Platform/X11ClientWindows.h"
#include "UI/WallpaperPropertyValues.h"
#include "UI/WebWallpaperComponent.h"
#include "Web/WallpaperProtocol.h"
#include "Utils/ErrorLogger.h"
#include "Utils/SafeFileIO.h"

// Reads the same keys that saveState writes, so a key renamed in one must be renamed in the other.
// A missing key takes the default given here.
WallpaperStateSnapshot WallpaperStateSnapshot::fromSettings (juce::PropertiesFile& s)
{
    WallpaperStateSnapshot w;
    // The type selects code paths by number, so a stored 7 becomes 2 and a stored -1 becomes 0.
    w.type = juce::jlimit (0, 2, s.getIntValue ("wallpaperType", 0));
    w.arrangement = s.getIntValue ("wallpaperArrangement", 0);
    w.webUrl = s.getValue ("wallpaperWebUrl", {});
    w.webPage = s.getValue ("wallpaperWebPage", "audio_visualizer");
    w.appPath = s.getValue ("wallpaperAppPath", {});
    w.appArgs = s.getValue ("wallpaperAppArgs", {});
    w.mediaPath = s.getValue ("wallpaperMediaPath", {});
    w.lyricsEnabled = s.getBoolValue ("wallpaperLyricsEnabled", false);
    w.lyricsStyle = s.getValue ("wallpaperLyricsStyle", "sweep");
    // The default above covers only a missing key; a key stored with an empty value gets here and
    // needs the same fallback.
    if (w.lyricsStyle.isEmpty())
        w.lyricsStyle = "sweep";
    w.baseColour = s.getValue ("wallpaperLyricsBaseColor", {});
    w.highlightColour = s.getValue ("wallpaperLyricsHighlightColor", {});
    // A stored NaN would pass a plain clamp.
    const double scale = s.getDoubleValue ("wallpaperLyricsFontScale", 1.0);
    // A stored 3.0 becomes 2.0 and 0.1 becomes 0.5, while NaN or infinity gives the neutral 1.0.
    w.fontScale = std::isfinite (scale) ? juce::jlimit (0.5, 2.0, scale) : 1.0;
    w.styleProps = s.getValue ("wallpaperLyricsStyleProps", "{}");
    juce::var parsed;
    juce::String error;
    // JUCE counts arrays as objects too: only a JSON object passes.
    if (! korvo::safeio::parseJson (w.styleProps, parsed, error, 32) || parsed.getDynamicObject() == nullptr)
        w.styleProps = "{}";
    w.enabled = s.getBoolValue ("wallpaperEnabled", false);
    w.hideIcons = s.getBoolValue ("wallpaperHideIcons", false);
    return w;
}

struct DesktopWallpaperManager::DisplayWatcher
{
    explicit DisplayWatcher (std::function<void()> f) : watcher (std::move (f)) {}
    PlatformUtils::DisplayChangeWatcher watcher;
};

// Defined here, below DisplayWatcher, because the owning pointer to it needs the complete type
// wherever it may have to be destroyed.
DesktopWallpaperManager::DesktopWallpaperManager() = default;

// The flag goes down first, so callbacks already queued find it false and leave the members alone.
// Switching off then joins the render thread and closes the windows while those members still
// exist, and the desktop icons come back last.
DesktopWallpaperManager::~DesktopWallpaperManager()
{
    *alive = false;
    setEnabled (false);
    restoreSystemStateForExit();
}

// While the wallpaper is off the type is just stored, and setEnabled builds from it later. While
// it is on, everything is torn down and rebuilt, which is why an unchanged type returns early.
void DesktopWallpaperManager::setWallpaperType (int type)
{
    type = juce::jlimit (0, 2, type);
    if (type == wallpaperType.load())
        return;
    if (! enabled)
    {
        wallpaperType = type;
        return;
    }
    // The render thread walks the entries, so it has to be joined before they are closed and may
    // start again only when the new ones are complete.
    stopRenderLoop();
    stopApplications();
    closeAllWallpapers();
    wallpaperType = type;
    // Spanning is only taken up when switching on: a type change builds one window per display.
    buildBaseLayer (false);
    startRenderLoop();
    refreshInputTargets();
}

// Switches the whole feature on or off. A call that changes nothing returns at once, so the
// destructor may switch off a wallpaper that was never on.
void DesktopWallpaperManager::setEnabled (bool shouldBeEnabled)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (shouldBeEnabled == enabled.load())
        return;
    if (! shouldBeEnabled)
    {
        // Joined first, since the steps below destroy the windows and entries the render thread
        // reads.
        stopRenderLoop();
        stopWatchingDisplays();
        if (inputForwarder != nullptr)
        {
            // The forwarder object is kept for the next switch-on, but with an empty target list
            // it holds no ids of windows about to be closed.
            inputForwarder->stop();
            inputForwarder->setTargets ({});
        }
        stopApplications();
        closeAllWallpapers();
        observers.reset();
        PlatformUtils::getSystemMonitor().stop();
        PlatformUtils::getSystemMonitor().setCallback ({});
        // Cleared last; from here on handleInput and the delayed display update return without
        // doing anything.
        enabled = false;
        return;
    }

    // The display list has to be filled before anything is built: windows, application areas and
    // the safe-area scripts all come from it.
    refreshMonitorList();
    auto flag = alive;
    // Both callbacks hop to the message thread before touching the manager. The flag is read after
    // the hop, because the manager may be destroyed while the call waits in the queue.
    observers = std::make_unique<WallpaperHelpers::SystemObservers> (
        [this, flag] (bool locked)
        {
            juce::MessageManager::callAsync ([this, flag, locked] { if (*flag) screenLocked = locked; });
        },
        [this, flag]
        {
            juce::MessageManager::callAsync ([this, flag] { if (*flag && enabled) displaysChanged(); });
        });
    watchDisplays();

    // This is the one place that passes on the span arrangement, giving a single window or
    // application for all displays together.
    buildBaseLayer (arrangement.load() == span);
    startRenderLoop();
    if (inputForwarder == nullptr)
        inputForwarder = std::make_unique<WallpaperHelpers::WallpaperInputForwarder> (
            [this, flag] (const WallpaperHelpers::WallpaperInputEvent& e) { if (*flag) handleInput (e); });
    // A failed start is logged and the wallpaper still comes up; it then just gets no mouse or
    // keyboard events.
    if (! inputForwarder->start())
        ErrorLogger::logTagged ("KorvoPlayer.Wallpaper", "no desktop input for the wallpaper (no XInput 2)");
    refreshInputTargets();
    // The system statistics, once a second while on (a first sample at once).
    auto& monitor = PlatformUtils::getSystemMonitor();
    // Each sample is turned into script text once, here, and the text is stored. The render thread
    // then gives the same text to every page instead of formatting it per window.
    monitor.setCallback ([this, flag] (const PlatformUtils::SystemSnapshot& s)
    {
        if (! *flag)
            return;
        WallpaperProtocol::SystemStats t;
        t.cpu = s.cpu, t.cpuTemp = s.cpuTemp, t.gpu = s.gpu, t.gpuTemp = s.gpuTemp, t.mem = s.mem;
        t.memTotal = (int) s.memTotal, t.memUsed = (int) s.memUsed, t.app = s.app, t.uptime = s.uptime, t.procs = s.procs;
        t.onBattery = s.onBattery, t.battery = s.battery, t.batteryW = s.batteryW, t.vram = (int) s.vram;
        t.vramTotal = (int) s.vramTotal, t.fan = s.fan, t.gpuPower = s.gpuPower, t.gpuPowerLimit = s.gpuPowerLimit;
        setSysStatsScript (WallpaperProtocol::sysStatsScript (t));
    });
    monitor.start (1000);
    // Set when everything is up. Calls the observers queued in the meantime run after this method
    // returns, so they already find it true.
    enabled = true;
}

// Type 1 tries the outside application first. If that cannot start, the method carries on and
// builds web windows, so a bad application path still leaves something on the desktop. The render
// thread must be stopped by the caller.
void DesktopWallpaperManager::buildBaseLayer (bool spanOnce)
{
    if (wallpaperType.load() == 1 && startApplications (spanOnce))
        return;
    if (spanOnce && ! monitors.empty())
    {
        createWallpaperForMonitor (monitors.front());
    }
    else
    {
        // The loop walks a copy, so a refresh of the monitor list while windows are being created
        // cannot invalidate the iteration.
        for (const auto& display : std::vector<MonitorInfo> (monitors))
            createWallpaperForMonitor (display);
    }
    // Each window was created with the bounds of its own display; this pass gives a spanning
    // window the joint area and records the final bounds in the entry.
    for (auto* entry : entries)
        positionWallpaper (entry);
}

// Gives the rectangle for an application window: the joint area when spanning, otherwise that of
// the display at this index. On a single display at scale 2, a logical 1280 x 720 comes back as
// 2560 x 1440.
juce::Rectangle<int> DesktopWallpaperManager::applicationArea (int displayIndex) const
{
    juce::Rectangle<int> area;
    if (arrangement.load() == span)
        area = spanArea;
    else if (juce::isPositiveAndBelow (displayIndex, (int) monitors.size()))
        area = monitors[(size_t) displayIndex].bounds;
    // The X server places windows in physical pixels.
    return juce::Desktop::getInstance().getDisplays().logicalToPhysical (area);
}

// Starts one application per display, or a single one when spanning, and succeeds only as a whole.
// A false result tells buildBaseLayer to fall back on web windows; an empty path or display list
// gives it without any message.
bool DesktopWallpaperManager::startApplications (bool spanOnce)
{
    const auto state = getState();
    if (state.appPath.isEmpty() || monitors.empty())
        return false;
    const auto command = WallpaperHelpers::applicationCommandFor (juce::File (state.appPath), state.appArgs);
    // An error from parsing the command keeps the loop from running at all, so it ends in the same
    // report as a failed start.
    juce::String error = command.error;
    const size_t count = spanOnce ? 1 : monitors.size();
    for (size_t i = 0; i < count && error.isEmpty(); ++i)
        if (auto app = WallpaperHelpers::WallpaperApplication::start (command, applicationArea (monitors[i].index), &error))
        {
            // The two lists run in parallel: applications[i] sits on display
            // applicationDisplays[i]. onDisplayChanged depends on that, so they have to grow and
            // shrink together.
            applications.push_back (std::move (app));
            applicationDisplays.push_back (monitors[i].index);
        }
    if (error.isNotEmpty())
    {
        // If the second of three displays fails, the application already running on the first is
        // ended too, so no half-covered desktop stays behind.
        stopApplications();
        ErrorLogger::logTagged ("KorvoPlayer.Wallpaper", "the wallpaper application cannot start: " + error);
        if (userNotifier)
            userNotifier (TRANS ("WallpaperApplicationCannotStart") + ": " + error);
        return false;
    }
    return true;
}

void DesktopWallpaperManager::stopApplications()
{
    applications.clear(); // each ends its process group
    applicationDisplays.clear();
}

void DesktopWallpaperManager::watchDisplays()
{
    auto flag = alive;
    displayWatcher = std::make_unique<DisplayWatcher> ([this, flag] { if (*flag) displaysChanged(); });
}

void DesktopWallpaperManager::stopWatchingDisplays()
{
    displayWatcher.reset();
}

// Collects a burst of display signals into one update. Signals at 0, 50 and 100 ms take
// generations 1, 2 and 3; when the delayed calls run, only generation 3 still matches, so the work
// is done once, at about 350 ms.
void DesktopWallpaperManager::displaysChanged()
{
    const int generation = ++displayGeneration;
    auto flag = alive;
    displayChangeCall.callAfter (250, [this, flag, generation] { if (*flag) onDisplayChanged (generation); });
}

void DesktopWallpaperManager::onDisplayChanged (int generation)
{
    // A newer signal has raised the counter, or the wallpaper was switched off during the delay;
    // either way this call is out of date.
    if (! enabled || generation != displayGeneration.load())
        return;
    refreshMonitorList();
    // No window comes or goes: a new display waits for the next switch-on, a vanished one's
    // window stays where it was.
    for (auto* entry : entries)
        positionWallpaper (entry);
    for (size_t i = 0; i < applications.size(); ++i)
        applications[i]->setArea (applicationArea (applicationDisplays[i]));
    refreshInputTargets();
}

// Has to follow every change to the set of windows, because the forwarder works from the ids given
// here and would otherwise keep those of closed windows.
void DesktopWallpaperManager::refreshInputTargets()
{
    if (inputForwarder == nullptr)
        return;
    std::vector<unsigned long> windows;
    for (auto* e : entries)
        if (e->component != nullptr && e->window != 0)
            windows.push_back (e->window);
    inputForwarder->setTargets (windows);
}

bool DesktopWallpaperManager::isForwardingInput() const
{
    return inputForwarder != nullptr && inputForwarder->isRunning();
}

// Finds the entry whose native window id matches the event and passes the event to its page. An
// event for a window that has since been closed matches none and is dropped.
void DesktopWallpaperManager::handleInput (const WallpaperHelpers::WallpaperInputEvent& e)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! enabled)
        return;
    for (auto* entry : entries)
    {
        auto* c = entry->component;
        // Closing sets the component to null and the window id to 0, so a detached entry is passed
        // over.
        if (c == nullptr || entry->window != e.window)
            continue;
        // The X server counts physical pixels, the windows logical ones.
        const auto p = juce::Desktop::getInstance().getDisplays().physicalToLogical (juce::Point<int> (e.x, e.y));
        using Kind = WallpaperHelpers::WallpaperInputEvent::Kind;
        switch (e.kind)
        {
            case Kind::move:   c->forwardMouseMove (p.x, p.y); break;
            case Kind::button: c->forwardMouseButton (p.x, p.y, e.down, e.right); break;
            case Kind::wheel:  c->forwardMouseWheel (p.x, p.y, e.deltaX, e.deltaY); break;
            case Kind::key:    c->forwardKeyboard (e.keyCode, e.down); break;
        }
        // Window ids are unique, so the search ends with the first match.
        return;
    }
}

// Rebuilds the display list, the joint area and the safe-area scripts together. An entry's index
// is also its position in the list, and code elsewhere relies on that when it looks up
// monitors[displayIndex].
void DesktopWallpaperManager::refreshMonitorList()
{
    // A displaySource, when set, takes the place of the real display list.
    const auto displays = displaySource ? displaySource() : juce::Desktop::getInstance().getDisplays().displays;
    monitors.clear();
    int left = 0, top = 0, right = 0, bottom = 0;
    for (int i = 0; i < displays.size(); ++i)
    {
        const auto& d = displays.getReference (i);
        MonitorInfo m;
        m.index = i;
        m.id = "macos_display_" + juce::String (i);
        m.name = "Display " + juce::String (i);
        m.bounds = d.totalArea;
        m.scale = d.scale > 0 ? d.scale : 1.0;
        m.isMain = d.isMain;
        // What a panel keeps of the display's top edge (the work area starts lower).
        m.topInset = juce::jmax (0, d.userArea.getY() - d.totalArea.getY());
        // The first display seeds the edges. Starting from zero instead would stretch the joint
        // area to the origin when all displays lie to one side of it.
        if (i == 0)
        {
            left = m.bounds.getX();
            top = m.bounds.getY();
            right = m.bounds.getRight();
            bottom = m.bounds.getBottom();
        }
        left = juce::jmin (left, m.bounds.getX());
        top = juce::jmin (top, m.bounds.getY());
        right = juce::jmax (right, m.bounds.getRight());
        bottom = juce::jmax (bottom, m.bounds.getBottom());
        monitors.push_back (m);
    }
    // Displays of 1920 x 1080 at x = 0 and 2560 x 1440 at x = 1920 give a joint area of 4480 x
    // 1440. With no displays the last known area stays.
    if (! monitors.empty())
        spanArea = { left, top, right - left, bottom - top };

    // The render thread reads this map through getSafeAreaScripts, so it is cleared and refilled
    // under one lock; a reader cannot see it half built.
    const std::lock_guard<std::mutex> held (safeAreaLock);
    safeAreaScripts.clear();
    for (const auto& m : monitors)
        safeAreaScripts[m.index] = WallpaperProtocol::safeAreaScript (juce::jmax (m.topInset, 0.0));
}

// Returns a copy, so the render thread can use it for a whole pass without holding the lock.
std::map<int, juce::String> DesktopWallpaperManager::getSafeAreaScripts() const
{
    const std::lock_guard<std::mutex> held (safeAreaLock);
    return safeAreaScripts;
}

namespace
{
// A "file:///" address whose folder exists is shown from that folder through our resource
// root; anything else is navigated to as it stands.
juce::String navigationUrlFor (const juce::String& url, juce::String& localFolder)
{
    if (url.startsWithIgnoreCase ("file:///"))
    {
        const auto path = juce::URL::removeEscapeChars (url.substring (8));
        const auto folder = juce::File ("/" + path.trimCharactersAtStart ("/")).getParentDirectory();
        if (folder.isDirectory())
        {
            localFolder = folder.getFullPathName();
            return korvo::WebBrowserComponent::getResourceProviderRoot();
        }
    }
    // localFolder is left as it was, which is how callers tell a web address or a missing folder
    // from a local page.
    return url;
}
} // namespace

// Builds one window: a hidden component is put on the desktop, its native window is marked as
// desktop level, the page is set up, and only then is it shown and entered in the list. Returns
// null, with nothing added, when there is no native window or it cannot be marked.
DesktopWallpaperManager::WallpaperEntry* DesktopWallpaperManager::createWallpaperForMonitor (const MonitorInfo& display)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto component = std::make_unique<WebWallpaperComponent>();
    const auto state = getState();
    // Type 2 shows the built-in media page whatever web page is stored.
    component->pageName = state.type == 2 ? juce::String ("media") : state.webPage;
    component->assetRootOverride = assetRootOverride;
    component->setVisible (false);
    component->setBounds (display.bounds);
    // No title bar, no task-bar entry, no keys; not "temporary": that is an override-redirect
    // window here, which no window manager would keep below the others.
    component->addToDesktop (juce::ComponentPeer::windowIgnoresKeyPresses);
    auto* peer = component->getPeer();
    const auto window = peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0ul;
    // Before mapping: the window manager reads the type and states when the window appears.
    if (window == 0 || ! PlatformUtils::makeDesktopLevelWindow (window))
    {
        // The component is still held by the unique_ptr, so this return also deletes it.
        component->removeFromDesktop();
        return nullptr;
    }

    juce::String startUrl;
    if (state.type == 2)
    {
        startUrl = korvo::WebBrowserComponent::getResourceProviderRoot();
    }
    else
    {
        juce::String folder;
        startUrl = navigationUrlFor (state.webUrl, folder);
        if (folder.isNotEmpty())
            component->localPageFolder = folder;
    }
    // With no address stored, the built-in page is served from the resource root.
    if (startUrl.isEmpty())
        startUrl = korvo::WebBrowserComponent::getResourceProviderRoot();
    if (! component->setupDone)
    {
        // The address is set before the view is set up, whether by the viewSetUp hook or by the
        // component itself.
        component->url = startUrl;
        if (viewSetUp)
            viewSetUp (*component);
        else
            component->setupWebView();
    }
    component->onPlayPause = onPlayPause;
    component->onNextTrack = onNextTrack;
    component->onPrevTrack = onPrevTrack;
    component->onPlayQueueIndex = onPlayQueueIndex;
    auto flag = alive;
    // The component may call back later, so the flag is checked before the manager is touched.
    component->onWallpaperProperties = [this, flag] (const juce::String& schema) { if (*flag) handleWallpaperProperties (schema); };
    component->setVisible (true);

    auto* entry = entries.add (new WallpaperEntry());
    entry->displayIndex = display.index;
    entry->type = state.type;
    // The entry now holds a plain pointer and the manager owns the component; closeAllWallpapers
    // is where it is deleted.
    entry->component = component.release();
    entry->window = window;
    entry->bounds = display.bounds;
    entry->volume = volumeLevel;
    // The render thread and the steps it posts go through this weak reference, which turns null
    // when the component is deleted before a step runs.
    entry->weak = entry->component;
    // Under the player's maximised window a wallpaper is not seen: its page is fed nothing then.
    PlatformUtils::watchWindowVisibility (window, [this, flag, window] (bool covered) { if (*flag) setWindowCovered (window, covered); });
    return entry;
}

// Reacts to a change from covered to visible and to nothing else. The exchange returns the former
// value, so a repeated "visible" report does not make the page load everything again.
void DesktopWallpaperManager::setWindowCovered (unsigned long window, bool covered)
{
    JUCE_ASSERT_MESSAGE_THREAD
    for (auto* e : entries)
        if (e->window == window && e->covered.exchange (covered) != covered && ! covered)
        {
            // Seen again: the page gets everything anew, the changes it missed included, at once.
            e->pushState = WebWallpaperPusher::PushState();
            // A render thread that sees no visible page sleeps up to 300 ms; the signal cuts that
            // short.
            wakeRender.signal();
        }
}

//==================================================================================================
// Render loop

void DesktopWallpaperManager::startRenderLoop()
{
    // Assigning to a std::thread that is still joinable ends the program, so an earlier loop is
    // joined first.
    stopRenderLoop();
    running = true;
    // stopRenderLoop has just signalled the event; left set, it would end the new loop's first
    // wait at once.
    wakeRender.reset();
    renderThread = std::thread ([this] { renderThreadFunc(); });
}

// Returns once the thread has ended, so callers may change the entries afterwards. May be called
// when no loop runs.
void DesktopWallpaperManager::stopRenderLoop()
{
    // Cleared before the signal: in the other order the thread could wake, still see true and go
    // back to sleep for up to a second while the join waits.
    running = false;
    wakeRender.signal();
    if (renderThread.joinable())
        renderThread.join();
}

void DesktopWallpaperManager::setTrackInfo (const juce::String& title, const juce::String& artist, const juce::String& album)
{
    const std::lock_guard<std::mutex> held (feedLock);
    trackTitle = title;
    trackArtist = artist;
    trackAlbum = album;
}

void DesktopWallpaperManager::setPlaybackFeed (double seconds, double length, const juce::String& audioScript)
{
    // These two are atomics and need no lock; the script text is a string, which must not be read
    // while it is being replaced.
    position = seconds;
    duration = length;
    const std::lock_guard<std::mutex> held (feedLock);
    audioText = audioScript;
}

void DesktopWallpaperManager::setLyricsText (const juce::String& lrc)
{
    {
        const std::lock_guard<std::mutex> held (feedLock);
        lyricsText = lrc;
    }
    // Raised after the text is stored. The other way round, a render pass could use up the flag
    // and push the old lyrics as the new ones.
    lyricsChanged = true;
}

void DesktopWallpaperManager::setAccentColours (juce::Colour c1, juce::Colour c2)
{
    const std::lock_guard<std::mutex> held (feedLock);
    accent1 = c1;
    accent2 = c2;
}

// The JSON and its eight cover files change under one lock, so a snapshot does not pair a new
// queue with old covers.
void DesktopWallpaperManager::setQueueSnapshot (const juce::String& json, const juce::File (&slots)[8])
{
    const std::lock_guard<std::mutex> held (feedLock);
    queueText = json;
    std::copy (std::begin (slots), std::end (slots), std::begin (queueCovers));
}

void DesktopWallpaperManager::setTrackMeta (const juce::String& json)
{
    const std::lock_guard<std::mutex> held (feedLock);
    trackMetaText = json;
}

void DesktopWallpaperManager::setPlayerState (const juce::String& json)
{
    const std::lock_guard<std::mutex> held (feedLock);
    playerStateText = json;
}

void DesktopWallpaperManager::setRadioState (int state)
{
    const std::lock_guard<std::mutex> held (feedLock);
    radioState = state;
}

void DesktopWallpaperManager::setSysStatsScript (const juce::String& script)
{
    const std::lock_guard<std::mutex> held (feedLock);
    sysStatsText = script;
}

juce::String DesktopWallpaperManager::getSysStatsScript() const
{
    const std::lock_guard<std::mutex> held (feedLock);
    return sysStatsText;
}

void DesktopWallpaperManager::setCoverFile (const juce::File& cover)
{
    const std::lock_guard<std::mutex> held (feedLock);
    coverFile = cover;
}

// Levels run from 0 to 100 and are clamped here, so 130 is kept as 100.
void DesktopWallpaperManager::applyVolume (float level)
{
    for (auto* e : entries)
        e->volume = juce::jlimit (0.0f, 100.0f, level);
}

// Gathers what is common to all pages for one pass; the safe-area script, which differs by
// display, is added per window later. The five arguments force their part to be sent again.
WebWallpaperPusher::PushSnapshot DesktopWallpaperManager::commonSnapshot (bool lyrics, bool style, bool colours, bool config, bool props)
{
    WebWallpaperPusher::PushSnapshot s;
    // Taken before feedLock, and the property state after it is released, so this method holds one
    // of these mutexes at a time and sets no lock order for others to follow.
    const auto state = getState();
    {
        const std::lock_guard<std::mutex> held (feedLock);
        s.title = trackTitle;
        s.artist = trackArtist;
        s.lyricsText = lyricsText;
        const auto put = [] (juce::Colour c, float (&out)[4])
        {
            out[0] = c.getFloatRed(), out[1] = c.getFloatGreen(), out[2] = c.getFloatBlue(), out[3] = c.getFloatAlpha();
        };
        put (accent1, s.colour1);
        put (accent2, s.colour2);
        s.isPlaying = playing.load();
        // When nothing plays the field stays empty, so the last audio script is not sent over and
        // over.
        if (s.isPlaying)
            s.audioScript = audioText;
        s.queueJson = queueText;
        std::copy (std::begin (queueCovers), std::end (queueCovers), std::begin (s.queueCoverFiles));
        s.trackMetaJson = trackMetaText;
        s.playerStateJson = playerStateText;
        s.radioState = radioState;
        s.sysStatsScript = sysStatsText;
        // The lambda holds its own copy of the file, so it can be called after the lock is gone
        // and does not see a later cover change.
        s.coverSource = [cover = coverFile] { return cover; };
    }
    s.lyricsStyle = state.lyricsStyle;
    s.lyricsBaseColor = state.baseColour;
    s.lyricsHighlightColor = state.highlightColour;
    // The empty object stands for "no style properties" and is passed on as an empty string.
    s.lyricsConfig = WallpaperProtocol::lyricsConfigJson (state.fontScale, state.styleProps == "{}" ? juce::String() : state.styleProps);
    s.position = position.load();
    s.duration = duration.load();
    s.forceLyrics = lyrics;
    s.forceLyricsStyle = style;
    s.forceLyricsColors = colours;
    s.forceLyricsConfig = config;
    s.forceSettings = props;
    // Property values go only to the page that reported them: the next page (perhaps a web
    // address) gets none of them until it reports its own.
    if (const auto reported = getPropertyState(); reported.propertiesUrl == state.webUrl)
        s.settingsJson = reported.propertyValuesJson;
    return s;
}

// Each pass settles pausing and ducking first, then pushes one snapshot to the visible pages,
// posts the checks that need the message thread, and sleeps for a time that depends on what is on
// show.
void DesktopWallpaperManager::renderThreadFunc()
{
    WallpaperPauseState pause;
    double lastGeometryCheck = 0;
    auto flag = alive;
    // Posts a step without waiting for it. Waiting would lock up: stopRenderLoop joins this thread
    // from the message thread, which could not run the step meanwhile.
    const auto post = [flag] (std::function<void()> step)
    {
        juce::MessageManager::callAsync ([flag, step] { if (*flag) step(); });
    };

    while (running)
    {
        const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
        // Built anew on each pass, so a changed rule takes effect without restarting the thread.
        const WallpaperPauseState::Rules rules { pauseOnLockScreen, pauseOnBattery, pauseOnPowerSaving, duckOnBattery, duckOnPowerSaving };
        const auto pass = pause.step (now, [this]
        {
            // A statusQuery, when set, replaces the three system checks altogether.
            if (statusQuery)
                return statusQuery();
            return WallpaperPauseState::Status { screenLocked.load() || WallpaperHelpers::isScreenLocked(),
                                                 WallpaperHelpers::isOnBatteryPower(), WallpaperHelpers::isPowerSaving() };
        }, rules);

        // The stored level is a fraction and applyVolume takes percent, so 0.2 becomes 20. It is
        // read now, while the posted step runs later.
        if (pass.duck == WallpaperPauseState::Duck::duck)
            post ([this, level = (float) duckedVolume.load() * 100.0f] { applyVolume (level); });
        else if (pass.duck == WallpaperPauseState::Duck::restore)
            post ([this] { volumeLevel = juce::jlimit (0.0f, 100.0f, volumeLevel); applyVolume (volumeLevel); });

        if (pass.enteredPause)
            post ([this, text = TRANS ("WallpaperPaused") + pass.reason] { if (onStatusMessage) onStatusMessage (text); });
        if (pass.paused)
        {
            // Nothing is pushed, measured or placed while paused.
            wakeRender.wait (1000);
            // Skips the flag exchanges below, so a lyrics or style change made during a pause is
            // still marked when the loop resumes.
            continue;
        }
        if (pass.leftPause)
            post ([this, text = TRANS ("WallpaperResumed")] { if (onStatusMessage) onStatusMessage (text); });

        const int type = wallpaperType.load();
        bool anyView = false;
        if (type == 0 || type == 2)
        {
            // exchange reads and clears in one step; a change that arrives just after it raises
            // the flag again and is handled in the next pass.
            const bool lyrics = lyricsChanged.exchange (false), style = lyricsStyleChanged.exchange (false),
                       colours = lyricsColoursChanged.exchange (false);
            // The single bar is needed: with a double one, a changed font scale would skip the
            // second exchange and leave its flag up for another forced push.
            const bool config = fontScaleChanged.exchange (false) | stylePropsChanged.exchange (false);
            const bool props = propertiesChanged.exchange (false);
            const auto snapshot = commonSnapshot (lyrics, style, colours, config, props);
            const auto scripts = getSafeAreaScripts();
            const auto media = getMediaPath();
            const bool checkGeometry = now - lastGeometryCheck >= 1.0;
            if (checkGeometry)
                lastGeometryCheck = now;

            std::vector<std::pair<juce::WeakReference<WebWallpaperComponent>, juce::Rectangle<int>>> geometry;
            {
                // Keeps positionWallpaper from changing an entry's bounds while they are read
                // here.
                const std::lock_guard<std::mutex> held (entriesLock);
                for (auto* e : entries)
                {
                    if (e->component == nullptr)
                        continue;
                    // A covered page misses this pass although the change flags are already used
                    // up; setWindowCovered makes up for it by clearing the page's push state.
                    if (! e->covered.load())
                    {
                        anyView = true;
                        auto s = snapshot;
                        const auto it = scripts.find (e->displayIndex);
                        s.safeAreaScript = it != scripts.end() ? it->second : juce::String();
                        WebWallpaperPusher::pushToEntry (e->weak, &e->pushState, s, pushCounter);
                    }
                    if (checkGeometry)
                        geometry.emplace_back (e->weak, e->bounds);
                    post ([this, weak = e->weak, media] { mediaStep (weak, media); });
                }
            }
            // Component bounds belong to the message thread, so the expected ones are copied here
            // and compared there. A window that something else moved is put back within about a
            // second.
            if (! geometry.empty())
                post ([geometry]
                {
                    for (const auto& [weak, expected] : geometry)
                        if (auto* c = weak.get(); c != nullptr && c->getBounds() != expected)
                        {
                            korvo::logLine ("[KorvoPlayer.Wallpaper] geometry drift: window " + c->getBounds().toString()
                                                        + ", expected " + expected.toString() + " - reasserting");
                            c->setBounds (expected);
                        }
                });
        }
        // About 30 passes a second while music plays and 6 or 7 when it does not. With an outside
        // application, or with every page covered, nothing needs frequent pushes and 300 ms is
        // enough.
        const int waitMs = type == 1 || ! anyView ? 300 : (playing.load() ? 33 : 150);
        wakeRender.wait (waitMs);
    }
}

// Runs on the message thread, posted once per window and pass. It gives the component its media
// file and tells the page the address when that has changed or the page has asked for it.
void DesktopWallpaperManager::mediaStep (const juce::WeakReference<WebWallpaperComponent>& weak, const juce::String& path)
{
    auto* c = weak.get();
    if (c == nullptr)
        return;
    // An empty or relative path gives an empty File; its address is then the empty string, which
    // is also pushed if the page had a file before.
    const juce::File file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    c->setMediaFile (file);
    const auto url = file.existsAsFile()
                         ? WallpaperProtocol::versionedUrl (korvo::WebBrowserComponent::getResourceProviderRoot(), "wallpaper_media", file)
                         : juce::String();
    for (auto* e : entries)
        if (e->component == c)
        {
            // The request is tested first so that it is cleared even when the address has changed
            // too; one push answers both.
            if (c->mediaPushRequested.exchange (false) || url != e->lastMediaUrl)
            {
                e->lastMediaUrl = url;
                if (c->canEvaluate())
                    c->evaluate (WallpaperProtocol::callGlobal ("__jucePushMedia", "\"" + url + "\""));
            }
            break;
        }
}

// Moves one window to the area its arrangement calls for and records that area as the one the
// geometry check expects. An entry whose display is gone keeps its place.
void DesktopWallpaperManager::positionWallpaper (WallpaperEntry* entry)
{
    if (entry == nullptr)
        return;
    juce::Rectangle<int> area;
    if (arrangement.load() == span)
        area = spanArea;
    else if (juce::isPositiveAndBelow (entry->displayIndex, (int) monitors.size()))
        area = monitors[(size_t) entry->displayIndex].bounds;
    else
        return;
    if (auto* c = entry->component)
        c->setBounds (area); // the top-level component's bounds are its window's frame
    // The render thread copies these bounds under the same lock.
    const std::lock_guard<std::mutex> held (entriesLock);
    entry->bounds = area;
}

// Detaches all components from their entries, then deletes them on the message thread. The render
// loop must be stopped before this is called, because the entries are cleared at the end.
void DesktopWallpaperManager::closeAllWallpapers()
{
    std::vector<WebWallpaperComponent*> components;
    for (auto* entry : entries)
        if (entry->component != nullptr)
        {
            components.push_back (entry->component);
            entry->component = nullptr;
            entry->window = 0;
        }
    // Captures the component pointers by value and nothing of the manager, so a posted close still
    // works after the manager has been destroyed.
    auto close = [components]
    {
        for (auto* c : components)
        {
            c->pageLoaded = false;
            c->loadFailed = false;
            c->setVisible (false);
            // The view goes before its window is taken off the desktop, and the component that
            // held both goes last.
            c->webView.reset();
            c->removeFromDesktop();
            delete c;
        }
    };
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        close();
    else
        juce::MessageManager::callAsync (close);
    entries.clear();
}

void DesktopWallpaperManager::setHideDesktopIcons (bool hide)
{
    if (hide == hideDesktopIcons.load())
        return;
    hideDesktopIcons = hide;
    WallpaperHelpers::setDesktopIconsHidden (hide);
    iconsHidden = hide;
}

// Brings the icons back only if this manager has hidden them, and a second call does nothing. The
// user's choice in hideDesktopIcons stays as it is.
void DesktopWallpaperManager::restoreSystemStateForExit()
{
    if (iconsHidden)
        WallpaperHelpers::restoreDesktopIcons();
    iconsHidden = false;
}

// Takes the lock itself, so it must not be called by code that already holds it. The strings are
// copied under one lock; the atomics are read one by one and may be from slightly different
// moments.
WallpaperStateSnapshot DesktopWallpaperManager::getState() const
{
    WallpaperStateSnapshot w;
    w.type = wallpaperType.load();
    w.arrangement = arrangement.load();
    w.lyricsEnabled = lyricsEnabled.load();
    w.enabled = enabled.load();
    w.hideIcons = hideDesktopIcons.load();
    const std::lock_guard<std::mutex> held (lock);
    w.webUrl = webUrl;
    w.webPage = webPage;
    w.appPath = appPath;
    w.appArgs = appArgs;
    w.mediaPath = mediaPath;
    w.lyricsStyle = lyricsStyle;
    w.baseColour = baseColour;
    w.highlightColour = highlightColour;
    w.fontScale = fontScale;
    w.styleProps = styleProps;
    return w;
}

// Loads everything first and switches on last, because building the windows reads the address,
// page and arrangement through getState. With wallpaperRestoreOnStartup off, nothing is read.
void DesktopWallpaperManager::restoreFromSettings (juce::PropertiesFile* settings)
{
    if (settings == nullptr || ! settings->getBoolValue ("wallpaperRestoreOnStartup", true))
        return;
    const auto w = WallpaperStateSnapshot::fromSettings (*settings);
    // Called outside the lock below: with the wallpaper on it rebuilds the windows, and that takes
    // the same lock in getState.
    setWallpaperType (w.type);
    arrangement = w.arrangement;
    lyricsEnabled = w.lyricsEnabled;
    {
        const std::lock_guard<std::mutex> held (lock);
        webUrl = w.webUrl;
        webPage = w.webPage;
        appPath = w.appPath;
        appArgs = w.appArgs;
        mediaPath = w.mediaPath;
        lyricsStyle = w.lyricsStyle;
        baseColour = w.baseColour;
        highlightColour = w.highlightColour;
        fontScale = w.fontScale;
        styleProps = w.styleProps;
    }
    // Marks the loaded values as changed, so the first render pass sends them in full.
    lyricsStyleChanged = true;
    lyricsColoursChanged = true;
    fontScaleChanged = true;
    stylePropsChanged = true;

    pauseOnBattery = settings->getBoolValue ("wpPauseBattery", false);
    pauseOnLockScreen = settings->getBoolValue ("wpPauseLockScreen", true);
    pauseOnRemoteDesktop = settings->getBoolValue ("wpPauseRemoteDesktop", true);
    pauseOnPowerSaving = settings->getBoolValue ("wpPausePowerSave", false);
    duckOnBattery = settings->getBoolValue ("wpDuckVolumeBattery", true);
    duckOnPowerSaving = settings->getBoolValue ("wpDuckVolumePowerSave", true);
    duckedVolume = settings->getDoubleValue ("wpDuckedVolume", 0.2);

    if (w.enabled)
    {
        setEnabled (true);
        // Icons are hidden only along with an enabled wallpaper; otherwise the desktop would be
        // left with neither.
        setHideDesktopIcons (w.hideIcons);
    }
}

// Stores the address and points the existing windows at it without rebuilding them. The media type
// just stores it, since its page does not depend on the address.
void DesktopWallpaperManager::setWebWallpaperUrl (const juce::String& url)
{
    {
        const std::lock_guard<std::mutex> held (lock);
        webUrl = url;
    }
    if (wallpaperType.load() == 2)
        return;
    juce::String folder;
    const auto navigation = navigationUrlFor (url, folder);
    for (auto* entry : entries)
    {
        auto* c = entry->component;
        if (c == nullptr)
            continue;
        if (folder.isNotEmpty() && juce::File (folder).isDirectory())
            c->localPageFolder = folder;
        c->url = navigation;
        // Clears what was counted for the old page, so its failures and reloads are not held
        // against the new one.
        c->pageLoaded = false;
        c->loadFailed = false;
        c->reloadAttempts = 0;
        c->processEnds = 0;
        if (c->webView != nullptr)
        {
            // A local page and a web address get different natives and resources: the view is
            // made again for the new address.
            c->webView.reset();
            c->setupDone = false;
            c->setupWebView();
        }
    }
    // The values reported for the old address no longer match the stored one and are not sent, so
    // whoever shows them has to refresh.
    if (onWallpaperPropertiesChanged)
        onWallpaperPropertiesChanged();
}

juce::String DesktopWallpaperManager::getWebPage() const
{
    const std::lock_guard<std::mutex> held (lock);
    return webPage;
}

void DesktopWallpaperManager::setWebPage (const juce::String& page)
{
    const std::lock_guard<std::mutex> held (lock);
    webPage = page;
}

juce::String DesktopWallpaperManager::getMediaPath() const
{
    const std::lock_guard<std::mutex> held (lock);
    return mediaPath;
}

void DesktopWallpaperManager::setMediaPath (const juce::String& path)
{
    const std::lock_guard<std::mutex> held (lock);
    mediaPath = path;
}

// Restarts the outside application when it is the one on show. An unchanged path returns early and
// leaves the running process alone.
void DesktopWallpaperManager::setApplicationPath (const juce::String& path)
{
    {
        const std::lock_guard<std::mutex> held (lock);
        if (path == appPath)
            return;
        appPath = path;
    }
    // The lock is released by now, which the rebuild needs: startApplications calls getState,
    // which takes it again.
    if (! enabled || wallpaperType.load() != 1)
        return;
    stopRenderLoop();
    stopApplications();
    closeAllWallpapers();
    buildBaseLayer (false);
    startRenderLoop();
    refreshInputTargets();
}

// Just stored: a running application keeps the arguments it was started with, and the new ones
// count at the next start.
void DesktopWallpaperManager::setApplicationArgs (const juce::String& args)
{
    const std::lock_guard<std::mutex> held (lock);
    appArgs = args;
}

void DesktopWallpaperManager::setLyricsStyle (const juce::String& styleId)
{
    const auto id = styleId.isEmpty() ? juce::String ("sweep") : styleId;
    const std::lock_guard<std::mutex> held (lock);
    if (id != lyricsStyle)
    {
        lyricsStyle = id;
        // Raised inside the lock together with the value, so a render pass that sees the flag also
        // reads the new style.
        lyricsStyleChanged = true;
    }
}

void DesktopWallpaperManager::setLyricsStyleProps (const juce::String& json)
{
    const std::lock_guard<std::mutex> held (lock);
    if (json != styleProps)
    {
        styleProps = json;
        stylePropsChanged = true;
    }
}

void DesktopWallpaperManager::setLyricsFontScale (double scale)
{
    // NaN would pass through the clamp and then fail the comparison below, so it is turned away
    // here; the current scale stays.
    if (! std::isfinite (scale))
        return;
    scale = juce::jlimit (0.5, 2.0, scale);
    const std::lock_guard<std::mutex> held (lock);
    // A difference such as 1.0 against 1.00005 is rounding, not a change, and causes no push.
    if (std::abs (scale - fontScale) > 0.0001)
    {
        fontScale = scale;
        fontScaleChanged = true;
    }
}

void DesktopWallpaperManager::setLyricsColours (const juce::String& base, const juce::String& highlight)
{
    const std::lock_guard<std::mutex> held (lock);
    if (base != baseColour || highlight != highlightColour)
    {
        baseColour = base;
        highlightColour = highlight;
        lyricsColoursChanged = true;
    }
}

// Writes a snapshot of the state and the pause and ducking rules, then saves the file if anything
// differs. The keys must stay the same as those read by fromSettings and restoreFromSettings.
void DesktopWallpaperManager::saveState (juce::PropertiesFile* settings) const
{
    if (settings == nullptr)
        return;
    const auto w = getState();
    settings->setValue ("wallpaperEnabled", w.enabled);
    settings->setValue ("wallpaperType", w.type);
    settings->setValue ("wallpaperArrangement", w.arrangement);
    settings->setValue ("wallpaperHideIcons", w.hideIcons);
    settings->setValue ("wallpaperWebUrl", w.webUrl);
    settings->setValue ("wallpaperWebPage", w.webPage);
    settings->setValue ("wallpaperAppPath", w.appPath);
    settings->setValue ("wallpaperAppArgs", w.appArgs);
    settings->setValue ("wallpaperMediaPath", w.mediaPath);
    settings->setValue ("wallpaperLyricsEnabled", w.lyricsEnabled);
    settings->setValue ("wallpaperLyricsStyle", w.lyricsStyle);
    settings->setValue ("wallpaperLyricsBaseColor", w.baseColour);
    settings->setValue ("wallpaperLyricsHighlightColor", w.highlightColour);
    settings->setValue ("wallpaperLyricsFontScale", w.fontScale);
    settings->setValue ("wallpaperLyricsStyleProps", w.styleProps);
    settings->setValue ("wpPauseBattery", pauseOnBattery.load());
    settings->setValue ("wpPauseLockScreen", pauseOnLockScreen.load());
    settings->setValue ("wpPauseRemoteDesktop", pauseOnRemoteDesktop.load());
    settings->setValue ("wpPausePowerSave", pauseOnPowerSaving.load());
    settings->setValue ("wpDuckVolumeBattery", duckOnBattery.load());
    settings->setValue ("wpDuckVolumePowerSave", duckOnPowerSaving.load());
    settings->setValue ("wpDuckedVolume", duckedVolume.load());
    settings->saveIfNeeded();
}

juce::File DesktopWallpaperManager::valuesFile() const
{
    return propertiesFile != juce::File() ? propertiesFile : WallpaperPropertyValues::valuesFile();
}

DesktopWallpaperManager::PropertyState DesktopWallpaperManager::getPropertyState() const
{
    const std::lock_guard<std::mutex> held (propertiesLock);
    return properties;
}

namespace
{
// Whatever the text holds, the result is an object: broken JSON and arrays give an empty one.
// Callers therefore use getDynamicObject() without a null check.
juce::var parseObjectOrEmpty (const juce::String& text)
{
    juce::var v;
    juce::String error;
    if (! korvo::safeio::parseJson (text, v, error) || v.getDynamicObject() == nullptr || v.isArray())
        return juce::var (new juce::DynamicObject());
    return v;
}
} // namespace

// Takes the property schema a page reports, lays the user's saved values over its defaults, and
// makes the result the current property state. Text that is not a JSON object, or yields no id,
// leaves the former state in place.
void DesktopWallpaperManager::handleWallpaperProperties (const juce::String& schemaText)
{
    // The page's text is parsed here and again at each rebuild of the settings panel.
    if (schemaText.getNumBytesAsUTF8() > schemaBytesAtMost)
    {
        korvo::logLine ("[Wallpaper] property schema ignored: " + juce::String ((juce::int64) schemaText.getNumBytesAsUTF8()) + " bytes");
        return;
    }
    juce::var schema;
    juce::String error;
    if (! korvo::safeio::parseJson (schemaText, schema, error) || schema.getDynamicObject() == nullptr || schema.isArray())
        return;
    // Kept with the values, so that commonSnapshot can tell whether they belong to the page now
    // set.
    const auto url = getState().webUrl;
    const auto id = WallpaperPropertyValues::wallpaperIdFor (schema, url);
    if (id.isEmpty())
        return;
    const auto file = valuesFile();
    const auto merged = WallpaperPropertyValues::mergeSavedValues (file, id, WallpaperPropertyValues::schemaDefaults (schema));
    {
        const std::lock_guard<std::mutex> held (propertiesLock);
        properties = { id, url, schemaText, juce::JSON::toString (merged, false) };
    }
    propertiesChanged = true;
    // Written after the lock is released, so the render thread does not wait on the disk when it
    // asks for the property state.
    WallpaperPropertyValues::saveWallpaperPropertiesEntry (file, id, merged);
    if (onWallpaperPropertiesChanged)
        onWallpaperPropertiesChanged();
}

// Changes one value in memory and has the page told, but writes nothing to disk; commitProperties
// does that. With {"speed":1} stored, key speed and value 2 give {"speed":2}.
void DesktopWallpaperManager::setPropertyValue (const juce::String& key, const juce::String& valueJson)
{
    if (key.isEmpty())
        return;
    {
        const std::lock_guard<std::mutex> held (propertiesLock);
        // No page has reported a schema yet, so there is nothing the value could belong to.
        if (properties.wallpaperId.isEmpty())
            return;
        auto values = parseObjectOrEmpty (properties.propertyValuesJson);
        juce::var value;
        juce::String error;
        // Text that does not parse leaves the former value standing.
        if (korvo::safeio::parseJsonValue (valueJson, value, error) && ! value.isVoid())
            values.getDynamicObject()->setProperty (key, value);
        properties.propertyValuesJson = juce::JSON::toString (values, false);
    }
    propertiesChanged = true;
}

// Copies the id and values under the lock and writes the file after it, so many quick calls to
// setPropertyValue can end in a single save.
void DesktopWallpaperManager::commitProperties()
{
    juce::String id;
    juce::var values;
    {
        const std::lock_guard<std::mutex> held (propertiesLock);
        id = properties.wallpaperId;
        values = parseObjectOrEmpty (properties.propertyValuesJson);
    }
    if (id.isNotEmpty())
        WallpaperPropertyValues::saveWallpaperPropertiesEntry (valuesFile(), id, values);
}

// Puts the defaults of the stored schema in place of all current values, saves them over the
// earlier ones and has the page and the listener told.
void DesktopWallpaperManager::resetProperties()
{
    juce::String id;
    juce::var values;
    {
        const std::lock_guard<std::mutex> held (propertiesLock);
        id = properties.wallpaperId;
        if (id.isEmpty())
            return;
        juce::var schema;
        juce::String error;
        // This text was stored only after it had parsed as an object, so the result is not checked
        // again.
        korvo::safeio::parseJson (properties.schemaJson, schema, error);
        values = WallpaperPropertyValues::schemaDefaults (schema);
        properties.propertyValuesJson = juce::JSON::toString (values, false);
    }
    propertiesChanged = true;
    WallpaperPropertyValues::saveWallpaperPropertiesEntry (valuesFile(), id, values);
    if (onWallpaperPropertiesChanged)
        onWallpaperPropertiesChanged();
}
