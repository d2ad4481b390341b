#pragma once

#include <juce_core/juce_core.h>

namespace korvo::platform
{
// Starts a program that must outlive its caller, with no shell: xdg-open without a desktop
// environment runs the opened application in its own foreground, so neither may be waited on
// with a time limit (that would kill the file manager or browser just opened). It runs in a
// session of its own with /dev/null as stdin, stdout and stderr and no other descriptor of
// ours; a thread reaps it when it ends. Returns its pid, or -1 when it could not be started.
int launchDetached (const juce::StringArray& args);
} // namespace korvo::platform
