// The time-domain tab of the DSP window: families load their shapes, the boxes write the
// processor, a missing family leaves the processor's own, and each action is one undo step.
#include "DspPanelRig.h"
#include "UI/DspWindow/TimeDomainControl.h"

using namespace dspwindowtest;

namespace timedomaintab_detail
{
TimeDomainControl& tab (PanelRig& p)
{
    auto* c = dynamic_cast<TimeDomainControl*> (p.panel->getControl (11));
    EXPECT_NE (nullptr, c);
    return *c;
}

TEST (DspTimeDomain, FamiliesLoadTheirShapeAndPhase)
{
    PanelRig p;
    p.panel->selectTab (11);
    auto& td = tab (p);
    auto& proc = p.rig.engine.timeDomain;

    struct Case { int id; float length, gauss, cutoff; bool minimumPhase; };
    const Case cases[] = { { 8, 0.5f, 0.4f, 0.95f, false }, { 11, 0.5f, 0.4f, 0.8f, true }, { 10, 0.9f, 0.35f, 0.85f, false },
                           { 13, 0.6f, 0.45f, 0.8f, true }, { 1, 0.3f, 0.5f, 0.8f, false } };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const int steps = p.steps();
        td.wetFader.slider.setValue (0.3, juce::sendNotificationSync);
        td.familyBox.setSelectedId (c.id, juce::sendNotificationSync);
        const auto q = proc.getParameters();
        EXPECT_EQ (c.id - 1, q.filterMode);
        EXPECT_FLOAT_EQ (c.length, q.filterLength);
        EXPECT_FLOAT_EQ (c.gauss, q.gaussWidth);
        EXPECT_FLOAT_EQ (c.cutoff, q.cutoffRatio);
        EXPECT_FLOAT_EQ (1.0f, q.wetLevel);
        EXPECT_EQ (c.minimumPhase, q.minimumPhase);
        EXPECT_EQ (steps + 1, p.steps());
    }

    // Oversampling: the box's factor reaches the processor; a factor the box lacks shows 1x.
    td.oversampleBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (8, proc.getParameters().oversample);
    td.oversampleBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (2, proc.getParameters().oversample);

    // No family selected: the processor keeps its own filter.
    const int mode = proc.getParameters().filterMode;
    td.familyBox.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (mode, proc.getParameters().filterMode);
    td.updateParameters();
    EXPECT_EQ (mode, proc.getParameters().filterMode);
    td.updateFromProcessor();
    EXPECT_EQ (mode + 1, td.familyBox.getSelectedId());

    // Undo brings the earlier family back.
    td.familyBox.setSelectedId (8, juce::sendNotificationSync);
    td.familyBox.setSelectedId (3, juce::sendNotificationSync);
    p.panel->getUndoManager().undo();
    EXPECT_EQ (7, proc.getParameters().filterMode);
    EXPECT_EQ (8, td.familyBox.getSelectedId());
    EXPECT_FLOAT_EQ (0.95f, (float) td.cutoffFader.slider.getValue());

    // Picking the family already shown puts its shape back on faders moved by hand; an unchanged
    // pick records nothing, a dismissed list does nothing.
    td.familyBox.itemPicked (8);
    dragSlider (td.lengthFader.slider, 0.5, 0.9);
    ASSERT_GT (proc.getParameters().filterLength, 0.8f);
    int steps = p.steps();
    td.familyBox.itemPicked (8);
    EXPECT_FLOAT_EQ (0.5f, proc.getParameters().filterLength);
    EXPECT_FLOAT_EQ (0.5f, (float) td.lengthFader.slider.getValue());
    EXPECT_EQ (steps + 1, p.steps());
    td.familyBox.itemPicked (8);
    td.familyBox.itemPicked (0);
    EXPECT_EQ (steps + 1, p.steps());

    // Reset: 4x and the apodized family.
    clickButton (td.resetButton);
    EngineRig::pump (50);
    const auto q = proc.getParameters();
    EXPECT_EQ (4, q.oversample);
    EXPECT_EQ (3, q.filterMode);
    EXPECT_FLOAT_EQ (0.6f, q.filterLength);
    EXPECT_FLOAT_EQ (0.45f, q.gaussWidth);
}

TEST (DspTimeDomain, LayoutFollowsTheWidth)
{
    TimeDomainProcessor proc;
    TimeDomainControl td (&proc);
    for (int w : { 700, 1130 })
    {
        td.setSize (w, 400);
        const int h = (w - 32) / 2;
        EXPECT_EQ (juce::Rectangle<int> (74, 57, h - 70, 22), td.familyBox.getBounds());
        EXPECT_EQ (juce::Rectangle<int> (h + 104, 57, h - 100, 22), td.oversampleBox.getBounds());
        EXPECT_GE (td.oversampleBox.getX(), td.oversampleLabel.getRight()) << "the box leaves its label whole";
        EXPECT_EQ (juce::Rectangle<int> (16, 92, w - 32, 274), td.card->getBounds());
        const int f = juce::jmin ((w - 40) / 4, 130);
        const int g = juce::jlimit (4, 20, (w - 40 - 4 * f) / 3);
        const int x = (w - 32 - 4 * f - 3 * g) / 2 + 16;
        EXPECT_EQ (juce::Rectangle<int> (x, 128, f, 230), td.lengthFader.getBounds());
        EXPECT_EQ (juce::Rectangle<int> (x + 3 * (f + g), 128, f, 230), td.wetFader.getBounds());
    }
}
} // namespace timedomaintab_detail
