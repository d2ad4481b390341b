/*
 * Builds a folder tree of real, tagged audio files with command-line encoders, then times
 * MusicLibrary scanning it. Both benchmarks share the tree through library(), which generates it
 * on first use, and skip with an error if that failed. The cold case opens a new database for each
 * iteration, while the incremental one fills a database untimed and then rescans it. After
 * scanning, each checks a count, so a scan that did the wrong amount of work is reported as an
 * error.
 */
#include <benchmark/benchmark.h>

#include "KorvoPch.h"
#include "Library/MusicLibrary.h"

#include <unistd.h>

// Scan throughput of a generated 20,000-file library: a cold scan into an empty database and an
// incremental rescan of the unchanged library.

namespace libraryscanbench
{
constexpr int numLibraryFiles = 20000;

// Returns the shell's status, where 0 means success; a tool that is not installed gives a non-zero
// value. The shell splits the command at spaces, so callers quote their paths.
int run (const juce::String& command)
{
    return std::system (command.toRawUTF8());
}

struct GeneratedLibrary
{
    juce::File base;
    juce::File root;
    bool ok = false;

    GeneratedLibrary()
    {
        base = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("korvo-scanbench-" + juce::String (juce::Time::currentTimeMillis()));
        root = base.getChildFile ("Music");
        root.createDirectory();

        const auto src = base.getChildFile ("src.wav").getFullPathName().quoted();
        const auto t = [&] (const char* name) { return base.getChildFile (name).getFullPathName().quoted(); };
        // The tone has to come first because the other commands read it. The chain stops at the
        // first failure and leaves ok false, which also keeps the link loop from running.
        ok = run ("sox -n -r 44100 -c 2 -b 16 " + src + " synth 0.2 sine 440 vol 0.5") == 0
             && run ("flac -s -f --tag=TITLE=Bench --tag=ARTIST=Artist --tag=ALBUM=Album -o " + t ("a.flac") + " " + src) == 0
             && run ("lame --quiet --tt Bench --ta Artist --tl Album " + src + " " + t ("a.mp3")) == 0
             && run ("oggenc -Q -t Bench -a Artist -l Album -o " + t ("a.ogg") + " " + src) == 0
             && run ("cp " + src + " " + t ("a.wav")) == 0;

        // Hard links: 20,000 distinct paths over four real files, in 20 artists x 10 albums.
        const char* const kinds[] = { "a.flac", "a.mp3", "a.ogg", "a.wav" };
        for (int i = 0; ok && i < numLibraryFiles; ++i)
        {
            const auto dir = root.getChildFile ("Artist " + juce::String (i % 20)).getChildFile ("Album " + juce::String ((i / 20) % 10));
            // The first 200 indices cover every folder once: 199 is Artist 19, Album 9, and 200 is
            // back at Artist 0, Album 0.
            if (i < 200)
                dir.createDirectory();

            // As 20 is a multiple of 4, each artist has a single format: Artist 5 always gets kind
            // 1, the MP3.
            const auto* kind = kinds[i % 4];
            const auto target = dir.getChildFile ("t" + juce::String (i) + juce::File (kind).getFileExtension());
            // A hard link cannot cross file systems, so the sources and the tree both sit under
            // base.
            ok = ::link (base.getChildFile (kind).getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
        }
    }

    ~GeneratedLibrary() { base.deleteRecursively(); }
};

GeneratedLibrary& library()
{
    static GeneratedLibrary lib;
    return lib;
}

std::unique_ptr<MusicLibrary> openOn (const juce::File& db)
{
    auto lib = std::make_unique<MusicLibrary>();
    lib->openDatabase (db);
    lib->setLibraryFolders ({ library().root });
    return lib;
}

static void BM_LibraryScanCold (benchmark::State& state)
{
    auto& generated = library();
    if (! generated.ok)
    {
        state.SkipWithError ("could not generate the library (sox, flac, lame, oggenc)");
        return;
    }

    juce::AudioFormatManager fm;
    int files = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto db = generated.base.getChildFile ("cold-" + juce::String (juce::Random::getSystemRandom().nextInt()) + ".db");
        auto lib = openOn (db);
        state.ResumeTiming();

        lib->scanAllFolders (fm, false);

        state.PauseTiming();
        files = lib->getNumFilesParsed();
        if (lib->database->getTrackCount ({}) != numLibraryFiles)
            state.SkipWithError ("cold scan did not store every file");
        // The library must let go of the database before its files are deleted, including the -wal
        // and -shm files SQLite keeps beside it.
        lib.reset();
        db.getSiblingFile (db.getFileName() + "-wal").deleteFile();
        db.getSiblingFile (db.getFileName() + "-shm").deleteFile();
        db.deleteFile();
        state.ResumeTiming();
    }

    state.counters["files"] = files;
    state.counters["files_per_s"] = benchmark::Counter ((double) numLibraryFiles * (double) state.iterations(), benchmark::Counter::kIsRate);
}
// Wall time is used, so waiting for the disk counts too, and files_per_s becomes a rate per
// elapsed second.
BENCHMARK (BM_LibraryScanCold)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

static void BM_LibraryScanIncremental (benchmark::State& state)
{
    auto& generated = library();
    if (! generated.ok)
    {
        state.SkipWithError ("could not generate the library (sox, flac, lame, oggenc)");
        return;
    }

    juce::AudioFormatManager fm;
    const auto db = generated.base.getChildFile ("incremental.db");
    auto lib = openOn (db);
    // This untimed scan stores all the files, so the loop below measures only rescans that find
    // nothing new.
    lib->scanAllFolders (fm, false);
    const int parsedAfterCold = lib->getNumFilesParsed();

    for (auto _ : state)
        lib->scanAllFolders (fm, false);

    // The parse counter must still hold its value from the cold scan after all the rescans.
    if (lib->getNumFilesParsed() != parsedAfterCold)
        state.SkipWithError ("an unchanged file was read again");

    state.counters["files_per_s"] = benchmark::Counter ((double) numLibraryFiles * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_LibraryScanIncremental)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
} // namespace libraryscanbench
