/*
 * Turns a JSON property schema and a JSON set of stored values into native controls, and reports
 * edits back as a key with a JSON value. rebuildPropertiesSection() makes the controls, keeps them
 * in owned arrays and lists them in propertyRows; layoutPropertiesPanel() walks that list on each
 * layout to place them. Edits leave through callOwner() in two steps, a property change and then a
 * commit, so a drag can send many changes and one commit. Handlers may fire after a rebuild has
 * deleted their controls, so they hold SafePointers and find a colour item again through its
 * button.
 */
#include "UI/Theme/Theme.h"
#include "UI/WallpaperStyleWindow.h"
#include "Utils/SafeFileIO.h"

// The properties column: native controls made from the page's property schema.

namespace wpprops_detail
{
// Empty text and text that does not parse both give a void var. Callers need no error path: they
// test the result with isObject(), and a void var has no properties to find.
juce::var parseOrVoid (const juce::String& text)
{
    juce::var v;
    juce::String error;
    if (text.isNotEmpty() && korvo::safeio::parseJson (text, v, error, 32))
        return v;
    return {};
}

// Quotes and escapes come from JUCE's JSON writer, so a text holding a quote or a backslash still
// forms one valid JSON value. The second argument keeps the result on one line.
juce::String jsonString (const juce::String& s)
{
    return juce::JSON::toString (juce::var (s), true);
}

// Counts the digits after the point once the trailing zeros are gone. 0.25 is written "0.250000",
// cut to "0.25" and gives 4 - 1 - 1 = 2. A step of 5 is written "5.00000", cut to "5." and gives
// 0.
int decimalsOf (double step)
{
    // Six significant digits of the step, however small it is (six decimals showed 0 for a step
    // below a millionth). Past a double's precision more decimals say nothing.
    constexpr int mostDecimals = 15;
    // The first test is negated so that a NaN, which fails every ordered comparison, is caught
    // along with zero and negative steps. Infinity needs the second test.
    if (! (step > 0.0) || ! std::isfinite (step))
        return 0;
    if (step < std::pow (10.0, -mostDecimals))
        return mostDecimals;
    auto t = juce::String::toDecimalStringWithSignificantFigures (step, 6);
    // Without this return the loop below would eat the zeros of a whole number, shrinking "100000"
    // to "1".
    if (! t.containsChar ('.'))
        return 0;
    while (t.endsWithChar ('0'))
        t = t.dropLastCharacters (1);
    return juce::jmax (0, t.length() - 1 - t.indexOfChar ('.'));
}

// The height a label needs for all of its text at this width, wrapped as it draws a text of
// several lines.
int heightForAllOf (const juce::Label& label, int width)
{
    // A label draws its text inside its border, so the border comes off the width before wrapping
    // and goes back onto the height afterwards. The wrap width stays at 1 or more even when the
    // column is narrower than the border, and the height is rounded up so that a fraction of a
    // pixel does not clip the last line.
    const auto border = label.getBorderSize();
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (label.getFont(), label.getText(), 0.0f, 0.0f, (float) juce::jmax (1, width - border.getLeftAndRight()),
                             juce::Justification::topLeft);
    return (int) std::ceil (glyphs.getBoundingBox (0, -1, false).getHeight()) + border.getTopAndBottom();
}

// The array owns the new label. The returned pointer is for wiring and layout, and is valid until
// that array is cleared.
juce::Label* makeLabel (juce::OwnedArray<juce::Label>& owned, const juce::String& text, juce::Colour colour)
{
    auto* l = owned.add (new juce::Label());
    l->setText (text, juce::dontSendNotification);
    l->setFont (juce::Font (12.0f));
    l->setJustificationType (juce::Justification::centredLeft);
    l->setColour (juce::Label::textColourId, colour);
    return l;
}

// What a label shows of a text from the page.
juce::String shownText (const juce::var& v)
{
    // The cut keeps a very long text from the page out of the label's layout. A void var turns
    // into an empty string, which callers read as "nothing given".
    return v.toString().substring (0, WallpaperStyleWindow::ContentComponent::textShownAtMost);
}
} // namespace wpprops_detail

using namespace wpprops_detail;

// Bad or empty JSON is not an error here. An unusable schema gives no groups and ends with the
// notice; unusable values count as nothing stored, so the controls show their defaults.
void WallpaperStyleWindow::ContentComponent::rebuildPropertiesSection (const juce::String& schemaJson, const juce::String& valuesJson)
{
    // 1. Everything of the last schema goes, and the new controls are made, while the panel is
    // hidden: a control removed or added while it shows costs a round trip to the display server.
    propertiesPanel.setVisible (false);
    // The rows go first because they hold raw pointers to controls that the arrays below delete.
    // The reset button and the notice are members of the content, not entries of those arrays, so
    // they survive the clearing.
    propertyRows.clear();
    propItems.clear();
    propLabels.clear();
    propSliders.clear();
    propToggles.clear();
    propButtons.clear();
    propCombos.clear();

    // 2-3. The groups: "groups" as given, else the flat "items" grouped by their "group".
    const auto schema = parseOrVoid (schemaJson);
    auto values = parseOrVoid (valuesJson);
    // The item loop calls values.getDynamicObject() without a check, so an object has to be here
    // whatever was passed in. An array has no DynamicObject and is replaced too.
    if (! values.isObject() || values.isArray())
        values = juce::var (new juce::DynamicObject());
    juce::Array<juce::var> groups;
    if (schema.isObject() && ! schema.isArray())
    {
        // A "groups" list wins even when it is empty, and "items" is then not read. Groups built
        // from "items" get the same "title" and "items" properties, so the control loop handles a
        // single form.
        if (const auto* list = schema["groups"].getArray())
        {
            groups.addArray (*list);
        }
        else if (const auto* items = schema["items"].getArray())
        {
            juce::StringArray names;
            juce::Array<juce::Array<juce::var>> members;
            for (const auto& item : *items)
            {
                const auto name = item["group"].toString();
                // Groups keep the order in which their names first turn up: items of A, B, A make
                // A with two members, then B with one. Items without a "group" share an untitled
                // group, which spends no entry. That is why the bound below is tested with > and
                // not >=: with a bound of N, N titled groups and the untitled one still fit.
                int at = names.indexOf (name);
                // Each titled group takes an entry: one past the bound would not be shown.
                if (at < 0 && names.size() > entriesAtMost)
                    continue;
                if (at < 0)
                {
                    names.add (name);
                    members.add ({});
                    at = names.size() - 1;
                }
                members.getReference (at).add (item);
            }
            for (int i = 0; i < names.size(); ++i)
            {
                auto* g = new juce::DynamicObject();
                g->setProperty ("title", names[i]);
                g->setProperty ("items", members[i]);
                groups.add (juce::var (g));
            }
        }
    }

    juce::Component::SafePointer<ContentComponent> self (this);
    // Copies of these closures live in the controls' handlers, hence the SafePointer. The window's
    // callback is tested as well, because calling an empty std::function throws.
    const auto commit = [self]
    {
        if (self != nullptr)
            self->callOwner ([] (WallpaperStyleWindow& w) { if (w.onPropertiesCommit) w.onPropertiesCommit(); });
    };
    // The inner lambda may capture key and valueJson by reference because callOwner() runs it
    // before returning.
    const auto change = [self] (const juce::String& key, const juce::String& valueJson)
    {
        if (self != nullptr)
            self->callOwner ([&] (WallpaperStyleWindow& w) { if (w.onPropertyChanged) w.onPropertyChanged (key, valueJson); });
    };

    // 4. The controls.
    bool shown = false;
    // Titles and keyed items of all groups draw on this one budget. With a bound of 3, a title and
    // two items use it up; a third item ends the inner loop, and the next group ends the outer
    // one.
    int entriesLeft = entriesAtMost;
    for (const auto& group : groups)
    {
        if (entriesLeft <= 0)
            break;
        const auto title = shownText (group["title"]);
        if (title.isNotEmpty())
        {
            --entriesLeft;
            propertyRows.push_back ({ RowKind::groupTitle, makeLabel (propLabels, title, Theme::Colours::dialogTextSecondary), nullptr });
        }
        const auto* items = group["items"].getArray();
        if (items == nullptr)
            continue;
        for (const auto& it : *items)
        {
            const auto key = it["key"].toString();
            const auto type = it["type"].toString();
            // The Identifier made below must not be empty. A non-empty key also proves that the
            // entry is an object, since a property read from a plain value is void; the slider
            // branch relies on that when it uses getDynamicObject() unchecked.
            if (key.isEmpty())
                continue;
            if (entriesLeft-- <= 0)
                break;
            auto caption = shownText (it["label"]);
            if (caption.isEmpty())
                caption = shownText (key);
            // Set by items and not by titles, so a schema whose groups are all empty still gets
            // the notice.
            shown = true;
            const juce::Identifier id (key);
            const bool hasValue = values.getDynamicObject()->hasProperty (id);
            const auto def = it.getDynamicObject() != nullptr ? it["def"] : juce::var();
            // Presence is asked of the object rather than judged from the value, so a default of 0
            // or false counts as given.
            const bool hasDef = it.getDynamicObject() != nullptr && it.getDynamicObject()->hasProperty ("def");
            const auto current = hasValue ? values[id] : def;

            if (type == "toggle")
            {
                auto* item = propItems.add (new PropItem { key, type });
                auto* toggle = propToggles.add (new ToggleSwitch());
                toggle->setSize (48, 24);
                toggle->onColour = Theme::Colours::toggleOn;
                toggle->offColour = Theme::Colours::dialogTextSecondary;
                // With neither a stored value nor a default the switch starts off. The state is
                // set before onToggle is assigned, so setOn() has no handler to call while the
                // panel is being built.
                toggle->setOn (hasValue || hasDef ? (bool) current : false);
                toggle->startToggleAnimation();
                item->toggle = toggle;
                item->caption = makeLabel (propLabels, caption, Theme::Colours::dialogTextPrimary);
                toggle->onToggle = [change, commit, key] (bool on)
                {
                    change (key, on ? "true" : "false");
                    commit();
                };
                propertyRows.push_back ({ RowKind::toggle, toggle, item->caption });
            }
            else if (type == "slider")
            {
                auto* item = propItems.add (new PropItem { key, type });
                item->unit = shownText (it["unit"]);
                item->caption = makeLabel (propLabels, caption, Theme::Colours::dialogTextPrimary);
                propertyRows.push_back ({ RowKind::caption, item->caption, nullptr });
                double min = it.getDynamicObject()->hasProperty ("min") ? (double) it["min"] : 0.0;
                double max = it.getDynamicObject()->hasProperty ("max") ? (double) it["max"] : 1.0;
                // The order matters: each repair feeds the next. A min and max of 5 give a max of
                // 6, and with no step in the schema the step becomes (6 - 5) / 100 = 0.01. A step
                // of zero, below zero or NaN falls back to the same hundredth of the range.
                if (! std::isfinite (min)) min = 0.0;
                if (! std::isfinite (max)) max = min + 1.0;
                if (min >= max)
                    max = min + 1.0;
                double step = it.getDynamicObject()->hasProperty ("step") ? (double) it["step"] : (max - min) / 100.0;
                if (! (step > 0.0) || ! std::isfinite (step))
                    step = (max - min) / 100.0;
                auto* slider = propSliders.add (new juce::Slider());
                slider->setSliderStyle (juce::Slider::LinearHorizontal);
                slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 74, 20);
                // The wheel scrolls the panel: a slider that took it would change under the pointer.
                slider->setScrollWheelEnabled (false);
                slider->setRange (min, max, step);
                // The value box shows as many decimals as the step has, so a step of 0.25 shows
                // two.
                slider->setNumDecimalPlacesToDisplay (decimalsOf (step));
                if (item->unit.isNotEmpty())
                    slider->setTextValueSuffix (item->unit);
                // The stored value wins over the default, and the default over min. A value
                // outside the range is pulled to the nearer end by the slider.
                double v = hasValue ? (double) current : hasDef ? (double) def : min;
                if (! std::isfinite (v))
                    v = min;
                slider->setValue (v, juce::dontSendNotification);
                slider->setColour (juce::Slider::backgroundColourId, Theme::Colours::dialogInputBg);
                slider->setColour (juce::Slider::trackColourId, Theme::Colours::accentPink);
                slider->setColour (juce::Slider::thumbColourId, Theme::Colours::accentPink);
                slider->setColour (juce::Slider::textBoxTextColourId, Theme::Colours::dialogTextPrimary);
                item->slider = slider;
                juce::Component::SafePointer<juce::Slider> safe (slider);
                // Typing a number involves no drag, so it sends the change and the commit
                // together. While the mouse button is down the changes go out alone, and onDragEnd
                // below adds the commit.
                slider->onValueChange = [change, commit, key, safe]
                {
                    if (safe == nullptr)
                        return;
                    change (key, juce::String (safe->getValue(), 4));
                    // A drag is written once, when it ends.
                    if (! safe->isMouseButtonDown())
                        commit();
                };
                slider->onDragEnd = [commit, safe] { if (safe != nullptr) commit(); };
                propertyRows.push_back ({ RowKind::slider, slider, nullptr });
            }
            else if (type == "color")
            {
                auto* item = propItems.add (new PropItem { key, type });
                item->def = def.toString();
                item->value = hasValue ? current.toString() : item->def;
                item->caption = makeLabel (propLabels, caption, Theme::Colours::dialogTextPrimary);
                propertyRows.push_back ({ RowKind::caption, item->caption, nullptr });
                auto* button = propButtons.add (new juce::TextButton());
                WallpaperColours::refreshLyricsColorButton (*button, item->value);
                item->colourButton = button;
                juce::Component::SafePointer<juce::TextButton> safeButton (button);
                // The click does not keep a pointer to the item, which a rebuild would leave
                // dangling. It holds the button through a SafePointer and searches the current
                // items for it.
                button->onClick = [self, safeButton]
                {
                    if (self == nullptr || safeButton == nullptr)
                        return;
                    for (auto* p : self->propItems)
                        if (p->colourButton == safeButton.getComponent())
                            self->openPropColorPicker (*p);
                };
                // An empty value stands for the automatic colour, a state offered just to items
                // without a default. The Auto button is enabled while a colour is set, as there is
                // nothing to undo otherwise.
                if (item->def.isEmpty())
                {
                    auto* autoButton = propButtons.add (new juce::TextButton (TRANS ("Auto")));
                    autoButton->setColour (juce::TextButton::buttonColourId, Theme::Colours::dialogInputBg);
                    autoButton->setColour (juce::TextButton::textColourOffId, Theme::Colours::dialogTextSecondary);
                    autoButton->setEnabled (item->value.isNotEmpty());
                    item->autoButton = autoButton;
                    autoButton->onClick = [self, safeButton]
                    {
                        if (self == nullptr || safeButton == nullptr)
                            return;
                        for (auto* p : self->propItems)
                            if (p->colourButton == safeButton.getComponent() && p->value.isNotEmpty())
                                self->setPropAuto (*p);
                    };
                }
                propertyRows.push_back ({ RowKind::colour, button, item->autoButton });
            }
            else if (type == "select")
            {
                auto* item = propItems.add (new PropItem { key, type });
                item->caption = makeLabel (propLabels, caption, Theme::Colours::dialogTextPrimary);
                propertyRows.push_back ({ RowKind::caption, item->caption, nullptr });
                const auto currentText = current.toString();
                auto* combo = propCombos.add (new juce::ComboBox());
                combo->setColour (juce::ComboBox::backgroundColourId, Theme::Colours::dialogInputBg);
                combo->setColour (juce::ComboBox::textColourId, Theme::Colours::dialogTextPrimary);
                combo->setColour (juce::ComboBox::outlineColourId, Theme::Colours::dialogBorder);
                combo->setColour (juce::ComboBox::arrowColourId, Theme::Colours::dialogTextSecondary);
                // The first option is taken when no value matches; when several match, the last
                // one wins. The comparison is on text, so a stored number 2 matches an option "2".
                int selected = 1;
                if (const auto* options = it["options"].getArray())
                    for (int i = 0; i < juce::jmin (options->size(), optionsAtMost); ++i)
                    {
                        const auto& o = options->getReference (i);
                        const auto value = o["value"].toString();
                        // A missing label shows the value; an empty one hides the entry.
                        const auto* obj = o.getDynamicObject();
                        const auto label = shownText (obj != nullptr && obj->hasProperty ("label") ? o["label"] : o["value"]);
                        if (label.isNotEmpty())
                            combo->addItem (label, i + 1);
                        // Hidden entries are added too, which keeps the rule index = id - 1. If
                        // the second of three options has an empty label, the box holds ids 1 and
                        // 3, and picking the last reads optionValues[2]. Ids start at 1 because a
                        // ComboBox uses 0 for "nothing selected".
                        item->optionValues.add (value);
                        if (value == currentText)
                            selected = i + 1;
                    }
                combo->setSelectedId (selected, juce::dontSendNotification);
                item->combo = combo;
                juce::Component::SafePointer<juce::ComboBox> safe (combo);
                // The handler gets its own copy of the values and so does not depend on the
                // PropItem.
                const auto optionValues = item->optionValues;
                combo->onChange = [change, commit, key, safe, optionValues]
                {
                    if (safe == nullptr)
                        return;
                    const int sel = safe->getSelectedId();
                    if (sel < 1 || sel > optionValues.size())
                        return;
                    change (key, jsonString (optionValues[sel - 1]));
                    commit();
                };
                propertyRows.push_back ({ RowKind::select, combo, nullptr });
            }
            else if (type == "string")
            {
                // A string property is for display: it gets no handler, and the text at the right
                // is the schema's default.
                auto* item = propItems.add (new PropItem { key, type });
                item->caption = makeLabel (propLabels, caption, Theme::Colours::dialogTextSecondary);
                item->valueLabel = makeLabel (propLabels, shownText (def), Theme::Colours::dialogTextPrimary);
                item->valueLabel->setJustificationType (juce::Justification::centredRight);
                propertyRows.push_back ({ RowKind::text, item->caption, item->valueLabel });
            }
        }
    }

    // 5. The reset button, or the notice when nothing could be tuned.
    if (shown)
    {
        // The member control that is left out gets no row, so it has to be hidden here or it would
        // stay on screen at its old bounds.
        propertiesNoticeLabel.setVisible (false);
        propertiesResetButton.setVisible (true);
        propertyRows.push_back ({ RowKind::reset, &propertiesResetButton, nullptr });
    }
    else
    {
        propertiesNoticeLabel.setText (TRANS ("NoTunableProperties") + "\n" + TRANS ("NoTunablePropertiesTip"), juce::dontSendNotification);
        propertiesNoticeLabel.setVisible (true);
        propertiesResetButton.setVisible (false);
        propertyRows.push_back ({ RowKind::notice, &propertiesNoticeLabel, nullptr });
    }
    // The new controls have no parent yet. The reset button and the notice were added to the panel
    // by initialise() and are skipped.
    for (const auto& row : propertyRows)
        for (auto* c : { row.first, row.second })
            if (c != nullptr && c->getParentComponent() != &propertiesPanel)
                propertiesPanel.addAndMakeVisible (c);
    // The panel comes back whatever the base layer is, because the viewport around it decides
    // whether it is seen. The call below sets that viewport's visibility and ends in resized(),
    // which gives the new rows their bounds when the viewport is shown.
    propertiesPanel.setVisible (true);

    // 6.
    updateVisibilityForType();
}

// A is the width left beside the configuration column, not the panel's own width. The column
// formula has to stay the same as in resized(), which sizes the viewport: an A of 680 gives 226 in
// both.
void WallpaperStyleWindow::ContentComponent::layoutPropertiesPanel (int A)
{
    const int column = juce::jlimit (120, 300, A / 3);
    const int sb = propertiesViewport.getScrollBarThickness();
    // Room for the scroll bar is kept whether it shows or not, so the controls do not shift when
    // it appears. M is L without a margin of 12 at each side.
    const int L = juce::jmax (column - sb, 50), M = L - 24, Lp = column - sb;
    propertiesTitleLabel.setBounds (12, 12, M, 22);
    int y = 44;
    for (const auto& row : propertyRows)
    {
        // Each case moves y on by the row's height and the gap under it. A caption takes 20 and
        // the slider under it 34, so a captioned slider needs 54.
        switch (row.kind)
        {
            case RowKind::groupTitle: row.first->setBounds (12, y, M, 20); y += 26; break;
            case RowKind::caption: row.first->setBounds (12, y, M, 18); y += 20; break;
            case RowKind::toggle:
                row.first->setBounds (12, y + 2, 48, 24);
                if (row.second != nullptr)
                    row.second->setBounds (68, y, Lp < 101 ? 20 : Lp - 80, 26);
                y += 30;
                break;
            case RowKind::slider:
            case RowKind::select: row.first->setBounds (12, y, M, 26); y += 34; break;
            case RowKind::colour:
                // Both widths follow from the right margin of 12. With L = 200, M is 176: the
                // colour button spans 12 to 132 and the Auto button 136 to 188, a gap of 4.
                row.first->setBounds (12, y, row.second != nullptr ? M - 56 : M, 26);
                if (row.second != nullptr)
                    row.second->setBounds (L - 64, y, 52, 26);
                y += 34;
                break;
            case RowKind::text:
            {
                // The caption gets a third of the width, at most 150, and the value the rest. With
                // L = 200, C is 66, so the value starts at 86, is 102 wide and ends at 188. The
                // floor of 20 keeps the width from going negative in a narrow column.
                const int C = juce::jmin (L / 3, 150);
                row.first->setBounds (12, y, C, 20);
                if (row.second != nullptr)
                    row.second->setBounds (C + 20, y, M - C < 29 ? 20 : M - C - 8, 20);
                y += 24;
                break;
            }
            case RowKind::notice:
            {
                // Two lines' height cut the tip off in a narrow column and in longer languages.
                const int h = juce::jmax (40, wpprops_detail::heightForAllOf (propertiesNoticeLabel, M));
                row.first->setBounds (12, y, M, h);
                y += h + 4;
                break;
            }
            case RowKind::reset: row.first->setBounds (12, y, 120, 26); y += 26; break;
        }
    }
    const int total = y + 12;
    propertiesPanel.setSize (L, juce::jmax (total, 60));
}

void WallpaperStyleWindow::ContentComponent::setPropAuto (PropItem& item)
{
    if (item.colourButton != nullptr)
        WallpaperColours::refreshLyricsColorButton (*item.colourButton, {});
    item.value = {};
    if (item.autoButton != nullptr)
        item.autoButton->setEnabled (false);
    // The key is copied because the owner's callbacks may lead to a rebuild that deletes the item.
    // The item's own state is already final by now, and nothing reads it after the first call.
    const auto key = item.key;
    callOwner ([&key] (WallpaperStyleWindow& w) { if (w.onPropertyChanged) w.onPropertyChanged (key, "\"\""); });
    callOwner ([] (WallpaperStyleWindow& w) { if (w.onPropertiesCommit) w.onPropertiesCommit(); });
}

void WallpaperStyleWindow::ContentComponent::openPropColorPicker (PropItem& item)
{
    if (item.colourButton == nullptr)
        return;
    // The selector needs a real colour to open on, so an automatic item starts at white. The
    // item's value stays empty until a colour is picked.
    const auto start = WallpaperColours::colourFromHex6 (item.value.isEmpty() ? juce::String ("#ffffff") : item.value);
    auto selector = std::make_unique<WallpaperColours::LyricsColourSelector> (start);
    juce::Component::SafePointer<ContentComponent> self (this);
    juce::Component::SafePointer<juce::TextButton> button (item.colourButton);
    // The item is found again through its button on each colour: a rebuild underneath the open
    // dialog leaves it nothing to touch.
    const auto find = [self, button]() -> PropItem*
    {
        if (self == nullptr || button == nullptr)
            return nullptr;
        for (auto* p : self->propItems)
            if (p->colourButton == button.getComponent())
                return p;
        return nullptr;
    };
    // A result from find() proves that both the content and the button are alive. Picking a colour
    // ends the automatic state, so the Auto button is enabled, and each colour is committed at
    // once because no end of a drag is reported here.
    selector->onColour = [self, find] (juce::Colour colour)
    {
        auto* p = find();
        if (p == nullptr)
            return;
        const auto text = "#" + WallpaperColours::colourToHex6 (colour);
        WallpaperColours::refreshLyricsColorButton (*p->colourButton, text);
        p->value = text;
        if (p->autoButton != nullptr)
            p->autoButton->setEnabled (true);
        const auto key = p->key;
        self->callOwner ([&] (WallpaperStyleWindow& w) { if (w.onPropertyChanged) w.onPropertyChanged (key, jsonString (text)); });
        self->callOwner ([] (WallpaperStyleWindow& w) { if (w.onPropertiesCommit) w.onPropertiesCommit(); });
    };
    // With no launcher set, the selector is destroyed along with its unique_ptr.
    if (! launchDialog)
        return;
    // An item with a default has no automatic state, so its selector goes into the dialog without
    // the extra button.
    if (item.def.isNotEmpty())
    {
        launchDialog (std::move (selector), TRANS ("WallpaperProperties"));
        return;
    }
    // The dialog's content owns the selector and the button.
    struct Owning : juce::Component
    {
        ~Owning() override { deleteAllChildren(); }
    };
    auto owning = std::make_unique<Owning>();
    // The size is read before release() empties the pointer. The 40 pixels added below hold the
    // button: 7 above it, its height of 26, and 7 under it.
    const int w = selector->getWidth(), h = selector->getHeight();
    owning->setSize (w, h + 40);
    auto* autoColours = new juce::TextButton (TRANS ("AutoColors"));
    autoColours->setColour (juce::TextButton::buttonColourId, Theme::Colours::dialogInputBg);
    autoColours->setColour (juce::TextButton::textColourOffId, Theme::Colours::dialogTextPrimary);
    autoColours->setBounds ((w - 120) / 2, h + 7, 120, 26);
    // The raw pointer to the button is fine here because the button itself holds this lambda. If a
    // rebuild has removed the item, find() gives null and the dialog still closes.
    autoColours->onClick = [self, find, autoColours]
    {
        if (auto* p = find())
            self->setPropAuto (*p);
        if (auto* dw = autoColours->findParentComponentOfClass<juce::DialogWindow>())
            dw->exitModalState (0);
    };
    owning->addAndMakeVisible (selector.release());
    owning->addAndMakeVisible (autoColours);
    launchDialog (std::move (owning), TRANS ("WallpaperProperties"));
}
