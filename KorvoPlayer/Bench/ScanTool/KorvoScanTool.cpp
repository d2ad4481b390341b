// Runs the library's scan of one folder into one library.db the way the player does at start-up,
// times it and checks every stored row against a manifest of what the files hold. Used by
// scan_vs_mpd.py for the side-by-side comparison.
//
//   korvo_scan_tool [--no-covers] <root> <library.db> [<manifest.tsv>]
//
// --no-covers scans without the per-file cover lookup, to show what that lookup costs.
//
// Prints "full <seconds>" and "full_cpu <seconds>" (user + system time of the whole process
// while it scanned) when library.db did not exist (the first scan), then "unchanged <seconds>"
// and "unchanged_cpu <seconds>" for a second start-up scan in a fresh library object. Exit
// status 2 when a row is missing or differs from the manifest (one line per fault on stderr).

#include "KorvoPch.h"
#include "Library/CoverManager.h"
#include "Library/LibraryScanServices.h"
#include "Library/MusicLibrary.h"

#include <chrono>
#include <sys/resource.h>
#include <iostream>
#include <map>
#include <vector>

namespace
{
struct Expected
{
    juce::String title, artist, album, genre, track;
};

std::map<juce::String, Expected> readManifest (const juce::File& manifest, const juce::File& root)
{
    std::map<juce::String, Expected> out;
    juce::StringArray lines;
    lines.addLines (manifest.loadFileAsString());
    for (auto& line : lines)
    {
        juce::StringArray f;
        f.addTokens (line, "\t", {});
        if (f.size() >= 6)
            out[root.getChildFile (f[0]).getFullPathName()] = { f[1], f[2], f[3], f[4], f[5] };
    }
    return out;
}

int verify (MusicLibrary& lib, const std::map<juce::String, Expected>& expected, const char* when)
{
    juce::Array<MusicFile> rows;
    lib.database->queryTracks ({}, "id", 0, -1, rows);
    std::map<juce::String, MusicFile> byPath;
    for (auto& r : rows)
        byPath[r.filePath] = r;

    int faults = 0;
    auto fault = [&] (const juce::String& text)
    {
        if (++faults <= 50)
            std::cerr << when << ": " << text << std::endl;
    };

    for (auto& [path, e] : expected)
    {
        auto it = byPath.find (path);
        if (it == byPath.end())
        {
            fault (path + " missing");
            continue;
        }

        const auto& r = it->second;
        const std::pair<juce::String, juce::String> fields[] = {
            { r.title, e.title }, { r.artist, e.artist }, { r.album, e.album }, { r.genre, e.genre }, { r.trackNumber, e.track },
        };
        for (auto& [got, want] : fields)
            if (got != want)
                fault (path + ": \"" + got + "\" instead of \"" + want + "\"");
    }

    if ((size_t) rows.size() != expected.size() && ! expected.empty())
        fault (juce::String (rows.size()) + " rows for " + juce::String ((int) expected.size()) + " files");
    return faults;
}

double cpuSeconds()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    return (double) (u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (double) (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Timing
{
    double wall = 0, cpu = 0;
};

Timing timeScan (const juce::File& root, const juce::File& dbFile, std::unique_ptr<MusicLibrary>& lib)
{
    lib = std::make_unique<MusicLibrary>();
    lib->openDatabase (dbFile);
    lib->setLibraryFolders ({ root });
    lib->database->saveFolders ({ root });

    juce::AudioFormatManager fm;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    lib->scanAllFolders (fm, false);
    return { std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), cpuSeconds() - cpuStart };
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<juce::String> args;
    bool withCovers = true;
    for (int i = 1; i < argc; ++i)
    {
        if (juce::String (argv[i]) == "--no-covers")
            withCovers = false;
        else
            args.emplace_back (argv[i]);
    }
    if (args.size() < 2 || args.size() > 3)
    {
        std::cerr << "usage: korvo_scan_tool [--no-covers] <root> <library.db> [<manifest.tsv>]" << std::endl;
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    // The player's scans look for each file's cover as they read it; so does this one unless
    // told not to.
    if (withCovers)
        MusicLibraryDetail::setScanServices ({ &CoverManager::ensureCoverCached });
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File root (cwd.getChildFile (args[0]));
    const juce::File dbFile (cwd.getChildFile (args[1]));
    const auto expected = args.size() > 2 ? readManifest (cwd.getChildFile (args[2]), root) : std::map<juce::String, Expected>();

    int faults = 0;
    std::unique_ptr<MusicLibrary> lib;
    if (! dbFile.exists())
    {
        const auto t = timeScan (root, dbFile, lib);
        std::cout << "full " << t.wall << "\nfull_cpu " << t.cpu << std::endl;
        faults += verify (*lib, expected, "full scan");
        lib.reset();
    }

    const auto t = timeScan (root, dbFile, lib);
    std::cout << "unchanged " << t.wall << "\nunchanged_cpu " << t.cpu << std::endl;
    faults += verify (*lib, expected, "unchanged rescan");
    lib.reset();

    return faults == 0 ? 0 : 2;
}
