// Shows the track list page over a generated 20,000-track library in a 1440 x 900 window, in one
// of several states, and saves a snapshot of the window: for screenshots. Not shipped.
//   korvo_tracklist_demo <top|middle|sorted|search|nohits|favourites|playlists|coverpicker|properties|folder> <out.png> [data folder]
//   korvo_tracklist_demo <playlists-wide|createplaylist|createplaylist-empty> <out.png> [data folder]: at 1728 x 972
//   korvo_tracklist_demo allmusic-data - <data folder>: writes the library a player started on that
//     data folder browses (genres, compilations, same-named albums, favourites), then quits
//   korvo_tracklist_demo listening-data - <data folder>: the same with a year of listening up to now
//     (and the first two artists' tracks credited to three names)
//   korvo_tracklist_demo listening-figures <now, ms since 1970> <data folder>: the same library with a
//     year of listening up to that instant; prints the statistics figures of every period as the
//     page would get them at that instant in the zone TZ names, then quits
#include "KorvoPch.h"
#include "Support/GeneratedTrackLibrary.h"
#include "UI/AllMusic/AllMusicSharedDataBuilder.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "UI/Properties/PropertiesWindow.h"
#include "UI/Theme/Theme.h"
#include "Library/CoverManager.h"
#include "UI/TrackList/CreatePlaylistDialog.h"
#include "UI/TrackList/FavoritesComponent.h"
#include "UI/TrackList/PlaylistsPageComponent.h"
#include "UI/TrackList/TrackListPageComponent.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"

namespace
{
// Paints a vertical gradient and keeps the track list page inset by 8 px on each side. The
// favourites and playlists states hide that page and lay their own component over the same inset
// area, so the gradient stays around whichever page is captured.
class Backdrop : public juce::Component
{
public:
    // The page works on the library it is handed, so the library has to outlive the window;
    // shutdown() destroys them in that order.
    explicit Backdrop (MusicLibrary& lib) : page (lib)
    {
        addAndMakeVisible (page);
    }
    void paint (juce::Graphics& g) override
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF1B1B2A), 0, 0, juce::Colour (0xFF0E0E14), 0, (float) getHeight(), false));
        g.fillAll();
    }
    void resized() override { page.setBounds (getLocalBounds().reduced (8)); }

    TrackListPageComponent page;
};

// A window with no buttons and a title bar of zero height, so the content starts at the top. It
// owns the Backdrop and makes it visible on construction, which lets initialise() reach the page
// through content straight away.
class DemoWindow : public juce::DocumentWindow
{
public:
    explicit DemoWindow (MusicLibrary& lib) : juce::DocumentWindow ("Track list", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        content = new Backdrop (lib);
        // The false stops the window from shrinking to the content, which has no size yet. The
        // setSize call below then lays the content out.
        setContentOwned (content, false);
        setSize (1440, 900);
        setTopLeftPosition (0, 0);
        setVisible (true);
    }
    // Borrowed: the window deletes the Backdrop through setContentOwned, so this pointer is good
    // for as long as the window lives and must not be deleted.
    Backdrop* content = nullptr;
};
} // namespace

class TrackListDemoApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "KorvoPlayer track list demo"; }
    const juce::String getApplicationVersion() override { return "1"; }

    // Reads the arguments, loads assets and opens the library, then splits. The data and figures
    // states do their work without a window and quit. The others build the window and leave
    // through one of the show or open methods or applyState(), each of which ends in a delayed
    // capture and a quit. The statements are order-dependent down to the opening of the database.
    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        // Missing arguments fall back to the top state, a picture under /tmp and a data folder
        // under /tmp, so the program also runs with no arguments.
        state = args.size() > 0 ? args[0] : "top";
        out = juce::File (args.size() > 1 ? args[1] : "/tmp/tracklist.png");
        const juce::File data (args.size() > 2 ? args[2] : "/tmp/korvo-tracklist-demo");
        const bool figures = state == "listening-figures";
        // For listening-figures the second argument is an instant in milliseconds, not a picture
        // path; 1700000000000 makes the figures those of that moment. The data states use the
        // current time.
        const juce::int64 fixedNow = figures ? args[1].getLargeIntValue() : juce::Time::currentTimeMillis();
        data.createDirectory();
        // Set before the assets are loaded and the library is opened, so that whatever asks
        // AppPaths for the data folder from here on gets the demo's folder and not a real user's.
        AppPaths::setDataFolderOverride (data);

        AssetsManager::getInstance().load();
        // The fonts come out of the assets, so this has to follow load().
        Theme::Fonts::fillFromAssets();
        // Without the language file no mappings are installed and texts appear as their keys. When
        // it exists, setCurrentMappings takes ownership of the new object, and shutdown() frees it
        // by passing nullptr.
        const auto texts = AssetsManager::getInstance().assetsRoot.getChildFile ("lang/en.txt");
        if (texts.existsAsFile())
            juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (texts.loadFileAsString(), true));
        // JUCE keeps the default look and feel as a plain pointer. The object therefore has to be
        // created before the first component and cleared as the default before it is deleted.
        laf = std::make_unique<MainLookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel (laf.get());

        const auto dbFile = data.getChildFile ("library.db");
        // Has to be asked before openDatabase, which can create the file. A folder that already
        // has a library.db is reused as it is: a second run starts faster, but a folder filled by
        // one state does not get the additions of another, so give each data state a new folder.
        const bool fresh = ! dbFile.existsAsFile();
        library = std::make_unique<MusicLibrary>();
        library->openDatabase (dbFile);
        if (fresh)
            korvotest::fillGeneratedLibrary (*library, 20000, true);
        if (state == "allmusic-data" || state == "listening-data" || figures)
        {
            if (fresh)
                korvotest::extendGeneratedLibrary (*library, 20000);
            if (fresh && state != "allmusic-data")
            {
                // A shared credit, for the artist banner's several names; with 26 tracks it leads the
                // artists ordered by track count.
                juce::Array<MusicFile> shared;
                // Takes generated tracks 0 to 25 as the library stores them and changes just the
                // artist, keeping the other stored fields. A path the library does not find is
                // left out.
                for (int i = 0; i < 26; ++i)
                    if (MusicFile t; library->findFileByPath (korvotest::generatedTrack (i).filePath, t))
                        shared.add ((t.artist = "Amber Blue feat. Cedar Dawn & Echo Fable", t));
                // This writes to the database beneath the library, so the summaries have to be
                // rebuilt afterwards for the artist lists to count the new credit.
                library->database->upsertTracks (shared);
                library->rebuildSummaries();
                // Kept in the library, so the player's recently played lists show these starts.
                PlaybackHistory history;
                // In the figures state the history is left without a database; the generated
                // events are read back from the library by printFigures().
                if (! figures)
                    history.setDatabase (library->database.get());
                korvotest::addGeneratedListening (*library, history, 20000, fixedNow);
            }
            if (figures)
                printFigures (fixedNow);
            // Closes the library before the quit is posted. The reset in shutdown() then finds a
            // null pointer and does nothing.
            library.reset();
            // Posted, not called directly, so the quit is handled by the message loop after
            // initialise() has returned.
            juce::MessageManager::callAsync ([] { quit(); });
            return;
        }
        else
            library->setLibraryFolders ({ juce::File ("/library/Music") }), library->rebuildPlaylistItems();
        // Index 0 is made the library's view here and the page's current playlist below. The two
        // have to agree before refreshFromLibrary() fills the table.
        library->updateViewPlaylist (0);

        window = std::make_unique<DemoWindow> (*library);
        auto& page = window->content->page;
        page.currentPlaylistIndex = 0;
        page.getBackButton().setVisible (false);
        // The title is read from the playlist items, so rebuildPlaylistItems() has to have run
        // first.
        page.setTitle (library->getPlaylistItems()[0].name);
        page.refreshFromLibrary();

        if (state == "properties" || state == "folder")
            return openProperties();
        if (state == "favourites")
        {
            // Steps of 97 pick tracks 0, 97, 194 and so on up to 3783, so the favourites are
            // spread over many albums and not taken from one run of neighbours.
            for (int i = 0; i < 40; ++i)
                library->addFavorite (korvotest::generatedTrack (i * 97).filePath);
            favourites = std::make_unique<FavoritesComponent> (*library);
            favourites->getTable().selectRow (2);
            // The track list page is hidden, not removed. It belongs to the Backdrop, while the
            // favourites component belongs to this class and is merely shown as a child.
            window->content->page.setVisible (false);
            window->content->addAndMakeVisible (*favourites);
            favourites->setBounds (window->content->getLocalBounds().reduced (8));
            // The delay lets the message loop lay out, paint and finish asynchronous loading
            // before the picture is taken.
            juce::Timer::callAfterDelay (2500, [this] { snapshot(); });
            return;
        }
        // The resize comes before showPlaylists(), which sets the playlists page's bounds once
        // from the content's size at that moment. The prefix test also takes in
        // createplaylist-empty.
        if (state == "playlists-wide" || state.startsWith ("createplaylist"))
            window->setSize (1728, 972);
        if (state == "playlists" || state == "coverpicker" || state == "playlists-wide" || state.startsWith ("createplaylist"))
            return showPlaylists();
        // The page gets 1.2 s to settle on its first rows before the state is applied, and
        // applyState() waits again before capturing.
        juce::Timer::callAfterDelay (1200, [this] { applyState(); });
    }

    // Twelve user playlists of different sizes (one empty, one with a cover of its own) after the
    // six smart lists.
    void showPlaylists()
    {
        // Playlists are made once per library. Without this test a second run on the same data
        // folder would add the twelve again.
        if (library->getUserPlaylists().isEmpty())
        {
            for (int i = 0; i < 40; ++i)
                library->addFavorite (korvotest::generatedTrack (i * 97).filePath);
            const char* names[] = { "Morning Run", "Late Night Jazz", "Road Trip", "Focus", "Rainy Sunday", "Gym Mix",
                                    "Dinner Party", "Empty For Now", "Old Favourites", "Chill Electronica", "Study Session",
                                    "A very long playlist name that does not fit on the card at all" };
            // Number of albums for the name at the same position, three tracks from each: Morning
            // Run gets 9 albums and 27 tracks, Empty For Now gets none. Both arrays need as many
            // entries as the loop below counts.
            const int albums[] = { 9, 3, 12, 1, 5, 2, 7, 0, 4, 8, 6, 10 };
            for (int p = 0; p < 12; ++p)
            {
                const auto id = library->createPlaylist (names[p], {});
                juce::StringArray paths;
                // Each playlist starts 440 tracks after the one before and each album 11 after the
                // last, so no two playlists share a track. For p = 1, a = 2, t = 1 the index is
                // (40 + 2) * 11 + 1 = 463; the highest used is 4941, well inside 20,000.
                for (int a = 0; a < albums[p]; ++a)
                    for (int t = 0; t < 3; ++t)
                        paths.add (korvotest::generatedTrack ((p * 40 + a) * 11 + t).filePath);
                if (! paths.isEmpty())
                    library->addTracksToPlaylist (id, paths);
                // Focus gets the cover key for index 8547, far from its own tracks 1320 to 1322,
                // so its card shows a chosen cover and not one taken from its songs.
                if (p == 3)
                    library->setPlaylistCover (id, korvotest::generatedCoverKey (777 * 11));
            }
            library->persistPlaylistsAndFavorites();
            // The items were last built in initialise(), before these playlists existed.
            library->rebuildPlaylistItems();
        }
        playlists = std::make_unique<PlaylistsPageComponent>();
        // This page takes its library and cover manager through fields, not its constructor, so
        // both are set before the rebuild is started. It owns neither.
        playlists->musicLibrary = library.get();
        playlists->coverManager = &covers;
        window->content->page.setVisible (false);
        window->content->addAndMakeVisible (*playlists);
        playlists->setBounds (window->content->getLocalBounds().reduced (8));
        playlists->rebuildPlaylistInfoAsync();
        // The rebuild has just been asked for by hand, so the page's own request for one is
        // cleared.
        playlists->needsRebuild = false;
        // The playlist infos are filled asynchronously. The code below indexes them and the cards,
        // so it waits 3.5 s for the rebuild.
        juce::Timer::callAfterDelay (3500, [this]
        {
            if (state == "coverpicker")
            {
                // Index 6 is the first entry after the six smart lists, which makes it a user
                // playlist.
                playlists->showChangeCoverDialog (playlists->getInfos()[6].id);
                juce::Timer::callAfterDelay (1000, [this]
                {
                    // The picker is not drawn as part of the content, so the picture is put
                    // together by hand: the content first, then a snapshot of the picker on top.
                    auto image = juce::Image (juce::Image::RGB, 1440, 900, true);
                    {
                        // The inner block ends the Graphics object's life, and with it the
                        // drawing, before the image is encoded.
                        juce::Graphics g (image);
                        window->content->paintEntireComponent (g, false);
                        auto* picker = playlists->getCoverPicker();
                        // Both positions are on the screen, and their difference is the picker's
                        // place inside the picture. With the content at 10, 10 and the picker at
                        // 410, 260 it is drawn at 400, 250.
                        const auto at = picker->getScreenPosition() - window->content->getScreenPosition();
                        g.drawImageAt (picker->createComponentSnapshot (picker->getLocalBounds()), at.x, at.y);
                    }
                    // A FileOutputStream opens an existing file at its end. Without the delete, a
                    // second run would append its PNG after the old one and viewers would still
                    // show the first.
                    out.deleteFile();
                    juce::FileOutputStream stream (out);
                    juce::PNGImageFormat().writeImageToStream (image, stream);
                    stream.flush();
                    juce::Timer::callAfterDelay (500, [] { quit(); });
                });
                return;
            }
            // Both dialog states come here; the exact comparison is false for
            // createplaylist-empty, which leaves the form blank.
            if (state.startsWith ("createplaylist"))
                return showCreatePlaylist (state == "createplaylist");
            // Puts one card in its hovered look without a mouse. The null test covers a page with
            // fewer cards, and the 800 ms below give the animation time to finish.
            if (hoverCard >= 0 && playlists->getCard (hoverCard) != nullptr)
                playlists->getCard (hoverCard)->startHoverAnimation (1.0f);
            juce::Timer::callAfterDelay (800, [this] { snapshot(); });
        });
    }

    // The create-playlist dialog over the window's content (under a 48 px title bar, above the
    // 74 px bottom bar), prepared as the dialog manager does; filled: a search, five songs and a
    // cover chosen.
    void showCreatePlaylist (bool filled)
    {
        // Held as a member because the delayed capture below runs after this method has returned.
        createDialog = std::make_unique<CreatePlaylistDialog>();
        auto& d = *createDialog;
        d.musicLibrary = library.get();
        d.coverManager = &covers;
        d.importCombo.addItem ("Music", 1);
        d.importComboWidth = 190;
        const auto area = window->getScreenBounds();
        // 122 is the 48 px above plus the 74 px below: in the 972 px high window the dialog is 850
        // px high and starts at y = 48. The bounds are screen coordinates, as the dialog becomes a
        // desktop window of its own.
        d.setBounds (area.getX(), area.getY() + 48, area.getWidth(), area.getHeight() - 122);
        d.addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIsSemiTransparent);
        d.setVisible (true);
        // Brings the buttons and the candidate list into line with an empty form; the filled state
        // repeats the filter after entering its search text.
        d.updateSelectionState();
        d.applyFilter();
        if (filled)
        {
            // The false in these setText calls suppresses the editors' change messages, so nothing
            // reacts to the text by itself and applyFilter() has to be called after the search
            // text is set.
            d.nameEditor.setText ("Road Trip", false);
            d.descriptionEditor.setText ("Songs for the long drive north", false);
            d.searchEditor.setText ("Harbor", false);
            d.applyFilter();
            // These are rows of the filtered list, so they have to be toggled after applyFilter().
            for (int row : { 0, 3, 5, 8, 12 })
                d.toggleCandidate (row);
            // Takes the cover of the second chosen song, so it depends on the toggles above having
            // selected at least two.
            d.selectedCoverKey = d.selectedTracks[1].coverArtCacheKey;
            d.coverImage = CoverManager::getThumbnail (d.selectedCoverKey, d.selectedCoverKey, 1);
            // The dialog holds the cover in two places, the field it works with and the
            // placeholder that draws it, and both have to be set.
            d.coverPlaceholder.image = d.coverImage;
        }
        juce::Timer::callAfterDelay (1500, [this]
        {
            // Composed like the cover picker's picture, but sized from the window because this
            // state runs at 1728 x 972.
            auto image = juce::Image (juce::Image::RGB, window->getWidth(), window->getHeight(), true);
            {
                juce::Graphics g (image);
                window->content->paintEntireComponent (g, false);
                const auto at = createDialog->getScreenPosition() - window->content->getScreenPosition();
                g.drawImageAt (createDialog->createComponentSnapshot (createDialog->getLocalBounds()), at.x, at.y);
            }
            out.deleteFile();
            juce::FileOutputStream stream (out);
            juce::PNGImageFormat().writeImageToStream (image, stream);
            stream.flush();
            juce::Timer::callAfterDelay (500, [] { quit(); });
        });
    }

    // The properties window of one generated track, editing, after a lookup filled some fields.
    void openProperties()
    {
        // The folder state shows the window for tracks 0 to 299 together, and neither edits nor
        // looks anything up.
        if (state == "folder")
        {
            juce::Array<MusicFile> tracks;
            for (int i = 0; i < 300; ++i)
                tracks.add (korvotest::generatedTrack (i));
            properties = std::make_unique<PropertiesWindow> (PropertiesWindow::FolderData::fromTracks ("/library/Music/Artist 3", tracks));
        }
        else
        {
            auto track = korvotest::generatedTrack (123);
            track.filePath = "/library/Music/Artist 9/" + track.fileName.replace (".mp3", ".flac");
            // Track number and composer are given values that differ from the lookup's answer
            // below (3 against A3, A. Composer against Real Composer), so the lookup has something
            // to change.
            track.trackNumber = "3";
            track.composer = "A. Composer";
            properties = std::make_unique<PropertiesWindow> (PropertiesWindow::MusicFileData::fromTrack (track, korvotest::generatedCover (11), library.get()));
            // Replaces the online lookup with a fixed answer, so the picture does not depend on
            // the network. It has to be in place before fetchOnlineTags(), and it calls back at
            // once, before the lookup call returns.
            properties->releaseLookup = [] (const juce::String&, const juce::String&, MetadataAggregateManager::Callback cb)
            {
                UnifiedReleaseInfo r;
                r.hasMusicBrainz = true;
                r.year = 2004;
                r.label = "Harbor Records";
                r.genres = { "Ambient", "Jazz" };
                AggMedium m;
                m.position = 1;
                AggTrack t;
                // The release's track carries the same title as the file being edited, so the two
                // can be matched by title although the position is written differently.
                t.title = korvotest::generatedTrack (123).title;
                t.position = "A3";
                t.artist = "Corrected Artist";
                t.writtenBy = "Real Composer";
                m.tracks.push_back (t);
                r.media.push_back (m);
                cb (r);
            };
            // Editing starts first, so the looked-up values arrive in fields that are already
            // being edited.
            properties->startEditing();
            properties->fetchOnlineTags();
        }
        properties->setTopLeftPosition (40, 40);
        properties->setVisible (true);
        juce::Timer::callAfterDelay (1500, [this]
        {
            // Captures the properties window alone; the track list window behind it is not in the
            // picture.
            auto image = properties->createComponentSnapshot (properties->getLocalBounds());
            out.deleteFile();
            juce::FileOutputStream stream (out);
            juce::PNGImageFormat().writeImageToStream (image, stream);
            stream.flush();
            juce::Timer::callAfterDelay (500, [] { quit(); });
        });
    }

    // The figures of every period at `at` in the local zone, built as the page's build does but
    // with the clock fixed.
    void printFigures (juce::int64 at)
    {
        library->rebuildSummaries();
        AllMusicSharedDataBuilder builder;
        builder.library = library.get();
        // Without this the builder would read the real time, and its figures would drift away from
        // those computed with at.
        builder.clock = [at] { return at; };
        LibrarySnapshot snapshot;
        snapshot.albums = library->getAlbums();
        snapshot.artists = library->getArtists();
        snapshot.genres = library->getGenres();
        snapshot.stats = library->getStats();
        snapshot.events = library->getListeningEvents();
        snapshot.listening = ListeningStatsMath::computeStatistics (snapshot.events, at);

        // Formats an instant with the zone's offset at that instant, so dates on either side of a
        // clock change show different offsets.
        auto local = [] (juce::int64 t)
        {
            const auto seconds = (std::time_t) (t / 1000);
            std::tm parts {};
            localtime_r (&seconds, &parts);
            // Seconds become minutes, and the sign is printed apart from the digits: -12600 s
            // gives -210 min and prints as -03:30. Taking the sign from the hours would lose it
            // for offsets under one hour.
            const auto off = (int) parts.tm_gmtoff / 60;
            return juce::Time (t).formatted ("%Y-%m-%d %H:%M %a")
                   + juce::String::formatted (" %c%02d:%02d", off < 0 ? '-' : '+', std::abs (off) / 60, std::abs (off) % 60);
        };
        auto line = [] (const juce::String& s) { std::printf ("%s\n", s.toRawUTF8()); };
        line ("TZ=" + juce::SystemStats::getEnvironmentVariable ("TZ", "(unset)") + "  now " + local (at) + " ("
              + juce::String (at) + " ms), events " + juce::String (snapshot.events.size())
              + ", tracks " + juce::String (snapshot.stats.trackCount));
        const auto& l = snapshot.listening;
        line ("today start " + local (ListeningStatsMath::dayStart (at)) + ", week start " + local (ListeningStatsMath::weekStart (at))
              + ", month start " + local (ListeningStatsMath::monthStart (at)));
        // The listening totals are in seconds; today is printed in minutes and the longer periods
        // in hours, so 5400 s reads 90.0 min or 1.50 h.
        line ("today " + juce::String (l.todayListeningSeconds / 60.0, 1) + " min / " + juce::String (l.uniqueTracksToday)
              + " tracks, week " + juce::String (l.weekListeningSeconds / 3600.0, 2) + " h / " + juce::String (l.uniqueTracksWeek)
              + ", month " + juce::String (l.monthListeningSeconds / 3600.0, 2) + " h / " + juce::String (l.uniqueTracksMonth)
              + ", all " + juce::String (l.totalListeningSeconds / 3600.0, 2) + " h");
        const char* names[] = { "Week", "Month", "Year", "All time" };
        // The names are matched to StatisticsTimeRange by number, so a change in the order of that
        // enum has to be repeated in names and in the two tests on r below.
        for (int r = 0; r < 4; ++r)
        {
            const auto range = (StatisticsTimeRange) r;
            // The daily figures cover a different number of days in each period, so they are
            // replaced before each build; the rest of the snapshot is shared by the four passes.
            snapshot.dailyStats = ListeningStatsMath::computeDailyStats (snapshot.events, AllMusicSharedDataBuilder::daysForRange (range), at);
            const auto s = builder.buildFromSnapshot (range, snapshot);
            line ("");
            line ("== " + juce::String (names[r]) + ": period start "
                  + (r == 3 ? juce::String ("-") : local (AllMusicSharedDataBuilder::periodStart (range, at))));
            // Printed on the first pass alone, to keep the streak, top lists and breakdowns from
            // appearing four times.
            if (r == 0)
            {
                line ("streak " + juce::String (s.listeningStreak) + " days, completion today " + juce::String (s.todayCompletionRate, 3)
                      + " week " + juce::String (s.weekCompletionRate, 3) + ", habit " + s.listeningHabit
                      + ", diversity " + juce::String (s.diversityScore, 3) + ", quality profile " + s.audioQualityProfile);
                line ("top today: " + s.topGenreToday + " / " + s.topArtistToday + " / " + s.topAlbumToday
                      + "; top week: " + s.topGenreWeek + " / " + s.topArtistWeek + " / " + s.topAlbumWeek);
                juce::StringArray rows;
                // The percentages are fractions, hence the factor of 100: 0.253 prints as 25.3%.
                for (auto& q : s.qualityBreakdown)
                    rows.add (q.label + " " + juce::String (q.count) + " (" + juce::String (q.percentage * 100.0, 1) + "%)");
                line ("quality: " + rows.joinIntoString (", "));
                rows.clear();
                for (auto& f : s.formatBreakdown)
                    rows.add (f.format + " " + juce::String (f.count) + " (" + juce::String (f.percentage * 100.0, 1) + "%)");
                line ("format: " + rows.joinIntoString (", "));
                rows.clear();
                for (auto& e : s.eraDistribution)
                    rows.add (e.era + " " + juce::String (e.count) + " (" + juce::String (e.percentage * 100.0, 1) + "%)");
                line ("decades: " + rows.joinIntoString (", "));
                rows.clear();
                for (auto& c : s.activityCards)
                    rows.add (c.title + " " + c.timeValue + " " + c.trackCount);
                line ("cards: " + rows.joinIntoString (" | "));
            }
            double total = 0.0;
            juce::StringArray bars;
            // Values and labels are parallel arrays, one entry per bar. The values are seconds, so
            // 9000 is printed as 2.50 hours, and the total is summed before rounding.
            for (int i = 0; i < s.activityValues.size(); ++i)
            {
                total += s.activityValues[i];
                bars.add (s.activityLabels[i] + " " + juce::String (s.activityValues[i] / 3600.0, 2));
            }
            line (s.activityChartTitle + " (h, as sent): " + bars.joinIntoString (", ") + "; total " + juce::String (total / 3600.0, 2) + " h");
            line ("habit " + s.listeningHabit + "; time of day h: late night " + juce::String (s.lateNight.hours, 2) + ", morning "
                  + juce::String (s.morning.hours, 2) + ", afternoon " + juce::String (s.afternoon.hours, 2) + ", evening "
                  + juce::String (s.evening.hours, 2));
        }
        // Output to a pipe or file is buffered in blocks; this pushes the figures out before the
        // program starts to quit.
        std::fflush (stdout);
    }

    // Puts the page into the requested state, then captures it. The top state, like a name that
    // matches nothing, changes nothing and shows the list as it was loaded.
    void applyState()
    {
        auto& page = window->content->page;
        // The second call decides the final position: it sets the view to y = 600,000, which puts
        // row 10,000 at the top when rows are 60 px high.
        if (state == "middle")
            page.getTable().scrollToEnsureRowIsOnscreen (10000 + 10), page.getTable().getViewport()->setViewPosition (0, 10000 * 60);
        else if (state == "sorted")
            page.getTable().getHeader().setSortColumnId (5, false); // what a click on "Duration" does
        else if (state == "search")
            page.setSearchText ("Harbor");
        else if (state == "nohits")
            page.setSearchText ("no such song anywhere");
        juce::Timer::callAfterDelay (2500, [this] { snapshot(); });
    }

    // Captures the window's content and quits. Used by the states whose whole picture lies inside
    // the content; the dialog, picker and properties captures build their own image.
    void snapshot()
    {
        auto image = window->content->createComponentSnapshot (window->content->getLocalBounds());
        out.deleteFile();
        juce::FileOutputStream stream (out);
        juce::PNGImageFormat().writeImageToStream (image, stream);
        stream.flush();
        juce::Timer::callAfterDelay (1500, [] { quit(); });
    }

    // Takes things down in reverse order of dependence: components before the library they point
    // to, the library before the look and feel, and the assets last. Most of these pointers are
    // null in any one state, and resetting them then does nothing.
    void shutdown() override
    {
        createDialog.reset();
        properties.reset();
        favourites.reset();
        playlists.reset();
        window.reset();
        library.reset();
        // Cleared before the object is deleted, so JUCE is not left with a dangling default.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        laf.reset();
        Theme::Fonts::releaseAll();
        juce::LocalisedStrings::setCurrentMappings (nullptr);
        AssetsManager::getInstance().cleanup();
    }

private:
    juce::String state;
    juce::File out;
    std::unique_ptr<MainLookAndFeel> laf;
    std::unique_ptr<MusicLibrary> library;
    std::unique_ptr<DemoWindow> window;
    std::unique_ptr<PropertiesWindow> properties;
    std::unique_ptr<FavoritesComponent> favourites;
    // A plain member, so it exists before initialise() and until after shutdown(); the pages and
    // dialogs that get its address can rely on it for their whole life.
    CoverManager covers;
    std::unique_ptr<PlaylistsPageComponent> playlists;
    std::unique_ptr<CreatePlaylistDialog> createDialog;
    // Index of the card shown hovered in the playlists states; a negative value shows none.
    int hoverCard = 8;
};

START_JUCE_APPLICATION (TrackListDemoApp)
