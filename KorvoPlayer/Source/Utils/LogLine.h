#pragma once

#include "KorvoPch.h"

namespace korvo
{
// One line through the installed logger, or to standard error when none is installed yet
// (early start-up, tools and tests).
void logLine (const juce::String& line);
} // namespace korvo
