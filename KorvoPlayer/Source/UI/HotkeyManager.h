#pragma once

#include "KorvoPch.h"

class PlaybackEngine;

// The main window's table of rebindable shortcuts. The position of an action in the table is
// its index, which is what the "hotkeys" setting records next to the key code. Message thread.
class HotkeyManager
{
public:
    struct HotkeyAction
    {
        int keyCode = 0;
        juce::String name, description;
        std::function<void()> callback;
    };

    // Indices of the built-in actions.
    enum ActionIndex
    {
        playPause = 0,
        stopOrExitVisualization,
        forward10s,
        rewind10s,
        previous,
        next,
        mute,
        randomMode,
        sequentialMode,
        repeatOne,
        numBuiltInActions
    };

    HotkeyManager();

    juce::Array<HotkeyAction>& getActions() noexcept { return actions; }
    const juce::Array<HotkeyAction>& getActions() const noexcept { return actions; }

    // Reads the key codes from the "hotkeys" setting. Elements with an index outside the
    // table, a key code of 0 or less or missing attributes are skipped; a missing or
    // unreadable value changes nothing.
    void restoreHotkeys (juce::PropertiesFile* settings);
    // Writes the current key codes to the "hotkeys" setting (the file is saved by its owner).
    void saveHotkeys (juce::PropertiesFile* settings) const;
    // Every built-in action takes its built-in key again; callbacks stay.
    void resetToBuiltInKeys();

    // The first action whose key code matches the key: codes compare by equality, except
    // that letters compare without regard to case (key presses report letters upper-case).
    // Modifiers are not compared. Null when none matches.
    HotkeyAction* findAction (const juce::KeyPress& key);
    static bool keyCodesMatch (int stored, int pressed) noexcept;

    // Set to the window's engine once the stored codes have been applied.
    PlaybackEngine* engine = nullptr;

    static constexpr const char* settingsKey = "hotkeys";

private:
    juce::Array<HotkeyAction> actions;
};
