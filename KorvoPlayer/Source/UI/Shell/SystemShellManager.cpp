/*
 * Runs everything the player shows or asks of the desktop around its main window: tray icon, mini
 * and notch players, exclusive-mode badge, keep-awake, display and colour scheme watchers, and the
 * search reindex. It reaches the rest of the program through the Host, and tests the Host's
 * callbacks before calling them. Hiding the window depends on setupSystemTrayIcon having produced
 * a usable icon; until then hideToTray refuses. Both small players are registered on the playback
 * bus by raw pointer, so they must leave the bus before they are destroyed. Pausing child timers
 * and restoring them share one saved list, and showFromTray does the restoring.
 */
#include "UI/Shell/SystemShellManager.h"
#include "UI/ContextMenuManager.h"
#include "Platform/Bridges/IntentsBridge.h"
#include "Platform/SearchIndex.h"
#include "Utils/LogLine.h"
#include "Library/MusicLibrary.h"
#include "UI/PlaybackBus.h"
#include "UI/MiniPlayerWindow.h"
#include "UI/NotchMiniPlayerWindow.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/WindowGeometry.h"
#include "Platform/PlatformUtils.h"
#include "Utils/AssetsManager.h"
#include "Utils/SharedSettings.h"

namespace
{
using korvo::logLine;

// The framework's XEmbed tray icon: left button = click, any other = menu request.
class TrayIconComponent : public juce::SystemTrayIconComponent
{
public:
    std::function<void()> onClick, onMenu;

    void mouseDown (const juce::MouseEvent& e) override
    {
        // A press that also carries the popup-menu modifier counts as a menu request, so left and
        // right held together open the menu.
        if (e.mods.isLeftButtonDown() && ! e.mods.isPopupMenu())
        {
            if (onClick)
                onClick();
        }
        else if (onMenu)
            onMenu();
    }
};
} // namespace

// The device handler is made from the engine before the host is moved in.
SystemShellManager::SystemShellManager (Host h) : outputDevices (h.engine), host (std::move (h)) {}
SystemShellManager::~SystemShellManager()
{
    // The bus outlives this manager inside the main component; nothing is stored here.
    auto& bus = host.bus;
    // The bus was handed raw pointers, so each player is taken off it while the object still
    // exists.
    if (miniPlayer != nullptr)
        bus.remove (miniPlayer.get());
    if (notchMiniPlayer != nullptr)
        bus.remove (notchMiniPlayer.get());
    // The badge's topOffset callback reads notchMiniPlayer, so the badge is dropped before the
    // notch player.
    notchExclusiveBadge.reset();
    notchMiniPlayer.reset();
    miniPlayer.reset();
}

bool SystemShellManager::readMinimizeToTray (const juce::String& storedText)
{
    // A missing or blank setting means on. Any other text is read as an integer: "1" gives true,
    // "0" gives false, and a word such as "true" also gives false because it parses as 0.
    if (storedText.trim().isEmpty())
        return true;
    return storedText.getIntValue() != 0;
}

void SystemShellManager::loadTrayPreferences()
{
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        // The empty default lets a missing key reach readMinimizeToTray as blank text, which it
        // turns into true.
        minimizeToTray = readMinimizeToTray (settings->getValue ("minimizeToTray", {}));
        // Goes through the setter so that a stored "on" is applied at once. A stored "off" equals
        // the initial state and returns early without writing settings.
        updateKeepScreenOnState (settings->getBoolValue ("keepScreenOn", false));
        // Must be read before the notch player is made, since toggleNotchMiniPlayer passes this
        // value to the new window.
        notchLyricsShown = settings->getBoolValue ("lyricsShowMiniPlayer", false);
        // The null test matters because the call is a toggle: with a notch player already open it
        // would close it and store the setting as false.
        if (settings->getBoolValue ("notchMiniPlayerEnabled", false) && notchMiniPlayer == nullptr)
            toggleNotchMiniPlayer();
    }
    else
    {
        minimizeToTray = true;
        updateKeepScreenOnState (false);
    }
    setUpExclusiveBadge();
}

void SystemShellManager::setUpExclusiveBadge()
{
    notchExclusiveBadge = std::make_unique<NotchExclusiveBadge>();
    // The badge asks this again whenever it checks itself, so a changed device or profile needs no
    // new wiring. An empty device id or a device without a profile counts as not exclusive.
    notchExclusiveBadge->shouldShow = [this]
    {
        // Not before the device is open: its profile's application refreshes the badge.
        if (host.engine.isWaitingForOutputDevice())
            return false;
        const auto id = host.engine.getCurrentOutputDeviceId();
        const auto* profile = id.isEmpty() ? nullptr : host.engine.outputProfiles.getProfile (id);
        return profile != nullptr && profile->exclusiveMode;
    };
    // The badge sits at 44, or at 112 while the notch player shows its lyrics, so that it lies
    // lower when they are visible.
    notchExclusiveBadge->topOffset = [this] { return notchMiniPlayer != nullptr && notchMiniPlayer->lyricsVisible ? 112 : 44; };
    notchExclusiveBadge->enable();

    // Exclusive mode and device profile changes show at once, not only on the badge's next tick.
    auto previous = outputDevices.refreshExclusiveDisplays;
    // The hook already installed is kept and runs first; replacing it outright would silence
    // whatever outputDevices refreshed before.
    outputDevices.refreshExclusiveDisplays = [this, previous]
    {
        if (previous)
            previous();
        // The destructor drops the badge while outputDevices still exists, so the hook has to cope
        // with a null badge.
        if (notchExclusiveBadge != nullptr)
            notchExclusiveBadge->refresh();
    };
}

//==================================================================================================
bool SystemShellManager::isMiniPlayerVisible() const
{
    return miniPlayer != nullptr && miniPlayer->isVisible();
}

// Differs from closing through toggleMiniPlayer in that the main window is not brought back, which
// would make it flash up during a quit. The settings pointer is passed on to hide, which stores
// the place and layout.
void SystemShellManager::saveMiniPlayerForExit (juce::PropertiesFile* settings)
{
    if (miniPlayer == nullptr)
        return;
    host.bus.remove (miniPlayer.get());
    miniPlayer->hide (settings);
    miniPlayer.reset();
}

// Visible means close and return to the main window; otherwise the player is made if needed,
// filled, and shown in place of the main window.
void SystemShellManager::toggleMiniPlayer()
{
    auto& bus = host.bus;
    auto& engine = host.engine;
    auto* settings = SharedSettings::getAppProperties().getUserSettings();

    if (isMiniPlayerVisible())
    {
        // Leaves the bus first, so no playback event reaches a window that is being hidden and
        // deleted.
        bus.remove (miniPlayer.get());
        miniPlayer->hide (settings);
        miniPlayer.reset();
        // Opening hid the main window, so closing has to show it again; this also resumes any
        // paused child timers.
        showFromTray();
        return;
    }

    // A player that exists but is hidden is reused with its hooks and bus registration, so it is
    // never added to the bus twice.
    if (miniPlayer == nullptr)
    {
        miniPlayer = std::make_unique<MiniPlayerWindow>();
        miniPlayer->engine = &engine;
        // The player gets the address of the engine's lyrics, not a snapshot, so the engine has to
        // outlive it.
        miniPlayer->setLyricsData (&engine.currentLyrics);
        const auto path = engine.currentFile.filePath;
        // With no track loaded the path is empty and the library is not asked at all; the heart
        // simply starts as off.
        miniPlayer->onFavoriteStateChanged (path, path.isNotEmpty() && host.library.isFavorite (path));
        // Deferred: the window is deleted inside this call and its button is still in its click.
        miniPlayer->onClose = [this] { juce::MessageManager::callAsync ([safe = juce::WeakReference<SystemShellManager> (this)]
                                                                       { if (safe != nullptr) safe->toggleMiniPlayer(); }); };
        // The host's own search is preferred; without one the engine searches directly and no
        // completion callback is passed.
        miniPlayer->onLyricsSearch = [this] (const MusicFile& track)
        {
            if (host.searchLyrics)
                host.searchLyrics (track);
            else
                host.engine.searchAndDownloadLyrics (track, nullptr);
        };
        bus.add (miniPlayer.get());
    }

    // Title, cover and lyric line are filled in before the window is shown, so it does not open
    // with old content.
    updateMiniPlayerDisplay();
    // The mini player is the way back, so the window hides even without a tray icon.
    if (auto* window = host.mainWindow ? host.mainWindow() : nullptr; ! hideToTray() && window != nullptr)
        window->setVisible (false);
    // Comes after the main window has been hidden; show receives the settings so it can restore
    // the stored place and layout.
    miniPlayer->show (settings);
}

void SystemShellManager::updateMiniPlayerDisplay()
{
    if (miniPlayer == nullptr)
        return;
    auto& engine = host.engine;
    const MusicFile track = engine.currentFile;

    if (track.title.isNotEmpty())
        miniPlayer->setTitle (track.title);
    else
        miniPlayer->setTitle (TRANS ("Korvo Player"));
    // The artist is blanked only when there is neither a title nor a path, meaning no track. A
    // file without a title still shows its artist, under the player's own name as title.
    miniPlayer->setArtist (track.title.isEmpty() && track.filePath.isEmpty() ? juce::String() : track.artist);
    updateMiniPlayerCover();

    // The line at the player's own lead, asked without moving the engine's active entry.
    const auto& lyrics = engine.currentLyrics;
    juce::String line;
    if (lyrics.entries.isEmpty())
    {
        line = "No Lyrics";
        miniPlayer->setLyricLine (line);
    }
    else
    {
        // The engine's position and the lead time are both given to indexAt, which picks the
        // entry; the resulting text is then read back from the player so both show the same line.
        miniPlayer->updateLyricsFromEntry (lyrics.indexAt (engine.getAccuratePlaybackPosition(), MiniPlayerWindow::lyricsLeadSeconds));
        line = miniPlayer->getLyricLine();
    }
    // The engine is told the same text the player shows, including the "No Lyrics" placeholder.
    engine.notifyCurrentLyricsTextChanged (line);
    miniPlayer->openLyricArea();
}

void SystemShellManager::updateMiniPlayerCover()
{
    if (miniPlayer == nullptr)
        return;
    auto& engine = host.engine;
    // The high-resolution cover wins, then the ordinary album art, and last the bundled music
    // note. Setting an image on every call replaces the previous track's cover.
    auto cover = engine.getHighResCover().isValid() ? engine.getHighResCover() : engine.getCurrentAlbumArt();
    if (! cover.isValid())
        cover = AssetsManager::getInstance().loadIcon ("AppIcon/music_note.png");
    miniPlayer->setCoverImage (cover);
}

void SystemShellManager::keepMiniPlayerOnScreen()
{
    if (! isMiniPlayerVisible())
        return;
    const auto place = MiniPlayerPlacement::keepOnScreen (miniPlayer->getBounds(), MiniPlayerPlacement::currentScreens());
    // Only the position is changed, never the size, and a player that is already well placed is
    // not touched.
    if (place != miniPlayer->getPosition())
        miniPlayer->setTopLeftPosition (place);
}

// Whether the object exists is the on/off state. Switching either way writes
// "notchMiniPlayerEnabled", while the destructor writes nothing, so a notch player open at quit
// comes back at the next start.
void SystemShellManager::toggleNotchMiniPlayer()
{
    auto& bus = host.bus;
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    if (notchMiniPlayer != nullptr)
    {
        // Off the bus first, then disabled, then deleted, so that no playback event arrives
        // halfway through.
        bus.remove (notchMiniPlayer.get());
        notchMiniPlayer->disable();
        notchMiniPlayer.reset();
        if (settings != nullptr)
        {
            settings->setValue ("notchMiniPlayerEnabled", false);
            settings->saveIfNeeded();
        }
        return;
    }

    auto& engine = host.engine;
    notchMiniPlayer = std::make_unique<NotchMiniPlayerWindow>();
    notchMiniPlayer->engine = &engine;
    notchMiniPlayer->lyricsData = &engine.currentLyrics;
    // Set before enable, so the window appears with the right lyric state from the start.
    notchMiniPlayer->setShowLyrics (notchLyricsShown);
    bus.add (notchMiniPlayer.get());
    notchMiniPlayer->enable();
    if (settings != nullptr)
    {
        settings->setValue ("notchMiniPlayerEnabled", true);
        settings->saveIfNeeded();
    }
}

void SystemShellManager::setNotchLyricsShown (bool shown)
{
    // Remembered even while no notch player exists, so the next one starts with it. The stored
    // setting is not written here.
    notchLyricsShown = shown;
    if (notchMiniPlayer != nullptr)
        notchMiniPlayer->setShowLyrics (shown);
}

juce::Image SystemShellManager::makeTrayIconImage()
{
    // A transparent 60 by 60 image holds a 52 by 52 note with 4 pixels free on each side (4 + 52 +
    // 4 = 60). If the icon cannot be made, the image stays fully transparent.
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    juce::Graphics g (image);
    if (auto note = SvgIcons::createMusicNoteIcon (52.0f, juce::Colours::white, 255))
        note->drawWithin (g, { 4.0f, 4.0f, 52.0f, 52.0f }, juce::RectanglePlacement::centred, 1.0f);
    return image;
}

void SystemShellManager::setupSystemTrayIcon()
{
    logLine ("[Tray] setupSystemTrayIcon() called");
    // This image is only reported in the log; the tray gets the drawn note from makeTrayIconImage.
    const auto& icon64 = AssetsManager::getInstance().icon64;
    logLine ("[Tray] getIcon64 valid=" + juce::String (icon64.isValid() ? "true" : "false") + " "
             + juce::String (icon64.getWidth()) + "x" + juce::String (icon64.getHeight()));

    const auto image = makeTrayIconImage();
    statusItem = std::make_unique<StatusNotifierItem>();
    statusItem->onActivate = [this] { handleTrayClick(); };
    statusItem->onContextMenu = [this] (int x, int y) { handleTrayMenuRequestAt ({ x, y }); };
    // The callback reports whether the desktop took the item. A success removes an XEmbed icon
    // made earlier, and a failure makes one only if none exists, so repeated reports never leave
    // two.
    statusItem->start (image, "KorvoPlayer", [this, image] (bool registered)
    {
        if (registered)
            trayIcon.reset(); // the desktop shows the item: one icon is enough
        else if (trayIcon == nullptr)
            createXEmbedTrayIcon (image);
    });
}

void SystemShellManager::createXEmbedTrayIcon (const juce::Image& image)
{
    if (! PlatformUtils::hasXEmbedSystemTray())
    {
        logLine ("[Tray] no StatusNotifierWatcher and no X system tray: the window cannot hide to the tray");
        return;
    }
    // Set up through the concrete type, because trayIcon is a plain Component pointer that offers
    // neither the icon calls nor the two hooks.
    auto icon = std::make_unique<TrayIconComponent>();
    icon->setIconImage (image, image);
    icon->setIconTooltip ("KorvoPlayer");
    icon->setVisible (true);
    icon->onClick = [this] { handleTrayClick(); };
    icon->onMenu = [this] { handleTrayMenuRequest(); };
    trayIcon = std::move (icon);
    logLine ("[Tray] SystemTrayIconComponent created");
}

void SystemShellManager::handleTrayClick()
{
    // Without a main window the click goes to showFromTray. When hideToTray refuses, the window
    // simply stays as it is.
    if (auto* window = host.mainWindow ? host.mainWindow() : nullptr; window != nullptr && window->isVisible())
        hideToTray();
    else
        showFromTray();
}

void SystemShellManager::handleTrayMenuRequest()
{
    // The XEmbed icon's hook carries no coordinates, so the popup opens at the main pointer,
    // rounded to whole pixels.
    handleTrayMenuRequestAt (juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt());
}

void SystemShellManager::handleTrayMenuRequestAt (juce::Point<int> screenPosition)
{
    auto* menus = host.menus ? host.menus() : nullptr;
    if (menus == nullptr)
        return;
    auto& engine = host.engine;
    // Either source counts as playing, so the popup reflects playback that does not run through
    // the engine's own flag.
    const bool playing = engine.isPlaying.load() || engine.appleMusicIsPlaying.load();
    menus->showTrayMenu (engine.currentIndex.load(), engine.currentFile, playing, screenPosition);
}

void SystemShellManager::updateKeepScreenOnState (bool enabled)
{
    // An unchanged choice neither touches the desktop request nor rewrites the settings.
    if (enabled == keepScreenOn)
        return;
    keepScreenOn = enabled;
    // Applied before saving, so the choice takes effect even when there is no settings file.
    applyKeepAwake();
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        settings->setValue ("keepScreenOn", enabled);
        settings->saveIfNeeded();
    }
}

// Works out the request afresh from the choice and the current playback flags, so callers need not
// pair a hold with a release. With the choice on, pausing clears the playing flag and the next
// call lets the screen sleep, unless the page fallback is active.
void SystemShellManager::applyKeepAwake()
{
    auto& engine = host.engine;
    // The engine's playing flag covers the transport and a network stream alike.
    screenSaver.setInhibited (keepScreenOn && (engine.isPlaying.load() || engine.pageFallbackActive.load()));
}

void SystemShellManager::followDesktopColourScheme()
{
    juce::Component::SafePointer<juce::Component> window (&host.window);
    // Holds a weak pointer and a copy of the host's callback instead of this manager. The new
    // scheme itself is not passed on; the receiver has to ask for it.
    colourScheme.start ([window, changed = host.colourSchemeChanged] (PlatformUtils::PortalColourScheme::Scheme)
    {
        if (window != nullptr && changed)
            changed();
    });
}

juce::String SystemShellManager::displaySignatureFor (std::optional<juce::Rectangle<int>> area)
{
    // An area that is absent or smaller than 640 by 480 gives an empty signature instead of
    // describing a display in transition; 1920 by 400, for example, gives an empty one.
    if (! area.has_value() || area->getWidth() < 640 || area->getHeight() < 480)
        return {};
    return PlatformUtils::getDisplaySignature();
}

void SystemShellManager::installDisplayWatchers()
{
    scaleFactorNotifier = std::make_unique<juce::NativeScaleFactorNotifier> (&host.window, [this] (float scale)
    {
        logLine ("[MainComponent] NativeScaleFactorNotifier: scale factor changed to " + juce::String (scale));
        if (host.applyMainWindowSize)
            host.applyMainWindowSize();
    });
    // Recorded before the repeating check starts, so a baseline exists when it first runs.
    lastDisplaySignature = displaySignatureFor (WindowGeometry::primaryDisplayUserArea());
    if (host.startDisplayCheck)
        host.startDisplayCheck();
}

bool SystemShellManager::hasUsableTrayIcon() const
{
    // A registered item is enough by itself. An embedded icon must also be on the desktop and at
    // least 16 pixels each way, so one of 1 by 24 does not count.
    if (statusItem != nullptr && statusItem->isRegistered())
        return true;
    return trayIcon != nullptr && trayIcon->isOnDesktop() && isUsableEmbeddedIconSize (trayIcon->getScreenBounds());
}

void SystemShellManager::hideToTrayOrMinimise()
{
    if (hideToTray())
        return;
    logLine ("[Tray] no usable tray icon: the window is minimised instead of hidden");
    if (auto* window = host.mainWindow ? host.mainWindow() : nullptr)
        window->setMinimised (true);
}

bool SystemShellManager::hideToTray()
{
    // The test comes before anything is changed, so false means the window was left alone. True
    // means an icon is usable, even if there was no window to hide.
    if (! hasUsableTrayIcon())
        return false;
    if (auto* window = host.mainWindow ? host.mainWindow() : nullptr)
        window->setVisible (false);
    return true;
}

void SystemShellManager::showFromTray()
{
    if (auto* w = host.mainWindow ? host.mainWindow() : nullptr)
    {
        // A minimised window stays iconic through setVisible and a raise on some desktops.
        if (w->isMinimised())
            w->setMinimised (false);
        w->setVisible (true);
        w->toFront (true);
    }
    // Runs even without a main window, so paused timers do not stay stopped.
    restoreAllChildComponentTimers();
}

void SystemShellManager::restoreAllChildComponentTimers()
{
    if (! childTimersPaused)
        return;

    // Components deleted in the meantime read as null through their weak reference and are
    // skipped, as are timers that were not running when paused.
    for (auto& s : savedTimerStates)
        if (auto* c = s.component.get())
            if (s.wasRunning && s.intervalMs > 0)
                if (auto* t = dynamic_cast<juce::Timer*> (c))
                    t->startTimer (s.intervalMs);

    savedTimerStates.clear();
    childTimersPaused = false;
}

void SystemShellManager::collectTimedComponents (juce::Component* root, std::vector<juce::Component*>& out)
{
    if (root == nullptr)
        return;
    // The root itself is collected too when it is a timer, before its children are searched at
    // every depth.
    if (dynamic_cast<juce::Timer*> (root) != nullptr)
        out.push_back (root);
    for (auto* child : root->getChildren())
        collectTimedComponents (child, out);
}

void SystemShellManager::pauseChildTimers (juce::Component* root)
{
    // The list starts afresh, so each pause needs a restore before the next one; pausing again
    // would record the already stopped timers as not running.
    savedTimerStates.clear();
    std::vector<juce::Component*> timed;
    collectTimedComponents (root, timed);
    for (auto* c : timed)
        if (auto* t = dynamic_cast<juce::Timer*> (c))
        {
            // The interval has to be read before stopTimer, which sets it to 0. An interval of 0
            // is also how a timer that was not running is recognised.
            savedTimerStates.push_back ({ c, t->getTimerInterval() > 0, t->getTimerInterval() });
            t->stopTimer();
        }
    childTimersPaused = true;
}

void SystemShellManager::reindexSpotlight()
{
    juce::Component::SafePointer<juce::Component> window (&host.window);
    // The worker carries the library's address but uses it only inside message-thread calls, after
    // checking that the window still exists.
    juce::Thread::launch ([window, library = &host.library]
    {
        // The index is emptied first, so tracks that have left the library do not linger in it.
        TBClearSpotlightIndex();
        // The window is only looked at on the message thread.
        int total = 0;
        korvo::intents::callOnMessageThreadAndWait ([&]
        {
            // If the window is gone the total stays 0, the loop is skipped and the run is reported
            // with nothing handed over.
            if (window != nullptr)
                total = library->getStats().trackCount;
        });
        int offset = 0, batches = 0, handed = 0;
        while (offset < total)
        {
            juce::String text;
            int count = 0;
            const bool ran = korvo::intents::callOnMessageThreadAndWait ([&]
            {
                if (window == nullptr)
                    return;
                // The last batch is cut to what remains: 1200 tracks are read at offsets 0, 500
                // and 1000, with 200 in the third.
                const auto tracks = library->getAllMusicTracks (offset, juce::jmin (reindexBatchSize, total - offset));
                juce::Array<juce::var> list;
                for (const auto& t : tracks)
                    list.add (korvo::intents::trackToVar (t));
                count = list.size();
                text = juce::JSON::toString (juce::var (list));
            });
            // Stops when the call did not run, when the window had gone (text still empty), or
            // when the library returned no tracks, for instance because it shrank meanwhile.
            if (! ran || text.isEmpty() || text == "[]")
                break;
            TBIndexTracksInSpotlight (text.toRawUTF8());
            ++batches;
            handed += count;
            // Moves on by the full batch size, not by the number received, while the handed total
            // counts the tracks actually sent.
            offset += reindexBatchSize;
        }
        // Reached after an early stop as well, so the figures tell how far the run got.
        korvo::searchindex::reportDone (handed, batches);
    });
}
