/*
 * Measures cover loading on audio files generated once per process in a temporary directory, first
 * as a whole and then as separate stages. The whole-path benchmark extracts a cover, puts it in
 * the full-cover cache under the file's path and asks for both thumbnails by that same path. The
 * stage benchmarks feed in a JPEG from memory or a drawn image instead. CoverManager's caches are
 * static and outlive each benchmark, so the ones that time making thumbnails empty the thumbnail
 * caches every round, while the last fills them beforehand.
 */
#include <benchmark/benchmark.h>

#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Utils/ImageUtil.h"

#include <algorithm>

// What a page pays per track whose cover is not in memory yet: the embedded cover extracted
// from the file, then its 200 px and 80 px thumbnails. Encoder-written MP3, FLAC and M4A files
// with 600 x 600 and 1400 x 1400 JPEG covers (contents in the OS cache). Reports the median
// and 95th percentile of single runs; run pinned to one core (taskset -c 2).

namespace
{
struct CoverFiles
{
    CoverFiles()
    {
        const auto src = dir.getChildFile ("src.wav").getFullPathName();
        // Three seconds at 44100 Hz, 132300 frames, keep the audio small beside the work on the
        // picture.
        run ("sox -q -n -r 44100 -c 2 -b 16 '" + src + "' synth 3 sine 440");
        for (int side : { 600, 1400 })
        {
            const auto cover = dir.getChildFile ("cover" + juce::String (side) + ".jpg").getFullPathName();
            run ("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + juce::String (side) + "x" + juce::String (side)
                 + ":rate=1 -frames:v 1 -q:v 3 '" + cover + "'");
            const auto s = juce::String (side);
            // Both inputs are mapped, and "-c:v copy" embeds the JPEG bytes without re-encoding,
            // so the containers carry the same picture that BM_DecodeJpegOnly loads.
            run ("ffmpeg -v error -y -i '" + src + "' -i '" + cover + "' -map 0 -map 1 -c:a libmp3lame -b:a 192k -c:v copy "
                 "-id3v2_version 3 -disposition:v attached_pic '" + path ("mp3", side) + "'");
            run ("flac --silent -f --picture='" + cover + "' -o '" + path ("flac", side) + "' '" + src + "'");
            run ("ffmpeg -v error -y -i '" + src + "' -i '" + cover + "' -map 0 -map 1 -c:a aac -c:v copy "
                 "-disposition:v attached_pic '" + path ("m4a", side) + "'");
        }
    }

    ~CoverFiles() { dir.deleteRecursively(); }

    juce::String path (const char* ext, int side) const
    {
        return dir.getChildFile ("a" + juce::String (side) + "." + ext).getFullPathName();
    }

    // Paths in the commands are single-quoted for the shell. A tool that fails is silent here;
    // BM_CoverAndThumbnails notices it when its first extraction gives no valid image.
    static void run (const juce::String& cmd) { std::system ((cmd + " >/dev/null 2>&1").toRawUTF8()); }

    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("korvo_coverbench", "");
    // Creating the directory in an initialiser makes it exist before the constructor body writes
    // there. It must stay declared after dir, because members initialise in declaration order.
    bool made = dir.createDirectory().wasOk();
};

CoverFiles& coverFiles()
{
    // Built on the first call, so the encoders run once for all benchmarks, and the directory is
    // deleted at program exit.
    static CoverFiles f;
    return f;
}

void BM_CoverAndThumbnails (benchmark::State& state, const char* ext, int side)
{
    const juce::File file (coverFiles().path (ext, side));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // This untimed extraction also reads the file once before the first measured run.
    if (! CoverManager::extractCoverArtFromFile (file, formats, false).isValid())
    {
        state.SkipWithError ("no cover in the file (encoder missing?)");
        return;
    }

    const auto path = file.getFullPathName();
    std::vector<double> ms;
    for (auto _ : state)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        // Without emptying the caches, later iterations could be served the images of the one
        // before. The clearing falls inside the measured time.
        CoverManager::getFullCoverCacheStatic().clear();
        CoverManager::getLod1CacheStatic().clear();
        CoverManager::getLod2CacheStatic().clear();
        const auto cover = CoverManager::extractCoverArtFromFile (file, formats, false);
        // Must come before the getThumbnail calls, which are given only the path.
        CoverManager::getFullCoverCacheStatic().set (path, cover, CoverManager::fullCoverCapacity);
        benchmark::DoNotOptimize (CoverManager::getThumbnail (path, {}, 1));
        benchmark::DoNotOptimize (CoverManager::getThumbnail (path, {}, 2));
        ms.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0);
    }
    std::sort (ms.begin(), ms.end());
    // With 60 runs this is index 30, the 31st smallest time; the next line takes 60 * 95 / 100 =
    // 57, the 58th smallest. With 30 runs the indices are 15 and 28.
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min (ms.size() - 1, ms.size() * 95 / 100)];
}

// The two halves of the above apart: extraction and decoding alone, and the two thumbnails of
// an already decoded cover.
void BM_CoverExtractionOnly (benchmark::State& state, const char* ext, int side)
{
    const juce::File file (coverFiles().path (ext, side));
    juce::AudioFormatManager formats;
    for (auto _ : state)
        benchmark::DoNotOptimize (CoverManager::extractCoverArtFromFile (file, formats, false));
}

void BM_DecodeJpegOnly (benchmark::State& state, int side)
{
    coverFiles();
    juce::MemoryBlock jpeg;
    // Loaded before the loop, so disk reading stays out of the decoding time.
    coverFiles().dir.getChildFile ("cover" + juce::String (side) + ".jpg").loadFileAsData (jpeg);
    for (auto _ : state)
        benchmark::DoNotOptimize (ImageUtil::decodeImage (jpeg.getData(), jpeg.getSize()));
}

void BM_ThumbnailsOfDecodedCover (benchmark::State& state, int side)
{
    juce::Image cover (juce::Image::RGB, side, side, true);
    cover.clear ({ 0, 0, side / 2, side }, juce::Colours::red);
    for (auto _ : state)
    {
        CoverManager::getLod1CacheStatic().clear();
        CoverManager::getLod2CacheStatic().clear();
        // The key is only a label for the drawn image; this bench writes no such file.
        CoverManager::getFullCoverCacheStatic().set ("/bench/decoded", cover, CoverManager::fullCoverCapacity);
        benchmark::DoNotOptimize (CoverManager::getThumbnail ("/bench/decoded", {}, 1));
        benchmark::DoNotOptimize (CoverManager::getThumbnail ("/bench/decoded", {}, 2));
    }
}

// A page of thumbnails served from memory once made.
void BM_ThumbnailCacheHit (benchmark::State& state)
{
    juce::Image cover (juce::Image::RGB, 600, 600, true);
    for (int i = 0; i < 200; ++i)
        CoverManager::getFullCoverCacheStatic().set ("/bench/" + juce::String (i), cover, 1000);
    // An untimed pass makes all 200 small thumbnails, so the loop below asks only for ones already
    // requested.
    for (int i = 0; i < 200; ++i)
        CoverManager::getThumbnail ("/bench/" + juce::String (i), {}, 2);
    int i = 0;
    // The index wraps, so request 200 asks for key 0 again. Building the key string is part of the
    // timed work.
    for (auto _ : state)
        benchmark::DoNotOptimize (CoverManager::getThumbnail ("/bench/" + juce::String (i++ % 200), {}, 2));
    state.SetItemsProcessed (state.iterations());
}
} // namespace

// The iteration count is fixed because it is also the sample count behind the percentiles.
BENCHMARK_CAPTURE (BM_CoverAndThumbnails, mp3_600, "mp3", 600)->Unit (benchmark::kMillisecond)->Iterations (60);
BENCHMARK_CAPTURE (BM_CoverAndThumbnails, flac_600, "flac", 600)->Unit (benchmark::kMillisecond)->Iterations (60);
BENCHMARK_CAPTURE (BM_CoverAndThumbnails, m4a_600, "m4a", 600)->Unit (benchmark::kMillisecond)->Iterations (60);
BENCHMARK_CAPTURE (BM_CoverAndThumbnails, mp3_1400, "mp3", 1400)->Unit (benchmark::kMillisecond)->Iterations (30);
BENCHMARK_CAPTURE (BM_CoverAndThumbnails, flac_1400, "flac", 1400)->Unit (benchmark::kMillisecond)->Iterations (30);
BENCHMARK_CAPTURE (BM_CoverAndThumbnails, m4a_1400, "m4a", 1400)->Unit (benchmark::kMillisecond)->Iterations (30);
BENCHMARK_CAPTURE (BM_CoverExtractionOnly, mp3_600, "mp3", 600)->Unit (benchmark::kMillisecond);
// The first 600 is the case's name, the second the side passed to the function.
BENCHMARK_CAPTURE (BM_DecodeJpegOnly, 600, 600)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_ThumbnailsOfDecodedCover, 600, 600)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_ThumbnailsOfDecodedCover, 1400, 1400)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ThumbnailCacheHit);
