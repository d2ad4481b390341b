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
} // namespace korvotest
