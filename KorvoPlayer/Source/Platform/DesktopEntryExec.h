#pragma once

#include <juce_core/juce_core.h>

namespace korvo::platform
{
// A command line cut into arguments the way a desktop entry's Exec is (spaces between
// arguments, double quotes around one, a backslash before " ` $ and \ inside quotes). No shell
// ever sees it: | ; $ and the like are plain characters of an argument. Empty with the reason in
// `error` for an unclosed quote.
juce::StringArray splitCommandLine (const juce::String& text, juce::String* error = nullptr);

// What a chosen desktop entry (".desktop") starts: its Exec as an argument list with every field
// code (%f, %U, %i, ...) dropped and %% made %, and its Path when that is a folder. The file is
// read up to 64 KiB; only the [Desktop Entry] group counts, localised keys are skipped.
struct DesktopEntryCommand
{
    juce::StringArray args;
    juce::File workingDirectory; // none when the entry gives no existing Path
    juce::String error;          // why it cannot be started; args are then empty
};
DesktopEntryCommand readDesktopEntryCommand (const juce::File& file);
// The same for the text of an entry.
DesktopEntryCommand parseDesktopEntryCommand (const juce::String& text);
} // namespace korvo::platform
