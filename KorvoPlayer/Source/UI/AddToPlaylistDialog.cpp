/*
 * Runs a modal card on which playlists are ticked and new ones named. The ticks live in the
 * selected flags of model.rows; the list box's own selection is just the row that the space key
 * acts on. creatingPlaylist switches the second line between a button and a name field, and
 * resized() and keyPressed() both follow it. The owner calls setPlaylists() before
 * showCenteredOver(), because the first sets the size that the second centres. The card then ends
 * through confirmSelection() or dismiss(), which hide it before they call the owner.
 */
#include "UI/AddToPlaylistDialog.h"
#include "Platform/X11ClientWindows.h"
#include "Compat/WebBrowserComponent.h"
#include "UI/Theme/Theme.h"

namespace
{
constexpr int dialogWidth = 428;
constexpr int rowHeight = 40;

// Both toggle states get the same colours, so a button looks alike whether on or off.
void styleButton (juce::TextButton& b, juce::Colour background, juce::Colour text)
{
    b.setColour (juce::TextButton::buttonColourId, background);
    b.setColour (juce::TextButton::buttonOnColourId, background);
    b.setColour (juce::TextButton::textColourOffId, text);
    b.setColour (juce::TextButton::textColourOnId, text);
}
} // namespace

AddToPlaylistDialog::AddToPlaylistDialog()
{
    korvo::WebBrowserComponent::addCover (*this);
    setWantsKeyboardFocus (true);
    setOpaque (false);

    title.setText (TRANS ("AddToPlaylist"), juce::dontSendNotification);
    title.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 18.0f));
    title.setColour (juce::Label::textColourId, juce::Colours::black);
    title.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (title);

    newPlaylistButton.setButtonText (TRANS ("NewPlaylist"));
    styleButton (newPlaylistButton, juce::Colours::white, juce::Colours::black);
    newPlaylistButton.setColour (juce::ComboBox::outlineColourId, Theme::Colours::dialogInputBorder);
    newPlaylistButton.onClick = [this] { enterNameMode(); };
    addAndMakeVisible (newPlaylistButton);

    nameEditor.setColour (juce::TextEditor::backgroundColourId, Theme::Colours::dialogInputBg);
    nameEditor.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    nameEditor.setColour (juce::TextEditor::outlineColourId, Theme::Colours::tabText);
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, Theme::Colours::accent);
    nameEditor.setFont (Theme::Fonts::getBodyFont (16.0f));
    nameEditor.setIndents (8, 6);
    nameEditor.setMultiLine (false);
    nameEditor.onReturnKey = [this] { confirmCreatePlaylist(); };
    nameEditor.onEscapeKey = [this] { leaveNameMode(); };
    // Added hidden, like the two buttons below; enterNameMode() shows the three together.
    addChildComponent (nameEditor);

    createButton.setButtonText (TRANS ("Create"));
    styleButton (createButton, Theme::Colours::accent, juce::Colours::white);
    createButton.onClick = [this] { confirmCreatePlaylist(); };
    addChildComponent (createButton);

    nameCancelButton.setButtonText (TRANS ("Cancel"));
    styleButton (nameCancelButton, Theme::Colours::dialogButtonBg, juce::Colours::black);
    nameCancelButton.onClick = [this] { leaveNameMode(); };
    addChildComponent (nameCancelButton);

    list.setRowHeight (rowHeight);
    list.setOutlineThickness (0);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colours::white);
    list.setColour (juce::ListBox::outlineColourId, Theme::Colours::transparent);
    list.setModel (&model);
    addAndMakeVisible (list);

    addButton.setButtonText (TRANS ("Add"));
    styleButton (addButton, Theme::Colours::accent, juce::Colours::white);
    addButton.onClick = [this] { confirmSelection(); };
    addAndMakeVisible (addButton);

    cancelButton.setButtonText (TRANS ("Cancel"));
    styleButton (cancelButton, Theme::Colours::dialogButtonBg, juce::Colours::black);
    cancelButton.onClick = [this] { dismiss(); };
    addAndMakeVisible (cancelButton);

    // A starting size, until setPlaylists() fits the card to its rows.
    setSize (dialogWidth, 548);
}

AddToPlaylistDialog::~AddToPlaylistDialog()
{
    // The animation's callbacks hold a plain this, so it is ended here, while the members they use
    // still exist.
    if (entryAnimator != nullptr)
        entryAnimator->complete();
    list.setModel (nullptr);
}

// 3 rows need 120 and are raised to 158, so the card is 348 high; 6 rows give 240 and 430; 20 rows
// are held at 340 and 530, and the list scrolls. The margins, title, name line, buttons and gaps
// in resized() take 188 of the 190, so a change there has to be matched here.
juce::Rectangle<int> AddToPlaylistDialog::sizeForRows (int numRows)
{
    const int listHeight = juce::jlimit (158, 340, numRows * rowHeight);
    return { dialogWidth, listHeight + 190 };
}

void AddToPlaylistDialog::setPlaylists (const juce::Array<PlaylistItem>& rows)
{
    model.rows = rows;
    list.updateContent();
    // A row selected in the old list would otherwise stay the target of the space key among the
    // new rows.
    list.deselectAllRows();
    list.repaint();
    setSize (sizeForRows (rows.size()).getWidth(), sizeForRows (rows.size()).getHeight());
}

void AddToPlaylistDialog::enterNameMode()
{
    creatingPlaylist = true;
    newPlaylistButton.setVisible (false);
    nameEditor.setVisible (true);
    createButton.setVisible (true);
    nameCancelButton.setVisible (true);
    nameEditor.clear();
    // Showing and hiding children does not lay them out, so the name line is divided anew by hand.
    resized();
    // JUCE gives keyboard focus only to a component that is on screen.
    if (isShowing())
        nameEditor.grabKeyboardFocus();
}

void AddToPlaylistDialog::leaveNameMode()
{
    creatingPlaylist = false;
    newPlaylistButton.setVisible (true);
    nameEditor.setVisible (false);
    createButton.setVisible (false);
    nameCancelButton.setVisible (false);
    resized();
    // The hidden editor no longer takes keys; with the focus back on the card, Return, Escape and
    // Space reach keyPressed().
    if (isShowing())
        grabKeyboardFocus();
}

// A name that is empty or all spaces creates nothing but still closes the name field. The card is
// used again after onCreatePlaylist, so that callback, unlike the other two, must not delete it.
void AddToPlaylistDialog::confirmCreatePlaylist()
{
    const auto name = nameEditor.getText().trim();
    if (name.isNotEmpty() && onCreatePlaylist)
        onCreatePlaylist (name);
    leaveNameMode();
}

// The ids are gathered into a local list, in row order, before the callback. With no row ticked
// the owner still gets a call, with an empty list.
void AddToPlaylistDialog::confirmSelection()
{
    juce::StringArray ids;
    for (const auto& row : model.rows)
        if (row.selected)
            ids.add (row.id);
    // The modal state ends first, so the owner's callback can open another window or delete this
    // one without a hidden card still blocking input.
    exitModalState (0);
    setVisible (false);
    if (onPlaylistsChosen)
        onPlaylistsChosen (ids); // may delete this
}

void AddToPlaylistDialog::dismiss()
{
    exitModalState (0);
    setVisible (false);
    if (onDismissed)
        onDismissed(); // may delete this
}

void AddToPlaylistDialog::toggleRow (int row)
{
    if (! juce::isPositiveAndBelow (row, model.rows.size()))
        return;
    // Taken by reference: a copy would flip a flag that is then thrown away.
    auto& item = model.rows.getReference (row);
    item.selected = ! item.selected;
    list.repaintRow (row);
}

// Fixed strips are cut from the top and the bottom and the list takes what is left. The jmin
// guards keep a strip from asking for more than remains when the card is very small. At 428 wide
// the inner width is 368: the lower buttons get 180 each with 8 between them, and in name mode the
// editor gets 220 beside two buttons of 66.
void AddToPlaylistDialog::resized()
{
    auto area = getLocalBounds().reduced (30);
    const int a = area.getWidth();

    title.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 32)));
    area.removeFromTop (juce::jmin (12, area.getHeight()));
    auto nameRow = area.removeFromTop (juce::jmin (area.getHeight(), 32));
    area.removeFromTop (juce::jmin (8, area.getHeight()));
    auto bottomRow = area.removeFromBottom (juce::jmin (area.getHeight(), 36));
    area.removeFromBottom (juce::jmin (8, area.getHeight()));
    list.setBounds (area);

    if (creatingPlaylist)
    {
        auto group = nameRow.removeFromRight (juce::jmin (a, 140));
        nameCancelButton.setBounds (group.removeFromLeft (juce::jmin (a, 66)));
        group.removeFromLeft (juce::jmin (8, group.getWidth()));
        createButton.setBounds (group);
        nameRow.removeFromRight (juce::jmin (8, nameRow.getWidth()));
        nameEditor.setBounds (nameRow);
    }
    else
    {
        newPlaylistButton.setBounds (nameRow);
    }

    cancelButton.setBounds (bottomRow.removeFromLeft (juce::jmin (a, a / 2 - 4)));
    bottomRow.removeFromLeft (juce::jmin (8, bottomRow.getWidth()));
    addButton.setBounds (bottomRow);
}

void AddToPlaylistDialog::paint (juce::Graphics& g)
{
    if (! translucent)
        g.fillAll (Theme::Colours::backgroundMain.withAlpha (1.0f));
    // The children carry the same transform, so the card drawn here and the controls on it scale
    // as one.
    g.addTransform (entryTransform);
    // The shadow reaches 10 + 3 = 13 pixels below the card, which the margin of 14 leaves room
    // for.
    const auto card = getLocalBounds().reduced (14);
    juce::Path shape;
    shape.addRoundedRectangle (card.toFloat(), 12.0f);
    juce::DropShadow (Theme::Colours::scrimBlack38, 10, { 0, 3 }).drawForPath (g, shape);
    g.setColour (juce::Colours::white);
    g.fillPath (shape);
    g.setColour (Theme::Colours::dialogInputBorder);
    g.drawRoundedRectangle (card.toFloat(), 12.0f, 1.0f);
}

bool AddToPlaylistDialog::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::returnKey)
    {
        if (creatingPlaylist)
            confirmCreatePlaylist();
        else
            confirmSelection();
        // confirmSelection() may have deleted the card, so nothing of it is read after the call;
        // the same holds for the Escape branch.
        return true;
    }
    if (key == juce::KeyPress::escapeKey)
    {
        if (creatingPlaylist)
            leaveNameMode();
        else
            dismiss();
        return true;
    }
    // Toggles the row last selected by mouse or arrow keys. The key counts as handled even when no
    // row is selected.
    if (key == juce::KeyPress::spaceKey && ! creatingPlaylist)
    {
        const int row = list.getSelectedRow (0);
        if (row >= 0)
            toggleRow (row);
        return true;
    }
    return false;
}

void AddToPlaylistDialog::mouseDown (const juce::MouseEvent& e)
{
    if (! getLocalBounds().contains (e.getPosition()))
        dismiss();
}

void AddToPlaylistDialog::inputAttemptWhenModal()
{
    dismiss();
}

void AddToPlaylistDialog::showCenteredOver (juce::Component* parent)
{
    juce::Rectangle<int> area = parent != nullptr ? parent->getScreenBounds()
                                                  : juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    setBounds (getLocalBounds().withCentre (area.getCentre()));
    // Without a compositor the clear margin round the card would show black: it is painted in
    // the window's own backdrop colour instead.
    translucent = PlatformUtils::isCompositorRunning();
    // Set before addToDesktop(), because JUCE chooses an opaque or a see-through window from this
    // flag when it creates the window.
    setOpaque (! translucent);
    addToDesktop (0);

    // The window itself keeps its size: a transformed desktop component takes its window's size
    // through the transform, and the window stayed shrunk after the scale had ended. The card and
    // every child are scaled about the centre instead.
    auto applyProgress = [this] (float p)
    {
        // The easing runs past 1 before it settles, so the card grows slightly beyond full size
        // and comes back, while the opacity below is clamped to 0..1.
        const float s = 0.92f + 0.08f * p;
        setAlpha (juce::jlimit (0.0f, 1.0f, p));
        // The shift keeps the centre still: at p = 0 the scale is 0.92 and a card 428 wide moves
        // right by 0.08 * 428 / 2 = 17.12.
        entryTransform = juce::AffineTransform::scale (s).translated ((1.0f - s) * (float) getWidth() * 0.5f,
                                                                      (1.0f - s) * (float) getHeight() * 0.5f);
        for (auto* child : getChildren())
            child->setTransform (entryTransform);
        repaint();
    };
    // Puts the card in its first state before it becomes visible, so it does not flash at full
    // size.
    applyProgress (0.0f);
    entryAnimator = korvo::anim::ValueAnimatorBuilder()
                        .withDurationMs (350.0)
                        .withEasing (korvo::anim::Easings::createEaseOutBack())
                        .withValueChangedCallback (applyProgress)
                        .withOnCompleteCallback ([applyProgress] { applyProgress (1.0f); })
                        .build();
    updater.addAnimator (*entryAnimator);
    entryAnimator->start();

    setVisible (true);
    if (isShowing())
        grabKeyboardFocus();
    // The last argument leaves the card's lifetime to the owner: the end of the modal state does
    // not delete it.
    enterModalState (true, nullptr, false);
}

// The check box follows the row's own flag; the list box's selection, the last argument, is not
// drawn.
void AddToPlaylistDialog::ListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    if (! juce::isPositiveAndBelow (row, rows.size()))
        return;
    const auto& item = rows.getReference (row);
    g.fillAll (juce::Colours::white);
    if (item.selected)
        g.fillAll (Theme::Colours::accent.withAlpha ((juce::uint8) 20));

    // Centres the box of 18 in the row: (40 - 18) / 2 = 11.
    const int y = (height - 18) / 2;
    g.setColour (item.selected ? Theme::Colours::accent : Theme::Colours::textValue);
    g.drawRoundedRectangle (juce::Rectangle<float> (12.0f, (float) y, 18.0f, 18.0f), 4.0f, 1.5f);
    if (item.selected)
    {
        juce::Path tick;
        tick.startNewSubPath (16.0f, (float) y + 9.0f);
        tick.lineTo (20.0f, (float) y + 13.0f);
        tick.lineTo (26.0f, (float) y + 5.0f);
        g.setColour (Theme::Colours::accent);
        g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    g.setColour (juce::Colours::black);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 14.0f));
    g.drawText (item.name, 40, 0, width - 50, height, juce::Justification::centredLeft, true);
}

void AddToPlaylistDialog::ListModel::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    if (! juce::isPositiveAndBelow (row, rows.size()))
        return;
    auto& item = rows.getReference (row);
    item.selected = ! item.selected;
    // The model keeps no pointer to its list, so the list is found from the event, which may come
    // from the list itself or from a component inside it.
    if (auto* box = dynamic_cast<juce::ListBox*> (e.eventComponent))
        box->repaintRow (row);
    else if (auto* owner = e.eventComponent != nullptr ? e.eventComponent->findParentComponentOfClass<juce::ListBox>() : nullptr)
        owner->repaintRow (row);
}
