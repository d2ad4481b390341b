// The audio effects popup of the real main window, opened from the sidebar, beside the DSP
// window: a switch flipped in the DSP window shows in the popup while it stays open (the DSP
// window reports no change of its own; only changes made elsewhere are announced).
#include "Gui/DspPanelRig.h"
#include "Gui/WindowTestKit.h"
#include "UI/AudioEffectsPopup.h"
#include "UI/DspWindow/EqualizerControl.h"
#include "UI/Shell/MainComponent.h"
#include "UI/SidebarManager.h"
#include "UI/WindowGeometry.h"

#include <gtest/gtest.h>

namespace audioeffectspopupfollows
{
using korvotest::runMessageLoopUntil;

TEST (AudioEffectsPopupFollows, ASwitchFlippedInTheDspWindowShowsInTheOpenPopup)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::TempDir tmp;
    korvotest::PlainMainWindow shown { tmp.file ("data"), { WindowGeometry::mainMinWidth, WindowGeometry::mainMinHeight } };
    ASSERT_TRUE (shown.ready());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shown.window.isShowing(); }, 10000));
    korvotest::closeOfferedWelcomePanel (*shown.mc);
    auto& mc = *shown.mc;

    mc.showDspPanel();
    auto* panel = mc.getDspPanel();
    ASSERT_NE (panel, nullptr);
    auto* eq = panel->getEqualizerControl();
    ASSERT_NE (eq, nullptr);

    ASSERT_NE (mc.getSidebarManager(), nullptr);
    mc.getSidebarManager()->getToolsModel().onItemClicked (0);
    auto* popup = mc.getAudioEffectPopup();
    ASSERT_TRUE (popup != nullptr && popup->isVisible());
    AudioEffectPopup::EffectRow* row = nullptr;
    for (auto& r : popup->getEffectRows())
        if (r->effectIndex == 0)
            row = r.get();
    ASSERT_NE (row, nullptr);
    ASSERT_EQ (row->toggle.isOn(), eq->powerSwitch.isOn());

    for (int flips = 0; flips < 2; ++flips)
    {
        const bool on = ! eq->powerSwitch.isOn();
        dspwindowtest::flip (eq->powerSwitch);
        ASSERT_EQ (eq->powerSwitch.isOn(), on) << "the DSP window's switch did not flip";
        ASSERT_EQ (row->isOn(), on) << "the equaliser did not follow the DSP window's switch";
        EXPECT_TRUE (runMessageLoopUntil ([&] { return row->toggle.isOn() == on; }, 5000))
            << "the popup still shows the equaliser " << (on ? "off" : "on");
        EXPECT_TRUE (popup->isVisible());
    }
}
} // namespace audioeffectspopupfollows
