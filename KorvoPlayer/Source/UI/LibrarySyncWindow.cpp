/*
 * Runs a window that copies music files between this machine and another player on the local
 * network, in the direction set by mode (1 push, 2 pull). Control goes from connecting to a
 * device, to loading a source folder, choosing a destination, comparing both trees into a plan,
 * and transferring that plan. Disk and network work runs in a Worker job, which posts its result
 * back to the message thread, where the window's fields are changed. startWorker sets busy and the
 * job's result handler must clear it, so the steps take turns. Changing the mode, the ticks, the
 * loaded folder or the destination goes through invalidatePlan, which forces a new analysis.
 */
#include "UI/LibrarySyncWindow.h"
#include "Platform/WorkArea.h"
#include "Library/MusicLibrary.h"
#include "UI/Controls/NotificationManager.h"
#include "Platform/SecretStore.h"
#include "Remote/LanSyncResponder.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"

#include <set>

namespace
{
namespace C = Theme::Colours;

// An empty key gives an empty label instead of a translation lookup. A minScale of 0 leaves the
// label's own default for squeezing text; a positive one sets how far long text may shrink
// sideways before it is cut.
void styleLabel (juce::Label& l, const juce::String& key, juce::Font font, juce::Colour colour, float minScale = 0.0f,
                 juce::Justification j = juce::Justification::centredLeft)
{
    l.setText (key.isNotEmpty() ? juce::translate (key) : juce::String(), juce::dontSendNotification);
    l.setFont (font);
    l.setColour (juce::Label::textColourId, colour);
    l.setJustificationType (j);
    if (minScale > 0.0f)
        l.setMinimumHorizontalScale (minScale);
}

// Setting textColourOffId is enough, because SyncLookAndFeel reads that colour in drawButtonText
// and does not look at the toggle state. Buttons that change their look later go through
// setButtonLook, which writes the same two colour ids.
void styleButton (juce::TextButton& b, const juce::String& key, juce::Colour bg, juce::Colour text)
{
    b.setButtonText (juce::translate (key));
    b.setColour (juce::TextButton::buttonColourId, bg);
    b.setColour (juce::TextButton::textColourOffId, text);
}

// A row of fixed and growing items, vertically centred, packed from the start.
struct Row
{
    // A null component makes the item a spacer: it takes up its width and nothing is placed there.
    // The height applies to the item alone, so items of different heights still share one centre
    // line.
    struct Item
    {
        juce::Component* c;
        int width; // < 0: grows
        int height;
    };
    // Two passes: the first adds up the fixed widths and counts the growing items, the second
    // places them from left to right. In a 400 px area with widths 64, 8, -1, 8 and 104, fixed is
    // 184 and the growing item gets 216. Several growing items share equally in whole pixels, so a
    // remainder stays empty at the right. When the fixed widths exceed the area, share is 0 and
    // the row runs past the right edge.
    static void layout (juce::Rectangle<int> area, std::initializer_list<Item> items)
    {
        int fixed = 0, growing = 0;
        // The conditional on the left picks which of the two counters is added to: a growing item
        // adds 1 to growing, a fixed one adds its width to fixed.
        for (auto& i : items)
            (i.width < 0 ? growing : fixed) += i.width < 0 ? 1 : i.width;
        const int share = growing > 0 ? juce::jmax (0, area.getWidth() - fixed) / growing : 0;
        int x = area.getX();
        for (auto& i : items)
        {
            const int w = i.width < 0 ? share : i.width;
            if (i.c != nullptr)
                i.c->setBounds (x, area.getY() + (area.getHeight() - i.height) / 2, w, i.height);
            x += w;
        }
    }
};

// The tool screens' look, with the sync window's own button colours: the highlighted steps
// (Push or Pull, Analyze, Start) stand out in the accent.
struct SyncLookAndFeel : public DspLookAndFeel
{
    // The colour handed in is the one set on the button, so the accent or plain look comes from
    // styleButton and setButtonLook, and this method just varies it. Pressed wins over hovered,
    // and a disabled button keeps its colour at 45 percent strength.
    void drawButtonBackground (juce::Graphics& g, juce::Button& b, const juce::Colour& colour, bool over, bool down) override
    {
        auto fill = down ? colour.darker (0.15f) : over ? colour.brighter (0.08f) : colour;
        if (! b.isEnabled())
            fill = fill.withMultipliedAlpha (0.45f);
        // The half pixel inset keeps the outline, which is stroked centred on the edge, from being
        // clipped by the button's bounds.
        const auto area = b.getLocalBounds().toFloat().reduced (0.5f);
        g.setColour (fill);
        g.fillRoundedRectangle (area, 3.0f);
        g.setColour (C::separator.withAlpha ((juce::uint8) 0x60));
        g.drawRoundedRectangle (area, 3.0f, 0.5f);
    }
    void drawButtonText (juce::Graphics& g, juce::TextButton& b, bool, bool) override
    {
        auto text = b.findColour (juce::TextButton::textColourOffId);
        g.setColour (b.isEnabled() ? text : text.withMultipliedAlpha (0.45f));
        g.setFont (Theme::Fonts::getBodyFont (12.0f));
        g.drawFittedText (b.getButtonText(), b.getLocalBounds().reduced (4, 0), juce::Justification::centred, 1);
    }
};

// Reading and writing a token both build the entry's name here. Changing the format would leave
// tokens that are already stored out of reach. The in-memory map named tokens uses a different
// key, address and port without the prefix.
juce::String tokenItem (const juce::String& address, int port) { return "LanSyncToken " + address + ":" + juce::String (port); }

// The window's children live on this body, which paints the window and lays them out.
struct Body : public juce::Component
{
    // The window sets both callbacks right after creating the body. An unset one is skipped, so
    // the body can be painted or resized without them.
    std::function<void (juce::Graphics&)> onPaint;
    std::function<void()> onResized;
    void paint (juce::Graphics& g) override { if (onPaint) onPaint (g); }
    void resized() override { if (onResized) onResized(); }
};
} // namespace

// A missing entry comes back as an empty string, which the callers treat as having no token.
// connectToDevice calls this from its worker, because the secret store may block.
juce::String LibrarySyncWindow::tokenFor (const juce::String& address, int port)
{
    return korvo::platform::SecretStore::getInstance().lookup (tokenItem (address, port)).value_or (juce::String());
}

// connectToDevice calls this after the peer has answered a request made with the token, so a
// refused token does not get written.
void LibrarySyncWindow::storeToken (const juce::String& address, int port, const juce::String& token)
{
    korvo::platform::SecretStore::getInstance().store (tokenItem (address, port), token);
}

// ---- list models and the breadcrumb -----------------------------------------------------------

int LibrarySyncWindow::FolderListModel::getNumRows() { return entries.size() + (showingRoots ? 0 : 1); }

// Outside the root list, row 0 is the way up and the folders start at row 1, so row 3 paints
// entries[2]. In the root list there is no such row and row 3 paints entries[3]. Roots are stored
// as full paths, while folders are stored as bare names under basePath.
void LibrarySyncWindow::FolderListModel::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    if (selected)
        g.fillAll (C::accentPink.withAlpha ((juce::uint8) 0x1F));
    else if (row % 2 == 1)
        g.fillAll (C::backgroundSurface);
    g.setFont (Theme::Fonts::getBodyFont (12));
    const float m = (float) h / 2.0f;
    if (! showingRoots && row == 0)
    {
        juce::Path arrow;
        arrow.startNewSubPath (18, m - 2);
        arrow.lineTo (13, m - 2);
        arrow.lineTo (13, m - 5);
        arrow.lineTo (8, m);
        arrow.lineTo (13, m + 5);
        arrow.lineTo (13, m + 2);
        arrow.lineTo (18, m + 2);
        arrow.closeSubPath();
        g.setColour (C::textSecondary);
        g.fillPath (arrow);
        g.drawText ("..", 34, 0, juce::jmax (0, w - 44), h, juce::Justification::centredLeft, false);
        return;
    }
    // A ListBox may ask for a row beyond the current content, so the index is checked before the
    // array is read.
    const int index = showingRoots ? row : row - 1;
    if (index < 0 || index >= entries.size())
        return;
    const auto& entry = entries[index];
    // The full path is compared exactly with highlightPath, and the match is drawn as a filled
    // folder: it is the one whose files are loaded as the source. The model is shared by local,
    // remote and picker lists, and the picker leaves highlightPath unset, so its folders are drawn
    // as outlines.
    const auto full = showingRoots ? entry : LanSyncClient::joinRemotePath (basePath, entry);
    g.setColour (C::accent);
    g.fillRoundedRectangle (11, m - 6.5f, 7, 4, 1.0f);
    if (full == highlightPath)
        g.fillRoundedRectangle (11, m - 4, 17, 9.5f, 1.5f);
    else
        g.drawRoundedRectangle (11, m - 4, 17, 9.5f, 1.5f, 1.2f);
    g.setColour (C::textPrimary);
    g.drawText (showingRoots ? LanSyncClient::remoteLeafName (entry) : entry, 30, 0, w - 40, h, juce::Justification::centredLeft, true);
}

// A double click also reports its second click here, with a count of 2. Dropping that one leaves
// one onRowClicked call for the first click and one onRowDoubleClicked call for the pair.
void LibrarySyncWindow::FolderListModel::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    if (e.getNumberOfClicks() == 1 && onRowClicked)
        onRowClicked (row);
}

void LibrarySyncWindow::FolderListModel::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    if (onRowDoubleClicked)
        onRowDoubleClicked (row);
}

int LibrarySyncWindow::LocalFileListModel::getNumRows() { return items.size(); }

// A row has three looks. An unticked file is grey; a ticked one that the shown plan will copy, or
// that has no plan yet, has the normal text colour; a ticked one the plan leaves out is grey with
// a green tick at the right, since it is already in sync.
void LibrarySyncWindow::LocalFileListModel::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selectedRow)
{
    if (! juce::isPositiveAndBelow (row, items.size()))
        return;
    const auto& item = items.getReference (row);
    if (selectedRow)
        g.fillAll (C::accentPink.withAlpha ((juce::uint8) 0x1F));
    else if (row % 2 == 1)
        g.fillAll (C::backgroundSurface);
    // Centres the 14 px box in the row: at a height of 28, y0 is 7 and the box covers 7 to 21.
    const int y0 = (h - 14) / 2;
    g.setColour (item.selected ? C::accentPink : C::separator.withAlpha ((juce::uint8) 0x80));
    g.drawRoundedRectangle (10, (float) y0, 14, 14, 2, 1);
    if (item.selected)
    {
        juce::Path tick;
        tick.startNewSubPath (13, (float) y0 + 7);
        tick.lineTo (16, (float) y0 + 10);
        tick.lineTo (21, (float) y0 + 4);
        g.strokePath (tick, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    // pending has a meaning only while a plan is shown. Without the planShown test, a freshly
    // loaded list, where nothing is pending yet, would claim that its files are in sync.
    const bool inSync = item.selected && planShown && ! item.pending;
    g.setColour (! item.selected || inSync ? C::textSecondary : C::textPrimary);
    g.setFont (Theme::Fonts::getCaptionFont (10));
    // The text starts at 32, so a width of w - 52 ends it at w - 20, exactly where the green tick
    // begins. Without a plan there is no tick and the text may run 10 px further.
    g.drawFittedText (item.relativePath, 32, 0, planShown ? w - 52 : w - 42, h, juce::Justification::centredLeft, 1);
    if (inSync)
    {
        juce::Path tick;
        tick.startNewSubPath ((float) w - 20, h / 2.0f);
        tick.lineTo ((float) w - 16.5f, h / 2.0f + 3.5f);
        tick.lineTo ((float) w - 11, h / 2.0f - 3.5f);
        g.setColour (C::statusGreen);
        g.strokePath (tick, juce::PathStrokeType (1.6f));
    }
}

// The whole row works as the check box. The item is changed first and then reported, so onToggle
// sees the new state. No repaint happens here: the window's handler calls invalidatePlan, which
// repaints the list.
void LibrarySyncWindow::LocalFileListModel::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    if (! juce::isPositiveAndBelow (row, items.size()))
        return;
    auto& item = items.getReference (row);
    item.selected = ! item.selected;
    if (onToggle)
        onToggle (row, item.selected);
}

// Measures the crumbs and drops leading ones until the rest fit, with 12 px between neighbours.
// With labels of 100, 80 and 60 px in a 200 px bar, the total is 264; dropping the first leaves
// 152, and the others are placed at 28 to 108 and 120 to 180. It has to run again whenever crumbs
// or the width change, and its font must be the one paint uses, or text and click areas drift
// apart.
void LibrarySyncWindow::BreadcrumbBar::layoutRuns()
{
    runs.clear();
    firstVisible = 0;
    // The hovered index may point at a different crumb once the list has changed, so it is
    // forgotten until the mouse moves again.
    hoveredIndex = -1;
    if (crumbs.isEmpty() || getWidth() < 1)
        return;
    const auto font = Theme::Fonts::getCaptionFont (10);
    juce::Array<float> widths;
    float total = 0;
    for (auto& c : crumbs)
    {
        widths.add ((float) font.getStringWidthFloat (c.label));
        total += widths.getLast();
    }
    total += 12.0f * (float) (crumbs.size() - 1);
    // The last crumb stays even when it alone is wider than the bar, so the current folder remains
    // visible.
    while (crumbs.size() - firstVisible >= 2 && total > (float) getWidth())
    {
        total -= widths[firstVisible] + 12.0f;
        ++firstVisible;
    }
    // When crumbs were dropped, 28 px are left free at the start for the dots that paint draws in
    // the first 24.
    float x = firstVisible > 0 ? 28.0f : 0.0f;
    for (int i = firstVisible; i < crumbs.size(); ++i)
    {
        // runs has entries for the visible crumbs only: runs[k] belongs to crumbs[firstVisible +
        // k]. hitCrumb and paint both depend on this shift.
        runs.add ({ x, 0.0f, widths[i], (float) getHeight() });
        x += widths[i] + 12.0f;
    }
}

// Tests at half the bar's height, so only the horizontal position counts. The result is an index
// into crumbs, not into runs, and -1 for the gaps, the dots and the space after the last crumb.
int LibrarySyncWindow::BreadcrumbBar::hitCrumb (float x) const
{
    const juce::Point<float> p (x, getHeight() / 2.0f);
    for (int i = 0; i < runs.size(); ++i)
        if (runs.getReference (i).contains (p))
            return firstVisible + i;
    return -1;
}

void LibrarySyncWindow::BreadcrumbBar::mouseMove (const juce::MouseEvent& e)
{
    const auto hit = hitCrumb ((float) e.x);
    // The mouse moves far more often than the crumb under it changes, so the cursor and the
    // repaint wait for a real change.
    if (hit == hoveredIndex)
        return;
    hoveredIndex = hit;
    setMouseCursor (hit >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void LibrarySyncWindow::BreadcrumbBar::mouseUp (const juce::MouseEvent& e)
{
    const auto hit = hitCrumb ((float) e.x);
    if (hit >= 0 && onCrumbClicked)
        onCrumbClicked (crumbs[hit].path);
}

void LibrarySyncWindow::BreadcrumbBar::paint (juce::Graphics& g)
{
    if (crumbs.isEmpty())
        return;
    g.setFont (Theme::Fonts::getCaptionFont (10));
    const float h = (float) getHeight();
    if (firstVisible > 0)
    {
        g.setColour (C::textSecondary);
        g.drawText ("...", 0, 0, 24, getHeight(), juce::Justification::centredLeft, true);
    }
    for (int i = firstVisible; i < crumbs.size(); ++i)
    {
        const auto r = runs[i - firstVisible];
        // The arrow sits in the 12 px gap left of the crumb, from 7.5 to 2.5 px before it. Testing
        // i rather than the position on screen also draws one after the dots when leading crumbs
        // are hidden.
        if (i > 0)
        {
            juce::Path t;
            t.addTriangle (r.getX() - 7.5f, h / 2 - 3.5f, r.getX() - 2.5f, h / 2, r.getX() - 7.5f, h / 2 + 3.5f);
            g.setColour (C::textSecondary);
            g.fillPath (t);
        }
        g.setColour (i == hoveredIndex ? C::accent : i == 0 ? C::textValue : C::textPrimary);
        g.drawText (crumbs[i].label, r.toNearestInt(), juce::Justification::centredLeft, true);
    }
}

void LibrarySyncWindow::BreadcrumbBar::resized()
{
    layoutRuns();
    repaint();
}

// ---- the window ---------------------------------------------------------------------------------

LibrarySyncWindow::LibrarySyncWindow (MusicLibrary& lib)
    : juce::DocumentWindow (juce::translate ("LibrarySync"), C::backgroundSurface, juce::DocumentWindow::allButtons),
      library (lib), lookAndFeel (std::make_unique<SyncLookAndFeel>())
{
    auto body = std::make_unique<Body>();
    body->onPaint = [this] (juce::Graphics& g)
    {
        const auto b = getContentComponent()->getLocalBounds();
        g.fillAll (C::backgroundSurface);
        // The main background goes on with alpha 0xA6, about 65 percent, over the opaque surface
        // colour, so the two blend and the window itself stays opaque.
        g.fillAll (C::backgroundMain.withAlpha ((juce::uint8) 0xA6));
        g.setColour (C::separator.withAlpha ((juce::uint8) 0x4C));
        g.drawRect (b, 1);
        // The bounds are empty until resized has run for the first time; before that there is no
        // status bar to draw.
        if (statusBarBounds.getHeight() >= 1)
        {
            g.setColour (C::statusBarBg);
            g.fillRect (statusBarBounds);
            g.setColour (C::statusBarSeparator);
            g.drawHorizontalLine (statusBarBounds.getY(), (float) statusBarBounds.getX(), (float) statusBarBounds.getRight());
        }
    };
    // Sizing the body from the window's resized leads back into that method. The nesting ends
    // there, because the body then already has the bounds it is given and a component that does
    // not change size gets no further call.
    body->onResized = [this] { resized(); };
    // The reference stays valid after release, as the window owns the body from the next line on.
    // The controls are added to the body and not to the window.
    auto& b = *body;
    setContentOwned (body.release(), false);
    setLookAndFeel (lookAndFeel.get());
    // Opaque: without a compositor a translucent X11 window shows black behind it.
    setUsingNativeTitleBar (true);
    WorkArea::keepInWorkArea (*this);

    // These six components draw nothing here and serve as named rectangles: resized gives them
    // their bounds and places the real controls inside. They are added first, so they lie behind
    // the controls, and they take no clicks.
    for (auto* c : { &deviceRow, &contentRow, &browseArea, &destinationRow, &actionRow, &fileHeaderRow })
    {
        c->setInterceptsMouseClicks (false, false);
        b.addAndMakeVisible (*c);
    }
    const auto cap12 = Theme::Fonts::getCaptionFont (12), cap10 = Theme::Fonts::getCaptionFont (10);
    styleLabel (deviceSectionLabel, "SectionDevice", cap12, C::textSecondary, 0.7f);
    styleButton (scanButton, "ScanLan", C::inputBg, C::textPrimary);
    scanButton.onClick = [this] { scanLan(); };
    manualAddressEditor.setMultiLine (false, true);
    manualAddressEditor.setTextToShowWhenEmpty (juce::translate ("ManualAddressHint"), C::textSecondary);
    manualAddressEditor.setColour (juce::TextEditor::backgroundColourId, C::inputBg);
    manualAddressEditor.setColour (juce::TextEditor::textColourId, C::textPrimary);
    manualAddressEditor.setColour (juce::TextEditor::outlineColourId, C::separator);
    manualAddressEditor.onReturnKey = [this] { addManualDevice(); };
    styleButton (addDeviceButton, "Add", C::inputBg, C::textPrimary);
    addDeviceButton.onClick = [this] { addManualDevice(); };
    deviceCombo.setColour (juce::ComboBox::backgroundColourId, C::inputBg);
    deviceCombo.setColour (juce::ComboBox::textColourId, C::textPrimary);
    deviceCombo.setColour (juce::ComboBox::outlineColourId, C::separator);
    deviceCombo.setColour (juce::ComboBox::arrowColourId, C::textSecondary);
    deviceCombo.setJustificationType (juce::Justification::centredLeft);
    deviceCombo.setTextWhenNothingSelected (juce::translate ("NoDevicesHint"));
    // Combo box ids are the device index plus 1, since 0 means that nothing is selected. With no
    // selection this passes -1, which connectToDevice turns away.
    deviceCombo.onChange = [this] { connectToDevice (deviceCombo.getSelectedId() - 1); };
    styleLabel (connectionLabel, "NotConnected", cap10, C::textSecondary, 0.6f, juce::Justification::centredRight);
    styleLabel (contentSectionLabel, "SectionContent", cap12, C::textSecondary, 0.7f);
    styleButton (pushButton, "SegPush", C::accentPink, C::white);
    pushButton.onClick = [this] { setMode (1); };
    styleButton (pullButton, "SegPull", C::inputBg, C::textPrimary);
    pullButton.onClick = [this] { setMode (2); };
    styleLabel (modeExplainLabel, "PushExplain", cap12, C::textSecondary);
    breadcrumbBar = std::make_unique<BreadcrumbBar>();
    // An empty path stands for the list of roots on the side being browsed. Other crumbs carry the
    // full path of their folder, which is both opened and loaded as the source.
    breadcrumbBar->onCrumbClicked = [this] (const juce::String& p)
    {
        if (p.isEmpty())
            mode == 2 ? showRemoteSourceRoots() : showLocalRoots();
        else if (mode == 2)
            browseRemoteSource (p, true);
        else
            browseLocalFolder (p, true);
    };
    // Serves both single and double clicks and both directions. In the root list the row is a
    // direct index of full paths; in a folder, row 0 goes up and row r opens entries[r - 1] under
    // the browse path of the current mode.
    auto rowAction = [this] (int r)
    {
        auto& m = folderListModel;
        if (m.showingRoots)
        {
            if (juce::isPositiveAndBelow (r, m.entries.size()))
                mode == 2 ? browseRemoteSource (m.entries[r], true) : browseLocalFolder (m.entries[r], true);
            return;
        }
        if (r == 0)
        {
            const auto& browsePath = mode == 2 ? remoteBrowsePath : localBrowsePath;
            // busy is tested here because showRemoteSourceRoots does not test it itself and would
            // replace the list while a job is still going to deliver one.
            if (busy || browsePath.isEmpty())
                return;
            if (mode == 2)
            {
                const auto parent = LanSyncClient::remoteParentPath (browsePath);
                // Going up from a root leads to the list of roots, not to the folder above it, so
                // this row does not lead outside the libraries the peer reported.
                if (remoteRoots.contains (browsePath) || parent.isEmpty())
                    showRemoteSourceRoots();
                else
                    browseRemoteSource (parent, true);
                return;
            }
            const juce::File f (browsePath);
            // The local side has the same limit, compared without regard to case. At a library
            // folder the way up is the root list, even though the disk has a parent folder.
            for (auto& root : localRoots())
                if (root.equalsIgnoreCase (f.getFullPathName()))
                    return showLocalRoots();
            // "/music/Jazz" becomes "/music". "/music" becomes empty, and a path without a slash
            // comes back unchanged; both of these end at the root list instead of opening an empty
            // path or the same folder again.
            const auto parent = f.getFullPathName().upToLastOccurrenceOf ("/", false, false);
            if (parent.isEmpty() || parent.equalsIgnoreCase (f.getFullPathName()))
                showLocalRoots();
            else
                browseLocalFolder (parent, true);
            return;
        }
        if (r > m.entries.size())
            return;
        const auto name = m.entries[r - 1];
        if (mode == 2)
            browseRemoteSource (LanSyncClient::joinRemotePath (remoteBrowsePath, name), true);
        else
            browseLocalFolder (juce::File (localBrowsePath).getChildFile (name).getFullPathName(), true);
    };
    // A single click is enough to open a folder. When the second click of a pair arrives while the
    // first one's job is running, busy turns it away.
    folderListModel.onRowClicked = rowAction;
    folderListModel.onRowDoubleClicked = rowAction;
    for (auto* list : { &folderList, &fileList })
    {
        list->setRowHeight (28);
        list->setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    }
    folderList.setModel (&folderListModel);
    fileList.setModel (&fileListModel);
    fileListModel.onToggle = [this] (int row, bool on)
    {
        if (! juce::isPositiveAndBelow (row, fileListModel.items.size()))
            return;
        // Exclusions are kept as lower-case relative paths, and this set is what analyze hands to
        // the planner; the tick in the row is its display. The two have to change together, here
        // and in both buttons below.
        const auto n = fileListModel.items[row].relativePath.toLowerCase();
        if (on)
            excludedNames.removeString (n);
        else
            excludedNames.addIfNotAlreadyThere (n);
        invalidatePlan();
        updateLocalFileCountLabel();
    };
    styleLabel (fileListHintLabel, {}, Theme::Fonts::getBodyFont (12), C::textSecondary, 0.0f, juce::Justification::centred);
    // The hint is stretched over the whole browse area and is added after the folder list, so it
    // would catch that list's clicks if it took any.
    fileListHintLabel.setInterceptsMouseClicks (false, false);
    styleButton (selectAllButton, "SelectAllFiles", C::inputBg, C::textPrimary);
    selectAllButton.onClick = [this]
    {
        for (auto& i : fileListModel.items)
            i.selected = true;
        excludedNames.clear();
        invalidatePlan();
        fileList.repaint();
        updateLocalFileCountLabel();
    };
    styleButton (deselectAllButton, "DeselectAllFiles", C::inputBg, C::textPrimary);
    deselectAllButton.onClick = [this]
    {
        // Starting from an empty set means the names can be appended without a check for
        // duplicates.
        excludedNames.clear();
        for (auto& i : fileListModel.items)
        {
            i.selected = false;
            excludedNames.add (i.relativePath.toLowerCase());
        }
        invalidatePlan();
        fileList.repaint();
        updateLocalFileCountLabel();
    };
    styleLabel (fileCountLabel, {}, cap12, C::textSecondary, 0.0f, juce::Justification::centredRight);
    styleLabel (destinationSectionLabel, "SectionDestination", cap12, C::textSecondary, 0.7f);
    styleLabel (remoteDestinationLabel, "PickFolderHint", cap12, C::textValue, 0.6f);
    styleButton (changeDestinationButton, "ChangeDestButton", C::inputBg, C::textPrimary);
    changeDestinationButton.onClick = [this] { openDestinationPicker(); };
    styleLabel (localDestinationLabel, {}, cap10, C::textValue, 0.6f);
    styleButton (browseLocalButton, "Browse...", C::inputBg, C::textPrimary);
    browseLocalButton.onClick = [this]
    {
        // Takes the result of either dialog. A cancelled choice arrives as an empty File, which is
        // not a directory, so the previous destination and its plan stay. The SafePointer covers a
        // window that is closed and destroyed while the dialog is open.
        auto apply = [safe = juce::Component::SafePointer<LibrarySyncWindow> (this)] (const juce::File& f)
        {
            if (safe == nullptr || ! f.isDirectory())
                return;
            safe->localDestinationPath = f.getFullPathName();
            safe->localDestinationLabel.setText (safe->localDestinationPath, juce::dontSendNotification);
            safe->invalidatePlan();
        };
        // When this hook is set it replaces the system dialog and gets the same apply function, so
        // both ways end in the same checks.
        if (chooseLocalFolder)
            return chooseLocalFolder (apply);
        const auto start = localDestinationPath.isNotEmpty() ? juce::File (localDestinationPath)
                                                             : juce::File::getSpecialLocation (juce::File::userMusicDirectory);
        // The dialog runs asynchronously, so it is held in a member; a local one would be
        // destroyed when the click handler returns.
        fileChooser = std::make_unique<korvo::platform::FileDialog> (juce::translate ("LocalLocation"), start, "*");
        fileChooser->setOwner (this);
        fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                  [apply] (const juce::Array<juce::File>& chosen) { apply (chosen.isEmpty() ? juce::File() : chosen[0]); });
    };
    styleButton (analyzeButton, "Analyze", C::inputBg, C::textPrimary);
    analyzeButton.onClick = [this] { analyze(); };
    styleLabel (nextStepLabel, {}, cap10, C::textSecondary);
    styleButton (startSyncButton, "StartSync", C::accentPink, C::white);
    startSyncButton.onClick = [this] { startSync(); };
    styleButton (cancelButton, "Cancel", C::inputBg, C::textPrimary);
    cancelButton.onClick = [this] { cancel(); };
    progressBar.setPercentageDisplay (false); // the label beside it says how far
    progressBar.setColour (juce::ProgressBar::foregroundColourId, C::accentPink);
    progressBar.setColour (juce::ProgressBar::backgroundColourId, C::inputBg);
    styleLabel (progressLabel, {}, cap10, C::textSecondary, 0.6f);
    styleLabel (statusLabel, "Ready", cap12, C::textSecondary, 0.6f);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &deviceSectionLabel, &scanButton, &manualAddressEditor, &addDeviceButton, &deviceCombo, &connectionLabel,
             &contentSectionLabel, &pushButton, &pullButton, &modeExplainLabel, breadcrumbBar.get(), &folderList,
             &fileListHintLabel, &selectAllButton, &deselectAllButton, &fileCountLabel, &fileList,
             &destinationSectionLabel, &remoteDestinationLabel, &changeDestinationButton, &localDestinationLabel,
             &browseLocalButton, &analyzeButton, &nextStepLabel, &startSyncButton, &cancelButton, &progressBar,
             &progressLabel, &statusLabel })
        b.addAndMakeVisible (c);

    setResizable (true, true);
    setResizeLimits (900, 640, 1600, 1200);
    setSize (980, 720);
    updateLocalFileCountLabel();
    updateButtonsForPhase();
    // Setting this variable to a file name makes timerCallback append its timing there. If the
    // file cannot be opened, timerTrace is null and the tracing stays off.
    if (const char* path = std::getenv ("KORVO_SYNC_TIMER_TRACE"); path != nullptr && *path != 0)
        timerTrace = std::fopen (path, "a");
}

// A job may already have posted its result when the window goes. That handler holds a SafePointer,
// finds it null and does nothing, so the destructor does not have to wait for the message queue.
LibrarySyncWindow::~LibrarySyncWindow()
{
    stopTimer();
    Worker::retire (std::move (worker));
    busy = false;
    tokenPrompt.reset();
    destinationPicker.reset();
    // The lists are detached from their models before the members are destroyed, so neither can
    // call into a model that has gone.
    folderList.setModel (nullptr);
    fileList.setModel (nullptr);
    // The look is owned by a member of this window, and JUCE requires that components stop using a
    // LookAndFeel before it is deleted.
    setLookAndFeel (nullptr);
    if (timerTrace != nullptr)
        std::fclose (timerTrace);
}

// Closing hides the window and keeps its state. A running job is left alone: its handler still
// updates the hidden window, and the result is there when it is shown again. The picker is a
// window of its own and must be hidden separately.
void LibrarySyncWindow::closeButtonPressed()
{
    if (destinationPicker != nullptr)
        destinationPicker->setVisible (false);
    setVisible (false);
    if (onClose)
        onClose();
}

void LibrarySyncWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    if (! isVisible())
    {
        stopTimer();
        return;
    }
    // Showing the root list also scans the first library folder, so it is done for the first
    // showing in push mode and not repeated when the window is hidden and shown again.
    if (mode == 1 && ! busy && ! localRootsShown)
    {
        localRootsShown = true;
        showLocalRoots();
    }
    if (localDestinationPath.isEmpty())
    {
        // The first library folder is the default target for a pull. Without library folders,
        // index 0 of the empty StringArray gives an empty string, so the destination stays unset
        // and is tried again at the next showing.
        localDestinationPath = localRoots()[0];
        localDestinationLabel.setText (localDestinationPath, juce::dontSendNotification);
    }
    // Restarting the clock keeps the time spent hidden from being traced as one very late tick.
    lastTickMs = juce::Time::getMillisecondCounterHiRes();
    startTimer (50);
}

void LibrarySyncWindow::paint (juce::Graphics& g)
{
    juce::DocumentWindow::paint (g);
}

// Sets both the bounds and which controls are visible, so it also has to run when the mode or the
// busy state changes; setMode and updateButtonsForPhase call it for that.
void LibrarySyncWindow::resized()
{
    juce::DocumentWindow::resized();
    auto* body = getContentComponent();
    // Calls made while the constructor is still building the window end here; the setSize near its
    // end does the first full layout.
    if (breadcrumbBar == nullptr || body == nullptr)
        return;
    const int W = body->getWidth(), H = body->getHeight();
    // Outer column: 48, 22, 1fr, 22, 30, 36 with 8 px between.
    auto area = juce::Rectangle<int> (16, 10, juce::jmax (0, W - 32), juce::jmax (0, H - 20));
    // The browse area gets what the other five rows and the five gaps leave. For a body of 980 by
    // 720 the area is 948 by 700, fixedRows is 198 and flex is 502.
    const int fixedRows = 48 + 22 + 22 + 30 + 36 + 5 * 8;
    const int flex = juce::jmax (0, area.getHeight() - fixedRows);
    int y = area.getY();
    // Returns a full-width strip and moves y past it and the gap, so the calls below must stay in
    // the order of the rows on screen.
    auto take = [&] (int h) { auto r = juce::Rectangle<int> (area.getX(), y, area.getWidth(), h); y += h + 8; return r; };
    deviceRow.setBounds (take (48));
    contentRow.setBounds (take (22));
    browseArea.setBounds (take (flex));
    destinationRow.setBounds (take (22));
    actionRow.setBounds (take (30));
    statusLabel.setBounds (take (36));

    // Device grid: 64, 1fr, 96, 240 with 8 px gaps; two rows of 22 with 4 between.
    {
        const auto r = deviceRow.getBounds();
        // With an area 948 px wide, c2 is 948 - 400 - 24 = 524, which puts the columns at 16, 88,
        // 620 and 724; the last one ends at 964, the area's right edge. The second row leaves out
        // the first and last columns.
        const int c2 = juce::jmax (0, r.getWidth() - 64 - 96 - 240 - 24);
        const int x1 = r.getX(), x2 = x1 + 64 + 8, x3 = x2 + c2 + 8, x4 = x3 + 96 + 8;
        deviceSectionLabel.setBounds (x1, r.getY(), 64, 22);
        deviceCombo.setBounds (x2, r.getY(), c2, 22);
        scanButton.setBounds (x3, r.getY(), 96, 22);
        connectionLabel.setBounds (x4, r.getY(), 240, 22);
        manualAddressEditor.setBounds (x2, r.getY() + 26, c2, 22);
        addDeviceButton.setBounds (x3, r.getY() + 26, 96, 22);
    }
    Row::layout (contentRow.getBounds(), { { &contentSectionLabel, 64, 22 }, { nullptr, 8, 22 }, { &pushButton, 122, 22 },
                                           { &pullButton, 122, 22 }, { nullptr, 12, 22 }, { &modeExplainLabel, -1, 22 } });
    {
        const auto r = browseArea.getBounds();
        // Of 948 px each side gets 470. For an odd width the right side is computed from what
        // remains, so it takes the extra pixel and the row still ends at the edge.
        const int half = (r.getWidth() - 8) / 2;
        breadcrumbBar->setBounds (r.getX(), r.getY(), half, 22);
        fileHeaderRow.setBounds (r.getX() + half + 8, r.getY(), r.getWidth() - half - 8, 22);
        folderList.setBounds (r.getX(), r.getY() + 26, half, juce::jmax (0, r.getHeight() - 26));
        fileList.setBounds (r.getX() + half + 8, r.getY() + 26, r.getWidth() - half - 8, juce::jmax (0, r.getHeight() - 26));
        fileListHintLabel.setBounds (r);
    }
    Row::layout (fileHeaderRow.getBounds(), { { &selectAllButton, 74, 22 }, { nullptr, 4, 22 }, { &deselectAllButton, 74, 22 },
                                              { nullptr, 12, 22 }, { &fileCountLabel, -1, 22 } });
    // Both directions have their own label and button in the same places, so exactly one pair may
    // be visible. A mode other than 2 counts as push here and in the other methods that test it
    // this way.
    const bool push = mode != 2;
    remoteDestinationLabel.setVisible (push);
    changeDestinationButton.setVisible (push);
    localDestinationLabel.setVisible (! push);
    browseLocalButton.setVisible (! push);
    Row::layout (destinationRow.getBounds(), { { &destinationSectionLabel, 64, 22 }, { nullptr, 8, 22 },
                                               { push ? (juce::Component*) &remoteDestinationLabel : &localDestinationLabel, -1, 22 },
                                               { nullptr, 8, 22 },
                                               { push ? (juce::Component*) &changeDestinationButton : &browseLocalButton, 104, 22 } });
    // layoutBusy is the busy state that updateButtonsForPhase last passed on. The idle controls
    // and the progress controls use the same row, so visibility and placement must follow the same
    // flag or they would overlap.
    for (auto* c : std::initializer_list<juce::Component*> { &nextStepLabel, &analyzeButton, &startSyncButton })
        c->setVisible (! layoutBusy);
    for (auto* c : std::initializer_list<juce::Component*> { &progressBar, &progressLabel, &cancelButton })
        c->setVisible (layoutBusy);
    if (layoutBusy)
        Row::layout (actionRow.getBounds(), { { &progressBar, -1, 22 }, { nullptr, 12, 22 }, { &progressLabel, -1, 22 },
                                              { nullptr, 12, 22 }, { &cancelButton, 84, 22 } });
    else
        Row::layout (actionRow.getBounds(), { { &nextStepLabel, -1, 22 }, { nullptr, 12, 22 }, { &analyzeButton, 110, 22 },
                                              { nullptr, 8, 22 }, { &startSyncButton, 220, 22 } });
    // The body's paint callback fills the status bar from this rectangle, so it is updated before
    // the repaint is requested.
    statusBarBounds = statusLabel.getBounds();
    body->repaint();
}

// Polls the counters that the transfer job advances on its own thread, so the job does not have to
// post a message for each file or block. It runs while the window is visible.
void LibrarySyncWindow::timerCallback()
{
    if (timerTrace != nullptr)
    {
        // Writes the time of the tick and how late it was. At an interval of 50 ms, two ticks 57
        // ms apart give 7.000. Flushing after each line lets the file be read while the program
        // runs.
        const auto now = juce::Time::getMillisecondCounterHiRes();
        std::fprintf (timerTrace, "%.3f %.3f\n", now, now - lastTickMs - getTimerInterval());
        std::fflush (timerTrace);
        lastTickMs = now;
    }
    auto& p = *progress;
    // Other jobs (scan, browse, analysis) show no transfer figures, also not the last one's.
    const auto total = transferRunning ? p.totalBytes.load() : 0;
    // A total of zero, for idle times and transfers of empty files, would otherwise divide by
    // zero.
    progressValue = total >= 1 ? (double) p.doneBytes.load() / (double) total : 0.0;
    const auto name = transferRunning ? p.getCurrent() : juce::String();
    juce::String text = name;
    if (busy && name.isNotEmpty())
    {
        text = juce::String (p.doneFiles.load()) + " / " + juce::String (p.totalFiles.load()) + "   " + name;
        const auto elapsed = (juce::int64) (juce::Time::getMillisecondCounter() - p.startMs);
        // The rate is the average since the start: 3,000,000 bytes in 1,500 ms give 2,000,000 per
        // second. Waiting half a second avoids a zero divisor and the wild figures of the first
        // moments.
        if (elapsed > 500)
            text << "   " << StringUtil::formatFileSize (p.doneBytes.load() * 1000 / elapsed) << "/s";
    }
    progressLabel.setText (text, juce::dontSendNotification);
}

// Asks the library again at each call, so folders added or removed while the window exists are
// taken into account. The order matters to callers that use the first entry as the default.
juce::StringArray LibrarySyncWindow::localRoots() const
{
    juce::StringArray roots;
    for (auto& f : library.getLibraryFolders())
        roots.add (f.getFullPathName());
    return roots;
}

// The pointer leads into the devices array and is good only until that array changes. Callers use
// it at once or copy the device before a job starts. It is null when no device is selected, for
// example after a scan that no longer found the connected one.
const LanSyncDevice* LibrarySyncWindow::selectedDevice() const
{
    return juce::isPositiveAndBelow (selectedDeviceIndex, devices.size()) ? &devices.getReference (selectedDeviceIndex) : nullptr;
}

// Looks in the in-memory map and not in the secret store, so it does not block; connectToDevice
// has put the token there beforehand. The map has no lock, so this is called on the message thread
// before a job starts. The result can be null, which the jobs test.
std::unique_ptr<LanSyncClient::Client> LibrarySyncWindow::clientFor (const LanSyncDevice& d) const
{
    auto it = tokens.find (d.address + ":" + juce::String (d.httpPort));
    return LanSyncClient::makeClient (d.address, d.httpPort, it != tokens.end() ? it->second : juce::String());
}

void LibrarySyncWindow::setButtonLook (juce::TextButton& b, bool highlighted)
{
    b.setColour (juce::TextButton::buttonColourId, highlighted ? C::accentPink : C::inputBg);
    b.setColour (juce::TextButton::textColourOffId, highlighted ? C::white : C::textPrimary);
}

// The one place that sets the window's busy flag, before the buttons are refreshed, so that they
// are locked by the time the worker is created. The job has to end by posting a handler that
// clears busy, on failure and cancellation too, or the window stays locked.
void LibrarySyncWindow::startWorker (Worker::Job job)
{
    Worker::retire (std::move (worker));
    busy = true;
    updateButtonsForPhase();
    worker = std::make_unique<Worker> (std::move (job));
}

// Raises a flag and returns. busy stays set and the buttons stay locked until the job notices the
// flag, ends and its own handler runs.
void LibrarySyncWindow::cancel()
{
    if (worker == nullptr)
        return;
    worker->cancelRequested.store (true, std::memory_order_release);
    statusLabel.setText (juce::translate ("SyncCancelled"), juce::dontSendNotification);
}

// Unlike cancel, this blocks the caller for up to waitMs so that the job can stop before the
// program ends. If the time runs out, the thread is left running and not killed.
void LibrarySyncWindow::prepareForFastExit (int waitMs)
{
    if (worker == nullptr)
        return;
    worker->cancelRequested.store (true, std::memory_order_release);
    worker->signalThreadShouldExit();
    worker->waitForThreadToExit (waitMs);
}

// Each job's request gives up as soon as its worker is cancelled.
// ---- phases -----------------------------------------------------------------------------------

void LibrarySyncWindow::updateButtonsForPhase()
{
    // layoutBusy is changed before resized is called, because resized reads it to choose the
    // controls of the action row.
    if (busy != layoutBusy)
    {
        layoutBusy = busy;
        resized();
    }
    for (auto* c : std::initializer_list<juce::Component*> { &scanButton, &addDeviceButton, &manualAddressEditor, &deviceCombo,
                                                              &pushButton, &pullButton, &folderList, &fileList, &selectAllButton,
                                                              &deselectAllButton })
        c->setEnabled (! busy);
    const bool push = mode != 2;
    // A remote folder can be chosen only from a connected peer, while a local one can be chosen
    // before there is a connection.
    changeDestinationButton.setEnabled (! busy && push && connected);
    browseLocalButton.setEnabled (! busy && ! push);
    if (push)
    {
        remoteDestinationLabel.setText (remoteDestinationPath.isNotEmpty() ? remoteDestinationPath : juce::translate ("PickFolderHint"),
                                        juce::dontSendNotification);
        remoteDestinationLabel.setColour (juce::Label::textColourId, remoteDestinationPath.isEmpty() ? C::textSecondary : C::textValue);
    }
    const bool noRows = fileListModel.items.isEmpty();
    fileListHintLabel.setVisible (noRows);
    // The first matching reason wins. A push without library folders cannot be helped by
    // connecting, so it comes first; then an existing connection asks for a source; otherwise a
    // device is needed. The hint also appears for a folder that holds no files.
    if (noRows)
        fileListHintLabel.setText (juce::translate (push && library.getLibraryFolders().isEmpty() ? "NoLocalFolders"
                                                    : connected                                   ? "SelectSourceHint"
                                                                                                  : "SelectDeviceHint"),
                                   juce::dontSendNotification);
    const auto& source = push ? localSourcePath : remoteSourcePath;
    const auto& destination = push ? remoteDestinationPath : localDestinationPath;
    const bool bothSet = source.isNotEmpty() && destination.isNotEmpty();
    // Once analyzed is set this turns false and canStart can turn true, so the highlight moves
    // from Analyze to Start. invalidatePlan moves it back.
    const bool canAnalyze = ! busy && connected && bothSet && ! analyzed;
    analyzeButton.setEnabled (canAnalyze);
    setButtonLook (analyzeButton, canAnalyze);
    // An analysis that finds nothing to copy leaves the plan empty and Start disabled.
    const bool canStart = ! busy && analyzed && ! plan.isEmpty();
    startSyncButton.setEnabled (canStart);
    setButtonLook (startSyncButton, canStart);
    cancelButton.setEnabled (busy);
    // After an analysis this label holds the summary, which must survive later refreshes of the
    // buttons.
    if (! busy && ! analyzed)
        nextStepLabel.setText (juce::translate (! connected ? "NextStepConnect" : bothSet ? "NextStepAnalyze" : "NextStepPickFolders"),
                               juce::dontSendNotification);
}

void LibrarySyncWindow::setMode (int m)
{
    const int newMode = m == 2 ? 2 : 1;
    if (newMode != mode)
    {
        mode = newMode;
        // The excluded names belong to the files of the other direction. Left in place, they would
        // leave files of the same name out of the next plan.
        excludedNames.clear();
        invalidatePlan();
    }
    setButtonLook (pushButton, mode == 1);
    setButtonLook (pullButton, mode == 2);
    modeExplainLabel.setText (juce::translate (mode == 1 ? "PushExplain" : "PullExplain"), juce::dontSendNotification);
    if (mode == 1)
    {
        // showLocalRoots would return by itself when busy, but localRootsShown must not be set
        // then: while it is false, the next showing of the window can still fill the list.
        if (! busy)
        {
            localRootsShown = true;
            showLocalRoots();
        }
    }
    else if (connected && ! remoteRoots.isEmpty())
        showRemoteSourceRoots();
    else
    {
        // A pull without a peer has nothing to list, so the local rows of the other mode are
        // removed. With showingRoots set, an empty list has no row for going up either.
        folderListModel.showingRoots = true;
        folderListModel.entries.clear();
        fileListModel.items.clear();
        folderList.updateContent();
        fileList.updateContent();
        updateLocalFileCountLabel();
    }
    updateBreadcrumb();
    resized();
    updateButtonsForPhase();
}

// Takes back everything an analysis put on screen: the green ticks, the count in the Start caption
// and the summary. The ticks of the rows and the excluded names stay, as they are input for the
// next analysis.
void LibrarySyncWindow::invalidatePlan()
{
    analyzed = false;
    plan.clear();
    fileListModel.planShown = false;
    for (auto& i : fileListModel.items)
        i.pending = false;
    const auto text = juce::translate ("StartSync");
    if (startSyncButton.getButtonText() != text)
        startSyncButton.setButtonText (text);
    // The old summary has to go before the refresh below, which writes the next hint into the
    // label when no job is running.
    nextStepLabel.setText ({}, juce::dontSendNotification);
    fileList.repaint();
    updateButtonsForPhase();
}

void LibrarySyncWindow::updateLocalFileCountLabel()
{
    int selected = 0;
    for (auto& i : fileListModel.items)
        selected += i.selected ? 1 : 0;
    fileCountLabel.setText (juce::String (selected) + " / " + juce::String (fileListModel.items.size()) + " " + juce::translate ("selected"),
                            juce::dontSendNotification);
}

void LibrarySyncWindow::updateBreadcrumb()
{
    const bool pull = mode == 2;
    breadcrumbBar->crumbs = buildCrumbs (juce::translate (pull ? "CrumbPeer" : "CrumbLocal"), pull ? remoteBrowsePath : localBrowsePath,
                                         pull ? remoteRoots : localRoots());
    breadcrumbBar->layoutRuns();
    breadcrumbBar->repaint();
}

// ---- discovery and connection -----------------------------------------------------------------

void LibrarySyncWindow::scanLan()
{
    statusLabel.setText (juce::translate ("Scanning"), juce::dontSendNotification);
    // The two hooks, when set, replace the real network addresses. Everything the scan needs is
    // copied into the job, so the worker thread does not read the window.
    const auto own = getOwnAddresses ? getOwnAddresses() : getLocalLanAddresses();
    const auto targets = getScanTargets ? getScanTargets() : broadcastTargets (own);
    startWorker ([safe = juce::Component::SafePointer<LibrarySyncWindow> (this), targets, own, port = scanPort] (Worker& w)
    {
        auto found = scanForDevices (targets, own, port, 2500, [&w] { return w.isCancelled(); });
        juce::MessageManager::callAsync ([safe, found]
        {
            if (safe == nullptr)
                return;
            auto& win = *safe;
            // The address and port are copied because the pointer leads into the array that is
            // replaced a few lines further on. They identify the device again in the new list,
            // where its index may differ.
            const auto* was = win.connected ? win.selectedDevice() : nullptr;
            const juce::String wasAddress = was != nullptr ? was->address : juce::String();
            const int wasPort = was != nullptr ? was->httpPort : 0;
            win.devices = found;
            // This notification arrives after the handler has returned. onChange then reads the
            // selection as it is at that moment, not the cleared one.
            win.deviceCombo.clear (juce::sendNotificationAsync);
            for (int i = 0; i < found.size(); ++i)
                win.deviceCombo.addItem (found[i].getDisplayText(), i + 1);
            if (wasAddress.isNotEmpty())
            {
                // If the connected device moved from index 2 to index 0, the selected id becomes 1
                // and the connection stays. If it is missing from the new list, the index stays -1
                // and the window goes back to not connected.
                win.selectedDeviceIndex = -1;
                for (int i = 0; i < found.size(); ++i)
                    if (found[i].address == wasAddress && found[i].httpPort == wasPort)
                        win.selectedDeviceIndex = i;
                if (win.selectedDeviceIndex >= 0)
                    win.deviceCombo.setSelectedId (win.selectedDeviceIndex + 1, juce::dontSendNotification);
                else
                {
                    win.connected = false;
                    styleLabel (win.connectionLabel, "NotConnected", Theme::Fonts::getCaptionFont (10), C::textSecondary, 0.6f,
                                juce::Justification::centredRight);
                }
            }
            win.busy = false;
            win.statusLabel.setText (juce::translate (found.isEmpty() ? "NoDevicesFound" : "Ready"), juce::dontSendNotification);
            win.updateButtonsForPhase();
        });
    });
}

void LibrarySyncWindow::addManualDevice()
{
    juce::String host;
    int port = 0;
    if (! parseManualAddress (manualAddressEditor.getText(), host, port))
    {
        statusLabel.setText (juce::translate ("ManualAddressHint"), juce::dontSendNotification);
        return;
    }
    // A device that is already listed is selected instead of being added twice. Changing the
    // selection is what starts the connection, through deviceCombo.onChange.
    for (int i = 0; i < devices.size(); ++i)
        if (devices[i].address == host && devices[i].httpPort == port)
            return deviceCombo.setSelectedId (i + 1, juce::sendNotificationAsync);
    LanSyncDevice d;
    d.address = host;
    d.httpPort = port;
    d.manual = true;
    devices.add (d);
    // The device has just been appended, so the array's size is its index plus 1: the third device
    // has index 2 and id 3.
    deviceCombo.addItem (d.getDisplayText(), devices.size());
    deviceCombo.setSelectedId (devices.size(), juce::sendNotificationAsync);
}

void LibrarySyncWindow::connectToDevice (int index)
{
    if (! juce::isPositiveAndBelow (index, devices.size()) || busy)
        return;
    selectedDeviceIndex = index;
    const auto device = devices[index];
    statusLabel.setText (juce::translate ("Connecting"), juce::dontSendNotification);
    const auto key = device.address + ":" + juce::String (device.httpPort);
    // An entry in the map may be empty, and it still counts as known. The first attempt for a
    // device asks the secret store; afterwards the map decides, so a peer that needs no token does
    // not cause a store lookup at each connection.
    const bool known = tokens.count (key) > 0;
    const auto given = known ? tokens[key] : juce::String();
    startWorker ([safe = juce::Component::SafePointer<LibrarySyncWindow> (this), device, known, given] (Worker& w)
    {
        // The token the user gave this peer before, from the secret store (it may block).
        const auto token = known ? given : tokenFor (device.address, device.httpPort);
        LanSyncClient::RemoteInfo info;
        int status = 0;
        bool ok = false;
        if (auto client = LanSyncClient::makeClient (device.address, device.httpPort, token))
        {
            client->shouldAbort = [&w] { return w.isCancelled(); };
            juce::String failure;
            ok = LanSyncClient::fetchRemoteInfo (*client, info, failure, &status);
            // A token that was read from the store in this same attempt is not written back. One
            // typed into the prompt is in the map by now, so it counts as known and is stored once
            // the peer has accepted it.
            if (ok && token.isNotEmpty() && known)
                storeToken (device.address, device.httpPort, token);
        }
        juce::MessageManager::callAsync ([safe, device, ok, status, info, token]
        {
            if (safe != nullptr)
            {
                // The map is filled before onConnected runs, because that method looks there to
                // tell a wrong token from a missing one, and later requests get their token from
                // it.
                safe->tokens[device.address + ":" + juce::String (device.httpPort)] = token;
                safe->onConnected (device, ok, status, info);
            }
        });
    });
}

void LibrarySyncWindow::onConnected (const LanSyncDevice& device, bool ok, int status, const LanSyncClient::RemoteInfo& info)
{
    busy = false;
    connected = ok;
    if (ok)
    {
        connectionLabel.setColour (juce::Label::textColourId, C::statusGreen);
        connectionLabel.setText (info.deviceName + "  |  " + info.platform + "  |  " + StringUtil::formatTrackCount (info.totalTracks),
                                 juce::dontSendNotification);
        remoteRoots = info.libraries;
        // The picker opens here as long as no destination has been chosen.
        defaultRemoteFolder = remoteRoots.isEmpty() ? juce::String ("/") : remoteRoots[0];
        statusLabel.setText (juce::translate ("Ready"), juce::dontSendNotification);
    }
    else
    {
        styleLabel (connectionLabel, "NotConnected", Theme::Fonts::getCaptionFont (10), C::textSecondary, 0.6f,
                    juce::Justification::centredRight);
        statusLabel.setText (juce::translate ("ConnectFailedHint"), juce::dontSendNotification);
    }
    updateButtonsForPhase();
    // A token that went with the request and still met 401 was the wrong one: the prompt says so.
    if (! ok && status == 401)
        askForToken (device, tokens[device.address + ":" + juce::String (device.httpPort)].isNotEmpty());
}

// Another machine's routes want its token; the user reads it off that player's remote-control
// popup. It is kept per address and port in the secret store once it worked.
void LibrarySyncWindow::askForToken (const LanSyncDevice& device, bool refused)
{
    statusLabel.setText (juce::translate (refused ? "PeerTokenWrong" : "PeerTokenNeeded"), juce::dontSendNotification);
    tokenPrompt = std::make_unique<TextEntryDialog> (juce::translate ("PeerToken"),
                                                     juce::translate (refused ? "PeerTokenRefused" : "PeerTokenPrompt") + "\n"
                                                         + device.getDisplayText(),
                                                     "token", juce::String(), juce::translate ("Connect"), juce::MessageBoxIconType::NoIcon, this);
    // The last argument is false because tokenPrompt owns the dialog; JUCE deleting it as well
    // would free it twice.
    tokenPrompt->enterModalState (true, juce::ModalCallbackFunction::create ([safe = juce::Component::SafePointer<LibrarySyncWindow> (this), device] (int result)
    {
        if (safe == nullptr || safe->tokenPrompt == nullptr)
            return;
        // The text has to be read before reset destroys the dialog that holds it.
        const auto token = safe->tokenPrompt->getEnteredText().trim();
        safe->tokenPrompt.reset();
        if (result != 1 || token.isEmpty())
            return;
        // With the token in the map, connectToDevice treats it as known. If it is refused too,
        // onConnected finds it there and asks again with the other wording.
        safe->tokens[device.address + ":" + juce::String (device.httpPort)] = token;
        // The list may have changed while the prompt was open, so the device is looked up again by
        // address and port. If it has gone, the token is kept and nothing connects.
        for (int i = 0; i < safe->devices.size(); ++i)
            if (safe->devices[i].address == device.address && safe->devices[i].httpPort == device.httpPort)
                safe->connectToDevice (i);
    }), false);
}

// ---- browsing -------------------------------------------------------------------------------

void LibrarySyncWindow::showLocalRoots()
{
    if (busy)
        return;
    folderListModel.showingRoots = true;
    folderListModel.entries = localRoots();
    folderListModel.basePath = {};
    folderList.updateContent();
    folderList.deselectAllRows();
    localBrowsePath = {};
    updateBreadcrumb();
    if (! folderListModel.entries.isEmpty())
    {
        // Loading the first root at once gives push mode a source without a further click. The job
        // it starts sets busy, so the refresh that follows shows the busy state.
        selectLocalFolder (folderListModel.entries[0]);
        updateButtonsForPhase();
    }
}

// Uses the roots the peer reported when it connected, so the list itself needs no request. The
// first root's files are then loaded as the source.
void LibrarySyncWindow::showRemoteSourceRoots()
{
    folderListModel.showingRoots = true;
    folderListModel.entries = remoteRoots;
    folderListModel.basePath = {};
    folderList.updateContent();
    folderList.deselectAllRows();
    remoteBrowsePath = {};
    updateBreadcrumb();
    if (! remoteRoots.isEmpty())
        selectRemoteSource (remoteRoots[0]);
    updateButtonsForPhase();
}

namespace
{
// The names are bare folder names and get their full path from basePath, so the two must be
// replaced together. Turning showingRoots off adds the row for going up, which is why
// updateContent comes after it.
void showFolder (LibrarySyncWindow& win, const juce::String& path, const juce::StringArray& names)
{
    win.folderListModel.showingRoots = false;
    win.folderListModel.basePath = path;
    win.folderListModel.entries = names;
    win.folderList.updateContent();
    win.folderList.deselectAllRows();
    win.folderList.repaint();
}

// A folder that lists again makes an earlier "could not read" stale; other reports (a sync's
// outcome, a hint) stay until something replaces them.
void clearBrowseFailure (LibrarySyncWindow& win)
{
    // The label's text is the only record that browsing failed, so it is compared with the same
    // translated string that the failing handlers set.
    if (win.statusLabel.getText() == juce::translate ("BrowseFailed"))
        win.statusLabel.setText (juce::translate ("Ready"), juce::dontSendNotification);
}

// A newly loaded folder starts with nothing excluded. The names and the plan of the previous
// folder are dropped first, since a leftover name would keep a file of the same path out of the
// plan without its row showing it.
void showFiles (LibrarySyncWindow& win, const LanSyncClient::TreeMap& tree)
{
    win.excludedNames.clear();
    win.invalidatePlan();
    win.fileListModel.items.clear();
    for (auto& [rel, v] : tree)
        win.fileListModel.items.add ({ rel, true, false });
    win.fileList.updateContent();
    win.fileList.repaint();
    win.updateLocalFileCountLabel();
}
} // namespace

// Lists the direct subfolders without those whose name starts with a dot. With selectAfter set, a
// second job then reads the files of the same folder, so one click leads to two jobs in a row.
void LibrarySyncWindow::browseLocalFolder (const juce::String& path, bool selectAfter)
{
    if (busy || path.isEmpty() || ! juce::File (path).isDirectory())
        return;
    startWorker ([safe = juce::Component::SafePointer<LibrarySyncWindow> (this), path, selectAfter] (Worker&)
    {
        juce::StringArray names;
        for (const auto& e : juce::RangedDirectoryIterator (juce::File (path), false, "*", juce::File::findDirectories))
            if (! e.getFile().getFileName().startsWithChar ('.'))
                names.add (e.getFile().getFileName());
        // Natural order puts "Disc 2" before "Disc 10".
        names.sortNatural();
        juce::MessageManager::callAsync ([safe, path, names, selectAfter]
        {
            if (safe == nullptr)
                return;
            // busy must be cleared before selectLocalFolder is called below, because that method
            // returns at once while it is set. It sets busy again for its own job, and the final
            // refresh then shows the right state.
            safe->busy = false;
            safe->localBrowsePath = path;
            clearBrowseFailure (*safe);
            showFolder (*safe, path, names);
            safe->updateBreadcrumb();
            if (selectAfter)
                safe->selectLocalFolder (path);
            safe->updateButtonsForPhase();
        });
    });
}

// The source path, the highlight and the file rows change together when the tree has been read.
// Until then the previous source stays in force, so the list does not belong to a folder other
// than the one that would be synced.
void LibrarySyncWindow::selectLocalFolder (const juce::String& path)
{
    if (busy || ! juce::File (path).isDirectory())
        return;
    startWorker ([safe = juce::Component::SafePointer<LibrarySyncWindow> (this), path] (Worker&)
    {
        LanSyncClient::TreeMap tree;
        LanSyncClient::buildLocalTree (juce::File (path), tree);
        juce::MessageManager::callAsync ([safe, path, tree]
        {
            if (safe == nullptr)
                return;
            safe->busy = false;
            safe->localSourcePath = path;
            clearBrowseFailure (*safe);
            safe->folderListModel.highlightPath = path;
            safe->folderList.repaint();
            showFiles (*safe, tree);
            safe->updateButtonsForPhase();
        });
    });
}

void LibrarySyncWindow::browseRemoteSource (const juce::String& path, bool selectAfter)
{
    const auto* d = selectedDevice();
    if (busy || ! connected || d == nullptr)
        return;
    // The client is made here because clientFor reads the token map on the message thread. Holding
    // it in a shared_ptr keeps the lambda copyable, which a captured unique_ptr would not.
    auto client = clientFor (*d);
    startWorker ([safe = juce::Component::SafePointer<LibrarySyncWindow> (this), c = std::shared_ptr<LanSyncClient::Client> (std::move (client)),
                  path, selectAfter] (Worker& w)
    {
        juce::StringArray names;
        bool ok = false;
        if (c != nullptr)
        {
            // Capturing the worker by reference is enough, as the client is used only inside this
            // job, while the worker is running.
            c->shouldAbort = [&w] { return w.isCancelled(); };
            ok = LanSyncClient::fetchRemoteDirList (*c, path, names);
        }
        juce::MessageManager::callAsync ([safe, path, names, selectAfter, ok]
        {
            if (safe == nullptr)
                return;
            safe->busy = false;
            // When the peer does not answer, the list, the path and the breadcrumb stay at the
            // last folder that could be read, and the status line alone reports the failure.
            if (ok)
            {
                safe->remoteBrowsePath = path;
                clearBrowseFailure (*safe);
                showFolder (*safe, path, names);
                safe->updateBreadcrumb();
                if (selectAfter)
                    safe->selectRemoteSource (path);
            }
            else
                safe->statusLabel.setText (juce::translate ("BrowseFailed"), juce::dontSendNotification);
            safe->updateButtonsForPhase();
        });
    });
}

void LibrarySyncWindow::selectRemoteSource (const juce::String& path)
{
    const auto* d = selectedDevice();
    if (busy || ! connected || d == nullptr)
        return;
    auto client = clientFor (*d);
    startWorker ([safe = juce::Component::SafePointer<LibrarySyncWindow> (this), c = std::shared_ptr<LanSyncClient::Client> (std::move (client)),
                  path] (Worker& w)
    {
        LanSyncClient::TreeMap tree;
        bool ok = false;
        if (c != nullptr)
        {
            c->shouldAbort = [&w] { return w.isCancelled(); };
            ok = LanSyncClient::fetchRemoteTree (*c, path, tree);
        }
        juce::MessageManager::callAsync ([safe, path, tree, ok]
        {
            if (safe == nullptr)
                return;
            safe->busy = false;
            if (ok)
            {
                safe->remoteSourcePath = path;
                clearBrowseFailure (*safe);
                safe->folderListModel.highlightPath = path;
                safe->folderList.repaint();
                showFiles (*safe, tree);
            }
            else
            {
                safe->statusLabel.setText (juce::translate ("BrowseFailed"), juce::dontSendNotification);
                // The breadcrumb already shows the new folder: the old folder's files under it
                // would be taken for this one's, and a sync would copy the old folder.
                if (path != safe->remoteSourcePath)
                {
                    // A failed reload of the folder that is already the source skips this, as its
                    // rows still belong to it. For another folder the source becomes empty, so
                    // Analyze stays disabled until one has been read.
                    safe->remoteSourcePath = {};
                    safe->folderListModel.highlightPath = {};
                    safe->folderList.repaint();
                    showFiles (*safe, {});
                }
            }
            safe->updateButtonsForPhase();
        });
    });
}

// ---- analysis and transfer --------------------------------------------------------------------

void LibrarySyncWindow::analyze()
{
    const auto* d = selectedDevice();
    const bool push = mode != 2;
    // The paths are copied for the job and compared again when the result arrives, because they
    // may have changed by then.
    const auto source = push ? localSourcePath : remoteSourcePath;
    const auto destination = push ? remoteDestinationPath : localDestinationPath;
    if (busy || ! connected || d == nullptr || source.isEmpty() || destination.isEmpty())
    {
        statusLabel.setText (juce::translate ("SelectDeviceHint"), juce::dontSendNotification);
        return;
    }
    statusLabel.setText (juce::translate ("Analyzing"), juce::dontSendNotification);
    nextStepLabel.setText ({}, juce::dontSendNotification);
    auto client = clientFor (*d);
    startWorker ([safe = juce::Component::SafePointer<LibrarySyncWindow> (this), c = std::shared_ptr<LanSyncClient::Client> (std::move (client)),
                  device = *d, source, destination, push, excluded = excludedNames] (Worker& w)
    {
        // src is the side that is copied from and dst the side that receives. Whichever the
        // direction, one tree is read from the local disk and the other from the peer.
        LanSyncClient::TreeMap src, dst;
        bool ok = c != nullptr;
        if (ok)
        {
            c->shouldAbort = [&w] { return w.isCancelled(); };
            if (push)
            {
                LanSyncClient::buildLocalTree (juce::File (source), src);
                ok = LanSyncClient::fetchRemoteTree (*c, destination, dst);
            }
            else
            {
                ok = LanSyncClient::fetchRemoteTree (*c, source, src);
                LanSyncClient::buildLocalTree (juce::File (destination), dst);
            }
        }
        const auto analysis = ok ? planTransfer (src, dst, excluded, push) : Analysis();
        juce::MessageManager::callAsync ([safe, ok, analysis, device, source, destination, push]
        {
            if (safe == nullptr)
                return;
            auto& win = *safe;
            win.busy = false;
            // This return and the next one store no plan, so Start is not unlocked and the
            // analysis can be run again.
            if (! ok)
            {
                win.statusLabel.setText (juce::translate ("BrowseFailed"), juce::dontSendNotification);
                win.updateButtonsForPhase();
                return;
            }
            // The destination picker stays open meanwhile: a folder picked there while the peer
            // was asked makes this plan one for folders the window no longer shows.
            if ((win.mode != 2) != push || (push ? win.localSourcePath : win.remoteSourcePath) != source
                || (push ? win.remoteDestinationPath : win.localDestinationPath) != destination)
            {
                win.updateButtonsForPhase();
                return;
            }
            // The plan is stored together with the device and both root folders it was made for.
            // beginTransfer uses these and not the current selection, so a later choice in the
            // device list cannot send the plan to another peer.
            win.plan = analysis.items;
            win.analyzed = true;
            win.transferDevice = device;
            // Roots are named by where they lie, not by direction: a push has its source on this
            // machine, a pull its destination.
            win.transferLocalRoot = push ? source : destination;
            win.transferRemoteRoot = push ? destination : source;
            // Plan and rows are matched by lower-case path, the form the excluded names have too.
            // The set spares a search through the whole plan for each row of a large library.
            std::set<juce::String> planned;
            for (auto& i : analysis.items)
                planned.insert (i.relativePath.toLowerCase());
            for (auto& row : win.fileListModel.items)
                row.pending = planned.count (row.relativePath.toLowerCase()) > 0;
            win.fileListModel.planShown = true;
            win.fileList.repaint();
            juce::String summary = juce::translate (push ? "Push" : "Pull") + " " + juce::String (analysis.items.size()) + " ("
                                   + StringUtil::formatFileSize (analysis.totalBytes) + ")   ";
            if (analysis.conflicts > 0)
                summary << juce::translate ("OverwriteCount") << " " << analysis.conflicts << "   ";
            summary << juce::translate ("InSync") << " " << analysis.inSync;
            // The text can be set before the final refresh because analyzed is true by now, and
            // updateButtonsForPhase then leaves this label alone.
            win.nextStepLabel.setText (summary, juce::dontSendNotification);
            const auto caption = juce::translate ("StartSync") + " (" + juce::String (analysis.items.size()) + " "
                                 + juce::translate ("FilesUnit") + ", " + StringUtil::formatFileSize (analysis.totalBytes) + ")";
            if (win.startSyncButton.getButtonText() != caption)
                win.startSyncButton.setButtonText (caption);
            win.statusLabel.setText (juce::translate ("Ready"), juce::dontSendNotification);
            win.updateButtonsForPhase();
        });
    });
}

void LibrarySyncWindow::startSync()
{
    if (busy || ! analyzed)
        return;
    int conflicts = 0;
    juce::String names;
    for (auto& i : plan)
    {
        if (! i.conflict)
            continue;
        // The question lists four names at most. With seven conflicts it shows four names and one
        // ellipsis, while the count in the message still says seven.
        if (++conflicts <= 4)
            names << "\n" << i.relativePath;
        else if (conflicts == 5)
            names << "\n" << juce::String::fromUTF8 ("…");
    }
    if (conflicts == 0)
        return beginTransfer (plan);
    const auto message = juce::translate ("OverwritePromptText") + ": " + juce::String (conflicts) + " "
                         + StringUtil::countLabel (conflicts, "FileUnit", "FilesUnit") + names;
    // Results are 1 to overwrite, 2 to keep both, 3 to skip the files that exist, and 0 to cancel.
    // A cancelled question does nothing, so the plan stays and Start can be pressed again.
    // Skipping may leave nothing to copy, which gets a message of its own because beginTransfer
    // returns silently for an empty list.
    auto answer = [safe = juce::Component::SafePointer<LibrarySyncWindow> (this)] (int result)
    {
        if (safe == nullptr)
            return;
        auto items = applyConflictAnswer (safe->plan, result);
        if (result == 3 && items.isEmpty())
            safe->statusLabel.setText (juce::translate ("NothingToTransfer"), juce::dontSendNotification);
        else if (result >= 1 && result <= 3)
            safe->beginTransfer (items);
    };
    if (askOverwrite)
        return askOverwrite (message, answer);
    // The final true in enterModalState makes JUCE delete the alert when it is dismissed, so the
    // plain new has no matching delete here.
    auto* alert = new juce::AlertWindow (juce::translate ("LibrarySync"), message, juce::MessageBoxIconType::WarningIcon, this);
    alert->addButton (juce::translate ("Overwrite"), 1, juce::KeyPress (juce::KeyPress::returnKey));
    alert->addButton (juce::translate ("KeepBothCopies"), 2);
    alert->addButton (juce::translate ("SkipSameName"), 3);
    alert->addButton (juce::translate ("Cancel"), 0, juce::KeyPress (juce::KeyPress::escapeKey));
    alert->enterModalState (true, juce::ModalCallbackFunction::create (answer), true);
}

void LibrarySyncWindow::beginTransfer (juce::Array<PlanItem> items)
{
    if (busy || items.isEmpty())
        return;
    // The counters are shared with the job and polled by the timer, so they are reset before the
    // worker starts; otherwise the bar would begin with the figures of the last transfer.
    auto& p = *progress;
    juce::int64 total = 0;
    for (auto& i : items)
        total += i.size;
    p.totalBytes = total;
    p.doneBytes = 0;
    p.totalFiles = items.size();
    p.doneFiles = 0;
    p.errorCount = 0;
    p.setCurrent ({});
    {
        // The two error strings cannot be updated atomically like the counters, so they are
        // guarded by the lock.
        std::lock_guard<std::mutex> l (p.errorLock);
        p.lastErrorFile = {};
        p.lastError = {};
    }
    p.startMs = juce::Time::getMillisecondCounter();
    progressValue = 0;
    statusLabel.setText (juce::translate ("Syncing"), juce::dontSendNotification);
    transferRunning = true;
    // The client is built for the device that was analysed, with the token that is in the map now.
    auto client = clientFor (transferDevice);
    startWorker ([safe = juce::Component::SafePointer<LibrarySyncWindow> (this), c = std::shared_ptr<LanSyncClient::Client> (std::move (client)),
                  local = transferLocalRoot, remote = transferRemoteRoot, items, progress = progress] (Worker& w)
    {
        if (c != nullptr)
            c->shouldAbort = [&w] { return w.isCancelled(); };
        const auto outcome = runTransfer (c.get(), juce::File (local), remote, items, *progress, [&w] { return w.isCancelled(); });
        juce::MessageManager::callAsync ([safe, outcome]
        {
            if (safe != nullptr)
                safe->onTransferDone (outcome);
        });
    });
}

void LibrarySyncWindow::onTransferDone (TransferOutcome outcome)
{
    busy = false;
    transferRunning = false;
    // The plan is used up, whatever the outcome. After a partial or cancelled transfer a new
    // analysis finds what is still missing. Both flags are cleared first, since this call
    // refreshes the buttons from them.
    invalidatePlan();
    auto& p = *progress;
    statusLabel.setText (describeOutcome (outcome, p), juce::dontSendNotification);
    // The notice is for a pull that ended without cancellation or errors. Other outcomes are
    // reported in the status line, which has been set already.
    if (outcome.connected && ! outcome.cancelled && p.errorCount.load() == 0 && mode == 2)
    {
        const auto files = juce::jmax (0, p.doneFiles.load() - p.errorCount.load());
        NotificationManager::getInstance().showInAppToast (this, juce::translate ("LibrarySync"),
                                                           juce::translate ("ReceivedFilesNotice") + ": " + juce::String (files) + " "
                                                               + juce::translate ("FilesUnit") + " ("
                                                               + StringUtil::formatFileSize (p.doneBytes.load()) + ")",
                                                           NotificationToast::Style::Success, {}, {});
    }
    updateButtonsForPhase();
}

// ---- destination picker -----------------------------------------------------------------------

LibrarySyncWindow::DestinationPicker::PickerContent::~PickerContent() = default;

// Margins are 14 px. For a content of 620 by 434, W is 592, the top row ends at 36, the list runs
// from 40 to 394 and the bottom row from 398 to 420. The 26 taken off the list's height are that
// row's 22 and a gap of 4. The limits with jmin and jmax keep sizes from going negative in a very
// small window.
void LibrarySyncWindow::DestinationPicker::PickerContent::resized()
{
    const int w = getWidth(), h = getHeight();
    const int W = juce::jmax (0, w - 28), H = juce::jmax (0, h - 28);
    const int t = juce::jmin (H, 22);
    Row::layout ({ 14, 14, W, t }, { { &rootChoice, -1, 22 }, { nullptr, 4, 22 }, { &newFolderButton, 104, 22 } });
    const int g = juce::jmin (4, H - t);
    folderList.setBounds (14, 14 + t + g, W, juce::jmax (0, H - t - g - 26));
    Row::layout ({ 14, h - 36, W, 22 }, { { &pathLabel, -1, 22 }, { nullptr, 4, 22 }, { &cancelButton, 84, 22 }, { nullptr, 8, 22 },
                                          { &useButton, 140, 22 } });
}

LibrarySyncWindow::DestinationPicker::DestinationPicker()
    : juce::DocumentWindow (juce::translate ("PickDestination"), C::backgroundSurface, juce::DocumentWindow::allButtons),
      lookAndFeel (std::make_unique<SyncLookAndFeel>())
{
    setLookAndFeel (lookAndFeel.get());
    setUsingNativeTitleBar (false);
    WorkArea::keepInWorkArea (*this);
    setTitleBarHeight (36);
    setResizable (false, false);
    auto& c = content;
    c.rootChoice.setColour (juce::ComboBox::backgroundColourId, C::inputBg);
    c.rootChoice.setColour (juce::ComboBox::textColourId, C::textPrimary);
    c.rootChoice.setColour (juce::ComboBox::outlineColourId, C::separator);
    c.rootChoice.setColour (juce::ComboBox::arrowColourId, C::textSecondary);
    c.rootChoice.setJustificationType (juce::Justification::centredLeft);
    c.rootChoice.onChange = [this]
    {
        const int id = content.rootChoice.getSelectedId();
        // Filling the box must not start a request, so changes are ignored while refillRoots is at
        // work. The range check covers an id of 0, when nothing is selected.
        if (! fillingRoots && id >= 1 && id <= roots.size())
            browse (roots[id - 1]);
    };
    styleButton (c.newFolderButton, "NewFolder", C::inputBg, C::textPrimary);
    c.newFolderButton.onClick = [this] { promptNewFolder(); };
    c.folderList.setRowHeight (28);
    c.folderList.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    model.showingRoots = false;
    c.folderList.setModel (&model);
    // showingRoots stays false in this list, so row 0 is always the way up. That makes
    // entries.size() itself a valid row: with five folders, row 5 opens entries[4].
    auto rowAction = [this] (int r)
    {
        if (r == 0)
            goUp();
        else if (r >= 1 && r <= model.entries.size())
            browse (LanSyncClient::joinRemotePath (currentPath, model.entries[r - 1]));
    };
    model.onRowClicked = rowAction;
    model.onRowDoubleClicked = rowAction;
    styleLabel (c.pathLabel, {}, Theme::Fonts::getCaptionFont (10), C::textValue, 0.6f);
    styleButton (c.cancelButton, "Cancel", C::inputBg, C::textPrimary);
    c.cancelButton.onClick = [this] { setVisible (false); };
    styleButton (c.useButton, "UseThisFolder", C::accentPink, C::white);
    // What is picked is the folder whose content is listed, not a highlighted row. currentPath is
    // set after the peer has listed a folder, so nothing can be picked before the first answer.
    c.useButton.onClick = [this]
    {
        if (currentPath.isNotEmpty() && onPicked)
            onPicked (currentPath);
    };
    for (juce::Component* child : std::initializer_list<juce::Component*> { &c.rootChoice, &c.newFolderButton, &c.folderList,
                                                                             &c.pathLabel, &c.cancelButton, &c.useButton })
        c.addAndMakeVisible (child);
    // The content is a member of this class, so the window must not own it. The destructor
    // detaches it again before the members are destroyed.
    setContentNonOwned (&content, false);
    setSize (620, 470);
}

LibrarySyncWindow::DestinationPicker::~DestinationPicker()
{
    setLookAndFeel (nullptr);
    Worker::retire (std::move (worker));
    busy = false;
    content.folderList.setModel (nullptr);
    clearContentComponent();
}

void LibrarySyncWindow::DestinationPicker::closeButtonPressed() { setVisible (false); }

// Called after roots has been replaced. The ids are the index plus 1, which the box's onChange
// undoes, and the names shown are just the last part of each root's path.
void LibrarySyncWindow::DestinationPicker::refillRoots()
{
    fillingRoots = true;
    content.rootChoice.clear (juce::dontSendNotification);
    for (int i = 0; i < roots.size(); ++i)
        content.rootChoice.addItem (juce::translate ("PeerLibraryRoots") + ": " + LanSyncClient::remoteLeafName (roots[i]), i + 1);
    fillingRoots = false;
}

// The picker has a busy flag and a worker of its own, so it can list folders while the window is
// running a job. The connection data is copied into the job, because the fields may be set again
// when the picker is next opened.
void LibrarySyncWindow::DestinationPicker::browse (const juce::String& path)
{
    if (busy || path.isEmpty())
        return;
    busy = true;
    Worker::retire (std::move (worker));
    worker = std::make_unique<Worker> ([safe = juce::Component::SafePointer<DestinationPicker> (this), a = address, p = port, t = token,
                                        path] (Worker& w)
    {
        juce::StringArray names;
        bool ok = false;
        if (auto c = LanSyncClient::makeClient (a, p, t))
        {
            c->shouldAbort = [&w] { return w.isCancelled(); };
            ok = LanSyncClient::fetchRemoteDirList (*c, path, names);
        }
        juce::MessageManager::callAsync ([safe, ok, path, names]
        {
            if (safe == nullptr)
                return;
            safe->busy = false;
            // A failed listing leaves the current folder and its rows as they were, and the path
            // label shows the failure until the next listing succeeds.
            if (! ok)
                return safe->content.pathLabel.setText (juce::translate ("BrowseFailed"), juce::dontSendNotification);
            safe->currentPath = path;
            safe->model.basePath = path;
            safe->model.entries = names;
            safe->content.folderList.updateContent();
            safe->content.folderList.deselectAllRows();
            safe->content.folderList.repaint();
            safe->content.pathLabel.setText (path, juce::dontSendNotification);
        });
    });
}

// Stops at the library root that contains the current folder. With the roots "/music" and
// "/music/live", the folder "/music/live/1999" belongs to the longer one, so the way up ends at
// "/music/live".
void LibrarySyncWindow::DestinationPicker::goUp()
{
    juce::String root;
    // Requiring a separator after the root keeps "/musicals" from counting as part of "/music".
    // Both kinds are accepted, as the peer may run on a system that uses backslashes.
    for (auto& r : roots)
        if ((currentPath == r || currentPath.startsWith (r + "/") || currentPath.startsWith (r + "\\")) && r.length() > root.length())
            root = r;
    if (root.isEmpty() || currentPath == root)
        return;
    const auto parent = LanSyncClient::remoteParentPath (currentPath);
    // The parent and the root are both leading parts of the current path, so comparing their
    // lengths is enough to see whether the parent is still inside the root.
    if (parent.isNotEmpty() && parent.length() >= root.length())
        browse (parent);
}

void LibrarySyncWindow::DestinationPicker::promptNewFolder()
{
    if (busy || currentPath.isEmpty())
        return;
    auto* alert = new TextEntryDialog (juce::translate ("NewFolder"), juce::translate ("FolderNamePrompt"), "name", {},
                                       juce::translate ("Create"), juce::MessageBoxIconType::NoIcon, this);
    // JUCE runs this callback before it deletes the dialog, so the captured pointer can still be
    // read here. The picker itself may have gone by then, which is what the SafePointer is tested
    // for.
    alert->enterModalState (true, juce::ModalCallbackFunction::create ([safe = juce::Component::SafePointer<DestinationPicker> (this), alert] (int result)
    {
        const auto name = alert->getEnteredText().trim();
        if (result == 1 && name.isNotEmpty() && safe != nullptr)
            safe->createFolder (name);
    }), true);
}

void LibrarySyncWindow::DestinationPicker::createFolder (const juce::String& name)
{
    if (busy || currentPath.isEmpty())
        return;
    busy = true;
    const auto path = LanSyncClient::joinRemotePath (currentPath, name.trim());
    Worker::retire (std::move (worker));
    worker = std::make_unique<Worker> ([safe = juce::Component::SafePointer<DestinationPicker> (this), a = address, p = port, t = token,
                                        path] (Worker& w)
    {
        bool ok = false;
        if (auto c = LanSyncClient::makeClient (a, p, t))
        {
            c->shouldAbort = [&w] { return w.isCancelled(); };
            juce::DynamicObject::Ptr body = new juce::DynamicObject();
            body->setProperty ("path", path);
            const auto json = juce::JSON::toString (juce::var (body.get()), true);
            // The length in bytes does not count the terminating zero, so the body is exactly the
            // JSON text. Building it from an object takes care of quotes and other special
            // characters in the folder name.
            auto r = LanSyncClient::request (*c, "POST", "/api/v1/sync/mkdir", juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()),
                                             "application/json");
            ok = r.answered && r.status == 200;
        }
        juce::MessageManager::callAsync ([safe, ok, path]
        {
            if (safe == nullptr)
                return;
            // busy has to be cleared first, because browse returns at once while it is set.
            // Opening the new folder makes it the current one, ready to be picked.
            safe->busy = false;
            if (ok)
                safe->browse (path);
            else
                safe->content.pathLabel.setText (juce::translate ("FolderCreateFailed"), juce::dontSendNotification);
        });
    });
}

// Works for a push with a connected peer. The picker is created at the first use and kept; each
// opening gives it the device, the token and the roots again, since another peer may have been
// connected in between.
void LibrarySyncWindow::openDestinationPicker()
{
    const auto* d = selectedDevice();
    if (busy || ! connected || d == nullptr || mode != 1)
        return;
    if (destinationPicker == nullptr)
    {
        destinationPicker = std::make_unique<DestinationPicker>();
        destinationPicker->onPicked = [safe = juce::Component::SafePointer<LibrarySyncWindow> (this)] (const juce::String& path)
        {
            if (safe == nullptr || path.isEmpty())
                return;
            safe->destinationPicker->setVisible (false);
            // Picking the same folder again keeps an existing plan, which is still right for it.
            if (path == safe->remoteDestinationPath)
                return;
            safe->remoteDestinationPath = path;
            safe->invalidatePlan();
            safe->statusLabel.setText (juce::translate ("RemoteLocation") + ": " + path, juce::dontSendNotification);
            safe->updateButtonsForPhase();
        };
    }
    auto& picker = *destinationPicker;
    // Starts at the current destination, else at the default set when connecting, else at the
    // first root. Index 0 of an empty StringArray gives an empty string, and browse ignores an
    // empty path.
    auto start = remoteDestinationPath.isNotEmpty() ? remoteDestinationPath : defaultRemoteFolder.isNotEmpty() ? defaultRemoteFolder : remoteRoots[0];
    // Address, port and token must be in place before browse is called below, as it copies them
    // into its job.
    picker.address = d->address;
    picker.port = d->httpPort;
    auto it = tokens.find (d->address + ":" + juce::String (d->httpPort));
    picker.token = it != tokens.end() ? it->second : juce::String();
    picker.roots = remoteRoots;
    picker.refillRoots();
    picker.browse (start.isNotEmpty() ? start : remoteRoots[0]);
    const auto centre = getScreenBounds().getCentre();
    picker.setTopLeftPosition (centre.x - picker.getWidth() / 2, centre.y - picker.getHeight() / 2);
    picker.setVisible (true);
    picker.toFront (true);
}
