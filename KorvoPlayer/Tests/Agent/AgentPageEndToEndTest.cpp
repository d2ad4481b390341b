// A page of ours in the real page host (under a display) defines __llmRpcResult and calls every
// agent-tool native of the folder picker, the organiser and the torrent bridge, in the direct
// form and in the request form; the answers it reports are checked here. KORVO_AGENT_SCREENSHOT
// names a file for a screenshot of the page with its results.
#include "Agent/AgentTestSupport.h"
#include "Library/MusicLibrary.h"
#include "Utils/AppPaths.h"
#include "Web/WebViewPageSetup.h"

namespace
{
namespace W = WebViewPageSetup;
using korvo::WebBrowserComponent;

juce::File agentPageFolder()
{
    return korvotest::testSourceDir().getChildFile ("Agent/page");
}

// The options are built up step by step: every with-function takes the options so far and returns
// them extended, so each result has to be assigned back before the browser is constructed from it.
// Locals captured by reference (browser, ready, report, granted) have to outlive the window, which
// is why it is reset by hand near the end.
TEST (AgentPageEndToEnd, EveryNativeInBothForms)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    korvotest::TempDir temp;
    // Read before the override is set, so that the last line can put the earlier folder back for
    // tests that run later in the same process.
    const auto previousData = AppPaths::getDataFolder();
    AppPaths::setDataFolderOverride (temp.file ("data"));
    const auto root = temp.file ("Music");
    const auto song = root.getChildFile ("song.flac");
    root.createDirectory();
    // A real FLAC is needed because the tag checks read it back: the title given here is the
    // "Song" expected from tagsDirect.
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -nostdin -v error -y -f lavfi -i sine=d=0.3 -metadata title=Song -metadata artist=Band '"
                                      + song.getFullPathName() + "'"), 0);
    // One letter is enough here, as this file is meant to be refused for lying outside the library
    // root, the only library folder.
    agenttest::writeText (temp.file ("Outside/o.flac"), "x");
    agenttest::writeText (temp.file ("picked/file.txt"), "x");

    MusicLibrary library;
    ASSERT_TRUE (library.openDatabase (temp.file ("library.db")));
    library.setLibraryFolders ({ root });
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // Stays null until the view exists. The getBrowser lambdas capture the variable, not its
    // value, so they see the pointer as soon as it is assigned below.
    WebBrowserComponent* browser = nullptr;
    std::atomic<int> ready { 0 };
    juce::var report;
    juce::Array<juce::File> granted;
    juce::StringArray chooserOpenedAt;

    auto options = W::makeBaseOptions ("AgentToolsTest", juce::Colour (0xFFF5F5F7));
    W::PageNatives natives;
    natives.onReady = [&ready] { ++ready; };
    natives.getBrowser = [&browser] { return browser; };
    options = W::withPageNatives (options, natives);

    W::PickFolderContext picker;
    picker.getBrowser = [&browser] { return browser; };
    picker.pickerOpen = std::make_shared<std::atomic<bool>> (false);
    picker.onFolderPicked = [&granted] (const juce::File& f) { granted.add (f); };
    // The first chooser picks a file (its folder is granted), the second is cancelled.
    picker.chooser = [&] (const juce::File& initial, std::function<void (const juce::String&)> done)
    {
        // Recorded before the size is tested, so the first call sees a size of 1 and the second a
        // size of 2.
        chooserOpenedAt.add (initial.getFullPathName());
        const bool first = chooserOpenedAt.size() == 1;
        // Answering through the message queue lets the chooser return before done runs, as a real
        // dialog would. The captures are copies because this call's locals are gone by then; the
        // empty string stands for a cancelled dialog.
        juce::MessageManager::callAsync ([done, first, file = temp.file ("picked/file.txt")] { done (first ? file.getFullPathName() : juce::String()); });
    };
    options = W::withPickFolderNative (options, "llmPickFolder", picker);

    W::OrganizeNativeContext organize;
    organize.library = &library;
    organize.getFormatManager = [&formats] { return &formats; };
    organize.getBrowser = [&browser] { return browser; };
    options = W::withOrganizeNatives (options, organize);

    // Shared with the bridge, so the test can read the recorded calls after the page has finished.
    auto fake = std::make_shared<agenttest::FakeTorrentService>();
    W::TorrentDownloadBridge::Config config;
    config.service = fake;
    config.resolvePath = [&temp] (const juce::String&, const juce::String& path, juce::String& error)
    {
        // Any ".." is refused, even inside a name such as "a..b". An accepted path like "Album"
        // becomes Album under the temporary ws folder.
        if (path.startsWithChar ('/') || path.contains (".."))
        {
            error = "path escapes workspace root";
            return juce::File();
        }
        return temp.file ("ws").getChildFile (path);
    };
    auto bridge = std::make_shared<W::TorrentDownloadBridge> (config);
    W::TorrentNativeContext torrents;
    torrents.bridge = bridge;
    torrents.getBrowser = [&browser] { return browser; };
    options = W::withTorrentNatives (options, torrents);

    W::DistProviderConfig provider;
    provider.dir = agentPageFolder();
    options = options.withResourceProvider (W::makeDistProvider (provider))
                  .withNativeFunction ("report", [&report] (const W::NativeArgs& a, W::Completion done) { report = a[0]; done (true); });

    auto window = std::make_unique<juce::DocumentWindow> ("Agent tools", juce::Colours::white, 0, true);
    window->setUsingNativeTitleBar (true);
    auto view = std::make_unique<WebBrowserComponent> (options);
    // A plain observer: the window takes ownership of the view two lines on, so this pointer is
    // valid only until the window is reset.
    browser = view.get();
    view->setSize (1100, 900);
    window->setContentOwned (view.release(), true);
    window->centreWithSize (1100, 900);
    window->setVisible (true);
    browser->goToURL (WebBrowserComponent::getResourceProviderRoot());
    // The script call below needs runAgentChecks to be defined, so nothing is evaluated until the
    // page has reported itself ready.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ready.load() > 0; }, 90000)) << "the page never called pageReady";

    auto* params = new juce::DynamicObject();
    params->setProperty ("song", song.getFullPathName());
    params->setProperty ("outside", temp.file ("Outside/o.flac").getFullPathName());
    params->setProperty ("pickFrom", temp.file ("picked").getFullPathName());
    // The parameters are passed as a one-line JSON literal. The trailing 0 makes the script's own
    // result a plain number; the outcome comes back through the report native instead.
    browser->evaluateJavascript ("runAgentChecks(" + juce::JSON::toString (juce::var (params), true) + "); 0");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return report.isObject(); }, 120000)) << "the page did not report";
    const auto& r = report;
    std::printf ("[agent page] %s\n", juce::JSON::toString (r, true).substring (0, 3000).toRawUTF8());

    // Request-form calls resolve empty; their answers come through __llmRpcResult.
    for (const auto& p : r.getDynamicObject()->getProperties())
        if (p.name.toString().endsWith ("Request"))
        {
            EXPECT_TRUE (p.value["immediate"].isVoid()) << p.name.toString();
            EXPECT_FALSE ((bool) p.value["timedOut"]) << p.name.toString();
            EXPECT_TRUE (p.value["id"].toString().startsWith ("r")) << p.name.toString();
        }

    EXPECT_EQ (r["pickDirect"]["path"].toString(), temp.file ("picked").getFullPathName());
    EXPECT_TRUE ((bool) r["pickRequest"]["data"]["cancelled"]);
    EXPECT_EQ (chooserOpenedAt[0], temp.file ("picked").getFullPathName());
    // Two picks but one grant: the cancelled one must not add a folder.
    ASSERT_EQ (granted.size(), 1);

    EXPECT_EQ (r["libraryDirect"]["folders"][0]["path"].toString(), root.getFullPathName());
    EXPECT_TRUE ((bool) r["libraryRequest"]["ok"]);
    EXPECT_TRUE ((bool) r["statDirect"]["inLibrary"]);
    // A refused path still counts as an answer, so its message sits in an error field inside data.
    EXPECT_EQ (r["statRequest"]["data"]["error"].toString(), "path must be an absolute path: relative/path");
    EXPECT_EQ (r["tagsDirect"]["title"].toString(), "Song");
    EXPECT_TRUE ((bool) r["tagsRequest"]["ok"]) << juce::JSON::toString (r["tagsRequest"], true);
    EXPECT_TRUE ((bool) r["planDirect"]["ok"]);
    // The refusal belongs to a single operation, so it is found in that operation's entry of
    // results.
    EXPECT_EQ (r["planRequest"]["data"]["results"][0]["error"].toString(), "source must lie inside a library folder: " + temp.file ("Outside/o.flac").getFullPathName());
    EXPECT_TRUE ((bool) r["applyRequest"]["ok"]) << juce::JSON::toString (r["applyRequest"], true);
    EXPECT_EQ ((int) r["applyRequest"]["data"]["renamed"], 1);
    // The journal has to show the batch that was just applied; after the undo, the same first
    // entry has to read "undone".
    EXPECT_EQ (r["journalDirect"]["batches"][0]["id"].toString(), r["applyRequest"]["data"]["batchId"].toString());
    EXPECT_EQ ((int) r["undoRequest"]["data"]["undone"], 1);
    EXPECT_EQ (r["journalRequest"]["data"]["batches"][0]["status"].toString(), "undone");
    EXPECT_EQ (r["applyDirect"]["error"].toString(), "ops must be an array");
    EXPECT_EQ (r["undoDirect"]["error"].toString(), "batch not found (or already undone): b0-0");
    // The rename was undone, so the file must be back under its first name.
    EXPECT_TRUE (song.existsAsFile());

    // The page sees the bridge's own ids, "bt-1" and "bt-2", while the service hands out "fake-1"
    // and "fake-2".
    EXPECT_EQ (r["torrentDirect"]["taskId"].toString(), "bt-1");
    EXPECT_EQ (r["torrentRequest"]["data"]["taskId"].toString(), "bt-2");
    EXPECT_TRUE ((bool) r["selectDirect"]["ok"]);
    // Malformed arguments are reported in the reply's error member, unlike the unknown task below,
    // which arrives as data.
    EXPECT_EQ (r["selectRequest"]["error"]["error"].toString(), "expected (taskId, indices)");
    EXPECT_TRUE ((bool) r["pauseDirect"]["ok"]);
    EXPECT_EQ (r["statusDirect"]["state"].toString(), "paused");
    EXPECT_EQ (r["statusRequest"]["data"]["error"].toString(), "unknown task");
    EXPECT_EQ (r["listDirect"][0]["infoHash"].toString(), "abc");
    EXPECT_EQ (r["listRequest"]["data"][0]["name"].toString(), "Album");
    // This is the id the fake returns for resuming the hash "abc"; it has no number because
    // resuming does not go through next().
    EXPECT_EQ (r["actionDirect"]["taskId"].toString(), "fake-resumed");
    EXPECT_TRUE ((bool) r["actionRequest"]["data"]["ok"]);
    EXPECT_TRUE ((bool) r["cancelDirect"]["ok"]);
    // These lines prove that the bridge translated its ids before calling the service. In the
    // select line the final 2 is how many indices were passed, not an index.
    EXPECT_TRUE (fake->calls.contains ("pause fake-1 on"));
    EXPECT_TRUE (fake->calls.contains ("select fake-1 2"));
    EXPECT_TRUE (fake->calls.contains ("cancel fake-2"));

    const auto shot = juce::SystemStats::getEnvironmentVariable ("KORVO_AGENT_SCREENSHOT", {});
    if (shot.isNotEmpty())
    {
        // Keeps the message loop running for a second so the page can paint its results before the
        // root window is captured.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        korvotest::runCommand ("import -window root " + shot.quoted());
    }

    // Cleared before the window destroys the view, so a getBrowser call during teardown yields
    // null and not a dangling pointer.
    browser = nullptr;
    window.reset();
    AppPaths::setDataFolderOverride (previousData);
}
} // namespace
