#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Platform/Bridges/IntentsBridge.h"
#include "Platform/Bridges/IntentsService.h"
#include "Platform/SearchIndex.h"
#include "UI/Controls/NotificationManager.h"
#include "Support/PrivateBus.h"
#include "UI/Shell/MainComponent.h"
#include "Utils/AppPaths.h"

#include <limits>

using namespace korvo::intents::app;
using korvotest::PrivateBus;
using korvotest::TempDir;

namespace
{
// The outcome of one intent in plain form: error is empty on success, value is text or JSON, and
// sent lists the URLs in the order they went out.
struct Ran
{
    juce::String error, value;
    juce::StringArray sent;
};

// Runs one intent without opening anything: the lambda only answers whether the system accepted
// the URL. Passing false for systemTakes plays a system that refuses.
Ran run (const juce::String& method, const juce::var& argument = {}, bool systemTakes = true)
{
    const auto o = perform (method, argument, [systemTakes] (const juce::String&) { return systemTakes; });
    Ran r;
    r.error = o.error ? o.error->message() : juce::String();
    // Text is kept as it is; any other value becomes JSON on a single line, which the tests parse
    // again or compare directly.
    r.value = o.value.isString() ? o.value.toString() : juce::JSON::toString (o.value, true);
    r.sent = o.sent;
    return r;
}

const juce::String noTrack = "No track is currently loaded in KorvoPlayer.";
} // namespace

// Covers the rules that need neither a window nor a running player.
TEST (Intents, AnswersAndCommandUrlsFollowTheirRules)
{
    // Whole numbers keep a ".0". Small values change to exponent form between 0.0001, which stays
    // decimal, and 0.00001, which becomes 1e-05. On the large side 9007199254740992 (2 to the
    // power 53) is already written with an exponent.
    const struct { double value; const char* text; } numbers[] = {
        { 10.0, "10.0" }, { 2.5, "2.5" }, { 0.00001, "1e-05" }, { 1.0e16, "1e+16" }, { 0.0, "0.0" },
        { 0.1, "0.1" }, { 0.0001, "0.0001" }, { 123456.789, "123456.789" }, { 9007199254740992.0, "9.007199254740992e+15" },
    };
    for (const auto& n : numbers)
        EXPECT_EQ (formatNumber (n.value), n.text) << n.value;

    // The characters that would split or alter a query value are escaped: & + = # % and the space.
    // The slash and the question mark stay as they are.
    EXPECT_EQ (encodeTextValue ("/Music/A&B+C.flac"), "/Music/A%26B%2BC.flac");
    EXPECT_EQ (encodeTextValue ("AC/DC & co"), "AC/DC%20%26%20co");
    EXPECT_EQ (encodeTextValue ("a#b%c=d?e"), "a%23b%25c%3Dd?e");
    // Encoding works on UTF-8 bytes, so one accented letter becomes two escapes, %C3%A9.
    EXPECT_EQ (encodeTextValue (juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9")), "%C3%A9t%C3%A9");
    EXPECT_EQ (encodeTextValue ("-._~!$'()*,;:@"), "-._~!$'()*,;:@");

    // Fields of the wrong type or missing ones fall back to a default: "yes" is not a boolean, so
    // isPlaying is false, and the absent artist is empty. Whole numbers are accepted for the
    // times.
    const auto now = parseNowPlayingJSON (R"({"hasTrack":true,"title":"T","position":12,"duration":200,"isPlaying":"yes"})");
    EXPECT_TRUE (now.hasTrack);
    EXPECT_EQ (now.title, "T");
    EXPECT_TRUE (now.artist.isEmpty() && now.filePath.isEmpty());
    EXPECT_FALSE (now.isPlaying);
    EXPECT_EQ (now.position, 12.0);
    EXPECT_EQ (now.duration, 200.0);
    for (const char* text : { "{}", "", "[]", "not json" })
        EXPECT_FALSE (parseNowPlayingJSON (text).hasTrack) << text;

    // Entries without a usable path are dropped one by one, which leaves 1 of 3 here. An element
    // that is not an object, like the 3 below, makes the whole list empty.
    const auto list = parseTrackArrayJSON (R"([{"filePath":"/a.flac"},{"title":"no path"},{"filePath":""}])");
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].filePath, "/a.flac");
    EXPECT_EQ (list[0].duration, 0.0);
    EXPECT_TRUE (parseTrackArrayJSON (R"([{"filePath":"/a.flac"},3])").empty());
    // A path is enough for a track; the unusable duration becomes 0. Without a path, as in the
    // next check, there is no track at all.
    EXPECT_EQ (parseTrackObjectJSON (R"({"filePath":"/a","duration":"long"})")->duration, 0.0);
    EXPECT_FALSE (parseTrackObjectJSON ("{}").has_value());

    // Nothing takes pushed items on this desktop; a removal is counted, a blank one ignored.
    korvo::searchindex::resetCounts();
    TBRemoveTrackFromSpotlight (nullptr);
    TBRemoveTrackFromSpotlight ("");
    TBRemoveTrackFromSpotlight ("/music/a.flac");
    // Three calls were made, but only the one with a path counts.
    EXPECT_EQ (korvo::searchindex::getCounts().removals, 1);

    // An entity without data still has something to show and an id, "korvoplayer:none". An artist
    // is added after the title with a dash.
    TrackEntity e;
    EXPECT_EQ (e.displayTitle(), "(unknown track)");
    EXPECT_EQ (e.id(), "korvoplayer:none");
    e.artist = "A";
    EXPECT_EQ (e.displayTitle(), juce::String::fromUTF8 ("(unknown track) \xe2\x80\x94 A"));
}

// Runs the intents against a real library of two tracks, first idle, then with the second track
// loaded, and finally through the bus.
TEST (Intents, EachIntentChecksItsInputAndTheLoadedTrack)
{
    TempDir tmp;
    const auto previous = AppPaths::getDataFolder();
    AppPaths::setDataFolderOverride (tmp.file ("data"));
    {
        auto window = korvotest::makeLoadedMainComponent();
        ASSERT_NE (window, nullptr);
        auto& mc = *window;
        // The names contain spaces and an ampersand, so that their paths have to be encoded in a
        // URL.
        auto tracks = korvotest::addSilentTracks (mc.getMusicLibrary(), tmp.file ("music"), { "Harbour Lights & co", "Harbour Song & co" }, 3.0);
        // Changed in the returned copies only, so they are written to the database afterwards.
        for (auto& t : tracks)
            t.artist = "Sea", t.genre = "Folk";
        ASSERT_TRUE (mc.getMusicLibrary().database->upsertTracks (tracks));
        korvo::intents::setHostProvider ([&mc] { return korvo::intents::Host { &mc.getPlaybackEngine(), &mc.getMusicLibrary() }; });
        const auto invalid = [] (const char* reason) { return "Invalid parameter: " + juce::String (reason); };
        // NaN compares false with everything, so a plain test for "zero or less" would let it
        // through. Infinity passes such a test as well, hence the separate rows for both.
        const auto nan = std::numeric_limits<double>::quiet_NaN();
        const auto inf = std::numeric_limits<double>::infinity();

        // Nothing loaded yet.
        const struct { const char* method; juce::var arg; juce::String error; const char* sent; } idle[] = {
            { "PlayPause", {}, {}, "korvoplayer://play" },
            { "Next", {}, {}, "korvoplayer://next" },
            { "CyclePlaybackMode", {}, {}, "korvoplayer://shuffle" },
            { "ToggleFavorite", {}, noTrack, nullptr },
            { "Rewind", 0.0, invalid ("seconds must be positive"), nullptr },
            { "Rewind", -5.0, invalid ("seconds must be positive"), nullptr },
            { "Rewind", nan, invalid ("seconds must be positive"), nullptr },
            { "FastForward", 30.0, noTrack, nullptr },
            { "Seek", 0.0, {}, "korvoplayer://seek?pos=0.0" },
            { "Seek", nan, invalid ("position must be a non-negative finite number"), nullptr },
            { "Seek", inf, invalid ("position must be a non-negative finite number"), nullptr },
            { "Seek", -1.0, invalid ("position must be a non-negative finite number"), nullptr },
            { "OpenFile", "", invalid ("path must not be empty"), nullptr },
            { "OpenFile", "/no/such file.flac", "The file could not be found: /no/such file.flac", nullptr },
            { "OpenFile", tracks[0].filePath, {}, nullptr }, // checked below
            { "GetNowPlaying", {}, noTrack, nullptr },
            { "SearchTracks", " \t ", invalid ("query must not be empty"), nullptr },
            { "SearchTracks", "zzz", {}, "korvoplayer://search?q=zzz" },
            { "PlayByName", "zzz", "Search failed: No tracks matched \"zzz\"", nullptr },
            { "PlayTrack", "", invalid ("track has no file path"), nullptr },
            { "PlayTrack", "/gone.flac", {}, "korvoplayer://open?path=/gone.flac" },
        };
        // A row with a URL expects exactly that one to be sent, a row with only an error expects
        // none, and a row with neither leaves the URL to the checks below. OpenFile insists that
        // the file exists, whereas PlayTrack sends a path that is gone. SearchTracks succeeds
        // without matches, but PlayByName fails.
        for (const auto& c : idle)
        {
            const auto r = run (c.method, c.arg);
            EXPECT_EQ (r.error, c.error) << c.method << " " << c.arg.toString();
            if (c.sent != nullptr)
                EXPECT_EQ (r.sent, juce::StringArray (c.sent)) << c.method;
            else if (c.error.isNotEmpty())
                EXPECT_TRUE (r.sent.isEmpty()) << c.method << ": a failed check sends nothing";
        }
        EXPECT_EQ (run ("CyclePlaybackMode").value, "Playback mode cycled");
        // This expectation uses the encoder itself, so the next line also looks for the escaped
        // text literally.
        EXPECT_EQ (run ("OpenFile", tracks[0].filePath).sent[0], "korvoplayer://open?path=" + encodeTextValue (tracks[0].filePath));
        EXPECT_TRUE (run ("OpenFile", tracks[0].filePath).sent[0].contains ("%20%26%20co.wav"));
        // When the system refuses the URL, the intent fails and names it.
        EXPECT_EQ (run ("Next", {}, false).error, "KorvoPlayer could not handle the request: korvoplayer://next");
        EXPECT_EQ (run ("SuggestedEntities").value, "[]");
        // The placeholder id resolves to an entity with an empty title, unlike an unknown path,
        // which is left out of the answer further down.
        const auto none = juce::JSON::parse (run ("Entities", juce::Array<juce::var> { "korvoplayer:none" }).value);
        ASSERT_EQ (none.size(), 1);
        EXPECT_EQ (none[0]["title"].toString(), "");

        // A track loaded.
        mc.playFileAtIndex (tracks, 1);
        EXPECT_EQ (run ("Rewind", 10.0).sent, juce::StringArray ("korvoplayer://rewind?seconds=10.0"));
        EXPECT_EQ (run ("Rewind").sent, juce::StringArray ("korvoplayer://rewind?seconds=10.0")); // the default
        EXPECT_EQ (run ("FastForward", 2.5).sent, juce::StringArray ("korvoplayer://forward?seconds=2.5"));
        EXPECT_EQ (run ("ToggleFavorite").sent, juce::StringArray ("korvoplayer://favorite"));
        const auto playing = juce::JSON::parse (run ("GetNowPlaying").value);
        EXPECT_EQ (playing["title"].toString(), "Harbour Song & co");
        EXPECT_EQ (playing["genre"].toString(), ""); // the now-playing answer carries none
        // The spaces around the name are ignored. Both tracks match, yet only one URL is sent, so
        // a single track is opened.
        const auto byName = run ("PlayByName", "  Harbour  ");
        EXPECT_EQ (byName.error, "");
        ASSERT_EQ (byName.sent.size(), 1);
        EXPECT_TRUE (byName.sent[0].startsWith ("korvoplayer://open?path="));
        EXPECT_TRUE ((bool) juce::JSON::parse (byName.value)["isPlaying"]);
        const auto found = juce::JSON::parse (run ("SearchTracks", "Harbour").value);
        EXPECT_EQ (found.size(), 2);
        // The unknown path is skipped and the others keep the order of the request, not that of
        // the library: second track first, then the first.
        const auto resolved = juce::JSON::parse (run ("Entities", juce::Array<juce::var> { tracks[1].filePath, "/not/in/library.flac", tracks[0].filePath }).value);
        ASSERT_EQ (resolved.size(), 2);
        EXPECT_EQ (resolved[0]["filePath"].toString(), tracks[1].filePath);
        EXPECT_EQ (resolved[1]["filePath"].toString(), tracks[0].filePath);
        // This is the track that is not loaded, so it reports no playback and position 0.
        EXPECT_FALSE ((bool) resolved[1]["isPlaying"]);
        EXPECT_EQ ((double) resolved[1]["position"], 0.0);
        // The list was empty while idle; with a track loaded it has one entry.
        EXPECT_EQ (juce::JSON::parse (run ("SuggestedEntities").value).size(), 1);

        // Over the bus: a method answers, a failure is a D-Bus error with the intent's message.
        PrivateBus bus;
        // The bus is created before the service and the client, so both are destroyed before it at
        // the end of the block.
        ASSERT_TRUE (bus.isRunning());
        IntentsService service;
        ASSERT_TRUE (service.isRunning());
        auto client = PrivateBus::connect();
        ASSERT_NE (client, nullptr);
        // Sends one method call and waits for the pair of reply and error. With std::nullopt the
        // message carries no argument at all.
        auto call = [&] (const char* member, std::optional<korvo::dbus::Value> arg)
        {
            auto m = korvo::dbus::Message::methodCall (IntentsService::busName, IntentsService::objectPath, IntentsService::interfaceName, member);
            if (arg)
                m.add (*arg);
            return PrivateBus::callAndWait (*client, m);
        };
        auto [reply, error] = call ("CyclePlaybackMode", std::nullopt);
        EXPECT_FALSE (error.isSet()) << error.describe();
        ASSERT_FALSE (reply.arguments().empty());
        EXPECT_EQ (reply.arguments()[0].text, "Playback mode cycled");
        auto [seekReply, seekError] = call ("Seek", korvo::dbus::Value::ofDouble (-1.0));
        // The error name tells the kind of failure, while the message is the same text that the
        // direct call gives.
        EXPECT_EQ (seekError.name, "com.korvoplayer.Intents.Error.InvalidParameter");
        EXPECT_EQ (seekError.message, invalid ("position must be a non-negative finite number"));
        auto [nowReply, nowError] = call ("GetNowPlaying", std::nullopt);
        ASSERT_FALSE (nowError.isSet());
        // Kept: find() points into the arguments, which arguments() returns by value.
        const auto nowArguments = nowReply.arguments();
        ASSERT_FALSE (nowArguments.empty());
        const auto* title = nowArguments[0].find ("title");
        ASSERT_NE (title, nullptr);
        EXPECT_EQ (title->text, "Harbour Song & co");
        auto [listReply, listError] = call ("SearchTracks", korvo::dbus::Value::ofString ("Harbour"));
        ASSERT_FALSE (listError.isSet()) << listError.describe();
        // Both matches arrive as the items of one list argument, not as two arguments.
        EXPECT_EQ (listReply.arguments()[0].items.size(), 2u);

        // Cleared while the main component still exists, since the provider refers to it.
        korvo::intents::setHostProvider ({});
    }
    NotificationManager::getInstance().shutdown();
    AppPaths::setDataFolderOverride (previous);
}
