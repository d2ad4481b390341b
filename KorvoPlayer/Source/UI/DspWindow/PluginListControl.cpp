/*
 * Shows one row of controls per usable entry of the manager's list and turns clicks on them into
 * changes of that list. refresh() destroys the rows and builds them anew; each row and its
 * callbacks keep the list position they were built with, so a rebuild has to follow when entries
 * are added or removed. A switch goes through entrySwitched and a delete through deleteEntry, and
 * both look the entry up again by position. Work for the owner leaves through the std::function
 * hooks, which are tested before each call because they may be empty.
 */
#include "UI/DspWindow/PluginListControl.h"
#include "UI/DspWindow/PluginEditorWindow.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

PluginListControl::AddPluginButton::AddPluginButton() : juce::Button ("Add Plugin (.vst3)")
{
    setButtonText ("Add Plugin (.vst3)");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    icon = SvgIcons::createPluginIcon (20.0f, Theme::Colours::panelWarmBrown);
}

void PluginListControl::AddPluginButton::paintButton (juce::Graphics& g, bool over, bool down)
{
    using namespace Theme::Colours;
    const int w = getWidth(), h = getHeight();
    g.setColour (down ? panelWarmSand : (over ? panelWarmCream : panelWarmBeige));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 8.0f);

    auto textArea = getLocalBounds();
    if (icon != nullptr)
    {
        // The icon gets a square slot as wide as the button is high. At 300 x 44, s is 44, the
        // icon box is 24 x 24 at (10, 10) and the text starts at x = 48.
        const int s = juce::jmin (w, h);
        icon->drawWithin (g, juce::Rectangle<float> (10.0f, 10.0f, (float) juce::jmax (s - 20, 0), (float) juce::jmax (h - 20, 0)),
                          juce::RectanglePlacement::centred, 1.0f);
        const int x = s + juce::jmin (w - s, 4);
        textArea = { x, 0, w - x, h };
    }
    g.setColour (panelWarmBrown);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 15.0f));
    g.drawText (getButtonText(), textArea, juce::Justification::centredLeft, true);
}

namespace pluginlist_detail
{
// The row's "X": its own colours on a transparent ground, whatever the window's look-and-feel.
class DeleteButton : public juce::TextButton
{
public:
    DeleteButton() : juce::TextButton ("X") {}
    void paintButton (juce::Graphics& g, bool over, bool down) override
    {
        g.fillAll (findColour (buttonColourId));
        if (over || down)
        {
            g.setColour (findColour (textColourOffId).withAlpha (down ? 0.25f : 0.15f));
            g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
        }
        g.setColour (findColour (textColourOffId));
        g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 15.0f));
        g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
    }
};
} // namespace pluginlist_detail

//==================================================================================================

PluginListControl::PluginListControl (PluginManager& m) : manager (&m)
{
    addPluginButton.onClick = [this]
    {
        if (onAddPlugin)
            onAddPlugin();
    };
    addAndMakeVisible (addPluginButton);
    refresh();
}

PluginListControl::~PluginListControl()
{
    // Detaches this listener while the labels still exist; the rows are destroyed only after this
    // body has run.
    for (auto& row : rows)
        row->nameLabel.removeMouseListener (this);
}

PluginManager::LoadedPlugin* PluginListControl::entryAt (int index) const
{
    // A row can hold a position that no longer exists, so both ends of the range are checked. The
    // slot itself may hold null too, which callers must expect.
    if (manager == nullptr || ! juce::isPositiveAndBelow (index, (int) manager->plugins.size()))
        return nullptr;
    return manager->plugins[(size_t) index].get();
}

void PluginListControl::refresh()
{
    for (auto& row : rows)
    {
        row->nameLabel.removeMouseListener (this);
        removeChildComponent (&row->nameLabel);
        removeChildComponent (&row->enableSwitch);
        removeChildComponent (row->deleteButton.get());
    }
    // Destroys the buttons and switches together with their callbacks, so refresh() must not run
    // directly from a row's own callback; deleteEntry posts it instead.
    rows.clear();

    for (int i = 0; manager != nullptr && i < (int) manager->plugins.size(); ++i)
    {
        const auto* entry = manager->plugins[(size_t) i].get();
        // A null entry gets no row but still uses up its position: for {A, null, C} the second row
        // has index 2, not 1.
        if (entry == nullptr)
            continue;
        auto row = std::make_unique<Row>();
        row->index = i;

        row->nameLabel.setText (entry->name, juce::dontSendNotification);
        row->nameLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 17.0f));
        row->nameLabel.setColour (juce::Label::textColourId, Theme::Colours::textPrimary);
        // The flag also delivers events from components nested in the label, which is why
        // mouseDoubleClick tests isParentOf as well.
        row->nameLabel.addMouseListener (this, true);

        row->enableSwitch.onColour = Theme::Colours::accent;
        // Done before onToggle is assigned, so showing the initial state cannot reach
        // entrySwitched.
        if (row->enableSwitch.isOn() != entry->enabled.load())
            row->enableSwitch.setOn (entry->enabled.load());
        row->enableSwitch.onToggle = [this, i] (bool on) { entrySwitched (i, on); };

        row->deleteButton = std::make_unique<pluginlist_detail::DeleteButton>();
        row->deleteButton->setColour (juce::TextButton::buttonColourId, Theme::Colours::transparent);
        row->deleteButton->setColour (juce::TextButton::textColourOffId, juce::Colour (0xFFF08080u));
        row->deleteButton->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        row->deleteButton->onClick = [this, i] { deleteEntry (i); };

        addAndMakeVisible (row->nameLabel);
        addAndMakeVisible (row->enableSwitch);
        addAndMakeVisible (*row->deleteButton);
        // The parent keeps plain pointers to these controls; holding each row by unique_ptr keeps
        // their addresses fixed while the vector grows.
        rows.push_back (std::move (row));
    }
    addPluginButton.toFront (false);
    // A rebuild does not change this component's size, so the new rows are placed by an explicit
    // call.
    resized();
}

void PluginListControl::resized()
{
    const int innerW = juce::jmax (getWidth() - 32, 0);
    int left = juce::jmax (getHeight() - 32, 0);
    int y = 16;
    // Cuts a strip off the top and clips it to the space left. At height 100 there are 68 px: the
    // button takes 44 and the gap 8, the first row gets the last 16 at y = 68, and later rows get
    // height 0.
    auto take = [&y, &left] (int wanted)
    {
        const int h = juce::jmin (left, wanted);
        const int top = y;
        y += h;
        left -= h;
        return std::pair<int, int> (top, h);
    };

    const auto [buttonY, buttonH] = take (44);
    addPluginButton.setBounds (16, buttonY, innerW, buttonH);
    take (8);
    for (auto& row : rows)
    {
        const auto [rowY, rowH] = take (44);
        take (4);
        const int right = 16 + innerW;
        // Both controls keep their size and are centred in the strip: in a 44 px row the button
        // sits 8 px down and the switch 10. The label ends 8 px before the switch.
        row->deleteButton->setBounds (right - 28, rowY + (rowH - 28) / 2, 28, 28);
        row->enableSwitch.setBounds (right - 28 - 48, rowY + (rowH - 24) / 2, 48, 24);
        row->nameLabel.setBounds (16, rowY, juce::jmax (0, innerW - 28 - 48 - 8), rowH);
    }
}

void PluginListControl::mouseDoubleClick (const juce::MouseEvent& e)
{
    for (auto& row : rows)
        if (e.eventComponent == &row->nameLabel || row->nameLabel.isParentOf (e.eventComponent))
        {
            if (onOpenEditor)
                onOpenEditor (row->index);
            return;
        }
}

// With switchEntry set, the hook does the switching and this method only reacts to its answer;
// without it the flag is stored here. After a refusal the switch is set back from the entry's flag
// and no editor is opened.
void PluginListControl::entrySwitched (int index, bool on)
{
    auto* entry = entryAt (index);
    if (entry != nullptr)
    {
        juce::String error;
        if (switchEntry && ! switchEntry (index, on, error))
        {
            // The plug-in could not be loaded: the switch shows that it is off.
            for (auto& row : rows)
                if (row->index == index && row->enableSwitch.isOn() != entry->enabled.load())
                    row->enableSwitch.setOn (entry->enabled.load());
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("PluginLoadFailed"),
                                                    error.isNotEmpty() ? error : TRANS ("FailedLoadSelectedPlugin"));
            if (onPluginListChanged)
                onPluginListChanged();
            return;
        }
        if (! switchEntry)
            entry->enabled.store (on);
    }
    if (on)
    {
        if (onOpenEditor)
            onOpenEditor (index);
    }
    else if (entry != nullptr && entry->instance != nullptr)
    {
        PluginEditorWindow::closeFor (entry->instance.get());
    }
    if (onPluginListChanged)
        onPluginListChanged();
}

void PluginListControl::deleteEntry (int index)
{
    auto* entry = entryAt (index);
    if (entry == nullptr)
        return;
    if (entry->enabled.load())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("CannotDelete"),
                                                TRANS ("DisablePluginBeforeDelete"));
        return;
    }
    // An editor opened by a double-click may still show the instance: it goes first.
    if (entry->instance != nullptr)
        PluginEditorWindow::closeFor (entry->instance.get());
    // The manager is not null here, because entryAt returned an entry. That entry is not used
    // after this call, which may free it.
    manager->removePlugin (index);

    // The button that called this belongs to a row the rebuild deletes.
    juce::WeakReference<PluginListControl> weak (this);
    // Runs on a later pass of the message loop, after the click has unwound. The weak reference
    // turns null if this control is deleted in the meantime.
    juce::MessageManager::callAsync ([weak]
    {
        if (weak != nullptr)
            weak->refresh();
        // Called after the rebuild, so the owner finds rows that match the changed list.
        if (weak != nullptr && weak->onPluginListChanged)
            weak->onPluginListChanged();
    });
}
