/*
 * Opens the input as a DSF container, walks its tracks, then repeats the reader's seeks at chosen
 * blocks.
 */
#include "FuzzCommon.h"
#include "Utils/AudioIO/SacdDsf.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    korvofuzz::MemoryMedia media (data, size);
    sacd_dsf_t dsf;

    if (dsf.open (&media) == 0)
        return 0;

    korvofuzz::visitTracks (dsf);

    // The reader's seek: block-aligned positions, then a refill from there.
    dsf.set_track (0, AREA_TWOCH, 0);
    const int64_t blockBytes = (int64_t) dsf.get_channels() * dsf.get_block_size();

    for (int64_t block : { (int64_t) 1, (int64_t) 3, (int64_t) 1 << 40 })
    {
        // Block 1 << 40 would lie far past the sound data, so the clamp turns it into a seek to
        // the data's end.
        media.seek (std::min (dsf.get_data_start() + blockBytes * block, dsf.get_data_end()), SEEK_SET);
        dsf.reset_block_state();
        korvofuzz::readAndConvert (dsf, 3);
    }

    dsf.close();
    return 0;
}
