#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "UI/MainWindowLayout.h"

class NavListBox;

// Stands where a page goes until that page is built: names the page, nothing to click.
class PlaceholderPage : public juce::Component
{
public:
    explicit PlaceholderPage (juce::String pageName);
    const juce::String& getPageName() const noexcept { return pageName; }
    // A second line under the name (what the page would show).
    void setDetail (const juce::String& text);
    const juce::String& getDetail() const noexcept { return detail; }
    void paint (juce::Graphics& g) override;

private:
    juce::String pageName, detail;
};

// Owns the main window's content pages and switches between them. Every page change goes
// through the show operations here: the previous page is hidden at once, the sidebar's
// highlight and ink follow the new page, the page is created on first use, presented (optionally
// fading and sliding in) and the bottom bar shown or hidden for it. Message thread only.
//
// Pages that other parts of the program build plug in through setPageFactory (created once, on
// first use or at start-up) and setPagePreparer (run on every showing, before presenting).
class PageManager
{
public:
    enum class Slot
    {
        NowPlaying, History, AllMusic, Favorites, Playlists, Radio, Statistics, Dsp, Home, count
    };

    // How a page sets the sidebar's text colour.
    enum class Ink { Light, Dark, FromNowPlayingSkin };

    // One row per page: everything the switch does differently per page.
    struct PageInfo
    {
        MainView view;
        Slot slot;
        const char* name;   // translation key of the page's name
        Ink ink;
        int navEntry;       // the navigation row highlighted; -1 none (silently); -2 unchanged
        bool animate;
        float bottomBar;    // 1 shows the transport bar, 0 hides it
        bool createdAtStart;
    };
    static const std::array<PageInfo, (size_t) Slot::count>& pages();
    static const PageInfo* findPage (MainView view);

    // What the page manager needs of the window that owns it.
    struct Host
    {
        juce::Component& owner;                  // parent of every page
        NavListBox& navList;
        korvo::anim::AnimatorUpdater& animatorUpdater;
        std::function<void (float)> animateBottomBarTo;
        std::function<void()> ensureAnimationTimer;
        std::function<void()> bringChromeToFront; // the bottom bar, the sidebar divider and overlays stay above pages
    };

    // The playlist panel manager's part in page switching. switchToPanel presents the panel's
    // page through showPanelPage. Without a panel manager a placeholder track list stands in.
    struct PanelHooks
    {
        std::function<int()> currentPanelIndex;
        std::function<void (int)> switchToPanel;
    };

    using PageFactory = std::function<std::unique_ptr<juce::Component>()>;
    using PagePreparer = std::function<void (juce::Component& page)>;

    explicit PageManager (Host host);
    ~PageManager();

    void setPageFactory (Slot slot, PageFactory factory);
    void setPagePreparer (Slot slot, PagePreparer preparer);
    void setPanelHooks (PanelHooks hooks) { panelHooks = std::move (hooks); }
    // Called with (page, showBackButton) on every showing of the favourites page.
    std::function<void (juce::Component&, bool)> onFavoritesBackButton;
    // Names a playlist item for the placeholder that stands in for the track list.
    std::function<juce::String (int playlistIndex)> panelTitle;
    // The all-music page makes the all-music entry the current playlist (step taken before it shows).
    std::function<void()> onAllMusicSelected;

    // Creates the pages that exist from the start (now playing, home, history, radio).
    void createStartupPages();
    // Makes a slot's page ahead of its first showing, hidden at `bounds`, and runs its preparer:
    // a page whose content loads in another process (a web page) is ready when it is shown.
    // Nothing when the page exists.
    void prepareAhead (Slot slot, juce::Rectangle<int> bounds);
    // Called after a view was presented by a page switch.
    std::function<void (MainView)> onViewShown;
    // Called whenever a page or a track list was presented, whichever way the switch came.
    std::function<void()> onPagePresented;

    void showPageForView (MainView view);
    // Shows a view hidden by hideCurrentView() again as it was: the favourites page keeps the
    // back button it had (a plain showing would add one).
    void restoreView (MainView view);
    // The full-window mode covers the pages: hides the current one, and until restoreView every
    // page request (a library scan refreshing its list, a link, a command) only notes the view
    // it asks for. restoreView then shows the last view asked for, or the one it is given when
    // none was. Returns the view that was showing.
    MainView holdPages();
    bool arePagesHeld() const noexcept { return held; }
    void showHomePage (bool animate = false);
    void showNowPlayingPage (bool animate = false);
    void showAllMusicPage (bool animate = true);
    void showHistoryPage();
    void showDSPPage();
    void showRadioPage();
    void showStatisticsPage();
    void showFavoritesPage (bool showBackButton, bool animate);
    void showPlaylistsPage();
    void setupHistoryPage();
    // Shows the track list of a playlist item (folder, smart list, playlist, all videos).
    void showPlaylistPanel (int playlistIndex);
    // The panel manager's way in: hides the current page and presents a panel page.
    void showPanelPage (juce::Component* page, bool animate);
    // Where panel pages go (set by the sidebar's layout).
    void setPanelArea (juce::Rectangle<int> area);

    void hideCurrentView();
    void presentPage (juce::Component* page, bool animate, float bottomBarTarget);
    void animatePageIn (juce::Component* page);

    MainView getCurrentView() const noexcept { return currentView; }
    juce::Component* getPage (Slot slot) const noexcept { return slots[(size_t) slot].get(); }
    // The page of the current view, or null (none, or the playlist panel).
    juce::Component* getCurrentPage() const;

    const juce::String& getPersonalListPath() const noexcept { return personalListPath; }
    void setPersonalListPath (const juce::String& path) { personalListPath = path; }

    // Vertical offset, in points, an animated page starts from.
    static constexpr float entranceOffset = 16.0f;
    static constexpr double entranceMs = 250.0;

private:
    void switchTo (const PageInfo& info, bool animate);
    // While held: notes the view (and track list) asked for instead of showing it.
    bool noteWhileHeld (MainView view, int panelIndex = -1);
    void selectNavEntry (int row);
    juce::Component* ensurePage (Slot slot);

    Host host;
    PanelHooks panelHooks;
    std::array<PageFactory, (size_t) Slot::count> factories;
    std::array<PagePreparer, (size_t) Slot::count> preparers;
    std::array<std::unique_ptr<juce::Component>, (size_t) Slot::count> slots;
    std::unique_ptr<korvo::anim::Animator> pageAnimator;
    juce::String personalListPath;
    bool favoritesBackButtonShown = false;
    MainView currentView = MainView::None;
    juce::Component::SafePointer<juce::Component> panelPage;
    std::unique_ptr<PlaceholderPage> panelPlaceholder;
    int placeholderPanelIndex = -1;
    juce::Rectangle<int> panelArea;
    bool held = false;
    MainView heldRequest = MainView::None;
    int heldPanelIndex = -1;

    JUCE_DECLARE_NON_COPYABLE (PageManager)
};
