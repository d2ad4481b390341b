/*
 * Builds two sets of short tagged audio files with command-line encoders and gives tests helpers
 * to open a library on them and query its database. A file's index decides its format, folder and
 * tags, so expectedTrack and mixedTrack are both the encoders' recipe and the answers a test
 * compares with. The encoders run in parallel lanes first; text chunks for WAV and AIFF are
 * appended in code once those lanes have ended. The first set is cached on disk across processes
 * behind a file lock, the second lies beside the source waves and goes with them.
 */
#include "LibraryScanFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace libscantest
{
namespace
{
const char* const formats[] = { "flac", "mp3", "ogg", "wav", "aiff" };

// Non-ASCII texts in every encoding the tag formats use: Vorbis comments (UTF-8), ID3v2 in
// UTF-16 and Latin-1, RIFF INFO and AIFF text chunks.
juce::String titleFor (int i)
{
    switch (i % 5)
    {
        case 0: return juce::String::fromUTF8 ("Flac Caf\xc3\xa9 ") + juce::String (i);
        // Must be the same test as in commandFor, which picks the tag encoding by it: file 1 gets
        // the East Asian text, which needs UTF-16, and file 6 gets "Café", which Latin-1 can hold.
        case 1: return (i % 10 == 1 ? juce::String::fromUTF8 ("Mp3 \xe6\x9d\xb1\xe4\xba\xac ")
                                    : juce::String::fromUTF8 ("Mp3 Caf\xc3\xa9 "))
                       + juce::String (i);
        case 2: return juce::String::fromUTF8 ("Ogg \xc3\x9cn\xc3\xaf ") + juce::String (i);
        case 3: return "Wav Title " + juce::String (i);
        default: return "Aiff Title " + juce::String (i);
    }
}

juce::String shellQuote (const juce::String& s)
{
    // Inside single quotes the shell expands nothing, so just the quote itself needs care: close
    // the string, add an escaped quote, open it again. it's becomes 'it'\''s'.
    return "'" + s.replace ("'", "'\\''") + "'";
}

// The shell command that writes set member i to `target` from the two source waves in `srcDir`.
juce::String commandFor (int i, const juce::File& srcDir, const juce::File& target)
{
    const auto e = expectedTrack (i);
    // Indexes that divide by 10 are FLAC, so files 0, 10 and 20 come from the 96 kHz, 24-bit wave
    // and 5, 15 and 25 from the 44.1 kHz one: the set holds FLAC at both rates.
    const auto src = shellQuote (srcDir.getChildFile (i % 10 == 0 ? "hires.wav" : "base.wav").getFullPathName());
    const auto out = shellQuote (target.getFullPathName());
    const auto t = shellQuote (e.title), a = shellQuote (e.artist), al = shellQuote (e.album);

    switch (i % 5)
    {
        case 0:
            return "flac -s -f --tag=TITLE=" + t + " --tag=ARTIST=" + a + " --tag=ALBUM=" + al + " --tag=GENRE=Rock -o " + out
                   + " " + src;
        case 1:
            return "lame --quiet " + juce::String (i % 10 == 1 ? "--id3v2-utf16" : "--id3v2-latin1") + " --id3v2-only --tt "
                   + t + " --ta " + a + " --tl " + al + " --tg Jazz " + src + " " + out;
        case 2:
            return "oggenc -Q -t " + t + " -a " + a + " -l " + al + " -G Pop -o " + out + " " + src;
        default:
            // Tags are appended in code afterwards (appendTextChunks): sox writes none.
            return "sox " + src + " " + out;
    }
}

void putLE32 (juce::MemoryOutputStream& out, juce::uint32 v) { out.writeInt ((int) v); }
void putBE32 (juce::MemoryOutputStream& out, juce::uint32 v) { out.writeIntBigEndian ((int) v); }

// Adds RIFF INFO (WAV) or AIFF text chunks (title only) and fixes the container size.
bool appendTextChunks (const juce::File& file, bool wav, const juce::String& title, const juce::String& artist,
                       const juce::String& album, const juce::String& genre = {})
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() < 12)
        return false;

    juce::MemoryOutputStream chunks;

    auto textChunk = [&] (juce::MemoryOutputStream& out, const char* id, const juce::String& text)
    {
        const auto bytes = text.toStdString();
        // A WAV text counts its closing NUL, an AIFF text has none; the pad byte after an odd size
        // is written but not counted. "Wav Title 13" has 12 bytes, so its size says 13 and 14
        // bytes follow; "Aiff Title 4" also has 12, and exactly 12 follow.
        const auto size = (juce::uint32) bytes.size() + (wav ? 1u : 0u);
        out.write (id, 4);
        wav ? putLE32 (out, size) : putBE32 (out, size);
        out.write (bytes.data(), bytes.size());
        if (wav)
            out.writeByte (0);
        if (size % 2 != 0)
            out.writeByte (0);
    };

    if (wav)
    {
        juce::MemoryOutputStream info;
        info.write ("INFO", 4);
        textChunk (info, "INAM", title);
        textChunk (info, "IART", artist);
        textChunk (info, "IPRD", album);
        if (genre.isNotEmpty())
            textChunk (info, "IGNR", genre);
        chunks.write ("LIST", 4);
        // The size takes in the INFO id as well as the texts. LIST needs no pad byte of its own,
        // as textChunk leaves each entry even in length.
        putLE32 (chunks, (juce::uint32) info.getDataSize());
        chunks.write (info.getData(), info.getDataSize());
    }
    else
    {
        textChunk (chunks, "NAME", title);
    }

    data.append (chunks.getData(), chunks.getDataSize());
    const auto riffSize = (juce::uint32) data.getSize() - 8;
    auto* bytes = static_cast<juce::uint8*> (data.getData());
    // The size at bytes 4 to 7 leaves out the first 8 bytes and is stored lowest byte first for
    // RIFF, highest first for AIFF: 0x00015a24 becomes 24 5a 01 00 in a WAV and 00 01 5a 24 in an
    // AIFF.
    for (int k = 0; k < 4; ++k)
        bytes[4 + k] = wav ? (juce::uint8) (riffSize >> (8 * k)) : (juce::uint8) (riffSize >> (8 * (3 - k)));

    return file.replaceWithData (data.getData(), data.getSize());
}

bool appendTextChunks (int i, const juce::File& file)
{
    const auto e = expectedTrack (i);
    return appendTextChunks (file, i % 5 == 3, e.title, e.artist, e.album);
}

juce::File sourceWaves()
{
    // Holds every generated set of this run; removed when the test binary ends.
    struct Holder
    {
        juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("korvo-libscan-src-" + juce::String (juce::Time::currentTimeMillis()));

        Holder()
        {
            dir.createDirectory();
            korvotest::runCommand ("sox -n -r 44100 -c 2 -b 16 " + dir.getChildFile ("base.wav").getFullPathName().quoted()
                                   + " synth 0.5 sine 440 vol 0.5");
            korvotest::runCommand ("sox -n -r 96000 -c 2 -b 24 " + dir.getChildFile ("hires.wav").getFullPathName().quoted()
                                   + " synth 0.5 sine 440 vol 0.5");
        }

        ~Holder() { dir.deleteRecursively(); }
    };

    // The first caller makes the waves and later ones reuse them. A static holder that calls this
    // in its constructor is completed after this one, and so destroyed before the folder goes.
    static Holder holder;
    return holder.dir;
}

// One script with eight parallel lanes: spawning a few hundred encoders one by one is slow.
void runInLanes (const juce::StringArray& commands, const juce::File& scriptFile)
{
    constexpr int lanes = 8;
    juce::StringArray laneScripts;
    for (int k = 0; k < lanes; ++k)
        laneScripts.add ("(");

    // Commands are dealt out in turn: 150 of them give lanes 0 to 5 nineteen each and lanes 6 and
    // 7 eighteen. Within a lane they run one after the other.
    for (int i = 0; i < commands.size(); ++i)
        laneScripts.getReference (i % lanes) << "\n" << commands[i];

    juce::String script;
    for (auto& lane : laneScripts)
        script << lane << "\n) > /dev/null 2>&1 &\n";
    // Holds the script until the background lanes are done, because the callers append chunks to
    // the finished files straight after this function returns.
    script << "wait\n";

    // The two false arguments give UTF-8 without a byte order mark, which keeps the non-ASCII
    // titles in the commands intact. The line ending is passed because the default is CRLF, and sh
    // would take the carriage return as part of each command.
    scriptFile.replaceWithText (script, false, false, "\n");
    EXPECT_EQ (korvotest::runCommand ("sh " + scriptFile.getFullPathName().quoted()), 0);
}

// ctest runs every test in a process of its own, so a set made "once per binary" was made again
// by every test that uses it: hundreds of encoder runs each time. The sets are kept in a
// per-user folder in the temporary directory that holds each test process's own one (so hard
// links from a test's folder into it work) under a key of this binary's path, size and modification time: a rebuilt binary
// makes its sets afresh and removes its older ones. A lock file serialises the first
// generation; a set appears under its final name only once complete (a rename), so a killed
// generator leaves nothing that is taken for a set.
juce::File cachedSet (const juce::String& name, const std::function<void (const juce::File& root)>& generate)
{
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    struct stat st {};
    if (::stat (exe.getFullPathName().toRawUTF8(), &st) != 0)
        return {};
    const auto binaryKey = juce::String::toHexString (exe.getFullPathName().hashCode64());
    const auto key = binaryKey + "-" + juce::String ((juce::int64) st.st_size) + "-"
                     + juce::String ((juce::int64) st.st_mtim.tv_sec) + "." + juce::String ((juce::int64) st.st_mtim.tv_nsec);

    const auto shared = juce::SystemStats::getEnvironmentVariable ("KORVO_TESTS_SHARED_TMPDIR", {});
    const auto cache = (shared.isNotEmpty() ? juce::File (shared) : juce::File::getSpecialLocation (juce::File::tempDirectory))
                           .getChildFile ("korvo-test-sets-" + juce::String ((int) ::getuid()));
    ::mkdir (cache.getFullPathName().toRawUTF8(), 0700);
    const auto root = cache.getChildFile (name + "-" + key);
    if (root.isDirectory())
        return root;

    // O_CLOEXEC keeps the descriptor out of the encoders started below: an flock belongs to the
    // open file, so a child that inherited it could hold the lock past the close here.
    const int lock = ::open (cache.getChildFile (".lock").getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return {};
    while (::flock (lock, LOCK_EX) != 0 && errno == EINTR) {}
    auto result = root;
    // Looked up again under the lock, because another process may have made the set while this one
    // was waiting.
    if (! root.isDirectory())
    {
        // Sets of this binary's earlier builds, and what a killed generator left.
        for (const auto& old : cache.findChildFiles (juce::File::findDirectories, false, "*"))
            if ((old.getFileName().startsWith (name + "-" + binaryKey) && old != root)
                || old.getFileName().startsWith (".partial-" + name + "-" + binaryKey))
                old.deleteRecursively();

        const auto partial = cache.getChildFile (".partial-" + name + "-" + key);
        partial.deleteRecursively();
        partial.createDirectory();
        generate (partial);
        // A set whose making failed serves this process only (its test fails) and is never kept.
        if (::testing::Test::HasFailure() || ! partial.moveFileTo (root))
            result = partial;
    }
    ::close (lock);
    // Either the kept set or, after a failure, the partial folder, which the next process to
    // generate this set removes.
    return result;
}

struct GeneratedLibraryHolder
{
    juce::File root;
    juce::File base;

    GeneratedLibraryHolder()
    {
        // Comes first: cachedSet may call generate at once, and that reads `base`.
        base = sourceWaves();
        root = cachedSet ("Music", [this] (const juce::File& dir) { generate (dir); });
    }

    // Here `root` is the parameter, the partial folder handed over by cachedSet, and not the
    // member, which is still empty while this runs.
    void generate (const juce::File& root) const
    {
        juce::StringArray commands;
        for (int i = 0; i < numGeneratedFiles; ++i)
        {
            const auto target = root.getChildFile (expectedTrack (i).relativePath);
            target.getParentDirectory().createDirectory();
            commands.add (commandFor (i, base, target));
        }
        runInLanes (commands, base.getChildFile ("gen.sh"));

        // These are the WAV and AIFF files, which sox left untagged. A failed EXPECT here also
        // stops cachedSet from keeping the set, as it asks HasFailure afterwards.
        for (int i = 0; i < numGeneratedFiles; ++i)
            if (i % 5 >= 3)
                EXPECT_TRUE (appendTextChunks (i, root.getChildFile (expectedTrack (i).relativePath)));
    }
};
} // namespace

ExpectedTrack expectedTrack (int i)
{
    ExpectedTrack e;
    // Kept apart from e.artist and e.album because the path needs them even where the tags differ.
    // For i = 14 the path is "Artist 2/Album 0/Disc 2/t14.aiff", while the expected artist and
    // album are the Unknown ones set below.
    const auto artist = "Artist " + juce::String (i % 4);
    const auto album = "Album " + juce::String ((i / 4) % 3);
    e.artist = artist;
    e.album = album;
    e.title = titleFor (i);
    e.relativePath = artist + "/" + album + (i % 7 == 0 ? "/Disc 2/" : "/") + "t" + juce::String (i) + "." + formats[i % 5];

    switch (i % 5)
    {
        case 0: e.format = "FLAC"; e.lossless = true; break;
        case 1: e.format = "MP3"; break;
        case 2: e.format = "OGG Vorbis"; break;
        case 3: e.format = "WAV"; e.lossless = true; break;
        default:
            // The AIFF writer used here stores the title only.
            e.format = "AIFF"; e.lossless = true;
            e.artist = "Unknown Artist";
            e.album = "Unknown Album";
            break;
    }
    return e;
}

MixedTrack mixedTrack (int i)
{
    // Runs parallel to formatNames and to the command switch in mixedLibrary, all by i % 6. File
    // 10 is of kind 4, so it is a WAV in "Märta 3/Record 1" with genre Rock and no track number;
    // file 11 is an Opus file with track number 2.
    static const char* const extensions[] = { "flac", "mp3", "ogg", "m4a", "wav", "opus" };
    static const char* const formatNames[] = { "FLAC", "MP3", "OGG Vorbis", "MP4", "WAV", "Opus" };
    static const char* const genres[] = { "Rock", "Jazz", "Pop", "Folk", "Soul" };
    const int kind = i % 6;

    MixedTrack t;
    // Several files of each kind share a folder, so a mix-up between neighbours shows.
    t.artist = juce::String::fromUTF8 ("M\xc3\xa4rta ") + juce::String (i % 7);
    t.album = "Record " + juce::String ((i / 7) % 5);
    t.title = juce::String (extensions[kind]) + juce::String::fromUTF8 (" \xe2\x80\x94 Song ") + juce::String (i);
    t.genre = genres[i % 5];
    // RIFF INFO as written here has no track number.
    t.trackNumber = kind == 4 ? juce::String() : juce::String (1 + i / 6);
    t.format = formatNames[kind];
    t.sampleRate = kind == 5 ? 48000 : 44100;
    t.relativePath = t.artist + "/" + t.album + "/m" + juce::String (i) + "." + extensions[kind];
    return t;
}

const juce::File& mixedLibrary()
{
    struct Holder
    {
        juce::File root;

        Holder()
        {
            const auto base = sourceWaves();
            root = base.getChildFile ("Mixed");
            const auto src = shellQuote (base.getChildFile ("base.wav").getFullPathName());

            juce::StringArray commands;
            for (int i = 0; i < numMixedFiles; ++i)
            {
                const auto t = mixedTrack (i);
                const auto target = root.getChildFile (t.relativePath);
                target.getParentDirectory().createDirectory();
                const auto out = shellQuote (target.getFullPathName());
                const auto ti = shellQuote (t.title), ar = shellQuote (t.artist), al = shellQuote (t.album),
                           ge = shellQuote (t.genre), tn = t.trackNumber;

                switch (i % 6)
                {
                    case 0: commands.add ("flac -s -f --tag=TITLE=" + ti + " --tag=ARTIST=" + ar + " --tag=ALBUM=" + al
                                          + " --tag=GENRE=" + ge + " --tag=TRACKNUMBER=" + tn + " -o " + out + " " + src); break;
                    // UTF-16 for each MP3 here, as the long dash in the titles does not exist in
                    // Latin-1.
                    case 1: commands.add ("lame --quiet --id3v2-utf16 --id3v2-only --tt " + ti + " --ta " + ar + " --tl " + al
                                          + " --tg " + ge + " --tn " + tn + " " + src + " " + out); break;
                    case 2: commands.add ("oggenc -Q -t " + ti + " -a " + ar + " -l " + al + " -G " + ge + " -N " + tn
                                          + " -o " + out + " " + src); break;
                    case 3: commands.add ("ffmpeg -nostdin -v error -y -i " + src + " -c:a aac -b:a 64k -metadata title=" + ti
                                          + " -metadata artist=" + ar + " -metadata album=" + al + " -metadata genre=" + ge
                                          + " -metadata track=" + tn + " " + out); break;
                    case 4: commands.add ("sox " + src + " " + out); break;
                    default: commands.add ("opusenc --quiet --title " + ti + " --artist " + ar + " --album " + al + " --genre "
                                           + ge + " --tracknumber " + tn + " " + src + " " + out); break;
                }
            }
            runInLanes (commands, base.getChildFile ("gen-mixed.sh"));

            for (int i = 4; i < numMixedFiles; i += 6)
            {
                const auto t = mixedTrack (i);
                EXPECT_TRUE (appendTextChunks (root.getChildFile (t.relativePath), true, t.title, t.artist, t.album, t.genre));
            }
        }
    };

    static Holder holder;
    return holder.root;
}

const juce::File& generatedLibrary()
{
    static GeneratedLibraryHolder holder;
    return holder.root;
}

bool writeGeneratedFile (int i, const juce::File& target)
{
    target.getParentDirectory().createDirectory();
    // new.flac is first written as .new.flac.tmp.flac: the real extension stays last because sox
    // picks the format by it, and the same folder lets the final move be a rename, so a watcher
    // meets the finished file under its own name.
    const auto temp = target.getSiblingFile ("." + target.getFileName() + ".tmp." + target.getFileExtension().substring (1));
    if (korvotest::runCommand (commandFor (i, sourceWaves(), temp)) != 0)
        return false;
    if (i % 5 >= 3 && ! appendTextChunks (i, temp))
        return false;
    return temp.moveFileTo (target);
}

juce::File copyLibraryInto (const juce::File& parent, const juce::String& rootName)
{
    const auto root = parent.getChildFile (rootName);
    parent.createDirectory();
    // cp needs `parent` to exist and `root` not to: into an existing folder it would put the set
    // one level deeper. -a keeps the modification times of the originals.
    korvotest::runCommand ("cp -a " + generatedLibrary().getFullPathName().quoted() + " " + root.getFullPathName().quoted());
    return root;
}

juce::int64 readInt (MusicLibrary& lib, const juce::String& sql)
{
    // Returned as it is when the query yields no row, so a test can tell that from a count of 0.
    // With several rows the last one stands.
    juce::int64 value = -1;
    const juce::ScopedLock sl (lib.database->mutex);
    lib.database->connection.query (sql, [&] (SqliteUtil::Statement& s) { value = s.getInt64 (0); });
    return value;
}

juce::String readText (MusicLibrary& lib, const juce::String& sql)
{
    juce::String value;
    const juce::ScopedLock sl (lib.database->mutex);
    lib.database->connection.query (sql, [&] (SqliteUtil::Statement& s) { value = s.getString (0); });
    return value;
}

void exec (MusicLibrary& lib, const juce::String& sql)
{
    // Held until lastError has been read, so that the message belongs to this statement and not to
    // one run by another thread.
    const juce::ScopedLock sl (lib.database->mutex);
    EXPECT_TRUE (lib.database->connection.execute (sql)) << sql << ": " << lib.database->connection.lastError;
}

std::unique_ptr<MusicLibrary> openLibrary (const juce::File& dbFile, const juce::Array<juce::File>& roots)
{
    auto lib = std::make_unique<MusicLibrary>();
    EXPECT_TRUE (lib->openDatabase (dbFile));
    // The roots are set in memory and also saved, so a later open of the same database finds them.
    // With none given, the list stays as openDatabase left it.
    if (! roots.isEmpty())
    {
        lib->setLibraryFolders (roots);
        lib->database->saveFolders (roots);
    }
    return lib;
}

bool waitForFolderJobs (MusicLibrary& lib, int timeoutMs)
{
    return korvotest::runMessageLoopUntil ([&] { return ! lib.isScanningNow(); }, timeoutMs);
}
} // namespace libscantest
