// Writes small valid containers as starting corpora for the fuzz targets:
//   korvo_fuzz_seeds <dir>  ->  <dir>/dsf, <dir>/dsdiff, <dir>/iso

#include "Audio/DsdFixtures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using dsdfixture::Bytes;

namespace
{
// An existing seed of the same name is replaced, so the tool can be run again on the same folder.
void write (const fs::path& path, const Bytes& bytes)
{
    // The stream does not create missing folders, so this must come before it is opened.
    fs::create_directories (path.parent_path());
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
}

// Gives two channels that differ in pitch and level; bits counts per channel, so 30000 bits are
// 3750 bytes each.
std::vector<Bytes> sine (int rate, int64_t bits)
{
    return { dsdfixture::modulateSine (1000.0, 0.25, rate, bits), dsdfixture::modulateSine (3000.0, 0.125, rate, bits) };
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <corpus-dir>\n", argv[0]);
        return 2;
    }

    const fs::path root = argv[1];

    write (root / "dsf" / "stereo64-lsb.dsf", dsdfixture::makeDsf (sine (2822400, 30000), 2822400, 30000, 1));
    write (root / "dsf" / "stereo128-msb.dsf", dsdfixture::makeDsf (sine (5644800, 40000), 5644800, 40000, 8));
    write (root / "dsf" / "mono.dsf", dsdfixture::makeDsf ({ dsdfixture::modulateSine (500.0, 0.3, 2822400, 8000) }, 2822400, 8000, 1));

    write (root / "dsdiff" / "plain.dff", dsdfixture::makeDff (sine (2822400, 80000), 2822400));
    dsdfixture::DffOptions marks;
    // 80000 bits at 2822400 Hz last about 28 ms, so the mark at 10 ms falls inside the sound.
    marks.markSeconds = { 0.0, 0.01 };
    write (root / "dsdiff" / "marks.dff", dsdfixture::makeDff (sine (2822400, 80000), 2822400, marks));
    dsdfixture::DffOptions dst;
    dst.dst = true;
    dst.dstFrames = 3;
    write (root / "dsdiff" / "dst.dff", dsdfixture::makeDff (sine (2822400, 8), 2822400, dst));

    // Disc images from the master TOC on, behind one byte choosing the sector size.
    auto discSeed = [&] (const char* name, dsdfixture::IsoOptions options)
    {
        // Set here for each disc seed, over the caller's values; both sectors lie past 510, so the
        // cut below keeps them.
        options.areaTocSector = 520;
        options.trackAreaStart = 523;
        // 4704 * 8 = 37632 bits per channel last 1/75 s at this rate; the second channel plays at
        // twice the pitch.
        const auto frame = [] (double f) { return dsdfixture::interleave ({ dsdfixture::modulateSine (f, 0.25, 2822400, 4704 * 8),
                                                                             dsdfixture::modulateSine (f * 2, 0.25, 2822400, 4704 * 8) }); };
        const Bytes image = dsdfixture::makeSacdIso ({ { frame (1000.0), "One", "Someone" }, { frame (2000.0), "Two", "" } }, options);
        // The disc target puts this many zero bytes back in front (510 * 2048 = 1044480), so
        // sector numbers in the image still hold.
        const size_t skip = (size_t) 510 * (size_t) options.sectorSize;
        // Must agree with the disc target, which reads bit 0 as the choice of 2064-byte sectors
        // and drops this byte from the image.
        Bytes seed { (uint8_t) (options.sectorSize == 2064 ? 1 : 0) };
        seed.insert (seed.end(), image.begin() + (long) skip, image.end());
        write (root / "iso" / name, seed);
    };

    discSeed ("two-tracks-2048.bin", {});
    dsdfixture::IsoOptions wide;
    wide.sectorSize = 2064;
    discSeed ("two-tracks-2064.bin", wide);
    dsdfixture::IsoOptions dstDisc;
    dstDisc.dst = true;
    dstDisc.textCharset = 3;
    discSeed ("dst-sjis.bin", dstDisc);
    return 0;
}
