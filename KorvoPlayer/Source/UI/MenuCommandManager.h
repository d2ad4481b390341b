#pragma once

#include "KorvoPch.h"

class MainComponent;

// Lists, describes and performs the program's application commands for the main component.
class MenuCommandManager
{
public:
    enum CommandIds
    {
        settingsCommand = 8451,
        aboutCommand = 8452
    };

    explicit MenuCommandManager (MainComponent& owner);

    void getAllCommands (juce::Array<juce::CommandID>& commands) const;
    void getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info) const;
    bool perform (const juce::ApplicationCommandTarget::InvocationInfo& info);

    // Gives the shortcut table's "Stop / Exit Visualization" action the visualisation exit and
    // its "Mute" action the window's mute toggle.
    void setupHotkeyCallbacks();

    // The text the About command shows.
    static juce::String aboutText();

private:
    MainComponent& owner;
};
