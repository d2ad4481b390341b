/*
 * Lists tracks with tick boxes and adds the ticked ones to the library's favourites in one go.
 * setTracks() fills the rows from a snapshot of the library's state, the list model turns clicks
 * into ticks, and addTicked() writes the result back, reports it and closes the window. The
 * model's items are the one shared state: painting, the counts in the info line and the adding all
 * read them. Whoever changes them must therefore repaint the list and call onSelectionChanged, or
 * the counts go stale.
 */
#include "UI/BatchFavoriteWindow.h"
#include "Platform/WorkArea.h"
#include "Platform/PlatformUtils.h"

#include "Library/MusicLibrary.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Controls/TickList.h"
#include "UI/Theme/Theme.h"
#include "Utils/Engine/PlaybackEngine.h"


void BatchFavoriteListBoxModel::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool)
{
    // The list box also asks for rows past the end when it has room below the last one, so those
    // are left blank.
    if (row < 0 || row >= items.size())
        return;
    const auto& item = items.getReference (row);
    g.fillAll (Theme::Colours::dialogRowBg);
    if (item.inFavorites)
        g.fillAll (Theme::Colours::accentPink.withAlpha ((juce::uint8) 0x1A));
    g.setColour (Theme::Colours::dialogSeparatorLight);
    g.drawLine (0.0f, (float) h - 0.5f, (float) w, (float) h - 0.5f, 0.5f);
    ticklist::paintTick (g, h, item.selected, Theme::Colours::dialogCheckboxBorder);
    // Title and artist share what is left after the tick and the state text. For a row 488 wide t
    // is 188: the title takes 32 to 220, the artist 224 to 408, and the state text 414 to 478.
    const int t = (w - 112) / 2;
    g.setColour (Theme::Colours::dialogTextTitle);
    g.setFont (Theme::Fonts::getBodyFont (12.0f));
    g.drawFittedText (item.title, 32, 0, t, h, juce::Justification::centredLeft, 1, 1.0f);
    g.setColour (Theme::Colours::dialogTextDetail);
    g.setFont (Theme::Fonts::getCaptionFont (12.0f));
    // A track without an album shows the artist alone, with no dangling dash.
    g.drawText (item.album.isNotEmpty() ? item.artist + " - " + item.album : item.artist, t + 36, 0, t - 4, h,
                juce::Justification::centredRight, true);
    g.setColour (item.inFavorites ? Theme::Colours::dialogTextMuted : Theme::Colours::accentPink);
    g.drawText (TRANS (item.inFavorites ? "Added" : "Addable"), w - 74, 0, 64, h, juce::Justification::centredRight, true);
}

void BatchFavoriteListBoxModel::clickRow (int row, bool shift, bool commandOrCtrl)
{
    // The lambda tells the tick logic which rows to leave out. When it returns false there is
    // nothing to redraw or recount.
    if (! ticklist::click (items, row, shift, commandOrCtrl, lastClickedRow, [] (const BatchFavoriteItem& i) { return i.inFavorites; }))
        return;
    if (listBox != nullptr)
        listBox->repaint();
    if (onSelectionChanged)
        onSelectionChanged();
}

void BatchFavoriteListBoxModel::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    // Command and Ctrl count alike, so the same gesture works on every platform.
    clickRow (row, e.mods.isShiftDown(), e.mods.isCommandDown() || e.mods.isCtrlDown());
}

//==============================================================================
BatchFavoriteWindow::BatchFavoriteWindow (MusicLibrary& lib)
    : juce::DocumentWindow (TRANS ("BatchAddToFavorites"), juce::Colour (0x55FAFAFA), juce::DocumentWindow::allButtons),
      library (lib)
{
    setOpaque (false);
    setUsingNativeTitleBar (false);
    WorkArea::keepInWorkArea (*this);
    setTitleBarHeight (36);
    setLookAndFeel (&lookAndFeel);
    auto* content = new juce::Component();
    // The content covers the window's client area; letting clicks through its bare parts leaves
    // them to the window, while the controls on it still get theirs.
    content->setInterceptsMouseClicks (false, true);
    setContentOwned (content, false);

    titleLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f));
    titleLabel.setColour (juce::Label::textColourId, Theme::Colours::sidebarSectionTitle);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    infoLabel.setFont (Theme::Fonts::getBodyFont (16.0f));
    infoLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextDetail);
    infoLabel.setJustificationType (juce::Justification::centredLeft);
    selectAllButton.setButtonText (TRANS ("SelectAll"));
    deselectAllButton.setButtonText (TRANS ("DeselectAll"));
    addButton.setButtonText (TRANS ("AddToFavorites"));
    addButton.setColour (juce::TextButton::buttonColourId, Theme::Colours::accentPink);
    addButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xFFE83030));
    addButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    addButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    for (auto* c : { (juce::Component*) &titleLabel, (juce::Component*) &infoLabel, (juce::Component*) &selectAllButton,
                     (juce::Component*) &deselectAllButton, (juce::Component*) &addButton, (juce::Component*) &fileList })
        content->addAndMakeVisible (c);

    fileList.setModel (&listModel);
    fileList.setMultipleSelectionEnabled (true);
    fileList.setRowHeight (32);
    fileList.getViewport()->setSingleStepSizes (20, 32);
    fileList.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    listModel.listBox = &fileList;
    // Recounts from the rows on each change instead of keeping running totals. With 12 tracks, 3
    // of them favourites and the rest ticked, the line shows 9 selected, 3 in and 9 not in the
    // favourites.
    listModel.onSelectionChanged = [this]
    {
        int ticked = 0, inFav = 0;
        for (const auto& i : listModel.items)
        {
            ticked += i.selected ? 1 : 0;
            inFav += i.inFavorites ? 1 : 0;
        }
        infoLabel.setText (TRANS ("selected") + ": " + juce::String (ticked) + "  |  " + TRANS ("InFavorites") + ": " + juce::String (inFav)
                               + "  |  " + TRANS ("NotInFavorites") + ": " + juce::String (listModel.items.size() - inFav),
                           juce::dontSendNotification);
    };
    // Favourites are skipped here as in clickRow(), which keeps the rule that a favourite is never
    // ticked. The buttons hold copies of this local lambda, as it is gone once the constructor
    // returns.
    auto setAll = [this] (bool value)
    {
        for (auto& i : listModel.items)
            if (! i.inFavorites)
                i.selected = value;
        fileList.repaint();
        listModel.onSelectionChanged();
    };
    selectAllButton.onClick = [setAll] { setAll (true); };
    deselectAllButton.onClick = [setAll] { setAll (false); };
    addButton.onClick = [this] { addTicked(); };
    notify = [] (const juce::String& title, const juce::String& text)
    {
        NotificationManager::getInstance().showSystemNotification (title, text, NotificationToast::Style::Info, {}, {}, {}, {});
    };
    setResizable (true, true);
    // Small enough to tuck away, large enough for the button row and a few rows of the list.
    setResizeLimits (400, 360, 1600, 1400);
    // Sized last, so that the layout this triggers finds the limits set and every child in place.
    setSize (520, 480);
}

BatchFavoriteWindow::~BatchFavoriteWindow()
{
    // The look and feel and the list model are members that are destroyed before the window base
    // and the list box that point to them, so both are detached first.
    setLookAndFeel (nullptr);
    fileList.setModel (nullptr);
    clearContentComponent();
}

void BatchFavoriteWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0x55FAFAFA));
    juce::DocumentWindow::paint (g);
    g.setColour (juce::Colour (0x88DDDDDD));
    g.drawRect (getLocalBounds(), 1);
    // The window paints this strip behind infoLabel, which has the same rectangle. Until resized()
    // has run the rectangle is empty and nothing is drawn.
    if (statusArea.getHeight() >= 1)
    {
        g.setColour (juce::Colour (0x66F0F0F0));
        g.fillRect (statusArea);
        g.setColour (juce::Colour (0x88E0E0E0));
        g.fillRect (statusArea.getX(), statusArea.getY(), statusArea.getWidth(), 1);
    }
}

void BatchFavoriteWindow::resized()
{
    juce::DocumentWindow::resized();
    auto* content = getContentComponent();
    const auto origin = content != nullptr ? content->getPosition() : juce::Point<int> (0, getTitleBarHeight());
    // The layout is worked out in window coordinates, but the controls are children of the
    // content, so each rectangle is shifted by the content's position. Only statusArea stays
    // unshifted, because paint() draws it on the window.
    auto toContent = [origin] (juce::Rectangle<int> r) { return r - origin; };
    const auto area = getLocalBounds().withTrimmedTop (getTitleBarHeight()).reduced (16, 0);
    const auto title = area.withTrimmedTop (10).withHeight (28);
    titleLabel.setBounds (toContent (title));
    const int listTop = title.getBottom() + 4;
    // At a height of 480 the title ends at 74, the list runs from 78 to 396, the button row from
    // 400 to 432 and the status strip from 436 to 470. The jmax keeps a very low window from
    // giving a negative height.
    fileList.setBounds (toContent ({ area.getX(), listTop, area.getWidth(), juce::jmax (0, getHeight() - 84 - listTop) }));
    auto row = juce::Rectangle<int> (area.getX(), getHeight() - 80, area.getWidth(), 32);
    auto centred = [] (juce::Rectangle<int> r) { return r.withSizeKeepingCentre (r.getWidth(), 22); };
    selectAllButton.setBounds (toContent (centred (row.removeFromLeft (90))));
    row.removeFromLeft (8);
    deselectAllButton.setBounds (toContent (centred (row.removeFromLeft (100))));
    addButton.setBounds (toContent (centred (row.removeFromRight (130))));
    statusArea = { area.getX(), getHeight() - 44, area.getWidth(), 34 };
    infoLabel.setBounds (toContent (statusArea));
}

void BatchFavoriteWindow::closeButtonPressed()
{
    // Only hides the window; what becomes of it is up to onClose.
    setVisible (false);
    if (onClose)
        onClose();
}

void BatchFavoriteWindow::setTracks (const juce::String& caption, const juce::Array<MusicFile>& tracks)
{
    titleLabel.setText (caption, juce::dontSendNotification);
    listModel.items.clearQuick();
    for (const auto& t : tracks)
    {
        const bool fav = library.isFavorite (t.filePath);
        // Filled by position, so the order must match the fields of BatchFavoriteItem. The last
        // value ticks each track that is not yet a favourite, so the add button works at once on
        // all of them.
        listModel.items.add ({ t.filePath, t.title, t.artist, t.album, fav, ! fav });
    }
    fileList.updateContent();
    listModel.onSelectionChanged();
}

void BatchFavoriteWindow::show()
{
    PlatformUtils::bringToFront (*this, true);
}

void BatchFavoriteWindow::addTicked()
{
    int added = 0;
    for (const auto& i : listModel.items)
        if (i.selected && ! i.inFavorites)
        {
            library.addFavorite (i.filePath);
            // The state is read back from the library, so the engine is told what was really
            // stored.
            if (engine != nullptr)
                engine->notifyFavoriteStateChanged (i.filePath, library.isFavorite (i.filePath));
            ++added;
        }
    // With nothing ticked the window stays open and nobody is notified.
    if (added == 0)
        return;
    if (notify)
        notify (TRANS ("AddToFavorites"), juce::String (added) + " " + TRANS ("TracksAdded"));
    // The rows are brought up to date before onFavoritesAdded runs, so a callback that looks at
    // them sees the new state, and a second call would add nothing.
    for (auto& i : listModel.items)
        if (i.selected)
        {
            i.inFavorites = true;
            i.selected = false;
        }
    fileList.repaint();
    listModel.onSelectionChanged();
    if (onFavoritesAdded)
        onFavoritesAdded();
    // Closing comes last because it runs onClose, and no member is touched after it.
    closeButtonPressed();
}
