// The assistant chat's page host on a stub page: every native called as the page calls it, the
// scripts it pushes captured and compared with hand-written golden tables; the stream pump; the
// key kept out of the page; the sessions file handed over as data; the hang watchdog on an
// injected clock and a real hang report; and the real page in the real page host, for its safety.
#include "WebTestSupport.h"
#include "Platform/FileDialog.h"
#include "PageLanguage.h"
#include "Support/BinaryDataFolder.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/FileSizeLimit.h"
#include "Support/TestUtil.h"
#include "AI/AIChatWindow.h"
#include "Audio/StreamServer.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "Support/GeneratedTrackLibrary.h"
#include "Support/LlmTestKit.h"
#include "Web/PageProcesses.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/PlaybackEngine.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace aichattest
{
using View = AIChatWindow::ChatWebView;

// A stream whose worker is the test: it fills the buffers and sets the flags itself.
struct ScriptedStream : public korvotest::RecordingChatClient<ChatStreamClient>
{
    struct State : public korvotest::RecordedChatRequest
    {
        std::mutex lock;
        juce::String text, reasoning;
        juce::Array<juce::var> toolEvents;
        std::atomic<bool> running { false }, finished { false };
        juce::int64 startMs = 0;
        AIChatApiClient::FinalState final;
        int cancels = 0;
    };
    std::shared_ptr<State> s = std::make_shared<State>();

    korvotest::RecordedChatRequest& recorded() override { return *s; }
    void requestRecorded() override { s->running = true; }
    void cancel() override { ++s->cancels; }
    bool isRunning() const override { return s->running; }
    bool isFinished() const override { return s->finished; }
    juce::int64 getStartTimeMs() const override { return s->startMs; }
    juce::String consumeNewText() override
    {
        const std::lock_guard<std::mutex> g (s->lock);
        return std::exchange (s->text, {});
    }
    juce::String consumeNewReasoning() override
    {
        const std::lock_guard<std::mutex> g (s->lock);
        return std::exchange (s->reasoning, {});
    }
    juce::Array<juce::var> consumeNewToolEvents() override
    {
        const std::lock_guard<std::mutex> g (s->lock);
        return std::exchange (s->toolEvents, {});
    }
    AIChatApiClient::FinalState takeFinalState() override { return std::exchange (s->final, {}); }
};

juce::var list (std::initializer_list<juce::var> items)
{
    juce::Array<juce::var> a;
    for (const auto& i : items)
        a.add (i);
    return a;
}

// A script for the page as [function, arguments...], or ["raw", script] when its argument list
// is not JSON.
juce::var parseScript (const juce::String& script)
{
    const auto fn = script.fromFirstOccurrenceOf ("&& ", false, false).upToFirstOccurrenceOf ("(", false, false);
    const auto inner = script.fromFirstOccurrenceOf ("(", false, false).dropLastCharacters (1);
    juce::var args;
    juce::Array<juce::var> entry;
    if (script.startsWith ("window.") && juce::JSON::parse ("[" + inner + "]", args).wasOk() && args.isArray())
    {
        entry.add (fn);
        entry.addArray (*args.getArray());
    }
    else
    {
        entry.add ("raw");
        entry.add (script);
    }
    return entry;
}

// Equal, where the expected text "*" stands for any value that is present.
bool matches (const juce::var& expected, const juce::var& actual)
{
    if (expected.isString() && expected.toString() == "*")
        return ! actual.isVoid();
    if (auto* e = expected.getDynamicObject())
    {
        auto* a = actual.getDynamicObject();
        if (a == nullptr || a->getProperties().size() != e->getProperties().size())
            return false;
        for (int i = 0; i < e->getProperties().size(); ++i)
            if (a->getProperties().getName (i) != e->getProperties().getName (i)
                || ! matches (e->getProperties().getValueAt (i), a->getProperties().getValueAt (i)))
                return false;
        return true;
    }
    if (auto* e = expected.getArray())
    {
        auto* a = actual.getArray();
        if (a == nullptr || a->size() != e->size())
            return false;
        for (int i = 0; i < e->size(); ++i)
            if (! matches (e->getReference (i), a->getReference (i)))
                return false;
        return true;
    }
    if (expected.isVoid() || actual.isVoid())
        return expected.isVoid() == actual.isVoid();
    return juce::JSON::toString (expected, true) == juce::JSON::toString (actual, true);
}

MusicFile namedTrack (const juce::String& path, const juce::String& title, const juce::String& artist)
{
    MusicFile t;
    t.filePath = path;
    t.fileName = juce::File (path).getFileName();
    t.folder = "Music/x";
    t.title = title;
    t.artist = artist;
    t.album = "Pair";
    t.format = "FLAC";
    t.duration = 100.0;
    return t;
}

struct Rig
{
    korvotest::TempDir dir;
    PlaybackEngine engine;
    MusicLibrary library;
    std::unique_ptr<View> view;
    juce::Array<juce::var> pushes;
    juce::StringArray rawScripts;
    std::map<juce::String, juce::String> settings;
    juce::String key;
    std::atomic<bool> keyKept { true };
    std::vector<std::shared_ptr<ScriptedStream::State>> streams;
    bool scripted = true;
    std::function<void (const juce::Array<juce::File>&)> pendingPicker;
    std::unique_ptr<PlaybackHistory> history;
    juce::Image backdrop;
    WebViewPageSetup::Options options;

    Rig()
    {
        AppPaths::setDataFolderOverride (dir.file ("data"));
        EXPECT_TRUE (library.openDatabase (dir.file ("library.db")));
        EXPECT_TRUE (korvotest::fillGeneratedLibrary (library, 6, false));
        view = std::make_unique<View> (engine, library);
        view->pageScriptSink = [this] (const juce::String& s)
        {
            rawScripts.add (s);
            pushes.add (parseScript (s));
        };
        view->readSetting = [this] (const juce::String& k) { return settings.count (k) > 0 ? settings[k] : juce::String(); };
        view->writeSetting = [this] (const juce::String& k, const juce::String& v) { settings[k] = v; };
        view->readStoredKey = [this] { return key; };
        view->storeKey = [this] (const juce::String& k) { key = k; };
        view->keyOutlivesRun = [this] { return keyKept.load(); };
        view->onDeviceAvailable = [] { return false; };
        view->makeClient = [this]() -> std::unique_ptr<ChatStreamClient>
        {
            if (! scripted)
                return std::make_unique<ChatStreamAdapter>();
            auto c = std::make_unique<ScriptedStream>();
            streams.push_back (c->s);
            return c;
        };
        view->onPlayFile = [this] (const juce::String& path) { pushes.add (list ({ "onPlayFile", path })); };
        view->onOpenStorePrompts = [this] { pushes.add (list ({ "onOpenStorePrompts" })); };
        view->chooseImages = [this] (std::function<void (const juce::Array<juce::File>&)> done) { pendingPicker = done; };
        options = view->makeOptions();
    }

    ~Rig()
    {
        view.reset();
        history.reset();
        korvotest::restoreBinaryDataFolder();
    }

    // Calls a native as the page does; messages it posted have run when this returns.
    void call (const juce::String& name, const juce::var& args)
    {
        const auto answer = korvotest::callNative (options, name, args.isArray() ? *args.getArray() : juce::Array<juce::var>());
        EXPECT_TRUE (answer.answered) << name;
        EXPECT_TRUE (answer.value.isVoid()) << name;
        auto flushed = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([flushed] { *flushed = true; });
        korvotest::runMessageLoopUntil ([flushed] { return flushed->load(); }, 20000);
    }

    juce::String pushedText() const { return rawScripts.joinIntoString ("\n"); }
};

struct NativeCase
{
    const char* name;
    std::function<void (Rig&)> setUp;
    const char* calls;    // [[native, [args]], ...]
    const char* expected; // [[function, args...] | ["raw", script] | [callback, ...], ...]
    std::function<void (Rig&)> after;
};

TEST (AIChatNatives, GoldenTable)
{
    const NativeCase cases[] = {
        { "now playing, nothing loaded", nullptr, R"([["llmGetNowPlaying", []]])", R"([["__llmOnNowPlaying", {"playing": false}]])" },
        { "play without a name", nullptr, R"([["llmPlaySong", []]])",
          R"([["__llmOnPlayResult", {"found": false, "message": "No song name provided."}]])" },
        { "play a name of two blanks", nullptr, R"([["llmPlaySong", ["  "]]])",
          R"([["__llmOnPlayResult", {"found": false, "message": "Not found in library:   "}]])" },
        { "play with an artist no hit has: the first hit", nullptr, R"([["llmPlaySong", ["Koto Blue 2", "nobody"]]])",
          R"([["__llmOnPlayResult", {"found": true, "title": "Koto Blue 2", "artist": "Amber Dawn Ensemble 0",
              "album": "Amber Lumen Sessions 0", "coverKey": "*", "message": "Now playing: Koto Blue 2"}],
              ["onPlayFile", "/library/Music/Artist 0/00002 Koto Blue 2.ogg"]])" },
        { "play picks the artist whatever its case",
          [] (Rig& r)
          {
              EXPECT_TRUE (r.library.database->upsertTracks ({ namedTrack ("/library/Music/x/twin1.flac", "Twin Song", "Other Band"),
                                                               namedTrack ("/library/Music/x/twin2.flac", "Twin Song", "The Mixed Case Band") }));
          },
          R"([["llmPlaySong", ["Twin Song", "MIXED case"]]])",
          R"([["__llmOnPlayResult", {"found": true, "title": "Twin Song", "artist": "The Mixed Case Band", "album": "Pair",
              "coverKey": "*", "message": "Now playing: Twin Song"}], ["onPlayFile", "/library/Music/x/twin2.flac"]])" },
        { "look up a missing song", nullptr, R"([["llmLookupTrack", ["no such song"]]])",
          R"([["__llmOnTrackLookup", {"query": "no such song", "found": false}]])" },
        { "look up a song twice: the same id", nullptr, R"([["llmLookupTrack", ["Koto Blue 2"]], ["llmLookupTrack", ["koto blue 2"]]])",
          R"([["__llmOnTrackLookup", {"query": "Koto Blue 2", "found": true, "title": "Koto Blue 2", "artist": "Amber Dawn Ensemble 0",
              "album": "Amber Lumen Sessions 0", "coverKey": "*", "trackId": "*"}],
              ["__llmOnTrackLookup", {"query": "koto blue 2", "found": true, "title": "Koto Blue 2", "artist": "Amber Dawn Ensemble 0",
              "album": "Amber Lumen Sessions 0", "coverKey": "*", "trackId": "*"}]])",
          [] (Rig& r)
          {
              ASSERT_EQ (r.pushes.size(), 2);
              EXPECT_EQ (r.pushes[0][1]["trackId"], r.pushes[1][1]["trackId"]);
              EXPECT_TRUE (r.pushes[0][1]["trackId"].toString().containsOnly ("0123456789abcdef"));
          } },
        { "taste profile missing", nullptr, R"([["llmGetTasteProfile", []]])",
          R"([["__llmOnTasteProfile", {"available": false, "profile": ""}]])" },
        { "taste profile handed on unparsed",
          [] (Rig&)
          {
              View::tasteProfileFile().getParentDirectory().createDirectory();
              View::tasteProfileFile().replaceWithText ("{\"top\": [\"Jazz\"], cut");
          },
          R"([["llmGetTasteProfile", []]])", R"([["__llmOnTasteProfile", {"available": true, "profile": "{\"top\": [\"Jazz\"], cut"}]])" },
        { "taste profile that is a folder", [] (Rig&) { View::tasteProfileFile().createDirectory(); }, R"([["llmGetTasteProfile", []]])",
          R"([["__llmOnTasteProfile", {"available": false, "profile": ""}]])" },
        { "on-device model status", nullptr, R"([["llmGetAppleStatus", []]])",
          R"j([["raw", "window.__llmOnAppleStatus && __llmOnAppleStatus({available:false})"]])j" },
        { "sessions: none saved", nullptr, R"([["llmLoadSessions", []]])", R"([["__llmOnSessionsLoaded", null, null]])" },
        { "sessions: an empty list round trip", nullptr, R"([["llmSaveSessions", ["[]"]], ["llmLoadSessions", []]])",
          R"([["__llmOnSessionsLoaded", "[]", null]])" },
        { "sessions: saved with no argument", nullptr, R"([["llmSaveSessions", []], ["llmLoadSessions", []]])",
          R"([["__llmOnSessionsLoaded", null, null]])" },
        { "pasted image", nullptr, R"([["llmSaveImageBlob", ["r1", "photo.JPG", "aGVsbG8="]]])",
          R"([["__llmRpcResult", {"id": "r1", "ok": true, "data": {"path": "*", "name": "*", "size": 5}}]])",
          [] (Rig& r)
          {
              const juce::File saved (r.pushes[0][1]["data"]["path"].toString());
              EXPECT_EQ (saved.getParentDirectory(), View::attachmentsFolder());
              EXPECT_EQ (saved.getFileExtension(), ".jpg");
              EXPECT_EQ (saved.loadFileAsString(), "hello");
          } },
        { "pasted image with a data-URL prefix", nullptr, R"([["llmSaveImageBlob", ["r2", "x.png", "data:image/png;base64,aGVsbG8="]]])",
          R"([["__llmRpcResult", {"id": "r2", "ok": false, "error": "invalid base64 image data"}]])",
          [] (Rig&) { EXPECT_FALSE (View::attachmentsFolder().exists()); } },
        { "pasted image without arguments", nullptr, R"([["llmSaveImageBlob", []]])",
          R"([["__llmRpcResult", {"id": "0", "ok": false, "error": "invalid base64 image data"}]])" },
        { "image picker twice, then cancelled", nullptr, R"([["llmPickImages", ["r3"]], ["llmPickImages", ["r4"]]])",
          R"([["__llmRpcResult", {"id": "r4", "ok": false, "error": "an image picker is already open"}],
              ["__llmRpcResult", {"id": "r3", "ok": true, "data": {"cancelled": true}}]])",
          [] (Rig& r) { r.pendingPicker ({}); } },
        { "image picker answers the chosen file",
          [] (Rig& r) { r.dir.file ("cat.png").replaceWithText ("png!"); }, R"([["llmPickImages", []]])",
          R"([["__llmRpcResult", {"id": "0", "ok": true, "data": [{"path": "*", "name": "cat.png", "size": 4}]}]])",
          [] (Rig& r) { r.pendingPicker ({ r.dir.file ("cat.png") }); } },
        { "send with an empty request id", nullptr, R"([["llmSendChat", [{"url": "http://127.0.0.1:9/v1"}, [], ""]], ["llmSendChat", []]])", "[]",
          [] (Rig& r) { EXPECT_EQ (r.view->numStreams(), 0); } },
        { "stop an unknown or empty request", nullptr, R"([["llmStopChat", ["nope"]], ["llmStopChat", []]])", "[]" },
        { "chat settings tell only whether a key is stored, and that the keyring keeps it",
          [] (Rig& r)
          {
              r.settings = { { "aiChat_url", "http://127.0.0.1:9/v1" }, { "aiChat_model", "m" }, { "aiChat_provider", "openai-chat" } };
              r.key = "sk-stored";
          },
          R"([["llmGetChatSettings", []]])",
          R"([["__llmOnChatSettings", {"url": "http://127.0.0.1:9/v1", "model": "m", "provider": "openai-chat", "hasKey": true,
              "keyKept": true, "workspaceRoots": []}]])",
          [] (Rig& r) { korvotest::runMessageLoopUntil ([&r] { return ! r.pushes.isEmpty(); }, 20000); } },
        // Without a keyring the key lasts the run only; the granted folders are the player's.
        { "chat settings: a key in memory only, and the granted folders",
          [] (Rig& r)
          {
              r.key = "sk-memory";
              r.keyKept = false;
              r.dir.file ("granted").createDirectory();
              r.view->chooseFolder = [&r] (const juce::File&, std::function<void (const juce::String&)> done)
              { done (r.dir.file ("granted").getFullPathName()); };
          },
          R"([["llmPickFolder", ["r9"]], ["llmGetChatSettings", []]])",
          R"([["__llmRpcResult", {"id": "r9", "ok": true, "data": {"path": "*"}}],
              ["__llmOnChatSettings", {"url": "", "model": "", "provider": "", "hasKey": true, "keyKept": false, "workspaceRoots": "*"}]])",
          [] (Rig& r)
          {
              ASSERT_TRUE (korvotest::runMessageLoopUntil ([&r] { return r.pushes.size() >= 2; }, 20000));
              EXPECT_EQ (juce::JSON::toString (r.pushes[1][1]["workspaceRoots"], true),
                         juce::JSON::toString (list ({ r.dir.file ("granted").getFullPathName() }), true));
          } },
        { "heartbeat pushes nothing", nullptr, R"([["llmChatHeartbeat", []]])", "[]" },
        { "window natives outside a window", nullptr, R"([["llmWindowDrag", []], ["llmWindowZoom", []], ["llmOpenStorePrompts", []]])",
          R"([["onOpenStorePrompts"]])" },
        { "no page: nothing is pushed", [] (Rig& r) { r.view->pageScriptSink = nullptr; },
          R"([["llmGetNowPlaying", []], ["llmLoadSessions", []], ["llmSaveImageBlob", ["r5"]], ["llmPlaySong", ["Koto Blue 2"]]])", "[]" },
        { "snapshot with nothing loaded", nullptr, R"([["llmGetPlayerSnapshot", []]])",
          R"([["__llmRpcResult", {"id": "0", "ok": true, "data": {"hasTrack": false, "data": "*", "queue": {"queue": [], "currentIndex": -1},
              "lyrics": "*"}}]])",
          [] (Rig& r)
          {
              const auto data = r.pushes[0][1]["data"]["data"];
              EXPECT_EQ (data["hasTrack"], juce::var (false));
              EXPECT_EQ (data["title"].toString(), "");
              EXPECT_EQ ((double) data["durationSec"], 0.0);
              // A 6-track library: all six, in some order.
              juce::StringArray paths;
              for (const auto& t : *data["mostPlayed"].getArray())
                  paths.add (t["filePath"].toString());
              paths.sort (false);
              juce::StringArray all;
              for (int i = 0; i < 6; ++i)
                  all.add (korvotest::generatedTrack (i).filePath);
              all.sort (false);
              EXPECT_EQ (paths, all);
          } },
        { "snapshot with a history of 100 plays: the newest 30",
          [] (Rig& r)
          {
              r.history = std::make_unique<PlaybackHistory>();
              for (int i = 0; i < 100; ++i)
                  r.history->recordPlay (namedTrack ("/elsewhere/p" + juce::String (i) + ".flac", i == 99 ? "" : "Play " + juce::String (i), "A"));
              r.view->playbackHistory = r.history.get();
          },
          R"([["llmGetPlayerSnapshot", ["s1"]]])", R"([["__llmRpcResult", {"id": "s1", "ok": true, "data": "*"}]])",
          [] (Rig& r)
          {
              const auto recent = r.pushes[0][1]["data"]["recent"]["recent"];
              ASSERT_EQ (recent.size(), 30);
              // Untitled and unknown to the library: the file name, and no cover key.
              EXPECT_EQ (recent[0]["title"].toString(), "p99.flac");
              EXPECT_FALSE (recent[0].hasProperty ("coverKey"));
              EXPECT_EQ (recent[29]["title"].toString(), "Play 70");
          } },
        { "backdrop: none, then encoded once while unchanged",
          [] (Rig& r) { r.view->getBackdropImage = [&r] { return r.backdrop; }; },
          R"([["llmGetPlayerBackdrop", ["b1"]]])",
          R"([["__llmRpcResult", {"id": "b1", "ok": true, "data": {"url": ""}}], ["__llmRpcResult", {"id": "b2", "ok": true, "data": "*"}],
              ["__llmRpcResult", {"id": "b3", "ok": true, "data": "*"}], ["__llmRpcResult", {"id": "b4", "ok": true, "data": "*"}]])",
          [] (Rig& r)
          {
              r.backdrop = juce::Image (juce::Image::RGB, 64, 40, true);
              r.backdrop.clear (r.backdrop.getBounds(), juce::Colours::teal);
              r.call ("llmGetPlayerBackdrop", list ({ "b2" }));
              r.call ("llmGetPlayerBackdrop", list ({ "b3" }));
              EXPECT_EQ (r.view->getBackdropEncodings(), 1);
              const auto first = r.pushes[1][1]["data"]["url"].toString();
              EXPECT_TRUE (first.startsWith ("data:image/png;base64,"));
              EXPECT_EQ (r.pushes[2][1]["data"]["url"].toString(), first);
              r.backdrop.clear ({ 0, 0, 32, 40 }, juce::Colours::orange);
              r.call ("llmGetPlayerBackdrop", list ({ "b4" }));
              EXPECT_EQ (r.view->getBackdropEncodings(), 2);
              EXPECT_NE (r.pushes[3][1]["data"]["url"].toString(), first);
          } },
        { "preview actions", nullptr,
          R"([["llmPreviewNative", ["p1", "playFileByPath"]], ["llmPreviewNative", ["p2", "bogus"]],
              ["llmPreviewNative", ["p3", "playFileByPath", "[\"/library/Music/Artist 0/00002 Koto Blue 2.ogg\"]"]],
              ["llmPreviewNative", ["p4", "seekTo", {"ratio": 0.5}]], ["llmPreviewNative", []]])",
          R"([["__llmRpcResult", {"id": "p1", "ok": true, "data": {"handled": false, "error": "track not found in library"}}],
              ["__llmRpcResult", {"id": "p2", "ok": true, "data": {"handled": false, "error": "unknown playback action: bogus"}}],
              ["onPlayFile", "/library/Music/Artist 0/00002 Koto Blue 2.ogg"],
              ["__llmRpcResult", {"id": "p3", "ok": true, "data": {"handled": true}}],
              ["__llmRpcResult", {"id": "p4", "ok": true, "data": {"handled": false, "error": "seekTo needs a 0..1 ratio"}}],
              ["__llmRpcResult", {"id": "0", "ok": true, "data": {"handled": false, "error": "unknown playback action: "}}],
              ["__llmRpcResult", {"id": "p5", "ok": true, "data": {"handled": false, "error": "track not found in library"}}]])",
          // Arguments the model nested past any use are none (the parser would run out of stack).
          [] (Rig& r) { r.call ("llmPreviewNative", list ({ "p5", "playFileByPath", korvotest::deeplyNestedJson (1000000) })); } },
        { "page capture",
          [] (Rig& r)
          {
              r.view->captureSink = [&r] (juce::Rectangle<int> area, View::CaptureDone done)
              {
                  r.pushes.add (list ({ "capture", area.toString() }));
                  done (juce::MemoryBlock ("PNG", 3), {});
              };
          },
          R"([["llmCaptureWebViewShot", ["c1", 0, 0, 15, 100]], ["llmCaptureWebViewShot", ["c2", 4, 5, 16, 8192]],
              ["llmCaptureWebViewShot", ["c3", 0, 0, 8193, 20]]])",
          R"([["__llmRpcResult", {"id": "c1", "ok": false, "error": "invalid rect"}], ["capture", "4 5 16 8192"],
              ["__llmRpcResult", {"id": "c2", "ok": true, "data": "UE5H"}],
              ["__llmRpcResult", {"id": "c3", "ok": false, "error": "invalid rect"}]])" },
        { "page capture without a web view", nullptr, R"([["llmCaptureWebViewShot", ["c4", 0, 0, 100, 100]]])",
          R"([["__llmRpcResult", {"id": "c4", "ok": false, "error": "webview view not found"}]])" },
        { "the folder picker grants a workspace root",
          [] (Rig& r)
          {
              r.dir.file ("picked").createDirectory();
              r.view->chooseFolder = [&r] (const juce::File&, std::function<void (const juce::String&)> done)
              { done (r.dir.file ("picked/not-a-folder.txt").getFullPathName()); };
          },
          R"([["llmPickFolder", ["r4"]]])",
          R"([["__llmRpcResult", {"id": "r4", "ok": true, "data": {"path": "*"}}]])",
          [] (Rig& r)
          {
              EXPECT_EQ (r.pushes[0][1]["data"]["path"].toString(), r.dir.file ("picked").getFullPathName());
              const auto roots = juce::JSON::parse (r.settings["aiChatWorkspaceRoots"]);
              ASSERT_TRUE (roots.isArray());
              EXPECT_EQ (roots[0].toString(), r.dir.file ("picked").getFullPathName());
          } },
        { "agent tools answer through the reply hook", nullptr,
          R"([["llmTorrentStatus", ["r1", "bt-1"]], ["llmOrganizeJournal", ["r2"]], ["llmTorrentDownload", ["r3", "ws", "dl", "magnet:?xt=x"]],
              ["llmInspectWebview", []]])",
          R"([["__llmRpcResult", {"id": "r1", "ok": true, "data": {"ok": false, "error": "unknown task"}}],
              ["__llmRpcResult", {"id": "r2", "ok": true, "data": {"ok": true, "batches": []}}],
              ["__llmRpcResult", {"id": "r3", "ok": true, "data": {"ok": false, "error": "*"}}]])",
          // The download's folder goes through the workspace gate, which knows no such root.
          [] (Rig& r) { EXPECT_TRUE (r.pushes[2][1]["data"]["error"].toString().startsWith ("workspace root not allowed: ")); } },
        { "shutting down: nothing runs or is pushed", [] (Rig& r) { r.view->beginShutdown(); },
          R"([["llmGetNowPlaying", []], ["llmSaveImageBlob", ["r6", "a.png", "aGVsbG8="]], ["llmPlaySong", ["Koto Blue 2"]],
              ["llmSendChat", [{}, [], "x"]]])",
          "[]", [] (Rig& r) { EXPECT_FALSE (View::attachmentsFolder().exists()); EXPECT_EQ (r.view->numStreams(), 0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig r;
        if (c.setUp)
            c.setUp (r);
        const auto steps = juce::JSON::parse (c.calls);
        ASSERT_TRUE (steps.isArray()) << c.calls;
        for (const auto& step : *steps.getArray())
            r.call (step[0].toString(), step[1]);
        if (c.after)
            c.after (r);
        const auto expected = juce::JSON::parse (c.expected);
        ASSERT_TRUE (expected.isArray()) << c.expected;
        EXPECT_TRUE (matches (expected, juce::var (r.pushes))) << "pushed: " << juce::JSON::toString (juce::var (r.pushes), true);
    }
}

// Without a desktop dialog program the folder picker is the framework's browser in a window of
// its own: drawn inside the chat's view it lay under the page's own window, unseen and modal
// over the whole player. Cancelled, it answers so, and a second pick opens it again.
TEST (AIChatNatives, TheFolderPickerOpensInAWindowOfItsOwn)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
    if (! korvo::platform::FileDialog::commandFor ("t", {}, "*", flags).isEmpty())
        GTEST_SKIP() << "a desktop dialog program is installed: it opens its own window";
    Rig r;
    auto findDialog = []() -> juce::FileChooserDialogBox*
    {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                return box;
        return nullptr;
    };
    for (const char* id : { "r7", "r8" })
    {
        r.pushes.clear();
        r.call ("llmPickFolder", juce::Array<juce::var> { id });
        juce::FileChooserDialogBox* box = nullptr;
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return (box = findDialog()) != nullptr && box->isShowing(); }, 10000)) << id;
        EXPECT_TRUE (box->isOnDesktop()) << id;
        EXPECT_EQ (box->getParentComponent(), nullptr) << id;
        box->exitModalState (0);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! r.pushes.isEmpty(); }, 10000)) << id;
        EXPECT_EQ (r.pushes[0][0].toString(), "__llmRpcResult") << id;
        EXPECT_TRUE ((bool) r.pushes[0][1]["data"]["cancelled"]) << id;
        korvotest::runMessageLoopUntil ([&] { return findDialog() == nullptr; }, 10000);
    }
}

TEST (AIChatNatives, DiagnosticLinesAreJoinedTrimmedAndMarked)
{
    struct Case
    {
        const char* args;
        const char* line;
    };
    const Case cases[] = { { R"(["build", "ok", 3])", "[preview-diag] build ok 3" }, { "[]", "[preview-diag] " },
                           { R"(["  padded", "in  side "])", "[preview-diag] padded in  side" } };
    for (const auto& c : cases)
    {
        // Installed before the rig starts its threads, and removed after they are gone.
        korvotest::CapturingLogger log;
        Rig r;
        r.call ("llmDiagLog", juce::JSON::parse (c.args));
        // The rig's engine and library may log their own start-up lines meanwhile.
        juce::StringArray diagnostic;
        for (const auto& line : log.get())
            if (line.startsWith ("[preview-diag]"))
                diagnostic.add (line);
        EXPECT_EQ (diagnostic, juce::StringArray (c.line)) << c.args << ": " << log.get().joinIntoString ("\n");
        EXPECT_TRUE (r.pushes.isEmpty());
    }
}

//==============================================================================
juce::var toolEvent (const char* json)
{
    return juce::JSON::parse (json);
}

TEST (AIChatStreams, InterleavePerTickInRequestIdOrderAndEndAfterTheirLastPieces)
{
    Rig r;
    // Sent out of order; the pump still walks them by request id.
    // Called directly, without a message loop: the pump's timer never runs between the ticks.
    for (const char* rid : { "c", "a", "b" })
        r.view->sendChat (*juce::JSON::parse (R"([{"url": "http://127.0.0.1:9/v1", "temperature": "hot", "maxTokens": 99.7},
                                                      [{"content": "hi", "attachments": [{"kind": "audio", "path": "/a.mp3"},
                                                       {"kind": "image", "path": "/p.png"}]}, 7], ")" + juce::String (rid) + R"("])").getArray());
    ASSERT_EQ (r.streams.size(), 3u);
    EXPECT_TRUE (r.view->isPumping());
    auto& sc = *r.streams[0];
    auto& sa = *r.streams[1];
    auto& sb = *r.streams[2];
    EXPECT_EQ (sa.options.temperature, 1.0);
    EXPECT_EQ (sa.options.maxTokens, 99);
    ASSERT_EQ (sa.messages.size(), 1);
    EXPECT_EQ (sa.messages[0].role, "user");
    EXPECT_EQ (sa.messages[0].attachments, juce::StringArray ("/p.png"));
    EXPECT_EQ (sa.systemPrompt, "You are a helpful assistant.");

    // Tick 1: every stream has something.
    sa.text = "A1";
    sb.reasoning = "B-think";
    sb.text = "B1";
    sc.toolEvents.add (toolEvent (R"({"i": 0, "id": "call_1", "name": "get_now_playing"})"));
    r.view->pump();
    // Tick 2: b finishes between ticks with pieces still queued; a errors after a cancel.
    sb.text = "B2";
    sb.toolEvents.add (toolEvent (R"({"i": 0, "args": "{}", "close": true})"));
    sb.final = { "", 12, 34, "resp_b" };
    sb.startMs = juce::Time::currentTimeMillis() - 500;
    sb.finished = true;
    sb.running = false;
    r.view->stopChat (*juce::JSON::parse (R"(["a"])").getArray());
    EXPECT_EQ (sa.cancels, 1);
    sa.final.error = "cancelled";
    sa.finished = true;
    sa.running = false;
    r.view->pump();
    // Tick 3: c ends with nothing left; the pump then stops.
    sc.finished = true;
    sc.running = false;
    r.view->pump();
    EXPECT_EQ (r.view->numStreams(), 0);
    EXPECT_FALSE (r.view->isPumping());

    const auto expected = juce::JSON::parse (R"([
        ["__llmOnChunk", {"rid": "a", "type": "content", "text": "A1"}],
        ["__llmOnChunk", {"rid": "b", "type": "reasoning", "text": "B-think"}],
        ["__llmOnChunk", {"rid": "b", "type": "content", "text": "B1"}],
        ["__llmOnChunk", {"i": 0, "id": "call_1", "name": "get_now_playing", "type": "tool_call", "rid": "c"}],
        ["__llmOnDone", {"rid": "a", "error": "cancelled", "elapsedMs": 0, "promptTokens": 0, "completionTokens": 0, "responseId": ""}],
        ["__llmOnChunk", {"rid": "b", "type": "content", "text": "B2"}],
        ["__llmOnChunk", {"i": 0, "args": "{}", "close": true, "type": "tool_call", "rid": "b"}],
        ["__llmOnDone", {"rid": "b", "elapsedMs": "*", "promptTokens": 12, "completionTokens": 34, "responseId": "resp_b"}],
        ["__llmOnDone", {"rid": "c", "elapsedMs": 0, "promptTokens": 0, "completionTokens": 0, "responseId": ""}]
    ])");
    EXPECT_TRUE (matches (expected, juce::var (r.pushes))) << juce::JSON::toString (juce::var (r.pushes), true);
    EXPECT_GE ((int) r.pushes[7][1]["elapsedMs"], 500);
}

TEST (AIChatStreams, ASecondSendWithTheSameIdReplacesTheFirst)
{
    Rig r;
    const auto send = juce::JSON::parse (R"([{}, [{"role": "user", "content": "x"}], "same"])");
    r.view->sendChat (*send.getArray());
    r.streams[0]->text = "old";
    r.view->sendChat (*send.getArray());
    ASSERT_EQ (r.streams.size(), 2u);
    EXPECT_EQ (r.view->numStreams(), 1);
    r.streams[1]->text = "new";
    r.view->pump();
    const auto expected = juce::JSON::parse (R"([["__llmOnChunk", {"rid": "same", "type": "content", "text": "new"}]])");
    EXPECT_TRUE (matches (expected, juce::var (r.pushes))) << juce::JSON::toString (juce::var (r.pushes), true);
}

// Megabytes that arrive between two ticks reach the page in pieces well under a megabyte, one
// of each kind per tick, whole characters each; the tool event behind them and then the done
// event follow the last piece.
TEST (AIChatStreams, AFloodReachesThePageInBoundedPiecesBeforeItsDoneEvent)
{
    Rig r;
    r.view->sendChat (*juce::JSON::parse (R"([{}, [{"role": "user", "content": "x"}], "big"])").getArray());
    ASSERT_EQ (r.streams.size(), 1u);
    auto& s = *r.streams[0];
    // Pieces of half a megabyte would end inside a character of either.
    const auto text = juce::String::repeatedString (juce::String::fromUTF8 ("Side \xe2\x99\xaa caf note\n"), 200000);
    const auto reasoning = juce::String::repeatedString (juce::String::fromUTF8 ("r\xc3\xa8ve "), 150000);
    s.text = text;
    s.reasoning = reasoning;
    s.toolEvents.add (juce::JSON::parse (R"({"i": 0, "id": "call_1", "name": "play_song", "close": true})"));
    s.final.error = "Answer larger than 16777216 bytes";
    s.finished = true;
    s.running = false;

    juce::String gotText, gotReasoning;
    juce::StringArray order;
    for (int tick = 0; tick < 200 && r.view->numStreams() > 0; ++tick)
    {
        const auto before = r.pushes.size();
        r.view->pump();
        std::map<juce::String, int> kinds;
        for (int i = before; i < r.pushes.size(); ++i)
        {
            const auto& p = r.pushes.getReference (i);
            const auto kind = p[0] == "__llmOnDone" ? juce::String ("done") : p[1]["type"].toString();
            EXPECT_EQ (++kinds[kind], 1) << kind << " twice in tick " << tick;
            EXPECT_LT (r.rawScripts[i].getNumBytesAsUTF8(), (size_t) 1024 * 1024) << kind;
            if (kind == "content")
                gotText += p[1]["text"].toString();
            else if (kind == "reasoning")
                gotReasoning += p[1]["text"].toString();
            if (order.isEmpty() || order[order.size() - 1] != kind)
                order.add (kind);
        }
    }
    EXPECT_EQ (r.view->numStreams(), 0);
    EXPECT_TRUE (gotText == text);
    EXPECT_TRUE (gotReasoning == reasoning);
    // Text and reasoning side by side, then the tool event, then the end with its error.
    ASSERT_GE (order.size(), 3);
    EXPECT_EQ (order.joinIntoString (",").fromLastOccurrenceOf ("content,", true, false), "content,tool_call,done");
    EXPECT_EQ (r.pushes.getLast()[1]["error"], juce::var ("Answer larger than 16777216 bytes"));
}

//==============================================================================
// The key: typed once, kept in the store, sent only to the stored address, never pushed or logged.
TEST (AIChatStreams, TheKeyStaysNativeAndGoesOnlyToTheStoredAddress)
{
    const juce::String secret = "sk-korvo-UNMISTAKABLE-4471d2";
    korvotest::StreamServer stored, other;
    ASSERT_TRUE (stored.start());
    ASSERT_TRUE (other.start());
    const auto answer = korvotest::sseRoute ("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"},\"finish_reason\":\"stop\"}]}\n\n"
                                             "data: [DONE]\n\n");
    stored.setRoute ("/v1/chat/completions", answer);
    other.setRoute ("/v1/chat/completions", answer);

    korvotest::CapturingLogger log;
    Rig r;
    r.scripted = false;
    const auto send = [&r] (const juce::String& url, const juce::String& apiKey, const juce::String& rid)
    {
        auto* config = new juce::DynamicObject();
        config->setProperty ("url", url);
        if (apiKey.isNotEmpty())
            config->setProperty ("apiKey", apiKey);
        config->setProperty ("model", "test-model");
        config->setProperty ("provider", "openai-chat");
        r.call ("llmSendChat", juce::Array<juce::var> { juce::var (config), juce::JSON::parse (R"([{"role": "user", "content": "hi"}])"), rid });
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&r, rid]
        {
            for (const auto& p : r.pushes)
                if (p[0] == "__llmOnDone" && p[1]["rid"] == rid)
                    return true;
            return false;
        }, 20000)) << rid;
    };

    send (stored.url ("/v1"), secret, "typed");
    EXPECT_EQ (r.key, secret);
    EXPECT_EQ (r.settings["aiChat_url"], stored.url ("/v1"));
    send (stored.url ("/v1"), {}, "stored");
    send (other.url ("/v1"), {}, "elsewhere");
    r.call ("llmGetChatSettings", juce::Array<juce::var>());
    // The settings follow the keyring's answer, from a worker.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&r] { return ! r.pushes.isEmpty() && r.pushes.getLast()[0] == juce::var ("__llmOnChatSettings"); }, 20000));

    const auto requests = stored.requests();
    ASSERT_EQ (requests.size(), 2u);
    for (const auto& q : requests)
        EXPECT_EQ (q.headers["authorization"], "Bearer " + secret);
    for (const auto& q : other.requests())
    {
        EXPECT_FALSE (q.headerLines.joinIntoString ("\n").contains (secret));
        EXPECT_FALSE (juce::String::fromUTF8 ((const char*) q.body.getData(), (int) q.body.getSize()).contains (secret));
    }
    EXPECT_EQ (r.pushes.getLast()[1]["hasKey"], juce::var (true));
    EXPECT_FALSE (r.pushedText().contains (secret));
    EXPECT_FALSE (log.get().joinIntoString ("\n").contains (secret));
    for (const auto& [name, value] : r.settings)
        EXPECT_FALSE (value.contains (secret)) << name;
}

//==============================================================================
// The sessions file reaches the page as a string it parses, never as script.
TEST (AIChatSessions, AStoredFileIsHandedOverAsTextAndADamagedOneIsKept)
{
    struct Case
    {
        const char* name;
        juce::String content;
        bool damaged;
    };
    const Case cases[] = {
        { "nested a million levels deep", juce::String::repeatedString ("[", 1000000) + juce::String::repeatedString ("]", 1000000), true },
        { "a script", "(window.__pwned = 1, [])", true },
        { "cut in half", "[{\"id\": \"s1\", \"title\": \"Jazz tonight\", \"messages\": [{\"role\": \"us", true },
        { "a closing script tag and quotes", "[{\"title\": \"</script>\\\"'\\u2028\"}]", false },
        // Whole JSON, but not the list of conversations the page keeps.
        { "an object", "{\"id\": \"s1\", \"messages\": []}", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig r;
        const auto file = View::getSessionsFile();
        file.getParentDirectory().createDirectory();
        file.replaceWithText (c.content);
        r.call ("llmLoadSessions", juce::Array<juce::var>());
        ASSERT_EQ (r.pushes.size(), 1);
        EXPECT_EQ (r.pushes[0][0], juce::var ("__llmOnSessionsLoaded"));
        // The argument is one JSON string holding the file's text exactly.
        EXPECT_TRUE (r.pushes[0][1].isString());
        EXPECT_EQ (r.pushes[0][1].toString(), c.content);
        const auto keptAs = r.pushes[0][2]["keptAs"].toString();
        EXPECT_EQ (keptAs.isNotEmpty(), c.damaged);
        if (c.damaged)
        {
            EXPECT_EQ (juce::File (keptAs).loadFileAsString(), c.content);
            EXPECT_EQ (file.loadFileAsString(), c.content);
        }
    }
}

// A damaged file whose copy cannot be whole (the disk fills partway) is not said to be kept.
TEST (AIChatSessions, ACopyCutShortIsNotOfferedAsKept)
{
    Rig r;
    const auto file = View::getSessionsFile();
    file.getParentDirectory().createDirectory();
    const auto content = "[{\"title\": \"" + juce::String::repeatedString ("x", 200000);
    ASSERT_TRUE (file.replaceWithText (content));
    {
        korvotest::MemoryLog log;
        korvotest::FileSizeLimit full (100000);
        r.call ("llmLoadSessions", juce::Array<juce::var>());
    }
    ASSERT_EQ (r.pushes.size(), 1);
    EXPECT_EQ (r.pushes[0][2]["keptAs"].toString(), "");
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "sessions-damaged-*").size(), 0);
    EXPECT_EQ (file.loadFileAsString(), content);
}

TEST (AIChatSessions, SavedTextKeepsItsBytesWithCarriageReturnLineFeeds)
{
    Rig r;
    r.call ("llmSaveSessions", list ({ juce::String::fromUTF8 ("[\n\"a\",\r\n\"\xc3\xa9\"\n]") }));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (View::getSessionsFile().loadFileAsData (bytes));
    const auto expected = juce::String::fromUTF8 ("[\r\n\"a\",\r\n\"\xc3\xa9\"\r\n]");
    EXPECT_EQ (bytes.toString(), expected);
    EXPECT_FALSE (bytes.getSize() >= 3 && (juce::uint8) bytes[0] == 0xef);
    r.call ("llmLoadSessions", juce::Array<juce::var>());
    EXPECT_EQ (r.pushes[0][1].toString(), expected);
}

// A save that meets a full disk keeps the sessions saved before, leaves no temporary file and
// logs the system's reason; the page is told why, and told again once a save succeeds.
TEST (AIChatSessions, ASaveOnAFullDiskKeepsTheSavedSessionsAndSaysWhy)
{
    Rig r;
    const auto file = View::getSessionsFile();
    r.call ("llmSaveSessions", list ({ "[\"kept\"]" }));
    ASSERT_EQ (file.loadFileAsString(), "[\"kept\"]");
    EXPECT_EQ (r.pushes.size(), 0) << "a save that succeeds after none failed is not announced";
    const auto systemReason = "(" + juce::String (std::strerror (EFBIG)) + ")";
    juce::String logged;
    {
        korvotest::MemoryLog log;
        korvotest::FileSizeLimit full (100);
        r.call ("llmSaveSessions", list ({ "[\"" + juce::String::repeatedString ("new ", 1000) + "\"]" }));
        logged = log.take();
    }
    EXPECT_EQ (file.loadFileAsString(), "[\"kept\"]");
    EXPECT_TRUE (logged.contains (file.getFullPathName()) && logged.contains (systemReason)) << logged;
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file is left";
    ASSERT_EQ (r.pushes.size(), 1);
    EXPECT_EQ (r.pushes[0][0].toString(), "__llmOnSessionsSaveResult");
    EXPECT_TRUE (r.pushes[0][1].toString().contains (file.getFullPathName()) && r.pushes[0][1].toString().contains (systemReason))
        << r.pushes[0][1].toString();

    r.call ("llmSaveSessions", list ({ "[\"again\"]" }));
    EXPECT_EQ (file.loadFileAsString(), "[\"again\"]");
    ASSERT_EQ (r.pushes.size(), 2);
    EXPECT_EQ (r.pushes[1][0].toString(), "__llmOnSessionsSaveResult");
    EXPECT_EQ (r.pushes[1][1].toString(), "");
}

// A save never writes a file that the next start would set aside (long chats with pictures pass
// the size bound): such a text is refused, the sessions saved before stay and one line says why;
// a text right at the bounds is saved and read back as it is.
TEST (AIChatSessions, ASaveNeverWritesWhatTheNextStartWouldSetAside)
{
    const auto maxBytes = (int) View::sessionsMaxBytes;
    const auto maxDepth = View::sessionsMaxDepth;
    const auto filled = [] (int n) { return juce::String::repeatedString ("x", n); };
    const auto nested = [] (int levels) { return juce::String::repeatedString ("[", levels) + juce::String::repeatedString ("]", levels); };
    struct Case
    {
        const char* name;
        juce::String text;
        bool saved;
    };
    const Case cases[] = {
        { "exactly the size bound", "[\"" + filled (maxBytes - 4) + "\"]", true },
        { "one byte past the size bound", "[\"" + filled (maxBytes - 3) + "\"]", false },
        // Its line end is written as two bytes.
        { "at the bound until its line end is written", "[\n\"" + filled (maxBytes - 5) + "\"]", false },
        { "exactly as deep as allowed", nested (maxDepth), true },
        { "one level too deep", nested (maxDepth + 1), false },
        { "not JSON", "(window.__pwned = 1, [])", false },
        { "an object, not a list", "{\"id\": \"s1\", \"messages\": []}", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig r;
        const auto file = View::getSessionsFile();
        r.call ("llmSaveSessions", list ({ "[\"kept\"]" }));
        ASSERT_EQ (file.loadFileAsString(), "[\"kept\"]");
        juce::String logged;
        {
            korvotest::MemoryLog log;
            r.call ("llmSaveSessions", list ({ c.text }));
            logged = log.take();
        }
        const auto expected = c.saved ? c.text.replace ("\n", "\r\n") : juce::String ("[\"kept\"]");
        EXPECT_TRUE (file.loadFileAsString() == expected) << "the file holds " << file.getSize() << " bytes";
        const auto lines = juce::StringArray::fromLines (logged.trimEnd());
        if (c.saved)
            EXPECT_TRUE (logged.isEmpty()) << logged;
        else
            EXPECT_TRUE (lines.size() == 1 && lines[0].contains (file.getFullPathName())) << logged.substring (0, 400);
        // The page is told that the conversations were not kept.
        ASSERT_EQ (r.pushes.size(), c.saved ? 0 : 1);
        if (! c.saved)
            EXPECT_TRUE (r.pushes[0][0].toString() == "__llmOnSessionsSaveResult" && r.pushes[0][1].toString().isNotEmpty())
                << r.pushes[0][0].toString();
        r.pushes.clear();

        // The next start reads it and sets nothing aside.
        r.call ("llmLoadSessions", juce::Array<juce::var>());
        ASSERT_EQ (r.pushes.size(), 1);
        EXPECT_TRUE (r.pushes[0][1].toString() == expected);
        EXPECT_EQ (r.pushes[0][2]["keptAs"].toString(), "");
        EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "sessions-damaged-*").size(), 0);
    }
}

TEST (AIChatAttachments, ExtensionsAndTheCounterOfASecondPasteInTheSameSecond)
{
    struct Case
    {
        const char* suggested;
        const char* extension;
    };
    const Case cases[] = { { "a.JPG", ".jpg" }, { "noext", ".png" }, { ".gif", ".png" }, { "scan.tiff", ".png" },
                           { "x.tar.webp", ".webp" }, { "y.jpeg", ".jpeg" } };
    Rig r;
    for (const auto& c : cases)
    {
        r.pushes.clear();
        r.call ("llmSaveImageBlob", list ({ "r", c.suggested, "AAAA" }));
        EXPECT_EQ (juce::File (r.pushes[0][1]["data"]["path"].toString()).getFileExtension(), juce::String (c.extension)) << c.suggested;
    }

    // The names this second and the next are taken: the paste gets the counter either way.
    const auto folder = View::attachmentsFolder();
    const auto now = juce::Time::getCurrentTime();
    for (auto t : { now, now + juce::RelativeTime::seconds (1.0) })
        folder.getChildFile ("pasted-" + t.formatted ("%Y%m%d-%H%M%S") + ".bmp").replaceWithText ("taken");
    r.pushes.clear();
    r.call ("llmSaveImageBlob", list ({ "r", "b.bmp", "AAAA" }));
    const auto name = r.pushes[0][1]["data"]["name"].toString();
    EXPECT_TRUE (name == "pasted-" + now.formatted ("%Y%m%d-%H%M%S") + "(2).bmp"
                 || name == "pasted-" + (now + juce::RelativeTime::seconds (1.0)).formatted ("%Y%m%d-%H%M%S") + "(2).bmp")
        << name;
}

//==============================================================================
// The watchdog on a simulated clock: the message thread beats every 500 ms except while blocked.
struct Simulation
{
    std::vector<std::pair<juce::int64, juce::int64>> blocks; // [from, to) in ms
    juce::int64 endMs = 0;

    // Report times and, for each, the time of the last beat before it.
    std::vector<std::pair<juce::int64, juce::int64>> run() const
    {
        juce::int64 now = 0;
        const auto blocked = [this] (juce::int64 t)
        {
            for (const auto& [from, to] : blocks)
                if (t >= from && t < to)
                    return true;
            return false;
        };
        const auto lastBeatAtOrBefore = [&] (juce::int64 t)
        {
            for (auto b = (t / 500) * 500; b >= 0; b -= 500)
                if (! blocked (b))
                    return b;
            return (juce::int64) 0;
        };
        std::vector<std::pair<juce::int64, juce::int64>> reports;
        std::atomic<bool> running { true };
        HangWatchdog::Env env;
        env.wallMs = [&] { return now; };
        env.readCount = [&]
        {
            int count = 0;
            for (juce::int64 b = 500; b <= now; b += 500)
                count += blocked (b) ? 0 : 1;
            return count;
        };
        env.sleepMs = [&] (int ms)
        {
            now += ms;
            if (now >= endMs)
                running = false;
        };
        env.writeReport = [&] (juce::int64 t) { reports.emplace_back (t, lastBeatAtOrBefore (t)); };
        HangWatchdog::run (env, running);
        return reports;
    }
};

TEST (AIChatWatchdog, ReportsAHangOfAboutEightSecondsAtMostOnceAMinute)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<juce::int64, juce::int64>> blocks;
        size_t reports;
    };
    const Case cases[] = {
        { "blocked 5 s", { { 20300, 25300 } }, 0 },
        { "blocked 12 s", { { 20300, 32300 } }, 1 },
        { "the first hang right after start", { { 700, 12700 } }, 1 },
        { "two 12 s hangs 30 s apart", { { 20300, 32300 }, { 50300, 62300 } }, 1 },
        { "two 12 s hangs 90 s apart", { { 20300, 32300 }, { 110300, 122300 } }, 2 },
        { "one hang of three minutes", { { 20300, 200300 } }, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Simulation s { c.blocks, 240000 };
        const auto reports = s.run();
        EXPECT_EQ (reports.size(), c.reports);
        for (size_t i = 0; i < reports.size(); ++i)
        {
            const auto [at, lastBeat] = reports[i];
            // A new hang is reported seven to nine seconds after its last beat; reports stay a
            // minute apart.
            if (i == 0 || reports[i - 1].second != lastBeat)
            {
                EXPECT_GE (at - lastBeat, 7000);
                EXPECT_LE (at - lastBeat, 9000);
            }
            if (i > 0)
                EXPECT_GE (at - reports[i - 1].first, HangWatchdog::minReportGapMs);
        }
    }
}

namespace
{
juce::String hangTestProcText (const juce::String& path)
{
    return juce::String (korvotest::readProcFile (path.toStdString()));
}
} // namespace

// The report is written from inside the process without stopping it: every thread with its state,
// and the stack of the hung thread, which a thread blocked in a system call still gives and then
// goes on waiting in it. No tracer is ever attached.
TEST (AIChatWatchdog, AHangReportNamesEveryThreadAndTheHungThreadsStackWithoutStoppingIt)
{
    korvotest::TempDir logs;
    int fds[2];
    ASSERT_EQ (::pipe (fds), 0);
    std::atomic<pid_t> parkedId { 0 };
    std::atomic<int> readResult { -2 };
    std::thread parked ([&]
    {
        juce::Thread::setCurrentThreadName ("korvo-parked");
        parkedId = (pid_t) ::syscall (SYS_gettid);
        char c = 0;
        readResult = (int) ::read (fds[0], &c, 1);
    });
    while (parkedId.load() == 0 || ! hangTestProcText ("/proc/self/task/" + juce::String ((int) parkedId.load()) + "/stat").contains (") S"))
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    juce::File written;
    const bool ok = writeHangReport (logs.get(), juce::Time (2026, 11, 18, 13, 5, 9), parkedId.load(), written);
    const auto tracer = hangTestProcText ("/proc/self/status").fromFirstOccurrenceOf ("TracerPid:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    // Still waiting in its read after the report: the signal did not end the call.
    EXPECT_EQ (readResult.load(), -2);
    ASSERT_EQ (::write (fds[1], "x", 1), 1);
    parked.join();
    ::close (fds[0]);
    ::close (fds[1]);

    ASSERT_TRUE (ok);
    EXPECT_EQ (tracer, "0");
    EXPECT_EQ (readResult.load(), 1);
    EXPECT_EQ (written.getFileName(), "hang-20261218-130509.txt");
    const auto text = written.loadFileAsString();
    const auto threads = text.fromFirstOccurrenceOf ("Threads:", false, false).upToFirstOccurrenceOf ("Backtrace", false, false);
    EXPECT_TRUE (threads.contains ("Thread " + juce::String ((int) parkedId.load()) + " \"korvo-parked\" state S")) << text;
    EXPECT_TRUE (threads.contains ("Thread " + juce::String ((int) ::getpid()) + " ")) << text;
    const auto stack = text.fromFirstOccurrenceOf ("Backtrace", false, false);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds a signal back until the thread leaves its system call: the parked
    // thread cannot answer in time, and the report says so instead of showing a stack.
    EXPECT_TRUE (stack.contains ("did not answer")) << text;
#else
    EXPECT_TRUE (stack.contains ("#0 ")) << text;
    EXPECT_TRUE (stack.contains ("#2 ")) << text;
    EXPECT_TRUE (stack.contains ("read")) << text;
#endif

    // A thread that is gone gives a report all the same, saying why the stack is missing.
    ASSERT_TRUE (writeHangReport (logs.get(), juce::Time (2026, 11, 18, 13, 6, 0), 0x7ffffff0, written));
    EXPECT_TRUE (written.loadFileAsString().contains ("no backtrace")) << written.loadFileAsString();
}

TEST (AIChatWatchdog, APageSilentForMoreThanFifteenSecondsAtCloseIsReloadedAtTheNextShowOnce)
{
    struct Case
    {
        const char* name;
        juce::uint32 silentMs;
        int reloads;
    };
    const Case cases[] = { { "closed 10 s after the last beat", 10000, 0 }, { "closed 20 s after", 20000, 1 },
                           { "across the counter's wrap", 20000, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig r;
        juce::uint32 now = juce::String (c.name).contains ("wrap") ? 0xffffd000u : 5000u;
        int reloads = 0;
        r.view->msCounter = [&now] { return now; };
        r.view->reloadSink = [&reloads] { ++reloads; };
        r.view->noteShown();
        now += 3000;
        r.call ("llmChatHeartbeat", juce::Array<juce::var>());
        now += c.silentMs;
        r.view->noteClosed();
        r.view->noteShown();
        EXPECT_EQ (reloads, c.reloads);
        // A page just shown counts as alive.
        r.view->noteClosed();
        r.view->noteShown();
        EXPECT_EQ (reloads, c.reloads);
    }
}

// A store prompt reaches the page as {title, category, content}: held for a page that has not
// loaded yet (the chat opened for it) until its first heartbeat, pushed at once afterwards,
// dropped for a page silent for more than 30 s while it shows.
TEST (AIChatStorePrompt, HeldUntilThePageBeatsAndDroppedForAHungPage)
{
    Rig r;
    juce::uint32 now = 1000;
    bool showing = true;
    r.view->msCounter = [&now] { return now; };
    r.view->pageIsShowing = [&showing] { return showing; };
    const auto prompts = [&r]
    {
        juce::StringArray out;
        for (const auto& s : r.rawScripts)
            if (s.contains ("__llmOnStorePrompt"))
                out.add (s);
        return out;
    };

    r.view->pushStorePrompt ("First", "prompts", "never sent: replaced");
    r.view->pushStorePrompt ("Mix", "prompts", "Make a \"rainy day\" playlist\nfrom my library");
    EXPECT_TRUE (prompts().isEmpty());
    r.call ("llmChatHeartbeat", juce::Array<juce::var>());
    ASSERT_EQ (prompts().size(), 1);
    EXPECT_EQ (prompts()[0], "window.__llmOnStorePrompt && __llmOnStorePrompt("
                             + juce::JSON::toString (juce::JSON::parse ("{\"title\":\"Mix\",\"category\":\"prompts\",\"content\":\"Make a \\\"rainy day\\\" playlist\\nfrom my library\"}"))
                             + ")");
    r.call ("llmChatHeartbeat", juce::Array<juce::var>());
    EXPECT_EQ (prompts().size(), 1);

    r.view->pushStorePrompt ("Two", "prompts", "second");
    EXPECT_EQ (prompts().size(), 2);
    now += 31000;
    r.view->pushStorePrompt ("Hung", "prompts", "dropped");
    EXPECT_EQ (prompts().size(), 2);
    showing = false; // a hidden page is not taken for hung
    r.view->pushStorePrompt ("Hidden", "prompts", "kept");
    ASSERT_EQ (prompts().size(), 3);
    EXPECT_TRUE (prompts()[2].contains ("\"Hidden\""));
}

//==============================================================================
// The real chat page in the real page host: stored sessions never run as script, a damaged
// file is shown and kept, the key typed in the page's settings stays out of the page, its
// storage, the sessions file and the log, and a page of another origin reaches no native.
struct PageRig
{
    korvotest::PageLanguage language;
    korvotest::TempDir dir;
    PlaybackEngine engine;
    MusicLibrary library;
    std::unique_ptr<AIChatWindow> window;
    View* view = nullptr;
    korvotest::CapturingLogger logger;
    juce::String storedKey, lastError;
    std::map<juce::String, juce::String> settings;
    // Scripted answers, one per request in turn ("ok" when none is left); false: the real client.
    bool scripted = true;
    std::deque<std::function<void (ScriptedStream::State&)>> answers;
    std::vector<std::shared_ptr<ScriptedStream::State>> streams;
    // The sessions file as each request left the page.
    juce::StringArray sessionsAtRequest;

    PageRig()
    {
        AppPaths::setDataFolderOverride (dir.file ("data"));
        AssetsManager::getInstance().load();
        EXPECT_TRUE (library.openDatabase (dir.file ("library.db")));
    }

    ~PageRig()
    {
        window.reset();
        korvotest::restoreBinaryDataFolder();
    }

    void open()
    {
        window = std::make_unique<AIChatWindow> (engine, library);
        view = window->getChatView();
        view->readSetting = [this] (const juce::String& k) { return settings.count (k) > 0 ? settings[k] : juce::String(); };
        view->writeSetting = [this] (const juce::String& k, const juce::String& v) { settings[k] = v; };
        view->readStoredKey = [this] { return storedKey; };
        view->storeKey = [this] (const juce::String& k) { storedKey = k; };
        view->onDeviceAvailable = [] { return false; };
        view->makeClient = [this]() -> std::unique_ptr<ChatStreamClient>
        {
            sessionsAtRequest.add (View::getSessionsFile().loadFileAsString());
            if (! scripted)
                return std::make_unique<ChatStreamAdapter>();
            auto c = std::make_unique<ScriptedStream>();
            c->s->finished = true;
            if (answers.empty())
                c->s->text = "ok";
            else
            {
                answers.front() (*c->s);
                answers.pop_front();
            }
            streams.push_back (c->s);
            return c;
        };
        window->show();
    }

    // The page's fresh session is there and the stored settings reached it.
    bool ready()
    {
        return waitFor ("String(document.querySelectorAll('#sessionList li').length === 1)", 90000)
               && waitFor ("String(document.getElementById('modelBadge').textContent === " + juce::JSON::toString (settings["aiChat_model"]) + ")");
    }

    // The page on the real client, talking to an OpenAI-style service at the given address; true
    // once it is ready.
    bool openOnService (const juce::String& url, const juce::String& modelName)
    {
        scripted = false;
        settings["aiChat_url"] = url;
        settings["aiChat_model"] = modelName;
        settings["aiChat_provider"] = "openai-chat";
        open();
        return ready();
    }

    // The newest message of the newest session in a sessions file's text.
    static juce::String lastSavedMessage (const juce::String& file)
    {
        const auto saved = juce::JSON::parse (file);
        if (! saved.isArray() || saved.size() == 0)
            return "(nothing saved)";
        const auto messages = saved[0]["messages"];
        return messages.size() > 0 ? messages[messages.size() - 1]["content"].toString() : "(no message)";
    }

    // Types a message into the composer and sends it, as the user does.
    void send (const juce::String& text)
    {
        evaluate ("(() => { const i = document.getElementById('input'); i.value = " + juce::JSON::toString (text)
                  + "; document.getElementById('send').click(); return true; })()");
    }

    // `settle`: the value a promise settles to.
    juce::var evaluate (const juce::String& script, bool settle = false)
    {
        auto* browser = view != nullptr ? view->getBrowser() : nullptr;
        if (browser == nullptr)
        {
            lastError = "no browser";
            return {};
        }
        // Shared: an answer that comes after the wait gave up has somewhere to go.
        auto result = std::make_shared<std::optional<korvo::WebBrowserComponent::EvaluationResult>>();
        const auto keep = [result] (korvo::WebBrowserComponent::EvaluationResult r) { *result = r; };
        if (settle)
            browser->awaitJavascript (script, keep);
        else
            browser->evaluateJavascript (script, keep);
        korvotest::runMessageLoopUntil ([result] { return result->has_value(); }, 30000);
        const auto& answer = *result;
        if (! answer.has_value() || answer->getResult() == nullptr)
        {
            lastError = answer.has_value() && answer->getError() != nullptr ? answer->getError()->message : juce::String ("no answer");
            return {};
        }
        return *answer->getResult();
    }

    bool waitFor (const juce::String& script, int timeoutMs = 30000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (juce::Time::getMillisecondCounter() < end)
        {
            if (evaluate (script).toString() == "true")
                return true;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
        }
        const auto error = lastError;
        ADD_FAILURE() << script << " (" << error << ") at " << evaluate ("location.href").toString();
        return false;
    }

    // Each tool call's line in the chat and the lines under it, up to the next call.
    juce::var shownUnderToolCalls()
    {
        return juce::JSON::parse (evaluate (R"JS(JSON.stringify((() => {
            const out = [];
            for (const n of document.querySelectorAll('#messages .msg.assistant .tool')) {
                if (n.textContent.startsWith(')JS" + TRANS ("ToolCall") + R"JS(: ')) out.push([]);
                else if (out.length) out[out.length - 1].push(n.textContent);
            }
            return out; })()))JS").toString());
    }

    // The centre of the first element the selector finds, on the screen; none when there is none.
    std::optional<juce::Point<int>> onScreen (const juce::String& selector)
    {
        const auto centre = juce::JSON::parse (evaluate ("(() => { const e = document.querySelector(" + juce::JSON::toString (selector)
                                                         + "); if (!e) return ''; const r = e.getBoundingClientRect(); "
                                                           "return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]); })()")
                                                   .toString());
        if (! centre.isArray() || centre.size() != 2 || view == nullptr)
            return {};
        const auto logical = view->localPointToGlobal (juce::Point<float> ((float) centre[0], (float) centre[1]));
        return juce::Desktop::getInstance().getDisplays().logicalToPhysical (logical).roundToInt();
    }

    // A click of the mouse on the element, as the user gives it.
    bool click (const juce::String& selector)
    {
        const auto at = onScreen (selector);
        if (! at.has_value())
        {
            ADD_FAILURE() << "nothing on the page is " << selector;
            return false;
        }
        return korvotest::runCommand ("xdotool mousemove --sync " + juce::String (at->x) + " " + juce::String (at->y) + " click 1") == 0;
    }
};

TEST (AIChatPage, StoredSessionsNeverRunTheKeyStaysNativeAndOtherOriginsAreRefused)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    const auto file = View::getSessionsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    struct Case
    {
        const char* name;
        juce::String content;
    };
    const Case cases[] = {
        { "a script", "(window.__pwned = 1, [])" },
        { "cut in half", "[{\"id\": \"s1\", \"title\": \"Jazz tonight\", \"messages\": [{\"role\": \"us" },
        // Conversations that grew past what the player reads (tool results are kept in them).
        { "too large to read", "[{\"id\": \"s1\", \"title\": \"" + juce::String::repeatedString ("x", 33 * 1024 * 1024) + "\", \"messages\": []}]" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The open page saves its fresh session 300 ms after making it: landing after the case's
        // file was written, that save would replace it with a whole list.
        if (r.window != nullptr)
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return file.existsAsFile() && juce::JSON::parse (file.loadFileAsString()).isArray(); }, 20000));
        file.replaceWithText (c.content);
        if (r.window == nullptr)
            r.open();
        else
        {
            // Marks the old page, so that only the reloaded one answers below.
            r.evaluate ("window.__before = true");
            r.view->getBrowser()->reload();
        }
        // The page starts a fresh session once the stored ones were handed over.
        ASSERT_TRUE (r.waitFor ("String(!window.__before && document.querySelectorAll('#sessionList li').length === 1)", 90000));
        // The fresh session's empty state in the user's language, not its key.
        ASSERT_TRUE (r.waitFor ("String(!!document.querySelector('#messages .empty'))"));
        const auto empty = r.evaluate ("document.querySelector('#messages .empty').textContent").toString();
        EXPECT_NE (empty, "AskAssistantPlaceholder");
        EXPECT_EQ (empty, TRANS ("AskAssistantPlaceholder"));
        EXPECT_EQ ("undefined", r.evaluate ("typeof window.__pwned").toString());
        EXPECT_EQ ("false", r.evaluate ("String(document.getElementById('sessionsNotice').hidden)").toString());
        // The notice names the kept copy, which holds the file's text.
        const auto notice = r.evaluate ("document.getElementById('sessionsNotice').textContent").toString();
        const auto kept = notice.fromFirstOccurrenceOf (file.getParentDirectory().getFullPathName(), true, false).trim();
        EXPECT_TRUE (juce::File (kept).loadFileAsString() == c.content) << notice;
    }

    // The key typed into the settings goes to the native store with the next message, and
    // nowhere else.
    const juce::String key ("kvk-e2e-Q7xN42-distinct");
    r.evaluate (R"JS(
      window.__seen = [];
      for (const name of ['__llmOnChunk', '__llmOnDone', '__llmOnChatSettings', '__llmRpcResult', '__llmOnSessionsLoaded']) {
        const original = window[name];
        window[name] = (...args) => { window.__seen.push(name + JSON.stringify(args)); return original && original(...args); };
      }
      const set = (id, v) => { const e = document.getElementById(id); e.value = v; e.dispatchEvent(new Event('input', {bubbles: true})); };
      document.getElementById('toggleSettings').click();
      set('setUrl', 'http://127.0.0.1:9/v1');
      set('setModel', 'm1');
      set('setKey', )JS" + juce::JSON::toString (key) + R"JS();
      document.getElementById('saveSettings').click();
      set('input', 'hello');
      document.getElementById('send').click();
      true)JS");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.storedKey == key; }, 30000));
    EXPECT_EQ (r.settings["aiChat_url"], "http://127.0.0.1:9/v1");
    // The answer came back and the sessions were saved after it.
    ASSERT_TRUE (r.waitFor ("String([...document.querySelectorAll('#messages *')].some((n) => n.textContent === 'ok'))"));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return file.loadFileAsString().contains ("hello"); }, 30000));

    const auto pageState = r.evaluate (R"JS(
      (() => {
        const dump = (s) => { const o = {}; for (let i = 0; i < s.length; i++) o[s.key(i)] = s.getItem(s.key(i)); return JSON.stringify(o); };
        return JSON.stringify({ local: dump(localStorage), session: dump(sessionStorage), seen: window.__seen,
                                field: document.getElementById('setKey').value, html: document.documentElement.outerHTML });
      })())JS").toString();
    // The storage and the pushes were read at all.
    ASSERT_TRUE (pageState.contains ("127.0.0.1:9")) << r.lastError;
    EXPECT_TRUE (pageState.contains ("__llmOnChunk") && pageState.contains ("__llmOnChatSettings")) << pageState;
    EXPECT_FALSE (pageState.contains (key)) << pageState;
    EXPECT_FALSE (file.loadFileAsString().contains (key));
    for (const auto& [name, value] : r.settings)
        EXPECT_FALSE (value.contains (key)) << name;
    for (const auto& line : r.logger.get())
        EXPECT_FALSE (line.contains (key)) << line;

    // A prompt from the store lands in the composer (what the main window pushes).
    r.view->pushStorePrompt ("Mix", "prompts", "Make a \"rainy day\" playlist");
    ASSERT_TRUE (r.waitFor ("String(document.getElementById('input').value === 'Make a \"rainy day\" playlist')"));

    // A page of another origin in the same view: no bridge, and a direct message is refused
    // before any native runs.
    r.evaluate ("location.href = 'about:blank'; true");
    ASSERT_TRUE (r.waitFor ("String(location.href === 'about:blank')"));
    r.evaluate (R"JS(
      window.__refused = 'pending';
      window.webkit.messageHandlers.korvo.postMessage({ name: 'llmDiagLog', args: ['other-origin-marker'] })
        .then(() => { window.__refused = 'answered'; }, (e) => { window.__refused = String(e && e.message || e); });
      true)JS");
    ASSERT_TRUE (r.waitFor ("String(window.__refused !== 'pending')"));
    EXPECT_EQ ("undefined", r.evaluate ("typeof window.korvo").toString());
    // Refused by the helper: an answered call would have run the native (and logged) first.
    EXPECT_TRUE (r.evaluate ("window.__refused").toString().contains ("only for the player's own pages"));
    for (const auto& line : r.logger.get())
        EXPECT_FALSE (line.contains ("other-origin-marker")) << line;
}

// A model that answers past the size cap, as fast as the player reads: the page takes the text
// as it comes and, once the player stops reading, ends the turn with the error and the text
// so far, in the chat and in the saved session. The question was saved before its request left
// (a player killed during the answer keeps it).
// After a restart: a key the keyring could not take reads as kept until the player quits, not
// as stored, and the folders granted in an earlier run are the page's workspaces again.
TEST (AIChatPage, ARestartShowsAKeyKeptForTheRunOnlyAndTheFoldersGrantedBefore)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    const auto granted = r.dir.file ("granted project");
    ASSERT_TRUE (granted.createDirectory());
    r.storedKey = "sk-this-run";
    r.settings["aiChatWorkspaceRoots"] = juce::JSON::toString (list ({ granted.getFullPathName() }));
    r.open();
    r.view->keyOutlivesRun = [] { return false; };
    r.view->loadWorkspaceRoots();
    ASSERT_TRUE (r.ready());
    EXPECT_TRUE (r.waitFor ("String(document.getElementById('keyState').textContent === "
                            + juce::JSON::toString (TRANS ("ApiKeyInMemory")) + ")"));
    EXPECT_TRUE (r.waitFor ("String(document.getElementById('workspaceBadge').textContent === "
                            + juce::JSON::toString (granted.getFullPathName()) + ")"));
}

// A save of the conversations that fails (here a full disk) is shown on the page with the
// system's reason, so the user does not chat on believing it kept; a save that succeeds
// afterwards takes the notice away.
TEST (AIChatPage, AFailedSaveOfTheConversationsIsShownUntilOneSucceeds)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    const auto file = View::getSessionsFile();
    r.open();
    ASSERT_TRUE (r.ready());
    // The fresh session's own save has landed.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return juce::JSON::parse (file.loadFileAsString()).size() == 1; }, 20000));
    const auto notice = [&r] { return r.evaluate ("(() => { const n = document.getElementById('sessionsNotice'); "
                                                  "return n.hidden ? '(hidden)' : n.textContent; })()").toString(); };
    ASSERT_EQ (notice(), "(hidden)");
    {
        korvotest::FileSizeLimit full (1);
        r.evaluate ("document.getElementById('newChat').click(); true");
        ASSERT_TRUE (r.waitFor ("String(!document.getElementById('sessionsNotice').hidden)"));
    }
    EXPECT_TRUE (notice().startsWith (TRANS ("SessionsNotSaved")) && notice().contains (std::strerror (EFBIG))) << notice();
    EXPECT_EQ (juce::JSON::parse (file.loadFileAsString()).size(), 1) << "the sessions saved before stay";

    r.evaluate ("document.getElementById('newChat').click(); true");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return juce::JSON::parse (file.loadFileAsString()).size() == 3; }, 20000));
    EXPECT_TRUE (r.waitFor ("String(document.getElementById('sessionsNotice').hidden)")) << notice();
}

TEST (AIChatPage, AnAnswerPastTheSizeCapEndsTheTurnWithItsErrorAndKeepsItsText)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    korvotest::StreamServer model;
    ASSERT_TRUE (model.start());
    // Paragraphs of Markdown in every event, without end, well past the cap.
    const auto paragraphs = juce::String::repeatedString ("Side A, track **one**: a long note.\\n\\n", 100);
    auto route = korvotest::sseRoute ("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + paragraphs
                                      + "\"},\"finish_reason\":null}]}\n\n");
    route.repeatBodyTo = 24 * 1024 * 1024;
    model.setRoute ("/v1/chat/completions", route);

    PageRig r;
    ASSERT_TRUE (r.openOnService (model.url ("/v1"), "big-model"));
    r.send ("Tell me everything");
    // The player read up to the cap and pushed the done event.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return model.requestCount ("/v1/chat/completions") == 1 && r.view->numStreams() == 0; },
                                                 120000));
    ASSERT_EQ (r.sessionsAtRequest.size(), 1);
    EXPECT_EQ (PageRig::lastSavedMessage (r.sessionsAtRequest[0]), juce::String ("Tell me everything"));
    // Read right behind the done event: the turn is over, its error and its text are shown.
    const auto state = juce::JSON::parse (r.evaluate (R"JS(JSON.stringify({
        answering: !document.getElementById('stop').hidden,
        error: [...document.querySelectorAll('#messages .msg.error .meta')].map((n) => n.textContent).join('|'),
        shown: [...document.querySelectorAll('#messages .msg.assistant .text')].map((n) => n.textContent.length) }))JS").toString());
    ASSERT_TRUE (llm::isJsonObject (state)) << r.lastError;
    EXPECT_EQ (state["answering"], juce::var (false));
    const juce::String cut = "Answer larger than 16777216 bytes";
    EXPECT_TRUE (state["error"].toString().startsWith (cut)) << state["error"].toString();
    ASSERT_EQ (state["shown"].size(), 1);
    EXPECT_GT ((int) state["shown"][0], 12 * 1024 * 1024);

    // The saved session keeps the question and the text up to the cap.
    const auto file = View::getSessionsFile();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return file.loadFileAsString().contains (cut); }, 30000));
    const auto saved = juce::JSON::parse (file.loadFileAsString());
    ASSERT_TRUE (saved.isArray() && saved.size() == 1);
    const auto messages = saved[0]["messages"];
    ASSERT_EQ (messages.size(), 2);
    EXPECT_EQ (messages[0]["content"].toString(), "Tell me everything");
    const auto text = messages[1]["content"].toString();
    const auto one = paragraphs.replace ("\\n", "\n");
    EXPECT_GT (text.getNumBytesAsUTF8(), llm::Limits::maxAnswerBytes - (size_t) one.length());
    EXPECT_LE (text.getNumBytesAsUTF8(), llm::Limits::maxAnswerBytes);
    EXPECT_TRUE (text.startsWith (one + one));
    EXPECT_TRUE (messages[1]["error"].toString().startsWith (cut));
}

// While an answer streams in pieces cut anywhere (inside code fences, between the two line
// breaks of a blank line), the chat shows the Markdown of what arrived so far, and a finished
// block stays as it was drawn: only what arrived is added.
TEST (AIChatPage, AStreamingAnswerShowsTheMarkdownOfWhatArrived)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    const juce::String answer = "Tonight, **three** picks.\n\n- one\n- two\n  wrapped\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\n"
                                "## Then\ntext after\n\n1. first\n2) second\n   \n~~~\n```\n\n~~~\nlast *word*";
    PageRig r;
    r.answers = { [] (ScriptedStream::State& s) { s.finished = false; } };
    r.open();
    ASSERT_TRUE (r.ready());
    r.send ("Picks?");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.streams.size() == 1 && r.view->numStreams() == 1; }, 30000));
    auto& stream = *r.streams[0];
    // Blocks as [tag, text], wrappers of the chat's own left out.
    const juce::String blocks = R"JS(((nodes) => { const out = [];
        const walk = (list) => { for (const n of list) { if (n.nodeType !== 1) continue;
          if (n.tagName === 'DIV') walk(n.childNodes); else out.push(n.tagName + ':' + n.textContent); } };
        walk(nodes); return JSON.stringify(out); }))JS";
    for (int at = 0; at < answer.length(); at += 7)
    {
        {
            const std::lock_guard<std::mutex> g (stream.lock);
            stream.text += answer.substring (at, at + 7);
        }
        // Taken by the pump and pushed: the page has it before the next script runs.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { const std::lock_guard<std::mutex> g (stream.lock); return stream.text.isEmpty(); }, 30000));
        const auto sofar = answer.substring (0, at + 7);
        const auto shown = r.evaluate ("(() => { const live = " + blocks + "(document.querySelector('#messages .msg.assistant .text').childNodes); "
                                       "return import('./js/markdown.js').then((md) => JSON.stringify([live, "
                                       + blocks + "(md.renderMarkdown(" + juce::JSON::toString (sofar) + ").childNodes)])); })()", true);
        const auto pair = juce::JSON::parse (shown.toString());
        ASSERT_TRUE (pair.isArray() && pair.size() == 2) << r.lastError << shown.toString();
        EXPECT_EQ (pair[0].toString(), pair[1].toString()) << juce::JSON::toString (sofar);
        // The first paragraph, finished by its blank line, is marked for the end.
        if (sofar.contains ("picks.\n\n"))
            r.evaluate ("window.__first = window.__first || document.querySelector('#messages .msg.assistant .text p'); true");
    }
    EXPECT_EQ (r.evaluate ("String(!!window.__first && window.__first === document.querySelector('#messages .msg.assistant .text p'))").toString(),
               juce::String ("true"));
    stream.finished = true;
    ASSERT_TRUE (r.waitFor ("String(document.getElementById('stop').hidden)"));
}

// A turn that failed stays in the chat with its error, but the next request leaves it out: no
// empty assistant message (which services refuse) and no tool call that never ran; the text of a
// cut answer goes on.
TEST (AIChatPage, AFailedTurnStaysInTheChatButIsNotSentBack)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    using State = ScriptedStream::State;
    const juce::String cut = juce::String::fromUTF8 ("Connection closed before the stream finished \xe2\x80\x94 the reply may be truncated");
    struct Case
    {
        const char* name;
        std::function<void (State&)> answer;
        const char* error;   // shown in the chat, empty: none
        const char* history; // of the next request
    };
    const auto toolCall = [] (State& s)
    {
        s.toolEvents.add (juce::JSON::parse (R"({"i": 0, "id": "call_1", "name": "play_song"})"));
        s.toolEvents.add (juce::JSON::parse (R"({"i": 0, "args": "{\"que"})"));
    };
    const std::vector<Case> cases = {
        { "no model set up", [] (State& s) { s.final.error = "No model is set up yet."; }, "No model is set up yet.", "user:first | user:second" },
        { "HTTP error", [] (State& s) { s.final.error = "HTTP 401 from http://127.0.0.1:9/v1/chat/completions"; },
          "HTTP 401 from http://127.0.0.1:9/v1/chat/completions", "user:first | user:second" },
        { "cut after some text", [cut] (State& s) { s.text = "Half an ans"; s.final.error = cut; }, cut.toRawUTF8(),
          "user:first | assistant:Half an ans | user:second" },
        { "cut inside a tool call", [cut, toolCall] (State& s) { toolCall (s); s.final.error = cut; }, cut.toRawUTF8(), "user:first | user:second" },
        { "an empty answer", [] (State&) {}, "", "user:first | user:second" },
        { "a whole answer", [] (State& s) { s.text = "Fine."; }, "", "user:first | assistant:Fine. | user:second" },
    };

    PageRig r;
    r.open();
    ASSERT_TRUE (r.ready());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        r.evaluate ("document.getElementById('newChat').click(); true");
        r.answers = { c.answer, [] (State& s) { s.text = "ok"; } };
        const auto before = r.streams.size();
        r.send ("first");
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.streams.size() == before + 1 && r.view->numStreams() == 0; }, 30000));
        ASSERT_TRUE (r.waitFor ("String(document.getElementById('stop').hidden)"));
        const auto shown = r.evaluate ("[...document.querySelectorAll('#messages .msg.error .meta')].map((n) => n.textContent).join('|')").toString();
        EXPECT_EQ (shown, juce::String::fromUTF8 (c.error));
        r.send ("second");
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.streams.size() == before + 2; }, 30000));
        juce::StringArray history;
        for (const auto& m : r.streams.back()->messages)
            history.add (m.role + ":" + m.content + (m.toolCalls.isVoid() ? "" : " +calls"));
        EXPECT_EQ (history.joinIntoString (" | "), juce::String (c.history));
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.view->numStreams() == 0; }, 30000));
        ASSERT_TRUE (r.waitFor ("String(document.getElementById('stop').hidden)"));
    }
}

// What a tool call was refused, or why it failed, shows under the call in the chat, as the model
// was told it; a call that did its work shows nothing more.
TEST (AIChatPage, ARefusedToolCallSaysWhyInTheChat)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    korvotest::TempDir folders;
    const auto workspace = folders.file ("project");
    ASSERT_TRUE (workspace.createDirectory());
    ASSERT_TRUE (workspace.getChildFile ("notes.txt").replaceWithText ("kept"));
    const auto root = workspace.getFullPathName();
    struct Case
    {
        const char* tool;
        juce::String arguments;
        juce::String shown; // under the call; empty: nothing
    };
    const std::vector<Case> cases = {
        { "read_file", R"({"root": "/etc", "path": "passwd"})", "workspace root not allowed: /etc" },
        { "read_file", "{\"root\": " + juce::JSON::toString (root) + R"(, "path": "../secret.txt"})",
          "invalid relative path (.. segments not allowed): ../secret.txt" },
        { "delete_file", "{\"root\": " + juce::JSON::toString (root) + R"(, "path": "", "recursive": true})",
          "refusing to delete the workspace root itself" },
        { "fetch_url", R"({"url": "file:///etc/passwd"})", "only http/https URLs can be fetched" },
        { "rm_rf", "{}", "unknown tool: rm_rf" },
        { "read_file", "{\"root\": " + juce::JSON::toString (root) + R"(, "path": "notes.txt"})", "" },
    };

    PageRig r;
    r.open();
    ASSERT_TRUE (r.ready());
    r.view->onWorkspaceFolderPicked (workspace);
    r.answers = { [&cases] (ScriptedStream::State& s)
    {
        for (int i = 0; i < (int) cases.size(); ++i)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("i", i);
            o->setProperty ("id", "call_" + juce::String (i));
            o->setProperty ("name", cases[(size_t) i].tool);
            o->setProperty ("args", cases[(size_t) i].arguments);
            s.toolEvents.add (juce::var (o));
        }
    } };
    r.send ("tidy my project");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.streams.size() == 2 && r.view->numStreams() == 0; }, 60000));
    ASSERT_TRUE (r.waitFor ("String(document.getElementById('stop').hidden)"));
    const auto shown = r.shownUnderToolCalls();
    ASSERT_EQ (shown.size(), (int) cases.size()) << r.lastError << juce::JSON::toString (shown);
    for (int i = 0; i < (int) cases.size(); ++i)
    {
        SCOPED_TRACE (cases[(size_t) i].arguments);
        const auto& c = cases[(size_t) i];
        EXPECT_EQ (juce::JSON::toString (shown[i], true),
                   juce::JSON::toString (c.shown.isEmpty() ? list ({}) : list ({ c.shown }), true));
    }
    EXPECT_TRUE (workspace.getChildFile ("notes.txt").existsAsFile());
}

// Models that number their calls anew each round, or give two calls of one answer the same id:
// each call shows its own result, from the results that follow its answer, in order.
TEST (AIChatPage, AReusedToolCallIdShowsEachCallsOwnResult)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    const auto refusedRoot = [] (const char* root) { return "{\"root\": \"" + juce::String (root) + "\", \"path\": \"x\"}"; };
    const auto toolCall = [] (int i, const juce::String& arguments)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("i", i);
        o->setProperty ("id", "call_0");
        o->setProperty ("name", "read_file");
        o->setProperty ("args", arguments);
        return juce::var (o);
    };
    struct Case
    {
        const char* what;
        std::vector<std::vector<const char*>> rounds; // the roots each round's calls read
    };
    const std::vector<Case> cases {
        { "one id in each round", { { "/etc" }, { "/proc" } } },
        { "one id twice in an answer", { { "/etc", "/proc" } } },
        { "both", { { "/etc", "/proc" }, { "/sys", "/dev" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PageRig r;
        r.open();
        ASSERT_TRUE (r.ready());
        juce::Array<juce::var> expected;
        for (const auto& roots : c.rounds)
        {
            r.answers.push_back ([=] (ScriptedStream::State& s)
            {
                for (int i = 0; i < (int) roots.size(); ++i)
                    s.toolEvents.add (toolCall (i, refusedRoot (roots[(size_t) i])));
            });
            for (const auto* root : roots)
                expected.add (list ({ "workspace root not allowed: " + juce::String (root) }));
        }
        r.send ("look around");
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.streams.size() == c.rounds.size() + 1 && r.view->numStreams() == 0; }, 60000));
        ASSERT_TRUE (r.waitFor ("String(document.getElementById('stop').hidden)"));
        EXPECT_EQ (juce::JSON::toString (r.shownUnderToolCalls(), true), juce::JSON::toString (juce::var (expected), true)) << r.lastError;
    }
}

// While an answer is written the user may start a new chat and go between chats: the answer
// goes on in its own chat, ends there and is saved with it.
TEST (AIChatPage, AnotherChatCanBeOpenedWhileAnAnswerIsWritten)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    r.answers = { [] (ScriptedStream::State& s) { s.finished = false; } };
    r.open();
    ASSERT_TRUE (r.ready());
    r.send ("First question");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.streams.size() == 1 && r.view->numStreams() == 1; }, 30000));
    auto& stream = *r.streams[0];
    const auto write = [&stream] (const juce::String& text)
    {
        const std::lock_guard<std::mutex> g (stream.lock);
        stream.text += text;
    };
    const juce::String shown = "[...document.querySelectorAll('#messages .msg')].map((n) => n.textContent).join('|')";
    write ("Half");
    ASSERT_TRUE (r.waitFor ("String(" + shown + " === 'First question|Half')"));

    r.evaluate ("document.getElementById('newChat').click(); true");
    ASSERT_TRUE (r.waitFor ("String(document.querySelectorAll('#sessionList li').length === 2 && !!document.querySelector('#messages .empty'))"));
    write (" and");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { const std::lock_guard<std::mutex> g (stream.lock); return stream.text.isEmpty(); }, 30000));
    // Back in the chat being answered: what arrived meanwhile is there, and more follows.
    r.evaluate ("document.querySelector('#sessionList li:nth-child(2)').click(); true");
    ASSERT_TRUE (r.waitFor ("String(" + shown + " === 'First question|Half and')"));
    r.evaluate ("document.querySelector('#sessionList li:nth-child(1)').click(); true");
    ASSERT_TRUE (r.waitFor ("String(!!document.querySelector('#messages .empty'))"));
    write (" done.");
    stream.finished = true;
    ASSERT_TRUE (r.waitFor ("String(document.getElementById('stop').hidden)"));
    // The answer ended in its own chat, not in the one shown.
    EXPECT_TRUE (r.waitFor ("String(!!document.querySelector('#messages .empty'))"));
    r.evaluate ("document.querySelector('#sessionList li:nth-child(2)').click(); true");
    EXPECT_TRUE (r.waitFor ("String(" + shown + " === 'First question|Half and done.')"));
    const auto file = View::getSessionsFile();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return file.loadFileAsString().contains ("Half and done."); }, 30000));
    const auto saved = juce::JSON::parse (file.loadFileAsString());
    ASSERT_EQ (saved.size(), 2);
    EXPECT_EQ (saved[0]["messages"].size(), 0);
    EXPECT_EQ (PageRig::lastSavedMessage (juce::JSON::toString (list ({ saved[1] }))), "Half and done.");
}

// A conversation opened again shows its end, also once the pictures in it have loaded and grown
// the messages above.
TEST (AIChatPage, AConversationWithPicturesOpensAtItsEnd)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    PageRig r;
    juce::Array<juce::var> messages;
    for (int i = 0; i < 12; ++i)
    {
        const auto picture = r.dir.file ("picture" + juce::String (i) + ".png");
        juce::Image image (juce::Image::RGB, 200, 150, true);
        image.clear (image.getBounds(), juce::Colours::orange);
        juce::FileOutputStream out (picture);
        ASSERT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out));
        messages.add (juce::JSON::parse ("{\"role\": \"user\", \"content\": \"Picture " + juce::String (i) + "\", \"attachments\": [{\"kind\": \"image\", \"path\": "
                                         + juce::JSON::toString (picture.getFullPathName()) + ", \"name\": \"picture.png\"}]}"));
        messages.add (juce::JSON::parse ("{\"role\": \"assistant\", \"content\": \"Answer " + juce::String (i) + "\"}"));
    }
    auto* session = new juce::DynamicObject();
    session->setProperty ("id", "s1");
    session->setProperty ("title", "Pictures");
    session->setProperty ("messages", messages);
    const auto file = View::getSessionsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (list ({ juce::var (session) }))));
    r.open();
    ASSERT_TRUE (r.waitFor ("String(document.querySelectorAll('#messages .msg.user img').length === 12 && "
                            "[...document.querySelectorAll('#messages img')].every((i) => i.complete && i.naturalWidth === 200))",
                            90000));
    EXPECT_TRUE (r.waitFor ("(() => { const b = document.getElementById('messages'); "
                            "return String(b.scrollHeight > b.clientHeight + 1000 && b.scrollTop + b.clientHeight >= b.scrollHeight - 2); })()"));
}

//==============================================================================
// The chat page's keyboard and mouse, with real input on a desktop of its own (a window manager
// gives the chat the keyboard) and the real client against a model service on the loopback.
constexpr const char* pageInputDesktopFlag = "KORVO_CHAT_PAGE_INPUT_DESKTOP";

// Runs the test again on a desktop of its own; false: this is that run.
bool onOwnDesktop (const char* test)
{
    if (juce::SystemStats::getEnvironmentVariable (pageInputDesktopFlag, {}).isNotEmpty())
        return false;
    if (! korvotest::hasXvfbAndOpenbox())
        ADD_FAILURE() << "needs Xvfb and openbox (scripts/setup.sh)";
    else if (korvotest::runCommand ("command -v xdotool > /dev/null") != 0)
        ADD_FAILURE() << "xdotool missing (scripts/setup.sh)";
    else
        EXPECT_EQ (korvotest::runOnOwnDesktop (test, pageInputDesktopFlag, "1600x1000x24"), 0);
    return true;
}

juce::var requestBody (const korvotest::StreamServer::Request& q)
{
    return juce::JSON::parse (juce::String::fromUTF8 ((const char*) q.body.getData(), (int) q.body.getSize()));
}

// The conversation a request carried, without its system prompt: "role:text", "+calls" for an
// answer that asked for tools, "tool:stopped" for a call's result that says the user stopped it.
juce::String historyOf (const korvotest::StreamServer::Request& q)
{
    juce::StringArray out;
    const auto messages = requestBody (q)["messages"];
    for (int i = 0; i < messages.size(); ++i)
    {
        const auto& m = messages[i];
        const auto role = m["role"].toString();
        if (role == "system")
            continue;
        const auto content = m["content"].isString() ? m["content"].toString() : juce::String();
        if (role == "tool")
            out.add ("tool:" + (content.contains ("stopped") ? juce::String ("stopped") : content));
        else
            out.add (role + ":" + content + (m["tool_calls"].isArray() ? " +calls" : ""));
    }
    return out.joinIntoString (" | ");
}

// The events, and then the connection held open: a comment line after them never goes out.
korvotest::StreamRoute heldOpenRoute (const juce::String& events)
{
    auto route = korvotest::sseRoute (events + ": more\n\n");
    route.stallAfterBytes = (juce::int64) events.getNumBytesAsUTF8();
    return route;
}

// Escape and the Stop button end the answer being written: a stream is cut where it is (its
// text stays, a tool call it was still writing never runs), and a tool that has not answered
// yet does not hold the chat; no further round goes to the model, and the next message carries
// a whole history.
TEST (AIChatPageInput, EscapeOrStopEndsTheAnswerAndItsToolRounds)
{
    if (onOwnDesktop ("AIChatPageInput.EscapeOrStopEndsTheAnswerAndItsToolRounds"))
        return;
    const auto event = [] (const juce::String& delta, const char* finish = "null")
    {
        return "data: {\"choices\":[{\"index\":0,\"delta\":" + delta + ",\"finish_reason\":" + finish + "}]}\n\n";
    };
    const auto holdOpen = heldOpenRoute;
    struct Answer
    {
        const char* question;
        korvotest::StreamRoute route;
    };
    const std::vector<Answer> answers = {
        { "write slowly", holdOpen (event (R"({"content":"Half of"})")) },
        { "cut call", holdOpen (event (R"({"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"lookup_track","arguments":"{\"na"}}]})")) },
        { "look it up", korvotest::sseRoute (event (R"({"tool_calls":[{"index":0,"id":"call_2","type":"function","function":{"name":"lookup_track","arguments":"{\"name\":\"Blue\"}"}}]})",
                                                    "\"tool_calls\"")
                                             + "data: [DONE]\n\n") },
    };
    korvotest::StreamServer model;
    ASSERT_TRUE (model.start());
    model.setResponder ([answers, event] (const korvotest::StreamServer::Request& q) -> std::optional<korvotest::StreamRoute>
    {
        const auto messages = requestBody (q)["messages"];
        const auto last = messages.size() > 0 ? messages[messages.size() - 1] : juce::var();
        for (const auto& a : answers)
            if (last["role"] == juce::var ("user") && last["content"] == juce::var (a.question))
                return a.route;
        return korvotest::sseRoute (event (R"({"content":"ok"})", "\"stop\"") + "data: [DONE]\n\n");
    });

    PageRig r;
    ASSERT_TRUE (r.openOnService (model.url ("/v1"), "slow-model"));
    // A tool that has not answered yet: the library lookup's answer is held back from the page.
    r.evaluate ("window.__llmOnTrackLookup = () => { window.__lookupAsked = true; }; true");

    enum class Ending { escape, stopButton };
    struct Case
    {
        const char* name;
        const char* question;
        const char* under_way; // page script: true once the answer is at the point to stop it
        Ending ending;
        const char* history;   // of the next message
    };
    const Case cases[] = {
        { "text streaming, Escape", "write slowly", "[...document.querySelectorAll('#messages .msg.assistant')].some((n) => n.textContent.includes('Half of'))",
          Ending::escape, "user:write slowly | assistant:Half of | user:second" },
        { "tool call streaming, Stop", "cut call", "window.__chunks > 0", Ending::stopButton, "user:cut call | user:second" },
        { "tool running, Escape", "look it up", "!!window.__lookupAsked", Ending::escape,
          "user:look it up | assistant: +calls | tool:stopped | user:second" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (r.click ("#newChat"));
        ASSERT_TRUE (r.waitFor ("String(!!document.querySelector('#messages .empty'))"));
        // The pieces the player pushed, counted as they reach the page.
        r.evaluate ("window.__chunks = 0; if (!window.__counting) { const o = window.__llmOnChunk; "
                    "window.__llmOnChunk = (c) => { window.__chunks++; return o(c); }; window.__counting = true; } true");
        const auto asked = model.requestCount ("/v1/chat/completions");
        r.send (c.question);
        ASSERT_TRUE (r.waitFor ("String(" + juce::String (c.under_way) + ")"));
        ASSERT_EQ (r.evaluate ("String(document.getElementById('stop').hidden)").toString(), juce::String ("false"));

        if (c.ending == Ending::escape)
        {
            // The keyboard in the composer, as after typing the question.
            ASSERT_TRUE (r.click ("#input"));
            ASSERT_TRUE (r.waitFor ("String(document.hasFocus() && document.activeElement === document.getElementById('input'))"));
            ASSERT_EQ (korvotest::runCommand ("xdotool key Escape"), 0);
        }
        else
            ASSERT_TRUE (r.click ("#stop"));

        // Over at once: nothing streams, the chat takes a message again, and the answer says it
        // was stopped (not failed).
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.view->numStreams() == 0; }, 20000)) << "the stream went on";
        ASSERT_TRUE (r.waitFor ("String(document.getElementById('stop').hidden && !document.getElementById('send').hidden)", 20000));
        const auto shown = juce::JSON::parse (r.evaluate (R"JS(JSON.stringify({
            meta: [...document.querySelectorAll('#messages .msg.assistant .meta')].map((n) => n.textContent),
            failed: document.querySelectorAll('#messages .msg.error').length }))JS").toString());
        EXPECT_EQ (juce::JSON::toString (shown["meta"], true), juce::JSON::toString (list ({ TRANS ("AnswerStopped") }), true));
        EXPECT_EQ (shown["failed"], juce::var (0));

        r.send ("second");
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return model.requestCount ("/v1/chat/completions") >= asked + 2 && r.view->numStreams() == 0; },
                                                     30000));
        ASSERT_TRUE (r.waitFor ("String(document.getElementById('stop').hidden)"));
        const auto requests = model.requests();
        ASSERT_EQ (model.requestCount ("/v1/chat/completions"), asked + 2) << "a round went to the model after the stop";
        EXPECT_EQ (historyOf (requests.back()), juce::String (c.history));
    }
}

// The page's web process ends while an answer streams: the request to the model ends with it, as
// Stop would end it (before, it ran on with nowhere to go), and Try again brings back the chat as
// it was saved, ready for the next question.
TEST (AIChatPage, AnAnswerWhosePageProcessEndsIsStoppedAndTryAgainShowsTheSavedChat)
{
    if (! korvotest::displayHere())
        GTEST_SKIP() << "needs a display";
    korvotest::StreamServer model;
    ASSERT_TRUE (model.start());
    model.setRoute ("/v1/chat/completions", heldOpenRoute ("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Half of\"},\"finish_reason\":null}]}\n\n"));

    PageRig r;
    ASSERT_TRUE (r.openOnService (model.url ("/v1"), "slow-model"));
    r.send ("write slowly");
    ASSERT_TRUE (r.waitFor ("String(document.querySelector('#messages .msg.assistant')?.textContent.includes('Half of') === true)"));
    ASSERT_EQ (r.view->numStreams(), 1);
    ASSERT_EQ (model.openConnections(), 1);

    const auto webProcess = korvotest::killWebProcessOf (r.view->getBrowser()->getHelperProcessId());
    ASSERT_GT (webProcess, 0);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.view->getUnavailableText().isNotEmpty(); }, 30000));
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.view->numStreams() == 0 && model.openConnections() == 0; }, 20000))
        << "the answer went on streaming with no page to take it";

    r.view->getTryAgainButton().triggerClick();
    ASSERT_TRUE (r.waitFor ("String([...document.querySelectorAll('#messages .msg.user')].map((n) => n.textContent).join('|').includes('write slowly'))", 90000));
    EXPECT_EQ (r.evaluate ("String(document.getElementById('stop').hidden && !document.getElementById('send').hidden)").toString(), juce::String ("true"));
    EXPECT_EQ (PageRig::lastSavedMessage (View::getSessionsFile().loadFileAsString()), juce::String ("write slowly"));
}

// A model that asks for a tool in every answer: the chat runs eight rounds of tools, then ends the
// turn with an error that says why, and the next question goes out without the calls that never
// ran (before, they went back with no result, which services refuse).
TEST (AIChatPage, AModelThatCallsToolsWithoutEndIsEndedAfterEightRounds)
{
    if (! korvotest::displayHere())
        GTEST_SKIP() << "needs a display";
    korvotest::StreamServer model;
    ASSERT_TRUE (model.start());
    auto calls = std::make_shared<std::atomic<int>> (0);
    model.setResponder ([calls] (const korvotest::StreamServer::Request& q) -> std::optional<korvotest::StreamRoute>
    {
        const auto messages = requestBody (q)["messages"];
        const auto last = messages.size() > 0 ? messages[messages.size() - 1] : juce::var();
        if (last["content"] == juce::var ("second"))
            return korvotest::sseRoute ("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n");
        const auto id = "call_" + juce::String (++*calls);
        return korvotest::sseRoute ("data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"" + id
                                    + "\",\"type\":\"function\",\"function\":{\"name\":\"get_now_playing\",\"arguments\":\"{}\"}}]},"
                                      "\"finish_reason\":\"tool_calls\"}]}\n\ndata: [DONE]\n\n");
    });

    PageRig r;
    ASSERT_TRUE (r.openOnService (model.url ("/v1"), "looping-model"));
    r.send ("loop forever");
    ASSERT_TRUE (r.waitFor ("String(document.querySelectorAll('#messages .msg.error').length === 1)", 120000));
    EXPECT_EQ (model.requestCount ("/v1/chat/completions"), 9); // the question and eight rounds of tool results
    EXPECT_TRUE (r.evaluate ("document.querySelector('#messages .msg.error').textContent").toString().contains ("after 8 rounds"));
    ASSERT_TRUE (r.waitFor ("String(document.getElementById('stop').hidden)"));

    r.send ("second");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return model.requestCount ("/v1/chat/completions") == 10 && r.view->numStreams() == 0; }, 30000));
    const auto history = historyOf (model.requests().back());
    EXPECT_TRUE (history.startsWith ("user:loop forever | assistant: +calls | tool:")) << history;
    // Every call that goes back has its result; the ninth answer's call, never run, is left out.
    int asked = 0, answered = 0;
    for (const auto& part : juce::StringArray::fromTokens (history, "|", ""))
    {
        asked += part.contains ("+calls") ? 1 : 0;
        answered += part.trim().startsWith ("tool:") ? 1 : 0;
    }
    EXPECT_EQ (asked, 8) << history;
    EXPECT_EQ (answered, 8) << history;
    EXPECT_TRUE (history.endsWith ("| user:second")) << history;
}

// The processes whose command line holds this text.
int processesWith (const juce::String& text)
{
    int found = 0;
    for (const auto pid : korvotest::processIds())
    {
        auto line = korvotest::readProcFile ("/proc/" + std::to_string (pid) + "/cmdline");
        std::replace (line.begin(), line.end(), '\0', ' ');
        if (juce::String::fromUTF8 (line.data(), (int) line.size()).contains (text))
            ++found;
    }
    return found;
}

// Stop while a tool runs ends the tool in the player too, not only the chat's wait for it: a
// command's sandbox goes with what it started, a download ends its transfer and leaves neither
// its file nor the folders made for it, a fetch ends its transfer, a search stops. The call
// reads as stopped in the chat.
TEST (AIChatPageInput, StopEndsTheToolStillRunning)
{
    if (onOwnDesktop ("AIChatPageInput.StopEndsTheToolStillRunning"))
        return;
    korvotest::TempDir folders;
    const auto workspace = folders.file ("project");
    ASSERT_TRUE (workspace.createDirectory());
    // Something for the command to follow, named so that its processes can be told apart.
    const auto marker = "follow-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".log";
    ASSERT_TRUE (workspace.getChildFile (marker).replaceWithText ("started\n"));
    // A search that takes long: the pattern backtracks to its limit on each of 30,000 lines
    // (a few milliseconds each) and matches none.
    const auto hostile = workspace.getChildFile ("hostile");
    ASSERT_TRUE (hostile.createDirectory());
    const auto lines = juce::String::repeatedString (juce::String::repeatedString ("a", 40) + "b\n", 100);
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE (hostile.getChildFile ("f" + juce::String (i) + ".txt").replaceWithText (lines));

    // Slow answers: 256 KiB at 4 KiB a second, the first piece at once.
    korvotest::StreamServer site;
    ASSERT_TRUE (site.start());
    korvotest::StreamRoute slow;
    slow.body.setSize (262144, true);
    slow.contentType = "text/plain";
    slow.sendContentLength = true;
    slow.bytesPerSecond = 4096;
    slow.burstBytes = 4096;
    site.setRoute ("/slow.bin", slow);
    site.setRoute ("/slow.txt", slow);

    struct Case
    {
        const char* name;
        const char* question;
        const char* tool;
        juce::var arguments;
        const char* native;
        std::function<bool()> underWay; // besides the native's call
        std::function<bool()> ended;
    };
    const auto object = [] (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* o = new juce::DynamicObject();
        for (const auto& [key, value] : properties)
            o->setProperty (key, value);
        return juce::var (o);
    };
    const auto root = workspace.getFullPathName();
    const auto nothingLeftOf = [workspace] (const char* top)
    {
        return ! workspace.getChildFile (top).exists()
               && workspace.findChildFiles (juce::File::findFilesAndDirectories, true, "*.tmp-*").isEmpty();
    };
    const std::vector<Case> cases = {
        { "command", "follow the log", "run_command", object ({ { "root", root }, { "command", "tail -f " + marker } }), "llmRunCommand",
          [marker] { return processesWith (marker) > 0; }, [marker] { return processesWith (marker) == 0; } },
        { "download", "fetch the font", "download_file",
          object ({ { "root", root }, { "path", "assets/fonts/slow.bin" }, { "url", site.url ("/slow.bin") } }), "llmDownloadFile",
          [&site] { return site.requestCount ("/slow.bin") > 0; },
          [&site, nothingLeftOf] { return site.openConnections() == 0 && nothingLeftOf ("assets"); } },
        { "fetch", "read the page", "fetch_url", object ({ { "url", site.url ("/slow.txt") } }), "llmFetchUrl",
          [&site] { return site.requestCount ("/slow.txt") > 0; }, [&site] { return site.openConnections() == 0; } },
        { "search", "search for it", "search_code",
          object ({ { "root", root }, { "query", "(a+)+$" }, { "regex", true }, { "path", "hostile" } }), "llmSearchCode",
          [] { return true; }, [] { return true; } },
    };

    const auto event = [] (const juce::String& delta, const char* finish = "null")
    {
        return "data: {\"choices\":[{\"index\":0,\"delta\":" + delta + ",\"finish_reason\":" + finish + "}]}\n\n";
    };
    korvotest::StreamServer model;
    ASSERT_TRUE (model.start());
    model.setResponder ([&cases, event, object] (const korvotest::StreamServer::Request& q) -> std::optional<korvotest::StreamRoute>
    {
        const auto messages = requestBody (q)["messages"];
        const auto last = messages.size() > 0 ? messages[messages.size() - 1] : juce::var();
        for (const auto& c : cases)
            if (last["role"] == juce::var ("user") && last["content"] == juce::var (c.question))
            {
                const auto call = object ({ { "index", 0 }, { "id", juce::String ("call_") + c.tool }, { "type", "function" },
                                            { "function", object ({ { "name", c.tool }, { "arguments", juce::JSON::toString (c.arguments, true) } }) } });
                return korvotest::sseRoute (event (juce::JSON::toString (object ({ { "tool_calls", list ({ call }) } }), true), "\"tool_calls\"")
                                            + "data: [DONE]\n\n");
            }
        return korvotest::sseRoute (event (R"({"content":"ok"})", "\"stop\"") + "data: [DONE]\n\n");
    });

    PageRig r;
    ASSERT_TRUE (r.openOnService (model.url ("/v1"), "tool-model"));
    r.view->onWorkspaceFolderPicked (workspace);
    const auto sitePort = site.getPort();
    r.view->loopbackPortAllowed = [sitePort] (int port) { return port == sitePort; };
    // The natives the page calls with their request ids, and every reply that reaches it.
    ASSERT_EQ (r.evaluate (R"JS((() => {
        window.__asked = []; window.__replies = {};
        const call = window.korvo.call.bind(window.korvo);
        window.korvo.call = (name, ...args) => { window.__asked.push([name, String(args[0])]); return call(name, ...args); };
        const reply = window.__llmRpcResult;
        window.__llmRpcResult = (r) => { window.__replies[r.id] = r; return reply(r); };
        return 'wired'; })())JS").toString(), juce::String ("wired")) << r.lastError;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (r.click ("#newChat"));
        ASSERT_TRUE (r.waitFor ("String(!!document.querySelector('#messages .empty'))"));
        r.send (c.question);
        const auto asked = "window.__asked.find(([n]) => n === " + juce::JSON::toString (juce::String (c.native)) + ")";
        ASSERT_TRUE (r.waitFor ("String(!!" + asked + ")"));
        ASSERT_TRUE (korvotest::runMessageLoopUntil (c.underWay, 30000))
            << "the tool did not get under way: " << r.evaluate ("JSON.stringify(window.__replies)").toString();
        const auto id = r.evaluate (asked + "[1]").toString();
        ASSERT_EQ (r.evaluate ("String(!!window.__replies[" + juce::JSON::toString (id) + "])").toString(), juce::String ("false"))
            << "the tool answered before it was stopped";

        ASSERT_TRUE (r.click ("#stop"));
        ASSERT_TRUE (r.waitFor ("String(document.getElementById('stop').hidden && !document.getElementById('send').hidden)", 20000));
        // The player ends the tool: its answer comes now and tells so, and what it had under way is gone.
        ASSERT_TRUE (r.waitFor ("String(!!window.__replies[" + juce::JSON::toString (id) + "])", 20000)) << "the tool ran on";
        const auto reply = juce::JSON::toString (r.evaluate ("JSON.stringify(window.__replies[" + juce::JSON::toString (id) + "])"));
        EXPECT_TRUE (reply.contains ("stopped")) << reply;
        EXPECT_TRUE (korvotest::runMessageLoopUntil (c.ended, 20000)) << "left behind after the stop";

        const auto shown = juce::JSON::parse (r.evaluate (R"JS(JSON.stringify({
            meta: [...document.querySelectorAll('#messages .msg.assistant .meta')].map((n) => n.textContent),
            outcome: [...document.querySelectorAll('#messages .msg.assistant .tool')].slice(1).map((n) => n.textContent) }))JS").toString());
        EXPECT_EQ (juce::JSON::toString (shown["meta"], true), juce::JSON::toString (list ({ TRANS ("AnswerStopped") }), true));
        EXPECT_EQ (juce::JSON::toString (shown["outcome"], true), juce::JSON::toString (list ({ TRANS ("ToolCallStopped") }), true));
    }
}

// A press on the chat's title strip and a drag move the chat window, as a window's title bar does.
TEST (AIChatPageInput, DraggingTheTitleStripMovesTheWindow)
{
    if (onOwnDesktop ("AIChatPageInput.DraggingTheTitleStripMovesTheWindow"))
        return;
    PageRig r;
    r.open();
    ASSERT_TRUE (r.ready());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.window->isShowing() && r.window->getPeer() != nullptr; }, 20000));
    // Where the X server has the window ("x y"), as the window manager moves it.
    const auto xid = juce::String ((juce::uint64) (juce::pointer_sized_uint) r.window->getPeer()->getNativeHandle());
    const auto place = [xid]
    {
        const auto info = korvotest::runShell ("xwininfo -id " + xid);
        const auto at = [&info] (const char* key) { return info.fromFirstOccurrenceOf (key, false, false).trimStart().getIntValue(); };
        return info.contains ("Absolute upper-left Y:") ? juce::Point<int> (at ("Absolute upper-left X:"), at ("Absolute upper-left Y:"))
                                                        : juce::Point<int> (-1, -1);
    };
    const auto start = r.onScreen ("#strip .grow");
    ASSERT_TRUE (start.has_value());
    const auto before = place();
    ASSERT_NE (before, juce::Point<int> (-1, -1));
    ASSERT_EQ (korvotest::runCommand ("xdotool mousemove --sync " + juce::String (start->x) + " " + juce::String (start->y) + " mousedown 1"), 0);
    // The window manager follows the pointer once the page's press has reached the player.
    bool moving = false;
    for (int step = 0; step < 60 && ! moving; ++step)
    {
        korvotest::runCommand ("xdotool mousemove_relative --sync 2 2");
        moving = korvotest::runMessageLoopUntil ([&] { return place() != before; }, 250);
    }
    korvotest::runCommand ("xdotool mousemove_relative --sync 40 30 mouseup 1");
    EXPECT_TRUE (moving);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return place().x > before.x + 30; }, 20000));
    EXPECT_GT (place().y, before.y + 20);
}

// An attached picture's chip has a remove button: a click takes that picture off the message
// being written, and the model gets only the one left.
TEST (AIChatPageInput, AChipsRemoveButtonTakesItsPictureOffTheMessage)
{
    if (onOwnDesktop ("AIChatPageInput.AChipsRemoveButtonTakesItsPictureOffTheMessage"))
        return;
    korvotest::StreamServer model;
    ASSERT_TRUE (model.start());
    model.setRoute ("/v1/chat/completions", korvotest::sseRoute ("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"},"
                                                                 "\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n"));
    PageRig r;
    ASSERT_TRUE (r.openOnService (model.url ("/v1"), "vision-model"));

    // Two pictures pasted into the composer, each as the clipboard hands it over.
    const auto png = [] (juce::Colour colour, int size)
    {
        juce::Image image (juce::Image::RGB, size, size, true);
        image.clear (image.getBounds(), colour);
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return juce::Base64::toBase64 (out.getData(), out.getDataSize());
    };
    const auto first = png (juce::Colours::red, 9), second = png (juce::Colours::blue, 13);
    ASSERT_NE (first, second);
    const std::pair<const char*, juce::String> pastes[] = { { "first.png", first }, { "second.png", second } };
    for (const auto& [name, data] : pastes)
        r.evaluate ("(() => { const bytes = Uint8Array.from(atob(" + juce::JSON::toString (data) + "), (ch) => ch.charCodeAt(0)); "
                    "const file = new File([bytes], " + juce::JSON::toString (juce::String (name)) + ", { type: 'image/png' }); "
                    "const paste = new Event('paste', { bubbles: true, cancelable: true }); "
                    "paste.clipboardData = { items: [{ kind: 'file', type: 'image/png', getAsFile: () => file }] }; "
                    "document.getElementById('input').dispatchEvent(paste); return true; })()");
    ASSERT_TRUE (r.waitFor ("String(document.querySelectorAll('#attachments .chip').length === 2)"));
    const juce::String chipNames = "JSON.stringify([...document.querySelectorAll('#attachments .chip')].map((n) => n.textContent))";
    const auto before = juce::JSON::parse (r.evaluate (chipNames).toString());
    ASSERT_EQ (before.size(), 2) << r.lastError;

    ASSERT_TRUE (r.click ("#attachments .chip:first-child .remove"));
    ASSERT_TRUE (r.waitFor ("String(document.querySelectorAll('#attachments .chip').length === 1)"));
    const auto after = juce::JSON::parse (r.evaluate (chipNames).toString());
    ASSERT_EQ (after.size(), 1);
    EXPECT_EQ (after[0], before[1]);
    // The keyboard is back in the composer: the user types on and sends.
    ASSERT_TRUE (r.waitFor ("String(document.hasFocus() && document.activeElement === document.getElementById('input'))"));
    ASSERT_EQ (korvotest::runCommand ("xdotool type --delay 20 'which one' && xdotool key Return"), 0);

    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return model.requestCount ("/v1/chat/completions") == 1 && r.view->numStreams() == 0; }, 30000));
    ASSERT_TRUE (r.waitFor ("String(document.querySelectorAll('#attachments .chip').length === 0)"));
    const auto body = juce::JSON::toString (requestBody (model.requests().back()));
    EXPECT_TRUE (body.contains ("which one"));
    EXPECT_TRUE (body.contains (second)) << "the picture left on the message did not go";
    EXPECT_FALSE (body.contains (first)) << "the removed picture went to the model";
}

} // namespace aichattest
