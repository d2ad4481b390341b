#pragma once

// Helpers of the DSP window tests: a window on an engine that plays into a recording device,
// synthetic widget gestures, state-text comparison and level measurement.
#include <gtest/gtest.h>
#include "Audio/EngineRig.h"
#include "Audio/SimulatedDevices.h"
#include "DSP/DSPConfigManager.h"
#include "DSP/EQPresets.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/DspWindow/EqualizerControl.h"
#include "UI/DspWindow/EnvironmentControl.h"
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

inline void choose (juce::ComboBox& box, int id)
{
    box.setSelectedId (id, juce::sendNotificationSync);
}

// A switch turns on the press.
inline void flip (ToggleSwitch& s)
{
    s.mouseDown (eventAt (s, { 5.0f, 5.0f }));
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
constexpr double rate = 44100.0, toneHz = 1000.0, toneLevel = 0.25;

// A mono 1 kHz tone at -12 dBFS.
inline juce::File writeTone (const juce::File& f, double seconds)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), rate, 1, 16, {}, 0));
    juce::AudioBuffer<float> block (1, 44100);
    for (int s = 0; s < (int) seconds; ++s)
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (0, i, (float) (toneLevel * std::sin (juce::MathConstants<double>::twoPi * toneHz * i / rate)));
        writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
    }
    return f;
}

inline bool waitForBlocks (EngineRig& rig, int n)
{
    const int start = rig.recording->blocks.load();
    return runMessageLoopUntil ([&] { return rig.recording->blocks.load() - start >= n; }, 10000);
}

struct Recorded
{
    std::vector<float> left, right;
};

// The n samples the device took right after what was set before has reached the audio thread
// and `settleBlocks` blocks have let the ramps and filter transients settle; empty when fewer
// came. The first n after that point: a stall of the message loop while they arrive lets the
// device (faster than real time) run on, and what it plays later is no part of the measurement.
inline Recorded recordNext (EngineRig& rig, size_t n, int settleBlocks)
{
    // The tone could end mid-table on a slow machine: start it over well before its end (or once
    // it has ended, when the step before took long).
    auto& e = rig.engine;
    const auto nearEnd = [&e] (double seconds) { return e.getAccuratePlaybackPosition() > e.getTransportLengthSeconds() - seconds; };
    if (nearEnd (15.0))
    {
        e.seekToPosition (1.0);
        e.play();
    }
    waitForBlocks (rig, settleBlocks);
    if (nearEnd (5.0))
    {
        e.seekToPosition (1.0);
        e.play();
        waitForBlocks (rig, settleBlocks);
    }
    rig.recording->clear();
    runMessageLoopUntil ([&] { std::lock_guard<std::mutex> l (rig.recording->lock); return rig.recording->left.size() >= n; }, 10000);
    std::lock_guard<std::mutex> l (rig.recording->lock);
    Recorded r;
    if (rig.recording->left.size() >= n)
    {
        r.left.assign (rig.recording->left.begin(), rig.recording->left.begin() + (std::ptrdiff_t) n);
        r.right.assign (rig.recording->right.begin(), rig.recording->right.begin() + (std::ptrdiff_t) n);
    }
    return r;
}

// The tone's level at the output relative to the file, in dB, over whole periods once the
// edit has reached the audio thread and any smoothing has settled.
inline double measuredGainDb (EngineRig& rig)
{
    constexpr size_t n = 441 * 40; // 400 periods of the tone
    const auto left = recordNext (rig, n, 40).left;
    if (left.size() < n)
        return -1000.0;
    double sum = 0.0;
    for (auto v : left)
        sum += (double) v * v;
    return 20.0 * std::log10 (std::sqrt (sum / (double) n) / (toneLevel / std::sqrt (2.0)));
}

// A widget edit on a tab of the window, for the undo tables.
struct TabEdit
{
    const char* name;
    int tabId;
    std::function<void()> apply;
};

// Per edit, its tab shown: one recorded step; Ctrl+Z gives back the state text from before byte
// for byte, Ctrl+Y the text after.
inline void expectEachEditIsOneUndoStep (PanelRig& p, const std::vector<TabEdit>& edits)
{
    for (auto& e : edits)
    {
        SCOPED_TRACE (e.name);
        p.panel->selectTab (e.tabId);
        const auto before = p.state();
        const int steps = p.steps();
        e.apply();
        const auto after = p.state();
        ASSERT_FALSE (before == after);
        EXPECT_EQ (steps + 1, p.steps());
        EXPECT_TRUE (pressKey (*p.panel, ctrl, 'Z'));
        EXPECT_TRUE (sameText (before, p.state()));
        EXPECT_TRUE (pressKey (*p.panel, ctrl, 'Y'));
        EXPECT_TRUE (sameText (after, p.state()));
    }
}

// The tab's control, shown: an edit finds the window's undo history only from a shown tab.
template <typename Control>
Control& tab (PanelRig& p, int id)
{
    p.panel->selectTab (id);
    auto* c = dynamic_cast<Control*> (p.panel->getControl (id));
    EXPECT_NE (nullptr, c);
    return *c;
}

// The custom presets live under the user's configuration folder: each test gets a home of its own.
struct PrivateHome
{
    PrivateHome()
    {
        home.get().createDirectory();
        ::setenv ("HOME", home.get().getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
    }
    ~PrivateHome()
    {
        ::setenv ("HOME", oldHome.toRawUTF8(), 1);
        if (oldConfig.isNotEmpty())
            ::setenv ("XDG_CONFIG_HOME", oldConfig.toRawUTF8(), 1);
    }
    const juce::String oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    const juce::String oldConfig = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    TempDir home;
};

// A home of its own and the custom presets folder in it, for tests that put presets there first.
struct PresetHome
{
    PrivateHome home;
    const juce::File folder = EQPresets::getCustomPresetsFolder();
};

// The equalizer of a DSP window whose custom presets are kept in a home of its own.
struct PresetRig
{
    PrivateHome home;
    PanelRig p;
    EqualizerControl& eq = p.eq();
    EqualizerProcessor& proc = p.rig.engine.equalizer;
    const juce::File folder = EQPresets::getCustomPresetsFolder();
};

// Shows the environment effect's tab once its sounds are loaded; the warnings it gives are added
// to `warnings`. Null when the tab or its sounds are not there.
inline EnvironmentControl* showEnvironment (PanelRig& p, juce::StringArray& warnings)
{
    p.panel->selectTab (17);
    auto* env = dynamic_cast<EnvironmentControl*> (p.panel->getControl (17));
    if (env == nullptr || ! p.rig.engine.environment.waitForLoads (5000))
    {
        ADD_FAILURE() << (env == nullptr ? "no environment tab" : "its sounds did not load");
        return nullptr;
    }
    env->warningSeam = [&warnings] (const juce::String&, const juce::String& m) { warnings.add (m); };
    return env;
}

// Clicks a button of the box now up and waits until that box is gone.
inline void answerAlert (const juce::String& buttonText, const juce::String& fieldText = {})
{
    ASSERT_TRUE (runMessageLoopUntil ([] { return findVisibleAlert() != nullptr; }, 5000));
    juce::Component::SafePointer<juce::AlertWindow> alert (findVisibleAlert());
    if (auto* field = alert->getTextEditor ("name"))
        field->setText (fieldText, juce::dontSendNotification);
    juce::Button* target = nullptr;
    for (auto* child : alert->getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child))
            if (b->getButtonText() == buttonText)
                target = b;
    ASSERT_NE (nullptr, target) << buttonText;
    target->triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([alert] { return alert == nullptr; }, 5000));
}
} // namespace dspwindowtest
