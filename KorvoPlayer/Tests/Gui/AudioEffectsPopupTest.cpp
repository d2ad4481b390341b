/*
 * Builds the popup over an engine with no main window around it and checks that the two stay in
 * step, where its rows stand and where it is placed. The tests change one side by hand and read
 * the other: a click on a switch must reach the engine at once, while a change in the engine
 * reaches the popup only through onDspStateChanged, refreshPluginToggles, a layout or a fresh
 * showPopup. Effects are looked up by their untranslated names, and plug-ins by their place in the
 * engine's list.
 */
#include <gtest/gtest.h>

#include "Audio/EngineRig.h"
#include "UI/AudioEffectsPopup.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/PlaybackEngine.h"

using namespace korvotest;

namespace
{
// The click count is 2, so the same event serves as a press on a switch and as the double-click
// that opens a plug-in's editor.
juce::MouseEvent clickOn (juce::Component& c)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> p (2.0f, 2.0f);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f,
                             0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 2, false);
}

// What the engine says of an effect, by its untranslated name.
bool engineSaysOn (PlaybackEngine& engine, const juce::String& name)
{
    // A name that no effect carries also reads as off, so a test that expects "off" needs a name
    // known to exist.
    bool on = false;
    engine.forEachEffectToggle ([&] (const char* n, int, std::function<bool()> isOn, std::function<void (bool)>)
    {
        if (name == n)
            on = isOn();
    });
    return on;
}

// Writes past the popup: its switch keeps showing the old state until onDspStateChanged or a fresh
// showing. An unknown name changes nothing and reports nothing.
void setEngineEffect (PlaybackEngine& engine, const juce::String& name, bool on)
{
    engine.forEachEffectToggle ([&] (const char* n, int, std::function<bool()>, std::function<void (bool)> setOn)
    {
        if (name == n)
            setOn (on);
    });
}

struct PopupRig
{
    PopupRig()
    {
        AssetsManager::getInstance().load();
        popup.connectToEngine (rig.engine);
        popup.setSize (400, 900);
    }

    // The row whose (untranslated, the test has no language file) name is `name`.
    AudioEffectPopup::EffectRow* row (const juce::String& name)
    {
        for (auto& r : popup.getEffectRows())
            if (r->getText() == name)
                return r.get();
        return nullptr;
    }

    // Only the engine's list grows here. The popup has no row for the plug-in until
    // refreshPluginToggles or showPopup reads the list.
    void addPlugin (const juce::String& name, bool enabled)
    {
        auto p = std::make_unique<PluginManager::LoadedPlugin>();
        p->name = name;
        p->enabled = enabled;
        rig.engine.pluginManager.plugins.push_back (std::move (p));
    }

    // Declared before the popup, so it is destroyed after it: the popup is connected to this
    // engine and must not outlive it.
    EngineRig rig;
    AudioEffectPopup popup;
};
} // namespace

// Every switchable effect but "Zaviv DSP" has exactly one row, and its switch drives the engine.
TEST (AudioEffectsPopup, EverySwitchChangesItsEffectInTheEngine)
{
    PopupRig r;
    const char* names[] = { "Equalizer", "Reverb", "Speaker Sim", "Tube Sat", "Transient", "MUSES02", "M/S Phase", "Psycho EQ",
                            "Crossover", "DSEE", "Time Domain", "Dual Delay", "Compressor", "Ambisonic Spatial", "Environment" };
    // Fifteen rows for fifteen names; with a row found for each name below, no effect can have
    // two.
    ASSERT_EQ (r.popup.getEffectRows().size(), std::size (names));
    EXPECT_EQ (r.row ("Zaviv DSP"), nullptr);

    for (const juce::String name : names)
    {
        auto* row = r.row (name);
        ASSERT_NE (row, nullptr) << name;
        const bool before = engineSaysOn (r.rig.engine, name);
        // A click inverts what the switch shows, so the switch first has to agree with the engine.
        // The two clicks then take the effect to the other state and back, whichever state it
        // began in.
        row->toggle.setOn (before);
        row->toggle.mouseDown (clickOn (row->toggle));
        EXPECT_EQ (engineSaysOn (r.rig.engine, name), ! before) << name;
        row->toggle.mouseDown (clickOn (row->toggle));
        EXPECT_EQ (engineSaysOn (r.rig.engine, name), before) << name;
    }
}

// A change made elsewhere reaches the switch on the engine's DSP-state message.
TEST (AudioEffectsPopup, DspStateChangeFlipsTheSwitch)
{
    PopupRig r;
    auto* reverb = r.row ("Reverb");
    ASSERT_NE (reverb, nullptr);
    // Whatever the switch shows at the start, at least two of the three values are real changes,
    // one in each direction.
    for (bool on : { true, false, true })
    {
        setEngineEffect (r.rig.engine, "Reverb", on);
        r.popup.onDspStateChanged();
        EXPECT_EQ (reverb->toggle.isOn(), on);
    }
}

// Rows follow the chain order at the next layout; slots outside the order (Crossover 18,
// Environment 17) come last, in the order they were added.
TEST (AudioEffectsPopup, RowsFollowTheChainOrderAndTheLayoutSums)
{
    PopupRig r;
    auto order = DSPChainOrder::defaultOrder();
    // The reversed order differs from the default, so rows left in their first order would fail.
    std::reverse (order.begin(), order.end());
    r.rig.engine.chainOrder.setOrder (order);
    r.popup.resized();

    const auto rows = r.popup.orderedEffectRows();
    ASSERT_EQ (rows.size(), 15u);
    // A slot of the chain that has no row adds nothing to the expected list, which is why the rows
    // are searched for each slot.
    std::vector<int> expected;
    for (int slot : order)
        for (auto& row : r.popup.getEffectRows())
            if (row->effectIndex == slot)
                expected.push_back (slot);
    expected.push_back (18);
    expected.push_back (17);
    std::vector<int> got;
    for (auto* row : rows)
        got.push_back (row->effectIndex);
    EXPECT_EQ (got, expected);
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ (rows[i]->getY() - rows[i - 1]->getY(), 48);

    // The content ends 44 below the top of the button: 796 + 44 = 840.
    EXPECT_EQ (r.popup.getAddPluginButton().getY(), 796);
    EXPECT_EQ (r.popup.getContent().getHeight(), 840);

    r.addPlugin ("Flip", true);
    r.addPlugin ("Warm", false);
    r.popup.refreshPluginToggles();
    // Two plug-in rows of 48 and a further 8 move the button from 796 to 900.
    EXPECT_EQ (r.popup.getAddPluginButton().getY(), 796 + 2 * 48 + 8);
}

// Plug-in switches write the enable flag and open or close the editor; a double-click on a
// plug-in row's name opens its editor, one on an effect row does nothing.
TEST (AudioEffectsPopup, PluginRowsSwitchAndOpenEditors)
{
    PopupRig r;
    r.addPlugin ("Flip", true);
    r.rig.engine.pluginManager.plugins.push_back (nullptr); // an empty entry gets no row
    r.addPlugin ("Warm", false);
    r.popup.refreshPluginToggles();
    auto& plugins = r.rig.engine.pluginManager.plugins;
    // Three entries give two rows, so from the empty entry on the row number and the plug-in
    // number differ: "Warm" is row 1 but plug-in 2. The editor callback must be given the plug-in
    // number.
    ASSERT_EQ (r.popup.getPluginRows().size(), 2u);

    std::vector<int> opened;
    int changed = 0;
    r.popup.onOpenPluginEditor = [&] (int n) { opened.push_back (n); };
    r.popup.onPluginsChanged = [&] { ++changed; };

    auto& warm = *r.popup.getPluginRows()[1];
    EXPECT_FALSE (warm.toggle.isOn());
    warm.toggle.mouseDown (clickOn (warm.toggle));
    EXPECT_TRUE (plugins[2]->enabled.load());
    EXPECT_EQ (opened, std::vector<int> ({ 2 }));

    // Switching off closes an editor and opens none, so the list of opened editors stays at one
    // entry, while onPluginsChanged is called for both directions.
    auto& flip = *r.popup.getPluginRows()[0];
    flip.toggle.mouseDown (clickOn (flip.toggle));
    EXPECT_FALSE (plugins[0]->enabled.load());
    EXPECT_EQ (opened.size(), 1u);
    EXPECT_EQ (changed, 2);

    r.popup.mouseDoubleClick (clickOn (warm));
    r.popup.mouseDoubleClick (clickOn (*r.row ("Reverb")));
    EXPECT_EQ (opened, std::vector<int> ({ 2, 2 }));
}

TEST (AudioEffectsPopup, PlacementAtTheParentsRightEdge)
{
    using popup::DisplayArea;
    const std::vector<DisplayArea> screen { { { 0, 0, 1920, 1080 }, { 0, 30, 1920, 1050 } } };
    const std::vector<DisplayArea> tiny { { { 0, 0, 1920, 240 }, { 0, 0, 1920, 240 } } };
    struct Case
    {
        const char* what;
        juce::Rectangle<int> parent;
        std::vector<DisplayArea> displays;
        juce::Rectangle<int> expected;
    };
    // The popup is 400 wide and ends at the parent's right edge, 100 + 1200 - 400 = 900, unless
    // that passes the screen: 1700 + 600 - 400 = 1900 is pulled back to 1920 - 400 = 1520. The
    // expected heights follow the parent's up to 48 less than the display, 1080 - 48 = 1032, but
    // never go below 200, so 240 - 48 = 192 becomes 200. With no display the parent's own height
    // takes that part: 300 - 48 = 252.
    const Case cases[] = {
        { "inside the screen", { 100, 50, 1200, 800 }, screen, { 900, 50, 400, 800 } },
        { "window lower than 200", { 100, 50, 1200, 150 }, screen, { 900, 50, 400, 200 } },
        { "display 240 high", { 0, 0, 1200, 240 }, tiny, { 800, 0, 400, 200 } },
        { "right edge past the screen", { 1700, 100, 600, 900 }, screen, { 1520, 100, 400, 900 } },
        { "taller than the display", { 0, 0, 1000, 2000 }, screen, { 600, 0, 400, 1032 } },
        { "no display", { 10, 20, 500, 300 }, {}, { 110, 20, 400, 252 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (AudioEffectPopup::placeFor (c.parent, c.displays), c.expected) << c.what;
}

// Plug-ins loaded or removed after the panel was built (the saved ones are restored after
// the window is) have their rows as the list stands when it is shown.
TEST (AudioEffectsPopup, ShowingListsThePlugInsLoadedSince)
{
    PopupRig r;
    juce::Component parent;
    parent.setBounds (100, 100, 1000, 700);
    parent.addToDesktop (0);
    parent.setVisible (true);
    auto names = [&r]
    {
        juce::StringArray shown;
        for (auto& row : r.popup.getPluginRows())
            shown.add (row->getText() + (row->toggle.isOn() ? " on" : " off"));
        return shown.joinIntoString (", ");
    };
    ASSERT_TRUE (r.popup.getPluginRows().empty());

    r.addPlugin ("Flip", true);
    r.addPlugin ("Warm", false);
    r.popup.showPopup (parent);
    EXPECT_EQ (names(), "Flip on, Warm off");
    // Closed before the list changes, because a second show of an open popup does not sync it
    // again.
    r.popup.close();

    r.rig.engine.pluginManager.plugins.erase (r.rig.engine.pluginManager.plugins.begin());
    r.popup.showPopup (parent);
    EXPECT_EQ (names(), "Warm off");
    r.popup.close();
}

// Showing syncs the switches with the engine; showing again while open changes nothing.
TEST (AudioEffectsPopup, ShowingSyncsAndASecondShowOnlyRaises)
{
    PopupRig r;
    juce::Component parent;
    parent.setBounds (100, 100, 1000, 700);
    parent.addToDesktop (0);
    parent.setVisible (true);

    setEngineEffect (r.rig.engine, "DSEE", true);
    auto* dsee = r.row ("DSEE");
    // The switch is set apart from the engine by hand; it can only read "on" afterwards if showing
    // fetched the state.
    dsee->toggle.setOn (false);
    r.popup.showPopup (parent);
    EXPECT_TRUE (r.popup.isVisible());
    EXPECT_TRUE (dsee->toggle.isOn());
    EXPECT_FALSE (r.popup.getOpenDspButton().isEnabled()); // no DSP panel to open yet

    // The engine is off now, but the popup is still open, so the switch must keep its "on". Only
    // the showing after close() picks the change up.
    setEngineEffect (r.rig.engine, "DSEE", false);
    r.popup.showPopup (parent);
    EXPECT_TRUE (dsee->toggle.isOn());

    r.popup.close();
    EXPECT_FALSE (r.popup.isVisible());
    EXPECT_FALSE (r.popup.isOnDesktop());
    EXPECT_EQ (parent.getNumChildComponents(), 0);
    r.popup.showPopup (parent);
    EXPECT_FALSE (dsee->toggle.isOn());
    r.popup.close();
}
