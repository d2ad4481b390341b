#pragma once

#include "NowPlayingFollower.h"
#include "TimelineScheduler.h"
#include "WidgetControls.h"
#include "WidgetSettings.h"
#include "WidgetViews.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace glimpsel
{
// One widget: asks for timelines on a worker, shows each entry from its date on, runs the
// buttons' and the menu's intents on a worker, follows the player's pushes, and keeps its
// family, options and place in its settings file. Message thread only.
class WidgetHost : public juce::Component, private juce::Timer
{
public:
    struct Setup
    {
        juce::String name = "main";
        bool preview = false;       // the sample entry, nothing asked of the player
        bool followPlayer = true;   // the now-playing WebSocket
        std::function<void (const juce::String& url)> opener; // default: xdg-open
        Clock clock = systemNow;
        juce::File settingsFile;    // default: WidgetSettings::fileFor (name)
    };

    explicit WidgetHost (Setup);
    ~WidgetHost() override;

    const WidgetSettings& getSettings() const { return settings; }
    void setFamily (WidgetFamily);
    void setShowLyrics (bool);
    void setImmersiveStyle (bool);
    // The window's place, kept for the next start.
    void rememberPosition (juce::Point<int>);
    // True once the user has dragged the widget in this run.
    bool movedByUser() const { return userMoved; }

    // What is shown now: the placeholder before the first timeline.
    NowPlayingEntry shownEntry() const;
    FaceLayout currentLayout() const;
    void runIntent (const Intent&);
    void tap();
    bool controlValue (const char* kind) const;
    int timelineBuilds() const { return builds; }
    int repaintsAsked() const { return repaints; }
    void setDark (bool);
    juce::PopupMenu makeMenu();

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    struct Reloader;
    void timerCallback() override;
    void startBuild();
    void readControl (const char* kind);
    void requestReloadFromPlayer();
    void applySettings (bool save);
    void changeChoice (bool changed);
    void reschedule();
    void refresh();
    void traceShown (const NowPlayingEntry&);

    Setup setup;
    juce::File settingsFile;
    WidgetSettings settings;
    Palette palette = Palette::light();
    TimelineScheduler scheduler;
    ReloadDebouncer debouncer;
    std::optional<NowPlayingEntry> lastShown;
    bool favoriteValue = FavoriteValueProvider::previewValue, muteValue = MuteValueProvider::previewValue;
    int builds = 0, repaints = 0, generation = 0;
    ImmersiveBackdrop backdrop;
    juce::ComponentDragger dragger;
    bool dragged = false, userMoved = false;
    juce::String lastTraced;
    std::shared_ptr<Reloader> reloader;
    std::unique_ptr<juce::ThreadPool> pool;
    std::unique_ptr<NowPlayingFollower> follower;
    juce::Component::SafePointer<WidgetHost> self { this };
};
} // namespace glimpsel
