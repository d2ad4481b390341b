/*
 * Holds the program's two application commands, Settings and About, and connects the mute shortcut
 * to the main window. getAllCommands lists the ids, getCommandInfo describes them and perform
 * carries them out, so a new command needs an entry in all three. The owner is held by reference
 * and must outlive this object.
 */
#include "UI/MenuCommandManager.h"
#include "UI/MainComponent.h"
#include "Platform/NotificationManager.h"

MenuCommandManager::MenuCommandManager (MainComponent& o) : owner (o) {}

void MenuCommandManager::getAllCommands (juce::Array<juce::CommandID>& commands) const
{
    commands.add (settingsCommand, aboutCommand);
}

void MenuCommandManager::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info) const
{
    switch (id)
    {
        case settingsCommand:
            info.setInfo (TRANS ("Settings"), TRANS ("Settings"), "Application", 0);
            // commandModifier is Ctrl on Linux and Windows and Cmd on macOS.
            info.addDefaultKeypress (',', juce::ModifierKeys::commandModifier);
            break;
        case aboutCommand:
            info.setInfo (TRANS ("About"), TRANS ("About"), "Application", 0);
            break;
        // An unknown id leaves info as the caller passed it.
        default:
            break;
    }
}

juce::String MenuCommandManager::aboutText()
{
    return "KorvoPlayer " + juce::String (KORVO_VERSION_STRING);
}

// Returns true once the command has been dealt with, and false for an id that is not one of the
// two. Neither case waits for the user: the About box is shown asynchronously.
bool MenuCommandManager::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    switch (info.commandID)
    {
        case aboutCommand:
            juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::InfoIcon)
                                              .withTitle (TRANS ("About"))
                                              .withMessage (aboutText())
                                              .withButton (TRANS ("OK"))
                                              .withAssociatedComponent (&owner),
                                          nullptr);
            return true;

        case settingsCommand:
            // The settings window is not part of this build yet: say so rather than do nothing.
            NotificationManager::getInstance().showInAppToast (&owner, TRANS ("Settings"), TRANS ("SettingsNotAvailable"),
                                                               NotificationToast::Style::Warning, {}, nullptr);
            return true;

        default:
            return false;
    }
}

void MenuCommandManager::setupHotkeyCallbacks()
{
    // Taken by reference, so the callback lands in the hotkey manager's own table and not in a
    // copy.
    auto& actions = owner.getHotkeyManager().getActions();
    // The callback may outlive the window. A SafePointer turns null when the component is deleted,
    // and the callback then does nothing.
    juce::Component::SafePointer<MainComponent> window (&owner);
    // ---- Hook: the "Stop / Exit Visualization" action gets the visualisation exit here once
    //      the visualisation manager has a mode to leave.
    if (actions.size() > HotkeyManager::mute)
        actions.getReference (HotkeyManager::mute).callback = [window]
        {
            if (window != nullptr)
                window->toggleMute();
        };
}
