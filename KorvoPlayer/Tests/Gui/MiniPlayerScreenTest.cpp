#include <gtest/gtest.h>
#include "PlayerProcess.h"
#include "FakeInput.h"

#include <X11/keysym.h>

using korvotest::DummyJack;
using korvotest::FakeInput;
using korvotest::OwnXServer;
using korvotest::PlayerProcess;
using korvotest::TempDir;

namespace
{
// With KORVO_SHOT_DIR set, the screen as it is now, and the part of it that shows `area`.
void keepScreen (const juce::String& display, const juce::String& name, juce::Rectangle<int> area)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("KORVO_SHOT_DIR", {});
    if (dir.isEmpty())
        return;
    juce::Thread::sleep (600); // a few frames of the players' own animation
    const auto screen = juce::File (dir).getChildFile (name + "-screen.png").getFullPathName();
    korvotest::runCommand ("import -display " + display + " -window root '" + screen + "'");
    const auto grown = area.expanded (16);
    korvotest::runCommand ("/usr/bin/convert '" + screen + "' -crop " + juce::String (grown.getWidth()) + "x" + juce::String (grown.getHeight())
                           + "+" + juce::String (juce::jmax (0, grown.getX())) + "+" + juce::String (juce::jmax (0, grown.getY())) + " +repage '"
                           + juce::File (dir).getChildFile (name + ".png").getFullPathName() + "'");
}
} // namespace

// The real player plays a tagged track with a synced .lrc in real time. The notch strip hangs
// at the top centre with two lyric lines; Ctrl+Shift+M swaps the main window for the mini
// player at the bottom right, whose Lyrics and Expand buttons change its layout.
TEST (MiniPlayerScreen, RealPlayerShowsBothPlayersWithLyrics)
{
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    if (korvotest::runCommand ("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs ffmpeg";
    // A display of its own: a window of another test taking the focus would swallow the keys.
    OwnXServer x;
    if (! x.start ("1920x1080x24"))
        GTEST_SKIP() << "Xvfb cannot be started here";
    FakeInput input (x.display);
    if (! input.ok())
        GTEST_SKIP() << "needs the XTEST extension";
    const int screenW = DisplayWidth (input.display, DefaultScreen (input.display));
    const int screenH = DisplayHeight (input.display, DefaultScreen (input.display));
    DummyJack jack;
    if (! jack.ready)
        GTEST_SKIP() << "needs jackd and jack_lsp (package jackd2)";

    TempDir tmp;
    const auto data = PlayerProcess::configFolderOf (tmp.get());
    ASSERT_TRUE (data.createDirectory());
    ASSERT_TRUE (data.getChildFile ("KorvoPlayer.settings")
                     .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                       "  <VALUE name=\"askedSetDefaultPlayer\" val=\"1\"/>\n"
                                       "  <VALUE name=\"notchMiniPlayerEnabled\" val=\"1\"/>\n"
                                       "  <VALUE name=\"lyricsShowMiniPlayer\" val=\"1\"/>\n"
                                       "</PROPERTIES>\n"));
    const auto track = tmp.file ("Evening Tide.flac");
    const auto cover = tmp.file ("cover.png");
    korvotest::runCommand ("/usr/bin/convert -size 300x300 gradient:'#f0a040'-'#6030a0' '" + cover.getFullPathName() + "'");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i sine=frequency=330:duration=90 -i '" + cover.getFullPathName()
                                      + "' -map 0 -map 1 -c:a flac -disposition:v attached_pic -metadata title='Evening Tide'"
                                        " -metadata artist='The Korvo Test Band' '" + track.getFullPathName() + "'"),
               0);
    juce::String lrc;
    const char* lines[] = { "Lanterns on the water", "Slowly drifting home", "Every light a story", "Every wave a song",
                            "Hold the evening tide", "Till the morning comes" };
    for (int i = 0; i < 36; ++i)
        lrc << "[" << juce::String (i * 2 / 60).paddedLeft ('0', 2) << ":" << juce::String ((i * 2) % 60).paddedLeft ('0', 2) << ".00]"
            << lines[i % 6] << "\n";
    ASSERT_TRUE (track.withFileExtension ("lrc").replaceWithText (lrc));

    PlayerProcess player (tmp.get());
    juce::StringPairArray env;
    env.set ("JACK_DEFAULT_SERVER", jack.name);
    env.set ("JACK_NO_START_SERVER", "1");
    env.set ("DISPLAY", x.display);
    const pid_t pid = player.start ({ track.getFullPathName() }, env);
    ASSERT_GT (pid, 0);
    struct Ender
    {
        pid_t pid;
        ~Ender()
        {
            ::kill (pid, SIGTERM);
            if (PlayerProcess::waitForExit (pid, 30000) < 0)
                std::cerr << "the player did not end on SIGTERM and was killed\n";
        }
    } ender { pid };
    ASSERT_TRUE (player.waitForLog ("[Playback] playing " + track.getFullPathName(), 60000)) << player.runLog();

    // The notch strip: 320 wide, centred at the top, 112 high with its two lyric lines.
    const auto notch = input.waitForWindow (320, 112);
    ASSERT_TRUE (notch.has_value()) << "no notch strip with lyrics";
    EXPECT_EQ (notch->getPosition(), juce::Point<int> (screenW / 2 - 160, 0));
    keepScreen (x.display, "notch-lyrics", *notch);

    // Ctrl+Shift+M in the main window (focused by a click on the sidebar's empty part): the
    // mini player, compact with its lyric area.
    const juce::Point<int> sidebar { screenW / 6, screenH * 3 / 5 };
    input.click (sidebar);
    ASSERT_TRUE (input.waitForFocusAt (sidebar)) << "the click did not focus the main window";
    input.chord ({ XK_Control_L, XK_Shift_L, XK_m });
    const auto compactLyrics = input.waitForWindow (320, 155);
    ASSERT_TRUE (compactLyrics.has_value()) << "no compact mini player with lyrics";
    EXPECT_EQ (compactLyrics->getPosition(), juce::Point<int> (screenW - 340, screenH - 80 - 155));
    keepScreen (x.display, "mini-compact-lyrics", *compactLyrics);

    // Lyrics button: the area closes.
    input.click (compactLyrics->getPosition() + juce::Point<int> (254 + 12, 64 + 12));
    const auto compact = input.waitForWindow (320, 120);
    ASSERT_TRUE (compact.has_value()) << "the Lyrics button did not close the area";
    keepScreen (x.display, "mini-compact", *compact);

    // Expand: the large layout opens with its lyric panel.
    input.click (compact->getPosition() + juce::Point<int> (320 - 58 + 10, 10 + 10));
    const auto expanded = input.waitForWindow (360, 670);
    ASSERT_TRUE (expanded.has_value()) << "no expanded mini player with lyrics";
    keepScreen (x.display, "mini-expanded-lyrics", *expanded);

    // Close: the main window comes back and the place is stored.
    input.click (expanded->getPosition() + juce::Point<int> (360 - 36 + 10, 10 + 10));
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (input.findWindow (360, 670) && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (50);
    EXPECT_FALSE (input.findWindow (360, 670).has_value()) << "Close left the mini player up";
}
