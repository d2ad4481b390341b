#include "FuzzCommon.h"
#include "Utils/AudioIO/SacdDsdiff.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    korvofuzz::MemoryMedia media (data, size);
    sacd_dsdiff_t dff;

    if (dff.open (&media) == 0)
        return 0;

    korvofuzz::visitTracks (dff);

    // The reader's seek: a whole number of frames into the sound data.
    dff.set_track (0, AREA_TWOCH, 0);

    if (dff.get_frame_bytes() > 0)
    {
        media.seek (dff.get_sound_data_start() + (int64_t) dff.get_frame_bytes() * 2, SEEK_SET);
        korvofuzz::readAndConvert (dff, 3);
    }

    dff.close();
    return 0;
}
