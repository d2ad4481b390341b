/*
 * Runs playback intents against a local fake HTTP player and compares two logs: the requests the
 * player received and the reloads the intent asked for. SharedSettings carries the fake's port to
 * the client, so the port is written before an intent runs. Seek and the set-value intents read
 * the now-playing record first and may then send nothing, while the play/pause, skip and toggle
 * intents post without asking. The last test reads the two toggle values over the same HTTP path
 * and checks what their previews show.
 */
#include "PlaybackIntents.h"
#include "WidgetControls.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

using namespace glimpsel;
using namespace widgettest;

namespace
{
// Writes each call down in order as text, so a single vector comparison checks which surfaces were
// reloaded, how often and in what sequence.
struct RecordingReloader final : SurfaceReloader
{
    std::vector<std::string> calls;
    // With false, an accepted command is expected to reload the timeline alone, and a failed
    // set-value intent to reload nothing.
    bool available = true;
    void reloadTimelines (const juce::String& kind) override { calls.push_back ("timeline " + kind.toStdString()); }
    void reloadControls (const juce::String& kind) override { calls.push_back ("control " + kind.toStdString()); }
    bool controlsAvailable() const override { return available; }
};

const std::string timeline = std::string ("timeline ") + WidgetKinds::nowPlaying;
const std::string favCtl = std::string ("control ") + WidgetKinds::favoriteControl;
const std::string muteCtl = std::string ("control ") + WidgetKinds::muteControl;
// Copies the three strings above at start-up. That works because globals in one file are
// initialised from top to bottom, so these lines must stay in this order.
const std::vector<std::string> everything { timeline, favCtl, muteCtl };
// Expected when a set-value intent changed nothing or failed: the controls are drawn again, and
// the timeline is left as it is.
const std::vector<std::string> controlsOnly { favCtl, muteCtl };
const std::vector<std::string> nothing {};

// The player's now-playing answer: a track (or none), where it stands, and the two flags.
std::string nowPlaying (bool track, double position, double duration, bool favourite, const char* muted)
{
    // This brace opens the data object and stays open until the return line, where the first
    // closing brace ends data and the second ends the envelope.
    std::string d = "{";
    d += track ? R"("track":{"id":"t1","title":"Song","artist":"Band","album":"LP","coverArtPath":""},)" : R"("track":null,)";
    d += "\"position\":" + std::to_string (position) + ",\"duration\":" + std::to_string (duration);
    d += std::string (",\"isPlaying\":true,\"isFavorite\":") + (favourite ? "true" : "false");
    // muted is pasted in as raw JSON text. nullptr leaves the member out altogether, which is not
    // the same as sending false.
    if (muted != nullptr)
        d += std::string (",\"isMuted\":") + muted;
    return R"({"status":"ok","version":"1","data":)" + d + "}}";
}

struct Case
{
    const char* name;
    Intent intent;
    std::string record;  // the now-playing answer; empty: 500
    int commandStatus;   // of every POST
    bool controls;       // the desktop can reload controls
    // The body is added only when there is one, so a bare command reads as method and path.
    std::vector<std::string> requests; // "METHOD path [body]"
    std::vector<std::string> reloads;
};
} // namespace

TEST (WidgetIntents, RequestsAndReloadsFollowTheRules)
{
    using K = Intent::Kind;
    // For cases where only the position and length matter: a track is loaded, not a favourite and
    // not muted.
    const auto rec = [] (double pos, double dur) { return nowPlaying (true, pos, dur, false, "false"); };
    const std::string get = "GET /api/v1/player/nowplaying";
    // A seek goes to position plus offset, held between 0 and the length: 100 - 15 gives 85, 230 +
    // 15 = 245 becomes 240, and 5 - 15 = -10 becomes 0. The lower bound wins when the length is 0
    // or negative, so 30 + 15 with length -4 still gives 0. A set-value intent posts the toggle
    // only if the record differs from the wanted value, and a missing isMuted counts as not muted.
    const Case cases[] = {
        { "play/pause accepted", { K::playPause }, rec (1, 2), 200, true, { "POST /api/v1/player/toggle" }, everything },
        { "play/pause refused", { K::playPause }, rec (1, 2), 500, true, { "POST /api/v1/player/toggle" }, nothing },
        { "next", { K::nextTrack }, rec (1, 2), 204, true, { "POST /api/v1/player/next" }, everything },
        { "previous", { K::previousTrack }, rec (1, 2), 200, true, { "POST /api/v1/player/previous" }, everything },
        { "toggle favourite", { K::toggleFavorite }, rec (1, 2), 200, true, { "POST /api/v1/player/favorite/toggle" }, everything },
        { "toggle mute", { K::toggleMute }, rec (1, 2), 200, true, { "POST /api/v1/player/mute" }, everything },
        { "no track: sent anyway", { K::playPause }, nowPlaying (false, 0, 0, false, nullptr), 200, true, { "POST /api/v1/player/toggle" }, everything },
        { "controls unavailable", { K::nextTrack }, rec (1, 2), 200, false, { "POST /api/v1/player/next" }, { timeline } },
        { "seek back", Intent::seek (-15), rec (100, 240), 200, true, { get, "POST /api/v1/player/seek {\"position\": 85.0}" }, everything },
        { "seek past the end", Intent::seek (15), rec (230, 240), 200, true, { get, "POST /api/v1/player/seek {\"position\": 240.0}" }, everything },
        { "seek before the start", Intent::seek (-15), rec (5, 240), 200, true, { get, "POST /api/v1/player/seek {\"position\": 0.0}" }, everything },
        { "seek without a length", Intent::seek (15), rec (30, 0), 200, true, { get, "POST /api/v1/player/seek {\"position\": 0.0}" }, everything },
        { "seek with a negative length", Intent::seek (15), rec (30, -4), 200, true, { get, "POST /api/v1/player/seek {\"position\": 0.0}" }, everything },
        { "seek by 0 clamps", Intent::seek (0), rec (300, 240), 200, true, { get, "POST /api/v1/player/seek {\"position\": 240.0}" }, everything },
        { "seek refused", Intent::seek (15), rec (10, 240), 409, true, { get, "POST /api/v1/player/seek {\"position\": 25.0}" }, nothing },
        { "seek, nothing loaded", Intent::seek (15), nowPlaying (false, 0, 0, false, nullptr), 200, true, { get }, nothing },
        { "seek, bad answer", Intent::seek (15), "", 200, true, { get }, nothing },
        { "favourite on, already", Intent::set (K::setFavorite, true), nowPlaying (true, 1, 2, true, "false"), 200, true, { get }, controlsOnly },
        { "favourite on", Intent::set (K::setFavorite, true), nowPlaying (true, 1, 2, false, "false"), 200, true, { get, "POST /api/v1/player/favorite/toggle" }, everything },
        { "favourite off", Intent::set (K::setFavorite, false), nowPlaying (true, 1, 2, true, "false"), 200, true, { get, "POST /api/v1/player/favorite/toggle" }, everything },
        { "mute on, no isMuted", Intent::set (K::setMute, true), nowPlaying (true, 1, 2, false, nullptr), 200, true, { get, "POST /api/v1/player/mute" }, everything },
        { "mute off, no isMuted", Intent::set (K::setMute, false), nowPlaying (true, 1, 2, false, nullptr), 200, true, { get }, controlsOnly },
        { "mute on, toggle answers 500", Intent::set (K::setMute, true), nowPlaying (true, 1, 2, false, "false"), 500, true, { get, "POST /api/v1/player/mute" }, controlsOnly },
        { "mute on, nothing loaded", Intent::set (K::setMute, true), nowPlaying (false, 0, 0, false, "false"), 200, true, { get }, controlsOnly },
        { "favourite, bad answer", Intent::set (K::setFavorite, true), "", 200, true, { get }, controlsOnly },
        { "set-value failure, no controls", Intent::set (K::setFavorite, true), "", 200, false, { get }, nothing },
    };
    SharedSettings settings;
    for (const auto& c : cases)
    {
        // A new player for each case starts with an empty request log. The handler may hold c by
        // reference because the player is gone before the loop moves on.
        FakePlayer player ([&c] (const httplib::Request& req, httplib::Response& res)
        {
            if (req.method == "GET" && req.path == "/api/v1/player/nowplaying")
            {
                res.status = c.record.empty() ? 500 : 200;
                res.set_content (c.record.empty() ? std::string ("{}") : c.record, "application/json");
                return;
            }
            // Anything but the now-playing GET ends here, so a request to a wrong path is still
            // answered and shows up in the comparison of requests below.
            res.status = c.commandStatus;
            res.set_content ("{\"status\":\"ok\",\"data\":{}}", "application/json");
        });
        settings.writePort (player.port());
        RecordingReloader reloader;
        reloader.available = c.controls;
        HttpPlayerCommands api;
        c.intent.perform (api, reloader);

        std::vector<std::string> seen;
        for (const auto& r : player.requests())
            seen.push_back (r.method + " " + r.path + (r.body.empty() ? "" : " " + r.body));
        // The order counts too: a seek must have read the position before it posts the new one.
        EXPECT_EQ (seen, c.requests) << c.name;
        EXPECT_EQ (reloader.calls, c.reloads) << c.name;
    }
}

TEST (WidgetIntents, NothingListeningMeansNoRequestAndNoReload)
{
    SharedSettings settings;
    settings.writePort (unusedPort());
    using K = Intent::Kind;
    // One intent that posts at once, one seek and two set-value intents, so each way of meeting a
    // dead port is covered.
    for (const auto& intent : { Intent { K::playPause }, Intent::seek (15), Intent::set (K::setMute, true), Intent::set (K::setFavorite, false) })
    {
        RecordingReloader reloader;
        HttpPlayerCommands api;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        intent.perform (api, reloader);
        // The time covers the whole intent, so one that sat through two five-second timeouts in a
        // row would fail here.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5500.0);
        // Only a set-value intent snaps its control back.
        const bool setValue = intent.kind == K::setMute || intent.kind == K::setFavorite;
        EXPECT_EQ (reloader.calls, setValue ? controlsOnly : nothing) << Intent::title (intent.kind);
    }
}

TEST (WidgetControls, TogglesReadThePlayerAndReadOffWhenItCannotSay)
{
    struct Row
    {
        const char* name;
        std::string record; // empty: nothing listens
        bool favourite, muted;
    };
    // With nothing loaded both toggles read off, although that record says true for both. The
    // unusable answer lacks the position, the length and two flags, and its isMuted is a number,
    // so nothing in it is believed.
    const Row rows[] = {
        { "favourite and muted", nowPlaying (true, 1, 2, true, "true"), true, true },
        { "no isMuted member", nowPlaying (true, 1, 2, true, nullptr), true, false },
        { "muted but nothing loaded", nowPlaying (false, 0, 0, true, "true"), false, false },
        { "unusable answer", R"({"status":"ok","data":{"track":null,"isMuted":1}})", false, false },
        { "player away", "", false, false },
    };
    SharedSettings settings;
    for (const auto& r : rows)
    {
        // Declared outside the branch so that the server stays up for both reads below.
        std::unique_ptr<FakePlayer> player;
        if (! r.record.empty())
        {
            player = std::make_unique<FakePlayer> ([&r] (const httplib::Request&, httplib::Response& res) { res.set_content (r.record, "application/json"); });
            settings.writePort (player->port());
        }
        else
            settings.writePort (unusedPort());
        HttpPlayerCommands api;
        EXPECT_EQ (FavoriteValueProvider::currentValue (api), r.favourite) << r.name;
        EXPECT_EQ (MuteValueProvider::currentValue (api), r.muted) << r.name;
    }
    // Previews: the favourite toggle shows "Favorited" with the filled heart, mute "Mute" with the speaker.
    const auto& fav = controlSpecs[2];
    // The specs are picked by index, so reordering controlSpecs makes this test compare the wrong
    // rows.
    const auto& mute = controlSpecs[3];
    // The preview value chooses between the on and off text here, so the check covers the constant
    // and the table together.
    EXPECT_STREQ (FavoriteValueProvider::previewValue ? fav.labelOn : fav.labelOff, "Favorited");
    EXPECT_STREQ (FavoriteValueProvider::previewValue ? fav.symbolOn : fav.symbolOff, "heart.fill");
    EXPECT_STREQ (MuteValueProvider::previewValue ? mute.labelOn : mute.labelOff, "Mute");
    EXPECT_STREQ (MuteValueProvider::previewValue ? mute.symbolOn : mute.symbolOff, "speaker.wave.2");
}
