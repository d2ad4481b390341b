#pragma once

#include <juce_core/juce_core.h>

namespace korvo
{
// The samples a FLAC file's frames hold, where that is fewer than `claimed` (its STREAMINFO
// count): a copy cut off, or a count that lies. Only the file's last few frames are read (the
// last one whose checksum holds gives the end), never the whole stream. `claimed` when the
// frames agree with it or nothing there tells; 0 when the file ends inside its metadata.
// `in` holds the whole file; its position is kept.
juce::int64 flacSamplesHeld (juce::InputStream& in, juce::int64 claimed);
} // namespace korvo
