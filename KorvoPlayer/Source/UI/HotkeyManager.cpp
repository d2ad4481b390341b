/*
 * Fills the shortcut table from a fixed list, finds the action for a pressed key, and carries the
 * key codes to and from a settings file as XML. Loading overlays the stored codes on the table
 * entry by entry, so an action without a usable stored entry keeps the key it has.
 */
#include "UI/HotkeyManager.h"
#include "Utils/SafeFileIO.h"

namespace
{
// The framework's own key constants: the arrows and the keypad digits differ per platform.
const struct
{
    int keyCode;
    const char* name;
    const char* description;
} builtInActions[] = {
    { juce::KeyPress::spaceKey, "Play/Pause", "Toggle playback" },
    { juce::KeyPress::escapeKey, "Stop / Exit Visualization", "Stop playback or exit visualization mode" },
    { juce::KeyPress::rightKey, "Forward 10s", "Skip forward 10 seconds" },
    { juce::KeyPress::leftKey, "Rewind 10s", "Skip back 10 seconds" },
    { juce::KeyPress::upKey, "Previous", "Play previous track" },
    { juce::KeyPress::downKey, "Next", "Play next track" },
    { 'm', "Mute", "Toggle mute" },
    { juce::KeyPress::numberPad0, "Random Mode", "Toggle random playback" },
    { juce::KeyPress::numberPad1, "Sequential Mode", "Toggle sequential playback" },
    { juce::KeyPress::numberPad2, "Repeat One", "Toggle repeat one" },
};
} // namespace

HotkeyManager::HotkeyManager()
{
    // Rows are copied in order, so each row's place must equal its ActionIndex value; a row
    // inserted in the middle would also move saved codes onto other actions.
    for (const auto& b : builtInActions)
        actions.add ({ b.keyCode, b.name, b.description, {} });
}

void HotkeyManager::resetToBuiltInKeys()
{
    // The smaller count bounds the loop, because callers can change the array's length through
    // getActions().
    for (int i = 0; i < juce::jmin (actions.size(), (int) std::size (builtInActions)); ++i)
        actions.getReference (i).keyCode = builtInActions[i].keyCode;
}

void HotkeyManager::restoreHotkeys (juce::PropertiesFile* settings)
{
    if (settings == nullptr)
        return;
    const auto text = settings->getValue (settingsKey);
    if (text.isEmpty())
        return;

    juce::String error;
    const auto xml = korvo::safeio::parseXml (text, error, 4);
    if (xml == nullptr)
    {
        juce::Logger::writeToLog ("[Hotkeys] stored shortcuts ignored: " + error);
        return;
    }
    // Only the two attributes count, not the tag name; a later element for an index wins.
    for (auto* child : xml->getChildIterator())
    {
        // A missing attribute becomes -1 and fails the test below, which must come before
        // getReference.
        const int index = child->getIntAttribute ("index", -1);
        const int keyCode = child->getIntAttribute ("keyCode", -1);
        if (index >= 0 && index < actions.size() && keyCode > 0)
            actions.getReference (index).keyCode = keyCode;
    }
}

void HotkeyManager::saveHotkeys (juce::PropertiesFile* settings) const
{
    if (settings == nullptr)
        return;
    juce::XmlElement root ("Hotkeys");
    for (int i = 0; i < actions.size(); ++i)
    {
        auto* key = root.createNewChildElement ("Key");
        key->setAttribute ("index", i);
        key->setAttribute ("keyCode", actions.getReference (i).keyCode);
    }
    settings->setValue (settingsKey, &root);
}

bool HotkeyManager::keyCodesMatch (int stored, int pressed) noexcept
{
    if (stored == pressed)
        return true;
    const auto isAsciiLetter = [] (int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // ASCII cases differ only in bit 0x20: 'M' (0x4D) and 'm' (0x6D) both give 0x6D. Without the
    // letter test, '[' (0x5B) and '{' (0x7B) would match as well.
    return isAsciiLetter (stored) && isAsciiLetter (pressed) && (stored | 0x20) == (pressed | 0x20);
}

HotkeyManager::HotkeyAction* HotkeyManager::findAction (const juce::KeyPress& key)
{
    // When two actions share a key, the lower index wins. The pointer refers into the array, so it
    // must not be kept across a change of the array's size.
    for (auto& action : actions)
        if (keyCodesMatch (action.keyCode, key.getKeyCode()))
            return &action;
    return nullptr;
}
