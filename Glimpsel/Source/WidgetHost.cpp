/*
 * Runs one widget on the message thread and leaves blocking work to a small thread pool. A reload
 * makes the scheduler call startBuild(); the worker builds a timeline and posts it back, built()
 * takes it, and refresh() repaints and sets the timer for the next change. Player pushes take a
 * detour through the debouncer, whose due time shares that same timer. Workers get copies of what
 * they need and come back through a SafePointer, so an answer that arrives after the widget has
 * gone is dropped.
 */
#include "WidgetHost.h"

#include "Platform/DetachedLaunch.h"
#include "Utils/LogLine.h"

namespace glimpsel
{
namespace
{
// GLIMPSEL_TRACE=1 prints when pushes, builds and a changed face happen (for timing checks).
const bool tracing = juce::SystemStats::getEnvironmentVariable ("GLIMPSEL_TRACE", {}).isNotEmpty();

void trace (const juce::String& s)
{
    if (tracing)
        std::fprintf (stderr, "%.3f %s\n", systemNow(), s.toRawUTF8());
}
} // namespace
// Reload requests come from the workers that run intents and from the follower's thread; they
// are carried out on the message thread, and dropped once the widget is gone.
struct WidgetHost::Reloader final : SurfaceReloader
{
    explicit Reloader (juce::Component::SafePointer<WidgetHost> h) : host (h) {}

    void reloadTimelines (const juce::String& kind) override
    {
        if (kind != WidgetKinds::nowPlaying)
            return;
        // Captures a copy of the pointer and not this, because the Reloader may be gone by the
        // time the message runs.
        juce::MessageManager::callAsync ([h = host]
        {
            if (h != nullptr)
                h->scheduler.reload();
        });
    }

    void reloadControls (const juce::String& kind) override
    {
        juce::MessageManager::callAsync ([h = host, kind]
        {
            if (h == nullptr)
                return;
            // Only toggles have a state to read; for the two buttons a reload request does
            // nothing.
            for (const auto& c : controlSpecs)
                if (kind == c.kind && c.isToggle)
                    h->readControl (c.kind);
        });
    }

    juce::Component::SafePointer<WidgetHost> host;
};

// The members are initialised in the order of their declaration: the settings file is chosen from
// setup, then the settings are read from that file. A preview stops after sizing itself, with no
// build, control read or follower.
WidgetHost::WidgetHost (Setup s)
    : setup (std::move (s)),
      settingsFile (setup.settingsFile == juce::File() ? WidgetSettings::fileFor (setup.name) : setup.settingsFile),
      settings (WidgetSettings::load (settingsFile)),
      scheduler ([this] { startBuild(); })
{
    // Must be filled in before applySettings(), which reaches the clock through refresh() and
    // reschedule().
    if (! setup.clock)
        setup.clock = systemNow;
    // tap() calls the opener on a worker, so a replacement must not touch components.
    if (! setup.opener)
        setup.opener = [] (const juce::String& url)
        {
            if (korvo::platform::launchDetached ({ "xdg-open", url }) < 0)
                korvo::logLine ("[Glimpsel] xdg-open could not be started for " + url);
        };
    // Promises JUCE that paint() covers the whole area; whatever it left out would show stale
    // pixels.
    setOpaque (true);
    setWantsKeyboardFocus (false);
    reloader = std::make_shared<Reloader> (self);
    // Builds, intents and control reads each block for at most a few exchanges.
    pool = std::make_unique<juce::ThreadPool> (3);
    // Sizes the widget without writing back the file that was just loaded.
    applySettings (false);
    if (setup.preview)
        return;
    // Builds and control reads add jobs to the pool, so it has to exist by now.
    scheduler.reload();
    readControl (WidgetKinds::favoriteControl);
    readControl (WidgetKinds::muteControl);
    if (setup.followPlayer)
    {
        follower = std::make_unique<NowPlayingFollower> ([h = self]
        {
            juce::MessageManager::callAsync ([h]
            {
                if (h != nullptr)
                    h->requestReloadFromPlayer();
            });
        });
        follower->start();
    }
}

WidgetHost::~WidgetHost()
{
    // The timer and the follower stop first, as both lead to new builds. Then queued jobs are
    // dropped and running ones get up to 7 s, more than the 5 s allowed for one exchange.
    stopTimer();
    if (follower)
        follower->stop();
    // A worker inside an exchange ends within the client's time-out.
    pool->removeAllJobs (true, 7000);
}

void WidgetHost::applySettings (bool save)
{
    setSize (familySize (settings.family).getWidth(), familySize (settings.family).getHeight());
    if (save)
    {
        juce::String error;
        // A failed save is just logged; the choice still holds for this run.
        if (! settings.save (settingsFile, error))
            korvo::logLine ("[Glimpsel] settings not saved: " + error);
    }
    refresh();
}

// An unchanged choice costs neither a file write nor a build.
void WidgetHost::changeChoice (bool changed)
{
    if (! changed)
        return;
    applySettings (true);
    if (! setup.preview)
        scheduler.reload(); // the family and the options decide what is fetched
}

void WidgetHost::setFamily (WidgetFamily f)
{
    // std::exchange stores the new family and returns the old one, so the settings are already up
    // to date when changeChoice() saves and reloads.
    changeChoice (std::exchange (settings.family, f) != f);
}

void WidgetHost::setShowLyrics (bool on)
{
    changeChoice (std::exchange (settings.options.showLyrics, on) != on);
}

void WidgetHost::setImmersiveStyle (bool on)
{
    changeChoice (std::exchange (settings.options.immersiveStyle, on) != on);
}

// Saves without a reload, since the place has no bearing on what is fetched.
void WidgetHost::rememberPosition (juce::Point<int> p)
{
    if (settings.position == p)
        return;
    settings.position = p;
    applySettings (true);
}

// The palette is not part of the saved settings, so this lasts for the current run.
void WidgetHost::setDark (bool dark)
{
    palette = dark ? Palette::dark() : Palette::light();
    refresh();
}

void WidgetHost::startBuild()
{
    ++builds;
    trace ("build");
    // Copied here on the message thread, so that the worker does not read settings or setup while
    // a menu choice changes them.
    const auto family = settings.family;
    const auto options = settings.options;
    const auto clock = setup.clock;
    pool->addJob ([h = self, family, options, clock]
    {
        HttpPlayerSource source;
        NowPlayingProvider provider (source, clock);
        auto timeline = provider.timeline (family, options);
        juce::MessageManager::callAsync ([h, t = std::move (timeline)]() mutable
        {
            if (h == nullptr)
                return;
            if (tracing)
            {
                const auto& first = t.entries.front().content.info;
                trace ("built " + juce::String ((int) t.entries.size()) + " entries"
                       + (first ? ", position " + juce::String (first->position, 3) : juce::String()));
            }
            // Goes before refresh(), which works out the shown entry and the next wake from the
            // new timeline.
            h->scheduler.built (std::move (t));
            h->refresh();
        });
    });
}

void WidgetHost::readControl (const char* kind)
{
    // Kinds are compared as text, and whatever is not the favourite control is read as mute. The
    // job captures this flag instead of the pointer to the kind.
    const bool favourite = juce::String (kind) == WidgetKinds::favoriteControl;
    pool->addJob ([h = self, favourite]
    {
        HttpPlayerCommands api;
        const bool value = favourite ? FavoriteValueProvider::currentValue (api) : MuteValueProvider::currentValue (api);
        // No repaint is needed: the face does not use these values, and the next makeMenu() picks
        // them up.
        juce::MessageManager::callAsync ([h, favourite, value]
        {
            if (h == nullptr)
                return;
            (favourite ? h->favoriteValue : h->muteValue) = value;
        });
    });
}

void WidgetHost::runIntent (const Intent& intent)
{
    if (setup.preview)
        return;
    // Sharing ownership of the Reloader keeps it alive while the intent runs, even if the widget
    // is deleted meanwhile; its requests then find no host.
    pool->addJob ([intent, r = reloader]
    {
        HttpPlayerCommands api;
        intent.perform (api, *r);
    });
}

// Works in a preview too, unlike runIntent().
void WidgetHost::tap()
{
    pool->addJob ([open = setup.opener] { open ("korvoplayer://"); });
}

bool WidgetHost::controlValue (const char* kind) const
{
    return juce::String (kind) == WidgetKinds::favoriteControl ? favoriteValue : muteValue;
}

// Notes the push and leaves the reload to timerCallback(), so that a burst of pushes can end in
// one reload. Without reschedule() the timer might sleep past the debouncer's due time.
void WidgetHost::requestReloadFromPlayer()
{
    trace ("push");
    debouncer.request (setup.clock());
    reschedule();
}

NowPlayingEntry WidgetHost::shownEntry() const
{
    const auto now = setup.clock();
    if (setup.preview)
        return NowPlayingProvider::sampleEntry (setup.clock);
    // Returned as a copy, because the pointer belongs to the scheduler and a later build brings a
    // new timeline.
    if (const auto* e = scheduler.entryAt (now))
        return *e;
    NowPlayingEntry placeholder;
    placeholder.date = now;
    return placeholder;
}

FaceLayout WidgetHost::currentLayout() const
{
    return layoutFace (shownEntry(), settings.family, getLocalBounds().toFloat(), palette, setup.clock());
}

// Repainting and setting the timer go together: what changes the face can also change when it has
// to move next.
void WidgetHost::refresh()
{
    ++repaints;
    repaint();
    reschedule();
}

// Sets the one timer to the earliest of three times: the scheduler's wake, the debouncer's due
// time and, while playing, one second from now. With a wake in 40 s and a track playing it is 1 s;
// paused, it is 40 s.
void WidgetHost::reschedule()
{
    const auto now = setup.clock();
    std::optional<Date> next = scheduler.nextWake (now);
    if (const auto d = debouncer.due())
        next = next ? std::min (*next, *d) : *d;
    // While playing the bar and the elapsed time move: once a second, never while paused.
    const auto shown = shownEntry();
    if (shown.content.info && shown.content.info->isPlaying)
        next = next ? std::min (*next, now + 1.0) : now + 1.0;
    if (! next)
    {
        stopTimer();
        return;
    }
    // Rounded up so that the timer does not come before the date: 0.2504 s becomes 251 ms. A date
    // already past gives 1 ms. A wait of two hours is cut to one, after which the callback works
    // out the rest.
    startTimer (juce::jlimit (1, 3600 * 1000, (int) std::ceil ((*next - now) * 1000.0)));
}

// The timer serves several purposes, so a call need not mean that a reload is due; the debouncer
// and the scheduler are handed the time to decide. The reloads asked for here are posted and run
// after this callback.
void WidgetHost::timerCallback()
{
    const auto now = setup.clock();
    trace ("timer");
    if (debouncer.fire (now))
    {
        trace ("debounced");
        PlaybackSurfaces::reload (*reloader);
    }
    scheduler.tick (now);
    refresh();
}

void WidgetHost::traceShown (const NowPlayingEntry& e)
{
    if (! tracing)
        return;
    juce::String key = e.content.kind == NowPlayingEntry::Content::Kind::appNotRunning ? "not running"
                     : e.content.kind == NowPlayingEntry::Content::Kind::noTrack       ? "nothing playing"
                                                                                       : "";
    double elapsed = 0;
    if (const auto& i = e.content.info)
    {
        const auto now = setup.clock();
        const auto rows = lyricRows (*i, now);
        key << i->title << (i->isPlaying ? " playing" : " paused") << (i->isFavorite ? " favourite" : "") << (i->isMuted ? " muted" : "")
            << " lyric " << (rows.highlighted ? juce::String (i->lyrics[(size_t) *rows.highlighted].time, 2) : "-");
        // The position is as of positionDate: 30 s taken at 100 and shown at 102.5 gives 32.5 s
        // while playing, and 30 s when paused.
        elapsed = i->position + (i->isPlaying ? now - i->positionDate : 0.0);
    }
    // The elapsed time is kept out of the key; with it, the repaint of each second would print a
    // line.
    if (key != lastTraced)
        trace ("shown " + key + " at " + juce::String (elapsed, 3));
    lastTraced = key;
}

void WidgetHost::paint (juce::Graphics& g)
{
    // Read once and used for both layout and drawing, so the two agree even if the next entry's
    // date comes in between.
    const auto entry = shownEntry();
    traceShown (entry);
    const auto layout = layoutFace (entry, settings.family, getLocalBounds().toFloat(), palette, setup.clock());
    paintFace (g, layout, entry, palette, backdrop);
}

// The menu is shown asynchronously and may outlast the widget, so the items that act on it hold a
// SafePointer. The new values are fixed when the menu is built: an item sets the opposite of what
// it showed.
juce::PopupMenu WidgetHost::makeMenu()
{
    juce::PopupMenu m;
    juce::PopupMenu families;
    const struct { WidgetFamily f; const char* label; } fams[] = { { WidgetFamily::systemSmall, "Small" },
                                                                   { WidgetFamily::systemMedium, "Medium" },
                                                                   { WidgetFamily::systemLarge, "Large" } };
    for (const auto& f : fams)
        m.addItem (f.label, true, settings.family == f.f, [h = self, fam = f.f] { if (h) h->setFamily (fam); });
    m.addSeparator();
    m.addItem ("Show Lyrics", true, settings.options.showLyrics, [h = self, on = ! settings.options.showLyrics] { if (h) h->setShowLyrics (on); });
    m.addItem ("Immersive Style", true, settings.options.immersiveStyle, [h = self, on = ! settings.options.immersiveStyle] { if (h) h->setImmersiveStyle (on); });
    m.addSeparator();
    for (const auto& c : controlSpecs)
    {
        const bool on = c.isToggle && controlValue (c.kind);
        Intent intent { c.action };
        // A toggle sends the state it wants, not "flip": with the favourite on, the item asks for
        // off, and asking twice still ends at off.
        if (c.isToggle)
            intent = Intent::set (c.action, ! on);
        m.addItem (on ? c.labelOn : c.labelOff, ! setup.preview, on, [h = self, intent] { if (h) h->runIntent (intent); });
    }
    m.addSeparator();
    m.addItem ("Quit", [] { juce::JUCEApplicationBase::quit(); });
    return m;
}

void WidgetHost::mouseDown (const juce::MouseEvent& e)
{
    dragged = false;
    // The window is what moves, so the drag is measured relative to the top-level component and
    // not to this one.
    if (auto* top = getTopLevelComponent(); top != nullptr && e.mods.isLeftButtonDown())
        dragger.startDraggingComponent (top, e.getEventRelativeTo (top));
}

void WidgetHost::mouseDrag (const juce::MouseEvent& e)
{
    // Less than 4 pixels still counts as a click, so a slightly unsteady press reaches its button.
    if (! e.mods.isLeftButtonDown() || e.getDistanceFromDragStart() < 4)
        return;
    // dragged stays set until the next press, so a drag that ends back near its start is not taken
    // for a click.
    dragged = userMoved = true;
    if (auto* top = getTopLevelComponent())
        dragger.dragComponent (top, e.getEventRelativeTo (top), nullptr);
}

void WidgetHost::mouseUp (const juce::MouseEvent& e)
{
    if (dragged)
    {
        if (auto* top = getTopLevelComponent())
            rememberPosition (top->getScreenPosition());
        return;
    }
    // Tested before the buttons, so a right-click on one opens the menu instead of running its
    // intent.
    if (e.mods.isPopupMenu())
    {
        makeMenu().showMenuAsync (juce::PopupMenu::Options().withMousePosition());
        return;
    }
    // The layout is a copy: it must outlive the button found in it.
    const auto layout = currentLayout();
    // A click outside the buttons opens the player.
    if (const auto* b = layout.buttonAt (e.position))
        runIntent (b->intent);
    else
        tap();
}
} // namespace glimpsel
