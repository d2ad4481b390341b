/*
 * Covers its parent with the current track's title and artist above a lyrics view, and puts a
 * status text, sometimes with a search button, where there are no lines to show. The engine owns
 * the track and the lyrics data, and this code reads them when an event arrives. Track and lyrics
 * callbacks, search results and open() all end in refreshState(), which derives the state, the
 * status text and which child is visible. An automatic search runs at most once per path and needs
 * the panel visible, while the button can repeat it. Changes of look take a separate route, from
 * the settings store through applyStoredLook().
 */
#include "UI/LyricsViewPanel.h"
#include "Compat/WebBrowserComponent.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Online/LrcGet.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/SharedSettings.h"
#include "Utils/StringUtil.h"

namespace
{
// The title occupies y 14 to 42 and the artist 42 to 62. paint() and resized() both trim by this
// height, so the status text and the view share one area.
constexpr int headerHeight = 72;

// What the lyrics service saves for a track without words.
constexpr const char* instrumentalMarker = "[au: instrumental]";
} // namespace

LyricsPanel::LyricsPanel (PlaybackEngine& e) : engine (e)
{
    // Over a web page (statistics, the DSP playground) the page's own window would stay in front.
    korvo::WebBrowserComponent::addCover (*this);
    // paint() fills the whole bounds with a gradient of fully opaque colours, which this promise
    // depends on.
    setOpaque (true);
    // The view keeps a pointer into the engine and the lambdas below use the engine too, so the
    // engine must outlive this panel.
    view.setLyricsData (&engine.currentLyrics);
    view.playbackClock = [this] { return engine.getAccuratePlaybackPosition(); };
    view.onSeekRequested = [this] (double seconds) { engine.seekToPosition (seconds); };
    addAndMakeVisible (view);

    searchButton.setButtonText (TRANS ("SearchLyricsOnline"));
    searchButton.onClick = [this] { searchOnline(); };
    // Added hidden: refreshState() decides when the button shows.
    addChildComponent (searchButton);

    // setImages() keeps copies, so the temporary icons may be destroyed at the end of this
    // statement.
    closeButton.setImages (SvgIcons::createCloseIcon (28.0f, juce::Colours::white, 212).get(), nullptr, nullptr, nullptr,
                           SvgIcons::createCloseIcon (28.0f, juce::Colours::white, 255).get());
    closeButton.setColour (juce::DrawableButton::backgroundColourId, Theme::Colours::transparent);
    closeButton.setColour (juce::DrawableButton::backgroundOnColourId, Theme::Colours::transparent);
    closeButton.onClick = [this] { close(); };
    addAndMakeVisible (closeButton);

    engine.addPlaybackListener (&view);
    engine.addPlaybackListener (this);
    setVisible (false);
    applyStoredLook();
    watchSettings();
    refreshState();
}

LyricsPanel::~LyricsPanel()
{
    // A store closed and opened again meanwhile is another object, which never knew this panel.
    if (watchedSettings != nullptr && SharedSettings::getAppProperties().getUserSettings() == watchedSettings)
        watchedSettings->removeChangeListener (this);
    // Both registrations must end here, before the members are destroyed: view is itself a member,
    // and a later engine callback would reach a dead object.
    engine.removePlaybackListener (this);
    engine.removePlaybackListener (&view);
    if (watchedParent != nullptr)
        watchedParent->removeComponentListener (this);
}

void LyricsPanel::open (juce::Component& parent)
{
    // Reopening in the same parent skips this block, so the parent listener is not registered
    // again; a new parent takes over from the old one.
    if (getParentComponent() != &parent)
    {
        parent.addChildComponent (this);
        if (watchedParent != nullptr)
            watchedParent->removeComponentListener (this);
        watchedParent = &parent;
        parent.addComponentListener (this);
    }
    followParent();
    watchSettings();
    applyStoredLook();
    refreshState();
    // This has to come before searchIfMissing(), which does nothing while the panel is hidden.
    setVisible (true);
    toFront (false);
    view.setCurrentTime (engine.getAccuratePlaybackPosition());
    // Made or reopened mid-track: the view has not seen this start.
    if (engine.isPlaying.load())
        view.onPlaybackStarted (engine.currentFile);
    searchIfMissing();
}

// Hides the panel but leaves it in its parent with its listeners attached, so the state keeps
// following the engine and open() can show it again. While hidden, a track change starts no
// automatic search.
void LyricsPanel::close()
{
    setVisible (false);
    if (onClose)
        onClose();
}

void LyricsPanel::watchSettings()
{
    // The old pointer is compared but not dereferenced, since its store may already be destroyed.
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    if (settings == watchedSettings)
        return;
    // The store this panel listened to, if any, is gone: a new one was opened in its place.
    watchedSettings = settings;
    if (settings != nullptr)
        settings->addChangeListener (this);
}

void LyricsPanel::applyStoredLook()
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    if (settings == nullptr)
        return;
    // Each setter restarts the lines' glide: only what changed is set, as the store reports
    // every change of any key (the volume's among them).
    const auto number = [settings] (const char* key, double fallback) { return (float) settings->getDoubleValue (key, fallback); };
    // The strings are hexadecimal with alpha first: "80ffffff" is white at alpha 128 of 255, about
    // half opaque.
    const auto colour = [settings] (const char* key, const char* fallback) { return juce::Colour::fromString (settings->getValue (key, fallback)); };
    if (const auto v = number ("lyricsSyncedFontSize", 1.0); v != view.getSyncedFontScale())
        view.setSyncedFontScale (v);
    if (const auto v = number ("lyricsPlainFontSize", 24.0); v != view.getPlainFontSize())
        view.setPlainFontSize (v);
    if (const auto v = number ("lyricsPlainLineHeight", 50.0); v != view.getPlainLineHeight())
        view.setPlainLineHeight (v);
    if (const auto v = number ("lyricsInactiveOpacity", 0.5); v != view.getInactiveOpacity())
        view.setInactiveOpacity (v);
    const auto active = colour ("lyricsActiveColour", "f2ffffff"), inactive = colour ("lyricsInactiveColour", "80ffffff"),
               plain = colour ("lyricsPlainColour", "d9ffffff");
    if (active != view.getActiveColour() || inactive != view.getInactiveColour() || plain != view.getPlainColour())
        view.setColours (active, inactive, plain);
}

void LyricsPanel::changeListenerCallback (juce::ChangeBroadcaster*) { applyStoredLook(); }

void LyricsPanel::followParent()
{
    // Leaves the parent's bottom 74 pixels uncovered: a parent 600 high gives a panel 526 high,
    // and one 50 high gives 0 instead of a negative height.
    if (auto* p = getParentComponent())
        setBounds (0, 0, p->getWidth(), juce::jmax (0, p->getHeight() - 74));
}

void LyricsPanel::componentMovedOrResized (juce::Component&, bool, bool resized)
{
    // Bounds are relative to the parent, so a parent that merely moves needs no new layout.
    if (resized)
        followParent();
}

// Reads the lyrics file from disk on each call, so callers test the cheaper conditions first. The
// marker must be the file's whole text apart from surrounding blanks and letter case; a file
// holding the marker and real lines does not count.
bool LyricsPanel::currentTrackIsInstrumental() const
{
    const auto& path = engine.currentFile.filePath;
    // juce::File expects an absolute path, so an empty or other kind of path is turned away before
    // one is built.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;
    juce::String text;
    return LyricsData::readLyricsFile (LrcGet::getLrcFileForAudio (juce::File (path)), text)
           && text.trim().equalsIgnoreCase (instrumentalMarker);
}

juce::String LyricsPanel::failureReason (const juce::String& engineMessage, const juce::String& filePath)
{
    // For "/music/Song.mp3" the prefix is "Song - ", so "Song - File not found" becomes "File not
    // found" and matches the table below. A message without the prefix is compared as it came.
    const auto prefix = juce::File (filePath).getFileNameWithoutExtension() + " - ";
    const auto error = filePath.isNotEmpty() && engineMessage.startsWith (prefix) ? engineMessage.substring (prefix.length()) : engineMessage;
    struct Known
    {
        const char* error;
        const char* key;
    };
    static const Known known[] = { { LrcGet::networkError, "LyricsServiceUnreachable" },
                                   { LrcGet::invalidAnswerError, "LyricsServiceBadAnswer" },
                                   { LrcGet::nothingFoundError, "NoLyricsForTrack" },
                                   { LrcGet::saveError, "LyricsNotSaved" },
                                   { LrcGet::tooLargeError, "LyricsNotSaved" },
                                   { "File not found", "LyricsTrackFileMissing" } };
    for (const auto& k : known)
        if (error == k.error)
            return TRANS (k.key);
    // The service's own "NotFound" answer means the same as finding nothing usable.
    if (error.startsWith ("NotFound"))
        return TRANS ("NoLyricsForTrack");
    // An error not recognised above is shown untranslated rather than hidden.
    return error;
}

juce::String LyricsPanel::failureText (const MusicFile& track, const juce::String& engineMessage)
{
    const auto name = StringUtil::fallbackTitle (track.title, track.filePath);
    const auto reason = failureReason (engineMessage, track.filePath);
    // Without a name the reason stands alone, so the text never begins with a bare colon.
    return name.isEmpty() ? reason : name + ": " + reason;
}

// The order of the tests is the order of precedence: existing lines win over a running search, and
// a search wins over the instrumental marker. A state of failed matches no branch of its own, so
// it and the statusText set with it survive repeated calls until something else resets the state.
void LyricsPanel::refreshState()
{
    const auto& path = engine.currentFile.filePath;
    const auto& lyrics = engine.currentLyrics;
    if (path.isEmpty())
    {
        state = State::noTrack;
        statusText = TRANS ("NoTrackPlaying");
    }
    else if (! lyrics.entries.isEmpty())
    {
        state = lyrics.synced ? State::synced : State::plain;
        statusText = {};
    }
    else if (searchingPath == path)
    {
        state = State::searching;
        statusText = TRANS ("SearchingLyrics");
    }
    else if (currentTrackIsInstrumental())
    {
        state = State::instrumental;
        statusText = TRANS ("InstrumentalTrack");
    }
    else if (state != State::failed)
    {
        state = State::notFound;
        statusText = TRANS ("NoLyricsForTrack");
    }

    view.setVisible (state == State::synced || state == State::plain);
    searchButton.setVisible (state == State::notFound || state == State::failed);
    repaint();
}

void LyricsPanel::searchIfMissing()
{
    const auto& path = engine.currentFile.filePath;
    // The searchedPaths test stops a track whose search found nothing from being searched again on
    // each reload or reopening.
    if (! isVisible() || path.isEmpty() || ! engine.currentLyrics.entries.isEmpty() || searchedPaths.contains (path)
        || currentTrackIsInstrumental())
        return;
    searchOnline();
}

void LyricsPanel::searchOnline()
{
    // A copy, because the engine may move to another track while the search is running.
    const auto track = engine.currentFile;
    if (track.filePath.isEmpty() || searchingPath == track.filePath)
        return;
    searchedPaths.addIfNotAlreadyThere (track.filePath);
    // Must be set before refreshState(), which recognises a running search by this path. It
    // outlasts a track change, so returning to the track mid-search shows the searching text
    // again.
    searchingPath = track.filePath;
    state = State::searching;
    refreshState();

    // Numbers each search so that a late answer can be told apart. If search 1 is still running
    // when search 2 starts, answer 1 finds the counter at 2 and returns without clearing the path
    // search 2 relies on.
    const auto generation = ++searchGeneration;
    // The answer may arrive after the panel is destroyed; the weak reference then yields null and
    // the callback returns.
    juce::WeakReference<LyricsPanel> safe (this);
    engine.searchAndDownloadLyrics (track, [safe, generation, path = track.filePath] (bool ok, const juce::String& message)
    {
        auto* self = safe.get();
        if (self == nullptr || generation != self->searchGeneration)
            return;
        self->searchingPath.clear();
        if (path != self->engine.currentFile.filePath)
            return; // another track is on: its own state stands
        if (! ok)
        {
            // State and text are set together before the refresh, because refreshState() leaves
            // the text alone for a failure.
            self->state = State::failed;
            self->statusText = failureReason (message, path);
            self->refreshState();
            return;
        }
        // Saved: the reload's own message brings the lines; a file that only says
        // "instrumental" has none, and refreshState tells that apart from "none found".
        self->state = State::notFound;
        self->refreshState();
    });
}

void LyricsPanel::onLyricsLoaded (const juce::File&, bool)
{
    // Drops an earlier failure, which refreshState() would otherwise keep when the load brought no
    // entries.
    if (state == State::failed)
        state = State::notFound;
    refreshState();
    searchIfMissing();
}

void LyricsPanel::onLyricsCleared() { refreshState(); }

void LyricsPanel::onCurrentFileChanged (const MusicFile&, int)
{
    // Clears a failure belonging to the previous track, so its message is not shown for the new
    // one. No search starts here; onLyricsLoaded() does that.
    state = State::notFound;
    refreshState();
    view.setCurrentTime (0.0);
}

// Pushes the position directly, so a seek while paused also moves the lit line, when no running
// clock would bring it.
void LyricsPanel::onSeeked (double position) { view.setCurrentTime (position); }

void LyricsPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF1B2230u), 0.0f, 0.0f, juce::Colour (0xFF0B0D12u), 0.0f, bounds.getHeight(), false));
    g.fillRect (bounds);

    const auto& track = engine.currentFile;
    // Text starts at x 32 and ends 88 pixels before the right edge, while the close button starts
    // 56 before it, which leaves a gap of 32.
    const int textW = getWidth() - 120;
    g.setColour (juce::Colours::white);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tBold, 22.0f));
    g.drawText (track.title.isNotEmpty() ? track.title : track.fileName, 32, 14, textW, 28, juce::Justification::centredLeft, true);
    g.setColour (juce::Colours::white.withAlpha (0.6f));
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 15.0f));
    g.drawText (track.artist, 32, 42, textW, 20, juce::Justification::centredLeft, true);

    if (statusText.isNotEmpty() && ! view.isVisible())
    {
        g.setColour (juce::Colours::white.withAlpha (0.75f));
        g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 20.0f));
        g.drawFittedText (statusText, getLocalBounds().withTrimmedTop (headerHeight).withSizeKeepingCentre (getWidth() - 80, 80),
                          juce::Justification::centred, 3);
    }
}

void LyricsPanel::resized()
{
    closeButton.setBounds (getWidth() - 56, 16, 40, 40);
    view.setBounds (getLocalBounds().withTrimmedTop (headerHeight));
    // The status text reaches 40 pixels below the centre of this area. Moved down by 70, the 36
    // pixel high button starts 52 below it, so the two do not overlap.
    searchButton.setBounds (getLocalBounds().withTrimmedTop (headerHeight).withSizeKeepingCentre (200, 36).translated (0, 70));
}
