/*
 * Builds the effects window, a sidebar of tabs beside the one shown tab, and keeps both in step
 * with the engine. Edits go to the processors through the tab controls, and the engine's state
 * comes back through updateAllControlUI. A dragged row passes from SidebarItem through DSPSidebar
 * to moveInChain, which changes the chain order and has the rows rebuilt later, outside the row's
 * own handler. Tab ids index the table, names, switches, controls and tabs alike. State is written
 * when a power switch moves, when focus leaves, on closing and on destruction.
 */
#include "UI/DspWindow/DSPPanel.h"
#include "Platform/WorkArea.h"
#include "DSP/HostedPluginList.h"
#include "DSP/ReverbProcessor.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/AirControl.h"
#include "UI/DspWindow/AmbisonicSpatialControl.h"
#include "UI/DspWindow/CrossoverControl.h"
#include "UI/DspWindow/EnvironmentControl.h"
#include "UI/DspWindow/EqualizerControl.h"
#include "UI/DspWindow/CompressorControl.h"
#include "UI/DspWindow/DSEEControl.h"
#include "UI/DspWindow/DualDelayControl.h"
#include "UI/DspWindow/MidSidePhaseRotationControl.h"
#include "UI/DspWindow/Muses02Control.h"
#include "UI/DspWindow/PsychoacousticTargetEQControl.h"
#include "UI/DspWindow/ReverbControl.h"
#include "UI/DspWindow/TransientShaperControl.h"
#include "UI/DspWindow/TubeSaturationControl.h"
#include "UI/DspWindow/PluginEditorWindow.h"
#include "UI/DspWindow/PluginListControl.h"
#include "UI/DspWindow/TabPicture.h"
#include "UI/DspWindow/LoFiControl.h"
#include "UI/DspWindow/SpeakerSimulationControl.h"
#include "UI/DspWindow/TimeDomainControl.h"
#include "UI/DspWindow/MonitoringControl.h"
#include "UI/Theme/Theme.h"
#include "Utils/LogLine.h"
#include "Utils/SafeFileIO.h"
#include "Web/SkinImport.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace dsppanel_detail
{
// The keys are looked up with TRANS when the window is built. Content is not laid out lower than
// minimumHeight; a shorter window scrolls it. The reverb tab replaces the height given here with
// one worked out from its processor.
struct TabInfo
{
    const char* nameKey;
    const char* descriptionKey;
    int minimumHeight;
};

// Indexed by tab id: chain slots 0-17, then the crossover.
const TabInfo tabTable[DSPPanel::numTabs] = {
    { "Equalizer", "EQ_DESC", 820 },          { "PsychoEQ", "PSYCHO_EQ_DESC", 406 },
    { "DSEE", "DSEE_DESC", 1158 },            { "TubeSat", "TUBE_SAT_DESC", 986 },
    { "MUSES02", "MUSES02_DESC", 820 },       { "Transient", "TRANSIENT_DESC", 406 },
    { "Compressor", "COMPRESSOR_DESC", 680 }, { "MSPhase", "MS_PHASE_DESC", 946 },
    { "Reverb", "REVERB_DESC", 92 },          { "SpeakerSim", "SPEAKER_SIM_DESC", 938 },
    { "DualDelay", "DUAL_DELAY_DESC", 652 },  { "TimeDomain", "TIME_DOMAIN_DESC", 366 },
    { "Ambisonic", "AMBI_DESC", 648 },        { "Plugins", "PLUGINS_DESC", 400 },
    { "Air", "AIR_DESC", 326 },               { "Monitoring", "MONITORING_DESC", 390 },
    { "Lo-Fi", "LOFI_DESC", 374 },            { "Environment", "ENVIRONMENT_DESC", 374 },
    { "Crossover", "CROSSOVER_DESC", 820 },
};

const juce::Colour dropMarker { 0xFFE8A635u };

} // namespace dsppanel_detail

//==================================================================================================
// Sidebar row

DSPPanel::SidebarItem::SidebarItem (int id, const juce::String& name, bool canDrag) : itemId (id), draggable (canDrag)
{
    nameLabel.setText (name, juce::dontSendNotification);
    nameLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    nameLabel.setColour (juce::Label::textColourId, Theme::Colours::textPrimary);
    // Mouse events pass through the label to the row, which handles clicks and drags itself.
    nameLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (nameLabel);
    setOpaque (true);
    updateMouseCursor (-1);
}

// x is relative to the row, and -1 stands for a pointer outside the grip. The grip is the leftmost
// 20 px of a draggable row; while a drag runs, the resize cursor stays even when the pointer is
// elsewhere.
void DSPPanel::SidebarItem::updateMouseCursor (int x)
{
    if (draggable)
        setMouseCursor ((x >= 0 && x < 20) || dragging ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
    else
        setMouseCursor (juce::MouseCursor::ParentCursor);
}

void DSPPanel::SidebarItem::mouseMove (const juce::MouseEvent& e) { updateMouseCursor (e.x); }

void DSPPanel::SidebarItem::mouseEnter (const juce::MouseEvent& e)
{
    updateMouseCursor (e.x);
    repaint();
}

void DSPPanel::SidebarItem::mouseExit (const juce::MouseEvent&)
{
    updateMouseCursor (-1);
    if (auto* p = getParentComponent())
        p->repaint (getBounds().expanded (1));
}

void DSPPanel::SidebarItem::mouseDown (const juce::MouseEvent& e)
{
    if (draggable && e.x <= 19)
    {
        // Set before onClick: the click selects the tab, and scrollToSelectedRow leaves the list
        // still only if it finds a row already dragging. The click in turn comes before
        // onDragStart, so the ghost's snapshot shows the row as selected.
        dragging = true;
        if (onClick)
            onClick();
        if (onDragStart)
            onDragStart (e);
        return;
    }
    if (onClick)
        onClick();
}

void DSPPanel::SidebarItem::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging && onDragMove)
        onDragMove (e);
}

void DSPPanel::SidebarItem::mouseUp (const juce::MouseEvent& e)
{
    // A plain click ends here; onDragEnd is for a press that began on the grip.
    if (! dragging)
        return;
    dragging = false;
    if (onDragEnd)
        onDragEnd (e);
}

void DSPPanel::SidebarItem::paint (juce::Graphics& g)
{
    using namespace Theme::Colours;
    const int w = getWidth(), h = getHeight();
    g.fillAll (dspBackground);
    if (selected)
    {
        g.setColour (backgroundSurface.withAlpha ((juce::uint8) 0xE6));
        g.fillRect (0, 0, w, h);
        g.setColour (dsppanel_detail::dropMarker);
        g.fillRect (0, 0, 3, h);
    }
    else if (isMouseOver())
    {
        g.setColour (backgroundSurface.withAlpha ((juce::uint8) 0x99));
        g.fillRect (0, 0, w, h);
    }
    if (draggable)
    {
        g.setColour (textSecondary.withAlpha ((juce::uint8) 0x80));
        for (int i = 0; i < 3; ++i)
        {
            // Spreads three lines between 9 px from the top and 9 px from the bottom: a height of
            // 38 gives 9, 19 and 29.
            const int y = 9 + i * juce::jmax (0, h - 18) / 2;
            g.fillRect (5, y, 10, 1);
        }
    }
    if (active)
    {
        // The dot means that the effect is switched on. In direct mode it turns grey instead of
        // vanishing, so the setting can still be read.
        g.setColour (dimmed ? textSecondary : dspFaderMeterLow);
        g.fillEllipse ((float) w - 14.0f, (float) h / 2.0f - 4.0f, 8.0f, 8.0f);
    }
    g.setColour (separator.withAlpha ((juce::uint8) 0x40));
    g.drawLine (0.0f, (float) h, (float) w, (float) h, 1.0f);
}

void DSPPanel::SidebarItem::resized()
{
    const int strip = draggable ? juce::jmin (getWidth(), 20) : 0;
    // The label stops 26 px before the right edge to clear the dot: in a draggable row 170 px wide
    // it spans 30 to 144, the dot 156 to 164.
    nameLabel.setBounds (strip + 10, 0, juce::jmax (0, getWidth() - strip - 36), getHeight());
}

//==================================================================================================
// Sidebar

DSPPanel::DSPSidebar::DSPSidebar (std::function<juce::AudioDeviceManager&()> dm, bool listDevicesNow) : devices (std::move (dm))
{
    using namespace Theme::Colours;
    setOpaque (true);

    deviceSelector.setTooltip (TRANS ("OutputDeviceTooltip"));
    deviceSelector.setJustificationType (juce::Justification::centredLeft);
    deviceSelector.setColour (juce::ComboBox::backgroundColourId, inputBg);
    deviceSelector.setColour (juce::ComboBox::textColourId, textPrimary);
    deviceSelector.setColour (juce::ComboBox::outlineColourId, separator);
    deviceSelector.setColour (juce::ComboBox::arrowColourId, textSecondary);
    deviceSelector.onChange = [this] { deviceChosen(); };
    addAndMakeVisible (deviceSelector);
    // Otherwise the box stays empty until setVisible fills it when the window is shown.
    if (listDevicesNow)
        refreshDeviceList();

    auto button = [this] (juce::TextButton& b, const char* key, const char* tip, std::function<void()> click)
    {
        b.setButtonText (TRANS (key));
        if (tip != nullptr)
            b.setTooltip (TRANS (tip));
        b.setColour (juce::TextButton::buttonColourId, inputBg);
        b.setColour (juce::TextButton::buttonOnColourId, dsppanel_detail::dropMarker);
        b.onClick = std::move (click);
        addAndMakeVisible (b);
    };
    // The handlers test their callback at the moment of the click, so the owner may assign it
    // after the sidebar has been built.
    button (resetButton, "Reset", nullptr, [this] { if (onResetOrder) onResetOrder(); });
    button (saveButton, "Save", "SaveDeviceDspTooltip", [this] { if (onSaveDeviceDsp) onSaveDeviceDsp(); });
    button (loadButton, "Load", "LoadDeviceDspTooltip", [this] { if (onLoadDeviceDsp) onLoadDeviceDsp(); });

    directLabel.setText (TRANS ("Direct"), juce::dontSendNotification);
    directLabel.setFont (Theme::Fonts::getCaptionFont (11.0f));
    directLabel.setColour (juce::Label::textColourId, textSecondary);
    directLabel.setJustificationType (juce::Justification::centredLeft);
    directLabel.setInterceptsMouseClicks (true, false);
    directLabel.setTooltip (TRANS ("DirectThroughTooltip"));
    addAndMakeVisible (directLabel);

    directSwitch.setTooltip (TRANS ("DirectThroughTooltip"));
    directSwitch.onToggle = [this] (bool on) { if (onDirectSwitchChanged) onDirectSwitchChanged (on); };
    addAndMakeVisible (directSwitch);

    itemContainer = std::make_unique<ItemContainer> (*this);
    listViewport.setViewedComponent (itemContainer.get(), false);
    listViewport.setScrollBarsShown (true, false, true, false);
    addAndMakeVisible (listViewport);
}

DSPPanel::DSPSidebar::~DSPSidebar()
{
    // The viewport was given the container without ownership, so it lets go before the unique_ptr
    // deletes it.
    listViewport.setViewedComponent (nullptr, false);
}

// Lists the devices of the current device's type; without an open device the box is left empty.
// The box is filled without notifications, so doing this does not run deviceChosen.
void DSPPanel::DSPSidebar::refreshDeviceList()
{
    auto& deviceManager = devices();
    auto* device = deviceManager.getCurrentAudioDevice();
    const auto name = device != nullptr ? device->getName() : juce::String();
    const auto typeName = device != nullptr ? device->getTypeName() : juce::String();

    juce::StringArray names;
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        if (device != nullptr && type->getTypeName() == typeName)
            names = type->getDeviceNames (false);

    deviceSelector.clear (juce::dontSendNotification);
    int id = 1;
    for (auto& n : names)
    {
        if (n.isNotEmpty())
            deviceSelector.addItem (n, id);
        // Counts empty names too, so that an id stays the list index plus one: with "A", "" and
        // "B" the last gets id 3, and index 2 selects it below.
        ++id;
    }
    // A device that is open but missing from its type's list is still shown, as plain text.
    const int index = names.indexOf (name);
    if (index >= 0)
        deviceSelector.setSelectedId (index + 1, juce::dontSendNotification);
    else if (name.isNotEmpty())
        deviceSelector.setText (name, juce::dontSendNotification);
}

void DSPPanel::DSPSidebar::deviceChosen()
{
    const auto text = deviceSelector.getText();
    auto& deviceManager = devices();
    auto* device = deviceManager.getCurrentAudioDevice();
    // Choosing the device that is already open must not restart it.
    if (device != nullptr && device->getName() == text)
        return;
    const auto previous = deviceManager.getAudioDeviceSetup();
    if (previous.outputDeviceName == text)
        return;

    // Only the output name changes; rate, buffer size and input carry over from the present setup.
    // setAudioDeviceSetup answers with an empty string on success.
    auto setup = previous;
    setup.outputDeviceName = text;
    const auto error = deviceManager.setAudioDeviceSetup (setup, true);
    if (error.isEmpty())
        return;

    // The device refused: go back to the one that played, and show what the box now holds.
    korvo::logLine ("[DSP] Output device \"" + text + "\" did not open: " + error);
    if (previous.outputDeviceName.isNotEmpty())
    {
        const auto back = deviceManager.setAudioDeviceSetup (previous, true);
        if (back.isNotEmpty())
            korvo::logLine ("[DSP] Output device \"" + previous.outputDeviceName + "\" did not reopen: " + back);
    }
    // Asks the device manager again, so the box shows what is really open even when going back
    // failed as well.
    refreshDeviceList();
    if (onDeviceError)
        onDeviceError (text, error);
}

// Deletes the old rows, so it must not run inside a row's own mouse handler; rebuildSidebarLater
// serves that case. The ghost, the dragged pointer and the drop index are cleared along with them,
// as they would refer to rows that are gone.
void DSPPanel::DSPSidebar::rebuildItems (DSPChainOrder& order, const std::array<juce::String, numTabs>& names)
{
    itemContainer->removeAllChildren();
    items.clear();
    dragGhost.reset();
    draggedItem = nullptr;
    dropIndex = -1;

    const auto current = order.getOrder();
    auto addRow = [this, &names] (int id, bool canDrag)
    {
        auto* row = items.add (new SidebarItem (id, names[(size_t) id], canDrag));
        if (canDrag)
        {
            row->onDragStart = [this, row] (const juce::MouseEvent& e) { dragStarted (*row, e); };
            row->onDragMove = [this] (const juce::MouseEvent& e) { dragMoved (e); };
            row->onDragEnd = [this] (const juce::MouseEvent&) { dragEnded(); };
        }
        // The marks move on all rows at once, before the tab is switched. selectTab sets them
        // again, for selections that do not start from a click.
        row->onClick = [this, row]
        {
            selectedId = row->itemId;
            for (auto* r : items)
            {
                r->selected = r->itemId == selectedId;
                r->nameLabel.setColour (juce::Label::textColourId, r->selected ? Theme::Colours::white : Theme::Colours::textPrimary);
                r->repaint();
            }
            if (onTabSelected)
                onTabSelected (selectedId);
        };
        itemContainer->addAndMakeVisible (row);
    };
    // Rows in chain order come first, then the two fixed ones. dragEnded hands a row's index to
    // moveInChain as a chain index, which holds as long as id 17, left out here, is last in the
    // chain.
    if (current != nullptr)
        for (int id : *current)
            if (id >= 0 && id <= 16)
                addRow (id, true);
    addRow (17, false);
    addRow (18, false);
}

void DSPPanel::DSPSidebar::scrollToSelectedRow()
{
    // A press on a row's grip selects it too: the list must not move under a starting drag.
    for (auto* row : items)
        if (row->dragging)
            return;
    for (auto* row : items)
        if (row->itemId == selectedId)
        {
            // The least move that shows the whole row.
            const auto view = listViewport.getViewArea();
            const auto r = row->getBounds();
            if (r.getY() < view.getY())
                listViewport.setViewPosition (0, r.getY());
            else if (r.getBottom() > view.getBottom())
                listViewport.setViewPosition (0, r.getBottom() - view.getHeight());
            return;
        }
}

int DSPPanel::DSPSidebar::ySidebar (const juce::MouseEvent& e)
{
    // The event comes from a row, whose coordinates move when the list scrolls; the sidebar's own
    // do not.
    return e.getEventRelativeTo (this).getPosition().y;
}

int DSPPanel::DSPSidebar::dropIndexForY (int sidebarY) const
{
    // The scroll offset is added so that the pointer addresses the whole list and not just its
    // visible part. The result is held to 0 .. 17, whatever height the pointer reaches.
    const int p = sidebarY + listViewport.getViewPositionY();
    const int index = (int) std::floor ((p - 54) / (double) rowHeight);
    return juce::jlimit (0, 17, index);
}

void DSPPanel::DSPSidebar::dragStarted (SidebarItem& row, const juce::MouseEvent& e)
{
    draggedItem = &row;
    dropIndex = items.indexOf (&row);
    // The height inside the row at which it was grabbed. The ghost is placed by it, so it stays
    // under the pointer at that spot instead of jumping its top edge there.
    grabOffsetY = e.getEventRelativeTo (&row).getPosition().y;

    // At the screen's pixels, or at a desktop scale the row would be dragged blurred.
    dragGhost = std::make_unique<DragGhost> (DisplaySnapshot::of (row, false));
    addAndMakeVisible (*dragGhost);
    dragGhost->setTopLeftPosition (0, ySidebar (e) - grabOffsetY);

    // Transparent and no longer opaque, or the list would leave its area unpainted.
    row.setOpaque (false);
    row.setAlpha (0.0f);
    // Lays the rows out again with a gap at the drop index, which at first is the row's own place.
    resized();
    repaint();
}

void DSPPanel::DSPSidebar::dragMoved (const juce::MouseEvent& e)
{
    // The rows are laid out again only when the pointer reaches another slot, while the ghost
    // follows each movement.
    const int index = dropIndexForY (ySidebar (e));
    if (index != dropIndex)
    {
        dropIndex = index;
        resized();
        repaint();
    }
    if (dragGhost != nullptr)
        dragGhost->setTopLeftPosition (0, ySidebar (e) - grabOffsetY);
}

void DSPPanel::DSPSidebar::dragEnded()
{
    // Looked up while draggedItem is still set. With row 3 dropped at gap 5, rows 4 and 5 move up
    // by one and the row becomes number 5.
    const int from = items.indexOf (draggedItem);
    // The row lands where the gap was drawn: at the drop index among the remaining rows.
    const int to = dropIndex < 0 ? -1 : juce::jmin (dropIndex, 16);
    if (draggedItem != nullptr)
    {
        draggedItem->setAlpha (1.0f);
        draggedItem->setOpaque (true);
    }
    // Cleared before onOrderMoved and the layout, so that neither sees a drag still running. A
    // drop on the row's own place reports no move and just restores the list.
    dropIndex = -1;
    grabOffsetY = 0;
    draggedItem = nullptr;
    dragGhost.reset();
    if (from >= 0 && from <= 16 && to >= 0 && to <= 16 && to != from && onOrderMoved)
        onOrderMoved (from, to);
    resized();
    repaint();
}

void DSPPanel::DSPSidebar::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::dspBackground);
    g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0x59));
    g.drawLine ((float) getWidth() - 0.5f, 0.0f, (float) getWidth() - 0.5f, (float) getHeight(), 1.0f);
}

// Stacks bands of 36, 44 and 28 px and gives the list the rest. Each band takes at most what is
// left, so a short sidebar first squeezes the list and then the bands from the bottom up.
void DSPPanel::DSPSidebar::resized()
{
    const int w = getWidth(), h = getHeight();
    const int a = juce::jmin (h, 36);
    deviceSelector.setBounds (12, 4, juce::jmax (0, w - 24), juce::jmax (0, a - 8));

    const int b = juce::jmin (h - a, 44);
    const int W = juce::jmax (0, w - 24);
    // Three buttons with gaps of 6 px: a sidebar of 170 gives W = 146 and bw = 44, so they start
    // at 12, 62 and 112 and the last one ends at 156.
    const int bw = W / 3 - 4;
    const int by = a + 10, bh = juce::jmax (0, b - 20);
    int x = 12, left = W;
    resetButton.setBounds (x, by, bw, bh);
    x += bw;
    left -= bw;
    for (auto* btn : { &saveButton, &loadButton })
    {
        const int gap = juce::jmin (juce::jmax (0, left), 6);
        x += gap;
        left -= gap;
        const int width = juce::jmin (juce::jmax (0, left), bw);
        btn->setBounds (x, by, width, bh);
        x += width;
        left -= width;
    }

    const int c = juce::jmin (h - a - b, 28);
    directLabel.setBounds (4, a + b, juce::jmax (0, juce::jmin (w, 84) - 8), c);
    directSwitch.setBounds (juce::jmin (w, 84), a + b + c / 2 - 11, 44, 22);
    listViewport.setBounds (0, a + b + c, w, juce::jmax (0, h - (a + b + c)));

    itemContainer->setSize (w, items.size() * rowHeight + (draggedItem != nullptr ? rowHeight : 0));
    if (draggedItem != nullptr && dragGhost != nullptr)
        dragGhost->setSize (w, rowHeight);
    // Called outright because setSize lays out again only when the size differs, and a new row
    // order or drop index can leave it the same.
    itemContainer->resized();
    // A window made shorter keeps the selected row in view.
    if (draggedItem == nullptr)
        scrollToSelectedRow();
}

void DSPPanel::DSPSidebar::ItemContainer::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::dspBackground);
    if (sidebar.draggedItem != nullptr && sidebar.dropIndex >= 0)
    {
        g.setColour (dsppanel_detail::dropMarker);
        // Marks the upper edge of the gap that resized leaves for the dragged row.
        g.fillRect (8, sidebar.dropIndex * rowHeight - 1, getWidth() - 16, 2);
    }
}

// The dragged row is passed over and keeps its old bounds, where it lies transparent. i counts the
// remaining draggable rows: with drop index 5, five of them stand above the gap. Outside a drag
// the index is -1 and matches none.
void DSPPanel::DSPSidebar::ItemContainer::resized()
{
    const int w = getWidth();
    int y = 0, i = 0;
    for (auto* row : sidebar.items)
    {
        if (! row->draggable || row == sidebar.draggedItem)
            continue;
        if (i == sidebar.dropIndex)
            y += rowHeight;
        row->setBounds (0, y, w, rowHeight);
        y += rowHeight;
        ++i;
    }
    // The gap may also come after the last remaining draggable row, which the loop cannot reach;
    // the fixed rows then follow below it.
    if (i == sidebar.dropIndex)
        y += rowHeight;
    for (auto* row : sidebar.items)
        if (! row->draggable)
        {
            row->setBounds (0, y, w, rowHeight);
            y += rowHeight;
        }
}

void DSPPanel::DSPSidebar::DragGhost::paint (juce::Graphics& g)
{
    if (image.isValid())
    {
        g.setOpacity (0.85f);
        image.draw (g);
    }
}

//==================================================================================================
// Tab wrapper, content

DSPPanel::ScrollableTabWrapper::ScrollableTabWrapper (juce::Component* c, int minimumHeight, bool owns)
    : content (c), minimumContentHeight (minimumHeight)
{
    // With owns set, the viewport deletes the content. The plug-in list is passed without it, as
    // the window holds that one in a unique_ptr.
    viewport.setViewedComponent (content, owns);
    viewport.setScrollBarsShown (true, false, true, false);
    addAndMakeVisible (viewport);
    descriptionLabel.setFont (Theme::Fonts::getBodyFont (16.0f));
    descriptionLabel.setColour (juce::Label::textColourId, Theme::Colours::textValue);
    descriptionLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (descriptionLabel);
    setOpaque (true);
}

void DSPPanel::ScrollableTabWrapper::resized()
{
    const int w = getWidth(), h = getHeight();
    viewport.setBounds (0, 0, w, juce::jmax (0, h - 36));
    descriptionLabel.setBounds (0, h - 36, w, 36);
    // The content fills the view, or scrolls when the view is lower than its minimum: with h = 860
    // the view has 824 px, so a minimum of 820 fits and one of 1158 scrolls. The bottom 36 px
    // belong to the description.
    if (content != nullptr)
        content->setBounds (0, 0, viewport.getMaximumVisibleWidth(), juce::jmax (minimumContentHeight, h - 36));
}

void DSPPanel::ScrollableTabWrapper::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // The tab's own (opaque) panel covers the viewport's view: only the rest is filled here.
    if (content != nullptr && content->isOpaque())
        g.excludeClipRegion (juce::Rectangle<int> (viewport.getX(), viewport.getY(), viewport.getMaximumVisibleWidth(),
                                                   juce::jmin (viewport.getMaximumVisibleHeight(),
                                                               content->getHeight() - viewport.getViewPositionY())));
    g.fillAll (Theme::Colours::dspBackground);
    const int strip = juce::jmin (h, 36);
    g.setColour (Theme::Colours::dspStatusBarBackground);
    g.fillRect (0, h - strip, w, strip);
    g.setColour (Theme::Colours::statusBarSeparator);
    g.drawLine (0.0f, (float) (h - 36), (float) w, (float) (h - 36), 1.0f);
}

void DSPPanel::ContentArea::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::backgroundSurface);
}

void DSPPanel::WindowContent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::backgroundMain);
}

// The sidebar takes up to 170 px and the tab area what is left. currentTab is null until the first
// selectTab and again during destruction, hence the check.
void DSPPanel::WindowContent::resized()
{
    const int sw = juce::jmin (getWidth(), 170);
    panel.sidebar.setBounds (0, 0, sw, getHeight());
    panel.contentArea.setBounds (sw, 0, getWidth() - sw, getHeight());
    if (panel.currentTab != nullptr)
        panel.currentTab->setBounds (panel.contentArea.getLocalBounds());
}

//==================================================================================================
// The window

DSPPanel::DSPPanel (PlaybackEngine& e)
    // Joins the desktop when first shown: a native window made at start-up would be mapped
    // by the title-bar switch below.
    : juce::DocumentWindow (TRANS ("ProfessionalDSP"), Theme::Colours::backgroundMain, juce::DocumentWindow::closeButton, false),
      engine (e), profiles (e.outputProfiles), chainOrder (&e.chainOrder),
      bank (e.effectBank.get()), sidebar ([&e]() -> juce::AudioDeviceManager& { return e.getDeviceManager(); }, ! e.isWaitingForOutputDevice()), dspConfig (e.dspConfigManager)
{
    // The switches by tab id: the engine's own toggles, then the effects it lists no toggle for.
    engine.forEachEffectToggle ([this] (const char*, int id, std::function<bool()> isOn, std::function<void (bool)> setOn)
    {
        // Ids outside the table are ignored. A tab that gets no switch here or below keeps an
        // empty one, which isTabActive reads as off.
        if (juce::isPositiveAndBelow (id, numTabs))
            switches[(size_t) id] = { std::move (isOn), std::move (setOn) };
    });
    // Turns a bypass flag into a switch of the opposite sense: on means not bypassed. The lambdas
    // keep a reference to the flag, so the engine has to outlive the window.
    auto plain = [] (std::atomic<bool>& bypass) -> EffectSwitch
    {
        return { [&bypass] { return ! bypass.load (std::memory_order_acquire); },
                 [&bypass] (bool on) { bypass.store (! on, std::memory_order_release); } };
    };
    switches[14] = plain (engine.air.bypassed);
    switches[15] = plain (engine.monitoring.bypassed);
    switches[16] = plain (engine.loFi.bypassed);

    setOpaque (true);
    setLookAndFeel (&dspLookAndFeel);
    setTitleBarHeight (0);
    setUsingNativeTitleBar (true);
    WorkArea::keepInWorkArea (*this);

    for (int id = 0; id < numTabs; ++id)
        tabNames[(size_t) id] = TRANS (dsppanel_detail::tabTable[id].nameKey);

    // Creates the control for each id. The wrapper's viewport owns it, and controls keeps a plain
    // pointer for refreshing. A new id needs its own branch, because the last one takes whatever
    // is left over, which is now 12.
    for (int id = 0; id < numTabs; ++id)
    {
        const auto& info = dsppanel_detail::tabTable[id];
        if (id == pluginsTab)
        {
            buildPluginTab();
            continue;
        }
        DSPControl* control = nullptr;
        if (id == 0)
            control = new EqualizerControl (&engine.equalizer);
        else if (id == 1)
            control = new PsychoacousticTargetEQControl (&engine.psychoacousticEQ);
        else if (id == 2)
            control = new DSEEControl (&engine.dsee);
        else if (id == 3)
            control = new TubeSaturationControl (&engine.tubeSaturation);
        else if (id == 5)
            control = new TransientShaperControl (&engine.transientShaper);
        else if (id == 6)
            control = new CompressorControl (&engine.compressor);
        else if (id == 4)
            control = new Muses02Control (&engine.muses02);
        else if (id == 10)
            control = new DualDelayControl (&engine.dualDelay);
        else if (id == 7)
            control = new MidSidePhaseRotationControl (&engine.midSidePhaseRotation);
        else if (id == 8)
            control = new ReverbControl (&engine.reverb);
        else if (id == 14)
            control = new AirControl (&engine.air);
        else if (id == 15)
            control = new MonitoringControl (&engine.monitoring);
        else if (id == 16)
            control = new LoFiControl (&engine.loFi);
        else if (id == 17)
        {
            auto* environment = new EnvironmentControl (&engine.environment, engine.deviceManager);
            // The hold taken when the preview starts is given back when the control reports its
            // end.
            environment->onPreviewRunning = [this] (bool running)
            {
                running ? engine.holdOutputDevice() : engine.releaseOutputDevice();
            };
            control = environment;
        }
        else if (id == 18)
            control = new CrossoverControl (&engine.crossover);
        else if (id == 11)
            control = new TimeDomainControl (&engine.timeDomain);
        else if (id == 9)
            control = new SpeakerSimulationControl (&engine.speakerSimulation);
        else
            control = new AmbisonicSpatialControl (&engine.ambisonicSpatial);
        control->powerHook = [this, id] (bool on) { powerChanged (id, on); };

        int minimumHeight = info.minimumHeight;
        // Works on a copy of the table's height, since this one tab needs a value that depends on
        // its processor.
        if (id == 8)
            minimumHeight = ReverbControl::minimumHeightFor (&engine.reverb);
        controls[(size_t) id] = control;
        tabs[(size_t) id] = std::make_unique<ScrollableTabWrapper> (control, minimumHeight, true);
        tabs[(size_t) id]->descriptionLabel.setText (TRANS (info.descriptionKey), juce::dontSendNotification);
    }

    // The content is a member, so the window must not delete it; false keeps the window from
    // taking over its size.
    setContentNonOwned (&windowContent, false);
    // The sidebar is redrawn only where a row changed (hover, selection, a switch, a drag): every
    // other frame copies its picture.
    sidebar.setCachedComponentImage (new TabPicture (sidebar, Theme::Colours::dspBackground));
    windowContent.addAndMakeVisible (sidebar);
    windowContent.addAndMakeVisible (contentArea);

    // Wired before rebuildSidebar runs below, as that asks isTabActive for each row's dot.
    sidebar.onTabSelected = [this] (int id) { selectTab (id); };
    sidebar.onOrderMoved = [this] (int from, int to) { moveInChain (from, to); };
    sidebar.onResetOrder = [this] { resetChainOrder(); };
    sidebar.onDirectSwitchChanged = [this] (bool on) { if (onDirectToggled) onDirectToggled (on); };
    sidebar.isTabActive = [this] (int id) { return isTabActive (id); };
    sidebar.onSaveDeviceDsp = [this] { saveDeviceDsp(); };
    sidebar.onLoadDeviceDsp = [this] { loadDeviceDsp(); };
    sidebar.onDeviceError = [] (const juce::String& device, const juce::String& error)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("OutputDeviceError"),
                                                device + ": " + error);
    };

    addKeyListener (this);
    // The limit counts the units that actions report as their size, not undo steps. At least one
    // transaction is kept even when it exceeds the limit.
    undoManager.setMaxNumberOfStoredUnits (30, 1);

    rebuildSidebar();
    selectTab (0);

    // Without a display (headless tests) there is nothing to centre on.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        centreWithSize (1300, 860);
    else
        setSize (1300, 860);
    setResizable (true, false);
    setResizeLimits (1000, 620, 2560, 1600);

    tooltips = std::make_unique<HoverTooltips> (*this, 700, 6000, [] (juce::TooltipWindow& w) { w.setOpaque (false); });
    // Loads the widgets from the processors, whose values may differ from the defaults the tabs
    // were built with.
    updateAllControlUI();
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

DSPPanel::~DSPPanel()
{
    // The editor windows close first, as they show plug-in instances that belong to the engine.
    // Both states are then written before the window is taken apart.
    PluginEditorWindow::closeAll();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    removeKeyListener (this);
    savePluginConfig();
    saveDspState();
    setLookAndFeel (nullptr);
    if (currentTab != nullptr)
        contentArea.removeChildComponent (currentTab);
    currentTab = nullptr;
    clearContentComponent();
    // The tabs go before pluginListControl, since the plug-in tab's viewport points to that list
    // without owning it.
    for (auto& t : tabs)
        t.reset();
    pluginListControl.reset();
    tooltips.reset();
}

void DSPPanel::buildPluginTab()
{
    // A plain component, not an effect control: no power switch, no hook; the window owns it.
    pluginListControl = std::make_unique<PluginListControl> (engine.pluginManager);
    pluginListControl->onAddPlugin = [this] { addExternalPlugin(); };
    pluginListControl->onOpenEditor = [this] (int index) { openPluginEditor (index); };
    pluginListControl->onPluginListChanged = [this]
    {
        if (onPluginsChanged)
            onPluginsChanged();
    };
    pluginListControl->switchEntry = [this] (int index, bool on, juce::String& error)
    {
        // Rate and buffer size are read on each switch, as the output device may have changed
        // since the tab was built.
        const auto setup = engine.getDeviceManager().getAudioDeviceSetup();
        return HostedPluginList (engine.pluginManager).setEnabled (index, on, setup.sampleRate, setup.bufferSize, error);
    };
    const auto& info = dsppanel_detail::tabTable[pluginsTab];
    // Null marks a tab without an effect control; updateAllControlUI passes over it.
    controls[(size_t) pluginsTab] = nullptr;
    tabs[(size_t) pluginsTab] = std::make_unique<ScrollableTabWrapper> (pluginListControl.get(), info.minimumHeight, false);
    tabs[(size_t) pluginsTab]->descriptionLabel.setText (TRANS (info.descriptionKey), juce::dontSendNotification);
}

// Does nothing for an index out of range, an empty slot or an entry without an instance, so
// callers need not check first.
void DSPPanel::openPluginEditor (int index)
{
    auto& list = engine.pluginManager.plugins;
    if (! juce::isPositiveAndBelow (index, (int) list.size()) || list[(size_t) index] == nullptr)
        return;
    auto& entry = *list[(size_t) index];
    if (entry.instance != nullptr)
        PluginEditorWindow::showForProcessor (entry.instance.get(), entry.name);
}

EqualizerControl* DSPPanel::getEqualizerControl() const noexcept
{
    return dynamic_cast<EqualizerControl*> (controls[0]);
}

bool DSPPanel::isTabActive (int id) const
{
    // The plug-in tab has no power state of its own and shows no dot. For the other ids an empty
    // isOn counts as off.
    if (id == pluginsTab || ! juce::isPositiveAndBelow (id, numTabs))
        return false;
    const auto& s = switches[(size_t) id];
    return s.isOn && s.isOn();
}

// Comes last in a power click: the control's own handler has already dealt with the processor, so
// what remains is the row's dot and the save. The save happens even if the dot was right already.
void DSPPanel::powerChanged (int id, bool on)
{
    for (auto* row : sidebar.items)
        if (row->itemId == id && row->active != on)
        {
            row->active = on;
            row->repaint();
        }
    saveDspState();
}

void DSPPanel::rebuildSidebar()
{
    if (chainOrder == nullptr)
        return;
    // Remembered for updateAllControlUI, which rebuilds the rows only when the chain has moved
    // away from this order.
    shownOrder = *chainOrder->getOrder();
    sidebar.rebuildItems (*chainOrder, tabNames);
    // The rows are new and know nothing of the window's state, so dimming, selection and power
    // dots are put back here one after the other.
    for (auto* row : sidebar.items)
        row->dimmed = sidebar.directOn;
    sidebar.resized();
    sidebar.repaint();
    sidebar.selectedId = currentTabIndex;
    for (auto* row : sidebar.items)
    {
        row->selected = row->itemId == currentTabIndex;
        row->nameLabel.setColour (juce::Label::textColourId, row->selected ? Theme::Colours::white : Theme::Colours::textPrimary);
        if (sidebar.isTabActive)
            row->active = sidebar.isTabActive (row->itemId);
    }
    // Selects once more so that the new row of the shown tab is scrolled into view; the tab itself
    // stays the same.
    selectTab (currentTabIndex);
}

void DSPPanel::rebuildSidebarLater()
{
    // A drag ends inside the row's own mouseUp, and rebuilding there would delete the row while
    // its handler still runs. The message loop calls back once that has returned, and the weak
    // reference covers a window deleted in between.
    juce::WeakReference<DSPPanel> weak (this);
    juce::MessageManager::callAsync ([weak]
    {
        if (weak != nullptr)
            weak->rebuildSidebar();
    });
}

// Takes the old tab out of the content area and puts the new one in. Tabs are not rebuilt: the
// wrappers stay in tabs, so scroll position and widget state survive the change. An id out of
// range leaves the present tab shown, and selecting the shown tab again simply repeats the steps.
void DSPPanel::selectTab (int id)
{
    if (! juce::isPositiveAndBelow (id, numTabs))
        return;
    if (currentTab != nullptr)
    {
        contentArea.removeChildComponent (currentTab);
        // A hidden tab keeps no picture of itself (a few megabytes each).
        if (auto* wrapper = dynamic_cast<ScrollableTabWrapper*> (currentTab); wrapper != nullptr && wrapper->content != nullptr)
            wrapper->content->setCachedComponentImage (nullptr);
        currentTab = nullptr;
    }
    currentTabIndex = id;
    sidebar.selectedId = id;
    for (auto* row : sidebar.items)
    {
        row->selected = row->itemId == id;
        row->nameLabel.setColour (juce::Label::textColourId, row->selected ? Theme::Colours::white : Theme::Colours::textPrimary);
        row->repaint();
    }
    sidebar.scrollToSelectedRow();
    if (auto* tab = tabs[(size_t) id].get())
    {
        // The shown tab is kept as one opaque picture: a frame copies it (filling its bare
        // background) and redraws only what its widgets marked as changed (a fader moved, a meter
        // ticked, a curve recomputed).
        auto* control = dynamic_cast<DSPControl*> (tab->content);
        // The plug-in list is no DSPControl, so the cast gives null and it is shown without a
        // picture. setCachedComponentImage takes ownership of the object it is given.
        if (control != nullptr && control->isOpaque() && control->keepsPictureWhileShown)
            control->setCachedComponentImage (new TabPicture (*control, Theme::Colours::dspPanelBackground));
        contentArea.addAndMakeVisible (tab);
        tab->setBounds (contentArea.getLocalBounds());
        currentTab = tab;
    }
}

void DSPPanel::updateAllControlUI()
{
    for (auto* control : controls)
        if (control != nullptr)
            control->updateFromProcessor();
    // A state put in whole (an undo step, a device's profile, a remote state) may carry another
    // order of the chain: the rows follow it.
    if (chainOrder != nullptr && *chainOrder->getOrder() != shownOrder)
        rebuildSidebar();
    else if (sidebar.isTabActive)
        for (auto* row : sidebar.items)
        {
            // In the other branch rebuildSidebar has already set the dots. Here just the rows that
            // differ are repainted, so the sidebar's cached picture stays good for the rest.
            const bool on = sidebar.isTabActive (row->itemId);
            if (row->active != on)
            {
                row->active = on;
                row->repaint();
            }
        }
}

// before is the serialised state from ahead of the edit, and the state after it is taken here.
// Equal texts mean that nothing changed and leave the undo history alone.
void DSPPanel::recordDSPChange (const juce::String& before)
{
    if (bank == nullptr)
        return;
    auto after = DSPConfigManager::serializeToString (*bank);
    if (after == before)
        return;
    // Without a new transaction this change would join the previous one, and a single undo would
    // take back both. perform runs the action at once and takes ownership of it.
    undoManager.beginNewTransaction();
    juce::WeakReference<DSPPanel> weak (this);
    undoManager.perform (new DSPUndoAction (before, std::move (after), bank, [weak]
    {
        if (weak != nullptr)
            weak->updateAllControlUI();
    }));
}

bool DSPPanel::undoStep()
{
    // A snapshot carries the chain order: applying it refreshes the window, rows included.
    return undoManager.undo();
}

bool DSPPanel::redoStep()
{
    return undoManager.redo();
}

// Compares the modifiers exactly, so Command+Alt+Z is not taken for undo; Command means Ctrl
// outside macOS. The letter is lowered because key codes may arrive in upper case. The keys count
// as handled even when there is nothing left to undo.
bool DSPPanel::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers().withoutMouseButtons();
    const auto letter = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode());
    const auto command = juce::ModifierKeys (juce::ModifierKeys::commandModifier);
    const auto commandShift = juce::ModifierKeys (juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
    if (mods == command && letter == 'z')
    {
        undoStep();
        return true;
    }
    if ((mods == command && letter == 'y') || (mods == commandShift && letter == 'z'))
    {
        redoStep();
        return true;
    }
    return false;
}

void DSPPanel::setVisible (bool visible)
{
    if (visible)
    {
        // The constructor keeps the window off the desktop, so the first showing adds it. The
        // device list and the widgets are refreshed before it appears, as both may have changed
        // while it was hidden.
        if (! isOnDesktop())
            addToDesktop();
        sidebar.refreshDeviceList();
        updateAllControlUI();
    }
    juce::DocumentWindow::setVisible (visible);
}

bool DSPPanel::saveDspState()
{
    return bank != nullptr && dspConfig.saveConfig (*bank);
}

void DSPPanel::closeButtonPressed()
{
    // Closing hides the window and keeps it alive, with its tabs and undo history. The state is
    // written first, because globalFocusChanged writes nothing for a window that is not showing.
    saveDspState();
    savePluginConfig();
    setVisible (false);
}

// Focus loss, a change of the active window and the desktop's focus listener all lead to
// globalFocusChanged. focusInside lets it write once, however many of them report the same change.
void DSPPanel::focusLost (FocusChangeType)
{
    globalFocusChanged (juce::Component::getCurrentlyFocusedComponent());
}

void DSPPanel::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();
    if (isShowing() && ! isActiveWindow())
        globalFocusChanged (juce::Component::getCurrentlyFocusedComponent());
}

void DSPPanel::globalFocusChanged (juce::Component* focused)
{
    // The state is written once when focus leaves the window (X11 does not always report the
    // window's own focus loss, so every focus change is looked at).
    const bool inside = focused != nullptr && (focused == this || isParentOf (focused));
    // Writes on the step from inside to outside: moving from one fader to the next leaves
    // focusInside true and saves nothing. No focused component at all counts as outside.
    if (focusInside && ! inside && isShowing())
    {
        saveDspState();
        savePluginConfig();
    }
    focusInside = inside;
}

void DSPPanel::onDspStateChanged()
{
    updateAllControlUI();
}

void DSPPanel::onPassthroughChanged (bool on)
{
    // Kept in directOn as well, so that rebuildSidebar can dim rows made later. The switch is set
    // only when it differs, as the change may have started from it.
    sidebar.directOn = on;
    if (sidebar.directSwitch.isOn() != on)
        sidebar.directSwitch.setOn (on);
    for (auto* row : sidebar.items)
        if (row->dimmed != on)
        {
            row->dimmed = on;
            row->repaint();
        }
}

//==================================================================================================
// Sidebar actions

void DSPPanel::moveInChain (int from, int to)
{
    // Both positions must lie in 0 .. 16: the last slot, 17, can be neither moved nor displaced.
    if (chainOrder == nullptr || ! juce::isPositiveAndBelow (from, 17) || ! juce::isPositiveAndBelow (to, 17) || from == to)
        return;
    auto order = *chainOrder->getOrder();
    const int moved = order[(size_t) from];
    // Shifts the entries in between by one to close the hole. From 1 to 3, the order 0 1 2 3 4
    // becomes 0 2 3 1 4; from 3 to 1 it becomes 0 3 1 2 4. The second case works backwards, since
    // the ranges overlap and a forward move would overwrite entries not yet read.
    if (from < to)
        std::move (order.begin() + from + 1, order.begin() + to + 1, order.begin() + from);
    else
        std::move_backward (order.begin() + to, order.begin() + from, order.begin() + from + 1);
    order[(size_t) to] = moved;
    chainOrder->setOrder (order);
    rebuildSidebarLater();
}

void DSPPanel::resetChainOrder()
{
    if (chainOrder == nullptr)
        return;
    // Puts back the order alone; this method leaves the effects' settings and switches as they
    // are.
    chainOrder->setOrder (DSPChainOrder::defaultOrder());
    rebuildSidebarLater();
}

juce::String DSPPanel::currentDeviceId() const
{
    // Type and name together form the id, as the same name can occur under several device types.
    // The id is empty without an open device, and both callers test for that.
    if (auto* device = engine.getDeviceManager().getCurrentAudioDevice())
        return OutputDeviceProfileManager::makeDeviceId (device->getTypeName(), device->getName());
    return {};
}

void DSPPanel::saveDeviceDsp()
{
    const auto id = currentDeviceId();
    // Without an open device there is no profile to store, yet the general state below is still
    // saved.
    if (id.isNotEmpty() && bank != nullptr)
    {
        profiles.captureDsp (id, *bank);
        profiles.save();
    }
    saveDspState();
}

void DSPPanel::loadDeviceDsp()
{
    const auto id = currentDeviceId();
    if (id.isEmpty() || bank == nullptr)
        return;
    // When no profile could be applied, the general saved state is loaded in its place. The
    // widgets are refreshed in both cases.
    if (! profiles.applyDsp (id, *bank))
        dspConfig.loadConfig (*bank);
    updateAllControlUI();
}

//==================================================================================================
// Plug-ins

juce::File DSPPanel::getPluginConfigFile() const
{
    return HostedPluginList::defaultConfigFile();
}

juce::File DSPPanel::getPluginsDirectory() const
{
    return HostedPluginList::defaultFolders().pluginsDirectory;
}

bool DSPPanel::savePluginConfig()
{
    return savePluginList (engine.pluginManager);
}

// A failure is logged and returned but not shown, because this also runs on focus changes and
// while the window is being destroyed.
bool DSPPanel::savePluginList (PluginManager& plugins)
{
    juce::String error;
    if (HostedPluginList (plugins).save (HostedPluginList::defaultConfigFile(), error))
        return true;
    korvo::logLine ("[DSP] Plug-in list not saved: " + error);
    return false;
}

void DSPPanel::showWarning (const juce::String& title, const juce::String& message)
{
    // When set, warningSeam receives the message in place of the box, so the code can run without
    // a dialog.
    if (warningSeam)
        warningSeam (title, message);
    else
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
}

void DSPPanel::addExternalPlugin()
{
    // The choice arrives later, when the window may already be gone, hence the weak reference. An
    // empty File means that nothing was chosen.
    juce::WeakReference<DSPPanel> weak (this);
    auto done = [weak] (juce::File f)
    {
        if (weak != nullptr && f != juce::File())
            weak->addPluginFrom (f);
    };
    if (choosePluginSeam)
    {
        choosePluginSeam (std::move (done));
        return;
    }
    // A VST3 plug-in is a bundle folder: the dialog chooses it as one item rather than going into it.
    fileChooser = std::make_unique<korvo::platform::FileDialog> (TRANS ("SelectPluginFile"), juce::File(), "*.vst3");
    fileChooser->setChoosesBundles (true);
    // A cancelled dialog gives an empty array. Array's operator[] then returns a default File,
    // which done ignores.
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories
                                  | juce::FileBrowserComponent::canSelectFiles,
                              [done] (const juce::Array<juce::File>& chosen) { done (chosen[0]); });
}

// Copies the chosen bundle or file into the plug-in folder, adds it from there and opens its
// editor. Each way to fail has its own result and decides whether the copy stays; the file that
// was chosen is left as it was.
DSPPanel::PluginAddResult DSPPanel::addPluginFrom (const juce::File& bundle)
{
    // The dialog also lets plain folders through: one that is not a bundle can hold no plug-in
    // and may be large, so it is not copied.
    if (bundle.isDirectory() && ! bundle.hasFileExtension ("vst3"))
    {
        korvo::logLine ("[DSP] " + bundle.getFullPathName() + " is not a VST3 bundle: nothing added");
        return PluginAddResult::noPluginFound;
    }
    const auto folder = getPluginsDirectory();
    folder.createDirectory();
    const auto name = bundle.getFileNameWithoutExtension(), extension = bundle.getFileExtension();
    auto destination = folder.getChildFile (name + extension);
    // Takes the first free name, so that a plug-in already there is not overwritten: with Foo.vst3
    // present the copy becomes Foo (2).vst3, and the next one Foo (3).vst3.
    for (int n = 2; destination.exists(); ++n)
        destination = folder.getChildFile (name + " (" + juce::String (n) + ")" + extension);
    // Checked copies: a library cut short by a full disk must not be taken for the plug-in.
    juce::String copyError;
    bool copied = bundle.isDirectory() ? SkinImport::copyTree (bundle, destination)
                                       : korvo::safeio::copyFile (bundle, destination, copyError);
    // A bundle's library carries the bundle's name: a numbered copy renames it to match.
    if (copied && bundle.isDirectory() && destination.getFileNameWithoutExtension() != name)
        for (auto& library : destination.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, name + ".so"))
            copied = copied && library.moveFileTo (library.getSiblingFile (destination.getFileNameWithoutExtension() + ".so"));
    // Also reached when a library could not be renamed, as that clears copied too. What was copied
    // so far is removed, so that no half-finished plug-in is left in the folder.
    if (! copied)
    {
        korvo::logLine ("[DSP] Plug-in " + bundle.getFullPathName() + " could not be copied to " + destination.getFullPathName() + " " + copyError);
        destination.deleteRecursively();
        showWarning (TRANS ("CopyFailed"), TRANS ("FailedCopyPluginToAppData"));
        return PluginAddResult::copyFailed;
    }

    const auto setup = engine.getDeviceManager().getAudioDeviceSetup();
    // Separates the two failures below: nothing recognised in the bundle, or a plug-in that was
    // found but did not load.
    bool foundType = false;
    juce::String error;
    const int index = HostedPluginList (engine.pluginManager).addBundle (destination, setup.sampleRate, setup.bufferSize, foundType, error);
    if (index < 0)
    {
        korvo::logLine ("[DSP] Plug-in " + destination.getFullPathName() + " not added: " + error);
        if (! foundType)
            return PluginAddResult::noPluginFound; // the copy stays, as a scan would find it
        // The copy would otherwise stay in the folder although the user is told that loading
        // failed.
        destination.deleteRecursively();
        showWarning (TRANS ("PluginLoadFailed"), error.isNotEmpty() ? error : TRANS ("FailedLoadSelectedPlugin"));
        return PluginAddResult::loadFailed;
    }

    openPluginEditor (index);
    if (pluginListControl != nullptr)
        pluginListControl->refresh();
    // Saved at once, so the new entry does not depend on a later close or focus change. The
    // listener is told last, when both the shown list and the saved one have been brought up to
    // date.
    savePluginConfig();
    if (onPluginsChanged)
        onPluginsChanged();
    return PluginAddResult::added;
}
