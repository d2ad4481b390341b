// The library organiser: queries and paging on a generated library, duplicate groups, the plan
// table, apply and undo on real MP3/FLAC/Ogg/WAV files checked with ffprobe, the journal, and
// the natives as a page calls them (both forms), with the folder picker on an injected chooser.
#include "Agent/AgentTestSupport.h"
#include "Library/MusicLibrary.h"
#include "Library/LibraryDatabase.h"
#include "Platform/Trash.h"
#include "Support/GeneratedTrackLibrary.h"
#include "Utils/AppPaths.h"
#include "Web/AgentToolNatives.h"

namespace
{
namespace W = WebViewPageSetup;
namespace O = WebViewPageSetup::organize;
using agenttest::writeText;

juce::var parse (const juce::String& json)
{
    return juce::JSON::parse (json);
}

// Later pairs with the same key overwrite earlier ones. The new DynamicObject is reference counted
// and the returned var holds it, so nobody has to delete it. Copies of that var share the one
// object, which matters to tests that change an object after copying it.
juce::var obj (std::initializer_list<std::pair<const char*, juce::var>> props)
{
    auto* o = new juce::DynamicObject();
    for (const auto& p : props)
        o->setProperty (p.first, p.second);
    return juce::var (o);
}

// An empty library on a database file of its own. Members are destroyed in reverse order, so lib
// goes before the temporary folder that holds its database. The check is an EXPECT because a fatal
// ASSERT cannot be used in a constructor; a failed open is reported and the test body still runs.
struct DbLibrary
{
    korvotest::TempDir dir;
    MusicLibrary lib;
    DbLibrary() { EXPECT_TRUE (lib.openDatabase (dir.file ("library.db"))); }
};

// Takes a generated row and replaces just title, artist and duration; the path and the other
// fields stay those of the generated track. Give each row of a test its own n, since n selects the
// generated track. The 100000 keeps these indexes far above the ones the paging tests use.
MusicFile track (const juce::String& title, const juce::String& artist, double duration, int n)
{
    auto t = korvotest::generatedTrack (100000 + n);
    t.title = title;
    t.artist = artist;
    t.duration = duration;
    return t;
}

TEST (OrganizerQueries, PagingTable)
{
    DbLibrary db;
    // 1200 rows are more than twice the largest page of 500, so the table below can reach the
    // default page, the upper limit and a short last page with one library.
    ASSERT_TRUE (korvotest::fillGeneratedLibrary (db.lib, 1200, false));
    struct Case
    {
        // Expected mode is the answer's spelling, which is trimmed and lower-cased, also for a
        // mode the query does not know.
        juce::var params;
        int count;
        bool hasMore;
        const char* mode;
    };
    // With no params at all the page holds 100 tracks, but an object without a limit gives 1, the
    // same as limits of 0 and -5. A limit of 1000 is cut to 500. Offset 1000 with limit 500 leaves
    // 1200 - 1000 = 200 tracks, so that page is short and hasMore is false.
    const std::vector<Case> cases {
        { juce::var(), 100, true, "all" },
        { obj ({ { "mode", "all" } }), 1, true, "all" },
        { obj ({ { "limit", 0 } }), 1, true, "all" },
        { obj ({ { "limit", -5 } }), 1, true, "all" },
        { obj ({ { "limit", 1000 } }), 500, true, "all" },
        { obj ({ { "limit", 500 }, { "offset", 1000 } }), 200, false, "all" },
        { obj ({ { "mode", "Weird" }, { "limit", 3 } }), 3, true, "weird" },
        { obj ({ { "mode", " weird " }, { "limit", 3 } }), 3, true, "weird" },
    };
    for (const auto& c : cases)
    {
        const auto r = O::queryLibrary (db.lib, c.params);
        EXPECT_EQ ((int) r["count"], c.count) << juce::JSON::toString (c.params, true);
        EXPECT_EQ ((bool) r["hasMore"], c.hasMore) << juce::JSON::toString (c.params, true);
        EXPECT_EQ (r["mode"].toString(), juce::String (c.mode));
    }
    // The listing starts with generated track 0, and a track's id is the hash of its path, so the
    // id can be worked out again from the path alone.
    const auto t = O::queryLibrary (db.lib, obj ({ { "limit", 1 } }))["tracks"][0];
    const auto expected = korvotest::generatedTrack (0);
    EXPECT_EQ (t["path"].toString(), expected.filePath);
    EXPECT_EQ (t["id"].toString(), O::pathHashId (expected.filePath));
    EXPECT_EQ (O::pathHashId (""), "0");

    // These five modes filter by a text, and here the query property is absent. Each has its own
    // message, compared word for word, so a change of wording in the code needs the same change
    // here.
    for (const auto& [mode, text] : std::vector<std::pair<const char*, const char*>> {
             { "search", "search mode needs a \"query\"" }, { "artist", "artist mode needs a \"query\" (artist name)" },
             { "album", "album mode needs a \"query\" (album name)" }, { "genre", "genre mode needs a \"query\" (genre name)" },
             { "folder", "folder mode needs a \"query\" (folder path)" } })
        EXPECT_EQ (O::queryLibrary (db.lib, obj ({ { "mode", mode } }))["error"].toString(), text);

    // The roots mode answers with a folders array where the other modes give tracks; all 1200
    // generated tracks come down to one folder.
    const auto folders = O::queryLibrary (db.lib, obj ({ { "mode", "roots" } }))["folders"];
    ASSERT_EQ (folders.size(), 1);
    EXPECT_EQ (folders[0]["path"].toString(), "/library/Music");
}

// Every pager that follows hasMore ends, and sees each track once: the offset applies to the
// search, artist and album modes too.
TEST (OrganizerQueries, PagingEndsInEveryMode)
{
    DbLibrary db;
    ASSERT_TRUE (korvotest::fillGeneratedLibrary (db.lib, 600, false));
    // The spans give the expected counts below: 26..38 is 13 tracks and 22..32 is 11. Both depend
    // on how the generator hands out artists and albums, so a change there needs new indexes and
    // counts here.
    const auto artist = korvotest::generatedTrack (26).artist; // tracks 26..38
    const auto album = korvotest::generatedTrack (22).album;   // tracks 22..32
    struct Case
    {
        juce::var base;
        int expected;
    };
    // The expected count of the search mode comes from the library's own search, with a limit of
    // 1000 that 600 tracks cannot reach. More than 10 hits means at least three pages of 4, so the
    // offset is really put to use.
    juce::Array<MusicFile> searched;
    db.lib.searchTracks ("Amber", 1000, searched);
    ASSERT_GT (searched.size(), 10);
    // With pages of 4, the artist's 13 tracks come as 4, 4, 4, 1 and the album's 11 as 4, 4, 3.
    // The 600 tracks divide evenly into 150 pages, which covers the other ending, where the last
    // page is full.
    const std::vector<Case> cases {
        { obj ({ { "mode", "all" } }), 600 },
        { obj ({ { "mode", "search" }, { "query", "Amber" } }), searched.size() },
        { obj ({ { "mode", "artist" }, { "query", artist } }), 13 },
        { obj ({ { "mode", "album" }, { "query", album } }), 11 },
    };
    for (const auto& c : cases)
    {
        std::set<juce::String> seen;
        int offset = 0, pages = 0;
        // The bound stops a pager that never reports its end, for instance one that answers
        // hasMore with no tracks, where the offset would stand still. The longest case needs about
        // 150 pages, so 1000 is reached just when something is wrong.
        for (; pages < 1000; ++pages)
        {
            // Copying a var that holds an object shares the object. The trip through JSON text
            // makes a separate one, so setting limit and offset leaves the case's base as it was
            // for the next page and for the failure messages.
            auto params = juce::JSON::parse (juce::JSON::toString (c.base, true));
            params.getDynamicObject()->setProperty ("limit", 4);
            params.getDynamicObject()->setProperty ("offset", offset);
            const auto r = O::queryLibrary (db.lib, params);
            // insert gives false in second when the path was already there, so overlapping pages
            // fail at the track that came twice. Tracks that were left out show up later, in the
            // size of seen.
            for (const auto& t : *r["tracks"].getArray())
                EXPECT_TRUE (seen.insert (t["path"].toString()).second) << juce::JSON::toString (c.base, true) << " seen twice: " << t["path"].toString();
            EXPECT_EQ ((int) r["offset"], offset);
            // Moves on by what the page really held, not by the limit of 4, so a short page
            // followed by another would not skip tracks.
            offset += (int) r["count"];
            if (! (bool) r["hasMore"])
                break;
        }
        // A break leaves pages at the index of the last page, so it equals 1000 only when the loop
        // ran out without hasMore turning false.
        EXPECT_LT (pages, 1000) << juce::JSON::toString (c.base, true);
        EXPECT_EQ ((int) seen.size(), c.expected) << juce::JSON::toString (c.base, true);
    }
}

TEST (OrganizerQueries, DuplicateGroups)
{
    DbLibrary db;
    // Titles and artists match without regard to case and outer blanks. The limit of 3.0 s is
    // inclusive: 200.0 and 203.0 pair up, 200.0 and 203.1 do not. For "Three" the first two lie 1
    // s apart, but the copy at 210.0 drops all three. Each row has its own number, so it also
    // stays a separate track.
    juce::Array<MusicFile> rows {
        track ("Song", "Band", 200.0, 1),     track (" song ", "BAND ", 203.0, 2),   // within 3.0 s: a group
        track ("Near", "Band", 200.0, 3),     track ("near", "band", 203.1, 4),      // 3.1 s apart: none
        track ("Three", "Band", 200.0, 5),    track ("three", "band", 201.0, 6),    track ("THREE", "Band", 210.0, 7), // one far copy removes the key
        track ("", "", 100.0, 8),             track ("  ", "", 100.0, 9),            // blank keys never group
        track ("Alone", "Band", 100.0, 10),
    };
    // The rows go straight into the database, past any folder scan, so no files need to exist for
    // them.
    ASSERT_TRUE (db.lib.database->upsertTracks (rows));
    const auto r = O::queryLibrary (db.lib, obj ({ { "mode", " DUPES " } }));
    EXPECT_EQ (r["mode"].toString(), "dupes");
    // total counts groups, not tracks: the ten rows leave one group with two tracks. Its title is
    // "Song" as the first row spells it, not the blank-padded " song " of the second.
    ASSERT_EQ ((int) r["total"], 1) << juce::JSON::toString (r, true);
    EXPECT_EQ (r["groups"][0]["title"].toString(), "Song");
    EXPECT_EQ (r["groups"][0]["tracks"].size(), 2);
}

//==============================================================================
// A library folder with real audio files of four formats, made by ffmpeg once per test.
struct AudioLibrary
{
    // The destructor's body runs before any member is destroyed, so the data folder is switched
    // back first; then the members go in reverse order, with lib closed before dir, which holds
    // its database and all the audio files.
    korvotest::TempDir dir;
    juce::File root, outside;
    MusicLibrary lib;
    std::unique_ptr<korvotest::ScopedEnv> trashHome;
    juce::File previousData;
    juce::AudioFormatManager formats;

    AudioLibrary()
    {
        // A journal and a trash of this test's own.
        previousData = AppPaths::getDataFolder();
        // The previous folder has to be read before this line, since afterwards getDataFolder
        // would give the test's own. The override is process-wide state, so two of these fixtures
        // should not overlap in time unless they are nested.
        AppPaths::setDataFolderOverride (dir.file ("data"));
        formats.registerBasicFormats();
        root = dir.file ("Music");
        outside = dir.file ("Outside");
        root.createDirectory();
        outside.createDirectory();
        // The home trash of the desktop standard lies under XDG_DATA_HOME, so trashed files land
        // in share inside this test's folder and not in the user's Trash. It is held by pointer
        // because it can be made only when dir exists and is meant to last as long as the fixture.
        trashHome = std::make_unique<korvotest::ScopedEnv> ("XDG_DATA_HOME", dir.file ("share").getFullPathName());
        EXPECT_TRUE (lib.openDatabase (dir.file ("library.db")));
        // Outside is left out of the library folders; the tests use it for paths that the
        // organiser has to refuse.
        lib.setLibraryFolders ({ root });
    }

    // ffmpeg picks the format from the extension of rel, so one command serves all four formats.
    // Different frequencies give files different sound and so different hashes. Title, artist and
    // path stand between single quotes in a shell command and must not contain one. If ffmpeg
    // fails the test is marked failed, but the path is still returned.
    juce::File make (const juce::String& rel, const juce::String& title, const juce::String& artist, double freq = 440.0)
    {
        const auto f = root.getChildFile (rel);
        f.getParentDirectory().createDirectory();
        const auto cmd = "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=" + juce::String (freq) + ":d=0.5 -metadata title='" + title
                         + "' -metadata artist='" + artist + "' -metadata album='Fixtures' '" + f.getFullPathName() + "'";
        EXPECT_EQ (korvotest::runCommand (cmd), 0) << cmd;
        return f;
    }
    // The same single root that was given to the library; the batch functions take their folders
    // as an argument, so both lists have to agree.
    juce::Array<juce::File> folders() const { return { root }; }
    ~AudioLibrary() { AppPaths::setDataFolderOverride (previousData); }
};

// Covers the whole file, tags included: equal hashes show a file that was moved and never
// rewritten. For files whose tags were written and put back, the tests compare probeTags instead.
juce::String md5 (const juce::File& f)
{
    return juce::MD5 (f).toHexString();
}

// What ffprobe reads of a file's title, artist and album.
juce::String probeTags (const juce::File& f)
{
    // Ogg files carry their tags on the stream, MP3 and FLAC on the container, so both are asked
    // for and searched. Names are compared without case, as FLAC often has them in capitals. If
    // both places hold a tag, the stream's value wins, being looked at last.
    const auto out = korvotest::runShell ("ffprobe -v quiet -of json -show_entries format_tags:stream_tags '" + f.getFullPathName() + "'");
    const auto v = juce::JSON::parse (out);
    juce::StringArray found;
    for (const auto& key : { "title", "artist", "album" })
    {
        juce::String value;
        for (const auto& where : { v["format"]["tags"], v["streams"][0]["tags"] })
            if (auto* o = where.getDynamicObject())
                for (const auto& p : o->getProperties())
                    if (p.name.toString().equalsIgnoreCase (key))
                        value = p.value.toString();
        found.add (juce::String (key) + "=" + value);
    }
    // The order is fixed and a missing tag stays as an empty value, so results compare as plain
    // text, for instance "title=One;artist=Alpha;album=Fixtures".
    return found.joinIntoString (";");
}

TEST (OrganizerPlan, Table)
{
    AudioLibrary a;
    // One-letter text files are enough for the plan, whose checks in this table go by path,
    // extension and what is on disk, not by sound.
    for (const auto& rel : { "a.mp3", "b.flac", "taken.mp3", "sub/keep.ogg", "tune.m4a", "empty/deeper/x" })
        writeText (a.root.getChildFile (rel), "x");
    // Leaves empty/deeper behind, so "empty" holds nothing but another empty folder and may still
    // be trashed. "full" is the opposite: its one file lies three levels down, so a look at the
    // first level alone would find no file.
    a.root.getChildFile ("empty/deeper/x").deleteFile();
    writeText (a.root.getChildFile ("full/deep/deeper/f.txt"), "x");
    writeText (a.root.getChildFile ("hidden/.h"), "x");
    writeText (a.outside.getChildFile ("o.mp3"), "x");
    // Makes a link at Music/escape that leads to Outside. A target such as escape/b.flac starts
    // with the library's path as text, yet would be written outside of it, so the plan has to
    // follow links before it decides.
    a.outside.createSymbolicLink (a.root.getChildFile ("escape"), true);
    const auto R = a.root.getFullPathName();
    const auto X = a.outside.getFullPathName();
    struct Case
    {
        // finalPath is empty for refused ops and also for create_dir and trash, which have no
        // target name. renamed means that the plan chose a free name itself, not that the action
        // was a rename.
        juce::var op;
        juce::String error;       // empty: ok
        juce::String finalPath;   // for ok moves and renames
        bool renamed = false;
    };
    // All cases form one batch, so their order matters. The first move claims sub/a.mp3, and the
    // later move of b.flac to that path collides with it though no such file exists yet. taken.mp3
    // is on disk, so b.flac becomes "taken (2).mp3", unless overwrite is set, which keeps the
    // name. Moving one of these rows can change the result of others.
    const std::vector<Case> cases {
        { "just text", "op is not an object" },
        { obj ({ { "action", " MOVE " }, { "path", R + "/a.mp3" }, { "to", R + "/sub/a.mp3" } }), "", R + "/sub/a.mp3" },
        { obj ({ { "action", "move" }, { "path", R + "/b.flac" }, { "to", R + "/taken.mp3" } }), "", R + "/taken (2).mp3", true },
        { obj ({ { "action", "move" }, { "path", R + "/b.flac" }, { "to", R + "/taken.mp3" }, { "overwrite", true } }), "", R + "/taken.mp3" },
        { obj ({ { "action", "move" }, { "path", R + "/b.flac" }, { "to", R + "/sub/a.mp3" } }), "target collides with an earlier op's output: " + R + "/sub/a.mp3" },
        { obj ({ { "action", "move" }, { "path", R + "/b.flac" }, { "to", R + "/sub/../x.flac" } }), "move \"to\" must be an absolute path without \"..\": " + R + "/sub/../x.flac" },
        { obj ({ { "action", "move" }, { "path", R + "/b.flac" }, { "to", X + "/b.flac" } }), "move target must stay inside a library folder: " + X + "/b.flac" },
        { obj ({ { "action", "move" }, { "path", R + "/b.flac" }, { "to", R + "/escape/b.flac" } }), "move target must stay inside a library folder: " + R + "/escape/b.flac" },
        { obj ({ { "action", "move" }, { "path", X + "/o.mp3" }, { "to", R + "/o.mp3" } }), "source must lie inside a library folder: " + X + "/o.mp3" },
        { obj ({ { "action", "move" }, { "path", R + "/b.flac" }, { "to", R + "/b.flac" } }), "move target equals source" },
        { obj ({ { "action", "move" }, { "path", R + "/gone.mp3" }, { "to", R + "/x.mp3" } }), "source file not found: " + R + "/gone.mp3" },
        { obj ({ { "action", "move" }, { "path", "a.mp3" } }), "path must be absolute: a.mp3" },
        { obj ({ { "action", "move" }, { "path", R + "/../a.mp3" } }), "path contains \"..\" segments: " + R + "/../a.mp3" },
        { obj ({ { "action", "rename" }, { "path", R + "/sub/keep.ogg" }, { "name", "kept.OGG" } }), "", R + "/sub/kept.OGG" },
        { obj ({ { "action", "rename" }, { "path", R + "/sub/keep.ogg" }, { "name", "kept.flac" } }), "rename must keep the same extension (.ogg): kept.flac" },
        { obj ({ { "action", "rename" }, { "path", R + "/sub/keep.ogg" }, { "name", "kept" } }), "rename must keep the same extension (.ogg): kept" },
        { obj ({ { "action", "rename" }, { "path", R + "/sub/keep.ogg" }, { "name", "a/b.ogg" } }), "rename needs a plain file \"name\" (no path separators or illegal characters)" },
        { obj ({ { "action", "rename" }, { "path", R + "/sub/keep.ogg" }, { "name", "a?.ogg" } }), "rename needs a plain file \"name\" (no path separators or illegal characters)" },
        { obj ({ { "action", "create_dir" }, { "path", R } }), "" },
        { obj ({ { "action", "create_dir" }, { "path", R + "/new/deep" } }), "" },
        { obj ({ { "action", "create_dir" }, { "path", X + "/new" } }), "create_dir must stay inside a library folder: " + X + "/new" },
        { obj ({ { "action", "trash" }, { "path", R + "/empty" } }), "" },
        { obj ({ { "action", "trash" }, { "path", R + "/full" } }), "refusing to trash a non-empty directory (delete its files one by one): " + R + "/full" },
        { obj ({ { "action", "trash" }, { "path", R + "/hidden" } }), "refusing to trash a non-empty directory (delete its files one by one): " + R + "/hidden" },
        { obj ({ { "action", "trash" }, { "path", X + "/o.mp3" } }), "trash path must lie inside a library folder: " + X + "/o.mp3" },
        { obj ({ { "action", "trash" }, { "path", R + "/nothing" } }), "path not found: " + R + "/nothing" },
        { obj ({ { "action", "write_tags" }, { "path", R + "/tune.m4a" }, { "tags", obj ({ { "title", "x" } }) } }), "tag editing is not supported for this format (mp3/flac/ogg/opus/wav/dsf/dff only): " + R + "/tune.m4a" },
        { obj ({ { "action", "write_tags" }, { "path", X + "/o.mp3" }, { "tags", obj ({ { "title", "x" } }) } }), "file must lie inside a library folder: " + X + "/o.mp3" },
        { obj ({ { "action", "write_tags" }, { "path", R + "/taken.mp3" } }), "write_tags needs a \"tags\" object" },
        { obj ({ { "action", "copy" }, { "path", R + "/a.mp3" } }), "unknown action \"copy\" (move | rename | create_dir | trash | write_tags)" },
    };
    juce::Array<juce::var> batch;
    for (const auto& c : cases)
        batch.add (c.op);
    // Results come back in the order of the ops, one each, refused ones included; the loop below
    // pairs them with the cases by index. A single refused op makes the whole plan not ok, while
    // the others still get their own answer.
    const auto plan = O::planBatch (a.folders(), batch);
    ASSERT_EQ (plan["results"].size(), (int) cases.size());
    int problems = 0;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        const auto r = plan["results"][(int) i];
        problems += c.error.isNotEmpty() ? 1 : 0;
        EXPECT_EQ (r["error"].toString(), c.error) << i << " " << juce::JSON::toString (c.op, true);
        EXPECT_EQ ((bool) r["ok"], c.error.isEmpty()) << i;
        EXPECT_EQ (r["finalPath"].toString(), c.finalPath) << i;
        EXPECT_EQ ((bool) r["renamed"], c.renamed) << i;
    }
    EXPECT_EQ ((int) plan["problems"], problems);
    EXPECT_FALSE ((bool) plan["ok"]);
    // The op was written " MOVE "; the result carries the normalised action.
    EXPECT_EQ (plan["results"][1]["action"].toString(), "move");

    // Batch limits.
    juce::Array<juce::var> many;
    // 201 ops are one over the limit. Taking the last away leaves exactly 200, which is still
    // accepted. The ops themselves are all valid, so the count alone decides.
    for (int i = 0; i < 201; ++i)
        many.add (obj ({ { "action", "create_dir" }, { "path", R + "/d" + juce::String (i) } }));
    EXPECT_EQ (O::planBatch (a.folders(), many)["error"].toString(), "too many ops (201), max 200 per batch");
    many.removeLast();
    EXPECT_TRUE ((bool) O::planBatch (a.folders(), many)["ok"]);
    EXPECT_EQ (O::planBatch (a.folders(), juce::Array<juce::var>())["error"].toString(), "ops must be a non-empty array of {action, path, ...}");
    EXPECT_EQ (O::planBatch (a.folders(), obj ({}))["error"].toString(), "ops must be a non-empty array of {action, path, ...}");
    EXPECT_FALSE (a.root.getChildFile ("d0").exists()) << "planning changes nothing";
}

TEST (OrganizerApply, ApplyThenUndoRestoresEveryFile)
{
    AudioLibrary a;
    const auto mp3 = a.make ("in/one.mp3", "One", "Alpha", 440);
    const auto flac = a.make ("in/two.flac", "Two", "Beta", 550);
    const auto ogg = a.make ("in/three.ogg", "Three", "Gamma", 660);
    const auto wav = a.make ("in/four.wav", "Four", "Delta", 770);
    // Stands where the first move wants to go, so that the move with overwrite has a file to
    // replace.
    const auto replaced = a.make ("sorted/one.mp3", "Old One", "Old", 880);
    const auto victim = a.make ("junk.mp3", "Junk", "Nobody", 990);
    // Taken before the batch and keyed by the original path, because the undo is checked by
    // looking at those same paths again.
    std::map<juce::String, juce::String> sums, tags;
    for (const auto& f : { mp3, flac, ogg, wav, replaced, victim })
    {
        sums[f.getFullPathName()] = md5 (f);
        tags[f.getFullPathName()] = probeTags (f);
    }
    const auto R = a.root.getFullPathName();
    // The WAV file is tagged first and moved second, as both ops name it by its path before the
    // move. The undo runs from last to first, so it brings the file back before it restores its
    // tags. create_dir is listed first, but the two moves go to sorted, which already exists.
    const auto ops = juce::var (juce::Array<juce::var> {
        obj ({ { "action", "create_dir" }, { "path", R + "/sorted/new" } }),
        obj ({ { "action", "move" }, { "path", mp3.getFullPathName() }, { "to", R + "/sorted/one.mp3" }, { "overwrite", true } }),
        obj ({ { "action", "rename" }, { "path", flac.getFullPathName() }, { "name", "deux.flac" } }),
        obj ({ { "action", "write_tags" }, { "path", ogg.getFullPathName() }, { "tags", obj ({ { "title", "Drei" }, { "artist", "" } }) } }),
        obj ({ { "action", "write_tags" }, { "path", wav.getFullPathName() }, { "tags", obj ({ { "album", "Renamed" } }) } }),
        obj ({ { "action", "move" }, { "path", wav.getFullPathName() }, { "to", R + "/sorted/four.wav" } }),
        obj ({ { "action", "trash" }, { "path", victim.getFullPathName() } }),
    });
    ASSERT_TRUE ((bool) O::planBatch (a.folders(), ops)["ok"]) << juce::JSON::toString (O::planBatch (a.folders(), ops), false);
    const auto at = juce::Time::currentTimeMillis();
    const auto id = O::makeBatchId (at);
    const auto result = O::executeBatch (&a.lib, nullptr, a.folders(), ops, id, at);
    ASSERT_TRUE ((bool) result["ok"]) << juce::JSON::toString (result, false);
    // Moved are the MP3 and the WAV, tagged the Ogg and the WAV. A file that takes part in two ops
    // counts in both.
    EXPECT_EQ ((int) result["moved"], 2);
    EXPECT_EQ ((int) result["renamed"], 1);
    EXPECT_EQ ((int) result["tagged"], 2);
    EXPECT_EQ ((int) result["trashed"], 2) << "the replaced file and the trashed one";
    EXPECT_EQ ((int) result["dirsCreated"], 1);
    EXPECT_TRUE ((bool) result["libraryRefreshScheduled"]);

    EXPECT_EQ (md5 (a.root.getChildFile ("sorted/one.mp3")), sums[mp3.getFullPathName()]);
    EXPECT_TRUE (a.root.getChildFile ("in/deux.flac").existsAsFile());
    EXPECT_EQ (probeTags (ogg), "title=Drei;artist=;album=Fixtures");
    EXPECT_EQ (probeTags (a.root.getChildFile ("sorted/four.wav")), "title=Four;artist=Delta;album=Renamed");
    // The replaced file went to the Trash, whole, with its .trashinfo.
    const auto trashFiles = korvo::platform::Trash::homeTrash().getChildFile ("files");
    juce::StringArray trashedSums;
    // Files are looked up by content, since the Trash may store them under another name than the
    // one they had.
    for (const auto& f : trashFiles.findChildFiles (juce::File::findFiles, false))
        trashedSums.add (md5 (f));
    EXPECT_TRUE (trashedSums.contains (sums[replaced.getFullPathName()]));
    EXPECT_TRUE (trashedSums.contains (sums[victim.getFullPathName()]));
    EXPECT_EQ (korvo::platform::Trash::homeTrash().getChildFile ("info").findChildFiles (juce::File::findFiles, false).size(), 2);

    const auto journal = O::journalListing();
    ASSERT_EQ (journal["batches"].size(), 1);
    EXPECT_EQ (journal["batches"][0]["id"].toString(), id);
    // Counts ops, not files: replacing sorted/one.mp3 was part of a move, so it adds to
    // trashedCount but not to the seven.
    EXPECT_EQ ((int) journal["batches"][0]["opCount"], 7);
    EXPECT_EQ ((int) journal["batches"][0]["trashedCount"], 2);

    const auto undo = O::undoBatch (&a.lib, nullptr, a.folders(), "");
    EXPECT_TRUE ((bool) undo["ok"]) << juce::JSON::toString (undo, false);
    // The five are two moves, one rename and two tag writes. The created folder and the trashed
    // file make up the two skipped, so 5 + 2 covers all seven ops. Skipped ops do not keep the
    // undo from being ok.
    EXPECT_EQ ((int) undo["undone"], 5);
    EXPECT_EQ ((int) undo["skipped"], 2);
    for (const auto& f : { mp3, flac })
        EXPECT_EQ (md5 (f), sums[f.getFullPathName()]) << f.getFullPathName() << " is back, byte for byte";
    // The Ogg and the WAV were rewritten twice, once by the batch and once by the undo. Their tags
    // have to match the old ones; the bytes are not compared.
    for (const auto& f : { mp3, flac, ogg, wav })
        EXPECT_EQ (probeTags (f), tags[f.getFullPathName()]) << f.getFullPathName();
    EXPECT_FALSE (a.root.getChildFile ("sorted/four.wav").exists());
    EXPECT_EQ (O::journalListing()["batches"][0]["status"].toString(), "undone");
    EXPECT_EQ (O::undoBatch (&a.lib, nullptr, a.folders(), id)["error"].toString(), "batch already undone: " + id);
    EXPECT_EQ (O::undoBatch (&a.lib, nullptr, a.folders(), "")["error"].toString(), "batch not found (or already undone): ");
}

TEST (OrganizerApply, JournalBoundsAndConcurrentBatches)
{
    AudioLibrary a;
    const auto R = a.root.getFullPathName();
    // Two batches at once: both entries are kept.
    for (int i = 0; i < 8; ++i)
        writeText (a.root.getChildFile ("f" + juce::String (i) + ".mp3"), "x" + juce::String (i));
    std::vector<std::thread> threads;
    for (int b = 0; b < 2; ++b)
        threads.emplace_back ([&, b]
        {
            // Batch 0 takes f0 to f3 and batch 1 takes f4 to f7, so they share no file and meet
            // only at the journal. If both read it before either had written, the later write
            // would drop the other's entry.
            juce::Array<juce::var> ops;
            for (int i = b * 4; i < b * 4 + 4; ++i)
                ops.add (obj ({ { "action", "rename" }, { "path", R + "/f" + juce::String (i) + ".mp3" }, { "name", "g" + juce::String (i) + ".mp3" } }));
            O::executeBatch (&a.lib, nullptr, a.folders(), ops, "bconcurrent-" + juce::String (b), 1);
        });
    // Both threads use locals of this test by reference and write the journal, so they must have
    // ended before it is read.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (O::journalListing()["batches"].size(), 2);

    // A batch whose ops all fail gets an id but no entry.
    const auto failed = O::executeBatch (&a.lib, nullptr, a.folders(), juce::Array<juce::var> { obj ({ { "action", "trash" }, { "path", R + "/nope" } }) }, "bfail-1", 2);
    EXPECT_FALSE ((bool) failed["ok"]);
    EXPECT_EQ ((int) failed["failed"], 1);
    // No plan was asked for here: executeBatch checks each op itself and reports it in the plan's
    // words.
    EXPECT_EQ (failed["results"][0]["error"].toString(), "path not found: " + R + "/nope");
    EXPECT_EQ (O::undoBatch (&a.lib, nullptr, a.folders(), "bfail-1")["error"].toString(), "batch not found (or already undone): bfail-1");

    // The 21st batch drops the oldest.
    for (int i = 0; i < 19; ++i)
    {
        // Two concurrent batches and these 19 make 21, one more than the journal keeps. Their
        // times start at 10, later than the 1 of the concurrent ones, so the entry to go is one of
        // those two.
        const auto name = "n" + juce::String (i) + ".mp3";
        writeText (a.root.getChildFile (name), name);
        O::executeBatch (&a.lib, nullptr, a.folders(),
                         juce::Array<juce::var> { obj ({ { "action", "rename" }, { "path", R + "/" + name }, { "name", "m" + name } }) },
                         "bmany-" + juce::String (i), 10 + i);
    }
    const auto list = O::journalListing()["batches"];
    ASSERT_EQ (list.size(), 20);
    // The newest comes first: index 0 is bmany-18, index 18 is bmany-0, and 19 is the concurrent
    // batch that was left. Which of the two that is depends on which thread finished first, so
    // just the prefix is checked.
    EXPECT_EQ (list[0]["id"].toString(), "bmany-18");
    EXPECT_TRUE (list[19]["id"].toString().startsWith ("bconcurrent-")) << "the oldest entry went";
    EXPECT_FALSE (list[18]["id"].toString().startsWith ("bconcurrent-"));

    // A damaged journal is set aside and counts as empty.
    writeText (O::journalFile(), "[{\"id\": ");
    EXPECT_EQ (O::journalListing()["batches"].size(), 0);
    // The unreadable text is kept as a copy beside the journal, and listing it once makes exactly
    // one such copy.
    EXPECT_EQ (korvotest::damagedCopiesOf (O::journalFile()).size(), 1);
}

//==============================================================================
struct FakePage
{
    // Records each script a native would run in the page, in order. The function from sink keeps a
    // pointer to this object, so the page has to outlive the natives that use it and must not be
    // moved meanwhile.
    juce::StringArray scripts;
    std::function<void (const juce::String&)> sink() { return [this] (const juce::String& s) { scripts.add (s); }; }
    // The argument of the last __llmRpcResult push.
    juce::var lastReply() const
    {
        if (scripts.isEmpty())
            return {};
        const auto s = scripts[scripts.size() - 1];
        if (! s.startsWith ("window.__llmRpcResult && __llmRpcResult("))
            return {};
        // The first "__llmRpcResult" in the script is followed by a blank, so the search with the
        // bracket finds the call itself. Dropping the last character takes off the closing bracket
        // and leaves the JSON. A script that ended in a semicolon would not parse here.
        return juce::JSON::parse (s.fromFirstOccurrenceOf ("__llmRpcResult(", false, false).dropLastCharacters (1));
    }
};

// completed is needed beside direct, because the request form completes with a void value, which
// looks the same as not having been answered.
struct Call
{
    juce::var direct;
    bool completed = false;
};

// The completion may run after the call returns (pickers, workers): it fills a shared record.
std::shared_ptr<Call> call (const W::AgentOptions& options, const char* name, const juce::Array<juce::var>& args)
{
    // The completion holds its own reference, so the record lives on even if the test has dropped
    // or reassigned its pointer. at throws for a name that was not registered.
    auto c = std::make_shared<Call>();
    options.getNativeFunctions().at (name) (args, [c] (juce::var v) { c->direct = v; c->completed = true; });
    return c;
}

TEST (OrganizerNatives, BothFormsThroughTheFakePage)
{
    AudioLibrary a;
    const auto song = a.make ("song.flac", "Song", "Band");
    FakePage page;
    W::OrganizeNativeContext ctx;
    ctx.library = &a.lib;
    ctx.getFormatManager = [&a] { return &a.formats; };
    ctx.scriptSink = page.sink();
    const auto options = W::withOrganizeNatives ({}, ctx);
    for (const auto* name : { "llmOrganizeLibrary", "llmOrganizeStat", "llmOrganizeTags", "llmOrganizePlan", "llmOrganizeApply", "llmOrganizeUndo", "llmOrganizeJournal" })
        EXPECT_EQ (options.getNativeFunctions().count (name), 1u) << name;

    // Direct form: the completion gets the answer.
    auto c = call (options, "llmOrganizeStat", { song.getFullPathName() });
    EXPECT_TRUE ((bool) c->direct["inLibrary"]);
    EXPECT_EQ (c->direct["libraryRoot"].toString(), a.root.getFullPathName());
    EXPECT_TRUE (page.scripts.isEmpty());
    // The path is not trimmed: with a blank in front it no longer counts as absolute, and the
    // message repeats it as it came, hence two blanks after the colon.
    c = call (options, "llmOrganizeStat", { " " + song.getFullPathName() });
    EXPECT_EQ (c->direct["error"].toString(), "path must be an absolute path:  " + song.getFullPathName());
    c = call (options, "llmOrganizeStat", { "~" });
    EXPECT_EQ (c->direct["path"].toString(), juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName());

    // Request form: the call resolves empty, the answer is pushed. "R12", "r", "r1x" are not ids.
    c = call (options, "llmOrganizeTags", { "r7", "read", song.getFullPathName() });
    EXPECT_TRUE (c->completed);
    EXPECT_TRUE (c->direct.isVoid());
    auto reply = page.lastReply();
    EXPECT_EQ (reply["id"].toString(), "r7");
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["data"]["title"].toString(), "Song");
    // A reply carries either data or error, never both in the two replies checked here; the failed
    // r8 below is the other half.
    EXPECT_FALSE (reply.getDynamicObject()->hasProperty ("error"));
    for (const auto* notId : { "R12", "r", "r1x" })
        EXPECT_FALSE (O::isRpcForm ({ notId })) << notId;

    c = call (options, "llmOrganizeTags", { "r8", "erase", song.getFullPathName() });
    reply = page.lastReply();
    EXPECT_FALSE ((bool) reply["ok"]);
    // For these natives the reply's error is the whole failed answer, an object with an error text
    // of its own.
    EXPECT_EQ (reply["error"]["error"].toString(), "op must be \"read\" or \"write\"");
    EXPECT_FALSE (reply.getDynamicObject()->hasProperty ("data"));

    // Tag writes stay inside the library folders.
    const auto stranger = a.outside.getChildFile ("s.flac");
    // A real FLAC, so the refusal can come from its place alone and not from its format.
    song.copyFileTo (stranger);
    c = call (options, "llmOrganizeTags", { "write", stranger.getFullPathName(), obj ({ { "title", "Mine" } }) });
    EXPECT_EQ (c->direct["error"].toString(), "file must lie inside a library folder: " + stranger.getFullPathName());
    c = call (options, "llmOrganizeTags", { "write", song.getFullPathName(), "{\"title\":\"Renamed\"}" });
    EXPECT_TRUE ((bool) c->direct["ok"]) << juce::JSON::toString (c->direct, true);
    EXPECT_EQ (probeTags (song), "title=Renamed;artist=Band;album=Fixtures");

    // Apply: the request form resolves at once, the result follows from the worker.
    const auto ops = juce::JSON::toString (juce::var (juce::Array<juce::var> { obj ({ { "action", "rename" }, { "path", song.getFullPathName() }, { "name", "tune.flac" } }) }), true);
    // Clears the earlier replies, so that the wait below ends on the answer to r9 and not on one
    // already there.
    page.scripts.clear();
    c = call (options, "llmOrganizeApply", { juce::var ("r9"), juce::var (ops) });
    EXPECT_TRUE (c->completed && c->direct.isVoid());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! page.scripts.isEmpty(); }, 20000));
    reply = page.lastReply();
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ ((int) reply["data"]["renamed"], 1);
    const auto batchId = reply["data"]["batchId"].toString();
    EXPECT_TRUE (batchId.startsWith ("b"));
    EXPECT_TRUE ((bool) reply["data"]["libraryRefreshScheduled"]);
    // The touched library folder is read again: the renamed file is a track of the library.
    MusicFile renamedTrack;
    // The answer can come before the rescan has ended, so the test polls the library for the new
    // path.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return a.lib.findFileByPath (a.root.getChildFile ("tune.flac").getFullPathName(), renamedTrack); }, 30000));
    // The track can appear before the scan is over. Waiting for its end keeps the scan from
    // running while the undo moves the file back.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! a.lib.isScanningNow(); }, 30000));

    c = call (options, "llmOrganizeJournal", {});
    EXPECT_EQ (c->direct["batches"][0]["id"].toString(), batchId);

    // The completion writes to this local by reference, so the test has to wait for it before the
    // scope ends.
    Call undo;
    options.getNativeFunctions().at ("llmOrganizeUndo") ({ batchId }, [&undo] (juce::var v) { undo.direct = v; undo.completed = true; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return undo.completed; }, 20000));
    EXPECT_EQ ((int) undo.direct["undone"], 1);
    EXPECT_TRUE (song.existsAsFile());

    // A refused plan executes nothing.
    c = call (options, "llmOrganizeApply", { juce::var (juce::Array<juce::var> { obj ({ { "action", "trash" }, { "path", a.outside.getFullPathName() + "/s.flac" } }) }) });
    // Apply plans the batch first. A refused plan is answered within the call, with no worker and
    // no message loop, and gives the number of problems but not the details.
    EXPECT_EQ (c->direct["error"].toString(), "plan validation failed: 1 problem(s); call the plan variant for per-op details");
    EXPECT_TRUE (stranger.existsAsFile());

    // Without a library the natives are still registered, and this one answers with an error, so a
    // page can call it at any time.
    W::OrganizeNativeContext none;
    none.scriptSink = page.sink();
    c = call (W::withOrganizeNatives ({}, none), "llmOrganizeLibrary", {});
    EXPECT_EQ (c->direct["error"].toString(), "library unavailable");
}

TEST (FolderPicker, InjectedChooser)
{
    korvotest::TempDir dir;
    FakePage page;
    juce::Array<juce::File> granted;
    // Keeps the chooser's callback, so the test plays the user: it decides when the picker closes
    // and what was picked.
    std::function<void (const juce::String&)> pending;
    juce::File openedAt;
    W::PickFolderContext ctx;
    ctx.scriptSink = page.sink();
    // The flag is shared by pointer, so the test and the natives see the same one even where the
    // context is copied.
    ctx.pickerOpen = std::make_shared<std::atomic<bool>> (false);
    ctx.onFolderPicked = [&granted] (const juce::File& f) { granted.add (f); };
    ctx.chooser = [&] (const juce::File& initial, std::function<void (const juce::String&)> done)
    {
        openedAt = initial;
        pending = std::move (done);
    };
    const auto options = W::withPickFolderNative ({}, "llmPickFolder", ctx);

    // Request form; a second call while open is refused.
    auto c = call (options, "llmPickFolder", { juce::var ("r1"), juce::var (dir.get().getFullPathName()) });
    EXPECT_TRUE (c->completed && c->direct.isVoid());
    EXPECT_EQ (openedAt, dir.get());
    // Refused calls must not reach the chooser: it would overwrite pending, and the pick below
    // would then answer the wrong request instead of r1.
    call (options, "llmPickFolder", { "r2" });
    auto reply = page.lastReply();
    EXPECT_EQ (reply["id"].toString(), "r2");
    // Here error is plain text, unlike the organiser natives, which put an object there.
    EXPECT_EQ (reply["error"].toString(), "a folder picker is already open");
    c = call (options, "llmPickFolder", {});
    EXPECT_EQ (c->direct["error"].toString(), "a folder picker is already open");

    // A path that is not a folder grants its parent.
    writeText (dir.file ("pick/file.txt"), "x");
    pending (dir.file ("pick/file.txt").getFullPathName());
    reply = page.lastReply();
    EXPECT_EQ (reply["id"].toString(), "r1");
    EXPECT_EQ (reply["data"]["path"].toString(), dir.file ("pick").getFullPathName());
    ASSERT_EQ (granted.size(), 1);
    EXPECT_EQ (granted[0], dir.file ("pick"));

    // Direct form, cancelled; a lone "r" is a path, not an id: the home folder is offered.
    c = call (options, "llmPickFolder", { "r" });
    EXPECT_FALSE (c->completed);
    // That the chooser opened again also shows that the first pick had released the flag.
    EXPECT_EQ (openedAt, juce::File::getSpecialLocation (juce::File::userHomeDirectory));
    pending ({});
    EXPECT_TRUE ((bool) c->direct["cancelled"]);
    // Still the one folder from the first pick: a cancelled picker grants nothing, and it releases
    // the flag as well.
    EXPECT_EQ (granted.size(), 1);
    EXPECT_FALSE (ctx.pickerOpen->load());
}
} // namespace
