#pragma once

#include "KorvoPch.h"

namespace korvo
{
// A key a page declined, as the web helper reports it ("<keysym> <modifier mask>" in GDK's
// terms), as this window system's key press; an invalid one for text that names no key.
// Apart from the page view's header: Xlib's headers define KeyPress as a macro.
juce::KeyPress keyFromWebHelper (const juce::String& text);
} // namespace korvo
