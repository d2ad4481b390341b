/*
 * Builds a window that lists the tools a registry offers and those installed on disk, and that
 * installs, updates or removes them. Content owns the rows: rebuildView() deletes and recreates
 * them for the chosen tab, and resized() lays out everything, including the text of the status
 * line. A row's button calls back into Content, which starts the asynchronous job and writes the
 * outcome to the status line. The state of a running install is kept outside any window, so a job
 * can finish, or show its progress in a newer window, after its own window is gone. Callbacks
 * therefore hold SafePointers and look rows up by id. open() must be used with a holder that
 * outlives the window.
 */
#include "UI/PluginMarketplaceWindow.h"
#include "Platform/WorkArea.h"

#include "Platform/FileDialog.h"
#include "Platform/PlatformUtils.h"
#include "UI/Theme/Theme.h"
#include "Utils/SafeFileIO.h"
#include "Utils/StringUtil.h"

namespace
{
// Joins the parts of a status line, such as a result and its detail. fromUTF8 is needed because
// the plain char constructor of juce::String expects ASCII.
const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

juce::Font semiBold (float size)
{
    return Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, size);
}

// The card both row kinds draw: as wide as the row (so its edges line up with the header's),
// 6 px in above and below. Text starts 16 px into it.
juce::Rectangle<float> cardOf (const juce::Component& row)
{
    return row.getLocalBounds().toFloat().reduced (0.0f, 6.0f);
}

constexpr float textInset = 16.0f;

void paintCard (juce::Graphics& g, const juce::Component& row)
{
    const auto card = cardOf (row);
    // The true counts child components as well, so the card stays lit while the pointer is on one
    // of its buttons.
    const bool over = row.isMouseOverOrDragging (true);
    g.setColour (over ? juce::Colours::white : Theme::Colours::dialogInputBg);
    g.fillRoundedRectangle (card, 10.0f);
    g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) (over ? 0x66 : 0x40)));
    // Drawn half a pixel inside, so that the 1 px stroke is not clipped or blurred at the edges of
    // the row.
    g.drawRoundedRectangle (card.reduced (0.5f), 10.0f, 1.0f);
}

// A status of several lines (the checksum failure has four) on the 20 px status line: its lines
// joined with a dot, white space runs (the "got:" line's alignment) as one space.
juce::String asOneLine (const juce::String& text)
{
    // Lines with nothing but white space are dropped, so they leave no doubled dots: "Failed\n\n
    // got:   ab" becomes two parts, "Failed" and "got: ab". A blank text gives an empty string,
    // which resized() takes as no status.
    juce::StringArray parts;
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        auto words = juce::StringArray::fromTokens (line, " \t\r", "");
        words.removeEmptyStrings();
        if (! words.isEmpty())
            parts.add (words.joinIntoString (" "));
    }
    return parts.joinIntoString (juce::String::fromUTF8 (" \xc2\xb7 "));
}

// The text cut at the end with an ellipsis so that it fits `width`; the start always shows.
juce::String fittedTo (const juce::String& text, const juce::Font& font, float width)
{
    if (font.getStringWidthFloat (text) <= width)
        return text;
    // Binary search on the number of characters kept. The whole text is already known not to fit,
    // so high starts as a length that fails; low starts at 0, which is not measured until the end.
    // With 10 characters the first try is 5, then 7 or 2, until the two are neighbours.
    int low = 0, high = text.length(); // the longest fitting prefix is at least low, below high
    while (high - low > 1)
    {
        const int mid = (low + high) / 2;
        if (font.getStringWidthFloat (text.substring (0, mid).trimEnd() + ellipsis) <= width)
            low = mid;
        else
            high = mid;
    }
    const auto cut = text.substring (0, low).trimEnd() + ellipsis;
    // Covers low still being 0: when not even the ellipsis fits, nothing is drawn rather than
    // something too wide.
    return font.getStringWidthFloat (cut) <= width ? cut : juce::String();
}

void colourButton (juce::TextButton& button, juce::Colour colour)
{
    // Both colour ids get the same value, so the button looks the same in either toggle state.
    button.setColour (juce::TextButton::buttonColourId, colour);
    button.setColour (juce::TextButton::buttonOnColourId, colour);
}

// The one install that runs. A closed window's job goes on to its end, so a window opened
// meanwhile must know of it: a second job would download and stage into the same files.
struct RunningInstall
{
    bool active = false;
    juce::String id; // empty for a local zip
    // Kept here and not just in the row, so that a row created in the middle of the job can start
    // at the progress reached so far.
    double fraction = 0.0;
};

RunningInstall& runningInstall()
{
    // One instance for the whole process, created on first use. It belongs to no window, so
    // closing one does not reset it.
    static RunningInstall running;
    return running;
}

// The marketplace window opened last: the one a job hands its progress and result to when the
// window that started it has gone.
juce::Component::SafePointer<PluginMarketplaceWindow::Content>& shownContent()
{
    // A SafePointer turns null when its component is deleted, so after the last opened window
    // closes this yields null and not a dangling pointer.
    static juce::Component::SafePointer<PluginMarketplaceWindow::Content> shown;
    return shown;
}

PluginMarketplaceWindow::Content* contentFor (const juce::Component::SafePointer<PluginMarketplaceWindow::Content>& starter)
{
    // The window that started the job comes first, then the one opened last. The result is null
    // when both are gone, so callers must test it before use.
    return starter != nullptr ? starter.getComponent() : shownContent().getComponent();
}
} // namespace

//==================================================================================================
MarketplaceSegmentedTabs::MarketplaceSegmentedTabs (juce::StringArray l) : labels (std::move (l))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// Selects without calling onChange, so code can move the highlight without triggering the tab
// switch a click would cause. The index is clamped to the labels; with no labels it becomes 0.
void MarketplaceSegmentedTabs::setSelected (int index)
{
    selected = juce::jlimit (0, juce::jmax (0, labels.size() - 1), index);
    repaint();
}

int MarketplaceSegmentedTabs::preferredWidth() const
{
    const auto font = Theme::Fonts::getBodyFont (13.0f);
    // The 8 is the 4 px margin at both ends that paint() leaves around the segments. Labels 20 and
    // 60 px wide give 8 + (24 + 40) + (60 + 40) = 172.
    int width = 8;
    for (const auto& label : labels)
        width += juce::jmax (24, font.getStringWidth (label)) + 40;
    return width;
}

void MarketplaceSegmentedTabs::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto h = bounds.getHeight();
    g.setColour (Theme::Colours::dialogInputBg);
    g.fillRoundedRectangle (bounds, h / 2.0f);
    g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0x59));
    g.drawRoundedRectangle (bounds.reduced (0.5f), h / 2.0f, 1.0f);

    const int n = labels.size();
    if (n == 0)
        return;
    // The segments share the width equally, whatever the length of their labels: 172 px with two
    // labels gives 82 px each. The division needs the return above for an empty list.
    const float segment = (bounds.getWidth() - 8.0f) / (float) n;
    g.setFont (Theme::Fonts::getBodyFont (13.0f));
    for (int i = 0; i < n; ++i)
    {
        const juce::Rectangle<float> area (4.0f + (float) i * segment, 4.0f, segment, h - 8.0f);
        if (i == selected)
        {
            g.setColour (Theme::Colours::accentPink);
            g.fillRoundedRectangle (area, (h - 8.0f) / 2.0f);
            g.setColour (juce::Colours::white);
        }
        else
        {
            g.setColour (Theme::Colours::dialogTextSecondary);
        }
        g.drawText (labels[i], area, juce::Justification::centred, false);
    }
}

void MarketplaceSegmentedTabs::mouseDown (const juce::MouseEvent& e)
{
    const int n = labels.size();
    if (n == 0)
        return;
    // Multiplying before dividing keeps the integer result exact enough: at x = 100 of 172 with
    // two labels, 200 / 172 gives 1. The limits keep the index valid at the edges, and jmax avoids
    // a division by zero.
    const int index = juce::jlimit (0, n - 1, n * e.x / juce::jmax (getWidth(), 1));
    if (index == selected)
        return;
    // Changed before the callback runs, so onChange sees the control in its new state.
    selected = index;
    repaint();
    if (onChange)
        onChange (index);
}

// Draws the version behind a title that starts at the left of the area and is offset pixels wide.
// The pill is left out altogether when it would pass the right edge, since half a version number
// would mislead.
void drawVersionPill (juce::Graphics& g, const juce::Rectangle<float>& area, float offset, const juce::String& text)
{
    const auto font = semiBold (10.5f);
    const float width = (float) font.getStringWidth (text) + 14.0f;
    const float x = area.getX() + offset + 8.0f;
    if (x + width > area.getRight())
        return;
    const juce::Rectangle<float> pill (x, area.getCentreY() - 8.0f, width, 16.0f);
    g.setColour (Theme::Colours::accent.withAlpha ((juce::uint8) 0x1f));
    g.fillRoundedRectangle (pill, 8.0f);
    g.setColour (Theme::Colours::accent);
    g.setFont (font);
    g.drawText (text, pill, juce::Justification::centred, false);
}

//==================================================================================================
PluginMarketplaceWindow::Content::PluginRow::PluginRow (const PluginInstaller::RegistryEntry& e, Content& o)
    : entry (e), owner (o)
{
    addChildComponent (progressBar);
    addAndMakeVisible (actionButton);
    actionButton.onClick = [this] { owner.installRequested (this); };
    // The card is lit while the pointer is over the row or its button: a pointer that leaves
    // through the button must put it out too.
    actionButton.addMouseListener (this, false);
    // The bar takes the button's place during an install, so it has to report the pointer in the
    // same way.
    progressBar.addMouseListener (this, false);
}

void PluginMarketplaceWindow::Content::PluginRow::updateButton()
{
    juce::String text;
    bool enabled = false;
    // The state chooses the label and whether the button may be clicked; a running install then
    // overrides the latter. Call this after every change of state, since nothing else carries the
    // state over to the button.
    switch (state)
    {
        case State::notInstalled: text = TRANS ("Install"); enabled = true; break;
        case State::updateAvailable: text = TRANS ("Update"); enabled = true; break;
        case State::upToDate:
        case State::installedNewer: text = TRANS ("Reinstall"); break;
    }
    if (installing)
        enabled = false;
    if (actionButton.getButtonText() != text)
        actionButton.setButtonText (text);
    actionButton.setEnabled (enabled);
    colourButton (actionButton, enabled ? Theme::Colours::accentPink : Theme::Colours::dialogInputBg);
    actionButton.repaint();
}

// Switches between button and progress bar, of which exactly one is visible. It is called for
// every progress step as well as at the start and on failure. The state stays as it was, so a
// failed install brings back the same offer.
void PluginMarketplaceWindow::Content::PluginRow::setInstalling (bool on, double fraction)
{
    installing = on;
    progress = fraction;
    progressBar.setVisible (on);
    actionButton.setVisible (! on);
    updateButton();
    repaint();
}

void PluginMarketplaceWindow::Content::PluginRow::resized()
{
    const auto card = cardOf (*this).toNearestInt();
    // paint() ends its text at the same 132 px from the right, so the two numbers must change
    // together.
    const juce::Rectangle<int> column (card.getRight() - 132, card.getY(), 132, card.getHeight());
    actionButton.setBounds (column.withSizeKeepingCentre (104, 32));
    // Centres the 100 by 14 bar on the 104 by 32 button: (104 - 100) / 2 = 2 across and (32 - 14)
    // / 2 = 9 down.
    progressBar.setBounds (actionButton.getX() + 2, actionButton.getY() + 9, 100, 14);
}

void PluginMarketplaceWindow::Content::PluginRow::paint (juce::Graphics& g)
{
    paintCard (g, *this);
    const auto card = cardOf (*this);
    const float x = card.getX() + textInset, top = card.getY() + 12.0f;
    const float columnRight = card.getRight() - 132.0f;
    const float columnWidth = juce::jmax (0.0f, columnRight - x);

    const auto title = entry.name.isNotEmpty() ? entry.name : entry.id;
    const auto titleFont = semiBold (15.0f);
    // Keeps 76 px free for the version pill: 8 px gap, 14 px padding and up to 54 px of text. In a
    // column of 532 px a long title is cut at 456 px. The lower bound of 24 px keeps a little of
    // the title in a very narrow row.
    const float titleWidth = juce::jmin ((float) titleFont.getStringWidth (title), juce::jmax (24.0f, columnWidth - 76.0f));
    g.setFont (titleFont);
    g.setColour (Theme::Colours::dialogTextPrimary);
    g.drawText (title, juce::Rectangle<float> (x, top, titleWidth, 22.0f), juce::Justification::centredLeft, true);
    drawVersionPill (g, { x, top, columnWidth, 22.0f }, titleWidth, "v" + entry.version);

    g.setFont (Theme::Fonts::getBodyFont (12.5f));
    g.setColour (Theme::Colours::dialogTextSecondary);
    g.drawText (entry.description, juce::Rectangle<float> (x, top + 25.0f, columnWidth, 17.0f), juce::Justification::centredLeft, true);

    // Placed from the bottom of the card, while title and description are placed from the top. In
    // a 92 px row the card spans 6 to 86, the description ends at 60 and the chip starts at 61, so
    // a lower row would make them overlap.
    const juce::Rectangle<float> chip (x, card.getBottom() - 9.0f - 16.0f, columnWidth, 16.0f);
    juce::String text;
    juce::Colour colour;
    float dotAlpha = 1.0f;
    switch (state)
    {
        case State::upToDate:
        case State::installedNewer:
            text = TRANS ("Installed") + "  " + juce::String::fromUTF8 ("\xc2\xb7") + "  v" + installedVersion;
            colour = Theme::Colours::toggleOn;
            break;
        case State::updateAvailable:
            text = TRANS ("UpdateAvailableChip") + "  " + juce::String::fromUTF8 ("\xc2\xb7") + "  v" + installedVersion;
            colour = Theme::Colours::accentOrange;
            break;
        case State::notInstalled:
            text = TRANS ("NotInstalled");
            colour = Theme::Colours::dialogTextSecondary;
            // Fades just the dot; the label beside it keeps the full colour.
            dotAlpha = (float) 0x73 / 255.0f;
            break;
    }
    g.setColour (colour.withMultipliedAlpha (dotAlpha));
    g.fillEllipse (chip.getX(), chip.getCentreY() - 3.5f, 7.0f, 7.0f);
    g.setColour (colour);
    g.setFont (Theme::Fonts::getBodyFont (11.5f));
    g.drawText (text, chip.withTrimmedLeft (14.0f), juce::Justification::centredLeft, true);
}

//==================================================================================================
PluginMarketplaceWindow::Content::InstalledRow::InstalledRow (const PluginInstaller::InstalledEntry& e, Content& o)
    : entry (e), owner (o)
{
    openButton.setButtonText (TRANS ("Open"));
    uninstallButton.setButtonText (TRANS ("Uninstall"));
    colourButton (openButton, Theme::Colours::accentPink);
    // Read once, when the row is created: onOpenTool has to be set before the rows are built for
    // the button to be enabled. The click handler tests it again, because the function can be
    // replaced during the row's life.
    openButton.setEnabled (owner.onOpenTool != nullptr);
    openButton.onClick = [this]
    {
        if (owner.onOpenTool)
            owner.onOpenTool (entry.id);
    };
    // Passes the row as the anchor of the question. The entry belongs to the row, so
    // askToUninstall() copies the id it needs later.
    uninstallButton.onClick = [this] { owner.askToUninstall (entry, *this); };
    addAndMakeVisible (openButton);
    addAndMakeVisible (uninstallButton);
    openButton.addMouseListener (this, false);
    uninstallButton.addMouseListener (this, false);
}

void PluginMarketplaceWindow::Content::InstalledRow::resized()
{
    const auto card = cardOf (*this).toNearestInt();
    const juce::Rectangle<int> column (card.getRight() - 200, card.getY(), 200, card.getHeight());
    // The pair is 80 + 16 + 88 = 184 px wide, centred in the 200 px column that paint() keeps free
    // of text.
    const auto pair = column.withSizeKeepingCentre (184, 32);
    openButton.setBounds (pair.getX(), pair.getY(), 80, 32);
    uninstallButton.setBounds (pair.getX() + 96, pair.getY(), 88, 32);
}

void PluginMarketplaceWindow::Content::InstalledRow::paint (juce::Graphics& g)
{
    paintCard (g, *this);
    const auto card = cardOf (*this);
    const float x = card.getX() + textInset, top = card.getY() + 12.0f;
    const float columnWidth = juce::jmax (0.0f, card.getRight() - 200.0f - x);
    const bool pill = entry.hasManifest && entry.version.isNotEmpty();

    const auto titleFont = semiBold (15.0f);
    // Space for the pill is reserved just when one will be drawn: a tool without a manifest or
    // version gives its title the full column.
    const float limit = juce::jmax (24.0f, columnWidth - (pill ? 76.0f : 0.0f));
    const float titleWidth = juce::jmin ((float) titleFont.getStringWidth (entry.name), limit);
    g.setFont (titleFont);
    g.setColour (Theme::Colours::dialogTextPrimary);
    g.drawText (entry.name, juce::Rectangle<float> (x, top, titleWidth, 22.0f), juce::Justification::centredLeft, true);
    if (pill)
        drawVersionPill (g, { x, top, columnWidth, 22.0f }, titleWidth, "v" + entry.version);

    g.setFont (Theme::Fonts::getBodyFont (12.0f));
    g.setColour (Theme::Colours::dialogTextSecondary);
    // Without a manifest the second line says that the tool is local and does not show its id.
    g.drawText (entry.hasManifest ? entry.id : TRANS ("LocalTool"), juce::Rectangle<float> (x, top + 25.0f, columnWidth, 18.0f),
                juce::Justification::centredLeft, true);
}

//==================================================================================================
PluginMarketplaceWindow::Content::Content() : tabs ({ TRANS ("All"), TRANS ("Installed") })
{
    titleLabel.setText (TRANS ("PluginMarketplace"), juce::dontSendNotification);
    titleLabel.setFont (semiBold (18.0f));
    titleLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextPrimary);
    titleLabel.setBorderSize ({}); // starts where the status line and the tabs start
    addAndMakeVisible (titleLabel);

    tabs.onChange = [this] (int index)
    {
        // Index 0 is the registry tab and any other index the installed one, so the order of the
        // labels passed to tabs matters.
        const bool installed = index != 0;
        if (installed == showingInstalled)
            return;
        showingInstalled = installed;
        // The flag must already be set here, because shownStatus() depends on the tab.
        // rebuildView() then replaces the rows of the other tab.
        showStatus();
        rebuildView();
    };
    addAndMakeVisible (tabs);

    refreshButton.setButtonText (TRANS ("Refresh"));
    refreshButton.onClick = [this] { loadRegistry(); };
    localButton.setButtonText (TRANS ("InstallFromLocal"));
    localButton.onClick = [this]
    {
        // Held in a member because launchAsync() returns before the user has chosen; a local
        // dialog object would be destroyed at once.
        chooser = std::make_unique<korvo::platform::FileDialog> (TRANS ("SelectPluginZip"),
                                                                 juce::File::getSpecialLocation (juce::File::userHomeDirectory), "*.zip");
        juce::Component::SafePointer<Content> self (this);
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [self] (const juce::Array<juce::File>& chosen)
                              {
                                  if (self == nullptr || chosen.isEmpty())
                                      return;
                                  const auto file = chosen.getFirst();
                                  // Checked again at this point, since an install may have
                                  // started, or the file disappeared, while the dialog was open.
                                  if (file.existsAsFile() && ! self->isBusy())
                                      self->startLocalInstall (file);
                              });
    };
    copyButton.setButtonText (TRANS ("Copy"));
    copyButton.onClick = [this]
    {
        // The whole status, with its line breaks, not the cut line the label shows.
        juce::SystemClipboard::copyTextToClipboard (shownStatus());
        copyButton.setButtonText (TRANS ("Copied"));
        // The timer may fire after the window has closed, hence the SafePointer instead of this.
        juce::Component::SafePointer<Content> self (this);
        juce::Timer::callAfterDelay (1600, [self]
        {
            if (self != nullptr)
                self->copyButton.setButtonText (TRANS ("Copy"));
        });
    };
    addAndMakeVisible (refreshButton);
    addAndMakeVisible (localButton);
    addChildComponent (copyButton);

    statusColour = Theme::Colours::dialogTextSecondary;
    statusLabel.setFont (Theme::Fonts::getBodyFont (12.5f));
    statusLabel.setColour (juce::Label::textColourId, statusColour);
    statusLabel.setBorderSize ({});
    statusLabel.setMinimumHorizontalScale (1.0f); // cut with an ellipsis, never squeezed
    addAndMakeVisible (statusLabel);

    // The false leaves ownership with this object: list is a member, and the viewport must not
    // delete it.
    viewport.setViewedComponent (&list, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);
    // From now on, jobs whose own window has closed report to this one. A later window takes the
    // place over.
    shownContent() = this;
}

bool PluginMarketplaceWindow::Content::isBusy() const noexcept
{
    // True for an install started from any window, not just this one, because the state is shared
    // by the process.
    return runningInstall().active;
}

PluginMarketplaceWindow::Content::~Content()
{
    // The rows refer back to this object and are children of list, so they are deleted first,
    // while both are still whole.
    pluginRows.clear();
    installedRows.clear();
}

// Stores the full text and leaves the shortening to showStatus(), so the copy button and the
// tooltip still have every line. registryCount marks a text that makes sense on the registry tab
// alone.
void PluginMarketplaceWindow::Content::setStatus (const juce::String& text, juce::Colour colour, bool registryCount)
{
    status = text;
    statusColour = colour;
    statusIsRegistryCount = registryCount;
    showStatus();
}

// The registry's count says nothing about the installed tab: it shows there as an empty line.
juce::String PluginMarketplaceWindow::Content::shownStatus() const
{
    return showingInstalled && statusIsRegistryCount ? juce::String() : status;
}

// The label's text depends on the room left beside the copy button: resized() sets it.
void PluginMarketplaceWindow::Content::showStatus()
{
    statusLabel.setColour (juce::Label::textColourId, statusColour);
    resized();
}

void PluginMarketplaceWindow::Content::loadRegistry()
{
    setStatus (TRANS ("Loading") + ellipsis, Theme::Colours::dialogTextSecondary);
    // While this is set, rebuildView() does not claim that the registry is empty, as the answer is
    // still to come.
    fetching = true;
    resized();
    juce::Component::SafePointer<Content> self (this);
    PluginInstaller::fetchRegistry ([self] (std::vector<PluginInstaller::RegistryEntry> entries, juce::String error)
    {
        if (self == nullptr)
            return;
        // Must be cleared before rebuildView() below, or an empty registry would show no
        // placeholder.
        self->fetching = false;
        // The list is replaced whether or not an error came with it; the status line tells the two
        // cases apart.
        self->registry = std::move (entries);
        if (error.isNotEmpty())
            self->setStatus (TRANS ("RegistryLoadFailed") + dash + error, Theme::Colours::errorRed);
        else
            self->setStatus (juce::String ((int) self->registry.size()) + " "
                                 + StringUtil::countLabel ((juce::int64) self->registry.size(), "ToolAvailable", "PluginsAvailable"),
                             Theme::Colours::dialogTextSecondary, true);
        self->resized();
        // With the installed tab in front the new list is just stored; the rows are made from it
        // when the user changes tabs.
        if (! self->showingInstalled)
            self->rebuildView();
    });
}

// Recreates the rows of the current tab from the stored registry or from a new scan of the
// installed tools. Every row pointer taken earlier is invalid afterwards, which is why
// asynchronous code keeps ids and uses findRow().
void PluginMarketplaceWindow::Content::rebuildView()
{
    ++rebuilds;
    pluginRows.clear();
    installedRows.clear();
    list.removeAllChildren();
    placeholder.reset();

    const auto showPlaceholder = [this] (const juce::String& text)
    {
        placeholder = std::make_unique<juce::Label>();
        placeholder->setText (text, juce::dontSendNotification);
        placeholder->setJustificationType (juce::Justification::centred);
        placeholder->setFont (Theme::Fonts::getBodyFont (13.0f));
        placeholder->setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
        list.addAndMakeVisible (*placeholder);
    };

    if (showingInstalled)
    {
        // Scanned anew on every rebuild, so the list follows an install or uninstall without any
        // bookkeeping here.
        for (const auto& entry : PluginInstaller::scanInstalled())
            list.addAndMakeVisible (installedRows.add (new InstalledRow (entry, *this)));
        if (installedRows.isEmpty())
            showPlaceholder (TRANS ("NoInstalledPlugins"));
    }
    else
    {
        for (const auto& entry : registry)
        {
            auto* row = pluginRows.add (new PluginRow (entry, *this));
            const auto dir = PluginInstaller::pluginDir (entry.id);
            if (dir != juce::File() && dir.isDirectory())
            {
                // Marks a directory that exists but whose manifest cannot be read or names no
                // version. It must not stay empty, because an empty installedVersion means not
                // installed in the test below.
                row->installedVersion = "<unknown>";
                juce::var manifest;
                juce::String error;
                if (korvo::safeio::loadJsonFile (dir.getChildFile ("plugin.json"), manifest, error, { 1 << 20, 32 }) && manifest.isObject())
                {
                    const auto v = manifest.getProperty ("version", {});
                    if (! v.isVoid() && v.toString().isNotEmpty())
                        row->installedVersion = v.toString();
                }
            }
            if (row->installedVersion.isEmpty())
                row->state = PluginRow::State::notInstalled;
            else
            {
                // The sign decides: installed 1.2.0 against 1.3.0 in the registry is below zero
                // and offers an update, equal versions give upToDate, and a higher installed one
                // gives installedNewer. An unknown version counts as 0.0.0, so any higher registry
                // version is offered as an update.
                const auto c = PluginInstaller::compareSemver (row->installedVersion == "<unknown>" ? "0.0.0" : row->installedVersion,
                                                               entry.version);
                row->state = c < 0 ? PluginRow::State::updateAvailable : c > 0 ? PluginRow::State::installedNewer : PluginRow::State::upToDate;
            }
            row->updateButton();
            // Carries a running job over to a new row, so changing tabs or opening another window
            // does not lose the progress bar. It comes after updateButton() and has the last word
            // on the button.
            if (runningInstall().active && runningInstall().id == entry.id)
                row->setInstalling (true, runningInstall().fraction);
            list.addAndMakeVisible (row);
        }
        if (pluginRows.isEmpty() && ! fetching)
            showPlaceholder (TRANS ("NoPluginsInRegistry"));
    }
    // The new rows have no size until this lays them out.
    resized();
}

// Returns null when no row has the id. That is normal on the installed tab, where pluginRows is
// empty, so an install that reports progress there simply finds nothing to update.
PluginMarketplaceWindow::Content::PluginRow* PluginMarketplaceWindow::Content::findRow (const juce::String& id) const
{
    for (auto* row : pluginRows)
        if (row->entry.id == id)
            return row;
    return nullptr;
}

void PluginMarketplaceWindow::Content::showInstalledTab()
{
    // Set directly, because setSelected() does not call onChange. The status and the rows are then
    // refreshed by hand, in the same order as after a click.
    showingInstalled = true;
    tabs.setSelected (juce::jmin (1, tabs.getLabels().size() - 1));
    showStatus();
    rebuildView();
}

void PluginMarketplaceWindow::Content::installRequested (PluginRow* row)
{
    if (isBusy() || row == nullptr)
        return;
    // A copy, not a reference: the row that owns the original may be deleted by a rebuild while
    // the install runs. For the same reason the callbacks capture the id and not the row.
    const auto entry = row->entry;
    // Set before the job starts, so that a second click, another window or a rebuild sees it as
    // running from the outset.
    runningInstall() = { true, entry.id, 0.0 };
    row->setInstalling (true, 0.0);

    juce::Component::SafePointer<Content> self (this);
    const auto id = entry.id;
    PluginInstaller::install (entry,
        [self, id] (float fraction)
        {
            // Recorded even when no window is left to show it, so a window opened later starts
            // with the right value.
            runningInstall().fraction = fraction;
            if (auto* c = contentFor (self))
                if (auto* r = c->findRow (id))
                    r->setInstalling (true, fraction);
        },
        [self, id] (bool ok, juce::String message)
        {
            // Cleared before anything else. The early return below would otherwise leave every
            // later install blocked, and the rebuild in showInstalledTab() would see the job as
            // still running.
            runningInstall() = {};
            auto* c = contentFor (self);
            if (c == nullptr)
                return;
            if (ok)
            {
                c->showInstalledTab();
                c->setStatus (id + dash + TRANS ("InstallComplete"), Theme::Colours::dialogTextSecondary);
            }
            else
            {
                // The row is missing when the installed tab is in front; the failure then shows in
                // the status line alone.
                if (auto* r = c->findRow (id))
                    r->setInstalling (false, 0.0);
                c->setStatus (TRANS ("InstallFailed") + dash + message, Theme::Colours::errorRed);
            }
            c->resized();
        });
}

void PluginMarketplaceWindow::Content::startLocalInstall (const juce::File& zip)
{
    if (isBusy() || ! zip.existsAsFile())
        return;
    // The empty id means that no registry entry is being installed. This call passes no progress
    // callback, so the status line is the only sign of the work.
    runningInstall() = { true, {}, 0.0 };
    setStatus (TRANS ("InstallingLocal") + ellipsis, Theme::Colours::dialogTextSecondary);
    resized();
    juce::Component::SafePointer<Content> self (this);
    PluginInstaller::installFromZip (zip, [self] (bool ok, juce::String message)
    {
        // As with a registry install, the job is marked as over even when no window is there to
        // receive the result.
        runningInstall() = {};
        auto* c = contentFor (self);
        if (c == nullptr)
            return;
        if (ok)
        {
            c->showInstalledTab();
            c->setStatus (message + dash + TRANS ("InstallComplete"), Theme::Colours::dialogTextSecondary);
        }
        else
        {
            c->setStatus (TRANS ("InstallFailed") + dash + message, Theme::Colours::errorRed);
        }
        c->resized();
    });
}

void PluginMarketplaceWindow::Content::askToUninstall (const PluginInstaller::InstalledEntry& entry, juce::Component& anchor)
{
    const auto message = TRANS ("ConfirmUninstall") + "\n" + entry.name + " (" + entry.id + ")";
    juce::Component::SafePointer<Content> self (this);
    // Copied because the row holding the entry may be gone by the time the user answers, for
    // example after a refresh or a change of tab.
    const auto id = entry.id;
    auto answer = [self, id] (bool ok)
    {
        if (ok && self != nullptr)
            self->uninstallConfirmed (id);
    };
    // When set, this function asks the question in place of the alert box and must call answer
    // with the decision. Without a call nothing is uninstalled.
    if (confirmUninstall)
    {
        confirmUninstall (message, answer);
        return;
    }
    // Returns at once; the answer arrives in the callback, where 0 means cancelled.
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, TRANS ("Uninstall"), message, {}, {}, &anchor,
                                        juce::ModalCallbackFunction::create ([answer] (int result) { answer (result != 0); }));
}

void PluginMarketplaceWindow::Content::uninstallConfirmed (const juce::String& id)
{
    if (PluginInstaller::uninstall (id))
        setStatus (id + dash + TRANS ("Uninstalled"), Theme::Colours::dialogTextSecondary);
    else
        setStatus (TRANS ("UninstallFailed"), Theme::Colours::errorRed);
    // Done after a failure too, so the list shows what is really on disk.
    rebuildView();
}

void PluginMarketplaceWindow::Content::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::dialogBackground);
}

void PluginMarketplaceWindow::Content::resized()
{
    const int w = getWidth(), h = getHeight();
    const int inner = juce::jmax (0, w - 40);

    // The buttons end at the right margin, where the row cards end.
    const int headerH = juce::jmin (h - 32, 34);
    const juce::Rectangle<int> header (20, 16, inner, juce::jmax (0, headerH));
    refreshButton.setBounds (juce::Rectangle<int> (header.getRight() - 88, header.getY(), 88, header.getHeight()).withSizeKeepingCentre (88, 30));
    const juce::Rectangle<int> localColumn (refreshButton.getX() - 10 - 132, header.getY(), 132, header.getHeight());
    localButton.setBounds (localColumn.withSizeKeepingCentre (132, 30));
    // The title gets what the two buttons leave: at a width of 720 they start at 612 and 470, so
    // it ends at 460.
    titleLabel.setBounds (header.withRight (localColumn.getX() - 10));

    // The label ends where the copy button starts: drawn over it, it would take the button's
    // clicks and hide the end of a long line.
    const juce::Rectangle<int> status (20, header.getBottom() + 6, inner, 20);
    const auto full = shownStatus();
    const auto line = asOneLine (full);
    const auto font = Theme::Fonts::getBodyFont (12.5f);
    auto labelArea = status;
    copyButton.setVisible (line.isNotEmpty());
    if (line.isNotEmpty())
    {
        const int textWidth = font.getStringWidth (line) + 8;
        // The button follows the text until it reaches the right margin. At a width of 720, a 200
        // px line puts it at 228 and the label ends at 224; a very long line stops it at 648. When
        // there is no room for text, the button sits at the left margin and the label shrinks to
        // nothing.
        const int x = 20 + juce::jmin (textWidth, inner <= 52 ? 0 : w - 92);
        copyButton.setBounds (juce::Rectangle<int> (x, status.getY(), 48, status.getHeight()).withSizeKeepingCentre (48, 18));
        labelArea = status.withRight (juce::jlimit (status.getX(), status.getRight(), x - 4));
    }
    statusLabel.setBounds (labelArea);
    const auto drawn = fittedTo (line, font, (float) labelArea.getWidth());
    statusLabel.setText (drawn, juce::dontSendNotification);
    // The tooltip appears when the label does not show the exact status, because it was cut or
    // because several lines were joined.
    statusLabel.setTooltip (drawn == full ? juce::String() : full);

    tabs.setBounds (20, status.getBottom() + 10, tabs.preferredWidth(), 30);
    viewport.setBounds (20, tabs.getBottom() + 12, inner, juce::jmax (0, h - 16 - (tabs.getBottom() + 12)));

    // Rows take the scroll bar's width only when they need it.
    const int rowH = showingInstalled ? 74 : 92;
    // The viewport must have its new height by now. One of the two arrays is always empty, so the
    // sum is the number of rows shown. With a 396 px viewport, four registry rows need 368 and
    // fit, while five need 460 and scroll.
    const bool scrolls = (pluginRows.size() + installedRows.size()) * rowH > viewport.getHeight();
    const int rowW = juce::jmax (0, viewport.getWidth() - (scrolls ? viewport.getScrollBarThickness() : 0));
    int y = 0;
    for (auto* row : pluginRows)
    {
        row->setBounds (0, y, rowW, rowH);
        y += rowH;
    }
    for (auto* row : installedRows)
    {
        row->setBounds (0, y, rowW, rowH);
        y += rowH;
    }
    if (placeholder != nullptr)
        placeholder->setBounds (0, 48, rowW, 32);
    // At least as high as the viewport, so a short list still fills it. Using rowW as the width
    // avoids any need for horizontal scrolling.
    list.setSize (rowW, juce::jmax (viewport.getHeight(), y));
}

//==================================================================================================
PluginMarketplaceWindow::PluginMarketplaceWindow()
    : juce::DocumentWindow ("Plugin Marketplace", Theme::Colours::dialogBackground, juce::DocumentWindow::allButtons)
{
    setLookAndFeel (&lookAndFeel);
    setUsingNativeTitleBar (true);
    WorkArea::keepInWorkArea (*this);
    setOpaque (true);
    content = new Content();
    content->setSize (720, 540);
    // Passes ownership to the window, which deletes the content in clearContentComponent(). The
    // content pointer is just a shortcut to it.
    setContentOwned (content, true);
    setResizable (true, true);
    setResizeLimits (560, 420, 1600, 1200);
    setSize (720, 540);
}

PluginMarketplaceWindow::~PluginMarketplaceWindow()
{
    // The window must let go of the look and feel before that member is destroyed. The content is
    // then deleted while the window around it still exists.
    setLookAndFeel (nullptr);
    clearContentComponent();
}

void PluginMarketplaceWindow::closeButtonPressed()
{
    // Leave full screen first, then hide and tell the opener (which destroys the window).
    juce::Component::SafePointer<PluginMarketplaceWindow> self (this);
    auto finish = [self]
    {
        if (self == nullptr)
            return;
        self->setVisible (false);
        if (self->onClosed)
            self->onClosed();
    };
    if (isFullScreen())
    {
        setFullScreen (false);
        // Hiding waits for a later message, after the window has had the chance to leave full
        // screen. The window may be destroyed in between, so finish tests the SafePointer first.
        juce::MessageManager::callAsync (finish);
        return;
    }
    finish();
}

// Creates the window on the first call and brings the existing one forward on later calls; both
// reload the registry. The holder must stay at the same address while the window lives, since the
// close handler keeps a pointer to it.
void PluginMarketplaceWindow::open (std::unique_ptr<PluginMarketplaceWindow>& holder,
                                    std::function<void (const juce::String&)> openTool)
{
    if (holder == nullptr)
    {
        holder = std::make_unique<PluginMarketplaceWindow>();
        auto* raw = &holder;
        juce::Component::SafePointer<PluginMarketplaceWindow> window (holder.get());
        holder->onClosed = [raw, window]
        {
            // Destroyed after the close has unwound; while the window lives, so does its holder.
            juce::MessageManager::callAsync ([raw, window]
            {
                // The window is tested first, because raw may be followed only while the window
                // exists. The comparison then makes sure that the holder still owns this window
                // and not another one.
                if (window != nullptr && raw->get() == window.getComponent())
                    raw->reset();
            });
        };
    }
    else
    {
        // Opened again: where the user left it (centring again would count the frame twice).
        holder->getContent().onOpenTool = std::move (openTool);
        PlatformUtils::bringToFront (*holder);
        holder->getContent().loadRegistry();
        return;
    }
    // Set before anything can build an InstalledRow, which reads it on creation to decide whether
    // its open button is enabled.
    holder->getContent().onOpenTool = std::move (openTool);
    holder->centreWithSize (holder->getWidth(), holder->getHeight());
    PlatformUtils::bringToFront (*holder);
    holder->getContent().loadRegistry();
}
