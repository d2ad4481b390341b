/*
 * Hides and shows the main window, and pauses and resumes the timers of a component tree.
 * hideToTray leaves timers alone, so pausing is a separate call, while showFromTray also restores
 * them.
 */
#include "UI/SystemShellManager.h"
#include "UI/MainComponent.h"
#include "Utils/SharedSettings.h"

SystemShellManager::SystemShellManager (MainComponent& o) : owner (o), outputDevices (o.getPlaybackEngine()) {}
SystemShellManager::~SystemShellManager() = default;

bool SystemShellManager::readMinimizeToTray (const juce::String& storedText)
{
    // Blank text means true. "1" is true; "0" and "true" are false, since text without a leading
    // number parses as 0.
    if (storedText.trim().isEmpty())
        return true;
    return storedText.getIntValue() != 0;
}

void SystemShellManager::loadTrayPreferences()
{
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
        minimizeToTray = readMinimizeToTray (settings->getValue ("minimizeToTray", {}));
    else
        minimizeToTray = true;
}

bool SystemShellManager::hideToTray()
{
    if (! hasTrayIcon())
        return false;
    if (owner.mainWindow != nullptr)
        owner.mainWindow->setVisible (false);
    return true;
}

void SystemShellManager::showFromTray()
{
    if (auto* w = owner.mainWindow)
    {
        w->setVisible (true);
        w->toFront (true);
    }
    restoreAllChildComponentTimers();
}

void SystemShellManager::restoreAllChildComponentTimers()
{
    if (! childTimersPaused)
        return;

    // The weak reference turns null if a component was deleted while paused, and that entry is
    // skipped. Timers that were idle stay idle.
    for (auto& s : savedTimerStates)
        if (auto* c = s.component.get())
            if (s.wasRunning && s.intervalMs > 0)
                if (auto* t = dynamic_cast<juce::Timer*> (c))
                    t->startTimer (s.intervalMs);

    savedTimerStates.clear();
    childTimersPaused = false;
}

void SystemShellManager::collectTimedComponents (juce::Component* root, std::vector<juce::Component*>& out)
{
    if (root == nullptr)
        return;
    // The root itself counts too, and parents are listed before their children.
    if (dynamic_cast<juce::Timer*> (root) != nullptr)
        out.push_back (root);
    for (auto* child : root->getChildren())
        collectTimedComponents (child, out);
}

void SystemShellManager::pauseChildTimers (juce::Component* root)
{
    savedTimerStates.clear();
    std::vector<juce::Component*> timed;
    collectTimedComponents (root, timed);
    for (auto* c : timed)
        if (auto* t = dynamic_cast<juce::Timer*> (c))
        {
            // Read the interval before stopTimer, which resets it to 0.
            savedTimerStates.push_back ({ c, t->getTimerInterval() > 0, t->getTimerInterval() });
            t->stopTimer();
        }
    childTimersPaused = true;
}
