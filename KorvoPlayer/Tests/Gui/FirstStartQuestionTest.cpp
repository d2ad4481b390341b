#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Support/DataFolderOverride.h"
#include "UI/DialogManager.h"
#include "UI/FirstLaunchSetup.h"

namespace firststartquestion
{
// A question that comes up during the first start (the default-player one) waits for the welcome
// panel and then for the progress of the import the panel starts: shown over that progress, its
// modal box would hide it. It comes once both have gone, whether the import ends or the user
// cancels its progress.
TEST (FirstStartQuestion, WaitsForThePanelAndTheImportProgress)
{
    enum class Asked { whilePanelShows, whileImporting };
    const struct
    {
        Asked asked;
        bool cancel;
    } cases[] = { { Asked::whilePanelShows, false }, { Asked::whileImporting, false }, { Asked::whilePanelShows, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.asked == Asked::whilePanelShows ? "asked over the panel" : "asked during the import")
                      + (c.cancel ? ", progress cancelled" : ""));
        korvotest::TempDir tmp;
        korvotest::DataFolderOverride data (tmp.file ("data"));
        const auto music = korvotest::makeSilentFolder (tmp.file ("Music"), { "a", "b", "c", "d" });

        auto mc = korvotest::makeLoadedMainComponent();
        ASSERT_NE (mc, nullptr);
        mc->setSize (1400, 900);
        auto* setup = mc->getDialogManager()->getFirstLaunchSetup();
        ASSERT_NE (setup, nullptr);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return setup->getWindow() != nullptr && setup->getWindow()->isVisible(); }, 10000));

        int asked = 0;
        bool coveredSomething = false;
        const auto ask = [&]
        {
            setup->afterPanelCloses ([&]
            {
                ++asked;
                coveredSomething = coveredSomething || setup->getWindow() != nullptr || setup->getOverlay() != nullptr;
            });
        };
        if (c.asked == Asked::whilePanelShows)
            ask();

        setup->getWindow()->addFolders ({ music });
        setup->getWindow()->getStartButton().onClick();
        ASSERT_NE (setup->getOverlay(), nullptr);
        if (c.asked == Asked::whileImporting)
            ask();

        if (c.cancel)
            setup->getOverlay()->getCancelButton().triggerClick();

        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return asked > 0 && ! setup->isImporting(); }, 30000));
        EXPECT_EQ (asked, 1);
        EXPECT_FALSE (coveredSomething);
        EXPECT_EQ (setup->getOverlay(), nullptr);

        // With nothing of the set-up on screen the question is asked at once.
        ask();
        EXPECT_EQ (asked, 2);
        EXPECT_FALSE (coveredSomething);

        korvotest::closeVisibleAlerts();
        mc.reset();
        NotificationManager::getInstance().shutdown();
    }
}
} // namespace firststartquestion
