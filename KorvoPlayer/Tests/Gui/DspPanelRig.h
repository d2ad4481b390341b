#pragma once

// The DSP window on an engine that plays into a recording device, and the gestures the window's
// tests drive it with.
#include <gtest/gtest.h>
#include "Audio/EngineRig.h"
#include "Audio/SimulatedDevices.h"
#include "DSP/DSPConfigManager.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/DspWindow/EqualizerControl.h"
#include "WindowTestKit.h"

namespace dspwindowtest
{
using namespace korvotest;

// A DSP window on an engine that plays into a recording device.
struct PanelRig
{
    explicit PanelRig (double speed = 50.0) : rig (speed)
    {
        panel = std::make_unique<DSPPanel> (rig.engine);
        rig.engine.addPlaybackListener (panel.get());
        EngineRig::pump (10);
    }
    ~PanelRig()
    {
        rig.engine.removePlaybackListener (panel.get());
        panel.reset();
    }

    juce::String state() { return DSPConfigManager::serializeToString (*rig.engine.effectBank); }
    int steps() { return panel->getUndoManager().getNumberOfUnitsTakenUpByStoredCommands(); }
    EqualizerControl& eq() { return *panel->getEqualizerControl(); }
    std::array<int, 17> order() { return *rig.engine.chainOrder.getOrder(); }
    std::vector<int> rowIds()
    {
        std::vector<int> ids;
        for (auto* row : panel->getSidebar().items)
            ids.push_back (row->itemId);
        return ids;
    }

    EngineRig rig;
    std::unique_ptr<DSPPanel> panel;
};

inline juce::MouseEvent eventAt (juce::Component& c, juce::Point<float> p)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                             juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
}

// A press, `moves` drag events towards the proportions `to` (0 = left or bottom), a release.
inline void dragSlider (juce::Slider& s, double from, double to, int moves = 10)
{
    auto at = [&s] (double prop)
    {
        return s.isVertical() ? juce::Point<float> ((float) s.getWidth() / 2.0f, (float) s.getHeight() * (float) (1.0 - prop))
                              : juce::Point<float> ((float) s.getWidth() * (float) prop, (float) s.getHeight() / 2.0f);
    };
    s.mouseDown (eventAt (s, at (from)));
    for (int i = 1; i <= moves; ++i)
        s.mouseDrag (eventAt (s, at (from + (to - from) * i / moves)));
    s.mouseUp (eventAt (s, at (to)));
}

inline void clickButton (juce::Button& b)
{
    b.triggerClick();
    runMessageLoopUntil ([] { return false; }, 20);
}

inline bool pressKey (DSPPanel& panel, int modifiers, int key)
{
    return panel.keyPressed (juce::KeyPress (key, juce::ModifierKeys (modifiers), 0), nullptr);
}

// Equal texts, or where they first differ (state texts are long).
inline ::testing::AssertionResult sameText (const juce::String& expected, const juce::String& actual)
{
    if (expected == actual)
        return ::testing::AssertionSuccess();
    int i = 0;
    while (i < expected.length() && i < actual.length() && expected[i] == actual[i])
        ++i;
    return ::testing::AssertionFailure() << "texts differ at " << i << ": expected \""
                                         << expected.substring (juce::jmax (0, i - 60), i + 60) << "\" got \""
                                         << actual.substring (juce::jmax (0, i - 60), i + 60) << "\"";
}

constexpr int ctrl = juce::ModifierKeys::commandModifier;
constexpr int shift = juce::ModifierKeys::shiftModifier;
constexpr int alt = juce::ModifierKeys::altModifier;
} // namespace dspwindowtest
