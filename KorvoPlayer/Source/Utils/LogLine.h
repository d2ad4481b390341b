#pragma once

#include "KorvoPch.h"

namespace korvo
{
// One line through the installed logger, or to standard error when none is installed yet
// (early start-up, tools and tests).
void logLine (const juce::String& line);

// Text from outside (a page, a file's tags) made safe for one log line: control characters
// written as escapes, and at most `maxBytes` of it kept, the rest replaced by a "[cut: ...]" note.
juce::String escapeForLog (const juce::String& text, size_t maxBytes);
} // namespace korvo
