/*
 * Scans the mixed library up to fifty times, with a new database for each scan, and compares the
 * stored rows with what mixedTrack says. Expected tracks and stored rows are both keyed by full
 * path, so tags that went to a neighbour show up as wrong fields. Differences are gathered as text
 * and reported together at the end.
 */
#include <gtest/gtest.h>

#include "LibraryScanFixture.h"
#include "Platform/CpuCount.h"

#include <map>

using namespace libscantest;

// The start-up scan reads files on several threads at once. Scanned over and over, every file of a
// mixed library must come back, each with its own tags: a file lost or given a neighbour's tags
// in any one scan is a fault.
TEST (LibraryScanRepeat, EveryParallelScanStoresEveryFileWithItsOwnTags)
{
    korvotest::TempDir tmp;
    const auto root = mixedLibrary();
    // At least eight parser threads even on a small machine, so that files are read side by side
    // there too.
    const int threads = juce::jmax (8, korvo::usableCpuCount());
    constexpr int scans = 50;

    std::map<juce::String, MixedTrack> expected;
    for (int i = 0; i < numMixedFiles; ++i)
        expected[root.getChildFile (mixedTrack (i).relativePath).getFullPathName()] = mixedTrack (i);

    juce::StringArray faults;
    // The cap is checked between scans, so one bad scan can still add more than 40 lines.
    for (int scan = 0; scan < scans && faults.size() < 40; ++scan)
    {
        const auto dbFolder = tmp.file ("scan" + juce::String (scan));
        {
            // The inner block closes the library before its folder is deleted. Starting from an
            // empty database makes the scan read all 300 files again.
            auto lib = openLibrary (dbFolder.getChildFile ("library.db"), { root });
            lib->setParseThreadCount (threads);
            juce::AudioFormatManager fm;
            lib->scanAllFolders (fm, false);

            juce::Array<MusicFile> rows;
            lib->database->queryTracks ({}, "id", 0, -1, rows);
            std::map<juce::String, MusicFile> byPath;
            for (auto& r : rows)
                byPath[r.filePath] = r;

            const auto where = "scan " + juce::String (scan) + ": ";
            for (auto& [path, e] : expected)
            {
                auto it = byPath.find (path);
                if (it == byPath.end())
                {
                    faults.add (where + e.relativePath + " missing");
                    continue;
                }

                const auto& r = it->second;
                const std::pair<juce::String, juce::String> fields[] = {
                    { r.title, e.title }, { r.artist, e.artist }, { r.album, e.album }, { r.genre, e.genre },
                    { r.trackNumber, e.trackNumber }, { r.format, e.format },
                    { juce::String (r.sampleRate), juce::String (e.sampleRate) }, { juce::String (r.numChannels), "2" },
                };
                for (auto& [got, want] : fields)
                    if (got != want)
                        faults.add (where + e.relativePath + ": \"" + got + "\" instead of \"" + want + "\"");

                if (std::abs (r.duration - 0.5) > 0.06)
                    faults.add (where + e.relativePath + ": duration " + juce::String (r.duration));
            }

            // Catches what the path map hides: two rows for one path, or a row for a file that is
            // not in the set.
            if (rows.size() != numMixedFiles)
                faults.add (where + juce::String (rows.size()) + " rows");
        }
        dbFolder.deleteRecursively();
    }

    EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("\n");
}
