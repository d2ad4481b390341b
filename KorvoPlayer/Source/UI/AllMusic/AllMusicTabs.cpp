#include "UI/AllMusic/AllMusicTabs.h"

#include "UI/Theme.h"
#include "UI/TrackList/TrackListPageComponent.h"

#include <set>

//==================================================================================================
AllMusicTabSection::AllMusicTabSection (const juce::String& t) : title (t)
{
    setOpaque (false);
}

void AllMusicTabSection::addTab (const juce::String& name, std::unique_ptr<AllMusicCardGrid> grid)
{
    names.add (name);
    addChildComponent (*grid);
    grid->setVisible ((int) grids.size() == activeTab);
    grids.push_back (std::move (grid));
    resized();
}

void AllMusicTabSection::setActiveTab (int index)
{
    if (index == activeTab || ! juce::isPositiveAndBelow (index, (int) grids.size()))
        return;
    activeTab = index;
    for (size_t i = 0; i < grids.size(); ++i)
        grids[i]->setVisible ((int) i == activeTab);
    repaint();
}

juce::Rectangle<int> AllMusicTabSection::getPillBounds (int index) const
{
    const int w = 104, h = 30, gap = 6;
    const int n = names.size();
    const int x0 = getWidth() - n * w - (n - 1) * gap;
    return { x0 + index * (w + gap), 4, w, h };
}

void AllMusicTabSection::paint (juce::Graphics& g)
{
    g.setColour (Theme::Colours::white);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 24.0f));
    g.drawText (title, getLocalBounds().removeFromTop (38).withTrimmedLeft (8), juce::Justification::centredLeft, true);

    if (names.isEmpty())
        return;
    // The segmented control: one rounded track, the active segment filled.
    const auto all = getPillBounds (0).getUnion (getPillBounds (names.size() - 1)).toFloat().expanded (3.0f);
    g.setColour (Theme::Colours::black.withAlpha (0.35f));
    g.fillRoundedRectangle (all, 9.0f);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 13.0f));
    for (int i = 0; i < names.size(); ++i)
    {
        const auto r = getPillBounds (i).toFloat();
        if (i == activeTab)
        {
            g.setColour (Theme::Colours::white);
            g.fillRoundedRectangle (r, 7.0f);
        }
        g.setColour (i == activeTab ? Theme::Colours::black : Theme::Colours::textPrimary);
        g.drawText (names[i], r, juce::Justification::centred, true);
    }
}

void AllMusicTabSection::resized()
{
    for (auto& grid : grids)
        grid->setBounds (getLocalBounds().withTrimmedTop (42));
}

void AllMusicTabSection::mouseUp (const juce::MouseEvent& e)
{
    for (int i = 0; i < names.size(); ++i)
        if (getPillBounds (i).contains (e.getPosition()))
            setActiveTab (i);
}

//==================================================================================================
AllMusicOverviewTab::AllMusicOverviewTab()
    : recent (TRANS ("RecentActivity")), picks (TRANS ("RecommendForYou"))
{
    setOpaque (false);
    using Kind = AllMusicCardGrid::Kind;
    for (auto* name : { "Played", "Added", "Favorites" })
        recent.addTab (TRANS (name), std::make_unique<AllMusicCardGrid> (Kind::Tracks));
    picks.addTab (TRANS ("Track"), std::make_unique<AllMusicCardGrid> (Kind::Tracks));
    picks.addTab (TRANS ("Artist"), std::make_unique<AllMusicCardGrid> (Kind::Artists));
    picks.addTab (TRANS ("Album"), std::make_unique<AllMusicCardGrid> (Kind::Albums));
    addAndMakeVisible (recent);
    addAndMakeVisible (picks);

    auto trackClick = [this] (const juce::Array<AllMusicTrackItem>& list)
    {
        return [this, tracks = &list] (int index)
        {
            if (juce::isPositiveAndBelow (index, tracks->size()) && onTrackClicked)
                onTrackClicked (tracks->getReference (index).file);
        };
    };
    recent.getGrid (0).onItemClicked = trackClick (playedTracks);
    recent.getGrid (1).onItemClicked = trackClick (addedTracks);
    recent.getGrid (2).onItemClicked = trackClick (favoriteTracks);
    picks.getGrid (0).onItemClicked = trackClick (recommendedTracks);
    picks.getGrid (1).onItemClicked = [this] (int index)
    {
        if (juce::isPositiveAndBelow (index, recommendedArtists.size()) && onArtistClicked)
            onArtistClicked (recommendedArtists.getReference (index));
    };
    picks.getGrid (2).onItemClicked = [this] (int index)
    {
        if (juce::isPositiveAndBelow (index, recommendedAlbums.size()) && onAlbumClicked)
            onAlbumClicked (recommendedAlbums.getReference (index));
    };
}

void AllMusicOverviewTab::setData (const AllMusicSharedData& data)
{
    playedTracks = data.recentlyPlayedTracks;
    addedTracks = data.recentlyAddedTracks;
    favoriteTracks = data.favoriteTracks;

    // Most played first, then favourites, each file once.
    recommendedTracks.clearQuick();
    std::set<juce::String> taken;
    for (auto* list : { &data.mostPlayedTracks, &data.favoriteTracks })
        for (int i = 0; i < juce::jmin (10, list->size()); ++i)
            if (taken.insert (list->getReference (i).file.filePath).second)
                recommendedTracks.add (list->getReference (i));

    recommendedArtists.clearQuick();
    for (int i = 0; i < juce::jmin (30, data.artists.size()); ++i)
        recommendedArtists.add (data.artists.getReference (i));
    recommendedAlbums.clearQuick();
    for (int i = 0; i < juce::jmin (30, data.albums.size()); ++i)
        recommendedAlbums.add (data.albums.getReference (i));

    recent.getGrid (0).setTracks (playedTracks);
    recent.getGrid (1).setTracks (addedTracks);
    recent.getGrid (2).setTracks (favoriteTracks);
    picks.getGrid (0).setTracks (recommendedTracks);
    picks.getGrid (1).setArtists (recommendedArtists);
    picks.getGrid (2).setAlbums (recommendedAlbums);
    // With nothing played yet, the recent section opens on what was added.
    if (playedTracks.isEmpty() && recent.getActiveTab() == 0)
        recent.setActiveTab (1);
}

void AllMusicOverviewTab::setPlayingFilePath (const juce::String& path)
{
    for (int i = 0; i < recent.getNumTabs(); ++i)
        recent.getGrid (i).setPlayingFilePath (path);
    picks.getGrid (0).setPlayingFilePath (path);
}

void AllMusicOverviewTab::resized()
{
    auto area = getLocalBounds();
    const int half = juce::jmax (180, area.getHeight() / 2);
    recent.setBounds (area.removeFromTop (juce::jmin (half, area.getHeight())));
    area.removeFromTop (8);
    picks.setBounds (area);
}

//==================================================================================================
AllMusicGridTab::AllMusicGridTab (const juce::String& t, AllMusicCardGrid::Kind kind) : grid (kind), title (t)
{
    setOpaque (false);
    header.setTitle (title, {});
    header.setHeaderFontSize (28.0f);
    addAndMakeVisible (header);
    addAndMakeVisible (grid);
}

void AllMusicGridTab::setSubtitle (const juce::String& text)
{
    header.setTitle (title, text);
}

void AllMusicGridTab::resized()
{
    header.setBounds (getLocalBounds().removeFromTop (44).reduced (8, 0));
    grid.setBounds (getLocalBounds().withTrimmedTop (48));
}

//==================================================================================================
void AllMusicSongsTab::setPage (std::unique_ptr<TrackListPageComponent> p)
{
    if (page != nullptr)
        removeChildComponent (page.get());
    page = std::move (p);
    if (page != nullptr)
    {
        addAndMakeVisible (*page);
        resized();
    }
}

void AllMusicSongsTab::resized()
{
    if (page != nullptr)
        page->setBounds (getLocalBounds());
}

//==================================================================================================
AllMusicTabContainer::AllMusicTabContainer()
    : albumsTab (TRANS ("AllAlbums"), AllMusicCardGrid::Kind::Albums),
      artistsTab (TRANS ("AllArtists"), AllMusicCardGrid::Kind::Artists),
      genresTab (TRANS ("AllGenre"), AllMusicCardGrid::Kind::Genres)
{
    setOpaque (false);
    for (auto* tab : std::initializer_list<juce::Component*> { &overviewTab, &songsTab, &albumsTab, &artistsTab, &genresTab })
        addChildComponent (tab);
    overviewTab.setVisible (true);
}

AllMusicTabContainer::~AllMusicTabContainer()
{
    tabAnimator.reset();
}

juce::Component* AllMusicTabContainer::componentFor (AllMusicTabId id)
{
    switch (id)
    {
        case AllMusicTabId::Overview: return &overviewTab;
        case AllMusicTabId::Songs:    return &songsTab;
        case AllMusicTabId::Albums:   return &albumsTab;
        case AllMusicTabId::Artists:  return &artistsTab;
        case AllMusicTabId::Genres:   return &genresTab;
    }
    return nullptr;
}

void AllMusicTabContainer::resized()
{
    for (auto* tab : std::initializer_list<juce::Component*> { &overviewTab, &songsTab, &albumsTab, &artistsTab, &genresTab })
        tab->setBounds (getLocalBounds());
}

void AllMusicTabContainer::switchToTab (AllMusicTabId id)
{
    if (id == currentTab)
        return;
    auto* from = componentFor (currentTab);
    auto* to = componentFor (id);
    currentTab = id;

    auto reset = [] (juce::Component* c, bool visible)
    {
        if (c == nullptr)
            return;
        c->setVisible (visible);
        c->setAlpha (1.0f);
        c->setTransform ({});
    };

    for (auto* tab : std::initializer_list<juce::Component*> { &overviewTab, &songsTab, &albumsTab, &artistsTab, &genresTab })
        tab->setVisible (false);
    if (to != nullptr)
        to->setVisible (true);
    // A third tab asked for mid-slide: the tab still sliding out is done with at once.
    if (animatingOutTab != nullptr && animatingOutTab != from)
        reset (animatingOutTab, false);
    animatingOutTab = from;

    const bool fromSongs = from == &songsTab;
    if (fromSongs && id == AllMusicTabId::Overview)
    {
        // Back from the track list the overview is simply there.
        tabAnimator.reset();
        reset (&songsTab, false);
        reset (&overviewTab, true);
        animatingOutTab = nullptr;
        return;
    }

    if (fromSongs)
        reset (from, false);
    else
        reset (from, true);

    const float w = (float) getWidth(), h = (float) getHeight();
    auto offsets = [id, w, h] (float v, juce::AffineTransform& out, juce::AffineTransform& in)
    {
        switch (id)
        {
            case AllMusicTabId::Songs:
            case AllMusicTabId::Albums:  out = juce::AffineTransform::translation (-w * v, 0.0f); in = juce::AffineTransform::translation (w * (1.0f - v), 0.0f); break;
            case AllMusicTabId::Artists: out = juce::AffineTransform::translation (w * v, 0.0f);  in = juce::AffineTransform::translation (-w * (1.0f - v), 0.0f); break;
            case AllMusicTabId::Genres:  out = juce::AffineTransform::translation (0.0f, -h * v); in = juce::AffineTransform::translation (0.0f, h * (1.0f - v)); break;
            case AllMusicTabId::Overview: out = {}; in = {}; break;
        }
    };

    if (to != nullptr)
    {
        juce::AffineTransform out, in;
        offsets (0.0f, out, in);
        to->setAlpha (0.0f);
        to->setTransform (in);
    }

    juce::Component::SafePointer<juce::Component> safeFrom (fromSongs ? nullptr : from), safeTo (to);
    juce::Component::SafePointer<AllMusicTabContainer> safe (this);
    tabAnimator = korvo::anim::ValueAnimatorBuilder()
                      .withDurationMs (300.0)
                      .withEasing (korvo::anim::Easings::createEaseOut())
                      .withValueChangedCallback ([safeFrom, safeTo, offsets] (float v)
                      {
                          juce::AffineTransform out, in;
                          offsets (v, out, in);
                          if (safeFrom != nullptr)
                          {
                              safeFrom->setAlpha (1.0f - v);
                              safeFrom->setTransform (out);
                          }
                          if (safeTo != nullptr)
                          {
                              safeTo->setAlpha (v);
                              safeTo->setTransform (in);
                          }
                      })
                      .withOnCompleteCallback ([safe, safeFrom, safeTo]
                      {
                          if (safeFrom != nullptr)
                          {
                              safeFrom->setVisible (false);
                              safeFrom->setAlpha (1.0f);
                              safeFrom->setTransform ({});
                          }
                          if (safeTo != nullptr)
                          {
                              safeTo->setAlpha (1.0f);
                              safeTo->setTransform ({});
                          }
                          if (safe != nullptr)
                              safe->animatingOutTab = nullptr;
                      })
                      .build();
    animatorUpdater.addAnimator (*tabAnimator);
    tabAnimator->start();
}
