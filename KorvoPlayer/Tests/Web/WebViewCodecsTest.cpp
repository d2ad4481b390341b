#include "Support/TestUtil.h"
#include "Compat/WebBrowserComponent.h"
#include "Library/MusicLibrary.h"
#include "UI/WebWallpaperComponent.h"
#include "Utils/AssetsManager.h"
#include "Web/AudiogramWindow.h"
#include "Web/WallpaperProtocol.h"
#include "WallpaperEval.h"

#include <gtest/gtest.h>

// Video wallpapers and the audiogram export run on GStreamer inside WebKitGTK, whose media
// player reads http, https and blob addresses only: these tests play and record through the
// real pages, and a machine without the decoders scripts/setup.sh installs fails them.
namespace
{
using korvotest::TempDir;

bool haveDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

juce::String base64Of (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return juce::Base64::toBase64 (data.getData(), data.getSize());
}

struct Clip
{
    const char* name;
    const char* codecArgs;
    const char* needs; // what the web view needs beyond the page
};
} // namespace

// The built-in image and video wallpaper page, given a clip the way the wallpaper manager gives
// it: the clip plays (its time advances) and shows decoded pictures, not a black frame.
TEST (VideoWallpaper, ClipsPlayAndShowTheirPictures)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    AssetsManager::getInstance().load();
    TempDir dir;
    const Clip clips[] = {
        { "h264.mp4", "-c:v libx264 -profile:v high -pix_fmt yuv420p -movflags +faststart",
          "H.264 needs GStreamer's libav decoders in the web view: install gstreamer1.0-libav (scripts/setup.sh)" },
        { "vp8.webm", "-c:v libvpx -b:v 500k", "VP8 comes with gstreamer1.0-plugins-good" },
        { "vp9.webm", "-c:v libvpx-vp9 -b:v 500k", "VP9 comes with gstreamer1.0-plugins-good" },
    };
    for (const auto& clip : clips)
    {
        SCOPED_TRACE (clip.name);
        const auto file = dir.file (clip.name);
        ASSERT_EQ (korvotest::runCommand ("ffmpeg -nostdin -loglevel error -f lavfi -i color=c=red:s=320x240:r=25:d=4 "
                                          + juce::String (clip.codecArgs) + " '" + file.getFullPathName() + "'"),
                   0);

        WebWallpaperComponent c;
        c.pageName = "media";
        c.setMediaFile (file);
        c.setSize (320, 240);
        juce::DocumentWindow window ("Wallpaper", juce::Colours::black, 0, true);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (&c, true);
        window.setTopLeftPosition (20, 20);
        window.setVisible (true);
        c.setupWebView();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return c.pageLoaded.load(); }, 90000));

        const auto url = WallpaperProtocol::versionedUrl (korvo::WebBrowserComponent::getResourceProviderRoot(), "wallpaper_media", file);
        c.evaluate (WallpaperProtocol::callGlobal ("__jucePushMedia", "\"" + url + "\""));

        // The state of the page's video: an error, still waiting, or the colour of its middle pixel.
        const juce::String probe = R"((() => {
  const v = document.getElementById('vid');
  if (v.error) return 'error ' + v.error.code + ' ' + (v.error.message || '');
  if (v.readyState < 2 || v.currentTime < 0.5) return 'waiting at ' + v.currentTime + ' (state ' + v.readyState + ')';
  const c = document.createElement('canvas'); c.width = c.height = 8;
  const g = c.getContext('2d'); g.drawImage(v, 0, 0, 8, 8);
  const d = g.getImageData(4, 4, 1, 1).data;
  return 'frame ' + d[0] + ' ' + d[1] + ' ' + d[2];
})())";
        juce::String state;
        korvotest::runMessageLoopUntil ([&]
        {
            state = wallpapertest::evaluate (c, probe).value_or ("<no answer>");
            return state.startsWith ("frame") || state.startsWith ("error");
        }, 30000);
        window.clearContentComponent();
        if (! state.startsWith ("frame"))
        {
            ADD_FAILURE() << clip.name << " does not play (" << state << "); the page must play it from a blob, as WebKitGTK's "
                          << "player reads no custom scheme; " << clip.needs;
            continue;
        }
        const auto rgb = juce::StringArray::fromTokens (state.fromFirstOccurrenceOf (" ", false, false), " ", "");
        EXPECT_GT (rgb[0].getIntValue(), 180) << state << " - the picture is not the clip's red; " << clip.needs;
        EXPECT_LT (rgb[1].getIntValue(), 80) << state;
        EXPECT_LT (rgb[2].getIntValue(), 80) << state;
    }
}

// The audiogram's Export video names the file after the container the recorder really writes
// (WebKitGTK writes MP4 whatever the page would like) and saves what it recorded there; a
// recorder that hands back nothing is said so, and nothing is saved. The web view's recorder is
// stood in for by one that hands back a real clip: on Debian 12 WebKitGTK's own records nothing.
TEST (AudiogramExport, TheSavedFileIsTheContainerTheRecorderWrote)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    AssetsManager::getInstance().load();
    TempDir dir;
    const auto song = dir.file ("Music/Song.wav");
    ASSERT_TRUE (song.getParentDirectory().createDirectory());
    ASSERT_EQ (korvotest::runCommand ("sox -n -r 44100 -c 2 '" + song.getFullPathName() + "' synth 8 sine 440 gain -6"), 0);
    const auto out = dir.file ("Movies");
    ASSERT_TRUE (out.createDirectory());
    const auto clip = [&] (const juce::String& name, const juce::String& codecs)
    {
        const auto f = dir.file (name);
        EXPECT_EQ (korvotest::runCommand ("ffmpeg -nostdin -loglevel error -f lavfi -i color=c=blue:s=64x64:r=10:d=1 -f lavfi "
                                          "-i sine=f=440:d=1 " + codecs + " -shortest '" + f.getFullPathName() + "'"), 0);
        return base64Of (f);
    };

    struct Row
    {
        const char* type; // what the recorder reports once started
        juce::String clip; // what it hands back, base64
        const char* savedAs; // the saved file's name, or nothing saved
        const char* container; // what ffprobe names it
    };
    const Row rows[] = {
        { "video/mp4; codecs=avc1.4d002a,mp4a", clip ("r.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac"), "audiogram.mp4", "mp4" },
        { "video/webm; codecs=vp8,opus", clip ("r.webm", "-c:v libvpx -c:a libopus"), "audiogram.webm", "webm" },
        { "video/mp4", "", nullptr, nullptr },
    };

    MusicLibrary library;
    ASSERT_TRUE (library.openDatabase (dir.file ("library.db")));
    AudiogramWindow window (library);
    juce::String pattern;
    window.webView->showSaveDialog = [&] (const juce::String&, const juce::File& initial, const juce::String& p,
                                          std::function<void (const juce::File&)> done)
    {
        pattern = p;
        done (out.getChildFile (initial.getFileName()));
    };
    window.show (song.getFullPathName());
    ASSERT_TRUE (window.webView->browser != nullptr);
    auto* browser = window.webView->browser.get();
    auto evaluate = [&] (const juce::String& script)
    {
        std::optional<juce::String> result;
        browser->evaluateJavascript (script, [&] (korvo::WebBrowserComponent::EvaluationResult r)
        {
            result = r.getResult() != nullptr ? r.getResult()->toString() : juce::String ("<failed>");
        });
        korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 30000);
        return result.value_or ("<no answer>");
    };
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return evaluate ("String(!document.getElementById('preview').disabled)") == "true"; },
                                                 60000));

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.type);
        // Like WebKitGTK's: it takes the type asked for when it has it, else picks its own, and
        // tells which only once started.
        evaluate ("window.MediaRecorder = class { constructor (s, o) { this.asked = (o && o.mimeType) || ''; this.mimeType = '';"
                  " this.state = 'inactive'; } static isTypeSupported (t) { return t.split(';')[0] === "
                  + juce::JSON::toString (juce::String (row.type).upToFirstOccurrenceOf (";", false, false)) + "; }"
                  " start () { this.state = 'recording'; setTimeout (() => { this.mimeType = " + juce::JSON::toString (row.type)
                  + "; this.onstart && this.onstart (new Event ('start')); }, 0); }"
                  " stop () { this.state = 'inactive'; setTimeout (() => { const b = atob (" + juce::JSON::toString (row.clip)
                  + "); const a = new Uint8Array (b.length); for (let i = 0; i < b.length; i++) a[i] = b.charCodeAt (i);"
                  " this.ondataavailable && this.ondataavailable ({ data: new Blob ([a]) }); this.onstop && this.onstop (); }, 0); } };"
                  " document.getElementById('length').value = '3';"
                  " window.__audiogramOpenFile (" + juce::JSON::toString (song.getFullPathName()) + "); 'ok'");
        pattern = {};
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return evaluate ("document.getElementById('status').textContent")
                                                                      .startsWith ("No lyrics"); }, 30000));
        ASSERT_EQ (evaluate ("String(document.getElementById('export').disabled)"), "false");

        // A real click: the page may start its sound only from the user's gesture.
        const auto rect = juce::JSON::parse (evaluate ("(() => { const b = document.getElementById('export'); b.scrollIntoView();"
                                                       " const r = b.getBoundingClientRect();"
                                                       " return JSON.stringify({ x: r.left + r.width / 2, y: r.top + r.height / 2 }); })()"));
        const auto at = browser->getScreenPosition() + juce::Point<int> ((int) rect["x"], (int) rect["y"]);
        ASSERT_EQ (korvotest::runCommand ("xdotool mousemove " + juce::String (at.x) + " " + juce::String (at.y) + " click 1"), 0);

        juce::String status;
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
        {
            // One read of both: the class and the text change together.
            const auto s = evaluate ("(e => e.className + '|' + e.textContent)(document.getElementById('status'))");
            status = s.fromFirstOccurrenceOf ("|", false, false);
            return status.startsWith ("Saved: ") || s.upToFirstOccurrenceOf ("|", false, false).contains ("error");
        }, 60000)) << status;

        if (row.savedAs == nullptr)
        {
            EXPECT_TRUE (status.startsWith ("Nothing was recorded")) << status;
            EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles), 2) << "the earlier rows' files only";
            continue;
        }
        ASSERT_TRUE (status.startsWith ("Saved: ")) << status;
        const juce::File saved (status.fromFirstOccurrenceOf ("Saved: ", false, false));
        EXPECT_EQ (saved, out.getChildFile (row.savedAs));
        EXPECT_EQ (pattern, "*" + saved.getFileExtension());
        const auto probe = korvotest::runShell ("ffprobe -v error -show_entries format=format_name:stream=codec_type -of csv=p=0 '"
                                                + saved.getFullPathName() + "'");
        const auto lines = juce::StringArray::fromLines (probe.trim());
        EXPECT_TRUE (lines[lines.size() - 1].contains (row.container)) << saved.getFileName() << " holds " << probe;
        EXPECT_TRUE (lines.contains ("video") && lines.contains ("audio")) << probe;
    }
    window.setVisible (false);
}
