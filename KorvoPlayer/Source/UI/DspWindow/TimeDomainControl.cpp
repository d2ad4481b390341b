/*
 * Shows the time-domain filter's settings and writes edits back to the processor. The processor
 * holds the settings; the boxes and faders are a view that updateFromProcessor fills and
 * updateParameters gathers into one record. Picking a family first puts that row's shape on the
 * faders and then takes the same route. Edits are bracketed by a snapshot taken before the first
 * change and a tryRecord after the last one. Reading and writing both return early when there is
 * no processor.
 */
#include "UI/DspWindow/TimeDomainControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/DspWindow/PanelFaders.h"

namespace timedomainctl_detail
{
struct FamilyRow
{
    // Given to TRANS, which hands the key back unchanged when the language has no entry for it, so
    // it is also the fallback text in the box.
    const char* key;
    TimeDomainControl::Shape shape;
};

// Box id = row + 1 = filter mode + 1; ids above 10 are minimum phase.
const FamilyRow families[TimeDomainControl::numFamilies] = {
    { "Standard", { 0.3f, 0.5f, 0.8f } },           { "PolySincGauss", { 0.5f, 0.4f, 0.8f } },
    { "PolySincGaussLong", { 0.8f, 0.35f, 0.8f } }, { "PolySincApodized", { 0.6f, 0.45f, 0.8f } },
    { "PolySincShort", { 0.2f, 0.5f, 0.8f } },      { "PolySincGaussShort", { 0.3f, 0.45f, 0.8f } },
    { "PolySincApodizedLong", { 0.85f, 0.4f, 0.8f } }, { "PolySincHiRes", { 0.5f, 0.4f, 0.95f } },
    { "PolySincMP3", { 0.4f, 0.5f, 0.65f } },       { "PolySincExt", { 0.9f, 0.35f, 0.85f } },
    { "PolySincMP", { 0.5f, 0.4f, 0.8f } },         { "PolySincGaussLongMp", { 0.8f, 0.35f, 0.8f } },
    { "PolySincApodizedMP", { 0.6f, 0.45f, 0.8f } },
};

int factorForId (int id)
{
    // Ids 1, 2, 3 and 4 give factors 1, 2, 4 and 8. An empty box (id 0) counts as 1.
    return id >= 4 ? 8 : id == 3 ? 4 : id == 2 ? 2 : 1;
}

int idForFactor (int factor)
{
    // The way back from factorForId: 4 selects id 3, "4x". A factor the box does not offer, such
    // as 3, selects "1x".
    return factor == 2 ? 2 : factor == 4 ? 3 : factor == 8 ? 4 : 1;
}
} // namespace timedomainctl_detail

namespace TD = timedomainctl_detail;

TimeDomainControl::TimeDomainControl (TimeDomainProcessor* p)
    : processor (p), resetButton ("Reset", effecttab::resetIcon)
{
    titleLabel.setText (TRANS ("TimeDomain"), juce::dontSendNotification);
    bypassOnPower (processor);
    addResetButton (resetButton);

    effecttab::styleComboLabel (familyLabel, TRANS ("Preset"));
    addAndMakeVisible (familyLabel);
    // Ids start at 1 because a ComboBox keeps id 0 for "nothing selected".
    for (int i = 0; i < numFamilies; ++i)
        familyBox.addItem (TRANS (TD::families[i].key), i + 1);
    // A starting choice that stays only without a processor; otherwise updateFromProcessor
    // replaces it at the end of the constructor.
    familyBox.setSelectedId (2, juce::dontSendNotification);
    familyBox.onChange = [this] { familyChosen(); };
    addAndMakeVisible (familyBox);

    card = std::make_unique<CardComponent> (TRANS ("Poly-Sinc"));
    addAndMakeVisible (*card);
    setupFader (lengthFader, TRANS ("Length"), 0.0, 1.0, 0.01, 0.5, FaderType::Percentage, FaderStyle::Meter);
    setupFader (gaussFader, TRANS ("Gauss"), 0.0, 1.0, 0.01, 0.5, FaderType::Percentage, FaderStyle::Meter);
    setupFader (cutoffFader, TRANS ("Cutoff"), 0.5, 1.0, 0.01, 0.8, FaderType::Percentage, FaderStyle::Meter);
    setupFader (wetFader, TRANS ("Wet"), 0.0, 1.0, 0.01, 1.0, FaderType::Percentage, FaderStyle::Cap);

    effecttab::styleComboLabel (oversampleLabel, TRANS ("Oversample"));
    addAndMakeVisible (oversampleLabel);
    for (auto [text, id] : { std::pair { "1x", 1 }, { "2x", 2 }, { "4x", 3 }, { "8x", 4 } })
        oversampleBox.addItem (text, id);
    oversampleBox.setSelectedId (1, juce::dontSendNotification);
    oversampleBox.onChange = [this]
    {
        if (processor == nullptr)
            return;
        // Has to come before updateParameters, or the snapshot would already hold the new factor.
        const auto before = DSPUndoHelper::snapshotAbove (this);
        updateParameters();
        DSPUndoHelper::tryRecord (this, before);
    };
    addAndMakeVisible (oversampleBox);

    updateFromProcessor();
}

TimeDomainControl::~TimeDomainControl() = default;

// A new id goes through setSelectedId, whose default notification runs onChange later from the
// message loop. Setting the id already shown would notify nobody, so that case calls onChange
// here, at once.
void TimeDomainControl::FamilyBox::itemPicked (int id)
{
    hidePopup();
    if (id == 0)
        return;
    if (id != getSelectedId())
        setSelectedId (id);
    else if (onChange)
        onChange();
}

void TimeDomainControl::FamilyBox::showPopup()
{
    // As the framework's own list, but the pick goes through itemPicked.
    auto menu = *getRootMenu();
    // The menu is a copy, so ticking items here leaves the box's own menu as it was. Items with id
    // 0, such as separators, cannot be picked and are passed over.
    const int selected = getSelectedId();
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (auto& item = it.getItem(); item.itemID != 0)
            item.isTicked = item.itemID == selected;
    // The look-and-feel places the list by the box's text label, expected as its first child. If
    // something else is there, the framework's own list opens instead.
    auto* label = dynamic_cast<juce::Label*> (getChildComponent (0));
    if (label == nullptr)
        return juce::ComboBox::showPopup();
    auto& lf = getLookAndFeel();
    menu.setLookAndFeel (&lf);
    // The list is asynchronous and the box can be deleted while it is open; the SafePointer is
    // null by then and the pick is dropped.
    juce::Component::SafePointer<FamilyBox> self (this);
    menu.showMenuAsync (lf.getOptionsForComboBoxPopupMenu (*this, *label), [self] (int id)
    {
        if (self != nullptr)
            self->itemPicked (id);
    });
}

TimeDomainControl::Shape TimeDomainControl::familyShape (int familyId)
{
    // Out-of-range ids are clamped, so the index stays within the table: 0 reads row 0 and 99
    // reads row 12.
    return TD::families[juce::jlimit (1, numFamilies, familyId) - 1].shape;
}

// The faders must hold the new shape before updateParameters, which reads them. The processor's
// record is then shown again, so the controls end on the values it holds.
void TimeDomainControl::familyChosen()
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    const int id = familyBox.getSelectedId();
    if (id >= 1 && id <= numFamilies)
    {
        const auto s = familyShape (id);
        effecttab::showValue (lengthFader, s.length);
        effecttab::showValue (gaussFader, s.gauss);
        effecttab::showValue (cutoffFader, s.cutoff);
        // The wet level is not part of Shape: picking a family puts it back to full even if it had
        // been lowered by hand.
        effecttab::showValue (wetFader, 1.0);
    }
    updateParameters();
    updateFromProcessor();
    DSPUndoHelper::tryRecord (this, before);
}

void TimeDomainControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const auto q = processor->getParameters();
    effecttab::showValue (lengthFader, q.filterLength);
    effecttab::showValue (gaussFader, q.gaussWidth);
    effecttab::showValue (cutoffFader, q.cutoffRatio);
    effecttab::showValue (wetFader, q.wetLevel);
    // Both boxes are set silently. A notification would run their onChange handlers, which write
    // to the processor and record an undo step, for what is only a refresh of the display.
    oversampleBox.setSelectedId (TD::idForFactor (q.oversample), juce::dontSendNotification);
    familyBox.setSelectedId (q.filterMode + 1, juce::dontSendNotification);
    effecttab::showSwitch (powerSwitch, ! processor->bypassed.load());
}

void TimeDomainControl::updateParameters()
{
    if (processor == nullptr)
        return;
    // Starts from the processor's own record so that a field without a control here keeps its
    // value.
    auto q = processor->getParameters();
    // With no family selected the processor keeps its own.
    const int family = familyBox.getSelectedId();
    if (family >= 1 && family <= numFamilies)
    {
        // Id 10 gives mode 9 without minimum phase; id 11 gives mode 10 with it. Reordering the
        // table therefore changes which mode each name selects.
        q.filterMode = family - 1;
        q.minimumPhase = family > 10;
    }
    q.filterLength = faderValueOr (lengthFader, q.filterLength);
    q.gaussWidth = faderValueOr (gaussFader, q.gaussWidth);
    q.cutoffRatio = faderValueOr (cutoffFader, q.cutoffRatio);
    q.wetLevel = faderValueOr (wetFader, q.wetLevel);
    q.oversample = TD::factorForId (juce::jmax (1, oversampleBox.getSelectedId()));
    // The processor designs a new kernel only when something beyond the wet level changed.
    processor->setParameters (q);
}

void TimeDomainControl::resetToDefaults()
{
    const auto before = DSPUndoHelper::snapshotAbove (this);
    effecttab::showValue (lengthFader, 0.5);
    effecttab::showValue (gaussFader, 0.5);
    effecttab::showValue (cutoffFader, 0.8);
    effecttab::showValue (wetFader, 1.0);
    oversampleBox.setSelectedId (3, juce::sendNotificationAsync);
    familyBox.setSelectedId (4, juce::sendNotificationAsync);
    updateParameters();
    DSPUndoHelper::tryRecord (this, before);
}

void TimeDomainControl::resized()
{
    DSPControl::resized();
    const int w = getWidth();
    // Half the width inside the 16 px margins. At w = 700, h is 334: the family box runs from 74
    // to 338, the oversample label from 350 to 430 and its box from 438 to 672.
    const int h = (w - 32) / 2;
    resetButton.setBounds (w - 141, 12, 55, 22);
    familyLabel.setBounds (16, 52, 50, 32);
    familyBox.setBounds (74, 57, h - 70, 22);
    // The box starts after its label's 80 px: 58 px would cut "Oversample" short.
    oversampleLabel.setBounds (h + 16, 52, 80, 32);
    oversampleBox.setBounds (h + 104, 57, h - 100, 22);
    card->setBounds (16, 92, w - 32, 274);
    // Needs the card's bounds from the line above, so it comes last.
    effecttab::layoutFaderRowInCard ({ &lengthFader, &gaussFader, &cutoffFader, &wetFader }, card->getBounds());
}
