#include "FuzzCommon.h"
#include "Utils/AudioIO/SacdDisc.h"

// The input is the image from its master TOC (sector 510) on; what lies before it is zeros.
// Sector numbers in the input therefore count from 510 as well.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The first input byte picks the sector layout, so both sizes are explored.
    if (size < 1)
        return 0;

    const bool wide = (data[0] & 1) != 0;
    const int64_t prefix = wide ? 510 * 2064 : 510 * 2048;
    korvofuzz::MemoryMedia media (data + 1, size - 1, prefix);
    sacd_disc_t disc;

    if (disc.open (&media) == 0)
        return 0;

    korvofuzz::visitTracks (disc);

    disc.set_track (0, AREA_TWOCH, 0);
    (void) disc.get_track_frame_count();

    for (uint32_t frame : { 0u, 5u, 1000000u })
    {
        uint32_t reached = 0;
        disc.seek_frame (frame, &reached);
        korvofuzz::readAndConvert (disc, 2);
    }

    disc.close();
    return 0;
}
