#pragma once

// The application's own main window around a loaded main component, made and shown as the
// application makes and shows it.

#include "Gui/WindowTestKit.h"
#include "KorvoPlayerApplication.h"

namespace korvotest
{
// True once the window shows (within 10 s), at the start-up size the settings give it.
inline bool showInApplicationWindow (KorvoPlayerApplication::MainWindow& window, MainComponent& mc)
{
    window.setContentNonOwned (&mc, false);
    window.setWantsKeyboardFocus (false);
    mc.mainWindow = &window;
    window.applyStartupSize();
    window.setVisible (true);
    return runMessageLoopUntil ([&] { return window.isShowing(); }, 10000);
}

// A loaded main component over a data folder of its own, with the settings read afresh, in the
// application's window; `close` (also at the end) takes all of it down and gives the folder back.
struct ApplicationWindowOver
{
    TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
    KorvoPlayerApplication::MainWindow window { "KorvoPlayer" };

    // True once the main component loaded; the window is not shown yet.
    bool open()
    {
        SharedSettings::shutdown();
        mc = makeWindowOver (tmp.file ("data"), previousData);
        return mc != nullptr;
    }
    bool show() { return mc != nullptr && showInApplicationWindow (window, *mc); }
    void close()
    {
        if (mc != nullptr)
        {
            mc->mainWindow = nullptr;
            window.clearContentComponent();
            closeWindowOver (mc, previousData);
        }
        SharedSettings::shutdown();
    }
    ~ApplicationWindowOver() { close(); }
};
// A test over the application's window, loaded and shown; skipped where there is no display.
class ApplicationWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display";
        ASSERT_TRUE (app.open());
        ASSERT_TRUE (app.show());
    }

    ApplicationWindowOver app;
};
} // namespace korvotest
