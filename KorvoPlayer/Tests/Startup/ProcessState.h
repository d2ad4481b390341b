#pragma once

#include "KorvoPch.h"

namespace korvotest
{
// True once the process has ended: gone from /proc, or a zombie waiting for its parent.
inline bool processIsGone (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}
} // namespace korvotest
