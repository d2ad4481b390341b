/*
 * Creates the window's pages, shows one view at a time and runs the entrance animation. A request
 * goes through one of the show methods to switchTo for a page with a slot, or to showPanelPage for
 * a track list; both hide the old view, set currentView and finish in presentPage. Between
 * holdPages and restoreView, requests are noted and the last one is shown when the hold ends.
 * Slots own their pages, while track lists shown through showPanelPage are referred to but not
 * owned by it.
 */
#include "UI/PageManager.h"
#include "UI/SidebarNavigationList.h"
#include "UI/Theme/Theme.h"
#include "Web/WebViewPageSetup.h"

//==================================================================================================
PlaceholderPage::PlaceholderPage (juce::String name) : pageName (std::move (name))
{
    setName (pageName);
    // Clicks on the placeholder and its children pass through to whatever lies behind.
    setInterceptsMouseClicks (false, false);
}

void PlaceholderPage::setDetail (const juce::String& text)
{
    detail = text;
    repaint();
}

void PlaceholderPage::paint (juce::Graphics& g)
{
    // Drawn over the window's own backdrop, in the ink the sidebar uses on it.
    const auto ink = Theme::Colours::sidebarText;
    auto area = getLocalBounds().reduced (24);
    // An 80 pixel band in the middle of the page: removeFromTop cuts off 40 for the name, and the
    // 40 left in text hold up to two lines of detail.
    auto text = area.withSizeKeepingCentre (area.getWidth(), 80);
    g.setColour (ink);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 30.0f));
    g.drawFittedText (pageName, text.removeFromTop (40), juce::Justification::centred, 1);
    g.setColour (ink.withMultipliedAlpha (0.65f));
    g.setFont (Theme::Fonts::getSidebarFont (16.0f));
    g.drawFittedText (detail.isNotEmpty() ? detail : TRANS ("This page is not available yet"), text, juce::Justification::centred, 2);
}

//==================================================================================================
const std::array<PageManager::PageInfo, (size_t) PageManager::Slot::count>& PageManager::pages()
{
    // Slot order; navigation rows are those of the sidebar's fixed entries.
    static const std::array<PageInfo, (size_t) Slot::count> table { {
        { MainView::NowPlaying, Slot::NowPlaying, "Now Playing",    Ink::FromNowPlayingSkin, 1,  false, 0.0f, true },
        { MainView::History,    Slot::History,    "History",        Ink::Light,              7,  true,  1.0f, true },
        { MainView::AllMusic,   Slot::AllMusic,   "All Music",      Ink::Light,              3,  true,  1.0f, false },
        { MainView::Favorites,  Slot::Favorites,  "Favorites",      Ink::Light,              -2, true,  1.0f, false },
        { MainView::Playlists,  Slot::Playlists,  "Playlists",      Ink::Light,              6,  true,  1.0f, false },
        { MainView::Radio,      Slot::Radio,      "Radio",          Ink::Dark,               2,  false, 0.0f, true },
        { MainView::Statistics, Slot::Statistics, "Statistics",     Ink::Dark,               -1, false, 1.0f, false },
        { MainView::Dsp,        Slot::Dsp,        "DSP Playground", Ink::Light,              8,  false, 1.0f, false },
        { MainView::Home,       Slot::Home,       "Home",           Ink::Light,              0,  false, 0.0f, true },
    } };
    // ensurePage indexes this table by slot, so the rows must stay in the order of the Slot enum.
    // The negative navigation rows are special values handled in selectNavEntry.
    return table;
}

// Returns null for PlaylistPanel and None, which have no row. The show methods dereference the
// result without a check, so each view they name needs a row in the table.
const PageManager::PageInfo* PageManager::findPage (MainView view)
{
    for (const auto& info : pages())
        if (info.view == view)
            return &info;
    return nullptr;
}

PageManager::PageManager (Host h) : host (h)
{
}

PageManager::~PageManager()
{
    // The animator goes first: its callbacks must not outlive the pages they move.
    pageAnimator.reset();
    panelPlaceholder.reset();
    personalListPath = {};
    // Slots are released in reverse slot order: home first, now playing last.
    for (auto i = (int) Slot::count; --i >= 0;)
        slots[(size_t) i].reset();
}

void PageManager::setPageFactory (Slot slot, PageFactory factory)
{
    // The factory is used when the slot is first filled; setting one later does not replace a page
    // that already exists. showAllMusicPage also tests whether its factory is set.
    factories[(size_t) slot] = std::move (factory);
}

void PageManager::setPagePreparer (Slot slot, PagePreparer preparer)
{
    // The preparer runs on each switch to the page, before it becomes visible, and once more when
    // prepareAhead creates it.
    preparers[(size_t) slot] = std::move (preparer);
}

juce::Component* PageManager::ensurePage (Slot slot)
{
    // A reference into the slot array, so assigning to it below stores the page there.
    auto& page = slots[(size_t) slot];
    if (page != nullptr)
        return page.get();

    if (auto& factory = factories[(size_t) slot])
        page = factory();
    // Reached when no factory is set or when it returned nothing. The placeholder means this
    // method does not return null.
    if (page == nullptr)
        page = std::make_unique<PlaceholderPage> (TRANS (pages()[(size_t) slot].name));

    // Pages join the window hidden and are only ever shown or hidden after that.
    page->setVisible (false);
    host.owner.addChildComponent (*page);
    return page.get();
}

void PageManager::prepareAhead (Slot slot, juce::Rectangle<int> bounds)
{
    // A page that already exists keeps its bounds and is not prepared again.
    if (slots[(size_t) slot] != nullptr)
        return;
    auto* page = ensurePage (slot);
    // The bounds are set first, so the preparer meets the page at its intended size.
    page->setBounds (bounds);
    if (auto& prepare = preparers[(size_t) slot])
        prepare (*page);
}

void PageManager::createStartupPages()
{
    for (const auto& info : pages())
        if (info.createdAtStart && info.slot != Slot::History)
            ensurePage (info.slot);
    setupHistoryPage();
}

void PageManager::setupHistoryPage()
{
    // A page already in the slot is replaced.
    if (auto& old = slots[(size_t) Slot::History])
    {
        // Taken out of the window before it is destroyed; ensurePage then fills the empty slot
        // with a new hidden page.
        host.owner.removeChildComponent (old.get());
        old.reset();
    }
    ensurePage (Slot::History);
}

// May return null: for None, for a slot not filled yet, or when there is no track list page.
juce::Component* PageManager::getCurrentPage() const
{
    if (currentView == MainView::PlaylistPanel)
        return panelPage.getComponent();
    if (const auto* info = findPage (currentView))
        return slots[(size_t) info->slot].get();
    return nullptr;
}

//==================================================================================================
void PageManager::showPageForView (MainView view)
{
    switch (view)
    {
        case MainView::Home:        showHomePage(); return;
        case MainView::AllMusic:    showAllMusicPage(); return;
        case MainView::History:     showHistoryPage(); return;
        case MainView::Statistics:  showStatisticsPage(); return;
        case MainView::Dsp:         showDSPPage(); return;
        case MainView::Radio:       showRadioPage(); return;
        case MainView::Favorites:   showFavoritesPage (true, true); return;
        case MainView::Playlists:   showPlaylistsPage(); return;
        case MainView::PlaylistPanel:
        {
            // The index comes from the hook when one is set, otherwise from the placeholder. A
            // negative index means no list was chosen, and the current view stays.
            const int index = panelHooks.currentPanelIndex ? panelHooks.currentPanelIndex() : placeholderPanelIndex;
            if (index >= 0)
                showPlaylistPanel (index);
            return;
        }
        case MainView::NowPlaying:
        case MainView::None:
        default:                    showNowPlayingPage(); return;
    }
}

MainView PageManager::holdPages()
{
    // Remembered first, because hideCurrentView resets currentView to None. The caller can pass
    // the returned view to restoreView.
    const auto shown = currentView;
    hideCurrentView();
    held = true;
    heldRequest = MainView::None;
    heldPanelIndex = -1;
    return shown;
}

// True means the request was noted and the caller must stop there. Just the last request survives:
// All Music followed by Radio leaves Radio.
bool PageManager::noteWhileHeld (MainView view, int panelIndex)
{
    if (! held)
        return false;
    heldRequest = view;
    heldPanelIndex = panelIndex;
    juce::Logger::writeToLog ("[Pages] held: noted " + juce::String ((int) view));
    return true;
}

void PageManager::restoreView (MainView view)
{
    if (held)
    {
        // Cleared before any page is shown, otherwise the show methods below would note the
        // request again instead of carrying it out.
        held = false;
        // The list asked for during the hold is shown afresh: the hidden pages never saw it.
        if (heldRequest == MainView::PlaylistPanel && heldPanelIndex >= 0)
        {
            heldRequest = MainView::None;
            showPlaylistPanel (heldPanelIndex);
            return;
        }
        // A noted request wins over the view passed in, and is emptied as it is taken. If
        // Favorites was passed in and Radio was noted, Radio is shown; with nothing noted,
        // Favorites returns.
        if (heldRequest != MainView::None)
            view = std::exchange (heldRequest, MainView::None);
    }
    // showPageForView would turn the back button on, so Favorites is called directly with the
    // remembered choice.
    if (view == MainView::Favorites)
        showFavoritesPage (favoritesBackButtonShown, true);
    else
        showPageForView (view);
}

// The second argument of switchTo chooses the entrance: history and playlists fade and slide in,
// while the other pages in this group appear at once.
void PageManager::showHomePage (bool)            { switchTo (*findPage (MainView::Home), false); }
void PageManager::showNowPlayingPage (bool)      { switchTo (*findPage (MainView::NowPlaying), false); }
void PageManager::showHistoryPage()              { switchTo (*findPage (MainView::History), true); }
void PageManager::showDSPPage()                  { switchTo (*findPage (MainView::Dsp), false); }
void PageManager::showRadioPage()                { switchTo (*findPage (MainView::Radio), false); }
void PageManager::showStatisticsPage()           { switchTo (*findPage (MainView::Statistics), false); }
void PageManager::showPlaylistsPage()            { switchTo (*findPage (MainView::Playlists), true); }

void PageManager::showAllMusicPage (bool)
{
    // While held, the first test notes the request and ends the call, so onAllMusicSelected is not
    // run until the page is really shown.
    if (noteWhileHeld (MainView::AllMusic) || currentView == MainView::AllMusic)
        return;
    if (onAllMusicSelected)
        onAllMusicSelected();
    // Without a page of its own, all music is the track list of the first sidebar entry.
    if (factories[(size_t) Slot::AllMusic] == nullptr && panelHooks.switchToPanel)
    {
        // The first track list is already on show, so switching to it again would gain nothing.
        if (currentView == MainView::PlaylistPanel && panelHooks.currentPanelIndex && panelHooks.currentPanelIndex() == 0)
            return;
        panelHooks.switchToPanel (0);
        return;
    }
    switchTo (*findPage (MainView::AllMusic), true);
}

void PageManager::showFavoritesPage (bool showBackButton, bool animate)
{
    if (held)
    {
        // Shown as asked for, back button included, when the hold ends.
        favoritesBackButtonShown = showBackButton;
        noteWhileHeld (MainView::Favorites);
        return;
    }
    // When Favorites is already showing, neither the remembered back button choice nor the page
    // changes.
    if (currentView == MainView::Favorites)
        return;
    personalListPath = {};
    favoritesBackButtonShown = showBackButton;
    if (onFavoritesBackButton)
    {
        // The back button is set before the page is presented, so it lays out with it.
        auto* page = ensurePage (Slot::Favorites);
        onFavoritesBackButton (*page, showBackButton);
    }
    switchTo (*findPage (MainView::Favorites), animate);
}

void PageManager::showPlaylistPanel (int playlistIndex)
{
    if (noteWhileHeld (MainView::PlaylistPanel, playlistIndex))
        return;
    // With the hook set, this method hands the index over and changes neither currentView nor a
    // page itself. The placeholder below serves windows without the hook.
    if (panelHooks.switchToPanel)
    {
        panelHooks.switchToPanel (playlistIndex);
        return;
    }
    if (currentView == MainView::PlaylistPanel && placeholderPanelIndex == playlistIndex)
        return;
    if (panelPlaceholder == nullptr)
    {
        panelPlaceholder = std::make_unique<PlaceholderPage> (TRANS ("Track list"));
        panelPlaceholder->setVisible (false);
        host.owner.addChildComponent (*panelPlaceholder);
    }
    placeholderPanelIndex = playlistIndex;
    // One placeholder stands for every list; its detail text alone tells them apart.
    panelPlaceholder->setDetail (panelTitle ? panelTitle (playlistIndex) : juce::String());
    showPanelPage (panelPlaceholder.get(), true);
}

void PageManager::showPanelPage (juce::Component* page, bool animate)
{
    if (held)
    {
        // A track list that came up past the switch (its own manager showed it) goes again,
        // and the bottom bar it asked for with it.
        if (page != nullptr)
            page->setVisible (false);
        noteWhileHeld (MainView::PlaylistPanel, panelHooks.currentPanelIndex ? panelHooks.currentPanelIndex() : placeholderPanelIndex);
        if (host.animateBottomBarTo)
            host.animateBottomBarTo (0.0f);
        return;
    }
    // Must come before panelPage is replaced, since the old track list is found through it. Going
    // from one list to another would otherwise leave the first one visible.
    hideCurrentView();
    currentView = MainView::PlaylistPanel;
    juce::Logger::writeToLog ("[Pages] showing track list");
    WebViewPageSetup::syncSidebarInkForView (false);
    panelPage = page;
    // An empty area means setPanelArea has given no area yet; it sizes the current list when it
    // does.
    if (page != nullptr && ! panelArea.isEmpty())
        page->setBounds (panelArea);
    presentPage (page, animate, 1.0f);
}

void PageManager::setPanelArea (juce::Rectangle<int> area)
{
    panelArea = area;
    if (auto* page = panelPage.getComponent())
        page->setBounds (area);
}

void PageManager::switchTo (const PageInfo& info, bool animate)
{
    if (noteWhileHeld (info.view) || currentView == info.view)
        return;

    // Hiding resets currentView to None, so the new view is set after it. It has to be set before
    // selectNavEntry, whose row action may ask for this same view.
    hideCurrentView();
    currentView = info.view;
    juce::Logger::writeToLog ("[Pages] showing " + juce::String (info.name));

    switch (info.ink)
    {
        case Ink::Dark:               WebViewPageSetup::setSidebarInkDark (true); break;
        case Ink::FromNowPlayingSkin: WebViewPageSetup::syncSidebarInkForView (true); break;
        case Ink::Light:              WebViewPageSetup::syncSidebarInkForView (false); break;
    }

    selectNavEntry (info.navEntry);

    auto* page = ensurePage (info.slot);
    // Runs on every switch, also for a page created long ago, so the page can be brought up to
    // date while still hidden.
    if (auto& prepare = preparers[(size_t) info.slot])
        prepare (*page);

    presentPage (page, animate, info.bottomBar);
    if (onViewShown)
        onViewShown (info.view);
}

void PageManager::selectNavEntry (int row)
{
    // This value leaves the sidebar selection as it was; in the page table Favorites uses it.
    // Statistics uses -1 and clears the highlight.
    if (row == -2)
        return;
    if (row == -1)
    {
        // No entry highlighted, and nothing announced.
        host.navList.setSelectedRowSilently (-1);
        return;
    }
    // The entry's action finds its page already current and does not switch again.
    host.navList.setSelectedRow (row);
}

void PageManager::hideCurrentView()
{
    juce::Component* page = currentView == MainView::PlaylistPanel ? panelPage.getComponent() : getCurrentPage();

    if (page != nullptr)
    {
        // Undoes the offset and partial opacity of an entrance that was cut short, so the page
        // does not come back shifted or faded.
        page->setTransform ({});
        page->setAlpha (1.0f);
        page->setVisible (false);
    }
    currentView = MainView::None;
    host.owner.resized();
}

// The page may be null; the bottom bar, the layout and the callbacks are still dealt with.
void PageManager::presentPage (juce::Component* page, bool animate, float bottomBarTarget)
{
    if (page != nullptr)
    {
        page->setVisible (true);
        // Raised without taking keyboard focus. The window's chrome is raised after it, or the
        // page would cover it.
        page->toFront (false);
        if (host.bringChromeToFront)
            host.bringChromeToFront();
        if (animate)
        {
            // Matches the animation's state at value 0, so the page is not seen at full opacity in
            // its final place before the first step.
            page->setAlpha (0.0f);
            page->setTransform (juce::AffineTransform::translation (0.0f, entranceOffset));
            animatePageIn (page);
        }
        else
        {
            page->setAlpha (1.0f);
        }
    }

    if (host.animateBottomBarTo)
        host.animateBottomBarTo (bottomBarTarget);
    // Called directly because the window's size has not changed and no layout would follow by
    // itself.
    host.owner.resized();
    host.owner.repaint();
    if (host.ensureAnimationTimer)
        host.ensureAnimationTimer();
    if (onPagePresented)
        onPagePresented();
}

void PageManager::animatePageIn (juce::Component* page)
{
    // The page can be deleted while the animation runs, for instance when setupHistoryPage
    // replaces it; the callbacks then find null and do nothing.
    juce::Component::SafePointer<juce::Component> safePage (page);
    // Replacing the animator ends the previous one where it stands.
    pageAnimator = korvo::anim::ValueAnimatorBuilder()
                       .withDurationMs (entranceMs)
                       .withEasing (korvo::anim::Easings::createEaseOut())
                       .withValueChangedCallback ([safePage] (float v)
                       {
                           if (safePage == nullptr)
                               return;
                           safePage->setAlpha (v);
                           // Opacity and position move together: at 0.25 the page has a quarter of
                           // its opacity and sits three quarters of entranceOffset from its place;
                           // at 1 the offset is 0.
                           safePage->setTransform (juce::AffineTransform::translation (0.0f, (1.0f - v) * entranceOffset));
                       })
                       .withOnCompleteCallback ([safePage]
                       {
                           // Ends on the identity transform, leaving the page with no transform of
                           // its own.
                           if (safePage != nullptr)
                               safePage->setTransform ({});
                       })
                       .build();
    host.animatorUpdater.addAnimator (*pageAnimator);
    pageAnimator->start();
    if (host.ensureAnimationTimer)
        host.ensureAnimationTimer();
}
