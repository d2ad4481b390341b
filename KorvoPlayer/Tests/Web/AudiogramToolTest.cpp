/*
 * Drives the audiogram tool's native functions, the ones its page calls by name, and then the page
 * itself in a real window. The native tests go through a rig that swaps the view's save dialog for
 * a recorder, so a test plays the user by calling the stored callback when it likes. Paths
 * confirmed that way are remembered by the view, which is why the save test runs its dialogs
 * before its save calls. The cover test calls a static function on tracks made with sox and
 * metaflac. The last test needs a display and runs the message loop to let the page load and
 * answer.
 */
#include "Support/KeptFiles.h"
#include "Support/TestUtil.h"
#include "Compat/WebBrowserComponent.h"
#include "Utils/AssetsManager.h"
#include "Library/MusicLibrary.h"
#include "Web/AudiogramWindow.h"
#include "Web/WebTestSupport.h"

#include <gtest/gtest.h>
#include <optional>

namespace
{
using korvotest::TempDir;

// One request to open the save dialog, kept instead of shown. Calling done plays the user's
// answer: a file is a choice, an empty File is a cancel.
struct DialogCall
{
    juce::String title, pattern;
    juce::File initial;
    std::function<void (const juce::File&)> done;
};

// A view without a window, with its temporary root and save dialog redirected. The dialog hook
// captures this, so a rig has to stay where it was built.
struct AudiogramRig
{
    // Declared before the view, so it is destroyed after it and the folder outlives whatever the
    // view still holds there.
    TempDir dir;
    AudiogramWindow::AudiogramWebView view { nullptr, false };
    std::vector<DialogCall> dialogs;

    AudiogramRig()
    {
        view.tempRoot = dir.file ("root");
        // Nothing is answered here. The native's completion stays pending until a test calls done,
        // which lets the tests look at the state between question and answer.
        view.showSaveDialog = [this] (const juce::String& t, const juce::File& i, const juce::String& p, std::function<void (const juce::File&)> d)
        {
            dialogs.push_back ({ t, p, i, std::move (d) });
        };
    }
    // For natives that answer at once. One that waits for a dialog needs start, since nobody would
    // call done in the meantime.
    juce::var call (const juce::String& n, const juce::Array<juce::var>& a = {})
    {
        return korvotest::callNative (view.getOptions(), n, a).value;
    }
    // Starts a native whose answer comes later; the answer lands in `out`.
    void start (const juce::String& n, const juce::Array<juce::var>& a, std::shared_ptr<juce::var> out)
    {
        // The completion owns a share of out, so an answer may arrive long after this call
        // returns. A void value in out means no answer has come yet.
        view.getOptions().getNativeFunctions().at (n) (a, [out] (juce::var v) { *out = v; });
    }
};

TEST (AudiogramNatives, LyricsTable)
{
    TempDir dir;
    const auto folder = dir.file ("a");
    ASSERT_TRUE (folder.createDirectory());
    const auto song = folder.getChildFile ("Song.flac").getFullPathName();
    AudiogramRig rig;
    auto lyrics = [&] { return rig.call ("audiogramGetLyrics", { song }); };

    // Without a lyrics file the text is empty, yet the reply still names the .lrc path beside the
    // track.
    EXPECT_EQ (lyrics()["text"].toString(), "");
    EXPECT_EQ (lyrics()["file"].toString(), folder.getChildFile ("Song.lrc").getFullPathName());
    // Blank lines around the text are dropped while the indent inside it stays. The explicit line
    // ending matters, because JUCE would otherwise write CR LF and the comparison below would
    // fail.
    ASSERT_TRUE (folder.getChildFile ("Song.lrc").replaceWithText ("\n\n[00:01.00] first\n  [00:02.00] second\n\n", false, false, "\n"));
    EXPECT_EQ (lyrics()["text"].toString(), "[00:01.00] first\n  [00:02.00] second");
    ASSERT_TRUE (folder.getChildFile ("Song.ttml").createDirectory()); // a folder is no lyrics file
    EXPECT_EQ (lyrics()["file"].toString(), folder.getChildFile ("Song.lrc").getFullPathName());
    ASSERT_TRUE (folder.getChildFile ("Song.ttml").deleteRecursively());
    // With both files present the .ttml wins over the .lrc, now that it is a real file and no
    // longer a folder.
    ASSERT_TRUE (folder.getChildFile ("Song.ttml").replaceWithText ("<tt/>"));
    EXPECT_EQ (lyrics()["text"].toString(), "<tt/>");
    EXPECT_EQ (lyrics()["file"].toString(), folder.getChildFile ("Song.ttml").getFullPathName());
    // A call without a path gets an empty text, not an error.
    EXPECT_EQ (rig.call ("audiogramGetLyrics")["text"].toString(), "");
}

TEST (AudiogramNatives, CoverScaling)
{
    TempDir dir;
    // Source size and expected size. The longer side is capped at 1280 and the ratio kept: 2000 x
    // 1000 is scaled by 0.64 to 1280 x 640. A smaller picture such as 1000 x 500 is not enlarged.
    struct Row
    {
        int w, h, outW, outH;
    };
    ASSERT_EQ (korvotest::runCommand ("sox -n -r 44100 -c 2 '" + dir.file ("plain.flac").getFullPathName() + "' synth 0.5 sine 440"), 0);
    for (const auto& r : { Row { 3000, 3000, 1280, 1280 }, Row { 2000, 1000, 1280, 640 }, Row { 1000, 500, 1000, 500 } })
    {
        juce::Image img (juce::Image::RGB, r.w, r.h, true);
        juce::Graphics (img).fillAll (juce::Colours::teal);
        const auto png = dir.file ("cover.png");
        // A JUCE FileOutputStream appends to an existing file, so without this the second row's
        // picture would land behind the first one's and the first would be decoded again.
        png.deleteFile();
        {
            // The inner block closes the stream, so the whole picture is on disk before metaflac
            // reads it.
            juce::FileOutputStream out (png);
            juce::PNGImageFormat().writeImageToStream (img, out);
        }
        const auto track = dir.file ("withart.flac");
        // Each row imports into a fresh copy. The plain file never gets a picture, which the check
        // after the loop relies on.
        ASSERT_TRUE (dir.file ("plain.flac").copyFileTo (track));
        ASSERT_EQ (korvotest::runCommand ("metaflac --import-picture-from='" + png.getFullPathName() + "' '" + track.getFullPathName() + "'"), 0);
        const auto url = AudiogramWindow::coverDataUrl (track.getFullPathName());
        ASSERT_TRUE (url.startsWith ("data:image/png;base64,"));
        juce::MemoryOutputStream decoded;
        // Only the part after the comma is Base64; the prefix would not decode.
        ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, url.fromFirstOccurrenceOf (",", false, false)));
        const auto back = juce::ImageFileFormat::loadFrom (decoded.getData(), decoded.getDataSize());
        EXPECT_EQ (back.getWidth(), r.outW);
        EXPECT_EQ (back.getHeight(), r.outH);
        track.deleteFile();
    }
    EXPECT_EQ (AudiogramWindow::coverDataUrl (dir.file ("plain.flac").getFullPathName()), "");
    EXPECT_EQ (AudiogramWindow::coverDataUrl (""), "");
}

TEST (AudiogramNatives, SaveTargetsAreWhatTheUserConfirmed)
{
    AudiogramRig rig;
    const auto music = rig.dir.file ("Music/a");
    const auto movies = rig.dir.file ("Movies");
    ASSERT_TRUE (music.createDirectory());
    ASSERT_TRUE (movies.createDirectory());
    const auto song = music.getChildFile ("Song.flac");
    ASSERT_TRUE (song.replaceWithText ("x"));

    auto answer = std::make_shared<juce::var>();
    // The extension arrives with spaces and is trimmed. The third argument may be a track, and
    // then the dialog opens in that track's folder.
    rig.start ("audiogramPickSaveTarget", { "clip", " mp4 ", song.getFullPathName() }, answer);
    ASSERT_EQ (rig.dialogs.size(), 1u);
    EXPECT_EQ (rig.dialogs[0].title, "Export video");
    EXPECT_EQ (rig.dialogs[0].pattern, "*.mp4");
    EXPECT_EQ (rig.dialogs[0].initial, music.getChildFile ("clip.mp4")); // the dialog sees the extension
    rig.dialogs[0].done (movies.getChildFile ("out"));
    // Both sides pass through the same JSON writer, so spacing cannot differ and the path is
    // escaped properly.
    EXPECT_EQ (korvotest::json (*answer), korvotest::json (juce::JSON::parse ("{\"cancelled\":false,\"path\":" + juce::JSON::toString (movies.getChildFile ("out.mp4").getFullPathName()) + "}")));

    // Chosen without the extension while that name is taken: asked again, never replaced unasked.
    ASSERT_TRUE (movies.getChildFile ("clip.mp4").replaceWithText ("the user's earlier clip"));
    *answer = juce::var();
    rig.start ("audiogramPickSaveTarget", { "clip", "mp4", movies.getFullPathName() }, answer);
    // The bare name would become clip.mp4, which exists, and the dialog confirmed only "clip". So
    // no answer is given and a third dialog opens with the full name filled in.
    rig.dialogs.back().done (movies.getChildFile ("clip"));
    EXPECT_TRUE (answer->isVoid());
    ASSERT_EQ (rig.dialogs.size(), 3u);
    EXPECT_EQ (rig.dialogs.back().initial, movies.getChildFile ("clip.mp4"));
    rig.dialogs.back().done (movies.getChildFile ("clip.mp4")); // confirmed in the dialog this time
    EXPECT_EQ ((*answer)["path"].toString(), movies.getChildFile ("clip.mp4").getFullPathName());

    *answer = juce::var();
    // A folder that does not exist falls back to the user's music folder.
    rig.start ("audiogramPickSaveTarget", { "clip", "mp4", "/no/such/place" }, answer);
    EXPECT_EQ (rig.dialogs.back().initial.getParentDirectory(), juce::File::getSpecialLocation (juce::File::userMusicDirectory));
    // The extension is matched without regard to case, so out.MP4 does not turn into out.MP4.mp4.
    rig.dialogs.back().done (movies.getChildFile ("out.MP4"));
    EXPECT_EQ ((*answer)["path"].toString(), movies.getChildFile ("out.MP4").getFullPathName());

    *answer = juce::var();
    // Without an extension the filter admits any name and nothing is appended to the choice.
    rig.start ("audiogramPickSaveTarget", { "clip", "", movies.getFullPathName() }, answer);
    EXPECT_EQ (rig.dialogs.back().pattern, "*.*");
    rig.dialogs.back().done (movies.getChildFile ("raw"));
    EXPECT_EQ ((*answer)["path"].toString(), movies.getChildFile ("raw").getFullPathName());

    // A second dialog replaces the first: only the second is answered. Cancel answers cancelled.
    auto first = std::make_shared<juce::var>(), second = std::make_shared<juce::var>();
    rig.start ("audiogramPickSaveTarget", { "a", "webm", "" }, first);
    // Copied now, because after the next start back() is the second dialog.
    auto firstDone = rig.dialogs.back().done;
    rig.start ("audiogramPickSaveTarget", { "b", "webm", "" }, second);
    // The late answer of the replaced dialog is dropped, so the first caller stays unanswered.
    firstDone (movies.getChildFile ("a.webm"));
    EXPECT_TRUE (first->isVoid());
    rig.dialogs.back().done ({});
    EXPECT_EQ (korvotest::json (*second), korvotest::json (juce::JSON::parse (R"({"cancelled":true})")));

    // An empty name, or one with either kind of slash, is refused at once, before a dialog opens.
    for (const auto* bad : { "", "a/b", "a\\b" })
        EXPECT_EQ (rig.call ("audiogramPickSaveTarget", { bad, "mp4", "" })["error"].toString(), "InvalidFileName: " + juce::String (bad));

    // Saves begin only on what the dialog gave.
    const auto stale = rig.view.tempRoot.getChildFile ("old");
    ASSERT_TRUE (stale.createDirectory());
    // Old enough for the housekeeping to remove, unlike the folder made just below. The pair shows
    // that age decides and not the name.
    ASSERT_TRUE (stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (25)));
    const auto young = rig.view.tempRoot.getChildFile ("young");
    ASSERT_TRUE (young.createDirectory());
    for (const auto& bad : { juce::String(), juce::String ("/"), movies.getChildFile ("nope/x.mp4").getFullPathName(),
                             rig.dir.file (".bashrc").getFullPathName() })
        EXPECT_EQ (rig.call ("audiogramSaveBegin", { bad })["error"].toString(), "InvalidSaveTarget: " + bad);
    EXPECT_TRUE (stale.isDirectory()); // housekeeping waits for a valid begin
    // This path was confirmed by the first dialog of the test. Later confirmations did not push it
    // out, so the view keeps more than the latest one.
    const auto begun = rig.call ("audiogramSaveBegin", { movies.getChildFile ("out.mp4").getFullPathName() });
    EXPECT_TRUE (begun["token"].toString().startsWith ("save")) << korvotest::json (begun);
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (young.isDirectory());
    // Aborting an unknown token still answers true, so an abort may be sent without knowing
    // whether the save exists.
    EXPECT_TRUE ((bool) rig.call ("audiogramSaveAbort", { "save404" }));
}
} // namespace

// Export is offered only where this web view can really record: a web view that has the
// recorder's name but refuses to build one gets the button disabled and says why.
TEST (AudiogramPage, ExportIsOfferedOnlyWhereTheWebViewRecords)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    TempDir dir;
    const auto song = dir.file ("Music/Song.wav");
    song.getParentDirectory().createDirectory();
    korvotest::writeSilentWav (song, 2.0);
    AssetsManager::getInstance().load(); // the page is read from the assets folder
    MusicLibrary library;
    ASSERT_TRUE (library.openDatabase (dir.file ("library.db")));
    AudiogramWindow window (library);
    window.show (song.getFullPathName());
    ASSERT_TRUE (window.webView != nullptr && window.webView->browser != nullptr);
    auto* browser = window.webView->browser.get();

    // Turns the asynchronous evaluation into a plain call. The answer is delivered through the
    // message loop, so the loop has to run while waiting. A timeout and a failed script both give
    // "<no answer>", which no check mistakes for a page value.
    auto evaluate = [&] (const juce::String& script)
    {
        std::optional<korvo::WebBrowserComponent::EvaluationResult> result;
        browser->evaluateJavascript (script, [&] (korvo::WebBrowserComponent::EvaluationResult r) { result = r; });
        korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 30000);
        return result.has_value() && result->getResult() != nullptr ? result->getResult()->toString() : juce::String ("<no answer>");
    };
    juce::String status;
    // The status starts as "Choose a track." and changes once the page has dealt with the song.
    // Checking the button earlier would read its state before the page has decided.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        status = evaluate ("document.getElementById('status').textContent");
        return status != "<no answer>" && status.isNotEmpty() && status != "Choose a track.";
    }, 60000)) << status;

    // What this web view can do, asked the way a recording starts.
    const bool records = evaluate ("(() => { try { const c = document.createElement('canvas'); c.width = c.height = 64;"
                                   " const r = new MediaRecorder(c.captureStream(30)); r.start(1000); r.stop(); return 'yes'; }"
                                   " catch (e) { return 'no'; } })()") == "yes";
    // Converted to a string in the page so that the comparison is between texts.
    EXPECT_EQ (evaluate ("String(document.getElementById('export').disabled)"), records ? "false" : "true");
    EXPECT_EQ (status.contains ("not available"), ! records) << status;
    window.setVisible (false);
}
