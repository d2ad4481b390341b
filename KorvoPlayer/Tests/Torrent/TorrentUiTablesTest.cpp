/*
 * Feeds tables of input to the text functions behind the torrent windows and compares exact
 * results, then builds the widgets and reads back their label text, bounds and pixels. The task
 * cards work from snapshots filled in by hand. The dialog and prompt tests install a manager
 * through setManagerForTesting first, which is state shared by the whole process, so the manager
 * has to be declared before the window and outlive it. Margins, units, colours and the order of
 * child labels are all pinned here, so a change to any of them in the widgets needs the matching
 * number changed below.
 */
#include <gtest/gtest.h>

#include "Support/TestUtil.h"
#include "UI/Torrent/TorrentDownloadDialog.h"
#include "UI/Torrent/TorrentDownloadsWindow.h"
#include "UI/Torrent/TorrentRowWidgets.h"
#include "UI/Torrent/TorrentUiHooks.h"
#include "Utils/Downloads/TorrentDownloadManager.h"

// The downloads user interface without a network: what texts are taken as sources, the size and
// time texts, the tile styles, and where the dialog and the prompt put their controls.
namespace torrentuitables
{
// Encodes the text exactly as given and adds no padding of its own, so a case has to supply the AA
// and ZZ around the link itself or leave them out on purpose.
juce::String thunder (const juce::String& inner)
{
    const auto bytes = inner.toStdString();
    return "thunder://" + juce::Base64::toBase64 (bytes.data(), bytes.size());
}

// A manager of the test's own: no trackers, caches or DHT, its resume file in a temp folder.
struct QuietManager
{
    // The manager is built from the finished config and only then handed to the user interface, so
    // code that asks for the manager during a test gets this one.
    QuietManager()
    {
        TorrentDownloadManager::Config c;
        c.resumeFile = tmp.file ("torrent_resume.json");
        c.bootstrapTrackers = [] { return std::vector<std::string> {}; };
        manager = std::make_unique<TorrentDownloadManager> (c);
        torrentui::setManagerForTesting (manager.get());
    }
    // The destructor body runs before the members are destroyed, so the hook is cleared while the
    // manager still exists and no dangling pointer stays behind for the next test.
    ~QuietManager() { torrentui::setManagerForTesting (nullptr); }

    // Members are destroyed in reverse order: the manager goes first, while the folder that holds
    // its resume file is still there. Swapping these two lines would reverse that.
    korvotest::TempDir tmp;
    std::unique_ptr<TorrentDownloadManager> manager;
};

// Finds the label at a zero-based position among the direct children, in child order. Other
// components do not advance the count, because seen++ is reached only after the cast succeeds.
// With too few labels the result is null.
juce::Component* childLabel (juce::Component& parent, int index)
{
    int seen = 0;
    for (auto* c : parent.getChildren())
        if (dynamic_cast<juce::Label*> (c) != nullptr && seen++ == index)
            return c;
    return nullptr;
}
} // namespace torrentuitables

using namespace torrentuitables;

// Each row gives the pasted text, the kind expected and the cleaned text expected; a rejected
// input must also give back empty text. The rows come in pairs around each rule, such as a hash of
// 40 hex digits accepted and the same hash with 39 or 41 digits refused.
TEST (TorrentSourceText, EachKindAndEveryNearMiss)
{
    korvotest::TempDir tmp;
    const auto file = tmp.file ("Album.torrent");
    // The contents hardly matter: the file in the home folder holds just "x" and is still expected
    // to count as a torrent file. What the table tells apart is an existing file from a missing
    // one or from a folder with the same ending.
    file.replaceWithText ("d4:infode");
    tmp.file ("folder.torrent").createDirectory();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // The home folder is the real one, since the "~/" row needs it. The random number keeps the
    // name from clashing with a user's file or with a parallel run.
    const auto homeFile = home.getChildFile ("korvo-ui-test-" + juce::String (juce::Random::getSystemRandom().nextInt64()) + ".torrent");
    homeFile.replaceWithText ("x");
    // Mixed case on purpose: a bare hash is expected to come back as a magnet link with the hash
    // in upper case, while a full magnet link keeps the case it was typed in.
    const auto hex = juce::String ("0123456789abcdef0123456789ABCDEF01234567");
    const auto magnet = juce::String ("magnet:?xt=urn:btih:") + hex + "&dn=Album";

    struct Case
    {
        juce::String input;
        TorrentSourceKind kind;
        juce::String text;
    };
    const Case cases[] = {
        { "", TorrentSourceKind::none, "" },
        { "  \t\n ", TorrentSourceKind::none, "" },
        { "  " + magnet + " \n", TorrentSourceKind::magnet, magnet },
        { "MAGNET:?xt=urn:btih:" + hex, TorrentSourceKind::magnet, "MAGNET:?xt=urn:btih:" + hex },
        { hex.toLowerCase(), TorrentSourceKind::magnet, "magnet:?xt=urn:btih:" + hex.toUpperCase() },
        { hex.dropLastCharacters (1), TorrentSourceKind::none, "" },
        { hex + "0", TorrentSourceKind::none, "" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", TorrentSourceKind::none, "" }, // base32 form
        { thunder ("AA" + magnet + "ZZ"), TorrentSourceKind::magnet, magnet },
        { "THUNDER://" + thunder ("AA" + magnet + "ZZ").substring (10), TorrentSourceKind::magnet, magnet },
        { thunder ("AAhttps://host/x.TORRENT?y=1ZZ"), TorrentSourceKind::torrentUrl, "https://host/x.TORRENT?y=1" },
        { thunder ("AAhttps://host/page.htmlZZ"), TorrentSourceKind::none, "" },
        { thunder (magnet), TorrentSourceKind::none, "" },                 // no wrapper
        { thunder ("AAZ"), TorrentSourceKind::none, "" },                  // too short
        { thunder ("AA" + hex + "ZZ"), TorrentSourceKind::none, "" },      // a bare hash inside
        { thunder ("AA" + file.getFullPathName() + "ZZ"), TorrentSourceKind::none, "" },
        { "thunder://not*base64", TorrentSourceKind::none, "" },
        { "https://host/a.torrent", TorrentSourceKind::torrentUrl, "https://host/a.torrent" },
        { "HTTP://host/get?f=x.torrent", TorrentSourceKind::torrentUrl, "HTTP://host/get?f=x.torrent" },
        { "https://host/X.TORRENT/list", TorrentSourceKind::torrentUrl, "https://host/X.TORRENT/list" },
        { "https://host/page", TorrentSourceKind::none, "" },
        { file.getFullPathName(), TorrentSourceKind::torrentFile, file.getFullPathName() },
        { tmp.file ("missing.torrent").getFullPathName(), TorrentSourceKind::none, "" },
        { tmp.file ("folder.torrent").getFullPathName(), TorrentSourceKind::none, "" },
        { "Album.torrent", TorrentSourceKind::none, "" },
        { "~/" + homeFile.getFileName(), TorrentSourceKind::torrentFile, "~/" + homeFile.getFileName() },
        { "ftp://host/a.torrent", TorrentSourceKind::none, "" },
    };
    for (const auto& c : cases)
    {
        // The checks use EXPECT rather than ASSERT, so a failing row does not leave the test early
        // and the file in the home folder still gets deleted.
        const auto got = classifyTorrentSource (c.input);
        EXPECT_EQ ((int) got.kind, (int) c.kind) << c.input;
        EXPECT_EQ (got.text, c.text) << c.input;
    }
    homeFile.deleteFile();
}

// Two functions produce these texts and must stay in step. Negative sizes read as zero, 1536 bytes
// is 1.536 KB and shows as 1.5 KB, yet 999999 stays at 999.999 KB instead of rounding up to the
// next unit. TB is the last unit, so 2^52 bytes, about 4503.6 * 10^12, keeps growing in TB.
TEST (TorrentSizeText, BothFormattersAgreeOnTheTable)
{
    // Decimal units: a KB is 1000 bytes, an MB 10^6, as the labels read.
    const std::pair<juce::int64, const char*> cases[] = {
        { 0, "0 B" },
        { -5, "0 B" },
        { 1, "1 B" },
        { 999, "999 B" },
        { 1000, "1.0 KB" },
        { 1024, "1.0 KB" },
        { 1536, "1.5 KB" },
        { 100000, "100 KB" },
        { 150250, "150.25 KB" },
        { 999999, "999.999 KB" },
        { 1000000, "1.0 MB" },
        { 10 * 1024 * 1024, "10.5 MB" },
        { 204300000, "204.3 MB" },
        { 5000000000000LL, "5.0 TB" },
        { 1LL << 52, "4503.6 TB" },
    };
    for (const auto& [bytes, text] : cases)
    {
        EXPECT_EQ (fmtSize (bytes), text) << bytes;
        EXPECT_EQ (formatSize (bytes), text) << bytes;
    }
}

// Case is ignored and the last ending alone decides: "pack.tar.gz" goes by gz, and "x.mp3.part"
// falls back to BT although mp3 stands in the middle. Names with an unknown ending, no ending or
// no text at all share that same fallback.
TEST (TorrentTileStyle, EndingsPickLabelAndColour)
{
    const std::tuple<const char*, const char*, juce::uint32> cases[] = {
        { "Disc.ISO", "ISO", 0xff9254de }, { "Film.MKV", "VID", 0xff7c3aed }, { "clip.ts", "VID", 0xff7c3aed },
        { "song.flac", "AUD", 0xff1677ff }, { "a.opus", "AUD", 0xff1677ff },   { "cover.JPEG", "IMG", 0xff52c41a },
        { "notes.txt", "DOC", 0xffd48806 }, { "pack.tar.gz", "ZIP", 0xff8c8c8c }, { "README.md", "BT", 0xfff7a233 },
        { "", "BT", 0xfff7a233 },           { "Album", "BT", 0xfff7a233 },       { "x.mp3.part", "BT", 0xfff7a233 },
    };
    for (const auto& [name, label, colour] : cases)
    {
        const auto style = tileStyleForName (name);
        EXPECT_EQ (style.label, label) << name;
        EXPECT_EQ (style.colour.getARGB(), colour) << name;
    }
}

// The time is bytes left divided by bytes per second, with fractions dropped: 1000 / 3.0 is 333
// whole seconds, so 5m33s. From an hour on the seconds are left out, so 7384 reads 2h3m and not
// 2h3m4s. Nothing left, a negative rest or no speed gives an empty text. The last row is the
// largest signed 64-bit number of seconds, 9223372036854775807, split into hours and minutes.
TEST (TorrentRemainingTime, SecondsMinutesHours)
{
    const std::tuple<juce::int64, double, const char*> cases[] = {
        { 59, 1.0, "59s" },     { 60, 1.0, "1m0s" },   { 307, 1.0, "5m7s" }, { 3599, 1.0, "59m59s" },
        { 3600, 1.0, "1h0m" },  { 7384, 1.0, "2h3m" }, { 1000, 3.0, "5m33s" }, { 0, 100.0, "" },
        { 100, 0.0, "" },       { -10, 5.0, "" },
        // Next to no speed: a bounded number of hours, not an overflow.
        { 1, 1e-300, "2562047788015215h30m" },
    };
    for (const auto& [left, speed, text] : cases)
        EXPECT_EQ (remainingTimeText (left, speed), text) << left << " at " << speed;

    // On a card: the remaining part sits between the sizes and the speed, the peers come last.
    TorrentDownloadManager::TaskSnapshot s;
    // The rest is 10000000 - 9600000 = 400000 bytes, which at 10000 bytes per second takes the 40s
    // expected below.
    s.taskId = "torrent-1";
    s.state = "downloading";
    s.name = "Album";
    s.bytesTotal = 10000000;
    s.bytesDone = 9600000;
    s.speedBps = 10000.0;
    s.peers = 1;
    TorrentTaskCard card (s);
    EXPECT_EQ (card.info.infoLabel.getText(), "9.6 MB / 10.0 MB   40s   10.0 KB/s   1 " + TRANS ("TorrentPeerUnit"));
    // Changing the card's snapshot does not by itself redraw the text; refreshFromSnapshot
    // rebuilds the label from it. One peer and several peers use different translation keys.
    card.snapshot.peers = 3;
    card.refreshFromSnapshot();
    EXPECT_EQ (card.info.infoLabel.getText(), "9.6 MB / 10.0 MB   40s   10.0 KB/s   3 " + TRANS ("TorrentPeersUnit"));
    // With no speed the time part vanishes together with its spacing, and with no peers so does
    // the peer part, but the speed itself stays as 0 B/s.
    card.snapshot.speedBps = 0.0;
    card.snapshot.peers = 0;
    card.refreshFromSnapshot();
    EXPECT_EQ (card.info.infoLabel.getText(), "9.6 MB / 10.0 MB   0 B/s");
}

// A rate is shown only while bytes arrive: a row that failed, was paused or cancelled keeps the
// sizes of its task and of each file, never the last rate measured.
TEST (TorrentTaskCard, OnlyARunningRowShowsRates)
{
    // The numbers fit together: the two files add up to 3000000 bytes with 1000000 done, b starts
    // where a ends, and 2000000 bytes left at 250000 per second gives the 8s of the running row.
    TorrentDownloadManager::TaskSnapshot s;
    s.taskId = "torrent-1";
    s.name = "Album";
    s.bytesTotal = 3000000;
    s.bytesDone = 1000000;
    s.speedBps = 250000.0;
    s.peers = 2;
    s.error = "could not fetch 3 piece(s) from any peer";
    TorrentFileEntry a, b;
    a.path = "a.flac";
    a.length = 2000000;
    a.bytesDone = 500000;
    a.speedBps = 200000.0;
    b.path = "b.flac";
    b.length = 1000000;
    b.bytesDone = 500000;
    b.offset = 2000000;
    b.speedBps = 50000.0;
    s.files = { a, b };
    // The columns are the state, the start of the info line and the file lines joined by "|".
    // While running, a file line shows its full size and rate; in the other states it shows bytes
    // done against the full size.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "downloading", "1.0 MB / 3.0 MB   8s   250 KB/s   2 ", "2.0 MB  200 KB/s|1.0 MB  50.0 KB/s" },
        { "failed", "1.0 MB / 3.0 MB", "500 KB / 2.0 MB|500 KB / 1.0 MB" },
        { "paused", "1.0 MB / 3.0 MB", "500 KB / 2.0 MB|500 KB / 1.0 MB" },
        { "cancelled", "1.0 MB / 3.0 MB", "500 KB / 2.0 MB|500 KB / 1.0 MB" },
    };
    for (const auto& [state, info, lines] : cases)
    {
        s.state = state;
        // A new card is built for each state, so nothing shown for the previous state can carry
        // over.
        TorrentTaskCard card (s);
        // Compared by its start, because the peer unit that ends the running line is translated
        // text.
        EXPECT_TRUE (card.info.infoLabel.getText().startsWith (info)) << state << ": " << card.info.infoLabel.getText();
        EXPECT_EQ (card.fileLineSizes().joinIntoString ("|"), lines) << state;
    }
}

TEST (TorrentDialogLayout, AtItsWindowSizes)
{
    QuietManager q;
    TorrentDownloadDialog dialog ("not a source at all");
    // At 560 wide with 18 at each side, 524 is left, and the right-hand buttons end at 542. The
    // rows are filled from the right: Cancel starts at 442, a gap of 10 puts the end of Start at
    // 432, and its width of 150 puts its left edge at 282.
    dialog.setSize (560, 548);
    // The labels are found by position, so adding a label to the dialog ahead of these shifts the
    // indices even when nothing moves on screen.
    const std::pair<juce::Component*, juce::Rectangle<int>> placed[] = {
        { childLabel (dialog, 0), { 18, 14, 524, 26 } },
        { childLabel (dialog, 1), { 18, 40, 524, 22 } },
        { &dialog.getButton ("TorrentDlBrowse"), { 432, 68, 110, 34 } },
        { childLabel (dialog, 2), { 18, 68, 406, 34 } },
        { &dialog.getButton ("TorrentDlSelectNone"), { 452, 108, 90, 30 } },
        { &dialog.getButton ("TorrentDlSelectAll"), { 334, 108, 110, 30 } },
        { childLabel (dialog, 3), { 18, 108, 316, 30 } },
        { &dialog.getButton ("TorrentSelVideo"), { 478, 140, 64, 26 } },
        { &dialog.getButton ("TorrentSelAudio"), { 408, 140, 64, 26 } },
        { &dialog.getButton ("TorrentSelImage"), { 338, 140, 64, 26 } },
        { &dialog.getButton ("TorrentSelDoc"), { 256, 140, 76, 26 } },
        { &dialog.getButton ("TorrentDlCancel"), { 442, 488, 100, 36 } },
        { &dialog.getButton ("TorrentDlStart"), { 282, 488, 150, 36 } },
    };
    for (const auto& [c, bounds] : placed)
    {
        // ASSERT leaves the test here, since the next line would follow a null pointer if a label
        // were missing.
        ASSERT_NE (c, nullptr);
        EXPECT_EQ (c->getBounds(), bounds) << c->getName();
    }
    juce::Viewport* viewport = nullptr;
    for (auto* c : dialog.getChildren())
        if (auto* v = dynamic_cast<juce::Viewport*> (c))
            viewport = v;
    ASSERT_NE (viewport, nullptr);
    // The file list fills what lies between the type buttons and the bottom row: 170 + 308 = 478,
    // which is 10 above the buttons at 488.
    EXPECT_EQ (viewport->getBounds(), juce::Rectangle<int> (18, 170, 524, 308));
    // An unrecognised source fails at once without a task and without a retry.
    EXPECT_EQ (dialog.getStatusText(), TRANS ("TorrentNewInvalid"));
    EXPECT_FALSE (dialog.getButton ("TorrentDlStart").isEnabled());
    EXPECT_TRUE (dialog.getTaskId().isEmpty());
    EXPECT_TRUE (q.manager->getSnapshots().empty());

    // Browse: a chosen folder becomes the save folder and the remembered one; a file does not.
    const auto chosen = q.tmp.file ("Chosen");
    chosen.createDirectory();
    juce::File answer = q.tmp.file ("torrent_resume.json");
    TorrentDownloadDialog::folderChooserSeam = [&answer] (const juce::File&, std::function<void (const juce::File&)> done) { done (answer); };
    dialog.getButton ("TorrentDlBrowse").onClick();
    EXPECT_EQ (dialog.getSaveDir(), defaultTorrentSaveDir());
    answer = chosen;
    dialog.getButton ("TorrentDlBrowse").onClick();
    // The seam is a static member and its lambda refers to a local variable, so it has to be reset
    // before this test ends or a later dialog would call into a dead reference.
    TorrentDownloadDialog::folderChooserSeam = nullptr;
    EXPECT_EQ (dialog.getSaveDir(), chosen);
    EXPECT_EQ (q.manager->getLastSaveDir(), chosen);
    EXPECT_EQ (dynamic_cast<juce::Label*> (childLabel (dialog, 2))->getText(), TRANS ("TorrentDlSaveTo") + ": " + chosen.getFullPathName());

    // Squeezed to nothing, no control gets a negative size.
    dialog.setSize (20, 10);
    for (auto* c : dialog.getChildren())
        EXPECT_TRUE (c->getWidth() >= 0 && c->getHeight() >= 0) << c->getName();
}

TEST (TorrentPromptLayout, AtItsWindowSizeAndTheLiveCheck)
{
    QuietManager q;
    NewTaskPrompt prompt;
    prompt.setSize (560, 300);
    EXPECT_EQ (childLabel (prompt, 0)->getBounds(), juce::Rectangle<int> (18, 14, 524, 22));
    EXPECT_EQ (prompt.getEditor().getBounds(), juce::Rectangle<int> (18, 42, 524, 120));
    EXPECT_EQ (childLabel (prompt, 1)->getBounds(), juce::Rectangle<int> (18, 166, 524, 18));
    EXPECT_EQ (prompt.getStartButton().getBounds(), juce::Rectangle<int> (306, 186, 130, 36));
    juce::Component* cancel = nullptr;
    for (auto* c : prompt.getChildren())
        if (c->getName() == "Cancel")
            cancel = c;
    ASSERT_NE (cancel, nullptr);
    EXPECT_EQ (cancel->getBounds(), juce::Rectangle<int> (446, 186, 96, 36));

    struct Step
    {
        juce::String text;
        bool startEnabled, noticeShown;
    };
    // Eight unrecognised characters stay quiet and nine bring up the notice, so it does not flash
    // at the first keys typed. Several magnet links on separate lines are accepted, but two bare
    // hashes are not, although one alone counts as a source.
    const Step steps[] = {
        { "", false, false },
        { "12345678", false, false },
        { "123456789", false, true },
        { "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", true, false },
        { "magnet:?xt=urn:btih:aa\nmagnet:?xt=urn:btih:bb", true, false },
        { "0123456789abcdef0123456789abcdef01234567\n0123456789abcdef0123456789abcdef01234568", false, true },
    };
    for (const auto& s : steps)
    {
        // The false argument stops the editor from announcing the change, so refreshFromText is
        // called by hand. All steps share one prompt, which also checks that a notice or an
        // enabled button from one step is cleared by the next.
        prompt.getEditor().setText (s.text, false);
        prompt.refreshFromText();
        EXPECT_EQ (prompt.getStartButton().isEnabled(), s.startEnabled) << s.text;
        EXPECT_EQ (prompt.isInvalidNoticeShown(), s.noticeShown) << s.text;
    }
}

TEST (TorrentRowWidgets, BarsTilesAndButtonsPaintWhatTheyShow)
{
    auto pixelsOf = [] (juce::Component& c)
    {
        // The image starts fully transparent, so any pixel the component leaves alone reads back
        // with alpha 0.
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        return image;
    };
    ThinProgressBar bar;
    bar.setSize (100, 4);
    bar.colour = juce::Colours::red;
    // On a bar 100 wide, 0.0004 is 0.04 of a pixel and draws no fill, while 0.001 is 0.1 of a
    // pixel and is raised to the minimum. Pure red has no green, so a low green value means fill
    // and 0xf0 means track.
    bar.progress = 0.0004;
    EXPECT_EQ (pixelsOf (bar).getPixelAt (1, 2).getGreen(), 0xf0); // track only
    bar.progress = 0.001;
    const auto filled = pixelsOf (bar);
    EXPECT_LT (filled.getPixelAt (1, 2).getGreen(), 0x80);          // the 2-pixel minimum fill
    EXPECT_EQ (filled.getPixelAt (4, 2).getGreen(), 0xf0);

    // A button without a glyph draws nothing, yet still runs its callbacks.
    GhostButton button;
    button.setSize (34, 34);
    const auto empty = pixelsOf (button);
    for (int y = 0; y < 34; ++y)
        for (int x = 0; x < 34; ++x)
            ASSERT_EQ (empty.getPixelAt (x, y).getAlpha(), 0);
    int clicks = 0, secondary = 0;
    button.onClick = [&] { ++clicks; };
    button.onSecondaryClick = [&] { ++secondary; };
    const juce::MouseEvent left (juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys::leftButtonModifier, 0, 0, 0, 0, 0,
                                 &button, &button, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false);
    const juce::MouseEvent right (juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys::rightButtonModifier, 0, 0, 0, 0, 0,
                                  &button, &button, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false);
    // Both callbacks are expected from the press alone, with no release sent. Each count ending at
    // 1 shows that neither button also sets off the other callback.
    button.mouseDown (left);
    button.mouseDown (right);
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (secondary, 1);

    // A dimmed tile with the badge draws the badge at full strength.
    TypeTile tile;
    tile.setSize (40, 40);
    tile.dimmed = true;
    tile.doneBadge = true;
    // The point lies in the top right corner, where the badge is drawn. Full alpha there shows
    // that the dimming was not applied to it.
    const auto badge = pixelsOf (tile).getPixelAt (32, 4);
    EXPECT_EQ (badge.getAlpha(), 0xff);
    EXPECT_EQ (badge.getGreen(), 0xc4);
}
