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
