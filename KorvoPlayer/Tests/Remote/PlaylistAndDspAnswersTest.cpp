/*
 * Runs one sequence of playlist and effect requests against a single rig and checks both the
 * answers and the state left behind. The rows share one playlist and one effect switch, so a row's
 * expected tracks include the edits of the rows above it, and moving or removing a row changes
 * what later ones must expect. Tracks are read back from the library and the switch from the
 * engine, so a reply that claims a change without making it fails.
 */
#include "RemoteRig.h"

#include <gtest/gtest.h>

using namespace remotetest;

namespace playlistanswers
{
// A value that is no object has no dynamic object and fails the first test, so {} passes while [],
// null and {"a":1} do not.
bool isEmptyObject (const juce::var& v)
{
    return v.getDynamicObject() != nullptr && ! v.isArray() && v.getDynamicObject()->getProperties().size() == 0;
}

// Each request through the real server, in order: its status, whether it answers the empty
// acknowledgement, what the playlist holds afterwards and anything else its answer must show.
TEST (PlaylistAndDspAnswers, EditsAcknowledgeAndReadsGiveTheRecords)
{
    RemoteRig rig;
    // The library stores file paths while the requests and replies carry ids; these two helpers
    // give both forms for the same rig file number.
    const auto path = [&rig] (int i) { return rig.files[i].getFullPathName(); };
    const auto id = [&rig] (int i) { return rig.idOf (i).toStdString(); };
    const auto pl = rig.library->createPlaylist ("Order", {});
    ASSERT_TRUE (pl.isNotEmpty());
    // Stored as 2, 0 rather than in the rig's own order, so an answer that sorts the tracks is
    // told apart from one that keeps their order.
    rig.library->addTracksToPlaylist (pl, { path (2), path (0) });
    const auto target = "/api/v1/playlists/" + pl.toStdString();
    const auto tracksOf = [&rig, &pl]
    {
        for (auto& p : rig.library->getUserPlaylists())
            if (p.id == pl)
                return p.tracks;
        // A marker entry keeps a missing playlist from looking like an empty one in the
        // comparison.
        return juce::StringArray { "(gone)" };
    };
    // Looks playlists up by name because the rows that create one cannot know its id beforehand.
    const auto named = [&rig] (const juce::String& name)
    {
        for (auto& p : rig.library->getUserPlaylists())
            if (p.name == name)
                return true;
        return false;
    };
    // A reference to the engine's own flag, so the checks below see the value as it is after each
    // request.
    auto& speakerSim = rig.rig.engine.speakerSimulation.bypassed;

    struct Case
    {
        const char* what;
        std::string method, target, body;
        int status;
        // False only skips the check for an empty object; it does not demand that the reply hold
        // something.
        bool acknowledged;
        juce::StringArray tracks;
        // May be left empty. A failed ASSERT inside it leaves only this function, so the remaining
        // rows still run.
        std::function<void (const Reply&)> check;
    };
    // Three tracks are stored when the removals start, so position 3 is the first one past the
    // end, and 99999999999 must be refused in the same way although it does not fit 32 bits.
    // Deleting an unknown playlist is acknowledged with 200, whereas adding to or removing from
    // one answers 404.
    const std::vector<Case> cases {
        { "list ignores limit and offset", "GET", "/api/v1/playlists?limit=1&offset=3", "", 200, false, { path (2), path (0) },
          [] (const Reply& r)
          {
              // With one playlist stored, an offset of 3 would give an empty list if it were
              // honoured; the answer has the playlist and reports offset 0 and limit 500 instead.
              EXPECT_EQ (r.data().size(), 1);
              EXPECT_EQ ((int) r.json()["pagination"]["limit"], 500);
              EXPECT_EQ ((int) r.json()["pagination"]["offset"], 0);
              EXPECT_EQ ((int) r.json()["pagination"]["total"], 1);
          } },
        { "tracks are plain records in stored order", "GET", target, "", 200, false, { path (2), path (0) },
          [&] (const Reply& r)
          {
              const auto tracks = r.data()["tracks"];
              ASSERT_EQ (tracks.size(), 2);
              EXPECT_EQ (tracks[0]["id"].toString().toStdString(), id (2));
              EXPECT_EQ (tracks[1]["id"].toString().toStdString(), id (0));
              // The fields sit directly on each entry, not inside a nested "track" object.
              EXPECT_FALSE (tracks[0].hasProperty ("track"));
          } },
        { "append", "POST", target + "/tracks", "{\"trackIds\":[\"" + id (1) + "\"]}", 200, true, { path (2), path (0), path (1) }, {} },
        // An edit that changed nothing is not reported as done.
        { "append to an unknown playlist", "POST", "/api/v1/playlists/nope/tracks", "{\"trackIds\":[\"" + id (1) + "\"]}", 404, false,
          { path (2), path (0), path (1) }, [] (const Reply& r) { EXPECT_EQ (r.message(), "Playlist not found"); } },
        { "remove past the end", "DELETE", target + "/tracks/3", "", 404, false, { path (2), path (0), path (1) },
          [] (const Reply& r) { EXPECT_EQ (r.message(), "No track at that position"); } },
        { "remove at a position past 32 bits", "DELETE", target + "/tracks/99999999999", "", 404, false, { path (2), path (0), path (1) },
          [] (const Reply& r) { EXPECT_EQ (r.message(), "No track at that position"); } },
        { "remove from an unknown playlist", "DELETE", "/api/v1/playlists/" + pl.toLowerCase().toStdString() + "x/tracks/0", "", 404, false,
          { path (2), path (0), path (1) }, [] (const Reply& r) { EXPECT_EQ (r.message(), "Playlist not found"); } },
        { "remove the first", "DELETE", target + "/tracks/0", "", 200, true, { path (0), path (1) }, {} },
        { "delete an unknown playlist", "DELETE", "/api/v1/playlists/nope", "", 200, true, { path (0), path (1) }, {} },
        { "create named by a number", "POST", "/api/v1/playlists", "{\"name\":42}", 200, false, { path (0), path (1) },
          [&] (const Reply& r)
          {
              // The JSON number becomes the text "42", both in the reply and in the library. The
              // next row shows that a name of three spaces is kept as it is, while a missing name
              // is refused.
              EXPECT_EQ (r.data()["name"].toString(), "42");
              EXPECT_TRUE (named ("42"));
          } },
        { "create named by spaces", "POST", "/api/v1/playlists", "{\"name\":\"   \"}", 200, false, { path (0), path (1) },
          [&] (const Reply&) { EXPECT_TRUE (named ("   ")); } },
        { "create without a name", "POST", "/api/v1/playlists", "", 400, false, { path (0), path (1) },
          [] (const Reply& r) { EXPECT_EQ (r.message(), "Missing 'name'"); } },
        { "effect switch with an empty body bypasses", "PUT", "/api/v1/dsp/speaker_SIM/bypass", "", 200, true, { path (0), path (1) },
          [&] (const Reply&) { EXPECT_TRUE (speakerSim.load()); } },
        { "effect switch on", "PUT", "/api/v1/dsp/Speaker_Sim/bypass", "{\"bypassed\":false}", 200, true, { path (0), path (1) },
          [&] (const Reply&) { EXPECT_FALSE (speakerSim.load()); } },
        { "a value of null", "PUT", "/api/v1/dsp/compressor/param/single_ratio", "{\"value\":null}", 400, false, { path (0), path (1) },
          [] (const Reply& r) { EXPECT_EQ (r.message(), "Missing 'value' in body"); } },
        { "a preset of an unknown effect", "POST", "/api/v1/dsp/nope/preset/0", "", 404, false, { path (0), path (1) },
          [] (const Reply& r) { EXPECT_EQ (r.message(), "Effect not found or no presets: nope"); } },
        { "a preset index past 32 bits", "POST", "/api/v1/dsp/compressor/preset/99999999999", "", 400, false, { path (0), path (1) },
          [] (const Reply& r) { EXPECT_EQ (r.message(), "Invalid preset index"); } },
        { "effect status lists the switches by name", "GET", "/api/v1/dsp/status", "", 200, false, { path (0), path (1) },
          [] (const Reply& r)
          {
              const auto effects = r.data()["effects"];
              // The count and the positions checked below are fixed, so adding or reordering
              // effects means updating them.
              ASSERT_EQ (effects.size(), 16);
              EXPECT_EQ (effects[0]["name"].toString(), "Equalizer");
              EXPECT_EQ (effects[2]["name"].toString(), "Speaker Sim");
              // "enabled" is the opposite of the bypass flag, and it is true here because an
              // earlier row sent "bypassed": false.
              EXPECT_TRUE ((bool) effects[2]["enabled"]);
              // Two properties leave room for "name" and "enabled" and nothing else.
              for (int i = 0; i < effects.size(); ++i)
                  EXPECT_EQ (effects[i].getDynamicObject()->getProperties().size(), 2) << effects[i]["name"].toString();
          } },
    };
    // Starting from false makes the row with the empty body prove that it turned the bypass on.
    speakerSim = false;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reply = send (rig.port(), c.method, c.target, c.body);
        EXPECT_EQ (reply.status, c.status) << reply.body;
        if (c.acknowledged)
            EXPECT_TRUE (isEmptyObject (reply.data())) << reply.body;
        // Compared after refused requests and effect requests too, since those must leave the
        // playlist as it was.
        EXPECT_EQ (tracksOf(), c.tracks);
        if (c.check)
            c.check (reply);
    }
}
} // namespace playlistanswers
