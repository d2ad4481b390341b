#pragma once

#include "KorvoPch.h"

#include "UI/WallpaperPauseState.h"
#include "Utils/DelayedCall.h"
#include "UI/WebWallpaperPusher.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

class WebWallpaperComponent;
namespace WallpaperHelpers { class SystemObservers; class WallpaperInputForwarder; struct WallpaperInputEvent; class WallpaperApplication; }

// The wallpaper settings as stored in the user settings.
struct WallpaperStateSnapshot
{
    int type = 0;        // 0 web page, 1 application, 2 image or video
    int arrangement = 0;
    juce::String webUrl, webPage { "audio_visualizer" }, appPath, appArgs, mediaPath;
    bool lyricsEnabled = false;
    juce::String lyricsStyle { "sweep" }, baseColour, highlightColour;
    double fontScale = 1.0;
    juce::String styleProps { "{}" };
    bool enabled = false, hideIcons = false;

    // Reads the stored keys, bringing out-of-range or unusable values back to what the player
    // can use (type 0..2, font scale 0.5..2, style properties a JSON object).
    static WallpaperStateSnapshot fromSettings (juce::PropertiesFile& settings);
};

// The desktop wallpaper: one desktop-level window per display (below every other window, never
// focused, clicks passing through to the desktop) holding the wallpaper page, and every
// wallpaper setting. Message thread.
class DesktopWallpaperManager
{
public:
    DesktopWallpaperManager();
    ~DesktopWallpaperManager();

    // Changes the base layer; the windows are built again while the wallpaper is on.
    void setWallpaperType (int type);
    // Builds the windows for the displays found now and starts the observers; off closes them.
    void setEnabled (bool shouldBeEnabled);
    // Hides or shows the file manager's desktop icons (Xfce; elsewhere nothing changes).
    void setHideDesktopIcons (bool hide);
    // Puts the user's desktop icons back before the process ends (the fast exit path).
    void restoreSystemStateForExit();
    // Stores the page address (a file: URL of a page's entry file or a web address) and loads
    // it in the open windows (not for the image or video type). The store applies an installed
    // wallpaper folder with setWallpaperType (0), setWebWallpaperUrl (file URL of
    // "dist/index.html" or "index.html"), setEnabled (true) and saveState.
    void setWebWallpaperUrl (const juce::String& url);
    // Writes every wallpaper setting and saves the file; nothing for a null file.
    void saveState (juce::PropertiesFile* settings) const;
    bool isEnabled() const noexcept { return enabled.load(); }

    // The start-up restore: the stored settings and the pause and ducking options, then the
    // switch when the wallpaper was on. Nothing without settings or when the restore is off.
    void restoreFromSettings (juce::PropertiesFile* settings);

    // Tells the user something about the wallpaper (a system notification in the player).
    std::function<void (const juce::String& text)> userNotifier;

    //==============================================================================================
    // Windows per display
    struct MonitorInfo
    {
        int index = 0;
        juce::String id, name;
        juce::Rectangle<int> bounds; // the display's whole area, logical pixels, top-left origin
        double scale = 1.0;
        bool isMain = false;
        double topInset = 0; // panels reserving the display's top edge
    };
    struct WallpaperEntry
    {
        int displayIndex = 0;
        int type = 0;
        WebWallpaperComponent* component = nullptr; // deleted by closeAllWallpapers
        unsigned long window = 0;                   // the component's X window
        juce::Rectangle<int> bounds;
        float volume = 100.0f;
        juce::String lastMediaUrl;
        WebWallpaperPusher::PushState pushState; // message thread
        // The X server finds the window fully covered: the loop pushes it nothing until it shows
        // again (written on the message thread).
        std::atomic<bool> covered { false };
        juce::WeakReference<WebWallpaperComponent> weak; // made on the message thread, copied by the loop
    };
    enum Arrangement { perMonitor = 0, span = 1, duplicate = 2 };

    void refreshMonitorList();
    // One window for the display (null when none could be made); callers place it after.
    WallpaperEntry* createWallpaperForMonitor (const MonitorInfo& display);
    void positionWallpaper (WallpaperEntry* entry);
    // Message thread: the window of an entry became fully covered or showed again.
    void setWindowCovered (unsigned long window, bool covered);
    // Closes every window; off the message thread the window work is posted there.
    void closeAllWallpapers();
    // The rebuild a display change schedules: only the last of a burst (its generation) runs.
    void onDisplayChanged (int generation);
    // Called when the displays changed (the X server's screen change); rebuilds after 250 ms.
    void displaysChanged();
    // Hands the current windows to the input forwarder (after they are made or placed).
    void refreshInputTargets();
    // One desktop pointer or key event for the entry whose window it names.
    void handleInput (const WallpaperHelpers::WallpaperInputEvent& event);
    bool isForwardingInput() const;

    const std::vector<MonitorInfo>& getMonitors() const noexcept { return monitors; }
    juce::Rectangle<int> getSpanArea() const noexcept { return spanArea; }
    const juce::OwnedArray<WallpaperEntry>& getEntries() const noexcept { return entries; }
    std::map<int, juce::String> getSafeAreaScripts() const;
    juce::String getWebPage() const;
    void setWebPage (const juce::String& page);
    juce::String getMediaPath() const;
    void setMediaPath (const juce::String& path);
    // The application wallpaper: an executable or a desktop entry, and the arguments added to its
    // command. A new path starts the application again while it is shown; new arguments are
    // taken up at its next start (they change with every keystroke in the settings window).
    void setApplicationPath (const juce::String& path);
    void setApplicationArgs (const juce::String& args);
    // The application's running copies: one per display, one across all when spanning. Empty
    // unless the type is the application and it could be started (the web windows show then).
    const std::vector<std::unique_ptr<WallpaperHelpers::WallpaperApplication>>& getApplications() const noexcept { return applications; }
    // Taken up when the windows are next made or placed; saved with the next saveState.
    void setArrangement (int value) noexcept { arrangement = value; }

    // The lyrics overlay's choices. Each is stored under the lock and flagged for the next push
    // only when it changes: an empty style is "sweep", the font scale is kept in 0.5..2 and a
    // change under 0.0001 is none.
    void setLyricsStyle (const juce::String& styleId);
    void setLyricsStyleProps (const juce::String& json);
    void setLyricsFontScale (double scale);
    void setLyricsColours (const juce::String& base, const juce::String& highlight);

    // The display list; tests give their own. Unset: the framework's display list.
    std::function<juce::Array<juce::Displays::Display>()> displaySource;
    // Asset root for the windows' pages; tests give their own tree.
    juce::File assetRootOverride;
    // Tests that only count what is pushed set each new window's view up themselves (unset: a
    // web view showing the page).
    std::function<void (WebWallpaperComponent&)> viewSetUp;
    float volumeLevel = 100.0f;
    std::function<void()> onPlayPause, onNextTrack, onPrevTrack;
    std::function<void (int)> onPlayQueueIndex;
    std::atomic<bool> screenLocked { false };

    //==============================================================================================
    // What the pages are fed (any thread; the render loop copies it once per pass)
    void setTrackInfo (const juce::String& title, const juce::String& artist, const juce::String& album);
    void setPlaybackFeed (double position, double duration, const juce::String& audioScript);
    void setPlaying (bool isPlaying) noexcept { playing = isPlaying; }
    void setLyricsText (const juce::String& lrc);
    void setAccentColours (juce::Colour c1, juce::Colour c2);
    // The bridge's texts, built on the message thread from the engine (the loop never reads it).
    void setQueueSnapshot (const juce::String& json, const juce::File (&coverSlots)[8]);
    void setTrackMeta (const juce::String& json);
    void setPlayerState (const juce::String& json);
    void setRadioState (int state);
    void setCoverFile (const juce::File& cover);
    void setSysStatsScript (const juce::String& script);
    juce::String getSysStatsScript() const;
    std::atomic<bool> lyricsChanged { true };
    std::atomic<long long> pushCounter { 0 };
    // The status the loop reads every 0.3 s; tests give their own. Unset: the system observers'.
    std::function<WallpaperPauseState::Status()> statusQuery;
    // Pause and resume messages (the main window shows them as notifications).
    std::function<void (const juce::String&)> onStatusMessage;
    bool isRenderLoopRunning() const noexcept { return running.load(); }

    std::atomic<int> wallpaperType { 0 }, arrangement { 0 };
    std::atomic<bool> lyricsEnabled { false }, hideDesktopIcons { false };
    // Pause and ducking options (the render loop reads them on its thread).
    std::atomic<bool> pauseOnBattery { false }, pauseOnLockScreen { true }, pauseOnRemoteDesktop { true }, pauseOnPowerSaving { false };
    std::atomic<bool> duckOnBattery { true }, duckOnPowerSaving { true };
    std::atomic<double> duckedVolume { 0.2 };

    // Texts read by other threads: copies are taken under the lock.
    WallpaperStateSnapshot getState() const;
    std::atomic<bool> lyricsStyleChanged { false }, lyricsColoursChanged { false }, fontScaleChanged { false },
        stylePropsChanged { false };

    // Page properties. The schema handler runs for each window's report (message thread);
    // the render loop copies the values under the properties lock.
    // A schema text longer than schemaBytesAtMost is ignored like a malformed one.
    void handleWallpaperProperties (const juce::String& schemaText);
    static constexpr size_t schemaBytesAtMost = 4 * 1024 * 1024;
    // The settings window's three property actions; nothing while no page reported a schema.
    void setPropertyValue (const juce::String& key, const juce::String& valueJson);
    void commitProperties();
    void resetProperties();
    struct PropertyState
    {
        juce::String wallpaperId, propertiesUrl, schemaJson, propertyValuesJson;
    };
    PropertyState getPropertyState() const;
    std::atomic<bool> propertiesChanged { false };
    std::function<void()> onWallpaperPropertiesChanged;
    // The values file; tests point it elsewhere.
    juce::File propertiesFile;

private:
    juce::File valuesFile() const;
    void startRenderLoop();
    void stopRenderLoop();
    void renderThreadFunc();
    WebWallpaperPusher::PushSnapshot commonSnapshot (bool lyrics, bool style, bool colours, bool config, bool properties);
    void applyVolume (float level);
    void mediaStep (const juce::WeakReference<WebWallpaperComponent>& view, const juce::String& mediaPath);

    std::thread renderThread;
    std::atomic<bool> running { false }, playing { false };
    juce::WaitableEvent wakeRender;
    std::atomic<double> position { 0 }, duration { 0 };
    mutable std::mutex feedLock; // track texts, audio script, lyrics text, colours
    juce::String trackTitle, trackArtist, trackAlbum, audioText, lyricsText;
    juce::Colour accent1 { juce::Colours::black }, accent2 { juce::Colours::black };
    juce::String queueText, trackMetaText, playerStateText, sysStatsText;
    juce::File queueCovers[8], coverFile;
    int radioState = 0;
    std::mutex entriesLock; // the entries' bounds, read by the loop
    bool iconsHidden = false;
    void watchDisplays();
    void stopWatchingDisplays();
    // The windows of the current type: the application's when it starts, else the web windows.
    void buildBaseLayer (bool spanOnce);
    bool startApplications (bool spanOnce);
    void stopApplications();
    juce::Rectangle<int> applicationArea (int displayIndex) const;
    std::vector<std::unique_ptr<WallpaperHelpers::WallpaperApplication>> applications;
    std::vector<int> applicationDisplays;

    std::vector<MonitorInfo> monitors;
    juce::Rectangle<int> spanArea;
    mutable std::mutex safeAreaLock;
    std::map<int, juce::String> safeAreaScripts;
    juce::OwnedArray<WallpaperEntry> entries;
    std::atomic<int> displayGeneration { 0 };
    DelayedCall displayChangeCall;
    std::unique_ptr<WallpaperHelpers::SystemObservers> observers;
    std::unique_ptr<WallpaperHelpers::WallpaperInputForwarder> inputForwarder;
    struct DisplayWatcher;
    std::unique_ptr<DisplayWatcher> displayWatcher;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    mutable std::mutex propertiesLock;
    PropertyState properties;

    mutable std::mutex lock;
    juce::String webUrl, webPage { "audio_visualizer" }, appPath, appArgs, mediaPath;
    juce::String lyricsStyle { "sweep" }, baseColour, highlightColour, styleProps { "{}" };
    double fontScale = 1.0;
    std::atomic<bool> enabled { false };
};
