/*
 * Collects music folders in a welcome panel and then imports them into the library. The panel
 * keeps a list without duplicates or nested folders and hands it to FirstLaunchSetup::complete,
 * which saves the folders, puts up a progress overlay and starts scanStep; that calls itself once
 * per folder and finishes the import after the last. Callers waiting in afterPanelCloses are
 * released when neither panel nor overlay exists. Callbacks that may arrive late test a weak
 * pointer to the alive flag, and a panel or overlay that may be running its own callback is
 * destroyed in a later message.
 */
#include "UI/FirstLaunchSetup.h"
#include "Compat/WebBrowserComponent.h"
#include "Library/MusicLibrary.h"
#include "UI/SidebarManager.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include "Utils/DroppedPaths.h"

namespace
{
void styleLabel (juce::Label& label, const juce::String& text, const juce::Font& font, juce::Colour colour, juce::Justification just)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (just);
    // Lets clicks pass through the text. This matters for emptyLabel, which lies on top of the
    // folder list.
    label.setInterceptsMouseClicks (false, false);
}

// Exact comparison: on this file system "Music" and "music" are two folders.
bool containsPath (const juce::Array<juce::File>& list, const juce::File& f)
{
    for (const auto& x : list)
        if (x.getFullPathName() == f.getFullPathName())
            return true;
    return false;
}
} // namespace

//==================================================================================================
FirstLaunchSetupWindow::IconButton::IconButton (const juce::String& name) : juce::Button (name)
{
    // The close icon is only the initial choice; iconFactory is public and can be replaced.
    iconFactory = [] (float size, juce::Colour colour) { return SvgIcons::createCloseIcon (size, colour); };
}

void FirstLaunchSetupWindow::IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (! iconFactory)
        return;
    const auto colour = (highlighted || down) ? Theme::Colours::textPrimary : Theme::Colours::textSecondary;
    if (auto icon = iconFactory (14.0f, colour))
    {
        // The 34-pixel close button leaves a 16-pixel square for the icon, while its whole area
        // stays clickable.
        auto area = getLocalBounds().reduced (9);
        icon->drawWithin (g, area.withSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight())).toFloat(),
                          juce::RectanglePlacement::centred, 1.0f);
    }
}

FirstLaunchSetupWindow::OutlinedIconButton::OutlinedIconButton (const juce::String& text) : juce::Button (text), labelText (text)
{
}

void FirstLaunchSetupWindow::OutlinedIconButton::paintButton (juce::Graphics& g, bool, bool)
{
    // Inset by one pixel so that the outline is not cut off at the component's edge.
    const auto box = juce::Rectangle<float> (1.0f, 1.0f, (float) juce::jmax (0, getWidth() - 2), (float) juce::jmax (0, getHeight() - 2));
    const auto pink = Theme::Colours::accentPink;
    g.setColour (Theme::Colours::transparent);
    g.fillRoundedRectangle (box, 8.0f);
    g.setColour (pink);
    g.drawRoundedRectangle (box, 8.0f, 1.0f);
    // The icon takes x 16 to 36 and the text starts at 44. Without an icon the text keeps that
    // position.
    if (iconFactory)
        if (auto icon = iconFactory (20.0f, pink))
            icon->drawWithin (g, juce::Rectangle<float> (16.0f, (float) (getHeight() - 20) / 2.0f, 20.0f, 20.0f),
                              juce::RectanglePlacement::centred, 1.0f);
    g.setFont (Theme::Fonts::getBodyFont (14.0f));
    g.drawText (labelText, 44, 0, getWidth() - 52, getHeight(), juce::Justification::centredLeft, true);
}

//==================================================================================================
FirstLaunchSetupWindow::FirstLaunchSetupWindow (std::function<void (const juce::Array<juce::File>&)> completion)
    : onComplete (std::move (completion)), closeButton (TRANS ("Close"))
{
    korvo::WebBrowserComponent::addCover (*this);
    setOpaque (false);
    // The window takes clicks beside the panel as well, which lets mouseDown treat them as a
    // dismissal instead of passing them to what lies behind.
    setInterceptsMouseClicks (true, true);
    // Needed for keyPressed to receive Escape.
    setWantsKeyboardFocus (true);

    logo.setImage (AssetsManager::getInstance().icon256, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    styleLabel (titleLabel, TRANS ("WelcomeToKorvoPlayer"), Theme::Fonts::makeOpts (Theme::Fonts::dSemiBold, 32.0f),
                Theme::Colours::textPrimary, juce::Justification::centred);
    styleLabel (introLabel, TRANS ("SetupLibraryIntro"), Theme::Fonts::getBodyFont (14.0f), Theme::Colours::textSecondary,
                juce::Justification::centredLeft);
    styleLabel (captionLabel, TRANS ("SelectedFolders"), Theme::Fonts::getBodyFont (13.0f), Theme::Colours::textPrimary,
                juce::Justification::centredLeft);
    // The introduction's lines are broken at the panel's width (resized): with the label's usual
    // side insets the label would break them again and leave a word alone on a line. The caption
    // below starts where it does.
    for (auto* label : { &introLabel, &captionLabel })
        label->setBorderSize ({ 1, 0, 1, 0 });
    // Secondary text rather than the placeholder grey, which does not show on the panel.
    styleLabel (emptyLabel, TRANS ("NoFoldersSelected"), Theme::Fonts::getBodyFont (14.0f), Theme::Colours::textSecondary,
                juce::Justification::centred);

    folderList.setModel (this);
    folderList.setRowHeight (40);
    folderList.setOutlineThickness (0);
    folderList.setColour (juce::ListBox::backgroundColourId, Theme::Colours::transparent);
    folderList.setColour (juce::ListBox::outlineColourId, Theme::Colours::transparent);

    closeButton.onClick = [this] { dismiss(); };
    addButton = std::make_unique<OutlinedIconButton> (TRANS ("AddFolder"));
    addButton->iconFactory = [] (float size, juce::Colour colour) { return SvgIcons::createAddFolderIcon (size, colour); };
    addButton->onClick = [this] { addFolder(); };
    startButton.setButtonText (TRANS ("GetStarted"));
    startButton.onClick = [this]
    {
        // The button is disabled while the list is empty, and the test here keeps an empty list
        // from being handed on in any case.
        if (onComplete && ! selectedFolders.isEmpty())
            onComplete (selectedFolders);
    };

    // Later children are drawn over earlier ones, so emptyLabel has to come after folderList,
    // whose bounds it shares.
    for (auto* c : std::initializer_list<juce::Component*> { &logo, &titleLabel, &introLabel, &captionLabel, &folderList, &emptyLabel,
                                                             &closeButton, addButton.get(), &startButton })
        addAndMakeVisible (c);
    updateStartButton();
}

FirstLaunchSetupWindow::~FirstLaunchSetupWindow()
{
    // The list's model is this window, so it is detached before the members start to be destroyed.
    folderList.setModel (nullptr);
    setVisible (false);
    chooser.reset();
}

// Brings the button and the empty hint into line with selectedFolders; it has to be called after
// each change of that list.
void FirstLaunchSetupWindow::updateStartButton()
{
    const bool any = ! selectedFolders.isEmpty();
    startButton.setEnabled (any);
    const auto fill = any ? Theme::Colours::white : Theme::Colours::inputBg;
    // The main backdrop's colour is half transparent: as ink on the white button it would read as grey.
    const auto text = any ? Theme::Colours::backgroundMain.withAlpha (1.0f) : Theme::Colours::textSecondary;
    startButton.setColour (juce::TextButton::buttonColourId, fill);
    // Both button states get the same colours, so the look depends only on whether a folder is
    // selected.
    startButton.setColour (juce::TextButton::buttonOnColourId, fill);
    startButton.setColour (juce::TextButton::textColourOffId, text);
    startButton.setColour (juce::TextButton::textColourOnId, text);
    emptyLabel.setVisible (! any);
}

void FirstLaunchSetupWindow::addFolder()
{
    // The chooser answers asynchronously and the panel may be gone by then, in which case the
    // answer is dropped.
    juce::WeakReference<FirstLaunchSetupWindow> weak (this);
    const auto take = [weak] (const juce::File& chosen)
    {
        if (weak != nullptr && chosen.isDirectory())
            weak->addFolders ({ chosen });
    };
    if (chooseFolder)
    {
        chooseFolder (take);
        return;
    }
    juce::Process::makeForegroundProcess();
    // Held in a member because the dialog has to outlive this call.
    chooser = std::make_unique<korvo::platform::FileDialog> (TRANS ("SelectMusicFolder"), juce::File(), juce::String());
    // Cancelling can give an empty array. Index 0 of an empty juce::Array yields a default File,
    // which is not a directory, so take ignores it.
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [take] (const juce::Array<juce::File>& chosen) { take (chosen[0]); });
}

void FirstLaunchSetupWindow::addFolders (const juce::Array<juce::File>& folders)
{
    // A folder inside a chosen one is in the library through it; as a folder of its own it
    // would list the same files twice. Choosing an outer folder takes the place of those inside it.
    auto isInsideChosen = [this] (const juce::File& f)
    {
        for (const auto& x : selectedFolders)
            if (f.isAChildOf (x))
                return true;
        return false;
    };
    bool added = false;
    // The tests read the list as it grows, so the order within one batch does not matter: /a/b and
    // /a leave just /a either way round. A folder is not a child of itself, which is why equal
    // paths need the separate containsPath test.
    for (const auto& f : folders)
        if (f.isDirectory() && ! containsPath (selectedFolders, f) && ! isInsideChosen (f))
        {
            selectedFolders.removeIf ([&f] (const juce::File& x) { return x.isAChildOf (f); });
            selectedFolders.add (f);
            added = true;
        }
    if (! added)
        return;
    folderList.updateContent();
    // An outer folder can replace a single inner one. The row count then stays at 1 and
    // updateContent alone need not redraw the changed text.
    folderList.repaint();
    updateStartButton();
}

void FirstLaunchSetupWindow::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    // JUCE may ask for rows past the end of the list while it fills the visible area.
    if (row < 0 || row >= selectedFolders.size())
        return;
    g.setColour (Theme::Colours::overlayWhite08);
    g.fillRoundedRectangle (1.0f, 1.0f, (float) width - 2.0f, (float) height - 2.0f, 6.0f);
    if (auto icon = SvgIcons::createFolderIcon (18.0f, Theme::Colours::white))
        icon->drawWithin (g, juce::Rectangle<float> (12.0f, (float) ((height - 18) / 2), 18.0f, 18.0f), juce::RectanglePlacement::centred, 1.0f);
    g.setColour (Theme::Colours::white);
    g.setFont (Theme::Fonts::getBodyFont (13.0f));
    g.drawText (selectedFolders[row].getFullPathName(), 38, 0, width - 46, height, juce::Justification::centredLeft, true);
}

// One folder among the dragged items is enough to accept the drag; filesDropped then leaves out
// the plain files. Both go through localDroppedPaths so that they judge the same paths.
bool FirstLaunchSetupWindow::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& f : korvo::localDroppedPaths (files))
        if (juce::File (f).isDirectory())
            return true;
    return false;
}

void FirstLaunchSetupWindow::filesDropped (const juce::StringArray& files, int, int)
{
    juce::Array<juce::File> folders;
    for (const auto& f : korvo::localDroppedPaths (files))
        if (juce::File (f).isDirectory())
            folders.add (juce::File (f));
    // Passed on as one batch, so the list and the button are refreshed at most once per drop.
    if (! folders.isEmpty())
        addFolders (folders);
}

bool FirstLaunchSetupWindow::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        dismiss();
        // True marks the key as used; other keys return false and go on to the parent component.
        return true;
    }
    return false;
}

void FirstLaunchSetupWindow::mouseDown (const juce::MouseEvent& e)
{
    // Both sides are in this window's coordinates. In a window of 1000 by 700 the panel starts at
    // x = 260, so a click at x = 259 closes it.
    if (! panelBounds.contains (e.getPosition()))
        dismiss();
}

// Reached from the close button, Escape and clicks beside the panel. onClose may give up ownership
// of this window, so nothing here touches a member after that call.
void FirstLaunchSetupWindow::dismiss()
{
    setVisible (false);
    if (onClose)
        onClose();
}

// Fills lines greedily: a word joins the current line while the joined text fits, otherwise the
// line is closed and the word starts the next one. If "aa bb" measures 60 and "aa bb cc" 110, a
// limit of 100 breaks before "cc".
juce::String FirstLaunchSetupWindow::wrapText (const juce::String& text, const juce::Font& font, float maxWidth)
{
    juce::StringArray words;
    words.addTokens (text, " ", {});
    words.removeEmptyStrings (true);
    juce::String result, line;
    for (auto word : words)
    {
        if (word.trim().isEmpty())
            continue;
        const auto joined = line.isEmpty() ? word : line + " " + word;
        // The test for a non-empty line keeps an overlong first word from producing a blank line
        // before it.
        if (line.isNotEmpty() && font.getStringWidthFloat (joined) > maxWidth)
        {
            result << line << "\n";
            line = word;
        }
        else
        {
            line = joined;
        }
    }
    // The last line is still pending when the loop ends; it is added without a trailing break.
    return result + line;
}

void FirstLaunchSetupWindow::resized()
{
    const int w = getWidth(), h = getHeight();
    // The panel is at most 480 by 580 and shrinks with a smaller window.
    const int pw = juce::jmin (w, 480), ph = juce::jmin (h, 580);
    panelBounds = { (w - pw) / 2, (h - ph) / 2, pw, ph };

    const auto bodyFont = Theme::Fonts::getBodyFont (14.0f);
    // Wraps the translated text afresh rather than the label's text, which would still contain the
    // breaks of the previous width. The 24 is the 12-pixel margin on both sides, taken off again
    // by reduced (12) below.
    const auto wrapped = wrapText (TRANS ("SetupLibraryIntro"), bodyFont, (float) (pw - 24));
    introLabel.setText (wrapped, juce::dontSendNotification);
    const int lines = wrapped.isEmpty() ? 0 : juce::StringArray::fromLines (wrapped).size();
    // The line height is cut to whole pixels: a font height of 14 gives 19 per line, so three
    // lines need 3 * 19 + 4 = 61.
    const float introH = (float) (lines * (int) (bodyFont.getHeight() * 1.4f) + 4);

    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::column;
    box.justifyContent = juce::FlexBox::JustifyContent::flexStart;
    box.alignItems = juce::FlexBox::AlignItems::stretch;
    const auto item = [] (juce::Component& c, float height, float below)
    {
        return juce::FlexItem (c).withHeight (height).withFlex (0.0f, 1.0f, 0.0f).withMargin ({ 0, 0, below, 0 });
    };
    box.items.add (juce::FlexItem (logo).withWidth (84.0f).withHeight (84.0f).withFlex (0.0f, 1.0f, 0.0f)
                       .withAlignSelf (juce::FlexItem::AlignSelf::center).withMargin ({ 0, 0, 16, 0 }));
    box.items.add (item (titleLabel, 40, 12));
    box.items.add (item (introLabel, introH, 20));
    box.items.add (item (captionLabel, 20, 8));
    // The only item that grows. In a panel 580 high with a 61-pixel introduction, the other items
    // and the margins use 365 of the inner 556 pixels, leaving 191 for the list.
    box.items.add (juce::FlexItem (folderList).withFlex (1.0f, 1.0f, 0.0f).withMinHeight (140.0f).withMargin ({ 0, 0, 14, 0 }));
    box.items.add (item (*addButton, 40, 10));
    box.items.add (item (startButton, 40, 0));
    const auto inner = panelBounds.reduced (12);
    box.performLayout (inner.withSize (juce::jmax (0, inner.getWidth()), juce::jmax (0, inner.getHeight())));

    // Not part of the flex layout, so it copies the list's bounds once performLayout has set them.
    emptyLabel.setBounds (folderList.getBounds());
    closeButton.setBounds (panelBounds.getRight() - 42, panelBounds.getY() + 8, 34, 34);
}

void FirstLaunchSetupWindow::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::scrimBlack40);
    // The cast picks the overload that takes alpha as a byte: 0xEB is 235 of 255, which lets a
    // little of the backdrop through.
    g.setColour (Theme::Colours::backgroundSurface.withAlpha ((juce::uint8) 0xEB));
    g.fillRoundedRectangle (panelBounds.toFloat(), 12.0f);
    g.setColour (Theme::Colours::overlayWhite08);
    g.drawRoundedRectangle (panelBounds.toFloat(), 12.0f, 1.0f);
}

//==================================================================================================
FirstLaunchSetup::FirstLaunchSetup (Host h) : host (h)
{
}

// The flag goes false first because closeOverlay calls runWaiting, which would otherwise post the
// waiting callbacks of an object being destroyed. The weak pointers do not expire until the
// members go, so they cannot serve as the test here.
FirstLaunchSetup::~FirstLaunchSetup()
{
    *alive = false;
    showPanel.cancel();
    closeOverlay();
    window.reset();
}

void FirstLaunchSetup::show()
{
    if (window != nullptr)
    {
        // Asked for again while it is up (the daily card's Import songs, which took the focus):
        // the open panel comes to the front with the keys rather than nothing happening.
        if (window->isShowing())
        {
            window->toFront (true);
            window->grabKeyboardFocus();
        }
        // A panel created less than 150 ms ago is not on screen yet; the pending call will show
        // it, and a second one is not made.
        return;
    }
    std::weak_ptr<bool> weak = alive;
    window = std::make_unique<FirstLaunchSetupWindow> ([this, weak] (const juce::Array<juce::File>& folders)
    {
        if (! weak.expired())
            complete (folders);
    });
    window->onClose = [this, weak]
    {
        if (! weak.expired())
            releaseWindow();
    };

    showPanel.callAfter (150, [this]
    {
        // The panel may have been released during the delay.
        if (window == nullptr)
            return;
        auto& owner = host.owner;
        // Added as an invisible child, so it first appears with its bounds already set.
        if (window->getParentComponent() != &owner)
            owner.addChildComponent (*window);
        // Limiting the inset to the owner's height keeps the panel's height from going negative.
        // With a height of 700 and an inset of 40 the panel gets 660.
        const int top = juce::jmin (owner.getHeight(), host.topInset ? host.topInset() : 0);
        window->setBounds (0, top, owner.getWidth(), owner.getHeight() - top);
        window->setVisible (true);
        window->toFront (true);
        window->grabKeyboardFocus();
    });
}

void FirstLaunchSetup::releaseWindow()
{
    // The window may be inside its own callback: it goes on the next message.
    if (window == nullptr)
        return;
    window->setVisible (false);
    // The empty lambda only carries ownership, and the window is destroyed with its last copy. The
    // pointer is shared because the callback is stored in a std::function, which needs a copyable
    // capture. The member is null from here on, so a new panel can be created at once.
    juce::MessageManager::callAsync ([w = std::shared_ptr<FirstLaunchSetupWindow> (window.release())] {});
    runWaiting();
}

// Takes the whole list out before posting, so a callback that has to wait again goes into a fresh
// list and not into the one being walked. Callbacks are posted in the order they were added.
void FirstLaunchSetup::runWaiting()
{
    if (window != nullptr || overlay != nullptr || ! *alive)
        return;
    // Posted, and looked at again then: the panel's Start puts the import's overlay up later in
    // the message that closed the panel.
    for (auto& then : std::exchange (waitingForPanel, {}))
        juce::MessageManager::callAsync ([this, weak = std::weak_ptr<bool> (alive), then = std::move (then)]
        {
            if (weak.expired())
                return;
            // Tested for each callback, since an earlier one may have opened a panel again.
            if (window != nullptr || overlay != nullptr)
                waitingForPanel.push_back (then);
            else
                then();
        });
}

// With nothing on screen, the callback runs inside this call and is not posted.
void FirstLaunchSetup::afterPanelCloses (std::function<void()> then)
{
    if (window == nullptr && overlay == nullptr)
        then();
    else
        waitingForPanel.push_back (std::move (then));
}

void FirstLaunchSetup::complete (const juce::Array<juce::File>& chosen)
{
    // When Start calls this, the argument refers to the panel's own list. The copy frees the
    // import from the panel's lifetime.
    const auto folders = chosen;
    releaseWindow();
    if (folders.isEmpty())
        return;

    // The folders are listed and saved here and scanned once, by the sequence below: a scan
    // started by adding them would store the tracks first, and the sequence's scans would then
    // find nothing new to count.
    auto& library = host.library;
    // Merges with the folders already in the library, so none of those are lost and repeated ones
    // are not added.
    auto listed = library.getLibraryFolders();
    for (const auto& folder : folders)
        listed.addIfNotAlreadyThere (folder);
    library.setLibraryFolders (listed);
    if (library.database != nullptr)
        library.database->saveFolders (listed);
    library.rebuildPlaylistItems();
    host.sidebar.rebuildSidebarModelFromLibrary();
    host.sidebar.getFolderList().getListBox().updateContent();

    closeOverlay();
    overlay = std::make_unique<ImportProgressOverlay> (folders[0].getFullPathName());
    std::weak_ptr<bool> weak = alive;
    // Cancel only closes the display: the scans go on and the last step still finishes the import.
    overlay->onCancel = [this, weak]
    {
        // Posted because the overlay is still running this callback and must not be destroyed
        // inside it. The pointer is tested again when the message arrives.
        if (! weak.expired())
            juce::MessageManager::callAsync ([this, weak] { if (! weak.expired()) closeOverlay(); });
    };
    host.owner.addAndMakeVisible (*overlay);
    overlay->setBounds (host.owner.getLocalBounds());
    // Registered for as long as the overlay exists; closeOverlay removes it.
    host.owner.addComponentListener (this);
    overlay->toFront (true);
    overlay->enterModalState (false);
    importing = true;
    scannedCount = 0;
    scanStep (folders, 0);
}

// Called by Cancel, by the last scan step and by the destructor. The null test makes repeated
// calls harmless, so the listener is removed and the modal state ended once per overlay.
void FirstLaunchSetup::closeOverlay()
{
    if (overlay == nullptr)
        return;
    host.owner.removeComponentListener (this);
    overlay->exitModalState (0);
    // Has to come before runWaiting, which does nothing while an overlay exists.
    overlay.reset();
    runWaiting();
}

void FirstLaunchSetup::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (wasResized && overlay != nullptr)
        overlay->setBounds (host.owner.getLocalBounds());
}

// Each scan's completion callback starts the next, so one folder is scanned at a time. With two
// folders the calls have index 0, 1 and 2, and the last finishes the import. The list is passed by
// value because it has to survive between the callbacks.
void FirstLaunchSetup::scanStep (juce::Array<juce::File> folders, int index)
{
    std::weak_ptr<bool> weak = alive;
    auto& library = host.library;
    if (index < folders.size())
    {
        const auto folder = folders[index];
        library.rescanFolderAsync (
            folder, host.formatManager,
            [this, weak, folders, index]
            {
                if (! weak.expired())
                    scanStep (folders, index + 1);
            },
            false,
            [this, weak] (const MusicFile&)
            {
                if (weak.expired())
                    return;
                // Counted before the overlay is looked at, so the total goes on rising after
                // Cancel.
                ++scannedCount;
                if (overlay != nullptr)
                    ++overlay->scannedCount;
            },
            [this, weak, folder] (const juce::String& status)
            {
                if (weak.expired() || overlay == nullptr)
                    return;
                overlay->getFolderLabel().setText (folder.getFileName(), juce::dontSendNotification);
                overlay->getStatusLabel().setText (status, juce::dontSendNotification);
            });
        return;
    }

    // Does nothing if Cancel has already closed the overlay. Waiting callbacks are only posted by
    // it, so they run after the rest of this step.
    closeOverlay();
    importing = false;
    library.rebuildPlaylistItems();
    host.sidebar.rebuildSidebarModelFromLibrary();
    // The window holds its layout back while a scan runs: a resize or a maximise during the
    // import left the bars and the page at the old size.
    host.owner.resized();
    // Covers the folders the library already had as well as the new ones.
    for (const auto& folder : library.getLibraryFolders())
        library.addFolderWatcher (folder);
    // The total of the whole library, not the number scanned in this import. An empty library ends
    // the import without a notification.
    const int tracks = library.getStats().trackCount;
    if (tracks < 1)
        return;
    if (host.notify)
        host.notify (TRANS ("LibraryUpdated"), juce::String (tracks) + " " + TRANS ("TrackCount"));
}
